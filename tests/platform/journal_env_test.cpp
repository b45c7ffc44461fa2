#include "platform/journal_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/mem_env.h"
#include "platform/test_env.h"

namespace qmx::platform {
namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// The disk the journal works on: the run's working directory, which holds
// its journal, is the data directory the tests use.
struct Disk : MemEnv {
  Disk() : MemEnv("/data") {}
  std::string path() const { return "/data"; }
  std::string file(const std::string& name) const { return path() + "/" + name; }
};

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

Files snapshot(MemEnv& disk, const std::string& dir) {
  Files files;
  for (auto& entry : disk.findFiles(dir + "/*")) {
    if (entry.name != "QMX.JNL") disk.readFile(dir + "/" + entry.name, files[entry.name]);
  }
  return files;
}

constexpr std::pair<long, const char*> kScattered[] = {{100, "A"}, {3000, "B"}, {5990, "C"}, {11000, "D"}};

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> text(size);
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
  return text;
}

// A batch of every kind of change: a record overwritten in place, records
// appended behind a header that counts them, a file cut short, one made,
// one removed and one renamed.
void change(Env& env, const std::string& dir) {
  int fd = env.open(dir + "/F1.DAT", OpenMode::ReadWrite);
  env.writeAt(fd, "NEWREC", 6, 6);
  env.writeAt(fd, "APPENDED", 8, 12);
  env.writeAt(fd, "H2", 2, 0);
  env.close(fd);
  fd = env.open(dir + "/cut.pro", OpenMode::ReadWrite);
  env.truncate(fd, 3);
  env.writeAt(fd, "zz", 2, 5);
  env.close(fd);
  fd = env.create(dir + "/NEW.PRO");
  env.write(fd, "fresh", 5);
  env.close(fd);
  env.remove(dir + "/GONE.PRO");
  env.rename(dir + "/OLD.PRO", dir + "/RENAMED.PRO");
  fd = env.open(dir + "/MASTER", OpenMode::ReadWrite);
  env.writeAt(fd, "M", 1, 1);
  env.close(fd);
  // Records here and there, some a block or less apart.
  fd = env.open(dir + "/EMASTER", OpenMode::ReadWrite);
  for (auto [offset, text] : kScattered) env.writeAt(fd, text, 1, offset);
  env.close(fd);
}

void seed(MemEnv& disk, const std::string& dir) {
  disk.writeFile(dir + "/F1.DAT", bytes("H1----OLDREC"));
  disk.writeFile(dir + "/cut.pro", bytes("abcdefghij"));
  disk.writeFile(dir + "/GONE.PRO", bytes("gone"));
  disk.writeFile(dir + "/OLD.PRO", bytes("old"));
  disk.writeFile(dir + "/MASTER", bytes("mmmm"));
  disk.writeFile(dir + "/EMASTER", pattern(12000));
}

Files expectedAfter() {
  std::vector<uint8_t> emaster = pattern(12000);
  for (auto [offset, text] : kScattered) emaster[static_cast<size_t>(offset)] = static_cast<uint8_t>(text[0]);
  return {{"F1.DAT", bytes("H2----NEWRECAPPENDED")},
          {"cut.pro", {'a', 'b', 'c', 0, 0, 'z', 'z'}},
          {"NEW.PRO", bytes("fresh")},
          {"RENAMED.PRO", bytes("old")},
          {"MASTER", bytes("mMmm")},
          {"EMASTER", emaster}};
}

using Batch = void (*)(Env&, const std::string&);

// The batch's commit is cut off at its `n`th change to the disk, with half
// a write there when `torn`, and the program is gone.
void dieDuringCommit(Disk& disk, long n, bool torn = false, Batch batch = change) {
  TestEnv base(disk);
  JournalEnv env(base, disk.file("QMX.JNL"));
  batch(env, disk.path());
  base.crashAt(n, torn);
  std::string error;
  EXPECT_THROW(env.commit(error), SimulatedCrash) << n;
  env.abandon();
}

