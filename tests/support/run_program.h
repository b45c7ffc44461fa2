#pragma once

#include <string>

namespace qmx::test {

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The build directory, where the programs under test are.
std::string buildDir();
std::string sourceDir();

// Runs a shell command line with no terminal and standard input from
// /dev/null, in `workDir`, and collects what it printed.
ProgramResult runProgram(const std::string& commandLine, const std::string& workDir = ".");

}  // namespace qmx::test
