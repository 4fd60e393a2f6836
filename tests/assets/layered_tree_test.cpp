#include <gtest/gtest.h>

#include "assets/layered_tree.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "assets/asset_store.h"
#include "support/permission_bits.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct EntryState {
  ino_t inode = 0;
  int64_t modified = 0;  // nanoseconds, of the entry itself (links not followed)
  bool operator==(const EntryState&) const = default;
};

// Every entry below a directory, links not followed.
std::map<fs::path, EntryState> Snapshot(const fs::path& root) {
  std::map<fs::path, EntryState> entries;
  if (!fs::exists(root)) {
    return entries;
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) == 0) {
      entries[entry.path()] = {info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
    }
  }
  return entries;
}

ino_t Inode(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

void Touch(const fs::path& path) { fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5)); }

class LayeredTreeTest : public ::testing::Test {
 protected:
  LayeredTreeTest() {
    Put("default", "a.txt", "default a");
    Put("default", "models/car.gltf", "default gltf");
    Put("default", "models/boat.glb", "default boat");
    Put("default", "sub/x.txt", "default x");
    Put("default", "n64/base/cartridge.ini", "[Cartridge]\r\nRegion=usa\r\n");
    Put("eur", "a.txt", "eur a");
    Put("eur", "models/car.glb", "eur glb");
    Put("eur", "models/BOAT.GLTF", "eur boat");
    Put("eur", "sub/y.txt", "eur y");
    Put("eur", "eonly/deep/e.txt", "eur only");
    Put("eur", "n64/base/cartridge.ini", "[Cartridge]\r\nRegion=eur\r\n");
    Put("hale", "a.txt", "hale a");
    Put("hale", "hale.txt", "hale");
  }

  void Put(std::string_view pack, std::string_view relative, std::string_view bytes) {
    WriteFile(data_ / "assets" / pack / relative, bytes);
  }
  fs::path Pack(std::string_view pack) const { return data_ / "assets" / pack; }
  // The tree, or nothing when it was not prepared.
  std::optional<fs::path> Prepare(std::string_view pack, std::string_view region) {
    const auto tree = PrepareAssetSearch(data_, cache_, pack, user_, region);
    return tree ? std::optional(*tree) : std::nullopt;
  }

  TempDir dir_{"layered-tree"};
  fs::path data_ = dir_ / "data";
  fs::path user_ = dir_ / "user";
  fs::path cache_ = dir_ / "cache";
};

TEST_F(LayeredTreeTest, DefaultPackAloneIsUsedInPlace) {
  EXPECT_EQ(Prepare("default", ""), Pack("default"));
  EXPECT_FALSE(fs::exists(cache_));
}

TEST_F(LayeredTreeTest, RegionAndSelectedTreesMergeWithTheLayerWinning) {
  const auto region = Prepare("default", "eur");
  ASSERT_EQ(region, cache_ / "assets" / "regions" / "eur");
  EXPECT_EQ(Prepare("eur", "eur"), region);  // the region's own pack adds no layer

  const fs::path tree = *region;
  EXPECT_EQ(ReadFile(tree / "a.txt"), "eur a");
  EXPECT_EQ(ReadFile(tree / "sub" / "x.txt"), "default x");
  EXPECT_EQ(ReadFile(tree / "sub" / "y.txt"), "eur y");
  EXPECT_FALSE(fs::is_symlink(tree / "sub"));  // on both sides: merged entry by entry
  // A directory of the layer alone is taken over as one link.
  EXPECT_TRUE(fs::is_symlink(tree / "eonly"));
  EXPECT_EQ(ReadFile(tree / "eonly" / "deep" / "e.txt"), "eur only");
  // The layer's .glb replaces the base's .gltf; extensions compare exactly.
  EXPECT_FALSE(fs::exists(tree / "models" / "car.gltf"));
  EXPECT_EQ(ReadFile(tree / "models" / "car.glb"), "eur glb");
  EXPECT_EQ(ReadFile(tree / "models" / "boat.glb"), "default boat");
  EXPECT_TRUE(fs::exists(tree / "models" / "BOAT.GLTF"));
  EXPECT_FALSE(ReadFile(tree / ".layer-stamp").empty());

  const auto selected = Prepare("hale", "eur");
  ASSERT_EQ(selected, cache_ / "assets" / "selected" / "eur" / "hale");
  EXPECT_EQ(ReadFile(*selected / "a.txt"), "hale a");
  EXPECT_EQ(ReadFile(*selected / "sub" / "y.txt"), "eur y");
  EXPECT_EQ(ReadFile(*selected / "hale.txt"), "hale");

  const auto plain = Prepare("hale", "");
  ASSERT_EQ(plain, cache_ / "assets" / "packs" / "hale");
  EXPECT_EQ(ReadFile(*plain / "a.txt"), "hale a");
  EXPECT_EQ(ReadFile(*plain / "models" / "car.gltf"), "default gltf");
}

