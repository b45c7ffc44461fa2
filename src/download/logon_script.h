#pragma once

#include <string>
#include <vector>

#include "download/modem_session.h"

namespace qmx::download {

// The account a script logs on with ("@" and "$").
struct ScriptAccount {
  std::string userId;
  std::string password;
};

// One script line taken apart: the command letter (upper case, 0 for a
// line the script ignores) and its argument as text alternatives and as a
// number.
struct ScriptLine {
  char command = 0;
  std::vector<std::string> alternatives;
  long number = 0;
};

inline constexpr size_t kScriptLineMax = 126;

// The script file cannot be opened. Unlike kCannotOpenFile (the capture
// file), a redial cannot mend it.
inline constexpr int kNoScript = -9;
// What to tell the user then, with the script file's name.
inline constexpr const char* kNoScriptFormat = "Logon script '%s' not found";
std::string noScriptMessage(const std::string& scriptFile);

ScriptLine parseScriptLine(const std::string& line);

// Opens the capture file and logs on to the service by the script's
// commands. The result of the last wait, 0 without one, kCannotOpenFile
// when the capture file cannot be opened, kNoScript when the script file
// cannot be (the capture file is then left as it was).
int runScript(ModemSession& session, const ScriptAccount& account, const std::string& scriptFile,
              const std::string& captureFile, const char* captureMode);

}  // namespace qmx::download
