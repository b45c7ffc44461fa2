// The generic insert, delete and find-date operations, run on both price
// file formats.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "io/master_directory.h"
#include "io/pro_directory.h"
#include "platform/mem_env.h"
#include "platform/test_env.h"

namespace qmx::io {
namespace {

using test::Day;

// Builds a record that keeps its date in the date field and date/10000 in the second field, which
// reads back as high, so 930813 gives 93.0813; the other five fields are fixed.
PriceRecord day(float date) { return {date, date / 10000.0f, 1, 2, 100, 3, 0}; }

// Each test runs once per value given to INSTANTIATE_TEST_SUITE_P, and GetParam() picks the file
// layout to build on the in-memory disk.
class PriceFileTest : public ::testing::TestWithParam<int> {
 protected:
  // A security with records of the given dates, opened.
  std::unique_ptr<PriceFile> withDates(const std::vector<float>& dates) {
    std::vector<Day> days;
    for (float d : dates) days.push_back(Day{d, d / 10000.0f, 1, 2, 100, 3, 0});
    if (GetParam() == kMasterDirectory) {
      disk.writeFile(at("MASTER"), test::masterFile({{1, "IBM", "IBM"}}));
      disk.writeFile(at("F1.DAT"), test::datFile(days, 7, dates.empty() ? 0 : -1));
    } else {
      // The Pro layout keeps one file per symbol and needs no master list.
      disk.writeFile(at("IBM.PRO"), test::proFile(days));
    }
    // The directory is kept in a member because price files are taken from it and must not outlive
    // it.
    dir = openDirectory(GetParam(), kData, disk);
    EXPECT_TRUE(dir && dir->find("IBM"));
    // newPriceFile works on the security that find last selected, so find must come first.
    auto file = dir->newPriceFile();
    EXPECT_TRUE(file->open());
    return file;
  }
  std::vector<float> dates(PriceFile& file) {
    std::vector<float> out;
    // Position 1 is the first record; reading stops when readPrice fails at the end.
    file.seek(1, 0);
    PriceRecord r;
    while (file.readPrice(r)) out.push_back(r.date);
    return out;
  }
  long dataBytes() {
    platform::FileStatus st;
    // The MetaStock data file carries 28 bytes ahead of its records, one record's size, so five
    // records give a 168-byte file and 140 here; a missing file gives -1.
    if (GetParam() == kMasterDirectory) return disk.status(at("F1.DAT"), st) ? st.size - 28 : -1;
    return disk.status(at("IBM.PRO"), st) ? st.size : -1;
  }
  int recordSize() { return GetParam() == kMasterDirectory ? 28 : 26; }
  static std::string at(const std::string& name) { return std::string(kData) + "/" + name; }

