/*
 * Tests the logon-script reader: how parseScriptLine splits a line into a command letter,
 * alternatives and a number, and how runScript plays a script over a scripted modem session.
 * runScript reads the named script and opens the capture in the mode given. Its result shows a
 * matched wait, a timeout, a missing script or a capture that cannot be opened.
 */
#include "download/logon_script.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "download/test_modem.h"
#include "support/temp_dir.h"

namespace qmx::download {
namespace {

using test::ScriptedModem;
using test::Session;

// The command letter is upper-cased, and unknown letters give 0 with no alternatives. A bar
// separates alternatives, and ^ with a letter or [ makes a control character. Only P lines carry a
// number, and it is 0 when the text is not numeric.
TEST(LogonScript, LinesTakeApart) {
  using Alternatives = std::vector<std::string>;
  struct Case {
    const char* line;
    char command;
    Alternatives alternatives;
    long number;
  } cases[] = {
      {"W CONNECT|BUSY\n", 'W', {"CONNECT", "BUSY"}, 0},
      {"w  \"OK\"  \n", 'W', {"OK\"  "}, 0},  // leading quotes skipped, trailing kept
      {"S x^Mand^m\n", 'S', {"x\rand\r"}, 0},
      {"S esc^[\n", 'S', {"esc\x1b"}, 0},
      {"W a|\n", 'W', {"a", "\n"}, 0},  // a bar at the end: the line feed is an alternative
      {"W a||b\n", 'W', {"a", "|b"}, 0},
      {"S first|second\n", 'S', {"first", "second"}, 0},
      {"P 3\n", 'P', {"3"}, 3},
      {"Px\t12\n", 'P', {"12"}, 12},  // column 2 is skipped whatever it holds
      {"P\n", 'P', {""}, 0},
      {"P soon\n", 'P', {"soon"}, 0},
      {"W\n", 'W', {""}, 0},
      {"; a comment\n", ';', {"a comment"}, 0},
      {"Z anything\n", 0, {}, 0},
      {"\n", 0, {}, 0},
  };
  for (const Case& c : cases) {
    ScriptLine parsed = parseScriptLine(c.line);
    EXPECT_EQ(parsed.command, c.command) << c.line;
    EXPECT_EQ(parsed.alternatives, c.alternatives) << c.line;
    EXPECT_EQ(parsed.number, c.number) << c.line;
  }
}

const ScriptAccount kAccount{"joe", "secret"};

TEST(LogonScript, LogsOnWithoutShowingOrCapturingThePassword) {
  Session s([](const std::string& line) {
    if (line == "joe") return std::string("\r\nPassword: ");
    if (line == "secret") return std::string("\r\nOK ready\r\n");
    return std::string();
  });
  // Only the first alternative of an S or E line is sent or shown, and the script goes on past the
  // X line. @ and $ send the account's user ID and password. Waits ignore case, so "password:"
  // matches "Password: ".
  test::writeText(s.dir.file("CIS.SCR"),
                  "; log on\r\n"
                  "W User ID:|BUSY\r\n"
                  "@\r\n"
                  "S ^M|not sent\r\n"
                  "X not a command\r\n"
                  "W password:\r\n"
                  "H 0\r\n"
                  "$\r\n"
                  "S ^m\r\n"
                  "W busy|ok\r\n"
                  "E Logged on|not shown\r\n");
  ASSERT_EQ(s.session->port().open(0, "2400E71"), 0);
  s.session->setEcho(true);
  s.modem.play("Welcome\r\nUser ID: ");
  EXPECT_EQ(runScript(*s.session, kAccount, "cis.scr", "RAW.CAP", "wb"), 1);
  EXPECT_EQ(s.modem.received(), "joe\rsecret\r");
  s.session->closeCapture();
  std::string capture = test::readText(s.dir.file("RAW.CAP"));
  EXPECT_NE(capture.find("User ID:"), std::string::npos);
  EXPECT_NE(capture.find("OK"), std::string::npos);
  // Echo is on, yet neither the user ID nor the password that were sent reach the capture, and the
  // password does not reach the screen.
  EXPECT_EQ(capture.find("joe"), std::string::npos);
  EXPECT_EQ(capture.find("secret"), std::string::npos);
  std::string screen = s.screen();
  EXPECT_EQ(screen.find("secret"), std::string::npos);
  EXPECT_NE(screen.find("Logged on"), std::string::npos);
  EXPECT_EQ(screen.find("not shown"), std::string::npos);
}

TEST(LogonScript, AFailedWaitEndsTheScript) {
  Session s([](const std::string&) { return std::string(); });
  test::writeText(s.dir.file("GEN.SCR"), "W never comes\r\nS too late^M\r\n");
  ASSERT_EQ(s.session->port().open(0, "2400E71"), 0);
  // The unmet wait ends the script with kTimedOut, so the S line after it is never sent.
  EXPECT_EQ(runScript(*s.session, kAccount, "GEN.SCR", "RAW.CAP", "wb"), kTimedOut);
  EXPECT_EQ(s.modem.received(), "");
}

TEST(LogonScript, ScriptsWithoutWaitsOrFiles) {
  Session s([](const std::string&) { return std::string(); });
  ASSERT_EQ(s.session->port().open(0, "2400E71"), 0);
  // A bare W waits for nothing, and of these lines only the S line sends anything.
  test::writeText(s.dir.file("DJC.SCR"), "W\r\nS go^M\r\nP 0\r\nQ 5\r\nN\r\n");
  test::writeText(s.dir.file("RAW.CAP"), "earlier session\r\n");
  EXPECT_EQ(runScript(*s.session, kAccount, "DJC.SCR", "RAW.CAP", "ab"), 0);
  EXPECT_EQ(s.modem.received(), "go\r");
  s.session->closeCapture();
  EXPECT_EQ(test::readText(s.dir.file("RAW.CAP")).rfind("earlier session", 0), 0u);  // appended

  // A missing script has a result of its own and leaves the capture file
  // of the earlier run alone.
  EXPECT_EQ(runScript(*s.session, kAccount, "NONE.SCR", "RAW.CAP", "wb"), kNoScript);
  EXPECT_EQ(test::readText(s.dir.file("RAW.CAP")).rfind("earlier session", 0), 0u);
  EXPECT_EQ(noScriptMessage("NONE.SCR"), "Logon script 'NONE.SCR' not found");
  EXPECT_NE(s.screen().find("Logon script 'NONE.SCR' not found"), std::string::npos);
  std::filesystem::create_directory(s.dir.file("CAPDIR"));
  // A directory given as the capture cannot be opened for writing, so the result is
  // kCannotOpenFile.
  EXPECT_EQ(runScript(*s.session, kAccount, "DJC.SCR", "CAPDIR", "wb"), kCannotOpenFile);
}

}  // namespace
}  // namespace qmx::download
