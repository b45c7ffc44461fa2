// The real build/qmx, run without a terminal in a scratch directory with
// its own qmx.cnf, on data directories written by the independent sample
// writer or built here byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "io/dates.h"
#include "io/fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qmx::test {
namespace {

namespace fs = std::filesystem;
using test::Day;

// Returns a copy with every byte upper-cased; the cast to unsigned char keeps bytes above 127
// valid for std::toupper.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Counts occurrences of what in text; each search restarts one byte after the last match, so
// overlapping matches are counted too.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Splits on '\n' only, so a CR before it stays at the line's end; a last line without a newline is
// still kept, and empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Each test gets fresh copies of the example METASTK and PRO directories, so nothing a run writes
// carries over into another test.
class UpdateRunTest : public ::testing::Test {
 protected:
  UpdateRunTest() {
    fs::copy(sourceDir() + "/examples/METASTK", tmp.file("METASTK"));
    fs::copy(sourceDir() + "/examples/PRO", tmp.file("PRO"));
  }
  // Writes qmx.cnf with CR LF line ends; the lists default to METASTK as MSP and PRO as PRO, in
  // that order, and extra is appended after them.
  void config(const std::string& extra = "", const std::string& dirs = "METASTK,PRO",
              const std::string& formats = "MSP,PRO") {
    writeText(tmp.file("qmx.cnf"), "DATA_DIR = (" + dirs + ")\r\nDATA_FORMAT = (" + formats + ")\r\n" + extra);
  }
  ProgramResult qmx(const std::string& args) { return runProgram(buildDir() + "/qmx " + args, tmp.path()); }
  ProgramResult dump(const std::string& args) { return runProgram(buildDir() + "/qmxdump " + args, tmp.path()); }
  // The last line qmxdump prints, or an empty string when it prints nothing, so a missing security
  // fails the comparison without indexing an empty vector.
  std::string lastLine(const std::string& args) {
    auto all = lines(dump(args).out);
    return all.empty() ? "" : all.back();
  }
  TempDir tmp;
};

// The prices are stored, but what the run said is lost with its log: no
// "Completed", the reason on standard error, and a failing exit code.
TEST_F(UpdateRunTest, ALogThatCannotBeWrittenIsNoSuccess) {
  // A directory named QMX.LOG makes the log impossible to open, while the price files can still be
  // written.
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  writeText(tmp.file("QUOTES.PRN"), "IBM,1261207,41,40,40.5,30000\n");
  fs::create_directory(tmp.file("QMX.LOG"));
  auto r = qmx("-a QUOTES.PRN");
  EXPECT_EQ(r.exitCode, 104) << r.out << r.err;
  EXPECT_NE(r.err.find("Unable to open QMX.LOG: Is a directory"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Completed"), std::string::npos) << r.out;
  // The quote still reaches IBM's file even though the run as a whole fails.
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,0,41,40,40.5,30000,0");
}

TEST_F(UpdateRunTest, DailyQuotesAreAppendedAndReported) {
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  writeText(tmp.file("QUOTES.PRN"),
            "DEC,1261207,42.5,41.5,42,15000\nIBM,1261207,41,40,40.5,30000\nKO,1261207,44,43,43.5,1000\n");
  auto r = qmx("-a QUOTES.PRN");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,0,41,40,40.5,30000,0");
  EXPECT_EQ(lastLine("METASTK DEC"), "1261207,0,42.5,41.5,42,15000,0");
  EXPECT_EQ(lastLine("PRO KO"), "1261207,0,44,43,43.5,1000,0");
  // IBM's directory entry: its last date moves to 1261207 and its count reads 27.
  EXPECT_EQ(lines(dump("METASTK").out)[0], "IBM,INTL BUSINESS MA,F1.DAT,1261102,1261207,D,7,27");
  // MSFT is in PRO but has no quote in QUOTES.PRN, so its last record is the one the example ships
  // with.
  EXPECT_EQ(lastLine("PRO MSFT"), "1261204,43,43.5,42.75,43.25,12100,0") << "not quoted, not touched";

  // Three of the five securities across both directories get a quote.
  EXPECT_NE(r.out.find(" Updated 3 of 5 Historical Data Files (0 duplicates) \n 0 input symbols not found"),
            std::string::npos)
      << r.out;
  std::string report = readText(tmp.file("qmx.rpt"));
  // The report must start at offset 0 with the page header.
  EXPECT_EQ(report.find("                       QMX"), 0u) << "a page header first, no form feed";
  EXPECT_NE(report.find("                        Summary Report for 12/07/2026\r\n"), std::string::npos);
  EXPECT_NE(report.find("INTL BUSINESS M  41.000  40.000  40.500    30000"), std::string::npos) << report;
  // Four header lines plus one line for each of the three updated securities; the reports-only run
  // further down gets 4 + 5 for all five.
  EXPECT_EQ(count(report, "\r\n"), 7);
  std::string log = readText(tmp.file("QMX.LOG"));
  // Text mode turns each line feed into CR LF, as DOS did, also after the
  // CR the message already holds.
  EXPECT_NE(log.find("QMX - Processing quote file 'QUOTES.PRN'\r\r\n"), std::string::npos);
  EXPECT_NE(log.find("Index contains 5 items with space for 4000"), std::string::npos) << log;
  // 48048 is a 48-byte header and 1000 buckets of 48 bytes; the log's 4000 slots are four per
  // bucket, as in the sizing test below.
  EXPECT_EQ(fileSize(tmp.file("QMXSYM.IX")), 48048);
  // One 48-byte record in QMXSYM.DB for each of the five securities.
  EXPECT_EQ(fileSize(tmp.file("QMXSYM.DB")), 5 * 48);
}

// A first run appends 1261207 to IBM, so Q2 can replace a record the program itself wrote.
TEST_F(UpdateRunTest, SameDateReplacesOlderInsertsAndOrderHolds) {
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  writeText(tmp.file("Q1.PRN"), "IBM,1261207,41,40,40.5,30000\n");
  ASSERT_EQ(qmx("-a Q1.PRN").exitCode, 0);
  // Same date as the last record, a day in the middle that is missing,
  // and one that exists, out of order and in two blocks.
  writeText(tmp.file("Q2.PRN"),
            "IBM,1261207,42,41,41.5,31000\nIBM,1261205,43,42,42.5,5000\nDEC,1261207,1,1,1,1\n"
            "IBM,1261203,50,49,49.5,7000\nIBM,1261208,44,43,43.5,9000\n");
  // The lines are out of date order and split by a DEC line into two IBM blocks; the message must
  // still appear only once.
  auto r = qmx("-a Q2.PRN");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(count(r.out, "ASCII input not in date order. Will re-sort."), 1);
  // 28 lines: the 25 shipped records plus Q1's 1261207, Q2's new 1261205 and 1261208; 1261203 and
  // 1261207 are replaced in place.
  auto ibm = lines(dump("METASTK IBM").out);
  ASSERT_EQ(ibm.size(), 28u);
  std::vector<std::string> tail(ibm.end() - 5, ibm.end());
  // Replaced and inserted records carry 0 as their second field, while 1261204, untouched, keeps
  // the value it shipped with.
  EXPECT_EQ(tail, (std::vector<std::string>{"1261203,0,50,49,49.5,7000,0", "1261204,41,41.25,40.25,40.5,14900,0",
                                            "1261205,0,43,42,42.5,5000,0", "1261207,0,42,41,41.5,31000,0",
                                            "1261208,0,44,43,43.5,9000,0"}));
  // The entry's count goes from 27 after the first run to 29, one for each record Q2 adds.
  EXPECT_EQ(lines(dump("METASTK").out)[0], "IBM,INTL BUSINESS MA,F1.DAT,1261102,1261208,D,7,29");
}

TEST_F(UpdateRunTest, DamagedPriceFileIsSkippedAndOthersUpdated) {
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  // DEC's header claims 40 records more than the file holds.
  auto dec = readBytes(tmp.file("METASTK/F2.DAT"));
  // Byte 2 of F2.DAT's header holds the record count the log reports as "header counts 66".
  dec[2] = 66;
  writeBytes(tmp.file("METASTK/F2.DAT"), dec);
  // KO.PRO loses half a record at its end.
  fs::resize_file(tmp.file("PRO/KO.PRO"), 650 - 13);
  writeText(tmp.file("Q.PRN"), "DEC,1261207,1,1,1,100\nIBM,1261207,41,40,40.5,30000\nKO,1261207,44,43,43.5,1000\n");
  auto r = qmx("-a Q.PRN");
  // Both damaged files are still updated and the run exits 0.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,0,41,40,40.5,30000,0");
  auto decLines = lines(dump("METASTK DEC").out);
  ASSERT_EQ(decLines.size(), 26u) << "the 25 real records and the new one";
  EXPECT_EQ(decLines.back(), "1261207,0,1,1,1,100,0");
  auto ko = lines(dump("PRO KO").out);
  ASSERT_EQ(ko.size(), 25u) << "24 whole records and the new one; the cut record is overwritten";
  EXPECT_EQ(ko.back(), "1261207,0,44,43,43.5,1000,0");
  EXPECT_NE(readText(tmp.file("QMX.LOG")).find("header counts 66"), std::string::npos);
}

TEST_F(UpdateRunTest, RecordWithABadDateSkipsItsSecurity) {
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  auto dec = readBytes(tmp.file("METASTK/F2.DAT"));
  // Records are 28 bytes, so 28 * 25 is the start of the 25th record after the header record;
  // 1261399 is reported back as 13/99/2026.
  io::ieeeToMbf(1261399.0f, dec.data() + 28 * 25);  // the last record: month 13
  writeBytes(tmp.file("METASTK/F2.DAT"), dec);
  writeText(tmp.file("Q.PRN"), "DEC,1261207,1,1,1,100\nIBM,1261207,41,40,40.5,30000\n");
  auto r = qmx("-a Q.PRN");
  // A refused line gives exit code 106, here and in the later tests that expect it.
  EXPECT_EQ(r.exitCode, 106) << "DEC's quote was not applied";
  EXPECT_NE(r.out.find("DATA Error in DEC 13/99/2026 Record 25"), std::string::npos) << r.out;
  EXPECT_NE(readText(tmp.file("QMX.LOG")).find("Line refused, cannot be merged into DEC: DEC,1261207"),
            std::string::npos);
  // The whole file is byte-identical: nothing is merged into a security whose history holds a bad
  // date.
  EXPECT_EQ(readBytes(tmp.file("METASTK/F2.DAT")), dec);
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,0,41,40,40.5,30000,0");
  // Only IBM is counted as updated.
  EXPECT_NE(r.out.find(" Updated 1 of 5"), std::string::npos);
}

// A day PRO cannot hold (its day count ends in 2072) is refused for the
// PRO security alone; MetaStock holds it, and the other quotes are stored.
TEST_F(UpdateRunTest, DatesTheFileCannotHoldAreRefusedLineByLine) {
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  // IBM and the first KO quote are dated 2073, KO's second quote is an ordinary day, and 920231
  // names a February 31st.
  writeText(tmp.file("Q.PRN"),
            "IBM,20730105,41,40,40.5,30000\nKO,20730105,44,43,43.5,1000\nKO,1261207,45,44,44.5,1000\n"
            "DEC,920231,1,1,1,1\n");
  auto r = qmx("-a Q.PRN");
  EXPECT_EQ(r.exitCode, 106) << r.out;
  // 20730105 is stored in MetaStock as 1730105.
  EXPECT_EQ(lastLine("METASTK IBM"), "1730105,0,41,40,40.5,30000,0");
  // KO's 2073 line is refused but its 1261207 line from the same file is stored.
  EXPECT_EQ(lastLine("PRO KO"), "1261207,0,45,44,44.5,1000,0");
  EXPECT_EQ(lastLine("METASTK DEC"), "1261204,42,42.25,41.625,41.875,11000,0") << "not touched";
  std::string log = readText(tmp.file("QMX.LOG"));
  EXPECT_NE(log.find("QMX - Line refused, 01/05/2073 cannot be stored in PRO/KO.PRO: KO,20730105,44,43,43.5,1000\r"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("QMX - Line refused, 02/31/1992 is not on the calendar: DEC,920231,1,1,1,1\r"), std::string::npos);
  // Two refused lines, the 2073 KO line and the February 31st DEC line, are counted apart from
  // symbols not found.
  EXPECT_NE(r.out.find(" Updated 2 of 5 Historical Data Files (0 duplicates) \n 0 input symbols not found, 2 input "
                       "lines refused"),
            std::string::npos)
      << r.out;
  // A run with refused lines still says it completed.
  EXPECT_NE(r.out.find("QMX Completed"), std::string::npos) << "what was kept is all on disk";
}

TEST_F(UpdateRunTest, BadInputEndsWithAClearMessage) {
  // One bad input per case, with the exit code and a line of text the run must print.
  struct Case {
    std::string config;
    std::string args;
    int exitCode;
    std::string output;  // expected in standard output or error
  };
  // 255 and the other codes are the low byte of what the program returns; 255 is -1.
  const Case cases[] = {
      {"", "-a NONE.PRN", 255, "aQMX - Unable to open NONE.PRN: No such file or directory"},
      {"EMPTY", "-a Q.PRN", 3, "No historical data files defined..update abandoned"},
      {"ASCII_OUTPUT_FORMAT = 5\r\n", "-a Q.PRN", 6, "QMX - error in ASCII_FILE_FORMAT parm of QMX.CNF (5)"},
      {"", "-D 1 -u", 107, "QMX - The download from CIS did not finish: MODEMPORT '' is not 1 to 4"},
      {"", "-D 4", 107, "This option is not yet implemented"},
      {"", "-Z", 2, "qmx: unknown switch -Z; qmx -h for help"},
      {"", "-h", 0, "Usage: qmx [SWITCH...] [CAPTURE...]"},
      {"", "-N 0 -a Q.PRN", 2, "qmx: -N needs a number from 1 to 10000, not '0'"},
  };
  // The same quote file serves every case that reads one.
  writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\n");
  for (const auto& c : cases) {
    // "EMPTY" is a marker for an empty qmx.cnf, with no directories at all.
    if (c.config == "EMPTY")
      writeText(tmp.file("qmx.cnf"), "");
    else
      config(c.config + (c.config.empty() ? "ASCII_OUTPUT_FORMAT = 2\r\n" : ""));
    auto r = qmx(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.output), std::string::npos) << c.args << "\n" << r.out << r.err;
  }
}

TEST_F(UpdateRunTest, UnopenableDirectoryIsLeftOutWithItsMessages) {
  // An unopenable directory listed first must not stop the second one from being updated.
  config("ASCII_OUTPUT_FORMAT = 2\r\n", "missing,METASTK", "MSP,MSP");
  writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\n");
  auto r = qmx("-a Q.PRN");
  EXPECT_EQ(r.exitCode, 0);
  // The directory's name is shown upper-cased in the message.
  EXPECT_NE(r.out.find("QMX - No historical data files found in (MISSING).\n"
                       "      Historical data updating will not take place."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,0,41,40,40.5,30000,0");
  // The unopenable entry is not removed from qmx.cnf.
  EXPECT_NE(readText(tmp.file("qmx.cnf")).find("missing"), std::string::npos) << "the setting stays";
}

TEST_F(UpdateRunTest, InvalidNumberAbortsWithoutTouchingTheFile) {
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  auto before = readBytes(tmp.file("METASTK/F1.DAT"));
  // nan in the low field is the numeric fault the expected message names as LOW.
  writeText(tmp.file("Q.PRN"), "IBM,1261207,41,nan,40.5,30000\n");
  auto r = qmx("-a Q.PRN");
  EXPECT_EQ(r.exitCode, 8);
  EXPECT_NE(r.out.find("Numeric error INVALID\t (129) occurred while processsing ticker for"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("IBM for date 12/07/2026. Field in error was LOW."), std::string::npos);
  // A numeric error ends the run before any byte of IBM's file is written, and the dump afterwards
  // still reads the directory.
  EXPECT_EQ(readBytes(tmp.file("METASTK/F1.DAT")), before);
  EXPECT_EQ(dump("METASTK").exitCode, 0);
}

TEST_F(UpdateRunTest, NewSymbolsGoToAFirstProDirectoryOrAreSkipped) {
  // PRO is listed first, so the unknown NEWCO is added to PRO and not to METASTK.
  config("ASCII_OUTPUT_FORMAT = 2\r\n", "PRO,METASTK", "PRO,MSP");
  writeText(tmp.file("Q.PRN"), "NEWCO,1261207,10,9,9.5,100\n../EVIL,1261207,1,1,1,1\n");
  auto r = qmx("-a Q.PRN");
  EXPECT_EQ(r.exitCode, 106) << "the ../EVIL line was refused";
  EXPECT_NE(r.out.find("Unable to add ../EVIL to PRO (the symbol cannot name a file"), std::string::npos) << r.out;
  EXPECT_EQ(lastLine("PRO NEWCO"), "1261207,0,10,9,9.5,100,0");
  // The ../EVIL symbol creates no file above the PRO directory.
  EXPECT_FALSE(fs::exists(tmp.file("EVIL.PRO")));
  EXPECT_NE(r.out.find(" 1 input symbols not found"), std::string::npos) << r.out;

  // Back to the default directories, with missing symbols skipped instead of added.
  config("ASCII_OUTPUT_FORMAT = 2\r\nSKIP_MISSING_SYMBOLS = 1\r\n");
  writeText(tmp.file("Q.PRN"), "XYZ,1261207,1,1,1,1\nXYZ,1261208,1,1,1,1\n");
  r = qmx("-a Q.PRN");
  // XYZ has two lines but counts once as a symbol not found.
  EXPECT_NE(r.out.find(" 1 input symbols not found"), std::string::npos) << r.out;
  EXPECT_EQ(dump("METASTK").out.find("XYZ"), std::string::npos);
}

TEST_F(UpdateRunTest, LinesWithoutSymbolTakeTheFileName) {
  // Layout 8 holds no symbol, so the file name IBM.PRN names the security.
  config("ASCII_OUTPUT_FORMAT = 8\r\n");
  writeText(tmp.file("IBM.PRN"), "261207,41,40,40.5,30000\n");
  auto r = qmx("-a IBM.PRN");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,0,41,40,40.5,30000,0") << "26 is 2026 by the window";
}

TEST_F(UpdateRunTest, ReverifyKeepsRecordsBeyondTheLookback) {
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  auto before = lines(dump("METASTK IBM").out);
  writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\n");
  // A lookback of 10 records is shorter than IBM's history; the rescan must leave the older
  // records as they were.
  auto r = qmx("-v -m 10 -a Q.PRN");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  auto after = lines(dump("METASTK IBM").out);
  ASSERT_EQ(after.size(), before.size() + 1);
  // Every earlier record is unchanged and the one new record follows them.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
}

// The lookback never costs a quote: a history longer than it, rescanned
// for a fresh index, takes every quote, and a file with more quotes for
// one security than the lookback is stored in passes.
TEST_F(UpdateRunTest, TheLookbackNeverDropsAQuote) {
  // 6000 consecutive days from one base; only day 11 (i == 10) has a high of 500, every other high
  // is 11.
  std::vector<Day> days;
  for (int i = 0; i < 6000; ++i)
    days.push_back(Day{io::dateFromOffset(i, io::kProBaseSerial + 6000), 10, i == 10 ? 500.0f : 11.0f, 9, 10, 1000, 0});
  writeBytes(tmp.file("PRO/LONG.PRO"), proFile(days));
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  std::string quotes;
  std::vector<std::string> expected;
  for (int i = 0; i < 2; ++i) {
    char line[80];
    // Offsets 6000 and 6001 give the two days right after the history's last one.
    std::snprintf(line, sizeof line, "%.0f", io::dateFromOffset(6000 + i, io::kProBaseSerial + 6000));
    quotes += "LONG," + std::string(line) + ",100,9,10,1000\n";
    expected.push_back(std::string(line) + ",0,100,9,10,1000,0");
  }
  writeText(tmp.file("Q.PRN"), quotes);
  auto r = qmx("-a Q.PRN");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  auto stored = lines(dump("PRO LONG").out);
  // 6000 history records and both new quotes.
  ASSERT_EQ(stored.size(), 6002u);
  EXPECT_EQ(std::vector<std::string>(stored.end() - 2, stored.end()), expected);
  // Every quote's high of 100 is below day 11's 500, so no new high is reported once the whole
  // history is read.
  EXPECT_EQ(readText(tmp.file("qmx.rpt")).find("NH"), std::string::npos) << "500 on day 11 is the highest high";

  // 120 quotes for IBM with a lookback of 50, the later half first: the
  // earlier half goes in before tails longer than the lookback.
  quotes.clear();
  expected.clear();
  std::vector<std::string> quoteLines;
  // Offset of IBM's last shipped date; adding 1 to 120 gives the next 120 days.
  int last = io::offsetFromDate(1261204, 30000);
  for (int i = 1; i <= 120; ++i) {
    float date = io::dateFromOffset(last + i, 30000);
    char line[80], dumped[80];
    std::snprintf(line, sizeof line, "IBM,%.0f,%d,%d,%d,%d\n", date, 100 + i, 90 + i, 95 + i, 1000 + i);
    std::snprintf(dumped, sizeof dumped, "%.0f,0,%d,%d,%d,%d,0", date, 100 + i, 90 + i, 95 + i, 1000 + i);
    quoteLines.push_back(line);
    expected.push_back(dumped);
  }
  // Quotes 61 to 120 come first in the file, then 1 to 60, so the earlier half must be inserted
  // before a tail longer than the lookback.
  std::rotate(quoteLines.begin(), quoteLines.begin() + 60, quoteLines.end());
  for (const auto& line : quoteLines) quotes += line;
  writeText(tmp.file("Q.PRN"), quotes);
  r = qmx("-m 50 -a Q.PRN");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find(" Updated 1 of "), std::string::npos) << r.out;
  stored = lines(dump("METASTK IBM").out);
  // The 25 shipped records and all 120 quotes, with the last 120 lines in date order.
  ASSERT_EQ(stored.size(), 25u + 120u);
  EXPECT_EQ(std::vector<std::string>(stored.end() - 120, stored.end()), expected);
  // Storing in passes still gives IBM a single report line.
  EXPECT_EQ(count(readText(tmp.file("qmx.rpt")), "INTL BUSINESS M"), 1) << "one report line for the security";
}

TEST_F(UpdateRunTest, VolumeAverageCoversTheDaysBeforeTheLatest) {
  // 200 days: 150 of volume 1000, then 50 of 2000. A latest volume of
  // 3000 is +50% over the 50 days before it (a rescan on the first run);
  // the next day's 3030 is +50% over 49 days of 2000 and that 3000.
  std::vector<Day> days;
  float date = 1000103;
  for (int i = 0; i < 200; ++i) {
    // Next serial after the current date; serials whose weekday is 0 or 6 are skipped.
    int serial = io::offsetFromDate(date, 30000) + 1;
    while (io::weekdayOfSerial(serial + 30000) == 0 || io::weekdayOfSerial(serial + 30000) == 6) ++serial;
    // The first 150 days have volume 1000, the last 50 have 2000.
    days.push_back(Day{date, 10, 11, 9, 10, i < 150 ? 1000.0f : 2000.0f, 0});
    // After the loop, date is the day after the last one stored, the first quote's date.
    date = io::dateFromOffset(serial, 30000);
  }
  writeBytes(tmp.file("PRO/AVG.PRO"), proFile(days));
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  // 3000 over fifty days of 2000 is +50%; 3030 over (49 * 2000 + 3000) / 50 = 2020 is +50% again.
  for (float volume : {3000.0f, 3030.0f}) {
    char quote[80];
    std::snprintf(quote, sizeof quote, "AVG,%.0f,11,9,10,%.0f\n", date, volume);
    writeText(tmp.file("Q.PRN"), quote);
    auto r = qmx("-a Q.PRN");
    // The report must show the volume followed by its +50.0% change.
    EXPECT_NE(r.out.find(std::to_string(static_cast<int>(volume)) + "   +50.0%"), std::string::npos) << r.out;
    // Moves date on to the next serial past weekdays 0 and 6 for the second run's quote.
    int serial = io::offsetFromDate(date, 30000) + 1;
    while (io::weekdayOfSerial(serial + 30000) == 0 || io::weekdayOfSerial(serial + 30000) == 6) ++serial;
    date = io::dateFromOffset(serial, 30000);
  }
}

TEST_F(UpdateRunTest, SplitNoticeWhenAsked) {
  // The close of 20.25 is half of the last close of 40.5, which the notice reads as a 2:1 split.
  config("ASCII_OUTPUT_FORMAT = 2\r\nSPLIT_NOTIFY = Y\r\n");
  writeText(tmp.file("Q.PRN"), "IBM,1261207,21,20,20.25,30000\n");
  auto r = qmx("-a Q.PRN");
  EXPECT_NE(r.out.find("QMX - Security IBM (INTL BUSINESS MA) in directory METASTK \n"
                       "      has a possible 2:1 Stock Split as of 12/04/2026\n"
                       "      Previous Close   40.500 Latest Close   20.250"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" and 1 possible split detected"), std::string::npos);
}

TEST_F(UpdateRunTest, ReportsOnlyWritesNothingToPriceFiles) {
  config();
  auto before = readBytes(tmp.file("METASTK/F1.DAT"));
  // -r only reports; F1.DAT must keep every byte.
  auto r = qmx("-r");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(readBytes(tmp.file("METASTK/F1.DAT")), before);
  // Four header lines and one line for each of the five securities.
  EXPECT_EQ(count(readText(tmp.file("qmx.rpt")), "\r\n"), 4 + 5);
}

TEST_F(UpdateRunTest, UnupdatedListNamesTheLaggards) {
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\n");
  // -M lists securities whose last date is behind; IBM got its quote, so only the others appear.
  auto r = qmx("-M -a Q.PRN");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("DEC          12/04/2026       METASTK"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("IBM          12/"), std::string::npos);
}

TEST_F(UpdateRunTest, FreeFinancialNetworkFilesGoToThePriceFiles) {
  config("ASCII_OUTPUT_FORMAT = 6\r\n");
  fs::create_directory(tmp.file("FFN"));
  // The date comes from the file name; KO's line holds a single price and nothing else.
  writeText(tmp.file("FFN/1261207.PRN"), "IBM,41,41.5,40,40.75,30000,0\nKO,43.5\n");
  // Quoted so the shell leaves the backslash in the path for the program.
  auto r = qmx("'FFN\\1261207.PRN'");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,41,41.5,40,40.75,30000,0");
  // KO's one price fills every price field and its volume is 0.
  EXPECT_EQ(lastLine("PRO KO"), "1261207,43.5,43.5,43.5,43.5,0,0");
  // The converted lines are written to QMXASC.PRN with four decimals and CR LF.
  EXPECT_EQ(
      readText(tmp.file("QMXASC.PRN")),
      "IBM,1261207,41.0000,41.5000,40.0000,40.7500,30000,0\r\nKO,1261207,43.5000,43.5000,43.5000,43.5000,0,0\r\n");
  EXPECT_NE(readText(tmp.file("qmx.cnf")).find("ASCII_OUTPUT_FORMAT = 6"), std::string::npos)
      << "the switch to layout 3 is for the run only";
}

TEST_F(UpdateRunTest, ConvertOnlyReturnsTheConvertersResult) {
  config("ASCII_OUTPUT_FORMAT = 6\r\n");
  auto none = qmx("-x NOTHING*.PRN");
  // -6 as a byte is 256 - 6 = 250.
  EXPECT_EQ(none.exitCode, 250) << "-6 as an exit code";
  EXPECT_NE(none.out.find("No RAW QUOTE FILES found that match 'NOTHING*.PRN'"), std::string::npos);
  EXPECT_EQ(none.out.find("Updated"), std::string::npos) << "no summary";
  // A matching file converts, but -x stops there and writes no price file.
  writeText(tmp.file("1261207.PRN"), "IBM,41,41.5,40,40.75,30000,0\n");
  auto some = qmx("-x 1261207.PRN");
  EXPECT_EQ(some.exitCode, 0);
  EXPECT_TRUE(fs::exists(tmp.file("QMXASC.PRN")));
  EXPECT_EQ(lastLine("METASTK IBM"), "1261204,41,41.25,40.25,40.5,14900,0") << "nothing updated";
}

TEST_F(UpdateRunTest, CustomLayoutFromTheCommandLine) {
  config();
  // Spaces after the commas are accepted; the layout letters give each field's column from 1 to 6.
  writeText(tmp.file("MINE.TXT"), "IBM, 41, 40, 40.75, 30000, 1261207\nKO,44,43,43.5,12000,1261207\n");
  auto r = qmx("-F shlcvd -a MINE.TXT");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // With no open-interest column the volume is stored in its place, and the open takes the close.
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,40.75,41,40,40.75,30000,30000") << "a missing OI takes the volume";
  EXPECT_EQ(lastLine("PRO KO"), "1261207,43.5,44,43,43.5,12000,12000");
  // The -F letters are saved as a layout file, one field per line in column order.
  EXPECT_EQ(readText(tmp.file("CMDLINE.FMT")),
            "TYPE=CSV\r\nSYMBOL = (1,0,0)\r\nHIGH = (2,0,0)\r\nLOW = (3,0,0)\r\nCLOSE = (4,0,0)\r\n"
            "VOLUME = (5,0,0)\r\nDATE = (6,0,0)\r\n");
}

TEST_F(UpdateRunTest, DamagedSymbolIndexNeverMisplacesAQuote) {
  // The index is a cache: whatever its bytes say, each quote lands in its
  // own security's file, once, in date order.
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  // The first run builds QMXSYM.IX and QMXSYM.DB for these securities.
  writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\nKO,1261207,44,43,43.5,1000\n");
  ASSERT_EQ(qmx("-a Q.PRN").exitCode, 0);
  auto goodIx = readBytes(tmp.file("QMXSYM.IX"));
  auto goodDb = readBytes(tmp.file("QMXSYM.DB"));
  auto ibm = lines(dump("METASTK IBM").out), dec = lines(dump("METASTK DEC").out), ko = lines(dump("PRO KO").out);
  // A fixed seed makes every round's damage the same from one run to the next.
  std::mt19937 random(5);
  for (int round = 0; round < 30; ++round) {
    auto ix = goodIx, db = goodDb;
    for (int flips = 0; flips < 8; ++flips) {
      db[random() % db.size()] = static_cast<uint8_t>(random());
      // Eight bytes changed in each file; in QMXSYM.IX the 48-byte header is spared.
      ix[48 + random() % (ix.size() - 48)] = static_cast<uint8_t>(random());
    }
    // Every fifth round, one of the header's bytes from 4 to 13 is changed as well.
    if (round % 5 == 0) ix[4 + random() % 10] = static_cast<uint8_t>(random());
    writeBytes(tmp.file("QMXSYM.IX"), ix);
    writeBytes(tmp.file("QMXSYM.DB"), db);
    // Each round reapplies the same quotes to the same data; the price files must read exactly as
    // after the first run.
    auto r = qmx("-a Q.PRN");
    ASSERT_EQ(r.exitCode, 0) << round << r.out;
    ASSERT_EQ(lines(dump("METASTK IBM").out), ibm) << round;
    ASSERT_EQ(lines(dump("METASTK DEC").out), dec) << round;
    ASSERT_EQ(lines(dump("PRO KO").out), ko) << round;
  }
}

TEST_F(UpdateRunTest, DamagedIndexEntriesAreMadeAgain) {
  // A first run builds the index; the second run's quotes must land as they
  // do on the undamaged index, whatever single fault the index holds, with
  // and without the verification pass.
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  writeText(tmp.file("Q1.PRN"), "IBM,1261207,41,40,40.5,30000\n");
  ASSERT_EQ(qmx("-a Q1.PRN").exitCode, 0);
  // Snapshots of both directories after the first run, so each case starts from the same price
  // files.
  fs::copy(tmp.file("METASTK"), tmp.file("METASTK.0"));
  fs::copy(tmp.file("PRO"), tmp.file("PRO.0"));
  const auto goodIx = readBytes(tmp.file("QMXSYM.IX"));
  const auto goodDb = readBytes(tmp.file("QMXSYM.DB"));
  ASSERT_EQ(goodDb.size(), 5u * 48);
  writeText(tmp.file("Q2.PRN"), "IBM,1261208,42,41,41.5,31000\nDEC,1261208,1,1,1,100\nKO,1261208,44,43,43.5,1000\n");
  // Puts back both directories from the snapshots and writes the given index files.
  auto restore = [&](const std::vector<uint8_t>& ix, const std::vector<uint8_t>& db) {
    for (const char* dir : {"METASTK", "PRO"}) {
      fs::remove_all(tmp.file(dir));
      fs::copy(tmp.file(std::string(dir) + ".0"), tmp.file(dir));
    }
    writeBytes(tmp.file("QMXSYM.IX"), ix);
    writeBytes(tmp.file("QMXSYM.DB"), db);
  };
  auto prices = [&] {
    return dump("METASTK IBM").out + dump("METASTK DEC").out + dump("PRO KO").out + dump("PRO MSFT").out;
  };
  // The run on the undamaged index gives the prices every damaged case must match.
  restore(goodIx, goodDb);
  ASSERT_EQ(qmx("-a Q2.PRN").exitCode, 0);
  const std::string expected = prices();

  // The entry (IX) and record (DB) of a symbol's first occurrence.
  auto slot = [&](const std::string& symbol) {
    // A symbol followed by bytes 1 and 0 marks its entry; the search starts past the 48-byte
    // header and returns the entry's byte offset.
    std::string key = symbol + '\1' + '\0';
    auto at = std::search(goodIx.begin() + 48, goodIx.end(), key.begin(), key.end());
    EXPECT_NE(at, goodIx.end()) << symbol;
    return static_cast<size_t>(at - goodIx.begin());
  };
  // Offset of the first 48-byte record in QMXSYM.DB that starts with the symbol and a NUL.
  auto record = [&](const std::string& symbol) {
    std::string stored = symbol + '\0';
    for (size_t at = 0; at < goodDb.size(); at += 48) {
      if (std::equal(stored.begin(), stored.end(), goodDb.begin() + static_cast<long>(at))) return at;
    }
    ADD_FAILURE() << symbol;
    return size_t{0};
  };
  const std::string rebuilt = "; the index is made again";
  const std::string replaced = "; the entry is made again";
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>& ix, std::vector<uint8_t>& db)> damage;
    std::string logged;
  };
  // Bytes 10 and 11 of an entry give the record the log names; in a record, byte 9 is the
  // directory (7 is logged as directory 8) and byte 10 its record within it.
  const Case cases[] = {
      {"PRO entry leading to record 0", [&](auto& ix, auto&) { ix[slot("KO") + 10] = ix[slot("KO") + 11] = 0; },
       "Symbol index entry for KO is damaged (record 0, QMXSYM.DB holds 5)" + rebuilt},
      {"entry leading past the end", [&](auto& ix, auto&) { ix[slot("IBM") + 10] = 6; },
       "Symbol index entry for IBM is damaged (record 6, QMXSYM.DB holds 5)" + rebuilt},
      {"record of another symbol", [&](auto&, auto& db) { db[record("DEC") + 2] = 'X'; },
       "Symbol index entry for DEC is damaged (record 2 holds 'DEX')" + rebuilt},
      {"record file cut short", [](auto&, auto& db) { db.resize(2 * 48 + 30); }, "QMXSYM.DB holds 2)" + rebuilt},
      {"key file cut short", [](auto& ix, auto&) { ix.resize(1000); },
       "QMXSYM.IX is damaged; the symbol index is made again"},
      {"directory beyond those opened", [&](auto&, auto& db) { db[record("DEC") + 9] = 7; },
       "Symbol index entry for DEC is damaged (record 2 of directory 8 is not there)" + replaced},
      {"MetaStock record beyond the count", [&](auto&, auto& db) { db[record("IBM") + 10] = 200; },
       "Symbol index entry for IBM is damaged (record 200 of directory 1 is not there)" + replaced},
  };
  for (const auto& c : cases) {
    // Each fault is tried with and without -RN.
    for (const char* verify : {"", "-RN "}) {
      SCOPED_TRACE(std::string(c.name) + " " + verify);
      auto ix = goodIx, db = goodDb;
      c.damage(ix, db);
      restore(ix, db);
      auto r = qmx(std::string(verify) + "-a Q2.PRN");
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      // A damaged index must never trip an assertion in the program.
      EXPECT_EQ((r.out + r.err).find("Assertion failed"), std::string::npos) << r.out << r.err;
      EXPECT_NE(readText(tmp.file("QMX.LOG")).find(c.logged), std::string::npos) << readText(tmp.file("QMX.LOG"));
      EXPECT_EQ(prices(), expected);
      EXPECT_NE(r.out.find("(0 duplicates)"), std::string::npos) << r.out;
      // When only one entry is replaced, QMXSYM.DB keeps its five records.
      if (c.logged.find(replaced) != std::string::npos) {
        EXPECT_EQ(fileSize(tmp.file("QMXSYM.DB")), 5 * 48) << "the entry is taken over, no occurrence is added";
      }
      // Whatever was made again is whole: the next run repairs nothing.
      auto next = qmx("-a Q2.PRN");
      EXPECT_EQ(readText(tmp.file("QMX.LOG")).find("is damaged"), std::string::npos) << readText(tmp.file("QMX.LOG"));
      EXPECT_NE(next.out.find("(0 duplicates)"), std::string::npos) << next.out;
    }
  }
}

TEST_F(UpdateRunTest, FailedIndexWriteIsReportedAndNotASuccess) {
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\nKO,1261207,44,43,43.5,1000\n");
  ASSERT_EQ(qmx("-a Q.PRN").exitCode, 0);
  // An empty table, and a record file on which every write fails as on a
  // full disk.
  auto ix = readBytes(tmp.file("QMXSYM.IX"));
  // Zeroes every byte after the 48-byte header, so the table holds no entry.
  std::fill(ix.begin() + 48, ix.end(), 0);
  writeBytes(tmp.file("QMXSYM.IX"), ix);
  fs::remove(tmp.file("QMXSYM.DB"));
  // On Linux every write to /dev/full fails with "No space left on device".
  fs::create_symlink("/dev/full", tmp.file("QMXSYM.DB"));
  writeText(tmp.file("Q.PRN"), "IBM,1261208,42,41,41.5,31000\nKO,1261208,45,44,44.5,1000\n");
  auto r = qmx("-a Q.PRN");
  EXPECT_EQ(r.exitCode, 104) << r.out << r.err;
  // The message names the record file by its full path.
  std::string failure = "QMX - Unable to write " + tmp.file("QMXSYM.DB") + ": No space left on device\n";
  // The failure is printed once, however many writes fail.
  EXPECT_EQ(count(r.out, failure), 1) << "one line per cause\n" << r.out;
  EXPECT_NE(readText(tmp.file("QMX.LOG")).find(failure.substr(0, failure.size() - 1)), std::string::npos);
  EXPECT_EQ(r.out.find("Completed"), std::string::npos) << r.out;
  EXPECT_EQ((r.out + r.err).find("Assertion failed"), std::string::npos) << r.err;
  // Both quotes are stored although the index cannot be written.
  EXPECT_EQ(lastLine("METASTK IBM"), "1261208,0,42,41,41.5,31000,0") << "the price files do not need the index";
  EXPECT_EQ(lastLine("PRO KO"), "1261208,0,45,44,44.5,1000,0");
}

TEST_F(UpdateRunTest, SymbolIndexIsSizedForTheDirectories) {
  fs::create_directory(tmp.file("MANY"));
  auto addFiles = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      fs::copy_file(tmp.file("PRO/KO.PRO"), tmp.file("MANY/T" + std::to_string(i) + ".PRO"));
  };
  // MAX_SYMBOLS = 10 gives 10 buckets of four slots, 40 in all.
  config("ASCII_OUTPUT_FORMAT = 2\r\nMAX_SYMBOLS = 10\r\n", "MANY", "PRO");
  writeText(tmp.file("Q.PRN"), "T0,1261207,44,43,43.5,1000\n");
  auto run = [&](const std::string& label) {
    SCOPED_TRACE(label);
    auto r = qmx("-a Q.PRN");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return readText(tmp.file("QMX.LOG"));
  };
  const std::string grown =
      "QMX - The symbol index is more than half full (30 keys in 40 slots); it is made bigger, 61 buckets";

  addFiles(0, 5);
  run("five securities: MAX_SYMBOLS buckets");
  // 48-byte header and 10 buckets of 48 bytes.
  EXPECT_EQ(fileSize(tmp.file("QMXSYM.IX")), 48 + 10 * 48);
  addFiles(5, 30);
  // Thirty securities fill 30 of the 40 slots; the table is not grown on this run.
  std::string log = run("thirty securities enter the small table");
  EXPECT_NE(log.find("Index contains 30 items with space for 40"), std::string::npos) << log;
  // The next run finds 30 keys in 40 slots, more than half, and grows to 61 buckets, 244 slots.
  log = run("found more than half full");
  EXPECT_NE(log.find(grown), std::string::npos) << log;
  EXPECT_NE(log.find("Index contains 30 items with space for 244"), std::string::npos) << log;
  EXPECT_EQ(fileSize(tmp.file("QMXSYM.IX")), 48 + 61 * 48);
  // 30 keys in 244 slots is under half, so nothing grows.
  log = run("again: nothing grows");
  EXPECT_EQ(log.find("made bigger"), std::string::npos) << log;
  EXPECT_EQ(fileSize(tmp.file("QMXSYM.DB")), 30 * 48);

  fs::remove(tmp.file("QMXSYM.IX"));
  fs::remove(tmp.file("QMXSYM.DB"));
  // Building from nothing for 30 securities gives the same 61 buckets as growing.
  run("made anew: twice the securities");
  EXPECT_EQ(fileSize(tmp.file("QMXSYM.IX")), 48 + 61 * 48);
  EXPECT_EQ(fileSize(tmp.file("QMXSYM.DB")), 30 * 48);
}

TEST_F(UpdateRunTest, SymbolsInTwoDirectoriesAreReportedAsDuplicates) {
  fs::copy(tmp.file("METASTK"), tmp.file("COPY"));
  config("ASCII_OUTPUT_FORMAT = 2\r\n", "METASTK,COPY", "MSP,MSP");
  writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\n");
  auto r = qmx("-a Q.PRN");
  // Six files, three in each directory; each of COPY's three repeats a METASTK symbol.
  EXPECT_NE(r.out.find(" Updated 1 of 6 Historical Data Files (3 duplicates)"), std::string::npos) << r.out;
  std::string log = readText(tmp.file("QMX.LOG"));
  EXPECT_NE(log.find("QMX - Duplicate data follows for directory COPY\r\r\n         First      Last\r\r\nSymbol   Date "
                     "      Date"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("IBM      11/02/2026 12/04/2026\r\r\n"), std::string::npos) << log;
  // The quote goes to METASTK, listed first; COPY's IBM keeps its last shipped record.
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,0,41,40,40.5,30000,0") << "the first directory holds the quote";
  EXPECT_EQ(lastLine("COPY IBM"), "1261204,41,41.25,40.25,40.5,14900,0");
}

TEST_F(UpdateRunTest, ServiceCapturesConvertAndUpdate) {
  // A CompuServe Basic Quotes session and a Tradeline page, converted and
  // applied in one run.
  config("ASCII_OUTPUT_FORMAT = 3\r\n");
  fs::create_directory(tmp.file("CAP"));
  writeText(tmp.file("CAP/1207.CIS"),
            "CompuServe Information Service\n"
            "16:40 EST Monday 07-Dec-126\n"
            "Interface: 110\n"
            ":IBM,DEC\n"
            "30000 41 1 0.25\n"
            "15000 42.5 1 0.5\n");
  std::string row = "12/07/126 120000";
  // Pads the date and number out so the prices start at column 28.
  row.resize(28, ' ');  // the prices start at column 28
  writeText(tmp.file("CAP/1207.TRD"), "                            TRADELINE (R)\nIssue:  KO\n" + row + "44 43 43.5\n");
  auto converted = qmx("-x 'CAP/1207.*'");
  EXPECT_EQ(converted.exitCode, 0) << converted.out;
  // The converted rows come out in DEC, IBM, KO order, although the session names IBM first.
  EXPECT_EQ(readText(tmp.file("QMXASC.PRN")),
            "DEC,1261207,42.0000,42.5000,41.5000,42.0000,15000,0\r\n"
            "IBM,1261207,40.7500,41.0000,40.0000,40.7500,30000,0\r\n"
            "KO,1261207,43.5000,44.0000,43.0000,43.5000,1200,0\r\n");
  // The same captures as arguments are converted and applied in one run.
  auto r = qmx("'CAP/1207.*'");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,40.75,41,40,40.75,30000,0");
  EXPECT_EQ(lastLine("METASTK DEC"), "1261207,42,42.5,41.5,42,15000,0");
  EXPECT_EQ(lastLine("PRO KO"), "1261207,43.5,44,43,43.5,1200,0");
}

TEST_F(UpdateRunTest, DailyQuotesNeverGoToAnIntradaySeries) {
  fs::create_directory(tmp.file("MS"));
  // The intraday series comes first in MASTER, as the first match.
  writeBytes(tmp.file("MS/MASTER"), masterFile({{1, "ES", "ES", 7, 'I'}, {2, "ES", "ES"}}));
  auto intraday = intradayFile({Bar{1261204, 93000, 1, 2, 3, 4, 5, 0}});
  writeBytes(tmp.file("MS/F1.DAT"), intraday);
  writeBytes(tmp.file("MS/F2.DAT"), datFile({Day{1261204, 1, 2, 3, 4, 5, 0}}));
  config("", "MS", "MSP");
  writeText(tmp.file("QUOTES.PRN"), "ES,1261207,42.5,41.5,42,15000\n");
  auto r = qmx("-a QUOTES.PRN");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The intraday file is byte-identical after the run.
  EXPECT_EQ(readBytes(tmp.file("MS/F1.DAT")), intraday);
  // The D argument makes qmxdump read the daily ES series.
  EXPECT_EQ(lastLine("MS ES D"), "1261207,0,42.5,41.5,42,15000,0");
}

// A directory whose MASTER is full: quotes for XMASTER's securities go to
// their F<n>.MWD files, on the first run and through the index on the next.
TEST_F(UpdateRunTest, XmasterSecuritiesAreUpdatedInTheirOwnFiles) {
  fs::create_directory(tmp.file("MS"));
  std::vector<MasterEntry> entries;
  // 255 entries fill MASTER; the next security, 256, is in XMASTER.
  for (int i = 1; i <= 255; ++i) entries.push_back({i, "S" + std::to_string(i), "N"});
  writeBytes(tmp.file("MS/MASTER"), masterFile(entries));
  writeBytes(tmp.file("MS/F1.DAT"), datFile({Day{1261204, 1, 2, 3, 4, 5, 0}}));
  writeBytes(tmp.file("MS/XMASTER"),
             xmasterFile({{256, "BHP", "BHP BILLITON LIMITED", 0x7F, 'D', 20261204, 20261204}}));
  writeBytes(tmp.file("MS/F256.MWD"), datFile({Day{1261204, 1, 2, 3, 4, 5, 0}}));
  config("", "MS", "MSP");
  // Two runs: the first finds BHP in XMASTER, the second goes through the index it built.
  for (const char* day : {"1261207", "1261208"}) {
    writeText(tmp.file("QUOTES.PRN"), std::string("BHP,") + day + ",42.5,41.5,42,15000\nS1," + day + ",2,1,1.5,100\n");
    auto r = qmx("-a QUOTES.PRN");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(lastLine("MS BHP"), std::string(day) + ",0,42.5,41.5,42,15000,0");
  }
  // The one day written here and the two quotes make F256.MWD 28 * 4 bytes.
  EXPECT_EQ(fileSize(tmp.file("MS/F256.MWD")), 28 * 4);
  // 53 * 256 is MASTER's 53-byte header and 255 entries of 53 bytes; BHP gains no entry there.
  EXPECT_EQ(fileSize(tmp.file("MS/MASTER")), 53 * 256) << "no second copy in MASTER";
  auto x = readBytes(tmp.file("MS/XMASTER"));
  EXPECT_EQ(x.size(), 300u);
  // XMASTER is a 150-byte header and one 150-byte record; bytes 116 to 119 of the record,
  // little-endian, hold the last date 20261208.
  EXPECT_EQ(x[150 + 116] | (x[150 + 117] << 8) | (x[150 + 118] << 16) | (x[150 + 119] << 24), 20261208);
}

// Quote files as other tools write them: a byte-order mark, lower-case
// symbols, blank lines. Each quote reaches its security once, upper-case.
TEST_F(UpdateRunTest, ByteOrderMarkCaseAndBlankLinesAreNoStrangers) {
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  // A UTF-8 byte-order mark, lower-case symbols, an empty line and a line of two spaces.
  writeText(tmp.file("QUOTES.PRN"), "\xEF\xBB\xBFko,1261207,44,43,43.5,1000\n\n  \nibm,1261207,41,40,40.5,30000\n");
  auto r = qmx("-a QUOTES.PRN");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(lastLine("PRO KO"), "1261207,0,44,43,43.5,1000,0");
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,0,41,40,40.5,30000,0");
  // Neither the mark nor the blank lines are logged as lines of another format.
  EXPECT_EQ(count(readText(tmp.file("QMX.LOG")), "not ASCII Format"), 0);
  for (const auto& entry : fs::directory_iterator(tmp.file("PRO"))) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name, upper(name)) << "no new file named from a lower-case or marked symbol";
  }
}

// From cron: a skipped symbol is one line, not the prompt nobody can
// answer, and a setting clamped on reading says so in the run's output.
TEST_F(UpdateRunTest, FromCronEachSkipAndSettingIsOneLine) {
  // MAX_LOOKBACK above 10000 is clamped to 10000.
  config("ASCII_OUTPUT_FORMAT = 2\r\nMAX_LOOKBACK = 99999\r\n");
  // ZZZ is in no directory; IBM's date is written as MM/DD/YYYY.
  writeText(tmp.file("Q.PRN"), "ZZZ,1261207,1,1,1,100\nIBM,12/07/2026,41,40,40.5,30000\n");
  auto r = qmx("-a Q.PRN");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ZZZ: not in any data directory, skipped"), std::string::npos) << r.out;
  // No prompt for a missing symbol is printed.
  EXPECT_EQ(r.out.find("Enter the Full Name"), std::string::npos);
  EXPECT_NE(r.out.find("qmx.cnf: MAX_LOOKBACK '99999' is more than 10000; 10000 is used"), std::string::npos);
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,0,41,40,40.5,30000,0");
}

// A quote file may hold any byte: what the run tells of its lines, in the
// log and on the screen (here standard output, which may be a terminal),
// shows a terminal's controls and obeys none.
TEST_F(UpdateRunTest, QuotedLinesAreShownNeverObeyed) {
  config("ASCII_OUTPUT_FORMAT = 2\r\n");
  // DEC's date holds an escape sequence, and KO's symbol holds an OSC sequence ending in BEL and
  // the byte 0x9b.
  writeText(tmp.file("Q.PRN"),
            "IBM,1261207,41,40,40.5,30000\nDEC,12612\x1b[2J07,42.5,41.5,42,15000\n"
            "K\x1b]0;owned\x07\x9bO,1261207,44,43,43.5,1000\n");
  auto r = qmx("-a Q.PRN");
  EXPECT_EQ(r.exitCode, 106) << r.out << r.err;
  std::string log = readText(tmp.file("QMX.LOG"));
  // ESC is shown as ^[ and the line is logged whole.
  EXPECT_NE(log.find("QMX - Line refused, 12612^[[2J07 is not a date: DEC,12612^[[2J07,42.5,41.5,42,15000\r\r\n"),
            std::string::npos)
      << log;
  // The symbol is upper-cased, BEL is shown as ^G and 0x9b as \x9b.
  EXPECT_NE(log.find("QMX - Symbol K^[]0;OWNED^G\\x9bO is in no data directory"), std::string::npos) << log;
  EXPECT_NE(r.out.find("K^[]0;OWNED^G\\x9bO: not in any data directory, skipped\n"), std::string::npos) << r.out;
  // No raw ESC or 0x9b byte reaches the log, standard output or standard error.
  for (const std::string* text : {&log, &r.out, &r.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\x9b'), std::string::npos) << *text;
  }
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,0,41,40,40.5,30000,0");
}

// A NUL in qmx.cnf is damage no setting survives: the program says where
// and stops before it reads or writes anything else, as it does when the
// file cannot be read, so that nothing saves the settings over it.
TEST_F(UpdateRunTest, ANulInTheSettingsStopsTheProgramNamingItsLine) {
  std::string settings = std::string("ASCII_OUTPUT_FORMAT = 2\r\nDATA_DIR = (\"METASTK") + '\0' +
                         "\", PRO)\r\nDATA_FORMAT = (MSP,PRO)\r\n";
  writeText(tmp.file("qmx.cnf"), settings);
  writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\n");
  auto r = qmx("-a Q.PRN");
  EXPECT_EQ(r.exitCode, 104) << r.out << r.err;
  // Standard error names the file and its line number.
  EXPECT_NE(r.err.find("qmx.cnf:2: the line holds a NUL byte; the file is not used until it is mended\n"),
            std::string::npos)
      << r.err;
  // qmx.cnf keeps every byte, the NUL as well.
  EXPECT_EQ(readText(tmp.file("qmx.cnf")), settings);
  // IBM keeps its last shipped record: no quote is applied.
  EXPECT_EQ(lastLine("METASTK IBM"), "1261204,41,41.25,40.25,40.5,14900,0") << "not touched";
}

// A directory whose format was mistyped is left out, said, and the run is
// no success; the other directories are updated.
TEST_F(UpdateRunTest, ADirectoryOfUnknownFormatIsLeftOutAndSaid) {
  // PRO is paired with the unknown format XYZ, METASTK with MSP.
  config("ASCII_OUTPUT_FORMAT = 2\r\n", "PRO,METASTK", "XYZ,MSP");
  writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\n");
  auto r = qmx("-a Q.PRN");
  EXPECT_EQ(r.exitCode, 104) << r.out << r.err;
  // The settings message, and the directory-level one after it, both name PRO.
  EXPECT_NE(r.out.find("DATA_FORMAT 'XYZ' of PRO is not MSP or PRO"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PRO is of no known format"), std::string::npos) << r.out;
  // METASTK is still updated.
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,0,41,40,40.5,30000,0");
}

// A list longer than the settings hold: the directories past the 50th are
// named at start-up, and a run that cannot update them is no success.
TEST_F(UpdateRunTest, DirectoriesPastTheFiftiethAreNamedAndTheRunFails) {
  // METASTK and D1 to D50 make 51 directories, each with format MSP.
  std::string dirs = "METASTK", formats = "MSP";
  for (int i = 1; i <= 50; ++i) {
    dirs += ",D" + std::to_string(i);
    formats += ",MSP";
  }
  config("ASCII_OUTPUT_FORMAT = 2\r\n", dirs, formats);
  writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\n");
  auto r = qmx("-a Q.PRN");
  EXPECT_EQ(r.exitCode, 104) << r.out << r.err;
  // The settings reader names the list one past its limit.
  EXPECT_NE(r.out.find("DATA_DIR lists 51 elements; those past the 50th are not used"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("qmx.cnf lists 51 data directories; only the first 50 are updated"), std::string::npos);
  // METASTK, the first listed, is still updated, though the run exits 104.
  EXPECT_EQ(lastLine("METASTK IBM"), "1261207,0,41,40,40.5,30000,0");
}

}  // namespace
}  // namespace qmx::test
