#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/help_file.h"
#include "platform/keys.h"

namespace qmx::platform {

// PC text attributes: background in the high nibble, foreground in the low.
using Attribute = uint8_t;
inline constexpr Attribute kAttrNormal = 7;

// What each colour of the screens is for, in one place: code names the
// role, and a change of scheme is made here.
namespace colour {
inline constexpr Attribute kPlain = 0x07;         // grey on black: the run's lines, file viewers
inline constexpr Attribute kBright = 0x0F;        // white on black: the chosen item, the run's headings
inline constexpr Attribute kRunHeading = 0x0E;    // yellow on black: the run's windows
inline constexpr Attribute kDesktop = 0x11;       // blue on blue: behind the menus
inline constexpr Attribute kPanel = 0x1F;         // white on blue: forms, lists, the menu bar
inline constexpr Attribute kPanelAccent = 0x1E;   // yellow on blue: their frames, headings and fields
inline constexpr Attribute kPanelNote = 0x1B;     // cyan on blue: progress notes
inline constexpr Attribute kPanelQuiet = 0x17;    // grey on blue: fields that cannot be changed
inline constexpr Attribute kPanelSent = 0x14;     // red on blue: what is sent to a service
inline constexpr Attribute kRise = 0x2E;          // yellow on green: a price up past its flag
inline constexpr Attribute kRiseOnVolume = 0x2F;  // white on green: up on volume, a new high
inline constexpr Attribute kHelp = 0x3F;          // white on cyan: help text
inline constexpr Attribute kHelpAccent = 0x3E;    // yellow on cyan: its frame and keys
inline constexpr Attribute kAlert = 0x4F;         // white on red: waits and errors
inline constexpr Attribute kAlertAccent = 0x4E;   // yellow on red: their frames
inline constexpr Attribute kFall = 0x4E;          // yellow on red: a price down past its flag
inline constexpr Attribute kFallOnVolume = 0x4F;  // white on red: down on volume, a new low
inline constexpr Attribute kChoice = 0x70;        // black on grey: menus, questions, the active field
inline constexpr Attribute kPaused = 0x9F;        // white on blinking blue: a paused run
}  // namespace colour

struct FormField {
  std::string prompt;
  int row = 0;  // of the prompt, in the form window
  int column = 0;
  std::string templ;  // "W", "F", "?", "*", "A", "#", "9", "%", "Y", "<...>" per character
  std::string value;
  bool readOnly = false;
  int help = 0;
  // Runs when the field is entered; may change the value. True moves on
  // to the next field at once (a pick list chose the value).
  std::function<bool(std::string& value)> before;
  // Runs when the field is left; false refuses the value.
  std::function<bool(std::string& value)> after;
  // Where the field itself stands; -1: right after its prompt.
  int fieldRow = -1;
  int fieldColumn = -1;
  // Shown as asterisks (passwords never show on the screen).
  bool masked = false;
  // The longest value the field holds; 0: as many characters as the
  // template has. A longer value scrolls inside the template's width, the
  // last template character standing for the places beyond it.
  size_t maxLength = 0;
  // A number field refuses, with a message, what is not a finite number
  // from `minimum` to `maximum`, and keeps the cursor in the field.
  bool numeric = false;
  double minimum = 0.0;
  double maximum = 0.0;
  void setRange(double low, double high) {
    numeric = true;
    minimum = low;
    maximum = high;
  }
};

// Why `value` is no number for `field` ("" when it is one).
std::string numberProblem(const FormField& field, const std::string& value);

enum class FormResult { Accepted, Cancelled };

// Whether `key` accepts a whole form from any of its fields (Ctrl-Enter,
// Ctrl-J, F10), as runForm takes it.
bool isAccept(Key key);

// The lines of a text (CRs dropped); a last line end adds no empty line.
std::vector<std::string> splitLines(const std::string& text);

// One entry of a bar or pull-down menu. An entry runs its action or opens
// its sub-menu; an action that returns true leaves the whole menu.
struct MenuEntry {
  std::string text;
  char letter = 0;  // selection letter; matched without regard to case
  int help = 0;
  std::function<bool()> action;
  std::vector<MenuEntry> submenu;
  // Where the sub-menu's pull-down goes.
  int top = 0, left = 0, bottom = 0, right = 0;
  std::string title;

