// Merging quotes into one security: the window of recent records, the
// date-ordered add, the write back, the running statistics and the lines.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "io/dates.h"
#include "run/column_format.h"
#include "run/split.h"
#include "run/update_run.h"

namespace qmx::run {

namespace {

bool earlier(const io::PriceRecord& a, const io::PriceRecord& b) { return a.date < b.date; }

}  // namespace

bool UpdateRun::loadWindow(const io::PriceRecord& quote) {
  window_.clear();
  start_ = 1;
  haveBefore_ = false;
  bool rescan = false;
  int count = file_->count();
  if (settings_.VERIFY_MSP_FILES != 0) rescan = true;
  else if (!reportsOnly_ && count != entry_.recordCount) rescan = true;
  else if (reportsOnly_ && entry_.recordCount + 1 < count) rescan = true;

  if (rescan) {
    uint8_t directory = entry_.directoryNumber;
    int32_t record = entry_.directoryRecord;
    uint16_t volumes = entry_.volumeCount;
    SymbolIndex::initRecord(entry_, info_);
    entry_.directoryNumber = directory;
    entry_.directoryRecord = record;
    entry_.volumeCount = volumes;
    if (outputWindow_ >= 0) program_.ui.clearToEndOfLine(outputWindow_);
    if (settings_.VERIFY_MSP_FILES != 0) out_.showText("RE-VERIFY in progress for %s\r", symbol_.c_str());
    else out_.showText("RE-SCAN in progress High and Low for %s\r", symbol_.c_str());
    if (count > limit_) start_ = count - limit_;
  } else {
    // Back from the end to the last record older than the quote: only the
    // tail from there on is read. A quote older than every record starts
    // the window at record 1.
    for (int position = count - 1; position >= 1; --position) {
      io::PriceRecord record;
      if (!file_->seek(position, 0) || !file_->readPrice(record)) break;
      if (quote.date > record.date) {
        before_ = record;
        haveBefore_ = true;
        start_ = position + 1;
        break;
      }
    }
    // A record that could not be read is no reason to write from record 1.
    if (file_->error()) {
      leftAsItWas(file_->filePath(), file_->error());
      return false;
    }
  }
  if (!file_->seek(start_, 0)) return false;
  io::PriceRecord records[256];
  int position = start_;
  for (int got; (got = file_->readPrices(records, 256)) > 0;) {
    for (int i = 0; i < got; ++i) {
      recordNumber_ = position++;
      if (addRecord(records[i]) != kAdded && settings_.VERIFY_MSP_FILES == 0) {
        recordNumber_ = 0;
        return false;
      }
    }
  }
  recordNumber_ = 0;
  if (file_->error()) {
    leftAsItWas(file_->filePath(), file_->error());
    return false;
  }
  return true;
}

void UpdateRun::numericFault(io::PriceRecord& record, float& field, const char* fieldName) {
  out_.reportText("Numeric error %s(%d) occurred while processsing ticker for \n", "INVALID\t ", 129);
  out_.reportText("%s for date %6.0f. Field in error was %s.\n", symbol_.c_str(), record.date, fieldName);
  out_.reportText("Run ZOZ TEST on symbol.\n");
  if (settings_.VERIFY_MSP_FILES != 1) throw RunAbort{kAbortNumeric};
  out_.reportText("\nSetting %s field to 0\n", fieldName);
  field = 0.0f;
}

void UpdateRun::extendWindowBack(float date) {
  if (start_ <= 1 || !file_) return;
  std::vector<io::PriceRecord> older;
  int position = start_ - 1;
  haveBefore_ = false;
  for (; position >= 1; --position) {
    io::PriceRecord record;
    if (!file_->seek(position, 0) || !file_->readPrice(record)) {
      if (file_->error() && !securityFailed_) {
        leftAsItWas(file_->filePath(), file_->error());
        securityFailed_ = true;
      }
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

int UpdateRun::addRecord(io::PriceRecord record) {
  if (static_cast<int>(window_.size()) > limit_) {
    out_.reportText("\r\nToo many quotes in historical data file (%d) for symbol %s\r\n",
                    static_cast<int>(window_.size()), symbol_.c_str());
    return kTooMany;
  }
  struct Field {
    float* value;
    const char* name;
  };
  std::vector<Field> fields = {{&record.high, "HIGH"}, {&record.low, "LOW"}, {&record.close, "CLOSE"},
                               {&record.volume, "VOLUME"}};
  if (info_.fieldCount == 7) {
    fields.push_back({&record.open, "OPEN"});
    fields.push_back({&record.openInterest, "OPEN INTEREST"});
  }
  fields.push_back({&record.date, "DATE"});
  for (auto& field : fields) {
    if (!std::isfinite(*field.value)) numericFault(record, *field.value, field.name);
  }
  int month, day, year;
  io::splitDate(record.date, month, day, year);
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    out_.reportText("DATA Error in %s %6.0f Record %d\r\r\n", symbol_.c_str(), record.date,
                    recordNumber_ > 0 ? recordNumber_ : file_ ? file_->current() : 0);
    return kInvalid;
  }
  // A quote older than the loaded tail brings the older records in first,
  // so that the file stays in date order.
  if (!window_.empty() && (haveBefore_ ? record.date <= before_.date : start_ > 1) && record.date < window_.front().date)
    extendWindowBack(record.date);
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

void UpdateRun::finishSecurity() {
  if (!window_.empty() && file_ && !securityFailed_ && !stopWriting_) {
    if (program_.switches.debug) {
      for (size_t i = 0; i < window_.size(); ++i) {
        const auto& r = window_[i];
        out_.reportText("%04d/DATE %6.0f HI %7.3f LO %7.3f CL %7.3f VOL %8.0f%c", static_cast<int>(i), r.date, r.high,
                        r.low, r.close, r.volume, '\r');
      }
    }
    if (writeSecurity()) {
      ++counters_.updated;
      batch_.push_back(symbol_);
    }
  }
  closeSecurity();
  if (batchFull()) commitChanges();
  out_.pollKeyboard(true);
}

bool UpdateRun::writeSecurity() {
  auto& s = settings_;
  if (outOfOrder_) {
    std::stable_sort(window_.begin(), window_.end(), [](const io::PriceRecord& a, const io::PriceRecord& b) {
      return a.date != b.date ? a.date < b.date : a.volume > b.volume;
    });
    if (program_.switches.debug) out_.reportText("%d sorted entries\n", static_cast<int>(window_.size()));
  }
  if (!reportsOnly_ && !file_->seek(start_, 0)) {
    out_.reportText("QMX - Rewrite positioning error..file = %s\r\n", symbol_.c_str());
    throw RunAbort{kAbortPositioning};
  }
  entry_.volumeSum = 0.0f;
  int written = 0;
  const io::PriceRecord* latest = nullptr;
  const io::PriceRecord* previous = nullptr;
  std::vector<io::PriceRecord> taken;
  taken.reserve(window_.size());
  for (size_t i = 0; i < window_.size(); ++i) {
    if (i > 0 && window_[i].date == window_[i - 1].date) continue;
    io::PriceRecord& r = window_[i];
    int k = static_cast<int>(window_.size() - i);
    if (program_.switches.volumeInHundreds) r.volume = r.volume / 100.0f;
    // The latest record and the AVERAGE_VOLUME_DAYS before it; the latest
    // comes off again below, leaving exactly the days the average counts.
    if (s.AVERAGE_VOLUME_DAYS >= k - 1) entry_.volumeSum += r.volume;
    if (r.low < entry_.lowestLow || std::isnan(r.low)) {
      entry_.lowestLow = r.low;
      entry_.lowestLowDate = r.date;
    }
    if (r.high > entry_.highestHigh) {
      entry_.highestHigh = r.high;
      entry_.highestHighDate = r.date;
    }
    if (r.date > entry_.lastDate) entry_.lastDate = r.date;
    taken.push_back(r);
    ++written;
    previous = latest;
    latest = &r;
  }
  if (!latest) return false;
  if (!reportsOnly_) {
    // Whatever the format cannot hold is found before anything is written,
    // so that a security is written whole or not at all.
    for (const auto& r : taken) {
      if (!file_->canHold(r)) {
        out_.reportText("QMX - The date %6.0f cannot be stored in %s; %s is left as it was\r\n", r.date,
                        file_->filePath().c_str(), symbol_.c_str());
        failed_ = true;
        return false;
      }
    }
    if (start_ - 1 + static_cast<long>(taken.size()) > file_->maxRecords()) {
      out_.reportText("QMX - %s would hold more than %d records; %s is left as it was\r\n", file_->filePath().c_str(),
                      file_->maxRecords(), symbol_.c_str());
      failed_ = true;
      return false;
    }
    if (file_->writePrices(taken.data(), static_cast<int>(taken.size())) != static_cast<int>(taken.size())) {
      // Half a security must not reach the disk: the batch goes back whole.
      out_.reportText("QMX - Unable to write %s\r\n", file_->filePath().c_str());
      batch_.push_back(symbol_);
      file_->close();
      journal_.discard();
      std::string names;
      for (const auto& name : batch_) names += " " + name;
      out_.reportText("QMX - Nothing of this was stored; left as they were:%s\r\n", names.c_str());
      counters_.updated -= static_cast<int>(std::min<size_t>(batch_.size() - 1, static_cast<size_t>(counters_.updated)));
      batch_.clear();
      failed_ = true;
      file_.reset();
      reopenAfterRollback();
      return false;
    }
  }
  io::PriceRecord before = haveBefore_ ? before_ : *latest;
  if (!previous) previous = &before;

  if (s.VERIFY_MSP_FILES != 0 && !reportsOnly_) {
    // The rewritten records end the file; records before the window (a
    // file longer than the lookback) stay where they are.
    file_->setCount(start_ + written);
    file_->truncateToCount();
  }
  file_->describe(info_);
  entry_.recordCount = static_cast<uint16_t>(file_->count());

  if (!program_.switches.quiet) {
    entry_.volumeSum -= latest->volume;
    entry_.volumeCount = static_cast<uint16_t>(std::max(0, std::min<int>(s.AVERAGE_VOLUME_DAYS, written - 1)));
    // Older records complete the average: the AVERAGE_VOLUME_DAYS records
    // before the latest one, less those the window already gave.
    int t = file_->count();
    int first = t - s.AVERAGE_VOLUME_DAYS - 1;
    int stop = t - written;
    if (first > 0 && stop >= first) {
      if (!file_->seek(first, 0)) {
        out_.reportText("QMX - Error computing volume average for %s\r\n", symbol_.c_str());
      } else {
        std::vector<io::PriceRecord> older(static_cast<size_t>(stop - first));
        int got = file_->readPrices(older.data(), stop - first);
        for (int i = 0; i < got; ++i) {
          entry_.volumeSum += older[static_cast<size_t>(i)].volume;
          ++entry_.volumeCount;
        }
        if (got < stop - first)
          out_.reportText("QMX - Error computing volume average for %s\r\n", symbol_.c_str());
      }
    }
    reportLines(*previous, *latest);
  }
  entry_.directoryNumber = static_cast<uint8_t>(directory_);
  if (entryIndexed_ && !index_.writeRecord(entry_)) indexWriteFailed(index_);

  auto& ui = program_.ui;
  if (ui.keyWaiting()) {
    while (ui.keyWaiting()) ui.waitKey(0);
    int window = ui.openWindow(ui.rows() - 1, 0, ui.rows() - 1, ui.columns() - 1, 0, 0x70, 0x70);
    std::string text = "Press any key to continue\r";
    text.resize(80, ' ');
    ui.writeAt(window, 0, 0, text, 0x70);
    ui.waitKey(-1);
    ui.closeWindow(window);
    if (outputWindow_ >= 0) ui.activate(outputWindow_);
  }
  return true;
}

void UpdateRun::reportLines(const io::PriceRecord& previous, const io::PriceRecord& latest) {
  auto& s = settings_;
  float average = entry_.volumeCount > 0 ? entry_.volumeSum / entry_.volumeCount : 0.0f;
  float change = latest.close - previous.close;
  float volumePct = average > 0.0f ? latest.volume / average * 100.0f - 100.0f : 0.0f;
  float pricePct = previous.close != 0.0f ? change / previous.close * 100.0f : 0.0f;
  entry_.lastChangePercent = pricePct;
  bool newHigh = latest.date == entry_.highestHighDate;
  bool newLow = latest.date == entry_.lowestLowDate;
  bool wide = std::fabs(std::max({latest.high, change, volumePct})) > 999.0f;

  // Report file line. Prices and volumes can be any float a data file
  // holds, so every column has a bounded width; volumes, changes and
  // percentages that always outgrew their columns a little still do.
  int places = wide ? 1 : 3;
  char name[16];
  std::snprintf(name, sizeof name, "%-15.15s", info_.name.c_str());
  std::string line = name;
  line += " " + formatColumn(latest.high, 7, places) + " " + formatColumn(latest.low, 7, places) + " " +
          formatColumn(latest.close, 7, places) + " " + formatColumn(latest.volume, 8, 0, false, 10) + " " +
          formatColumn(volumePct, 5, 0, true, 7) + "% " + formatColumn(change, 5, wide ? 2 : 3, true, 8) + " " +
          formatColumn(pricePct, 5, 0, true, 7) + "%";
  if (volumePct > s.AVERAGE_CHANGE_PCTG) line += " V";
  line += std::string(" ") + (newLow ? "NL" : "") + " " + (newHigh ? "NH" : "") + "\n";
  out_.reportSecurityLine(latest.date, line);

  // Screen line.
  platform::Attribute attribute = 7;
  if (volumePct > s.AVERAGE_CHANGE_PCTG) attribute = change < 0 ? 79 : change > 0 ? 47 : 7;
  if (std::fabs(pricePct) > s.FLAG_PRICE_CHANGE_PCTG) attribute = pricePct < 0 ? 78 : 46;
  out_.setTextColour(attribute);
  std::string columns = formatColumn(latest.close, 7, places) + " " + formatColumn(change, 6, places, true, 8) + " " +
                        formatColumn(latest.volume, 5, 0, false, 7) + " " +
                        formatColumn(volumePct, 7, wide ? 0 : 1, true) + "% " +
                        formatColumn(pricePct, 7, wide ? 0 : 1, true) + "% ";
  out_.showText(wide ? "\r\n%-16s %-8s %s%5u " : "%-16s %-8s %s%5u ", info_.name.c_str(), symbol_.c_str(),
                columns.c_str(), static_cast<unsigned>(info_.recordCount));
  if (newHigh) {
    out_.setTextColour(47);
    out_.showText("%s ", "NH");
  }
  if (newLow) {
    out_.setTextColour(79);
    out_.showText("%s ", "NL");
  }
  out_.setTextColour(7);
  if (outputWindow_ >= 0) program_.ui.clearToEndOfLine(outputWindow_);
  out_.showText("\n\r");
  if (s.SPLIT_NOTIFY == "Y") checkSplit(previous, latest);
}

void UpdateRun::checkSplit(const io::PriceRecord& previous, const io::PriceRecord& latest) {
  if (latest.volume == 0.0f) return;
  if (latest.high == latest.close && latest.close == latest.low) return;
  if (!(previous.close > 1.0f) || !(latest.close > 1.0f)) return;
  int16_t first = 0, second = 0;
  if (!orderedSplitRatio(previous.close, latest.close, first, second)) return;
  char ratio[32] = "";
  if (first != 0 && second != 0) std::snprintf(ratio, sizeof ratio, "%d:%d ", first, second);
  int month, day, year;
  io::splitDate(previous.date, month, day, year);
  char date[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", month, day, year % 100);
  out_.reportText(
      "QMX - Security %s (%s) in directory %s \r\n      has a possible %sStock Split as of %s\r\n"
      "      Previous Close %8.3f Latest Close %8.3f\n",
      symbol_.c_str(), info_.name.c_str(), directories_[directory_].path.c_str(), ratio, date, previous.close,
      latest.close);
  ++counters_.splits;
}

}  // namespace qmx::run
