#include "utl/config.h"

#include "platform/dos_path.h"

namespace qmx::utl {

namespace {

constexpr const char* kFormatNames[] = {"UNK", "MSP", "PRO"};

ParmEntry text(const char* keyword, std::string& target, uint16_t capacity) {
  return ParmEntry{keyword, "%s", &target, 1, 0, capacity};
}

ParmEntry number(const char* keyword, int16_t& target) { return ParmEntry{keyword, "%d", &target, 1, 0, 0}; }

}  // namespace

ParmTable mainKeywordTable(Settings& s) {
  return ParmTable{
      number("AVERAGE_VOLUME_DAYS", s.AVERAGE_VOLUME_DAYS),
      number("AVERAGE_CHANGE_PCTG", s.AVERAGE_CHANGE_PCTG),
      number("MAX_LOOKBACK", s.MAX_LOOKBACK),
      number("MAX_SYMBOLS", s.MAX_SYMBOLS),
      text("VERIFY_IX", s.VERIFY_IX, 1),
      text("HASH", s.HASH, 1),
      text("LOG_APPEND", s.LOG_APPEND, 1),
      text("SPLIT_NOTIFY", s.SPLIT_NOTIFY, 1),
      number("FLAG_PRICE_CHANGE_PCTG", s.FLAG_PRICE_CHANGE_PCTG),
      number("SKIP_MISSING_SYMBOLS", s.SKIP_MISSING_SYMBOLS),
      number("VERIFY_MSP_FILES", s.VERIFY_MSP_FILES),
      number("PRINT_DIRECTORY", s.PRINT_DIRECTORY),
      number("FULL_FILE_VERIFY", s.VERIFY_MSP_FILES),
      number("ONLY_CREATE_RPTS", s.ONLY_CREATE_RPTS),
      text("ASCII_OUTPUT_FILE", s.ASCII_OUTPUT_FILE, 44),
      number("ASCII_OUTPUT_FORMAT", s.ASCII_OUTPUT_FORMAT),
      text("ASCII_FORMAT_DEF", s.ASCII_FORMAT_DEF, 39),
      text("FORMAT_FILE", s.FORMAT_FILE, 63),
      text("F_TYPE", s.F_TYPE, 11),
      text("RAW_QUOTE_FILE", s.RAW_QUOTE_FILE, 45),
      ParmEntry{"DATA_DIR", "%s", s.DATA_DIR.data(), kMaxDataDirectories, 45, 44},
      ParmEntry{"DATA_FORMAT", "%s", s.DATA_FORMAT.data(), kMaxDataDirectories, 10, 9},
      text("CISUSERID", s.CISUSERID, 21),
      text("CISPWD", s.CISPWD, 35),
      text("CISPHONE", s.CISPHONE, 35),
      text("CISSPEED", s.CISSPEED, 5),
      text("CISSCR", s.CISSCR, 28),
      text("GENUSERID", s.GENUSERID, 21),
      text("GENPWD", s.GENPWD, 35),
      text("GENPHONE", s.GENPHONE, 35),
      text("GENSPEED", s.GENSPEED, 5),
      text("GENSCR", s.GENSCR, 28),
      text("DJUSERID", s.DJUSERID, 21),
      text("DJPWD", s.DJPWD, 35),
      text("DJPHONE", s.DJPHONE, 35),
      text("DJSPEED", s.DJSPEED, 5),
      text("DJSCR", s.DJSCR, 28),
      number("DJNEWS", s.DJNEWS),
      text("FFNUSERID", s.FFNUSERID, 21),
      text("FFNPWD", s.FFNPWD, 35),
      text("FFNPHONE", s.FFNPHONE, 35),
      text("FFNSPEED", s.FFNSPEED, 5),
      text("FFNSCR", s.FFNSCR, 28),
      text("MODEMPORT", s.MODEMPORT, 1),
      text("MODEMIN1", s.MODEMIN1, 59),
      text("MODEMIN2", s.MODEMIN2, 59),
      text("MODEMCD", s.MODEMCD, 1),
      text("DIALTYPE", s.DIALTYPE, 1),
  };
}

int formatCode(const std::string& name) {
  for (int code = 0; code < formatCount(); ++code) {
    if (platform::equalsNoCase(name, kFormatNames[code])) return code;
  }
  return 0;
}

const char* formatName(int code) {
  if (code < 0 || code >= formatCount()) return kFormatNames[0];
  return kFormatNames[code];
}

int formatCount() { return static_cast<int>(std::size(kFormatNames)); }

int loadConfig(Settings& settings, platform::Env& env, const std::string& path) {
  int result = readParms(path, mainKeywordTable(settings), {}, env);
  if (result == 1) {
    for (int i = 0; i < kMaxDataDirectories && !settings.DATA_FORMAT[i].empty(); ++i) {
      settings.DATA_FORMAT_CODE[i] = static_cast<int16_t>(formatCode(settings.DATA_FORMAT[i]));
      settings.DATA_FORMAT[i].clear();
    }
  }
  return result;
}

bool saveConfig(Settings& settings, platform::Env& env, const std::string& path, std::string* error) {
  for (int i = 0; i < kMaxDataDirectories && settings.DATA_FORMAT_CODE[i] != 0; ++i)
    settings.DATA_FORMAT[i] = formatName(settings.DATA_FORMAT_CODE[i]);
  bool written = writeParms(path, mainKeywordTable(settings), env, true, error);
  // After a failed write the file on disk is the old one: reading it back
  // would silently undo the user's edits.
  if (!written || loadConfig(settings, env, path) != 1) {
    for (auto& name : settings.DATA_FORMAT) name.clear();
  }
  return written;
}

}  // namespace qmx::utl
