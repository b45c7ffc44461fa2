/*
 * Finds the build and source directories, taking environment variables first and falling back
 * otherwise, and runs a shell command line whose standard output and error go to files in a
 * temporary directory that are read back into a ProgramResult.
 */
#include "support/run_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace qmx::test {

std::string buildDir() {
  if (const char* dir = std::getenv("QMX_BUILD_DIR")) return dir;
  // The fallback is the directory holding the running test executable, taken from /proc/self/exe.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

std::string sourceDir() {
  if (const char* dir = std::getenv("QMX_SOURCE_DIR")) return dir;
  // QMX_SOURCE_DIR_DEFAULT is a macro set at compile time.
  return std::filesystem::path(QMX_SOURCE_DIR_DEFAULT).string();
}

ProgramResult runProgram(const std::string& commandLine, const std::string& workDir) {
  TempDir capture;
  // Standard input comes from /dev/null, so a program that reads keys meets end of input at once.
  std::string line = "cd '" + workDir + "' && " + commandLine + " </dev/null >'" + capture.file("out") + "' 2>'" +
                     capture.file("err") + "'";
  int status = std::system(line.c_str());
  ProgramResult result;
  // The exit code is -1 when the shell did not end normally.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readText(capture.file("out"));
  // The capture directory and its files are removed when the function returns, after both have
  // been read.
  result.err = readText(capture.file("err"));
  return result;
}

}  // namespace qmx::test
