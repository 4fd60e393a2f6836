/*
 * Checks the conversion of raw cartridge texels to PNG. ConvertTextures matches a manifest entry's
 * address range to a descriptor in the main segment, swaps the entry's .bin file for a .png and
 * lists the texture in textures.json. A texture that it cannot rebuild from a picture keeps its
 * .bin. The fixture supplies a zeroed segment and a region directory, so a test places its
 * descriptors and texel files before converting.
 */
#include <gtest/gtest.h>

#include "convert/cartridge_textures.h"

#include <nlohmann/json.hpp>

#include "convert/cartridge_segment.h"
#include "convert/import_files.h"
#include "pil_reader.h"
#include "support/cartridge_fixture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::PutBigEndian16;
using test::PutBigEndian32;

// Format and size are codes that textures.json spells out: format 0 is RGBA, 2 CI, 3 IA and 4 I;
// size 0 is 4 bits a texel, 1 is 8 and 2 is 16. The reserved word comes last here so that it can
// default to 0, though it precedes the width in the segment.
struct DescriptorSpec {
  uint32_t start, end;
  uint16_t width, height;
  uint8_t format, size;
  uint32_t reserved = 0;
};

void PutDescriptor(std::vector<uint8_t>& segment, size_t at, const DescriptorSpec& d) {
  PutBigEndian32(segment, at, d.start);
  PutBigEndian32(segment, at + 4, d.end);
  PutBigEndian32(segment, at + 8, d.reserved);
  PutBigEndian16(segment, at + 12, d.width);
  PutBigEndian16(segment, at + 14, d.height);
  segment[at + 16] = d.format;
  segment[at + 17] = d.size;
}

