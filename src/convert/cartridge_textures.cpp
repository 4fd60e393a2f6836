/*
 * Converts raw console texels to PNGs with the row order reversed, and records format and size in
 * a JSON list. For each asset the main segment is searched for a descriptor, whose format and
 * texel size select the channel layout for decoding. Ordinary assets are then packed back from the
 * pixels and compared with the source, and the raw file is deleted only on a match. The paletted
 * title image takes its own path, and a separate export reads texels straight from the segment by
 * address.
 */
#include "convert/cartridge_textures.h"

#include <array>
#include <system_error>

#include <SDL3/SDL_log.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convert/cartridge_segment.h"
#include "convert/texture_png.h"
#include "sdl/file_system.h"
#include "sdl/png_io.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr std::array<TexelChannels, 7> kTexelChannelTable = {{
    {0, 16, {{{11, 5}, {6, 5}, {1, 5}, {0, 1}}}},
    {0, 32, {{{24, 8}, {16, 8}, {8, 8}, {0, 8}}}},
    {3, 4, {{{1, 3}, {1, 3}, {1, 3}, {0, 1}}}},
    {3, 8, {{{4, 4}, {4, 4}, {4, 4}, {0, 4}}}},
    {3, 16, {{{8, 8}, {8, 8}, {8, 8}, {0, 8}}}},
    {4, 4, {{{0, 4}, {0, 4}, {0, 4}, {0, 0}}}},
    {4, 8, {{{0, 8}, {0, 8}, {0, 8}, {0, 0}}}},
}};

struct Descriptor {
  int format = 0;
  int bits = 0;
  int width = 0;
  int height = 0;
};

// Tries the hits for the asset's offset and end in turn and returns the first that has the shape
// of a descriptor, or nothing.
std::optional<Descriptor> FindDescriptor(std::span<const uint8_t> segment, const ManifestEntry& entry) {
  for (size_t at : FindBigEndianPattern(segment, entry.offset, entry.end, 0, 20)) {
    const uint8_t* record = segment.data() + at;
    const uint16_t width = LoadBigEndian16(record + 12);
    const uint16_t height = LoadBigEndian16(record + 14);
    // The same numbers can occur in unrelated data, so the zero fields, non-zero sides and small
    // codes weed out chance hits. The size code becomes bits by shifting: 0 gives 4, 2 gives 16
    // and 3 gives 32.
    if (LoadBigEndian32(record + 8) != 0 || width == 0 || height == 0 || record[16] > 4 || record[17] > 3 ||
        LoadBigEndian16(record + 18) != 0) {
      continue;
    }
    return Descriptor{record[16], 4 << record[17], width, height};
  }
  return std::nullopt;
}

// Two 4-bit texels share a byte, the first in the high nibble: 0xA7 holds 0xA at index 0 and 7 at
// index 1. Nothing is bounds-checked here, so the caller must first match the buffer size to the
// texel count.
uint32_t ReadTexel(std::span<const uint8_t> texels, size_t index, int bits) {
  switch (bits) {
    case 4: {
      const uint8_t byte = texels[index / 2];
      return index % 2 == 0 ? byte >> 4 : byte & 0xFu;
    }
    case 8: return texels[index];
    case 16: return LoadBigEndian16(texels.data() + index * 2);
    default: return LoadBigEndian32(texels.data() + index * 4);
  }
}

