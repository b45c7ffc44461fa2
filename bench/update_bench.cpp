// A daily update of N securities, spread over MetaStock directories of 250
// securities with about 2,500 records each and one new quote per security,
// timed through the real update run (durable: journal, grouped syncs), the
// same run with every sync left out, a baseline that performs only the bare
// file operations such an update needs (open, read the last record, append
// one record, rewrite the header and the MASTER record, close), and that
// baseline with an fdatasync of each file written. Prints the times and
// their ratios. The run is timed with MAX_SYMBOLS sized for N and left at
// its default (an index the run grows to what the directories hold).
//
//   build/update_bench                 N = 1,000 and 10,000 (20,000 writes 1.4 GB)
//   build/update_bench --securities=N  one size
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "io/dates.h"
#include "io/master_directory.h"
#include "platform/ui.h"
#include "run/update_run.h"

namespace {

namespace fs = std::filesystem;
using namespace qmx;
using namespace qmx::bench;

constexpr int kPerDirectory = 250;
constexpr int kRecords = 2500;

struct Fixture {
  std::string root;
  int perDirectory = 0;
  std::string settings;  // qmx.cnf but for MAX_SYMBOLS
  int securities = 0;
  int directories = 0;
  float nextDate = 0;
  std::vector<float> days;
};

std::vector<float> tradingDays(int count) {
  std::vector<float> days;
  int serial = io::daySerial(100, 1, 3);
  while (static_cast<int>(days.size()) < count + 400) {
    int w = io::weekdayOfSerial(serial);
    if (w >= 1 && w <= 5) days.push_back(io::dateFromOffset(serial, 0));
    ++serial;
  }
  return days;
}

// With MAX_SYMBOLS sized for the securities, or left at its default (an
// index of 1,000), which the run must grow to what the directories hold.
void writeSettings(const Fixture& f, bool sizedIndex) {
  FILE* cnf = std::fopen((f.root + "/qmx.cnf").c_str(), "wb");
  std::fputs(f.settings.c_str(), cnf);
  if (sizedIndex) std::fprintf(cnf, "MAX_SYMBOLS = %d\r\n", f.securities * 2);
  std::fclose(cnf);
}

Fixture makeFixture(int securities) {
  Fixture f;
  f.securities = securities;
  f.root = (fs::temp_directory_path() / ("qmx-bench-" + std::to_string(securities))).string();
  fs::remove_all(f.root);
  fs::create_directories(f.root);
  f.days = tradingDays(kRecords);
  // QMX takes 50 directories: past 12,500 securities the directories hold
  // more than MASTER's 255, the rest in XMASTER.
  f.perDirectory = std::max(kPerDirectory, (securities + 49) / 50);
  f.directories = (securities + f.perDirectory - 1) / f.perDirectory;
  std::string dirs, formats;
  for (int d = 0; d < f.directories; ++d) {
    std::string path = f.root + "/D" + std::to_string(d);
    fs::create_directory(path);
    int here = std::min(f.perDirectory, securities - d * f.perDirectory);
    int inMaster = std::min(here, 255);
    std::vector<uint8_t> master(53 * static_cast<size_t>(inMaster + 1), 0);
    put16(master.data(), inMaster);
    put16(master.data() + 2, inMaster);
    std::vector<uint8_t> dat(28 * static_cast<size_t>(kRecords + 1), 0);
    put16(dat.data() + 2, kRecords + 1);
    for (int r = 0; r < kRecords; ++r) {
      float v[7] = {f.days[static_cast<size_t>(r)], 10, 11, 9, 10.5f, 1000, 0};
      for (int k = 0; k < 7; ++k) io::ieeeToMbf(v[k], dat.data() + 28 * (r + 1) + 4 * k);
    }
    for (int s = 0; s < inMaster; ++s) {
      std::string symbol = "S" + std::to_string(d * f.perDirectory + s);
      fillMasterRecord(master.data() + 53 * (s + 1), s + 1, symbol, f.days.front(), f.days[kRecords - 1]);
      FILE* out = std::fopen((path + "/F" + std::to_string(s + 1) + ".DAT").c_str(), "wb");
      std::fwrite(dat.data(), 1, dat.size(), out);
      std::fclose(out);
    }
    FILE* out = std::fopen((path + "/MASTER").c_str(), "wb");
    std::fwrite(master.data(), 1, master.size(), out);
    std::fclose(out);
    if (here > inMaster) {
      // Added as QMX adds them, then given the same history.
      io::MasterDirectory directory(path, platform::Env::standard());
      directory.open();
      for (int s = inMaster; s < here; ++s) {
        io::SecurityInfo info;
        info.symbol = info.name = "S" + std::to_string(d * f.perDirectory + s);
        info.periodicity = 'D';
        info.fieldCount = 7;
        info.firstDate = f.days.front();
        info.lastDate = f.days[kRecords - 1];
        if (!directory.addSecurity(info) || !directory.find(info.symbol)) continue;
        io::SecurityInfo added;
        directory.describe(added);
        FILE* prices = std::fopen((path + "/" + added.fileName).c_str(), "wb");
        std::fwrite(dat.data(), 1, dat.size(), prices);
        std::fclose(prices);
      }
      directory.close();
    }
    // One directory a line, as qmx.cnf is written: lines are read in
    // pieces of at most 126 characters.
    dirs += (d ? ",\r\n\t\t" : "\t") + path;
    formats += d ? ",\r\n\t\tMSP" : "\tMSP";
  }
  f.settings = "DATA_DIR = (" + dirs + ")\r\nDATA_FORMAT = (" + formats + ")\r\nASCII_OUTPUT_FORMAT = 2\r\n";
  writeSettings(f, true);
  f.nextDate = static_cast<float>(kRecords);
  return f;
}

// The disk without syncs: what durability costs is the difference.
class NoSyncEnv : public platform::PosixEnv {
 public:
  using PosixEnv::PosixEnv;
  int syncData(int) override { return 0; }
  int syncFileSystem(int) override { return 0; }
  int syncDirectory(const std::string&) override { return 0; }
};

double lastFlush = 0;

// One quote per security for the next trading day, through the real run.
double runUpdate(Fixture& f, bool durable = true, bool sizedIndex = true) {
  writeSettings(f, sizedIndex);
  float date = f.days[static_cast<size_t>(f.nextDate)];
  f.nextDate += 1;
  FILE* quotes = std::fopen((f.root + "/Q.PRN").c_str(), "wb");
  for (int s = 0; s < f.securities; ++s) std::fprintf(quotes, "S%d,%.0f,11,9,10.25,1200\n", s, date);
  std::fclose(quotes);
  FILE* screen = std::fopen("/dev/null", "w");
  double seconds;
  {
    platform::PlainUi ui(screen);
    platform::PosixEnv disk(f.root);
    NoSyncEnv noSync(f.root);
    run::Program program(durable ? static_cast<platform::Env&>(disk) : noSync, ui);
    utl::loadConfig(program.settings, program.env);
    run::UpdateRun run(program);
    auto start = std::chrono::steady_clock::now();
    run.run({"-a", "Q.PRN"});
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!durable) {
      // What it takes to put on the disk what that run left in memory.
      int fd = ::open(f.root.c_str(), O_RDONLY | O_DIRECTORY);
      auto flushStart = std::chrono::steady_clock::now();
      ::syncfs(fd);
      lastFlush = std::chrono::duration<double>(std::chrono::steady_clock::now() - flushStart).count();
      ::close(fd);
    }
  }
  std::fclose(screen);
  return seconds;
}

