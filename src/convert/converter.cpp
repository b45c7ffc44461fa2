/*
 * Turns the capture files of quote services into lines of one quote file. convertCaptures opens
 * the windows and the quote file, then gives each matching capture file a fresh quote store.
 * convertFile hands each line to the parser of the recognised capture type, and the parsers call
 * back storeQuote, which checks the date and appends the encoded record. finishFile then
 * translates the symbols, sorts the store with QuoteOrder, drops same-day duplicates and writes
 * each kept quote through formatQuote. The store, its count and the capture type last one file.
 * ConverterState carries the quote date, file stamp and today's date across files and runs.
 */
#include "convert/converter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "convert/file_date.h"
#include "convert/service_parsers.h"
#include "io/codec.h"
#include "io/dates.h"
#include "platform/dos_path.h"
#include "platform/number_text.h"
#include "quotes/quote_layout.h"
#include "report/run_control.h"
#include "tickers/translation_table.h"

namespace qmx::convert {

namespace {

// spin shows frame (counter / every) % 4 followed by a backspace, so each frame overwrites the
// last in place.
constexpr const char* kSpinner = "|/-\\";

// The position of an entry in kTypes is its CaptureType value; captureTypeName and the constructor
// index the table by that value.
struct TypeEntry {
  const char* name;
  CaptureParser parser;
};

// readFfnLine is a member, so the table needs a free function of the CaptureParser shape that
// forwards to it.
int ffnParser(Converter& c, const std::string& line) { return c.readFfnLine(line); }

// Entry n must stay the type numbered n, from kUnknownCapture (which has no parser) to kFfn.
const TypeEntry kTypes[] = {
    {"Unknown", nullptr},
    {"PRODIGY Quote", parseProdigy},
    {"DJNS //HQ", parseDjHq},
    {"DJNS //TRADELINE", parseTradeline},
    {"GENIE Closing Quotes", parseGenieClosing},
    {"GENIE Quotes", parseGenieQuotes},
    {"CIS QQUOTES/BASICQuotes", parseCisQuickQuote},
    {"CIS CIM Quotes", parseCisCim},
    {"DJNS //CQE", parseDjCqe},
    {"CIS Basic Quotes", parseCisBasic},
    {"FFN (Free Financial Network)", ffnParser},
};

// The order in which an unknown capture's lines are offered.
constexpr int kRecognitionOrder[] = {kProdigy,        kDjHq,     kTradeline, kGenieClosing, kGenieQuotes,
                                     kCisQuickQuotes, kCisBasic, kCisCim,    kDjCqe};

// Symbol, then date (as signed 32 bits), then the larger volume first,
// read straight from the stored bytes.
// Where a quote goes in the quote file: by symbol and date, and of two
// quotes of one day first the one with the larger volume (the one kept),
// then the one read first. Built once per quote, so that a sort of a full
// store compares numbers in one array and not records on their pages.
struct QuoteOrder {
  uint64_t symbol;  // the first eight bytes, big-endian: ordered as the text
  // The ninth symbol byte is compared after the first eight, so the whole nine-byte field orders
  // as text.
  uint8_t ninth;
  int32_t date;
  float volume;
  // The record's index in the store before sorting. It breaks ties so equal keys keep the order in
  // which they were read, and it becomes the permutation handed to arrange.
  int entry;

