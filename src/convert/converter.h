#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "convert/converter_state.h"
#include "convert/quote_record.h"
#include "platform/env.h"
#include "platform/text_file.h"
#include "platform/ui.h"
#include "quotes/capture_text.h"
#include "report/output.h"
#include "tickers/vm_array.h"
#include "utl/config.h"

namespace qmx::run {
struct RunSwitches;
class QuoteLayout;
}  // namespace qmx::run

namespace qmx::convert {

// Capture types: the state of the recognition of one capture file.
enum CaptureType : int {
  kUnknownCapture = 0,
  kProdigy = 1,
  kDjHq = 2,
  kTradeline = 3,
  kGenieClosing = 4,
  kGenieQuotes = 5,
  kCisQuickQuotes = 6,
  kCisCim = 7,
  kDjCqe = 8,
  kCisBasic = 9,
  kFfn = 10,
};

// The name shown and logged for a capture type; its first word names the
// translation file.
const char* captureTypeName(int type);

inline constexpr int kQuoteStoreCapacity = 21500;
inline constexpr size_t kMaxCaptureLine = 511;

class Converter;
// A service's parser: non-zero when it recognised or used the line. It may
// read further lines of the capture through the converter.
using CaptureParser = int (*)(Converter&, const std::string& line);

// Turns capture files into the quote file: recognises each file's kind,
// hands its lines to that kind's parser, and writes the quotes collected,
// translated, sorted and cleared of duplicates, in the selected layout.
class Converter {
 public:
  Converter(platform::Env& env, platform::Ui& ui, run::Output& output, utl::Settings& settings,
            const run::RunSwitches& switches, ConverterState& state, run::QuoteLayout& layout);
  ~Converter();

  // The run result (0, -1, -6), or 30 when the quote file cannot be opened.
  // `quoteFile` names the quote file ("" for QMXASC.PRN) and on return
  // holds the name used.
  int convertCaptures(const std::string& pattern, std::string& quoteFile);
  void closeConvertWindows();
  // The parser of a capture type (the service converters' table); tests
  // put their own in.
  void setParser(int type, CaptureParser parser);

  // ---- the routines the parsers share ----
  QuoteRecord& work() { return work_; }
  void storeQuote(const QuoteRecord& quote);
  int isValidQuote(const QuoteRecord& quote);
  int quoteDateFromTime(int month, int day, int year, int hour, int minute, const std::string& halfDay);
  uint32_t fileQuoteDate();
  void readFileStamp(int64_t modified);
  void readToday();
  // The current year in full, against which a capture's two-digit years
  // are read: today's as the run set it, or the clock's when none did.
  int currentYear();
  // The packed date of a day a capture gives, its year as written
  // (`yearDigits` 2, 3 or 4, as io::dateFromParts takes it). A day that is
  // not on the calendar gives false and a log line naming it and quoting
  // `line`, and the quote is not to be stored.
  bool captureDate(int year, int yearDigits, int month, int day, const std::string& line, uint32_t& packed);
  // Likewise for a date written whole: YYMMDD, YYYMMDD, YYYYMMDD or
  // MM/DD/YY, MM/DD/YYY, MM/DD/YYYY.
  bool captureDate(std::string_view text, const std::string& line, uint32_t& packed);
  int readColumnQuote(const ColumnLayout& layout, const std::string& line, QuoteRecord& record);
  void appendNoQuote(const std::string& symbol, const std::string& serviceCode);
  int readFfnLine(const std::string& line);
  // The next line of the capture file, for parsers that read ahead; false
  // at its end.
  bool nextLine(std::string& line);

  ConverterState& state() { return state_; }
  run::Output& output() { return output_; }
  platform::Env& env() { return env_; }
  const utl::Settings& settings() const { return settings_; }
  bool debug() const;
  int storedCount() const { return stored_; }
  int captureType() const { return type_; }
  // The sub-state the Prodigy and //HQ parsers share; 0 at every file.
  int& subState() { return subState_; }

  // One quote as a line of the quote file, in the selected layout.
  std::string formatQuote(const QuoteRecord& quote);
  // The same into `line`, whose room is kept from quote to quote.
  void formatQuote(const QuoteRecord& quote, std::string& line);
  // The quotes stored from the current file, in store order (for tests).
  QuoteRecord storedAt(int i) const;

 private:
  void convertFile(const std::string& path, int64_t modified);
  void finishFile(const std::string& path);
  void spin(int counter, int every);

  platform::Env& env_;
  platform::Ui& ui_;
  run::Output& output_;
  utl::Settings& settings_;
  const run::RunSwitches& switches_;
  ConverterState& state_;
  run::QuoteLayout& layout_;

  int progressWindow_ = -1;
  int outputWindow_ = -1;
  platform::TextWriter quoteFile_;
  std::string quoteName_;
  std::unique_ptr<tickers::VmArray> store_;
  int stored_ = 0;
  int type_ = kUnknownCapture;
  int subState_ = 0;
  QuoteRecord work_;
  CaptureParser parsers_[kFfn + 1] = {};
  platform::TextReader* reader_ = nullptr;
};

}  // namespace qmx::convert