// What a commit of the batch that nothing disturbs costs: its changes to
// the disk, and its calls of one kind.
struct CommitCost {
  long changes = 0;
  long calls = 0;
};
CommitCost undisturbedCommit(TestEnv::Call kind = TestEnv::Call::Write) {
  Disk dir;
  seed(dir, dir.path());
  TestEnv base(dir);
  JournalEnv env(base, dir.file("QMX.JNL"));
  change(env, dir.path());
  base.resetChanges();
  long before = base.calls(kind);
  std::string error;
  EXPECT_EQ(env.commit(error), CommitResult::Committed) << error;
  return CommitCost{base.changes(), base.calls(kind) - before};
}

TEST(JournalEnv, ReadsSeeChangesThatTheDiskGetsOnlyAtTheCommit) {
  Disk dir;
  seed(dir, dir.path());
  Files before = snapshot(dir, dir.path());
  JournalEnv env(dir, dir.file("QMX.JNL"));
  change(env, dir.path());
  EXPECT_EQ(snapshot(dir, dir.path()), before);

  char buffer[32] = {};
  int fd = env.open(dir.file("f1.dat"), OpenMode::ReadOnly);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(env.fileSize(fd), 20);
  EXPECT_EQ(env.readAt(fd, buffer, sizeof buffer, 0), 20);
  EXPECT_EQ(std::string(buffer, 20), "H2----NEWRECAPPENDED");
  env.close(fd);
  EXPECT_FALSE(env.exists(dir.file("GONE.PRO")));
  EXPECT_TRUE(env.exists(dir.file("new.pro")));
  std::vector<std::string> names;
  for (auto& entry : env.findFiles(dir.file("*.PRO"))) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"cut.pro", "NEW.PRO", "RENAMED.PRO"}));

  std::string error;
  EXPECT_EQ(env.commit(error), CommitResult::Committed) << error;
  EXPECT_EQ(snapshot(dir, dir.path()), expectedAfter());
  EXPECT_FALSE(env.pending());
}

// The program dies at every change the commit makes, with or without half
// a write on the disk: after recovery the files are all as they were or
// all as the batch made them, never a mixture.
TEST(JournalEnv, AKillAtAnyPointOfTheCommitRecoversToBeforeOrAfter) {
  long points = undisturbedCommit().changes;
  ASSERT_GT(points, 10);
  for (bool torn : {false, true}) {
    for (long n = 1; n <= points; ++n) {
      Disk dir;
      seed(dir, dir.path());
      Files before = snapshot(dir, dir.path());
      dieDuringCommit(dir, n, torn);
      std::string error;
      ASSERT_GE(JournalEnv::recover(dir, dir.file("QMX.JNL"), error, {}, {dir.path()}), 0) << error;
      Files now = snapshot(dir, dir.path());
      EXPECT_TRUE(now == before || now == expectedAfter()) << "crash at change " << n << (torn ? " (torn)" : "");
      EXPECT_FALSE(dir.exists(dir.file("QMX.JNL")));
    }
  }
}

// A batch of three files: a commit of so few syncs each file on its own,
// and the directory where names came and went, instead of the whole file
// system at once.
void changeFew(Env& env, const std::string& dir) {
  int fd = env.open(dir + "/F1.DAT", OpenMode::ReadWrite);
  env.writeAt(fd, "APPENDED", 8, 12);
  env.writeAt(fd, "H2", 2, 0);
  env.close(fd);
  env.rename(dir + "/OLD.PRO", dir + "/RENAMED.PRO");
  fd = env.open(dir + "/EMASTER", OpenMode::ReadWrite);
  for (auto [offset, text] : kScattered) env.writeAt(fd, text, 1, offset);
  env.close(fd);
}

// The files a batch leaves when nothing stops its commit, and how many
// changes (syncs among them) the commit makes: the points where it can be
// cut off.
struct Undisturbed {
  Files before;
  Files after;
  long points = 0;
};
Undisturbed undisturbed(Batch batch) {
  Disk dir;
  seed(dir, dir.path());
  Undisturbed out;
  out.before = snapshot(dir, dir.path());
  TestEnv base(dir);
  JournalEnv env(base, dir.file("QMX.JNL"));
  batch(env, dir.path());
  base.resetChanges();
  std::string error;
  EXPECT_EQ(env.commit(error), CommitResult::Committed) << error;
  out.after = snapshot(dir, dir.path());
  out.points = base.changes();
  return out;
}

