#pragma once
// Disc images kept in one file (".cdi"): the sectors of every track with
// its pregap, then a descriptor found through the file's last 8 bytes.
#include <expected>
#include <filesystem>
#include <string>

#include "disc/disc_track.h"

namespace brackwind {

std::expected<DiscTrackList, std::string> ReadDiscJugglerCdi(const std::filesystem::path& imagePath);

}  // namespace brackwind
