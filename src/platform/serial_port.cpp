/*
 * Gives a modem port as byte queues over one descriptor, which is a terminal device, another file
 * or a TCP socket, as deviceFor chooses. open connects or opens without blocking, and on a tty it
 * saves the termios and modem lines that close puts back. Bytes move only in pump, which sends
 * what it can of out_ and reads into in_ up to kReceiveQueue. putChar, getChar, dataWaiting,
 * transmitIdle, hungUp and close all call pump, so the queues advance only while the caller polls.
 * socket_ chooses send over write, and tty_ decides whether line settings and modem-line ioctls
 * apply.
 */
#include "platform/serial_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace qmx::platform {

namespace {

// Maps a bit rate to its termios constant; any rate not listed, 57600 for example, gives B0, which
// splitSettings takes as a refusal.
speed_t speedOf(long bps) {
  switch (bps) {
    case 300:
      return B300;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    default:
      return B0;
  }
}

// Speed digits, parity letter, data bits, stop bits: "2400E71". False when
// the setting is not one a port can take.
bool splitSettings(const std::string& lineSettings, speed_t& speed, std::string& format) {
  // digits counts the leading decimal run: for "2400E71" it is 4, so speed is B2400 and format is
  // "E71". A setting with no digits gives rate 0 and so B0.
  size_t digits = 0;
  while (digits < lineSettings.size() && std::isdigit(static_cast<unsigned char>(lineSettings[digits]))) ++digits;
  speed = speedOf(std::atol(lineSettings.substr(0, digits).c_str()));
  format = lineSettings.substr(digits);
  return speed != B0 && format.size() == 3 && std::string("NEO").find(format[0]) != std::string::npos &&
         (format[1] == '7' || format[1] == '8') && (format[2] == '1' || format[2] == '2');
}

// tcp:HOST:PORT. The connected socket, or -1 with `error` saying why not
// in the system's words.
int connectTcp(const std::string& device, std::string& error) {
  // Drops the "tcp:" prefix, which open has already checked for. rfind takes the last colon, so
  // any colons in the host stay in it: "tcp:host:2323" gives host "host" and port "2323".
  std::string rest = device.substr(4);
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) {
    error = "no port given (tcp:HOST:PORT)";
    return -1;
  }
  std::string host = rest.substr(0, colon), port = rest.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int failed = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); failed != 0 || !found) {
    error = failed != 0 ? gai_strerror(failed) : "no address";
    return -1;
  }
  int fd = -1, lastError = ECONNREFUSED;
  // Tries each address in resolver order. The first that connects breaks out with fd still open;
  // every failure closes its socket and sets fd back to -1, so fd is -1 after the loop only when
  // no address worked.
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    // A bridge that never answers must not hold a run from cron for the
    // kernel's two minutes of retries.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    lastError = errno;
    // A non-blocking connect answers EINPROGRESS. poll then waits up to 15 seconds for
    // writability, retrying after a signal, and SO_ERROR gives the real outcome. A poll that
    // returns 0 or fails is reported as ETIMEDOUT.
    if (lastError == EINPROGRESS) {
      constexpr int kConnectMilliseconds = 15000;
      pollfd waiting{fd, POLLOUT, 0};
      int ready;
      do {
        ready = ::poll(&waiting, 1, kConnectMilliseconds);
      } while (ready < 0 && errno == EINTR);
      int failure = ETIMEDOUT;
      socklen_t length = sizeof failure;
      if (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0) break;
      lastError = ready > 0 ? failure : ETIMEDOUT;
    }
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    error = std::strerror(lastError);
    return -1;
  }
  // The socket comes back still non-blocking, which pump needs so that its reads and sends never
  // wait.
  return fd;
}

}  // namespace

