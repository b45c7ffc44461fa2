// The merge of one security on its own, as a tool other than the run would
// call it: no screen, no question, only the file and its index entry.
#include "run/security_merge.h"

#include <gtest/gtest.h>

#include <map>

#include "io/fixtures.h"
#include "io/pro_directory.h"
#include "platform/journal_env.h"
#include "platform/mem_env.h"
#include "platform/test_env.h"

namespace qmx::run {
namespace {

using test::Day;

// The data directory, on a disk held in memory.
constexpr const char* kDir = "/data";
constexpr const char* kFile = "/data/IBM.PRO";

const std::vector<Day> kDays = {Day{1261201, 20, 21, 19, 20, 1000, 0}, Day{1261202, 21, 22, 20, 21, 1100, 0},
                                Day{1261203, 22, 23, 21, 22, 1200, 0}, Day{1261204, 23, 24, 22, 23, 1300, 0}};

io::PriceRecord quote(float date, float close) { return {date, close + 1, close - 1, close, 5000, close, 0}; }

struct Merged {
  std::vector<float> dates;
  std::vector<float> closes;
  MergeOutcome outcome;
  std::vector<std::string> problems;
  SummaryRecord entry;
  size_t windowSize = 0;
};

// The merge goes through `env`; what it left is read back from `disk`
// beneath it.
Merged merge(platform::MemEnv& disk, platform::Env& env, const std::vector<io::PriceRecord>& quotes,
             int lookback = 100) {
  Merged result;
  io::ProDirectory pro(kDir, env);
  EXPECT_TRUE(pro.find("IBM"));
  io::ProPriceFile file(pro);
  EXPECT_TRUE(file.open());
  io::SecurityInfo info;
  file.describe(info);
  SummaryRecord& entry = result.entry;
  SecurityMerge unit([&](MergeNote kind, const std::string& text) {
    if (kind == MergeNote::Problem) result.problems.push_back(text);
  });
  unit.reserve(lookback);
  unit.options().averageVolumeDays = 2;
  if (unit.load(file, info, entry, "IBM", quotes.front())) {
    for (const auto& q : quotes) EXPECT_EQ(unit.add(q), kAdded);
    result.windowSize = unit.window().size();
    result.outcome = unit.write();
  }
  file.close();
  io::ProDirectory again(kDir, disk);
  io::ProPriceFile check(again, "IBM.PRO");
  if (!check.open()) return result;
  io::PriceRecord r;
  while (check.readPrice(r)) {
    result.dates.push_back(r.date);
    result.closes.push_back(r.close);
  }
  return result;
}

TEST(SecurityMerge, QuotesGoInDateOrderAndGiveTheDayBeforeTheLatest) {
  struct Case {
    const char* name;
    std::vector<io::PriceRecord> quotes;
    std::vector<float> dates;
    std::vector<float> closes;
    float previous;
    float latest;
  };
  const Case cases[] = {
      {"a new day",
       {quote(1261207, 30)},
       {1261201, 1261202, 1261203, 1261204, 1261207},
       {20, 21, 22, 23, 30},
       1261204,
       1261207},
      {"the last day again",
       {quote(1261204, 30)},
       {1261201, 1261202, 1261203, 1261204},
       {20, 21, 22, 30},
       1261203,
       1261204},
      {"an older day",
       {quote(1261130, 30)},
       {1261130, 1261201, 1261202, 1261203, 1261204},
       {30, 20, 21, 22, 23},
       1261203,
       1261204},
      {"one day twice",
       {quote(1261207, 30), quote(1261207, 31)},
       {1261201, 1261202, 1261203, 1261204, 1261207},
       {20, 21, 22, 23, 31},
       1261204,
       1261207},
  };
  for (const auto& c : cases) {
    platform::MemEnv disk(kDir);
    disk.writeFile(kFile, test::proFile(kDays));
    Merged m = merge(disk, disk, c.quotes);
    EXPECT_EQ(m.outcome.status, MergeWritten::Written) << c.name;
    EXPECT_EQ(m.dates, c.dates) << c.name;
    EXPECT_EQ(m.closes, c.closes) << c.name;
    EXPECT_EQ(m.outcome.previous.date, c.previous) << c.name;
    EXPECT_EQ(m.outcome.latest.date, c.latest) << c.name;
    EXPECT_TRUE(m.problems.empty()) << c.name;
  }
}

TEST(SecurityMerge, ARecordThatCannotBeReadStopsTheSecurityBeforeAnyWrite) {
  platform::MemEnv disk(kDir);
  auto bytes = test::proFile(kDays);
  disk.writeFile(kFile, bytes);
  platform::TestEnv env(disk);
  // The first and last records are read at the open; the search back fails.
  env.failReadsAfter(2 * 26, kFile);
  Merged m = merge(disk, env, {quote(1261130, 30)});
  EXPECT_EQ(m.outcome.status, MergeWritten::LeftAlone);
  ASSERT_EQ(m.problems.size(), 1u);
  EXPECT_NE(m.problems[0].find("Input/output error; IBM is left as it was"), std::string::npos) << m.problems[0];
  std::vector<uint8_t> now;
  ASSERT_TRUE(disk.readFile(kFile, now));
  EXPECT_EQ(now, bytes);
}

// The search back for a quote's place reads the file in blocks: a day
// that belongs anywhere in the history, on either side of any block's
// edge or before the first record, goes exactly there, and the records
// around it stay as they were.
TEST(SecurityMerge, AnOlderDayFindsItsPlaceWhereverItFallsAmongTheBlocksRead) {
  constexpr int kHistory = 700;
  std::vector<Day> all;
  for (int i = 0; i <= kHistory; ++i) {
    float date = io::dateFromOffset(i, io::kProBaseSerial + 6000);
    all.push_back(Day{date, 10, 11, 9, static_cast<float>(i), 1000, 0});
  }
  std::vector<float> dates;
  for (const auto& d : all) dates.push_back(d[0]);
  platform::MemEnv disk(kDir);
  for (int missing = 0; missing <= kHistory; ++missing) {
    std::vector<Day> held = all;
    held.erase(held.begin() + missing);
    disk.writeFile(kFile, test::proFile(held));
    Merged m = merge(disk, disk, {quote(all[static_cast<size_t>(missing)][0], -1)}, kHistory + 10);
    ASSERT_EQ(m.outcome.status, MergeWritten::Written) << missing;
    ASSERT_EQ(m.dates, dates) << "day " << missing;
    for (int i = 0; i <= kHistory; ++i)
      ASSERT_EQ(m.closes[static_cast<size_t>(i)], i == missing ? -1 : i) << missing << " at " << i;
    EXPECT_TRUE(m.problems.empty()) << missing;
  }
}

// A fresh index entry over a history longer than the lookback: the window
// holds only the tail the quotes need, and the statistics still cover
// every record of the file.
TEST(SecurityMerge, ARescanOfALongHistoryKeepsTheWindowToTheTail) {
  platform::MemEnv disk(kDir);
  std::vector<Day> days;
  for (int i = 0; i < 6000; ++i) {
    float date = io::dateFromOffset(i, io::kProBaseSerial + 6000);
    float high = i == 10 ? 500 : 11, low = i == 20 ? 1 : 9;
    days.push_back(Day{date, 10, high, low, 10, 1000, 0});
  }
  disk.writeFile(kFile, test::proFile(days));
  float next = io::dateFromOffset(6000, io::kProBaseSerial + 6000);
  float after = io::dateFromOffset(6001, io::kProBaseSerial + 6000);
  Merged m = merge(disk, disk, {quote(next, 100), quote(after, 101)}, 4000);
  EXPECT_EQ(m.outcome.status, MergeWritten::Written);
  EXPECT_LE(m.windowSize, 2u);
  ASSERT_EQ(m.dates.size(), 6002u);
  EXPECT_EQ(m.dates[6000], next);
  EXPECT_EQ(m.dates[6001], after);
  EXPECT_EQ(m.entry.highestHigh, 500);
  EXPECT_EQ(m.entry.highestHighDate, days[10][0]);
  EXPECT_EQ(m.entry.lowestLow, 1);
  EXPECT_EQ(m.entry.lowestLowDate, days[20][0]);
  EXPECT_EQ(m.entry.lastDate, after);
  EXPECT_EQ(m.entry.recordCount, 6003) << "the count includes the header";
  // The two days before the latest: the quote before it and the last record.
  EXPECT_EQ(m.entry.volumeCount, 2);
  EXPECT_EQ(m.entry.volumeSum, 6000);
  EXPECT_TRUE(m.problems.empty());
}

using Files = std::map<std::string, std::vector<uint8_t>>;

// The data directory as another program would find it; the note of a
// pending journal is the run's own business.
Files dataFiles(platform::MemEnv& disk) {
  Files files;
  for (const auto& entry : disk.findFiles(std::string(kDir) + "/*")) {
    if (entry.name != platform::kJournalNote) disk.readFile(std::string(kDir) + "/" + entry.name, files[entry.name]);
  }
  return files;
}

// One security of an update run, as the run does it through its journal:
// its index entry found or made, its quote merged, the entry written back.
void mergeWithEntry(platform::Env& env, const io::PriceRecord& q) {
  SymbolIndex index(env, kDir);
  ASSERT_EQ(index.openIndex(100, false, 1), 0);
  io::ProDirectory pro(kDir, env);
  ASSERT_TRUE(pro.find("IBM"));
  io::ProPriceFile file(pro);
  ASSERT_TRUE(file.open());
  io::SecurityInfo info;
  file.describe(info);
  SummaryRecord entry;
  if (!index.lookup("IBM", 1, entry)) {
    SymbolIndex::initRecord(entry, info);
    ASSERT_TRUE(index.add(info, 1) && index.writeRecord(entry));
  }
  SecurityMerge unit;
  unit.reserve(100);
  ASSERT_TRUE(unit.load(file, info, entry, "IBM", q));
  ASSERT_EQ(unit.add(q), kAdded);
  ASSERT_EQ(unit.write().status, MergeWritten::Written);
  ASSERT_TRUE(file.close());
  ASSERT_TRUE(index.writeRecord(entry));
  ASSERT_TRUE(index.closeIndex());
}

// The power fails at every change the commit of one security makes, on
// the first run (the index is made with it) and on a later one: after
// recovery its price file and its index entry are both as they were, or
// both as the run made them.
TEST(SecurityMerge, APowerCutAtAnyChangeOfItsCommitKeepsTheFileAndItsEntryTogether) {
  constexpr const char* kJournal = "/work/QMX.JNL";
  for (bool indexed : {false, true}) {
    auto prepare = [&](platform::MemEnv& disk) {
      disk.makeDirectories("/work");
      disk.writeFile(kFile, test::proFile(kDays));
      if (!indexed) return;
      platform::JournalEnv env(disk, kJournal);
      mergeWithEntry(env, quote(1261205, 25));
      std::string error;
      ASSERT_EQ(env.commit(error), platform::CommitResult::Committed) << error;
    };
    auto commitCutAt = [&](platform::MemEnv& disk, long n) {
      platform::TestEnv base(disk);
      platform::JournalEnv env(base, kJournal);
      mergeWithEntry(env, quote(1261208, 30));
      base.resetChanges();
      if (n > 0) base.crashAt(n);
      std::string error;
      try {
        EXPECT_EQ(env.commit(error), platform::CommitResult::Committed) << error;
      } catch (const platform::SimulatedCrash&) {
        env.abandon();
      }
      return base.changes();
    };
    Files before, after;
    long points = 0;
    {
      platform::MemEnv disk(kDir);
      prepare(disk);
      before = dataFiles(disk);
      points = commitCutAt(disk, 0);
      after = dataFiles(disk);
    }
    ASSERT_NE(before, after);
    ASSERT_GT(points, 5);
    for (long n = 1; n <= points + 1; ++n) {
      platform::MemEnv disk(kDir);
      prepare(disk);
      commitCutAt(disk, n <= points ? n : 0);
      // Whatever else reaches the disk first (the next run's journal syncs
      // the working directory), a note never outlives the journal it names:
      // runs from elsewhere would stop at it until a person stepped in.
      disk.syncDirectory("/work");
      disk.powerCut();
      // A run from another working directory learns from the note that
      // changes are pending here whenever the journal has any to undo.
      std::string noted = platform::JournalEnv::pendingJournalIn(disk, kDir);
      if (!noted.empty()) {
        EXPECT_TRUE(disk.exists(noted)) << "power cut at " << n;
      }
      std::string error;
      int restored = platform::JournalEnv::recover(disk, kJournal, error);
      ASSERT_GE(restored, 0) << error;
      if (restored > 0) {
        EXPECT_EQ(noted, kJournal) << "power cut at " << n;
      }
      Files now = dataFiles(disk);
      if (n > points) {
        EXPECT_EQ(now, after) << (indexed ? "indexed" : "first run") << ": power cut after the commit";
      } else {
        EXPECT_TRUE(now == before || now == after) << (indexed ? "indexed" : "first run") << ": power cut at " << n;
      }
    }
  }
}

}  // namespace
}  // namespace qmx::run
