// The terminal UI kit on a curses screen that writes to /dev/null, with
// keys from a script, read back as text.
#include <curses.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/curses_ui.h"
#include "support/scripted_screen.h"
#include "support/temp_dir.h"

namespace qmx::platform {
namespace {

class CursesUiTest : public ::testing::Test {
 protected:
  CursesUiTest() {
    ::setenv("TERM", "xterm", 1);
    in = std::fopen("/dev/null", "r");
    out = std::fopen("/dev/null", "w");
    auto script = std::make_unique<ScriptedKeys>();
    keys = script.get();
    ui = std::make_unique<CursesUi>(in, out, std::move(script));
  }
  ~CursesUiTest() override {
    ui.reset();
    std::fclose(in);
    std::fclose(out);
  }
  std::string row(int r) { return ui->screenText()[static_cast<size_t>(r)]; }
  std::string screen() {
    std::string all;
    for (auto& line : ui->screenText()) all += line + "\n";
    return all;
  }

  std::FILE* in;
  std::FILE* out;
  ScriptedKeys* keys;
  std::unique_ptr<CursesUi> ui;
};

TEST_F(CursesUiTest, WindowsWithBordersTitlesAndText) {
  ASSERT_TRUE(ui->ok());
  EXPECT_EQ(ui->rows(), 25);
  int w = ui->openWindow(2, 10, 6, 40, 1, 0x1F, 0x1E);
  ui->setTitle(w, "Title");
  ui->writeAt(w, 0, 0, "hello", 0x1F);
  ui->write(w, "\n\x1b-low\x1b+ high", 0x1F);
  EXPECT_EQ(row(2), std::string(10, ' ') + "+----------- Title -----------+");
  EXPECT_EQ(row(3), std::string(10, ' ') + "|hello                        |");
  EXPECT_EQ(row(4), std::string(10, ' ') + "|low high                     |");
  int over = ui->openWindow(3, 12, 3, 20, 0, 0x70, 0x70);
  ui->writeAt(over, 0, 0, "ON TOP", 0x70);
  EXPECT_EQ(row(3).substr(12, 6), "ON TOP");
  ui->closeWindow(over);
  EXPECT_EQ(row(3), std::string(10, ' ') + "|hello                        |");
  ui->closeWindow(w);
  EXPECT_EQ(row(3), "");
}

// Curses shows a C0 byte as "^X" on its own, but a C1 byte as "~X" and a
// stray high byte not at all (with the character after it, in UTF-8):
// every window shows them as the log and the plain lines do. The drawing
// bytes of the program's own text still draw.
TEST_F(CursesUiTest, BytesFromOutsideShowAsTheirEscapes) {
  int w = ui->openWindow(2, 0, 6, 79, 1, 0x07, 0x07);
  ui->setTitle(w, "Q\x1b[2J");
  ui->write(w, "A\x1b[2JB\233C\235D\005E\016F\x7fG\xe9H\n", 0x07);
  ui->write(w, "\x1b-low\x1b+ spin|\b/\r", 0x07);
  ui->writeAt(w, 1, 74, "\x9b\x9b", 0x07);
  ui->writeAt(w, 2, 70, "\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b", 0x07);
  EXPECT_NE(row(2).find("- Q^[[2J -"), std::string::npos) << row(2);
  std::string first = "|A^[[2JB\\x9bC\\x9dD^EE^NF^?G\\xe9H";
  EXPECT_EQ(row(3), first + std::string(79 - first.size(), ' ') + "|");
  // An escape takes more cells than its byte, and is still held to its row.
  EXPECT_EQ(row(4), "|low spin/" + std::string(65, ' ') + "\\x9b|");
  EXPECT_EQ(row(5), "|" + std::string(70, ' ') + "^[^[^[^[|");
}

TEST_F(CursesUiTest, OutputScrollsInsideItsWindow) {
  int w = ui->openWindow(3, 0, 5, 79, 5, 14, 14);
  ui->write(w, "one\ntwo\nthree\nfour\n", 14);
  EXPECT_EQ(row(3), "three");
  EXPECT_EQ(row(4), "four");
  ui->write(w, "status\r", 14);
  ui->clearToEndOfLine(w);
  ui->write(w, "final", 14);
  EXPECT_EQ(row(5), "final");
}

TEST_F(CursesUiTest, FormsFollowTheirTemplatesAndActions) {
  std::vector<FormField> fields(2);
  fields[0] = {"Name", 0, 1, "AAAAAA", "", false, 0, nullptr, nullptr};
  fields[1] = {
      "Days", 1, 1, "99", "", false, 0, nullptr, [](std::string& v) { return !v.empty() && std::atoi(v.c_str()) > 0; }};
  keys->type("ab1c");    // the digit is refused by "A"
  keys->add(kKeyEnter);  // to the second field
  keys->add(kKeyEnter);  // empty: refused by the after action
  keys->add(kKeyUp);     // refused too: a field is left only with a value it takes
  keys->type("x07");     // "x" refused by "9"
  keys->add(kKeyEnter);  // last field: accepts
  EXPECT_EQ(ui->runForm(5, 5, 9, 40, "Form", fields), FormResult::Accepted);
  EXPECT_EQ(fields[0].value, "abc");
  EXPECT_EQ(fields[1].value, "07");

  keys->type("zz");
  keys->add(kKeyCtrlEnter);
  EXPECT_EQ(ui->runForm(5, 5, 9, 40, "Form", fields), FormResult::Accepted);
  EXPECT_EQ(fields[0].value, "zzabc") << "typing inserts at the cursor";

  keys->type("q");
  keys->add(kKeyEsc);
  EXPECT_EQ(ui->runForm(5, 5, 9, 40, "Form", fields), FormResult::Cancelled);

  keys->add(kKeyAltS);
  EXPECT_EQ(ui->runForm(5, 5, 9, 40, "Form", fields, {kKeyAltS}), FormResult::Accepted);
  EXPECT_EQ(ui->lastKey(), kKeyAltS);
}

// Typing inserts (Insert switches to overwriting), Ctrl-U and Ctrl-Y clear
// the field, a value longer than the field scrolls in it, and a number
// field refuses with a message what is no finite number in its range.
TEST_F(CursesUiTest, FieldEditing) {
  std::vector<FormField> fields(2);
  fields[0].prompt = "File";
  fields[0].templ = std::string(8, 'W');
  fields[0].maxLength = 4096;
  fields[0].value = "QUOTES.PRN";
  fields[1].prompt = "Price";
  fields[1].row = 1;
  fields[1].templ = std::string(12, '*');
  fields[1].setRange(0, 3.4e38);
  std::vector<std::string> shots;
  ui->setHotKey(kKeyF3, [&] { shots.push_back(screen()); });
  keys->add(kKeyCtrlU);
  keys->type("Q.PRN");  // over QUOTES.PRN: nothing of it is left
  keys->add(kKeyHome);
  keys->type("D/");  // inserts
  keys->add(kKeyHome);
  keys->add(kKeyInsert);
  keys->type("X");  // overwrites the D
  keys->add(kKeyEnd);
  keys->add(kKeyBackspace);
  keys->add(kKeyHome);
  keys->add(kKeyDelete);  // X/Q.PR -> /Q.PR
  keys->add(kKeyEnter);
  for (const char* typed : {"nan", "1e39", "abc", ""}) {
    keys->add(kKeyCtrlY);
    keys->type(typed);
    keys->add(kKeyEnter);  // refused: the message shows
    keys->add(kKeyF3);
    keys->add(charKey('x'));  // closes it; the field keeps the key
  }
  keys->add(kKeyCtrlY);
  keys->type("12.5");
  keys->add(kKeyShiftTab);  // back to the first field
  keys->add(kKeyEnd);
  keys->type("/a/long/path/to/QUOTES.PRN");
  keys->add(kKeyF3);
  keys->add(kKeyF10);
  EXPECT_EQ(ui->runForm(5, 5, 9, 40, "Form", fields), FormResult::Accepted);
  EXPECT_EQ(fields[0].value, "/Q.PR/a/long/path/to/QUOTES.PRN");
  EXPECT_EQ(fields[1].value, "12.5");
  ASSERT_EQ(shots.size(), 5u);
  EXPECT_NE(shots[0].find("Price: 'nan' is not a number from 0 to 3.4e+38"), std::string::npos) << shots[0];
  EXPECT_NE(shots[1].find("Price: 1e39 is not a number from 0 to 3.4e+38"), std::string::npos) << shots[1];
  EXPECT_NE(shots[2].find("Price: 'abc' is not a number"), std::string::npos) << shots[2];
  EXPECT_NE(shots[3].find("Price: a number from 0 to 3.4e+38 is needed"), std::string::npos) << shots[3];
  // The cursor after the value takes the field's last place.
  EXPECT_NE(shots[4].find("|File TES.PRN  "), std::string::npos) << "the end of a long value shows\n" << shots[4];
}

// The program's 80 by 25 screen stands in the middle of a larger terminal;
// a smaller one shows why nothing else is there. A resize lays the screen
// out again with every window's text kept.
TEST(CursesScreenSize, CentredOrTooSmallAndRedrawnOnResize) {
  test::ScriptedScreen small(20, 60);
  auto& ui = *small.ui;
  int w = ui.openWindow(10, 70, 14, 79, 1, 0x1F, 0x1E);
  ui.writeAt(w, 1, 1, "Quit", 0x1F);
  auto rows = ui.screenText();
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0], "Terminal too small: 80x25 needed, have 60x20");
  EXPECT_EQ(small.text().find("Quit"), std::string::npos);

