#include "quotes/quote_line.h"

#include <array>
#include <charconv>
#include <cstdlib>

#include "quotes/quote_layout.h"

namespace qmx::run {

namespace {

using Slot = float io::PriceRecord::*;
constexpr Slot H = &io::PriceRecord::high;
constexpr Slot L = &io::PriceRecord::low;
constexpr Slot C = &io::PriceRecord::close;
constexpr Slot V = &io::PriceRecord::volume;
constexpr Slot O = &io::PriceRecord::open;
constexpr Slot I = &io::PriceRecord::openInterest;

// The numbers after the symbol and date, in the order they stand, and the
// fields the quote then has. A layout's second form is taken only with
// exactly its count of numbers.
struct NumberForm {
  int count = 0;
  int fields = 5;
  std::array<Slot, 6> slots{};
};

struct FixedLayout {
  int code;
  bool symbol;
  bool date;
  // Fields past the layout's are left, except that format 0 refuses a line
  // whose next field is a number: that is format 1's open, and reading
  // such a line as format 0 would drop it without a word.
  bool numberAfterRefused;
  NumberForm full;
  NumberForm shorter;
};

constexpr FixedLayout kLayouts[] = {
    {0, true, true, true, {4, 5, {H, L, C, V}}, {}},
    {1, true, true, false, {6, 7, {H, L, C, V, O, I}}, {}},
    {2, true, true, false, {4, 5, {H, L, C, V}}, {}},
    {3, true, true, false, {6, 7, {O, H, L, C, V, I}}, {5, 7, {O, H, L, C, V}}},
    {6, true, false, false, {6, 7, {O, H, L, C, V, I}}, {4, 5, {H, L, C, V}}},
    {7, false, true, false, {6, 7, {O, H, L, C, V, I}}, {}},
    {8, false, true, false, {4, 5, {H, L, C, V}}, {}},
    {9, true, true, false, {6, 7, {O, H, L, C, V, I}}, {5, 7, {O, H, L, C, V}}},
};

const FixedLayout* layoutOf(int code) {
  for (const auto& layout : kLayouts)
    if (layout.code == code) return &layout;
  return nullptr;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\x1A'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The text of a field without the blanks around it and the quotes about
// it; false for a quote that is not closed.
bool unquoted(std::string_view& field) {
  field = trimmed(field);
  if (field.empty() || field.front() != '"') return true;
  if (field.size() < 2 || field.back() != '"') return false;
  field = field.substr(1, field.size() - 2);
  return true;
}

// Up to kMaxFields comma fields of the line, a quoted field running to its
// closing quote. `count` says how many there are, empty ones at the end
// left out (spreadsheets end lines with commas), even past kMaxFields.
constexpr size_t kMaxFields = 9;

int splitFields(std::string_view line, std::array<std::string_view, kMaxFields>& fields) {
  int count = 0, lastFull = 0;
  size_t at = 0;
  while (true) {
    size_t start = at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at < line.size() && line[at] == '"') {
      size_t close = line.find('"', at + 1);
      at = close == std::string_view::npos ? line.size() : close + 1;
    }
    size_t comma = line.find(',', at);
    size_t end = comma == std::string_view::npos ? line.size() : comma;
    std::string_view field = line.substr(start, end - start);
    if (count < static_cast<int>(kMaxFields)) fields[static_cast<size_t>(count)] = field;
    ++count;
    if (!trimmed(field).empty()) lastFull = count;
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return lastFull;
}

// Whether a field begins with what a number begins with (a sign, a digit
// or a point, after blanks), however it goes on.
bool startsWithNumber(std::string_view field) {
  field = trimmed(field);
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) field.remove_prefix(1);
  if (!field.empty() && field.front() == '.') field.remove_prefix(1);
  return !field.empty() && field.front() >= '0' && field.front() <= '9';
}

}  // namespace

bool isFixedQuoteLayout(int code) { return layoutOf(code) != nullptr; }

bool readQuoteNumber(std::string_view text, float& value) {
  if (!unquoted(text) || text.empty()) return false;
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return false;
  }
  const char* end = text.data() + text.size();
  float number = 0;
  auto [stop, error] = std::from_chars(text.data(), end, number);
  if (stop != end) return false;
  if (error == std::errc::result_out_of_range) {
    // Read as the C library reads it (an infinity, or 0), so that the
    // merge's numeric check names the field as it does for a damaged record.
    char copy[64];
    if (text.size() >= sizeof copy) return false;
    text.copy(copy, text.size());
    copy[text.size()] = '\0';
    number = std::strtof(copy, nullptr);
  } else if (error != std::errc()) {
    return false;
  }
  value = number;
  return true;
}

QuoteLineResult readQuoteLine(int code, std::string_view line, int currentYear, float fileDate, QuoteLine& quote) {
  quote.record = io::PriceRecord{};
  quote.symbol = {};
  quote.fields = 5;
  const FixedLayout* layout = layoutOf(code);
  if (layout == nullptr) return QuoteLineResult::kNotLayout;
  std::array<std::string_view, kMaxFields> fields;
  int count = splitFields(line, fields);
  int leading = (layout->symbol ? 1 : 0) + (layout->date ? 1 : 0);
  int numbers = count - leading;
  const NumberForm* form = nullptr;
  if (numbers >= layout->full.count) {
    form = &layout->full;
    size_t after = static_cast<size_t>(leading) + static_cast<size_t>(form->count);
    bool numberAfter = numbers > form->count && startsWithNumber(fields[after]);
    if (layout->numberAfterRefused && numberAfter) return QuoteLineResult::kNotLayout;
  } else if (layout->shorter.count > 0 && numbers == layout->shorter.count) {
    form = &layout->shorter;
  } else {
    return QuoteLineResult::kNotLayout;
  }
  size_t next = 0;
  if (layout->symbol) {
    std::string_view symbol = fields[next++];
    if (!unquoted(symbol) || symbol.empty() || symbol.find('"') != std::string_view::npos)
      return QuoteLineResult::kNotLayout;
    quote.symbol = symbol;
  }
  std::string_view dateText;
  if (layout->date) {
    dateText = fields[next++];
    if (!unquoted(dateText)) return QuoteLineResult::kNotLayout;
  }
  for (int k = 0; k < form->count; ++k) {
    if (!readQuoteNumber(fields[next++], quote.record.*form->slots[static_cast<size_t>(k)]))
      return QuoteLineResult::kNotLayout;
  }
  quote.fields = form->fields;
  if (!layout->date) {
    quote.record.date = fileDate;
  } else if (!readQuoteDate(dateText, currentYear, quote.record.date, quote.problem)) {
    return QuoteLineResult::kBadDate;
  }
  return QuoteLineResult::kQuote;
}

}  // namespace qmx::run
