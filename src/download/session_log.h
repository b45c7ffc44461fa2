#pragma once

#include <string>

namespace qmx::download {

// Where a download's words go: lines for the log, lines for the screen,
// and the stamp that opens a run's part of the log. The run's output is
// one; a test keeps the lines instead.
class SessionLog {
 public:
  virtual void log(const std::string& text) = 0;
  virtual void show(const std::string& text) = 0;
  virtual void logStartLine() = 0;

 protected:
  ~SessionLog() = default;
};

}  // namespace qmx::download
