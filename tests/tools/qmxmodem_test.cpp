// build/qmxmodem as QMX meets it: a child process on a loopback port, driven
// through a socket with sends and expects that each have a deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qmx::test {
namespace {

using namespace std::chrono_literals;

// Reads from `fd` until `text` has come or five seconds have passed; what
// came, up to and including `text`, is taken from `pending`.
std::string readUntil(int fd, std::string& pending, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pending.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[512];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
  }
  size_t at = pending.find(text);
  if (at == std::string::npos) {
    std::string all;
    all.swap(pending);
    return all;
  }
  std::string taken = pending.substr(0, at + text.size());
  pending.erase(0, at + text.size());
  return taken;
}

class Modem {
 public:
  explicit Modem(const std::string& arguments) {
    quotes_ = dir_.file("QUOTES.TXT");
    writeText(quotes_, "IBM,261207,41,40,40.75,30000\nDEC,20261207,42.5,41.5,42,15000\n");
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      FILE* err = std::freopen(dir_.file("stderr").c_str(), "w", stderr);
      (void)err;
      ::close(out[0]);
      std::string command = buildDir() + "/qmxmodem --port 0 --connect-delay 20 " + arguments + " " + quotes_;
      ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    stdout_ = out[0];
    std::string first = readUntil(stdout_, banner_, "\n");
    size_t colon = first.rfind(':');
    port_ = colon == std::string::npos ? 0 : std::atoi(first.c_str() + colon + 1);
  }
  ~Modem() {
    hangUp();
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(stdout_);
  }
  int port() const { return port_; }

  // A new connection, as each dial attempt of QMX opens one.
  void connect() {
    hangUp();
    line_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    ASSERT_EQ(::connect(line_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    pending_.clear();
  }
  void hangUp() {
    if (line_ >= 0) ::close(line_);
    line_ = -1;
  }
  void send(const std::string& text) { ASSERT_EQ(::write(line_, text.data(), text.size()), ssize_t(text.size())); }
  std::string expect(const std::string& text) {
    std::string got = readUntil(line_, pending_, text);
    received_ += got;
    return got;
  }
  // Everything the computer has received on this test's connections.
  const std::string& received() const { return received_; }
  std::string log() const { return readText(dir_.file("stderr")); }

 private:
  TempDir dir_;
  std::string quotes_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  int line_ = -1;
  std::string banner_, pending_, received_;
};

TEST(Qmxmodem, AnswersAtCommandsAsAHayesModem) {
  Modem modem("");
  ASSERT_GT(modem.port(), 0);
  modem.connect();
  // Each line goes out and its whole answer must come back, nothing more:
  // the answer of the next line would show anything left over.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"AT\r", "AT\r\r\nOK\r\n"},                 // echo on after power-up
      {"ATE0 V1\r", "ATE0 V1\r\r\nOK\r\n"},       // echoed before it takes effect
      {"atl2m1&c1&d2\r", "\r\nOK\r\n"},           // settings of init strings
      {"ATS7=60S7?\r", "\r\n060\r\n\r\nOK\r\n"},  // S registers set and read
      {"ATS7=300\r", "\r\nERROR\r\n"},            // out of range
      {"ATX9\r", "\r\nERROR\r\n"},
      {"noise\r+++ATH0\r", "\r\nOK\r\n"},  // what precedes AT is no command
      {"ATV0\r", "0\r"},                   // numeric answers
      {"ATJ\r", "4\r"},
      {"ATQ1\rATJ\rATQ0V1\r", "\r\nOK\r\n"},  // quiet says nothing, not even ERROR
      {"A/", "\r\nOK\r\n"},                   // repeats the last line at once
      {"ATDT\r", "\r\nCONNECT 2400\r\n"},
  };
  for (const auto& [sent, answer] : table) {
    modem.send(sent);
    EXPECT_EQ(modem.expect(answer), answer) << "after " << sent;
  }
}

TEST(Qmxmodem, BusyThenConnectAndEscapeToCommandMode) {
  Modem modem("--busy 1 --service cis");
  modem.connect();
  modem.send("ATE0X4S12=0DT5551234\r");
  EXPECT_EQ(modem.expect("BUSY\r\n"), "ATE0X4S12=0DT5551234\r\r\nBUSY\r\n");
  // The redial comes on a new connection, as QMX builds a new session.
  modem.connect();
  modem.send("ATE0S12=0DT 555-1234\r");
  // A new connection meets a modem as it powers up: echo on again.
  EXPECT_EQ(modem.expect("User ID: "), "ATE0S12=0DT 555-1234\r\r\nCONNECT 2400\r\n\r\nUser ID: ");
  modem.send("+++");
  EXPECT_EQ(modem.expect("OK\r\n"), "\r\nOK\r\n");
  modem.send("ATO\r");
  EXPECT_EQ(modem.expect("CONNECT 2400\r\n"), "\r\nCONNECT 2400\r\n");  // the call is still up
  modem.send("+++");
  modem.expect("OK\r\n");
  modem.send("ATH0\r");
  EXPECT_EQ(modem.expect("OK\r\n"), "\r\nOK\r\n");
  modem.send("ATO\r");
  EXPECT_EQ(modem.expect("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  EXPECT_NE(modem.log().find("dial 1: BUSY"), std::string::npos) << modem.log();
}

TEST(Qmxmodem, ACompuServeBasicQuotesSession) {
  Modem modem("--user joe --password secret --clock '2026-12-07 16:40' -v");
  modem.connect();
  // As a logon script and the Basic Quotes dialogue go through it.
  const std::vector<std::pair<std::string, std::string>> script = {
      {"ATZ\r", "OK\r\n"},
      {"ATE0V1\r", "OK\r\n"},
      {"ATDT5551234\r", "CONNECT 2400\r\n\r\nHost Name: "},
      {"CIS\r", "User ID: "},
      {"joe\r", "Password: "},
      {"wrong\r", "?LOGINE - Invalid entry - try again\r\n\r\nUser ID: "},
      {"joe\r", "Password: "},
      {"secret\r", "\r\n\r\nCompuServe Information Service\r\n16:40 EST Monday 07-Dec-26\r\n\r\n! "},
      {"Go Bas14\r", "Go Bas14\r\n\r\nBasic Quotes\r\n\r\nInterface: "},
      {"120\r", "120\r\n:"},
      // One answer line per symbol in the order asked: date, volume, high,
      // and how far low and close are below the high.
      {"ibm,XYZQ,DEC\r",
       "ibm,XYZQ,DEC\r\n261207 30000 41 1 0.25\r\n?Issue XYZQ not found\r\n261207 15000 42.5 1 0.5\r\n:"},
      {"\r", "\r\n! "},
      {"off\r", "off\r\nThank you for using CompuServe!\r\nOff at 16:40 EST 07-Dec-26\r\n\r\nNO CARRIER\r\n"},
  };
  for (const auto& [sent, answer] : script) {
    modem.send(sent);
    std::string got = modem.expect(answer);
    EXPECT_EQ(got.substr(got.size() >= answer.size() ? got.size() - answer.size() : 0), answer) << "after " << sent;
  }
  EXPECT_EQ(modem.received().find("secret"), std::string::npos);
  EXPECT_EQ(modem.received().find("wrong"), std::string::npos);
  std::string log = modem.log();
  EXPECT_NE(log.find("> joe"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("wrong"), std::string::npos) << log;
}

}  // namespace
}  // namespace qmx::test
