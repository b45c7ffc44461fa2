#include "platform/curses_ui.h"

#include <curses.h>
#include <panel.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>

#include "platform/visible_text.h"

namespace qmx::platform {

namespace {

// PC colour numbers to curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Scan codes of Alt and the letters.
Key altKey(int c) {
  static const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const int firstScan[] = {0x10, 0x1E, 0x2C};
  c = std::tolower(c);
  for (int r = 0; r < 3; ++r) {
    const char* at = std::strchr(rows[r], c);
    if (at && c) return static_cast<Key>((firstScan[r] + (at - rows[r])) << 8);
  }
  return kNoKey;
}

}  // namespace

Key translateCursesKey(int c) {
  if (c >= KEY_F(1) && c <= KEY_F(10)) return static_cast<Key>((0x3B + (c - KEY_F(1))) << 8);
  switch (c) {
    case KEY_UP:
      return kKeyUp;
    case KEY_DOWN:
      return kKeyDown;
    case KEY_LEFT:
      return kKeyLeft;
    case KEY_RIGHT:
      return kKeyRight;
    case KEY_PPAGE:
      return kKeyPgUp;
    case KEY_NPAGE:
      return kKeyPgDn;
    case KEY_HOME:
      return kKeyHome;
    case KEY_END:
      return kKeyEnd;
    case KEY_DC:
      return kKeyDelete;
    case KEY_IC:
      return kKeyInsert;
    case KEY_BTAB:
      return kKeyShiftTab;
    case KEY_BACKSPACE:
    case 127:
    case 8:
      return kKeyBackspace;
    case KEY_ENTER:
    case '\r':
      return kKeyEnter;
    case '\n':
      return kKeyCtrlEnter;  // Ctrl-J: terminals send no Ctrl-Enter
    case '\t':
      return kKeyTab;
    case 3:
      return kKeyCtrlC;
    case 21:
      return kKeyCtrlU;
    case 25:
      return kKeyCtrlY;
    case 27:
      return kKeyEsc;
    default:
      break;
  }
  if (c >= KEY_MIN) {
    const char* name = keyname(c);
    if (name && std::strcmp(name, "kPRV5") == 0) return kKeyCtrlPgUp;
    if (name && std::strcmp(name, "kNXT5") == 0) return kKeyCtrlPgDn;
    return kNoKey;
  }
  return static_cast<Key>(c & 0xFF);
}

namespace {

class TerminalKeys : public KeySource {
 public:
  explicit TerminalKeys(WINDOW* window) : window_(window) {}
  int quickErrors_ = 0;  // key waits that failed at once, in a row
  Key next(long milliseconds) override {
    for (;;) {
      // A wait without end is made of short ones: a resize signal that
      // comes just before curses starts to read is seen within one.
      wtimeout(window_, milliseconds < 0 ? 200 : static_cast<int>(milliseconds));
      auto asked = std::chrono::steady_clock::now();
      int c = wgetch(window_);
      if (c == ERR && milliseconds < 0) {
        // A terminal that is gone answers at once, for ever: no key will
        // come, and spinning would hold the run (and its lock) for good.
        bool atOnce = std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(20);
        quickErrors_ = atOnce ? quickErrors_ + 1 : 0;
        if (quickErrors_ >= 50) return kNoKey;
        continue;
      }
      quickErrors_ = 0;
      if (c == ERR) return kNoKey;
      if (c == KEY_RESIZE) return kKeyResize;
      if (c == 27) {
        // ESC and a key at once is Alt and that key.
        wtimeout(window_, 30);
        int follow = wgetch(window_);
        if (follow == '[' || follow == 'O') {
          // A cursor key in the mode the terminal description did not
          // expect: ESC [ A or ESC O A for Up, and so on.
          int final = wgetch(window_);
          switch (final) {
            case 'A':
              return kKeyUp;
            case 'B':
              return kKeyDown;
            case 'C':
              return kKeyRight;
            case 'D':
              return kKeyLeft;
            case 'H':
              return kKeyHome;
            case 'F':
              return kKeyEnd;
            default:
              if (final != ERR) ungetch(final);
              ungetch(follow);
              return kKeyEsc;
          }
        }
        if (follow != ERR) {
          Key alt = altKey(follow);
          if (alt != kNoKey) return alt;
          ungetch(follow);
        }
        return kKeyEsc;
      }
      Key key = translateCursesKey(c);
      if (key != kNoKey) return key;
      if (milliseconds >= 0) return kNoKey;
    }
  }

