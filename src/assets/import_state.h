#pragma once
// The record an import leaves in the packs it installs (import.ini with the
// versions of the converted items, cartridge.ini with each pack's region,
// and import-files.txt, the inventory of every generated file sealed by a
// SHA-1 digest) and the check that decides at start-up whether an import is
// complete and current.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdl/settings.h"

namespace brackwind {

// One convertible item: the disc or one cartridge release (release r is
// item r + 1).
struct ImportItemInfo {
  int32_t id = 0;
  std::string_view key;          // its key in import.ini
  std::string_view probePath;    // a directory of the default pack that shows its data exists
  std::string_view description;  // as DescribeStaleImports words it
  int32_t currentVersion = 0;
  std::string_view region;       // the cartridge region ("" for the disc)
};

inline constexpr int32_t kImportItemCount = 5;
inline constexpr int32_t kImportLayout = 1;
inline constexpr std::string_view kImportFilesName = "import-files.txt";
inline constexpr std::string_view kImportFilesMagic = "Brackwind-Import-1";
inline constexpr uint64_t kImportFilesSizeLimit = 16 * 1024 * 1024;

// The item's row; nothing for an id outside 0 .. 4.
std::optional<ImportItemInfo> ImportItem(int32_t id);

std::filesystem::path ImportIniPath(const std::filesystem::path& defaultPack);

// The key's value in section Import equals the item's current version.
bool IsImportItemCurrent(const GameConfig& importIni, int32_t id);

// True when the import record of the packs beside `defaultPack` is
// complete, consistent with the files on disk, and current. Never logs,
// never throws; takes no lock.
bool CheckImport(const std::filesystem::path& defaultPack);

// The first file the inventory of the packs beside `defaultPack` lists
// that is missing or whose size is not the one listed, by its place under
// the assets folder ("default/HaleRally/pod.json"): a file the player can
// be told of, which a new import writes again; else, each listed file at
// its size, the import's own record (import.ini), a pack's alias list
// (asset-aliases.txt) or a cartridge record (n64/base/cartridge.ini) that
// CheckImport cannot use, damaged in place.
// Nothing when the check finds no such file, or the inventory cannot be
// read.
std::optional<std::filesystem::path> FindChangedImportFile(const std::filesystem::path& defaultPack);

// The data root of the run: the first candidate root whose default pack
// passes CheckImport, else the user's data directory when its own does.
std::optional<std::filesystem::path> FindImportedAssets(const std::filesystem::path& userDataDirectory,
                                                        std::span<const std::filesystem::path> candidateRoots);

// Writes import-files.txt for the generated packs beside `defaultPack`.
bool WriteImportFiles(const std::filesystem::path& defaultPack);

// Records the item's current version in import.ini.
bool RecordImportVersion(const std::filesystem::path& defaultPack, int32_t id);

// The items whose recorded version is out of date, including data of an
// older import that recorded no version.
std::vector<int32_t> ListStaleImports(const std::filesystem::path& defaultPack);

// "Import the disc and the USA cartridge again." for the given items.
std::string DescribeStaleImports(std::span<const int32_t> ids);

}  // namespace brackwind
