// The drawing tools driven as the editor drives them: scripted pointer
// frames through ApplyTool (and the shape preview when it does not act) on
// a fixture car and an extra, then the painted decals saved and decoded.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <memory>

#include "convert/texture_png.h"
#include "paint_test_editor.h"
#include "sdl/png_io.h"

namespace brackwind {
namespace {

using test::PaintTestEditor;
using Grid = std::vector<std::string>;

constexpr uint32_t kA = kPaintPressA;
constexpr uint32_t kZ = kPaintPressZ;

struct ToolsSurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_DestroySurface(s); }
};
using ToolsSurface = std::unique_ptr<SDL_Surface, ToolsSurfaceDeleter>;

// A car whose slot 2 (16 x 8) has column 3 masked.
std::filesystem::path WriteCar(const test::TempDir& dir, bool masked = false) {
  test::DecalCarShape shape;
  if (masked) {
    shape.maskSlot = 2;
    for (int row = 0; row < 8; ++row) shape.mask.insert(shape.mask.end(), {0x10, 0x00});
  }
  test::BuildDecalCarFixture(shape).Write(dir / "car");
  return dir / "car";
}

// Rows top first.
Grid Blank(int w, int h) { return Grid(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '0')); }
// Rows of the left half of the 16-pixel slot 2, the right half unpainted.
Grid Pad(Grid g) {
  for (std::string& row : g) row.resize(16, '0');
  return g;
}
void Set(Grid& g, int x, int y, char c) { g[g.size() - 1 - static_cast<size_t>(y)][static_cast<size_t>(x)] = c; }

// The editor on its own, with no screen around it: a fill and a rectangle
// in screen points on its canvas, each one undo step; undo and redo move
// between them and say when there is nothing to move.
TEST(DecalEditorAlone, PaintsAndUndoesWithoutAScreen) {
  test::TempDir dir("decal-editor-alone");
  DecalEditor editor;
  editor.car = LoadDecalCar(PackTreeRoot(WriteCar(dir)));
  ASSERT_TRUE(editor.car);
  editor.SelectSlot(2);
  editor.canvasRect = {100, 60, editor.decalWidth * 4, editor.decalHeight * 4};
  editor.penDiameters = {1, 3, 5, 7, 9};
  EXPECT_FALSE(editor.UndoStep());
  EXPECT_FALSE(editor.RedoStep());
  editor.FillDecalRect(0, 0, editor.decalWidth, editor.decalHeight);
  const std::vector<uint8_t> fresh = editor.car->SnapshotData();
  // Decal pixel (x, y) sits at screen (100 + 4x, 60 + 32 - 4y - 1).
  auto sx = [](int32_t x) { return 100 + 4 * x + 1; };
  auto sy = [](int32_t y) { return 60 + 32 - 4 * y - 1; };
  editor.colour = 7;
  editor.PushUndo();
  editor.FloodFill(sx(0), sy(0));
  const std::vector<uint8_t> filled = editor.car->SnapshotData();
  ASSERT_NE(filled, fresh);
  EXPECT_EQ(editor.PickColour(15, 7), 7);
  editor.colour = 3;
  editor.PushUndo();
  editor.FillScreenRect(sx(2), sy(2), sx(5), sy(4));
  EXPECT_EQ(editor.PickColour(3, 3), 3);
  EXPECT_EQ(editor.PickColour(6, 3), 7);
  EXPECT_EQ(editor.PickColour(3, 5), 7);
  ASSERT_TRUE(editor.UndoStep());
  EXPECT_EQ(editor.car->SnapshotData(), filled);
  ASSERT_TRUE(editor.UndoStep());
  EXPECT_EQ(editor.car->SnapshotData(), fresh);
  EXPECT_FALSE(editor.UndoStep());
  ASSERT_TRUE(editor.RedoStep());
  EXPECT_EQ(editor.car->SnapshotData(), filled);
}

