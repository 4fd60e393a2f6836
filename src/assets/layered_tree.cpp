#include "assets/layered_tree.h"

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assets/asset_store.h"
#include "assets/pack_directories.h"
#include "sdl/durable_file.h"
#include "sdl/file_system.h"
#include "sdl/game_paths.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

fs::path LastComponent(const fs::path& path) {
  fs::path name = path.filename();
  return name.empty() ? path.parent_path().filename() : name;
}

// Element-wise: `root` is a proper leading part of `path`.
bool StartsWithPath(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) {
      continue;  // a trailing separator
    }
    if (p == path.end() || *p != *r) {
      return false;
    }
    ++p;
  }
  for (; p != path.end(); ++p) {
    if (!p->empty()) {
      return true;
    }
  }
  return false;
}

// Removes a cache tree, refusing anything that does not lie inside the
// cache root: tree names come from pack and region names.
bool RemoveCacheTree(LayeredTreeBuilder& builder, const fs::path& tree) {
  if (!IsInsideDirectory(tree, builder.cacheRoot)) {
    builder.error = std::make_error_code(std::errc::operation_not_permitted);
    return false;
  }
  RemoveTree(tree, builder.error);
  return !builder.error;
}

// A tree is current when its stamp is its sources' and it holds its
// record (a tree of an older build holds none, and is built again).
bool StampMatches(const std::optional<std::string>& stamp, const fs::path& tree) {
  std::error_code ec;
  return stamp && ReadFirstLine(tree / kLayerStampFileName) == *stamp &&
         fs::is_regular_file(tree / kTreeRecordFileName, ec);
}

bool IsCacheFileName(const fs::path& name) { return name == kLayerStampFileName || name == kTreeRecordFileName; }

// The record of a pack with its aliases: the door's, for a mod, or its own
// files and its aliases (recorded as their targets).
TreeRecord RecordWithAliases(const fs::path& pack, std::string_view packName, const std::vector<AssetAlias>& aliases) {
  TreeRecord record = RecordPackFiles(pack, packName);
  for (const AssetAlias& alias : aliases) {
    TreeEntry entry{std::string(packName), alias.target};
    if (alias.targetInDefault) {
      entry.pack = "default";
    } else if (const auto target = record.find(alias.target); target != record.end()) {
      entry = target->second;
    }
    record[alias.alias] = std::move(entry);
  }
  return record;
}

bool WriteStamp(const std::string& stamp, const fs::path& tree) {
  const fs::path file = tree / kLayerStampFileName;
  std::error_code ec;
  fs::remove(file, ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << stamp << '\n';
  out.close();
  return static_cast<bool>(out);
}

std::optional<fs::path> BuildTree(const fs::path& pack, std::string_view packName, const fs::path& defaultPack,
                                  LayeredTreeBuilder& builder, const TreeRecord* known = nullptr) {
  auto aliases = ReadAssetAliases(pack, defaultPack);
  if (!aliases) {
    return std::nullopt;
  }
  if (aliases->empty()) {
    return pack;
  }
  const fs::path tree = builder.cacheRoot / "asset-sources" / LastComponent(pack);
  const std::optional<std::string> stamp = ComputeLayerStamp(defaultPack, pack);
  if (StampMatches(stamp, tree)) {
    return tree;
  }
  if (!RemoveCacheTree(builder, tree)) {
    return std::nullopt;
  }
  std::error_code ec;
  fs::create_directories(tree, ec);
  if (ec) {
    return std::nullopt;
  }

  fs::recursive_directory_iterator walk(pack, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    const fs::path relative = walk->path().lexically_relative(pack);
    std::error_code typeEc;
    // A linked directory is taken over as a link; the walk does not enter it.
    if (!walk->is_symlink(typeEc) && walk->is_directory(typeEc)) {
      fs::create_directory(tree / relative, typeEc);
      continue;
    }
    if (IsCacheFileName(relative)) {
      continue;
    }
    if (!LinkOrCopyTree(walk->path(), tree / relative)) {
      return std::nullopt;
    }
  }
  if (ec) {
    return std::nullopt;
  }

  for (const AssetAlias& alias : *aliases) {
    const fs::path destination = tree / alias.alias;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) {
      return std::nullopt;
    }
    const fs::path source = (alias.targetInDefault ? defaultPack : pack) / alias.target;
    if (!LinkOrCopyTree(source, destination)) {
      return std::nullopt;
    }
  }
  // The record before the stamp: a stamped tree is a whole one.
  if (!WriteTreeRecord(known != nullptr ? *known : RecordWithAliases(pack, packName, *aliases), tree)) {
    return std::nullopt;
  }
  if (stamp && !WriteStamp(*stamp, tree)) {
    return std::nullopt;
  }
  return tree;
}

