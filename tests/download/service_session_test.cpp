/*
 * Exercises the download dialogue machinery without a real line. The low-cost time check and batch
 * building are called directly. EchoDialogue, a minimal ServiceSession, is run against a
 * ScriptedModem whose answer function replies to each line the dialogue sends. Each dialogue test
 * first resets the Session's own ModemSession so the dialogue alone holds the modem's line, then
 * opens that port and, where needed, plays the first prompt before calling runDialogue. The checks
 * read what the modem received, the shared asked counter, the return code and the captured screen.
 */
#include "download/service_session.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "download/test_modem.h"
#include "platform/keys.h"
#include "platform/test_env.h"

namespace qmx::download {
namespace {

using test::ScriptedModem;
using test::Session;

// With weekday 0 as Sunday, the cases expect a window that runs over midnight and stays open at
// weekends. Wednesday 17:59 is shut and 18:00 open. Saturday and Sunday noon are open, Monday noon
// is shut and Monday 0:00 is open. With end 6, Tuesday 5:54 is still open while 5:55 is already
// shut.
TEST(ServiceSession, LowCostWindow) {
  struct Case {
    int weekday, hour, minute, start, end;
    bool open;
  } cases[] = {
      {3, 17, 59, 18, 6, false}, {3, 18, 0, 18, 6, true},  {6, 12, 0, 18, 6, true},
      {0, 12, 0, 20, 6, true},   {2, 5, 54, 20, 6, true},  {2, 5, 55, 20, 6, false},
      {1, 12, 0, 20, 6, false},  {5, 23, 59, 20, 6, true}, {1, 0, 0, 20, 6, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inLowCostWindow(test::weekdayAt(c.weekday, c.hour, c.minute), c.start, c.end), c.open)
        << c.weekday << " " << c.hour << ":" << c.minute;
  }
}

// Calls buildBatch until it returns zero, keeping each batch. buildBatch advances asked past the
// symbols it puts in, so once it stops, asked must equal the table's count.
std::vector<std::string> allBatches(tickers::TickerTable& table, int size, const std::string& separator) {
  std::vector<std::string> batches;
  int asked = 0;
  std::string batch;
  while (buildBatch(table, asked, size, separator, batch) > 0) batches.push_back(batch);
  EXPECT_EQ(asked, table.tickerCount());
  return batches;
}

TEST(ServiceSession, BatchesKeepSignedSymbolsAlone) {
  platform::TestEnv env;
  platform::PlainUi ui(std::tmpfile());
  tickers::TickerTable table(env, ui);
  for (const char* symbol : {"IBM", "+DJI", "XON"}) table.addTicker(symbol);
  // A symbol beginning with + goes in a batch alone: IBM's batch ends before it, keeping its
  // trailing separator, and XON starts a new batch.
  EXPECT_EQ(allBatches(table, 10, ","), (std::vector<std::string>{"IBM,", "+DJI", "XON"}));

  tickers::TickerTable twelve(env, ui);
  for (int i = 0; i < 12; ++i) twelve.addTicker("S" + std::to_string(i));
  // Twelve symbols in batches of five give 5, 5 and the remaining 2; a full batch and the last one
  // carry no trailing separator.
  EXPECT_EQ(allBatches(twelve, 5, " "), (std::vector<std::string>{"S0 S1 S2 S3 S4", "S5 S6 S7 S8 S9", "S10 S11"}));
}

// A dialogue of the simplest kind: "Symbols?" asks for the next batch,
// "Limit" ends it.
class EchoDialogue : public ServiceSession {
 public:
  EchoDialogue(platform::Env& env, platform::Ui& ui, tickers::TickerTable& tickers, int& asked,
               std::unique_ptr<platform::SerialLine> line = std::make_unique<platform::SerialPort>())
      : ServiceSession(env, ui, tickers, account_, asked, "TST", "TEST", std::move(line)) {}
  // A prompt containing Symbols? maps to kReadyForSymbols, on which the loop sends the next ten
  // comma-separated symbols. Limit raises event 1, which handleEvent turns into the end of the
  // dialogue.
  int runDialogue() override { return runPromptLoop({{"Symbols?", kReadyForSymbols}, {"Limit", 1}}, 10, ","); }
  bool handleEvent(int event, LoopState& state) override {
    // Returning false reports any event other than 1 as unhandled by this class.
    if (event != 1) return false;
    state.done = Done::Finished;
    return true;
  }
  // OFF is the line the scripted answers in these tests watch for to hang up.
  void farewell() override { sendLine("OFF"); }

