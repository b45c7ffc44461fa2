/*
 * Gives access to a directory of security data in one of two layouts: one index file of fixed-size
 * records, or one file per security named after its symbol. openDirectory builds the right kind
 * through makeDirectory, hands it the damage reporter and opens it. IndexedDirectory and PriceFile
 * address records by number through a RecordCursor that seekCursor turns into a byte offset; their
 * reads and writes go through the Env at that offset. IndexedDirectory finds a symbol through a
 * catalogue it builds on its first lookup. PriceFile reads and writes price records in a
 * security's file, and inserts or deletes by shifting the later records.
 */
#include "io/data_directory.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/master_directory.h"
#include "io/pro_directory.h"
#include "platform/dos_path.h"
#include "platform/program_assert.h"

namespace qmx::io {

// Origin 0 counts from the start, 1 from the current record, 2 from the record count; any other
// origin fails and leaves the cursor as it was.
bool seekCursor(RecordCursor& cursor, int rec, int origin) {
  int target;
  switch (origin) {
    case 0:
      target = rec;
      break;
    case 1:
      target = cursor.current + rec;
      break;
    case 2:
      target = cursor.count + rec;
      break;
    default:
      return false;
  }
  // Records are numbered from 1 and follow the header: with a 28-byte header and 28-byte records,
  // record 3 starts at 2 * 28 + 28 = 84.
  long offset = static_cast<long>(target - 1) * cursor.recordSize + cursor.headerSize;
  // Record 0 of a file without a header is the place before the first
  // record: findDate and insertions stand there; nothing is read there.
  if (offset < 0 && target == 0) offset = 0;
  // A target before record 0 fails without moving the cursor.
  if (offset < 0) return false;
  // current and next both become the target, so the next record read is the target itself.
  cursor.position = offset;
  cursor.current = target;
  cursor.next = target;
  return true;
}

// ---- DataDirectory ----

DataDirectory::DataDirectory(const std::string& path, platform::Env& env) : env_(env), path_(path) {}

DataDirectory::~DataDirectory() = default;

std::string DataDirectory::filePath(const std::string& name) const { return platform::joinPath(path_, name); }

void DataDirectory::reportDamage(const std::string& file, const std::string& problem) const {
  if (damage_) damage_(file, problem);
}

// With no reason given, the message is the system's text for the error number, or for EIO when
// that number is 0.
void DataDirectory::failOpen(const std::string& file, int error, const std::string& why) {
  openError_ = error;
  openFailure_ = file + ": " + (why.empty() ? std::strerror(error != 0 ? error : EIO) : why);
}

namespace {

// Makes `path` and whatever is missing above it.
bool makeDirectories(platform::Env& env, const std::string& path, int depth = 0) {
  platform::FileStatus st;
  // An existing path succeeds only when it is a directory; a file in its place fails with errno
  // ENOTDIR.
  if (env.status(path, st)) {
    if (!st.isDirectory) errno = ENOTDIR;
    return st.isDirectory;
  }
  if (env.makeDirectory(path) == 0) return true;
  // Only a missing parent is worth creating; any other failure stops here, and the depth cap ends
  // the recursion for a path that never shortens.
  if (errno != ENOENT || depth > 256) return false;
  std::string parent, name;
  platform::splitPath(path, parent, name);
  while (parent.size() > 1 && (parent.back() == '/' || parent.back() == '\\')) parent.pop_back();
  // The parent must be made first; if splitting gives nothing new, there is nothing above to make.
  if (parent.empty() || parent == path || !makeDirectories(env, parent, depth + 1)) return false;
  return env.makeDirectory(path) == 0;
}

}  // namespace

bool DataDirectory::create() { return makeDirectories(env_, path_); }

std::unique_ptr<DataDirectory> makeDirectory(int type, const std::string& path, platform::Env& env) {
  switch (type) {
    case kMasterDirectory:
      return std::make_unique<MasterDirectory>(path, env);
    case kProDirectory:
      return std::make_unique<ProDirectory>(path, env);
    default:
      // An unknown type gives no directory.
      return nullptr;
  }
}

std::unique_ptr<DataDirectory> openDirectory(int type, const std::string& path, platform::Env& env,
                                             DamageReporter damage) {
  auto directory = makeDirectory(type, path, env);
  if (!directory) return nullptr;
  // The reporter is set before open, so damage found while opening reaches it as well.
  directory->setDamageReporter(std::move(damage));
  if (!directory->open()) return nullptr;
  return directory;
}

// ---- IndexedDirectory ----

IndexedDirectory::~IndexedDirectory() {
  if (m_fd >= 0) env_.close(m_fd);
}

bool IndexedDirectory::open() {
  openError_ = 0;
  openFailure_.clear();
  listDamaged_ = false;
  m_fd = env_.open(filePath(fileName_), platform::OpenMode::ReadWrite);
  // A file or directory that does not exist is not an open failure: only other errors fill
  // openFailure_, so callers can tell "absent" apart from "failed".
  if (m_fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) failOpen(filePath(fileName_), errno != 0 ? errno : EIO);
    return false;
  }
  fileLength_ = env_.fileSize(m_fd);
  cursor_.position = 0;
  return true;
}

