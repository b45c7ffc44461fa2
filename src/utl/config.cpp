/*
 * Binds the settings of the main keyword file to the generic reader and writer in getparms.
 * mainKeywordTable builds a fresh entry table that points into a Settings object, and loadConfig
 * and saveConfig hand that table to readParms and writeParms. Data directory formats are names in
 * the file but codes in memory. loadConfig turns each DATA_FORMAT name into a DATA_FORMAT_CODE,
 * and saveConfig writes names back from the codes before it writes the file and reloads it. The
 * format helpers all index kFormatNames, whose slot 0 stands for an unknown format.
 */
#include "utl/config.h"

#include <cstdio>

#include "platform/dos_path.h"

namespace qmx::utl {

namespace {

constexpr long kMaxFormNumber = 99999;  // the forms' five digits
constexpr long kMaxLookback = 10000;
// The symbol index counts its slots (four per symbol) in 16 bits.
constexpr long kMaxSymbols = 16383;

// The index is the format code; any name that matches nothing maps to slot 0, so knownFormat and
// knownFormats leave it out.
constexpr const char* kFormatNames[] = {"UNK", "MSP", "PRO"};

// Paths, names, passwords and modem strings are taken whole: a cut value
// would be a different path or a password that no longer works. Only the
// one-letter switches keep their width.
ParmEntry text(const char* keyword, std::string& target, uint16_t capacity = 0) {
  // A single text entry (count 1). readParms trims it and cuts it to capacity only when capacity
  // is above 0.
  return ParmEntry{keyword, "%s", &target, 1, 0, capacity};
}

// This equals ParmEntry's default maximum; checkNumber phrases such a range as "of at least
// minimum".
constexpr long kNoMaximum = 0x7FFFFFFFL;

// readParms refuses a value below minimum and keeps the old value, but clamps one above maximum:
// MAX_LOOKBACK = 20000 is stored as 10000 and reported.
ParmEntry number(const char* keyword, int& target, long minimum, long maximum = kNoMaximum) {
  return ParmEntry{keyword, "%d", &target, 1, 0, 0, minimum, maximum};
}

}  // namespace

// The entries point into `s`, so the table must not outlive it. FULL_FILE_VERIFY and
// VERIFY_MSP_FILES write the same field, so the later line in the file wins.
ParmTable mainKeywordTable(Settings& s) {
  return ParmTable{
      number("AVERAGE_VOLUME_DAYS", s.AVERAGE_VOLUME_DAYS, 1, kMaxFormNumber),
      number("AVERAGE_CHANGE_PCTG", s.AVERAGE_CHANGE_PCTG, 1, kMaxFormNumber),
      number("MAX_LOOKBACK", s.MAX_LOOKBACK, 1, kMaxLookback),
      number("MAX_SYMBOLS", s.MAX_SYMBOLS, 1, kMaxSymbols),
      text("VERIFY_IX", s.VERIFY_IX, 1),
      text("HASH", s.HASH, 1),
      text("LOG_APPEND", s.LOG_APPEND, 1),
      text("SPLIT_NOTIFY", s.SPLIT_NOTIFY, 1),
      number("FLAG_PRICE_CHANGE_PCTG", s.FLAG_PRICE_CHANGE_PCTG, 1, kMaxFormNumber),
      number("SKIP_MISSING_SYMBOLS", s.SKIP_MISSING_SYMBOLS, 0),
      number("VERIFY_MSP_FILES", s.VERIFY_MSP_FILES, 0),
      number("PRINT_DIRECTORY", s.PRINT_DIRECTORY, 0),
      number("FULL_FILE_VERIFY", s.VERIFY_MSP_FILES, 0),
      number("ONLY_CREATE_RPTS", s.ONLY_CREATE_RPTS, 0),
      text("ASCII_OUTPUT_FILE", s.ASCII_OUTPUT_FILE),
      number("ASCII_OUTPUT_FORMAT", s.ASCII_OUTPUT_FORMAT, 0, 99),
      text("ASCII_FORMAT_DEF", s.ASCII_FORMAT_DEF),
      text("FORMAT_FILE", s.FORMAT_FILE),
      text("F_TYPE", s.F_TYPE, 11),
      text("RAW_QUOTE_FILE", s.RAW_QUOTE_FILE),
      ParmEntry{"DATA_DIR", "%s", s.DATA_DIR.data(), kMaxDataDirectories, 45, 0, -0x7FFFFFFFL, 0x7FFFFFFFL,
                &s.DATA_DIR_LISTED},
      ParmEntry{"DATA_FORMAT", "%s", s.DATA_FORMAT.data(), kMaxDataDirectories, 10, 0},
      text("CISUSERID", s.CISUSERID),
      text("CISPWD", s.CISPWD),
      text("CISPHONE", s.CISPHONE),
      text("CISSPEED", s.CISSPEED),
      text("CISSCR", s.CISSCR),
      text("GENUSERID", s.GENUSERID),
      text("GENPWD", s.GENPWD),
      text("GENPHONE", s.GENPHONE),
      text("GENSPEED", s.GENSPEED),
      text("GENSCR", s.GENSCR),
      text("DJUSERID", s.DJUSERID),
      text("DJPWD", s.DJPWD),
      text("DJPHONE", s.DJPHONE),
      text("DJSPEED", s.DJSPEED),
      text("DJSCR", s.DJSCR),
      number("DJNEWS", s.DJNEWS, 0, 1),
      text("FFNUSERID", s.FFNUSERID),
      text("FFNPWD", s.FFNPWD),
      text("FFNPHONE", s.FFNPHONE),
      text("FFNSPEED", s.FFNSPEED),
      text("FFNSCR", s.FFNSCR),
      text("MODEMPORT", s.MODEMPORT, 1),
      text("MODEMIN1", s.MODEMIN1),
      text("MODEMIN2", s.MODEMIN2),
      text("MODEMCD", s.MODEMCD, 1),
      text("DIALTYPE", s.DIALTYPE, 1),
      number("MAX_REDIALS", s.MAX_REDIALS, 0, 99),
  };
}

// A linear, case-blind search: "msp" gives 1, and an empty name or any unlisted name gives 0.
int formatCode(const std::string& name) {
  for (int code = 0; code < formatCount(); ++code) {
    if (platform::equalsNoCase(name, kFormatNames[code])) return code;
  }
  return 0;
}

const char* formatName(int code) {
  // An out-of-range code gets the unknown name rather than reading past the array.
  if (code < 0 || code >= formatCount()) return kFormatNames[0];
  return kFormatNames[code];
}

int formatCount() { return static_cast<int>(std::size(kFormatNames)); }

bool knownFormat(const std::string& name) { return formatCode(name) != 0; }

std::string knownFormats() {
  std::string names;
  // Starts at 1 to skip the unknown slot; with three names the result is "MSP or PRO".
  for (int code = 1; code < formatCount(); ++code) names += std::string(code > 1 ? " or " : "") + kFormatNames[code];
  return names;
}

// Stops at the first empty DATA_DIR, so a directory after an empty slot is not counted.
int directoryCount(const Settings& settings) {
  int n = 0;
  while (n < kMaxDataDirectories && !settings.DATA_DIR[static_cast<size_t>(n)].empty()) ++n;
  return n;
}

int loadConfig(Settings& settings, platform::Env& env, const std::string& path, std::vector<std::string>* problems) {
  ParmReport report;
  if (problems) {
    // Installed only when `problems` is given; readParms calls `report` only when it is set.
    report = [problems](const char* format, const std::string& argument) {
      char text[512];
      // A message longer than 511 bytes is cut. Trailing line ends are then stripped so that each
      // problem is one line.
      std::snprintf(text, sizeof text, format, argument.c_str());
      std::string line = text;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      problems->push_back(line);
    };
  }
  int result = readParms(path, mainKeywordTable(settings), report, env);
  // After -1 the defaults stay, and codes are derived only from a file read to its end.
  if (result == 1) {
    for (size_t i = 0; i < kMaxDataDirectories; ++i) {
      std::string& name = settings.DATA_FORMAT[i];
      settings.DATA_FORMAT_CODE[i] = static_cast<int16_t>(formatCode(name));
      if (settings.DATA_FORMAT_CODE[i] != 0) {
        name.clear();
      } else if (problems && i < static_cast<size_t>(directoryCount(settings))) {
        // Only slots that hold a directory are reported; an unknown name past the last directory
        // stays silently.
        problems->push_back(path + ": DATA_FORMAT '" + name + "' of " + settings.DATA_DIR[i] + " is not " +
                            knownFormats() + "; the directory is left out");
      }
    }
  }
  return result;
}

bool saveConfig(Settings& settings, platform::Env& env, const std::string& path, std::string* error) {
  // Every directory keeps its format, an unknown one as it was typed, so
  // that one typo never costs the codes of the directories after it.
  int directories = directoryCount(settings);
  for (int i = 0; i < kMaxDataDirectories; ++i) {
    auto slot = static_cast<size_t>(i);
    if (settings.DATA_FORMAT_CODE[slot] != 0) {
      settings.DATA_FORMAT[slot] = formatName(settings.DATA_FORMAT_CODE[slot]);
    } else if (i < directories && settings.DATA_FORMAT[slot].empty()) {
      // writeParms ends a text list at its first empty element, so an empty slot here would drop
      // every later directory's format.
      settings.DATA_FORMAT[slot] = formatName(0);
    } else if (i >= directories) {
      // Slots past the last directory are cleared, so no format is written without its directory.
      settings.DATA_FORMAT[slot].clear();
    }
  }
  // True asks for an owner-only file, because the settings hold passwords.
  bool written = writeParms(path, mainKeywordTable(settings), env, true, error);
  // After a failed write the file on disk is the old one: reading it back
  // would silently undo the user's edits.
  if (!written || loadConfig(settings, env, path) != 1) {
    // Restores the in-memory form in which known formats have empty names. After a successful
    // reload, loadConfig has already done this.
    for (size_t i = 0; i < kMaxDataDirectories; ++i) {
      if (settings.DATA_FORMAT_CODE[i] != 0) settings.DATA_FORMAT[i].clear();
    }
  }
  // Reports only the write: a reload that fails after a good write still returns true.
  return written;
}

}  // namespace qmx::utl
