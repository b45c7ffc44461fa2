// An update run killed at every change it makes to the disk, with and
// without half a write there, or refused a read, a write or a sync: the
// next run puts back what is pending and ends with exactly the files of a
// run that was never disturbed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "io/data_directory.h"
#include "io/fixtures.h"
#include "platform/run_lock.h"
#include "platform/test_env.h"
#include "platform/ui.h"
#include "run/update_run.h"
#include "support/temp_dir.h"

namespace qmx::run {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<uint8_t>>;
using test::TempDir;
using test::writeText;

void addSecurity(io::DataDirectory& dir, const std::string& symbol, int fields, int records) {
  io::SecurityInfo info;
  info.symbol = symbol;
  info.name = symbol + " INC";
  info.periodicity = 'D';
  info.fieldCount = static_cast<uint8_t>(fields);
  info.firstDate = info.lastDate = 1261201;
  ASSERT_TRUE(dir.addSecurity(info)) << symbol;
  ASSERT_TRUE(dir.findWithPeriodicity(symbol, 'D')) << symbol;
  auto file = dir.newPriceFile();
  ASSERT_TRUE(file->open());
  ASSERT_TRUE(file->seek(1, 0));
  for (int i = 0; i < records; ++i) {
    float close = 20.0f + static_cast<float>(i);
    io::PriceRecord r{static_cast<float>(1261201 + i), close + 1, close - 1, close, 1000.0f + 10 * i, close, 0};
    ASSERT_TRUE(file->writePrice(r));
  }
  ASSERT_TRUE(file->close());
}

// A working directory with a MetaStock and a PRO directory of two
// securities each, and a quote file with an append, a replacement of the
// last day and an insertion of an older day in each format.
void seed(const std::string& work) {
  writeText(work + "/qmx.cnf",
            "ASCII_OUTPUT_FORMAT = 3\nSKIP_MISSING_SYMBOLS = 1\nDATA_DIR = (\tMS,\n\t\tPRO)\nDATA_FORMAT = "
            "(\tMSP,\n\t\tPRO)\n");
  fs::create_directory(work + "/MS");
  fs::create_directory(work + "/PRO");
  auto ms = io::makeDirectory(io::kMasterDirectory, work + "/MS", platform::Env::standard());
  ASSERT_TRUE(ms->create());
  addSecurity(*ms, "AAA", 7, 6);
  addSecurity(*ms, "BBB", 5, 6);
  ms.reset();
  auto pro = io::makeDirectory(io::kProDirectory, work + "/PRO", platform::Env::standard());
  ASSERT_TRUE(pro->open());
  addSecurity(*pro, "CCC", 7, 6);
  addSecurity(*pro, "DDD", 7, 6);
  writeText(work + "/QUOTES.PRN",
            "AAA,1261209,30,31,29,30.5,5000,0\n"  // a new day
            "BBB,1261206,25,26.5,24,26,4000,0\n"  // the last day again
            "CCC,1261203,21,22.5,20,22,3000,0\n"  // an older day, moved in
            "CCC,1261210,27,28,26,27.5,3500,0\n"
            "DDD,1261201,19,20.5,18,20,2500,0\n"  // the first day again
            "DDD,1261209,28,29,27,28.5,2600,0\n");
}

Files dataFiles(const std::string& work) {
  Files files;
  for (const char* dir : {"MS", "PRO"}) {
    for (auto& entry : fs::directory_iterator(work + "/" + dir)) {
      std::string name = entry.path().filename().string();
      if (name == "QMX.LCK" || name == "QMXJNL.REF") continue;
      files[std::string(dir) + "/" + name] = test::readBytes(entry.path().string());
    }
  }
  return files;
}

int runQuotes(platform::Env& env, size_t batch = 0) {
  std::FILE* screen = std::tmpfile();
  platform::PlainUi ui(screen);
  Program program(env, ui);
  // As the program's entry does: settings that could not be read are no settings.
  if (utl::loadConfig(program.settings, env) == -2) {
    std::fclose(screen);
    return kExitWriteFailed;
  }
  int result;
  {
    UpdateRun run(program);
    if (batch > 0) run.setBatchSize(batch);
    result = run.run({"-a", "QUOTES.PRN"});
  }
  std::fclose(screen);
  return result;
}

struct Outcome {
  Files before;
  Files after;
  long changes = 0;
  long calls[static_cast<int>(platform::TestEnv::Call::Count)] = {};
};

// The files before and after an undisturbed run, and how many changes it made.
Outcome undisturbed(size_t batch = 0) {
  TempDir tmp;
  seed(tmp.path());
  Outcome outcome;
  outcome.before = dataFiles(tmp.path());
  platform::TestEnv env(tmp.path());
  EXPECT_EQ(runQuotes(env, batch), 0);
  outcome.after = dataFiles(tmp.path());
  outcome.changes = env.changes();
  for (int k = 0; k < static_cast<int>(platform::TestEnv::Call::Count); ++k)
    outcome.calls[k] = env.calls(static_cast<platform::TestEnv::Call>(k));
  return outcome;
}

// With one batch for the whole run, and with a commit after every security.
TEST(CrashRecovery, AKillAtAnyChangeLosesNothingAndTheRerunGivesTheSameFiles) {
  for (size_t batch : {size_t{0}, size_t{1}}) {
    Outcome expected = undisturbed(batch);
    ASSERT_NE(expected.before, expected.after);
    ASSERT_GT(expected.changes, 20);
    for (bool torn : {false, true}) {
      for (long n = 1; n <= expected.changes; ++n) {
        TempDir tmp;
        seed(tmp.path());
        // The run dies in a child process, as a kill would end it.
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          platform::TestEnv env(tmp.path());
          env.killAt(n, torn);
          runQuotes(env, batch);
          ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), platform::TestEnv::kKilledStatus) << "change " << n;
        platform::TestEnv env(tmp.path());
        EXPECT_EQ(runQuotes(env), 0) << "after a kill at change " << n;
        EXPECT_EQ(dataFiles(tmp.path()), expected.after)
            << "kill at change " << n << (torn ? ", torn" : "") << ", batch " << batch;
        EXPECT_FALSE(fs::exists(tmp.file(kJournalFile))) << n;
      }
    }
  }
}

