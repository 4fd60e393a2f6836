/*
 * Runs the asset store's functions on small packs in a temporary directory and compares the files
 * they leave behind. The fixture writes files under assets/<pack>; de-duplication and finalizing
 * get only the default pack's path and work on its sibling packs from there. A de-duplicated file
 * lives on as an entry in its pack's alias list, which points to a file in the same pack or in the
 * default one. So the tests check the list's text, its parsed form and the bytes it leads to. The
 * later tests cover the read-only state of finished packs, their removal, and the path and file
 * helpers.
 */
#include <gtest/gtest.h>

#include "assets/asset_store.h"
#include "support/permission_bits.h"

#include <algorithm>
#include <map>

#include "sdl/file_system.h"
#include "support/temp_dir.h"
#include "support/pack_entry_at.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// GoogleTest builds a new fixture for each test, so every test starts with an empty dir_ and
// creates just the packs it needs. A pack exists on disk only once something is put into it.
class AssetStoreTest : public ::testing::Test {
 protected:
  fs::path Pack(std::string_view name) const { return dir_ / "assets" / name; }
  fs::path Default() const { return Pack("default"); }
  void Put(std::string_view pack, std::string_view relative, std::string_view bytes) {
    WriteFile(Pack(pack) / relative, bytes);
  }
  std::string Aliases(std::string_view pack) const { return ReadFile(Pack(pack) / kAssetAliasesFileName); }

  // Every file of every pack by pack and relative path.
  std::map<std::pair<std::string, fs::path>, std::string> Snapshot() const {
    std::map<std::pair<std::string, fs::path>, std::string> files;
    for (std::string_view pack : {"default", "hale", "eur", "jpn"}) {
      // recursive_directory_iterator throws when its directory is missing, and a test need not
      // create all four packs.
      if (!fs::is_directory(Pack(pack))) {
        continue;
      }
      for (const auto& entry : fs::recursive_directory_iterator(Pack(pack))) {
        if (entry.is_regular_file()) {
          // The path is kept relative to the pack because alias lists name files that way; the
          // de-duplication test looks its aliases up by this key.
          files[{std::string(pack), entry.path().lexically_relative(Pack(pack))}] = ReadFile(entry.path());
        }
      }
    }
    return files;
  }

  TempDir dir_{"asset-store"};
};

TEST_F(AssetStoreTest, PacksWithoutDuplicatesAreLeftAlone) {
  Put("default", "a.png", "one");
  Put("hale", "a.png", "two");
  Put("eur", "b.bin", "three");
  const auto stats = DeduplicateAssets(Default());
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(stats.has_value()) << stats.error();
  EXPECT_EQ(stats->filesRemoved, 0u);
  EXPECT_EQ(stats->bytesRemoved, 0u);
  // A pack with nothing to alias gets no list at all, not an empty one.
  for (std::string_view pack : {"default", "hale", "eur"}) {
    EXPECT_FALSE(fs::exists(Pack(pack) / kAssetAliasesFileName)) << pack;
  }
}

