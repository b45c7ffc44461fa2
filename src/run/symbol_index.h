#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/data_directory.h"
#include "platform/env.h"

namespace qmx::run {

inline constexpr int kSummaryRecordSize = 48;
inline constexpr int kIndexHeaderSize = 48;
inline constexpr int kIndexEntrySize = 12;
inline constexpr int kIndexSlotsPerBucket = 4;
inline constexpr size_t kMaxIndexedSymbol = 8;
inline constexpr float kNoLowestLow = 9999999.0f;

// The per-security record of QMXSYM.DB: where the security is and the
// running values the update run keeps between runs.
struct SummaryRecord {
  std::string symbol;  // at most 8 characters
  uint8_t directoryNumber = 0;
  int32_t directoryRecord = 0;
  uint16_t recordCount = 0;
  uint16_t volumeCount = 0;
  float volumeSum = 0.0f;
  float highestHigh = 0.0f;
  float highestHighDate = 0.0f;
  float lowestLow = kNoLowestLow;
  float lowestLowDate = 0.0f;
  float lastChangePercent = 0.0f;
  float lastDate = 0.0f;
};

void encodeSummaryRecord(const SummaryRecord& record, uint8_t out[kSummaryRecordSize]);
void decodeSummaryRecord(const uint8_t in[kSummaryRecordSize], SummaryRecord& record);

struct IndexStatistics {
  uint32_t lookupProbes = 0;     // keys compared during lookups
  uint32_t insertionProbes = 0;  // occupied slots passed during insertions
  uint32_t items = 0;            // insertions over all runs
  uint32_t lookups = 0;
  uint32_t insertions = 0;  // insertions since the index was loaded
  uint16_t capacity = 0;    // buckets x slots
};

// The persistent symbol index: QMXSYM.IX, a hashed table of (symbol,
// occurrence) keys, and QMXSYM.DB, the SummaryRecords they lead to. It is
// a cache of what the directories hold: deleting both files is always safe,
// so an index found inconsistent is emptied (and said so in the log) rather
// than trusted, and the run enters the securities again as it meets them.
class SymbolIndex {
 public:
  using Log = std::function<void(const std::string&)>;

  explicit SymbolIndex(platform::Env& env, std::string directory = ".");
  ~SymbolIndex();
  SymbolIndex(const SymbolIndex&) = delete;
  SymbolIndex& operator=(const SymbolIndex&) = delete;

  // Damage found in the index is reported here (the run's log).
  void setLog(Log log) { log_ = std::move(log); }

  // 0 when usable, -1 when QMXSYM.DB can be neither opened nor created.
  // `maxSymbols` and `doubleHashing` shape a new index only. `securities`
  // is how many the data directories hold: a new index gets twice as many
  // buckets when that is more than `maxSymbols`, and one found more than
  // half full is made bigger, keeping its entries. A failed write while
  // doing so leaves the index usable; writeFailure() says so.
  int openIndex(int maxSymbols, bool doubleHashing, int securities = 0);
  // False when a write since opening (this last header one included) did
  // not complete; writeFailure() says which.
  bool closeIndex();
  bool isOpen() const { return dbFd_ >= 0; }

  // A key whose record is missing or belongs to another symbol empties the
  // index and is not found.
  bool lookup(const std::string& symbol, int occurrence, SummaryRecord& record);
  // Appends a SummaryRecord for the security and enters its key; false
  // when a write failed. A key that cannot be entered (a symbol longer
  // than 8 characters, a key already there, a full table, a record number
  // past 16 bits) gives false with nothing written and no failure.
  bool add(const io::SecurityInfo& info, int occurrence);
  static void initRecord(SummaryRecord& record, const io::SecurityInfo& info);
  // Writes at the position of the record last read or appended; false
  // when the write failed or no record is current.
  bool writeRecord(const SummaryRecord& record);
  bool nextEntry(bool restart, SummaryRecord& record);
  // The last write that did not complete, as "QMXSYM.DB: <system error>";
  // empty while every write since opening completed.
  const std::string& writeFailure() const { return failure_; }
  // Which file of the index did not open, and why, after openIndex failed
  // (empty when it was a table that could not be read).
  const std::string& openFailure() const { return openFailure_; }
  IndexStatistics statistics() const { return stats_; }

  // Where a key's probe sequence starts, and its step.
  void hashKey(const std::string& symbol, int occurrence, int& bucket, int& step) const;
  int buckets() const { return buckets_; }
  bool doubleHashing() const { return hashMode_ == 1; }

  // Buckets for a new table: maxSymbols, or twice `keys` when that is
  // more, within what the header can describe.
  static int bucketsFor(int maxSymbols, size_t keys);

  std::string ixPath() const;
  std::string dbPath() const;

 private:
  static std::string makeKey(const std::string& symbol, int occurrence);
  bool loadBucket(int bucket);
  bool writeBucket(int bucket);
  // Probes for `key`; on return `bucket`/`slot` name the matching entry
  // (found) or the first empty slot (not found, slot >= 0), or slot -1
  // when the table holds neither.
  enum class Probe { Check, Insert };
  bool probe(const std::string& key, Probe purpose, int& bucket, int& slot);
  // Reads record `number` for a key of `expected`; an index that cannot
  // give it is made again and the answer is false.
  bool readRecord(int number, SummaryRecord& record, const std::string& expected);
  // Why record `number` cannot be the one of a key of `symbol`; empty when
  // it can (and `record` holds it).
  std::string recordDamage(int number, const std::string& symbol, SummaryRecord& record) const;
  // Why a table entry cannot be trusted; empty when it can. `used` marks
  // the records already claimed by other entries.
  std::string entryDamage(const uint8_t* entry, std::vector<bool>& used) const;
  bool checkTable();
  void rebuild(const std::string& symbol, const std::string& why);
  bool put(int fd, const char* name, const void* data, size_t n, long position);
  bool writeHeader();
  bool headerUsable(const uint8_t* header, long fileSize) const;
  bool createTable();
  bool grow(int buckets);
  bool loadTable();
  void rememberRecord(long position, const uint8_t* bytes);

  platform::Env& env_;
  std::string directory_;
  Log log_;
  int ixFd_ = -1;
  int dbFd_ = -1;
  int buckets_ = 0;
  int slots_ = kIndexSlotsPerBucket;
  int entrySize_ = kIndexEntrySize;
  int hashMode_ = 0;
  IndexStatistics stats_;
  std::vector<uint8_t> bucket_;
  std::vector<uint8_t> table_;    // all buckets, as in QMXSYM.IX
  std::vector<uint8_t> records_;  // QMXSYM.DB
  // Key to record number, for every entry of table_. Lookups are answered
  // here: the file's own probing clusters badly on its five-character hash.
  std::unordered_map<std::string, uint16_t> keys_;
  int cachedBucket_ = -1;
  int enumBucket_ = 0;
  int enumSlot_ = 0;
  long remembered_ = -1;  // no record is current
  std::string openFailure_;
  std::string failure_;
};

}  // namespace qmx::run
