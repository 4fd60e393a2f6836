#include "assets/layered_tree.h"

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <set>
#include <string>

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

bool StampMatches(const std::optional<std::string>& stamp, const fs::path& tree) {
  return stamp && ReadFirstLine(tree / kLayerStampFileName) == *stamp;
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

std::optional<fs::path> BuildTree(const fs::path& pack, const fs::path& defaultPack, LayeredTreeBuilder& builder) {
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
    if (relative == kLayerStampFileName) {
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
  if (stamp && !WriteStamp(*stamp, tree)) {
    return std::nullopt;
  }
  return tree;
}

// Two instances of the program (or a start-up and the front end) may
// prepare the same trees at once: one removing a tree while the other links
// into it gives neither a whole tree. Every call that writes in the cache
// holds this lock, so a second one waits and then finds the first one's
// tree complete and stamped.
std::optional<FileLock> LockCacheTrees(const fs::path& cacheRoot) {
  return FileLock::Acquire(cacheRoot / kCacheTreesLockName);
}

std::optional<fs::path> Prepare(const fs::path& dataRoot, const fs::path& cacheRoot, std::string_view packName,
                                const fs::path& overlayRoot, std::string_view region) {
  if (CheckPackName(packName)) {
    return std::nullopt;
  }
  const fs::path packDirectory = ResolvePackDirectory(dataRoot, packName, overlayRoot);
  if (!IsDirectory(packDirectory)) {
    return std::nullopt;
  }
  LayeredTreeBuilder builder{dataRoot, cacheRoot, std::nullopt, {}};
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
      return std::nullopt;
    }
  }
  builder.currentTree = BuildTree(defaultPack, defaultPack, builder);
  if (!builder.currentTree) {
    return std::nullopt;
  }
  const fs::path regionText = PathFromUtf8(region);
  if (!region.empty()) {
    if (!IsCartridgeRegion(region)) {
      return std::nullopt;
    }
    const fs::path regionPack = ResolvePackDirectory(dataRoot, region, overlayRoot);
    if (!IsDirectory(regionPack) ||
        !RefreshLayeredAssetTree(builder, regionPack, cacheRoot / "assets" / "regions" / regionText)) {
      return std::nullopt;
    }
  }
  if (packName != "default" && packName != region) {
    const fs::path name = PathFromUtf8(packName);
    // Pack names are the user's: they never share a directory level with
    // the fixed names "regions" and "selected".
    const fs::path target = region.empty() ? cacheRoot / "assets" / "packs" / name
                                           : cacheRoot / "assets" / "selected" / regionText / name;
    if (!RefreshLayeredAssetTree(builder, packDirectory, target)) {
      return std::nullopt;
    }
  }
  return builder.currentTree;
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

std::optional<fs::path> PrepareAssetSearch(const fs::path& dataRoot, const fs::path& cacheRoot,
                                           std::string_view packName, const fs::path& overlayRoot,
                                           std::string_view region) {
  // Every file-system call below reports through error codes; this only
  // keeps an unexpected library exception from escaping start-up.
  try {
    return Prepare(dataRoot, cacheRoot, packName, overlayRoot, region);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool RefreshLayeredAssetTree(LayeredTreeBuilder& builder, const fs::path& layerDirectory, const fs::path& target) {
  if (!builder.currentTree) {
    return false;
  }
  const fs::path defaultPack = DefaultPackDirectory(builder.dataRoot);
  const std::optional<fs::path> layer = BuildTree(layerDirectory, defaultPack, builder);
  if (!layer) {
    return false;
  }
  const std::optional<std::string> stamp = ComputeLayerStamp(*builder.currentTree, layerDirectory);
  if (!StampMatches(stamp, target)) {
    if (!RemoveCacheTree(builder, target) || !MergeAssetLayers(*builder.currentTree, *layer, target)) {
      return false;
    }
    if (stamp && !WriteStamp(*stamp, target)) {
      return false;
    }
  }
  builder.currentTree = target;
  return true;
}

std::optional<fs::path> BuildLayeredAssetTree(const fs::path& pack, const fs::path& defaultPack,
                                              const fs::path& cacheRoot) {
  LayeredTreeBuilder builder{defaultPack.parent_path().parent_path(), cacheRoot, std::nullopt, {}};
  try {
    const std::optional<FileLock> lock = LockCacheTrees(cacheRoot);
    if (!lock) {
      return std::nullopt;
    }
    return BuildTree(pack, defaultPack, builder);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool MergeAssetLayers(const fs::path& base, const fs::path& layer, const fs::path& target) {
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
    if (name == kLayerStampFileName) {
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
      if (!MergeAssetLayers(inBase, inLayer, target / name)) {
        return false;
      }
    } else if (!LinkOrCopyTree(layerHas ? inLayer : inBase, target / name)) {
      return false;
    }
  }
  return true;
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
      struct stat info {};
      if (::stat(walk->path().c_str(), &info) != 0) {
        return std::nullopt;
      }
      const int64_t nanoseconds = int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
      lines.insert(walk->path().string() + '\t' + std::to_string(nanoseconds) + '\t' + std::to_string(info.st_size) +
                   '\t' + std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + '\n');
    }
    if (ec) {
      return std::nullopt;
    }
  }
  std::string manifest = "asset-aliases-2\n";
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