// The same update as bare file operations; `sync` adds an fdatasync of each
// price file and of each MASTER.
double runBaseline(Fixture& f, bool sync = false) {
  float date = f.days[static_cast<size_t>(f.nextDate)];
  f.nextDate += 1;
  auto start = std::chrono::steady_clock::now();
  for (int d = 0; d < f.directories; ++d) {
    std::string path = f.root + "/D" + std::to_string(d);
    int master = ::open((path + "/MASTER").c_str(), O_RDWR);
    int xmaster = ::open((path + "/XMASTER").c_str(), O_RDWR);
    int here = std::min(f.perDirectory, f.securities - d * f.perDirectory);
    for (int s = 0; s < here; ++s) {
      // Past MASTER's 255: XMASTER's 150-byte records and F<n>.MWD.
      bool extended = s >= 255;
      uint8_t rec[150];
      size_t size = extended ? 150 : 53;
      off_t at = extended ? 150L * (s - 254) : 53L * (s + 1);
      ::pread(extended ? xmaster : master, rec, size, at);
      std::string name = extended ? "/F" + std::to_string(s + 1) + ".MWD" : "/F" + std::to_string(rec[0]) + ".DAT";
      int fd = ::open((path + name).c_str(), O_RDWR);
      uint8_t header[4];
      ::pread(fd, header, 4, 0);
      int count = header[2] | header[3] << 8;
      uint8_t last[28];
      ::pread(fd, last, 28, 28L * (count - 1));
      uint8_t next[28];
      float v[7] = {date, 10, 11, 9, 10.25f, 1200, 0};
      for (int k = 0; k < 7; ++k) io::ieeeToMbf(v[k], next + 4 * k);
      ::pwrite(fd, next, 28, 28L * count);
      put16(header + 2, count + 1);
      ::pwrite(fd, header, 4, 0);
      io::ieeeToMbf(date, rec + 29);
      ::pwrite(extended ? xmaster : master, rec, size, at);
      if (sync) ::fdatasync(fd);
      ::close(fd);
    }
    if (sync) ::fdatasync(master);
    ::close(master);
    if (xmaster >= 0) {
      if (sync) ::fdatasync(xmaster);
      ::close(xmaster);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::map<int, Fixture> fixtures;
std::map<int, double> runTimes, defaultIndexTimes, noSyncTimes, flushTimes, baseTimes, syncedBaseTimes;

Fixture& fixtureFor(int n) {
  auto it = fixtures.find(n);
  if (it != fixtures.end()) return it->second;
  Fixture& f = fixtures[n] = makeFixture(n);
  runUpdate(f);  // builds the symbol index and scans every file once
  return f;
}

void BM_UpdateRun(benchmark::State& state) {
  Fixture& f = fixtureFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    double seconds = runUpdate(f);
    state.SetIterationTime(seconds);
    runTimes[f.securities] = seconds;
  }
}

void BM_UpdateRunDefaultIndex(benchmark::State& state) {
  Fixture& f = fixtureFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    double seconds = runUpdate(f, true, false);
    state.SetIterationTime(seconds);
    defaultIndexTimes[f.securities] = seconds;
  }
}

void BM_UpdateRunWithoutSyncs(benchmark::State& state) {
  Fixture& f = fixtureFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    double seconds = runUpdate(f, false);
    state.SetIterationTime(seconds);
    noSyncTimes[f.securities] = seconds;
    flushTimes[f.securities] = lastFlush;
  }
}

