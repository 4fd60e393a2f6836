#pragma once
// The game's disc as the import sees it: a directory (a mounted disc or a copy
// of its files) or a disc image, reduced to the list of files the import
// takes, plus the completeness check the setup wizard also uses.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/import_progress.h"
#include "disc/disc_track.h"
#include "disc/iso9660.h"

namespace brackwind {

struct DiscSource {
  DiscTrackList tracks;         // every track of an image; empty for a directory
  DiscTrack dataTrack;          // a copy of the image's data track; empty for a directory
  std::vector<DiscEntry> entries;  // the files the import takes
};

// Files taken from the root, lower case.
inline constexpr std::array<std::string_view, 9> kDiscTopLevelNames = {
    "hale.ico",         "hrally.avi",      "splash.img",      "halerally.pod", "hrstring.dll",
    "rallycredits.dat", "rallyintro1.dat", "rallyintro2.dat", "rallyoutro.dat"};
// Folders taken whole.
inline constexpr std::array<std::string_view, 5> kDiscFolderNames = {"cargfx", "cars", "paint", "sfx", "tracks"};
// The spellings given to top-level files found in a directory.
inline constexpr std::array<std::string_view, 7> kCanonicalDiscNames = {
    "HaleRally.pod", "Hale.ico", "HRString.dll", "RallyCredits.dat", "RallyIntro1.dat", "RallyIntro2.dat",
    "RallyOutro.dat"};
inline constexpr std::array<std::string_view, 6> kRequiredDiscFiles = {
    "halerally.pod", "hrstring.dll", "rallycredits.dat", "rallyintro1.dat", "rallyintro2.dat", "rallyoutro.dat"};
inline constexpr std::array<std::string_view, 16> kRequiredDiscCars = {
    "bb", "ce", "cu", "es", "hm", "ip", "ld", "m3", "mn", "mt", "ns", "pj", "ps", "rs", "sp", "tr"};
inline constexpr std::array<std::string_view, 8> kRequiredDiscTracks = {
    "amazon", "bonus", "coast", "desert", "gamewin", "mine", "mountain", "race"};
inline constexpr std::array<std::string_view, 3> kRequiredDiscFolders = {"cargfx", "paint", "sfx"};

// Directories below a directory source deeper than this are not entered.
inline constexpr int kMaxDiscFolderDepth = 8;

// A directory is opened as a directory source; anything else goes to the
// disc-image readers. sourceFiles, when given, receives the files (and
// entered folders) the source consists of.
std::expected<DiscSource, std::string> OpenDiscSource(const std::filesystem::path& source,
                                                      const ImportProgress& progress = {},
                                                      std::vector<std::filesystem::path>* sourceFiles = nullptr);

// The first missing item of a complete disc, or nothing.
std::optional<std::string> CheckDiscSource(const DiscSource& source);
// Opens the source without progress and checks it.
std::optional<std::string> CheckDiscSourceAt(const std::filesystem::path& path);

// Whether the import takes the file at this path below the disc's root.
bool IsSpecialDiscEntry(const std::filesystem::path& relativePath);
bool NamesPodArchive(const DiscEntry& entry);
bool IsUnderFolder(const DiscEntry& entry, std::string_view folder);
// wanted is given in lower case with "/" separators.
bool MatchesDiscPath(const DiscEntry& entry, std::string_view wanted);

// Names from the user's disc become path elements below the import folder:
// empty names, "." and "..", and names holding "/", "\\", ":" or NUL are
// never accepted.
bool IsSafeDiscName(std::string_view name);
// destination / relativePath when every component of relativePath is a safe
// name (so the result stays inside destination); nothing otherwise.
std::optional<std::filesystem::path> DiscTargetPath(const std::filesystem::path& destination,
                                                    const std::filesystem::path& relativePath);

}  // namespace brackwind
