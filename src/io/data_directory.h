#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/env.h"

namespace qmx::io {

// Directory format codes as the settings name them.
enum DirectoryType : int { kUnknownDirectory = 0, kMasterDirectory = 1, kProDirectory = 2 };

// One security as its directory reports it.
struct SecurityInfo {
  std::string symbol;    // up to 14 characters
  std::string name;      // up to 45 characters: MASTER keeps 16, EMASTER the whole name
  std::string fileName;  // F12.DAT, IBM.PRO
  float firstDate = 0.0f;
  float lastDate = 0.0f;
  uint16_t periodicity = 0;  // 'D' is daily
  uint8_t fieldCount = 0;
  uint16_t fileNumber = 0;  // F<n>.DAT up to 255, F<n>.MWD above
  uint8_t flag = 0;
  uint16_t recordCount = 0;
  uint16_t directoryRecord = 0;
};

// One day of prices in memory.
struct PriceRecord {
  float date = 0.0f;
  float high = 0.0f;
  float low = 0.0f;
  float close = 0.0f;
  float volume = 0.0f;
  float open = 0.0f;
  float openInterest = 0.0f;
  float time = 0.0f;  // HHMMSS, intraday series only
};

// Position within a fixed-record file. Records count from 1; record r
// starts at (r - 1) x recordSize + headerSize.
struct RecordCursor {
  int recordSize = 0;
  int headerSize = 0;
  int count = 0;
  int current = 0;
  int next = 0;
  long position = 0;
};

// Positions a cursor at record `rec` relative to `origin` (0 start, 1
// current, 2 count). Transfers happen at the cursor's byte position, so no
// handle moves. False, leaving the cursor alone, for an unknown origin or a
// place before the start of the file.
bool seekCursor(RecordCursor& cursor, int rec, int origin);

// Damage found in a file: the file's path and what is wrong with it. The
// readers go on with what they can trust; the caller decides what to tell.
using DamageReporter = std::function<void(const std::string& file, const std::string& problem)>;

class PriceFile;

class DataDirectory {
 public:
  DataDirectory(const std::string& path, platform::Env& env);
  virtual ~DataDirectory();
  DataDirectory(const DataDirectory&) = delete;
  DataDirectory& operator=(const DataDirectory&) = delete;

  virtual int find(const std::string& symbol) = 0;
  virtual int findWithPeriodicity(const std::string& symbol, int periodicity) = 0;
  virtual int findNext(const std::string& symbol) = 0;
  virtual int findNextWithPeriodicity(const std::string& symbol, int periodicity) = 0;
  virtual bool next(SecurityInfo& info) = 0;
  virtual int describe(SecurityInfo& info) = 0;
  virtual int describeFull(SecurityInfo& info) = 0;
  virtual bool seek(int rec, int origin) = 0;
  virtual bool open() = 0;
  virtual int close() = 0;
  // Makes sure the directory exists.
  virtual bool create();
  virtual int current() const { return cursor_.current; }
  virtual std::unique_ptr<PriceFile> newPriceFile() = 0;
  virtual int count() = 0;
  virtual bool addSecurity(const SecurityInfo& info) = 0;
  virtual bool deleteSecurity(SecurityInfo& info) = 0;
  virtual bool renameSecurity(const SecurityInfo& old, const SecurityInfo& renamed) = 0;
  virtual int type() const = 0;
  // Whether no security can be added.
  virtual bool full() const { return false; }
  // How many securities the directory lists (count() numbers its records).
  virtual int securityCount() const { return cursor_.count; }

  const std::string& path() const { return path_; }
  std::string& fileName() { return fileName_; }
  platform::Env& env() { return env_; }
  // The path of a file in this directory.
  std::string filePath(const std::string& name) const;

