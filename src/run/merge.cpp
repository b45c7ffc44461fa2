// The run's side of merging quotes into one security: what the merge says,
// the batch it joins, and the security's lines on the screen and in the
// report.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "io/dates.h"
#include "quotes/split.h"
#include "report/column_format.h"
#include "run/update_run.h"

namespace qmx::run {

// Copies the run's settings into the merge's options before each load, since one merge object
// serves every security in turn; a load that fails to read marks the whole run as failed.
bool UpdateRun::loadWindow(const io::PriceRecord& quote) {
  MergeOptions& options = merge_.options();
  options.verify = settings_.VERIFY_MSP_FILES;
  options.averageVolumeDays = settings_.AVERAGE_VOLUME_DAYS;
  options.volumeInHundreds = program_.switches.volumeInHundreds;
  options.reportsOnly = reportsOnly_;
  options.quiet = program_.switches.quiet;
  bool loaded = merge_.load(*security_.file, security_.info, security_.entry, security_.symbol, quote);
  if (merge_.failed()) failed_ = true;
  return loaded;
}

// Writes only a loaded, readable, unfailed security while writing is allowed, then closes it and
// commits the batch once it is full, so that a batch never holds a half-closed security.
void UpdateRun::finishSecurity() {
  if (!merge_.empty() && security_.file && !merge_.failed() && !stopWriting_) {
    if (program_.switches.debug) {
      const auto& window = merge_.window();
      for (size_t i = 0; i < window.size(); ++i) {
        const auto& r = window[i];
        // Each debug line ends in '\r', so the records overwrite one another on the report's line
        // instead of scrolling.
        out_.reportText("%04d/DATE %6.0f HI %7.3f LO %7.3f CL %7.3f VOL %8.0f%c", static_cast<int>(i), r.date, r.high,
                        r.low, r.close, r.volume, '\r');
      }
    }
    // The path is taken before writing because writeSecurity resets security_.file when the merge
    // breaks, after which the path could no longer be read.
    std::string key = security_.file->filePath();
    if (writeSecurity()) {
      // A security met again later in the file (quotes sorted by date) is
      // one security updated, however many passes it took.
      if (updatedFiles_.insert(key).second) {
        ++counters_.updated;
        batchCounted_.push_back(key);
      }
      batch_.push_back(security_.symbol);
    }
  }
  if (merge_.failed()) failed_ = true;
  closeSecurity();
  // The commit comes after closeSecurity so that the security just written is closed before the
  // batch holding it is committed.
  if (batchFull()) commitChanges();
  out_.pollKeyboard(true);
}

bool UpdateRun::writeSecurity(bool lastPass) {
  // With out-of-order quotes the merge sorts by date with the larger volume first and keeps the
  // first record of each day, so of two quotes for one day with volumes 500 and 900, the 900 one
  // is written.
  merge_.options().outOfOrder = quoteFile_.outOfOrder;
  if (quoteFile_.outOfOrder && program_.switches.debug)
    out_.reportText("%d sorted entries\n", static_cast<int>(merge_.window().size()));
  outcome_ = merge_.write();
  if (outcome_.status == MergeWritten::LeftAlone) {
    // Refusing a security that has records is a failure only when the run updates; a report-only
    // run never writes.
    if (!merge_.window().empty() && !reportsOnly_) failed_ = true;
    return false;
  }
  if (outcome_.status == MergeWritten::Broken) {
    // Half a security must not reach the disk: the batch goes back whole.
    security_.file.reset();
    abandonBatch(security_.symbol);
    return false;
  }
  // Only the last pass over a security shows its lines, so a security split over several passes is
  // reported once.
  if (!program_.switches.quiet && lastPass) reportLines(outcome_.previous, outcome_.latest);
  security_.entry.directoryNumber = static_cast<uint8_t>(security_.directory);
  if (security_.entryIndexed && !index_.writeRecord(security_.entry)) indexWriteFailed(index_);

  auto& ui = program_.ui;
  // Any key pressed during the run pauses it: waiting keys are drained, a prompt fills the bottom
  // row (padded to 80 columns to cover old text), and the output window is activated again
  // afterwards.
  if (ui.keyWaiting()) {
    while (ui.keyWaiting()) ui.waitKey(0);
    int window = ui.openWindow(ui.rows() - 1, 0, ui.rows() - 1, ui.columns() - 1, 0, platform::colour::kChoice,
                               platform::colour::kChoice);
    std::string text = "Press any key to continue\r";
    text.resize(80, ' ');
    ui.writeAt(window, 0, 0, text, platform::colour::kChoice);
    ui.waitKey(-1);
    ui.closeWindow(window);
    if (outputWindow_ >= 0) ui.activate(outputWindow_);
  }
  return true;
}

void UpdateRun::reportLines(const io::PriceRecord& previous, const io::PriceRecord& latest) {
  auto& s = settings_;
  // Example: a volume sum of 10000 over 10 days gives an average of 1000, so a latest volume of
  // 1500 gives 50%; closes of 20 then 21 give a change of 1 and 5%.
  float average = security_.entry.volumeCount > 0 ? security_.entry.volumeSum / security_.entry.volumeCount : 0.0f;
  float change = latest.close - previous.close;
  float volumePct = average > 0.0f ? latest.volume / average * 100.0f - 100.0f : 0.0f;
  float pricePct = previous.close != 0.0f ? change / previous.close * 100.0f : 0.0f;
  security_.entry.lastChangePercent = pricePct;
  bool newHigh = latest.date == security_.entry.highestHighDate;
  bool newLow = latest.date == security_.entry.lowestLowDate;
  // Example: a high of 1200 makes the line wide, so prices get 1 place instead of 3, and the
  // screen line starts on a new line.
  bool wide = std::fabs(std::max({latest.high, change, volumePct})) > 999.0f;

  // Report file line. Prices and volumes can be any float a data file
  // holds, so every column has a bounded width; volumes, changes and
  // percentages that always outgrew their columns a little still do.
  int places = wide ? 1 : 3;
  char name[16];
  std::snprintf(name, sizeof name, "%-15.15s", security_.info.name.c_str());
  std::string line = name;
  line += " " + formatColumn(latest.high, 7, places) + " " + formatColumn(latest.low, 7, places) + " " +
          formatColumn(latest.close, 7, places) + " " + formatColumn(latest.volume, 8, 0, false, 10) + " " +
          formatColumn(volumePct, 5, 0, true, 7) + "% " + formatColumn(change, 5, wide ? 2 : 3, true, 8) + " " +
          formatColumn(pricePct, 5, 0, true, 7) + "%";
  if (volumePct > s.AVERAGE_CHANGE_PCTG) line += " V";
  // The NL and NH slots keep their separating spaces even when empty, so the columns after them
  // stay aligned.
  line += std::string(" ") + (newLow ? "NL" : "") + " " + (newHigh ? "NH" : "") + "\n";
  out_.reportSecurityLine(latest.date, line);

  // Screen line.
  platform::Attribute attribute = platform::colour::kPlain;
  if (volumePct > s.AVERAGE_CHANGE_PCTG)
    attribute = change < 0   ? platform::colour::kFallOnVolume
                : change > 0 ? platform::colour::kRiseOnVolume
                             : platform::colour::kPlain;
  // A price move beyond FLAG_PRICE_CHANGE_PCTG overrides the volume colour chosen above.
  if (std::fabs(pricePct) > s.FLAG_PRICE_CHANGE_PCTG)
    attribute = pricePct < 0 ? platform::colour::kFall : platform::colour::kRise;
  out_.setTextColour(attribute);
  std::string columns = formatColumn(latest.close, 7, places) + " " + formatColumn(change, 6, places, true, 8) + " " +
                        formatColumn(latest.volume, 5, 0, false, 7) + " " +
                        formatColumn(volumePct, 7, wide ? 0 : 1, true) + "% " +
                        formatColumn(pricePct, 7, wide ? 0 : 1, true) + "% ";
  out_.showText(wide ? "\r\n%-16s %-8s %s%5u " : "%-16s %-8s %s%5u ", security_.info.name.c_str(),
                security_.symbol.c_str(), columns.c_str(), static_cast<unsigned>(security_.info.recordCount));
  if (newHigh) {
    out_.setTextColour(platform::colour::kRiseOnVolume);
    out_.showText("%s ", "NH");
  }
  if (newLow) {
    out_.setTextColour(platform::colour::kFallOnVolume);
    out_.showText("%s ", "NL");
  }
  out_.setTextColour(platform::colour::kPlain);
  // The rest of the row is cleared so that no text from a longer earlier line is left on screen.
  if (outputWindow_ >= 0) program_.ui.clearToEndOfLine(outputWindow_);
  out_.showText("\n\r");
  if (s.SPLIT_NOTIFY == "Y") checkSplit(previous, latest);
}

void UpdateRun::checkSplit(const io::PriceRecord& previous, const io::PriceRecord& latest) {
  // Zero volume, a flat bar, or a close not above 1 (NaN included, because of the negated
  // comparison) is never reported as a split.
  if (latest.volume == 0.0f) return;
  if (latest.high == latest.close && latest.close == latest.low) return;
  if (!(previous.close > 1.0f) || !(latest.close > 1.0f)) return;
  int16_t first = 0, second = 0;
  if (!orderedSplitRatio(previous.close, latest.close, first, second)) return;
  char ratio[32] = "";
  // The ratio is printed only when both terms are nonzero; otherwise the message names a split
  // without one.
  if (first != 0 && second != 0) std::snprintf(ratio, sizeof ratio, "%d:%d ", first, second);
  // The date shown is the last close before the jump.
  std::string date = io::writeDate(previous.date);
  out_.reportText(
      "QMX - Security %s (%s) in directory %s \r\n      has a possible %sStock Split as of %s\r\n"
      "      Previous Close %8.3f Latest Close %8.3f\n",
      security_.symbol.c_str(), security_.info.name.c_str(), directories_[security_.directory].path.c_str(), ratio,
      date.c_str(), previous.close, latest.close);
  ++counters_.splits;
}

}  // namespace qmx::run
