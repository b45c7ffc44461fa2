// What every Env promises, held to the disk and to memory alike: tests
// that run on MemEnv stand for the disk only while the two agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "support/temp_dir.h"

namespace qmx::platform {
namespace {

// The real-disk side of the contract: a temporary directory with PosixEnv over it. Planted files
// go through test::writeText rather than the Env, so they keep exactly the spelling given, even
// beside a name that differs only in case.
struct PosixDisk {
  test::TempDir tmp;
  PosixEnv env;
  std::string root() const { return tmp.path(); }
  // A file under exactly this name, beside others that differ only in case.
  void plant(const std::string& name, const std::string& text) { test::writeText(tmp.file(name), text); }
  // Mode 0666 lets group and others write the file, which is what the own-file checks must refuse.
  void shareWithOthers(const std::string& name) { ::chmod(tmp.file(name).c_str(), 0666); }
};

// The memory side, with the same members as PosixDisk. Its root is made in the constructor because
// create never makes a missing directory, as the create test holds both sides to.
struct MemoryDisk {
  MemEnv env;
  MemoryDisk() { env.makeDirectories("/var/data"); }
  std::string root() const { return "/var/data"; }
  // Written straight into MemEnv, not through create, so a second spelling of a name makes a
  // second file instead of reusing the first.
  void plant(const std::string& name, const std::string& text) { env.writeFile(root() + "/" + name, text); }
  void shareWithOthers(const std::string& name) { env.setPermissions(root() + "/" + name, 0666); }
};

// Each TYPED_TEST below runs once for each Disk in Disks. A Disk must offer env, root(), plant and
// shareWithOthers.
template <typename Disk>
class EnvContract : public ::testing::Test {
 protected:
  Env& env() { return disk.env; }
  std::string at(const std::string& name) const { return disk.root() + "/" + name; }
  // Writes through the Env under test: create, one write that must take every byte, then close. A
  // failed ASSERT here leaves only put, not the test that called it.
  void put(const std::string& name, const std::string& text) {
    int fd = env().create(at(name));
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(env().write(fd, text.data(), text.size()), static_cast<long>(text.size()));
    ASSERT_EQ(env().close(fd), 0);
  }
  // The file's bytes, or "(none)" when it does not open.
  std::string get(const std::string& path) {
    int fd = env().open(path, OpenMode::ReadOnly);
    if (fd < 0) return "(none)";
    // fileSize is clamped at 0, so a negative result cannot wrap to a huge size_t.
    std::string text(static_cast<size_t>(std::max(0L, env().fileSize(fd))), '\0');
    EXPECT_EQ(env().readAt(fd, text.data(), text.size(), 0), static_cast<long>(text.size()));
    env().close(fd);
    return text;
  }
  // Name and bytes of the files a pattern finds, in the order found.
  std::vector<std::pair<std::string, std::string>> listing(const std::string& directory) {
    std::vector<std::pair<std::string, std::string>> out;
    // Each entry's reported size must equal the bytes read back through get, so a listing checks
    // size and content together.
    for (const auto& entry : env().findFiles(at(directory + "/*.*"))) {
      out.emplace_back(entry.name, get(at(directory + "/" + entry.name)));
      EXPECT_EQ(entry.size, static_cast<int64_t>(out.back().second.size())) << entry.name;
    }
    return out;
  }

