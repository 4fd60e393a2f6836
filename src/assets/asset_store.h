#pragma once
// The asset store of the generated packs: byte-identical files kept once
// with aliases naming the removed copies, the alias file reader, the
// read-only finalisation of installed packs.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <istream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sdl/pack_file.h"

namespace brackwind {

// One entry of a pack's asset-aliases.txt.
struct AssetAlias {
  std::filesystem::path alias;   // relative to the pack that owns the alias file
  std::filesystem::path target;  // relative to the pack that holds the kept copy
  bool targetInDefault = false;  // kind "default" (true) or "self" (false)

  bool operator==(const AssetAlias&) const = default;
};

struct DedupStats {
  uint64_t filesRemoved = 0;
  uint64_t bytesRemoved = 0;
};

inline constexpr std::string_view kAssetAliasesFileName = "asset-aliases.txt";
inline constexpr std::string_view kLayerStampFileName = ".layer-stamp";
inline constexpr std::string_view kSharedStoreName = "shared";

// Keeps one copy of every distinct file of the generated packs beside the
// default pack and records every removed copy as an alias. Copies shared by
// two packs other than the default move to the default pack's shared store,
// so that every alias points into its own pack or into the default pack.
std::expected<DedupStats, std::string> DeduplicateAssets(const std::filesystem::path& defaultPack);

// What a caller that has already walked both packs answers in place of the
// file system, so that a long list costs no file-system call an alias:
// whether anything stands at a place of the pack, and whether a target is
// a regular file (of the default pack when `inDefault`).
struct KnownAliasFiles {
  std::function<bool(const std::filesystem::path&)> packHolds;
  std::function<bool(const std::filesystem::path&, bool inDefault)> isFile;
};

// The validated aliases of a pack in file order (empty without an alias
// file). Any defect gives one message naming the file. A list of more than
// `mostAliases` is refused as soon as the one past the bound is met, and
// `overBound` (when given) is set. With `known`, the places and targets
// are checked through it rather than on the disk.
std::expected<std::vector<AssetAlias>, std::string> ReadAssetAliases(
    const std::filesystem::path& pack, const std::filesystem::path& defaultPack,
    size_t mostAliases = std::numeric_limits<size_t>::max(), bool* overBound = nullptr,
    const KnownAliasFiles* known = nullptr);

// Makes the installed generated packs read-only, removes their empty
// directories and refuses symbolic links. Nothing on success.
std::optional<std::string> FinalizeGeneratedAssets(const std::filesystem::path& defaultPack);

// The entry of a file that the asset store, the layered tree or a pack's
// directories found in a pack they walk themselves (an alias list, a
// tree's record, a pack's metadata): every reader above them is handed an
// entry of the tree instead.
PackEntry PackFileAt(const std::filesystem::path& file);

// The whole file as bytes, read through the pack read path as `kind`, or
// "Cannot read <file>." when it is not there; a file the path refuses is
// "Cannot read <file>: <reason>." ("Cannot finish reading" when the read
// itself failed).
std::expected<std::string, std::string> ReadFileText(const PackEntry& entry,
                                                     PackFileKind kind = PackFileKind::kDocument);

// Not empty, relative without a root, already in normal form, with no ".",
// ".." or empty element and no NUL.
bool IsSafeRelativePath(const std::filesystem::path& path);

// A path token as alias files and the import inventory write it: in double
// quotes, with every double quote and backslash inside escaped by a
// backslash.
std::string QuotePathText(std::string_view text);
// Reads one such token (a token that does not start with a double quote
// runs to the next whitespace); false when none could be read.
bool ReadQuotedText(std::istream& in, std::string& text);

}  // namespace brackwind
