#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/env.h"

namespace qmx::utl {

// Where a keyword's value goes: a text (single or an array of `count`
// texts), a number (an int, or a 16-bit array), or an array of bytes.
using ParmTarget = std::variant<std::monostate, std::string*, int16_t*, uint8_t*, int*>;

// One keyword of a keyword file. Texts longer than `capacity` (when not 0)
// are cut to it. A single number outside [minimum, maximum] is not taken:
// one that is not a number or below the minimum is refused and the value
// kept, one past the maximum is taken as the maximum; both are reported.
struct ParmEntry {
  const char* keyword;
  const char* format;  // "%s", "%d", or for lists also a hexadecimal "%X"/"%x"
  ParmTarget target;
  uint8_t count = 1;      // 1: a single value; 2 or more: a list of up to count elements
  uint8_t width = 0;      // numeric lists: element size (1 or 2); text lists: editor width
  uint16_t capacity = 0;  // longest text held; 0: any length
  long minimum = -0x7FFFFFFFL;
  long maximum = 0x7FFFFFFFL;
  size_t* listed = nullptr;  // text lists: gets how many elements the file gave
};

// Why `text` is not a value for the entry, or empty when it is; `value`
// gets the number to store (a value past the maximum becomes the maximum,
// and `clamped` says so).
std::string checkNumber(const ParmEntry& entry, const std::string& text, long& value, bool& clamped);

using ParmTable = std::vector<ParmEntry>;

// Receives each complaint: a format with one %s and its argument.
using ParmReport = std::function<void(const char* format, const std::string& argument)>;

// 1 when the file was read to its end; -1 when there is no such file; -2
// (errno tells why) when it could not be opened or read; -3 when a line
// holds a NUL byte, which `report` is told as "path:line: ...". After -2
// or -3 what was read before is set, and is not the whole file.
int readParms(const std::string& path, const ParmTable& table, const ParmReport& report, platform::Env& env);
// Creates or truncates the file and writes every entry in table order.
// `privateFile` keeps it readable by its owner only. False when the file
// could not be written whole; `error` then gets the system's reason and the
// old file is left as it was.
bool writeParms(const std::string& path, const ParmTable& table, platform::Env& env, bool privateFile = false,
                std::string* error = nullptr);
const ParmEntry* findParm(const ParmTable& table, const std::string& keyword);

}  // namespace qmx::utl
