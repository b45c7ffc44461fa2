#include "platform/ui.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/visible_text.h"

namespace qmx::platform {

Key charKey(char c) { return static_cast<Key>(static_cast<unsigned char>(c)); }

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

namespace {

// A line of a text file as the viewer shows it: the returns that DOS line
// ends leave behind (a log line may end in CR CR LF) are dropped, tabs and
// returns within it, which would move the cursor, show as spaces, and
// other control characters as their escapes.
std::string shownText(const std::string& line) {
  std::string text = line;
  while (!text.empty() && text.back() == '\r') text.pop_back();
  text = visibleText(text);
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

std::string numberProblem(const FormField& field, const std::string& value) {
  size_t start = value.find_first_not_of(' ');
  size_t end = value.find_last_not_of(' ');
  std::string text = start == std::string::npos ? std::string() : value.substr(start, end - start + 1);
  char range[96];
  std::snprintf(range, sizeof range, "a number from %g to %g", field.minimum, field.maximum);
  std::string name = field.prompt.empty() ? std::string() : field.prompt + ": ";
  if (text.empty()) return name + range + " is needed";
  // Only plain decimal numbers: strtod would also take "nan", "inf" and hex.
  char* stop = nullptr;
  double number = std::strtod(text.c_str(), &stop);
  bool decimal = text.find_first_not_of("0123456789+-.eE") == std::string::npos;
  if (!decimal || stop != text.c_str() + text.size() || !std::isfinite(number))
    return name + "'" + text + "' is not " + range;
  if (number < field.minimum || number > field.maximum) return name + text + " is not " + range;
  return "";
}

bool isAccept(Key key) { return key == kKeyCtrlEnter || key == 0x240A || key == kKeyF10; }

// Whether `c` may stand at a place of a field whose template character is `t`.
bool templateAllows(const std::string& templ, size_t position, char c) {
  // Expand "<...>" groups into one template position each.
  size_t index = 0;
  for (size_t i = 0; i < templ.size(); ++i) {
    std::string allowed;
    char t = templ[i];
    if (t == '<') {
      size_t end = templ.find('>', i);
      if (end == std::string::npos) end = templ.size();
      allowed = templ.substr(i + 1, end - i - 1);
      i = end;
    }
    if (index++ != position) continue;
    unsigned char u = static_cast<unsigned char>(c);
    if (!allowed.empty()) return allowed.find(c) != std::string::npos;
    switch (t) {
      case 'W':
        return std::isalnum(u) || std::string("._-$~!#%&'()@^{}`*?:\\/").find(c) != std::string::npos;
      case 'F':
        return std::isalnum(u) || std::string("._-$~!#%&'()@^{}`:\\/").find(c) != std::string::npos;
      case '?':
        return true;
      case '*':
        return u >= 32 && u < 127;
      case 'A':
        return std::isalpha(u) != 0;
      case '#':
      case '9':
        return std::isdigit(u) != 0;
      case '%':
        return std::isdigit(u) || c == ' ';
      case 'Y':
        return std::toupper(u) == 'Y' || std::toupper(u) == 'N';
      default:
        return u >= 32 && u < 127;
    }
  }
  return false;
}

size_t templateLength(const std::string& templ) {
  size_t n = 0;
  for (size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] == '<') {
      size_t end = templ.find('>', i);
      i = end == std::string::npos ? templ.size() : end;
    }
    ++n;
  }
  return n;
}

bool Ui::takeStuffed(Key& key) {
  if (stuffed_.empty()) return false;
  key = stuffed_.front();
  stuffed_.erase(stuffed_.begin());
  return true;
}

bool Ui::runHotKey(Key key) {
  if (key == kKeyF1 && help_.loaded() && !inHelp_) {
    showHelp(helpTopic_);
    return true;
  }
  auto it = hotKeys_.find(key);
  if (it == hotKeys_.end()) return false;
  auto action = it->second;
  action();
  return true;
}

void Ui::messageBox(const std::string& text) { popUp("", text, -1); }

void Ui::popUp(const std::string& title, const std::string& text, long ticks) {
  auto lines = splitLines(text);
  size_t width = title.size() + 4;
  for (auto& line : lines) width = std::max(width, line.size());
  int w = static_cast<int>(std::min<size_t>(width + 4, static_cast<size_t>(columns())));
  int h = static_cast<int>(lines.size()) + 2;
  int top = std::max(0, (rows() - h) / 2);
  int left = std::max(0, (columns() - w) / 2);
  int window = openWindow(top, left, top + h - 1, left + w - 1, 1, colour::kAlert, colour::kAlertAccent);
  if (window < 0) return;
  if (!title.empty()) setTitle(window, title);
  for (size_t i = 0; i < lines.size(); ++i) writeAt(window, static_cast<int>(i), 1, lines[i], colour::kAlert);
  waitKey(ticks);
  closeWindow(window);
}

int Ui::yesNo(const std::string& question, bool yesFirst) {
  // A long question is folded at spaces so that the whole of it shows.
  size_t widest = static_cast<size_t>(std::max(20, columns() - 6));
  std::vector<std::string> lines;
  for (const auto& paragraph : splitLines(question)) {
    std::string rest = paragraph;
    while (rest.size() > widest) {
      size_t cut = rest.rfind(' ', widest);
      if (cut == std::string::npos || cut == 0) cut = widest;
      lines.push_back(rest.substr(0, cut));
      rest.erase(0, cut);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
    lines.push_back(rest);
  }
  size_t width = 12;
  for (auto& line : lines) width = std::max(width, line.size());
  int w = static_cast<int>(std::min<size_t>(width + 4, static_cast<size_t>(columns())));
  int h = static_cast<int>(lines.size()) + 3;
  int top = std::max(0, (rows() - h) / 2);
  int left = std::max(0, (columns() - w) / 2);
  int window = openWindow(top, left, top + h - 1, left + w - 1, 1, colour::kChoice, colour::kChoice);
  if (window < 0) return -1;
  for (size_t i = 0; i < lines.size(); ++i) writeAt(window, static_cast<int>(i), 1, lines[i], colour::kChoice);
  int buttons = static_cast<int>(lines.size());
  bool yes = yesFirst;
  int answer = -2;
  while (answer == -2) {
    writeAt(window, buttons, 1, " Yes ", yes ? colour::kBright : colour::kChoice);
    writeAt(window, buttons, 7, " No ", yes ? colour::kChoice : colour::kBright);
    Key key = waitKey(-1);
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(keyChar(key))));
    if (key == kKeyEsc || key == kNoKey)
      answer = -1;
    else if (c == 'Y')
      answer = 1;
    else if (c == 'N')
      answer = 0;
    else if (key == kKeyEnter)
      answer = yes ? 1 : 0;
    else if (key == kKeyLeft || key == kKeyRight || key == kKeyTab)
      yes = !yes;
  }
  closeWindow(window);
  return answer;
}

