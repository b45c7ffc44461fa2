/*
 * Tests the Pro directory on a real temporary folder, where each security is a SYMBOL.PRO file of
 * 26-byte records with no header. The tests add, find, rename, delete and enumerate securities,
 * and read and write the records that price files hold. open() passes a callback that collects the
 * path of each damaged file the directory reports. Symbols are tested as file names that must stay
 * inside the directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.h"
#include "io/pro_directory.h"
#include "support/temp_dir.h"

namespace qmx::io {
namespace {

using test::Day;
using test::fileSize;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

// Only the symbol is set; the directory calls here need nothing else.
SecurityInfo named(const std::string& symbol) {
  SecurityInfo info;
  info.symbol = symbol;
  return info;
}

class ProDirectoryTest : public ::testing::Test {
 protected:
  std::unique_ptr<DataDirectory> open() {
    // The first callback argument is ignored; only the damaged file's path is kept.
    return openDirectory(kProDirectory, tmp.path(), platform::Env::standard(),
                         [this](const std::string&, const std::string& p) { damage.push_back(p); });
  }
  TempDir tmp;
  std::vector<std::string> damage;
};

TEST_F(ProDirectoryTest, EmptyFileHasCountOneAndTheDayZeroDate) {
  auto dir = open();
  ASSERT_TRUE(dir->addSecurity(named("IBM")));
  // A new security is an empty file with no header.
  EXPECT_EQ(fileSize(tmp.file("IBM.PRO")), 0);
  ASSERT_TRUE(dir->find("IBM"));
  auto file = dir->newPriceFile();
  ASSERT_TRUE(file->open());
  SecurityInfo info;
  // An empty file still reports a count of 1, and both dates fall on day zero, 821231.
  EXPECT_EQ(file->describe(info), 1);
  EXPECT_EQ(info.firstDate, 821231.0f);
  EXPECT_EQ(info.lastDate, 821231.0f);
  PriceRecord r;
  EXPECT_FALSE(file->readPrice(r));
  EXPECT_FALSE(dir->addSecurity(named("IBM"))) << "exists already";
}

TEST_F(ProDirectoryTest, DayNumber3879Is14August1993) {
  auto dir = open();
  ASSERT_TRUE(dir->addSecurity(named("IBM")));
  dir->find("IBM");
  auto file = dir->newPriceFile();
  ASSERT_TRUE(file->open());
  ASSERT_TRUE(file->writePrice({930814.0f, 45.5f, 44.25f, 45.0f, 12000.0f, 44.5f, 7.0f}));
  file->close();
  auto bytes = readBytes(tmp.file("IBM.PRO"));
  ASSERT_EQ(bytes.size(), 26u);
  // The first two bytes hold the day number low byte first: 0x27 + 0x0F × 256 = 3879.
  EXPECT_EQ(bytes[0], 0x27);
  EXPECT_EQ(bytes[1], 0x0F);
  float open;
  std::memcpy(&open, bytes.data() + 2, 4);
  // Open follows the day number, ahead of high, low and close, although the record passed to
  // writePrice gives it sixth.
  EXPECT_EQ(open, 44.5f);

  dir->find("IBM");
  auto again = dir->newPriceFile();
  ASSERT_TRUE(again->open());
  PriceRecord r;
  ASSERT_TRUE(again->readPrice(r));
  // All seven fields are compared at once, in the order the record holds them.
  EXPECT_EQ((std::array{r.date, r.open, r.high, r.low, r.close, r.volume, r.openInterest}),
            (std::array<float, 7>{930814.0f, 44.5f, 45.5f, 44.25f, 45.0f, 12000.0f, 7.0f}));
}

TEST_F(ProDirectoryTest, DatesAfter1999AreStoredAndReadBack) {
  writeBytes(tmp.file("NEW.PRO"), test::proFile({Day{1000301, 1, 2, 3, 4, 5, 6}, Day{1261212, 1, 2, 3, 4, 5, 6}}));
  auto dir = open();
  ASSERT_TRUE(dir->find("NEW"));
  auto file = dir->newPriceFile();
  ASSERT_TRUE(file->open());
  SecurityInfo info;
  file->describe(info);
  // Dates from 2000 on carry 100 for the year, so 1000301 is read back whole.
  EXPECT_EQ(info.firstDate, 1000301.0f);
  EXPECT_EQ(info.lastDate, 1261212.0f);
  // Two records give a count of 3.
  EXPECT_EQ(info.recordCount, 3);
}

TEST_F(ProDirectoryTest, TrailingPieceOfARecordIsIgnoredThenOverwritten) {
  auto bytes = test::proFile({Day{930813, 1, 2, 3, 4, 5, 6}, Day{930816, 1, 2, 3, 4, 5, 6}});
  // One stray byte makes the file 53 bytes, two whole records and a piece.
  bytes.push_back(0x55);
  writeBytes(tmp.file("IBM.PRO"), bytes);
  auto dir = open();
  ASSERT_TRUE(dir->find("IBM"));
  auto file = dir->newPriceFile();
  ASSERT_TRUE(file->open());
  // The piece is left out of the count and reported once as damage.
  EXPECT_EQ(file->count(), 3);
  EXPECT_EQ(damage.size(), 1u);
  PriceRecord r;
  int n = 0;
  while (file->readPrice(r)) ++n;
  EXPECT_EQ(n, 2);
  ASSERT_TRUE(file->seek(0, 2));
  ASSERT_TRUE(file->writePrice({930817, 1, 1, 1, 1, 1, 1}));
  file->close();
  // The new record starts at byte 52 and overwrites the stray byte, so the file is 3 × 26 = 78
  // bytes.
  EXPECT_EQ(fileSize(tmp.file("IBM.PRO")), 78);
}

TEST_F(ProDirectoryTest, RenameMovesTheFileAndItsContents) {
  writeBytes(tmp.file("IBM.PRO"), test::proFile({Day{930813, 1, 2, 3, 4, 5, 6}}));
  writeBytes(tmp.file("DEC.PRO"), {});
  auto dir = open();
  ASSERT_TRUE(dir->renameSecurity(named("IBM"), named("IBMX")));
  EXPECT_FALSE(std::filesystem::exists(tmp.file("IBM.PRO")));
  EXPECT_EQ(fileSize(tmp.file("IBMX.PRO")), 26);
  // Renaming onto an existing DEC.PRO fails, as does renaming a symbol with no file, and IBMX
  // keeps its 26 bytes.
  EXPECT_FALSE(dir->renameSecurity(named("IBMX"), named("DEC")));
  EXPECT_FALSE(dir->renameSecurity(named("NONE"), named("NEW")));
  EXPECT_EQ(fileSize(tmp.file("IBMX.PRO")), 26);
  SecurityInfo gone = named("DEC");
  EXPECT_TRUE(dir->deleteSecurity(gone));
  // The second delete fails because the file is gone.
  EXPECT_FALSE(dir->deleteSecurity(gone));
}

TEST_F(ProDirectoryTest, SymbolsNeverLeaveTheDirectory) {
  std::filesystem::create_directory(tmp.file("data"));
  writeBytes(tmp.file("OUT.PRO"), {});
  writeBytes(tmp.file("data/IBM.PRO"), {});
  auto dir = openDirectory(kProDirectory, tmp.file("data"), platform::Env::standard());
  ASSERT_TRUE(dir);
  // Separators, "..", an embedded NUL, a tab, ten characters and the empty string are all refused.
  const std::string bad[] = {"../OUT", "A/B", "A\\B", "..", std::string("A\0B", 3), "A\tB", "TOOLONGSYM", ""};
  for (const auto& symbol : bad) {
    EXPECT_FALSE(dir->addSecurity(named(symbol))) << symbol;
    EXPECT_FALSE(dir->renameSecurity(named("IBM"), named(symbol))) << symbol;
    EXPECT_FALSE(dir->find(symbol)) << symbol;
  }
  EXPECT_FALSE(dir->renameSecurity(named("../OUT"), named("X")));
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Nothing was added or changed beside the data folder, and OUT.PRO there was never touched.
  EXPECT_EQ(names, (std::vector<std::string>{"OUT.PRO", "data"}));
  EXPECT_TRUE(std::filesystem::exists(tmp.file("data/IBM.PRO")));
  // A dot inside a symbol is allowed.
  EXPECT_TRUE(dir->addSecurity(named("BRK.A")));
}

TEST_F(ProDirectoryTest, EnumerationInNameOrderReportingFileSizes) {
  writeBytes(tmp.file("MSFT.PRO"), std::vector<uint8_t>(52, 0));
  writeBytes(tmp.file("DEC.PRO"), std::vector<uint8_t>(26, 0));
  writeBytes(tmp.file("IBM.PRO"), {});
  writeBytes(tmp.file("README.TXT"), {});
  auto dir = open();
  std::vector<std::pair<std::string, int>> seen;
  SecurityInfo info;
  while (dir->next(info)) {
    seen.emplace_back(info.symbol, info.recordCount);
    EXPECT_EQ(info.periodicity, 'D');
    EXPECT_EQ(info.fieldCount, 7);
    EXPECT_EQ(info.name, info.symbol);
  }
  // Only .PRO files are listed, sorted by name, and recordCount carries each file's size in bytes,
  // not a record count.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"DEC", 26}, {"IBM", 0}, {"MSFT", 52}}));

  // Position 3 makes the third entry the next one returned.
  ASSERT_TRUE(dir->seek(3, 0));
  ASSERT_TRUE(dir->next(info));
  EXPECT_EQ(info.symbol, "MSFT");
  // For MSFT's 52 bytes, two records, the full description returns a count of 3.
  EXPECT_EQ(dir->describeFull(info), 3);
}

TEST_F(ProDirectoryTest, MissingDirectoryDoesNotOpen) {
  EXPECT_FALSE(openDirectory(kProDirectory, tmp.file("none"), platform::Env::standard()));
  // A missing folder or an unknown format gives no directory.
  EXPECT_FALSE(openDirectory(kUnknownDirectory, tmp.path(), platform::Env::standard()));
}

}  // namespace
}  // namespace qmx::io
