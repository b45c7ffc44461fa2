// qmxdump on data directories that QMX did not write: the shipped samples
// (made by an independent writer from the documented layouts) and files
// with DOS-style names in other letter cases.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "io/fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qmx::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory holding copies of the shipped METASTK and PRO
// samples, so the renames, cuts and new files one test makes never reach another.
class QmxdumpTest : public ::testing::Test {
 protected:
  QmxdumpTest() {
    fs::copy(sourceDir() + "/examples/METASTK", tmp.file("METASTK"));
    fs::copy(sourceDir() + "/examples/PRO", tmp.file("PRO"));
  }
  // The arguments are pasted unquoted into a shell command run in the temporary directory, so
  // directory names resolve there and patterns such as 'Z*' need shell quotes to reach qmxdump
  // without being expanded.
  ProgramResult dump(const std::string& args) { return runProgram(buildDir() + "/qmxdump " + args, tmp.path()); }
  TempDir tmp;
};

TEST_F(QmxdumpTest, ListsAMetaStockDirectory) {
  auto r = dump("METASTK");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // One line per MASTER entry, in MASTER order. The last column is 26 for IBM while
  // PrintsPriceRecords sees 25 record lines, and DJ-30 keeps only 5 fields against 7 for the
  // others.
  EXPECT_EQ(r.out,
            "IBM,INTL BUSINESS MA,F1.DAT,1261102,1261204,D,7,26\n"
            "DEC,DIGITAL EQUIP,F2.DAT,1261102,1261204,D,7,26\n"
            "DJ-30,DOW JONES INDUST,F3.DAT,1261102,1261204,D,5,26\n");
  // A clean run writes nothing to standard error.
  EXPECT_EQ(r.err, "");
}

TEST_F(QmxdumpTest, ListsAProDirectory) {
  auto r = dump("PRO");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "KO,KO,KO.PRO,1261102,1261204,D,7,26\n"
            "MSFT,MSFT,MSFT.PRO,1261102,1261204,D,7,26\n");
}

TEST_F(QmxdumpTest, PrintsPriceRecords) {
  auto ibm = dump("METASTK IBM");
  EXPECT_EQ(ibm.exitCode, 0);
  // A record line is the date and six values; 40.625 shows that fractions print exactly rather
  // than rounded.
  EXPECT_EQ(ibm.out.substr(0, ibm.out.find('\n')), "1261102,41,41.25,40.625,40.875,11100,0");
  EXPECT_EQ(std::count(ibm.out.begin(), ibm.out.end(), '\n'), 25);
  auto dj = dump("METASTK DJ-30");
  // DJ-30 has 5 fields, yet its lines still carry seven columns, with 0 where it has no open and
  // in the last column.
  EXPECT_EQ(dj.out.substr(0, dj.out.find('\n')), "1261102,0,70.25,69.25,69.5,13000,0");
  auto ko = dump("PRO KO");
  // The search for a newline starts at size() - 2 to step over the final newline, so the substring
  // is exactly the last line.
  EXPECT_EQ(ko.out.substr(ko.out.rfind('\n', ko.out.size() - 2) + 1), "1261204,44,44.25,43.25,43.5,13200,0\n");
}

// Lookups of the directory, the MASTER file and the price files match names whatever their letter
// case; "metastk" names the directory METASTK.
TEST_F(QmxdumpTest, DosNamesInAnyLetterCase) {
  fs::rename(tmp.file("METASTK/MASTER"), tmp.file("METASTK/master"));
  fs::rename(tmp.file("METASTK/F1.DAT"), tmp.file("METASTK/f1.dat"));
  fs::rename(tmp.file("PRO/KO.PRO"), tmp.file("PRO/ko.pro"));
  EXPECT_EQ(dump("metastk").out.substr(0, 4), "IBM,");
  EXPECT_EQ(dump("METASTK IBM").exitCode, 0);
  EXPECT_EQ(dump("PRO KO").exitCode, 0);
  // The file column shows the name as it is on disk, here ko.pro in lower case.
  EXPECT_EQ(dump("PRO").out.substr(0, 10), "KO,KO,ko.p");
}

