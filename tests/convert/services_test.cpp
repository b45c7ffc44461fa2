// Each kind of service capture, built from the columns, headers and
// prompts of its description, converted to quote-file lines (layout 3:
// symbol, date, open, high, low, close, volume, open interest).
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <initializer_list>
#include <utility>
#include <vector>

#include "convert/converter.h"
#include "platform/test_env.h"
#include "run/run_state.h"
#include "support/temp_dir.h"

namespace qmx::convert {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

// A line with texts at given columns.
std::string row(std::initializer_list<std::pair<int, std::string>> fields) {
  // Fields are placed in the order given, and a column past the current end is padded with blanks
  // first. A later field overwrites an earlier one where they overlap.
  std::string line;
  for (const auto& [column, text] : fields) {
    if (line.size() < static_cast<size_t>(column)) line.resize(static_cast<size_t>(column), ' ');
    line.replace(static_cast<size_t>(column), text.size(), text);
  }
  // Every row ends with a newline so it forms one capture line.
  return line + "\n";
}

class ServicesTest : public ::testing::Test {
 protected:
  // Sets the environment's clock to 13 January 1993, 10:00, the time against which the captures'
  // dates are read.
  ServicesTest() : env(tmp.path()), screen(std::tmpfile()), ui(screen), program(env, ui) {
    env.setTime({1993, 1, 13, 10, 0, 0, 3});
  }
  ~ServicesTest() override {
    ui.flush();
    std::fclose(screen);
  }
  // Converts one capture written at `stamp` (local time) and returns the
  // quote file.
  std::string convert(const std::string& capture, std::time_t stamp = 0) {
    writeText(tmp.file("CAPTURE.TXT"), capture);
    // A zero stamp leaves the file's modification time as it was when written.
    if (stamp) test::setModified(tmp.file("CAPTURE.TXT"), stamp);
    program.settings.ASCII_OUTPUT_FORMAT = 3;
    // A new Converter is made for each call, but it works on the same program, so
    // program.converter carries state from one capture to the next; the last test relies on this.
    Converter converter(env, ui, program.output, program.settings, program.switches, program.converter, program.layout);
    std::string quoteFile = "QUOTES.PRN";
    converter.convertCaptures("CAPTURE.TXT", quoteFile);
    converter.closeConvertWindows();
    return readText(tmp.file("QUOTES.PRN"));
  }
  std::string log() { return readText(tmp.file("QMX.LOG")); }
  static std::time_t at(int year, int month, int day, int hour, int minute) {
    return static_cast<std::time_t>(test::localTimestamp(year, month, day, hour, minute));
  }