  // Reads the stored bytes at fixed offsets: the symbol at 0 to 8, the date from 9 and the volume
  // from 29. For example, "AB" followed by zero bytes gives 0x4142000000000000, which is below the
  // 0x4142430000000000 of "ABC", as in text order.
  static QuoteOrder of(const uint8_t* quote, int entry) {
    uint64_t symbol = 0;
    for (int i = 0; i < 8; ++i) symbol = symbol << 8 | quote[i];
    return {symbol, quote[8], static_cast<int32_t>(io::decodeFixed32(quote + 9)), io::decodeFloat(quote + 29), entry};
  }
  bool operator<(const QuoteOrder& other) const {
    if (symbol != other.symbol) return symbol < other.symbol;
    if (ninth != other.ninth) return ninth < other.ninth;
    if (date != other.date) return date < other.date;
    // The larger volume comes first within one symbol and day, and finishFile keeps the first
    // quote of each such run.
    if (volume != other.volume) return volume > other.volume;
    return entry < other.entry;
  }
};

// A number as "%f" scans it (white space, sign, decimal or hexadecimal,
// inf and nan); the end of the text read, or none.
const char* readNumber(const char* text, const char* end, float& value) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // from_chars accepts '-' but not '+', so one leading '+' is stepped over. A '+' followed by
  // another sign goes to strtof, which reads nothing at p and so gives none.
  const char* digits = *p == '+' ? p + 1 : p;
  if (digits == p || (*digits != '+' && *digits != '-')) {
    auto result = std::from_chars(digits, end, value);
    // from_chars takes no hexadecimal prefix: "0x1p3" reads as 0 up to the
    // "x"; such text goes the long way.
    if (result.ec == std::errc() && *result.ptr != 'x' && *result.ptr != 'X') return result.ptr;
    // On this error from_chars leaves `value` untouched, so strtof supplies its overflow or
    // underflow result while from_chars supplies the end. An overflowing field that reads as
    // infinite is refused by isValidQuote.
    if (result.ec == std::errc::result_out_of_range) {
      value = std::strtof(p, nullptr);
      return result.ptr;
    }
  }
  // This handles a hexadecimal prefix and whatever from_chars could not read. When strtof reads no
  // characters, the caller gets none.
  char* stop = nullptr;
  value = std::strtof(p, &stop);
  return stop == p ? nullptr : stop;
}

// printf's "%<width>lx" (`fill` ' ') or "%.<width>lx" (`fill` '0').
void appendHex(std::string& out, unsigned long value, int width, char fill = ' ') {
  // to_chars in base 16 writes lowercase digits with no prefix, and the padding goes before them.
  // For example, value 0x5 with width 2 and fill '0' gives "05", and 0x960315 with width 6 gives
  // "960315".
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  for (long pad = width - (result.ptr - buffer); pad > 0; --pad) out += fill;
  out.append(buffer, result.ptr);
}

}  // namespace

// A type outside 0 to kFfn is shown as "Unknown".
const char* captureTypeName(int type) {
  if (type < 0 || type > kFfn) return kTypes[0].name;
  return kTypes[type].name;
}

// The quote file is only bound to env here; convertCaptures opens it.
Converter::Converter(platform::Env& env, platform::Ui& ui, run::Output& output, utl::Settings& settings,
                     const run::RunSwitches& switches, ConverterState& state, run::QuoteLayout& layout)
    : env_(env),
      ui_(ui),
      output_(output),
      settings_(settings),
      switches_(switches),
      state_(state),
      layout_(layout),
      quoteFile_(env) {
  // Every slot starts with the parser from kTypes. Slot kUnknownCapture holds nullptr, and
  // convertFile never calls it.
  for (int type = 0; type <= kFfn; ++type) parsers_[type] = kTypes[type].parser;
}

// Slot kUnknownCapture and types past kFfn are ignored.
void Converter::setParser(int type, CaptureParser parser) {
  if (type > kUnknownCapture && type <= kFfn) parsers_[type] = parser;
}

// The close matters when convertCaptures left early, either by returning 30 or because convertFile
// threw RunAbort.
Converter::~Converter() { quoteFile_.close(); }

bool Converter::debug() const { return switches_.debug; }

void Converter::closeConvertWindows() {
  // Output is detached before its window closes. Resetting both ids to -1 makes a second call do
  // nothing and makes spin and storeQuote skip window writes.
  if (output_.outputWindow() == outputWindow_) output_.setOutputWindow(-1);
  if (outputWindow_ >= 0) ui_.closeWindow(outputWindow_);
  if (progressWindow_ >= 0) ui_.closeWindow(progressWindow_);
  outputWindow_ = progressWindow_ = -1;
}

void Converter::spin(int counter, int every) {
  // The spinner is for a screen; written as lines it would only be noise.
  if (outputWindow_ < 0 || counter % every != 0 || !ui_.interactive()) return;
  char text[3] = {kSpinner[(counter / every) % 4], '\b', 0};
  ui_.write(outputWindow_, text, platform::colour::kBright);
}

