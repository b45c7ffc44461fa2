#include "download/service_session.h"

#include <algorithm>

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
                               std::string serviceName, std::unique_ptr<platform::SerialLine> line)
    : ModemSession(env, ui, std::move(line)),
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
  int start = tickersAsked_;
  int n = buildBatch(tickers_, tickersAsked_, batchSize, separator, batch);
  if (n == 0) return 0;
  batchStart_ = start;
  batchEnd_ = tickersAsked_;
  showStatus("Asking for quotes " + std::to_string(tickersAsked_) + " of " + std::to_string(tickers_.tickerCount()));
  sendLine(batch);
  state.waitSeconds = n * 5;
  batchSum_ += n;
  return n;
}

void ServiceSession::batchAnswered() {
  if (batchEnd_ <= batchStart_) return;
  // Only what lies beyond the positions already counted: a redial asks
  // the last batch again, and part of it may have been answered before.
  answers_->answered += std::max(0, batchEnd_ - std::max(batchStart_, answers_->through));
  answers_->through = std::max(answers_->through, batchEnd_);
  batchStart_ = batchEnd_ = 0;
}

void ServiceSession::askForSymbols(int batchSize, const std::string& separator, LoopState& state) {
  if (sendNextBatch(batchSize, separator, state) == 0) state.done = Done::Finished;
}

void ServiceSession::promptLoop(const std::vector<Prompt>& prompts, int batchSize, const std::string& separator,
                                LoopState& state) {
  std::vector<std::string> texts;
  texts.reserve(prompts.size());
  for (const Prompt& prompt : prompts) texts.push_back(prompt.text);
  state.waitSeconds = 15;
  state.leave = false;
  uint32_t waitingSince = env().ticks();  // the first of a run of time-outs began
  while (state.done == Done::None && !state.leave && port().carrier()) {
    // Quotes that cannot be kept are not worth the line's time.
    if (!captureError().empty()) {
      state.done = Done::Stopped;
      break;
    }
    if (state.r != kTimedOut) waitingSince = env().ticks();
    int r = state.r = waitForAny(static_cast<long>(state.waitSeconds) * 18, texts);
    if (r == kWaitEscape) break;
    int event = r;
    if (r >= 0) {
      showStatus("Received item " + prompts[static_cast<size_t>(r)].text + " (" + std::to_string(r) + ")");
      event = prompts[static_cast<size_t>(r)].event;
    }
    if (r >= 0 && event == kReadyForSymbols) {
      batchAnswered();
      askForSymbols(batchSize, separator, state);
      if (state.r == kWaitEscape) break;
      // A batch cut short by a lost line or a silent host: the dialogue
      // must not go on as if its symbols had been answered.
      if (state.r == kCarrierLost || state.r == kTimedOut) state.done = Done::Stopped;
    } else if (r >= 0 && handleEvent(event, state)) {
    } else if (r == kTimedOut) {
      if (keepWaiting(waitingSince)) {
        waitTransmitIdle();
      } else {
        state.done = Done::Stopped;
      }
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