// Port index 0 is COM1, so it reads QMX_COM1 and otherwise gives /dev/ttyS0; index 3 gives
// QMX_COM4 or /dev/ttyS3.
std::string SerialPort::deviceFor(int portIndex) {
  std::string name = "QMX_COM" + std::to_string(portIndex + 1);
  if (const char* named = std::getenv(name.c_str())) return named;
  return "/dev/ttyS" + std::to_string(portIndex);
}

SerialPort::~SerialPort() { close(); }

int SerialPort::open(int portIndex, const std::string& lineSettings) {
  error_.clear();
  if (portIndex < 0 || portIndex > 3) {
    error_ = "COM" + std::to_string(portIndex + 1) + ": no such port";
    return 128;
  }
  // Closing first lets open be called again on a live port: the old descriptor's queued output is
  // pumped and its saved settings are restored before the new one is taken.
  close();
  std::string device = device_ = deviceFor(portIndex);
  hungUp_ = false;
  if (device.rfind("tcp:", 0) == 0) {
    std::string why;
    int fd = connectTcp(device, why);
    if (fd < 0) {
      error_ = device + ": " + why;
      return ECONNREFUSED;
    }
    fd_ = fd;
    socket_ = true;
  } else {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      // A failed open that left errno at 0 reports EIO, so the caller never gets 0, which means
      // success.
      int failed = errno ? errno : EIO;
      error_ = device + ": " + std::strerror(failed);
      return failed;
    }
    // A path may name a device that is not a terminal; only a tty gets termios and modem-line
    // handling.
    tty_ = ::isatty(fd_) != 0;
    if (tty_) {
      ::tcgetattr(fd_, &saved_);
      ::ioctl(fd_, TIOCMGET, &savedLines_);
      // The saved termios and lines are captured before the settings are applied and DTR and RTS
      // are raised, so close can restore both.
      applySettings(lineSettings);
      int lines = TIOCM_DTR | TIOCM_RTS;
      ::ioctl(fd_, TIOCMBIS, &lines);
    }
  }
  settings_ = lineSettings;
  return 0;
}

bool SerialPort::validSettings(const std::string& lineSettings) {
  speed_t speed;
  std::string format;
  return splitSettings(lineSettings, speed, format);
}

bool SerialPort::applySettings(const std::string& lineSettings) {
  speed_t speed;
  std::string format;
  if (!splitSettings(lineSettings, speed, format)) return false;
  // A socket or a non-tty device takes any well-formed setting without changing anything.
  if (!tty_) return true;
  termios t{};
  ::tcgetattr(fd_, &t);
  ::cfmakeraw(&t);
  // cfmakeraw turns off echo, line editing and character translation. Size, parity and stop bits
  // are then cleared and rebuilt: "2400O82" sets CS8, PARENB with PARODD, and CSTOPB.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= CLOCAL | CREAD | (format[1] == '7' ? CS7 : CS8);
  if (format[0] == 'E') t.c_cflag |= PARENB;
  if (format[0] == 'O') t.c_cflag |= PARENB | PARODD;
  if (format[2] == '2') t.c_cflag |= CSTOPB;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  return ::tcsetattr(fd_, TCSANOW, &t) == 0;
}

void SerialPort::changeSettings(const std::string& lineSettings) {
  // settings_ follows only a setting that was accepted, so settings() reports the last one that
  // took.
  if (applySettings(lineSettings)) settings_ = lineSettings;
}

int SerialPort::close() {
  if (fd_ < 0) return 0;
  // One last pump gives queued output a non-blocking send before the descriptor goes; whatever the
  // device does not take is dropped with out_.
  pump();
  if (tty_) {
    ::tcsetattr(fd_, TCSANOW, &saved_);
    ::ioctl(fd_, TIOCMSET, &savedLines_);
  }
  int rc = ::close(fd_);
  fd_ = -1;
  socket_ = tty_ = false;
  in_.clear();
  out_.clear();
  return rc == 0 ? 0 : errno;
}