std::string ByteString(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

class CartridgeTexturesTest : public ::testing::Test {
 protected:
  test::TempDir dir{"textures"};
  fs::path region = dir / "n64" / "usa";
  std::vector<uint8_t> segment = std::vector<uint8_t>(0x400, 0);

  void Texels(std::string_view name, const std::string& bytes) { test::WriteFile(region / (std::string(name) + ".bin"), bytes); }
};

TEST_F(CartridgeTexturesTest, ConvertsListsAndKeepsWhatItCannotRebuild) {
  // The manifest's own end rule: an asset followed by padding ends where
  // the next asset starts.
  const std::string manifest =
      "100000 8 raw data/g_texLogo\n"
      "100008 8 raw padding\n"
      "100010 8 raw data/g_ia16\n"
      "100018 5 raw data/g_i4clean\n"
      "10001D 5 raw data/g_i4dirty\n"
      "100022 4 raw data/g_ci\n"
      "100026 4 raw data/g_nodescriptor\n"
      "10002A 4 raw sounds/beep\n";
  const std::vector<ManifestEntry> entries = ReadManifestEntries(manifest);
  // The listed length of 8 would end at 0x100008; the padding entry carries the end on to
  // 0x100010, which is the end the descriptors below name.
  ASSERT_EQ(entries[0].end, 0x100010u);
  // A first candidate with a reserved word set is passed over.
  PutDescriptor(segment, 0x20, {0x100000, 0x100010, 2, 2, 0, 2, 1});
  PutDescriptor(segment, 0x40, {0x100000, 0x100010, 2, 2, 0, 2});
  PutDescriptor(segment, 0x60, {0x100010, 0x100018, 2, 2, 3, 2});  // IA 16
  PutDescriptor(segment, 0x80, {0x100018, 0x10001D, 3, 3, 4, 0});  // I 4
  // Nine 4-bit texels fill four and a half bytes, so the fifth has a spare low nibble: 0 in 0x80
  // for the clean texture, 9 in 0x89 for this one.
  PutDescriptor(segment, 0xA0, {0x10001D, 0x100022, 3, 3, 4, 0});
  PutDescriptor(segment, 0xC0, {0x100022, 0x100026, 2, 2, 2, 1});  // CI 8
  // Big-endian 5-5-5-1 texels: 0xF801 is opaque red, 0x07C1 green, 0x003F blue and 0xFFFE
  // transparent white.
  Texels("data/g_texLogo", ByteString({0xF8, 0x01, 0x07, 0xC1, 0x00, 0x3F, 0xFF, 0xFE}));
  Texels("data/g_ia16", ByteString({0xFF, 0x80, 0x00, 0xFF, 0x12, 0x34, 0x80, 0x00}));
  Texels("data/g_i4clean", ByteString({0x01, 0x23, 0x45, 0x67, 0x80}));
  Texels("data/g_i4dirty", ByteString({0x01, 0x23, 0x45, 0x67, 0x89}));
  Texels("data/g_ci", ByteString({1, 2, 3, 4}));
  Texels("data/g_nodescriptor", ByteString({1, 2, 3, 4}));

  ASSERT_EQ(ConvertTextures(region, segment, entries), std::nullopt);
  const fs::path data = region / "data";
  // PNG rows run bottom-up: the second texel row comes first.
  EXPECT_EQ(test::PilDescribe(data / "g_texLogo.png"), "RGBA 2x2 0000ffffffffff00ff0000ff00ff00ff");
  EXPECT_EQ(test::PilDescribe(data / "g_ia16.png"), "RGBA 2x2 1212123480808000ffffff80000000ff");
  EXPECT_FALSE(fs::exists(data / "g_texLogo.bin"));
  EXPECT_FALSE(fs::exists(data / "g_ia16.bin"));
  EXPECT_FALSE(fs::exists(data / "g_i4clean.bin"));
  EXPECT_TRUE(fs::exists(data / "g_i4clean.png"));
  // The unused nibble of the last byte cannot come back from a PNG.
  EXPECT_TRUE(fs::exists(data / "g_i4dirty.bin"));
  EXPECT_FALSE(fs::exists(data / "g_i4dirty.png"));
  // A CI texture needs a palette, and this one has none, so the .bin stays; it is still listed in
  // textures.json, as the dirty one is.
  EXPECT_TRUE(fs::exists(data / "g_ci.bin"));
  EXPECT_FALSE(fs::exists(data / "g_ci.png"));
  // Without a descriptor its format and dimensions are unknown, so it is neither converted nor
  // listed.
  EXPECT_TRUE(fs::exists(data / "g_nodescriptor.bin"));

  const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"({
    "g_texLogo": {"format": "RGBA", "size": 16, "width": 2, "height": 2},
    "g_ia16": {"format": "IA", "size": 16, "width": 2, "height": 2},
    "g_i4clean": {"format": "I", "size": 4, "width": 3, "height": 3},
    "g_i4dirty": {"format": "I", "size": 4, "width": 3, "height": 3},
    "g_ci": {"format": "CI", "size": 8, "width": 2, "height": 2}
  })");
  EXPECT_EQ(test::ReadFile(data / "textures.json"), expected.dump(2) + "\n");
}

// The import writes no picture that the game would refuse as a texture:
// texels wider than its side stay as they are; that side is converted.
TEST_F(CartridgeTexturesTest, TexelsPastATexturesSideStayAsTheyAre) {
  // Lengths are hexadecimal bytes: 4096 texels of 4 bits take 0x800, and 4097 take half a byte
  // more, rounded up to 0x801.
  const std::vector<ManifestEntry> entries = ReadManifestEntries(
      "100000 800 raw data/g_side\n"
      "100800 801 raw data/g_past\n"
      "101001 4 raw sounds/beep\n");
  PutDescriptor(segment, 0x20, {0x100000, 0x100800, 4096, 1, 4, 0});  // I 4
  PutDescriptor(segment, 0x40, {0x100800, 0x101001, 4097, 1, 4, 0});
  Texels("data/g_side", std::string(2048, '\x11'));
  Texels("data/g_past", std::string(2048, '\x11') + '\x10');  // the last byte's spare nibble clear
  ASSERT_EQ(ConvertTextures(region, segment, entries), std::nullopt);
  EXPECT_TRUE(fs::exists(region / "data" / "g_side.png"));
  // Its spare nibble is 0, so it is the width of 4097 that keeps it from being converted.
  EXPECT_FALSE(fs::exists(region / "data" / "g_past.png"));
  EXPECT_TRUE(fs::exists(region / "data" / "g_past.bin"));
}

