#include <gtest/gtest.h>

#include "sdl/portable.h"

#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sdl/durable_file.h"
#include "sdl/game_paths.h"
#include "sdl/sha1.h"
#include "sdl/settings.h"
#include "support/file_steps.h"
#include "support/permission_bits.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

bool Exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

TEST(FindPortableDataDirectory, BinFolderPlainFolderAndBundle) {
  struct Case {
    fs::path base;
    fs::path expected;
  };
  for (const Case& c : {Case{"/opt/game/bin/", "/opt/game"}, Case{"/opt/game/bin", "/opt/game"},
                        Case{"/opt/game/", "/opt/game"}, Case{"/opt/game/./x/../", "/opt/game"},
                        Case{"/Apps/Game.app/Contents/MacOS/", "/Apps/BrackwindData"}, Case{"", ""}}) {
    EXPECT_EQ(FindPortableDataDirectory(c.base), c.expected) << c.base;
  }
  EXPECT_EQ(FindPortableDataDirectory("/opt/game/bin/", "/elsewhere/brackwind"), "/elsewhere/BrackwindData");
}

TEST(IsPathWithin, ComponentsCompareIgnoringAsciiCase) {
  EXPECT_TRUE(IsPathWithin("/a/b", "/a/b"));
  EXPECT_TRUE(IsPathWithin("/a/b/c", "/a/b"));
  EXPECT_TRUE(IsPathWithin("/A/B/c", "/a/b/"));
  EXPECT_FALSE(IsPathWithin("/a/bc", "/a/b"));
  EXPECT_FALSE(IsPathWithin("/a", "/a/b"));
}

TEST(CopyTree, KeepsLinksNeverOverwritesAndKeepsReadOnlyDirectories) {
  TempDir dir("copy");
  WriteFile(dir / "src" / "file", "bytes");
  fs::create_directory_symlink("../elsewhere", dir / "src" / "link");
  fs::create_directories(dir / "src" / "locked");
  WriteFile(dir / "src" / "locked" / "inner", "x");
  fs::permissions(dir / "src" / "locked", fs::perms::owner_read | fs::perms::owner_exec);

  ASSERT_FALSE(CopyTree(dir / "src", dir / "dst"));
  EXPECT_EQ(ReadFile(dir / "dst" / "file"), "bytes");
  EXPECT_TRUE(fs::is_symlink(dir / "dst" / "link"));
  EXPECT_EQ(fs::read_symlink(dir / "dst" / "link"), "../elsewhere");
  EXPECT_EQ(ReadFile(dir / "dst" / "locked" / "inner"), "x");
  EXPECT_EQ(fs::status(dir / "dst" / "locked").permissions() & fs::perms::owner_write, fs::perms::none);

  EXPECT_EQ(CopyTree(dir / "src", dir / "dst"), std::errc::file_exists);
  WriteFile(dir / "other", "new");
  EXPECT_EQ(CopyTree(dir / "other", dir / "dst" / "file"), std::errc::file_exists);
  EXPECT_EQ(ReadFile(dir / "dst" / "file"), "bytes");
}

// A portable installation (program files and data in one folder) and a set
// of empty platform folders.
class PortableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root_ / "bin" / "brackwind", "program");
    WriteFile(root_ / "HaleRally.ini",
              "[SetupWizard]\r\nDiscImage=discs/hale.cue\r\nRomImage1=~/roms/usa.z64\r\nLastDirectory=/abs/dir\r\n");
    WriteFile(root_ / "assets" / "default" / "pack.json", "{}");
    WriteFile(root_ / "assets" / "mymod" / "pack.json", "{}");
    WriteFile(root_ / "controller-pak" / "HEXFIELD OPTIONS", "options");
    WriteFile(root_ / "controller-pak" / "SEASON 1", "note");
    WriteFile(root_ / "controller-pak" / "SEASON 1.lock", "");
    WriteFile(root_ / "screenshots" / "shot.png", "png");
    WriteFile(root_ / "state" / "game.log", "log");
    WriteFile(root_ / "cache" / "assets" / "x", "cache");
  }

  GamePaths Portable() const {
    return GamePaths{root_.path(), root_.path(), root_ / "state", root_ / "cache", true, true};
  }

  TempDir root_{"portable"};
  TempDir home_{"platform"};
  GamePaths platform_{home_ / "config", home_ / "data", home_ / "state", home_ / "cache", false, false};
};

