#pragma once

#include "download/service_session.h"

namespace qmx::download {

// GEnie's quote service: the logon script leaves the user at "Enter
// Ticker"; batches of 30 symbols, evenings and weekends only.
class GenieSession : public ServiceSession {
 public:
  static constexpr int kBatchSize = 30;
  GenieSession(platform::Env& env, platform::Ui& ui, tickers::TickerTable& tickers, const ScriptAccount& account,
               int& tickersAsked,
               std::unique_ptr<platform::SerialLine> line = std::make_unique<platform::SerialPort>());
  int runDialogue() override;

 protected:
  bool handleEvent(int event, LoopState& state) override;
  void farewell() override;
};

}  // namespace qmx::download
