#include "assets/layered_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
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

// The stamp of every entry below the directories (ComputeLayerStamp).
std::optional<std::string> StampOfDirectories(std::initializer_list<fs::path> directories);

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

// Notes the first call on the cache that failed (a later one is its
// consequence); false, so that a caller returns it.
bool NoteFault(std::optional<FolderFault>& noted, FolderFault fault) {
  if (!noted) noted = std::move(fault);
  return false;
}

// The error a call left in errno, which a failure always sets.
std::error_code LastError() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

// Makes a folder of a tree with its parents; false, with the fault, when it
// cannot be made.
bool MakeFolders(const fs::path& folder, std::optional<FolderFault>& fault) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !ec || NoteFault(fault, MakingFault("make", folder, ec));
}

// Puts `source` at `destination` as LinkTree does; a link or folder that
// cannot be made is noted with its error. A source that cannot be listed is
// the pack's, and notes nothing.
bool LinkEntry(const fs::path& source, const fs::path& destination, std::optional<FolderFault>& fault);

// Removes a cache tree, refusing anything that does not lie inside the
// cache root: tree names come from pack and region names.
bool RemoveCacheTree(LayeredTreeBuilder& builder, const fs::path& tree) {
  if (!IsInsideDirectory(tree, builder.cacheRoot)) {
    return NoteFault(builder.fault, RemovalFault(tree, std::make_error_code(std::errc::operation_not_permitted)));
  }
  std::optional<FolderFault> fault = RemoveTreeTold(tree);
  return !fault || NoteFault(builder.fault, std::move(*fault));
}

// Writes one of a tree's own files with `write`; false, with the fault,
// when it cannot be written whole.
template <typename Write>
bool WriteOwnFile(LayeredTreeBuilder& builder, const fs::path& file, Write&& write) {
  errno = 0;
  return write() || NoteFault(builder.fault, MakingFault("write", file, LastError()));
}

// A tree is current when its stamp is its sources' and its record reads
// whole (a tree of an older build holds none; a damaged or torn one is the
// cache's own fault): any other tree is built again.
bool StampMatches(const std::optional<std::string>& stamp, const fs::path& tree) {
  return stamp && ReadFirstLine(tree / kLayerStampFileName) == *stamp && CachedTreeRecord(tree) != nullptr;
}

bool IsCacheFileName(const fs::path& name) { return name == kLayerStampFileName || name == kTreeRecordFileName; }

// The record of an imported pack with its aliases: its own files and its
// aliases (recorded as their targets).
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

bool WriteStamp(LayeredTreeBuilder& builder, const std::string& stamp, const fs::path& tree) {
  return WriteOwnFile(builder, tree / kLayerStampFileName,
                      [&] { return WriteTreeFileDurably(tree / kLayerStampFileName, stamp + '\n'); });
}

bool WriteRecord(LayeredTreeBuilder& builder, const TreeRecord& record, const fs::path& tree) {
  return WriteOwnFile(builder, tree / kTreeRecordFileName, [&] { return WriteTreeRecord(record, tree); });
}

// An imported pack with its aliases materialised in the cache (the pack
// itself when it has none).
std::optional<fs::path> BuildTree(const fs::path& pack, std::string_view packName, const fs::path& defaultPack,
                                  LayeredTreeBuilder& builder) {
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
  if (!RemoveCacheTree(builder, tree) || !MakeFolders(tree, builder.fault)) {
    return std::nullopt;
  }
  std::error_code ec;

  fs::recursive_directory_iterator walk(pack, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    const fs::path relative = walk->path().lexically_relative(pack);
    std::error_code typeEc;
    // A linked directory is taken over as a link; the walk does not enter it.
    if (!walk->is_symlink(typeEc) && walk->is_directory(typeEc)) {
      // A folder that cannot be made would leave every file below it out.
      if (!MakeFolders(tree / relative, builder.fault)) {
        return std::nullopt;
      }
      continue;
    }
    if (IsCacheFileName(relative)) {
      continue;
    }
    if (!LinkEntry(walk->path(), tree / relative, builder.fault)) {
      return std::nullopt;
    }
  }
  if (ec) {
    return std::nullopt;
  }

  for (const AssetAlias& alias : *aliases) {
    const fs::path destination = tree / alias.alias;
    const fs::path source = (alias.targetInDefault ? defaultPack : pack) / alias.target;
    if (!MakeFolders(destination.parent_path(), builder.fault) || !LinkEntry(source, destination, builder.fault)) {
      return std::nullopt;
    }
  }
  // The record before the stamp: a stamped tree is a whole one.
  if (!WriteRecord(builder, RecordWithAliases(pack, packName, *aliases), tree)) {
    return std::nullopt;
  }
  if (stamp && !WriteStamp(builder, *stamp, tree)) {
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
                 const TreeRecord& layerRecord, TreeRecord& record, const fs::path& place,
                 std::optional<FolderFault>& fault) {
  if (!MakeFolders(target, fault)) {
    return false;
  }
  std::error_code ec;
  TreePlaces names;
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
      if (!MergeLayers(inBase, inLayer, target / name, baseRecord, layerRecord, record, place / name, fault)) {
        return false;
      }
    } else if (LinkEntry(layerHas ? inLayer : inBase, target / name, fault)) {
      CopyRecordBranch(layerHas ? layerRecord : baseRecord, place / name, record);
    } else {
      return false;
    }
  }
  return true;
}