bool IndexedDirectory::createFile() {
  m_fd = -1;
  m_fd = env_.create(filePath(fileName_));
  cursor_.position = 0;
  return m_fd >= 0;
}

int IndexedDirectory::close() {
  QMX_ASSERT(m_fd >= 0, "io");
  int rc = env_.close(m_fd);
  m_fd = -1;
  return rc;
}

bool IndexedDirectory::seek(int rec, int origin) {
  QMX_ASSERT(m_fd >= 0, "io");
  return seekCursor(cursor_, rec, origin);
}

void IndexedDirectory::advance() {
  cursor_.current = cursor_.next;
  cursor_.next += 1;
}

long IndexedDirectory::readRaw(void* buffer, size_t n) {
  QMX_ASSERT(m_fd >= 0, "io");
  long got = env_.readAt(m_fd, buffer, n, cursor_.position);
  if (got > 0) cursor_.position += got;
  return got;
}

long IndexedDirectory::writeRaw(const void* buffer, size_t n) {
  QMX_ASSERT(m_fd >= 0, "io");
  long put = env_.writeAt(m_fd, buffer, n, cursor_.position);
  if (put > 0) cursor_.position += put;
  return put;
}

// Catalogue keys are uppercase, which makes lookups case-insensitive like recordMatches.
std::string IndexedDirectory::recordKey() {
  SecurityInfo info;
  describe(info);
  return platform::upperCase(info.symbol);
}

void IndexedDirectory::forgetCatalogue() {
  catalogue_.clear();
  catalogued_ = false;
  catalogueWhole_ = false;
}

// Lookups from the start go through the catalogue; findNext-style lookups, and lookups the
// catalogue cannot settle, fall back to reading records in turn.
int IndexedDirectory::scan(const std::string& symbol, int periodicity, bool afterCurrent) {
  if (!afterCurrent) {
    // The catalogue is built once, on the first lookup from the start, by reading every record;
    // after that it stays until forgetCatalogue clears it.
    if (!catalogued_) {
      catalogued_ = true;
      catalogueWhole_ = false;
      if (seek(1, 0)) {
        while (cursor_.next <= cursor_.count && readRecord()) catalogue_[recordKey()].push_back(cursor_.current);
        // A read that failed before the last record leaves the catalogue partial, and a miss in it
        // then proves nothing.
        catalogueWhole_ = cursor_.next > cursor_.count;
        // The cursor after the full pass is kept so a catalogue miss can leave the cursor where a
        // real pass would have.
        afterLast_ = cursor_;
      }
    }
    auto it = catalogue_.find(platform::upperCase(symbol));
    if (it != catalogue_.end()) {
      for (int rec : it->second) {
        if (seek(rec, 0) && readRecord() && recordMatches(symbol, periodicity)) return cursor_.current;
      }
    }
    // A symbol as quote files give it (no blank at either end, no NUL)
    // matches exactly the records the catalogue keys by it: one it does
    // not hold is in no record, as a pass over them all would find.
    bool plain =
        !symbol.empty() && symbol.front() != ' ' && symbol.back() != ' ' && symbol.find('\0') == std::string::npos;
    if (catalogueWhole_ && plain) {
      cursor_ = afterLast_;
      return 0;
    }
  }
  // A search after the current record starts one past it; a start beyond the count finds nothing.
  int start = afterCurrent ? cursor_.current + 1 : 1;
  if (start < 1) start = 1;
  if (start > cursor_.count) return 0;
  if (!seek(start, 0)) return 0;
  while (cursor_.next <= cursor_.count && readRecord()) {
    if (recordMatches(symbol, periodicity)) return cursor_.current;
  }
  return 0;
}

bool IndexedDirectory::recordMatches(const std::string& symbol, int periodicity) {
  SecurityInfo info;
  describe(info);
  return platform::equalsNoCase(info.symbol, symbol) && (periodicity < 0 || info.periodicity == periodicity);
}

int IndexedDirectory::find(const std::string& symbol) { return scan(symbol, -1, false); }

