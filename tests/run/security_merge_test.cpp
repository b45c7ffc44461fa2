// The merge of one security on its own, as a tool other than the run would
// call it: no screen, no question, only the file and its index entry.
#include "run/security_merge.h"

#include <gtest/gtest.h>

#include "io/fixtures.h"
#include "io/pro_directory.h"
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

}  // namespace
}  // namespace qmx::run
