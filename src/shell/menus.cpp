/*
 * Drives the interactive menus: setup forms that edit the settings and save them, menu runs of the
 * update, downloads from the on-line services, and the log, report and index utilities. Each setup
 * form is built from a table of SettingField entries whose load functions fill the form fields in
 * table order and whose store functions write the typed text back by the same index once the form
 * is accepted, after which save writes the settings and refreshes the ticker directory list.
 * Actions that change files take the working-directory lock only for their own duration, so the
 * waiting menus hold none.
 */
#include "shell/menus.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "download/download_driver.h"
#include "maint/file_maintenance.h"
#include "platform/dos_path.h"
#include "platform/run_lock.h"
#include "quotes/quote_layout.h"
#include "run/update_run.h"
#include "utl/config.h"

namespace qmx::shell {

namespace {

using platform::FormField;
using platform::FormResult;
using platform::MenuEntry;

// Takes off leading and trailing spaces (not tabs); "  ab " becomes "ab", and an all-blank text
// becomes empty because find_first_not_of gives npos and the whole text is erased.
std::string trim(std::string text) {
  size_t start = text.find_first_not_of(' ');
  text.erase(0, start == std::string::npos ? text.size() : start);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// True when the first character is Y or y, so "yes" and "Y " count while an empty text or " Y"
// does not; the cast keeps toupper defined for bytes above 127.
bool isYes(const std::string& value) {
  return !value.empty() && std::toupper(static_cast<unsigned char>(value[0])) == 'Y';
}

// Builds an enterable field: the prompt at row and column, the input at fieldRow and fieldColumn,
// shaped by the template, with `help` as its help number.
FormField field(const std::string& prompt, int row, int column, int fieldRow, int fieldColumn, const std::string& templ,
                const std::string& value, int help) {
  FormField f;
  f.prompt = prompt;
  f.row = row;
  f.column = column;
  f.fieldRow = fieldRow;
  f.fieldColumn = fieldColumn;
  f.templ = templ;
  f.value = value;
  f.help = help;
  return f;
}

// A line of text in a form: a field that cannot be entered.
FormField label(const std::string& text, int row, int column) {
  FormField f;
  f.prompt = text;
  f.row = row;
  f.column = column;
  f.readOnly = true;
  f.fieldRow = row;
  // The read-only field starts just past the text, so "Data" at column 68 gives a field column of
  // 72.
  f.fieldColumn = column + static_cast<int>(text.size());
  return f;
}

// Opens a pick list with the entry equal to `value` selected; the chosen
// entry replaces the value. True when one was chosen.
bool pickInto(platform::Ui& ui, const std::string& title, const std::vector<std::string>& items, std::string& value) {
  // With no match the first item stays selected; when several match, the last one wins, compared
  // without case and without the value's surrounding blanks.
  int selected = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (platform::equalsNoCase(trim(value), items[i])) selected = static_cast<int>(i);
  }
  int chosen = ui.pickList(title, items, selected);
  // A negative result means the list was left without a choice, and the value is kept as it was.
  if (chosen < 0) return false;
  value = items[static_cast<size_t>(chosen)];
  return true;
}

void save(run::Program& program) {
  // The edits stay in memory either way, so the user can free some room
  // and save again.
  std::string error;
  if (!utl::saveConfig(program.settings, program.env, utl::kConfigFile, &error))
    program.ui.messageBox("Unable to save qmx.cnf: " + error);
  // The ticker directory list is rebuilt from the edited settings whether or not the save
  // succeeded.
  program.tickers.setDirectoryList(program.settings.DATA_DIR, program.settings.DATA_FORMAT_CODE);
}

// A menu run: the update run with its two-slot argument list, then the
// closing lines in its window.
int menuRun(run::Program& program, bool reportsOnly) {
  // The list starts with an empty argument; "-r" as the second asks for the reports only.
  std::vector<std::string> args{""};
  if (reportsOnly) args.push_back("-r");
  run::UpdateRun run(program);
  // The run's result is not used here; a RunAbort thrown by it passes up to the menu action that
  // called this.
  run.run(args);
  program.ui.beep();
  program.output.showText("\n\rQMX run complete\n");
  program.output.showText("Press a key to continue \n");
  program.ui.waitKey(-1);
  // The run's windows are closed only after the key, so they stay up to be read.
  run.closeRunWindows();
  return 0;
}

}  // namespace

namespace {

// A setting in a setup form: where it stands, how it is shown and how the
// typed text is kept. `range` names the qmx.cnf keyword whose limits the
// field takes.
struct SettingField {
  // Together with the position fields, `load` turns the setting into the text shown and `store`
  // turns the typed text back; a null `range` leaves the field without limits.
  const char* prompt;
  int row, column, fieldRow, fieldColumn;
  std::string templ;
  int help;
  std::function<std::string(const utl::Settings&)> load;
  std::function<void(utl::Settings&, const std::string&)> store;
  const char* range = nullptr;
};

// A text setting, kept without the blanks around it.
SettingField textSetting(std::string utl::Settings::*setting, const char* prompt, int row, int column, int fieldRow,
                         int fieldColumn, std::string templ, int help) {
  // The member pointer lets one helper serve any string setting; each lambda captures it by value,
  // so the entry outlives this call.
  return SettingField{prompt,
                      row,
                      column,
                      fieldRow,
                      fieldColumn,
                      std::move(templ),
                      help,
                      [setting](const utl::Settings& s) { return s.*setting; },
                      [setting](utl::Settings& s, const std::string& v) { s.*setting = trim(v); }};
}

// The form's fields, in the table's order, holding the settings' values.
std::vector<FormField> settingFields(const std::vector<SettingField>& table, utl::Settings& s) {
  // The keyword table of the main settings, searched below for the limits named by `range`.
  auto keywords = utl::mainKeywordTable(s);
  std::vector<FormField> f;
  for (const auto& o : table) {
    f.push_back(field(o.prompt, o.row, o.column, o.fieldRow, o.fieldColumn, o.templ, o.load(s), o.help));
    if (o.range) {
      // The keyword's minimum and maximum become the field's accepted range.
      const utl::ParmEntry* entry = utl::findParm(keywords, o.range);
      f.back().setRange(static_cast<double>(entry->minimum), static_cast<double>(entry->maximum));
    }
  }
  return f;
}

void storeSettings(const std::vector<SettingField>& table, const std::vector<FormField>& f, utl::Settings& s) {
  // Pairs table entry i with field i, so the table's fields must come first in `f`; labels
  // appended after settingFields are never stored.
  for (size_t i = 0; i < table.size(); ++i) table[i].store(s, f[i].value);
}

std::vector<SettingField> updateOptionFields() {
  using S = utl::Settings;
  // Shows a flag as "Y" or "N".
  auto yes = [](bool value) { return std::string(value ? "Y" : "N"); };
  // A number setting on one row, in a five-digit field, limited by `keyword`'s range; atoi stores
  // 0 for text that is not a number.
  auto count = [](int S::*setting, const char* prompt, int row, int column, int fieldColumn, int help,
                  const char* keyword) {
    return SettingField{prompt,
                        row,
                        column,
                        row,
                        fieldColumn,
                        "99999",
                        help,
                        [setting](const S& s) { return std::to_string(s.*setting); },
                        [setting](S& s, const std::string& v) { s.*setting = std::atoi(v.c_str()); },
                        keyword};
  };
  // The first five entries must keep this order, since updateOptionsForm reaches them by position.
  // Some flags are shown inverted: "Prompt for Missing Symbols" shows Y when SKIP_MISSING_SYMBOLS
  // is 0, and "Rebuild Symbol Index" shows Y for an empty VERIFY_IX, otherwise its stored text.
  return {
      textSetting(&S::RAW_QUOTE_FILE, "Raw Quote Input File", 0, 1, 0, 29, std::string(44, 'W'), 9),
      textSetting(&S::ASCII_OUTPUT_FILE, "Formatted ASCII File?", 2, 1, 2, 29, std::string(44, 'W'), 1),
      textSetting(&S::F_TYPE, "Formatting", 4, 1, 4, 13, std::string(11, '?'), 998),
      {"Predefined Code?", 4, 25, 4, 42, "#", 17, [](const S& s) { return std::to_string(s.ASCII_OUTPUT_FORMAT); },
       [](S& s, const std::string& v) { s.ASCII_OUTPUT_FORMAT = std::atoi(v.c_str()); }},
      textSetting(&S::ASCII_FORMAT_DEF, "Format Description String", 3, 45, 4, 45, std::string(29, 'A'), 1280),
      {"Notify of possible splits?", 6, 1, 6, 29, "Y", 3, [yes](const S& s) { return yes(isYes(s.SPLIT_NOTIFY)); },
       [yes](S& s, const std::string& v) { s.SPLIT_NOTIFY = yes(isYes(v)); }},
      {"Prompt for Missing Symbols", 8, 1, 8, 29, "Y", 5,
       [yes](const S& s) { return yes(s.SKIP_MISSING_SYMBOLS == 0); },
       [](S& s, const std::string& v) { s.SKIP_MISSING_SYMBOLS = isYes(v) ? 0 : 1; }},
      {"Reverify Data Files?", 10, 1, 10, 29, "Y", 16, [yes](const S& s) { return yes(s.VERIFY_MSP_FILES == 1); },
       [](S& s, const std::string& v) { s.VERIFY_MSP_FILES = isYes(v) ? 1 : 0; }},
      {"Rebuild Symbol Index?", 11, 1, 11, 29, "Y", 173,
       [](const S& s) { return s.VERIFY_IX.empty() ? std::string("Y") : s.VERIFY_IX; },
       [yes](S& s, const std::string& v) { s.VERIFY_IX = yes(isYes(v)); }},
      count(&S::AVERAGE_VOLUME_DAYS, "Average Volume Calculations # of Days?", 6, 31, 70, 6, "AVERAGE_VOLUME_DAYS"),
      count(&S::AVERAGE_CHANGE_PCTG, "Flag Changes in Volume above?", 7, 39, 70, 7, "AVERAGE_CHANGE_PCTG"),
      count(&S::FLAG_PRICE_CHANGE_PCTG, "and in Price above?", 8, 49, 70, 8, "FLAG_PRICE_CHANGE_PCTG"),
      count(&S::MAX_SYMBOLS, "Maximum Number of Ticker Symbols?", 10, 35, 70, 170, "MAX_SYMBOLS"),
      count(&S::MAX_LOOKBACK, "Maximum lookback period?", 11, 44, 70, 171, "MAX_LOOKBACK"),
      {"Append to LOG file?", 12, 49, 12, 70, "Y", 172, [yes](const S& s) { return yes(isYes(s.LOG_APPEND)); },
       [yes](S& s, const std::string& v) { s.LOG_APPEND = yes(isYes(v)); }},
  };
}

}  // namespace

// Builds the fields, hooks checks onto some of them and runs the form; only an accepted form
// stores the values and saves, so leaving it any other way keeps the settings unchanged.
void updateOptionsForm(run::Program& program) {
  auto& s = program.settings;
  auto& ui = program.ui;
  const std::vector<SettingField> options = updateOptionFields();
  std::vector<FormField> f = settingFields(options, s);
  f.push_back(label("             Hit the F1 key for HELP on the meaning of each field", 14, 0));
  f.push_back(label("             When completed, hit CTRL-ENTER (F10 or Ctrl-J) or hit RETURN", 15, 0));
  f.push_back(label("             in the last field.", 16, 0));
  // Positions of the first five table entries in `f`.
  enum { kRaw, kAscii, kFormatting, kCode, kDefinition };
  // Paths scroll in their fields.
  f[kRaw].maxLength = f[kAscii].maxLength = PATH_MAX;

  // Tracks whether the raw quote file is blank; the raw field's after hook keeps it current, and
  // the code check reads it.
  bool rawBlank = trim(s.RAW_QUOTE_FILE).empty();
  // Text whose first three letters are "Pre" in any case selects the predefined code: the code
  // becomes editable and the definition read-only, while "Custom" does the opposite. It returns
  // true so it can serve as an after hook.
  auto formatting = [&f](const std::string& value) {
    bool predefined = platform::equalsNoCase(trim(value).substr(0, 3), "Pre");
    f[kCode].readOnly = !predefined;
    f[kDefinition].readOnly = predefined;
    return true;
  };
  // An empty F_TYPE is taken as Predefined.
  formatting(s.F_TYPE.empty() ? "Predefined" : s.F_TYPE);
  f[kRaw].after = [&](std::string& value) {
    std::string name = trim(value);
    rawBlank = name.empty();
    // A name that does not exist is only warned about; returning true keeps it.
    if (!rawBlank && !program.env.exists(name)) ui.messageBox("Warning: " + name + " not a file or directory");
    return true;
  };
  // Whatever is picked updates the read-only flags at once, before the field is left.
  f[kFormatting].before = [&](std::string& value) {
    if (pickInto(ui, "Formatting", {"Predefined", "Custom"}, value)) formatting(value);
    return true;
  };
  f[kFormatting].after = [&](std::string& value) { return formatting(value); };
  f[kCode].after = [&](std::string& value) {
    // atoi gives 0 for non-numeric text. Code 5 is refused with a beep alone; 7 or 8 is refused
    // only while a raw quote file is named, so 7 with "QUOTES.TXT" is refused and 7 with a blank
    // raw file is accepted.
    int code = std::atoi(value.c_str());
    if (code == 5) {
      ui.beep();
      return false;
    }
    if ((code == 7 || code == 8) && !rawBlank) {
      ui.messageBox("That ASCII Format is not allowed with Raw Quote Input");
      return false;
    }
    return true;
  };
  f[kDefinition].after = [&ui](std::string& value) {
    // A result of 0 means the definition is accepted.
    if (run::QuoteLayout::checkDefinition(value) == 0) return true;
    ui.beep();
    ui.messageBox("One letter a column, each at most once: S D H L C V O I X");
    return false;
  };

  if (ui.runForm(3, 0, 22, 79, "Setup Process/Update Options", f) != FormResult::Accepted) return;
  storeSettings(options, f, s);
  save(program);
}

// A help panel at rows 20 to 24 stays open under the form and is closed afterwards. Fields 0 and 1
// are column headings, then each directory slot adds a path field at an even index from 2 and its
// format field right after it.
void dataDirectoryEditor(run::Program& program) {
  auto& s = program.settings;
  auto& ui = program.ui;
  int help = ui.openWindow(20, 0, 24, 79, 1, platform::colour::kPanel, platform::colour::kPanelAccent);
  ui.writeAt(help, 0, 1, "Fill in full path names to DATA directories", platform::colour::kPanel);
  ui.writeAt(help, 1, 1, "To \x1b-accept\x1b+ changes, press \x1b-CTRL-ENTER\x1b+ (\x1b-F10\x1b+ or \x1b-Ctrl-J\x1b+)",
             platform::colour::kPanel);
  ui.writeAt(help, 2, 1, "To \x1b-cancel\x1b+ changes, press \x1b-ESC\x1b+", platform::colour::kPanel);

  std::vector<FormField> f;
  f.push_back(label("Data", 0, 68));
  f.push_back(label("Format", 1, 67));
  for (int i = 0; i < utl::kMaxDataDirectories; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "\x1b-DATA DIRECTORY %d -> \x1b+", i + 1);
    const std::string& path = s.DATA_DIR[static_cast<size_t>(i)];
    auto slot = static_cast<size_t>(i);
    // An unknown format shows as it was typed in qmx.cnf, to be mended.
    std::string format = path.empty()                    ? ""
                         : s.DATA_FORMAT_CODE[slot] != 0 ? utl::formatName(s.DATA_FORMAT_CODE[slot])
                         : s.DATA_FORMAT[slot].empty()   ? utl::formatName(0)
                                                         : s.DATA_FORMAT[slot];
    // Slot i sits on row i + 2, below the two heading rows.
    f.push_back(field(text, i + 2, 3, i + 2, 26, std::string(40, '*'), path, 2));
    f.back().maxLength = PATH_MAX;
    f.push_back(field("", i + 2, 67, i + 2, 67, "AAA", format, 18));
  }
  for (size_t i = 2; i < f.size(); i += 2) {
    // A blank path is allowed and clears the slot; any other text must name an existing directory.
    f[i].after = [&program, &ui](std::string& value) {
      std::string path = trim(value);
      platform::FileStatus st;
      if (path.empty() || (program.env.status(path, st) && st.isDirectory)) return true;
      ui.messageBox("'" + path + "' is not a directory");
      return false;
    };
    // A format cannot be entered for a blank path; a blank format becomes "MSP" first, so the pick
    // list opens on it.
    f[i + 1].before = [&f, i, &ui](std::string& value) {
      if (trim(f[i].value).empty()) return false;
      if (trim(value).empty()) value = "MSP";
      return pickInto(ui, "Format", {"MSP", "PRO"}, value);
    };
    // The format is checked only when its slot has a path.
    f[i + 1].after = [&f, i, &ui](std::string& value) {
      if (trim(f[i].value).empty() || utl::knownFormat(trim(value))) return true;
      ui.messageBox("'" + trim(value) + "' is not a data directory format: " + utl::knownFormats());
      return false;
    };
  }
  // A directory of no known format is refused here, where it is typed.
  auto unknownFormat = [&f]() -> std::string {
    for (size_t i = 2; i < f.size(); i += 2) {
      if (!trim(f[i].value).empty() && !utl::knownFormat(trim(f[i + 1].value))) return trim(f[i + 1].value);
    }
    return {};
  };
  FormResult result;
  // The form runs again until it is cancelled or accepted with every format known.
  for (;;) {
    result = ui.runForm(0, 0, 19, 79, "DATA DIRECTORY LIST", f, {platform::kKeyF3});
    if (result != FormResult::Accepted || unknownFormat().empty()) break;
    ui.messageBox("'" + unknownFormat() + "' is not a data directory format: " + utl::knownFormats());
  }
  ui.closeWindow(help);
  if (result != FormResult::Accepted) return;
  // Filled slots are packed to the front in order, so paths in slots 1 and 3 become slots 1 and 2;
  // unused slots end blank with code 0.
  int slot = 0;
  std::array<std::string, utl::kMaxDataDirectories> paths;
  std::array<int16_t, utl::kMaxDataDirectories> codes{};
  for (size_t i = 2; i < f.size(); i += 2) {
    std::string path = trim(f[i].value);
    if (path.empty()) continue;
    paths[static_cast<size_t>(slot)] = path;
    codes[static_cast<size_t>(slot)] = static_cast<int16_t>(utl::formatCode(trim(f[i + 1].value)));
    ++slot;
  }
  s.DATA_DIR = paths;
  s.DATA_FORMAT_CODE = codes;
  // The typed format names are dropped because the codes now carry each format.
  for (auto& name : s.DATA_FORMAT) name.clear();
  program.droppedDirectories = {};
  save(program);
}

