#pragma once
// A file of the disc copied out of an image's data track.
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

}  // namespace brackwind
