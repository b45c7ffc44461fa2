/*
 * Tests the platform layer that runs DOS-style paths and file habits on POSIX: drive letters and
 * backslashes turned into local paths, case-blind wildcards and name lookup, PosixEnv's own
 * working directory, and its refusal to write through links or into files other users can reach.
 * It also covers where the help file is found, CRLF text files, core-dump suppression and the
 * assertion exit. Most tests build files in a TempDir with std::filesystem or writeText, then
 * check what Env::standard() or a PosixEnv rooted there reports. TestEnv injects write and read
 * failures so that the TextWriter and TextReader error paths can be checked without a real full
 * disk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "platform/dos_path.h"
#include "platform/env.h"
#include "platform/help_file.h"
#include "platform/program_assert.h"
#include "platform/test_env.h"
#include "platform/text_file.h"
#include "support/temp_dir.h"

namespace qmx::platform {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

TEST(DosPath, DriveLettersAndBackslashes) {
  // A drive prefix is dropped whether or not a backslash follows it, and backslashes become
  // slashes.
  EXPECT_EQ(localPath("C:\\DATA\\MS"), "/DATA/MS");
  EXPECT_EQ(localPath("c:data\\x.prn"), "data/x.prn");
  EXPECT_EQ(localPath("data/x.prn"), "data/x.prn");
  // A separator is added only when the first part does not already end in one, and then it is a
  // slash.
  EXPECT_EQ(joinPath("DATA\\", "MASTER"), "DATA\\MASTER");
  EXPECT_EQ(joinPath("DATA", "MASTER"), "DATA/MASTER");
}

TEST(DosPath, WildcardsMatchWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.PRO", "ibm.pro", true},       {"*.PRO", "IBM.PRN", false},       {"F?.DAT", "F1.DAT", true},
      {"F?.DAT", "F12.DAT", false},     {"*.*", "MASTER", true},           {"*", "anything.x", true},
      {"930*.CIS", "930315.CIS", true}, {"930*.CIS", "931315.CIS", false}, {"IBM.PRO", "IBM.PRO", true},
  };
  // "*.*" matches a name with no dot at all, and "?" stands for exactly one character.
  for (const auto& c : cases) EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(PosixEnv, ExistingFilesOpenWhateverTheCaseOfTheirName) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("Data"));
  writeText(dir.file("Data/MASTER"), "x");
  Env& env = Env::standard();
  // Directory and file differ in case from what is on disk and backslashes are mixed with the temp
  // path's slashes, yet Data/MASTER is found.
  int fd = env.open(dir.path() + "\\DATA\\master", OpenMode::ReadOnly);
  ASSERT_GE(fd, 0);
  env.close(fd);
  EXPECT_TRUE(env.exists(dir.file("data/Master")));
  EXPECT_LT(env.open(dir.file("data/none"), OpenMode::ReadOnly), 0);
}

TEST(PosixEnv, CreateReusesAnExistingSpellingAndGivesNewFilesTheirOwn) {
  TempDir dir;
  writeText(dir.file("QMX.LOG"), "old");
  Env& env = Env::standard();
  int fd = env.create(dir.file("qmx.log"));
  ASSERT_GE(fd, 0);
  env.write(fd, "new", 3);
  env.close(fd);
  EXPECT_EQ(readText(dir.file("QMX.LOG")), "new");
  // Either no lower-case name was made, or it names the same file as QMX.LOG.
  EXPECT_FALSE(std::filesystem::exists(dir.file("qmx.log")) &&
               std::filesystem::equivalent(dir.file("qmx.log"), dir.file("QMX.LOG")) == false);
  // With no existing spelling to reuse, the new file keeps the spelling it was asked for.
  fd = env.create(dir.file("qmx.rpt"));
  env.close(fd);
  EXPECT_TRUE(std::filesystem::exists(dir.file("qmx.rpt")));
}

TEST(PosixEnv, FindFilesListsRegularFilesInNameOrder) {
  TempDir dir;
  for (const char* name : {"MSFT.PRO", "ibm.pro", "DEC.PRO", "notes.txt"}) writeText(dir.file(name), "");
  std::filesystem::create_directory(dir.file("SUB.PRO"));
  // The SUB.PRO directory and notes.txt are left out, and the order ignores case, so ibm.pro falls
  // between DEC.PRO and MSFT.PRO.
  auto found = Env::standard().findFiles(dir.path() + "\\*.PRO");
  std::vector<std::string> names;
  for (auto& e : found) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DEC.PRO", "ibm.pro", "MSFT.PRO"}));
}

TEST(PosixEnv, RenameNeverReplacesAnotherFile) {
  TempDir dir;
  writeText(dir.file("A.PRO"), "a");
  writeText(dir.file("B.PRO"), "b");
  Env& env = Env::standard();
  // b.pro matches B.PRO once case is ignored, so the rename is refused and B.PRO keeps its bytes.
  EXPECT_NE(env.rename(dir.file("A.PRO"), dir.file("b.pro")), 0);
  EXPECT_EQ(readText(dir.file("B.PRO")), "b");
  EXPECT_EQ(env.rename(dir.file("a.pro"), dir.file("C.PRO")), 0);
  EXPECT_EQ(readText(dir.file("C.PRO")), "a");
}

// A pipe another user put under a file's name: read, it is empty rather
// than waited on for a writer; it is never written, where the run would
// stop for good once its buffer was full with nobody reading.
TEST(PosixEnv, APipeUnderAFileNameNeverHoldsTheRunUp) {
  TempDir dir;
  std::string pipe = dir.file("Q.PRN");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  Env& env = Env::standard();
  // The open runs on another thread so that an open blocked on the FIFO shows up as a timeout
  // instead of hanging the test.
  auto opened = std::async(std::launch::async, [&] { return env.open(pipe, OpenMode::ReadOnly); });
  if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // A writer lets the waiting open go, so that the test can end.
    int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    int fd = opened.get();
    if (fd >= 0) env.close(fd);
    FAIL() << "the open waited for a writer";
  }
  int fd = opened.get();
  ASSERT_GE(fd, 0);
  char byte;
  // With no writer the read returns 0, end of file.
  EXPECT_EQ(env.read(fd, &byte, 1), 0);
  env.close(fd);
  // Opening for writing or creating over the pipe fails instead of writing into it.
  EXPECT_LT(env.open(pipe, OpenMode::ReadWrite), 0);
  EXPECT_LT(env.create(pipe), 0);
}

// An Env with a directory of its own works there as if the process had
// changed into it, and still names files in the relative form it was given.
TEST(PosixEnv, RelativePathsStartFromItsOwnWorkingDirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("Data"));
  writeText(dir.file("Data/MASTER"), "m");
  PosixEnv env(dir.path());
  EXPECT_EQ(env.workingDirectory(), dir.path());
  // The relative form is kept, with the on-disk spelling of each existing part; a part that does
  // not exist yet keeps the spelling given.
  EXPECT_EQ(env.resolve("C:DATA\\master"), "Data/MASTER");
  EXPECT_EQ(env.resolve("data/NEW.DAT"), "Data/NEW.DAT");
  std::string local;
  int fd = env.openAs("data\\Master", OpenMode::ReadOnly, local);
  ASSERT_GE(fd, 0);
  env.close(fd);
  EXPECT_EQ(local, "Data/MASTER");
  FileStatus st;
  ASSERT_TRUE(env.status("DATA", st));
  EXPECT_TRUE(st.isDirectory);

  ASSERT_EQ(env.makeDirectory("PRO"), 0);
  fd = env.create("pro/IBM.PRO");
  ASSERT_GE(fd, 0);
  env.write(fd, "x", 1);
  env.close(fd);
  EXPECT_EQ(readText(dir.file("PRO/IBM.PRO")), "x");
  EXPECT_EQ(env.rename("PRO/ibm.pro", "PRO/DEC.PRO"), 0);
  ASSERT_EQ(env.findFiles("pro\\*.PRO").size(), 1u);
  EXPECT_EQ(env.findFiles("pro\\*.PRO")[0].name, "DEC.PRO");
  // Unlike rename, replace overwrites its target, so MASTER now holds the bytes written to
  // IBM.PRO.
  EXPECT_EQ(env.replace("pro/dec.pro", "data/master"), 0);
  EXPECT_EQ(readText(dir.file("Data/MASTER")), "x");
  EXPECT_EQ(env.syncDirectory("data"), 0);
  EXPECT_EQ(env.remove("DATA/MASTER"), 0);
  EXPECT_FALSE(env.exists("data/master"));
  EXPECT_TRUE(env.findFiles("PRO/*.*").empty());
}

// An installed qmx keeps QMX.HLP in PREFIX/share/qmx, not beside itself in
// PREFIX/bin; one in the current directory still comes first.
// Another user's link is never gone through for writing; the user's own
// link in the user's own directory is. QMX's own files take no link and
// no file another user owns or may write, and a pipe in their place does
// not hang the program.
TEST(PosixEnv, WritesGoThroughOnlyTheUsersOwnLinksAndOwnFilesTakeNone) {
  TempDir tmp;
  PosixEnv env(tmp.path());
  writeText(tmp.file("target"), "kept\n");
  namespace fs = std::filesystem;
  fs::create_symlink(tmp.file("target"), tmp.file("MINE"));
  fs::create_symlink(tmp.file("nowhere"), tmp.file("DANGLING"));
  int fd = env.open("MINE", OpenMode::ReadWrite);
  EXPECT_GE(fd, 0) << "the user's own link";
  env.close(fd);

  struct Case {
    const char* what;
    std::function<int()> call;
    int error;
  };
  writeText(tmp.file("SHARED"), "x");
  ::chmod(tmp.file("SHARED").c_str(), 0666);
  writeText(tmp.file("OWN"), "x");
  ::link(tmp.file("OWN").c_str(), tmp.file("OTHERNAME").c_str());
  ::mkfifo(tmp.file("PIPE").c_str(), 0600);
  // Each call must fail with the named errno: ELOOP where a link is met that is not to be taken,
  // EEXIST where a new file was asked for, EPERM for a file that others may reach or that is not a
  // regular file.
  const Case cases[] = {
      {"createNew over a dangling link", [&] { return env.createNew("DANGLING", 0644); }, ELOOP},
      {"createNew over a file", [&] { return env.createNew("OWN", 0644); }, EEXIST},
      {"createOwn over a link", [&] { return env.createOwn("MINE", 0600); }, ELOOP},
      {"createOwn over a dangling link", [&] { return env.createOwn("DANGLING", 0600); }, ELOOP},
      {"openOwn of a link", [&] { return env.openOwn("MINE", OpenMode::ReadOnly); }, ELOOP},
      {"openOwn of a file others may write", [&] { return env.openOwn("SHARED", OpenMode::ReadOnly); }, EPERM},
      {"openOwn of a file with two names", [&] { return env.openOwn("OWN", OpenMode::ReadWrite); }, EPERM},
      {"openOwn of a pipe", [&] { return env.openOwn("PIPE", OpenMode::ReadOnly); }, EPERM},
  };
  for (const auto& c : cases) {
    // errno is cleared first, so the check sees only what this call set.
    errno = 0;
    int got = c.call();
    EXPECT_LT(got, 0) << c.what;
    if (got >= 0) env.close(got);
    EXPECT_EQ(errno, c.error) << c.what;
  }
  // Following the dangling link would have created "nowhere"; neither that nor a change to target
  // happened.
  EXPECT_FALSE(fs::exists(tmp.file("nowhere")));
  EXPECT_EQ(readText(tmp.file("target")), "kept\n");
  EXPECT_EQ(env.ownFileProblem("MINE"), "is a symbolic link");
  EXPECT_EQ(env.ownFileProblem("SHARED"), "may be written by other users");
  EXPECT_EQ(env.ownFileProblem("OTHERNAME"), "has other names (hard links)");
  // An empty text means no problem, and a file that does not exist has none.
  EXPECT_EQ(env.ownFileProblem("absent"), "");

  // Handing a link or file to another user needs root, so without it the rest is skipped.
  if (::geteuid() != 0) return;
  // Another user's link, or the user's link in another user's directory.
  ASSERT_EQ(::lchown(tmp.file("MINE").c_str(), 65534, 65534), 0);
  EXPECT_LT(env.open("MINE", OpenMode::ReadWrite), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_LT(env.create("MINE"), 0);
  EXPECT_GE(env.open("MINE", OpenMode::ReadOnly), 0) << "reading is not writing";
  writeText(tmp.file("THEIRS"), "x");
  ::chown(tmp.file("THEIRS").c_str(), 65534, 65534);
  EXPECT_EQ(env.ownFileProblem("THEIRS"), "belongs to another user");
  EXPECT_EQ(readText(tmp.file("target")), "kept\n");
}

// A process holding passwords lets no debugger of the same user in.
TEST(Platform, NoCoreFileAndNoOtherProcessReadsTheMemory) {
  // The child calls forbidCoreDumps so the test process itself is unchanged; it exits 0 only if
  // PR_GET_DUMPABLE then reports 0.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    forbidCoreDumps();
    ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(HelpFile, FoundInTheWorkingDirectoryBesideTheProgramOrInItsShareDirectory) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.file("prefix/bin"));
  std::filesystem::create_directories(tmp.file("prefix/share/qmx"));
  std::filesystem::create_directories(tmp.file("work"));
  PosixEnv env(tmp.file("work"));
  // Yields topic 1's title from whatever file loadFor finds, "none" if none is found, or "no
  // topic" if the file lacks topic 1.
  auto topicTitle = [&](const std::string& programDir) {
    HelpFile help;
    if (!help.loadFor(env, programDir)) return std::string("none");
    return help.topic(1) ? help.topic(1)->title : std::string("no topic");
  };
  writeText(tmp.file("prefix/share/qmx/QMX.HLP"), "@topic 1 Shared\n");
  // Each file added below outranks the one before: share directory, then beside the program (found
  // as qmx.hlp despite case), then the working directory.
  EXPECT_EQ(topicTitle(tmp.file("prefix/bin")), "Shared");
  writeText(tmp.file("prefix/bin/qmx.hlp"), "@topic 1 Beside\n");
  EXPECT_EQ(topicTitle(tmp.file("prefix/bin")), "Beside");
  writeText(tmp.file("work/QMX.HLP"), "@topic 1 Here\n");
  EXPECT_EQ(topicTitle(tmp.file("prefix/bin")), "Here");
}

TEST(TextFiles, WrittenWithCrLfAndReadWithEitherLineEnd) {
  TempDir dir;
  TextWriter out(Env::standard());
  ASSERT_TRUE(out.create(dir.file("t.txt")));
  out.write("one\ntwo\n");
  out.printf("%s=%d\n", "three", 3);
  ASSERT_TRUE(out.close());
  // Every "\n" became "\r\n", printf output included.
  EXPECT_EQ(readText(dir.file("t.txt")), "one\r\ntwo\r\nthree=3\r\n");

  // A Ctrl-Z byte ends the text, so the line after it is never read; it is opened as MIXED.TXT to
  // show case-blind lookup.
  writeText(dir.file("mixed.txt"), "a\r\nb\nc\r\n\x1Aignored\n");
  TextReader in(Env::standard());
  ASSERT_TRUE(in.open(dir.file("MIXED.TXT")));
  std::vector<std::string> lines;
  std::string line;
  while (in.readLine(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TextFiles, LongLinesComeInPieces) {
  TempDir dir;
  writeText(dir.file("long.txt"), std::string(130, 'x') + "\r\nshort\r\n");
  TextReader in(Env::standard());
  ASSERT_TRUE(in.open(dir.file("long.txt")));
  std::string piece;
  // A piece holds at most 126 characters; the rest of the 130-character line comes as the 4 left
  // over plus a newline, and each CRLF is delivered as "\n".
  ASSERT_TRUE(in.readPiece(piece, 126));
  EXPECT_EQ(piece, std::string(126, 'x'));
  ASSERT_TRUE(in.readPiece(piece, 126));
  EXPECT_EQ(piece, "xxxx\n");
  ASSERT_TRUE(in.readPiece(piece, 126));
  EXPECT_EQ(piece, "short\n");
  EXPECT_FALSE(in.readPiece(piece, 126));
}

TEST(TextFiles, PrivateFilesAreForTheirOwnerOnly) {
  TempDir dir;
  TextWriter out(Env::standard());
  ASSERT_TRUE(out.create(dir.file("secret.cnf"), true));
  out.close();
  struct stat st;
  ASSERT_EQ(::stat(dir.file("secret.cnf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TextFiles, AFullDiskIsReportedAtClose) {
  TempDir dir;
  TestEnv env;
  // Writes stop after 4 bytes; write gives no result to check, so the failure is only seen at
  // close.
  env.failWritesAfter(4);
  TextWriter out(env);
  ASSERT_TRUE(out.create(dir.file("t.txt")));
  out.write("more than four bytes\n");
  EXPECT_FALSE(out.close());
  EXPECT_EQ(out.error(), ENOSPC) << "a short write names the full disk";
}

TEST(TextFiles, AReadErrorIsNotTheEndOfTheFile) {
  TempDir dir;
  writeText(dir.file("bad.txt"), "one\r\ntwo\r\nthree\r\n");
  writeText(dir.file("good.txt"), "one\r\ntwo\r\nthree\r\n");
  TestEnv env;
  // "one\r\ntw" is exactly 7 bytes, so "one" and the partial "tw" are delivered before the error.
  env.failReadsAfter(7, dir.file("bad.txt"));
  auto readAll = [&env](const std::string& path, TextReader& in) {
    EXPECT_TRUE(in.open(path));
    std::vector<std::string> lines;
    std::string line;
    while (in.readLine(line)) lines.push_back(line);
    return lines;
  };
  TextReader good(env);
  EXPECT_EQ(readAll(dir.file("good.txt"), good), (std::vector<std::string>{"one", "two", "three"}))
      << "only the named file fails";
  EXPECT_FALSE(good.failed());

  TextReader bad(env);
  EXPECT_EQ(readAll(dir.file("bad.txt"), bad), (std::vector<std::string>{"one", "tw"}))
      << "what came before the error is delivered";
  EXPECT_TRUE(bad.failed());
  EXPECT_EQ(bad.error(), EIO);
  std::string after;
  EXPECT_FALSE(bad.readLine(after)) << "and nothing after it";

  // Opening another file clears the failed state left by the read error.
  EXPECT_TRUE(bad.open(dir.file("good.txt")));
  EXPECT_FALSE(bad.failed()) << "a new file starts clean";
}

TEST(ProgramAssert, StopsWithTheDosMessage) {
  // EXPECT_EXIT runs the assertion in a child and checks exit code 3 and the stderr message
  // against a pattern, with the line number left open.
  EXPECT_EXIT(QMX_ASSERT(1 == 2, "io"), ::testing::ExitedWithCode(3),
              "Assertion failed: 1 == 2, file io, line [0-9]+\n");
}

}  // namespace
}  // namespace qmx::platform
