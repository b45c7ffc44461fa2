/*
 * Checks a requested path and format name, has the directory object made for that format create
 * the directory, and only then writes the path and format code into the next settings slot and
 * saves the configuration. A failure before that point returns -1 and leaves the settings as they
 * were.
 */
#include "io/new_directory.h"

#include <cerrno>
#include <cstring>

#include "io/data_directory.h"
#include "platform/text_file.h"

namespace qmx::io {

int createDataDirectory(utl::Settings& settings, const std::string& path, const std::string& typeName,
                        platform::Env& env, std::string* saveError, std::string* failure) {
  if (saveError) saveError->clear();
  // Every rejection goes through this lambda, so `failure` gets the reason and the caller always
  // sees -1.
  auto fail = [failure](const std::string& reason) {
    if (failure) *failure = reason;
    return -1;
  };
  std::string trimmed = platform::trimBlanks(path);
  if (trimmed.empty()) return fail("No directory path given");
  int slot = utl::directoryCount(settings);
  if (slot >= utl::kMaxDataDirectories) return fail("All 50 data directories are in use");
  // A directory of no known format would be written to by nothing and
  // refused by every run.
  int code = utl::formatCode(platform::trimBlanks(typeName));
  if (code == 0)
    return fail("'" + platform::trimBlanks(typeName) + "' is not a data directory format: " + utl::knownFormats());
  auto directory = io::makeDirectory(code, trimmed, env);
  if (!directory || !directory->create()) {
    // errno is read at once, before the message is built, since later calls may change it; the
    // system's reason is left out when it is zero.
    int error = errno;
    return fail("Unable to create " + trimmed + (error != 0 ? std::string(": ") + std::strerror(error) : ""));
  }
  settings.DATA_DIR[static_cast<size_t>(slot)] = trimmed;
  settings.DATA_FORMAT_CODE[static_cast<size_t>(slot)] = static_cast<int16_t>(code);
  settings.DATA_FORMAT[static_cast<size_t>(slot)].clear();
  utl::saveConfig(settings, env, utl::kConfigFile, saveError);
  return slot;
}

}  // namespace qmx::io
