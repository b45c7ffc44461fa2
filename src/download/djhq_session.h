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
  int filesStored() const override { return stored_; }

 private:
  // The next symbol of TICKER.HQ without a history file; empty at the end.
  std::string nextSymbol(platform::TextReader& list);
  std::string historyFile(const std::string& symbol) const;
  void askForHistory();
  void farewell() override;

  // What the host said, one handler each.
  void handle(int event);
  void onReady();
  void onPageHeader();
  void onPageEnd();
  void onFinalPage();
  void onResynchronise();
  void onTimedOut();
  void onOther(int event);

  enum class Done { None, Window, Exhausted, Stopped };

  SessionLog& output_;
  std::string captureFile_;
  std::string directory_;
  std::string tempFile_;
  std::string symbol_;
  // Where the dialogue stands.
  platform::TextReader* list_ = nullptr;  // TICKER.HQ, while it is read
  Done done_ = Done::None;
  bool complete_ = true;     // the last symbol's history is stored whole
  bool headerSeen_ = false;  // a page of this symbol has begun
  int page_ = 0;
  int stored_ = 0;             // histories that took their symbols' names
  int preset_ = 0;             // an event that comes next without waiting
  uint32_t waitingSince_ = 0;  // the first of a run of time-outs began
};

}  // namespace qmx::download