TEST(PaintTools, PenPaintsOnePixelAFrameAndAStrokeIsOneUndoStep) {
  test::TempDir dir("paint-tools");
  PaintTestEditor e(WriteCar(dir), 2);
  ASSERT_TRUE(e.Loaded());
  e.Clear(0);
  e.shop.tool = paint_tool::kPen;
  e.shop.colour = 5;
  e.shop.penSize = 0;

  // The canvas's bottom edge row maps to decal row 0, its top edge to the
  // row above the decal, which paints nothing.
  EXPECT_EQ(e.shop.ScreenToDecalY(e.shop.canvasRect.y + e.shop.canvasRect.h), 0);
  EXPECT_EQ(e.shop.ScreenToDecalY(e.shop.canvasRect.y), 8);
  EXPECT_TRUE(e.FrameAtScreen(e.ScreenX(1), e.shop.canvasRect.y + e.shop.canvasRect.h, kA));
  EXPECT_TRUE(e.FrameAtScreen(e.ScreenX(6), e.shop.canvasRect.y, kA));
  EXPECT_EQ(e.shop.pad.buttons, kA);  // the pen leaves the press for the next frame
  EXPECT_TRUE(e.Frame(3, 2, kA));
  EXPECT_TRUE(e.Frame(4, 2, kZ));
  EXPECT_EQ(e.shop.undoStack.size(), 1u);
  EXPECT_FALSE(e.FrameAtScreen(e.shop.canvasRect.x - 1, e.ScreenY(2), kA));  // off the canvas
  EXPECT_EQ(e.shop.undoStack.size(), 1u);
  EXPECT_FALSE(e.Frame(4, 2, 0));  // released on the canvas: the stroke ends
  EXPECT_FALSE(e.shop.strokeActive);
  EXPECT_TRUE(e.Frame(7, 7, kA));
  EXPECT_EQ(e.shop.undoStack.size(), 2u);

  Grid want = Blank(16, 8);
  Set(want, 1, 0, '5');
  Set(want, 3, 2, '5');
  Set(want, 4, 2, '5');
  Set(want, 7, 7, '5');
  EXPECT_EQ(e.Grid(), want);
  // The first undo step is the decal before the stroke.
  PaintTestEditor blank(dir / "car", 2);
  blank.Clear(0);
  EXPECT_EQ(e.shop.undoStack[0], blank.shop.car->SnapshotData());
}

TEST(PaintTools, RoundAndSquarePensOfDiameterThreePaintThreeByThree) {
  test::TempDir dir("paint-tools");
  for (uint8_t style : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(style);
    PaintTestEditor e(WriteCar(dir), 2);
    e.Clear(0);
    e.shop.tool = paint_tool::kPen;
    e.SetStyle(paint_tool::kPen, style);
    e.shop.colour = 0xC;
    e.shop.penSize = 1;  // diameter 3
    EXPECT_TRUE(e.Frame(4, 4, kA));
    // The round pen is centred on the pixel; the square one spans the half
    // of its width each side of the pointer, its far edge excluded.
    const int from = style == 0 ? 3 : 2;
    Grid want = Blank(16, 8);
    for (int y = from; y < from + 3; ++y) {
      for (int x = from; x < from + 3; ++x) Set(want, x, y, 'c');
    }
    EXPECT_EQ(e.Grid(), want);
  }
}

