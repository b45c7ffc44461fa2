/*
 * Drives a download from a numbered service. selectService copies that service's account, phone,
 * speed and script settings through member pointers and resolves the capture file name.
 * runDownload then makes a fresh session for each attempt and redials on a dropped line, a
 * time-out or any result that is not final, up to an attempt limit. Before dialling, runOneSession
 * checks the port, speed, ticker list, capture directory and script, then runs the logon script
 * and the session's dialogue. tickersAsked_ is shared by reference with each session, and failure_
 * keeps the text explaining the last result.
 */
#include "download/download_driver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "download/cis_session.h"
#include "download/djcq_session.h"
#include "download/djhq_session.h"
#include "download/genie_session.h"
#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace qmx::download {

namespace {

// These are pointers to members of utl::Settings, so one entry picks a service's five settings out
// of the single settings object; DJHQ and DJCQ point at the same DJ fields.
struct Service {
  const char* name;
  std::string utl::Settings::*userId;
  std::string utl::Settings::*password;
  std::string utl::Settings::*phone;
  std::string utl::Settings::*speed;
  std::string utl::Settings::*script;
};

// Services by number; 3 has none, and 4 and 5 run the same download.
const Service* serviceFor(int number) {
  static const Service cis{"CIS",
                           &utl::Settings::CISUSERID,
                           &utl::Settings::CISPWD,
                           &utl::Settings::CISPHONE,
                           &utl::Settings::CISSPEED,
                           &utl::Settings::CISSCR};
  static const Service genie{"GENIE",
                             &utl::Settings::GENUSERID,
                             &utl::Settings::GENPWD,
                             &utl::Settings::GENPHONE,
                             &utl::Settings::GENSPEED,
                             &utl::Settings::GENSCR};
  static const Service djhq{"DJHQ",
                            &utl::Settings::DJUSERID,
                            &utl::Settings::DJPWD,
                            &utl::Settings::DJPHONE,
                            &utl::Settings::DJSPEED,
                            &utl::Settings::DJSCR};
  static const Service djcq{"DJCQ",
                            &utl::Settings::DJUSERID,
                            &utl::Settings::DJPWD,
                            &utl::Settings::DJPHONE,
                            &utl::Settings::DJSPEED,
                            &utl::Settings::DJSCR};
  // Number 3 and anything outside 0 to 5 give nullptr, which selectService reports as
  // unimplemented.
  switch (number) {
    case 0:
      return &cis;
    case 1:
      return &genie;
    case 2:
      return &djhq;
    case 4:
    case 5:
      return &djcq;
    default:
      return nullptr;
  }
}

bool allDigits(const std::string& text) {
  // An empty text does not count as digits.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Fixed texts of the messages, used when QMX.HLP is not found.
std::string builtInMessage(int number) {
  switch (number) {
    case kMsgUnimplemented:
      return "This option is not yet implemented";
    case kMsgUnimplementedTitle:
      return "Unimplemented Choice";
    case kMsgBegin:
      return "Begin download from %s to %s";
    case kMsgEnd:
      return "Ended download from %s to %s - Status= %d";
    case kMsgConnecting:
      return "Establishing connection now";
    case kMsgLoggingOn:
      return "Logging on to %s using script %s";
    case kMsgCannotOpen:
      return "Unable to open file '%s'";
    case kMsgStarting:
      return "Starting Quote DownLoad (ticker #%d)";
    case kMsgComplete:
      return "Quote Download Complete";
    case kMsgPortError:
      return "  Modem Port Range Invalid or Modem not available\nYour modem port setting is either incorrect, has "
             "not\nbeen defined to QMX, or the modem is not operating \ncorrectly. Please go to the Modem Setup "
             "screen\nand specify the correct Modem Port number. Another cause\nfor this error might be that the "
             "modem is not connected\nto the serial port correctly. \n";
    case kMsgDialFailed:
      return "                Unable to Connect\nAn attempt to connect to the selected Data Vendor \nhas failed "
             "during initialization. Examine the file\nCONNECT.LOG for the cause of the problem. This could\nbe "
             "caused by a non-working modem connection, a wrong\nphone number, the data service is down, or "
             "incorrect\nlogon userid and password.\n";
    case kMsgNoSpeed:
      return "        Protocol Parameters Not Set\nThe protocol parameters for this session are not set\ncorrectly. "
             "Go to the Setup Menu, choose the vendor\nto which you are now trying to connect, and set the \nmodem "
             "speed.\n";
    case kMsgCaptureFile:
      return "        Cannot open DownLoad File\nThe Download File could not be opened. If you didn't\nspecify the "
             "file name on the command line, look in the\nQMX SETUP UPDATE OPTIONS screen. The RAW QUOTE FILE "
             "name\nis the file which is unable to be opened. If you did specify\na file name there or on the "
             "command line, if it is a \ndirectory, be sure to follow the name with a slash and\nbe sure the "
             "directory exists.\n";
    case kMsgBoxFooter:
      return "Press ENTER to continue, ESC to ABORT";
    // Unknown numbers give an empty text, which showDownloadError turns into an undocumented-error
    // note.
    default:
      return {};
  }
}

// The arguments a message asks printf for, in order: "ssd" for "%s to %-8s: %d".
// A size ("%ls", "%lld") is part of the kind: it changes what is read.
std::string conversions(const std::string& text) {
  // Each conversion adds its length letters and its type letter. Flags, widths and precisions are
  // skipped, except that '*' adds '*' because it takes an int argument. "%%" adds nothing, and a
  // '%' at the very end adds '?'. For "%-8s %*d" the result is "s*d".
  std::string kinds;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (++i < text.size() && text[i] == '%') continue;
    while (i < text.size() && std::strchr("-+ #0123456789.*", text[i])) {
      if (text[i] == '*') kinds += '*';
      ++i;
    }
    while (i < text.size() && std::strchr("hlLqjzt", text[i])) kinds += text[i++];
    kinds += i < text.size() ? text[i] : '?';
  }
  return kinds;
}

}  // namespace

