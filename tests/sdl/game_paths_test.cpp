/*
 * Checks how the program picks its configuration, data, state and cache directories, and the small
 * path helpers around that choice. The first tests feed XdgDirectories a made-up environment, so
 * the result does not depend on the machine. The fixture tests then hand ResolveGamePaths a
 * platform answer plus a program folder and a launch folder, and see which parts of that answer
 * get replaced. Those tests build real folders under a temporary root, because the outcome depends
 * on which files exist and can be written. The remaining tests cover stored setting paths,
 * hashing, first lines, path order and share directories.
 */
#include <gtest/gtest.h>

#include "sdl/game_paths.h"

#include <map>

#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

// The returned reader owns its map, so it stays valid after the call that built it has ended.
EnvironmentReader FakeEnvironment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    // An absent name gives nullopt while a name mapped to "" gives an empty string, so a test can
    // tell unset from set but empty.
    if (it == values.end()) {
      return std::nullopt;
    }
    return it->second;
  };
}

TEST(XdgDirectories, VariablesWinAndHomeFillsTheRest) {
  // One variable is in each state: XDG_CONFIG_HOME is absolute and used as it is, XDG_DATA_HOME is
  // missing, XDG_STATE_HOME is empty and XDG_CACHE_HOME is relative. The last three all fall back
  // to folders under HOME.
  std::optional<GamePaths> paths = XdgDirectories(
      FakeEnvironment({{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_CACHE_HOME", "relative/cache"},
                       {"XDG_STATE_HOME", ""}}),
      "Brackwind");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->configDirectory, "/cfg/Brackwind");
  EXPECT_EQ(paths->dataDirectory, "/home/p/.local/share/Brackwind");
  EXPECT_EQ(paths->stateDirectory, "/home/p/.local/state/Brackwind");  // empty counts as unset
  EXPECT_EQ(paths->cacheDirectory, "/home/p/.cache/Brackwind");        // relative counts as unset
  EXPECT_FALSE(paths->portableConfig || paths->portableData);
}

TEST(XdgDirectories, NothingWithoutAnAbsoluteHomeForAMissingVariable) {
  // A relative HOME is as useless as none: both leave the missing variables without a fallback,
  // and the result is empty rather than partly filled.
  EXPECT_FALSE(XdgDirectories(FakeEnvironment({}), "Brackwind"));
  EXPECT_FALSE(XdgDirectories(FakeEnvironment({{"HOME", "home/p"}}), "Brackwind"));
  // Every variable set: no HOME needed.
  EXPECT_TRUE(XdgDirectories(FakeEnvironment({{"XDG_CONFIG_HOME", "/a"}, {"XDG_DATA_HOME", "/b"},
                                              {"XDG_STATE_HOME", "/c"}, {"XDG_CACHE_HOME", "/d"}}),
                             "Brackwind"));
}

class ResolveGamePathsTest : public ::testing::Test {
 protected:
  // Must stay declared before platform_, whose initializer reads it; members are initialized in
  // order of declaration.
  TempDir root_{"paths"};
  // These are only names under the root, and none of the four folders is created here. Both
  // portable flags start false, so a true flag in a result must come from ResolveGamePaths.
  GamePaths platform_{root_ / "cfg", root_ / "data", root_ / "state", root_ / "cache", false, false};
};

TEST_F(ResolveGamePathsTest, NothingFoundGivesThePlatformAndNoWriteTest) {
  const fs::path program = root_ / "program";
  fs::create_directories(program);
  // The owner may list and enter the folder but not write to it. Since it holds neither assets nor
  // settings, it must be passed over without being probed.
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec);  // would fail any check
  std::expected<GamePaths, std::string> result = ResolveGamePaths(platform_, program, root_ / "launch");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, platform_);
}

TEST_F(ResolveGamePathsTest, DataBesideTheProgramAndSettingsInTheLaunchDirectory) {
  const fs::path program = root_ / "program";
  const fs::path launch = root_ / "launch";
  fs::create_directories(program / "assets");
  // An empty settings file is enough, since its presence marks the folder and not its content.
  WriteFile(launch / "HaleRally.ini", "");
  std::expected<GamePaths, std::string> result = ResolveGamePaths(platform_, program, launch);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->configDirectory, launch);
  EXPECT_EQ(result->dataDirectory, program);
  // State and cache follow the data directory, here the program folder, and not the launch folder
  // that won the configuration.
  EXPECT_EQ(result->stateDirectory, program / "state");
  EXPECT_EQ(result->cacheDirectory, program / "cache");
  EXPECT_TRUE(result->portableConfig);
  EXPECT_TRUE(result->portableData);
  // The write tests leave nothing behind.
  for (const fs::path& dir : {program, launch}) {
    // Looks at the direct entries of both adopted folders, where a leftover probe file would show
    // by its name prefix.
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".brackwind-write-check-")) << entry.path();
    }
  }
}

