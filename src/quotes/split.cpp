/*
 * Guesses a stock split's ratio from a price before and after it. splitRatio reads the
 * larger-to-smaller ratio as a whole ratio or as a table row. orderedSplitRatio sorts the two
 * prices for it and hands the outputs back in the caller's order.
 */
#include "quotes/split.h"

namespace qmx::run {

// Rows are tried from the first, so a ratio inside two rows' ranges takes the earlier row.
const SplitRatioRow SplitRatioTable[] = {
    {3, 2, 1.4f, 1.6f},
    {5, 4, 1.1f, 1.3f},
    {4, 3, 1.2f, 1.3f},
    {0, 0, 0.0f, 0.0f},
};

namespace {
constexpr double kSmallestRatio = 1.2;
constexpr double kWholeSplitRatio = 1.9;
constexpr float kRoundingAddend = 0.5f;
constexpr float kSmallestDifference = 1.0f;
}  // namespace

bool splitRatio(float larger, float smaller, int16_t& numerator, int16_t& denominator) {
  if (smaller == 0.0f) return false;
  float ratio = larger / smaller;
  // A ratio under 1.2 is no split, and neither is a gap under one price unit: 1.5 against 1.0 has
  // the ratio but only a 0.5 gap.
  if (ratio < kSmallestRatio) return false;
  if (larger - smaller < kSmallestDifference) return false;
  // 30 over 10 is 3.0, and adding 0.5 then truncating gives 3:1.
  if (ratio >= kWholeSplitRatio) {
    numerator = static_cast<int16_t>(static_cast<int>(ratio + kRoundingAddend));
    denominator = 1;
    return true;
  }
  // A ratio such as 1.35 falls in no row and stays 1:0, a split of unknown ratio.
  numerator = 1;
  denominator = 0;
  for (const SplitRatioRow* row = SplitRatioTable; row->numerator != 0; ++row) {
    if (row->lower < ratio && ratio <= row->upper) {
      numerator = row->numerator;
      denominator = row->denominator;
      break;
    }
  }
  return true;
}

bool orderedSplitRatio(float first, float second, int16_t& firstOut, int16_t& secondOut) {
  int16_t numerator = 0, denominator = 0;
  bool found = first > second ? splitRatio(first, second, numerator, denominator)
                              : splitRatio(second, first, numerator, denominator);
  if (!found) return false;
  if (first > second) {
    firstOut = numerator;
    secondOut = denominator;
  } else {
    firstOut = denominator;
    secondOut = numerator;
  }
  return true;
}

}  // namespace qmx::run
