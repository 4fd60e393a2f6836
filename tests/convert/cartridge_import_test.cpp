// A synthetic cartridge goes from its image file to the files the game
// reads: identified with an injected table, extracted, and converted to the
// fonts, lights, effect images, textures and sounds.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cartridge_test_tables.h"
#include "convert/cartridge_fonts.h"
#include "convert/cartridge_media.h"
#include "convert/cartridge_segment.h"
#include "convert/cartridge_textures.h"
#include "convert/import_files.h"
#include "convert/rom_image.h"
#include "engine/planar_rle.h"
#include "pil_reader.h"
#include "support/cartridge_fixture.h"
#include "support/temp_dir.h"
#include "sdl/file_system.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::PutBigEndian16;
using test::PutBigEndian32;

// Leaves room for the blocks laid out in the test, which end at byte 79260; the ASSERT_LT there
// guards this when blocks are added.
constexpr size_t kSegmentSize = 0x20000;

// The glyph file: every glyph plain and empty but the first, which is packed.
std::vector<uint8_t> GlyphFile() {
  std::vector<uint8_t> file(16 + 4 * 204, 0);
  const std::vector<uint8_t> glyph(1440, 0xF7);
  std::vector<uint8_t> packed(4096);
  const int32_t n = EncodePlanarRle(packed.data(), 4096, glyph.data(), 1440, 1);
  // A positive entry marks a packed glyph, and this one points at the byte count that is appended
  // next, at 16 + 4 * 204 = 832.
  PutBigEndian32(file, 16, static_cast<uint32_t>(file.size()));
  file.resize(file.size() + 4);
  PutBigEndian32(file, file.size() - 4, static_cast<uint32_t>(n));
  file.insert(file.end(), packed.begin(), packed.begin() + n);
  // Negative entries mark plain glyphs. They share one offset, the end of the file, so each is
  // empty, and the first of them also closes the packed glyph.
  for (int i = 1; i <= 203; ++i) {
    PutBigEndian32(file, 16 + 4 * static_cast<size_t>(i), static_cast<uint32_t>(-static_cast<int32_t>(file.size())));
  }
  return file;
}

