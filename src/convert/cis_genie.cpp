// CompuServe quick quotes, Basic Quotes and CIM tables; GEnie closing
// quotes and GEnie quotes.
#include <cstdio>
#include <cstring>
#include <vector>

#include "convert/converter.h"
#include "convert/parse_util.h"
#include "convert/service_parsers.h"
#include "io/dates.h"
#include "platform/dos_path.h"

namespace qmx::convert {

using namespace text;

namespace {

constexpr const char* kQuickHeader = "Name                       Volume    Hi/Ask   Low/Bid     Last  Change Update\n";
constexpr const char* kCimHeader = " Ticker   Volume      High       Low      Last     Change    Update";
constexpr const char* kGenieCusipHeader = "CUSIP      TICKER  ISSUER                 ISSUE DESCRIPTION";

// This parser state lives in the converter, so it carries over from one capture line to the next.
ServiceState& services(Converter& c) { return c.state().services; }

// The full year of a month/day column: this year's, or last year's for a
// month still to come (a December row read in January).
int yearFor(Converter& c, int month) {
  int year = c.currentYear();
  return year - (month > c.state().today.month ? 1 : 0);
}

// Stores a quote under a symbol that must fit the 8-character field; a
// longer one would be cut into another security's symbol, so it is left.
bool storeUnder(Converter& c, QuoteRecord q, const std::string& symbol) {
  if (symbol.empty() || symbol.size() > kQuoteSymbolLength) return false;
  q.setSymbol(symbol);
  if (!c.isValidQuote(q)) return false;
  c.storeQuote(q);
  return true;
}

// Fails only at the end of the capture. Longer lines are cut to most characters, so the fixed
// column reads below see at most that much.
bool nextLine(Converter& c, std::string& line, size_t most) {
  if (!c.nextLine(line)) return false;
  if (line.size() > most) line.resize(most);
  return true;
}

// The rows after a quick-quote header, up to " not found." or the end of
// the request list.
void readQuickRows(Converter& c, std::string line) {
  ServiceState& s = services(c);
  std::vector<std::string> request;
  // The request list is the symbols of the "Issue:" line. Its first 50 tokens are read, and each
  // row found is matched to a request in order.
  s.symbols.position = 0;
  for (std::string token = s.symbols.nextToken(); !token.empty() && request.size() < 50; token = s.symbols.nextToken())
    request.push_back(token);
  std::vector<bool> cleared(request.size(), false);
  std::vector<std::string> notFound;
  std::vector<QuoteRecord> rows;
  size_t position = 0;
  bool first = true;
  while (position < request.size()) {
    // The first pass uses the line handed in by the caller, and only later passes read new lines.
    if (!first && !nextLine(c, line, 127)) break;
    first = false;
    size_t missing = line.find(" not found.");
    if (missing != std::string::npos) {
      // The added newline ends the last name, so it is split off like the ones before a comma.
      std::string list = line.substr(0, missing) + "\n";
      size_t start = 0;
      for (size_t comma = list.find_first_of(",\n"); comma != std::string::npos;
           comma = list.find_first_of(",\n", start)) {
        std::string symbol = list.substr(start, comma - start);
        start = comma + 1;
        if (symbol.empty()) continue;
        notFound.push_back(symbol);
        c.appendNoQuote(symbol, "CIS");
      }
      break;
    }
    // Lines too short for the price columns are skipped, and they take no request.
    if (line.size() < 28) continue;
    QuoteRecord q;
    float change;
    if (std::sscanf(from(line, 27), "%f %f %f %f %f ", &q.volume, &q.high, &q.low, &q.close, &change) < 5) continue;
    int month = 0, day = 0;
    // A time of day in the update column means a quote from today, so the file's own date is used.
    // Any other text gives up that request's slot.
    if (std::sscanf(from(line, 71), "%d/%d", &month, &day) != 2) {
      int hour, minute;
      if (std::sscanf(from(line, 71), "%d:%d", &hour, &minute) == 2) {
        month = c.state().fileStamp.month;
        day = c.state().fileStamp.day;
      } else {
        cleared[position] = true;
        ++position;
        continue;
      }
    }
    // A zero month or day falls back to the CompuServe banner date when one was read. Otherwise it
    // falls back to the file's date.
    if (month == 0 || day == 0) {
      if (s.banner.month != 0 && s.banner.day != 0) {
        month = s.banner.month;
        day = s.banner.day;
      } else {
        month = c.state().fileStamp.month;
        day = c.state().fileStamp.day;
      }
    }
    if (!c.captureDate(yearFor(c, month), 4, month, day, line, q.date)) {
      cleared[position] = true;
      ++position;
      continue;
    }
    // The date just used becomes the fallback for later rows.
    s.banner.month = month;
    s.banner.day = day;
    q.open = q.close;
    // The symbol is not known until the pairing below, so a placeholder lets the quote be checked
    // now. A row that fails the check takes no request.
    QuoteRecord check = q;
    check.setSymbol(" ");
    if (c.isValidQuote(check)) {
      rows.push_back(q);
      ++position;
    }
  }
  for (const auto& symbol : notFound) {
    for (size_t i = 0; i < request.size(); ++i) {
      if (platform::equalsNoCase(request[i], symbol)) {
        cleared[i] = true;
        break;
      }
    }
  }
  // Rows go to the requests that were not cleared, in order. For example, with requests IBM,XYZ,T
  // and "XYZ not found.", rows r1 and r2 are stored as IBM and T.
  size_t row = 0;
  for (size_t i = 0; i < request.size() && row < rows.size(); ++i) {
    if (cleared[i]) continue;
    storeUnder(c, rows[row++], trimRight(request[i]));
  }
}

}  // namespace

// Reads the banner line after a CompuServe logon, such as "18:05 EST word 07-Dec-26", into the
// date and time that later quotes fall back on.
void readCisTimeStamp(Converter& c) {
  std::string line;
  if (!nextLine(c, line, 79)) return;
  int hour, minute, day, year, yearStart = 0, yearEnd = 0;
  char zone[64], word[64], month[4];
  // The %n conversions are not counted in the result, so 7 means every field was read. yearEnd -
  // yearStart is the number of year digits, which is 2 for "26".
  if (std::sscanf(line.c_str(), "%d:%d %63s %63s %d-%3s-%n%d%n", &hour, &minute, zone, word, &day, month, &yearStart,
                  &year, &yearEnd) != 7)
    return;
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int monthNumber = 0;
  // The month name is matched without regard to case. An unknown name leaves monthNumber at 0.
  for (int m = 0; m < 12; ++m) {
    if (platform::equalsNoCase(std::string(kMonths + 3 * m, 3), month)) monthNumber = m + 1;
  }
  // The banner's year as printed ("07-Dec-26"); every quote dated from the
  // banner takes it, so a day off the calendar leaves the banner unread.
  float date;
  std::string problem;
  if (!io::dateFromParts(year, yearEnd - yearStart, monthNumber, day, c.currentYear(), date, &problem)) {
    c.output().reportText("QMX - CompuServe time stamp refused, %s:\n%s", problem.c_str(), line.c_str());
    return;
  }
  // The full year is taken from the date's leading digits, so a two-digit "26" becomes the
  // century-complete year.
  year = static_cast<int>(date) / 10000;
  // Zone letters C, M and P move the hour on by 1, 2 and 3. For example, 22:30 PST becomes 25:30.
  switch (zone[0]) {
    case 'C':
      hour += 1;
      break;
    case 'M':
      hour += 2;
      break;
    case 'P':
      hour += 3;
      break;
    default:
      break;
  }
  std::string half = "AM";
  // Past 24 the hour wraps and the day moves on by one. For example, 25:30 becomes 1:30 on the
  // next day.
  if (hour > 24) {
    hour -= 24;
    day += 1;
  }
  // The hour is converted to 12-hour form, so 14:00 becomes 2 PM.
  if (hour > 12) {
    hour -= 12;
    half = "PM";
  }
  services(c).banner = FileStamp{monthNumber, day, year, hour, minute, half};
}

// Works as a state machine. A "Quick Quote" or "Basic Quote" title moves it to state 1. An
// "Issue:" line with symbols moves it to state 2. In state 2, the first line that is not the
// column header or a dash rule starts readQuickRows, after which it returns to state 1. It returns
// 1 for a line it has used.
int parseCisQuickQuote(Converter& c, const std::string& line) {
  ServiceState& s = services(c);
  if (line.size() < 10) return 0;
  if (startsWith(line, "Quick Quote QQUOTE") || startsWith(line, "Basic Quote BASICQUOTE")) {
    s.symbols.separators = "\n,";
    s.quickState = 1;
    c.readToday();
    return 1;
  }
  if (s.quickState == 1) {
    if (!startsWith(line, "Issue: ")) return 0;
    s.symbols.text = upper(line.substr(7));
    s.symbols.position = 0;
    // The symbol list is peeked to reject an issue line without symbols, then rewound.
    if (trimRight(s.symbols.nextToken()).empty()) return 0;
    s.symbols.position = 0;
    s.quickState = 2;
    return 1;
  }
  if (s.quickState == 2) {
    if (line.compare(0, 78, kQuickHeader) == 0 || startsWith(line, "-------")) return 1;
    readQuickRows(c, line);
    s.quickState = 1;
    return 1;
  }
  return 0;
}

// Outside a Basic capture it only watches for an "Interface: N" line, and takes the quote date
// from the banner if one was read. In state 1 a ":" line gives the symbols asked for. In state 2
// each later line answers the next symbol, and "?" sends that symbol to the no-quote list.
int parseCisBasic(Converter& c, const std::string& line) {
  ServiceState& s = services(c);
  if (c.captureType() != kCisBasic) {
    if (!startsWith(line, "Interface:")) return 0;
    std::sscanf(line.c_str(), "Interface: %d", &s.interfaceNumber);
    s.symbols.separators = "\n,";
    s.interfaceState = 1;
    if (s.banner.month == 0) return 0;
    c.quoteDateFromTime(s.banner.month, s.banner.day, s.banner.year, s.banner.hour, s.banner.minute, s.banner.halfDay);
    return 1;
  }
  auto request = [&] {
    s.symbols.text = upper(line.substr(1));
    s.symbols.position = 0;
    s.interfaceState = 2;
    return 1;
  };
  if (s.interfaceState == 1) return startsWith(line, ":") ? request() : 0;
  if (s.interfaceState != 2) return 0;
  if (line.size() < 4) return 0;
  if (startsWith(line, ":")) return request();

  std::string symbol = trimRight(s.symbols.nextToken());
  // Once the requested symbols run out, the state returns to 1 and waits for the next ":" request.
  if (symbol.empty()) {
    s.interfaceState = 1;
    return 0;
  }
  if (startsWith(line, "?")) {
    c.appendNoQuote(symbol, "CIS");
    return 0;
  }
  QuoteRecord q;
  float lowDifference = 0, closeDifference = 0;
  if (s.interfaceNumber == 110) {
    if (std::sscanf(line.c_str(), "%f %f %f %f", &q.volume, &q.high, &lowDifference, &closeDifference) < 4) {
      s.interfaceState = 1;
      return 0;
    }
    q.date = c.state().quoteDate;
  } else if (s.interfaceNumber == 120) {
    int hour, minute;
    char mark[8];
    // Interface 120 rows begin with either a time, which gives today's quote date, or a date
    // column.
    if (std::sscanf(line.c_str(), "%d%7[:|]%d", &hour, mark, &minute) == 3) {
      if (std::sscanf(line.c_str(), "%d%7[:|]%d %f %f %f %f", &hour, mark, &minute, &q.volume, &q.high, &lowDifference,
                      &closeDifference) < 7) {
        s.interfaceState = 1;
        return 0;
      }
      q.date = c.state().quoteDate;
    } else {
      char date[16];
      if (std::sscanf(line.c_str(), "%15s %f %f %f %f", date, &q.volume, &q.high, &lowDifference, &closeDifference) <
          5) {
        s.interfaceState = 1;
        return 0;
      }
      if (!c.captureDate(date, line, q.date)) return 0;
    }
  } else {
    // No layout is known for other interfaces: zeros are no prices.
    return 0;
  }
  // Low and close are given as distances below the high. For example, high 100 with differences
  // 1.5 and 0.25 gives low 98.5 and close 99.75.
  q.low = q.high - lowDifference;
  q.close = q.high - closeDifference;
  q.open = q.close;
  return storeUnder(c, q, symbol) ? 1 : 0;
}

// After the CIM header, every line of 10 or more characters is read as a row. The symbol is in
// columns 1 to 8, the prices start at column 9, and month/day is at column 62.
int parseCisCim(Converter& c, const std::string& line) {
  ServiceState& s = services(c);
  if (line.size() < 10) return 0;
  if (startsWith(line, kCimHeader)) {
    s.cimTable = true;
    c.readToday();
    return 1;
  }
  if (!s.cimTable) return 0;
  std::string symbol = trimRight(line.substr(1, 8));
  if (symbol.empty()) return 0;
  QuoteRecord q;
  int month, day;
  if (std::sscanf(from(line, 9), "%f %f %f %f ", &q.volume, &q.high, &q.low, &q.close) != 4) return 0;
  if (std::sscanf(from(line, 62), "%d/%d ", &month, &day) != 2) return 0;
  if (!c.captureDate(yearFor(c, month), 4, month, day, line, q.date)) return 0;
  q.open = q.close;
  return storeUnder(c, q, symbol) ? 1 : 0;
}

// A "Tick" header line is followed by two rows of one issue. The letter at column 45 picks the row
// layout. The symbol is built from the first row's type column (32) and class column (35), and
// both rows are stored under it.
int parseGenieClosing(Converter& c, const std::string& line) {
  ServiceState& s = services(c);
  if (line.size() < 36 || !startsWith(line, "Tick")) return 0;
  s.reportLetter = charAt(line, 45);
  bool secondRead = false;
  for (int which = 0; which < 2; ++which) {
    std::string row;
    if (!nextLine(c, row, 79)) return 0;
    if (which == 0) {
      std::string symbol = row.substr(0, row.find(' '));
      char type = charAt(row, 32), klass = charAt(row, 35);
      if (type == ' ') {
        if (klass != ' ') symbol += klass;
      } else if (type == 'P') {
        symbol += '.';
        if (klass != ' ') symbol += klass;
      } else if (type == 'W') {
        symbol += '.';
        symbol += charAt(row, 32);
        symbol += charAt(row, 33);
      }
      s.genieSymbol = trimRight(symbol);
    }
    QuoteRecord q;
    int month = 0, day = 0;
    bool read = false;
    switch (s.reportLetter) {
      case 'H':
        read =
            std::sscanf(from(row, 37), "%d/%d %f %f %f %f ", &month, &day, &q.high, &q.low, &q.close, &q.volume) == 6;
        break;
      case 'B':
        read = std::sscanf(from(row, 37), "%d/%d %f %f %f", &month, &day, &q.low, &q.high, &q.volume) == 5;
        q.close = q.high;
        break;
      case 'N':
        read = std::sscanf(from(row, 37), "%d/%d %f %f ", &month, &day, &q.low, &q.close) == 4;
        q.high = q.low;
        q.volume = 0;
        q.close = q.low;
        break;
      default:
        c.output().reportText("GEnie has changed their format again!");
        return 0;
    }
    // A row that does not fit the layout is passed over, but the second row is still tried.
    if (!read) continue;
    c.readToday();
    if (!c.captureDate(yearFor(c, month), 4, month, day, row, q.date)) return 0;
    // A zero close is filled in from the high, but only when the high is nonzero and not below the
    // low.
    if (q.close == 0 && q.high >= q.low && q.high != 0) q.close = q.high;
    q.open = q.close;
    storeUnder(c, q, s.genieSymbol);
    if (which == 1) secondRead = true;
  }
  // The result is 1 only when the second row was read.
  return secondRead ? 1 : 0;
}

// The welcome line sets state 1. The CUSIP header sets state 3, and the next line with a word at
// column 11 names the ticker. After that, lines of "date, volume, high, low, close" are stored
// under that ticker.
int parseGenieQuotes(Converter& c, const std::string& line) {
  ServiceState& s = services(c);
  if (line.size() < 23) return 0;
  if (startsWith(line, "Welcome to GEnie Quotes")) {
    s.genieState = 1;
    return 1;
  }
  if (startsWith(line, kGenieCusipHeader)) {
    s.genieState = 3;
    return 1;
  }
  if (s.genieState == 3) {
    char word[64];
    if (std::sscanf(from(line, 11), "%63s", word) == 1) {
      s.genieTicker = upper(word);
      s.genieState = 4;
      return 1;
    }
  }
  if (s.genieState == 3 || s.genieState == 4) {
    char date[16];
    QuoteRecord q;
    if (std::sscanf(line.c_str(), "%15[0-9/], %f, %f, %f, %f ", date, &q.volume, &q.high, &q.low, &q.close) != 5)
      return 0;
    // A row with a date that cannot be read is still counted as used, and the next row is tried.
    if (!c.captureDate(date, line, q.date)) return 1;
    // The converter keeps this row's date as its current quote date.
    c.state().quoteDate = q.date;
    q.open = q.close;
    storeUnder(c, q, s.genieTicker);
    return 1;
  }
  return 0;
}

}  // namespace qmx::convert
