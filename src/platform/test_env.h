#pragma once

#include <optional>

#include "platform/env.h"

namespace qmx::platform {

// The real disk with a clock the caller sets and writes that can be made to
// fail, so that tests can show what happens on a full disk.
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
  LocalTime localTime() override { return time_ ? *time_ : PosixEnv::localTime(); }
  uint32_t ticks() override { return ticks_ ? *ticks_ : PosixEnv::ticks(); }

 private:
  std::optional<LocalTime> time_;
  std::optional<uint32_t> ticks_;
  long writeBudget_ = -1;
};

}  // namespace qmx::platform
