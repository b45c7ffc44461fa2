// The menus and setup screens on a curses screen with scripted keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/curses_ui.h"
#include "platform/test_env.h"
#include "run/run_state.h"
#include "shell/menus.h"
#include "support/scripted_screen.h"
#include "support/temp_dir.h"

namespace qmx::shell {
namespace {

using platform::Key;
using test::readText;
using test::TempDir;
using test::writeText;

// Each test gets its own temporary directory, a PosixEnv on it, and a program built on the
// scripted screen. Keys are queued before a form or menu is called and are read once it runs, so a
// test scripts the whole session first and checks settings and files afterwards.
class MenusTest : public ::testing::Test {
 protected:
  MenusTest() : disk(tmp.path()), faultyDisk(tmp.path()) { program = std::make_unique<run::Program>(disk, *ui); }
  // The program goes before the screen and the environments it was built on.
  ~MenusTest() override { program.reset(); }
  void press(std::initializer_list<Key> list) { screen_.press(list); }
  std::string screen() {
    std::string all;
    for (auto& line : ui->screenText()) all += line + "\n";
    return all;
  }

  TempDir tmp;
  platform::PosixEnv disk;
  platform::TestEnv faultyDisk;  // outlives a program made on it
  test::ScriptedScreen screen_;
  // keys and ui are set from screen_'s members, so they must be declared after screen_.
  platform::ScriptedKeys* keys = screen_.keys;
  std::unique_ptr<platform::CursesUi>& ui = screen_.ui;
  std::unique_ptr<run::Program> program;
};

TEST_F(MenusTest, UpdateOptionsAreSaved) {
  using namespace platform;
  // Raw file, ASCII file, Formatting (its pick list: keep Predefined),
  // then down to "Maximum lookback period?".
  press({kKeyDown, kKeyDown, kKeyEnter});
  // Nine more fields below the formatting field is the lookback field; any change in the form's
  // field order changes this count.
  for (int i = 0; i < 9; ++i) press({kKeyDown});
  // Ctrl-U empties the field, so the typed text replaces the current value instead of joining it.
  press({kKeyCtrlU});
  // "0260" is stored as the number 260 and written to qmx.cnf without the leading zero.
  keys->type("0260");
  press({kKeyCtrlEnter});
  updateOptionsForm(*program);
  EXPECT_EQ(program->settings.MAX_LOOKBACK, 260);
  std::string cnf = readText(tmp.file("qmx.cnf"));
  // Each setting is written as "NAME = value" followed by a space and CR LF.
  EXPECT_NE(cnf.find("MAX_LOOKBACK = 260 \r\n"), std::string::npos) << cnf;
  EXPECT_NE(cnf.find("F_TYPE = Predefined \r\n"), std::string::npos);
  EXPECT_NE(cnf.find("SKIP_MISSING_SYMBOLS = 0 \r\n"), std::string::npos) << "prompting shown as Y";
}

TEST_F(MenusTest, AFailedSaveIsShownAndTheEditsStay) {
  using namespace platform;
  // A known file content shows that the failed save left qmx.cnf untouched.
  writeText(tmp.file("qmx.cnf"), "MAX_LOOKBACK = 4000 \r\n");
  faultyDisk.failWritesAfter(0);
  // The program is rebuilt on faultyDisk so that its saves go through the failing writes;
  // faultyDisk is a fixture member and outlives it.
  program = std::make_unique<run::Program>(faultyDisk, *ui);
  press({kKeyDown, kKeyDown, kKeyEnter});
  for (int i = 0; i < 9; ++i) press({kKeyDown});
  press({kKeyCtrlU});
  keys->type("0260");
  std::string shown;
  ui->setHotKey(kKeyF3, [&] { shown = screen(); });
  // Ctrl-Enter tries the save, F3 captures the error box while it is up, and 'x' dismisses it.
  press({kKeyCtrlEnter, kKeyF3, charKey('x')});
  updateOptionsForm(*program);
  EXPECT_NE(shown.find("Unable to save qmx.cnf: No space left on device"), std::string::npos) << shown;
  // The edited value stays in memory even though the file was not rewritten.
  EXPECT_EQ(program->settings.MAX_LOOKBACK, 260);
  EXPECT_EQ(readText(tmp.file("qmx.cnf")), "MAX_LOOKBACK = 4000 \r\n");
}

TEST_F(MenusTest, LayoutSevenIsRefusedWithARawQuoteFile) {
  using namespace platform;
  program->settings.RAW_QUOTE_FILE = "CAPTURE.CIS";
  press({kKeyDown, kKeyDown, kKeyEnter});  // to "Predefined Code?"
  keys->type("7");
  press({kKeyEnter, charKey('x')});  // refused: the box, then a key
  // The refused 7 is still in the field and has to be erased before 3 is typed.
  press({kKeyBackspace});
  keys->type("3");
  press({kKeyCtrlEnter});
  updateOptionsForm(*program);
  EXPECT_EQ(program->settings.ASCII_OUTPUT_FORMAT, 3);
}

TEST_F(MenusTest, DataDirectoriesAreCheckedAndClosedUp) {
  using namespace platform;
  // Only MS and PR exist, so "NOPE" fails the directory check.
  std::filesystem::create_directory(tmp.file("MS"));
  std::filesystem::create_directory(tmp.file("PR"));
  keys->type("NOPE");
  press({kKeyEnter, charKey('x')});  // "'NOPE' is not a directory", and the field stays
  // Home and four deletes remove the four letters of "NOPE".
  press({kKeyHome, kKeyDelete, kKeyDelete, kKeyDelete, kKeyDelete});
  keys->type("MS");
  press({kKeyEnter, kKeyEnter});  // the format pick list: MSP
  press({kKeyEnter, kKeyEnter});  // directory 2 left blank
  keys->type("PR");
  press({kKeyEnter, kKeyDown, kKeyEnter});  // PRO
  press({kKeyF3});
  dataDirectoryEditor(*program);
  EXPECT_EQ(program->settings.DATA_DIR[0], "MS");
  EXPECT_EQ(program->settings.DATA_DIR[1], "PR") << "blank rows are closed up";
  // The first entry in the format list is MSP; one Down picks PRO, stored as code 2.
  EXPECT_EQ(program->settings.DATA_FORMAT_CODE[1], 2);
  // The directory list is written in parentheses, one tab-indented name a line, ending in CR LF.
  EXPECT_NE(readText(tmp.file("qmx.cnf")).find("DATA_DIR = (\tMS,\r\n\t\tPR)"), std::string::npos);
}

TEST_F(MenusTest, PasswordsNeverShow) {
  using namespace platform;
  // An empty CIS.SCR gives the script list an entry to pick.
  writeText(tmp.file("CIS.SCR"), "");
  keys->type("70000,1");
  press({kKeyEnter});
  keys->type("s3cr3t");
  std::string shown;
  ui->setHotKey(kKeyF3, [&] { shown = screen(); });
  // The screen is captured while the password is still in its field, before Enter leaves it.
  press({kKeyF3, kKeyEnter});
  keys->type("5551212");
  press({kKeyEnter, kKeyDown, kKeyDown, kKeyEnter});  // speed 2400
  press({kKeyEnter});                                 // the script list: CIS.SCR
  press({kKeyCtrlEnter});
  serviceForm(*program, 0);
  EXPECT_EQ(shown.find("s3cr3t"), std::string::npos);
  EXPECT_NE(shown.find("******"), std::string::npos);
  EXPECT_EQ(program->settings.CISPWD, "s3cr3t");
  EXPECT_EQ(program->settings.CISSPEED, "2400");
  // The script is stored by name, without ".SCR".
  EXPECT_EQ(program->settings.CISSCR, "CIS");
}

// Each form keeps what was typed in the setting its field stands for.
TEST_F(MenusTest, ModemAndServiceFormsKeepEachFieldInItsSetting) {
  using namespace platform;
  // One value per field of the modem form, in field order.
  for (const char* typed : {"2", "T", "Y", "&F&C1", "S0=0"}) {
    press({kKeyCtrlU});
    keys->type(typed);
    press({kKeyEnter});
  }
  modemForm(*program);
  auto& s = program->settings;
  EXPECT_EQ(std::vector<std::string>({s.MODEMPORT, s.DIALTYPE, s.MODEMCD, s.MODEMIN1, s.MODEMIN2}),
            std::vector<std::string>({"2", "T", "Y", "&F&C1", "S0=0"}));

  // Pointers to members let one loop check each service's own user id and phone fields by index.
  const std::string utl::Settings::*userids[] = {&utl::Settings::CISUSERID, &utl::Settings::GENUSERID,
                                                 &utl::Settings::DJUSERID};
  const std::string utl::Settings::*phones[] = {&utl::Settings::CISPHONE, &utl::Settings::GENPHONE,
                                                &utl::Settings::DJPHONE};
  for (int service = 0; service < 3; ++service) {
    std::string id = "user" + std::to_string(service);
    keys->type(id);
    // The second Enter passes the password field and leaves it empty.
    press({kKeyEnter, kKeyEnter});
    keys->type("555" + std::to_string(service));
    press({kKeyCtrlEnter});
    serviceForm(*program, service);
    EXPECT_EQ(s.*userids[service], id);
    EXPECT_EQ(s.*phones[service], "555" + std::to_string(service));
  }
  EXPECT_NE(readText(tmp.file("qmx.cnf")).find("DJUSERID = user2"), std::string::npos);
}

TEST_F(MenusTest, RemoveIndexAndQuit) {
  writeText(tmp.file("QMXSYM.IX"), "x");
  writeText(tmp.file("QMXSYM.DB"), "x");
  // N here lets the test see the index removal set it back to Y.
  program->settings.VERIFY_IX = "N";
  using namespace platform;
  press({charKey('u'), charKey('r'), kKeyEsc, charKey('q')});
  EXPECT_EQ(runMenuMode(*program), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp.file("QMXSYM.IX")));
  EXPECT_FALSE(std::filesystem::exists(tmp.file("QMXSYM.DB")));
  EXPECT_EQ(program->settings.VERIFY_IX, "Y");
}

// In a terminal larger than the PC's screen the menus stand in its middle,
// the bar whole with Quit; ESC on the bar asks before it leaves.
TEST(MenuScreens, CentredInALargeTerminalAndEscapeAsksFirst) {
  using namespace platform;
  TempDir tmp;
  PosixEnv env(tmp.path());
  // A 43 by 132 terminal, larger than the 25 by 80 the menus are laid out for.
  test::ScriptedScreen screen(43, 132);
  run::Program program(env, *screen.ui);
  std::vector<std::vector<std::string>> shots;
  screen.ui->setHotKey(kKeyF3, [&] { shots.push_back(screen.ui->screenText()); });
  // F3 captures the menu; Esc asks, F3 captures the question, 'n' stays; a second Esc asks again
  // and 'y' leaves.
  screen.press({kKeyF3, kKeyEsc, kKeyF3, charKey('n'), kKeyEsc, charKey('y')});
  EXPECT_EQ(runMenuMode(program), 0);
  ASSERT_EQ(shots.size(), 2u);
  const auto& menu = shots[0];
  ASSERT_EQ(menu.size(), 43u);
  // (132 − 80) / 2 = 26 columns to the left of the box, so its corner is in column 26.
  EXPECT_EQ(menu[9].substr(0, 27), std::string(26, ' ') + "+") << menu[9];
  EXPECT_NE(menu[10].find(" Quit "), std::string::npos) << menu[10];
  EXPECT_EQ(menu[10].substr(26, 7), "|  Run ") << menu[10];
  // 26 columns of margin plus 80 of bar make 106 characters.
  EXPECT_EQ(menu[10].size(), 26u + 80u) << "the bar ends at the screen's right edge";
  std::string question;
  for (auto& line : shots[1]) question += line + "\n";
  EXPECT_NE(question.find("Leave QMX?"), std::string::npos) << question;
}

}  // namespace
}  // namespace qmx::shell
