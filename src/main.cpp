/*
 * Hands the command line to the shell and exits with its result.
 */
#include "shell/entry.h"

int main(int argc, char** argv) { return qmx::shell::runProgram(argc, argv); }
