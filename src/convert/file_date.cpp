/*
 * Turns a quote file's name into a date number. The directory and extension are cut off, then a
 * form is chosen by prefix. STK, INDX and FUND names give only month and day, and the year comes
 * from the file's modification time. F-prefixed and plain names give all their digits to
 * io::readDate. Any failure yields 0.
 */
#include "convert/file_date.h"

#include <cctype>
#include <ctime>

#include "io/dates.h"
#include "platform/dos_path.h"

namespace qmx::convert {

namespace {

// Skips blanks, then reads digits, all within width characters, and gives 0 when there are none.
// In "STK0315", at 3 it reads 3 and at 5 it reads 15.
long numberAt(const std::string& text, size_t at, size_t width) {
  long value = 0;
  size_t i = at;
  while (i < text.size() && text[i] == ' ' && i < at + width) ++i;
  for (; i < text.size() && i < at + width && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

// The digits from `at` on as a date in any of the undivided forms.
long leadingDate(const std::string& text, size_t at, int currentYear) {
  // Only the unbroken digit run from at is handed to readDate, so "931201abc" reads as "931201".
  size_t end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  float date;
  return io::readDate(std::string_view(text).substr(at, end - at), currentYear, date) ? static_cast<long>(date) : 0;
}

bool startsNoCase(const std::string& text, const char* prefix) {
  // A text shorter than the prefix gives a shorter head, which cannot match it.
  std::string head = text.substr(0, std::char_traits<char>::length(prefix));
  return platform::equalsNoCase(head, prefix);
}

}  // namespace

long dateFromFileName(const std::string& fileName, int64_t modified, int currentYear) {
  // With no slash, npos + 1 wraps to 0 and the whole name is kept. With no dot, the whole base is
  // kept.
  std::string base = fileName.substr(fileName.find_last_of("/\\") + 1);
  base = base.substr(0, base.find('.'));
  auto monthDay = [&](size_t at) {
    std::time_t t = static_cast<std::time_t>(modified);
    std::tm tm{};
    // The year is the modification time's year in local time; the month and day come from the
    // name.
    localtime_r(&t, &tm);
    float date;
    return io::dateFromParts(tm.tm_year + 1900, 4, static_cast<int>(numberAt(base, at, 2)),
                             static_cast<int>(numberAt(base, at + 2, 2)), currentYear, date)
               ? static_cast<long>(date)
               : 0L;
  };
  if (startsNoCase(base, "STK")) return monthDay(3);
  // Checked before the bare F test, so FUND names are not read as F followed by digits.
  if (startsNoCase(base, "INDX") || startsNoCase(base, "FUND")) return monthDay(4);
  if (!base.empty() && (base[0] == 'F' || base[0] == 'f')) return leadingDate(base, 1, currentYear);
  return leadingDate(base, 0, currentYear);
}

}  // namespace qmx::convert
