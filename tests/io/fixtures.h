#pragma once

// Data files built byte by byte from the documented layouts, without the
// classes under test, so that the readers are checked against the format
// and not against themselves.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/dates.h"

namespace qmx::test {

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void putMbf(std::vector<uint8_t>& b, size_t at, float v) { io::ieeeToMbf(v, b.data() + at); }

inline void putText(std::vector<uint8_t>& b, size_t at, size_t width, const std::string& text) {
  for (size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

struct MasterEntry {
  int fileNumber;
  std::string symbol;
  std::string name;
  int fields = 7;
  char periodicity = 'D';
  float first = 0, last = 0;
};

inline std::vector<uint8_t> masterFile(const std::vector<MasterEntry>& entries, int headerCount = -1,
                                       int highest = -1) {
  std::vector<uint8_t> b(53 * (entries.size() + 1), 0);
  int maxNumber = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    size_t at = 53 * (i + 1);
    b[at] = static_cast<uint8_t>(e.fileNumber);
    put16(b, at + 1, 101);
    b[at + 3] = static_cast<uint8_t>(e.fields * 4);
    b[at + 4] = static_cast<uint8_t>(e.fields);
    putText(b, at + 7, 16, e.name);
    putMbf(b, at + 25, e.first);
    putMbf(b, at + 29, e.last);
    b[at + 33] = static_cast<uint8_t>(e.periodicity);
    putText(b, at + 36, 14, e.symbol);
    b[at + 50] = ' ';
    b[at + 51] = ' ';
    maxNumber = std::max(maxNumber, e.fileNumber);
  }
  put16(b, 0, static_cast<uint16_t>(headerCount < 0 ? entries.size() : headerCount));
  put16(b, 2, static_cast<uint16_t>(highest < 0 ? maxNumber : highest));
  return b;
}

struct XmasterEntry {
  int fileNumber;  // 256 and up
  std::string symbol;
  std::string name;  // up to 45 characters
  uint8_t fieldBits = 0x7F;
  char periodicity = 'D';
  uint32_t first = 0, last = 0;  // YYYYMMDD
};

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

// XMASTER: a header record and 150-byte records of NUL-terminated texts
// and YYYYMMDD dates.
inline std::vector<uint8_t> xmasterFile(const std::vector<XmasterEntry>& entries, int nextFileNumber = -1) {
  std::vector<uint8_t> b(150 * (entries.size() + 1), 0);
  const uint8_t magic[4] = {0x5D, 0xFE, 0x58, 0x4D};
  std::memcpy(b.data(), magic, 4);
  put16(b, 10, static_cast<uint16_t>(entries.size()));
  put16(b, 14, static_cast<uint16_t>(entries.size()));
  int next = 256;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    size_t at = 150 * (i + 1);
    b[at] = 1;
    std::memcpy(&b[at + 1], e.symbol.data(), std::min<size_t>(e.symbol.size(), 14));
    std::memcpy(&b[at + 16], e.name.data(), std::min<size_t>(e.name.size(), 45));
    b[at + 62] = static_cast<uint8_t>(e.periodicity);
    put16(b, at + 65, static_cast<uint16_t>(e.fileNumber));
    b[at + 70] = e.fieldBits;
    put32(b, at + 104, e.last);
    put32(b, at + 108, e.first);
    put32(b, at + 116, e.last);
    next = std::max(next, e.fileNumber + 1);
  }
  put16(b, 18, static_cast<uint16_t>(nextFileNumber < 0 ? next : nextFileNumber));
  return b;
}

// date, open, high, low, close, volume, open interest
using Day = std::array<float, 7>;

// date, time (HHMMSS), open, high, low, close, volume, open interest
using Bar = std::array<float, 8>;

// Records of `fields` x 4 bytes holding the bars' fields at `order` (indices
// into a Bar), after a header record counting them + 1 (or `headerCount`).
inline std::vector<uint8_t> priceFile(const std::vector<Bar>& bars, const std::vector<size_t>& order, int headerCount) {
  size_t length = order.size() * 4;
  std::vector<uint8_t> b(length * (bars.size() + 1), 0);
  put16(b, 2, static_cast<uint16_t>(headerCount < 0 ? bars.size() + 1 : headerCount));
  for (size_t i = 0; i < bars.size(); ++i) {
    for (size_t f = 0; f < order.size(); ++f) putMbf(b, length * (i + 1) + 4 * f, bars[i][order[f]]);
  }
  return b;
}

// A daily F<n>.DAT: 5 fields date, high, low, close, volume; 6 date, open,
// high, low, close, volume; 7 the same and open interest.
inline std::vector<uint8_t> datFile(const std::vector<Day>& days, int fields = 7, int headerCount = -1) {
  std::vector<Bar> bars;
  for (const Day& d : days) bars.push_back(Bar{d[0], 0, d[1], d[2], d[3], d[4], d[5], d[6]});
  if (fields == 5) return priceFile(bars, {0, 3, 4, 5, 6}, headerCount);
  if (fields == 6) return priceFile(bars, {0, 2, 3, 4, 5, 6}, headerCount);
  return priceFile(bars, {0, 2, 3, 4, 5, 6, 7}, headerCount);
}

// An intraday ('I') F<n>.DAT: the time follows the date; 6 fields have no
// open, 8 add open interest.
inline std::vector<uint8_t> intradayFile(const std::vector<Bar>& bars, int fields = 7, int headerCount = -1) {
  if (fields == 6) return priceFile(bars, {0, 1, 3, 4, 5, 6}, headerCount);
  if (fields == 8) return priceFile(bars, {0, 1, 2, 3, 4, 5, 6, 7}, headerCount);
  return priceFile(bars, {0, 1, 2, 3, 4, 5, 6}, headerCount);
}

inline std::vector<uint8_t> proFile(const std::vector<Day>& days) {
  std::vector<uint8_t> b(26 * days.size(), 0);
  for (size_t i = 0; i < days.size(); ++i) {
    const Day& d = days[i];
    put16(b, 26 * i, static_cast<uint16_t>(io::offsetFromDate(d[0], io::kProBaseSerial)));
    for (int f = 0; f < 6; ++f) std::memcpy(b.data() + 26 * i + 2 + 4 * f, &d[1 + f], 4);
  }
  return b;
}

}  // namespace qmx::test
