// What a power cut leaves of a disk held in memory: the ground the
// data-safety sweeps stand on, so each rule of it is shown here.
#include "platform/mem_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace qmx::platform {
namespace {

using Listing = std::map<std::string, std::string>;

// Reads each file whole, so one EXPECT_EQ checks both which names survived the cut and what bytes
// lie behind each.
Listing listing(MemEnv& disk, const std::string& directory) {
  Listing out;
  for (const auto& entry : disk.findFiles(directory + "/*")) {
    std::vector<uint8_t> bytes;
    disk.readFile(directory + "/" + entry.name, bytes);
    out[entry.name] = std::string(bytes.begin(), bytes.end());
  }
  return out;
}

// With create the file starts empty and text goes at offset 0; otherwise text is appended at the
// current size, e.g. "+" after "aaa" lands at offset 3. The descriptor is returned open and
// unsynced, so each case chooses what to sync.
int put(MemEnv& disk, const std::string& path, const std::string& text, bool create) {
  int fd = create ? disk.create(path) : disk.open(path, OpenMode::ReadWrite);
  EXPECT_GE(fd, 0) << path;
  long at = create ? 0 : disk.fileSize(fd);
  EXPECT_EQ(disk.writeAt(fd, text.data(), text.size(), at), static_cast<long>(text.size())) << path;
  return fd;
}

// Files written by writeFile count as durable: every case that syncs nothing expects exactly
// `before` back.
TEST(MemEnvPowerCut, KeepsOnlyWhatWasSynced) {
  struct Case {
    const char* name;
    std::function<void(MemEnv&)> steps;
    Listing after;
  };
  const Listing before{{"A.DAT", "aaa"}, {"B.DAT", "bbb"}};
  const Case cases[] = {
      {"an append not synced", [](MemEnv& d) { put(d, "/d/A.DAT", "+", false); }, before},
      {"an append synced",
       [](MemEnv& d) { d.syncData(put(d, "/d/A.DAT", "+", false)); },
       {{"A.DAT", "aaa+"}, {"B.DAT", "bbb"}}},
      {"a cut not synced", [](MemEnv& d) { d.truncate(d.open("/d/A.DAT", OpenMode::ReadWrite), 1); }, before},
      {"a new file synced, its directory not", [](MemEnv& d) { d.syncData(put(d, "/d/NEW.DAT", "new", true)); },
       before},
      {"a new name synced, its bytes not",
       [](MemEnv& d) {
         // Syncing only the directory makes the name durable but not the bytes, so NEW.DAT
         // survives empty.
         put(d, "/d/NEW.DAT", "new", true);
         d.syncDirectory("/d");
       },
       {{"A.DAT", "aaa"}, {"B.DAT", "bbb"}, {"NEW.DAT", ""}}},
      {"a new file and its directory synced",
       [](MemEnv& d) {
         // Both syncs are needed: the data sync alone keeps bytes behind a name that is lost, as
         // the case before shows.
         d.syncData(put(d, "/d/NEW.DAT", "new", true));
         d.syncDirectory("/d");
       },
       {{"A.DAT", "aaa"}, {"B.DAT", "bbb"}, {"NEW.DAT", "new"}}},
      {"a removal not synced", [](MemEnv& d) { d.remove("/d/B.DAT"); }, before},
      {"a removal synced",
       [](MemEnv& d) {
         d.remove("/d/B.DAT");
         d.syncDirectory("/d");
       },
       {{"A.DAT", "aaa"}}},
      {"a replace not synced", [](MemEnv& d) { d.replace("/d/A.DAT", "/d/B.DAT"); }, before},
      {"a replace synced",
       [](MemEnv& d) {
         d.replace("/d/A.DAT", "/d/B.DAT");
         d.syncDirectory("/d");
       },
       {{"B.DAT", "aaa"}}},
      // The file is synced under its new name, which is lost: its old name
      // leads to the bytes synced.
      {"a renamed file synced, the rename not",
       [](MemEnv& d) {
         int fd = put(d, "/d/A.DAT", "+", false);
         d.rename("/d/A.DAT", "/d/C.DAT");
         d.syncData(fd);
       },
       {{"A.DAT", "aaa+"}, {"B.DAT", "bbb"}}},
      {"a directory synced elsewhere",
       [](MemEnv& d) {
         d.remove("/d/B.DAT");
         // Syncing the root leaves the entries of /d unsynced, so B.DAT comes back.
         d.syncDirectory("/");
       },
       before},
      {"the whole file system synced",
       [](MemEnv& d) {
         int fd = put(d, "/d/NEW.DAT", "new", true);
         put(d, "/d/A.DAT", "+", false);
         d.remove("/d/B.DAT");
         // One file-system sync, through any one descriptor, makes the append to A.DAT, the new
         // file and the removal all durable.
         d.syncFileSystem(fd);
       },
       {{"A.DAT", "aaa+"}, {"NEW.DAT", "new"}}},
  };
  for (const auto& c : cases) {
    // A fresh disk for each case, so nothing one case did carries into the next.
    MemEnv disk;
    disk.makeDirectories("/d");
    disk.writeFile("/d/A.DAT", "aaa");
    disk.writeFile("/d/B.DAT", "bbb");
    c.steps(disk);
    disk.powerCut();
    EXPECT_EQ(listing(disk, "/d"), c.after) << c.name;
  }
}

TEST(MemEnvPowerCut, ADirectoryMadeButNotSyncedInItsParentIsGoneWithItsFiles) {
  MemEnv disk;
  ASSERT_EQ(disk.makeDirectory("/new"), 0);
  int fd = put(disk, "/new/F.DAT", "f", true);
  disk.syncData(fd);
  // Syncing /new records F.DAT inside it, but /new's own entry in / is not durable, so the
  // directory and its synced file are both lost.
  disk.syncDirectory("/new");
  disk.powerCut();
  EXPECT_FALSE(disk.exists("/new"));

  ASSERT_EQ(disk.makeDirectory("/new"), 0);
  fd = put(disk, "/new/F.DAT", "f", true);
  disk.syncData(fd);
  disk.syncDirectory("/new");
  // Syncing the parent as well makes every link from / down to F.DAT durable.
  disk.syncDirectory("/");
  disk.powerCut();
  EXPECT_EQ(listing(disk, "/new"), (Listing{{"F.DAT", "f"}}));
}

TEST(MemEnvPowerCut, TheProcessLosesItsHandlesAndTheDiskGoesOn) {
  MemEnv disk;
  disk.makeDirectories("/d");
  int fd = put(disk, "/d/A.DAT", "a", true);
  disk.powerCut();
  // A descriptor from before the cut is dead: writes and syncs through it return a negative
  // result.
  EXPECT_LT(disk.write(fd, "x", 1), 0);
  EXPECT_LT(disk.syncData(fd), 0);
  // What comes after the cut is a disk like any other.
  fd = put(disk, "/d/A.DAT", "again", true);
  EXPECT_EQ(disk.syncData(fd), 0);
  EXPECT_EQ(disk.syncDirectory("/d"), 0);
  disk.powerCut();
  EXPECT_EQ(listing(disk, "/d"), (Listing{{"A.DAT", "again"}}));
}

}  // namespace
}  // namespace qmx::platform