TEST_F(AssetStoreTest, DuplicatesBecomeAliasesThatResolveToTheSameBytes) {
  Put("default", "img/a.png", "AAAA");
  Put("default", "img/z.png", "AAAA");             // self alias in the default pack
  Put("default", "model.gltf", "MODEL");
  Put("hale", "cars/model.gltf", "MODEL");         // default alias to the default pack's copy
  Put("hale", "s1.wav", "SOUND");
  Put("hale", "s2.wav", "SOUND");                  // self alias, later redirected to the shared store
  Put("eur", "e.wav", "SOUND");                    // moves hale's s1.wav to the shared store
  Put("jpn", "j.wav", "SOUND");                    // a further copy: no move
  Put("eur", "pic.png", "PIC");
  Put("jpn", "pic.png", "PIC");                    // shared between two non-default packs
  Put("default", "pack.json", "{}");
  Put("hale", "pack.json", "{}");                  // never de-duplicated
  // Both records hold the same bytes, so jpn's copy is still there at the end only because
  // de-duplication passes over this file, as it does over pack.json.
  Put("eur", "n64/base/cartridge.ini", "[Cartridge]\r\nRegion=eur\r\n");
  Put("jpn", "n64/base/cartridge.ini", "[Cartridge]\r\nRegion=eur\r\n");
  const auto before = Snapshot();

  const auto stats = DeduplicateAssets(Default());
  ASSERT_TRUE(stats.has_value()) << stats.error();
  // The first copy of each content stays (hale's s1.wav only moves).
  EXPECT_EQ(stats->filesRemoved, 6u);
  // The terms are img/z.png (4), cars/model.gltf, s2.wav, e.wav and j.wav (5 each) and one pic.png
  // (3): 27 bytes in six files.
  EXPECT_EQ(stats->bytesRemoved, 4u + 5u + 5u + 5u + 5u + 3u);

  EXPECT_EQ(Aliases("default"), "brackwind-asset-aliases 1\nself \"img/z.png\" \"img/a.png\"\nend\n");
  // The entries stand in the order they were made, not sorted. s2.wav was listed first, as an
  // alias of s1.wav; when s1.wav moved to the shared store, that entry was redirected in place and
  // s1.wav's own was added after it.
  EXPECT_EQ(Aliases("hale"),
            "brackwind-asset-aliases 1\n"
            "default \"cars/model.gltf\" \"model.gltf\"\n"
            "default \"s2.wav\" \"shared/0.wav\"\n"
            "default \"s1.wav\" \"shared/0.wav\"\n"
            "end\n");
  // Shared files are numbered in the order their contents are moved, and keep their extension:
  // SOUND becomes 0.wav and PIC becomes 1.png.
  EXPECT_EQ(ReadFile(Default() / "shared" / "0.wav"), "SOUND");
  EXPECT_EQ(ReadFile(Default() / "shared" / "1.png"), "PIC");
  EXPECT_TRUE(fs::exists(Pack("hale") / "pack.json"));
  EXPECT_TRUE(fs::exists(Pack("jpn") / "n64/base/cartridge.ini"));

  // Every file that was there is still there, or its alias resolves to the
  // same bytes.
  std::map<std::string, std::vector<AssetAlias>> aliases;
  for (std::string_view pack : {"default", "hale", "eur", "jpn"}) {
    auto read = ReadAssetAliases(Pack(pack), Default());
    ASSERT_TRUE(read.has_value()) << read.error();
    aliases[std::string(pack)] = *read;
  }
  for (const auto& [key, bytes] : before) {
    const auto& [pack, relative] = key;
    // A kept file must still hold its old bytes. A file that is gone, including hale's moved
    // s1.wav, has to be found through its pack's alias list.
    if (fs::exists(Pack(pack) / relative)) {
      EXPECT_EQ(ReadFile(Pack(pack) / relative), bytes) << pack << '/' << relative;
      continue;
    }
    const auto& list = aliases[pack];
    auto alias = std::ranges::find(list, relative, &AssetAlias::alias);
    ASSERT_NE(alias, list.end()) << pack << '/' << relative << " vanished";
    // An alias target is relative to a pack, and targetInDefault says which: the default pack when
    // set, the alias's own pack otherwise.
    const fs::path target = (alias->targetInDefault ? Default() : Pack(pack)) / alias->target;
    EXPECT_EQ(ReadFile(target), bytes) << pack << '/' << relative;
  }

  // A second run is an error, not a run that finds nothing, so de-duplication has to happen once
  // per set of packs.
  const auto again = DeduplicateAssets(Default());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Asset files have already been deduplicated.");
}