// The record of the builder's current tree: the one written into it, or,
// for the default pack used in place, its own files.
const TreeRecord* CurrentRecord(LayeredTreeBuilder& builder) {
  if (!builder.currentRecord && builder.currentTree) {
    builder.currentRecord = ReadTreeRecord(*builder.currentTree);
    if (!builder.currentRecord && *builder.currentTree == DefaultPackDirectory(builder.dataRoot)) {
      builder.currentRecord = RecordPackFiles(*builder.currentTree, "default");
    }
  }
  return builder.currentRecord ? &*builder.currentRecord : nullptr;
}

// MergeAssetLayers, recording every entry taken from either side as that
// side's record has it. `place` is the merged folders' place in the tree.
bool MergeLayers(const fs::path& base, const fs::path& layer, const fs::path& target, const TreeRecord& baseRecord,
                 const TreeRecord& layerRecord, TreeRecord& record, const fs::path& place) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) {
    return false;
  }
  std::set<fs::path> names;
  for (const fs::path& side : {base, layer}) {
    fs::directory_iterator list(side, ec);
    for (; !ec && list != fs::directory_iterator(); list.increment(ec)) {
      names.insert(list->path().filename());
    }
    ec.clear();
  }
  for (const fs::path& name : names) {
    if (IsCacheFileName(name)) {
      continue;
    }
    const fs::path inLayer = layer / name;
    const fs::path inBase = base / name;
    const bool layerHas = fs::exists(inLayer, ec);
    if (!layerHas) {
      const fs::path extension = name.extension();
      if (extension == ".gltf" || extension == ".glb") {
        fs::path replacement = name.stem();
        replacement += extension == ".gltf" ? ".glb" : ".gltf";
        if (fs::is_regular_file(layer / replacement, ec)) {
          continue;
        }
      }
    }
    if (layerHas && IsDirectory(inLayer) && IsDirectory(inBase)) {
      if (!MergeLayers(inBase, inLayer, target / name, baseRecord, layerRecord, record, place / name)) {
        return false;
      }
    } else if (LinkOrCopyTree(layerHas ? inLayer : inBase, target / name)) {
      CopyRecordBranch(layerHas ? layerRecord : baseRecord, place / name, record);
    } else {
      return false;
    }
  }
  return true;
}

// Two instances of the program (or a start-up and the front end) may
// prepare the same trees at once: one removing a tree while the other links
// into it gives neither a whole tree. Every call that writes in the cache
// holds this lock, so a second one waits and then finds the first one's
// tree complete and stamped.
std::optional<FileLock> LockCacheTrees(const fs::path& cacheRoot) {
  return FileLock::Acquire(cacheRoot / kCacheTreesLockName);
}

using Prepared = std::expected<fs::path, AssetTreeRefusal>;

std::unexpected<AssetTreeRefusal> Unprepared(const fs::path& file, std::string reason) {
  return std::unexpected(AssetTreeRefusal{{}, file, {}, std::move(reason)});
}

