/*
 * Plays a modem on a pseudo-terminal. The constructor opens a pty pair, points QMX_COM1 at the
 * slave's name, and starts a thread that reads everything the program writes to the master. The
 * thread records each byte and gathers bytes into lines ending at CR, or at +++, which comes
 * without one. It passes each line to the answer function and writes the reply back after an
 * optional latency, or hangs up when the reply is kHangUp. mutex_ guards the recorded text, the
 * line, the reprompt settings and writes to the master, so tests may read and play from their own
 * thread.
 */
#include "download/test_modem.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>

namespace qmx::test {

TestModem::TestModem(Answer answer, int latencyMs) : answer_(std::move(answer)), latencyMs_(latencyMs) {
  int slave = -1;
  char name[256];
  // The slave end is closed at once; the program under test opens it again by name.
  if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) std::abort();
  ::close(slave);
  ::setenv("QMX_COM1", name, 1);
  thread_ = std::thread([this] { run(); });
}

TestModem::~TestModem() {
  // The thread is stopped and joined before master_ is closed, so it never polls a closed
  // descriptor.
  stop_ = true;
  thread_.join();
  if (master_ >= 0) ::close(master_);
}

std::string TestModem::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Waits at most five seconds for count bytes, then returns whatever has arrived, which may be
// fewer.
std::string TestModem::awaitReceived(size_t count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (received().size() < count && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return received();
}

void TestModem::play(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (master_ >= 0) (void)!::write(master_, text.data(), text.size());
}

void TestModem::repromptWhenIdle(const std::string& text, int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  reprompt_ = text;
  repromptMs_ = ms;
}

// Blocks until the thread, which checks hangUp_ at the top of each turn, has closed the master.
void TestModem::hangUpLine() {
  hangUp_ = true;
  while (!gone_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestModem::run() {
  auto lastHeard = std::chrono::steady_clock::now();
  while (!stop_) {
    if (hangUp_ && master_ >= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      ::close(master_);
      master_ = -1;
      gone_ = true;
    }
    if (master_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 2) <= 0 || !(p.revents & POLLIN)) {
      std::string again;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (repromptMs_ > 0 && std::chrono::steady_clock::now() - lastHeard > std::chrono::milliseconds(repromptMs_))
          again = reprompt_;
      }
      // play takes mutex_ itself, so the reprompt is chosen under the lock and written only after
      // the lock is released; the reply at 313 is handled the same way.
      if (!again.empty()) {
        play(again);
        lastHeard = std::chrono::steady_clock::now();
      }
      continue;
    }
    lastHeard = std::chrono::steady_clock::now();
    char buffer[256];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) continue;
    for (ssize_t i = 0; i < n; ++i) {
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ += buffer[i];
        if (buffer[i] != '\r') {
          line_ += buffer[i];
          // The escape to command mode comes without a CR.
          if (line_ != "+++") continue;
        }
        reply = answer_(line_);
        line_.clear();
      }
      // A hang-up reply is not written; setting hangUp_ makes the next turn of the loop close the
      // master.
      if (reply == kHangUp) {
        hangUp_ = true;
      } else if (!reply.empty()) {
        if (latencyMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs_));
        play(reply);
      }
    }
  }
}

}  // namespace qmx::test