// 0.png already exists as an ordinary file of the default pack and must not be overwritten. NEW
// therefore takes number 1, and BARE, the next content to move, takes 2.
TEST_F(AssetStoreTest, SharedStoreSkipsTakenNumbers) {
  Put("default", "shared/0.png", "OLD");
  Put("hale", "x.png", "NEW");
  Put("eur", "y.png", "NEW");
  Put("jpn", "noext", "BARE");
  Put("eur", "bare", "BARE");
  ASSERT_TRUE(DeduplicateAssets(Default()).has_value());
  EXPECT_EQ(ReadFile(Default() / "shared" / "0.png"), "OLD");
  EXPECT_EQ(ReadFile(Default() / "shared" / "1.png"), "NEW");
  EXPECT_EQ(ReadFile(Default() / "shared" / "2"), "BARE");  // a file without extension: the bare number
}

TEST_F(AssetStoreTest, SymbolicLinksAreRefused) {
  Put("default", "a.png", "A");
  fs::create_directories(Pack("eur"));
  // The link leads to a regular file inside the default pack, so it is refused for being a link
  // and not for where it points.
  fs::create_symlink(Default() / "a.png", Pack("eur") / "link.png");
  const auto stats = DeduplicateAssets(Default());
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error(), "Generated assets must not include symbolic links.");
  EXPECT_EQ(FinalizeGeneratedAssets(Default()), "Generated assets must not include symbolic links.");
}