TEST(PaintTools, FillSpreadsThroughMaskedPixelsAndLeavesThemUnchanged) {
  test::TempDir dir("paint-tools");
  PaintTestEditor e(WriteCar(dir, true), 2);
  ASSERT_NE(e.shop.decalMask, nullptr);
  e.Clear(0);
  e.shop.colour = 1;
  for (int y = 0; y < 8; ++y) e.shop.WriteTexel(6, y, 1);  // a wall the fill stops at
  e.shop.tool = paint_tool::kFill;
  e.shop.colour = 6;
  e.shop.modelDirty = false;
  EXPECT_TRUE(e.Frame(0, 0, kA));
  EXPECT_EQ(e.shop.pad.buttons, 0u);  // the press is consumed
  EXPECT_TRUE(e.shop.modelDirty);
  EXPECT_EQ(e.Grid(), Pad(Grid(8, "66606610")));
  EXPECT_EQ(e.shop.undoStack.size(), 1u);
  // Filling with the colour already there changes nothing, but still records a step.
  const std::vector<uint8_t> before = e.shop.car->SnapshotData();
  EXPECT_TRUE(e.Frame(1, 1, kA));
  EXPECT_EQ(e.shop.car->SnapshotData(), before);
  EXPECT_EQ(e.shop.undoStack.size(), 2u);
}

TEST(PaintTools, LineTakesTwoPressesAndShiftKeepsItStraight) {
  test::TempDir dir("paint-tools");
  for (bool shift : {false, true}) {
    SCOPED_TRACE(shift);
    PaintTestEditor e(WriteCar(dir), 2);
    e.Clear(0);
    e.shop.tool = paint_tool::kLine;
    e.shop.colour = 9;
    e.shop.shiftDown = shift;
    EXPECT_TRUE(e.Frame(1, 1, kZ));  // Z may start a line
    EXPECT_TRUE(e.shop.strokeActive);
    e.shop.layer->quads.clear();
    EXPECT_FALSE(e.Frame(6, 3, kZ));  // but only A ends it; meanwhile the dashes follow
    EXPECT_FALSE(e.shop.layer->quads.empty());
    EXPECT_TRUE(e.shop.undoStack.empty());
    EXPECT_TRUE(e.Frame(6, 3, kA));
    EXPECT_FALSE(e.shop.strokeActive);
    EXPECT_EQ(e.shop.undoStack.size(), 1u);
    Grid want = Blank(16, 8);
    if (shift) {
      for (int x = 1; x <= 6; ++x) Set(want, x, 1, '9');
    } else {
      for (auto [x, y] : {std::pair{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}}) Set(want, x, y, '9');
    }
    EXPECT_EQ(e.Grid(), want);
  }
}

TEST(PaintTools, ShapeStylesThroughTheToolAction) {
  struct Case {
    uint8_t tool, style;
    bool shift;
    std::pair<int, int> from, to;
    Grid want;
  };
  const std::vector<Case> cases = {
      // Filled rectangle from (2, 2) to (5, 5): the far row and column stay unpainted.
      {paint_tool::kRectangle, 0, false, {2, 2}, {5, 5},
       {"00000000", "00000000", "00000000", "00777000", "00777000", "00777000", "00000000", "00000000"}},
      // The thin outline between the same corners is 4 x 4.
      {paint_tool::kRectangle, 1, false, {2, 2}, {5, 5},
       {"00000000", "00000000", "00777700", "00700700", "00700700", "00777700", "00000000", "00000000"}},
      // A filled circle of radius 2 (two decal pixels of pointer travel), Shift or not.
      {paint_tool::kEllipse, 2, true, {4, 4}, {6, 4},
       {"00000000", "00077700", "00777770", "00777770", "00777770", "00077700", "00000000", "00000000"}},
      // A filled ellipse spans [cx - a, cx + a): its left half is a pixel wider.
      {paint_tool::kEllipse, 0, false, {0, 0}, {4, 2},
       {"00000000", "00000000", "00000000", "00000000", "00000000", "07700000", "77770000", "07700000"}},
      // With Shift its box becomes a square (here of radius 1).
      {paint_tool::kEllipse, 0, true, {1, 1}, {5, 3},
       {"00000000", "00000000", "00000000", "00000000", "00000000", "07700000", "00000000", "00000000"}},
  };
  test::TempDir dir("paint-tools");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    PaintTestEditor e(WriteCar(dir), 2);
    e.Clear(0);
    e.shop.tool = c.tool;
    e.SetStyle(c.tool, c.style);
    e.shop.colour = 7;
    e.shop.penSize = 0;
    e.shop.shiftDown = c.shift;
    EXPECT_TRUE(e.Frame(c.from.first, c.from.second, kA));
    EXPECT_FALSE(e.Frame(c.to.first, c.to.second, 0));
    EXPECT_TRUE(e.Frame(c.to.first, c.to.second, kA));
    EXPECT_EQ(e.Grid(), Pad(c.want));
  }
}

