#include "download/djcq_session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "download/test_modem.h"

namespace qmx::download {
namespace {

using test::ScriptedModem;
using test::Session;

const ScriptAccount kAccount{"joe", "secret"};

// //CQ as it answers: quotes for a batch, news noted for the first one,
// stories on request, and the disconnect.
std::string currentQuotes(const std::string& line) {
  if (line == "//CQE") return "\r\nENTER QUERY";
  if (line == "DISC") return "\r\nDISCONNECTED\r\n";
  if (line == "bye" || line.empty()) return "";
  if (line[0] == '.') return "\r\nStory on " + line.substr(1) + "\r\nANOTHER REQUEST";
  std::string reply = "\r\n" + line + " quotes\r\n";
  if (line.rfind("S0 ", 0) == 0) reply += "NEWS AVAILABLE FOR IBM, DEC, XON\r\n";
  return reply + "\r\n\r\n   ";
}

class DjcqSessionTest : public ::testing::TestWithParam<bool> {};

TEST_P(DjcqSessionTest, AsksInFivesAndKeepsTheNews) {
  bool fetchNews = GetParam();
  Session s(currentQuotes);
  test::writeText(s.dir.file("DJNEWS.LOG"), fetchNews ? "" : "OLD\n");
  tickers::TickerTable table(s.env, *s.ui);
  for (int i = 0; i < 7; ++i) table.addTicker("S" + std::to_string(i));
  int asked = 0;
  s.session.reset();
  s.env.setTime(test::weekdayAt(0, 12, 0));
  DjcqSession cq(s.env, *s.ui, table, kAccount, asked, fetchNews, s.modem.line());
  ASSERT_TRUE(cq.isAvailable());
  ASSERT_EQ(cq.port().open(0, "2400E71"), 0);
  cq.carrierWatch = true;
  ASSERT_TRUE(cq.openCapture("RAW.DJC", "wb"));
  EXPECT_EQ(cq.runDialogue(), 0);
  EXPECT_EQ(asked, 7);
  std::string sent = s.modem.received();
  std::string expected = "//CQE\rS0 S1 S2 S3 S4\rS5 S6\r";
  if (fetchNews) expected += ".IBM\r.DEC\r.XON\r";
  expected += "DISC\rbye\r";
  EXPECT_EQ(sent.rfind(expected, 0), 0u) << sent;
  if (fetchNews) {
    EXPECT_FALSE(std::filesystem::exists(s.dir.file("DJNEWS.LOG")));  // every entry was asked for
    std::string stories = test::readText(s.dir.file("DJNEWS.TXT"));
    EXPECT_NE(stories.find("Story on XON"), std::string::npos);
  } else {
    EXPECT_EQ(test::readText(s.dir.file("DJNEWS.LOG")), "OLD\n IBM\n DEC\n XON\r\n");  // it grows
    EXPECT_FALSE(std::filesystem::exists(s.dir.file("DJNEWS.TXT")));
  }
}

INSTANTIATE_TEST_SUITE_P(NewsOnAndOff, DjcqSessionTest, ::testing::Bool());

TEST(DjcqSession, ANewsFetchCutShortKeepsTheLogForNextTime) {
  Session s([](const std::string& line) -> std::string {
    if (line == "//CQE") return "\r\nENTER QUERY";
    if (line == ".DEC") return ScriptedModem::kHangUp;
    if (line[0] == '.') return "\r\nStory\r\nANOTHER REQUEST";
    return "\r\nquotes\r\nNEWS AVAILABLE FOR IBM, DEC\r\n\r\n\r\n   ";
  });
  tickers::TickerTable table(s.env, *s.ui);
  table.addTicker("IBM");
  int asked = 0;
  s.session.reset();
  s.env.setTime(test::weekdayAt(6, 12, 0));
  DjcqSession cq(s.env, *s.ui, table, kAccount, asked, true, s.modem.line());
  ASSERT_EQ(cq.port().open(0, "2400E71"), 0);
  cq.carrierWatch = true;
  EXPECT_EQ(cq.runDialogue(), 0);  // the quotes were all asked for
  EXPECT_EQ(test::readText(s.dir.file("DJNEWS.LOG")), " IBM\n DEC\r\n");
}

// The line drops with the answer to the last batch still queued, so the
// news fetch that follows finds bytes waiting that can no longer be read.
// At a terminal or not, the call ends within 5 seconds, without spinning
// on the line, as one that did not finish; the news waits for next time.
TEST(DjcqSession, ALineLostWithItsAnswerQueuedEndsTheCallSoon) {
  struct Case {
    bool atTerminal, deviceGone;
  } cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.deviceGone ? "device gone" : "carrier lost") + (c.atTerminal ? " at a terminal" : ""));
    ScriptedModem* modem = nullptr;
    uint32_t droppedAt = 0;
    long callsAtDrop = 0;
    Session s([&](const std::string& line) -> std::string {
      if (line == "//CQE") return "\r\nENTER QUERY";
      if (line.empty() || line == "bye" || line == "DISC" || line[0] == '.') return "";
      droppedAt = s.env.ticks();
      callsAtDrop = modem->portCalls();
      std::string answer = "\r\nIBM 45 1/4\r\nNEWS AVAILABLE FOR IBM\r\nDEC 12";
      if (c.deviceGone) return answer + ScriptedModem::kHangUp;
      modem->carrierDetect = false;
      return answer;
    });
    modem = &s.modem;
    test::writeText(s.dir.file("DJNEWS.LOG"), " IBM\n");
    tickers::TickerTable table(s.env, *s.ui);
    table.addTicker("IBM");
    table.addTicker("DEC");
    int asked = 0;
    s.session.reset();
    s.env.setTime(test::weekdayAt(6, 21, 0));
    test::TerminalUi terminal(std::tmpfile());
    DjcqSession cq(s.env, c.atTerminal ? static_cast<platform::Ui&>(terminal) : *s.ui, table, kAccount, asked, true,
                   s.modem.line());
    ASSERT_EQ(cq.port().open(0, "2400E71"), 0);
    cq.carrierWatch = true;
    EXPECT_EQ(cq.runDialogue(), kCarrierLost);
    EXPECT_LE(s.env.ticks() - droppedAt, 91u);
    EXPECT_LT(s.modem.portCalls() - callsAtDrop, 2000);
    EXPECT_EQ(test::readText(s.dir.file("DJNEWS.LOG")), " IBM\n");
  }
}

