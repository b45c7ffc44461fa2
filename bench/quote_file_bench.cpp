// A bulk import: a quote file of 1,000,000 lines (100 securities of 10,000
// days each, SYM,YYYYMMDD,H,L,C,V) applied by the real update run to one
// MetaStock directory whose securities hold one day each, against a bare
// loop that reads the same file with getline(3) and converts its four
// numbers per line with strtof. CPU time of each (the disk is no part of
// what is compared: the run's syncs are left out) and their ratio.
//
//   build/quote_file_bench              1,000,000 lines
//   build/quote_file_bench --lines=N    about N lines
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "io/dates.h"
#include "platform/ui.h"
#include "run/update_run.h"

namespace {

namespace fs = std::filesystem;
using namespace qmx;
using namespace qmx::bench;

constexpr int kSecurities = 100;

std::vector<float> tradingDays(int count) {
  std::vector<float> days;
  for (int serial = io::daySerial(80, 1, 2); static_cast<int>(days.size()) < count; ++serial) {
    int w = io::weekdayOfSerial(serial);
    if (w >= 1 && w <= 5) days.push_back(io::dateFromOffset(serial, 0));
  }
  return days;
}

// The directory, qmx.cnf and the quote file; the run's working directory.
std::string makeFixture(int perSecurity) {
  std::string root = (fs::temp_directory_path() / "qmx-quote-file-bench").string();
  fs::remove_all(root);
  fs::create_directories(root + "/D");
  std::vector<float> days = tradingDays(perSecurity + 1);
  std::vector<uint8_t> master(53 * (kSecurities + 1), 0);
  put16(master.data(), kSecurities);
  put16(master.data() + 2, kSecurities);
  for (int s = 0; s < kSecurities; ++s) {
    std::vector<uint8_t> dat(56, 0);
    put16(dat.data() + 2, 2);
    float v[7] = {days[0], 10, 11, 9, 10.5f, 1000, 0};
    for (int k = 0; k < 7; ++k) io::ieeeToMbf(v[k], dat.data() + 28 + 4 * k);
    fillMasterRecord(master.data() + 53 * (s + 1), s + 1, "S" + std::to_string(s), days[0], days[0]);
    FILE* out = std::fopen((root + "/D/F" + std::to_string(s + 1) + ".DAT").c_str(), "wb");
    std::fwrite(dat.data(), 1, dat.size(), out);
    std::fclose(out);
  }
  FILE* out = std::fopen((root + "/D/MASTER").c_str(), "wb");
  std::fwrite(master.data(), 1, master.size(), out);
  std::fclose(out);
  FILE* cnf = std::fopen((root + "/qmx.cnf").c_str(), "wb");
  std::fprintf(cnf, "DATA_DIR = (%s/D)\r\nDATA_FORMAT = (MSP)\r\nASCII_OUTPUT_FORMAT = 2\r\nMAX_SYMBOLS = 200\r\n",
               root.c_str());
  std::fclose(cnf);
  FILE* quotes = std::fopen((root + "/Q.PRN").c_str(), "wb");
  for (int s = 0; s < kSecurities; ++s) {
    for (int d = 1; d <= perSecurity; ++d) {
      int month, day, year;
      io::splitDate(days[static_cast<size_t>(d)], month, day, year);
      float close = 10.0f + static_cast<float>((s * 7 + d) % 400) / 8.0f;
      std::fprintf(quotes, "S%d,%d%02d%02d,%.3f,%.3f,%.3f,%d\n", s, 1900 + year, month, day, close + 0.5f,
                   close - 0.25f, close, 1000 + (d * 37) % 90000);
    }
  }
  std::fclose(quotes);
  return root;
}

class NoSyncEnv : public platform::PosixEnv {
 public:
  using PosixEnv::PosixEnv;
  int syncData(int) override { return 0; }
  int syncFileSystem(int) override { return 0; }
  int syncDirectory(const std::string&) override { return 0; }
};

double runImport(const std::string& root, int& exitCode) {
  FILE* screen = std::fopen("/dev/null", "w");
  double start = cpuSeconds();
  {
    platform::PlainUi ui(screen);
    NoSyncEnv env(root);
    run::Program program(env, ui);
    utl::loadConfig(program.settings, program.env);
    run::UpdateRun run(program);
    exitCode = run.run({"-a", "Q.PRN"});
  }
  double seconds = cpuSeconds() - start;
  std::fclose(screen);
  return seconds;
}

// The least any reader of the file does: every line, every number.
double readFloor(const std::string& path, double& checksum) {
  double start = cpuSeconds();
  FILE* in = std::fopen(path.c_str(), "r");
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, in) > 0) {
    char* p = std::strchr(line, ',');
    p = p ? std::strchr(p + 1, ',') : nullptr;
    while (p) {
      checksum += std::strtof(p + 1, &p);
      p = std::strchr(p, ',');
    }
  }
  std::free(line);
  std::fclose(in);
  return cpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  int lines = 1000000;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--lines=", 8) == 0) lines = std::atoi(argv[i] + 8);
  int perSecurity = std::max(1, lines / kSecurities);
  std::string root = makeFixture(perSecurity);
  double checksum = 0;
  double floor = readFloor(root + "/Q.PRN", checksum);
  int exitCode = 0;
  double run = runImport(root, exitCode);
  std::printf("%10s %10s %10s %8s %6s\n", "lines", "run (s)", "floor (s)", "ratio", "exit");
  std::printf("%10d %10.3f %10.3f %8.2f %6d\n", perSecurity * kSecurities, run, floor, run / floor, exitCode);
  if (checksum == 0) std::printf("(no numbers read)\n");
  if (!std::getenv("QMX_BENCH_KEEP")) fs::remove_all(root);
  return exitCode == 0 ? 0 : 1;
}
