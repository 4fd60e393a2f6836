#pragma once
// The cartridge's textures: the texel assets under the manifest's "data/"
// folder, described by 20-byte descriptors in the main segment, become
// upside-down RGBA PNGs listed in data/textures.json; textures inside the
// main segment are exported by address.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/import_files.h"

namespace brackwind {

// How one (format, texel size) pair of the console's texels maps to RGBA:
// for red, green, blue and alpha a shift and a bit count within the texel
// value (a count of 0 makes the channel 255).
struct TexelChannels {
  int format = 0;  // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I
  int bits = 0;    // 4, 8, 16 or 32
  std::array<std::pair<int, int>, 4> channels;
};

// The row for the pair, or nothing where no conversion exists.
const TexelChannels* FindTexelChannels(int format, int bits);
std::string_view TexelFormatName(int format);

std::optional<std::string> ConvertTextures(const std::filesystem::path& regionDirectory,
                                           std::span<const uint8_t> segment,
                                           std::span<const ManifestEntry> entries);

// Writes the intensity-alpha texture (one byte a texel: intensity in the
// high nibble, alpha in the low) at the address as <name>.png.
std::optional<std::string> ExportCartridgeTexture(std::span<const uint8_t> segment,
                                                  const std::filesystem::path& outputDirectory,
                                                  std::string_view name, uint32_t address, int32_t width,
                                                  int32_t height);

}  // namespace brackwind
