#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/env.h"

namespace qmx::platform {

// The note a commit leaves in a data directory (see readNote), and the
// name it is written under first, so that a note is never seen cut short.
inline constexpr const char* kJournalNote = "QMXJNL.REF";
inline constexpr const char* kJournalNoteTemporary = "QMXJNL.$$$";
// What every journal is called, in the working directory of its run.
inline constexpr const char* kJournalName = "QMX.JNL";

// What a data directory's note says.
struct JournalNote {
  bool present = false;
  std::string journal;  // the absolute path it names
  // Why it cannot be acted on ("is a symbolic link", "names no journal"),
  // when it cannot.
  std::string problem;
  // A note of ours that names nothing: left by a run stopped while making
  // it, before any file changed.
  bool empty = false;
};

enum class CommitResult {
  Committed,   // every change is on the disk
  RolledBack,  // nothing changed: the files are as they were before the changes
  Broken,      // the files could not be put back; the journal stays for the next run
  // Every change is on the disk, but the journal could not be emptied:
  // the next run puts the files back as they were before the changes.
  JournalKept,
};

// An Env whose changes to files stay in memory until commit(), which then
// makes them all or none. Commit writes the bytes the changes will
// overwrite, and the old sizes, to a rollback journal and syncs it; only
// then do the files change in place (space is reserved before a file
// grows); they are synced, and the journal is emptied. A process that dies
// at any moment leaves either the old files or the new ones, once
// recover() has run. Reads through it see the pending changes, so code on
// top of it needs no change; other processes see the files as they were
// until the commit.
//
// Price files change in place, as the programs that read them beside us
// expect, and only the few bytes a daily update overwrites go to the
// journal; one journal sync and one sync of the files serve a whole batch
// of securities.
class JournalEnv : public Env {
 public:
  JournalEnv(Env& base, std::string journalPath);
  ~JournalEnv() override;
  JournalEnv(const JournalEnv&) = delete;
  JournalEnv& operator=(const JournalEnv&) = delete;

  // Whether any change waits for a commit, and how many bytes they hold.
  bool pending() const { return dirtyFiles_ > 0; }
  size_t pendingBytes() const { return pendingBytes_; }
  // Files with changes waiting: a commit holds each open at once.
  size_t pendingFiles() const { return dirtyFiles_; }
  // On anything but Committed, `error` names the file and the system's
  // error text; after Committed it may still name a file that failed to
  // close once its data were on the disk. Every pending change is gone
  // from memory afterwards: what reads show is what the disk holds.
  // Files for which `expendable` is true (a cache that other files can
  // make again) do not hold the others back: when one of them fails, the
  // commit is made again without their changes, which are listed in
  // `dropped`.
  // With `durableClear` false the emptied journal is not synced: a run's
  // next batch overwrites it anyway, and a crash before that at worst
  // undoes the batch just committed, whole. The last commit of a run
  // (or a commit with nothing to do) must be durable.
  CommitResult commit(std::string& error, const std::function<bool(const std::string&)>& expendable = {},
                      std::vector<std::string>* dropped = nullptr, bool durableClear = true);
  // Forgets the pending changes of one file.
  void discardFile(const std::string& path);
  // How many files with changes waiting may keep their handle on the disk
  // after their last close, so that the commit opens none of them again
  // (0, the start, keeps none). A commit holds every file of its batch
  // open at once anyway: up to the batch's file count this adds no handle
  // to the most the process holds.
  void setKeptHandles(size_t files) { keptLimit_ = files; }
  // The absolute local path of a file as the journal names it.
  std::string pathOf(const std::string& path) { return keyOf(path); }
  // Forgets the pending changes.
  void discard();
  // Lets go of every file as a process that dies would, leaving the disk
  // and the journal as they are (for tests of what recovery finds).
  void abandon();
  const std::string& journalPath() const { return journalPath_; }

