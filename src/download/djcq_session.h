#pragma once

#include "download/service_session.h"

namespace qmx::download {

// Dow Jones //CQ: current quotes in batches of five, a note in DJNEWS.LOG
// of every symbol with news waiting, and, when asked, those stories
// fetched into DJNEWS.TXT. Evenings and weekends only.
class DjcqSession : public ServiceSession {
 public:
  static constexpr int kBatchSize = 5;
  DjcqSession(platform::Env& env, platform::Ui& ui, tickers::TickerTable& tickers, const ScriptAccount& account,
              int& tickersAsked, bool fetchNews,
              std::unique_ptr<platform::SerialLine> line = std::make_unique<platform::SerialPort>());
  ~DjcqSession() override;
  int runDialogue() override;

 protected:
  bool handleEvent(int event, LoopState& state) override;
  void farewell() override;

 private:
  void enterDatabase();
  void noteNews(const std::string& text);
  void fetchNews();
  void closeNewsLog();
  bool fetchNews_;
  int newsLog_ = -1;  // appended to while quotes are asked
};

}  // namespace qmx::download
