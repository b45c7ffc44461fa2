/*
 * Simulates a Hayes-style modem attached to a scripted host. receive routes each byte by mode:
 * Command bytes build an AT line that runs when the S3 character arrives, any byte while Dialling
 * abandons the call, and Online bytes are checked for the escape sequence and otherwise gathered
 * into host lines. poll drives every timed event and returns when it next needs calling. Replies
 * collect in output_ until takeOutput, and the shared counters decide which dials are busy and
 * which calls are faulty.
 */
#include "tools/hayes_modem.h"

#include <cctype>
#include <cstdio>

namespace qmx::tools {

namespace {

// Defaults for registers 0 to 12; all others reset to zero. The code reads S2 as the escape
// character, S3 as line end, S4 as ignored, S5 as backspace and S12 as the guard time.
constexpr int kRegisterDefaults[] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};

int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// The number after a command letter; `fallback` when none is written.
int numberAt(const std::string& text, size_t& i, int fallback) {
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return fallback;
  int n = 0;
  // Digits stop being taken once the value reaches 100000, which keeps n from overflowing; any
  // leftover digits are then read as command letters.
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && n < 100000)
    n = n * 10 + (text[i++] - '0');
  return n;
}

}  // namespace

HayesModem::HayesModem(const ModemSettings& settings, ModemCounters& counters, HostFactory host, Log log)
    : settings_(settings), counters_(counters), makeHost_(std::move(host)), log_(std::move(log)) {
  resetRegisters();
}

void HayesModem::resetRegisters() {
  for (int& r : registers_) r = 0;
  for (size_t i = 0; i < std::size(kRegisterDefaults); ++i) registers_[i] = kRegisterDefaults[i];
  echo_ = verbose_ = true;
  quiet_ = false;
  resultLevel_ = 4;
}

// S12 counts 20 ms units: the default 50 gives one second.
Clock::duration HayesModem::guardTime() const { return std::chrono::milliseconds(registers_[12] * 20); }

std::string HayesModem::takeOutput() {
  std::string text;
  text.swap(output_);
  return text;
}

void HayesModem::send(const std::string& text) {
  // Once the line has gone silent nothing more is sent, results included.
  if (!silent_) output_ += text;
}

void HayesModem::result(const std::string& verbose, int code) {
  if (quiet_) return;
  // Verbose results are framed by CR LF; numeric ones are the code and a CR, e.g. "0\r" for OK.
  send(verbose_ ? "\r\n" + verbose + "\r\n" : std::to_string(code) + "\r");
}

std::string HayesModem::connectText() const {
  return resultLevel_ == 0 ? "CONNECT" : "CONNECT " + std::to_string(settings_.speed);
}

int HayesModem::connectCode() const {
  // X0 reports plain CONNECT, code 1, whatever the speed; speeds outside the table also give 1.
  if (resultLevel_ == 0) return 1;
  switch (settings_.speed) {
    case 1200:
      return 5;
    case 2400:
      return 10;
    case 4800:
      return 11;
    case 9600:
      return 12;
    case 19200:
      return 14;
    default:
      return 1;
  }
}

void HayesModem::receive(const char* data, size_t size, Clock::time_point now) {
  // A byte that makes the line silent or dropped ends the loop, and the rest of the buffer is
  // discarded.
  for (size_t i = 0; i < size && !silent_ && !drop_; ++i) {
    char c = data[i];
    switch (mode_) {
      case Mode::Command:
        commandByte(c, now);
        break;
      case Mode::Dialling:
        // A key pressed while the modem dials abandons the call.
        mode_ = Mode::Command;
        log_("dial abandoned");
        result("NO CARRIER", 3);
        break;
      case Mode::Online:
        onlineByte(c, now);
        break;
    }
    // Every byte, in any mode, restarts the quiet period that the escape sequence and the idle
    // prompt measure from.
    lastReceived_ = now;
  }
}

void HayesModem::commandByte(char c, Clock::time_point now) {
  if (echo_) send(std::string(1, c));
  if (c == registers_[3]) {
    std::string line;
    line.swap(command_);
    execute(line, now);
    return;
  }
  if (c == registers_[5]) {
    if (!command_.empty()) command_.pop_back();
    return;
  }
  if (c == registers_[4] || c == '\0') return;
  command_ += c;
  // "A/" repeats the previous command at once, without waiting for the line end.
  if (command_.size() >= 2 && upper(command_[command_.size() - 2]) == 'A' && command_.back() == '/') {
    command_.clear();
    execute("AT" + lastCommand_, now);
    return;
  }
  // Text before "AT" is noise on the line; only the tail can matter.
  if (command_.size() > 255) command_.erase(0, command_.size() - 255);
}