int Converter::convertCaptures(const std::string& pattern, std::string& quoteFileName) {
  int rows = ui_.rows(), columns = ui_.columns();
  // The progress panel takes the last four rows; its top row, rows - 4, is also the bottom row of
  // the output window.
  progressWindow_ =
      ui_.openWindow(rows - 4, 0, rows - 1, columns - 1, 1, platform::colour::kPanel, platform::colour::kPanelNote);
  ui_.setTitle(progressWindow_, "Progress of Convert Raw Quotes Function");
  outputWindow_ =
      ui_.openWindow(0, 0, rows - 4, columns - 1, 0, platform::colour::kBright, platform::colour::kPanelNote);
  output_.setOutputWindow(outputWindow_);

  readTickerConfig(*this);

  std::string name = quoteFileName.empty() ? "QMXASC.PRN" : quoteFileName;
  quoteName_ = name;
  // The quote file is either added to or started anew, depending on the run switch. An empty name
  // falls back to QMXASC.PRN.
  bool opened = switches_.appendQuoteFile ? quoteFile_.append(name) : quoteFile_.create(name);
  if (!opened) {
    ui_.messageBox("Unable to open Formatted ASCII File " + name + " : " + std::strerror(errno));
    // Returns before any file is read; the windows stay open until closeConvertWindows.
    return 30;
  }

  std::string local = platform::localPath(pattern);
  size_t slash = local.find_last_of('/');
  // The directory part of the pattern, up to the last '/' of its local form, is put before each
  // found entry.name.
  std::string prefix = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  auto files = env_.findFiles(pattern);
  for (auto& entry : files) {
    int capacity = kQuoteStoreCapacity;
    store_ = tickers::VmArray::create(capacity, kQuoteRecordSize);
    while (!store_ && capacity > 0) {
      // Each failed allocation asks for two thirds of the last request: 21500, then 14332, then
      // 9554, then 6368, and so on. When it reaches 0 there is no store, and convertFile aborts at
      // the first line.
      capacity = capacity / 3 * 2;
      store_ = capacity > 0 ? tickers::VmArray::create(capacity, kQuoteRecordSize) : nullptr;
    }
    output_.reportText("QMX - memory available for %d quotes\n", capacity);
    convertFile(prefix + entry.name, entry.modified);
    finishFile(prefix + entry.name);
    // Each file starts from an empty store and a stored count of 0.
    store_.reset();
    stored_ = 0;
    if (output_.aborted()) break;
  }
  quoteFileName = name;
  quoteFile_.close();
  // Format 6 holds only for this run. Setting it back to 3 sends later runs through formatQuote's
  // default layout.
  if (settings_.ASCII_OUTPUT_FORMAT == 6) settings_.ASCII_OUTPUT_FORMAT = 3;
  if (files.empty()) {
    ui_.messageBox("No RAW QUOTE FILES found that match '" + pattern + "'");
    // -6 is set only when no file matched. Otherwise runResult keeps any -1 that convertFile left
    // for a file it could not open.
    state_.runResult = -6;
  }
  return state_.runResult;
}

bool Converter::nextLine(std::string& line) {
  // reader_ is set only while convertFile scans, so a call at any other time gives false. Unlike
  // the main loop, an empty piece here does not end the file.
  if (!reader_ || !reader_->readPiece(line, kMaxCaptureLine)) return false;
  line.resize(strnlen(line.c_str(), line.size()));
  return true;
}

