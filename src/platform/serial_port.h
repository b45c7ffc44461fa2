#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include <termios.h>

#include "platform/serial_line.h"

namespace qmx::platform {

// The modem's serial port: COM1 to COM4 are /dev/ttyS0 to /dev/ttyS3, or
// the device that QMX_COM1 ... QMX_COM4 names (a path, or tcp:HOST:PORT
// for a modem reached over the network). Queues of 2048 bytes in and 1024
// out; modem-status lines a device cannot report count as present.
class SerialPort : public SerialLine {
 public:
  static constexpr size_t kReceiveQueue = 2048;
  static constexpr size_t kTransmitQueue = 1024;

  SerialPort() = default;
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // 0 when open; 128 for a port index outside 0 to 3; another positive
  // code (the system's error number, ECONNREFUSED for any tcp: failure)
  // when the device cannot be opened, with error() saying why.
  int open(int portIndex, const std::string& lineSettings) override;
  // Why the last open failed: the device and the system's text
  // ("/dev/ttyS0: No such file or directory"); empty after a good open.
  const std::string& error() const override { return error_; }
  int close() override;
  bool isOpen() const override { return fd_ >= 0; }
  std::string device() const override { return device_; }

  void putChar(uint8_t c) override;
  bool putBlock(const std::string& bytes) override;
  int getChar() override;
  bool dataWaiting() override;
  // A millisecond's sleep: short beside a character time at 2400 bps.
  void idle() override;
  void setDtr(bool on) override;
  void flushReceive() override;
  void flushTransmit() override;
  bool transmitIdle() override;
  // Whether the other end closed the connection (a socket, a
  // pseudo-terminal's master); a serial line never says so.
  bool hungUp() override;
  bool carrier() override;
  bool clearToSend() override;
  void changeSettings(const std::string& lineSettings) override;
  const std::string& settings() const override { return settings_; }

  // The device a port index stands for.
  static std::string deviceFor(int portIndex);
  // Whether changeSettings would take a setting ("2400E71"); a modem's
  // CONNECT without a speed makes one that it would not.
  static bool validSettings(const std::string& lineSettings);

 private:
  void pump();  // moves bytes between the device and the queues
  bool applySettings(const std::string& lineSettings);
  int fd_ = -1;
  bool socket_ = false;
  bool tty_ = false;
  bool hungUp_ = false;
  termios saved_{};
  int savedLines_ = 0;
  std::deque<uint8_t> in_;
  std::string out_;
  std::string settings_;
  std::string error_;
  std::string device_;
};

}  // namespace qmx::platform
