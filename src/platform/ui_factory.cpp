/*
 * Uses the curses UI when standard input and output are both terminals and QMX_PLAIN is unset;
 * otherwise, or when curses cannot be made, PlainUi.
 */
#include <unistd.h>

#include <cstdlib>

#include "platform/ui.h"

namespace qmx::platform {

std::unique_ptr<Ui> makeCursesUi(Env& env);

std::unique_ptr<Ui> makeUi(Env& env) {
  bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO) && !std::getenv("QMX_PLAIN");
  if (terminal) {
    if (auto ui = makeCursesUi(env)) return ui;
  }
  return std::make_unique<PlainUi>();
}

}  // namespace qmx::platform