// Every read, write, reservation and sync of an undisturbed run fails in
// turn, once or from there on (a full disk, a dead disk).
TEST(CrashRecovery, AFailedCallLeavesEachSecurityWholeNeverReportsSuccessAndTheRerunCompletes) {
  Outcome expected = undisturbed();
  using Call = platform::TestEnv::Call;
  struct Sweep {
    Call call;
    int error;
    bool forever;
  };
  const Sweep sweeps[] = {
      {Call::Read, EIO, false},      {Call::Write, EIO, false}, {Call::Write, ENOSPC, true},
      {Call::Reserve, ENOSPC, true}, {Call::Sync, EIO, false},
  };
  int failedRuns = 0;
  for (const auto& sweep : sweeps) {
    long calls = expected.calls[static_cast<int>(sweep.call)];
    ASSERT_GT(calls, 0);
    for (long n = 1; n <= calls; ++n) {
      std::string name = "call kind " + std::to_string(static_cast<int>(sweep.call)) + " number " + std::to_string(n) +
                         ": " + std::strerror(sweep.error);
      TempDir tmp;
      seed(tmp.path());
      int result;
      {
        platform::TestEnv env(tmp.path());
        if (sweep.forever)
          env.failCallsFrom(sweep.call, n, sweep.error);
        else
          env.failCall(sweep.call, n, sweep.error);
        result = runQuotes(env);
      }
      // Files that could not even be put back are put back by the next
      // run before anything else: that is what a user sees.
      if (fs::exists(tmp.file(kJournalFile))) {
        platform::PosixEnv env(tmp.path());
        std::string error;
        ASSERT_GE(
            platform::JournalEnv::recover(env, tmp.file(kJournalFile), error, {}, {tmp.file("MS"), tmp.file("PRO")}), 0)
            << name << ": " << error;
      }
      Files now = dataFiles(tmp.path());
      for (auto& [file, bytes] : now) {
        if (file.find("MASTER") != std::string::npos) continue;
        bool asBefore = expected.before.count(file) && expected.before.at(file) == bytes;
        bool asAfter = expected.after.count(file) && expected.after.at(file) == bytes;
        EXPECT_TRUE(asBefore || asAfter) << name << ": " << file;
      }
      // A read that failed is never passed over, whatever it read.
      if (sweep.call == Call::Read) {
        EXPECT_NE(result, 0) << name;
      }
      if (now != expected.after) {
        ++failedRuns;
        EXPECT_NE(result, 0) << name;
        std::string log = test::readText(tmp.file("QMX.LOG"));
        EXPECT_EQ(log.find("Completed"), std::string::npos) << name;
      }
      platform::TestEnv env(tmp.path());
      EXPECT_EQ(runQuotes(env), 0) << name;
      Files rerun = dataFiles(tmp.path());
      for (auto& [file, bytes] : expected.after) EXPECT_TRUE(rerun[file] == bytes) << name << ": " << file;
      EXPECT_EQ(rerun.size(), expected.after.size()) << name;
    }
  }
  // The sweep did reach the price files.
  EXPECT_GT(failedRuns, 10);
}

