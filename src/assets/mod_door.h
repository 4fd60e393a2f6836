#pragma once
// The door every file of a mod pack passes once, as the mod's asset tree is
// built and before any reader runs: each entry the mod gives must be a
// regular file the player can read, inside the mod, of the kind the
// imported packs have at its place, and the mod's own description
// (pack.json, asset-aliases.txt) must read as one. A mod that fails is
// refused whole, its entry named by its place in the mod, so that no reader
// ever meets a folder, a pipe, a device or a file outside the mod.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "assets/tree_record.h"

namespace brackwind {

// Why an asset tree was not prepared. `pack` names the mod refused at the
// door; it is empty when the tree failed for another cause (no such pack,
// a cache that cannot be written), which `reason` says.
struct AssetTreeRefusal {
  std::string pack;
  std::filesystem::path file;  // the entry where it lies
  std::string shown;           // its place in the mod, as its author placed it
  std::string reason;          // the end of a sentence: "it is a folder where the game reads a file"

  bool operator==(const AssetTreeRefusal&) const = default;
};

// The entries a mod's walk visits, those its links lead to counted again:
// links between folders of a mod could otherwise name more files than a
// disk holds.
inline constexpr size_t kModEntryLimit = 200'000;

// Checks the mod `modDirectory` (named `packName`) against the tree it
// overlays (`baseTree`, the imported packs already merged) and the default
// pack its aliases may name. The record of what the mod gives, by place in
// the tree: its own files (a link inside the mod recorded as the file it
// leads to) and its aliases (recorded as their targets).
std::expected<TreeRecord, AssetTreeRefusal> CheckModAtDoor(const std::filesystem::path& modDirectory,
                                                           std::string_view packName,
                                                           const std::filesystem::path& baseTree,
                                                           const std::filesystem::path& defaultPack);

}  // namespace brackwind