void BM_Baseline(benchmark::State& state) {
  Fixture& f = fixtureFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    double seconds = runBaseline(f);
    state.SetIterationTime(seconds);
    baseTimes[f.securities] = seconds;
  }
}

void BM_BaselineSyncEachFile(benchmark::State& state) {
  Fixture& f = fixtureFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    double seconds = runBaseline(f, true);
    state.SetIterationTime(seconds);
    syncedBaseTimes[f.securities] = seconds;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10000};
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--securities=", 13) == 0)
      sizes = {std::atoi(argv[i] + 13)};
    else
      rest.push_back(argv[i]);
  }
  for (int n : sizes) {
    benchmark::RegisterBenchmark("UpdateRun", BM_UpdateRun)
        ->Arg(n)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("UpdateRunDefaultIndex", BM_UpdateRunDefaultIndex)
        ->Arg(n)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("UpdateRunWithoutSyncs", BM_UpdateRunWithoutSyncs)
        ->Arg(n)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Baseline", BM_Baseline)
        ->Arg(n)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BaselineSyncEachFile", BM_BaselineSyncEachFile)
        ->Arg(n)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  // run: durable; no syncs: the same run with every sync left out, and
  // flush: one syncfs after it, the least any durable run must pay;
  // base+sync: the bare loop with an fdatasync of each file.
  // default: the same run with MAX_SYMBOLS left at its default.
  std::printf("\n%10s %9s %9s %9s %9s %9s %9s %9s %12s %9s\n", "securities", "run (ms)", "default", "def/run",
              "no syncs", "flush", "baseline", "base+sync", "run/(ns+fl)", "run/b+s");
  for (int n : sizes) {
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%10d %9.1f %9.1f %9.2f %9.1f %9.1f %9.1f %9.1f %12.2f %9.2f\n", n, runTimes[n] * 1000,
                defaultIndexTimes[n] * 1000, ratio(defaultIndexTimes[n], runTimes[n]), noSyncTimes[n] * 1000,
                flushTimes[n] * 1000, baseTimes[n] * 1000, syncedBaseTimes[n] * 1000,
                ratio(runTimes[n], noSyncTimes[n] + flushTimes[n]), ratio(runTimes[n], syncedBaseTimes[n]));
  }
  if (!std::getenv("QMX_BENCH_KEEP"))
    for (auto& [n, f] : fixtures) fs::remove_all(f.root);
  return 0;
}
