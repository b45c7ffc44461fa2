#pragma once

// What the fuzz targets share: inputs cut into parts, a disk in memory
// under a root the real disk does not have, a screen that goes nowhere and
// a fixed day.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace qmx::fuzz {

// The parts of an input between separators (a separator at the end leaves
// an empty last part).
inline std::vector<std::string> splitParts(const uint8_t* data, size_t size, std::string_view separator) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = all.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(all.substr(start));
      return parts;
    }
    parts.emplace_back(all.substr(start, at - start));
    start = at + separator.size();
  }
}

inline std::vector<uint8_t> joinParts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string all;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) all += separator;
    all += parts[i];
  }
  return std::vector<uint8_t>(all.begin(), all.end());
}

// The byte at `i` of a part, 0 past its end: options may be left out.
inline uint8_t byteAt(const std::string& part, size_t i) { return i < part.size() ? static_cast<uint8_t>(part[i]) : 0; }

// The targets work on a MemEnv under this root. The run lock takes its
// locks on the real disk at the same paths (flock needs real descriptors):
// with no such directory there, it can make no lock file anywhere, and a
// run goes on without a lock, as it does where locks cannot be had.
inline constexpr const char* kMemoryRoot = "/qmx-fuzz-in-memory";

inline void requireMemoryRootAbsent() {
  if (::access(kMemoryRoot, F_OK) == 0) {
    std::fprintf(stderr, "%s exists on the disk: the fuzz targets need it absent\n", kMemoryRoot);
    std::abort();
  }
}

// Where the screen of a target goes.
inline std::FILE* nullScreen() {
  static std::FILE* screen = std::fopen("/dev/null", "w");
  return screen;
}

inline platform::LocalTime fixedDay() {
  platform::LocalTime day;
  day.year = 2026;
  day.month = 12;
  day.day = 12;
  day.hour = 20;
  day.weekday = 6;  // a Saturday: the services with evening rates take calls
  return day;
}

}  // namespace qmx::fuzz
