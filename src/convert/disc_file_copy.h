#pragma once
// Single-file steps of the disc import: a file copied out of an image's data
// track, and the game's string library turned into the English string table.
#include <filesystem>
#include <optional>
#include <string>

#include "disc/iso9660.h"
#include "disc/sector_reader.h"

namespace brackwind {

// Bytes copied per read: 256 sectors of user data.
inline constexpr std::uint32_t kDiscCopySectors = 256;

// Copies the entry's extent to target (parents created). A failure leaves
// the partial target in place.
std::optional<std::string> CopyDiscFile(DataTrackReader& reader, const DiscEntry& entry,
                                        const std::filesystem::path& target);

// Reads the string resources of the copied library, merges them into
// destination/strings/en-us.json under their string-table keys, then
// removes the library. On failure the library stays.
std::optional<std::string> ConvertStringLibrary(const std::filesystem::path& library,
                                                const std::filesystem::path& destination);

}  // namespace brackwind