// Five text settings; MODEMIN2 has no prompt and serves as a second line of initialization
// commands.
void modemForm(run::Program& program) {
  using S = utl::Settings;
  auto& s = program.settings;
  const std::vector<SettingField> table = {
      textSetting(&S::MODEMPORT, "Communications Port", 1, 2, 1, 27, "<1234>", 74),
      textSetting(&S::DIALTYPE, "Pulse or Tone (P or T)", 3, 2, 3, 27, "<PpTt>", 75),
      textSetting(&S::MODEMCD, "Modem Supports CD?", 5, 2, 5, 27, "Y", 76),
      textSetting(&S::MODEMIN1, "Modem Initialization Commands (without AT prefix)", 7, 7, 8, 2, std::string(59, '*'),
                  78),
      textSetting(&S::MODEMIN2, "", 9, 2, 9, 2, std::string(59, '*'), 78),
  };
  std::vector<FormField> f = settingFields(table, s);
  f.push_back(label("          Hit the F1 Function Key for Help on each field", 10, 0));
  // Only an accepted form stores the values and saves them.
  if (program.ui.runForm(3, 7, 15, 73, "Modem and Phone Type", f) != FormResult::Accepted) return;
  storeSettings(table, f, s);
  save(program);
}

// The settings of each on-line service, in the order serviceForm numbers them.
struct ServiceSettings {
  // Member pointers to one service's settings, so one form serves every service.
  const char* name;
  std::string utl::Settings::*userid;
  std::string utl::Settings::*password;
  std::string utl::Settings::*phone;
  std::string utl::Settings::*speed;
  std::string utl::Settings::*script;
};
// The position in this array is the service number passed to serviceForm by the menu.
constexpr ServiceSettings kServices[] = {
    {"Compuserve Information Service", &utl::Settings::CISUSERID, &utl::Settings::CISPWD, &utl::Settings::CISPHONE,
     &utl::Settings::CISSPEED, &utl::Settings::CISSCR},
    {"GEnie Information Service", &utl::Settings::GENUSERID, &utl::Settings::GENPWD, &utl::Settings::GENPHONE,
     &utl::Settings::GENSPEED, &utl::Settings::GENSCR},
    {"Dow Jones Information Service", &utl::Settings::DJUSERID, &utl::Settings::DJPWD, &utl::Settings::DJPHONE,
     &utl::Settings::DJSPEED, &utl::Settings::DJSCR},
};

