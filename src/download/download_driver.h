#pragma once

#include <functional>
#include <memory>
#include <string>

#include "download/service_session.h"
#include "download/session_log.h"
#include "utl/config.h"

namespace qmx::download {

// Download results beyond the sessions' own.
inline constexpr int kServiceRefused = -15;      // no such service (3, or above 5)
inline constexpr int kPartialAnswers = -10;      // the dialogue ended with tickers unanswered
inline constexpr int kServiceUnavailable = -11;  // outside the service's hours
inline constexpr int kNoTickerList = -12;        // //HQ without TICKER.HQ
inline constexpr int kLogonFailed = -13;         // the logon script did not get through
inline constexpr int kCaptureFailed = -16;       // a capture file could not be written
// Attempts of one download when MAX_REDIALS says 0 but nobody is at the
// keys to stop an endless redial.
inline constexpr int kDefaultAttempts = 5;

// Numbered messages of the download in QMX.HLP.
enum DownloadMessage : int {
  kMsgUnimplemented = 0x2000,
  kMsgUnimplementedTitle = 0x2001,
  kMsgBegin = 0x2002,
  kMsgEnd = 0x2003,
  kMsgConnecting = 0x2004,
  kMsgLoggingOn = 0x2005,
  kMsgCannotOpen = 0x2006,
  kMsgStarting = 0x2007,
  kMsgComplete = 0x2008,
  kMsgPortError = 0x8001,
  kMsgDialFailed = 0x8002,
  kMsgNoSpeed = 0x8003,
  kMsgCaptureFile = 0x8005,
  kMsgBoxFooter = 0x8099,
};

// The name a capture file gets: `setting` when it names a file of the
// user's choice, otherwise the directory part of the setting followed by
// the date as YYYMMDD and the first three letters of the service ("CIS",
// "GEN", "DJH", "DJC"). A name of six or seven digits is an earlier
// generated one and gets today's.
std::string captureFileName(platform::Env& env, const std::string& setting, const std::string& serviceName,
                            const platform::LocalTime& today);

// Dials a service, logs on and fetches the quotes of the ticker list into
// the capture file, redialling what a redial can mend. A download without
// a terminal gives up after a bounded number of attempts; with one, ESC in
// an error box stops it.
class DownloadDriver {
 public:
  DownloadDriver(platform::Env& env, platform::Ui& ui, utl::Settings& settings, tickers::TickerTable& tickers,
                 SessionLog& output);
  ~DownloadDriver();

  // 1 when `service` names one (0, 1, 2, 4, 5): its settings are taken and
  // the capture file named (stored back in RAW_QUOTE_FILE); 0 after the
  // "not yet implemented" pop-up.
  int selectService(int service);
  // The download's result: 0 when the dialogue finished, negative
  // otherwise (see the table in the README).
  // `startLog` writes the log's run-start line (a run that downloads has
  // written its own).
  int runDownload(const std::string& captureFile, bool startLog = true);

  const std::string& serviceName() const { return serviceName_; }
  int tickersAsked() const { return tickersAsked_; }
  // Why the download failed, for the log and the summary; empty after a
  // success.
  const std::string& failure() const { return failure_; }
  // Tickers of the list no attempt got an answer for.
  int tickersUnanswered() const { return unanswered_; }
  // Files of their own the attempts stored whole (//HQ histories).
  int filesStored() const { return stored_; }

  // Where each attempt gets its line: a serial port unless set, so that a
  // test can put a simulated modem behind every redial.
  using LineSource = std::function<std::unique_ptr<platform::SerialLine>()>;
  void setLineSource(LineSource source) { lineSource_ = std::move(source); }

 private:
  std::unique_ptr<ServiceSession> makeSession(const std::string& captureFile);
  int runOneSession(ServiceSession& session, const std::string& captureFile);
  void showDownloadError(int number, ServiceSession& session);
  std::string message(int number) const;
  void log(const std::string& text);
  // The attempt's failure: kept for the summary, logged, on the session's
  // status line, and as a plain line when no terminal shows that.
  void failed(ServiceSession& session, const std::string& why);
  // A pop-up that closes by itself, or a plain line without a terminal.
  void notify(const std::string& title, const std::string& text);
  int attemptLimit() const;

  platform::Env& env_;
  platform::Ui& ui_;
  utl::Settings& settings_;
  tickers::TickerTable& tickers_;
  SessionLog& output_;
  int service_ = -1;
  std::string serviceName_;
  ScriptAccount account_;
  std::string phone_, speed_, script_;
  std::string lineSettings_;
  int tickersAsked_ = 0;
  AnswerTally answers_;
  int unanswered_ = 0;
  int stored_ = 0;
  bool abort_ = false;
  std::string failure_;
  LineSource lineSource_ = [] { return std::make_unique<platform::SerialPort>(); };
};

}  // namespace qmx::download
