/*
 * Fits a float into a report column. It first tries fixed-point text with as many of the asked
 * decimals as fit within `widest`, then exponent form, and otherwise writes stars.
 */
#include "report/column_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/number_text.h"

namespace qmx::run {

std::string formatColumn(float value, int width, int decimals, bool plusSign, int widest) {
  char text[64];
  width = std::clamp(width, 1, static_cast<int>(sizeof text) - 1);
  // A `widest` of 0 is raised to `width`, so by default the text never outgrows its column.
  widest = std::clamp(widest, width, static_cast<int>(sizeof text) - 1);
  decimals = std::clamp(decimals, 0, 10);
  if (std::isfinite(value)) {
    char digits[platform::kFixedTextSize];
    for (int d = decimals; d >= 0; --d) {
      size_t length = platform::formatFixed(value, d, digits);
      bool plus = plusSign && !std::signbit(value);
      int n = static_cast<int>(length) + (plus ? 1 : 0);
      if (n > widest) continue;
      // Right-aligned in `width`, as "%+*.*f" puts it.
      std::string column(static_cast<size_t>(std::max(0, width - n)), ' ');
      if (plus) column += '+';
      column.append(digits, length);
      return column;
    }
    // A float holds about seven significant digits; more would show noise.
    for (int p = std::clamp(decimals, 1, 6); p >= 0; --p) {
      int n = std::snprintf(text, sizeof text, plusSign ? "%+*.*e" : "%*.*e", width, p, value);
      if (n <= widest) return text;
    }
  }
  return std::string(static_cast<size_t>(width), '*');
}

}  // namespace qmx::run
