#pragma once

// What the benchmarks share: CPU time, and MetaStock records written as
// another program writes them (the layouts of METASTOCK.md), not through
// QMX's own code.
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "io/dates.h"

namespace qmx::bench {

// CPU time of the process, user and system: the disk's waits are no part
// of a comparison.
inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline void put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A 53-byte MASTER record of a daily security of `fields` fields in F<number>.DAT.
inline void fillMasterRecord(uint8_t* rec, int number, const std::string& symbol, float firstDate, float lastDate,
                             int fields = 7) {
  rec[0] = static_cast<uint8_t>(number);
  put16(rec + 1, 101);
  rec[3] = static_cast<uint8_t>(4 * fields);
  rec[4] = static_cast<uint8_t>(fields);
  std::memset(rec + 7, ' ', 16);
  std::memcpy(rec + 7, symbol.data(), symbol.size());
  io::ieeeToMbf(firstDate, rec + 25);
  io::ieeeToMbf(lastDate, rec + 29);
  rec[33] = 'D';
  std::memset(rec + 36, ' ', 14);
  std::memcpy(rec + 36, symbol.data(), symbol.size());
  rec[50] = rec[51] = ' ';
}

}  // namespace qmx::bench
