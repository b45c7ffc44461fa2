/*
 * Maps DOS-style paths onto a case-sensitive disk and matches DOS wildcards. localPath only
 * rewrites the drive letter and the separators. resolvePath builds on it: a path that exists as
 * spelled is kept, and otherwise each component is checked and, if missing, replaced by a
 * case-insensitive match that findNoCase finds in its directory. equalsNoCase, matchPart and
 * dosNameBefore all fold case through toupper on unsigned bytes.
 */
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace qmx::platform {

std::string upperCase(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values,
  // which it does not accept.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

namespace {

// The first entry of `directory`, in name order, equal to `name` without
// regard to case; empty when there is none.
std::string findNoCase(const std::string& directory, const std::string& name) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return {};
  std::vector<std::string> matches;
  while (dirent* entry = ::readdir(dir)) {
    if (equalsNoCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  if (matches.empty()) return {};
  // Sorting makes the choice among entries that differ only in case repeatable; byte order puts
  // "DATA" before "Data".
  std::sort(matches.begin(), matches.end());
  return matches.front();
}

bool existsExactly(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link leading nowhere still counts as existing and keeps its
  // spelling.
  return ::lstat(path.c_str(), &st) == 0;
}

bool matchPart(std::string_view pattern, std::string_view text) {
  // Iterative glob match with backtracking on the last "*".
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || std::toupper(static_cast<unsigned char>(pattern[p])) ==
                                                        std::toupper(static_cast<unsigned char>(text[t])))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string localPath(const std::string& dosPath) {
  std::string path = dosPath;
  // Only a letter followed by a colon counts as a drive, so "C:\DATA" becomes "/DATA".
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) path.erase(0, 2);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string resolvePath(const std::string& dosPath, const std::string& base) {
  std::string path = localPath(dosPath);
  if (path.empty()) return path;
  // Where a relative name lies on the disk; the result keeps the name.
  auto onDisk = [&](const std::string& name) { return name.front() == '/' ? name : joinPath(base, name); };
  if (existsExactly(onDisk(path))) return path;

  std::string resolved;
  size_t pos = 0;
  if (path[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  // The `<=` lets the part after the last slash be handled. Empty parts from doubled slashes are
  // skipped, so "a//b" resolves as "a/b".
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty()) continue;
    std::string candidate =
        resolved.empty() ? part : (resolved.back() == '/' ? resolved + part : resolved + "/" + part);
    // "." and ".." are never looked up by case; they keep their spelling.
    if (part != "." && part != ".." && !existsExactly(onDisk(candidate))) {
      std::string found = findNoCase(resolved.empty() ? (base.empty() ? "." : base) : onDisk(resolved), part);
      if (!found.empty())
        candidate = resolved.empty() ? found : (resolved.back() == '/' ? resolved + found : resolved + "/" + found);
    }
    resolved = candidate;
  }
  // A trailing slash in the input is put back on the result.
  if (!path.empty() && path.back() == '/' && !resolved.empty() && resolved.back() != '/') resolved += '/';
  return resolved;
}

void splitPath(const std::string& path, std::string& directory, std::string& name) {
  std::string local = localPath(path);
  size_t slash = local.find_last_of('/');
  if (slash == std::string::npos) {
    directory = ".";
    name = local;
  } else {
    // A slash at index 0 gives "/" as the directory, never an empty string.
    directory = slash == 0 ? "/" : local.substr(0, slash);
    name = local.substr(slash + 1);
  }
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  char last = directory.back();
  // A bare drive such as "C:" is joined without a slash, giving "C:X".
  if (last == '/' || last == '\\' || (directory.size() == 2 && last == ':')) return directory + name;
  return directory + "/" + name;
}

bool wildcardMatch(const std::string& pattern, const std::string& name) {
  // matchPart would require a dot for "*.*", so "README" only matches through this shortcut.
  if (pattern == "*.*" || pattern == "*") return true;
  return matchPart(pattern, name);
}

bool hasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

bool dosNameBefore(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ua = std::toupper(static_cast<unsigned char>(a[i]));
    int ub = std::toupper(static_cast<unsigned char>(b[i]));
    if (ua != ub) return ua < ub;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // A shorter prefix sorts first. Names equal apart from case fall back to byte order, so "ABC"
  // comes before "abc".
  return a < b;
}

std::string absolutePath(std::string local, const std::string& cwd) {
  while (local.size() > 1 && local.back() == '/') local.pop_back();
  if (!local.empty() && local.front() == '/') return local;
  if (cwd.empty()) return local;
  while (local.rfind("./", 0) == 0) local.erase(0, 2);
  if (local.empty() || local == ".") return cwd;
  // Trace for ("./x/", "/home"): the trailing slash is dropped, then "./" is stripped, giving
  // "/home/x". A cwd of "/" avoids a doubled slash.
  return cwd == "/" ? "/" + local : cwd + "/" + local;
}

}  // namespace qmx::platform
