#pragma once

#include <cstdint>
#include <string>

namespace qmx::convert {

// The YYMMDD number a quote file's name gives (yymmdd.PRN, STKmmdd.PRN,
// Fyymmdd.PRN, INDXmmdd, FUNDmmdd), or 0. `modified` (seconds since the
// epoch) supplies the year of the names that carry none.
long dateFromFileName(const std::string& fileName, int64_t modified);

}  // namespace qmx::convert
