#include "utl/getparms.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace qmx::utl {

namespace {

// Long enough for a line naming a path of PATH_MAX bytes.
constexpr size_t kMaxPiece = 4200;
constexpr const char* kKeySeparators = " \t\n\r=";
constexpr const char* kListSeparators = ",= (\t\r\n)";

// strtok over a std::string: skips leading separators, returns the token
// and consumes the separator that ended it.
class Tokens {
 public:
  explicit Tokens(const std::string& text) : text_(text) {}
  bool next(const char* separators, std::string& token) {
    size_t start = text_.find_first_not_of(separators, pos_);
    if (start == std::string::npos) {
      pos_ = text_.size();
      return false;
    }
    size_t end = text_.find_first_of(separators, start);
    if (end == std::string::npos) end = text_.size();
    token = text_.substr(start, end - start);
    pos_ = end < text_.size() ? end + 1 : end;
    return true;
  }

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

// The reader's pieces with the number of the line each comes from. A
// piece that holds a NUL ends the reading: no setting holds one, and a
// value cut at it by the C strings it is handed to (a path, a password)
// would be another value, or none once trimmed.
class LineReader {
 public:
  explicit LineReader(platform::TextReader& reader) : reader_(reader) {}
  bool next(std::string& piece) {
    if (nulLine_ != 0 || !reader_.readPiece(piece, kMaxPiece)) return false;
    if (lineStart_) ++line_;
    lineStart_ = piece.back() == '\n';
    if (piece.find('\0') != std::string::npos) {
      nulLine_ = line_;
      return false;
    }
    return true;
  }
  // The line that held a NUL; 0 while none did.
  int nulLine() const { return nulLine_; }

 private:
  platform::TextReader& reader_;
  int line_ = 0;
  bool lineStart_ = true;
  int nulLine_ = 0;
};

std::string trimControl(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  while (end > start && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(start, end - start);
}

char conversionOf(const char* format) {
  const char* p = std::strchr(format, '%');
  if (!p) return 0;
  ++p;
  while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '0' || *p == 'h' || *p == 'l')) ++p;
  return *p;
}

// Converts a token as the entry's scan format would.
bool scanNumber(const std::string& token, const char* format, long& value) {
  char conversion = conversionOf(format);
  const char* p = std::strchr(format, '%');
  int width = 0;
  if (p) {
    ++p;
    while (*p == '-' || *p == '0') ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) width = width * 10 + (*p++ - '0');
  }
  std::string text = width > 0 ? token.substr(0, static_cast<size_t>(width)) : token;
  char scan[8];
  std::snprintf(scan, sizeof scan, "%%l%c", conversion == 'X' || conversion == 'x' ? 'x' : 'd');
  return std::sscanf(text.c_str(), scan, &value) == 1;
}

void storeNumber(const ParmEntry& entry, size_t slot, long value) {
  bool hex = conversionOf(entry.format) == 'X' || conversionOf(entry.format) == 'x';
  if (auto* bytes = std::get_if<uint8_t*>(&entry.target)) {
    (*bytes)[slot] = static_cast<uint8_t>(value & 0xFF);
  } else if (auto* words = std::get_if<int16_t*>(&entry.target)) {
    (*words)[slot] = static_cast<int16_t>(hex ? (value & 0xFF) : static_cast<uint16_t>(value));
  } else if (auto* ints = std::get_if<int*>(&entry.target)) {
    (*ints)[slot] = static_cast<int>(value);
  }
}

long numberAt(const ParmEntry& entry, size_t slot) {
  if (auto* bytes = std::get_if<uint8_t*>(&entry.target)) return (*bytes)[slot];
  if (auto* words = std::get_if<int16_t*>(&entry.target)) return (*words)[slot];
  if (auto* ints = std::get_if<int*>(&entry.target)) return (*ints)[slot];
  return 0;
}

std::string cut(const std::string& text, const ParmEntry& entry) {
  if (entry.capacity > 0 && text.size() > entry.capacity) return text.substr(0, entry.capacity);
  return text;
}

