#include "download/djhq_session.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "io/data_directory.h"
#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace qmx::download {

namespace {

constexpr int kReady = 0;
constexpr int kPageEnd = 1;
constexpr int kResynchronise = 2;
constexpr int kPageHeader = 3;
constexpr int kFinalPage = 4;
constexpr int kNoPreset = -100;

const std::string kQueryPrompt = "ENTER QUERY OR SEE //HQ HELP.";
const std::string kPagePause = "\x13\x11";  // XOFF, XON

const std::vector<Prompt>& hqPrompts() {
  static const std::vector<Prompt> prompts = {
      {kPagePause, kPageEnd},
      {kQueryPrompt, kReady},
      {"PLEASE RE-ENTER //TEXT TO ACCESS", kResynchronise},
      {"For instructions on any database", kResynchronise},
      {"THIS IS THE FINAL PAGE OF HISTORICAL", kFinalPage},
      {"INVALID QUERY", kReady},
      {"INVALID SYMBOL", kReady},
      {"\r\nSTOCK  ", kPageHeader},
      {"USE NEW SYMBOL", kReady},
  };
  return prompts;
}

}  // namespace

DjhqSession::DjhqSession(platform::Env& env, platform::Ui& ui, tickers::TickerTable& tickers,
                         const ScriptAccount& account, int& tickersAsked, SessionLog& output, std::string captureFile,
                         std::unique_ptr<platform::SerialLine> line)
    : ServiceSession(env, ui, tickers, account, tickersAsked, "DJH", "DJNS", std::move(line)),
      output_(output),
      captureFile_(std::move(captureFile)) {
  requireLowCostWindow(20, 6);
}

std::string DjhqSession::historyFile(const std::string& symbol) const {
  return platform::joinPath(directory_, symbol + ".DJH");
}

std::string DjhqSession::nextSymbol(platform::TextReader& list) {
  std::string piece;
  while (list.readPiece(piece, 126)) {
    std::string symbol = firstWord(piece);
    if (symbol.empty()) return {};
    // The symbol becomes a file name: one that could lead out of the
    // history directory is not asked for.
    if (!io::symbolNamesFile(symbol)) {
      output_.log("Skipping " + symbol + " in TICKER.HQ: not usable as a file name\n");
      continue;
    }
    if (!env().exists(historyFile(symbol))) return symbol;
  }
  return {};
}

void DjhqSession::askForHistory() {
  // Without the file, what an earlier call left there would take this
  // symbol's name at the final page.
  if (!openCapture(tempFile_, "wbx")) captureFailed("Unable to open " + tempFile_ + ": " + std::strerror(errno));
  showStatus("Obtaining History on " + symbol_ + " ");
  output_.log("Obtaining History on " + symbol_ + " \n");
  sendText(symbol_);
  sendLine(" P1");
}

int DjhqSession::runDialogue() {
  std::string name;
  platform::splitPath(platform::localPath(captureFile_), directory_, name);
  if (!env().exists(directory_)) env().makeDirectory(directory_);
  tempFile_ = platform::joinPath(directory_, "_temp.djh");

  platform::TextReader list(env());
  if (!list.open("TICKER.HQ")) {
    output_.log("File TICKER.HQ not found\n");
    output_.log(std::string(std::strerror(errno ? errno : ENOENT)) + "\n");
    farewell();
    hangUp();
    return 0;
  }
  list_ = &list;
  done_ = Done::None;
  complete_ = true;
  headerSeen_ = false;
  page_ = 0;
  preset_ = kNoPreset;
  passControl = true;
  showStatus("Accessing //HQ database");
  drainIfWaiting();
  waitTransmitIdle();
  sendLine("//HQ");

  std::vector<std::string> texts;
  for (const Prompt& prompt : hqPrompts()) texts.push_back(prompt.text);
  bool escaped = false;
  int r = 0;
  waitingSince_ = env().ticks();
  // History that cannot be kept is not worth the line's time.
  while (done_ == Done::None && port().carrier() && captureError().empty()) {
    int event = std::exchange(preset_, kNoPreset);
    if (event == kNoPreset) {
      if (r != kTimedOut) waitingSince_ = env().ticks();
      r = waitForAny(270, texts);
      if (r == kWaitEscape) {
        escaped = true;
        break;
      }
      event = r >= 0 ? hqPrompts()[static_cast<size_t>(r)].event : r;
    }
    handle(event);
  }
  // The history so far is kept; a line that went before the list was done
  // must bring a redial, not pass for a finished download.
  bool lineLost = done_ == Done::None && !escaped && !port().carrier();
  list_ = nullptr;
  list.close();
  farewell();
  hangUp();
  // Whole histories took their symbols' names at their final pages: what
  // is left in the temporary file was cut short, and a later conversion of
  // *.DJH must not read it.
  env().remove(tempFile_);
  if (done_ == Done::Window) return 0;
  if (escaped) return kWaitEscape;
  if (lineLost) return kCarrierLost;
  if (r == kTimedOut || r == kCarrierLost) return r;
  return 0;
}