void HayesModem::execute(const std::string& line, Clock::time_point now) {
  size_t at = std::string::npos;
  // Case is ignored and the first "AT" in the line counts, so "xxat e0" runs E0.
  for (size_t i = 0; i + 1 < line.size() && at == std::string::npos; ++i)
    if (upper(line[i]) == 'A' && upper(line[i + 1]) == 'T') at = i;
  // Lines without "AT" are not commands; a modem says nothing to them.
  if (at == std::string::npos) return;
  std::string commands = line.substr(at + 2);
  lastCommand_ = commands;
  log_("AT" + commands);
  size_t i = 0;
  auto error = [this] { result("ERROR", 4); };
  while (i < commands.size()) {
    // Each letter consumes its optional number; an absent number counts as 0, so "E" is E0.
    char letter = static_cast<char>(upper(commands[i++]));
    if (letter == ' ') continue;
    int n = 0;
    switch (letter) {
      case 'E':
      case 'V':
      case 'Q':
        n = numberAt(commands, i, 0);
        // Returning here skips the final OK; commands before the bad one stay in effect.
        if (n > 1) return error();
        (letter == 'E' ? echo_ : letter == 'V' ? verbose_ : quiet_) = n == 1;
        break;
      case 'X':
        n = numberAt(commands, i, 0);
        if (n > 4) return error();
        resultLevel_ = n;
        break;
      case 'L':
      case 'M':
      case 'B':
      case 'N':
      case 'Y':
      case 'C':
      case 'P':
      case 'T':
      case 'W':
        numberAt(commands, i, 0);
        break;
      case 'I':
        numberAt(commands, i, 0);
        send("\r\nQMXMODEM " + std::to_string(settings_.speed) + "\r\n");
        break;
      case 'Z':
        numberAt(commands, i, 0);
        if (host_) endCall(false);
        resetRegisters();
        break;
      case 'H':
        n = numberAt(commands, i, 0);
        if (n > 1) return error();
        if (n == 0 && host_) endCall(false);
        break;
      case 'O':
        numberAt(commands, i, 0);
        if (!host_) return result("NO CARRIER", 3);
        mode_ = Mode::Online;
        return result(connectText(), connectCode());
      case 'A':
        // Nobody calls in.
        return result("NO CARRIER", 3);
      case 'D': {
        // Dialling while a call is up is an error; otherwise the rest of the line is the number
        // and no later commands run.
        if (host_) return error();
        std::string number = commands.substr(i);
        // A ';' in the dial string makes the dial end with OK in command mode instead of placing a
        // call.
        dialReturnsToCommand_ = number.find(';') != std::string::npos;
        log_("dialling " + number);
        mode_ = Mode::Dialling;
        dialDue_ = now + std::chrono::milliseconds(settings_.connectDelayMs);
        return;
      }
      case 'S': {
        int reg = numberAt(commands, i, -1);
        // Only registers 0 to 99 are accepted, and S needs '?' or '=' after the number.
        if (reg < 0 || reg >= 100 || i >= commands.size()) return error();
        if (commands[i] == '?') {
          ++i;
          char value[8];
          std::snprintf(value, sizeof value, "%03d", registers_[reg]);
          send(verbose_ ? "\r\n" + std::string(value) + "\r\n" : std::string(value) + "\r\n");
        } else if (commands[i] == '=') {
          ++i;
          int value = numberAt(commands, i, 0);
          if (value > 255) return error();
          registers_[reg] = value;
        } else {
          return error();
        }
        break;
      }
      case '&':
      case '\\':
      case '%': {
        // Extended commands need a letter after the prefix; only &F has an effect, resetting the
        // registers as Z does.
        if (i >= commands.size() || !std::isalpha(static_cast<unsigned char>(commands[i]))) return error();
        char which = static_cast<char>(upper(commands[i++]));
        numberAt(commands, i, 0);
        if (letter == '&' && which == 'F') resetRegisters();
        break;
      }
      default:
        return error();
    }
  }
  result("OK", 0);
}

