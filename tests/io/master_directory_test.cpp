#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.h"
#include "io/master_directory.h"
#include "platform/test_env.h"
#include "support/temp_dir.h"

namespace qmx::io {
namespace {

using test::Day;
using test::fileSize;
using test::masterFile;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

SecurityInfo security(const std::string& symbol, const std::string& name, int fields = 7, char periodicity = 'D') {
  SecurityInfo info;
  info.symbol = symbol;
  info.name = name;
  info.fieldCount = static_cast<uint8_t>(fields);
  info.periodicity = static_cast<uint16_t>(periodicity);
  return info;
}

class MasterDirectoryTest : public ::testing::Test {
 protected:
  std::unique_ptr<MasterDirectory> fresh() {
    auto dir = std::make_unique<MasterDirectory>(tmp.file("MS"));
    EXPECT_TRUE(dir->create());
    return dir;
  }
  std::vector<std::string> damage;
  DamageReporter reporter = [this](const std::string&, const std::string& problem) { damage.push_back(problem); };
  TempDir tmp;
};

TEST_F(MasterDirectoryTest, NewDirectoryHasAnEmptyMaster) {
  auto dir = fresh();
  EXPECT_EQ(readBytes(tmp.file("MS/MASTER")), std::vector<uint8_t>(53, 0));
  EXPECT_EQ(dir->count(), 0);
  MasterDirectory again(tmp.file("MS"));
  EXPECT_FALSE(again.create()) << "an existing MASTER is never replaced";
}

TEST_F(MasterDirectoryTest, FirstSecurityBytes) {
  for (int fields : {7, 5}) {
    TempDir t;
    MasterDirectory dir(t.file("MS"));
    ASSERT_TRUE(dir.create());
    ASSERT_TRUE(dir.addSecurity(security("IBM", "INTL BUSINESS MA", fields)));
    auto master = readBytes(t.file("MS/MASTER"));
    ASSERT_EQ(master.size(), 106u);
    EXPECT_EQ(std::vector<uint8_t>(master.begin(), master.begin() + 4), (std::vector<uint8_t>{1, 0, 1, 0}));
    EXPECT_EQ(master[53], 1);
    EXPECT_EQ(master[54], 0x65);
    EXPECT_EQ(master[55], 0x00);
    EXPECT_EQ(master[56], fields * 4);
    EXPECT_EQ(master[57], fields);
    EXPECT_EQ(std::string(master.begin() + 53 + 36, master.begin() + 53 + 50), "IBM           ");
    EXPECT_EQ(std::string(master.begin() + 53 + 7, master.begin() + 53 + 23), "INTL BUSINESS MA");
    EXPECT_EQ(master[53 + 33], 'D');
    EXPECT_EQ(master[53 + 50], ' ');
    EXPECT_EQ(master[53 + 51], ' ');
    EXPECT_EQ(readBytes(t.file("MS/F1.DAT")), std::vector<uint8_t>(static_cast<size_t>(fields * 4), 0));
    std::string dop = test::readText(t.file("MS/F1.DOP"));
    EXPECT_EQ(dop, fields == 7 ? "\"DATE\",0,0\r\n\"OPEN\",5,5\r\n\"HIGH\",5,5\r\n\"LOW\",5,5\r\n\"CLOSE\",5,5\r\n"
                                 "\"VOL\",0,0\r\n\"OI\",0,0\r\n"
                               : "\"DATE\",0,0\r\n\"HIGH\",5,5\r\n\"LOW\",5,5\r\n\"CLOSE\",5,5\r\n\"VOL\",0,0\r\n");
  }
}

TEST_F(MasterDirectoryTest, DeletedFileNumberIsReusedAndMasterKeepsItsLength) {
  auto dir = fresh();
  for (auto s : {"AAA", "BBB", "CCC"}) ASSERT_TRUE(dir->addSecurity(security(s, s)));
  SecurityInfo gone = security("BBB", "");
  ASSERT_TRUE(dir->deleteSecurity(gone));
  EXPECT_EQ(gone.fileName, "F2.DAT");
  EXPECT_FALSE(std::filesystem::exists(tmp.file("MS/F2.DAT")));
  EXPECT_FALSE(std::filesystem::exists(tmp.file("MS/F2.DOP")));
  EXPECT_EQ(fileSize(tmp.file("MS/MASTER")), 53 * 4);
  ASSERT_TRUE(dir->addSecurity(security("DDD", "D")));
  SecurityInfo info;
  ASSERT_TRUE(dir->find("DDD"));
  dir->describe(info);
  EXPECT_EQ(info.fileNumber, 2);
  EXPECT_EQ(dir->highestFileNumber(), 3);
  auto master = readBytes(tmp.file("MS/MASTER"));
  EXPECT_EQ(master[2], 3);
  EXPECT_FALSE(dir->deleteSecurity(gone)) << "already gone";
}

TEST_F(MasterDirectoryTest, SameSymbolNeedsAnotherPeriodicity) {
  auto dir = fresh();
  ASSERT_TRUE(dir->addSecurity(security("IBM", "IBM")));
  EXPECT_FALSE(dir->addSecurity(security("IBM", "IBM")));
  EXPECT_TRUE(dir->addSecurity(security("IBM", "IBM WEEKLY", 7, 'W')));
  EXPECT_EQ(dir->count(), 2);
}

TEST_F(MasterDirectoryTest, ListingSkipsLowerCasePeriodicityAndFallsBackToTheName) {
  writeBytes(tmp.file("MASTER"), masterFile({{1, "IBM", "IBM"},
                                             {2, "XYZ", "HIDDEN", 7, 'd'},
                                             {3, "", "NAME ONLY SECURI"}}));
  MasterDirectory dir(tmp.path());
  ASSERT_TRUE(dir.open());
  std::vector<std::string> symbols;
  SecurityInfo info;
  while (dir.next(info)) symbols.push_back(info.symbol);
  EXPECT_EQ(symbols, (std::vector<std::string>{"IBM", "NAME ONLY SECU"}));
  EXPECT_EQ(dir.find("XYZ"), 2);
}

TEST_F(MasterDirectoryTest, FindsByRecordAndContinuesAfterIt) {
  writeBytes(tmp.file("MASTER"), masterFile({{1, "IBM", "IBM"}, {2, "DEC", "DEC"}, {3, "IBM", "IBM W", 7, 'W'}}));
  MasterDirectory dir(tmp.path());
  ASSERT_TRUE(dir.open());
  EXPECT_EQ(dir.find("IBM"), 1);
  EXPECT_EQ(dir.findNext("IBM"), 3);
  EXPECT_EQ(dir.findNext("IBM"), 0);
  EXPECT_EQ(dir.findWithPeriodicity("IBM", 'W'), 3);
  EXPECT_EQ(dir.find("ibm"), 0) << "symbols match with their case";
}

TEST_F(MasterDirectoryTest, RenameKeepsThePriceFile) {
  auto dir = fresh();
  ASSERT_TRUE(dir->addSecurity(security("IBM", "IBM")));
  ASSERT_TRUE(dir->addSecurity(security("DEC", "DEC")));
  EXPECT_FALSE(dir->renameSecurity(security("IBM", ""), security("DEC", "X")));
  EXPECT_FALSE(dir->renameSecurity(security("NONE", ""), security("NEW", "X")));
  ASSERT_TRUE(dir->renameSecurity(security("IBM", ""), security("IBMX", "NEW NAME")));
  SecurityInfo info;
  ASSERT_EQ(dir->find("IBMX"), 1);
  dir->describe(info);
  EXPECT_EQ(info.name, "NEW NAME");
  EXPECT_EQ(info.fileName, "F1.DAT");
}

TEST_F(MasterDirectoryTest, FirstPriceRecordSetsCountAndBothDates) {
  auto dir = fresh();
  ASSERT_TRUE(dir->addSecurity(security("IBM", "IBM")));
  ASSERT_EQ(dir->find("IBM"), 1);
  {
    auto file = dir->newPriceFile();
    ASSERT_TRUE(file->open());
    EXPECT_EQ(file->count(), 0);
    ASSERT_TRUE(file->seek(1, 0));
    PriceRecord r{930814.0f, 45.5f, 44.25f, 45.0f, 12000.0f, 44.5f, 0.0f};
    ASSERT_TRUE(file->writePrice(r));
    EXPECT_TRUE(file->close());
  }
  auto dat = readBytes(tmp.file("MS/F1.DAT"));
  ASSERT_EQ(dat.size(), 56u);
  EXPECT_EQ(dat[2], 2);
  EXPECT_EQ(std::vector<uint8_t>(dat.begin() + 28, dat.begin() + 32), (std::vector<uint8_t>{0xE0, 0x3F, 0x63, 0x94}));
  auto master = readBytes(tmp.file("MS/MASTER"));
  EXPECT_EQ(std::vector<uint8_t>(master.begin() + 53 + 25, master.begin() + 53 + 33),
            (std::vector<uint8_t>{0xE0, 0x3F, 0x63, 0x94, 0xE0, 0x3F, 0x63, 0x94}));
}

TEST_F(MasterDirectoryTest, FiveFieldFilesHaveNoOpenOrOpenInterest) {
  auto dir = fresh();
  ASSERT_TRUE(dir->addSecurity(security("DJ", "DJ", 5)));
  dir->find("DJ");
  auto file = dir->newPriceFile();
  ASSERT_TRUE(file->open());
  file->seek(1, 0);
  ASSERT_TRUE(file->writePrice({930814.0f, 10, 8, 9, 500, 7, 3}));
  file->close();
  EXPECT_EQ(fileSize(tmp.file("MS/F1.DAT")), 40);
  dir->find("DJ");
  auto again = dir->newPriceFile();
  ASSERT_TRUE(again->open());
  PriceRecord r;
  ASSERT_TRUE(again->readPrice(r));
  EXPECT_EQ(r.high, 10);
  EXPECT_EQ(r.volume, 500);
  EXPECT_EQ(r.open, 0);
  EXPECT_EQ(r.openInterest, 0);
  EXPECT_FALSE(again->readPrice(r));
}

TEST_F(MasterDirectoryTest, SevenFieldRecordsReadInTheirFileOrder) {
  writeBytes(tmp.file("MASTER"), masterFile({{1, "IBM", "IBM"}}));
  writeBytes(tmp.file("F1.DAT"), test::datFile({Day{930813, 1, 2, 3, 4, 5, 6}, Day{930816, 11, 12, 13, 14, 15, 16}}));
  MasterDirectory dir(tmp.path());
  ASSERT_TRUE(dir.open());
  ASSERT_TRUE(dir.find("IBM"));
  auto file = dir.newPriceFile();
  ASSERT_TRUE(file->open());
  EXPECT_EQ(file->count(), 3);
  PriceRecord r;
  ASSERT_TRUE(file->readPrice(r));
  EXPECT_EQ((std::array{r.date, r.open, r.high, r.low, r.close, r.volume, r.openInterest}),
            (std::array<float, 7>{930813, 1, 2, 3, 4, 5, 6}));
}

// Damaged files: the readers stop at the real end of the data and never
// write anything they were not asked to.
TEST_F(MasterDirectoryTest, MasterShorterThanItsCount) {
  writeBytes(tmp.file("MASTER"), masterFile({{1, "IBM", "IBM"}, {2, "DEC", "DEC"}}, 9));
  auto before = readBytes(tmp.file("MASTER"));
  {
    auto dir = openDirectory(kMasterDirectory, tmp.path(), platform::Env::standard(), reporter);
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->count(), 2);
    SecurityInfo info;
    int n = 0;
    while (dir->next(info)) ++n;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(dir->find("NONE"), 0);
  }
  EXPECT_EQ(damage.size(), 1u);
  EXPECT_EQ(readBytes(tmp.file("MASTER")), before);
}

TEST_F(MasterDirectoryTest, MasterCountAbove255) {
  std::vector<test::MasterEntry> entries;
  for (int i = 1; i <= 3; ++i) entries.push_back({i, "S" + std::to_string(i), "N"});
  writeBytes(tmp.file("MASTER"), masterFile(entries, 300));
  auto dir = openDirectory(kMasterDirectory, tmp.path(), platform::Env::standard(), reporter);
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->count(), 3);
  EXPECT_EQ(damage.size(), 2u);
}

