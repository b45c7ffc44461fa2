/*
 * Routes a run's messages to the log file, the output window and the error stream, and watches the
 * keyboard while lines are shown. Each printf-style method formats into a 1024-byte buffer and
 * passes the text to logString, showString or the error stream. showString polls the keyboard,
 * which may pause the run or set the shared abort flag that Ctrl-C also sets. The report file is
 * paged as security lines arrive.
 */
#include "report/output.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "io/dates.h"
#include "platform/visible_text.h"

namespace qmx::run {

// Static and sig_atomic_t, so the SIGINT handler can set it with no object at hand.
volatile std::sig_atomic_t Output::abortFlag = 0;

namespace {

void onInterrupt(int) { Output::abortFlag = 1; }

}  // namespace

Output::Output(platform::Env& env, platform::Ui& ui) : env_(env), ui_(ui), log_(env), report_(env) {
  startTicks_ = env_.ticks();
}

Output::~Output() {
  log_.close();
  report_.close();
}

// Installed on the first line logged or shown, and only once.
void Output::installInterruptHandler() {
  if (handlerInstalled_) return;
  handlerInstalled_ = true;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

std::string Output::format(const char* format, va_list args) {
  char buffer[1024];
  // Text past 1023 characters is cut off.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  return buffer;
}

bool Output::openLog() {
  if (log_.isOpen()) return true;
  return log_.append(kLogFile);
}

void Output::logString(const std::string& text) {
  installInterruptHandler();
  if (!openLog()) {
    logFailed("Unable to open", errno);
    return;
  }
  // Whole: a message naming a long Linux path must keep its line end, or
  // the next message runs into it. A quoted line or a name may hold any
  // byte; whoever reads the log later does so on a terminal.
  if (!log_.write(platform::visibleText(text))) logFailed("Unable to write", log_.error());
  // The log is closed again after each message unless keepLogOpen holds it open until closeLog.
  if (!keepOpen_ && !log_.close()) logFailed("Unable to write", log_.error());
}

void Output::logFailed(const char* what, int error) {
  // The first says why; the rest would only repeat it.
  if (logFailure_.empty())
    logFailure_ = std::string(what) + " " + kLogFile + ": " + std::strerror(error != 0 ? error : EIO);
}

void Output::showString(const std::string& text) {
  installInterruptHandler();
  if (window_ < 0) return;
  std::string copy;
  bool lineFeed = false;
  for (char c : platform::visibleText(text)) {
    copy += c;
    // In what the window receives, each line feed is followed by a carriage return.
    if (c == '\n') {
      copy += '\r';
      lineFeed = true;
    }
  }
  ui_.write(window_, copy, attribute_);
  // Lines come many to a security; the run itself asks once a security,
  // so a line asks only when a tick has passed since the last asking.
  if (lineFeed && env_.ticks() != lastPoll_) pollKeyboard(true);
}

void Output::logText(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = format(fmt, args);
  va_end(args);
  logString(text);
}

void Output::errorText(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = platform::visibleText(format(fmt, args));
  va_end(args);
  // Without a terminal, carriage returns are dropped and the text goes straight to the error
  // stream; it is then not kept in keptErrors.
  if (!ui_.interactive()) {
    std::string line;
    for (char c : text) {
      if (c != '\r') line += c;
    }
    // The lines standard output holds in its buffer came first.
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return;
  }
  keptErrors_ += text;
  showString(text);
}

void Output::endingError(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = format(fmt, args);
  va_end(args);
  logString(text);
  // Without a terminal showString runs too (it drops the text while no window is set), and
  // errorText then also sends the text to the error stream.
  if (!ui_.interactive()) showString(text);
  errorText("%s", text.c_str());
}

void Output::showText(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = format(fmt, args);
  va_end(args);
  showString(text);
}

void Output::reportText(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = format(fmt, args);
  va_end(args);
  logString(text);
  showString(text);
}

void Output::logStamped(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = format(fmt, args);
  va_end(args);
  platform::LocalTime now = env_.localTime();
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  // The stamp is hour, minute and second, two digits each, as in 09:05:03: before the text.
  logString(std::string(stamp) + ": " + text + "\n");
}

void Output::keepLogOpen() { keepOpen_ = true; }

void Output::closeLog() {
  keepOpen_ = false;
  if (!log_.close()) logFailed("Unable to write", log_.error());
}

// The file is closed first, then removed.
void Output::clearLog() {
  log_.close();
  env_.remove(kLogFile);
}

void Output::logStartLine() {
  std::tm tm = platform::toTm(env_.localTime());
  char when[64];
  std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y\n", &tm);
  char line[160];
  std::snprintf(line, sizeof line, "\n%s (%d.%02d) started at %s\n", kProgramTitle, kVersionMajor, kVersionMinor, when);
  logString(line);
  // Restarting the clock here makes elapsedSeconds count from this line rather than from
  // construction.
  startTicks_ = env_.ticks();
}

// 182 ticks since the start give 10.0 seconds.
double Output::elapsedSeconds() const { return static_cast<double>(env_.ticks() - startTicks_) / 18.2; }

void Output::pollKeyboard(bool escAllowed) {
  // This is recorded before any early return, so showString counts its next tick from this asking
  // even when no key waited.
  lastPoll_ = env_.ticks();
  // Once the run is aborted, keys are left unread.
  if (aborted() || !ui_.keyWaiting()) return;
  platform::Key key = ui_.waitKey(0);
  if (key == platform::kNoKey) return;
  int previous = ui_.activeWindow();
  // The terminal is raw under the full screen: Ctrl-C comes as a key, and
  // asks what ESC asks.
  if (escAllowed && (key == platform::kKeyEsc || key == platform::kKeyCtrlC)) {
    int window = ui_.openWindow(0, 0, 2, 50, 1, platform::colour::kChoice, platform::colour::kChoice);
    ui_.setTitle(window, "ESC Pressed");
    ui_.writeAt(window, 0, 1, "Do you want to ABORT this run? (Y/N)", platform::colour::kChoice);
    // Only Y, N or no key end the question; other keys are read and ignored.
    for (;;) {
      platform::Key answer = ui_.waitKey(-1);
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(platform::keyChar(answer))));
      if (answer == platform::kNoKey || c == 'N') break;
      if (c == 'Y') {
        setAborted(true);
        break;
      }
    }
    ui_.closeWindow(window);
    if (previous >= 0) ui_.activate(previous);
    return;
  }
  // Any other key, or ESC when escAllowed is false, pauses the run until another key comes.
  int window = ui_.openWindow(ui_.rows() - 3, 40, ui_.rows() - 1, ui_.columns() - 1, 1, platform::colour::kPaused,
                              platform::colour::kPaused);
  ui_.writeAt(window, 0, 1, "Paused-press a key to continue", platform::colour::kPaused);
  ui_.waitKey(-1);
  ui_.closeWindow(window);
  if (previous >= 0) ui_.activate(previous);
}

