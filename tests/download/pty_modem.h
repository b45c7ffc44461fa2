#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/test_env.h"

namespace qmx::test {

// A Hayes modem on a pseudo-terminal, for the path through the real serial
// port: every command line QMX sends (up to CR) goes to the answer
// function, whose reply is written back; an empty reply is silence.
// Installs itself as COM1.
class PtyModem {
 public:
  using Answer = std::function<std::string(const std::string& command)>;

  explicit PtyModem(Answer answer);
  ~PtyModem();

  // What was received once `count` bytes are in, or after five seconds.
  std::string awaitReceived(size_t count);

 private:
  void run();
  std::string received();
  Answer answer_;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  std::string line_;
  std::thread thread_;
};

// Real time, but the clock runs `speed` times faster, so that time-outs of
// seconds pass in a fraction of one.
class FastClockEnv : public platform::TestEnv {
 public:
  explicit FastClockEnv(const std::string& workingDirectory, int speed = 20)
      : TestEnv(workingDirectory), speed_(speed) {}
  uint32_t ticks() override { return base().ticks() * static_cast<uint32_t>(speed_); }

 private:
  int speed_;
};

}  // namespace qmx::test