// A price file the user may not write is no missing security: nothing is
// added in its place, the others are stored, and the run says why it fails.
TEST(CrashRecovery, APriceFileThatCannotBeOpenedForWritingIsLeftAloneAndNamed) {
  Outcome expected = undisturbed();
  TempDir tmp;
  seed(tmp.path());
  // PRO first, so that a missing symbol would be added there at once.
  writeText(tmp.file("qmx.cnf"),
            "ASCII_OUTPUT_FORMAT = 3\nSKIP_MISSING_SYMBOLS = 0\nDATA_DIR = (\tPRO,\n\t\tMS)\nDATA_FORMAT = "
            "(\tPRO,\n\t\tMSP)\n");
  platform::TestEnv env(tmp.path());
  env.failOpenForWriting("MS/F1.DAT");
  EXPECT_EQ(runQuotes(env), kExitWriteFailed);
  Files now = dataFiles(tmp.path());
  EXPECT_EQ(now["MS/F1.DAT"], expected.before.at("MS/F1.DAT"));
  EXPECT_EQ(now["MS/MASTER"], expected.before.at("MS/MASTER"));
  EXPECT_EQ(now.count("PRO/AAA.PRO"), 0u) << "no new file stands in for it";
  EXPECT_EQ(now["PRO/CCC.PRO"], expected.after.at("PRO/CCC.PRO"));
  EXPECT_EQ(now["MS/F2.DAT"], expected.after.at("MS/F2.DAT"));
  std::string log = test::readText(tmp.file("QMX.LOG"));
  EXPECT_NE(log.find("QMX - Unable to open MS/F1.DAT: Permission denied; AAA is left as it was"), std::string::npos)
      << log;
  EXPECT_NE(log.find("0 input symbols not found"), std::string::npos) << log;
  EXPECT_EQ(log.find("Completed"), std::string::npos);
}

// Settings, log, report, journal, locks and the data directories named
// relatively all belong to the Env's own directory: a run over it leaves
// the directory the process sits in as it was.
TEST(CrashRecovery, ARunOverAnEnvWithADirectoryOfItsOwnLeavesTheProcessDirectoryAlone) {
  Outcome expected = undisturbed();
  TempDir tmp;
  TempDir elsewhere;
  seed(tmp.path());
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the child moves: the tests' own process never changes directory.
    if (::chdir(elsewhere.path().c_str()) != 0) ::_exit(99);
    platform::TestEnv env(tmp.path());
    // The working directory's lock, as the program's entry takes it.
    platform::RunLock lock(env);
    std::string error;
    if (lock.acquire(".", error) != platform::LockResult::Acquired) ::_exit(98);
    ::_exit(runQuotes(env));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::readText(tmp.file("QMX.LOG"));
  EXPECT_EQ(dataFiles(tmp.path()), expected.after);
  for (const char* made : {"QMX.LOG", "QMX.LCK", "MS/QMX.LCK", "PRO/QMX.LCK"})
    EXPECT_TRUE(fs::exists(tmp.file(made))) << made;
  std::vector<std::string> strays;
  for (auto& entry : fs::directory_iterator(elsewhere.path())) strays.push_back(entry.path().filename().string());
  EXPECT_TRUE(strays.empty()) << strays.front();
}

// A daily run of more securities than the process may hold files open:
// the batches are cut to fit, and every security is stored.
TEST(CrashRecovery, BatchesFitTheOpenFileLimit) {
  TempDir tmp;
  fs::create_directory(tmp.file("PRO"));
  std::string quotes;
  for (int i = 0; i < 150; ++i) {
    std::string symbol = "S" + std::to_string(i);
    test::writeBytes(tmp.file("PRO/" + symbol + ".PRO"), test::proFile({test::Day{1261204, 20, 21, 19, 20, 1000, 0}}));
    quotes += symbol + ",1261207,21,22,20,21,1100,0\n";
  }
  writeText(tmp.file("QUOTES.PRN"), quotes);
  writeText(tmp.file("qmx.cnf"), "ASCII_OUTPUT_FORMAT = 3\nDATA_DIR = (PRO)\nDATA_FORMAT = (PRO)\n");
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit = {64, 64};
    setrlimit(RLIMIT_NOFILE, &limit);
    platform::PosixEnv env(tmp.path());
    ::_exit(runQuotes(env));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::readText(tmp.file("QMX.LOG"));
  for (int i = 0; i < 150; i += 37) EXPECT_EQ(fs::file_size(tmp.file("PRO/S" + std::to_string(i) + ".PRO")), 52u) << i;
}

}  // namespace
}  // namespace qmx::run
