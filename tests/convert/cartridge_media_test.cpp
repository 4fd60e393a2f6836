/*
 * Checks the converters for sounds, scene lights and effect images, each on a few handmade bytes
 * with the exact output written out. The sound converter works on one extracted file and replaces
 * it. The lights come from segment.bin in the import directory, while the effect images are cut
 * from a segment passed in memory. Lights and effects find their data through the installed
 * CartridgeTables, whose rows are indexed by release. The failure tests place blocks just past the
 * edge of the segment, or put a directory or file in the output's way, and compare the whole
 * message.
 */
#include <gtest/gtest.h>

#include "convert/cartridge_media.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "convert/cartridge_segment.h"
#include "pil_reader.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// Error output is merged into the result, so a missing tool shows up as text in the failed
// comparison. The exit status is not looked at, and a pipe that cannot be opened gives an empty
// string.
std::string RunTool(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      output.append(buffer, n);
    }
    pclose(pipe);
  }
  // The tools end their answer with a newline, which would spoil the comparison with a bare value.
  while (!output.empty() && output.back() == '\n') {
    output.pop_back();
  }
  return output;
}

TEST(RomSoundsTest, WritesAWavThatReadsBack) {
  test::TempDir dir("sounds");
  const fs::path asset = dir / "sounds" / "beep.bin";
  // The explicit length is needed because the data begins with a zero byte, which would end a
  // plain C string at once.
  test::WriteFile(asset, std::string("\x00\x7F\x80", 3));
  ASSERT_EQ(ConvertRomSounds(asset), std::nullopt);
  EXPECT_FALSE(fs::exists(asset));
  const std::string wav = test::ReadFile(dir / "sounds" / "beep.wav");
  // The rate 0x2AF7 is 10999, and it is also the byte rate, with one byte per sample. Signed
  // samples become unsigned by adding 0x80: 00, 7F, 80 turn into 80, FF, 00. The data length stays
  // 3, but a zero byte pads the chunk to an even size, and the RIFF size of 40 counts it: 36 + 3 +
  // 1.
  const std::string expected = std::string("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\xF7\x2A\0\0\xF7\x2A\0\0\x01\0\x08\0data\x03\0\0\0", 44) +
                               std::string("\x80\xFF\x00\x00", 4);
  EXPECT_EQ(wav, expected);
  // An independent reader agrees on rate, channels, width and length.
  const std::string path = (dir / "sounds" / "beep.wav").string();
  EXPECT_EQ(RunTool("soxi -r '" + path + "'"), "10999");
  EXPECT_EQ(RunTool("soxi -c '" + path + "'"), "1");
  EXPECT_EQ(RunTool("soxi -b '" + path + "'"), "8");
  EXPECT_EQ(RunTool("soxi -s '" + path + "'"), "3");
  EXPECT_EQ(RunTool("soxi -e '" + path + "'"), "Unsigned Integer PCM");
}

TEST(RomSoundsTest, Failures) {
  test::TempDir dir("sound-fail");
  EXPECT_EQ(ConvertRomSounds(dir / "none.bin"), (dir / "none.bin").string() + " cannot be read.");
  test::WriteFile(dir / "busy.bin", "abcd");
  fs::create_directories(dir / "busy.wav");
  EXPECT_EQ(ConvertRomSounds(dir / "busy.bin"), (dir / "busy.wav").string() + " cannot be written.");
  // The source may only go once the WAV is written, so a failed conversion can be repeated.
  EXPECT_TRUE(fs::exists(dir / "busy.bin"));
}

std::vector<uint8_t> LightSegment() {
  std::vector<uint8_t> segment(0x60, 0);
  // A scene's lights take 24 bytes: ambient colour at 0, directional colour at 8 and a signed
  // direction at 16, three bytes each. The nines in between would surface in the output if a wrong
  // offset were read.
  const uint8_t splash[24] = {1, 2, 3, 9, 9, 9, 9, 9, 0xFF, 0x80, 0x00, 9, 9, 9, 9, 9, 0x80, 0x00, 0x7F};
  std::copy(std::begin(splash), std::end(splash), segment.begin() + 0x10);
  const uint8_t menu[24] = {10, 20, 30, 0, 0, 0, 0, 0, 40, 50, 60, 0, 0, 0, 0, 0, 0xFF, 0x01, 0xFE};
  std::copy(std::begin(menu), std::end(menu), segment.end() - 24);  // ends with the segment
  return segment;
}

TEST(SceneLightsTest, WritesBothScenes) {
  CartridgeTables tables = BuiltInCartridgeTables();
  // Index 2 is the Eur release. The menu block is the last one that fits, at 0x48 to 0x5F of the
  // 0x60 bytes.
  tables.lights[2] = {kSegmentBaseAddress + 0x10, kSegmentBaseAddress + 0x60 - 24};
  const ScopedCartridgeTables installed(tables);
  test::TempDir dir("lights");
  const std::vector<uint8_t> segment = LightSegment();
  test::WriteFile(dir / "segment.bin", std::string(segment.begin(), segment.end()));
  ASSERT_EQ(ConvertLights(dir.path(), RomRelease::Eur), std::nullopt);
  const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"({
    "splash": {"ambient": [1, 2, 3], "directional": [255, 128, 0], "direction": [-128, 0, 127]},
    "menu": {"ambient": [10, 20, 30], "directional": [40, 50, 60], "direction": [-1, 1, -2]}
  })");
  EXPECT_EQ(test::ReadFile(dir / "lights.json"), expected.dump(1) + "\n");
}