// At a terminal a service that never falls quiet holds the news fetch's
// drain until ESC, which ends the fetch; the quotes were all answered, and
// the news waits for the next call.
TEST(DjcqSession, EscapeEndsTheNewsFetchAtATerminal) {
  Session s([](const std::string& line) -> std::string {
    if (line == "//CQE") return "\r\nENTER QUERY";
    if (line == "DISC") return "\r\nDISCONNECTED\r\n";
    if (line.empty() || line == "bye" || line[0] == '.') return "";
    return "\r\nIBM 45 1/4\r\n\r\n\r\n   NEWS FLASH\r\n";
  });
  test::writeText(s.dir.file("DJNEWS.LOG"), " IBM\n");
  tickers::TickerTable table(s.env, *s.ui);
  table.addTicker("IBM");
  int asked = 0;
  s.session.reset();
  s.env.setTime(test::weekdayAt(6, 21, 0));
  uint32_t pressed = s.env.ticks() + 600;
  test::EscapeAtUi terminal(std::tmpfile(), s.env, pressed);
  DjcqSession cq(s.env, terminal, table, kAccount, asked, true, s.modem.line());
  ASSERT_EQ(cq.port().open(0, "2400E71"), 0);
  cq.carrierWatch = true;
  s.modem.repromptWhenIdle("NEWS FLASH\r\n", 1);
  EXPECT_EQ(cq.runDialogue(), 0);
  EXPECT_GE(static_cast<int32_t>(s.env.ticks() - pressed), 0);
  EXPECT_EQ(test::readText(s.dir.file("DJNEWS.LOG")), " IBM\n");
  EXPECT_NE(s.modem.received().find("DISC\rbye\r"), std::string::npos) << s.modem.received();
}

TEST(DjcqSession, RefusedAtFiveFiftyFiveOnATuesday) {
  platform::TestEnv env;
  platform::PlainUi ui(std::tmpfile());
  tickers::TickerTable table(env, ui);
  int asked = 0;
  env.setTime(test::weekdayAt(2, 5, 54));
  EXPECT_TRUE(DjcqSession(env, ui, table, kAccount, asked, false).isAvailable());
  env.setTime(test::weekdayAt(2, 5, 55));
  EXPECT_EQ(DjcqSession(env, ui, table, kAccount, asked, false).unavailableMessage(),
            "Cancelling DJNS -- outside of low-cost time\r\n");
}

}  // namespace
}  // namespace qmx::download
