/*
 * Plays the remote end of a dial-up session as a state machine fed one typed line at a time. greet
 * starts either at the host-name prompt or directly inside one service, and each later line goes
 * through line, which builds the echo and dispatches on state_ to cis, genie or dowJones. Each
 * handler first runs its logon, checking the typed user ID and password against HostSettings and
 * counting failures through refuse, then answers quote requests from the shared QuoteBook. Long
 * GEnie reports and //HQ histories are split into pages_ and released by nextPage, and scroll_
 * asks for all remaining pages at once.
 */
#include "tools/service_host.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "io/dates.h"

namespace qmx::tools {

namespace {

// The third failed logon hangs up; enter resets failures_ each time a service starts.
constexpr int kLogonTries = 3;
constexpr size_t kGenieLinesPerPage = 20;
constexpr size_t kHqDaysPerPage = 12;
// Three letters per month, sliced at 3 * (month - 1), so month must lie in 1 to 12.
constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

const std::string kCisPrompt = "! ";
const std::string kGenieMenu = "\r\nGEnie         TOP         Page 1\r\n 1. Closing Quotes\r\n\r\nEnter #, <H>elp? ";
const std::string kGenieTicker = "\r\nEnter Ticker: ";
const std::string kGeniePause = "Press <RETURN> or <S>croll? ";
const std::string kDjQuery = "\r\nENTER QUERY\r\n";
const std::string kHqQuery = "\r\nENTER QUERY OR SEE //HQ HELP.";
const std::string kCqeHeader = "          CLOSE     OPEN      HIGH      LOW       LAST      VOL(100'S)";
// Column 45 holds the layout letter H: month/day, high, low, close, volume.
const std::string kGenieHeader = "Tick  Description               TP C Mo/Dy   High      Low     Close    Volume";

// Unlike the quote book's trim, this strips only spaces and tabs.
std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Splits at any of the separator characters, drops empty pieces and upper-cases the rest, so "ibm,
// ,dec" split on ", " gives IBM and DEC and never an empty symbol.
std::vector<std::string> splitSymbols(const std::string& text, const char* separators) {
  std::vector<std::string> symbols;
  size_t start = 0;
  for (;;) {
    size_t end = text.find_first_of(separators, start);
    std::string symbol = trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!symbol.empty()) symbols.push_back(upperCase(symbol));
    if (end == std::string::npos) return symbols;
    start = end + 1;
  }
}

// The shortest text that reads back to the same float, so that what the
// converters store is what the files hold.
std::string number(float value) {
  // With no format given, to_chars writes the shortest text that reads back to the same float, so
  // 12.5f prints as 12.5 and 3.0f as 3.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Adds 0.5 and floors before printing, so halves round up: 1234.5 gives 1235 and 1234.4 gives
// 1234.
std::string wholeNumber(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", std::floor(value + 0.5f));
  return buffer;
}

// Never truncates: text at or over width comes back unchanged, so an overlong field pushes the
// later columns to the right; rightAligned behaves the same way.
std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string rightAligned(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

struct Parts {
  int month = 0, day = 0, year = 0;  // full year
};

// The year from io::splitDate is taken as years since 1900 and turned into a full year here.
Parts partsOf(float date) {
  Parts p;
  io::splitDate(date, p.month, p.day, p.year);
  p.year += 1900;
  return p;
}

// Keeps only the last two digits, so 2005 prints as 05 and 1995 as 95.
std::string twoDigits(int n) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", n % 100);
  return buffer;
}

std::string clockTime(const platform::LocalTime& t) { return twoDigits(t.hour) + ":" + twoDigits(t.minute); }

std::string slashDate(int month, int day, int year) {
  return twoDigits(month) + "/" + twoDigits(day) + "/" + twoDigits(year);
}

bool isOneOf(const std::string& word, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return word == w; });
}

}  // namespace

ServiceHost::ServiceHost(const QuoteBook& book, const HostSettings& settings) : book_(book), settings_(settings) {}

// With no service configured, state_ keeps its initial HostName and the caller is asked for a
// host.
std::string ServiceHost::greet() { return settings_.service.empty() ? "\r\nHost Name: " : enter(settings_.service); }

// Only the GEnie ticker prompt repeats; states that are paging or logging on send nothing.
std::string ServiceHost::idle() const { return state_ == State::GenieTicker ? kGenieTicker : std::string(); }