Prepared Prepare(const fs::path& dataRoot, const fs::path& cacheRoot, std::string_view packName,
                 const fs::path& overlayRoot, std::string_view region) {
  if (std::optional<std::string> why = CheckPackName(packName)) {
    return Unprepared({}, std::move(*why));
  }
  const fs::path packDirectory = ResolvePackDirectory(dataRoot, packName, overlayRoot);
  if (!IsDirectory(packDirectory)) {
    return Unprepared(packDirectory, "there is no such pack");
  }
  LayeredTreeBuilder builder{dataRoot, cacheRoot, std::nullopt, std::nullopt, std::nullopt, {}};
  const fs::path defaultPack = DefaultPackDirectory(dataRoot);
  // The default pack alone, without aliases, is used in place: nothing is
  // written to the cache and no lock is needed.
  std::error_code aliasEc;
  const bool inPlace = region.empty() && packName == "default" &&
                       fs::symlink_status(defaultPack / kAssetAliasesFileName, aliasEc).type() == fs::file_type::not_found;
  std::optional<FileLock> lock;
  if (!inPlace) {
    lock = LockCacheTrees(cacheRoot);
    if (!lock) {
      return Unprepared(cacheRoot, "the cache's trees cannot be locked");
    }
  }
  builder.currentTree = BuildTree(defaultPack, "default", defaultPack, builder);
  if (!builder.currentTree) {
    return Unprepared(defaultPack, "the default pack's tree cannot be built");
  }
  const fs::path regionText = PathFromUtf8(region);
  if (!region.empty()) {
    if (!IsCartridgeRegion(region)) {
      return Unprepared({}, "there is no region " + std::string(region));
    }
    const fs::path regionPack = ResolvePackDirectory(dataRoot, region, overlayRoot);
    if (!IsDirectory(regionPack) ||
        !RefreshLayeredAssetTree(builder, regionPack, region, false, cacheRoot / "assets" / "regions" / regionText)) {
      return Unprepared(regionPack, "the region's tree cannot be built");
    }
  }
  if (packName != "default" && packName != region) {
    const fs::path name = PathFromUtf8(packName);
    // Pack names are the user's: they never share a directory level with
    // the fixed names "regions" and "selected".
    const fs::path target = region.empty() ? cacheRoot / "assets" / "packs" / name
                                           : cacheRoot / "assets" / "selected" / regionText / name;
    if (!RefreshLayeredAssetTree(builder, packDirectory, packName, !IsGeneratedPack(packName), target)) {
      if (builder.refusal) return std::unexpected(std::move(*builder.refusal));
      return Unprepared(packDirectory, "the pack's tree cannot be built");
    }
  }
  return *builder.currentTree;
}

}  // namespace

bool IsInsideDirectory(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const fs::path absolutePath = fs::absolute(path, ec).lexically_normal();
  if (ec) {
    return false;
  }
  const fs::path absoluteRoot = fs::absolute(root, ec).lexically_normal();
  if (ec || !StartsWithPath(absolutePath, absoluteRoot)) {
    return false;
  }
  // The tree itself may be a link (it is removed, not followed), but a link
  // among its parents could lead out of the root.
  const fs::path parent = fs::weakly_canonical(absolutePath.parent_path(), ec);
  if (ec) {
    return false;
  }
  const fs::path canonicalRoot = fs::weakly_canonical(absoluteRoot, ec);
  if (ec) {
    return false;
  }
  return StartsWithPath(parent / absolutePath.filename(), canonicalRoot);
}

std::expected<fs::path, AssetTreeRefusal> PrepareAssetSearch(const fs::path& dataRoot, const fs::path& cacheRoot,
                                                             std::string_view packName, const fs::path& overlayRoot,
                                                             std::string_view region) {
  // Every file-system call below reports through error codes; this only
  // keeps an unexpected library exception from escaping start-up.
  try {
    return Prepare(dataRoot, cacheRoot, packName, overlayRoot, region);
  } catch (const std::exception& failure) {
    return Unprepared({}, failure.what());
  }
}

