/*
 * Holds a quote's symbol field, its 37-byte encoding and its packed dates. encodeQuote and
 * decodeQuote use the same offsets, so a record survives the round trip. Packed dates keep a
 * YYMMDD number's decimal digits as hexadecimal digits: packDate and packDateNumber build them and
 * unpackDate reads them back.
 */
#include "convert/quote_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/codec.h"

namespace qmx::convert {

void QuoteRecord::setSymbol(const std::string& text) {
  std::memset(symbol, 0, sizeof symbol);
  // "ABCDEFGHIJ" is stored as "ABCDEFGH". Zeroing first leaves symbol[8] as the terminator.
  size_t n = std::min(text.size(), kQuoteSymbolLength);
  std::memcpy(symbol, text.data(), n);
  // A NUL inside the text ends it, as it always did.
}

// Stops at the first NUL or after 8 characters, whichever comes first.
std::string QuoteRecord::symbolText() const { return std::string(symbol, strnlen(symbol, kQuoteSymbolLength)); }

void encodeQuote(const QuoteRecord& q, uint8_t out[kQuoteRecordSize]) {
  std::memset(out, 0, kQuoteRecordSize);
  // Only 8 bytes are copied, so byte 8 stays 0 from the memset. The fields then fill bytes 9–36 in
  // 4-byte steps.
  std::memcpy(out, q.symbol, 8);
  io::encodeFixed32(out + 9, q.date);
  io::encodeFloat(out + 13, q.high);
  io::encodeFloat(out + 17, q.low);
  io::encodeFloat(out + 21, q.close);
  io::encodeFloat(out + 25, q.open);
  io::encodeFloat(out + 29, q.volume);
  io::encodeFloat(out + 33, q.openInterest);
}

void decodeQuote(const uint8_t in[kQuoteRecordSize], QuoteRecord& q) {
  std::memcpy(q.symbol, in, 9);
  // The copied byte 8 is forced to NUL, so symbolText and string use end within the field.
  q.symbol[8] = 0;
  q.date = io::decodeFixed32(in + 9);
  q.high = io::decodeFloat(in + 13);
  q.low = io::decodeFloat(in + 17);
  q.close = io::decodeFloat(in + 21);
  q.open = io::decodeFloat(in + 25);
  q.volume = io::decodeFloat(in + 29);
  q.openInterest = io::decodeFloat(in + 33);
}

uint32_t packDate(int yearSince1900, int month, int day) {
  char text[40];
  // (93, 12, 1) gives "931201", read as 0x931201. A year of 126 gives "1261201".
  std::snprintf(text, sizeof text, "%02d%02d%02d", yearSince1900, month, day);
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
}

// The packed form keeps a date's decimal digits as hexadecimal digits
// (12/07/2026 is 0x1261207), digit by digit.
uint32_t packDateNumber(long yymmdd) {
  // A negative number, or one of more than eight digits, has its decimal text read as hex, as
  // packDate does.
  if (yymmdd < 0 || yymmdd > 99999999) {
    char text[40];
    std::snprintf(text, sizeof text, "%ld", yymmdd);
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
  }
  uint32_t packed = 0;
  // The lowest digit goes into the lowest nibble: 930112 becomes 0x930112, and 0 stays 0.
  for (int shift = 0; yymmdd != 0; shift += 4, yymmdd /= 10) packed |= static_cast<uint32_t>(yymmdd % 10) << shift;
  return packed;
}

long unpackDate(uint32_t packed) {
  // Read as decimal up to the first hexadecimal digit past 9.
  long value = 0;
  int shift = 28;
  while (shift > 0 && (packed >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) {
    uint32_t digit = (packed >> shift) & 0xF;
    // 0x12A4 reads as 12.
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace qmx::convert
