/*
 * Records a new data directory in the first free settings slot, creating it on disk first when its
 * format code is nonzero, then saves the configuration. It returns the slot, or -1 when the path
 * is blank, no slot is free, or creation fails.
 */
#include "maint/new_directory.h"

#include "io/data_directory.h"

namespace qmx::maint {

int createDataDirectory(utl::Settings& settings, const std::string& path, const std::string& typeName,
                        platform::Env& env, std::string* saveError) {
  if (saveError) saveError->clear();
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  if (trimmed.empty()) return -1;
  // Slots fill from 0, and the first empty path marks a free one: with slots 0 and 1 in use, slot
  // 2 is taken.
  int slot = 0;
  while (slot < utl::kMaxDataDirectories && !settings.DATA_DIR[static_cast<size_t>(slot)].empty()) ++slot;
  if (slot >= utl::kMaxDataDirectories) return -1;
  int code = utl::formatCode(typeName);
  if (code != 0) {
    auto directory = io::makeDirectory(code, trimmed, env);
    if (!directory || !directory->create()) return -1;
  }
  settings.DATA_DIR[static_cast<size_t>(slot)] = trimmed.substr(0, 44);
  settings.DATA_FORMAT_CODE[static_cast<size_t>(slot)] = static_cast<int16_t>(code);
  utl::saveConfig(settings, env, utl::kConfigFile, saveError);
  return slot;
}

}  // namespace qmx::maint
