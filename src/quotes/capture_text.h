#pragma once

#include <cstdint>
#include <string>

namespace qmx::convert {

// Where the fields of a quote row stand (columns from 0), for
// readColumnQuote.
struct ColumnLayout {
  int16_t high;
  int16_t low;
  int16_t last;
  int16_t volume;
  int16_t open;
  int16_t altLow;
  int16_t altHigh;
  int16_t width;
  int16_t slash;
  int16_t volumeDivisor;
};

// A price written as a decimal number ("12.5") or with a fraction
// ("12 3/8", "3/8") in `width` characters; -1 when the field holds no
// value. Characters past the end of the text count as blanks.
float parsePrice(const char* text, int width);
// The same for a field already `width` characters long, no NUL among them
// and a NUL after them.
float parsePaddedPrice(const char* field, int width);

// `width` characters of `line` from `column`, blanks past its end.
std::string columnText(const std::string& line, int column, int width);

}  // namespace qmx::convert
