#include "download/service_session.h"

namespace qmx::download {

bool inLowCostWindow(const platform::LocalTime& now, int startHour, int endHour) {
  if (now.weekday == 0 || now.weekday == 6) return true;
  if (now.hour >= startHour) return true;
  return now.hour * 60 + now.minute < endHour * 60 - 5;
}

std::string firstWord(const std::string& line) {
  size_t begin = line.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  size_t end = line.find_first_of(" \t\r\n", begin);
  return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

int buildBatch(const tickers::TickerTable& table, int& asked, int batchSize, const std::string& separator,
               std::string& batch) {
  batch.clear();
  int taken = 0, count = table.tickerCount();
  while (asked < count && taken < batchSize) {
    std::string symbol = table.tickerAt(asked);
    bool alone = !symbol.empty() && (symbol[0] == '+' || symbol[0] == '-' || symbol[0] == '/');
    if (alone && taken > 0) break;
    batch += symbol;
    ++asked;
    ++taken;
    if (alone) break;
    if (taken < batchSize && asked < count) batch += separator;
  }
  return taken;
}

ServiceSession::ServiceSession(platform::Env& env, platform::Ui& ui, tickers::TickerTable& tickers,
                               const ScriptAccount& account, int& tickersAsked, std::string serviceCode,
                               std::string serviceName)
    : ModemSession(env, ui),
      tickers_(tickers),
      account_(account),
      tickersAsked_(tickersAsked),
      serviceCode_(std::move(serviceCode)),
      serviceName_(std::move(serviceName)) {}

ServiceSession::~ServiceSession() { tickerList_.reset(); }

void ServiceSession::loadTickers() {
  tickerList_.reset();
  tickerList_ = std::make_unique<tickers::TickerList>(tickers_, serviceCode_, serviceName_);
  tickerList_->load();
}

void ServiceSession::requireLowCostWindow(int startHour, int endHour) {
  if (inLowCostWindow(env().localTime(), startHour, endHour)) return;
  unavailable_ = true;
  unavailableMessage_ = "Cancelling " + serviceName_ + " -- outside of low-cost time\r\n";
}

int ServiceSession::runPromptLoop(const std::vector<Prompt>& prompts, int batchSize, const std::string& separator) {
  LoopState state;
  batchSum_ = 0;
  promptLoop(prompts, batchSize, separator, state);
  return endDialogue(state, batchSize);
}

int ServiceSession::sendNextBatch(int batchSize, const std::string& separator, LoopState& state) {
  std::string batch;
  int n = buildBatch(tickers_, tickersAsked_, batchSize, separator, batch);
  if (n == 0) return 0;
  showStatus("Asking for quotes " + std::to_string(tickersAsked_) + " of " + std::to_string(tickers_.tickerCount()));
  sendLine(batch);
  state.waitSeconds = n * 5;
  batchSum_ += n;
  return n;
}

void ServiceSession::askForSymbols(int batchSize, const std::string& separator, LoopState& state) {
  if (sendNextBatch(batchSize, separator, state) == 0) state.done = Done::Finished;
}

void ServiceSession::promptLoop(const std::vector<Prompt>& prompts, int batchSize, const std::string& separator,
                                LoopState& state) {
  std::vector<std::string> texts;
  for (const Prompt& prompt : prompts) texts.push_back(prompt.text);
  state.waitSeconds = 15;
  state.leave = false;
  while (state.done == Done::None && !state.leave && port().carrier()) {
    int r = state.r = waitForAny(static_cast<long>(state.waitSeconds) * 18, texts);
    if (r == kWaitEscape) break;
    int event = r;
    if (r >= 0) {
      showStatus("Received item " + prompts[static_cast<size_t>(r)].text + " (" + std::to_string(r) + ")");
      event = prompts[static_cast<size_t>(r)].event;
    }
    if (r >= 0 && event == kReadyForSymbols) {
      askForSymbols(batchSize, separator, state);
      if (state.r == kWaitEscape) break;
      if (state.r == kCarrierLost) state.done = Done::Stopped;
    } else if (r >= 0 && handleEvent(event, state)) {
    } else if (r == kTimedOut) {
      showStatus("Still waiting....");
      waitTransmitIdle();
    } else if (r == kCarrierLost) {
      state.done = Done::Stopped;
    } else {
      showStatus("Event " + std::to_string(r) + " occurred");
      pauseSeconds(1);
      sendChar('\r');
    }
  }
}

int ServiceSession::endDialogue(const LoopState& state, int batchSize) {
  int result = state.r;
  // A dialogue that stopped because the line went, after a prompt had
  // matched or before any came, did not get the quotes: it must say so, or
  // the download would end as if it had and never redial.
  if (state.done != Done::Finished && result >= 0 && !port().carrier()) result = kCarrierLost;
  farewell();
  hangUp();
  if (state.done == Done::Finished) return 0;
  if (result == kWaitEscape) return kWaitEscape;
  if (tickersAsked_ >= batchSize) tickersAsked_ -= batchSize;
  return result;
}

}  // namespace qmx::download
