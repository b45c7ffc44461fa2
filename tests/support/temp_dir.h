#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmx::test {

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
long fileSize(const std::string& path);

// A local date and time as seconds since the epoch, and a file's
// last-write time set to it.
int64_t localTimestamp(int year, int month, int day, int hour, int minute);
void setModified(const std::string& path, int64_t when);

}  // namespace qmx::test