std::string captureFileName(platform::Env& env, const std::string& setting, const std::string& serviceName,
                            const platform::LocalTime& today) {
  // The setting is used as it stands unless it is empty, an existing directory, ends in a
  // separator, or has a six- or seven-digit stem; in those cases a dated name is generated, in the
  // named directory if there is one.
  std::string path = platform::trimBlanks(setting);
  std::string directory;
  bool generate = path.empty();
  platform::FileStatus st;
  if (!generate && env.status(path, st) && st.isDirectory) {
    generate = true;
    directory = path;
  } else if (!generate) {
    std::string name;
    platform::splitPath(path, directory, name);
    std::string stem = name.substr(0, name.find('.'));
    // "/" or "\" at the end: a directory meant, whether it is there or not.
    generate = name.empty() || ((stem.size() == 6 || stem.size() == 7) && allDigits(stem));
    // A bare name such as "1234567.GEN" has no directory, so the generated name carries none
    // either.
    if (path.find_first_of("/\\") == std::string::npos) directory.clear();
  }
  if (!generate) return path;
  if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
  char name[32];
  // The stem is year - 1900 in at least three digits, then month and day in two each; the
  // extension is the first three letters of the service name, so "GENIE" gives ".GEN" and "DJCQ"
  // gives ".DJC".
  std::snprintf(name, sizeof name, "%03d%02d%02d.%.3s", today.year - 1900, today.month, today.day, serviceName.c_str());
  return directory + name;
}

DownloadDriver::DownloadDriver(platform::Env& env, platform::Ui& ui, utl::Settings& settings,
                               tickers::TickerTable& tickers, SessionLog& output)
    : env_(env), ui_(ui), settings_(settings), tickers_(tickers), output_(output) {}

DownloadDriver::~DownloadDriver() = default;

