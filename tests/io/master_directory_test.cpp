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
  for (int fields : {7, 6, 5}) {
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
    // An empty file counts 1: its header record.
    std::vector<uint8_t> empty(static_cast<size_t>(fields * 4), 0);
    empty[2] = 1;
    EXPECT_EQ(readBytes(t.file("MS/F1.DAT")), empty);
    std::string prices = "\"HIGH\",5,5\r\n\"LOW\",5,5\r\n\"CLOSE\",5,5\r\n\"VOL\",0,0\r\n";
    std::string dop = test::readText(t.file("MS/F1.DOP"));
    EXPECT_EQ(dop, fields == 5   ? "\"DATE\",0,0\r\n" + prices
                   : fields == 6 ? "\"DATE\",0,0\r\n\"OPEN\",5,5\r\n" + prices
                                 : "\"DATE\",0,0\r\n\"OPEN\",5,5\r\n" + prices + "\"OI\",0,0\r\n");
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
    EXPECT_EQ(file->count(), 1);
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

// A price file built as the other programs write it, for a field count and
// periodicity: daily files from the Bar without its time.
std::vector<uint8_t> priceFileOf(int fields, char periodicity, const std::vector<test::Bar>& bars,
                                 int headerCount = -1) {
  if (periodicity == 'I') return test::intradayFile(bars, fields, headerCount);
  std::vector<Day> days;
  for (const auto& b : bars) days.push_back(Day{b[0], b[2], b[3], b[4], b[5], b[6], b[7]});
  return test::datFile(days, fields, headerCount);
}

std::array<float, 8> fieldsOf(const PriceRecord& r) {
  return {r.date, r.time, r.open, r.high, r.low, r.close, r.volume, r.openInterest};
}

TEST_F(MasterDirectoryTest, EveryFieldOrderReadsAndAppendsAsOtherProgramsWriteIt) {
  struct Case {
    int fields;
    char periodicity;
    test::Bar expected;  // date, time, open, high, low, close, volume, open interest
  };
  const test::Bar bar{1261211, 93000, 1, 2, 3, 4, 5, 6};
  const test::Bar next{1261214, 103000, 11, 12, 13, 14, 15, 16};
  const Case cases[] = {
      {5, 'D', {1261211, 0, 0, 2, 3, 4, 5, 0}},     {6, 'D', {1261211, 0, 1, 2, 3, 4, 5, 0}},
      {7, 'W', {1261211, 0, 1, 2, 3, 4, 5, 6}},     {6, 'I', {1261211, 93000, 0, 2, 3, 4, 5, 0}},
      {7, 'I', {1261211, 93000, 1, 2, 3, 4, 5, 0}}, {8, 'I', {1261211, 93000, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fields) + c.periodicity);
    TempDir t;
    writeBytes(t.file("MASTER"), masterFile({{1, "IBM", "IBM", c.fields, c.periodicity}}));
    writeBytes(t.file("F1.DAT"), priceFileOf(c.fields, c.periodicity, {bar}));
    MasterDirectory dir(t.path());
    ASSERT_TRUE(dir.open());
    ASSERT_TRUE(dir.find("IBM"));
    auto file = dir.newPriceFile();
    ASSERT_TRUE(file->open());
    PriceRecord r;
    ASSERT_TRUE(file->readPrice(r));
    EXPECT_EQ(fieldsOf(r), c.expected);
    ASSERT_TRUE(file->seek(0, 2));
    ASSERT_TRUE(file->writePrice({next[0], next[3], next[4], next[5], next[6], next[2], next[7], next[1]}));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(readBytes(t.file("F1.DAT")), priceFileOf(c.fields, c.periodicity, {bar, next}));
  }
}

TEST_F(MasterDirectoryTest, EightFieldDailyFileDoesNotOpen) {
  writeBytes(tmp.file("MASTER"), masterFile({{1, "IBM", "IBM", 8, 'D'}}));
  writeBytes(tmp.file("F1.DAT"), test::intradayFile({}, 8));
  auto dir = openDirectory(kMasterDirectory, tmp.path(), platform::Env::standard(), reporter);
  ASSERT_TRUE(dir->find("IBM"));
  EXPECT_FALSE(dir->newPriceFile()->open());
  EXPECT_EQ(damage.size(), 1u);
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

TEST_F(MasterDirectoryTest, RecordsPastTheCountAreNoPartOfTheFile) {
  // Three records on disk, the header counting two.
  writeBytes(tmp.file("MASTER"), masterFile({{1, "IBM", "IBM"}}));
  writeBytes(tmp.file("F1.DAT"), test::datFile({Day{930813, 1, 1, 1, 1, 1, 1}, Day{930816, 2, 2, 2, 2, 2, 2},
                                                Day{930817, 9, 9, 9, 9, 9, 9}},
                                               7, 3));
  auto dir = openDirectory(kMasterDirectory, tmp.path(), platform::Env::standard(), reporter);
  ASSERT_TRUE(dir->find("IBM"));
  auto file = dir->newPriceFile();
  ASSERT_TRUE(file->open());
  PriceRecord r;
  int n = 0;
  while (file->readPrice(r)) ++n;
  EXPECT_EQ(n, 2);
  EXPECT_EQ(file->error(), 0);
  PriceRecord bulk[4];
  ASSERT_TRUE(file->seek(1, 0));
  EXPECT_EQ(file->readPrices(bulk, 4), 2);
  EXPECT_FALSE(file->findDate(930817));
  // Deleting the last record leaves neither it nor the stray one behind.
  ASSERT_TRUE(file->seek(2, 0));
  EXPECT_TRUE(file->deleteCurrent());
  EXPECT_EQ(file->error(), 0);
  ASSERT_TRUE(file->close());
  EXPECT_EQ(fileSize(tmp.file("F1.DAT")), 2 * 28);
  EXPECT_EQ(readBytes(tmp.file("F1.DAT"))[2], 2);
  EXPECT_TRUE(damage.empty());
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
