#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

// Prices and dates as the data files hold them: MBF singles in MetaStock
// files, IEEE singles in memory and PRO files, YYMMDD dates as floats
// ((year - 1900) x 10000 + month x 100 + day, so 12 Dec 2026 is 1261212.0),
// and day serials counted from 30 December 1899.
namespace qmx::io {

// Inline: a run decodes every field of the records it reads.
inline float mbfToIeee(const uint8_t mbf[4]) {
  uint8_t exponent = mbf[3];
  // Exponent 1 would come out as an IEEE infinity or NaN; a magnitude that
  // small is zero to a price file.
  if (exponent <= 1) return 0.0f;
  uint32_t sign = (mbf[2] & 0x80u) ? 1u : 0u;
  uint32_t fraction = (static_cast<uint32_t>(mbf[2] & 0x7Fu) << 16) | (static_cast<uint32_t>(mbf[1]) << 8) | mbf[0];
  uint32_t ieeeExponent = static_cast<uint8_t>(exponent - 2);
  return std::bit_cast<float>((sign << 31) | (ieeeExponent << 23) | fraction);
}

void ieeeToMbf(float value, uint8_t mbf[4]);

// Year comes back counted from 1900 (93 for 1993, 126 for 2026); a date
// far out of range, or not a number, gives 0 for all three.
void splitDate(float date, int& month, int& day, int& year);
// Accepts a full year or one counted from 1900.
float makeDate(int month, int day, int year);

float today(platform::Env& env);

// ---- Dates as people and other programs write them ----
// The one reader and the one writer of dates that come in or go out.

// The year a two-digit year means: the one ending in those digits among
// the 100 years from 79 before to 20 after `currentYear` (in 2026, 00-46
// are 2000-2046 and 47-99 are 1947-1999).
int windowYear(int twoDigits, int currentYear);
// Whether the day exists (full year).
bool onCalendar(int year, int month, int day);
// The years a stored date may have: MetaStock's YYYMMDD runs to 2079.
inline constexpr int kFirstYear = 1900;
inline constexpr int kLastYear = 2079;

// A date from its parts, the year as written: `yearDigits` 2 (the window
// above), 3 (counted from 1900: 126 is 2026) or 4 (in full). False, with
// `problem` naming it, for a day not on the calendar or a year outside
// 1900-2079.
bool dateFromParts(int year, int yearDigits, int month, int day, int currentYear, float& date,
                   std::string* problem = nullptr);
// Reads YYMMDD, YYYMMDD, YYYYMMDD, MM/DD/YY, MM/DD/YYY or MM/DD/YYYY
// (blanks around it are allowed; month and day may have one digit before
// a slash). False, with `problem` naming what is wrong, for anything else.
bool readDate(std::string_view text, int currentYear, float& date, std::string* problem = nullptr);
// MM/DD/YYYY, the form screens show and the log writes.
std::string writeDate(float date);

// Day serial of a date whose year is counted from 1900; 1 January 1900 is
// 2. The whole year counts, so serials run on past 1999 (to 65535 in 2079).
int daySerial(int year, int month, int day);
void serialToDate(int serial, int& year, int& month, int& day);

int offsetFromDate(float date, int baseSerial);
float dateFromOffset(int offset, int baseSerial);
float nextWeekday(float date);

// 0 = Sunday.
int weekdayOfSerial(int serial);

inline constexpr int kProBaseSerial = 30316;  // day 1 of PRO files is 1 Jan 1983
inline constexpr int kWeekdayBaseSerial = 30000;

}  // namespace qmx::io
