/*
 * Reads the command line against one table of switches, each with a letter, the kind of value it
 * takes and a handler. parse walks the arguments once, checking every value and collecting the
 * switches found without applying any. checkArguments returns only the verdict. examineArguments
 * parses again and, when nothing was refused, runs the handlers in command-line order, so a later
 * switch overrides an earlier one. Help, version and refusals end the program by throwing
 * RunAbort, and usageText builds the help from the same table.
 */
#include "run/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

#include "report/output.h"

namespace qmx::run {

namespace {

// How a switch takes its value.
enum class Value {
  None,
  OptionalText,  // the next argument when there is one (-a FILE)
  Text,          // the next argument, which must be there (-F LETTERS)
  Count,         // a whole number from 1 to `cap` in the next argument
  Layout,        // a layout code or a layout file name (-f)
  Column,        // a count, then an optional symbol (-c N SYMBOL)
  Suffix,        // the rest of the same argument (-RY)
};

struct Switch;

// One switch as found on a command line, with its value already checked.
struct Found {
  const Switch* entry = nullptr;
  std::string self;  // the argument that named the switch
  bool hasValue = false;
  std::string value;
  int number = 0;
  std::string extra;  // -c's symbol
  std::string note;   // a value lowered to its cap, told when applied
};

using Handler = std::function<void(Program&, RunOptions&, const Found&)>;

// One table row. A null handler is never called, because the only such switch, -h, is answered
// before a Found is made.
struct Switch {
  char letter;
  Value value;
  int cap;           // for Count and Column
  const char* what;  // the value's name in the help text
  const char* help;  // lines after the first start with "\n"
  Handler handler;
};

// Every code here has at most two digits, which parse relies on before calling stoi.
constexpr int kLayoutCodes[] = {0, 1, 2, 3, 6, 7, 8, 9, 99};

void useLayoutFile(Program& p, const std::string& name) {
  auto& s = p.settings;
  s.FORMAT_FILE = name;
  s.F_TYPE = "Custom";
  std::string base = s.FORMAT_FILE.substr(s.FORMAT_FILE.find_last_of("/\\") + 1);
  if (base.find('.') == std::string::npos) s.FORMAT_FILE += ".FMT";
  // A layout file that fails to load is reported, and the run goes on with F_TYPE already Custom.
  if (p.layout.loadLayout(s.FORMAT_FILE, p.env) != 1)
    p.output.reportText("QMX - Unable to use the layout file %s\r\n", s.FORMAT_FILE.c_str());
}

bool allDigits(const std::string& text) {
  // An empty text is not all digits.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

const std::vector<Switch>& switchTable() {
  // The table is built once, on the first call, and its order is the order of the help text.
  static const std::vector<Switch> table = {
      {'!', Value::None, 0, "", "write debugging lines to QMX.LOG",
       [](Program& p, RunOptions&, const Found&) {
         p.switches.debug = true;
         p.output.logText("Debug flag set\r\n");
       }},
      {'a', Value::OptionalText, 0, "FILE",
       "apply the quote file FILE (without FILE: qmx.cnf's\nASCII_OUTPUT_FILE); a quoted pattern such as 'DATA/*.PRN'\n"
       "applies every file it matches",
       [](Program&, RunOptions& o, const Found& f) {
         // Without a value, the quote file named before stays.
         if (f.hasValue) o.quoteFile = f.value;
         o.applyQuotes = true;
       }},
      {'A', Value::OptionalText, 0, "FILE", "as -a, but capture files convert onto the end of FILE",
       [](Program& p, RunOptions& o, const Found& f) {
         if (f.hasValue) o.quoteFile = f.value;
         o.applyQuotes = true;
         p.switches.appendQuoteFile = true;
       }},
      {'c', Value::Column, kMaxColumn, "N SYMBOL",
       "with layout 99: the close is the N-th number after the\ndate (1 to 255), stored under SYMBOL",
       [](Program& p, RunOptions&, const Found& f) {
         p.settings.F_TYPE = "Predefined";
         // The run counts the numbers after the date from 0.
         p.switches.columnNumber = static_cast<int16_t>(f.number - 1);
         // Without a symbol, the one set before stays.
         if (!f.extra.empty()) p.switches.columnSymbol = f.extra;
       }},
      {'C', Value::Count, kMaxChangePercent, "PCT",
       "flag volumes more than PCT percent off their average\n(1 to 10000)",
       [](Program& p, RunOptions&, const Found& f) { p.settings.AVERAGE_CHANGE_PCTG = f.number; }},
      {'D', Value::Count, kMaxDownloadLine, "N", "download from line N of the Download menu (1 to 6)",
       [](Program&, RunOptions& o, const Found& f) { o.downloadLine = static_cast<int16_t>(f.number); }},
      {'f', Value::Layout, 0, "CODE|NAME",
       "quote layout CODE (0, 1, 2, 3, 6, 7, 8, 9 or 99), or the\nlayout file NAME (NAME.FMT when it has no extension)",
       [](Program& p, RunOptions&, const Found& f) {
         p.settings.F_TYPE = "Predefined";
         // A value that is not all digits was left unchecked by parse and is taken here as a
         // layout file name.
         if (allDigits(f.value))
           p.settings.ASCII_OUTPUT_FORMAT = f.number;
         else
           useLayoutFile(p, f.value);
       }},
      {'F', Value::Text, 0, "LETTERS",
       "custom layout, one letter per comma column: s(ymbol)\nd(ate) h(igh) l(ow) c(lose) v(olume) o(pen) i (open\n"
       "interest) x (unused)",
       [](Program& p, RunOptions&, const Found& f) {
         p.settings.FORMAT_FILE = "CMDLINE.FMT";
         p.settings.F_TYPE = "Custom";
         // The letters are written to CMDLINE.FMT and then loaded from there, as a layout file
         // would be.
         QuoteLayout::writeFormatFile(p.settings.FORMAT_FILE, f.value, p.env);
         p.layout.loadLayout(p.settings.FORMAT_FILE, p.env);
       }},
      {'h', Value::None, 0, "", "this help (also --help; --version prints the version)", nullptr},
      {'H', Value::None, 0, "", "after -v: store new volumes divided by 100",
       [](Program& p, RunOptions&, const Found&) {
         // This is checked when the handler runs, so -v -H stores volumes in hundreds but -H -v
         // does not.
         if (p.settings.VERIFY_MSP_FILES == 1) p.switches.volumeInHundreds = true;
       }},
      {'I', Value::None, 0, "", "quote layout 9",
       [](Program& p, RunOptions&, const Found&) { p.settings.ASCII_OUTPUT_FORMAT = 9; }},
      {'L', Value::None, 0, "", "show QMX.LOG at the end of the run",
       [](Program&, RunOptions& o, const Found&) { o.viewLog = true; }},
      {'m', Value::Count, kMaxLookbackCap, "N", "read at most N past quotes of each price file (1 to 10000)",
       [](Program& p, RunOptions&, const Found& f) { p.settings.MAX_LOOKBACK = f.number; }},
      {'M', Value::None, 0, "", "list the securities the last run did not update",
       [](Program&, RunOptions& o, const Found&) { o.listUnupdated = true; }},
      {'N', Value::Count, kMaxAverageDays, "DAYS", "average volumes over DAYS days (1 to 10000)",
       [](Program& p, RunOptions&, const Found& f) { p.settings.AVERAGE_VOLUME_DAYS = f.number; }},
      {'Q', Value::None, 0, "", "quiet: no report lines on the screen or in qmx.rpt",
       [](Program& p, RunOptions&, const Found&) { p.switches.quiet = true; }},
      {'r', Value::None, 0, "", "make the report only",
       [](Program& p, RunOptions&, const Found&) { p.settings.ONLY_CREATE_RPTS = 1; }},
      {'R', Value::Suffix, 0, "Y, -RN", "rebuild and re-verify the symbol index (Y) or not (N)",
       [](Program& p, RunOptions&, const Found& f) {
         // -Ry gives "Y", -RN gives "N", and -R alone gives an empty text.
         p.settings.VERIFY_IX =
             f.self.size() > 2 ? std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(f.self[2]))))
                               : std::string();
       }},
      {'s', Value::None, 0, "", "skip symbols found in no data directory",
       [](Program& p, RunOptions&, const Found&) { p.settings.SKIP_MISSING_SYMBOLS = 1; }},
      {'S', Value::None, 0, "", "offer symbols found in no data directory for adding",
       [](Program& p, RunOptions&, const Found&) { p.settings.SKIP_MISSING_SYMBOLS = 0; }},
      {'u', Value::None, 0, "", "convert and apply what a download (-D) fetched",
       [](Program&, RunOptions& o, const Found&) { o.updateAfterDownload = true; }},
      {'v', Value::None, 0, "", "rewrite each updated MetaStock price file whole, sorted",
       [](Program& p, RunOptions&, const Found&) { p.settings.VERIFY_MSP_FILES = 1; }},
      {'w', Value::None, 0, "", "wait for a key at the end of the run",
       [](Program& p, RunOptions&, const Found&) { p.switches.waitForKey = true; }},
      {'x', Value::None, 0, "", "convert the capture files only, apply nothing",
       [](Program&, RunOptions& o, const Found&) { o.convertOnly = true; }},
  };
  return table;
}

