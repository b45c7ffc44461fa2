#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/dos_path.h"

namespace qmx::platform {

namespace {

// The locks this process holds, by lock file. flock belongs to the open
// file description, so a second open of a file this process has locked
// would be refused like another run's; asking here first lets the working
// directory and a data directory that is the same place share one lock.
struct HeldFile {
  RunLock::FileId id;    // the directory's
  int fd = -1;           // the lock file, when it could be opened
  int directoryFd = -1;  // the directory itself, when it could be locked
  int holders = 0;
};

struct Registry {
  std::mutex mutex;
  pid_t owner = 0;
  std::vector<HeldFile> files;

  // A child made by fork inherits this table but not the right to the
  // parent's locks: it starts with none of its own.
  std::vector<HeldFile>& forThisProcess() {
    pid_t self = ::getpid();
    if (owner != self) {
      files.clear();
      owner = self;
    }
    return files;
  }
};

Registry& registry() {
  static Registry instance;
  return instance;
}

bool sameFile(const RunLock::FileId& a, const RunLock::FileId& b) { return a.device == b.device && a.inode == b.inode; }

int openLockFile(const std::string& path, bool makeFile) {
  // Never through a link (a dangling one would make a file wherever it
  // points), and never waiting on a pipe put in its place.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | (makeFile ? O_CREAT : 0) | kFlags, 0644);
  } while (fd < 0 && errno == EINTR);
  // A lock file left by a run of another user, or in a directory this run
  // may only read, still takes a lock when opened for reading.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    int reason = errno;
    do {
      fd = ::open(path.c_str(), O_RDONLY | kFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOENT) errno = reason;
  }
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

LockResult RunLock::acquire(const std::string& directory, std::string& error, bool makeFile) {
  // Locks are taken on the disk itself (flock needs real descriptors), at
  // the place the Env's relative paths name: its working directory need
  // not be the process's.
  std::string local = env_.absolute(directory.empty() ? "." : directory);
  std::string path = env_.absolute(joinPath(directory.empty() ? "." : directory, kLockFileName));

  // The directory itself is locked as well as its lock file: that needs
  // no right to write there, so a run that cannot make QMX.LCK (a data
  // directory it may only write the files of) still keeps others out.
  int directoryFd;
  do {
    directoryFd = ::open(local.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (directoryFd < 0 && errno == EINTR);
  struct stat st;
  if (directoryFd < 0 || ::fstat(directoryFd, &st) != 0) {
    error = "Cannot open " + path + ": " + std::strerror(errno);
    if (directoryFd >= 0) ::close(directoryFd);
    return LockResult::Failed;
  }
  FileId id{st.st_dev, st.st_ino};

  auto& reg = registry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  auto& files = reg.forThisProcess();
  auto found = std::find_if(files.begin(), files.end(), [&](const HeldFile& f) { return sameFile(f.id, id); });
  if (found != files.end()) {
    ::close(directoryFd);
    ++found->holders;
    held_.push_back(id);
    return LockResult::Acquired;
  }
  auto lockNow = [](int fd) {
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
  };
  int directoryLock = lockNow(directoryFd);
  if (directoryLock == EWOULDBLOCK) {
    ::close(directoryFd);
    error = "Another QMX run is working on " + local;
    return LockResult::Busy;
  }
  if (directoryLock != 0) {
    // Some file systems lock no directories (NFS): the lock file alone serves.
    ::close(directoryFd);
    directoryFd = -1;
  }
  int fd = openLockFile(path, makeFile);
  std::string fileError;
  if (fd < 0) {
    fileError = "Cannot open " + path + ": " + std::strerror(errno);
  } else if (int reason = lockNow(fd); reason != 0) {
    ::close(fd);
    fd = -1;
    if (reason == EWOULDBLOCK) {
      if (directoryFd >= 0) ::close(directoryFd);
      error = "Another QMX run is working on " + local;
      return LockResult::Busy;
    }
    fileError = "Cannot lock " + path + ": " + std::strerror(reason);
  }
  if (fd < 0 && directoryFd < 0) {
    error = fileError;
    return LockResult::Failed;
  }
  files.push_back(HeldFile{id, fd, directoryFd, 1});
  held_.push_back(id);
  return LockResult::Acquired;
}

void RunLock::releaseAll() {
  if (held_.empty()) return;
  auto& reg = registry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  auto& files = reg.forThisProcess();
  for (const auto& id : held_) {
    auto found = std::find_if(files.begin(), files.end(), [&](const HeldFile& f) { return sameFile(f.id, id); });
    if (found == files.end()) continue;
    if (--found->holders > 0) continue;
    // Closing the only descriptor of the open file is what drops the lock.
    if (found->fd >= 0) ::close(found->fd);
    if (found->directoryFd >= 0) ::close(found->directoryFd);
    files.erase(found);
  }
  held_.clear();
}

bool lockDataDirectories(RunLock& lock, const std::vector<std::string>& directories, std::string& error,
                         std::vector<UnlockedDirectory>& unlocked) {
  for (const auto& directory : directories) {
    if (directory.empty()) continue;
    std::string why;
    switch (lock.acquire(directory, why)) {
      case LockResult::Acquired:
        break;
      case LockResult::Busy:
        // Half a set of locks would only keep other runs out for nothing.
        lock.releaseAll();
        error = why;
        return false;
      case LockResult::Failed:
        unlocked.push_back(UnlockedDirectory{directory, why});
        break;
    }
  }
  return true;
}

}  // namespace qmx::platform