void SerialPort::pump() {
  if (fd_ < 0) return;
  // There is one send per pump, and a short count leaves the unsent rest at the front of out_.
  // EAGAIN and EINTR leave the bytes for the next pump, while any other error marks the line hung
  // up.
  if (!out_.empty()) {
    // A bridge that closed its socket must not stop the program with SIGPIPE.
    ssize_t put =
        socket_ ? ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL) : ::write(fd_, out_.data(), out_.size());
    if (put > 0)
      out_.erase(0, static_cast<size_t>(put));
    else if (put < 0 && errno != EAGAIN && errno != EINTR)
      hungUp_ = true;
  }
  uint8_t buffer[512];
  // Reads until the device has nothing more (a non-blocking read fails and the loop breaks) or in_
  // holds kReceiveQueue bytes. Bytes beyond that stay in the device until getChar makes room.
  while (in_.size() < kReceiveQueue) {
    size_t room = std::min(sizeof buffer, kReceiveQueue - in_.size());
    ssize_t got = ::read(fd_, buffer, room);
    if (got > 0) {
      in_.insert(in_.end(), buffer, buffer + got);
      continue;
    }
    // The other end went away: a socket closed, a pseudo-terminal's
    // master side closed.
    if (got == 0 || (got < 0 && errno == EIO)) hungUp_ = true;
    break;
  }
}

void SerialPort::putChar(uint8_t c) {
  // A full transmit queue drops the single byte without notice.
  if (out_.size() >= kTransmitQueue) return;
  out_ += static_cast<char>(c);
  pump();
}

bool SerialPort::putBlock(const std::string& bytes) {
  // A block is taken whole or not at all: with 1000 bytes queued, a 30-byte block is refused
  // although 24 of its bytes would fit.
  if (out_.size() + bytes.size() > kTransmitQueue) return false;
  out_ += bytes;
  pump();
  return true;
}

int SerialPort::getChar() {
  pump();
  if (in_.empty()) return -1;
  int c = in_.front();
  in_.pop_front();
  return c;
}

bool SerialPort::dataWaiting() {
  pump();
  return !in_.empty();
}

void SerialPort::idle() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void SerialPort::setDtr(bool on) {
  if (!tty_) return;
  int lines = TIOCM_DTR;
  ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &lines);
}

// The pump drains bytes the device already holds into in_, where they are discarded with it;
// tcflush then drops what the tty driver still has.
void SerialPort::flushReceive() {
  pump();
  in_.clear();
  if (tty_) ::tcflush(fd_, TCIFLUSH);
}

void SerialPort::flushTransmit() {
  // What the device already holds goes out, as from a UART's FIFO: a
  // farewell sent just before a hang-up still reaches the service.
  out_.clear();
}

// Idle needs out_ empty and, on a tty, the driver's output queue empty as TIOCOUTQ reports it. If
// that ioctl fails, the line counts as idle.
bool SerialPort::transmitIdle() {
  pump();
  if (!out_.empty()) return false;
  if (!tty_) return true;
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return true;
  return queued == 0;
}

bool SerialPort::hungUp() {
  if (fd_ < 0) return false;
  pump();
  return hungUp_;
}

bool SerialPort::carrier() {
  if (fd_ < 0) return false;
  pump();
  // A hung-up connection reports no carrier, even on a socket, where carrier otherwise always
  // counts as present.
  if (hungUp_) return false;
  int lines = 0;
  // A pseudo-terminal or a socket cannot report the line: present.
  if (!tty_ || ::ioctl(fd_, TIOCMGET, &lines) != 0) return true;
  return (lines & TIOCM_CD) != 0;
}

// Unlike carrier, this reads CTS without pumping and without looking at hungUp_.
bool SerialPort::clearToSend() {
  if (fd_ < 0) return false;
  int lines = 0;
  if (!tty_ || ::ioctl(fd_, TIOCMGET, &lines) != 0) return true;
  return (lines & TIOCM_CTS) != 0;
}

}  // namespace qmx::platform
