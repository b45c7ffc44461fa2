#include "run/symbol_index.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/codec.h"
#include "platform/dos_path.h"

namespace qmx::run {

using io::decodeFixed16;
using io::decodeFixed32;
using io::decodeFloat;
using io::encodeFixed16;
using io::encodeFixed32;
using io::encodeFloat;

void encodeSummaryRecord(const SummaryRecord& record, uint8_t out[kSummaryRecordSize]) {
  std::memset(out, 0, kSummaryRecordSize);
  std::memset(out, ' ', 9);
  size_t n = std::min(record.symbol.size(), kMaxIndexedSymbol);
  std::memcpy(out, record.symbol.data(), n);
  out[n] = 0;
  out[9] = record.directoryNumber;
  encodeFixed32(out + 10, static_cast<uint32_t>(record.directoryRecord));
  encodeFixed16(out + 14, record.recordCount);
  encodeFixed16(out + 16, record.volumeCount);
  encodeFloat(out + 18, record.volumeSum);
  encodeFloat(out + 22, record.highestHigh);
  encodeFloat(out + 26, record.highestHighDate);
  encodeFloat(out + 30, record.lowestLow);
  encodeFloat(out + 34, record.lowestLowDate);
  encodeFloat(out + 38, record.lastChangePercent);
  encodeFloat(out + 42, record.lastDate);
}

void decodeSummaryRecord(const uint8_t in[kSummaryRecordSize], SummaryRecord& record) {
  const char* text = reinterpret_cast<const char*>(in);
  record.symbol.assign(text, strnlen(text, 9));
  record.directoryNumber = in[9];
  record.directoryRecord = static_cast<int32_t>(decodeFixed32(in + 10));
  record.recordCount = decodeFixed16(in + 14);
  record.volumeCount = decodeFixed16(in + 16);
  record.volumeSum = decodeFloat(in + 18);
  record.highestHigh = decodeFloat(in + 22);
  record.highestHighDate = decodeFloat(in + 26);
  record.lowestLow = decodeFloat(in + 30);
  record.lowestLowDate = decodeFloat(in + 34);
  record.lastChangePercent = decodeFloat(in + 38);
  record.lastDate = decodeFloat(in + 42);
}

namespace {

constexpr const char* kIxName = "QMXSYM.IX";
constexpr const char* kDbName = "QMXSYM.DB";

// The largest prime whose table of 4-slot buckets still has its total slots
// in the 16 bits the header gives them.
constexpr int kMaxBuckets = 16381;

bool isPrime(int n) {
  if (n < 2) return false;
  for (int d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

// A symbol read from a damaged file, fit for a log line.
std::string printable(const char* text, size_t length) {
  std::string out(text, length);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  return out;
}

}  // namespace

SymbolIndex::SymbolIndex(platform::Env& env, std::string directory) : env_(env), directory_(std::move(directory)) {}

SymbolIndex::~SymbolIndex() {
  if (isOpen() || ixFd_ >= 0) closeIndex();
}

int SymbolIndex::bucketsFor(int maxSymbols, size_t keys) {
  // An unset or negative size takes the usual default.
  int given = maxSymbols >= 1 && maxSymbols <= 0xFFFF ? maxSymbols : 1000;
  if (keys * 2 <= static_cast<size_t>(given)) return given;
  // A prime shares no divisor with any step of double hashing, so a probe
  // can reach every bucket, nor with the single hash's factor 109.
  int wanted = static_cast<int>(std::min<size_t>(keys * 2, kMaxBuckets));
  while (!isPrime(wanted)) ++wanted;
  return std::max(given, wanted);
}

std::string SymbolIndex::ixPath() const { return platform::joinPath(directory_, "QMXSYM.IX"); }
std::string SymbolIndex::dbPath() const { return platform::joinPath(directory_, "QMXSYM.DB"); }

std::string SymbolIndex::makeKey(const std::string& symbol, int occurrence) {
  // Symbols are one whatever their case, as the directories treat them.
  std::string key = symbol;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  key += static_cast<char>(occurrence & 0xFF);
  return key;
}

void SymbolIndex::hashKey(const std::string& symbol, int occurrence, int& bucket, int& step) const {
  std::string key = makeKey(symbol, occurrence);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t length = strnlen(key.c_str(), key.size());
  auto c = [&](size_t i) -> uint16_t { return i < length ? static_cast<unsigned char>(key[i]) : 0; };
  uint16_t b = static_cast<uint16_t>(buckets_);
  if (hashMode_ == 0) {
    uint16_t h = static_cast<uint16_t>(length);
    for (size_t i = 0; i < 5 && i < length; ++i) h = static_cast<uint16_t>(h + (h ^ c(i)));
    bucket = static_cast<uint16_t>(h * 109u) % b;
    step = 1;
  } else {
    bucket = static_cast<uint16_t>(c(1) * 32u + c(3)) % b;
    step = static_cast<uint16_t>(c(0) * 64u + c(2) * 16u + c(4) + 1u) % b;
    if (step == 0) step = 1;
  }
}

bool SymbolIndex::headerUsable(const uint8_t* header, long fileSize) const {
  long b = decodeFixed16(header + 4);
  long s = decodeFixed16(header + 6);
  long e = decodeFixed16(header + 8);
  int mode = decodeFixed16(header + 14);
  if (b < 1 || s < 1 || e < kIndexEntrySize || mode > 1) return false;
  return fileSize >= kIndexHeaderSize + b * s * e;
}

bool SymbolIndex::put(int fd, const char* name, const void* data, size_t n, long position) {
  int error = EINVAL;
  // A negative position is never a place in the file, only a lost one.
  if (position >= 0) {
    errno = 0;
    if (env_.writeAt(fd, data, n, position) == static_cast<long>(n)) return true;
    // A write that stops short without an error is a full disk.
    error = errno != 0 ? errno : ENOSPC;
  }
  failure_ = std::string(name) + ": " + std::strerror(error);
  return false;
}

bool SymbolIndex::writeHeader() {
  uint8_t header[kIndexHeaderSize] = {};
  uint32_t bucketSize = static_cast<uint32_t>(slots_ * entrySize_);
  encodeFixed16(header + 4, static_cast<uint16_t>(buckets_));
  encodeFixed16(header + 6, static_cast<uint16_t>(slots_));
  encodeFixed16(header + 8, static_cast<uint16_t>(entrySize_));
  encodeFixed16(header + 10, static_cast<uint16_t>(bucketSize));
  encodeFixed16(header + 12, static_cast<uint16_t>((static_cast<uint32_t>(buckets_) * bucketSize) & 0xFFFF));
  encodeFixed16(header + 14, static_cast<uint16_t>(hashMode_));
  encodeFixed16(header + 22, static_cast<uint16_t>(enumBucket_));
  encodeFixed16(header + 24, static_cast<uint16_t>(enumSlot_));
  encodeFixed32(header + 26, stats_.lookupProbes);
  encodeFixed32(header + 30, stats_.insertionProbes);
  encodeFixed32(header + 34, stats_.items);
  encodeFixed32(header + 38, stats_.lookups);
  encodeFixed32(header + 42, stats_.insertions);
  encodeFixed16(header + 46, stats_.capacity);
  return put(ixFd_, kIxName, header, kIndexHeaderSize, 0);
}

bool SymbolIndex::createTable() {
  if (!writeHeader()) return false;
  std::vector<uint8_t> empty(static_cast<size_t>(buckets_) * static_cast<size_t>(slots_ * entrySize_), 0);
  return put(ixFd_, kIxName, empty.data(), empty.size(), kIndexHeaderSize);
}

int SymbolIndex::openIndex(int maxSymbols, bool doubleHashing, int securities) {
  if (isOpen()) return 0;
  openFailure_.clear();
  bool fresh = true;
  cachedBucket_ = -1;
  enumBucket_ = 0;
  enumSlot_ = 0;
  remembered_ = -1;
  stats_ = IndexStatistics{};
  failure_.clear();

  ixFd_ = env_.open(ixPath(), platform::OpenMode::ReadWrite);
  if (ixFd_ >= 0) {
    uint8_t header[kIndexHeaderSize];
    long size = env_.fileSize(ixFd_);
    if (env_.read(ixFd_, header, kIndexHeaderSize) == kIndexHeaderSize && headerUsable(header, size)) {
      fresh = false;
      buckets_ = decodeFixed16(header + 4);
      slots_ = decodeFixed16(header + 6);
      entrySize_ = decodeFixed16(header + 8);
      hashMode_ = decodeFixed16(header + 14);
      stats_.items = decodeFixed32(header + 34);
      stats_.capacity = decodeFixed16(header + 46);
    } else if (log_) {
      // A cache that cannot be trusted is made again; nothing is lost.
      log_("QMXSYM.IX is damaged; the symbol index is made again\r\n");
    }
  }
  if (fresh) {
    if (ixFd_ >= 0) env_.close(ixFd_);
    buckets_ = bucketsFor(maxSymbols, static_cast<size_t>(std::max(securities, 0)));
    slots_ = kIndexSlotsPerBucket;
    entrySize_ = kIndexEntrySize;
    hashMode_ = doubleHashing ? 1 : 0;
    stats_.capacity = static_cast<uint16_t>(buckets_ * slots_);
    ixFd_ = env_.create(ixPath());
    if (ixFd_ < 0) openFailure_ = ixPath() + ": " + std::strerror(errno);
    if (ixFd_ >= 0 && !createTable()) {
      env_.close(ixFd_);
      ixFd_ = -1;
    }
    // A new key file always starts with an empty record file.
    env_.remove(dbPath());
  }
  bucket_.assign(static_cast<size_t>(slots_) * static_cast<size_t>(entrySize_), 0);

  dbFd_ = env_.open(dbPath(), platform::OpenMode::ReadWrite);
  if (dbFd_ < 0) dbFd_ = env_.create(dbPath());
  if (dbFd_ < 0 && openFailure_.empty()) openFailure_ = dbPath() + ": " + std::strerror(errno);
  if (dbFd_ < 0 || ixFd_ < 0 || !loadTable()) {
    if (dbFd_ >= 0) env_.close(dbFd_);
    if (ixFd_ >= 0) env_.close(ixFd_);
    dbFd_ = ixFd_ = -1;
    return -1;
  }
  checkTable();
  // Past half full, the probing of insertions here (and of every lookup by
  // another program) runs through long clusters, and a full table drops
  // keys, so that the run reads those price files again every time.
  size_t slots = static_cast<size_t>(buckets_) * static_cast<size_t>(slots_);
  if (securities > 0 && keys_.size() * 2 > slots) {
    int wanted = bucketsFor(maxSymbols, std::max(static_cast<size_t>(securities), keys_.size()));
    if (wanted > buckets_ && static_cast<long>(wanted) * slots_ <= 0xFFFF) {
      if (log_) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "QMX - The symbol index is more than half full (%zu keys in %zu slots); it is made bigger, "
                      "%d buckets\r\n",
                      keys_.size(), slots, wanted);
        log_(line);
      }
      grow(wanted);
    }
  }
  return 0;
}

bool SymbolIndex::closeIndex() {
  if (dbFd_ >= 0 && env_.close(dbFd_) != 0) failure_ = std::string(kDbName) + ": " + std::strerror(errno);
  dbFd_ = -1;
  if (ixFd_ >= 0) {
    writeHeader();
    if (env_.close(ixFd_) != 0) failure_ = std::string(kIxName) + ": " + std::strerror(errno);
  }
  ixFd_ = -1;
  cachedBucket_ = -1;
  remembered_ = -1;
  return failure_.empty();
}

bool SymbolIndex::loadBucket(int bucket) {
  if (cachedBucket_ == bucket) return true;
  cachedBucket_ = -1;
  size_t at = static_cast<size_t>(bucket) * bucket_.size();
  if (at + bucket_.size() > table_.size()) return false;
  std::copy_n(table_.begin() + static_cast<long>(at), bucket_.size(), bucket_.begin());
  cachedBucket_ = bucket;
  return true;
}

bool SymbolIndex::writeBucket(int bucket) {
  long position = kIndexHeaderSize + static_cast<long>(bucket) * slots_ * entrySize_;
  bool ok = put(ixFd_, kIxName, bucket_.data(), bucket_.size(), position);
  size_t at = static_cast<size_t>(bucket) * bucket_.size();
  if (ok && at + bucket_.size() <= table_.size())
    std::copy(bucket_.begin(), bucket_.end(), table_.begin() + static_cast<long>(at));
  cachedBucket_ = -1;
  return ok;
}

bool SymbolIndex::loadTable() {
  // The table and the records are kept in memory once read; every change
  // is written through at once, so the files always hold the whole index.
  table_.assign(static_cast<size_t>(buckets_) * static_cast<size_t>(slots_ * entrySize_), 0);
  if (env_.seek(ixFd_, kIndexHeaderSize, SEEK_SET) != kIndexHeaderSize) return false;
  if (env_.read(ixFd_, table_.data(), table_.size()) != static_cast<long>(table_.size())) return false;
  long size = env_.fileSize(dbFd_);
  records_.assign(static_cast<size_t>(std::max<long>(size, 0)), 0);
  if (!records_.empty() && (env_.seek(dbFd_, 0, SEEK_SET) != 0 ||
                            env_.read(dbFd_, records_.data(), records_.size()) != static_cast<long>(records_.size())))
    records_.clear();
  return true;
}

std::string SymbolIndex::recordDamage(int number, const std::string& symbol, SummaryRecord& record) const {
  size_t count = records_.size() / kSummaryRecordSize;
  char why[96];
  if (number < 1 || static_cast<size_t>(number) > count) {
    std::snprintf(why, sizeof why, "record %d, %s holds %zu", number, kDbName, count);
    return why;
  }
  decodeSummaryRecord(records_.data() + static_cast<size_t>(number - 1) * kSummaryRecordSize, record);
  if (!platform::equalsNoCase(record.symbol, symbol)) {
    std::snprintf(why, sizeof why, "record %d holds '%s'", number,
                  printable(record.symbol.data(), record.symbol.size()).c_str());
    return why;
  }
  return "";
}

std::string SymbolIndex::entryDamage(const uint8_t* entry, std::vector<bool>& used) const {
  const char* stored = reinterpret_cast<const char*>(entry);
  size_t length = strnlen(stored, 10);
  // A symbol of 1 to 8 characters, its occurrence byte and a NUL.
  if (length < 2 || length > kMaxIndexedSymbol + 1) return "its key is unreadable";
  int number = decodeFixed16(entry + 10);
  SummaryRecord record;
  std::string why = recordDamage(number, std::string(stored, length - 1), record);
  if (!why.empty()) return why;
  // Two keys sharing a record would overwrite each other's values.
  if (used[static_cast<size_t>(number)]) return "record " + std::to_string(number) + " belongs to another entry too";
  used[static_cast<size_t>(number)] = true;
  return "";
}

bool SymbolIndex::checkTable() {
  // The whole table is in memory, so every entry is checked once at
  // opening; the run then never meets a key it cannot follow.
  keys_.clear();
  std::vector<bool> used(records_.size() / kSummaryRecordSize + 1, false);
  for (size_t at = 0; at + static_cast<size_t>(entrySize_) <= table_.size(); at += static_cast<size_t>(entrySize_)) {
    const uint8_t* entry = table_.data() + at;
    if (entry[0] == 0) continue;
    const char* stored = reinterpret_cast<const char*>(entry);
    size_t length = strnlen(stored, 10);
    std::string why = entryDamage(entry, used);
    if (!why.empty()) {
      rebuild(printable(stored, length > 1 ? length - 1 : length), why);
      return false;
    }
    std::string key(stored, length);
    if (!keys_.emplace(key, decodeFixed16(entry + 10)).second) {
      // A key entered twice (by another program) means the entry that
      // probing reaches first, as it did for every reader of the file.
      int bucket, slot;
      if (probe(key, Probe::Check, bucket, slot)) keys_[key] = decodeFixed16(bucket_.data() + slot * entrySize_ + 10);
    }
  }
  return true;
}

bool SymbolIndex::grow(int buckets) {
  // The entries keep their keys and records; records that no key leads to
  // (left by a full table) are not carried over, so record numbers stay
  // within the 16 bits of an entry.
  std::vector<std::pair<std::string, int>> entries;
  for (size_t at = 0; at + static_cast<size_t>(entrySize_) <= table_.size(); at += static_cast<size_t>(entrySize_)) {
    const char* stored = reinterpret_cast<const char*>(table_.data() + at);
    if (stored[0] == 0) continue;
    std::string key(stored, strnlen(stored, 10));
    auto found = keys_.find(key);
    // Of a key entered twice, the entry the map holds is the one.
    if (found == keys_.end() || found->second != decodeFixed16(table_.data() + at + 10)) continue;
    entries.emplace_back(std::move(key), found->second);
  }
  std::vector<uint8_t> records(entries.size() * kSummaryRecordSize);
  buckets_ = buckets;
  stats_.capacity = static_cast<uint16_t>(buckets_ * slots_);
  table_.assign(static_cast<size_t>(buckets_) * static_cast<size_t>(slots_ * entrySize_), 0);
  keys_.clear();
  cachedBucket_ = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [key, number] = entries[i];
    std::copy_n(records_.begin() + static_cast<long>(number - 1) * kSummaryRecordSize, kSummaryRecordSize,
                records.begin() + static_cast<long>(i) * kSummaryRecordSize);
    int bucket, slot;
    // The new table has room for every key, so the probe always ends on
    // an empty slot.
    if (probe(key, Probe::Check, bucket, slot) || slot < 0) continue;
    uint8_t* entry =
        table_.data() + (static_cast<size_t>(bucket) * static_cast<size_t>(slots_) + static_cast<size_t>(slot)) *
                            static_cast<size_t>(entrySize_);
    std::copy_n(key.data(), key.size(), entry);
    encodeFixed16(entry + 10, static_cast<uint16_t>(i + 1));
    keys_.emplace(key, static_cast<uint16_t>(i + 1));
    cachedBucket_ = -1;
  }
  records_ = std::move(records);
  stats_.items = static_cast<uint32_t>(keys_.size());
  // The key file first, as in rebuild; the run's journal puts both back
  // should it stop in between.
  if (!writeHeader() || !put(ixFd_, kIxName, table_.data(), table_.size(), kIndexHeaderSize)) return false;
  if (!records_.empty() && !put(dbFd_, kDbName, records_.data(), records_.size(), 0)) return false;
  if (env_.truncate(dbFd_, static_cast<long>(records_.size())) != 0) {
    failure_ = std::string(kDbName) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void SymbolIndex::rebuild(const std::string& symbol, const std::string& why) {
  if (log_) log_("QMX - Symbol index entry for " + symbol + " is damaged (" + why + "); the index is made again\r\n");
  // One key cannot be taken out of an open-addressing table: the keys that
  // probed past its slot would no longer be found. So the whole table
  // starts again empty, with the geometry it had, and the run enters each
  // security anew as it meets it (the verification pass, or a directory
  // search for a quoted symbol).
  std::fill(table_.begin(), table_.end(), 0);
  records_.clear();
  keys_.clear();
  cachedBucket_ = -1;
  enumBucket_ = 0;
  enumSlot_ = 0;
  remembered_ = -1;
  stats_.items = 0;
  // The key file first: a crash in between leaves records no key leads to,
  // which is harmless, never keys without records.
  if (createTable() && env_.truncate(dbFd_, 0) != 0) failure_ = std::string(kDbName) + ": " + std::strerror(errno);
}

void SymbolIndex::rememberRecord(long position, const uint8_t* bytes) {
  size_t end = static_cast<size_t>(position) + kSummaryRecordSize;
  if (records_.size() < end) records_.resize(end, 0);
  std::copy_n(bytes, kSummaryRecordSize, records_.begin() + position);
}

bool SymbolIndex::probe(const std::string& key, Probe purpose, int& bucket, int& slot) {
  int start, step;
  // The key's symbol part is what hashKey takes.
  hashKey(key.substr(0, key.size() - 1), static_cast<unsigned char>(key.back()), start, step);
  bucket = start;
  do {
    if (!loadBucket(bucket)) break;
    for (slot = 0; slot < slots_; ++slot) {
      const uint8_t* entry = bucket_.data() + slot * entrySize_;
      if (entry[0] == 0) return false;
      if (purpose == Probe::Insert) {
        ++stats_.insertionProbes;
        continue;
      }
      const char* stored = reinterpret_cast<const char*>(entry);
      if (strnlen(stored, 10) == key.size() && std::memcmp(stored, key.data(), key.size()) == 0) return true;
    }
    bucket += step;
    if (bucket >= buckets_) bucket -= buckets_;
  } while (bucket != start);
  slot = -1;
  return false;
}

bool SymbolIndex::readRecord(int number, SummaryRecord& record, const std::string& expected) {
  std::string why = recordDamage(number, expected, record);
  if (!why.empty()) {
    rebuild(expected, why);
    return false;
  }
  remembered_ = static_cast<long>(number - 1) * kSummaryRecordSize;
  return true;
}

bool SymbolIndex::lookup(const std::string& symbol, int occurrence, SummaryRecord& record) {
  if (!isOpen() || symbol.size() > kMaxIndexedSymbol) return false;
  ++stats_.lookups;
  std::string key = makeKey(symbol, occurrence);
  // The keys compared in the map's bucket are this lookup's probes.
  size_t bucket = keys_.bucket(key);
  for (auto it = keys_.begin(bucket); it != keys_.end(bucket); ++it) {
    ++stats_.lookupProbes;
    if (it->first == key) return readRecord(it->second, record, symbol);
  }
  return false;
}

bool SymbolIndex::add(const io::SecurityInfo& info, int occurrence) {
  if (!isOpen() || info.symbol.size() > kMaxIndexedSymbol) return false;
  long end = static_cast<long>(records_.size());
  // A torn last record is left behind rather than shared.
  long position = (end + kSummaryRecordSize - 1) / kSummaryRecordSize * kSummaryRecordSize;
  long number = position / kSummaryRecordSize + 1;
  std::string key = makeKey(info.symbol, occurrence);
  remembered_ = -1;
  // A record number past 16 bits cannot be stored in an entry; like a full
  // table, the run then searches the directories for the symbol. A record
  // no key leads to would only make QMXSYM.DB grow on every run.
  // A full table is known from the keys held: probing it would walk every
  // bucket for each security it cannot take.
  int bucket, slot;
  if (number > 0xFFFF || keys_.count(key) != 0 || keys_.size() >= static_cast<size_t>(buckets_) * slots_ ||
      probe(key, Probe::Insert, bucket, slot) || slot < 0)
    return false;

  // The record goes first, so that no key ever leads past the end of
  // QMXSYM.DB, whichever of the two writes fails.
  uint8_t buffer[kSummaryRecordSize] = {};
  std::copy_n(key.data(), key.size(), buffer);
  encodeFloat(buffer + 42, info.lastDate);
  if (!put(dbFd_, kDbName, buffer, kSummaryRecordSize, position)) return false;
  rememberRecord(position, buffer);
  remembered_ = position;

  uint8_t* entry = bucket_.data() + slot * entrySize_;
  std::memset(entry, 0, static_cast<size_t>(entrySize_));
  std::copy_n(key.data(), key.size(), entry);
  encodeFixed16(entry + 10, static_cast<uint16_t>(number));
  if (!writeBucket(bucket)) return false;
  keys_.emplace(key, static_cast<uint16_t>(number));
  ++stats_.items;
  ++stats_.insertions;
  return true;
}

void SymbolIndex::initRecord(SummaryRecord& record, const io::SecurityInfo& info) {
  record.symbol = info.symbol.substr(0, kMaxIndexedSymbol);
  record.recordCount = 0;
  record.volumeSum = 0.0f;
  record.highestHigh = 0.0f;
  record.highestHighDate = 0.0f;
  record.lowestLow = kNoLowestLow;
  record.lowestLowDate = 0.0f;
  record.lastChangePercent = 0.0f;
  record.lastDate = info.lastDate;
}

bool SymbolIndex::writeRecord(const SummaryRecord& record) {
  // Without a current record (none read yet, or the index was just made
  // again) there is no place for it; the run enters the security anew.
  if (!isOpen() || remembered_ < 0) return false;
  uint8_t buffer[kSummaryRecordSize];
  encodeSummaryRecord(record, buffer);
  if (!put(dbFd_, kDbName, buffer, kSummaryRecordSize, remembered_)) return false;
  rememberRecord(remembered_, buffer);
  return true;
}

bool SymbolIndex::nextEntry(bool restart, SummaryRecord& record) {
  if (!isOpen()) return false;
  if (restart) {
    enumBucket_ = 0;
    enumSlot_ = 0;
  }
  while (enumBucket_ < buckets_) {
    if (!loadBucket(enumBucket_)) return false;
    while (enumSlot_ < slots_) {
      const uint8_t* entry = bucket_.data() + enumSlot_ * entrySize_;
      ++enumSlot_;
      if (entry[0] == 0) continue;
      const char* stored = reinterpret_cast<const char*>(entry);
      size_t length = strnlen(stored, 10);
      std::string symbol(stored, length > 0 ? length - 1 : 0);
      int number = decodeFixed16(entry + 10);
      return readRecord(number, record, symbol);
    }
    enumSlot_ = 0;
    ++enumBucket_;
  }
  return false;
}

}  // namespace qmx::run
