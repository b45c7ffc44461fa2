// Directory locks between runs. A second run is another process, so the
// other side of each lock is a forked child.
#include "platform/run_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "support/temp_dir.h"

namespace qmx::platform {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

struct Attempt {
  LockResult result = LockResult::Failed;
  std::string error;
};

std::string readAll(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// Locks `directory` in a child process and reports the result to the
// parent as one byte followed by the error text.
void reportAttempt(int fd, const std::string& directory, RunLock& lock) {
  std::string error;
  std::string report(1, static_cast<char>(lock.acquire(directory, error)));
  report += error;
  if (::write(fd, report.data(), report.size()) < 0) ::_exit(2);
}

Attempt parseAttempt(const std::string& report) {
  Attempt attempt;
  if (report.empty()) return attempt;
  attempt.result = static_cast<LockResult>(report[0]);
  attempt.error = report.substr(1);
  return attempt;
}

// Tests may run as root, who writes anywhere; a run of another user is
// what meets read-only directories and lock files.
void becomeAnotherUser() {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
}

// What a second run would get, asking for the lock now; relative names
// start from `root` (the process's directory when empty).
Attempt attemptFromAnotherProcess(const std::string& directory, bool otherUser = false, const std::string& root = {}) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    if (otherUser) becomeAnotherUser();
    PosixEnv env(root.empty() ? "." : root);
    RunLock lock(env);
    reportAttempt(pipeFds[1], directory, lock);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Attempt attempt = parseAttempt(readAll(pipeFds[0]));
  ::close(pipeFds[0]);
  ::waitpid(pid, nullptr, 0);
  return attempt;
}

// Another run that takes the lock and keeps it until it is killed.
class RunInAnotherProcess {
 public:
  explicit RunInAnotherProcess(const std::string& directory, bool otherUser = false) {
    int report[2], hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      if (otherUser) becomeAnotherUser();
      RunLock lock(Env::standard());
      reportAttempt(report[1], directory, lock);
      ::close(report[1]);
      char byte;
      while (::read(hold[0], &byte, 1) != 0) {
      }
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    holdFd_ = hold[1];
    attempt_ = parseAttempt(readAll(report[0]));
    ::close(report[0]);
  }
  ~RunInAnotherProcess() { kill(); }
  const Attempt& attempt() const { return attempt_; }
  // Ends the process without letting it release anything, as a crash would.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(holdFd_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int holdFd_ = -1;
  Attempt attempt_;
};

std::string dosSpelling(const std::string& path) {
  std::string dos = "C:" + path;
  for (char& c : dos) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return dos;
}

class RunLockTest : public ::testing::Test {
 protected:
  std::string busy() const { return "Another QMX run is working on " + tmp.path(); }
  TempDir tmp;
  PosixEnv env;
};

TEST_F(RunLockTest, SecondRunIsRefusedUnderAnySpellingOfTheDirectory) {
  RunLock lock(env);
  std::string error;
  ASSERT_EQ(lock.acquire(tmp.path(), error), LockResult::Acquired) << error;
  EXPECT_TRUE(fs::exists(tmp.file(kLockFileName)));

  for (const std::string& name : {tmp.path(), dosSpelling(tmp.path()), tmp.path() + "/"}) {
    Attempt other = attemptFromAnotherProcess(name);
    EXPECT_EQ(other.result, LockResult::Busy) << name;
    EXPECT_EQ(other.error, busy()) << name;
  }
}

// Relative names start from the Env's working directory, which need not be
// the process's.
TEST_F(RunLockTest, RelativeDirectoryIsLockedWhereTheEnvWorksAndNamedInFull) {
  fs::create_directory(tmp.file("MS"));
  PosixEnv rooted(tmp.path());
  RunLock lock(rooted);
  std::string error;
  ASSERT_EQ(lock.acquire("", error), LockResult::Acquired) << error;
  ASSERT_EQ(lock.acquire("ms\\", error), LockResult::Acquired) << error;
  EXPECT_TRUE(fs::exists(tmp.file(kLockFileName)));
  EXPECT_TRUE(fs::exists(tmp.file("MS/QMX.LCK")));
  EXPECT_EQ(attemptFromAnotherProcess(tmp.file("MS")).result, LockResult::Busy);

  const struct {
    const char* directory;
    std::string named;
  } cases[] = {{".", tmp.path()}, {"./", tmp.path()}, {"C:MS", tmp.file("MS")}};
  for (const auto& c : cases) {
    Attempt other = attemptFromAnotherProcess(c.directory, false, tmp.path());
    EXPECT_EQ(other.result, LockResult::Busy) << c.directory;
    EXPECT_EQ(other.error, "Another QMX run is working on " + c.named) << c.directory;
  }
}

TEST_F(RunLockTest, LockGoesWithReleaseDestructionAndDeath) {
  std::string error;
  {
    RunLock lock(env);
    ASSERT_EQ(lock.acquire(tmp.path(), error), LockResult::Acquired) << error;
    lock.releaseAll();
    EXPECT_EQ(lock.held(), 0u);
    EXPECT_EQ(attemptFromAnotherProcess(tmp.path()).result, LockResult::Acquired) << "after releaseAll";
    ASSERT_EQ(lock.acquire(tmp.path(), error), LockResult::Acquired) << "taken again";
  }
  EXPECT_EQ(attemptFromAnotherProcess(tmp.path()).result, LockResult::Acquired) << "after destruction";

  RunInAnotherProcess other(tmp.path());
  ASSERT_EQ(other.attempt().result, LockResult::Acquired) << other.attempt().error;
  RunLock lock(env);
  EXPECT_EQ(lock.acquire(tmp.path(), error), LockResult::Busy);
  EXPECT_EQ(error, busy());
  EXPECT_EQ(lock.held(), 0u);
  other.kill();
  EXPECT_EQ(lock.acquire(tmp.path(), error), LockResult::Acquired) << "a dead run holds nothing: " << error;
  EXPECT_TRUE(fs::exists(tmp.file(kLockFileName))) << "the lock file stays";
}

// One process locks a directory once: the working directory named again as
// a data directory must not look like another run.
TEST_F(RunLockTest, SameProcessSharesTheLockUntilTheLastHolderReleases) {
  std::string error;
  RunLock first(env);
  RunLock second(env);
  ASSERT_EQ(first.acquire(tmp.path(), error), LockResult::Acquired) << error;
  ASSERT_EQ(second.acquire(dosSpelling(tmp.path()), error), LockResult::Acquired) << error;
  ASSERT_EQ(first.acquire(tmp.path(), error), LockResult::Acquired) << "named twice in one list";

  first.releaseAll();
  EXPECT_EQ(attemptFromAnotherProcess(tmp.path()).result, LockResult::Busy) << "still held by the second";
  second.releaseAll();
  EXPECT_EQ(attemptFromAnotherProcess(tmp.path()).result, LockResult::Acquired);
}

TEST_F(RunLockTest, DirectoryWithoutRoomForALockIsNoOtherRun) {
  ::chmod(tmp.path().c_str(), 0755);
  test::writeText(tmp.file("PLAIN"), "not a directory");
  fs::create_directory(tmp.file("RO"));
  ::chmod(tmp.file("RO").c_str(), 0555);
  const struct {
    std::string directory;
    std::string reason;
  } cases[] = {
      {tmp.file("MISSING"), "No such file or directory"},
      {tmp.file("PLAIN"), "Not a directory"},
  };
  for (const auto& c : cases) {
    Attempt attempt = attemptFromAnotherProcess(c.directory, true);
    EXPECT_EQ(attempt.result, LockResult::Failed) << c.directory;
    EXPECT_EQ(attempt.error, "Cannot open " + c.directory + "/QMX.LCK: " + c.reason);
  }
  RunLock lock(env);
  std::string error;
  EXPECT_EQ(lock.acquire(tmp.file("MISSING"), error), LockResult::Failed);
  EXPECT_EQ(lock.held(), 0u);
}

// A directory this user may not make QMX.LCK in is locked all the same,
// through the directory itself: two runs on it still exclude each other.
TEST_F(RunLockTest, DirectoryWithoutRoomForALockFileIsStillLocked) {
  ::chmod(tmp.path().c_str(), 0755);
  fs::create_directory(tmp.file("RO"));
  ::chmod(tmp.file("RO").c_str(), 0555);
  EXPECT_EQ(attemptFromAnotherProcess(tmp.file("RO"), true).result, LockResult::Acquired);
  EXPECT_FALSE(fs::exists(tmp.file("RO/QMX.LCK")));
  RunLock lock(env);
  std::string error;
  ASSERT_EQ(lock.acquire(tmp.file("RO"), error), LockResult::Acquired) << error;
  Attempt other = attemptFromAnotherProcess(tmp.file("RO"), true);
  EXPECT_EQ(other.result, LockResult::Busy);
  EXPECT_EQ(other.error, "Another QMX run is working on " + tmp.file("RO"));
}

// A lock file left by another user's run, which this user may not write,
// still keeps runs apart.
TEST_F(RunLockTest, LockFileOfAnotherUserStillLocks) {
  ::chmod(tmp.path().c_str(), 0755);
  test::writeText(tmp.file("qmx.lck"), "");
  ::chmod(tmp.file("qmx.lck").c_str(), 0444);
  RunInAnotherProcess other(tmp.path(), true);
  ASSERT_EQ(other.attempt().result, LockResult::Acquired) << other.attempt().error;
  EXPECT_FALSE(fs::exists(tmp.file(kLockFileName))) << "the existing name is used, whatever its case";
  RunLock lock(env);
  std::string error;
  EXPECT_EQ(lock.acquire(tmp.path(), error), LockResult::Busy) << error;
}

TEST_F(RunLockTest, DataDirectoriesAreLockedAllOrNone) {
  fs::create_directory(tmp.file("MS"));
  fs::create_directory(tmp.file("PRO"));
  std::vector<std::string> directories = {tmp.file("MS"), "", tmp.file("MISSING"), tmp.file("PRO")};
  {
    RunLock lock(env);
    std::string error;
    std::vector<UnlockedDirectory> unlocked;
    ASSERT_TRUE(lockDataDirectories(lock, directories, error, unlocked)) << error;
    ASSERT_EQ(unlocked.size(), 1u);
    EXPECT_EQ(unlocked[0].directory, tmp.file("MISSING"));
    EXPECT_EQ(unlocked[0].error, "Cannot open " + tmp.file("MISSING") + "/QMX.LCK: No such file or directory");
    EXPECT_EQ(attemptFromAnotherProcess(tmp.file("MS")).result, LockResult::Busy);
    EXPECT_EQ(attemptFromAnotherProcess(tmp.file("PRO")).result, LockResult::Busy);
  }

  RunInAnotherProcess other(tmp.file("PRO"));
  ASSERT_EQ(other.attempt().result, LockResult::Acquired) << other.attempt().error;
  RunLock lock(env);
  std::string error;
  std::vector<UnlockedDirectory> unlocked;
  EXPECT_FALSE(lockDataDirectories(lock, directories, error, unlocked));
  EXPECT_EQ(error, "Another QMX run is working on " + tmp.file("PRO"));
  EXPECT_EQ(lock.held(), 0u);
  EXPECT_EQ(attemptFromAnotherProcess(tmp.file("MS")).result, LockResult::Acquired) << "the first lock was let go";
}

}  // namespace
}  // namespace qmx::platform
