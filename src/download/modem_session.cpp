#include "download/modem_session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/keys.h"

namespace qmx::download {

using platform::Attribute;

uint32_t tickDeadline(uint32_t now, uint32_t ticks) { return now + ticks; }

bool deadlinePassed(uint32_t counter, uint32_t deadline) {
  bool counterTop = (counter & 0x80000000u) != 0, deadlineTop = (deadline & 0x80000000u) != 0;
  if (counterTop == deadlineTop) return counter >= deadline;
  // One of the two has wrapped past zero; the halves tell which.
  if (deadlineTop) return (counter >> 16) <= 0x4000;
  return (deadline >> 16) >= 0x4000;
}

namespace {

constexpr long kTicksPerSecond = 18;  // waits in seconds use 18, not 18.2

bool isControlPassed(int c) { return c == 17 || c == 19 || c == 28 || c == 30 || c == 127; }

bool endsWithNoCase(const std::string& window, const std::string& text) {
  if (window.size() < text.size()) return false;
  return std::equal(text.begin(), text.end(), window.end() - static_cast<long>(text.size()), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
}

std::string trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

}  // namespace

ModemSession::ModemSession(platform::Env& env, platform::Ui& ui, std::unique_ptr<platform::SerialLine> line)
    : env_(env), ui_(ui), port_(std::move(line)) {
  lastHeard_ = env_.ticks();
  int rows = ui_.rows(), columns = ui_.columns();
  terminal.id = ui_.openWindow(0, 0, rows - 2, columns - 1, 0, terminal.text, terminal.text);
  status.text = status.second = platform::colour::kAlert;
  status.id = ui_.openWindow(rows - 1, 0, rows - 1, columns - 1, 0, status.text, status.text);
}

ModemSession::~ModemSession() {
  closeCapture();
  lastResult_ = port_->close();
  if (status.id >= 0) ui_.closeWindow(status.id);
  if (terminal.id >= 0) ui_.closeWindow(terminal.id);
}

void ModemSession::idle() { port_->idle(); }

bool ModemSession::escapePressed() {
  if (escapePending_ || !ui_.keyWaiting()) return escapePending_;
  // Every key waiting is looked at, so that an ESC typed after another key
  // is seen; the others go back in the order they came.
  std::vector<platform::Key> others;
  while (ui_.keyWaiting()) {
    platform::Key key = ui_.waitKey(0);
    if (key == platform::kKeyEsc)
      escapePending_ = true;
    else if (key != platform::kNoKey)
      others.push_back(key);
  }
  ui_.stuffKeys(others);
  return escapePending_;
}

bool ModemSession::takeEscape() {
  bool pressed = escapePressed();
  escapePending_ = false;
  return pressed;
}

void ModemSession::show(const std::string& text, Attribute attribute) {
  if (terminal.displayEnabled && terminal.id >= 0) ui_.write(terminal.id, text, attribute);
}

int ModemSession::connectAndDial(int portIndex, const std::string& dialType, const std::string& phoneNumber,
                                 const std::string& initString, const std::string& lineSettings) {
  portIndex_ = portIndex;
  phoneNumber_ = phoneNumber;
  dialType_ = dialType;
  initString_ = initString;
  lastError_.clear();
  lastResult_ = port_->open(portIndex, lineSettings);
  if (lastResult_ != 0) {
    // A missing device, one the user may not open, a bridge that refuses:
    // redialling cannot mend any of them, so they are the port error, not
    // a failed dial.
    lastError_ = port_->error();
    return kNoModem;
  }
  if (!port_->clearToSend()) {
    lastError_ = port_->device() + ": no clear-to-send (is the modem switched on?)";
    return kNoModem;
  }
  lastHeard_ = env_.ticks();
  bool watch = carrierWatch;
  carrierWatch = false;
  if (!openCapture("connect.log", "w")) {
    lastError_ = std::string("connect.log: ") + std::strerror(errno);
    carrierWatch = watch;
    return kCannotOpenFile;
  }
  int result = initModem(initString);
  if (result == 0) result = dial();
  closeCapture();
  carrierWatch = watch;
  return result < 0 ? result : 0;
}

int ModemSession::initModem(const std::string& initString) {
  size_t start = 0;
  for (;;) {
    size_t separator = initString.find("^M", start);
    if (separator == std::string::npos) break;
    sendAtCommand(initString.substr(start, separator - start));
    pauseSeconds(1);
    start = separator + 2;
  }
  if (start < initString.size()) {
    sendAtCommand(initString.substr(start));
    pauseSeconds(1);
  }
  return lastResult_ < 0 ? lastResult_ : 0;
}

int ModemSession::sendAtCommand(const std::string& piece) {
  sendLine("AT" + piece);
  int result = waitForAny(54, {"OK", "0", "ERROR", "NO CARRIER"});
  if (result < 0) {
    lastResult_ = result;
    return result;
  }
  waitForAny(4, {"\r"});
  return 0;
}

int ModemSession::dial() {
  sendText("ATD");
  sendText(dialType_);
  sendLine(phoneNumber_);
  int result = waitForAny(810, {"CONNECT", "NO CARRIER", "BUSY"});
  if (result == 1) return lastResult_ = kCarrierLost;
  if (result == 2) return lastResult_ = kBusy;
  if (result < 0) return result;
  // The rest of the CONNECT line carries the speed the modems agreed on.
  std::string rest;
  if (readLine(rest, 10, 1) < 0) return 0;
  std::string settings = port_->settings();
  std::string format = settings.size() >= 3 ? settings.substr(settings.size() - 3) : settings;
  port_->changeSettings(trimmed(rest) + format);
  return 0;
}

void ModemSession::hangUp() {
  port_->setDtr(false);
  port_->flushTransmit();
  port_->flushReceive();
  if (waitCarrierDrop(24) == 0) {
    port_->putBlock("+++");
    if (waitCarrierDrop(24) == 0) {
      port_->putBlock("ATH0\r");
      waitForAny(54, {"OK", "0"});
    }
  }
  port_->setDtr(true);
}

int ModemSession::receiveChar(long ticks) {
  uint32_t deadline = tickDeadline(env_.ticks(), static_cast<uint32_t>(ticks));
  while (!deadlinePassed(env_.ticks(), deadline) && !carrierGone()) {
    int c = port_->getChar();
    if (c < 0) {
      idle();
      continue;
    }
    // Anything at all, even a byte that is dropped, shows the line alive.
    lastHeard_ = env_.ticks();
    if (inEscape_) {
      if (std::isalpha(c)) inEscape_ = false;
      continue;
    }
    if (c == 0 || c == 12) continue;
    if (c == 27) {
      inEscape_ = true;
      continue;
    }
    if (isControlPassed(c)) {
      if (passControl) return c;  // neither shown nor captured
      continue;
    }
    std::string text(1, static_cast<char>(c));
    show(text, terminal.text);
    captureText(text);
    return c;
  }
  return 0;
}

int ModemSession::readLine(std::string& line, size_t size, int seconds) {
  if (seconds == 0) seconds = 1820;
  line.clear();
  uint32_t start = env_.ticks();
  uint32_t deadline = tickDeadline(start, static_cast<uint32_t>(seconds * kTicksPerSecond));
  while (!deadlinePassed(env_.ticks(), deadline) && line.size() + 1 < size && !carrierGone() && !silentTooLong(start) &&
         !escapePressed()) {
    // Short tries, so that silence is noticed while a long read goes on.
    int c = receiveChar(std::min<long>(seconds, kTicksPerSecond));
    if (c == 0) continue;
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  if (carrierGone()) return -1;
  return static_cast<int>(line.size());
}

int ModemSession::waitForAny(long ticks, const std::vector<std::string>& texts) {
  size_t count = std::min<size_t>(texts.size(), 20);
  size_t longest = 0;
  for (size_t i = 0; i < count; ++i) {
    if (texts[i].empty()) return static_cast<int>(i);
    longest = std::max(longest, texts[i].size());
  }
  std::string window;
  uint32_t start = env_.ticks();
  uint32_t deadline = tickDeadline(start, static_cast<uint32_t>(ticks));
  for (;;) {
    // An ESC that ended a wait which could not return it (a read, a drain;
    // the wait for the transmitter when a typed key is sent below).
    if (std::exchange(escapePending_, false)) return kWaitEscape;
    bool busy = false;
    if (port_->dataWaiting()) {
      busy = true;
      // One short try, so that the keys and the deadline are looked at
      // between characters. A line that has dropped reads nothing more,
      // whatever it still holds, and ends the wait as a lost carrier below.
      int c = carrierGone() ? 0 : receiveChar(1);
      if (c != 0) {
        window += static_cast<char>(c);
        if (window.size() > longest) window.erase(0, window.size() - longest);
        for (size_t i = 0; i < count; ++i)
          if (endsWithNoCase(window, texts[i])) return static_cast<int>(i);
      }
    }
    if (ui_.keyWaiting()) {
      busy = true;
      platform::Key key = ui_.waitKey(0);
      if (key == platform::kKeyEsc) return kWaitEscape;
      if (platform::keyChar(key) != 0) sendChar(platform::keyChar(key));
    }
    if (deadlinePassed(env_.ticks(), deadline) || silentTooLong(start)) return kTimedOut;
    if (carrierGone()) return kCarrierLost;
    if (!busy) idle();
  }
}

void ModemSession::sendChar(char c) {
  if (!echoOff_) {
    std::string text(1, c);
    show(text, kSentAttribute);
    captureText(text);
  }
  waitTransmitIdle();
  port_->putChar(static_cast<uint8_t>(c));
}

void ModemSession::sendText(const std::string& text) {
  for (char c : text) sendChar(c);
}

void ModemSession::sendLine(const std::string& text) {
  sendText(text);
  sendChar('\r');
}

void ModemSession::pauseSeconds(int seconds) {
  uint32_t deadline = tickDeadline(env_.ticks(), static_cast<uint32_t>(seconds * kTicksPerSecond));
  // Nothing is gained by pausing on a line that has gone.
  while (!deadlinePassed(env_.ticks(), deadline) && !carrierGone() && !escapePressed()) idle();
}

void ModemSession::drainUntilQuiet(long ticks) {
  uint32_t start = env_.ticks();
  uint32_t deadline = tickDeadline(start, static_cast<uint32_t>(ticks));
  // A line that never falls quiet is drained until ESC, or no longer than
  // the silence limit when nobody can press it. One that has dropped
  // still says what it holds is waiting, but none of it can be read: the
  // drain would never end.
  while (!deadlinePassed(env_.ticks(), deadline) && !unattendedFor(start) && !carrierGone() && !escapePressed()) {
    if (port_->dataWaiting()) {
      receiveChar(1);
      deadline = tickDeadline(env_.ticks(), static_cast<uint32_t>(ticks));
    } else {
      idle();
    }
  }
}

void ModemSession::waitTransmitIdle() {
  // A transmitter found stuck once is not waited for again, character by
  // character, until it has gone idle.
  if (transmitStuck_ && !port_->transmitIdle()) return;
  transmitStuck_ = false;
  uint32_t start = env_.ticks();
  while (port_->carrier() && !port_->transmitIdle()) {
    if (unattendedFor(start) || escapePressed()) {
      transmitStuck_ = true;
      return;
    }
    idle();
  }
}

bool ModemSession::unattendedFor(uint32_t since) {
  if (ui_.interactive()) return false;
  return env_.ticks() - since >= static_cast<uint32_t>(silenceLimit_);
}

bool ModemSession::silentTooLong(uint32_t since) {
  // Counted from whichever came later: `since` or the last byte received.
  uint32_t now = env_.ticks();
  return unattendedFor(now - std::min(now - since, now - lastHeard_));
}

bool ModemSession::keepWaiting(uint32_t since) {
  if (silentTooLong(since)) {
    showStatus("No answer for " + std::to_string(silenceLimit_ * 10 / 182) + " seconds");
    return false;
  }
  showStatus("Still waiting....");
  return true;
}

int ModemSession::waitCarrierDrop(long ticks) {
  uint32_t deadline = tickDeadline(env_.ticks(), static_cast<uint32_t>(ticks));
  while (!deadlinePassed(env_.ticks(), deadline)) {
    if (!port_->carrier()) return kCarrierLost;
    if (port_->getChar() < 0) idle();
  }
  return port_->carrier() ? 0 : kCarrierLost;
}

void ModemSession::showStatus(const std::string& text) {
  std::string line = text.substr(0, text.find('\r'));
  if (line.size() > kStatusWidth) line.resize(kStatusWidth);
  if (status.id < 0 || !status.displayEnabled) return;
  ui_.clear(status.id);
  ui_.writeAt(status.id, 0, 5, line, status.text);
}

bool ModemSession::openCapture(const std::string& fileName, const char* mode) {
  closeCapture();
  if (!captureError_.empty()) return false;
  bool append = std::strchr(mode, 'a') != nullptr;
  bool own = std::strchr(mode, 'x') != nullptr;
  capture_ = append ? env_.openForAppend(fileName) : own ? env_.createOwn(fileName, 0644) : env_.create(fileName);
  captureName_ = fileName;
  captureStart_ = capture_ < 0 ? -1 : append ? env_.fileSize(capture_) : 0;
  captureActive = capture_ >= 0;
  return captureActive;
}

void ModemSession::closeCapture() {
  captureActive = false;
  if (capture_ < 0) return;
  // On the disk before anything is made of it: a history file that a
  // crash left empty would be passed over by the next call as fetched.
  if (captureError_.empty() && env_.syncData(capture_) != 0)
    captureFailed("Unable to write " + captureName_ + ": " + std::strerror(errno));
  int fd = std::exchange(capture_, -1);
  if (env_.close(fd) != 0) captureFailed("Unable to write " + captureName_ + ": " + std::strerror(errno));
}

void ModemSession::captureFailed(const std::string& error) {
  if (!captureError_.empty()) return;
  captureError_ = error;
  // What this call wrote may end inside a line: the file goes back to what
  // earlier calls left in it whole, so that no later conversion of it
  // reads a price cut short.
  if (capture_ >= 0 && captureStart_ >= 0) env_.truncate(capture_, captureStart_);
}

void ModemSession::captureText(const std::string& text) {
  if (capture_ < 0 || !captureActive || !captureError_.empty()) return;
  for (size_t done = 0; done < text.size();) {
    long n = env_.write(capture_, text.data() + done, text.size() - done);
    if (n <= 0) {
      captureFailed("Unable to write " + captureName_ + ": " + std::strerror(n < 0 ? errno : ENOSPC));
      return;
    }
    done += static_cast<size_t>(n);
  }
}

bool ModemSession::setEcho(bool echoOff) {
  bool previous = echoOff_;
  echoOff_ = echoOff;
  return previous;
}

}  // namespace qmx::download
