/*
 * Reads a line-based help file into numbered topics and messages, trying several places in turn
 * until one opens. load finds the program's own directory and passes it to loadFor, which tries
 * each candidate path through loadFrom. The first file that opens replaces everything loaded
 * before. topic, message and index then answer from the maps and order list filled there.
 */
#include "platform/help_file.h"

#include <cstdlib>
#include <filesystem>

#include "platform/dos_path.h"
#include "platform/text_file.h"
#include "platform/visible_text.h"

namespace qmx::platform {

bool HelpFile::load(Env& env, const std::string& name) {
  std::error_code ec;
  // If the link cannot be read, the program directory is empty, so only the bare name and the
  // configured install directory are tried.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return loadFor(env, ec ? std::string() : self.parent_path().string(), name);
}

bool HelpFile::loadFor(Env& env, const std::string& programDir, const std::string& name) {
  if (loadFrom(env, name)) return true;
  if (!programDir.empty()) {
    if (loadFrom(env, joinPath(programDir, name))) return true;
    // For example, /usr/local/bin gives /usr/local/share/qmx.
    auto share = std::filesystem::path(programDir).parent_path() / "share" / "qmx";
    if (loadFrom(env, joinPath(share.string(), name))) return true;
  }
#ifdef QMX_INSTALL_DATA_DIR
  return loadFrom(env, joinPath(QMX_INSTALL_DATA_DIR, name));
#else
  return false;
#endif
}

bool HelpFile::loadFrom(Env& env, const std::string& path) {
  TextReader reader(env);
  if (!reader.open(path)) return false;
  // Clearing happens only after the open succeeds, so a path that fails leaves an earlier load in
  // place.
  topics_.clear();
  messages_.clear();
  order_.clear();
  std::string line;
  Topic* topic = nullptr;
  std::string* message = nullptr;
  while (reader.readLine(line)) {
    if (!line.empty() && line[0] == ';') continue;
    // The help is text to show, drawn by the same writes as the program's
    // own lines: a byte in it never reaches them as an order.
    line = visibleText(line);
    if (line.rfind("@topic ", 0) == 0) {
      char* end = nullptr;
      long number = std::strtol(line.c_str() + 7, &end, 10);
      std::string title = end ? end : "";
      while (!title.empty() && title.front() == ' ') title.erase(0, 1);
      // A repeated number keeps the earlier topic's lines, takes the new title, and is listed in
      // order_ again.
      topic = &topics_[static_cast<int>(number)];
      topic->title = title;
      order_.push_back(static_cast<int>(number));
      message = nullptr;
      continue;
    }
    if (line.rfind("@message ", 0) == 0) {
      int number = std::atoi(line.c_str() + 9);
      message = &messages_[number];
      topic = nullptr;
      continue;
    }
    // Lines before any @topic or @message are dropped.
    if (topic) topic->lines.push_back(line);
    // Lines are joined with newlines, so "a" then "b" gives "a\nb".
    if (message) *message += (message->empty() ? "" : "\n") + line;
  }
  for (auto& [number, t] : topics_) {
    while (!t.lines.empty() && t.lines.back().empty()) t.lines.pop_back();
  }
  loaded_ = true;
  return true;
}

const HelpFile::Topic* HelpFile::topic(int number) const {
  auto it = topics_.find(number);
  return it == topics_.end() ? nullptr : &it->second;
}

std::string HelpFile::message(int number) const {
  // Once loaded, an unknown number gives an empty string instead.
  if (!loaded_) return "Error: No Default Message File Found";
  auto it = messages_.find(number);
  return it == messages_.end() ? std::string() : it->second;
}

}  // namespace qmx::platform