TEST_F(PortableTest, MigrationMovesNotesToTheirSideAndRewritesRelativeWizardPaths) {
  ASSERT_EQ(MigratePortable(Portable(), platform_, false), std::nullopt);

  EXPECT_EQ(ReadFile(platform_.configDirectory / "controller-pak" / "HEXFIELD OPTIONS"), "options");
  EXPECT_EQ(ReadFile(platform_.dataDirectory / "controller-pak" / "SEASON 1"), "note");
  EXPECT_FALSE(Exists(platform_.dataDirectory / "controller-pak" / "SEASON 1.lock"));
  EXPECT_FALSE(Exists(platform_.configDirectory / "controller-pak" / "SEASON 1"));
  EXPECT_EQ(ReadFile(platform_.dataDirectory / "assets" / "mymod" / "pack.json"), "{}");
  EXPECT_EQ(ReadFile(platform_.dataDirectory / "screenshots" / "shot.png"), "png");
  EXPECT_EQ(ReadFile(platform_.stateDirectory / "game.log"), "log");
  EXPECT_FALSE(Exists(platform_.cacheDirectory));  // rebuilt, never copied

  const GameConfig settings = LoadIni(platform_.configDirectory / "HaleRally.ini");
  EXPECT_EQ(GetIniString(settings, "SetupWizard", "DiscImage"), (root_ / "discs" / "hale.cue").string());
  EXPECT_EQ(GetIniString(settings, "SetupWizard", "RomImage1"), "~/roms/usa.z64");
  EXPECT_EQ(GetIniString(settings, "SetupWizard", "LastDirectory"), "/abs/dir");

  // Moved: the data is gone from the portable folder, the program is not.
  for (const char* name : {"HaleRally.ini", "assets", "controller-pak", "screenshots", "state", "cache"}) {
    EXPECT_FALSE(Exists(root_ / name)) << name;
  }
  EXPECT_EQ(ReadFile(root_ / "bin" / "brackwind"), "program");
}

// The ghost's frames move with every file of theirs: the frames a killed
// save staged and the copies kept with copies of the ghost's note, which
// would otherwise lose their frames.
TEST_F(PortableTest, MigrationMovesEveryFileOfTheGhostsFrames) {
  const std::vector<std::string> frames = {"ghost-frames.bin", "ghost-frames.bin.0123456789abcdef.new",
                                           "ghost-frames.bin.1.replaced", "ghost-frames.bin.2.replaced",
                                           "ghost-frames.bin.bad", "ghost-frames.bin.intent",
                                           "ghost-frames.bin.kept"};
  for (const std::string& name : frames) {
    WriteFile(root_ / name, name);
  }
  // The player's own files beside them, one named like a staged file.
  const std::vector<std::string> theirs = {"ghost-frames.bin.txt", "ghost-frames.bin.backup.new",
                                           "ghost-frames.bin.0123456789ABCDEF.new"};
  for (const std::string& name : theirs) {
    WriteFile(root_ / name, "the user's own");
  }
  ASSERT_EQ(MigratePortable(Portable(), platform_, false), std::nullopt);
  for (const std::string& name : frames) {
    EXPECT_EQ(ReadFile(platform_.dataDirectory / name), name);
    EXPECT_FALSE(Exists(root_ / name)) << name;
  }
  for (const std::string& name : theirs) {
    EXPECT_EQ(ReadFile(root_ / name), "the user's own") << name;
    EXPECT_FALSE(Exists(platform_.dataDirectory / name)) << name;
  }
}

TEST_F(PortableTest, CopyKeepsThePortableInstallationAndMissingStateIsSkipped) {
  fs::remove_all(root_ / "state");
  ASSERT_EQ(MigratePortable(Portable(), platform_, true), std::nullopt);
  EXPECT_TRUE(Exists(root_ / "HaleRally.ini"));
  EXPECT_TRUE(Exists(root_ / "controller-pak" / "SEASON 1"));
  EXPECT_TRUE(Exists(root_ / "cache" / "assets" / "x"));
  EXPECT_TRUE(Exists(platform_.dataDirectory / "controller-pak" / "SEASON 1"));
  EXPECT_FALSE(Exists(platform_.stateDirectory));
}

