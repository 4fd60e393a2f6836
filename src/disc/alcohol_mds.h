#pragma once
// Disc images kept as a binary descriptor (".mds") that names one or more
// data files (usually one ".mdf"), a track possibly running across several.
#include <expected>
#include <filesystem>
#include <string>

#include "disc/disc_track.h"

namespace brackwind {

std::expected<DiscTrackList, std::string> ReadAlcoholMds(const std::filesystem::path& mdsPath);

}  // namespace brackwind
