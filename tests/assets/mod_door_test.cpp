#include <gtest/gtest.h>

#include "assets/mod_door.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assets/asset_store.h"
#include "assets/layered_tree.h"
#include "assets/pack_directories.h"
#include "sdl/refused_files.h"
#include "support/permission_bits.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Imported packs as the door compares a mod with them (a file, a folder, a
// description and an alias of the import's own), and a mod that passes.
class ModDoorTest : public ::testing::Test {
 protected:
  ModDoorTest() {
    WriteFile(Default() / "pack.json", "{\"version\": 1}");
    WriteFile(Default() / "n64/base/cartridge.ini", "[Cartridge]\r\nRegion=usa\r\n");
    WriteFile(Default() / "n64/base/data/menus.json", "{}");
    WriteFile(Default() / "n64/base/cars/type-ce/model.gltf", "{}");
    WriteFile(Default() / "fonts/base/fonts.json", "{\"base\": true}");
    WriteFile(Default() / "tracks/desert-kept.trk", "TRACK");
    // The import keeps one copy of a file and names the others by alias.
    WriteFile(Default() / kAssetAliasesFileName,
              "brackwind-asset-aliases 1\nself \"fonts/usa/fonts.json\" \"fonts/base/fonts.json\"\n"
              "self \"tracks/desert.trk\" \"tracks/desert-kept.trk\"\nend\n");
    WriteFile(data_ / "assets/eur/n64/base/cartridge.ini", "[Cartridge]\r\nRegion=eur\r\n");
    WriteFile(data_ / "assets/eur/n64/base/data/eur-only.json", "{}");
    WriteFile(Mod() / "pack.json", "{\"mainMenuTitle\": \"MOD\"}");
    WriteFile(Mod() / "n64/base/data/g_Own.png", "own");
    WriteFile(Mod() / "big.png", "big");
  }
  // A folder a row made unreadable goes with the test's folder.
  ~ModDoorTest() override { OpenEverything(); }

  // Gives the owner back every permission below the test's folder.
  void OpenEverything() const {
    std::error_code ec;
    fs::recursive_directory_iterator walk(dir_.path(), ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
      std::error_code each;
      if (!walk->is_symlink(each)) fs::permissions(walk->path(), fs::perms::owner_all, fs::perm_options::add, each);
    }
  }

  fs::path Default() const { return data_ / "assets" / "default"; }
  fs::path Mod() const { return data_ / "assets" / "mymod"; }
  std::expected<fs::path, AssetTreeRefusal> Prepare(std::string_view pack = "mymod", std::string_view region = "") {
    return PrepareAssetSearch(data_, cache_, pack, {}, region);
  }
  PackTreeOrigin Origin(const fs::path& tree, std::string_view pack, std::string_view overlay = "") const {
    return PackTreeOrigin{std::string(pack), std::string(overlay), data_, {}, tree};
  }

  TempDir dir_{"mod-door"};
  fs::path data_ = dir_ / "data";
  fs::path cache_ = dir_ / "cache";
};

// A file of `size` bytes that takes no room on the disk.
void MakeSparse(const fs::path& path, uint64_t size) {
  WriteFile(path, "");
  fs::resize_file(path, size);
}

void Link(const fs::path& target, const fs::path& link) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