  // An entry that runs `action`.
  static MenuEntry item(std::string text, char letter, int help, std::function<bool()> action) {
    MenuEntry e;
    e.text = std::move(text);
    e.letter = letter;
    e.help = help;
    e.action = std::move(action);
    return e;
  }
};

// The text-mode UI kit: windows with borders, titles and a scrolling area,
// text with attributes, keys with time limits, and the dialogues built on
// them. One implementation draws with curses; the other, used without a
// terminal, writes what would be shown as plain lines and never waits.
class Ui {
 public:
  virtual ~Ui() = default;

  virtual bool interactive() const = 0;
  virtual int rows() const { return 25; }
  virtual int columns() const { return 80; }
  virtual void close() {}

  // Windows. Rows and columns include the border; -1 when none opened.
  virtual int openWindow(int top, int left, int bottom, int right, int border, Attribute attribute,
                         Attribute borderAttribute) = 0;
  virtual void setTitle(int window, const std::string& title) = 0;
  virtual void activate(int window) = 0;
  virtual int activeWindow() const = 0;
  virtual void closeWindow(int window) = 0;
  virtual void clear(int window) = 0;
  virtual void clearToEndOfLine(int window) = 0;
  // Writes at the cursor: "\n" moves down (scrolling), "\r" to column 0;
  // ESC "-" / ESC "+" step the attribute down / up by one.
  virtual void write(int window, const std::string& text, Attribute attribute) = 0;
  virtual void writeAt(int window, int row, int column, const std::string& text, Attribute attribute) = 0;
  virtual void cursor(int window, int& row, int& column) const = 0;
  virtual void moveCursor(int window, int row, int column) = 0;
  virtual void beep() {}
  // The text cursor shows only while a field is edited.
  virtual void showCursor(bool) {}

  // Keys. waitKey takes a limit in clock ticks (-1: none) and returns
  // kNoKey when the limit passes; without a terminal it never waits.
  virtual bool keyWaiting() = 0;
  virtual Key waitKey(long ticks) = 0;
  void stuffKeys(const std::vector<Key>& keys) { stuffed_.insert(stuffed_.end(), keys.begin(), keys.end()); }
  // A key that runs `action` wherever it is pressed (Alt-M).
  void setHotKey(Key key, std::function<void()> action) { hotKeys_[key] = std::move(action); }

  // Dialogues.
  virtual void messageBox(const std::string& text);
  // A titled box that closes on a key or after `ticks`.
  virtual void popUp(const std::string& title, const std::string& text, long ticks);
  // 1 yes, 0 no, -1 cancelled.
  virtual int yesNo(const std::string& question, bool yesFirst);
  // The index chosen, or -1.
  virtual int pickList(const std::string& title, const std::vector<std::string>& items, int selected);
  // A scrolling list under heading lines. The arrows move `selected`; the
  // first key of `exitKeys` pressed (or ESC) is returned.
  virtual Key browseList(const std::string& title, const std::vector<std::string>& headings,
                         const std::vector<std::string>& items, int& selected, const std::vector<Key>& exitKeys);
  // A question with buttons; the index of the button chosen, or -1.
  virtual int choose(const std::string& text, const std::vector<std::string>& buttons, int selected);
  // A file matching `pattern`, chosen from a list; empty when none.
  virtual std::string pickFile(const std::string& title, const std::string& pattern, Env& env);
  // A line of text typed at the cursor of `window`; false when cancelled.
  virtual bool readLine(int window, std::string& text, size_t maxLength);
  // Edits the fields in place. `keyHook` sees every key first; returning
  // true means it handled it. Alt keys listed in `acceptKeys` accept too;
  // the key that ended the form is left in `lastKey`.
  virtual FormResult runForm(int top, int left, int bottom, int right, const std::string& title,
                             std::vector<FormField>& fields, const std::vector<Key>& acceptKeys = {},
                             const std::function<bool(Key, size_t field, std::vector<FormField>&)>& keyHook = {});
  Key lastKey() const { return lastKey_; }
  // The file viewer: scrolls the lines until a key other than a movement key.
  virtual void viewText(const std::vector<std::string>& lines, const std::string& title = "");
  // Runs a menu bar (row `top`, across the screen) with its pull-downs
  // until an action asks to leave or ESC is pressed on the bar; the key
  // that left the bar (ESC, or kNoKey when the keys ran out) is lastKey.
  virtual void runMenu(std::vector<MenuEntry>& bar, int top, int left, int bottom, int right, const std::string& title);