TEST_F(CartridgeTexturesTest, JapaneseTitleImageUsesItsPalette) {
  const std::vector<ManifestEntry> entries = {{0x200000, 0x200004, "data/g_SplashTitleLogoTexture"}};
  PutDescriptor(segment, 0x10, {0x200000, 0x200004, 2, 2, 2, 1});
  Texels("data/g_SplashTitleLogoTexture", ByteString({0, 1, 255, 2}));
  // Holds 256 big-endian entries of two bytes; entry n starts at byte 2n, so entry 255 is at 510.
  std::string palette(512, '\0');
  palette[2] = '\xF8';  // entry 1: red, transparent
  palette[4] = '\x07';  // entry 2: green, opaque
  palette[5] = '\xC1';
  palette[510] = '\xFF';  // entry 255: white
  palette[511] = '\xFF';
  test::WriteFile(region / "constants" / "splash_title_palette.bin", palette);
  ASSERT_EQ(ConvertTextures(region, segment, entries), std::nullopt);
  // Indices 0, 1, 255, 2 with the second row first: white, green, then the empty entry 0 and the
  // red whose alpha bit is 0.
  EXPECT_EQ(test::PilDescribe(region / "data" / "g_SplashTitleLogoTexture.png"),
            "RGBA 2x2 ffffffff00ff00ff00000000ff000000");
  EXPECT_FALSE(fs::exists(region / "data" / "g_SplashTitleLogoTexture.bin"));
  EXPECT_FALSE(fs::exists(region / "constants" / "splash_title_palette.bin"));

  // A palette of the wrong size stops the conversion; nothing is listed.
  Texels("data/g_SplashTitleLogoTexture", ByteString({0, 1, 255, 2}));
  test::WriteFile(region / "constants" / "splash_title_palette.bin", std::string(510, '\0'));
  // The list left by the conversion above would hide whether this one writes its own.
  fs::remove(region / "data" / "textures.json");
  EXPECT_EQ(ConvertTextures(region, segment, entries), "The Japanese title image or palette is invalid.");
  EXPECT_FALSE(fs::exists(region / "data" / "textures.json"));
}

// A texel file that cannot be read ends the conversion before the list is written; once that file
// exists, a directory blocks the list's own path.
TEST_F(CartridgeTexturesTest, StopsAndWriteFailures) {
  const std::vector<ManifestEntry> entries = {{0x100000, 0x100008, "data/g_missing"}};
  PutDescriptor(segment, 0x10, {0x100000, 0x100008, 2, 2, 0, 2});
  const fs::path texels = region / "data" / "g_missing.bin";
  fs::create_directories(region / "data");
  EXPECT_EQ(ConvertTextures(region, segment, entries), texels.string() + " cannot be read.");
  EXPECT_FALSE(fs::exists(region / "data" / "textures.json"));

  Texels("data/g_missing", std::string(8, '\x11'));
  fs::create_directories(region / "data" / "textures.json");  // the file cannot be made
  EXPECT_EQ(ConvertTextures(region, segment, entries), (region / "data" / "textures.json").string() + " cannot be written.");
}

TEST_F(CartridgeTexturesTest, ExportsIntensityAlphaTexturesOfTheSegment) {
  // Each byte is one texel, intensity in the high nibble and alpha in the low, both widened by
  // doubling the digit: 0x8A becomes 888888aa.
  std::vector<uint8_t> small = {0xF0, 0x0F, 0x8A, 0x00};
  ASSERT_EQ(ExportCartridgeTexture(small, dir.path(), "whole", kSegmentBaseAddress, 2, 2), std::nullopt);
  EXPECT_EQ(test::PilDescribe(dir / "whole.png"), "RGBA 2x2 888888aa00000000ffffff00000000ff");
  EXPECT_EQ(ExportCartridgeTexture(small, dir.path(), "over", kSegmentBaseAddress + 1, 2, 2),
            "The texels of over are outside the main segment.");
  EXPECT_EQ(ExportCartridgeTexture(small, dir.path(), "below", kSegmentBaseAddress - 1, 1, 1),
            "The texels of below are outside the main segment.");
  // Zero texels need no bytes, yet a start beyond the end of the segment is refused all the same.
  EXPECT_EQ(ExportCartridgeTexture(small, dir.path(), "past", kSegmentBaseAddress + 5, 0, 0),
            "The texels of past are outside the main segment.");
  EXPECT_FALSE(fs::exists(dir / "over.png"));
}

}  // namespace
}  // namespace brackwind