int Ui::pickList(const std::string& title, const std::vector<std::string>& items, int selected) {
  if (items.empty()) return -1;
  size_t width = title.size() + 4;
  for (auto& item : items) width = std::max(width, item.size() + 2);
  int w = static_cast<int>(std::min<size_t>(width + 2, static_cast<size_t>(columns())));
  int visible = std::min<int>(static_cast<int>(items.size()), rows() - 4);
  int top = std::max(0, (rows() - visible - 2) / 2);
  int left = std::max(0, (columns() - w) / 2);
  int window = openWindow(top, left, top + visible + 1, left + w - 1, 1, colour::kChoice, colour::kChoice);
  if (window < 0) return -1;
  if (!title.empty()) setTitle(window, title);
  int current = std::clamp(selected, 0, static_cast<int>(items.size()) - 1);
  int first = 0;
  for (;;) {
    if (current < first) first = current;
    if (current >= first + visible) first = current - visible + 1;
    for (int i = 0; i < visible; ++i) {
      int item = first + i;
      std::string text = " " + items[static_cast<size_t>(item)];
      text.resize(static_cast<size_t>(w - 2), ' ');
      writeAt(window, i, 0, text, item == current ? colour::kBright : colour::kChoice);
    }
    Key key = waitKey(-1);
    if (key == kKeyEsc || key == kNoKey) {
      current = -1;
      break;
    }
    if (key == kKeyEnter) break;
    if (key == kKeyUp && current > 0) --current;
    if (key == kKeyDown && current + 1 < static_cast<int>(items.size())) ++current;
    if (key == kKeyHome) current = 0;
    if (key == kKeyEnd) current = static_cast<int>(items.size()) - 1;
    if (key == kKeyPgUp) current = std::max(0, current - visible);
    if (key == kKeyPgDn) current = std::min(static_cast<int>(items.size()) - 1, current + visible);
  }
  closeWindow(window);
  return current;
}

