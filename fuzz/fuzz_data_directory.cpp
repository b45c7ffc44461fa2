// Fuzz target: a working directory with a MetaStock and a PRO data
// directory, its symbol index and a quote file, all from the input, read
// the way qmxdump reads them and then updated by a whole run.
//
// The input is cut at every "QMX|" into parts. The first part holds the
// options (a byte past its end counts as 0):
//   byte 0  the quote file's layout: ASCII_OUTPUT_FORMAT 0, 1, 2, 3, 6, 7,
//           8, 9, 99 or a custom layout (F_TYPE C), by the byte modulo 10
//   byte 1  bits: 1 SKIP_MISSING_SYMBOLS, 2 the PRO directory listed first
//           (a missing symbol is then added there), 4 VERIFY_IX N,
//           8 VERIFY_MSP_FILES, 16 double hashing, 32 a person at the keys
//           who names every missing symbol and puts it in directory 1,
//           64 a second run over what the first one left
//   byte 2  MAX_SYMBOLS / 8 (0: the default)
//   byte 3  MAX_LOOKBACK (0: the default)
// Every later part is a file: its first byte picks the name from kFiles
// (modulo their number), the rest is its bytes. A name given twice takes
// the later part.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "fuzz_support.h"
#include "io/data_directory.h"
#include "platform/mem_env.h"
#include "platform/ui.h"
#include "run/run_state.h"
#include "run/update_run.h"

namespace {

using namespace qmx;

constexpr std::string_view kSeparator = "QMX|";

// Beside the working directory's own files, the files of the two data
// directories MS (MetaStock) and PRO.
const char* const kFiles[] = {
    "MS/MASTER",   "MS/EMASTER",  "MS/XMASTER",  "MS/F1.DAT",   "MS/F2.DAT",   "MS/F3.DAT",
    "MS/F1.DOP",   "MS/F255.DAT", "MS/F256.MWD", "MS/F257.MWD", "PRO/CCC.PRO", "PRO/DDD.PRO",
    "PRO/EEE.PRO", "QMXSYM.IX",   "QMXSYM.DB",   "QUOTES.PRN",  "MS/F2.DOP",
};
constexpr size_t kFileCount = sizeof kFiles / sizeof kFiles[0];

const int kLayouts[] = {0, 1, 2, 3, 6, 7, 8, 9, 99, -1};

std::string work() { return std::string(fuzz::kMemoryRoot) + "/work"; }

// A person who answers the missing-symbol form: the symbol's own name, in
// the first directory.
class AnsweringUi : public platform::PlainUi {
 public:
  using PlainUi::PlainUi;
  bool interactive() const override { return true; }
  platform::FormResult runForm(
      int, int, int, int, const std::string&, std::vector<platform::FormField>& fields,
      const std::vector<platform::Key>&,
      const std::function<bool(platform::Key, size_t, std::vector<platform::FormField>&)>&) override {
    if (++forms_ > 20) {
      lastKey_ = platform::kKeyEsc;
      return platform::FormResult::Cancelled;
    }
    if (fields.size() >= 2) {
      if (fields[0].value.empty()) fields[0].value = "FUZZ INC";
      fields[1].value = " 1";
    }
    lastKey_ = platform::kKeyEnter;
    return platform::FormResult::Accepted;
  }

