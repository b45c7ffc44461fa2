#!/usr/bin/env python3
"""Writes the sample data directories from the documented byte layouts.

This writer shares no code with QMX: the samples are data that another
program could have written, which is what qmxdump and the tests read.

    examples/make_samples.py OUTDIR
"""
import os
import struct
import sys


def mbf(value):
    """4-byte Microsoft Binary Format single of a float."""
    if value == 0:
        return b"\0\0\0\0"
    bits = struct.unpack("<I", struct.pack("<f", value))[0]
    sign = bits >> 31
    exponent = (bits >> 23) & 0xFF
    fraction = bits & 0x7FFFFF
    return bytes([fraction & 0xFF, (fraction >> 8) & 0xFF, (sign << 7) | (fraction >> 16), exponent + 2])


def yymmdd(year, month, day):
    return float((year - 1900) * 10000 + month * 100 + day)


def day_serial(year, month, day):
    y = year - 1900
    if month <= 2:
        month += 9
        y -= 1
    else:
        month -= 3
    return int(y * 1461 / 4) + (month * 153 + 2) // 5 + day + 60


def trading_days(start, count):
    """`count` weekdays from `start` (year, month, day), as (y, m, d)."""
    import datetime
    d = datetime.date(*start)
    out = []
    while len(out) < count:
        if d.weekday() < 5:
            out.append((d.year, d.month, d.day))
        d += datetime.timedelta(days=1)
    return out


def prices(seed, days):
    """Plain deterministic prices: (y, m, d), open, high, low, close, volume, oi."""
    out = []
    price = 40.0 + seed
    for i, day in enumerate(days):
        step = ((i * 7 + seed * 3) % 9 - 4) * 0.125
        open_ = price
        close = max(1.0, price + step)
        high = max(open_, close) + 0.25
        low = min(open_, close) - 0.25
        volume = float(10000 + ((i * 37 + seed * 11) % 50) * 100)
        out.append((day, open_, high, low, close, volume, 0.0))
        price = close
    return out


def master_record(number, symbol, name, fields, first, last):
    rec = bytearray(53)
    rec[0] = number
    rec[1:3] = struct.pack("<H", 101)
    rec[3] = fields * 4
    rec[4] = fields
    rec[7:23] = name.ljust(16)[:16].encode()
    rec[25:29] = mbf(first)
    rec[29:33] = mbf(last)
    rec[33] = ord("D")
    rec[36:50] = symbol.ljust(14)[:14].encode()
    rec[50] = ord(" ")
    rec[51] = ord(" ")
    return bytes(rec)


def write_metastock(path, securities):
    os.makedirs(path, exist_ok=True)
    master = bytearray(53)
    master[0:2] = struct.pack("<H", len(securities))
    master[2:4] = struct.pack("<H", len(securities))
    for number, (symbol, name, fields, rows) in enumerate(securities, start=1):
        first = yymmdd(*rows[0][0])
        last = yymmdd(*rows[-1][0])
        master += master_record(number, symbol, name, fields, first, last)
        length = fields * 4
        data = bytearray(length)
        data[2:4] = struct.pack("<H", len(rows) + 1)
        for (day, o, h, l, c, v, oi) in rows:
            values = [yymmdd(*day), o, h, l, c, v, oi] if fields == 7 else [yymmdd(*day), h, l, c, v]
            data += b"".join(mbf(x) for x in values)
        with open(os.path.join(path, "F%d.DAT" % number), "wb") as f:
            f.write(data)
        dop = ['"DATE",0,0', '"OPEN",5,5', '"HIGH",5,5', '"LOW",5,5', '"CLOSE",5,5', '"VOL",0,0', '"OI",0,0']
        if fields == 5:
            dop = [dop[0]] + dop[2:6]
        with open(os.path.join(path, "F%d.DOP" % number), "wb") as f:
            f.write("".join(line + "\r\n" for line in dop).encode())
    with open(os.path.join(path, "MASTER"), "wb") as f:
        f.write(master)


def write_pro(path, securities):
    os.makedirs(path, exist_ok=True)
    for symbol, rows in securities:
        data = bytearray()
        for (day, o, h, l, c, v, oi) in rows:
            data += struct.pack("<h6f", day_serial(*day) - 30316, o, h, l, c, v, oi)
        with open(os.path.join(path, symbol + ".PRO"), "wb") as f:
            f.write(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    days = trading_days((2026, 11, 2), 25)
    write_metastock(os.path.join(out, "METASTK"), [
        ("IBM", "INTL BUSINESS MA", 7, prices(1, days)),
        ("DEC", "DIGITAL EQUIP", 7, prices(2, days)),
        ("DJ-30", "DOW JONES INDUST", 5, prices(30, days)),
    ])
    write_pro(os.path.join(out, "PRO"), [
        ("MSFT", prices(3, days)),
        ("KO", prices(4, days)),
    ])


if __name__ == "__main__":
    main()