TEST_F(PortableTest, AnExistingDestinationStopsBeforeAnythingIsCopied) {
  // A file of other bytes where the move would put one; an empty folder, or
  // a file of the same bytes, is no conflict (a move killed half-way).
  WriteFile(platform_.stateDirectory / "game.log", "another log");
  EXPECT_EQ(MigratePortable(Portable(), platform_, false),
            "Migration destination " + platform_.stateDirectory.string() + " already exists.");
  EXPECT_FALSE(Exists(platform_.configDirectory));
  EXPECT_FALSE(Exists(platform_.dataDirectory));
  EXPECT_TRUE(Exists(root_ / "HaleRally.ini"));
  EXPECT_EQ(ReadFile(platform_.stateDirectory / "game.log"), "another log");
}

// Every regular file under a folder, by its path there, with its bytes
// (lock files and the durable writer's temporaries left out).
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && !name.ends_with(".lock") && !name.starts_with(".brackwind-save-")) {
      files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
    }
  }
  return files;
}

// The bytes of every regular file under the folders, by path (lock files
// and the durable writer's temporaries left out), as a multiset of bytes:
// what the player has, wherever it is.
std::multiset<std::string> Contents(std::initializer_list<fs::path> folders) {
  std::multiset<std::string> contents;
  for (const fs::path& folder : folders) {
    for (const auto& [name, bytes] : Tree(folder)) contents.insert(bytes);
  }
  return contents;
}

// A move killed before each of its file steps in turn, then run again as
// the command line runs it (the portable installation found anew, which
// may no longer hold its data folder), ends as a move never killed: every
// file in its new place, flushed before its source went, nothing left
// behind, nothing refused as already there. A ghost saved on the platform
// store between the kill and the next run is the player's: the next run
// never writes over it, and every ghost is still in some file.
TEST_F(PortableTest, AMoveKilledAtAnyStepIsFinishedByTheNextRun) {
  WriteFile(root_ / "ghost-frames.bin", "portable frames");
  WriteFile(root_ / "controller-pak" / "HEXFIELD GHOST", "portable ghost");
  const fs::path saved = home_ / "saved-portable";
  fs::copy(root_.path(), saved, fs::copy_options::recursive);
  const auto restore = [&] {
    for (const fs::path& folder : {platform_.configDirectory, platform_.dataDirectory, platform_.stateDirectory,
                                   platform_.cacheDirectory}) {
      fs::remove_all(folder);
    }
    fs::remove_all(root_.path());
    fs::copy(saved, root_.path(), fs::copy_options::recursive);
  };
  const auto rerun = [&]() -> std::optional<std::string> {
    const auto found = ResolveGamePaths(platform_, root_.path(), {});
    if (!found) return found.error();
    return MigratePortable(*found, platform_, false);
  };
  std::optional<std::string> refused;
  const int steps = test::CountFileSteps([&] { refused = MigratePortable(Portable(), platform_, false); });
  ASSERT_EQ(refused, std::nullopt);
  EXPECT_EQ(steps, 51);  // a step lost (a flush, a rename) changes the count
  std::map<std::string, std::string> moved;
  for (const fs::path& folder : {platform_.configDirectory, platform_.dataDirectory, platform_.stateDirectory}) {
    for (const auto& [name, bytes] : Tree(folder)) moved[folder.filename().string() + "/" + name] = bytes;
  }
  const auto left = Tree(root_.path());
  ASSERT_FALSE(moved.empty());
  // What the player does between the kill and the next run.
  const struct {
    const char* what;
    std::function<void()> act;
  } actions[] = {
      {"nothing", [] {}},
      {"a ghost saved on the platform store",
       [&] {
         // The store keeps what it replaces beside the new files.
         const fs::path notes = platform_.dataDirectory / "controller-pak";
         for (const fs::path& file : {platform_.dataDirectory / "ghost-frames.bin", notes / "HEXFIELD GHOST"}) {
           if (Exists(file)) fs::rename(file, file.string() + ".1.replaced");
         }
         WriteFile(platform_.dataDirectory / "ghost-frames.bin", "platform frames");
         WriteFile(notes / "HEXFIELD GHOST", "platform ghost");
       }},
  };
  for (const auto& action : actions) {
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE(std::string(action.what) + " after a kill at step " + std::to_string(step) + " of " +
                   std::to_string(steps));
      restore();
      ASSERT_TRUE(test::RunKilledAtFileStep(step, [&] { (void)MigratePortable(Portable(), platform_, false); }));
      action.act();
      const auto had = Contents({root_.path(), platform_.configDirectory, platform_.dataDirectory,
                                 platform_.stateDirectory});
      const std::optional<std::string> result = rerun();
      // Killed at the last step (the folder's flush once the record is
      // gone), the move is done: the next run finds nothing to move.
      const bool done = step == steps && result == "No portable installation found.";
      if (std::string(action.what) == "nothing") {
        EXPECT_TRUE(result == std::nullopt || done) << *result;
        std::map<std::string, std::string> after;
        for (const fs::path& folder :
             {platform_.configDirectory, platform_.dataDirectory, platform_.stateDirectory}) {
          for (const auto& [name, bytes] : Tree(folder)) after[folder.filename().string() + "/" + name] = bytes;
        }
        EXPECT_EQ(after, moved);
        EXPECT_EQ(Tree(root_.path()), left);
        continue;
      }
      // The player's save stays as they made it, and each file they had
      // is in some file still.
      EXPECT_EQ(ReadFile(platform_.dataDirectory / "ghost-frames.bin"), "platform frames");
      EXPECT_EQ(ReadFile(platform_.dataDirectory / "controller-pak" / "HEXFIELD GHOST"), "platform ghost");
      const auto after = Contents({root_.path(), platform_.configDirectory, platform_.dataDirectory,
                                   platform_.stateDirectory});
      for (const std::string& bytes : had) {
        // The move's own record, the cache it leaves to be rebuilt, and the
        // settings it rewrites are not the player's files to keep as they were.
        if (bytes.starts_with("brackwind migration") || bytes == "cache" || bytes.starts_with("[SetupWizard]")) {
          continue;
        }
        EXPECT_TRUE(after.contains(bytes)) << bytes;
      }
      EXPECT_TRUE(result == std::nullopt || done || result->starts_with("Migration destination ")) << *result;
    }
  }
}