// GEnie has no separate password state: its single logon line carries both user and password, so
// the whole line is treated as secret.
bool ServiceHost::expectingSecret() const {
  return state_ == State::CisPassword || state_ == State::DjPassword || state_ == State::GenieLogon;
}

std::string ServiceHost::loggable(const std::string& typed) const {
  // Keeps the GEnie user ID before the comma and masks the rest.
  if (state_ == State::GenieLogon) return typed.substr(0, typed.find(',')) + ",********";
  return expectingSecret() ? "********" : typed;
}

// Any name other than cis or genie enters Dow Jones.
std::string ServiceHost::enter(const std::string& service) {
  failures_ = 0;
  if (service == "cis") {
    state_ = State::CisUser;
    return "\r\nUser ID: ";
  }
  if (service == "genie") {
    state_ = State::GenieLogon;
    return "\r\nU#=";
  }
  state_ = State::DjUser;
  return "\r\nDOW JONES NEWS/RETRIEVAL\r\nENTER USER ID: ";
}

std::string ServiceHost::line(const std::string& typed, bool& hangUp) {
  hangUp = false;
  // A service echoes what is typed, but never a password.
  std::string echo = expectingSecret() ? "\r\n" : typed + "\r\n";
  if (state_ == State::GenieLogon) echo = "\r\n";
  // Commands are compared trimmed and upper-cased, but the password checks in the handlers use
  // typed exactly as received.
  std::string word = upperCase(trim(typed));
  switch (state_) {
    case State::HostName:
      if (isOneOf(word, {"CIS", "CPS", "COMPUSERVE"})) return echo + enter("cis");
      if (word == "GENIE") return echo + enter("genie");
      if (isOneOf(word, {"DJNS", "DJ", "DOWJONES"})) return echo + enter("dj");
      // An empty line re-prompts without the unavailable message.
      if (word.empty()) return echo + "Host Name: ";
      return echo + "Host is unavailable\r\nHost Name: ";
    case State::CisUser:
    case State::CisPassword:
    case State::CisTop:
    case State::CisInterface:
    case State::CisRequest:
      return echo + cis(typed, hangUp);
    case State::GenieLogon:
    case State::GenieMenu:
    case State::GenieTicker:
    case State::GeniePage:
      return echo + genie(typed, hangUp);
    // Every remaining state is a Dow Jones one.
    default:
      return echo + dowJones(typed, hangUp);
  }
}

std::string ServiceHost::refuse(State again, const std::string& text, bool& hangUp) {
  // failures_ counts up across retries: the first two refusals move state_ back to the user
  // prompt, and the third hangs up and leaves state_ unchanged.
  if (++failures_ >= kLogonTries) {
    hangUp = true;
    return "Access denied\r\n";
  }
  state_ = again;
  return text;
}

// ---- CompuServe: logon, the "!" prompt, Basic Quotes (GO BAS14) ----

std::string ServiceHost::cisBanner() const {
  const platform::LocalTime& t = settings_.clock;
  std::string month(kMonths + 3 * (t.month - 1), 3);
  // The converter reads the time stamp line that follows this one.
  return "\r\nCompuServe Information Service\r\n" + clockTime(t) + " EST " + kWeekdays[t.weekday % 7] + " " +
         twoDigits(t.day) + "-" + month + "-" + twoDigits(t.year) + "\r\n\r\n";
}

std::string ServiceHost::cisAnswer(const std::string& symbol) const {
  const SecurityQuotes* quotes = book_.find(symbol);
  if (!quotes) return "?Issue " + symbol + " not found\r\n";
  const DayQuote& d = quotes->days.back();
  // The fields are volume, high, then high minus low and high minus close, so high 50, low 48 and
  // close 49.5 give "50 2 0.5" after the volume.
  std::string prices =
      wholeNumber(d.volume) + " " + number(d.high) + " " + number(d.high - d.low) + " " + number(d.high - d.close);
  // Interface 110 leaves out the YYMMDD prefix that 120 adds.
  if (interface_ == 110) return prices + "\r\n";
  Parts p = partsOf(d.date);
  return twoDigits(p.year) + twoDigits(p.month) + twoDigits(p.day) + " " + prices + "\r\n";
}

