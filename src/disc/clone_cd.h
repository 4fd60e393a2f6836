#pragma once
// Disc images kept as a text descriptor (".ccd") beside one raw image
// (".img") of 2352-byte sectors.
#include <expected>
#include <filesystem>
#include <string>

#include "disc/disc_track.h"

namespace brackwind {

std::expected<DiscTrackList, std::string> ReadCloneCd(const std::filesystem::path& ccdPath);

}  // namespace brackwind