// Every kind of entry a reader must never meet, each put into a mod whose
// tree was built and stamped before: the tree is built again, the mod is
// refused at the door, and the player reads the entry by its place in the
// mod. Nothing of the mod enters a tree while it is refused.
TEST_F(ModDoorTest, EachEntryAReaderCannotUseRefusesTheMod) {
  const fs::path mod = Mod();
  const fs::path outside = dir_ / "outside.json";
  WriteFile(outside, "{}");
  const struct Row {
    const char* what;
    std::function<void()> damage;
    const char* shown;
    std::string reason;
    RefusedEntry entry = RefusedEntry::kFile;
    bool permissionBits = false;  // met only where permission bits hold
  } rows[] = {
      {"a folder in place of a file", [&] { fs::create_directories(mod / "n64/base/data/menus.json/x"); },
       "n64/base/data/menus.json", "it is a folder where the game reads a file", RefusedEntry::kFolder},
      {"a file in place of a folder", [&] { WriteFile(mod / "n64/base/cars", "x"); }, "n64/base/cars",
       "it is a file where the game reads a folder"},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo((mod / "n64/base/data/menus.json").c_str(), 0644), 0); },
       "n64/base/data/menus.json", "it is a named pipe, not a file"},
      {"a socket",
       [&] {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = (mod / "s.sock").string();
         ASSERT_LT(path.size(), sizeof(address.sun_path));
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
         ::close(fd);
       },
       "s.sock", "it is a socket, not a file"},
      {"a link to the process's memory", [&] { Link("/proc/self/mem", mod / "n64/base/data/menus.json"); },
       "n64/base/data/menus.json", "it is a link that leads out of the mod", RefusedEntry::kLink},
      {"a relative link out of the mod", [&] { Link("../../../../../../outside.json", mod / "n64/base/data/menus.json"); },
       "n64/base/data/menus.json", "it is a link that leads out of the mod", RefusedEntry::kLink},
      {"a dangling link", [&] { Link(mod / "gone.json", mod / "strings/en-us.json"); }, "strings/en-us.json",
       "it is a link that leads nowhere", RefusedEntry::kLink},
      {"a link to a folder that holds it", [&] { Link(mod / "n64", mod / "n64/base/again"); }, "n64/base/again",
       "it is a link that loops back to n64", RefusedEntry::kLink},
      {"a link to the mod's own folder", [&] { Link(".", mod / "here"); }, "here",
       "it is a link that loops back to the mod's own folder", RefusedEntry::kLink},
      {"two sibling folders linking to each other",
       [&] {
         Link("../b", mod / "a/l");
         Link("../a", mod / "b/l");
       },
       "a/l/l", "it is a link that loops back to a", RefusedEntry::kLink},
      {"a link to itself", [&] { Link("self.png", mod / "self.png"); }, "self.png",
       "it is a link that loops back to itself", RefusedEntry::kLink},
      {"two links leading to each other",
       [&] {
         Link("y.png", mod / "x.png");
         Link("x.png", mod / "y.png");
       },
       "x.png", "it is a link that loops back through links without reaching a file", RefusedEntry::kLink},
      // Longer than the system follows, yet no loop.
      {"a chain of 50 links ending at a file",
       [&] {
         for (int i = 0; i < 50; ++i) Link("c" + std::to_string(i + 1) + ".png", mod / ("c" + std::to_string(i) + ".png"));
         WriteFile(mod / "c50.png", "end");
       },
       "c0.png", "it is a link through more than 40 links, more than the game follows", RefusedEntry::kLink},
      // By its size alone: a sparse file holds nothing to read.
      {"a picture past a picture's limit", [&] { MakeSparse(mod / "n64/base/data/g_Own.png", (64 << 20) + 1); },
       "n64/base/data/g_Own.png", "it holds 65 MiB, more than a picture may hold (64 MiB)"},
      {"pack.json past a description's limit", [&] { MakeSparse(mod / "pack.json", (1 << 20) + 1); }, "pack.json",
       "it holds 2 MiB, more than a pack's description may hold (1 MiB)"},
      {"pack.json that is no JSON", [&] { WriteFile(mod / "pack.json", "{\"mainMenuTitle\": "); }, "pack.json",
       "not valid JSON at line 1, column 19: the file ends there, cut short before its JSON is complete"},
      {"a file of no reader's kind past the most any kind holds",
       [&] { MakeSparse(mod / "notes.bak", (uint64_t{4} << 30) + 1); }, "notes.bak",
       "it holds 4.1 GiB, more than a movie may hold (4 GiB)"},
      // Bounded by what the packs' layout makes of the place, then by the
      // extension wherever it lies.
      {"a settings file of 2 GiB", [&] { MakeSparse(mod / "n64/base/cartridge.ini", uint64_t{2} << 30); },
       "n64/base/cartridge.ini", "it holds 2 GiB, more than a document may hold (32 MiB)"},
      {"the main segment one mebibyte past its bound",
       [&] { MakeSparse(mod / "n64/base/segment.bin", (uint64_t{65} << 20)); }, "n64/base/segment.bin",
       "it holds 65 MiB, more than the cartridge's main segment may hold (64 MiB)"},
      {"the main segment of 2 GiB", [&] { MakeSparse(mod / "n64/base/segment.bin", uint64_t{2} << 30); },
       "n64/base/segment.bin", "it holds 2 GiB, more than the cartridge's main segment may hold (64 MiB)"},
      {"a race's sound of 2 GiB, named in capitals", [&] { MakeSparse(mod / "sfx/ENGINE.WAV", uint64_t{2} << 30); },
       "sfx/ENGINE.WAV", "it holds 2 GiB, more than a sound may hold (64 MiB)"},
      {"a piece of music past its bound", [&] { MakeSparse(mod / "music/menu.wav", (uint64_t{256} << 20) + 1); },
       "music/menu.wav", "it holds 257 MiB, more than a piece of music may hold (256 MiB)"},
      {"a model's buffer one byte past its bound",
       [&] { MakeSparse(mod / "n64/base/cars/type-ce/model.bin", (uint64_t{256} << 20) + 1); },
       "n64/base/cars/type-ce/model.bin", "it holds 257 MiB, more than a model's buffer may hold (256 MiB)"},
      {"a font layout past its bound", [&] { MakeSparse(mod / "fonts/usa/fonts.json", (4 << 20) + 1); },
       "fonts/usa/fonts.json", "it holds 5 MiB, more than a font layout may hold (4 MiB)"},
      {"a car of the race engine past a race file's bound", [&] { MakeSparse(mod / "cars/ce.rca", (64 << 20) + 1); },
       "cars/ce.rca", "it holds 65 MiB, more than a race file may hold (64 MiB)"},
      {"a folder the player cannot list",
       [&] {
         WriteFile(mod / "n64/base/cars/private/model.gltf", "{}");
         fs::permissions(mod / "n64/base/cars/private", fs::perms::none);
       },
       "n64/base/cars/private", "it is a folder the game cannot list", RefusedEntry::kFolder, true},
      {"a folder the player can list but not open",
       [&] {
         WriteFile(mod / "n64/base/cars/shut/model.gltf", "{}");
         fs::permissions(mod / "n64/base/cars/shut", fs::perms::owner_read);
       },
       "n64/base/cars/shut", "it is a folder the game cannot open", RefusedEntry::kFolder, true},
      {"a file the player cannot read", [&] { fs::permissions(mod / "n64/base/data/g_Own.png", fs::perms::none); },
       "n64/base/data/g_Own.png", "the game cannot read it", RefusedEntry::kFile, true},
      {"pack.json of 200,000 nested arrays",
       [&] { WriteFile(mod / "pack.json", std::string(200'000, '[') + std::string(200'000, ']')); }, "pack.json",
       "it nests arrays and objects more than 64 deep"},
      {"pack.json that is JSON but no object", [&] { WriteFile(mod / "pack.json", "[1, 2]"); }, "pack.json",
       "it is not a JSON object"},
      {"a folder named pack.json", [&] { fs::remove(mod / "pack.json"), fs::create_directories(mod / "pack.json"); },
       "pack.json", "it is a folder where the game reads a file", RefusedEntry::kFolder},
      {"asset-aliases.txt of 200,000 nested arrays",
       [&] { WriteFile(mod / kAssetAliasesFileName, std::string(200'000, '[') + std::string(200'000, ']')); },
       "asset-aliases.txt", "it is not a list of aliases the game can read"},
      {"an alias to a file that leads out of the mod",
       [&] {
         Link(outside, mod / "linked.png");
         WriteFile(mod / kAssetAliasesFileName,
                   "brackwind-asset-aliases 1\nself \"n64/base/data/g_BgTextureDesc.png\" \"linked.png\"\nend\n");
       },
       "linked.png", "it is a link that leads out of the mod", RefusedEntry::kLink},
      {"an alias to an imported file the player cannot read",
       [&] {
         // Still writable by its owner: the imported trees are built as
         // before (linked), and only the door's reading fails.
         fs::permissions(Default() / "n64/base/data/menus.json", fs::perms::owner_write);
         WriteFile(mod / kAssetAliasesFileName,
                   "brackwind-asset-aliases 1\ndefault \"n64/base/data/borrowed.json\" \"n64/base/data/menus.json\"\nend\n");
       },
       "asset-aliases.txt", "its alias n64/base/data/borrowed.json leads to a file the game cannot read", RefusedEntry::kFile, true},
      {"an alias where the game reads a folder",
       [&] {
         WriteFile(mod / kAssetAliasesFileName, "brackwind-asset-aliases 1\nself \"n64/base/cars\" \"big.png\"\nend\n");
       },
       "asset-aliases.txt", "its alias n64/base/cars is a file where the game reads a folder"},
      {"an alias under a place the game reads as a file",
       [&] {
         WriteFile(mod / kAssetAliasesFileName,
                   "brackwind-asset-aliases 1\nself \"n64/base/data/menus.json/x.png\" \"big.png\"\nend\n");
       },
       "asset-aliases.txt",
       "its alias n64/base/data/menus.json/x.png needs a folder where n64/base/data/menus.json is a file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(cache_);
    ASSERT_TRUE(Prepare());  // the mod before its damage: built and stamped
    row.damage();
    if (HasFatalFailure()) return;
    std::expected<fs::path, AssetTreeRefusal> tree;
    std::expected<fs::path, AssetTreeRefusal> overRegion;
    {
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active() || !row.permissionBits);
      tree = Prepare();
      overRegion = Prepare("mymod", "eur");
    }
    ASSERT_FALSE(tree) << *tree;
    EXPECT_EQ(tree.error().pack, "mymod");
    EXPECT_EQ(tree.error().shown, row.shown);
    EXPECT_EQ(tree.error().file, mod / row.shown);
    EXPECT_EQ(tree.error().reason, row.reason);
    EXPECT_EQ(tree.error().entry, row.entry);
    // Over a region's overlay the door is the same.
    ASSERT_FALSE(overRegion);
    EXPECT_EQ(overRegion.error(), tree.error());
    // The mod mended, it is taken again.
    OpenEverything();
    fs::remove_all(mod);
    WriteFile(mod / "pack.json", "{}");
    WriteFile(mod / "n64/base/data/g_Own.png", "own");
    WriteFile(mod / "big.png", "big");
    EXPECT_TRUE(Prepare());
  }
  // An imported pack is never held to the door: a generated pack with an
  // entry no mod may have still builds.
  ASSERT_EQ(::mkfifo((data_ / "assets/eur/pipe").c_str(), 0644), 0);
  EXPECT_TRUE(Prepare("default", "eur"));
}

