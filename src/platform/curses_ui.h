#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace qmx::platform {

// Where keys come from: the terminal, or a script in tests.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The next key within `milliseconds` (-1: wait as long as it takes);
  // kNoKey when none came.
  virtual Key next(long milliseconds) = 0;
};

// Keys given in advance; when they run out, every wait ends at once with
// no key, so a test never hangs.
class ScriptedKeys : public KeySource {
 public:
  explicit ScriptedKeys(std::vector<Key> keys = {}) : keys_(std::move(keys)) {}
  void add(Key key) { keys_.push_back(key); }
  void type(const std::string& text) {
    for (char c : text) keys_.push_back(charKey(c));
  }
  Key next(long) override {
    if (index_ >= keys_.size()) return kNoKey;
    return keys_[index_++];
  }
  bool empty() const { return index_ >= keys_.size(); }

 private:
  std::vector<Key> keys_;
  size_t index_ = 0;
};

struct CursesState;

// The PC screen that every screen of the program is laid out on; a larger
// terminal shows it in its middle.
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

// What a key source gives when the terminal has changed size.
inline constexpr Key kKeyResize = 0xFFFF;

// A curses key code as a PC key (kNoKey for keys the program does not use).
Key translateCursesKey(int c);

// The UI kit on curses windows and panels.
class CursesUi : public Ui {
 public:
  // Takes the terminal on `in` and `out` (newterm); keys come from `keys`,
  // or from the terminal when none is given. A scripted screen's terminal
  // is `rows` by `columns`.
  CursesUi(std::FILE* in, std::FILE* out, std::unique_ptr<KeySource> keys = nullptr, int rows = 25, int columns = 80);
  ~CursesUi() override;

  bool ok() const;
  bool interactive() const override { return true; }
  int rows() const override;
  int columns() const override;
  void close() override;

  int openWindow(int top, int left, int bottom, int right, int border, Attribute attribute,
                 Attribute borderAttribute) override;
  void setTitle(int window, const std::string& title) override;
  void activate(int window) override;
  int activeWindow() const override;
  void closeWindow(int window) override;
  void clear(int window) override;
  void clearToEndOfLine(int window) override;
  void write(int window, const std::string& text, Attribute attribute) override;
  void writeAt(int window, int row, int column, const std::string& text, Attribute attribute) override;
  void cursor(int window, int& row, int& column) const override;
  void moveCursor(int window, int row, int column) override;
  void showCursor(bool shown) override;
  void beep() override;
  bool keyWaiting() override;
  Key waitKey(long ticks) override;

  // The terminal as text, one string per row (for tests and dumps).
  std::vector<std::string> screenText();
  // Lays the screen out again for a terminal of a new size, as a resize
  // of the real one does.
  void resizeTerminal(int rows, int columns);

 private:
  // write; `clip` ends the text where it fills its row.
  void draw(int window, const std::string& text, Attribute attribute, bool clip);
  std::unique_ptr<CursesState> state_;
};

}  // namespace qmx::platform
