/*
 * Exercises the update run piece by piece and then whole: how readQuoteLine reads each quote
 * layout and date form and refuses bad dates, how examineArguments sets options, settings and
 * switches, the split ratio, report paging, keyboard pausing and aborting, the file viewer, the
 * log, the lookback chosen from free memory, and full runs over a PRO directory. RunPartsTest
 * gives each test its own Program over a TestEnv rooted in a temporary directory, with a PlainUi
 * writing to a scratch file and a fixed clock. Settings and switches live on that Program, so a
 * value set by one call stays set for the next calls in the same test. Whole runs read qmx.cnf
 * through utl::loadConfig, then call UpdateRun::run, and are checked through QMX.LOG, qmx.rpt, the
 * data files and the screen text returned by shown().
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <sstream>

#include "io/data_directory.h"
#include "io/fixtures.h"
#include "platform/test_env.h"
#include "quotes/quote_layout.h"
#include "quotes/split.h"
#include "run/command_line.h"
#include "run/update_run.h"
#include "support/scripted_screen.h"
#include "support/temp_dir.h"

namespace qmx::run {
namespace {

using test::readText;
using test::TempDir;

// A program without a terminal whose screen goes to a scratch file, on
// 12 December 2026.
class RunPartsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, not in the order of this list, so tmp exists before
  // env takes its path and screen is open before ui takes it; the fixed time is why the report
  // header reads 12/12/2026.
  RunPartsTest() : screen(std::tmpfile()), ui(screen), env(tmp.path()), program(env, ui) {
    env.setTime({2026, 12, 12, 15, 30, 0, 6});
  }
  // std::tmpfile removes the scratch file once it is closed, so nothing is left in the system's
  // temporary directory.
  ~RunPartsTest() override { std::fclose(screen); }
  // Both the ui and the FILE are flushed before the rewind, or text still held in a buffer would
  // be missing; since it reads from the start, each call returns everything shown so far, not only
  // what came after the last call.
  std::string shown() {
    ui.flush();
    std::fflush(screen);
    std::rewind(screen);
    std::string text;
    for (int c; (c = std::fgetc(screen)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  // Only the RunOptions are new on each call; whatever the arguments change in program.settings
  // and program.switches stays changed for the rest of the test.
  RunOptions examine(std::vector<std::string> args) {
    RunOptions options;
    examineArguments(program, options, args);
    return options;
  }

  // Declared first, so the directory is made before env uses it and removed only after every
  // member that writes into it is gone.
  TempDir tmp;
  std::FILE* screen;
  platform::PlainUi ui;
  platform::TestEnv env;
  Program program;
};

// Each case gives a layout code, a line, whether it is accepted, and the symbol, quote and field
// count expected; dates come out as the year less 1900, then month and day, so 08/14/93 gives
// 930814 and 12/12/2026 gives 1261212.
TEST_F(RunPartsTest, QuoteLineLayouts) {
  struct Case {
    int code;
    std::string line;
    bool ok;
    std::string symbol;
    io::PriceRecord quote;
    int fields;
  };
  // Read across rows: layout 0 accepts trailing text or an empty trailing field but refuses a
  // numeric eighth column or a signed extra number; layout 2 ignores a trailing word in its own
  // field but not one glued to the volume; an empty field, a doubled sign or an empty symbol is
  // refused; layout 6 takes five or seven prices but not six.
  const Case cases[] = {
      {0, "IBM,08/14/93,45.5,44.25,45,12000", true, "IBM", {930814, 45.5f, 44.25f, 45, 12000, 0, 0}, 5},
      {0, "\"IBM\",\"08/14/93\",45.5,44.25,45,12000", true, "IBM", {930814, 45.5f, 44.25f, 45, 12000, 0, 0}, 5},
      {0, "IBM,08/14/93,45.5,44.25,45,12000,44,7", false, "", {}, 5},
      {1, "IBM,12/12/2026,45.5,44.25,45,12000,44,7", true, "IBM", {1261212, 45.5f, 44.25f, 45, 12000, 44, 7}, 7},
      {2, "IBM,930814,45.5,44.25,45,12000", true, "IBM", {930814, 45.5f, 44.25f, 45, 12000, 0, 0}, 5},
      {3, "IBM,1261212,44,45.5,44.25,45,12000,3", true, "IBM", {1261212, 45.5f, 44.25f, 45, 12000, 44, 3}, 7},
      {9, "IBM,1261212,44,45.5,44.25,45,12000", true, "IBM", {1261212, 45.5f, 44.25f, 45, 12000, 44, 0}, 7},
      {2, "IBM 930814 45.5", false, "", {}, 5},
      // What spreadsheets and hand-edited files put around the fields.
      {0, " IBM ,930814, +45.5 ,\"44.25\",45,12000,", true, "IBM", {930814, 45.5f, 44.25f, 45, 12000, 0, 0}, 5},
      {2, "IBM,930814,45.5,44.25,45,12000,extra", true, "IBM", {930814, 45.5f, 44.25f, 45, 12000, 0, 0}, 5},
      {0, "IBM,930814,45.5,44.25,45,12000,note", true, "IBM", {930814, 45.5f, 44.25f, 45, 12000, 0, 0}, 5},
      {0, "IBM,930814,45.5,44.25,45,12000, -44", false, "", {}, 5},
      {1, "IBM,930814,45.5,44.25,45,12000,44,7,9", true, "IBM", {930814, 45.5f, 44.25f, 45, 12000, 44, 7}, 7},
      {2, "IBM,930814,45.5,44.25,45,12000 shares", false, "", {}, 5},
      {2, "IBM,930814,45.5,,45,12000", false, "", {}, 5},
      {2, "IBM,930814,45.5,+-44,45,12000", false, "", {}, 5},
      {2, ",930814,45.5,44.25,45,12000", false, "", {}, 5},
      // Formats with two forms take either, and nothing between them.
      {3, "IBM,1261212,44,45.5,44.25,45,12000", true, "IBM", {1261212, 45.5f, 44.25f, 45, 12000, 44, 0}, 7},
      {6, "IBM,44,45.5,44.25,45,12000,3", true, "IBM", {0, 45.5f, 44.25f, 45, 12000, 44, 3}, 7},
      {6, "IBM,45.5,44.25,45,12000", true, "IBM", {0, 45.5f, 44.25f, 45, 12000, 0, 0}, 5},
      {6, "IBM,44,45.5,44.25,45,12000", false, "", {}, 5},
  };
  // One UpdateRun serves every case and only the layout code changes between them, so
  // readQuoteLine takes the layout from the settings on each call and its refusals all reach the
  // same log.
  UpdateRun run(program);
  for (const auto& c : cases) {
    program.settings.ASCII_OUTPUT_FORMAT = static_cast<int16_t>(c.code);
    io::PriceRecord quote;
    std::string symbol;
    int fields = 0;
    // A wrong accept or refuse stops the test at once; for a refused line the outputs are not
    // looked at.
    ASSERT_EQ(run.readQuoteLine(c.line, quote, symbol, fields), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(symbol, c.symbol);
    // Comparing arrays shows all seven values on a mismatch; exact float equality holds because
    // every expected value, dates included, is below 2^24 or a short binary fraction.
    EXPECT_EQ(
        (std::array{quote.date, quote.high, quote.low, quote.close, quote.volume, quote.open, quote.openInterest}),
        (std::array{c.quote.date, c.quote.high, c.quote.low, c.quote.close, c.quote.volume, c.quote.open,
                    c.quote.openInterest}))
        << c.line;
    EXPECT_EQ(fields, c.fields) << c.line;
  }
  // A layout-2 refusal is logged with the layout number, then the line itself on the next log
  // line.
  EXPECT_NE(
      readText(tmp.file("QMX.LOG")).find("QMX - The following line is not ASCII Format Type 2 \r\r\nIBM 930814 45.5"),
      std::string::npos);
}

// Every layout that reads a date from the line, with 7 December 2026 in
// each form it can be written in.
TEST_F(RunPartsTest, EveryLayoutReadsEveryFormOfTheDate) {
  struct Layout {
    int code;
    const char* custom;  // a custom layout's definition, or null
    const char* line;    // @ stands for the date
    const char* symbol;
  };
  const Layout layouts[] = {
      {0, nullptr, "IBM,@,45.5,44.25,45,12000", "IBM"},      {0, nullptr, "\"IBM\",\"@\",45.5,44.25,45,12000", "IBM"},
      {1, nullptr, "IBM,@,45.5,44.25,45,12000,44,7", "IBM"}, {2, nullptr, "IBM,@,45.5,44.25,45,12000", "IBM"},
      {3, nullptr, "IBM,@,44,45.5,44.25,45,12000,3", "IBM"}, {9, nullptr, "IBM,@,44,45.5,44.25,45,12000", "IBM"},
      {7, nullptr, "@,44,45.5,44.25,45,12000,3", "IBM"},     {7, nullptr, "\"@\",44,45.5,44.25,45,12000,3", "IBM"},
      {8, nullptr, "@,45.5,44.25,45,12000", "IBM"},          {99, nullptr, "Close @ 1.5, 2.5 45,4", "IBM"},
      {2, "sdhlcv", "IBM,@,45.5,44.25,45,12000", "IBM"},     {2, "shlcvd", "IBM, 45.5, 44.25, 45, 12000, @", "IBM"},
  };
  // Each form must read as 7 December 2026: a two-digit year, the year less 1900, a four-digit
  // year, and the same three with slashes in month-day-year order.
  const char* forms[] = {"261207", "1261207", "20261207", "12/07/26", "12/07/126", "12/07/2026"};
  // Columns are counted from 0 here, since "-c 3" on the command line sets 2; in the layout-99
  // line this column must pick out 45 as the close.
  program.switches.columnNumber = 2;
  program.switches.columnSymbol = "IBM";
  for (const auto& layout : layouts) {
    program.settings.ASCII_OUTPUT_FORMAT = static_cast<int16_t>(layout.code);
    // F_TYPE decides whether the loaded custom layout or the numbered one is used, so it is
    // cleared for the numbered layouts.
    program.settings.F_TYPE = layout.custom ? "Custom" : "";
    if (layout.custom) {
      // The definition is written through env to the file loadLayout reads back; 1 is the result
      // the loader gives here on success.
      ASSERT_TRUE(QuoteLayout::writeFormatFile("CMDLINE.FMT", layout.custom, env));
      ASSERT_EQ(program.layout.loadLayout("CMDLINE.FMT", env), 1);
    }
    // Lines without a symbol take the file's name.
    UpdateRun run(program);
    // A new UpdateRun is made for each layout, so the refused counter checked after the loop
    // covers one layout only.
    for (const char* form : forms) {
      std::string line = layout.line;
      // Each layout line holds exactly one @, replaced by the date form.
      line.replace(line.find('@'), 1, form);
      io::PriceRecord quote;
      std::string symbol;
      int fields;
      EXPECT_TRUE(run.readQuoteLine(line, quote, symbol, fields)) << line;
      // 1261207 is 2026 less 1900, then month 12 and day 07, whatever form the line used.
      EXPECT_EQ(quote.date, 1261207.0f) << line;
      EXPECT_EQ(quote.close, 45.0f) << line;
      // Layouts 7 and 8 have no symbol column, so their symbol is not compared.
      if (layout.code != 7 && layout.code != 8) {
        EXPECT_EQ(symbol, layout.symbol) << line;
      }
    }
    EXPECT_EQ(run.counters().refused, 0);
  }
  EXPECT_EQ(readText(tmp.file("QMX.LOG")).find("refused"), std::string::npos);
}

// A date that is no date, or no day of the calendar, or a year no file can
// hold: the line is skipped, quoted in the log with the reason, counted.
TEST_F(RunPartsTest, LinesWithImpossibleDatesAreRefused) {
  struct Case {
    int code;
    const char* custom;
    const char* line;
    const char* reason;
  };
  // The reason shows the date as it was read, in month-day-year order: layout 8 reads 261307 as
  // year 26, month 13, day 07, hence 13/07/2026; a year with five digits, or a letter O among the
  // digits, is no date at all; 2080 lies outside the years a file can hold.
  const Case cases[] = {
      {2, nullptr, "IBM,920231,1,1,1,1", "02/31/1992 is not on the calendar"},
      {8, nullptr, "261307,1,1,1,1", "13/07/2026 is not on the calendar"},
      {1, nullptr, "IBM,05/07/99999,1,1,1,1,1,1", "05/07/99999 is not a date"},
      {7, nullptr, "\"02/29/2026\",1,1,1,1,1,1", "02/29/2026 is not on the calendar"},
      {3, nullptr, "IBM,2612O7,1,1,1,1,1", "2612O7 is not a date"},
      {99, nullptr, "Close 12/32/26 1.5 2.5", "12/32/2026 is not on the calendar"},
      {2, "sdc", "IBM,20801231,1", "12/31/2080 is outside 1900 to 2079"},
  };
  // The layout-99 case needs a column and a symbol; column 0 is the first number after the date.
  program.switches.columnNumber = 0;
  program.switches.columnSymbol = "GOLD";
  UpdateRun run(program);
  for (const auto& c : cases) {
    program.settings.ASCII_OUTPUT_FORMAT = static_cast<int16_t>(c.code);
    program.settings.F_TYPE = c.custom ? "Custom" : "";
    if (c.custom) {
      ASSERT_TRUE(QuoteLayout::writeFormatFile("CMDLINE.FMT", c.custom, env));
      ASSERT_EQ(program.layout.loadLayout("CMDLINE.FMT", env), 1);
    }
    io::PriceRecord quote;
    std::string symbol;
    int fields;
    EXPECT_FALSE(run.readQuoteLine(c.line, quote, symbol, fields)) << c.line;
    // Each refusal is logged as the reason, a colon and the line, followed by the log's CR.
    EXPECT_NE(readText(tmp.file("QMX.LOG")).find(std::string("QMX - Line refused, ") + c.reason + ": " + c.line + "\r"),
              std::string::npos)
        << c.line;
  }
  // One UpdateRun for every case, so the counter ends at exactly one per case.
  EXPECT_EQ(run.counters().refused, static_cast<int>(std::size(cases)));
  program.settings.ASCII_OUTPUT_FORMAT = 99;
  program.settings.F_TYPE.clear();
  io::PriceRecord quote;
  std::string symbol;
  int fields;
  // A layout-99 line with no date in it is passed over without a refusal, so the count is
  // unchanged.
  EXPECT_FALSE(run.readQuoteLine("Page 2 of 3", quote, symbol, fields));
  EXPECT_EQ(run.counters().refused, static_cast<int>(std::size(cases))) << "no date there to refuse";
}

TEST_F(RunPartsTest, LayoutNinetyNineTakesItsColumn) {
  // The run is made before the layout is set, which works because readQuoteLine looks at the
  // settings on each call.
  UpdateRun run(program);
  program.settings.ASCII_OUTPUT_FORMAT = 99;
  program.switches.columnNumber = 2;
  program.switches.columnSymbol = "GOLD";
  io::PriceRecord quote;
  std::string symbol;
  int fields;
  // The chosen column becomes both close and high; this layout gives no volume, so it stays 0.
  ASSERT_TRUE(run.readQuoteLine("Close 08/14/93 1.5, 2.5 3.25,4", quote, symbol, fields));
  EXPECT_EQ(symbol, "GOLD");
  EXPECT_EQ(quote.date, 930814.0f);
  EXPECT_EQ(quote.close, 3.25f);
  EXPECT_EQ(quote.high, 3.25f);
  EXPECT_EQ(quote.volume, 0.0f);
  program.switches.columnNumber = 9;
  // Column 9 of a line with a single number after the date does not exist, so the line is not
  // read.
  EXPECT_FALSE(run.readQuoteLine("08/14/93 1.5", quote, symbol, fields));
}

TEST_F(RunPartsTest, SwitchesAndTheirValues) {
  auto& s = program.settings;
  // Each examine call below checks the settings or options one switch group leaves behind.
  examine({"-verbose"});
  EXPECT_EQ(s.VERIFY_MSP_FILES, 1);
  // -R takes an optional letter glued to it; the bare form clears VERIFY_IX again.
  examine({"-RY"});
  EXPECT_EQ(s.VERIFY_IX, "Y");
  examine({"-R"});
  EXPECT_EQ(s.VERIFY_IX, "");
  auto o = examine({"CAPTURE.CIS", "-M"});
  EXPECT_TRUE(o.convertRaw);
  // After the file name, -M is not examined, so listUnupdated stays false.
  EXPECT_FALSE(o.listUnupdated) << "examination stops at the first file name";
  EXPECT_EQ(s.RAW_QUOTE_FILE, "CAPTURE.CIS");
  o = examine({"-D", "1", "-u"});
  EXPECT_EQ(o.downloadLine, 1);
  EXPECT_TRUE(o.updateAfterDownload);
  // -I selects layout 9.
  examine({"-N", "20", "-C", "75", "-m", "260", "-I"});
  EXPECT_EQ(s.AVERAGE_VOLUME_DAYS, 20);
  EXPECT_EQ(s.AVERAGE_CHANGE_PCTG, 75);
  EXPECT_EQ(s.MAX_LOOKBACK, 260);
  EXPECT_EQ(s.ASCII_OUTPUT_FORMAT, 9);
  // Past its cap a value is lowered to it, never wrapped round in 16 bits.
  examine({"-m", "40000", "-N", "99999999999999999999", "-C", "00075"});
  // 40000 is lowered to 10000 and logged; a value far past any integer type's range is lowered the
  // same way rather than wrapping; leading zeros are read as decimal, so 00075 is 75.
  EXPECT_EQ(s.MAX_LOOKBACK, 10000);
  EXPECT_EQ(s.AVERAGE_VOLUME_DAYS, 10000);
  EXPECT_EQ(s.AVERAGE_CHANGE_PCTG, 75);
  EXPECT_NE(readText(tmp.file("QMX.LOG")).find("QMX - -m 40000 is more than 10000: 10000 is used\r\r\n"),
            std::string::npos);
  // Every digit string that is a layout code is one, 0 and 99 too; any
  // other argument names a layout file.
  for (int code : {8, 0, 99}) {
    // Each layout number given to -f sets the layout code and marks it Predefined, 0 and 99
    // included.
    examine({"-f", std::to_string(code)});
    EXPECT_EQ(s.ASCII_OUTPUT_FORMAT, code);
    EXPECT_EQ(s.F_TYPE, "Predefined");
  }
  examine({"-f", "MYLAYOUT"});
  // A name that is not a layout code gets .FMT added and is marked Custom.
  EXPECT_EQ(s.FORMAT_FILE, "MYLAYOUT.FMT");
  EXPECT_EQ(s.F_TYPE, "Custom");
  // Columns are counted from 1 on the command line.
  examine({"-c", "3", "GOLD"});
  EXPECT_EQ(program.switches.columnNumber, 2);
  EXPECT_EQ(program.switches.columnSymbol, "GOLD");
  o = examine({"-A", "OUT.PRN", "-s", "-Q", "-x", "-L"});
  EXPECT_EQ(o.quoteFile, "OUT.PRN");
  EXPECT_TRUE(program.switches.appendQuoteFile && program.switches.quiet && o.convertOnly && o.viewLog);
  // -s sets SKIP_MISSING_SYMBOLS to 1.
  EXPECT_EQ(s.SKIP_MISSING_SYMBOLS, 1);
}

TEST_F(RunPartsTest, VolumesInHundredsOnlyAfterReverify) {
  // VERIFY_MSP_FILES is reset before each call because examine leaves it changed; -H has effect
  // only when it comes after -v.
  program.settings.VERIFY_MSP_FILES = 0;
  examine({"-H", "-v"});
  EXPECT_FALSE(program.switches.volumeInHundreds);
  program.settings.VERIFY_MSP_FILES = 0;
  examine({"-v", "-H"});
  EXPECT_TRUE(program.switches.volumeInHundreds);
}

TEST_F(RunPartsTest, HelpAndWrongSwitchesEndTheProgramBeforeAnySetting) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Help ends the program with 0; an unknown switch, a value of 0, a missing value, a layout code
  // that is not taken, a non-numeric line number or column 0 ends it with kExitUsage.
  const Case cases[] = {
      {{"-h"}, 0},
      {{"--help"}, 0},
      {{"-?"}, kExitUsage},
      {{"--verbose"}, kExitUsage},
      {{"-N", "0"}, kExitUsage},
      {{"-m"}, kExitUsage},
      {{"-f", "4"}, kExitUsage},
      {{"-D", "x", "-u"}, kExitUsage},
      {{"-s", "-c", "0", "GOLD"}, kExitUsage},
  };
  for (const auto& c : cases) {
    // Reset on every round so the check below shows that even the case holding -s left it at 0.
    program.settings.SKIP_MISSING_SYMBOLS = 0;
    try {
      examine(c.args);
      ADD_FAILURE() << c.args[0];
    } catch (const RunAbort& abort) {
      EXPECT_TRUE(abort.endProgram) << c.args[0];
      EXPECT_EQ(abort.code, c.code) << c.args[0];
    }
    EXPECT_EQ(program.settings.SKIP_MISSING_SYMBOLS, 0) << "a refused command line sets nothing";
  }
  // Help and usage go to the screen, so its text can be looked for there.
  EXPECT_NE(shown().find("  -x             convert the capture files only, apply nothing"), std::string::npos);
}

// The help is written from the table the switches are read with: every
// letter the command line takes has its line, and the lines fit a screen.
TEST(Usage, NamesEverySwitchTheCommandLineTakes) {
  std::string usage = usageText();
  // Every printable ASCII character after the space is tried as a switch; the "1" gives switches
  // that need a value something to take, so only an unknown switch produces the unknown switch
  // message.
  for (int c = 0x21; c < 0x7f; ++c) {
    std::string name = std::string("-") + static_cast<char>(c);
    bool taken = checkArguments({name, "1"}).message.find("unknown switch") == std::string::npos;
    EXPECT_EQ(taken, usage.find("\n  " + name) != std::string::npos) << name;
  }
  std::istringstream lines(usage);
  // 79 characters keep every usage line within an 80-column screen.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

TEST(SplitRatio, DocumentedCases) {
  struct Case {
    float previous, latest;
    bool found;
    int16_t first, second;
  };
  // A ratio of prices near a whole number or simple fraction is reported: 29 to 10 rounds to 3:1,
  // 15 to 10 is 3:2, 12.5 to 10 is 5:4; 1.8 to 1.2 and 11.9 to 10 give no split.
  const Case cases[] = {
      {100, 50, true, 2, 1},  {50, 100, true, 1, 2},     {30, 10, true, 3, 1},
      {29, 10, true, 3, 1},   {15, 10, true, 3, 2},      {12.5, 10, true, 5, 4},
      {13.5, 10, true, 1, 0}, {1.8f, 1.2f, false, 0, 0}, {11.9f, 10, false, 0, 0},
  };
  for (const auto& c : cases) {
    int16_t first = 0, second = 0;
    ASSERT_EQ(orderedSplitRatio(c.previous, c.latest, first, second), c.found) << c.previous << " " << c.latest;
    if (c.found) {
      EXPECT_EQ((std::array{first, second}), (std::array{c.first, c.second})) << c.previous;
    }
  }
}

TEST_F(RunPartsTest, ReportPagesHold55Lines) {
  Output& out = program.output;
  ASSERT_TRUE(out.createReport());
  // 56 lines are one more than a page holds, so exactly one form feed must appear, with 55 lines
  // before it.
  for (int i = 0; i < 56; ++i) out.reportSecurityLine(1261212.0f, "LINE\n");
  out.closeReport();
  std::string report = readText(tmp.file("qmx.rpt"));
  size_t formFeed = report.find('\f');
  ASSERT_NE(formFeed, std::string::npos);
  EXPECT_EQ(report.find('\f', formFeed + 1), std::string::npos);
  int before = 0;
  for (size_t at = report.find("LINE"); at < formFeed; at = report.find("LINE", at + 1)) ++before;
  EXPECT_EQ(before, 55);
  EXPECT_NE(report.find("Summary Report for 12/12/2026\r\n"), std::string::npos);
  // Creating the report again empties it, so a report never carries lines from an earlier run.
  ASSERT_TRUE(out.createReport());
  out.closeReport();
  EXPECT_EQ(readText(tmp.file("qmx.rpt")), "") << "each run starts the report anew";
}

TEST_F(RunPartsTest, KeysPauseAndEscapeAsksToAbort) {
  Output& out = program.output;
  out.setOutputWindow(ui.openWindow(3, 0, 24, 79, 5, 14, 14));
  // A line looks at the keyboard when a tick has passed since it last did.
  uint32_t tick = 100;
  auto line = [&] {
    // Each line is shown one tick after the previous one, so every call looks at the keyboard.
    env.setTicks(++tick);
    out.showText("line\n");
  };
  // Any key pauses the output and the next key resumes it; both are taken, so none is left
  // waiting.
  ui.stuffKeys({platform::charKey('x'), platform::charKey('q')});
  line();
  EXPECT_FALSE(out.aborted());
  EXPECT_FALSE(ui.keyWaiting()) << "the pause took the key that resumed it";
  // Esc asks whether to abort; z is not an answer, and n declines, so the run goes on.
  ui.stuffKeys({platform::kKeyEsc, platform::charKey('z'), platform::charKey('n')});
  line();
  EXPECT_FALSE(out.aborted());
  // Esc followed by Y sets the abort flag, which stays set until setAborted clears it.
  ui.stuffKeys({platform::kKeyEsc, platform::charKey('Y')});
  line();
  EXPECT_TRUE(out.aborted());
  out.setAborted(false);
  // The full screen's raw terminal gives Ctrl-C as a key: it asks too.
  ui.stuffKeys({platform::kKeyCtrlC, platform::charKey('Y')});
  line();
  EXPECT_TRUE(out.aborted());
  EXPECT_NE(shown().find("Paused-press a key to continue"), std::string::npos);
  out.setAborted(false);
  // Lines within one tick leave the keys to the run's own asking.
  ui.stuffKeys({platform::kKeyEsc, platform::charKey('Y')});
  out.showText("line\n");
  EXPECT_FALSE(out.aborted());
  out.pollKeyboard(true);
  EXPECT_TRUE(out.aborted());
  out.setAborted(false);
}

TEST_F(RunPartsTest, ViewerKeepsTheLastPartOfALargeFile) {
  std::string text;
  // Each line is 4 digits, 596 x and a newline, 601 bytes, 601000 in all.
  for (int i = 0; i < 1000; ++i) text += std::to_string(1000 + i) + std::string(596, 'x') + "\n";
  test::writeText(tmp.file("QMX.LOG"), text);
  program.output.viewFile("QMX.LOG");
  std::string screenText = shown();
  // The viewer keeps the last 256000 bytes; 256000 / 601 is 425 whole lines, the last 425 of 1000,
  // so the first shown is number 575, printed as 1575.
  EXPECT_EQ(std::count(screenText.begin(), screenText.end(), '\n'), 425) << "256000 / 601";
  EXPECT_EQ(screenText.substr(0, 4), "1575");
  // Viewing a file that does not exist must simply return.
  program.output.viewFile("NONE.LOG");
}

// Log lines end in CR CR LF; the viewer shows each of them whole.
TEST_F(RunPartsTest, LogViewerShowsDosLinesWhole) {
  test::writeText(tmp.file("QMX.LOG"), "15:30:00: started\r\r\nQMX - Unable to open Q.PRN: No such file\r\r\n");
  // The F3 hot key takes a copy of the screen while the viewer is open, and Esc then closes it.
  test::ScriptedScreen terminal;
  Program onScreen(env, *terminal.ui);
  std::string viewed;
  terminal.ui->setHotKey(platform::kKeyF3, [&] { viewed = terminal.text(); });
  terminal.press({platform::kKeyF3, platform::kKeyEsc});
  onScreen.output.viewFile("QMX.LOG");
  // Each line is followed by blanks, not by a leftover CR, and starts at the viewer's left border.
  EXPECT_NE(viewed.find("|15:30:00: started    "), std::string::npos) << viewed;
  EXPECT_NE(viewed.find("|QMX - Unable to open Q.PRN: No such file    "), std::string::npos) << viewed;
}

TEST_F(RunPartsTest, InterruptSetsTheAbortFlag) {
  program.output.logText("first message\n");
  // The signal handler sets the same flag an Esc answered with Y sets.
  std::raise(SIGINT);
  EXPECT_TRUE(program.output.aborted());
  program.output.setAborted(false);
}

TEST_F(RunPartsTest, RunStoppedByTheUserIsNotASuccess) {
  test::writeText(tmp.file("qmx.cnf"), "DATA_DIR = (D)\r\nDATA_FORMAT = (PRO)\r\nASCII_OUTPUT_FORMAT = 2\r\n");
  std::filesystem::create_directory(tmp.file("D"));
  test::writeText(tmp.file("Q.PRN"), "AAA,1261207,1,1,1,1\nBBB,1261207,1,1,1,1\n");
  utl::loadConfig(program.settings, env);
  // Esc and y are waiting before the run starts, so it is stopped before it writes any security.
  ui.stuffKeys({platform::kKeyEsc, platform::charKey('y')});
  UpdateRun run(program);
  EXPECT_EQ(run.run({"-a", "Q.PRN"}), kExitStoppedByUser);
  // A stopped run still writes its summary, with nothing updated.
  EXPECT_NE(shown().find(" Updated 0 of 0 Historical Data Files"), std::string::npos) << "the summary is written";
  EXPECT_FALSE(std::filesystem::exists(tmp.file("D/AAA.PRO")));
}

// The lookback comes from the memory the process can still take, under its
// cap; with too little for any the run ends before it touches a file.
TEST_F(RunPartsTest, LookbackFollowsTheFreeMemory) {
  test::writeText(tmp.file("qmx.cnf"),
                  "DATA_DIR = (D)\r\nDATA_FORMAT = (PRO)\r\nASCII_OUTPUT_FORMAT = 2\r\n"
                  "VERIFY_MSP_FILES = 1\r\n");
  std::filesystem::create_directory(tmp.file("D"));
  test::writeText(tmp.file("Q.PRN"), "AAA,1261207,1,1,1,1\n");
  utl::loadConfig(program.settings, env);
  struct Case {
    long long freeMemory;
    const char* line;
  } cases[] = {
      {10000 + 28 * 1000, "QMX - Maximum LookBack Period is 900 quotes per data file"},
      {std::numeric_limits<long long>::max(), "QMX - Maximum LookBack Period is 10000 quotes per data file"},
      {5000, "QMX - not enough memory available"},
  };
  for (const auto& c : cases) {
    env.setFreeMemory(c.freeMemory);
    // File and log are removed each round, so each case is judged on its own run.
    std::filesystem::remove(tmp.file("D/AAA.PRO"));
    std::filesystem::remove(tmp.file("QMX.LOG"));
    UpdateRun run(program);
    int exitCode = run.run({"-a", "Q.PRN"});
    EXPECT_NE(readText(tmp.file("QMX.LOG")).find(c.line), std::string::npos) << c.freeMemory;
    // Only a run that ends with 0 may create the data file.
    EXPECT_EQ(exitCode == 0, std::filesystem::exists(tmp.file("D/AAA.PRO"))) << c.freeMemory;
  }
}

TEST_F(RunPartsTest, LogStampsAndStartLine) {
  Output& out = program.output;
  out.logStamped("dialled %s", "CIS");
  out.logStartLine();
  std::string log = readText(tmp.file("QMX.LOG"));
  // The first 8 characters are the time of day, which the fixed clock does not guarantee and so
  // are skipped; the start line follows a blank line and is compared up to its own time.
  EXPECT_EQ(log.substr(8),
            ": dialled CIS\r\n\r\nQMX End-of-Day Quote Updater (2.00) started at " + log.substr(log.find("at ") + 3));
  out.clearLog();
  // Clearing a log that is already gone must also work; -1 is the size reported for a missing
  // file.
  out.clearLog();
  EXPECT_EQ(test::fileSize(tmp.file("QMX.LOG")), -1);
}

// A PRO directory D with two days of each symbol, and the settings to
// apply layout-2 quote files to it.
void proDirectory(const TempDir& tmp, const std::vector<std::string>& symbols) {
  test::writeText(tmp.file("qmx.cnf"), "DATA_DIR = (D)\r\nDATA_FORMAT = (PRO)\r\nASCII_OUTPUT_FORMAT = 2\r\n");
  std::filesystem::create_directory(tmp.file("D"));
  // Each day takes 26 bytes in these files, so a symbol starts at 2 * 26 bytes and one stored
  // quote makes 3 * 26.
  for (const auto& symbol : symbols)
    test::writeBytes(tmp.file("D/" + symbol + ".PRO"),
                     test::proFile({{1261203, 10, 11, 9, 10, 1000, 0}, {1261204, 10, 11, 9, 10, 1000, 0}}));
}

TEST_F(RunPartsTest, ReadErrorInAQuoteFileFailsTheRunAfterFinishingWhatWasRead) {
  proDirectory(tmp, {"AAA", "BBB", "CCC"});
  const std::string whole = "AAA,1261207,11,10,10.5,1000\nBBB,1261207,21,20,20.5,2000\n";
  // The error comes two digits before the end of the last line: what was
  // read of it would pass for a volume of 30.
  const std::string cut = "CCC,1261207,31,30,30.5,30";
  test::writeText(tmp.file("Q.PRN"), whole + cut + "00\n");
  // This env shadows the fixture's: reads of Q.PRN fail once whole plus cut bytes are read, which
  // is two characters before the end of the last line.
  platform::TestEnv env(tmp.path());
  env.failReadsAfter(static_cast<long>(whole.size() + cut.size()), "Q.PRN");
  Program faulty(env, ui);
  utl::loadConfig(faulty.settings, env);
  UpdateRun run(faulty);
  // The read error makes the run return -1, after the quotes read before it have been applied.
  EXPECT_EQ(run.run({"-a", "Q.PRN"}), -1);
  EXPECT_EQ(test::fileSize(tmp.file("D/AAA.PRO")), 3 * 26);
  EXPECT_EQ(test::fileSize(tmp.file("D/BBB.PRO")), 3 * 26) << "the security read last is finished too";
  EXPECT_EQ(test::fileSize(tmp.file("D/CCC.PRO")), 2 * 26) << "a cut line is no quote";
  const std::string message = "QMX - Error reading Q.PRN: Input/output error";
  EXPECT_NE(readText(tmp.file("QMX.LOG")).find(message), std::string::npos);
  std::string screen = shown();
  EXPECT_NE(screen.find(message), std::string::npos) << screen;
  EXPECT_NE(screen.find(" Updated 2 of 3 Historical Data Files"), std::string::npos) << screen;
}

// A line past the 511 characters of a quote line is read in pieces; no
// piece is a quote. The first would store a volume cut short, the second
// a quote that was only a comment's text.
TEST_F(RunPartsTest, LinesLongerThanAQuoteLineAreRefusedWhole) {
  proDirectory(tmp, {"AAA", "BBB", "CCC"});
  // 484 blanks and 29 characters make 513, so the first 511 end inside the volume; exactlyFull is
  // 484 plus 27, the longest line that is read whole.
  const std::string cutInVolume = std::string(484, ' ') + "AAA,1261207,11,10,10.5,123456";
  const std::string quoteInTail = "AAA,1261208,11,10,10.5,1000," + std::string(490, 'x') + ",BBB,1261208,1,1,1,1";
  const std::string exactlyFull = std::string(484, ' ') + "BBB,1261207,21,20,20.5,2000";
  const std::string blankTail = "CCC,1261207,31,30,30.5,3000" + std::string(600, ' ');
  ASSERT_EQ(exactlyFull.size(), 511u);
  test::writeText(tmp.file("Q.PRN"),
                  cutInVolume + "\r\n" + quoteInTail + "\r\n" + exactlyFull + "\r\n" + blankTail + "\r\n");
  utl::loadConfig(program.settings, env);
  UpdateRun run(program);
  // Refused lines make the exit code kExitRefusedLines while the other quotes are still stored.
  EXPECT_EQ(run.run({"-a", "Q.PRN"}), kExitRefusedLines);
  EXPECT_EQ(test::fileSize(tmp.file("D/AAA.PRO")), 2 * 26);
  // BBB's new day has an open of 0 because layout 2 carries none.
  EXPECT_EQ(test::readBytes(tmp.file("D/BBB.PRO")), test::proFile({{1261203, 10, 11, 9, 10, 1000, 0},
                                                                   {1261204, 10, 11, 9, 10, 1000, 0},
                                                                   {1261207, 0, 21, 20, 20.5f, 2000, 0}}));
  EXPECT_EQ(test::fileSize(tmp.file("D/CCC.PRO")), 3 * 26) << "blanks after the limit change nothing";
  std::string log = readText(tmp.file("QMX.LOG"));
  for (const std::string& line : {cutInVolume, quoteInTail})
    EXPECT_NE(log.find("QMX - Line refused, longer than 511 characters: " + line.substr(0, 511) + "\r"),
              std::string::npos)
        << log;
}

TEST_F(RunPartsTest, HugePricesKeepTheLinesInTheirColumns) {
  proDirectory(tmp, {"BIG"});
  // Each column at its widest: printf alone would make a line of more
  // than 256 characters.
  test::writeText(tmp.file("Q.PRN"), "BIG,1261207,3e38,3e36,3e36,3e38\n");
  utl::loadConfig(program.settings, env);
  UpdateRun run(program);
  EXPECT_EQ(run.run({"-a", "Q.PRN"}), 0);
  std::string report = readText(tmp.file("qmx.rpt"));
  // The report and the screen place the same values in different column orders; both lines must
  // match exactly, blanks included.
  EXPECT_NE(report.find("BIG             3.0e+38 3.0e+36 3.0e+36  3.0e+38    +0% +3.0e+36 +3e+37%  NH\r\n"),
            std::string::npos)
      << report;
  std::string screen = shown();
  EXPECT_NE(screen.find("BIG              BIG      3.0e+36 +3.0e+36 3.0e+38      +0%  +3e+37%     4 NH "),
            std::string::npos)
      << screen;
}

// One refused line costs only itself: the security's other quotes and the
// other securities are stored, and the run's exit code says lines were
// refused.
TEST_F(RunPartsTest, RefusedLinesLeaveTheRestStoredAndSetTheExitCode) {
  proDirectory(tmp, {"AAA", "BBB"});
  // AAA has a date past the calendar, a date in 2073 that a PRO file cannot hold, and a
  // replacement of 1261204; BBB has month 13 and one good quote, so three lines are refused in
  // all.
  test::writeText(tmp.file("Q.PRN"),
                  "AAA,920231,1,1,1,1\nAAA,20730105,12,11,11.5,1000\nAAA,1261204,11,10,10.5,1000\n"
                  "BBB,1261307,1,1,1,1\nBBB,12/08/2026,21,20,20.5,2000\n");
  utl::loadConfig(program.settings, env);
  // A first run indexes the securities, so that the second reads only the
  // tail of each file from the first quote it keeps.
  test::writeText(tmp.file("FIRST.PRN"), "AAA,1261205,12,11,11.5,1000\n");
  // The first run adds 1261205 to AAA and indexes both securities, so the second reads each file
  // from the first day it keeps.
  ASSERT_EQ(UpdateRun(program).run({"-a", "FIRST.PRN"}), 0);
  UpdateRun run(program);
  EXPECT_EQ(run.run({"-a", "Q.PRN"}), kExitRefusedLines);
  // The refused day does not decide where the kept one goes: 1261204 is
  // replaced, not added after it.
  EXPECT_EQ(test::readBytes(tmp.file("D/AAA.PRO")), test::proFile({{1261203, 10, 11, 9, 10, 1000, 0},
                                                                   {1261204, 0, 11, 10, 10.5f, 1000, 0},
                                                                   {1261205, 0, 12, 11, 11.5f, 1000, 0}}));
  EXPECT_EQ(test::fileSize(tmp.file("D/BBB.PRO")), 3 * 26);
  std::string log = readText(tmp.file("QMX.LOG"));
  // A date the file cannot hold is refused with the file's name in the reason.
  EXPECT_NE(log.find("QMX - Line refused, 01/05/2073 cannot be stored in D/AAA.PRO: AAA,20730105,12,11,11.5,1000\r"),
            std::string::npos)
      << log;
  EXPECT_NE(shown().find(" Updated 2 of 2 Historical Data Files (0 duplicates) \n 0 input symbols not found, "
                         "3 input lines refused"),
            std::string::npos)
      << shown();
}

}  // namespace
}  // namespace qmx::run
