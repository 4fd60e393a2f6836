/*
 * Turns the font data of an unpacked cartridge release into PNG pictures and one JSON document
 * that ties them together. ConvertFonts needs segment.bin in the region directory; it exports six
 * textures from the release's addresses, then gathers the character map and both glyph start
 * tables. For the Jpn release it also calls ConvertGlyphTables, which reads a separate glyph file
 * and hands back the JSON member to add. The first failure ends the conversion with its message.
 */
#include "convert/cartridge_fonts.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convert/cartridge_segment.h"
#include "convert/cartridge_textures.h"
#include "convert/import_files.h"
#include "convert/japanese_glyphs.h"
#include "convert/texture_png.h"
#include "engine/planar_rle.h"
#include "sdl/file_system.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr int kGlyphStartCount = 55;
constexpr int kGlyphMapBytes = 96;
constexpr int kGlyphCount = 203;
constexpr int kGlyphWidth = 36;
constexpr int kGlyphHeight = 40;
constexpr int kGlyphBytes = kGlyphWidth * kGlyphHeight;
constexpr int kGlyphColumns = 16;
constexpr int kPictureWidth = kGlyphWidth * kGlyphColumns;  // 576
constexpr int kPictureHeight = kGlyphHeight * 13;            // 520

// The base address is compared first so that the subtraction cannot wrap, and the sum is made in
// 64 bits so that a large address plus a length cannot wrap either.
bool InSegment(std::span<const uint8_t> segment, uint32_t address, uint64_t length) {
  return address >= kSegmentBaseAddress && uint64_t{address - kSegmentBaseAddress} + length <= segment.size();
}

}  // namespace

// Needs 55 * 4 = 220 bytes from the address on. In the usa release the large table at 0x802A17A0
// ends at 0x802A187C, exactly where the small one begins.
std::optional<nlohmann::ordered_json> ReadGlyphStarts(std::span<const uint8_t> segment, uint32_t address) {
  if (!InSegment(segment, address, kGlyphStartCount * 4)) {
    return std::nullopt;
  }
  nlohmann::ordered_json starts = nlohmann::ordered_json::array();
  const uint8_t* at = segment.data() + (address - kSegmentBaseAddress);
  for (int i = 0; i < kGlyphStartCount; ++i) {
    // The cast to a signed type keeps a start with its top bit set negative in the JSON.
    starts.push_back(static_cast<int32_t>(LoadBigEndian32(at + 4 * i)));
  }
  return starts;
}

// Walks a table of big-endian words at byte 16 of the file. The magnitude of an entry is where its
// glyph starts, the magnitude of the next entry is where it ends, and the sign tells how it is
// stored: negative for plain texels, otherwise a length word and a compressed stream. Each glyph
// is unpacked into one shared buffer and drawn into its cell.
std::expected<nlohmann::ordered_json, std::string> ConvertGlyphTables(const fs::path& glyphFile,
                                                                      const fs::path& pngPath) {
  const auto file = LoadFileBytes(glyphFile);
  if (!file) {
    return std::unexpected(fmt::format("{} cannot be read.", glyphFile.string()));
  }
  const std::vector<uint8_t>& bytes = *file;
  // Zero is transparent black. 203 glyphs fill 12 rows and 11 cells of the 13th, so the last five
  // cells stay transparent.
  std::vector<uint8_t> picture(size_t{kPictureWidth} * kPictureHeight * 4, 0);
  nlohmann::ordered_json glyphs = nlohmann::ordered_json::object();
  std::vector<uint8_t> texels(kGlyphBytes * 2);
  for (int i = 0; i < kGlyphCount; ++i) {
    // Both entry i and the one after it are read, which takes 16 + 4 * i + 8 bytes. The last
    // glyph, 202, therefore needs a table that reaches byte 832.
    if (bytes.size() < size_t{24} + 4 * static_cast<size_t>(i)) {
      return std::unexpected(fmt::format("Missing glyph table in {}.", glyphFile.string()));
    }
    const auto entry = static_cast<int32_t>(LoadBigEndian32(bytes.data() + 16 + 4 * i));
    const auto next = static_cast<int32_t>(LoadBigEndian32(bytes.data() + 20 + 4 * i));
    // The magnitude is taken in 64 bits, so even the lowest 32-bit value has one.
    const uint64_t start = static_cast<uint64_t>(std::llabs(entry));
    const uint64_t end = static_cast<uint64_t>(std::llabs(next));
    if (end < start || end > bytes.size()) {
      return std::unexpected(fmt::format("{} has a glyph outside it.", glyphFile.string()));
    }
    // The buffer is reused, so without this a short plain glyph would show the remains of the
    // glyph before it.
    std::fill(texels.begin(), texels.end(), 0);
    if (entry < 0) {
      // Plain texels past 1440 are ignored, and a glyph with fewer leaves the rest of its cell
      // transparent.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(end - start, kGlyphBytes));
      std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(start), n, texels.begin());
    } else {
      // The size test must come first: it keeps the read of the length word inside the file, and
      // keeps end - start - 4 from wrapping below zero.
      if (end - start < 4 || LoadBigEndian32(bytes.data() + start) > end - start - 4) {
        return std::unexpected(fmt::format("{} has a glyph cut short.", glyphFile.string()));
      }
      const uint32_t n = LoadBigEndian32(bytes.data() + start);
      // One plane; the stream begins with the plane's own byte count.
      const int32_t produced = DecodePlanarRle(texels.data(), static_cast<int32_t>(texels.size()),
                                               bytes.data() + start + 4, static_cast<int32_t>(n), 1);
      if (produced != kGlyphBytes) {
        return std::unexpected(fmt::format("{} has a glyph of another size.", glyphFile.string()));
      }
    }
    const int column = i % kGlyphColumns;
    const int row = i / kGlyphColumns;
    for (int j = 0; j < kGlyphHeight; ++j) {
      for (int x = 0; x < kGlyphWidth; ++x) {
        const uint8_t ia = texels[static_cast<size_t>(j * kGlyphWidth + x)];
        const size_t px = static_cast<size_t>(kGlyphWidth * column + x);
        // Rows are stored bottom up, so texel row 0 lands on the lowest line of the cell. Glyph 17
        // sits in column 1, row 1: its first texel goes to x = 36, y = 40 + 39 = 79.
        const size_t py = static_cast<size_t>(kGlyphHeight * row + (kGlyphHeight - 1 - j));
        uint8_t* pixel = picture.data() + (py * kPictureWidth + px) * 4;
        // The high four bits are the brightness and the low four the alpha. Multiplying by 17
        // spreads 0..15 over 0..255, so 0xA3 gives grey 170 with alpha 51.
        pixel[0] = pixel[1] = pixel[2] = static_cast<uint8_t>((ia >> 4) * 17);
        pixel[3] = static_cast<uint8_t>((ia & 0xF) * 17);
      }
    }
    // The key is the character code in decimal, the value the cell index. If the table held a code
    // twice, the later cell would win.
    glyphs[std::to_string(static_cast<uint32_t>(JapaneseGlyphTable[static_cast<size_t>(i)]))] = i;
  }
  if (!SaveRgbaPng(pngPath, picture, kPictureWidth, kPictureHeight)) {
    return std::unexpected(fmt::format("{} does not read back as its texels.", pngPath.string()));
  }
  return nlohmann::ordered_json{{"image", pngPath.filename().string()},
                                {"width", kGlyphWidth},
                                {"columns", kGlyphColumns},
                                {"glyphs", std::move(glyphs)}};
}

