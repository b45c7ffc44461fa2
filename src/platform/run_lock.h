#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/env.h"

namespace qmx::platform {

// The file whose lock marks a directory as worked on by a run.
inline constexpr const char* kLockFileName = "QMX.LCK";

enum class LockResult {
  Acquired,
  // Another process holds the directory's lock.
  Busy,
  // No lock file could be made or locked there (missing or read-only
  // directory, a file system without locks): not another run, so the
  // caller decides whether the run may go on.
  Failed,
};

// Keeps one run at a time on a directory: an exclusive flock on the
// directory's QMX.LCK. The kernel drops the lock when the process ends in
// any way, so a run that was killed leaves no stale lock behind, and the
// file itself stays (removing it would let a third run lock a new file
// while a second still holds the old one).
//
// Within one process a directory is locked once: a RunLock that asks for a
// directory this process already holds (the working directory named again
// as a data directory) shares that lock, and the lock goes when its last
// holder releases it.
class RunLock {
 public:
  explicit RunLock(Env& env) : env_(env) {}
  ~RunLock() { releaseAll(); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Locks `directory` (a DOS-style path, as settings write it) in addition
  // to what is held already. On Busy, `error` is "Another QMX run is
  // working on DIR"; on Failed, it names the lock file and the system's
  // reason.
  // With `makeFile` false, no QMX.LCK is made where there is none: for a
  // directory the run only looks at (another run's home), where a run
  // working there holds the directory's lock anyway.
  LockResult acquire(const std::string& directory, std::string& error, bool makeFile = true);
  void releaseAll();
  size_t held() const { return held_.size(); }

  struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
  };

 private:
  Env& env_;
  std::vector<FileId> held_;
};

// A data directory that could not hold a lock, and why.
struct UnlockedDirectory {
  std::string directory;
  std::string error;
};

// Locks the data directories a run is about to write (empty names are
// skipped). False, with `error` naming the busy directory, when another run
// works on one of them; `lock` then holds nothing. Directories that cannot
// hold a lock file do not stop the locking: they are listed in `unlocked`
// for the caller to judge (a directory that is only read needs no lock).
bool lockDataDirectories(RunLock& lock, const std::vector<std::string>& directories, std::string& error,
                         std::vector<UnlockedDirectory>& unlocked);

}  // namespace qmx::platform
