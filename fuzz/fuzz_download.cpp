// Fuzz target: a whole download (dial, logon script, the service's
// dialogue, hang-up, redials) against a host whose every byte comes from
// the input, on a simulated line and clock, without a terminal. The
// download must end, and within its budget of simulated time.
//
// The input is cut at every "QMX|" into parts. The first part holds the
// options (a byte past its end counts as 0):
//   byte 0  the service: CompuServe, GEnie, //HQ, //CQ (modulo 4)
//   byte 1  bits: 1 the modem's own answers come from the input too (else
//           a good modem answers OK and CONNECT), 2 the line drops once the
//           host has said everything (else it stays up, silent),
//           4 carrier watch (MODEMCD Y), 8 //CQ fetches the news
//   byte 2  how many tickers are asked for (modulo 32)
//   byte 3  MAX_REDIALS (1 to 3)
// Every later part is what the host sends: the first once the call is up,
// each next one when the session ends a line with CR.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "download/download_driver.h"
#include "download/session_log.h"
#include "fuzz_line.h"
#include "fuzz_seeds.h"
#include "fuzz_support.h"
#include "platform/mem_env.h"
#include "platform/ui.h"
#include "tickers/ticker_table.h"
#include "utl/config.h"

namespace {

using namespace qmx;

constexpr std::string_view kSeparator = "QMX|";
const int kServices[] = {0, 1, 2, 4};

struct NoLog : download::SessionLog {
  void log(const std::string&) override {}
  void show(const std::string&) override {}
  void logStartLine() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool checked = (fuzz::requireMemoryRootAbsent(), true);
  (void)checked;
  std::vector<std::string> parts = fuzz::splitParts(data, size, kSeparator);
  const std::string& options = parts[0];
  uint8_t flags = fuzz::byteAt(options, 1);

  std::string work = std::string(fuzz::kMemoryRoot) + "/work";
  platform::MemEnv env(work);
  env.setTime(fuzz::fixedDay());
  env.writeFile(work + "/LOGON.SCR", std::string("W ID:\nS @^M\nW word:\n$\nS ^M\n"));
  std::string list;
  int tickers = fuzz::byteAt(options, 2) % 32;
  for (int i = 0; i < tickers; ++i) list += "S" + std::to_string(i) + "\n";
  env.writeFile(work + "/TICKER.IN", list);
  env.writeFile(work + "/TICKER.HQ", list);

  fuzz::FuzzLine::Script script;
  script.goodModem = (flags & 1) == 0;
  script.hangUpAtEnd = (flags & 2) != 0;
  script.replies.assign(parts.begin() + 1, parts.end());

  platform::PlainUi ui(fuzz::nullScreen());
  utl::Settings settings;
  settings.MODEMPORT = "1";
  settings.MODEMCD = (flags & 4) ? "Y" : "N";
  settings.DJNEWS = (flags & 8) ? 1 : 0;
  settings.MAX_REDIALS = 1 + fuzz::byteAt(options, 3) % 3;
  settings.DIALTYPE = "T";
  for (std::string* account : {&settings.CISUSERID, &settings.GENUSERID, &settings.DJUSERID}) *account = "joe";
  for (std::string* password : {&settings.CISPWD, &settings.GENPWD, &settings.DJPWD}) *password = "secret";
  for (std::string* phone : {&settings.CISPHONE, &settings.GENPHONE, &settings.DJPHONE}) *phone = "5551212";
  for (std::string* speed : {&settings.CISSPEED, &settings.GENSPEED, &settings.DJSPEED}) *speed = "2400";
  for (std::string* logon : {&settings.CISSCR, &settings.GENSCR, &settings.DJSCR}) *logon = "LOGON";

  tickers::TickerTable table(env, ui);
  NoLog log;
  {
    download::DownloadDriver driver(env, ui, settings, table, log);
    driver.setLineSource([&] { return std::make_unique<fuzz::FuzzLine>(env, script); });
    if (driver.selectService(kServices[fuzz::byteAt(options, 0) % 4]) != 1) return 0;
    try {
      driver.runDownload(settings.RAW_QUOTE_FILE);
    } catch (const fuzz::LineBudgetSpent&) {
    }
  }
  return 0;
}

namespace qmx::fuzz {

std::vector<Seed> seeds() {
  const std::string logon[] = {"\r\nUser ID: ", "\r\nPassword: ", "\r\n"};
  auto seed = [&](const char* name, const std::string& options, const std::vector<std::string>& host) {
    std::vector<std::string> parts{options};
    parts.insert(parts.end(), std::begin(logon), std::end(logon));
    parts.insert(parts.end(), host.begin(), host.end());
    return Seed{name, joinParts(parts, kSeparator)};
  };
  std::vector<Seed> out;
  out.push_back(
      seed("cis", std::string("\0\0\x0c\0", 4),
           {"Go Bas14\r\n\r\nInterface: ", "\r\n:",
            "S0,S1,S2,S3,S4,S5,S6,S7,S8,S9\r\n\rQ0|10\r\n\rQ1|11 1/2\r\n\rQ2|12\r\n\r\nPress <CR> for more!",
            "\rQ3|13\r\n\r:", "S10,S11\r\n\rQ10|20\r\n\rQ11|21\r\n\r:", "\r\nThank you for using CompuServe\r\n"}));
  out.push_back(seed("cis-drop", std::string("\0\x06\x0c\x01", 4),
                     {"Go Bas14\r\n\r\nInterface: ", "\r\n:", "S0,S1\r\n\rQ0|10\r\n\rQ1", "more after the drop"}));
  out.push_back(seed("genie", std::string("\x01\0\x05\0", 4),
                     {"\r\nEnter Ticker: ", "\r\nS0 12 1/4 12 12 1/8 3400\r\nPress <RETURN> or <S>croll? ",
                      "\r\nS4 9.5\r\nEnter Ticker: ", "\r\nbye\r\n"}));
  out.push_back(seed("djhq", std::string("\x02\0\x02\0", 4),
                     {"\r\nENTER QUERY OR SEE //HQ HELP.",
                      "\r\nSTOCK  S0\r\n 12/01/26  10 11 9 10.5 1000\r\nTHIS IS THE FINAL PAGE OF HISTORICAL DATA",
                      "\r\nINVALID SYMBOL", "\r\nDISCONNECTED\r\n"}));
  out.push_back(
      seed("djcq", std::string("\x03\x08\x06\0", 4),
           {"\r\nENTER QUERY", "\r\nS0 10 11 9 10.5\r\nNEWS AVAILABLE FOR S0, S1\r\n\r\n\r\n   ",
            "\r\nStory on S0\r\nANOTHER REQUEST", "\r\nStory on S1\r\nPRESS RETURN ", "\r\nDISCONNECTED\r\n"}));
  out.push_back(
      Seed{"modem-answers",
           joinParts({std::string("\0\x03\x01\0", 4), "\r\nOK\r\n", "\r\nOK\r\n", "\r\nBUSY\r\n"}, kSeparator)});
  return out;
}

}  // namespace qmx::fuzz
