#include <gtest/gtest.h>

#include <algorithm>

#include "download/cis_session.h"
#include "download/genie_session.h"
#include "download/test_modem.h"
#include "platform/test_env.h"

namespace qmx::download {
namespace {

using test::ScriptedModem;
using test::Session;

const ScriptAccount kAccount{"joe", "secret"};

void addTickers(tickers::TickerTable& table, int count) {
  for (int i = 0; i < count; ++i) table.addTicker("S" + std::to_string(i));
}

// Basic Quotes as it answers: the echo of every request line, then one
// quote line per symbol, fewer when a symbol is unknown, then the prompt.
std::string basicQuotes(const std::string& line) {
  if (line == "Go Bas14") return "Go Bas14\r\n\r\nInterface: ";
  if (line == "120") return "\r\n:";
  if (line == "off") return "\r\nThank you for using CompuServe\r\n";
  if (line.empty()) return "";
  std::string reply = line + "\r\n";
  size_t symbols = 1 + static_cast<size_t>(std::count(line.begin(), line.end(), ','));
  if (symbols < 10) symbols -= 1;  // the last batch meets an unknown symbol
  for (size_t i = 0; i < symbols; ++i) reply += "\rQ" + std::to_string(i) + "|" + std::to_string(10 + i) + "\r\n";
  if (symbols < 10) reply += "\r:";
  return reply;
}

TEST(CisSession, AsksEveryBatchAndCapturesTheQuoteLines) {
  Session s(basicQuotes);
  tickers::TickerTable table(s.env, *s.ui);
  addTickers(table, 12);
  int asked = 0;
  s.session.reset();
  CisSession cis(s.env, *s.ui, table, kAccount, asked, s.modem.line());
  ASSERT_EQ(cis.port().open(0, "2400E71"), 0);
  cis.carrierWatch = true;
  ASSERT_TRUE(cis.openCapture("RAW.CIS", "wb"));
  EXPECT_EQ(cis.runDialogue(), 0);
  EXPECT_EQ(asked, 12);
  cis.closeCapture();
  std::string sent = s.modem.received();
  EXPECT_EQ(sent.rfind("Go Bas14\r120\rS0,S1,S2,S3,S4,S5,S6,S7,S8,S9\rS10,S11\r\r\roff\r", 0), 0u) << sent;
  std::string capture = test::readText(s.dir.file("RAW.CIS"));
  EXPECT_EQ(capture.find("Go Bas14"), std::string::npos);  // the echo is swallowed
  EXPECT_NE(capture.find("Q0:10\r\nQ1:11"), std::string::npos);
  EXPECT_NE(capture.find("Q9:19\r\n"), std::string::npos);
  EXPECT_NE(capture.find("Q0:10\r\n:"), std::string::npos);  // the early prompt, its CR gone
  EXPECT_EQ(capture.find("\rQ"), std::string::npos);
  EXPECT_EQ(cis.tickersUnanswered(), 0);
}

TEST(CisSession, AHostSilentMidBatchEndsTheDialogueWithoutATerminal) {
  // One quote line of the second batch, then nothing, the carrier up.
  Session s([](const std::string& line) -> std::string {
    if (line == "S10,S11") return line + "\r\n\rQA|20\r\n";
    return basicQuotes(line);
  });
  tickers::TickerTable table(s.env, *s.ui);
  addTickers(table, 12);
  int asked = 0;
  s.session.reset();
  CisSession cis(s.env, *s.ui, table, kAccount, asked, s.modem.line());
  ASSERT_EQ(cis.port().open(0, "2400E71"), 0);
  cis.carrierWatch = true;
  cis.setSilenceLimit(180);
  ASSERT_TRUE(cis.openCapture("RAW.CIS", "wb"));
  EXPECT_EQ(cis.runDialogue(), kTimedOut);
  cis.closeCapture();
  EXPECT_EQ(asked, 2);  // the redial asks the cut batch again
  EXPECT_EQ(cis.answers().answered, 10);
  EXPECT_EQ(cis.tickersUnanswered(), 2);
  EXPECT_NE(test::readText(s.dir.file("RAW.CIS")).find("S10,S11\r\nQA:20\r\n"), std::string::npos);
  EXPECT_NE(s.modem.received().find("\roff\r"), std::string::npos);  // still logged off
}

// At a terminal a host that stops in the middle of a batch holds the read
// of its quote lines until ESC, which ends the dialogue there and then.
TEST(CisSession, EscapeEndsAReadOfQuoteLinesAtATerminal) {
  uint32_t loggedOffAt = 0;
  Session s([&](const std::string& line) -> std::string {
    if (line.rfind("S0,", 0) == 0) return line + "\r\n\rQA|20\r\n";
    if (line == "off") loggedOffAt = s.env.ticks();
    return basicQuotes(line);
  });
  tickers::TickerTable table(s.env, *s.ui);
  addTickers(table, 12);
  int asked = 0;
  s.session.reset();
  uint32_t pressed = s.env.ticks() + 180;
  test::EscapeAtUi terminal(std::tmpfile(), s.env, pressed);
  CisSession cis(s.env, terminal, table, kAccount, asked, s.modem.line());
  ASSERT_EQ(cis.port().open(0, "2400E71"), 0);
  cis.carrierWatch = true;
  EXPECT_EQ(cis.runDialogue(), kWaitEscape);
  // Between ESC and the logoff only the farewell's pause and drain, three
  // seconds, not the rest of the batch's 50.
  ASSERT_NE(loggedOffAt, 0u);
  EXPECT_LE(loggedOffAt - pressed, 4 * 18u);
}

TEST(CisSession, AMenuRestartsBasicQuotes) {
  int starts = 0;
  Session s([&](const std::string& line) -> std::string {
    if (line == "Go Bas14")
      return ++starts == 1 ? "Go Bas14\r\n\r\nEnter choice!" : std::string(ScriptedModem::kHangUp);
    return "";
  });
  tickers::TickerTable table(s.env, *s.ui);
  addTickers(table, 3);
  int asked = 0;
  s.session.reset();
  CisSession cis(s.env, *s.ui, table, kAccount, asked, s.modem.line());
  ASSERT_EQ(cis.port().open(0, "2400E71"), 0);
  cis.carrierWatch = true;
  EXPECT_EQ(cis.runDialogue(), kCarrierLost);
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(asked, 0);
}

TEST(GenieSession, PagesThroughAndGivesBackTheLastBatchWhenTheLineDrops) {
  int batches = 0;
  Session s(
      [&](const std::string& line) -> std::string {
        if (line.empty()) return "\r\nEnter Ticker: ";
        if (++batches == 2) return ScriptedModem::kHangUp;
        return "\r\nquotes\r\nPress <RETURN> or <S>croll? ";
      },
      3);  // the dialogue looks for stray text before the service can answer
  tickers::TickerTable table(s.env, *s.ui);
  addTickers(table, 45);
  int asked = 0;
  s.session.reset();
  s.env.setTime(test::weekdayAt(6, 12, 0));
  GenieSession genie(s.env, *s.ui, table, kAccount, asked, s.modem.line());
  ASSERT_TRUE(genie.isAvailable());
  ASSERT_EQ(genie.port().open(0, "2400E71"), 0);
  genie.carrierWatch = true;
  // The dialogue drains what is waiting when it begins; the service
  // prompts again on an idle line.
  s.modem.play("Enter Ticker: ");
  s.modem.repromptWhenIdle("\r\nEnter Ticker: ", 36);
  EXPECT_EQ(genie.runDialogue(), kCarrierLost);
  EXPECT_EQ(asked, 15);  // 30 and 15 asked; the 15 go again on the redial
}

TEST(GenieSession, RefusedOnAWeekdayAfternoon) {
  platform::TestEnv env;
  platform::PlainUi ui(std::tmpfile());
  tickers::TickerTable table(env, ui);
  int asked = 0;
  env.setTime(test::weekdayAt(3, 17, 59));
  GenieSession genie(env, ui, table, kAccount, asked);
  EXPECT_EQ(genie.unavailableMessage(), "Cancelling GENIE -- outside of low-cost time\r\n");
}

}  // namespace
}  // namespace qmx::download
