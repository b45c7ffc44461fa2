/*
 * A build without curses: makeCursesUi gives a null pointer for every Env.
 */
#include "platform/ui.h"

namespace qmx::platform {

std::unique_ptr<Ui> makeCursesUi(Env&) { return nullptr; }

}  // namespace qmx::platform