  // Help topics and numbered messages from QMX.HLP; F1 shows the topic of
  // whatever has the keyboard.
  void setHelp(HelpFile help) { help_ = std::move(help); }
  const HelpFile& help() const { return help_; }
  std::string message(int number) const { return help_.message(number); }
  void setHelpTopic(int topic) { helpTopic_ = topic; }
  int helpTopic() const { return helpTopic_; }
  virtual void showHelp(int topic);
  void showHelpIndex();

 protected:
  bool takeStuffed(Key& key);
  // True when the key was a hot key (and its action ran).
  bool runHotKey(Key key);

  std::vector<Key> stuffed_;
  std::map<Key, std::function<void()>> hotKeys_;
  Key lastKey_ = kNoKey;
  HelpFile help_;
  int helpTopic_ = 0;
  bool inHelp_ = false;
};

// Writes whatever the program shows as plain lines on standard output (or
// the given stream) and answers every question with its cancel answer.
class PlainUi : public Ui {
 public:
  explicit PlainUi(std::FILE* out = stdout);
  ~PlainUi() override;

  bool interactive() const override { return false; }
  int openWindow(int top, int left, int bottom, int right, int border, Attribute attribute,
                 Attribute borderAttribute) override;
  void setTitle(int window, const std::string& title) override {}
  void activate(int window) override { active_ = window; }
  int activeWindow() const override { return active_; }
  void closeWindow(int window) override;
  void clear(int window) override {}
  void clearToEndOfLine(int window) override {}
  void write(int window, const std::string& text, Attribute attribute) override;
  void writeAt(int window, int row, int column, const std::string& text, Attribute attribute) override;
  void cursor(int window, int& row, int& column) const override;
  void moveCursor(int window, int row, int column) override {}
  bool keyWaiting() override { return !stuffed_.empty(); }
  Key waitKey(long ticks) override;

  void messageBox(const std::string& text) override;
  void popUp(const std::string& title, const std::string& text, long ticks) override;
  int yesNo(const std::string& question, bool yesFirst) override;
  int pickList(const std::string& title, const std::vector<std::string>& items, int selected) override;
  bool readLine(int window, std::string& text, size_t maxLength) override;
  FormResult runForm(int top, int left, int bottom, int right, const std::string& title, std::vector<FormField>& fields,
                     const std::vector<Key>& acceptKeys,
                     const std::function<bool(Key, size_t, std::vector<FormField>&)>& keyHook) override;
  void viewText(const std::vector<std::string>& lines, const std::string& title = "") override;
  void runMenu(std::vector<MenuEntry>&, int, int, int, int, const std::string&) override { flush(); }
  Key browseList(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&, int&,
                 const std::vector<Key>&) override {
    flush();
    return kKeyEsc;
  }
  int choose(const std::string& text, const std::vector<std::string>&, int) override {
    messageBox(text);
    return -1;
  }
  void showHelp(int topic) override;

  void flush();

 private:
  void emit(const std::string& line);
  std::FILE* out_;
  bool lineByLine_ = false;  // a person watches each line come
  int nextId_ = 1;
  int active_ = -1;
  std::string pending_;  // the line being written
};

// The terminal UI when standard input and output are terminals, the plain
// one otherwise (or when QMX_PLAIN is set).
std::unique_ptr<Ui> makeUi(Env& env);

}  // namespace qmx::platform
