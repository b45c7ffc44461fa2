/*
 * Converts prices between IEEE singles and MBF bytes, and dates between YYYMMDD floats, day
 * serials counted from 30 December 1899, weekday numbers and text. Text comes in through readDate,
 * which trims and splits it and hands the parts to dateFromParts to settle the year by its digit
 * count and check the calendar and the 1900-2079 range; writeDate goes back out through splitDate.
 * offsetFromDate, dateFromOffset and nextWeekday all go through daySerial and serialToDate. No
 * state is shared; only today reads the clock, through Env.
 */
#include "io/dates.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/text_file.h"

namespace qmx::io {

namespace {

// Copying the bytes reads the float's sign, exponent and fraction bits without reading the float
// through an integer type.
uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// Division that rounds toward minus infinity, so the serial arithmetic
// also holds for the months before 1 March 1900.
int floorDiv(int a, int b) {
  // floorDiv(-7, 2): C++ truncates to -3, the remainder -1 is not zero and the signs differ, so -4
  // is returned.
  int q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// MBF keeps a biased exponent in byte 3 that is 2 more than IEEE's, and the sign in the top bit of
// byte 2 above the 23 fraction bits, low byte first. Example: 1.0f is 0x3F800000, exponent 127,
// fraction 0, which gives bytes 00 00 00 81. Only all-zero bits take the zero path.
void ieeeToMbf(float value, uint8_t mbf[4]) {
  uint32_t bits = bitsOf(value);
  if (bits == 0) {
    std::memset(mbf, 0, 4);
    return;
  }
  uint32_t exponent = (bits >> 23) & 0xFFu;
  uint32_t sign = bits >> 31;
  uint32_t fraction = bits & 0x7FFFFFu;
  // IEEE exponents 254 and 255 (the largest finite values, infinities and NaN) come out above a
  // byte here.
  uint32_t mbfExponent = exponent + 2;
  if (mbfExponent > 0xFF) {
    // Beyond MBF's range: the largest MBF magnitude rather than a wrap to zero.
    mbfExponent = 0xFF;
    fraction = 0x7FFFFFu;
  }
  // Bytes 0-2 take the fraction from its low end up; byte 2 keeps only its top 7 bits, below the
  // sign.
  mbf[0] = static_cast<uint8_t>(fraction & 0xFF);
  mbf[1] = static_cast<uint8_t>((fraction >> 8) & 0xFF);
  mbf[2] = static_cast<uint8_t>((sign << 7) | ((fraction >> 16) & 0x7F));
  mbf[3] = static_cast<uint8_t>(mbfExponent);
}

void splitDate(float date, int& month, int& day, int& year) {
  // A damaged record's date may be any float; one far beyond every
  // YYYMMDD number (or no number) is no date, and converting it to int
  // would overflow.
  if (!(std::fabs(date) < 1.0e9f)) {
    month = day = year = 0;
    return;
  }
  // The casts truncate: 1261212.0 gives year 126, rest 1212, month 12 and day 12, all exact
  // because such values stay below 2^24.
  year = static_cast<int>(date / 10000.0f);
  float rest = date - static_cast<float>(year) * 10000.0f;
  month = static_cast<int>(rest / 100.0f);
  day = static_cast<int>(rest - static_cast<float>(month) * 100.0f);
}

float makeDate(int month, int day, int year) {
  // A year above 1900 is taken as a full year; anything else is taken as already counted from
  // 1900, so makeDate(12, 12, 2026) and makeDate(12, 12, 126) both give 1261212.0.
  if (year > 1900) year -= 1900;
  float result = static_cast<float>(year) * 10000.0f;
  result = result + static_cast<float>(month * 100);
  result = result + static_cast<float>(day);
  return result;
}

float today(platform::Env& env) {
  platform::LocalTime now = env.localTime();
  // The year is passed already counted from 1900, so makeDate does not subtract again.
  return makeDate(now.month, now.day, now.year - 1900);
}

int daySerial(int year, int month, int day) {
  // Years are counted from March, so that a leap day falls at the end of a year; January and
  // February count as months 10 and 11 of the year before.
  if (month <= 2) {
    month += 9;
    year -= 1;
  } else {
    month -= 3;
  }
  // Truncating division, as the serial was always computed: it gives the
  // right serials for January and February 1900 too.
  return (year * 1461) / 4 + (month * 153 + 2) / 5 + day + 60;
}

void serialToDate(int serial, int& year, int& month, int& day) {
  // Serials 0 and 1 are 30 and 31 December 1899, 2-32 are the days of January and 33-60 are 1-28
  // February, so 61 is 1 March, as daySerial gives it.
  if (serial < 61) {
    // Before 1 March 1900 the four-year cycle does not apply (1900 has no
    // 29 February); count from 31 December 1899 directly.
    if (serial <= 1) {
      year = -1;
      month = 12;
      day = 30 + serial;
    } else if (serial <= 32) {
      year = 0;
      month = 1;
      day = serial - 1;
    } else {
      year = 0;
      month = 2;
      day = serial - 32;
    }
    return;
  }
  // From here on j is at least 1, so 4j - 1 is positive. y is the March-based year, t the day
  // within it counting from 1, m the month counting from March as 0, and d the day of the month.
  // Serial 61: j 1, y 0, t 1, m 0, d 1, which is 1 March 1900.
  int j = serial - 60;
  int y = floorDiv(4 * j - 1, 1461);
  int t = 4 * j - 1 - 1461 * y;
  t = (t + 4) / 4;
  int m = (5 * t - 3) / 153;
  int d = 5 * t - 3 - 153 * m;
  d = (d + 5) / 5;
  // Month indexes 10 and 11 are January and February of the following calendar year.
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  year = y;
  month = m;
  day = d;
}

int offsetFromDate(float date, int baseSerial) {
  int month, day, year;
  splitDate(date, month, day, year);
  return daySerial(year, month, day) - baseSerial;
}

float dateFromOffset(int offset, int baseSerial) {
  int year, month, day;
  serialToDate(offset + baseSerial, year, month, day);
  // The year comes back counted from 1900, so the float has the YYYMMDD form that splitDate reads.
  return static_cast<float>(year) * 10000.0f + static_cast<float>(month * 100) + static_cast<float>(day);
}

int weekdayOfSerial(int serial) {
  // Serial 0, 30 December 1899, was a Saturday.
  int w = (serial + 6) % 7;
  return w < 0 ? w + 7 : w;
}

// The loop steps one day at a time and returns the first Monday to Friday strictly after the date:
// at most three steps, from a Friday. Offsets from kWeekdayBaseSerial keep k small for current
// dates.
float nextWeekday(float date) {
  int k = offsetFromDate(date, kWeekdayBaseSerial);
  for (;;) {
    ++k;
    int weekday = weekdayOfSerial(k + kWeekdayBaseSerial);
    if (weekday >= 1 && weekday <= 5) return dateFromOffset(k, kWeekdayBaseSerial);
  }
}

int windowYear(int twoDigits, int currentYear) {
  int first = currentYear - 79;
  // In 2026 first is 1947, and 1947 - 47 + 26 is 1926, which lies before first, so the year is
  // 2026; two digits 47 give 1947. The double modulo keeps the remainder non-negative when first
  // is negative.
  int year = first - ((first % 100) + 100) % 100 + twoDigits;
  if (year < first) year += 100;
  return year;
}

bool onCalendar(int year, int month, int day) {
  static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // Gregorian rule: 2000 is a leap year, 1900 and 2100 are not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int length = lengths[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= length;
}

bool dateFromParts(int year, int yearDigits, int month, int day, int currentYear, float& date, std::string* problem) {
  auto refuse = [&](const std::string& why) {
    if (problem) *problem = why;
    return false;
  };
  int full;
  switch (yearDigits) {
    case 2:
      full = windowYear(year, currentYear);
      break;
    case 3:
      full = 1900 + year;
      break;
    case 4:
      full = year;
      break;
    default:
      return refuse("not a date");
  }
  // A negative year is refused only after the switch, which reaches this point just for 2, 3 and 4
  // digits.
  if (year < 0) return refuse("not a date");
  // Named only when refused: every quote line passes through here.
  auto written = [&] { return platform::formatText("%02d/%02d/%04d", month, day, full); };
  if (!onCalendar(full, month, day)) return refuse(written() + " is not on the calendar");
  if (full < kFirstYear || full > kLastYear) return refuse(written() + " is outside 1900 to 2079");
  // The year 2079 gives 1791231 at most, which a float holds exactly.
  date = static_cast<float>((full - 1900) * 10000 + month * 100 + day);
  return true;
}

bool readDate(std::string_view text, int currentYear, float& date, std::string* problem) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  auto refuse = [&]() {
    if (problem) *problem = "not a date";
    return false;
  };
  // At most four digits and nothing else: a sign, a blank or an empty part refuses, so "1//26" is
  // not a date.
  auto number = [](std::string_view digits, int& value) {
    if (digits.empty() || digits.size() > 4) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return true;
  };
  size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    size_t second = text.find('/', slash + 1);
    if (second == std::string_view::npos) return refuse();
    std::string_view m = text.substr(0, slash), d = text.substr(slash + 1, second - slash - 1),
                     y = text.substr(second + 1);
    int month, day, year;
    // The year's written length picks its meaning: "12/12/26" is windowed, "12/12/126" is counted
    // from 1900, "12/12/2026" is taken in full.
    if (m.size() > 2 || d.size() > 2 || y.size() < 2 || !number(m, month) || !number(d, day) || !number(y, year))
      return refuse();
    return dateFromParts(year, static_cast<int>(y.size()), month, day, currentYear, date, problem);
  }
  // Without slashes, month and day are always the last four characters: "1261212" has 7, so its
  // year is the 3 digits 126.
  int yearDigits = static_cast<int>(text.size()) - 4;
  if (yearDigits < 2 || yearDigits > 4) return refuse();
  int year, month, day;
  if (!number(text.substr(0, static_cast<size_t>(yearDigits)), year) ||
      !number(text.substr(static_cast<size_t>(yearDigits), 2), month) || !number(text.substr(text.size() - 2), day))
    return refuse();
  return dateFromParts(year, yearDigits, month, day, currentYear, date, problem);
}

std::string writeDate(float date) {
  int month, day, year;
  splitDate(date, month, day, year);
  char buffer[40];
  // A damaged date comes back from splitDate as zeros and is written as 00/00/1900.
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", month, day, year + 1900);
  return buffer;
}

}  // namespace qmx::io
