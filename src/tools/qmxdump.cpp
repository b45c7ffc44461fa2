// qmxdump: prints a data directory's securities, or one security's price
// records, as CSV lines, through the same classes the update run uses.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/data_directory.h"
#include "io/master_directory.h"
#include "platform/dos_path.h"
#include "platform/env.h"

namespace {

using qmx::io::DamageReporter;
using qmx::io::DataDirectory;
using qmx::io::PriceFile;
using qmx::io::PriceRecord;
using qmx::io::SecurityInfo;

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Standard output in large blocks, one write each: a dump of a whole
// directory is millions of fields, and a call per field or per line would
// cost more than reading the files.
class BlockOutput {
 public:
  explicit BlockOutput(std::FILE* out) : out_(out), buffer_(kBlockSize) {}
  ~BlockOutput() { flush(); }

  // Room for `n` more characters; commit() says where they ended.
  char* reserve(size_t n) {
    if (used_ + n > buffer_.size()) flush();
    if (n > buffer_.size()) buffer_.resize(n);
    return buffer_.data() + used_;
  }
  void commit(const char* end) { used_ = static_cast<size_t>(end - buffer_.data()); }

  static char* copy(char* p, const std::string& text) { return std::copy_n(text.data(), text.size(), p); }

  // False once a write has failed; what follows is dropped, since the
  // output is no longer whole.
  bool flush() {
    if (used_ > 0 && error_ == 0 && std::fwrite(buffer_.data(), 1, used_, out_) != used_) error_ = errno ? errno : EIO;
    used_ = 0;
    if (error_ == 0 && (std::fflush(out_) != 0 || std::ferror(out_))) error_ = errno ? errno : EIO;
    return error_ == 0;
  }
  int error() const { return error_; }

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  std::FILE* out_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  int error_ = 0;
};

// The most one price line takes after its prefix: eight fields of at most
// 20 characters and their commas.
constexpr size_t kMaxPriceLine = 8 * 21 + 1;

// The shortest text that reads back to the same 32-bit float. Whole
// numbers (volumes, open interest, many prices) take the integer
// conversion, several times faster, wherever it gives the same text: that
// is wherever the plain form is no longer than the exponent form
// (100000 is "1e+05").
char* putNumber(char* p, float value) {
  if (value >= -16777216.0f && value <= 16777216.0f) {
    auto whole = static_cast<int32_t>(value);
    if (static_cast<float>(whole) == value && !(whole == 0 && std::signbit(value))) {
      char* end = std::to_chars(p, p + 16, whole).ptr;
      size_t digits = static_cast<size_t>(end - p) - (whole < 0 ? 1 : 0);
      size_t zeros = 0;
      while (zeros + 1 < digits && end[-1 - static_cast<long>(zeros)] == '0') ++zeros;
      size_t significant = digits - zeros;
      // d[.ddd]e+0X: below 2^24 the exponent has one digit.
      if (digits <= significant + (significant > 1 ? 1 : 0) + 4) return end;
    }
  }
  // Prices in cents or eighths have at most three decimals. Below 16384
  // neighbouring floats are less than 0.001 apart, so such a decimal is the
  // only one of three places that reads back, and without its trailing
  // zeros the shortest; the plain form is then never the longer.
  if (value > -16384.0f && value < 16384.0f) {
    long thousandths = std::lround(static_cast<double>(value) * 1000.0);
    if (thousandths != 0 && static_cast<float>(static_cast<double>(thousandths) / 1000.0) == value) {
      if (thousandths < 0) *p++ = '-';
      long magnitude = std::labs(thousandths);
      p = std::to_chars(p, p + 8, magnitude / 1000).ptr;
      *p++ = '.';
      for (long fraction = magnitude % 1000, unit = 100; fraction != 0; fraction %= unit, unit /= 10) {
        *p++ = static_cast<char>('0' + fraction / unit);
      }
      return p;
    }
  }
  return std::to_chars(p, p + 24, value).ptr;
}

char* putDate(char* p, float date) { return std::to_chars(p, p + 20, std::lround(date)).ptr; }

// HHMMSS with its leading zero, as the time of day is written.
char* putTime(char* p, float time) {
  long t = std::lround(time);
  if (t < 0 || t > 999999) return p + std::snprintf(p, 21, "%06ld", t);
  for (int i = 5; i >= 0; --i, t /= 10) p[i] = static_cast<char>('0' + t % 10);
  return p + 6;
}

std::string dateNumber(float date) {
  char buffer[24];
  return std::string(buffer, putDate(buffer, date));
}

// The directory classes open their files for writing, as the update run
// needs them; a dump only reads, so it works on directories the user may
// not change (another user's, a read-only mount) and cannot change any.
class ReadOnlyEnv : public qmx::platform::PosixEnv {
 public:
  int open(const std::string& path, qmx::platform::OpenMode) override {
    return PosixEnv::open(path, qmx::platform::OpenMode::ReadOnly);
  }
  int openAs(const std::string& path, qmx::platform::OpenMode, std::string& local) override {
    return PosixEnv::openAs(path, qmx::platform::OpenMode::ReadOnly, local);
  }
};

int fail(const std::string& message) {
  std::fprintf(stderr, "qmxdump: %s\n", message.c_str());
  return 1;
}

const char kUsage[] =
    "usage: qmxdump DIR                 list the securities of a data directory\n"
    "       qmxdump DIR SYMBOL [SERIES] list one security's price records; SERIES is a\n"
    "                                   periodicity (D, W, M, I) or a file name (F12)\n"
    "       qmxdump DIR FILE            list the price records of one file (F12, F12.DAT)\n"
    "       qmxdump DIR --all           list the price records of every security\n"
    "       qmxdump DIR PATTERN         ... of every security whose symbol matches PATTERN\n"
    "                                   ('A*', 'IB?'; any letter case)\n"
    "\n"
    "DIR is read as MetaStock when it holds MASTER, EMASTER or XMASTER, otherwise as\n"
    "PRO. Security lines are symbol,name,file,first,last,periodicity,fields,count;\n"
    "price lines are date,open,high,low,close,volume,openinterest (date,time,... for\n"
    "an intraday series). With --all or a PATTERN each price line starts with the\n"
    "symbol; a symbol held more than once is followed by its file name (\"IBM F2.DAT\")\n"
    "so that its series stay apart. Dates are YYYMMDD numbers (1261207 is 12/07/2026).\n"
    "Damage is reported on standard error; exit code 1 when DIR, SYMBOL or SERIES\n"
    "cannot be read or found, when no symbol matches PATTERN, or after damage.\n";

// Whether a price file name is meant: "F12", "f12.dat" name F12.DAT.
bool namesFile(const SecurityInfo& info, const std::string& name) {
  std::string stem = info.fileName.substr(0, info.fileName.find('.'));
  return qmx::platform::equalsNoCase(info.fileName, name) || qmx::platform::equalsNoCase(stem, name);
}

bool looksLikeFileName(const std::string& text) {
  if (text.size() < 2 || std::toupper(static_cast<unsigned char>(text[0])) != 'F') return false;
  size_t i = 1;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == 1) return false;
  std::string rest = text.substr(i);
  return rest.empty() || qmx::platform::equalsNoCase(rest, ".DAT") || qmx::platform::equalsNoCase(rest, ".MWD");
}

