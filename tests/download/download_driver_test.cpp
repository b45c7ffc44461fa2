#include <gtest/gtest.h>

#include <filesystem>

#include "download/download_driver.h"
#include "support/temp_dir.h"

namespace qmx::download {
namespace {

// The capture file's name after 1999: YYYMMDD, and a name of six or seven
// digits is an earlier generated one that today's replaces.
TEST(CaptureFileName, GeneratedFromTodayOrKept) {
  test::TempDir tmp;
  std::filesystem::create_directory(tmp.file("CAP"));
  platform::LocalTime today;
  today.year = 2026;
  today.month = 12;
  today.day = 12;
  struct Case {
    std::string setting;
    const char* service;
    std::string name;
  };
  const Case cases[] = {
      {"", "CIS", "1261212.CIS"},
      {tmp.file("CAP"), "CIS", tmp.file("CAP") + "/1261212.CIS"},
      {"NEWDIR/", "GENIE", "NEWDIR/1261212.GEN"},
      {"CAP/1261211.CIS", "CIS", "CAP/1261212.CIS"},
      {"CAP/930315.CIS", "DJHQ", "CAP/1261212.DJH"},
      {"CAP/QUOTES.TXT", "CIS", "CAP/QUOTES.TXT"},
      {"12345.CIS", "CIS", "12345.CIS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(captureFileName(platform::Env::standard(), c.setting, c.service, today), c.name) << c.setting;
  }
}

}  // namespace
}  // namespace qmx::download
