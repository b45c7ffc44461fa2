// The driver of a fuzz target built without libFuzzer (g++, the plain and
// the sanitizer builds): every seed once, then random mutations of them
// for a while. It knows nothing of coverage, so it finds less than
// libFuzzer does, but it needs no clang, and CI runs every target with it
// on every change.
//
//   fuzz_NAME_replay [--seconds N] [--seed N] [--max-len N] [--artifacts DIR] [--write-seeds DIR] PATH...
//
// PATH is a seed file or a directory of them. A mutation flips, sets,
// inserts, cuts or repeats bytes, or splices two inputs; the generator
// starts from a fixed number, so a run repeats the inputs of the last one
// (how far it gets depends on the machine). An input that crashes is
// written to DIR/crash-<n> before the process dies, to be replayed alone:
// fuzz_NAME_replay DIR/crash-<n>.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

using Bytes = std::vector<uint8_t>;

// The input under test, for the crash handlers: they may only make
// system calls, so it is kept where they can reach it without allocating.
const uint8_t* gInput = nullptr;
size_t gInputSize = 0;
char gCrashPath[4096] = "crash-input";

extern "C" void writeCrashInput() {
  static volatile sig_atomic_t written = 0;
  if (written || gInput == nullptr) return;
  written = 1;
  int fd = ::open(gCrashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < gInputSize) {
    ssize_t n = ::write(fd, gInput + done, gInputSize - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  static const char kSaid[] = "\nfuzz replay: the input that failed is in ";
  [[maybe_unused]] ssize_t w = ::write(2, kSaid, sizeof kSaid - 1);
  w = ::write(2, gCrashPath, std::strlen(gCrashPath));
  w = ::write(2, "\n", 1);
}

void onFatalSignal(int signal) {
  writeCrashInput();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

// The sanitizers call this before they end the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

bool readFile(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void collect(const std::string& given, std::vector<std::string>& files) {
  // A target may change its working directory: it is handed whole paths.
  char* whole = ::realpath(given.c_str(), nullptr);
  std::string path = whole ? whole : given;
  std::free(whole);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "fuzz replay: no such file or directory %s\n", path.c_str());
    std::exit(2);
  }
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // Name order, so that a run repeats the last one's inputs.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) collect(path + "/" + name, files);
}

void runOne(const Bytes& input) {
  // An empty vector may have no storage; the target still gets a pointer.
  static const uint8_t kNothing = 0;
  gInput = input.empty() ? &kNothing : input.data();
  gInputSize = input.size();
  LLVMFuzzerTestOneInput(gInput, gInputSize);
}

class Mutator {
 public:
  Mutator(uint64_t seed, size_t maxLength) : random_(seed), maxLength_(maxLength) {}

  Bytes mutate(const std::vector<Bytes>& pool) {
    Bytes out = pool[pick(pool.size())];
    int steps = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < steps; ++i) step(out, pool);
    if (out.size() > maxLength_) out.resize(maxLength_);
    return out;
  }

 private:
  size_t pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  uint8_t interesting() {
    static const uint8_t kValues[] = {0,   1,   0x7F, 0x80, 0xFF, 0xFE, '\r', '\n', ',', '.', '/', '\\', '|',
                                      ' ', '0', '9',  0x1A, 0x1B, '-',  '@',  'A',  'z', '=', '(', ')'};
    return kValues[pick(sizeof kValues)];
  }
  void step(Bytes& out, const std::vector<Bytes>& pool) {
    switch (pick(8)) {
      case 0:  // one bit
        if (!out.empty()) out[pick(out.size())] ^= static_cast<uint8_t>(1u << pick(8));
        break;
      case 1:  // one byte, any value
        if (!out.empty()) out[pick(out.size())] = static_cast<uint8_t>(pick(256));
        break;
      case 2:  // one byte, a value that means something to a reader
        if (!out.empty()) out[pick(out.size())] = interesting();
        break;
      case 3: {  // bytes inserted
        size_t at = pick(out.size() + 1), n = 1 + pick(8);
        Bytes more(n);
        for (auto& b : more) b = pick(2) ? interesting() : static_cast<uint8_t>(pick(256));
        out.insert(out.begin() + static_cast<long>(at), more.begin(), more.end());
        break;
      }
      case 4: {  // a range cut out
        if (out.empty()) break;
        size_t at = pick(out.size()), n = 1 + pick(std::min<size_t>(out.size() - at, 64));
        out.erase(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + n));
        break;
      }
      case 5: {  // a range repeated elsewhere
        if (out.empty()) break;
        size_t from = pick(out.size()), n = 1 + pick(std::min<size_t>(out.size() - from, 64));
        Bytes piece(out.begin() + static_cast<long>(from), out.begin() + static_cast<long>(from + n));
        size_t to = pick(out.size() + 1);
        out.insert(out.begin() + static_cast<long>(to), piece.begin(), piece.end());
        break;
      }
      case 6: {  // the end cut off
        if (!out.empty()) out.resize(pick(out.size()));
        break;
      }
      default: {  // spliced with another input
        const Bytes& other = pool[pick(pool.size())];
        if (other.empty()) break;
        size_t keep = pick(out.size() + 1), from = pick(other.size());
        out.resize(keep);
        out.insert(out.end(), other.begin() + static_cast<long>(from), other.end());
        break;
      }
    }
  }

  std::mt19937_64 random_;
  size_t maxLength_;
};

