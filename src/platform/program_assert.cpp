#include "platform/program_assert.h"

#include <cstdio>
#include <cstdlib>

namespace qmx::platform {

void assertionFailed(const char* expression, const char* module, int line) {
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, module, line);
  std::fflush(stderr);
  // Exit code 3 is what an aborted DOS program returned; no core dump for users.
  std::_Exit(3);
}

}  // namespace qmx::platform
