#pragma once

#include <cstdint>

namespace qmx::run {

struct SplitRatioRow {
  int16_t numerator;
  int16_t denominator;
  float lower;  // exclusive
  float upper;  // inclusive
};

// Rows tried in order; a numerator of 0 ends the table.
extern const SplitRatioRow SplitRatioTable[];

// Given the larger and the smaller price: found, with numerator and
// denominator (a denominator of 0 is a split of unknown ratio).
bool splitRatio(float larger, float smaller, int16_t& numerator, int16_t& denominator);
// The same for prices in either order; the first output belongs to the
// first price's side.
bool orderedSplitRatio(float first, float second, int16_t& firstOut, int16_t& secondOut);

}  // namespace qmx::run