  // Puts back the files that a process which died during a commit had
  // changed, from the journal it left. The number of files put back (0 when
  // nothing was pending, or when the journal was never completely written
  // and so no file had been touched); kFailed, with `error`, when they could
  // not be put back (the journal is then kept).
  // A journal is a file anyone who may write a directory can place, so it
  // is acted on only when it is QMX's own (see Env::openOwn) and names
  // only files QMX keeps (price files, MASTER, EMASTER, XMASTER, .DOP
  // files, the symbol index) in directories that take part: its own
  // directory for the symbol index, the `trusted` directories (the data
  // directories of the run's own settings), and any directory holding a
  // note of ours that names it. Each old size must be made good by the
  // bytes the journal saved, and a link is gone through only as
  // Env::create allows. Otherwise nothing at all is put back: kRefused,
  // with `error` saying why.
  // `lock` is given the directories of the files before any is touched,
  // and may refuse (with `error`): then nothing is put back.
  // The journal file a body makes: its header, with the body's length and
  // the checksums that tell a whole journal from one cut short, then the
  // body (for each file: path, old size, old bytes by offset).
  static std::vector<uint8_t> wholeJournal(const std::vector<uint8_t>& body);

  static constexpr int kFailed = -1;
  static constexpr int kRefused = -2;
  using LockDirectories = std::function<bool(const std::vector<std::string>& directories, std::string& error)>;
  static int recover(Env& base, const std::string& journalPath, std::string& error, const LockDirectories& lock = {},
                     const std::vector<std::string>& trusted = {});

  // A commit leaves a note in each directory whose files it changes (other
  // than the journal's own), naming its journal, until the journal is
  // gone: a run from another working directory, which never sees that
  // journal, learns from it that changes are pending there. What the note
  // in `directory` says.
  static JournalNote readNote(Env& base, const std::string& directory);
  // The journal a note in `directory` names, when it is one to act on.
  static std::string pendingJournalIn(Env& base, const std::string& directory);
  // Directories where no note could be made (no right to make files
  // there); their files were changed all the same.
  const std::set<std::string>& unnotedDirectories() const { return unnoted_; }
  // Removes the note in `directory` if it names `journal`, for good (the
  // directory synced); false when that could not be made sure of.
  static bool removeNote(Env& base, const std::string& directory, const std::string& journal);

  // ---- Env ----
  int open(const std::string& path, OpenMode mode) override;
  int create(const std::string& path, unsigned mode = 0644) override;
  // Files made through it are kept by the journal like any other.
  int openOwn(const std::string& path, OpenMode mode) override { return open(path, mode); }
  int createOwn(const std::string& path, unsigned mode) override { return create(path, mode); }
  int createNew(const std::string& path, unsigned mode) override;
  long read(int fd, void* buffer, size_t n) override;
  long write(int fd, const void* buffer, size_t n) override;
  long seek(int fd, long offset, int whence) override;
  long readAt(int fd, void* buffer, size_t n, long offset) override;
  long writeAt(int fd, const void* buffer, size_t n, long offset) override;
  int close(int fd) override;
  int truncate(int fd, long size) override;
  long fileSize(int fd) override;
  int makePrivate(int fd) override;
  // Changes reach the disk at the commit; syncing a handle alone is a no-op.
  int syncData(int fd) override { return handle(fd) ? 0 : -1; }
  int syncFileSystem(int fd) override { return handle(fd) ? 0 : -1; }
  int syncDirectory(const std::string& path) override { return 0; }
  int reserve(int fd, long offset, long length) override { return handle(fd) ? 0 : -1; }
  uint64_t deviceOf(int fd) override;
  bool status(const std::string& path, FileStatus& out) override;
  bool linkStatus(const std::string& path, FileStatus& out) override;
  bool exists(const std::string& path) override;
  int remove(const std::string& path) override;
  int rename(const std::string& from, const std::string& to) override;
  int replace(const std::string& from, const std::string& to) override;
  int makeDirectory(const std::string& path) override { return base_.makeDirectory(path); }
  std::string resolve(const std::string& path) override;
  std::vector<DirEntry> findFiles(const std::string& pattern) override;
  LocalTime localTime() override { return base_.localTime(); }
  uint32_t ticks() override { return base_.ticks(); }
  long long freeMemory() override { return base_.freeMemory(); }
  std::string workingDirectory() override { return base_.workingDirectory(); }
  uint32_t userId() override { return base_.userId(); }

