#pragma once

#include <string>
#include <vector>

#include "run/run_state.h"

namespace qmx::run {

// The largest values the numeric switches take; a larger one is lowered to
// it (with a message), so that no setting leaves the range the run sizes
// its buffers and 16-bit fields for.
inline constexpr int kMaxLookbackCap = 10000;
inline constexpr int kMaxAverageDays = 10000;
inline constexpr int kMaxChangePercent = 10000;
inline constexpr int kMaxDownloadLine = 6;
inline constexpr int kMaxColumn = 255;

// What a command line asks for, found before any screen opens or any file
// is touched: a run, the help text, the version, or nothing because an
// argument is wrong (`message` names it).
struct CommandLineCheck {
  enum Action { Run, Help, Version, Refuse };
  Action action = Run;
  std::string message;
};
CommandLineCheck checkArguments(const std::vector<std::string>& args);

// Every switch the program takes, written from the switch table itself.
std::string usageText();
// "qmx 2.00".
std::string versionText();

// Examines a run's arguments, first to last, setting the run options, the
// program-wide switches and settings. A command line checkArguments does
// not pass as a run ends the program (RunAbort with endProgram): code 0
// after the help text, kExitUsage after the message.
void examineArguments(Program& program, RunOptions& options, const std::vector<std::string>& args);

}  // namespace qmx::run