  ui.resizeTerminal(43, 132);
  rows = ui.screenText();
  ASSERT_EQ(rows.size(), 43u);
  EXPECT_EQ(rows[9 + 10], std::string(26 + 70, ' ') + "+--------+");
  EXPECT_EQ(rows[9 + 12], std::string(26 + 70, ' ') + "| Quit   |");

  ui.resizeTerminal(25, 80);
  EXPECT_EQ(ui.screenText()[12], std::string(70, ' ') + "| Quit   |");
}

TEST_F(CursesUiTest, PickListsAndQuestions) {
  keys->add(kKeyDown);
  keys->add(kKeyDown);
  keys->add(kKeyEnter);
  EXPECT_EQ(ui->pickList("Pick", {"one", "two", "three"}, 0), 2);
  keys->add(kKeyEsc);
  EXPECT_EQ(ui->pickList("Pick", {"one", "two"}, 1), -1);
  keys->add(charKey('y'));
  EXPECT_EQ(ui->yesNo("Sure?", false), 1);
  keys->add(kKeyEnter);
  EXPECT_EQ(ui->yesNo("Sure?", false), 0);
  keys->add(kKeyEsc);
  EXPECT_EQ(ui->yesNo("Sure?", true), -1);
}

TEST_F(CursesUiTest, FilePickList) {
  test::TempDir tmp;
  for (const char* name : {"CIS.SCR", "DJ.SCR", "notes.txt"}) test::writeText(tmp.file(name), "");
  keys->add(kKeyDown);
  keys->add(kKeyEnter);
  EXPECT_EQ(ui->pickFile("Scripts", tmp.path() + "/*.SCR", Env::standard()), "DJ.SCR");
  keys->add(kKeyEsc);
  EXPECT_EQ(ui->pickFile("Scripts", tmp.path() + "/*.SCR", Env::standard()), "");
}

