#pragma once

#include "download/service_session.h"

namespace qmx::download {

// CompuServe's Basic Quotes: started with "Go Bas14", batches of 10
// symbols, each answered by one quote line per symbol, which goes to the
// capture file as the converter expects it.
class CisSession : public ServiceSession {
 public:
  static constexpr int kBatchSize = 10;
  static constexpr size_t kLineSize = 511;  // 510 characters and the end
  CisSession(platform::Env& env, platform::Ui& ui, tickers::TickerTable& tickers, const ScriptAccount& account,
             int& tickersAsked, std::unique_ptr<platform::SerialLine> line = std::make_unique<platform::SerialPort>());
  int runDialogue() override;

 protected:
  void askForSymbols(int batchSize, const std::string& separator, LoopState& state) override;
  bool handleEvent(int event, LoopState& state) override;
  void farewell() override;

 private:
  // Reads the quote lines of a batch of n symbols: 0, kWaitEscape,
  // kCarrierLost, or kTimedOut when, without a terminal, the host stayed
  // silent for the silence limit. What came is in the capture file.
  int readQuoteLines(int n, int waitSeconds);
};

}  // namespace qmx::download
