#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qmx::convert {

// The capture file's last-write time, as DOS kept it.
struct FileStamp {
  int month = 0;
  int day = 0;
  int year = 0;  // since 1900
  int hour = 0;  // 1 to 12, or 0
  int minute = 0;
  std::string halfDay = "AM";
};

struct TodayDate {
  int year = 0;  // since 1900
  int month = 0;
  int day = 0;
  int weekday = 0;  // 0 = Sunday
};

// A list of symbols as a service echoed a request, read token by token.
struct SymbolList {
  std::string text;
  size_t position = 0;
  std::string separators = "\n,";
  // The next token (possibly empty: two separators in a row, or the end).
  std::string nextToken();
};

// The market-indicator codes: 48 that ticker.cnf may rename, then AMEX,
// VALUL and R2000.
inline constexpr int kIndicatorCodes = 51;
extern const char* const kIndicatorDefaults[kIndicatorCodes];

// The services' parsers' states.
struct ServiceState {
  // CompuServe
  FileStamp banner;  // the time stamp after the CompuServe banner
  SymbolList symbols;
  int quickState = 0;
  int interfaceState = 0;
  int interfaceNumber = 0;
  bool cimTable = false;
  // GEnie
  char reportLetter = ' ';
  std::string genieSymbol;
  int genieState = 0;
  std::string genieTicker;
  // Dow Jones
  std::string hqSymbol;
  bool hqActive = false;
  float hqDivisor = 1.0f;
  int cqeState = 0;
  int tradelineState = 0;
  std::string tradelineIssue;
  // Prodigy
  std::array<std::string, kIndicatorCodes> indicators;
  float nyseComposite = 0.0f;
  float nyseNewHighs = 0.0f;      // kept by storeIndicator
  float upVolumeNewHighs = 0.0f;  // kept by the "Up Vol " line
  int marketGroup = -1;
  bool prodigyLayout = false;

  ServiceState();
};

// What the converters keep while the program runs: between capture files
// and between runs of one program start.
struct ConverterState {
  uint32_t quoteDate = 0;  // packed date for quotes whose text has none
  FileStamp fileStamp;
  TodayDate today;
  int16_t runResult = 0;
  // Quotes left out because their date is not on the calendar; the run's
  // summary counts them.
  int refusedQuotes = 0;
  ServiceState services;
};

}  // namespace qmx::convert