// Positions the directory at the symbol's series number `index` (from 0).
bool findSeries(DataDirectory& directory, const std::string& symbol, size_t index) {
  if (!directory.find(symbol)) return false;
  for (size_t i = 0; i < index; ++i) {
    if (!directory.findNext(symbol)) return false;
  }
  return true;
}

int listSecurities(DataDirectory& directory) {
  SecurityInfo info;
  while (directory.next(info)) {
    int count = 0;
    if (directory.type() == qmx::io::kProDirectory) {
      count = directory.describeFull(info);
    } else {
      auto file = directory.newPriceFile();
      if (file->open()) {
        count = file->count();
        file->close();
      } else {
        std::fprintf(stderr, "qmxdump: cannot open %s for %s\n", info.fileName.c_str(), info.symbol.c_str());
      }
    }
    std::printf("%s,%s,%s,%s,%s,%c,%d,%d\n", csvField(info.symbol).c_str(), csvField(info.name).c_str(),
                csvField(info.fileName).c_str(), dateNumber(info.firstDate).c_str(), dateNumber(info.lastDate).c_str(),
                static_cast<char>(info.periodicity), info.fieldCount, count);
  }
  return 0;
}

// Prints the price records of an open file, each line after `prefix`. An
// F<n>.DAT holds at most 65534 records, so each file is one transfer; only
// a PRO file longer than that takes more. A read that fails is damage: the
// lines before it are printed, the exit code says they are not all.
void printRecords(PriceFile& file, const SecurityInfo& info, const std::string& prefix, BlockOutput& out,
                  std::vector<PriceRecord>& records, const DamageReporter& damage) {
  constexpr int kMostPerTransfer = 65536;
  bool intraday = info.periodicity == 'I' && info.fieldCount > 5;
  size_t longest = prefix.size() + kMaxPriceLine;
  for (;;) {
    int wanted = std::min(kMostPerTransfer, file.count() - file.nextRecord());
    if (wanted <= 0) break;
    if (records.size() < static_cast<size_t>(wanted)) records.resize(static_cast<size_t>(wanted));
    int got = file.readPrices(records.data(), wanted);
    for (int i = 0; i < got; ++i) {
      const PriceRecord& r = records[static_cast<size_t>(i)];
      char* p = BlockOutput::copy(out.reserve(longest), prefix);
      p = putDate(p, r.date);
      *p++ = ',';
      if (intraday) {
        p = putTime(p, r.time);
        *p++ = ',';
      }
      for (float field : {r.open, r.high, r.low, r.close, r.volume}) {
        p = putNumber(p, field);
        *p++ = ',';
      }
      p = putNumber(p, r.openInterest);
      *p++ = '\n';
      out.commit(p);
    }
    if (got < wanted) break;
  }
  if (file.error() != 0) damage(file.filePath(), std::string("cannot read: ") + std::strerror(file.error()));
}

