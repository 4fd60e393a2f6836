#pragma once
// The asset directory of a run: the default pack overlaid by a region's pack
// and by a selected pack, with every pack's aliases materialised, built in
// the cache out of links (never copies of a file) and reused while a
// stamp of its sources shows that nothing changed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "assets/mod_door.h"
#include "assets/tree_record.h"

namespace brackwind {

// The state of one PrepareAssetSearch: the roots and the tree built so far.
struct LayeredTreeBuilder {
  std::filesystem::path dataRoot;
  std::filesystem::path cacheRoot;
  std::optional<std::filesystem::path> currentTree;
  std::optional<TreeRecord> currentRecord;  // the current tree's record, once it was needed
  std::optional<AssetTreeRefusal> refusal;  // a mod refused at the door
  std::optional<FolderFault> fault;         // the first call on the cache that failed
};

// The lock file (in the cache root) that serialises the preparation of
// cache trees across threads and processes.
inline constexpr std::string_view kCacheTreesLockName = "asset-trees";

// Builds (or reuses) the asset directory for a pack and a region (empty, or
// the region whose pack overlays the default pack). A pack that is not one
// the import generates is a mod: it passes the door (mod_door.h) as its
// tree is built, and a mod refused there is named in the refusal's `pack`.
// Any other failure (a pack name that is not a plain directory name, a
// missing pack, a tree that cannot be built) leaves `pack` empty; where a
// call on the cache failed (a folder that cannot be made or removed, a link
// or a file that cannot be written), the refusal's `cache` says which call,
// on which folder, and why, as it failed. Only trees
// inside `cacheRoot` are ever removed or written, under the cache trees'
// lock: a concurrent call waits and then finds the tree complete. The
// trees: assets/regions/REGION, assets/selected/REGION/PACK and, without a
// region, assets/packs/PACK; each holds its stamp and its record
// (tree_record.h) of where every file comes from.
std::expected<std::filesystem::path, AssetTreeRefusal> PrepareAssetSearch(const std::filesystem::path& dataRoot,
                                                                          const std::filesystem::path& cacheRoot,
                                                                          std::string_view packName,
                                                                          const std::filesystem::path& overlayRoot,
                                                                          std::string_view region);

// Overlays the builder's current tree with `layerDirectory`, the pack
// `packName` (aliases materialised), into `target`, unless the target's
// stamp shows it is up to date; the target becomes the current tree. A
// call on the cache that fails is left in the builder's `fault`. A mod
// layer passes the door at every call (its refusal is left in the builder),
// and its tree is built from what the door let in: the door's one walk of
// the mod gives the stamp and the record too.
bool RefreshLayeredAssetTree(LayeredTreeBuilder& builder, const std::filesystem::path& layerDirectory,
                             std::string_view packName, bool mod, const std::filesystem::path& target);

// Builds `target` from `base` overlaid by `layer`: the layer wins every
// conflict, directories on both sides are merged, and a layer model (.gltf
// or .glb) replaces the base model of the same stem in the other format.
bool MergeAssetLayers(const std::filesystem::path& base, const std::filesystem::path& layer,
                      const std::filesystem::path& target);

// The decimal FNV-1a hash of the paths, modification times, sizes, file
// numbers (device and inode), modes and owners of every entry below both
// directories; nothing when a walk or a status fails. A mod whose entry
// changed in any way the door looks at is checked again.
std::optional<std::string> ComputeLayerStamp(const std::filesystem::path& first,
                                             const std::filesystem::path& second);

// Puts `source` at `destination`: a directory symbolic link for a directory
// (or a tree of links where that is refused), a hard link for a file, or a
// symbolic link to it where a hard link is refused. Nothing is ever copied;
// false when neither link can be made.
bool LinkTree(const std::filesystem::path& source, const std::filesystem::path& destination);

// True when `path` lies strictly inside `root`, both taken lexically and
// then with the symbolic links of the path's parent resolved.
bool IsInsideDirectory(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace brackwind
