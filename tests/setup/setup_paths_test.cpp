// Path texts and the browser's listing of one directory.
#include <gtest/gtest.h>

#include "setup/setup_paths.h"

#include "support/temp_dir.h"
#include "sdl/text.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

TEST(SetupPaths, HomeExpansionAndExtensions) {
  EXPECT_EQ(ExpandHomePath("~", "/home/u"), fs::path("/home/u"));
  EXPECT_EQ(ExpandHomePath("~/Downloads", "/home/u"), fs::path("/home/u/Downloads"));
  // Only "~" alone or followed by a slash stands for home; another user's "~other" stays as typed,
  // as does every path when home is empty.
  EXPECT_EQ(ExpandHomePath("~other/x", "/home/u"), fs::path("~other/x"));
  EXPECT_EQ(ExpandHomePath("~/x", ""), fs::path("~/x"));
  EXPECT_EQ(ExpandHomePath("/abs/~/x", "/home/u"), fs::path("/abs/~/x"));
  EXPECT_EQ(HomeRelativePath("/home/u/games/disc.cue", "/home/u"), fs::path("~/games/disc.cue"));
  EXPECT_EQ(HomeRelativePath("/home/u", "/home/u/"), fs::path("~"));
  // "/home/u" is a textual prefix here but not a parent directory, so the match has to end at a
  // path component.
  EXPECT_EQ(HomeRelativePath("/home/user2/x", "/home/u"), fs::path("/home/user2/x"));
  EXPECT_EQ(HomeRelativePath("/x", ""), fs::path("/x"));

  EXPECT_EQ(LowerExtension("/a/GAME.Z64"), ".z64");
  EXPECT_EQ(LowerExtension("/a.b/name"), "");
  EXPECT_EQ(LowerExtension(".hidden"), "");
  EXPECT_EQ(LowerExtension("name."), ".");
  EXPECT_EQ(LowerExtension(".."), "");
  EXPECT_EQ(LowerExtension("x.tar.GZ"), ".gz");
  // The two bytes of a UTF-8 capital E acute pass through unchanged; only ASCII letters are
  // lowered.
  EXPECT_EQ(LowerAscii("AbC\xC3\x89z"), "abc\xC3\x89z");
  EXPECT_TRUE(IsDiscImageExtension(".cue"));
  // The check expects an extension already lowered, as LowerExtension returns it.
  EXPECT_FALSE(IsDiscImageExtension(".CUE"));
  EXPECT_FALSE(IsDiscImageExtension(".z64"));
}

TEST(SetupPaths, ListingSortsFiltersAndSkipsHiddenNames) {
  test::TempDir dir("listing");
  // "a.Z64" and "A.z64" are separate files only on a case-sensitive file system, which the counts
  // below rely on.
  for (const char* file : {"b.z64", "a.Z64", "A.z64", "notes.txt", ".hidden.z64", "c.v64"}) {
    test::WriteFile(dir / file, "x");
  }
  fs::create_directories(dir / "Sub");
  fs::create_directories(dir / "alpha");
  fs::create_directories(dir / ".git");
  fs::create_directory_symlink(dir / "alpha", dir / "link");

  const std::vector<std::string_view> roms = {".n64", ".v64", ".z64"};
  const auto listing = ListBrowserDirectory(dir.path(), roms, false);
  ASSERT_TRUE(listing);
  std::vector<std::string> shown;
  for (const BrowserEntry& entry : *listing) {
    shown.push_back(entry.display);
  }
  // Parent first, then directories, then files, each group sorted without regard to case: plain
  // byte order would put "Sub" before "alpha". Names equal but for case fall back to byte order,
  // so "A.z64" precedes "a.Z64". The link to a directory counts as a directory.
  EXPECT_EQ(shown, (std::vector<std::string>{"..", "[alpha]", "[link]", "[Sub]", "A.z64", "a.Z64", "b.z64", "c.v64"}));
  EXPECT_EQ((*listing)[0].kind, BrowserEntryKind::kParent);
  EXPECT_EQ((*listing)[0].path, dir.path().parent_path());
  EXPECT_EQ((*listing)[1].path, dir / "alpha");
  EXPECT_EQ((*listing)[4].kind, BrowserEntryKind::kFile);

  // A trailing separator lists the same; no filter lists every file; the
  // directories-only flag lists none.
  const auto slash = ListBrowserDirectory(dir.path().string() + "/", roms, false);
  ASSERT_TRUE(slash);
  // parent_path() of a path ending in a slash is the directory itself, so the slash must be
  // dropped before the parent is taken.
  EXPECT_EQ(slash->front().path, dir.path().parent_path());
  EXPECT_EQ(slash->size(), listing->size());
  // Four directory rows, counting "..", plus five visible files, notes.txt now among them.
  EXPECT_EQ(ListBrowserDirectory(dir.path(), {}, false)->size(), 9u);
  EXPECT_EQ(ListBrowserDirectory(dir.path(), {}, true)->size(), 4u);

  const auto root = ListBrowserDirectory("/", {}, true);
  ASSERT_TRUE(root);
  // The root has no parent, so its listing must not open with "..".
  EXPECT_TRUE(root->empty() || root->front().kind == BrowserEntryKind::kDirectory);
  // A missing path and a regular file give no listing at all, as distinct from an empty one.
  EXPECT_FALSE(ListBrowserDirectory(dir / "missing", {}, false));
  EXPECT_FALSE(ListBrowserDirectory(dir / "b.z64", {}, false));
}

}  // namespace
}  // namespace brackwind