int IndexedDirectory::findWithPeriodicity(const std::string& symbol, int periodicity) {
  return scan(symbol, periodicity, false);
}

int IndexedDirectory::findNext(const std::string& symbol) { return scan(symbol, -1, true); }

int IndexedDirectory::findNextWithPeriodicity(const std::string& symbol, int periodicity) {
  return scan(symbol, periodicity, true);
}

// ---- WildcardDirectory ----

WildcardDirectory::WildcardDirectory(const std::string& path, const std::string& extension, platform::Env& env)
    : DataDirectory(path, env), extension_(extension) {}

// Example: "IBM" and "A_B" pass; "" and "TOOLONGNAME" fail on length, "A.." on the dots, and "A B"
// on the blank.
bool symbolNamesFile(const std::string& symbol) {
  if (symbol.empty() || symbol.size() > 8) return false;
  if (symbol.find("..") != std::string::npos) return false;
  for (unsigned char c : symbol) {
    // DOS names hold no blank; bytes past ASCII would make a name no
    // other program of these directories can open.
    if (c == '/' || c == '\\' || c <= 32 || c >= 127) return false;
  }
  return true;
}

bool WildcardDirectory::acceptableSymbol(const std::string& symbol) const { return symbolNamesFile(symbol); }

// Returns 1 when the symbol's file exists, 0 otherwise; a directory with that name does not count.
int WildcardDirectory::find(const std::string& symbol) {
  if (!acceptableSymbol(symbol)) return 0;
  fileName_ = symbol + "." + extension_;
  // One look at the name itself, not a listing of the whole directory.
  std::string local = env_.resolve(filePath(fileName_));
  platform::FileStatus st;
  if (!env_.status(local, st) || st.isDirectory) return 0;
  // The name stored is the last part of the resolved path, which may differ from the name built
  // from the symbol.
  found_ = platform::DirEntry{local.substr(local.find_last_of('/') + 1), st.size, st.modified};
  fileName_ = found_.name;
  return 1;
}

int WildcardDirectory::findWithPeriodicity(const std::string& symbol, int periodicity) { return find(symbol); }

void WildcardDirectory::restart() {
  started_ = false;
  entries_.clear();
  index_ = 0;
  found_ = {};
}

// The listing is taken on the first call after restart and numbered from 1; later calls step
// through that snapshot.
bool WildcardDirectory::next(SecurityInfo& info) {
  if (!started_) {
    entries_ = listing();
    started_ = true;
    index_ = 0;
    cursor_.current = 1;
    cursor_.next = 2;
  } else {
    ++index_;
    cursor_.current = cursor_.next;
    cursor_.next += 1;
  }
  // Past the end, index_ stays at the size so every further call also returns false.
  if (index_ >= entries_.size()) {
    index_ = entries_.size();
    return false;
  }
  found_ = entries_[index_];
  fileName_ = found_.name;
  describe(info);
  return true;
}

std::vector<platform::DirEntry> WildcardDirectory::listing() const {
  std::vector<platform::DirEntry> entries;
  // Only names that a symbol could have made count as securities here.
  for (auto& entry : env_.findFiles(filePath("*." + extension_))) {
    // Strips ".ext" to get the symbol; std::min keeps a name shorter than the extension from
    // underflowing the length.
    std::string base = entry.name.substr(0, entry.name.size() - std::min(entry.name.size(), extension_.size() + 1));
    if (acceptableSymbol(base)) entries.push_back(entry);
  }
  return entries;
}

int WildcardDirectory::securityCount() const { return static_cast<int>(listing().size()); }

// Origin 0 restarts and steps rec - 1 times, so the next call to next() yields record rec; other
// origins become an absolute seek.
bool WildcardDirectory::seek(int rec, int origin) {
  SecurityInfo info;
  bool ok = true;
  switch (origin) {
    case 0:
      QMX_ASSERT(rec > 0, "io");
      restart();
      for (int i = 1; i < rec && ok; ++i) ok = next(info);
      break;
    case 1:
      return seek(cursor_.current + rec, 0);
    case 2:
      // Steps through the whole listing to learn where its end lies, then seeks relative to that.
      restart();
      while (next(info)) {
      }
      return seek(cursor_.current + rec, 0);
    default:
      QMX_ASSERT(0, "io");
  }
  // After stepping, the file name follows the entry that was reached.
  if (!found_.name.empty()) fileName_ = found_.name;
  return ok;
}

bool WildcardDirectory::open() {
  platform::FileStatus st;
  return env_.status(path_, st) && st.isDirectory;
}

bool WildcardDirectory::create() { return DataDirectory::create(); }

// ---- PriceFile ----

