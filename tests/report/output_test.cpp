#include "report/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace qmx::run {
namespace {

// The plain screen as seen from a terminal, where a failure is kept for
// the lines printed after the screen is gone.
class TerminalPlainUi : public platform::PlainUi {
 public:
  using PlainUi::PlainUi;
  bool interactive() const override { return true; }
};

std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// A quoted line is shown, never obeyed, in the log and on the screen; the
// log keeps its DOS line ends.
TEST(Output, OutsideBytesReachTheLogAndTheScreenAsEscapes) {
  test::TempDir tmp;
  platform::PosixEnv env(tmp.path());
  std::FILE* screen = std::tmpfile();
  {
    TerminalPlainUi ui(screen);
    Output out(env, ui);
    out.setOutputWindow(ui.openWindow(0, 0, 24, 79, 5, 7, 7));
    const char* line = "DEC,1261207\x1b[2J\2336n,42.5";
    out.logText("QMX - Line refused: %s\n", line);
    out.reportText("QMX - Symbol %s is in no data directory\r\n", "K\x1b]0;owned\x07O");
    out.errorText("QMX - Unable to read %s\r\n", "\x0e\x05.PRN");
    EXPECT_EQ(out.keptErrors(), "QMX - Unable to read ^N^E.PRN\r\n");
  }
  EXPECT_EQ(test::readText(tmp.file("QMX.LOG")),
            "QMX - Line refused: DEC,1261207^[[2J\\x9b6n,42.5\r\n"
            "QMX - Symbol K^[]0;owned^GO is in no data directory\r\r\n");
  EXPECT_EQ(contents(screen),
            "QMX - Symbol K^[]0;owned^GO is in no data directory\n"
            "QMX - Unable to read ^N^E.PRN\n");
  std::fclose(screen);
}

}  // namespace
}  // namespace qmx::run
