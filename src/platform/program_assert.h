#pragma once

// Programming errors stop the program with the message DOS users knew:
// "Assertion failed: <expr>, file <module>, line <n>". The module is the
// short source-module name, not a path, so the message stays stable.
namespace qmx::platform {

[[noreturn]] void assertionFailed(const char* expression, const char* module, int line);

}  // namespace qmx::platform

#define QMX_ASSERT(expr, module)                                            \
  do {                                                                      \
    if (!(expr)) ::qmx::platform::assertionFailed(#expr, module, __LINE__); \
  } while (0)
