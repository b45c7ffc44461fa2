#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct stat;

namespace qmx::platform {

enum class OpenMode { ReadOnly, ReadWrite };

struct FileStatus {
  bool isDirectory = false;
  int64_t size = 0;
  int64_t modified = 0;  // seconds since the epoch
  bool isRegular = false;
  // Only linkStatus can see a link: status looks through it.
  bool isLink = false;
  uint32_t owner = 0;        // user id
  uint32_t permissions = 0;  // the mode's permission bits
  uint32_t links = 1;        // names the file has (hard links)
  // Together, which file (or directory) it is, however it was named.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// What one look at an open file tells.
struct HandleStatus {
  int64_t size = 0;
  uint64_t device = 0;     // as deviceOf gives it
  int64_t allocated = -1;  // bytes of disk space the file holds; -1 unknown
};

struct DirEntry {
  std::string name;  // bare name as it is on disk
  int64_t size = 0;
  int64_t modified = 0;
};

struct LocalTime {
  int year = 1900;  // full year
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 = Sunday
};

// The C library's form of a local time, for strftime and mktime (whether
// summer time applies is left for mktime to find).
std::tm toTm(const LocalTime& time);

// Everything the program needs from outside the process, in the shape the
// DOS program used: integer handles with open/creat/read/write/lseek/chsize,
// find-first style enumeration, and the local clock. Paths are DOS-style as
// users and settings write them; every implementation resolves them (drive
// letter dropped, either separator, existing names matched without regard to
// letter case) before touching the disk.
class Env {
 public:
  virtual ~Env() = default;

  // Handles. All return -1 (or a negative count) on failure.
  virtual int open(const std::string& path, OpenMode mode) = 0;
  // Opens as open() does and gives the local path of the file it opened
  // (the name as given, or the one that matched it without regard to
  // case): one call where open and resolve would take two. An Env that
  // changes what open() does overrides this too, or leaves it to this
  // one, which goes through open().
  virtual int openAs(const std::string& path, OpenMode mode, std::string& local);
  // Creates or truncates; `mode` is the permission of a newly made file.
  // Opening for writing, or creating, goes through a symbolic link only
  // when the link and the directory holding it belong to the user running
  // QMX (as the kernel's protected_symlinks rule does): another user's
  // link in a shared data directory cannot aim QMX's writes elsewhere.
  // Otherwise the call fails with ELOOP.
  virtual int create(const std::string& path, unsigned mode = 0644) = 0;

  // QMX's own files (journal, notes, locks, temporaries). openOwn opens
  // only a regular file under that very name (never through a link:
  // ELOOP) that belongs to the user running QMX, that no other user may
  // write and that has no other name (otherwise EPERM); it never blocks on
  // a pipe. createOwn makes the file new (never through a link, never over
  // a name that is there), or empties one openOwn would accept.
  virtual int openOwn(const std::string& path, OpenMode mode) = 0;
  virtual int createOwn(const std::string& path, unsigned mode);
  // Makes a file that is not there yet: EEXIST when the name is taken,
  // ELOOP when a link (even one leading nowhere) holds it.
  virtual int createNew(const std::string& path, unsigned mode) = 0;
  virtual long read(int fd, void* buffer, size_t n) = 0;
  virtual long write(int fd, const void* buffer, size_t n) = 0;
  virtual long seek(int fd, long offset, int whence) = 0;
  // Transfers at a byte offset without moving the handle: one call where
  // a seek and a transfer would take two.
  virtual long readAt(int fd, void* buffer, size_t n, long offset) = 0;
  virtual long writeAt(int fd, const void* buffer, size_t n, long offset) = 0;
  virtual int close(int fd) = 0;
  virtual int truncate(int fd, long size) = 0;
  virtual long fileSize(int fd) = 0;
  // Size, file system and disk space of an open file, in one look where
  // the system allows; false when the handle is bad.
  virtual bool handleStatus(int fd, HandleStatus& out);
  // Restricts an open file to its owner (used for files holding secrets).
  virtual int makePrivate(int fd) = 0;

  // Durability. 0 on success, -1 with errno set on failure.
  // The file's data (and the size that reaches it) on the disk.
  virtual int syncData(int fd) = 0;
  // Everything written to the file system that holds `fd`: one call for
  // many files, where a sync per file would cost a disk flush each.
  virtual int syncFileSystem(int fd) = 0;
  // The names in a directory (files made, removed or renamed there).
  virtual int syncDirectory(const std::string& path) = 0;
  // Takes the disk space for bytes [offset, offset + length) without
  // changing the file's size, so that later writes there cannot run out.
  virtual int reserve(int fd, long offset, long length) = 0;
  // Which file system holds the file; files with equal values share one.
  virtual uint64_t deviceOf(int fd) = 0;

