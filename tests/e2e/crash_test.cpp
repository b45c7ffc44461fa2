// build/qmx killed at a write of its data files, and run on a file system
// that is full: nothing is lost, nothing is reported as stored that was
// not, and the next run ends with the files of an undisturbed one.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <map>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qmx::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<uint8_t>>;

// An append, a replacement of the last day and an older day moved in, in
// both formats.
const char* kQuotes =
    "DEC,1261204,43,42,42.5,16000\n"
    "DJ-30,1261207,71,70,70.5,15000\n"
    "IBM,1261207,41,40,40.5,30000\n"
    "KO,1261128,45,44,44.75,9000\n"
    "MSFT,1261207,46,45,45.5,9500\n";

void seed(const std::string& dir) {
  fs::copy(sourceDir() + "/examples/METASTK", dir + "/METASTK");
  fs::copy(sourceDir() + "/examples/PRO", dir + "/PRO");
  writeText(dir + "/qmx.cnf", "DATA_DIR = (METASTK,PRO)\r\nDATA_FORMAT = (MSP,PRO)\r\nASCII_OUTPUT_FORMAT = 2\r\n");
  writeText(dir + "/Q.PRN", kQuotes);
}

Files dataFiles(const std::string& dir) {
  Files files;
  for (const char* sub : {"METASTK", "PRO"}) {
    for (auto& entry : fs::directory_iterator(dir + "/" + sub)) {
      std::string name = entry.path().filename().string();
      if (name != "QMX.LCK" && name != "QMXJNL.REF")
        files[std::string(sub) + "/" + name] = readBytes(entry.path().string());
    }
  }
  return files;
}