const std::pair<const char*, Batch> kBatches[] = {{"many files", change}, {"few files", changeFew}};

// The power fails at every change the commit makes: a sync that is missing,
// or that comes after what counts on it, loses what the journal was to
// keep. After recovery the files are all as they were or all as the batch
// made them.
TEST(JournalEnv, APowerCutAtAnyPointOfTheCommitRecoversToBeforeOrAfter) {
  for (auto [name, batch] : kBatches) {
    Undisturbed expected = undisturbed(batch);
    ASSERT_GT(expected.points, 10) << name;
    for (long n = 1; n <= expected.points; ++n) {
      Disk dir;
      seed(dir, dir.path());
      dieDuringCommit(dir, n, false, batch);
      dir.powerCut();
      std::string error;
      ASSERT_GE(JournalEnv::recover(dir, dir.file("QMX.JNL"), error, {}, {dir.path()}), 0) << error;
      Files now = snapshot(dir, dir.path());
      EXPECT_TRUE(now == expected.before || now == expected.after) << name << ": power cut at change " << n;
    }
  }
}

// A recovery cut off by another power failure, at any of its own changes,
// is done again by the next run to the same end.
TEST(JournalEnv, APowerCutDuringRecoveryIsRecoveredAgain) {
  for (auto [name, batch] : kBatches) {
    Undisturbed expected = undisturbed(batch);
    for (long n = 1; n <= expected.points; ++n) {
      long steps = 0;
      {
        Disk dir;
        seed(dir, dir.path());
        dieDuringCommit(dir, n, false, batch);
        dir.powerCut();
        TestEnv base(dir);
        std::string error;
        ASSERT_GE(JournalEnv::recover(base, dir.file("QMX.JNL"), error, {}, {dir.path()}), 0) << error;
        steps = base.changes();
      }
      for (long m = 1; m <= steps; ++m) {
        Disk dir;
        seed(dir, dir.path());
        dieDuringCommit(dir, n, false, batch);
        dir.powerCut();
        TestEnv base(dir);
        base.crashAt(m);
        std::string error;
        EXPECT_THROW(JournalEnv::recover(base, dir.file("QMX.JNL"), error, {}, {dir.path()}), SimulatedCrash);
        dir.powerCut();
        ASSERT_GE(JournalEnv::recover(dir, dir.file("QMX.JNL"), error, {}, {dir.path()}), 0) << error;
        Files now = snapshot(dir, dir.path());
        EXPECT_TRUE(now == expected.before || now == expected.after)
            << name << ": commit cut at " << n << ", recovery at " << m;
      }
    }
  }
}

// A run's next batch, on files the first one made, renamed and changed.
void changeAgain(Env& env, const std::string& dir) {
  int fd = env.open(dir + "/F1.DAT", OpenMode::ReadWrite);
  env.writeAt(fd, "MORE", 4, 20);
  env.writeAt(fd, "H3", 2, 0);
  env.close(fd);
  fd = env.open(dir + "/NEW.PRO", OpenMode::ReadWrite);
  env.writeAt(fd, "!", 1, 5);
  env.close(fd);
  env.rename(dir + "/RENAMED.PRO", dir + "/AGAIN.PRO");
  fd = env.create(dir + "/NEXT.PRO");
  env.write(fd, "next", 4);
  env.close(fd);
}