Key Ui::browseList(const std::string& title, const std::vector<std::string>& headings,
                   const std::vector<std::string>& items, int& selected, const std::vector<Key>& exitKeys) {
  int window = openWindow(0, 0, rows() - 2, columns() - 1, 1, colour::kPanel, colour::kPanelAccent);
  if (window < 0) return kKeyEsc;
  if (!title.empty()) setTitle(window, title);
  int height = std::max(1, rows() - 4 - static_cast<int>(headings.size()));
  int width = columns() - 2;
  int count = static_cast<int>(items.size());
  int first = 0;
  Key result = kKeyEsc;
  for (;;) {
    selected = count == 0 ? 0 : std::clamp(selected, 0, count - 1);
    if (selected < first) first = selected;
    if (selected >= first + height) first = selected - height + 1;
    clear(window);
    for (size_t h = 0; h < headings.size(); ++h)
      writeAt(window, static_cast<int>(h), 0, headings[h], colour::kPanelAccent);
    for (int i = 0; i < height && first + i < count; ++i) {
      std::string text = items[static_cast<size_t>(first) + static_cast<size_t>(i)];
      text.resize(static_cast<size_t>(width), ' ');
      writeAt(window, static_cast<int>(headings.size()) + i, 0, text,
              first + i == selected ? colour::kChoice : colour::kPanel);
    }
    Key key = waitKey(-1);
    if (key == kKeyEsc || key == kNoKey) break;
    if (std::find(exitKeys.begin(), exitKeys.end(), key) != exitKeys.end()) {
      result = key;
      break;
    }
    if (key == kKeyUp)
      --selected;
    else if (key == kKeyDown)
      ++selected;
    else if (key == kKeyPgUp)
      selected -= height;
    else if (key == kKeyPgDn)
      selected += height;
    else if (key == kKeyHome || key == kKeyCtrlPgUp)
      selected = 0;
    else if (key == kKeyEnd || key == kKeyCtrlPgDn)
      selected = count - 1;
  }
  closeWindow(window);
  return result;
}

int Ui::choose(const std::string& text, const std::vector<std::string>& buttons, int selected) {
  std::vector<std::string> lines = splitLines(text);
  size_t width = 20;
  for (auto& l : lines) width = std::max(width, l.size());
  int w = static_cast<int>(std::min<size_t>(width + 4, static_cast<size_t>(columns())));
  int h = static_cast<int>(lines.size()) + 4;
  int top = std::max(0, (rows() - h) / 2);
  int left = std::max(0, (columns() - w) / 2);
  int window = openWindow(top, left, top + h - 1, left + w - 1, 1, colour::kChoice, colour::kChoice);
  if (window < 0) return -1;
  for (size_t i = 0; i < lines.size(); ++i) writeAt(window, static_cast<int>(i), 1, lines[i], colour::kChoice);
  int current = std::clamp(selected, 0, static_cast<int>(buttons.size()) - 1);
  int answer = -2;
  while (answer == -2) {
    int column = 1;
    for (size_t b = 0; b < buttons.size(); ++b) {
      std::string name = buttons[b].substr(0, buttons[b].find_first_of("\r\n"));
      writeAt(window, static_cast<int>(lines.size()) + 1, column, " " + name + " ",
              static_cast<int>(b) == current ? colour::kBright : colour::kChoice);
      column += static_cast<int>(name.size()) + 3;
    }
    Key key = waitKey(-1);
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(keyChar(key))));
    if (key == kKeyEsc || key == kNoKey)
      answer = -1;
    else if (key == kKeyEnter)
      answer = current;
    else if (key == kKeyLeft && current > 0)
      --current;
    else if ((key == kKeyRight || key == kKeyTab) && current + 1 < static_cast<int>(buttons.size()))
      ++current;
    else {
      for (size_t b = 0; b < buttons.size(); ++b) {
        if (c && std::toupper(static_cast<unsigned char>(buttons[b][0])) == c) answer = static_cast<int>(b);
      }
    }
  }
  closeWindow(window);
  return answer;
}