bool RefreshLayeredAssetTree(LayeredTreeBuilder& builder, const fs::path& layerDirectory, std::string_view packName,
                             bool mod, const fs::path& target) {
  if (!builder.currentTree) {
    return false;
  }
  const fs::path defaultPack = DefaultPackDirectory(builder.dataRoot);
  const std::optional<std::string> stamp = ComputeLayerStamp(*builder.currentTree, layerDirectory);
  const bool current = StampMatches(stamp, target);
  // A mod is checked whenever its tree is built: the stamp changes with
  // anything the door looks at, so a current tree holds a mod that passed.
  std::optional<TreeRecord> layerRecord;
  if (mod && !current) {
    std::expected<TreeRecord, AssetTreeRefusal> checked =
        CheckModAtDoor(layerDirectory, packName, *builder.currentTree, defaultPack);
    if (!checked) {
      builder.refusal = std::move(checked.error());
      return false;
    }
    layerRecord = std::move(*checked);
  }
  const std::optional<fs::path> layer =
      BuildTree(layerDirectory, packName, defaultPack, builder, layerRecord ? &*layerRecord : nullptr);
  if (!layer) {
    return false;
  }
  if (current) {
    builder.currentRecord.reset();  // read from the tree when a later layer needs it
    builder.currentTree = target;
    return true;
  }
  if (!layerRecord) {
    layerRecord = *layer == layerDirectory ? std::optional(RecordPackFiles(layerDirectory, packName))
                                           : ReadTreeRecord(*layer);
  }
  const TreeRecord* baseRecord = CurrentRecord(builder);
  if (!layerRecord || baseRecord == nullptr || !RemoveCacheTree(builder, target)) {
    return false;
  }
  TreeRecord record;
  if (!MergeLayers(*builder.currentTree, *layer, target, *baseRecord, *layerRecord, record, {}) ||
      !WriteTreeRecord(record, target) || (stamp && !WriteStamp(*stamp, target))) {
    return false;
  }
  builder.currentRecord = std::move(record);
  builder.currentTree = target;
  return true;
}

std::optional<fs::path> BuildLayeredAssetTree(const fs::path& pack, const fs::path& defaultPack,
                                              const fs::path& cacheRoot) {
  LayeredTreeBuilder builder{defaultPack.parent_path().parent_path(), cacheRoot, std::nullopt, std::nullopt,
                             std::nullopt, {}};
  try {
    const std::optional<FileLock> lock = LockCacheTrees(cacheRoot);
    if (!lock) {
      return std::nullopt;
    }
    return BuildTree(pack, PathToGenericUtf8(LastComponent(pack)), defaultPack, builder);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool MergeAssetLayers(const fs::path& base, const fs::path& layer, const fs::path& target) {
  TreeRecord unrecorded;
  return MergeLayers(base, layer, target, {}, {}, unrecorded, {});
}

std::optional<std::string> ComputeLayerStamp(const fs::path& first, const fs::path& second) {
  std::set<std::string> lines;
  for (const fs::path& directory : {first, second}) {
    std::error_code ec;
    fs::recursive_directory_iterator walk(directory, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
      // The time alone misses a file replaced by another with the same
      // times (a copy that keeps them, an unpacked archive): its size or
      // its file number differs.
      // Its mode and owners: a file or folder the player can no longer
      // read is met at the door again.
      struct stat info {};
      if (::stat(walk->path().c_str(), &info) != 0) {
        return std::nullopt;
      }
      const int64_t nanoseconds = int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
      lines.insert(walk->path().string() + '\t' + std::to_string(nanoseconds) + '\t' + std::to_string(info.st_size) +
                   '\t' + std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + '\t' +
                   std::to_string(info.st_mode) + '\t' + std::to_string(info.st_uid) + ':' +
                   std::to_string(info.st_gid) + '\n');
    }
    if (ec) {
      return std::nullopt;
    }
  }
  std::string manifest = "asset-aliases-3\n";
  for (const std::string& line : lines) {
    manifest += line;
  }
  return std::to_string(Fnv1a64(manifest));
}

bool LinkOrCopyTree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (IsDirectory(source)) {
    // A relative link would resolve against the destination's directory.
    const fs::path absoluteSource = fs::absolute(source, ec);
    if (!ec) {
      fs::create_directory_symlink(absoluteSource, destination, ec);
      if (!ec) {
        return true;
      }
    }
    fs::create_directories(destination, ec);
    fs::directory_iterator list(source, ec);
    if (ec) {
      return false;
    }
    for (; !ec && list != fs::directory_iterator(); list.increment(ec)) {
      if (!LinkOrCopyTree(list->path(), destination / list->path().filename())) {
        return false;
      }
    }
    return !ec;
  }
  const fs::file_status status = fs::status(source, ec);
  if (!ec && (status.permissions() & fs::perms::owner_write) != fs::perms::none) {
    fs::create_hard_link(source, destination, ec);
    if (!ec) {
      return true;
    }
    const fs::path absoluteSource = fs::absolute(source, ec);
    if (!ec) {
      fs::create_symlink(absoluteSource, destination, ec);
      if (!ec) {
        return true;
      }
    }
  }
  return fs::copy_file(source, destination, fs::copy_options::none, ec) && !ec;
}

}  // namespace brackwind
