#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/env.h"

namespace qmx::test {

// A Hayes modem on a pseudo-terminal: every command line QMX sends (up to
// CR) goes to the answer function, whose reply is written back; an empty
// reply is silence, kHangUp closes the line. Installs itself as COM1.
class TestModem {
 public:
  static constexpr const char* kHangUp = "\x01hang up";
  using Answer = std::function<std::string(const std::string& command)>;

  explicit TestModem(Answer answer);
  ~TestModem();

  // Every byte received so far.
  std::string received();
  // Sends unasked text, as a service does.
  void play(const std::string& text);
  // Drops the line; returns once it is gone.
  void hangUpLine();

 private:
  void run();
  Answer answer_;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hangUp_{false};
  std::atomic<bool> gone_{false};
  std::mutex mutex_;
  std::string received_;
  std::string line_;
  std::thread thread_;
};

// Real time, but the clock runs `speed` times faster, so that time-outs of
// seconds pass in a fraction of one.
class FastClockEnv : public platform::PosixEnv {
 public:
  explicit FastClockEnv(int speed = 20) : speed_(speed) {}
  uint32_t ticks() override { return PosixEnv::ticks() * static_cast<uint32_t>(speed_); }

 private:
  int speed_;
};

}  // namespace qmx::test
