// System calls per security of a run of the real build/qmx, counted by
// strace -f -c (skipped, saying so, when strace is not installed), for:
//   MetaStock daily    one new day at the end of each F<n>.DAT
//   PRO daily          one new day at the end of each .PRO file
//   570 back           a day missing 570 records before the end of each
//                      F<n>.DAT, put in its place
// Each case has its own data (directories of 250 securities with 2,500
// records each, already updated once so that the symbol index is built).
// A run with quotes for securities 1 .. N-1 is counted, then a run with a
// quote for security 0 alone (the run's own cost: settings, index,
// directories, log, journal); their difference divided by the N-2 extra
// securities is the cost of one security.
//
//   build/syscall_bench                 N = 1,000
//   build/syscall_bench --securities=N
//   build/syscall_bench --case=msp|pro|back   one case
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/codec.h"
#include "io/dates.h"
#include "io/master_directory.h"
#include "io/pro_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace qmx;

constexpr int kPerDirectory = 250;
constexpr int kRecords = 2500;
constexpr int kBack = 570;

enum class Case { MetaStockDaily, ProDaily, OlderDay };

std::vector<float> tradingDays(int count) {
  std::vector<float> days;
  int serial = io::daySerial(100, 1, 3);
  while (static_cast<int>(days.size()) < count) {
    int w = io::weekdayOfSerial(serial);
    if (w >= 1 && w <= 5) days.push_back(io::dateFromOffset(serial, 0));
    ++serial;
  }
  return days;
}

std::string symbolOf(int s) { return "S" + std::to_string(s); }

std::string dateText(float date) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f", date);
  return text;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Fixture {
  fs::path root;
  int securities = 0;
  std::vector<float> days;
  float missing = 0;  // the day each file lacks (570 back), or 0
  int next = 0;       // index of the next day to quote
};

// Price records for `dates` as F<n>.DAT holds them: a header record
// counting records + 1, then 7 MBF fields a record.
std::vector<uint8_t> datFile(const std::vector<float>& dates) {
  std::vector<uint8_t> bytes(28 * (dates.size() + 1), 0);
  io::encodeFixed16(bytes.data() + 2, static_cast<uint16_t>(dates.size() + 1));
  for (size_t r = 0; r < dates.size(); ++r) {
    float v[7] = {dates[r], 10, 11, 9, 10.5f, 1000, 0};
    for (int k = 0; k < 7; ++k) io::ieeeToMbf(v[k], bytes.data() + 28 * (r + 1) + 4 * static_cast<size_t>(k));
  }
  return bytes;
}

std::vector<uint8_t> proFile(const std::vector<float>& dates) {
  std::vector<uint8_t> bytes(static_cast<size_t>(io::kProRecordSize) * dates.size(), 0);
  for (size_t r = 0; r < dates.size(); ++r) {
    uint8_t* p = bytes.data() + io::kProRecordSize * r;
    io::encodeFixed16(p, static_cast<uint16_t>(io::offsetFromDate(dates[r], io::kProBaseSerial)));
    float v[6] = {10, 11, 9, 10.5f, 1000, 0};
    for (int k = 0; k < 6; ++k) io::encodeFloat(p + 2 + 4 * k, v[k]);
  }
  return bytes;
}

