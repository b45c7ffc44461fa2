#include "download/modem_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "download/pty_modem.h"
#include "download/test_modem.h"
#include "platform/keys.h"
#include "support/temp_dir.h"

namespace qmx::download {
namespace {

using test::ScriptedModem;
using test::Session;

TEST(TickDeadline, PassesAcrossTheCounterWrap) {
  EXPECT_EQ(tickDeadline(0xFFFFFFF0u, 0x20), 0x10u);
  struct Case {
    uint32_t counter, deadline;
    bool passed;
  } cases[] = {
      {5, 10, false},
      {10, 10, true},
      {0x7FFFFFFFu, 0x80000005u, false},  // deadline ahead across the top bit
      {0x80000005u, 0x80000005u, true},
      {0x00000002u, 0x80000005u, true},   // the counter wrapped past zero
      {0x50000000u, 0x80000005u, false},  // too far below to have wrapped
      {0xFFFFFFF5u, 0x00000005u, false},  // the deadline wrapped, the counter not yet
      {0x80000010u, 0x50000000u, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(deadlinePassed(c.counter, c.deadline), c.passed) << std::hex << c.counter << " " << c.deadline;
}

std::string hayes(const std::string& command, const std::string& dialAnswer) {
  if (command.rfind("ATD", 0) == 0) return dialAnswer;
  return "\r\nOK\r\n";
}

// The one dial through the real serial port, to a modem on a
// pseudo-terminal in real (if quickened) time; the other tests script the
// line.
TEST(ModemSession, InitialisesDialsAndFollowsTheReportedSpeed) {
  test::PtyModem modem([](const std::string& c) { return hayes(c, "\r\nCONNECT 2400\r\n"); });
  test::TempDir dir;
  test::FastClockEnv env(dir.path());
  platform::PlainUi ui(std::tmpfile());
  ModemSession session(env, ui);
  session.setEcho(true);  // as the download driver does
  EXPECT_EQ(session.connectAndDial(0, "T", "5551212", "&F^MS0=0", "1200E71"), 0);
  EXPECT_EQ(modem.awaitReceived(24), "AT&F\rATS0=0\rATDT5551212\r");
  EXPECT_EQ(session.port().settings(), "2400E71");
  std::string log = test::readText(dir.file("connect.log"));
  EXPECT_NE(log.find("OK"), std::string::npos);
  EXPECT_NE(log.find("CONNECT 2400"), std::string::npos);
  EXPECT_EQ(log.find("AT&F"), std::string::npos);  // sent text is not echoed
}

TEST(ModemSession, EmptyInitialisationStillSendsABareAt) {
  Session s([](const std::string& c) { return hayes(c, ""); });
  EXPECT_EQ(s.session->port().open(0, "2400E71"), 0);
  EXPECT_EQ(s.session->initModem("^M"), 0);
  EXPECT_EQ(s.modem.received(), "AT\r");
}

TEST(ModemSession, DialOutcomes) {
  struct Case {
    const char* initAnswer;
    const char* dialAnswer;
    int result;
    const char* settings;
  } cases[] = {
      {"\r\nERROR\r\n", "\r\nCONNECT 9600\r\n", 0, "9600E71"},  // ERROR still counts as an answer
      {"\r\nOK\r\n", "\r\nCONNECT\r\n", 0, "1200E71"},          // no speed: settings stay
      {"\r\nOK\r\n", "\r\nBUSY\r\n", kBusy, "1200E71"},
      {"\r\nOK\r\n", "\r\nNO CARRIER\r\n", kCarrierLost, "1200E71"},
      {"\r\nOK\r\n", "", kTimedOut, "1200E71"},
      {"", "\r\nCONNECT 2400\r\n", kTimedOut, "1200E71"},  // a silent modem fails the set-up
  };
  for (const Case& c : cases) {
    std::string initAnswer = c.initAnswer, dialAnswer = c.dialAnswer;
    Session s([&](const std::string& command) { return command.rfind("ATD", 0) == 0 ? dialAnswer : initAnswer; });
    EXPECT_EQ(s.session->connectAndDial(0, "P", "5551212", "^M", "1200E71"), c.result) << c.dialAnswer;
    EXPECT_EQ(s.session->port().settings(), c.settings) << c.dialAnswer;
    EXPECT_TRUE(std::filesystem::exists(s.dir.file("connect.log")));
  }
}

TEST(ModemSession, ReportsAConnectLogThatCannotBeOpened) {
  Session s([](const std::string& c) { return hayes(c, "\r\nCONNECT 2400\r\n"); });
  std::filesystem::create_directory(s.dir.file("connect.log"));
  EXPECT_EQ(s.session->connectAndDial(0, "T", "5551212", "^M", "2400E71"), kCannotOpenFile);
  EXPECT_EQ(s.session->lastError(), "connect.log: Is a directory");
  EXPECT_EQ(s.modem.received(), "");
}

// A capture that cannot take what came goes back to what earlier calls
// left in it whole: a line cut short would convert to a wrong price.
TEST(ModemSession, ACaptureThatLosesTextGoesBackToWhatItHeldBeforeTheCall) {
  Session s([](const std::string&) { return std::string("\r\nOK\r\n"); });
  test::writeText(s.dir.file("CAP.CIS"), "IBM 45.25\r\n");
  ASSERT_TRUE(s.session->openCapture("CAP.CIS", "ab"));
  s.session->captureText("DEC 42.5\r\n");
  s.env.failWritesAfter(4);
  s.session->captureText("KO 44.75\r\n");
  EXPECT_EQ(s.session->captureError(), "Unable to write CAP.CIS: No space left on device");
  s.env.clearFaults();
  s.session->captureText("MSFT 45.5\r\n");
  s.session->closeCapture();
  EXPECT_EQ(test::readText(s.dir.file("CAP.CIS")), "IBM 45.25\r\n");
  EXPECT_FALSE(s.session->openCapture("CAP.CIS", "ab")) << "nothing more is captured in this call";
}

TEST(ModemSession, AnsiSequencesFormFeedsAndFlowControlNeverReachTheMatcher) {
  Session s([](const std::string&) { return std::string(); });
  ASSERT_EQ(s.session->port().open(0, "2400E71"), 0);
  s.modem.play("\x1b[2J\x1b[1;1HHel\x11lo\x0c\x13 there");
  EXPECT_EQ(s.session->waitForAny(180, {"nothing", "hello THERE"}), 1);
  std::string shown = s.screen();
  EXPECT_NE(shown.find("Hello there"), std::string::npos);
  EXPECT_EQ(shown.find("[2J"), std::string::npos);

  s.session->passControl = true;
  s.modem.play("\x13");
  EXPECT_EQ(s.session->receiveChar(180), 0x13);
}

// The terminal window shows what a host sends, and obeys none of it: an
// 8-bit CSI or OSC, ENQ or SO would act on the user's own terminal. The
// capture keeps the bytes as they came, for the converter. (\233 and \235
// are 0x9b and 0x9d.)
TEST(ModemSession, HostControlsAreShownAsEscapesAndCapturedAsTheyCame) {
  Session s([](const std::string&) { return std::string(); });
  ASSERT_EQ(s.session->port().open(0, "2400E71"), 0);
  ASSERT_TRUE(s.session->openCapture("CAP.CIS", "wb"));
  s.modem.play("Hi\2332J \2350;x \x05\x0e\x1b[31mthere");
  EXPECT_EQ(s.session->waitForAny(180, {"there"}), 0);
  s.session->closeCapture();
  EXPECT_EQ(s.screen(), "Hi\\x9b2J \\x9d0;x ^E^Nthere\n");
  EXPECT_EQ(test::readText(s.dir.file("CAP.CIS")), "Hi\2332J \2350;x \x05\x0ethere");
}

TEST(ModemSession, EscapeEndsAWaitAndOtherKeysGoToTheService) {
  Session s([](const std::string&) { return std::string(); });
  ASSERT_EQ(s.session->port().open(0, "2400E71"), 0);
  s.ui->stuffKeys({platform::charKey('y'), platform::kKeyEsc});
  EXPECT_EQ(s.session->waitForAny(1800, {"Password:"}), kWaitEscape);
  EXPECT_EQ(s.session->waitForAny(36, {"Password:"}), kTimedOut);
  EXPECT_EQ(s.modem.received(), "y");
}

TEST(ModemSession, CarrierWatchEndsWaitsAndReads) {
  Session s([](const std::string&) { return std::string(); });
  ASSERT_EQ(s.session->port().open(0, "2400E71"), 0);
  s.session->carrierWatch = true;
  s.modem.play("partial");
  std::string line;
  EXPECT_EQ(s.session->readLine(line, 80, 1), 7);
  s.modem.hangUpLine();
  EXPECT_EQ(s.session->waitForAny(1800, {"Password:"}), kCarrierLost);
  EXPECT_EQ(s.session->readLine(line, 80, 100), -1);
  EXPECT_EQ(s.session->waitCarrierDrop(1800), kCarrierLost);
}

TEST(ModemSession, ALineThatGoesEndsAWaitAsTheCarrierSettingSays) {
  // Carrier detect counts only under carrier watch; a device that went
  // away (a socket, a pseudo-terminal) ends the wait whatever the setting.
  struct Case {
    bool carrierWatch, deviceGone;
    int result;
  } cases[] = {
      {true, false, kCarrierLost},
      {false, false, kTimedOut},
      {false, true, kCarrierLost},
  };
  for (const Case& c : cases) {
    Session s([](const std::string&) { return std::string(); });
    ASSERT_EQ(s.session->port().open(0, "2400E71"), 0);
    s.session->carrierWatch = c.carrierWatch;
    if (c.deviceGone)
      s.modem.hangUpLine();
    else
      s.modem.carrierDetect = false;
    EXPECT_EQ(s.session->waitForAny(90, {"Password:"}), c.result) << c.carrierWatch << c.deviceGone;
  }
}

TEST(ModemSession, WithoutATerminalSilenceEndsWaitsAndReads) {
  // At a terminal ESC ends a wait, so it runs to its own limit; from cron
  // the silence limit ends it, however long the wait was meant to be.
  Session s([](const std::string&) { return std::string(); });
  test::TerminalUi terminal(std::tmpfile());
  struct Case {
    bool atTerminal;
    int seconds;
  } cases[] = {{false, 100}, {true, 5}};
  for (const Case& c : cases) {
    ModemSession session(s.env, c.atTerminal ? static_cast<platform::Ui&>(terminal) : *s.ui, s.modem.line());
    ASSERT_EQ(session.port().open(0, "2400E71"), 0);
    session.setSilenceLimit(36);
    uint32_t ticks = static_cast<uint32_t>(c.seconds) * 18, start = s.env.ticks();
    EXPECT_EQ(session.waitForAny(ticks, {"Password:"}), kTimedOut);
    EXPECT_EQ(s.env.ticks() - start >= ticks, c.atTerminal);
    std::string line;
    start = s.env.ticks();
    EXPECT_EQ(session.readLine(line, 80, c.seconds), 0);
    EXPECT_EQ(s.env.ticks() - start >= ticks, c.atTerminal);
  }
}

// A line gone with the service's bytes still queued: the device says data
// is waiting, but none of it may be read any more. Every wait ends within
// 5 seconds, at a terminal or not, without spinning on the line.
TEST(ModemSession, EveryWaitEndsSoonOnALineGoneWithBytesQueued) {
  struct Wait {
    const char* name;
    std::function<void(ModemSession&)> run;
  };
  const Wait waits[] = {
      {"drainUntilQuiet", [](ModemSession& m) { m.drainUntilQuiet(18); }},
      {"drainIfWaiting", [](ModemSession& m) { m.drainIfWaiting(); }},
      {"waitForAny", [](ModemSession& m) { EXPECT_EQ(m.waitForAny(1800, {"Password:"}), kCarrierLost); }},
      {"readLine",
       [](ModemSession& m) {
         std::string line;
         EXPECT_EQ(m.readLine(line, 80, 100), -1);
       }},
      {"receiveChar", [](ModemSession& m) { EXPECT_EQ(m.receiveChar(1800), 0); }},
      {"sendLine", [](ModemSession& m) { m.sendLine("DISC"); }},
      {"pauseSeconds", [](ModemSession& m) { m.pauseSeconds(60); }},
  };
  struct Drop {
    const char* name;
    bool carrierWatch, deviceGone;
  } drops[] = {
      {"device gone", false, true},
      {"carrier lost under carrier watch", true, false},
  };
  for (bool atTerminal : {false, true}) {
    for (const Drop& drop : drops) {
      for (const Wait& wait : waits) {
        SCOPED_TRACE(std::string(wait.name) + ", " + drop.name + (atTerminal ? ", at a terminal" : ""));
        Session s([](const std::string&) { return std::string(); });
        test::TerminalUi terminal(std::tmpfile());
        ModemSession session(s.env, atTerminal ? static_cast<platform::Ui&>(terminal) : *s.ui, s.modem.line());
        ASSERT_EQ(session.port().open(0, "2400E71"), 0);
        session.carrierWatch = drop.carrierWatch;
        s.modem.transmitStuck = true;
        s.modem.play("\r\nIBM 45 1/4 45 1/2 44 3/4\r\nENTER QUERY");
        if (drop.deviceGone)
          s.modem.hangUpLine();
        else
          s.modem.carrierDetect = false;
        ASSERT_TRUE(session.port().dataWaiting());
        uint32_t start = s.env.ticks();
        long calls = s.modem.portCalls();
        wait.run(session);
        EXPECT_LE(s.env.ticks() - start, 91u);
        EXPECT_LT(s.modem.portCalls() - calls, 1000);
      }
    }
  }
}

// At a terminal nothing but ESC ends a wait on a line that stays up and
// never brings what is waited for. Each wait ends when ESC is pressed; one
// that cannot return it leaves it for the next wait for a prompt, which
// reports it at once. Either way it is reported once.
TEST(ModemSession, EscapeEndsEveryWaitAtATerminal) {
  struct Wait {
    const char* name;
    std::function<int(ScriptedModem&, ModemSession&)> run;  // how the ESC is reported
  };
  const Wait waits[] = {
      {"a drain of a line that never falls quiet",
       [](ScriptedModem& modem, ModemSession& m) {
         modem.repromptWhenIdle("NEWS FLASH\r\n", 1);
         modem.play("NEWS FLASH\r\n");
         m.drainIfWaiting();
         return m.waitForAny(36, {"Password:"});
       }},
      {"a read of a silent line",
       [](ScriptedModem&, ModemSession& m) {
         std::string line;
         m.readLine(line, 80, 0);
         return m.waitForAny(36, {"Password:"});
       }},
      {"a long pause",
       [](ScriptedModem&, ModemSession& m) {
         m.pauseSeconds(600);
         return m.waitForAny(36, {"Password:"});
       }},
      {"a transmitter that never drains",
       [](ScriptedModem& modem, ModemSession& m) {
         modem.transmitStuck = true;
         m.sendLine("DISC");
         return m.waitForAny(36, {"Password:"});
       }},
      {"a wait for a prompt sending a typed key to a transmitter that never drains",
       [](ScriptedModem& modem, ModemSession& m) {
         modem.transmitStuck = true;
         m.ui().stuffKeys({platform::charKey('y')});
         return m.waitForAny(1800, {"Password:"});
       }},
      {"a wait for a prompt after bytes that are not shown",
       [](ScriptedModem& modem, ModemSession& m) {
         modem.play("\x1b[2J");
         return m.waitForAny(1800, {"Password:"});
       }},
  };
  for (const Wait& wait : waits) {
    SCOPED_TRACE(wait.name);
    Session s([](const std::string&) { return std::string(); });
    uint32_t pressed = s.env.ticks() + 180;
    test::EscapeAtUi terminal(std::tmpfile(), s.env, pressed);
    ModemSession session(s.env, terminal, s.modem.line());
    ASSERT_EQ(session.port().open(0, "2400E71"), 0);
    session.carrierWatch = true;
    EXPECT_EQ(wait.run(s.modem, session), kWaitEscape);
    auto sincePressed = static_cast<int32_t>(s.env.ticks() - pressed);
    EXPECT_GE(sincePressed, 0) << "ended before ESC";
    EXPECT_LE(sincePressed, 18);
    EXPECT_EQ(session.waitForAny(36, {"Password:"}), kTimedOut);
  }
}

// The real serial port on a bridge that closes its socket with bytes still
// on the way: the port takes them in with the end of the connection, so
// it says data is waiting on a line that has gone. At a terminal, where no
// silence limit would end it, the drain ends all the same.
TEST(ModemSession, ADrainEndsWhenABridgeClosesWithBytesQueued) {
  // The real clock (a quickened one moves in steps longer than the drain's
  // quiet time), and a drain that spins fails here rather than at CTest's
  // time-out.
  struct GuardedClock : test::FastClockEnv {
    using FastClockEnv::FastClockEnv;
    uint32_t ticks() override {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("still waiting after 30 seconds");
      return FastClockEnv::ticks();
    }
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  };
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::setenv("QMX_COM2", ("tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);
  test::TempDir dir;
  GuardedClock env(dir.path(), 1);
  test::TerminalUi terminal(std::tmpfile());
  ModemSession session(env, terminal);
  ASSERT_EQ(session.port().open(1, "2400E71"), 0);
  int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(::write(peer, "\r\nNEWS FLASH\r\n", 14), 14);
  ::close(peer);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!session.port().hungUp() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(session.port().hungUp());
  ASSERT_TRUE(session.port().dataWaiting());
  session.drainIfWaiting();
  EXPECT_EQ(session.waitForAny(1800, {"ENTER QUERY"}), kCarrierLost);
  ::unsetenv("QMX_COM2");
  ::close(listener);
}

TEST(ModemSession, ADeviceThatCannotBeOpenedIsThePortErrorWithTheSystemsReason) {
  Session s([](const std::string&) { return std::string(); });
  ModemSession session(s.env, *s.ui);  // on the real serial port
  // A port bound but not listening refuses connections.
  int bound = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string refusing = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  struct Case {
    std::string device, reason;
  } cases[] = {
      {s.dir.file("ttyUSB9"), "No such file or directory"},
      {s.dir.path(), "Is a directory"},
      {refusing, "Connection refused"},
      {"tcp:localhost", "no port given"},
  };
  for (const Case& c : cases) {
    ::setenv("QMX_COM2", c.device.c_str(), 1);
    // Not a failed dial, which would be dialled again for ever.
    EXPECT_EQ(session.connectAndDial(1, "T", "5551212", "^M", "2400E71"), kNoModem) << c.device;
    EXPECT_NE(session.lastError().find(c.device + ": " + c.reason), std::string::npos) << session.lastError();
  }
  ::unsetenv("QMX_COM2");
  ::close(bound);
  EXPECT_FALSE(std::filesystem::exists(s.dir.file("connect.log")));
}

TEST(ModemSession, AModemSwitchedOffIsThePortErrorAndIsNotDialled) {
  Session s([](const std::string& c) { return hayes(c, "\r\nCONNECT 2400\r\n"); });
  s.modem.clearToSend = false;
  EXPECT_EQ(s.session->connectAndDial(0, "T", "5551212", "^M", "2400E71"), kNoModem);
  EXPECT_NE(s.session->lastError().find("no clear-to-send"), std::string::npos) << s.session->lastError();
  EXPECT_EQ(s.modem.received(), "");
}

TEST(ModemSession, HangUpEscapesToCommandModeWhenTheCarrierStays) {
  Session s([](const std::string& command) {
    if (command == "ATH0") return std::string(ScriptedModem::kHangUp);
    return std::string(command == "+++" ? "\r\nOK\r\n" : "");
  });
  ASSERT_EQ(s.session->port().open(0, "2400E71"), 0);
  s.session->hangUp();
  EXPECT_EQ(s.modem.received(), "+++ATH0\r");
  EXPECT_FALSE(s.session->port().carrier());
}

TEST(ModemSession, StatusLineKeepsTheTextBeforeAReturn) {
  Session s([](const std::string&) { return std::string(); });
  s.session->showStatus("Dialing 5551212\rleft over");
  s.session->showStatus(std::string(100, 'x'));
  std::string shown = s.screen();
  EXPECT_NE(shown.find("Dialing 5551212"), std::string::npos);
  EXPECT_EQ(shown.find("left over"), std::string::npos);
  EXPECT_NE(shown.find(std::string(79, 'x')), std::string::npos);
  EXPECT_EQ(shown.find(std::string(80, 'x')), std::string::npos);
}

}  // namespace
}  // namespace qmx::download
