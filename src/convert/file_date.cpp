#include "convert/file_date.h"

#include <cctype>
#include <ctime>

#include "platform/dos_path.h"

namespace qmx::convert {

namespace {

long numberAt(const std::string& text, size_t at, size_t width) {
  long value = 0;
  size_t i = at;
  while (i < text.size() && text[i] == ' ' && i < at + width) ++i;
  for (; i < text.size() && i < at + width && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

long leadingNumber(const std::string& text, size_t at) {
  long value = 0;
  for (size_t i = at; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000000; ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

bool startsNoCase(const std::string& text, const char* prefix) {
  std::string head = text.substr(0, std::char_traits<char>::length(prefix));
  return platform::equalsNoCase(head, prefix);
}

}  // namespace

long dateFromFileName(const std::string& fileName, int64_t modified) {
  std::string base = fileName.substr(fileName.find_last_of("/\\") + 1);
  base = base.substr(0, base.find('.'));
  auto monthDay = [&](size_t at) {
    std::time_t t = static_cast<std::time_t>(modified);
    std::tm tm{};
    localtime_r(&t, &tm);
    long year = tm.tm_year;  // years since 1900, as a DOS date's year + 80
    return year * 10000 + numberAt(base, at, 2) * 100 + numberAt(base, at + 2, 2);
  };
  if (startsNoCase(base, "STK")) return monthDay(3);
  if (startsNoCase(base, "INDX") || startsNoCase(base, "FUND")) return monthDay(4);
  if (!base.empty() && (base[0] == 'F' || base[0] == 'f')) return leadingNumber(base, 1);
  return leadingNumber(base, 0);
}

}  // namespace qmx::convert
