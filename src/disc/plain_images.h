#pragma once
// The plainest ways a disc is stored: a CUE sheet naming one or more BIN
// files, an ISO image of 2048-byte sectors, and a bare BIN without any
// descriptor, whose tracks are found from a known layout, a folder of one BIN
// per track, or the silence between the songs of one raw BIN.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "disc/disc_track.h"

namespace brackwind {

// The tracks of a CUE sheet in the order of the sheet, or an error sentence.
std::expected<DiscTrackList, std::string> ReadCueSheet(const std::filesystem::path& cuePath);

// The ISO 9660 data track at the start of a plain image: 2352- or 2048-byte
// sectors, starting at sector 0 or after a 150-sector pregap.
std::optional<DiscTrack> ProbeIsoDataTrack(const std::filesystem::path& path);

// The 13-track layout of one single-file image of the disc, selected by the
// SHA-1 of the whole file (40 lower-case hex characters) against the given
// digests; the two-argument form uses the built-in table.
std::optional<DiscTrackList> KnownDiscLayout(const std::filesystem::path& path, std::string_view digest);
std::optional<DiscTrackList> KnownDiscLayout(const std::filesystem::path& path, std::string_view digest,
                                             std::span<const std::string_view> knownDigests);

// The disc's data track and audio tracks as one BIN file per track in one
// folder ("Disc (Track 01).bin" .. "Disc (Track 13).bin"); dataTrack is the
// probe of the first.
std::optional<DiscTrackList> ReadTrackFolder(const DiscTrack& dataTrack);

// The disc's tracks inside one raw BIN: the data track runs as long as the
// sector headers count on, the audio tracks are split at silent gaps.
std::optional<DiscTrackList> SplitRawBin(const DiscTrack& dataTrack);

}  // namespace brackwind
