// Render state to materials: alpha modes, base colours, tile lookups,
// texture decoding of every format, images and texture animations.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "model/rdp_material.h"
#include "support/console_model_image.h"

namespace brackwind {
namespace {

using test::ModelImage;

DisplayListWalker WalkerOver(std::span<const uint8_t> image, uint32_t base = 0) {
  DisplayListWalker w(image, base);
  w.tiles[5].tmem = 256;
  w.tiles[6].tmem = 496;
  return w;
}

TEST(RdpMaterial, AlphaModes) {
  struct Case {
    uint32_t otherModeL;
    uint32_t alpha;
  };
  const std::vector<uint8_t> image(16);
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 0}, Case{0x1000, 1}, Case{0x4000, 0},
                       Case{0x4000 | (1u << 22), 2}, Case{0x4000 | (1u << 22) | (1u << 26), 0},
                       Case{0x4000 | (1u << 20), 2}, Case{0x4000 | (1u << 20) | (1u << 24), 0},
                       Case{(1u << 22), 0}, Case{0x4000 | (1u << 22) | 0x1000, 1}}) {
    DisplayListWalker w = WalkerOver(image);
    w.otherModeL = c.otherModeL;
    EXPECT_EQ(MaterialFromRdpState(w).alphaMode, c.alpha) << fmt::format("{:#x}", c.otherModeL);
  }
}

TEST(RdpMaterial, BaseColorFromTheFirstCycle) {
  struct Case {
    uint32_t a, b, c, d;
    std::optional<uint32_t> color;
  };
  const std::vector<uint8_t> image(16);
  for (const Case k : {Case{1, 15, 4, 7, std::nullopt}, Case{3, 15, 4, 7, 0x11223344}, Case{1, 5, 4, 7, 0x55667788},
                       Case{5, 15, 3, 7, 0x11223344}, Case{15, 15, 31, 5, 0x55667788}}) {
    DisplayListWalker w = WalkerOver(image);
    w.combineW0 = (k.a << 20) | (k.c << 15);
    w.combineW1 = (k.b << 28) | (k.d << 15);
    w.primColor = 0x11223344;
    w.envColor = 0x55667788;
    const RdpMaterial m = MaterialFromRdpState(w);
    ASSERT_EQ(m.baseColor.has_value(), k.color.has_value());
    if (k.color) {
      EXPECT_EQ((*m.baseColor)[0], *k.color >> 24);
      EXPECT_EQ((*m.baseColor)[3], *k.color & 0xFF);
    }
  }
}

TEST(RdpMaterial, TexturingOffKeepsTheStateButNoTile) {
  ModelImage m(0, 64);
  DisplayListWalker w = WalkerOver(m.span());
  w.textureOn = false;
  w.tmemLoads[0] = 0;
  w.tiles[0].lrs = 60;
  w.tiles[0].clampMirrorS = 2;
  w.combineW0 = 0x121212;
  w.primColor = 7;
  const RdpMaterial mat = MaterialFromRdpState(w);
  EXPECT_FALSE(mat.texel0.valid);
  EXPECT_EQ(mat.width, 0u);
  EXPECT_EQ(mat.clampMirrorS, 0u);
  EXPECT_EQ(mat.combineW0, 0x121212u);
  EXPECT_EQ(mat.primColor, 7u);
}

TEST(RdpMaterial, DetailTextureAndSecondTexture) {
  std::vector<uint8_t> image(256);
  DisplayListWalker w = WalkerOver(image);
  w.tmemLoads = {{0, 0}, {64, 128}};
  w.tiles[1] = {.format = 0, .size = 2, .tmem = 0, .lrs = 28, .lrt = 28};
  w.tiles[2] = {.format = 0, .size = 2, .tmem = 64, .lrs = 12, .lrt = 12};
  w.otherModeH = 0x50000;  // detail: tile + 1
  w.combineW0 = (2u << 20) | (4u << 15);  // a = texel 1
  w.combineW1 = (15u << 28) | (7u << 15);
  const RdpMaterial m = MaterialFromRdpState(w);
  EXPECT_EQ(m.width, 8u);
  EXPECT_EQ(m.texel0.width, 8u);
  EXPECT_EQ(m.texel1.texelOffset, 128u);
  EXPECT_EQ(m.texel1.width, 4u);
  // A start texture stands in for the first texture while it is in force.
  TextureImageRef start;
  start.valid = true;
  start.texelOffset = 200;
  start.width = start.height = 2;
  w.startTexture = start;
  EXPECT_EQ(MaterialFromRdpState(w).texel0, start);
}