TEST_F(CursesUiTest, HotKeysRunWhileWaiting) {
  int runs = 0;
  ui->setHotKey(kKeyAltM, [&] { ++runs; });
  keys->add(kKeyAltM);
  keys->add(charKey('x'));
  EXPECT_EQ(ui->waitKey(-1), charKey('x'));
  EXPECT_EQ(runs, 1);
  ui->stuffKeys({charKey('a')});
  EXPECT_TRUE(ui->keyWaiting());
  EXPECT_EQ(ui->waitKey(0), charKey('a'));
  EXPECT_EQ(ui->waitKey(0), kNoKey);
}

TEST_F(CursesUiTest, HelpOnF1) {
  test::TempDir tmp;
  test::writeText(tmp.file("QMX.HLP"),
                  "@topic 62 Update Data Directories\nApplies the quote file.\n@message 7\nSeven\n");
  HelpFile help;
  ASSERT_TRUE(help.loadFrom(Env::standard(), tmp.file("QMX.HLP")));
  EXPECT_EQ(help.message(7), "Seven");
  EXPECT_EQ(HelpFile().message(7), "Error: No Default Message File Found");
  ui->setHelp(help);
  ui->setHelpTopic(62);
  std::string shown;
  keys->add(kKeyF1);
  // The key that closes the help window; the screen is read before it.
  ui->setHotKey(kKeyF3, [&] { shown = screen(); });
  keys->add(kKeyF3);
  keys->add(charKey('x'));
  keys->add(charKey('z'));
  EXPECT_EQ(ui->waitKey(-1), charKey('z'));
  EXPECT_NE(shown.find("Update Data Directories"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Applies the quote file."), std::string::npos);
}

TEST_F(CursesUiTest, MenusRunEntriesByLetterAndArrows) {
  std::vector<std::string> ran;
  std::vector<MenuEntry> bar(3);
  bar[0].text = "Run";
  bar[0].letter = 'R';
  bar[0].top = 2;
  bar[0].left = 1;
  bar[0].bottom = 5;
  bar[0].right = 29;
  bar[0].submenu = {MenuEntry::item("Update Data Directories", 'p', 62,
                                    [&] {
                                      ran.push_back("update");
                                      return false;
                                    }),
                    MenuEntry::item("Report on Current Activity", 'R', 64, [&] {
                      ran.push_back("report");
                      return false;
                    })};
  bar[1].text = "File";
  bar[1].letter = 'F';
  bar[1].top = 2;
  bar[1].left = 8;
  bar[1].bottom = 4;
  bar[1].right = 30;
  bar[1].submenu = {MenuEntry::item("Edit", 'E', 0, [&] {
    ran.push_back("edit");
    return false;
  })};
  bar[2].text = "Quit";
  bar[2].letter = 'Q';
  bar[2].action = [&] {
    ran.push_back("quit");
    return true;
  };
  keys->add(charKey('r'));  // opens Run
  keys->add(charKey('P'));  // Update Data Directories
  keys->add(kKeyDown);
  keys->add(kKeyDown);
  keys->add(kKeyEnter);  // back to the first entry: update again
  keys->add(kKeyRight);  // along the bar: File's pull-down opens
  keys->add(kKeyEnter);
  keys->add(kKeyRight);  // to Quit on the bar (no pull-down)
  keys->add(kKeyEnter);
  ui->runMenu(bar, 0, 0, 2, 79, "Main Menu");
  EXPECT_EQ(ran, (std::vector<std::string>{"update", "update", "edit", "quit"}));
}

TEST_F(CursesUiTest, ViewerMovesThroughTheText) {
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) lines.push_back("line " + std::to_string(i));
  std::string last;
  ui->setHotKey(kKeyF3, [&] { last = screen(); });
  keys->add(kKeyCtrlPgDn);
  keys->add(kKeyF3);
  keys->add(kKeyEsc);
  ui->viewText(lines);
  EXPECT_NE(last.find("line 99"), std::string::npos);
  EXPECT_EQ(last.find("line 76\n"), std::string::npos);

  // A log quotes lines as they came; the viewer shows them as the log holds
  // them, a tab or a return inside one as a blank.
  keys->add(kKeyF3);
  keys->add(kKeyEsc);
  ui->viewText({"QMX - Line refused: \x1b[2JIBM\x9b\tx\ry\r\r"});
  EXPECT_NE(last.find("|QMX - Line refused: ^[[2JIBM\\x9b x y "), std::string::npos) << last;
}

TEST(CursesKeys, TerminalKeysBecomePcKeys) {
  EXPECT_EQ(translateCursesKey(KEY_F(1)), kKeyF1);
  EXPECT_EQ(translateCursesKey(KEY_F(10)), kKeyF10);
  EXPECT_EQ(translateCursesKey('\r'), kKeyEnter);
  EXPECT_EQ(translateCursesKey('\n'), kKeyCtrlEnter);
  EXPECT_EQ(translateCursesKey(27), kKeyEsc);
  EXPECT_EQ(translateCursesKey(3), kKeyCtrlC);
  EXPECT_EQ(translateCursesKey(KEY_HOME), kKeyHome);
  EXPECT_EQ(translateCursesKey('a'), charKey('a'));
}

}  // namespace
}  // namespace qmx::platform
