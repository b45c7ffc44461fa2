#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/data_directory.h"
#include "platform/env.h"

namespace qmx::run {

// The date field of a quote line in any form io::readDate takes. False,
// with `reason` naming the text and what is wrong with it, for the line's
// refusal message.
bool readQuoteDate(std::string_view text, int currentYear, float& date, std::string& reason);

// A user-defined layout of the quote file: which quote field stands in
// which column of a comma line (CSV), or at which characters of a fixed
// line (FIX). Kept in a .FMT file in the keyword syntax of qmx.cnf.
class QuoteLayout {
 public:
  enum Field { SYMBOL, DATE, HIGH, LOW, CLOSE, VOLUME, OPEN, OI, NAME, kFieldCount };
  struct FieldSpec {
    int16_t position = 0;  // 0: absent; CSV: 1-based column; FIX: ordinal among present fields
    int16_t start = 0;     // FIX: 1-based first character
    int16_t width = 0;     // FIX: characters
    int16_t decimals = 0;  // implied decimal places
  };
  enum Type { kCsv = 0, kFix = 1, kUnusable = -1 };

  // Writes a CSV format file for a definition such as "sdhlcv".
  static bool writeFormatFile(const std::string& name, const std::string& definition, platform::Env& env);
  // 0 when the definition is valid, 1 when not.
  static int checkDefinition(const std::string& definition);

  // 1 loaded, 0 bad TYPE (the layout is then unusable), -1 not readable.
  int loadLayout(const std::string& name, platform::Env& env);
  // The comma text of one quote (empty for a FIX layout).
  std::string formatQuoteLine(const std::string& symbol, const io::PriceRecord& record);
  // Fields found in the line (0 when unusable); fills record and symbol
  // only when the line has every field of the layout. A date field that
  // is no date leaves the date 0 and says why in `dateProblem`.
  int parseQuoteLine(const std::string& line, io::PriceRecord& record, std::string& symbol, int currentYear,
                     std::string* dateProblem = nullptr) const;

  Type type() const { return type_; }
  const FieldSpec& field(Field f) const { return fields_[f]; }
  int fieldCount() const { return fieldCount_; }
  bool loaded() const { return type_ != kUnusable; }

 private:
  Type type_ = kUnusable;
  std::array<FieldSpec, kFieldCount> fields_{};
  int fieldCount_ = 0;
  std::array<int, 50> columnOrder_{};
  bool orderBuilt_ = false;
};

}  // namespace qmx::run