TEST_F(LayeredTreeTest, UnchangedSourcesRewriteNothingAndATouchRebuildsDependents) {
  ASSERT_TRUE(Prepare("hale", "eur"));
  const auto first = Snapshot(cache_);
  const fs::path regionStamp = cache_ / "assets" / "regions" / "eur" / ".layer-stamp";
  const fs::path selectedStamp = cache_ / "assets" / "selected" / "eur" / "hale" / ".layer-stamp";
  const std::string regionBefore = ReadFile(regionStamp);
  const std::string selectedBefore = ReadFile(selectedStamp);

  ASSERT_TRUE(Prepare("hale", "eur"));
  EXPECT_EQ(Snapshot(cache_), first);

  // A file touched in the selected pack: only the selected tree changes.
  Touch(Pack("hale") / "hale.txt");
  ASSERT_TRUE(Prepare("hale", "eur"));
  EXPECT_EQ(ReadFile(regionStamp), regionBefore);
  EXPECT_EQ(Snapshot(cache_)[regionStamp], first.at(regionStamp));
  EXPECT_NE(ReadFile(selectedStamp), selectedBefore);
  const std::string selectedAfterHale = ReadFile(selectedStamp);

  // A file touched in the region pack: the region tree and the tree built
  // on it are rebuilt.
  Touch(Pack("eur") / "sub" / "y.txt");
  ASSERT_TRUE(Prepare("hale", "eur"));
  EXPECT_NE(ReadFile(regionStamp), regionBefore);
  EXPECT_NE(ReadFile(selectedStamp), selectedAfterHale);

  // A half-built tree without a stamp is rebuilt.
  fs::remove(selectedStamp);
  ASSERT_TRUE(Prepare("hale", "eur"));
  EXPECT_EQ(ReadFile(cache_ / "assets" / "selected" / "eur" / "hale" / "a.txt"), "hale a");
  EXPECT_FALSE(ReadFile(selectedStamp).empty());
}

