#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/serial_line.h"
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

// How long a logon script's "W" waits, about 89 seconds. Without a
// terminal nobody can press ESC, so it is also how long any wait of a
// download goes on while the line stays silent.
inline constexpr long kScriptWaitTicks = 1620;

// A screen window that can be told to stay silent.
struct TextWindow {
  int id = -1;
  bool displayEnabled = true;
  platform::Attribute text = platform::colour::kPanel;
  platform::Attribute second = platform::colour::kPanelAccent;
};

// One telephone connection, from opening the serial port to hanging up:
// initialises a Hayes modem, dials, keeps the modem's answers in
// connect.log, and offers the waits, reads and sends that logon scripts and
// service dialogues are built on. Every time-out is in clock ticks, and
// every wait lets the line idle, so that a simulated line sets the pace.
class ModemSession {
 public:
  static constexpr platform::Attribute kSentAttribute = platform::colour::kPanelSent;
  static constexpr size_t kStatusWidth = 79;

  // The line is the serial port that connectAndDial's port index names,
  // unless a test hands in one with a simulated modem behind it.
  ModemSession(platform::Env& env, platform::Ui& ui,
               std::unique_ptr<platform::SerialLine> line = std::make_unique<platform::SerialPort>());
  virtual ~ModemSession();
  ModemSession(const ModemSession&) = delete;
  ModemSession& operator=(const ModemSession&) = delete;

  // 0 when connected. Otherwise:
  //   kNoModem (128)  the port index is not 0 to 3, the device cannot be
  //                   opened (missing, not permitted, a tcp: bridge that
  //                   refuses or cannot be found), or clear-to-send is off:
  //                   redialling cannot mend any of these; lastError()
  //                   names the device and the system's reason, and
  //                   lastResult() keeps the system's error number;
  //   kCannotOpenFile connect.log cannot be opened;
  //   kWaitEscape     ESC during initialisation or dialling;
  //   kCarrierLost    "NO CARRIER" answered the dial;
  //   kBusy           "BUSY" answered the dial;
  //   kTimedOut       the modem did not answer a command or the dial.
  int connectAndDial(int portIndex, const std::string& dialType, const std::string& phoneNumber,
                     const std::string& initString, const std::string& lineSettings);
  int initModem(const std::string& initString);
  void hangUp();

  // One accepted character, or 0 when none came in time. It reads no
  // keys: the waits built on it try for a second at most between looks at
  // the keyboard.
  int receiveChar(long ticks);
  // Characters up to and including a line feed; -1 when carrier watch is
  // on and the carrier went. Seconds of 0 mean 1820. Without a terminal
  // the read also ends after silenceLimit() ticks with nothing received;
  // ESC ends it with what came so far (see takeEscape).
  int readLine(std::string& line, size_t size, int seconds);
  // The index of the first text seen, or kWaitEscape, kTimedOut, kCarrierLost.
  // Without a terminal silenceLimit() ticks of silence are a time-out too.
  // An ESC that ended an earlier wait is reported here, at once.
  int waitForAny(long ticks, const std::vector<std::string>& texts);
  void sendChar(char c);
  void sendText(const std::string& text);
  void sendLine(const std::string& text);
  // Ends early when the line has gone or ESC is pressed.
  void pauseSeconds(int seconds);
  // Shows and captures what comes until the line has been quiet for
  // `ticks`; ends when the line has gone (what it still holds can no longer
  // be read), on ESC, or, without a terminal, after the silence limit.
  void drainUntilQuiet(long ticks);
  // Drains for 18 ticks of quiet, but only when something is waiting.
  void drainIfWaiting() {
    if (port_->dataWaiting()) drainUntilQuiet(18);
  }
  // Waits while the carrier is present and characters are still going
  // out; without a terminal no longer than the silence limit, at one not
  // after ESC.
  void waitTransmitIdle();
  int waitCarrierDrop(long ticks);
  void showStatus(const std::string& text);

  // Without a terminal (run from cron) nobody can press ESC to end a wait:
  // every wait, and every loop of waits, ends once the line has been silent
  // this long. kScriptWaitTicks unless set; with a terminal it has no effect.
  long silenceLimit() const { return silenceLimit_; }
  void setSilenceLimit(long ticks) { silenceLimit_ = ticks; }
  // True when nobody is at the keys and nothing has been received since
  // the tick count `since` (or since the last character, when that came
  // later) for the silence limit.
  bool silentTooLong(uint32_t since);
  // True when nobody is at the keys and the silence limit has passed since
  // the tick count `since`, whatever was received meanwhile.
  bool unattendedFor(uint32_t since);
  // For a loop that waits again after a time-out: shows "Still waiting...."
  // and returns true, or, when silentTooLong(since), says on the status
  // line that nothing came and returns false.
  bool keepWaiting(uint32_t since);
  // True, once, when ESC has ended a wait that cannot return it (a read, a
  // drain, a pause, a wait for the transmitter) and no wait for a prompt
  // has reported it yet. Until then every wait ends at once, so a loop of
  // reads that waits for no prompt must ask here.
  bool takeEscape();

  // Mode "wb" rewrites the file, "ab" appends to it; "wbx" makes a
  // temporary of our own (Env::createOwn).
  bool openCapture(const std::string& fileName, const char* mode);
  void closeCapture();
  void captureText(const std::string& text);
  // Why a capture file lost text (a write or close that failed, or a file
  // made of it that could not take its name): the download failed, and
  // what the file holds must not pass for what came. Empty while nothing
  // was lost. After a loss nothing more is written to any capture, the
  // open one is cut back to what it held before this call, and the
  // dialogues end.
  const std::string& captureError() const { return captureError_; }
  void captureFailed(const std::string& error);
  bool setEcho(bool echoOff);

  platform::SerialLine& port() { return *port_; }
  platform::Env& env() { return env_; }
  platform::Ui& ui() { return ui_; }
  int lastResult() const { return lastResult_; }
  // Why the port could not be used, for the log; empty when it could.
  const std::string& lastError() const { return lastError_; }
  bool carrierWatch = false;
  bool passControl = false;
  bool captureActive = false;
  TextWindow terminal;
  TextWindow status;

 private:
  int sendAtCommand(const std::string& piece);
  int dial();
  // A line whose device went away (a socket or pseudo-terminal closed) is
  // gone whatever the carrier-detect setting says.
  bool carrierGone() { return port_->hungUp() || (carrierWatch && !port_->carrier()); }
  void show(const std::string& text, platform::Attribute attribute);
  void idle();
  // Whether ESC has been pressed and not yet reported. Other keys stay
  // where they are for the next waitForAny, which sends them.
  bool escapePressed();

  platform::Env& env_;
  platform::Ui& ui_;
  std::unique_ptr<platform::SerialLine> port_;
  int lastResult_ = 0;
  std::string lastError_;
  long silenceLimit_ = kScriptWaitTicks;
  uint32_t lastHeard_ = 0;  // tick count of the last byte received
  bool transmitStuck_ = false;
  bool escapePending_ = false;  // ESC was pressed and not yet reported
  int capture_ = -1;
  std::string captureName_;
  long captureStart_ = -1;  // the capture's size when this call opened it; -1 unknown
  std::string captureError_;
  bool echoOff_ = false;
  bool inEscape_ = false;
  int portIndex_ = 0;
  std::string phoneNumber_;
  std::string dialType_;
  std::string initString_;
};

}  // namespace qmx::download