std::optional<std::string> ConvertFonts(const fs::path& regionDirectory, RomRelease release) {
  const fs::path segmentPath = regionDirectory / "segment.bin";
  const auto segment = LoadFileBytes(segmentPath);
  if (!segment) {
    return fmt::format("{} cannot be read.", segmentPath.string());
  }
  const fs::path fonts = regionDirectory / "fonts";
  std::error_code ignored;
  fs::create_directories(fonts, ignored);

  const FontAddresses& addresses = FontAddressesOf(release);
  struct Image {
    const char* name;
    uint32_t address;
    int32_t width;
    int32_t height;
  };
  const Image images[] = {
      {"large", addresses.large, 704, 80},
      {"small", addresses.small, 392, 40},
      {"large-gradient", addresses.largeGradient, 8, 40},
      {"large-shadow-gradient", addresses.largeShadowGradient, 8, 40},
      {"small-gradient", addresses.smallGradient, 8, 40},
      {"small-shadow-gradient", addresses.smallShadowGradient, 8, 40},
  };
  for (const Image& image : images) {
    if (std::optional<std::string> error =
            ExportCartridgeTexture(*segment, fonts, image.name, image.address, image.width, image.height)) {
      return error;
    }
  }

  const std::optional<nlohmann::ordered_json> largeStarts = ReadGlyphStarts(*segment, addresses.largeGlyphStarts);
  const std::optional<nlohmann::ordered_json> smallStarts = ReadGlyphStarts(*segment, addresses.smallGlyphStarts);
  // The map is checked before the pointer into it is formed, and both tables before they are
  // dereferenced for the document below.
  if (!InSegment(*segment, addresses.glyphMap, kGlyphMapBytes) || !largeStarts || !smallStarts) {
    return std::string("The glyph tables of the fonts are outside the main segment.");
  }
  nlohmann::ordered_json glyphMap = nlohmann::ordered_json::object();
  const uint8_t* map = segment->data() + (addresses.glyphMap - kSegmentBaseAddress);
  // The map has no entry for the space; its first byte belongs to code 33. The letter A, code 65,
  // is looked up at map[32].
  for (int c = 33; c <= 127; ++c) {
    glyphMap[std::to_string(c)] = map[c - 33];
  }
  nlohmann::ordered_json document = {
      {"glyphs", std::move(glyphMap)},
      {"firstRowGlyphs", 27},
      {"large",
       {{"image", "large.png"},
        {"cell", 40},
        {"padding", 7},
        {"gradient", "large-gradient.png"},
        {"shadowGradient", "large-shadow-gradient.png"},
        {"glyphStarts", *largeStarts}}},
      {"small",
       {{"image", "small.png"},
        {"cell", 20},
        {"padding", 4},
        {"gradient", "small-gradient.png"},
        {"shadowGradient", "small-shadow-gradient.png"},
        {"glyphStarts", *smallStarts}}},
  };
  if (release == RomRelease::Jpn) {
    std::expected<nlohmann::ordered_json, std::string> japanese =
        ConvertGlyphTables(regionDirectory / "segments" / "cachedGlyphs.bin", fonts / "japanese.png");
    if (!japanese) {
      return std::move(japanese.error());
    }
    document["japanese"] = std::move(*japanese);
  }
  // Written last, so a failure in any step above returns before fonts.json is touched.
  return WriteJsonFile(fonts / "fonts.json", document, 1);
}

}  // namespace brackwind