// A help text is used only when its conversions equal the built-in ones. A help kMsgEnd of "Ended
// %s" gives "s" against "ssd", so the built-in text is used. A number with no built-in text
// accepts only a help text without any conversion.
std::string DownloadDriver::message(int number) const {
  std::string builtIn = builtInMessage(number);
  std::string text = ui_.help().loaded() ? ui_.message(number) : std::string();
  // Messages are printf formats: one from a help file that asks for other
  // arguments than the program gives would read what is not there.
  if (text.empty() || conversions(text) != conversions(builtIn)) return builtIn;
  return text;
}

void DownloadDriver::notify(const std::string& title, const std::string& text) {
  // Interactive runs get a pop-up; otherwise the text goes to the session output.
  if (ui_.interactive()) {
    ui_.popUp(title, text, 90);
  } else {
    output_.show(text + "\r\n");
  }
}

void DownloadDriver::log(const std::string& text) { output_.log("QMX - " + text + "\r\n"); }

void DownloadDriver::failed(ServiceSession& session, const std::string& why) {
  // The reason is kept in failure_ for runDownload's final report, logged and shown on the
  // session's status line; without a person watching it is also written to the output.
  failure_ = why;
  log(failure_);
  session.showStatus(failure_);
  if (!ui_.interactive()) output_.show("QMX - " + failure_ + "\r\n");
}

int DownloadDriver::selectService(int service) {
  // The tallies of the previous run are cleared even when the number turns out to have no service.
  tickersAsked_ = 0;
  answers_ = AnswerTally{};
  unanswered_ = 0;
  stored_ = 0;
  failure_.clear();
  const Service* s = serviceFor(service);
  if (s == nullptr) {
    std::string text = message(kMsgUnimplemented);
    notify(message(kMsgUnimplementedTitle), text);
    failure_ = text;
    return 0;
  }
  service_ = service;
  serviceName_ = s->name;
  account_ = ScriptAccount{settings_.*(s->userId), settings_.*(s->password)};
  phone_ = settings_.*(s->phone);
  speed_ = platform::trimBlanks(settings_.*(s->speed));
  script_ = platform::trimBlanks(settings_.*(s->script));
  lineSettings_ = speed_ + "E71";
  // The resolved name is written back into the settings, so later steps use it; since a generated
  // name has a digit stem, the next run generates a fresh one.
  settings_.RAW_QUOTE_FILE = captureFileName(env_, settings_.RAW_QUOTE_FILE, serviceName_, env_.localTime());
  return 1;
}

int DownloadDriver::attemptLimit() const {
  // MAX_REDIALS 0 is the old endless redial, for a person who can press ESC.
  if (settings_.MAX_REDIALS > 0) return settings_.MAX_REDIALS;
  // A limit of 0 means none: runDownload then stops only on a final result or on ESC.
  return ui_.interactive() ? 0 : kDefaultAttempts;
}

std::unique_ptr<ServiceSession> DownloadDriver::makeSession(const std::string& captureFile) {
  switch (service_) {
    case 0:
      // tickersAsked_ goes by reference, so each session advances the driver's count, and
      // lineSource_ gives each session its own serial line.
      return std::make_unique<CisSession>(env_, ui_, tickers_, account_, tickersAsked_, lineSource_());
    case 1:
      return std::make_unique<GenieSession>(env_, ui_, tickers_, account_, tickersAsked_, lineSource_());
    case 2:
      return std::make_unique<DjhqSession>(env_, ui_, tickers_, account_, tickersAsked_, output_, captureFile,
                                           lineSource_());
    default:
      return std::make_unique<DjcqSession>(env_, ui_, tickers_, account_, tickersAsked_, settings_.DJNEWS != 0,
                                           lineSource_());
  }
}