std::string ServiceHost::cis(const std::string& typed, bool& hangUp) {
  std::string word = upperCase(trim(typed));
  switch (state_) {
    case State::CisUser:
      // The user ID is stored and checked only after the password, so a wrong ID still gets a
      // password prompt; the ID is trimmed but the password is not.
      userTyped_ = trim(typed);
      state_ = State::CisPassword;
      return "Password: ";
    case State::CisPassword:
      if (userTyped_ != settings_.userId || typed != settings_.password)
        return refuse(State::CisUser, "?LOGINE - Invalid entry - try again\r\n\r\nUser ID: ", hangUp);
      state_ = State::CisTop;
      return cisBanner() + kCisPrompt;
    default:
      break;
  }
  // The logoff words and GO are honoured in every CompuServe state after logon, ahead of the
  // per-state handling below.
  if (isOneOf(word, {"OFF", "BYE", "LOGOFF"})) {
    hangUp = true;
    const platform::LocalTime& t = settings_.clock;
    return "Thank you for using CompuServe!\r\nOff at " + clockTime(t) + " EST " + twoDigits(t.day) + "-" +
           std::string(kMonths + 3 * (t.month - 1), 3) + "-" + twoDigits(t.year) + "\r\n";
  }
  if (word.rfind("GO ", 0) == 0) {
    std::string page = trim(word.substr(3));
    if (isOneOf(page, {"BAS14", "BASICQUOTES", "BASIC"})) {
      state_ = State::CisInterface;
      return "\r\nBasic Quotes\r\n\r\nInterface: ";
    }
    state_ = State::CisTop;
    return "?Page " + page + " not found\r\n" + kCisPrompt;
  }
  switch (state_) {
    case State::CisInterface:
      // Only 110 or 120 moves on; anything else repeats the interface prompt.
      if (word == "110" || word == "120") {
        interface_ = std::atoi(word.c_str());
        state_ = State::CisRequest;
        return ":";
      }
      return "\r\nInterface: ";
    case State::CisRequest: {
      // An empty request leaves Basic Quotes.
      if (word.empty()) {
        state_ = State::CisTop;
        return kCisPrompt;
      }
      std::string answers;
      // Comma-separated symbols are answered one line each, and a single colon prompt follows them
      // all.
      for (const std::string& symbol : splitSymbols(word, ",")) answers += cisAnswer(symbol);
      return answers + ":";
    }
    default:
      return word.empty() ? kCisPrompt : "?Unrecognized command\r\n" + kCisPrompt;
  }
}

// ---- GEnie: U#= logon, the menu, the closing-quote report ----

std::string ServiceHost::genieReport(const std::string& symbol) const {
  const SecurityQuotes* quotes = book_.find(symbol);
  if (!quotes) return padded(symbol, 6) + "Ticker not found\r\n";
  // The first row's lead is 37 columns wide: the symbol at column 0, then the name from column 6
  // (or one past a longer symbol) cut off before column 31, so a 40-character name after IBM fills
  // columns 6 to 30.
  std::string first(37, ' ');
  first.replace(0, symbol.size(), symbol);
  size_t nameAt = std::max<size_t>(6, symbol.size() + 1);
  if (nameAt < 31)
    first.replace(nameAt, std::min(quotes->name.size(), 31 - nameAt), quotes->name.substr(0, 31 - nameAt));
  // Under the header's columns and within its 79: the report's reader
  // takes no more of a line.
  auto row = [](const std::string& lead, const DayQuote& d) {
    Parts p = partsOf(d.date);
    return lead + twoDigits(p.month) + "/" + twoDigits(p.day) + rightAligned(" " + number(d.high), 7) +
           rightAligned(" " + number(d.low), 9) + rightAligned(" " + number(d.close), 10) +
           rightAligned(" " + wholeNumber(d.volume), 10) + "\r\n";
  };
  const auto& days = quotes->days;
  // With only one stored day, both rows show that same day.
  const DayQuote& before = days.size() > 1 ? days[days.size() - 2] : days.back();
  return kGenieHeader + "\r\n" + row(first, before) + row(std::string(37, ' '), days.back());
}

