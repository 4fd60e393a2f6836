#include <gtest/gtest.h>

#include "engine/hud_text.h"

#include "engine/hud_display_list.h"
#include "engine/offset_anchor.h"
#include "hud_test_decoder.h"

namespace brackwind {
namespace {

using test::Decode;
using test::HudBuffer;
using test::Rect;

// Two fake glyph images per font, so that the image command can be told apart.
const std::uint8_t bigImages[2][8] = {};
const std::uint8_t smallImages[2][8] = {};

class HudTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    textState = TextState{};
    // Handle = 1000 x font + 100 x row + index, so a rectangle names its glyph.
    for (int f = 0; f < 2; ++f)
      for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 28; ++i) glyphTextures[f][r][i] = static_cast<std::uint32_t>(1000 * f + 100 * r + i);
    glyphImages[0][0] = bigImages[0];
    glyphImages[0][1] = bigImages[1];
    glyphImages[1][0] = smallImages[0];
    glyphImages[1][1] = smallImages[1];
  }
};

TEST_F(HudTextTest, WidthsFollowTheMetricTables) {
  struct Case {
    const char* text;
    int size;
    int width;
  };
  const Case cases[] = {
      {"12", 20, 28},       // small font: 14 + 14
      {"12", 40, 52},       // big font: 26 + 26
      {"%ry5", 20, 14},     // a colour escape counts nothing
      {"%%", 20, 8},        // the sign itself is glyph 11 (8 texels small)
      {"A%r", 20, 16 + 8 + 15},  // a lone escape at the end: "%" then "r"
      {"%iA%nB", 20, 16 + 15},   // "%i" and "%n" count nothing
      {"a b", 20, 16 + 7 + 15},  // a space is 14/40 of the size
      {"%x10FF20A", 20, 16},     // a hex colour is measured as it is drawn
      {"Zz", 30, 2 * ((697 - 671) * 30 / 40)},  // truncated per glyph
      {"<_>", 20, 3 * 8},        // unknown characters draw as "."
      {"\xC3\xA9", 20, 2 * 7},   // bytes from 128 up: a space's width each
      {"1?'", 20, 41},
  };
  for (const Case& c : cases) EXPECT_EQ(TextWidth(c.text, c.size), c.width) << c.text << " at " << c.size;
}

TEST_F(HudTextTest, CallbackGetsTheTextUnalignedAndNoCommandsAreWritten) {
  test::TextRecorder recorder;
  HudBuffer buffer;
  SetTextAlignCentre();
  SetTextSize(20);
  PrintText("1?'", 100, 50);
  ASSERT_EQ(recorder.texts.size(), 1u);
  EXPECT_EQ(recorder.texts[0].x, 100);
  EXPECT_EQ(recorder.texts[0].align, 2);
  EXPECT_TRUE(buffer.Written().empty());
}

TEST_F(HudTextTest, GlyphRectanglesOfBothFonts) {
  {
    HudBuffer buffer;
    SetTextSize(20);
    PrintText("12", 100, 50);
    const auto list = buffer.Written();
    EXPECT_EQ(list[0].w0, 0xB6000000u);
    EXPECT_EQ(list[0].w1, 1u);
    const auto d = Decode(list);
    // y = 50 - 20 x 30 / 40; each glyph is one texel wider than its advance.
    ASSERT_EQ(d.rects.size(), 2u);
    EXPECT_EQ(d.rects[0], (Rect{1000, 100, 35, 115, 55}));
    EXPECT_EQ(d.rects[1], (Rect{1001, 114, 35, 129, 55}));
    // Tile sizes: the prologue's, then (14 x 4 + 2, 20 x 4 - 2) per glyph.
    int glyphTiles = 0;
    for (const GfxCommand& c : list)
      if (c.w0 == 0xF2002002u && c.w1 == ((58u << 12) | 78u)) ++glyphTiles;
    EXPECT_EQ(glyphTiles, 2);
    // Default colours, and the small font's first image.
    bool image = false;
    for (const GfxCommand& c : list)
      if (c.w0 == 0xFD100000u) image = AnchorAddress(static_cast<std::int32_t>(c.w1)) == smallImages[0];
    EXPECT_TRUE(image);
    EXPECT_EQ(list.back().w0, 0xBA001402u);
  }
  {
    HudBuffer buffer;
    SetTextSize(40);
    SetTextAlignRight();
    SetTextAltStyle();
    PrintText("Az", 300, 100);
    const auto list = buffer.Written();
    const auto d = Decode(list);
    ASSERT_EQ(d.rects.size(), 2u);
    // Right aligned: starts at 300 - (29 + 26); y = 100 - 30.
    EXPECT_EQ(d.rects[0], (Rect{100, 245, 70, 245 + 30, 110}));
    EXPECT_EQ(d.rects[1], (Rect{125, 274, 70, 274 + 27, 110}));
    bool altCombiner = false;
    bool altImage = false;
    for (const GfxCommand& c : list) {
      altCombiner = altCombiner || (c.w0 == 0xFC317E02u && c.w1 == 0x51FEF3FAu);
      if (c.w0 == 0xFD100000u) altImage = AnchorAddress(static_cast<std::int32_t>(c.w1)) == bigImages[1];
    }
    EXPECT_TRUE(altCombiner);
    EXPECT_TRUE(altImage);
  }
  {
    HudBuffer buffer;
    SetTextSize(20);
    SetTextAlignCentre();
    PrintText("1?'", 100, 50);
    EXPECT_EQ(Decode(buffer.Written()).rects[0].left, 80);
  }
}

