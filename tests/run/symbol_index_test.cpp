#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/test_env.h"
#include "run/symbol_index.h"
#include "support/temp_dir.h"

namespace qmx::run {
namespace {

using test::fileSize;
using test::readBytes;
using test::TempDir;

io::SecurityInfo security(const std::string& symbol, float lastDate = 930814.0f) {
  io::SecurityInfo info;
  info.symbol = symbol;
  info.lastDate = lastDate;
  return info;
}

class SymbolIndexTest : public ::testing::Test {
 protected:
  SymbolIndexTest() : index(env, tmp.path()) { index.setLog([this](const std::string& s) { log += s; }); }

  // Adds a security as the synchronisation pass does.
  void enter(const std::string& symbol, int occurrence, uint8_t directory, int record) {
    ASSERT_TRUE(index.add(security(symbol), occurrence));
    SummaryRecord r;
    SymbolIndex::initRecord(r, security(symbol));
    r.directoryNumber = directory;
    r.directoryRecord = record;
    index.writeRecord(r);
  }

  TempDir tmp;
  platform::TestEnv env;
  SymbolIndex index;
  std::string log;
};

TEST_F(SymbolIndexTest, NewIndexFilesHaveTheDocumentedSizes) {
  ASSERT_EQ(index.openIndex(1000, false), 0);
  EXPECT_EQ(index.openIndex(1000, false), 0) << "a second open is a no-op";
  index.closeIndex();
  EXPECT_EQ(fileSize(index.ixPath()), 48048);
  EXPECT_EQ(fileSize(index.dbPath()), 0);
  auto ix = readBytes(index.ixPath());
  EXPECT_EQ(ix[4] | ix[5] << 8, 1000);
  EXPECT_EQ(ix[6], 4);
  EXPECT_EQ(ix[8], 12);
  EXPECT_EQ(ix[10], 48);
  EXPECT_EQ(ix[12] | ix[13] << 8, 48000);
  EXPECT_EQ(ix[46] | ix[47] << 8, 4000);
}

TEST_F(SymbolIndexTest, DocumentedBuckets) {
  ASSERT_EQ(index.openIndex(1000, false), 0);
  int bucket, step;
  index.hashKey("IBM", 1, bucket, step);
  EXPECT_EQ(bucket, 629);
  EXPECT_EQ(step, 1);
  index.hashKey("IBM", 2, bucket, step);
  EXPECT_EQ(bucket, 956);
  index.hashKey("ibm", 1, bucket, step);
  EXPECT_EQ(bucket, 629);
  index.closeIndex();
  std::filesystem::remove(index.ixPath());

  ASSERT_EQ(index.openIndex(1000, true), 0);
  EXPECT_TRUE(index.doubleHashing());
  index.hashKey("IBM", 1, bucket, step);
  EXPECT_EQ(bucket, 113);
  EXPECT_EQ(step, 905);
}

TEST_F(SymbolIndexTest, RecordsRoundTripByteForByte) {
  ASSERT_EQ(index.openIndex(1000, false), 0);
  enter("IBM", 1, 2, 17);
  SummaryRecord r;
  ASSERT_TRUE(index.lookup("IBM", 1, r));
  r.recordCount = 2501;
  r.volumeCount = 50;
  r.volumeSum = 600000.0f;
  r.highestHigh = 45.5f;
  r.highestHighDate = 930814.0f;
  r.lowestLow = 44.25f;
  r.lowestLowDate = 930813.0f;
  r.lastChangePercent = -1.5f;
  r.lastDate = 1261212.0f;
  index.writeRecord(r);
  EXPECT_FALSE(index.lookup("ibm", 1, r)) << "keys match with their case";
  EXPECT_FALSE(index.lookup("IBM", 2, r));
  index.closeIndex();

  auto db = readBytes(index.dbPath());
  ASSERT_EQ(db.size(), 48u);
  EXPECT_EQ(std::string(db.begin(), db.begin() + 9), std::string("IBM\0     ", 9));
  EXPECT_EQ(db[9], 2);
  EXPECT_EQ(db[10], 17);
  EXPECT_EQ(db[14] | db[15] << 8, 2501);

  SymbolIndex again(env, tmp.path());
  ASSERT_EQ(again.openIndex(5, true), 0) << "sizes apply to a new index only";
  EXPECT_EQ(again.buckets(), 1000);
  SummaryRecord back;
  ASSERT_TRUE(again.lookup("IBM", 1, back));
  EXPECT_EQ(back.directoryRecord, 17);
  EXPECT_EQ(back.lowestLow, 44.25f);
  EXPECT_EQ(back.lastDate, 1261212.0f);
  EXPECT_EQ(back.lastChangePercent, -1.5f);
  EXPECT_TRUE(log.empty()) << log;
}

TEST_F(SymbolIndexTest, InitRecordStartsTheRunningValues) {
  SummaryRecord r;
  r.volumeCount = 7;
  SymbolIndex::initRecord(r, security("DEC", 1261211.0f));
  EXPECT_EQ(r.symbol, "DEC");
  EXPECT_EQ(r.lowestLow, 9999999.0f);
  EXPECT_EQ(r.highestHigh, 0.0f);
  EXPECT_EQ(r.lastDate, 1261211.0f);
  EXPECT_EQ(r.volumeCount, 7) << "left to the update run";
}

TEST_F(SymbolIndexTest, StatisticsContinueOnlyForItems) {
  ASSERT_EQ(index.openIndex(100, false), 0);
  enter("IBM", 1, 0, 1);
  enter("DEC", 1, 0, 2);
  SummaryRecord r;
  index.lookup("IBM", 1, r);
  index.lookup("XYZ", 1, r);
  index.closeIndex();
  auto first = index.statistics();
  EXPECT_EQ(first.items, 2u);
  EXPECT_EQ(first.insertions, 2u);
  EXPECT_EQ(first.lookups, 2u);
  EXPECT_EQ(first.capacity, 400);

  SymbolIndex again(env, tmp.path());
  ASSERT_EQ(again.openIndex(100, false), 0);
  ASSERT_TRUE(again.add(security("MSFT"), 1));
  again.closeIndex();
  auto second = again.statistics();
  EXPECT_EQ(second.items, 3u);
  EXPECT_EQ(second.insertions, 1u);
  EXPECT_EQ(second.lookups, 0u);
}

TEST_F(SymbolIndexTest, FullBucketsContinueInTheNextAndWrapAround) {
  // Three buckets: whatever the start, keys must spill over and wrap.
  ASSERT_EQ(index.openIndex(3, false), 0);
  std::vector<std::string> symbols;
  for (int i = 0; i < 12; ++i) symbols.push_back("S" + std::to_string(i));
  for (size_t i = 0; i < symbols.size(); ++i) enter(symbols[i], 1, 0, static_cast<int>(i + 1));
  index.add(security("ONEMORE"), 1);
  for (size_t i = 0; i < symbols.size(); ++i) {
    SummaryRecord r;
    ASSERT_TRUE(index.lookup(symbols[i], 1, r)) << symbols[i];
    EXPECT_EQ(r.directoryRecord, static_cast<int>(i + 1));
  }
  SummaryRecord r;
  EXPECT_FALSE(index.lookup("ONEMORE", 1, r)) << "a full table drops the entry";
  EXPECT_EQ(index.statistics().items, 12u);
}

TEST_F(SymbolIndexTest, NextEntryEnumeratesEveryKey) {
  ASSERT_EQ(index.openIndex(50, true), 0);
  enter("IBM", 1, 0, 1);
  enter("IBM", 2, 1, 1);
  enter("DEC", 1, 0, 2);
  std::multiset<std::string> seen;
  SummaryRecord r;
  for (bool more = index.nextEntry(true, r); more; more = index.nextEntry(false, r)) seen.insert(r.symbol);
  EXPECT_EQ(seen, (std::multiset<std::string>{"DEC", "IBM", "IBM"}));
}

TEST_F(SymbolIndexTest, MissingRecordFileIsReportedAsAnIndexError) {
  ASSERT_EQ(index.openIndex(100, false), 0);
  enter("IBM", 1, 0, 1);
  index.closeIndex();
  std::filesystem::remove(index.dbPath());
  ASSERT_EQ(index.openIndex(100, false), 0);
  SummaryRecord r;
  EXPECT_TRUE(index.lookup("IBM", 1, r));
  EXPECT_EQ(log,
            "\nINDEX FILE ERROR - DELETE *.IX AND *.DB\r\n"
            "  SYMBOL IN ERROR IS IBM - found \n\r");
}

TEST_F(SymbolIndexTest, LongSymbolsAreNotIndexed) {
  ASSERT_EQ(index.openIndex(100, false), 0);
  EXPECT_FALSE(index.add(security("NINECHARS"), 1));
  SummaryRecord r;
  EXPECT_FALSE(index.lookup("NINECHARS", 1, r));
  index.closeIndex();
  EXPECT_EQ(fileSize(index.dbPath()), 0);
}

TEST_F(SymbolIndexTest, DamagedKeyFileIsMadeAgain) {
  test::writeBytes(index.ixPath(), std::vector<uint8_t>(48, 0));
  test::writeBytes(index.dbPath(), std::vector<uint8_t>(96, 1));
  ASSERT_EQ(index.openIndex(1000, false), 0);
  index.closeIndex();
  EXPECT_EQ(fileSize(index.ixPath()), 48048);
  EXPECT_EQ(fileSize(index.dbPath()), 0);
}

TEST_F(SymbolIndexTest, ShortRecordWriteStopsTheProgram) {
  ASSERT_EQ(index.openIndex(100, false), 0);
  ASSERT_TRUE(index.add(security("IBM"), 1));
  env.failWritesAfter(0);
  SummaryRecord r;
  EXPECT_EXIT(index.writeRecord(r), ::testing::ExitedWithCode(3), "Assertion failed: rc == 1, file summacc");
}

}  // namespace
}  // namespace qmx::run
