#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/converter_state.h"
#include "platform/env.h"
#include "platform/ui.h"
#include "run/output.h"
#include "run/quote_layout.h"
#include "tickers/ticker_table.h"
#include "utl/config.h"

namespace qmx::run {

// Switches that outlive one run (kept beside the settings).
struct RunSwitches {
  bool debug = false;
  bool appendQuoteFile = false;
  bool quiet = false;
  bool waitForKey = false;
  bool volumeInHundreds = false;
  int16_t columnNumber = 0;
  std::string columnSymbol;
};

// What one run takes from its argument list; reset for every run.
struct RunOptions {
  std::string quoteFile;
  bool applyQuotes = false;
  bool convertRaw = false;
  int16_t downloadLine = -1;
  bool updateAfterDownload = false;
  bool convertOnly = false;
  bool listUnupdated = false;
  bool viewLog = false;
  int16_t result = 0;
};

// The program-wide state, owned by the shell and handed to each run.
struct Program {
  Program(platform::Env& e, platform::Ui& u) : env(e), ui(u), output(e, u), tickers(e, u) {}
  platform::Env& env;
  platform::Ui& ui;
  utl::Settings settings;
  RunSwitches switches;
  Output output;
  long long memoryAtEntry = 0;
  // What qmx.cnf held that was refused or clamped, told at the start of
  // each run and by the menus.
  std::vector<std::string> settingsProblems;
  // Directories that could not be opened are left out for the rest of the
  // program's life (the setting itself is kept).
  std::array<bool, utl::kMaxDataDirectories> droppedDirectories{};
  // The last run's summary lines, printed again once a terminal screen is
  // put away so that they stay visible.
  std::string lastSummary;
  convert::ConverterState converter;
  QuoteLayout layout;
  // The symbols to ask the services for, from the data directories.
  tickers::TickerTable tickers;
};

// The run's one exception: a fatal condition returns to the run's start.
// `endProgram` marks the cases that end the program itself (-h, an unknown
// switch, no report file, no symbol index) with `code` as exit code.
struct RunAbort {
  int code = 0;
  bool endProgram = false;
};

// Abort codes of a run.
enum AbortCode : int {
  kAbortNoDirectory = 3,
  kAbortNoMemory = 5,
  kAbortBadLayout = 6,
  kAbortPositioning = 7,
  kAbortNumeric = 8,
  kAbortHeap = 101,
};

// Exit codes the program itself chooses.
enum ExitCode : int {
  // The command line names a switch that does not exist or gives a switch
  // a value it cannot take; nothing was done.
  kExitUsage = 2,
  kExitReportFile = 102,
  kExitSymbolIndex = 103,
  // A file could not be read, written or synced: the securities named in
  // the log were left as they were.
  kExitWriteFailed = 104,
  // Another run holds the lock of the working directory or of a data
  // directory; nothing was written.
  kExitLocked = 105,
  // Quote lines were skipped for their dates (not a date, not on the
  // calendar, or beyond what the price file holds) or could not be merged
  // after a security's first pass was written; the log quotes them.
  // Everything else was stored.
  kExitRefusedLines = 106,
  // A download did not finish (the line, the modem, the service or a
  // setting; the log says which). What it received was converted and
  // applied when -u asked for it.
  kExitDownloadFailed = 107,
  // A run stopped by the user (ESC and Y, or Ctrl-C): not a success.
  kExitStoppedByUser = 130,
};

// Free memory the process can still use, in bytes.
long long freeMemory();

}  // namespace qmx::run
