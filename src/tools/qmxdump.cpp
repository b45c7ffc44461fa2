// qmxdump: prints a data directory's securities, or one security's price
// records, as CSV lines, through the same classes the update run uses.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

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

int fail(const std::string& message) {
  std::fprintf(stderr, "qmxdump: %s\n", message.c_str());
  return 1;
}

void usage() {
  std::fprintf(stderr,
               "usage: qmxdump DIR           list the securities of a data directory\n"
               "       qmxdump DIR SYMBOL    list one security's price records\n");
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

int listPrices(DataDirectory& directory, const std::string& symbol) {
  if (!directory.find(symbol)) return fail("no security " + symbol + " in " + directory.path());
  auto file = directory.newPriceFile();
  if (!file->open()) return fail("cannot open the price file of " + symbol);
  PriceRecord r;
  while (file->readPrice(r)) {
    std::printf("%s,%s,%s,%s,%s,%s,%s\n", dateNumber(r.date).c_str(), number(r.open).c_str(),
                number(r.high).c_str(), number(r.low).c_str(), number(r.close).c_str(), number(r.volume).c_str(),
                number(r.openInterest).c_str());
  }
  file->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    usage();
    return 1;
  }
  auto& env = qmx::platform::Env::standard();
  std::string path = argv[1];
  qmx::platform::FileStatus status;
  if (!env.status(path, status) || !status.isDirectory) return fail("no directory " + path);

  auto damage = [](const std::string& file, const std::string& problem) {
    std::fprintf(stderr, "qmxdump: %s: %s\n", file.c_str(), problem.c_str());
  };
  bool metaStock = env.exists(qmx::platform::joinPath(path, "MASTER"));
  int type = metaStock ? qmx::io::kMasterDirectory : qmx::io::kProDirectory;
  auto directory = qmx::io::openDirectory(type, path, env, damage);
  if (!directory) return fail(metaStock ? "cannot read MASTER in " + path : "cannot open " + path);

  int rc = argc == 3 ? listPrices(*directory, argv[2]) : listSecurities(*directory);
  std::fflush(stdout);
  return rc;
}