 private:
  int forms_ = 0;
};

// What qmxdump does with a directory: every security listed and its
// records read.
void readAsDump(platform::Env& env, int type, const std::string& path) {
  auto directory = io::makeDirectory(type, path, env);
  directory->setDamageReporter([](const std::string&, const std::string&) {});
  if (!directory->open()) return;
  io::SecurityInfo info;
  std::vector<io::PriceRecord> records(64);
  int securities = 0;
  while (directory->next(info) && ++securities < 600) {
    if (type == io::kProDirectory) directory->describeFull(info);
    auto file = directory->newPriceFile();
    if (!file->open()) continue;
    for (int rounds = 0; rounds < 64 && file->nextRecord() < file->count(); ++rounds) {
      if (file->readPrices(records.data(), static_cast<int>(records.size())) <= 0) break;
    }
    file->close();
  }
  for (const char* symbol : {"AAA", "BBB", "CCC"}) {
    for (int rec = directory->find(symbol), n = 0; rec != 0 && n < 8; rec = directory->findNext(symbol), ++n) {
      directory->describe(info);
    }
  }
}

int runOnce(platform::MemEnv& env, uint8_t flags, const std::string& options) {
  AnsweringUi answering(fuzz::nullScreen());
  platform::PlainUi plain(fuzz::nullScreen());
  platform::Ui& ui = (flags & 32) ? static_cast<platform::Ui&>(answering) : plain;
  run::Program program(env, ui);
  auto& s = program.settings;
  int layout = kLayouts[fuzz::byteAt(options, 0) % 10];
  if (layout < 0) {
    s.F_TYPE = "C";
    s.ASCII_FORMAT_DEF = "sxdhlcvoi";
  } else {
    s.ASCII_OUTPUT_FORMAT = layout;
  }
  s.SKIP_MISSING_SYMBOLS = (flags & 1) ? 1 : 0;
  bool proFirst = (flags & 2) != 0;
  s.DATA_DIR[0] = proFirst ? "PRO" : "MS";
  s.DATA_DIR[1] = proFirst ? "MS" : "PRO";
  s.DATA_FORMAT_CODE[0] = proFirst ? io::kProDirectory : io::kMasterDirectory;
  s.DATA_FORMAT_CODE[1] = proFirst ? io::kMasterDirectory : io::kProDirectory;
  s.DATA_DIR_LISTED = 2;
  if (flags & 4) s.VERIFY_IX = "N";
  s.VERIFY_MSP_FILES = (flags & 8) ? 1 : 0;
  if (flags & 16) s.HASH = "D";
  if (fuzz::byteAt(options, 2) != 0) s.MAX_SYMBOLS = fuzz::byteAt(options, 2) * 8;
  if (fuzz::byteAt(options, 3) != 0) s.MAX_LOOKBACK = fuzz::byteAt(options, 3);
  int result = -1;
  try {
    run::UpdateRun run(program);
    result = run.run({"-a", "QUOTES.PRN"});
    run.closeRunWindows();
  } catch (const run::RunAbort&) {
  }
  // QMX_FUZZ_SHOW=1 tells what the run made of an input.
  if (std::getenv("QMX_FUZZ_SHOW") != nullptr) {
    std::vector<uint8_t> log;
    env.readFile(work() + "/QMX.LOG", log);
    std::fprintf(stderr, "run result %d; QMX.LOG:\n%.*s\n", result, static_cast<int>(log.size()),
                 reinterpret_cast<const char*>(log.data()));
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool checked = (fuzz::requireMemoryRootAbsent(), true);
  (void)checked;
  std::vector<std::string> parts = fuzz::splitParts(data, size, kSeparator);
  platform::MemEnv env(work());
  env.setTime(fuzz::fixedDay());
  env.makeDirectories(work() + "/MS");
  env.makeDirectories(work() + "/PRO");
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    const char* name = kFiles[static_cast<uint8_t>(parts[i][0]) % kFileCount];
    env.writeFile(work() + "/" + name, parts[i].substr(1));
  }
  const std::string& options = parts[0];
  uint8_t flags = fuzz::byteAt(options, 1);

  readAsDump(env, io::kMasterDirectory, "MS");
  readAsDump(env, io::kProDirectory, "PRO");
  runOnce(env, flags, options);
  if (flags & 64) runOnce(env, flags, options);
  return 0;
}

namespace qmx::fuzz {

namespace {

void addSecurity(io::DataDirectory& dir, const std::string& symbol, int fields, int records, float firstDate) {
  io::SecurityInfo info;
  info.symbol = symbol;
  info.name = symbol + " INC";
  info.periodicity = 'D';
  info.fieldCount = static_cast<uint8_t>(fields);
  info.firstDate = info.lastDate = firstDate;
  if (!dir.addSecurity(info) || !dir.findWithPeriodicity(symbol, 'D')) return;
  auto file = dir.newPriceFile();
  if (!file->open() || !file->seek(1, 0)) return;
  for (int i = 0; i < records; ++i) {
    float close = 20.0f + static_cast<float>(i);
    io::PriceRecord r{firstDate + static_cast<float>(i), close + 1, close - 1, close, 1000.0f + 10 * i, close, 0};
    file->writePrice(r);
  }
  file->close();
}

// The parts of an input holding the files of `env` that kFiles names.
std::vector<std::string> filesOf(platform::MemEnv& env, const std::string& options) {
  std::vector<std::string> parts{options};
  for (size_t i = 0; i < kFileCount; ++i) {
    std::vector<uint8_t> bytes;
    if (!env.readFile(work() + "/" + kFiles[i], bytes)) continue;
    parts.push_back(std::string(1, static_cast<char>(i)) + std::string(bytes.begin(), bytes.end()));
  }
  return parts;
}

const char kQuotes[] =
    "AAA,1261209,30,31,29,30.5,5000,0\n"
    "BBB,1261206,25,26.5,24,26,4000,0\n"
    "CCC,1261203,21,22.5,20,22,3000,0\n"
    "CCC,1261210,27,28,26,27.5,3500,0\n"
    "DDD,1261201,19,20.5,18,20,2500,0\n"
    "NEW,1261209,28,29,27,28.5,2600,0\n";

}  // namespace

std::vector<Seed> seeds() {
  std::vector<Seed> out;
  platform::PlainUi ui(nullScreen());
  {
    // Two securities in each format and a quote for each, and one for a
    // symbol that is missing; then the same after a run made the index.
    platform::MemEnv env(work());
    env.setTime(fixedDay());
    env.makeDirectories(work() + "/MS");
    env.makeDirectories(work() + "/PRO");
    auto ms = io::makeDirectory(io::kMasterDirectory, "MS", env);
    ms->create();
    addSecurity(*ms, "AAA", 7, 6, 1261201);
    addSecurity(*ms, "BBB", 5, 6, 1261201);
    ms.reset();
    auto pro = io::makeDirectory(io::kProDirectory, "PRO", env);
    pro->open();
    addSecurity(*pro, "CCC", 7, 6, 1261201);
    addSecurity(*pro, "DDD", 7, 4, 1261201);
    pro.reset();
    env.writeFile(work() + "/QUOTES.PRN", std::string(kQuotes));
    out.push_back({"two-directories", joinParts(filesOf(env, std::string("\x03\x01", 2)), kSeparator)});
    out.push_back({"add-missing-to-pro", joinParts(filesOf(env, std::string("\x03\x02", 2)), kSeparator)});
    out.push_back({"add-missing-to-master", joinParts(filesOf(env, std::string("\x03\x20", 2)), kSeparator)});
    runOnce(env, 1, std::string("\x03\x01", 2));
    out.push_back({"with-index", joinParts(filesOf(env, std::string("\x03\x41", 2)), kSeparator)});
  }
  {
    // MASTER full, the rest in XMASTER with F<n>.MWD files.
    platform::MemEnv env(work());
    env.setTime(fixedDay());
    env.makeDirectories(work() + "/MS");
    env.makeDirectories(work() + "/PRO");
    auto ms = io::makeDirectory(io::kMasterDirectory, "MS", env);
    ms->create();
    for (int i = 0; i < 257; ++i) addSecurity(*ms, "S" + std::to_string(i), 5, i == 0 || i >= 254 ? 3 : 0, 1261201);
    ms.reset();
    env.remove(work() + "/MS/EMASTER");
    env.writeFile(work() + "/QUOTES.PRN", std::string("S256,1261209,30,31,29,30.5,5000,0\nS0,1261209,1,2,1,2,3,0\n"));
    out.push_back({"xmaster", joinParts(filesOf(env, std::string("\x03\x01", 2)), kSeparator)});
  }
  {
    // Other layouts of the quote file.
    platform::MemEnv env(work());
    env.makeDirectories(work() + "/PRO");
    auto pro = io::makeDirectory(io::kProDirectory, "PRO", env);
    pro->open();
    addSecurity(*pro, "CCC", 7, 3, 1261201);
    pro.reset();
    env.writeFile(work() + "/QUOTES.PRN", std::string("CCC,20261209,30,31,29,30.5,5000,0\n12/10/2026 4 5 6\n"));
    out.push_back({"layout-custom", joinParts(filesOf(env, std::string("\x09\x03", 2)), kSeparator)});
    env.writeFile(work() + "/QUOTES.PRN", std::string("Date Close\n12/10/26 31.5\n12/11/2026 32\n"));
    out.push_back({"layout-columns", joinParts(filesOf(env, std::string("\x08\x03", 2)), kSeparator)});
  }
  return out;
}

}  // namespace qmx::fuzz