TEST_F(MasterDirectoryTest, ZeroLengthOrShortMasterDoesNotOpen) {
  for (size_t length : {0, 20}) {
    writeBytes(tmp.file("MASTER"), std::vector<uint8_t>(length, 0));
    damage.clear();
    EXPECT_FALSE(openDirectory(kMasterDirectory, tmp.path(), platform::Env::standard(), reporter));
    EXPECT_EQ(damage.size(), 1u);
    EXPECT_EQ(fileSize(tmp.file("MASTER")), static_cast<long>(length));
  }
}

TEST_F(MasterDirectoryTest, DatCountRunningPastItsSize) {
  writeBytes(tmp.file("MASTER"), masterFile({{1, "IBM", "IBM"}}));
  writeBytes(tmp.file("F1.DAT"), test::datFile({Day{930813, 1, 2, 3, 4, 5, 6}, Day{930816, 1, 2, 3, 4, 5, 6}}, 7, 40));
  auto dir = openDirectory(kMasterDirectory, tmp.path(), platform::Env::standard(), reporter);
  ASSERT_TRUE(dir->find("IBM"));
  auto file = dir->newPriceFile();
  ASSERT_TRUE(file->open());
  EXPECT_EQ(file->count(), 3);
  PriceRecord r;
  int n = 0;
  while (file->readPrice(r)) ++n;
  EXPECT_EQ(n, 2);
  EXPECT_EQ(damage.size(), 1u);
  // An append goes right after the real data.
  ASSERT_TRUE(file->seek(0, 2));
  ASSERT_TRUE(file->writePrice({930817, 1, 1, 1, 1, 1, 1}));
  file->close();
  EXPECT_EQ(fileSize(tmp.file("F1.DAT")), 28 * 4);
  EXPECT_EQ(readBytes(tmp.file("F1.DAT"))[2], 4);
}

