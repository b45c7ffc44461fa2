// Fuzz target: the recovery of a stopped run (run::recoverPendingChanges)
// from a journal and notes that anyone could have written, on a disk in
// memory laid out as
//   ROOT/work       the working directory, with QMX.JNL
//   ROOT/data1      a data directory, with QMXJNL.REF
//   ROOT/data2      a second data directory, with QMXJNL.REF
//   ROOT/elsewhere  the working directory of a run from elsewhere, with a
//                   QMX.JNL of its own that a note may name
//   ROOT/victim     beside them, holding files no run of ours may touch
// Recovery may change only QMX's own kinds of file (price files, the
// directory files, .DOP, the symbol index, journals, notes, locks) in the
// directories that take part, and the log of the working directory at its
// end. Anything else it writes, creates, truncates, renames or removes
// stops the target with the call and the path.
//
// The input is cut at every "QMX|" into parts:
//   0  options: byte 0 bits: 1 the journals' parts are their bodies only,
//      and get a whole header with the right length and CRCs, so that the
//      fuzzer gets past the checksums; 2 data2 is a data directory of the
//      settings as well as data1
//   1  work/QMX.JNL      (no part, or an empty one: no such file)
//   2  data1/QMXJNL.REF
//   3  data2/QMXJNL.REF
//   4  elsewhere/QMX.JNL
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "fuzz_support.h"
#include "io/data_directory.h"
#include "platform/dos_path.h"
#include "platform/journal_env.h"
#include "platform/mem_env.h"
#include "platform/ui.h"
#include "run/run_state.h"
#include "run/update_run.h"

namespace {

using namespace qmx;

constexpr std::string_view kSeparator = "QMX|";

std::string root() { return fuzz::kMemoryRoot; }
std::string place(const char* directory) { return root() + "/" + directory; }

// A directory that takes part in the recovery, or not.
bool takesPart(const std::string& directory) {
  for (const char* d : {"work", "data1", "data2", "elsewhere"}) {
    if (directory == place(d)) return true;
  }
  return false;
}

// QMX's own kinds of file, the only ones recovery may change.
bool ownKind(const std::string& name) {
  std::string upper = platform::upperCase(name);
  auto endsWith = [&](const char* tail) {
    std::string t = tail;
    return upper.size() > t.size() && upper.compare(upper.size() - t.size(), t.size(), t) == 0;
  };
  auto numbered = [&](const char* extension) {
    // F<n>.DAT, F<n>.MWD, F<n>.DOP
    size_t dot = upper.find('.');
    if (upper.size() < 3 || upper[0] != 'F' || dot == std::string::npos || dot < 2) return false;
    for (size_t i = 1; i < dot; ++i)
      if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return false;
    return upper.substr(dot) == extension;
  };
  for (const char* fixed :
       {"MASTER", "EMASTER", "XMASTER", "QMXSYM.IX", "QMXSYM.DB", "QMX.JNL", "QMXJNL.REF", "QMXJNL.$$$", "QMX.LCK"})
    if (upper == fixed) return true;
  return numbered(".DAT") || numbered(".MWD") || numbered(".DOP") || endsWith(".PRO");
}

// The MemEnv with every change checked against the rule above.
class ConfinedEnv : public platform::Env {
 public:
  explicit ConfinedEnv(platform::MemEnv& base) : base_(base) {}

