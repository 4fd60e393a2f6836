// The shape rasterisers as tables of cases on a blank 32 x 16 decal, and
// the dashed previews and rectangle queue of the 2-D layer.
#include <gtest/gtest.h>

#include <functional>

#include "paint_test_editor.h"

namespace brackwind {
namespace {

using test::PaintTestEditor;

// Draws shapes through the editor's shop, reads the decal back as a set of painted pixels and
// compares that with hand-worked tables, bounds or symmetry. Shapes supplies a loaded editor, and
// Reset blanks its decal between drawings so that Painted sees one drawing at a time. SX and SY
// turn decal pixels into the screen points that many of the drawing calls take. The dashed
// previews leave the decal out of it: they queue quads in the shop's layer, so those tests clear
// the queue and inspect its vertices.
struct Pixels {
  std::vector<std::pair<int, int>> set;  // painted (x, y)
  // With nothing painted these stay at their starting values, minimum above maximum, so a bounds
  // check on an empty decal fails instead of matching by chance.
  int minX = 1 << 20, maxX = -1, minY = 1 << 20, maxY = -1;
  bool Has(int x, int y) const { return std::find(set.begin(), set.end(), std::pair{x, y}) != set.end(); }
};

// Any texel that is not 0 counts as painted, so a shape drawn in colour 0 would go unnoticed.
// Pixels come out row by row from y = 0, each once.
Pixels Painted(const PaintTestEditor& e) {
  Pixels p;
  const std::span<const uint8_t> texels(e.shop.decalTexels, e.shop.dataEnd);
  for (int y = 0; y < e.shop.decalHeight; ++y) {
    for (int x = 0; x < e.shop.decalWidth; ++x) {
      if (e.shop.ReadTexel(texels, x, y) == 0) continue;
      p.set.emplace_back(x, y);
      p.minX = std::min(p.minX, x);
      p.maxX = std::max(p.maxX, x);
      p.minY = std::min(p.minY, y);
      p.maxY = std::max(p.maxY, y);
    }
  }
  return p;
}

class Shapes : public ::testing::Test {
 public:
  void SetUp() override {
    test::BuildDecalCarFixture().Write(dir_ / "car");
    editor_ = std::make_unique<PaintTestEditor>(dir_ / "car", 4);  // 32 x 16
    // A fatal failure in SetUp keeps the test body from running, so no test touches an editor that
    // did not load.
    ASSERT_TRUE(editor_->Loaded());
    Reset();
  }
  // Colour 0 is the background Painted ignores and 1 is the ink. The pen size is left as it was,
  // so a test that depends on it must set it again.
  void Reset() {
    editor_->Clear(0);
    editor_->shop.colour = 1;
  }
  PaintShop& shop() { return editor_->shop; }
  int32_t SX(int32_t x) const { return editor_->ScreenX(x); }
  int32_t SY(int32_t y) const { return editor_->ScreenY(y); }

