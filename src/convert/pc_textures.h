#pragma once
// The disc's pictures as PNG files: BMP textures, the 4-bit skies and the
// images of the game's icon. Each converter reads its PNG back before it
// removes or moves its source.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/icon_names.h"
#include "sdl/png_io.h"

namespace brackwind {

// Sky images are 32 pixels wide, 16 bytes a row.
inline constexpr int32_t kSkyWidth = 32;
inline constexpr size_t kSkyRowBytes = 16;
inline constexpr size_t kSkyPaletteBytes = 32;

// One image of an ICO file: its bits per pixel and its bytes (a view into
// the file's bytes).
struct IconImage {
  int32_t bitsPerPixel = 0;
  std::span<const uint8_t> data;
};

// The image records of an ICO file; empty when it is not one or any entry's
// data lies outside the file.
std::vector<IconImage> ReadIcoDirectory(std::span<const uint8_t> bytes);

// A device-independent bitmap of an icon (colour image and mask) decoded to
// RGBA, top row first; nothing when the game would not read it.
struct IconBitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
};
std::optional<IconBitmap> DecodeIconBitmap(std::span<const uint8_t> data);

// The height of a sky image of these sizes; nothing when they are not one.
std::optional<int32_t> SkyImageHeight(size_t imageBytes, size_t paletteBytes);

// BMP pictures larger than the game takes as a texture (the PNG module's
// `kTexturePicture`) are refused before they are decoded: the import never
// writes a picture that the game would refuse.
inline constexpr int64_t kBmpMaxPixels = static_cast<int64_t>(kTexturePicture.pixels);

// A BMP file decoded by SDL as 24-bit RGB rows (width * 3 bytes each).
struct RgbPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;
};
std::optional<RgbPicture> DecodeBmpToRgb(std::span<const uint8_t> bytes);

// Converts the BMP to a PNG beside it and deletes the BMP.
std::optional<std::string> ConvertPcTexture(const std::filesystem::path& bmp);
// Every ".ci4" with its ".lut4" in destination/cargfx becomes a ".png".
std::optional<std::string> ConvertSkies(const std::filesystem::path& destination);
// The icon's images become destination/icon/WxHxB.png; the icon file itself
// moves there as "brackwind.ico".
std::optional<std::string> ConvertIconFile(const std::filesystem::path& icon, const std::filesystem::path& destination);

}  // namespace brackwind
