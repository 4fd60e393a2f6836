#pragma once
// The disc side of an import: the user's copy of the PC disc (a directory
// such as a mounted CD, or a disc image) becomes the disc part of an asset
// pack in a staging directory.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/import_progress.h"

namespace brackwind {

// The files the game cannot start without, checked after every conversion.
inline constexpr std::array<std::string_view, 5> kRequiredDiscOutputs = {
    "HaleRally/pod.json", "RallyIntro1.json", "RallyIntro2.json", "RallyCredits.json", "RallyOutro.json"};

// Opens and checks the source, copies the files the game uses into
// destination (converting the string library, the icon and the bitmaps on
// the way), runs the archive, sky, recording, car and track conversions and
// the intro media, and encodes every CD audio track to FLAC in parallel.
// Returns the number of files copied plus the number of tracks encoded, or
// the first error as a sentence; what was written stays on failure.
// `sourceFiles`, when given, receives on success the files and directories
// the source is made of, and is left alone on failure.
std::expected<uint64_t, std::string> ImportDisc(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                const ImportProgress& progress,
                                                std::vector<std::filesystem::path>* sourceFiles);

// One conversion over the copies in the destination; nothing or the error.
struct DiscConversionStep {
  std::string_view label;
  std::optional<std::string> (*convert)(const std::filesystem::path& destination);
};

// The conversions ImportDisc runs, in order: skies, the archive, the
// recordings, the cars and the tracks.
std::span<const DiscConversionStep> DiscConversionSteps();

// ImportDisc with other conversions in place of DiscConversionSteps(), so
// that the check of the outputs the game needs can be seen to catch a step
// that wrote nothing.
std::expected<uint64_t, std::string> ImportDiscWithSteps(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination,
                                                         const ImportProgress& progress,
                                                         std::vector<std::filesystem::path>* sourceFiles,
                                                         std::span<const DiscConversionStep> steps);

}  // namespace brackwind
