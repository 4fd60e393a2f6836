// The text drawer's layout through a recording sink: glyph positions and
// sheet rectangles, the "%" escapes, colours, alignment, lines and the
// batching of glyphs into one flat draw per colour run, sheet and row. The
// fonts are stand-ins whose sheets have a size but no GPU texture.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/menu_scene_view.h"
#include "render/text_drawer.h"
#include <SDL3/SDL_log.h>

namespace brackwind {
namespace {

struct Recorded {
  std::vector<FlatVertex> vertices;
  FlatStyle style;
  std::array<float, 16> matrix;
  bool depthTest;
};

class Recorder final : public FlatDrawSink {
 public:
  void QueueFlatDraw(std::span<const FlatVertex> vertices, const FlatStyle& style, const float matrix[16],
                     bool depthTest) override {
    Recorded r{{vertices.begin(), vertices.end()}, style, {}, depthTest};
    std::copy(matrix, matrix + 16, r.matrix.begin());
    draws.push_back(std::move(r));
  }
  std::vector<Recorded> draws;
};

std::unique_ptr<GpuTexture> Sheet(int32_t w, int32_t h) {
  return std::make_unique<GpuTexture>(nullptr, nullptr, nullptr, w, h, false);
}

// Glyphs: A B % r W (row 0), then 1 0 a b c d e (row 1, from index 5 on).
// Large face: 40-pixel cells, padding 2, sheet 512 x 80. Small face: 20-pixel
// cells, padding 1, sheet 256 x 40, every glyph half as wide.
FontSet Fonts(bool japanese = false) {
  FontSet fonts;
  const char32_t order[] = {U'A', U'B', U'%', U'r', U'W', U'1', U'0', U'a', U'b', U'c', U'd', U'e'};
  for (int32_t i = 0; i < 12; ++i) fonts.glyphs[order[i]] = i;
  fonts.firstRowGlyphs = 5;
  // Sheet widths (inclusive spans) of the large glyphs: A 21, B 19, % 25,
  // r 13, W 43, 1 11, 0 17, a..e 15.
  const int32_t widths[] = {21, 19, 25, 13, 43, 11, 17, 15, 15, 15, 15, 15};
  int32_t x = 0;
  for (int32_t w : widths) {
    fonts.large.glyphStarts.push_back(x);
    fonts.small.glyphStarts.push_back(x / 2);
    x += w - 1;
  }
  fonts.large.glyphStarts.push_back(x);
  fonts.small.glyphStarts.push_back(x / 2);
  fonts.large.cell = 40;
  fonts.large.padding = 2;
  fonts.small.cell = 20;
  fonts.small.padding = 1;
  for (FontFace* face : {&fonts.large, &fonts.small}) {
    const int32_t scale = face == &fonts.large ? 1 : 2;
    face->image = Sheet(512 / scale, 80 / scale);
    face->gradient = Sheet(8, 40);
    face->shadowGradient = Sheet(8, 40);
  }
  if (japanese) {
    JapaneseFont& j = fonts.japanese.emplace();
    j.image = Sheet(128, 120);
    j.width = 32;
    j.columns = 4;
    j.glyphs[U'\u3042'] = 5;  // column 1, row 1
  }
  return fonts;
}

constexpr float kMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TextStyle Size(int32_t size) {
  TextStyle style;
  style.size = size;
  return style;
}

// The left x, top y, right x and bottom y of quad q of a draw.
std::array<float, 4> Box(const Recorded& draw, size_t q) {
  return {draw.vertices[4 * q].x, draw.vertices[4 * q].y, draw.vertices[4 * q + 2].x, draw.vertices[4 * q + 2].y};
}

std::array<float, 4> Rgb(float r, float g, float b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

TEST(TextLayoutTest, ColourEscapeSplitsTheDrawAndPlacesGlyphs) {
  const FontSet fonts = Fonts();
  Recorder rec;
  DrawText(fonts, rec, "A%ryB", 10, 100, Size(40), kMatrix);
  ASSERT_EQ(rec.draws.size(), 2u);
  const Recorded& a = rec.draws[0];
  const Recorded& b = rec.draws[1];
  ASSERT_EQ(a.vertices.size(), 4u);
  ASSERT_EQ(b.vertices.size(), 4u);
  // Default gradient first, then red over yellow.
  EXPECT_EQ(a.style.prim, Rgb(230, 230, 0));
  EXPECT_EQ(a.style.env, Rgb(200, 0, 0));
  EXPECT_EQ(b.style.prim, Rgb(190, 0, 0));
  EXPECT_EQ(b.style.env, Rgb(210, 190, 0));
  // Baseline 100: cells start 30 above it. A is 21 sheet pixels wide and
  // advances 21 - 2; B follows.
  EXPECT_EQ(Box(a, 0), (std::array<float, 4>{10, 70, 31, 110}));
  EXPECT_EQ(Box(b, 0), (std::array<float, 4>{29, 70, 48, 110}));
  // Sheet rectangle of A: x 0..21 of 512, row 0 of 80 rows, half-texel inset.
  EXPECT_FLOAT_EQ(a.vertices[0].u, 0.5f / 512);
  EXPECT_FLOAT_EQ(a.vertices[1].u, 20.5f / 512);
  EXPECT_FLOAT_EQ(a.vertices[0].v, 0.5f / 80);
  EXPECT_FLOAT_EQ(a.vertices[3].v, 39.5f / 80);
  // The text's shading: glyph sheet, gradient, combiner, two cycles.
  EXPECT_EQ(a.style.texture, fonts.large.image.get());
  EXPECT_EQ(a.style.texture1, fonts.large.gradient.get());
  EXPECT_EQ(a.style.combineHigh, 0x00317e02u);
  EXPECT_EQ(a.style.combineLow, 0x5ffef3fau);
  EXPECT_TRUE(a.style.twoCycle);
  EXPECT_FALSE(a.depthTest);
  EXPECT_EQ(a.matrix, std::to_array(kMatrix));
  for (const FlatVertex& v : a.vertices) EXPECT_EQ(v.colour[0] & v.colour[1] & v.colour[2] & v.colour[3], 255);
}

TEST(TextLayoutTest, OneDrawPerSheetRowAndGradientAcrossTheCell) {
  const FontSet fonts = Fonts();
  Recorder rec;
  DrawText(fonts, rec, "100%%", 0, 30, Size(40), kMatrix);
  // Row 0 holds "%", row 1 the digits: two draws, rows in ascending order.
  ASSERT_EQ(rec.draws.size(), 2u);
  ASSERT_EQ(rec.draws[0].vertices.size(), 4u);
  ASSERT_EQ(rec.draws[1].vertices.size(), 12u);
  // Pen: 1 advances 9, each 0 advances 15, then the %.
  EXPECT_EQ(Box(rec.draws[1], 0)[0], 0);
  EXPECT_EQ(Box(rec.draws[1], 1)[0], 9);
  EXPECT_EQ(Box(rec.draws[1], 2)[0], 24);
  EXPECT_EQ(Box(rec.draws[0], 0)[0], 39);
  // Row 1 of the sheet: v from (40 + 0.5) / 80.
  EXPECT_FLOAT_EQ(rec.draws[1].vertices[0].v, 40.5f / 80);
  // Gradient coordinate = transform applied to the sheet coordinate: the
  // middle column, and v running over the 40 gradient rows within the cell.
  for (const Recorded& draw : rec.draws) {
    const auto& t = draw.style.texel1Transform;
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[2], 0.5f);
    const float top = t[1] * draw.vertices[0].v + t[3];
    const float bottom = t[1] * draw.vertices[3].v + t[3];
    EXPECT_NEAR(top, 0.5f / 40, 1e-6);
    EXPECT_NEAR(bottom, 39.5f / 40, 1e-6);
  }
  // The small face's 20-row cells use the last 20 of the gradient's rows.
  Recorder small;
  DrawText(fonts, small, "1", 0, 30, Size(20), kMatrix);
  ASSERT_EQ(small.draws.size(), 1u);
  const auto& t = small.draws[0].style.texel1Transform;
  EXPECT_NEAR(t[1] * small.draws[0].vertices[0].v + t[3], 20.5f / 40, 1e-6);
  EXPECT_EQ(small.draws[0].style.texture, fonts.small.image.get());
}

TEST(TextLayoutTest, EscapesAndWidths) {
  const FontSet fonts = Fonts();
  struct Case {
    std::string text;
    std::vector<float> lefts;  // left x of every glyph quad, in draw order
    int32_t width;             // MeasureText at size 40
  };
  const Case cases[] = {
      {"100%%", {39, 0, 9, 24}, 9 + 15 + 15 + 23},
      {"a%ib%nc", {0, 13, 26}, 39},      // %i and %n: nothing, no width
      {"Ar%r", {0, 19, 30, 53}, 19 + 11 + 23 + 11},  // a trailing %r is two characters
      {"A%", {0, 19}, 19 + 23},
      {"A B", {0, 32}, 19 + 12 + 17},     // the drawer's space is one wider than the measure's
      {"A\xE2\x82\xAC" "B", {0, 19}, 19 + 12 + 17},  // no glyph: no advance, measured as a space
      {"%gga%Zzb", {0, 13}, 26},           // unknown colour letters still consume the escape
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Recorder rec;
    DrawText(fonts, rec, c.text, 0, 30, Size(40), kMatrix);
    std::vector<float> lefts;
    for (const Recorded& draw : rec.draws)
      for (size_t q = 0; q < draw.vertices.size() / 4; ++q) lefts.push_back(Box(draw, q)[0]);
    EXPECT_EQ(lefts, c.lefts);
    EXPECT_EQ(MeasureText(fonts, c.text, 40, false), c.width);
  }
  // An escape with unknown letters keeps the colours but still splits.
  Recorder rec;
  DrawText(fonts, rec, "%gga%Zzb", 0, 30, Size(40), kMatrix);
  ASSERT_EQ(rec.draws.size(), 2u);
  EXPECT_EQ(rec.draws[0].style.prim, Rgb(0, 150, 0));
  EXPECT_EQ(rec.draws[1].style.prim, Rgb(0, 150, 0));
  EXPECT_EQ(rec.draws[1].style.env, Rgb(0, 150, 0));

  EXPECT_EQ(MeasureText(fonts, "", 40, false), 0);
  EXPECT_EQ(MeasureText(fonts, "ab\ncde", 40, false), 39);
  EXPECT_EQ(MeasureText(fonts, "abcd\ncd", 40, false), 52);
  // Double size measures at 80 pixels and halves: (80 x 19 / 40) / 2.
  EXPECT_EQ(MeasureText(fonts, "A", 40, true), 19);
  // Small face at 20 pixels: A spans 0..10, padding 1.
  EXPECT_EQ(MeasureText(fonts, "A", 20, false), 20 * (10 - 0 - 1 + 1) / 20);
}

// A padding as wide as a glyph, or wider (up to the widest, as the fonts'
// reader takes), moves the pen one pixel a glyph, in the drawer and the
// measure alike; below it the advance is the glyph's width less the padding.
TEST(TextLayoutTest, APaddingAsWideAsAGlyphStillMovesThePen) {
  FontSet fonts = Fonts();
  struct Case {
    int32_t padding;
    std::vector<float> lefts;  // of "rra" at size 40: r is 13 wide, a 15
    int32_t width;
  };
  const Case cases[] = {
      {12, {0, 1, 2}, 1 + 1 + 3},
      {13, {0, 1, 2}, 1 + 1 + 2},
      {15, {0, 1, 2}, 1 + 1 + 1},
      {43, {0, 1, 2}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.padding);
    fonts.large.padding = c.padding;
    Recorder rec;
    DrawText(fonts, rec, "rra", 0, 30, Size(40), kMatrix);
    std::vector<float> lefts;
    for (const Recorded& draw : rec.draws)
      for (size_t q = 0; q < draw.vertices.size() / 4; ++q) lefts.push_back(Box(draw, q)[0]);
    EXPECT_EQ(lefts, c.lefts);
    EXPECT_EQ(MeasureText(fonts, "rra", 40, false), c.width);
  }
}

// However long the text and large the size, the measure and the pen stop a
// line's length on (no sum overflows), and nothing is laid out past it.
TEST(TextLayoutTest, ATextLongerThanALineStopsAtTheLine) {
  const FontSet fonts = Fonts();
  const std::string many(600000, 'W');  // 41 units a letter at size 40
  EXPECT_EQ(MeasureText(fonts, many, 40, false), kLongestLine);
  EXPECT_EQ(MeasureText(fonts, many, 40, true), kLongestLine);
  EXPECT_EQ(MeasureText(fonts, "x\n" + many, 40, false), kLongestLine);
  // 60 letters of 41 x 2^20 units each would pass 32 bits.
  EXPECT_EQ(MeasureText(fonts, std::string(60, 'W'), 1 << 20, false), kLongestLine);
  EXPECT_EQ(MeasureText(fonts, std::string(60, ' '), 1 << 20, false), kLongestLine);
  for (const int32_t size : {40, 1 << 20}) {
    SCOPED_TRACE(size);
    for (const int32_t align : {0, 1, 2}) {
      TextStyle style = Size(size);
      style.align = align;
      style.doubleSize = align == 1;
      Recorder rec;
      DrawText(fonts, rec, size == 40 ? many : std::string(60, 'W'), 100, 30, style, kMatrix);
      const int32_t m = style.doubleSize ? 2 : 1;
      const float left = static_cast<float>((100 - (align == 0 ? 0 : kLongestLine / (align == 1 ? 2 : 1))) * m);
      size_t quads = 0;
      for (const Recorded& draw : rec.draws) {
        for (size_t q = 0; q < draw.vertices.size() / 4; ++q, ++quads) {
          EXPECT_GE(Box(draw, q)[0], left);
          EXPECT_LE(Box(draw, q)[0], left + static_cast<float>(kLongestLine * m));
        }
      }
      EXPECT_GT(quads, 0u);
      EXPECT_LE(quads, static_cast<size_t>(kLongestLine * m) / 41 + 1);
    }
  }
}

// A line cut to its place: whole when it fits, else its start and "..."
// within the width; colour escapes before the cut stay.
TEST(TextLayoutTest, FitTextCutsALineToItsPlace) {
  const FontSet fonts = Fonts();
  // "..." has no glyph here: three unknown characters, 12 units each at 40.
  EXPECT_EQ(FitText(fonts, "%ryABabab", 19 + 17 + 4 * 13, 40, false), "%ryABabab");
  EXPECT_EQ(FitText(fonts, "%ryABabab", 19 + 17 + 36, 40, false), "%ryAB...");
  EXPECT_EQ(FitText(fonts, "%ryABabab", 19 + 17 + 35, 40, false), "%ryA...");
  EXPECT_EQ(FitText(fonts, "%ryABabab", 19 + 36, 40, false), "%ryA...");
  EXPECT_EQ(FitText(fonts, "%ryABabab", 36, 40, false), "%ry...");
  // Where not even "..." fits, the line is cut without it.
  EXPECT_EQ(FitText(fonts, "%ryAB", 35, 40, false), "%ryA");
  EXPECT_EQ(FitText(fonts, "A", 0, 40, false), "");
  EXPECT_EQ(FitText(fonts, "", 0, 40, false), "");
  // Double size: half the width of the pixel size's glyphs, as measured.
  EXPECT_EQ(FitText(fonts, "AB", MeasureText(fonts, "AB", 40, true), 40, true), "AB");
  // A name of sixty thousand letters costs what 320 units show.
  const std::string fitted = FitText(fonts, std::string(60000, 'W'), 320, 40, false);
  EXPECT_EQ(fitted, std::string(6, 'W') + "...");
  EXPECT_LE(MeasureText(fonts, fitted, 40, false), 320);
}

TEST(TextLayoutTest, AlignmentSizesAndColours) {
  const FontSet fonts = Fonts();
  ASSERT_EQ(MeasureText(fonts, "W", 40, false), 41);
  struct Case {
    int32_t align;
    float left;
  };
  for (const Case& c : {Case{0, 100}, Case{1, 80}, Case{2, 59}}) {
    TextStyle style = Size(40);
    style.align = c.align;
    Recorder rec;
    DrawText(fonts, rec, "W", 100, 30, style, kMatrix);
    ASSERT_EQ(rec.draws.size(), 1u);
    EXPECT_EQ(Box(rec.draws[0], 0)[0], c.left) << c.align;
  }

  // Size 24 doubled: pixel size 48 from the large face, position doubled.
  TextStyle doubled = Size(24);
  doubled.doubleSize = true;
  Recorder rec;
  DrawText(fonts, rec, "A", 5, 50, doubled, kMatrix);
  ASSERT_EQ(rec.draws.size(), 1u);
  EXPECT_EQ(rec.draws[0].style.texture, fonts.large.image.get());
  EXPECT_EQ(Box(rec.draws[0], 0), (std::array<float, 4>{10, 64, 10 + 48 * 21 / 40, 64 + 48}));
  // 24 undoubled uses the small face, 25 the large one.
  EXPECT_EQ(&fonts.ForSize(24), &fonts.small);
  EXPECT_EQ(&fonts.ForSize(25), &fonts.large);

  TextStyle shadow = Size(40);
  shadow.shadow = true;
  shadow.highlight = true;
  rec.draws.clear();
  DrawText(fonts, rec, "A", 0, 30, shadow, kMatrix);
  EXPECT_EQ(rec.draws[0].style.texture1, fonts.large.shadowGradient.get());
  EXPECT_EQ(rec.draws[0].style.combineLow, 0x51fef3fau);
  EXPECT_EQ(rec.draws[0].style.prim, Rgb(255, 255, 127));
  EXPECT_EQ(rec.draws[0].style.env, Rgb(255, 127, 0));

  TextStyle given = Size(40);
  given.highlight = true;
  given.explicitColours = true;
  given.topColour = {1, 2, 3};
  given.bottomColour = {4, 5, 6};
  rec.draws.clear();
  DrawText(fonts, rec, "A%5xB", 0, 30, given, kMatrix);
  ASSERT_EQ(rec.draws.size(), 2u);
  EXPECT_EQ(rec.draws[0].style.prim, Rgb(1, 2, 3));
  EXPECT_EQ(rec.draws[0].style.env, Rgb(4, 5, 6));
  EXPECT_EQ(rec.draws[1].style.prim, Rgb(128, 128, 128));
  EXPECT_EQ(rec.draws[1].style.env, Rgb(4, 5, 6));
}

TEST(TextLayoutTest, LinesAdvanceByTheirOwnHeights) {
  const FontSet fonts = Fonts();
  const int32_t two[] = {7, 9};
  const int32_t one[] = {7};
  struct Case {
    std::span<const int32_t> advances;
    int32_t lineHeight;
    std::vector<float> tops;
  };
  const Case cases[] = {
      {two, 13, {70, 77, 86}},   // three lines, two advances: used
      {one, 13, {70, 83, 96}},   // wrong count: the line height
      {{}, 0, {70, 110, 150}},   // no line height: the size
  };
  for (const Case& c : cases) {
    TextStyle style = Size(40);
    style.lineAdvances = c.advances;
    style.lineHeight = c.lineHeight;
    style.align = 2;
    Recorder rec;
    DrawText(fonts, rec, "A\nW\nAB", 200, 100, style, kMatrix);
    ASSERT_EQ(rec.draws.size(), 3u);
    std::vector<float> tops;
    for (const Recorded& draw : rec.draws) tops.push_back(Box(draw, 0)[1]);
    EXPECT_EQ(tops, c.tops) << c.advances.size();
    // Each line is aligned by its own width.
    EXPECT_EQ(Box(rec.draws[0], 0)[0], 200 - 19);
    EXPECT_EQ(Box(rec.draws[1], 0)[0], 200 - 41);
    EXPECT_EQ(Box(rec.draws[2], 0)[0], 200 - 36);
  }
  EXPECT_EQ(CentreTextLines("a\nb", 10, 5, 20), 40);
  EXPECT_EQ(CentreTextLines("one", 0, 4, 15), 22);
  EXPECT_EQ(CentreTextLines("a\nb\nc\nd\ne", 0, 2, 15), -22);  // truncates towards zero
}

TEST(TextLayoutTest, JapaneseGlyphsComeFromTheirOwnSheet) {
  const FontSet fonts = Fonts(true);
  Recorder rec;
  DrawText(fonts, rec, "A\xE3\x81\x82" "B", 0, 30, Size(20), kMatrix);
  // Face glyphs (small face at 20 pixels) in one draw, the Japanese one after.
  ASSERT_EQ(rec.draws.size(), 2u);
  EXPECT_EQ(rec.draws[0].style.texture, fonts.small.image.get());
  EXPECT_EQ(rec.draws[1].style.texture, fonts.japanese->image.get());
  ASSERT_EQ(rec.draws[1].vertices.size(), 4u);
  // Glyph 5: column 1, row 1; 32 sheet pixels wide (large cell x width / 40).
  const Recorded& j = rec.draws[1];
  EXPECT_FLOAT_EQ(j.vertices[0].u, 32.5f / 128);
  EXPECT_FLOAT_EQ(j.vertices[1].u, 63.5f / 128);
  EXPECT_FLOAT_EQ(j.vertices[0].v, 40.5f / 120);
  // A on the small sheet spans 0..10 (11 pixels) and advances (11 - 1) x 20 / 20
  // = 10; the Japanese glyph spans 20 x 32 / 40 = 16 and advances
  // (32 - 2) x 20 / 40 = 15 (the large face's padding and cell).
  EXPECT_EQ(Box(j, 0), (std::array<float, 4>{10, 15, 26, 35}));
  EXPECT_EQ(Box(rec.draws[0], 1)[0], 25);
  // The measure sizes it with the small face: 20 x (20 x 32 / 40 - 1) / 20.
  EXPECT_EQ(MeasureText(fonts, "\xE3\x81\x82", 20, false), 15);
  // Without the Japanese sheet the character has no glyph.
  const FontSet plain = Fonts();
  rec.draws.clear();
  DrawText(plain, rec, "\xE3\x81\x82", 0, 30, Size(20), kMatrix);
  EXPECT_TRUE(rec.draws.empty());
}

// A line that stays partly outside the frame its screen lays it out in
// (the menus' 4:3 picture, or the window for a screen that spans it) is
// reported once it has stayed there for kOffFrameDraws draws; one inside,
// or one moving through (a slide), is not.
// The log lines written while it lives.
class TextLogLines {
 public:
  TextLogLines() {
    SDL_GetLogOutputFunction(&previous_, &previousData_);
    SDL_SetLogOutputFunction(
        [](void* data, int, SDL_LogPriority, const char* message) {
          static_cast<TextLogLines*>(data)->lines.emplace_back(message);
        },
        this);
  }
  ~TextLogLines() { SDL_SetLogOutputFunction(previous_, previousData_); }
  TextLogLines(const TextLogLines&) = delete;
  TextLogLines& operator=(const TextLogLines&) = delete;
  size_t Count(std::string_view line) const { return static_cast<size_t>(std::ranges::count(lines, line)); }
  std::vector<std::string> lines;

