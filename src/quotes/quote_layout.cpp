/*
 * Reads and writes quote lines under a layout loaded from a .FMT file. loadLayout resets and fills
 * the field specs and type. parseQuoteLine splits a CSV line at separators or cuts a FIX line at
 * fixed characters, then maps each field's position onto those parts. formatQuoteLine writes CSV
 * in column order from a table it builds on first use.
 */
#include "quotes/quote_layout.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "io/dates.h"
#include "platform/number_text.h"
#include "platform/text_file.h"
#include "quotes/capture_text.h"
#include "utl/getparms.h"

namespace qmx::run {

namespace {

constexpr const char* kFieldNames[] = {"SYMBOL", "DATE", "HIGH", "LOW", "CLOSE", "VOLUME", "OPEN", "OI", "NAME"};
// A letter's index here is its Field value: 's' is SYMBOL (0) through 'i' for OI (7); NAME has no
// letter.
constexpr const char kLetters[] = "sdhlcvoi";  // the fields in table order that have a letter

int fieldOfLetter(char c) {
  const char* at = std::strchr(kLetters, std::tolower(static_cast<unsigned char>(c)));
  // strchr matches a NUL against the string's own terminator, hence the check on c; 'x' and other
  // characters give -1.
  return at && c ? static_cast<int>(at - kLetters) : -1;
}

}  // namespace

bool readQuoteDate(std::string_view text, int currentYear, float& date, std::string& reason) {
  if (io::readDate(text, currentYear, date, &reason)) return true;
  // The calendar's and the range's reasons name the date as read; a text
  // that is no date at all is named as written.
  if (reason == "not a date") {
    // Blanks and tabs are trimmed at both ends, CR and LF at the end, so " AB " is named "AB is
    // not a date".
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t\r\n");
    std::string_view shown =
        first == std::string_view::npos ? std::string_view() : text.substr(first, last - first + 1);
    reason = shown.empty() ? std::string("an empty date field") : std::string(shown) + " is not a date";
  }
  return false;
}

bool QuoteLayout::writeFormatFile(const std::string& name, const std::string& definition, platform::Env& env) {
  platform::TextWriter out(env);
  if (!out.create(name)) return false;
  out.write("TYPE=CSV\n");
  for (size_t i = 0; i < definition.size(); ++i) {
    int field = fieldOfLetter(definition[i]);
    // The column is the letter's 1-based place, so in "sdxc" CLOSE gets column 4; a character with
    // no field writes no line yet takes a column.
    if (field >= 0) out.printf("%s = (%d,0,0)\n", kFieldNames[field], static_cast<int>(i + 1));
  }
  return out.close();
}

int QuoteLayout::checkDefinition(const std::string& definition) {
  std::string text = definition;
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  std::string seen;
  for (char c : text) {
    // Only uppercase letters pass, none twice, 'X' included; the c == 0 test is needed as strchr
    // matches a NUL.
    if (std::strchr("SDHLCVOIX", c) == nullptr || c == 0 || seen.find(c) != std::string::npos) return 1;
    seen += c;
  }
  return 0;
}

int QuoteLayout::loadLayout(const std::string& givenName, platform::Env& env) {
  // A failed load thus leaves an unusable layout, and formatQuoteLine rebuilds its column table.
  fields_ = {};
  fieldCount_ = 0;
  orderBuilt_ = false;
  type_ = kUnusable;
  std::string name = givenName;
  std::string base = name.substr(name.find_last_of("/\\") + 1);
  // ".FMT" is added only when the part after the last slash or backslash has no dot; a dot in a
  // directory name does not count.
  if (base.find('.') == std::string::npos) name += ".FMT";

  std::string typeText;
  int16_t values[kFieldCount][4] = {};
  utl::ParmTable table{{"TYPE", "%s", &typeText, 1, 0, 3}};
  for (int f = 0; f < kFieldCount; ++f) table.push_back({kFieldNames[f], "%d", values[f], 4, 2, 0});
  if (utl::readParms(name, table, {}, env) != 1) return -1;
  for (int f = 0; f < kFieldCount; ++f)
    fields_[static_cast<size_t>(f)] = FieldSpec{values[f][0], values[f][1], values[f][2], values[f][3]};
  if (typeText == "CSV")
    type_ = kCsv;
  else if (typeText == "FIX")
    type_ = kFix;
  else
    return 0;
  for (auto& f : fields_) {
    if (f.position != 0) ++fieldCount_;
  }
  return 1;
}

std::string QuoteLayout::formatQuoteLine(const std::string& symbol, const io::PriceRecord& r) {
  std::string out;
  if (type_ != kCsv) return out;
  if (!orderBuilt_) {
    // columnOrder_[c] is the first field in enum order whose position is c, or -1; index 0 and
    // positions of 50 or more go unused.
    for (int c = 1; c < 50; ++c) {
      columnOrder_[static_cast<size_t>(c)] = -1;
      for (int f = 0; f < kFieldCount; ++f) {
        if (fields_[static_cast<size_t>(f)].position == c) {
          columnOrder_[static_cast<size_t>(c)] = f;
          break;
        }
      }
    }
    orderBuilt_ = true;
  }
  for (int c = 1; c < 50; ++c) {
    int field = columnOrder_[static_cast<size_t>(c)];
    if (field < 0 || field >= kFieldCount || field == NAME) continue;
    if (field == SYMBOL && symbol.empty()) continue;
    // Commas go only between fields written, so layout SYMBOL 1, DATE 2, CLOSE 4 gives
    // "XYZ,date,close" with no empty item.
    if (!out.empty()) out += ',';
    switch (field) {
      case SYMBOL:
        out.append(symbol, 0, 60);
        break;
      case DATE: {
        // "%6.0f": a date of fewer digits is padded to six.
        char date[platform::kFixedTextSize];
        size_t length = platform::formatFixed(r.date, 0, date);
        // A five-digit date gets one leading blank.
        if (length < 6) out.append(6 - length, ' ');
        out.append(date, length);
        break;
      }
      case HIGH:
        platform::appendFixed(out, r.high, 4);
        break;
      case LOW:
        platform::appendFixed(out, r.low, 4);
        break;
      case CLOSE:
        platform::appendFixed(out, r.close, 4);
        break;
      case OPEN:
        platform::appendFixed(out, r.open, 4);
        break;
      case VOLUME:
        platform::appendFixed(out, r.volume, 0);
        break;
      case OI:
        platform::appendFixed(out, r.openInterest, 0);
        break;
      default:
        break;
    }
  }
  return out;
}

int QuoteLayout::parseQuoteLine(const std::string& line, io::PriceRecord& record, std::string& symbol, int currentYear,
                                std::string* dateProblem) const {
  record = io::PriceRecord{};
  symbol.clear();
  if (dateProblem) dateProblem->clear();
  if (type_ == kUnusable) return 0;
  // Up to 50 fields, in place: a quote file may hold millions of lines.
  std::array<std::string_view, 50> parts;
  size_t found = 0;
  std::string_view text(line);
  if (type_ == kCsv) {
    // Runs of separators count as one, so empty fields vanish and quote marks are dropped.
    static const char* kSeparators = ", \r\n\t\"";
    size_t at = text.find_first_not_of(kSeparators);
    while (at != std::string_view::npos && found < parts.size()) {
      size_t end = text.find_first_of(kSeparators, at);
      // A field counts only when a separator follows it.
      if (end == std::string_view::npos) break;
      parts[found++] = text.substr(at, end - at);
      at = text.find_first_not_of(kSeparators, end);
    }
  } else {
    // Parts are filled in enum order of the present fields, and a FIX position picks from that
    // list; the first field that does not fit ends the cut.
    for (const auto& f : fields_) {
      if (f.position == 0) continue;
      size_t start = f.start > 0 ? static_cast<size_t>(f.start - 1) : 0;
      size_t width = f.width > 0 ? static_cast<size_t>(f.width) : 0;
      // The field must end before the line's last character (its line feed).
      if (text.empty() || start + width > text.size() - 1) break;
      parts[found++] = text.substr(start, width);
    }
  }
  if (found == 0) return 0;
  int highest = 0;
  for (const auto& f : fields_) highest = std::max<int>(highest, f.position);
  int count = static_cast<int>(found);
  // A line short of the layout's fields or of its highest position returns its count with record
  // and symbol left empty.
  if (count < fieldCount_ || count < highest) return count;

  auto field = [&](Field f) -> const std::string_view* {
    int p = fields_[f].position;
    return p > 0 && p <= count ? &parts[static_cast<size_t>(p - 1)] : nullptr;
  };
  auto number = [&](Field f, float& target) {
    const std::string_view* t = field(f);
    if (!t) return false;
    // parsePrice reads at most width characters, so the view needs no NUL after it.
    float value = convert::parsePrice(t->data(), static_cast<int>(t->size()));
    // Implied decimals: "1225" with 2 decimals gives 12.25.
    if (fields_[f].decimals != 0) value = value / static_cast<float>(std::pow(10.0, fields_[f].decimals));
    target = value;
    return true;
  };
  if (const std::string_view* t = field(SYMBOL)) {
    symbol.assign(*t);
    while (!symbol.empty() && symbol.back() == ' ') symbol.pop_back();
  }
  // Close is read first because a missing open, high or low takes its value; a missing open
  // interest takes the volume.
  number(CLOSE, record.close);
  if (!number(OPEN, record.open)) record.open = record.close;
  if (!number(HIGH, record.high)) record.high = record.close;
  if (!number(LOW, record.low)) record.low = record.close;
  number(VOLUME, record.volume);
  if (!number(OI, record.openInterest)) record.openInterest = record.volume;
  if (const std::string_view* t = field(DATE)) {
    std::string reason;
    if (!readQuoteDate(*t, currentYear, record.date, reason)) {
      record.date = 0.0f;
      if (dateProblem) *dateProblem = reason;
    }
  }
  return count;
}

}  // namespace qmx::run