 private:
  WINDOW* window_;
};

// A window keeps what it shows in a pad of its own size, so that its text
// survives whatever the terminal's size does; `view` is where the pad is
// shown on the terminal, made again whenever the terminal changes size.
struct Window {
  WINDOW* frame = nullptr;
  WINDOW* inner = nullptr;
  WINDOW* view = nullptr;
  PANEL* panel = nullptr;
  int top = 0, left = 0, height = 0, width = 0;
  int border = 0;
  Attribute attribute = kAttrNormal;
  Attribute borderAttribute = kAttrNormal;
  std::string title;
};

}  // namespace

struct CursesState {
  SCREEN* screen = nullptr;
  std::unique_ptr<KeySource> keys;
  // Keys are read through a pad: reading through stdscr would refresh it
  // over the panels after a resize and blank the screen.
  WINDOW* input = nullptr;
  std::map<int, Window> windows;
  std::vector<int> order;  // activation order, last is active
  int nextId = 1;
  bool colours = false;
  bool closed = false;
  std::deque<Key> pending;
  // The terminal, and where the program's screen stands on it.
  int terminalRows = 25;
  int terminalColumns = 80;
  int offsetRow = 0;
  int offsetColumn = 0;
  bool tooSmall = false;
  WINDOW* notice = nullptr;  // "Terminal too small" over everything
  PANEL* noticePanel = nullptr;
  bool cursorShown = false;
  bool cursorVisible = false;
  static constexpr std::chrono::milliseconds kDrawInterval{50};
  std::chrono::steady_clock::time_point lastDraw{};
  bool drawPending = false;
  // Draws what waits once the interval has passed (`force`: at once).
  void flush(bool force) {
    if (drawPending) refresh(force);
  }
  int cursorWindow = -1;
  int cursorRow = 0;
  int cursorColumn = 0;

  attr_t attributeOf(Attribute a) {
    attr_t result = (a & 0x08) ? A_BOLD : A_NORMAL;
    if (!colours) return (a & 0x70) ? (result | A_REVERSE) : result;
    int fg = a & 0x07, bg = (a >> 4) & 0x07;
    short pair = static_cast<short>(bg * 8 + fg + 1);
    init_pair(pair, kCursesColour[fg], kCursesColour[bg]);
    return result | COLOR_PAIR(pair);
  }
  void drawFrame(Window& w) {
    if (w.border == 0) return;
    wattrset(w.frame, attributeOf(w.borderAttribute));
    box(w.frame, 0, 0);
    if (!w.title.empty()) {
      int width = getmaxx(w.frame);
      std::string title = " " + visibleText(w.title) + " ";
      if (static_cast<int>(title.size()) > width - 2) title.resize(static_cast<size_t>(std::max(0, width - 2)));
      mvwaddstr(w.frame, 0, std::max(1, (width - static_cast<int>(title.size())) / 2), title.c_str());
    }
  }
  WINDOW* makeView(const Window& w) {
    // Off the terminal (too small a one) the view may stand partly
    // outside it: curses shows what is inside.
    return newwin(w.height, w.width, w.top + offsetRow, w.left + offsetColumn);
  }
  // Lays the screen out for a terminal of `rows` by `columns`: the PC's
  // 25 by 80 in its middle, or a notice when it does not fit.
  void layout(int rows, int columns) {
    terminalRows = rows;
    terminalColumns = columns;
    tooSmall = rows < kScreenRows || columns < kScreenColumns;
    offsetRow = tooSmall ? 0 : (rows - kScreenRows) / 2;
    offsetColumn = tooSmall ? 0 : (columns - kScreenColumns) / 2;
    for (auto& [id, w] : windows) {
      WINDOW* view = makeView(w);
      if (!view) continue;
      replace_panel(w.panel, view);
      delwin(w.view);
      w.view = view;
    }
    if (noticePanel) {
      del_panel(noticePanel);
      delwin(notice);
      noticePanel = nullptr;
      notice = nullptr;
    }
    if (tooSmall) {
      notice = newwin(rows, columns, 0, 0);
      if (notice) {
        char text[96];
        std::snprintf(text, sizeof text, "Terminal too small: %dx%d needed, have %dx%d", kScreenColumns, kScreenRows,
                      columns, rows);
        mvwaddnstr(notice, 0, 0, text, columns);
        // How to go on without a bigger window: plain lines.
        mvwaddnstr(notice, 1, 0, "Enlarge it, or run with QMX_PLAIN=1 for plain lines", columns);
        noticePanel = new_panel(notice);
      }
    }
    clearok(curscr, TRUE);
    refresh(true);
  }
  // A run writes a line per security: drawn at most 20 times a second, the
  // screen costs a run in a terminal about what a run from cron costs.
  // What waits is drawn by the next write after the interval, a look at
  // the keyboard, a wait for a key, or the end.
  void refresh(bool force = false) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw < kDrawInterval) {
      drawPending = true;
      return;
    }
    drawPending = false;
    lastDraw = now;
    for (auto& [id, w] : windows) copywin(w.frame, w.view, 0, 0, 0, 0, w.height - 1, w.width - 1, FALSE);
    update_panels();
    // The cursor shows in the field being edited, when its window is on top.
    auto it = windows.find(cursorWindow);
    bool visible = cursorShown && !tooSmall && it != windows.end() && !order.empty() && order.back() == cursorWindow;
    if (visible) {
      const Window& w = it->second;
      int border = w.inner != w.frame ? 1 : 0;
      setsyx(w.top + offsetRow + border + cursorRow, w.left + offsetColumn + border + cursorColumn);
    }
    if (visible != cursorVisible) {
      curs_set(visible ? 1 : 0);
      cursorVisible = visible;
    }
    doupdate();
  }
  void destroy(Window& w) {
    del_panel(w.panel);
    delwin(w.view);
    if (w.inner != w.frame) delwin(w.inner);
    delwin(w.frame);
  }
};

