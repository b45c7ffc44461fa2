#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "platform/dos_path.h"
#include "platform/env.h"

namespace qmx::platform {

std::string Env::absolute(const std::string& path) { return absolutePath(resolve(path), workingDirectory()); }

std::string ownFileProblem(const FileStatus& st, uint32_t user) {
  if (st.isLink) return "is a symbolic link";
  if (!st.isRegular) return "is not a regular file";
  if (st.owner != user) return "belongs to another user";
  if ((st.permissions & 022) != 0) return "may be written by other users";
  if (st.links > 1) return "has other names (hard links)";
  return {};
}

std::string Env::ownFileProblem(const std::string& path) {
  FileStatus st;
  return linkStatus(path, st) ? platform::ownFileProblem(st, userId()) : std::string();
}

int Env::createOwn(const std::string& path, unsigned mode) {
  int fd = createNew(path, mode);
  if (fd >= 0 || errno != EEXIST) return fd;
  fd = openOwn(path, OpenMode::ReadWrite);
  if (fd >= 0 && truncate(fd, 0) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int Env::openForAppend(const std::string& path) {
  int fd = open(path, OpenMode::ReadWrite);
  if (fd < 0) fd = create(path);
  if (fd >= 0) seek(fd, 0, SEEK_END);
  return fd;
}

long openFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1L << 20) return 1L << 20;
  return static_cast<long>(limit.rlim_cur);
}

void forbidCoreDumps() {
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  // Not dumpable also means no ptrace attach and no /proc/PID/mem for
  // other processes of the same user.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

namespace {

int retryOpen(const std::string& path, int flags, unsigned mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The directory part of a path on the disk ("." for a bare name).
std::string parentOf(const std::string& where) {
  size_t slash = where.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : where.substr(0, slash);
}

// Whether the link at `where` may be gone through: it and the directory
// holding it are the user's own, so nobody else chose where it leads.
bool linkMayBeFollowed(const std::string& where) {
  struct stat link, directory;
  if (::lstat(where.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  if (::stat(parentOf(where).c_str(), &directory) != 0) return false;
  uid_t self = ::geteuid();
  return link.st_uid == self && directory.st_uid == self;
}

// Opens without waiting for the other end of a pipe put under the name
// (one with no writer reads as empty), and blocks as usual once open.
int openWithoutWaiting(const std::string& where, int flags, unsigned mode = 0) {
  int fd = retryOpen(where, flags | O_NONBLOCK, mode);
  if (fd < 0) return fd;
  int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

// Opens for writing without going through another user's link: the name
// is opened as it is, and a link only when linkMayBeFollowed says so.
// Never a pipe: once its buffer is full, nobody reading, the run would hang.
int openForWriting(const std::string& where, int flags, unsigned mode = 0) {
  int fd = openWithoutWaiting(where, flags | O_NOFOLLOW, mode);
  if (fd < 0 && errno == ELOOP) {
    if (!linkMayBeFollowed(where)) {
      errno = ELOOP;
      return -1;
    }
    fd = openWithoutWaiting(where, flags, mode);
  }
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

FileStatus statusOf(const struct stat& st) {
  FileStatus out;
  out.isDirectory = S_ISDIR(st.st_mode);
  out.size = st.st_size;
  out.modified = st.st_mtime;
  out.isRegular = S_ISREG(st.st_mode);
  out.isLink = S_ISLNK(st.st_mode);
  out.owner = st.st_uid;
  out.permissions = st.st_mode & 07777;
  out.links = static_cast<uint32_t>(st.st_nlink);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  return out;
}

// A file QMX keeps for itself, as openOwn accepts it; errno set when not.
bool ownFile(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (!ownFileProblem(statusOf(st), static_cast<uint32_t>(::geteuid())).empty()) {
    errno = EPERM;
    return false;
  }
  return true;
}

// Only an Env without a directory of its own asks the process.
std::string processDirectory() {
  std::string cwd;
  if (char* here = ::getcwd(nullptr, 0)) {
    cwd = here;
    ::free(here);
  }
  return cwd;
}

}  // namespace

Env& Env::standard() {
  static PosixEnv env;
  return env;
}

int Env::openAs(const std::string& path, OpenMode mode, std::string& local) {
  int fd = open(path, mode);
  if (fd >= 0) local = resolve(path);
  return fd;
}

bool Env::handleStatus(int fd, HandleStatus& out) {
  long size = fileSize(fd);
  if (size < 0) return false;
  out = HandleStatus{};
  out.size = size;
  out.device = deviceOf(fd);
  return true;
}

PosixEnv::PosixEnv(const std::string& workingDirectory)
    : root_(absolutePath(localPath(workingDirectory), processDirectory())) {}

std::string PosixEnv::onDisk(const std::string& local) const {
  if (local.empty()) return root_.empty() ? "." : root_;
  if (root_.empty() || local.front() == '/') return local;
  return root_ == "/" ? "/" + local : root_ + "/" + local;
}

std::string PosixEnv::resolveHere(const std::string& path) const { return resolvePath(path, root_); }

int PosixEnv::open(const std::string& path, OpenMode mode) {
  std::string local;
  return PosixEnv::openAs(path, mode, local);
}

int PosixEnv::openAs(const std::string& path, OpenMode mode, std::string& local) {
  auto attempt = [this, mode](const std::string& name) {
    std::string where = onDisk(name);
    if (mode == OpenMode::ReadWrite) return openForWriting(where, O_RDWR | O_CLOEXEC);
    return openWithoutWaiting(where, O_RDONLY | O_CLOEXEC);
  };
  // The name as given first; only a name that is not there is looked up
  // without regard to case.
  local = localPath(path);
  int fd = attempt(local);
  if (fd < 0 && errno == ENOENT) {
    local = resolveHere(path);
    fd = attempt(local);
  }
  if (fd < 0) return -1;
  // DOS could not open a directory as a file; neither do we (a directory
  // never opens for writing anyway).
  struct stat st;
  if (mode == OpenMode::ReadOnly && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int PosixEnv::create(const std::string& path, unsigned mode) {
  return openForWriting(onDisk(resolveHere(path)), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
}

int PosixEnv::openOwn(const std::string& path, OpenMode mode) {
  int flags = (mode == OpenMode::ReadOnly ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC;
  int fd = openWithoutWaiting(onDisk(resolveHere(path)), flags);
  if (fd >= 0 && !ownFile(fd)) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int PosixEnv::createNew(const std::string& path, unsigned mode) {
  std::string where = onDisk(resolveHere(path));
  int fd = retryOpen(where, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  struct stat st;
  if (fd < 0 && errno == EEXIST && ::lstat(where.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
  return fd;
}

long PosixEnv::read(int fd, void* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? static_cast<long>(done) : -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

long PosixEnv::write(int fd, const void* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::write(fd, static_cast<const char*>(buffer) + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return done > 0 ? static_cast<long>(done) : -1;
    done += static_cast<size_t>(put);
  }
  return static_cast<long>(done);
}

long PosixEnv::seek(int fd, long offset, int whence) { return static_cast<long>(::lseek(fd, offset, whence)); }

long PosixEnv::readAt(int fd, void* buffer, size_t n, long offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, n - done, offset + static_cast<long>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? static_cast<long>(done) : -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

long PosixEnv::writeAt(int fd, const void* buffer, size_t n, long offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::pwrite(fd, static_cast<const char*>(buffer) + done, n - done, offset + static_cast<long>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return done > 0 ? static_cast<long>(done) : -1;
    done += static_cast<size_t>(put);
  }
  return static_cast<long>(done);
}

int PosixEnv::close(int fd) { return ::close(fd); }

int PosixEnv::truncate(int fd, long size) { return ::ftruncate(fd, size); }

long PosixEnv::fileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

int PosixEnv::makePrivate(int fd) { return ::fchmod(fd, 0600); }

int PosixEnv::syncData(int fd) {
  int rc;
  do {
    rc = ::fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  // A device or pipe has nothing to sync.
  if (rc != 0 && errno == EINVAL) return 0;
  return rc;
}

int PosixEnv::syncFileSystem(int fd) {
  int rc;
  do {
    rc = ::syncfs(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int PosixEnv::syncDirectory(const std::string& path) {
  std::string local = onDisk(resolveHere(path));
  int fd = ::open(local.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = syncData(fd);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return rc;
}

int PosixEnv::reserve(int fd, long offset, long length) {
  if (length <= 0) return 0;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length) == 0) return 0;
  // A file system that cannot reserve still gets the writes; only a real
  // shortage of space is a failure.
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV) return 0;
  return -1;
}

bool PosixEnv::handleStatus(int fd, HandleStatus& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  out.size = st.st_size;
  out.device = static_cast<uint64_t>(st.st_dev);
  out.allocated = static_cast<int64_t>(st.st_blocks) * 512;
  return true;
}

uint64_t PosixEnv::deviceOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_dev);
}

bool PosixEnv::status(const std::string& path, FileStatus& out) { return look(path, ::stat, out); }

bool PosixEnv::linkStatus(const std::string& path, FileStatus& out) { return look(path, ::lstat, out); }

bool PosixEnv::look(const std::string& path, int (*statCall)(const char*, struct stat*), FileStatus& out) {
  // The name as given first, as open() does: one look for a name that is
  // there, the lookup without regard to case only for one that is not.
  std::string local = onDisk(localPath(path));
  struct stat st;
  int rc = statCall(local.c_str(), &st);
  if (rc != 0 && errno == ENOENT) {
    local = onDisk(resolveHere(path));
    rc = statCall(local.c_str(), &st);
  }
  if (rc != 0) return false;
  out = statusOf(st);
  return true;
}

uint32_t PosixEnv::userId() { return static_cast<uint32_t>(::geteuid()); }

bool PosixEnv::exists(const std::string& path) {
  FileStatus st;
  return status(path, st);
}

int PosixEnv::remove(const std::string& path) {
  std::string local = onDisk(resolveHere(path));
  return ::unlink(local.c_str());
}

int PosixEnv::rename(const std::string& from, const std::string& to) {
  std::string source = onDisk(resolveHere(from));
  std::string target = onDisk(resolveHere(to));
  // DOS rename never replaced an existing file.
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) {
    // A rename that only changes letter case resolves to the source itself.
    struct stat src;
    if (::lstat(source.c_str(), &src) != 0 || src.st_ino != st.st_ino || src.st_dev != st.st_dev) return -1;
    // The new spelling is of the name alone: the directories on the way
    // keep theirs, however the caller spelled them.
    std::string directory, name;
    splitPath(to, directory, name);
    size_t slash = target.find_last_of('/');
    target = slash == std::string::npos ? name : target.substr(0, slash + 1) + name;
  }
  return ::rename(source.c_str(), target.c_str());
}

int PosixEnv::replace(const std::string& from, const std::string& to) {
  std::string source = onDisk(resolveHere(from));
  std::string target = onDisk(resolveHere(to));
  return ::rename(source.c_str(), target.c_str());
}

int PosixEnv::makeDirectory(const std::string& path) {
  std::string local = onDisk(resolveHere(path));
  while (local.size() > 1 && local.back() == '/') local.pop_back();
  return ::mkdir(local.c_str(), 0755);
}

std::string PosixEnv::resolve(const std::string& path) { return resolveHere(path); }

std::vector<DirEntry> PosixEnv::findFiles(const std::string& pattern) {
  std::string directory, name;
  splitPath(pattern, directory, name);
  std::string dirPath = onDisk(resolveHere(directory));
  std::vector<DirEntry> result;
  DIR* dir = ::opendir(dirPath.c_str());
  if (!dir) return result;
  while (dirent* entry = ::readdir(dir)) {
    std::string entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (!wildcardMatch(name, entryName)) continue;
    struct stat st;
    if (::stat(joinPath(dirPath, entryName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    result.push_back({entryName, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)});
  }
  ::closedir(dir);
  // Name order as DOS users see names: without regard to case.
  std::sort(result.begin(), result.end(),
            [](const DirEntry& a, const DirEntry& b) { return dosNameBefore(a.name, b.name); });
  return result;
}

namespace {

// QMX_CLOCK="YYYY-MM-DD HH:MM" starts the local clock at that moment, so
// that end-to-end tests can run a service's evening window or a date of
// their choosing at any hour; it then runs on as the real one does.
std::time_t clockOffset() {
  static const std::time_t offset = [] {
    const char* given = std::getenv("QMX_CLOCK");
    std::tm tm{};
    if (given == nullptr ||
        std::sscanf(given, "%d-%d-%d %d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min) != 5) {
      return std::time_t{0};
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    std::time_t start = std::mktime(&tm);
    return start == static_cast<std::time_t>(-1) ? std::time_t{0} : start - std::time(nullptr);
  }();
  return offset;
}

}  // namespace

LocalTime PosixEnv::localTime() {
  std::time_t now = std::time(nullptr) + clockOffset();
  std::tm tm{};
  ::localtime_r(&now, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.weekday = tm.tm_wday;
  return t;
}

uint32_t PosixEnv::ticks() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<uint32_t>(ms * 182 / 10000);
}

std::tm toTm(const LocalTime& time) {
  std::tm tm{};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_wday = time.weekday;
  tm.tm_isdst = -1;
  return tm;
}

std::string PosixEnv::workingDirectory() { return root_.empty() ? processDirectory() : root_; }

long long PosixEnv::freeMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long value;
  std::string unit;
  while (meminfo >> key >> value >> unit) {
    if (key == "MemAvailable:") return value * 1024;
  }
  return 64LL * 1024 * 1024;
}

}  // namespace qmx::platform
