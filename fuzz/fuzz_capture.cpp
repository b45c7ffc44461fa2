// libFuzzer target: arbitrary bytes as a capture file for the converter
// driver (every capture kind it knows), and as quote lines for the custom
// layout reader and the shared capture routines.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "convert/converter.h"
#include "fuzz_seeds.h"
#include "platform/ui.h"
#include "quotes/capture_text.h"
#include "quotes/quote_layout.h"
#include "run/run_state.h"

namespace {

struct World {
  World() {
    char pattern[] = "/tmp/qmx-fuzz-XXXXXX";
    if (::mkdtemp(pattern) && ::chdir(pattern) == 0) dir = pattern;
    screen = std::fopen("/dev/null", "w");
    ui = new qmx::platform::PlainUi(screen);
    program = new qmx::run::Program(qmx::platform::Env::standard(), *ui);
    qmx::run::QuoteLayout::writeFormatFile("CSV.FMT", "sxdhlcvoi", program->env);
    std::FILE* fix = std::fopen("FIX.FMT", "w");
    std::fputs("TYPE=FIX\nSYMBOL = (1,1,6)\nDATE = (2,8,6)\nCLOSE = (3,15,8,2)\n", fix);
    std::fclose(fix);
  }
  std::string dir;
  std::FILE* screen;
  qmx::platform::PlainUi* ui;
  qmx::run::Program* program;
};

World& world();

// The scratch directory goes with the process (a replay run from the
// tests would otherwise leave one behind each time).
void removeScratch() {
  std::error_code ignored;
  if (!world().dir.empty()) std::filesystem::remove_all(world().dir, ignored);
}

World& world() {
  static World w;
  static bool cleanUp = std::atexit(removeScratch) == 0;
  (void)cleanUp;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  std::string bytes(reinterpret_cast<const char*>(data), size);

  // The whole input as one capture file, in a layout that the first byte
  // picks (6 reads Free Financial Network lines).
  std::FILE* capture = std::fopen("930112.CAP", "wb");
  std::fwrite(data, 1, size, capture);
  std::fclose(capture);
  static const int kLayouts[] = {0, 1, 2, 3, 4, 6, 9};
  auto& settings = w.program->settings;
  settings.ASCII_OUTPUT_FORMAT = static_cast<int16_t>(kLayouts[size > 0 ? data[0] % 7 : 0]);
  settings.F_TYPE = size > 1 && data[1] % 4 == 0 ? "Custom" : "";
  w.program->layout.loadLayout("CSV.FMT", w.program->env);
  qmx::convert::Converter converter(w.program->env, *w.ui, w.program->output, settings, w.program->switches,
                                    w.program->converter, w.program->layout);
  std::string quoteFile = "OUT.PRN";
  try {
    converter.convertCaptures("930112.CAP", quoteFile);
  } catch (const qmx::run::RunAbort&) {
  }
  converter.closeConvertWindows();

  // Each line through the custom layouts and the column reader.
  qmx::run::QuoteLayout fixed;
  fixed.loadLayout("FIX.FMT", w.program->env);
  qmx::convert::ColumnLayout columns{20, 30, 40, 50, 10, 30, 20, 8, 58, 100};
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    std::string line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    qmx::io::PriceRecord record;
    std::string symbol;
    w.program->layout.parseQuoteLine(line, record, symbol, 2026);
    fixed.parseQuoteLine(line, record, symbol, 2026);
    qmx::convert::QuoteRecord quote;
    converter.readColumnQuote(columns, line, quote);
    qmx::convert::parsePrice(line.c_str(), static_cast<int>(line.size() % 40));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}

// The seeds in fuzz/seeds/capture are captures as the services sent them.
std::vector<qmx::fuzz::Seed> qmx::fuzz::seeds() { return {}; }