CursesUi::CursesUi(std::FILE* in, std::FILE* out, std::unique_ptr<KeySource> keys, int rows, int columns)
    : state_(std::make_unique<CursesState>()) {
  std::setlocale(LC_ALL, "");
  state_->screen = newterm(nullptr, out, in);
  if (!state_->screen) return;
  // A terminal that cannot place the cursor (TERM=dumb) cannot show
  // windows: such a session gets plain lines instead.
  char* move = tigetstr(const_cast<char*>("cup"));
  // terminfo's own mark for "not a string capability" is (char*)-1.
  if (!keys && (move == nullptr || move == reinterpret_cast<char*>(-1))) {  // NOLINT(performance-no-int-to-ptr)
    endwin();
    delscreen(state_->screen);
    state_->screen = nullptr;
    return;
  }
  set_term(state_->screen);
  // ESC is a key of its own here, not the start of a sequence to wait for.
  set_escdelay(25);
  raw();
  noecho();
  nonl();
  if (has_colors()) {
    start_color();
    state_->colours = true;
  }
  state_->input = newpad(1, 1);
  keypad(state_->input, TRUE);
  // A scripted screen is as large as it is told, whatever the terminal
  // type says.
  if (keys) resize_term(rows, columns);
  state_->keys = keys ? std::move(keys) : std::make_unique<TerminalKeys>(state_->input);
  curs_set(0);
  state_->layout(LINES > 0 ? LINES : rows, COLS > 0 ? COLS : columns);
}

CursesUi::~CursesUi() { close(); }

bool CursesUi::ok() const { return state_->screen != nullptr; }
int CursesUi::rows() const { return kScreenRows; }
int CursesUi::columns() const { return kScreenColumns; }

void CursesUi::resizeTerminal(int rows, int columns) {
  if (!ok() || state_->closed) return;
  // Shown where they fit in any size, the windows stay whole in the
  // resize; their views are made again by the layout.
  resize_term(rows, columns);
  state_->layout(rows, columns);
}

void CursesUi::close() {
  if (!state_->screen || state_->closed) return;
  for (auto& [id, w] : state_->windows) state_->destroy(w);
  state_->windows.clear();
  if (state_->noticePanel) del_panel(state_->noticePanel);
  if (state_->notice) delwin(state_->notice);
  if (state_->input) delwin(state_->input);
  curs_set(1);
  endwin();
  delscreen(state_->screen);
  state_->closed = true;
}

