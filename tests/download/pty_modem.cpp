/*
 * Opens a pseudo-terminal, puts its slave name in the QMX_COM1 environment variable and starts a
 * thread that reads the master side. The thread logs every byte, hands each line ending in CR to
 * the answer function and writes any non-empty reply back; awaitReceived polls that log from the
 * test's thread.
 */
#include "download/pty_modem.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace qmx::test {

PtyModem::PtyModem(Answer answer) : answer_(std::move(answer)) {
  int slave = -1;
  char name[256];
  // Without a pseudo-terminal there is no port to test, so the whole process aborts; only the name
  // is kept once the slave end is closed.
  if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) std::abort();
  ::close(slave);
  ::setenv("QMX_COM1", name, 1);
  thread_ = std::thread([this] { run(); });
}

PtyModem::~PtyModem() {
  // run() checks stop_ once per 2 ms poll, so join returns within a poll and the batch being
  // handled.
  stop_ = true;
  thread_.join();
  ::close(master_);
}

std::string PtyModem::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::string PtyModem::awaitReceived(size_t count) {
  // Polls once a millisecond; past five seconds it returns whatever arrived, possibly fewer than
  // count bytes.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (received().size() < count && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return received();
}

void PtyModem::run() {
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 2) <= 0 || !(p.revents & POLLIN)) continue;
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
          continue;
        }
        // The lock is released before the write, so received() is not held up by a slow write.
        reply = answer_(line_);
        line_.clear();
      }
      if (!reply.empty()) (void)!::write(master_, reply.data(), reply.size());
    }
  }
}

}  // namespace qmx::test
