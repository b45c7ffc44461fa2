#pragma once

#include <string>
#include <vector>

namespace qmx::test {

// A program running in a pseudo-terminal of 25 rows and 80 columns: keys
// are typed into it and its screen output is searched with a deadline.
class PtySession {
 public:
  PtySession(const std::vector<std::string>& argv, const std::string& workDir);
  ~PtySession();
  bool started() const { return pid_ > 0; }
  void type(const std::string& bytes);
  // Gives the terminal a new size, as a window manager does (the program
  // gets SIGWINCH).
  void resize(int rows, int columns);
  // Waits until `text` has appeared in the output (escape sequences
  // removed) or `seconds` pass.
  bool waitFor(const std::string& text, double seconds = 10.0);
  // The same for output that comes after this call.
  void mark() { mark_ = plain_.size(); }
  bool waitForNew(const std::string& text, double seconds = 10.0);
  // Waits for the program to end; its exit code, or -1.
  int wait(double seconds = 10.0);
  const std::string& output() const { return plain_; }

 private:
  void pump(int milliseconds);
  int master_ = -1;
  int pid_ = -1;
  int status_ = -1;
  std::string raw_;
  std::string plain_;
  size_t mark_ = 0;
};

}  // namespace qmx::test
