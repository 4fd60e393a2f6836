#pragma once
// The small converters of a cartridge import: a sound asset to WAV, the
// front end's scene lights to lights.json, and the race's particle
// textures to effects/smoke.png and effects/spray.png.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/cartridge_tables.h"

namespace brackwind {

// The sample rate the console plays its sound assets at.
inline constexpr uint32_t kRomSoundRate = 10999;

// The WAV file of signed 8-bit mono samples (stored unsigned, padded to an
// even length).
std::vector<uint8_t> BuildRomSoundWav(std::span<const uint8_t> samples);

// Writes <asset>.wav beside the asset and removes the asset once the WAV
// reads back as its samples.
std::optional<std::string> ConvertRomSounds(const std::filesystem::path& asset);

std::optional<std::string> ConvertLights(const std::filesystem::path& regionDirectory, RomRelease release);

std::optional<std::string> ConvertEffectImages(const std::filesystem::path& regionDirectory,
                                               std::span<const uint8_t> segment, RomRelease release);

}  // namespace brackwind