  void setDamageReporter(DamageReporter reporter) { damage_ = std::move(reporter); }
  // Why open() failed: the system error, or 0 when there is simply no such
  // directory or directory file (ENOENT) or it is damaged.
  int openError() const { return openError_; }
  // The file that kept open() from succeeding and why ("DIR/XMASTER: no
  // XMASTER header"), or empty when the directory is simply not there.
  const std::string& openFailure() const { return openFailure_; }
  // Whether a list of securities counts more than it holds: those past the
  // damage are not found, so none may be added or removed.
  bool listDamaged() const { return listDamaged_; }
  // The system error of the last describeFull that could not read the
  // security's price file, or 0.
  int describeError() const { return describeError_; }
  void reportDamage(const std::string& file, const std::string& problem) const;

 protected:
  platform::Env& env_;
  std::string path_;
  std::string fileName_;
  RecordCursor cursor_;
  DamageReporter damage_;
  int openError_ = 0;
  std::string openFailure_;
  bool listDamaged_ = false;
  // Records why open() fails: `error` is the system's (0 for damage).
  void failOpen(const std::string& file, int error, const std::string& why = {});
  int describeError_ = 0;
};

// Constructs the directory of the given type and opens it; nothing when the
// type is unknown or the directory cannot be opened.
std::unique_ptr<DataDirectory> openDirectory(int type, const std::string& path, platform::Env& env,
                                             DamageReporter damage = {});
std::unique_ptr<DataDirectory> makeDirectory(int type, const std::string& path, platform::Env& env);

// A directory whose securities are the records of one directory file.
class IndexedDirectory : public DataDirectory {
 public:
  using DataDirectory::DataDirectory;
  ~IndexedDirectory() override;

  int find(const std::string& symbol) override;
  int findWithPeriodicity(const std::string& symbol, int periodicity) override;
  int findNext(const std::string& symbol) override;
  int findNextWithPeriodicity(const std::string& symbol, int periodicity) override;
  bool seek(int rec, int origin) override;
  bool open() override;
  int close() override;
  int count() override { return cursor_.count; }

  virtual bool createFile();
  virtual int currentRecord() const { return cursor_.current; }
  virtual long writeRaw(const void* buffer, size_t n);
  virtual long readRaw(void* buffer, size_t n);
  virtual bool readRecord() = 0;
  virtual bool writeRecord() = 0;
  virtual long fileLength() const { return fileLength_; }
  bool isOpen() const { return m_fd >= 0; }

 protected:
  void advance();
  int scan(const std::string& symbol, int periodicity, bool afterCurrent);
  // Whether the record just read is of this symbol (and periodicity, when
  // not negative); formats answer from the record's bytes.
  virtual bool recordMatches(const std::string& symbol, int periodicity);
  // The symbol of the record just read, upper case, as the catalogue keys
  // it; a record it names otherwise is still found by the whole scan.
  virtual std::string recordKey();
  // After a security is added, removed or renamed, or the files reopened.
  void forgetCatalogue();
  // Forgets the catalogue when it goes out of scope: around a change of
  // the lists that looks symbols up as it goes.
  class CatalogueChange {
   public:
    explicit CatalogueChange(IndexedDirectory& directory) : directory_(directory) { directory_.forgetCatalogue(); }
    ~CatalogueChange() { directory_.forgetCatalogue(); }
    CatalogueChange(const CatalogueChange&) = delete;
    CatalogueChange& operator=(const CatalogueChange&) = delete;

   private:
    IndexedDirectory& directory_;
  };

  int m_fd = -1;
  long fileLength_ = 0;

 private:
  // Record numbers by symbol, read in one pass at the first find: a run
  // looks up every security the symbol index cannot hold, in every
  // directory, and each look would otherwise read the whole directory. A
  // hit is checked against the record.
  std::unordered_map<std::string, std::vector<int>> catalogue_;
  bool catalogued_ = false;
  bool catalogueWhole_ = false;  // every record was read into it
  RecordCursor afterLast_;       // where a pass over every record ends
};

// Whether a symbol can name a file of its own in a directory: at most 8
// characters, and nothing that would lead out of the directory.
bool symbolNamesFile(const std::string& symbol);

// A directory whose securities are the files with one extension.
class WildcardDirectory : public DataDirectory {
 public:
  WildcardDirectory(const std::string& path, const std::string& extension, platform::Env& env);