// `which` picks one series of a symbol held more than once: a periodicity
// letter or a file name. Without it the first is printed, and when there
// are more the user is told which one that was.
int listPrices(DataDirectory& directory, const std::string& symbol, const std::string& which, BlockOutput& out,
               const DamageReporter& damage) {
  std::vector<SecurityInfo> series;
  for (int rec = directory.find(symbol); rec != 0; rec = directory.findNext(symbol)) {
    SecurityInfo info;
    directory.describe(info);
    series.push_back(info);
  }
  if (series.empty() && which.empty() && looksLikeFileName(symbol)) {
    SecurityInfo info;
    directory.seek(1, 0);
    while (directory.next(info)) {
      if (namesFile(info, symbol)) return listPrices(directory, info.symbol, symbol, out, damage);
    }
  }
  if (series.empty()) return fail("no security " + symbol + " in " + directory.path());

  size_t chosen = series.size();
  if (which.empty()) {
    chosen = 0;
  } else {
    for (size_t i = 0; i < series.size() && chosen == series.size(); ++i) {
      bool periodicity =
          which.size() == 1 && std::toupper(static_cast<unsigned char>(which[0])) == series[i].periodicity;
      if (periodicity || namesFile(series[i], which)) chosen = i;
    }
    if (chosen == series.size()) return fail("no series " + which + " of " + symbol + " in " + directory.path());
  }
  const SecurityInfo& info = series[chosen];
  if (which.empty() && series.size() > 1) {
    std::string held;
    for (const auto& s : series) {
      held += (held.empty() ? "" : ", ") + s.fileName + " (" + static_cast<char>(s.periodicity) + ")";
    }
    std::fprintf(stderr, "qmxdump: %s has %zu series: %s; printing %s\n", symbol.c_str(), series.size(), held.c_str(),
                 info.fileName.c_str());
  }

  if (!findSeries(directory, symbol, chosen)) return fail("no security " + symbol + " in " + directory.path());
  auto file = directory.newPriceFile();
  if (!file->open()) return fail("cannot open the price file of " + symbol);
  std::vector<PriceRecord> records;
  printRecords(*file, info, "", out, records, damage);
  file->close();
  return 0;
}

