/*
 * Writes and reads DOS-style text through an Env. TextWriter turns each "\n" into "\r\n" in a
 * buffer that goes out in one write once it reaches 8192 bytes, and on sync and close. The first
 * failure is kept in error_, and failed_ stays set so later calls keep returning false until the
 * next open. TextReader reads 8192-byte blocks and peeks at the next byte without taking it; a
 * Ctrl-Z byte ends the text like the real end. readPiece and readLine build on get and peek and
 * drop a CR that stands before LF.
 */
#include "platform/text_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/dos_path.h"

namespace qmx::platform {

bool TextWriter::create(const std::string& path, bool privateFile) { return open(path, privateFile, false); }

bool TextWriter::createOwn(const std::string& path, bool privateFile) { return open(path, privateFile, true); }

// The failure flags are reset after the earlier file is closed, so the result describes only the
// new file.
bool TextWriter::open(const std::string& path, bool privateFile, bool own) {
  close();
  failed_ = false;
  error_ = 0;
  unsigned mode = privateFile ? 0600 : 0644;
  fd_ = own ? env_.createOwn(path, mode) : env_.create(path, mode);
  // errno is taken at once, before makePrivate can change it.
  if (fd_ < 0) error_ = errno;
  if (fd_ >= 0 && privateFile) env_.makePrivate(fd_);
  return fd_ >= 0;
}

bool TextWriter::append(const std::string& path) {
  close();
  failed_ = false;
  error_ = 0;
  fd_ = env_.openForAppend(path);
  if (fd_ < 0) error_ = errno;
  return fd_ >= 0;
}

// Only the first errno is kept; a later failure sets failed_ alone. A zero errno becomes ENOSPC,
// as for a short write that set none.
void TextWriter::fail(int error) {
  failed_ = true;
  if (error_ == 0) error_ = error != 0 ? error : ENOSPC;
}

bool TextWriter::write(const std::string& text) {
  if (fd_ < 0) return false;
  size_t from = 0;
  // "a\nb" appends "a\r\n" and then "b"; a "\r\n" already in the text becomes "\r\r\n".
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    buffer_.append(text, from, at - from);
    buffer_ += "\r\n";
    from = at + 1;
  }
  buffer_.append(text, from, std::string::npos);
  // Below 8192 bytes nothing is written, and the result reports only earlier failures.
  if (buffer_.size() >= 8192) return flush();
  return !failed_;
}

std::string formatText(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The first call measures the length on a copy, because a va_list can be walked only once. The
  // second formats into n+1 bytes to leave room for the NUL, which is then trimmed. An empty
  // result or an encoding error (-1) gives an empty string.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  return text;
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  return text;
}

std::string trimBlanks(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  // For "  ab \t", start is 2 and the last non-blank is at 3, so the result is "ab".
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

bool TextWriter::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  return write(text);
}

bool TextWriter::flush() {
  if (fd_ < 0 || buffer_.empty()) return !failed_;
  // A short count without an errno is a regular file that ran out of room.
  errno = 0;
  long put = env_.write(fd_, buffer_.data(), buffer_.size());
  // The buffer is dropped even after a short or failed write, so no bytes are ever written twice.
  if (put != static_cast<long>(buffer_.size())) fail(errno);
  buffer_.clear();
  return !failed_;
}

bool TextWriter::sync() {
  if (fd_ < 0) return !failed_;
  flush();
  if (!failed_ && env_.syncData(fd_) != 0) fail(errno);
  return !failed_;
}

bool TextWriter::close() {
  if (fd_ < 0) return !failed_;
  flush();
  // fd_ becomes -1 even when close fails, so the destructor does not close it a second time.
  if (env_.close(fd_) != 0) fail(errno);
  fd_ = -1;
  return !failed_;
}

bool TextReader::open(const std::string& path) {
  close();
  fd_ = env_.open(path, OpenMode::ReadOnly);
  ended_ = false;
  error_ = 0;
  buffer_.clear();
  pos_ = 0;
  return fd_ >= 0;
}

void TextReader::close() {
  if (fd_ >= 0) env_.close(fd_);
  fd_ = -1;
}

int TextReader::peek() {
  if (ended_ || fd_ < 0) return EOF;
  // A refill happens only once pos_ has passed the buffer. A read of 0 or an error sets ended_,
  // and every later peek then returns EOF without reading.
  if (pos_ >= buffer_.size()) {
    buffer_.resize(8192);
    errno = 0;
    long got = env_.read(fd_, buffer_.data(), buffer_.size());
    if (got <= 0) {
      if (got < 0) error_ = errno != 0 ? errno : EIO;
      buffer_.clear();
      pos_ = 0;
      ended_ = true;
      return EOF;
    }
    buffer_.resize(static_cast<size_t>(got));
    pos_ = 0;
  }
  unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
  // At Ctrl-Z (0x1A), pos_ stays on the byte and ended_ keeps it from ever being returned.
  if (c == 0x1A) {
    ended_ = true;
    return EOF;
  }
  return c;
}

int TextReader::get() {
  int c = peek();
  if (c != EOF) ++pos_;
  return c;
}

bool TextReader::readPiece(std::string& piece, size_t maxChars) {
  piece.clear();
  while (piece.size() < maxChars) {
    if (peek() == EOF) break;
    // Copy the run of ordinary characters at once; CR, LF and Ctrl-Z take
    // the careful path below.
    const char* start = buffer_.data() + pos_;
    // The fast run is bounded by the bytes left in the buffer and by the room left in piece: with
    // maxChars 10 and 4 characters taken, at most 6 are scanned.
    size_t available = std::min(buffer_.size() - pos_, maxChars - piece.size());
    size_t run = 0;
    while (run < available && start[run] != '\n' && start[run] != '\r' && start[run] != 0x1A) ++run;
    if (run > 0) {
      piece.append(start, run);
      pos_ += run;
      continue;
    }
    int c = get();
    // A CR before LF is skipped, and the LF is added on the next pass; a lone CR stays in the
    // piece.
    if (c == '\r' && peek() == '\n') continue;
    piece += static_cast<char>(c);
    if (c == '\n') break;
  }
  return !piece.empty();
}

bool TextReader::readLine(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    int c = get();
    // A file holding only "\n" gives one empty line and then false, and a last line without "\n"
    // still returns true.
    if (c == EOF) return any;
    any = true;
    if (c == '\n') return true;
    // CR LF counts as one line end; a CR not followed by LF stays in the line.
    if (c == '\r' && peek() == '\n') continue;
    line += static_cast<char>(c);
  }
}

}  // namespace qmx::platform