// Every failure is exactly the expected text on standard error, with exit code 1 and nothing on
// standard output.
TEST_F(QmxdumpTest, ErrorsAreOneLineAndExitOne) {
  struct Case {
    std::string args;
    std::string message;
  };
  writeBytes(tmp.file("EMPTY_MASTER"), {});
  fs::create_directory(tmp.file("BROKEN"));
  // An empty MASTER gives two lines: what was wrong with the file, then the summary saying MASTER
  // could not be read.
  writeBytes(tmp.file("BROKEN/MASTER"), {});
  const Case cases[] = {
      {"NOWHERE", "qmxdump: no directory NOWHERE\n"},
      {"METASTK XYZ", "qmxdump: no security XYZ in METASTK\n"},
      {"PRO ../METASTK/F1", "qmxdump: no security ../METASTK/F1 in PRO\n"},
      {"METASTK 'Z*'", "qmxdump: no security matches Z* in METASTK\n"},
      {"BROKEN", "qmxdump: BROKEN/MASTER: no header record\nqmxdump: cannot read MASTER in BROKEN\n"},
  };
  for (const auto& c : cases) {
    auto r = dump(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args;
    EXPECT_EQ(r.err, c.message) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
  // No arguments at all also exit 1; the message is not checked.
  EXPECT_EQ(dump("").exitCode, 1);
}

TEST_F(QmxdumpTest, DamagedFilesAreReportedAndReadToTheirRealEnd) {
  // F2.DAT loses its last 10 bytes: the cut record is not shown.
  fs::resize_file(tmp.file("METASTK/F2.DAT"), fs::file_size(tmp.file("METASTK/F2.DAT")) - 10);
  auto r = dump("METASTK DEC");
  // Exit 1 even though records were printed, so a caller can tell the output is incomplete.
  EXPECT_EQ(r.exitCode, 1) << "what was printed is not the whole file";
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 24);
  // The message sets the count in the header beside the number of whole records the file's length
  // holds.
  EXPECT_EQ(r.err, "qmxdump: METASTK/F2.DAT: header counts 26, the file holds 24 records\n");
}

// A symbol held as a daily, a weekly and an intraday series, the daily file
// with a stray record after its count.
TEST_F(QmxdumpTest, PicksOneSeriesOfASymbolAndSaysWhichWhenItHasSeveral) {
  fs::create_directory(tmp.file("MS"));
  writeBytes(tmp.file("MS/MASTER"),
             masterFile({{1, "IBM", "IBM"}, {2, "IBM", "IBM", 5, 'W'}, {3, "IBM", "IBM", 8, 'I'}}));
  // The second Day lies past the header's count, so `daily` holds only the first record.
  writeBytes(tmp.file("MS/F1.DAT"), datFile({Day{1261211, 1, 2, 3, 4, 5, 6}, Day{1261214, 9, 9, 9, 9, 9, 9}}, 7, 2));
  writeBytes(tmp.file("MS/F2.DAT"), datFile({Day{1261211, 0, 12, 13, 14, 15, 0}}, 5));
  writeBytes(tmp.file("MS/F3.DAT"), intradayFile({Bar{1261211, 93000, 21, 22, 23, 24, 25, 26}}, 8));
  const std::string daily = "1261211,1,2,3,4,5,6\n";
  const std::string weekly = "1261211,0,12,13,14,15,0\n";
  struct Case {
    std::string args;
    std::string out;
  };
  // A series is chosen by period letter, by file name in any case with or without .DAT, or by file
  // name alone with no symbol. An intraday line puts a six-digit, zero-padded time after the date.
  const Case cases[] = {
      {"MS IBM D", daily},       {"MS IBM W", weekly}, {"MS IBM f2", weekly},
      {"MS IBM F2.DAT", weekly}, {"MS F2", weekly},    {"MS IBM I", "1261211,093000,21,22,23,24,25,26\n"},
  };
  for (const auto& c : cases) {
    auto r = dump(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args << r.err;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
  }
  // With no selector the first series in MASTER order is printed and the choice is named on
  // standard error; the exit code stays 0.
  auto first = dump("MS IBM");
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.out, daily);
  EXPECT_EQ(first.err, "qmxdump: IBM has 3 series: F1.DAT (D), F2.DAT (W), F3.DAT (I); printing F1.DAT\n");
  auto missing = dump("MS IBM M");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "qmxdump: no series M of IBM in MS\n");
}

// What `qmxdump DIR SYMBOL` prints, each line after `prefix`.
std::string prefixed(const std::string& prefix, const std::string& lines) {
  std::istringstream in(lines);
  std::string out, line;
  while (std::getline(in, line)) out += prefix + line + "\n";
  return out;
}

