#pragma once
// Disc images kept in one file: the sector data first, then a list of
// chunks that describes the tracks, found through a footer at the end.
#include <expected>
#include <filesystem>
#include <string>

#include "disc/disc_track.h"

namespace brackwind {

std::expected<DiscTrackList, std::string> ReadNeroNrg(const std::filesystem::path& nrgPath);

}  // namespace brackwind
