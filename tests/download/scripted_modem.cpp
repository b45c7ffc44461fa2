/*
 * Plays a modem and its service inside the test's thread, driving the clock of a TestEnv only when
 * the session idles. Line is the session's SerialLine and forwards every call to the modem, which
 * counts it to catch spinning loops. Sent bytes build up a command that goes to the answer
 * function, and the reply is queued in pending_ with a due tick. deliver() then moves due replies
 * into incoming_, where getChar reads them. open() resets each call's state, so successive lines
 * from line() behave like redials to the same number.
 */
#include "download/scripted_modem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "platform/serial_port.h"

namespace qmx::test {

// The session's side: a pseudo-terminal's behaviour (carrier present until
// the other end goes, bytes already queued still readable after it went),
// with the modem's clock instead of the system's.
class ScriptedModem::Line : public platform::SerialLine {
 public:
  explicit Line(ScriptedModem& modem) : modem_(modem) {}
  ~Line() override { close(); }

  int open(int portIndex, const std::string& lineSettings) override {
    error_.clear();
    // Only indexes 0 to 3 exist, as COM1 to COM4; index 4 fails with 128 and "COM5: no such port".
    if (portIndex < 0 || portIndex > 3) {
      error_ = "COM" + std::to_string(portIndex + 1) + ": no such port";
      return 128;
    }
    portIndex_ = portIndex;
    modem_.open(lineSettings);
    isOpen_ = true;
    return 0;
  }
  const std::string& error() const override { return error_; }
  int close() override {
    if (isOpen_) modem_.close();
    isOpen_ = false;
    return 0;
  }
  bool isOpen() const override { return isOpen_; }
  std::string device() const override { return "scripted COM" + std::to_string(portIndex_ + 1); }

  void putChar(uint8_t c) override {
    modem_.called();
    // Bytes written while closed still count as a call but reach nobody.
    if (isOpen_) modem_.receive(c);
  }
  bool putBlock(const std::string& bytes) override {
    modem_.called();
    // A block longer than the transmit queue is refused whole, with no byte of it sent.
    if (bytes.size() > platform::SerialPort::kTransmitQueue) return false;
    for (char c : bytes) putChar(static_cast<uint8_t>(c));
    return true;
  }
  int getChar() override {
    modem_.called();
    if (!dataWaiting()) return -1;
    int c = static_cast<uint8_t>(modem_.incoming_[0]);
    modem_.incoming_.erase(0, 1);
    return c;
  }
  bool dataWaiting() override {
    modem_.called();
    if (!isOpen_) return false;
    // Checking for data also delivers replies already due, but it never moves the clock; only
    // idle() does.
    modem_.deliver();
    return !modem_.incoming_.empty();
  }
  void idle() override {
    modem_.called();
    modem_.idle();
  }

  void setDtr(bool) override { modem_.called(); }
  void flushReceive() override {
    modem_.called();
    modem_.deliver();
    modem_.incoming_.clear();
  }
  void flushTransmit() override { modem_.called(); }
  bool transmitIdle() override {
    modem_.called();
    return !modem_.transmitStuck;
  }
  bool hungUp() override {
    modem_.called();
    if (!isOpen_) return false;
    modem_.deliver();
    return modem_.hungUp_;
  }
  bool carrier() override {
    modem_.called();
    // A hang-up drops carrier even while carrierDetect stays true.
    return isOpen_ && !hungUp() && modem_.carrierDetect;
  }
  bool clearToSend() override {
    modem_.called();
    return isOpen_ && modem_.clearToSend;
  }
  void changeSettings(const std::string& lineSettings) override {
    // Invalid settings leave the previous ones in force.
    if (platform::SerialPort::validSettings(lineSettings)) modem_.settings_ = lineSettings;
  }
  const std::string& settings() const override { return modem_.settings_; }