  TempDir tmp;
  platform::TestEnv env;
  std::FILE* screen;
  platform::PlainUi ui;
  run::Program program;
};

// Each row is volume, high, the day's range and the drop from high to close, paired in order with
// the symbols after ':'. IBM's 1000 45.5 1.25 0.5 gives high 45.5, low 45.5 - 1.25 = 44.25 and
// close 45.5 - 0.5 = 45, which also serves as open.
TEST_F(ServicesTest, CompuServeBasicQuotesAfterTheTimeStamp) {
  std::string out = convert(
      "CompuServe Information Service\n"
      "16:40 CST Tuesday 12-Jan-93\n"
      "Interface: 110\n"
      ":IBM,DEC\n"
      "1000 45.5 1.25 0.5\n"
      "2000 30 1 0.25\n");
  // The banner's 16:40 is kept as 5:40 PM, an hour later, and its 12-Jan-93 dates the quotes.
  const FileStamp& banner = program.converter.services.banner;
  EXPECT_EQ((std::array{banner.month, banner.day, banner.year, banner.hour, banner.minute}),
            (std::array{1, 12, 93, 5, 40}));
  EXPECT_EQ(banner.halfDay, "PM");
  // Lines come out sorted by symbol, so DEC precedes IBM though it was asked for second.
  EXPECT_EQ(out,
            "DEC,930112,29.7500,30.0000,29.0000,29.7500,2000,0\r\n"
            "IBM,930112,45.0000,45.5000,44.2500,45.0000,1000,0\r\n");
  EXPECT_NE(log().find("QMX - Scanned 2 quotes in CIS Basic Quotes file CAPTURE.TXT"), std::string::npos) << log();
}

// With interface 120 each row starts with a date, and 930111 dates IBM. DEC's "16|02" is a time,
// so DEC takes the banner's 930112. The "?" row answers the third symbol, XYZ, which is written to
// NOQUOTE.CIS.
TEST_F(ServicesTest, CompuServeInterface120TakesDatesOrTheBannerDate) {
  std::string out = convert(
      "CompuServe Information Service\n"
      "16:40 CST Tuesday 12-Jan-93\n"
      "Interface: 120\n"
      ":IBM,DEC,XYZ\n"
      "930111 1000 45.5 1.25 0.5\n"
      "16|02 2000 30 1 0.25\n"
      "? unknown symbol\n");
  EXPECT_EQ(out,
            "DEC,930112,29.7500,30.0000,29.0000,29.7500,2000,0\r\n"
            "IBM,930111,45.0000,45.5000,44.2500,45.0000,1000,0\r\n");
  EXPECT_EQ(readText(tmp.file("NOQUOTE.CIS")), "XYZ\r\n");
}

TEST_F(ServicesTest, CompuServeQuickQuotesPairRowsWithTheRequest) {
  // Places the name at 0, the numbers at 27 and the Update field at 71, as under the header.
  auto quote = [](const std::string& name, const std::string& numbers, const std::string& update) {
    return row({{0, name}, {27, numbers}, {71, update}});
  };
  std::string out = convert(
      "Quick Quote QQUOTE\n"
      "Issue: IBM,XYZQ,DEC\n"
      "Name                       Volume    Hi/Ask   Low/Bid     Last  Change Update\n"
      "-------------------------------------------------------------------------------\n" +
          quote("INTL BUSINESS MACH", "12000     46.5     45.25      46    0.5", "1/12") +
          quote("DIGITAL EQUIPMENT", "3000      30       29         29.5  -0.5", "4:01") + "XYZQ not found.\n" +
          "Issue: AAA,BBB\n" + quote("OLD ROW", "100 10 9 9.5 0", "12/31") + quote("FOO", "x", "1/12") +
          quote("BBB ROW", "200 20 19 19.5 0", "1/11"),
      at(1993, 1, 12, 17, 0));
  // Rows pair in order with the symbols of the latest Issue line, and "XYZQ not found." uses up
  // XYZQ without a row. The second Issue line starts a new list. The FOO row's numbers do not
  // read, so it takes no symbol and BBB gets the row after it. Each row's last price is written as
  // both open and close.
  EXPECT_EQ(out,
            "AAA,921231,9.5000,10.0000,9.0000,9.5000,100,0\r\n"
            "BBB,930111,19.5000,20.0000,19.0000,19.5000,200,0\r\n"
            "DEC,930112,29.5000,30.0000,29.0000,29.5000,3000,0\r\n"
            "IBM,930112,46.0000,46.5000,45.2500,46.0000,12000,0\r\n")
      << "a December row of a January capture is last year's; a time of day takes the file's date";
  EXPECT_EQ(readText(tmp.file("NOQUOTE.CIS")), "XYZQ\r\n");
}

TEST_F(ServicesTest, CompuServeCimTable) {
  // Columns follow the header: ticker at 1, then volume, high, low, last, change and Update. The
  // last price becomes both open and close.
  std::string out =
      convert(std::string(" Ticker   Volume      High       Low      Last     Change    Update\n") +
              row({{1, "IBM"}, {10, "12000"}, {22, "46.5"}, {33, "45.25"}, {42, "46"}, {51, "+0.5"}, {62, "1/12"}}) +
              row({{1, "DEC"}, {10, "3000"}, {22, "30"}, {33, "29"}, {42, "29.5"}, {51, "-0.5"}, {61, "16:02"}}));
  EXPECT_EQ(out, "IBM,930112,46.0000,46.5000,45.2500,46.0000,12000,0\r\n") << "a time in Update gives no quote";
}

TEST_F(ServicesTest, GenieClosingQuotes) {
  std::string header = row({{0, "Tick  Description               TP C"}, {45, "H"}});
  std::string out =
      convert(header + row({{0, "BAC"}, {6, "BANKAMERICA PFD"}, {32, "P"}, {35, "A"}, {37, "1/11 45.5 44 45 12000"}}) +
              row({{37, "1/12 46 45 45.75 9000"}}) + row({{0, "Tick  Description               TP C"}, {45, "N"}}) +
              row({{0, "FUNDX"}, {37, "1/12 12.34 12.50"}}) + row({{37, "1/12 12.40 12.60"}}));
  // With A at column 35 the symbol is written as BAC.A, and rows without a symbol continue the
  // last one. Under the N header only the first number is read and it fills every price, and a
  // single FUNDX line is written for 1/12.
  EXPECT_EQ(out,
            "BAC.A,930111,45.0000,45.5000,44.0000,45.0000,12000,0\r\n"
            "BAC.A,930112,45.7500,46.0000,45.0000,45.7500,9000,0\r\n"
            "FUNDX,930112,12.3400,12.3400,12.3400,12.3400,0,0\r\n");
  // Any other letter at column 45, here Q, is logged as a changed format.
  convert(header.substr(0, 45) + "Q\n" + row({{0, "X"}, {37, "1/12 1 1 1 1"}}) + row({{37, "1/12 1 1 1 1"}}));
  EXPECT_NE(log().find("GEnie has changed their format again!"), std::string::npos);
}

TEST_F(ServicesTest, GenieQuotes) {
  std::string out = convert(
      "Welcome to GEnie Quotes on line\n"
      "CUSIP      TICKER  ISSUER                 ISSUE DESCRIPTION\n" +
      row({{0, "459200101"}, {11, "ibm"}, {19, "INTL BUSINESS MACHINES"}}) +
      "930111, 12000, 46, 45, 45.5\n"
      "930112, 9000, 47, 45.5, 46.5\n");
  // Rows after the header read date, volume, high, low and close. The lower-case ticker is written
  // in capitals, and open is set to the close.
  EXPECT_EQ(out,
            "IBM,930111,45.5000,46.0000,45.0000,45.5000,12000,0\r\n"
            "IBM,930112,46.5000,47.0000,45.5000,46.5000,9000,0\r\n");
}

TEST_F(ServicesTest, DowJonesHistoryPages) {
  auto quote = [](const std::string& date, const std::string& a, const std::string& b, const std::string& close,
                  const std::string& volume) {
    // Numbers stand right-aligned in their 12 columns, as on the page.
    auto right = [](const std::string& text) { return std::string(11 - text.size(), ' ') + text; };
    return row({{0, date}, {8, right(a)}, {20, right(b)}, {31, right(close)}, {42, right(volume)}});
  };
  std::string out =
      convert("STOCK IBM\n DATE HIGH LOW CLOSE VOLUME\n" + quote("01/12/93", "50 1/4", "49 7/8", "50", "12345") +
              quote("01/13/93", "51", "50", "", "100") + "STOCK DEC\n DATE BID ASKED CLOSE\n" +
              quote("01/12/93", "29", "30", "29.5", "10") + "INDUSTRIALS   \n DATE HIGH LOW CLOSE\n" +
              quote("01/12/93", "3270", "3250", "3260", "1234"));
  // The second header line decides the columns: HIGH LOW reads them as high and low, BID ASKED as
  // low and high. INDUSTRIALS is written as DJ-30 with its volume times ten, 1234 becoming 12340.
  // The 01/13 row with no close comes out at 51 for open, high and close.
  EXPECT_EQ(out,
            "DEC,930112,29.5000,30.0000,29.0000,29.5000,10,0\r\n"
            "DJ-30,930112,3260.0000,3270.0000,3250.0000,3260.0000,12340,0\r\n"
            "IBM,930112,50.0000,50.2500,49.8750,50.0000,12345,0\r\n"
            "IBM,930113,51.0000,51.0000,50.0000,51.0000,100,0\r\n");
}

TEST_F(ServicesTest, DowJonesCurrentQuotes) {
  // Columns at 10 to 60 hold close, open, high, low, last and volume in hundreds. For IBM the LAST
  // 45.25 is written as the close, the CLOSE column's 45 is not written, and the volume stays 120
  // as printed.
  std::string header = "          CLOSE     OPEN      HIGH      LOW       LAST      VOL(100'S)\n";
  std::string out = convert(
      "ENHANCED QUOTES BEING ACCESSED \n" + header +
          row({{0, "IBM"}, {10, "45"}, {20, "45.5"}, {30, "46"}, {40, "44.5"}, {50, "45.25"}, {60, "120"}}) +
          row({{0, "DEC"}, {10, "29"}, {20, "30"}, {30, "31"}, {40, "28"}, {50, ""}, {60, "01/12"}}) +
          row({{0, "FUNDX"}, {6, "12.34 13.00"}}) + row({{0, "XYZ"}, {10, "STOCK NOT FOUND"}}) + "end of table here\n",
      at(1993, 1, 12, 16, 0));
  // The two-number FUNDX row gives high 13 and low and close 12.34 with open 0. The "STOCK NOT
  // FOUND" row sends XYZ to NOQUOTE.DJC, and every row takes the file's date, 12 January 1993.
  EXPECT_EQ(out,
            "DEC,930112,30.0000,30.0000,29.0000,30.0000,0,0\r\n"
            "FUNDX,930112,0.0000,13.0000,12.3400,12.3400,0,0\r\n"
            "IBM,930112,45.5000,46.0000,44.5000,45.2500,120,0\r\n");
  EXPECT_EQ(readText(tmp.file("NOQUOTE.DJC")), "XYZ\r\n");
}

TEST_F(ServicesTest, TradelinePages) {
  std::string out = convert(
      "                            TRADELINE (R)\n"
      "Issue:  ibm\n" +
      row({{0, "1/12/93 123400"}, {28, "46.5 45.25 46"}}) +
      row({{0, "1/13/93 5000"}, {28, "47 3/8"}, {44, "46"}, {57, "47"}}) +
      row({{0, "1/14/93 5000"}, {28, "40 50 45"}}));
  // The Issue line names the symbol for the rows after it. Each row is date and volume, then high,
  // low and close from column 28. Volume is divided by 100, so 123400 is written as 1234. The
  // third row's high of 40 is below its low of 50, so it is refused and logged.
  EXPECT_EQ(out,
            "IBM,930112,46.0000,46.5000,45.2500,46.0000,1234,0\r\n"
            "IBM,930113,47.0000,47.3750,46.0000,47.0000,50,0\r\n");
  EXPECT_NE(log().find("QMX: check following //TRADELINE quote"), std::string::npos);
}

TEST_F(ServicesTest, ProdigyPagesAndSummaries) {
  writeText(tmp.file("ticker.cnf"), "SP-500=SPX\r\n");
  std::string out = convert(
      "PRODIGY(R) interactive personal service 01/12/93 4:15 PM\n"
      "Stock        Last/    \n" +
      row({{0, "IBM"}, {10, "46"}, {29, "45"}, {40, "46.5"}, {51, "45.25"}, {64, "123400"}}) +
      row({{0, "DEC"}, {21, "29"}, {32, "30"}, {64, "5000"}}) +
      "             Total   Advancing  Declining  Unchanged\n" + row({{0, "&NYVL"}, {7, "120000 60000 40000 20000"}}) +
      "Security      Net Asset     Offering\n" + row({{0, "FIDELX"}, {8, "*12.5"}}) +
      "              Last     Change       Open       High        Low\n" +
      row({{0, "&DJIA"}, {7, "3680.5 -5.25 3685.25 3690.75 3670.5"}}) + "NYSE\n"
      "  Up Vol 85000 New Highs 45\n"
      "  Dn Vol 62000 New Lows 12\n"
      "  NYSE Comp 240.5\n"
      "  NYSE Volume 180000\n"
      "  S&P 500 430.5\n"
      "Copyright 1993 Prodigy\n");
  // Stock volumes are divided by 100, 123400 becoming 1234. The &NYVL breadth row is divided by
  // 1000 and split into &NYVLA, &NYVLD and &NYVLU. NYSE up and down volumes are multiplied by 1000
  // as SPNU and SPND. NYNHNL is new highs less new lows, 45 - 12 = 33. The S&P 500 line is written
  // as SPX, the name in ticker.cnf.
  EXPECT_EQ(out,
            "&DJIA,930112,3685.2500,3690.7500,3670.5000,3680.5000,0,0\r\n"
            "&NYVL,930112,120.0000,120.0000,120.0000,120.0000,0,0\r\n"
            "&NYVLA,930112,60.0000,60.0000,60.0000,60.0000,0,0\r\n"
            "&NYVLD,930112,40.0000,40.0000,40.0000,40.0000,0,0\r\n"
            "&NYVLU,930112,20.0000,20.0000,20.0000,20.0000,0,0\r\n"
            "DEC,930112,30.0000,30.0000,29.0000,30.0000,50,0\r\n"
            "FIDELX,930112,0.0000,12.5000,12.5000,12.5000,0,0\r\n"
            "IBM,930112,45.0000,46.5000,45.2500,46.0000,1234,0\r\n"
            "NVOL,930112,180000000.0000,180000000.0000,180000000.0000,180000000.0000,0,0\r\n"
            "NYNH,930112,45.0000,45.0000,45.0000,45.0000,0,0\r\n"
            "NYNHNL,930112,33.0000,33.0000,33.0000,33.0000,0,0\r\n"
            "NYNL,930112,12.0000,12.0000,12.0000,12.0000,0,0\r\n"
            "NYSE,930112,240.5000,240.5000,240.5000,240.5000,180000000,0\r\n"
            "SPND,930112,62000000.0000,62000000.0000,62000000.0000,62000000.0000,0,0\r\n"
            "SPNU,930112,85000000.0000,85000000.0000,85000000.0000,85000000.0000,0,0\r\n"
            "SPX,930112,430.5000,430.5000,430.5000,430.5000,0,0\r\n");
  EXPECT_NE(log().find("  16 written (1 duplicates discarded)"), std::string::npos) << "NYNHNL twice";
  // The banner's 9:00 AM on Tuesday 12 January is before the open, so the quote date falls back to
  // Monday the 11th.
  convert("PRODIGY(R) interactive personal service 01/12/93 9:00 AM\n");
  EXPECT_EQ(program.converter.quoteDate, 0x930111u);
}

// Symbol and date of each line of a quote file in layout 3.
std::vector<std::string> symbolsAndDates(const std::string& quotes) {
  std::vector<std::string> out;
  for (size_t at = 0; at < quotes.size();) {
    size_t end = quotes.find('\n', at);
    std::string line = quotes.substr(at, end - at);
    // Keeps the text before the second comma, so "IBM,930112,46.0000,..." gives "IBM,930112".
    out.push_back(line.substr(0, line.find(',', line.find(',') + 1)));
    // A last line without a newline ends the loop, since find then returns npos.
    at = end == std::string::npos ? quotes.size() : end + 1;
  }
  return out;
}

// Each service as it prints a day of December 2026, read in December 2026:
// two-digit years are this century's, and a day that does not exist is
// left out with a log line naming it.
TEST_F(ServicesTest, DatesOf2026InEveryCaptureKind) {
  // A quick-quote row with fixed numbers in which only the Update field varies.
  auto quick = [](const std::string& update) { return row({{0, "NAME"}, {27, "100 10 9 9.5 0"}, {71, update}}); };
  auto history = [](const std::string& date) {
    return row({{0, date}, {8, "     50 1/4"}, {20, "     49 7/8"}, {31, "         50"}, {42, "      12345"}});
  };
  // A GEnie H header followed by two IBM rows of the same date, the second continuing the first.
  auto genie = [](const std::string& date) {
    return row({{0, "Tick  Description               TP C"}, {45, "H"}}) +
           row({{0, "IBM"}, {37, date + " 46 45 45.75 9000"}}) + row({{37, date + " 46 45 45.75 9000"}});
  };
  struct Case {
    const char* kind;
    std::string capture;
    std::time_t stamp;
    std::vector<std::string> quotes;
    const char* logged;
  };
  // A two-digit banner year; the next case spells it 2026 and must give the same 1261204.
  const std::string banner = "CompuServe Information Service\n16:40 CST Friday 04-Dec-26\n";
  // In the Prodigy case the &NYTK row's own 12/03/26 overrides the banner's 12/04/26. In the last
  // case the refused 2/31 row still uses up IBM, so the 12/04 row is written as DEC.
  const Case cases[] = {
      {"CompuServe banner, interface 110",
       banner + "Interface: 110\n:IBM\n1000 45.5 1.25 0.5\n",
       0,
       {"IBM,1261204"},
       nullptr},
      {"four-digit banner year",
       "CompuServe Information Service\n16:40 CST Friday 04-Dec-2026\nInterface: 110\n"
       ":IBM\n1000 45.5 1.25 0.5\n",
       0,
       {"IBM,1261204"},
       nullptr},
      {"Basic Quotes interface 120",
       banner + "Interface: 120\n:IBM,DEC\n261204 1000 45.5 1.25 0.5\n"
                "20261203 1000 45.5 1.25 0.5\n",
       0,
       {"DEC,1261203", "IBM,1261204"},
       nullptr},
      {"quick quotes", "Quick Quote QQUOTE\nIssue: IBM\n" + quick("12/04"), 0, {"IBM,1261204"}, nullptr},
      {"CIM",
       std::string(" Ticker   Volume      High       Low      Last     Change    Update\n") +
           row({{1, "IBM"}, {10, "100 10 9 9.5 0"}, {62, "12/4"}}),
       0,
       {"IBM,1261204"},
       nullptr},
      {"GEnie closing quotes", genie("12/04"), 0, {"IBM,1261204"}, nullptr},
      {"GEnie quotes",
       "Welcome to GEnie Quotes on line\nCUSIP      TICKER  ISSUER                 ISSUE DESCRIPTION\n" +
           row({{0, "459200101"}, {11, "IBM"}, {19, "INTL BUSINESS MACHINES"}}) + "261204, 12000, 46, 45, 45.5\n",
       0,
       {"IBM,1261204"},
       nullptr},
      {"//HQ", "STOCK IBM\n DATE HIGH LOW CLOSE VOLUME\n" + history("12/04/26"), 0, {"IBM,1261204"}, nullptr},
      {"//CQE",
       "ENHANCED QUOTES BEING ACCESSED \n          CLOSE     OPEN      HIGH      LOW       LAST      VOL(100'S)\n" +
           row({{0, "IBM"}, {10, "45"}, {20, "45.5"}, {30, "46"}, {40, "44.5"}, {50, "45.25"}, {60, "120"}}),
       at(2026, 12, 4, 16, 0),
       {"IBM,1261204"},
       nullptr},
      {"Tradeline",
       "                            TRADELINE (R)\nIssue:  IBM\n" +
           row({{0, "12/04/26 123400"}, {28, "46.5 45.25 46"}}),
       0,
       {"IBM,1261204"},
       nullptr},
      {"Prodigy",
       "PRODIGY(R) interactive personal service 12/04/26 4:15 PM\n"
       "             Total   Advancing  Declining  Unchanged\n" +
           row({{0, "&NYVL"}, {7, "120000"}}) + row({{0, "&NYTK"}, {7, "1500 12/03/26"}}),
       0,
       {"&NYTK,1261203", "&NYVL,1261204"},
       nullptr},
      {"//HQ, 31 February",
       "STOCK IBM\n DATE HIGH LOW CLOSE VOLUME\n" + history("02/31/26") + history("12/04/26"),
       0,
       {"IBM,1261204"},
       "QMX - Quote refused, 02/31/2026 is not on the calendar:\r\n02/31/26"},
      {"quick quotes, 31 February",
       "Quick Quote QQUOTE\nIssue: IBM,DEC\n" + quick("2/31") + quick("12/04"),
       0,
       {"DEC,1261204"},
       "QMX - Quote refused, 02/31/2026 is not on the calendar:\r\nNAME"},
  };
  for (const auto& c : cases) {
    // Resetting the converter state keeps a banner, issue or date left by the case before from
    // naming or dating this case's quotes.
    program.converter = ConverterState{};
    // The clock is set to 7 December 2026 before each run, so every two-digit 26 is read as year
    // 126.
    env.setTime({2026, 12, 7, 10, 0, 0, 1});
    EXPECT_EQ(symbolsAndDates(convert(c.capture, c.stamp)), c.quotes) << c.kind;
    if (c.logged) {
      EXPECT_NE(log().find(c.logged), std::string::npos) << c.kind << "\n" << log();
    }
  }
}

TEST_F(ServicesTest, StatesCarryOverBetweenFiles) {
  // The first capture holds only the Tradeline banner and Issue line. The second has a bare row
  // and is still read as a Tradeline row for IBM, because program.converter keeps both across
  // files.
  convert("                            TRADELINE (R)\nIssue:  IBM\n");
  std::string out = convert(row({{0, "1/12/93 123400"}, {28, "46.5 45.25 46"}}));
  EXPECT_EQ(out, "IBM,930112,46.0000,46.5000,45.2500,46.0000,1234,0\r\n") << "the issue of the file before";
}

}  // namespace
}  // namespace qmx::convert