TEST(PaintTools, TextStampWithShadow) {
  test::TempDir dir("paint-tools");
  PaintTestEditor e(WriteCar(dir), 2);
  e.Clear(0);
  // A sheet of two 16 x 16 cells, three rows: "I" is column 2, "L" columns 16 and 17.
  e.sheet.format = 4;
  e.sheet.width = 32;
  e.sheet.height = 3;
  e.sheet.texels.assign(16 * 3, 0);
  for (int r = 0; r < 3; ++r) {
    e.sheet.texels[static_cast<size_t>(r) * 16 + 1] = 0xF0;  // u = 2
    e.sheet.texels[static_cast<size_t>(r) * 16 + 8] = 0xF0;  // u = 16
  }
  e.sheet.texels[8] = 0xFF;  // u = 17 on row 0
  e.shop.glyphs[0] = {0, 0, 'I', 2, 0, 0, 0};
  e.shop.glyphs[1] = {0, 0, 'L', 0, 1, 0, 0};
  e.shop.glyphs[2] = {0, 0, 'I', 2, 0, 0, 0};  // a second record of "I" draws from the first one's cell
  e.shop.textGlyphs[0] = 2;
  e.shop.textGlyphs[1] = 1;
  e.shop.textLength = 2;
  e.shop.textWidth = 4;
  e.SetStyle(paint_tool::kText, 1);
  e.shop.colour = 7;
  e.shop.shadowColour = 2;
  e.shop.StampText(e.ScreenX(2), e.ScreenY(1));
  Grid want = Blank(16, 8);
  for (auto [x, y] : {std::pair{2, 0}, {2, 1}, {2, 2}, {4, 0}, {4, 2}, {5, 0}}) Set(want, x, y, '2');
  for (auto [x, y] : {std::pair{1, 1}, {1, 2}, {1, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 1}}) Set(want, x, y, '7');
  EXPECT_EQ(e.Grid(), want);

  // At the right edge the shadow falls outside and is skipped.
  e.Clear(0);
  e.shop.textGlyphs[0] = 0;
  e.shop.textLength = 1;
  e.shop.textWidth = 0;
  e.shop.StampText(e.ScreenX(14), e.ScreenY(4));
  want = Blank(16, 8);
  for (int y = 4; y <= 6; ++y) Set(want, 15, y, '7');
  EXPECT_EQ(e.Grid(), want);
}

// Every decal the editor may hold fills completely from any point.
TEST(PaintTools, FillCoversTheLargestDecals) {
  for (auto [w, h] : {std::pair{64, 64}, {128, 32}, {255, 8}, {16, 128}}) {
    SCOPED_TRACE(w);
    test::TempDir dir("paint-fill");
    test::DecalCarShape shape;
    shape.materials[4] = {w, h};
    test::BuildDecalCarFixture(shape).Write(dir / "car");
    PaintTestEditor e(dir / "car", 4);
    ASSERT_TRUE(e.Loaded());
    e.Clear(3);
    e.shop.tool = paint_tool::kFill;
    e.shop.colour = 0xA;
    EXPECT_TRUE(e.Frame(w / 3, h / 2, kA));
    EXPECT_EQ(e.Grid(), Grid(static_cast<size_t>(h), std::string(static_cast<size_t>(w), 'a')));
  }
}