TEST_F(QmxdumpTest, DumpsEverySecurityOrThoseAPatternMatches) {
  // --all prints every security in MASTER order, each record line led by its symbol and a comma,
  // exactly as the single dumps would print them.
  auto all = dump("METASTK --all");
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3 * 25);
  EXPECT_EQ(all.out.substr(0, all.out.find('\n')), "IBM,1261102,41,41.25,40.625,40.875,11100,0");
  EXPECT_EQ(all.out, prefixed("IBM,", dump("METASTK IBM").out) + prefixed("DEC,", dump("METASTK DEC").out) +
                         prefixed("DJ-30,", dump("METASTK DJ-30").out));
  // The option may come before the directory.
  EXPECT_EQ(dump("--all METASTK").out, all.out);

  const std::string msft = prefixed("MSFT,", dump("PRO MSFT").out);
  EXPECT_EQ(dump("PRO --all").out, prefixed("KO,", dump("PRO KO").out) + msft);
  struct Case {
    std::string args;
    std::string out;
  };
  // Patterns use * and ? and match regardless of case: 'm*' selects MSFT.
  const Case cases[] = {
      {"PRO 'm*'", msft},
      {"PRO 'MSF?'", msft},
      {"METASTK '*-*'", prefixed("DJ-30,", dump("METASTK DJ-30").out)},
  };
  for (const auto& c : cases) {
    auto r = dump(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args << r.err;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

// Lines of a symbol held more than once carry the file name after the
// symbol (as `qmxdump DIR IBM F3.DAT` names that series), whatever the
// letter case each series spells the symbol in; other lines do not.
TEST_F(QmxdumpTest, SeriesOfASymbolHeldTwiceAreToldApartByTheirFiles) {
  fs::create_directory(tmp.file("MS"));
  writeBytes(tmp.file("MS/MASTER"), masterFile({{1, "IBM", "IBM"}, {2, "KO", "KO"}, {3, "ibm", "IBM", 5, 'W'}}));
  writeBytes(tmp.file("MS/F1.DAT"), datFile({Day{1261211, 1, 2, 3, 4, 5, 6}}));
  writeBytes(tmp.file("MS/F2.DAT"), datFile({Day{1261211, 7, 8, 9, 10, 11, 0}}));
  writeBytes(tmp.file("MS/F3.DAT"), datFile({Day{1261211, 0, 12, 13, 14, 15, 0}}, 5));
  // Both IBM series carry their file names because the two spellings match regardless of case; KO,
  // held once, keeps the plain prefix.
  const std::string ibm = "IBM F1.DAT,1261211,1,2,3,4,5,6\nibm F3.DAT,1261211,0,12,13,14,15,0\n";
  auto all = dump("MS --all");
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out, "IBM F1.DAT,1261211,1,2,3,4,5,6\nKO,1261211,7,8,9,10,11,0\nibm F3.DAT,1261211,0,12,13,14,15,0\n");
  EXPECT_EQ(dump("MS 'i*'").out, ibm);
}

// Whole numbers and prices of up to three decimals take faster paths than
// the others; all must print the shortest text that reads back, as
// std::to_chars does.
TEST_F(QmxdumpTest, NumbersAreTheShortestTextThatReadsBack) {
  // The values sit at the edges of float: negative zero, 2^23 + 1, 2^24 and its neighbours, the
  // smallest subnormal, the largest finite value, and decimals with no exact float form.
  const float values[] = {0.0f,        -0.0f,       1.0f,          -42.0f,     99999.0f,   100000.0f,
                          -100000.0f,  120000.0f,   1e6f,          1234567.0f, 8388609.0f, 16777215.0f,
                          16777216.0f, 16777218.0f, 3.2e7f,        0.5f,       40.625f,    10.1f,
                          1e-7f,       1e-45f,      3.4028235e38f, -2.5e-3f,   65536.5f,   1e10f,
                          0.001f,      -3.875f,     16383.999f,    1234.57f,   0.07f,      9999.99f};
  std::vector<Day> days;
  std::string expected;
  // Each Day takes six values after its date, so the 30 values make five records dated 1261211 to
  // 1261215.
  for (size_t i = 0; i < std::size(values); i += 6) {
    Day d{1261211.0f + static_cast<float>(i / 6)};
    expected += std::to_string(1261211 + i / 6);
    for (size_t k = 0; k < 6; ++k) {
      d[k + 1] = values[i + k];
      char text[32];
      // std::to_chars with no precision gives the shortest text that parses back to the same
      // float, the form qmxdump has to match.
      expected += "," + std::string(text, std::to_chars(text, text + sizeof text, values[i + k]).ptr);
    }
    expected += "\n";
    days.push_back(d);
  }
  writeBytes(tmp.file("PRO/NUM.PRO"), proFile(days));
  auto r = dump("PRO NUM");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

// A full disk loses the dump: that is an error, not a success.
TEST_F(QmxdumpTest, OutputThatCannotBeWrittenIsAnError) {
  // Sending output to /dev/full makes writes fail with ENOSPC, so qmxdump must notice the failure
  // when it writes or flushes and exit 1 instead of 0.
  auto r = runProgram("(" + buildDir() + "/qmxdump METASTK --all >/dev/full)", tmp.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qmxdump: cannot write the output: No space left on device\n");
}

TEST_F(QmxdumpTest, ExtendedMasterWithoutMasterIsAnError) {
  fs::create_directory(tmp.file("EM"));
  // An EMASTER with no MASTER beside it does not count as a readable directory.
  writeBytes(tmp.file("EM/EMASTER"), std::vector<uint8_t>(192, 0));
  auto r = dump("EM");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot read MASTER in EM"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qmx::test
