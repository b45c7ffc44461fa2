#pragma once

// A serial line whose other end plays bytes a fuzz target was given, on
// the clock of a MemEnv that moves one tick each time the session idles:
// a session never waits in real time, and the same input always meets the
// same timing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/mem_env.h"
#include "platform/serial_line.h"

namespace qmx::fuzz {

// Thrown by the line to end a session that has used up its budget; the
// target catches it. After it the line answers as a dead one, so that
// what the unwinding session still does ends.
struct LineBudgetSpent {};

class FuzzLine : public platform::SerialLine {
 public:
  struct Script {
    // Answers "OK" to every AT command and "CONNECT 2400" to the dial, as
    // a good modem does; otherwise the modem's answers come from `replies`
    // as well.
    bool goodModem = true;
    // What the host sends: the first as soon as the call is up, each
    // next one when the session has ended a line with CR.
    std::vector<std::string> replies;
    // What happens when the replies have all been sent: the line drops
    // (true) or stays up and silent.
    bool hangUpAtEnd = false;
    // The session may wait this many simulated ticks in all; past them it
    // is stuck, and `stuck` says what to do.
    uint32_t tickBudget = 6u * 3600 * 182 / 10;
    // Calls on the line without an idle between them past which the
    // session is spinning on the line.
    long spinBudget = 2'000'000;
    enum class Stuck { Abort, End } onStuckTicks = Stuck::Abort, onSpin = Stuck::Abort;
    // Spinning after the line dropped with bytes still queued, told apart
    // from other spinning.
    Stuck onSpinAfterDrop = Stuck::Abort;
  };

  FuzzLine(platform::MemEnv& env, Script script) : env_(env), script_(std::move(script)) { start_ = env_.ticks(); }

  int open(int portIndex, const std::string& lineSettings) override {
    if (portIndex < 0 || portIndex > 3) return 128;
    open_ = true;
    dropped_ = false;
    settings_ = lineSettings;
    connected_ = !script_.goodModem;
    if (connected_) sendNextReply();
    return 0;
  }
  const std::string& error() const override { return error_; }
  int close() override {
    open_ = false;
    return 0;
  }
  bool isOpen() const override { return open_; }
  std::string device() const override { return "fuzz line"; }

  void putChar(uint8_t c) override {
    turn();
    if (!open_ || dropped_) return;
    if (c != '\r') {
      command_ += static_cast<char>(c);
      if (command_.size() > 4096) command_.erase(0, 2048);
      return;
    }
    std::string line = std::exchange(command_, std::string());
    if (!connected_) {
      // The good modem: commands answered until the dial is.
      bool dial = line.size() >= 3 && (line[0] == 'A' || line[0] == 'a') && (line[2] == 'D' || line[2] == 'd');
      std::string answer = dial ? "\r\nCONNECT 2400\r\n" : "\r\nOK\r\n";
      incoming_.insert(incoming_.end(), answer.begin(), answer.end());
      if (dial) {
        connected_ = true;
        sendNextReply();
      }
      return;
    }
    sendNextReply();
  }
  bool putBlock(const std::string& bytes) override {
    for (char c : bytes) putChar(static_cast<uint8_t>(c));
    return true;
  }
  int getChar() override {
    turn();
    if (!open_ || incoming_.empty()) return -1;
    int c = static_cast<uint8_t>(incoming_.front());
    incoming_.pop_front();
    return c;
  }
  bool dataWaiting() override {
    turn();
    return open_ && !incoming_.empty();
  }
  void idle() override {
    spins_ = 0;
    env_.setTicks(env_.ticks() + 1);
    if (dead_) return;
    if (env_.ticks() - start_ > script_.tickBudget)
      stuck(script_.onStuckTicks, "the session waited on the line for longer than its budget of ticks");
  }

  void setDtr(bool on) override {
    // Dropping DTR hangs a modem up.
    if (!on && connected_) drop();
  }
  void flushReceive() override { incoming_.clear(); }
  void flushTransmit() override {}
  bool transmitIdle() override { return true; }
  bool hungUp() override {
    turn();
    return dead_ || (open_ && dropped_);
  }
  bool carrier() override { return open_ && !dropped_; }
  bool clearToSend() override { return open_; }
  void changeSettings(const std::string& lineSettings) override { settings_ = lineSettings; }
  const std::string& settings() const override { return settings_; }

 private:
  void sendNextReply() {
    if (next_ < script_.replies.size()) {
      const std::string& reply = script_.replies[next_++];
      incoming_.insert(incoming_.end(), reply.begin(), reply.end());
      return;
    }
    if (script_.hangUpAtEnd) drop();
  }
  void drop() {
    dropped_ = true;
    connected_ = false;
  }
  void turn() {
    if (dead_) return;
    if (++spins_ > script_.spinBudget) {
      bool afterDrop = dropped_ && !incoming_.empty();
      stuck(afterDrop ? script_.onSpinAfterDrop : script_.onSpin,
            afterDrop ? "the session spins on a line that dropped with bytes still queued"
                      : "the session spins on the line without ever idling");
    }
  }
  [[noreturn]] void stuck(Script::Stuck what, const char* why) {
    if (what == Script::Stuck::Abort) {
      std::fprintf(stderr, "%s\n", why);
      std::abort();
    }
    dead_ = true;
    open_ = false;
    incoming_.clear();
    throw LineBudgetSpent{};
  }

  platform::MemEnv& env_;
  Script script_;
  std::string error_;
  std::string settings_;
  std::string command_;
  std::deque<char> incoming_;
  size_t next_ = 0;
  bool open_ = false;
  bool connected_ = false;
  bool dropped_ = false;
  bool dead_ = false;
  long spins_ = 0;
  uint32_t start_ = 0;
};

}  // namespace qmx::fuzz