Files undisturbed() {
  TempDir tmp;
  seed(tmp.path());
  auto r = runProgram(buildDir() + "/qmx -a Q.PRN", tmp.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return dataFiles(tmp.path());
}

// The program under strace, which injects the faults. A leak checker (in
// a sanitizer build) cannot stop a traced process to look at its memory.
const std::string kTraced = "strace -f -qq -o /dev/null -E ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 ";

TEST(CrashEndToEnd, KilledAtAWriteTheNextRunPutsBackAndFinishes) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  Files expected = undisturbed();
  int recovered = 0;
  bool finished = false;
  // The Nth positional write (the journal and the data files; the log is
  // written otherwise) kills the program, until a run gets through.
  for (int n = 1; n <= 60 && !finished; ++n) {
    TempDir tmp;
    seed(tmp.path());
    auto killed = runProgram(kTraced + "-e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=" + std::to_string(n) +
                                 " " + buildDir() + "/qmx -a Q.PRN",
                             tmp.path());
    if (killed.exitCode == 0) {
      finished = true;
    } else {
      ASSERT_EQ(killed.exitCode, 128 + 9) << "write " << n << "\n" << killed.out << killed.err;
      EXPECT_EQ(killed.out.find("Completed"), std::string::npos);
    }
    auto r = runProgram(buildDir() + "/qmx -a Q.PRN", tmp.path());
    EXPECT_EQ(r.exitCode, 0) << "write " << n << "\n" << r.out << r.err;
    if (readText(tmp.file("QMX.LOG")).find("they were put back") != std::string::npos) ++recovered;
    EXPECT_EQ(dataFiles(tmp.path()), expected) << "killed at write " << n;
    EXPECT_FALSE(fs::exists(tmp.file("QMX.JNL")));
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(recovered, 0) << "some kill fell between the journal and the files";
}

// Two working directories on one data directory: the first run is killed,
// the second, started from elsewhere, must put back what the first left
// before it reads, and the first, run again, must not undo the second.
TEST(CrashEndToEnd, ARunFromAnotherWorkingDirectoryPutsBackWhatAKilledRunLeft) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  auto setUp = [](const std::string& root) {
    fs::copy(sourceDir() + "/examples/PRO", root + "/PRO");
    for (const char* w : {"A", "B"}) {
      fs::create_directory(root + "/" + w);
      writeText(root + "/" + w + "/qmx.cnf",
                "DATA_DIR = (" + root + "/PRO)\r\nDATA_FORMAT = (PRO)\r\nASCII_OUTPUT_FORMAT = 2\r\n");
    }
    writeText(root + "/A/Q.PRN", "KO,1261207,44,43,43.5,12000\nMSFT,1261207,46,45,45.5,9500\n");
    writeText(root + "/B/Q.PRN", "KO,1261128,45,44,44.75,9000\n");
  };
  auto proFiles = [](const std::string& root) {
    Files files;
    for (const char* name : {"KO.PRO", "MSFT.PRO"}) files[name] = readBytes(root + "/PRO/" + name);
    return files;
  };
  Files expected;
  {
    TempDir tmp;
    setUp(tmp.path());
    ASSERT_EQ(runProgram(buildDir() + "/qmx -a Q.PRN", tmp.file("A")).exitCode, 0);
    ASSERT_EQ(runProgram(buildDir() + "/qmx -a Q.PRN", tmp.file("B")).exitCode, 0);
    expected = proFiles(tmp.path());
  }
  int putBack = 0;
  for (int n = 1; n <= 8; ++n) {
    TempDir tmp;
    setUp(tmp.path());
    auto killed = runProgram(kTraced + "-e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=" + std::to_string(n) +
                                 " " + buildDir() + "/qmx -a Q.PRN",
                             tmp.file("A"));
    auto b = runProgram(buildDir() + "/qmx -a Q.PRN", tmp.file("B"));
    EXPECT_EQ(b.exitCode, 0) << n << b.out;
    if (readText(tmp.file("B/QMX.LOG")).find("A run from " + tmp.file("A")) != std::string::npos) ++putBack;
    auto a = runProgram(buildDir() + "/qmx -a Q.PRN", tmp.file("A"));
    EXPECT_EQ(a.exitCode, 0) << n << a.out;
    EXPECT_EQ(proFiles(tmp.path()), expected) << "A killed at write " << n << " (" << killed.exitCode << ")";
    EXPECT_FALSE(fs::exists(tmp.file("A/QMX.JNL"))) << n;
  }
  EXPECT_GT(putBack, 0);

  // The killed run's working directory is away: its changes cannot be put
  // back, so nothing is written until it is back (or the note is deleted).
  TempDir tmp;
  setUp(tmp.path());
  runProgram(kTraced + "-e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=3 " + buildDir() + "/qmx -a Q.PRN",
             tmp.file("A"));
  ASSERT_TRUE(fs::exists(tmp.file("A/QMX.JNL")));
  fs::rename(tmp.file("A"), tmp.file("A2"));
  Files held = proFiles(tmp.path());
  auto b = runProgram(buildDir() + "/qmx -a Q.PRN", tmp.file("B"));
  EXPECT_EQ(b.exitCode, 104) << b.out;
  EXPECT_NE(b.out.find("whose journal " + tmp.file("A/QMX.JNL") + " is missing"), std::string::npos) << b.out;
  EXPECT_EQ(proFiles(tmp.path()), held);
  fs::rename(tmp.file("A2"), tmp.file("A"));
  EXPECT_EQ(runProgram(buildDir() + "/qmx -a Q.PRN", tmp.file("A")).exitCode, 0);
  EXPECT_EQ(runProgram(buildDir() + "/qmx -a Q.PRN", tmp.file("B")).exitCode, 0);
  EXPECT_EQ(proFiles(tmp.path()), expected);
}

