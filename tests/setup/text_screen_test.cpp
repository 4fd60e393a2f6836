// The text screen's cells, clipping, codec and the quads that show it.
#include <gtest/gtest.h>

#include "setup/text_screen.h"

#include "setup/setup_font.h"

#include <algorithm>
#include <span>
#include <utility>

namespace brackwind {
namespace {

std::string Row(const TextScreen& screen, int32_t row) {
  std::string text;
  for (int32_t c = 0; c < kScreenColumns; ++c) {
    text.push_back(static_cast<char>(screen.Cell(c, row).glyph));
  }
  return text;
}

TEST(TextScreen, ClippingIsPerCell) {
  TextScreen screen;
  PutScreenText(screen, 78, 0, "abcde", 15, 1);
  EXPECT_EQ(Row(screen, 0).substr(76), "  ab");
  PutScreenText(screen, -2, 1, "xyzw", 15, 1);
  EXPECT_EQ(Row(screen, 1).substr(0, 3), "zw ");
  PutScreenText(screen, 0, 25, "gone", 15, 1);
  PutScreenText(screen, 0, -1, "gone", 15, 1);
  for (int32_t r = 2; r < kScreenRows; ++r) {
    EXPECT_EQ(Row(screen, r), std::string(80, ' ')) << r;
  }
  FillScreenRect(screen, 10, -3, 2, 5, '#', 4, 2);
  EXPECT_EQ(screen.Cell(10, 0), (TextCell{'#', 4, 2, 0}));
  EXPECT_EQ(screen.Cell(11, 1).glyph, '#');
  EXPECT_EQ(screen.Cell(10, 2).glyph, ' ');
  // Reads outside give the default cell; writes outside are swallowed.
  screen.Cell(80, 0) = TextCell{'X', 1, 2, 1};
  EXPECT_EQ(std::as_const(screen).Cell(80, 0), TextCell{});
  EXPECT_EQ(std::as_const(screen).Cell(-1, 3), TextCell{});
  PutScreenText(screen, 0, 3, "abcdef", 7, 1, 3);
  EXPECT_EQ(Row(screen, 3).substr(0, 4), "abc ");
}

TEST(TextScreen, Boxes) {
  TextScreen screen;
  DrawScreenBox(screen, 2, 2, 4, 3, 7, 1, false);
  EXPECT_EQ(Row(screen, 2).substr(2, 4), "\xDA\xC4\xC4\xBF");
  EXPECT_EQ(Row(screen, 3).substr(2, 4), "\xB3  \xB3");
  EXPECT_EQ(Row(screen, 4).substr(2, 4), "\xC0\xC4\xC4\xD9");
  DrawScreenBox(screen, 10, 10, 2, 2, 15, 1, true);
  EXPECT_EQ(Row(screen, 10).substr(10, 2), "\xC9\xBB");
  EXPECT_EQ(Row(screen, 11).substr(10, 2), "\xC8\xBC");
  EXPECT_EQ(screen.Cell(9, 10).glyph, ' ');
}

TEST(TextScreen, CodecAndGlyphs) {
  EXPECT_EQ(GlyphForCodePoint(U'A'), 'A');
  EXPECT_EQ(GlyphForCodePoint(0xE9), 130);
  EXPECT_EQ(GlyphForCodePoint(0x20AC), 0);
  EXPECT_EQ(GlyphForCodePoint(0x263A), 1);
  EXPECT_EQ(GlyphForCodePoint(0x2302), 127);
  EXPECT_EQ(GlyphForCodePoint(0x2588), 219);
  EXPECT_EQ(GlyphForCodePoint(0xFFFD), 0);

  EXPECT_EQ(Utf8ToCodePoints("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::vector<char32_t>{U'a', 0xE9, 0x20AC, 0x1F600}));
  // A bad byte gives U+FFFD and decoding resumes with the next byte; so do a
  // truncated sequence and a lead byte followed by a non-continuation.
  EXPECT_EQ(Utf8ToCodePoints("\xFFz"), (std::vector<char32_t>{0xFFFD, U'z'}));
  EXPECT_EQ(Utf8ToCodePoints("\xE2\x82"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));
  EXPECT_EQ(Utf8ToCodePoints("\xC3("), (std::vector<char32_t>{0xFFFD, U'('}));
  EXPECT_EQ(Utf8ToCodePoints("\x80"), (std::vector<char32_t>{0xFFFD}));
  const std::vector<char32_t> round = {U'a', 0xE9, 0x20AC, 0x1F600, 0x7FF, 0x800};
  EXPECT_EQ(Utf8ToCodePoints(CodePointsToUtf8(round)), round);

  TextScreen screen;
  PutScreenText(screen, 0, 0, "\xC3\xA9\xE2\x82\xAC\xFF", 7, 1);
  EXPECT_EQ(screen.Cell(0, 0).glyph, 130);
  EXPECT_EQ(screen.Cell(1, 0).glyph, 0);
  EXPECT_EQ(screen.Cell(2, 0).glyph, 0);
  EXPECT_EQ(screen.Cell(3, 0).glyph, ' ');
}

TEST(TextScreen, WindowToScreenPixel) {
  for (auto [w, h, a] : {std::tuple{1920.0f, 1080.0f, 16.0f / 9.0f}, std::tuple{800.0f, 600.0f, 4.0f / 3.0f},
                         std::tuple{1000.0f, 1000.0f, 1.6f}, std::tuple{640.0f, 400.0f, 1.6f}}) {
    EXPECT_EQ(WindowToScreenPixel(w, h, a, w / 2, h / 2), std::pair(320, 200)) << w << "x" << h;
  }
  // A 16:10 frame filling a 16:10 window maps corner to corner.
  EXPECT_EQ(WindowToScreenPixel(1280, 800, 1.6f, 0, 0), std::pair(0, 0));
  EXPECT_EQ(WindowToScreenPixel(1280, 800, 1.6f, 1278, 798), std::pair(639, 399));
  // In the bars of a 16:9 frame the pointer is off the screen.
  EXPECT_LT(WindowToScreenPixel(1920, 1080, 16.0f / 9.0f, 10, 540).first, 0);
}

TEST(TextScreen, DrawsOfAFrame) {
  TextScreen screen;
  screen.Cell(0, 0) = TextCell{'A', 14, 4, 0};
  screen.Cell(1, 0) = TextCell{' ', 7, 1, 1};  // an underlined space
  screen.cursorVisible = true;
  screen.cursorColumn = 5;
  screen.cursorRow = 2;
  const std::vector<SetupFlatDraw> draws = BuildSetupDraws(screen, {100, 50, true}, 16.0f / 9.0f);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].texture, SetupFlatDraw::Texture::kWhite);
  EXPECT_EQ(draws[0].vertices.size(), 4u * 2001u);  // every cell, and one underline
  EXPECT_EQ(draws[1].texture, SetupFlatDraw::Texture::kGlyphs);
  EXPECT_EQ(draws[1].vertices.size(), 8u);  // "A" and the cursor
  const FlatVertex& a = draws[1].vertices[0];
  EXPECT_FLOAT_EQ(a.u, 1.0f / 16.0f);
  EXPECT_FLOAT_EQ(a.v, 4.0f / 16.0f);
  EXPECT_EQ(a.colour[0], 0xFF);  // yellow
  EXPECT_EQ(a.colour[2], 0x55);
  const FlatVertex& cursor = draws[1].vertices[4];
  EXPECT_FLOAT_EQ(cursor.x, 40.0f);
  EXPECT_FLOAT_EQ(cursor.y, 32.0f);
  EXPECT_FLOAT_EQ(cursor.u, 15.0f / 16.0f);  // '_' is glyph 95
  EXPECT_FLOAT_EQ(cursor.v, 5.0f / 16.0f);
  // The underline quad: row 14 of the cell, one pixel high, foreground colour.
  const FlatVertex& under = draws[0].vertices[4 * 2];
  EXPECT_FLOAT_EQ(under.x, 8.0f);
  EXPECT_FLOAT_EQ(under.y, 14.0f);
  EXPECT_FLOAT_EQ(draws[0].vertices[4 * 2 + 2].y, 15.0f);
  EXPECT_EQ(under.colour[0], 0xAA);
  EXPECT_EQ(draws[2].texture, SetupFlatDraw::Texture::kPointer);
  EXPECT_FLOAT_EQ(draws[2].vertices[2].x, 116.0f);
  // 16:9 keeps the height and narrows the width to 0.9.
  const auto& m = draws[0].matrix;
  EXPECT_FLOAT_EQ(m[0] * 640.0f + m[12], 0.9f);
  EXPECT_FLOAT_EQ(m[12], -0.9f);
  EXPECT_FLOAT_EQ(m[13], 1.0f);
  const auto narrow = BuildSetupDraws(screen, {}, 4.0f / 3.0f);
  EXPECT_EQ(narrow.size(), 2u);
  EXPECT_NEAR(narrow[0].matrix[13], 0.8333333f, 1e-6);
}


TEST(SetupFont, GlyphsAtlasAndPointer) {
  const auto& table = SetupGlyphTable();
  const auto rows = [&](int glyph) { return std::span(table).subspan(static_cast<size_t>(16 * glyph), 16); };
  const auto blank = [&](int glyph) {
    const auto r = rows(glyph);
    return std::all_of(r.begin(), r.end(), [](uint8_t b) { return b == 0; });
  };
  EXPECT_TRUE(blank(32));
  EXPECT_TRUE(blank(255));
  // Every other glyph shows something.
  for (int g = 0; g < 255; ++g) {
    if (g != 32) {
      EXPECT_FALSE(blank(g)) << g;
    }
  }
  // Letters and digits keep to columns 1 to 6, capitals to rows 2 to 12.
  for (int g : {'A', 'M', 'W', 'Z', '0', '8', 'x'}) {
    for (int r = 0; r < 16; ++r) {
      EXPECT_EQ(rows(g)[static_cast<size_t>(r)] & 0x81, 0) << g << " row " << r;
      if (g < 'a' && (r < 2 || r > 12)) {
        EXPECT_EQ(rows(g)[static_cast<size_t>(r)], 0) << g << " row " << r;
      }
    }
  }
  EXPECT_NE(rows('g')[14], 0);  // a descender
  // Line and block glyphs reach the cell's edges so that neighbours join.
  EXPECT_EQ(rows(196)[8], 0xFF);
  EXPECT_EQ(rows(179)[0] & 0x10, 0x10);
  EXPECT_EQ(rows(179)[15] & 0x10, 0x10);
  EXPECT_EQ(rows(205)[6], 0xFF);
  EXPECT_EQ(rows(219)[0], 0xFF);
  // The replacement glyph is a box with a question mark cut out of it.
  EXPECT_EQ(rows(0)[1], 0xFE);
  EXPECT_NE(rows(0)[4], 0xFE);
  EXPECT_FALSE(std::equal(rows(0).begin(), rows(0).end(), rows(127).begin()));

  const std::vector<uint8_t> atlas = SetupGlyphAtlasPixels();
  ASSERT_EQ(atlas.size(), 128u * 256u * 4u);
  // Glyph 'A' (65) sits at x = 8, y = 64; its pixel (i, j) is bit 7 - i.
  for (size_t j = 0; j < 16; ++j) {
    for (size_t i = 0; i < 8; ++i) {
      const uint8_t* pixel = &atlas[4 * ((64 + j) * 128 + 8 + i)];
      EXPECT_EQ(pixel[0], 255);
      EXPECT_EQ(pixel[3], (rows('A')[j] & (0x80 >> i)) != 0 ? 255 : 0);
    }
  }
  const std::vector<uint8_t> pointer = SetupPointerPixels();
  ASSERT_EQ(pointer.size(), 16u * 16u * 4u);
  EXPECT_EQ(std::vector<uint8_t>(pointer.begin(), pointer.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
  const size_t inside = 4 * (5 * 16 + 2);  // row 5 "XooooX", an "o"
  EXPECT_EQ(std::vector<uint8_t>(pointer.begin() + inside, pointer.begin() + inside + 4),
            (std::vector<uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(pointer[4 * 15 + 3], 0);  // row 0, far right: transparent
}

}  // namespace
}  // namespace brackwind