Fixture makeFixture(Case which, int securities) {
  Fixture f;
  f.securities = securities;
  f.root = fs::temp_directory_path() / ("qmx-syscalls-" + std::to_string(static_cast<int>(which)));
  fs::remove_all(f.root);
  fs::create_directories(f.root);
  f.days = tradingDays(kRecords + 10);
  // The warm-up run adds one day at the end: the missing day is then
  // kBack records before it.
  std::vector<float> dates(f.days.begin(), f.days.begin() + kRecords);
  if (which == Case::OlderDay) {
    f.missing = dates[kRecords + 1 - kBack - 1];
    dates.erase(dates.begin() + (kRecords - kBack));
  }
  f.next = kRecords;
  std::string dirs, formats;
  if (which == Case::ProDaily) {
    fs::create_directories(f.root / "PRO");
    auto bytes = proFile(dates);
    for (int s = 0; s < securities; ++s) writeBytes((f.root / "PRO" / (symbolOf(s) + ".PRO")).string(), bytes);
    dirs = "\t" + (f.root / "PRO").string();
    formats = "\tPRO";
  } else {
    auto bytes = datFile(dates);
    for (int d = 0; d * kPerDirectory < securities; ++d) {
      std::string path = (f.root / ("D" + std::to_string(d))).string();
      io::MasterDirectory directory(path, platform::Env::standard());
      directory.create();
      int here = std::min(kPerDirectory, securities - d * kPerDirectory);
      for (int s = 0; s < here; ++s) {
        io::SecurityInfo info;
        info.symbol = info.name = symbolOf(d * kPerDirectory + s);
        info.periodicity = 'D';
        info.fieldCount = 7;
        info.firstDate = dates.front();
        info.lastDate = dates.back();
        directory.addSecurity(info);
        writeBytes(path + "/F" + std::to_string(s + 1) + ".DAT", bytes);
      }
      directory.close();
      // One directory a line, as qmx.cnf is written.
      dirs += (d ? ",\r\n\t\t" : "\t") + path;
      formats += d ? ",\r\n\t\tMSP" : "\tMSP";
    }
  }
  std::ofstream(f.root / "qmx.cnf") << "DATA_DIR = (" << dirs << ")\r\nDATA_FORMAT = (" << formats
                                    << ")\r\nASCII_OUTPUT_FORMAT = 2\r\nMAX_SYMBOLS = " << securities * 2 << "\r\n";
  return f;
}

// Runs qmx -a Q.PRN in the fixture without a terminal, as cron does; the
// system calls strace counted, or -1.
long countedRun(const Fixture& f, const std::string& quotes, const std::string& name) {
  std::ofstream(f.root / "Q.PRN") << quotes;
  // Kept with the data (QMX_BENCH_KEEP=1) for a look at which calls.
  std::string counts = (f.root / ("strace-" + name + ".txt")).string();
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(f.root.c_str()) != 0) _exit(126);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open("run.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execlp("strace", "strace", "-f", "-c", "-o", counts.c_str(), QMX_PATH, "-a", "Q.PRN", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "qmx ended with status %d in %s (see run.out)\n", WEXITSTATUS(status), f.root.c_str());
    return -1;
  }
  std::ifstream in(counts);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    // "100.00 seconds usecs/call calls [errors] total"
    if (words.size() >= 5 && words.back() == "total") return std::atol(words[3].c_str());
  }
  return -1;
}

std::string dailyQuotes(const Fixture& f, int from, int to, float date) {
  std::string text;
  for (int s = from; s < to; ++s) text += symbolOf(s) + "," + dateText(date) + ",11,9,10.25,1200\n";
  return text;
}

void measure(Case which, const char* name, int n) {
  Fixture f = makeFixture(which, n);
  // The first run builds the symbol index and reads every file whole.
  if (countedRun(f, dailyQuotes(f, 0, n, f.days[static_cast<size_t>(f.next++)]), "first") < 0) return;
  long many, one;
  if (which == Case::OlderDay) {
    many = countedRun(f, dailyQuotes(f, 1, n, f.missing), "many");
    one = countedRun(f, dailyQuotes(f, 0, 1, f.missing), "one");
  } else {
    float day = f.days[static_cast<size_t>(f.next++)];
    many = countedRun(f, dailyQuotes(f, 1, n, day), "many");
    one = countedRun(f, dailyQuotes(f, 0, 1, day), "one");
  }
  if (many < 0 || one < 0) return;
  std::printf("%-18s %8ld %8ld %10.2f\n", name, many, one, static_cast<double>(many - one) / (n - 2));
  if (!std::getenv("QMX_BENCH_KEEP")) fs::remove_all(f.root);
}

}  // namespace

int main(int argc, char** argv) {
  int n = 1000;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--securities=", 13) == 0) n = std::max(3, std::atoi(argv[i] + 13));
    if (std::strncmp(argv[i], "--case=", 7) == 0) only = argv[i] + 7;
  }
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    std::printf("strace is not installed: no system calls counted (skipped)\n");
    return 0;
  }
  std::printf("System calls of %s -a Q.PRN (strace -f -c), %d securities of %d records\n", QMX_PATH, n, kRecords);
  std::printf("%-18s %8s %8s %10s\n", "case", "N-1", "1", "per sec.");
  if (only.empty() || only == "msp") measure(Case::MetaStockDaily, "MetaStock daily", n);
  if (only.empty() || only == "pro") measure(Case::ProDaily, "PRO daily", n);
  if (only.empty() || only == "back") measure(Case::OlderDay, "570 records back", n);
  return 0;
}
