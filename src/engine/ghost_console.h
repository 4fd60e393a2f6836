#pragma once
// Time-attack ghosts as the console keeps them: the input recording (eight
// set-up bytes, then two bytes a step) compressed into a 14,848-byte
// Controller Pak note, and beside it a ghost-frames file that keeps the
// recording as a key with the 24-byte frames the ghost car is drawn from.
// Notes come from users' Controller Pak images: every length in them is
// checked before it is used. The validators check the ghost, options and
// season notes before the front end uses them. Nothing here logs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace brackwind {

inline constexpr std::size_t kConsoleGhostNoteBytes = 14848;
inline constexpr std::size_t kConsoleGhostMinRecording = 10;
inline constexpr std::size_t kConsoleGhostMaxRecording = 56924;
inline constexpr std::size_t kConsoleOptionsNoteBytes = 256;
inline constexpr std::size_t kConsoleSeasonNoteBytes = 512;

std::optional<std::vector<std::uint8_t>> EncodeConsoleGhost(std::span<const std::uint8_t> recording);
std::optional<std::vector<std::uint8_t>> DecodeConsoleGhost(std::span<const std::uint8_t> note);

// limits: the counts of steering modes, transmissions, tires, suspensions
// and controller layouts (ghost), or of the five checked choices (options,
// season).
bool ValidateGhostData(std::span<const std::uint8_t> recording, std::size_t trackCount, std::size_t carCount,
                       const std::uint64_t limits[5]);
bool ValidateOptionsData(std::span<const std::uint8_t> note, const std::uint64_t limits[5]);
bool ValidateSeasonData(std::span<const std::uint8_t> note, const std::uint64_t limits[5]);
// A finite time in [0, 21,474,836) seconds.
bool IsValidRecordTime(float seconds);

// The payload of a frames file: "BGFr", the recording (its key) and the
// frames; nothing for a recording or frame block out of range (more than
// 65,536 frames). The file is saved with its ghost note as one save
// (HeldNote::WriteWith), in a save container.
std::optional<std::vector<std::uint8_t>> GhostFramesPayload(std::span<const std::uint8_t> recording,
                                                             std::span<const std::uint8_t> frames);
// Whether a frames file's payload is the one saved with a ghost note: it is
// well formed and its key is the note's recording. The note store pairs a
// ghost's note and frames by this check (installed at the program's start).
bool GhostFramesBelongTo(std::span<const std::uint8_t> note, std::span<const std::uint8_t> framesPayload);
// The frames stored for this recording, in the file or in one staged or
// kept beside it; nothing when none holds them. A damaged file is kept
// aside; one of another recording stays. `unreadable`, when given, tells a
// frames file that is there but cannot be read (or locked) from frames
// that are not there.
std::optional<std::vector<std::uint8_t>> LoadGhostFrames(const std::filesystem::path& file,
                                                         std::span<const std::uint8_t> recording,
                                                         bool* unreadable = nullptr);

}  // namespace brackwind