TEST_F(HudTextTest, ColourEscapesAndTheLoneSign) {
  HudBuffer buffer;
  SetTextSize(20);
  PrintText("%ry1%x102030A%qq2B%r", 20, 50);
  const auto d = Decode(buffer.Written());
  // Colour words in order after the prologue's pair.
  std::vector<std::pair<std::uint8_t, std::uint32_t>> colours;
  for (const GfxCommand& c : d.other)
    if (test::Op(c) == 0xFA || test::Op(c) == 0xFB) colours.emplace_back(test::Op(c), c.w1);
  const std::vector<std::pair<std::uint8_t, std::uint32_t>> expected = {
      {0xFB, 0xC80000FFu}, {0xFA, 0xE6E600FFu},  // normal colours
      {0xFA, 0xBE0000FFu}, {0xFB, 0xD2BE00FFu},  // "r" primitive, "y" environment
      {0xFB, 0x90A0B0FFu}, {0xFA, 0x102030FFu},  // hex: environment 128 brighter
  };
  EXPECT_EQ(colours, expected);
  // Glyphs: 1, A, 2, B, then "%" drawn as glyph 11 and "r"; "%qq" passes.
  std::vector<std::uint32_t> glyphs;
  for (const Rect& r : d.rects) glyphs.push_back(r.texture);
  EXPECT_EQ(glyphs, (std::vector<std::uint32_t>{1000, 1100, 1001, 1101, 1011, 1117}));

  HudBuffer explicitColours;
  SetTextColors(1, 2, 3, 250, 251, 252);
  PrintText("1", 20, 50);
  colours.clear();
  for (const GfxCommand& c : Decode(explicitColours.Written()).other)
    if (test::Op(c) == 0xFA || test::Op(c) == 0xFB) colours.emplace_back(test::Op(c), c.w1);
  EXPECT_EQ(colours, (std::vector<std::pair<std::uint8_t, std::uint32_t>>{{0xFB, 0x010203FFu}, {0xFA, 0xFAFBFCFFu}}));
}

TEST_F(HudTextTest, RectanglesCrossingTheEdgeLoseTheirNegativeCoordinates) {
  HudBuffer buffer;
  SetTextSize(20);
  PrintText("11", -10, 10);
  const auto d = Decode(buffer.Written());
  ASSERT_EQ(d.rects.size(), 2u);
  // y = 10 - 15 = -5 becomes 0; the first glyph's left edge becomes 0.
  EXPECT_EQ(d.rects[0], (Rect{1000, 0, 0, 5, 15}));
  EXPECT_EQ(d.rects[1], (Rect{1000, 4, 0, 19, 15}));
  // Inside the 320 x 240 area, coordinates are written as they are.
  HudBuffer inside;
  PrintText("1", 10, 30);
  EXPECT_EQ(Decode(inside.Written()).rects[0], (Rect{1000, 10, 15, 25, 35}));
}

}  // namespace
}  // namespace brackwind