  // Declared before the editor so that it is destroyed after it: members go in reverse order, and
  // the editor was opened on files in this directory.
  test::TempDir dir_{"paint-shapes"};
  std::unique_ptr<PaintTestEditor> editor_;
};

TEST_F(Shapes, CircleAndLineTables) {
  struct Case {
    const char* name;
    // Takes the fixture as an argument, so the table's lambdas need no captures and can reach
    // shop, SX and SY.
    std::function<void(Shapes&)> draw;
    std::vector<std::pair<int, int>> want;
  };
  // Covers 2r + 1 pixels each way, both ends included: square(3, 3, 1) is the nine pixels from (2,
  // 2) to (4, 4).
  auto square = [](int cx, int cy, int r) {
    std::vector<std::pair<int, int>> out;
    for (int y = cy - r; y <= cy + r; ++y) {
      for (int x = cx - r; x <= cx + r; ++x) out.emplace_back(x, y);
    }
    return out;
  };
  // Rows of pixels: y, first x, last x (inclusive).
  auto spans = [](std::initializer_list<std::array<int, 3>> rows) {
    std::vector<std::pair<int, int>> out;
    for (const auto& [y, x0, x1] : rows) {
      for (int x = x0; x <= x1; ++x) out.emplace_back(x, y);
    }
    return out;
  };
  // Gives n + 1 pixels, since both ends count: diagonal(2, 11, 10, -1) runs from (2, 11) to (12,
  // 1).
  auto diagonal = [](int x0, int y0, int n, int dy) {
    std::vector<std::pair<int, int>> out;
    for (int k = 0; k <= n; ++k) out.emplace_back(x0 + k, y0 + dy * k);
    return out;
  };
  // The last argument of FillCircle selects screen coordinates; the two radius 4 cases must paint
  // the same pixels either way. The oval's box runs from x = 4 to 16 with its centre at 10, and
  // its middle row covers 4 to 15: six pixels left of the centre, five right.
  const std::vector<Case> cases = {
      {"circle of radius 0", [](Shapes& s) { s.shop().FillCircle(5, 5, 0, false); }, {{5, 5}}},
      {"circle of radius 1", [](Shapes& s) { s.shop().FillCircle(5, 5, 1, false); }, square(5, 5, 1)},
      {"circle of radius 2",
       [](Shapes& s) { s.shop().FillCircle(10, 6, 2, false); },
       {{9, 4}, {10, 4}, {11, 4}, {8, 5}, {9, 5}, {10, 5}, {11, 5}, {12, 5}, {8, 6}, {9, 6}, {10, 6}, {11, 6}, {12, 6},
        {8, 7}, {9, 7}, {10, 7}, {11, 7}, {12, 7}, {9, 8}, {10, 8}, {11, 8}}},
      {"circle of radius 4: flat runs of five at top and bottom",
       [](Shapes& s) { s.shop().FillCircle(12, 8, 4, false); },
       spans({{4, 10, 14}, {5, 9, 15}, {6, 8, 16}, {7, 8, 16}, {8, 8, 16}, {9, 8, 16}, {10, 8, 16}, {11, 9, 15}, {12, 10, 14}})},
      {"circle of radius 4 on screen coordinates",
       [](Shapes& s) { s.shop().FillCircle(s.SX(12), s.SY(8), 4, true); },
       spans({{4, 10, 14}, {5, 9, 15}, {6, 8, 16}, {7, 8, 16}, {8, 8, 16}, {9, 8, 16}, {10, 8, 16}, {11, 9, 15}, {12, 10, 14}})},
      {"filled oval 12 x 6: one pixel wider on the left",
       [](Shapes& s) { s.shop().FillEllipse(s.SX(4), s.SY(3), s.SX(16), s.SY(9)); },
       spans({{3, 8, 11}, {4, 5, 14}, {5, 5, 14}, {6, 4, 15}, {7, 5, 14}, {8, 5, 14}, {9, 8, 11}})},
      {"outlined circle of radius 4 with the thinnest pen: a one-pixel ring",
       [](Shapes& s) { s.shop().OutlineCircle(s.SX(16), s.SY(8), 4); },
       spans({{4, 14, 18}, {5, 13, 13}, {5, 19, 19}, {6, 12, 12}, {6, 20, 20}, {7, 12, 12}, {7, 20, 20}, {8, 12, 12},
              {8, 20, 20}, {9, 12, 12}, {9, 20, 20}, {10, 12, 12}, {10, 20, 20}, {11, 13, 13}, {11, 19, 19}, {12, 14, 18}})},
      {"diagonal up", [](Shapes& s) { s.shop().DrawLine(s.SX(2), s.SY(3), s.SX(12), s.SY(13)); }, diagonal(2, 3, 10, 1)},
      {"diagonal down, drawn backwards",
       [](Shapes& s) { s.shop().DrawLine(s.SX(12), s.SY(1), s.SX(2), s.SY(11)); }, diagonal(2, 11, 10, -1)},
      {"a line of one point", [](Shapes& s) { s.shop().DrawLine(s.SX(7), s.SY(7), s.SX(7), s.SY(7)); }, {{7, 7}}},
      {"steep line",
       [](Shapes& s) { s.shop().DrawLine(s.SX(3), s.SY(1), s.SX(5), s.SY(6)); },
       {{3, 1}, {3, 2}, {3, 3}, {4, 4}, {4, 5}, {5, 6}}},
      {"thick line: a circle of the pen at every point",
       [](Shapes& s) {
         // Radius 1 around (4, 4), (5, 4) and (6, 4) merges into columns 3 to 7 of rows 3 to 5, 15
         // pixels in all.
         s.shop().penSize = 1;  // diameter 3
         s.shop().DrawLine(s.SX(4), s.SY(4), s.SX(6), s.SY(4));
       },
       {{3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}},
      {"filled rectangle: the far row and column stay unpainted",
       [](Shapes& s) { s.shop().FillScreenRect(s.SX(5), s.SY(5), s.SX(2), s.SY(2)); }, square(3, 3, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Set for every case because the thick line case leaves it at 1.
    shop().penSize = 0;
    c.draw(*this);
    std::vector<std::pair<int, int>> got = Painted(*editor_).set;
    std::vector<std::pair<int, int>> want = c.want;
    // The tables follow drawing order or rows while Painted scans rows, so both sides are sorted.
    // Duplicates are kept, so a table must list each pixel once.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

TEST_F(Shapes, OutlinesOfEveryPenWidth) {
  // Thin and thick outlined rectangles between decal (4, 4) and (8, 8).
  shop().penSize = 0;  // diameter 1: t = 0
  shop().OutlineRectangle(SX(4), SY(4), SX(8), SY(8));
  Pixels p = Painted(*editor_);
  // A 5 x 5 box less its 3 x 3 inside: 25 - 9 = 16.
  EXPECT_EQ(p.set.size(), 16u);
  EXPECT_EQ(std::tie(p.minX, p.maxX, p.minY, p.maxY), std::make_tuple(4, 8, 4, 8));
  EXPECT_FALSE(p.Has(5, 5));

  Reset();
  shop().penSize = 1;  // diameter 3: t = 1, a band two pixels wide around the box
  shop().OutlineRectangle(SX(4), SY(4), SX(8), SY(8));
  p = Painted(*editor_);
  // The thicker pen moves the near edges out from 4 to 3, but the far edges stay at 8.
  EXPECT_EQ(std::tie(p.minX, p.maxX, p.minY, p.maxY), std::make_tuple(3, 8, 3, 8));
  // Columns and rows 3 to 8 make 36 pixels, and the hollow 5 to 6 takes away 4. The two checks
  // below probe opposite corners of that hollow.
  EXPECT_EQ(p.set.size(), 6u * 6 - 2 * 2);
  EXPECT_FALSE(p.Has(5, 5));
  EXPECT_FALSE(p.Has(6, 6));

  // With a pen diameter of 0 the outlined ellipse and circle paint nothing.
  Reset();
  // Changes this editor's pen table for good. It does not leak, as each test gets its own fixture.
  shop().penDiameters[0] = 0;
  shop().penSize = 0;
  shop().OutlineEllipse(SX(2), SY(2), SX(20), SY(12));
  shop().OutlineCircle(SX(10), SY(8), 4);
  EXPECT_TRUE(Painted(*editor_).set.empty());
}

// Outlines that are symmetric about their centre: the outlined circle and
// ellipse, and the rounded rectangles, for each pen size.
TEST_F(Shapes, CurvedOutlinesAreSymmetricAndStayInTheirBox) {
  for (uint8_t pen = 0; pen <= 4; ++pen) {
    SCOPED_TRACE(static_cast<int>(pen));
    shop().penSize = pen;
    const int32_t d = shop().PenDiameter(pen);

    Reset();
    shop().OutlineCircle(SX(16), SY(8), 4);  // radius R = 4 + d / 2 around (16, 8)
    Pixels p = Painted(*editor_);
    // Half the pen is added outside the radius: diameter 3 gives 4 + 1 = 5, so columns 11 to 21.
    const int32_t reach = 4 + (d >> 1);
    EXPECT_EQ(std::tie(p.minX, p.maxX), std::make_tuple(16 - reach, 16 + reach));
    EXPECT_EQ(p.Has(16, 8), pen == 4);  // runs of 9 from radius 8 reach the centre
    for (auto [x, y] : p.set) {
      EXPECT_TRUE(p.Has(32 - x, y) || 32 - x >= 32);
      // Rows mirror about 8, so row 0 pairs with row 16, which a decal 16 high does not have. The
      // widest pen, with a reach of 8, gets there.
      EXPECT_TRUE(p.Has(x, 16 - y) || 16 - y >= 16);
    }

    Reset();
    shop().OutlineEllipse(SX(8), SY(4), SX(24), SY(12));  // centre (16, 8)
    p = Painted(*editor_);
    EXPECT_FALSE(p.set.empty());
    EXPECT_EQ(p.Has(16, 8), pen == 4);  // only the widest pen's runs reach the centre
    for (auto [x, y] : p.set) EXPECT_TRUE(p.Has(32 - x, y) || 32 - x >= 32);

    Reset();
    shop().FillRoundedRectangle(SX(4), SY(2), SX(28), SY(14));
    p = Painted(*editor_);
    EXPECT_TRUE(p.Has(16, 8));
    EXPECT_FALSE(p.Has(4, 2));  // rounded corners
    // The far column 28 is left out but the far row 14 is painted, and the bounds are the same for
    // every pen. That is why the mirror sums below differ: 4 + 27 = 31 across, 2 + 14 = 16 up.
    EXPECT_EQ(std::tie(p.minX, p.maxX, p.minY, p.maxY), std::make_tuple(4, 27, 2, 14));
    for (auto [x, y] : p.set) EXPECT_TRUE(p.Has(31 - x, y) && p.Has(x, 16 - y));

    Reset();
    shop().OutlineRoundedRectangle(SX(6), SY(3), SX(26), SY(13));
    p = Painted(*editor_);
    EXPECT_FALSE(p.Has(16, 8));
    EXPECT_FALSE(p.set.empty());
  }
}

TEST(PaintLayer, RectanglesAreQuantisedAndInclusive) {
  // The pairs fit a channel cut to five bits and widened again by repeating its top bits: 200
  // becomes 25, then 25 * 8 + 25 / 4 = 206, while 7 drops to 0.
  for (auto [in, out] : {std::pair{200, 206}, {7, 0}, {255, 255}, {0, 0}, {8, 8}}) {
    EXPECT_EQ(QuantiseChannel(static_cast<uint8_t>(in)), out);
  }
  PaintShop shop;
  shop.layer->FillRect(10, 10, 10, 10, 200, 7, 255);
  shop.layer->FillPixel(20, 30, 128);
  shop.layer->FillRectSized(40, 50, 0, 6, 1, 2, 3);  // a width under 2 counts as 1
  // Three rectangles of four vertices each. It must be fatal, because corners indexes the queue
  // without checking.
  ASSERT_EQ(shop.layer->quads.size(), 12u);
  auto corners = [&](size_t q) {
    const FlatVertex* v = &shop.layer->quads[q * 4];
    return std::vector<float>{v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y, v[3].x, v[3].y};
  };
  EXPECT_EQ(corners(0), (std::vector<float>{10, 10, 11, 10, 11, 11, 10, 11}));
  EXPECT_EQ(corners(1), (std::vector<float>{20, 30, 22, 30, 22, 32, 20, 32}));
  // The width 0 counts as 1 and the last coordinate is included, so x ends at 40 + 1 + 1 = 42 and
  // y at 50 + 6 + 1 = 57.
  EXPECT_EQ(corners(2), (std::vector<float>{40, 50, 42, 50, 42, 57, 40, 57}));
  EXPECT_EQ(std::vector<int>(shop.layer->quads[0].colour, shop.layer->quads[0].colour + 4), (std::vector<int>{206, 0, 255, 255}));
}

TEST_F(Shapes, DashedPreviewsMarchAndKeepToTheirRules) {
  PaintShop& s = shop();
  s.outlineShades = {40, 200};
  s.previewStep = 0;
  // A horizontal line: blocks on odd x, four steps of one shade, four of the other.
  s.tick = false;
  s.layer->quads.clear();
  s.DashedLine(11, 20, 20, 20);
  std::vector<std::pair<float, uint8_t>> blocks;
  // The first vertex of each quad is enough to give a block's left edge and shade.
  for (size_t q = 0; q < s.layer->quads.size(); q += 4) blocks.emplace_back(s.layer->quads[q].x, s.layer->quads[q].colour[0]);
  // Pixels 11 to 14 take the first shade, 15 to 18 the second, and 19 starts the first again.
  // Quantising turns 40 into 41 and 200 into 206.
  EXPECT_EQ(blocks, (std::vector<std::pair<float, uint8_t>>{{11, 41}, {13, 41}, {15, 206}, {17, 206}, {19, 41}}));
  EXPECT_EQ(s.previewStep, 0);

  // The shades swap on every eighth ticked call.
  s.tick = true;
  // A whole rectangle counts as one call, not one per side. The ellipse that follows is the
  // eighth, which shows that the shapes share one counter.
  for (int i = 0; i < 7; ++i) s.DashedRectangle(0, 0, 9, 9);
  EXPECT_EQ(s.outlineShades, (std::array<uint8_t, 2>{40, 200}));
  s.DashedEllipse(120, 80, 140, 90);
  EXPECT_EQ(s.outlineShades, (std::array<uint8_t, 2>{200, 40}));
  EXPECT_EQ(s.previewStep, 8);

  // A circle larger than the canvas draws only inside it.
  s.layer->quads.clear();
  // The centre is 4 in from the canvas's top left corner, so a radius of 40 would run 36 past the
  // left and top edges, the two checked below.
  s.DashedCircle(s.canvasRect.x + 4, s.canvasRect.y + 4, 40);
  EXPECT_FALSE(s.layer->quads.empty());
  for (const FlatVertex& v : s.layer->quads) {
    EXPECT_GE(v.x, static_cast<float>(s.canvasRect.x));
    EXPECT_GE(v.y, static_cast<float>(s.canvasRect.y));
  }
  // The rounded preview and the ellipse stay within a block of their box.
  s.layer->quads.clear();
  s.DashedRoundedRectangle(150, 70, 190, 100);
  s.DashedEllipse(150, 70, 190, 100);
  // Both shapes are still in the queue. The upper limits allow 2 beyond the box, for a block two
  // wide that starts on the far edge: 190 + 2 = 192.
  for (const FlatVertex& v : s.layer->quads) {
    EXPECT_GE(v.x, 150.0f);
    EXPECT_LE(v.x, 192.0f);
    EXPECT_GE(v.y, 70.0f);
    EXPECT_LE(v.y, 102.0f);
  }
}

}  // namespace
}  // namespace brackwind
