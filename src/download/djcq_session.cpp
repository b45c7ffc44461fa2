/*
 * Runs a Dow Jones //CQ quote call on top of ServiceSession. runDialogue enters the database and
 * lets promptLoop send symbols in batches of five. Meanwhile handleEvent re-enters the database
 * after error texts and appends each news notice to DJNEWS.LOG. At the end farewell may call
 * fetchNews, which reads that log back and asks for each symbol's story into DJNEWS.TXT before the
 * disconnect. The log handle newsLog_ is shared by these steps and is closed only through
 * closeNewsLog.
 */
#include "download/djcq_session.h"

#include "platform/text_file.h"

namespace qmx::download {

namespace {

constexpr int kResynchronise = 1;
constexpr int kNews = 2;
// These are indices into kNewsPrompts, so the number waitForAny returns there is the event itself:
// 0 for "ANOTHER REQUEST", 1 for "PRESS RETURN ".
constexpr int kNextStory = 0;
constexpr int kPressReturn = 1;
constexpr const char* kNewsLog = "DJNEWS.LOG";
constexpr const char* kNewsText = "DJNEWS.TXT";

// Either of the first two texts means the host waits for the next batch of symbols; the last two
// lead to re-entering the database.
const std::vector<Prompt>& cqPrompts() {
  static const std::vector<Prompt> prompts = {
      {"\r\n\r\n   ", kReadyForSymbols},
      {"ENTER QUERY", kReadyForSymbols},
      {"NEWS AVAILABLE FOR", kNews},
      {"PLEASE RE-ENTER //TEXT TO ACCESS", kResynchronise},
      {"For instructions on any database", kResynchronise},
  };
  return prompts;
}

const std::vector<std::string> kNewsPrompts = {"ANOTHER REQUEST", "PRESS RETURN "};

}  // namespace

DjcqSession::DjcqSession(platform::Env& env, platform::Ui& ui, tickers::TickerTable& tickers,
                         const ScriptAccount& account, int& tickersAsked, bool fetchNews,
                         std::unique_ptr<platform::SerialLine> line)
    : ServiceSession(env, ui, tickers, account, tickersAsked, "DJC", "DJNS", std::move(line)), fetchNews_(fetchNews) {
  requireLowCostWindow(20, 6);
}

DjcqSession::~DjcqSession() { closeNewsLog(); }

// Leaving newsLog_ at -1 means a later call from the destructor, farewell or fetchNews closes
// nothing a second time.
void DjcqSession::closeNewsLog() {
  if (newsLog_ >= 0) env().close(newsLog_);
  newsLog_ = -1;
}

void DjcqSession::enterDatabase() {
  drainIfWaiting();
  sendLine("//CQE");
}

int DjcqSession::runDialogue() {
  // Without the news log the quotes are still worth fetching.
  newsLog_ = env().openForAppend(kNewsLog);
  if (newsLog_ < 0) showStatus(std::string("Unable to open file '") + kNewsLog + "'");
  drainIfWaiting();
  waitTransmitIdle();
  sendLine("//CQE");
  LoopState state;
  batchSum_ = 0;
  promptLoop(cqPrompts(), kBatchSize, " ", state);
  return endDialogue(state, kBatchSize);
}

bool DjcqSession::handleEvent(int event, LoopState&) {
  if (event == kResynchronise) {
    showStatus("Resynchronizing on error symbols");
    pauseSeconds(1);
    enterDatabase();
    return true;
  }
  if (event == kNews) {
    std::string rest;
    // The rest of the notice line holds the symbols that have news.
    readLine(rest, 512, 2);
    showStatus("News for " + rest);
    noteNews(rest);
    return true;
  }
  return false;
}

void DjcqSession::noteNews(const std::string& text) {
  if (newsLog_ < 0) return;
  std::string entries = text;
  // Commas become line breaks so each symbol stands alone: "IBM,GE" is written as "IBM" and "GE"
  // on two lines, which fetchNews reads back one piece at a time.
  for (char& c : entries)
    if (c == ',') c = '\n';
  env().write(newsLog_, entries.data(), entries.size());
}

void DjcqSession::farewell() {
  waitTransmitIdle();
  // Stories are fetched only when every ticker was asked, news is enabled and the log is open;
  // otherwise the log is just closed and its entries wait for a later call.
  if (fetchNews_ && tickersAsked() >= tickers().tickerCount() && newsLog_ >= 0) {
    fetchNews();
  } else {
    closeNewsLog();
  }
  captureActive = true;
  showStatus("Requesting Disconnect");
  sendLine("DISC");
  waitForAny(54, {"DISCONNECTED"});
  sendLine("bye");
  pauseSeconds(1);
}

void DjcqSession::fetchNews() {
  // The log is closed before it is read back, and the quote capture gives way to DJNEWS.TXT,
  // opened with "wb" so each fetch replaces the stories of the last.
  closeNewsLog();
  platform::TextReader entries(env());
  entries.open(kNewsLog);
  closeCapture();
  openCapture(kNewsText, "wb");
  bool finished = false, stopped = false;
  bool first = true;
  drainIfWaiting();
  waitTransmitIdle();
  // The first pass acts as if "ANOTHER REQUEST" had come, so the first story is asked for without
  // waiting.
  int event = kNextStory;
  uint32_t waitingSince = env().ticks();  // the first of a run of time-outs began
  while (!finished && !stopped && port().carrier()) {
    if (!first) {
      // waitingSince moves only when the last wait did not time out, so keepWaiting judges a run
      // of time-outs from its first.
      if (event != kTimedOut) waitingSince = env().ticks();
      event = waitForAny(360, kNewsPrompts);
      if (event >= 0)
        showStatus("Received item " + kNewsPrompts[static_cast<size_t>(event)] + " (" + std::to_string(event) + ")");
    }
    first = false;
    if (event == kNextStory) {
      // Entries without a symbol are passed over: "." alone asks nothing.
      std::string word, line;
      while (word.empty() && entries.readPiece(line, 118)) word = firstWord(line);
      if (word.empty()) {
        finished = true;
      } else {
        sendLine("." + word);
      }
    } else if (event == kPressReturn) {
      sendChar('\r');
    } else if (event == kTimedOut) {
      if (!keepWaiting(waitingSince)) {
        stopped = true;
        continue;
      }
      waitTransmitIdle();
      // A silent host with nothing pending is prodded with a carriage return.
      if (!port().dataWaiting()) sendChar('\r');
    } else if (event == kCarrierLost || event == kWaitEscape) {
      stopped = true;
    } else {
      showStatus("Event " + std::to_string(event) + " occurred");
      pauseSeconds(1);
      sendChar('\r');
    }
  }
  waitTransmitIdle();
  entries.close();
  // Only a log read to its end is removed; a fetch cut short keeps it for the next call.
  if (finished) env().remove(kNewsLog);
  closeCapture();
}

}  // namespace qmx::download