// Where each file of a tree comes from, as the player is told: a mod's own
// file, a link inside the mod, the mod's alias (to its own file or to the
// default pack's), the import's alias, the region overlay's file and the
// default pack's. Named by the file in its pack, never by the alias, and
// the same from a tree that was reused.
TEST_F(ModDoorTest, TheRecordNamesTheFileEachPackGives) {
  WriteFile(Mod() / "real/inside.png", "inside");
  Link("../../real/inside.png", Mod() / "n64/base/linked.png");
  Link("linked.png", Mod() / "n64/base/chain.png");  // a link to a link to a file of the mod
  WriteFile(Mod() / kAssetAliasesFileName,
            "brackwind-asset-aliases 1\nself \"n64/base/data/g_BgTextureDesc.png\" \"big.png\"\n"
            "default \"n64/base/data/borrowed.json\" \"n64/base/data/menus.json\"\nend\n");
  const struct Row {
    fs::path place;
    const char* pack;
    const char* shown;
  } rows[] = {
      {"n64/base/data/g_Own.png", "mymod", "n64/base/data/g_Own.png"},
      {"n64/base/linked.png", "mymod", "real/inside.png"},
      {"n64/base/chain.png", "mymod", "real/inside.png"},
      {"n64/base/data/g_BgTextureDesc.png", "mymod", "big.png"},
      {"n64/base/data/borrowed.json", "default", "assets/default/n64/base/data/menus.json"},
      {"fonts/usa/fonts.json", "default", "assets/default/fonts/base/fonts.json"},
      {"tracks/desert.trk", "default", "assets/default/tracks/desert-kept.trk"},
      {"n64/base/data/eur-only.json", "eur", "assets/eur/n64/base/data/eur-only.json"},
      {"n64/base/cartridge.ini", "eur", "assets/eur/n64/base/cartridge.ini"},
      {"n64/base/data/menus.json", "default", "assets/default/n64/base/data/menus.json"},
  };
  for (int build = 0; build < 2; ++build) {
    SCOPED_TRACE(build == 0 ? "built" : "reused");
    const auto tree = Prepare("mymod", "eur");
    ASSERT_TRUE(tree) << tree.error().reason;
    EXPECT_TRUE(fs::exists(*tree / kTreeRecordFileName));
    for (const Row& row : rows) {
      SCOPED_TRACE(row.place.string());
      ASSERT_TRUE(fs::is_regular_file(*tree / row.place));
      const PackFileSource source = LocatePackFile(Origin(*tree, "mymod", "eur"), *tree / row.place);
      EXPECT_EQ(source.pack, row.pack);
      EXPECT_EQ(source.shown, row.shown);
      // A mod's file by its place in the mod, an imported one by its place
      // in the data folder.
      EXPECT_EQ(source.file, (source.pack == "mymod" ? Mod() : data_) / row.shown);
      EXPECT_EQ(ReadFile(source.file), ReadFile(*tree / row.place)) << "the file named is the file read";
    }
  }
  // The tree holds what the door let in, nothing of the mod's folders as
  // they stand afterwards: a file put into a folder only the mod has is not
  // in the tree until the door has met it.
  WriteFile(Mod() / "extra/one.png", "one");
  const auto built = Prepare("mymod", "eur");
  ASSERT_TRUE(built);
  WriteFile(Mod() / "extra/late.png", "late");
  EXPECT_TRUE(fs::is_regular_file(*built / "extra/one.png"));
  EXPECT_FALSE(fs::exists(*built / "extra/late.png"));
  // A file a reader looked for and did not find: the pack's that gives its
  // folder whole, else the imported packs'.
  WriteFile(Mod() / "n64/base/cars/type-ce/zz.png", "zz");
  const auto shared = Prepare("mymod", "eur");
  ASSERT_TRUE(shared);
  const PackTreeOrigin origin = Origin(*shared, "mymod", "eur");
  const struct {
    const char* what;
    fs::path file;
    const char* pack;
    const char* shown;
  } missing[] = {
      {"a folder the mod gives whole", *shared / "extra/missing.png", "mymod", "extra/missing.png"},
      {"a folder below one the mod gives whole", *shared / "extra/deeper/missing.png", "mymod",
       "extra/deeper/missing.png"},
      {"a folder the packs share", *shared / "n64/base/data/missing.json", "default",
       "assets/default/n64/base/data/missing.json"},
      // Not the pack whose file comes last in the folder.
      {"a folder the packs share, the mod's file last", *shared / "n64/base/cars/type-ce/paint.png", "default",
       "assets/default/n64/base/cars/type-ce/paint.png"},
      {"a file of the data folder's assets that is in no pack", data_ / "assets/loose.png", "", ""},
  };
  for (const auto& row : missing) {
    SCOPED_TRACE(row.what);
    const PackFileSource source = LocatePackFile(origin, row.file);
    EXPECT_EQ(source.pack, row.pack);
    if (*row.pack != '\0') {
      EXPECT_EQ(source.shown, row.shown);
    }
  }
  // A reason's paths, named as the files they are, wherever they stand in
  // its sentence.
  const struct {
    std::string reason;
    const char* shown;
  } reasons[] = {
      {"Cannot read " + (*shared / "n64/base/data/g_BgTextureDesc.png").string() + ".", "Cannot read big.png."},
      {"A picture (" + (*shared / "n64/base/data/g_Own.png").string() + ") is too large.",
       "A picture (n64/base/data/g_Own.png) is too large."},
      {"\"" + (*shared / "n64/base/data/g_Own.png").string() + "\", " + (*shared / "n64/base/cartridge.ini").string(),
       "\"n64/base/data/g_Own.png\", assets/eur/n64/base/cartridge.ini"},
  };
  for (const auto& row : reasons) EXPECT_EQ(ShowPackPaths(origin, row.reason), row.shown);
  // The import's own tree (the default pack with its aliases) names its
  // files the same way.
  const auto imported = Prepare("default");
  ASSERT_TRUE(imported);
  EXPECT_EQ(LocatePackFile(Origin(*imported, "default"), *imported / "fonts/usa/fonts.json").shown,
            "assets/default/fonts/base/fonts.json");
}

