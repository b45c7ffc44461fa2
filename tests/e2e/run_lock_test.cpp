// build/qmx started while another run holds the working directory: it says
// so, exits with its own code and leaves every file as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/run_lock.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qmx::test {
namespace {

namespace fs = std::filesystem;

constexpr int kExitLocked = 105;

class RunLockEndToEnd : public ::testing::Test {
 protected:
  RunLockEndToEnd() {
    fs::copy(sourceDir() + "/examples/METASTK", tmp.file("METASTK"));
    writeText(tmp.file("qmx.cnf"), "DATA_DIR = (METASTK)\r\nDATA_FORMAT = (MSP)\r\nASCII_OUTPUT_FORMAT = 2\r\n");
    writeText(tmp.file("Q.PRN"), "IBM,1261207,41,40,40.5,30000\n");
    writeText(tmp.file("QMX.LOG"), "an earlier run\r\n");
  }
  std::string busy() const { return "Another QMX run is working on " + fs::canonical(tmp.path()).string(); }
  TempDir tmp;
  platform::PosixEnv env;
};

TEST_F(RunLockEndToEnd, SecondRunAndMenusAreRefusedWithoutWritingAnything) {
  auto ibm = readBytes(tmp.file("METASTK/F1.DAT"));
  platform::RunLock lock(env);
  std::string error;
  ASSERT_EQ(lock.acquire(tmp.path(), error), platform::LockResult::Acquired) << error;

  for (const std::string args : {"-a Q.PRN", ""}) {
    auto r = runProgram(buildDir() + "/qmx " + args, tmp.path());
    EXPECT_EQ(r.exitCode, kExitLocked) << args << r.out << r.err;
    EXPECT_EQ(r.err, busy() + "\n") << args;
    EXPECT_EQ(readText(tmp.file("QMX.LOG")), "an earlier run\r\n") << args;
    EXPECT_FALSE(fs::exists(tmp.file("qmx.rpt"))) << args;
    EXPECT_FALSE(fs::exists(tmp.file("QMXSYM.IX"))) << args;
    EXPECT_EQ(readBytes(tmp.file("METASTK/F1.DAT")), ibm) << args;
  }

  lock.releaseAll();
  auto r = runProgram(buildDir() + "/qmx -a Q.PRN", tmp.path());
  EXPECT_EQ(r.exitCode, 0) << "the lock file left behind stops nobody\n" << r.out << r.err;
  EXPECT_NE(readBytes(tmp.file("METASTK/F1.DAT")), ibm);
}

// Another working directory's run on the same data directory.
TEST_F(RunLockEndToEnd, ADataDirectoryInUseStopsTheRunBeforeAnyWrite) {
  auto ibm = readBytes(tmp.file("METASTK/F1.DAT"));
  platform::RunLock lock(env);
  std::string error;
  ASSERT_EQ(lock.acquire(tmp.file("METASTK"), error), platform::LockResult::Acquired) << error;
  auto r = runProgram(buildDir() + "/qmx -a Q.PRN", tmp.path());
  EXPECT_EQ(r.exitCode, kExitLocked) << r.out << r.err;
  EXPECT_NE(r.out.find("Another QMX run is working on " + fs::canonical(tmp.file("METASTK")).string()),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Completed"), std::string::npos) << r.out;
  EXPECT_EQ(readBytes(tmp.file("METASTK/F1.DAT")), ibm);
  lock.releaseAll();
  EXPECT_EQ(runProgram(buildDir() + "/qmx -a Q.PRN", tmp.path()).exitCode, 0);
  EXPECT_NE(readBytes(tmp.file("METASTK/F1.DAT")), ibm);
}

TEST_F(RunLockEndToEnd, TerminalShowsTheMessageUntilAKey) {
  platform::RunLock lock(env);
  std::string error;
  ASSERT_EQ(lock.acquire(tmp.path(), error), platform::LockResult::Acquired) << error;
  PtySession session({buildDir() + "/qmx"}, tmp.path());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.waitFor("Another QMX run is working on")) << session.output();
  session.type("x");
  EXPECT_EQ(session.wait(), kExitLocked);
  // Once in the box, once more on standard error after the screen is gone.
  std::string text = session.output();
  size_t first = text.find("Another QMX run is working on");
  EXPECT_NE(text.find("Another QMX run is working on", first + 1), std::string::npos) << text;
  EXPECT_EQ(readText(tmp.file("QMX.LOG")), "an earlier run\r\n");
}

// Menus that only wait hold no lock: a cron run beside them goes on.
TEST_F(RunLockEndToEnd, IdleMenusLetACronRunWork) {
  PtySession session({buildDir() + "/qmx"}, tmp.path());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.waitFor("Setup")) << session.output();
  auto r = runProgram(buildDir() + "/qmx -a Q.PRN", tmp.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The session ends with the test; its destructor stops the program.
}

}  // namespace
}  // namespace qmx::test
