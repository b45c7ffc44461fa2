/*
 * Implements the PRO format, in which each security is a file found in a directory listing. Each
 * file is a headerless run of 26-byte records: a 16-bit day number followed by six 4-byte floats.
 * The directory methods add, delete and rename securities by creating, removing and renaming files
 * named symbol plus extension. ProPriceFile::open works out the record count from the file size
 * and reads the first and last day numbers, so describe can give dates without reading the whole
 * file. Reads and writes move the cursor through advance, and writes past the end grow the count.
 */
#include "io/pro_directory.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <vector>

#include "io/codec.h"
#include "io/dates.h"
#include "platform/dos_path.h"

namespace qmx::io {

namespace {

// Strips the extension when the name has a dot just before its last extension-length characters.
// For example, "IBM.PRO" with "PRO" gives cut = 7-3-1 = 3, fileName[3] is '.', and the result is
// "IBM". Otherwise it keeps everything before the first dot, or the whole name when there is none.
// The size test keeps cut from wrapping around for names no longer than the extension.
std::string symbolOfFile(const std::string& fileName, const std::string& extension) {
  size_t cut = fileName.size() > extension.size() ? fileName.size() - extension.size() - 1 : std::string::npos;
  if (cut != std::string::npos && fileName[cut] == '.') return fileName.substr(0, cut);
  return fileName.substr(0, fileName.find('.'));
}

}  // namespace

ProDirectory::ProDirectory(const std::string& path, platform::Env& env) : WildcardDirectory(path, "PRO", env) {}

// Fills info from the current listing entry alone, without opening the file. recordCount holds
// only the low 16 bits of the listed file size, and describeFull replaces it with the count from
// the opened file.
int ProDirectory::describe(SecurityInfo& info) {
  info = SecurityInfo{};
  // DOS reported every file name in capitals; symbols stay as it showed them.
  info.symbol = symbolOfFile(found_.name, extension_);
  for (char& c : info.symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  info.name = info.symbol;
  info.fileName = found_.name;
  info.periodicity = 'D';
  info.fieldCount = 7;
  info.recordCount = static_cast<uint16_t>(found_.size & 0xFFFF);
  info.directoryRecord = static_cast<uint16_t>(cursor_.current);
  return cursor_.current;
}

// Starts from describe's fields and opens the file for its dates and count. When the open fails,
// its error is kept in describeError_ and the size-based count from describe is returned.
int ProDirectory::describeFull(SecurityInfo& info) {
  describe(info);
  ProPriceFile file(*this, found_.name);
  describeError_ = 0;
  if (!file.open()) {
    describeError_ = file.error();
    return info.recordCount;
  }
  int count = file.describe(info);
  file.close();
  return count;
}

std::unique_ptr<PriceFile> ProDirectory::newPriceFile() { return std::make_unique<ProPriceFile>(*this); }

// Refuses a symbol that acceptableSymbol rejects or that find already locates, then creates an
// empty file named symbol.extension. ProPriceFile::create also refuses a file that already exists.
bool ProDirectory::addSecurity(const SecurityInfo& info) {
  if (!acceptableSymbol(info.symbol)) return false;
  if (find(info.symbol)) return false;
  ProPriceFile file(*this, info.symbol + "." + extension_);
  return file.create();
}

bool ProDirectory::deleteSecurity(SecurityInfo& info) {
  if (!find(info.symbol)) return false;
  // The file removed is the one that find leaves in fileName_.
  return env_.remove(filePath(fileName_)) == 0;
}

bool ProDirectory::renameSecurity(const SecurityInfo& old, const SecurityInfo& renamed) {
  if (!acceptableSymbol(renamed.symbol) || !acceptableSymbol(old.symbol)) return false;
  // A change of letter case alone names the same file here.
  if (!platform::equalsNoCase(old.symbol, renamed.symbol) && find(renamed.symbol)) return false;
  // This search comes after the one for the new symbol so that fileName_ names the old file when
  // the rename runs.
  if (!find(old.symbol)) return false;
  std::string from = filePath(fileName_);
  return env_.rename(from, filePath(renamed.symbol + "." + extension_)) == 0;
}

// ---- ProPriceFile ----

ProPriceFile::ProPriceFile(ProDirectory& directory, const std::string& fileName) : PriceFile(directory, fileName) {}

// Records are numbered from 1, so the cursor's count is one past the last record number. For
// example, a 260-byte file has 10 records and count 11, and its last record is read at 10.
bool ProPriceFile::open() {
  firstDay_ = 0;
  lastDay_ = 0;
  if (!PriceFile::open()) return false;
  long size = directory_.env().fileSize(m_fd);
  if (size < 0) {
    failed(-1);
    PriceFile::close();
    return false;
  }
  // A trailing partial record is reported, but the file still opens; the extra bytes lie outside
  // the counted records.
  if (size % kProRecordSize != 0) {
    directory_.reportDamage(filePath(), "size " + std::to_string(size) + " is not a whole number of records");
  }
  // The count is capped one below int's maximum so that records + 1 still fits in an int.
  long records = std::min<long>(size / kProRecordSize, std::numeric_limits<int>::max() - 1);
  cursor_ = RecordCursor{kProRecordSize, 0, static_cast<int>(records + 1), 0, 0, 0};
  uint8_t buffer[kProRecordSize];
  if (records > 0) {
    // Reads record 1 for the first day and record count-1 for the last. A short read of either
    // fails the open and closes the file.
    long got = seek(1, 0) ? readRaw(buffer, kProRecordSize) : -1;
    if (got == kProRecordSize) {
      firstDay_ = static_cast<int16_t>(decodeFixed16(buffer));
      got = seek(cursor_.count - 1, 0) ? readRaw(buffer, kProRecordSize) : -1;
    }
    if (got != kProRecordSize) {
      failed(got);
      PriceFile::close();
      return false;
    }
    lastDay_ = static_cast<int16_t>(decodeFixed16(buffer));
  }
  openedAt_ = cursor_.current;
  // Leaves the file at the first record for the reads and writes that follow.
  return seek(1, 0);
}

// A PRO file has no header, so creating it empty and closing it gives a security with no records.
bool ProPriceFile::create() {
  if (directory_.env().exists(filePath())) return false;
  if (!createFile()) return false;
  return PriceFile::close();
}

// Takes the listing fields from the directory, then sets dates and count from what open found. For
// an empty file both day numbers stay 0.
int ProPriceFile::describe(SecurityInfo& info) {
  directory_.describe(info);
  info.firstDate = dateFromOffset(firstDay_, kProBaseSerial);
  info.lastDate = dateFromOffset(lastDay_, kProBaseSerial);
  info.recordCount = static_cast<uint16_t>(cursor_.count);
  return cursor_.count;
}

bool ProPriceFile::readPrice(PriceRecord& record) {
  uint8_t buffer[kProRecordSize];
  if (cursor_.next <= 0) return false;
  // A piece of a record at the end of a damaged file is no record.
  long got = readRaw(buffer, kProRecordSize);
  if (got != kProRecordSize) {
    if (got < 0) failed(got);
    return false;
  }
  decode(buffer, record);
  advance();
  return true;
}

// Layout of a record: a signed 16-bit day offset from kProBaseSerial at byte 0, then open, high,
// low, close, volume and open interest as 4-byte floats at bytes 2, 6, 10, 14, 18 and 22.
void ProPriceFile::decode(const uint8_t* bytes, PriceRecord& record) {
  int day = static_cast<int16_t>(decodeFixed16(bytes));
  record.date = dateFromOffset(day, kProBaseSerial);
  record.open = decodeFloat(bytes + 2);
  record.high = decodeFloat(bytes + 6);
  record.low = decodeFloat(bytes + 10);
  record.close = decodeFloat(bytes + 14);
  record.volume = decodeFloat(bytes + 18);
  record.openInterest = decodeFloat(bytes + 22);
}

int ProPriceFile::readPrices(PriceRecord* records, int n) {
  // No further than the last record: a read past the end costs a second
  // call that only finds the end.
  n = std::min(n, cursor_.count - cursor_.next);
  if (cursor_.next <= 0 || n <= 0) return 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(kProRecordSize) * static_cast<size_t>(n));
  long got = readRaw(buffer.data(), buffer.size());
  if (got < 0) failed(got);
  // Only whole records are decoded and counted; a fragment at the end of a short read is dropped.
  int whole = got > 0 ? static_cast<int>(got / kProRecordSize) : 0;
  for (int i = 0; i < whole; ++i) {
    decode(buffer.data() + kProRecordSize * i, records[i]);
    advance();
  }
  return whole;
}

namespace {

// False when the date's day number does not fit the 16 bits of the field
// (it would store another date).
bool encodePro(const PriceRecord& record, uint8_t* buffer, int& day) {
  // For example, a date 40000 days after the base is refused, since 40000 is above 32767.
  day = offsetFromDate(record.date, kProBaseSerial);
  if (day < std::numeric_limits<int16_t>::min() || day > std::numeric_limits<int16_t>::max()) return false;
  encodeFixed16(buffer, static_cast<uint16_t>(static_cast<int16_t>(day)));
  encodeFloat(buffer + 2, record.open);
  encodeFloat(buffer + 6, record.high);
  encodeFloat(buffer + 10, record.low);
  encodeFloat(buffer + 14, record.close);
  encodeFloat(buffer + 18, record.volume);
  encodeFloat(buffer + 22, record.openInterest);
  return true;
}

}  // namespace

// Encodes into a scratch buffer only to learn whether the record's date fits the 16-bit day field.
bool ProPriceFile::canHold(const PriceRecord& record) const {
  uint8_t buffer[kProRecordSize];
  int day;
  return encodePro(record, buffer, day);
}

// Writes at the cursor. When the write goes beyond the old end (next passes count), the count
// grows and this record's day becomes the last day. Overwriting an earlier record changes neither
// firstDay_ nor lastDay_.
bool ProPriceFile::writePrice(const PriceRecord& record) {
  if (cursor_.next <= 0) return false;
  uint8_t buffer[kProRecordSize];
  int day;
  if (!encodePro(record, buffer, day)) return false;
  if (writeRaw(buffer, kProRecordSize) != kProRecordSize) return false;
  advance();
  if (cursor_.next > cursor_.count) {
    cursor_.count = cursor_.next;
    lastDay_ = day;
  }
  return true;
}

int ProPriceFile::writePrices(const PriceRecord* records, int n) {
  if (cursor_.next <= 0 || n <= 0) return 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(kProRecordSize) * static_cast<size_t>(n));
  std::vector<int> days(static_cast<size_t>(n));
  int encoded = 0;
  // Encodes records up to the first one whose date does not fit, and only that leading run is
  // written. For example, n = 5 with the third out of range writes two.
  while (encoded < n &&
         encodePro(records[encoded], buffer.data() + kProRecordSize * encoded, days[static_cast<size_t>(encoded)]))
    ++encoded;
  if (encoded == 0) return 0;
  long put = writeRaw(buffer.data(), static_cast<size_t>(kProRecordSize) * static_cast<size_t>(encoded));
  int whole = put > 0 ? static_cast<int>(put / kProRecordSize) : 0;
  // A partial record from a short write is taken back off the cursor's byte position so that the
  // position stays on a record boundary. For example, put = 60 gives whole = 2 and takes back 60 -
  // 52 = 8 bytes.
  cursor_.position -= put > 0 ? put - static_cast<long>(whole) * kProRecordSize : 0;
  for (int i = 0; i < whole; ++i) {
    advance();
    if (cursor_.next > cursor_.count) {
      cursor_.count = cursor_.next;
      lastDay_ = days[static_cast<size_t>(i)];
    }
  }
  return whole;
}

}  // namespace qmx::io