// A run from A killed between batches leaves its journal empty and a note
// in each data directory it wrote to: a run from B has nothing to put back
// and goes on, whichever directory it looks at first. The empty journal
// stays for A, which alone knows where else it left notes, and A's next
// run takes it away.
TEST(CrashEndToEnd, AnEmptyJournalNamedInSeveralDirectoriesIsDoneWithOnce) {
  TempDir tmp;
  fs::create_directory(tmp.file("A"));
  fs::create_directory(tmp.file("B"));
  seed(tmp.file("B"));
  writeBytes(tmp.file("A/QMX.JNL"), {});
  for (const char* sub : {"METASTK", "PRO"})
    writeText(tmp.file("B/") + sub + "/QMXJNL.REF", tmp.file("A/QMX.JNL") + "\n");
  auto r = runProgram(buildDir() + "/qmx -a Q.PRN", tmp.file("B"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(dataFiles(tmp.file("B")), undisturbed());
  for (const char* sub : {"METASTK", "PRO"}) EXPECT_FALSE(fs::exists(tmp.file("B/") + sub + "/QMXJNL.REF")) << sub;
  EXPECT_EQ(fileSize(tmp.file("A/QMX.JNL")), 0);
  writeText(tmp.file("A/qmx.cnf"), "DATA_DIR = (" + tmp.file("B/PRO") + ")\r\nDATA_FORMAT = (PRO)\r\n");
  auto a = runProgram(buildDir() + "/qmx -a NONE.PRN", tmp.file("A"));
  EXPECT_FALSE(fs::exists(tmp.file("A/QMX.JNL"))) << a.out;
}

// A run from A killed while it wrote its journal leaves notes in both
// data directories and an empty journal. A run from B, whose settings name
// only one of them, must not take the journal away from under the other
// note: A's next run would stop at it, "whose journal is missing".
TEST(CrashEndToEnd, ANoteARunFromElsewhereCannotSeeKeepsItsJournal) {
  TempDir tmp;
  fs::create_directory(tmp.file("A"));
  fs::create_directory(tmp.file("B"));
  seed(tmp.file("A"));
  writeBytes(tmp.file("A/QMX.JNL"), {});
  for (const char* sub : {"METASTK", "PRO"})
    writeText(tmp.file("A/") + sub + "/QMXJNL.REF", tmp.file("A/QMX.JNL") + "\n");
  writeText(tmp.file("B/qmx.cnf"), "DATA_DIR = (" + tmp.file("A/METASTK") + ")\r\nDATA_FORMAT = (MSP)\r\n");
  writeText(tmp.file("B/Q.PRN"), "");
  auto b = runProgram(buildDir() + "/qmx -a Q.PRN", tmp.file("B"));
  EXPECT_EQ(b.exitCode, 0) << b.out;
  auto a = runProgram(buildDir() + "/qmx -a Q.PRN", tmp.file("A"));
  EXPECT_EQ(a.exitCode, 0) << a.out;
  EXPECT_EQ(dataFiles(tmp.file("A")), undisturbed());
  EXPECT_FALSE(fs::exists(tmp.file("A/QMX.JNL")));
  EXPECT_FALSE(fs::exists(tmp.file("A/PRO/QMXJNL.REF")));
}

TEST(CrashEndToEnd, SettingsThatCannotBeReadStopTheProgramBeforeAnyWork) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  TempDir tmp;
  seed(tmp.path());
  Files before = dataFiles(tmp.path());
  for (const std::string args : {"-a Q.PRN", ""}) {
    auto r = runProgram(kTraced + "-P qmx.cnf -e trace=read -e inject=read:error=EIO " + buildDir() + "/qmx " + args,
                        tmp.path());
    EXPECT_EQ(r.exitCode, 104) << args << r.out << r.err;
    EXPECT_NE(r.err.find("QMX - Unable to read qmx.cnf: Input/output error"), std::string::npos) << r.err;
    EXPECT_EQ(dataFiles(tmp.path()), before);
  }
}

// A small file system of its own, filled up: mounting one needs the
// privilege to, so without it the test is skipped.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    mountPoint = tmp.file("disk");
    fs::create_directory(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=512k") != 0)
      GTEST_SKIP() << "cannot mount a small file system here";
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount(mountPoint.c_str());
  }
  // Takes every free byte but `spare`.
  void fill(long spare) {
    std::vector<uint8_t> block(4096, 0xAA);
    writeBytes(mountPoint + "/filler", {});
    FILE* out = std::fopen((mountPoint + "/filler").c_str(), "ab");
    ASSERT_NE(out, nullptr);
    while (std::fwrite(block.data(), 1, block.size(), out) == block.size() && std::fflush(out) == 0) {
    }
    std::fclose(out);
    fs::resize_file(mountPoint + "/filler", std::max<long>(0, fileSize(mountPoint + "/filler") - spare));
  }
  TempDir tmp;
  std::string mountPoint;
  bool mounted = false;
};

TEST_F(FullDisk, NothingIsLostNothingIsCalledStoredAndTheRunAfterSpaceIsFreedFinishes) {
  Files expected = undisturbed();
  seed(mountPoint);
  Files before = dataFiles(mountPoint);
  fill(0);
  auto r = runProgram(buildDir() + "/qmx -a Q.PRN", mountPoint);
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Completed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
  Files now = dataFiles(mountPoint);
  for (auto& [name, bytes] : now) {
    bool asBefore = before.count(name) && before.at(name) == bytes;
    bool asAfter = expected.count(name) && expected.at(name) == bytes;
    EXPECT_TRUE(asBefore || asAfter) << name;
  }
  fs::remove(mountPoint + "/filler");
  r = runProgram(buildDir() + "/qmx -a Q.PRN", mountPoint);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(dataFiles(mountPoint), expected);
}

}  // namespace
}  // namespace qmx::test