// The inverse of ReadTexel. The 4-bit case ORs its nibble in, so the buffer must start zeroed and
// each texel be written once.
void WriteTexel(std::span<uint8_t> texels, size_t index, int bits, uint32_t value) {
  switch (bits) {
    case 4:
      texels[index / 2] |= static_cast<uint8_t>(index % 2 == 0 ? value << 4 : value & 0xF);
      break;
    case 8: texels[index] = static_cast<uint8_t>(value); break;
    case 16:
      texels[index * 2] = static_cast<uint8_t>(value >> 8);
      texels[index * 2 + 1] = static_cast<uint8_t>(value);
      break;
    default:
      for (size_t k = 0; k < 4; ++k) {
        texels[index * 4 + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
      }
  }
}

// The Japanese release's title image: 8-bit indices into a 256-colour
// palette that is an asset of its own.
std::optional<std::string> ConvertTitleImage(const fs::path& regionDirectory, const fs::path& texelPath,
                                             std::span<const uint8_t> texels, const Descriptor& descriptor) {
  const fs::path palettePath = regionDirectory / "constants" / "splash_title_palette.bin";
  const auto palette = LoadFileBytes(palettePath);
  const size_t count = static_cast<size_t>(descriptor.width) * static_cast<size_t>(descriptor.height);
  // The palette has 256 entries of two bytes, so index 255 reads bytes 510 and 511 of the 512. A
  // failure here ends the whole conversion, whereas an ordinary texture of the wrong size is only
  // logged.
  if (descriptor.format != 2 || descriptor.bits != 8 || count == 0 || texels.size() != count || !palette ||
      palette->size() != 512) {
    return std::string("The Japanese title image or palette is invalid.");
  }
  std::vector<uint8_t> pixels(count * 4);
  const auto w = static_cast<size_t>(descriptor.width);
  const auto h = static_cast<size_t>(descriptor.height);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const uint8_t index = texels[(h - 1 - y) * w + x];
      const std::array<uint8_t, 4> rgba = ExpandRgba5551(LoadBigEndian16(palette->data() + index * 2));
      std::copy(rgba.begin(), rgba.end(), pixels.begin() + static_cast<ptrdiff_t>((y * w + x) * 4));
    }
  }
  fs::path pngPath = texelPath;
  pngPath.replace_extension(".png");
  if (!SaveRgbaPng(pngPath, pixels, descriptor.width, descriptor.height)) {
    return fmt::format("{} does not read back as its pixels.", pngPath.string());
  }
  std::error_code error;
  // The sources go only after the PNG is saved. The palette goes second, and only if the texels
  // went, so error holds the first failure.
  if (fs::remove(texelPath, error); !error) {
    fs::remove(palettePath, error);
  }
  if (error) {
    return "Cannot remove the converted Japanese title data. " + error.message();
  }
  return std::nullopt;
}

}  // namespace

const TexelChannels* FindTexelChannels(int format, int bits) {
  for (const TexelChannels& row : kTexelChannelTable) {
    if (row.format == format && row.bits == bits) {
      return &row;
    }
  }
  return nullptr;
}

std::string_view TexelFormatName(int format) {
  static constexpr std::array<std::string_view, 5> kNames = {"RGBA", "YUV", "CI", "IA", "I"};
  return format >= 0 && format < 5 ? kNames[static_cast<size_t>(format)] : std::string_view();
}