std::string ServiceHost::genie(const std::string& typed, bool& hangUp) {
  std::string word = upperCase(trim(typed));
  if (state_ == State::GenieLogon) {
    size_t comma = typed.find(',');
    std::string user = trim(typed.substr(0, comma));
    std::string password = comma == std::string::npos ? std::string() : typed.substr(comma + 1);
    if (user != settings_.userId || password != settings_.password)
      return refuse(State::GenieLogon, "Invalid U#/password\r\nU#=", hangUp);
    state_ = State::GenieMenu;
    const platform::LocalTime& t = settings_.clock;
    return "GEnie logon at " + clockTime(t) + " EST " + slashDate(t.month, t.day, t.year) + "\r\n" + kGenieMenu;
  }
  // The logoff words work in every GEnie state after logon.
  if (isOneOf(word, {"BYE", "OFF"})) {
    hangUp = true;
    return "Thank you for using GEnie\r\n";
  }
  switch (state_) {
    case State::GenieMenu:
      if (isOneOf(word, {"1", "QUOTES", "M 555"})) {
        state_ = State::GenieTicker;
        return "\r\nGEnie Closing Quotes\r\n" + kGenieTicker;
      }
      return kGenieMenu;
    case State::GenieTicker: {
      if (word.empty()) {
        state_ = State::GenieMenu;
        return kGenieMenu;
      }
      std::string report;
      for (const std::string& symbol : splitSymbols(word, ", ")) report += genieReport(symbol);
      // Pages of 20 lines, each but the last waiting for RETURN.
      pages_.clear();
      scroll_ = false;
      std::string page;
      size_t lines = 0, start = 0;
      // Lines are counted by '\n'; each found symbol gives three lines and a missing one gives
      // one, so seven found symbols give 21 lines, sent as a page of 20 and then a page of 1.
      for (size_t end = report.find('\n'); end != std::string::npos; end = report.find('\n', start)) {
        page += report.substr(start, end + 1 - start);
        start = end + 1;
        if (++lines == kGenieLinesPerPage) {
          pages_.push_back(page);
          page.clear();
          lines = 0;
        }
      }
      if (!page.empty()) pages_.push_back(page);
      return nextPage(pages_, State::GeniePage, State::GenieTicker, kGeniePause, kGenieTicker);
    }
    case State::GeniePage:
      // S sets scroll_, so this call and any later one send all remaining pages without pausing;
      // any other line takes just the next page.
      if (word == "S") scroll_ = true;
      return nextPage(pages_, State::GeniePage, State::GenieTicker, kGeniePause, kGenieTicker);
    default:
      return kGenieMenu;
  }
}

// Takes pages from the front and stops after the first one in state more, with the pause text,
// while pages remain and scroll_ is off; once the queue is empty it appends end and moves to done,
// so an empty queue yields only end.
std::string ServiceHost::nextPage(std::deque<std::string>& pages, State more, State done, const std::string& pause,
                                  const std::string& end) {
  std::string text;
  while (!pages.empty()) {
    text += pages.front();
    pages.pop_front();
    if (!pages.empty() && !scroll_) {
      state_ = more;
      return text + pause;
    }
  }
  state_ = done;
  return text + end;
}

// ---- Dow Jones News/Retrieval: logon, //CQE, //HQ, DISC ----

std::string ServiceHost::cqeTable(const std::vector<std::string>& symbols) const {
  std::string table = kCqeHeader + "\r\n";
  for (const std::string& symbol : symbols) {
    const SecurityQuotes* quotes = book_.find(symbol);
    if (!quotes) {
      table += padded(symbol, 10) + "STOCK NOT FOUND\r\n";
      continue;
    }
    const auto& days = quotes->days;
    const DayQuote& d = days.back();
    // The previous close is taken from the day before the last, or from the last day when only one
    // exists; the LAST column repeats the close, and volume is shown in hundreds, rounded.
    float previous = days.size() > 1 ? days[days.size() - 2].close : d.close;
    table += padded(symbol, 10) + padded(number(previous), 10) + padded(number(d.close), 10) +
             padded(number(d.high), 10) + padded(number(d.low), 10) + padded(number(d.close), 10) +
             wholeNumber(d.volume / 100.0f) + "\r\n";
  }
  return table;
}

