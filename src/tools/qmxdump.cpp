// qmxdump: prints a data directory's securities, or one security's price
// records, as CSV lines, through the same classes the update run uses.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "io/data_directory.h"
#include "io/master_directory.h"
#include "platform/dos_path.h"
#include "platform/env.h"

namespace {

using qmx::io::DataDirectory;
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

// The shortest text that reads back to the same 32-bit float.
std::string number(float value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string dateNumber(float date) { return std::to_string(std::lround(date)); }

// HHMMSS with its leading zero, as the time of day is written.
std::string timeNumber(float time) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%06ld", std::lround(time));
  return buffer;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "qmxdump: %s\n", message.c_str());
  return 1;
}

const char kUsage[] =
    "usage: qmxdump DIR                 list the securities of a data directory\n"
    "       qmxdump DIR SYMBOL [SERIES] list one security's price records; SERIES is a\n"
    "                                   periodicity (D, W, M, I) or a file name (F12)\n"
    "       qmxdump DIR FILE            list the price records of one file (F12, F12.DAT)\n"
    "\n"
    "DIR is read as MetaStock when it holds MASTER, EMASTER or XMASTER, otherwise as\n"
    "PRO. Security lines are symbol,name,file,first,last,periodicity,fields,count;\n"
    "price lines are date,open,high,low,close,volume,openinterest (date,time,... for\n"
    "an intraday series). Dates are YYYMMDD numbers (1261207 is 12/07/2026).\n"
    "Damage is reported on standard error; exit code 1 when DIR, SYMBOL or SERIES\n"
    "cannot be read or found.\n";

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
                csvField(info.fileName).c_str(), dateNumber(info.firstDate).c_str(),
                dateNumber(info.lastDate).c_str(), static_cast<char>(info.periodicity), info.fieldCount, count);
  }
  return 0;
}

// `which` picks one series of a symbol held more than once: a periodicity
// letter or a file name. Without it the first is printed, and when there
// are more the user is told which one that was.
int listPrices(DataDirectory& directory, const std::string& symbol, const std::string& which) {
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
      if (namesFile(info, symbol)) return listPrices(directory, info.symbol, symbol);
    }
  }
  if (series.empty()) return fail("no security " + symbol + " in " + directory.path());

  size_t chosen = series.size();
  if (which.empty()) {
    chosen = 0;
  } else {
    for (size_t i = 0; i < series.size() && chosen == series.size(); ++i) {
      bool periodicity = which.size() == 1 && std::toupper(static_cast<unsigned char>(which[0])) == series[i].periodicity;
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
    std::fprintf(stderr, "qmxdump: %s has %zu series: %s; printing %s\n", symbol.c_str(), series.size(),
                 held.c_str(), info.fileName.c_str());
  }

  if (!findSeries(directory, symbol, chosen)) return fail("no security " + symbol + " in " + directory.path());
  auto file = directory.newPriceFile();
  if (!file->open()) return fail("cannot open the price file of " + symbol);
  bool intraday = info.periodicity == 'I' && info.fieldCount > 5;
  PriceRecord r;
  while (file->readPrice(r)) {
    std::string time = intraday ? timeNumber(r.time) + "," : std::string();
    std::printf("%s,%s%s,%s,%s,%s,%s,%s\n", dateNumber(r.date).c_str(), time.c_str(), number(r.open).c_str(),
                number(r.high).c_str(), number(r.low).c_str(), number(r.close).c_str(), number(r.volume).c_str(),
                number(r.openInterest).c_str());
  }
  file->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2 || argc > 4) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  auto& env = qmx::platform::Env::standard();
  std::string path = argv[1];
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
    return fail(!why.empty() ? "cannot read " + why : metaStock ? "cannot read MASTER in " + path : "cannot open " + path);
  }

  int rc = argc >= 3 ? listPrices(*directory, argv[2], argc == 4 ? argv[3] : "") : listSecurities(*directory);
  if (rc == 0 && damaged > 0) rc = 1;
  std::fflush(stdout);
  return rc;
}