int DownloadDriver::runDownload(const std::string& captureFile, bool startLog) {
  if (startLog) output_.logStartLine();
  failure_.clear();
  log(platform::formatText(message(kMsgBegin).c_str(), serviceName_.c_str(), captureFile.c_str()));
  int result = 0;
  int limit = attemptLimit();
  for (int attempt = 1;; ++attempt) {
    // Both are cleared per attempt, so an ESC or a reason from an earlier attempt does not decide
    // this one.
    abort_ = false;
    failure_.clear();
    // Each attempt's session shows itself in windows of its own.
    auto session = makeSession(captureFile);
    session->keepAnswersIn(answers_);
    if (session->isAvailable()) {
      result = runOneSession(*session, captureFile);
      // Unanswered tickers count only for an attempt that ended with 0; a negative count from the
      // session is taken as none.
      unanswered_ = result == 0 ? 0 : std::max(0, session->tickersUnanswered());
      stored_ += session->filesStored();
    } else {
      std::string text = session->unavailableMessage();
      notify("[ Error ]", text);
      log(text);
      // Nothing was fetched: a run that goes on as if it had would apply
      // nothing and call it done.
      failure_ = text;
      result = kServiceUnavailable;
    }
    // The session, and the serial line it owns, are destroyed before the next attempt makes new
    // ones.
    session.reset();
    // A dropped line or a time-out always redials, and the listed results end the run. Any other
    // result, such as the -5 of a failed dial, redials unless ESC was pressed in an error box.
    bool redial = result == kCarrierLost || result == kTimedOut;
    bool final = result == 0 || result == -1 || result == -2 || result == kCannotOpenFile || result == kNoModem ||
                 result == kNoScript || result == kServiceUnavailable || result == kNoTickerList ||
                 result == kCaptureFailed;
    // A logon that failed (a wrong password, a script that waits for what
    // never comes) is not mended by a redial nobody watches, and repeated
    // ones can lock the account.
    if (result == kLogonFailed) final = !ui_.interactive();
    if (!final && !redial) redial = !abort_;
    if (!redial) break;
    // With a limit of 3, the third attempt that would redial ends the run instead, e.g. "gave up
    // after 3 attempts: no carrier".
    if (limit > 0 && attempt >= limit) {
      std::string last = failure_.empty() ? platform::formatText("result %d", result) : failure_;
      failure_ = platform::formatText("gave up after %d attempt%s: %s", attempt, attempt == 1 ? "" : "s", last.c_str());
      log(failure_);
      output_.show("QMX - Download " + failure_ + "\r\n");
      break;
    }
    // The min below never raises the count, and once some tickers were answered it stays non-zero,
    // so the next attempt appends to the capture.
    log(platform::formatText("Dialling again (attempt %d, last result %d)", attempt + 1, result));
    // The redial asks again what no call has answered yet.
    tickersAsked_ = std::min(tickersAsked_, answers_.through);
  }
  // A run that ended with 0 but left tickers unanswered becomes kPartialAnswers; with 2 left the
  // reason reads "2 tickers were not answered".
  if (result == 0 && unanswered_ > 0) {
    failure_ = platform::formatText("%d ticker%s not answered", unanswered_, unanswered_ == 1 ? " was" : "s were");
    log(failure_);
    result = kPartialAnswers;
  }
  // Every non-zero result leaves some reason in failure_.
  if (result != 0 && failure_.empty()) failure_ = platform::formatText("ended with result %d", result);
  log(platform::formatText(message(kMsgEnd).c_str(), serviceName_.c_str(), captureFile.c_str(), result));
  return result;
}