int CursesUi::openWindow(int top, int left, int bottom, int right, int border, Attribute attribute,
                         Attribute borderAttribute) {
  top = std::clamp(top, 0, rows() - 1);
  left = std::clamp(left, 0, columns() - 1);
  bottom = std::clamp(bottom, top, rows() - 1);
  right = std::clamp(right, left, columns() - 1);
  Window w;
  // Style 5 is the borderless box of the run windows: their heading lines
  // and 80-column report lines use the whole area.
  if (border == 5) border = 0;
  w.border = (bottom - top >= 2 && right - left >= 2) ? border : 0;
  w.attribute = attribute;
  w.borderAttribute = borderAttribute;
  w.top = top;
  w.left = left;
  w.height = bottom - top + 1;
  w.width = right - left + 1;
  w.frame = newpad(w.height, w.width);
  if (!w.frame) return -1;
  w.inner = w.border ? subpad(w.frame, w.height - 2, w.width - 2, 1, 1) : w.frame;
  w.view = state_->makeView(w);
  if (!w.inner || !w.view) {
    if (w.inner && w.inner != w.frame) delwin(w.inner);
    if (w.view) delwin(w.view);
    delwin(w.frame);
    return -1;
  }
  scrollok(w.inner, TRUE);
  wbkgdset(w.frame, ' ' | state_->attributeOf(attribute));
  werase(w.frame);
  if (w.inner != w.frame) {
    wbkgdset(w.inner, ' ' | state_->attributeOf(attribute));
    werase(w.inner);
  }
  state_->drawFrame(w);
  w.panel = new_panel(w.view);
  // The notice of a too small terminal stays over everything.
  if (state_->noticePanel) top_panel(state_->noticePanel);
  int id = state_->nextId++;
  state_->windows[id] = w;
  state_->order.push_back(id);
  state_->refresh();
  return id;
}

void CursesUi::setTitle(int window, const std::string& title) {
  auto it = state_->windows.find(window);
  if (it == state_->windows.end()) return;
  it->second.title = title;
  state_->drawFrame(it->second);
  state_->refresh();
}

void CursesUi::activate(int window) {
  auto it = state_->windows.find(window);
  if (it == state_->windows.end()) return;
  top_panel(it->second.panel);
  if (state_->noticePanel) top_panel(state_->noticePanel);
  auto& order = state_->order;
  order.erase(std::remove(order.begin(), order.end(), window), order.end());
  order.push_back(window);
  state_->refresh();
}

int CursesUi::activeWindow() const { return state_->order.empty() ? -1 : state_->order.back(); }

void CursesUi::closeWindow(int window) {
  auto it = state_->windows.find(window);
  if (it == state_->windows.end()) return;
  state_->destroy(it->second);
  state_->windows.erase(it);
  auto& order = state_->order;
  order.erase(std::remove(order.begin(), order.end(), window), order.end());
  touchwin(stdscr);
  state_->refresh();
}

void CursesUi::clear(int window) {
  auto it = state_->windows.find(window);
  if (it == state_->windows.end()) return;
  werase(it->second.inner);
  wmove(it->second.inner, 0, 0);
  state_->refresh();
}

void CursesUi::clearToEndOfLine(int window) {
  auto it = state_->windows.find(window);
  if (it == state_->windows.end()) return;
  wclrtoeol(it->second.inner);
  state_->refresh();
}

namespace {

// The bytes write acts on: line ends, the bell, the backspace of a
// spinner, and ESC "-" / ESC "+" stepping the attribute.
bool drawingByte(const std::string& text, size_t at) {
  char c = text[at];
  if (c == 0x1B) return at + 1 < text.size() && (text[at + 1] == '-' || text[at + 1] == '+');
  return c == '\n' || c == '\r' || c == '\a' || c == '\b';
}

// Puts one byte of shown text at the cursor. False once it filled the
// last cell of a row and `clip` holds the text to its row.
bool putShown(WINDOW* w, unsigned char c, bool clip) {
  int y, x;
  getyx(w, y, x);
  // The last cell of the last line is written without the scroll that
  // waddch would make after it.
  if (y == getmaxy(w) - 1 && x == getmaxx(w) - 1) {
    mvwaddch(w, y, x, c);
    wmove(w, y, x);
  } else {
    waddch(w, c);
  }
  return !clip || x < getmaxx(w) - 1;
}

}  // namespace

void CursesUi::write(int window, const std::string& text, Attribute attribute) { draw(window, text, attribute, false); }