void serviceForm(run::Program& program, int service) {
  auto& s = program.settings;
  auto& ui = program.ui;
  // An out-of-range number takes the nearest service: 5 gives 2, and -1 gives 0.
  const ServiceSettings& settings = kServices[std::clamp(service, 0, 2)];
  const std::vector<SettingField> table = {
      textSetting(settings.userid, "Userid", 1, 1, 1, 23, std::string(21, '?'), 73),
      textSetting(settings.password, "Password", 3, 1, 3, 23, std::string(35, '?'), 73),
      textSetting(settings.phone, "Phone Number", 5, 1, 5, 23, std::string(35, '?'), 73),
      textSetting(settings.speed, "Line Speed", 7, 1, 7, 23, "%%%%%", 73),
      textSetting(settings.script, "Logon Script", 9, 1, 9, 23, "FFFFFFFF", 73),
  };
  std::vector<FormField> f = settingFields(table, s);
  // The password is the second table entry.
  f[1].masked = true;
  // The line speed is chosen from a fixed list; the current value is preselected when it matches.
  f[3].before = [&ui](std::string& value) {
    return pickInto(ui, "Speed", {"300", "1200", "2400", "4800", "9600", "19200"}, value);
  };
  // The chosen file's name up to its first dot is stored, so "LOGON.SCR" gives "LOGON"; the hook
  // returns false whether or not a file was chosen.
  f[4].before = [&ui, &program](std::string& value) {
    std::string chosen = ui.pickFile("Logon Script", "*.SCR", program.env);
    if (chosen.empty()) return false;
    value = chosen.substr(0, chosen.find('.'));
    return false;
  };
  if (ui.runForm(3, 9, 15, 69, std::string(settings.name) + " Setup", f) != FormResult::Accepted) return;
  storeSettings(table, f, s);
  // Only service 2 asks this further question; a negative answer leaves DJNEWS unchanged, and the
  // current setting is the offered default.
  if (service == 2) {
    int answer = ui.yesNo("Do you want to collect Dow Jones News stories for those stocks that have news each day?",
                          s.DJNEWS != 0);
    if (answer >= 0) s.DJNEWS = static_cast<int16_t>(answer);
  }
  save(program);
}

