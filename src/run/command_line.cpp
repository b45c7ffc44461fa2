#include "run/command_line.h"

#include <cctype>
#include <cstdlib>
#include <functional>

namespace qmx::run {

namespace {

struct Cursor {
  const std::vector<std::string>& args;
  size_t next;
  // The next argument, taken so that it is not examined again.
  bool take(std::string& value) {
    if (next >= args.size()) return false;
    value = args[next++];
    return true;
  }
};

using Handler = std::function<void(Program&, RunOptions&, const std::string& self, Cursor&)>;

struct Switch {
  char letter;
  Handler handler;
};

void setPercentage(Program& p, char letter, int& target, Cursor& c) {
  std::string value;
  int number = c.take(value) ? std::atoi(value.c_str()) : 0;
  if (number < 1) {
    p.output.reportText("'-%c' value invalid...defaulting to 50\r\n", letter);
    number = 50;
  }
  target = number;
}

void useLayoutFile(Program& p, const std::string& name) {
  auto& s = p.settings;
  s.FORMAT_FILE = name.substr(0, 63);
  if (s.FORMAT_FILE.empty()) return;
  s.F_TYPE = "Custom";
  std::string base = s.FORMAT_FILE.substr(s.FORMAT_FILE.find_last_of("/\\") + 1);
  if (base.find('.') == std::string::npos) s.FORMAT_FILE += ".FMT";
  if (p.layout.loadLayout(s.FORMAT_FILE, p.env) != 1)
    p.output.reportText("QMX - Unable to use the layout file %s\r\n", s.FORMAT_FILE.c_str());
}

void layoutSwitch(Program& p, RunOptions&, char letter, Cursor& c, bool column) {
  auto& s = p.settings;
  s.F_TYPE = "Predefined";
  std::string value;
  bool present = c.take(value);
  if (present && value.size() > 1) {
    useLayoutFile(p, value);
    return;
  }
  int number = present ? std::atoi(value.c_str()) : 0;
  if (number < 1) {
    p.output.reportText("'-f %c' value invalid...defaulting to 0\r\n", letter);
    number = 0;
  }
  if (column) {
    p.switches.columnNumber = static_cast<int16_t>(number);
    std::string symbol;
    if (c.take(symbol)) p.switches.columnSymbol = symbol;
  } else {
    s.ASCII_OUTPUT_FORMAT = static_cast<int16_t>(number);
  }
}

const std::vector<Switch>& switchTable() {
  static const std::vector<Switch> table = {
      {'!', [](Program& p, RunOptions&, const std::string&, Cursor&) {
         p.switches.debug = true;
         p.output.logText("Debug flag set\r\n");
       }},
      {'a', [](Program&, RunOptions& o, const std::string&, Cursor& c) {
         std::string v;
         if (c.take(v)) o.quoteFile = v;
         o.applyQuotes = true;
       }},
      {'A', [](Program& p, RunOptions& o, const std::string&, Cursor& c) {
         std::string v;
         if (c.take(v)) o.quoteFile = v;
         o.applyQuotes = true;
         p.switches.appendQuoteFile = true;
       }},
      {'c', [](Program& p, RunOptions& o, const std::string&, Cursor& c) { layoutSwitch(p, o, 'c', c, true); }},
      {'C', [](Program& p, RunOptions&, const std::string&, Cursor& c) {
         setPercentage(p, 'C', p.settings.AVERAGE_CHANGE_PCTG, c);
       }},
      {'D', [](Program&, RunOptions& o, const std::string&, Cursor& c) {
         std::string v;
         if (c.take(v) && v.size() == 1 && std::isdigit(static_cast<unsigned char>(v[0])))
           o.downloadLine = static_cast<int16_t>(v[0] - '0');
       }},
      {'f', [](Program& p, RunOptions& o, const std::string&, Cursor& c) { layoutSwitch(p, o, 'f', c, false); }},
      {'F', [](Program& p, RunOptions&, const std::string&, Cursor& c) {
         std::string v;
         c.take(v);
         p.settings.FORMAT_FILE = "CMDLINE.FMT";
         p.settings.F_TYPE = "Custom";
         QuoteLayout::writeFormatFile(p.settings.FORMAT_FILE, v, p.env);
         p.layout.loadLayout(p.settings.FORMAT_FILE, p.env);
       }},
      {'h', [](Program& p, RunOptions&, const std::string&, Cursor&) {
         showUsage(p);
         throw RunAbort{0, true};
       }},
      {'H', [](Program& p, RunOptions&, const std::string&, Cursor&) {
         if (p.settings.VERIFY_MSP_FILES == 1) p.switches.volumeInHundreds = true;
       }},
      {'I', [](Program& p, RunOptions&, const std::string&, Cursor&) { p.settings.ASCII_OUTPUT_FORMAT = 9; }},
      {'L', [](Program&, RunOptions& o, const std::string&, Cursor&) { o.viewLog = true; }},
      {'m', [](Program& p, RunOptions&, const std::string&, Cursor& c) {
         std::string v;
         c.take(v);
         p.settings.MAX_LOOKBACK = static_cast<int16_t>(std::atoi(v.c_str()));
       }},
      {'M', [](Program&, RunOptions& o, const std::string&, Cursor&) { o.listUnupdated = true; }},
      {'N', [](Program& p, RunOptions&, const std::string&, Cursor& c) {
         setPercentage(p, 'N', p.settings.AVERAGE_VOLUME_DAYS, c);
       }},
      {'Q', [](Program& p, RunOptions&, const std::string&, Cursor&) { p.switches.quiet = true; }},
      {'r', [](Program& p, RunOptions&, const std::string&, Cursor&) { p.settings.ONLY_CREATE_RPTS = 1; }},
      {'R', [](Program& p, RunOptions&, const std::string& self, Cursor&) {
         p.settings.VERIFY_IX =
             self.size() > 2 ? std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(self[2]))))
                             : std::string();
       }},
      {'s', [](Program& p, RunOptions&, const std::string&, Cursor&) { p.settings.SKIP_MISSING_SYMBOLS = 1; }},
      {'S', [](Program& p, RunOptions&, const std::string&, Cursor&) { p.settings.SKIP_MISSING_SYMBOLS = 0; }},
      {'u', [](Program&, RunOptions& o, const std::string&, Cursor&) { o.updateAfterDownload = true; }},
      {'v', [](Program& p, RunOptions&, const std::string&, Cursor&) { p.settings.VERIFY_MSP_FILES = 1; }},
      {'w', [](Program& p, RunOptions&, const std::string&, Cursor&) { p.switches.waitForKey = true; }},
      {'x', [](Program&, RunOptions& o, const std::string&, Cursor&) { o.convertOnly = true; }},
  };
  return table;
}

}  // namespace

