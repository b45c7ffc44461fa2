// build/qmx in a working directory and two data directories that another
// user may write: journals, notes and links placed there are data, never
// orders. Nothing outside the directories qmx.cnf names changes, and a
// planted file that stops the run says which and what to do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/journal_env.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qmx::test {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

std::string le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

// One file of a journal: its path, its old size (-1: it was not there)
// and the old bytes at an offset.
struct Entry {
  std::string path;
  int64_t original;
  std::string bytes;
  int64_t offset = 0;
};

// A whole journal, checksums and all, as a stopped run leaves it.
std::string journal(const std::vector<Entry>& entries) {
  std::string body;
  for (const auto& e : entries) {
    body += le(e.path.size(), 4) + e.path + le(static_cast<uint64_t>(e.original), 8);
    body += le(e.bytes.empty() ? 0 : 1, 4);
    if (!e.bytes.empty()) body += le(static_cast<uint64_t>(e.offset), 8) + le(e.bytes.size(), 4) + e.bytes;
  }
  auto whole = platform::JournalEnv::wholeJournal(std::vector<uint8_t>(body.begin(), body.end()));
  return std::string(whole.begin(), whole.end());
}

// Names, bytes and link targets under a directory, links not followed.
Tree tree(const std::string& dir) {
  Tree out;
  for (auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = entry.path().string().substr(dir.size());
    if (entry.is_symlink())
      out[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      out[name] = readText(entry.path().string());
  }
  return out;
}

// A working directory W, data directories MS and PRO, and beside them a
// victim's files and a place another user keeps files of their own.
class Layout {
 public:
  Layout() {
    for (const char* d : {"W", "victim", "evil"}) fs::create_directory(tmp.file(d));
    fs::copy(sourceDir() + "/examples/METASTK", tmp.file("MS"));
    fs::copy(sourceDir() + "/examples/PRO", tmp.file("PRO"));
    // PRO first: a new symbol is added there at once.
    writeText(tmp.file("W/qmx.cnf"), "DATA_DIR = (" + tmp.file("PRO") + "," + tmp.file("MS") +
                                         ")\r\nDATA_FORMAT = (PRO,MSP)\r\nASCII_OUTPUT_FORMAT = 2\r\n");
    writeText(tmp.file("W/Q.PRN"),
              "DEC,1261207,43,42,42.5,16000\nDJ-30,1261207,71,70,70.5,15000\nIBM,1261207,41,40,40.5,30000\n"
              "KO,1261207,45,44,44.75,9000\n");
    writeText(tmp.file("victim/profile"), "export PATH=/usr/bin\n");
    writeText(tmp.file("victim/F1.DAT"), readText(tmp.file("MS/F1.DAT")));
  }
  std::string at(const std::string& name) { return tmp.file(name); }
  ProgramResult qmx() { return runProgram(buildDir() + "/qmx -a Q.PRN", tmp.file("W")); }

 private:
  TempDir tmp;
};

struct Case {
  const char* name;
  std::function<void(Layout&)> plant;
  int exitCode;
  const char* says;  // in what the run printed
  bool dataStored;   // the quotes reached the data directories
};

TEST(PlantedFiles, NothingOutsideTheDataAndWorkingDirectoriesChanges) {
  auto note = [](Layout& f, const std::string& dir, const std::string& names) {
    writeText(f.at(dir + "/QMXJNL.REF"), names + "\n");
  };
  const std::vector<Case> cases = {
      {"a note other users may write",
       [&](Layout& f) {
         writeText(f.at("evil/QMX.JNL"), journal({{f.at("victim/profile"), 5, "echo "}}));
         note(f, "MS", f.at("evil/QMX.JNL"));
         ::chmod(f.at("MS/QMXJNL.REF").c_str(), 0666);
       },
       104, "QMXJNL.REF may be written by other users", false},
      {"a note naming a journal that names a file QMX does not keep",
       [&](Layout& f) {
         writeText(f.at("evil/QMX.JNL"), journal({{f.at("victim/profile"), 5, "echo "}}));
         note(f, "MS", f.at("evil/QMX.JNL"));
       },
       104, "which is not a file QMX keeps", false},
      {"a note naming a journal that removes a price file elsewhere",
       [&](Layout& f) {
         writeText(f.at("evil/QMX.JNL"), journal({{f.at("victim/F1.DAT"), -1, ""}}));
         note(f, "MS", f.at("evil/QMX.JNL"));
       },
       104, "in a directory that has no part in it", false},
      {"the own journal with a path outside",
       [&](Layout& f) {
         writeText(f.at("W/QMX.JNL"), journal({{f.at("victim/F1.DAT"), 3, "abc"}}));
       },
       104, "in a directory that has no part in it", false},
      {"the own journal with a path through ..",
       [&](Layout& f) {
         writeText(f.at("W/QMX.JNL"), journal({{f.at("W/../victim/F1.DAT"), 3, "abc"}}));
       },
       104, "in a directory that has no part in it", false},
      {"the own journal with a size its bytes do not make good",
       [&](Layout& f) {
         writeText(f.at("W/QMX.JNL"), journal({{f.at("MS/F1.DAT"), int64_t{1} << 40, ""}}));
       },
       104, "do not make good", false},
      {"the own journal writable by others",
       [&](Layout& f) {
         writeText(f.at("W/QMX.JNL"), journal({{f.at("MS/F1.DAT"), 3, "abc"}}));
         ::chmod(f.at("W/QMX.JNL").c_str(), 0666);
       },
       104, "QMX.JNL may be written by other users", false},
      {"the own journal a link", [&](Layout& f) { fs::create_symlink(f.at("victim/profile"), f.at("W/QMX.JNL")); }, 104,
       "QMX.JNL is a symbolic link", false},
      {"a note a link to a file naming the own journal",
       [&](Layout& f) {
         writeText(f.at("victim/note"), f.at("W/QMX.JNL") + "\n");
         fs::create_symlink(f.at("victim/note"), f.at("MS/QMXJNL.REF"));
       },
       104, "QMXJNL.REF is a symbolic link", false},
      {"a note a link leading nowhere",
       [&](Layout& f) { fs::create_symlink(f.at("victim/made"), f.at("MS/QMXJNL.REF")); }, 104,
       "QMXJNL.REF is a symbolic link", false},
      {"a lock file a link leading nowhere",
       [&](Layout& f) { fs::create_symlink(f.at("victim/lock"), f.at("MS/QMX.LCK")); }, 0, "Completed", true},
      {"a new security's price file a link leading nowhere",
       [&](Layout& f) {
         fs::create_symlink(f.at("victim/NEWCO"), f.at("PRO/NEWCO.PRO"));
         writeText(f.at("W/Q.PRN"), readText(f.at("W/Q.PRN")) + "NEWCO,1261207,11,10,10.5,100\n");
       },
       106, "Unable to add NEWCO", true},
      {"an empty note of ours", [&](Layout& f) { writeText(f.at("MS/QMXJNL.REF"), ""); }, 0, "Completed", true},
      {"a note naming the own journal, which is lost", [&](Layout& f) { note(f, "MS", f.at("W/QMX.JNL")); }, 104,
       "is missing", false},
  };
  for (const auto& c : cases) {
    Layout f;
    c.plant(f);
    Tree victim = tree(f.at("victim")), evil = tree(f.at("evil"));
    std::string master = readText(f.at("MS/MASTER")), ko = readText(f.at("PRO/KO.PRO"));
    auto r = f.qmx();
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(tree(f.at("victim")), victim) << c.name;
    EXPECT_EQ(tree(f.at("evil")), evil) << c.name;
    EXPECT_EQ(readText(f.at("PRO/KO.PRO")) != ko, c.dataStored) << c.name;
    if (c.exitCode == 0) {
      EXPECT_FALSE(fs::exists(f.at("MS/QMXJNL.REF"))) << c.name;
    }
    if (!c.dataStored) {
      EXPECT_EQ(readText(f.at("MS/MASTER")), master) << c.name;
      // What stops a run from cron reaches its mail.
      EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
    }
  }
}

// A price file that is a link of the user's own, in a directory of the
// user's own, leads where the user chose: data kept on another disk.
// Another user's link is not gone through.
TEST(PlantedFiles, APriceFileLinkIsFollowedOnlyWhenTheUserMadeIt) {
  Layout f;
  auto at = [&f](const std::string& name) { return f.at(name); };
  auto qmx = [&f] { return f.qmx(); };
  fs::remove(at("MS/F1.DAT"));
  fs::create_symlink(at("victim/F1.DAT"), at("MS/F1.DAT"));
  std::string before = readText(at("victim/F1.DAT"));
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(at("MS/F1.DAT").c_str(), 65534, 65534), 0);
    auto r = qmx();
    EXPECT_EQ(r.exitCode, 104) << r.out;
    EXPECT_NE(r.out.find("Too many levels of symbolic links"), std::string::npos) << r.out;
    EXPECT_EQ(readText(at("victim/F1.DAT")), before);
    EXPECT_NE(readText(at("PRO/KO.PRO")), "");
    ASSERT_EQ(::lchown(at("MS/F1.DAT").c_str(), 0, 0), 0);
  }
  writeText(at("W/Q.PRN"), "DEC,1261208,43,42,42.5,16000\nDJ-30,1261208,71,70,70.5,15000\nIBM,1261208,41,40,40.5,3\n");
  auto r = qmx();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(readText(at("victim/F1.DAT")), before);
  EXPECT_TRUE(fs::is_symlink(at("MS/F1.DAT")));
}

}  // namespace
}  // namespace qmx::test