// Every case rewrites the list of the same pack, whose files stay as set up here: t.png, a file
// with a quote and a backslash in its name, and a directory. The alias names in the valid cases
// have no file on disk, since an alias stands in for a file that is gone.
TEST_F(AssetStoreTest, AliasFilesAreValidated) {
  Put("default", "shared/0.png", "S");
  Put("hale", "t.png", "T");
  Put("hale", "odd \"name\\.png", "Q");
  fs::create_directories(Pack("hale") / "dir");
  const std::string head = "brackwind-asset-aliases 1\n";

  // Most invalid entries break one rule of an otherwise good list. For "target in wrong pack",
  // shared/0.png exists, but in the default pack, while "self" looks in hale. In the two ancestor
  // cases "a" would have to be both a file and the directory holding b/c.png, whichever is listed
  // first.
  const struct {
    std::string_view label;
    std::string text;
    bool valid;
  } cases[] = {
      {"plain", head + "self \"a.png\" \"t.png\"\ndefault \"b/c.png\" \"shared/0.png\"\nend\n", true},
      {"blank lines after end", head + "self \"a.png\" \"t.png\"\nend\n\n\r\n  \n", true},
      {"escapes and bare tokens", head + "self x.png \"odd \\\"name\\\\.png\"\tself\n y.png t.png end", true},
      {"empty list", head + "end\n", true},
      {"version 2", "brackwind-asset-aliases 2\nend\n", false},
      {"wrong magic", "brackwind-aliases 1\nend\n", false},
      {"no end", head + "self \"a.png\" \"t.png\"\n", false},
      {"text after end", head + "end\nx\n", false},
      {"unknown kind", head + "other \"a.png\" \"t.png\"\nend\n", false},
      {"target is a directory", head + "self \"a.png\" \"dir\"\nend\n", false},
      {"target missing", head + "self \"a.png\" \"none.png\"\nend\n", false},
      {"target in wrong pack", head + "self \"a.png\" \"shared/0.png\"\nend\n", false},
      {"alias exists", head + "self \"t.png\" \"t.png\"\nend\n", false},
      {"alias is a directory", head + "self \"dir\" \"t.png\"\nend\n", false},
      {"alias below a file", head + "self \"t.png/x\" \"t.png\"\nend\n", false},
      {"ancestor first", head + "self \"a\" \"t.png\"\nself \"a/b/c.png\" \"t.png\"\nend\n", false},
      {"ancestor last", head + "self \"a/b/c.png\" \"t.png\"\nself \"a\" \"t.png\"\nend\n", false},
      {"dot-dot alias", head + "self \"../x.png\" \"t.png\"\nend\n", false},
      {"dot-dot target", head + "self \"x.png\" \"../hale/t.png\"\nend\n", false},
      {"dot element", head + "self \"a/./x.png\" \"t.png\"\nend\n", false},
      {"absolute", head + "self \"/tmp/x.png\" \"t.png\"\nend\n", false},
      {"trailing slash", head + "self \"x/\" \"t.png\"\nend\n", false},
      {"empty alias", head + "self \"\" \"t.png\"\nend\n", false},
      {"reserved stamp", head + "self \".layer-stamp\" \"t.png\"\nend\n", false},
      {"reserved alias file", head + "self \"asset-aliases.txt\" \"t.png\"\nend\n", false},
      {"repeated alias", head + "self \"a.png\" \"t.png\"\nself \"a.png\" \"t.png\"\nend\n", false},
      {"unterminated quote", head + "self \"a.png\" \"t.png\nend\n", false},
  };
  // Each broken list gives this one message, whatever is wrong with it, so the table needs no
  // error text of its own.
  const std::string expectedError =
      PathToGenericUtf8(Pack("hale") / kAssetAliasesFileName) + " is not a valid list of asset aliases.";
  for (const auto& c : cases) {
    WriteFile(Pack("hale") / kAssetAliasesFileName, c.text);
    const auto read = ReadAssetAliases(Pack("hale"), Default());
    EXPECT_EQ(read.has_value(), c.valid) << c.label;
    if (!read) {
      EXPECT_EQ(read.error(), expectedError) << c.label;
    }
  }

  // Index 2 is the "escapes and bare tokens" case, so its place in the table matters. It also
  // shows that a line break separates tokens like a space does: "self" and "y.png" stand on
  // different lines.
  WriteFile(Pack("hale") / kAssetAliasesFileName, cases[2].text);
  const auto read = ReadAssetAliases(Pack("hale"), Default());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (std::vector<AssetAlias>{{"x.png", "odd \"name\\.png", false}, {"y.png", "t.png", false}}));
  EXPECT_EQ(ReadAssetAliases(Pack("jpn"), Default()), std::vector<AssetAlias>{});  // no pack, no aliases

  // A list that is there but cannot be read is said to be unreadable, not
  // invalid.
  const fs::path list = Pack("hale") / kAssetAliasesFileName;
  WriteFile(list, head + "end\n");
  fs::permissions(list, fs::perms::none);
  {
    // A process with root's rights can open a file whatever its mode, so the message can be tested
    // only while permission bits really apply. When they cannot, the test fails instead of passing
    // without having checked anything.
    const test::PermissionBitsHold bits;
    if (bits.Active()) {
      EXPECT_EQ(ReadAssetAliases(Pack("hale"), Default()).error(),
                PathToGenericUtf8(list) + " cannot be read (it cannot be opened: Permission denied).");
    } else {
      ADD_FAILURE() << "permission bits cannot be made to hold for this thread";
    }
  }
  fs::permissions(list, fs::perms::owner_all);
}

// symlink_status does not follow links, so for a link this gives the mode of the link itself.
fs::perms Mode(const fs::path& path) { return fs::symlink_status(path).permissions(); }
constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

TEST_F(AssetStoreTest, FinalizeMakesPacksReadOnlyAndDropsEmptyDirectories) {
  Put("default", "cars/car.gltf", "C");
  Put("eur", "x.bin", "X");
  // The three directories are nested and hold no file, so the outer ones become empty only after
  // the inner ones are removed. Removal has to work from the deepest upwards.
  fs::create_directories(Default() / "empty" / "deeper" / "deepest");
  fs::create_directories(Pack("jpn"));  // an empty pack stays
  // The file starts with full permissions, so the write bits found missing below were taken away
  // by finalizing.
  fs::permissions(Default() / "cars" / "car.gltf", fs::perms::all);

  ASSERT_EQ(FinalizeGeneratedAssets(Default()), std::nullopt);
  EXPECT_FALSE(fs::exists(Default() / "empty"));
  EXPECT_TRUE(fs::is_directory(Pack("jpn")));
  for (const fs::path& path : {Default(), Default() / "cars", Default() / "cars" / "car.gltf", Pack("eur"),
                               Pack("eur") / "x.bin", Pack("jpn")}) {
    EXPECT_EQ(Mode(path) & kWrite, fs::perms::none) << path;
  }
  EXPECT_NE(Mode(Default() / "cars" / "car.gltf") & fs::perms::owner_read, fs::perms::none);

  // On POSIX systems, deleting an entry needs write permission on the directory that holds it.
  // RemoveTree therefore has to give finalized directories that permission back before it can
  // empty them.
  std::error_code ec;
  RemoveTree(dir_ / "assets", ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(dir_ / "assets"));
}

