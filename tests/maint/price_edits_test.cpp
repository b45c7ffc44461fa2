/*
 * Tests the price edits and directory creation on a MetaStock directory in a temporary folder.
 * open() writes a master list with IBM as security 1, and a data file built from the given days,
 * and returns that security's price file opened. The edit tests read the file back through
 * readAll. The NewDirectory tests check the slot createDataDirectory returns, the settings it
 * records and the messages it gives on failure.
 */
#include <gtest/gtest.h>

#include "io/fixtures.h"
#include "io/master_directory.h"
#include "io/new_directory.h"
#include "maint/price_edits.h"
#include "platform/test_env.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qmx::maint {
namespace {

using test::Day;
using test::TempDir;
using test::writeBytes;

class PriceEditsTest : public ::testing::Test {
 protected:
  std::unique_ptr<io::PriceFile> open(const std::vector<Day>& days) {
    writeBytes(tmp.file("MASTER"), test::masterFile({{1, "IBM", "IBM"}}));
    writeBytes(tmp.file("F1.DAT"), test::datFile(days));
    dir = io::openDirectory(io::kMasterDirectory, tmp.path(), platform::Env::standard());
    // EXPECT rather than ASSERT, since the helper returns a value.
    EXPECT_TRUE(dir->find("IBM"));
    auto file = dir->newPriceFile();
    EXPECT_TRUE(file->open());
    return file;
  }
  TempDir tmp;
  std::unique_ptr<io::DataDirectory> dir;
};

// date, open, high, low, close, volume, open interest
Day day(float date, float close, float volume = 1000) {
  // Open equals close, high and low lie 2 either side, and open interest is 10.
  return Day{date, close, close + 2, close - 2, close, volume, 10};
}

TEST_F(PriceEditsTest, ManualSplitAdjustsTheRecordsBeforeItsDate) {
  auto file = open({day(930811, 100), day(930812, 100), day(930813, 50), day(930816, 50)});
  // A 2-for-1 split on 930813 adjusts only the earlier records: 930812's high 102 becomes 51, its
  // volume 1000 becomes 2000 and its open interest 10 becomes 20.
  ASSERT_TRUE(manualSplit(*file, 930813, 2, 1));
  auto records = readAll(*file);
  EXPECT_EQ(records[0].close, 50);
  EXPECT_EQ(records[1].high, 51);
  EXPECT_EQ(records[1].volume, 2000);
  EXPECT_EQ(records[1].openInterest, 20);
  EXPECT_EQ(records[2].close, 50) << "the split-date record stays";
  EXPECT_EQ(records[3].volume, 1000);
  // A date not in the file gives false.
  EXPECT_FALSE(manualSplit(*file, 930814, 2, 1)) << "a date not in the file changes nothing";
}

TEST_F(PriceEditsTest, SplitScanProposesTheJump) {
  auto file = open({day(930811, 100), day(930812, 100), day(930813, 50), day(930816, 50)});
  std::vector<SplitProposal> asked;
  // The first callback is asked about each proposal and answers Yes; the second returns true for
  // every proposal passed to it.
  splitScan(
      *file,
      [&](const SplitProposal& p) {
        asked.push_back(p);
        return ScanAnswer::Yes;
      },
      [](SplitProposal&) { return true; }, {});
  ASSERT_EQ(asked.size(), 1u);
  // The close falls from 100 to 50 at 930813, and the proposal is 2/1.
  EXPECT_EQ(asked[0].later.date, 930813.0f);
  EXPECT_EQ(asked[0].numerator, 2);
  EXPECT_EQ(asked[0].denominator, 1);
  auto records = readAll(*file);
  EXPECT_EQ(records[0].close, 50);
  EXPECT_EQ(records[1].close, 50);
  // After Yes, every earlier record is halved, so all closes are 50.
  EXPECT_EQ(records[2].close, 50);
}

TEST_F(PriceEditsTest, SplitScanLeavesTheCrashOf1987Alone) {
  auto file = open({day(871019, 100), day(871020, 100), day(871021, 50)});
  int asked = 0;
  splitScan(
      *file,
      [&](const SplitProposal&) {
        ++asked;
        return ScanAnswer::No;
      },
      [](SplitProposal&) { return false; }, {});
  // The fall from 100 to 50 at 871021 is never proposed, so the callback is never asked.
  EXPECT_EQ(asked, 0);
}

TEST_F(PriceEditsTest, InsertTakesTheNextWeekdayUnlessItIsUsed) {
  auto file = open({day(930813, 10), day(930817, 11)});  // Friday, Tuesday
  float conflict = 0;
  // The date given as 0 is replaced by the weekday after record 1, Friday 930813, which is Monday
  // 930816.
  ASSERT_TRUE(insertNextWeekday(*file, 1, io::PriceRecord{0, 14, 10, 12, 500, 12, 0}, conflict));
  auto records = readAll(*file);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].date, 930816.0f) << "the Monday after the Friday";
  EXPECT_FALSE(insertNextWeekday(*file, 1, io::PriceRecord{0, 14, 10, 12, 500, 12, 0}, conflict));
  // A second insert finds 930816 taken, gives false, names that date in conflict and adds no
  // record.
  EXPECT_EQ(conflict, 930816.0f);
  EXPECT_EQ(readAll(*file).size(), 3u);
}

