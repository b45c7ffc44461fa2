// Dow Jones //HQ price histories, //CQE current quotes and Tradeline pages.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/converter.h"
#include "convert/parse_util.h"
#include "convert/service_parsers.h"

namespace qmx::convert {

using namespace text;

namespace {

// The CQE column header: a line that starts with it moves cqeState from 1 to 2, and only then are
// rows read.
constexpr const char* kCqeHeader = "          CLOSE     OPEN      HIGH      LOW       LAST      VOL(100'S)";
// Compared with != against the whole line, so the header counts only when it is exactly this text,
// newline included.
constexpr const char* kTradelineHeader = "                            TRADELINE (R)\n";
constexpr ColumnLayout kCqeLayout{30, 40, 50, 60, 20, 10, 20, 10, 60, 1};

// Every parser's state lives in the converter's ServiceState, so it carries from one call to the
// next.
ServiceState& services(Converter& c) { return c.state().services; }

// Returns -1 when the clamped width is 0, and callers take any negative value as a missing column.
float priceAt(const std::string& line, int column, int width) {
  // The column as columnText gives it, line ends as blanks, on the stack:
  // a history page has four prices a line.
  char field[64];
  // Keeps one byte for the terminator: a width of 64 or more becomes 63, and a negative width
  // becomes 0.
  width = std::clamp(width, 0, static_cast<int>(sizeof field) - 1);
  for (int i = 0; i < width; ++i) {
    size_t at = static_cast<size_t>(column) + static_cast<size_t>(i);
    // A negative column, a position past the end or an embedded NUL each read as one blank; later
    // characters are still copied.
    char ch = column >= 0 && at < line.size() && line[at] != '\0' ? line[at] : ' ';
    field[i] = ch == '\r' || ch == '\n' ? ' ' : ch;
  }
  field[width] = '\0';
  return width > 0 ? parsePaddedPrice(field, width) : -1.0f;
}

}  // namespace

// Returns 1 for a page header or a stored row. "STOCK sym" or a bare "INDUSTRIALS" line starts a
// history and sets hqActive; lines before that are refused. DATE header lines then choose the
// column order for the dated rows that follow.
int parseDjHq(Converter& c, const std::string& line) {
  ServiceState& s = services(c);
  char word[8] = {};
  // %7s takes at most 7 characters. The strncmp refuses any word beginning with QUOTE, so "STOCK
  // QUOTES" starts no history.
  if (startsWith(line, "STOCK") && std::sscanf(line.c_str(), "STOCK %7s\n", word) == 1 &&
      std::strncmp(word, "QUOTE", 5) != 0) {
    s.hqSymbol = word;
    s.hqDivisor = 1.0f;
    s.hqActive = true;
    return 1;
  }
  // "INDUSTRIALS" has 11 characters, so the rest of the line may hold only whitespace; a line of
  // exactly that word gives npos too.
  if (startsWith(line, "INDUSTRIALS") && line.find_first_not_of(" \n\t\r", 11) == std::string::npos) {
    s.hqSymbol = "DJ-30";
    // Volumes are divided by this at the end, so an index volume of 1234 is stored as about 12340.
    s.hqDivisor = 0.1f;
    s.hqActive = true;
    return 1;
  }
  if (!s.hqActive) return 0;
  char first[16], second[16];
  size_t lead = line.find_first_not_of(" \t\n\r\f\v");
  if (lead != std::string::npos && line.compare(lead, 4, "DATE") == 0 &&
      std::sscanf(line.c_str(), " DATE %15s %15s CLOSE", first, second) == 2) {
    // subState 2 swaps the high and low columns. Any other value, 3 included, reads high at 8 and
    // low at 20. The header line then falls through to the date check below.
    if (std::strcmp(first, "BID") == 0 && std::strcmp(second, "ASKED") == 0) c.subState() = 2;
    if (std::strcmp(first, "HIGH") == 0 && std::strcmp(second, "LOW") == 0) c.subState() = 3;
  }
  // The length test also makes positions 2 and 5 safe to read, and the rows need the MM/DD/
  // slashes there.
  if (line.size() <= 48 || line[2] != '/' || line[5] != '/') return 0;
  // The page prints MM/DD/YY; a longer year is read in full, and its
  // digits past column 8 are no part of the first price.
  size_t dateEnd = line.find_first_not_of("0123456789", 6);
  if (dateEnd == std::string::npos) return 0;
  QuoteRecord& q = c.work();
  if (!c.captureDate(std::string_view(line).substr(0, dateEnd), line, q.date)) return 0;
  std::string longYear;
  // For "01/15/1993", columns 8 and 9 become two blanks. Replacing n characters with n keeps the
  // later columns in place.
  if (dateEnd > 8) {
    longYear = line;
    longYear.replace(8, dateEnd - 8, dateEnd - 8, ' ');
  }
  const std::string& page = dateEnd > 8 ? longYear : line;
  bool bidAsked = c.subState() == 2;
  q.high = priceAt(page, bidAsked ? 20 : 8, 12);
  q.low = priceAt(page, bidAsked ? 8 : 20, 12);
  q.close = priceAt(page, 31, 12);
  // With no close the high stands in. The negative test below still rejects the row if the high is
  // missing too.
  if (q.close < 0) q.close = q.high;
  q.open = q.close;
  q.volume = priceAt(page, 42, 12);
  if (s.hqDivisor != 1.0f) q.volume /= s.hqDivisor;
  q.setSymbol(s.hqSymbol);
  if (q.high < 0 || q.low < 0 || q.volume < 0 || q.close < 0) return 0;
  // The row is reported and the run marked failed, but the quote is still stored.
  if (s.hqSymbol.empty()) {
    c.output().reportText("QMX - Bogus //DJHQ Line follows\n%s", line.c_str());
    c.state().runResult = -1;
  }
  c.storeQuote(q);
  return 1;
}

// cqeState is 0 before the banner and 1 after it, while waiting for the column header. At 2, rows
// are read until one whose first word is not a 1–5 character symbol starting with a letter; that
// row drops the state back to 1.
int parseDjCqe(Converter& c, const std::string& line) {
  ServiceState& s = services(c);
  QuoteRecord& q = c.work();
  // The work record is cleared on every line, so the fields a row leaves unset, such as open and
  // volume for X symbols, are 0.
  q = QuoteRecord{};
  if (startsWith(line, "ENHANCED QUOTES BEING ACCESSED ")) {
    c.fileQuoteDate();
    s.cqeState = 1;
    return 1;
  }
  if (s.cqeState == 0) return 0;
  if (startsWith(line, kCqeHeader)) {
    s.cqeState = 2;
    return 1;
  }
  // Lines shorter than 5 characters are refused without leaving the table.
  if (s.cqeState == 1 || line.size() < 5) return 0;
  char word[64] = {};
  size_t length = std::sscanf(line.c_str(), "%63s", word) == 1 ? std::strlen(word) : 0;
  if (length < 1 || length > 5 || !std::isalpha(static_cast<unsigned char>(word[0]))) {
    s.cqeState = 1;
    return 0;
  }
  if (line.size() < 11) return 0;
  // "STOCK" at column 10 marks a symbol with no quote: it is listed under "DJC" and nothing is
  // stored.
  if (std::strncmp(from(line, 10), "STOCK", 5) == 0) {
    c.appendNoQuote(word, "DJC");
    return 0;
  }
  q.date = c.state().quoteDate;
  std::string row = line;
  // Removes the newline so the column reader does not see it.
  if (!row.empty() && row.back() == '\n') row.pop_back();
  std::string symbol = upper(word);
  q.setSymbol(symbol);
  // A 5-character symbol ending in X is read as two numbers: "ABCDX 12.34 13.01" gives close = low
  // = 12.34 and high = 13.01.
  if (length == 5 && symbol[4] == 'X') {
    float value, offering;
    if (std::sscanf(from(row, 6), " %f %f", &value, &offering) != 2) return 0;
    q.close = q.low = value;
    q.high = offering;
  } else if (!c.readColumnQuote(kCqeLayout, row, q)) {
    return 0;
  }
  if (!c.isValidQuote(q)) return 0;
  c.storeQuote(q);
  return 1;
}

// tradelineState is 0 until the exact header, then 2 until the first "Issue:  name" line. At 3 it
// reads dated rows, and any later Issue line switches the symbol.
int parseTradeline(Converter& c, const std::string& line) {
  ServiceState& s = services(c);
  // The issue reader starts at offset 8, so a shorter line could not hold one.
  if (line.size() < 8) return 0;
  auto issue = [&]() {
    char word[64];
    if (std::sscanf(line.c_str() + 8, " %63s", word) != 1) return false;
    s.tradelineIssue = upper(word);
    s.tradelineState = 3;
    return true;
  };
  if (s.tradelineState == 0) {
    if (line != kTradelineHeader) return 0;
    s.tradelineState = 2;
    return 1;
  }
  if (s.tradelineState == 2) return startsWith(line, "Issue:  ") && issue() ? 1 : 0;
  if (s.tradelineState != 3) return 0;
  if (startsWith(line, "Issue:  ") && issue()) return 1;
  int month, day, year, yearStart = 0, yearEnd = 0;
  QuoteRecord& q = c.work();
  // The %n markers are not counted, so 4 means month, day, year and volume. For "12/07/93 1500"
  // the year spans offsets 6 to 8, a width of 2.
  if (std::sscanf(line.c_str(), "%d/%d/%n%d%n %f ", &month, &day, &yearStart, &year, &yearEnd, &q.volume) != 4)
    return 0;
  // A slash at or after column 28 sends the prices to fixed 11-character columns read by
  // parsePaddedPrice. Otherwise they are read as three free numbers.
  if (line.find('/', 28) != std::string::npos) {
    q.high = priceAt(line, 28, 11);
    q.low = priceAt(line, 44, 11);
    q.close = priceAt(line, 57, 11);
  } else if (std::sscanf(from(line, 28), " %f %f %f ", &q.high, &q.low, &q.close) != 3) {
    return 0;
  }
  if (!c.captureDate(year, yearEnd - yearStart, month, day, line, q.date)) return 0;
  c.state().quoteDate = q.date;
  q.open = q.close;
  // A volume of 1500 is stored as 15.
  q.volume = q.volume / 100.0f;
  // An issue name the 8-character field cannot hold would be cut into
  // another symbol.
  if (s.tradelineIssue.size() <= kQuoteSymbolLength) {
    q.setSymbol(s.tradelineIssue);
    if (c.isValidQuote(q)) {
      c.storeQuote(q);
      return 1;
    }
  }
  // Both a symbol too long to hold and a quote that fails validation are reported this way.
  c.output().reportText("QMX: check following //TRADELINE quote\n%s", line.c_str());
  return 0;
}

}  // namespace qmx::convert
