#include "run/update_run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "convert/converter.h"
#include "convert/file_date.h"
#include "download/download_driver.h"
#include "io/dates.h"
#include "io/new_directory.h"
#include "platform/dos_path.h"
#include "platform/text_file.h"
#include "quotes/quote_layout.h"
#include "quotes/quote_line.h"
#include "run/command_line.h"

namespace qmx::run {

namespace {

constexpr platform::Attribute kHeaderAttribute = platform::colour::kRunHeading;
constexpr int kBorderStyle = 5;
constexpr int kMaxQuoteLine = 511;

// Securities between two commits: each commit costs a journal sync and a
// sync of the files, so a daily run of thousands of securities pays a few
// of them instead of one per security. A batch that fails is put back
// whole, so it is not made larger than that.
constexpr size_t kBatchSecurities = 1000;
constexpr size_t kBatchBytes = 16u << 20;

}  // namespace

UpdateRun::UpdateRun(Program& program)
    : program_(program),
      dataLock_(program.env),
      out_(program.output),
      settings_(program.settings),
      journal_(program.env, kJournalFile),
      index_(journal_),
      batchSize_(kBatchSecurities),
      // A commit holds every file of its batch open at once, beside what
      // the run and its caller hold: half the limit leaves room for both.
      batchFiles_(static_cast<size_t>(std::max(16L, platform::openFileLimit() / 2 - 64))) {
  quoteFile_.currentYear = program.env.localTime().year;
  index_.setLog([this](const std::string& text) { out_.logString(text); });
  // The batch's price files stay open from their update to the commit,
  // which then opens none of them a second time.
  journal_.setKeptHandles(batchFiles_);
  merge_ = SecurityMerge([this](MergeNote kind, const std::string& text) {
    if (kind == MergeNote::Problem) {
      out_.reportText("%s", text.c_str());
      return;
    }
    if (outputWindow_ >= 0) program_.ui.clearToEndOfLine(outputWindow_);
    out_.showText("%s", text.c_str());
  });
}

UpdateRun::~UpdateRun() { closeEverything(); }

namespace {

// The data directories the settings name and the program still uses.
std::vector<std::string> dataDirectories(const Program& program) {
  std::vector<std::string> paths;
  for (int i = 0; i < utl::kMaxDataDirectories; ++i) {
    const std::string& path = program.settings.DATA_DIR[static_cast<size_t>(i)];
    if (!path.empty() && !program.droppedDirectories[static_cast<size_t>(i)]) paths.push_back(path);
  }
  return paths;
}

}  // namespace

bool lockDataDirectories(Program& program, platform::RunLock& lock) {
  std::string error;
  std::vector<platform::UnlockedDirectory> unlocked;
  if (!platform::lockDataDirectories(lock, dataDirectories(program), error, unlocked)) {
    program.output.endingError("QMX - %s\r\n", error.c_str());
    return false;
  }
  for (const auto& u : unlocked)
    program.output.logText("QMX - No lock is held on %s: %s\r\n", u.directory.c_str(), u.error.c_str());
  return true;
}

int recoverPendingChanges(Program& program) {
  auto& env = program.env;
  auto& out = program.output;
  // Nobody else may be writing the files that are put back.
  platform::RunLock lock(env);
  auto lockAll = [&lock](const std::vector<std::string>& directories, std::string& error) {
    for (const auto& directory : directories) {
      if (lock.acquire(directory, error) == platform::LockResult::Busy) return false;
    }
    return true;
  };
  // Our own settings name these: a journal of ours may put back files
  // there even where no note could be made.
  std::vector<std::string> trusted;
  for (const auto& directory : dataDirectories(program)) trusted.push_back(env.absolute(directory));
  auto failed = [&](const std::string& error) {
    if (error.rfind("Another QMX run", 0) == 0) {
      out.endingError("QMX - %s\r\n", error.c_str());
      return static_cast<int>(kExitLocked);
    }
    out.endingError("QMX - Unable to put back the files a stopped run left changed: %s\r\n", error.c_str());
    out.endingError("      Nothing is written until they are; the journal keeps what is needed.\r\n");
    return static_cast<int>(kExitWriteFailed);
  };
  // A journal or note that is not plainly ours is never acted on: anyone
  // who may write a shared directory can place one.
  auto refused = [&](const std::string& why, const std::string& files) {
    out.endingError("QMX - %s: QMX puts back nothing from it\r\n", why.c_str());
    if (why.find("belongs to another user") != std::string::npos) {
      // A directory shared with another user whose run stopped there: its
      // files go back only when that user's next run puts them back, and
      // anything written here first would be undone then.
      out.endingError("      Nothing is written until the other user's next QMX run has put back what it left\r\n");
    } else {
      out.endingError("      Nothing is written until that is dealt with: if no run of yours left it, delete %s\r\n",
                      files.c_str());
    }
    return static_cast<int>(kExitWriteFailed);
  };
  auto recoverJournal = [&](const std::string& journal, const std::string& note, int& restored) {
    std::string error;
    restored = platform::JournalEnv::recover(env, journal, error, lockAll, trusted);
    if (restored == platform::JournalEnv::kRefused)
      return refused("The journal " + error, note.empty() ? journal : journal + " and " + note);
    if (restored < 0) return failed(error);
    return 0;
  };
  std::string own = env.absolute(kJournalFile);
  platform::FileStatus st;
  if (env.linkStatus(kJournalFile, st)) {
    if (!lockDataDirectories(program, lock)) return kExitLocked;
    int restored = 0;
    if (int code = recoverJournal(kJournalFile, "", restored); code != 0) return code;
    if (restored > 0)
      out.logText(
          "QMX - A run that stopped while writing left changes to %d file%s; they were put back as they were "
          "before it (%s)\r\n",
          restored, restored == 1 ? "" : "s", kJournalFile);
  }
  // Runs from other working directories that died while writing to ours
  // left a note there: their journals are put back before we read.
  std::set<std::string> recovered;
  for (const auto& directory : dataDirectories(program)) {
    std::string temporary = platform::joinPath(directory, platform::kJournalNoteTemporary);
    if (env.linkStatus(temporary, st) && env.ownFileProblem(temporary).empty()) {
      // A note a stopped run was writing; never one a run working there
      // now is writing.
      std::string error;
      if (lock.acquire(directory, error) == platform::LockResult::Busy) {
        out.endingError("QMX - %s\r\n", error.c_str());
        return kExitLocked;
      }
      env.remove(temporary);
    }
    platform::JournalNote note = platform::JournalEnv::readNote(env, directory);
    if (!note.present) continue;
    std::string notePath = platform::joinPath(directory, platform::kJournalNote);
    if (!note.problem.empty()) return refused(notePath + " " + note.problem, notePath);
    if (note.empty) {
      // Made by a run that stopped before it wrote a word of it, and so
      // before it changed any file.
      if (env.remove(notePath) == 0 && env.syncDirectory(directory) == 0)
        out.logText("QMX - An empty %s, left by a run that stopped before it changed anything, was removed\r\n",
                    notePath.c_str());
      continue;
    }
    const std::string& journal = note.journal;
    std::string home = journal.substr(0, journal.find_last_of('/'));
    // A journal put back for an earlier directory is gone: its notes in
    // the others are done with.
    if (recovered.count(journal)) {
      platform::JournalEnv::removeNote(env, directory, journal);
      continue;
    }
    if (!env.linkStatus(journal, st)) {
      // Its run cannot be asked: the changes it left may or may not be
      // undone one day. Nothing is written here until a person decides.
      // Our own journal too: a note outlives its journal only when the
      // journal was lost (a working directory on tmpfs, say), and the files
      // it guarded may be half written.
      out.endingError("QMX - %s holds changes pending from a run in %s whose journal %s is missing:\r\n",
                      directory.c_str(), home.c_str(), journal.c_str());
      out.endingError("      put that journal back, or delete %s to go on without it\r\n", notePath.c_str());
      return kExitWriteFailed;
    }
    std::string error;
    if (journal != own && lock.acquire(home.empty() ? "/" : home, error, false) == platform::LockResult::Busy) {
      // A run is working there: it puts back its own journal.
      out.endingError("QMX - %s\r\n", error.c_str());
      return kExitLocked;
    }
    int restored = 0;
    if (int code = recoverJournal(journal, notePath, restored); code != 0) return code;
    recovered.insert(journal);
    platform::JournalEnv::removeNote(env, directory, journal);
    if (restored > 0)
      out.logText(
          "QMX - A run from %s that stopped while writing left changes to %d file%s; they were put back as "
          "they were before it\r\n",
          home.c_str(), restored, restored == 1 ? "" : "s");
  }
  return 0;
}

bool UpdateRun::batchFull() const {
  return batch_.size() >= batchSize_ || journal_.pendingBytes() >= kBatchBytes ||
         journal_.pendingFiles() >= batchFiles_;
}

bool UpdateRun::commitChanges(bool last) {
  // The last commit also syncs a journal emptied without a sync.
  if (!journal_.pending() && !last) {
    batch_.clear();
    batchCounted_.clear();
    return true;
  }
  std::string error;
  std::string ix = journal_.pathOf(index_.ixPath()), db = journal_.pathOf(index_.dbPath());
  std::vector<std::string> dropped;
  // The symbol index is a cache: when it alone cannot be written, the
  // prices are still stored and the index is made again.
  platform::CommitResult result = journal_.commit(
      error, [&](const std::string& path) { return path == ix || path == db; }, &dropped, last);
  if (result == platform::CommitResult::Committed) {
    if (!error.empty()) {
      out_.reportText("QMX - %s\r\n", error.c_str());
      failed_ = true;
    }
    if (!dropped.empty()) leaveIndexOut();
    for (const auto& directory : journal_.unnotedDirectories()) {
      if (!unnotedReported_.insert(directory).second) continue;
      out_.logText(
          "QMX - No note of pending changes can be made in %s: should this run stop, a run from another "
          "working directory would not put back what it left there\r\n",
          directory.c_str());
    }
    committedBatch_.swap(batch_);
    batch_.clear();
    batchCounted_.clear();
    return true;
  }
  failed_ = true;
  out_.reportText("QMX - %s\r\n", error.c_str());
  if (result == platform::CommitResult::JournalKept) {
    // The new files are on the disk, but the journal that undoes them is
    // still there: the next run will take them back, so nothing of them
    // may be called stored.
    const auto& names = batch_.empty() ? committedBatch_ : batch_;
    std::string list;
    for (const auto& name : names) list += " " + name;
    out_.reportText(
        "QMX - These are on the disk now, but the next run puts them back as they were before this run "
        "(from %s); apply the quote file again after it:%s\r\n",
        kJournalFile, list.c_str());
    uncountBatch();
    batch_.clear();
    stopWriting_ = true;
    out_.reportText("QMX - No more files are written in this run\r\n");
    return false;
  }
  if (!batch_.empty()) {
    std::string names;
    for (const auto& name : batch_) names += " " + name;
    out_.reportText("QMX - Nothing of this was stored; left as they were:%s\r\n", names.c_str());
  }
  uncountBatch();
  batch_.clear();
  if (result == platform::CommitResult::Broken) {
    // The files could not even be put back: anything more written could
    // be lost with them. The next run puts them back first.
    stopWriting_ = true;
    out_.reportText("QMX - No more files are written in this run\r\n");
  }
  reopenAfterRollback();
  return false;
}

void UpdateRun::reopenAfterRollback() {
  for (auto& open : directories_) {
    open.directory.reset();
    open.directory =
        io::openDirectory(open.type, open.path, journal_, [this](const std::string& file, const std::string& what) {
          out_.logText("QMX - %s: %s\r\n", file.c_str(), what.c_str());
        });
  }
  // A directory that no longer opens is left out from here on.
  directories_.erase(
      std::remove_if(directories_.begin(), directories_.end(), [](const OpenDirectory& d) { return !d.directory; }),
      directories_.end());
  if (indexOpen_) {
    index_.closeIndex();
    journal_.discard();
    openSymbolIndex();
  }
}

int UpdateRun::openSymbolIndex() {
  bool doubleHashing = !settings_.HASH.empty() && std::toupper(static_cast<unsigned char>(settings_.HASH[0])) == 'D';
  int securities = 0;
  for (auto& open : directories_) securities += open.directory->securityCount();
  int result = index_.openIndex(settings_.MAX_SYMBOLS, doubleHashing, securities);
  indexOpen_ = result == 0;
  // A table that could not be made bigger is not trusted; the next run
  // makes it again.
  if (indexOpen_ && !index_.writeFailure().empty()) {
    indexWriteFailed(index_);
    leaveIndexOut();
  }
  return result;
}

void UpdateRun::leaveIndexOut() {
  // Its files now lag behind the price files: without QMXSYM.IX the next
  // run makes the index anew from the directories.
  if (indexOpen_) index_.closeIndex();
  indexOpen_ = false;
  journal_.discardFile(index_.ixPath());
  journal_.discardFile(index_.dbPath());
  if (program_.env.remove(index_.ixPath()) == 0) {
    out_.reportText("QMX - The symbol index is left out for the rest of this run; the next run makes it again\r\n");
  } else {
    out_.reportText("QMX - The symbol index is out of date: delete QMXSYM.IX and QMXSYM.DB before the next run\r\n");
  }
}

int UpdateRun::run(const std::vector<std::string>& args) {
  counters_ = {};
  indexFailure_.clear();
  failed_ = stopWriting_ = noAdding_ = downloadFailed_ = false;
  capturesToConvert_.clear();
  updatedFiles_.clear();
  batchCounted_.clear();
  out_.setAborted(false);
  program_.switches.waitForKey = false;
  if (settings_.LOG_APPEND != "Y") out_.clearLog();
  out_.logStartLine();
  // Today's date for the converters.
  platform::LocalTime now = program_.env.localTime();
  program_.converter.today = convert::TodayDate{now.year - 1900, now.month, now.day, now.weekday};
  try {
    execute(args);
  } catch (const RunAbort& abort) {
    closeEverything();
    if (abort.endProgram) {
      closeRunWindows();
      throw;
    }
    // A script must not read an aborted run as a success.
    options_.result = static_cast<int16_t>(abort.code);
  }
  // The run windows stay up for the user to read; whoever started the run
  // closes them (the menus after their key, batch mode with the screen).
  settings_.ONLY_CREATE_RPTS = 0;
  if (options_.result == 0 && (failed_ || !indexFailure_.empty())) options_.result = kExitWriteFailed;
  if (options_.result == 0 && downloadFailed_) options_.result = kExitDownloadFailed;
  if (options_.result == 0 && out_.aborted()) options_.result = kExitStoppedByUser;
  if (options_.result == 0 && counters_.refused > 0) options_.result = kExitRefusedLines;
  return options_.result;
}

void UpdateRun::execute(const std::vector<std::string>& args) {
  out_.setTextColour(platform::colour::kBright);
  if (settings_.ASCII_OUTPUT_FILE.empty()) settings_.ASCII_OUTPUT_FILE = "QMXASC.PRN";
  if (!settings_.F_TYPE.empty() && settings_.F_TYPE[0] == 'C') {
    settings_.FORMAT_FILE = "CMDLINE.FMT";
    QuoteLayout::writeFormatFile(settings_.FORMAT_FILE, settings_.ASCII_FORMAT_DEF, program_.env);
    program_.layout.loadLayout(settings_.FORMAT_FILE, program_.env);
  }
  options_ = RunOptions{};
  options_.quoteFile = settings_.ASCII_OUTPUT_FILE;
  // The windows come first, so that no message of the argument checks or
  // of a refused step is lost.
  openRunWindows();
  for (const auto& problem : program_.settingsProblems) out_.reportText("QMX - %s\r\n", problem.c_str());
  if (!args.empty() && args[0].empty()) options_.applyQuotes = !(args.size() > 1 && args[1] == "-r");
  examineArguments(program_, options_, args);

  bool straightToSummary = false;
  if (options_.downloadLine >= 1) straightToSummary = !download();
  if (!straightToSummary && options_.convertRaw) {
    convert::Converter converter(program_.env, program_.ui, out_, settings_, program_.switches, program_.converter,
                                 program_.layout);
    program_.converter.refusedQuotes = 0;
    const std::string& captures = capturesToConvert_.empty() ? settings_.RAW_QUOTE_FILE : capturesToConvert_;
    options_.result = static_cast<int16_t>(converter.convertCaptures(captures, options_.quoteFile));
    // Quotes the captures gave with impossible dates count as refused lines.
    counters_.refused += program_.converter.refusedQuotes;
    if (options_.convertOnly) return;
    converter.closeConvertWindows();
    out_.setOutputWindow(outputWindow_);
  }
  if (!straightToSummary) {
    if (options_.result == 0 && (!options_.quoteFile.empty() || settings_.ONLY_CREATE_RPTS == 1 ||
                                 options_.listUnupdated || options_.viewLog)) {
      // One run at a time on a data directory, whichever working directory
      // it is started from.
      if (!lockDataDirectories(program_, dataLock_)) throw RunAbort{kExitLocked};
      // What a stopped run left half written is put back before anything
      // else reads the files.
      if (int code = recoverPendingChanges(program_); code != 0) throw RunAbort{code};
      if (!openDirectories()) {
        // Directories that are there but cannot be read are no missing ones.
        if (failed_) throw RunAbort{kExitWriteFailed};
        program_.ui.messageBox("No historical data files defined..update abandoned");
        throw RunAbort{kAbortNoDirectory};
      }
      if (!out_.createReport()) {
        program_.ui.messageBox("Unable to open QMX.RPT");
        throw RunAbort{kExitReportFile, true};
      }
      out_.showText("QMX - Quote Update Summary Report in %s\r\n", platform::upperCase(kReportFile).c_str());
      if (openSymbolIndex() != 0) {
        if (!index_.openFailure().empty()) out_.reportText("QMX - Unable to open %s\r\n", index_.openFailure().c_str());
        program_.ui.messageBox("Cannot open QMXSYM1.* Increase FILES=");
        throw RunAbort{kExitSymbolIndex, true};
      }
      setUpMemory();
      if (settings_.VERIFY_IX != "N") verifyIndex();
      if (headerWindow_ >= 0) {
        program_.ui.clear(headerWindow_);
        program_.ui.writeAt(headerWindow_, 0, 0,
                            "COMPANY          SYMBOL    PRICE  CHANGE VOLUME   %VOL   %PRICE  QUOTES",
                            kHeaderAttribute);
        program_.ui.writeAt(headerWindow_, 1, 0,
                            "---------------- -------- ------ ------ ------  -------   ------ ------",
                            kHeaderAttribute);
      }
      if (outputWindow_ >= 0 && program_.ui.interactive()) program_.ui.clear(outputWindow_);
      if (settings_.ONLY_CREATE_RPTS == 1) {
        reportsOnlyPass();
      } else if (options_.applyQuotes || options_.convertRaw) {
        options_.result = static_cast<int16_t>(applyQuoteFiles(options_.quoteFile));
      }
      closeEverything();
    }
    if (options_.listUnupdated) showUnupdatedList();
    if (options_.viewLog) out_.viewFile(kLogFile);
  }
  writeSummary();
}

void UpdateRun::writeSummary() {
  IndexStatistics s = index_.statistics();
  double insertions = s.insertions;
  double searches = s.lookups;
  char text[400];
  std::snprintf(text, sizeof text,
                "QMX -      QMXSYM Index Table Statistics\r\n"
                "      Symbol Insertions : %6.0f (%5.2f probes each)\r\n"
                "      Symbol Searches   : %6.0f (%5.2f probes each)\r\n",
                insertions, insertions > 0 ? (insertions + s.insertionProbes) / insertions : 1.0, searches,
                searches > 0 ? (searches + s.lookupProbes) / searches : 1.0);
  out_.logString(text);
  out_.logText("      Index contains %ld items with space for %ld\r\n", static_cast<long>(s.items),
               static_cast<long>(s.capacity));
  char tail[80] = "\n";
  if (counters_.splits > 0)
    std::snprintf(tail, sizeof tail, " and %d possible split%s detected\r\n", counters_.splits,
                  counters_.splits == 1 ? "" : "s");
  // A log that lost lines is a run that did less than it says.
  if (!out_.logFailure().empty()) {
    out_.errorText("QMX - %s; what the run said is not all in it\r\n", out_.logFailure().c_str());
    failed_ = true;
  }
  char summary[400];
  int n = std::snprintf(summary, sizeof summary,
                        " Updated %d of %d Historical Data Files (%d duplicates) \r\n %d input symbols not found,"
                        " %d input lines refused %s ",
                        counters_.updated, counters_.dataFiles, counters_.duplicates, counters_.notFound,
                        counters_.refused, tail);
  std::snprintf(summary + n, sizeof summary - static_cast<size_t>(n),
                "------------------QMX Completed in %.2f seconds---------------------\r\n", out_.elapsedSeconds());
  if (out_.aborted()) {
    std::snprintf(summary + n, sizeof summary - static_cast<size_t>(n),
                  "------------------QMX Stopped by the user after %.2f seconds-----------\r\n", out_.elapsedSeconds());
  } else if (failed_ || !indexFailure_.empty() || downloadFailed_ ||
             (options_.result != 0 && options_.result != kExitRefusedLines)) {
    // "Completed" promises that every change is on the disk.
    std::snprintf(summary + n, sizeof summary - static_cast<size_t>(n),
                  "------------------QMX Ended with errors in %.2f seconds-----------------\r\n",
                  out_.elapsedSeconds());
  }
  out_.reportText("%s", summary);
  program_.lastSummary = summary;
}

void UpdateRun::openRunWindows() {
  auto& ui = program_.ui;
  if (headerWindow_ < 0) headerWindow_ = ui.openWindow(0, 0, 2, 79, kBorderStyle, kHeaderAttribute, kHeaderAttribute);
  if (outputWindow_ < 0) outputWindow_ = ui.openWindow(3, 0, 24, 79, kBorderStyle, kHeaderAttribute, kHeaderAttribute);
  out_.setOutputWindow(outputWindow_);
  if (outputWindow_ >= 0) ui.activate(outputWindow_);
}

void UpdateRun::closeRunWindows() {
  auto& ui = program_.ui;
  if (outputWindow_ >= 0) ui.closeWindow(outputWindow_);
  if (headerWindow_ >= 0) ui.closeWindow(headerWindow_);
  outputWindow_ = headerWindow_ = -1;
  out_.setOutputWindow(-1);
}

bool UpdateRun::openDirectories() {
  directories_.clear();
  if (settings_.DATA_DIR_LISTED > static_cast<size_t>(utl::kMaxDataDirectories)) {
    // Named at start-up; the securities of the others are not updated.
    out_.reportText("QMX - qmx.cnf lists %d data directories; only the first %d are updated\r\n",
                    static_cast<int>(settings_.DATA_DIR_LISTED), utl::kMaxDataDirectories);
    failed_ = true;
  }
  for (int i = 0; i < utl::kMaxDataDirectories; ++i) {
    const std::string& path = settings_.DATA_DIR[static_cast<size_t>(i)];
    if (path.empty() || program_.droppedDirectories[static_cast<size_t>(i)]) continue;
    int type = settings_.DATA_FORMAT_CODE[static_cast<size_t>(i)];
    if (type == io::kUnknownDirectory) {
      // Named at start-up; a run that leaves a directory out is no success.
      out_.reportText("QMX - %s is of no known format; its securities are not updated\r\n", path.c_str());
      failed_ = true;
      program_.droppedDirectories[static_cast<size_t>(i)] = true;
      continue;
    }
    auto directory = io::makeDirectory(type, path, journal_);
    if (directory) {
      directory->setDamageReporter([this](const std::string& file, const std::string& what) {
        out_.logText("QMX - %s: %s\r\n", file.c_str(), what.c_str());
      });
      if (!directory->open()) {
        if (!directory->openFailure().empty()) {
          // It is there but cannot be read, written or trusted: its
          // securities are not missing, and nothing may be added in their
          // place.
          out_.reportText("\r\nQMX - Unable to read %s; the securities of %s are left as they were\r\n",
                          directory->openFailure().c_str(), path.c_str());
          failed_ = true;
          noAdding_ = true;
          continue;
        }
        directory.reset();
      } else if (directory->listDamaged()) {
        out_.reportText(
            "\r\nQMX - The list of securities in %s is damaged (see QMX.LOG): securities past the "
            "damage are not updated and none is added\r\n",
            path.c_str());
        failed_ = true;
        noAdding_ = true;
      }
    }
    if (!directory) {
      out_.reportText("\r\nQMX - No historical data files found in (%s).\r\n", platform::upperCase(path).c_str());
      out_.reportText("      Historical data updating will not take place.\r\n");
      // Not used again while the program runs; the setting itself stays,
      // so a directory that is back next time is not lost from qmx.cnf.
      program_.droppedDirectories[static_cast<size_t>(i)] = true;
      continue;
    }
    directories_.push_back(OpenDirectory{std::move(directory), path, type});
  }
  return !directories_.empty();
}

void UpdateRun::closeSecurity() {
  if (security_.file && !security_.file->close()) {
    // The records are written but not the count or the directory entry
    // that name them: the batch goes back whole.
    out_.reportText("QMX - Unable to write the count or the directory entry of %s\r\n",
                    security_.file->filePath().c_str());
    security_.file.reset();
    abandonBatch({});
  }
  security_.file.reset();
  merge_.clear();
}

void UpdateRun::uncountBatch() {
  for (const auto& key : batchCounted_) {
    updatedFiles_.erase(key);
    if (counters_.updated > 0) --counters_.updated;
  }
  batchCounted_.clear();
}

void UpdateRun::abandonBatch(const std::string& uncounted) {
  journal_.discard();
  std::string names;
  for (const auto& name : batch_) names += " " + name;
  if (!uncounted.empty()) names += " " + uncounted;
  out_.reportText("QMX - Nothing of this was stored; left as they were:%s\r\n", names.c_str());
  uncountBatch();
  batch_.clear();
  failed_ = true;
  reopenAfterRollback();
}

void UpdateRun::closeEverything() {
  closeSecurity();
  if (indexOpen_ && !index_.closeIndex()) indexWriteFailed(index_);
  indexOpen_ = false;
  // Whatever way the run ends, the securities it finished are made durable
  // (or put back) before the summary can say so.
  commitChanges(true);
  directories_.clear();
  out_.closeReport();
  merge_.clear();
}

void UpdateRun::setUpMemory() {
  long long lookback = ((program_.env.freeMemory() - 10000) / 28) / 10 * 9;
  if (settings_.VERIFY_MSP_FILES == 0) lookback = settings_.MAX_LOOKBACK;
  lookback = std::min<long long>(lookback, 10000);
  bool allocated = false;
  while (lookback > 0 && !allocated) {
    try {
      merge_.reserve(static_cast<int>(lookback));
      allocated = true;
    } catch (const std::bad_alloc&) {
      if (lookback <= 32) break;
      lookback = lookback / 3 * 2;
    }
  }
  if (!allocated) {
    out_.reportText("QMX - not enough memory available\r\n");
    throw RunAbort{kAbortNoMemory};
  }
  lookback_ = static_cast<int>(lookback);

  out_.reportText("QMX - Maximum LookBack Period is %d quotes per data file\r\n", lookback_);
}

void UpdateRun::indexWriteFailed(const SymbolIndex& index) {
  // A full disk fails every write after the first: one line per cause.
  const std::string& failure = index.writeFailure();
  if (failure.empty() || failure == indexFailure_) return;
  indexFailure_ = failure;
  out_.reportText("QMX - Unable to write %s\r\n", failure.c_str());
}

bool UpdateRun::namesASecurity(const SummaryRecord& e) {
  if (e.directoryNumber >= directories_.size()) return false;
  auto& d = directories_[e.directoryNumber];
  // A PRO directory finds its files by symbol; the record number is not used.
  return d.type == io::kProDirectory || (e.directoryRecord >= 1 && e.directoryRecord <= d.directory->count());
}

bool UpdateRun::indexEntryFor(io::SecurityInfo info, size_t directory, int& occurrence,
                              const std::function<void(io::SecurityInfo&)>& complete) {
  security_.entryIndexed = false;
  occurrence = 0;
  if (info.symbol.size() > kMaxIndexedSymbol || !indexOpen_) {
    if (complete) complete(info);
    security_.entry = SummaryRecord{};
    SymbolIndex::initRecord(security_.entry, info);
    security_.entry.directoryNumber = static_cast<uint8_t>(directory);
    security_.entry.directoryRecord = info.directoryRecord;
    return false;
  }
  bool pro = directories_[directory].type == io::kProDirectory;
  int n = 1;
  int stale = 0;
  SummaryRecord staleEntry;
  for (; n <= 255; ++n) {
    SummaryRecord e;
    if (!index_.lookup(info.symbol, n, e)) break;
    // A PRO directory holds one file per symbol: its place in the
    // enumeration may move without the security moving.
    if (e.directoryNumber == directory && (pro || e.directoryRecord == info.directoryRecord)) {
      security_.entry = e;
      occurrence = n;
      security_.entryIndexed = true;
      return true;
    }
    if (stale == 0 && !namesASecurity(e)) {
      stale = n;
      staleEntry = e;
    }
  }
  if (n > 255) n = 255;
  if (complete) complete(info);
  security_.entry = SummaryRecord{};
  SymbolIndex::initRecord(security_.entry, info);
  security_.entry.directoryNumber = static_cast<uint8_t>(directory);
  security_.entry.directoryRecord = info.directoryRecord;
  bool written;
  if (stale > 0) {
    // An entry naming a directory or record that is not there is taken
    // over; a new occurrence beside it would be reported as a duplicate
    // and send every later run through the directory search again.
    out_.logText(
        "QMX - Symbol index entry for %s is damaged (record %d of directory %d is not there); "
        "the entry is made again\r\n",
        info.symbol.c_str(), static_cast<int>(staleEntry.directoryRecord),
        static_cast<int>(staleEntry.directoryNumber) + 1);
    SummaryRecord old;
    n = stale;
    written = index_.lookup(info.symbol, n, old) && index_.writeRecord(security_.entry);
  } else {
    written = index_.add(info, n) && index_.writeRecord(security_.entry);
  }
  occurrence = n;
  security_.entryIndexed = written;
  if (!written) indexWriteFailed(index_);
  return written;
}

void UpdateRun::verifyIndex() {
  size_t count = directories_.size();
  out_.reportText("QMX - Verifying quick indexes for %d Data director%s\r\n", static_cast<int>(count),
                  count == 1 ? "y" : "ies");
  for (size_t d = 0; d < count && !out_.aborted(); ++d) {
    out_.showText("%d ", static_cast<int>(d + 1));
    auto& dir = *directories_[d].directory;
    dir.seek(1, 0);
    bool headed = false;
    io::SecurityInfo info;
    while (!out_.aborted() && dir.next(info)) {
      if (info.periodicity != 'D') continue;
      ++counters_.dataFiles;
      // Only a security new to the index has its price file read.
      auto complete = [this, &dir](io::SecurityInfo& full) {
        uint16_t record = full.directoryRecord;
        dir.describeFull(full);
        full.directoryRecord = record;
        if (dir.describeError() != 0) {
          out_.reportText("QMX - Unable to read %s: %s\r\n", dir.filePath(full.fileName).c_str(),
                          std::strerror(dir.describeError()));
          failed_ = true;
        }
      };
      int occurrence = 0;
      if (!indexEntryFor(info, d, occurrence, complete) || occurrence <= 1) continue;
      io::SecurityInfo full = info;
      complete(full);
      if (!headed) {
        out_.logText(
            "QMX - Duplicate data follows for directory %s\r\n         First      Last\r\nSymbol   Date       Date\r\n",
            directories_[d].path.c_str());
        headed = true;
      }
      out_.logText("%-8s %s %s\r\n", full.symbol.c_str(), io::writeDate(full.firstDate).c_str(),
                   io::writeDate(full.lastDate).c_str());
      ++counters_.duplicates;
    }
  }
  out_.showText("\r\nQMX - Index verification complete\r\n");
}

int UpdateRun::applyQuoteFiles(const std::string& pattern) {
  std::vector<std::pair<std::string, int64_t>> files;
  if (platform::hasWildcard(pattern)) {
    std::string local = platform::localPath(pattern);
    size_t slash = local.find_last_of('/');
    std::string prefix = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    for (auto& entry : program_.env.findFiles(pattern)) files.emplace_back(prefix + entry.name, entry.modified);
  } else {
    platform::FileStatus st;
    files.emplace_back(pattern, program_.env.status(pattern, st) ? st.modified : 0);
  }
  int result = 0;
  for (auto& [path, modified] : files) {
    out_.reportText("QMX - Processing quote file '%s'\r\n", path.c_str());
    security_.symbol.clear();
    security_.found = false;
    quoteFile_.noSymbolLines = false;
    quoteFile_.outOfOrder = false;
    quoteFile_.givenSymbol.clear();
    long date = convert::dateFromFileName(path, modified, program_.env.localTime().year);
    if (settings_.ASCII_OUTPUT_FORMAT == 6) {
      out_.showText(
          "Free Financial Network/FFN Data Format specified \r\nQMX will use the date %s for this file.\r\n"
          "Press ESC to abort, any other key to continue.\r\n",
          date != 0 ? io::writeDate(static_cast<float>(date)).c_str() : "(none)");
      if (program_.ui.waitKey(180) == platform::kKeyEsc) date = 0;
      if (date == 0) {
        out_.reportText(
            "FFN format does not have a date in the file.\r\nThe filename must be of the form:\r\n"
            "         yymmdd.PRN     or\r\n        STKmmdd.PRN     for stocks\r\n"
            "        Fyymmdd.PRN     for futures\r\n");
        break;
      }
    }
    quoteFile_.date = static_cast<float>(date);
    quoteFile_.path = path;
    // A file that failed keeps the run's result failed after later ones.
    int fileResult = applyQuoteFile(path);
    if (result == 0) result = fileResult;
  }
  return result;
}

int UpdateRun::applyQuoteFile(const std::string& path) {
  platform::TextReader reader(program_.env);
  if (!reader.open(path)) {
    int error = errno;
    out_.errorText("aQMX - Unable to open %s: %s\n", path.c_str(), std::strerror(error));
    out_.logText("aQMX - Unable to open %s: %s\r\n", path.c_str(), std::strerror(error));
    return -1;
  }
  quoteFile_.currentYear = program_.env.localTime().year;
  std::string line;
  bool firstLine = true;
  while (!out_.aborted() && !stopWriting_) {
    LineRead got = nextQuoteLine(reader, line, firstLine);
    if (got == LineRead::End) break;
    if (got == LineRead::Skip) continue;
    io::PriceRecord quote;
    std::string symbol;
    int fields = 5;
    if (!readQuoteLine(line, quote, symbol, fields) || symbol.empty()) continue;
    applyQuote(platform::upperCase(symbol), quote, fields, line);
  }
  int readError = reader.error();
  if (readError != 0) {
    out_.reportText("QMX - Error reading %s: %s\r\n", path.c_str(), std::strerror(readError));
    failed_ = true;
  }
  // What was read before the error is whole, so it is applied as usual.
  finishSecurity();
  reader.close();
  return readError != 0 ? -1 : 0;
}

bool UpdateRun::download() {
  // What a stopped run left half written is put back before a call that
  // may take minutes.
  if (int code = recoverPendingChanges(program_); code != 0) throw RunAbort{code};
  int result;
  int asked = 0, unanswered = 0, stored = 0;
  std::string service, failure;
  {
    download::DownloadDriver driver(program_.env, program_.ui, settings_, program_.tickers, program_.sessionLog);
    result = driver.selectService(options_.downloadLine - 1) ? driver.runDownload(settings_.RAW_QUOTE_FILE, false)
                                                             : download::kServiceRefused;
    asked = driver.tickersAsked();
    unanswered = driver.tickersUnanswered();
    stored = driver.filesStored();
    service = driver.serviceName();
    failure = driver.failure();
  }
  out_.setOutputWindow(outputWindow_);
  // //HQ keeps each symbol's history in a file of its own beside the
  // logon capture: those are what -u converts.
  if (service == "DJHQ") {
    std::string directory, name;
    platform::splitPath(settings_.RAW_QUOTE_FILE, directory, name);
    capturesToConvert_ = platform::joinPath(directory, "*.DJH");
  }
  if (result == 0) {
    out_.reportText("QMX - Downloaded from %s to %s\r\n", service.c_str(), settings_.RAW_QUOTE_FILE.c_str());
    if (options_.updateAfterDownload) options_.convertRaw = true;
    return options_.updateAfterDownload;
  }
  downloadFailed_ = true;
  out_.reportText("QMX - The download%s%s did not finish: %s\r\n", service.empty() ? "" : " from ", service.c_str(),
                  failure.c_str());
  // What came before the line failed is whole quotes: -u still applies
  // them, and the run says what is missing. A capture that lost text holds
  // less than came, and is not converted at all.
  if (!options_.updateAfterDownload || result == download::kCaptureFailed) return false;
  if (service == "DJHQ") {
    // Each history took its file's name only when whole; the one cut short
    // was taken away.
    if (stored == 0) return false;
    out_.reportText("QMX - %d whole histor%s converted and applied\r\n", stored, stored == 1 ? "y is" : "ies are");
  } else {
    platform::FileStatus st;
    if (asked == 0 || !program_.env.status(settings_.RAW_QUOTE_FILE, st) || st.size == 0) return false;
    out_.reportText("QMX - %d ticker%s not answered; the quotes received are converted and applied\r\n", unanswered,
                    unanswered == 1 ? " was" : "s were");
  }
  options_.convertRaw = true;
  return true;
}

std::string UpdateRun::symbolForUnmarkedLines(const std::string& path) {
  if (settings_.ASCII_OUTPUT_FORMAT == 99 && !program_.switches.columnSymbol.empty())
    return program_.switches.columnSymbol;
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && platform::equalsNoCase(name.substr(dot + 1), "PRN"))
    return platform::upperCase(name.substr(0, dot));
  out_.showText(
      "This file does not contain a symbol in the first \r\nposition, but there are numeric fields in the record. \r\n"
      "If you want to apply all following records to a \r\nplease enter the Security SYMBOL or <CR> to QUIT\r\n");
  std::string answer;
  if (!program_.ui.readLine(outputWindow_, answer, 80)) answer.clear();
  return platform::upperCase(answer.substr(0, 16));
}