// A destination is the move's own only by the digest of what it copied
// from the same source: a record another portable folder's move left,
// naming the player's log with the bytes it now holds, does not make this
// move write over it; and a record of a move whose every source is gone
// and every copy in place is finished by a run that finds no portable
// installation.
TEST_F(PortableTest, OnlyWhatThisMoveCopiedIsItsOwn) {
  WriteFile(platform_.stateDirectory / "game.log", "the player's log");
  const auto word = [](const fs::path& path) {
    std::string text = path.string();
    for (size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at)) text.replace(at, 1, "%20");
    return text;
  };
  const fs::path record = platform_.configDirectory / ".brackwind-migration";
  WriteFile(record, "brackwind migration 2\nfile " + Sha1Hex(std::string_view("the player's log")) + " " +
                        word(home_ / "another" / "state" / "game.log") + " " +
                        word(platform_.stateDirectory / "game.log") + "\n");
  EXPECT_EQ(MigratePortable(Portable(), platform_, false),
            "Migration destination " + platform_.stateDirectory.string() + " already exists.");
  EXPECT_EQ(ReadFile(platform_.stateDirectory / "game.log"), "the player's log");
  EXPECT_EQ(ReadFile(root_ / "state" / "game.log"), "log");

  // The same record naming this folder's log is this move's own copy.
  fs::remove(record);
  WriteFile(record, "brackwind migration 2\nfile " + Sha1Hex(std::string_view("the player's log")) + " " +
                        word(root_ / "state" / "game.log") + " " + word(platform_.stateDirectory / "game.log") +
                        "\n");
  ASSERT_EQ(MigratePortable(Portable(), platform_, false), std::nullopt);
  EXPECT_EQ(ReadFile(platform_.stateDirectory / "game.log"), "log");
  EXPECT_FALSE(Exists(record));

  // Killed after the last source went, only the record is left.
  WriteFile(record, "brackwind migration 2\nfile " + Sha1Hex(std::string_view("log")) + " " +
                        word(root_ / "state" / "game.log") + " " + word(platform_.stateDirectory / "game.log") +
                        "\n");
  const auto found = ResolveGamePaths(platform_, root_.path(), {});
  ASSERT_TRUE(found);
  EXPECT_EQ(MigratePortable(*found, platform_, false), std::nullopt);
  EXPECT_FALSE(Exists(record));
  EXPECT_EQ(MigratePortable(*found, platform_, false), "No portable installation found.");
}

