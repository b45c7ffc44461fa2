// build/qmx in a pseudo-terminal: the full-screen run, the missing-symbol
// dialogue answered from the keyboard, and the summary left on the screen.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qmx::test {
namespace {

namespace fs = std::filesystem;

// Ends a run started with -w: a key closes its screen. A key that comes
// while the run still writes pauses it instead ("Paused-press a key"), so
// keys are given until the program has gone.
int finish(PtySession& session) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    session.type("x");
    int code = session.wait(3);
    if (code >= 0) return code;
  }
  return -1;
}

class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() {
    fs::copy(sourceDir() + "/examples/METASTK", tmp.file("METASTK"));
    writeText(tmp.file("qmx.cnf"), "DATA_DIR = (METASTK)\r\nDATA_FORMAT = (MSP)\r\nASCII_OUTPUT_FORMAT = 2\r\n");
    writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\nNEWCO,1261207,10,9,9.5,100\n");
  }
  TempDir tmp;
};

TEST_F(TerminalTest, MissingSymbolIsAddedFromTheKeyboard) {
  PtySession session({buildDir() + "/qmx", "-w", "-a", "Q.PRN"}, tmp.path());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.waitFor("Prompt for Missing Ticker Symbol")) << session.output();
  session.type("\x15NEW COMPANY");  // Ctrl-U clears the symbol shown, then the name
  session.type("\r");               // to the directory field: its pick list opens
  ASSERT_TRUE(session.waitFor("1 - METASTK (3 files)")) << session.output();
  session.type("\r");  // the first directory
  session.type("\r");  // Enter in the last field accepts the form
  ASSERT_TRUE(session.waitFor("QMX Completed in")) << session.output();
  EXPECT_EQ(finish(session), 0);  // -w: the screen stays until a key
  EXPECT_TRUE(session.waitFor(" Updated 2 of 3 Historical Data Files", 2)) << "the summary stays on the terminal";

  auto dump = runProgram(buildDir() + "/qmxdump METASTK", tmp.path());
  EXPECT_NE(dump.out.find("NEWCO,NEW COMPANY,F4.DAT,1261207,1261207,D,5,2"), std::string::npos) << dump.out;
  auto prices = runProgram(buildDir() + "/qmxdump METASTK NEWCO", tmp.path());
  EXPECT_EQ(prices.out, "1261207,0,10,9,9.5,100,0\n");
}

TEST_F(TerminalTest, CompanyListGivesTheDefaultName) {
  writeText(tmp.file("COMPANY.LST"), "NEW  Not this one\nnewco   New Company Inc and more\n");
  PtySession session({buildDir() + "/qmx", "-w", "-a", "Q.PRN"}, tmp.path());
  ASSERT_TRUE(session.waitFor("New Company Inc")) << session.output();
  session.type("\r\r\r");
  ASSERT_TRUE(session.waitFor("QMX Completed in")) << session.output();
  EXPECT_EQ(finish(session), 0);
  auto dump = runProgram(buildDir() + "/qmxdump METASTK", tmp.path());
  EXPECT_NE(dump.out.find("NEWCO,New Company Inc,F4.DAT"), std::string::npos) << dump.out;
}

TEST_F(TerminalTest, NewDirectoryFromTheDialogue) {
  PtySession session({buildDir() + "/qmx", "-w", "-a", "Q.PRN"}, tmp.path());
  ASSERT_TRUE(session.waitFor("Prompt for Missing Ticker Symbol")) << session.output();
  session.type("\r");  // keep the name; the directory list opens
  ASSERT_TRUE(session.waitFor("New Directory")) << session.output();
  session.type("\x1bOB\r");  // Down (as xterm sends it) to "New Directory"
  ASSERT_TRUE(session.waitFor("Create a new Data Directory")) << session.output();
  session.type("FRESH\r\r");  // the path, then the preset type MSP
  session.type("\r");         // the new directory's number is in the field
  ASSERT_TRUE(session.waitFor("QMX Completed in")) << session.output();
  EXPECT_EQ(finish(session), 0);
  auto dump = runProgram(buildDir() + "/qmxdump FRESH", tmp.path());
  EXPECT_EQ(dump.out, "NEWCO,NEWCO,F1.DAT,1261207,1261207,D,5,2\n") << dump.err;
  std::string cnf = readText(tmp.file("qmx.cnf"));
  EXPECT_NE(cnf.find("DATA_DIR = (\tMETASTK,\r\n\t\tFRESH)"), std::string::npos) << cnf;
  EXPECT_NE(cnf.find("DATA_FORMAT = (\tMSP,\r\n\t\tMSP)"), std::string::npos) << cnf;
}

