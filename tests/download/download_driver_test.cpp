#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "download/download_driver.h"
#include "download/scripted_modem.h"
#include "download/test_modem.h"
#include "platform/test_env.h"
#include "support/temp_dir.h"
#include "tickers/ticker_table.h"
#include "utl/config.h"

#include <filesystem>
#include <set>

namespace qmx::download {
namespace {

// The capture file's name after 1999: YYYMMDD, and a name of six or seven
// digits is an earlier generated one that today's replaces.
TEST(CaptureFileName, GeneratedFromTodayOrKept) {
  test::TempDir tmp;
  std::filesystem::create_directory(tmp.file("CAP"));
  platform::LocalTime today;
  today.year = 2026;
  today.month = 12;
  today.day = 12;
  struct Case {
    std::string setting;
    const char* service;
    std::string name;
  };
  const Case cases[] = {
      {"", "CIS", "1261212.CIS"},
      {tmp.file("CAP"), "CIS", tmp.file("CAP") + "/1261212.CIS"},
      {"NEWDIR/", "GENIE", "NEWDIR/1261212.GEN"},
      {"CAP/1261211.CIS", "CIS", "CAP/1261212.CIS"},
      {"CAP/930315.CIS", "DJHQ", "CAP/1261212.DJH"},
      {"CAP/QUOTES.TXT", "CIS", "CAP/QUOTES.TXT"},
      {"12345.CIS", "CIS", "12345.CIS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(captureFileName(platform::Env::standard(), c.setting, c.service, today), c.name) << c.setting;
  }
}

// A screen that remembers which windows are open, as curses keeps them.
class WindowCountingUi : public platform::PlainUi {
 public:
  using PlainUi::PlainUi;
  bool interactive() const override { return true; }
  platform::Key waitKey(long) override { return platform::kNoKey; }
  bool keyWaiting() override { return false; }
  int openWindow(int top, int left, int bottom, int right, int border, platform::Attribute a,
                 platform::Attribute b) override {
    int id = PlainUi::openWindow(top, left, bottom, right, border, a, b);
    open.insert(id);
    return id;
  }
  void closeWindow(int window) override {
    if (open.erase(window) == 0) ++closedTwiceOrNeverOpened;
    PlainUi::closeWindow(window);
  }
  std::set<int> open;
  int closedTwiceOrNeverOpened = 0;
};

// Every attempt's windows are closed again, once: windows left over cover
// the menus under them and hide the status line of a redial.
TEST(DownloadDriver, AttemptsLeaveNoWindowsBehind) {
  test::TempDir tmp;
  {
    std::FILE* sink = std::fopen("/dev/null", "w");
    WindowCountingUi ui(sink);
    platform::TestEnv env(tmp.path());
    utl::Settings settings;
    settings.MODEMPORT = "1";
    settings.CISSPEED = "2400";
    settings.CISSCR = "NOSUCH";  // ends the attempt before any dial
    tickers::TickerTable tickers(env, ui);
    test::KeptLog output;
    {
      DownloadDriver driver(env, ui, settings, tickers, output);
      ASSERT_EQ(driver.selectService(0), 1);
      size_t before = ui.open.size();
      driver.runDownload(settings.RAW_QUOTE_FILE);
      EXPECT_EQ(ui.open.size(), before) << "every attempt's windows closed";
    }
    EXPECT_TRUE(ui.open.empty());
    EXPECT_EQ(ui.closedTwiceOrNeverOpened, 0);
    std::fclose(sink);
  }
}

// What a redial can mend (a busy line, no carrier, a silent modem) is
// dialled again up to MAX_REDIALS; a modem that is switched off, or a
// logon that fails where nobody watches, ends the download at once.
TEST(DownloadDriver, DialsAgainOnlyWhatARedialCanMend) {
  struct Case {
    std::vector<std::string> dialAnswers;  // one per dial; the last repeats
    bool modemOn;
    int result;
    int attempts;
    size_t dials;
  } cases[] = {
      {{"\r\nBUSY\r\n"}, true, -5, 3, 3},
      {{"\r\nNO CARRIER\r\n"}, true, -5, 3, 3},
      {{""}, true, -5, 3, 3},
      {{"\r\nBUSY\r\n", "\r\nCONNECT 2400\r\n"}, true, kLogonFailed, 2, 2},  // its script waits in vain
      {{"\r\nCONNECT 2400\r\n"}, false, kNoModem, 1, 0},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    test::writeText(tmp.file("CIS.SCR"), "W User ID:\r\n");
    platform::TestEnv env(tmp.path());
    platform::PlainUi ui(std::tmpfile());
    size_t dials = 0;
    test::ScriptedModem modem(env, [&](const std::string& command) -> std::string {
      if (command.rfind("ATD", 0) != 0) return "\r\nOK\r\n";
      ++dials;
      return c.dialAnswers[std::min(dials, c.dialAnswers.size()) - 1];
    });
    modem.clearToSend = c.modemOn;
    utl::Settings settings;
    settings.MODEMPORT = "1";
    settings.CISSPEED = "2400";
    settings.CISPHONE = "5551212";
    settings.MAX_REDIALS = 3;
    tickers::TickerTable tickers(env, ui);
    tickers.addTicker("IBM");
    test::KeptLog output;
    DownloadDriver driver(env, ui, settings, tickers, output);
    int attempts = 0;
    driver.setLineSource([&] {
      ++attempts;
      return modem.line();
    });
    ASSERT_EQ(driver.selectService(0), 1);
    EXPECT_EQ(driver.runDownload(settings.RAW_QUOTE_FILE), c.result) << c.dialAnswers[0];
    EXPECT_EQ(attempts, c.attempts) << c.dialAnswers[0];
    EXPECT_EQ(dials, c.dials) << c.dialAnswers[0];
    EXPECT_FALSE(driver.failure().empty());
  }
}

// A CompuServe download of IBM into CAPTURE.CIS, in a scratch directory,
// over a scripted modem that gives `answer`.
struct CisCall {
  explicit CisCall(test::ScriptedModem::Answer answer) : env(tmp.path()), modem(env, std::move(answer)) {
    test::writeText(tmp.file("CIS.SCR"), "W User ID:\r\n@\r\nS ^M\r\n");
    settings.MODEMPORT = "1";
    settings.CISSPEED = "2400";
    settings.CISPHONE = "5551212";
    settings.CISUSERID = "joe";
    settings.RAW_QUOTE_FILE = "CAPTURE.CIS";
    tickers.addTicker("IBM");
    driver.setLineSource([this] { return modem.line(); });
  }
  test::TempDir tmp;
  platform::TestEnv env;
  platform::PlainUi ui{std::tmpfile()};
  test::ScriptedModem modem;
  utl::Settings settings;
  tickers::TickerTable tickers{env, ui};
  test::KeptLog log;
  DownloadDriver driver{env, ui, settings, tickers, log};
};

// connect.log that cannot be kept ends the call before the logon, under
// its own name: the capture itself was never the trouble.
TEST(DownloadDriver, AConnectLogThatCannotBeWrittenEndsTheCallUnderItsName) {
  CisCall call([](const std::string& command) -> std::string {
    if (command.rfind("ATD", 0) == 0) return "\r\nCONNECT 2400\r\nUser ID:";
    return command.rfind("AT", 0) == 0 ? "\r\nOK\r\n" : "";
  });
  ASSERT_EQ(call.driver.selectService(0), 1);
  call.env.failCall(platform::TestEnv::Call::Sync, 1);  // connect.log's, when the dial is done
  EXPECT_EQ(call.driver.runDownload(call.settings.RAW_QUOTE_FILE), kCaptureFailed);
  EXPECT_EQ(call.driver.failure(), "Unable to write connect.log: Input/output error");
  EXPECT_EQ(call.log.logged.find("CAPTURE.CIS'"), std::string::npos) << call.log.logged;
  EXPECT_EQ(call.modem.received().find("joe"), std::string::npos) << "logged on after the loss";
}

// A capture that cannot be written is known before a call is paid for,
// whether it is there already or still to be made.
TEST(DownloadDriver, ACaptureThatCannotBeWrittenIsFoundBeforeTheDial) {
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing" : "new");
    size_t dials = 0;
    CisCall call([&](const std::string& command) -> std::string {
      dials += command.rfind("ATD", 0) == 0;
      return "\r\nOK\r\n";
    });
    if (existing) test::writeText(call.tmp.file("CAPTURE.CIS"), "IBM 45.25\r\n");
    ASSERT_EQ(call.driver.selectService(0), 1);
    if (existing)
      call.env.failOpenForWriting("CAPTURE.CIS", EROFS);
    else
      call.env.failCall(platform::TestEnv::Call::Create, 1, EACCES);
    EXPECT_EQ(call.driver.runDownload(call.settings.RAW_QUOTE_FILE), kCannotOpenFile);
    EXPECT_EQ(call.driver.failure(), std::string("Unable to write CAPTURE.CIS: ") +
                                         (existing ? "Read-only file system" : "Permission denied"));
    EXPECT_EQ(dials, 0u);
    EXPECT_EQ(test::readText(call.tmp.file("CAPTURE.CIS")), existing ? "IBM 45.25\r\n" : "");
  }
}

// The help file's messages are printf formats: one asking for other
// arguments than the program gives gives way to the built-in text.
TEST(DownloadDriver, HelpFileMessagesAskingForOtherArgumentsAreNotUsed) {
  struct Case {
    const char* begin;  // the help file's text of the first message
    const char* said;   // what the log then begins with
  };
  const Case cases[] = {
      {"Begin %s %s %s %n", "QMX - Begin download from CIS to "},
      // A wide string where a narrow one is given would be read past its end.
      {"Begin %ls to %s", "QMX - Begin download from CIS to "},
      {"Calling %-4s for %s", "QMX - Calling CIS  for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.begin);
    test::TempDir tmp;
    test::writeText(tmp.file("QMX.HLP"),
                    std::string("@message 8194\r\n") + c.begin + "\r\n@message 8195\r\nEnd of %-4s into %s (%d)\r\n");
    platform::TestEnv env;
    platform::PlainUi ui(std::tmpfile());
    platform::HelpFile help;
    ASSERT_TRUE(help.loadFrom(env, tmp.file("QMX.HLP")));
    ui.setHelp(help);
    utl::Settings settings;
    settings.MODEMPORT = "1";
    settings.CISSPEED = "2400";
    settings.CISSCR = tmp.file("NOSUCH");  // ends the attempt before any dial
    settings.RAW_QUOTE_FILE = tmp.file("CAPTURE.CIS");
    tickers::TickerTable tickers(env, ui);
    test::KeptLog log;
    DownloadDriver driver(env, ui, settings, tickers, log);
    ASSERT_EQ(driver.selectService(0), 1);
    driver.runDownload(settings.RAW_QUOTE_FILE);
    EXPECT_EQ(log.logged.rfind(c.said + tmp.file("CAPTURE.CIS"), 0), 0u) << log.logged;
    EXPECT_NE(log.logged.find("QMX - End of CIS  into " + tmp.file("CAPTURE.CIS") + " ("), std::string::npos)
        << log.logged;
  }
}

}  // namespace
}  // namespace qmx::download
