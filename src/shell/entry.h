#pragma once

namespace qmx::shell {

// The whole program: main hands its arguments here and returns the result.
int runProgram(int argc, char** argv);

}  // namespace qmx::shell