TEST_F(LayeredTreeTest, AliasesAreMaterialisedOnceAndNoFileIsCopied) {
  Put("default", "shared/0.png", "SHARED");
  Put("default", "img/keep.png", "KEEP");
  WriteFile(Pack("default") / kAssetAliasesFileName,
            "brackwind-asset-aliases 1\nself \"img/copy.png\" \"img/keep.png\"\nend\n");
  WriteFile(Pack("hale") / kAssetAliasesFileName,
            "brackwind-asset-aliases 1\ndefault \"art/pic.png\" \"shared/0.png\"\nend\n");
  fs::permissions(Pack("default") / "img" / "keep.png", fs::perms::owner_write | fs::perms::group_write |
                                                            fs::perms::others_write, fs::perm_options::remove);

  const auto tree = Prepare("hale", "");
  ASSERT_EQ(tree, cache_ / "assets" / "packs" / "hale");
  const fs::path sources = cache_ / "asset-sources";
  EXPECT_EQ(ReadFile(sources / "default" / "img" / "copy.png"), "KEEP");
  EXPECT_EQ(ReadFile(sources / "hale" / "art" / "pic.png"), "SHARED");
  EXPECT_EQ(ReadFile(*tree / "art" / "pic.png"), "SHARED");
  EXPECT_EQ(ReadFile(*tree / "img" / "copy.png"), "KEEP");
  // Every file is the pack's own, linked whatever its mode (an imported
  // file is installed read-only): a copy would cost its size at each build.
  EXPECT_EQ(Inode(sources / "default" / "a.txt"), Inode(Pack("default") / "a.txt"));
  EXPECT_EQ(Inode(sources / "default" / "img" / "keep.png"), Inode(Pack("default") / "img" / "keep.png"));
  EXPECT_EQ(Inode(sources / "default" / "img" / "copy.png"), Inode(Pack("default") / "img" / "keep.png"));
  EXPECT_EQ(Inode(*tree / "img" / "copy.png"), Inode(Pack("default") / "img" / "keep.png"));

  const auto first = Snapshot(cache_);
  ASSERT_EQ(Prepare("hale", ""), tree);
  EXPECT_EQ(Snapshot(cache_), first);
  // The source packs are untouched: no materialised file leaks back.
  EXPECT_FALSE(fs::exists(Pack("default") / "img" / "copy.png"));
  EXPECT_EQ(fs::status(Pack("default") / "img" / "keep.png").permissions() & fs::perms::owner_write,
            fs::perms::none);

  WriteFile(Pack("hale") / kAssetAliasesFileName, "broken");
  EXPECT_EQ(Prepare("hale", ""), std::nullopt);
}

TEST_F(LayeredTreeTest, MissingPacksAndRegionsFail) {
  EXPECT_EQ(Prepare("default", "asia"), std::nullopt);
  EXPECT_EQ(Prepare("default", "jpn"), std::nullopt);  // no jpn pack
  EXPECT_EQ(Prepare("default", "EUR"), std::nullopt);
  EXPECT_EQ(Prepare("missing", ""), std::nullopt);
  EXPECT_FALSE(PrepareAssetSearch(dir_ / "nowhere", cache_, "default", {}, ""));
  // None of these is a mod refused at the door: the refusal names no pack.
  EXPECT_EQ(PrepareAssetSearch(data_, cache_, "missing", user_, "").error().pack, "");
  EXPECT_EQ(PrepareAssetSearch(data_, cache_, "default", user_, "jpn").error().pack, "");

  // A pack found only in the user's data directory overlays the data root.
  WriteFile(user_ / "assets" / "mod" / "a.txt", "mod a");
  const auto mod = Prepare("mod", "");
  ASSERT_EQ(mod, cache_ / "assets" / "packs" / "mod");
  EXPECT_EQ(ReadFile(*mod / "a.txt"), "mod a");
  EXPECT_EQ(ReadFile(*mod / "sub" / "x.txt"), "default x");
}

TEST_F(LayeredTreeTest, RelativeRootsGiveLinksThatResolveFromAnywhere) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  const auto tree = PrepareAssetSearch("data", "cache", "default", {}, "eur");
  fs::current_path(previous);
  ASSERT_EQ(tree, fs::path("cache") / "assets" / "regions" / "eur");
  ASSERT_TRUE(fs::is_symlink(cache_ / "assets" / "regions" / "eur" / "eonly"));
  EXPECT_EQ(ReadFile(cache_ / "assets" / "regions" / "eur" / "eonly" / "deep" / "e.txt"), "eur only");
}