  Disk disk;
};

// Gives the typed instances readable names, "Posix" and "Memory", in test output.
struct DiskNames {
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, PosixDisk> ? "Posix" : "Memory";
  }
};
using Disks = ::testing::Types<PosixDisk, MemoryDisk>;
TYPED_TEST_SUITE(EnvContract, Disks, DiskNames);

TYPED_TEST(EnvContract, ExistingNamesMatchWithoutRegardToCase) {
  ASSERT_EQ(this->env().makeDirectory(this->at("Data")), 0);
  this->put("MASTER", "master");
  this->put("Data/F1.DAT", "f1");
  // Names that differ only in case: the exact one first, else the first in
  // order of spelling.
  this->disk.plant("Data/q.prn", "lower");
  this->disk.plant("Data/Q.PRN", "upper");
  const std::string root = this->disk.root();
  struct Case {
    std::string given;
    std::string resolved;
    std::string bytes;
  };
  // "(none)" marks a name with no file: status must then be false and openAs must fail. The "C:"
  // prefix and backslashes resolve like slashes. For new.pro the directory takes the disk's
  // spelling, Data, while the missing last part keeps the given one. In the last row ".." is kept
  // as written and only MASTER is respelled.
  const Case cases[] = {
      {root + "/master", root + "/MASTER", "master"},
      {root + "\\data\\f1.dat", root + "/Data/F1.DAT", "f1"},
      {"C:" + root + "\\DATA/F1.dat", root + "/Data/F1.DAT", "f1"},
      {root + "/data/q.prn", root + "/Data/q.prn", "lower"},
      {root + "/data/Q.prn", root + "/Data/Q.PRN", "upper"},
      {root + "/DATA/new.pro", root + "/Data/new.pro", "(none)"},
      {root + "/Data/../master", root + "/Data/../MASTER", "master"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(this->env().resolve(c.given), c.resolved) << c.given;
    EXPECT_EQ(this->get(c.given), c.bytes) << c.given;
    FileStatus st;
    EXPECT_EQ(this->env().status(c.given, st), c.bytes != "(none)") << c.given;
    std::string local;
    // openAs also hands back the path it actually opened, which must equal what resolve gave.
    int fd = this->env().openAs(c.given, OpenMode::ReadWrite, local);
    EXPECT_EQ(fd >= 0, c.bytes != "(none)") << c.given;
    if (fd < 0) continue;
    EXPECT_EQ(local, c.resolved) << c.given;
    this->env().close(fd);
  }
}

TYPED_TEST(EnvContract, CreateKeepsTheSpellingOnTheDiskAndNeedsItsDirectory) {
  this->put("Quotes.Prn", "old quotes");
  int fd = this->env().create(this->at("QUOTES.PRN"));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(this->env().fileSize(fd), 0) << "emptied";
  EXPECT_EQ(this->env().write(fd, "new", 3), 3);
  this->env().close(fd);
  EXPECT_EQ(this->listing("."), (std::vector<std::pair<std::string, std::string>>{{"Quotes.Prn", "new"}}));
  EXPECT_LT(this->env().create(this->at("NOWHERE/X.PRN")), 0) << "no directory is made on the way";
  EXPECT_FALSE(this->env().exists(this->at("NOWHERE")));
}

TYPED_TEST(EnvContract, RenameNeverReplacesAFileButReplaceDoes) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    bool replace;
    const char* from;
    const char* to;
    int result;
    Files after;
  };
  // A plain rename fails with -1 when the target exists, even under another spelling, unless only
  // the letter case of the same file changes (rows three and four). Replace overwrites, and the
  // survivor keeps the spelling already on disk: A.PRO onto b.pro leaves B.PRO holding "a".
  const Case cases[] = {
      {false, "A.PRO", "B.PRO", -1, {{"A.PRO", "a"}, {"B.PRO", "b"}}},
      {false, "a.pro", "NEW.PRO", 0, {{"B.PRO", "b"}, {"NEW.PRO", "a"}}},
      {false, "A.PRO", "a.Pro", 0, {{"a.Pro", "a"}, {"B.PRO", "b"}}},
      {false, "sub/c.pro", "SUB/C.Pro", 0, {{"A.PRO", "a"}, {"B.PRO", "b"}}},
      {false, "MISSING.PRO", "M.PRO", -1, {{"A.PRO", "a"}, {"B.PRO", "b"}}},
      {true, "A.PRO", "b.pro", 0, {{"B.PRO", "a"}}},
      {true, "a.pro", "NEW.PRO", 0, {{"B.PRO", "b"}, {"NEW.PRO", "a"}}},
      {true, "A.PRO", "sub/C.PRO", 0, {{"B.PRO", "b"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case works in its own caseN directory, so one case's moves never show in another's
    // listing.
    std::string dir = "case" + std::to_string(n++);
    ASSERT_EQ(this->env().makeDirectory(this->at(dir)), 0);
    ASSERT_EQ(this->env().makeDirectory(this->at(dir + "/Sub")), 0);
    this->put(dir + "/A.PRO", "a");
    this->put(dir + "/B.PRO", "b");
    this->put(dir + "/Sub/C.PRO", "c");
    // A pointer to member picks replace or rename; both take (from, to) and return an int.
    auto move = c.replace ? &Env::replace : &Env::rename;
    EXPECT_EQ((this->env().*move)(this->at(dir + "/" + c.from), this->at(dir + "/" + c.to)), c.result) << c.to;
    EXPECT_EQ(this->listing(dir), c.after) << (c.replace ? "replace " : "rename ") << c.from << " " << c.to;
    // Listed through "sub", which must resolve to the Sub made above.
    Files sub = this->listing(dir + "/sub");
    if (std::string(c.to) == "SUB/C.Pro")
      EXPECT_EQ(sub, (Files{{"C.Pro", "c"}})) << "only the letter case changes";
    else if (std::string(c.to) == "sub/C.PRO")
      EXPECT_EQ(sub, (Files{{"C.PRO", "a"}}));
    else
      EXPECT_EQ(sub, (Files{{"C.PRO", "c"}}));
  }
}

TYPED_TEST(EnvContract, FindFilesGivesRegularFilesInNameOrder) {
  ASSERT_EQ(this->env().makeDirectory(this->at("sub")), 0);
  for (const char* name : {"b.dat", "a.dat", "A.DAT", "F2.DAT", "F10.DAT", "NOEXT", "x.PRO", "sub/Y.TXT"})
    this->disk.plant(name, name);
  // A directory whose name matches *.DAT, which findFiles must leave out.
  ASSERT_EQ(this->env().makeDirectory(this->at("DIR.DAT")), 0);
  using Names = std::vector<std::string>;
  const std::pair<std::string, Names> cases[] = {
      {"*.DAT", {"A.DAT", "a.dat", "b.dat", "F10.DAT", "F2.DAT"}},
      {"f?.dat", {"F2.DAT"}},
      {"F*0.*", {"F10.DAT"}},
      {"*.*", {"A.DAT", "a.dat", "b.dat", "F10.DAT", "F2.DAT", "NOEXT", "x.PRO"}},
      {"*", {"A.DAT", "a.dat", "b.dat", "F10.DAT", "F2.DAT", "NOEXT", "x.PRO"}},
      {"*.pro", {"x.PRO"}},
      {"noext", {"NOEXT"}},
      {"SUB\\*.txt", {"Y.TXT"}},
      {"missing/*.*", {}},
  };
  for (const auto& [pattern, expected] : cases) {
    Names found;
    for (const auto& entry : this->env().findFiles(this->at(pattern))) found.push_back(entry.name);
    EXPECT_EQ(found, expected) << pattern;
  }
}

// A file's size follows its writes and cuts; bytes written past the end
// leave zeros between, and reads stop at the end.
TYPED_TEST(EnvContract, SizesFollowWritesAndCutsWithZerosInGaps) {
  this->put("H.DAT", "abc");
  int fd = this->env().open(this->at("h.dat"), OpenMode::ReadWrite);
  ASSERT_GE(fd, 0);
  Env& env = this->env();
  struct Step {
    const char* what;
    std::function<long()> act;
    long result;
    std::string bytes;
  };
  // Each step checks its return, then the size through the handle, then the bytes through a fresh
  // open. Trace: "abc" with Z written at 6 gives seven bytes with zeros at 3 to 5. A seek to 6 on
  // a four-byte file leaves the size at 4 until "XY" lands at 6. Seek -1 from the end gives 7,
  // where "!" overwrites Y.
  const Step steps[] = {
      {"write past the end", [&] { return env.writeAt(fd, "Z", 1, 6); }, 1, std::string("abc\0\0\0Z", 7)},
      {"cut", [&] { return static_cast<long>(env.truncate(fd, 2)); }, 0, "ab"},
      {"extend", [&] { return static_cast<long>(env.truncate(fd, 4)); }, 0, std::string("ab\0\0", 4)},
      {"seek past the end", [&] { return env.seek(fd, 6, SEEK_SET); }, 6, std::string("ab\0\0", 4)},
      {"write there", [&] { return env.write(fd, "XY", 2); }, 2, std::string("ab\0\0\0\0XY", 8)},
      {"position after it", [&] { return env.seek(fd, 0, SEEK_CUR); }, 8, std::string("ab\0\0\0\0XY", 8)},
      {"end", [&] { return env.seek(fd, -1, SEEK_END); }, 7, std::string("ab\0\0\0\0XY", 8)},
      {"overwrite", [&] { return env.write(fd, "!", 1); }, 1, std::string("ab\0\0\0\0X!", 8)},
      {"reserve keeps the size", [&] { return static_cast<long>(env.reserve(fd, 8, 5000)); }, 0,
       std::string("ab\0\0\0\0X!", 8)},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(step.act(), step.result) << step.what;
    EXPECT_EQ(env.fileSize(fd), static_cast<long>(step.bytes.size())) << step.what;
    EXPECT_EQ(this->get(this->at("H.DAT")), step.bytes) << step.what;
  }
  char buffer[8] = {};
  // Asked for 8 bytes at offset 6 of an 8-byte file, only the 2 that remain come back.
  EXPECT_EQ(env.readAt(fd, buffer, sizeof buffer, 6), 2) << "up to the end";
  EXPECT_EQ(std::string(buffer, 2), "X!");
  EXPECT_EQ(env.readAt(fd, buffer, sizeof buffer, 20), 0) << "past the end";
  // A negative absolute position is refused with -1.
  EXPECT_EQ(env.seek(fd, -1, SEEK_SET), -1);
  HandleStatus st;
  ASSERT_TRUE(env.handleStatus(fd, st));
  EXPECT_EQ(st.size, 8);
  EXPECT_EQ(st.device, env.deviceOf(fd));
  // reserve(fd, 8, 5000) left the size at 8, yet at least 8 + 5000 bytes stay allocated.
  EXPECT_GE(st.allocated, 5008) << "the reserved space is held";
  env.close(fd);
  fd = env.open(this->at("H.DAT"), OpenMode::ReadOnly);
  // A handle opened ReadOnly must refuse writes.
  EXPECT_LT(env.writeAt(fd, "no", 2, 0), 0) << "opened for reading only";
  env.close(fd);
}

TYPED_TEST(EnvContract, RemoveAndStatusTellFilesFromDirectories) {
  Env& env = this->env();
  ASSERT_EQ(env.makeDirectory(this->at("Dir")), 0);
  this->put("Dir/F.DAT", "12345");
  struct Case {
    const char* what;
    std::function<bool()> check;
  };
  // The checks run in order and the last two depend on the removal before them, so the list must
  // not be reordered.
  const Case cases[] = {
      {"a directory's status",
       [&] {
         FileStatus st;
         // "DIR" finds the directory made as "Dir": status resolves without regard to case.
         return env.status(this->at("DIR"), st) && st.isDirectory;
       }},
      {"a file's status",
       [&] {
         FileStatus st;
         return env.status(this->at("dir/f.dat"), st) && !st.isDirectory && st.size == 5;
       }},
      {"a missing name has none", [&] { return !env.exists(this->at("dir/g.dat")); }},
      {"a directory does not open as a file", [&] { return env.open(this->at("Dir"), OpenMode::ReadOnly) < 0; }},
      {"nor for writing", [&] { return env.open(this->at("Dir"), OpenMode::ReadWrite) < 0; }},
      {"nor is it made twice", [&] { return env.makeDirectory(this->at("dir")) != 0; }},
      {"a directory needs its parent", [&] { return env.makeDirectory(this->at("none/sub")) != 0; }},
      {"a directory is not removed as a file", [&] { return env.remove(this->at("Dir")) != 0; }},
      {"syncs reach a directory", [&] { return env.syncDirectory(this->at("dir")) == 0; }},
      {"a missing file is not removed", [&] { return env.remove(this->at("dir/g.dat")) != 0; }},
      {"a file is removed by another spelling", [&] { return env.remove(this->at("DIR/f.dat")) == 0; }},
      {"and is gone", [&] { return !env.exists(this->at("Dir/F.DAT")) && env.findFiles(this->at("Dir/*")).empty(); }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.check()) << c.what;
}

// QMX's own files: made new or emptied when they are ours, never made
// over a name that is there, refused when others may write them.
TYPED_TEST(EnvContract, OwnFilesAreMadeNewAndTakeNoneOfAnotherUsers) {
  // createNew fails with EEXIST when the name exists in any case. createOwn on a file this user
  // owns empties it. linkStatus must then show a regular file, not a link, owned by userId().
  int fd = this->env().createNew(this->at("QMX.JNL"), 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(this->env().write(fd, "journal", 7), 7);
  this->env().close(fd);
  EXPECT_LT(this->env().createNew(this->at("qmx.jnl"), 0600), 0) << "the name is there, in any case";
  EXPECT_EQ(errno, EEXIST);
  fd = this->env().createOwn(this->at("QMX.JNL"), 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(this->env().fileSize(fd), 0);
  this->env().close(fd);
  FileStatus st;
  ASSERT_TRUE(this->env().linkStatus(this->at("QMX.JNL"), st));
  EXPECT_TRUE(st.isRegular);
  EXPECT_FALSE(st.isLink);
  EXPECT_EQ(st.owner, this->env().userId());
  EXPECT_EQ(this->env().ownFileProblem(this->at("QMX.JNL")), "");

  // Planted and then opened to other writers: openOwn fails with EPERM, createOwn fails and leaves
  // the bytes as they were, and ownFileProblem gives the reason.
  this->disk.plant("QMXJNL.REF", "/elsewhere/QMX.JNL\n");
  this->disk.shareWithOthers("QMXJNL.REF");
  EXPECT_LT(this->env().openOwn(this->at("QMXJNL.REF"), OpenMode::ReadOnly), 0);
  EXPECT_EQ(errno, EPERM);
  EXPECT_LT(this->env().createOwn(this->at("QMXJNL.REF"), 0644), 0);
  EXPECT_EQ(this->get(this->at("QMXJNL.REF")), "/elsewhere/QMX.JNL\n");
  EXPECT_EQ(this->env().ownFileProblem(this->at("QMXJNL.REF")), "may be written by other users");
}

}  // namespace
}  // namespace qmx::platform