TEST(TextureFromTile, ResolvesLoadsMasksAndPalettes) {
  std::vector<uint8_t> image(0x2000);
  const uint32_t base = 0x80000000;
  DisplayListWalker w = WalkerOver(image, base);
  w.tmemLoads = {{0, base + 0x100}, {256, base + 0x800}, {480, base + 0xA00}};
  TileDescriptor tile{.format = 2, .size = 0, .tmem = 16, .palette = 1, .lrs = 31 * 4, .lrt = 15 * 4};
  // Between two loads: the lower load plus 8 bytes a word.
  TextureImageRef r = TextureFromTile(w, tile);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.texelOffset, 0x180u);
  EXPECT_EQ(r.paletteOffset, 0x880u);
  EXPECT_EQ(r.width, 32u);
  EXPECT_EQ(r.height, 16u);
  tile.maskS = 4;  // 16 < 32
  tile.maskT = 5;  // 32 > 16: the tile size stays
  r = TextureFromTile(w, tile);
  EXPECT_EQ(r.width, 16u);
  EXPECT_EQ(r.height, 16u);

  // The texture memory holds as much as a tile may sample: 16 words a row
  // from word 16 leave room for 31 rows.
  r = TextureFromTile(w, {.format = 0, .size = 2, .tmem = 16, .lrs = 63 * 4, .lrt = 30 * 4});
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.height, 31u);

  // Palette 14 supplied at draw time, until something is loaded at word 480.
  tile.palette = 14;
  w.rendererPalette14 = true;
  r = TextureFromTile(w, tile);
  EXPECT_TRUE(r.valid && r.rendererPalette && !r.hasPalette);
  w.rendererPalette14 = false;
  r = TextureFromTile(w, tile);
  EXPECT_TRUE(r.valid && r.hasPalette);
  EXPECT_EQ(r.paletteOffset, 0xA00u);

  struct Invalid {
    const char* name;
    std::function<void(DisplayListWalker&, TileDescriptor&)> change;
  };
  for (const Invalid& c : std::vector<Invalid>{
           {"no load at or below", [](auto& wk, auto&) { wk.tmemLoads.erase(0); wk.tmemLoads.erase(256); wk.tmemLoads.erase(480); }},
           {"texels outside", [&](auto& wk, auto&) { wk.tmemLoads[0] = base + 0x3000; }},
           {"below the base", [&](auto& wk, auto&) { wk.tmemLoads[0] = base - 0x100; }},
           {"palette outside", [&](auto& wk, auto&) { wk.tmemLoads[256] = 0x10; }},
           {"1025 texels wide", [](auto&, auto& t) { t.lrs = 1024 * 4; }},
           // 16 words a row from word 16: 31 rows fill the texture memory.
           {"a row past the texture memory",
            [](auto&, auto& t) { t = {.format = 0, .size = 2, .tmem = 16, .lrs = 63 * 4, .lrt = 31 * 4}; }},
           {"its line past the texture memory", [](auto&, auto& t) { t.line = 32; }},
           {"negative size", [](auto&, auto& t) { t.uls = 8; t.lrs = 0; }}}) {
    SCOPED_TRACE(c.name);
    DisplayListWalker wk = w;
    TileDescriptor t{.format = 2, .size = 0, .tmem = 16, .palette = 1, .lrs = 31 * 4, .lrt = 15 * 4};
    c.change(wk, t);
    EXPECT_FALSE(TextureFromTile(wk, t).valid);
  }
}

TextureImageRef Ref(uint32_t format, uint32_t size, uint32_t width, uint32_t height, uint64_t texels = 0) {
  TextureImageRef r;
  r.format = format;
  r.size = size;
  r.width = width;
  r.height = height;
  r.texelOffset = texels;
  r.valid = true;
  return r;
}

