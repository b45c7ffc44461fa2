/*
 * Fits a float into a column by letting snprintf drop decimals, then switching to exponent form,
 * and printing stars when neither fits within `widest`.
 */
#include "run/column_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qmx::run {

std::string formatColumn(float value, int width, int decimals, bool plusSign, int widest) {
  char text[64];
  width = std::clamp(width, 1, static_cast<int>(sizeof text) - 1);
  widest = std::clamp(widest, width, static_cast<int>(sizeof text) - 1);
  decimals = std::clamp(decimals, 0, 10);
  if (std::isfinite(value)) {
    for (int d = decimals; d >= 0; --d) {
      int n = std::snprintf(text, sizeof text, plusSign ? "%+*.*f" : "%*.*f", width, d, value);
      // `widest` is at most 63, so any text accepted here was written whole into the 64-byte
      // buffer.
      if (n <= widest) return text;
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
