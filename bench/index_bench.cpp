// Symbol index lookups at 1,000 to 20,000 securities: the index is sized
// for the securities as an update run sizes it (single hashing, the
// default), filled with ticker-like symbols of one to five letters, then
// each symbol is looked up in turn. Prints, per size: ns per lookup, keys
// compared per lookup, the slots a reader probing QMXSYM.IX itself would
// compare (what the file's five-character hash costs), and ns per insertion.
//
//   build/index_bench                  N = 1,000, 5,000, 10,000 and 20,000
//   build/index_bench --securities=N   one size
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "run/symbol_index.h"

namespace {

namespace fs = std::filesystem;
using namespace qmx;

struct Built {
  std::string root;
  std::unique_ptr<run::SymbolIndex> index;
  std::vector<std::string> symbols;
  double nsPerAdd = 0;
  double fileProbes = 0;
};

std::vector<std::string> tickers(int count) {
  std::mt19937 random(12061993);
  std::uniform_int_distribution<int> length(1, 5), letter('A', 'Z');
  std::set<std::string> seen;
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < count) {
    std::string symbol(static_cast<size_t>(length(random)), ' ');
    for (char& c : symbol) c = static_cast<char>(letter(random));
    if (seen.insert(symbol).second) out.push_back(symbol);
  }
  return out;
}

// Slots compared when the key is found by probing the file, as a reader
// of QMXSYM.IX without the in-memory map does.
int fileProbes(const run::SymbolIndex& index, const std::vector<uint8_t>& ix, const std::string& symbol) {
  std::string key = symbol + '\1' + '\0';
  int start, step, compared = 0;
  index.hashKey(symbol, 1, start, step);
  int bucket = start;
  do {
    for (int slot = 0; slot < run::kIndexSlotsPerBucket; ++slot) {
      size_t at = run::kIndexHeaderSize +
                  (static_cast<size_t>(bucket) * run::kIndexSlotsPerBucket + slot) * run::kIndexEntrySize;
      if (ix[at] == 0) return compared;
      ++compared;
      if (std::memcmp(ix.data() + at, key.data(), key.size()) == 0) return compared;
    }
    bucket = (bucket + step) % index.buckets();
  } while (bucket != start);
  return compared;
}

std::map<int, Built> built;

Built& builtFor(int n) {
  auto it = built.find(n);
  if (it != built.end()) return it->second;
  Built& b = built[n];
  char root[] = "/tmp/qmx-index-bench-XXXXXX";
  b.root = ::mkdtemp(root);
  b.symbols = tickers(n);
  b.index = std::make_unique<run::SymbolIndex>(platform::Env::standard(), b.root);
  b.index->openIndex(1000, false, n);
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < b.symbols.size(); ++i) {
    io::SecurityInfo info;
    info.symbol = b.symbols[i];
    b.index->add(info, 1);
    run::SummaryRecord record;
    run::SymbolIndex::initRecord(record, info);
    record.directoryRecord = static_cast<int32_t>(i + 1);
    b.index->writeRecord(record);
  }
  b.nsPerAdd = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / n;
  // Read back as a new run loads it.
  b.index->closeIndex();
  b.index->openIndex(1000, false, n);
  std::ifstream in(b.index->ixPath(), std::ios::binary);
  std::vector<uint8_t> ix((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double total = 0;
  for (const auto& symbol : b.symbols) total += fileProbes(*b.index, ix, symbol);
  b.fileProbes = total / n;
  return b;
}

std::map<int, double> nsPerLookup, probesPerLookup;

void BM_Lookup(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  Built& b = builtFor(n);
  run::IndexStatistics before = b.index->statistics();
  size_t i = 0;
  long found = 0;
  run::SummaryRecord record;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    found += b.index->lookup(b.symbols[i], 1, record);
    if (++i == b.symbols.size()) i = 0;
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  run::IndexStatistics after = b.index->statistics();
  double lookups = static_cast<double>(after.lookups - before.lookups);
  if (found != static_cast<long>(lookups)) state.SkipWithError("a symbol was not found");
  nsPerLookup[n] = ns / lookups;
  probesPerLookup[n] = (after.lookupProbes - before.lookupProbes) / lookups;
  state.counters["probes"] = probesPerLookup[n];
  state.counters["file_probes"] = b.fileProbes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 5000, 10000, 20000};
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--securities=", 13) == 0)
      sizes = {std::atoi(argv[i] + 13)};
    else
      rest.push_back(argv[i]);
  }
  for (int n : sizes) benchmark::RegisterBenchmark("Lookup", BM_Lookup)->Arg(n);
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%10s %8s %10s %10s %12s %10s\n", "securities", "buckets", "ns/lookup", "probes", "file probes",
              "ns/add");
  for (int n : sizes) {
    Built& b = builtFor(n);
    std::printf("%10d %8d %10.1f %10.2f %12.1f %10.0f\n", n, b.index->buckets(), nsPerLookup[n], probesPerLookup[n],
                b.fileProbes, b.nsPerAdd);
  }
  for (auto& [n, b] : built) {
    b.index->closeIndex();
    fs::remove_all(b.root);
  }
  return 0;
}
