/*
 * Builds an in-memory table of daily quotes keyed by upper-cased symbol, either from a price-data
 * directory read through the io directory and price-file classes or from a comma-separated text
 * file. load checks that the path exists, dispatches on whether it is a directory, and turns a
 * successful load that stored no securities into a failure. Both loaders sort each security's days
 * by date, so the last entry is the newest. find upper-cases its argument before looking it up.
 * Entries accumulate in securities_, and nothing clears the map before a load.
 */
#include "tools/quote_book.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "io/data_directory.h"
#include "io/dates.h"
#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace qmx::tools {

// Converts through unsigned char because std::toupper is undefined for negative values, which
// bytes above 0x7F produce wherever char is signed.
std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

namespace {

// Strips spaces, tabs, line ends and the \x1a byte from both ends; a line holding nothing else
// comes back empty, which loadQuoteFile skips as a blank line.
std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n\x1a");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n\x1a");
  return text.substr(begin, end - begin + 1);
}

// Splits at every comma with no quoting and trims each field, so "A,,B," yields four fields (A,
// empty, B, empty) and an empty line yields one empty field.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    fields.push_back(trim(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

// Succeeds only when the whole text parses as a float of 0 or more: "12.5" passes, "12.5x" fails
// on the leftover x, "" fails, and "-1" fails the sign check; value is written even when it fails.
bool readNumber(const std::string& text, float& value) {
  char* end = nullptr;
  value = std::strtof(text.c_str(), &end);
  return !text.empty() && end && *end == '\0' && value >= 0.0f;
}

}  // namespace

bool QuoteBook::load(const std::string& path, platform::Env& env, std::string& problem) {
  platform::FileStatus status;
  if (!env.status(path, status)) {
    problem = "no data directory or quote file " + path;
    return false;
  }
  // A directory that opens but yields no prices, or a quote file holding only comments, reports
  // success here and is then rejected below with its own message.
  bool loaded = status.isDirectory ? loadDirectory(path, env, problem) : loadQuoteFile(path, env, problem);
  if (loaded && securities_.empty()) {
    problem = "no prices in " + path;
    return false;
  }
  return loaded;
}

bool QuoteBook::loadDirectory(const std::string& path, platform::Env& env, std::string& problem) {
  bool metaStock = false;
  // Any one of the three master index names marks the MetaStock layout; otherwise the directory is
  // read as PRO data.
  for (const char* name : {"MASTER", "EMASTER", "XMASTER"}) {
    if (env.exists(platform::joinPath(path, name))) metaStock = true;
  }
  auto directory = io::makeDirectory(metaStock ? io::kMasterDirectory : io::kProDirectory, path, env);
  // Damage read around still leaves prices to serve; the files are not ours
  // to judge.
  directory->setDamageReporter([](const std::string&, const std::string&) {});
  if (!directory->open()) {
    problem = "cannot read " + (directory->openFailure().empty() ? path : directory->openFailure());
    return false;
  }
  io::SecurityInfo info;
  // Each listed security opens its own price file; one that fails to open or holds no records is
  // skipped rather than failing the load.
  while (directory->next(info)) {
    std::string key = upperCase(info.symbol);
    // The first series seen for a symbol is kept whatever its periodicity, and a later daily
    // series replaces it, so the result does not depend on which series the directory lists first.
    auto known = securities_.find(key);
    // A symbol held in several series is quoted from its daily one.
    if (known != securities_.end() && info.periodicity != 'D') continue;
    auto file = directory->newPriceFile();
    if (!file->open()) continue;
    SecurityQuotes quotes{info.symbol, info.name, {}};
    io::PriceRecord r;
    while (file->readPrice(r)) quotes.days.push_back({r.date, r.high, r.low, r.close, r.volume});
    file->close();
    if (quotes.days.empty()) continue;
    // stable_sort keeps records with equal dates in file order, so a repeated date leaves both
    // records, the later one placed after the earlier.
    std::stable_sort(quotes.days.begin(), quotes.days.end(),
                     [](const DayQuote& a, const DayQuote& b) { return a.date < b.date; });
    securities_[key] = std::move(quotes);
  }
  directory->close();
  return true;
}

bool QuoteBook::loadQuoteFile(const std::string& path, platform::Env& env, std::string& problem) {
  platform::TextReader reader(env);
  if (!reader.open(path)) {
    problem = "cannot open " + path;
    return false;
  }
  // The current year is handed to io::readDate as the reference for reading the date field.
  int currentYear = env.localTime().year;
  std::string line;
  int number = 0;
  while (reader.readLine(line)) {
    ++number;
    std::string text = trim(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    std::vector<std::string> fields = splitFields(text);
    // fail fills problem with path:line, the reason and the trimmed line, then returns false, so
    // one bad line aborts the load; lines already stored stay in securities_.
    auto fail = [&](const std::string& why) {
      problem = path + ":" + std::to_string(number) + ": " + why + "\n" + text;
      return false;
    };
    if (fields.size() != 6) return fail("expected SYMBOL,DATE,HIGH,LOW,CLOSE,VOLUME");
    // A symbol longer than 14 characters is rejected with the same message as an empty one.
    if (fields[0].empty() || fields[0].size() > 14) return fail("no symbol");
    DayQuote day;
    std::string why;
    if (!io::readDate(fields[1], currentYear, day.date, &why)) return fail(why);
    if (!readNumber(fields[2], day.high) || !readNumber(fields[3], day.low) || !readNumber(fields[4], day.close) ||
        !readNumber(fields[5], day.volume))
      return fail("prices and volume must be numbers of 0 or more");
    // operator[] creates the entry the first time a symbol appears; the file carries no names, so
    // the name is set to the upper-cased symbol.
    SecurityQuotes& quotes = securities_[upperCase(fields[0])];
    if (quotes.symbol.empty()) quotes.symbol = quotes.name = upperCase(fields[0]);
    quotes.days.push_back(day);
  }
  // Sorting only after every line is read lets the file list days in any order and interleave
  // symbols.
  for (auto& [symbol, quotes] : securities_)
    std::stable_sort(quotes.days.begin(), quotes.days.end(),
                     [](const DayQuote& a, const DayQuote& b) { return a.date < b.date; });
  return true;
}

const SecurityQuotes* QuoteBook::find(const std::string& symbol) const {
  auto found = securities_.find(upperCase(symbol));
  return found == securities_.end() ? nullptr : &found->second;
}

}  // namespace qmx::tools
