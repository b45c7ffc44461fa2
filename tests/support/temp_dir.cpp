/*
 * TempDir makes a unique directory with mkdtemp and removes it and its contents in its destructor.
 * The free functions read and write whole files in binary mode, report a file's size, and turn a
 * local date into a timestamp that can be set as a file's modification time.
 */
#include "support/temp_dir.h"

#include <unistd.h>
#include <utime.h>

#include <ctime>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qmx::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qmx-test-XXXXXX").string();
  // mkdtemp replaces XXXXXX inside the string's own buffer, so afterwards pattern holds the path
  // of the directory it created.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file leaves the stream failed, which yields an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string readText(const std::string& path) {
  // Binary mode keeps CR LF pairs as they are, which tests compare byte for byte.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

long fileSize(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // -1 stands for a file that is missing or cannot be sized.
  return ec ? -1 : static_cast<long>(size);
}

int64_t localTimestamp(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  // struct tm counts years from 1900 and months from 0: 1993, 8, 14 becomes tm_year 93, tm_mon 7,
  // tm_mday 14.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // -1 lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

void setModified(const std::string& path, int64_t when) {
  // Access and modification times are both set to when.
  struct utimbuf times {
    static_cast<time_t>(when), static_cast<time_t>(when)
  };
  ::utime(path.c_str(), &times);
}

}  // namespace qmx::test