TEST_F(ResolveGamePathsTest, LaunchDirectoryBrackwindDataComesBeforeTheLaunchDirectory) {
  const fs::path launch = root_ / "launch";
  // Both places hold a valid pack, so only the order of preference can decide between them.
  WriteFile(launch / "BrackwindData" / "assets" / "default" / "pack.json", "{}");
  WriteFile(launch / "assets" / "default" / "pack.json", "{}");
  std::expected<GamePaths, std::string> result = ResolveGamePaths(platform_, fs::path(), launch);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dataDirectory, launch / "BrackwindData");
  // Configuration and data are chosen separately: with no HaleRally.ini in the launch folder, the
  // platform's configuration directory stays although the data moved.
  EXPECT_EQ(result->configDirectory, platform_.configDirectory);
  EXPECT_FALSE(result->portableConfig);
}

// Any folder a terminal stands in may hold an "assets" directory (a web
// site's, a build's); only one that holds a pack of the program's makes the
// launch folder a data directory. Beside the program an "assets" folder is
// always the program's own.
TEST_F(ResolveGamePathsTest, ALaunchFolderIsAdoptedForDataOnlyWithAPackInItsAssets) {
  const fs::path launch = root_ / "launch";
  WriteFile(launch / "assets" / "css" / "site.css", "css");
  WriteFile(launch / "assets" / "pack.json", "{}");  // a file beside the folders, not a pack
  WriteFile(launch / "BrackwindData" / "assets" / "notes.txt", "x");
  EXPECT_EQ(*ResolveGamePaths(platform_, fs::path(), launch), platform_);

  // The decoys above stay in place, so this one pack.json, one folder below assets, is what
  // changes the answer.
  WriteFile(launch / "assets" / "mine" / "pack.json", "{}");
  std::expected<GamePaths, std::string> adopted = ResolveGamePaths(platform_, fs::path(), launch);
  ASSERT_TRUE(adopted) << adopted.error();
  EXPECT_EQ(adopted->dataDirectory, launch);
  EXPECT_TRUE(adopted->portableData);

  // The settings file alone still makes a launch folder the configuration's.
  const fs::path other = root_ / "other";
  WriteFile(other / "HaleRally.ini", "");
  fs::create_directories(other / "assets");
  std::expected<GamePaths, std::string> config = ResolveGamePaths(platform_, fs::path(), other);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->configDirectory, other);
  EXPECT_EQ(config->dataDirectory, platform_.dataDirectory);

  // An empty "assets" beside the program is the program's.
  const fs::path program = root_ / "program";
  fs::create_directories(program / "assets");
  // The launch folder still holds the pack written above, so this also shows that the program's
  // folder is preferred to it.
  EXPECT_EQ(ResolveGamePaths(platform_, program, launch)->dataDirectory, program);
}

TEST_F(ResolveGamePathsTest, ReadOnlySettingsFileIsRefusedInAWritableDirectory) {
  const fs::path program = root_ / "program";
  WriteFile(program / "HaleRally.ini", "");
  // The folder itself stays writable, so creating a probe file in it would succeed; the refusal
  // has to come from looking at the settings file too. The error names the folder, not the file.
  fs::permissions(program / "HaleRally.ini", fs::perms::owner_read | fs::perms::group_read);
  std::expected<GamePaths, std::string> result = ResolveGamePaths(platform_, program, fs::path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Portable files cannot be written in " + program.string() + ".");
}

TEST_F(ResolveGamePathsTest, EmptyLaunchTriesOnlyTheCandidateAndRelativeCandidatesAreSkipped) {
  const fs::path launch = root_ / "launch";
  fs::create_directories(launch / "assets");
  // The launch folder has assets but is not passed in, and the program folder does not exist, so
  // nothing can be adopted.
  EXPECT_EQ(*ResolveGamePaths(platform_, root_ / "program", fs::path()), platform_);

  // A relative candidate that exists relative to the current directory
  // must not be used.
  const fs::path previous = fs::current_path();
  // The current directory belongs to the whole process, so it is put back before the assertions; a
  // failing ASSERT_TRUE returns at once and would leave later tests in the temporary folder.
  fs::current_path(launch);
  fs::create_directories("rel/assets");
  std::expected<GamePaths, std::string> result = ResolveGamePaths(platform_, "rel", fs::path());
  fs::current_path(previous);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, platform_);
}

