#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io/data_directory.h"
#include "platform/journal_env.h"
#include "platform/run_lock.h"
#include "run/run_state.h"
#include "run/security_merge.h"
#include "run/symbol_index.h"

namespace qmx::run {

// The rollback journal of the runs, in the working directory.
inline constexpr const char* kJournalFile = platform::kJournalName;

// Puts back, from the journal, the files that a run which was stopped in
// the middle of writing had changed (this working directory's, and those
// of runs from elsewhere that left a note in our data directories), and
// says so in the log. 0, or the exit code when they could not be put back
// (nothing may then be written): kExitLocked while another run works on
// them, kExitWriteFailed when the disk refused.
int recoverPendingChanges(Program& program);

// Locks the data directories of the settings for `lock`'s lifetime; false,
// with the message shown, when another run works on one of them.
bool lockDataDirectories(Program& program, platform::RunLock& lock);

// One update run: opens the data directories, verifies the symbol index,
// applies quote files (or makes the reports only), and writes the summary.
class UpdateRun {
 public:
  explicit UpdateRun(Program& program);
  ~UpdateRun();

  // The whole run over an argument list (without the program name); the
  // result is a batch run's exit code.
  int run(const std::vector<std::string>& args);

  // The un-updated list (menu entry, or -M after a run).
  void showUnupdatedList();
  void closeRunWindows();

  // ---- parts, public for the tests ----
  struct Counters {
    int updated = 0;
    int dataFiles = 0;
    int duplicates = 0;
    int notFound = 0;
    int splits = 0;
    int refused = 0;  // quote lines skipped for their date
  };
  const Counters& counters() const { return counters_; }
  int lookback() const { return lookback_; }

  // Securities between two commits (tests make it small to see many).
  void setBatchSize(size_t securities) { batchSize_ = securities; }

  // Fills a quote and its symbol from one line of the quote file; false
  // when the line gives none (a line whose date is refused is logged and
  // counted). `fields` is the number of numbers read.
  bool readQuoteLine(const std::string& line, io::PriceRecord& quote, std::string& symbol, int& fields);
  // A line of a user-defined layout (F_TYPE C).
  bool readCustomLine(const std::string& line, io::PriceRecord& quote, std::string& symbol);
  // A line of a page of text holding dates and columns of closes (format 99).
  bool readColumnLine(const std::string& line, io::PriceRecord& quote);

 private:
  struct OpenDirectory {
    std::unique_ptr<io::DataDirectory> directory;
    std::string path;  // as configured
    int type = 0;
  };

  void execute(const std::vector<std::string>& args);
  bool openDirectories();
  void closeEverything();
  void setUpMemory();
  void verifyIndex();
  int applyQuoteFiles(const std::string& pattern);
  int applyQuoteFile(const std::string& path);
  // The next line of a quote file to read as a quote, its line end and a
  // leading byte-order mark taken off: Skip for a blank line or one refused
  // for its length, End at the end of the file or a read error.
  enum class LineRead { Line, Skip, End };
  LineRead nextQuoteLine(platform::TextReader& reader, std::string& line, bool& firstLine);
  // One quote of `symbol` (upper case) into its security, which it opens
  // when the symbol changes; `line` is the text it was read from.
  void applyQuote(const std::string& symbol, const io::PriceRecord& quote, int fields, const std::string& line);
  void reportsOnlyPass();
  void writeSummary();
  void openRunWindows();

