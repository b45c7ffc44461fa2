#include "download/cis_session.h"

#include "platform/keys.h"

namespace qmx::download {

namespace {

constexpr int kMorePages = 1;
constexpr int kRestart = 2;
constexpr int kInterface = 4;

const std::vector<Prompt>& cisPrompts() {
  static const std::vector<Prompt> prompts = {
      {"Interface:", kInterface}, {"\r\n:", kReadyForSymbols},   {"\r:", kReadyForSymbols},
      {"\r!", kRestart},          {"\nOK\r", kRestart},          {"\n!", kRestart},
      {"\nLast page", kRestart},  {"\nEnter choice!", kRestart}, {"\nPress <CR> for more!", kMorePages},
  };
  return prompts;
}

}  // namespace

CisSession::CisSession(platform::Env& env, platform::Ui& ui, tickers::TickerTable& tickers,
                       const ScriptAccount& account, int& tickersAsked, std::unique_ptr<platform::SerialLine> line)
    : ServiceSession(env, ui, tickers, account, tickersAsked, "CIS", "CIS", std::move(line)) {}

int CisSession::runDialogue() {
  drainIfWaiting();
  waitTransmitIdle();
  // The service echoes the command; that echo belongs to neither the
  // screen nor the capture file.
  terminal.displayEnabled = false;
  captureActive = false;
  sendLine("Go Bas14");
  std::string echo;
  readLine(echo, kLineSize, 9999);
  terminal.displayEnabled = true;
  captureActive = true;
  return runPromptLoop(cisPrompts(), kBatchSize, ",");
}

bool CisSession::handleEvent(int event, LoopState&) {
  switch (event) {
    case kInterface:
      sendLine("120");
      return true;
    case kRestart:
      showStatus("Starting new Basic Quotes");
      sendLine("Go Bas14");
      return true;
    case kMorePages:
      sendChar('\r');
      return true;
    default:
      return false;
  }
}

void CisSession::askForSymbols(int batchSize, const std::string& separator, LoopState& state) {
  // The whole list in one go: each batch's quote lines end it, not a prompt.
  for (;;) {
    if (!captureError().empty()) {
      state.done = Done::Stopped;
      break;
    }
    int n = sendNextBatch(batchSize, separator, state);
    if (n == 0) {
      state.done = Done::Finished;
      break;
    }
    std::string echo;
    readLine(echo, kLineSize, 0);
    terminal.displayEnabled = false;
    int result = readQuoteLines(n, state.waitSeconds);
    terminal.displayEnabled = true;
    if (result != 0) {
      state.r = result;
      break;
    }
    batchAnswered();
  }
  sendChar('\r');
  state.waitSeconds = 8;
}

int CisSession::readQuoteLines(int n, int waitSeconds) {
  int lines = 0;
  uint32_t since = env().ticks();
  while (lines < n) {
    std::string line;
    captureActive = false;
    int got = readLine(line, kLineSize, waitSeconds);
    captureActive = true;
    if (got < 0) return kCarrierLost;
    bool prompt = false;
    if (!line.empty()) {
      if (line[0] == '\r') line.erase(0, 1);
      if (line.size() > 2 && line[2] == '|') line[2] = ':';
      captureText(line);
      prompt = !line.empty() && line[0] == ':';
      ++lines;
    }
    // A line that came in before the line dropped is kept all the same.
    if (!port().carrier()) return kCarrierLost;
    // An ESC that ended the read, or one typed since; another key typed
    // here is dropped, not sent into the quotes.
    if (takeEscape() || (ui().keyWaiting() && ui().waitKey(0) == platform::kKeyEsc)) return kWaitEscape;
    if (prompt) break;
    // An empty read is tried again, but not for ever when nobody can press
    // ESC and the host has gone quiet with the carrier up.
    if (silentTooLong(since)) return kTimedOut;
  }
  return 0;
}

void CisSession::farewell() {
  terminal.displayEnabled = false;
  showStatus("Draining remaining messages...");
  pauseSeconds(1);
  std::string line;
  uint32_t start = env().ticks();
  while (readLine(line, kLineSize, 2) > 0 && !unattendedFor(start)) {
  }
  sendChar('\r');
  sendLine("off");
  captureActive = false;
  waitForAny(180, {"Host Name:", "Thank"});
  captureActive = true;
  terminal.displayEnabled = true;
}

}  // namespace qmx::download
