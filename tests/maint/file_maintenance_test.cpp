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
  FileMaintenanceTest() : disk(tmp.path()), clock(tmp.path()) {
    program = std::make_unique<run::Program>(disk, *ui);
    std::filesystem::create_directory(tmp.file("MS"));
    test::writeBytes(tmp.file("MS/MASTER"), test::masterFile({{1, "IBM", "IBM", 7, 'D', 930813, 930817}}));
    test::writeBytes(tmp.file("MS/F1.DAT"),
                     test::datFile({Day{930813, 10, 11, 9, 10, 100, 0}, Day{930816, 10, 11, 9, 10.5f, 100, 0},
                                    Day{930817, 10, 11, 9, 11, 100, 0}}));
    program->settings.DATA_DIR[0] = "MS";
    program->settings.DATA_FORMAT_CODE[0] = 1;
  }
  ~FileMaintenanceTest() override { program.reset(); }
  // The screens with the clock at 12 December 2026.
  void inDecember2026() {
    clock.setTime({2026, 12, 12, 10, 0, 0, 6});
    program = std::make_unique<run::Program>(clock, *ui);
    program->settings.DATA_DIR[0] = "MS";
    program->settings.DATA_FORMAT_CODE[0] = 1;
  }
  std::string screen() {
    std::string all;
    for (auto& line : ui->screenText()) all += line + "\n";
    return all;
  }
  void press(std::initializer_list<Key> list) { screen_.press(list); }
  std::vector<io::PriceRecord> records(const std::string& symbol) {
    auto dir = io::openDirectory(io::kMasterDirectory, tmp.file("MS"), program->env);
    std::vector<io::PriceRecord> out;
    if (!dir || !dir->find(symbol)) return out;
    auto file = dir->newPriceFile();
    if (!file->open()) return out;
    io::PriceRecord r;
    while (file->readPrice(r)) out.push_back(r);
    return out;
  }

  TempDir tmp;
  PosixEnv disk;
  TestEnv clock;
  test::ScriptedScreen screen_;
  ScriptedKeys* keys = screen_.keys;
  std::unique_ptr<CursesUi>& ui = screen_.ui;
  std::unique_ptr<run::Program> program;
};

TEST_F(FileMaintenanceTest, EditInsertAndDeleteRecords) {
  press({kKeyEnter, kKeyEnter, kKeyEnter});  // MS, IBM, Edit
  press({kKeyEnter});                        // edit record 1
  press({kKeyDown, kKeyDown, kKeyDown});     // to Close
  press({kKeyCtrlU});
  keys->type("12.25");
  press({kKeyDown, kKeyCtrlU});  // Volume
  keys->type("1500");
  press({kKeyCtrlEnter});
  press({kKeyInsert});                      // after record 1 (Friday): Monday is taken
  press({charKey('x')});                    // the message box
  press({kKeyDown, kKeyDown, kKeyInsert});  // after record 3 (Tuesday): Wednesday
  press({kKeyCtrlEnter});
  press({kKeyUp, kKeyUp, kKeyDelete});  // record 2 goes
  press({kKeyEsc, kKeyEsc, kKeyEsc});
  fileMaintenance(*program);
  auto r = records("IBM");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(std::vector<float>({r[0].open, r[0].high, r[0].low, r[0].close, r[0].volume}),
            std::vector<float>({10, 11, 9, 12.25f, 1500}))
      << "each field kept in its own number";
  EXPECT_EQ(r[1].date, 930817.0f);
  EXPECT_EQ(r[2].date, 930818.0f);
  EXPECT_EQ(r[2].close, 11.0f) << "the new record starts from the one before it";
}

