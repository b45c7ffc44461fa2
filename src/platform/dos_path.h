#pragma once

#include <string>
#include <string_view>

namespace qmx::platform {

// Turns a DOS-style path into the local form: a leading drive letter is
// dropped and "\" becomes "/". Nothing else changes.
std::string localPath(const std::string& dosPath);

// Resolves a path against the disk the way DOS saw it: each component that
// does not exist with the given spelling is matched without regard to case.
// A component that matches nothing keeps its spelling, so a new file gets
// the name the program gives it. A relative path starts from `base` (an
// absolute directory, as Env::workingDirectory() gives it; empty: the
// process's current directory) but keeps its relative form, so that
// messages name files as the user named them.
std::string resolvePath(const std::string& dosPath, const std::string& base);

// Splits "dir/name" into its directory ("." when none) and name.
void splitPath(const std::string& path, std::string& directory, std::string& name);

// A local path made absolute against `cwd`, the directory relative paths
// start from as Env::workingDirectory() gives it (a trailing separator and
// leading "./" dropped), as journals and locks name places. An empty `cwd`
// leaves the path as it is.
std::string absolutePath(std::string local, const std::string& cwd);

// Joins a directory and a file name with "/" (directories in settings may
// end in a separator already).
std::string joinPath(const std::string& directory, const std::string& name);

// DOS wildcard match of a bare name, without regard to case. "*" and "?"
// work as in DOS; "*.*" also matches names without an extension.
bool wildcardMatch(const std::string& pattern, const std::string& name);

bool hasWildcard(const std::string& text);

bool equalsNoCase(std::string_view a, std::string_view b);
// The text in upper case, as equalsNoCase compares it.
std::string upperCase(std::string text);

// Whether `a` comes before `b` in the name order DOS users see: without
// regard to case, and by spelling where only the case differs.
bool dosNameBefore(const std::string& a, const std::string& b);

}  // namespace qmx::platform
