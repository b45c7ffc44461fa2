/*
 * Loads a service's symbol translations from a text file into a VmArray of 18-byte entries: own
 * symbol in bytes 0-8, service spelling in bytes 9-17, each zero-padded. Lookups run in either
 * direction by a linear, case-insensitive scan. Before loadTranslations, or after
 * freeTranslations, both lookups return the symbol unchanged.
 */
#include "tickers/translation_table.h"

#include <cstring>

#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace qmx::tickers {

namespace {

constexpr int kEntrySize = 18;  // two 9-byte texts

std::string trimRight(std::string text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

std::string field(const uint8_t* p) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 8));
}

}  // namespace

bool TranslationTable::parseLine(const std::string& line, std::string& own, std::string& service) {
  size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  // Leading spaces after '=' are skipped; text after ';' is comment.
  size_t start = line.find_first_not_of(' ', equals + 1);
  if (start == std::string::npos) start = line.size();
  size_t end = line.find(';', start);
  // Without ';' the value must end at a newline, so a line with neither is rejected.
  if (end == std::string::npos) {
    end = line.find('\n', start);
    if (end == std::string::npos) return false;
  }
  // Both sides keep at most 8 characters and lose trailing blanks, e.g. "IBM=IBM.N ; NYSE" gives
  // own "IBM" and service "IBM.N"; blanks at the line's start are kept.
  own = trimRight(line.substr(0, std::min<size_t>(equals, 8)));
  service = trimRight(line.substr(start, std::min<size_t>(end - start, 8)));
  return true;
}

int TranslationTable::loadTranslations(const std::string& fileName, platform::Env& env) {
  table_.reset();
  platform::FileStatus st;
  if (!env.status(fileName, st) || st.isDirectory) return 0;
  // Capacity is one entry per 3 bytes of file, clamped to 1..1,048,576: a 300-byte file allows 100
  // entries, and lines past capacity are not stored.
  table_ = VmArray::create(static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(st.size / 3, 1 << 20))), kEntrySize);
  if (!table_) return 0;
  platform::TextReader reader(env);
  if (!reader.open(fileName)) return 0;
  std::string line, own, service;
  while (reader.readPiece(line, 126)) {
    if (!parseLine(line, own, service)) continue;
    uint8_t entry[kEntrySize] = {};
    std::memcpy(entry, own.data(), own.size());
    std::memcpy(entry + 9, service.data(), service.size());
    // A failed page allocation leaves no entries, so the table is dropped and 0 returned.
    if (table_->add(entry) < 0) {
      table_.reset();
      return 0;
    }
  }
  return translationCount();
}

std::string TranslationTable::toServiceSymbol(const std::string& symbol) const {
  // When an own symbol appears twice, the first entry wins.
  for (int i = 0; i < translationCount(); ++i) {
    const uint8_t* entry = table_->at(i);
    if (platform::equalsNoCase(field(entry), symbol)) return field(entry + 9);
  }
  return symbol;
}

std::string TranslationTable::toOwnSymbol(const std::string& symbol) const {
  for (int i = 0; i < translationCount(); ++i) {
    const uint8_t* entry = table_->at(i);
    if (platform::equalsNoCase(field(entry + 9), symbol)) return field(entry);
  }
  return symbol;
}

}  // namespace qmx::tickers
