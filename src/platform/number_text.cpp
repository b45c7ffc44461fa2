#include "platform/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qmx::platform {

size_t formatFixed(float value, int decimals, char* out) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
  // A float's 24-bit significand times 10^d (at most 24 more bits for
  // d <= 10) fits a double's 53: the scaled value and its fraction are
  // exact, so rounding it here rounds as printf does, half to even.
  double scaled = std::isfinite(value) && decimals >= 0 && decimals <= 10
                      ? std::fabs(static_cast<double>(value)) * kPowers[decimals]
                      : HUGE_VAL;
  if (scaled >= 1e19) {
    int n = std::snprintf(out, kFixedTextSize, "%.*f", decimals, static_cast<double>(value));
    // Past 64 characters only values near a float's limit with many
    // decimals; the caller's columns take no such text whole anyway.
    return n < 0 ? 0 : std::min(static_cast<size_t>(n), kFixedTextSize - 1);
  }
  auto whole = static_cast<uint64_t>(scaled);
  double rest = scaled - static_cast<double>(whole);
  if (rest > 0.5 || (rest == 0.5 && (whole & 1) != 0)) ++whole;
  // Digits from the last, two at a time.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[32];
  char* first = digits + sizeof digits;
  while (whole > UINT32_MAX) {
    first -= 2;
    std::memcpy(first, kPairs + 2 * (whole % 100), 2);
    whole /= 100;
  }
  // Prices are below 2^32 scaled: 32-bit division is the cheaper.
  auto small = static_cast<uint32_t>(whole);
  while (small >= 100) {
    first -= 2;
    std::memcpy(first, kPairs + 2 * (small % 100), 2);
    small /= 100;
  }
  if (small >= 10) {
    first -= 2;
    std::memcpy(first, kPairs + 2 * small, 2);
  } else {
    *--first = static_cast<char>('0' + small);
  }
  auto count = static_cast<size_t>(digits + sizeof digits - first);
  auto places = static_cast<size_t>(decimals);
  // At least one digit before the point.
  while (count <= places) {
    *--first = '0';
    ++count;
  }
  char* p = out;
  if (std::signbit(value)) *p++ = '-';
  std::memcpy(p, first, count - places);
  p += count - places;
  if (places > 0) {
    *p++ = '.';
    std::memcpy(p, first + count - places, places);
    p += places;
  }
  *p = '\0';
  return static_cast<size_t>(p - out);
}

void appendFixed(std::string& out, float value, int decimals) {
  char text[kFixedTextSize];
  size_t length = formatFixed(value, decimals, text);
  out.append(text, length);
}

}  // namespace qmx::platform
