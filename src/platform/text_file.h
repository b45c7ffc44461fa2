#pragma once

#include <cstdarg>
#include <string>

#include "platform/env.h"

namespace qmx::platform {

// A printf format and its arguments as a string of any length.
std::string formatText(const char* format, va_list args);
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text without the blanks and tabs around it.
std::string trimBlanks(const std::string& text);

// A text file as DOS text mode wrote it: every "\n" goes out as "\r\n".
class TextWriter {
 public:
  explicit TextWriter(Env& env) : env_(env) {}
  ~TextWriter() { close(); }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Creates or truncates; `privateFile` restricts it to its owner.
  bool create(const std::string& path, bool privateFile = false);
  // The same for a file of QMX's own (a temporary): see Env::createOwn.
  bool createOwn(const std::string& path, bool privateFile = false);
  // Opens for appending, creating the file when missing.
  bool append(const std::string& path);
  bool isOpen() const { return fd_ >= 0; }
  bool write(const std::string& text);
  bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Puts what was written on the disk; false when it could not.
  bool sync();
  // False when anything could not be written.
  bool close();
  // The errno of the first failure (a short write counts as ENOSPC); 0
  // while nothing has failed.
  int error() const { return error_; }

 private:
  bool flush();
  bool open(const std::string& path, bool privateFile, bool own);
  void fail(int error);
  Env& env_;
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;
  std::string buffer_;
};

// Reads a text file line by line, accepting CR LF or LF, and stopping at a
// Ctrl-Z as DOS text mode did.
class TextReader {
 public:
  explicit TextReader(Env& env) : env_(env) {}
  ~TextReader() { close(); }
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  bool open(const std::string& path);
  bool isOpen() const { return fd_ >= 0; }
  // Reads like fgets: at most `maxChars` characters, up to and including
  // "\n" (a CR before it is dropped). A longer line comes in pieces. False
  // at the end of the file or on a read error; failed() tells which.
  bool readPiece(std::string& piece, size_t maxChars);
  // A whole line without its line end.
  bool readLine(std::string& line);
  void close();
  // True once a read has failed; what came before it was delivered, and
  // nothing after it is. error() is its errno.
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  int get();
  int peek();
  Env& env_;
  int fd_ = -1;
  bool ended_ = false;
  int error_ = 0;
  std::string buffer_;
  size_t pos_ = 0;
};

}  // namespace qmx::platform