TEST_F(PortableTest, RefusalsWithoutPortableDataOrWithOverlap) {
  EXPECT_EQ(MigratePortable(platform_, platform_, false), "No portable installation found.");
  GamePaths inside = platform_;
  inside.dataDirectory = root_.path().parent_path();  // holds the portable root
  EXPECT_EQ(MigratePortable(Portable(), inside, false), "Portable and platform directories must not overlap.");
  EXPECT_TRUE(Exists(root_ / "HaleRally.ini"));
}

TEST_F(PortableTest, AFailingFinishingStepUndoesTheCopy) {
  EXPECT_EQ(MigratePortable(Portable(), platform_, false, [] { return std::optional<std::string>("stop"); }), "stop");
  EXPECT_FALSE(Exists(platform_.configDirectory / "HaleRally.ini"));
  EXPECT_FALSE(Exists(platform_.dataDirectory / "assets"));
  EXPECT_TRUE(Exists(root_ / "assets" / "default" / "pack.json"));
}

class MakePortableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(install_ / "bin" / "brackwind", "program");
    WriteFile(install_ / "share" / "brackwind" / "readme", "share");
    WriteFile(install_ / "README.md", "readme");
    WriteFile(platform_.configDirectory / "HaleRally.ini", "[Game]\r\n");
    WriteFile(platform_.configDirectory / "controller-pak" / "HEXFIELD OPTIONS", "options");
    WriteFile(platform_.dataDirectory / "assets" / "default" / "pack.json", "{}");
    WriteFile(platform_.dataDirectory / "controller-pak" / "SEASON 1", "note");
    WriteFile(platform_.dataDirectory / "unrelated.txt", "keep");
    WriteFile(platform_.cacheDirectory / "assets" / "x", "cache");
  }

  TempDir install_{"install"};
  TempDir home_{"home"};
  GamePaths platform_{home_ / "config", home_ / "data", home_ / "state", home_ / "cache", false, false};
};

TEST_F(MakePortableTest, CopyBuildsACompleteDistributionAndKeepsThePlatformData) {
  const fs::path destination = home_ / "out" / "Portable";
  ASSERT_EQ(MakePortableDistribution(platform_, install_ / "bin/", destination, true), std::nullopt);
  EXPECT_EQ(ReadFile(destination / "bin" / "brackwind"), "program");
  EXPECT_EQ(ReadFile(destination / "share" / "brackwind" / "readme"), "share");
  EXPECT_EQ(ReadFile(destination / "README.md"), "readme");
  EXPECT_TRUE(Exists(destination / "HaleRally.ini"));
  EXPECT_EQ(ReadFile(destination / "controller-pak" / "HEXFIELD OPTIONS"), "options");
  EXPECT_EQ(ReadFile(destination / "controller-pak" / "SEASON 1"), "note");
  EXPECT_TRUE(Exists(destination / "assets" / "default" / "pack.json"));
  EXPECT_FALSE(Exists(destination / "cache"));
  // Nothing of the staging directory is left beside the destination.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "out"), fs::directory_iterator()), 1);
  // The platform installation is whole and the program files are untouched.
  EXPECT_TRUE(Exists(platform_.configDirectory / "HaleRally.ini"));
  EXPECT_TRUE(Exists(platform_.cacheDirectory / "assets" / "x"));
  EXPECT_TRUE(Exists(install_ / "bin" / "brackwind"));
}

TEST_F(MakePortableTest, MoveRemovesOnlyTheProgramsPlatformData) {
  const fs::path destination = home_ / "Portable";
  ASSERT_EQ(MakePortableDistribution(platform_, install_ / "bin", destination, false), std::nullopt);
  EXPECT_TRUE(Exists(destination / "assets" / "default" / "pack.json"));
  EXPECT_FALSE(Exists(platform_.configDirectory / "HaleRally.ini"));
  EXPECT_FALSE(Exists(platform_.dataDirectory / "assets"));
  EXPECT_FALSE(Exists(platform_.dataDirectory / "controller-pak"));
  EXPECT_FALSE(Exists(platform_.cacheDirectory));
  EXPECT_EQ(ReadFile(platform_.dataDirectory / "unrelated.txt"), "keep");
  EXPECT_TRUE(Exists(install_ / "bin" / "brackwind"));
}