// A car painted with the tools is saved exactly as painted.
TEST(PaintTools, PaintedCarIsSavedExactly) {
  test::TempDir dir("paint-tools");
  PaintTestEditor e(WriteCar(dir), 0);  // 16 x 8
  e.Clear(0);
  e.shop.tool = paint_tool::kFill;
  e.shop.colour = 4;
  e.Frame(0, 0, kA);
  e.shop.tool = paint_tool::kPen;
  e.shop.colour = 9;
  e.Frame(1, 1, kA);
  e.Frame(1, 1, 0);
  e.shop.tool = paint_tool::kLine;
  e.shop.colour = 2;
  e.Frame(0, 7, kA);
  e.Frame(15, 7, kA);
  e.shop.tool = paint_tool::kRectangle;
  e.SetStyle(paint_tool::kRectangle, 1);
  e.shop.colour = 3;
  e.Frame(10, 2, kA);
  e.Frame(13, 5, kA);
  const Grid want = {"2222222222222222", "4444444444444444", "4444444444333344", "4444444444344344",
                     "4444444444344344", "4444444444333344", "4944444444444444", "4444444444444444"};
  EXPECT_EQ(e.Grid(), want);
  EXPECT_EQ(e.shop.undoStack.size(), 4u);

  ASSERT_TRUE(SaveDecalCar(*e.shop.car, dir / "overlay").has_value());
  ToolsSurface s(LoadPngFile(dir / "overlay" / "image-0.png"));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->format, SDL_PIXELFORMAT_INDEX8);
  Grid saved;  // PNG row y is decal row y
  for (int y = s->h - 1; y >= 0; --y) {
    std::string row;
    const auto* p = static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(y) * static_cast<size_t>(s->pitch);
    for (int x = 0; x < s->w; ++x) row.push_back("0123456789abcdef"[p[x] & 15]);
    saved.push_back(row);
  }
  EXPECT_EQ(saved, want);
}

// On an extra the tools use plain rows, and the save shows palette colours
// over the tinted picture.
TEST(PaintTools, ExtraIsPaintedAndSaved) {
  test::TempDir dir("paint-tools");
  const std::vector<test::PngImage> pictures = {test::PatternPicture(9, 5, 4), test::PatternPicture(2, 2, 5),
                                                test::PatternPicture(2, 2, 6)};
  test::WriteExtraFixture(dir / "cupra", pictures);
  PaintTestEditor e(dir / "cupra", 0);
  ASSERT_TRUE(e.Loaded());
  e.shop.tool = paint_tool::kRectangle;
  e.shop.colour = 3;
  e.Frame(1, 1, kA);
  e.Frame(4, 3, kA);
  e.shop.tool = paint_tool::kPen;
  e.shop.colour = 9;
  e.Frame(8, 4, kA);
  e.Frame(8, 4, 0);
  e.shop.tool = paint_tool::kFill;
  e.shop.colour = 5;
  e.Frame(0, 4, kA);  // fills every pixel of colour 0 that it reaches
  const Grid want = {"555555559", "555555555", "533355555", "533355555", "555555555"};
  EXPECT_EQ(e.Grid(), want);

  ASSERT_TRUE(SaveDecalCar(*e.shop.car, dir / "overlay").has_value());
  ToolsSurface s(LoadPngFile(dir / "overlay" / "image-0.png"));
  ASSERT_TRUE(s);
  ToolsSurface rgba(SDL_ConvertSurface(s.get(), SDL_PIXELFORMAT_RGBA32));
  ASSERT_TRUE(rgba);
  // Texel row y is picture row y (rows top first), as the renderer reads it.
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 9; ++x) {
      const char c = want[4 - static_cast<size_t>(y)][static_cast<size_t>(x)];
      const auto colour = ExpandRgba5551(e.shop.car->PaletteColor(0, c - '0'));
      const auto* p = static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * static_cast<size_t>(rgba->pitch) + 4 * x;
      EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(colour.begin(), colour.end())) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace brackwind