TEST_F(AssetStoreTest, RemoveTreeNeverFollowsLinks) {
  std::error_code ec;
  // A path that does not exist counts as removed, not as an error.
  RemoveTree(dir_ / "missing", ec);
  EXPECT_FALSE(ec);

  // Outside the tree: a directory and a read-only file that the tree links to.
  WriteFile(dir_ / "outside" / "keep.txt", "K");
  WriteFile(dir_ / "outside" / "shared.txt", "S");
  fs::permissions(dir_ / "outside" / "shared.txt", kWrite, fs::perm_options::remove);
  const fs::path tree = dir_ / "tree";
  WriteFile(tree / "sub" / "file.txt", "F");
  fs::create_directory_symlink(dir_ / "outside", tree / "sub" / "link");
  // A hard link shares its mode with the other names of the file. Making hard.txt writable before
  // deleting it would also make outside/shared.txt writable, which the mode check after the
  // removal would show.
  fs::create_hard_link(dir_ / "outside" / "shared.txt", tree / "hard.txt");
  // Write permission goes last, once the links are in place, because adding an entry to a
  // directory needs it.
  fs::permissions(tree / "sub", kWrite, fs::perm_options::remove);
  fs::permissions(tree, kWrite, fs::perm_options::remove);

  RemoveTree(tree, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(ReadFile(dir_ / "outside" / "keep.txt"), "K");
  EXPECT_EQ(Mode(dir_ / "outside" / "shared.txt") & kWrite, fs::perms::none);

  // Here the path to remove is itself a link: the link has to go and the directory behind it has
  // to stay.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "dirlink");
  RemoveTree(dir_ / "dirlink", ec);
  EXPECT_FALSE(ec);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dirlink")));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "keep.txt"));
}

TEST(AssetPathTest, SafeRelativePaths) {
  // Dots are refused only when "." or ".." is a whole path element, so "..a", "a.." and ".hidden"
  // pass.
  for (const char* good : {"a", "a/b.png", "shared/0.png", "..a", "a..", ".hidden/x"}) {
    EXPECT_TRUE(IsSafeRelativePath(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "a/../b", "./a", "a/.", "a/", "/a", "../a"}) {
    EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
  }
  // The length of 3 keeps the NUL byte in the string; without it the text would end at "a", which
  // is a good path.
  EXPECT_FALSE(IsSafeRelativePath(fs::path(std::string("a\0b", 3))));
  EXPECT_EQ(PathToGenericUtf8("a\\b/c"), "a/b/c");
  EXPECT_EQ(PathFromUtf8("\xc3\xa9t\xc3\xa9"), fs::path(u8"été"));
}

TEST(AssetPathTest, ReadFileTextReportsMissingFiles) {
  TempDir dir;
  // The five bytes include a NUL and a CRLF, so a reader that stopped at the NUL or translated
  // line ends would return something else.
  WriteFile(dir / "f", std::string("a\0b\r\n", 5));
  EXPECT_EQ(ReadFileText(test::EntryAt(dir / "f")), std::string("a\0b\r\n", 5));
  EXPECT_EQ(ReadFileText(test::EntryAt(dir / "none")).error(), "Cannot read " + PathToGenericUtf8(dir / "none") + ".");
}

}  // namespace
}  // namespace brackwind
