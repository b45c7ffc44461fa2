#pragma once

#include <cstdint>
#include <string>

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

}  // namespace qmx::run