PriceFile::PriceFile(DataDirectory& directory, const std::string& fileName)
    : directory_(directory), fileName_(fileName.empty() ? directory.fileName() : fileName) {}

PriceFile::~PriceFile() {
  // A handle never outlives its object, whatever the user forgot.
  if (m_fd >= 0) directory_.env().close(m_fd);
}

bool PriceFile::createFile() {
  m_fd = directory_.env().create(filePath());
  cursor_.position = 0;
  return m_fd >= 0;
}

// A failed open keeps its error number in error_, EIO when errno was 0.
bool PriceFile::open() {
  error_ = 0;
  m_fd = directory_.env().open(filePath(), platform::OpenMode::ReadWrite);
  cursor_.position = 0;
  if (m_fd < 0) error_ = errno != 0 ? errno : EIO;
  return m_fd >= 0;
}

// A short read or write that set no error still counts as EIO.
void PriceFile::failed(long got) { error_ = got < 0 && errno != 0 ? errno : EIO; }

// Closing a file that is not open succeeds and does nothing.
bool PriceFile::close() {
  if (m_fd >= 0) {
    int rc = directory_.env().close(m_fd);
    m_fd = -1;
    return rc == 0;
  }
  return true;
}

long PriceFile::readRaw(void* buffer, size_t n) {
  QMX_ASSERT(m_fd >= 0, "io");
  long got = directory_.env().readAt(m_fd, buffer, n, cursor_.position);
  if (got > 0) cursor_.position += got;
  return got;
}

long PriceFile::writeRaw(const void* buffer, size_t n) {
  QMX_ASSERT(m_fd >= 0, "io");
  long put = directory_.env().writeAt(m_fd, buffer, n, cursor_.position);
  if (put > 0) cursor_.position += put;
  return put;
}

bool PriceFile::seek(int rec, int origin) {
  QMX_ASSERT(m_fd >= 0, "io");
  return seekCursor(cursor_, rec, origin);
}

void PriceFile::advance() {
  cursor_.current = cursor_.next;
  cursor_.next += 1;
}

bool PriceFile::exists() { return directory_.env().exists(filePath()); }

// The new record goes after the current record; a negative current counts as 0, which puts the new
// record first.
bool PriceFile::insertAfter(const PriceRecord& record) {
  int k = cursor_.current;
  if (k < 0) k = 0;
  if (!seek(0, 2)) return false;
  if (cursor_.current <= 1) {
    if (!seek(1, 0)) return false;
    return writePrice(record);
  }
  // A current record past the end is clamped to the last record.
  if (k >= cursor_.current) k = cursor_.current - 1;
  // Move records k+1 .. last one place up, from the end, then put the new
  // record at k+1. Records before k+1 are never touched, and a read or
  // write that fails stops the move before anything is overwritten.
  PriceRecord scratch;
  while (cursor_.current > k + 1) {
    if (!seek(-1, 1) || !readPrice(scratch)) return false;
    if (!writePrice(scratch)) return false;
    if (!seek(-1, 1)) return false;
  }
  return writePrice(record);
}

// Copies each record after the current one down a place, then drops one from the count and cuts
// the file where seek(0, 2) lands; a failed step returns before the count changes.
bool PriceFile::deleteCurrent() {
  PriceRecord scratch;
  if (!seek(1, 1)) return false;
  bool more = readPrice(scratch);
  while (more) {
    if (!seek(-1, 1) || !writePrice(scratch)) return false;
    if (!seek(2, 1)) return false;
    more = readPrice(scratch);
  }
  cursor_.count -= 1;
  return truncateAtCount();
}

bool PriceFile::truncateAtCount() {
  if (!seek(0, 2)) return false;
  return directory_.env().truncate(m_fd, cursor_.position) == 0;
}

// Returns how many records were handled before the first failure, which may be fewer than n.
int PriceFile::readPrices(PriceRecord* records, int n) {
  int done = 0;
  while (done < n && readPrice(records[done])) ++done;
  return done;
}

int PriceFile::writePrices(const PriceRecord* records, int n) {
  int done = 0;
  while (done < n && writePrice(records[done])) ++done;
  return done;
}

// Assumes dates rise through the file: the search stops at the first later date, so a date out of
// order can be missed.
bool PriceFile::findDate(float date) {
  if (!seek(1, 0)) return false;
  PriceRecord record;
  while (readPrice(record)) {
    if (record.date == date) {
      // Steps back one record so the cursor stands on the match and the next read returns it.
      seek(-1, 1);
      return true;
    }
    if (record.date > date) return false;
  }
  return false;
}

}  // namespace qmx::io
