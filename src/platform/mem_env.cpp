/*
 * Implements Env over a tree of shared Nodes held in memory. Every path-taking method resolves its
 * path through lookup, which starts from the working directory for relative paths, matches names
 * exactly and then without regard to case, and reports the node, its parent and the stored
 * spelling. Numbered handles point at nodes, so an open file keeps working after its name is
 * removed. Each node also keeps a synced copy of its bytes or names; the sync calls refresh that
 * copy and powerCut puts it back.
 */
#include "platform/mem_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/dos_path.h"

namespace qmx::platform {

namespace {

// Space on the disk comes in blocks: a file that grows inside its last one
// needs no more, which the commit's reservations count on.
constexpr long kBlock = 4096;

// Splits on '/' and drops empty parts, so "/a//b/" gives {"a","b"} and "" or "/" gives nothing;
// the loop runs to pos == size so the last part is not lost.
std::vector<std::string> partsOf(const std::string& local) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= local.size()) {
    size_t slash = local.find('/', pos);
    if (slash == std::string::npos) slash = local.size();
    if (slash > pos) parts.push_back(local.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

}  // namespace

// The working directory goes through localPath and absolutePath; an empty result falls back to the
// root. makeDirectories then creates it and makes each new name durable.
MemEnv::MemEnv(const std::string& workingDirectory) : root_(std::make_shared<Node>()) {
  root_->directory = true;
  cwd_ = absolutePath(localPath(workingDirectory), "/");
  if (cwd_.empty()) cwd_ = "/";
  // now_ changes only through setTime, so every stamp the tree records comes from this fixed start
  // until a test moves it.
  setTime(LocalTime{2026, 1, 2, 12, 0, 0, 5});
  makeDirectories(cwd_);
}

MemEnv::~MemEnv() = default;

MemEnv::Lookup MemEnv::lookup(const std::string& path) {
  Lookup out;
  std::string local = localPath(path);
  bool absolute = !local.empty() && local.front() == '/';
  // A stack of the nodes walked so far, starting at the root; a null entry stands for a part that
  // does not exist.
  std::vector<std::shared_ptr<Node>> walked{root_};
  if (!absolute) {
    // The working directory may have gone since: what lies below it then
    // is missing, as it is on the disk.
    for (const std::string& part : partsOf(cwd_)) {
      std::shared_ptr<Node> next;
      if (const auto& here = walked.back(); here && here->directory) {
        auto at = here->entries.find(part);
        if (at != here->entries.end()) next = at->second;
      }
      walked.push_back(next);
    }
  }
  std::vector<std::string> spelled;
  bool endsInName = false;
  for (const std::string& part : partsOf(local)) {
    spelled.push_back(part);
    endsInName = false;
    if (part == ".") continue;
    if (part == "..") {
      // ".." never pops the root, so "/../a" is "/a"; after a missing part it pops that null
      // entry.
      if (walked.size() > 1) walked.pop_back();
      continue;
    }
    std::shared_ptr<Node> here = walked.back();
    std::shared_ptr<Node> found;
    // An exact match wins; otherwise the first case-insensitive match in map order is taken, and
    // its stored spelling replaces the given one. For example, with an entry "Data", the part
    // "DATA" is spelled "Data".
    if (here && here->directory) {
      auto exact = here->entries.find(part);
      if (exact != here->entries.end()) {
        found = exact->second;
      } else {
        for (const auto& [name, node] : here->entries) {
          if (!equalsNoCase(name, part)) continue;
          spelled.back() = name;
          found = node;
          break;
        }
      }
    }
    walked.push_back(found);
    endsInName = true;
  }

  // "." and ".." stay in out.local as given, so "a/../b" is reported as "a/../b", with only the
  // found names respelled.
  for (size_t i = 0; i < spelled.size(); ++i) out.local += (i > 0 ? "/" : "") + spelled[i];
  if (absolute) out.local.insert(0, "/");
  // A trailing slash is kept, except on the bare root "/".
  if (!spelled.empty() && local.size() > 1 && local.back() == '/') out.local += '/';
  out.node = walked.back();
  // "NAME/" names a directory only.
  if (out.node && !out.node->directory && !local.empty() && local.back() == '/') out.node = nullptr;
  // endsInName is false when the path ends in "." or "..", so such paths get no name and no
  // parent. A parent is set only when it is an existing directory, which is what create and
  // makeDirectory need before they can add a name.
  if (endsInName) {
    out.name = spelled.back();
    const auto& parent = walked[walked.size() - 2];
    if (parent && parent->directory) out.parent = parent;
  }
  // Every node walked except the last, null entries included; move searches this list to refuse
  // moving a directory into itself.
  for (size_t i = 0; i + 1 < walked.size(); ++i) out.ancestors.push_back(walked[i].get());
  return out;
}

MemEnv::Handle* MemEnv::handle(int fd) {
  auto at = handles_.find(fd);
  if (at == handles_.end()) {
    errno = EBADF;
    return nullptr;
  }
  return &at->second;
}

// nextHandle_ only ever grows, so a number once closed is never handed out again.
int MemEnv::newHandle(std::shared_ptr<Node> node, bool writable) {
  handles_[nextHandle_] = Handle{std::move(node), 0, writable};
  return nextHandle_++;
}

void MemEnv::setSize(Node& file, size_t size) {
  // Growing fills with zeros.
  file.bytes.resize(size, 0);
  // Cutting a file gives back the space held past its new end.
  file.reserved = std::min(file.reserved, static_cast<long>(size));
}

// A directory copies only its name map; the shared pointers mean its children's bytes are not
// copied unless `below` recurses into them.
void MemEnv::makeDurable(Node& node, bool below) {
  if (!node.directory) {
    node.synced = node.bytes;
    return;
  }
  node.syncedEntries = node.entries;
  if (!below) return;
  for (auto& [name, child] : node.entries) makeDurable(*child, true);
}

// Names are restored first and the recursion follows the restored names only. A node reachable
// through unsynced names alone is left untouched, but it drops out of the tree.
void MemEnv::revert(Node& node, std::vector<const Node*>& done) {
  // A directory moved without both syncs can be named twice; it is put
  // back once.
  if (std::find(done.begin(), done.end(), &node) != done.end()) return;
  done.push_back(&node);
  if (!node.directory) {
    node.bytes = node.synced;
    // Held space cannot exceed the size that was put back.
    node.reserved = std::min(node.reserved, static_cast<long>(node.bytes.size()));
    return;
  }
  node.entries = node.syncedEntries;
  for (auto& [name, child] : node.entries) revert(*child, done);
}

void MemEnv::powerCut() {
  // nextHandle_ is not reset, so handles from before the cut stay invalid.
  handles_.clear();
  std::vector<const Node*> done;
  revert(*root_, done);
}

// Walks each prefix in turn: "/a/b" checks "/a" and then "/a/b"; a leading or trailing slash gives
// an empty or slash-ended prefix, which is skipped. A prefix that exists as a file fails with
// ENOTDIR.
int MemEnv::makeDirectories(const std::string& path) {
  std::string local = localPath(path);
  size_t pos = local.empty() || local.front() != '/' ? 0 : 1;
  while (pos <= local.size()) {
    size_t slash = local.find('/', pos);
    if (slash == std::string::npos) slash = local.size();
    std::string prefix = local.substr(0, slash);
    pos = slash + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    FileStatus st;
    if (status(prefix, st)) {
      if (!st.isDirectory) {
        errno = ENOTDIR;
        return -1;
      }
    } else if (makeDirectory(prefix) != 0) {
      return -1;
    } else {
      // makeDirectory has just succeeded, so the lookup finds a parent. Only that parent's names
      // are made durable, which is enough for the new directory to survive a power cut.
      Lookup made = lookup(prefix);
      makeDurable(*made.parent, false);
    }
  }
  return 0;
}

// The directory is looked up without regard to case, but the name is used exactly as given, so "A"
// can be put beside an existing "a". Both the bytes and this one name are made durable at once.
// setSize first releases any held space before the bytes are overwritten.
bool MemEnv::writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string directory, name;
  splitPath(path, directory, name);
  Lookup l = lookup(directory);
  if (!l.node || !l.node->directory || name.empty()) return false;
  auto at = l.node->entries.find(name);
  if (at != l.node->entries.end() && at->second->directory) return false;
  std::shared_ptr<Node>& file = l.node->entries[name];
  if (!file) file = std::make_shared<Node>();
  setSize(*file, 0);
  file->bytes = bytes;
  file->modified = now_;
  file->synced = bytes;
  l.node->syncedEntries[name] = file;
  return true;
}

bool MemEnv::writeFile(const std::string& path, const std::string& text) {
  return writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool MemEnv::readFile(const std::string& path, std::vector<uint8_t>& bytes) {
  Lookup l = lookup(path);
  if (!l.node || l.node->directory) return false;
  bytes = l.node->bytes;
  return true;
}

// Directories also give -1.
int MemEnv::permissions(const std::string& path) {
  Lookup l = lookup(path);
  return l.node && !l.node->directory ? static_cast<int>(l.node->mode) : -1;
}

// Works on directories as well as files; false only when nothing is found.
bool MemEnv::setOwner(const std::string& path, uint32_t owner) {
  Lookup l = lookup(path);
  if (!l.node) return false;
  l.node->owner = owner;
  return true;
}

bool MemEnv::setPermissions(const std::string& path, unsigned mode) {
  Lookup l = lookup(path);
  if (!l.node) return false;
  l.node->mode = mode;
  return true;
}

bool MemEnv::setModified(const std::string& path, int64_t when) {
  Lookup l = lookup(path);
  if (!l.node) return false;
  l.node->modified = when;
  return true;
}

void MemEnv::setTime(const LocalTime& time) {
  std::tm tm = toTm(time);
  // mktime reads the fields as local time, which localTime turns back into fields with
  // localtime_r.
  now_ = static_cast<int64_t>(std::mktime(&tm));
}

LocalTime MemEnv::localTime() {
  std::time_t now = static_cast<std::time_t>(now_);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

int MemEnv::open(const std::string& path, OpenMode mode) {
  std::string local;
  return openAs(path, mode, local);
}

// `local` gets the stored spelling and is set only on success. Only ReadWrite gives a writable
// handle, and a missing file is never created here.
int MemEnv::openAs(const std::string& path, OpenMode mode, std::string& local) {
  Lookup l = lookup(path);
  if (!l.node) {
    errno = ENOENT;
    return -1;
  }
  if (l.node->directory) {
    errno = EISDIR;
    return -1;
  }
  local = l.local;
  return newHandle(l.node, mode == OpenMode::ReadWrite);
}

int MemEnv::create(const std::string& path, unsigned mode) {
  Lookup l = lookup(path);
  // An existing file is emptied in place, keeping its mode and owner; the `mode` argument applies
  // only to a new file.
  if (l.node) {
    if (l.node->directory) {
      errno = EISDIR;
      return -1;
    }
    setSize(*l.node, 0);
    l.node->modified = now_;
    return newHandle(l.node, true);
  }
  if (!l.parent || l.name == "." || l.name == "..") {
    errno = ENOENT;
    return -1;
  }
  auto made = std::make_shared<Node>();
  made->mode = mode;
  made->owner = user_;
  made->modified = now_;
  // The new name keeps the given spelling and lasts past a power cut only after its directory is
  // synced.
  l.parent->entries[l.name] = made;
  l.parent->modified = now_;
  return newHandle(made, true);
}

int MemEnv::openOwn(const std::string& path, OpenMode mode) {
  FileStatus st;
  // A missing path falls through to open, which reports ENOENT.
  if (status(path, st) && !st.isDirectory && !platform::ownFileProblem(st, user_).empty()) {
    errno = EPERM;
    return -1;
  }
  return open(path, mode);
}

int MemEnv::createNew(const std::string& path, unsigned mode) {
  // A directory counts as existing too.
  if (lookup(path).node) {
    errno = EEXIST;
    return -1;
  }
  return create(path, mode);
}

long MemEnv::readAt(int fd, void* buffer, size_t n, long offset) {
  Handle* h = handle(fd);
  if (!h) return -1;
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  const auto& bytes = h->node->bytes;
  // An offset at or past the end reads 0 bytes; with 10 bytes, offset 8 and n 5 read 2.
  if (static_cast<size_t>(offset) >= bytes.size()) return 0;
  size_t got = std::min(n, bytes.size() - static_cast<size_t>(offset));
  if (got > 0) std::memcpy(buffer, bytes.data() + offset, got);
  return static_cast<long>(got);
}

long MemEnv::writeAt(int fd, const void* buffer, size_t n, long offset) {
  Handle* h = handle(fd);
  if (!h) return -1;
  if (!h->writable) {
    errno = EBADF;
    return -1;
  }
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  Node& file = *h->node;
  size_t end = static_cast<size_t>(offset) + n;
  // Bytes skipped over read as zeros, as a hole in a file on the disk does.
  if (end > file.bytes.size()) file.bytes.resize(end, 0);
  if (n > 0) std::memcpy(file.bytes.data() + offset, buffer, n);
  file.modified = now_;
  return static_cast<long>(n);
}

long MemEnv::read(int fd, void* buffer, size_t n) {
  Handle* h = handle(fd);
  if (!h) return -1;
  // The position advances only by what was actually read, so a read at the end leaves it
  // unchanged.
  long got = readAt(fd, buffer, n, h->position);
  if (got > 0) h->position += got;
  return got;
}

long MemEnv::write(int fd, const void* buffer, size_t n) {
  Handle* h = handle(fd);
  if (!h) return -1;
  long put = writeAt(fd, buffer, n, h->position);
  if (put > 0) h->position += put;
  return put;
}

// A position past the end is allowed; a later write there fills the gap with zeros.
long MemEnv::seek(int fd, long offset, int whence) {
  Handle* h = handle(fd);
  if (!h) return -1;
  long base = 0;
  if (whence == SEEK_CUR)
    base = h->position;
  else if (whence == SEEK_END)
    base = static_cast<long>(h->node->bytes.size());
  else if (whence != SEEK_SET)
    base = -1 - offset;  // refused below
  if (base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  h->position = base + offset;
  return h->position;
}

int MemEnv::close(int fd) {
  if (!handle(fd)) return -1;
  handles_.erase(fd);
  return 0;
}

int MemEnv::truncate(int fd, long size) {
  Handle* h = handle(fd);
  if (!h) return -1;
  // A read-only handle gets EINVAL here, not the EBADF that writeAt gives.
  if (!h->writable || size < 0) {
    errno = EINVAL;
    return -1;
  }
  setSize(*h->node, static_cast<size_t>(size));
  h->node->modified = now_;
  return 0;
}

long MemEnv::fileSize(int fd) {
  Handle* h = handle(fd);
  return h ? static_cast<long>(h->node->bytes.size()) : -1;
}

bool MemEnv::handleStatus(int fd, HandleStatus& out) {
  Handle* h = handle(fd);
  if (!h) return false;
  long held = std::max(static_cast<long>(h->node->bytes.size()), h->node->reserved);
  out.size = static_cast<int64_t>(h->node->bytes.size());
  out.device = kDevice;
  // The larger of size and held space is rounded up to whole blocks: a 5000-byte file takes 8192,
  // and an empty file with nothing held takes 0.
  out.allocated = (held + kBlock - 1) / kBlock * kBlock;
  return true;
}

int MemEnv::makePrivate(int fd) {
  Handle* h = handle(fd);
  if (!h) return -1;
  h->node->mode = 0600;
  return 0;
}

int MemEnv::syncData(int fd) {
  Handle* h = handle(fd);
  if (!h) return -1;
  // Only the bytes become durable; a new or changed name still waits for its directory's sync.
  makeDurable(*h->node, false);
  return 0;
}

int MemEnv::syncFileSystem(int fd) {
  Handle* h = handle(fd);
  if (!h) return -1;
  // Every file and name the tree holds now; a file open but no longer named
  // anywhere is gone after a power cut whatever it held.
  makeDurable(*root_, true);
  return 0;
}

// Makes only the names durable; the files under the directory keep whatever bytes they last
// synced.
int MemEnv::syncDirectory(const std::string& path) {
  Lookup l = lookup(path);
  if (l.node && l.node->directory) {
    makeDurable(*l.node, false);
    return 0;
  }
  errno = l.node ? ENOTDIR : ENOENT;
  return -1;
}

int MemEnv::reserve(int fd, long offset, long length) {
  Handle* h = handle(fd);
  if (!h) return -1;
  // A zero or negative length succeeds even on a read-only handle.
  if (length <= 0) return 0;
  if (!h->writable || offset < 0) {
    errno = !h->writable ? EBADF : EINVAL;
    return -1;
  }
  // Held space only grows here; for example, offset 100 with length 5000 holds 5100 bytes, which
  // handleStatus reports as 8192. Only setSize and revert cut it back.
  h->node->reserved = std::max(h->node->reserved, offset + length);
  return 0;
}

uint64_t MemEnv::deviceOf(int fd) { return handle(fd) ? kDevice : 0; }

bool MemEnv::status(const std::string& path, FileStatus& out) {
  Lookup l = lookup(path);
  if (!l.node) {
    errno = ENOENT;
    return false;
  }
  out.isDirectory = l.node->directory;
  out.size = l.node->directory ? 0 : static_cast<int64_t>(l.node->bytes.size());
  out.modified = l.node->modified;
  out.isRegular = !l.node->directory;
  out.isLink = false;
  out.owner = l.node->owner;
  // Directories always report 0755 whatever mode was set on them.
  out.permissions = l.node->directory ? 0755 : l.node->mode;
  out.links = 1;
  out.device = kDevice;
  // The node's address serves as the inode, so it stays the same across renames and differs
  // between live nodes.
  out.inode = reinterpret_cast<uintptr_t>(l.node.get());
  return true;
}

bool MemEnv::exists(const std::string& path) { return lookup(path).node != nullptr; }

int MemEnv::remove(const std::string& path) {
  Lookup l = lookup(path);
  // The root has no parent, so it cannot be removed; a handle still open on a removed file keeps
  // its node.
  if (!l.node || !l.parent) {
    errno = ENOENT;
    return -1;
  }
  if (l.node->directory) {
    errno = EISDIR;
    return -1;
  }
  l.parent->entries.erase(l.name);
  l.parent->modified = now_;
  return 0;
}

int MemEnv::move(const std::string& from, const std::string& to, bool overwrite) {
  Lookup source = lookup(from);
  if (!source.node || !source.parent) {
    errno = ENOENT;
    return -1;
  }
  Lookup target = lookup(to);
  std::string name = target.name;
  // When both paths reach the same node, the last part of `to` gives the new spelling: "a.txt" to
  // "A.TXT" erases "a.txt" and then inserts "A.TXT". Erasing before inserting keeps the file when
  // the two spellings are identical.
  if (target.node == source.node) {
    // Only the letter case changes (or nothing at all).
    std::vector<std::string> given = partsOf(localPath(to));
    if (given.empty()) return 0;
    name = given.back();
  } else if (target.node) {
    if (!overwrite) {
      errno = EEXIST;
      return -1;
    }
    if (target.node->directory != source.node->directory) {
      errno = target.node->directory ? EISDIR : ENOTDIR;
      return -1;
    }
    if (target.node->directory && !target.node->entries.empty()) {
      errno = ENOTEMPTY;
      return -1;
    }
  }
  if (!target.parent || name == "." || name == "..") {
    errno = ENOENT;
    return -1;
  }
  // A directory cannot go inside itself.
  if (std::find(target.ancestors.begin(), target.ancestors.end(), source.node.get()) != target.ancestors.end()) {
    errno = EINVAL;
    return -1;
  }
  std::shared_ptr<Node> moving = source.node;
  source.parent->entries.erase(source.name);
  // An existing target of the same kind, or an empty directory, is replaced by this assignment.
  target.parent->entries[name] = moving;
  source.parent->modified = target.parent->modified = now_;
  return 0;
}

int MemEnv::rename(const std::string& from, const std::string& to) { return move(from, to, false); }

int MemEnv::replace(const std::string& from, const std::string& to) { return move(from, to, true); }

int MemEnv::makeDirectory(const std::string& path) {
  std::string local = localPath(path);
  while (local.size() > 1 && local.back() == '/') local.pop_back();
  Lookup l = lookup(local);
  if (l.node) {
    errno = EEXIST;
    return -1;
  }
  if (!l.parent || l.name == "." || l.name == "..") {
    errno = ENOENT;
    return -1;
  }
  auto made = std::make_shared<Node>();
  made->directory = true;
  made->mode = 0755;
  made->modified = now_;
  l.parent->entries[l.name] = made;
  l.parent->modified = now_;
  return 0;
}

// Found names come back as stored, and missing ones as given.
std::string MemEnv::resolve(const std::string& path) { return lookup(path).local; }

// Only files are listed; names are matched by wildcardMatch and sorted by dosNameBefore rather
// than in map order. A missing directory gives an empty list.
std::vector<DirEntry> MemEnv::findFiles(const std::string& pattern) {
  std::string directory, name;
  splitPath(pattern, directory, name);
  std::vector<DirEntry> result;
  Lookup l = lookup(directory);
  if (!l.node || !l.node->directory) return result;
  for (const auto& [entry, node] : l.node->entries) {
    if (node->directory || !wildcardMatch(name, entry)) continue;
    result.push_back({entry, static_cast<int64_t>(node->bytes.size()), node->modified});
  }
  std::sort(result.begin(), result.end(),
            [](const DirEntry& a, const DirEntry& b) { return dosNameBefore(a.name, b.name); });
  return result;
}

}  // namespace qmx::platform
