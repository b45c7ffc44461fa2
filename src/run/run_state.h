#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/converter_state.h"
#include "download/session_log.h"
#include "platform/env.h"
#include "platform/ui.h"
#include "quotes/quote_layout.h"
#include "report/output.h"
#include "report/run_control.h"
#include "tickers/ticker_table.h"
#include "utl/config.h"

namespace qmx::run {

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

// A download's words go to the run's log and window.
class OutputSessionLog : public download::SessionLog {
 public:
  explicit OutputSessionLog(Output& output) : output_(output) {}
  void log(const std::string& text) override { output_.logString(text); }
  void show(const std::string& text) override { output_.showString(text); }
  void logStartLine() override { output_.logStartLine(); }

 private:
  Output& output_;
};

// The program-wide state, owned by the shell and handed to each run.
struct Program {
  Program(platform::Env& e, platform::Ui& u) : env(e), ui(u), output(e, u), tickers(e, u) {}
  platform::Env& env;
  platform::Ui& ui;
  utl::Settings settings;
  RunSwitches switches;
  Output output;
  OutputSessionLog sessionLog{output};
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
  // The directory a missing symbol was last added to: offered first for
  // the next one, in this run and the program's later runs.
  int lastDirectoryChosen = 1;
  convert::ConverterState converter;
  QuoteLayout layout;
  // The symbols to ask the services for, from the data directories.
  tickers::TickerTable tickers;
};

}  // namespace qmx::run