 private:
  ScriptAccount account_;
};

// Each batch is answered with quotes and a fresh Symbols? prompt, and OFF gets a hang-up. So
// twelve symbols go out as a batch of ten and a batch of two, each ended by CR, then OFF, with a
// result of 0 and asked at 12.
TEST(ServiceSession, AsksForEveryBatchAndSaysGoodbye) {
  Session s([](const std::string& line) {
    if (line == "OFF") return std::string(ScriptedModem::kHangUp);
    return std::string("\r\nquotes\r\nSymbols? ");
  });
  tickers::TickerTable table(s.env, *s.ui);
  for (int i = 0; i < 12; ++i) table.addTicker("S" + std::to_string(i));
  int asked = 0;
  s.session.reset();  // the dialogue is the session here
  EchoDialogue dialogue(s.env, *s.ui, table, asked, s.modem.line());
  ASSERT_EQ(dialogue.port().open(0, "2400E71"), 0);
  dialogue.carrierWatch = true;
  dialogue.setEcho(true);
  // The host's first prompt must be played by hand, since the answer function only replies to
  // lines the dialogue sends.
  s.modem.play("Symbols? ");
  EXPECT_EQ(dialogue.runDialogue(), 0);
  EXPECT_EQ(s.modem.received(), "S0,S1,S2,S3,S4,S5,S6,S7,S8,S9\rS10,S11\rOFF\r");
  EXPECT_EQ(asked, 12);
  EXPECT_NE(s.screen().find("Asking for quotes 12 of 12"), std::string::npos);
}

// Quotes that cannot be kept are not worth the line's time: a capture that
// fails ends the dialogue at the next prompt.
TEST(ServiceSession, ACaptureThatCannotBeWrittenEndsTheDialogue) {
  Session s([](const std::string& line) {
    if (line == "OFF") return std::string(ScriptedModem::kHangUp);
    return std::string("\r\nquotes\r\nSymbols? ");
  });
  tickers::TickerTable table(s.env, *s.ui);
  // With 25 symbols and writes failing, only the first batch goes out. The failed capture is
  // noticed at the following prompt, and OFF is sent instead of S10 onward.
  for (int i = 0; i < 25; ++i) table.addTicker("S" + std::to_string(i));
  int asked = 0;
  s.session.reset();
  EchoDialogue dialogue(s.env, *s.ui, table, asked, s.modem.line());
  ASSERT_EQ(dialogue.port().open(0, "2400E71"), 0);
  dialogue.carrierWatch = true;
  ASSERT_TRUE(dialogue.openCapture("CAP.CIS", "wb"));
  // From here on the env fails every write, after the capture file has already been opened.
  s.env.failWritesAfter(0);
  s.modem.play("Symbols? ");
  dialogue.runDialogue();
  EXPECT_FALSE(dialogue.captureError().empty());
  EXPECT_EQ(s.modem.received(), "S0,S1,S2,S3,S4,S5,S6,S7,S8,S9\rOFF\r");
}

TEST(ServiceSession, AnInterruptedDialogueLeavesTheLastBatchToAskAgain) {
  struct Case {
    int symbols;
    int batchesBeforeHangUp;
    int askedAfter;
  } cases[] = {{35, 3, 20}, {5, 1, 5}};
  for (const Case& c : cases) {
    int batches = 0;
    // batches counts the lines the modem receives; the answer re-prompts until that count reaches
    // batchesBeforeHangUp, then hangs up.
    Session s([&](const std::string&) {
      return ++batches >= c.batchesBeforeHangUp ? std::string(ScriptedModem::kHangUp) : std::string("\r\nSymbols? ");
    });
    tickers::TickerTable table(s.env, *s.ui);
    for (int i = 0; i < c.symbols; ++i) table.addTicker("S" + std::to_string(i));
    int asked = 0;
    s.session.reset();
    EchoDialogue dialogue(s.env, *s.ui, table, asked, s.modem.line());
    ASSERT_EQ(dialogue.port().open(0, "2400E71"), 0);
    dialogue.carrierWatch = true;
    s.modem.play("Symbols? ");
    EXPECT_EQ(dialogue.runDialogue(), kCarrierLost);
    EXPECT_EQ(asked, c.askedAfter) << c.symbols;
  }
}

TEST(ServiceSession, ADialogueWithoutCarrierIsNoSuccess) {
  Session s([](const std::string&) { return std::string(); });
  tickers::TickerTable table(s.env, *s.ui);
  table.addTicker("IBM");
  int asked = 0;
  s.session.reset();
  EchoDialogue dialogue(s.env, *s.ui, table, asked, s.modem.line());
  ASSERT_EQ(dialogue.port().open(0, "2400E71"), 0);
  // The line is gone before the loop starts, so nothing is sent and the result is carrier lost
  // rather than success.
  s.modem.hangUpLine();
  EXPECT_EQ(dialogue.runDialogue(), kCarrierLost);  // so that the download dials again
  EXPECT_EQ(asked, 0);
}

TEST(ServiceSession, WithoutATerminalASilentHostEndsTheStillWaitingLoop) {
  // The host stays silent except for a hang-up on OFF. The loop shows Still waiting, ends with
  // kTimedOut with the one symbol unanswered, and still sends OFF.
  Session s(
      [](const std::string& line) { return line == "OFF" ? std::string(ScriptedModem::kHangUp) : std::string(); });
  tickers::TickerTable table(s.env, *s.ui);
  table.addTicker("IBM");
  int asked = 0;
  s.session.reset();
  EchoDialogue dialogue(s.env, *s.ui, table, asked, s.modem.line());
  ASSERT_EQ(dialogue.port().open(0, "2400E71"), 0);
  dialogue.carrierWatch = true;
  dialogue.setSilenceLimit(3 * 270);  // three of the dialogue's first waits
  EXPECT_EQ(dialogue.runDialogue(), kTimedOut);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(dialogue.tickersUnanswered(), 1);
  std::string screen = s.screen();
  EXPECT_NE(screen.find("Still waiting...."), std::string::npos);
  EXPECT_NE(screen.find("No answer for 44 seconds"), std::string::npos);
  EXPECT_EQ(s.modem.received(), "OFF\r");
}

TEST(ServiceSession, EscapeStopsTheDialogueWhereItIs) {
  Session s([](const std::string&) { return std::string(); });
  tickers::TickerTable table(s.env, *s.ui);
  for (int i = 0; i < 25; ++i) table.addTicker("S" + std::to_string(i));
  int asked = 20;
  s.session.reset();
  EchoDialogue dialogue(s.env, *s.ui, table, asked, s.modem.line());
  ASSERT_EQ(dialogue.port().open(0, "2400E71"), 0);
  // ESC is already waiting when the loop starts. It returns kWaitEscape with asked still at its
  // starting 20.
  s.ui->stuffKeys({platform::kKeyEsc});
  EXPECT_EQ(dialogue.runDialogue(), kWaitEscape);
  EXPECT_EQ(asked, 20);
}

TEST(ServiceSession, OutsideItsWindowTheServiceIsNotCalled) {
  class EveningService : public EchoDialogue {
   public:
    using EchoDialogue::EchoDialogue;
    // A local subclass calls requireLowCostWindow(18, 6) through check(). The cancellation message
    // uses the name TEST given in EchoDialogue's constructor.
    void check() { requireLowCostWindow(18, 6); }
  };
  platform::TestEnv env;
  platform::PlainUi ui(std::tmpfile());
  tickers::TickerTable table(env, ui);
  int asked = 0;
  // At Wednesday 17:59, one minute before the window, the service is unavailable and
  // selfIfAvailable gives null.
  env.setTime(test::weekdayAt(3, 17, 59));
  EveningService early(env, ui, table, asked);
  early.check();
  EXPECT_FALSE(early.isAvailable());
  EXPECT_EQ(early.selfIfAvailable(), nullptr);
  EXPECT_EQ(early.unavailableMessage(), "Cancelling TEST -- outside of low-cost time\r\n");

  // At 18:00 the same service is available and its message is empty.
  env.setTime(test::weekdayAt(3, 18, 0));
  EveningService onTime(env, ui, table, asked);
  onTime.check();
  EXPECT_TRUE(onTime.isAvailable());
  EXPECT_EQ(onTime.unavailableMessage(), "");
}

}  // namespace
}  // namespace qmx::download
