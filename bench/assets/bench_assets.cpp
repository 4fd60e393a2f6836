// Times the asset layer on a synthetic data directory: 20,000 files over the
// four generated packs, every sixth file of hale and every third file of
// eur and jpn repeating a file of another pack.
// Prints the de-duplication, the first PrepareAssetSearch (every tree
// built) and a second one with nothing changed (every tree reused); then
// the same for a mod of 2,000 files over the region's tree, whose first
// build checks every file at the door, beside a plain walk that opens each
// of the mod's files once (the door's least cost), and the door alone;
// then the door's refusal of two folders linking to each other and of a
// list of 300,000 aliases; last, mods at the door's bounds (50,000
// entries; 50,000 aliases; files at their kinds' bounds with a
// description at its bound) beside the plain mod: the first and a later
// start, and the disk the cache spends on each tree; then pack.json at its
// bound in its costliest shapes, the door and a pass's read of it, beside a
// plain mod's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include "assets/asset_store.h"
#include "assets/layered_tree.h"
#include "assets/mod_door.h"
#include "assets/pack_directories.h"
#include "assets/pack_metadata.h"
#include "assets/tree_record.h"
#include "sdl/file_system.h"
#include "sdl/pack_file.h"

namespace fs = std::filesystem;
using namespace brackwind;