 private:
  SDL_LogOutputFunction previous_ = nullptr;
  void* previousData_ = nullptr;
};

TEST(TextLayoutTest, TextStayingOutsideItsFrameIsReportedOnce) {
  const Matrix4 menus = MakeScreenProjection(16.0f / 9.0f);
  const float window[16] = {2.0f / 640, 0, 0, 0, 0, -2.0f / 480, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  constexpr std::string_view kReport = "Text \"ABAB\" is drawn outside its frame.";
  struct Case {
    const char* what;
    const float* matrix;
    int32_t x;
    int32_t step;  // how far the line moves each draw
    size_t reports;
  } cases[] = {
      {"inside the 4:3 picture", menus.data(), 300, 0, 0},
      {"past the 4:3 picture's right edge, inside the window", menus.data(), 600, 0, 1},
      {"past its left edge", menus.data(), -20, 0, 1},
      {"sliding through past the edge", menus.data(), 600, 3, 0},
      {"inside a window-wide screen beyond 4:3", window, 560, 0, 0},
      {"past the window", window, 600, 0, 1},
  };
  for (const Case& c : cases) {
    const FontSet fonts = Fonts();
    TextLogLines log;
    Recorder sink;
    for (int32_t i = 0; i < kOffFrameDraws - 1; ++i) DrawText(fonts, sink, "ABAB", c.x + i * c.step, 200, Size(40), c.matrix);
    EXPECT_EQ(log.Count(kReport), 0u) << c.what << ": before it has stayed";
    for (int32_t i = kOffFrameDraws - 1; i < 3 * kOffFrameDraws; ++i) {
      DrawText(fonts, sink, "ABAB", c.x + i * c.step, 200, Size(40), c.matrix);
    }
    EXPECT_EQ(log.Count(kReport), c.reports) << c.what;
  }
}

}  // namespace
}  // namespace brackwind
