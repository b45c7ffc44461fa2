#pragma once

#include <functional>
#include <string>
#include <vector>

#include "io/data_directory.h"
#include "run/symbol_index.h"

namespace qmx::run {

// Results of add.
enum AddResult : int { kAdded = 0, kInvalid = -1, kTooMany = -9 };

// What the merge says while it works. Progress lines are for the screen
// only; problems go to the screen and the log.
enum class MergeNote { Progress, Problem };
using MergeNotes = std::function<void(MergeNote, const std::string&)>;

struct MergeOptions {
  int verify = 0;  // VERIFY_MSP_FILES: rewrite the whole file, sorted and cleaned
  int averageVolumeDays = 0;
  bool volumeInHundreds = false;
  bool reportsOnly = false;  // statistics only, nothing written
  bool quiet = false;        // no day values (no volume average)
  bool outOfOrder = false;   // the quotes came out of date order: sort before writing
};

// How the write of a security ended.
enum class MergeWritten {
  Written,    // the window is in the price file
  LeftAlone,  // nothing was written: the format cannot hold the records (named)
  Broken,     // a write failed part way: whoever holds the transaction must put it back
};

struct MergeOutcome {
  MergeWritten status = MergeWritten::LeftAlone;
  int written = 0;           // records written (one per date)
  io::PriceRecord previous;  // the day before the latest, for the day values
  io::PriceRecord latest;
};

// One security's quotes merged into its most recent records in date order
// and written back, with its running statistics kept in its index entry.
// It shows nothing and asks nothing, so the update run and any tool can
// call it; the price file it writes is whatever Env the caller opened it
// through (the run's journal makes each batch of securities all or
// nothing). A read that fails marks the security failed: it must then not
// be written.
class SecurityMerge {
 public:
  explicit SecurityMerge(MergeNotes notes = {}) : notes_(std::move(notes)) {}

  void setOptions(const MergeOptions& options) { options_ = options; }
  MergeOptions& options() { return options_; }
  // The lookback: the window holds at most `lookback` records.
  void reserve(int lookback);
  int limit() const { return limit_; }

  // Starts on a security whose price file is open: loads the records from
  // the one before `quote` to the end (the whole file, up to the limit,
  // when verifying). When the index entry no longer matches the file, the
  // write reads the records before those for the entry's statistics.
  // False when the records cannot be loaded; failed() tells whether a
  // read failed.
  bool load(io::PriceFile& file, io::SecurityInfo& info, SummaryRecord& entry, const std::string& symbol,
            const io::PriceRecord& quote);
  // Adds a record in date order (a record of the same date replaces it).
  // kTooMany when the window already holds the limit and a quote: the
  // caller writes what is merged and loads again for this record.
  int add(io::PriceRecord record);
  // Writes the window back and completes the entry's statistics.
  MergeOutcome write();
  void clear();

  bool empty() const { return window_.empty(); }
  const std::vector<io::PriceRecord>& window() const { return window_; }
  bool failed() const { return failed_; }

 private:
  void note(MergeNote kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void numericFault(io::PriceRecord& record, float& field, const char* fieldName);
  void extendBack(float date);
  void readFailed();
  // Reads the block of records that ends before the first one read so far
  // (before record `end` when none is), longer each time. False at the
  // start of the file or when the read failed or came up short.
  bool readEarlier(int end);
  // Record `position` of the file from the records read; false when it
  // cannot be read.
  bool recordAt(int position, io::PriceRecord& record);

  MergeNotes notes_;
  MergeOptions options_;
  int limit_ = 0;
  std::vector<io::PriceRecord> window_;
  int start_ = 1;
  io::PriceRecord before_;
  bool haveBefore_ = false;
  int recordNumber_ = 0;  // the file record being loaded, for messages
  bool failed_ = false;
  bool rescan_ = false;   // the entry's statistics start again from record 1
  bool loading_ = false;  // the file's records, not quotes, are being added
  int quotes_ = 0;        // quotes added since the load
  // The file's records from readFrom_ on as the load found them: the
  // search back for a quote's place, the window and the volume average
  // take them from here, so that no record is read twice and the search
  // reads blocks instead of records.
  std::vector<io::PriceRecord> read_;
  int readFrom_ = 0;  // record number of read_[0]; 0 when nothing was read

  io::PriceFile* file_ = nullptr;
  io::SecurityInfo* info_ = nullptr;
  SummaryRecord* entry_ = nullptr;
  std::string symbol_;
};

}  // namespace qmx::run
