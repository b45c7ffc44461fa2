/*
 * Tests a symbol index that stores each key (symbol plus occurrence) in QMXSYM.IX, hashed into
 * buckets of four slots, and stores the matching summary record in QMXSYM.DB. The fixture gives
 * every test a temporary directory, a TestEnv that can be told to fail writes, the index, and a
 * log that collects each message the index reports. Most tests open the index, enter securities
 * through add and then writeRecord, close it, and reread the raw bytes to check the layout. Others
 * damage those bytes, limit the disk, or reopen with more securities, then check what the index
 * repairs or reports.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "platform/test_env.h"
#include "run/symbol_index.h"
#include "support/temp_dir.h"

namespace qmx::run {
namespace {

using test::fileSize;
using test::readBytes;
using test::TempDir;

// Only the symbol and the last date are set; every other field keeps the SecurityInfo default.
io::SecurityInfo security(const std::string& symbol, float lastDate = 930814.0f) {
  io::SecurityInfo info;
  info.symbol = symbol;
  info.lastDate = lastDate;
  return info;
}

// tmp and env are declared before index, so both already exist when the initializer list passes
// them to the index constructor.
class SymbolIndexTest : public ::testing::Test {
 protected:
  SymbolIndexTest() : index(env, tmp.path()) {
    // An empty log therefore means the index found nothing to repair and reported nothing.
    index.setLog([this](const std::string& s) { log += s; });
  }

  // Adds a security as the synchronisation pass does.
  void enter(const std::string& symbol, int occurrence, uint8_t directory, int record) {
    // add makes the new key's record current, and writeRecord then fills that record; writeRecord
    // with no current record fails, as later tests check.
    ASSERT_TRUE(index.add(security(symbol), occurrence));
    SummaryRecord r;
    SymbolIndex::initRecord(r, security(symbol));
    r.directoryNumber = directory;
    r.directoryRecord = record;
    ASSERT_TRUE(index.writeRecord(r));
  }

  // The record number that another reader of QMXSYM.IX reaches for a key
  // by probing the file as documented (0: not reached). The start and the
  // step come from hashKey, whose values are tested on their own.
  int probeFile(const std::vector<uint8_t>& ix, const std::string& symbol, int occurrence) const {
    // The bucket count is little-endian in header bytes 4 and 5.
    int buckets = ix[4] | ix[5] << 8;
    // The key as it sits in an entry: the symbol, the occurrence byte, then a zero; "IBM" with
    // occurrence 1 gives 'I','B','M',1,0. Only these bytes are compared, so padding after the zero
    // is not checked.
    std::string key = symbol + static_cast<char>(occurrence) + '\0';
    int start, step;
    index.hashKey(symbol, occurrence, start, step);
    int bucket = start;
    do {
      for (int slot = 0; slot < 4; ++slot) {
        size_t at = kIndexHeaderSize + static_cast<size_t>(bucket * 4 + slot) * kIndexEntrySize;
        // An entry whose first byte is zero ends the probe, so a key lying past an empty slot on
        // its chain counts as not reached.
        if (ix[at] == 0) return 0;
        // The record number is little-endian in bytes 10 and 11 of the entry, the same place
        // setNumber writes.
        if (std::equal(key.begin(), key.end(), ix.begin() + static_cast<long>(at)))
          return ix[at + 10] | ix[at + 11] << 8;
      }
      // With single hashing the step is 1, so buckets are visited in turn and wrap modulo the
      // count. Returning to the start ends the walk, so a full table that lacks the key yields 0.
      bucket = (bucket + step) % buckets;
    } while (bucket != start);
    return 0;
  }

  // Where a key's entry is in QMXSYM.IX.
  static size_t slotOf(const std::vector<uint8_t>& ix, const std::string& symbol, int occurrence) {
    std::string key = symbol + static_cast<char>(occurrence) + '\0';
    // The scan is linear and ignores hashing, so tests can find and damage an entry without
    // knowing its bucket.
    for (size_t at = kIndexHeaderSize; at + kIndexEntrySize <= ix.size(); at += kIndexEntrySize) {
      if (std::equal(key.begin(), key.end(), ix.begin() + static_cast<long>(at))) return at;
    }
    // ADD_FAILURE marks the test failed but lets it go on, and 0 is returned.
    ADD_FAILURE() << "no entry for " << symbol;
    return 0;
  }

  TempDir tmp;
  platform::TestEnv env;
  SymbolIndex index;
  std::string log;
};

TEST_F(SymbolIndexTest, NewIndexFilesHaveTheDocumentedSizes) {
  ASSERT_EQ(index.openIndex(1000, false), 0);
  // openIndex returns 0 on success; calling it again while the index is open changes nothing.
  EXPECT_EQ(index.openIndex(1000, false), 0) << "a second open is a no-op";
  index.closeIndex();
  // 48048 is a 48-byte header plus 1000 buckets of 48 bytes each (four 12-byte entries); the
  // record file starts empty.
  EXPECT_EQ(fileSize(index.ixPath()), 48048);
  EXPECT_EQ(fileSize(index.dbPath()), 0);
  auto ix = readBytes(index.ixPath());
  EXPECT_EQ(ix[4] | ix[5] << 8, 1000);
  EXPECT_EQ(ix[6], 4);
  EXPECT_EQ(ix[8], 12);
  EXPECT_EQ(ix[10], 48);
  EXPECT_EQ(ix[12] | ix[13] << 8, 48000);
  // 4000 is 1000 buckets times 4 slots.
  EXPECT_EQ(ix[46] | ix[47] << 8, 4000);
}

TEST_F(SymbolIndexTest, DocumentedBuckets) {
  ASSERT_EQ(index.openIndex(1000, false), 0);
  int bucket, step;
  // Hashing ignores case, so "ibm" lands where "IBM" does, but the occurrence number moves the key
  // to another bucket.
  index.hashKey("IBM", 1, bucket, step);
  EXPECT_EQ(bucket, 629);
  EXPECT_EQ(step, 1);
  index.hashKey("IBM", 2, bucket, step);
  EXPECT_EQ(bucket, 956);
  index.hashKey("ibm", 1, bucket, step);
  EXPECT_EQ(bucket, 629);
  index.closeIndex();
  // Sizes and hashing mode apply only to a new index, so the old key file is removed before double
  // hashing is tried.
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
  EXPECT_TRUE(index.lookup("ibm", 1, r)) << "keys match whatever their case";
  EXPECT_FALSE(index.lookup("IBM", 2, r));
  index.closeIndex();

  auto db = readBytes(index.dbPath());
  ASSERT_EQ(db.size(), 48u);
  // The symbol field is nine bytes: the symbol, a zero, then spaces. The directory number and
  // record number follow at bytes 9 and 10, and the record count is at bytes 14 and 15.
  EXPECT_EQ(std::string(db.begin(), db.begin() + 9), std::string("IBM\0     ", 9));
  EXPECT_EQ(db[9], 2);
  EXPECT_EQ(db[10], 17);
  EXPECT_EQ(db[14] | db[15] << 8, 2501);

  SymbolIndex again(env, tmp.path());
  // The existing file's 1000 buckets win over the requested 5 and over the double-hashing flag.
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
  // The lowest low starts at 9999999 and the highest high at 0, so the first real price replaces
  // both.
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
  // items carries over between openings (2, then 3 after one more add), while insertions and
  // lookups count only the current opening. A miss counts as a lookup too: IBM found plus XYZ
  // missed gives 2. Capacity is 100 buckets times 4 slots.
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
  // nextEntry(true) starts the enumeration and nextEntry(false) continues it; each occurrence of a
  // symbol is a separate entry.
  for (bool more = index.nextEntry(true, r); more; more = index.nextEntry(false, r)) seen.insert(r.symbol);
  EXPECT_EQ(seen, (std::multiset<std::string>{"DEC", "IBM", "IBM"}));
}

TEST_F(SymbolIndexTest, DamagedEntriesEmptyTheIndex) {
  // Four keys and four records; each case damages one thing.
  ASSERT_EQ(index.openIndex(100, false), 0);
  enter("IBM", 1, 0, 1);
  enter("DEC", 1, 0, 2);
  enter("KO", 1, 1, 1);
  enter("IBM", 2, 1, 2);
  ASSERT_TRUE(index.closeIndex());
  // Records are stored in the order entered: IBM 1 is record 1, DEC 2, KO 3, IBM occurrence 2 is
  // record 4.
  const auto goodIx = readBytes(index.ixPath());
  const auto goodDb = readBytes(index.dbPath());
  // Writes a record number little-endian into bytes 10 and 11 of the entry at slot.
  auto setNumber = [](std::vector<uint8_t>& ix, size_t slot, int number) {
    ix[slot + 10] = static_cast<uint8_t>(number);
    ix[slot + 11] = static_cast<uint8_t>(number >> 8);
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>& ix, std::vector<uint8_t>& db)> damage;
    std::string logged;
  };
  // Record 2 starts at byte 48, so byte 50 is the third letter of DEC. In "two keys, one record",
  // IBM occurrence 2 is pointed at record 1, which IBM occurrence 1 already uses. Ten 'K' bytes
  // overwrite KO's key along with its terminating zero. In "record file cut short", 3×48+20 bytes
  // hold three whole records; the partial fourth does not count.
  const Case cases[] = {
      {"record number 0", [&](auto& ix, auto&) { setNumber(ix, slotOf(ix, "DEC", 1), 0); },
       "QMX - Symbol index entry for DEC is damaged (record 0, QMXSYM.DB holds 4); the index is made again\r\n"},
      {"record number past the end", [&](auto& ix, auto&) { setNumber(ix, slotOf(ix, "KO", 1), 5); },
       "QMX - Symbol index entry for KO is damaged (record 5, QMXSYM.DB holds 4); the index is made again\r\n"},
      {"record of another symbol", [](auto&, auto& db) { db[48 + 2] = 'X'; },
       "QMX - Symbol index entry for DEC is damaged (record 2 holds 'DEX'); the index is made again\r\n"},
      {"two keys, one record", [&](auto& ix, auto&) { setNumber(ix, slotOf(ix, "IBM", 2), 1); },
       "QMX - Symbol index entry for IBM is damaged (record 1"},
      {"key without its end",
       [&](auto& ix, auto&) { std::fill_n(ix.begin() + static_cast<long>(slotOf(ix, "KO", 1)), 10, 'K'); },
       "QMX - Symbol index entry for KKKKKKKKK is damaged (its key is unreadable)"},
      {"record file cut short", [](auto&, auto& db) { db.resize(3 * 48 + 20); },
       "QMXSYM.DB holds 3); the index is made again"},
      {"record file missing", [](auto&, auto& db) { db.clear(); }, "QMXSYM.DB holds 0); the index is made again"},
      {"key file cut short", [](auto& ix, auto&) { ix.resize(ix.size() - 1); },
       "QMXSYM.IX is damaged; the symbol index is made again\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ix = goodIx, db = goodDb;
    c.damage(ix, db);
    test::writeBytes(index.ixPath(), ix);
    test::writeBytes(index.dbPath(), db);
    log.clear();
    // The open still succeeds; each kind of damage is logged and the index is rebuilt empty.
    ASSERT_EQ(index.openIndex(100, false), 0);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("Assertion"), std::string::npos);
    SummaryRecord r;
    EXPECT_FALSE(index.lookup("IBM", 1, r)) << "nothing of the old table is followed";
    EXPECT_FALSE(index.writeRecord(r)) << "no record is current";
    // The rebuilt key file is 48 + 100×48 bytes, and the record file is empty.
    EXPECT_EQ(fileSize(index.ixPath()), 48 + 100 * 48);
    EXPECT_EQ(fileSize(index.dbPath()), 0);
    // Entered again, the securities are found, and the next opening finds
    // nothing to repair.
    enter("KO", 1, 1, 1);
    enter("IBM", 1, 0, 1);
    ASSERT_TRUE(index.closeIndex());
    log.clear();
    ASSERT_EQ(index.openIndex(100, false), 0);
    ASSERT_TRUE(index.lookup("IBM", 1, r));
    EXPECT_EQ(r.directoryNumber, 0);
    ASSERT_TRUE(index.lookup("KO", 1, r));
    EXPECT_EQ(r.directoryNumber, 1);
    EXPECT_EQ(index.statistics().items, 2u);
    EXPECT_EQ(log, "");
    index.closeIndex();
  }
}

// writeRecord does not check the symbol it writes. The next lookup finds that DEC's record now
// holds IBM and rebuilds the index, so IBM is gone too and enumeration yields nothing.
TEST_F(SymbolIndexTest, RecordChangedWhileOpenIsNotFollowed) {
  ASSERT_EQ(index.openIndex(100, false), 0);
  enter("IBM", 1, 0, 1);
  enter("DEC", 1, 0, 2);
  SummaryRecord r;
  ASSERT_TRUE(index.lookup("DEC", 1, r));
  r.symbol = "IBM";
  ASSERT_TRUE(index.writeRecord(r)) << "a caller's mistake, caught at the next reading";
  EXPECT_FALSE(index.lookup("DEC", 1, r));
  EXPECT_NE(log.find("QMX - Symbol index entry for DEC is damaged (record 2 holds 'IBM'); the index is made again"),
            std::string::npos)
      << log;
  EXPECT_FALSE(index.lookup("IBM", 1, r));
  EXPECT_FALSE(index.nextEntry(true, r));
}

TEST_F(SymbolIndexTest, LongSymbolsAreNotIndexed) {
  ASSERT_EQ(index.openIndex(100, false), 0);
  // A nine-character symbol is refused, and nothing reaches the record file.
  EXPECT_FALSE(index.add(security("NINECHARS"), 1));
  SummaryRecord r;
  EXPECT_FALSE(index.lookup("NINECHARS", 1, r));
  index.closeIndex();
  EXPECT_EQ(fileSize(index.dbPath()), 0);
}

TEST_F(SymbolIndexTest, DamagedKeyFileIsMadeAgain) {
  // A header of zeros alone, with a record file that no key leads to.
  test::writeBytes(index.ixPath(), std::vector<uint8_t>(48, 0));
  test::writeBytes(index.dbPath(), std::vector<uint8_t>(96, 1));
  ASSERT_EQ(index.openIndex(1000, false), 0);
  index.closeIndex();
  EXPECT_EQ(fileSize(index.ixPath()), 48048);
  EXPECT_EQ(fileSize(index.dbPath()), 0);
}

TEST_F(SymbolIndexTest, FailedWritesAreReturnedAndLeaveAConsistentIndex) {
  struct Case {
    // failWritesAfter(n) lets n more bytes be written; -1 at the end of each case lifts the limit.
    long budget;          // bytes written before the disk is full
    std::string failure;  // what writeFailure() says after add
  };
  // Nothing fits; the record fits but not its key.
  const Case cases[] = {{0, "QMXSYM.DB: No space left on device"}, {48, "QMXSYM.IX: No space left on device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    std::filesystem::remove(index.ixPath());
    ASSERT_EQ(index.openIndex(100, false), 0);
    enter("IBM", 1, 0, 1);
    env.failWritesAfter(c.budget);
    EXPECT_FALSE(index.add(security("DEC"), 1));
    EXPECT_EQ(index.writeFailure(), c.failure);
    SummaryRecord r;
    EXPECT_FALSE(index.writeRecord(r)) << "the failed add left no record current";
    EXPECT_FALSE(index.lookup("DEC", 1, r));
    ASSERT_TRUE(index.lookup("IBM", 1, r));
    r.recordCount = 9;
    // Once the disk is full, later writes fail as well, and writeFailure reports the most recent
    // one.
    EXPECT_FALSE(index.writeRecord(r));
    EXPECT_EQ(index.writeFailure(), "QMXSYM.DB: No space left on device");
    // closeIndex returns false after any failed write.
    EXPECT_FALSE(index.closeIndex());
    env.failWritesAfter(-1);

    ASSERT_EQ(index.openIndex(100, false), 0);
    EXPECT_EQ(log, "") << "what reached the disk is consistent";
    EXPECT_EQ(index.writeFailure(), "");
    ASSERT_TRUE(index.lookup("IBM", 1, r));
    // The record count of 9 never reached the disk, so the reopened IBM record still holds 0.
    EXPECT_EQ(r.recordCount, 0);
    EXPECT_FALSE(index.lookup("DEC", 1, r));
    EXPECT_TRUE(index.closeIndex());
  }
}

// Distinct ticker-like symbols: A ... Z, AA ... ZZ, AAA ...
std::vector<std::string> tickers(int count) {
  std::vector<std::string> out;
  for (int i = 0; static_cast<int>(out.size()) < count; ++i) {
    std::string symbol;
    // Digits are taken in base 26 with no zero digit: 0 gives A, 25 Z, 26 AA, 27 AB.
    for (int n = i; n >= 0; n = n / 26 - 1) symbol.insert(symbol.begin(), static_cast<char>('A' + n % 26));
    out.push_back(symbol);
  }
  return out;
}

TEST(SymbolIndexSizing, BucketsFollowTheSecurities) {
  struct Case {
    int maxSymbols;
    size_t securities;
    int buckets;
  };
  // Each case gives the requested bucket count, the number of securities, and the expected result.
  // The request stays for 1000 with up to 500 securities and for 20000 with 5, and a request of 0
  // gives 1000. 501 securities give 1009, 30 securities with 10 requested give 61, and 20000
  // securities with 1000 requested give 16381.
  const Case cases[] = {
      {1000, 0, 1000}, {1000, 500, 1000},    {1000, 501, 1009}, {10, 30, 61},
      {0, 0, 1000},    {1000, 20000, 16381}, {20000, 5, 20000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SymbolIndex::bucketsFor(c.maxSymbols, c.securities), c.buckets)
        << c.maxSymbols << " symbols, " << c.securities << " securities";
  }
}

TEST_F(SymbolIndexTest, ManySecuritiesAreAllEnteredAndFound) {
  struct Case {
    int securities;
    bool doubleHashing;
  };
  const Case cases[] = {{1000, false}, {20000, false}, {20000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.securities) + (c.doubleHashing ? " double" : " single"));
    // Removing the key file first lets each case's size and hashing mode take effect.
    std::filesystem::remove(index.ixPath());
    ASSERT_EQ(index.openIndex(1000, c.doubleHashing, c.securities), 0);
    EXPECT_EQ(index.buckets(), SymbolIndex::bucketsFor(1000, static_cast<size_t>(c.securities)));
    auto symbols = tickers(c.securities);
    for (size_t i = 0; i < symbols.size(); ++i) {
      ASSERT_TRUE(index.add(security(symbols[i]), 1)) << symbols[i];
      SummaryRecord r;
      SymbolIndex::initRecord(r, security(symbols[i]));
      r.directoryRecord = static_cast<int>(i + 1);
      ASSERT_TRUE(index.writeRecord(r));
    }
    ASSERT_TRUE(index.closeIndex());
    EXPECT_EQ(fileSize(index.ixPath()), 48 + 48 * index.buckets());

    // Loaded again, every key is found, and other readers of the file
    // reach each one by probing.
    const auto ix = readBytes(index.ixPath());
    ASSERT_EQ(index.openIndex(1000, c.doubleHashing, c.securities), 0);
    for (size_t i = 0; i < symbols.size(); ++i) {
      SummaryRecord r;
      ASSERT_TRUE(index.lookup(symbols[i], 1, r)) << symbols[i];
      EXPECT_EQ(r.directoryRecord, static_cast<int>(i + 1));
      // probeFile reaches each record from the raw bytes alone, which checks that entries sit
      // where hashKey's start and step lead.
      EXPECT_EQ(probeFile(ix, symbols[i], 1), static_cast<int>(i + 1)) << symbols[i];
    }
    SummaryRecord r;
    EXPECT_FALSE(index.lookup("NONE", 1, r));
    // The same symbol with another occurrence is a different key.
    EXPECT_FALSE(index.lookup(symbols[0], 2, r));
    index.closeIndex();
    EXPECT_EQ(log, "");
  }
}

TEST_F(SymbolIndexTest, KeysThatAreNotEnteredLeaveTheRecordFileAlone) {
  // A full table, over several runs, and a key entered already.
  ASSERT_EQ(index.openIndex(3, false), 0);
  for (int i = 0; i < 12; ++i) enter("S" + std::to_string(i), 1, 0, i + 1);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    for (int i = 12; i < 20; ++i) {
      EXPECT_FALSE(index.add(security("S" + std::to_string(i)), 1));
      SummaryRecord r;
      EXPECT_FALSE(index.writeRecord(r)) << "no record is current";
    }
    // Adding a key that is already entered fails without any write failure.
    EXPECT_FALSE(index.add(security("S0"), 1));
    EXPECT_EQ(index.writeFailure(), "");
    ASSERT_TRUE(index.closeIndex());
    // Across three runs the refused adds appended no records; the file keeps the 12 original ones.
    EXPECT_EQ(fileSize(index.dbPath()), 12 * 48);
    ASSERT_EQ(index.openIndex(3, false), 0);
  }
  SummaryRecord r;
  ASSERT_TRUE(index.lookup("S0", 1, r));
  EXPECT_EQ(r.directoryRecord, 1);
}

TEST_F(SymbolIndexTest, MoreThanHalfFullIsMadeBiggerKeepingItsRecords) {
  ASSERT_EQ(index.openIndex(3, true), 0);
  for (int i = 0; i < 7; ++i) enter("S" + std::to_string(i), 1, 1, i + 1);
  ASSERT_TRUE(index.closeIndex());
  // A record no key leads to, as a full table left them before.
  auto db = readBytes(index.dbPath());
  // Appends a copy of the first record, which leaves the record file with one record no key leads
  // to.
  db.insert(db.end(), db.begin(), db.begin() + 48);
  test::writeBytes(index.dbPath(), db);

  // Opened without the directories' count, it stays as it is.
  ASSERT_EQ(index.openIndex(3, true), 0);
  EXPECT_EQ(index.buckets(), 3);
  index.closeIndex();
  // With 20 securities the index grows to 41 buckets and keeps double hashing. The orphan record
  // is dropped, so the record file returns to 7×48 bytes, and capacity is 41×4 = 164.
  ASSERT_EQ(index.openIndex(3, true, 20), 0);
  EXPECT_EQ(index.buckets(), 41);
  EXPECT_TRUE(index.doubleHashing());
  EXPECT_EQ(log,
            "QMX - The symbol index is more than half full (7 keys in 12 slots); it is made bigger, 41 buckets\r\n");
  ASSERT_TRUE(index.closeIndex());
  EXPECT_EQ(fileSize(index.ixPath()), 48 + 41 * 48);
  EXPECT_EQ(fileSize(index.dbPath()), 7 * 48);
  EXPECT_EQ(index.statistics().capacity, 164);

  const auto ix = readBytes(index.ixPath());
  log.clear();
  ASSERT_EQ(index.openIndex(3, true, 20), 0);
  EXPECT_EQ(index.buckets(), 41);
  for (int i = 0; i < 7; ++i) {
    std::string symbol = "S" + std::to_string(i);
    SummaryRecord r;
    ASSERT_TRUE(index.lookup(symbol, 1, r)) << symbol;
    EXPECT_EQ(r.directoryNumber, 1);
    EXPECT_EQ(r.directoryRecord, i + 1);
    EXPECT_NE(probeFile(ix, symbol, 1), 0) << symbol;
  }
  index.closeIndex();
  // 7 keys in 164 slots is well under half, so there is no second growth.
  EXPECT_EQ(log, "") << "a table far from half full is left as it is";
}

TEST_F(SymbolIndexTest, FailedWriteWhileGrowingIsReported) {
  ASSERT_EQ(index.openIndex(3, false), 0);
  for (int i = 0; i < 7; ++i) enter("S" + std::to_string(i), 1, 0, i + 1);
  ASSERT_TRUE(index.closeIndex());
  // No writes are allowed, so the growth at the next open cannot write the new key file.
  env.failWritesAfter(0);
  // The open still returns 0; the failure shows only in writeFailure and in closeIndex returning
  // false.
  ASSERT_EQ(index.openIndex(3, false, 20), 0);
  EXPECT_EQ(index.writeFailure(), "QMXSYM.IX: No space left on device");
  EXPECT_FALSE(index.closeIndex());
}

}  // namespace
}  // namespace qmx::run
