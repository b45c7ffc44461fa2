#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "io/data_directory.h"
#include "io/fixtures.h"
#include "platform/test_env.h"
#include "run/command_line.h"
#include "run/split.h"
#include "run/update_run.h"
#include "support/temp_dir.h"

namespace qmx::run {
namespace {

using test::ChangeDir;
using test::readText;
using test::TempDir;

// A program without a terminal whose screen goes to a scratch file.
class RunPartsTest : public ::testing::Test {
 protected:
  RunPartsTest() : cd(tmp.path()), screen(std::tmpfile()), ui(screen), program(platform::Env::standard(), ui) {}
  ~RunPartsTest() override { std::fclose(screen); }
  std::string shown() {
    ui.flush();
    std::fflush(screen);
    std::rewind(screen);
    std::string text;
    for (int c; (c = std::fgetc(screen)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  RunOptions examine(std::vector<std::string> args) {
    RunOptions options;
    examineArguments(program, options, args);
    return options;
  }

  TempDir tmp;
  ChangeDir cd;
  std::FILE* screen;
  platform::PlainUi ui;
  Program program;
};

TEST_F(RunPartsTest, QuoteLineLayouts) {
  struct Case {
    int code;
    std::string line;
    bool ok;
    std::string symbol;
    io::PriceRecord quote;
    int fields;
  };
  const Case cases[] = {
      {0, "IBM,08/14/93,45.5,44.25,45,12000", true, "IBM", {930814, 45.5f, 44.25f, 45, 12000, 0, 0}, 5},
      {0, "\"IBM\",\"08/14/93\",45.5,44.25,45,12000", true, "IBM", {930814, 45.5f, 44.25f, 45, 12000, 0, 0}, 5},
      {0, "IBM,08/14/93,45.5,44.25,45,12000,44,7", false, "", {}, 5},
      {1, "IBM,12/12/2026,45.5,44.25,45,12000,44,7", true, "IBM", {1261212, 45.5f, 44.25f, 45, 12000, 44, 7}, 7},
      {2, "IBM,930814,45.5,44.25,45,12000", true, "IBM", {930814, 45.5f, 44.25f, 45, 12000, 0, 0}, 5},
      {3, "IBM,1261212,44,45.5,44.25,45,12000,3", true, "IBM", {1261212, 45.5f, 44.25f, 45, 12000, 44, 3}, 7},
      {9, "IBM,1261212,44,45.5,44.25,45,12000", true, "IBM", {1261212, 45.5f, 44.25f, 45, 12000, 44, 0}, 7},
      {2, "IBM 930814 45.5", false, "", {}, 5},
  };
  UpdateRun run(program);
  for (const auto& c : cases) {
    program.settings.ASCII_OUTPUT_FORMAT = static_cast<int16_t>(c.code);
    io::PriceRecord quote;
    std::string symbol;
    int fields = 0;
    ASSERT_EQ(run.readQuoteLine(c.line, quote, symbol, fields), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(symbol, c.symbol);
    EXPECT_EQ((std::array{quote.date, quote.high, quote.low, quote.close, quote.volume, quote.open, quote.openInterest}),
              (std::array{c.quote.date, c.quote.high, c.quote.low, c.quote.close, c.quote.volume, c.quote.open,
                          c.quote.openInterest}))
        << c.line;
    EXPECT_EQ(fields, c.fields) << c.line;
  }
  EXPECT_NE(readText(tmp.file("QMX.LOG")).find("QMX - The following line is not ASCII Format Type 2 \r\r\nIBM 930814 45.5"),
            std::string::npos);
}

TEST_F(RunPartsTest, LayoutNinetyNineTakesItsColumn) {
  UpdateRun run(program);
  program.settings.ASCII_OUTPUT_FORMAT = 99;
  program.switches.columnNumber = 2;
  program.switches.columnSymbol = "GOLD";
  io::PriceRecord quote;
  std::string symbol;
  int fields;
  ASSERT_TRUE(run.readQuoteLine("Close 08/14/93 1.5, 2.5 3.25,4", quote, symbol, fields));
  EXPECT_EQ(symbol, "GOLD");
  EXPECT_EQ(quote.date, 930814.0f);
  EXPECT_EQ(quote.close, 3.25f);
  EXPECT_EQ(quote.high, 3.25f);
  EXPECT_EQ(quote.volume, 0.0f);
  program.switches.columnNumber = 9;
  EXPECT_FALSE(run.readQuoteLine("08/14/93 1.5", quote, symbol, fields));
}

TEST_F(RunPartsTest, SwitchesAndTheirValues) {
  auto& s = program.settings;
  examine({"-verbose"});
  EXPECT_EQ(s.VERIFY_MSP_FILES, 1);
  examine({"-RY"});
  EXPECT_EQ(s.VERIFY_IX, "Y");
  examine({"-R"});
  EXPECT_EQ(s.VERIFY_IX, "");
  auto o = examine({"CAPTURE.CIS", "-M"});
  EXPECT_TRUE(o.convertRaw);
  EXPECT_FALSE(o.listUnupdated) << "examination stops at the first file name";
  EXPECT_EQ(s.RAW_QUOTE_FILE, "CAPTURE.CIS");
  o = examine({"-D", "x", "-u"});
  EXPECT_EQ(o.downloadLine, -1);
  EXPECT_TRUE(o.updateAfterDownload);
  EXPECT_EQ(examine({"-D", "1"}).downloadLine, 1);
  examine({"-N", "0", "-C", "75", "-m", "260", "-I"});
  EXPECT_EQ(s.AVERAGE_VOLUME_DAYS, 50);
  EXPECT_EQ(s.AVERAGE_CHANGE_PCTG, 75);
  EXPECT_EQ(s.MAX_LOOKBACK, 260);
  EXPECT_EQ(s.ASCII_OUTPUT_FORMAT, 9);
  EXPECT_NE(readText(tmp.file("QMX.LOG")).find("'-N' value invalid...defaulting to 50\r\r\n"), std::string::npos);
  examine({"-f", "8"});
  EXPECT_EQ(s.ASCII_OUTPUT_FORMAT, 8);
  EXPECT_EQ(s.F_TYPE, "Predefined");
  examine({"-f", "MYLAYOUT"});
  EXPECT_EQ(s.FORMAT_FILE, "MYLAYOUT.FMT");
  EXPECT_EQ(s.F_TYPE, "Custom");
  examine({"-c", "2", "GOLD"});
  EXPECT_EQ(program.switches.columnNumber, 2);
  EXPECT_EQ(program.switches.columnSymbol, "GOLD");
  o = examine({"-A", "OUT.PRN", "-s", "-Q", "-x", "-L"});
  EXPECT_EQ(o.quoteFile, "OUT.PRN");
  EXPECT_TRUE(program.switches.appendQuoteFile && program.switches.quiet && o.convertOnly && o.viewLog);
  EXPECT_EQ(s.SKIP_MISSING_SYMBOLS, 1);
}

TEST_F(RunPartsTest, VolumesInHundredsOnlyAfterReverify) {
  program.settings.VERIFY_MSP_FILES = 0;
  examine({"-H", "-v"});
  EXPECT_FALSE(program.switches.volumeInHundreds);
  program.settings.VERIFY_MSP_FILES = 0;
  examine({"-v", "-H"});
  EXPECT_TRUE(program.switches.volumeInHundreds);
}

TEST_F(RunPartsTest, HelpAndUnknownSwitchesEndTheProgram) {
  for (const char* bad : {"-h", "-?"}) {
    try {
      examine({bad});
      FAIL() << bad;
    } catch (const RunAbort& abort) {
      EXPECT_TRUE(abort.endProgram);
      EXPECT_EQ(abort.code, 0);
    }
  }
  EXPECT_NE(shown().find("      -x       = skip updating after converting raw quote file"), std::string::npos);
}

TEST(SplitRatio, DocumentedCases) {
  struct Case {
    float previous, latest;
    bool found;
    int16_t first, second;
  };
  const Case cases[] = {
      {100, 50, true, 2, 1}, {50, 100, true, 1, 2}, {30, 10, true, 3, 1},   {29, 10, true, 3, 1},
      {15, 10, true, 3, 2},  {12.5, 10, true, 5, 4}, {13.5, 10, true, 1, 0}, {1.8f, 1.2f, false, 0, 0},
      {11.9f, 10, false, 0, 0},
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
  ASSERT_TRUE(out.createReport());
  out.closeReport();
  EXPECT_EQ(readText(tmp.file("qmx.rpt")), "") << "each run starts the report anew";
}

TEST_F(RunPartsTest, KeysPauseAndEscapeAsksToAbort) {
  Output& out = program.output;
  out.setOutputWindow(ui.openWindow(3, 0, 24, 79, 5, 14, 14));
  ui.stuffKeys({platform::charKey('x'), platform::charKey('q')});
  out.showText("line\n");
  EXPECT_FALSE(out.aborted());
  EXPECT_FALSE(ui.keyWaiting()) << "the pause took the key that resumed it";
  ui.stuffKeys({platform::kKeyEsc, platform::charKey('z'), platform::charKey('n')});
  out.showText("line\n");
  EXPECT_FALSE(out.aborted());
  ui.stuffKeys({platform::kKeyEsc, platform::charKey('Y')});
  out.showText("line\n");
  EXPECT_TRUE(out.aborted());
  EXPECT_NE(shown().find("Paused-press a key to continue"), std::string::npos);
  out.setAborted(false);
}

TEST_F(RunPartsTest, ViewerKeepsTheLastPartOfALargeFile) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += std::to_string(1000 + i) + std::string(596, 'x') + "\n";
  test::writeText(tmp.file("QMX.LOG"), text);
  program.output.viewFile("QMX.LOG");
  std::string screenText = shown();
  EXPECT_EQ(std::count(screenText.begin(), screenText.end(), '\n'), 425) << "256000 / 601";
  EXPECT_EQ(screenText.substr(0, 4), "1575");
  program.output.viewFile("NONE.LOG");
}

TEST_F(RunPartsTest, InterruptSetsTheAbortFlag) {
  program.output.logText("first message\n");
  std::raise(SIGINT);
  EXPECT_TRUE(program.output.aborted());
  program.output.setAborted(false);
}

TEST_F(RunPartsTest, RunStoppedByTheUserIsNotASuccess) {
  test::writeText(tmp.file("qmx.cnf"), "DATA_DIR = (D)\r\nDATA_FORMAT = (PRO)\r\nASCII_OUTPUT_FORMAT = 2\r\n");
  std::filesystem::create_directory(tmp.file("D"));
  test::writeText(tmp.file("Q.PRN"), "AAA,1261207,1,1,1,1\nBBB,1261207,1,1,1,1\n");
  utl::loadConfig(program.settings);
  ui.stuffKeys({platform::kKeyEsc, platform::charKey('y')});
  UpdateRun run(program);
  EXPECT_EQ(run.run({"-a", "Q.PRN"}), kExitStoppedByUser);
  EXPECT_NE(shown().find(" Updated 0 of 0 Historical Data Files"), std::string::npos) << "the summary is written";
  EXPECT_FALSE(std::filesystem::exists(tmp.file("D/AAA.PRO")));
}

TEST_F(RunPartsTest, LogStampsAndStartLine) {
  Output& out = program.output;
  out.logStamped("dialled %s", "CIS");
  out.logStartLine();
  std::string log = readText(tmp.file("QMX.LOG"));
  EXPECT_EQ(log.substr(8), ": dialled CIS\r\n\r\nQMX End-of-Day Quote Updater (2.00) started at " + log.substr(log.find("at ") + 3));
  out.clearLog();
  out.clearLog();
  EXPECT_EQ(test::fileSize(tmp.file("QMX.LOG")), -1);
}

// A PRO directory D with two days of each symbol, and the settings to
// apply layout-2 quote files to it.
void proDirectory(const TempDir& tmp, const std::vector<std::string>& symbols) {
  test::writeText(tmp.file("qmx.cnf"), "DATA_DIR = (D)\r\nDATA_FORMAT = (PRO)\r\nASCII_OUTPUT_FORMAT = 2\r\n");
  std::filesystem::create_directory(tmp.file("D"));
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
  platform::TestEnv env;
  env.failReadsAfter(static_cast<long>(whole.size() + cut.size()), "Q.PRN");
  Program faulty(env, ui);
  utl::loadConfig(faulty.settings, env);
  UpdateRun run(faulty);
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

TEST_F(RunPartsTest, HugePricesKeepTheLinesInTheirColumns) {
  proDirectory(tmp, {"BIG"});
  // Each column at its widest: printf alone would make a line of more
  // than 256 characters.
  test::writeText(tmp.file("Q.PRN"), "BIG,1261207,3e38,3e36,3e36,3e38\n");
  utl::loadConfig(program.settings);
  UpdateRun run(program);
  EXPECT_EQ(run.run({"-a", "Q.PRN"}), 0);
  std::string report = readText(tmp.file("qmx.rpt"));
  EXPECT_NE(report.find("BIG             3.0e+38 3.0e+36 3.0e+36  3.0e+38    +0% +3.0e+36 +3e+37%  NH\r\n"),
            std::string::npos)
      << report;
  std::string screen = shown();
  EXPECT_NE(screen.find("BIG              BIG      3.0e+36 +3.0e+36 3.0e+38      +0%  +3e+37%     4 NH "),
            std::string::npos)
      << screen;
}

}  // namespace
}  // namespace qmx::run
