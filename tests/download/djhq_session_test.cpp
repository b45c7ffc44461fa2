/*
 * Drives DjhqSession against a scripted //HQ service that answers each symbol's "SYM P1" request,
 * and each blank line after it, with one page of history, then checks what was sent and what was
 * stored under RAW. HqRun joins a HistoryService to a Session. It opens the port at 2400E71 with
 * carrier watch and runs one dialogue over the TICKER.HQ that each test writes first. The tests
 * cover skipping stored or unusable symbols, the 22-page cap, failed writes to the temporary
 * capture, a missing list, a silent service and a dropped line.
 */
#include "download/djhq_session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "download/test_modem.h"

namespace qmx::download {
namespace {

using test::ScriptedModem;
using test::Session;

const ScriptAccount kAccount{"joe", "secret"};

// Page n carries one data line dated 9308 followed by 10 + n, so page 1 is 930811 and page 22 is
// 930832; the tests find pages by these dates. A page that is not the last ends with the XOFF and
// XON bytes rather than the closing text and the prompt.
std::string historyPage(const std::string& symbol, int page, bool final) {
  std::string text = "\r\nSTOCK  " + symbol + "  HISTORY\r\nDATE       HIGH    LOW   CLOSE\r\n------\r\n";
  text += "9308" + std::to_string(10 + page) + "  45.50  44.25  45.00\r\n";
  return text + (final ? "THIS IS THE FINAL PAGE OF HISTORICAL DATA\r\n" + std::string("ENTER QUERY OR SEE //HQ HELP.")
                       : std::string("\x13\x11"));
}

// //HQ as it answers: `pages` pages of history for every symbol.
struct HistoryService {
  int pages = 1;
  std::string symbol = {};
  int page = 0;
  bool mute = false;   // requests go unanswered
  // Zero never matches, because page starts at 1; with 2, the first blank line after P1 hangs up.
  int dropAtPage = 0;  // the line goes when this page is asked for
  std::string operator()(const std::string& line) {
    if (line == "//HQ") return "\r\nENTER QUERY OR SEE //HQ HELP.";
    if (line == "DISC") return "\r\nDISCONNECTED\r\n";
    if (line == "bye" || mute) return "";
    // A request ending in " P1" starts a symbol at page 1, and a blank line turns the page only
    // once a symbol has begun. Anything else goes unanswered.
    if (line.size() > 3 && line.substr(line.size() - 3) == " P1") {
      symbol = line.substr(0, line.size() - 3);
      page = 1;
    } else if (line.empty() && !symbol.empty()) {
      ++page;
    } else {
      return "";
    }
    if (page == dropAtPage) return test::ScriptedModem::kHangUp;
    return historyPage(symbol, page, page == pages);
  }
};

struct HqRun {
  // service is declared before s, so it is built before the Session whose answer function calls it
  // through this.
  explicit HqRun(int pages) : service{pages}, s([this](const std::string& line) { return service(line); }) {
    s.session.reset();
    s.env.setTime(test::weekdayAt(0, 12, 0));
    std::filesystem::create_directory(s.dir.file("RAW"));
  }
  int run() {
    tickers::TickerTable table(s.env, *s.ui);
    int asked = 0;
    DjhqSession hq(s.env, *s.ui, table, kAccount, asked, log, "RAW/931201.DJH", s.modem.line());
    EXPECT_EQ(hq.port().open(0, "2400E71"), 0);
    hq.carrierWatch = true;
    // Zero keeps the session's own silence limit.
    if (silenceLimit > 0) hq.setSilenceLimit(silenceLimit);
    int result = hq.runDialogue();
    captureError = hq.captureError();
    return result;
  }
  std::string captureError;
  long silenceLimit = 0;
  test::KeptLog log;
  HistoryService service;
  Session s;
};

TEST(DjhqSession, StoresEachHistoryAndSkipsThoseAlreadyStored) {
  HqRun hq(2);
  // IBM is passed over as already stored, and DEC is requested by its first word only. ../X is
  // refused as a file name, and the blank line stops the list before XON is reached.
  test::writeText(hq.s.dir.file("TICKER.HQ"), "IBM\r\nDEC  Digital\r\n../X\r\n\r\nXON\r\n");
  test::writeText(hq.s.dir.file("RAW/IBM.DJH"), "stored earlier");
  EXPECT_EQ(hq.run(), 0);
  std::string sent = hq.s.modem.received();
  EXPECT_EQ(sent.rfind("//HQ\rDEC P1\r\r\rDISC\rbye\r", 0), 0u) << sent;  // the blank line ends the list
  std::string history = test::readText(hq.s.dir.file("RAW/DEC.DJH"));
  EXPECT_NE(history.find("930811  45.50"), std::string::npos);
  EXPECT_NE(history.find("930812  45.50"), std::string::npos);
  EXPECT_EQ(history.find("DATE"), std::string::npos);  // column headings stay out
  // The first page's header names the security for the converter; the
  // headers of later pages stay out.
  EXPECT_NE(history.find("STOCK  DEC"), std::string::npos);
  EXPECT_EQ(history.find("STOCK", history.find("STOCK") + 1), std::string::npos);
  EXPECT_EQ(history.find('\x13'), std::string::npos);
  EXPECT_EQ(test::readText(hq.s.dir.file("RAW/IBM.DJH")), "stored earlier");
  EXPECT_FALSE(std::filesystem::exists(hq.s.dir.file("X.DJH")));
  EXPECT_NE(hq.log.logged.find("Obtaining History on DEC \n"), std::string::npos) << hq.log.logged;
  EXPECT_NE(hq.log.logged.find("Skipping ../X in TICKER.HQ: not usable as a file name\n"), std::string::npos);
}

// A history that cannot be written whole is not kept under the symbol's
// name, where the next call would pass it over as fetched; nor is what an
// earlier call left in the temporary file.
TEST(DjhqSession, AHistoryThatCannotBeWrittenIsNotKept) {
  struct Case {
    platform::TestEnv::Call call;
    long from;
    int error;
    const char* said;
  };
  // The Write case lets the first write through and fails the later ones; the Create case fails
  // the first create.
  const Case cases[] = {
      {platform::TestEnv::Call::Write, 2, ENOSPC, "Unable to write RAW/_temp.djh: No space left on device"},
      {platform::TestEnv::Call::Create, 1, EMFILE, "Unable to open RAW/_temp.djh: Too many open files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    HqRun hq(2);
    test::writeText(hq.s.dir.file("TICKER.HQ"), "IBM\r\nDEC\r\n");
    test::writeText(hq.s.dir.file("RAW/_temp.djh"), "STOCK  KO  cut short\r\n");
    hq.s.env.failCallsFrom(c.call, c.from, c.error);
    hq.run();
    EXPECT_EQ(hq.captureError, c.said);
    EXPECT_FALSE(std::filesystem::exists(hq.s.dir.file("RAW/IBM.DJH")));
    EXPECT_FALSE(std::filesystem::exists(hq.s.dir.file("RAW/_temp.djh")));
    EXPECT_EQ(hq.s.modem.received().find("DEC P1"), std::string::npos) << "the disk is no better for DEC";
  }
}

TEST(DjhqSession, TakesAtMostTwentyTwoPages) {
  HqRun hq(1000);
  test::writeText(hq.s.dir.file("TICKER.HQ"), "IBM\r\n");
  EXPECT_EQ(hq.run(), 0);
  std::string sent = hq.s.modem.received();
  // Page 1 plus 21 blank-line requests make 22 pages, and one more bare return goes out before
  // DISC; page 23 (930833) is never stored.
  EXPECT_EQ(sent.rfind("//HQ\rIBM P1\r" + std::string(21, '\r') + "\rDISC\r", 0), 0u) << sent;
  std::string history = test::readText(hq.s.dir.file("RAW/IBM.DJH"));
  EXPECT_NE(history.find("930832"), std::string::npos);  // page 22
  EXPECT_EQ(history.find("930833"), std::string::npos);
}

TEST(DjhqSession, WithoutTickerListOnlySaysGoodbye) {
  HqRun hq(1);
  EXPECT_EQ(hq.run(), 0);
  EXPECT_EQ(hq.s.modem.received().rfind("\rDISC\r", 0), 0u);
  EXPECT_EQ(hq.log.logged, "File TICKER.HQ not found\nNo such file or directory\n");
}

TEST(DjhqSession, WithoutATerminalASilentServiceIsNotAskedTheWholeList) {
  HqRun hq(1);
  // With mute set, every request after //HQ goes unanswered, so the silence limit ends the call as
  // kTimedOut while IBM is still being fetched.
  hq.service.mute = true;
  hq.silenceLimit = 2 * 270;  // two of the dialogue's waits
  test::writeText(hq.s.dir.file("TICKER.HQ"), "IBM\r\nDEC\r\nXON\r\n");
  EXPECT_EQ(hq.run(), kTimedOut);
  std::string sent = hq.s.modem.received();
  EXPECT_EQ(sent.rfind("//HQ\rIBM P1\r", 0), 0u) << sent;
  EXPECT_EQ(sent.find("XON"), std::string::npos) << sent;
  EXPECT_NE(sent.find("DISC\r"), std::string::npos) << sent;
  // IBM's history was begun and never finished: no *.DJH conversion reads it.
  EXPECT_FALSE(std::filesystem::exists(hq.s.dir.file("RAW/_temp.djh")));
}

TEST(DjhqSession, ALineLostMidHistoryBringsARedial) {
  HqRun hq(5);
  hq.service.dropAtPage = 2;
  test::writeText(hq.s.dir.file("TICKER.HQ"), "IBM\r\n");
  EXPECT_EQ(hq.run(), kCarrierLost);
  // The line drops when page 2 is requested, so neither DISC nor bye goes out and the unfinished
  // IBM history is not stored.
  EXPECT_EQ(hq.s.modem.received(), "//HQ\rIBM P1\r\r");
  EXPECT_FALSE(std::filesystem::exists(hq.s.dir.file("RAW/IBM.DJH")));
}

}  // namespace
}  // namespace qmx::download
