// Fuzz target: the text files a user or another program writes for QMX.
// The first byte picks the reader (modulo 5); the rest is cut at every
// "QMX|" into parts:
//   0  qmx.cnf (part 0): read, saved and read again; a second save must
//      write what the first one did, or a setting changes each time the
//      user saves it
//   1  a custom layout: part 0 the .FMT file, each later part a quote line
//      read by it; part 0 also as a layout definition ("sdhlcv")
//   2  the ticker lists of a CompuServe download: NOQUOTE.CIS (part 0),
//      CIS.XLT (part 1), TICKER.IN (part 2), and each line of the
//      translation file looked up both ways
//   3  a logon script (part 0) run against a host that sends the later
//      parts, one each time the script ends a line
//   4  the help file QMX.HLP (part 0), every topic and message read
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "download/logon_script.h"
#include "download/modem_session.h"
#include "fuzz_line.h"
#include "fuzz_seeds.h"
#include "fuzz_support.h"
#include "platform/help_file.h"
#include "platform/mem_env.h"
#include "platform/text_file.h"
#include "platform/ui.h"
#include "quotes/quote_layout.h"
#include "tickers/ticker_table.h"
#include "tickers/translation_table.h"
#include "utl/config.h"

namespace {

using namespace qmx;

constexpr std::string_view kSeparator = "QMX|";

std::string work() { return std::string(fuzz::kMemoryRoot) + "/work"; }

std::string fileText(platform::MemEnv& env, const std::string& name) {
  std::vector<uint8_t> bytes;
  env.readFile(work() + "/" + name, bytes);
  return std::string(bytes.begin(), bytes.end());
}

// Control bytes as escapes, so that a report shows every byte.
std::string visible(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n' || c == '\t' || (c >= ' ' && c < 0x7F)) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
  }
  return out;
}

void settingsFile(platform::MemEnv& env, const std::vector<std::string>& parts) {
  env.writeFile(work() + "/qmx.cnf", parts[0]);
  utl::Settings first;
  std::vector<std::string> problems;
  if (utl::loadConfig(first, env, utl::kConfigFile, &problems) < 0) return;
  std::string error;
  if (!utl::saveConfig(first, env, utl::kConfigFile, &error)) return;
  std::string saved = fileText(env, "qmx.cnf");
  utl::Settings second;
  if (utl::loadConfig(second, env) < 0) return;
  if (!utl::saveConfig(second, env)) return;
  std::string again = fileText(env, "qmx.cnf");
  if (saved != again) {
    std::fprintf(stderr, "qmx.cnf changes when saved again:\n--- first save\n%s\n--- second save\n%s\n",
                 visible(saved).c_str(), visible(again).c_str());
    std::abort();
  }
}

void customLayout(platform::MemEnv& env, const std::vector<std::string>& parts) {
  env.writeFile(work() + "/FUZZ.FMT", parts[0]);
  run::QuoteLayout layout;
  layout.loadLayout("FUZZ.FMT", env);
  io::PriceRecord record;
  std::string symbol;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string problem;
    layout.parseQuoteLine(parts[i], record, symbol, 2026, &problem);
  }
  layout.formatQuoteLine(symbol, record);
  // The same text as a definition typed into the setup screen.
  std::string definition = parts[0].substr(0, 40);
  if (run::QuoteLayout::checkDefinition(definition) == 0 &&
      run::QuoteLayout::writeFormatFile("DEF.FMT", definition, env)) {
    run::QuoteLayout defined;
    defined.loadLayout("DEF.FMT", env);
    for (size_t i = 1; i < parts.size(); ++i) defined.parseQuoteLine(parts[i], record, symbol, 2026);
    defined.formatQuoteLine(symbol, record);
  }
}

void tickerLists(platform::MemEnv& env, const std::vector<std::string>& parts) {
  const char* names[] = {"NOQUOTE.CIS", "CIS.XLT", "TICKER.IN"};
  for (size_t i = 0; i < 3 && i < parts.size(); ++i) env.writeFile(work() + "/" + names[i], parts[i]);
  platform::PlainUi ui(fuzz::nullScreen());
  tickers::TickerTable table(env, ui);
  {
    tickers::TickerList list(table, "CIS", "CIS");
    list.load();
    for (int i = 0; i < table.tickerCount(); ++i) table.tickerAt(i);
  }
  tickers::TranslationTable translations;
  translations.loadTranslations("CIS.XLT", env);
  platform::TextReader reader(env);
  if (!reader.open("CIS.XLT")) return;
  std::string line, own, service;
  for (int n = 0; n < 200 && reader.readLine(line); ++n) {
    if (!tickers::TranslationTable::parseLine(line, own, service)) continue;
    translations.toServiceSymbol(own);
    translations.toOwnSymbol(service);
  }
}

void logonScript(platform::MemEnv& env, const std::vector<std::string>& parts) {
  env.writeFile(work() + "/FUZZ.SCR", parts[0]);
  platform::TextReader reader(env);
  if (reader.open("FUZZ.SCR")) {
    std::string piece;
    while (reader.readPiece(piece, download::kScriptLineMax)) download::parseScriptLine(piece);
  }
  fuzz::FuzzLine::Script script;
  script.goodModem = false;
  script.replies.assign(parts.begin() + 1, parts.end());
  // A script may pause as long as its author likes ("P 99999"): that is
  // no fault, only more simulated time than a fuzz run has.
  script.tickBudget = 20000;
  script.onStuckTicks = fuzz::FuzzLine::Script::Stuck::End;
  platform::PlainUi ui(fuzz::nullScreen());
  download::ModemSession session(env, ui, std::make_unique<fuzz::FuzzLine>(env, script));
  if (session.port().open(0, "2400E71") != 0) return;
  session.setSilenceLimit(36);
  try {
    download::runScript(session, download::ScriptAccount{"joe", "secret"}, "FUZZ.SCR", "CAPTURE.TXT", "wb");
  } catch (const fuzz::LineBudgetSpent&) {
  }
}

