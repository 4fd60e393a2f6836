#pragma once
// Where asset packs live and which cartridge region each holds.
//
// A data root is a directory with an `assets` directory of packs in it. The
// lookups here never write, log or throw: a missing directory or file shows
// as an empty or absent result.
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdl/pack_file.h"
#include "sdl/settings.h"

namespace brackwind {

// The packs an import generates, in the order de-duplication, finalisation
// and the import inventory walk them.
inline constexpr std::array<std::string_view, 4> kGeneratedPacks = {"default", "hale", "eur", "jpn"};
// The order in which generated packs are installed and restored.
inline constexpr std::array<std::string_view, 4> kPackInstallOrder = {"hale", "eur", "jpn", "default"};
// Directory and region names of the cartridge releases by release number.
inline constexpr std::array<std::string_view, 4> kRegionsByRelease = {"usa", "jpn", "eur", "asia"};
// The regions a pack's cartridge.ini may name.
inline constexpr std::array<std::string_view, 3> kCartridgeRegions = {"usa", "eur", "jpn"};

bool IsCartridgeRegion(std::string_view region);

// Nothing when `name` may be used as a pack name: a single plain path
// component (not empty, not "." or "..", no separator, no NUL). Otherwise a
// sentence that says why the name is refused. Pack names come from the
// command line and the settings file and end up as directory names that the
// asset cache builds and removes trees under, so nothing else is accepted.
std::optional<std::string> CheckPackName(std::string_view name);

// data root/assets/default.
std::filesystem::path DefaultPackDirectory(const std::filesystem::path& dataRoot);

// The directory of a pack: data root/assets/pack, or, when the data root has
// no such directory and an overlay root is given, overlay root/assets/pack
// (which need not exist).
std::filesystem::path ResolvePackDirectory(const std::filesystem::path& dataRoot, std::string_view pack,
                                           const std::filesystem::path& overlayRoot);

// pack directory/n64/base, where a pack keeps its cartridge data.
std::filesystem::path BaseDirectory(const std::filesystem::path& packDirectory);

// directory/cartridge.ini, read through the pack read path as a document: a
// file that is there but cannot be used (a named pipe in its place, a file
// past what a document may hold) is noted (NoteRefusedFile) with the read
// path's reason, and reads as an empty record, as a missing one does.
GameConfig ReadCartridgeIni(const PackEntry& directory);

// The region named by `Cartridge/Region` in directory/cartridge.ini when it
// is exactly "usa", "eur" or "jpn"; otherwise an empty text.
std::string ReadCartridgeRegion(const PackEntry& directory);
// The same for a pack's folder the pack directories found (a data root's
// pack, as ResolvePackDirectory gives it).
std::string ReadCartridgeRegion(const std::filesystem::path& directory);

// The distinct regions of the cartridge packs under the roots, ascending. A
// default pack counts with the region it names, a "usa", "eur" or "jpn" pack
// only when it names its own region.
std::vector<std::string> ListImportedRegions(std::span<const std::filesystem::path> roots);

// The font set to load for a language: fonts/<region of the language> when
// it has fonts.json, otherwise fonts/base.
std::filesystem::path FontsDirectory(const std::filesystem::path& packDirectory, std::string_view language);
PackEntry FontsDirectory(const PackEntry& packDirectory, std::string_view language);

// The font layout a mod pack (`modDirectory`) brought in fonts/base that is
// never read: the language's region has a font set of its own
// (`fontsDirectory`, as FontsDirectory chose it), which the mod left as it
// is. Nothing when the mod's layout is the one read, or it brought none.
std::optional<std::filesystem::path> HiddenModFontLayout(const std::filesystem::path& modDirectory,
                                                         const std::filesystem::path& fontsDirectory);

// Where a file that a reader of the pass opened comes from: the pack that
// brought it and its place there. A file of the pass's asset tree (built in
// the cache of links and copies) is looked up in the record its build wrote
// (tree_record.h): the chosen mod's own file, its alias or an imported
// pack's alias is named by the file it is in its pack. A file that lies in
// a pack itself is that pack's. Any other file (a paint the player made) is
// no pack's.
struct PackFileSource {
  std::string pack;              // empty: the file is no pack's
  std::filesystem::path file;    // the file where it lies in its pack (or as given)
  // How the player knows it: its place inside the mod for a mod's file, its
  // place in the data folder for an imported pack's, else the file itself.
  std::string shown;
};

// What a pass's asset tree is made of.
struct PackTreeOrigin {
  std::string packName;              // the pack chosen (a mod, or an imported pack's name)
  std::string regionOverlay;         // the region whose pack overlays the default one, or empty
  std::filesystem::path assetsRoot;  // the data root whose imported packs the tree holds
  std::filesystem::path dataDirectory;
  std::filesystem::path assetDirectory;  // the tree
};

// True for the packs an import installs (never a mod).
bool IsGeneratedPack(std::string_view pack);

PackFileSource LocatePackFile(const PackTreeOrigin& origin, const std::filesystem::path& file);

// `text` with every path of a file of the tree or of a pack in it replaced
// by how the player knows that file (as LocatePackFile shows it), so that a
// reader's reason never names a cache path.
std::string ShowPackPaths(const PackTreeOrigin& origin, std::string text);

// The region whose title screen is shown for the player's choice
// ("regional", "japanese" or "international"), or nothing when the choice
// cannot be met with the imported regions.
std::optional<std::string> ChooseTitleScreenRegion(std::string_view choice, std::string_view currentRegion,
                                                   std::span<const std::string> importedRegions);

}  // namespace brackwind
