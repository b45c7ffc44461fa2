#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "download/modem_session.h"
#include "download/scripted_modem.h"
#include "download/session_log.h"
#include "platform/keys.h"
#include "platform/test_env.h"
#include "platform/ui.h"
#include "support/temp_dir.h"

namespace qmx::test {

// The plain screen, as if someone sat at a terminal who could press ESC.
class TerminalUi : public platform::PlainUi {
 public:
  using PlainUi::PlainUi;
  bool interactive() const override { return true; }
};

// A terminal at which ESC is pressed once, when the clock reaches `at`.
class EscapeAtUi : public TerminalUi {
 public:
  EscapeAtUi(std::FILE* out, platform::Env& env, uint32_t at) : TerminalUi(out), env_(env), at_(at) {}
  bool keyWaiting() override {
    if (!pressed_ && static_cast<int32_t>(env_.ticks() - at_) >= 0) {
      stuffKeys({platform::kKeyEsc});
      pressed_ = true;
    }
    return TerminalUi::keyWaiting();
  }

 private:
  platform::Env& env_;
  uint32_t at_;
  bool pressed_ = false;
};

// What a download says, kept for the test to read.
struct KeptLog : download::SessionLog {
  void log(const std::string& text) override { logged += text; }
  void show(const std::string& text) override { shown += text; }
  void logStartLine() override { ++starts; }
  std::string logged, shown;
  int starts = 0;
};

// A local time on a weekday (0 = Sunday) at a time of day.
inline platform::LocalTime weekdayAt(int weekday, int hour, int minute) {
  platform::LocalTime t;
  t.weekday = weekday;
  t.hour = hour;
  t.minute = minute;
  return t;
}

// A session on a scripted modem, in a scratch directory that takes
// connect.log, with whatever the terminal window shows kept for screen().
// A dialogue under test takes the place of `session` with a line of its
// own from `modem`.
struct Session {
  explicit Session(ScriptedModem::Answer answer, long latencyTicks = 0)
      : env(dir.path()), modem(env, std::move(answer), latencyTicks) {
    screenFile = open_memstream(&screenBuffer, &screenSize);
    ui = std::make_unique<platform::PlainUi>(screenFile);
    session = std::make_unique<download::ModemSession>(env, *ui, modem.line());
  }
  ~Session() {
    session.reset();
    ui.reset();
    std::fclose(screenFile);
    std::free(screenBuffer);
  }
  std::string screen() {
    ui->flush();
    std::fflush(screenFile);
    return std::string(screenBuffer, screenSize);
  }
  TempDir dir;
  platform::TestEnv env;
  ScriptedModem modem;
  char* screenBuffer = nullptr;
  size_t screenSize = 0;
  std::FILE* screenFile = nullptr;
  std::unique_ptr<platform::PlainUi> ui;
  std::unique_ptr<download::ModemSession> session;
};

}  // namespace qmx::test
