// Every single-byte change and every cut of a small MetaStock and PRO
// directory must read without a crash and leave the files as they were:
// reading never writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.h"
#include "io/master_directory.h"
#include "io/pro_directory.h"
#include "support/temp_dir.h"

namespace qmx::io {
namespace {

using test::Day;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

// Lists the directory and reads every price record of every security.
int readEverything(int type, const std::string& path) {
  // The callback ignores both strings it is given. A directory that does not open counts as zero
  // records.
  auto dir = openDirectory(type, path, platform::Env::standard(), [](const std::string&, const std::string&) {});
  if (!dir) return 0;
  int records = 0;
  SecurityInfo info;
  while (dir->next(info)) {
    dir->describeFull(info);
    auto file = dir->newPriceFile();
    // A price file that will not open skips only this security. The loop goes on to the next
    // listed one.
    if (!file->open()) continue;
    PriceRecord r;
    // At most 100 records are counted per file, however many a damaged header claims.
    for (int guard = 0; guard < 100 && file->readPrice(r); ++guard) ++records;
    file->describe(info);
    file->close();
  }
  return records;
}

struct Sample {
  int type;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
};

Sample metaStock() {
  std::vector<Day> days{Day{930813, 1, 2, 3, 4, 5, 6}, Day{930816, 7, 8, 9, 10, 11, 12}};
  return {kMasterDirectory,
          {{"MASTER", test::masterFile({{1, "IBM", "IBM"}, {2, "DJ", "DJ", 5}})},
           {"F1.DAT", test::datFile(days)},
           {"F2.DAT", test::datFile(days, 5)}}};
}

Sample pro() {
  return {kProDirectory,
          {{"IBM.PRO", test::proFile({Day{930813, 1, 2, 3, 4, 5, 6}, Day{1261212, 7, 8, 9, 10, 11, 12}})}}};
}

// Only one file is damaged at a time. For each byte there are three copies: that byte set to 0x00,
// to 0xFF, or with its top bit flipped. There is also a cut keeping only the bytes before it. For
// example, a 3-byte file gives nine changed copies and cuts of length 0, 1 and 2.
void sweep(const Sample& sample) {
  TempDir tmp;
  for (size_t target = 0; target < sample.files.size(); ++target) {
    const auto& [name, good] = sample.files[target];
    std::vector<std::vector<uint8_t>> variants;
    for (size_t at = 0; at < good.size(); ++at) {
      for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(good[at] ^ 0x80)}) {
        auto bad = good;
        bad[at] = value;
        variants.push_back(bad);
      }
      variants.emplace_back(good.begin(), good.begin() + static_cast<long>(at));
    }
    for (const auto& bad : variants) {
      // Every file is rewritten before each read, so a variant never sees damage left by an
      // earlier one.
      for (size_t i = 0; i < sample.files.size(); ++i)
        writeBytes(tmp.file(sample.files[i].first), i == target ? bad : sample.files[i].second);
      readEverything(sample.type, tmp.path());
      // Each file must read back byte for byte as written.
      for (size_t i = 0; i < sample.files.size(); ++i)
        ASSERT_EQ(readBytes(tmp.file(sample.files[i].first)), i == target ? bad : sample.files[i].second)
            << "reading changed " << sample.files[i].first;
    }
  }
}

TEST(DamageSweep, MetaStockDirectory) {
  // The static TempDir outlives the lambda that returns its path. Both securities have two days
  // each, so an undamaged read yields 4 records.
  ASSERT_EQ(readEverything(kMasterDirectory,
                           [] {
                             static TempDir t;
                             for (auto& [name, bytes] : metaStock().files) writeBytes(t.file(name), bytes);
                             return t.path();
                           }()),
            4);
  sweep(metaStock());
}

TEST(DamageSweep, ProDirectory) { sweep(pro()); }

}  // namespace
}  // namespace qmx::io
