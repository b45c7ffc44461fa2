/*
 * Cuts fixed-width columns out of capture lines and turns price text into a float. The price can
 * be decimal, "whole num/den" or "num/den". A result of -1 means there is no price.
 */
#include "convert/capture_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qmx::convert {

// Returns exactly width characters, padded with spaces. A position before the line, past its end
// or on a NUL byte gives a space. A width of zero or less gives an empty string. For example,
// columnText("IBM", 1, 4) gives "BM  ".
std::string columnText(const std::string& line, int column, int width) {
  std::string text(static_cast<size_t>(std::max(0, width)), ' ');
  for (int i = 0; i < width; ++i) {
    size_t at = static_cast<size_t>(column) + static_cast<size_t>(i);
    if (column >= 0 && at < line.size() && line[at] != '\0') text[static_cast<size_t>(i)] = line[at];
  }
  return text;
}

// Reads at most width bytes, stopping at a NUL. A field that is all blanks is no price.
float parsePrice(const char* text, int width) {
  if (width <= 0) return -1.0f;
  std::string field(static_cast<size_t>(width), ' ');
  size_t length = strnlen(text, static_cast<size_t>(width));
  std::memcpy(field.data(), text, length);
  if (field.find_first_not_of(' ') == std::string::npos) return -1.0f;
  long whole, numerator, denominator;
  float value = -1.0f;
  // "12 3/8" gives 12.375 and "3/8" gives 0.375. An improper fraction such as "2 8/8", or a zero
  // or negative numerator, gives -1.
  if (std::sscanf(field.c_str(), "%ld %ld/%ld", &whole, &numerator, &denominator) == 3) {
    value = (numerator > 0 && numerator < denominator)
                ? static_cast<float>(whole) + static_cast<float>(numerator) / static_cast<float>(denominator)
                : -1.0f;
  } else if (std::sscanf(field.c_str(), "%ld/%ld ", &numerator, &denominator) == 2) {
    value = (numerator > 0 && numerator < denominator) ? static_cast<float>(numerator) / static_cast<float>(denominator)
                                                       : -1.0f;
  } else {
    float number;
    value = std::sscanf(field.c_str(), "%f ", &number) == 1 ? number : -1.0f;
  }
  // A number no float can hold is no price.
  return std::isfinite(value) ? value : -1.0f;
}

}  // namespace qmx::convert
