/*
 * Runs a program under a pseudo-terminal made by forkpty, sends it keys through the master side
 * and gathers what it prints. pump reads at most one buffer per call into raw_ and then rebuilds
 * plain_ from the whole of raw_, dropping escape sequences and control characters. waitFor,
 * waitForNew and wait each call pump in a loop until their text appears, the child ends or the
 * deadline passes. mark() records the size of plain_ so that waitForNew searches only later
 * output. The destructor kills and reaps the child unless wait has already seen it end.
 */
#include "support/pty_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace qmx::test {

PtySession::PtySession(const std::vector<std::string>& argv, const std::string& workDir) {
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  // The child gets a 25 by 80 terminal; in the parent master_ holds the master descriptor, and
  // pid_ is -1 if the fork failed, which makes started() false.
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    // Exit codes 126 for a failed chdir and 127 for a failed execv let wait() tell these cases
    // apart from the program's own exit.
    if (::chdir(workDir.c_str()) != 0) _exit(126);
    ::setenv("TERM", "xterm", 1);
    ::setenv("LANG", "C", 1);
    ::unsetenv("QMX_PLAIN");
    // execv needs a null-terminated array of char pointers, and args[0] is used as the path as
    // given, with no PATH search.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
}

PtySession::~PtySession() {
  // status_ is still negative only when wait() never saw the child end, so a running child is
  // killed and reaped here.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void PtySession::type(const std::string& bytes) {
  // Bytes written to the master arrive as the child's terminal input.
  if (master_ >= 0 && ::write(master_, bytes.data(), bytes.size()) < 0) {
  }
}

void PtySession::resize(int rows, int columns) {
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // Setting the window size on the master is what makes the program receive SIGWINCH.
  if (master_ >= 0) ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtySession::pump(int milliseconds) {
  struct pollfd p {
    master_, POLLIN, 0
  };
  // On a timeout or a poll error the call returns without reading, and plain_ stays as it was.
  if (::poll(&p, 1, milliseconds) <= 0) return;
  char buffer[4096];
  ssize_t got = ::read(master_, buffer, sizeof buffer);
  if (got <= 0) return;
  raw_.append(buffer, static_cast<size_t>(got));
  // Keep the text without escape sequences and control characters.
  plain_.clear();
  for (size_t i = 0; i < raw_.size(); ++i) {
    char c = raw_[i];
    if (c == 0x1B) {
      ++i;
      if (i < raw_.size() && raw_[i] == '[') {
        // A CSI sequence runs to its final byte in '@'..'~'; for ESC [ 2 J the loop skips '2' and
        // stops on 'J', and the for loop's ++i then steps past 'J'.
        while (++i < raw_.size() && !(raw_[i] >= '@' && raw_[i] <= '~')) {
        }
      } else if (i < raw_.size() && (raw_[i] == '(' || raw_[i] == ')')) {
        // ESC ( or ESC ) is followed by a single character-set byte, which is skipped as well.
        ++i;
      }
      continue;
    }
    // Carriage returns, tabs and other control bytes are dropped; bytes of 128 and above are kept
    // because of the unsigned cast.
    if (static_cast<unsigned char>(c) >= 32 || c == '\n') plain_ += c;
  }
}

bool PtySession::waitFor(const std::string& text, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (plain_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    pump(50);
  }
  return true;
}

bool PtySession::waitForNew(const std::string& text, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  // The text has to start at or after mark_, the size plain_ had when mark() was called.
  while (plain_.size() < mark_ || plain_.find(text, mark_) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    pump(50);
  }
  return true;
}

int PtySession::wait(double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    pump(20);
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child killed by a signal is reported as 128.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      // Ten more short pumps gather output the child wrote just before it ended.
      for (int i = 0; i < 10; ++i) pump(10);
      return status_;
    }
  }
  // -1 means the child is still running; status_ stays -1, so the destructor will kill it.
  return -1;
}

}  // namespace qmx::test
