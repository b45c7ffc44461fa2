#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <unistd.h>

#include "platform/dos_path.h"
#include "platform/env.h"

namespace qmx::platform {

// Thrown by TestEnv where a test has the program die: whatever the disk
// holds at that moment is what a killed process would have left.
struct SimulatedCrash {};

// Another Env (the real disk unless told) with a clock the caller sets, and
// calls that can be made to fail, come up short or stop the program, so
// that tests can show what happens on a full disk, a failing disk or a kill
// at any moment. Every call it does not change goes on to that Env.
class TestEnv : public Env {
 public:
  // Kinds of call that faults can be aimed at.
  enum class Call { Read, Write, Sync, Rename, Truncate, Create, Remove, Reserve, Count };

  TestEnv() : TestEnv(std::make_unique<PosixEnv>()) {}
  explicit TestEnv(Env& base) : base_(base) {}
  // The real disk, with relative paths starting from `workingDirectory`,
  // so that a test needs no change of the process's directory.
  explicit TestEnv(const std::string& workingDirectory) : TestEnv(std::make_unique<PosixEnv>(workingDirectory)) {}
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;
  // The Env the faults are laid over.
  Env& base() { return base_; }

  void setTime(const LocalTime& time) { time_ = time; }
  void setTicks(uint32_t ticks) { ticks_ = ticks; }
  void setFreeMemory(long long bytes) { freeMemory_ = bytes; }
  // After `bytes` more bytes have been written, every write transfers
  // nothing and fails with ENOSPC (a full disk); a write that crosses the
  // limit comes up short. Reservations beyond the limit fail too. A
  // negative value lifts the limit.
  void failWritesAfter(long bytes) { writeBudget_ = bytes; }
  // After `bytes` more bytes have been read, every read fails with EIO; the
  // read that reaches the limit returns the bytes before it, as a read
  // that runs into a bad sector does. With `file`, only handles opened on
  // that file (afterwards) are counted and fail. A negative value lifts
  // the limit.
  void failReadsAfter(long bytes, const std::string& file = {}) {
    readBudget_ = bytes;
    faultyFile_ = file.empty() ? std::string() : placeOf(file);
    faultyHandles_.clear();
  }
  // The `n`th call of a kind from now (1 = the next) fails with `error`.
  void failCall(Call call, long n, int error = EIO) {
    failAt_[static_cast<int>(call)] = calls_[static_cast<int>(call)] + n;
    failError_[static_cast<int>(call)] = error;
  }
  // Every call of a kind from the `n`th on fails with `error`.
  void failCallsFrom(Call call, long n, int error = EIO) {
    failCall(call, n, error);
    failForever_[static_cast<int>(call)] = true;
  }
  // Calls that change the disk (writes, truncations, creations, removals,
  // renames, reservations and syncs), counted from 1 since the last reset.
  long changes() const { return changes_; }
  // Calls of a kind so far.
  long calls(Call call) const { return calls_[static_cast<int>(call)]; }
  void resetChanges() { changes_ = 0; }
  // The `n`th change from now throws SimulatedCrash instead of happening;
  // with `torn` a write first puts half of its bytes on the disk. From
  // then on nothing reaches the disk any more (every call fails), as after
  // a kill, whatever the unwinding program still tries.
  void crashAt(long n, bool torn = false) {
    crashAt_ = changes_ + n;
    torn_ = torn;
  }
  // The same, but the process ends there at once (for a test that runs
  // the program in a child process), with no unwinding at all.
  void killAt(long n, bool torn = false) {
    crashAt(n, torn);
    exitAtCrash_ = true;
  }
  void clearFaults() {
    writeBudget_ = -1;
    readBudget_ = -1;
    faultyFile_.clear();
    faultyHandles_.clear();
    for (int k = 0; k < kCalls; ++k) {
      failAt_[k] = 0;
      failForever_[k] = false;
    }
    crashAt_ = 0;
    torn_ = false;
    dead_ = false;
    exitAtCrash_ = false;
  }