TEST(DecodeTexture, Formats) {
  struct Case {
    const char* name;
    uint32_t format, size;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> first;  // RGBA of texel 0, then texel 1
  };
  const std::vector<Case> cases = {
      {"RGBA16", 0, 2, {0xF8, 0x01, 0x07, 0xC0}, {255, 0, 0, 255, 0, 255, 0, 0}},
      {"RGBA32", 0, 3, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"IA4", 3, 0, {0xF6}, {255, 255, 255, 255, 109, 109, 109, 0}},
      {"IA8", 3, 1, {0xA5, 0x0F}, {170, 170, 170, 85, 0, 0, 0, 255}},
      {"IA16", 3, 2, {0x80, 0x40, 0x01, 0x02}, {128, 128, 128, 64, 1, 1, 1, 2}},
      {"I4", 4, 0, {0x1F}, {17, 17, 17, 17, 255, 255, 255, 255}},
      {"I8", 4, 1, {0x42, 0x99}, {0x42, 0x42, 0x42, 0x42, 0x99, 0x99, 0x99, 0x99}},
      {"YUV as RGBA16", 1, 2, {0x00, 0x3F, 0x00, 0x00}, {0, 0, 255, 255, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.bytes;
    bytes.resize(64, 0);
    const auto pixels = DecodeTexture(bytes, Ref(c.format, c.size, 2, 1));
    ASSERT_EQ(pixels.size(), 8u);
    EXPECT_EQ(pixels, c.first);
  }
}

TEST(DecodeTexture, PalettesRowsAndBounds) {
  // CI4 2x2 texels with line 1: row 0 at byte 0, row 1 at byte 8 read with
  // its 32-bit words swapped (byte 12).
  std::vector<uint8_t> bytes(64, 0);
  bytes[0] = 0x12;
  bytes[12] = 0x30;
  bytes[8] = 0xFF;  // not read: the odd row swaps words
  TextureImageRef r = Ref(2, 0, 2, 2);
  r.line = 1;
  r.hasPalette = true;
  r.paletteOffset = 32;
  const uint16_t palette[4] = {0x0001, 0xF801, 0x07C1, 0x003F};
  for (int i = 0; i < 4; ++i) {
    bytes[32 + 2 * i] = static_cast<uint8_t>(palette[i] >> 8);
    bytes[33 + 2 * i] = static_cast<uint8_t>(palette[i]);
  }
  auto pixels = DecodeTexture(bytes, r);
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 8), (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 8, pixels.end()), (std::vector<uint8_t>{0, 0, 255, 255, 0, 0, 0, 255}));
  EXPECT_EQ(PackIndices4(bytes, r), (std::vector<uint8_t>{0x12, 0x30}));  // one byte a row

  // The renderer's grey palette for palette 14.
  r.hasPalette = false;
  r.rendererPalette = true;
  pixels = DecodeTexture(bytes, r);
  EXPECT_EQ(pixels[0], (0x1085u >> 11) * 255 / 31);  // grey entry 1
  EXPECT_EQ(pixels[3], 255);
  EXPECT_EQ(pixels[4], (0x2109u >> 11) * 255 / 31);  // grey entry 2

  // Texels past the end read as 0; palette entries past the end as 0.
  std::vector<uint8_t> shortBytes = {0xFF, 0xFF, 0xFF};
  pixels = DecodeTexture(shortBytes, Ref(0, 2, 2, 1));
  EXPECT_EQ(pixels, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 0}));
  TextureImageRef ci8 = Ref(2, 1, 1, 1);
  ci8.hasPalette = true;
  ci8.paletteOffset = 2;
  pixels = DecodeTexture(std::vector<uint8_t>{0x05, 0, 0xFF, 0xFF}, ci8);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(ModelImages, KeyedByReference) {
  std::vector<uint8_t> bytes(128, 0x11);
  ModelImageSet set;
  set.stem = "car";
  set.defaultImage = bytes;
  TextureImageRef a = Ref(2, 0, 4, 4, 0);
  a.hasPalette = true;
  a.paletteOffset = 64;
  TextureImageRef b = a;
  b.paletteOffset = 96;
  EXPECT_EQ(AddImage(set, a), 0u);
  EXPECT_EQ(AddImage(set, b), 1u);  // same texels, another palette
  EXPECT_EQ(AddImage(set, a), 0u);
  EXPECT_EQ(set.images[1].name, "car-1.png");
  EXPECT_EQ(set.images[1].paintSlot, -1);  // no paint map
}

// A track-layout image with a texture table for the animation tests: RGBA16
// 2x1 texels at offset 8, tail sources of four bytes each.
struct Animated {
  std::vector<uint8_t> image;
  std::vector<ModelTextureRecord> records;
};

Animated MakeAnimated(std::vector<TextureKey> keys, bool snow) {
  Animated a;
  a.image.assign(16, 0);
  a.image[3] = 16;  // part size 16, then a 16-byte tail
  const uint8_t tail[16] = {0xF8, 0x01, 0xF8, 0x01, 0x07, 0xC1, 0x07, 0xC1, 0x00, 0x3F, 0x00, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF};
  a.image.insert(a.image.end(), tail, tail + 16);
  ModelTextureRecord r;
  r.texelAddress = kTrackModelLayout.baseAddress + 8;
  r.texelSize = 4;
  r.keys = std::move(keys);
  r.snow = snow;
  a.records.push_back(r);
  return a;
}

