/*
 * Tests the paged VmArray for its per-page count, page limit and index-only sort, then
 * utl::sortTable on large and degenerate inputs. Translation files are loaded from text written to
 * a temporary directory and looked up both ways. TickerList is checked on a table built from data
 * directories, a no-quote list, TICKER.IN and a translation file, and TickerTable on its capacity
 * and path resolution.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "io/fixtures.h"
#include "platform/ui.h"
#include "support/temp_dir.h"
#include "tickers/ticker_table.h"
#include "tickers/translation_table.h"
#include "tickers/vm_array.h"
#include "utl/sort_table.h"

namespace qmx::tickers {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

TEST(VmArray, PagesIndexAndCapacity) {
  auto array = VmArray::create(1000, 37);
  ASSERT_TRUE(array);
  // 16,368 bytes a page divided by 37 bytes gives 442 elements (442 × 37 = 16,354).
  EXPECT_EQ(array->perPage(), 442);
  uint8_t element[37] = {};
  for (int i = 1; i <= 442; ++i) {
    element[0] = static_cast<uint8_t>(i);
    // add returns the count after adding, so the i-th element added returns i.
    ASSERT_EQ(array->add(element), i);
  }
  EXPECT_EQ(array->pages(), 1);
  EXPECT_EQ(array->add(element), 443);
  EXPECT_EQ(array->pages(), 2) << "the 443rd element opens the second page";
  // at() counts from 0, so index 441 is the 442nd element, whose first byte is 442 % 256 = 186.
  EXPECT_EQ(array->at(441)[0], 442 % 256);
  // With 443 elements stored the last index is 442, so 443 is past the end.
  EXPECT_EQ(array->at(443), nullptr);
  EXPECT_EQ(array->at(-1), nullptr);

  auto small = VmArray::create(2, 9);
  small->add(element);
  small->add(element);
  // A third add to a capacity-2 array returns 2 instead of 3.
  EXPECT_EQ(small->add(element), 2) << "a full array keeps its count";
  // A capacity of 0 makes create fail.
  EXPECT_FALSE(VmArray::create(0, 9));
}

TEST(VmArray, PageLimitEndsTheArray) {
  // 16,368-byte elements: one a page, 256 pages at most.
  auto array = VmArray::create(300, kVmPageSize);
  std::vector<uint8_t> element(kVmPageSize, 1);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(array->add(element.data()), i + 1);
  // The 257th element would need a 257th page, so add returns -1.
  EXPECT_EQ(array->add(element.data()), -1);
  EXPECT_EQ(array->count(), 0) << "destroyed";
}

TEST(VmArray, SortingPermutesTheIndexOnly) {
  auto array = VmArray::create(100, 4);
  for (uint32_t v : {5u, 3u, 9u, 1u}) array->add(&v);
  // The address of the first element stored, 5, so the check after sorting can see whether data
  // moved.
  const uint8_t* firstStored = array->at(0);
  array->sort([](const uint8_t* a, const uint8_t* b) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : x > y ? 1 : 0;
  });
  std::vector<uint32_t> order;
  for (int i = 0; i < 4; ++i) {
    uint32_t v;
    std::memcpy(&v, array->at(i), 4);
    order.push_back(v);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 5, 9}));
  // After sorting, index 2 holds 5, and its address is the one it had when first stored.
  EXPECT_EQ(array->at(2), firstStored) << "the element 5 stayed where it was stored";
}

TEST(SortTable, OrdersAnyInputIncludingSortedRuns) {
  // A fixed seed makes the shuffled input the same on every run.
  std::mt19937 random(7);
  auto check = [](std::vector<int> values) {
    std::vector<int> expected = values;
    std::sort(expected.begin(), expected.end());
    utl::sortTable(values.data(), values.size(), sizeof(int), [](const uint8_t* a, const uint8_t* b) {
      int x, y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      return x < y ? -1 : x > y ? 1 : 0;
    });
    EXPECT_EQ(values, expected);
  };
  // Long ascending and descending runs, all-equal values, random values with many duplicates, and
  // a sawtooth repeating 0 to 36.
  std::vector<int> sorted(200000), reversed(200000), equal(5000, 4), shuffled(20000), sawtooth(30000);
  for (int i = 0; i < 200000; ++i) sorted[static_cast<size_t>(i)] = i;
  for (int i = 0; i < 200000; ++i) reversed[static_cast<size_t>(i)] = 200000 - i;
  for (auto& v : shuffled) v = static_cast<int>(random() % 1000);
  for (size_t i = 0; i < sawtooth.size(); ++i) sawtooth[i] = static_cast<int>(i % 37);
  for (auto* values : {&sorted, &reversed, &equal, &shuffled, &sawtooth}) check(*values);
  // An empty table and one element are edge cases; two elements need a single swap.
  check({});
  check({1});
  check({2, 1});
}

TEST(TranslationTable, LinesAndLookups) {
  TempDir tmp;
  // Of the five lines, "noequals" has no '=' and LAST=NOEND ends neither in ';' nor in a line end,
  // so three entries load.
  writeText(tmp.file("CIS.XLT"), "BRK.A=BRKA ; Berkshire\nnoequals\nSPX= SP500\n  LONGOWNSYMBOL=X;y\nLAST=NOEND");
  TranslationTable table;
  EXPECT_EQ(table.loadTranslations(tmp.file("CIS.XLT"), platform::Env::standard()), 3);
  EXPECT_EQ(table.toServiceSymbol("BRK.A"), "BRKA");
  // Service lookups ignore case: "brk.a" finds BRK.A.
  EXPECT_EQ(table.toServiceSymbol("brk.a"), "BRKA");
  EXPECT_EQ(table.toOwnSymbol("BRKA"), "BRK.A");
  EXPECT_EQ(table.toOwnSymbol("SP500"), "SPX");
  // "  LONGOWNSYMBOL" keeps its two leading blanks plus six letters, eight characters in all.
  EXPECT_EQ(table.toOwnSymbol("X"), "  LONGOW") << "own symbols keep leading blanks and at most 8 characters";
  EXPECT_EQ(table.toServiceSymbol("LAST"), "LAST") << "a last line with neither ; nor a line end is no entry";
  EXPECT_EQ(table.toServiceSymbol("IBM"), "IBM");
  TranslationTable none;
  // A missing translation file loads no entries.
  EXPECT_EQ(none.loadTranslations(tmp.file("NONE.XLT"), platform::Env::standard()), 0);
}

class TickerListTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so the /dev/null file is open before ui uses it and
  // ui exists before table.
  TickerListTest() : env(tmp.path()), screen(std::fopen("/dev/null", "w")), ui(screen), table(env, ui) {}
  ~TickerListTest() override {
    // Buffered output is flushed before the file it writes to is closed.
    ui.flush();
    std::fclose(screen);
  }
  TempDir tmp;
  platform::PosixEnv env;
  std::FILE* screen;
  platform::PlainUi ui;
  TickerTable table;
};

TEST_F(TickerListTest, DirectoriesLessNoQuotesPlusTickerIn) {
  std::filesystem::create_directory(tmp.file("MS"));
  std::filesystem::create_directory(tmp.file("PR"));
  using test::Day;
  // EMPTY has zero first and last dates, and its ticker does not appear in the expected list.
  test::writeBytes(tmp.file("MS/MASTER"), test::masterFile({{1, "BRK.A", "B", 7, 'D', 930101, 930814},
                                                            {2, "IBM", "I", 7, 'D', 930101, 930814},
                                                            {3, "XYZ", "X", 7, 'D', 930101, 930814},
                                                            {4, "EMPTY", "E", 7, 'D', 0, 0}}));
  test::writeBytes(tmp.file("PR/IBM.PRO"), test::proFile({Day{930813, 1, 1, 1, 1, 1, 1}}));
  // Lower-case xyz here keeps XYZ out of the directory tickers; it comes back through TICKER.IN,
  // where "  dec " also becomes DEC.
  writeText(tmp.file("NOQUOTE.CIS"), "xyz\n\n");
  writeText(tmp.file("TICKER.IN"), "  dec \nXYZ");
  writeText(tmp.file("CIS.XLT"), "BRK.A=BRKA ; comment\n");
  // Only the first two directory entries are set; the other 48 stay empty strings with code 0.
  std::array<std::string, 50> names{"MS", "PR"};
  std::array<int16_t, 50> codes{1, 2};
  table.setDirectoryList(names, codes);
  {
    TickerList list(table, "CIS", "CIS");
    list.load();
    // BRK.A comes out as BRKA through CIS.XLT, and IBM appears once from the MS master file and
    // once from PR/IBM.PRO; each line ends in CR LF.
    EXPECT_EQ(readText(tmp.file("TICKERS.CIS")), "BRKA\r\nIBM\r\nIBM\r\nDEC\r\nXYZ\r\n");
    EXPECT_EQ(table.tickerCount(), 5);
  }
  EXPECT_EQ(table.tickerCount(), 0) << "the list empties the table when it goes";
}

TEST_F(TickerListTest, TableHoldsTenThousand) {
  // Of 10,005 adds only the first 10,000 are kept, so index 9999 holds S9999.
  for (int i = 0; i < 10005; ++i) table.addTicker("S" + std::to_string(i));
  EXPECT_EQ(table.tickerCount(), 10000);
  EXPECT_EQ(table.tickerAt(9999), "S9999");
  // A relative name is joined to the base with '/', a name with a drive letter is returned as it
  // is, and an empty base leaves the name alone.
  EXPECT_EQ(TickerTable::resolveDirectory("C:\\DATA", "MS"), "C:\\DATA/MS");
  EXPECT_EQ(TickerTable::resolveDirectory("C:\\DATA", "D:\\MS"), "D:\\MS");
  EXPECT_EQ(TickerTable::resolveDirectory("", "MS"), "MS");
  // A directory that does not exist gives -1.
  EXPECT_EQ(table.loadDirectory("nowhere", 1, {}), -1);
}

}  // namespace
}  // namespace qmx::tickers
