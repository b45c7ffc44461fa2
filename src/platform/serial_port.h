#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include <termios.h>

namespace qmx::platform {

// The modem's serial port: COM1 to COM4 are /dev/ttyS0 to /dev/ttyS3, or
// the device that QMX_COM1 ... QMX_COM4 names (a path, or tcp:HOST:PORT
// for a modem reached over the network). Queues of 2048 bytes in and 1024
// out; modem-status lines a device cannot report count as present.
class SerialPort {
 public:
  static constexpr size_t kReceiveQueue = 2048;
  static constexpr size_t kTransmitQueue = 1024;

  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // 0 when open; 128 for a port index outside 0 to 3; another positive
  // code (the system's error number, ECONNREFUSED for any tcp: failure)
  // when the device cannot be opened, with error() saying why.
  int open(int portIndex, const std::string& lineSettings);
  // Why the last open failed: the device and the system's text
  // ("/dev/ttyS0: No such file or directory"); empty after a good open.
  const std::string& error() const { return error_; }
  int close();
  bool isOpen() const { return fd_ >= 0; }

  void putChar(uint8_t c);          // dropped when the queue is full
  bool putBlock(const std::string& bytes);  // all or none
  // The next received byte, or -1 when nothing is waiting.
  int getChar();
  bool dataWaiting();
  void setDtr(bool on);
  void flushReceive();
  void flushTransmit();
  bool transmitIdle();
  // Whether the other end closed the connection (a socket, a
  // pseudo-terminal's master); a serial line never says so.
  bool hungUp();
  bool carrier();
  bool clearToSend();
  void changeSettings(const std::string& lineSettings);
  const std::string& settings() const { return settings_; }

  // The device a port index stands for.
  static std::string deviceFor(int portIndex);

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
};

}  // namespace qmx::platform