TEST_F(LayeredTreeTest, HostilePackNamesNeverReachOutsideTheCache) {
  WriteFile(cache_ / "keep.txt", "cache");
  WriteFile(cache_ / "assets" / "keep.txt", "cache assets");
  WriteFile(dir_ / "keep.txt", "outside");
  for (std::string_view name : std::initializer_list<std::string_view>{"..", "../..", ".", "../cache", "/tmp", "a/b", "", std::string_view("x\0y", 3)}) {
    EXPECT_EQ(Prepare(name, ""), std::nullopt) << name;
    EXPECT_EQ(Prepare(name, "eur"), std::nullopt) << name;
  }
  EXPECT_EQ(Prepare("default", "../eur"), std::nullopt);
  EXPECT_EQ(ReadFile(cache_ / "keep.txt"), "cache");
  EXPECT_EQ(ReadFile(cache_ / "assets" / "keep.txt"), "cache assets");
  EXPECT_EQ(ReadFile(dir_ / "keep.txt"), "outside");
  EXPECT_TRUE(fs::exists(Pack("default") / "a.txt"));
}

// Mod packs may take any plain name, "regions" and "selected" included:
// their trees never share a directory with the region trees.
TEST_F(LayeredTreeTest, PackNamesNeverMeetTheRegionTrees) {
  Put("regions", "a.txt", "regions a");
  Put("selected", "a.txt", "selected a");
  const auto region = Prepare("default", "eur");
  ASSERT_TRUE(region);
  const auto regions = Prepare("regions", "");
  const auto selected = Prepare("selected", "");
  ASSERT_TRUE(regions && selected);
  EXPECT_EQ(ReadFile(*regions / "a.txt"), "regions a");
  EXPECT_EQ(ReadFile(*selected / "a.txt"), "selected a");
  // The region tree is still there, whole and current.
  const auto snapshot = Snapshot(*region);
  EXPECT_EQ(Prepare("default", "eur"), region);
  EXPECT_EQ(ReadFile(*region / "a.txt"), "eur a");
  EXPECT_EQ(Snapshot(*region), snapshot);
  const auto both = Prepare("regions", "eur");
  ASSERT_TRUE(both);
  EXPECT_EQ(ReadFile(*both / "a.txt"), "regions a");
  EXPECT_EQ(ReadFile(*both / "sub" / "y.txt"), "eur y");
}

// A file replaced by another with the same times (a copy that keeps them)
// must not leave the tree serving the old bytes.
TEST_F(LayeredTreeTest, AFileReplacedWithTheSameTimesRebuildsTheTree) {
  const auto tree = Prepare("hale", "");
  ASSERT_TRUE(tree);
  const fs::path file = Pack("hale") / "hale.txt";
  const auto time = fs::last_write_time(file);
  for (const std::string bytes : {"HALE", "longer hale"}) {  // same size first, then another size
    WriteFile(dir_ / "new.txt", bytes);
    fs::last_write_time(dir_ / "new.txt", time);
    fs::rename(dir_ / "new.txt", file);
    ASSERT_EQ(fs::last_write_time(file), time);
    ASSERT_EQ(Prepare("hale", ""), tree);
    EXPECT_EQ(ReadFile(*tree / "hale.txt"), bytes);
  }
}

// Several instances preparing the same trees at once (one of them after a
// mod file changed): every call gets a tree, and every tree is complete.
TEST_F(LayeredTreeTest, ConcurrentPreparationsEachSeeACompleteTree) {
  Put("hale", "deep/one/two/three.txt", "three");
  for (int file = 0; file < 40; ++file) {
    Put("hale", "many/" + std::to_string(file) + ".txt", std::to_string(file));
  }
  for (int round = 0; round < 6; ++round) {
    Touch(Pack(round % 2 == 0 ? "hale" : "eur") / "a.txt");
    std::atomic<int> failures{0};
    std::atomic<int> incomplete{0};
    std::vector<std::thread> instances;
    for (int i = 0; i < 6; ++i) {
      instances.emplace_back([&, i] {
        const auto tree = Prepare(i % 3 == 0 ? "default" : "hale", i % 2 == 0 ? "eur" : "");
        if (!tree) {
          ++failures;
          return;
        }
        std::error_code ec;
        const bool whole = fs::exists(*tree / "sub" / "x.txt", ec) && (*tree == Pack("default") || fs::exists(*tree / ".layer-stamp", ec)) &&
                           (i % 3 == 0 || (ReadFile(*tree / "many" / "39.txt") == "39" &&
                                           ReadFile(*tree / "deep" / "one" / "two" / "three.txt") == "three"));
        if (!whole) {
          ++incomplete;
        }
      });
    }
    for (std::thread& instance : instances) {
      instance.join();
    }
    EXPECT_EQ(failures.load(), 0) << "round " << round;
    EXPECT_EQ(incomplete.load(), 0) << "round " << round;
  }
}

