#pragma once

#include <functional>
#include <string>
#include <vector>

#include "io/data_directory.h"

namespace qmx::maint {

// Multiplies prices by `factor` and divides volume and open interest by it
// in records `from` down to 1 (a 2-for-1 split has factor 0.5). False when
// a record could not be read or written.
bool adjustForSplit(io::PriceFile& file, int from, float factor);

// A split at `date` of `split` for `forEach`: the records before that date
// are adjusted. False (nothing changed) when the date is not in the file.
bool manualSplit(io::PriceFile& file, float date, int split, int forEach);

// A jump between two neighbouring records that looks like a split.
struct SplitProposal {
  int earlierRecord = 0;
  io::PriceRecord earlier;
  io::PriceRecord later;
  int numerator = 0;    // the earlier record's side
  int denominator = 0;  // 0: a split of unknown ratio
};

enum class ScanAnswer { Yes, No, View, Stop };

// Walks the file backwards from its last record and asks about each
// suspected split. `confirm` may change the ratio and returns false to
// leave the records alone; `view` shows the records (they may change).
void splitScan(io::PriceFile& file, const std::function<ScanAnswer(const SplitProposal&)>& ask,
               const std::function<bool(SplitProposal&)>& confirm, const std::function<void(int record)>& view);

// Inserts a record after record `after` dated the next weekday after it.
// False, with `conflict` set to that date, when the following record
// already holds it.
bool insertNextWeekday(io::PriceFile& file, int after, io::PriceRecord record, float& conflict);

// All price records of a file, in order.
std::vector<io::PriceRecord> readAll(io::PriceFile& file);

}  // namespace qmx::maint