int writeSeeds(const std::string& directory) {
  std::vector<qmx::fuzz::Seed> seeds = qmx::fuzz::seeds();
  if (seeds.empty()) {
    std::printf("this target's seeds are kept as they are\n");
    return 0;
  }
  ::mkdir(directory.c_str(), 0755);
  for (const auto& seed : seeds) {
    std::string path = directory + "/" + seed.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "fuzz replay: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  std::printf("%zu seeds written to %s\n", seeds.size(), directory.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  uint64_t seed = 1;
  size_t maxLength = 1 << 16;
  std::string artifacts = ".";
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fuzz replay: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--seconds") {
      seconds = std::atof(value().c_str());
    } else if (arg == "--seed") {
      seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--max-len") {
      maxLength = std::strtoul(value().c_str(), nullptr, 10);
    } else if (arg == "--artifacts") {
      artifacts = value();
    } else if (arg == "--write-seeds") {
      return writeSeeds(value());
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr,
                   "usage: %s [--seconds N] [--seed N] [--max-len N] [--artifacts DIR] [--write-seeds DIR] PATH...\n",
                   argv[0]);
      return 2;
    } else {
      paths.push_back(arg);
    }
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::snprintf(gCrashPath, sizeof gCrashPath, "%s/crash-%d", artifacts.c_str(), static_cast<int>(::getpid()));
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(writeCrashInput);
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(signal, onFatalSignal);

  std::vector<std::string> files;
  for (const auto& path : paths) collect(path, files);
  std::vector<Bytes> pool;
  for (const auto& file : files) {
    Bytes input;
    if (!readFile(file, input)) {
      std::fprintf(stderr, "fuzz replay: cannot read %s\n", file.c_str());
      return 2;
    }
    runOne(input);
    pool.push_back(std::move(input));
  }
  if (pool.empty()) pool.emplace_back();

  Mutator mutator(seed, maxLength);
  long runs = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (seconds > 0 && std::chrono::steady_clock::now() < until) {
    Bytes input = mutator.mutate(pool);
    runOne(input);
    ++runs;
    // Some mutants join the pool, so that changes add up over a run.
    if (runs % 16 == 0 && pool.size() < 4 * files.size() + 64) pool.push_back(std::move(input));
  }
  gInput = nullptr;
  std::printf("%zu seeds and %ld mutations ran\n", files.size(), runs);
  return 0;
}