// Every security whose symbol matches `pattern`, in directory order, each
// line after its symbol. A symbol held more than once (as a daily and a
// weekly series, say) has its file name after it, "IBM F2.DAT", as the
// arguments that pick that series alone name it: the lines of one series
// never pass for another's. A pattern that matches nothing is an error;
// --all (`everything`) of an empty directory is not.
int dumpMatching(DataDirectory& directory, const std::string& pattern, bool everything, BlockOutput& out,
                 const DamageReporter& damage) {
  std::unordered_map<std::string, int> held;
  SecurityInfo info;
  directory.seek(1, 0);
  while (directory.next(info)) ++held[qmx::platform::upperCase(info.symbol)];

  int matched = 0;
  bool whole = true;
  std::vector<PriceRecord> records;
  directory.seek(1, 0);
  while (directory.next(info) && out.error() == 0) {
    if (!everything && !qmx::platform::wildcardMatch(pattern, info.symbol)) continue;
    ++matched;
    auto file = directory.newPriceFile();
    if (!file->open()) {
      std::fprintf(stderr, "qmxdump: cannot open %s for %s\n", info.fileName.c_str(), info.symbol.c_str());
      whole = false;
      continue;
    }
    bool twice = held[qmx::platform::upperCase(info.symbol)] > 1;
    std::string prefix = csvField(twice ? info.symbol + " " + info.fileName : info.symbol) + ",";
    printRecords(*file, info, prefix, out, records, damage);
    file->close();
  }
  if (matched == 0 && !everything) return fail("no security matches " + pattern + " in " + directory.path());
  return whole ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // --all stands after DIR or, as options often do, before it.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--all") std::swap(args[0], args[1]);
  bool everything = args.size() == 2 && args[1] == "--all";
  bool pattern = args.size() >= 2 && qmx::platform::hasWildcard(args[1]);
  if (args.empty() || args.size() > 3 || (pattern && args.size() > 2)) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  ReadOnlyEnv env;
  std::string path = args[0];
  qmx::platform::FileStatus status;
  if (!env.status(path, status) || !status.isDirectory) return fail("no directory " + path);

  // Damage is told as it is met; what can be trusted is still printed, and
  // the exit code says that it was not all.
  int damaged = 0;
  auto damage = [&damaged](const std::string& file, const std::string& problem) {
    std::fprintf(stderr, "qmxdump: %s: %s\n", file.c_str(), problem.c_str());
    ++damaged;
  };
  // EMASTER or XMASTER without MASTER is still a MetaStock directory: it
  // must not pass for an empty PRO directory.
  bool metaStock = false;
  for (const char* name : {"MASTER", "EMASTER", "XMASTER"}) {
    if (env.exists(qmx::platform::joinPath(path, name))) metaStock = true;
  }
  int type = metaStock ? qmx::io::kMasterDirectory : qmx::io::kProDirectory;
  auto directory = qmx::io::makeDirectory(type, path, env);
  directory->setDamageReporter(damage);
  if (!directory->open()) {
    const std::string& why = directory->openFailure();
    return fail(!why.empty() ? "cannot read " + why
                : metaStock  ? "cannot read MASTER in " + path
                             : "cannot open " + path);
  }

  BlockOutput out(stdout);
  int rc = 0;
  if (everything || pattern) {
    rc = dumpMatching(*directory, args[1], everything, out, damage);
  } else if (args.size() >= 2) {
    rc = listPrices(*directory, args[1], args.size() == 3 ? args[2] : "", out, damage);
  } else {
    rc = listSecurities(*directory);
  }
  if (rc == 0 && damaged > 0) rc = 1;
  // Output that did not reach its file (a full disk) is no dump.
  if (!out.flush()) {
    rc = fail(std::string("cannot write the output: ") + std::strerror(out.error()));
  }
  return rc;
}
