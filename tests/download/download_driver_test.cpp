#include <gtest/gtest.h>

#include <filesystem>

#include "download/download_driver.h"
#include "platform/test_env.h"
#include "run/output.h"
#include "tickers/ticker_table.h"
#include "utl/config.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <set>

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

// A screen that remembers which windows are open, as curses keeps them.
class WindowCountingUi : public platform::PlainUi {
 public:
  using PlainUi::PlainUi;
  bool interactive() const override { return true; }
  platform::Key waitKey(long) override { return platform::kNoKey; }
  bool keyWaiting() override { return false; }
  int openWindow(int top, int left, int bottom, int right, int border, platform::Attribute a,
                 platform::Attribute b) override {
    int id = PlainUi::openWindow(top, left, bottom, right, border, a, b);
    open.insert(id);
    return id;
  }
  void closeWindow(int window) override {
    if (open.erase(window) == 0) ++closedTwiceOrNeverOpened;
    PlainUi::closeWindow(window);
  }
  std::set<int> open;
  int closedTwiceOrNeverOpened = 0;
};

// Every attempt's windows are closed again, once: windows left over cover
// the menus under them and hide the status line of a redial.
TEST(DownloadDriver, AttemptsLeaveNoWindowsBehind) {
  test::TempDir tmp;
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  {
    std::FILE* sink = std::fopen("/dev/null", "w");
    WindowCountingUi ui(sink);
    platform::TestEnv env;
    utl::Settings settings;
    settings.MODEMPORT = "1";
    settings.CISSPEED = "2400";
    settings.CISSCR = "NOSUCH";  // ends the attempt before any dial
    tickers::TickerTable tickers(env, ui);
    run::Output output(env, ui);
    {
      DownloadDriver driver(env, ui, settings, tickers, output);
      ASSERT_EQ(driver.selectService(0), 1);
      size_t before = ui.open.size();
      driver.runDownload(settings.RAW_QUOTE_FILE);
      EXPECT_EQ(ui.open.size(), before) << "every attempt's windows closed";
    }
    EXPECT_TRUE(ui.open.empty());
    EXPECT_EQ(ui.closedTwiceOrNeverOpened, 0);
    std::fclose(sink);
  }
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace qmx::download