TEST_F(MakePortableTest, Refusals) {
  fs::create_directories(home_ / "exists");
  EXPECT_EQ(MakePortableDistribution(platform_, install_ / "bin", home_ / "exists", true),
            "Portable distribution destination must be a new absolute directory.");
  EXPECT_EQ(MakePortableDistribution(platform_, install_ / "bin", "relative/dir", true),
            "Portable distribution destination must be a new absolute directory.");
  EXPECT_EQ(MakePortableDistribution(platform_, install_ / "bin", "/", true),
            "Portable distribution destination must be a new absolute directory.");
  EXPECT_EQ(MakePortableDistribution(platform_, install_ / "bin", install_ / "share" / "brackwind" / "new", true),
            "Portable distribution destination must be outside installed program files.");
  EXPECT_EQ(MakePortableDistribution(platform_, home_ / "nowhere", home_ / "new", true),
            "Cannot locate the installed bin directory.");
  GamePaths bare = platform_;
  bare.dataDirectory = home_ / "empty";
  EXPECT_EQ(MakePortableDistribution(bare, install_ / "bin", home_ / "new", true), "No non-portable installation found.");
  EXPECT_FALSE(Exists(home_ / "new"));
}

class ResetTest : public PortableTest {};

TEST_F(ResetTest, ResetOfAPortableInstallationRemovesOnlyGeneratedPacksAndCaches) {
  WriteFile(root_ / "assets" / "hale" / "pack.json", "{}");
  WriteFile(root_ / "cache" / "asset-search" / "x", "x");
  WriteFile(root_ / "cache" / "other" / "x", "x");
  ASSERT_EQ(FactoryReset(Portable(), ResetOptions{false, false}), std::nullopt);
  EXPECT_FALSE(Exists(root_ / "assets" / "default"));
  EXPECT_FALSE(Exists(root_ / "assets" / "hale"));
  EXPECT_FALSE(Exists(root_ / "cache" / "assets"));
  EXPECT_FALSE(Exists(root_ / "cache" / "asset-search"));
  EXPECT_TRUE(Exists(root_ / "assets" / "mymod"));
  EXPECT_TRUE(Exists(root_ / "cache" / "other"));
  EXPECT_TRUE(Exists(root_ / "HaleRally.ini"));
  EXPECT_TRUE(Exists(root_ / "controller-pak" / "SEASON 1"));
}

TEST_F(ResetTest, FactoryResetOfAPortableInstallationLeavesTheProgram) {
  fs::permissions(root_ / "assets" / "default", fs::perms::owner_read | fs::perms::owner_exec);  // finalised pack
  WriteFile(root_ / "HaleRally.ini.lock", "");
  WriteFile(root_ / ".brackwind-save-12-0.HaleRally.ini", "half");
  // Damaged files the program kept aside, each under a name of its own.
  WriteFile(root_ / "HaleRally.ini.bad", "first");
  WriteFile(root_ / "HaleRally.ini.2.bad", "second");
  WriteFile(root_ / "ghost-frames.bin.bad", "frames");
  ASSERT_EQ(FactoryReset(Portable(), ResetOptions{true, false}), std::nullopt);
  for (const char* name : {"HaleRally.ini", "HaleRally.ini.lock", ".brackwind-save-12-0.HaleRally.ini",
                           "HaleRally.ini.bad", "HaleRally.ini.2.bad", "ghost-frames.bin.bad",
                           "assets/default", "controller-pak", "screenshots", "state", "cache"}) {
    EXPECT_FALSE(Exists(root_ / name)) << name;
  }
  EXPECT_TRUE(Exists(root_ / "bin" / "brackwind"));
  // A pack the user added is the user's, not the program's.
  EXPECT_TRUE(Exists(root_ / "assets" / "mymod" / "pack.json"));
}

