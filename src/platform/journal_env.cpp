#include "platform/journal_env.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/dos_path.h"

namespace qmx::platform {

namespace {

// The journal: a header, then for each file its path, its size before the
// changes (-1: it was not there) and the byte ranges the changes overwrite
// or cut off, with their old contents. Both parts carry a CRC, so a journal
// whose writing did not finish is known as such: no file is touched before
// the journal is whole on the disk, so such a journal has nothing to undo.
constexpr char kMagic[8] = {'Q', 'M', 'X', 'J', 'N', 'L', '1', '\n'};
constexpr size_t kHeaderSize = 32;

// Reads the journal remembers for their old bytes: a price file's header,
// read at the open and rewritten with the new count.
constexpr long kSeenBytes = 64;
constexpr size_t kSeenReads = 4;

uint32_t crc32(const uint8_t* data, size_t n) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint64_t get(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

std::string systemError(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error != 0 ? error : EIO);
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

struct Range {
  long offset;
  long length;
};

// Merges ranges that touch or overlap.
std::vector<Range> merged(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
  std::vector<Range> out;
  for (const Range& r : ranges) {
    if (r.length <= 0) continue;
    if (!out.empty() && r.offset <= out.back().offset + out.back().length) {
      long end = std::max(out.back().offset + out.back().length, r.offset + r.length);
      out.back().length = end - out.back().offset;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// Puts every file of a journal body back as it was. Files are synced, and
// the directories where names came back or went away.
// One file of a journal: its path, its size before the changes (-1: it
// was not there) and the old bytes of the ranges the changes overwrote.
struct JournalEntry {
  std::string path;
  int64_t original = 0;
  struct Piece {
    long offset;
    const uint8_t* bytes;
    size_t length;
  };
  std::vector<Piece> pieces;
};

bool parseBody(const uint8_t* body, size_t size, std::vector<JournalEntry>& entries) {
  size_t at = 0;
  auto need = [&](size_t n) { return at + n <= size; };
  while (at < size) {
    JournalEntry entry;
    if (!need(4)) return false;
    size_t pathLength = get(body + at, 4);
    at += 4;
    if (!need(pathLength + 12)) return false;
    entry.path.assign(reinterpret_cast<const char*>(body + at), pathLength);
    at += pathLength;
    entry.original = static_cast<int64_t>(get(body + at, 8));
    uint32_t ranges = static_cast<uint32_t>(get(body + at + 8, 4));
    at += 12;
    for (uint32_t r = 0; r < ranges; ++r) {
      if (!need(12)) return false;
      long offset = static_cast<long>(get(body + at, 8));
      size_t length = get(body + at + 8, 4);
      at += 12;
      if (!need(length)) return false;
      entry.pieces.push_back({offset, body + at, length});
      at += length;
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

// Puts every file of a journal back as it was. Files are synced, and the
// directories where names came back or went away.
int restore(Env& base, const std::vector<JournalEntry>& entries, std::string& error) {
  std::set<std::string> directories;
  for (const auto& entry : entries) {
    const std::string& path = entry.path;
    if (entry.original < 0) {
      if (base.remove(path) != 0 && errno != ENOENT) return error = systemError("Unable to remove", path, errno), -1;
      directories.insert(directoryOf(path));
      continue;
    }
    int fd = base.open(path, OpenMode::ReadWrite);
    if (fd < 0 && errno == ENOENT) {
      fd = base.createNew(path, 0644);
      directories.insert(directoryOf(path));
    }
    if (fd < 0) return error = systemError("Unable to open", path, errno), -1;
    bool ok = true;
    int failure = 0;
    for (const auto& piece : entry.pieces) {
      if (base.writeAt(fd, piece.bytes, piece.length, piece.offset) != static_cast<long>(piece.length)) {
        ok = false;
        failure = errno;
        break;
      }
    }
    if (ok && base.fileSize(fd) != entry.original && base.truncate(fd, static_cast<long>(entry.original)) != 0) {
      ok = false;
      failure = errno;
    }
    if (ok && base.syncData(fd) != 0) {
      ok = false;
      failure = errno;
    }
    if (base.close(fd) != 0 && ok) {
      ok = false;
      failure = errno;
    }
    if (!ok) return error = systemError("Unable to restore", path, failure), -1;
  }
  for (const auto& directory : directories) {
    if (base.syncDirectory(directory) != 0) return error = systemError("Unable to sync", directory, errno), -1;
  }
  return static_cast<int>(entries.size());
}

int restore(Env& base, const uint8_t* body, size_t size, std::string& error) {
  std::vector<JournalEntry> entries;
  if (!parseBody(body, size, entries)) return error = "damaged journal", -1;
  return restore(base, entries, error);
}

// The body of a whole journal, or nothing when it is empty or was never
// completely written.
bool journalBody(const std::vector<uint8_t>& bytes, size_t& bodyAt, size_t& bodySize) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 8) != 0) return false;
  if (get(bytes.data() + 28, 4) != crc32(bytes.data(), 28)) return false;
  uint64_t length = get(bytes.data() + 16, 8);
  if (length > bytes.size() - kHeaderSize) return false;
  if (get(bytes.data() + 24, 4) != crc32(bytes.data() + kHeaderSize, static_cast<size_t>(length))) return false;
  bodyAt = kHeaderSize;
  bodySize = static_cast<size_t>(length);
  return true;
}

// The files QMX keeps, which alone a journal may name: MetaStock's lists
// and price files with their descriptors, PRO price files, and the index.
bool indexFile(const std::string& name) { return equalsNoCase(name, "QMXSYM.IX") || equalsNoCase(name, "QMXSYM.DB"); }

bool dataFile(const std::string& name) {
  if (equalsNoCase(name, "MASTER") || equalsNoCase(name, "EMASTER") || equalsNoCase(name, "XMASTER")) return true;
  // The last dot: a PRO file is named by its symbol, which may hold one
  // ("BRK.A.PRO").
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string stem = name.substr(0, dot), extension = name.substr(dot + 1);
  if (equalsNoCase(extension, "PRO")) return true;
  if (!equalsNoCase(extension, "DAT") && !equalsNoCase(extension, "MWD") && !equalsNoCase(extension, "DOP"))
    return false;
  return stem.size() >= 2 && std::toupper(static_cast<unsigned char>(stem[0])) == 'F' &&
         std::all_of(stem.begin() + 1, stem.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string nameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

struct Place {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const Place& other) const { return device == other.device && inode == other.inode; }
};

bool placeOf(Env& base, const std::string& directory, Place& out) {
  FileStatus st;
  if (!base.status(directory, st) || !st.isDirectory) return false;
  out = Place{st.device, st.inode};
  return true;
}

// Whether every byte from `from` to the old size `original` is among the
// journal's saved bytes: a journal cannot grow a file with bytes it does
// not hold.
bool sizeMadeGood(const JournalEntry& entry, int64_t from) {
  std::vector<Range> saved;
  for (const auto& piece : entry.pieces) saved.push_back({piece.offset, static_cast<long>(piece.length)});
  int64_t covered = from;
  for (const Range& r : merged(saved)) {
    if (r.offset > covered) break;
    covered = std::max<int64_t>(covered, r.offset + r.length);
  }
  return covered >= entry.original;
}

// Why the journal at `self` may not be acted on; empty when it may.
std::string refusalOf(Env& base, const std::string& self, const std::vector<JournalEntry>& entries,
                      const std::vector<std::string>& trusted) {
  Place home;
  bool homeKnown = placeOf(base, directoryOf(self), home);
  std::vector<Place> takingPart;
  for (const auto& directory : trusted) {
    Place place;
    if (placeOf(base, directory, place)) takingPart.push_back(place);
  }
  std::map<std::string, bool> noted;  // by directory as the journal names it
  for (const auto& entry : entries) {
    const std::string& path = entry.path;
    std::string name = nameOf(path);
    std::string directory = directoryOf(path);
    if (path.empty() || path.front() != '/' || name.empty() || (!dataFile(name) && !indexFile(name)))
      return "names " + path + ", which is not a file QMX keeps";
    Place place;
    bool known = placeOf(base, directory, place);
    bool takesPart = known && std::find(takingPart.begin(), takingPart.end(), place) != takingPart.end();
    // The journal's own directory is the working directory of the run that
    // wrote it, which may be one of its data directories too.
    if (!takesPart && known && homeKnown && place == home) takesPart = true;
    if (!takesPart && known) {
      auto at = noted.find(directory);
      if (at == noted.end()) {
        JournalNote note = JournalEnv::readNote(base, directory);
        at = noted.emplace(directory, note.problem.empty() && note.journal == self).first;
      }
      takesPart = at->second;
    }
    if (!takesPart) return "names " + path + ", in a directory that has no part in it";
    if (entry.original < -1) return "gives " + path + " an impossible size";
    FileStatus st;
    bool there = base.linkStatus(path, st);
    if (there && st.isLink) {
      // Gone through only where Env::create would go through it.
      FileStatus directoryStatus;
      if (st.owner != base.userId() || !base.status(directory, directoryStatus) ||
          directoryStatus.owner != base.userId())
        return "names " + path + ", which is a symbolic link of another user";
      there = base.status(path, st);
    }
    if (there && !st.isRegular) return "names " + path + ", which is not a regular file";
    for (const auto& piece : entry.pieces) {
      if (piece.offset < 0 || piece.offset > entry.original - static_cast<int64_t>(piece.length))
        return "holds bytes of " + path + " beyond its old size";
    }
    if (entry.original >= 0 && !sizeMadeGood(entry, there ? st.size : 0))
      return "gives " + path + " an old size of " + std::to_string(entry.original) +
             " bytes that the bytes it saved do not make good";
  }
  return {};
}

}  // namespace

std::vector<uint8_t> JournalEnv::wholeJournal(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> journal(kMagic, kMagic + 8);
  put64(journal, 0);
  put64(journal, body.size());
  put32(journal, crc32(body.data(), body.size()));
  put32(journal, crc32(journal.data(), 28));
  journal.insert(journal.end(), body.begin(), body.end());
  return journal;
}

JournalEnv::JournalEnv(Env& base, std::string journalPath) : base_(base), journalPath_(std::move(journalPath)) {}

JournalEnv::~JournalEnv() {
  discard();
  for (auto& [key, file] : files_) {
    if (file->realFd >= 0) base_.close(file->realFd);
  }
  // Our own notes go before the journal, and for good (their directories
  // synced) before it goes: a note whose journal is missing then always
  // means a journal that was moved or lost, never one of ours that ended
  // well, which would stop every run from elsewhere until a person stepped
  // in. The locks this run holds kept any other note out.
  bool notesGone = true;
  if (!keepJournal_) {
    for (const auto& directory : noted_) {
      if (unnoted_.count(directory)) continue;
      bool removed = base_.remove(joinPath(directory, kJournalNote)) == 0 || errno == ENOENT;
      if (!removed || base_.syncDirectory(directory) != 0) notesGone = false;
    }
  }
  if (journalFd_ >= 0) {
    base_.close(journalFd_);
    // An empty journal is nothing to keep, unless a note may outlive it
    // (the next run here finds it empty and takes the notes away); one
    // that could not be emptied is what the next run needs.
    if (!keepJournal_ && notesGone) base_.remove(journalPath_);
  }
}

void JournalEnv::markDirty(File& file) {
  if (!file.dirty) ++dirtyFiles_;
  file.dirty = true;
}

void JournalEnv::markClean(File& file) {
  if (file.dirty) --dirtyFiles_;
  file.dirty = false;
}

JournalEnv::Handle* JournalEnv::handle(int fd) {
  auto it = handles_.find(fd);
  if (it == handles_.end()) {
    errno = EBADF;
    return nullptr;
  }
  return &it->second;
}

std::string JournalEnv::absoluteLocal(const std::string& local) {
  // Asked for every file a batch opens; the program never changes its
  // directory, and a batch that ends asks again.
  if (cwd_.empty()) cwd_ = base_.workingDirectory();
  return platform::absolutePath(local, cwd_);
}

std::string JournalEnv::keyOf(const std::string& path) {
  std::string local = absoluteLocal(base_.resolve(path));
  if (!madeFiles_ || files_.count(local)) return local;
  // A file made since the last commit is not on the disk for the base to
  // match its name without regard to case.
  for (const auto& [key, file] : files_) {
    if (!file->existed && file->exists && equalsNoCase(key, local)) return key;
  }
  return local;
}

JournalEnv::File* JournalEnv::fileAt(const std::string& key) {
  auto it = files_.find(key);
  return it == files_.end() ? nullptr : it->second.get();
}

JournalEnv::File* JournalEnv::heldFile(const std::string& path) {
  // The name as given finds a file without a look at the disk; only when
  // one held is spelled otherwise in letter case is the name resolved as
  // the disk spells it.
  std::string exact = absoluteLocal(localPath(path));
  if (File* file = fileAt(exact)) return file;
  auto folded = foldedNames_.find(upperCase(exact));
  if (folded != foldedNames_.end() && folded->second > 0) return fileAt(keyOf(path));
  return nullptr;
}

JournalEnv::File* JournalEnv::holdFile(const std::string& key, std::unique_ptr<File> file) {
  File* raw = file.get();
  auto [at, inserted] = files_.insert_or_assign(key, std::move(file));
  if (inserted) ++foldedNames_[upperCase(key)];
  return raw;
}

std::map<std::string, std::unique_ptr<JournalEnv::File>>::iterator JournalEnv::releaseFile(
    std::map<std::string, std::unique_ptr<File>>::iterator at) {
  auto folded = foldedNames_.find(upperCase(at->first));
  if (folded != foldedNames_.end() && --folded->second <= 0) foldedNames_.erase(folded);
  return files_.erase(at);
}

void JournalEnv::closeDisk(File& file) {
  if (file.realFd >= 0) base_.close(file.realFd);
  file.realFd = -1;
  file.writable = false;
  if (file.kept) --keptFiles_;
  file.kept = false;
}

int JournalEnv::newHandle(File* file, bool writable) {
  int fd = nextHandle_++;
  handles_[fd] = Handle{file, 0, writable};
  ++file->handles;
  if (file->kept) --keptFiles_;
  file->kept = false;
  return fd;
}

void JournalEnv::dropIfIdle(File* file) {
  if (file->handles > 0) return;
  // A file with changes waiting keeps its handle for the commit while the
  // owner allows; beyond that it keeps none (a batch may hold more files
  // than a process may keep open), and the commit opens it again.
  if (file->dirty && file->realFd >= 0 && file->writable && (file->kept || keptFiles_ < keptLimit_)) {
    if (!file->kept) ++keptFiles_;
    file->kept = true;
    return;
  }
  closeDisk(*file);
  if (!file->dirty) {
    auto at = files_.find(file->path);
    if (at != files_.end()) releaseFile(at);
  }
}

int JournalEnv::open(const std::string& path, OpenMode mode) {
  bool writable = mode == OpenMode::ReadWrite;
  auto reopen = [&](File* file) {
    if (!file->exists) {
      errno = ENOENT;
      return -1;
    }
    if (writable && file->existed && !file->writable) {
      int fd = base_.open(file->path, OpenMode::ReadWrite);
      if (fd < 0) return -1;
      if (file->realFd >= 0) base_.close(file->realFd);
      file->realFd = fd;
      file->writable = true;
    }
    return newHandle(file, writable);
  };
  if (File* file = heldFile(path)) return reopen(file);
  std::string local;
  int fd = base_.openAs(path, mode, local);
  if (fd < 0) return -1;
  std::string key = absoluteLocal(local);
  if (File* file = fileAt(key)) {
    base_.close(fd);
    return reopen(file);
  }
  HandleStatus st;
  if (!base_.handleStatus(fd, st)) {
    int error = errno;
    base_.close(fd);
    errno = error;
    return -1;
  }
  auto file = std::make_unique<File>();
  file->path = key;
  file->realFd = fd;
  file->writable = writable;
  file->existed = true;
  file->baseSize = file->size = static_cast<long>(st.size);
  file->deviceKnown = true;
  file->device = st.device;
  file->allocated = static_cast<long>(st.allocated);
  return newHandle(holdFile(key, std::move(file)), writable);
}

int JournalEnv::create(const std::string& path, unsigned mode) {
  std::string key = keyOf(path);
  File* file = fileAt(key);
  if (!file) {
    FileStatus st;
    auto made = std::make_unique<File>();
    made->path = key;
    if (base_.status(key, st)) {
      if (st.isDirectory) {
        errno = EISDIR;
        return -1;
      }
      // Made again over a file that is there: it must be writable now, as
      // a real creation would have found. A file is made where none is
      // meant to be (a new security's): one that another user placed there,
      // or that has another name elsewhere, is not filled with our data.
      FileStatus name;
      if (base_.linkStatus(key, name) && !name.isLink && (name.owner != base_.userId() || name.links > 1)) {
        errno = EPERM;
        return -1;
      }
      made->realFd = base_.open(key, OpenMode::ReadWrite);
      if (made->realFd < 0) return -1;
      made->writable = true;
      made->existed = true;
      made->baseSize = st.size;
    } else {
      // A link that leads nowhere: the file made at the commit would be
      // wherever it points.
      if (base_.linkStatus(key, st)) {
        errno = ELOOP;
        return -1;
      }
      FileStatus dir;
      if (!base_.status(directoryOf(key), dir) || !dir.isDirectory) {
        errno = ENOENT;
        return -1;
      }
      made->existed = false;
      madeFiles_ = true;
    }
    file = holdFile(key, std::move(made));
  }
  cutAt(*file, 0);
  file->exists = true;
  file->mode = mode;
  markDirty(*file);
  file->lastChange = ++changeCounter_;
  return newHandle(file, true);
}

int JournalEnv::createNew(const std::string& path, unsigned mode) {
  if (exists(path)) {
    errno = EEXIST;
    return -1;
  }
  return create(path, mode);
}

bool JournalEnv::linkStatus(const std::string& path, FileStatus& out) {
  if (heldFile(path)) return status(path, out);
  return base_.linkStatus(path, out);
}

long JournalEnv::readLogical(File& file, uint8_t* buffer, size_t n, long offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (!file.exists || offset >= file.size) return 0;
  long available = std::min<long>(static_cast<long>(n), file.size - offset);
  long diskEnd = file.existed ? std::min(file.keepBelow, file.baseSize) : 0;
  long fromDisk = std::clamp<long>(diskEnd - offset, 0, available);
  if (fromDisk > 0) {
    // A rollback lets go of the handles of the files it put back.
    if (file.realFd < 0) {
      file.realFd = base_.open(file.path, OpenMode::ReadOnly);
      file.writable = false;
      if (file.realFd < 0) return -1;
    }
    long got = base_.readAt(file.realFd, buffer, static_cast<size_t>(fromDisk), offset);
    if (got < 0) return -1;
    // The file is shorter than when we looked: someone else cut it.
    if (got < fromDisk) {
      errno = EIO;
      return -1;
    }
    if (fromDisk <= kSeenBytes && file.seen.size() < kSeenReads) file.seen[offset].assign(buffer, buffer + fromDisk);
  }
  std::fill(buffer + fromDisk, buffer + available, 0);
  long end = offset + available;
  auto it = file.extents.upper_bound(offset);
  if (it != file.extents.begin()) --it;
  for (; it != file.extents.end() && it->first < end; ++it) {
    long from = std::max(offset, it->first);
    long to = std::min(end, it->first + static_cast<long>(it->second.size()));
    if (from < to)
      std::copy(it->second.begin() + (from - it->first), it->second.begin() + (to - it->first),
                buffer + (from - offset));
  }
  return available;
}

void JournalEnv::putBytes(File& file, long offset, const uint8_t* bytes, size_t n) {
  long end = offset + static_cast<long>(n);
  // Joins every extent that overlaps or touches the new bytes into one.
  long newStart = offset, newEnd = end;
  auto first = file.extents.upper_bound(offset);
  if (first != file.extents.begin()) {
    auto before = std::prev(first);
    if (before->first + static_cast<long>(before->second.size()) >= offset) first = before;
  }
  auto last = first;
  while (last != file.extents.end() && last->first <= end) {
    newStart = std::min(newStart, last->first);
    newEnd = std::max(newEnd, last->first + static_cast<long>(last->second.size()));
    ++last;
  }
  // The extents joined all overlap or touch [offset, end), so together
  // with the new bytes they cover the joined range without a gap.
  std::vector<uint8_t> joined(static_cast<size_t>(newEnd - newStart), 0);
  for (auto it = first; it != last; ++it) {
    std::copy(it->second.begin(), it->second.end(), joined.begin() + (it->first - newStart));
    pendingBytes_ -= it->second.size();
  }
  file.extents.erase(first, last);
  std::copy(bytes, bytes + n, joined.begin() + (offset - newStart));
  pendingBytes_ += joined.size();
  file.extents[newStart] = std::move(joined);
  file.size = std::max(file.size, end);
}

void JournalEnv::cutAt(File& file, long size) {
  if (size >= file.size) {
    file.size = size;
    return;
  }
  for (auto it = file.extents.begin(); it != file.extents.end();) {
    long start = it->first;
    long end = start + static_cast<long>(it->second.size());
    if (start >= size) {
      pendingBytes_ -= it->second.size();
      it = file.extents.erase(it);
      continue;
    }
    if (end > size) {
      pendingBytes_ -= static_cast<size_t>(end - size);
      it->second.resize(static_cast<size_t>(size - start));
    }
    ++it;
  }
  file.keepBelow = std::min(file.keepBelow, size);
  file.size = size;
}

long JournalEnv::read(int fd, void* buffer, size_t n) {
  Handle* h = handle(fd);
  if (!h) return -1;
  long got = readLogical(*h->file, static_cast<uint8_t*>(buffer), n, h->position);
  if (got > 0) h->position += got;
  return got;
}

long JournalEnv::readAt(int fd, void* buffer, size_t n, long offset) {
  Handle* h = handle(fd);
  if (!h) return -1;
  return readLogical(*h->file, static_cast<uint8_t*>(buffer), n, offset);
}

long JournalEnv::writeAt(int fd, const void* buffer, size_t n, long offset) {
  Handle* h = handle(fd);
  if (!h) return -1;
  if (!h->writable || !h->file->exists) {
    errno = EBADF;
    return -1;
  }
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (n == 0) return 0;
  putBytes(*h->file, offset, static_cast<const uint8_t*>(buffer), n);
  markDirty(*h->file);
  h->file->lastChange = ++changeCounter_;
  return static_cast<long>(n);
}

long JournalEnv::write(int fd, const void* buffer, size_t n) {
  Handle* h = handle(fd);
  if (!h) return -1;
  long put = writeAt(fd, buffer, n, h->position);
  if (put > 0) h->position += put;
  return put;
}

long JournalEnv::seek(int fd, long offset, int whence) {
  Handle* h = handle(fd);
  if (!h) return -1;
  long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? h->position : h->file->size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  if (base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  h->position = base + offset;
  return h->position;
}

int JournalEnv::close(int fd) {
  Handle* h = handle(fd);
  if (!h) return -1;
  File* file = h->file;
  handles_.erase(fd);
  --file->handles;
  dropIfIdle(file);
  return 0;
}

int JournalEnv::truncate(int fd, long size) {
  Handle* h = handle(fd);
  if (!h) return -1;
  if (!h->writable || size < 0) {
    errno = h->writable ? EINVAL : EBADF;
    return -1;
  }
  if (size == h->file->size) return 0;
  cutAt(*h->file, size);
  markDirty(*h->file);
  h->file->lastChange = ++changeCounter_;
  return 0;
}

long JournalEnv::fileSize(int fd) {
  Handle* h = handle(fd);
  return h ? h->file->size : -1;
}

int JournalEnv::makePrivate(int fd) {
  Handle* h = handle(fd);
  if (!h) return -1;
  h->file->mode = 0600;
  return h->file->realFd >= 0 ? base_.makePrivate(h->file->realFd) : 0;
}

uint64_t JournalEnv::deviceOf(int fd) {
  Handle* h = handle(fd);
  return h && h->file->realFd >= 0 ? base_.deviceOf(h->file->realFd) : 0;
}

bool JournalEnv::status(const std::string& path, FileStatus& out) {
  if (File* file = heldFile(path)) {
    if (!file->exists) return false;
    FileStatus disk;
    out = FileStatus{};
    out.isRegular = true;
    out.owner = base_.userId();
    out.permissions = file->mode;
    if (file->existed && base_.status(file->path, disk)) out = disk;
    out.size = file->size;
    return true;
  }
  return base_.status(path, out);
}

bool JournalEnv::exists(const std::string& path) {
  FileStatus st;
  return status(path, st);
}

int JournalEnv::remove(const std::string& path) {
  std::string key = keyOf(path);
  File* file = fileAt(key);
  if (!file) {
    // Kept open for reading, so that the journal can keep its contents.
    int fd = base_.open(path, OpenMode::ReadOnly);
    if (fd < 0) return -1;
    auto made = std::make_unique<File>();
    made->path = key;
    made->realFd = fd;
    made->existed = true;
    made->baseSize = made->size = base_.fileSize(fd);
    file = holdFile(key, std::move(made));
  }
  if (!file->exists) {
    errno = ENOENT;
    return -1;
  }
  cutAt(*file, 0);
  file->exists = false;
  markDirty(*file);
  file->lastChange = ++changeCounter_;
  return 0;
}

bool JournalEnv::readWhole(File& file, std::vector<uint8_t>& bytes) {
  bytes.assign(static_cast<size_t>(file.size), 0);
  return bytes.empty() || readLogical(file, bytes.data(), bytes.size(), 0) == static_cast<long>(bytes.size());
}

int JournalEnv::rename(const std::string& from, const std::string& to) {
  std::string source = keyOf(from);
  std::string target = keyOf(to);
  if (source == target) {
    // Only the letter case changes: the same file under its new spelling.
    File* file = fileAt(source);
    if (file && file->dirty) {
      errno = EBUSY;
      return -1;
    }
    return base_.rename(from, to);
  }
  if (exists(to)) {
    errno = EEXIST;
    return -1;
  }
  // A copy under the new name and the removal of the old one, so that the
  // journal covers a rename like any other change.
  int in = open(from, OpenMode::ReadOnly);
  if (in < 0) return -1;
  std::vector<uint8_t> bytes;
  bool read = readWhole(*handles_[in].file, bytes);
  unsigned mode = handles_[in].file->mode;
  close(in);
  if (!read) return -1;
  int out = create(to, mode);
  if (out < 0) return -1;
  long put = bytes.empty() ? 0 : writeAt(out, bytes.data(), bytes.size(), 0);
  close(out);
  if (put != static_cast<long>(bytes.size())) return -1;
  return remove(from);
}

int JournalEnv::replace(const std::string& from, const std::string& to) {
  if (exists(to) && keyOf(from) != keyOf(to) && remove(to) != 0) return -1;
  return rename(from, to);
}

std::string JournalEnv::resolve(const std::string& path) {
  if (!madeFiles_) return base_.resolve(path);
  std::string local = base_.absolute(path);
  for (const auto& [key, file] : files_) {
    if (!file->existed && file->exists && equalsNoCase(key, local)) return key;
  }
  return base_.resolve(path);
}

std::vector<DirEntry> JournalEnv::findFiles(const std::string& pattern) {
  std::vector<DirEntry> found = base_.findFiles(pattern);
  if (files_.empty()) return found;
  std::string directory, name;
  splitPath(pattern, directory, name);
  std::string where = base_.absolute(directory);
  std::vector<DirEntry> result;
  for (auto& entry : found) {
    File* file = fileAt(where + "/" + entry.name);
    if (file && !file->exists) continue;
    if (file) entry.size = file->size;
    result.push_back(entry);
  }
  for (const auto& [key, file] : files_) {
    if (file->existed || !file->exists || directoryOf(key) != where) continue;
    std::string base = key.substr(key.find_last_of('/') + 1);
    if (wildcardMatch(name, base)) result.push_back(DirEntry{base, file->size, 0});
  }
  // Name order as DOS users see names: without regard to case.
  std::sort(result.begin(), result.end(),
            [](const DirEntry& a, const DirEntry& b) { return dosNameBefore(a.name, b.name); });
  return result;
}

// ---- commit ----

bool JournalEnv::writeJournal(const std::vector<File*>& files, std::string& error) {
  std::vector<uint8_t> body;
  for (File* file : files) {
    put32(body, static_cast<uint32_t>(file->path.size()));
    body.insert(body.end(), file->path.begin(), file->path.end());
    if (!file->existed) {
      put64(body, static_cast<uint64_t>(int64_t{-1}));
      put32(body, 0);
      continue;
    }
    put64(body, static_cast<uint64_t>(file->baseSize));
    std::vector<Range> ranges;
    for (const auto& [offset, bytes] : file->extents) {
      long end = std::min(file->baseSize, offset + static_cast<long>(bytes.size()));
      if (offset < end) ranges.push_back({offset, end - offset});
    }
    if (file->keepBelow < file->baseSize) ranges.push_back({file->keepBelow, file->baseSize - file->keepBelow});
    ranges = merged(ranges);
    put32(body, static_cast<uint32_t>(ranges.size()));
    for (const Range& r : ranges) {
      put64(body, static_cast<uint64_t>(r.offset));
      put32(body, static_cast<uint32_t>(r.length));
      size_t at = body.size();
      body.resize(at + static_cast<size_t>(r.length));
      auto seen = file->seen.upper_bound(r.offset);
      if (seen != file->seen.begin()) {
        --seen;
        if (seen->first + static_cast<long>(seen->second.size()) >= r.offset + r.length) {
          std::copy_n(seen->second.begin() + (r.offset - seen->first), r.length, body.begin() + static_cast<long>(at));
          continue;
        }
      }
      if (!openForCommit(*file)) {
        error = systemError("Unable to read", file->path, errno);
        failedPath_ = file->path;
        return false;
      }
      long got = base_.readAt(file->realFd, body.data() + at, static_cast<size_t>(r.length), r.offset);
      if (got != r.length) {
        error = systemError("Unable to read", file->path, got < 0 ? errno : EIO);
        failedPath_ = file->path;
        return false;
      }
    }
  }
  std::vector<uint8_t> journal = wholeJournal(body);
  if (!openJournal(error)) return false;
  auto fail = [&](const char* what) {
    error = systemError(what, journalPath_, errno);
    base_.truncate(journalFd_, 0);
    return false;
  };
  if (base_.reserve(journalFd_, 0, static_cast<long>(journal.size())) != 0) return fail("Unable to write");
  long put = base_.writeAt(journalFd_, journal.data(), journal.size(), 0);
  if (put != static_cast<long>(journal.size())) {
    if (put >= 0) errno = ENOSPC;
    return fail("Unable to write");
  }
  if (base_.syncData(journalFd_) != 0) return fail("Unable to sync");
  journal_.swap(body);
  return true;
}

bool JournalEnv::openJournal(std::string& error) {
  if (journalFd_ >= 0) return true;
  journalFd_ = base_.createOwn(journalPath_, 0600);
  if (journalFd_ < 0) {
    error = systemError("Unable to create", journalPath_, errno);
    return false;
  }
  // The journal's name must be on the disk before any note names it and
  // before any file changes, or a crash could lose the journal and keep
  // the changes (or a note that sends runs from elsewhere looking for it).
  if (base_.syncDirectory(directoryOf(base_.absolute(journalPath_))) != 0) {
    error = systemError("Unable to sync the directory of", journalPath_, errno);
    base_.close(journalFd_);
    journalFd_ = -1;
    base_.remove(journalPath_);
    return false;
  }
  return true;
}

bool JournalEnv::openForCommit(File& file) {
  if (file.realFd >= 0) return true;
  // Opened once for the journal and the change alike.
  file.writable = file.exists;
  file.realFd = base_.open(file.path, file.exists ? OpenMode::ReadWrite : OpenMode::ReadOnly);
  return file.realFd >= 0;
}

bool JournalEnv::bridgeGaps(File& file, std::string& error) {
  // Changes a block or less apart (directory records and index entries of
  // securities quoted here and there) are written as one, with the bytes
  // between them as they are: one read for the journal and one write,
  // where each change would cost both. Only bytes the file held before:
  // what grows it is written on its own, before what counts it.
  constexpr long kBridge = 4096;
  if (!file.existed || file.extents.size() < 2) return true;
  long limit = std::min(file.keepBelow, file.baseSize);
  auto endOf = [](const auto& extent) { return extent.first + static_cast<long>(extent.second.size()); };
  for (auto first = file.extents.begin(); first != file.extents.end();) {
    long spanEnd = endOf(*first);
    auto last = std::next(first);
    while (last != file.extents.end() && spanEnd <= limit && last->first - spanEnd <= kBridge &&
           endOf(*last) <= limit) {
      spanEnd = endOf(*last);
      ++last;
    }
    if (last == std::next(first) || spanEnd > limit) {
      first = last;
      continue;
    }
    long spanStart = first->first;
    std::vector<uint8_t> old(static_cast<size_t>(spanEnd - spanStart));
    long got = openForCommit(file) ? base_.readAt(file.realFd, old.data(), old.size(), spanStart) : -1;
    if (got != static_cast<long>(old.size())) {
      error = systemError(file.realFd < 0 ? "Unable to open" : "Unable to read", file.path, got < 0 ? errno : EIO);
      failedPath_ = file.path;
      return false;
    }
    std::vector<uint8_t> joined = old;
    for (auto it = first; it != last; ++it) {
      std::copy(it->second.begin(), it->second.end(), joined.begin() + (it->first - spanStart));
      pendingBytes_ -= it->second.size();
    }
    pendingBytes_ += joined.size();
    file.seen[spanStart] = std::move(old);
    file.extents.erase(first, last);
    first = std::next(file.extents.emplace(spanStart, std::move(joined)).first);
  }
  return true;
}

bool JournalEnv::applyFile(File& file, std::set<std::string>& directories, std::string& error) {
  auto fail = [&](const char* what, int code) {
    error = systemError(what, file.path, code);
    failedPath_ = file.path;
    return false;
  };
  if (!file.exists) {
    if (!file.existed) return true;
    if (base_.remove(file.path) != 0 && errno != ENOENT) return fail("Unable to remove", errno);
    directories.insert(directoryOf(file.path));
    return true;
  }
  long disk = file.existed ? file.baseSize : 0;
  if (!file.existed) {
    file.realFd = base_.createNew(file.path, file.mode);
    if (file.realFd < 0) return fail("Unable to create", errno);
    file.writable = true;
    directories.insert(directoryOf(file.path));
  } else if (!file.writable) {
    int fd = base_.open(file.path, OpenMode::ReadWrite);
    if (fd < 0) return fail("Unable to open", errno);
    if (file.realFd >= 0) base_.close(file.realFd);
    file.realFd = fd;
    file.writable = true;
  }
  // The space for the growth first: a full disk then stops us before any
  // byte of the file has moved. Growth into the blocks the file already
  // holds (a day's record in its last block, most days) needs none, as
  // long as nothing of it is cut off first.
  bool spaceHeld = file.existed && file.keepBelow >= disk && file.allocated >= file.size;
  if (file.size > disk && !spaceHeld && base_.reserve(file.realFd, disk, file.size - disk) != 0)
    return fail("Unable to write", errno);
  if (file.keepBelow < disk) {
    if (base_.truncate(file.realFd, file.keepBelow) != 0) return fail("Unable to write", errno);
    disk = file.keepBelow;
  }
  // From the end backwards: records past the old end are there before a
  // header or a directory entry counts them, for a program reading beside us.
  for (auto it = file.extents.rbegin(); it != file.extents.rend(); ++it) {
    long put = base_.writeAt(file.realFd, it->second.data(), it->second.size(), it->first);
    if (put != static_cast<long>(it->second.size())) return fail("Unable to write", put < 0 ? errno : ENOSPC);
    disk = std::max(disk, it->first + static_cast<long>(it->second.size()));
  }
  if (disk != file.size && base_.truncate(file.realFd, file.size) != 0) return fail("Unable to write", errno);
  return true;
}

bool JournalEnv::syncFiles(const std::vector<File*>& files, const std::set<std::string>& directories,
                           std::string& error) {
  // Many files on one file system are synced with one call: a sync per
  // file would flush the disk once for each security.
  constexpr size_t kOneCallFrom = 4;
  std::map<uint64_t, std::vector<File*>> byDevice;
  for (File* file : files) {
    if (file->exists && file->realFd >= 0)
      byDevice[file->deviceKnown ? file->device : base_.deviceOf(file->realFd)].push_back(file);
  }
  for (auto& [device, group] : byDevice) {
    if (group.size() >= kOneCallFrom) {
      if (base_.syncFileSystem(group.front()->realFd) == 0) continue;
      // Where the file system cannot say which file failed, name where they are.
      error = systemError("Unable to sync the files in", directoryOf(group.front()->path), errno);
      return false;
    }
    for (File* file : group) {
      if (base_.syncData(file->realFd) != 0) {
        error = systemError("Unable to sync", file->path, errno);
        failedPath_ = file->path;
        return false;
      }
    }
  }
  for (const auto& directory : directories) {
    if (base_.syncDirectory(directory) != 0) {
      error = systemError("Unable to sync", directory, errno);
      return false;
    }
  }
  return true;
}

bool JournalEnv::clearJournal(std::string& error, bool durable) {
  if (journalFd_ < 0) return true;
  if (base_.truncate(journalFd_, 0) != 0) {
    error = systemError("Unable to clear", journalPath_, errno);
    return false;
  }
  clearPending_ = true;
  if (!durable) return true;
  if (base_.syncData(journalFd_) != 0) {
    // Empty as far as any run can see, so nothing will be put back; only a
    // power cut before a later sync could bring the journal back.
    error = systemError("Unable to sync the emptied", journalPath_, errno);
    return true;
  }
  clearPending_ = false;
  return true;
}

void JournalEnv::settle(bool committed) {
  for (auto it = files_.begin(); it != files_.end();) {
    File& file = *it->second;
    if (file.dirty) {
      if (committed) {
        file.existed = file.exists;
        file.baseSize = file.exists ? file.size : 0;
      } else {
        file.exists = file.existed;
        file.size = file.existed ? file.baseSize : 0;
      }
      file.extents.clear();
      file.keepBelow = LONG_MAX;
      // The disk has changed (or was put back): what was seen of it, and
      // the space it held, are looked at again.
      file.seen.clear();
      file.allocated = -1;
      markClean(file);
      if (!file.existed && file.realFd >= 0) closeDisk(file);
    }
    if (file.handles == 0) {
      closeDisk(file);
      it = releaseFile(it);
    } else {
      ++it;
    }
  }
  pendingBytes_ = 0;
  journal_.clear();
  cwd_.clear();
  madeFiles_ = false;
}

void JournalEnv::discard() { settle(false); }

void JournalEnv::abandon() {
  for (auto& [key, file] : files_) {
    if (file->realFd >= 0) base_.close(file->realFd);
  }
  files_.clear();
  foldedNames_.clear();
  handles_.clear();
  keptFiles_ = 0;
  if (journalFd_ >= 0) base_.close(journalFd_);
  journalFd_ = -1;
  pendingBytes_ = 0;
}

CommitResult JournalEnv::commitOnce(std::string& error, bool durableClear) {
  error.clear();
  failedPath_.clear();
  std::vector<File*> files;
  for (auto& [key, file] : files_) {
    if (file->dirty) files.push_back(file.get());
  }
  if (files.empty()) {
    // The last batch's journal was emptied without a sync; until that is
    // on the disk a power cut could still undo the batch.
    if (durableClear && clearPending_ && !clearJournal(error, true)) {
      keepJournal_ = true;
      return CommitResult::Broken;
    }
    return CommitResult::Committed;
  }
  // Files in the order of their last change: price files before the
  // directory files and the index that describe them.
  std::sort(files.begin(), files.end(), [](const File* a, const File* b) { return a->lastChange < b->lastChange; });

  // A run from another working directory finds from these notes what is
  // pending in the data directories should this run die with it; the
  // journal they name is there first.
  if (!openJournal(error) || !leaveNotes(files, error)) return CommitResult::RolledBack;
  for (File* file : files) {
    if (!bridgeGaps(*file, error)) return CommitResult::RolledBack;
  }
  if (!writeJournal(files, error)) return CommitResult::RolledBack;
  std::set<std::string> directories;
  bool ok = true;
  for (File* file : files) {
    if (!(ok = applyFile(*file, directories, error))) break;
  }
  if (ok) ok = syncFiles(files, directories, error);
  if (!ok) {
    std::string undoError;
    bool undone = restore(base_, journal_.data(), journal_.size(), undoError) >= 0 && clearJournal(undoError, true);
    if (!undone) {
      error += "; " + undoError + "; the next run puts the files back from " + journalPath_;
      keepJournal_ = true;
      return CommitResult::Broken;
    }
    // The handles taken for the changes lead to files that are gone or were
    // made again by the restore.
    for (File* file : files) closeDisk(*file);
    return CommitResult::RolledBack;
  }
  if (!clearJournal(error, durableClear)) {
    keepJournal_ = true;
    settle(true);
    return CommitResult::JournalKept;
  }
  settle(true);
  return CommitResult::Committed;
}

CommitResult JournalEnv::commit(std::string& error, const std::function<bool(const std::string&)>& expendable,
                                std::vector<std::string>* dropped, bool durableClear) {
  CommitResult result = commitOnce(error, durableClear);
  if (result == CommitResult::RolledBack && expendable && !failedPath_.empty() && expendable(failedPath_)) {
    // What can be made again from the other files does not hold them back:
    // its changes are dropped and the rest is committed without them.
    std::string first = error;
    for (auto& [key, file] : files_) {
      if (!file->dirty || !expendable(key)) continue;
      if (dropped) dropped->push_back(key);
      dropChanges(*file);
    }
    result = commitOnce(error, durableClear);
    if (result == CommitResult::Committed) error = first;
  }
  if (result != CommitResult::Committed) discard();
  return result;
}

void JournalEnv::dropChanges(File& file) {
  for (auto& [offset, bytes] : file.extents) pendingBytes_ -= bytes.size();
  file.extents.clear();
  file.exists = file.existed;
  file.size = file.existed ? file.baseSize : 0;
  file.keepBelow = LONG_MAX;
  markClean(file);
}

void JournalEnv::discardFile(const std::string& path) {
  if (File* file = fileAt(keyOf(path))) {
    dropChanges(*file);
    dropIfIdle(file);
  }
}

int JournalEnv::recover(Env& base, const std::string& journalPath, std::string& error, const LockDirectories& lock,
                        const std::vector<std::string>& trusted) {
  std::string self = base.absolute(journalPath);
  if (!equalsNoCase(nameOf(self), kJournalName)) {
    error = self + " is not a journal of QMX's";
    return kRefused;
  }
  int fd = base.openOwn(journalPath, OpenMode::ReadWrite);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    std::string problem = base.ownFileProblem(journalPath);
    if (!problem.empty()) {
      error = self + " " + problem;
      return kRefused;
    }
    error = systemError("Unable to open", journalPath, errno);
    return kFailed;
  }
  long size = base.fileSize(fd);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<long>(size, 0)));
  if (size < 0 || (size > 0 && base.readAt(fd, bytes.data(), bytes.size(), 0) != size)) {
    error = systemError("Unable to read", journalPath, errno);
    base.close(fd);
    return kFailed;
  }
  size_t at = 0, length = 0;
  int restored = 0;
  std::vector<JournalEntry> entries;
  std::set<std::string> directories;
  if (journalBody(bytes, at, length)) {
    if (!parseBody(bytes.data() + at, length, entries)) {
      error = "damaged journal " + journalPath;
      base.close(fd);
      return kFailed;
    }
    // Nothing is touched, nor locked, before every file it names is known
    // to be one it may put back.
    std::string refusal = refusalOf(base, self, entries, trusted);
    if (!refusal.empty()) {
      error = self + " " + refusal;
      base.close(fd);
      return kRefused;
    }
    for (const auto& entry : entries) directories.insert(directoryOf(entry.path));
    // Nobody else may be working on the files that are put back.
    if (lock && !lock(std::vector<std::string>(directories.begin(), directories.end()), error)) {
      base.close(fd);
      return kFailed;
    }
    restored = restore(base, entries, error);
    if (restored < 0) {
      base.close(fd);
      return kFailed;
    }
  }
  if (base.truncate(fd, 0) != 0 || base.syncData(fd) != 0) {
    error = systemError("Unable to clear", journalPath, errno);
    base.close(fd);
    return kFailed;
  }
  base.close(fd);
  // The notes left in the directories for runs from elsewhere are done
  // with; they go for good before the journal does (see ~JournalEnv). A
  // run stopped before its journal held anything may have left notes in
  // any of the directories it was about to write.
  directories.insert(trusted.begin(), trusted.end());
  bool notesGone = true;
  for (const auto& directory : directories) notesGone = removeNote(base, directory, self) && notesGone;
  // Notes stay from one batch to the next, and a journal names only the
  // files of its last batch: one from another working directory cannot
  // say where else its run left notes. It stays, empty, for its own run
  // to take away with the rest, so that no note ever names a journal that
  // is gone.
  bool ownHome = directoryOf(self) == base.workingDirectory();
  if (notesGone && ownHome) base.remove(journalPath);
  return restored;
}

JournalNote JournalEnv::readNote(Env& base, const std::string& directory) {
  JournalNote note;
  std::string path = joinPath(directory, kJournalNote);
  FileStatus st;
  if (!base.linkStatus(path, st)) return note;
  note.present = true;
  note.problem = base.ownFileProblem(path);
  if (!note.problem.empty()) return note;
  int fd = base.openOwn(path, OpenMode::ReadOnly);
  if (fd < 0) {
    note.problem = std::string("cannot be read: ") + std::strerror(errno);
    return note;
  }
  char buffer[4096];
  long got = base.readAt(fd, buffer, sizeof buffer, 0);
  base.close(fd);
  if (got < 0) {
    note.problem = std::string("cannot be read: ") + std::strerror(errno);
    return note;
  }
  std::string text(buffer, static_cast<size_t>(got));
  if (text.empty()) {
    note.empty = true;
    return note;
  }
  size_t end = text.find('\n');
  std::string journal = end == std::string::npos ? std::string() : text.substr(0, end);
  if (journal.empty() || journal.front() != '/' || !equalsNoCase(nameOf(journal), kJournalName) ||
      journal.find('\0') != std::string::npos) {
    note.problem = "names no journal of QMX's";
    return note;
  }
  note.journal = journal;
  return note;
}

std::string JournalEnv::pendingJournalIn(Env& base, const std::string& directory) {
  JournalNote note = readNote(base, directory);
  return note.problem.empty() ? note.journal : std::string();
}

bool JournalEnv::removeNote(Env& base, const std::string& directory, const std::string& journal) {
  if (pendingJournalIn(base, directory) != journal) return true;
  return base.remove(joinPath(directory, kJournalNote)) == 0 && base.syncDirectory(directory) == 0;
}

bool JournalEnv::leaveNotes(const std::vector<File*>& files, std::string& error) {
  std::string self = base_.absolute(journalPath_);
  std::string home = directoryOf(self);
  for (File* file : files) {
    std::string directory = directoryOf(file->path);
    if (directory == home || noted_.count(directory)) continue;
    std::string path = joinPath(directory, kJournalNote);
    std::string temporary = joinPath(directory, kJournalNoteTemporary);
    std::string text = self + "\n";
    // Written whole under another name and then renamed into place, so that
    // a note is never seen empty or cut short; the name is never gone
    // through as a link.
    int fd = base_.createNew(temporary, 0644);
    if (fd < 0 && (errno == EEXIST || errno == ELOOP)) {
      std::string problem = base_.ownFileProblem(temporary);
      if (!problem.empty()) {
        error = temporary + " " + problem + ": delete it if no run of yours made it";
        failedPath_ = path;
        return false;
      }
      // Left by a run that stopped while writing it: ours to replace.
      base_.remove(temporary);
      fd = base_.createNew(temporary, 0644);
    }
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      // A directory whose files we may write but where we may make none:
      // it is updated all the same, only without the note for runs from
      // elsewhere (the caller is told).
      noted_.insert(directory);
      unnoted_.insert(directory);
      continue;
    }
    bool ok = fd >= 0 && base_.writeAt(fd, text.data(), text.size(), 0) == static_cast<long>(text.size()) &&
              base_.syncData(fd) == 0;
    int failure = errno;
    if (fd >= 0 && base_.close(fd) != 0 && ok) {
      ok = false;
      failure = errno;
    }
    bool renamed = false;
    if (ok) {
      FileStatus st;
      bool there = base_.linkStatus(path, st);
      renamed = (there ? base_.replace(temporary, path) : base_.rename(temporary, path)) == 0;
      if (!renamed) {
        ok = false;
        failure = errno;
      }
    }
    if (ok && base_.syncDirectory(directory) != 0) {
      ok = false;
      failure = errno;
    }
    if (!ok) {
      error = systemError("Unable to write", fd < 0 ? temporary : path, failure);
      failedPath_ = path;
      if (fd >= 0) base_.remove(renamed ? path : temporary);
      // Should the note still be there, it goes before the journal does,
      // or the journal stays: a note never names a journal that is gone.
      if (renamed) noted_.insert(directory);
      return false;
    }
    noted_.insert(directory);
  }
  return true;
}

}  // namespace qmx::platform