std::string Ui::pickFile(const std::string& title, const std::string& pattern, Env& env) {
  std::vector<std::string> names;
  for (auto& entry : env.findFiles(pattern)) names.push_back(entry.name);
  int chosen = pickList(title, names, 0);
  return chosen < 0 ? std::string() : names[static_cast<size_t>(chosen)];
}

bool Ui::readLine(int window, std::string& text, size_t maxLength) {
  text.clear();
  for (;;) {
    Key key = waitKey(-1);
    if (key == kKeyEsc || key == kNoKey) return false;
    if (key == kKeyEnter) {
      write(window, "\n", kAttrNormal);
      return true;
    }
    if (key == kKeyBackspace && !text.empty()) {
      text.pop_back();
      write(window, "\b \b", kAttrNormal);
      continue;
    }
    char c = keyChar(key);
    if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127 && text.size() < maxLength) {
      text += c;
      write(window, std::string(1, c), kAttrNormal);
    }
  }
}

namespace {

// What a key did to a form: it goes on, or it ends one way or the other.
enum class FormStep { Stay, Accept, Cancel };

// A form on the screen: the field in hand, the cursor in it, and how far
// the form and each field are scrolled. Each kind of key has its handler,
// so that the loop in runForm only waits for keys and hands them on.
class FormEditor {
 public:
  // `height` is the rows the window shows: a taller form scrolls so that
  // the field in hand shows.
  FormEditor(Ui& ui, int window, int height, std::vector<FormField>& fields, const std::vector<Key>& acceptKeys)
      : ui_(ui), window_(window), height_(height), fields_(fields), acceptKeys_(acceptKeys), scroll_(fields.size()) {}

  // Enters the first field that can be written; false when there is none.
  bool start() { return enter(0, 1); }
  size_t current() const { return current_; }

  // Draws the form and puts the cursor where the next key works.
  void show() {
    auto& field = fields_[current_];
    position_ = std::min(position_, field.value.size());
    // The cursor stays inside the field's width: a long value scrolls.
    size_t width = std::max<size_t>(1, templateLength(field.templ));
    size_t& first = scroll_[current_];
    // A value that fills the field exactly shows whole, the cursor just
    // after it, rather than scrolled by one.
    size_t anchor = position_ == field.value.size() && field.value.size() == width ? width - 1 : position_;
    if (anchor < first) first = anchor;
    if (anchor >= first + width) first = anchor - width + 1;
    draw();
    ui_.moveCursor(window_, rowOf(field) - offset_, columnOf(field) + static_cast<int>(position_ - first));
    ui_.setHelpTopic(field.help);
  }

  FormStep handle(Key key) {
    if (key == kKeyEsc || key == kNoKey) return FormStep::Cancel;
    if (isAccept(key) || std::find(acceptKeys_.begin(), acceptKeys_.end(), key) != acceptKeys_.end())
      return leave() ? FormStep::Accept : FormStep::Stay;
    if (key == kKeyEnter || key == kKeyTab || key == kKeyDown) return next(key == kKeyEnter);
    if (key == kKeyUp || key == kKeyShiftTab) {
      previous();
      return FormStep::Stay;
    }
    if (!edit(key)) type(key);
    return FormStep::Stay;
  }

 private:
  static int rowOf(const FormField& f) { return f.fieldRow >= 0 ? f.fieldRow : f.row; }
  static int columnOf(const FormField& f) {
    return f.fieldColumn >= 0 ? f.fieldColumn : f.column + static_cast<int>(f.prompt.size()) + 1;
  }

  void draw() {
    int row = rowOf(fields_[current_]);
    if (row < offset_) offset_ = row;
    if (row >= offset_ + height_) offset_ = row - height_ + 1;
    ui_.clear(window_);
    for (size_t i = 0; i < fields_.size(); ++i) {
      auto& f = fields_[i];
      if (!f.prompt.empty() && f.row >= offset_ && f.row < offset_ + height_)
        ui_.writeAt(window_, f.row - offset_, f.column, f.prompt, colour::kPanel);
      int r = rowOf(f);
      if (r < offset_ || r >= offset_ + height_) continue;
      std::string shown = f.masked ? std::string(f.value.size(), '*') : f.value;
      shown = shown.substr(std::min(scroll_[i], shown.size()));
      shown.resize(templateLength(f.templ), ' ');
      ui_.writeAt(window_, r - offset_, columnOf(f), shown,
                  i == current_ ? colour::kChoice : (f.readOnly ? colour::kPanelQuiet : colour::kPanelAccent));
    }
  }

