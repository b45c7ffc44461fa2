#include "run/security_merge.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "io/dates.h"
#include "platform/text_file.h"
#include "run/run_state.h"

namespace qmx::run {

namespace {

bool earlier(const io::PriceRecord& a, const io::PriceRecord& b) { return a.date < b.date; }

// The search back for an older day reads blocks of at least this size,
// doubling up to the largest, so that a day far back costs a few reads.
constexpr long kFirstBackBlock = 4096;
constexpr long kLargestBackBlock = 64 * 1024;

}  // namespace

void SecurityMerge::note(MergeNote kind, const char* format, ...) {
  if (!notes_) return;
  va_list args;
  va_start(args, format);
  std::string text = platform::formatText(format, args);
  va_end(args);
  notes_(kind, text);
}

void SecurityMerge::reserve(int lookback) {
  window_.reserve(static_cast<size_t>(lookback) + 1);
  limit_ = lookback - 1;
}

void SecurityMerge::clear() {
  window_.clear();
  read_.clear();
  readFrom_ = 0;
  file_ = nullptr;
  info_ = nullptr;
  entry_ = nullptr;
  failed_ = false;
}

void SecurityMerge::readFailed() {
  if (failed_) return;
  failed_ = true;
  int error = file_->error();
  note(MergeNote::Problem, "QMX - Unable to read %s: %s; %s is left as it was\r\n", file_->filePath().c_str(),
       std::strerror(error != 0 ? error : EIO), symbol_.c_str());
}

bool SecurityMerge::load(io::PriceFile& file, io::SecurityInfo& info, SummaryRecord& entry, const std::string& symbol,
                         const io::PriceRecord& quote) {
  window_.clear();
  file_ = &file;
  info_ = &info;
  entry_ = &entry;
  symbol_ = symbol;
  failed_ = false;
  start_ = 1;
  haveBefore_ = false;
  rescan_ = false;
  quotes_ = 0;
  read_.clear();
  readFrom_ = 0;
  int count = file.count();
  // Read through again when asked to, or when the file's count is not the
  // index's (a report-only run allows the one day an update may have added).
  rescan_ = options_.verify != 0 || (options_.reportsOnly ? entry.recordCount + 1 < count : count != entry.recordCount);

  if (rescan_) {
    uint8_t directory = entry.directoryNumber;
    int32_t record = entry.directoryRecord;
    uint16_t volumes = entry.volumeCount;
    SymbolIndex::initRecord(entry, info);
    entry.directoryNumber = directory;
    entry.directoryRecord = record;
    entry.volumeCount = volumes;
    if (options_.verify != 0)
      note(MergeNote::Progress, "RE-VERIFY in progress for %s\r", symbol_.c_str());
    else
      note(MergeNote::Progress, "RE-SCAN in progress High and Low for %s\r", symbol_.c_str());
  }
  if (options_.verify != 0) {
    // Verifying rewrites the records it holds, so it takes as many as fit.
    if (count > limit_) start_ = count - limit_;
  } else {
    // Back from the end to the last record older than the quote: only the
    // tail from there on is read. A quote older than every record starts
    // the window at record 1. A rescan reads the records before the tail
    // when it writes, for the statistics only, so that a long history
    // never fills the window.
    // The first read takes the last record and the days of the volume
    // average together.
    for (int position = count - 1; position >= 1; --position) {
      io::PriceRecord record;
      if (readFrom_ == 0 && !readEarlier(count)) break;
      if (!recordAt(position, record)) break;
      if (quote.date > record.date) {
        before_ = record;
        haveBefore_ = true;
        start_ = position + 1;
        break;
      }
    }
    // A record that could not be read is no reason to write from record 1.
    if (file.error()) {
      readFailed();
      return false;
    }
  }
  loading_ = true;
  auto load = [this](const io::PriceRecord* records, int got, int& position) {
    for (int i = 0; i < got; ++i) {
      recordNumber_ = position++;
      if (add(records[i]) != kAdded && options_.verify == 0) {
        recordNumber_ = 0;
        loading_ = false;
        return false;
      }
    }
    return true;
  };
  int position = start_;
  if (readFrom_ > 0 && readFrom_ <= start_) {
    // The tail is in memory already.
    size_t from = static_cast<size_t>(start_ - readFrom_);
    if (from < read_.size() && !load(read_.data() + from, static_cast<int>(read_.size() - from), position))
      return false;
  } else {
    if (!file.seek(start_, 0)) return false;
    io::PriceRecord records[256];
    for (int got; (got = file.readPrices(records, 256)) > 0;) {
      if (!load(records, got, position)) return false;
    }
  }
  loading_ = false;
  recordNumber_ = 0;
  if (file.error()) {
    readFailed();
    return false;
  }
  return true;
}

void SecurityMerge::numericFault(io::PriceRecord& record, float& field, const char* fieldName) {
  note(MergeNote::Problem, "Numeric error %s(%d) occurred while processsing ticker for \n", "INVALID\t ", 129);
  note(MergeNote::Problem, "%s for date %s. Field in error was %s.\n", symbol_.c_str(),
       io::writeDate(record.date).c_str(), fieldName);
  note(MergeNote::Problem, "Run ZOZ TEST on symbol.\n");
  if (options_.verify != 1) throw RunAbort{kAbortNumeric};
  note(MergeNote::Problem, "\nSetting %s field to 0\n", fieldName);
  field = 0.0f;
}

void SecurityMerge::extendBack(float date) {
  if (start_ <= 1 || !file_) return;
  std::vector<io::PriceRecord> older;
  int position = start_ - 1;
  haveBefore_ = false;
  for (; position >= 1; --position) {
    io::PriceRecord record;
    if (readFrom_ == 0 && !readEarlier(start_)) {
      if (file_->error()) readFailed();
      return;
    }
    if (!recordAt(position, record)) {
      if (file_->error()) readFailed();
      return;
    }
    if (date > record.date) {
      before_ = record;
      haveBefore_ = true;
      break;
    }
    older.push_back(record);
  }
  std::reverse(older.begin(), older.end());
  window_.insert(window_.begin(), older.begin(), older.end());
  start_ = haveBefore_ ? position + 1 : 1;
}

bool SecurityMerge::readEarlier(int end) {
  if (readFrom_ > 0) end = readFrom_;
  if (end <= 1 || !file_) return false;
  long size = std::max(file_->recordSize(), 1);
  long records;
  if (readFrom_ == 0) {
    // The last record, the days the volume average counts before the
    // newest one, and one to spare for the day a quote adds.
    records = options_.averageVolumeDays + 2;
  } else {
    long bytes = std::clamp(static_cast<long>(read_.size()) * size, kFirstBackBlock, kLargestBackBlock);
    records = bytes / size;
  }
  int from = static_cast<int>(std::max<long>(1, end - std::max(records, 1L)));
  int n = end - from;
  std::vector<io::PriceRecord> block(static_cast<size_t>(n));
  if (!file_->seek(from, 0)) return false;
  int got = file_->readPrices(block.data(), n);
  if (got != n) return false;
  read_.insert(read_.begin(), block.begin(), block.end());
  readFrom_ = from;
  return true;
}

bool SecurityMerge::recordAt(int position, io::PriceRecord& record) {
  while (readFrom_ == 0 || position < readFrom_) {
    if (readFrom_ == 0 || !readEarlier(readFrom_)) return false;
  }
  size_t at = static_cast<size_t>(position - readFrom_);
  if (at >= read_.size()) return false;
  record = read_[at];
  return true;
}

int SecurityMerge::add(io::PriceRecord record) {
  // The tail a quote needs is loaded whole, however long; the limit only
  // ends a pass of quotes, which the caller writes before it goes on.
  if (!loading_ && quotes_ > 0 && static_cast<int>(window_.size()) > limit_) return kTooMany;
  struct Field {
    float io::PriceRecord::*value;
    const char* name;
    bool always;  // open and open interest only where the file keeps them
  };
  static constexpr Field kFields[] = {
      {&io::PriceRecord::high, "HIGH", true},   {&io::PriceRecord::low, "LOW", true},
      {&io::PriceRecord::close, "CLOSE", true}, {&io::PriceRecord::volume, "VOLUME", true},
      {&io::PriceRecord::open, "OPEN", false},  {&io::PriceRecord::openInterest, "OPEN INTEREST", false},
      {&io::PriceRecord::date, "DATE", true},
  };
  bool sevenFields = info_ && info_->fieldCount == 7;
  for (const auto& field : kFields) {
    float& value = record.*field.value;
    if ((field.always || sevenFields) && !std::isfinite(value)) numericFault(record, value, field.name);
  }
  int month, day, year;
  io::splitDate(record.date, month, day, year);
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    note(MergeNote::Problem, "DATA Error in %s %s Record %d\r\r\n", symbol_.c_str(), io::writeDate(record.date).c_str(),
         recordNumber_ > 0 ? recordNumber_
         : file_           ? file_->current()
                           : 0);
    return kInvalid;
  }
  if (!loading_) ++quotes_;
  // A quote older than the loaded tail brings the older records in first,
  // so that the file stays in date order.
  if (!window_.empty() && (haveBefore_ ? record.date <= before_.date : start_ > 1) &&
      record.date < window_.front().date)
    extendBack(record.date);
  if (window_.empty() || record.date > window_.back().date) {
    window_.push_back(record);
    return kAdded;
  }
  auto at = std::lower_bound(window_.begin(), window_.end(), record, earlier);
  if (at != window_.end() && at->date == record.date) {
    *at = record;
  } else {
    window_.insert(at, record);
  }
  return kAdded;
}

