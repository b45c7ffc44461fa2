/*
 * Checks the numeric encodings the readers depend on. These are Microsoft Binary Format floats,
 * YYYMMDD dates (years since 1900, so 2026-12-12 is 1261212), day serials and PRO day offsets, and
 * weekday stepping. Text dates are parsed with a two-digit-year window and written back with
 * four-digit years.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "io/dates.h"
#include "platform/test_env.h"

namespace qmx::io {
namespace {

struct MbfCase {
  uint8_t bytes[4];
  float value;
};

TEST(Mbf, ReadsAndWritesTheDocumentedBytes) {
  // The exponent sits in the last byte and the sign in the top bit of the third: 1.0 and -1.0
  // differ only by 0x80 there. Zero is four zero bytes.
  const MbfCase cases[] = {
      {{0x00, 0x00, 0x00, 0x81}, 1.0f},      {{0x00, 0x00, 0x80, 0x81}, -1.0f}, {{0x00, 0x00, 0x20, 0x83}, 5.0f},
      {{0xE0, 0x3F, 0x63, 0x94}, 930814.0f}, {{0x00, 0x00, 0x00, 0x00}, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mbfToIeee(c.bytes), c.value);
    uint8_t out[4];
    ieeeToMbf(c.value, out);
    EXPECT_EQ(0, std::memcmp(out, c.bytes, 4)) << c.value;
  }
}

// An exponent byte of 0 or 1 gives zero whatever the mantissa bytes hold.
TEST(Mbf, ExponentZeroOrOneReadsAsZero) {
  const uint8_t exponentZero[4] = {0x12, 0x34, 0x56, 0x00};
  const uint8_t exponentOne[4] = {0x12, 0x34, 0x56, 0x01};
  EXPECT_EQ(mbfToIeee(exponentZero), 0.0f);
  EXPECT_EQ(mbfToIeee(exponentOne), 0.0f);
}

TEST(Mbf, PricesRoundTripExactly) {
  // The magnitudes run from tiny to near the top of the range, plus a date-sized integer. Equality
  // is exact, so no precision may be lost either way.
  for (float v : {0.125f, 45.5f, -3.75f, 1261212.0f, 12345678.0f, 1e-20f, 3.4e30f}) {
    uint8_t b[4];
    ieeeToMbf(v, b);
    EXPECT_EQ(mbfToIeee(b), v);
  }
}

TEST(Mbf, HugeValuesSaturateInsteadOfWrappingToZero) {
  uint8_t b[4];
  // 3.0e38 is beyond what the MBF exponent holds. The byte saturates at 0xFF, and reading it back
  // still gives more than 1e38.
  ieeeToMbf(3.0e38f, b);
  EXPECT_EQ(b[3], 0xFF);
  EXPECT_GT(mbfToIeee(b), 1e38f);
}

TEST(YymmddDate, SplitAndMake) {
  int m, d, y;
  // The year comes back as years since 1900, so 930814 splits into 8, 14, 93.
  splitDate(930814.0f, m, d, y);
  EXPECT_EQ((std::array{m, d, y}), (std::array{8, 14, 93}));
  // makeDate accepts a four-digit or a two-digit year. Both 1993 and 93 give 930814.
  EXPECT_EQ(makeDate(8, 14, 1993), 930814.0f);
  EXPECT_EQ(makeDate(8, 14, 93), 930814.0f);
}

TEST(YymmddDate, YearsFrom2000FollowTheYymmddRule) {
  EXPECT_EQ(makeDate(1, 1, 2000), 1000101.0f);
  EXPECT_EQ(makeDate(12, 12, 2026), 1261212.0f);
  int m, d, y;
  splitDate(1261212.0f, m, d, y);
  EXPECT_EQ((std::array{m, d, y}), (std::array{12, 12, 126}));
}

// A damaged record's date can be any float: one that no YYYMMDD number
// comes near splits into no month, day or year, which every caller
// refuses, instead of into whatever an overflowing conversion gives.
TEST(YymmddDate, ADateFarOutOfRangeSplitsIntoNothing) {
  // NaN is included because it compares unequal to every bound.
  for (float date : {1.40739e10f, -1.39814e25f, 3.0e38f, std::nanf("")}) {
    int m = -1, d = -1, y = -1;
    splitDate(date, m, d, y);
    EXPECT_EQ((std::array{m, d, y}), (std::array{0, 0, 0})) << date;
  }
}

TEST(YymmddDate, TodayComesFromTheLocalClock) {
  platform::TestEnv env;
  env.setTime({2026, 12, 12, 15, 30, 0, 6});
  // 15:30 on 12 Dec 2026 gives 1261212; the time of day is dropped.
  EXPECT_EQ(today(env), 1261212.0f);
}

TEST(DaySerial, DocumentedValues) {
  // 1 Jan 1900 has serial 2. kProBaseSerial makes offset 0 fall on 31 Dec 1982, so offset 3879 is
  // 14 Aug 1993.
  EXPECT_EQ(daySerial(93, 8, 14), 34195);
  EXPECT_EQ(daySerial(0, 1, 1), 2);
  int y, m, d;
  serialToDate(36525, y, m, d);
  EXPECT_EQ((std::array{y, m, d}), (std::array{99, 12, 31}));
  EXPECT_EQ(dateFromOffset(3879, kProBaseSerial), 930814.0f);
  EXPECT_EQ(offsetFromDate(930814.0f, kProBaseSerial), 3879);
  EXPECT_EQ(dateFromOffset(0, kProBaseSerial), 821231.0f);
}

// The serial counts the whole year: dates after February 2000 do not wrap
// back onto 1900.
TEST(DaySerial, DatesAfter1999ConvertBothWays) {
  // 1 Mar 2000 (year 100) lands at 36586, just after 29 Feb 2000.
  EXPECT_EQ(daySerial(100, 3, 1), 36586);
  EXPECT_EQ(daySerial(126, 12, 12), 46368);
  EXPECT_EQ(dateFromOffset(offsetFromDate(1000301.0f, kProBaseSerial), kProBaseSerial), 1000301.0f);
  EXPECT_EQ(dateFromOffset(offsetFromDate(1261212.0f, kProBaseSerial), kProBaseSerial), 1261212.0f);
}

TEST(DaySerial, EveryDayFrom1900To2079RoundTrips) {
  // Starting one below the first serial makes the first day also check that serials step by
  // exactly one.
  int previous = daySerial(0, 1, 1) - 1;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int year = 0; year <= 179; ++year) {
    int full = year + 1900;
    // This is the Gregorian rule: 1900 is not a leap year and 2000 is.
    bool leap = (full % 4 == 0 && full % 100 != 0) || full % 400 == 0;
    for (int month = 1; month <= 12; ++month) {
      int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
      for (int day = 1; day <= days; ++day) {
        int serial = daySerial(year, month, day);
        ASSERT_EQ(serial, previous + 1) << full << "-" << month << "-" << day;
        int y, m, d;
        serialToDate(serial, y, m, d);
        ASSERT_EQ((std::array{y, m, d}), (std::array{year, month, day})) << serial;
        previous = serial;
      }
    }
  }
  // The last day a 16-bit serial reaches.
  EXPECT_EQ(daySerial(179, 6, 4), 65535);
}

TEST(NextWeekday, SkipsTheWeekend) {
  EXPECT_EQ(nextWeekday(930813.0f), 930816.0f);    // Friday 13 Aug 1993 -> Monday
  EXPECT_EQ(nextWeekday(930816.0f), 930817.0f);    // Monday -> Tuesday
  EXPECT_EQ(nextWeekday(1261211.0f), 1261214.0f);  // Friday 11 Dec 2026 -> Monday
  EXPECT_EQ(nextWeekday(1000228.0f), 1000229.0f);  // Monday 28 Feb 2000 -> leap day
}

}  // namespace
}  // namespace qmx::io

namespace qmx::io {
namespace {

// Every form a person or another program writes, read in December 2026.
TEST(DateReader, EveryFormTheWindowAndTheCalendar) {
  struct Case {
    const char* text;
    float date;  // 0: refused
    const char* problem;
  };
  // A date of 0 marks a refused text, whose problem message must match exactly. Six digits are
  // YYMMDD windowed by 2026, so 460101 is 2046 and 470101 is 1947. Seven digits are YYYMMDD and
  // eight are YYYYMMDD. Slashed forms are MM/DD with a two-, three- or four-digit year. Outer
  // spaces are allowed.
  const Case cases[] = {
      {"261207", 1261207, ""},
      {"1261207", 1261207, ""},
      {"20261207", 1261207, ""},
      {"12/07/26", 1261207, ""},
      {"12/07/126", 1261207, ""},
      {"12/07/2026", 1261207, ""},
      {" 1/5/26 ", 1260105, ""},
      {"930814", 930814, ""},
      {"08/14/1993", 930814, ""},
      {"460101", 1460101, ""},
      {"470101", 470101, ""},
      {"991231", 991231, ""},
      {"000229", 1000229, ""},
      {"20240229", 1240229, ""},
      {"19000229", 0, "02/29/1900 is not on the calendar"},
      {"260229", 0, "02/29/2026 is not on the calendar"},
      {"920231", 0, "02/31/1992 is not on the calendar"},
      {"12/32/26", 0, "12/32/2026 is not on the calendar"},
      {"261301", 0, "13/01/2026 is not on the calendar"},
      {"05/07/99999", 0, "not a date"},
      {"20801231", 0, "12/31/2080 is outside 1900 to 2079"},
      {"18991231", 0, "12/31/1899 is outside 1900 to 2079"},
      {"229", 0, "not a date"},
      {"", 0, "not a date"},
      {"12/07", 0, "not a date"},
      {"12/07/2", 0, "not a date"},
      {"2612O7", 0, "not a date"},
      {"1261207.5", 0, "not a date"},
  };
  for (const auto& c : cases) {
    float date = 0;
    std::string problem;
    // 2026 is the year the two-digit window is measured from.
    bool ok = readDate(c.text, 2026, date, &problem);
    EXPECT_EQ(ok, c.date != 0) << c.text;
    if (ok)
      EXPECT_EQ(date, c.date) << c.text;
    else
      EXPECT_EQ(problem, c.problem) << c.text;
  }
}

TEST(DateReader, TwoDigitYearsFollowTheYearItIsNow) {
  struct Case {
    int now;
    int twoDigits;
    int year;
  };
  // The chosen year lies from 79 years before now to 20 after. With now 2026, 46 gives 2046 and 47
  // gives 1947. With now 2000, 20 gives 2020 and 21 gives 1921.
  const Case cases[] = {{2026, 46, 2046}, {2026, 47, 1947}, {2026, 0, 2000},  {2026, 99, 1999},
                        {2000, 20, 2020}, {2000, 21, 1921}, {2079, 99, 2099}, {2079, 0, 2000}};
  for (const auto& c : cases) EXPECT_EQ(windowYear(c.twoDigits, c.now), c.year) << c.now << " " << c.twoDigits;
}

TEST(DateReader, ScreensAndTheLogWriteFourDigitYears) {
  // The year printed is 1900 plus the part above MMDD, so 261212 prints as 1926.
  EXPECT_EQ(writeDate(1261212), "12/12/2026");
  EXPECT_EQ(writeDate(261212), "12/12/1926");
  EXPECT_EQ(writeDate(1000229), "02/29/2000");
}

}  // namespace
}  // namespace qmx::io
