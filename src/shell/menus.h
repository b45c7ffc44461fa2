#pragma once

#include "run/run_state.h"

namespace qmx::shell {

// Menu mode: the title screen and the main menu until "Quit". The result
// is the program's exit code (0, or the code of a run that ended the
// program).
int runMenuMode(run::Program& program);

// The setup screens, each ending with saveConfig when accepted.
void updateOptionsForm(run::Program& program);
void dataDirectoryEditor(run::Program& program);
void modemForm(run::Program& program);
// service: 0 CompuServe, 1 GEnie, 2 Dow Jones.
void serviceForm(run::Program& program, int service);
void removeIndex(run::Program& program);

}  // namespace qmx::shell