namespace {

constexpr int kFiles = 20000;

std::string Content(uint32_t seed, size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1u;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The disk a cache tree spends: its folders, its symbolic links and any
// file only the cache holds (a copy, its record and stamp); a hard link to
// a pack's file spends only its name.
uint64_t CacheBytes(const fs::path& tree) {
  uint64_t bytes = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator walk(tree, ec); !ec && walk != fs::recursive_directory_iterator();
       walk.increment(ec)) {
    struct stat info {};
    if (::lstat(walk->path().c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode) && info.st_nlink > 1) continue;
    bytes += static_cast<uint64_t>(info.st_blocks) * 512;
  }
  return bytes;
}

// The shapes of a pack.json at its bound that cost a parser the most: one
// object of many members, many small objects, arrays nested as deep as the
// bound lets of short strings.
enum class DescriptionShape { kOneObject, kSmallObjects, kDeepArrays };

std::string DescriptionAtBound(DescriptionShape shape) {
  const size_t bound = static_cast<size_t>(PackFileLimitOf(PackFileKind::kPackDescription).bytes);
  std::string text = "{\"extra\": [";
  std::string close = "]}";
  if (shape == DescriptionShape::kOneObject) {
    text = "{\"extra\": {";
    close = "}}";
  } else if (shape == DescriptionShape::kDeepArrays) {
    // 60 levels, the most the nesting bound leaves inside the object.
    for (int level = 0; level < 60; ++level) text += "[";
    close = std::string(60, ']') + close;
  }
  for (size_t i = 0;; ++i) {
    std::string member = i ? "," : "";
    switch (shape) {
      case DescriptionShape::kOneObject: member += "\"k" + std::to_string(i) + "\":1"; break;
      case DescriptionShape::kSmallObjects: member += "{\"a\":1}"; break;
      case DescriptionShape::kDeepArrays: member += "\"s\""; break;
    }
    if (text.size() + member.size() + close.size() > bound) break;
    text += member;
  }
  return text + close;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "brackwind-bench-assets-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  const fs::path data = root / "data";
  const fs::path cache = root / "cache";

  // Packs of 8,000 / 4,000 / 4,000 / 4,000 files in 40 directories each.
  // Every third file of the other packs takes the content of the default
  // pack's file of that number (even numbers) or of hale's (odd numbers),
  // so hale's odd ones are originals and move to the shared store.
  const std::array<int, 4> counts = {8000, 4000, 4000, 4000};
  int written = 0;
  for (size_t p = 0; p < kGeneratedPacks.size(); ++p) {
    const fs::path pack = data / "assets" / kGeneratedPacks[p];
    for (int i = 0; i < counts[p]; ++i) {
      uint32_t seed = static_cast<uint32_t>(p * 100000 + static_cast<size_t>(i));
      if (p > 0 && i % 3 == 0) {
        seed = static_cast<uint32_t>((i % 2 == 0 ? 0 : 1) * 100000 + i);
      }
      const size_t size = 256 + (seed % 7) * 256;
      Write(pack / ("dir" + std::to_string(i % 40)) / ("file" + std::to_string(i) + ".bin"), Content(seed, size));
      ++written;
    }
  }
  Write(BaseDirectory(data / "assets" / "eur") / "cartridge.ini", "[Cartridge]\r\nRegion=eur\r\n");

  const auto t0 = std::chrono::steady_clock::now();
  const auto stats = DeduplicateAssets(data / "assets" / "default");
  const auto t1 = std::chrono::steady_clock::now();
  if (!stats) {
    std::fprintf(stderr, "%s\n", stats.error().c_str());
    return 1;
  }
  const auto first = PrepareAssetSearch(data, cache, "hale", {}, "eur");
  const auto t2 = std::chrono::steady_clock::now();
  const auto second = PrepareAssetSearch(data, cache, "hale", {}, "eur");
  const auto t3 = std::chrono::steady_clock::now();
  if (!first || first != second) {
    std::fprintf(stderr, "PrepareAssetSearch failed\n");
    return 1;
  }

  const fs::path mod = data / "assets" / "mod";
  for (int i = 0; i < 2000; ++i) {
    Write(mod / ("dir" + std::to_string(i % 40)) / ("mod" + std::to_string(i) + ".bin"),
          Content(900000u + static_cast<uint32_t>(i), 512));
  }
  const auto t4 = std::chrono::steady_clock::now();
  size_t opened = 0;
  for (const auto& entry : fs::recursive_directory_iterator(mod)) {
    opened += entry.is_regular_file() && std::ifstream(entry.path()).is_open() ? 1 : 0;
  }
  const auto t5 = std::chrono::steady_clock::now();
  const auto modFirst = PrepareAssetSearch(data, cache, "mod", {}, "eur");
  const auto t6 = std::chrono::steady_clock::now();
  const auto modSecond = PrepareAssetSearch(data, cache, "mod", {}, "eur");
  const auto t7 = std::chrono::steady_clock::now();
  const auto door = CheckModAtDoor(mod, "mod", cache / "assets" / "regions" / "eur", data / "assets" / "default");
  const auto t8 = std::chrono::steady_clock::now();
  if (!modFirst || modFirst != modSecond || opened != 2000 || !door || door->record.size() != 2000) {
    std::fprintf(stderr, "PrepareAssetSearch of the mod failed\n");
    return 1;
  }

  std::printf("files: %d over 4 packs; de-duplication removed %llu files (%llu bytes)\n", written,
              static_cast<unsigned long long>(stats->filesRemoved),
              static_cast<unsigned long long>(stats->bytesRemoved));
  std::printf("de-duplication:                 %8.1f ms\n", Seconds(t1 - t0) * 1000.0);
  std::printf("first PrepareAssetSearch:       %8.1f ms\n", Seconds(t2 - t1) * 1000.0);
  std::printf("second PrepareAssetSearch:      %8.1f ms (nothing changed)\n", Seconds(t3 - t2) * 1000.0);
  std::printf("walk opening the mod's files:   %8.1f ms\n", Seconds(t5 - t4) * 1000.0);
  std::printf("first PrepareAssetSearch (mod): %8.1f ms (door and tree, %.1fx the walk)\n", Seconds(t6 - t5) * 1000.0,
              Seconds(t6 - t5) / Seconds(t5 - t4));
  std::printf("second PrepareAssetSearch (mod):%8.1f ms (nothing changed)\n", Seconds(t7 - t6) * 1000.0);
  std::printf("the door alone (mod):           %8.1f ms (%.1fx the walk)\n", Seconds(t8 - t7) * 1000.0,
              Seconds(t8 - t7) / Seconds(t5 - t4));


  // Two folders that link to each other, and a list of 300,000 valid
  // aliases: both refused at the door, the list read no further than the
  // entry bound. Beside them, a plain read of the alias file.
  const fs::path loop = data / "assets" / "loop";
  Write(loop / "a" / "x.bin", "x");
  Write(loop / "b" / "y.bin", "y");
  fs::create_directory_symlink("../b", loop / "a" / "l");
  fs::create_directory_symlink("../a", loop / "b" / "l");
  const fs::path many = data / "assets" / "many";
  Write(many / "one.bin", "one");
  {
    std::string aliases = "brackwind-asset-aliases 1\n";
    for (int i = 0; i < 300'000; ++i) {
      aliases += "self \"aliases/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".bin\" \"one.bin\"\n";
    }
    Write(many / kAssetAliasesFileName, aliases + "end\n");
  }
  const auto t9 = std::chrono::steady_clock::now();
  const auto loopTree = PrepareAssetSearch(data, cache, "loop", {}, "eur");
  const auto t10 = std::chrono::steady_clock::now();
  const auto manyTree = PrepareAssetSearch(data, cache, "many", {}, "eur");
  const auto t11 = std::chrono::steady_clock::now();
  size_t lines = 0;
  {
    std::ifstream in(many / kAssetAliasesFileName);
    for (std::string line; std::getline(in, line);) ++lines;
  }
  const auto t12 = std::chrono::steady_clock::now();
  if (loopTree || manyTree || lines != 300'002) {
    std::fprintf(stderr, "a mod over the door's bounds was taken\n");
    return 1;
  }
  std::printf("door, folders linking to each other: %8.1f ms (refused: %s)\n", Seconds(t10 - t9) * 1000.0,
              loopTree.error().reason.c_str());
  std::printf("door, 300,000 aliases:               %8.1f ms (refused: %s; %.1fx a plain read of the list)\n",
              Seconds(t11 - t10) * 1000.0, manyTree.error().reason.c_str(), Seconds(t11 - t10) / Seconds(t12 - t11));

  std::error_code ec;
  // Mods at every bound the door keeps, each beside the plain mod above:
  // the first start (door and tree), a later one (door alone), and the
  // disk the cache spends on the mod's tree.
  const fs::path defaultPack = data / "assets" / "default";
  std::vector<fs::path> defaultFiles;
  for (const auto& entry : fs::recursive_directory_iterator(defaultPack)) {
    if (entry.is_regular_file() && entry.path().extension() == ".bin") {
      defaultFiles.push_back(entry.path().lexically_relative(defaultPack));
    }
  }
  const auto sparse = [](const fs::path& path, uint64_t size) {
    Write(path, "");
    fs::resize_file(path, size);
  };
  const fs::path entries = data / "assets" / "entries";
  Write(entries / "pack.json", "{}");
  for (size_t i = 0; i + 1 + 200 < kModEntryLimit; ++i) {
    Write(entries / ("dir" + std::to_string(i % 200)) / ("e" + std::to_string(i) + ".bin"), "e");
  }
  const fs::path aliased = data / "assets" / "aliased";
  Write(aliased / "pack.json", "{}");
  Write(aliased / "one.bin", "one");
  {
    std::string aliases = "brackwind-asset-aliases 1\n";
    for (size_t i = 0; i + 3 < kModEntryLimit; ++i) {
      const std::string place = "aliases/" + std::to_string(i % 200) + "/" + std::to_string(i) + ".bin";
      aliases += i % 2 == 0 ? "self \"" + place + "\" \"one.bin\"\n"
                             : "default \"" + place + "\" \"" +
                                   PathToGenericUtf8(defaultFiles[i % defaultFiles.size()]) + "\"\n";
    }
    Write(aliased / kAssetAliasesFileName, aliases + "end\n");
  }
  // Files at their kinds' bounds, none holding anything on the disk, and
  // a description at its bound, which the door parses.
  const fs::path sized = data / "assets" / "sized";
  Write(sized / "pack.json", DescriptionAtBound(DescriptionShape::kOneObject));
  sparse(sized / "intro.webm", PackFileLimitOf(PackFileKind::kMovie).bytes);
  sparse(sized / "models" / "car.glb", PackFileLimitOf(PackFileKind::kModel).bytes);
  sparse(sized / "pictures" / "sky.png", PackFileLimitOf(PackFileKind::kPicture).bytes);
  sparse(sized / "music" / "menu.xm", PackFileLimitOf(PackFileKind::kMusic).bytes);
  std::printf("mods at the door's bounds (first start, later start, disk the cache spends on the tree):\n");
  for (const char* name : {"mod", "entries", "aliased", "sized"}) {
    const fs::path tree = cache / "assets" / "selected" / "eur" / name;
    RemoveTree(tree, ec);
    const auto s0 = std::chrono::steady_clock::now();
    const auto built = PrepareAssetSearch(data, cache, name, {}, "eur");
    const auto s1 = std::chrono::steady_clock::now();
    const auto again = PrepareAssetSearch(data, cache, name, {}, "eur");
    const auto s2 = std::chrono::steady_clock::now();
    if (!built || !again) {
      std::fprintf(stderr, "the mod %s was refused: %s\n", name,
                   (built ? again.error() : built.error()).reason.c_str());
      return 1;
    }
    // Of the disk, the record of where each file comes from; the rest is
    // the tree's folders and their names.
    std::error_code sizeError;
    const uintmax_t record = fs::file_size(tree / kTreeRecordFileName, sizeError);
    std::printf("  %-8s first %8.1f ms, later %8.1f ms, cache %8.2f MB (its record %.2f MB)\n", name,
                Seconds(s1 - s0) * 1000.0, Seconds(s2 - s1) * 1000.0, static_cast<double>(CacheBytes(tree)) / 1e6,
                sizeError ? 0.0 : static_cast<double>(record) / 1e6);
  }

  // pack.json at its bound in each of its costliest shapes, beside the
  // plain mod's: what a start spends on it, the door's check of the mod's
  // tree (reused, so the door alone) and a pass's read of the metadata.
  std::printf("pack.json at its bound (%llu bytes), door and a pass's metadata, beside the plain mod's:\n",
              static_cast<unsigned long long>(PackFileLimitOf(PackFileKind::kPackDescription).bytes));
  const auto startCost = [&](const char* name) {
    const auto s0 = std::chrono::steady_clock::now();
    const auto tree = PrepareAssetSearch(data, cache, name, {}, "eur");
    const nlohmann::json metadata = ReadPackMetadata(data, name, {});
    const auto s1 = std::chrono::steady_clock::now();
    if (!tree || !metadata.contains("extra")) {
      std::fprintf(stderr, "the mod %s was refused\n", name);
      std::exit(1);
    }
    return Seconds(s1 - s0);
  };
  const fs::path plain = data / "assets" / "plain";
  Write(plain / "pack.json", "{\"extra\": 1}");
  Write(plain / "one.bin", "one");
  (void)startCost("plain");
  const double plainSeconds = startCost("plain");
  for (const auto& [label, shape] : {std::pair{"one object", DescriptionShape::kOneObject},
                                     std::pair{"small objects", DescriptionShape::kSmallObjects},
                                     std::pair{"deep arrays", DescriptionShape::kDeepArrays}}) {
    const fs::path bounded = data / "assets" / "bounded";
    Write(bounded / "pack.json", DescriptionAtBound(shape));
    Write(bounded / "one.bin", "one");
    (void)startCost("bounded");  // the tree built once
    const double seconds = startCost("bounded");
    std::printf("  %-14s %8.1f ms, the plain mod %8.1f ms (%.1fx)\n", label, seconds * 1000.0, plainSeconds * 1000.0,
                seconds / plainSeconds);
  }

  RemoveTree(root, ec);
  return 0;
}
