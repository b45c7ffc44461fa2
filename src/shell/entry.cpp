#include "shell/entry.h"

#include <cstdio>

#include "utl/config.h"

namespace qmx::shell {

int runProgram(int argc, char** argv) {
  utl::Settings settings;
  utl::loadConfig(settings);
  settings.ONLY_CREATE_RPTS = 0;
  std::fprintf(stderr,
               "qmx: the update run is not part of this build yet; "
               "qmxdump shows the data directories\n");
  return 2;
}

}  // namespace qmx::shell