// The elements of a text list, after its "(" and up to its ")": split at
// commas, blanks, "=" and line ends, as lists were always read. An element
// in double quotes is taken as it stands (a path with a blank, a comma or
// a parenthesis); "" within it is one quote. A quote is closed on its own
// line: one left open ends at the line's end and is reported, so that it
// never swallows the settings after it.
class ListSplitter {
 public:
  // Takes one line (or the rest of one); true once the ")" was met.
  bool feed(const std::string& text, size_t at) {
    for (; at < text.size(); ++at) {
      char c = text[at];
      if (inQuotes_) {
        if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
          element_ += '"';
          ++at;
        } else if (c == '"') {
          inQuotes_ = false;
        } else if (c != '\n' && c != '\r') {
          element_ += c;
        }
      } else if (c == '"' && trimControl(element_).empty() && !quoted_) {
        element_.clear();
        quoted_ = inQuotes_ = true;
      } else if (c == ',' || c == '\n' || c == '\r' || c == ')' || c == ' ' || c == '\t' || c == '=') {
        finish();
        if (c == ')') return true;
      } else if (!quoted_) {
        element_ += c;
      }
    }
    if (inQuotes_) {
      // Its ")" was most likely taken into the quote: the list ends here.
      unclosed_ = true;
      inQuotes_ = false;
      finish();
      return true;
    }
    finish();
    return false;
  }
  const std::vector<std::string>& elements() const { return elements_; }
  bool unclosed() const { return unclosed_; }

 private:
  void finish() {
    std::string value = quoted_ ? element_ : trimControl(element_);
    if (!value.empty() || quoted_) elements_.push_back(value);
    element_.clear();
    quoted_ = false;
  }
  std::vector<std::string> elements_;
  std::string element_;
  bool quoted_ = false;
  bool inQuotes_ = false;
  bool unclosed_ = false;
};

void readList(LineReader& reader, const ParmEntry& entry, std::string line, const ParmReport& report) {
  size_t open = line.find('(');
  if (open == std::string::npos) return;
  if (auto* texts = std::get_if<std::string*>(&entry.target)) {
    ListSplitter list;
    bool closed = list.feed(line, open + 1);
    while (!closed && reader.next(line)) closed = list.feed(line, 0);
    if (list.unclosed() && report) report("A quote of %s is not closed on its line\n", entry.keyword);
    // Elements beyond the list's count have no slot; they are dropped, and
    // said to be.
    const auto& elements = list.elements();
    if (entry.listed) *entry.listed = elements.size();
    if (elements.size() > entry.count && report)
      report("%s\n", std::string(entry.keyword) + " lists " + std::to_string(elements.size()) +
                         " elements; those past the " + std::to_string(entry.count) + "th are not used");
    for (size_t slot = 0; slot < elements.size() && slot < entry.count; ++slot)
      (*texts)[slot] = cut(elements[slot], entry);
    return;
  }
  size_t slot = 0;
  bool first = true;
  for (;;) {
    Tokens tokens(line);
    std::string token;
    if (first) tokens.next(kListSeparators, token);  // the keyword
    first = false;
    while (tokens.next(kListSeparators, token)) {
      long value;
      if (!scanNumber(token, entry.format, value)) {
        if (report) report("INVALID VALUE for %s\n", entry.keyword);
        continue;
      }
      if (slot < entry.count) storeNumber(entry, slot, value);
      ++slot;
    }
    if (line.find(')') != std::string::npos) return;
    if (!reader.next(line)) return;
  }
}

