/*
 * Builds the list of symbols to request from a quote service. TickerTable keeps symbols as 9-byte
 * zero-padded VmArray entries, filled by walking the configured data directories and passing each
 * security through a TickerFilter. TickerList::load supplies a filter that translates symbols
 * through the service's .XLT table and drops refused or dateless securities. It then appends
 * TICKER.IN and writes the result to TICKERS.<code>.
 */
#include "tickers/ticker_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace qmx::tickers {

namespace {

constexpr int kTickerSize = 9;

// Strips bytes at or below space from both ends, so tabs and CR go too; an all-blank line becomes
// empty.
std::string trim(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  while (end > start && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(start, end - start);
}

}  // namespace

bool readListFile(platform::Env& env, const std::string& name, std::vector<std::string>& out, int limit) {
  out.clear();
  platform::TextReader reader(env);
  if (!reader.open(name)) return true;
  std::string line;
  // Stops once `limit` lines are kept; blank lines are skipped and don't count toward it.
  while (static_cast<int>(out.size()) < limit && reader.readPiece(line, 79)) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::string text = trim(line);
    if (text.empty()) continue;
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.push_back(text);
  }
  return true;
}

void TickerTable::setDirectoryList(const std::array<std::string, 50>& names, const std::array<int16_t, 50>& codes,
                                   const std::string& base, int capacity, int slots) {
  names_ = names;
  codes_ = codes;
  base_ = base;
  capacity_ = capacity;
  slots_ = std::min(slots, 50);
}

std::string TickerTable::tickerAt(int i) const {
  const uint8_t* entry = table_ ? table_->at(i) : nullptr;
  if (!entry) return {};
  // At most 8 bytes are read; addTicker leaves the ninth byte zero, so shorter symbols end at
  // their first zero.
  return std::string(reinterpret_cast<const char*>(entry), strnlen(reinterpret_cast<const char*>(entry), 8));
}

int TickerTable::addTicker(const std::string& symbol) {
  if (!table_) table_ = VmArray::create(capacity_, kTickerSize);
  if (!table_) return 0;
  uint8_t entry[kTickerSize] = {};
  std::copy_n(symbol.data(), std::min<size_t>(symbol.size(), 8), entry);
  int count = table_->add(entry);
  // A failed page allocation has already released every element, so the table is dropped and 0
  // returned; the next add starts a fresh table.
  if (count < 0) table_.reset();
  return count < 0 ? 0 : count;
}

std::string TickerTable::resolveDirectory(const std::string& base, const std::string& name) {
  // A name with a slash, backslash or colon is already a path; only a bare name such as "STOCKS"
  // is joined to a non-empty base.
  bool hasPath = name.find_first_of("/\\:") != std::string::npos;
  if (hasPath || base.empty()) return name;
  return platform::joinPath(base, name);
}

int TickerTable::loadDirectory(const std::string& path, int formatCode, const TickerFilter& filter) {
  auto directory = io::openDirectory(formatCode, path, env_);
  if (!directory) {
    ui_.messageBox("Directory '" + path + "' not found.\n");
    return -1;
  }
  io::SecurityInfo info;
  while (directory->next(info)) {
    // describeFull completes the record first, so the filter can test fields such as lastDate.
    directory->describeFull(info);
    if (!filter) {
      addTicker(info.symbol);
    } else if (auto symbol = filter(info)) {
      addTicker(*symbol);
    }
  }
  return 0;
}

void TickerTable::loadTickersFromDirectories(int first, int end, const TickerFilter& filter) {
  int window = ui_.openWindow(0, 0, 3, 50, 1, platform::colour::kAlert, platform::colour::kAlertAccent);
  ui_.writeAt(window, 0, 1, "Please wait while Ticker List is loaded...", platform::colour::kAlert);
  // A new table discards any tickers added before this call.
  table_ = VmArray::create(capacity_, kTickerSize);
  for (int slot = first; slot < end && slot < slots_; ++slot) {
    const std::string& name = names_[static_cast<size_t>(slot)];
    if (name.empty()) continue;
    char text[80];
    std::snprintf(text, sizeof text, "Loading %d %s", slot, name.substr(0, 60).c_str());
    ui_.writeAt(window, 1, 1, std::string(48, ' '), platform::colour::kAlert);
    ui_.writeAt(window, 1, 1, text, platform::colour::kAlert);
    // The result is ignored: a missing directory shows its message and loading goes on with the
    // next slot.
    loadDirectory(resolveDirectory(base_, name), codes_[static_cast<size_t>(slot)], filter);
    ui_.writeAt(window, 1, 1, std::string(48, ' '), platform::colour::kAlert);
  }
  ui_.closeWindow(window);
}

void TickerList::load() {
  auto& env = table_.env();
  auto& ui = table_.ui();
  std::vector<std::string> noQuote;
  readListFile(env, "NOQUOTE." + code_, noQuote);
  TranslationTable translations;
  translations.loadTranslations(name_ + ".XLT", env);
  // Each symbol is turned into the service's spelling first, then refused if it is on the no-quote
  // list or has no last date.
  table_.loadTickersFromDirectories(0, 50, [&](const io::SecurityInfo& info) -> std::optional<std::string> {
    std::string candidate = translations.toServiceSymbol(info.symbol);
    for (const auto& refused : noQuote) {
      if (platform::equalsNoCase(refused, candidate)) return std::nullopt;
    }
    if (info.lastDate == 0.0f) return std::nullopt;
    return candidate;
  });
  noQuote.clear();

  int window = ui.openWindow(0, 0, 3, 50, 1, platform::colour::kAlert, platform::colour::kAlertAccent);
  ui.writeAt(window, 0, 1, "Loading tickers from TICKER.IN", platform::colour::kAlert);
  std::vector<std::string> extra;
  // TICKER.IN entries are translated but not checked against the no-quote list or for duplicates,
  // so a symbol also found in a directory appears twice.
  readListFile(env, "TICKER.IN", extra);
  for (size_t i = 0; i < extra.size(); ++i) {
    if (i % 100 == 0) {
      ui.writeAt(window, 1, 1, std::string(48, ' '), platform::colour::kAlert);
      ui.writeAt(window, 1, 1, "Adding " + std::to_string(i) + " ", platform::colour::kAlert);
    }
    table_.addTicker(translations.toServiceSymbol(extra[i]));
  }
  ui.closeWindow(window);
  // The translations stay loaded until here because both the filter and the TICKER.IN loop
  // translate through them.
  translations.freeTranslations();

  platform::TextWriter out(env);
  if (out.create("TICKERS." + code_)) {
    for (int i = 0; i < table_.tickerCount(); ++i) out.write(table_.tickerAt(i) + "\n");
    out.close();
  }
}

}  // namespace qmx::tickers