void Converter::convertFile(const std::string& path, int64_t modified) {
  // The capture type and the parsers' shared sub-state are recognised afresh for each file.
  type_ = kUnknownCapture;
  subState_ = 0;
  std::string shown = platform::upperCase(path);
  platform::TextReader reader(env_);
  if (!reader.open(path)) {
    ui_.messageBox("QMX - Unable to open " + shown + " : " + std::strerror(errno));
    state_.runResult = -1;
    return;
  }
  // reader_ points at this local reader for nextLine. It is cleared before the throw and at the
  // normal end, so it never outlives the reader.
  reader_ = &reader;
  // The stamp is taken before any parser can call fileQuoteDate.
  readFileStamp(modified);
  output_.reportText("QMX - Scanning file %s for quotes\n", shown.c_str());
  std::string line;
  while (reader.readPiece(line, kMaxCaptureLine)) {
    // Binary junk: a line ends at its first NUL, and a line that begins
    // with one ends the file.
    line.resize(strnlen(line.c_str(), line.size()));
    if (line.empty()) break;
    // Each line starts from a zeroed working record.
    work_ = QuoteRecord{};
    if (type_ == kUnknownCapture) {
      // The CompuServe banner only sets the time stamp; the type stays unknown, and later lines
      // are still offered for recognition.
      if (line.rfind("CompuServe Information Service", 0) == 0) {
        readCisTimeStamp(*this);
      } else if (settings_.ASCII_OUTPUT_FORMAT == 6) {
        long date = dateFromFileName(path, modified, env_.localTime().year);
        if (date != 0) {
          state_.quoteDate = packDateNumber(date);
          if (readFfnLine(line)) type_ = kFfn;
        }
      } else {
        // The first parser in order that accepts the line fixes the type. That same line has then
        // already been parsed and any quote in it stored.
        for (int candidate : kRecognitionOrder) {
          if (parsers_[candidate] && parsers_[candidate](*this, line)) {
            type_ = candidate;
            break;
          }
        }
      }
      if (type_ != kUnknownCapture && progressWindow_ >= 0)
        ui_.writeAt(progressWindow_, 0, 1,
                    std::string("Successfully detected quotes of type '") + captureTypeName(type_) + "' ",
                    platform::colour::kPanelAccent);
    } else if (type_ == kProdigy) {
      // A Prodigy line that is not a quote goes to the market summary reader.
      if (!parsers_[kProdigy](*this, line)) readMarketSummary(*this, line);
    } else if (parsers_[type_]) {
      parsers_[type_](*this, line);
    }
    // Checked after every line. Both a missing store (none allocated, or dropped by storeQuote
    // after a failed add) and a full store end the whole run with RunAbort 255.
    if (!store_ || stored_ >= store_->capacity()) {
      output_.reportText("QMX - Too many quotes (%d) in file %s\n", stored_, shown.c_str());
      output_.reportText("QMX - Split file and rerun with individual files\n");
      reader_ = nullptr;
      throw run::RunAbort{255, true};
    }
  }
  reader_ = nullptr;
  reader.close();
  output_.reportText("QMX - Scanned %d quotes in %s file %s\r\n", stored_, captureTypeName(type_), shown.c_str());
}

void Converter::finishFile(const std::string& path) {
  // A file with no recognised type, or without a store, writes nothing.
  if (type_ == kUnknownCapture || !store_) return;
  std::string typeName = captureTypeName(type_);
  // The first word of the type name plus ".XLT" names the table. For example, "DJNS //HQ" gives
  // DJNS.XLT, so all three DJNS types share one file, and all three CIS types share CIS.XLT.
  std::string xlt = typeName.substr(0, typeName.find(' ')) + ".XLT";
  tickers::TranslationTable translations;
  int entries = translations.loadTranslations(xlt, env_);
  if (entries > 0) {
    output_.reportText("QMX - Translating %d symbols from file %s\r\n\r\n", entries, xlt.c_str());
    for (int i = 0; i < store_->count(); ++i) {
      uint8_t* element = store_->at(i);
      std::string symbol(reinterpret_cast<char*>(element), strnlen(reinterpret_cast<char*>(element), 8));
      std::string own = translations.toOwnSymbol(symbol);
      // All nine symbol bytes are zeroed before the translated symbol goes in, cut to eight bytes,
      // so no tail of the old symbol remains.
      std::memset(element, 0, 9);
      std::copy_n(own.data(), std::min<size_t>(own.size(), 8), element);
    }
  }
  // In format 6 the store keeps its file order, so only adjacent quotes of one symbol and day
  // count as duplicates.
  if (settings_.ASCII_OUTPUT_FORMAT != 6) {
    output_.reportText("QMX - Sorting %d converted quotes", store_->count());
    int count = store_->count();
    std::vector<QuoteOrder> keys;
    keys.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) keys.push_back(QuoteOrder::of(store_->at(i), i));
    // Shows one spinner frame, since the sort itself reports no progress.
    spin(0, 1);
    std::sort(keys.begin(), keys.end());
    std::vector<int> order;
    order.reserve(keys.size());
    for (const auto& key : keys) order.push_back(key.entry);
    // `order` lists the old store indices in sorted order.
    store_->arrange(order);
    output_.reportText("\n");
    if (debug()) output_.reportText("%d sorted entries\n", store_->count());
  }
  output_.reportText("QMX - Writing quotes to %s.", quoteName_.c_str());
  output_.keepLogOpen();
  int written = 0;
  std::string line;
  int count = store_->count();
  // `b` is the first quote of a run with the same nine-byte symbol and the same date. Only that
  // quote is written (after sorting, the one with the largest volume); each later one is logged
  // and skipped.
  for (int b = 0; b < count;) {
    spin(b, 128);
    QuoteRecord quote;
    decodeQuote(store_->at(b), quote);
    int next = b + 1;
    for (; next < count; ++next) {
      QuoteRecord other;
      decodeQuote(store_->at(next), other);
      if (std::strncmp(other.symbol, quote.symbol, 9) != 0 || other.date != quote.date) break;
      output_.logText("\nDuplicate %8s %lx", other.symbolText().c_str(), static_cast<unsigned long>(other.date));
    }
    formatQuote(quote, line);
    quoteFile_.write(line);
    ++written;
    b = next;
  }
  output_.logText("\n");
  output_.closeLog();
  // Every quote not written was a duplicate, so count - written gives their number.
  output_.reportText("  %d written (%d duplicates discarded)\r\n", written, count - written);
  translations.freeTranslations();
}

