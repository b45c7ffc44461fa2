#pragma once

#include <cctype>
#include <string>

// Small text helpers the capture parsers share.
namespace qmx::convert::text {

inline bool startsWith(const std::string& line, const char* prefix) {
  return line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline std::string trimRight(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  return s;
}

// The line from `column` on; empty past its end (text beyond the end of a
// line reads as blanks).
inline const char* from(const std::string& line, size_t column) {
  return column < line.size() ? line.c_str() + column : "";
}

inline char charAt(const std::string& line, size_t column) { return column < line.size() ? line[column] : ' '; }

}  // namespace qmx::convert::text
