// The File Maintenance screens on a curses screen with scripted keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "io/fixtures.h"
#include "io/master_directory.h"
#include "maint/file_maintenance.h"
#include "platform/curses_ui.h"
#include "platform/test_env.h"
#include "run/run_state.h"
#include "support/scripted_screen.h"
#include "support/temp_dir.h"

namespace qmx::maint {
namespace {

using namespace platform;
using test::Day;
using test::TempDir;

class FileMaintenanceTest : public ::testing::Test {
 protected:
  FileMaintenanceTest() : cd(tmp.path()) {
    program = std::make_unique<run::Program>(Env::standard(), *ui);
    std::filesystem::create_directory(tmp.file("MS"));
    test::writeBytes(tmp.file("MS/MASTER"), test::masterFile({{1, "IBM", "IBM", 7, 'D', 930813, 930817}}));
    test::writeBytes(tmp.file("MS/F1.DAT"), test::datFile({Day{930813, 10, 11, 9, 10, 100, 0},
                                                           Day{930816, 10, 11, 9, 10.5f, 100, 0},
                                                           Day{930817, 10, 11, 9, 11, 100, 0}}));
    program->settings.DATA_DIR[0] = "MS";
    program->settings.DATA_FORMAT_CODE[0] = 1;
  }
  ~FileMaintenanceTest() override { program.reset(); }
  void press(std::initializer_list<Key> list) { screen_.press(list); }
  std::vector<io::PriceRecord> records(const std::string& symbol) {
    auto dir = io::openDirectory(io::kMasterDirectory, tmp.file("MS"));
    std::vector<io::PriceRecord> out;
    if (!dir || !dir->find(symbol)) return out;
    auto file = dir->newPriceFile();
    if (!file->open()) return out;
    io::PriceRecord r;
    while (file->readPrice(r)) out.push_back(r);
    return out;
  }

  TempDir tmp;
  test::ChangeDir cd;
  test::ScriptedScreen screen_;
  ScriptedKeys* keys = screen_.keys;
  std::unique_ptr<CursesUi>& ui = screen_.ui;
  std::unique_ptr<run::Program> program;
};

TEST_F(FileMaintenanceTest, EditInsertAndDeleteRecords) {
  press({kKeyEnter, kKeyEnter, kKeyEnter});    // MS, IBM, Edit
  press({kKeyEnter});                          // edit record 1
  press({kKeyDown, kKeyDown, kKeyDown});       // to Close
  keys->type("12.25      ");
  press({kKeyCtrlEnter});
  press({kKeyInsert});                         // after record 1 (Friday): Monday is taken
  press({charKey('x')});                       // the message box
  press({kKeyDown, kKeyDown, kKeyInsert});     // after record 3 (Tuesday): Wednesday
  press({kKeyCtrlEnter});
  press({kKeyUp, kKeyUp, kKeyDelete});         // record 2 goes
  press({kKeyEsc, kKeyEsc, kKeyEsc});
  fileMaintenance(*program);
  auto r = records("IBM");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].close, 12.25f);
  EXPECT_EQ(r[1].date, 930817.0f);
  EXPECT_EQ(r[2].date, 930818.0f);
  EXPECT_EQ(r[2].close, 11.0f) << "the new record starts from the one before it";
}

// Each change reaches the disk whole before the screens go on; one that
// cannot be stored is named, put back, and the next one still works.
TEST_F(FileMaintenanceTest, AChangeThatCannotBeStoredLeavesTheFilesAsTheyWere) {
  TestEnv env;
  program = std::make_unique<run::Program>(env, *ui);
  program->settings.DATA_DIR[0] = "MS";
  program->settings.DATA_FORMAT_CODE[0] = 1;
  auto master = test::readBytes(tmp.file("MS/MASTER"));
  env.failCall(TestEnv::Call::Reserve, 1, ENOSPC);  // the journal of the first change
  press({kKeyEnter, kKeyEnter, kKeyEnter});     // MS, IBM, Edit
  press({kKeyEnter, kKeyDown, kKeyDown, kKeyDown});
  keys->type("12.25      ");
  press({kKeyCtrlEnter});
  press({charKey('x')});                        // "The change was not stored: ..."
  press({kKeyDown, kKeyEnter, kKeyDown, kKeyDown, kKeyDown});
  keys->type("7.5        ");
  press({kKeyCtrlEnter});
  press({kKeyEsc, kKeyEsc, kKeyEsc});
  fileMaintenance(*program);
  auto r = records("IBM");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].close, 10.0f) << "not stored";
  EXPECT_EQ(r[1].close, 7.5f) << "the next change is";
  EXPECT_EQ(test::readBytes(tmp.file("MS/MASTER")), master);
  EXPECT_FALSE(std::filesystem::exists(tmp.file("QMX.JNL")));
}

TEST_F(FileMaintenanceTest, AddWithoutOpenAndDelete) {
  press({kKeyEnter, kKeyEnter});                // MS, the security list
  press({kKeyEnd, kKeyEnter});                  // Add
  keys->type("DEC");
  press({kKeyEnter});
  keys->type("DIGITAL");
  press({kKeyEnter, charKey('n'), kKeyEnter});  // Include Open? N, last field
  press({kKeyEnter, kKeyDown, kKeyDown, kKeyEnter, charKey('y')});  // IBM: Delete! Yes
  press({kKeyEsc, kKeyEsc});
  fileMaintenance(*program);
  EXPECT_TRUE(records("IBM").empty());
  EXPECT_EQ(test::readText(tmp.file("MS/F2.DOP")),
            "\"DATE\",0,0\r\n\"HIGH\",5,5\r\n\"LOW\",5,5\r\n\"CLOSE\",5,5\r\n\"VOL\",0,0\r\n");
  auto master = test::readBytes(tmp.file("MS/MASTER"));
  EXPECT_EQ(master[0], 1) << "one security left";
  EXPECT_EQ(master[53 + 4], 5);
}

TEST_F(FileMaintenanceTest, NewDirectoryAndManualSplit) {
  press({kKeyDown, kKeyEnter});  // New Directory
  keys->type("NEWPRO");
  press({kKeyEnter, kKeyHome});
  keys->type("PRO ");
  press({kKeyEnter});
  press({kKeyHome, kKeyEnter, kKeyEnter});      // MS, IBM
  press({kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyEnter});  // Stock Split: Manual
  keys->type("081793");
  press({kKeyEnter});
  keys->type("2");
  press({kKeyEnter});
  keys->type("1");
  press({kKeyEnter});
  press({kKeyEsc, kKeyEsc});
  fileMaintenance(*program);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.file("NEWPRO")));
  EXPECT_EQ(program->settings.DATA_FORMAT_CODE[1], 2);
  auto r = records("IBM");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].close, 5.0f);
  EXPECT_EQ(r[1].close, 5.25f);
  EXPECT_EQ(r[1].volume, 200.0f);
  EXPECT_EQ(r[2].close, 11.0f);
}

}  // namespace
}  // namespace qmx::maint