// An entry that lacks a descriptor or does not fit a layout is logged and stays raw, while an
// unreadable file, a failed PNG save or a bad title image returns at once. Textures converted
// before such a return stay converted, and the new list is not written.
std::optional<std::string> ConvertTextures(const fs::path& regionDirectory, std::span<const uint8_t> segment,
                                           std::span<const ManifestEntry> entries) {
  nlohmann::ordered_json textures = nlohmann::ordered_json::object();
  for (const ManifestEntry& entry : entries) {
    if (entry.name.size() <= 4 || !entry.name.starts_with("data/")) {
      continue;
    }
    const fs::path texelPath = regionDirectory / (entry.name + ".bin");
    const std::optional<Descriptor> descriptor = FindDescriptor(segment, entry);
    if (!descriptor) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Missing texture descriptor for %s.", texelPath.c_str());
      continue;
    }
    // The game takes no picture past a texture's side: such texels stay as
    // they are, as those that cannot be converted do, rather than become a
    // picture the game would refuse.
    if (static_cast<uint32_t>(descriptor->width) > kTexturePicture.side ||
        static_cast<uint32_t>(descriptor->height) > kTexturePicture.side) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Cannot convert %dx%d texels in %s: larger than a texture can be.",
                  descriptor->width, descriptor->height, texelPath.c_str());
      continue;
    }
    const std::string_view formatName = TexelFormatName(descriptor->format);
    // Recorded before the conversion is tried, so a texture that stays raw from here on is still
    // listed. The key is the bare file name: entries that differ only in folder share one record,
    // and the last wins.
    textures[texelPath.stem().string()] = nlohmann::ordered_json{{"format", formatName},
                                                                 {"size", descriptor->bits},
                                                                 {"width", descriptor->width},
                                                                 {"height", descriptor->height}};
    const auto texels = LoadFileBytes(texelPath);
    if (!texels) {
      return fmt::format("{} cannot be read.", texelPath.string());
    }
    if (entry.name == "data/g_SplashTitleLogoTexture") {
      if (std::optional<std::string> error = ConvertTitleImage(regionDirectory, texelPath, *texels, *descriptor)) {
        return error;
      }
      continue;
    }
    const TexelChannels* channels = FindTexelChannels(descriptor->format, descriptor->bits);
    const size_t w = static_cast<size_t>(descriptor->width);
    const size_t h = static_cast<size_t>(descriptor->height);
    const size_t count = w * h;
    // Texels of 4 bits may end in mid-byte, so the size rounds up: 3x3 of them are 36 bits, and
    // (36 + 7) / 8 = 5 bytes.
    if (channels == nullptr || count == 0 || texels->size() != (count * static_cast<size_t>(descriptor->bits) + 7) / 8) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Cannot convert %llu bytes of %s %d-bit texels, %dx%d, in %s to PNG.",
                  static_cast<unsigned long long>(texels->size()), std::string(formatName).c_str(), descriptor->bits,
                  descriptor->width, descriptor->height, texelPath.c_str());
      continue;
    }
    std::vector<uint8_t> pixels(count * 4);
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        // Stored rows are read from the last to the first: with h = 4, picture row 0 comes from
        // stored row 3. The rebuild below uses the same index to undo this.
        const uint32_t value = ReadTexel(*texels, (h - 1 - y) * w + x, descriptor->bits);
        for (size_t c = 0; c < 4; ++c) {
          const auto [shift, bits] = channels->channels[c];
          pixels[(y * w + x) * 4 + c] = bits == 0 ? uint8_t{255}
                                                  : static_cast<uint8_t>(ExpandChannelTo8(
                                                        static_cast<int>(value >> shift & ((1u << bits) - 1)), bits));
        }
      }
    }
    fs::path pngPath = texelPath;
    pngPath.replace_extension(".png");
    if (!SaveRgbaPng(pngPath, pixels, descriptor->width, descriptor->height)) {
      return fmt::format("{} does not read back as its pixels.", pngPath.string());
    }
    // Checks that the pixels lose nothing before the source goes. The top bits of each channel
    // return to their place: 255 in a 5-bit channel gives 255 >> 3 = 31. Grey channels hold equal
    // values for the same bits, so ORing them together changes nothing.
    std::vector<uint8_t> rebuilt(texels->size(), 0);
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        uint32_t value = 0;
        for (size_t c = 0; c < 4; ++c) {
          const auto [shift, bits] = channels->channels[c];
          if (bits != 0) {
            value |= static_cast<uint32_t>(pixels[(y * w + x) * 4 + c] >> (8 - bits)) << shift;
          }
        }
        WriteTexel(rebuilt, (h - 1 - y) * w + x, descriptor->bits, value);
      }
    }
    std::error_code ignored;
    // Set padding bits after an odd number of 4-bit texels also count as a difference, since the
    // rebuilt buffer has zeros there. The raw file is then kept and the PNG dropped.
    if (rebuilt == *texels) {
      fs::remove(texelPath, ignored);
    } else {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Texel mismatch between %s and %s.", pngPath.c_str(),
                  texelPath.c_str());
      fs::remove(pngPath, ignored);
    }
  }
  std::error_code ignored;
  fs::create_directories(regionDirectory / "data", ignored);
  // Written even when no entry was listed, as an empty object.
  return WriteJsonFile(regionDirectory / "data" / "textures.json", textures, 2);
}

std::optional<std::string> ExportCartridgeTexture(std::span<const uint8_t> segment, const fs::path& outputDirectory,
                                                  std::string_view name, uint32_t address, int32_t width,
                                                  int32_t height) {
  const uint64_t count = width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) : 0;
  // The offset is compared with the segment size before it is subtracted from it; in unsigned
  // arithmetic a larger offset would wrap round and pass the last test.
  if (address < kSegmentBaseAddress || address - kSegmentBaseAddress > segment.size() ||
      segment.size() - (address - kSegmentBaseAddress) < count) {
    return fmt::format("The texels of {} are outside the main segment.", name);
  }
  const uint8_t* texels = segment.data() + (address - kSegmentBaseAddress);
  const auto w = static_cast<size_t>(width);
  const auto h = static_cast<size_t>(height);
  std::vector<uint8_t> pixels(w * h * 4);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const uint8_t ia = texels[(h - 1 - y) * w + x];
      // Multiplying by 17 repeats the nibble in both halves of the byte, so 0 to 15 spans 0 to
      // 255: 0x8F gives intensity 136 and alpha 255.
      const auto intensity = static_cast<uint8_t>((ia >> 4) * 17);
      uint8_t* pixel = pixels.data() + (y * w + x) * 4;
      pixel[0] = pixel[1] = pixel[2] = intensity;
      pixel[3] = static_cast<uint8_t>((ia & 0xF) * 17);
    }
  }
  const fs::path pngPath = outputDirectory / (std::string(name) + ".png");
  if (!SaveRgbaPng(pngPath, pixels, width, height)) {
    return fmt::format("{} does not read back as its texels.", pngPath.string());
  }
  return std::nullopt;
}

}  // namespace brackwind