// A folder that the program adopted only because it has an "assets"
// directory (a web project, say): the resets delete what the program made
// there and nothing else.
TEST_F(ResetTest, ResetsOfAnAdoptedFolderDeleteOnlyWhatTheProgramMade) {
  TempDir site("site");
  const fs::path web = site.path();
  WriteFile(web / "assets" / "css" / "site.css", "css");
  WriteFile(web / "state" / "todo.txt", "mine");
  WriteFile(web / "cache" / "build" / "index.html", "html");
  WriteFile(web / "index.html", "page");
  WriteFile(web / "assets" / "eur" / "flag.png", "the user's, not a pack");
  // What the program made there.
  WriteFile(web / "assets" / "default" / "pack.json", "{}");
  WriteFile(web / "state" / "game.log", "log");
  WriteFile(web / "cache" / "assets" / "hale" / "a.txt", "tree");
  WriteFile(web / "cache" / "asset-sources" / "default" / "a.txt", "tree");
  WriteFile(web / "cache" / "asset-trees.lock", "");
  WriteFile(web / "ghost-frames.bin", "g");
  WriteFile(web / "ghost-frames.bin.lock", "");
  WriteFile(web / ".brackwind-save-5-1.ghost-frames.bin", "half");
  WriteFile(web / "ghost-frames.bin.0123456789abcdef.new", "staged");
  WriteFile(web / "ghost-frames.bin.3.replaced", "kept");
  WriteFile(web / "ghost-frames.bin.3.replaced.lock", "");
  WriteFile(web / "ghost-frames.bin.intent", "a save under way");
  WriteFile(web / "ghost-frames.bin.notes", "the user's own");
  WriteFile(web / "ghost-frames.bin.backup.new", "the user's own");
  WriteFile(web / ".brackwind-import-7-0" / "x", "staging");
  WriteFile(platform_.configDirectory / "HaleRally.ini", "");
  const GamePaths adopted{platform_.configDirectory, web, web / "state", web / "cache", false, true};

  ASSERT_EQ(FactoryReset(adopted, ResetOptions{false, false}), std::nullopt);
  EXPECT_FALSE(Exists(web / "assets" / "default"));
  EXPECT_FALSE(Exists(web / "cache" / "assets"));
  EXPECT_TRUE(Exists(web / "state" / "game.log"));

  WriteFile(web / "assets" / "default" / "pack.json", "{}");
  ASSERT_EQ(FactoryReset(adopted, ResetOptions{true, false}), std::nullopt);
  for (const char* name : {"assets/default", "state/game.log", "cache/asset-sources", "cache/asset-trees.lock",
                           "ghost-frames.bin", "ghost-frames.bin.lock", ".brackwind-save-5-1.ghost-frames.bin",
                           "ghost-frames.bin.0123456789abcdef.new", "ghost-frames.bin.3.replaced",
                           "ghost-frames.bin.3.replaced.lock", "ghost-frames.bin.intent", ".brackwind-import-7-0"}) {
    EXPECT_FALSE(Exists(web / name)) << name;
  }
  EXPECT_EQ(ReadFile(web / "ghost-frames.bin.notes"), "the user's own");
  EXPECT_EQ(ReadFile(web / "ghost-frames.bin.backup.new"), "the user's own");
  EXPECT_EQ(ReadFile(web / "assets" / "css" / "site.css"), "css");
  EXPECT_EQ(ReadFile(web / "assets" / "eur" / "flag.png"), "the user's, not a pack");
  EXPECT_EQ(ReadFile(web / "state" / "todo.txt"), "mine");
  EXPECT_EQ(ReadFile(web / "cache" / "build" / "index.html"), "html");
  EXPECT_EQ(ReadFile(web / "index.html"), "page");
  EXPECT_FALSE(Exists(platform_.configDirectory));  // the platform's folder is the program's own

  // Directories the program made and emptied go as well.
  fs::remove_all(web / "assets" / "css");
  fs::remove_all(web / "assets" / "eur");
  fs::remove_all(web / "cache" / "build");
  WriteFile(web / "cache" / "assets" / "x", "tree");
  ASSERT_EQ(FactoryReset(adopted, ResetOptions{true, false}), std::nullopt);
  EXPECT_FALSE(Exists(web / "assets"));
  EXPECT_FALSE(Exists(web / "cache"));
  EXPECT_TRUE(Exists(web / "state" / "todo.txt"));
}