  // Enters field `index` or the next writable one after it in `direction`;
  // false when there is none.
  bool enter(size_t index, int direction) {
    while (index < fields_.size() && fields_[index].readOnly) {
      if (direction < 0 && index == 0) return false;
      index = direction < 0 ? index - 1 : index + 1;
    }
    if (index >= fields_.size()) return false;
    current_ = index;
    position_ = 0;
    scroll_[current_] = 0;
    auto& field = fields_[current_];
    // A value a pick list chose moves on at once; from the last field, nowhere.
    if (field.before && field.before(field.value)) enter(current_ + 1, 1);
    return true;
  }

  // Whether the field in hand may be left with its value.
  bool leave() {
    auto& field = fields_[current_];
    if (field.numeric) {
      std::string problem = numberProblem(field, field.value);
      if (!problem.empty()) {
        ui_.showCursor(false);
        ui_.messageBox(problem);
        ui_.showCursor(true);
        return false;
      }
    }
    return !field.after || field.after(field.value);
  }

  // Enter in the last field accepts the form; Tab and Down stay there.
  FormStep next(bool acceptsAtEnd) {
    if (!leave()) return FormStep::Stay;
    size_t was = current_;
    if (enter(current_ + 1, 1)) return FormStep::Stay;
    current_ = was;
    return acceptsAtEnd ? FormStep::Accept : FormStep::Stay;
  }

  void previous() {
    if (!leave() || current_ == 0) return;
    size_t was = current_;
    if (!enter(current_ - 1, -1)) current_ = was;
  }

  // The keys that move the cursor or take characters out; false for any
  // other key.
  bool edit(Key key) {
    std::string& value = fields_[current_].value;
    switch (key) {
      case kKeyLeft:
        if (position_ > 0) --position_;
        return true;
      case kKeyRight:
        if (position_ < value.size()) ++position_;
        return true;
      case kKeyHome:
        position_ = 0;
        return true;
      case kKeyEnd:
        position_ = value.size();
        return true;
      case kKeyBackspace:
        if (position_ > 0) value.erase(--position_, 1);
        return true;
      case kKeyDelete:
        if (position_ < value.size()) value.erase(position_, 1);
        return true;
      case kKeyInsert:
        overwrite_ = !overwrite_;
        return true;
      case kKeyCtrlU:
      case kKeyCtrlY:
      case 0x15:  // the same keys as bare control characters
      case 0x19:
        value.clear();
        position_ = 0;
        return true;
      default:
        return false;
    }
  }

  // A character the field's template allows at the cursor.
  void type(Key key) {
    auto& field = fields_[current_];
    char c = keyChar(key);
    size_t places = templateLength(field.templ);
    if (key != charKey(c) || static_cast<unsigned char>(c) < 32 || places == 0 ||
        !templateAllows(field.templ, std::min(position_, places - 1), c))
      return;
    if (field.templ.find('Y') != std::string::npos) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t length = field.maxLength > 0 ? field.maxLength : places;
    // A one-place field (Y/N, a digit) takes the key in place of its value.
    if ((overwrite_ || length == 1) && position_ < field.value.size())
      field.value[position_++] = c;
    else if (field.value.size() < length)
      field.value.insert(position_++, 1, c);
    else
      ui_.beep();
  }

  Ui& ui_;
  int window_;
  int height_;
  std::vector<FormField>& fields_;
  const std::vector<Key>& acceptKeys_;
  std::vector<size_t> scroll_;  // the first character each field shows
  int offset_ = 0;              // the first row of the form shown
  size_t current_ = 0;
  size_t position_ = 0;
  bool overwrite_ = false;
};

}  // namespace

FormResult Ui::runForm(int top, int left, int bottom, int right, const std::string& title,
                       std::vector<FormField>& fields, const std::vector<Key>& acceptKeys,
                       const std::function<bool(Key, size_t, std::vector<FormField>&)>& keyHook) {
  int window = openWindow(top, left, bottom, right, 1, colour::kPanel, colour::kPanelAccent);
  if (window < 0) return FormResult::Cancelled;
  if (!title.empty()) setTitle(window, title);
  FormEditor form(*this, window, std::max(1, bottom - top - 1), fields, acceptKeys);
  if (!form.start()) {
    closeWindow(window);
    return FormResult::Accepted;
  }
  showCursor(true);
  FormStep step = FormStep::Stay;
  while (step == FormStep::Stay) {
    form.show();
    Key key = waitKey(-1);
    lastKey_ = key;
    if (keyHook && keyHook(key, form.current(), fields)) continue;
    step = form.handle(key);
  }
  showCursor(false);
  setHelpTopic(0);
  closeWindow(window);
  return step == FormStep::Accept ? FormResult::Accepted : FormResult::Cancelled;
}

