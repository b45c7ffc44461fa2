#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"
#include "utl/getparms.h"

namespace qmx::utl {

inline constexpr int kMaxDataDirectories = 50;
inline constexpr const char* kConfigFile = "qmx.cnf";

// Every setting of qmx.cnf, named by its key, with its default.
struct Settings {
  int AVERAGE_VOLUME_DAYS = 50;
  int AVERAGE_CHANGE_PCTG = 50;
  int MAX_LOOKBACK = 4000;
  int MAX_SYMBOLS = 1000;
  std::string VERIFY_IX;
  std::string HASH;
  std::string LOG_APPEND;
  std::string SPLIT_NOTIFY;
  int FLAG_PRICE_CHANGE_PCTG = 10;
  int SKIP_MISSING_SYMBOLS = 0;
  int VERIFY_MSP_FILES = 0;  // also FULL_FILE_VERIFY
  int PRINT_DIRECTORY = 0;
  int ONLY_CREATE_RPTS = 0;
  std::string ASCII_OUTPUT_FILE;
  int ASCII_OUTPUT_FORMAT = 0;
  std::string ASCII_FORMAT_DEF;
  std::string FORMAT_FILE;
  std::string F_TYPE;
  std::string RAW_QUOTE_FILE;
  std::array<std::string, kMaxDataDirectories> DATA_DIR;
  // How many directories qmx.cnf lists, those past the last slot included.
  size_t DATA_DIR_LISTED = 0;
  // Format names as read; loadConfig turns them into DATA_FORMAT_CODE and
  // empties the known ones. An unknown name stays as typed (its code is
  // 0) so that a save writes it back.
  std::array<std::string, kMaxDataDirectories> DATA_FORMAT;
  std::array<int16_t, kMaxDataDirectories> DATA_FORMAT_CODE{};
  std::string CISUSERID, CISPWD, CISPHONE, CISSPEED, CISSCR;
  std::string GENUSERID, GENPWD, GENPHONE, GENSPEED, GENSCR;
  std::string DJUSERID, DJPWD, DJPHONE, DJSPEED, DJSCR;
  int DJNEWS = 1;
  std::string FFNUSERID, FFNPWD, FFNPHONE, FFNSPEED, FFNSCR;
  std::string MODEMPORT;
  std::string MODEMIN1;
  std::string MODEMIN2;
  std::string MODEMCD;
  std::string DIALTYPE;
  // Attempts of one download before it gives up; 0: redial until ESC,
  // which only a terminal allows (without one, 0 counts as 5).
  int MAX_REDIALS = 5;
};

// The main keyword table over `settings`, in the order the file is written.
ParmTable mainKeywordTable(Settings& settings);

// Reads qmx.cnf; -1 when it is missing (settings keep their defaults), -2
// when it could not be read (errno tells why), -3 when it is damaged (the
// last line of `problems` says where). After -2 or -3 nothing may go on as
// if the settings were whole. `problems` gets a line for each value refused
// or clamped and each data directory of an unknown format.
int loadConfig(Settings& settings, platform::Env& env, const std::string& path = kConfigFile,
               std::vector<std::string>* problems = nullptr);
// Writes qmx.cnf (owner-only: it holds passwords) and reads it back. False
// when it could not be written: `error` gets the system's reason, the old
// file stays as it was and `settings` keep what the user set.
bool saveConfig(Settings& settings, platform::Env& env, const std::string& path = kConfigFile,
                std::string* error = nullptr);

// "UNK" 0, "MSP" 1, "PRO" 2; names match without regard to case.
int formatCode(const std::string& name);
// Whether a directory format name is one QMX reads and writes.
bool knownFormat(const std::string& name);
// The names of those formats, for messages: "MSP or PRO".
std::string knownFormats();
// How many directories the settings name.
int directoryCount(const Settings& settings);
const char* formatName(int code);
int formatCount();

}  // namespace qmx::utl