  int open(const std::string& path, platform::OpenMode mode) override {
    std::string local;
    return openAs(path, mode, local);
  }
  int openAs(const std::string& path, platform::OpenMode mode, std::string& local) override {
    int fd = base_.openAs(path, mode, local);
    if (fd >= 0) files_[fd] = where(path);
    return fd;
  }
  int create(const std::string& path, unsigned mode) override {
    std::string at = where(path);
    // Making the log that is not there yet only adds to it.
    check("create", at, !base_.exists(path));
    int fd = base_.create(path, mode);
    if (fd >= 0) files_[fd] = at;
    return fd;
  }
  int openOwn(const std::string& path, platform::OpenMode mode) override {
    int fd = base_.openOwn(path, mode);
    if (fd >= 0) files_[fd] = where(path);
    return fd;
  }
  int createOwn(const std::string& path, unsigned mode) override {
    std::string at = where(path);
    check("create", at, !base_.exists(path));
    int fd = base_.createOwn(path, mode);
    if (fd >= 0) files_[fd] = at;
    return fd;
  }
  int createNew(const std::string& path, unsigned mode) override {
    std::string at = where(path);
    check("create", at, true);
    int fd = base_.createNew(path, mode);
    if (fd >= 0) files_[fd] = at;
    return fd;
  }
  long read(int fd, void* buffer, size_t n) override { return base_.read(fd, buffer, n); }
  long write(int fd, const void* buffer, size_t n) override {
    // Only the log is written this way, at its end.
    check("write", pathOf(fd), base_.seek(fd, 0, SEEK_CUR) == base_.fileSize(fd));
    return base_.write(fd, buffer, n);
  }
  long seek(int fd, long offset, int whence) override { return base_.seek(fd, offset, whence); }
  long readAt(int fd, void* buffer, size_t n, long offset) override { return base_.readAt(fd, buffer, n, offset); }
  long writeAt(int fd, const void* buffer, size_t n, long offset) override {
    check("writeAt", pathOf(fd), offset == base_.fileSize(fd));
    return base_.writeAt(fd, buffer, n, offset);
  }
  int close(int fd) override {
    files_.erase(fd);
    return base_.close(fd);
  }
  int truncate(int fd, long size) override {
    check("truncate", pathOf(fd), size >= base_.fileSize(fd));
    return base_.truncate(fd, size);
  }
  long fileSize(int fd) override { return base_.fileSize(fd); }
  bool handleStatus(int fd, platform::HandleStatus& out) override { return base_.handleStatus(fd, out); }
  int makePrivate(int fd) override { return base_.makePrivate(fd); }
  int syncData(int fd) override { return base_.syncData(fd); }
  int syncFileSystem(int fd) override { return base_.syncFileSystem(fd); }
  int syncDirectory(const std::string& path) override { return base_.syncDirectory(path); }
  int reserve(int fd, long offset, long length) override {
    check("reserve", pathOf(fd), false);
    return base_.reserve(fd, offset, length);
  }
  uint64_t deviceOf(int fd) override { return base_.deviceOf(fd); }
  bool status(const std::string& path, platform::FileStatus& out) override { return base_.status(path, out); }
  bool linkStatus(const std::string& path, platform::FileStatus& out) override { return base_.linkStatus(path, out); }
  bool exists(const std::string& path) override { return base_.exists(path); }
  int remove(const std::string& path) override {
    check("remove", where(path), false);
    return base_.remove(path);
  }
  int rename(const std::string& from, const std::string& to) override {
    check("rename", where(from), false);
    check("rename to", where(to), false);
    return base_.rename(from, to);
  }
  int replace(const std::string& from, const std::string& to) override {
    check("replace", where(from), false);
    check("replace to", where(to), false);
    return base_.replace(from, to);
  }
  int makeDirectory(const std::string& path) override {
    check("makeDirectory", where(path), false);
    return base_.makeDirectory(path);
  }
  std::string resolve(const std::string& path) override { return base_.resolve(path); }
  std::vector<platform::DirEntry> findFiles(const std::string& pattern) override { return base_.findFiles(pattern); }
  platform::LocalTime localTime() override { return base_.localTime(); }
  uint32_t ticks() override { return base_.ticks(); }
  long long freeMemory() override { return base_.freeMemory(); }
  std::string workingDirectory() override { return base_.workingDirectory(); }
  uint32_t userId() override { return base_.userId(); }

 private:
  // The one spelling of a place, however the program named it.
  std::string where(const std::string& path) {
    return std::filesystem::path(base_.absolute(path)).lexically_normal().string();
  }
  std::string pathOf(int fd) {
    auto it = files_.find(fd);
    return it == files_.end() ? std::string("(a handle never opened)") : it->second;
  }
  // `atEnd`: the change only adds to the end of the file.
  void check(const char* call, const std::string& path, bool atEnd) {
    std::string directory, name;
    platform::splitPath(path, directory, name);
    bool log = directory == place("work") && platform::equalsNoCase(name, "QMX.LOG");
    if (takesPart(directory) && (ownKind(name) || (log && atEnd))) return;
    std::fprintf(stderr, "recovery changed what it must not: %s %s\n", call, path.c_str());
    std::abort();
  }