// A tree that cannot be built for the cache's sake is told by the call
// that failed: the folder where it failed, however deep in the cache, and
// its error, never as a pack's refusal. Each row is built once, then met
// as a player's process meets it (permission bits hold, another user's
// files are that user's).
TEST_F(LayeredTreeTest, ACallOnTheCacheThatFailsIsToldWhereItFailed) {
  // As every import does, the default pack holds an alias: it has a tree.
  Put("default", "kept/source.txt", "kept");
  Put("default", kAssetAliasesFileName, "brackwind-asset-aliases 1\nself \"kept/alias.txt\" \"kept/source.txt\"\nend\n");
  Put("mymod", "a.txt", "mod a");
  Put("mymod", "deep/b.txt", "mod b");
  const auto oldStampAndAnotherUsers = [&](const fs::path& tree) {
    WriteFile(tree / kLayerStampFileName, "0\n");
    return test::GiveTreeToAnotherUser(tree);
  };
  const struct Case {
    const char* what;
    std::string pack, region;
    std::function<bool()> setUp;  // after a first build; false: the row cannot be made here
    fs::path folder;
    std::errc error;
    bool anotherUser = false;
    bool fileInPlace = false;
  } cases[] = {
      {"the imported tree another user's, its stamp old", "default", "",
       [&] { return oldStampAndAnotherUsers(cache_ / "asset-sources" / "default"); },
       cache_ / "asset-sources" / "default", std::errc::permission_denied, true},
      {"a mod's tree another user's, its stamp old", "mymod", "",
       [&] { return oldStampAndAnotherUsers(cache_ / "assets" / "packs" / "mymod"); },
       cache_ / "assets" / "packs" / "mymod", std::errc::permission_denied, true},
      {"a read-only folder below the cache's top", "hale", "",
       [&] {
         fs::remove_all(cache_ / "assets" / "packs");
         fs::create_directories(cache_ / "assets" / "packs");
         fs::permissions(cache_ / "assets" / "packs", fs::perms::owner_read | fs::perms::owner_exec);
         return true;
       },
       cache_ / "assets" / "packs", std::errc::permission_denied},
      {"a file where a deep folder should be", "hale", "eur",
       [&] {
         fs::remove_all(cache_ / "assets" / "selected");
         WriteFile(cache_ / "assets" / "selected" / "eur", "not a folder");
         return true;
       },
       cache_ / "assets" / "selected" / "eur", std::errc::not_a_directory, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache_);
    ASSERT_TRUE(Prepare(c.pack, c.region));
    if (!c.setUp()) {
      std::cout << "[ SKIPPED  ] " << c.what << ": another user's files can be made only as root\n";
      continue;
    }
    std::expected<fs::path, AssetTreeRefusal> tree;
    {
      test::PermissionBitsHold bits;
      ASSERT_TRUE(bits.Active());
      tree = PrepareAssetSearch(data_, cache_, c.pack, user_, c.region);
    }
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().pack, "") << "no pack is at fault";
    ASSERT_TRUE(tree.error().cache) << tree.error().reason;
    const FolderFault& fault = *tree.error().cache;
    EXPECT_EQ(fault.folder, c.folder) << fault.path;
    EXPECT_EQ(fault.error, c.error) << fault.error.message();
    EXPECT_EQ(fault.anotherUser, c.anotherUser);
    EXPECT_EQ(fault.fileInPlace, c.fileInPlace);
    std::error_code ignored;
    fs::permissions(cache_ / "assets" / "packs", fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

// A link the tree cannot make (here a place in the cache longer than the
// system takes, under a deep cache folder) fails the build, naming the
// folder: the tree is never left without the file, which its readers would
// take as not there.
TEST_F(LayeredTreeTest, ALinkTheTreeCannotMakeIsToldNotLeftOut) {
  fs::path deep = dir_.path();
  while (deep.native().size() < 3850) deep /= std::string(200, 'c');
  const std::string longName = std::string(240, 'n') + ".txt";
  Put("mymod", longName, "long");
  Put("mymod", "a.txt", "mod a");
  const auto tree = PrepareAssetSearch(data_, deep, "mymod", user_, "");
  ASSERT_FALSE(tree) << "built without " << longName;
  EXPECT_EQ(tree.error().pack, "");
  ASSERT_TRUE(tree.error().cache) << tree.error().reason;
  EXPECT_EQ(tree.error().cache->operation, "link");
  EXPECT_EQ(tree.error().cache->error, std::errc::filename_too_long);
  EXPECT_EQ(tree.error().cache->folder, deep / "assets" / "packs" / "mymod");
  EXPECT_EQ(FolderFaultCause(*tree.error().cache), "a path in it is longer than the system allows");
}

TEST(LayeredTreeGuardTest, InsideDirectory) {
  TempDir dir;
  const fs::path cache = dir / "cache";
  fs::create_directories(cache / "assets");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", cache / "link");
  const struct {
    fs::path path;
    bool inside;
  } cases[] = {
      {cache / "assets" / "hale", true},
      {cache / "link", true},  // the link itself is removed, not followed
      {cache / "assets" / "..", false},
      {cache, false},
      {cache / "", false},
      {cache / ".." / "elsewhere", false},
      {cache / "link" / "x", false},
      {dir / "cachex", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsInsideDirectory(c.path, cache), c.inside) << c.path;
  }
}

TEST(LayeredTreeMergeTest, SameStemInBothFormatsAndStampChanges) {
  TempDir dir;
  WriteFile(dir / "base" / "car.gltf", "base gltf");
  WriteFile(dir / "layer" / "car.gltf", "layer gltf");
  WriteFile(dir / "layer" / "car.GLB", "upper");
  ASSERT_TRUE(MergeAssetLayers(dir / "base", dir / "layer", dir / "out"));
  EXPECT_EQ(ReadFile(dir / "out" / "car.gltf"), "layer gltf");
  EXPECT_EQ(ReadFile(dir / "out" / "car.GLB"), "upper");

  const auto stamp = ComputeLayerStamp(dir / "base", dir / "layer");
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(ComputeLayerStamp(dir / "layer", dir / "base"), stamp);
  // An entry is counted once, however many of the two walks meet it: a
  // directory over itself stamps as it does over an empty one.
  fs::create_directories(dir / "empty");
  const auto baseAlone = ComputeLayerStamp(dir / "base", dir / "empty");
  ASSERT_TRUE(baseAlone.has_value());
  EXPECT_EQ(ComputeLayerStamp(dir / "base", dir / "base"), baseAlone);
  EXPECT_NE(baseAlone, stamp);
  Touch(dir / "base" / "car.gltf");
  EXPECT_NE(ComputeLayerStamp(dir / "base", dir / "layer"), stamp);
  EXPECT_EQ(ComputeLayerStamp(dir / "missing", dir / "layer"), std::nullopt);
}

}  // namespace
}  // namespace brackwind