TEST(NewDirectory, MetaStockAndPro) {
  TempDir tmp;
  utl::Settings settings;
  platform::PosixEnv env(tmp.path());
  // The return value is the settings slot that was used: 0 for the first directory, then 1.
  EXPECT_EQ(io::createDataDirectory(settings, tmp.file("MS"), "MSP", env), 0);
  EXPECT_EQ(test::fileSize(tmp.file("MS/MASTER")), 53);
  // The format name is taken in any case: "pro" is stored as PRO, with format code 2.
  EXPECT_EQ(io::createDataDirectory(settings, tmp.file("PR"), "pro", env), 1);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.file("PR")));
  EXPECT_EQ(settings.DATA_FORMAT_CODE[1], 2);
  EXPECT_NE(test::readText(tmp.file("qmx.cnf")).find("DATA_FORMAT = (\tMSP,\r\n\t\tPRO)"), std::string::npos);
}

// A nested new path is made whole; what cannot be made is said, and the
// settings are left as they were.
TEST(NewDirectory, NestedPathsAreMadeAndRefusalsSaid) {
  TempDir tmp;
  utl::Settings settings;
  platform::PosixEnv env(tmp.path());
  std::string failure;
  // A relative nested path is made whole in one call, under the environment's root.
  EXPECT_EQ(io::createDataDirectory(settings, "deep/er/PRO2", "PRO", env, nullptr, &failure), 0);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.file("deep/er/PRO2")));
  test::writeText(tmp.file("plain"), "x");
  struct Case {
    const char* path;
    const char* type;
    const char* failure;
  };
  const Case cases[] = {
      {"XD", "XYZ", "'XYZ' is not a data directory format: MSP or PRO"},
      {"  ", "MSP", "No directory path given"},
      {"plain/MS", "MSP", "Unable to create plain/MS: Not a directory"},
  };
  for (const auto& c : cases) {
    failure.clear();
    // Each refusal returns -1 and puts its reason in failure.
    EXPECT_EQ(io::createDataDirectory(settings, c.path, c.type, env, nullptr, &failure), -1);
    EXPECT_EQ(failure, c.failure) << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.file("XD")));
  // Refusals create nothing and leave slot 1 empty.
  EXPECT_EQ(settings.DATA_DIR[1], "");
}

TEST(NewDirectory, AnUnsavedSettingsFileIsReportedAndTheDirectoryKept) {
  // The data directory is made; only putting the new qmx.cnf in place fails.
  TempDir tmp;
  struct ReadOnlyRename : platform::TestEnv {
    using TestEnv::TestEnv;
    // Only replace fails, so the new settings file cannot take the old one's place.
    int replace(const std::string&, const std::string&) override {
      errno = EROFS;
      return -1;
    }
  } env(tmp.path());
  test::writeText(tmp.file("qmx.cnf"), "MAX_LOOKBACK = 260 \r\n");
  utl::Settings settings;
  std::string saveError = "stale";
  EXPECT_EQ(io::createDataDirectory(settings, tmp.file("PR"), "PRO", env, &saveError), 0);
  // The old "stale" text is overwritten with the system's message for EROFS.
  EXPECT_EQ(saveError, std::strerror(EROFS));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.file("PR")));
  // The settings in memory still record the new directory in slot 0, while qmx.cnf on disk keeps
  // its old text.
  EXPECT_EQ(settings.DATA_DIR[0], tmp.file("PR"));
  EXPECT_EQ(settings.DATA_FORMAT_CODE[0], 2);
  EXPECT_EQ(test::readText(tmp.file("qmx.cnf")), "MAX_LOOKBACK = 260 \r\n");

  platform::PosixEnv disk(tmp.path());
  EXPECT_EQ(io::createDataDirectory(settings, tmp.file("MS"), "MSP", disk, &saveError), 1);
  // The save works on the plain disk, so the slot is 1 and saveError is cleared.
  EXPECT_EQ(saveError, "") << "a save that worked leaves no reason behind";
}

}  // namespace
}  // namespace qmx::maint
