/*
 * Tests SerialPort against three kinds of device: a path that does not exist, a pseudo-terminal,
 * and a loopback TCP listener. The QMX_COMn environment variable picks the device for port index
 * n-1, so each test sets it before opening, and the value stays set for later tests in the
 * process. The port never blocks, so the helpers poll against a five-second limit and return
 * whatever has arrived by then.
 */
#include "platform/serial_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace qmx::platform {
namespace {

// The port is non-blocking, so a test waits a little for bytes to cross.
std::string receive(SerialPort& port, size_t want) {
  // On timeout the short string is returned, so the failing EXPECT_EQ shows the bytes that did
  // arrive.
  std::string got;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < want && std::chrono::steady_clock::now() < until) {
    // A negative value means nothing is waiting yet; the loop sleeps 2 ms instead of spinning.
    int c = port.getChar();
    if (c < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    got += static_cast<char>(c);
  }
  return got;
}

// Whether `condition` holds within five seconds; bytes and hang-ups take
// their time to cross.
template <typename Condition>
bool eventually(Condition condition) {
  // Checked once per millisecond, so a condition that never holds costs the full five seconds.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Reads the far end of the line, the pseudo-terminal master or the accepted socket, and stops at
// timeout, end of file or error.
std::string readFd(int fd, size_t want) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    char buffer[256];
    // The read is capped at the bytes still wanted, so nothing beyond `want` is taken from the
    // descriptor.
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, want - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Index 3 opens in the TCP test and index 4 is refused, so the table holds indices 0 to 3.
TEST(SerialPort, RefusesAPortOutsideTheTableAndReportsAMissingDevice) {
  SerialPort port;
  EXPECT_EQ(port.open(4, "2400E71"), 128);
  EXPECT_EQ(port.open(-1, "2400E71"), 128);
  ::setenv("QMX_COM2", "/nonexistent/modem", 1);
  // Index 1 reads QMX_COM2, and the errno from the missing path comes back as the result.
  EXPECT_EQ(port.open(1, "2400E71"), ENOENT);
  EXPECT_FALSE(port.isOpen());
  ::unsetenv("QMX_COM3");
  // With no QMX_COM3, index 2 falls back to /dev/ttyS2.
  EXPECT_EQ(SerialPort::deviceFor(2), "/dev/ttyS2");
}

TEST(SerialPort, TalksThroughAPseudoTerminalAndSeesTheHangUp) {
  int master = -1, slave = -1;
  char name[256];
  // `name` receives the slave's path, which the port opens through QMX_COM1.
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);  // the port opens the slave side by name
  ::setenv("QMX_COM1", name, 1);

  SerialPort port;
  ASSERT_EQ(port.open(0, "2400E71"), 0);
  EXPECT_EQ(port.settings(), "2400E71");
  EXPECT_TRUE(port.carrier());  // a pseudo-terminal cannot report it
  EXPECT_TRUE(port.clearToSend());
  EXPECT_FALSE(port.dataWaiting());
  EXPECT_EQ(port.getChar(), -1);

  ASSERT_TRUE(port.putBlock("ATZ\r"));
  EXPECT_EQ(readFd(master, 4), "ATZ\r");
  port.putChar('A');
  EXPECT_EQ(readFd(master, 1), "A");

  ASSERT_EQ(::write(master, "OK\r\n", 4), 4);
  // Bytes written to the master arrive through getChar.
  EXPECT_EQ(receive(port, 4), "OK\r\n");

  ASSERT_EQ(::write(master, "NOISE", 5), 5);
  ASSERT_TRUE(eventually([&] { return port.dataWaiting(); }));
  // Discards what is waiting, so the bytes of NOISE are never read.
  port.flushReceive();
  EXPECT_FALSE(port.dataWaiting());

  port.changeSettings("9600E71");
  EXPECT_EQ(port.settings(), "9600E71");
  port.changeSettings("fast");  // not a setting: the old one stays
  EXPECT_EQ(port.settings(), "9600E71");

  ::close(master);
  // Closing the master hangs up the line, and the carrier drops.
  EXPECT_FALSE(port.carrier());
  EXPECT_EQ(port.close(), 0);
  EXPECT_FALSE(port.isOpen());
}

TEST(SerialPort, TransmitQueueTakesABlockWholeOrNotAtAll) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  ::setenv("QMX_COM1", name, 1);
  SerialPort port;
  ASSERT_EQ(port.open(0, "2400E71"), 0);
  // One byte over kTransmitQueue is refused whole, and nothing is sent.
  EXPECT_FALSE(port.putBlock(std::string(SerialPort::kTransmitQueue + 1, 'x')));
  EXPECT_TRUE(port.putBlock(std::string(SerialPort::kTransmitQueue, 'x')));
  EXPECT_EQ(readFd(master, SerialPort::kTransmitQueue).size(), SerialPort::kTransmitQueue);
  port.close();
  ::close(master);
}

// The address keeps port 0, so bind takes a free port and getsockname reads back which one.
TEST(SerialPort, ReachesAModemOverTcpAndSeesItGo) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string device = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  ::setenv("QMX_COM4", device.c_str(), 1);

  SerialPort port;
  ASSERT_EQ(port.open(3, "1200E71"), 0);
  // open has already connected; the backlog of one holds that connection until this accept.
  int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(port.putBlock("ATDT5551212\r"));
  EXPECT_EQ(readFd(peer, 12), "ATDT5551212\r");
  ASSERT_EQ(::write(peer, "CONNECT 2400\r\n", 14), 14);
  EXPECT_EQ(receive(port, 14), "CONNECT 2400\r\n");
  EXPECT_TRUE(port.carrier());
  ::close(peer);
  // Into a socket the other end closed: no SIGPIPE, and the line is seen to go.
  EXPECT_TRUE(eventually([&] {
    // Writes go on until one fails on the closed socket and the port reports the carrier lost.
    port.putBlock("ATH0\r");
    return !port.carrier();
  }));
  // Writes after the hang-up must not end the process.
  for (int i = 0; i < 3; ++i) port.putBlock("ATH0\r");
  port.close();
  ::close(listener);

  ::setenv("QMX_COM4", "tcp:127.0.0.1:notaport", 1);
  // A port that is not a number makes open fail.
  EXPECT_NE(port.open(3, "1200E71"), 0);
}

}  // namespace
}  // namespace qmx::platform