void Ui::viewText(const std::vector<std::string>& lines, const std::string& title) {
  int window = openWindow(0, 0, rows() - 1, columns() - 1, 1, colour::kPlain, colour::kPlain);
  if (window < 0) return;
  if (!title.empty()) setTitle(window, title);
  int height = rows() - 2;
  int width = columns() - 2;
  std::vector<std::string> shown;
  shown.reserve(lines.size());
  size_t longest = 0;
  for (auto& line : lines) {
    shown.push_back(shownText(line));
    longest = std::max(longest, shown.back().size());
  }
  int maxTop = std::max(0, static_cast<int>(lines.size()) - height);
  int maxLeft = std::max(0, static_cast<int>(longest) - width);
  int top = 0, left = 0;
  bool homeOnce = false, endOnce = false;
  for (;;) {
    for (int r = 0; r < height; ++r) {
      size_t index = static_cast<size_t>(top) + static_cast<size_t>(r);
      std::string text = index < shown.size() ? shown[index] : std::string();
      text.erase(0, std::min(text.size(), static_cast<size_t>(left)));
      text.resize(static_cast<size_t>(width), ' ');
      writeAt(window, r, 0, text, colour::kPlain);
    }
    Key key = waitKey(-1);
    bool home = key == kKeyHome, end = key == kKeyEnd;
    if (key == kKeyUp)
      top = std::max(0, top - 1);
    else if (key == kKeyDown)
      top = std::min(maxTop, top + 1);
    else if (key == kKeyLeft)
      left = std::max(0, left - 1);
    else if (key == kKeyRight)
      left = std::min(maxLeft, left + 1);
    else if (key == kKeyPgUp)
      top = std::max(0, top - height);
    else if (key == kKeyPgDn)
      top = std::min(maxTop, top + height);
    else if (key == kKeyCtrlPgUp)
      top = 0;
    else if (key == kKeyCtrlPgDn)
      top = maxTop;
    else if (home) {
      if (homeOnce) top = 0;
      left = 0;
    } else if (end) {
      if (endOnce) top = maxTop;
      left = maxLeft;
    } else {
      break;
    }
    homeOnce = home && !homeOnce;
    endOnce = end && !endOnce;
  }
  closeWindow(window);
}

void Ui::showHelp(int topic) {
  const HelpFile::Topic* t = help_.topic(topic);
  if (!t) t = help_.topic(0);
  if (!t) return;
  inHelp_ = true;
  // The help window covers rows 2 to the last but one and all but the
  // last two columns.
  int window = openWindow(2, 1, rows() - 1, columns() - 2, 1, colour::kHelp, colour::kHelpAccent);
  if (window >= 0) {
    setTitle(window, t->title);
    for (size_t i = 0; i < t->lines.size() && static_cast<int>(i) < rows() - 5; ++i)
      writeAt(window, static_cast<int>(i), 1, t->lines[i], colour::kHelp);
    writeAt(window, rows() - 5, 1, "ESC or any key to return, F1 for the help index", colour::kHelpAccent);
    Key key = waitKey(-1);
    closeWindow(window);
    if (key == kKeyF1) showHelpIndex();
  }
  inHelp_ = false;
}

void Ui::showHelpIndex() {
  std::vector<std::string> titles;
  for (int number : help_.index()) titles.push_back(help_.topic(number)->title);
  bool was = inHelp_;
  inHelp_ = true;
  int chosen = pickList("Help Index", titles, 0);
  inHelp_ = was;
  if (chosen >= 0) showHelp(help_.index()[static_cast<size_t>(chosen)]);
}

namespace {

// The entry whose selection letter `key` types, or -1.
int entryFor(const std::vector<MenuEntry>& entries, Key key) {
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(keyChar(key))));
  for (size_t i = 0; i < entries.size(); ++i) {
    if (c && std::toupper(static_cast<unsigned char>(entries[i].letter)) == c) return static_cast<int>(i);
  }
  return -1;
}

