/*
 * Edits a price file's records to adjust for stock splits and to add dated records. splitScan
 * compares neighbouring records from the end backwards and hands each likely split to the caller's
 * callbacks; both it and manualSplit apply a split through adjustForSplit.
 */
#include "maint/price_edits.h"

#include "io/dates.h"
#include "quotes/split.h"

namespace qmx::maint {

// Records are read, scaled and written one at a time from `from` down to 1. A failure part way
// leaves the records already walked adjusted.
bool adjustForSplit(io::PriceFile& file, int from, float factor) {
  // A zero factor would wipe out the prices and divide volume and open interest by zero.
  if (factor == 0.0f) return false;
  for (int r = from; r >= 1; --r) {
    io::PriceRecord record;
    if (!file.seek(r, 0) || !file.readPrice(record)) return false;
    record.high *= factor;
    record.low *= factor;
    record.close *= factor;
    record.open *= factor;
    record.volume /= factor;
    record.openInterest /= factor;
    // The seek is made again before writing so that the record overwritten is the one just read.
    if (!file.seek(r, 0) || !file.writePrice(record)) return false;
  }
  return true;
}

bool manualSplit(io::PriceFile& file, float date, int split, int forEach) {
  if (split == 0 || !file.findDate(date)) return false;
  // The split and forEach values become a price factor: 2 for 1 gives 1 / 2 = 0.5. The adjustment
  // starts at the record findDate made current.
  return adjustForSplit(file, file.current(), static_cast<float>(forEach) / static_cast<float>(split));
}

namespace {

bool readAt(io::PriceFile& file, int r, io::PriceRecord& record) { return file.seek(r, 0) && file.readPrice(record); }

bool suspected(const io::PriceRecord& earlier, const io::PriceRecord& later, int& numerator, int& denominator) {
  // The crash of October 1987 moved prices as much as any split.
  if (earlier.date >= 871013.0f && earlier.date <= 871020.0f) return false;
  if (earlier.volume == 0.0f || later.volume == 0.0f) return false;
  int16_t a, b;
  // A split is suspected only when the later close stands in a ratio to each of the earlier close,
  // high and low. The ratio reported is the one given by the last check.
  if (!run::orderedSplitRatio(later.close, earlier.close, a, b)) return false;
  if (!run::orderedSplitRatio(later.close, earlier.high, a, b)) return false;
  if (!run::orderedSplitRatio(later.close, earlier.low, a, b)) return false;
  numerator = b;
  denominator = a;
  return true;
}

}  // namespace

void splitScan(io::PriceFile& file, const std::function<ScanAnswer(const SplitProposal&)>& ask,
               const std::function<bool(SplitProposal&)>& confirm, const std::function<void(int record)>& view) {
  // Records are numbered from 1, so the last one is count() - 1. A file with fewer than two
  // records has no pair to compare.
  int laterRecord = file.count() - 1;
  io::PriceRecord later;
  if (laterRecord < 1 || !readAt(file, laterRecord, later)) return;
  for (int earlierRecord = laterRecord - 1; earlierRecord >= 1;) {
    SplitProposal proposal;
    proposal.earlierRecord = earlierRecord;
    proposal.later = later;
    if (!readAt(file, earlierRecord, proposal.earlier)) return;
    if (suspected(proposal.earlier, later, proposal.numerator, proposal.denominator)) {
      switch (ask(proposal)) {
        case ScanAnswer::Stop:
          return;
        case ScanAnswer::View:
          if (view) view(earlierRecord);
          // The same pair is looked at again, as it now stands.
          if (!readAt(file, earlierRecord + 1, later)) return;
          continue;
        case ScanAnswer::Yes:
          // A numerator of 0 leaves the records alone, and a denominator of 0 counts as 1. For
          // example, 2 and 1 give a factor of 1 / 2 = 0.5.
          if (confirm(proposal) && proposal.numerator != 0) {
            int forEach = proposal.denominator == 0 ? 1 : proposal.denominator;
            adjustForSplit(file, earlierRecord, static_cast<float>(forEach) / static_cast<float>(proposal.numerator));
            // The earlier record is read again so that, as the next pair's later record, it holds
            // the adjusted prices.
            readAt(file, earlierRecord, proposal.earlier);
          }
          break;
        case ScanAnswer::No:
          break;
      }
    }
    // Each record is read once as the earlier one and then serves as the later one of the next
    // pair.
    later = proposal.earlier;
    --earlierRecord;
  }
}

bool insertNextWeekday(io::PriceFile& file, int after, io::PriceRecord record, float& conflict) {
  io::PriceRecord current{};
  // Only record 0 exists, so the record keeps its own date and goes in right after record 0.
  bool empty = file.count() <= 1;
  if (!empty && !readAt(file, after, current)) return false;
  float date = empty ? record.date : io::nextWeekday(current.date);
  io::PriceRecord following;
  // When record after + 1 cannot be read, for example because `after` is the last record, there is
  // no conflict.
  if (!empty && readAt(file, after + 1, following) && following.date == date) {
    conflict = date;
    return false;
  }
  record.date = date;
  if (!file.seek(empty ? 0 : after, 0)) return false;
  return file.insertAfter(record);
}

std::vector<io::PriceRecord> readAll(io::PriceFile& file) {
  std::vector<io::PriceRecord> records;
  if (!file.seek(1, 0)) return records;
  io::PriceRecord r;
  while (file.readPrice(r)) records.push_back(r);
  return records;
}

}  // namespace qmx::maint