const std::vector<std::string>& usageLines() {
  static const std::vector<std::string> lines = {
      "  USAGE: QMX {-h} flags {-a f0} f1 {..fn}",
      " where -h = this help screen",
      "      -a(or A) = create (or append to) an ASCII format output file",
      " and \"flag\" values are listed below (note upper/lower case):",
      " " + std::string(67, '-'),
      "      -D n     = Download from Data Vendor \"n-th\" line of the ",
      "                 DownLoad Menu when in Menu Mode",
      "      -f n     = use format type \"n\"",
      "      -F fds   = use Format Description String \"fds\"",
      "      -M       = Show report of un-updated securities",
      "      -m 999   = Set Maximum Lookback to 999 (or any other number)",
      "      -s       = skip symbols not contained in M*  MASTER file",
      "      -RN      = do not rebuild or re-verify the symbol index",
      "      -RY      = rebuild and re-verify the symbol index",
      "      -u       = update after a download completes",
      "      -x       = skip updating after converting raw quote file",
      "      -Q       = quiet: no report lines on the screen or in the report file",
      "  f0           = output file to contain \"ASCII formatted\" quotes",
      "  f1..fn       = files containing raw quotes to be converted",
      "",
      "   EXAMPLES : ",
      "                qmx  \\PDL\\PDL.OUT",
      "        converts the quotes in that file and updates the data directories",
      "        defined in the set-up",
      "                qmx -D 1 -u CIS\\",
      "        downloads from CompuServe into the subdirectory CIS, file named YYMMDD.CIS,",
      "        then updates the data directories",
      "                qmx -f 8 -a DATA*.PRN",
      "        \"import\" all *.PRN files of the subdirectory DATA whose format",
      "        matches layout 8",
  };
  return lines;
}

void showUsage(Program& program) {
  char title[128];
  std::snprintf(title, sizeof title, "%s Version %d.%02d dated %s", kProgramTitle, kVersionMajor, kVersionMinor,
                "Aug 14 1993");
  // More lines than a screen holds: the arrows scroll, any other key closes.
  program.ui.viewText(usageLines(), title);
}

void examineArguments(Program& program, RunOptions& options, const std::vector<std::string>& args) {
  Cursor cursor{args, 0};
  while (cursor.next < args.size()) {
    const std::string arg = args[cursor.next++];
    if (arg.empty()) continue;
    if (arg[0] != '-') {
      program.settings.RAW_QUOTE_FILE = arg.substr(0, 41);
      options.convertRaw = true;
      return;
    }
    char letter = arg.size() > 1 ? arg[1] : '\0';
    bool known = false;
    for (const auto& entry : switchTable()) {
      if (entry.letter == letter) {
        entry.handler(program, options, arg, cursor);
        known = true;
        break;
      }
    }
    if (!known) {
      program.output.reportText("QMX - unknown flag %c\r\n", letter);
      showUsage(program);
      throw RunAbort{0, true};
    }
  }
}

}  // namespace qmx::run