// Letters are matched with their case, so -s and -S are different switches.
const Switch* findSwitch(char letter) {
  for (const auto& entry : switchTable()) {
    if (entry.letter == letter) return &entry;
  }
  return nullptr;
}

// Every refusal message ends by pointing to -h.
std::string withHelpHint(const std::string& message) { return "qmx: " + message + "; qmx -h for help"; }

// Reads a count from 1 to `cap`; more than the cap is lowered to it.
bool readCount(const std::string& text, int cap, int& number, bool& lowered) {
  lowered = false;
  if (!allDigits(text)) return false;
  size_t first = text.find_first_not_of('0');
  // A text of only zeros, such as 000, is no count, because the range starts at 1.
  if (first == std::string::npos) return false;
  // Compared as text first: any number of digits fits.
  std::string digits = text.substr(first);
  std::string limit = std::to_string(cap);
  // With cap 255, 300 has as many digits and sorts higher as text, so it is lowered to 255.
  // 99999999999 is lowered for its length alone and never reaches stoi.
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
    number = cap;
    lowered = true;
  } else {
    number = std::stoi(digits);
  }
  return true;
}

struct Parsed {
  CommandLineCheck check;
  std::vector<Found> found;
  std::string rawFile;
};

Parsed parse(const std::vector<std::string>& args) {
  Parsed parsed;
  // Marks the verdict and returns a copy of what was parsed so far, so a refusal ends parse at
  // once.
  auto refuse = [&](const std::string& message) {
    parsed.check.action = CommandLineCheck::Refuse;
    parsed.check.message = withHelpHint(message);
    return parsed;
  };
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next++];
    if (arg.empty()) continue;
    if (arg[0] != '-') {
      // The first file name ends the switches: the rest are its company.
      parsed.rawFile = arg;
      break;
    }
    // These are checked before the letter lookup, which refuses any argument whose second
    // character is '-'.
    if (arg == "--help") {
      parsed.check.action = CommandLineCheck::Help;
      return parsed;
    }
    if (arg == "--version") {
      parsed.check.action = CommandLineCheck::Version;
      return parsed;
    }
    // Only the letter after "-" names a switch ("-verbose" is -v), so a
    // long name nobody taught us is refused whole.
    const Switch* entry = arg.size() > 1 && arg[1] != '-' ? findSwitch(arg[1]) : nullptr;
    // A lone - finds no letter and is refused too.
    if (!entry) return refuse("unknown switch " + arg);
    // -h ends the parse at once, so switches after it are neither checked nor refused.
    if (entry->letter == 'h') {
      parsed.check.action = CommandLineCheck::Help;
      return parsed;
    }
    Found f;
    f.entry = entry;
    f.self = arg;
    const std::string name = std::string("-") + entry->letter;
    // Every switch with a value takes the next argument whole, even one starting with '-'. -a -s
    // takes -s as its file, and -m -s is refused as no number.
    if (entry->value != Value::None && entry->value != Value::Suffix && next < args.size()) {
      f.hasValue = true;
      f.value = args[next++];
    }
    switch (entry->value) {
      case Value::None:
      case Value::Suffix:
      case Value::OptionalText:
        break;
      case Value::Text:
        // A missing value and an empty one are refused alike.
        if (f.value.empty()) return refuse(name + " needs " + entry->what);
        break;
      case Value::Count:
      case Value::Column: {
        bool lowered = false;
        std::string range = " needs a number from 1 to " + std::to_string(entry->cap);
        if (!f.hasValue) return refuse(name + range);
        // A value above the cap is accepted as the cap, with a note told when the switches are
        // applied; 0 or 1x is refused.
        if (!readCount(f.value, entry->cap, f.number, lowered)) return refuse(name + range + ", not '" + f.value + "'");
        if (lowered)
          f.note = "QMX - " + name + " " + f.value + " is more than " + std::to_string(entry->cap) + ": " +
                   std::to_string(entry->cap) + " is used\r\n";
        // Any following argument not starting with '-' is taken as the symbol, so -c 3 QUOTES.CIS
        // stores under QUOTES.CIS instead of converting it.
        if (entry->value == Value::Column && next < args.size() && !args[next].empty() && args[next][0] != '-')
          f.extra = args[next++];
        break;
      }
      case Value::Layout: {
        std::string codes = "0, 1, 2, 3, 6, 7, 8, 9 or 99";
        if (!f.hasValue || f.value.empty())
          return refuse(name + " needs a layout code (" + codes + ") or a layout file");
        // This is refused here rather than read as a file name; otherwise -f -a would load a
        // layout named -a.
        if (f.value[0] == '-') return refuse(name + " " + f.value + " is no layout code (" + codes + ")");
        if (allDigits(f.value)) {
          // The two-digit limit keeps stoi away from long texts. 08 is accepted as 8, while 4 and
          // 100 are refused.
          bool known = f.value.size() <= 2 && std::find(std::begin(kLayoutCodes), std::end(kLayoutCodes),
                                                        std::stoi(f.value)) != std::end(kLayoutCodes);
          if (!known) return refuse(name + " " + f.value + " is no layout code (" + codes + ")");
          f.number = std::stoi(f.value);
        }
        break;
      }
    }
    parsed.found.push_back(std::move(f));
  }
  return parsed;
}

}  // namespace