  static constexpr const char* kData = "/data";
  platform::MemEnv disk{kData};
  std::unique_ptr<DataDirectory> dir;
};

TEST_P(PriceFileTest, InsertIntoAnEmptyFileWritesRecordOne) {
  auto file = withDates({});
  ASSERT_TRUE(file->insertAfter(day(930813)));
  EXPECT_EQ(dates(*file), (std::vector<float>{930813}));
}

TEST_P(PriceFileTest, InsertAfterTheLastRecordAppends) {
  auto file = withDates({930811, 930812});
  file->seek(2, 0);
  ASSERT_TRUE(file->insertAfter(day(930813)));
  EXPECT_EQ(dates(*file), (std::vector<float>{930811, 930812, 930813}));
}

TEST_P(PriceFileTest, InsertInTheMiddleMovesOnlyTheLaterRecords) {
  auto file = withDates({930810, 930811, 930813, 930816});
  file->seek(2, 0);
  ASSERT_TRUE(file->insertAfter(day(930812)));
  EXPECT_EQ(dates(*file), (std::vector<float>{930810, 930811, 930812, 930813, 930816}));
  // count() is one more than the records held: five records give 6.
  EXPECT_EQ(file->count(), 6);
  file->close();
  // close() comes first so the size is checked after the file is finished, and it must equal
  // exactly five records with nothing left past them.
  EXPECT_EQ(dataBytes(), 5 * recordSize());
}

TEST_P(PriceFileTest, InsertBeforeTheFirstRecord) {
  auto file = withDates({930811, 930812});
  // Position 0 stands before record 1, so insertAfter puts the new record first.
  file->seek(0, 0);
  ASSERT_TRUE(file->insertAfter(day(930810)));
  EXPECT_EQ(dates(*file), (std::vector<float>{930810, 930811, 930812}));
}

TEST_P(PriceFileTest, DeletingTheLastRecordShortensByOneRecord) {
  auto file = withDates({930811, 930812, 930813});
  file->seek(3, 0);
  ASSERT_TRUE(file->deleteCurrent());
  EXPECT_EQ(dates(*file), (std::vector<float>{930811, 930812}));
  file->close();
  // Deleting the last record truncates the file rather than leaving a blank record.
  EXPECT_EQ(dataBytes(), 2 * recordSize());
}

TEST_P(PriceFileTest, DeletingInTheMiddleClosesTheGap) {
  auto file = withDates({930811, 930812, 930813});
  file->seek(1, 0);
  ASSERT_TRUE(file->deleteCurrent());
  EXPECT_EQ(dates(*file), (std::vector<float>{930812, 930813}));
}

TEST_P(PriceFileTest, FindDateStandsBeforeTheMatch) {
  auto file = withDates({930810, 930811, 930812, 930813, 930816});
  // 930812 is the third record, so the file stands on 2, before the match, and the next read
  // returns it; the first record gives 0.
  ASSERT_TRUE(file->findDate(930812));
  EXPECT_EQ(file->current(), 2);
  EXPECT_EQ(file->nextRecord(), 2);
  ASSERT_TRUE(file->findDate(930810));
  EXPECT_EQ(file->current(), 0);
  EXPECT_EQ(file->nextRecord(), 0);
  EXPECT_FALSE(file->findDate(930814));
  // A missing date leaves the file on the first later record, here 930816, the fifth; a date past
  // the end is also false.
  EXPECT_EQ(file->current(), 5) << "stops at the first later record";
  EXPECT_FALSE(file->findDate(930817));
}

TEST_P(PriceFileTest, BulkTransfersMatchRecordByRecord) {
  auto file = withDates({930810});
  // Origin 2 moves to the end of the file, so the bulk write appends.
  file->seek(0, 2);
  std::vector<PriceRecord> more{day(930811), day(930812), day(930813)};
  ASSERT_EQ(file->writePrices(more.data(), 3), 3);
  EXPECT_EQ(file->count(), 5);
  EXPECT_EQ(dates(*file), (std::vector<float>{930810, 930811, 930812, 930813}));
  file->seek(2, 0);
  PriceRecord back[8];
  // Reading from position 2 finds only three records though eight are asked for, so the count
  // returned is 3 and back[2] holds 930813.
  ASSERT_EQ(file->readPrices(back, 8), 3);
  EXPECT_EQ(back[2].date, 930813);
  EXPECT_EQ(back[2].high, day(930813).high);
  SecurityInfo info;
  file->describe(info);
  // The bulk write also moves the last date that describe reports.
  EXPECT_EQ(info.lastDate, 930813.0f);
}

TEST_P(PriceFileTest, FullDiskWritesOnlyWholeRecords) {
  platform::TestEnv env(disk);
  if (GetParam() == kMasterDirectory) {
    disk.writeFile(at("MASTER"), test::masterFile({{1, "IBM", "IBM"}}));
    disk.writeFile(at("F1.DAT"), test::datFile({}, 7, 0));
  } else {
    disk.writeFile(at("IBM.PRO"), std::vector<uint8_t>{});
  }
  dir = openDirectory(GetParam(), kData, env);
  ASSERT_TRUE(dir->find("IBM"));
  auto file = dir->newPriceFile();
  ASSERT_TRUE(file->open());
  file->seek(1, 0);
  // Writes fail once a whole record plus 5 bytes are written, so only one of the three records
  // fits whole.
  env.failWritesAfter(recordSize() + 5);
  std::vector<PriceRecord> more{day(930811), day(930812), day(930813)};
  EXPECT_EQ(file->writePrices(more.data(), 3), 1);
  EXPECT_EQ(file->count(), 2);
  // -1 lifts the limit; the next write starts over the 5 stray bytes, after the last whole record.
  env.failWritesAfter(-1);
  EXPECT_TRUE(file->writePrice(day(930812))) << "goes on after the last whole record";
  EXPECT_EQ(dates(*file), (std::vector<float>{930811, 930812}));
  // The file goes before the directory, since both use the environment.
  file.reset();
  dir.reset();  // before the environment it uses goes
}

// The format constants become the readable names MetaStock and Pro in the test names.
INSTANTIATE_TEST_SUITE_P(BothFormats, PriceFileTest, ::testing::Values(kMasterDirectory, kProDirectory),
                         [](const auto& info) { return info.param == kMasterDirectory ? "MetaStock" : "Pro"; });

}  // namespace
}  // namespace qmx::io