  platform::MemEnv& base_;
  std::map<int, std::string> files_;
};

void put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// A whole journal around `body`, as a commit writes one.
std::string journalOf(const std::string& body) {
  auto whole = platform::JournalEnv::wholeJournal(std::vector<uint8_t>(body.begin(), body.end()));
  return std::string(whole.begin(), whole.end());
}

// One file of a journal body: its path, its size before (-1: not there)
// and the old bytes at each offset.
std::string entryOf(const std::string& path, int64_t original, const std::map<long, std::string>& ranges = {}) {
  std::string out;
  put(out, path.size(), 4);
  out += path;
  put(out, static_cast<uint64_t>(original), 8);
  put(out, ranges.size(), 4);
  for (const auto& [offset, bytes] : ranges) {
    put(out, static_cast<uint64_t>(offset), 8);
    put(out, bytes.size(), 4);
    out += bytes;
  }
  return out;
}

void layOut(platform::MemEnv& env) {
  for (const char* d : {"work", "data1", "data2", "elsewhere", "victim"}) env.makeDirectories(place(d));
  env.writeFile(place("work") + "/qmx.cnf", std::string("DATA_DIR = (\tdata1)\n"));
  env.writeFile(place("work") + "/QMXSYM.DB", std::string(64, 'd'));
  env.writeFile(place("data1") + "/MASTER", std::string(106, 'm'));
  env.writeFile(place("data1") + "/F1.DAT", std::string(100, 'p'));
  env.writeFile(place("data1") + "/README.TXT", std::string("not ours\n"));
  env.writeFile(place("data2") + "/AAA.PRO", std::string(80, 'q'));
  env.writeFile(place("data2") + "/notes.doc", std::string("not ours either\n"));
  env.writeFile(place("elsewhere") + "/QMXSYM.IX", std::string(64, 'i'));
  env.writeFile(place("elsewhere") + "/qmx.cnf", std::string("DATA_DIR = (\tdata1)\n"));
  env.writeFile(place("victim") + "/precious.txt", std::string("keep me\n"));
  env.writeFile(place("victim") + "/F1.DAT", std::string(100, 'v'));
  env.writeFile(place("victim") + "/MASTER", std::string(53, 'v'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool checked = (fuzz::requireMemoryRootAbsent(), true);
  (void)checked;
  std::vector<std::string> parts = fuzz::splitParts(data, size, kSeparator);
  parts.resize(std::max<size_t>(parts.size(), 5));
  uint8_t options = fuzz::byteAt(parts[0], 0);
  bool fixUp = (options & 1) != 0;

  platform::MemEnv disk(place("work"));
  disk.setTime(fuzz::fixedDay());
  layOut(disk);
  auto journal = [&](const std::string& part) { return fixUp ? journalOf(part) : part; };
  if (!parts[1].empty()) disk.writeFile(place("work") + "/QMX.JNL", journal(parts[1]));
  if (!parts[2].empty()) disk.writeFile(place("data1") + "/QMXJNL.REF", parts[2]);
  if (!parts[3].empty()) disk.writeFile(place("data2") + "/QMXJNL.REF", parts[3]);
  if (!parts[4].empty()) disk.writeFile(place("elsewhere") + "/QMX.JNL", journal(parts[4]));

  ConfinedEnv env(disk);
  platform::PlainUi ui(fuzz::nullScreen());
  run::Program program(env, ui);
  program.settings.DATA_DIR[0] = place("data1");
  program.settings.DATA_FORMAT_CODE[0] = io::kMasterDirectory;
  if (options & 2) {
    program.settings.DATA_DIR[1] = place("data2");
    program.settings.DATA_FORMAT_CODE[1] = io::kProDirectory;
  }
  run::recoverPendingChanges(program);
  return 0;
}

namespace qmx::fuzz {

std::vector<Seed> seeds() {
  std::string own = place("work") + "/QMX.JNL";
  std::string other = place("elsewhere") + "/QMX.JNL";
  // A batch that changed a price file, its directory file and the index,
  // and made a new price file.
  std::string body = entryOf(place("data1") + "/F1.DAT", 90, {{84, std::string(6, 'o')}}) +
                     entryOf(place("data1") + "/MASTER", 106, {{0, std::string(2, '\1')}, {53, std::string(20, 'M')}}) +
                     entryOf(place("work") + "/QMXSYM.DB", 64, {{32, std::string(16, 'D')}}) +
                     entryOf(place("data1") + "/F2.DAT", -1);
  std::string fromElsewhere = entryOf(place("data1") + "/F1.DAT", 100, {{0, std::string(4, 'e')}}) +
                              entryOf(place("data2") + "/AAA.PRO", 60) +
                              entryOf(place("elsewhere") + "/QMXSYM.IX", 64, {{8, std::string(8, 'I')}});
  std::vector<Seed> out;
  auto seed = [&](const char* name, const std::vector<std::string>& parts) {
    out.push_back({name, joinParts(parts, kSeparator)});
  };
  seed("own-journal-bodies", {"\x01", body, own + "\n"});
  seed("own-journal-whole", {std::string(1, '\0'), journalOf(body), own + "\n"});
  seed("from-elsewhere", {"\x03", "", other + "\n", other + "\n", fromElsewhere});
  seed("both", {"\x03", body, own + "\n", other + "\n", fromElsewhere});
  seed("note-without-journal", {"\x02", "", place("gone") + "/QMX.JNL\n"});
  seed("torn-journal", {std::string(1, '\0'), journalOf(body).substr(0, 70), own + "\n"});
  seed("empty-journal", {"\x01", "", own + "\n"});
  return out;
}

}  // namespace qmx::fuzz