// Parses without applying anything, so a caller can answer help, version and refusals before any
// setting changes.
CommandLineCheck checkArguments(const std::vector<std::string>& args) { return parse(args).check; }

// Built from the switch table, so a new row appears in the help without further change.
std::string usageText() {
  std::string text =
      "Usage: qmx [SWITCH...] [CAPTURE...]\n"
      "Updates the data directories named in qmx.cnf (in the current directory)\n"
      "from a quote file, or first converts on-line service captures into one.\n"
      "Without arguments, in a terminal, qmx opens its menus.\n"
      "\n"
      "Switches (letter case counts; they end at the first CAPTURE name, and a\n"
      "CAPTURE may be a quoted pattern such as 'CAP/*.CIS'):\n";
  char line[160];
  for (const auto& entry : switchTable()) {
    std::string head = std::string("-") + entry.letter;
    // A Suffix switch's value follows the letter with no space, giving -RY, -RN.
    if (entry.value == Value::Suffix)
      head += entry.what;
    else if (*entry.what)
      head += std::string(" ") + entry.what;
    std::string help = entry.help;
    size_t start = 0;
    bool first = true;
    // Each help line after the first is printed under an empty switch column, so continuation
    // lines line up; the 160-byte line buffer cuts longer ones.
    while (start <= help.size()) {
      size_t end = help.find('\n', start);
      std::string part = help.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::snprintf(line, sizeof line, "  %-14s %s\n", first ? head.c_str() : "", part.c_str());
      text += line;
      first = false;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  text +=
      "\n"
      "Examples:\n"
      "  qmx -a QUOTES.PRN             apply QUOTES.PRN in the layout qmx.cnf names\n"
      "  qmx -f 8 -a 'DATA/*.PRN'      apply every .PRN file of DATA in layout 8, each\n"
      "                                file's name being its symbol\n"
      "  qmx -F sdhlcv -a THEIRS.CSV   apply lines of symbol,date,high,low,close,\n"
      "                                volume\n"
      "  qmx -s 'CAP/*.CIS'            convert the captures into the quote file, apply\n"
      "                                it, and skip symbols found in no directory\n"
      "  qmx -x CAP/930814.CIS         convert one capture only\n"
      "  qmx -r                        make the report of the last run again\n"
      "\n"
      "Exit codes: 0 done, 2 a wrong command line; others are listed in qmx(1).\n";
  return text;
}

std::string versionText() {
  char text[64];
  // The minor number always has two digits: major 1 and minor 5 print qmx 1.05.
  std::snprintf(text, sizeof text, "qmx %d.%02d", kVersionMajor, kVersionMinor);
  return text;
}

void examineArguments(Program& program, RunOptions& options, const std::vector<std::string>& args) {
  // Parsed again here, so the whole command line is checked before any handler runs; a refused
  // argument anywhere leaves every setting as it was.
  Parsed parsed = parse(args);
  switch (parsed.check.action) {
    case CommandLineCheck::Run:
      break;
    case CommandLineCheck::Help:
    case CommandLineCheck::Version: {
      // Reached from the command line only when the program was not asked
      // first (the shell answers these before it opens a screen).
      std::vector<std::string> lines;
      std::string text = parsed.check.action == CommandLineCheck::Help ? usageText() : versionText() + "\n";
      // Both texts end with a line feed, so every line is collected, and the empty remainder after
      // the last one is skipped.
      for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
      program.ui.viewText(lines, versionText());
      // A RunAbort with endProgram set ends the program, here with code 0.
      throw RunAbort{0, true};
    }
    case CommandLineCheck::Refuse:
      // Refusals go to both the log and the screen through reportText.
      program.output.reportText("%s\r\n", parsed.check.message.c_str());
      throw RunAbort{kExitUsage, true};
  }
  for (const auto& f : parsed.found) {
    // A count lowered to its cap is told just before its switch takes effect.
    if (!f.note.empty()) program.output.reportText("%s", f.note.c_str());
    f.entry->handler(program, options, f);
  }
  if (!parsed.rawFile.empty()) {
    // Only the first file name is stored, as the raw quote file to convert.
    program.settings.RAW_QUOTE_FILE = parsed.rawFile;
    options.convertRaw = true;
  }
}

}  // namespace qmx::run