// Moves the highlight `at` round the entries with the keys `back` and
// `forward`, or names the entry a key chooses: the highlighted one for
// Enter, the one of its letter otherwise (-1: none).
int moveOrChoose(const std::vector<MenuEntry>& entries, size_t& at, Key key, Key back, Key forward) {
  if (key == back) {
    at = at == 0 ? entries.size() - 1 : at - 1;
    return -1;
  }
  if (key == forward) {
    at = (at + 1) % entries.size();
    return -1;
  }
  if (key == kKeyEnter) return static_cast<int>(at);
  return entryFor(entries, key);
}

// A menu bar with its pull-downs, until ESC on the bar or an action that
// asks to leave. The keys of the bar and of a pull-down each have their
// handler, which moves the highlight or names the entry to run.
class MenuRunner {
 public:
  MenuRunner(Ui& ui, int window, std::vector<MenuEntry>& bar, Key& lastKey)
      : ui_(ui), window_(window), bar_(bar), lastKey_(lastKey) {
    int column = 1;
    for (auto& entry : bar_) {
      columns_.push_back(column);
      column += static_cast<int>(entry.text.size()) + 3;
    }
  }

  void run() {
    while (!leave_) {
      for (size_t i = 0; i < bar_.size(); ++i)
        ui_.writeAt(window_, 0, columns_[i], " " + bar_[i].text + " ",
                    i == current_ ? colour::kBright : colour::kPanel);
      ui_.setHelpTopic(bar_[current_].help);
      Key key = ui_.waitKey(-1);
      lastKey_ = key;
      if (key == kKeyEsc || key == kNoKey) return;
      int chosen = barChoice(key);
      while (chosen >= 0 && !leave_) chosen = runBarEntry(static_cast<size_t>(chosen));
    }
  }

 private:
  // Moves along the bar, or names the entry a key chooses (-1: none).
  int barChoice(Key key) {
    if (key == kKeyDown) return static_cast<int>(current_);
    return moveOrChoose(bar_, current_, key, kKeyLeft, kKeyRight);
  }

  // Runs entry `index` of the bar. An arrow out of its pull-down onto an
  // entry with a pull-down of its own names that entry to run next; -1
  // otherwise.
  int runBarEntry(size_t index) {
    current_ = index;
    auto& entry = bar_[current_];
    int next = -1;
    if (entry.submenu.empty()) {
      runAction(entry);
    } else if (int move = pullDown(entry); move != 0 && !leave_) {
      current_ = (current_ + bar_.size() + static_cast<size_t>(move)) % bar_.size();
      if (!bar_[current_].submenu.empty()) next = static_cast<int>(current_);
    }
    ui_.activate(window_);
    return next;
  }

  void runAction(MenuEntry& entry) {
    if (entry.action && entry.action()) leave_ = true;
  }

  // Runs the pull-down of `entry`; the arrow that left it across the bar
  // (-1 or +1), or 0.
  int pullDown(MenuEntry& entry) {
    auto& items = entry.submenu;
    int window = ui_.openWindow(entry.top, entry.left, entry.bottom, entry.right, 1, colour::kChoice, colour::kChoice);
    if (window < 0) return 0;
    if (!entry.title.empty()) ui_.setTitle(window, entry.title);
    size_t at = 0;
    int move = 0;
    while (!leave_) {
      for (size_t i = 0; i < items.size(); ++i) {
        std::string text = " " + items[i].text;
        text.resize(static_cast<size_t>(std::max(0, entry.right - entry.left - 1)), ' ');
        ui_.writeAt(window, static_cast<int>(i), 0, text, i == at ? colour::kBright : colour::kChoice);
      }
      ui_.setHelpTopic(items[at].help);
      Key key = ui_.waitKey(-1);
      if (key == kKeyEsc || key == kNoKey) break;
      if (key == kKeyLeft || key == kKeyRight) {
        move = key == kKeyLeft ? -1 : 1;
        break;
      }
      int chosen = moveOrChoose(items, at, key, kKeyUp, kKeyDown);
      if (chosen < 0) continue;
      at = static_cast<size_t>(chosen);
      if (items[at].submenu.empty())
        runAction(items[at]);
      else
        pullDown(items[at]);
      if (!leave_) ui_.activate(window);
    }
    ui_.closeWindow(window);
    return move;
  }