TEST(ModelImages, AnimatedAndSnowFrames) {
  struct Case {
    const char* name;
    std::vector<TextureKey> keys;
    bool snow;
    std::vector<uint8_t> framesRed;  // red of texel 0 in each frame
    nlohmann::json times;
  };
  const uint32_t none = 0xFFFFFFFF;
  const std::vector<Case> cases = {
      {"snow record", {{none, 0, none}, {5, 4, none}}, true, {255, 0}, nlohmann::json::parse("[null, 5]")},
      {"three keys, first untimed", {{none, 0, none}, {5, 4, none}, {9, 8, none}}, false, {255, 0, 0},
       nlohmann::json::parse("[null, 5, 9]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Animated a = MakeAnimated(c.keys, c.snow);
    const auto defaults = BuildDefaultTextureImage(a.image, kTrackModelLayout, a.records);
    const auto snowImage = BuildSnowTextureImage(a.image, kTrackModelLayout, a.records, defaults);
    EXPECT_EQ(snowImage.empty(), !c.snow);
    // The default image holds key 1 of a snow record, key 0 otherwise.
    EXPECT_EQ(defaults[8], c.snow ? 0x07 : 0xF8);
    ModelImageSet set;
    set.stem = "t";
    set.defaultImage = defaults;
    TextureImageRef ref = Ref(0, 2, 2, 1, 8);
    ASSERT_EQ(AddImage(set, ref), 0u);
    BuildAnimatedImages(set, a.image, kTrackModelLayout, a.records, snowImage);
    const nlohmann::json& anim = set.animations[0];
    EXPECT_EQ(anim["snow"], c.snow);
    ASSERT_EQ(anim["frames"].size(), c.keys.size());
    for (size_t k = 0; k < c.keys.size(); ++k) {
      EXPECT_EQ(anim["frames"][k]["time"], c.times[k]);
      const size_t frame = anim["frames"][k]["image"];
      EXPECT_EQ(set.images[frame].name, fmt::format("t-0-{}.png", k));
      EXPECT_EQ(set.images[frame].pixels[0], c.framesRed[k]) << k;
    }
  }
}

TEST(ModelImages, SnowVariantOfAPlainImage) {
  // A snow record on other texels makes a snow image; a plain image whose
  // texels the snow key also changes gets a snow variant.
  Animated a = MakeAnimated({{0xFFFFFFFF, 0, 0xFFFFFFFF}, {1, 4, 0xFFFFFFFF}}, true);
  ModelTextureRecord other = a.records[0];
  other.keys.clear();
  other.snow = false;
  a.records.push_back(other);
  a.records[0].texelAddress += 2;  // the record covers texel 1 only
  a.records[0].texelSize = 2;
  const auto defaults = BuildDefaultTextureImage(a.image, kTrackModelLayout, a.records);
  const auto snowImage = BuildSnowTextureImage(a.image, kTrackModelLayout, a.records, defaults);
  ModelImageSet set;
  set.stem = "t";
  set.defaultImage = defaults;
  AddImage(set, Ref(0, 2, 2, 1, 8));   // texels 0 and 1: changes under snow
  AddImage(set, Ref(0, 2, 1, 1, 12));  // elsewhere: does not
  BuildAnimatedImages(set, a.image, kTrackModelLayout, a.records, snowImage);
  ASSERT_EQ(set.images.size(), 3u);
  EXPECT_EQ(set.images[2].name, "t-0-0.png");
  EXPECT_EQ(set.animations[0], nlohmann::json::parse(
                                   R"({"snow": true, "snowStill": false, "frames": [{"time": null, "image": 2}, {"time": null, "image": 0}]})"));
  EXPECT_TRUE(set.animations[1].is_null());
}

TEST(SrgbToLinear, Endpoints) {
  EXPECT_DOUBLE_EQ(SrgbByteToLinear(0), 0.0);
  EXPECT_DOUBLE_EQ(SrgbByteToLinear(255), 1.0);
  EXPECT_DOUBLE_EQ(SrgbByteToLinear(10), 10 / 255.0 / 12.92);  // below the knee
}

}  // namespace
}  // namespace brackwind
