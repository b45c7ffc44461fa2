#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/serial_port.h"
#include "platform/ui.h"

namespace qmx::download {

// Clock-tick deadlines on a 32-bit counter that wraps: a deadline near the
// top of the range is still reached by a counter that has wrapped past zero.
uint32_t tickDeadline(uint32_t now, uint32_t ticks);
bool deadlinePassed(uint32_t counter, uint32_t deadline);

// Wait results and dial failures.
inline constexpr int kWaitEscape = -1;
inline constexpr int kCarrierLost = -3;
inline constexpr int kCannotOpenFile = -4;
inline constexpr int kBusy = -7;
inline constexpr int kTimedOut = -8;
inline constexpr int kNoModem = 128;

// A screen window that can be told to stay silent.
struct TextWindow {
  int id = -1;
  bool displayEnabled = true;
  platform::Attribute text = 0x1F;
  platform::Attribute second = 0x1E;
};

// One telephone connection, from opening the serial port to hanging up:
// initialises a Hayes modem, dials, keeps the modem's answers in
// connect.log, and offers the waits, reads and sends that logon scripts and
// service dialogues are built on. Every time-out is in clock ticks.
class ModemSession {
 public:
  static constexpr platform::Attribute kSentAttribute = 0x14;
  static constexpr size_t kStatusWidth = 79;

  ModemSession(platform::Env& env, platform::Ui& ui);
  virtual ~ModemSession();
  ModemSession(const ModemSession&) = delete;
  ModemSession& operator=(const ModemSession&) = delete;

  int connectAndDial(int portIndex, const std::string& dialType, const std::string& phoneNumber,
                     const std::string& initString, const std::string& lineSettings);
  int initModem(const std::string& initString);
  void hangUp();

  // One accepted character, or 0 when none came in time.
  int receiveChar(long ticks);
  // Characters up to and including a line feed; -1 when carrier watch is
  // on and the carrier went. Seconds of 0 mean 1820.
  int readLine(std::string& line, size_t size, int seconds);
  // The index of the first text seen, or kWaitEscape, kTimedOut, kCarrierLost.
  int waitForAny(long ticks, const std::vector<std::string>& texts);
  void sendChar(char c);
  void sendText(const std::string& text);
  void sendLine(const std::string& text);
  void pauseSeconds(int seconds);
  void drainUntilQuiet(long ticks);
  // Drains for 18 ticks of quiet, but only when something is waiting.
  void drainIfWaiting() {
    if (port_.dataWaiting()) drainUntilQuiet(18);
  }
  void waitTransmitIdle();
  int waitCarrierDrop(long ticks);
  void showStatus(const std::string& text);

  // Mode "wb" rewrites the file, "ab" appends to it.
  bool openCapture(const std::string& fileName, const char* mode);
  void closeCapture();
  void captureText(const std::string& text);
  bool setEcho(bool echoOff);

  platform::SerialPort& port() { return port_; }
  platform::Env& env() { return env_; }
  platform::Ui& ui() { return ui_; }
  int lastResult() const { return lastResult_; }
  bool carrierWatch = false;
  bool passControl = false;
  bool captureActive = false;
  TextWindow terminal;
  TextWindow status;

 private:
  int sendAtCommand(const std::string& piece);
  int dial();
  bool carrierGone() { return carrierWatch && !port_.carrier(); }
  void show(const std::string& text, platform::Attribute attribute);
  void idle();

  platform::Env& env_;
  platform::Ui& ui_;
  platform::SerialPort port_;
  int lastResult_ = 0;
  int capture_ = -1;
  bool echoOff_ = false;
  bool inEscape_ = false;
  int portIndex_ = 0;
  std::string phoneNumber_;
  std::string dialType_;
  std::string initString_;
};

}  // namespace qmx::download
