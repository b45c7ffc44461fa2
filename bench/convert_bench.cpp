// Conversion of captures into the quote file: one capture of 20,000 quotes
// (the most the quote store takes) and a pile of 50 such files, beside the
// time to merely read the same bytes line by line. Prints quotes per
// second and the ratio of conversion to reading.
//
// Two kinds of capture: Free Financial Network files (read as they come,
// not sorted) and Dow Jones //HQ history pages (200 securities of 100
// days a file), which are sorted and checked for duplicates as well.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "bench_fixture.h"
#include "convert/converter.h"
#include "platform/text_file.h"
#include "platform/ui.h"
#include "run/run_state.h"

namespace {

namespace fs = std::filesystem;
using namespace qmx;
using bench::cpuSeconds;

// Each Free Financial Network capture holds this many lines, each //HQ capture holds kQuotes / 100
// = 200 securities of 100 days, and the quotes/s counter counts this many quotes per file.
constexpr int kQuotes = 20000;

std::string root() {
  // The lambda runs once, on the first call: it wipes any directory left by an earlier run and
  // makes a fresh one, which then holds every capture and the program's files until main removes
  // it.
  static std::string dir = [] {
    auto path = fs::temp_directory_path() / "qmx-convert-bench";
    fs::remove_all(path);
    fs::create_directories(path);
    return path.string();
  }();
  return dir;
}

// Writes `files` captures of both kinds; returns their total size.
long makeCaptures(int files) {
  // A fixed seed, so every run writes the same captures.
  std::mt19937 random(11);
  long bytes = 0;
  for (int f = 0; f < files; ++f) {
    char name[64];
    // The directory carries the file count (F01, F50), so the sets for the two sizes stay apart.
    std::snprintf(name, sizeof name, "%s/F%02d/9301%02d.PRN", root().c_str(), files, f % 28 + 1);
    fs::create_directories(fs::path(name).parent_path());
    std::FILE* ffn = std::fopen(name, "wb");
    std::snprintf(name, sizeof name, "%s/Q%02d/C%02d.CAP", root().c_str(), files, f);
    fs::create_directories(fs::path(name).parent_path());
    std::FILE* rows = std::fopen(name, "wb");
    for (int i = 0; i < kQuotes; ++i) {
      // Symbols come from 5,000 names, and closes run from 10.00 to 109.99: a draw of 2537 gives
      // 10 + 25.37 = 35.37.
      int symbol = static_cast<int>(random() % 5000);
      float close = 10.0f + static_cast<float>(random() % 10000) / 100.0f;
      // fprintf returns the characters it wrote, so bytes grows by each line's length.
      bytes += std::fprintf(ffn, "S%d,%.2f,%.2f,%.2f,%.2f,%d,0\n", symbol, close, close + 1, close - 1, close,
                            static_cast<int>(random() % 90000));
    }
    for (int security = 0; security < kQuotes / 100; ++security) {
      std::fprintf(rows, "STOCK H%d\n DATE HIGH LOW CLOSE VOLUME\n", security);
      // Day d becomes month d / 28 + 1 and day d % 28 + 1: day 0 is 01/01/93, day 28 is 02/01/93
      // and day 99 is 04/16/93.
      for (int day = 0; day < 100; ++day) {
        float close = 10.0f + static_cast<float>(random() % 10000) / 100.0f;
        // High, low, close and volume end in their columns 8, 20, 31 and 42.
        std::fprintf(rows, "%02d/%02d/93%12.3f%12.3f%11.3f%11d\n", day / 28 + 1, day % 28 + 1, close + 1, close - 1,
                     close, static_cast<int>(random() % 90000));
      }
    }
    std::fclose(ffn);
    std::fclose(rows);
  }
  return bytes;
}

// layout goes into ASCII_OUTPUT_FORMAT; main passes 6 for the Free Financial Network files and 3
// for the //HQ pages.
double convertFiles(const std::string& pattern, int layout) {
  std::FILE* screen = std::fopen("/dev/null", "w");
  double seconds;
  {
    platform::PlainUi ui(screen);
    platform::PosixEnv env(root());
    run::Program program(env, ui);
    program.settings.ASCII_OUTPUT_FORMAT = static_cast<int16_t>(layout);
    convert::Converter converter(program.env, ui, program.output, program.settings, program.switches, program.converter,
                                 program.layout);
    std::string quoteFile = "OUT.PRN";
    double start = cpuSeconds();
    converter.convertCaptures(pattern, quoteFile);
    seconds = cpuSeconds() - start;
    converter.closeConvertWindows();
  }
  std::fclose(screen);
  return seconds;
}

// The floor for conversion: the same files through platform::TextReader, with every number in
// every line parsed and nothing stored.
double readLines(const std::string& pattern) {
  double start = cpuSeconds();
  long lines = 0;
  double total = 0;
  for (auto& entry : platform::Env::standard().findFiles(pattern)) {
    platform::TextReader reader(platform::Env::standard());
    // findFiles yields bare names, so the path is rebuilt from the pattern's directory.
    reader.open(fs::path(pattern).parent_path().string() + "/" + entry.name);
    std::string line;
    while (reader.readPiece(line, 511)) {
      ++lines;
      // Every number of the line, as any reader of it must.
      for (const char* p = line.c_str(); (p = std::strpbrk(p, "0123456789")) != nullptr;) {
        char* end;
        total += std::strtof(p, &end);
        // Resume after what strtof read; the one-character step keeps the loop moving should it
        // read nothing.
        p = end > p ? end : p + 1;
      }
    }
  }
  // DoNotOptimize keeps the count and sum alive, so the parsing cannot be optimized away.
  benchmark::DoNotOptimize(lines);
  benchmark::DoNotOptimize(total);
  return cpuSeconds() - start;
}

// Keyed as "conv-ffn-50" or "read-hq-1"; each entry holds the last iteration's CPU seconds, which
// feed both the counter and main's table.
std::map<std::string, double> seconds;

void measure(benchmark::State& state, const std::string& name, int files, const std::function<double()>& work) {
  // Both kinds of capture for a size are written together, by the first of its four benchmarks to
  // run, so the other three reuse them.
  static std::map<int, bool> made;
  if (!made[files]) {
    makeCaptures(files);
    made[files] = true;
  }
  for (auto _ : state) {
    double s = work();
    // With UseManualTime, the reported time is this CPU time of the work alone, not the wall time
    // of the loop.
    state.SetIterationTime(s);
    seconds[name] = s;
  }
  // With 50 files, 50 × 20,000 = 1,000,000 quotes in 2 s gives 500,000 quotes/s.
  state.counters["quotes/s"] = benchmark::Counter(static_cast<double>(files) * kQuotes / seconds[name]);
}

// dir("Q", 50) gives root/Q50 and dir("F", 1) gives root/F01, the directories makeCaptures writes.
std::string dir(const char* kind, int files) {
  char text[256];
  std::snprintf(text, sizeof text, "%s/%s%02d", root().c_str(), kind, files);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  for (int files : {1, 50}) {
    std::string n = std::to_string(files);
    benchmark::RegisterBenchmark(("ReadLines/ffn/" + n).c_str(),
                                 [files, n](benchmark::State& s) {
                                   measure(s, "read-ffn-" + n, files,
                                           [&] { return readLines(dir("F", files) + "/*.PRN"); });
                                 })
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Convert/ffn/" + n).c_str(),
                                 [files, n](benchmark::State& s) {
                                   measure(s, "conv-ffn-" + n, files,
                                           [&] { return convertFiles(dir("F", files) + "/*.PRN", 6); });
                                 })
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ReadLines/hq/" + n).c_str(),
                                 [files, n](benchmark::State& s) {
                                   measure(s, "read-hq-" + n, files,
                                           [&] { return readLines(dir("Q", files) + "/*.CAP"); });
                                 })
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Convert/hq/" + n).c_str(),
                                 [files, n](benchmark::State& s) {
                                   measure(s, "conv-hq-" + n, files,
                                           [&] { return convertFiles(dir("Q", files) + "/*.CAP", 3); });
                                 })
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-22s %12s %12s %8s\n", "capture", "convert (ms)", "read (ms)", "ratio");
  for (const char* kind : {"ffn", "hq"}) {
    for (int files : {1, 50}) {
      std::string n = std::to_string(files);
      // operator[] yields 0 for a benchmark that a filter left unrun, and r > 0 then keeps the
      // ratio from dividing by zero.
      double c = seconds[std::string("conv-") + kind + "-" + n], r = seconds[std::string("read-") + kind + "-" + n];
      std::printf("%-22s %12.1f %12.1f %8.2f\n", (std::string(kind) + " x" + n).c_str(), c * 1000, r * 1000,
                  r > 0 ? c / r : 0.0);
    }
  }
  fs::remove_all(root());
  return 0;
}