 private:
  ScriptedModem& modem_;
  bool isOpen_ = false;
  int portIndex_ = 0;
  std::string error_;
};

ScriptedModem::ScriptedModem(platform::TestEnv& env, Answer answer, long latencyTicks)
    : env_(env), answer_(std::move(answer)), latencyTicks_(latencyTicks) {
  // From here on the clock moves only when a session idles.
  env_.setTicks(env_.ticks());
  start_ = lastActivity_ = now();
}

std::unique_ptr<platform::SerialLine> ScriptedModem::line() { return std::make_unique<Line>(*this); }

void ScriptedModem::open(const std::string& settings) {
  // A fresh call: whatever the last one left is gone.
  open_ = true;
  hungUp_ = false;
  carrierDetect = true;
  settings_ = settings;
  command_.clear();
  incoming_.clear();
  pending_.clear();
  lastActivity_ = now();
}

void ScriptedModem::close() { open_ = false; }

void ScriptedModem::play(const std::string& text) {
  if (!open_ || hungUp_) return;
  incoming_ += text;
  lastActivity_ = now();
}

void ScriptedModem::repromptWhenIdle(const std::string& text, long ticks) {
  reprompt_ = text;
  repromptTicks_ = ticks;
}

void ScriptedModem::hangUpLine() {
  hungUp_ = true;
  pending_.clear();
}

void ScriptedModem::receive(uint8_t c) {
  if (!open_ || hungUp_) return;  // nobody at the other end any more
  received_ += static_cast<char>(c);
  lastActivity_ = now();
  if (c != '\r') {
    command_ += static_cast<char>(c);
    // The escape to command mode comes without a CR.
    if (command_ != "+++") return;
  }
  std::string reply = answer_(command_);
  command_.clear();
  bool hangUp = false;
  // For a reply of "NO CARRIER" followed by kHangUp, the text "NO CARRIER" is queued and flagged
  // to drop the line; a reply shorter than the marker cannot end in it.
  size_t hangUpAt = reply.size() >= std::strlen(kHangUp) ? reply.size() - std::strlen(kHangUp) : std::string::npos;
  if (hangUpAt != std::string::npos && reply.compare(hangUpAt, std::string::npos, kHangUp) == 0) {
    reply.resize(hangUpAt);
    hangUp = true;
  }
  // A bare kHangUp still gets queued, with empty text, so the line drops after the latency.
  if (reply.empty() && !hangUp) return;
  pending_.push_back({now() + static_cast<uint32_t>(latencyTicks_), reply, hangUp});
  // With zero latency the reply is due at once and lands in incoming_ here.
  deliver();
}

void ScriptedModem::deliver() {
  size_t done = 0;
  // Differences rather than comparisons, so that a clock near the wrap works.
  while (done < pending_.size() && !hungUp_ && static_cast<int32_t>(now() - pending_[done].due) >= 0) {
    incoming_ += pending_[done].text;
    if (!pending_[done].text.empty()) lastActivity_ = now();
    // Once hung up, the loop stops, and later entries stay queued but are never delivered before
    // open() clears them.
    if (pending_[done].hangUp) hungUp_ = true;
    ++done;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(done));
}

void ScriptedModem::called() {
  ++portCalls_;
  // Only idle() resets this count, so a wait loop that never idles fails after kSpinningCalls
  // calls.
  if (++callsSinceIdle_ < kSpinningCalls) return;
  callsSinceIdle_ = 0;
  ADD_FAILURE() << "the session called on the line " << kSpinningCalls << " times without letting a tick pass";
  throw std::runtime_error("spinning on the scripted line");
}

void ScriptedModem::idle() {
  callsSinceIdle_ = 0;
  env_.setTicks(now() + 1);
  // kStuckTicks is 393120 ticks, six hours at 18.2 ticks a second.
  if (now() - start_ > kStuckTicks) {
    ADD_FAILURE() << "the session waited on the line for six simulated hours";
    throw std::runtime_error("stuck on the scripted line");
  }
  deliver();
  // play() refreshes lastActivity_, so with 36 ticks the prompt repeats every 36 quiet ticks until
  // the session sends something.
  if (open_ && !hungUp_ && repromptTicks_ > 0 && pending_.empty() &&
      now() - lastActivity_ >= static_cast<uint32_t>(repromptTicks_))
    play(reprompt_);
}

}  // namespace qmx::test