void UpdateRun::refuseLine(const std::string& reason, const std::string& line) {
  ++counters_.refused;
  out_.logText("QMX - Line refused, %s: %s\r\n", reason.c_str(), line.c_str());
}

UpdateRun::LineRead UpdateRun::nextQuoteLine(platform::TextReader& reader, std::string& line, bool& firstLine) {
  // A line cut short by a read error could pass for a quote with a wrong
  // number in its last field.
  if (!reader.readPiece(line, kMaxQuoteLine) || reader.failed()) return LineRead::End;
  // A line cut at the limit is no quote of its own, and neither is its
  // rest: cut within a number it would store another number.
  if (line.size() >= static_cast<size_t>(kMaxQuoteLine) && line.back() != '\n') {
    bool longer = false;
    std::string rest;
    while (reader.readPiece(rest, kMaxQuoteLine)) {
      if (rest.find_first_not_of(" \t\r\n\x1A") != std::string::npos) longer = true;
      if (rest.back() == '\n') break;
    }
    if (reader.failed()) return LineRead::End;
    if (longer) {
      refuseLine("longer than " + std::to_string(kMaxQuoteLine) + " characters", line);
      firstLine = false;
      return LineRead::Skip;
    }
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Editors and spreadsheets on other systems start UTF-8 text with a
  // byte-order mark; it is no part of the first symbol.
  if (firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  firstLine = false;
  return line.find_first_not_of(" \t\x1A") == std::string::npos ? LineRead::Skip : LineRead::Line;
}

void UpdateRun::applyQuote(const std::string& symbol, const io::PriceRecord& quote, int fields,
                           const std::string& line) {
  if (symbol != security_.symbol) {
    finishSecurity();
    security_.symbol = symbol;
    security_.lastQuoteDate = 0.0f;
    security_.found = locateSecurity(symbol, quote, fields);
    security_.windowLoaded = false;
    security_.unmerged = unaddable_;
    unaddable_ = false;
  }
  if (!quoteFile_.outOfOrder && static_cast<long>(security_.lastQuoteDate) > quote.date) {
    quoteFile_.outOfOrder = true;
    out_.reportText("\r\nASCII input not in date order. Will re-sort.\r\n");
  }
  if (!security_.found) {
    if (security_.unmerged) refuseLine("cannot be merged into " + security_.symbol, line);
    return;
  }
  // Checked per quote, so that one date the file cannot hold costs only
  // its own line and not the security's other quotes.
  if (security_.file && !security_.file->canHold(quote)) {
    refuseLine(io::writeDate(quote.date) + " cannot be stored in " + security_.file->filePath(), line);
    return;
  }
  // The window is placed by the first quote that is kept: a refused one
  // would place it after every record.
  if (!security_.windowLoaded) {
    if (!loadWindow(quote)) {
      // Damaged records (a DATA Error) leave the security's quotes
      // unapplied: the run must not call that a success.
      security_.unmerged = !merge_.failed();
      if (security_.unmerged) refuseLine("cannot be merged into " + security_.symbol, line);
      closeSecurity();
      security_.found = false;
      return;
    }
    security_.windowLoaded = true;
  }
  security_.lastQuoteDate = quote.date;
  if (merge_.add(quote) != kTooMany) return;
  // More quotes than the window holds: what is merged is written and a new
  // pass starts with the tail this quote needs.
  if (writeSecurity(false) && loadWindow(quote)) {
    merge_.add(quote);
    return;
  }
  // A read that failed is counted as a failure already; any other reason
  // leaves this security's later quotes unapplied, which the run must not
  // call a success either.
  security_.unmerged = !merge_.failed();
  if (security_.unmerged) refuseLine("cannot be merged into " + security_.symbol, line);
  closeSecurity();
  security_.found = false;
}

bool UpdateRun::readQuoteLine(const std::string& text, io::PriceRecord& quote, std::string& symbol, int& fields) {
  int code = settings_.ASCII_OUTPUT_FORMAT;
  quote = io::PriceRecord{};
  fields = 5;
  bool hasSymbol = false;
  if (!settings_.F_TYPE.empty() && settings_.F_TYPE[0] == 'C') {
    if (!readCustomLine(text, quote, symbol)) return false;
    hasSymbol = !symbol.empty();
  } else if (isFixedQuoteLayout(code)) {
    QuoteLine line;
    switch (run::readQuoteLine(code, text, quoteFile_.currentYear, quoteFile_.date, line)) {
      case QuoteLineResult::kQuote:
        break;
      case QuoteLineResult::kBadDate:
        refuseLine(line.problem, text);
        return false;
      case QuoteLineResult::kNotLayout:
        out_.logText("QMX - The following line is not ASCII Format Type %d \r\n%s\n", code, text.c_str());
        return false;
    }
    quote = line.record;
    fields = line.fields;
    hasSymbol = !line.symbol.empty();
    if (hasSymbol) symbol.assign(line.symbol);
  } else if (code == 99) {
    if (!readColumnLine(text, quote)) return false;
  } else {
    out_.reportText("QMX - error in ASCII_FILE_FORMAT parm of QMX.CNF (%d) \n", code);
    throw RunAbort{kAbortBadLayout};
  }
  if (!hasSymbol) {
    if (!quoteFile_.noSymbolLines) {
      quoteFile_.noSymbolLines = true;
      quoteFile_.givenSymbol = symbolForUnmarkedLines(quoteFile_.path);
    }
    symbol = quoteFile_.givenSymbol;
  }
  return true;
}

bool UpdateRun::readCustomLine(const std::string& text, io::PriceRecord& quote, std::string& symbol) {
  std::string problem;
  // The custom layout needs the separator that ends the last field.
  quoteFile_.customLine.assign(text);
  quoteFile_.customLine += '\n';
  int found = program_.layout.parseQuoteLine(quoteFile_.customLine, quote, symbol, quoteFile_.currentYear, &problem);
  int highest = 0;
  for (int f = 0; f < QuoteLayout::kFieldCount; ++f)
    highest = std::max<int>(highest, program_.layout.field(static_cast<QuoteLayout::Field>(f)).position);
  if (found == 0 || found < program_.layout.fieldCount() || found < highest) return false;
  if (!problem.empty()) {
    refuseLine(problem, text);
    return false;
  }
  if (program_.layout.field(QuoteLayout::DATE).position == 0)
    quote.date =
        quoteFile_.date != 0 ? quoteFile_.date : static_cast<float>(convert::unpackDate(program_.converter.quoteDate));
  return true;
}

bool UpdateRun::readColumnLine(const std::string& text, io::PriceRecord& quote) {
  size_t at = text.find_first_of("0123456789");
  if (at == std::string::npos) return false;
  size_t end = text.find_first_of(" ,", at);
  std::string_view token = std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at);
  // A page's other lines (headings, page numbers) lead with numbers
  // that are no dates; only what is shaped like one is refused aloud.
  if (token.find('/') == std::string::npos && (token.size() < 6 || token.size() > 8)) return false;
  float date;
  std::string problem;
  if (!readQuoteDate(token, quoteFile_.currentYear, date, problem)) {
    refuseLine(problem, text);
    return false;
  }
  int column = 0;
  size_t pos = end;
  while (pos != std::string::npos && pos < text.size()) {
    size_t begin = text.find_first_of("0123456789.", pos);
    if (begin == std::string::npos) break;
    size_t stop = text.find_first_of(" ,", begin);
    if (column == program_.switches.columnNumber) {
      // A page's number may carry a sign or unit after it (12.5%).
      std::string_view number =
          std::string_view(text).substr(begin, stop == std::string::npos ? std::string::npos : stop - begin);
      float close = 0;
      auto [next, error] = std::from_chars(number.data(), number.data() + number.size(), close);
      if (error != std::errc() || next == number.data() || !std::isfinite(close)) return false;
      quote = {date, close, close, close, 0, close, 0};
      return true;
    }
    ++column;
    pos = stop;
  }
  return false;
}

bool UpdateRun::openSecurityAt(size_t d, int record) {
  auto& dir = *directories_[d].directory;
  if (directories_[d].type == io::kProDirectory) {
    if (!dir.find(security_.symbol)) return false;
  } else {
    if (record < 1 || record > dir.count() || !dir.seek(record, 0)) return false;
  }
  security_.file = dir.newPriceFile();
  if (!security_.file->open()) {
    if (security_.file->error() != 0) {
      unopened_ = security_.file->filePath();
      openError_ = security_.file->error();
    }
    security_.file.reset();
    return false;
  }
  security_.file->describe(security_.info);
  if (directories_[d].type == io::kProDirectory) security_.info.directoryRecord = static_cast<uint16_t>(record);
  return true;
}

bool UpdateRun::locateSecurity(const std::string& symbol, const io::PriceRecord& quote, int fields) {
  closeSecurity();
  security_.entryIndexed = false;
  SummaryRecord e;
  bool accepted = false;
  if (indexOpen_ && index_.lookup(symbol, 1, e) && e.directoryNumber < directories_.size()) {
    if (openSecurityAt(e.directoryNumber, e.directoryRecord) && platform::equalsNoCase(security_.info.symbol, symbol) &&
        security_.info.periodicity == 'D') {
      accepted = true;
      security_.directory = e.directoryNumber;
      security_.entry = e;
      security_.entryIndexed = true;
    } else {
      closeSecurity();
    }
  }
  // A file the index led to that could not be opened or read is not
  // looked for again: what failed once is not written on a second try.
  std::string unopened = unopened_;
  int openError = openError_;
  unopened_.clear();
  openError_ = 0;
  for (size_t d = 0; !accepted && unopened.empty() && d < directories_.size(); ++d) {
    auto& dir = *directories_[d].directory;
    if (!dir.findWithPeriodicity(symbol, 'D')) continue;
    security_.file = dir.newPriceFile();
    if (!security_.file->open()) {
      if (unopened.empty()) {
        unopened = security_.file->filePath();
        openError = security_.file->error();
      }
      security_.file.reset();
      continue;
    }
    security_.file->describe(security_.info);
    if (security_.info.periodicity != 'D') {
      closeSecurity();
      continue;
    }
    accepted = true;
    security_.directory = d;
    int occurrence;
    indexEntryFor(security_.info, d, occurrence);
  }
  if (accepted) return true;
  if (noAdding_ && unopened.empty()) {
    ++counters_.notFound;
    out_.logText("QMX - Symbol %s is in no data directory that could be read; its quotes are skipped\r\n",
                 symbol.c_str());
    return false;
  }
  if (!unopened.empty()) {
    // The security is there: a file that cannot be opened for writing is
    // no missing symbol, and no new file may stand in for it.
    out_.reportText("QMX - Unable to open %s: %s; %s is left as it was\r\n", unopened.c_str(),
                    openError != 0 ? std::strerror(openError) : "its directory entry is damaged", symbol.c_str());
    failed_ = true;
    return false;
  }
  if (settings_.SKIP_MISSING_SYMBOLS == 1 && !quoteFile_.noSymbolLines) {
    ++counters_.notFound;
    out_.logText("QMX - Symbol %s is in no data directory; its quotes are skipped\r\n", symbol.c_str());
    return false;
  }
  if (missingSymbol(symbol, quote, fields)) return true;
  ++counters_.notFound;
  out_.logText("QMX - Symbol %s is in no data directory; its quotes are skipped\r\n", symbol.c_str());
  return false;
}

std::string UpdateRun::companyName(const std::string& symbol) {
  platform::TextReader reader(program_.env);
  if (!reader.open("COMPANY.LST")) return symbol;
  std::string line;
  while (reader.readLine(line)) {
    size_t end = line.find_first_of(" \t");
    if (end == std::string::npos) continue;
    if (!platform::equalsNoCase(line.substr(0, end), symbol)) continue;
    size_t name = line.find_first_not_of(" \t", end);
    if (name == std::string::npos) return symbol;
    return line.substr(name, 45);
  }
  return symbol;
}

bool UpdateRun::missingSymbol(const std::string& symbol, const io::PriceRecord& quote, int fields) {
  int firstCode = settings_.DATA_FORMAT_CODE[0];
  if (firstCode == io::kProDirectory) return addSecurity(0, symbol, symbol, quote, fields);
  if (firstCode != io::kMasterDirectory) return false;
  // Nobody can answer the question: one line says what happened.
  if (!program_.ui.interactive()) {
    out_.showText("%s: not in any data directory, skipped\r\n", symbol.c_str());
    return false;
  }
  // Nothing finished waits in memory while the question waits for a person.
  commitChanges(true);

  auto& ui = program_.ui;
  int window = ui.openWindow(0, 4, 8, 73, 1, platform::colour::kPanel, platform::colour::kPanelAccent);
  ui.setTitle(window, "Prompt for Missing Ticker Symbol");
  ui.writeAt(window, 0, 1, "The symbol '" + symbol + "' was not found in the historical data base",
             platform::colour::kPanel);
  ui.writeAt(window, 1, 1, "Enter the Full Name for the symbol (or ESC to skip it)", platform::colour::kPanel);
  ui.writeAt(window, 6, 1, "Press F1 for Help", platform::colour::kPanel);
  bool added = false;
  for (;;) {
    char number[8];
    std::snprintf(number, sizeof number, "%2d", program_.lastDirectoryChosen);
    std::vector<platform::FormField> form(2);
    form[0].prompt = "Full Name";
    form[0].row = 1;
    form[0].column = 2;
    form[0].templ = std::string(45, '*');
    form[0].value = companyName(symbol);
    form[1].prompt = "Directory ";
    form[1].row = 3;
    form[1].column = 2;
    form[1].templ = "%%%";
    form[1].value = number;
    form[1].before = [this, &ui](std::string& value) -> bool {
      std::vector<std::string> items;
      std::vector<int> numbers;
      for (size_t d = 0; d < directories_.size(); ++d) {
        int held = directories_[d].type == io::kMasterDirectory ? directories_[d].directory->securityCount() : 0;
        if (directories_[d].directory->full()) continue;
        char item[128];
        std::snprintf(item, sizeof item, "%d - %s (%d files)", static_cast<int>(d + 1), directories_[d].path.c_str(),
                      held);
        items.push_back(item);
        numbers.push_back(static_cast<int>(d + 1));
      }
      if (items.size() < 50) items.push_back("New Directory");
      int chosen = ui.pickList("Data Directories", items, 0);
      int number = 0;
      if (chosen >= 0 && static_cast<size_t>(chosen) < numbers.size()) number = numbers[static_cast<size_t>(chosen)];
      if (chosen >= 0 && static_cast<size_t>(chosen) == numbers.size()) number = newDirectory();
      if (number > 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%2d", number);
        value = text;
      }
      return false;
    };
    auto result = ui.runForm(2, 6, 7, 71, "", form, {platform::kKeyAltS, platform::kKeyCtrlC});
    platform::Key key = ui.lastKey();
    if (result == platform::FormResult::Cancelled) break;
    if (key == platform::kKeyAltS) {
      settings_.SKIP_MISSING_SYMBOLS = 1;
      break;
    }
    if (key == platform::kKeyCtrlC) {
      out_.setAborted(true);
      break;
    }
    std::string name = form[0].value;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) break;
    int d = std::atoi(form[1].value.c_str());
    if (d < 1 || d > static_cast<int>(directories_.size())) {
      ui.messageBox("Invalid directory number");
      continue;
    }
    auto& chosen = directories_[static_cast<size_t>(d - 1)];
    if (chosen.directory->full()) {
      ui.messageBox("All directories are full. No more symbols can be added");
      settings_.SKIP_MISSING_SYMBOLS = 1;
      break;
    }
    program_.lastDirectoryChosen = d;
    added = addSecurity(static_cast<size_t>(d - 1), symbol, name, quote, fields);
    break;
  }
  ui.closeWindow(window);
  if (outputWindow_ >= 0) ui.activate(outputWindow_);
  return added;
}

