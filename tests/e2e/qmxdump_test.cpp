// qmxdump on data directories that QMX did not write: the shipped samples
// (made by an independent writer from the documented layouts) and files
// with DOS-style names in other letter cases.
#include <gtest/gtest.h>

#include <filesystem>

#include "io/fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qmx::test {
namespace {

namespace fs = std::filesystem;

class QmxdumpTest : public ::testing::Test {
 protected:
  QmxdumpTest() {
    fs::copy(sourceDir() + "/examples/METASTK", tmp.file("METASTK"));
    fs::copy(sourceDir() + "/examples/PRO", tmp.file("PRO"));
  }
  ProgramResult dump(const std::string& args) { return runProgram(buildDir() + "/qmxdump " + args, tmp.path()); }
  TempDir tmp;
};

TEST_F(QmxdumpTest, ListsAMetaStockDirectory) {
  auto r = dump("METASTK");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "IBM,INTL BUSINESS MA,F1.DAT,1261102,1261204,D,7,26\n"
            "DEC,DIGITAL EQUIP,F2.DAT,1261102,1261204,D,7,26\n"
            "DJ-30,DOW JONES INDUST,F3.DAT,1261102,1261204,D,5,26\n");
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
  EXPECT_EQ(ibm.out.substr(0, ibm.out.find('\n')), "1261102,41,41.25,40.625,40.875,11100,0");
  EXPECT_EQ(std::count(ibm.out.begin(), ibm.out.end(), '\n'), 25);
  auto dj = dump("METASTK DJ-30");
  EXPECT_EQ(dj.out.substr(0, dj.out.find('\n')), "1261102,0,70.25,69.25,69.5,13000,0");
  auto ko = dump("PRO KO");
  EXPECT_EQ(ko.out.substr(ko.out.rfind('\n', ko.out.size() - 2) + 1), "1261204,44,44.25,43.25,43.5,13200,0\n");
}

TEST_F(QmxdumpTest, DosNamesInAnyLetterCase) {
  fs::rename(tmp.file("METASTK/MASTER"), tmp.file("METASTK/master"));
  fs::rename(tmp.file("METASTK/F1.DAT"), tmp.file("METASTK/f1.dat"));
  fs::rename(tmp.file("PRO/KO.PRO"), tmp.file("PRO/ko.pro"));
  EXPECT_EQ(dump("metastk").out.substr(0, 4), "IBM,");
  EXPECT_EQ(dump("METASTK IBM").exitCode, 0);
  EXPECT_EQ(dump("PRO KO").exitCode, 0);
  EXPECT_EQ(dump("PRO").out.substr(0, 10), "KO,KO,ko.p");
}

TEST_F(QmxdumpTest, ErrorsAreOneLineAndExitOne) {
  struct Case {
    std::string args;
    std::string message;
  };
  writeBytes(tmp.file("EMPTY_MASTER"), {});
  fs::create_directory(tmp.file("BROKEN"));
  writeBytes(tmp.file("BROKEN/MASTER"), {});
  const Case cases[] = {
      {"NOWHERE", "qmxdump: no directory NOWHERE\n"},
      {"METASTK XYZ", "qmxdump: no security XYZ in METASTK\n"},
      {"PRO ../METASTK/F1", "qmxdump: no security ../METASTK/F1 in PRO\n"},
      {"BROKEN", "qmxdump: BROKEN/MASTER: no header record\nqmxdump: cannot read MASTER in BROKEN\n"},
  };
  for (const auto& c : cases) {
    auto r = dump(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args;
    EXPECT_EQ(r.err, c.message) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
  EXPECT_EQ(dump("").exitCode, 1);
}

TEST_F(QmxdumpTest, DamagedFilesAreReportedAndReadToTheirRealEnd) {
  // F2.DAT loses its last 10 bytes: the cut record is not shown.
  fs::resize_file(tmp.file("METASTK/F2.DAT"), fs::file_size(tmp.file("METASTK/F2.DAT")) - 10);
  auto r = dump("METASTK DEC");
  EXPECT_EQ(r.exitCode, 1) << "what was printed is not the whole file";
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 24);
  EXPECT_EQ(r.err, "qmxdump: METASTK/F2.DAT: header counts 26, the file holds 24 records\n");
}

// A symbol held as a daily, a weekly and an intraday series, the daily file
// with a stray record after its count.
TEST_F(QmxdumpTest, PicksOneSeriesOfASymbolAndSaysWhichWhenItHasSeveral) {
  fs::create_directory(tmp.file("MS"));
  writeBytes(tmp.file("MS/MASTER"), masterFile({{1, "IBM", "IBM"}, {2, "IBM", "IBM", 5, 'W'},
                                                {3, "IBM", "IBM", 8, 'I'}}));
  writeBytes(tmp.file("MS/F1.DAT"),
             datFile({Day{1261211, 1, 2, 3, 4, 5, 6}, Day{1261214, 9, 9, 9, 9, 9, 9}}, 7, 2));
  writeBytes(tmp.file("MS/F2.DAT"), datFile({Day{1261211, 0, 12, 13, 14, 15, 0}}, 5));
  writeBytes(tmp.file("MS/F3.DAT"), intradayFile({Bar{1261211, 93000, 21, 22, 23, 24, 25, 26}}, 8));
  const std::string daily = "1261211,1,2,3,4,5,6\n";
  const std::string weekly = "1261211,0,12,13,14,15,0\n";
  struct Case {
    std::string args;
    std::string out;
  };
  const Case cases[] = {
      {"MS IBM D", daily},         {"MS IBM W", weekly},     {"MS IBM f2", weekly},
      {"MS IBM F2.DAT", weekly},   {"MS F2", weekly},        {"MS IBM I", "1261211,093000,21,22,23,24,25,26\n"},
  };
  for (const auto& c : cases) {
    auto r = dump(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args << r.err;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
  }
  auto first = dump("MS IBM");
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.out, daily);
  EXPECT_EQ(first.err, "qmxdump: IBM has 3 series: F1.DAT (D), F2.DAT (W), F3.DAT (I); printing F1.DAT\n");
  auto missing = dump("MS IBM M");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "qmxdump: no series M of IBM in MS\n");
}

TEST_F(QmxdumpTest, ExtendedMasterWithoutMasterIsAnError) {
  fs::create_directory(tmp.file("EM"));
  writeBytes(tmp.file("EM/EMASTER"), std::vector<uint8_t>(192, 0));
  auto r = dump("EM");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot read MASTER in EM"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qmx::test
