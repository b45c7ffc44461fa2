// Prodigy quote screens and market summaries, and the market-indicator
// codes of ticker.cnf.
#include <cstdio>
#include <cstring>

#include "convert/converter.h"
#include "convert/parse_util.h"
#include "convert/service_parsers.h"
#include "platform/dos_path.h"
#include "utl/getparms.h"

namespace qmx::convert {

using namespace text;

namespace {

// Indicator codes by their place in the table.
enum Code : int {
  // The enumerator values index s.indicators and kIndicatorDefaults, so this order must match that
  // table entry by entry.
  SP500,
  SP100,
  DJ30,
  DJUA,
  DJTA,
  AVOL,
  NVOL,
  NYAD,
  NYDE,
  NYSE,
  SPNU,
  SPND,
  NYNH,
  NYNL,
  XMI,
  XOI,
  XII,
  XCI,
  NYNHNL,
  COMP,
  INSR,
  BANK,
  FINL,
  TRAN,
  XSUV,
  PRMR,
  TB91,
  T182,
  USTBC,
  SP15,
  SALO,
  DJB,
  DJPU,
  DJIL,
  XSUU,
  XSUD,
  XSUH,
  XSUL,
  XSUA,
  XSUC,
  XSNHNL,
  SPAU,
  SPAD,
  AMSH,
  AMSL,
  AXAD,
  AXDE,
  AMNHNL,
  // readTickerConfig loads codes below AMEX only, so AMEX, VALUL and R2000 always keep their
  // default symbols.
  AMEX,
  VALUL,
  R2000,
};

// Rows of the market groups AMEX, NYSE, NASDAQ.
enum GroupRow { kUpVolume, kDownVolume, kNewHighs, kNewLows, kAdvances, kDeclines, kHighsLessLows };
// Indexed by GroupRow, then by marketGroup in kGroups order: the NYSE up-volume row is SPNU.
constexpr Code kGroupRows[7][3] = {
    {SPAU, SPNU, XSUU}, {SPAD, SPND, XSUD}, {AMSH, NYNH, XSUH},       {AMSL, NYNL, XSUL},
    {AXAD, NYAD, XSUA}, {AXDE, NYDE, XSUC}, {AMNHNL, NYNHNL, XSNHNL},
};
// A match's index becomes marketGroup. Groups 3 and 4 have no column in kGroupRows, so their group
// rows store nothing.
constexpr const char* kGroups[] = {"AMEX", "NYSE", "NASDAQ", "KEY RATES/BONDS", "US STOCKS"};

enum Special { kPlain, kUpVol, kDnVol, kAdvanceDecline };
struct SummaryEntry {
  const char* name;
  Special special;
  Code code;
};
// Prefixes are tried in order and the first match wins, with trailing blanks included. The code is
// used only for kPlain entries; the others take theirs from groupRow.
constexpr SummaryEntry kSummary[] = {
    {"Up Vol ", kUpVol, SPNU},           {"Dn Vol ", kDnVol, SPND},        {"Advance/Decline", kAdvanceDecline, NYAD},
    {"New Highs ", kPlain, NYNH},        {"New Lows  ", kPlain, NYNL},     {"DJ Indus ", kPlain, DJ30},
    {"DJ Trans ", kPlain, DJTA},         {"DJ Utils ", kPlain, DJUA},      {"S&P 500 ", kPlain, SP500},
    {"S&P 100 ", kPlain, SP100},         {"NYSE Comp ", kPlain, NYSE},     {"NYSE Volume ", kPlain, NVOL},
    {"NYSE Regular Vol ", kPlain, NVOL}, {"Market Val ", kPlain, AMEX},    {"Major Mkt ", kPlain, XMI},
    {"Oil Index ", kPlain, XOI},         {"Instit Idx ", kPlain, XII},     {"Computer Idx ", kPlain, XCI},
    {"AMEX Volume ", kPlain, AVOL},      {"NASDAQ Comp ", kPlain, COMP},   {"Insurance   ", kPlain, INSR},
    {"Banks       ", kPlain, BANK},      {"Financial   ", kPlain, FINL},   {"Transport   ", kPlain, TRAN},
    {"NASDAQ Volume", kPlain, XSUV},     {"Prime rate   ", kPlain, PRMR},  {"3-mo T-bills ", kPlain, TB91},
    {"6-mo T-bills ", kPlain, T182},     {"12-mo T-bills", kPlain, USTBC}, {"10-yr T-notes", kPlain, SP15},
    {"30-yr T-bonds", kPlain, SALO},     {"DJ 20 bonds ", kPlain, DJB},    {"DJ 10 util  ", kPlain, DJPU},
    {"DJ 10 indu  ", kPlain, DJIL},      {"Value Line  ", kPlain, VALUL},  {"Russell 2000", kPlain, R2000},
};

struct Section {
  const char* header;
  int subState;
};
// Each header sets the subState that kRowKinds maps to a row reader; stock and bond headers differ
// but both read columns.
constexpr Section kSections[] = {
    {"Stock        Last/    ", 3},
    {"Stock         Last    ", 3},
    {"Bond         Last/   ", 4},
    {"Bond          Last   ", 4},
    {"Security      Net Asset     Offering", 5},
    {"             Total   Advancing  Declining  Unchanged", 6},
    {"              Last     Change       Open       High        Low", 7},
};

constexpr ColumnLayout kProdigyLayout{40, 51, 10, 64, 29, 18, 29, 11, 70, 100};

ServiceState& services(Converter& c) { return c.state().services; }

// NYSE itself is only held. When NVOL arrives, the held composite is stored under NYSE with the
// NVOL value as its volume, and NVOL is also stored as a price. NYNL then adds NYNHNL as the
// remembered highs less the lows: 120 and 45 give 75.
void storeIndicator(Converter& c, Code code, float value) {
  ServiceState& s = services(c);
  if (code == NYSE) {
    s.nyseComposite = value;
    return;
  }
  auto store = [&](Code which, float price, float volume) {
    QuoteRecord q;
    q.setSymbol(s.indicators[which]);
    q.date = c.state().quoteDate;
    // An indicator has one value, so every price field carries it on the capture's quote date.
    q.high = q.low = q.close = q.open = price;
    q.volume = volume;
    c.storeQuote(q);
  };
  if (code == NVOL) store(NYSE, s.nyseComposite, value);
  if (code == NYNH) s.nyseNewHighs = value;
  store(code, value, 0);
  if (code == NYNL) storeIndicator(c, NYNHNL, s.nyseNewHighs - value);
}

bool groupRow(Converter& c, GroupRow row, Code& code) {
  int group = services(c).marketGroup;
  // A negative marketGroup also fails here, so nothing is stored before a group line sets it.
  if (group < 0 || group > 2) return false;  // no such rows for rates or US stocks
  code = kGroupRows[row][group];
  return true;
}

void summaryLine(Converter& c, std::string line) {
  size_t start = line.find_first_not_of(' ');
  // An all-blank line becomes empty and matches no entry.
  line.erase(0, start == std::string::npos ? line.size() : start);
  const SummaryEntry* entry = nullptr;
  for (const auto& e : kSummary) {
    if (startsWith(line, e.name)) {
      entry = &e;
      break;
    }
  }
  if (!entry) return;
  const char* rest = line.c_str() + std::strlen(entry->name);
  ServiceState& s = services(c);
  Code code;
  switch (entry->special) {
    case kUpVol:
    case kDnVol: {
      float volume, count;
      char word[64];
      // n == 1 is a volume alone, in thousands; n == 3 also has the new-highs or new-lows count.
      // "Up Vol 123.4 New Highs 56" stores 123400 and 56.
      int n = std::sscanf(rest, "%f New %63s %f", &volume, word, &count);
      if (n != 3 && n != 1) return;
      bool up = entry->special == kUpVol;
      if (groupRow(c, up ? kUpVolume : kDownVolume, code)) storeIndicator(c, code, volume * 1000.0f);
      if (n != 3) return;
      if (up) {
        if (groupRow(c, kNewHighs, code)) storeIndicator(c, code, count);
        // Kept for the Dn Vol line, which stores highs less lows from it, so the Up Vol line must
        // come first.
        s.upVolumeNewHighs = count;
      } else {
        if (groupRow(c, kNewLows, code)) storeIndicator(c, code, count);
        if (groupRow(c, kHighsLessLows, code)) storeIndicator(c, code, s.upVolumeNewHighs - count);
      }
      return;
    }
    case kAdvanceDecline: {
      std::string next;
      float advances, declines;
      // Consumes the next two lines as the advances and declines counts; a line that does not read
      // ends the entry, already consumed.
      if (!c.nextLine(next) || std::sscanf(next.c_str(), "%f", &advances) != 1) return;
      if (!c.nextLine(next) || std::sscanf(next.c_str(), "%f", &declines) != 1) return;
      if (groupRow(c, kAdvances, code)) storeIndicator(c, code, advances);
      if (groupRow(c, kDeclines, code)) storeIndicator(c, code, declines);
      return;
    }
    case kPlain: {
      float value;
      if (std::sscanf(rest, "%f", &value) != 1) return;
      // Characters 5 to 7 of the name are compared with "Vol": "AMEX Volume " matches and is
      // scaled by 1000.
      bool thousands = entry->code == NVOL || (std::strlen(entry->name) >= 8 &&
                                               platform::equalsNoCase(std::string(entry->name + 5, 3), "Vol"));
      storeIndicator(c, entry->code, thousands ? value * 1000.0f : value);
      return;
    }
  }
}

// The first word of a row ("%7s").
std::string firstWord(const std::string& line) {
  char word[8] = {};
  if (std::sscanf(line.c_str(), "%7s", word) != 1) return {};
  return word;
}

}  // namespace

void readTickerConfig(Converter& c) {
  ServiceState& s = services(c);
  utl::ParmTable table;
  // Each code's default symbol is its key in the file, and a found entry replaces s.indicators for
  // that code.
  for (int code = 0; code < AMEX; ++code)
    table.push_back({kIndicatorDefaults[code], "%s", &s.indicators[static_cast<size_t>(code)], 1, 0, 8});
  utl::readParms("ticker.cnf", table, {}, c.env());
}

namespace {

// "PRODIGY(R) interactive personal service 12/01/93 4:15 PM" heads a page,
// and every quote of the page takes its date: 1 when taken, 0 when the
// date is off the calendar (the page is left unread), -1 when the line is
// no page header.
int pageHeader(Converter& c, const std::string& line, const std::string& given) {
  size_t p = line.find('P');
  if (p == std::string::npos || line.compare(p, 7, "PRODIGY") != 0) return -1;
  size_t i = line.find('i', p);
  static const char* kService = "interactive personal service";
  if (i == std::string::npos || line.compare(i, std::strlen(kService), kService) != 0) return -1;
  int month, day, year, hour, minute, yearStart = 0, yearEnd = 0;
  char half[8];
  // The %n markers are not counted: 6 is month, day, year, hour, minute and AM/PM.
  if (std::sscanf(line.c_str() + i + std::strlen(kService), "%d/%d/%n%d%n %d:%d %7s", &month, &day, &yearStart, &year,
                  &yearEnd, &hour, &minute, half) != 6)
    return -1;
  uint32_t packed;
  // The date is checked against the original line, not the padded copy.
  if (!c.captureDate(year, yearEnd - yearStart, month, day, given, packed)) return 0;
  // The packed year is years since 1900, so 12/01/93 packs to 931201, whose 93 becomes 1993.
  c.quoteDateFromTime(month, day, static_cast<int>(unpackDate(packed) / 10000) + 1900, hour, minute, half);
  services(c).prodigyLayout = true;
  return 1;
}

// Rows of a page, each kind read after the section header that names it.
// Each returns 1 for a row read, 0 for a line that is none.

// A fund's net asset value: "FIDELX  12.34*".
int fundRow(Converter& c, std::string& line, const std::string&, QuoteRecord& q) {
  q.date = c.state().quoteDate;
  std::string word = firstWord(line);
  if (word.empty() || (word.back() != 'X' && word.back() != 'Z')) return 0;
  q.volume = 0;
  size_t star = line.find('*');
  if (star != std::string::npos) line[star] = ' ';
  float value;
  if (std::sscanf(text::from(line, 7), "%f", &value) != 1) return 0;
  q.high = q.low = q.close = value;
  q.setSymbol(word);
  c.storeQuote(q);
  return 1;
}

// A market total (&xxVL volume in thousands, &xxIT issues traded) comes
// with its advancing, declining and unchanged parts, each stored under the
// symbol with A, D or U added where the symbol has room for it.
void storeMarketParts(Converter& c, QuoteRecord& q, const std::string& word, const float parts[3]) {
  // "&NYVL" gives "VL". Its parts are stored as "&NYVLA", "&NYVLD" and "&NYVLU", each divided by
  // 1000, so 123456 becomes 123.456.
  std::string kind = word.size() > 3 ? word.substr(3) : std::string();
  if (kind != "VL" && kind != "IT") return;
  float divisor = kind == "VL" ? 1000.0f : 1.0f;
  // Only a word under 8 characters has room for the suffix; otherwise no parts are stored, but the
  // total is still scaled.
  if (word.size() < kQuoteSymbolLength) {
    const char suffixes[] = {'A', 'D', 'U'};
    for (int k = 0; k < 3; ++k) {
      QuoteRecord part = q;
      part.setSymbol(word + suffixes[k]);
      part.high = part.low = part.close = part.open = parts[k] / divisor;
      part.volume = 0;
      c.storeQuote(part);
    }
  }
  q.close = q.close / divisor;
}

// An indicator: "&name value" with a date of its own, a value alone, or a
// total with its three parts.
int indicatorRow(Converter& c, std::string& line, const std::string& given, QuoteRecord& q) {
  q.date = c.state().quoteDate;
  std::string word = firstWord(line);
  if (word.empty() || word[0] != '&') return 0;
  q.volume = 0;
  q.setSymbol(word);
  float v[4];
  int month, day, year, yearStart = 0, yearEnd = 0;
  // The %n markers are not counted: 4 is a value with its own date, which then replaces the page's
  // quote date.
  if (std::sscanf(text::from(line, 7), "%f %d/%d/%n%d%n", &v[0], &month, &day, &yearStart, &year, &yearEnd) == 4) {
    q.close = v[0];
    if (!c.captureDate(year, yearEnd - yearStart, month, day, given, q.date)) return 0;
  } else {
    int n = std::sscanf(text::from(line, 7), "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]);
    // A row of two or three numbers is neither form and is refused.
    if (n != 1 && n != 4) return 0;
    q.close = v[0];
    if (n == 4) storeMarketParts(c, q, word, v + 1);
  }
  // When the row left the low at 0, it, the high and the open take the close.
  if (q.low == 0) q.low = q.high = q.open = q.close;
  c.storeQuote(q);
  return 1;
}

// An index with its day: "&name last change open high low".
int indexRow(Converter& c, std::string& line, const std::string&, QuoteRecord& q) {
  q.date = c.state().quoteDate;
  std::string word = firstWord(line);
  if (word.empty() || word[0] != '&') return 0;
  q.volume = 0;
  float change;
  // The change is read only to get past it: the fields come as close, change, open, high, low.
  if (std::sscanf(text::from(line, 7), "%f %f %f %f %f", &q.close, &change, &q.open, &q.high, &q.low) != 5) return 0;
  q.setSymbol(word);
  c.storeQuote(q);
  return 1;
}

// A stock or bond in the page's columns.
int columnRow(Converter& c, std::string& line, const std::string&, QuoteRecord& q) {
  if (!c.readColumnQuote(kProdigyLayout, line, q) || !c.isValidQuote(q)) return 0;
  c.storeQuote(q);
  return 1;
}

// The row readers by the section state the headers of kSections set.
struct RowKind {
  int subState;
  int (*read)(Converter&, std::string& line, const std::string& given, QuoteRecord&);
};
// Looked up by the current subState. Any state with no entry here, 0 or 2 among them, makes
// parseProdigy refuse the row.
constexpr RowKind kRowKinds[] = {{3, columnRow}, {4, columnRow}, {5, fundRow}, {6, indicatorRow}, {7, indexRow}};

}  // namespace

int parseProdigy(Converter& c, const std::string& given) {
  // Lines longer than 90 characters are never part of a page.
  if (given.size() > 90) return 0;
  std::string line = given;
  for (char& ch : line) {
    if (ch == '\f') ch = ' ';
  }
  // Drops the last character, and the padding to 94 lets fixed-column reads past the text find
  // blanks.
  if (!line.empty()) line.pop_back();
  line.resize(94, ' ');
  // pageHeader's -1 falls through to the section and row checks; 0 and 1 are returned as they are.
  if (int header = pageHeader(c, line, given); header >= 0) return header;
  for (const auto& section : kSections) {
    if (startsWith(line, section.header)) {
      c.subState() = section.subState;
      return 1;
    }
  }
  for (const auto& kind : kRowKinds) {
    if (kind.subState == c.subState()) return kind.read(c, line, given, c.work());
  }
  return 0;
}

int readMarketSummary(Converter& c, const std::string& line) {
  ServiceState& s = services(c);
  int group = -1;
  for (int g = 0; g < 5; ++g) {
    if (startsWith(line, kGroups[g])) {
      group = g;
      break;
    }
  }
  if (group < 0) return 0;
  s.marketGroup = group;
  std::string next;
  while (c.nextLine(next)) {
    if (next.size() > 79) next.resize(79);
    if (startsWith(next, "Copyright")) break;
    summaryLine(c, next);
  }
  return 1;
}

}  // namespace qmx::convert