TEST_F(TerminalTest, MenuModeRunsAnUpdateAndQuits) {
  writeText(tmp.file("qmx.cnf"),
            "DATA_DIR = (METASTK)\r\nDATA_FORMAT = (MSP)\r\nASCII_OUTPUT_FORMAT = 2\r\n"
            "ASCII_OUTPUT_FILE = Q.PRN\r\nSKIP_MISSING_SYMBOLS = 1\r\n");
  PtySession session({buildDir() + "/qmx"}, tmp.path());
  ASSERT_TRUE(session.waitFor("Main Menu")) << session.output();
  session.type("rp");  // Run, Update Data Directories
  ASSERT_TRUE(session.waitFor("QMX run complete")) << session.output();
  // A key that comes while the run still writes pauses it: keys are given
  // until the pull-down is drawn again.
  bool back = false;
  for (int attempt = 0; attempt < 4 && !back; ++attempt) {
    session.mark();
    session.type("x");
    back = session.waitForNew("Update Data Directories", 3);
  }
  ASSERT_TRUE(back) << session.output();
  // Left from the first pull-down wraps round to Quit on the bar. (ESC
  // and a letter typed at once would read as an Alt key.)
  session.type("\x1bOD\r");
  EXPECT_EQ(session.wait(), 0);
  auto prices = runProgram(buildDir() + "/qmxdump METASTK IBM", tmp.path());
  EXPECT_NE(prices.out.find("1261207,0,41,40,40.5,30000,0"), std::string::npos);
}

// Nothing is written past the full screen: a quote file that cannot be
// opened is named in the run's window and again, before the summary, once
// the screen is put away.
TEST_F(TerminalTest, AMissingQuoteFileIsShownAndKeptForTheSummary) {
  PtySession session({buildDir() + "/qmx", "-w", "-a", "NONE.PRN"}, tmp.path());
  ASSERT_TRUE(session.waitFor("No such file or directory")) << session.output();
  ASSERT_TRUE(session.waitFor("QMX Ended with errors in")) << session.output();
  session.mark();
  EXPECT_EQ(finish(session), 255);
  EXPECT_TRUE(session.waitForNew("aQMX - Unable to open NONE.PRN: No such file or directory\n Updated 0 of 3", 2))
      << session.output();
}

// A resize redraws the screen at once: a notice when the terminal is too
// small, the menus again in the middle of a larger one. ESC on the bar asks
// before it leaves.
TEST_F(TerminalTest, ResizeRedrawsTheMenus) {
  PtySession session({buildDir() + "/qmx"}, tmp.path());
  ASSERT_TRUE(session.waitFor("Main Menu")) << session.output();
  session.mark();
  session.resize(20, 60);
  ASSERT_TRUE(session.waitForNew("Terminal too small: 80x25 needed, have 60x20")) << session.output();
  session.mark();
  session.resize(30, 100);
  ASSERT_TRUE(session.waitForNew("Main Menu")) << session.output();
  session.type("\x1b");
  ASSERT_TRUE(session.waitFor("Leave QMX?")) << session.output();
  session.type("y");
  EXPECT_EQ(session.wait(), 0);
}

TEST_F(TerminalTest, EscapeSkipsTheSymbolAndTheRunEndsByItself) {
  PtySession session({buildDir() + "/qmx", "-a", "Q.PRN"}, tmp.path());
  ASSERT_TRUE(session.waitFor("Prompt for Missing Ticker Symbol")) << session.output();
  session.type("\x1b");
  // Without -w the finished run closes its screen after about five seconds.
  EXPECT_EQ(session.wait(15), 0);
  EXPECT_TRUE(session.waitFor(" 1 input symbols not found", 2)) << session.output();
}

}  // namespace
}  // namespace qmx::test
