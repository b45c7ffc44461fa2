// Downloads as a user runs them from cron: build/qmx -D n against
// build/qmxmodem on a loopback port, each ending by itself with a truthful
// exit code whatever the line does.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qmx::test {
namespace {

namespace fs = std::filesystem;

// build/qmxmodem as a child, quoting QUOTES.TXT; its port is read from
// the first line it prints.
class ModemProcess {
 public:
  ModemProcess(const std::string& directory, const std::string& arguments) {
    std::string out = directory + "/modem.out";
    fs::remove(out);
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string command = "exec " + buildDir() + "/qmxmodem --port 0 --connect-delay 20 --user joe " +
                            "--password 's=cret' " + arguments + " " + directory + "/QUOTES.TXT > " + out + " 2>&1";
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100 && port_ == 0; ++i) {
      std::string text = fs::exists(out) ? readText(out) : "";
      size_t colon = text.find('\n') == std::string::npos ? std::string::npos : text.rfind(':', text.find('\n'));
      if (colon != std::string::npos) port_ = std::atoi(text.c_str() + colon + 1);
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~ModemProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    fs::copy(sourceDir() + "/examples/METASTK", tmp.file("METASTK"));
    fs::create_directory(tmp.file("CAP"));
    writeText(tmp.file("QUOTES.TXT"), "IBM,20261211,42,41,41.5,20000\nDEC,20261211,43,42,42.5,1000\n");
    writeText(tmp.file("CIS.SCR"), "W User ID:\r\n@\r\nS ^M\r\nW Password:\r\n$\r\nS ^M\r\nW !\r\n");
  }
  void config(const std::string& extra = "") {
    writeText(tmp.file("qmx.cnf"),
              "DATA_DIR = (METASTK)\r\nDATA_FORMAT = (MSP)\r\nMODEMPORT = 1\r\n"
              "CISUSERID = joe\r\nCISPWD = s=cret\r\nCISSPEED = 2400\r\nCISPHONE = 5551212\r\n"
              "RAW_QUOTE_FILE = CAP/\r\n" +
                  extra);
  }
  ProgramResult qmx(const std::string& device, const std::string& args, const std::string& clock = "") {
    std::string env = clock.empty() ? "" : "QMX_CLOCK='" + clock + "' ";
    return runProgram(env + "QMX_COM1=" + device + " " + buildDir() + "/qmx " + args + " </dev/null", tmp.path());
  }
  std::string lastIbm() {
    std::string out = runProgram(buildDir() + "/qmxdump METASTK IBM", tmp.path()).out;
    out.pop_back();
    return out.substr(out.rfind('\n') + 1);
  }
  std::string tcp(const ModemProcess& modem) { return "tcp:127.0.0.1:" + std::to_string(modem.port()); }
  TempDir tmp;
};

TEST_F(DownloadTest, CompuServeDownloadConvertsAndUpdates) {
  config();
  ModemProcess modem(tmp.path(), "--service cis");
  ASSERT_NE(modem.port(), 0);
  auto r = qmx(tcp(modem), "-D 1 -u");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(lastIbm(), "1261211,0,42,41,41.5,20000,0");
  // Named by today's date after 1999: YYYMMDD.
  bool named = false;
  for (const auto& entry : fs::directory_iterator(tmp.file("CAP"))) {
    std::string name = entry.path().filename().string();
    named = name.size() == 11 && name.substr(0, 1) == "1" && name.substr(7) == ".CIS";
  }
  EXPECT_TRUE(named);
  // The password is in qmx.cnf and nowhere else.
  for (const char* file : {"QMX.LOG", "connect.log"}) {
    EXPECT_EQ(readText(tmp.file(file)).find("s=cret"), std::string::npos) << file;
  }
  EXPECT_EQ(r.out.find("s=cret"), std::string::npos);
}

// Faults a cron run meets: each ends by itself, says why and exits 107;
// a line that comes back on a redial finishes the download.
TEST_F(DownloadTest, FaultsEndByThemselvesWithTheReason) {
  struct Case {
    const char* modem;  // qmxmodem switches; empty: no modem at all
    const char* extra;  // more qmx.cnf
    int exitCode;
    const char* said;
  };
  const Case cases[] = {
      {"--service cis --busy 2", "MAX_REDIALS = 3\r\n", 0, "Dialling again (attempt 3"},
      {"--service cis --busy 9", "MAX_REDIALS = 2\r\n", 107, "gave up after 2 attempts"},
      {nullptr, "", 107, "is not available: /nonexistent/tty"},
      {"--service cis", "CISSCR = NOSUCH\r\n", 107, "Logon script 'NOSUCH.SCR' not found"},
      {"--service cis", "MODEMPORT = 7\r\n", 107, "MODEMPORT '7' is not 1 to 4"},
      // A capture that cannot be written is not converted: it holds less than came.
      {"--service cis", "RAW_QUOTE_FILE = /dev/full\r\n", 107,
       "did not finish: Unable to write /dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modem ? c.modem : "no modem");
    config(c.extra);
    fs::remove(tmp.file("QMX.LOG"));
    std::unique_ptr<ModemProcess> modem;
    std::string device = "/nonexistent/tty";
    if (c.modem) {
      modem = std::make_unique<ModemProcess>(tmp.path(), c.modem);
      ASSERT_NE(modem->port(), 0);
      device = tcp(*modem);
    }
    auto r = qmx(device, "-D 1 -u");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE((r.out + readText(tmp.file("QMX.LOG"))).find(c.said), std::string::npos) << r.out;
  }
}

// A line that drops mid-batch: the redial appends to the capture and the
// quotes of both calls are applied.
TEST_F(DownloadTest, ADroppedLineIsRedialledAndTheCaptureAppended) {
  config("MAX_REDIALS = 3\r\n");
  ModemProcess modem(tmp.path(), "--service cis --drop-after 4 --fault-calls 1");
  ASSERT_NE(modem.port(), 0);
  auto r = qmx(tcp(modem), "-D 1 -u");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(lastIbm(), "1261211,0,42,41,41.5,20000,0");
}

// GEnie and Dow Jones, in their evening window (a Friday at 21:00): each
// download converts and applies today's quotes, //HQ its history files.
TEST_F(DownloadTest, GenieAndDowJonesDownloadsConvertAndUpdate) {
  struct Case {
    const char* service;
    const char* line;
    const char* script;
    const char* scriptText;
    const char* ibm;
  };
  const Case cases[] = {
      {"genie", "2", "GEN.SCR", "W U#=\r\n@\r\nS ,\r\n$\r\nS ^M\r\nW Enter #\r\nS 1^M\r\n",
       "1261211,0,42,41,41.5,20000,0"},
      // //CQE gives volumes in hundreds, as the service does.
      {"dj", "5", "DJC.SCR", "W ENTER USER ID:\r\n@\r\nS ^M\r\nW ENTER PASSWORD:\r\n$\r\nS ^M\r\nW ENTER QUERY\r\n",
       "1261211,0,42,41,41.5,200,0"},
      {"dj", "3", "DJH.SCR", "W ENTER USER ID:\r\n@\r\nS ^M\r\nW ENTER PASSWORD:\r\n$\r\nS ^M\r\nW ENTER QUERY\r\n",
       "1261211,0,42,41,41.5,20000,0"},
  };
  config(
      "GENUSERID = joe\r\nGENPWD = s=cret\r\nGENSPEED = 2400\r\nDJUSERID = joe\r\nDJPWD = s=cret\r\nDJSPEED = "
      "2400\r\n");
  writeText(tmp.file("TICKER.HQ"), "IBM\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove_all(tmp.file("METASTK"));
    fs::copy(sourceDir() + "/examples/METASTK", tmp.file("METASTK"));
    writeText(tmp.file(c.script), c.scriptText);
    ModemProcess modem(tmp.path(), std::string("--service ") + c.service + " --clock '2026-12-11 21:00'");
    ASSERT_NE(modem.port(), 0);
    auto r = qmx(tcp(modem), std::string("-D ") + c.line + " -u", "2026-12-11 21:00");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(lastIbm(), c.ibm) << r.out;
  }
}

// //HQ losing its line for good in the second history: the download
// fails, and with -u the history received whole is applied, the one cut
// short is not.
TEST_F(DownloadTest, AnHqDownloadThatLosesItsLineAppliesTheWholeHistories) {
  config("DJUSERID = joe\r\nDJPWD = s=cret\r\nDJSPEED = 2400\r\nMAX_REDIALS = 1\r\n");
  writeText(tmp.file("DJH.SCR"),
            "W ENTER USER ID:\r\n@\r\nS ^M\r\nW ENTER PASSWORD:\r\n$\r\nS ^M\r\nW ENTER QUERY\r\n");
  writeText(tmp.file("TICKER.HQ"), "IBM\r\nDEC\r\n");
  std::string dec = runProgram(buildDir() + "/qmxdump METASTK DEC", tmp.path()).out;
  ModemProcess modem(tmp.path(), "--service dj --clock '2026-12-11 21:00' --drop-after 5 --fault-calls 9");
  ASSERT_NE(modem.port(), 0);
  auto r = qmx(tcp(modem), "-D 3 -u", "2026-12-11 21:00");
  EXPECT_EQ(r.exitCode, 107) << r.out << r.err;
  EXPECT_NE(r.out.find("1 whole history is converted and applied"), std::string::npos) << r.out;
  EXPECT_EQ(lastIbm(), "1261211,0,42,41,41.5,20000,0");
  EXPECT_EQ(runProgram(buildDir() + "/qmxdump METASTK DEC", tmp.path()).out, dec);
  EXPECT_FALSE(fs::exists(tmp.file("CAP/DEC.DJH")));
  EXPECT_FALSE(fs::exists(tmp.file("CAP/_temp.djh")));
}

// //CQ losing its line with the answer to the last batch still on its way:
// the call ends by itself, from cron and at a terminal (where no silence
// limit ends a wait, only ESC), and the download says it did not finish.
TEST_F(DownloadTest, ACqCallThatLosesItsLineEndsByItself) {
  config("DJUSERID = joe\r\nDJPWD = s=cret\r\nDJSPEED = 2400\r\nMAX_REDIALS = 1\r\n");
  writeText(tmp.file("DJC.SCR"),
            "W ENTER USER ID:\r\n@\r\nS ^M\r\nW ENTER PASSWORD:\r\n$\r\nS ^M\r\nW ENTER QUERY\r\n");
  // The fourth line is the batch: its quotes are sent, then the line drops.
  ModemProcess modem(tmp.path(), "--service dj --clock '2026-12-11 21:00' --drop-after 4 --fault-calls 9");
  ASSERT_NE(modem.port(), 0);
  auto r = qmx(tcp(modem), "-D 5 -u", "2026-12-11 21:00");
  EXPECT_EQ(r.exitCode, 107) << r.out << r.err;
  EXPECT_NE(r.out.find("did not finish"), std::string::npos) << r.out;

  PtySession session(
      {"/usr/bin/env", "QMX_CLOCK=2026-12-11 21:00", "QMX_COM1=" + tcp(modem), buildDir() + "/qmx", "-D", "5"},
      tmp.path());
  ASSERT_TRUE(session.started());
  EXPECT_EQ(session.wait(60), 107) << session.output();
}

// The Download menu's first entry, as a user picks it in a terminal.
TEST_F(DownloadTest, TheDownloadMenuFetchesTheCapture) {
  config();
  ModemProcess modem(tmp.path(), "--service cis");
  ASSERT_NE(modem.port(), 0);
  PtySession session({"/usr/bin/env", "QMX_COM1=" + tcp(modem), buildDir() + "/qmx"}, tmp.path());
  ASSERT_TRUE(session.waitFor("Main Menu")) << session.output();
  session.type("d1");
  ASSERT_TRUE(session.waitFor("Downloaded to CAP/1", 30)) << session.output();
  int captures = 0;
  for (const auto& entry : fs::directory_iterator(tmp.file("CAP"))) captures += entry.path().extension() == ".CIS";
  EXPECT_EQ(captures, 1);
}

// Nothing fetched is no download: GEnie at noon, //HQ without its list.
TEST_F(DownloadTest, ADownloadThatFetchesNothingSaysWhy) {
  config(
      "GENUSERID = joe\r\nGENPWD = s=cret\r\nGENSPEED = 2400\r\nDJUSERID = joe\r\nDJPWD = s=cret\r\nDJSPEED = "
      "2400\r\n");
  writeText(tmp.file("GEN.SCR"), "W U#=\r\n");
  writeText(tmp.file("DJH.SCR"), "W ENTER QUERY\r\n");
  struct Case {
    const char* line;
    const char* said;
  };
  const Case cases[] = {{"2", "outside of low-cost time"},
                        {"3", "TICKER.HQ, the list of symbols for //HQ, is not there"}};
  for (const auto& c : cases) {
    auto r = qmx("/nonexistent/tty", std::string("-D ") + c.line + " -u",
                 c.line[0] == '2' ? "2026-12-11 12:00" : "2026-12-11 21:00");
    EXPECT_EQ(r.exitCode, 107) << r.out << r.err;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Downloaded from"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace qmx::test
