// The engine texture bridge: palette conversion, ids, replacement and the
// engine's driver record.
#include <gtest/gtest.h>

#include "race/engine_textures.h"

#include <SDL3/SDL.h>

#include <array>
#include <cstring>
#include <vector>

namespace brackwind {
namespace {

// Tests free functions that take no bridge argument: they work on the EngineTextures that SetUp
// attached, until TearDown detaches it. Textures enter as 8-bit indices with a palette of two-byte
// colours, are stored as RGBA8 in bridge.textures and are found again by id, which is the index
// plus one. The engine reaches the same work through the callback record inside the bridge.
class EngineTexturesTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateEngineTextures(bridge); }
  void TearDown() override { DestroyEngineTextures(bridge); }
  EngineTextures bridge;
};

// Red, green and blue take five bits each from the top and alpha the lowest bit. A component
// scales as c * 255 / 31 rounded down: 16 gives 4080 / 31 = 131, where repeating the high bits
// would give 132. No bridge is needed, so this is a plain TEST.
TEST(EngineTextureConversion, Rgba5551EntriesBecomeRgba8) {
  struct Case {
    std::uint16_t entry;
    std::array<std::uint8_t, 4> rgba;
  };
  const Case cases[] = {
      {0xFFFF, {255, 255, 255, 255}},
      {0xF800, {255, 0, 0, 0}},
      {0x07C0, {0, 255, 0, 0}},
      {0x003E, {0, 0, 255, 0}},
      {0x0001, {0, 0, 0, 255}},
      {0x8000 | 0x0400 | 0x0020 | 0x0001, {131, 131, 131, 255}},  // each component 16
      {0x0842, {8, 8, 8, 0}},                                     // each component 1: 255 / 31
      {0x0000, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::uint8_t out[4];
    ConvertRgba5551(static_cast<std::uint8_t>(c.entry >> 8), static_cast<std::uint8_t>(c.entry & 0xFF), out);
    EXPECT_EQ((std::array<std::uint8_t, 4>{out[0], out[1], out[2], out[3]}), c.rgba) << std::hex << c.entry;
  }
}

TEST_F(EngineTexturesTest, PalettedTexelsAreConvertedRowByRowWithTheirStride) {
  // 256 entries of two bytes, high byte first, so index n starts at byte 2 * n.
  std::uint8_t palette[512] = {};
  palette[2 * 5] = 0xF8;  // index 5: red, transparent
  palette[2 * 5 + 1] = 0x00;
  palette[2 * 9] = 0xFF;  // index 9: white, opaque
  palette[2 * 9 + 1] = 0xFF;
  // A 3 x 2 region of a 8-wide image: the second row starts at texel 8.
  std::uint8_t texels[16] = {5, 9, 5, 77, 77, 77, 77, 77, 9, 9, 5, 77, 77, 77, 77, 77};
  // After width 3 and height 2 come the stride of 8 texels and the texel and palette formats; 1
  // with 2 is the accepted pair.
  const std::uint32_t id = CreateEngineTexture(texels, palette, 3, 2, 8, 1, 2);
  ASSERT_EQ(id, 1u);
  const EngineTexture* t = GetEngineTexture(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 3);
  EXPECT_EQ(t->height, 2);
  EXPECT_EQ(t->version, 0);
  const std::vector<std::uint8_t> expected = {255, 0, 0, 0, 255, 255, 255, 255, 255, 0,   0,   0,
                                              255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0};
  // Index 77 has a zero palette entry, so reading the padding as texels would put transparent
  // black into the second row.
  EXPECT_EQ(t->pixels, expected);

  // Expansion writes two bytes a texel, in stored order, without row padding.
  std::uint8_t out[16];
  // The 0xAA filling exposes a write past the 3 * 2 * 2 = 12 bytes that the call reports.
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(ExpandPalettedTexels(out, texels, palette, 3, 2, 8, 1, 2), 12);
  const std::uint8_t expanded[16] = {0xF8, 0, 0xFF, 0xFF, 0xF8, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(out, expanded, sizeof out), 0);

  // Any other format combination has no effect.
  for (const auto& [texel, pal] : {std::pair{0, 2}, std::pair{1, 1}, std::pair{2, 2}, std::pair{1, 3}}) {
    // Id 0 means that no texture was made; the size check below confirms that nothing was stored.
    EXPECT_EQ(CreateEngineTexture(texels, palette, 3, 2, 8, texel, pal), 0u);
    EXPECT_EQ(ExpandPalettedTexels(out, texels, palette, 3, 2, 8, texel, pal), 0);
  }
  EXPECT_EQ(bridge.textures.size(), 1u);
  EXPECT_EQ(out[0], 0xF8);
}

TEST_F(EngineTexturesTest, IdsCountFromOneAndStartAgainAfterAClear) {
  std::uint8_t palette[512] = {};
  const std::uint8_t texel = 0;
  EXPECT_EQ(GetEngineTexture(0), nullptr);
  // The formats left out here default to a pair that is accepted, since a valid id comes back.
  EXPECT_EQ(CreateEngineTexture(&texel, palette, 1, 1, 1), 1u);
  EXPECT_EQ(CreateEngineTexture(&texel, palette, 1, 1, 1), 2u);
  EXPECT_EQ(GetEngineTexture(2), &bridge.textures[1]);
  EXPECT_EQ(GetEngineTexture(3), nullptr);
  // The engine clears through its slot 7.
  GetEngineTextureCallbacks()->clearTextures();
  EXPECT_EQ(GetEngineTexture(1), nullptr);
  // Ids are reused after a clear, so one kept from before would now name a different texture.
  EXPECT_EQ(CreateEngineTexture(&texel, palette, 1, 1, 1), 1u);
}

// The new texels are colours themselves, not palette indices, and the size comes from the stored
// texture: 2 * 2 entries of two bytes.
TEST_F(EngineTexturesTest, ReplacingTexelsReadsWidthTimesHeightEntriesAndBumpsTheVersion) {
  std::uint8_t palette[512] = {};
  const std::uint8_t texels[4] = {0, 0, 0, 0};
  const std::uint32_t id = CreateEngineTexture(texels, palette, 2, 2, 2);
  // Eight bytes are read; the guard entry after them would be white.
  const std::uint8_t entries[10] = {0xF8, 0x00, 0x07, 0xC0, 0x00, 0x3E, 0x00, 0x01, 0xFF, 0xFF};
  ReplaceEngineTexels(id, entries);
  const EngineTexture* t = GetEngineTexture(id);
  EXPECT_EQ(t->version, 1);
  const std::vector<std::uint8_t> expected = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255};
  EXPECT_EQ(t->pixels, expected);
  // The version rises with each replacement, even when the texels are the same.
  ReplaceEngineTexels(id, entries);
  EXPECT_EQ(t->version, 2);
  ReplaceEngineTexels(99, entries);  // unknown ids are ignored
}

