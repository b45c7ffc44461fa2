#include "platform/visible_text.h"

namespace qmx::platform {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at `at`, 0 when there is
// none there: overlong forms, surrogates and code points past U+10FFFF are
// not characters, and a sequence cut short is none either.
size_t characterLength(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
  unsigned char lead = byte(0);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The first continuation byte carries the limits of each lead byte.
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0xC2 || lead > 0xF4) return 0;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!continuation(byte(i))) return 0;
  }
  return length;
}

void appendHex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0x0F];
}

}  // namespace

std::string visibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) {
      out += static_cast<char>(c);
      ++at;
    } else if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += static_cast<char>(c ^ 0x40);
      ++at;
    } else if (size_t length = characterLength(text, at); length > 0) {
      // U+0080 to U+009F are C2 80 to C2 9F: the C1 controls again.
      bool control = c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
      for (size_t i = 0; i < length; ++i) {
        if (control)
          appendHex(out, static_cast<unsigned char>(text[at + i]));
        else
          out += text[at + i];
      }
      at += length;
    } else {
      appendHex(out, c);
      ++at;
    }
  }
  return out;
}

}  // namespace qmx::platform