void helpFile(platform::MemEnv& env, const std::vector<std::string>& parts) {
  env.writeFile(work() + "/QMX.HLP", parts[0]);
  platform::HelpFile help;
  if (!help.loadFrom(env, "QMX.HLP")) return;
  for (int number : help.index()) help.topic(number);
  for (int number : {0, 1, 0x2000, 0x2002, 0x8001, 0x8099, -1}) help.message(number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool checked = (fuzz::requireMemoryRootAbsent(), true);
  (void)checked;
  if (size == 0) return 0;
  std::vector<std::string> parts = fuzz::splitParts(data + 1, size - 1, kSeparator);
  platform::MemEnv env(work());
  env.setTime(fuzz::fixedDay());
  switch (data[0] % 5) {
    case 0:
      settingsFile(env, parts);
      break;
    case 1:
      customLayout(env, parts);
      break;
    case 2:
      tickerLists(env, parts);
      break;
    case 3:
      logonScript(env, parts);
      break;
    default:
      helpFile(env, parts);
      break;
  }
  return 0;
}

namespace qmx::fuzz {

std::vector<Seed> seeds() {
  auto seed = [](const char* name, char reader, const std::vector<std::string>& parts) {
    std::vector<uint8_t> bytes = joinParts(parts, kSeparator);
    bytes.insert(bytes.begin(), static_cast<uint8_t>(reader));
    return Seed{name, bytes};
  };
  std::vector<Seed> out;
  {
    // The settings as the program saves them, every key with a value.
    platform::MemEnv env(work());
    utl::Settings s;
    s.ASCII_OUTPUT_FILE = "C:\\QMX\\QUOTES.PRN";
    s.ASCII_FORMAT_DEF = "sdhlcv";
    s.F_TYPE = "C";
    s.RAW_QUOTE_FILE = "CAP/";
    s.DATA_DIR[0] = "C:\\MSDATA";
    s.DATA_DIR[1] = "/home/joe/pro data";
    s.DATA_FORMAT_CODE[0] = 1;
    s.DATA_FORMAT_CODE[1] = 2;
    s.CISUSERID = "71234,567";
    s.CISPWD = "se(cr)et";
    s.CISPHONE = "555-1212";
    s.CISSPEED = "2400";
    s.MODEMPORT = "2";
    s.MODEMIN1 = "ATZ";
    s.MODEMIN2 = "AT&C1";
    s.MAX_REDIALS = 3;
    utl::saveConfig(s, env);
    out.push_back(seed("settings-saved", 0, {fileText(env, "qmx.cnf")}));
  }
  out.push_back(seed("settings-written", 0,
                     {"; by hand\r\nASCII_OUTPUT_FORMAT = 3\r\nMAX_LOOKBACK=99999\r\nDATA_DIR = (\tMS,\r\n\t\tPRO)\r\n"
                      "DATA_FORMAT = (\tMSP,\r\n\t\tPRO, UNK)\r\nVERIFY_IX = N\r\nFLAG_PRICE_CHANGE_PCTG = -5\r\n"
                      "MODEMPORT = 1\r\nCISPWD = a=b\r\n\x1a"}));
  {
    platform::MemEnv env(work());
    run::QuoteLayout::writeFormatFile("CSV.FMT", "sxdhlcvoi", env);
    out.push_back(
        seed("layout-csv", 1,
             {fileText(env, "CSV.FMT"), "IBM,x,12/11/2026,101.5,99,100.25,12000,99.5,0\n", "\"T\",,261211,1,2,3,4\n"}));
  }
  out.push_back(seed("layout-fix", 1,
                     {"TYPE=FIX\nSYMBOL = (1,1,6)\nDATE = (2,8,6)\nCLOSE = (3,15,8,2)\nVOLUME = (4,24,6)\n",
                      "IBM   261211 00010025 001200\n", "T     12/11/26    9999\n"}));
  out.push_back(seed("layout-definition", 1, {"sdhlcv", "IBM,1261211,2,1,1.5,100\n"}));
  out.push_back(seed(
      "tickers", 2,
      {"ZZZ\r\nT\r\n", "IBM=IBM.N ; the big one\r\nBRK.A=BRKA\r\n=\r\nONLY=\r\n", "ibm\r\n  brk.a \r\nmsft\r\n\r\n"}));
  out.push_back(
      seed("script", 3,
           {"; logon\r\nW User ID:|ID:\r\n@\r\nS ^M\r\nW Password:\r\nH 1\r\n$\r\nS ^M\r\nP 2\r\nE Logged on\r\n"
            "U //CQE^M\r\nQ\r\n",
            "\r\nUser ID: ", "\r\nPassword: ", "\r\nWelcome\r\n"}));
  out.push_back(seed("help", 4,
                     {"; QMX help\r\n@topic 1 Main Menu\r\nThe first topic.\r\n\r\n@topic 2 Setup\r\nline\r\n"
                      "@message 8193\r\nUnimplemented Choice\r\n@message 8194\r\nBegin download from %s to %s\r\n"}));
  return out;
}

}  // namespace qmx::fuzz