TEST_F(MasterDirectoryTest, RecordWithImpossibleFieldCountDoesNotOpen) {
  auto bytes = masterFile({{1, "IBM", "IBM"}});
  bytes[53 + 4] = 40;
  writeBytes(tmp.file("MASTER"), bytes);
  writeBytes(tmp.file("F1.DAT"), std::vector<uint8_t>(28, 0));
  auto dir = openDirectory(kMasterDirectory, tmp.path(), platform::Env::standard(), reporter);
  ASSERT_TRUE(dir->find("IBM"));
  EXPECT_FALSE(dir->newPriceFile()->open());
  EXPECT_EQ(damage.size(), 1u);
}

TEST_F(MasterDirectoryTest, FullDiskMakesAddFailWithMasterUntouched) {
  platform::TestEnv env;
  MasterDirectory dir(tmp.file("MS"), env);
  ASSERT_TRUE(dir.create());
  env.failWritesAfter(0);
  EXPECT_FALSE(dir.addSecurity(security("IBM", "IBM")));
  EXPECT_EQ(readBytes(tmp.file("MS/MASTER")), std::vector<uint8_t>(53, 0));
}

TEST_F(MasterDirectoryTest, NoFreeFileNumberAfter255) {
  std::vector<test::MasterEntry> entries;
  for (int i = 1; i <= 255; ++i) entries.push_back({i, "S" + std::to_string(i), "N"});
  writeBytes(tmp.file("MASTER"), masterFile(entries));
  MasterDirectory dir(tmp.path());
  ASSERT_TRUE(dir.open());
  EXPECT_FALSE(dir.addSecurity(security("NEW", "NEW")));
  EXPECT_EQ(fileSize(tmp.file("MASTER")), 53 * 256);
}

TEST_F(MasterDirectoryTest, ClosedHandleIsAProgrammingError) {
  MasterDirectory dir(tmp.path());
  EXPECT_EXIT(dir.seek(1, 0), ::testing::ExitedWithCode(3), "Assertion failed: m_fd >= 0, file io, line [0-9]+");
}

}  // namespace
}  // namespace qmx::io