// Each change reaches the disk whole before the screens go on; one that
// cannot be stored is named, put back, and the next one still works.
TEST_F(FileMaintenanceTest, AChangeThatCannotBeStoredLeavesTheFilesAsTheyWere) {
  TestEnv env(tmp.path());
  program = std::make_unique<run::Program>(env, *ui);
  program->settings.DATA_DIR[0] = "MS";
  program->settings.DATA_FORMAT_CODE[0] = 1;
  auto master = test::readBytes(tmp.file("MS/MASTER"));
  env.failCall(TestEnv::Call::Reserve, 1, ENOSPC);  // the journal of the first change
  press({kKeyEnter, kKeyEnter, kKeyEnter});         // MS, IBM, Edit
  press({kKeyEnter, kKeyDown, kKeyDown, kKeyDown});
  press({kKeyCtrlU});
  keys->type("12.25");
  press({kKeyCtrlEnter});
  press({charKey('x')});  // "The change was not stored: ..."
  press({kKeyDown, kKeyEnter, kKeyDown, kKeyDown, kKeyDown});
  press({kKeyCtrlU});
  keys->type("7.5");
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

// A price that is no finite number, or a split for none, is refused with
// a message that says why, and nothing is stored.
TEST_F(FileMaintenanceTest, NumbersThatAreNoPricesAreRefused) {
  std::vector<std::string> shots;
  ui->setHotKey(kKeyF3, [&] { shots.push_back(screen()); });
  press({kKeyEnter, kKeyEnter, kKeyEnter});  // MS, IBM, Edit
  press({kKeyEnter, kKeyDown, kKeyDown, kKeyDown});
  for (const char* typed : {"nan", "1e39", "abc"}) {
    press({kKeyCtrlU});
    keys->type(typed);
    press({kKeyCtrlEnter, kKeyF3, charKey('x')});
  }
  press({kKeyEsc, kKeyEsc, kKeyEnter});                        // back to IBM
  press({kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyEnter});  // Stock Split: Manual
  keys->type("081693");
  press({kKeyEnter});
  keys->type("2");
  press({kKeyEnter});
  keys->type("0");
  press({kKeyEnter, kKeyF3, charKey('x'), kKeyEsc, kKeyEsc, kKeyEsc});
  fileMaintenance(*program);
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_NE(shots[0].find("Close: 'nan' is not a number"), std::string::npos) << shots[0];
  EXPECT_NE(shots[1].find("Close: 1e39 is not a number"), std::string::npos) << shots[1];
  EXPECT_NE(shots[2].find("Close: 'abc' is not a number"), std::string::npos) << shots[2];
  EXPECT_NE(shots[3].find("For: 0 is not a number from 1 to 9999"), std::string::npos) << shots[3];
  auto r = records("IBM");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].close, 10.0f);
  EXPECT_EQ(r[1].close, 10.5f);
}

TEST_F(FileMaintenanceTest, AddWithoutOpenAndDelete) {
  press({kKeyEnter, kKeyEnter});  // MS, the security list
  press({kKeyEnd, kKeyEnter});    // Add
  keys->type("DEC");
  press({kKeyEnter});
  keys->type("DIGITAL");
  press({kKeyEnter, charKey('n'), kKeyEnter});                      // Include Open? N, last field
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
  press({kKeyEnter, kKeyCtrlU});
  keys->type("PRO");
  press({kKeyEnter});
  press({kKeyHome, kKeyEnter, kKeyEnter});                     // MS, IBM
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

// A date is typed over the one shown in any form, month first; the form
// shows it back with its four-digit year before it takes it, and refuses
// a day that is not on the calendar, naming it.
TEST_F(FileMaintenanceTest, RecordDatesInAnyFormWithFourDigitYearsShown) {
  inDecember2026();
  std::vector<std::string> shots;
  ui->setHotKey(kKeyF3, [&] { shots.push_back(screen()); });
  press({kKeyEnter, kKeyEnter, kKeyEnter});  // MS, IBM, Edit
  press({kKeyDown, kKeyDown, kKeyEnter});    // record 3, 08/17/1993
  keys->type("120426");
  press({kKeyCtrlEnter, kKeyF3, kKeyCtrlEnter});
  press({kKeyUp, kKeyEnter});  // record 2
  keys->type("12/03/2026");
  press({kKeyCtrlEnter});
  press({kKeyUp, kKeyEnter});  // record 1
  keys->type("02/31/2026");
  press({kKeyCtrlEnter, kKeyF3, charKey('x'), kKeyEsc});
  press({kKeyF3, kKeyEsc, kKeyEsc, kKeyEsc});
  fileMaintenance(*program);
  auto r = records("IBM");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].date, 930813.0f) << "the refused date is not stored";
  EXPECT_EQ(r[1].date, 1261203.0f);
  EXPECT_EQ(r[2].date, 1261204.0f);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_NE(shots[0].find("Date (MM/DD/YYYY)   12/04/2026"), std::string::npos) << shots[0];
  EXPECT_NE(shots[1].find("02/31/2026 is not on the calendar"), std::string::npos) << shots[1];
  EXPECT_NE(shots[2].find("08/13/1993"), std::string::npos) << shots[2];
  EXPECT_NE(shots[2].find("12/04/2026"), std::string::npos) << shots[2];
}

TEST_F(FileMaintenanceTest, ManualSplitTakesATwoDigitYear) {
  test::writeBytes(tmp.file("MS/MASTER"), test::masterFile({{1, "IBM", "IBM", 7, 'D', 1261113, 1261116}}));
  test::writeBytes(tmp.file("MS/F1.DAT"),
                   test::datFile({Day{1261113, 10, 11, 9, 10, 100, 0}, Day{1261116, 5, 5.5f, 4.5f, 5, 200, 0}}));
  inDecember2026();
  press({kKeyEnter, kKeyEnter});                               // MS, IBM
  press({kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyEnter});  // Stock Split: Manual
  keys->type("111626");
  press({kKeyEnter});
  keys->type("2");
  press({kKeyEnter});
  keys->type("1");
  press({kKeyEnter, kKeyEsc, kKeyEsc});
  fileMaintenance(*program);
  auto r = records("IBM");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].close, 5.0f);
  EXPECT_EQ(r[0].volume, 200.0f);
  EXPECT_EQ(r[1].close, 5.0f);
}

}  // namespace
}  // namespace qmx::maint