 private:
  struct File {
    std::string path;           // absolute local path
    int realFd = -1;            // the file on the disk, when it is there
    bool writable = false;      // realFd is open for writing
    bool existed = false;       // on the disk when the pending changes began
    long baseSize = 0;          // its size on the disk then
    long size = 0;              // its size with the pending changes
    long keepBelow = LONG_MAX;  // disk bytes from here on were cut off
    bool exists = true;         // with the pending changes
    bool dirty = false;
    unsigned mode = 0644;
    long lastChange = 0;  // order of the last change among all files
    int handles = 0;
    std::map<long, std::vector<uint8_t>> extents;  // pending bytes by offset
    bool deviceKnown = false;
    uint64_t device = 0;  // the file system that holds it
    long allocated = -1;  // disk space it held when opened; -1 unknown
    bool kept = false;    // realFd stays open without a handle, for the commit
    // Small reads from the disk since the changes began, by offset: the
    // journal takes the old bytes that a change overwrites (a header's
    // count) from here instead of reading them a second time.
    std::map<long, std::vector<uint8_t>> seen;
  };
  struct Handle {
    File* file = nullptr;
    long position = 0;
    bool writable = false;
  };

  Handle* handle(int fd);
  std::string keyOf(const std::string& path);
  bool openForCommit(File& file);
  bool bridgeGaps(File& file, std::string& error);
  File* holdFile(const std::string& key, std::unique_ptr<File> file);
  std::map<std::string, std::unique_ptr<File>>::iterator releaseFile(
      std::map<std::string, std::unique_ptr<File>>::iterator at);
  // A local path made absolute against the directory the batch began in.
  std::string absoluteLocal(const std::string& local);
  // The file `path` names among those held, or nothing.
  File* heldFile(const std::string& path);
  // Lets go of the file's handle on the disk.
  void closeDisk(File& file);
  File* fileAt(const std::string& key);
  int newHandle(File* file, bool writable);
  void dropIfIdle(File* file);
  void putBytes(File& file, long offset, const uint8_t* bytes, size_t n);
  void cutAt(File& file, long size);
  long readLogical(File& file, uint8_t* buffer, size_t n, long offset);
  bool readWhole(File& file, std::vector<uint8_t>& bytes);
  // Steps of a commit; each false leaves `error` set.
  bool writeJournal(const std::vector<File*>& files, std::string& error);
  bool applyFile(File& file, std::set<std::string>& directories, std::string& error);
  bool syncFiles(const std::vector<File*>& files, const std::set<std::string>& directories, std::string& error);
  bool clearJournal(std::string& error, bool durable);
  void settle(bool committed);
  CommitResult commitOnce(std::string& error, bool durableClear);
  void dropChanges(File& file);
  void markDirty(File& file);
  // Makes the journal file, its name on the disk, unless it is open.
  bool openJournal(std::string& error);
  bool leaveNotes(const std::vector<File*>& files, std::string& error);
  void markClean(File& file);

  Env& base_;
  std::string journalPath_;
  int journalFd_ = -1;
  bool keepJournal_ = false;   // a commit could not empty it
  std::string failedPath_;     // the file the last commit failed on
  bool clearPending_ = false;  // the journal was emptied without a sync
  bool madeFiles_ = false;     // files made since the last commit are waiting
  std::map<std::string, std::unique_ptr<File>> files_;
  // How many held files each name has in upper case: whether a name could
  // be one of them spelled otherwise, without a look at each.
  std::unordered_map<std::string, int> foldedNames_;
  std::map<int, Handle> handles_;
  int nextHandle_ = 3;
  long changeCounter_ = 0;
  size_t pendingBytes_ = 0;
  size_t dirtyFiles_ = 0;
  size_t keptFiles_ = 0;  // files whose realFd is kept with no handle
  size_t keptLimit_ = 0;
  std::set<std::string> noted_;    // directories holding a note of this journal
  std::set<std::string> unnoted_;  // directories where no note could be made
  // The journal of the commit under way: what the rollback puts back.
  std::vector<uint8_t> journal_;
  std::string cwd_;  // empty until a batch first needs it
};

}  // namespace qmx::platform