  int find(const std::string& symbol) override;
  int findWithPeriodicity(const std::string& symbol, int periodicity) override;
  int findNext(const std::string& symbol) override { return 0; }
  int findNextWithPeriodicity(const std::string& symbol, int periodicity) override { return 0; }
  bool next(SecurityInfo& info) override;
  bool seek(int rec, int origin) override;
  bool open() override;
  int close() override { return 0; }
  bool create() override;
  // Counted from a listing: the cursor knows only the files enumerated.
  int securityCount() const override;

  const std::string& extension() const { return extension_; }

 protected:
  // Whether a symbol may name a file here: no separator, "..", NUL or
  // control character, and no longer than a DOS base name.
  virtual bool acceptableSymbol(const std::string& symbol) const;
  std::vector<platform::DirEntry> listing() const;
  void restart();

  std::string extension_;
  bool started_ = false;
  std::vector<platform::DirEntry> entries_;
  size_t index_ = 0;
  platform::DirEntry found_;  // the file found last
};

// The price file of one security.
class PriceFile {
 public:
  PriceFile(DataDirectory& directory, const std::string& fileName);
  virtual ~PriceFile();
  PriceFile(const PriceFile&) = delete;
  PriceFile& operator=(const PriceFile&) = delete;

  virtual bool createFile();
  virtual bool open();
  virtual bool close();
  // Writes what the format keeps in memory until the close (the header
  // count, the directory entry), keeping the file open.
  virtual bool flush() { return true; }
  virtual long readRaw(void* buffer, size_t n);
  virtual long writeRaw(const void* buffer, size_t n);
  virtual bool seek(int rec, int origin);
  virtual int current() const { return cursor_.current; }
  virtual bool exists();
  virtual bool insertAfter(const PriceRecord& record);
  virtual bool deleteCurrent();
  virtual bool findDate(float date);
  virtual bool create() = 0;
  virtual int describe(SecurityInfo& info) = 0;
  virtual bool readPrice(PriceRecord& record) = 0;
  virtual bool writePrice(const PriceRecord& record) = 0;
  // Reads up to `n` records from the current position; how many were read.
  // The formats read them with one transfer.
  virtual int readPrices(PriceRecord* records, int n);
  // Writes `n` records from the current position, as n writePrice calls
  // would; how many were written. The formats write them in one transfer.
  virtual int writePrices(const PriceRecord* records, int n);
  virtual void setCount(int count) { cursor_.count = count; }
  // Cuts the file after record count - 1, so that no stale record stays
  // behind a count that was set lower.
  bool truncateToCount() { return truncateAtCount(); }

  int count() const { return cursor_.count; }
  int nextRecord() const { return cursor_.next; }
  int recordSize() const { return cursor_.recordSize; }
  // The system error of the last open or read that failed (not the end of
  // the records, nor damage read around), or 0. A caller must not write
  // to a file whose records it could not read.
  int error() const { return error_; }
  void clearError() { error_ = 0; }
  // Whether the format can hold the record (a PRO day number has 16 bits).
  virtual bool canHold(const PriceRecord& record) const { return true; }
  // The most records the format can count.
  virtual int maxRecords() const { return 0x7FFFFFFE; }
  const std::string& fileName() const { return fileName_; }
  std::string filePath() const { return directory_.filePath(fileName_); }
  bool isOpen() const { return m_fd >= 0; }
  DataDirectory& directory() { return directory_; }

 protected:
  void advance();
  // Cuts the file at the cursor's count (origin 2) so no stale record stays.
  bool truncateAtCount();

  // Keeps errno of a failed transfer (EIO for one that came up short where
  // the records say there is more).
  void failed(long got);

  DataDirectory& directory_;
  RecordCursor cursor_;
  int m_fd = -1;
  std::string fileName_;
  int error_ = 0;
};

}  // namespace qmx::io