  bool locateSecurity(const std::string& symbol, const io::PriceRecord& quote, int fields);
  bool openSecurityAt(size_t directory, int record);
  bool missingSymbol(const std::string& symbol, const io::PriceRecord& quote, int fields);
  bool addSecurity(size_t directory, const std::string& symbol, const std::string& name, const io::PriceRecord& quote,
                   int fields);
  // Finds or makes the index entry of the current security; false when
  // the symbol cannot be indexed.
  // `complete` fills in what only the price file tells (dates, count),
  // asked for only when a new entry is made.
  bool indexEntryFor(io::SecurityInfo info, size_t directory, int& occurrence,
                     const std::function<void(io::SecurityInfo&)>& complete = {});
  // Whether an index entry's directory and record exist in this run.
  bool namesASecurity(const SummaryRecord& e);
  // Reports the index's write failure (once per cause) and makes the run's
  // result non-zero.
  void indexWriteFailed(const SymbolIndex& index);
  std::string companyName(const std::string& symbol);
  // "New Directory" of the missing-symbol dialogue: its number, or 0.
  int newDirectory();
  std::string symbolForUnmarkedLines(const std::string& path);
  // Skips a quote line for its date: logged with the line, counted.
  void refuseLine(const std::string& reason, const std::string& line);
  void closeSecurity();
  // Makes the changes of the securities finished so far durable. On a
  // failure they are all put back as they were and named.
  // `last`: the run writes nothing more (or waits for a person), so the
  // emptied journal is synced too.
  bool commitChanges(bool last = false);
  bool batchFull() const;
  // After a rollback the directories and the index are read again: what
  // they held in memory included the changes that were put back.
  void reopenAfterRollback();
  // Forgets every change waiting for the commit (a security half written
  // cannot go out) and names the securities left as they were;
  // `uncounted` is one more, not counted as updated yet.
  void abandonBatch(const std::string& uncounted);
  // The index could not be written: the run goes on without it.
  void leaveIndexOut();
  // Opens the symbol index sized for the open directories; openIndex's result.
  int openSymbolIndex();

  // Merging (one security at a time).
  // Loads the located security's recent records (the merge does the work;
  // this shows what it says).
  bool loadWindow(const io::PriceRecord& quote);
  // False when nothing of the security was written. A pass that is not
  // the last one leaves the security's report lines to the last.
  bool writeSecurity(bool lastPass = true);
  void finishSecurity();
  void reportLines(const io::PriceRecord& previous, const io::PriceRecord& latest);
  void checkSplit(const io::PriceRecord& previous, const io::PriceRecord& latest);
  // Takes the batch's securities out of the count after a rollback.
  void uncountBatch();
  // Runs the download -D asked for; true when the run goes on to convert
  // and apply what it received.
  bool download();

  Program& program_;
  // Held until the run object goes, after its last commit.
  platform::RunLock dataLock_;
  Output& out_;
  utl::Settings& settings_;
  RunOptions options_;
  Counters counters_;
  std::vector<OpenDirectory> directories_;
  // Every data file and the index are changed through the journal.
  platform::JournalEnv journal_;
  SymbolIndex index_;
  std::vector<std::string> batch_;           // securities whose changes wait for a commit
  std::vector<std::string> committedBatch_;  // those of the last commit
  std::set<std::string> updatedFiles_;       // price files updated by this run
  std::vector<std::string> batchCounted_;    // of those, the ones first counted in this batch
  size_t batchSize_;
  size_t batchFiles_;
  bool failed_ = false;       // a file could not be read or written
  bool stopWriting_ = false;  // the files could not be put back: write nothing more
  bool downloadFailed_ = false;
  bool noAdding_ = false;
  bool unaddable_ = false;         // the symbol just met could not be added
  std::string capturesToConvert_;  // instead of RAW_QUOTE_FILE, after a //HQ download
  std::set<std::string> unnotedReported_;
  std::string unopened_;  // the price file the index led to and could not be opened
  int openError_ = 0;     // a directory could not be read: no symbol is missing for sure
  bool indexOpen_ = false;
  std::string indexFailure_;  // the last index write failure reported
  bool reportsOnly_ = false;
  int headerWindow_ = -1;
  int outputWindow_ = -1;

  // Lookback buffer.
  int lookback_ = 0;
  // The current security's records, merged with its quotes.
  SecurityMerge merge_;
  MergeOutcome outcome_;

  // The security whose quotes are being applied.
  struct Security {
    std::string symbol;
    bool found = false;
    bool windowLoaded = false;
    bool unmerged = false;  // its quotes cannot be applied: each is refused
    size_t directory = 0;
    io::SecurityInfo info;
    std::unique_ptr<io::PriceFile> file;
    SummaryRecord entry;
    bool entryIndexed = false;
    float lastQuoteDate = 0.0f;
  } security_;

  // The quote file being read.
  struct QuoteFile {
    std::string path;
    float date = 0.0f;  // from its name, for layouts without dates
    // Two-digit years are read against the year the file is read in.
    int currentYear = 0;
    std::string customLine;
    bool outOfOrder = false;
    bool noSymbolLines = false;
    std::string givenSymbol;
  } quoteFile_;
};

}  // namespace qmx::run