TEST(SceneLightsTest, Failures) {
  test::TempDir dir("lights-fail");
  const std::vector<uint8_t> segment = LightSegment();
  test::WriteFile(dir / "segment.bin", std::string(segment.begin(), segment.end()));
  CartridgeTables tables = BuiltInCartridgeTables();
  // Moving the menu one byte further makes its 24 bytes overrun the segment by one; the splash is
  // still fine, so the message names the menu.
  tables.lights[0] = {kSegmentBaseAddress + 0x10, kSegmentBaseAddress + 0x60 - 23};
  tables.lights[1] = {kSegmentBaseAddress - 4, kSegmentBaseAddress};
  // Both scenes may share an address. This row is valid, so the Eur conversions below can fail
  // only on their files.
  tables.lights[2] = {kSegmentBaseAddress, kSegmentBaseAddress};
  const ScopedCartridgeTables installed(tables);
  EXPECT_EQ(ConvertLights(dir.path(), RomRelease::Usa), "The lights of the menu are outside the main segment.");
  EXPECT_EQ(ConvertLights(dir.path(), RomRelease::Jpn), "The lights of the splash are outside the main segment.");
  EXPECT_FALSE(fs::exists(dir / "lights.json"));
  fs::create_directories(dir / "lights.json");
  EXPECT_EQ(ConvertLights(dir.path(), RomRelease::Eur), (dir / "lights.json").string() + " cannot be written.");
  EXPECT_EQ(ConvertLights(dir / "none", RomRelease::Eur), (dir / "none" / "segment.bin").string() + " cannot be read.");
}

TEST(EffectImagesTest, WritesSmokeAndSprayTheRightWayUp) {
  std::vector<uint8_t> segment(0x100 + 4096 + 1024, 0);
  for (size_t i = 0; i < 4096; ++i) {
    // The product wraps at 256, so index 37 gives 259 - 256 = 3; the expected smoke repeats the
    // same cast.
    segment[0x100 + i] = static_cast<uint8_t>(i * 7);
  }
  segment[0x100 + 4096] = 0xF0;
  segment[0x100 + 4096 + 1] = 0x5A;
  CartridgeTables tables = BuiltInCartridgeTables();
  tables.effects[3] = {0x100, 0x100 + 4096};
  const ScopedCartridgeTables installed(tables);
  test::TempDir dir("effects");
  ASSERT_EQ(ConvertEffectImages(dir.path(), segment, RomRelease::Asia), std::nullopt);
  std::vector<uint8_t> smoke;
  // Smoke has one byte per texel, copied to all four channels. The rows keep their order, unlike
  // those of the font images.
  for (size_t i = 0; i < 4096; ++i) {
    const auto v = static_cast<uint8_t>(i * 7);
    smoke.insert(smoke.end(), {v, v, v, v});
  }
  EXPECT_EQ(test::PilDescribe(dir / "effects" / "smoke.png"), "RGBA 64x64 " + test::Hex(smoke.data(), smoke.size()));
  std::vector<uint8_t> spray(32 * 64 * 4, 0);
  // Spray packs two texels into a byte, high half first: F0 gives 255 and 0, and 5A gives 0x55 and
  // 0xAA. Four output bytes per texel put the third texel at 8 and the fourth at 12.
  std::fill_n(spray.begin(), 4, 255);
  std::fill_n(spray.begin() + 8, 4, 0x55);
  std::fill_n(spray.begin() + 12, 4, 0xAA);
  EXPECT_EQ(test::PilDescribe(dir / "effects" / "spray.png"), "RGBA 32x64 " + test::Hex(spray.data(), spray.size()));
}

TEST(EffectImagesTest, Failures) {
  // One byte short of smoke and spray together. In row 0 the spray would end at 5120 of 5119
  // bytes, and in row 1 the smoke does.
  const std::vector<uint8_t> segment(4096 + 1023, 0);
  CartridgeTables tables = BuiltInCartridgeTables();
  tables.effects[0] = {0, 4096};
  tables.effects[1] = {1024, 0};
  const ScopedCartridgeTables installed(tables);
  test::TempDir dir("effects-fail");
  EXPECT_EQ(ConvertEffectImages(dir.path(), segment, RomRelease::Usa), "The spray texture is outside the main segment.");
  // Smoke is written before the spray is checked, so it remains after this failure.
  EXPECT_TRUE(fs::exists(dir / "effects" / "smoke.png"));
  EXPECT_EQ(ConvertEffectImages(dir.path(), segment, RomRelease::Jpn), "The smoke texture is outside the main segment.");
  // A plain file named effects keeps the directory of that name from being created.
  test::WriteFile(dir / "r" / "effects", "a file");
  EXPECT_EQ(ConvertEffectImages(dir / "r", segment, RomRelease::Usa), (dir / "r" / "effects").string() + " cannot be created.");
}

}  // namespace
}  // namespace brackwind