// A cache tree links the files of a mod pack; a reset deletes the tree but
// must not make the user's read-only mod file writable on the way.
TEST_F(ResetTest, ResetKeepsAReadOnlyFileThatACacheTreeLinksTo) {
  const fs::path mod = root_ / "assets" / "mymod" / "car.png";
  WriteFile(mod, "png");
  const fs::path tree = root_ / "cache" / "assets" / "mymod";
  fs::create_directories(tree);
  fs::create_hard_link(mod, tree / "car.png");
  fs::permissions(mod, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(tree, fs::perms::owner_read | fs::perms::owner_exec);  // a finalised copy

  ASSERT_EQ(FactoryReset(Portable(), ResetOptions{false, false}), std::nullopt);
  EXPECT_FALSE(Exists(root_ / "cache" / "assets"));
  EXPECT_EQ(ReadFile(mod), "png");
  EXPECT_EQ(fs::status(mod).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A tree of the cache that a run as another user left cannot be removed
// by this one: the reset names it (not only the folder it was asked to
// remove), why, and what to do, as the player meets it.
TEST_F(ResetTest, AResetNamesTheEntryItCouldNotRemoveAndWhy) {
  const fs::path tree = root_ / "cache" / "asset-sources" / "default";
  WriteFile(tree / "kept" / "alias.txt", "kept");
  WriteFile(tree / ".layer-stamp", "1\n");
  if (!test::GiveTreeToAnotherUser(tree)) GTEST_SKIP() << "another user's files can be made only as root";
  std::optional<std::string> refused;
  {
    test::PermissionBitsHold bits;
    ASSERT_TRUE(bits.Active());
    refused = FactoryReset(Portable(), ResetOptions{false, false});
  }
  EXPECT_EQ(refused, "Cannot delete " + (root_ / "cache" / "asset-sources").string() + ": " + tree.string() +
                         ": it belongs to another user of this computer (Permission denied). Remove the folder as "
                         "that user (or as an administrator), then reset again.");
  EXPECT_TRUE(Exists(tree / "kept" / "alias.txt"));
}

TEST_F(ResetTest, FactoryResetOfANamedDataDirectoryKeepsTheUsersOtherFiles) {
  const fs::path named = home_ / "Games";
  WriteFile(named / "assets" / "default" / "pack.json", "{}");
  WriteFile(named / "ghost-frames.bin", "g");
  WriteFile(named / "my-notes.txt", "mine");
  WriteFile(platform_.configDirectory / "HaleRally.ini", "");
  GamePaths paths = platform_;
  paths.dataDirectory = named;
  ASSERT_EQ(FactoryReset(paths, ResetOptions{true, true}), std::nullopt);
  EXPECT_FALSE(Exists(named / "assets"));
  EXPECT_FALSE(Exists(named / "ghost-frames.bin"));
  EXPECT_EQ(ReadFile(named / "my-notes.txt"), "mine");
  EXPECT_FALSE(Exists(platform_.configDirectory));  // the program's own folder goes whole
}

TEST_F(ResetTest, RootOrRelativeDirectoriesAreRefusedBeforeAnythingIsDeleted) {
  for (const fs::path& bad : {fs::path("/"), fs::path("relative"), fs::path(), fs::path("/x/..")}) {
    GamePaths paths = Portable();
    paths.cacheDirectory = bad;
    EXPECT_EQ(FactoryReset(paths, ResetOptions{true, false}), "Cannot reset an empty, relative, or root directory.")
        << bad;
  }
  EXPECT_TRUE(Exists(root_ / "HaleRally.ini"));
}

TEST(DeleteNamedSettingsFile, DeletesAFileAndItsLockButNeverADirectory) {
  TempDir dir("named-ini");
  WriteFile(dir / "my.ini", "[Game]");
  WriteFile(dir / "my.ini.lock", "");
  WriteFile(dir / "other.txt", "x");
  EXPECT_EQ(DeleteNamedSettingsFile(dir / "my.ini"), std::nullopt);
  EXPECT_FALSE(Exists(dir / "my.ini"));
  EXPECT_FALSE(Exists(dir / "my.ini.lock"));
  EXPECT_EQ(DeleteNamedSettingsFile(dir / "my.ini"), std::nullopt);  // already gone

  std::optional<std::string> refused = DeleteNamedSettingsFile(dir.path());
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "Cannot delete " + dir.path().string() + ". Is a directory");
  EXPECT_TRUE(Exists(dir / "other.txt"));
}

}  // namespace
}  // namespace brackwind