// Builds one Japanese cartridge, then imports it once per byte order in a fresh directory. The
// tables are completed in a fixed order: addresses, descriptor, final image, and only then the
// digest and manifest that the probe and the extraction rely on.
TEST(CartridgeImportTest, EachByteOrderBecomesTheGamesFiles) {
  std::vector<uint8_t> segment = test::PatternBytes(kSegmentSize, 77);
  CartridgeTables tables = BuiltInCartridgeTables();
  const auto jpn = static_cast<size_t>(RomRelease::Jpn);
  uint32_t at = 0x100;
  const auto take = [&at](uint32_t length) {
    const uint32_t address = kSegmentBaseAddress + at;
    // Lengths are rounded up to a multiple of four, so a block with an odd length cannot leave the
    // next one unaligned.
    at += (length + 3) / 4 * 4;
    return address;
  };
  FontAddresses& fonts = tables.fonts[jpn];
  // A braced list is evaluated from left to right, so the blocks lie in the segment in the order
  // written here.
  fonts = {take(704 * 80), take(392 * 40), take(320), take(320), take(320), take(320), take(96), take(220), take(220)};
  tables.lights[jpn] = {take(24), take(24)};
  // Effects are recorded as offsets into the segment, not as addresses like the fonts and lights,
  // so the base is taken off again.
  tables.effects[jpn] = {take(4096) - kSegmentBaseAddress, take(1024) - kSegmentBaseAddress};
  const uint32_t descriptor = take(20) - kSegmentBaseAddress;
  ASSERT_LT(at, kSegmentSize);

  std::vector<test::SyntheticAsset> assets;
  assets.push_back({"segments/ghostRecording", test::PatternBytes(800, 1), true, 300, 6, 2});
  assets.push_back({"segments/cachedGlyphs", GlyphFile(), false, 0, 0, 0});
  assets.push_back({"sounds/beep", test::PatternBytes(5001, 2), true, 2000, 6, 0});
  assets.push_back({"constants/splash_sound_a", test::PatternBytes(300, 3), false, 0, 0, 0});
  // Four 16-bit texels with five bits each of red, green and blue and one of alpha: opaque red,
  // green and blue, then white with alpha 0. The logo has to stay the last asset, because its
  // entry is fetched with entries.back().
  assets.push_back({"data/g_texLogo", {0xF8, 0x01, 0x07, 0xC1, 0x00, 0x3F, 0xFF, 0xFE}, false, 0, 0, 8});
  // The texture descriptor needs the logo's offsets, which depend only on
  // the sizes before it: lay the image out once to learn them.
  const auto layout = test::BuildSyntheticCartridge(segment, assets);
  const std::vector<ManifestEntry> entries = ReadManifestEntries(layout.manifest);
  const ManifestEntry& logo = entries.back();
  ASSERT_EQ(logo.name, "data/g_texLogo");
  // The 20-byte descriptor holds the logo's start and end, a zero word, width and height of 2,
  // then the codes 0 and 2, which come back in textures.json as RGBA and 16 bits.
  PutBigEndian32(segment, descriptor, logo.offset);
  PutBigEndian32(segment, descriptor + 4, logo.end);
  PutBigEndian32(segment, descriptor + 8, 0);
  PutBigEndian16(segment, descriptor + 12, 2);
  PutBigEndian16(segment, descriptor + 14, 2);
  segment[descriptor + 16] = 0;
  segment[descriptor + 17] = 2;
  PutBigEndian16(segment, descriptor + 18, 0);
  // The second build has the same sizes, so the offsets just written stay right; the manifest
  // comparison proves it.
  const test::SyntheticCartridge cartridge = test::BuildSyntheticCartridge(segment, assets);
  ASSERT_EQ(cartridge.manifest, layout.manifest);
  // The digest covers the whole image, descriptor included, so it can only be taken from the
  // second build.
  tables.releases[jpn].digest = Sha1Hex(cartridge.image);
  tables.releases[jpn].manifest = cartridge.manifest;
  tables.releases[jpn].segmentLength = cartridge.segmentLength;
  const ScopedCartridgeTables installed(tables);

  for (test::N64ByteOrder order : test::kAllByteOrders) {
    SCOPED_TRACE(test::ByteOrderExtension(order));
    test::TempDir dir("import");
    const fs::path imagePath = dir / fmt::format("cartridge{}", test::ByteOrderExtension(order));
    const std::vector<uint8_t> file = test::ToByteOrder(cartridge.image, order);
    test::WriteFile(imagePath, std::string(file.begin(), file.end()));
    const auto release = ProbeRomImage(imagePath);
    ASSERT_TRUE(release.has_value()) << release.error();
    ASSERT_EQ(*release, RomRelease::Jpn);

    std::vector<uint8_t> image = *LoadFileBytes(imagePath);
    // The probe leaves the file as it is, so the bytes loaded here are still in the file's order
    // and must be normalized before anything is cut out of them.
    ASSERT_TRUE(NormalizeN64ByteOrder(image));
    const RomReleaseInfo& row = *FindRomReleaseInfo(*release);
    const fs::path region = dir / "n64" / row.region;
    ASSERT_EQ(ExtractRomImage(image, row.manifest, row.segmentLength, region, {}), std::nullopt);
    // The main segment starts at 0x1000 in the image. This is a view, so image must stay alive and
    // unchanged until the converters are done.
    const std::span<const uint8_t> mainSegment = std::span(image).subspan(0x1000, row.segmentLength);
    for (const char* sound : {"sounds/beep.bin", "constants/splash_sound_a.bin"}) {
      ASSERT_EQ(ConvertRomSounds(region / sound), std::nullopt) << sound;
    }
    // The extraction must come first: for this release the fonts need segments/cachedGlyphs.bin
    // from the region directory, besides the segment itself.
    ASSERT_EQ(ConvertFonts(region, *release), std::nullopt);
    ASSERT_EQ(ConvertLights(region, *release), std::nullopt);
    ASSERT_EQ(ConvertEffectImages(region, mainSegment, *release), std::nullopt);
    ASSERT_EQ(ConvertTextures(region, mainSegment, ReadManifestEntries(row.manifest)), std::nullopt);

    for (const char* name : {"fonts/large.png", "fonts/small.png", "fonts/large-gradient.png",
                             "fonts/large-shadow-gradient.png", "fonts/small-gradient.png",
                             "fonts/small-shadow-gradient.png", "fonts/japanese.png", "fonts/fonts.json",
                             "lights.json", "effects/smoke.png", "effects/spray.png", "data/g_texLogo.png",
                             "data/textures.json", "sounds/beep.wav", "constants/splash_sound_a.wav",
                             "segments/ghostRecording.bin"}) {
      EXPECT_TRUE(fs::is_regular_file(region / name)) << name;
    }
    // Sounds and textures replace their raw files, while ghostRecording.bin has no converter here
    // and stays.
    for (const char* gone : {"sounds/beep.bin", "constants/splash_sound_a.bin", "data/g_texLogo.bin"}) {
      EXPECT_FALSE(fs::exists(region / gone)) << gone;
    }
    // The rows come out upside down: blue and clear white, stored last, form the top row, with red
    // and green below.
    EXPECT_EQ(test::PilDescribe(region / "data" / "g_texLogo.png"), "RGBA 2x2 0000ffffffffff00ff0000ff00ff00ff");
    const auto json = [&](const char* name) { return nlohmann::ordered_json::parse(test::ReadFile(region / name)); };
    EXPECT_EQ(json("fonts/fonts.json")["japanese"]["glyphs"]["65281"], 0);
    EXPECT_EQ(json("data/textures.json"), nlohmann::ordered_json::parse(
                                              R"({"g_texLogo": {"format": "RGBA", "size": 16, "width": 2, "height": 2}})"));
    const uint8_t* light = segment.data() + (tables.lights[jpn].menu - kSegmentBaseAddress);
    EXPECT_EQ(json("lights.json")["menu"]["ambient"], nlohmann::ordered_json({light[0], light[1], light[2]}));
    // A 44-byte header, one byte per sample, and a padding byte because the data length is odd.
    EXPECT_EQ(test::ReadFile(region / "sounds" / "beep.wav").size(), 44u + 5001u + 1u);
  }
}

}  // namespace
}  // namespace brackwind