// The mod as the door let it in, folder by folder: each entry's name and
// whether it is a folder.
using CheckedFolders = std::map<fs::path, std::map<fs::path, bool, PlaceLess>, PlaceLess>;

CheckedFolders ListCheckedMod(const CheckedMod& mod) {
  CheckedFolders children;
  for (const fs::path& folder : mod.folders) {
    children[folder];  // an empty folder is one too
    if (!folder.empty()) children[folder.parent_path()][folder.filename()] = true;
  }
  for (const auto& [place, entry] : mod.record) children[place.parent_path()][place.filename()] = false;
  return children;
}

// One file of a mod to put in its tree: a hard link to `source`, or (with
// `within`) a link to another place of the tree.
// Plain texts, joined rather than parsed: a mod at its entry bound makes
// 50,000 of them, and a path is split into its elements each time one is
// made.
struct ModLink {
  std::string source;
  std::string destination;
  fs::path within;
};

// Makes the links, spread over a few threads: each is one call to the file
// system, and a mod at its entry bound makes 50,000 of them, which alone
// would hold the first start for most of a second. Each thread takes a run of them;
// false when any cannot be made, with the first fault: a tree without one
// of the mod's files would have its readers take the file as not there.
bool MakeModLinks(const std::vector<ModLink>& links, std::optional<FolderFault>& fault) {
  const auto make = [](const ModLink& link, std::optional<FolderFault>& noted) {
    std::error_code ec;
    if (!link.within.empty()) {
      fs::create_symlink(link.within, link.destination, ec);
      if (!ec) return true;
    }
    // The door met a regular file here: linked as one, without asking again.
    if (::link(link.source.c_str(), link.destination.c_str()) == 0) return true;
    return LinkEntry(link.source, link.destination, noted);
  };
  constexpr size_t kLinksPerThread = 4096;
  const size_t threads =
      std::clamp<size_t>(links.size() / kLinksPerThread, 1, std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
  std::atomic<bool> made{true};
  std::vector<std::optional<FolderFault>> faults(threads);
  const auto run = [&](size_t part) {
    const size_t begin = links.size() * part / threads;
    const size_t end = links.size() * (part + 1) / threads;
    for (size_t i = begin; i < end && made.load(std::memory_order_relaxed); ++i) {
      if (!make(links[i], faults[part])) made = false;
    }
  };
  std::vector<std::thread> workers;
  for (size_t part = 1; part < threads; ++part) {
    // A machine out of threads still gets its links, made on this one.
    try {
      workers.emplace_back(run, part);
    } catch (const std::system_error&) {
      run(part);
    }
  }
  run(0);
  for (std::thread& worker : workers) worker.join();
  for (std::optional<FolderFault>& noted : faults) {
    if (noted) {
      NoteFault(fault, std::move(*noted));
      break;
    }
  }
  return made;
}

// What a mod's merge reads: the base tree's record, and the mod as the
// door let it in. The mod's folder itself is never listed here: only what
// the door checked enters the tree, each file linked on its own.
struct ModMerge {
  const TreeRecord& baseRecord;
  const CheckedMod& mod;
  const CheckedFolders& children;
  const fs::path& defaultPack;
  // Where each file of a pack was first put in the tree: a file the mod
  // gives at many places (aliases, shared folders) is linked once, and
  // every other place is a short link to that one.
  std::unordered_map<std::string, fs::path>& placed;
  // The mod's files to link, made once every folder of the tree is.
  std::vector<ModLink>& links;
  // The first call on the cache that failed.
  std::optional<FolderFault>& fault;
};

// Puts a mod's file at `place` of the tree rooted at `root` (once its
// folders are made: MakeModLinks). A file is hard-linked at its first place; a file system holds only so many hard
// links to one file (65,000 on the common one), and a symbolic link with
// a long target takes a block of the disk each, so every later place is
// a link relative to the first inside the tree, short enough to be held
// in the link's own entry.
void PlaceModFile(const ModMerge& merge, std::string source, const fs::path& root, const fs::path& place) {
  const auto [first, fresh] = merge.placed.try_emplace(source, place);
  merge.links.push_back(ModLink{std::move(source), root.native() + '/' + place.native(),
                                fresh ? fs::path() : first->second.lexically_relative(place.parent_path())});
}

// The tree's own folder, from a folder of it (`target`) at `place`.
fs::path TreeRoot(fs::path target, const fs::path& place) {
  for (auto element = place.begin(); element != place.end(); ++element) target = target.parent_path();
  return target;
}

// MergeLayers with the checked mod as the layer: `base` is the base tree's
// folder at `place` (empty where the base has none).
bool MergeModFolder(const ModMerge& merge, const fs::path& base, const fs::path& target, const fs::path& place,
                    TreeRecord& record) {
  if (!MakeFolders(target, merge.fault)) {
    return false;
  }
  std::error_code ec;
  const fs::path root = TreeRoot(target, place);
  static const std::map<fs::path, bool, PlaceLess> kNothing;
  const auto found = merge.children.find(place);
  const std::map<fs::path, bool, PlaceLess>& layer = found == merge.children.end() ? kNothing : found->second;
  TreePlaces names;
  if (!base.empty()) {
    fs::directory_iterator list(base, ec);
    for (; !ec && list != fs::directory_iterator(); list.increment(ec)) {
      names.insert(list->path().filename());
    }
    ec.clear();
  }
  for (const auto& [name, folder] : layer) {
    names.insert(name);
  }
  for (const fs::path& name : names) {
    if (place.empty() && IsCacheFileName(name)) {
      continue;
    }
    const auto inLayer = layer.find(name);
    if (inLayer == layer.end()) {
      const fs::path extension = name.extension();
      if (extension == ".gltf" || extension == ".glb") {
        fs::path replacement = name.stem();
        replacement += extension == ".gltf" ? ".glb" : ".gltf";
        if (const auto other = layer.find(replacement); other != layer.end() && !other->second) {
          continue;
        }
      }
      if (!LinkEntry(base / name, target / name, merge.fault)) {
        return false;
      }
      CopyRecordBranch(merge.baseRecord, place / name, record);
    } else if (inLayer->second) {
      const fs::path inBase = base.empty() ? fs::path() : base / name;
      if (!MergeModFolder(merge, IsDirectory(inBase) ? inBase : fs::path(), target / name, place / name, record)) {
        return false;
      }
    } else {
      const fs::path at = place / name;
      const TreeEntry& entry = merge.mod.record.at(at);
      PlaceModFile(merge,
                   (entry.pack == "default" ? merge.defaultPack : merge.mod.realMod).native() + '/' +
                       entry.inPack.native(),
                   root, at);
      record.emplace_hint(record.end(), at, entry);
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

std::unexpected<AssetTreeRefusal> Unprepared(const fs::path& file, std::string reason,
                                             std::optional<FolderFault> cache = std::nullopt) {
  return std::unexpected(AssetTreeRefusal{{}, file, {}, std::move(reason), RefusedEntry::kFile, std::move(cache)});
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
    errno = 0;
    lock = LockCacheTrees(cacheRoot);
    if (!lock) {
      return Unprepared(cacheRoot, "the cache's trees cannot be locked",
                        MakingFault("lock", cacheRoot / kCacheTreesLockName, LastError()));
    }
  }
  builder.currentTree = BuildTree(defaultPack, "default", defaultPack, builder);
  if (!builder.currentTree) {
    return Unprepared(defaultPack, "the default pack's tree cannot be built", builder.fault);
  }
  const fs::path regionText = PathFromUtf8(region);
  if (!region.empty()) {
    if (!IsCartridgeRegion(region)) {
      return Unprepared({}, "there is no region " + std::string(region));
    }
    const fs::path regionPack = ResolvePackDirectory(dataRoot, region, overlayRoot);
    if (!IsDirectory(regionPack) ||
        !RefreshLayeredAssetTree(builder, regionPack, region, false, cacheRoot / "assets" / "regions" / regionText)) {
      return Unprepared(regionPack, "the region's tree cannot be built", builder.fault);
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
      return Unprepared(packDirectory, "the pack's tree cannot be built", builder.fault);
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

namespace {

// A mod's layer: the door walks the mod once, and that walk gives the
// verdict, the stamp and the record; the tree is built from what the door
// let in, never from the mod's folder as it may stand by then.
bool RefreshModTree(LayeredTreeBuilder& builder, const fs::path& modDirectory, std::string_view packName,
                    const fs::path& target) {
  const fs::path defaultPack = DefaultPackDirectory(builder.dataRoot);
  const TreeRecord* baseRecord = CurrentRecord(builder);
  std::expected<CheckedMod, AssetTreeRefusal> checked =
      CheckModAtDoor(modDirectory, packName, *builder.currentTree, defaultPack, {}, baseRecord);
  if (!checked) {
    builder.refusal = std::move(checked.error());
    return false;
  }
  std::optional<std::string> stamp = StampOfDirectories({*builder.currentTree});
  if (stamp) {
    stamp = std::to_string(Fnv1a64("mod-1\n" + *stamp + '\n' + checked->stamp));
  }
  if (StampMatches(stamp, target)) {
    builder.currentRecord.reset();  // read from the tree when a later layer needs it
    builder.currentTree = target;
    return true;
  }
  if (baseRecord == nullptr || !RemoveCacheTree(builder, target)) {
    return false;
  }
  const CheckedFolders children = ListCheckedMod(*checked);
  TreeRecord record;
  std::unordered_map<std::string, fs::path> placed;
  std::vector<ModLink> links;
  if (!MergeModFolder(ModMerge{*baseRecord, *checked, children, defaultPack, placed, links, builder.fault},
                      *builder.currentTree, target, {}, record) ||
      !MakeModLinks(links, builder.fault) || !WriteRecord(builder, record, target) ||
      (stamp && !WriteStamp(builder, *stamp, target))) {
    return false;
  }
  builder.currentRecord = std::move(record);
  builder.currentTree = target;
  return true;
}

}  // namespace

bool RefreshLayeredAssetTree(LayeredTreeBuilder& builder, const fs::path& layerDirectory, std::string_view packName,
                             bool mod, const fs::path& target) {
  if (!builder.currentTree) {
    return false;
  }
  if (mod) {
    return RefreshModTree(builder, layerDirectory, packName, target);
  }
  const fs::path defaultPack = DefaultPackDirectory(builder.dataRoot);
  const std::optional<std::string> stamp = ComputeLayerStamp(*builder.currentTree, layerDirectory);
  const bool current = StampMatches(stamp, target);
  const std::optional<fs::path> layer = BuildTree(layerDirectory, packName, defaultPack, builder);
  if (!layer) {
    return false;
  }
  if (current) {
    builder.currentRecord.reset();  // read from the tree when a later layer needs it
    builder.currentTree = target;
    return true;
  }
  const std::optional<TreeRecord> layerRecord =
      *layer == layerDirectory ? std::optional(RecordPackFiles(layerDirectory, packName)) : ReadTreeRecord(*layer);
  const TreeRecord* baseRecord = CurrentRecord(builder);
  if (!layerRecord || baseRecord == nullptr || !RemoveCacheTree(builder, target)) {
    return false;
  }
  TreeRecord record;
  if (!MergeLayers(*builder.currentTree, *layer, target, *baseRecord, *layerRecord, record, {}, builder.fault) ||
      !WriteRecord(builder, record, target) || (stamp && !WriteStamp(builder, *stamp, target))) {
    return false;
  }
  builder.currentRecord = std::move(record);
  builder.currentTree = target;
  return true;
}

bool MergeAssetLayers(const fs::path& base, const fs::path& layer, const fs::path& target) {
  TreeRecord unrecorded;
  std::optional<FolderFault> fault;
  return MergeLayers(base, layer, target, {}, {}, unrecorded, {}, fault);
}

std::optional<std::string> ComputeLayerStamp(const fs::path& first, const fs::path& second) {
  return StampOfDirectories({first, second});
}

namespace {

std::optional<std::string> StampOfDirectories(std::initializer_list<fs::path> directories) {
  std::set<std::string> lines;
  for (const fs::path& directory : directories) {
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

}  // namespace

namespace {

bool LinkEntry(const fs::path& source, const fs::path& destination, std::optional<FolderFault>& fault) {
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
    if (!MakeFolders(destination, fault)) {
      return false;
    }
    fs::directory_iterator list(source, ec);
    if (ec) {
      return false;
    }
    for (; !ec && list != fs::directory_iterator(); list.increment(ec)) {
      if (!LinkEntry(list->path(), destination / list->path().filename(), fault)) {
        return false;
      }
    }
    return !ec;
  }
  // A file is never copied: a pack's file may be as large as its kind
  // allows (or, unread by any reader, larger), and the cache would spend
  // that much disk and time at every build. A hard link is the very file
  // the door checked, whatever its mode (the game never writes through
  // one); where the cache lies on another file system, or hard links are
  // refused, a symbolic link, which every read checks again as it opens.
  fs::create_hard_link(source, destination, ec);
  if (!ec) {
    return true;
  }
  const fs::path absoluteSource = fs::absolute(source, ec);
  if (ec) {
    return false;
  }
  // The symbolic link is the last way: its error is the cache's, since it
  // never looks at the source.
  fs::create_symlink(absoluteSource, destination, ec);
  return !ec || NoteFault(fault, MakingFault("link", destination, ec));
}

}  // namespace

bool LinkTree(const fs::path& source, const fs::path& destination) {
  std::optional<FolderFault> fault;
  return LinkEntry(source, destination, fault);
}

}  // namespace brackwind
