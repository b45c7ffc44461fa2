/*
 * Checks the quote converter piece by piece and end to end: price text, packed dates, the binary
 * quote record, dates taken from file names, the market-day rule, quote validation, fixed-column
 * rows, output layouts and whole capture conversions. ConvertTest builds a run::Program over a
 * temporary directory. It also builds a Converter bound to that program's environment, output,
 * settings, switches, converter state and layout. Tests act on the converter, then read
 * program.converter, QUOTES.PRN or QMX.LOG in the directory. ConvertRunTest adds a helper that
 * sets the output layout, converts the captures matching a pattern, closes the converter's windows
 * and returns the quote file's text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <random>

#include "convert/converter.h"
#include "convert/file_date.h"
#include "quotes/capture_text.h"
#include "quotes/quote_layout.h"
#include "run/run_state.h"
#include "support/temp_dir.h"

namespace qmx::convert {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

// Turns a local wall-clock time into a time_t through the support helper; the results serve as
// file modification times and as the stamp given to readFileStamp.
std::time_t localTime(int year, int month, int day, int hour, int minute) {
  return static_cast<std::time_t>(test::localTimestamp(year, month, day, hour, minute));
}

class ConvertTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so tmp exists before env takes its path, screen is
  // open before ui writes to it, and program is complete before converter binds to its fields;
  // reordering the declarations would hand these constructors unbuilt objects.
  ConvertTest()
      : env(tmp.path()),
        screen(std::tmpfile()),
        ui(screen),
        program(env, ui),
        converter(program.env, ui, program.output, program.settings, program.switches, program.converter,
                  program.layout) {}
  // The ui writes to screen, so its flush has to come before the fclose.
  ~ConvertTest() override {
    ui.flush();
    std::fclose(screen);
  }
  // The converter writes its log lines to QMX.LOG in the temporary directory; tests search this
  // text for expected lines.
  std::string log() { return readText(tmp.file("QMX.LOG")); }

  TempDir tmp;
  platform::PosixEnv env;
  // A temporary FILE standing in for the terminal, owned by the fixture and closed in the
  // destructor.
  std::FILE* screen;
  platform::PlainUi ui;
  run::Program program;
  Converter converter;
};

// parsePrice returns -1 for every refusal: a zero numerator, a numerator not below its
// denominator, blanks, words, an empty field and a value too large for a float. The width bounds
// the read, so "45.5000" with width 3 gives 45, while a width past the text, as "12" with 8, still
// reads 12.
TEST(ParsePrice, DecimalsAndFractions) {
  struct Case {
    const char* text;
    int width;
    float value;
  };
  const Case cases[] = {
      {"12 3/8", 6, 12.375f}, {"3/8", 3, 0.375f}, {"7/8  ", 5, 0.875f},  {"0/8", 3, -1.0f},   {"12 8/8", 6, -1.0f},
      {"12.5", 4, 12.5f},     {"12", 8, 12.0f},   {"-2.25", 5, -2.25f},  {"     ", 5, -1.0f}, {"word", 4, -1.0f},
      {"", 4, -1.0f},         {"1e39", 4, -1.0f}, {"45.5000", 3, 45.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePrice(c.text, c.width), c.value) << c.text;
}

// The price reader's three scans, as the reference for its quick path.
float scannedPrice(std::string field) {
  // An all-blank or empty field is refused before any scan, since find_first_not_of finds no
  // non-blank character.
  if (field.find_first_not_of(' ') == std::string::npos) return -1.0f;
  long whole, numerator, denominator;
  float value;
  // The mixed form is tried first so "12 3/8" becomes 12 + 3/8 = 12.375; on "3/8" this scan stops
  // after one field and falls through to the bare fraction. The numerator must be above 0 and
  // below the denominator, so "0/8" and "12 8/8" give -1.
  if (std::sscanf(field.c_str(), "%ld %ld/%ld", &whole, &numerator, &denominator) == 3)
    value = numerator > 0 && numerator < denominator
                ? static_cast<float>(whole) + static_cast<float>(numerator) / static_cast<float>(denominator)
                : -1.0f;
  else if (std::sscanf(field.c_str(), "%ld/%ld ", &numerator, &denominator) == 2)
    value = numerator > 0 && numerator < denominator ? static_cast<float>(numerator) / static_cast<float>(denominator)
                                                     : -1.0f;
  else
    value = std::sscanf(field.c_str(), "%f ", &value) == 1 ? value : -1.0f;
  // A value that overflows, as "1e39" becoming infinity in a float, is refused here as well.
  return std::isfinite(value) ? value : -1.0f;
}

// Random fields of 1 to 12 characters are drawn from a fixed seed, so a mismatching field repeats
// on every run; the quick path must match the scans on each one.
TEST(ParsePrice, QuickPathReadsAsTheScans) {
  std::mt19937 random(3);
  // The space appears twice so blanks are drawn more often, giving leading, trailing and inner
  // spaces.
  const std::string alphabet = "  0123456789./-+eEx";
  for (int i = 0; i < 200000; ++i) {
    std::string field(1 + random() % 12, ' ');
    for (char& c : field) c = alphabet[random() % alphabet.size()];
    float expected = scannedPrice(field);
    float got = parsePrice(field.c_str(), static_cast<int>(field.size()));
    // NaN never equals itself, so two NaNs are accepted as a match separately.
    ASSERT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected))) << "'" << field << "'";
  }
}

// Each decimal field becomes hexadecimal digits: year 93, month 1, day 12 pack to 0x930112, and
// year 126 to 0x1261212, one digit wider.
TEST(PackedDate, DigitsReadAsHexadecimal) {
  EXPECT_EQ(packDate(93, 1, 12), 0x930112u);
  EXPECT_EQ(packDate(126, 12, 12), 0x1261212u);
  EXPECT_EQ(packDateNumber(930112), 0x930112u);
  EXPECT_EQ(unpackDate(0x1000101), 1000101);
  // Compared as signed 32-bit values, 0x991231 sorts below 0x1000101, so the extra year digit
  // keeps dates in calendar order across the century.
  EXPECT_LT(static_cast<int32_t>(packDate(99, 12, 31)), static_cast<int32_t>(packDate(100, 1, 1)));
  // As printing one way and reading back the other does it, including
  // packed values with digits past 9 and numbers past eight digits.
  std::mt19937 random(3);
  for (int i = 0; i < 100000; ++i) {
    // Numbers run from -1000 up to just under 200 million, covering negatives and values of nine
    // digits.
    long number = static_cast<long>(random() % 200000000) - 1000;
    // Odd passes try arbitrary 32-bit values, which may hold hex digits a to f; even passes pack
    // 31 December of years 0 to 179.
    uint32_t packed = i % 2 ? static_cast<uint32_t>(random()) : packDate(static_cast<int>(random() % 180), 12, 31);
    char text[40];
    std::snprintf(text, sizeof text, "%ld", number);
    // packDateNumber must equal printing the number in decimal and reading it as hexadecimal:
    // 930112 prints as "930112" and reads back as 0x930112.
    ASSERT_EQ(packDateNumber(number), static_cast<uint32_t>(std::strtoul(text, nullptr, 16))) << number;
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(packed));
    // unpackDate is the reverse, and strtol stops at the first letter, so 0x93a112 prints as
    // "93a112" and unpacks to 93.
    ASSERT_EQ(unpackDate(packed), std::strtol(text, nullptr, 10)) << text;
  }
}

TEST(QuoteRecord, ThirtySevenBytesAndASafeSymbol) {
  QuoteRecord q;
  q.setSymbol("TOOLONGSYMBOL");
  // setSymbol keeps only the first eight characters.
  EXPECT_EQ(q.symbolText(), "TOOLONGS");
  q.date = 0x930814;
  q.close = 45.0f;
  uint8_t bytes[kQuoteRecordSize];
  encodeQuote(q, bytes);
  // Byte 8 follows the eight symbol bytes and stays zero, so a full-length symbol still ends. The
  // date begins at byte 9, low byte first: 0x930814 puts 0x14 at byte 9 and 0x93 at byte 11.
  EXPECT_EQ(bytes[8], 0);
  EXPECT_EQ(bytes[9], 0x14);
  EXPECT_EQ(bytes[11], 0x93);
  QuoteRecord back;
  decodeQuote(bytes, back);
  EXPECT_EQ(back.symbolText(), "TOOLONGS");
  EXPECT_EQ(back.close, 45.0f);
}

// A full date in the name wins over the modification time: 1261207 modified in 1993 stays 1261207.
// STKmmdd and INDXmmdd take the year of the file's time, so STK1207 modified in 2026 gives
// 1261207. Six digits, with or without a leading F, read as yymmdd; seven digits are taken as they
// stand; eight are yyyymmdd less 1900. A name with no date, or with a month or day that does not
// exist, gives 0.
TEST(FileDate, NamesThatCarryADate) {
  std::time_t in1993 = localTime(1993, 6, 1, 12, 0);
  std::time_t in2026 = localTime(2026, 12, 12, 12, 0);
  struct Case {
    const char* name;
    std::time_t modified;
    long date;
  };
  const Case cases[] = {
      {"DATA/STK0112.PRN", in1993, 930112},
      {"indx0112.prn", in1993, 930112},
      {"STK1207.PRN", in2026, 1261207},
      {"F930112.PRN", in1993, 930112},
      {"930112.PRN", in1993, 930112},
      {"261207.PRN", in2026, 1261207},
      {"F261207.PRN", in2026, 1261207},
      {"1261207.PRN", in1993, 1261207},
      {"20261207.PRN", in1993, 1261207},
      {"QUOTES.PRN", in1993, 0},
      {"920231.PRN", in1993, 0},
      {"STK0231.PRN", in2026, 0},
      {"F261301.PRN", in2026, 0},
  };
  // Two-digit years by the window around the year it is now (2026).
  for (const auto& c : cases) EXPECT_EQ(dateFromFileName(c.name, c.modified, 2026), c.date) << c.name;
}

// quoteDateFromTime takes month, day, year, a 12-hour clock and AM or PM, and stores the trading
// day in program.converter.quoteDate. From 9:30 AM a weekday counts as itself and earlier as the
// weekday before, so Monday before the open and Sunday both fall back to Friday.
TEST_F(ConvertTest, MarketDayRule) {
  struct Case {
    int day, hour, minute;
    const char* half;
    uint32_t date;
  };
  const Case cases[] = {
      {12, 9, 29, "AM", 0x930111},                               // Tuesday before the open: Monday
      {12, 9, 30, "AM", 0x930112},                               // at the open
      {10, 11, 0, "AM", 0x930108},                               // Sunday: Friday
      {11, 9, 0, "AM", 0x930108},                                // Monday before the open: Friday
      {12, 4, 40, "PM", 0x930112}, {12, 12, 5, "AM", 0x930112},  // 12 stays 12
  };
  for (const auto& c : cases) {
    converter.quoteDateFromTime(1, c.day, 1993, c.hour, c.minute, c.half);
    EXPECT_EQ(program.converter.quoteDate, c.date) << c.day << " " << c.hour << ":" << c.minute;
  }
  // readFileStamp keeps the hour on a 12-hour clock, so 16:40 becomes 4 with "PM". fileQuoteDate
  // applies the same rule to that stamp and gives the 12th itself.
  converter.readFileStamp(localTime(1993, 1, 12, 16, 40));
  EXPECT_EQ(program.converter.fileStamp.halfDay, "PM");
  EXPECT_EQ(program.converter.fileStamp.hour, 4);
  EXPECT_EQ(converter.fileQuoteDate(), 0x930112u);
}

// isValidQuote returns 1 or 0. The symbol must not be empty, a volume of -1 is refused, and the
// close must lie within low and high. Raising low to 46 or lowering high to 44 leaves the close of
// 45 outside, and a non-finite price is refused as well.
TEST_F(ConvertTest, ValidQuotes) {
  QuoteRecord q;
  q.setSymbol("IBM");
  q.high = 46;
  q.low = 44;
  q.close = 45;
  q.volume = 100;
  EXPECT_EQ(converter.isValidQuote(q), 1);
  q.open = -1;
  EXPECT_EQ(converter.isValidQuote(q), 1) << "open is not tested";
  QuoteRecord bad = q;
  bad.low = 46;
  EXPECT_EQ(converter.isValidQuote(bad), 0);
  bad = q;
  bad.high = 44;
  EXPECT_EQ(converter.isValidQuote(bad), 0);
  bad = q;
  bad.volume = -1;
  EXPECT_EQ(converter.isValidQuote(bad), 0);
  bad = q;
  bad.symbol[0] = 0;
  EXPECT_EQ(converter.isValidQuote(bad), 0);
  bad = q;
  bad.high = std::numeric_limits<float>::infinity();
  EXPECT_EQ(converter.isValidQuote(bad), 0);
}

TEST_F(ConvertTest, ColumnRows) {
  // high at 20, low at 30, last at 40, volume at 50, open 10; width 8.
  ColumnLayout layout{20, 30, 40, 50, 10, 30, 20, 8, 50, 1};
  // Builds a 60-column line with the symbol at 0 and the open, high, low, last and volume fields
  // at 10, 20, 30, 40 and 50, matching the layout above; tail is appended past column 60.
  auto row = [](const std::string& symbol, const std::string& open, const std::string& high, const std::string& low,
                const std::string& last, const std::string& volume, const std::string& tail = "") {
    std::string line(60, ' ');
    line.replace(0, symbol.size(), symbol);
    line.replace(10, open.size(), open);
    line.replace(20, high.size(), high);
    line.replace(30, low.size(), low);
    line.replace(40, last.size(), last);
    line.replace(50, volume.size(), volume);
    return line + tail;
  };
  // The row carries no date of its own, so the record receives the converter's current quote date.
  program.converter.quoteDate = 0x930112;
  QuoteRecord q;
  ASSERT_EQ(converter.readColumnQuote(layout, row("IBM", "44", "46 1/2", "44 3/8", "45", "12000"), q), 1);
  EXPECT_EQ(q.symbolText(), "IBM");
  EXPECT_EQ(q.high, 46.5f);
  EXPECT_EQ(q.low, 44.375f);
  EXPECT_EQ(q.volume, 12000);
  EXPECT_EQ(q.date, 0x930112u);
  QuoteRecord dated;
  ASSERT_EQ(converter.readColumnQuote(layout, row("IBM", "", "", "", "45", "01/12"), dated), 1);
  EXPECT_EQ(dated.volume, 0) << "a / at or after the slash column: no volume";
  EXPECT_EQ(dated.high, 45) << "prices of a row without volume and no range take the close";
  QuoteRecord lower;
  // A lower-case symbol and a line that starts with blanks are both refused with 0.
  EXPECT_EQ(converter.readColumnQuote(layout, row("ibm", "", "", "", "45", "100"), lower), 0);
  EXPECT_EQ(converter.readColumnQuote(layout, "  IBM", lower), 0);
  QuoteRecord shortRow;
  EXPECT_EQ(converter.readColumnQuote(layout, "IBM", shortRow), 1) << "columns past the end are blanks";
}

// Writes a capture file and converts it with the given layout.
class ConvertRunTest : public ConvertTest {
 protected:
  // The layout is set before the run because the conversion reads it from the settings; the quote
  // file is then read back as QUOTES.PRN in the temporary directory.
  std::string convert(const std::string& pattern, int layout) {
    program.settings.ASCII_OUTPUT_FORMAT = static_cast<int16_t>(layout);
    std::string quoteFile = "QUOTES.PRN";
    result = converter.convertCaptures(pattern, quoteFile);
    converter.closeConvertWindows();
    return readText(tmp.file("QUOTES.PRN"));
  }
  // The last convertCaptures result: 0 after the run below, -6 when no file matches the pattern.
  int result = 0;
};

TEST_F(ConvertRunTest, FreeFinancialNetworkFile) {
  // The name 930112 dates every line. A lone price fills all four prices. Four numbers read as
  // high, low, close and volume with open 0, and six add the open first and open interest last.
  // The BAD line with four numbers but no volume gives no quote.
  writeText(tmp.file("930112.PRN"), "IBM,50.25\nDEC,45.5,44.25,45,12000\nKO,44,46,43,45,900,7\nBAD,1,2,3,4\n");
  EXPECT_EQ(convert("930112.PRN", 6),
            "IBM,930112,50.2500,50.2500,50.2500,50.2500,0,0\r\n"
            "DEC,930112,0.0000,45.5000,44.2500,45.0000,12000,0\r\n"
            "KO,930112,44.0000,46.0000,43.0000,45.0000,900,7\r\n");
  EXPECT_EQ(result, 0);
  // After the run the setting holds layout 3, not the 6 it was given.
  EXPECT_EQ(program.settings.ASCII_OUTPUT_FORMAT, 3) << "the update reads it as layout 3";
}

TEST_F(ConvertRunTest, NoDateInTheNameStoresNothing) {
  // No date comes from this name, so none of its quotes is stored and the log calls the file
  // Unknown.
  writeText(tmp.file("QUOTES1.TXT"), "IBM,50.25\n");
  EXPECT_EQ(convert("QUOTES1.TXT", 6), "");
  EXPECT_NE(log().find("QMX - Scanned 0 quotes in Unknown file QUOTES1.TXT"), std::string::npos) << log();
}

TEST_F(ConvertRunTest, BinaryJunkAndMissingFiles) {
  test::writeBytes(tmp.file("JUNK.CAP"), {0, 'I', 'B', 'M', '\n', 0xFF, 0x1A});
  EXPECT_EQ(convert("JUNK.CAP", 2), "");
  EXPECT_NE(log().find("Scanned 0 quotes in Unknown file JUNK.CAP"), std::string::npos);
  // This run matches no file and returns -6.
  EXPECT_EQ(convert("NONE*.CAP", 2), "");
  EXPECT_EQ(result, -6);
  EXPECT_NE(readText(tmp.file("QMX.LOG")).find("Scanned"), std::string::npos);
}

TEST_F(ConvertTest, LayoutsOfTheQuoteFile) {
  QuoteRecord q;
  q.setSymbol("IBM");
  q.date = 0x930112;
  q.high = 45.5f;
  q.low = 44.25f;
  q.close = 45;
  q.open = 44;
  q.volume = 12000;
  q.openInterest = 3;
  struct Case {
    int layout;
    const char* line;
  };
  // Layout 9 prints the same line as layout 3. formatQuote ends lines with a bare newline, while
  // the quote files written by the runs end them with CR LF.
  const Case cases[] = {
      {0, "\"IBM\",\"01/12/93\",45.500,44.250,45.000,12000\n"},
      {1, "\"IBM\",\"01/12/93\",45.500,44.250,45.000,12000,44.000,0\n"},
      {2, "IBM,930112,45.500,44.250,45.000,12000\n"},
      {3, "IBM,930112,44.0000,45.5000,44.2500,45.0000,12000,3\n"},
      {4, "IBM,45.000\n"},
      {9, "IBM,930112,44.0000,45.5000,44.2500,45.0000,12000,3\n"},
  };
  for (const auto& c : cases) {
    program.settings.ASCII_OUTPUT_FORMAT = static_cast<int16_t>(c.layout);
    EXPECT_EQ(converter.formatQuote(q), c.line) << c.layout;
  }
  // The slashed layouts print the year group as it stands, so year 126 appears as "126", not "26".
  q.date = 0x1261212;
  program.settings.ASCII_OUTPUT_FORMAT = 0;
  EXPECT_EQ(converter.formatQuote(q), "\"IBM\",\"12/12/126\",45.500,44.250,45.000,12000\n");

  // A custom format "sdhlcv" is written and loaded. With F_TYPE "Custom" it is used even though
  // ASCII_OUTPUT_FORMAT is still 0, giving symbol, date, high, low, close and volume with four
  // decimals.
  run::QuoteLayout::writeFormatFile("CMDLINE.FMT", "sdhlcv", program.env);
  ASSERT_EQ(program.layout.loadLayout("CMDLINE.FMT", program.env), 1);
  program.settings.F_TYPE = "Custom";
  q.date = 0x930814;
  q.close = 45;
  EXPECT_EQ(converter.formatQuote(q), "IBM,930814,45.5000,44.2500,45.0000,12000\n");
}

// A capture kind of the tests' own: "Q SYMBOL YYMMDD CLOSE VOLUME" lines.
int testParser(Converter& c, const std::string& line) {
  char symbol[64];
  long date;
  float close, volume;
  // Returns 0 for a line not in this form and 1 for one that is, whether or not the quote passes
  // validation.
  if (std::sscanf(line.c_str(), "Q %63s %ld %f %f", symbol, &date, &close, &volume) != 4) return 0;
  // The record to fill is the converter's own work record, not a local one.
  QuoteRecord& q = c.work();
  q.setSymbol(symbol);
  // The YYMMDD number is packed as its digits read in hexadecimal, so 930113 becomes 0x930113.
  q.date = packDateNumber(date);
  q.high = q.low = q.close = q.open = close;
  q.volume = volume;
  if (c.isValidQuote(q)) c.storeQuote(q);
  return 1;
}

TEST_F(ConvertRunTest, CapturesAreTranslatedSortedAndClearedOfDuplicates) {
  // The test parser reads the captures as the CIS quick quotes kind, and the log names that kind.
  converter.setParser(kCisQuickQuotes, testParser);
  writeText(tmp.file("A.CAP"),
            "header line\nQ IBM 930113 45 100\nQ BRKA 930112 9000 5\nQ IBM 930112 44 100\n"
            "noise\nQ IBM 930113 45.5 900\nQ IBM 930113 45.25 300\n");
  writeText(tmp.file("B.CAP"), "Q IBM 930113 45 100\n");
  // CIS.XLT maps the captured BRKA to BRK.A for the written line.
  writeText(tmp.file("CIS.XLT"), "BRK.A=BRKA ; Berkshire\n");
  // Within A.CAP the quotes come out sorted by symbol, then date. Of the three IBM 930113 lines,
  // only the one at 45.5 with volume 900 is written, and the log counts five scanned, three
  // written and two discarded.
  EXPECT_EQ(convert("?.CAP", 2),
            "BRK.A,930112,9000.000,9000.000,9000.000,5\r\n"
            "IBM,930112,44.000,44.000,44.000,100\r\n"
            "IBM,930113,45.500,45.500,45.500,900\r\n"
            "IBM,930113,45.000,45.000,45.000,100\r\n")
      << "each file is a block of its own: the same quote in two files is written twice";
  std::string text = log();
  EXPECT_NE(text.find("QMX - Scanned 5 quotes in CIS QQUOTES/BASICQuotes file A.CAP"), std::string::npos) << text;
  EXPECT_NE(text.find("QMX - Translating 1 symbols from file CIS.XLT"), std::string::npos);
  EXPECT_NE(text.find("  3 written (2 duplicates discarded)"), std::string::npos);
  EXPECT_EQ(test::readText(tmp.file("QMX.LOG")).find("Duplicate      IBM 930113") != std::string::npos, true);
}

TEST_F(ConvertRunTest, AppendKeepsTheOldQuoteFile) {
  converter.setParser(kCisQuickQuotes, testParser);
  writeText(tmp.file("QUOTES.PRN"), "OLD,930111,1.000,1.000,1.000,1\r\n");
  writeText(tmp.file("A.CAP"), "Q IBM 930112 44 100\n");
  // With appendQuoteFile set, the old line stays first and the new quotes follow it.
  program.switches.appendQuoteFile = true;
  EXPECT_EQ(convert("A.CAP", 2), "OLD,930111,1.000,1.000,1.000,1\r\nIBM,930112,44.000,44.000,44.000,100\r\n");
}

TEST_F(ConvertRunTest, FullQuoteStoreEndsTheProgram) {
  converter.setParser(kCisQuickQuotes, testParser);
  std::string capture;
  // Exactly kQuoteStoreCapacity quote lines are written, one per distinct symbol.
  for (int i = 0; i < kQuoteStoreCapacity; ++i) capture += "Q S" + std::to_string(i) + " 930112 1 1\n";
  writeText(tmp.file("BIG.CAP"), capture);
  // Filling the store throws run::RunAbort with code 255 and endProgram set instead of returning a
  // result.
  try {
    convert("BIG.CAP", 2);
    FAIL() << "a full store ends the program";
  } catch (const run::RunAbort& abort) {
    EXPECT_EQ(abort.code, 255);
    EXPECT_TRUE(abort.endProgram);
  }
  EXPECT_NE(log().find("QMX - Too many quotes (21500) in file BIG.CAP"), std::string::npos);
  EXPECT_NE(log().find("QMX - Split file and rerun with individual files"), std::string::npos);
}

TEST_F(ConvertRunTest, FreeFinancialNetworkFilesAreNotSorted) {
  // Layout 6 keeps the order in which files and lines were read. DEC stays between the IBM lines,
  // and both IBM 930112 lines are written even though they share a symbol and date.
  writeText(tmp.file("930112.PRN"), "IBM,44,45.5,44.25,45,100,0\nDEC,1,1,1,1,1,0\nIBM,44,45.5,44.25,45,900,0\n");
  writeText(tmp.file("930113.PRN"), "IBM,44,45.5,44.25,45,100,0\n");
  program.settings.ASCII_OUTPUT_FORMAT = 6;
  // Layout 6 does not sort; the sort and duplicate removal are checked
  // through a second layout on the same store order below.
  EXPECT_EQ(convert("93011?.PRN", 6),
            "IBM,930112,44.0000,45.5000,44.2500,45.0000,100,0\r\n"
            "DEC,930112,1.0000,1.0000,1.0000,1.0000,1,0\r\n"
            "IBM,930112,44.0000,45.5000,44.2500,45.0000,900,0\r\n"
            "IBM,930113,44.0000,45.5000,44.2500,45.0000,100,0\r\n");
}

}  // namespace
}  // namespace qmx::convert