// A list element as the reader takes it back whole.
std::string listElement(const std::string& value) {
  // Control characters at an end would be trimmed from an element that
  // is not quoted.
  bool plain = value.find_first_of(",()\" \t=") == std::string::npos && !value.empty() &&
               static_cast<unsigned char>(value.front()) > ' ' && static_cast<unsigned char>(value.back()) > ' ';
  if (plain) return value;
  std::string quoted = "\"";
  for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

std::string checkNumber(const ParmEntry& entry, const std::string& text, long& value, bool& clamped) {
  clamped = false;
  std::string trimmed = trimControl(text);
  char* end = nullptr;
  errno = 0;
  long read = trimmed.empty() ? 0 : std::strtol(trimmed.c_str(), &end, 10);
  bool number = !trimmed.empty() && end != nullptr && *end == '\0' && errno == 0;
  std::string range = entry.maximum < 0x7FFFFFFFL
                          ? " from " + std::to_string(entry.minimum) + " to " + std::to_string(entry.maximum)
                          : " of at least " + std::to_string(entry.minimum);
  if (!number || read < entry.minimum) return "'" + trimmed + "' is not a number" + range;
  value = read;
  if (read > entry.maximum) {
    value = entry.maximum;
    clamped = true;
    return "'" + trimmed + "' is more than " + std::to_string(entry.maximum) + "; " + std::to_string(entry.maximum) +
           " is used";
  }
  return {};
}

const ParmEntry* findParm(const ParmTable& table, const std::string& keyword) {
  for (const auto& entry : table) {
    if (entry.keyword && platform::equalsNoCase(entry.keyword, keyword)) return &entry;
  }
  return nullptr;
}

int readParms(const std::string& path, const ParmTable& table, const ParmReport& report, platform::Env& env) {
  platform::TextReader file(env);
  if (!file.open(path)) return errno == ENOENT ? -1 : -2;
  LineReader reader(file);
  std::string line;
  while (reader.next(line)) {
    // What comes before a read error is no whole file.
    if (file.failed()) break;
    Tokens tokens(line);
    std::string keyword;
    if (!tokens.next(kKeySeparators, keyword)) continue;
    // The value is the rest of the line after the keyword and its "=":
    // an "=" within it (a modem's S0=0, a password) belongs to it.
    size_t keyStart = line.find(keyword);
    std::string rest = line.substr(keyStart + keyword.size());
    size_t valueStart = rest.find_first_not_of(" \t");
    if (valueStart != std::string::npos && rest[valueStart] == '=') ++valueStart;
    rest = valueStart == std::string::npos ? std::string() : rest.substr(valueStart);
    const ParmEntry* entry = findParm(table, keyword);
    if (!entry) {
      if (report) report("INVALID KEYWORD '%s'\n", keyword);
      continue;
    }
    if (entry->count >= 2) {
      readList(reader, *entry, line, report);
      continue;
    }
    if (auto* text = std::get_if<std::string*>(&entry->target)) {
      // Trimmed after the cut too: a value cut where a blank stood would
      // lose that blank at the next load, and change with every save.
      **text = trimControl(cut(trimControl(rest), *entry));
      continue;
    }
    std::string token;
    if (!tokens.next(kKeySeparators, token)) {
      if (report) report("KEYWORD '%s' HAS NO VALUE\n", keyword);
      continue;
    }
    long value = 0;
    if (std::holds_alternative<int*>(entry->target)) {
      bool clamped = false;
      std::string problem = checkNumber(*entry, trimControl(rest), value, clamped);
      if (!problem.empty() && report) {
        report("%s\n", path + ": " + entry->keyword + " " + problem +
                           (clamped ? "" : "; " + std::to_string(numberAt(*entry, 0)) + " is kept"));
      }
      if (problem.empty() || clamped) storeNumber(*entry, 0, value);
      continue;
    }
    if (!scanNumber(token, entry->format, value)) {
      if (report) report("INVALID VALUE for %s\n", entry->keyword);
      continue;
    }
    storeNumber(*entry, 0, value);
  }
  if (file.failed()) {
    int error = file.error();
    file.close();
    errno = error;
    return -2;
  }
  file.close();
  if (reader.nulLine() != 0) {
    if (report)
      report("%s\n", path + ":" + std::to_string(reader.nulLine()) +
                         ": the line holds a NUL byte; the file is not used until it is mended");
    return -3;
  }
  return 1;
}

bool writeParms(const std::string& path, const ParmTable& table, platform::Env& env, bool privateFile,
                std::string* error) {
  auto failed = [error](int code) {
    if (error) *error = std::strerror(code);
    return false;
  };
  // The new file is written beside the old one and replaces it only when
  // complete, so a full disk never leaves a cut settings file behind.
  std::string temporary = path + ".$$$";
  platform::TextWriter out(env);
  // Ours alone: another user's link or file under this name must not
  // receive the settings, passwords and all, nor become qmx.cnf.
  if (!out.createOwn(temporary, privateFile)) {
    std::string problem = env.ownFileProblem(temporary);
    if (problem.empty() || !error) return failed(out.error());
    *error = temporary + " " + problem + "; delete it";
    return false;
  }
  char buffer[64];
  for (const auto& entry : table) {
    if (!entry.keyword) break;
    if (entry.count < 2) {
      if (auto* text = std::get_if<std::string*>(&entry.target)) {
        std::string& value = **text;
        size_t start = 0;
        while (start < value.size() && static_cast<unsigned char>(value[start]) <= ' ') ++start;
        value.erase(0, start);
        if (value.empty()) continue;
        out.write(std::string(entry.keyword) + " = " + cut(value, entry) + " \n");
      } else {
        std::snprintf(buffer, sizeof buffer, entry.format, static_cast<int>(numberAt(entry, 0)));
        out.write(std::string(entry.keyword) + " = " + buffer + " \n");
      }
      continue;
    }
    out.write(std::string(entry.keyword) + " = (");
    if (auto* texts = std::get_if<std::string*>(&entry.target)) {
      for (size_t slot = 0; slot < entry.count && !(*texts)[slot].empty(); ++slot) {
        const std::string& value = (*texts)[slot];
        if (slot != 0) out.write(",\n\t");
        out.write("\t" + listElement(cut(value, entry)));
      }
    } else {
      for (size_t slot = 0; slot < entry.count; ++slot) {
        std::snprintf(buffer, sizeof buffer, entry.format, static_cast<int>(numberAt(entry, slot)));
        out.write(std::string(buffer) + " ");
      }
    }
    out.write(")\n");
  }
  // On the disk before it takes the old file's name, and the name after.
  bool synced = out.sync();
  if (!out.close() || !synced) {
    env.remove(temporary);
    return failed(out.error());
  }
  if (env.replace(temporary, path) != 0) {
    int code = errno;
    env.remove(temporary);
    return failed(code);
  }
  std::string directory, name;
  platform::splitPath(path, directory, name);
  if (env.syncDirectory(directory) != 0) return failed(errno);
  return true;
}

}  // namespace qmx::utl
