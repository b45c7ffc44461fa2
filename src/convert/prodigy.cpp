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
  AMEX,
  VALUL,
  R2000,
};

// Rows of the market groups AMEX, NYSE, NASDAQ.
enum GroupRow { kUpVolume, kDownVolume, kNewHighs, kNewLows, kAdvances, kDeclines, kHighsLessLows };
constexpr Code kGroupRows[7][3] = {
    {SPAU, SPNU, XSUU}, {SPAD, SPND, XSUD}, {AMSH, NYNH, XSUH},       {AMSL, NYNL, XSUL},
    {AXAD, NYAD, XSUA}, {AXDE, NYDE, XSUC}, {AMNHNL, NYNHNL, XSNHNL},
};
constexpr const char* kGroups[] = {"AMEX", "NYSE", "NASDAQ", "KEY RATES/BONDS", "US STOCKS"};

enum Special { kPlain, kUpVol, kDnVol, kAdvanceDecline };
struct SummaryEntry {
  const char* name;
  Special special;
  Code code;
};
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
  if (group < 0 || group > 2) return false;  // no such rows for rates or US stocks
  code = kGroupRows[row][group];
  return true;
}

void summaryLine(Converter& c, std::string line) {
  size_t start = line.find_first_not_of(' ');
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
      int n = std::sscanf(rest, "%f New %63s %f", &volume, word, &count);
      if (n != 3 && n != 1) return;
      bool up = entry->special == kUpVol;
      if (groupRow(c, up ? kUpVolume : kDownVolume, code)) storeIndicator(c, code, volume * 1000.0f);
      if (n != 3) return;
      if (up) {
        if (groupRow(c, kNewHighs, code)) storeIndicator(c, code, count);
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
      if (!c.nextLine(next) || std::sscanf(next.c_str(), "%f", &advances) != 1) return;
      if (!c.nextLine(next) || std::sscanf(next.c_str(), "%f", &declines) != 1) return;
      if (groupRow(c, kAdvances, code)) storeIndicator(c, code, advances);
      if (groupRow(c, kDeclines, code)) storeIndicator(c, code, declines);
      return;
    }
    case kPlain: {
      float value;
      if (std::sscanf(rest, "%f", &value) != 1) return;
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
  for (int code = 0; code < AMEX; ++code)
    table.push_back({kIndicatorDefaults[code], "%s", &s.indicators[static_cast<size_t>(code)], 1, 0, 8});
  utl::readParms("ticker.cnf", table, {}, c.env());
}

int parseProdigy(Converter& c, const std::string& given) {
  ServiceState& s = services(c);
  if (given.size() > 90) return 0;
  std::string line = given;
  for (char& ch : line) {
    if (ch == '\f') ch = ' ';
  }
  if (!line.empty()) line.pop_back();
  line.resize(94, ' ');

  size_t p = line.find('P');
  if (p != std::string::npos && line.compare(p, 7, "PRODIGY") == 0) {
    size_t i = line.find('i', p);
    static const char* kService = "interactive personal service";
    if (i != std::string::npos && line.compare(i, std::strlen(kService), kService) == 0) {
      int month, day, year, hour, minute, yearStart = 0, yearEnd = 0;
      char half[8];
      if (std::sscanf(line.c_str() + i + std::strlen(kService), "%d/%d/%n%d%n %d:%d %7s", &month, &day, &yearStart,
                      &year, &yearEnd, &hour, &minute, half) == 6) {
        // Every quote of the page takes the header's date: a day off the
        // calendar leaves the page unread.
        uint32_t packed;
        if (!c.captureDate(year, yearEnd - yearStart, month, day, given, packed)) return 0;
        c.quoteDateFromTime(month, day, static_cast<int>(unpackDate(packed) / 10000) + 1900, hour, minute, half);
        s.prodigyLayout = true;
        return 1;
      }
    }
  }
  for (const auto& section : kSections) {
    if (startsWith(line, section.header)) {
      c.subState() = section.subState;
      return 1;
    }
  }
  QuoteRecord& q = c.work();
  switch (c.subState()) {
    case 5: {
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
    case 6: {
      q.date = c.state().quoteDate;
      std::string word = firstWord(line);
      if (word.empty() || word[0] != '&') return 0;
      q.volume = 0;
      q.setSymbol(word);
      float v[4];
      int month, day, year, yearStart = 0, yearEnd = 0;
      if (std::sscanf(text::from(line, 7), "%f %d/%d/%n%d%n", &v[0], &month, &day, &yearStart, &year, &yearEnd) == 4) {
        q.close = v[0];
        if (!c.captureDate(year, yearEnd - yearStart, month, day, given, q.date)) return 0;
      } else {
        int n = std::sscanf(text::from(line, 7), "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]);
        if (n == 1) {
          q.close = v[0];
        } else if (n == 4) {
          q.close = v[0];
          std::string kind = word.size() > 3 ? word.substr(3) : std::string();
          if (kind == "VL" || kind == "IT") {
            float divisor = kind == "VL" ? 1000.0f : 1.0f;
            const char suffixes[] = {'A', 'D', 'U'};
            for (int k = 0; k < 3; ++k) {
              QuoteRecord part = q;
              // The suffix goes on only when the field holds it.
              if (word.size() >= kQuoteSymbolLength) continue;
              part.setSymbol(word + suffixes[k]);
              part.high = part.low = part.close = part.open = v[k + 1] / divisor;
              part.volume = 0;
              c.storeQuote(part);
            }
            q.close = q.close / divisor;
          }
        } else {
          return 0;
        }
      }
      if (q.low == 0) q.low = q.high = q.open = q.close;
      c.storeQuote(q);
      return 1;
    }
    case 7: {
      q.date = c.state().quoteDate;
      std::string word = firstWord(line);
      if (word.empty() || word[0] != '&') return 0;
      q.volume = 0;
      float change;
      if (std::sscanf(text::from(line, 7), "%f %f %f %f %f", &q.close, &change, &q.open, &q.high, &q.low) != 5)
        return 0;
      q.setSymbol(word);
      c.storeQuote(q);
      return 1;
    }
    case 3:
    case 4:
      if (c.readColumnQuote(kProdigyLayout, line, q) && c.isValidQuote(q)) {
        c.storeQuote(q);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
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