void HayesModem::finishDial(Clock::time_point now) {
  // Every completed dial counts; with busyDials 2 the first two dials are busy and the third
  // connects, unless noCarrier fails them all.
  ++counters_.dials;
  mode_ = Mode::Command;
  if (dialReturnsToCommand_) return result("OK", 0);
  if (settings_.noCarrier) {
    log_("dial " + std::to_string(counters_.dials) + ": NO CARRIER");
    return result("NO CARRIER", 3);
  }
  if (counters_.dials <= settings_.busyDials) {
    log_("dial " + std::to_string(counters_.dials) + ": BUSY");
    // Busy detection belongs to the extended result codes.
    return resultLevel_ >= 3 ? result("BUSY", 7) : result("NO CARRIER", 3);
  }
  ++counters_.calls;
  // The first faultCalls calls are faulty and may drop or fall silent in hostLine.
  faulty_ = counters_.calls <= settings_.faultCalls;
  hostLines_ = 0;
  host_ = makeHost_();
  mode_ = Mode::Online;
  log_("dial " + std::to_string(counters_.dials) + ": " + connectText());
  result(connectText(), connectCode());
  send(host_->greet());
  lastReceived_ = lastSent_ = now;
}

void HayesModem::endCall(bool tellNoCarrier) {
  host_.reset();
  mode_ = Mode::Command;
  pluses_ = 0;
  online_.clear();
  log_("line hung up");
  if (tellNoCarrier) result("NO CARRIER", 3);
}

void HayesModem::onlineByte(char c, Clock::time_point now) {
  char escape = static_cast<char>(registers_[2]);
  if (registers_[2] <= 127 && c == escape) {
    // A guard time of 0 asks for the three characters alone.
    bool untimed = registers_[12] == 0;
    // The first escape character needs a full guard time of quiet since the last byte; the second
    // and third must each follow the previous one within the guard time.
    bool first = pluses_ == 0 && (untimed || now - lastReceived_ >= guardTime());
    bool next = pluses_ > 0 && pluses_ < 3 && (untimed || now - lastPlus_ < guardTime());
    if (first || next) {
      ++pluses_;
      lastPlus_ = now;
      return;
    }
  }
  // Escape characters without their guard time are data after all.
  std::string data(static_cast<size_t>(pluses_), escape);
  pluses_ = 0;
  data += c;
  for (char d : data) {
    if (d == '\r') {
      std::string typed;
      typed.swap(online_);
      hostLine(typed, now);
      // If this line ended the call or faulted it, the remaining bytes are dropped.
      if (!host_ || drop_ || silent_) return;
    } else if (d == '\b' || d == 127) {
      if (!online_.empty()) online_.pop_back();
    } else if (d != '\n' && d != '\0') {
      online_ += d;
    }
  }
}

void HayesModem::hostLine(const std::string& typed, Clock::time_point now) {
  log_("> " + host_->loggable(typed));
  bool hangUp = false;
  send(host_->line(typed, hangUp));
  lastSent_ = now;
  if (hangUp) endCall(true);
  if (!faulty_) return;
  ++hostLines_;
  // dropAfter is tested first, so when both limits are reached on the same line the call is
  // dropped, not silenced; a negative limit disables it.
  if (settings_.dropAfter >= 0 && hostLines_ >= settings_.dropAfter) {
    log_("dropping the line after " + std::to_string(hostLines_) + " lines");
    drop_ = true;
  } else if (settings_.silentAfter >= 0 && hostLines_ >= settings_.silentAfter) {
    log_("silent after " + std::to_string(hostLines_) + " lines");
    silent_ = true;
  }
}

Clock::time_point HayesModem::poll(Clock::time_point now) {
  Clock::time_point next = now + std::chrono::hours(1);
  if (silent_ || drop_) return next;
  if (mode_ == Mode::Dialling) {
    if (now >= dialDue_)
      finishDial(now);
    else
      next = std::min(next, dialDue_);
  }
  // After three escape characters, command mode begins only once a full guard time passes with no
  // further byte; an extra byte resets pluses_ through onlineByte.
  if (mode_ == Mode::Online && pluses_ == 3) {
    Clock::time_point due = lastPlus_ + guardTime();
    if (now >= due) {
      pluses_ = 0;
      mode_ = Mode::Command;
      command_.clear();
      log_("+++: command mode");
      result("OK", 0);
    } else {
      next = std::min(next, due);
    }
  }
  if (mode_ == Mode::Online && host_ && pluses_ == 0) {
    // The idle prompt fires after idlePromptMs without traffic in either direction, then repeats
    // every idlePromptMs.
    Clock::time_point due = std::max(lastReceived_, lastSent_) + std::chrono::milliseconds(settings_.idlePromptMs);
    if (now >= due) {
      send(host_->idle());
      lastSent_ = now;
      due = now + std::chrono::milliseconds(settings_.idlePromptMs);
    }
    next = std::min(next, due);
  }
  return next;
}

}  // namespace qmx::tools