// Between a run's batches the emptied journal is not synced: a power cut
// in the next batch may take back the one before as well, but whole, and
// never leaves part of either.
TEST(JournalEnv, APowerCutInTheNextBatchLeavesWholeBatches) {
  Files states[3];
  long points = 0;
  {
    Disk dir;
    seed(dir, dir.path());
    states[0] = snapshot(dir, dir.path());
    TestEnv base(dir);
    JournalEnv env(base, dir.file("QMX.JNL"));
    change(env, dir.path());
    std::string error;
    ASSERT_EQ(env.commit(error, {}, nullptr, false), CommitResult::Committed) << error;
    states[1] = snapshot(dir, dir.path());
    changeAgain(env, dir.path());
    base.resetChanges();
    ASSERT_EQ(env.commit(error, {}, nullptr, false), CommitResult::Committed) << error;
    states[2] = snapshot(dir, dir.path());
    points = base.changes();
  }
  ASSERT_NE(states[1], states[2]);
  for (long n = 1; n <= points; ++n) {
    Disk dir;
    seed(dir, dir.path());
    {
      TestEnv base(dir);
      JournalEnv env(base, dir.file("QMX.JNL"));
      change(env, dir.path());
      std::string error;
      ASSERT_EQ(env.commit(error, {}, nullptr, false), CommitResult::Committed) << error;
      changeAgain(env, dir.path());
      base.crashAt(n);
      EXPECT_THROW(env.commit(error, {}, nullptr, false), SimulatedCrash) << n;
      env.abandon();
    }
    dir.powerCut();
    std::string error;
    ASSERT_GE(JournalEnv::recover(dir, dir.file("QMX.JNL"), error, {}, {dir.path()}), 0) << error;
    Files now = snapshot(dir, dir.path());
    EXPECT_TRUE(now == states[0] || now == states[1] || now == states[2]) << "power cut at change " << n;
  }
}

// What a successful commit reports is on the disk: a power cut right after
// it keeps every change. A commit that leaves its emptied journal unsynced
// may be undone, but only whole; the durable commit after it settles that.
TEST(JournalEnv, APowerCutAfterTheCommitKeepsWhatItReported) {
  enum class Ending { Durable, Undurable, UndurableThenEmptyDurable };
  for (auto [name, batch] : kBatches) {
    Undisturbed expected = undisturbed(batch);
    for (Ending ending : {Ending::Durable, Ending::Undurable, Ending::UndurableThenEmptyDurable}) {
      Disk dir;
      seed(dir, dir.path());
      {
        JournalEnv env(dir, dir.file("QMX.JNL"));
        batch(env, dir.path());
        std::string error;
        ASSERT_EQ(env.commit(error, {}, nullptr, ending == Ending::Durable), CommitResult::Committed) << error;
        if (ending == Ending::UndurableThenEmptyDurable) {
          ASSERT_EQ(env.commit(error), CommitResult::Committed) << error;
        }
        env.abandon();
      }
      dir.powerCut();
      std::string error;
      ASSERT_GE(JournalEnv::recover(dir, dir.file("QMX.JNL"), error, {}, {dir.path()}), 0) << error;
      Files now = snapshot(dir, dir.path());
      if (ending == Ending::Undurable) {
        EXPECT_TRUE(now == expected.before || now == expected.after) << name;
      } else {
        EXPECT_EQ(now, expected.after) << name << (ending == Ending::Durable ? "" : ", after the empty commit");
      }
    }
  }
}