TEST_F(EngineTexturesTest, TheDriverRecordAndWhatHappensWithoutABridge) {
  EngineTextureCallbacks* c = GetEngineTextureCallbacks();
  // The record lies inside the bridge, so its pointer is good only as long as the bridge is.
  ASSERT_EQ(c, &bridge.callbacks);
  EXPECT_EQ(GetEngineTextureScratch(), bridge.callbacks.scratch);
  for (void (*slot)() : {c->slot4, c->slot5, c->slot6, c->slot8}) ASSERT_NE(slot, nullptr);
  ASSERT_NE(c->clearTextures, nullptr);
  const std::uint8_t selection[8] = {3, 3, 0, 1, 2, 2, 0, 0};
  EXPECT_EQ(std::memcmp(c->selection, selection, 8), 0);
  EXPECT_EQ(c->addressSlots[1] - c->addressSlots[0], 2048u);
  EXPECT_EQ(c->addressSlots[1], c->addressSlots[2]);
  for (std::uint8_t b : c->engineWords) ASSERT_EQ(b, 0);

  // Slot 2 takes the engine's full argument list.
  std::uint8_t palette[512] = {};
  const std::uint8_t texel = 0;
  // The first seven arguments are those of CreateEngineTexture; the eight zeros after them do not
  // keep the texture from being made.
  EXPECT_EQ(c->createTexture(&texel, palette, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0), 1u);

  DestroyEngineTextures(bridge);
  EXPECT_EQ(GetEngineTextureCallbacks(), nullptr);
  EXPECT_EQ(GetEngineTextureScratch(), nullptr);
  EXPECT_EQ(CreateEngineTexture(&texel, palette, 1, 1, 1), 0u);
  EXPECT_EQ(GetEngineTexture(1), nullptr);
  // With no bridge attached, clearing must simply return.
  ClearEngineTextures();
  CreateEngineTextures(bridge);  // for the tear-down
}

}  // namespace
}  // namespace brackwind
