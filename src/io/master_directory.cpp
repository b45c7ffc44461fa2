/*
 * Reads and changes a MetaStock-style directory: MASTER with up to kMaxMasterSecurities
 * securities, EMASTER holding the same records with long names, XMASTER holding the securities
 * beyond MASTER under record numbers from kFirstXmasterRecord on, and the F<n> price files of MBF
 * records. open() reads each list whole into a byte image (image_, emaster_, xmaster_); every
 * change is written to disk first and then copied into the image, so later scans need no reads.
 * XMASTER records are turned into MASTER's layout, so that readRecord, recordMatches and
 * DatPriceFile treat both alike. A DatPriceFile takes the directory's current record when it opens
 * or creates, and on flush or close writes the count and dates back through writeSecurityRecord,
 * so the directory must stay open while it is in use.
 */
#include "io/master_directory.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/program_assert.h"

#include "io/codec.h"
#include "io/dates.h"
#include "platform/text_file.h"

namespace qmx::io {

namespace {

// Offsets in a MASTER record. Byte 0 is the file number, bytes 1-2 the file type, byte 3 the
// length of a price record in bytes and byte 4 the field count, as addSecurity writes them.
constexpr int kNameOffset = 7;
constexpr int kNameWidth = 16;
constexpr int kFirstDateOffset = 25;
constexpr int kLastDateOffset = 29;
constexpr int kPeriodicityOffset = 33;
constexpr int kSymbolOffset = 36;
constexpr int kSymbolWidth = 14;
constexpr int kFlagOffset = 51;
constexpr uint16_t kFileType = 101;
constexpr int kMaxPriceRecordNumber = 65534;  // the header count must stay within 16 bits

// Text of a blank-padded field: cut at a NUL, trailing blanks dropped.
std::string fieldText(const uint8_t* p, int width) {
  std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(width));
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

void putField(uint8_t* p, int width, const std::string& text) {
  // Text longer than the field is cut; shorter text is padded with blanks.
  std::fill(p, p + width, static_cast<uint8_t>(' '));
  std::copy_n(text.begin(), std::min<size_t>(text.size(), static_cast<size_t>(width)), p);
}

float mbfAt(const uint8_t* p) { return mbfToIeee(p); }

std::string priceFileName(int fileNumber) {
  // 12 gives F12.DAT; numbers from kFirstXmasterFileNumber on give the .MWD name.
  return "F" + std::to_string(fileNumber) + (fileNumber < kFirstXmasterFileNumber ? ".DAT" : ".MWD");
}

// EMASTER's record layout.
constexpr int kEmasterFileNumberOffset = 2;
constexpr int kEmasterFieldCountOffset = 6;
constexpr int kEmasterFieldBitsOffset = 7;
constexpr int kEmasterFlagOffset = 9;
constexpr int kEmasterSymbolOffset = 11;
constexpr int kEmasterSymbolWidth = 14;
// The short name at 32 takes kNameWidth characters, as MASTER's does; the long name runs from 139
// to the end of the record.
constexpr int kEmasterNameOffset = 32;
constexpr int kEmasterPeriodicityOffset = 60;
constexpr int kEmasterFirstDateOffset = 64;
constexpr int kEmasterLastDateOffset = 72;
constexpr int kEmasterFirstDayOffset = 126;  // the first date again, as YYYYMMDD
constexpr int kEmasterLongNameOffset = 139;
constexpr int kEmasterLongNameWidth = kEmasterRecordSize - kEmasterLongNameOffset;

void putNulField(uint8_t* p, int width, const std::string& text) {
  // Padded with NULs; text as long as the field fills it and leaves no terminating NUL.
  std::fill(p, p + width, static_cast<uint8_t>(0));
  std::copy_n(text.begin(), std::min<size_t>(text.size(), static_cast<size_t>(width)), p);
}

// Which fields a price record holds, one bit each, in the order the
// other programs list them: date, high, low, close, volume, open, open
// interest, time.
uint8_t fieldBits(int fieldCount, int periodicity) {
  // Bit i is field i of the list above. A seven-field daily series is 0x7F, date to open interest;
  // a seven-field intraday series is 0xBF, bits 0-5 and bit 7, which is the time in place of open
  // interest.
  bool intraday = periodicity == 'I';
  switch (fieldCount) {
    case 5:
      return 0x1F;
    case 6:
      return intraday ? 0x9F : 0x3F;
    case 7:
      return intraday ? 0xBF : 0x7F;
    case 8:
      return 0xFF;
    default:
      return 0x7F;
  }
}

// XMASTER's layout.
constexpr uint8_t kXmasterMagic[4] = {0x5D, 0xFE, 0x58, 0x4D};
// XMASTER's record 0 holds the security count twice and the next file number to hand out;
// securities are records 1 on.
constexpr int kXmasterCountOffset = 10;
constexpr int kXmasterCountAgainOffset = 14;
constexpr int kXmasterNextFileOffset = 18;
constexpr int kXmasterSymbolOffset = 1;
constexpr int kXmasterSymbolWidth = 14;
constexpr int kXmasterNameOffset = 16;
constexpr int kXmasterNameWidth = 45;
constexpr int kXmasterPeriodicityOffset = 62;
constexpr int kXmasterFileNumberOffset = 65;
constexpr int kXmasterFieldBitsOffset = 70;
constexpr int kXmasterCollectionDayOffset = 104;
constexpr int kXmasterFirstDayOffset = 108;
constexpr int kXmasterLastDayOffset = 116;
// File numbers are 16-bit in XMASTER, so 0xFFFF is the largest one a record can hold.
constexpr int kMaxFileNumber = 0xFFFF;

// A date as YYYMMDD in a float, and the YYYYMMDD integer XMASTER keeps.
uint32_t dayNumber(float date) { return date > 0.0f ? static_cast<uint32_t>(std::lround(date)) + 19000000u : 0u; }
// 1261212.0 becomes 20261212 and back; zero or a negative date becomes 0, and a day of 19000000 or
// less gives date 0.
float dateOfDay(uint32_t day) { return day > 19000000u ? static_cast<float>(day - 19000000u) : 0.0f; }

int fieldCountOfBits(uint8_t bits) {
  int n = 0;
  // Each pass clears the lowest set bit: 0xBF has 7.
  for (; bits != 0; bits &= static_cast<uint8_t>(bits - 1)) ++n;
  return n;
}

// Text of a NUL-terminated field.
std::string nulText(const uint8_t* p, int width) {
  // Unlike fieldText, blanks before the NUL are kept.
  std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(width));
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

void putEmasterDates(uint8_t* e, float first, float last) {
  // EMASTER keeps the first date twice: as a float and, at kEmasterFirstDayOffset, as a YYYYMMDD
  // integer.
  encodeFloat(e + kEmasterFirstDateOffset, first);
  encodeFloat(e + kEmasterLastDateOffset, last);
  encodeFixed32(e + kEmasterFirstDayOffset, dayNumber(first));
}

void putXmasterDates(uint8_t* x, float first, float last) {
  encodeFixed32(x + kXmasterFirstDayOffset, dayNumber(first));
  encodeFixed32(x + kXmasterLastDayOffset, dayNumber(last));
}

// An EMASTER record saying what the MASTER record says, without a long name.
void emasterFromMaster(const uint8_t* m, uint8_t* e) {
  // The symbol and short name come as describeMasterRecord reads them, so a blank MASTER symbol is
  // filled from the name. Only a '*' flag is carried over, any other byte becomes a blank, and the
  // long name stays all NULs.
  std::fill(e, e + kEmasterRecordSize, static_cast<uint8_t>(0));
  SecurityInfo info;
  describeMasterRecord(m, info);
  e[0] = '6';
  e[1] = '6';
  e[kEmasterFileNumberOffset] = m[0];
  e[kEmasterFieldCountOffset] = m[4];
  e[kEmasterFieldBitsOffset] = fieldBits(m[4], m[kPeriodicityOffset]);
  e[kEmasterFlagOffset] = m[kFlagOffset] == '*' ? '*' : ' ';
  putNulField(e + kEmasterSymbolOffset, kEmasterSymbolWidth, info.symbol);
  putNulField(e + kEmasterNameOffset, kNameWidth, info.name);
  e[kEmasterPeriodicityOffset] = m[kPeriodicityOffset];
  putEmasterDates(e, info.firstDate, info.lastDate);
}

// A MASTER record saying what an XMASTER record says, so that scans,
// look-ups and price files treat both alike. The file number, which
// MASTER's byte cannot hold, is left 0.
void masterFromXmaster(const uint8_t* x, uint8_t* m) {
  std::fill(m, m + kMasterRecordSize, static_cast<uint8_t>(0));
  // The field count comes from the field bits, and the record length from it, so 0xBF gives 7
  // fields of 28 bytes.
  int fieldCount = fieldCountOfBits(x[kXmasterFieldBitsOffset]);
  encodeFixed16(m + 1, kFileType);
  m[3] = static_cast<uint8_t>(fieldCount * 4);
  m[4] = static_cast<uint8_t>(fieldCount);
  putField(m + kNameOffset, kNameWidth, nulText(x + kXmasterNameOffset, kXmasterNameWidth));
  // The YYYYMMDD days become YYYMMDD floats and then MBF, as MASTER stores them; a day of 0 stays
  // 0.
  ieeeToMbf(dateOfDay(decodeFixed32(x + kXmasterFirstDayOffset)), m + kFirstDateOffset);
  ieeeToMbf(dateOfDay(decodeFixed32(x + kXmasterLastDayOffset)), m + kLastDateOffset);
  m[kPeriodicityOffset] = x[kXmasterPeriodicityOffset];
  putField(m + kSymbolOffset, kSymbolWidth, nulText(x + kXmasterSymbolOffset, kXmasterSymbolWidth));
  m[50] = ' ';
  m[kFlagOffset] = ' ';
}

// The fields of a price record in file order, by field count and
// periodicity, as every program that shares these directories stores them;
// an intraday series ('I') carries its time right after the date.
using PriceField = float PriceRecord::*;
constexpr int kMaxFields = 8;
// Looked up by field count and intraday flag; there is no entry for a five-field intraday or an
// eight-field daily series.
struct FieldOrder {
  int count;
  bool intraday;
  PriceField fields[kMaxFields];
};
constexpr FieldOrder kFieldOrders[] = {
    {5, false, {&PriceRecord::date, &PriceRecord::high, &PriceRecord::low, &PriceRecord::close, &PriceRecord::volume}},
    {6,
     false,
     {&PriceRecord::date, &PriceRecord::open, &PriceRecord::high, &PriceRecord::low, &PriceRecord::close,
      &PriceRecord::volume}},
    {7,
     false,
     {&PriceRecord::date, &PriceRecord::open, &PriceRecord::high, &PriceRecord::low, &PriceRecord::close,
      &PriceRecord::volume, &PriceRecord::openInterest}},
    {6,
     true,
     {&PriceRecord::date, &PriceRecord::time, &PriceRecord::high, &PriceRecord::low, &PriceRecord::close,
      &PriceRecord::volume}},
    {7,
     true,
     {&PriceRecord::date, &PriceRecord::time, &PriceRecord::open, &PriceRecord::high, &PriceRecord::low,
      &PriceRecord::close, &PriceRecord::volume}},
    {8,
     true,
     {&PriceRecord::date, &PriceRecord::time, &PriceRecord::open, &PriceRecord::high, &PriceRecord::low,
      &PriceRecord::close, &PriceRecord::volume, &PriceRecord::openInterest}},
};

// A .DOP descriptor: each field's name and its display digits.
std::string dopText(const FieldOrder& order) {
  std::string text;
  for (int i = 0; i < order.count; ++i) {
    PriceField f = order.fields[i];
    // One line per field, in the order of the file: the five-field daily order gives DATE, HIGH,
    // LOW, CLOSE and VOL.
    if (f == &PriceRecord::date) text += "\"DATE\",0,0\n";
    if (f == &PriceRecord::time) text += "\"TIME\",0,0\n";
    if (f == &PriceRecord::open) text += "\"OPEN\",5,5\n";
    if (f == &PriceRecord::high) text += "\"HIGH\",5,5\n";
    if (f == &PriceRecord::low) text += "\"LOW\",5,5\n";
    if (f == &PriceRecord::close) text += "\"CLOSE\",5,5\n";
    if (f == &PriceRecord::volume) text += "\"VOL\",0,0\n";
    if (f == &PriceRecord::openInterest) text += "\"OI\",0,0\n";
  }
  return text;
}

// The order of a MASTER record's price file, or nothing for a field count
// no program writes for its periodicity. A five-field intraday series has
// no room for the time and is read as a daily one.
const FieldOrder* fieldOrderOf(const uint8_t* record) {
  int count = record[4];
  // A five-field 'I' record is treated as daily and gets the daily five-field order; eight fields
  // with any other periodicity give nullptr.
  bool intraday = record[kPeriodicityOffset] == 'I' && count > 5;
  for (const auto& order : kFieldOrders) {
    if (order.count == count && order.intraday == intraday) return &order;
  }
  return nullptr;
}

}  // namespace

void describeMasterRecord(const uint8_t* record, SecurityInfo& info) {
  info.symbol = fieldText(record + kSymbolOffset, kSymbolWidth);
  info.name = fieldText(record + kNameOffset, kNameWidth);
  // A blank symbol field takes the first 14 characters of the name instead.
  if (info.symbol.empty()) info.symbol = fieldText(record + kNameOffset, kSymbolWidth);
  info.periodicity = record[kPeriodicityOffset];
  info.flag = record[kFlagOffset];
  info.fieldCount = record[4];
  // Byte 0 is only right for MASTER records; describeRecord replaces it with the number kept from
  // the record's own list.
  info.fileNumber = record[0];
  info.fileName = priceFileName(record[0]);
  info.firstDate = mbfAt(record + kFirstDateOffset);
  info.lastDate = mbfAt(record + kLastDateOffset);
}

// ---- MasterDirectory ----

MasterDirectory::MasterDirectory(const std::string& path, platform::Env& env) : IndexedDirectory(path, env) {
  fileName_ = "MASTER";
  cursor_.recordSize = kMasterRecordSize;
  // The header is as long as a record, so record r starts at r times the record size.
  cursor_.headerSize = kMasterRecordSize;
}

MasterDirectory::~MasterDirectory() {
  if (emasterFd_ >= 0) env_.close(emasterFd_);
  if (xmasterFd_ >= 0) env_.close(xmasterFd_);
}

int MasterDirectory::close() {
  // Record numbers may change by the next open, so the catalogue cannot outlive the files.
  forgetCatalogue();
  if (emasterFd_ >= 0) env_.close(emasterFd_);
  emasterFd_ = -1;
  if (xmasterFd_ >= 0) env_.close(xmasterFd_);
  xmasterFd_ = -1;
  return IndexedDirectory::close();
}

// The steps run in order: MASTER through IndexedDirectory::open, EMASTER read whole, MASTER read
// whole, the header count checked, then XMASTER. Any failure closes what was opened and returns
// false, leaving openError and openFailure set.
bool MasterDirectory::open() {
  forgetCatalogue();
  fileName_ = "MASTER";
  if (emasterFd_ >= 0) env_.close(emasterFd_);
  emasterFd_ = -1;
  if (!IndexedDirectory::open()) return false;
  // An EMASTER that is there but cannot be opened would fall out of step
  // with MASTER at the first change.
  emasterFd_ = env_.open(filePath("EMASTER"), platform::OpenMode::ReadWrite);
  if (emasterFd_ < 0 && errno != ENOENT) {
    failOpen(filePath("EMASTER"), errno != 0 ? errno : EIO);
    IndexedDirectory::close();
    return false;
  }
  emaster_.clear();
  if (emasterFd_ >= 0) {
    // Read once and kept, as MASTER is, so that no change of a security
    // depends on a read that could fail half-way through it.
    long length = env_.fileSize(emasterFd_);
    // At most kMaxMasterSecurities + 1 records, header included, are read; a short read fails the
    // open rather than keep part of EMASTER.
    emaster_.assign(static_cast<size_t>(std::clamp<long>(length, 0, (kMaxMasterSecurities + 1) * kEmasterRecordSize)),
                    0);
    long got = length < 0 ? -1 : env_.readAt(emasterFd_, emaster_.data(), emaster_.size(), 0);
    if (got != static_cast<long>(emaster_.size())) {
      failOpen(filePath("EMASTER"), got < 0 && errno != 0 ? errno : EIO);
      env_.close(emasterFd_);
      emasterFd_ = -1;
      IndexedDirectory::close();
      return false;
    }
  }
  cursor_.recordSize = kMasterRecordSize;
  cursor_.headerSize = kMasterRecordSize;
  cursor_.count = 0;
  // MASTER holds at most 256 records: they are read once and kept, so that
  // scans and look-ups cost no further reads. Every write goes to the disk
  // and to this copy alike.
  size_t wanted = static_cast<size_t>(std::clamp<long>(fileLength_, 0, (kMaxMasterSecurities + 1) * kMasterRecordSize));
  image_.assign(wanted, 0);
  cursor_.position = 0;
  // cursor_.position is 0 here, so the header is read along with the records.
  long got = readRaw(image_.data(), image_.size());
  // A MASTER that cannot be read is not a directory without securities.
  if (got < 0) failOpen(filePath(fileName_), errno != 0 ? errno : EIO);
  if (got < kMasterRecordSize) {
    reportDamage(filePath(fileName_), "no header record");
    IndexedDirectory::close();
    return false;
  }
  // The image holds only what was read, so readRecord's range check also stops at the real end.
  image_.resize(static_cast<size_t>(got));
  std::copy_n(image_.begin(), kMasterRecordSize, record_.begin());
  // header_ is kept on its own: bytes 0-1 are the count and bytes 2-3 the highest file number, and
  // writeHeader rewrites both.
  header_ = record_;
  int count = decodeFixed16(header_.data());
  // Reads stop at the real end of the data, whatever the header claims.
  long present = fileLength_ / kMasterRecordSize - 1;
  if (count > kMaxMasterSecurities) {
    reportDamage(filePath(fileName_), "header counts " + std::to_string(count) + " securities, more than 255");
    count = kMaxMasterSecurities;
    listDamaged_ = true;
  }
  if (count > present) {
    reportDamage(filePath(fileName_),
                 "header counts " + std::to_string(count) + " securities, the file holds " + std::to_string(present));
    count = static_cast<int>(present);
    listDamaged_ = true;
  }
  masterCount_ = count;
  cursor_.count = count;
  if (!openXmaster()) {
    if (emasterFd_ >= 0) env_.close(emasterFd_);
    emasterFd_ = -1;
    IndexedDirectory::close();
    return false;
  }
  // With XMASTER in use, the cursor counts up to XMASTER's last record number, which includes the
  // unused numbers between the two lists.
  if (xmasterCount_ > 0) cursor_.count = kFirstXmasterRecord + xmasterCount_ - 1;
  seek(1, 0);
  // After the seek, current 0 says that no record has been read yet; next 1 is the first security.
  cursor_.current = 0;
  cursor_.next = 1;
  return true;
}

// A missing XMASTER means no securities beyond MASTER and returns true with a count of 0. One that
// cannot be read, or that lacks the magic bytes, fails the open.
bool MasterDirectory::openXmaster() {
  if (xmasterFd_ >= 0) env_.close(xmasterFd_);
  xmaster_.clear();
  xmasterCount_ = 0;
  xmasterFd_ = env_.open(filePath("XMASTER"), platform::OpenMode::ReadWrite);
  if (xmasterFd_ < 0) {
    if (errno == ENOENT) return true;
    failOpen(filePath("XMASTER"), errno != 0 ? errno : EIO);
    return false;
  }
  long length = env_.fileSize(xmasterFd_);
  // At most 65536 records, header included, are read, matching 16-bit file numbers.
  xmaster_.assign(static_cast<size_t>(std::clamp<long>(length, 0, (kMaxFileNumber + 1L) * kXmasterRecordSize)), 0);
  long got = length < 0 ? -1 : env_.readAt(xmasterFd_, xmaster_.data(), xmaster_.size(), 0);
  bool ok = got == static_cast<long>(xmaster_.size());
  if (!ok) failOpen(filePath("XMASTER"), got < 0 && errno != 0 ? errno : EIO);
  // Securities of a list that cannot be read must not be taken for
  // missing ones and added again.
  if (ok && (xmaster_.size() < static_cast<size_t>(kXmasterRecordSize) ||
             !std::equal(std::begin(kXmasterMagic), std::end(kXmasterMagic), xmaster_.begin()))) {
    reportDamage(filePath("XMASTER"), "no XMASTER header");
    failOpen(filePath("XMASTER"), 0, "no XMASTER header");
    ok = false;
  }
  if (!ok) {
    env_.close(xmasterFd_);
    xmasterFd_ = -1;
    return false;
  }
  int count = decodeFixed16(xmaster_.data() + kXmasterCountOffset);
  // The header record is not a security, hence the minus 1.
  int present = static_cast<int>(xmaster_.size() / kXmasterRecordSize) - 1;
  if (count > present) {
    reportDamage(filePath("XMASTER"),
                 "header counts " + std::to_string(count) + " securities, the file holds " + std::to_string(present));
    count = present;
    listDamaged_ = true;
  }
  xmasterCount_ = count;
  return true;
}

bool MasterDirectory::create() {
  fileName_ = "MASTER";
  // An existing MASTER or EMASTER makes create return false without writing, so existing lists are
  // never overwritten.
  int probe = env_.open(filePath(fileName_), platform::OpenMode::ReadOnly);
  if (probe < 0) probe = env_.open(filePath("EMASTER"), platform::OpenMode::ReadOnly);
  if (probe >= 0) {
    env_.close(probe);
    return false;
  }
  if (!DataDirectory::create()) return false;
  if (!createFile()) return false;
  uint8_t zero[kMasterRecordSize] = {};
  // A header record of zeros counts 0 securities and highest file number 0.
  long put = writeRaw(zero, kMasterRecordSize);
  IndexedDirectory::close();
  if (put != kMasterRecordSize) return false;
  // EMASTER too, so that current programs see the long names.
  int emaster = env_.create(filePath("EMASTER"));
  if (emaster < 0) return false;
  uint8_t header[kEmasterRecordSize] = {};
  put = env_.writeAt(emaster, header, kEmasterRecordSize, 0);
  if (env_.close(emaster) != 0 || put != kEmasterRecordSize) return false;
  return open();
}

bool MasterDirectory::seek(int rec, int origin) {
  QMX_ASSERT(m_fd >= 0, "io");
  return seekCursor(cursor_, rec, origin);
}

bool MasterDirectory::readRecord() {
  // Between MASTER's last record and XMASTER's first lie no securities.
  if (cursor_.next > masterCount_ && cursor_.next < kFirstXmasterRecord && xmasterCount_ > 0) {
    cursor_.next = kFirstXmasterRecord;
  }
  if (cursor_.next >= kFirstXmasterRecord) {
    const uint8_t* x = xmasterRecord(cursor_.next);
    if (x == nullptr) return false;
    // The record is put into MASTER's layout, but its file number is taken from XMASTER's 16-bit
    // field, which byte 0 cannot hold.
    masterFromXmaster(x, record_.data());
    fileNumber_ = decodeFixed16(x + kXmasterFileNumberOffset);
    advance();
    return true;
  }
  // Records are read from the image, not the disk; the position is set by hand because no transfer
  // moved it.
  size_t at = static_cast<size_t>(cursor_.next) * kMasterRecordSize;
  if (cursor_.next < 0 || at + kMasterRecordSize > image_.size()) return false;
  std::copy_n(image_.begin() + static_cast<long>(at), kMasterRecordSize, record_.begin());
  fileNumber_ = record_[0];
  cursor_.position = static_cast<long>(at + kMasterRecordSize);
  advance();
  return true;
}

const uint8_t* MasterDirectory::xmasterRecord(int rec) const {
  // kFirstXmasterRecord is XMASTER's record 1, the first after its header; numbers past
  // xmasterCount_ give nullptr.
  int xrec = rec - kFirstXmasterRecord + 1;
  if (xrec < 1 || xrec > xmasterCount_) return nullptr;
  return xmaster_.data() + static_cast<size_t>(xrec) * kXmasterRecordSize;
}

bool MasterDirectory::writeRecord() {
  // Only the symbol, periodicity and dates are carried back into an XMASTER record. Its full name,
  // file number and field bits stay as XMASTER has them, since the MASTER layout cuts the name and
  // holds the file number as 0.
  if (cursor_.current < kFirstXmasterRecord) return writeRecordAt(cursor_.current, record_.data());
  const uint8_t* x = xmasterRecord(cursor_.current);
  if (x == nullptr) return false;
  SecurityInfo info;
  describeMasterRecord(record_.data(), info);
  std::array<uint8_t, kXmasterRecordSize> changed;
  std::copy_n(x, kXmasterRecordSize, changed.begin());
  putNulField(changed.data() + kXmasterSymbolOffset, kXmasterSymbolWidth, info.symbol);
  changed[kXmasterPeriodicityOffset] = static_cast<uint8_t>(info.periodicity);
  putXmasterDates(changed.data(), info.firstDate, info.lastDate);
  return writeXmasterRecord(cursor_.current - kFirstXmasterRecord + 1, changed.data());
}

bool MasterDirectory::writeRecordAt(int rec, const uint8_t* record) {
  QMX_ASSERT(m_fd >= 0, "io");
  if (rec < 0) return false;
  long offset = static_cast<long>(rec) * kMasterRecordSize;
  // The image changes only after the disk write has succeeded, so the two never disagree about a
  // record that failed.
  if (env_.writeAt(m_fd, record, kMasterRecordSize, offset) != kMasterRecordSize) return false;
  size_t end = static_cast<size_t>(offset) + kMasterRecordSize;
  if (image_.size() < end) image_.resize(end, 0);
  std::copy_n(record, kMasterRecordSize, image_.begin() + offset);
  fileLength_ = std::max<long>(fileLength_, static_cast<long>(end));
  // The cursor ends just past rec, as a read of it would leave it.
  seek(rec, 0);
  cursor_.position = static_cast<long>(end);
  advance();
  return true;
}

bool MasterDirectory::writeHeader() {
  // Only the count is set here; the highest file number in bytes 2-3 stays as header_ holds it.
  encodeFixed16(header_.data(), static_cast<uint16_t>(masterCount_));
  return writeRecordAt(0, header_.data());
}

// Called when a price file is flushed. An XMASTER record takes only the dates; a MASTER record is
// written whole and its dates are copied into EMASTER.
bool MasterDirectory::writeSecurityRecord(int rec, const uint8_t* record) {
  if (rec >= kFirstXmasterRecord) {
    const uint8_t* x = xmasterRecord(rec);
    if (x == nullptr) return false;
    std::array<uint8_t, kXmasterRecordSize> changed;
    std::copy_n(x, kXmasterRecordSize, changed.begin());
    putXmasterDates(changed.data(), mbfAt(record + kFirstDateOffset), mbfAt(record + kLastDateOffset));
    return writeXmasterRecord(rec - kFirstXmasterRecord + 1, changed.data());
  }
  if (!writeRecordAt(rec, record)) return false;
  if (emasterFd_ < 0) return true;
  // An EMASTER shorter than MASTER gets the records it lacks first, so
  // that no gap of zeros is left before this one.
  if (emasterRecords() < masterCount_) {
    // Example: EMASTER holds 3 records, MASTER 5 and rec is 5. Record 4 is made from MASTER's,
    // record 5 is skipped because it is written just below, and the header is rewritten when its
    // count is not 5.
    for (int r = emasterRecords() + 1; r <= masterCount_; ++r) {
      if (r != rec && !writeEmasterRecord(r, emasterRecord(r).data())) return false;
    }
  }
  auto e = emasterRecord(rec);
  putEmasterDates(e.data(), mbfAt(record + kFirstDateOffset), mbfAt(record + kLastDateOffset));
  if (!writeEmasterRecord(rec, e.data())) return false;
  return decodeFixed16(emaster_.data()) == masterCount_ || writeEmasterHeader();
}

int MasterDirectory::emasterRecords() const {
  // Records after the header; 0 for an empty EMASTER or one with a header only.
  return std::max(static_cast<int>(emaster_.size() / kEmasterRecordSize) - 1, 0);
}

std::array<uint8_t, kEmasterRecordSize> MasterDirectory::emasterRecord(int rec) const {
  std::array<uint8_t, kEmasterRecordSize> e{};
  size_t at = static_cast<size_t>(rec) * kMasterRecordSize;
  if (rec < 1 || at + kMasterRecordSize > image_.size()) return e;
  const uint8_t* m = image_.data() + at;
  size_t eat = static_cast<size_t>(rec) * kEmasterRecordSize;
  // EMASTER's record is used only when it exists and its file number byte matches MASTER's;
  // otherwise one is built from MASTER, without a long name. A rec outside MASTER gives all zeros.
  if (eat + kEmasterRecordSize <= emaster_.size() && emaster_[eat + kEmasterFileNumberOffset] == m[0]) {
    std::copy_n(emaster_.begin() + static_cast<long>(eat), kEmasterRecordSize, e.begin());
  } else {
    emasterFromMaster(m, e.data());
  }
  return e;
}

bool MasterDirectory::writeListRecord(int fd, std::vector<uint8_t>& image, int size, int rec, const uint8_t* record) {
  long offset = static_cast<long>(rec) * size;
  if (env_.writeAt(fd, record, static_cast<size_t>(size), offset) != size) return false;
  size_t end = static_cast<size_t>(offset + size);
  // A write past the end grows the image with zeros, as the file would show them.
  if (image.size() < end) image.resize(end, 0);
  std::copy_n(record, size, image.begin() + offset);
  return true;
}

bool MasterDirectory::writeEmasterRecord(int rec, const uint8_t* record) {
  return writeListRecord(emasterFd_, emaster_, kEmasterRecordSize, rec, record);
}

bool MasterDirectory::writeEmasterHeader() {
  // The rest of the header (a copyright text) stays as it is.
  if (emaster_.size() < static_cast<size_t>(kEmasterRecordSize)) emaster_.resize(kEmasterRecordSize, 0);
  std::array<uint8_t, kEmasterRecordSize> header;
  std::copy_n(emaster_.begin(), kEmasterRecordSize, header.begin());
  encodeFixed16(header.data(), static_cast<uint16_t>(masterCount_));
  encodeFixed16(header.data() + 2, static_cast<uint16_t>(highestFileNumber()));
  if (!writeEmasterRecord(0, header.data())) return false;
  // Records past the count are cut off, so that readers who size EMASTER by its length do not list
  // securities already removed.
  size_t end = static_cast<size_t>(masterCount_ + 1) * kEmasterRecordSize;
  if (emaster_.size() > end) {
    if (env_.truncate(emasterFd_, static_cast<long>(end)) != 0) return false;
    emaster_.resize(end);
  }
  return true;
}

std::string MasterDirectory::recordKey() {
  // As recordMatches reads the symbol field: to its first NUL, blanks
  // after it dropped.
  const uint8_t* field = record_.data() + kSymbolOffset;
  // A blank symbol field is keyed as the base class keys it, to match recordMatches' long way.
  if (field[0] == ' ' || field[0] == 0) return IndexedDirectory::recordKey();
  std::string key;
  // "ibm" followed by blanks gives the key "IBM".
  for (int i = 0; i < kSymbolWidth && field[i] != 0; ++i) key += static_cast<char>(std::toupper(field[i]));
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

bool MasterDirectory::recordMatches(const std::string& symbol, int periodicity) {
  // The periodicity is compared as the record's byte, for example 'D'.
  if (periodicity >= 0 && record_[kPeriodicityOffset] != periodicity) return false;
  // The common case decides on the symbol field's bytes alone; a blank
  // symbol field (named by its name) goes the long way.
  const uint8_t* field = record_.data() + kSymbolOffset;
  if (field[0] != ' ' && field[0] != 0) {
    size_t n = symbol.size();
    // Example: "IB" against the field "IBM" fails at the 'M', which is neither a NUL nor a blank;
    // a symbol longer than 14 characters can never match.
    if (n > static_cast<size_t>(kSymbolWidth)) return false;
    // Other programs may have written a symbol in lower case.
    for (size_t i = 0; i < n; ++i) {
      if (std::toupper(field[i]) != std::toupper(static_cast<unsigned char>(symbol[i]))) return false;
    }
    for (size_t i = n; i < static_cast<size_t>(kSymbolWidth); ++i) {
      if (field[i] == 0) return true;
      if (field[i] != ' ') return false;
    }
    return true;
  }
  SecurityInfo info;
  describe(info);
  return platform::equalsNoCase(info.symbol, symbol);
}

int MasterDirectory::highestFileNumber() const { return decodeFixed16(header_.data() + 2); }

bool MasterDirectory::next(SecurityInfo& info) {
  while (cursor_.next >= 1 && cursor_.next <= cursor_.count && readRecord()) {
    uint8_t periodicity = record_[kPeriodicityOffset];
    // Records whose periodicity byte is a lower-case letter are passed over and never returned.
    if (periodicity >= 'a' && periodicity <= 'z') continue;
    describe(info);
    return true;
  }
  return false;
}

int MasterDirectory::describe(SecurityInfo& info) {
  describeRecord(record_.data(), cursor_.current, fileNumber_, info);
  // recordCount is the cursor's count: with XMASTER in use that is the highest record number, gap
  // included, not the number of securities.
  info.recordCount = static_cast<uint16_t>(cursor_.count);
  info.directoryRecord = static_cast<uint16_t>(cursor_.current);
  return cursor_.current;
}

void MasterDirectory::describeRecord(const uint8_t* record, int rec, int fileNumber, SecurityInfo& info) const {
  describeMasterRecord(record, info);
  info.fileNumber = static_cast<uint16_t>(fileNumber);
  info.fileName = priceFileName(fileNumber);
  // The whole name, where EMASTER or XMASTER keeps more than MASTER's 16.
  std::string longName;
  if (rec >= kFirstXmasterRecord) {
    // A record built from MASTER alone has no long name, so the 16-character name stays.
    if (const uint8_t* x = xmasterRecord(rec)) longName = nulText(x + kXmasterNameOffset, kXmasterNameWidth);
  } else if (emasterFd_ >= 0 && rec >= 1) {
    auto e = emasterRecord(rec);
    longName = fieldText(e.data() + kEmasterLongNameOffset, kEmasterLongNameWidth);
  }
  while (!longName.empty() && longName.back() == ' ') longName.pop_back();
  if (!longName.empty()) info.name = longName;
}

bool MasterDirectory::full() const {
  // A damaged list counts as full so that no add is tried.
  if (listDamaged_) return true;
  // Full only when MASTER is at its limit and XMASTER has no file number or no room left as well.
  bool xmasterFull = nextXmasterFileNumber() == 0 || xmasterCount_ >= kMaxFileNumber - kMaxMasterSecurities;
  return masterCount_ >= kMaxMasterSecurities && xmasterFull;
}

std::unique_ptr<PriceFile> MasterDirectory::newPriceFile() { return std::make_unique<DatPriceFile>(*this); }

int MasterDirectory::freeFileNumber() {
  // Each MASTER record is read through the cursor, so the cursor moves. Used numbers 1, 2 and 4
  // give 3; 0 when all 255 are taken or the seek fails.
  bool used[256] = {};
  if (!seek(1, 0)) return 0;
  while (cursor_.next <= masterCount_ && readRecord()) used[record_[0]] = true;
  for (int n = 1; n <= 255; ++n) {
    if (!used[n]) return n;
  }
  return 0;
}

bool MasterDirectory::addSecurity(const SecurityInfo& info) {
  // Looks made on the way (a name in use, the old record) read the
  // catalogue; what it said is past once the lists change.
  CatalogueChange change(*this);
  // Securities past a damaged list's end are not found: one added now
  // could be a second copy, over another's file number.
  if (listDamaged_) return false;
  std::string symbol = info.symbol.substr(0, kSymbolWidth);
  // A symbol already listed with the same periodicity is refused; the same symbol with another
  // periodicity may be added.
  if (findWithPeriodicity(symbol, info.periodicity)) return false;
  // Only the counts the other programs write for the periodicity.
  int fieldCount = info.fieldCount;
  if (info.periodicity == 'I') {
    // Intraday series keep 6-8 fields and others 5-7; anything else becomes 7.
    if (fieldCount < 6 || fieldCount > 8) fieldCount = 7;
  } else if (fieldCount < 5 || fieldCount > 7) {
    fieldCount = 7;
  }
  if (masterCount_ >= kMaxMasterSecurities) return addToXmaster(info, symbol, fieldCount);
  int n = freeFileNumber();
  if (n == 0) return false;
  // record_ and fileNumber_ are filled before the price file is made, because DatPriceFile::create
  // takes both from the directory.
  record_.fill(0);
  putField(record_.data() + kSymbolOffset, kSymbolWidth, symbol);
  putField(record_.data() + kNameOffset, kNameWidth, info.name);
  record_[kPeriodicityOffset] = static_cast<uint8_t>(info.periodicity);
  record_[50] = ' ';
  record_[kFlagOffset] = ' ';
  record_[4] = static_cast<uint8_t>(fieldCount);
  record_[3] = static_cast<uint8_t>(fieldCount * 4);
  encodeFixed16(record_.data() + 1, kFileType);
  ieeeToMbf(info.firstDate, record_.data() + kFirstDateOffset);
  ieeeToMbf(info.lastDate, record_.data() + kLastDateOffset);
  record_[0] = static_cast<uint8_t>(n);
  fileNumber_ = n;

  // The price file comes first: MASTER never lists a security whose price
  // file could not be made.
  DatPriceFile priceFile(*this);
  if (!priceFile.create()) return false;

  int newCount = masterCount_ + 1;
  // Kept aside and put back below, so that record_ ends as the new security's record.
  auto newRecord = record_;
  if (!writeRecordAt(newCount, newRecord.data())) return false;
  masterCount_ = newCount;
  // With XMASTER in use, the cursor's count follows XMASTER's last record, not MASTER's.
  if (xmasterCount_ == 0) cursor_.count = newCount;
  // The header's highest file number in bytes 2-3 is raised to n when n is higher.
  encodeFixed16(header_.data() + 2, static_cast<uint16_t>(std::max(highestFileNumber(), n)));
  if (!writeHeader()) return false;
  record_ = newRecord;
  fileNumber_ = n;
  cursor_.current = newCount;
  cursor_.next = newCount + 1;
  if (emasterFd_ < 0) return true;
  // Records EMASTER lacks are made from MASTER's, so that record k stays
  // the same security in both.
  for (int r = emasterRecords() + 1; r < newCount; ++r) {
    if (!writeEmasterRecord(r, emasterRecord(r).data())) return false;
  }
  std::array<uint8_t, kEmasterRecordSize> e;
  emasterFromMaster(newRecord.data(), e.data());
  putNulField(e.data() + kEmasterLongNameOffset, kEmasterLongNameWidth, info.name);
  return writeEmasterRecord(newCount, e.data()) && writeEmasterHeader();
}

bool MasterDirectory::deleteSecurity(SecurityInfo& info) {
  // Looks made on the way (a name in use, the old record) read the
  // catalogue; what it said is past once the lists change.
  CatalogueChange change(*this);
  if (listDamaged_) return false;
  // Found by symbol alone, so the first record with it is deleted, whatever its periodicity;
  // describe then gives info the record's file name.
  int found = find(info.symbol);
  if (!found) return false;
  describe(info);
  if (found >= kFirstXmasterRecord) return deleteFromXmaster(found);
  // Deleting record 3 of 5 moves 4 to 3 and 5 to 4, then counts 4 and cuts the file after record
  // 4.
  for (int r = found; r < masterCount_; ++r) {
    // EMASTER's record is taken while MASTER's next record still names it.
    if (emasterFd_ >= 0 && !writeEmasterRecord(r, emasterRecord(r + 1).data())) return false;
    if (!seek(r + 1, 0) || !readRecord()) return false;
    if (!writeRecordAt(r, record_.data())) return false;
  }
  std::string datPath = filePath(info.fileName);
  env_.remove(datPath);
  // F12.DAT gives F12.DOP; the results of both removes are not checked.
  std::string dopPath = datPath.substr(0, datPath.find_last_of('.')) + ".DOP";
  env_.remove(dopPath);
  masterCount_ -= 1;
  if (xmasterCount_ == 0) cursor_.count = masterCount_;
  if (!writeHeader()) return false;
  // Readers that size MASTER by its length would list the old last record
  // again.
  long end = static_cast<long>(masterCount_ + 1) * kMasterRecordSize;
  if (fileLength_ > end) {
    if (env_.truncate(m_fd, end) != 0) return false;
    fileLength_ = end;
    image_.resize(static_cast<size_t>(end));
  }
  return emasterFd_ < 0 || writeEmasterHeader();
}

bool MasterDirectory::renameSecurity(const SecurityInfo& old, const SecurityInfo& renamed) {
  // Looks made on the way (a name in use, the old record) read the
  // catalogue; what it said is past once the lists change.
  CatalogueChange change(*this);
  std::string newSymbol = renamed.symbol.substr(0, kSymbolWidth);
  // The symbol is cut to 14 characters before it is compared; a new symbol listed under another
  // record is refused.
  if (newSymbol != old.symbol && find(newSymbol)) return false;
  int found = find(old.symbol);
  if (!found) return false;
  if (found >= kFirstXmasterRecord) return renameInXmaster(found, newSymbol, renamed.name);
  putField(record_.data() + kSymbolOffset, kSymbolWidth, newSymbol);
  putField(record_.data() + kNameOffset, kNameWidth, renamed.name);
  if (emasterFd_ >= 0) {
    auto e = emasterRecord(found);
    std::string longName = fieldText(e.data() + kEmasterLongNameOffset, kEmasterLongNameWidth);
    // The forms show MASTER's 16 characters: a name left as shown keeps
    // the long name it was cut from.
    bool keepLong =
        renamed.name.size() <= static_cast<size_t>(kNameWidth) && longName.size() > static_cast<size_t>(kNameWidth) &&
        fieldText(record_.data() + kNameOffset, kNameWidth) == fieldText(e.data() + kEmasterLongNameOffset, kNameWidth);
    // EMASTER is written before MASTER, and the short name in EMASTER is the 16 characters MASTER
    // now holds.
    putNulField(e.data() + kEmasterSymbolOffset, kEmasterSymbolWidth, newSymbol);
    putNulField(e.data() + kEmasterNameOffset, kNameWidth, fieldText(record_.data() + kNameOffset, kNameWidth));
    if (!keepLong) putNulField(e.data() + kEmasterLongNameOffset, kEmasterLongNameWidth, renamed.name);
    if (!writeEmasterRecord(found, e.data())) return false;
  }
  return writeRecordAt(found, record_.data());
}

// ---- XMASTER ----

bool MasterDirectory::createXmaster() {
  // The new XMASTER is only its header, with the magic bytes, a count of 0 and
  // kFirstXmasterFileNumber as the next number.
  xmasterFd_ = env_.create(filePath("XMASTER"));
  if (xmasterFd_ < 0) return false;
  xmaster_.assign(kXmasterRecordSize, 0);
  std::copy(std::begin(kXmasterMagic), std::end(kXmasterMagic), xmaster_.begin());
  xmasterCount_ = 0;
  return writeXmasterHeader(kFirstXmasterFileNumber);
}

int MasterDirectory::nextXmasterFileNumber() const {
  int n = kFirstXmasterFileNumber;
  if (xmaster_.size() >= static_cast<size_t>(kXmasterRecordSize)) {
    // The result is the largest of the header's next number and each record's number plus 1. A
    // header saying 300 while a record holds 310 gives 311; anything past 65535 gives 0.
    n = std::max<int>(n, decodeFixed16(xmaster_.data() + kXmasterNextFileOffset));
  }
  // A header behind its records must not hand out a number in use.
  for (int r = 1; r <= xmasterCount_; ++r) {
    const uint8_t* x = xmaster_.data() + static_cast<size_t>(r) * kXmasterRecordSize;
    n = std::max(n, decodeFixed16(x + kXmasterFileNumberOffset) + 1);
  }
  return n > kMaxFileNumber ? 0 : n;
}

bool MasterDirectory::writeXmasterRecord(int xrec, const uint8_t* record) {
  return writeListRecord(xmasterFd_, xmaster_, kXmasterRecordSize, xrec, record);
}

bool MasterDirectory::writeXmasterHeader(int nextFileNumber) {
  std::array<uint8_t, kXmasterRecordSize> header;
  std::copy_n(xmaster_.begin(), kXmasterRecordSize, header.begin());
  encodeFixed16(header.data() + kXmasterCountOffset, static_cast<uint16_t>(xmasterCount_));
  // The count is written to both header fields that hold it.
  encodeFixed16(header.data() + kXmasterCountAgainOffset, static_cast<uint16_t>(xmasterCount_));
  encodeFixed16(header.data() + kXmasterNextFileOffset, static_cast<uint16_t>(nextFileNumber));
  if (!writeXmasterRecord(0, header.data())) return false;
  // Records past the count are cut off, as for EMASTER.
  size_t end = static_cast<size_t>(xmasterCount_ + 1) * kXmasterRecordSize;
  if (xmaster_.size() > end) {
    if (env_.truncate(xmasterFd_, static_cast<long>(end)) != 0) return false;
    xmaster_.resize(end);
  }
  return true;
}

bool MasterDirectory::addToXmaster(const SecurityInfo& info, const std::string& symbol, int fieldCount) {
  if (xmasterFd_ < 0 && !createXmaster()) return false;
  int n = nextXmasterFileNumber();
  // Refused when no file number is left, or when XMASTER already holds kMaxFileNumber -
  // kMaxMasterSecurities securities.
  if (n == 0 || xmasterCount_ >= kMaxFileNumber - kMaxMasterSecurities) return false;
  std::array<uint8_t, kXmasterRecordSize> x{};
  x[0] = 1;
  putNulField(x.data() + kXmasterSymbolOffset, kXmasterSymbolWidth, symbol);
  putNulField(x.data() + kXmasterNameOffset, kXmasterNameWidth, info.name);
  x[kXmasterPeriodicityOffset] = static_cast<uint8_t>(info.periodicity);
  encodeFixed16(x.data() + kXmasterFileNumberOffset, static_cast<uint16_t>(n));
  x[kXmasterFieldBitsOffset] = fieldBits(fieldCount, info.periodicity);
  putXmasterDates(x.data(), info.firstDate, info.lastDate);

  // The price file comes first, as for MASTER.
  masterFromXmaster(x.data(), record_.data());
  fileNumber_ = n;
  DatPriceFile priceFile(*this);
  if (!priceFile.create()) return false;
  int xrec = xmasterCount_ + 1;
  if (!writeXmasterRecord(xrec, x.data())) return false;
  xmasterCount_ = xrec;
  cursor_.count = kFirstXmasterRecord + xmasterCount_ - 1;
  if (!writeXmasterHeader(n + 1)) return false;
  masterFromXmaster(x.data(), record_.data());
  fileNumber_ = n;
  cursor_.current = cursor_.count;
  cursor_.next = cursor_.count + 1;
  return true;
}

bool MasterDirectory::deleteFromXmaster(int rec) {
  // Taken before the record is removed, so the next number still counts the one being deleted.
  int nextFileNumber = nextXmasterFileNumber();
  // fileNumber_ is the number read with the record that find just stopped at.
  std::string pricePath = filePath(priceFileName(fileNumber_));
  // Later records move down one, as in MASTER; the header write below cuts the last copy off.
  for (int r = rec - kFirstXmasterRecord + 1; r < xmasterCount_; ++r) {
    const uint8_t* later = xmaster_.data() + static_cast<size_t>(r + 1) * kXmasterRecordSize;
    std::array<uint8_t, kXmasterRecordSize> moved;
    std::copy_n(later, kXmasterRecordSize, moved.begin());
    if (!writeXmasterRecord(r, moved.data())) return false;
  }
  env_.remove(pricePath);
  xmasterCount_ -= 1;
  cursor_.count = xmasterCount_ > 0 ? kFirstXmasterRecord + xmasterCount_ - 1 : masterCount_;
  // The number of the file just removed is not handed out again, as the
  // other programs do.
  return writeXmasterHeader(nextFileNumber == 0 ? kMaxFileNumber : nextFileNumber);
}

bool MasterDirectory::renameInXmaster(int rec, const std::string& symbol, const std::string& name) {
  const uint8_t* x = xmasterRecord(rec);
  if (x == nullptr) return false;
  std::array<uint8_t, kXmasterRecordSize> changed;
  std::copy_n(x, kXmasterRecordSize, changed.begin());
  std::string longName = nulText(x + kXmasterNameOffset, kXmasterNameWidth);
  // A name left as the 16 characters a form showed keeps the whole name.
  bool keepLong = name.size() <= static_cast<size_t>(kNameWidth) && longName.size() > name.size() &&
                  longName.compare(0, static_cast<size_t>(kNameWidth), name) == 0;
  putNulField(changed.data() + kXmasterSymbolOffset, kXmasterSymbolWidth, symbol);
  if (!keepLong) putNulField(changed.data() + kXmasterNameOffset, kXmasterNameWidth, name);
  if (!writeXmasterRecord(rec - kFirstXmasterRecord + 1, changed.data())) return false;
  // record_ afterwards shows the renamed security in MASTER's layout.
  masterFromXmaster(changed.data(), record_.data());
  return true;
}

// ---- DatPriceFile ----

DatPriceFile::DatPriceFile(MasterDirectory& directory, const std::string& fileName)
    : PriceFile(directory, fileName), master_(directory) {}

DatPriceFile::~DatPriceFile() {
  // Closing flushes, so that the count and dates reach the header and the directory.
  if (isOpen()) close();
}

bool DatPriceFile::open() {
  modified_ = false;
  error_ = 0;
  // When the directory's cursor stands on a record it has not read yet, current equal to next,
  // that record is read first, so the file opened is the one the cursor points at.
  if (master_.cursor_.current == master_.cursor_.next && master_.cursor_.current >= 1) master_.readRecord();
  record_ = master_.record_;
  masterRecord_ = master_.cursor_.current;
  fileNumber_ = master_.fileNumber_;
  fileName_ = priceFileName(fileNumber_);
  int fieldCount = record_[4];
  // A file number of 0, or a field count with no known order, means the listed record is damaged
  // and is reported, numbered within its own list.
  if (fileNumber_ == 0 || !fieldOrderOf(record_.data())) {
    bool listed = masterRecord_ >= kFirstXmasterRecord;
    int rec = listed ? masterRecord_ - kFirstXmasterRecord + 1 : masterRecord_;
    master_.reportDamage(master_.filePath(listed ? "XMASTER" : "MASTER"),
                         "record " + std::to_string(rec) + " has file number " + std::to_string(fileNumber_) + " and " +
                             std::to_string(fieldCount) + " fields");
    return false;
  }
  if (!PriceFile::open()) return false;
  int recordSize = fieldCount * 4;
  uint8_t header[4] = {};
  long got = directory_.env().readAt(m_fd, header, 4, 0);
  long size = directory_.env().fileSize(m_fd);
  // A header that cannot be read is no empty file: writing from record 1
  // would overwrite the history.
  if (got < 0 || size < 0) {
    failed(-1);
    PriceFile::close();
    return false;
  }
  // Bytes 0-1 of the header are kept as they are and written back on flush; bytes 2-3 count the
  // records plus 1.
  reserved_ = decodeFixed16(header);
  headerCount_ = decodeFixed16(header + 2);
  int count = headerCount_;
  // present counts the header as a record. With 28-byte records and 308 bytes it is 11; a header
  // counting 12 is cut to 11, which is 10 prices.
  int present = static_cast<int>(std::min<long>(size / recordSize, 65535));
  if (got != 4) {
    master_.reportDamage(filePath(), "no header");
    count = 0;
  } else if (count > present) {
    master_.reportDamage(filePath(), "header counts " + std::to_string(count) + ", the file holds " +
                                         std::to_string(present - 1) + " records");
    count = present;
  } else if (count == 0 && present > 0) {
    // Files QMX made empty used to count 0; the count is records + 1.
    count = 1;
  }
  // The header is one record long, so record r starts at r times the record size.
  cursor_ = RecordCursor{recordSize, recordSize, count, 0, 0, 0};
  return seek(1, 0);
}

bool DatPriceFile::flush() {
  bool ok = true;
  if (isOpen() && modified_) {
    headerCount_ = static_cast<uint16_t>(cursor_.count);
    uint8_t header[4];
    encodeFixed16(header, reserved_);
    encodeFixed16(header + 2, headerCount_);
    // The cursor stays where it was: the file is still in use.
    RecordCursor at = cursor_;
    if (!seek(0, 0) || writeRaw(header, 4) != 4) ok = false;
    cursor_ = at;
    // The dates and count go back to the directory record the file was opened from; record_ is
    // copied into the directory only when both writes succeeded.
    if (!master_.isOpen() || !master_.writeSecurityRecord(masterRecord_, record_.data())) ok = false;
    if (ok) master_.record_ = record_;
    modified_ = false;
  }
  return ok;
}

bool DatPriceFile::close() {
  bool ok = flush();
  if (!PriceFile::close()) ok = false;
  return ok;
}

bool DatPriceFile::create() {
  record_ = master_.record_;
  fileNumber_ = master_.fileNumber_;
  fileName_ = priceFileName(fileNumber_);
  int fieldCount = record_[4];
  const FieldOrder* order = fieldOrderOf(record_.data());
  if (fileNumber_ == 0 || order == nullptr) return false;
  if (!createFile()) return false;

  // The descriptor names the fields in file order; XMASTER's files have none.
  if (fileNumber_ < kFirstXmasterFileNumber) {
    std::string dopPath = directory_.filePath("F" + std::to_string(fileNumber_) + ".DOP");
    platform::TextWriter dop(directory_.env());
    if (!dop.create(dopPath)) {
      directory_.reportDamage(dopPath, std::string("unable to create it: ") + std::strerror(errno));
    } else {
      dop.write(dopText(*order));
      dop.close();
    }
  }

  // An empty file counts 1, its header record; readers of other programs
  // refuse a count of 0.
  reserved_ = 0;
  headerCount_ = 1;
  int recordSize = fieldCount * 4;
  // The header is a whole record of zeros, except a count of 1 in bytes 2-3.
  cursor_ = RecordCursor{recordSize, recordSize, 1, 0, 0, 0};
  std::vector<uint8_t> header(static_cast<size_t>(recordSize), 0);
  encodeFixed16(header.data() + 2, headerCount_);
  long put = writeRaw(header.data(), header.size());
  modified_ = false;
  // create leaves the file closed; open reads the header again.
  PriceFile::close();
  return put == recordSize;
}

int DatPriceFile::describe(SecurityInfo& info) {
  master_.describeRecord(record_.data(), masterRecord_, fileNumber_, info);
  info.directoryRecord = static_cast<uint16_t>(masterRecord_);
  info.recordCount = static_cast<uint16_t>(cursor_.count);
  return cursor_.count;
}

bool DatPriceFile::readPrice(PriceRecord& record) {
  // The count is the records + 1: record `count` is where the next one
  // goes, and whatever lies there is no part of the file.
  if (cursor_.next >= cursor_.count || cursor_.next <= 0) return false;
  int fieldCount = record_[4];
  uint8_t buffer[kMaxFields * 4];
  // Example: with 7 fields 28 bytes are read; a short read records its error and leaves the cursor
  // where it was.
  long got = readRaw(buffer, static_cast<size_t>(fieldCount) * 4);
  if (got != fieldCount * 4) {
    failed(got);
    return false;
  }
  advance();
  decode(buffer, record);
  return true;
}

void DatPriceFile::decode(const uint8_t* bytes, PriceRecord& record) const {
  const FieldOrder* order = fieldOrderOf(record_.data());
  QMX_ASSERT(order != nullptr, "io");
  record = PriceRecord{};
  for (int i = 0; i < order->count; ++i) record.*(order->fields[i]) = mbfToIeee(bytes + 4 * i);
}

int DatPriceFile::readPrices(PriceRecord* records, int n) {
  if (cursor_.next <= 0) return 0;
  // Example: count 11 and next 4 allow at most 7 records, 4 to 10.
  n = std::min(n, cursor_.count - cursor_.next);
  if (n <= 0) return 0;
  size_t size = static_cast<size_t>(record_[4]) * 4;
  std::vector<uint8_t> buffer(size * static_cast<size_t>(n));
  long got = readRaw(buffer.data(), buffer.size());
  if (got != static_cast<long>(buffer.size())) failed(got);
  // Only whole records are decoded and advanced over; a short transfer also records its error.
  int whole = got > 0 ? static_cast<int>(static_cast<size_t>(got) / size) : 0;
  const FieldOrder* order = fieldOrderOf(record_.data());
  QMX_ASSERT(order != nullptr, "io");
  for (int i = 0; i < whole; ++i) {
    const uint8_t* bytes = buffer.data() + size * static_cast<size_t>(i);
    PriceRecord& record = records[i];
    record = PriceRecord{};
    for (int f = 0; f < order->count; ++f) record.*(order->fields[f]) = mbfToIeee(bytes + 4 * f);
    advance();
  }
  return whole;
}

void DatPriceFile::encode(const PriceRecord& record, uint8_t* bytes) const {
  const FieldOrder* order = fieldOrderOf(record_.data());
  QMX_ASSERT(order != nullptr, "io");
  for (int i = 0; i < order->count; ++i) ieeeToMbf(record.*(order->fields[i]), bytes + 4 * i);
}

void DatPriceFile::wrote(int rec, const PriceRecord& record) {
  advance();
  // Writing record 1 sets the security's first date.
  if (rec == 1) ieeeToMbf(record.date, record_.data() + kFirstDateOffset);
  // Once the cursor's next record lies past the count, the file has grown: writing record 11 when
  // the count is 11 makes it 12 and sets the last date. Overwriting a record inside the file
  // changes neither.
  if (cursor_.next > cursor_.count) {
    cursor_.count = cursor_.next;
    headerCount_ = static_cast<uint16_t>(cursor_.count);
    ieeeToMbf(record.date, record_.data() + kLastDateOffset);
  }
  modified_ = true;
}

bool DatPriceFile::writePrice(const PriceRecord& record) {
  int rec = cursor_.next;
  // Record 65534 is the last, so that a count of records plus 1 still fits in the header's 16
  // bits.
  if (rec <= 0 || rec > kMaxPriceRecordNumber) return false;
  int size = record_[4] * 4;
  uint8_t buffer[kMaxFields * 4];
  encode(record, buffer);
  if (writeRaw(buffer, static_cast<size_t>(size)) != size) return false;
  wrote(rec, record);
  return true;
}

int DatPriceFile::writePrices(const PriceRecord* records, int n) {
  int first = cursor_.next;
  if (first <= 0 || n <= 0) return 0;
  // Example: first 65530 allows at most 5 records.
  n = std::min(n, kMaxPriceRecordNumber - first + 1);
  if (n <= 0) return 0;
  size_t size = static_cast<size_t>(record_[4]) * 4;
  std::vector<uint8_t> buffer(size * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) encode(records[i], buffer.data() + size * static_cast<size_t>(i));
  long put = writeRaw(buffer.data(), buffer.size());
  int whole = put > 0 ? static_cast<int>(static_cast<size_t>(put) / size) : 0;
  // A short transfer leaves the position after the last whole record.
  cursor_.position -= put > 0 ? put - static_cast<long>(static_cast<size_t>(whole) * size) : 0;
  for (int i = 0; i < whole; ++i) wrote(first + i, records[i]);
  return whole;
}

bool DatPriceFile::deleteCurrent() {
  bool ok = PriceFile::deleteCurrent();
  // The header count follows the base class's new count, and modified_ makes flush write it and
  // the directory record.
  headerCount_ = static_cast<uint16_t>(cursor_.count);
  modified_ = true;
  return ok;
}

}  // namespace qmx::io