std::string Converter::formatQuote(const QuoteRecord& q) {
  std::string text;
  formatQuote(q, text);
  return text;
}

void Converter::formatQuote(const QuoteRecord& q, std::string& text) {
  std::string symbol = q.symbolText();
  while (!symbol.empty() && symbol.back() == ' ') symbol.pop_back();
  unsigned long date = q.date;
  text.clear();
  // An F_TYPE beginning with 'C' leaves the line to the quote layout, giving it the date unpacked
  // to a number instead of the packed value.
  if (!settings_.F_TYPE.empty() && settings_.F_TYPE[0] == 'C') {
    io::PriceRecord record{
        static_cast<float>(unpackDate(q.date)), q.high, q.low, q.close, q.volume, q.open, q.openInterest};
    text = layout_.formatQuoteLine(symbol, record) + "\n";
    return;
  }
  // Assembled without printf, as these formats wrote them:
  //   0  "%s","%.2lx/%.2lx/%.2lx",%.3f,%.3f,%.3f,%.0f
  //   1  "%s","%.2lx/%.2lx/%.2lx",%.3f,%.3f,%.3f,%.0f,%.3f,%.0f (open interest 0)
  //   2  %s,%6lx,%.3f,%.3f,%.3f,%.0f
  //   4  %s,%.3f (the close)
  //   others  %s,%6lx,%.4f,%.4f,%.4f,%.4f,%.0f,%.0f
  int layout = settings_.ASCII_OUTPUT_FORMAT;
  // Each number is preceded by its comma.
  auto number = [&](float value, int decimals) {
    text += ',';
    platform::appendFixed(text, value, decimals);
  };
  switch (layout) {
    case 0:
    case 1:
      text += '"';
      text += symbol;
      text += "\",\"";
      // Layouts 0 and 1 write the packed date as month/day/year. For example, 0x960315 gives 03
      // from bits 8 to 15, 15 from the low byte and 96 from above bit 16, so "03/15/96".
      appendHex(text, (date >> 8) & 0xFF, 2, '0');
      text += '/';
      appendHex(text, date & 0xFF, 2, '0');
      text += '/';
      appendHex(text, date >> 16, 2, '0');
      text += '"';
      for (float v : {q.high, q.low, q.close}) number(v, 3);
      number(q.volume, 0);
      if (layout == 1) {
        number(q.open, 3);
        // Layout 1 always writes 0 for open interest, whatever the quote holds.
        number(0.0f, 0);
      }
      break;
    case 2:
      text += symbol;
      text += ',';
      appendHex(text, date, 6);
      for (float v : {q.high, q.low, q.close}) number(v, 3);
      number(q.volume, 0);
      break;
    case 4:
      text += symbol;
      number(q.close, 3);
      break;
    default:
      text += symbol;
      text += ',';
      appendHex(text, date, 6);
      for (float v : {q.open, q.high, q.low, q.close}) number(v, 4);
      number(q.volume, 0);
      number(q.openInterest, 0);
      break;
  }
  text += '\n';
}

