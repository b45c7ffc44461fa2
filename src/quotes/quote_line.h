#pragma once

#include <string>
#include <string_view>

#include "io/data_directory.h"

namespace qmx::run {

// The fixed comma layouts a quote file may have (ASCII_OUTPUT_FORMAT 0-3
// and 6-9), read by one table-driven reader: a quote file may hold
// millions of lines, so a line is read in place, without a copy or an
// allocation.
enum class QuoteLineResult {
  kQuote,      // every field of the layout was read
  kNotLayout,  // the line has other fields than the layout
  kBadDate,    // the layout's fields, but a date field that is no date
};

struct QuoteLine {
  io::PriceRecord record;
  std::string_view symbol;  // within the line; empty for layouts without one
  int fields = 5;           // 5: date, high, low, close, volume; 7: also open and open interest
  std::string problem;      // for kBadDate: the date as written and what is wrong with it
};

// True for the codes readQuoteLine knows.
bool isFixedQuoteLayout(int code);

// Reads `line` (without its line end) in layout `code`. Layouts without a
// date field take `fileDate`.
QuoteLineResult readQuoteLine(int code, std::string_view line, int currentYear, float fileDate, QuoteLine& quote);

// A number field: blanks around it and quotes about it are allowed, and
// a leading sign; any other text is not a number. nan, inf and values past
// a float's range are read (as strtof reads them) for the merge to refuse.
bool readQuoteNumber(std::string_view text, float& value);

}  // namespace qmx::run
