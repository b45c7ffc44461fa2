#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "download/modem_session.h"
#include "platform/test_env.h"
#include "platform/ui.h"
#include "support/temp_dir.h"

namespace qmx::test {

// A Hayes modem on a pseudo-terminal: every command line QMX sends (up to
// CR) goes to the answer function, whose reply is written back; an empty
// reply is silence, kHangUp closes the line. Installs itself as COM1.
class TestModem {
 public:
  static constexpr const char* kHangUp = "\x01hang up";
  using Answer = std::function<std::string(const std::string& command)>;

  // A reply goes out `latencyMs` after the line that asked for it, as over
  // a packet network.
  explicit TestModem(Answer answer, int latencyMs = 0);
  ~TestModem();

  // Every byte received so far.
  std::string received();
  // What was received once `count` bytes are in, or after five seconds.
  std::string awaitReceived(size_t count);
  // Sends unasked text, as a service does.
  void play(const std::string& text);
  // Sends `text` again whenever nothing has come for `ms` milliseconds, as
  // a service repeats its prompt to an idle line.
  void repromptWhenIdle(const std::string& text, int ms);
  // Drops the line; returns once it is gone.
  void hangUpLine();

 private:
  void run();
  Answer answer_;
  int latencyMs_;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hangUp_{false};
  std::atomic<bool> gone_{false};
  std::mutex mutex_;
  std::string received_;
  std::string line_;
  std::string reprompt_;
  int repromptMs_ = 0;
  std::thread thread_;
};

// Real time, but the clock runs `speed` times faster, so that time-outs of
// seconds pass in a fraction of one.
class FastClockEnv : public platform::TestEnv {
 public:
  explicit FastClockEnv(int speed = 20) : speed_(speed) {}
  uint32_t ticks() override { return PosixEnv::ticks() * static_cast<uint32_t>(speed_); }

 private:
  int speed_;
};

// The plain screen, as if someone sat at a terminal who could press ESC.
class TerminalUi : public platform::PlainUi {
 public:
  using PlainUi::PlainUi;
  bool interactive() const override { return true; }
};

// A local time on a weekday (0 = Sunday) at a time of day.
inline platform::LocalTime weekdayAt(int weekday, int hour, int minute) {
  platform::LocalTime t;
  t.weekday = weekday;
  t.hour = hour;
  t.minute = minute;
  return t;
}

// A session on a test modem, in a scratch directory that takes connect.log,
// with whatever the terminal window shows kept for screen().
struct Session {
  explicit Session(TestModem::Answer answer, int clockSpeed = 20, int latencyMs = 0)
      : modem(std::move(answer), latencyMs), env(clockSpeed) {
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    screenFile = open_memstream(&screenBuffer, &screenSize);
    ui = std::make_unique<platform::PlainUi>(screenFile);
    session = std::make_unique<download::ModemSession>(env, *ui);
  }
  ~Session() {
    session.reset();
    ui.reset();
    std::fclose(screenFile);
    std::free(screenBuffer);
    std::filesystem::current_path(previous);
  }
  std::string screen() {
    ui->flush();
    std::fflush(screenFile);
    return std::string(screenBuffer, screenSize);
  }
  TempDir dir;
  std::filesystem::path previous;
  TestModem modem;
  FastClockEnv env;
  char* screenBuffer = nullptr;
  size_t screenSize = 0;
  std::FILE* screenFile = nullptr;
  std::unique_ptr<platform::PlainUi> ui;
  std::unique_ptr<download::ModemSession> session;
};

}  // namespace qmx::test
