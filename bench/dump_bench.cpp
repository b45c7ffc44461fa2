// `qmxdump DIR --all` over a MetaStock directory of 255 securities with
// 2,000 daily records each, against a bare loop that reads the same files
// (MASTER, then each F<n>.DAT with one read) and prints the same CSV with
// std::to_chars in 1 MiB blocks. qmxdump runs as the program users run, so
// its time includes starting the process; both write to /dev/null. The two
// outputs are compared byte for byte first, so that the loop is a fair
// stand-in. Prints the times and their ratio.
//
//   build/dump_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "io/dates.h"

// Passed to posix_spawn, so qmxdump gets this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qmx;
using namespace qmx::bench;

// fillMasterRecord stores the file number in one byte, so the 255 securities take F1.DAT through
// F255.DAT.
constexpr int kSecurities = 255;
constexpr int kRecords = 2000;
// Date, open, high, low, close, volume and open interest make 4 × 7 = 28 bytes a record.
constexpr int kFields = 7;

// Prices in cents that wander as prices do, volumes in round lots and no
// open interest, so that the numbers are as varied as real ones.
std::string makeDirectory() {
  std::string root = (fs::temp_directory_path() / "qmx-dump-bench").string();
  fs::remove_all(root);
  fs::create_directories(root);
  std::vector<float> days;
  // Only serials whose weekday is 1 through 5 are kept, until kRecords trading days are stored in
  // MetaStock's date form.
  for (int serial = io::daySerial(100, 1, 3); static_cast<int>(days.size()) < kRecords; ++serial) {
    int w = io::weekdayOfSerial(serial);
    if (w >= 1 && w <= 5) days.push_back(io::dateFromOffset(serial, 0));
  }
  std::mt19937 random(7);
  // A 53-byte header and one record per security; bytes 0 to 1 of the header hold the count that
  // bareDump reads back.
  std::vector<uint8_t> master(53 * static_cast<size_t>(kSecurities + 1), 0);
  put16(master.data(), kSecurities);
  put16(master.data() + 2, kSecurities);
  for (int s = 0; s < kSecurities; ++s) {
    // Record 0 is a header whose bytes 2 to 3 count the records including itself: 2,001, in 28 ×
    // 2,001 = 56,028 bytes.
    std::vector<uint8_t> dat(4 * kFields * static_cast<size_t>(kRecords + 1), 0);
    put16(dat.data() + 2, kRecords + 1);
    int cents = 1000 + static_cast<int>(random() % 20000);
    for (int r = 0; r < kRecords; ++r) {
      // The close wanders by at most a dollar a day and never drops below 50 cents.
      cents = std::max(50, cents + static_cast<int>(random() % 201) - 100);
      int open = cents + static_cast<int>(random() % 41) - 20;
      // High is at least the larger of open and close, and low at most the smaller but never under
      // one cent, so every bar holds together.
      int high = std::max(open, cents) + static_cast<int>(random() % 30);
      int low = std::max(1, std::min(open, cents) - static_cast<int>(random() % 30));
      float v[kFields] = {days[static_cast<size_t>(r)],
                          open / 100.0f,
                          high / 100.0f,
                          low / 100.0f,
                          cents / 100.0f,
                          static_cast<float>(100 * (1 + random() % 20000)),
                          0};
      for (int k = 0; k < kFields; ++k) io::ieeeToMbf(v[k], dat.data() + 4 * kFields * (r + 1) + 4 * k);
    }
    std::string symbol = "S" + std::to_string(s);
    fillMasterRecord(master.data() + 53 * (s + 1), s + 1, symbol, days.front(), days.back(), kFields);
    // The temporary stream writes and closes at the end of the statement.
    std::ofstream(root + "/F" + std::to_string(s + 1) + ".DAT", std::ios::binary)
        .write(reinterpret_cast<const char*>(dat.data()), static_cast<std::streamsize>(dat.size()));
  }
  std::ofstream(root + "/MASTER", std::ios::binary)
      .write(reinterpret_cast<const char*>(master.data()), static_cast<std::streamsize>(master.size()));
  return root;
}

// Empty when the file cannot be opened or examined, and cleared when a single read falls short of
// the file's size.
std::vector<uint8_t> readWhole(const std::string& path) {
  std::vector<uint8_t> bytes;
  int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  if (::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) bytes.clear();
  ::close(fd);
  return bytes;
}