// A folder two links share is taken at both places, each file named as the
// one it is; a file no reader reads, however large and whatever its mode,
// enters the tree as itself, never as a copy.
TEST_F(ModDoorTest, SharedFoldersAreTakenAndFilesAreLinkedNeverCopied) {
  WriteFile(Mod() / "fonts/usa/fonts.json", "{\"mod\": true}");
  Link("usa", Mod() / "fonts/eur");
  WriteFile(Mod() / "extra/one/x.png", "x");
  Link("one", Mod() / "extra/two");
  MakeSparse(Mod() / "intro.webm", uint64_t{2} << 30);
  fs::permissions(Mod() / "intro.webm", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto tree = Prepare("mymod", "eur");
  ASSERT_TRUE(tree) << tree.error().reason;
  const PackTreeOrigin origin = Origin(*tree, "mymod", "eur");
  for (const char* place : {"fonts/eur/fonts.json", "fonts/usa/fonts.json"}) {
    EXPECT_EQ(ReadFile(*tree / place), "{\"mod\": true}");
    EXPECT_EQ(LocatePackFile(origin, *tree / place).shown, "fonts/usa/fonts.json");
  }
  EXPECT_EQ(LocatePackFile(origin, *tree / "extra/two/x.png").shown, "extra/one/x.png");
  struct stat inMod {};
  struct stat inTree {};
  ASSERT_EQ(::stat((Mod() / "intro.webm").c_str(), &inMod), 0);
  ASSERT_EQ(::stat((*tree / "intro.webm").c_str(), &inTree), 0);
  EXPECT_EQ(inTree.st_ino, inMod.st_ino);
  EXPECT_EQ(inTree.st_dev, inMod.st_dev);
  // A file the mod gives at many places is linked once; every other place
  // is a short link inside the tree to that one (a file system holds only
  // so many hard links to a file, and a long link takes a block).
  WriteFile(Mod() / kAssetAliasesFileName, "brackwind-asset-aliases 1\nself \"many/a.png\" \"big.png\"\n"
                                           "self \"many/deep/b.png\" \"big.png\"\nend\n");
  const auto aliased = Prepare("mymod", "eur");
  ASSERT_TRUE(aliased) << aliased.error().reason;
  ASSERT_EQ(::stat((Mod() / "big.png").c_str(), &inMod), 0);
  int hardLinked = 0;
  for (const char* place : {"big.png", "many/a.png", "many/deep/b.png"}) {
    SCOPED_TRACE(place);
    EXPECT_EQ(ReadFile(*aliased / place), "big");
    if (fs::is_symlink(*aliased / place)) {
      const fs::path target = fs::read_symlink(*aliased / place);
      EXPECT_TRUE(target.is_relative()) << target;
      EXPECT_LT(target.native().size(), 60u) << target;
    } else {
      ASSERT_EQ(::stat((*aliased / place).c_str(), &inTree), 0);
      EXPECT_EQ(inTree.st_ino, inMod.st_ino);
      ++hardLinked;
    }
    EXPECT_EQ(LocatePackFile(Origin(*aliased, "mymod", "eur"), *aliased / place).shown, "big.png");
  }
  EXPECT_EQ(hardLinked, 1);
}

// The door's bounds, small here: the fixture's mod holds six entries
// (pack.json, big.png, n64, n64/base, n64/base/data and its g_Own.png).
// Over a bound the mod is refused whole, named by its place in the data
// folder, whatever entry the walk had reached.
TEST_F(ModDoorTest, TheWalkIsBoundedInEntriesAndBytes) {
  const fs::path mod = Mod();
  const std::string aliases = "brackwind-asset-aliases 1\nself \"one.png\" \"big.png\"\n"
                              "default \"two.json\" \"n64/base/data/menus.json\"\n";
  const auto selfAliases = [&](size_t count) {
    std::string list = "brackwind-asset-aliases 1\n";
    for (size_t i = 0; i < count; ++i) list += "self \"a/" + std::to_string(i) + ".png\" \"big.png\"\n";
    WriteFile(mod / kAssetAliasesFileName, list + "end\n");
  };
  const struct Row {
    const char* what;
    std::function<void()> add;
    DoorBounds bounds;
    const char* refusal;  // nothing: taken
  } rows[] = {
      {"exactly the bound", [] {}, {6}, nullptr},
      {"one entry more", [&] { WriteFile(mod / "more.png", "x"); }, {6}, "it holds more than 6 entries, its links and aliases counted"},
      {"links fanning out to one file",
       [&] {
         for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) Link("../big.png", mod / "fan" / name);
       },
       {10}, "it holds more than 10 entries, its links and aliases counted"},
      {"aliases within the bound", [&] { WriteFile(mod / kAssetAliasesFileName, aliases + "end\n"); }, {9}, nullptr},
      {"aliases counted", [&] { WriteFile(mod / kAssetAliasesFileName, aliases + "end\n"); }, {8},
       "it holds more than 8 entries, its links and aliases counted"},
      // The list is read no further than the bound: what lies past it is
      // never met.
      {"an alias list longer than the bound",
       [&] { WriteFile(mod / kAssetAliasesFileName, aliases + "self \"three.png\" \"big.png\"\nnot an alias\n"); },
       {9}, "it holds more than 9 entries, its links and aliases counted"},
      {"a bound of thousands, its number grouped",
       [&] {
         for (int link = 0; link < 1'000; ++link) Link("../big.png", mod / "fan" / (std::to_string(link) + ".png"));
       },
       {1'000}, "it holds more than 1,000 entries, its links and aliases counted"},
      // A folder shared by two links is no loop: it is walked at each place
      // (the link and its file counted again).
      {"a folder shared by a link, within the bound", [&] { Link("n64/base/data", mod / "extra"); }, {8}, nullptr},
      {"a folder shared by a link, counted at each place", [&] { Link("n64/base/data", mod / "extra"); }, {7},
       "it holds more than 7 entries, its links and aliases counted"},
      {"a folder listing more names than the bound leaves",
       [&] {
         for (int i = 0; i < 20; ++i) WriteFile(mod / "wide" / (std::to_string(i) + ".png"), "w");
       },
       {12}, "it holds more than 12 entries, its links and aliases counted"},
      // The game's own bound: the six entries, the list and its aliases.
      {"the game's bound, exactly", [&] { selfAliases(kModEntryLimit - 7); }, {}, nullptr},
      {"the game's bound and one more, its number grouped", [&] { selfAliases(kModEntryLimit - 6); }, {},
       "it holds more than 50,000 entries, its links and aliases counted"},
      // Files at their limits: the mod's total is counted at every place.
      {"files past the mod's total",
       [&] {
         for (const char* name : {"a.webm", "b.webm", "c.webm"}) MakeSparse(mod / name, uint64_t{3} << 30);
       },
       {}, "its files hold more than 8 GiB in all"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(mod);
    WriteFile(mod / "pack.json", "{}");
    WriteFile(mod / "n64/base/data/g_Own.png", "own");
    WriteFile(mod / "big.png", "big");
    row.add();
    const auto checked = CheckModAtDoor(mod, "mymod", Default(), Default(), row.bounds);
    if (row.refusal == nullptr) {
      EXPECT_TRUE(checked) << checked.error().reason;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(),
              (AssetTreeRefusal{"mymod", mod, "assets/mymod", row.refusal, RefusedEntry::kPack}));
  }
}

// The tree's own bookkeeping files are no files of a mod: a mod that holds
// them (even as pipes) is taken, and its tree keeps its own.
TEST_F(ModDoorTest, TheTreesOwnFileNamesInAModAreNotItsFiles) {
  for (const std::string_view name : {kTreeRecordFileName, kLayerStampFileName}) {
    SCOPED_TRACE(name);
    fs::remove_all(cache_);
    const fs::path pipe = Mod() / name;
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const auto tree = Prepare();
    ASSERT_TRUE(tree) << tree.error().reason;
    EXPECT_TRUE(fs::is_regular_file(*tree / name));
    EXPECT_NE(CachedTreeRecord(*tree), nullptr);
    fs::remove(pipe);
  }
}

// A record is read whole or not at all: a record cut short or damaged
// anywhere gives nothing, never the entries before the damage; a record
// rewritten in place (same file, same size) is read again.
TEST_F(ModDoorTest, ARecordIsReadWholeOrNotAtAll) {
  const auto tree = Prepare();
  ASSERT_TRUE(tree);
  const fs::path file = *tree / kTreeRecordFileName;
  const std::string text = ReadFile(file);
  const size_t second = text.find("\nfile ", text.find("\nfile ") + 1);
  ASSERT_NE(second, std::string::npos);
  const struct {
    const char* what;
    std::string damaged;
  } rows[] = {
      {"cut before its end", text.substr(0, text.size() - 4)},
      {"cut inside a line", text.substr(0, text.size() - 20)},
      {"a line of another kind", text.substr(0, second + 1) + "fiel" + text.substr(second + 5)},
      {"a line without its last field", text.substr(0, text.find('\n', second + 1) - 10) + "\nend\n"},
      {"an older version", "brackwind-tree-record 1" + text.substr(text.find('\n'))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(file, row.damaged);
    EXPECT_EQ(ReadTreeRecord(*tree), std::nullopt);
    EXPECT_EQ(CachedTreeRecord(*tree), nullptr);
    // The record is the cache's own: the next start builds the tree again
    // (the mod's, never another pack's) with a whole record.
    const auto rebuilt = Prepare();
    ASSERT_TRUE(rebuilt) << rebuilt.error().reason;
    EXPECT_EQ(*rebuilt, *tree);
    ASSERT_NE(CachedTreeRecord(*tree), nullptr);
    EXPECT_EQ(CachedTreeRecord(*tree)->at("big.png").pack, "mymod");
    // The base tree under the mod's the same.
    const fs::path base = cache_ / "asset-sources" / "default";
    ASSERT_NE(CachedTreeRecord(base), nullptr);
    WriteFile(base / kTreeRecordFileName, row.damaged);
    ASSERT_TRUE(Prepare());
    EXPECT_NE(CachedTreeRecord(base), nullptr);
  }
  WriteFile(file, text);
  const std::shared_ptr<const TreeRecord> before = CachedTreeRecord(*tree);
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(before->at("big.png").pack, "mymod");
  // The same bytes but one pack's name, in the same file: only its time
  // tells it changed.
  std::string rewritten = text;
  const size_t pack = rewritten.find("\"mymod\"");
  ASSERT_NE(pack, std::string::npos);
  rewritten.replace(pack, 7, "\"mymoe\"");
  const auto time = fs::last_write_time(file);
  const struct stat was = [&] {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info;
  }();
  {
    std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out << rewritten;
  }
  fs::last_write_time(file, time + std::chrono::seconds(5));
  struct stat now {};
  ASSERT_EQ(::stat(file.c_str(), &now), 0);
  ASSERT_EQ(now.st_ino, was.st_ino);
  ASSERT_EQ(now.st_size, was.st_size);
  const std::shared_ptr<const TreeRecord> after = CachedTreeRecord(*tree);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(*after, *ReadTreeRecord(*tree));
  EXPECT_NE(*after, *before);
}

// A branch of a record is its place and what lies below it, element by
// element: a sibling whose name merely starts the same ("a-b", "ab", which
// a separator sorts after) is no part of it, and the copy stops at its end.
// A pack's record holds its regular files only, never its folders or the
// tree's own files.
TEST(TreeRecordTest, ABranchIsItsPlaceAndWhatLiesBelowIt) {
  const TreeRecord from = {
      {"a", {"p", "a"}},         {"a/x.png", {"p", "a/x.png"}}, {"a/b/z.png", {"p", "q/z.png"}},
      {"a-b/y.png", {"p", "y"}}, {"ab", {"p", "ab"}},           {"a.png", {"p", "a.png"}},
      {"b/a/x.png", {"p", "b"}},
  };
  TreeRecord to = {{"kept.png", {"o", "kept.png"}}};
  CopyRecordBranch(from, "a", to);
  EXPECT_EQ(to, (TreeRecord{{"a", {"p", "a"}},
                            {"a/x.png", {"p", "a/x.png"}},
                            {"a/b/z.png", {"p", "q/z.png"}},
                            {"kept.png", {"o", "kept.png"}}}));
  // The order is the path's own: a place before what lies below it, and
  // below it before a sibling with a longer name.
  std::vector<fs::path> order;
  for (const auto& [place, entry] : from) order.push_back(place);
  EXPECT_TRUE(std::ranges::is_sorted(order, [](const fs::path& x, const fs::path& y) { return x < y; }));

  TempDir dir("tree-record");
  WriteFile(dir / "sub/deep/f.png", "f");
  WriteFile(dir / "top.json", "{}");
  WriteFile(dir / std::string(kTreeRecordFileName), "x");
  WriteFile(dir / std::string(kLayerStampFileName), "x");
  fs::create_directories(dir / "empty");
  EXPECT_EQ(RecordPackFiles(dir.path(), "p"),
            (TreeRecord{{"sub/deep/f.png", {"p", "sub/deep/f.png"}}, {"top.json", {"p", "top.json"}}}));
}

// Names are quoted in a record: a quote or a backslash in a place, a
// pack's name or a file's place in its pack reads back as written. A
// record the read path refuses (a pipe in its place) is noted as refused;
// one that is missing, or that does not read as a record, is the cache's
// own and is built again, noting nothing.
TEST(TreeRecordTest, NamesReadBackWholeAndOnlyARefusedRecordIsNoted) {
  TempDir dir("tree-record-names");
  const TreeRecord record = {
      {"a\"b.png", {"my\"mod", "a\"b.png"}},
      {"back\\slash/c.png", {"p\\q", "else\\\"where.png"}},
      {"end\\", {"p", "end\\"}},
  };
  ASSERT_TRUE(WriteTreeRecord(record, dir.path()));
  EXPECT_EQ(ReadTreeRecord(dir.path()), record);

  const fs::path file = dir / std::string(kTreeRecordFileName);
  const struct {
    const char* what;
    std::function<void()> put;
    bool noted;
  } rows[] = {
      {"missing", [] {}, false},
      {"not a record", [&] { WriteFile(file, "brackwind-tree-record 2\nfile \"cut"); }, false},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(file);
    row.put();
    TakeRefusedFiles();
    EXPECT_EQ(ReadTreeRecord(dir.path()), std::nullopt);
    EXPECT_EQ(TakeRefusedFiles(), row.noted ? std::vector<fs::path>{file} : std::vector<fs::path>{});
  }
}

// Any change of a mod's file is met, even one in place at the same size
// (the file's time tells it): an alias list rewritten so is applied.
TEST_F(ModDoorTest, AnAliasListRewrittenInPlaceAtItsSizeIsApplied) {
  const fs::path list = Mod() / kAssetAliasesFileName;
  WriteFile(list, "brackwind-asset-aliases 1\nself \"one.png\" \"big.png\"\nend\n");
  const auto first = Prepare();
  ASSERT_TRUE(first) << first.error().reason;
  EXPECT_TRUE(fs::exists(*first / "one.png"));
  struct stat was {};
  ASSERT_EQ(::stat(list.c_str(), &was), 0);
  {
    std::fstream out(list, std::ios::binary | std::ios::in | std::ios::out);
    out << "brackwind-asset-aliases 1\nself \"two.png\" \"big.png\"\nend\n";
  }
  fs::last_write_time(list, fs::last_write_time(list) + std::chrono::seconds(5));
  struct stat now {};
  ASSERT_EQ(::stat(list.c_str(), &now), 0);
  ASSERT_EQ(now.st_ino, was.st_ino);
  ASSERT_EQ(now.st_size, was.st_size);
  const auto second = Prepare();
  ASSERT_TRUE(second) << second.error().reason;
  EXPECT_FALSE(fs::exists(*second / "one.png"));
  EXPECT_EQ(ReadFile(*second / "two.png"), "big");
}

}  // namespace
// A file below a sub-folder replaced by a rename, its bytes as many, its
// time and its folder's time put back as they were: only the file's own
// identity tells it changed, and the tree links the new file.
TEST_F(ModDoorTest, AFileReplacedByRenameBelowAFolderIsMet) {
  const fs::path folder = Mod() / "n64/base/data";
  const fs::path file = folder / "g_Own.png";
  WriteFile(file, "old1");
  const auto first = Prepare();
  ASSERT_TRUE(first) << first.error().reason;
  ASSERT_EQ(ReadFile(*first / "n64/base/data/g_Own.png"), "old1");
  const auto stamp = CheckModAtDoor(Mod(), "mymod", Default(), Default());
  ASSERT_TRUE(stamp);
  const auto fileTime = fs::last_write_time(file);
  const auto folderTime = fs::last_write_time(folder);
  WriteFile(folder / "next.tmp", "new1");
  fs::last_write_time(folder / "next.tmp", fileTime);
  fs::rename(folder / "next.tmp", file);
  fs::last_write_time(folder, folderTime);
  const auto again = CheckModAtDoor(Mod(), "mymod", Default(), Default());
  ASSERT_TRUE(again);
  EXPECT_NE(again->stamp, stamp->stamp);
  const auto second = Prepare();
  ASSERT_TRUE(second) << second.error().reason;
  EXPECT_EQ(ReadFile(*second / "n64/base/data/g_Own.png"), "new1");
}

// A folder of 2,048 files is asked of the file system over several
// threads: every entry is answered, none left for the walk to take as a
// folder it cannot open.
TEST_F(ModDoorTest, AWideFolderIsProbedWhole) {
  constexpr int kFiles = 2'048;
  for (int i = 0; i < kFiles; ++i) WriteFile(Mod() / "wide" / (std::to_string(i) + ".png"), "w");
  const auto checked = CheckModAtDoor(Mod(), "mymod", Default(), Default());
  ASSERT_TRUE(checked) << checked.error().shown << ": " << checked.error().reason;
  int wide = 0;
  for (const auto& [place, entry] : checked->record) wide += place.parent_path() == "wide" ? 1 : 0;
  EXPECT_EQ(wide, kFiles);
}

}  // namespace brackwind
