/*
 * Runs the interactive maintenance screens: a list of configured data directories with an entry
 * for creating one, then a chosen directory's securities with edit, rename, delete, split and add
 * actions, and a price-record browser. A directory is entered only after its run lock is taken and
 * changes left by a stopped run are put back. All changes go through Changes, which opens the
 * directory over a journal and commits after each user action. When a commit fails, it rereads the
 * directory and any open price file. DateField makes typed dates show as MM/DD/YYYY before a form
 * takes them.
 */
#include "maint/file_maintenance.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "io/dates.h"
#include "io/new_directory.h"
#include "maint/price_edits.h"
#include "platform/dos_path.h"
#include "platform/journal_env.h"
#include "platform/run_lock.h"
#include "run/update_run.h"

namespace qmx::maint {

namespace {

// A security's whole name, as EMASTER and XMASTER keep it.
constexpr int kNameWidth = 45;

using platform::FormField;
using platform::FormResult;

// Removes leading and trailing spaces only; a string of spaces becomes empty.
std::string trim(std::string text) {
  size_t start = text.find_first_not_of(' ');
  text.erase(0, start == std::string::npos ? text.size() : start);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The prompt starts in column 2 and the input in column 22 of the same row, so all prompts and
// inputs line up.
FormField entry(const std::string& prompt, int row, const std::string& templ, const std::string& value) {
  FormField f;
  f.prompt = prompt;
  f.row = row;
  f.column = 2;
  f.fieldRow = row;
  f.fieldColumn = 22;
  f.templ = templ;
  f.value = value;
  return f;
}

// Uses a fixed count of decimals; for example, 12.5 with 3 decimals gives "12.500".
std::string number(float value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Dates in the forms are typed month first, as the field shows them:
// MMDDYY, MMDDYYY, MMDDYYYY, MM/DD/YY, MM/DD/YYY or MM/DD/YYYY. One that
// is no date is named in a message and nothing is taken from it.
bool readFormDate(platform::Ui& ui, int currentYear, const std::string& typed, float& date) {
  std::string text = trim(typed);
  // Digits alone stand for the slashed form in the same order, not for
  // the year-first digits of the quote files.
  if (text.size() >= 6 && text.size() <= 8 && text.find_first_not_of("0123456789") == std::string::npos)
    text = text.substr(0, 2) + "/" + text.substr(2, 2) + "/" + text.substr(4);
  std::string problem;
  if (io::readDate(text, currentYear, date, &problem)) return true;
  if (text.empty())
    ui.messageBox("A date is needed (MM/DD/YYYY)");
  else if (problem.rfind("not a date", 0) == 0)
    ui.messageBox(trim(typed) + " is not a date (MM/DD/YYYY)");
  else
    ui.messageBox(problem);
  return false;
}

// A date field of a form. Its first key after it is entered replaces the
// date shown, since typing a shorter form over MM/DD/YYYY would keep the
// old year's digits. The form takes the date only once it shows it as
// read (MM/DD/YYYY), so that a two-digit year is seen before it is stored.
class DateField {
 public:
  DateField(platform::Ui& ui, int currentYear) : ui_(ui), currentYear_(currentYear) {}

  // The template allows ten characters, each a digit or a slash. Entering the field marks it
  // fresh, and leaving it rewrites the text through normalise.
  FormField field(const std::string& prompt, int row, const std::string& value) {
    std::string templ;
    for (int i = 0; i < 10; ++i) templ += "<0123456789/>";
    FormField f = entry(prompt, row, templ, value);
    f.before = [this](std::string&) {
      fresh_ = true;
      return false;
    };
    f.after = [this](std::string& text) { return normalise(text); };
    return f;
  }

  // The form's key hook, the field standing at `index`.
  std::function<bool(platform::Key, size_t, std::vector<FormField>&)> hook(size_t index) {
    // Acts only on the date field. If the first key after entering is a digit, it clears the old
    // date so typing starts anew. On accept, a bad date returns true so the form stays, and so
    // does a good date whose text was rewritten, so the user sees the date as read before a second
    // accept stores it.
    return [this, index](platform::Key key, size_t current, std::vector<FormField>& fields) {
      if (current != index) return false;
      std::string& value = fields[index].value;
      bool fresh = std::exchange(fresh_, false);
      char c = platform::keyChar(key);
      if (fresh && key == platform::charKey(c) && c >= '0' && c <= '9') value.clear();
      if (!platform::isAccept(key)) return false;
      std::string shown = value;
      if (!normalise(value)) return true;
      return value != shown;
    };
  }

  // The date a field holds once its form is accepted.
  bool read(const std::string& value, float& date) { return readFormDate(ui_, currentYear_, value, date); }

 private:
  // A readable date is rewritten the way writeDate shows it. An unreadable one leaves the value as
  // typed and returns false after readFormDate has shown its message.
  bool normalise(std::string& value) {
    float date;
    if (!read(value, date)) return false;
    value = io::writeDate(date);
    return true;
  }

  platform::Ui& ui_;
  int currentYear_;
  // Set when the field is entered and cleared by the next key the hook sees.
  bool fresh_ = false;
};

// The numbers of a price record as the record form shows them. A price
// may be below zero (a spread), a count may not.
struct RecordNumber {
  const char* prompt;
  // Member pointer to the PriceRecord field that this form row edits.
  float io::PriceRecord::*value;
  int decimals;
  // Lower bound of the field's range: -FLT_MAX for prices, 0 for volume and open interest.
  float minimum;
};
// This order is the form's row order from row 3 down, and recordForm reads the values back by the
// same index.
constexpr RecordNumber kRecordNumbers[] = {
    {"High", &io::PriceRecord::high, 3, -FLT_MAX},   {"Low", &io::PriceRecord::low, 3, -FLT_MAX},
    {"Close", &io::PriceRecord::close, 3, -FLT_MAX}, {"Volume", &io::PriceRecord::volume, 0, 0},
    {"Open", &io::PriceRecord::open, 3, -FLT_MAX},   {"Open Interest", &io::PriceRecord::openInterest, 0, 0},
};

// The record form; false when cancelled.
bool recordForm(run::Program& program, int number_, io::PriceRecord& record) {
  // Row 1 shows the record number read-only, row 2 the date (blank when the record has none), and
  // rows 3 to 8 the six numbers. The date field is at index 1, which is the index given to the key
  // hook.
  auto& ui = program.ui;
  DateField date(ui, program.env.localTime().year);
  std::vector<FormField> f;
  f.push_back(entry("Record #", 1, "9999", std::to_string(number_)));
  f[0].readOnly = true;
  f.push_back(date.field("Date (MM/DD/YYYY)", 2, record.date > 0.0f ? io::writeDate(record.date) : ""));
  constexpr size_t kFirstNumber = 2;
  int row = 3;
  for (const auto& n : kRecordNumbers) {
    f.push_back(entry(n.prompt, row++, std::string(12, '*'), number(record.*n.value, n.decimals)));
    f.back().setRange(n.minimum, FLT_MAX);
  }
  if (ui.runForm(4, 10, 15, 60, "Price Record", f, {}, date.hook(1)) != FormResult::Accepted) return false;
  // The date is read again here for its value. A false return keeps the caller from writing the
  // record.
  if (!date.read(f[1].value, record.date)) return false;
  for (size_t i = 0; i < std::size(kRecordNumbers); ++i)
    record.*kRecordNumbers[i].value = std::strtof(f[kFirstNumber + i].value.c_str(), nullptr);
  return true;
}

// The directory the screens work on, through the journal: each change the
// user makes reaches the disk whole, or not at all, before the screens go on.
class Changes {
 public:
  // journal_ is declared before dir_, so it is built first and the directory is opened through it,
  // and dir_ is destroyed before the journal it writes through.
  Changes(run::Program& program, int type, const std::string& path)
      : program_(program), journal_(program.env, run::kJournalFile), type_(type), path_(path) {
    dir_ = io::openDirectory(type, path, journal_);
  }
  io::DataDirectory* directory() { return dir_.get(); }

  // Makes the last change durable. On a failure the change is put back,
  // the message says why, and the directory (and `file`, a security's open
  // price file) are read again as the disk holds them.
  bool save(io::PriceFile* file = nullptr, const io::SecurityInfo* info = nullptr) {
    // The price file is flushed first so that its buffered changes are among what the commit
    // stores.
    if (file) file->flush();
    std::string error;
    platform::CommitResult result = journal_.commit(error);
    if (result == platform::CommitResult::Committed) {
      if (error.empty()) return true;
      program_.ui.messageBox("The change is stored, but " + error);
      return false;
    }
    if (result == platform::CommitResult::JournalKept) {
      program_.ui.messageBox("The change is on the disk, but " + error +
                             "; unless another change is stored first, the next run puts it back");
      return false;
    }
    // Any other result means the change was not stored. An open indexed directory is closed and
    // reopened to reread it, and the price file is reopened only if its security is still found.
    program_.ui.messageBox("The change was not stored: " + error);
    auto* indexed = dynamic_cast<io::IndexedDirectory*>(dir_.get());
    if (indexed && indexed->isOpen()) {
      indexed->close();
      indexed->open();
    }
    if (file && info) {
      file->close();
      if (dir_->findWithPeriodicity(info->symbol, info->periodicity)) file->open();
    }
    return false;
  }

 private:
  run::Program& program_;
  platform::JournalEnv journal_;
  int type_;
  std::string path_;
  std::unique_ptr<io::DataDirectory> dir_;
};

// newPriceFile has no arguments, so the file it opens is the security that findWithPeriodicity has
// just found. Returns null when the security is gone or its file does not open.
std::unique_ptr<io::PriceFile> openSelected(io::DataDirectory& dir, const io::SecurityInfo& info) {
  if (!dir.findWithPeriodicity(info.symbol, info.periodicity)) return nullptr;
  auto file = dir.newPriceFile();
  if (!file->open()) return nullptr;
  return file;
}

// Asks for a split date and a ratio, each from 1 to 9999, and applies manualSplit at the record
// with that date. The split is committed with the file so that a failure rereads it, and a last
// commit follows the close.
void manualSplitForm(run::Program& program, Changes& changes, const io::SecurityInfo& info) {
  auto file = openSelected(*changes.directory(), info);
  if (!file) return;
  DateField date(program.ui, program.env.localTime().year);
  std::vector<FormField> f;
  f.push_back(date.field("Date of split", 1, ""));
  f.push_back(entry("Split", 2, "9999", ""));
  f.push_back(entry("For", 3, "9999", ""));
  f[1].setRange(1, 9999);
  f[2].setRange(1, 9999);
  float when = 0.0f;
  if (program.ui.runForm(6, 15, 12, 60, "Split Security", f, {}, date.hook(0)) == FormResult::Accepted &&
      date.read(f[0].value, when)) {
    if (!file->findDate(when))
      program.ui.messageBox("No price record is dated " + io::writeDate(when));
    else if (manualSplit(*file, when, std::atoi(f[1].value.c_str()), std::atoi(f[2].value.c_str())))
      changes.save(file.get(), &info);
  }
  file->close();
  changes.save();
}

void automaticSplit(run::Program& program, Changes& changes, const io::SecurityInfo& info) {
  auto file = openSelected(*changes.directory(), info);
  if (!file) return;
  auto& ui = program.ui;
  // splitScan works through three callbacks. The first asks about each proposed split: Yes, No,
  // View Data, or anything else stops. The second lets the user edit the ratio and returns false
  // to skip it. The third shows the record list at a given record, committing before it and after
  // each edit.
  splitScan(
      *file,
      [&](const SplitProposal& p) {
        char ratio[32] = "";
        // A ratio is shown only when both numbers are known; otherwise the message reads just
        // "Possible split".
        if (p.numerator != 0 && p.denominator != 0)
          std::snprintf(ratio, sizeof ratio, " %d for %d", p.numerator, p.denominator);
        char text[256];
        std::snprintf(text, sizeof text,
                      "Possible%s split detected on %s:\r\nPrevious Close  :   %7.3f \r\nFollowing Close :   %7.3f",
                      ratio, io::writeDate(p.later.date).c_str(), p.earlier.close, p.later.close);
        switch (ui.choose(text, {"Yes", "No", "View Data\r\n"}, 0)) {
          case 0:
            return ScanAnswer::Yes;
          case 1:
            return ScanAnswer::No;
          case 2:
            return ScanAnswer::View;
          default:
            return ScanAnswer::Stop;
        }
      },
      [&](SplitProposal& p) {
        // Unpadded, so that typing inserts into the number.
        std::string split = std::to_string(p.numerator);
        // A zero denominator is shown as 1 so that the For field starts inside its range of 1 to
        // 9999.
        std::string forEach = std::to_string(p.denominator == 0 ? 1 : p.denominator);
        std::vector<FormField> f;
        f.push_back(entry("Symbol", 1, "????????", info.symbol));
        f[0].readOnly = true;
        f.push_back(entry(info.name, 2, "", ""));
        f[1].readOnly = true;
        f.push_back(entry("Date of split", 3, "??????????", io::writeDate(p.later.date)));
        f[2].readOnly = true;
        f.push_back(entry("Split", 4, "%%%%", split));
        f.push_back(entry("For", 5, "%%%%", forEach));
        f[3].setRange(0, 9999);  // 0: no split after all
        f[4].setRange(1, 9999);
        if (ui.runForm(6, 15, 14, 60, "Split Security", f) != FormResult::Accepted) return false;
        p.numerator = std::atoi(f[3].value.c_str());
        p.denominator = std::atoi(f[4].value.c_str());
        return p.numerator != 0;
      },
      [&](int record) {
        changes.save(file.get(), &info);
        recordList(program, *file, info, record, [&] { return changes.save(file.get(), &info); });
      });
  // Commits what the scan changed while the file is still open, then once more after the close.
  changes.save(file.get(), &info);
  file->close();
  changes.save();
}

// Any answer but "N" to Include Open gives 7 fields, and "N" gives 5. The new security is daily,
// with first and last dates set to today. An empty symbol adds nothing.
void addSecurityForm(run::Program& program, Changes& changes) {
  io::DataDirectory& dir = *changes.directory();
  std::vector<FormField> f;
  f.push_back(entry("Security Symbol", 1, "????????", ""));
  f.push_back(entry("Full Description", 2, std::string(kNameWidth, '*'), ""));
  f.push_back(entry("Include Open?", 3, "Y", "Y"));
  if (program.ui.runForm(6, 5, 12, 70, "Add Security", f) != FormResult::Accepted) return;
  io::SecurityInfo info;
  info.symbol = trim(f[0].value);
  if (info.symbol.empty()) return;
  info.name = trim(f[1].value);
  info.fieldCount = static_cast<uint8_t>(f[2].value == "N" ? 5 : 7);
  info.periodicity = 'D';
  info.firstDate = info.lastDate = io::today(program.env);
  if (!dir.addSecurity(info)) program.ui.messageBox("Unable to add security");
  changes.save();
}

void renameForm(run::Program& program, Changes& changes, const io::SecurityInfo& info) {
  io::DataDirectory& dir = *changes.directory();
  std::vector<FormField> f;
  f.push_back(entry("New Symbol", 1, "????????", info.symbol));
  f.push_back(entry("Full Description", 2, std::string(kNameWidth, '*'), info.name));
  if (program.ui.runForm(6, 5, 11, 70, "Rename Security", f) != FormResult::Accepted) return;
  io::SecurityInfo renamed = info;
  renamed.symbol = trim(f[0].value);
  renamed.name = trim(f[1].value);
  // An emptied symbol is refused before the directory is asked to rename.
  if (renamed.symbol.empty() || !dir.renameSecurity(info, renamed)) program.ui.messageBox("Unable to rename security");
  changes.save();
}

// Each pass rebuilds the whole list from the directory, so the result of the last action shows at
// once. describeFull fills each line's dates, file name and field count.
void securityList(run::Program& program, Changes& changes, const std::string& path) {
  io::DataDirectory& dir = *changes.directory();
  auto& ui = program.ui;
  int selected = 0;
  for (;;) {
    std::vector<io::SecurityInfo> securities;
    std::vector<std::string> lines;
    dir.seek(1, 0);
    io::SecurityInfo info;
    while (dir.next(info)) {
      io::SecurityInfo full = info;
      dir.describeFull(full);
      char line[160];
      std::snprintf(line, sizeof line, "%-16.16s %-8s %10s %10s %-13s   %c      %d", full.name.c_str(),
                    full.symbol.c_str(), io::writeDate(full.firstDate).c_str(), io::writeDate(full.lastDate).c_str(),
                    full.fileName.c_str(), static_cast<char>(full.periodicity), full.fieldCount);
      securities.push_back(full);
      lines.push_back(line);
    }
    // An empty directory still gets one line, so the list can be shown and Add can be reached.
    if (lines.empty()) lines.push_back("    (no securities)");
    std::vector<std::string> headings{"Full             Security       Start        End",
                                      "Security Name    Symbol         Date       Date File          Period Fields",
                                      "---------------- -------- ---------- ---------- ------------- ------ ------"};
    platform::Key key = ui.browseList("Directory Display for " + path, headings, lines, selected,
                                      {platform::kKeyEnter, platform::kKeyF10});
    if (key == platform::kKeyEsc) return;
    // selected can point past the securities when the only line is the placeholder.
    bool have = static_cast<size_t>(selected) < securities.size();
    std::vector<std::string> actions{"Edit", "Rename", "Delete!", "Stock Split: Automatic", "Stock Split: Manual",
                                     "Add"};
    int action = ui.pickList("  Security " + (have ? securities[static_cast<size_t>(selected)].symbol : std::string()),
                             actions, 0);
    // Add needs no selected security; every other action needs one.
    if (action == 5) {
      addSecurityForm(program, changes);
      continue;
    }
    if (action < 0 || !have) continue;
    io::SecurityInfo chosen = securities[static_cast<size_t>(selected)];
    switch (action) {
      case 0:
        if (auto file = openSelected(dir, chosen)) {
          // Edits inside the list are committed one by one through the callback; after the list
          // returns, the file is closed and committed once more.
          recordList(program, *file, chosen, 1, [&] { return changes.save(file.get(), &chosen); });
          file->close();
          changes.save();
        }
        break;
      case 1:
        renameForm(program, changes, chosen);
        break;
      case 2: {
        std::string question = "Delete Security File for \r\n" + chosen.symbol + " (" + chosen.name + ")?";
        // The default answer is No, at index 1.
        if (ui.choose(question, {"Yes", "No"}, 1) == 0) {
          if (!dir.deleteSecurity(chosen)) ui.messageBox("Unable to delete security");
          changes.save();
        }
        break;
      }
      case 3:
        automaticSplit(program, changes, chosen);
        break;
      case 4:
        manualSplitForm(program, changes, chosen);
        break;
      default:
        break;
    }
  }
}

}  // namespace

// Each pass rereads every record of the file and shows one line per record, with as many columns
// as the field count allows. Enter edits the selected record in place. Insert adds a record after
// it, or first when the file is empty. Delete removes it. Each change is followed by the caller's
// save.
void recordList(run::Program& program, io::PriceFile& file, const io::SecurityInfo& info, int start,
                const std::function<bool()>& save) {
  auto saved = [&] {
    if (save) save();
  };
  auto& ui = program.ui;
  int selected = std::max(0, start - 1);
  // Daily files of six fields hold the open too, of seven the open
  // interest; an intraday file holds its time before those.
  bool intraday = info.periodicity == 'I';
  // For example, a daily count of 7 gives extra = 2, so open and open interest both show. A daily
  // count of 5 gives 0, so neither shows. An intraday count of 7 gives 1, so only the open shows.
  int extra = info.fieldCount - (intraday ? 6 : 5);
  bool withOpen = extra >= 1;
  bool seven = extra >= 2;
  for (;;) {
    auto records = readAll(file);
    std::vector<std::string> lines;
    for (size_t i = 0; i < records.size(); ++i) {
      const auto& r = records[i];
      char line[160];
      std::string when = io::writeDate(r.date);
      if (intraday) {
        char time[16];
        std::snprintf(time, sizeof time, " %06ld", std::lround(r.time));
        when += time;
      }
      int n = std::snprintf(line, sizeof line, " %4d   %10s  %7.3f  %7.3f  %7.3f  %7.0f", static_cast<int>(i + 1),
                            when.c_str(), r.high, r.low, r.close, r.volume);
      // Each append first checks that the line still has room, since snprintf returns the length
      // it wanted, which can exceed the buffer.
      if (withOpen && n > 0 && static_cast<size_t>(n) < sizeof line)
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "  %7.3f", r.open);
      if (seven && n > 0 && static_cast<size_t>(n) < sizeof line)
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "  %7.0f", r.openInterest);
      lines.push_back(line);
    }
    std::string heading = intraday ? " Record    Date    Time        High      Low    Close   Volume   "
                                   : " Record    Date         High      Low    Close   Volume   ";
    if (withOpen) heading += "  Open  ";
    if (seven) heading += "  Opn/Int";
    std::vector<std::string> headings{heading};
    platform::Key key = ui.browseList(info.symbol + " (" + info.name + ")", headings, lines, selected,
                                      {platform::kKeyEnter, platform::kKeyInsert, platform::kKeyDelete});
    if (key == platform::kKeyEsc) return;
    // The 1-based number of the selected line.
    int record = selected + 1;
    bool have = static_cast<size_t>(selected) < records.size();
    if (key == platform::kKeyEnter && have) {
      io::PriceRecord r = records[static_cast<size_t>(selected)];
      if (recordForm(program, record, r) && file.seek(record, 0)) {
        file.writePrice(r);
        saved();
      }
    } else if (key == platform::kKeyInsert) {
      io::PriceRecord r = have ? records[static_cast<size_t>(selected)] : io::PriceRecord{};
      if (have) {
        // Proposes the weekday after the selected record's date and refuses it when the next
        // record already has that date.
        r.date = io::nextWeekday(r.date);
        if (static_cast<size_t>(record) < records.size() && records[static_cast<size_t>(record)].date == r.date) {
          ui.messageBox("The following date (" + io::writeDate(r.date) + ") is already in use");
          continue;
        }
      }
      // With a record selected, inserts after it and then selects the new line at index record. In
      // an empty file it seeks to 0 and inserts the first record.
      if (recordForm(program, record + 1, r) && file.seek(have ? record : 0, 0) && file.insertAfter(r)) {
        selected = have ? record : 0;
        saved();
      }
    } else if (key == platform::kKeyDelete && have) {
      if (file.seek(record, 0) && file.deleteCurrent()) saved();
    }
  }
}

void fileMaintenance(run::Program& program) {
  auto& ui = program.ui;
  auto& s = program.settings;
  for (;;) {
    std::vector<std::string> items;
    for (const auto& path : s.DATA_DIR) {
      // The list ends at the first empty DATA_DIR slot, and New Directory is always last.
      if (path.empty()) break;
      items.push_back(path);
    }
    items.push_back("New Directory");
    int chosen = ui.pickList("Directory List Selection", items, 0);
    if (chosen < 0) return;
    if (static_cast<size_t>(chosen) == items.size() - 1) {
      std::vector<FormField> f;
      f.push_back(entry("Full Directory Path", 1, std::string(39, 'F'), ""));
      // The field accepts a path of up to PATH_MAX characters.
      f.back().maxLength = PATH_MAX;
      f.push_back(entry("Type", 2, "AAAA", "MSP"));
      if (ui.runForm(6, 5, 11, 70, "Create a new Data Directory", f) != FormResult::Accepted) continue;
      std::string saveError, failure;
      if (io::createDataDirectory(s, f[0].value, trim(f[1].value), program.env, &saveError, &failure) < 0) {
        ui.messageBox(failure);
        continue;
      }
      // Even when qmx.cnf could not be saved, the directory is in the settings, so the tickers
      // learn the new list and the save error is reported only as a message.
      program.tickers.setDirectoryList(s.DATA_DIR, s.DATA_FORMAT_CODE);
      if (!saveError.empty()) ui.messageBox("Unable to save qmx.cnf: " + saveError);
      continue;
    }
    const std::string& path = s.DATA_DIR[static_cast<size_t>(chosen)];
    // Not while a run works on it, from here or another working directory.
    platform::RunLock lock(program.env);
    std::string lockError;
    if (lock.acquire(path, lockError) == platform::LockResult::Busy) {
      ui.messageBox(lockError);
      continue;
    }
    // Changes left by a stopped run are put back before the directory is opened, so the screens
    // never start from a half-applied change.
    if (run::recoverPendingChanges(program) != 0) {
      ui.messageBox("Unable to put back what a stopped run left changed; see QMX.LOG");
      continue;
    }
    // Declared after lock, so it is destroyed first and the directory is closed before the lock is
    // released.
    Changes changes(program, s.DATA_FORMAT_CODE[static_cast<size_t>(chosen)], path);
    if (!changes.directory()) {
      ui.messageBox("Unable to open " + path);
      continue;
    }
    securityList(program, changes, path);
  }
}

}  // namespace qmx::maint
