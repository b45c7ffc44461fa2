#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmx::fuzz {

// A starting input of a fuzz target, made by the target's own code from
// the formats it reads, so that the seeds follow the formats as they
// change: `fuzz/run seeds` writes them into fuzz/seeds/<target>/.
struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Every target defines it; one without a writer of its own returns none.
std::vector<Seed> seeds();

inline std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace qmx::fuzz
