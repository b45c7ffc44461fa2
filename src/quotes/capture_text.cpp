/*
 * Reads prices out of fixed-width capture text. parsePrice copies a field into a blank-padded,
 * NUL-ended buffer so parsePaddedPrice can treat every field alike. parsePaddedPrice first tries
 * fastPrice, a direct reader for the usual shapes, and falls back to scanPrice's sscanf calls;
 * both give the same numbers. columnText cuts a fixed span of columns out of a line.
 */
#include "quotes/capture_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qmx::convert {

std::string columnText(const std::string& line, int column, int width) {
  // A negative width gives an empty text; a negative column, a place past the line's end or a NUL
  // byte each leave a blank.
  std::string text(static_cast<size_t>(std::max(0, width)), ' ');
  for (int i = 0; i < width; ++i) {
    size_t at = static_cast<size_t>(column) + static_cast<size_t>(i);
    if (column >= 0 && at < line.size() && line[at] != '\0') text[static_cast<size_t>(i)] = line[at];
  }
  return text;
}

namespace {

// The three scans "%ld %ld/%ld", "%ld/%ld " and "%f " in turn, as the
// price reader always did them.
float scanPrice(const char* field) {
  long whole, numerator, denominator;
  float value = -1.0f;
  // A fraction counts only when proper: "12 3/8" gives 12.375, while "12 9/8" or "12 0/8" gives
  // -1.
  if (std::sscanf(field, "%ld %ld/%ld", &whole, &numerator, &denominator) == 3) {
    value = (numerator > 0 && numerator < denominator)
                ? static_cast<float>(whole) + static_cast<float>(numerator) / static_cast<float>(denominator)
                : -1.0f;
  } else if (std::sscanf(field, "%ld/%ld ", &numerator, &denominator) == 2) {
    value = (numerator > 0 && numerator < denominator) ? static_cast<float>(numerator) / static_cast<float>(denominator)
                                                       : -1.0f;
  } else {
    float number;
    value = std::sscanf(field, "%f ", &number) == 1 ? number : -1.0f;
  }
  return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads up to 15 digits; false when there are none or too many.
bool digits(const char*& p, long& value) {
  const char* start = p;
  value = 0;
  while (isDigit(*p) && p - start < 16) value = value * 10 + (*p++ - '0');
  return p > start && p - start < 16 && !isDigit(*p);
}

// The common shapes ("45", "45.25", "12 3/8", "3/8") read directly, with
// the same results as the scans; anything else goes to the scans.
// `field` is followed by a NUL.
bool fastPrice(std::string_view field, float& value) {
  const char* p = field.data();
  while (*p == ' ') ++p;
  const char* number = p;
  if (*p == '-' || *p == '+') ++p;
  long whole;
  if (!digits(p, whole)) return false;
  if (*number == '-') whole = -whole;
  if (*p == '.' || *p == 'e' || *p == 'E') {
    // from_chars takes no leading '+', so it is stepped over; trailing blanks end the parse
    // without an error, as with "%f ".
    const char* start = *number == '+' ? number + 1 : number;
    auto result = std::from_chars(start, field.data() + field.size(), value);
    return result.ec == std::errc();
  }
  auto fraction = [&](long numerator, const char* after) {
    long denominator;
    const char* q = after;
    if (!digits(q, denominator)) return false;
    value = (numerator > 0 && numerator < denominator) ? static_cast<float>(numerator) / static_cast<float>(denominator)
                                                       : -1.0f;
    return true;
  };
  if (*p == '/') {
    // A signed fraction such as "-3/8" is left to the scans.
    if (*number == '-' || *number == '+') return false;
    return fraction(whole, p + 1);
  }
  if (*p == ' ') {
    const char* q = p;
    while (*q == ' ') ++q;
    // "12 -3/8" and the like go to the scans too.
    if (*q == '-' || *q == '+') return false;
    long numerator;
    const char* r = q;
    if (isDigit(*q)) {
      if (!digits(r, numerator)) return false;
      if (*r == '/') {
        long denominator;
        const char* t = r + 1;
        if (!digits(t, denominator)) return false;
        value = (numerator > 0 && numerator < denominator)
                    ? static_cast<float>(whole) + static_cast<float>(numerator) / static_cast<float>(denominator)
                    : -1.0f;
        return true;
      }
    }
    // Digits after the blanks with no slash leave just the whole part, as the scans give 12 for
    // "12 5".
    value = static_cast<float>(whole);
    return true;
  }
  if (*p == '\0') {
    value = static_cast<float>(whole);
    return true;
  }
  // Any other character after the digits, such as a letter, goes to the scans.
  return false;
}

}  // namespace

float parsePrice(const char* text, int width) {
  if (width <= 0) return -1.0f;
  // Fields are a few characters: on the stack, as every capture line
  // reads several.
  char buffer[128];
  std::string wide;
  char* field = buffer;
  // A width of 128 or more leaves no room for the NUL in buffer, so a string of that width is used
  // instead.
  if (static_cast<size_t>(width) >= sizeof buffer) {
    wide.assign(static_cast<size_t>(width), ' ');
    field = wide.data();
  }
  // The text may end before width; its NUL and the rest of the width become blanks.
  size_t length = strnlen(text, static_cast<size_t>(width));
  std::memcpy(field, text, length);
  std::memset(field + length, ' ', static_cast<size_t>(width) - length);
  field[width] = '\0';
  return parsePaddedPrice(field, width);
}

float parsePaddedPrice(const char* field, int width) {
  std::string_view view(field, static_cast<size_t>(std::max(0, width)));
  // An empty or all-blank field holds no value.
  if (view.find_first_not_of(' ') == std::string_view::npos) return -1.0f;
  float value;
  if (!fastPrice(view, value)) value = scanPrice(field);
  // A number no float can hold is no price.
  return std::isfinite(value) ? value : -1.0f;
}

}  // namespace qmx::convert