// ---- shared capture routines ----

void Converter::storeQuote(const QuoteRecord& quote) {
  // With no store the quote is dropped quietly, and convertFile aborts after the line.
  if (!store_) return;
  // Parsers that take a packed date as it came (a date kept from a header,
  // a service's own packed digits) reach here without a calendar check; a
  // day that does not exist would be written into a price file as if it
  // did.
  long yymmdd = unpackDate(quote.date);
  float date;
  std::string problem;
  if (yymmdd == 0) problem = "it has no date";
  // The year goes in as three digits, taken from the unpacked number. For example, 960315 passes
  // year 96, month 3 and day 15.
  if (yymmdd == 0 || !io::dateFromParts(static_cast<int>(yymmdd / 10000), 3, static_cast<int>(yymmdd / 100 % 100),
                                        static_cast<int>(yymmdd % 100), currentYear(), date, &problem)) {
    output_.reportText("QMX - Quote for %s refused: %s\n", quote.symbolText().c_str(), problem.c_str());
    ++state_.refusedQuotes;
    return;
  }
  uint8_t bytes[kQuoteRecordSize];
  encodeQuote(quote, bytes);
  // A negative count means the add failed. The store is then dropped, and convertFile reports it
  // as too many quotes after the current line.
  int count = store_->add(bytes);
  if (count < 0) {
    store_.reset();
    return;
  }
  stored_ = count;
  // The progress panel shows the current quote only at every twentieth stored quote.
  if (stored_ % 20 == 0 && progressWindow_ >= 0 && ui_.interactive()) {
    char text[80];
    std::snprintf(text, sizeof text, "%-8s %lx #%4d", quote.symbolText().c_str(),
                  static_cast<unsigned long>(quote.date), stored_);
    ui_.writeAt(progressWindow_, 1, 1, text, platform::colour::kPanel);
  }
}

// Returns 1 or 0. A quote is refused when it has an empty symbol, a negative volume or low, a low
// above the close, or a high below the close; for example, low 10 with close 9 is refused.
int Converter::isValidQuote(const QuoteRecord& q) {
  if (debug())
    output_.reportText("%s,%6lx,%.3f,%.3f,%.3f,%.3f,%.0f\n", q.symbolText().c_str(), static_cast<unsigned long>(q.date),
                       q.open, q.high, q.low, q.close, q.volume);
  // A number no float holds (an overflowing field) is no quote: stored, it
  // would stop the update run at its numeric check.
  for (float v : {q.high, q.low, q.close, q.volume, q.open, q.openInterest}) {
    if (!std::isfinite(v)) return 0;
  }
  if (q.symbol[0] == 0) return 0;
  if (q.volume < 0 || q.low < 0 || q.low > q.close || q.high < q.close) return 0;
  return 1;
}

int Converter::quoteDateFromTime(int month, int day, int year, int hour, int minute, const std::string& halfDay) {
  // A full year is reduced to years since 1900, so 1996 becomes 96.
  if (year >= 1900) year -= 1900;
  if (halfDay == "PM") hour += 12;
  // Calendar arithmetic only: no time zone and no daylight saving can move
  // a day.
  std::tm tm{};
  tm.tm_year = year;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  std::time_t t = timegm(&tm);
  // A time before 9:30 belongs to the previous day, and a weekend day steps back to Friday. For
  // example, Monday at 08:00 goes to Sunday 23:59:59, then Saturday, then Friday, which is packed.
  // After 400 steps it gives up and leaves quoteDate unchanged; the result is 1 either way.
  for (int guard = 0; guard < 400; ++guard) {
    std::tm now{};
    gmtime_r(&t, &now);
    double clock = now.tm_hour + now.tm_min / 60.0;
    if (clock >= 9.5) {
      if (now.tm_wday == 0 || now.tm_wday == 6) {
        t -= 86400;
        continue;
      }
      state_.quoteDate = packDate(now.tm_year, now.tm_mon + 1, now.tm_mday);
      return 1;
    }
    // Steps back to 23:59:59 of the previous day.
    t -= now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec + 1;
  }
  return 1;
}