  // Opens of one file for writing fail with `error` (a file the user may
  // not write, which root's tests cannot make with permissions).
  void failOpenForWriting(const std::string& path, int error = EACCES) {
    unwritable_ = placeOf(path);
    unwritableError_ = error;
  }
  int open(const std::string& path, OpenMode mode) override {
    std::string local;
    return openAs(path, mode, local);
  }
  // Every way of opening comes here, so that its faults apply to all.
  int openAs(const std::string& path, OpenMode mode, std::string& local) override {
    if (mode == OpenMode::ReadWrite && !unwritable_.empty() && placeOf(path) == unwritable_) {
      errno = unwritableError_;
      return -1;
    }
    int fd = base_.openAs(path, mode, local);
    if (fd >= 0 && !faultyFile_.empty() && placeOf(local) == faultyFile_) faultyHandles_.insert(fd);
    return fd;
  }
  int openOwn(const std::string& path, OpenMode mode) override {
    if (mode == OpenMode::ReadWrite && !unwritable_.empty() && placeOf(path) == unwritable_) {
      errno = unwritableError_;
      return -1;
    }
    int fd = base_.openOwn(path, mode);
    if (fd >= 0 && !faultyFile_.empty() && placeOf(path) == faultyFile_) faultyHandles_.insert(fd);
    return fd;
  }
  int close(int fd) override {
    faultyHandles_.erase(fd);
    return base_.close(fd);
  }
  long read(int fd, void* buffer, size_t n) override {
    if (fault(Call::Read)) return -1;
    return limitRead(fd, n, [&](size_t allowed) { return base_.read(fd, buffer, allowed); });
  }
  long readAt(int fd, void* buffer, size_t n, long offset) override {
    if (fault(Call::Read)) return -1;
    return limitRead(fd, n, [&](size_t allowed) { return base_.readAt(fd, buffer, allowed, offset); });
  }
  long write(int fd, const void* buffer, size_t n) override {
    return transfer(n, [&](size_t m) { return base_.write(fd, buffer, m); });
  }
  long writeAt(int fd, const void* buffer, size_t n, long offset) override {
    return transfer(n, [&](size_t m) { return base_.writeAt(fd, buffer, m, offset); });
  }
  int create(const std::string& path, unsigned mode = 0644) override {
    if (change(Call::Create)) return -1;
    return base_.create(path, mode);
  }
  int createOwn(const std::string& path, unsigned mode) override {
    if (change(Call::Create)) return -1;
    return base_.createOwn(path, mode);
  }
  int createNew(const std::string& path, unsigned mode) override {
    if (change(Call::Create)) return -1;
    return base_.createNew(path, mode);
  }
  int truncate(int fd, long size) override {
    if (change(Call::Truncate)) return -1;
    return base_.truncate(fd, size);
  }
  int remove(const std::string& path) override {
    if (change(Call::Remove)) return -1;
    return base_.remove(path);
  }
  int rename(const std::string& from, const std::string& to) override {
    if (change(Call::Rename)) return -1;
    return base_.rename(from, to);
  }
  int replace(const std::string& from, const std::string& to) override {
    if (change(Call::Rename)) return -1;
    return base_.replace(from, to);
  }
  int syncData(int fd) override { return change(Call::Sync) ? -1 : base_.syncData(fd); }
  int syncFileSystem(int fd) override { return change(Call::Sync) ? -1 : base_.syncFileSystem(fd); }
  int syncDirectory(const std::string& path) override { return change(Call::Sync) ? -1 : base_.syncDirectory(path); }
  int reserve(int fd, long offset, long length) override {
    if (change(Call::Reserve)) return -1;
    if (writeBudget_ >= 0 && length > writeBudget_) {
      errno = ENOSPC;
      return -1;
    }
    return base_.reserve(fd, offset, length);
  }
  long seek(int fd, long offset, int whence) override { return base_.seek(fd, offset, whence); }
  long fileSize(int fd) override { return base_.fileSize(fd); }
  bool handleStatus(int fd, HandleStatus& out) override { return base_.handleStatus(fd, out); }
  int makePrivate(int fd) override { return base_.makePrivate(fd); }
  uint64_t deviceOf(int fd) override { return base_.deviceOf(fd); }
  bool status(const std::string& path, FileStatus& out) override { return base_.status(path, out); }
  bool linkStatus(const std::string& path, FileStatus& out) override { return base_.linkStatus(path, out); }
  bool exists(const std::string& path) override { return base_.exists(path); }
  int makeDirectory(const std::string& path) override { return base_.makeDirectory(path); }
  std::string resolve(const std::string& path) override { return base_.resolve(path); }
  std::vector<DirEntry> findFiles(const std::string& pattern) override { return base_.findFiles(pattern); }
  LocalTime localTime() override { return time_ ? *time_ : base_.localTime(); }
  uint32_t ticks() override { return ticks_ ? *ticks_ : base_.ticks(); }
  long long freeMemory() override { return freeMemory_ ? *freeMemory_ : base_.freeMemory(); }
  std::string workingDirectory() override { return base_.workingDirectory(); }
  uint32_t userId() override { return base_.userId(); }