int DownloadDriver::runOneSession(ServiceSession& session, const std::string& captureFile) {
  // The first attempt writes a new capture; a redial after answered tickers appends to it, so
  // their quotes stay.
  const char* mode = tickersAsked_ != 0 ? "ab" : "wb";
  char port = settings_.MODEMPORT.empty() ? 0 : settings_.MODEMPORT[0];
  // Only ports '1' to '4' are accepted; port - '1' later turns them into 0 to 3.
  if (port < '1' || port > '4') {
    failure_ = "MODEMPORT '" + settings_.MODEMPORT + "' is not 1 to 4";
    log(failure_);
    showDownloadError(kMsgPortError, session);
    return -1;
  }
  // Carrier watching is on when MODEMCD starts with Y in either case.
  session.carrierWatch =
      !settings_.MODEMCD.empty() && std::toupper(static_cast<unsigned char>(settings_.MODEMCD[0])) == 'Y';
  char dial = settings_.DIALTYPE.empty()
                  ? 0
                  : static_cast<char>(std::toupper(static_cast<unsigned char>(settings_.DIALTYPE[0])));
  // Any dial type other than T or P, in either case, becomes "T".
  if (dial != 'T' && dial != 'P') settings_.DIALTYPE = "T";
  if (speed_.empty()) {
    failure_ = "no line speed set for " + serviceName_;
    log(failure_);
    showDownloadError(kMsgNoSpeed, session);
    return -2;
  }
  // //HQ asks for the symbols of TICKER.HQ, and nothing else.
  if (service_ == 2 && !env_.exists("TICKER.HQ")) {
    failure_ = "TICKER.HQ, the list of symbols for //HQ, is not there";
    log(failure_);
    if (!ui_.interactive()) output_.show("QMX - " + failure_ + "\r\n");
    return kNoTickerList;
  }
  // The capture's directory must be there before a call is paid for.
  std::string directory, name;
  platform::splitPath(captureFile, directory, name);
  platform::FileStatus st;
  if (!env_.status(directory, st) || !st.isDirectory) {
    failure_ = "the directory of the capture file " + captureFile + " is not there";
    log(failure_);
    showDownloadError(kMsgCaptureFile, session);
    return kCannotOpenFile;
  }
  // And so must the right to write the capture there (an existing one is
  // opened without a change; a new one is made and taken away again).
  bool existed = env_.exists(captureFile);
  int probe = existed ? env_.open(captureFile, platform::OpenMode::ReadWrite) : env_.create(captureFile);
  if (probe < 0) {
    failure_ = "Unable to write " + captureFile + ": " + std::strerror(errno);
    log(failure_);
    showDownloadError(kMsgCaptureFile, session);
    return kCannotOpenFile;
  }
  env_.close(probe);
  if (!existed) env_.remove(captureFile);
  // A script that is not there is known before a call is paid for.
  std::string script = (script_.empty() ? session.serviceCode() : script_) + ".SCR";
  // The script is the SCR setting or, when that is empty, the session's service code, with ".SCR"
  // added in both cases.
  if (!env_.exists(script)) {
    failed(session, noScriptMessage(script));
    return kNoScript;
  }
  session.setEcho(true);
  session.terminal.displayEnabled = true;
  session.loadTickers();
  std::string connecting = message(kMsgConnecting);
  session.showStatus(connecting);
  log(connecting);
  // The two modem init settings go to connectAndDial as one string joined by "^M".
  std::string init = settings_.MODEMIN1 + "^M" + settings_.MODEMIN2;
  int result = session.connectAndDial(port - '1', settings_.DIALTYPE, phone_, init, lineSettings_);
  // A result of -1 returns without a message here; for kNoModem the reason names the port and the
  // session's last error, when there is one.
  if (result == -1) return result;
  if (result == kCannotOpenFile) {
    failed(session, "Unable to open " + session.lastError());
    return result;
  }
  if (result == kNoModem) {
    failure_ = "the modem on port " + std::string(1, port) + " is not available" +
               (session.lastError().empty() ? std::string() : ": " + session.lastError());
    log(failure_);
    showDownloadError(kMsgPortError, session);
    return result;
  }
  // Busy, time-out and no carrier each get their own reason, but every such failure returns -5,
  // which runDownload redials.
  if (result != 0) {
    failure_ = result == kBusy          ? std::string("the line was busy")
               : result == kTimedOut    ? std::string("the modem did not answer in time")
               : result == kCarrierLost ? std::string("no carrier")
                                        : platform::formatText("dialling failed (%d)", result);
    log(failure_);
    showDownloadError(kMsgDialFailed, session);
    return -5;
  }
  if (!session.captureError().empty()) {
    // connect.log lost what the modem said: the call ends before the logon,
    // and the failure below names that file, not the capture.
    session.hangUp();
  } else {
    std::string loggingOn =
        platform::formatText(message(kMsgLoggingOn).c_str(), session.serviceCode().c_str(), script.c_str());
    session.showStatus(loggingOn);
    log(loggingOn);
    // mode tells runScript whether to start the capture or extend it.
    result = runScript(session, session.account(), script, captureFile, mode);
    if (result == kCannotOpenFile) {
      failure_ = platform::formatText(message(kMsgCannotOpen).c_str(), captureFile.c_str());
      session.showStatus(failure_);
      log(failure_);
      showDownloadError(kMsgCaptureFile, session);
    } else if (result < 0) {
      failure_ = result == kCarrierLost ? "the line dropped during the logon"
                                        : "Unable to logon: the logon script waited in vain";
      session.showStatus("Unable to logon");
      log(failure_);
      if (result != kCarrierLost) result = kLogonFailed;
    } else if (!session.captureError().empty()) {
      // The logon's own lines could not be kept: no quotes would be.
      session.hangUp();
    } else {
      std::string starting = platform::formatText(message(kMsgStarting).c_str(), tickersAsked_);
      session.showStatus(starting);
      log(starting);
      result = session.runDialogue();
    }
  }
  // kCaptureFailed is final in runDownload, so a capture error ends the run without a redial.
  session.closeCapture();
  if (!session.captureError().empty()) {
    // The capture holds less than came: converting it would store a price
    // cut short, and a redial would meet the same disk.
    failed(session, session.captureError());
    return kCaptureFailed;
  }
  // Any non-negative result is reported as complete.
  if (result >= 0) {
    std::string complete = message(kMsgComplete);
    session.showStatus(complete);
    log(complete);
  }
  return result;
}