int UpdateRun::newDirectory() {
  auto& ui = program_.ui;
  std::vector<platform::FormField> form(2);
  form[0].prompt = "Directory";
  form[0].row = 1;
  form[0].column = 1;
  form[0].templ = std::string(39, '*');
  form[1].prompt = "Type (MSP or PRO)";
  form[1].row = 3;
  form[1].column = 1;
  form[1].templ = "AAAA";
  form[1].value = "MSP";
  if (ui.runForm(6, 8, 12, 72, "Create a new Data Directory", form) != platform::FormResult::Accepted) return 0;
  std::string saveError, failure;
  int slot = io::createDataDirectory(settings_, form[0].value, form[1].value, program_.env, &saveError, &failure);
  if (slot < 0) {
    ui.messageBox(failure);
    return 0;
  }
  if (!saveError.empty()) ui.messageBox("Unable to save qmx.cnf: " + saveError);
  const std::string& path = settings_.DATA_DIR[static_cast<size_t>(slot)];
  int type = settings_.DATA_FORMAT_CODE[static_cast<size_t>(slot)];
  auto directory = io::openDirectory(type, path, program_.env);
  if (!directory) return 0;
  directories_.push_back(OpenDirectory{std::move(directory), path, type});
  out_.logText("QMX - Created data directory %s\r\n", path.c_str());
  return static_cast<int>(directories_.size());
}