TEST_F(ResolveGamePathsTest, CreateGamePathDirectoriesReportsAFileInTheWay) {
  EXPECT_TRUE(CreateGamePathDirectories(platform_));
  EXPECT_TRUE(fs::is_directory(platform_.cacheDirectory));
  // The first call has already made the four folders, so existing directories are no obstacle and
  // only the file in place of the state directory can cause the failure.
  GamePaths blocked = platform_;
  WriteFile(root_ / "file", "x");
  blocked.stateDirectory = root_ / "file";
  EXPECT_FALSE(CreateGamePathDirectories(blocked));
}

TEST(SettingPaths, RelativizeAndResolve) {
  const fs::path base = "/games/brackwind";
  const fs::path home = "/home/p";
  struct Case {
    fs::path path;
    fs::path stored;
  };
  // Each path goes both ways. One below base is stored relative to it, one below home gets "~/",
  // and one outside both climbs out of base: /games/other/x.iso becomes ../other/x.iso.
  for (const Case& c : {Case{"/games/brackwind/discs/hale.cue", "discs/hale.cue"},
                        Case{"/home/p/roms/usa.z64", "~/roms/usa.z64"},
                        Case{"/games/other/x.iso", "../other/x.iso"}}) {
    const fs::path stored = RelativizeSettingPath(c.path, base, home);
    EXPECT_EQ(stored, c.stored) << c.path;
    EXPECT_EQ(ResolveSettingPath(stored, base, home), c.path) << c.path;
  }
  EXPECT_EQ(RelativizeSettingPath("relative/x", base, home), "relative/x");
  EXPECT_EQ(ResolveSettingPath("/abs/x", base, home), "/abs/x");
  // With no home known, the "~" cannot be expanded and the path comes back unchanged instead of
  // being joined to base.
  EXPECT_EQ(ResolveSettingPath("~/x", base, fs::path()), "~/x");
  // The result is normalized: "./" disappears and "b/.." cancels out, leaving a/c below base.
  EXPECT_EQ(ResolveSettingPath("a/./b/../c", base, home), "/games/brackwind/a/c");
}

TEST(SmallHelpers, HashFirstLineComparisonAndShareDirectories) {
  // Empty input returns the FNV-1a starting value untouched; "a" then checks one round of xor and
  // multiply.
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);

  TempDir dir("first-line");
  WriteFile(dir / "two", "first\nsecond\n");
  WriteFile(dir / "one", "only");
  // The newline is not part of the result, a last line without one still counts, and a missing
  // file reads as empty rather than as an error.
  EXPECT_EQ(ReadFirstLine(dir / "two"), "first");
  EXPECT_EQ(ReadFirstLine(dir / "one"), "only");
  EXPECT_EQ(ReadFirstLine(dir / "missing"), "");

  EXPECT_EQ(ComparePaths("/a/b", "/a/c"), -1);
  EXPECT_EQ(ComparePaths("/a/b", "/a/b"), 0);
  // When one path is the beginning of the other, the longer one sorts after it.
  EXPECT_EQ(ComparePaths("/a/b/c", "/a/b"), 1);

  // The trailing slash on the base must not matter: bin is swapped for share/brackwind beside it.
  // Without a base only the second, fixed entry remains.
  const std::vector<fs::path> withBase = ShareDirectories("/opt/brackwind/bin/");
  ASSERT_EQ(withBase.size(), 2u);
  EXPECT_EQ(withBase[0], "/opt/brackwind/share/brackwind");
  const std::vector<fs::path> withoutBase = ShareDirectories(fs::path());
  ASSERT_EQ(withoutBase.size(), 1u);
  EXPECT_EQ(withoutBase[0], withBase[1]);
  EXPECT_EQ(withoutBase[0].filename(), "brackwind");
}

}  // namespace
}  // namespace brackwind
