#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_line.h"
#include "platform/test_env.h"

namespace qmx::test {

// A Hayes modem and the service behind it, played in the test's own thread
// on the clock of a TestEnv. Every line a session sends (up to CR, and the
// escape "+++" without one) goes to the answer function, whose reply
// arrives `latencyTicks` later; an empty reply is silence, and a reply
// that ends in kHangUp drops the line once the text before it is out.
//
// The clock moves only when the session idles on the line, one tick at a
// time, so a silent host's time-outs cost no real time, and what a session
// sees never depends on how busy the machine is.
class ScriptedModem {
 public:
  static constexpr const char* kHangUp = "\x01hang up";
  // A session still waiting after this much simulated time is stuck in a
  // loop: the test fails there instead of at CTest's time-out.
  static constexpr uint32_t kStuckTicks = 6 * 3600 * 182 / 10;
  // A session that calls on the line this often without letting a tick
  // pass is spinning: the test fails there instead of hanging.
  static constexpr long kSpinningCalls = 1000000;
  using Answer = std::function<std::string(const std::string& command)>;

  ScriptedModem(platform::TestEnv& env, Answer answer, long latencyTicks = 0);

  // A line for a session. Every line handed out reaches this modem, as each
  // redial reaches the same number; one is open at a time.
  std::unique_ptr<platform::SerialLine> line();

  // Every byte received while the line was up.
  const std::string& received() const { return received_; }
  // How often the session has called on its line, idling included: a
  // wait that spins shows here.
  long portCalls() const { return portCalls_; }
  // Sends unasked text now, as a service does.
  void play(const std::string& text);
  // Sends `text` again whenever the line has been quiet both ways for
  // `ticks`, as a service repeats its prompt to an idle caller.
  void repromptWhenIdle(const std::string& text, long ticks);
  // Drops the line now.
  void hangUpLine();
  // The modem-status lines: clear-to-send goes off when the modem is
  // switched off; carrier detect can drop while the device stays, as on a
  // real serial line (a hang-up drops it too).
  bool clearToSend = true;
  bool carrierDetect = true;
  // What is sent never drains, as behind held flow control or a peer that
  // does not read.
  bool transmitStuck = false;

 private:
  class Line;
  struct Pending {
    uint32_t due;
    std::string text;
    bool hangUp;
  };
  uint32_t now() { return env_.ticks(); }
  void receive(uint8_t c);
  void deliver();  // what has become due reaches the session's queue
  void idle();
  void called();  // counts a call on the line, and fails a spinning session
  void open(const std::string& settings);
  void close();

  platform::TestEnv& env_;
  Answer answer_;
  long latencyTicks_;
  bool open_ = false;
  bool hungUp_ = false;
  std::string settings_;
  std::string received_;
  std::string command_;
  std::string incoming_;
  std::vector<Pending> pending_;
  std::string reprompt_;
  long repromptTicks_ = 0;
  uint32_t lastActivity_ = 0;
  uint32_t start_ = 0;
  long portCalls_ = 0;
  long callsSinceIdle_ = 0;
};

}  // namespace qmx::test
