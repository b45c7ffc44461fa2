/*
 * Checks formatFixed, which writes a float in fixed-point form into a buffer of kFixedTextSize
 * bytes, against snprintf's "%.*f" of the same value widened to double. One test walks chosen
 * values (signed zero, exact ties, huge and subnormal magnitudes, infinities, NaN) over several
 * decimal counts. The other compares 200000 random bit patterns and 200000 price-like values.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

namespace qmx::platform {
namespace {

// 512 bytes holds 3.4e38 with 10 decimals (39 integer digits plus sign, point and decimals), so
// the reference text is never cut short.
std::string viaPrintf(float value, int decimals) {
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
  return text;
}

// Also checks that the returned length matches the terminated text, so a caller can rely on
// either.
std::string viaFixed(float value, int decimals) {
  char text[kFixedTextSize];
  size_t length = formatFixed(value, decimals, text);
  EXPECT_EQ(length, std::strlen(text));
  return text;
}

TEST(FormatFixed, WritesWhatPrintfWritesForChosenValues) {
  const float values[] = {0.0f,
                          -0.0f,
                          0.125f,
                          0.375f,
                          2.5f,
                          3.5f,
                          -2.5f,
                          0.5f,
                          45.5f,
                          44.25f,
                          -0.001f,
                          -0.00005f,
                          1234567.0f,
                          9.99995f,
                          0.0001f,
                          99999.9f,
                          1e10f,
                          -1e10f,
                          1e18f,
                          1.8e19f,
                          -1e20f,
                          3.4e38f,
                          -3.4e38f,
                          1e-40f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (float v : values) {
    for (int decimals : {0, 1, 2, 3, 4, 6, 10}) {
      std::string expected = viaPrintf(v, decimals);
      // Only a float near its limit, with many decimals, is longer.
      if (expected.size() >= kFixedTextSize) continue;
      EXPECT_EQ(viaFixed(v, decimals), expected) << v << " with " << decimals << " decimals";
    }
  }
}

// Every kind of float a price file or a quote line can hand over: random
// bits, and prices of a few decimals where ties are common.
TEST(FormatFixed, WritesWhatPrintfWritesForRandomFloats) {
  // Seed 7 gives every run the same floats, so a failure reported with its bits can be reproduced.
  std::mt19937 random(7);
  for (int i = 0; i < 200000; ++i) {
    uint32_t bits = random();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // random() % 2000000 / 64 gives multiples of 1/64 from -10000 up to about 21249.98. Such
    // values end in exact decimal ties, e.g. 0.125 at 2 decimals, so the rounding of ties is
    // exercised often.
    float price = static_cast<float>(random() % 2000000) / 64.0f - 10000.0f;
    for (int decimals : {0, 2, 3, 4}) {
      std::string expected = viaPrintf(v, decimals);
      // Random bits include NaNs, infinities and values up to 3.4e38, some of which print longer
      // than the buffer; those are skipped, while prices are always compared.
      if (expected.size() < kFixedTextSize) {
        ASSERT_EQ(viaFixed(v, decimals), expected) << bits;
      }
      ASSERT_EQ(viaFixed(price, decimals), viaPrintf(price, decimals)) << price;
    }
  }
}

}  // namespace
}  // namespace qmx::platform
