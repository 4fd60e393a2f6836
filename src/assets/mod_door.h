#pragma once
// The door every file of a mod pack passes once, as the mod's asset tree is
// built and before any reader runs: each entry the mod gives must be a
// regular file the player can read, inside the mod, of the kind the
// imported packs have at its place, and the mod's own description
// (pack.json, asset-aliases.txt) must read as one. A mod that fails is
// refused whole, its entry named by its place in the mod, so that no reader
// ever meets a folder, a pipe, a device or a file outside the mod.
//
// The door's walk is the only walk of the mod a tree build makes: what it
// lets in (the files, the folders, the aliases) is what the tree is built
// from, and the stamp that tells whether a built tree is still current is
// made of what it saw.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "assets/tree_record.h"
#include "sdl/file_system.h"

namespace brackwind {

// What a refusal names: a file, a folder or a link of the mod, or the mod
// as a whole (a walk over its bounds, a mod folder that cannot be opened),
// which `shown` then names by its place in the data folder.
enum class RefusedEntry { kFile, kFolder, kLink, kPack };

// Why an asset tree was not prepared. `pack` names the mod refused at the
// door; it is empty when the tree failed for another cause (no such pack,
// a cache that cannot be written), which `reason` says.
struct AssetTreeRefusal {
  std::string pack;
  std::filesystem::path file;  // the entry where it lies
  std::string shown;           // its place in the mod, as its author placed it
  std::string reason;          // the end of a sentence: "it is a folder where the game reads a file"
  RefusedEntry entry = RefusedEntry::kFile;
  // The call on the cache that failed, where the tree could not be built
  // for the cache's sake: no pack is at fault then.
  std::optional<FolderFault> cache = std::nullopt;

  bool operator==(const AssetTreeRefusal&) const = default;
};

// The entries a mod's walk visits, the files its links lead to and its
// aliases counted as entries of their own: links to one file, or an alias
// list, could otherwise name more files than a disk holds. Each entry costs
// the start a few calls to the file system (the door's look at it, the
// tree's link) and the cache a name: at this bound a mod's first start
// takes a second or two and its tree a few MB. A mod stands in for the
// imported packs' files, and those are a few thousand: the disc's archive
// holds at most 4,096, a cartridge's manifest about 330 assets, with the
// disc's tracks, cars, skies and sounds beside them. The bound leaves
// every one of them replaceable many times over.
inline constexpr size_t kModEntryLimit = 50'000;
// What a mod's files may hold in all, each file counted at every place it
// is reached: the largest movie a mod may give and as much again for the
// rest. A file past its own kind's limit is refused before this.
inline constexpr uint64_t kModBytesLimit = uint64_t{8} << 30;
// The links the system follows in one chain: a chain longer than this is
// told as too long, not as a loop.
inline constexpr int kLinksFollowed = 40;
// What the door holds a mod to. Its time follows from its counts and
// sizes (the entries it walks, the documents it parses at their bounds),
// never from the clock: a mod is taken or refused alike on every machine.
struct DoorBounds {
  size_t entries = kModEntryLimit;
};

// What the door let in.
struct CheckedMod {
  // By place in the tree: the mod's own files (a link inside the mod as the
  // file it leads to) and its aliases (as their targets).
  TreeRecord record;
  // Every folder the mod gives by place, the folders its aliases need
  // included; the mod's own folder is the empty place.
  TreePlaces folders;
  // The mod's folder with its links resolved: where the record's files of
  // the mod lie (`realMod / entry.inPack`).
  std::filesystem::path realMod;
  // The hash of every entry as the door met it (its place, the file it is,
  // its times, size, mode and owners): any change the door would look at
  // changes it.
  std::string stamp;
};

// Checks the mod `modDirectory` (named `packName`) against the tree it
// overlays (`baseTree`, the imported packs already merged) and the default
// pack its aliases may name. A folder is known by its device and inode: one
// reached below itself (a link to a folder that holds it) is a loop and
// refuses the mod, named by the link that closed it; one shared by two
// links is walked at both places, its entries counted at each. Each file
// is held to its kind's limit and the mod to kModBytesLimit by their sizes,
// before anything reads them. With `baseRecord` (the base tree's record)
// the base tree is known from it, without a file-system call an entry.
std::expected<CheckedMod, AssetTreeRefusal> CheckModAtDoor(const std::filesystem::path& modDirectory,
                                                           std::string_view packName,
                                                           const std::filesystem::path& baseTree,
                                                           const std::filesystem::path& defaultPack,
                                                           const DoorBounds& bounds = {},
                                                           const TreeRecord* baseRecord = nullptr);

}  // namespace brackwind