void CursesUi::draw(int window, const std::string& text, Attribute attribute, bool clip) {
  auto it = state_->windows.find(window);
  if (it == state_->windows.end()) return;
  WINDOW* w = it->second.inner;
  Attribute current = attribute;
  wattrset(w, state_->attributeOf(current));
  bool full = false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!drawingByte(text, i)) {
      // Curses would show a C0 byte as "^X" but a C1 byte as "~X", and
      // hand a stray high byte to its UTF-8 decoder, which swallows what
      // follows it: all text shows as visibleText shows it.
      size_t end = i;
      while (end < text.size() && !drawingByte(text, end)) ++end;
      for (char shown : visibleText(std::string_view(text).substr(i, end - i))) {
        if (full) break;
        full = !putShown(w, static_cast<unsigned char>(shown), clip);
      }
      i = end - 1;
    } else if (c == 0x1B) {
      current = static_cast<Attribute>(text[++i] == '-' ? current - 1 : current + 1);
      wattrset(w, state_->attributeOf(current));
    } else if (c == '\n') {
      int y, x;
      getyx(w, y, x);
      (void)x;
      if (y + 1 >= getmaxy(w)) {
        if (is_scrollok(w)) scroll(w);
        wmove(w, y, 0);
      } else {
        wmove(w, y + 1, 0);
      }
    } else if (c == '\r') {
      int y, x;
      getyx(w, y, x);
      (void)x;
      wmove(w, y, 0);
    } else if (c == '\a') {
      ::beep();
    } else if (c == '\b') {
      int y, x;
      getyx(w, y, x);
      if (x > 0) wmove(w, y, x - 1);
    }
  }
  state_->refresh();
}

void CursesUi::writeAt(int window, int row, int column, const std::string& text, Attribute attribute) {
  auto it = state_->windows.find(window);
  if (it == state_->windows.end()) return;
  WINDOW* w = it->second.inner;
  if (row >= getmaxy(w) || column >= getmaxx(w)) return;
  std::string clipped = text.substr(0, static_cast<size_t>(getmaxx(w) - column));
  wmove(w, row, column);
  bool saved = is_scrollok(w);
  scrollok(w, FALSE);
  // An escape takes more cells than its byte: the row still ends the text.
  draw(window, clipped, attribute, true);
  scrollok(w, saved);
}

void CursesUi::cursor(int window, int& row, int& column) const {
  row = column = 0;
  auto it = state_->windows.find(window);
  if (it == state_->windows.end()) return;
  getyx(it->second.inner, row, column);
}

void CursesUi::moveCursor(int window, int row, int column) {
  auto it = state_->windows.find(window);
  if (it == state_->windows.end()) return;
  wmove(it->second.inner, row, column);
  state_->cursorWindow = window;
  state_->cursorRow = row;
  state_->cursorColumn = column;
  state_->refresh();
}

void CursesUi::showCursor(bool shown) {
  state_->cursorShown = shown;
  state_->refresh();
}

void CursesUi::beep() { ::beep(); }

bool CursesUi::keyWaiting() {
  state_->flush(false);
  if (!stuffed_.empty() || !state_->pending.empty()) return true;
  for (;;) {
    Key key = state_->keys->next(0);
    if (key == kNoKey) return false;
    if (key == kKeyResize) {
      state_->layout(LINES, COLS);
      continue;
    }
    state_->pending.push_back(key);
    return true;
  }
}

Key CursesUi::waitKey(long ticks) {
  long milliseconds = ticks < 0 ? -1 : ticks * 10000 / 182;
  // The screen is whole before anyone is asked for a key.
  state_->flush(milliseconds != 0);
  for (;;) {
    Key key;
    if (takeStuffed(key)) return key;
    if (!state_->pending.empty()) {
      key = state_->pending.front();
      state_->pending.pop_front();
    } else {
      key = state_->keys->next(milliseconds);
    }
    if (key == kNoKey) return kNoKey;
    if (key == kKeyResize) {
      state_->layout(LINES, COLS);
      continue;
    }
    // Keys typed at a screen too small to show what they would act on are
    // dropped.
    if (state_->tooSmall) continue;
    if (!runHotKey(key)) return key;
  }
}

std::vector<std::string> CursesUi::screenText() {
  state_->flush(true);
  update_panels();
  doupdate();
  std::vector<std::string> lines;
  for (int r = 0; r < state_->terminalRows; ++r) {
    std::string line;
    for (int c = 0; c < state_->terminalColumns; ++c) {
      chtype ch = mvwinch(curscr, r, c);
      chtype glyph = ch & A_CHARTEXT;
      if (ch & A_ALTCHARSET) {
        line += (glyph == 'q') ? '-' : (glyph == 'x') ? '|' : '+';
      } else {
        line += static_cast<char>(glyph ? glyph : ' ');
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::unique_ptr<Ui> makeCursesUi(Env&) {
  auto ui = std::make_unique<CursesUi>(stdin, stdout);
  if (!ui->ok()) return nullptr;
  return ui;
}

}  // namespace qmx::platform
