#pragma once

#include <memory>
#include <string>

#include "platform/env.h"
#include "tickers/vm_array.h"

namespace qmx::tickers {

// Own symbols and a service's spellings of them, from a <service>.XLT file
// of lines "OWN=SERVICE ; comment".
class TranslationTable {
 public:
  // The number of entries (0 when the file does not exist).
  int loadTranslations(const std::string& fileName, platform::Env& env);
  // The service symbol of the first entry whose own symbol is `symbol`
  // (letter case ignored), else the symbol itself.
  std::string toServiceSymbol(const std::string& symbol) const;
  std::string toOwnSymbol(const std::string& symbol) const;
  int translationCount() const { return table_ ? table_->count() : 0; }
  void freeTranslations() { table_.reset(); }

  // One line as the file holds it: false when it is no translation line.
  static bool parseLine(const std::string& line, std::string& own, std::string& service);

 private:
  std::unique_ptr<VmArray> table_;
};

}  // namespace qmx::tickers
