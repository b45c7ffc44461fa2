#pragma once

#include <functional>

#include "run/run_state.h"

namespace qmx::maint {

// The File Maintenance screens: the directory list, a directory's
// securities, and what can be done to one (edit its records, rename,
// delete, add, adjust for a split).
void fileMaintenance(run::Program& program);

// The record list of an open price file, at record `start`. `save` makes
// each change durable as it is made.
void recordList(run::Program& program, io::PriceFile& file, const io::SecurityInfo& info, int start = 1,
                const std::function<bool()>& save = {});

}  // namespace qmx::maint
