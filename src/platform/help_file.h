#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/env.h"

namespace qmx::platform {

// QMX.HLP: help topics and numbered messages, in a text format of our own:
//   @topic <number> <title>   the lines after it, up to the next "@", are the topic
//   @message <number>         likewise for a numbered message
// Lines starting with ";" are comments.
class HelpFile {
 public:
  // Looks in the Env's working directory first, then beside the program, then in
  // the share/qmx directory of the prefix the program is installed under
  // (found from the program's own place, so that a moved prefix still
  // works, and as configured when it was built).
  bool load(Env& env, const std::string& name = "QMX.HLP");
  // As load, for a program in `programDir`.
  bool loadFor(Env& env, const std::string& programDir, const std::string& name = "QMX.HLP");
  bool loadFrom(Env& env, const std::string& path);
  bool loaded() const { return loaded_; }

  struct Topic {
    std::string title;
    std::vector<std::string> lines;
  };
  const Topic* topic(int number) const;
  // The text of a numbered message; the kit's own complaint when there is
  // no message file.
  std::string message(int number) const;
  // Topic numbers in file order, for the index.
  const std::vector<int>& index() const { return order_; }

 private:
  bool loaded_ = false;
  std::map<int, Topic> topics_;
  std::map<int, std::string> messages_;
  std::vector<int> order_;
};

}  // namespace qmx::platform
