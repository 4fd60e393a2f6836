#pragma once
// The cartridge's bitmap fonts as fonts/*.png with fonts/fonts.json: the
// two proportional fonts with their gradients from the main segment, and
// for the Japanese release the fixed-width glyphs of cachedGlyphs.bin.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "convert/cartridge_tables.h"

namespace brackwind {

std::optional<std::string> ConvertFonts(const std::filesystem::path& regionDirectory, RomRelease release);

// Draws the 203 Japanese glyphs into one picture (16 columns of 36 x 40
// cells) and returns the "japanese" member of fonts.json.
std::expected<nlohmann::ordered_json, std::string> ConvertGlyphTables(const std::filesystem::path& glyphFile,
                                                                      const std::filesystem::path& pngPath);

// The 55 big-endian signed glyph starts at the address, or nothing when
// they are not all inside the segment.
std::optional<nlohmann::ordered_json> ReadGlyphStarts(std::span<const uint8_t> segment, uint32_t address);

}  // namespace brackwind