bool UpdateRun::addSecurity(size_t d, const std::string& symbol, const std::string& name, const io::PriceRecord& quote,
                            int fields) {
  if (d >= directories_.size()) return false;
  auto& dir = *directories_[d].directory;
  io::SecurityInfo info;
  info.symbol = symbol;
  info.name = quoteFile_.noSymbolLines ? symbol : name;
  info.periodicity = 'D';
  info.fieldCount = static_cast<uint8_t>(fields);
  info.firstDate = info.lastDate = quote.date;
  // A symbol the directory cannot hold whole would be added again on
  // every run under its cut name.
  bool fits = directories_[d].type == io::kMasterDirectory ? symbol.size() <= 14 : symbol.size() <= 8;
  bool named = directories_[d].type != io::kProDirectory || io::symbolNamesFile(symbol);
  errno = 0;
  bool added = fits && named && dir.addSecurity(info);
  int error = errno;
  if (!added) {
    std::string why = !fits    ? " (the symbol is too long for it)"
                      : !named ? " (the symbol cannot name a file: at most 8 characters, no blank, separator or \"..\")"
                      : error != 0 ? std::string(": ") + std::strerror(error)
                                   : "";
    out_.reportText("QMX - Unable to add %s to %s%s\r\n", symbol.c_str(), directories_[d].path.c_str(), why.c_str());
    // Its quotes are refused lines, not a symbol the user chose to skip.
    unaddable_ = true;
    return false;
  }
  if (directories_[d].type == io::kProDirectory && !dir.find(symbol)) return false;
  security_.file = dir.newPriceFile();
  if (!security_.file->open()) {
    security_.file.reset();
    return false;
  }
  security_.file->describe(security_.info);
  security_.directory = d;
  int occurrence;
  indexEntryFor(security_.info, d, occurrence);
  out_.logText("QMX - Added %s (%s) to %s\r\n", symbol.c_str(), info.name.c_str(), directories_[d].path.c_str());
  return true;
}

