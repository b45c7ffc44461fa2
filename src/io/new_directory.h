#pragma once

#include <string>

#include "platform/env.h"
#include "utl/config.h"

namespace qmx::io {

// Makes a new data directory (and the directories above it that are
// missing) and adds it to the settings: its path goes to the next DATA_DIR
// slot and the code of `typeName` ("MSP", "PRO") beside it, and qmx.cnf is
// saved. Returns the slot used, or -1 with `failure` saying why when all 50
// are taken, the format is none of those or the directory could not be
// made (nothing is changed then). When qmx.cnf
// could not be saved the directory is made and in the settings all the
// same, and `saveError` gets the system's reason (it is emptied otherwise).
int createDataDirectory(utl::Settings& settings, const std::string& path, const std::string& typeName,
                        platform::Env& env, std::string* saveError = nullptr, std::string* failure = nullptr);

}  // namespace qmx::io