// The date comes from quoteDateFromTime as a side effect in state_.quoteDate, which is why that
// field is read afterwards.
uint32_t Converter::fileQuoteDate() {
  const FileStamp& s = state_.fileStamp;
  quoteDateFromTime(s.month, s.day, s.year, s.hour, s.minute, s.halfDay);
  return state_.quoteDate;
}

void Converter::readFileStamp(int64_t modified) {
  std::time_t t = static_cast<std::time_t>(modified);
  std::tm tm{};
  localtime_r(&t, &tm);
  FileStamp& s = state_.fileStamp;
  s.year = tm.tm_year;
  s.month = tm.tm_mon + 1;
  s.day = tm.tm_mday;
  s.hour = tm.tm_hour;
  s.minute = tm.tm_min;
  s.halfDay = "AM";
  // Hours above 12 are turned to PM, which quoteDateFromTime undoes: 15:40 is kept as 3 PM and
  // read back as 15:40. Hours 0 to 12 stay AM as they are.
  if (s.hour > 12) {
    s.halfDay = "PM";
    s.hour -= 12;
  }
}

void Converter::readToday() {
  platform::LocalTime now = env_.localTime();
  state_.today = TodayDate{now.year - 1900, now.month, now.day, now.weekday};
}

int Converter::currentYear() {
  // A year of 0 means no today has been read yet, so the clock is asked once.
  if (state_.today.year == 0) readToday();
  return state_.today.year + 1900;
}

namespace {

void refuseLine(run::Output& output, const std::string& problem, const std::string& line) {
  // A newline is added only when the quoted line lacks one, so each refusal ends on a line of its
  // own.
  bool ends = !line.empty() && line.back() == '\n';
  output.reportText("QMX - Quote refused, %s:\n%s%s", problem.c_str(), line.c_str(), ends ? "" : "\n");
}

}  // namespace

bool Converter::captureDate(int year, int yearDigits, int month, int day, const std::string& line, uint32_t& packed) {
  float date;
  std::string problem;
  if (!io::dateFromParts(year, yearDigits, month, day, currentYear(), date, &problem)) {
    refuseLine(output_, problem, line);
    ++state_.refusedQuotes;
    return false;
  }
  // `packed` is written only on success; on failure the caller's value is left as it was.
  packed = packDateNumber(static_cast<long>(date));
  return true;
}

bool Converter::captureDate(std::string_view text, const std::string& line, uint32_t& packed) {
  float date;
  std::string problem;
  if (!io::readDate(text, currentYear(), date, &problem)) {
    // The generic answer is replaced by one that quotes the text that failed.
    if (problem == "not a date") problem = "'" + std::string(text) + "' is not a date";
    refuseLine(output_, problem, line);
    ++state_.refusedQuotes;
    return false;
  }
  packed = packDateNumber(static_cast<long>(date));
  return true;
}

int Converter::readColumnQuote(const ColumnLayout& layout, const std::string& line, QuoteRecord& record) {
  auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  if (line.empty()) return 0;
  // A quote line starts with a letter, with '&', or with a digit followed by a letter.
  bool starts = isLetter(line[0]) || line[0] == '&' ||
                (std::isdigit(static_cast<unsigned char>(line[0])) && line.size() > 1 && isLetter(line[1]));
  if (!starts) return 0;
  // A leading "B." is skipped before the symbol is read.
  size_t at = line.rfind("B.", 0) == 0 ? 2 : 0;
  char word[8] = {};
  if (std::sscanf(line.c_str() + at, "%7s", word) != 1) return 0;
  std::string symbol = platform::upperCase(word);
  size_t place = line.find(word, at);
  // The symbol as written must match its uppercase form, so a word with lowercase letters, such as
  // "ibm", gives 0.
  if (place == std::string::npos || line.compare(place, symbol.size(), symbol) != 0) return 0;
  record.setSymbol(symbol);
  record.date = state_.quoteDate;

  auto price = [&](int column) {
    std::string text = columnText(line, column, layout.width);
    for (char& c : text) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    return parsePrice(text.c_str(), layout.width);
  };
  bool noVolume = false;
  // A negative slash column searches from the start of the line.
  size_t slashFrom = static_cast<size_t>(std::max<int>(0, layout.slash));
  std::string volumeText = columnText(line, layout.volume, layout.width);
  for (char& c : volumeText) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // A '/' at or after the slash column, or a blank volume column, means the line has no volume;
  // the volume is then 0.
  if ((slashFrom < line.size() && line.find('/', slashFrom) != std::string::npos) ||
      volumeText.find_first_not_of(' ') == std::string::npos) {
    record.volume = 0;
    noVolume = true;
  } else {
    record.volume = price(layout.volume);
    if (record.volume < 0) return 0;
    if (layout.volumeDivisor != 0) record.volume /= static_cast<float>(layout.volumeDivisor);
  }
  record.close = price(layout.last);
  // When the last column has a price, the other columns are read, and a line with no volume and no
  // high or low takes the close for all four prices. Otherwise high and low come from the
  // alternative columns, and close and open copy the high.
  if (record.close > 0) {
    record.high = price(layout.high);
    record.low = price(layout.low);
    record.open = price(layout.open);
    if (noVolume && record.high < 0 && record.low < 0) record.high = record.low = record.open = record.close;
  } else {
    record.high = price(layout.altHigh);
    record.low = price(layout.altLow);
    record.close = record.high;
    record.open = record.close;
  }
  return 1;
}

