#pragma once
// Disc images kept as a binary descriptor beside their data files: the
// older form (".bwt") and the stream form of the later versions (".b5t",
// ".b6t").
#include <expected>
#include <filesystem>
#include <string>

#include "disc/disc_track.h"

namespace brackwind {

std::expected<DiscTrackList, std::string> ReadBlindWrite4(const std::filesystem::path& descriptorPath);
std::expected<DiscTrackList, std::string> ReadBlindWrite5(const std::filesystem::path& descriptorPath);

}  // namespace brackwind
