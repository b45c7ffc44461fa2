#pragma once

#include <csignal>
#include <cstdarg>
#include <string>

#include "platform/env.h"
#include "platform/text_file.h"
#include "platform/ui.h"
#include "qmx_version.h"

namespace qmx::run {

inline constexpr const char* kLogFile = "QMX.LOG";
inline constexpr const char* kReportFile = "qmx.rpt";
inline constexpr const char* kProgramTitle = "QMX End-of-Day Quote Updater";
inline constexpr int kVersionMajor = QMX_VERSION_MAJOR;
inline constexpr int kVersionMinor = QMX_VERSION_MINOR;

// Every message of a run goes through here: to QMX.LOG, to the run's
// output window, or both. It also watches the keyboard while the run
// writes (any key pauses, ESC offers to abort) and owns the report file.
class Output {
 public:
  Output(platform::Env& env, platform::Ui& ui);
  ~Output();

  void logText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A failure the user must see even after the screen is gone: shown in
  // the run's window and kept for the lines printed once the screen is put
  // away (without a terminal it goes to the error stream at once). Nothing
  // else may write to the terminal under the full screen.
  void errorText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const std::string& keptErrors() const { return keptErrors_; }
  // Why the log lost lines ("Unable to open QMX.LOG: ..."), once it has.
  const std::string& logFailure() const { return logFailure_; }
  // A failure that ends the run: in the log, on the screen (standard
  // output without a terminal), and as errorText says.
  void endingError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void showText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void reportText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logStamped(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logString(const std::string& text);
  void showString(const std::string& text);
  void keepLogOpen();
  void closeLog();
  void setTextColour(platform::Attribute attribute) { attribute_ = attribute; }
  platform::Attribute textColour() const { return attribute_; }
  // The window screen output goes to; -1 for none (output is dropped).
  void setOutputWindow(int window) { window_ = window; }
  int outputWindow() const { return window_; }
  void pollKeyboard(bool escAllowed);
  void clearLog();
  void logStartLine();
  double elapsedSeconds() const;

  // The run's abort flag; Ctrl-C sets it too.
  bool aborted() const { return abortFlag != 0; }
  void setAborted(bool value) { abortFlag = value ? 1 : 0; }

  // qmx.rpt, paged: 55 security lines a page.
  bool createReport();
  void closeReport();
  void reportSecurityLine(float latestDate, const std::string& line);
  int reportLineCounter() const { return reportLines_; }

  // Shows a text file in the viewer (the last part of a very large one).
  void viewFile(const std::string& path);

  platform::Ui& ui() { return ui_; }
  platform::Env& env() { return env_; }

  static volatile std::sig_atomic_t abortFlag;

 private:
  std::string format(const char* format, va_list args);
  bool openLog();
  void logFailed(const char* what, int error);
  void installInterruptHandler();

  platform::Env& env_;
  platform::Ui& ui_;
  platform::TextWriter log_;
  bool keepOpen_ = false;
  std::string logFailure_;
  int window_ = -1;
  platform::Attribute attribute_ = 15;
  uint32_t startTicks_ = 0;
  uint32_t lastPoll_ = 0;
  platform::TextWriter report_;
  int reportLines_ = 0;
  bool handlerInstalled_ = false;
  std::string keptErrors_;
};

}  // namespace qmx::run