void Converter::appendNoQuote(const std::string& symbol, const std::string& serviceCode) {
  platform::TextWriter out(env_);
  // The file is NOQUOTE. followed by the first three characters of the service code. If it cannot
  // be opened, the symbol is dropped with no message.
  if (!out.append("NOQUOTE." + serviceCode.substr(0, 3))) return;
  out.write(symbol + "\n");
  out.close();
}

int Converter::readFfnLine(const std::string& line) {
  // The scan " %511[^,],%f,%f,%f,%f,%f,%f", read by hand: the symbol is
  // the text up to the first comma after leading white space, and each
  // number must follow a comma directly.
  float v[6] = {};
  const char* p = line.c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* comma = std::strchr(p, ',');
  int n = 0;
  std::string symbolText;
  if (*p && p != comma) {
    symbolText.assign(p, comma ? static_cast<size_t>(comma - p) : std::strlen(p));
    symbolText.resize(std::min<size_t>(symbolText.size(), kMaxCaptureLine));
    n = 1;
    // `n` counts the fields read, the symbol included. A number that fails to read stops the loop
    // before `n` grows, and the loop stops at seven fields, so any seventh number is ignored.
    for (const char* at = comma; at && *at == ',' && n < 7; ++n) {
      const char* end = readNumber(at + 1, line.c_str() + line.size(), v[n - 1]);
      if (!end) break;
      at = end;
    }
  }
  const char* symbol = symbolText.c_str();
  QuoteRecord& q = work_;
  // One, four or six numbers are accepted; any other count gives 0. For example, "IBM,101.5" gives
  // n 2, and all four prices become 101.5 with volume 0.
  switch (n) {
    case 2:
      q.high = q.low = q.close = q.open = v[0];
      q.volume = q.openInterest = 0;
      break;
    case 5:
      q.high = v[0];
      q.low = v[1];
      q.close = v[2];
      q.volume = v[3];
      q.open = q.openInterest = 0;
      break;
    case 7:
      q.open = v[0];
      q.high = v[1];
      q.low = v[2];
      q.close = v[3];
      q.volume = v[4];
      q.openInterest = v[5];
      break;
    default:
      return 0;
  }
  std::string text = symbol;
  // A longer first field would be cut into another security's symbol.
  if (text.size() > kQuoteSymbolLength) {
    output_.logText("QMX - Symbol %s is longer than 8 characters; its quote is skipped\r\n", text.c_str());
    return 0;
  }
  // FFN lines carry no date, so the quote takes the date convertFile set from the file name.
  q.date = state_.quoteDate;
  q.setSymbol(text);
  if (!isValidQuote(q)) return 0;
  storeQuote(q);
  return 1;
}

// Without a store, or when `at` gives no record, the default record is returned.
QuoteRecord Converter::storedAt(int i) const {
  QuoteRecord q;
  if (store_ && store_->at(i)) decodeQuote(store_->at(i), q);
  return q;
}

}  // namespace qmx::convert
