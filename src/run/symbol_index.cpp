#include "run/symbol_index.h"

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "io/codec.h"
#include "platform/dos_path.h"
#include "platform/program_assert.h"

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

SymbolIndex::SymbolIndex(platform::Env& env, std::string directory) : env_(env), directory_(std::move(directory)) {}

SymbolIndex::~SymbolIndex() {
  if (isOpen() || ixFd_ >= 0) closeIndex();
}

std::string SymbolIndex::ixPath() const { return platform::joinPath(directory_, "QMXSYM.IX"); }
std::string SymbolIndex::dbPath() const { return platform::joinPath(directory_, "QMXSYM.DB"); }

std::string SymbolIndex::makeKey(const std::string& symbol, int occurrence) {
  std::string key = symbol;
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
  if (env_.seek(ixFd_, 0, SEEK_SET) != 0) return false;
  return env_.write(ixFd_, header, kIndexHeaderSize) == kIndexHeaderSize;
}

bool SymbolIndex::createTable() {
  if (!writeHeader()) return false;
  std::vector<uint8_t> empty(static_cast<size_t>(slots_ * entrySize_), 0);
  for (int k = 0; k < buckets_; ++k) {
    if (env_.write(ixFd_, empty.data(), empty.size()) != static_cast<long>(empty.size())) return false;
  }
  return true;
}

int SymbolIndex::openIndex(int maxSymbols, bool doubleHashing) {
  if (isOpen()) return 0;
  bool fresh = true;
  cachedBucket_ = -1;
  enumBucket_ = 0;
  enumSlot_ = 0;
  stats_ = IndexStatistics{};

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
    // A table larger than 16 bits of buckets cannot be described by the
    // header; an unset or negative size takes the usual default.
    buckets_ = maxSymbols >= 1 && maxSymbols <= 0xFFFF ? maxSymbols : 1000;
    slots_ = kIndexSlotsPerBucket;
    entrySize_ = kIndexEntrySize;
    hashMode_ = doubleHashing ? 1 : 0;
    stats_.capacity = static_cast<uint16_t>(buckets_ * slots_);
    ixFd_ = env_.create(ixPath());
    if (ixFd_ >= 0 && !createTable()) {
      env_.close(ixFd_);
      ixFd_ = -1;
    }
    // A new key file always starts with an empty record file.
    env_.remove(dbPath());
  }
  bucket_.assign(static_cast<size_t>(slots_ * entrySize_), 0);

  dbFd_ = env_.open(dbPath(), platform::OpenMode::ReadWrite);
  if (dbFd_ < 0) dbFd_ = env_.create(dbPath());
  if (dbFd_ < 0 || ixFd_ < 0 || !loadTable()) {
    if (dbFd_ >= 0) env_.close(dbFd_);
    if (ixFd_ >= 0) env_.close(ixFd_);
    dbFd_ = ixFd_ = -1;
    return -1;
  }
  return 0;
}

void SymbolIndex::closeIndex() {
  if (dbFd_ >= 0) env_.close(dbFd_);
  dbFd_ = -1;
  if (ixFd_ >= 0) {
    writeHeader();
    env_.close(ixFd_);
  }
  ixFd_ = -1;
  cachedBucket_ = -1;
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
  bool ok = env_.writeAt(ixFd_, bucket_.data(), bucket_.size(), position) == static_cast<long>(bucket_.size());
  size_t at = static_cast<size_t>(bucket) * bucket_.size();
  if (ok && at + bucket_.size() <= table_.size()) std::copy(bucket_.begin(), bucket_.end(), table_.begin() + static_cast<long>(at));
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
      if (purpose == Probe::Lookup) ++stats_.lookupProbes;
      const char* stored = reinterpret_cast<const char*>(entry);
      if (strnlen(stored, 10) == key.size() && std::memcmp(stored, key.data(), key.size()) == 0) return true;
    }
    bucket += step;
    if (bucket >= buckets_) bucket -= buckets_;
  } while (bucket != start);
  slot = -1;
  return false;
}

bool SymbolIndex::readRecordAt(long position, SummaryRecord& record, const std::string& expected) {
  uint8_t buffer[kSummaryRecordSize] = {};
  remembered_ = position;
  if (position >= 0 && static_cast<size_t>(position) + kSummaryRecordSize <= records_.size())
    std::copy_n(records_.begin() + position, kSummaryRecordSize, buffer);
  decodeSummaryRecord(buffer, record);
  if (record.symbol != expected && log_) {
    log_("\nINDEX FILE ERROR - DELETE *.IX AND *.DB\r\n");
    log_("  SYMBOL IN ERROR IS " + expected + " - found " + record.symbol + "\n\r");
  }
  return true;
}

bool SymbolIndex::lookup(const std::string& symbol, int occurrence, SummaryRecord& record) {
  if (!isOpen() || symbol.size() > kMaxIndexedSymbol) return false;
  ++stats_.lookups;
  std::string key = makeKey(symbol, occurrence);
  int bucket, slot;
  if (!probe(key, Probe::Lookup, bucket, slot)) return false;
  int number = decodeFixed16(bucket_.data() + slot * entrySize_ + 10);
  return readRecordAt(static_cast<long>(number - 1) * kSummaryRecordSize, record, symbol);
}

bool SymbolIndex::add(const io::SecurityInfo& info, int occurrence) {
  if (!isOpen() || info.symbol.size() > kMaxIndexedSymbol) return false;
  long end = static_cast<long>(records_.size());
  // A torn last record is left behind rather than shared.
  remembered_ = (end + kSummaryRecordSize - 1) / kSummaryRecordSize * kSummaryRecordSize;
  int number = static_cast<int>(remembered_ / kSummaryRecordSize + 1);

  std::string key = makeKey(info.symbol, occurrence);
  int bucket, slot;
  if (!probe(key, Probe::Check, bucket, slot)) {
    if (probe(key, Probe::Insert, bucket, slot) || slot < 0) {
      // Table full: the entry is dropped and the run searches the directories.
    } else {
      uint8_t* entry = bucket_.data() + slot * entrySize_;
      std::memset(entry, 0, static_cast<size_t>(entrySize_));
      std::memcpy(entry, key.data(), key.size());
      encodeFixed16(entry + 10, static_cast<uint16_t>(number));
      writeBucket(bucket);
      ++stats_.items;
      ++stats_.insertions;
    }
  }

  uint8_t buffer[kSummaryRecordSize] = {};
  std::memcpy(buffer, key.data(), key.size());
  encodeFloat(buffer + 42, info.lastDate);
  if (env_.writeAt(dbFd_, buffer, kSummaryRecordSize, remembered_) != kSummaryRecordSize) return false;
  rememberRecord(remembered_, buffer);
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

void SymbolIndex::writeRecord(const SummaryRecord& record) {
  uint8_t buffer[kSummaryRecordSize];
  encodeSummaryRecord(record, buffer);
  long put = -1;
  if (isOpen()) put = env_.writeAt(dbFd_, buffer, kSummaryRecordSize, remembered_);
  int rc = put == kSummaryRecordSize ? 1 : 0;
  QMX_ASSERT(rc == 1, "summacc");
  rememberRecord(remembered_, buffer);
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
      return readRecordAt(static_cast<long>(number - 1) * kSummaryRecordSize, record, symbol);
    }
    enumSlot_ = 0;
    ++enumBucket_;
  }
  return false;
}

}  // namespace qmx::run