// Deletes the index files and sets VERIFY_IX to "Y", so the next run rebuilds the index; the menu
// calls this only while holding the lock.
void removeIndex(run::Program& program) {
  program.env.remove("QMXSYM.IX");
  program.env.remove("QMXSYM.DB");
  program.settings.VERIFY_IX = "Y";
  save(program);
}

// Without an interactive screen, it prints a note and returns 0. Otherwise the result is 0 unless
// a menu run ends with a RunAbort, whose code is returned.
int runMenuMode(run::Program& program) {
  auto& ui = program.ui;
  if (!ui.interactive()) {
    std::puts("The QMX menus need a terminal; run qmx -h for the command line.");
    return 0;
  }
  // The background covers the whole screen; the title panel sits above it.
  int background =
      ui.openWindow(0, 0, ui.rows() - 1, ui.columns() - 1, 0, platform::colour::kDesktop, platform::colour::kDesktop);
  int title = ui.openWindow(17, 1, 24, 78, 1, platform::colour::kPanel, platform::colour::kPanelAccent);
  ui.writeAt(title, 1, 2, run::kProgramTitle, platform::colour::kPanel);
  ui.writeAt(title, 2, 2, "Keeps MetaStock and PRO data directories up to date", platform::colour::kPanel);
  char version[16];
  // Minor numbers below 10 get a leading zero: 2 and 5 give "2.05".
  std::snprintf(version, sizeof version, "%d.%02d", run::kVersionMajor, run::kVersionMinor);
  ui.writeAt(title, 0, 48, version, platform::colour::kPanelAccent);

  int exitCode = 0;
  bool leave = false;  // Quit, or a run that ended the program
  // The working directory is locked while a run, a download or file
  // maintenance works, not while the menus wait: a run from cron may
  // go on beside an idle screen.
  auto locked = [&ui, &program]() -> std::unique_ptr<platform::RunLock> {
    auto lock = std::make_unique<platform::RunLock>(program.env);
    std::string error;
    if (lock->acquire(".", error) == platform::LockResult::Busy) {
      ui.messageBox(error);
      return nullptr;
    }
    return lock;
  };
  // Entry code 100 + n downloads from service n.
  auto download = [&](int code) {
    return [&, code] {
      auto lock = locked();
      if (!lock) return false;
      download::DownloadDriver driver(program.env, ui, program.settings, program.tickers, program.sessionLog);
      if (!driver.selectService(code - 100)) return false;
      int result = driver.runDownload(program.settings.RAW_QUOTE_FILE);
      if (result == 0) {
        ui.messageBox("Downloaded to " + program.settings.RAW_QUOTE_FILE +
                      "\nRun / Update Data Directories applies it");
      } else if (!driver.failure().empty()) {
        ui.messageBox("The download from " + driver.serviceName() + " did not finish:\n" + driver.failure());
      }
      return false;
    };
  };
  // A RunAbort from the run records its code and sets `leave`, returning true; an ordinary run
  // returns false and the menus stay.
  auto run = [&](bool reportsOnly) {
    return [&, reportsOnly] {
      auto lock = locked();
      if (!lock) return false;
      try {
        menuRun(program, reportsOnly);
      } catch (const run::RunAbort& abort) {
        exitCode = abort.code;
        return leave = true;
      }
      return false;
    };
  };
  auto entry = [](const std::string& text, char letter, int help, std::function<bool()> action) {
    return MenuEntry::item(text, letter, help, std::move(action));
  };
  // Builds a bar entry with a submenu drawn in the window from top, left to bottom, right.
  auto pullDown = [](const std::string& text, char letter, int help, int top, int left, int bottom, int right,
                     const std::string& titleText, std::vector<MenuEntry> items) {
    MenuEntry e;
    e.text = text;
    e.letter = letter;
    e.help = help;
    e.top = top;
    e.left = left;
    e.bottom = bottom;
    e.right = right;
    e.title = titleText;
    e.submenu = std::move(items);
    return e;
  };
  // Only Quit and an aborted run return true from their actions; every other action returns false.
  std::vector<MenuEntry> bar{
      pullDown("Run", 'R', 62, 2, 1, 6, 29, "Update/Report",
               {entry("Update Data Directories", 'p', 62, run(false)),
                entry("Report on Current Activity", 'R', 64, run(true))}),
      pullDown(
          "Download", 'D', 512, 2, 11, 14, 40, "Download",
          {entry("1) Compuserve Basic Quotes", '1', 100, download(100)),
           entry("2) GEnie Closing Quotes", '2', 101, download(101)),
           entry("3) Dow Jones //HQ", '3', 102, download(102)), entry("5) Dow Jones //CQ", '5', 104, download(104)),
           entry("6) Dow Jones (//HQ+//CQ)", '6', 105, download(105))}),
      pullDown("Setup", 'S', 59, 2, 23, 14, 47, "Program Setup",
               {entry("Update Options", 'U', 61,
                      [&] {
                        updateOptionsForm(program);
                        return false;
                      }),
                entry("Data Directories", 'D', 60,
                      [&] {
                        dataDirectoryEditor(program);
                        return false;
                      }),
                entry("Modem Definition", 'M', 79,
                      [&] {
                        modemForm(program);
                        return false;
                      }),
                entry("Compuserve Setup", 'C', 73,
                      [&] {
                        serviceForm(program, 0);
                        return false;
                      }),
                entry("GEnie Setup", 'G', 73,
                      [&] {
                        serviceForm(program, 1);
                        return false;
                      }),
                entry("Dow Jones Setup", 'J', 73,
                      [&] {
                        serviceForm(program, 2);
                        return false;
                      })}),
      pullDown("Utilities", 'U', 189, 2, 32, 10, 52, "Utilities",
               {entry("View Log", 'V', 192,
                      [&] {
                        program.output.viewFile(run::kLogFile);
                        return false;
                      }),
                entry("Clear Log File", 'C', 0,
                      [&] {
                        if (auto lock = locked()) program.output.clearLog();
                        return false;
                      }),
                entry("Un-updated List", 'U', 193,
                      [&] {
                        // A run object is built only to show its list, and no lock is taken for
                        // it.
                        run::UpdateRun list(program);
                        list.showUnupdatedList();
                        return false;
                      }),
                entry("View Report File", 'e', 196,
                      [&] {
                        program.output.viewFile(run::kReportFile);
                        return false;
                      }),
                entry("Remove QMX Index", 'R', 195,
                      [&] {
                        if (auto lock = locked()) removeIndex(program);
                        return false;
                      })}),
      entry("Maintenance!", 'M', 194,
            [&] {
              if (auto lock = locked()) maint::fileMaintenance(program);
              return false;
            }),
      pullDown("Help", 'H', 16640, 2, 62, 5, 79, "Help",
               {entry("Setting Up QMX", 'S', 0,
                      [&] {
                        ui.showHelp(16384);
                        return false;
                      }),
                entry("Help Index", 'I', 0,
                      [&] {
                        ui.showHelpIndex();
                        return false;
                      })}),
      entry("Quit", 'Q', 768, [&leave] { return leave = true; }),
  };
  // ESC on the bar leaves the menus too, once the question is answered
  // (keys that run out, as a script's do, answer it).
  while (!leave) {
    ui.runMenu(bar, 0, 0, 2, 79, "Main Menu");
    // A yesNo result of 1 means yes; any other answer goes back to the bar.
    if (leave || ui.lastKey() == platform::kNoKey || ui.yesNo("Leave QMX?", false) == 1) break;
  }
  // The windows close in the reverse order of their opening.
  ui.closeWindow(title);
  ui.closeWindow(background);
  return exitCode;
}

}  // namespace qmx::shell