void DownloadDriver::showDownloadError(int number, ServiceSession& session) {
  std::string text = message(number);
  // A message number without any text gets a generic note instead of a box.
  if (text.empty()) {
    notify("", platform::formatText("Undocumented error has occurred..error number %d", number));
    return;
  }
  auto body = platform::splitLines(text);
  std::string footer = message(kMsgBoxFooter);
  if (!ui_.interactive()) {
    // Nobody can press a key: the text once, no countdown.
    for (const auto& line : body) output_.show(line + "\r\n");
  } else {
    // The box is as wide as the footer or the longest line, tabs counting 8 columns. A longest
    // line of 55 columns gives right 69 and inner 58, and the 37-character footer then starts at
    // column (58 - 37) / 2 = 10.
    size_t width = footer.size();
    for (const auto& line : body) {
      size_t columns = 0;
      for (char c : line) columns += c == '\t' ? 8 : 1;
      width = std::max(width, columns);
    }
    // The rows are the body lines, one blank row, and then the footer at body.size() + 1.
    int bottom = static_cast<int>(body.size()) + 3;
    int right = std::min(79, static_cast<int>(width) + 14);
    int box = ui_.openWindow(0, 10, bottom, right, 1, platform::colour::kAlert, platform::colour::kAlertAccent);
    for (size_t i = 0; i < body.size(); ++i)
      ui_.writeAt(box, static_cast<int>(i), 1, body[i], platform::colour::kAlert);
    int inner = right - 10 - 1;
    int footerColumn = std::max(0, (inner - static_cast<int>(footer.size())) / 2);
    ui_.writeAt(box, static_cast<int>(body.size()) + 1, footerColumn, footer, platform::colour::kAlertAccent);
    // The count runs down from 20, one waitKey per number. Any key closes the box early, and ESC
    // also sets abort_, which stops runDownload from redialling.
    for (int count = 20; count > 0; --count) {
      char remaining[8];
      std::snprintf(remaining, sizeof remaining, "%02d", count);
      ui_.writeAt(box, 0, inner - 3, remaining, platform::colour::kAlertAccent);
      platform::Key key = ui_.waitKey(18);
      if (key == platform::kKeyEsc) abort_ = true;
      if (key != platform::kNoKey) break;
    }
    ui_.closeWindow(box);
  }
  // The first line of the message stays on the session's status line.
  if (!body.empty()) session.showStatus(body.front());
}

}  // namespace qmx::download
