/*
 * Tests QuoteLayout, which turns a letter definition into a format file, loads that file, and then
 * formats and parses quote lines. The position of each letter becomes the field's column number.
 * Lower-case letters are accepted when writing, and unknown letters only take up a column.
 * loadLayout accepts a name with or without the .FMT extension. It returns 1 on success, -1 for a
 * missing file and 0 for an unknown TYPE. parseQuoteLine returns the number of fields it found and
 * clears the record when a needed field is missing.
 */
#include <gtest/gtest.h>

#include "platform/test_env.h"
#include "quotes/quote_layout.h"
#include "support/temp_dir.h"

namespace qmx::run {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

class QuoteLayoutTest : public ::testing::Test {
 protected:
  // Writes L.FMT and loads it by its bare name "L"; every test that uses it needs both steps to
  // succeed.
  QuoteLayout csv(const std::string& definition) {
    QuoteLayout layout;
    EXPECT_TRUE(QuoteLayout::writeFormatFile(tmp.file("L.FMT"), definition, env));
    EXPECT_EQ(layout.loadLayout(tmp.file("L"), env), 1);
    return layout;
  }
  TempDir tmp;
  platform::TestEnv env;
};

TEST_F(QuoteLayoutTest, DefinitionBecomesAFormatFile) {
  QuoteLayout::writeFormatFile(tmp.file("CMDLINE.FMT"), "sdhlcv", env);
  EXPECT_EQ(readText(tmp.file("CMDLINE.FMT")),
            "TYPE=CSV\r\nSYMBOL = (1,0,0)\r\nDATE = (2,0,0)\r\nHIGH = (3,0,0)\r\nLOW = (4,0,0)\r\n"
            "CLOSE = (5,0,0)\r\nVOLUME = (6,0,0)\r\n");
  // X, q and ? are dropped, but they still count, so c at position five becomes column 5.
  QuoteLayout::writeFormatFile(tmp.file("X.FMT"), "sXq?c", env);
  EXPECT_EQ(readText(tmp.file("X.FMT")), "TYPE=CSV\r\nSYMBOL = (1,0,0)\r\nCLOSE = (5,0,0)\r\n");
}

TEST_F(QuoteLayoutTest, Definitions) {
  // checkDefinition returns 0 for a valid definition and 1 otherwise; trailing spaces pass.
  EXPECT_EQ(QuoteLayout::checkDefinition("SDHLCV  "), 0);
  EXPECT_EQ(QuoteLayout::checkDefinition("SDXXC"), 1) << "a letter twice";
  EXPECT_EQ(QuoteLayout::checkDefinition("sdc"), 1) << "lower case";
  EXPECT_EQ(QuoteLayout::checkDefinition("SDQ"), 1);
}

TEST_F(QuoteLayoutTest, LoadingReportsItsProblems) {
  QuoteLayout layout;
  EXPECT_EQ(layout.loadLayout(tmp.file("NONE"), env), -1);
  writeText(tmp.file("BAD.FMT"), "TYPE=XML\r\nSYMBOL = (1,0,0)\r\n");
  EXPECT_EQ(layout.loadLayout(tmp.file("BAD.FMT"), env), 0);
  EXPECT_FALSE(layout.loaded());
  io::PriceRecord r;
  std::string s;
  // With no layout loaded, no field is read.
  EXPECT_EQ(layout.parseQuoteLine("IBM,1\n", r, s, 2026), 0);
}

TEST_F(QuoteLayoutTest, WritesCommaLines) {
  QuoteLayout layout = csv("sdhlcv");
  // The record's values are in the order date, high, low, close, volume, and prices get four
  // decimals.
  EXPECT_EQ(layout.formatQuoteLine("IBM", {930814, 45.5f, 44.25f, 45, 12000, 0, 0}),
            "IBM,930814,45.5000,44.2500,45.0000,12000");
  QuoteLayout gaps = csv("sxxc");
  EXPECT_EQ(gaps.formatQuoteLine("IBM", {930814, 1, 1, 45, 1, 0, 0}), "IBM,45.0000") << "no empty columns";
}

TEST_F(QuoteLayoutTest, ReadsCommaLines) {
  QuoteLayout layout = csv("sxdc");
  io::PriceRecord r;
  std::string symbol;
  // Four fields are found and the junk column is skipped.
  EXPECT_EQ(layout.parseQuoteLine("IBM,junk,930814,45.5\n", r, symbol, 2026), 4);
  EXPECT_EQ(symbol, "IBM");
  EXPECT_EQ(r.close, 45.5f);
  EXPECT_EQ(r.high, 45.5f) << "missing high, low and open take the close";
  EXPECT_EQ(r.date, 930814.0f);
  // Close is the fourth field, so a three-field line clears the symbol and the close.
  EXPECT_EQ(layout.parseQuoteLine("IBM,junk,930814\n", r, symbol, 2026), 3);
  EXPECT_EQ(symbol, "");
  EXPECT_EQ(r.close, 0.0f);

  QuoteLayout full = csv("sdc");
  EXPECT_EQ(full.parseQuoteLine("IBM, 930814 ,45.5\n", r, symbol, 2026), 3);
  EXPECT_EQ(r.close, 45.5f);
  // Quotes are stripped, and 8/14/93 becomes 930814, two digits each for year, month and day.
  EXPECT_EQ(full.parseQuoteLine("\"IBM\",\"8/14/93\",45.5\n", r, symbol, 2026), 3);
  EXPECT_EQ(r.date, 930814.0f);
  full.parseQuoteLine("IBM,8/14/1993,45.5\n", r, symbol, 2026);
  EXPECT_EQ(r.date, 930814.0f) << "a four-digit year is the year itself";
  std::string problem;
  // The field count is still 3, but the date is zeroed and the reason is written to `problem`.
  EXPECT_EQ(full.parseQuoteLine("IBM,920231,45.5\n", r, symbol, 2026, &problem), 3);
  EXPECT_EQ(r.date, 0.0f);
  EXPECT_EQ(problem, "02/31/1992 is not on the calendar");
  full.parseQuoteLine("IBM,930814,45.5", r, symbol, 2026);
  EXPECT_EQ(symbol, "") << "the last field needs the separator that ends it";
}

TEST_F(QuoteLayoutTest, DecimalsAndFixedColumns) {
  writeText(tmp.file("D.FMT"), "TYPE=CSV\r\nSYMBOL = (1,0,0)\r\nCLOSE = (2,0,0,2)\r\nVOLUME = (3)\r\n");
  QuoteLayout layout;
  ASSERT_EQ(layout.loadLayout(tmp.file("D.FMT"), env), 1);
  io::PriceRecord r;
  std::string symbol;
  // The fourth number in CLOSE is implied decimals, so 4550 reads as 45.50.
  layout.parseQuoteLine("IBM,4550,300\n", r, symbol, 2026);
  EXPECT_EQ(r.close, 45.5f);
  EXPECT_EQ(r.openInterest, 300) << "missing open interest takes the volume";

  // For fixed columns, the second and third numbers are the start column and the width: SYMBOL
  // takes 6 characters from column 1, CLOSE takes 8 from column 10.
  writeText(tmp.file("F.FMT"), "TYPE=FIX\r\nSYMBOL = (1,1,6)\r\nCLOSE = (2,10,8)\r\n");
  QuoteLayout fixed;
  ASSERT_EQ(fixed.loadLayout(tmp.file("F.FMT"), env), 1);
  // Fixed layouts produce no output lines.
  EXPECT_EQ(fixed.formatQuoteLine("IBM", {930814, 1, 1, 45, 1, 0, 0}), "");
  EXPECT_EQ(fixed.parseQuoteLine("IBM      45.5    \n", r, symbol, 2026), 2);
  EXPECT_EQ(symbol, "IBM");
  EXPECT_EQ(r.close, 45.5f);
  // Only the symbol field fits, so one field is counted and the symbol is cleared.
  EXPECT_EQ(fixed.parseQuoteLine("IBM      45.5\n", r, symbol, 2026), 1)
      << "shorter than 18 characters and its line feed";
  EXPECT_EQ(symbol, "");
}

}  // namespace
}  // namespace qmx::run
