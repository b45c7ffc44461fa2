#include "platform/visible_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/help_file.h"
#include "platform/ui.h"
#include "support/temp_dir.h"

namespace qmx::platform {
namespace {

using namespace std::string_literals;

TEST(VisibleText, ControlsShowAsEscapesAndTextStaysAsItIs) {
  struct Case {
    std::string in;
    std::string shown;
  } cases[] = {
      {"\x1b[2J\x1b[1;1HIBM", "^[[2J^[[1;1HIBM"},  // clear the screen, home
      {"\2332J", "\\x9b2J"},                       // the 8-bit CSI (octal: a digit follows)
      {"\2350;owned\x07", "\\x9d0;owned^G"},       // the 8-bit OSC: a window title, ended by BEL
      {"\x05", "^E"},                              // ENQ: some terminals answer it
      {"\x0e", "^N"},                              // SO: another character set
      {"\x7f", "^?"},
      {"a\0b"s, "a^@b"},
      {"\x08\x0c\x1f", "^H^L^_"},
      {"IBM\t41.5\r\n", "IBM\t41.5\r\n"},
      {"DEC,1261207,42.5,41.5,42,15000", "DEC,1261207,42.5,41.5,42,15000"},
      {"C:\\QMX\\DATA ^[ \\x9b", "C:\\QMX\\DATA ^[ \\x9b"},  // what looks like an escape stays
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88"},  // UTF-8
      {"\xc2\2332J", "\\xc2\\x9b2J"},                   // CSI again, as UTF-8 encodes it
      {"caf\xe9 au lait", "caf\\xe9 au lait"},          // Latin-1: a lead byte that would swallow " a"
      {"\xc4\xc4\xc4 CP437", "\\xc4\\xc4\\xc4 CP437"},  // a CP437 rule
      {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},  // not characters
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visibleText(c.in), c.shown) << c.in;
    EXPECT_EQ(visibleText(c.shown), c.shown) << "shown twice: " << c.in;
  }
}

// Whatever a byte is, alone or after a lead byte that waits for more, it
// never leaves as a control or as a byte a UTF-8 terminal would misread.
TEST(VisibleText, NoByteLeavesAsAControl) {
  for (int lead : {-1, 0xC2, 0xC3, 0xE2, 0xF0}) {
    for (int b = 0; b < 256; ++b) {
      std::string in = lead < 0 ? "" : std::string(1, static_cast<char>(lead));
      in += static_cast<char>(b);
      std::string shown = visibleText(in);
      for (size_t i = 0; i < shown.size(); ++i) {
        auto c = static_cast<unsigned char>(shown[i]);
        // Only a whole character other than U+0080 to U+009F stays as it came.
        bool character = (lead == 0xC2 && b >= 0xA0 && b < 0xC0) || (lead == 0xC3 && b >= 0x80 && b < 0xC0);
        bool kept = c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F) || (character && shown == in);
        EXPECT_TRUE(kept) << std::hex << lead << " " << b << " at " << i;
      }
    }
  }
}

// The plain screen is what a run without a terminal prints, and its
// standard output may still be one.
TEST(VisibleText, PlainLinesShowEscapes) {
  std::FILE* out = std::tmpfile();
  {
    PlainUi ui(out);
    int w = ui.openWindow(0, 0, 24, 79, 1, 7, 7);
    ui.write(w, "K\x1b]0;owned\x07O \2332J\n", 7);
    ui.writeAt(w, 0, 0, "\x0e\x05", 7);
    ui.messageBox("\x1b[2Jgone?");
    ui.viewText({"log \x1b[31mred\r"});
  }
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  EXPECT_EQ(text, "K^[]0;ownedO \\x9b2J\n^N^E\n^[[2Jgone?\nlog ^[[31mred\n");
}

TEST(VisibleText, HelpTextIsShownNotObeyed) {
  test::TempDir tmp;
  test::writeText(tmp.file("QMX.HLP"), "@topic 1 Setup\x1b[2J\nPress \x1b-F10\x1b+\x07\n@message 5\nNo \x9b modem\n");
  PosixEnv env(tmp.path());
  HelpFile help;
  ASSERT_TRUE(help.loadFrom(env, "QMX.HLP"));
  EXPECT_EQ(help.topic(1)->title, "Setup^[[2J");
  EXPECT_EQ(help.topic(1)->lines, std::vector<std::string>{"Press ^[-F10^[+^G"});
  EXPECT_EQ(help.message(5), "No \\x9b modem");
}

}  // namespace
}  // namespace qmx::platform
