#pragma once

#include <string>
#include <string_view>

namespace qmx::platform {

// Bytes that came from outside (quote files, captures, a host on the line,
// qmx.cnf, QMX.HLP, file names) as they may be put before a person on a
// terminal or in QMX.LOG: shown, never obeyed. Tab, CR and LF stay; the other
// C0 controls and DEL become caret notation ("^[", "^?"); any other byte that
// is not part of a well-formed UTF-8 character, and the C1 controls whether
// raw or UTF-8 encoded, become "\x9b" per byte. A terminal in any 8-bit
// character set or in UTF-8 then meets no control it could act on, and no
// stray byte that would swallow the characters after it.
std::string visibleText(std::string_view text);

}  // namespace qmx::platform
