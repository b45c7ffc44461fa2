#pragma once

#include <memory>
#include <string>
#include <vector>

#include "download/logon_script.h"
#include "download/modem_session.h"
#include "tickers/ticker_table.h"

namespace qmx::download {

// True when a service with a cheap evening rate may be called: all weekend,
// on weekdays from the start hour on and until 5 minutes before the end hour.
bool inLowCostWindow(const platform::LocalTime& now, int startHour, int endHour);

// The next batch of symbols to ask for, from position `asked` on: at most
// `batchSize` symbols joined by the separator (a separator follows every
// symbol while the batch has room and more symbols remain). A symbol that
// begins with "+", "-" or "/" always travels alone. Returns the number of
// symbols taken, and advances `asked` by it.
int buildBatch(const tickers::TickerTable& table, int& asked, int batchSize, const std::string& separator,
               std::string& batch);

// The first word of a line the service sent or a list file holds; empty
// when the line has none.
std::string firstWord(const std::string& line);

// A text a dialogue waits for and what it means to it.
struct Prompt {
  std::string text;
  int event;
};

// Event 0 in every dialogue: the service wants the next symbols.
inline constexpr int kReadyForSymbols = 0;

// The symbols of a download that got their answer, kept across its redials
// like tickersAsked. A batch counts once the service has answered it in
// full: it came back ready for more, or (CompuServe) every quote line or
// the prompt arrived. A batch asked again after a redial is not counted
// twice.
struct AnswerTally {
  int answered = 0;  // symbols of the ticker table answered
  int through = 0;   // table position up to which batches were counted
};

// What every service dialogue shares: a service code that names its files,
// the account the logon script uses, the tickers to ask for, the hours in
// which the service may be called, and the prompt-driven loop that asks
// for the tickers in batches.
class ServiceSession : public ModemSession {
 public:
  ServiceSession(platform::Env& env, platform::Ui& ui, tickers::TickerTable& tickers, const ScriptAccount& account,
                 int& tickersAsked, std::string serviceCode, std::string serviceName,
                 std::unique_ptr<platform::SerialLine> line = std::make_unique<platform::SerialPort>());
  ~ServiceSession() override;

  virtual int runDialogue() = 0;
  virtual void loadTickers();
  // Files of their own a dialogue stored whole (a //HQ history each).
  virtual int filesStored() const { return 0; }
  bool isAvailable() const { return !unavailable_; }
  ServiceSession* selfIfAvailable() { return unavailable_ ? nullptr : this; }
  std::string unavailableMessage() const { return unavailable_ ? unavailableMessage_ : std::string(); }

  const ScriptAccount& account() const { return account_; }
  const std::string& serviceCode() const { return serviceCode_; }
  const std::string& serviceName() const { return serviceName_; }
  tickers::TickerTable& tickers() { return tickers_; }
  int& tickersAsked() { return tickersAsked_; }
  // Where answered symbols are counted; the driver hands every attempt of
  // a download the same tally. Without one the session keeps its own.
  void keepAnswersIn(AnswerTally& tally) { answers_ = &tally; }
  const AnswerTally& answers() const { return *answers_; }
  // Symbols of the loaded ticker table still without an answer, for "N
  // tickers were not answered" after a download that did not finish.
  int tickersUnanswered() { return tickers_.tickerCount() - answers_->answered; }
  // Symbols sent by this attempt.
  int batchSum() const { return batchSum_; }

 protected:
  // Marks the service unavailable when the local time is outside its window.
  void requireLowCostWindow(int startHour, int endHour);

  enum class Done { None, Finished, Stopped };
  struct LoopState {
    int waitSeconds = 15;
    Done done = Done::None;
    int r = 0;           // the last wait result
    bool leave = false;  // back to the dialogue's own loop
  };
  // The whole shared dialogue: the prompt loop, the farewell, the hang-up
  // and the result.
  int runPromptLoop(const std::vector<Prompt>& prompts, int batchSize, const std::string& separator);
  // The prompt loop alone: runs until the dialogue is done, ESC, a lost
  // carrier, or an event handler asks to leave.
  void promptLoop(const std::vector<Prompt>& prompts, int batchSize, const std::string& separator, LoopState& state);
  // Farewell and hang-up; the result, with the last batch given back for a
  // redial when the dialogue did not finish.
  int endDialogue(const LoopState& state, int batchSize);
  // Sends the next batch as one line, with its status and the wait it
  // earns (5 seconds a symbol); 0 when every symbol was asked.
  int sendNextBatch(int batchSize, const std::string& separator, LoopState& state);
  // Event 0: the next batch, by default sent as one line. A handler that
  // sets state.r to kTimedOut or kCarrierLost stops the dialogue.
  virtual void askForSymbols(int batchSize, const std::string& separator, LoopState& state);
  // The batch sent last has been answered in full.
  void batchAnswered();
  // The dialogue's own events: true when handled.
  virtual bool handleEvent(int event, LoopState& state) { return false; }
  virtual void farewell() {}
  int batchSum_ = 0;  // symbols asked by this attempt

 private:
  AnswerTally ownAnswers_;
  AnswerTally* answers_ = &ownAnswers_;
  int batchStart_ = 0, batchEnd_ = 0;  // table positions of the batch sent last
  tickers::TickerTable& tickers_;
  const ScriptAccount& account_;
  int& tickersAsked_;
  std::unique_ptr<tickers::TickerList> tickerList_;
  bool unavailable_ = false;
  std::string unavailableMessage_;
  std::string serviceCode_;
  std::string serviceName_;
};

}  // namespace qmx::download