 protected:
  // Lays the faults over an Env of its own.
  explicit TestEnv(std::unique_ptr<Env> owned) : owned_(std::move(owned)), base_(*owned_) {}

 private:
  // One spelling for every way of naming a file: the program may reach it
  // by a relative path, in other letter case or through "..".
  std::string placeOf(const std::string& path) {
    return std::filesystem::path(base_.absolute(path)).lexically_normal().string();
  }
  template <typename Transfer>
  long limitRead(int fd, size_t n, Transfer transfer) {
    if (readBudget_ < 0 || (!faultyFile_.empty() && faultyHandles_.count(fd) == 0)) return transfer(n);
    if (readBudget_ == 0 && n > 0) {
      errno = EIO;
      return -1;
    }
    long got = transfer(std::min<size_t>(n, static_cast<size_t>(readBudget_)));
    if (got > 0) readBudget_ -= got;
    return got;
  }
  [[noreturn]] void crash() {
    dead_ = true;
    if (exitAtCrash_) ::_exit(kKilledStatus);
    throw SimulatedCrash{};
  }
  // Counts a call; true (errno set) when it is to fail.
  bool fault(Call call) {
    if (dead_) {
      errno = EIO;
      return true;
    }
    int k = static_cast<int>(call);
    long n = ++calls_[k];
    if (failAt_[k] > 0 && (n == failAt_[k] || (failForever_[k] && n > failAt_[k]))) {
      errno = failError_[k];
      return true;
    }
    return false;
  }
  // Counts a change; throws where the program is to die.
  bool change(Call call) {
    if (dead_) return fault(call);
    ++changes_;
    if (crashAt_ > 0 && changes_ == crashAt_) crash();
    return fault(call);
  }
  template <typename Put>
  long transfer(size_t n, Put put) {
    if (dead_) return fault(Call::Write) ? -1 : -1;
    ++changes_;
    if (crashAt_ > 0 && changes_ == crashAt_) {
      if (torn_ && n > 1) put(n / 2);
      crash();
    }
    if (fault(Call::Write)) return -1;
    if (writeBudget_ < 0) return put(n);
    size_t allowed = std::min<size_t>(n, static_cast<size_t>(writeBudget_));
    if (allowed == 0) {
      errno = ENOSPC;
      return -1;
    }
    long done = put(allowed);
    if (done > 0) writeBudget_ -= done;
    return done;
  }

  std::unique_ptr<Env> owned_;  // before base_, which may name it
  Env& base_;
  std::optional<LocalTime> time_;
  std::optional<uint32_t> ticks_;
  std::optional<long long> freeMemory_;
  long writeBudget_ = -1;
  long readBudget_ = -1;
  std::string unwritable_;
  int unwritableError_ = 0;
  std::string faultyFile_;
  std::set<int> faultyHandles_;
  static constexpr int kCalls = static_cast<int>(Call::Count);
  long calls_[kCalls] = {};
  long failAt_[kCalls] = {};
  int failError_[kCalls] = {};
  bool failForever_[kCalls] = {};
  long changes_ = 0;
  long crashAt_ = 0;
  bool torn_ = false;
  bool dead_ = false;
  bool exitAtCrash_ = false;

 public:
  static constexpr int kKilledStatus = 137;
};

}  // namespace qmx::platform