TEST(JournalEnv, AFailureAnywhereInTheCommitLeavesEveryFileAsItWas) {
  struct Case {
    const char* name;
    TestEnv::Call call;
    long n;
    int error;
  };
  const Case cases[] = {
      {"journal write", TestEnv::Call::Write, 1, ENOSPC},
      {"space for a growing file", TestEnv::Call::Reserve, 2, ENOSPC},
      {"a data write", TestEnv::Call::Write, 3, EIO},
      {"a later data write", TestEnv::Call::Write, 5, ENOSPC},
      {"journal sync", TestEnv::Call::Sync, 1, EIO},
      {"data sync", TestEnv::Call::Sync, 3, EIO},
      {"undo read", TestEnv::Call::Read, 1, EIO},
      {"removal", TestEnv::Call::Remove, 1, EACCES},
  };
  for (const auto& c : cases) {
    Disk dir;
    seed(dir, dir.path());
    Files before = snapshot(dir, dir.path());
    TestEnv base(dir);
    JournalEnv env(base, dir.file("QMX.JNL"));
    change(env, dir.path());
    base.failCall(c.call, c.n, c.error);
    std::string error;
    EXPECT_EQ(env.commit(error), CommitResult::RolledBack) << c.name;
    EXPECT_NE(error.find(std::strerror(c.error)), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(snapshot(dir, dir.path()), before) << c.name;
    EXPECT_FALSE(env.pending()) << c.name;
    // What reads show again is the disk.
    char buffer[16] = {};
    int fd = env.open(dir.file("F1.DAT"), OpenMode::ReadOnly);
    EXPECT_EQ(env.readAt(fd, buffer, sizeof buffer, 0), 12) << c.name;
    env.close(fd);
  }
}

TEST(JournalEnv, AJournalThatWasNeverWholeOnTheDiskTouchesNothing) {
  Disk dir;
  seed(dir, dir.path());
  Files before = snapshot(dir, dir.path());
  // A journal cut short in its body, and one with a damaged header.
  for (int cut : {0, 10, 40}) {
    dieDuringCommit(dir, 6);  // after the journal is whole, as the first file changes
    std::vector<uint8_t> journal;
    ASSERT_TRUE(dir.readFile(dir.file("QMX.JNL"), journal));
    ASSERT_GT(journal.size(), 40u);
    if (cut == 0)
      journal[5] ^= 1;
    else
      journal.resize(journal.size() - static_cast<size_t>(cut));
    dir.writeFile(dir.file("QMX.JNL"), journal);
    std::string error;
    EXPECT_EQ(JournalEnv::recover(dir, dir.file("QMX.JNL"), error, {}, {dir.path()}), 0) << error;
    EXPECT_EQ(snapshot(dir, dir.path()), before);
  }
}

TEST(JournalEnv, ARecoveryThatCannotWriteKeepsTheJournalForTheNextTry) {
  Disk dir;
  seed(dir, dir.path());
  Files before = snapshot(dir, dir.path());
  dieDuringCommit(dir, 12);
  TestEnv failing(dir);
  failing.failCallsFrom(TestEnv::Call::Write, 1, EIO);
  std::string error;
  EXPECT_EQ(JournalEnv::recover(failing, dir.file("QMX.JNL"), error, {}, {dir.path()}), -1);
  EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
  EXPECT_TRUE(dir.exists(dir.file("QMX.JNL")));
  EXPECT_GT(JournalEnv::recover(dir, dir.file("QMX.JNL"), error, {}, {dir.path()}), 0) << error;
  EXPECT_EQ(snapshot(dir, dir.path()), before);
}

// A journal, or a note, that another user owns or may write is not acted
// on: nothing is put back, and the reason names it.
TEST(JournalEnv, AJournalOrNoteNotPlainlyOursIsRefused) {
  struct Case {
    const char* name;
    const char* file;
    uint32_t owner;
    unsigned mode;
    const char* says;
  };
  const Case cases[] = {
      {"a journal of another user", "QMX.JNL", MemEnv::kUser + 1, 0600, "belongs to another user"},
      {"a journal others may write", "QMX.JNL", MemEnv::kUser, 0666, "may be written by other users"},
      {"a note of another user", "sub/QMXJNL.REF", MemEnv::kUser + 1, 0644, "has no part in it"},
      {"a note others may write", "sub/QMXJNL.REF", MemEnv::kUser, 0646, "has no part in it"},
  };
  for (const auto& c : cases) {
    Disk dir;
    ASSERT_EQ(dir.makeDirectories(dir.file("sub")), 0);
    seed(dir, dir.file("sub"));
    Files before = snapshot(dir, dir.file("sub"));
    dieDuringCommit(dir, 12, false, [](Env& env, const std::string&) { change(env, "/data/sub"); });
    ASSERT_TRUE(dir.exists(dir.file("sub/QMXJNL.REF"))) << c.name;
    Files changed = snapshot(dir, dir.file("sub"));
    dir.setOwner(dir.file(c.file), c.owner);
    dir.setPermissions(dir.file(c.file), c.mode);
    std::string error;
    EXPECT_EQ(JournalEnv::recover(dir, dir.file("QMX.JNL"), error), JournalEnv::kRefused) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(snapshot(dir, dir.file("sub")), changed) << c.name;
    EXPECT_NE(changed, before) << c.name;
  }
}

// A PRO file is named by its symbol, which may hold dots ("BRK.A"): a
// journal naming one is put back like any other, its new file removed.
TEST(JournalEnv, PriceFilesOfSymbolsWithDotsArePutBack) {
  Batch batch = [](Env& env, const std::string& d) {
    int fd = env.open(d + "/BRK.A.PRO", OpenMode::ReadWrite);
    env.writeAt(fd, "NEW", 3, 0);
    env.writeAt(fd, "MORE", 4, 8);
    env.close(fd);
    fd = env.create(d + "/.DJI.PRO");
    env.write(fd, "fresh", 5);
    env.close(fd);
  };
  int changed = 0;
  for (long n = 1; n <= 12; ++n) {
    Disk dir;
    dir.writeFile(dir.file("BRK.A.PRO"), bytes("oldbytes"));
    Files before = snapshot(dir, dir.path());
    dieDuringCommit(dir, n, false, batch);
    if (snapshot(dir, dir.path()) != before) ++changed;
    std::string error;
    EXPECT_GE(JournalEnv::recover(dir, dir.file("QMX.JNL"), error, {}, {dir.path()}), 0) << n << ": " << error;
    EXPECT_EQ(snapshot(dir, dir.path()), before) << n;
  }
  EXPECT_GT(changed, 0);
}

// A file made where another user left one under the name (a new
// security's F4.DAT planted beforehand) would stay theirs to write: it is
// refused. One of the user's own is made again.
TEST(JournalEnv, AFileMadeAnewOverAnotherUsersFileIsRefused) {
  Disk dir;
  dir.writeFile(dir.file("F4.DAT"), "theirs");
  dir.setOwner(dir.file("F4.DAT"), MemEnv::kUser + 1);
  JournalEnv env(dir, dir.file("QMX.JNL"));
  errno = 0;
  EXPECT_LT(env.create(dir.file("F4.DAT")), 0);
  EXPECT_EQ(errno, EPERM);
  dir.setOwner(dir.file("F4.DAT"), MemEnv::kUser);
  int fd = env.create(dir.file("F4.DAT"));
  EXPECT_GE(fd, 0);
  env.close(fd);
}

// The files have changed, but the journal that undoes them cannot be
// emptied: the commit says so rather than "nothing was stored", and the
// next recovery takes them back, as it says.
TEST(JournalEnv, AJournalThatCannotBeEmptiedAfterTheFilesChangedIsReportedSo) {
  long truncations = undisturbedCommit(TestEnv::Call::Truncate).calls;
  ASSERT_GT(truncations, 0);
  Disk dir;
  seed(dir, dir.path());
  Files before = snapshot(dir, dir.path());
  {
    TestEnv base(dir);
    JournalEnv env(base, dir.file("QMX.JNL"));
    change(env, dir.path());
    base.failCall(TestEnv::Call::Truncate, truncations, EIO);
    std::string error;
    EXPECT_EQ(env.commit(error), CommitResult::JournalKept) << error;
    EXPECT_NE(error.find("Unable to clear"), std::string::npos) << error;
    EXPECT_EQ(snapshot(dir, dir.path()), expectedAfter());
  }
  ASSERT_TRUE(dir.exists(dir.file("QMX.JNL")));
  std::string error;
  EXPECT_GT(JournalEnv::recover(dir, dir.file("QMX.JNL"), error, {}, {dir.path()}), 0) << error;
  EXPECT_EQ(snapshot(dir, dir.path()), before);
}

// Emptied but not synced: nothing is left for a run to put back, so the
// changes are stored; the failed sync is still reported.
TEST(JournalEnv, AJournalEmptiedButNotSyncedStoresTheChangesAndSaysSo) {
  long syncs = undisturbedCommit(TestEnv::Call::Sync).calls;
  Disk dir;
  seed(dir, dir.path());
  TestEnv base(dir);
  JournalEnv env(base, dir.file("QMX.JNL"));
  change(env, dir.path());
  base.failCall(TestEnv::Call::Sync, syncs, EIO);
  std::string error;
  EXPECT_EQ(env.commit(error), CommitResult::Committed);
  EXPECT_NE(error.find("Unable to sync the emptied"), std::string::npos) << error;
  EXPECT_EQ(snapshot(dir, dir.path()), expectedAfter());
}

// A run from another working directory puts back a journal whose files
// lie in its own run's working directory as well as in a data directory
// with a note; the emptied journal stays for its own run, which alone
// knows where else it left notes.
TEST(JournalEnv, AJournalFromAnotherWorkingDirectoryIsPutBackWholeAndKept) {
  struct Elsewhere : TestEnv {
    using TestEnv::TestEnv;
    std::string workingDirectory() override { return "/other"; }
  };
  Disk dir;
  ASSERT_EQ(dir.makeDirectories("/d2"), 0);
  seed(dir, dir.path());
  seed(dir, "/d2");
  Files before = snapshot(dir, dir.path()), before2 = snapshot(dir, "/d2");
  long points = 0;
  {
    TestEnv base(dir);
    JournalEnv env(base, dir.file("QMX.JNL"));
    change(env, dir.path());
    change(env, "/d2");
    base.resetChanges();
    std::string error;
    ASSERT_EQ(env.commit(error), CommitResult::Committed) << error;
    points = base.changes();
  }
  int restoredSomewhere = 0;
  for (long n = 1; n <= points; ++n) {
    Disk disk;
    ASSERT_EQ(disk.makeDirectories("/d2"), 0);
    seed(disk, disk.path());
    seed(disk, "/d2");
    dieDuringCommit(disk, n, false, [](Env& env, const std::string& home) {
      change(env, home);
      change(env, "/d2");
    });
    if (!disk.exists(disk.file("QMX.JNL"))) continue;
    Elsewhere other(disk);
    std::string error;
    int restored = JournalEnv::recover(other, disk.file("QMX.JNL"), error, {}, {"/d2"});
    ASSERT_GE(restored, 0) << n << ": " << error;
    if (restored > 0) {
      ++restoredSomewhere;
      EXPECT_EQ(snapshot(disk, disk.path()), before) << n;
      EXPECT_EQ(snapshot(disk, "/d2"), before2) << n;
    }
    EXPECT_FALSE(disk.exists("/d2/QMXJNL.REF")) << n;
    EXPECT_TRUE(disk.exists(disk.file("QMX.JNL"))) << n;
  }
  EXPECT_GT(restoredSomewhere, 0);
}

// Data files in a directory where this user may write files but make none:
// they are changed all the same, and the caller learns that no note for
// runs from elsewhere could be left there.
TEST(JournalEnv, ADirectoryWithoutRoomForANoteIsStillChanged) {
  Disk disk;
  ASSERT_EQ(disk.makeDirectory("/work"), 0);
  seed(disk, disk.path());
  TestEnv base(disk);
  JournalEnv env(base, "/work/QMX.JNL");
  change(env, disk.path());
  base.failCall(TestEnv::Call::Create, 2, EACCES);  // the note: the journal is made first
  std::string error;
  EXPECT_EQ(env.commit(error), CommitResult::Committed) << error;
  EXPECT_EQ(snapshot(disk, disk.path()), expectedAfter());
  EXPECT_EQ(env.unnotedDirectories().size(), 1u);
}

// Between batches the emptied journal is not synced (the next batch's
// journal replaces it); the last commit of a run syncs it even when it has
// nothing else to do, or a power cut could still undo the last batch.
TEST(JournalEnv, TheLastCommitSyncsTheJournalEmptiedBeforeIt) {
  Disk dir;
  seed(dir, dir.path());
  TestEnv base(dir);
  JournalEnv env(base, dir.file("QMX.JNL"));
  change(env, dir.path());
  std::string error;
  ASSERT_EQ(env.commit(error, {}, nullptr, false), CommitResult::Committed);
  long syncs = base.calls(TestEnv::Call::Sync);
  ASSERT_EQ(env.commit(error, {}, nullptr, false), CommitResult::Committed);
  EXPECT_EQ(base.calls(TestEnv::Call::Sync), syncs);
  ASSERT_EQ(env.commit(error), CommitResult::Committed);
  EXPECT_EQ(base.calls(TestEnv::Call::Sync), syncs + 1);
  ASSERT_EQ(env.commit(error), CommitResult::Committed);
  EXPECT_EQ(base.calls(TestEnv::Call::Sync), syncs + 1) << "once is enough";
}

}  // namespace
}  // namespace qmx::platform
