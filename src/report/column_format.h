#pragma once

#include <string>

namespace qmx::run {

// A number in a column of the report and screen lines, exactly as printf's
// "%<width>.<decimals>f" ("%+..." with `plusSign`) shows it when that fits.
// A value too wide for its column drops decimals, then takes exponent form
// ("1.0e+33"); when even that does not fit, or the value is not finite, the
// column is a run of '*'. The text never grows past `widest` characters
// (0: `width`), so lines have a bounded length whatever the data holds.
// `widest` lets columns such as volumes keep their ordinary values whole
// where they always outgrew the column.
std::string formatColumn(float value, int width, int decimals, bool plusSign = false, int widest = 0);

}  // namespace qmx::run
