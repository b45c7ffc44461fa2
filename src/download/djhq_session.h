#pragma once

#include <string>

#include "download/service_session.h"
#include "download/session_log.h"
#include "platform/text_file.h"

namespace qmx::download {

// Dow Jones //HQ: the price history of every symbol in TICKER.HQ, page by
// page, each into <symbol>.DJH beside the capture file. A symbol whose
// history file exists is passed over, so a redial goes on where the last
// call stopped.
class DjhqSession : public ServiceSession {
 public:
  static constexpr int kMaxPages = 22;
  DjhqSession(platform::Env& env, platform::Ui& ui, tickers::TickerTable& tickers, const ScriptAccount& account,
              int& tickersAsked, SessionLog& output, std::string captureFile,
              std::unique_ptr<platform::SerialLine> line = std::make_unique<platform::SerialPort>());
  int runDialogue() override;
  void loadTickers() override {}  // the list is TICKER.HQ

 private:
  // The next symbol of TICKER.HQ without a history file; empty at the end.
  std::string nextSymbol(platform::TextReader& list);
  std::string historyFile(const std::string& symbol) const;
  void askForHistory();
  void farewell() override;

  SessionLog& output_;
  std::string captureFile_;
  std::string directory_;
  std::string tempFile_;
  std::string symbol_;
};

}  // namespace qmx::download
