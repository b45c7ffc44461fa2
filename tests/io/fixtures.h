#pragma once

// Data files built byte by byte from the documented layouts, without the
// classes under test, so that the readers are checked against the format
// and not against themselves.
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

// date, open, high, low, close, volume, open interest
using Day = std::array<float, 7>;

inline std::vector<uint8_t> datFile(const std::vector<Day>& days, int fields = 7, int headerCount = -1) {
  size_t length = static_cast<size_t>(fields) * 4;
  std::vector<uint8_t> b(length * (days.size() + 1), 0);
  put16(b, 2, static_cast<uint16_t>(headerCount < 0 ? days.size() + 1 : headerCount));
  for (size_t i = 0; i < days.size(); ++i) {
    const Day& d = days[i];
    std::vector<float> values;
    if (fields == 7) values = {d[0], d[1], d[2], d[3], d[4], d[5], d[6]};
    else values = {d[0], d[2], d[3], d[4], d[5]};
    for (size_t f = 0; f < values.size(); ++f) putMbf(b, length * (i + 1) + 4 * f, values[f]);
  }
  return b;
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
