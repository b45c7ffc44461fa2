#pragma once

#include <cstdint>
#include <string>

namespace qmx::convert {

// The YYYMMDD number a quote file's name gives (yymmdd.PRN, STKmmdd.PRN,
// Fyymmdd.PRN, INDXmmdd, FUNDmmdd; the year may also have three or four
// digits, and two are read by the window around `currentYear`), or 0 when
// the name carries no date that is on the calendar. `modified` (seconds
// since the epoch) supplies the year of the names that carry none.
long dateFromFileName(const std::string& fileName, int64_t modified, int currentYear);

}  // namespace qmx::convert
