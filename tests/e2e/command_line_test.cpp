// build/qmx and build/qmxdump asked for help, their version, or given a
// switch they cannot take: answered at once, before any screen or file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qmx::test {
namespace {

namespace fs = std::filesystem;

// Gives the text up to the first newline, or all of it when there is none, since find then returns
// npos and substr takes the rest.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Every run starts in a directory with settings and a quote file, so a run that went past its
// command line would have had work to do and files to leave.
TEST(CommandLine, AnsweredBeforeAnythingIsTouched) {
  struct Case {
    std::string command;
    int exitCode;
    std::string out;  // first line of standard output, or of standard error when this is empty
    std::string err;
  };
  // Help and version exit 0 on stdout, even with -help after other switches. Bad switches exit 2
  // on stderr, and qmxdump with no directory prints its usage to stderr with exit 1. For -m and
  // -C, zero, negatives, non-numbers and a missing value are refused, while a number above 10000
  // is lowered, as the next test shows.
  const Case cases[] = {
      {"qmx -h", 0, "Usage: qmx [SWITCH...] [CAPTURE...]", ""},
      {"qmx --help", 0, "Usage: qmx [SWITCH...] [CAPTURE...]", ""},
      {"qmx -a Q.PRN -help", 0, "Usage: qmx [SWITCH...] [CAPTURE...]", ""},
      {"qmx --version", 0, "qmx 2.00", ""},
      {"qmx -z", 2, "", "qmx: unknown switch -z; qmx -h for help"},
      {"qmx --frobnicate -a Q.PRN", 2, "", "qmx: unknown switch --frobnicate; qmx -h for help"},
      {"qmx -m 0", 2, "", "qmx: -m needs a number from 1 to 10000, not '0'; qmx -h for help"},
      {"qmx -m -5", 2, "", "qmx: -m needs a number from 1 to 10000, not '-5'; qmx -h for help"},
      {"qmx -m abc -a Q.PRN", 2, "", "qmx: -m needs a number from 1 to 10000, not 'abc'; qmx -h for help"},
      {"qmx -a Q.PRN -m", 2, "", "qmx: -m needs a number from 1 to 10000; qmx -h for help"},
      {"qmx -C 12x", 2, "", "qmx: -C needs a number from 1 to 10000, not '12x'; qmx -h for help"},
      {"qmx -f 99999", 2, "", "qmx: -f 99999 is no layout code (0, 1, 2, 3, 6, 7, 8, 9 or 99); qmx -h for help"},
      {"qmx -f 5 -a Q.PRN", 2, "", "qmx: -f 5 is no layout code (0, 1, 2, 3, 6, 7, 8, 9 or 99); qmx -h for help"},
      {"qmx -F", 2, "", "qmx: -F needs LETTERS; qmx -h for help"},
      {"qmxdump --help", 0, "usage: qmxdump DIR                 list the securities of a data directory", ""},
      {"qmxdump -h", 0, "usage: qmxdump DIR                 list the securities of a data directory", ""},
      {"qmxdump", 1, "", "usage: qmxdump DIR                 list the securities of a data directory"},
  };
  TempDir tmp;
  writeText(tmp.file("qmx.cnf"), "DATA_DIR = (METASTK)\r\nDATA_FORMAT = (MSP)\r\n");
  writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\n");
  for (const auto& c : cases) {
    auto r = runProgram(buildDir() + "/" + c.command, tmp.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.command << "\n" << r.out << r.err;
    // A case with no expected stdout checks stderr's first line and wants stdout empty; otherwise
    // it is the reverse, so each answer goes to exactly one stream.
    if (c.out.empty()) {
      EXPECT_EQ(firstLine(r.err), c.err) << c.command;
      EXPECT_EQ(r.out, "") << c.command;
    } else {
      EXPECT_EQ(firstLine(r.out), c.out) << c.command;
      EXPECT_EQ(r.err, "") << c.command;
    }
  }
  // No log, lock, report or index: none of these runs started.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // Only the two seeded files may remain.
  EXPECT_EQ(left, (std::vector<std::string>{"Q.PRN", "qmx.cnf"}));
}

TEST(CommandLine, NumbersPastTheirCapAreLoweredAndLayout99Applies) {
  TempDir tmp;
  fs::copy(sourceDir() + "/examples/METASTK", tmp.file("METASTK"));
  writeText(tmp.file("qmx.cnf"), "DATA_DIR = (METASTK)\r\nDATA_FORMAT = (MSP)\r\n");
  // A page with a heading; the close is the third number after the date.
  writeText(tmp.file("PAGE.TXT"), "Prices of 1 day\n12/07/26 10 20 40.5 99\n");
  // -m 40000 is not refused: the run exits 0 and reports that 10000 is used.
  auto r = runProgram(buildDir() + "/qmx -m 40000 -f 99 -c 3 IBM -a PAGE.TXT", tmp.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("QMX - -m 40000 is more than 10000: 10000 is used"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("QMX - Maximum LookBack Period is 10000 quotes per data file"), std::string::npos);
  // With -f 99 and -c 3, the row's third number after the date, 40.5, is taken as the close. The
  // dump shows 12/07/26 as 1261207, with 40.5 in all four price fields and zeros after them.
  auto dump = runProgram(buildDir() + "/qmxdump METASTK IBM", tmp.path());
  EXPECT_NE(dump.out.find("\n1261207,40.5,40.5,40.5,40.5,0,0\n"), std::string::npos) << dump.out;
}

}  // namespace
}  // namespace qmx::test
