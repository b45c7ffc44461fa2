/*
 * Runs GEnie's quote dialogue on top of ServiceSession. Symbols go out in comma-joined batches of
 * kBatchSize at the "Enter Ticker" prompt, and a paging prompt is answered with a return. The
 * session leaves with a return and "bye".
 */
#include "download/genie_session.h"

namespace qmx::download {

namespace {

constexpr int kMorePages = 1;

const std::vector<Prompt>& geniePrompts() {
  static const std::vector<Prompt> prompts = {
      {"Enter Ticker", kReadyForSymbols},
      {"Press <RETURN> or <S>croll?", kMorePages},
  };
  return prompts;
}

}  // namespace

GenieSession::GenieSession(platform::Env& env, platform::Ui& ui, tickers::TickerTable& tickers,
                           const ScriptAccount& account, int& tickersAsked, std::unique_ptr<platform::SerialLine> line)
    : ServiceSession(env, ui, tickers, account, tickersAsked, "GEN", "GENIE", std::move(line)) {
  requireLowCostWindow(18, 6);
}

int GenieSession::runDialogue() {
  LoopState state;
  batchSum_ = 0;
  // Rounds repeat until the loop state is done, ESC ended a wait, or the carrier drops.
  while (state.done == Done::None && state.r != kWaitEscape && port().carrier()) {
    drainIfWaiting();
    waitTransmitIdle();
    promptLoop(geniePrompts(), kBatchSize, ",", state);
  }
  return endDialogue(state, kBatchSize);
}

bool GenieSession::handleEvent(int event, LoopState& state) {
  // Other events go back to the caller; a page prompt gets a return and ends this round.
  if (event != kMorePages) return false;
  sendChar('\r');
  state.leave = true;
  return true;
}

void GenieSession::farewell() {
  sendChar('\r');
  sendLine("bye");
}

}  // namespace qmx::download
