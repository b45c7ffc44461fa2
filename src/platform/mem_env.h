#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace qmx::platform {

// A disk held in memory, so that tests of what the program leaves on the
// disk run without one and can look at every byte afterwards. Names follow
// the rules PosixEnv gives them (drive letter dropped, either separator,
// existing names matched without regard to case, the name order of
// findFiles); a file is made only in a directory that exists. Handles are
// small integers of its own, never handed out twice, so that a handle used
// after its close fails instead of reaching another file. Syncs succeed and
// every file is on one device. The clock stands still where the caller
// sets it.
//
// It also remembers what the last syncs put on the disk, so that a test can
// cut the power (powerCut) and see what a program that syncs too little, or
// in the wrong order, would lose.
class MemEnv : public Env {
 public:
  // Starts with the root directory and `workingDirectory` (made with its
  // parents), which relative paths start from.
  explicit MemEnv(const std::string& workingDirectory = "/");
  ~MemEnv() override;
  MemEnv(const MemEnv&) = delete;
  MemEnv& operator=(const MemEnv&) = delete;

  // For fixtures: a directory with its parents (0, or -1 when a file
  // stands in the way); a whole file's bytes put in place under exactly
  // that name, as another program may have spelled it (false when its
  // directory is missing); a file's bytes read back (false when there is
  // no file). What they make survives a power cut, as a fixture laid down
  // and synced before the program started would.
  int makeDirectories(const std::string& path);
  bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
  bool writeFile(const std::string& path, const std::string& text);
  bool readFile(const std::string& path, std::vector<uint8_t>& bytes);
  // The permission a file was made with (0600 after makePrivate); -1 when
  // there is no file.
  int permissions(const std::string& path);
  // A file's last-write time, in seconds since the epoch.
  bool setModified(const std::string& path, int64_t when);
  // Files another user owns, or may write (a shared directory).
  bool setOwner(const std::string& path, uint32_t owner);
  bool setPermissions(const std::string& path, unsigned mode);
  // The user the program runs as (kUser unless set), who owns what it makes.
  void setUserId(uint32_t user) { user_ = user; }
  static constexpr uint32_t kUser = 1000;

  // The power fails: the process is gone with every handle, and the disk
  // keeps only what was synced. A file holds the bytes (and the size) of its
  // last syncData, or of the last syncFileSystem while its name was there;
  // a directory holds the names of its last syncDirectory or syncFileSystem.
  // So a file made and never synced in a directory never synced is gone,
  // a rename or removal not followed by a sync of the directory is undone,
  // and writes since the last sync are lost.
  // A file's own sync does not make its new name durable: ext4 with
  // data=ordered often does so in practice, but POSIX does not promise it
  // and other file systems do not, so the name waits for its directory's
  // sync. A file synced under a name that is then lost keeps its synced
  // bytes under the name its directory last synced, if any.
  // Not modelled: unsynced writes and names that reach the disk all the
  // same, some of them or in another order (here none does; the journal's
  // checksums are what copes with such a mixture of bytes), times,
  // permissions and held space.
  void powerCut();

  void setTime(const LocalTime& time);
  void setTicks(uint32_t ticks) { ticks_ = ticks; }
  void setFreeMemory(long long bytes) { freeMemory_ = bytes; }

  // The one device every file is on.
  static constexpr uint64_t kDevice = 1;

  int open(const std::string& path, OpenMode mode) override;
  int openAs(const std::string& path, OpenMode mode, std::string& local) override;
  int create(const std::string& path, unsigned mode = 0644) override;
  int openOwn(const std::string& path, OpenMode mode) override;
  int createNew(const std::string& path, unsigned mode) override;
  long read(int fd, void* buffer, size_t n) override;
  long write(int fd, const void* buffer, size_t n) override;
  long seek(int fd, long offset, int whence) override;
  long readAt(int fd, void* buffer, size_t n, long offset) override;
  long writeAt(int fd, const void* buffer, size_t n, long offset) override;
  int close(int fd) override;
  int truncate(int fd, long size) override;
  long fileSize(int fd) override;
  bool handleStatus(int fd, HandleStatus& out) override;
  int makePrivate(int fd) override;
  int syncData(int fd) override;
  int syncFileSystem(int fd) override;
  int syncDirectory(const std::string& path) override;
  int reserve(int fd, long offset, long length) override;
  uint64_t deviceOf(int fd) override;
  bool status(const std::string& path, FileStatus& out) override;
  // No links here: the status of the name is that of the file.
  bool linkStatus(const std::string& path, FileStatus& out) override { return status(path, out); }
  bool exists(const std::string& path) override;
  int remove(const std::string& path) override;
  int rename(const std::string& from, const std::string& to) override;
  int replace(const std::string& from, const std::string& to) override;
  int makeDirectory(const std::string& path) override;
  std::string resolve(const std::string& path) override;
  std::vector<DirEntry> findFiles(const std::string& pattern) override;
  LocalTime localTime() override;
  uint32_t ticks() override { return ticks_; }
  long long freeMemory() override { return freeMemory_; }
  std::string workingDirectory() override { return cwd_; }
  uint32_t userId() override { return user_; }

 private:
  struct Node {
    bool directory = false;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> synced;  // the bytes a power cut leaves
    long reserved = 0;            // bytes of space held, at least the size
    unsigned mode = 0644;
    uint32_t owner = kUser;
    int64_t modified = 0;
    // Directories only; ordered by spelling, as a lookup without regard to
    // case on the disk picks the first in that order.
    std::map<std::string, std::shared_ptr<Node>> entries;
    std::map<std::string, std::shared_ptr<Node>> syncedEntries;  // the names a power cut leaves
  };
  struct Handle {
    // An open file outlives its name, as on the disk.
    std::shared_ptr<Node> node;
    long position = 0;
    bool writable = false;
  };
  // What a path names.
  struct Lookup {
    std::string local;                   // the path as given, names spelled as stored
    std::shared_ptr<Node> node;          // nothing when no such file or directory
    std::shared_ptr<Node> parent;        // the directory holding the last name, when there is one
    std::string name;                    // the last name (as stored when found)
    std::vector<const Node*> ancestors;  // directories walked to reach it
  };

  Lookup lookup(const std::string& path);
  Handle* handle(int fd);
  int newHandle(std::shared_ptr<Node> node, bool writable);
  int move(const std::string& from, const std::string& to, bool overwrite);
  static void setSize(Node& file, size_t size);
  // Makes what the node holds now survive a power cut (its bytes, or its
  // names), and with `below` the same for everything under it.
  static void makeDurable(Node& node, bool below);
  // Puts the node, and everything its durable names lead to, back to what
  // was last synced.
  static void revert(Node& node, std::vector<const Node*>& done);

  std::shared_ptr<Node> root_;
  std::string cwd_;
  std::map<int, Handle> handles_;
  int nextHandle_ = 3;
  int64_t now_ = 0;  // the clock, in seconds since the epoch
  uint32_t ticks_ = 0;
  long long freeMemory_ = 64LL * 1024 * 1024;
  uint32_t user_ = kUser;
};

}  // namespace qmx::platform
