#pragma once
// The disc's CD audio tracks, encoded losslessly to FLAC files that the music
// player reads.
#include <filesystem>
#include <optional>
#include <string>

#include "convert/import_progress.h"
#include "disc/disc_track.h"

namespace brackwind {

// Sectors encoded per piece: one second of audio.
inline constexpr std::uint32_t kCdAudioPieceSectors = 75;
inline constexpr std::uint32_t kCdFramesPerSector = 588;

// "track{:02}.flac" of the track's number.
std::string CdTrackFileName(std::int32_t trackNumber);

// Encodes the track to destination/music/trackNN.flac.
std::optional<std::string> EncodeCdTrackJob(const DiscTrack& track, const std::filesystem::path& destination,
                                            const ImportProgress& progress);

// Encodes the audio of a track of 2352-, 2368- or 2448-byte raw sectors
// (the first 2352 bytes of each are the samples) to a FLAC file of 16-bit
// stereo at 44100 Hz, compression level 8.
std::optional<std::string> EncodeCdTrack(const DiscTrack& track, const std::filesystem::path& output,
                                         const ImportProgress& progress = {});

}  // namespace brackwind
