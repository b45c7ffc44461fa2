#pragma once

#include <string>
#include <vector>

#include "run/run_state.h"

namespace qmx::run {

// Examines a run's arguments, first to last, setting the run options, the
// program-wide switches and settings. -h and an unknown switch show the
// usage screen and end the program (RunAbort with endProgram, code 0).
void examineArguments(Program& program, RunOptions& options, const std::vector<std::string>& args);

void showUsage(Program& program);

// The usage screen's lines.
const std::vector<std::string>& usageLines();

}  // namespace qmx::run
