#include <gtest/gtest.h>

#include "assets/mod_door.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "assets/asset_store.h"
#include "assets/layered_tree.h"
#include "assets/pack_directories.h"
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
    bool permissionBits = false;  // met only where permission bits hold
  } rows[] = {
      {"a folder in place of a file", [&] { fs::create_directories(mod / "n64/base/data/menus.json/x"); },
       "n64/base/data/menus.json", "it is a folder where the game reads a file"},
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
       "n64/base/data/menus.json", "it is a link that leads out of the mod"},
      {"a relative link out of the mod", [&] { Link("../../../../../../outside.json", mod / "n64/base/data/menus.json"); },
       "n64/base/data/menus.json", "it is a link that leads out of the mod"},
      {"a dangling link", [&] { Link(mod / "gone.json", mod / "strings/en-us.json"); }, "strings/en-us.json",
       "it is a link that leads nowhere"},
      {"a link to a folder that holds it", [&] { Link(mod / "n64", mod / "n64/base/again"); }, "n64/base/again",
       "it is a link to a folder that holds it"},
      {"a folder the player cannot list",
       [&] {
         WriteFile(mod / "n64/base/cars/private/model.gltf", "{}");
         fs::permissions(mod / "n64/base/cars/private", fs::perms::none);
       },
       "n64/base/cars/private", "it is a folder the game cannot list", true},
      {"a folder the player can list but not open",
       [&] {
         WriteFile(mod / "n64/base/cars/shut/model.gltf", "{}");
         fs::permissions(mod / "n64/base/cars/shut", fs::perms::owner_read);
       },
       "n64/base/cars/shut", "it is a folder the game cannot open", true},
      {"a file the player cannot read", [&] { fs::permissions(mod / "n64/base/data/g_Own.png", fs::perms::none); },
       "n64/base/data/g_Own.png", "the game cannot read it", true},
      {"pack.json of 200,000 nested arrays",
       [&] { WriteFile(mod / "pack.json", std::string(200'000, '[') + std::string(200'000, ']')); }, "pack.json",
       "it nests arrays and objects more than 64 deep"},
      {"pack.json that is JSON but no object", [&] { WriteFile(mod / "pack.json", "[1, 2]"); }, "pack.json",
       "it is not a JSON object"},
      {"a folder named pack.json", [&] { fs::remove(mod / "pack.json"), fs::create_directories(mod / "pack.json"); },
       "pack.json", "it is a folder where the game reads a file"},
      {"asset-aliases.txt of 200,000 nested arrays",
       [&] { WriteFile(mod / kAssetAliasesFileName, std::string(200'000, '[') + std::string(200'000, ']')); },
       "asset-aliases.txt", "it is not a list of aliases the game can read"},
      {"an alias to a file that leads out of the mod",
       [&] {
         Link(outside, mod / "linked.png");
         WriteFile(mod / kAssetAliasesFileName,
                   "brackwind-asset-aliases 1\nself \"n64/base/data/g_BgTextureDesc.png\" \"linked.png\"\nend\n");
       },
       "linked.png", "it is a link that leads out of the mod"},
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
  // A file a reader looked for and did not find: the pack's that gives its
  // folder whole, else the imported packs'.
  WriteFile(Mod() / "extra/one.png", "one");
  const auto tree = Prepare("mymod", "eur");
  ASSERT_TRUE(tree);
  const PackTreeOrigin origin = Origin(*tree, "mymod", "eur");
  EXPECT_EQ(LocatePackFile(origin, *tree / "extra/missing.png").shown, "extra/missing.png");
  EXPECT_EQ(LocatePackFile(origin, *tree / "n64/base/data/missing.json").shown,
            "assets/default/n64/base/data/missing.json");
  // The import's own tree (the default pack with its aliases) names its
  // files the same way.
  const auto imported = Prepare("default");
  ASSERT_TRUE(imported);
  EXPECT_EQ(LocatePackFile(Origin(*imported, "default"), *imported / "fonts/usa/fonts.json").shown,
            "assets/default/fonts/base/fonts.json");
}

}  // namespace
}  // namespace brackwind
