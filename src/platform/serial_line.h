#pragma once

#include <cstdint>
#include <string>

namespace qmx::platform {

// The line to the modem as a session sees it: bytes in and out through
// queues that never block, and the modem-status lines. SerialPort is the
// real one (a device, a pseudo-terminal or tcp:HOST:PORT); tests put a
// scripted modem on the other end instead, whose time is the Env's clock.
class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // 0 when open; 128 for a port index outside 0 to 3; another positive
  // code (the system's error number) when the line cannot be had, with
  // error() saying why.
  virtual int open(int portIndex, const std::string& lineSettings) = 0;
  // Why the last open failed; empty after a good open.
  virtual const std::string& error() const = 0;
  virtual int close() = 0;
  virtual bool isOpen() const = 0;
  // What the line was opened on ("/dev/ttyS0", "tcp:host:2323"), for
  // messages.
  virtual std::string device() const = 0;

  virtual void putChar(uint8_t c) = 0;                  // dropped when the queue is full
  virtual bool putBlock(const std::string& bytes) = 0;  // all or none
  // The next received byte, or -1 when nothing is waiting.
  virtual int getChar() = 0;
  virtual bool dataWaiting() = 0;
  // Lets a moment pass when there is nothing to do but wait for the other
  // end; every loop that waits on the line calls it, so that a line whose
  // time is simulated can move its clock on there.
  virtual void idle() = 0;

  virtual void setDtr(bool on) = 0;
  virtual void flushReceive() = 0;
  virtual void flushTransmit() = 0;
  virtual bool transmitIdle() = 0;
  // Whether the other end closed the connection; a serial line never says so.
  virtual bool hungUp() = 0;
  virtual bool carrier() = 0;
  virtual bool clearToSend() = 0;
  virtual void changeSettings(const std::string& lineSettings) = 0;
  virtual const std::string& settings() const = 0;
};

}  // namespace qmx::platform