void DjhqSession::handle(int event) {
  switch (event) {
    case kReady:
      return onReady();
    case kPageHeader:
      return onPageHeader();
    case kPageEnd:
      return onPageEnd();
    case kFinalPage:
      return onFinalPage();
    case kResynchronise:
      return onResynchronise();
    case kTimedOut:
      return onTimedOut();
    case kCarrierLost:
      done_ = Done::Stopped;
      return;
    default:
      return onOther(event);
  }
}

// The query prompt: the next symbol is asked for, unless the list is done
// or the flat-fee evening is over.
void DjhqSession::onReady() {
  terminal.displayEnabled = true;
  captureActive = true;
  page_ = 1;
  if (!complete_) output_.log("Abandoning History Request for " + symbol_ + "\n");
  symbol_ = nextSymbol(*list_);
  if (symbol_.empty()) done_ = Done::Exhausted;
  if (!inLowCostWindow(env().localTime(), 20, 6)) {
    done_ = Done::Window;
    output_.log("Cancelling DJNS -- outside of Flat Fee time\n");
  }
  if (done_ != Done::None) return;
  askForHistory();
  headerSeen_ = false;
  complete_ = false;
}

// "STOCK  <symbol>" heads a page. A page of another symbol than the one
// asked for sends the query again.
void DjhqSession::onPageHeader() {
  headerSeen_ = true;
  std::string rest;
  readLine(rest, 127, 90);
  std::string found = firstWord(rest);
  if (!platform::equalsNoCase(found, symbol_)) {
    showStatus("Symbol should be " + symbol_ + " - found " + found);
    waitTransmitIdle();
    waitForAny(90, {kPagePause});
    sendLine("//HQ");
    if (waitForAny(360, {kQueryPrompt}) == 0) {
      askForHistory();
      headerSeen_ = false;
    } else {
      output_.log("unable to resync on " + symbol_ + "\n");
    }
  }
  // The column headings under a page header are not history.
  terminal.displayEnabled = false;
  captureActive = false;
  readLine(rest, 127, 90);
  readLine(rest, 127, 90);
  terminal.displayEnabled = true;
  captureActive = true;
}

// The pause at a page's end: the next page, up to the last one taken.
void DjhqSession::onPageEnd() {
  if (page_ >= kMaxPages) {
    preset_ = kFinalPage;
  } else if (headerSeen_) {
    ++page_;
    showStatus(symbol_ + " : days (" + std::to_string((page_ - 1) * 12 + 1) + "-" + std::to_string(page_ * 12) + ") P" +
               std::to_string(page_));
    terminal.displayEnabled = false;
    captureActive = false;
    sendChar('\r');
  }
}

// The symbol's history is whole: it takes the symbol's name.
void DjhqSession::onFinalPage() {
  closeCapture();
  if (captureError().empty() && env().replace(tempFile_, historyFile(symbol_)) != 0)
    captureFailed("Unable to name " + historyFile(symbol_) + ": " + std::strerror(errno));
  if (!captureError().empty()) {
    // What the temporary file holds is not the whole history.
    env().remove(tempFile_);
    done_ = Done::Stopped;
    return;
  }
  ++stored_;
  complete_ = true;
  preset_ = kReady;
}

void DjhqSession::onResynchronise() {
  headerSeen_ = false;
  showStatus("Resynchronizing on error symbols");
  pauseSeconds(1);
  drainIfWaiting();
  sendLine("//HQ");
}

void DjhqSession::onTimedOut() {
  // A host silent for the limit would otherwise see every symbol of the
  // list asked and given up, one time-out each.
  if (!keepWaiting(waitingSince_)) {
    done_ = Done::Stopped;
    return;
  }
  waitTransmitIdle();
  if (!port().dataWaiting()) preset_ = kReady;
}

void DjhqSession::onOther(int event) {
  showStatus("Event " + std::to_string(event) + " occurred");
  pauseSeconds(1);
  sendChar('\r');
}

void DjhqSession::farewell() {
  closeCapture();
  waitTransmitIdle();
  sendChar('\r');
  sendLine("DISC");
  waitForAny(54, {"DISCONNECTED"});
  pauseSeconds(1);
  sendLine("bye");
  pauseSeconds(2);
}

}  // namespace qmx::download
