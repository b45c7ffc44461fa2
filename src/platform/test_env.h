#pragma once

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "platform/env.h"

namespace qmx::platform {

// The real disk with a clock the caller sets and writes and reads that can be
// made to fail, so that tests can show what happens on a full disk or a bad
// sector.
class TestEnv : public PosixEnv {
 public:
  void setTime(const LocalTime& time) { time_ = time; }
  void setTicks(uint32_t ticks) { ticks_ = ticks; }
  // After `bytes` more bytes have been written, every write transfers
  // nothing (as on a full disk). A negative value lifts the limit.
  void failWritesAfter(long bytes) { writeBudget_ = bytes; }

  long write(int fd, const void* buffer, size_t n) override {
    if (writeBudget_ < 0) return PosixEnv::write(fd, buffer, n);
    size_t allowed = std::min<size_t>(n, static_cast<size_t>(writeBudget_));
    if (allowed == 0) return 0;
    long put = PosixEnv::write(fd, buffer, allowed);
    if (put > 0) writeBudget_ -= put;
    return put;
  }
  long writeAt(int fd, const void* buffer, size_t n, long offset) override {
    if (writeBudget_ < 0) return PosixEnv::writeAt(fd, buffer, n, offset);
    size_t allowed = std::min<size_t>(n, static_cast<size_t>(writeBudget_));
    if (allowed == 0) return 0;
    long put = PosixEnv::writeAt(fd, buffer, allowed, offset);
    if (put > 0) writeBudget_ -= put;
    return put;
  }
  // After `bytes` more bytes have been read, every read fails with EIO; the
  // read that reaches the limit returns the bytes before it, as a read
  // that runs into a bad sector does. With `file`, only handles opened on
  // that file (afterwards) are counted and fail. A negative value lifts
  // the limit.
  void failReadsAfter(long bytes, const std::string& file = {}) {
    readBudget_ = bytes;
    faultyFile_ = file.empty() ? std::string() : resolve(file);
    faultyHandles_.clear();
  }

  int open(const std::string& path, OpenMode mode) override {
    int fd = PosixEnv::open(path, mode);
    if (fd >= 0 && !faultyFile_.empty() && resolve(path) == faultyFile_) faultyHandles_.insert(fd);
    return fd;
  }
  int close(int fd) override {
    faultyHandles_.erase(fd);
    return PosixEnv::close(fd);
  }
  long read(int fd, void* buffer, size_t n) override {
    return limitRead(fd, n, [&](size_t allowed) { return PosixEnv::read(fd, buffer, allowed); });
  }
  long readAt(int fd, void* buffer, size_t n, long offset) override {
    return limitRead(fd, n, [&](size_t allowed) { return PosixEnv::readAt(fd, buffer, allowed, offset); });
  }

  LocalTime localTime() override { return time_ ? *time_ : PosixEnv::localTime(); }
  uint32_t ticks() override { return ticks_ ? *ticks_ : PosixEnv::ticks(); }

 private:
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

  std::optional<LocalTime> time_;
  std::optional<uint32_t> ticks_;
  long writeBudget_ = -1;
  long readBudget_ = -1;
  std::string faultyFile_;
  std::set<int> faultyHandles_;
};

}  // namespace qmx::platform