void UpdateRun::reportsOnlyPass() {
  reportsOnly_ = true;
  for (size_t d = 0; d < directories_.size() && !out_.aborted(); ++d) {
    auto& dir = *directories_[d].directory;
    dir.seek(1, 0);
    io::SecurityInfo info;
    while (!out_.aborted() && dir.next(info)) {
      if (info.periodicity != 'D') continue;
      security_.symbol = info.symbol;
      security_.file = dir.newPriceFile();
      if (!security_.file->open()) {
        out_.errorText("Unable to open file for symbol %s: %s\n", info.symbol.c_str(), std::strerror(errno));
        security_.file.reset();
        continue;
      }
      security_.file->describe(security_.info);
      security_.info.directoryRecord = info.directoryRecord;
      security_.directory = d;
      io::PriceRecord quote;
      if (security_.file->seek(-1, 2)) security_.file->readPrice(quote);
      int occurrence;
      indexEntryFor(security_.info, d, occurrence);
      if (loadWindow(quote)) writeSecurity();
      closeSecurity();
    }
  }
  reportsOnly_ = false;
}

void UpdateRun::showUnupdatedList() {
  auto& ui = program_.ui;
  SymbolIndex index(program_.env);
  index.setLog([this](const std::string& text) { out_.logString(text); });
  bool doubleHashing = !settings_.HASH.empty() && std::toupper(static_cast<unsigned char>(settings_.HASH[0])) == 'D';
  if (index.openIndex(settings_.MAX_SYMBOLS, doubleHashing) != 0) return;
  out_.setTextColour(platform::colour::kPanel);
  openRunWindows();
  out_.keepLogOpen();
  if (headerWindow_ >= 0) {
    ui.clear(headerWindow_);
    ui.write(headerWindow_, "            Last Update\r\nSymbol         Date           Data Directory Name\r\n",
             platform::colour::kPanel);
  }
  out_.logText("            Last Update\r\n");
  out_.logText("Symbol         Date           Data Directory Name\r\n");
  if (outputWindow_ >= 0) ui.activate(outputWindow_);
  out_.setTextColour(platform::colour::kBright);
  float greatest = 0.0f;
  SummaryRecord record;
  for (bool more = index.nextEntry(true, record); more; more = index.nextEntry(false, record))
    greatest = std::max(greatest, record.lastDate);
  if (!index.closeIndex()) indexWriteFailed(index);

  openDirectories();
  for (size_t d = 0; d < directories_.size() && !out_.aborted(); ++d) {
    auto& dir = *directories_[d].directory;
    io::SecurityInfo info;
    while (!out_.aborted() && dir.next(info)) {
      if (info.periodicity != 'D') continue;
      auto file = dir.newPriceFile();
      if (!file->open()) {
        out_.errorText("Unable to open file for symbol %s: %s\n", info.symbol.c_str(), std::strerror(errno));
        continue;
      }
      io::SecurityInfo full;
      file->describe(full);
      file->close();
      if (full.lastDate != greatest) {
        out_.reportText("%-8s     %-10s       %-44s\r\n", info.symbol.c_str(), io::writeDate(full.lastDate).c_str(),
                        directories_[d].path.c_str());
      }
    }
  }
  directories_.clear();
  out_.closeLog();
  ui.popUp("", "Un-updated List Complete", -1);
  closeRunWindows();
}

}  // namespace qmx::run
