#pragma once

#include <cstddef>
#include <string>

namespace qmx::platform {

// Room for any text formatFixed writes.
constexpr size_t kFixedTextSize = 64;

// printf's "%.<decimals>f" of a float, character for character, written
// with integer arithmetic: report, screen and quote-file lines format
// millions of prices, and printf's general conversion is most of their
// cost. Decimals are 0 to 10. Writes a NUL-terminated text to `out`
// (kFixedTextSize characters) and returns its length.
size_t formatFixed(float value, int decimals, char* out);

// The same text appended to `out`.
void appendFixed(std::string& out, float value, int decimals);

}  // namespace qmx::platform
