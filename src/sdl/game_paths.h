#pragma once
// Where the program keeps its files: the four directories of one run, found
// either in the user's XDG folders or in a portable installation beside the
// program or in the launch directory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackwind {

inline constexpr std::string_view kApplicationName = "Brackwind";
inline constexpr std::string_view kPortableDataName = "BrackwindData";
inline constexpr std::string_view kSettingsFileName = "HaleRally.ini";
inline constexpr std::string_view kAssetsDirectoryName = "assets";

struct GamePaths {
  std::filesystem::path configDirectory;  // HaleRally.ini, the options note's controller-pak
  std::filesystem::path dataDirectory;    // assets, controller-pak, screenshots, ghost-frames.bin
  std::filesystem::path stateDirectory;   // game.log
  std::filesystem::path cacheDirectory;   // generated asset trees
  bool portableConfig = false;
  bool portableData = false;

  bool operator==(const GamePaths&) const = default;
};

// Reads one environment variable; nothing when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// The XDG base directories (HOME fallbacks) joined with `applicationName`;
// nothing when any of the four cannot be determined. Only absolute values of
// the variables count.
std::optional<GamePaths> XdgDirectories(const EnvironmentReader& environment, std::string_view applicationName);

// The platform's directories from the process environment.
std::optional<GamePaths> PlatformDirectories(std::string_view applicationName);

// Whether an "assets" directory holds a pack of the program's: a directory
// with a "pack.json".
bool HoldsAssetPack(const std::filesystem::path& assets);
// Looks for a portable installation in `candidate`, then `launch`/BrackwindData,
// then `launch` (empty or relative ones are skipped): the first directory
// holding HaleRally.ini takes the configuration, the first holding "assets"
// the data (in the two launch folders only an "assets" that holds a pack). Found directories must be writable. Without either, `platform`
// comes back unchanged.
std::expected<GamePaths, std::string> ResolveGamePaths(const GamePaths& platform, const std::filesystem::path& candidate,
                                                       const std::filesystem::path& launch);

// Creates the four directories with their parents; false when any of them
// is not a directory afterwards.
bool CreateGamePathDirectories(const GamePaths& paths);

// Read-only share directories of an installed copy: beside the program's
// "bin" and under the installation prefix.
std::vector<std::filesystem::path> ShareDirectories(const std::filesystem::path& base);

// Settings store paths relative to a base directory or to the home
// directory ("~/..."); these two turn such a stored path into a real one
// and back.
std::filesystem::path ResolveSettingPath(const std::filesystem::path& stored, const std::filesystem::path& base,
                                         const std::filesystem::path& home);
std::filesystem::path RelativizeSettingPath(const std::filesystem::path& path, const std::filesystem::path& base,
                                            const std::filesystem::path& home);

// 64-bit FNV-1a.
uint64_t Fnv1a64(std::string_view bytes);

// The text of a file before its first line feed; empty when unreadable.
std::string ReadFirstLine(const std::filesystem::path& path);

// Component-wise path order: -1, 0 or 1.
int ComparePaths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace brackwind