// The least a dump can do: MASTER's symbols and file numbers, each price
// file in one read, every field through std::to_chars.
void bareDump(const std::string& root, std::FILE* out) {
  std::vector<uint8_t> master = readWhole(root + "/MASTER");
  std::vector<char> block(1 << 20);
  size_t used = 0;
  // The count comes from MASTER's first two bytes, and the loop also stops at the last whole
  // 53-byte record the file holds.
  int securities = master.size() >= 53 ? (master[0] | master[1] << 8) : 0;
  for (int s = 1; s <= securities && 53 * static_cast<size_t>(s + 1) <= master.size(); ++s) {
    const uint8_t* rec = master.data() + 53 * s;
    // The symbol sits space-padded in bytes 36 to 49. An all-blank field gives npos + 1 = 0 and so
    // an empty symbol.
    std::string symbol(reinterpret_cast<const char*>(rec + 36), 14);
    symbol.erase(symbol.find_last_not_of(' ') + 1);
    int fields = rec[4];
    // The file number comes from the record's first byte, not from its position in MASTER.
    std::vector<uint8_t> dat = readWhole(root + "/F" + std::to_string(rec[0]) + ".DAT");
    size_t size = 4 * static_cast<size_t>(fields);
    // The header's count less one, capped by the whole records present: 56,028 / 28 − 1 = 2,000. A
    // missing file gives 0.
    int records = dat.size() >= 4 ? (dat[2] | dat[3] << 8) - 1 : 0;
    records = std::min(records, static_cast<int>(dat.size() / size) - 1);
    for (int r = 1; r <= records; ++r) {
      // A line needs at most 14 + 1 + 24 + 6 × 25 + 1 = 190 bytes, so 256 free bytes always hold
      // the next one.
      if (used + 256 > block.size()) {
        std::fwrite(block.data(), 1, used, out);
        used = 0;
      }
      char* p = block.data() + used;
      std::memcpy(p, symbol.data(), symbol.size());
      p += symbol.size();
      *p++ = ',';
      const uint8_t* field = dat.data() + size * static_cast<size_t>(r);
      // The date is printed as a rounded integer, and the other fields in the shortest form that
      // to_chars gives a float, such as 12.5 or 0.
      p = std::to_chars(p, p + 24, std::lround(io::mbfToIeee(field))).ptr;
      for (int k = 1; k < fields; ++k) {
        *p++ = ',';
        p = std::to_chars(p, p + 24, io::mbfToIeee(field + 4 * k)).ptr;
      }
      *p++ = '\n';
      used = static_cast<size_t>(p - block.data());
    }
  }
  // The last partial block, and a flush, so all output falls inside the timed call.
  std::fwrite(block.data(), 1, used, out);
  std::fflush(out);
}

// Wall time from steady_clock, as timeQmxdump measures it; opening and closing the output are left
// out.
double timeBare(const std::string& root, const char* output) {
  std::FILE* out = std::fopen(output, "wb");
  auto start = std::chrono::steady_clock::now();
  bareDump(root, out);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(out);
  return seconds;
}

double timeQmxdump(const std::string& root, const char* output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to output, created or truncated.
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string program = QMXDUMP_PATH;
  std::string all = "--all";
  char* args[] = {program.data(), const_cast<char*>(root.c_str()), all.data(), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int status = -1;
  // If the spawn fails, status stays −1 and is reported below, though the time is still returned.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ) == 0) ::waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  // status is waitpid's raw value, so any nonzero exit is reported.
  if (status != 0) std::fprintf(stderr, "dump_bench: %s exited with status %d\n", QMXDUMP_PATH, status);
  return seconds;
}

// Set in main before the benchmarks run; both benchmark functions read it.
std::string root;
std::vector<double> qmxdumpTimes, bareTimes;

void BM_QmxdumpAll(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = timeQmxdump(root, "/dev/null");
    state.SetIterationTime(seconds);
    qmxdumpTimes.push_back(seconds);
  }
}

void BM_BareLoop(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = timeBare(root, "/dev/null");
    state.SetIterationTime(seconds);
    bareTimes.push_back(seconds);
  }
}

// v is a copy, so sorting leaves the caller's times alone. An even count takes the upper middle,
// and 9 runs take the 5th.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string contents(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  root = makeDirectory();
  // The same lines, or the comparison means nothing (this also brings the
  // files into the page cache for both).
  std::string mine = root + "/qmxdump.csv", bare = root + "/bare.csv";
  // Both write real files here, to be compared byte for byte.
  timeQmxdump(root, mine.c_str());
  timeBare(root, bare.c_str());
  std::string a = contents(mine), b = contents(bare);
  // Empty output is rejected too, since two empty files would match even when qmxdump printed
  // nothing.
  if (a != b || a.empty()) {
    std::fprintf(stderr, "dump_bench: qmxdump and the bare loop print different lines (%zu and %zu bytes)\n", a.size(),
                 b.size());
    return 1;
  }
  long lines = std::count(a.begin(), a.end(), '\n');

  benchmark::RegisterBenchmark("QmxdumpAll", BM_QmxdumpAll)
      ->UseManualTime()
      ->Iterations(9)
      ->Unit(benchmark::kMillisecond);
  // Nine runs each, timed by the clocks the functions pass to SetIterationTime.
  benchmark::RegisterBenchmark("BareLoop", BM_BareLoop)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  double q = median(qmxdumpTimes), l = median(bareTimes);
  std::printf("\n%d securities x %d records, %ld lines, %zu bytes (medians of %zu runs)\n", kSecurities, kRecords,
              lines, a.size(), qmxdumpTimes.size());
  std::printf("%14s %14s %18s\n", "qmxdump (ms)", "bare loop (ms)", "qmxdump / bare");
  // The ratio is left at 0 when the bare loop's median is 0.
  std::printf("%14.1f %14.1f %18.2f\n", q * 1000, l * 1000, l > 0 ? q / l : 0.0);
  // Setting QMX_BENCH_KEEP keeps the directory, with both CSVs, for inspection.
  if (!std::getenv("QMX_BENCH_KEEP")) fs::remove_all(root);
  return 0;
}