bool Output::createReport() {
  reportLines_ = 0;
  return report_.create(kReportFile);
}

void Output::closeReport() { report_.close(); }

void Output::reportSecurityLine(float latestDate, const std::string& line) {
  if (!report_.isOpen()) return;
  // A page holds 60 counted lines: 5 header lines, then 55 security lines. The 56th security line
  // starts a new page, with a form feed first.
  if (reportLines_ % 60 == 0) {
    if (reportLines_ != 0) report_.write("\f");
    report_.printf("%23s%s (QMX %d.%02d) \n", "", kProgramTitle, kVersionMajor, kVersionMinor);
    report_.printf("                        Summary Report for %s\n", io::writeDate(latestDate).c_str());
    report_.write("                                                   VOL% PRICE  PRICE%\n");
    report_.write("EQUITY NAME        HIGH     LOW   CLOSE   VOLUME CHANGE CHANGE CHANGE\n");
    reportLines_ = 5;
  }
  report_.write(line);
  ++reportLines_;
}

void Output::viewFile(const std::string& path) {
  platform::TextReader reader(env_);
  if (!reader.open(path)) return;
  // Whole lines count, with their line feed, so that a file of long
  // lines keeps fewer of them.
  std::vector<std::string> lines;
  size_t width = 0;
  std::string line;
  while (reader.readLine(line)) {
    // `width` is the longest line plus its line feed.
    width = std::max(width, line.size() + 1);
    lines.push_back(line);
  }
  if (lines.empty()) return;
  if (width == 0) width = 1;
  // With width 100 and 3000 lines, 300000 exceeds 256000, so only the last 2560 lines are kept.
  if (lines.size() * width > 256000) {
    size_t keep = 256000 / width;
    lines.erase(lines.begin(), lines.end() - static_cast<long>(keep));
  }
  ui_.viewText(lines);
}

}  // namespace qmx::run