std::string ServiceHost::hqQuery(const std::string& query) {
  // The first word is the symbol, and an optional second word P<n> sets the starting page, so "IBM
  // P2" starts at the 13th newest day.
  std::vector<std::string> words = splitSymbols(query, " ");
  if (words.empty()) return kHqQuery;
  const SecurityQuotes* quotes = book_.find(words[0]);
  if (!quotes) return "INVALID SYMBOL\r\n";
  size_t first = 1;
  // A P with no number after it gives atoi 0, which max raises to page 1.
  if (words.size() > 1 && words[1][0] == 'P') first = std::max(1, std::atoi(words[1].c_str() + 1));
  // Page 1 holds the latest twelve days, newest first.
  std::vector<DayQuote> days(quotes->days.rbegin(), quotes->days.rend());
  pages_.clear();
  scroll_ = false;
  // A starting page beyond the data produces no pages and so gets the INVALID QUERY answer below.
  for (size_t at = (first - 1) * kHqDaysPerPage; at < days.size(); at += kHqDaysPerPage) {
    std::string page = "\r\nSTOCK  " + padded(quotes->symbol, 10) + quotes->name + "\r\n" +
                       " DATE          HIGH        LOW      CLOSE      VOLUME\r\n\r\n";
    for (size_t i = at; i < std::min(days.size(), at + kHqDaysPerPage); ++i) {
      const DayQuote& d = days[i];
      Parts p = partsOf(d.date);
      // Columns as the page is read: high 8, low 20, close 31, volume 42,
      // twelve wide, so each field keeps a blank before the next.
      page += slashDate(p.month, p.day, p.year) + rightAligned(number(d.high), 12) + rightAligned(number(d.low), 11) +
              " " + rightAligned(number(d.close), 10) + " " + rightAligned(wholeNumber(d.volume), 11) + "\r\n";
    }
    pages_.push_back(page);
  }
  if (pages_.empty()) return "INVALID QUERY\r\n";
  // XOFF XON: the page is full and the service waits for RETURN.
  return nextPage(pages_, State::DjHqPage, State::DjHq, "\x13\x11", "THIS IS THE FINAL PAGE OF HISTORICAL QUOTES\r\n");
}

std::string ServiceHost::dowJones(const std::string& typed, bool& hangUp) {
  std::string word = upperCase(trim(typed));
  switch (state_) {
    case State::DjUser:
      userTyped_ = trim(typed);
      state_ = State::DjPassword;
      return "ENTER PASSWORD: ";
    case State::DjPassword:
      // As with CompuServe, the user ID is trimmed but the password must match exactly as typed.
      if (userTyped_ != settings_.userId || typed != settings_.password)
        return refuse(State::DjUser, "INVALID PASSWORD\r\nENTER USER ID: ", hangUp);
      state_ = State::DjTop;
      return "\r\nDOW JONES NEWS/RETRIEVAL\r\nCOPYRIGHT (C) " + std::to_string(settings_.clock.year) +
             " DOW JONES & CO., INC.\r\n" + kDjQuery;
    default:
      break;
  }
  // DISC and the // commands work in every Dow Jones state after logon, including while paging,
  // where they change state_ and leave pages_ to the next query to clear.
  if (word == "DISC") {
    hangUp = true;
    return "DISCONNECTED\r\n";
  }
  if (word == "//CQE" || word == "//CQ") {
    state_ = State::DjCqe;
    return "\r\nENHANCED QUOTES BEING ACCESSED \r\n" + kDjQuery;
  }
  if (word == "//HQ") {
    state_ = State::DjHq;
    return "\r\nHISTORICAL DOW JONES QUOTES\r\n" + kHqQuery;
  }
  if (word.rfind("//", 0) == 0) {
    state_ = State::DjTop;
    return "\r\nPLEASE RE-ENTER //TEXT TO ACCESS\r\n";
  }
  // A line starting with a period gets a no-news reply and leaves state_ unchanged.
  if (!word.empty() && word[0] == '.') return "\r\nNO CURRENT NEWS FOR " + word.substr(1) + "\r\n\r\nANOTHER REQUEST? ";
  switch (state_) {
    case State::DjCqe:
      if (word.empty()) return kDjQuery;
      // CQE accepts symbols separated by spaces, commas or both.
      return cqeTable(splitSymbols(word, " ,")) + "\r\n   ";
    case State::DjHqPage:
      // An empty line while paging takes the next page; any other line drops the remaining pages
      // and starts a new //HQ query with it.
      if (word.empty())
        return nextPage(pages_, State::DjHqPage, State::DjHq, "\x13\x11",
                        "THIS IS THE FINAL PAGE OF HISTORICAL QUOTES\r\n");
      pages_.clear();
      state_ = State::DjHq;
      return hqQuery(word);
    case State::DjHq:
      return hqQuery(word);
    default:
      return word.empty() ? kDjQuery : "\r\nFor instructions on any database, type //DATABASE HELP\r\n" + kDjQuery;
  }
}

}  // namespace qmx::tools