  Ui& ui_;
  int window_;
  std::vector<MenuEntry>& bar_;
  Key& lastKey_;
  std::vector<int> columns_;  // where each bar entry starts
  size_t current_ = 0;
  bool leave_ = false;
};

}  // namespace

void Ui::runMenu(std::vector<MenuEntry>& bar, int top, int left, int bottom, int right, const std::string& title) {
  if (bar.empty()) return;
  int barWindow = openWindow(top, left, bottom, right, 1, colour::kPanel, colour::kPanelAccent);
  if (barWindow < 0) return;
  if (!title.empty()) setTitle(barWindow, title);
  MenuRunner(*this, barWindow, bar, lastKey_).run();
  closeWindow(barWindow);
}

// ---- PlainUi ----

// A terminal shows each line as it comes; a file or a pipe (cron's mail)
// takes the lines in the stream's buffer, a write per buffer instead of a
// write per line. Whatever goes to standard error flushes them first.
PlainUi::PlainUi(std::FILE* out) : out_(out), lineByLine_(::isatty(::fileno(out)) != 0) {}

PlainUi::~PlainUi() {
  flush();
  std::fflush(out_);
}

// Every line the plain screen shows leaves here, whatever it quotes.
void PlainUi::emit(const std::string& line) {
  std::fputs(visibleText(line).c_str(), out_);
  std::fputc('\n', out_);
  if (lineByLine_) std::fflush(out_);
}

void PlainUi::flush() {
  if (!pending_.empty()) emit(pending_);
  pending_.clear();
}

int PlainUi::openWindow(int, int, int, int, int, Attribute, Attribute) { return nextId_++; }

void PlainUi::closeWindow(int window) {
  if (window == active_) flush();
}

void PlainUi::write(int, const std::string& text, Attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == 0x1B && i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '+')) {
      ++i;
      continue;
    }
    if (c == '\n') {
      emit(pending_);
      pending_.clear();
    } else if (c == '\r') {
      // A line that ends in a bare return is a passing status line on the
      // screen; here it stays as a line of its own.
      if (!pending_.empty() && (i + 1 >= text.size() || text[i + 1] != '\n')) {
        emit(pending_);
        pending_.clear();
      }
    } else if (c == '\a') {
    } else if (c == '\b') {
      // A spinner's character and its backspace leave nothing behind.
      if (!pending_.empty()) pending_.pop_back();
    } else {
      pending_ += c;
    }
  }
}

void PlainUi::writeAt(int window, int, int, const std::string& text, Attribute attribute) {
  write(window, text, attribute);
  flush();
}

void PlainUi::cursor(int, int& row, int& column) const {
  row = 0;
  column = static_cast<int>(pending_.size());
}

Key PlainUi::waitKey(long) {
  Key key;
  if (takeStuffed(key)) return key;
  return kNoKey;
}

void PlainUi::messageBox(const std::string& text) {
  flush();
  for (auto& line : splitLines(text)) emit(line);
}

void PlainUi::popUp(const std::string& title, const std::string& text, long) {
  flush();
  auto lines = splitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) emit(i == 0 && !title.empty() ? title + " " + lines[i] : lines[i]);
}

int PlainUi::yesNo(const std::string& question, bool) {
  flush();
  emit(question);
  return -1;
}

void PlainUi::showHelp(int topic) {
  const HelpFile::Topic* t = help_.topic(topic);
  if (!t) return;
  flush();
  emit(t->title);
  for (auto& line : t->lines) emit(line);
}

void PlainUi::viewText(const std::vector<std::string>& lines, const std::string& title) {
  flush();
  if (!title.empty()) emit(title);
  for (auto& line : lines) {
    std::string text = line;
    while (!text.empty() && text.back() == '\r') text.pop_back();
    emit(text);
  }
}

int PlainUi::pickList(const std::string&, const std::vector<std::string>&, int) { return -1; }

bool PlainUi::readLine(int, std::string& text, size_t) {
  flush();
  text.clear();
  return false;
}

FormResult PlainUi::runForm(int, int, int, int, const std::string&, std::vector<FormField>&, const std::vector<Key>&,
                            const std::function<bool(Key, size_t, std::vector<FormField>&)>&) {
  flush();
  lastKey_ = kKeyEsc;
  return FormResult::Cancelled;
}

}  // namespace qmx::platform