MergeOutcome SecurityMerge::write() {
  MergeOutcome outcome;
  io::PriceFile& file = *file_;
  SummaryRecord& entry = *entry_;
  if (options_.outOfOrder) {
    std::stable_sort(window_.begin(), window_.end(), [](const io::PriceRecord& a, const io::PriceRecord& b) {
      return a.date != b.date ? a.date < b.date : a.volume > b.volume;
    });
  }
  if (!options_.reportsOnly && !file.seek(start_, 0)) {
    note(MergeNote::Problem, "QMX - Rewrite positioning error..file = %s\r\n", symbol_.c_str());
    throw RunAbort{kAbortPositioning};
  }
  entry.volumeSum = 0.0f;
  auto takeStatistics = [&entry](const io::PriceRecord& r) {
    if (r.low < entry.lowestLow || std::isnan(r.low)) {
      entry.lowestLow = r.low;
      entry.lowestLowDate = r.date;
    }
    if (r.high > entry.highestHigh) {
      entry.highestHigh = r.high;
      entry.highestHighDate = r.date;
    }
    if (r.date > entry.lastDate) entry.lastDate = r.date;
  };
  if (rescan_ && start_ > 1) {
    // The records before the window count in a rescanned entry as well;
    // they are streamed, never held.
    if (!file.seek(1, 0)) {
      readFailed();
      return outcome;
    }
    io::PriceRecord records[256];
    for (int left = start_ - 1; left > 0;) {
      int got = file.readPrices(records, std::min(left, 256));
      if (got <= 0) {
        readFailed();
        return outcome;
      }
      for (int i = 0; i < got; ++i) takeStatistics(records[i]);
      left -= got;
    }
    if (!options_.reportsOnly && !file.seek(start_, 0)) {
      note(MergeNote::Problem, "QMX - Rewrite positioning error..file = %s\r\n", symbol_.c_str());
      throw RunAbort{kAbortPositioning};
    }
  }
  int written = 0;
  const io::PriceRecord* latest = nullptr;
  const io::PriceRecord* previous = nullptr;
  std::vector<io::PriceRecord> taken;
  taken.reserve(window_.size());
  for (size_t i = 0; i < window_.size(); ++i) {
    if (i > 0 && window_[i].date == window_[i - 1].date) continue;
    io::PriceRecord& r = window_[i];
    int k = static_cast<int>(window_.size() - i);
    if (options_.volumeInHundreds) r.volume = r.volume / 100.0f;
    // The latest record and the AVERAGE_VOLUME_DAYS before it; the latest
    // comes off again below, leaving exactly the days the average counts.
    if (options_.averageVolumeDays >= k - 1) entry.volumeSum += r.volume;
    takeStatistics(r);
    taken.push_back(r);
    ++written;
    previous = latest;
    latest = &r;
  }
  if (!latest) return outcome;
  if (!options_.reportsOnly) {
    // Whatever the format cannot hold is found before anything is written,
    // so that a security is written whole or not at all.
    for (const auto& r : taken) {
      if (!file.canHold(r)) {
        note(MergeNote::Problem, "QMX - The date %s cannot be stored in %s; %s is left as it was\r\n",
             io::writeDate(r.date).c_str(), file.filePath().c_str(), symbol_.c_str());
        return outcome;
      }
    }
    if (start_ - 1 + static_cast<long>(taken.size()) > file.maxRecords()) {
      note(MergeNote::Problem, "QMX - %s would hold more than %d records; %s is left as it was\r\n",
           file.filePath().c_str(), file.maxRecords(), symbol_.c_str());
      return outcome;
    }
    if (file.writePrices(taken.data(), static_cast<int>(taken.size())) != static_cast<int>(taken.size())) {
      note(MergeNote::Problem, "QMX - Unable to write %s\r\n", file.filePath().c_str());
      outcome.status = MergeWritten::Broken;
      return outcome;
    }
  }
  outcome.status = MergeWritten::Written;
  outcome.written = written;
  outcome.latest = *latest;
  outcome.previous = previous ? *previous : haveBefore_ ? before_ : *latest;

  if (options_.verify != 0 && !options_.reportsOnly) {
    // The rewritten records end the file; records before the window (a
    // file longer than the lookback) stay where they are.
    file.setCount(start_ + written);
    file.truncateToCount();
  }
  file.describe(*info_);
  entry.recordCount = static_cast<uint16_t>(file.count());

  if (!options_.quiet) {
    entry.volumeSum -= latest->volume;
    entry.volumeCount = static_cast<uint16_t>(std::max(0, std::min<int>(options_.averageVolumeDays, written - 1)));
    // Older records complete the average: the AVERAGE_VOLUME_DAYS records
    // before the latest one, less those the window already gave.
    int t = file.count();
    int first = t - options_.averageVolumeDays - 1;
    int stop = t - written;
    if (first > 0 && stop >= first && readFrom_ > 0 && first >= readFrom_ && stop <= start_ &&
        static_cast<size_t>(stop - readFrom_) <= read_.size()) {
      // Days before the window: the file still holds them as they were read.
      for (int r = first; r < stop; ++r) {
        entry.volumeSum += read_[static_cast<size_t>(r - readFrom_)].volume;
        ++entry.volumeCount;
      }
    } else if (first > 0 && stop >= first) {
      if (!file.seek(first, 0)) {
        note(MergeNote::Problem, "QMX - Error computing volume average for %s\r\n", symbol_.c_str());
      } else {
        std::vector<io::PriceRecord> older(static_cast<size_t>(stop - first));
        int got = file.readPrices(older.data(), stop - first);
        for (int i = 0; i < got; ++i) {
          entry.volumeSum += older[static_cast<size_t>(i)].volume;
          ++entry.volumeCount;
        }
        if (got < stop - first)
          note(MergeNote::Problem, "QMX - Error computing volume average for %s\r\n", symbol_.c_str());
      }
    }
  }
  return outcome;
}

}  // namespace qmx::run