  // Names.
  virtual bool status(const std::string& path, FileStatus& out) = 0;
  // The name itself, not what a link leads to.
  virtual bool linkStatus(const std::string& path, FileStatus& out) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual int remove(const std::string& path) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Renames over an existing file (keeping that file's spelling).
  virtual int replace(const std::string& from, const std::string& to) = 0;
  virtual int makeDirectory(const std::string& path) = 0;
  // The local path an existing DOS-style path names (letter case as on
  // disk); the local form of the path when nothing matches.
  virtual std::string resolve(const std::string& path) = 0;
  // Regular files matching a DOS wildcard pattern ("DATA\*.PRO"), without
  // regard to case, in name order.
  virtual std::vector<DirEntry> findFiles(const std::string& pattern) = 0;

  // Time.
  virtual LocalTime localTime() = 0;
  // Clock ticks of 1/18.2 s from a monotonic clock.
  virtual uint32_t ticks() = 0;

  // Memory the process can still take, in bytes: an update run sizes its
  // lookback from it, so tests must be able to answer it.
  virtual long long freeMemory() = 0;

  // The absolute local directory that relative paths start from.
  virtual std::string workingDirectory() = 0;
  // The user QMX runs as, who owns the files it makes.
  virtual uint32_t userId() = 0;

  // The process-wide real environment.
  static Env& standard();

  // Opens a file for writing at its end, creating it when missing; -1 when
  // neither works.
  int openForAppend(const std::string& path);
  // The absolute local path a name leads to, as journals, their notes and
  // locks name places.
  std::string absolute(const std::string& path);
  // Why openOwn would refuse the file a name leads to, in words that
  // follow its name ("is a symbolic link"); empty when it would not, or
  // when nothing is there.
  std::string ownFileProblem(const std::string& path);
};

// How many files the process may hold open, after raising its own limit
// as far as the system lets it.
long openFileLimit();
// The settings hold service passwords from the start: a core file would
// put them on the disk in the clear, and a debugger of another process of
// the same user could read them from memory.
void forbidCoreDumps();

// Why a file with this status is not one QMX may take for its own (a
// journal, a note, a temporary) when `user` runs it; empty when it is.
std::string ownFileProblem(const FileStatus& status, uint32_t user);

// The real thing, on POSIX calls.
class PosixEnv : public Env {
 public:
  // Relative paths start from the process's current directory.
  PosixEnv() = default;
  // Relative paths start from `workingDirectory` (made absolute against the
  // current directory now), as if the process had changed into it: several
  // of these can work in different places at once, and nothing else in the
  // process is moved.
  explicit PosixEnv(const std::string& workingDirectory);
  int open(const std::string& path, OpenMode mode) override;
  int openAs(const std::string& path, OpenMode mode, std::string& local) override;
  int create(const std::string& path, unsigned mode = 0644) override;
  int openOwn(const std::string& path, OpenMode mode) override;
  int createNew(const std::string& path, unsigned mode) override;
  long read(int fd, void* buffer, size_t n) override;
  long write(int fd, const void* buffer, size_t n) override;
  long seek(int fd, long offset, int whence) override;
  long readAt(int fd, void* buffer, size_t n, long offset) override;
  long writeAt(int fd, const void* buffer, size_t n, long offset) override;
  int close(int fd) override;
  int truncate(int fd, long size) override;
  long fileSize(int fd) override;
  bool handleStatus(int fd, HandleStatus& out) override;
  int makePrivate(int fd) override;
  int syncData(int fd) override;
  int syncFileSystem(int fd) override;
  int syncDirectory(const std::string& path) override;
  int reserve(int fd, long offset, long length) override;
  uint64_t deviceOf(int fd) override;
  bool status(const std::string& path, FileStatus& out) override;
  bool linkStatus(const std::string& path, FileStatus& out) override;
  bool exists(const std::string& path) override;
  int remove(const std::string& path) override;
  int rename(const std::string& from, const std::string& to) override;
  int replace(const std::string& from, const std::string& to) override;
  int makeDirectory(const std::string& path) override;
  std::string resolve(const std::string& path) override;
  std::vector<DirEntry> findFiles(const std::string& pattern) override;
  LocalTime localTime() override;
  uint32_t ticks() override;
  long long freeMemory() override;
  std::string workingDirectory() override;
  uint32_t userId() override;

 private:
  // Where a local path (as resolve() gives it) lies on the disk.
  std::string onDisk(const std::string& local) const;
  std::string resolveHere(const std::string& path) const;
  // status and linkStatus: what `statCall` tells of a name.
  bool look(const std::string& path, int (*statCall)(const char*, struct stat*), FileStatus& out);

  std::string root_;  // empty: the process's current directory
};

}  // namespace qmx::platform
