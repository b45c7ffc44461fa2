#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "platform/curses_ui.h"

namespace qmx::test {

// A curses screen (a terminal of 25 by 80 unless told) that writes to
// /dev/null and takes its keys from a script.
class ScriptedScreen {
 public:
  explicit ScriptedScreen(int rows = 25, int columns = 80) {
    ::setenv("TERM", "xterm", 1);
    in_ = std::fopen("/dev/null", "r");
    out_ = std::fopen("/dev/null", "w");
    auto script = std::make_unique<platform::ScriptedKeys>();
    keys = script.get();
    ui = std::make_unique<platform::CursesUi>(in_, out_, std::move(script), rows, columns);
  }
  ~ScriptedScreen() {
    ui.reset();
    std::fclose(in_);
    std::fclose(out_);
  }
  ScriptedScreen(const ScriptedScreen&) = delete;
  ScriptedScreen& operator=(const ScriptedScreen&) = delete;

  void press(std::initializer_list<platform::Key> list) {
    for (platform::Key k : list) keys->add(k);
  }

  // The terminal as text, a line a row.
  std::string text() {
    std::string all;
    for (auto& line : ui->screenText()) all += line + "\n";
    return all;
  }

  platform::ScriptedKeys* keys;
  std::unique_ptr<platform::CursesUi> ui;

 private:
  std::FILE* in_;
  std::FILE* out_;
};

}  // namespace qmx::test
