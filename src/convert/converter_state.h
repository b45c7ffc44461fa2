#pragma once

#include <cstdint>
#include <string>

namespace qmx::convert {

// The capture file's last-write time, as DOS kept it.
struct FileStamp {
  int month = 0;
  int day = 0;
  int year = 0;  // since 1900
  int hour = 0;  // 1 to 12, or 0
  int minute = 0;
  std::string halfDay = "AM";
};

struct TodayDate {
  int year = 0;  // since 1900
  int month = 0;
  int day = 0;
  int weekday = 0;  // 0 = Sunday
};

// What the converters keep while the program runs: between capture files
// and between runs of one program start.
struct ConverterState {
  uint32_t quoteDate = 0;  // packed date for quotes whose text has none
  FileStamp fileStamp;
  TodayDate today;
  int16_t runResult = 0;
};

}  // namespace qmx::convert
