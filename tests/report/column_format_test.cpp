/*
 * Checks that formatColumn fits any float into its column, including zero, denormals, huge values,
 * infinities and NaN. The result is never narrower than `width`. It grows past `width` only up to
 * `widest`, as the final two checks in the loop enforce for every case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "report/column_format.h"

namespace qmx::run {
namespace {

TEST(ColumnFormat, EveryFloatFitsItsColumn) {
  struct Case {
    float value;
    int width;
    int decimals;
    bool plusSign;
    int widest;
    const char* shown;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // For example, 999.999 in width 5 with a plus sign would print as +1000.000; dropping the
  // decimals gives +1000, which fits.
  const Case cases[] = {
      // Ordinary values exactly as printf shows them.
      {12.5f, 7, 3, false, 0, " 12.500"},
      {12.5f, 6, 3, true, 8, "+12.500"},
      {999.999f, 7, 3, false, 0, "999.999"},
      {-0.0f, 7, 3, false, 0, " -0.000"},
      {-0.0f, 5, 0, true, 0, "   -0"},
      {1e-40f, 7, 3, false, 0, "  0.000"},
      {1e-40f, 5, 2, true, 0, "+0.00"},
      {30000.0f, 8, 0, false, 10, "   30000"},
      {123456789.0f, 8, 0, false, 10, "123456792"},
      // Too wide: decimals go first, then exponent form, then stars.
      {999.999f, 5, 3, true, 0, "+1000"},
      {123456.7f, 7, 1, false, 0, " 123457"},
      {123456789.0f, 7, 3, false, 0, "1.2e+08"},
      {1e33f, 7, 3, false, 0, "1.0e+33"},
      {1e33f, 8, 0, false, 10, " 1.0e+33"},
      {3e38f, 7, 1, false, 0, "3.0e+38"},
      {3e38f, 6, 1, true, 8, "+3.0e+38"},
      {-3e38f, 7, 1, false, 0, " -3e+38"},
      {1e33f, 5, 0, true, 0, "*****"},
      {-3e38f, 5, 0, false, 0, "*****"},
      {inf, 5, 0, true, 7, "*****"},
      {-inf, 7, 3, false, 0, "*******"},
      {std::nanf(""), 6, 3, false, 0, "******"},
  };
  for (const auto& c : cases) {
    std::string shown = formatColumn(c.value, c.width, c.decimals, c.plusSign, c.widest);
    EXPECT_EQ(shown, c.shown) << c.value << " in " << c.width << "." << c.decimals;
    EXPECT_GE(shown.size(), static_cast<size_t>(c.width)) << c.value;
    EXPECT_LE(shown.size(), static_cast<size_t>(std::max(c.width, c.widest))) << c.value;
  }
}

}  // namespace
}  // namespace qmx::run
