// The paint shop screen on a real renderer under Xvfb, set up from a
// synthetic cartridge import and driven frame by frame with scripted
// pointer, key and pad input as the menus hand it over: opening the fixture
// car, strokes, the pen sizes, slots, mirror, clear and undo, the colour
// dialog by double press, the text stamp, saving the decals to the note
// store, the preview's overlay on disk, and leaving with and without
// changes. Screenshots of the editor and of dialogs.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "convert/cartridge_tables.h"
#include "convert/texture_png.h"
#include "paintshop/paint_shop.h"
#include "render/fonts.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"
#include "sdl/png_io.h"
#include "sdl/video_options.h"
#include "support/decal_car_fixture.h"
#include "support/gpu_test.h"
#include "support/log_capture.h"
#include "support/menu_pack_fixture.h"
#include "support/paint_shop_fixture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
constexpr float kFrame = 1.0f / 60.0f;

struct ScreenTestSurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_DestroySurface(s); }
};
using ScreenSurface = std::unique_ptr<SDL_Surface, ScreenTestSurfaceDeleter>;

class PaintShopScreenTest : public test::GpuTest {
 protected:
  static void SetUpTestSuite() {
    GpuTest::SetUpTestSuite();
    window_ = OpenGpuWindow("paint shop screen", test::GpuTestOptions(640, 480)).release();
    ASSERT_NE(window_, nullptr);
    renderer_ = SceneRenderer::Create(*window_, false).release();
    ASSERT_NE(renderer_, nullptr);
  }
  static void TearDownTestSuite() {
    delete renderer_;
    delete window_;
    GpuTest::TearDownTestSuite();
  }

  void SetUp() override {
    GpuTest::SetUp();
    tables_ = std::make_unique<ScopedCartridgeTables>(test::PaintShopCartridgeTables());
    test::MenuPackFixture pack = test::MakeMenuPackFixture();
    pack.strings["n64.paintShop.exitWithoutSaving"] = "EXIT WITHOUT\nSAVING?";
    pack.strings["n64.paintShop.saveDecalsQuestion"] = "SAVE DECALS?";
    pack.strings["n64.paintShop.decalsNotFound"] = "NO DECALS FOUND.";
    pack.strings["n64.paintShop.mirrorToRightDoor"] = "MIRROR TO\nRIGHT DOOR";
    // The note errors' texts, each of its own length.
    pack.strings["n64.paintShop.readFailed"] = "READ ERROR";
    pack.strings["n64.paintShop.writeFailed"] = "WRITE ERROR";
    pack.strings["n64.paintShop.saveFailed"] = "NOT SAVED";
    pack.strings["n64.paintShop.saveTransferFailed"] = "SAVE TRANSFER FAILED";
    pack.strings["n64.paintShop.loadTransferFailed"] = "LOAD TRANSFER STOPPED";
    const fs::path menuAssets = pack.Write(dir_.path());
    const fs::path packDirectory = menuAssets.parent_path().parent_path();
    gameText_ = GameText::Load(PackTreeRoot(packDirectory), "en-us");
    fonts_ = LoadFonts(*renderer_, PackTreeRoot(packDirectory) / "fonts/base");
    ASSERT_NE(fonts_, nullptr);
    test::WritePaintShopCartridge(dir_ / "cartridge");
    carFixture_.Write(dir_ / "cars" / "car03");
    fs::create_directories(dir_ / "pak");
    layer_.textColours = &colours_;
    shop_ = PaintShopSetUp(*renderer_, PackTreeRoot(dir_ / "cartridge"), nullptr, &layer_, pak_, dir_ / "paint-shop");
    ASSERT_NE(shop_, nullptr);
    shop_->layer->font = fonts_.get();
    shop_->milliseconds = [this] { return now_; };
    shop_->SetCar(3, PackTreeRoot(dir_ / "cars" / "car03"));
  }
  void TearDown() override {
    shop_.reset();
    fonts_.reset();
    gameText_.reset();
    tables_.reset();
    GpuTest::TearDown();
  }

  // One frame of the paint shop; true when it was left.
  bool Frame(const MenuInput& input = {}) {
    const float clear[4] = {0, 0, 0, 1};
    renderer_->BeginScene(clear);
    now_ += 16;
    return PaintShopProcess(*shop_, *renderer_, kFrame, input);
  }
  static MenuInput At(int32_t x, int32_t y, uint32_t flags = 0) {
    MenuInput in;
    in.mouse = std::make_pair(x, y);
    in.flags = flags;
    return in;
  }
  // A click: pressed for one frame, released on the next.
  void Click(int32_t x, int32_t y) {
    Frame(At(x, y, 0x10));
    Frame(At(x, y));
  }
  static MenuInput Key(bool enter, bool escape) {
    MenuInput in;
    in.enter = enter;
    in.escape = escape;
    return in;
  }
  void Press(bool enter, bool escape) {
    Frame(Key(enter, escape));
    Frame();
  }
  // The screen point inside decal pixel (x, y).
  int32_t SX(int32_t x) const { return shop_->canvasRect.x + 4 * x + 1; }
  int32_t SY(int32_t y) const { return shop_->canvasRect.y + shop_->canvasRect.h - 4 * y - 1; }
  int32_t Centre(const LayerRect& r, bool vertical) const { return vertical ? r.y + r.h / 2 : r.x + r.w / 2; }
  void ClickButton(int index) {
    const LayerRect& r = shop_->buttonRects[static_cast<size_t>(index)];
    Click(Centre(r, false), Centre(r, true));
  }
  uint8_t Texel(int32_t x, int32_t y) const {
    return shop_->ReadTexel(std::span<const uint8_t>(shop_->decalTexels, shop_->dataEnd), x, y);
  }
  // Renders the queued frame, keeps a copy when asked, and reads it back.
  ScreenSurface Shot(const std::string& name) {
    const fs::path shot = dir_ / (name + ".png");
    EXPECT_TRUE(renderer_->RenderAndPresent(shot, nullptr));
    if (const char* keep = std::getenv("BRACKWIND_KEEP_SCREENSHOTS")) {
      fs::copy_file(shot, fs::path(keep) / (name + ".png"), fs::copy_options::overwrite_existing);
    }
    ScreenSurface loaded(LoadPngFile(shot));
    return ScreenSurface(loaded ? SDL_ConvertSurface(loaded.get(), SDL_PIXELFORMAT_RGBA32) : nullptr);
  }
  static std::array<int, 3> Pixel(const ScreenSurface& s, int x, int y) {
    const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 4;
    return {p[0], p[1], p[2]};
  }

  static GpuWindow* window_;
  static SceneRenderer* renderer_;
  test::TempDir dir_{"paint-screen"};
  std::unique_ptr<ScopedCartridgeTables> tables_;
  std::unique_ptr<GameText> gameText_;
  std::unique_ptr<FontSet> fonts_;
  test::DecalCarFixture carFixture_ = test::BuildDecalCarFixture();
  MenuTextColours colours_;
  MenuLayer layer_;
  ControllerPak pak_{dir_ / "pak"};
  std::unique_ptr<PaintShop> shop_;
  uint64_t now_ = 1000;
};

GpuWindow* PaintShopScreenTest::window_ = nullptr;
SceneRenderer* PaintShopScreenTest::renderer_ = nullptr;

// The first frame opens the car on slot 2 and lays the screen out from the
// cartridge's rectangles; a pen-size click, a three-frame stroke, a save to
// the note store through the dialog, and leaving at once since nothing is
// unsaved any more.
TEST_F(PaintShopScreenTest, StrokeSaveAndLeave) {
  EXPECT_FALSE(Frame());
  ASSERT_TRUE(shop_->carOpen);
  EXPECT_EQ(shop_->slot, 2);
  EXPECT_EQ(shop_->tool, paint_tool::kPen);
  // The 16 x 8 decal at zoom 4, centred in the canvas area (300, 70, 256, 200).
  EXPECT_EQ(shop_->canvasRect.x, 396);
  EXPECT_EQ(shop_->canvasRect.y, 154);
  EXPECT_EQ(shop_->canvasRect.w, 64);
  EXPECT_EQ(shop_->canvasRect.h, 32);
  // The pen-size button under the canvas area, the toolbar beside it.
  EXPECT_EQ(shop_->buttonRects[0].y, 276);
  EXPECT_EQ(shop_->buttonRects[10].x, 334 + 74);
  EXPECT_EQ(shop_->buttonRects[10].y, 300 + 48);
  // Swatches show the slot's palette.
  const std::array<uint8_t, 4> c3 = ExpandRgba5551(shop_->car->PaletteColor(2, 3));
  EXPECT_EQ(shop_->swatches[3].r, c3[0]);

  // Pen size 0: the top band of the pen-size picture.
  Click(shop_->layoutRects[8].x + 4, shop_->layoutRects[8].y + 4);
  EXPECT_EQ(shop_->penSize, 0);

  const std::vector<uint8_t> before = shop_->car->SnapshotData();
  for (int32_t x = 1; x <= 3; ++x) Frame(At(SX(x), SY(1), 0x10));
  Frame(At(SX(3), SY(1)));
  EXPECT_EQ(shop_->undoStack.size(), 1u) << "one undo step a stroke";
  for (int32_t x = 0; x < 16; ++x) {
    for (int32_t y = 0; y < 8; ++y) {
      const uint8_t want = (y == 1 && x >= 1 && x <= 3) ? 3 : test::ConsoleTexel(carFixture_.data, carFixture_.texels[2], x, y, 16);
      EXPECT_EQ(Texel(x, y), want) << x << "," << y;
    }
  }
  ScreenSurface editor = Shot("paint-shop-editor");
  ASSERT_NE(editor, nullptr);

  // Within eight ticks the preview's overlay holds the stroke.
  for (int i = 0; i < 9; ++i) Frame(At(SX(3), SY(1)));
  {
    ScreenSurface png(LoadPngFile(dir_ / "paint-shop" / "image-2.png"));
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(png->format, SDL_PIXELFORMAT_INDEX8);
    ASSERT_EQ(png->w, 16);
    const auto* row1 = static_cast<const uint8_t*>(png->pixels) + png->pitch;
    for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(row1[x], Texel(x, 1)) << x;
  }

  // Save: the toolbar's save button, the question answered with Return.
  ClickButton(paint_tool::kSaveDecals);
  EXPECT_EQ(shop_->tool, paint_tool::kSaveDecals);
  Frame();
  ScreenSurface question = Shot("paint-shop-save-question");
  ASSERT_NE(question, nullptr);
  Press(true, false);
  for (int i = 0; i < 40 && shop_->tool == paint_tool::kSaveDecals; ++i) Frame();
  EXPECT_EQ(shop_->tool, paint_tool::kPen);
  EXPECT_EQ(shop_->pakResult, 0);
  const auto note = pak_.ReadNote("HEXFIELD DECALS");
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->size(), kDecalNoteBytes);
  // The note loads into a fresh copy of the car as it was painted.
  {
    DecalNotes other;
    other.pak = pak_;
    std::optional<DecalCar> fresh = LoadDecalCar(PackTreeRoot(dir_ / "cars" / "car03"));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->SnapshotData(), before);
    ASSERT_TRUE(other.LoadDecals(*fresh));
    // Every decal and the paint palette as painted (the body materials take
    // the palette's first colours on a load, so the rest is not compared).
    for (int s = 0; s < 10; ++s) {
      if (!fresh->HasImage(s)) continue;
      const DecalImage image = fresh->Image(s);
      for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
          const uint64_t at = fresh->TexelOffset(x, y, image.width);
          const uint8_t a = fresh->Texels(s)[at], b = shop_->car->Texels(s)[at];
          ASSERT_EQ((x & 1) == 0 ? a >> 4 : a & 15, (x & 1) == 0 ? b >> 4 : b & 15) << s << ": " << x << "," << y;
        }
      }
    }
    for (int c = 0; c < 16; ++c) EXPECT_EQ(fresh->PaletteColor(2, c), shop_->car->PaletteColor(2, c));
  }

  // Nothing unsaved: Escape leaves without a question.
  EXPECT_TRUE(Frame(Key(false, true)));
  EXPECT_FALSE(shop_->carOpen);
}

// With unsaved changes Escape asks first; Escape in the question goes back
// to the editor, Return leaves.
TEST_F(PaintShopScreenTest, LeavingWithChangesAsks) {
  Frame();
  Frame(At(SX(5), SY(5), 0x10));
  Frame(At(SX(5), SY(5)));
  EXPECT_FALSE(Frame(Key(false, true)));
  EXPECT_EQ(shop_->tool, paint_tool::kExit);
  EXPECT_FALSE(Frame());
  ScreenSurface dialog = Shot("paint-shop-exit-question");
  ASSERT_NE(dialog, nullptr);
  // The question's panel (grey 128 as the frame buffer shows it).
  EXPECT_EQ(Pixel(dialog, 440, 195), (std::array<int, 3>{132, 132, 132}));
  Press(false, true);
  EXPECT_EQ(shop_->tool, paint_tool::kPen);
  EXPECT_FALSE(Frame(Key(false, true)));
  EXPECT_FALSE(Frame());
  EXPECT_TRUE(Frame(Key(true, false)));
  EXPECT_FALSE(shop_->carOpen);
  // The next visit opens the car afresh, unpainted.
  EXPECT_FALSE(Frame());
  EXPECT_TRUE(shop_->carOpen);
  EXPECT_EQ(Texel(5, 5), test::ConsoleTexel(carFixture_.data, carFixture_.texels[2], 5, 5, 16));
}

// A double press opens a tool's style popup or a swatch's colour dialog
// only within 350 ms, by the clock the shop is given.
TEST_F(PaintShopScreenTest, DoublePresses) {
  Frame();
  const LayerRect& pen = shop_->buttonRects[paint_tool::kPen];
  struct Case {
    uint64_t gap;
    bool opens;
  };
  for (const Case& c : {Case{349, true}, Case{350, false}}) {
    SCOPED_TRACE(c.gap);
    now_ += 1000;
    Click(Centre(pen, false), Centre(pen, true));  // the pen is current already
    now_ += c.gap - 32;
    Click(Centre(pen, false), Centre(pen, true));
    EXPECT_EQ(shop_->mode == EditorMode::kStylePopup, c.opens);
    if (shop_->mode == EditorMode::kStylePopup) {
      Frame();
      ScreenSurface popup = Shot("paint-shop-pen-popup");
      ASSERT_NE(popup, nullptr);
      // Right toggles to the square pen; Return keeps it.
      MenuInput right;
      right.flags = 1;
      Frame(right);
      Frame();
      Press(true, false);
      EXPECT_NE(shop_->mode, EditorMode::kStylePopup);
      EXPECT_EQ(shop_->ToolStyle(paint_tool::kPen), 1);
    }
  }

  // Swatch 5 twice opens the colour dialog for colour 5; 5 then 6 does not.
  const LayerRect s5 = shop_->swatches[5].rect, s6 = shop_->swatches[6].rect;
  Click(Centre(s5, false), Centre(s5, true));
  Click(Centre(s6, false), Centre(s6, true));
  EXPECT_NE(shop_->mode, EditorMode::kColourDialog);
  EXPECT_EQ(shop_->colour, 6);
  Click(Centre(s5, false), Centre(s5, true));
  Click(Centre(s5, false), Centre(s5, true));
  ASSERT_EQ(shop_->mode, EditorMode::kColourDialog);
  EXPECT_EQ(shop_->colour, 5);

  // The pointer on the red bar sets red to twice its distance from the
  // bar's start (15 pixels: 30); OK records one undo step, and undo restores the colour.
  const uint16_t old = shop_->car->PaletteColor(2, 5);
  Frame(At(300, 194 + 8, 0x10));
  ScreenSurface dialog = Shot("paint-shop-colour-dialog");
  ASSERT_NE(dialog, nullptr);
  Frame(At(300, 194 + 8));
  EXPECT_EQ(shop_->swatches[5].r, 30);
  EXPECT_EQ(shop_->car->PaletteColor(2, 5) >> 11, 30 >> 3);
  const size_t steps = shop_->undoStack.size();
  // Off the bars: Return with the pointer on a bar would move that bar.
  Frame(At(300, 420));
  Press(true, false);
  EXPECT_NE(shop_->mode, EditorMode::kColourDialog);
  EXPECT_EQ(shop_->undoStack.size(), steps + 1);
  MenuInput undo;
  undo.undo = true;
  Frame(undo);
  EXPECT_EQ(shop_->car->PaletteColor(2, 5), old);
  EXPECT_EQ(shop_->swatches[5].r, ExpandRgba5551(old)[0]);
}

// Slot 0 picked from its thumbnail, mirrored into slot 1 through the
// dialog; then clearing every slot to the body colour is one undo step.
TEST_F(PaintShopScreenTest, MirrorThenClearAllAndUndo) {
  Frame();
  const std::vector<uint8_t> opened = shop_->car->SnapshotData();
  const LayerRect thumb = shop_->slotRects[0];
  Click(Centre(thumb, false), Centre(thumb, true));
  EXPECT_EQ(shop_->slot, 0);
  EXPECT_TRUE(shop_->mirrorApplicable);
  for (int i = 0; i < 20 && shop_->slotChanged; ++i) Frame();  // the preview turns to the slot
  ClickButton(paint_tool::kMirrorFlip);
  ASSERT_EQ(shop_->tool, paint_tool::kMirrorFlip);
  Frame();
  ScreenSurface dialog = Shot("paint-shop-mirror-dialog");
  ASSERT_NE(dialog, nullptr);
  Press(true, false);
  EXPECT_EQ(shop_->slot, 1);
  EXPECT_EQ(shop_->tool, paint_tool::kPen);
  const std::span<const uint8_t> data(carFixture_.data);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      EXPECT_EQ(Texel(15 - x, y), test::ConsoleTexel(data, carFixture_.texels[0], x, y, 16)) << x << "," << y;
    }
  }

  ClickButton(paint_tool::kClear);
  ASSERT_EQ(shop_->tool, paint_tool::kClear);
  Frame(At(425, 200));  // the fourth option: every decal to the body colour
  EXPECT_EQ(shop_->ToolStyle(paint_tool::kClear), 3);
  Press(true, false);
  EXPECT_EQ(shop_->tool, paint_tool::kPen);
  for (int s : {0, 1, 2, 3, 4, 6, 7}) {
    shop_->SelectSlot(s);
    const DecalImage image = shop_->car->Image(s);
    for (int32_t y = 0; y < image.height; ++y) {
      for (int32_t x = 0; x < image.width; ++x) ASSERT_EQ(Texel(x, y), 0) << s << ": " << x << "," << y;
    }
  }
  shop_->SelectSlot(shop_->slot);
  MenuInput undo;
  undo.undo = true;
  Frame(undo);
  Frame();
  MenuInput again = undo;
  Frame(again);
  EXPECT_EQ(shop_->car->SnapshotData(), opened) << "two undo steps: the clear, then the mirror";
}

// The text stamp: a press on the canvas opens the letter panel (text input
// wanted), typed letters and Return start placing, a press stamps.
TEST_F(PaintShopScreenTest, TextStampTypedAndPlaced) {
  Frame();
  ClickButton(paint_tool::kText);
  ASSERT_EQ(shop_->tool, paint_tool::kText);
  Click(SX(2), SY(2));
  EXPECT_TRUE(shop_->stampTyping);
  EXPECT_TRUE(shop_->IsTypingText());
  MenuInput typed;
  typed.text = "ab";
  Frame(typed);
  EXPECT_EQ(shop_->textCharacters, "AB");
  Frame();
  ScreenSurface panel = Shot("paint-shop-letter-panel");
  ASSERT_NE(panel, nullptr);
  typed.text = "\r";
  Frame(typed);
  EXPECT_FALSE(shop_->IsTypingText());
  EXPECT_TRUE(shop_->strokeActive);
  const std::vector<uint8_t> before = shop_->car->SnapshotData();
  Frame(At(SX(1), SY(1)));
  Frame(At(SX(1), SY(1), 0x10));
  EXPECT_FALSE(shop_->stampTyping);
  EXPECT_NE(shop_->car->SnapshotData(), before);
  // Every ink column of the box glyphs lands in the current colour.
  int painted = 0;
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 16; ++x) painted += Texel(x, y) == shop_->colour ? 1 : 0;
  }
  EXPECT_GT(painted, 8);
}

// An extra's pictures are picked from the numbered boxes; the canvas zoom
// halves until a picture fits the canvas area (256 x 200), never below 1.
TEST_F(PaintShopScreenTest, ExtraPicturesFitTheCanvas) {
  test::WriteExtraFixture(dir_ / "extras" / "beach-ball",
                          {test::PatternPicture(80, 51, 1), test::PatternPicture(32, 125, 2), test::PatternPicture(24, 8, 3)});
  shop_->SetCar(0, PackTreeRoot(dir_ / "extras" / "beach-ball"));
  Frame();
  ASSERT_TRUE(shop_->carOpen);
  ASSERT_TRUE(shop_->car->IsExtra());
  struct Case {
    int picture;
    int32_t zoom;
  };
  for (const Case& c : {Case{0, 2}, Case{1, 1}, Case{2, 4}}) {
    SCOPED_TRACE(c.picture);
    const LayerRect box = shop_->SlotRect(c.picture);
    EXPECT_EQ(box.x, 100 + 30 * c.picture);
    Click(Centre(box, false), Centre(box, true));
    for (int i = 0; i < 20 && shop_->slotChanged; ++i) Frame();
    EXPECT_EQ(shop_->slot, c.picture);
    EXPECT_EQ(shop_->zoom, c.zoom);
    EXPECT_EQ(shop_->canvasRect.w, c.zoom * shop_->decalWidth);
    EXPECT_EQ(shop_->canvasRect.x, 300 + ((256 - c.zoom * shop_->decalWidth) >> 1));
  }
  Frame();
  ScreenSurface extra = Shot("paint-shop-extra");
  ASSERT_NE(extra, nullptr);
}

// Colour 0 is the body colour: setting it sets colour 1 to half its
// channels. Colour 1 is the body's dark shade: its bars stop at 127 and it
// drives colour 0 (twice its channels). Both go to the body materials. A
// held button on a bar at the value's own place nudges it by one and back.
TEST_F(PaintShopScreenTest, BodyColoursAreLinked) {
  Frame();
  const LayerRect s0 = shop_->swatches[0].rect;
  Click(Centre(s0, false), Centre(s0, true));
  Click(Centre(s0, false), Centre(s0, true));
  ASSERT_EQ(shop_->mode, EditorMode::kColourDialog);
  Frame(At(415, 194 + 8, 0x10));
  EXPECT_EQ(shop_->swatches[0].r, 255);
  EXPECT_EQ(shop_->swatches[1].r, 127);
  EXPECT_EQ(shop_->car->PaletteColor(2, 1) >> 11, 127 >> 3);
  EXPECT_EQ(shop_->car->PaletteColor(10, 0), shop_->car->PaletteColor(2, 0));
  EXPECT_EQ(shop_->car->PaletteColor(10, 1), shop_->car->PaletteColor(2, 1));
  Frame(At(300, 420));
  Press(true, false);
  ASSERT_NE(shop_->mode, EditorMode::kColourDialog);

  const LayerRect s1 = shop_->swatches[1].rect;
  Click(Centre(s1, false), Centre(s1, true));
  Click(Centre(s1, false), Centre(s1, true));
  ASSERT_EQ(shop_->mode, EditorMode::kColourDialog);
  Frame(At(415, 194 + 8, 0x10));
  EXPECT_EQ(shop_->swatches[1].r, 127);
  EXPECT_EQ(shop_->swatches[0].r, 255);
  EXPECT_EQ(shop_->car->PaletteColor(2, 0) >> 11, 31);
  EXPECT_EQ(shop_->car->PaletteColor(10, 0), shop_->car->PaletteColor(2, 0));
  EXPECT_EQ(shop_->car->PaletteColor(10, 1), shop_->car->PaletteColor(2, 1));
  // Green: the first frame moves it to 40, then held at 40 it goes 41, 40.
  std::vector<int> greens;
  for (int i = 0; i < 3; ++i) {
    Frame(At(285 + 40, 216 + 8, 0x10));
    greens.push_back(shop_->swatches[1].g);
  }
  EXPECT_EQ(greens, (std::vector<int>{40, 41, 40}));
  EXPECT_EQ(shop_->colourChannel, 1);
  // Cancel restores the colour and its partner.
  Frame(At(300, 420));
  const std::array<uint8_t, 3> before = shop_->colourBeforeEdit;
  Press(false, true);
  EXPECT_NE(shop_->mode, EditorMode::kColourDialog);
  EXPECT_EQ(shop_->swatches[1].r, before[0]);
  EXPECT_EQ(shop_->swatches[1].g, before[1]);
}

// Cancelling the colour dialog, with or without an edit, leaves the car,
// the swatches and the undo history as the dialog found them: nothing is
// unsaved afterwards.
TEST_F(PaintShopScreenTest, CancellingTheColourDialogChangesNothing) {
  Frame();
  const std::vector<uint8_t> opened = shop_->car->SnapshotData();
  auto shown = [this] {
    std::vector<std::array<uint8_t, 3>> out;
    for (const PaintSwatch& s : shop_->swatches) out.push_back({s.r, s.g, s.b});
    return out;
  };
  const auto swatches = shown();
  struct Case {
    int colour;
    bool edit;
  };
  for (const Case c : {Case{0, false}, Case{0, true}, Case{1, true}, Case{5, true}}) {
    SCOPED_TRACE(testing::Message() << c.colour << (c.edit ? " edited" : " untouched"));
    now_ += 1000;
    const LayerRect s = shop_->swatches[static_cast<size_t>(c.colour)].rect;
    Click(Centre(s, false), Centre(s, true));
    Click(Centre(s, false), Centre(s, true));
    ASSERT_EQ(shop_->mode, EditorMode::kColourDialog);
    if (c.edit) {
      Frame(At(285, 194 + 8, 0x10));  // red to 0
      Frame(At(300, 420));
      EXPECT_NE(shop_->car->SnapshotData(), opened);
    }
    Press(false, true);
    EXPECT_NE(shop_->mode, EditorMode::kColourDialog);
    EXPECT_EQ(shop_->car->SnapshotData(), opened);
    EXPECT_EQ(shown(), swatches);
    EXPECT_TRUE(shop_->undoStack.empty());
  }
  // Nothing to save: Escape leaves without a question.
  EXPECT_TRUE(Frame(Key(false, true)));
}

// B on the canvas picks the colour under the cursor while it is held;
// off the canvas it picks nothing, and during an operation it ends the
// operation instead.
TEST_F(PaintShopScreenTest, BButtonPicksTheColourUnderTheCursor) {
  Frame();
  shop_->WriteTexel(4, 4, 9);
  ASSERT_NE(shop_->colour, 9);
  Frame(At(SX(4), SY(4), 0x20));
  EXPECT_EQ(shop_->colour, 9);
  EXPECT_TRUE(shop_->picking);
  Frame(At(SX(4), SY(4)));
  EXPECT_FALSE(shop_->picking);

  shop_->colour = 3;
  Frame(At(100, 400, 0x20));
  EXPECT_EQ(shop_->colour, 3);
  EXPECT_FALSE(shop_->picking);

  ClickButton(paint_tool::kLine);
  ASSERT_EQ(shop_->tool, paint_tool::kLine);
  Click(SX(2), SY(2));
  ASSERT_TRUE(shop_->strokeActive);
  Frame(At(SX(4), SY(4), 0x20));
  EXPECT_EQ(shop_->colour, 3);
  EXPECT_FALSE(shop_->picking);
  EXPECT_FALSE(shop_->strokeActive);
}

// Every slot's hit rectangle lies inside its thumbnail by the slot's own
// insets, edges included; slots 1, 3 and 7 show the pictures of 0, 2 and 6;
// each thumbnail is tinted by whether it is current, painted or empty.
TEST_F(PaintShopScreenTest, SlotRectanglesAndThumbnails) {
  Frame();
  constexpr std::array<std::array<int32_t, 4>, 10> kInsets = {
      {{5, 2, 10, 4}, {5, 2, 10, 4}, {4, 1, 9, 4}, {4, 1, 9, 4}, {6, 4, 12, 8},
       {4, 2, 8, 4}, {2, 2, 6, 4}, {2, 2, 6, 4}, {2, 2, 4, 4}, {4, 2, 8, 4}}};
  const auto& queue = renderer_->Queue();
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const LayerImage& thumb = *shop_->slotImages[i];
    const auto& [a, b, c, e] = kInsets[i];
    const LayerRect& r = shop_->slotRects[i];
    EXPECT_EQ(std::tie(r.x, r.y, r.w, r.h), std::make_tuple(thumb.x + a, thumb.y + b, thumb.width - c, thumb.height - e));
    const std::array<uint8_t, 3> tint = i == shop_->slot ? std::array<uint8_t, 3>{32, 200, 255}
                                        : shop_->car->HasImage(static_cast<int>(i)) ? std::array<uint8_t, 3>{32, 16, 255}
                                                                                    : std::array<uint8_t, 3>{48, 48, 48};
    int drawn = 0;
    for (const DrawItem& item : queue) {
      const auto* flat = std::get_if<FlatDraw>(&item);
      if (flat == nullptr || thumb.texture == nullptr || flat->style.texture != thumb.texture.get()) continue;
      ++drawn;
      for (size_t k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(flat->style.prim[k], tint[k] / 255.0f) << k;
    }
    EXPECT_EQ(drawn, 1);
  }
  for (size_t i : {1u, 3u, 7u}) EXPECT_EQ(shop_->slotImages[i]->texels, shop_->slotImages[i - 1]->texels) << i;
  EXPECT_NE(shop_->slotImages[5]->texels, shop_->slotImages[4]->texels);

  // Slot 0's rectangle: one pixel beyond its corner misses, the corner hits.
  ASSERT_TRUE(shop_->car->HasImage(0));
  const LayerRect r0 = shop_->slotRects[0];
  Click(r0.x + r0.w + 1, r0.y + r0.h + 1);
  EXPECT_EQ(shop_->slot, 2);
  Click(r0.x + r0.w, r0.y + r0.h);
  EXPECT_EQ(shop_->slot, 0);
}

// Each note error names what failed, loading and saving apart.
TEST_F(PaintShopScreenTest, NoteErrorsNameWhatFailed) {
  Frame();
  // The quads of the last text a drawing call queues.
  auto textQuads = [this](const std::function<void()>& draw) -> uint64_t {
    const float clear[4] = {0, 0, 0, 1};
    renderer_->BeginScene(clear);
    shop_->layer->BeginFrame(*renderer_);
    draw();
    shop_->layer->FlushQuads();
    uint64_t quads = 0;
    for (const DrawItem& item : renderer_->Queue()) {
      const auto* flat = std::get_if<FlatDraw>(&item);
      if (flat != nullptr && flat->style.texture != nullptr) quads = flat->quadCount;
    }
    EXPECT_TRUE(renderer_->RenderAndPresent(std::nullopt, nullptr));
    return quads;
  };
  struct Case {
    int32_t code;
    DecalNoteDirection direction;
    const char* key;
  };
  const Case cases[] = {
      {kPakWriteFailed, DecalNoteDirection::kLoad, "n64.paintShop.readFailed"},
      {kPakWriteFailed, DecalNoteDirection::kSave, "n64.paintShop.writeFailed"},
      {kPakNoNote, DecalNoteDirection::kLoad, "n64.paintShop.decalsNotFound"},
      {kPakNoNote, DecalNoteDirection::kSave, "n64.paintShop.saveFailed"},
      {kPakTransferFailed, DecalNoteDirection::kLoad, "n64.paintShop.loadTransferFailed"},
      {kPakTransferFailed, DecalNoteDirection::kSave, "n64.paintShop.saveTransferFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    for (const bool fromCarSelect : {false, true}) {
      const uint64_t shown = textQuads([&] { shop_->Notes().ShowError(c.code, c.direction, fromCarSelect); });
      EXPECT_GT(shown, 0u);
      EXPECT_EQ(shown, textQuads([&] { shop_->layer->DrawText(LookupGameText(c.key), 0, 0); }));
    }
  }
}

// A note dialog's error stays on screen until it is confirmed, then the
// editor's tool comes back.
TEST_F(PaintShopScreenTest, LoadWithoutANoteShowsItsError) {
  Frame();
  ClickButton(paint_tool::kLoadDecals);
  ASSERT_EQ(shop_->tool, paint_tool::kLoadDecals);
  Press(true, false);
  for (int i = 0; i < 20 && shop_->pakResult == 0; ++i) Frame();
  EXPECT_EQ(shop_->pakResult, kPakNoNote);
  Frame();
  Frame();
  EXPECT_EQ(shop_->pakResult, kPakNoNote) << "shown until confirmed";
  ScreenSurface error = Shot("paint-shop-note-error");
  ASSERT_NE(error, nullptr);
  Press(true, false);
  EXPECT_EQ(shop_->pakResult, 0);
  EXPECT_EQ(shop_->tool, paint_tool::kPen);
}

// The clear dialog of an extra shows the extra's current picture itself,
// for any of its up to twenty pictures.
TEST_F(PaintShopScreenTest, ClearDialogShowsTheExtrasOwnPicture) {
  auto solid = [](uint8_t r, uint8_t g, uint8_t b) {
    test::PngImage image;
    image.width = image.height = 32;
    for (int i = 0; i < 32 * 32; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
    return image;
  };
  std::vector<test::PngImage> pictures;
  for (int i = 0; i < 20; ++i) pictures.push_back(i == 10 ? solid(255, 0, 0) : i == 19 ? solid(0, 255, 0) : solid(128, 128, 128));
  test::WriteExtraFixture(dir_ / "extras" / "helmet", pictures);
  shop_->SetCar(0, PackTreeRoot(dir_ / "extras" / "helmet"));
  Frame();
  ASSERT_TRUE(shop_->carOpen);
  ASSERT_EQ(shop_->car->ImageCount(), 20);
  struct Case {
    int picture;
    std::array<int, 3> colour;
  };
  for (const Case& c : {Case{10, {255, 0, 0}}, Case{19, {0, 255, 0}}}) {
    SCOPED_TRACE(c.picture);
    const LayerRect box = shop_->SlotRect(c.picture);
    Click(Centre(box, false), Centre(box, true));
    ASSERT_EQ(shop_->slot, c.picture);
    ClickButton(paint_tool::kClear);
    ASSERT_EQ(shop_->tool, paint_tool::kClear);
    Frame(At(100, 440));
    Frame();
    ScreenSurface dialog = Shot("paint-shop-extra-clear-" + std::to_string(c.picture + 1));
    ASSERT_NE(dialog, nullptr);
    // Entries 0 and 1 hold the picture at half its size, centred.
    for (const int32_t left : {185, 255}) {
      const auto got = Pixel(dialog, left + 30, 172 + 39);
      for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.colour[k], 10) << left << " channel " << k;
    }
    Press(false, true);
    ASSERT_EQ(shop_->tool, paint_tool::kPen);
  }
}

// Loading an extra's note brings its palette onto the swatches too.
TEST_F(PaintShopScreenTest, LoadingAnExtrasNoteRefreshesTheSwatches) {
  test::WriteExtraFixture(dir_ / "extras" / "cupra",
                          {test::PatternPicture(16, 8, 1), test::PatternPicture(8, 8, 2), test::PatternPicture(8, 4, 3)});
  shop_->SetCar(0, PackTreeRoot(dir_ / "extras" / "cupra"));
  Frame();
  ASSERT_TRUE(shop_->carOpen);
  ASSERT_TRUE(shop_->car->IsExtra());
  const int opened = static_cast<int>(shop_->openedSlot);
  ClickButton(paint_tool::kSaveDecals);
  Press(true, false);
  for (int i = 0; i < 40 && shop_->tool == paint_tool::kSaveDecals; ++i) Frame();
  ASSERT_EQ(shop_->tool, paint_tool::kPen);
  ASSERT_EQ(shop_->pakResult, 0);
  const uint16_t saved = shop_->car->PaletteColor(opened, 5);
  // Colour 5 edited after the save.
  shop_->SetSwatchColour(5, 255, 0, 0);
  shop_->RefreshSwatches();
  ASSERT_NE(shop_->car->PaletteColor(opened, 5), saved);
  ClickButton(paint_tool::kLoadDecals);
  Press(true, false);
  for (int i = 0; i < 40 && shop_->tool == paint_tool::kLoadDecals; ++i) Frame();
  ASSERT_EQ(shop_->tool, paint_tool::kPen);
  ASSERT_EQ(shop_->pakResult, 0);
  EXPECT_EQ(shop_->car->PaletteColor(opened, 5), saved);
  const std::array<uint8_t, 4> want = ExpandRgba5551(saved);
  EXPECT_EQ(std::tie(shop_->swatches[5].r, shop_->swatches[5].g, shop_->swatches[5].b),
            std::tie(want[0], want[1], want[2]));
}

// Car select's load dialog on the layer: without a note it ends, once its
// error is confirmed, unloaded; with the note the editor saved it loads.
TEST_F(PaintShopScreenTest, CarSelectLoadDialog) {
  std::optional<DecalCar> car = LoadDecalCar(PackTreeRoot(dir_ / "cars" / "car03"));
  ASSERT_TRUE(car.has_value());
  DecalNoteDialog dialog(pak_, shop_->layer, shop_->scene);
  auto run = [&](int frames, const MenuInput& input = {}) {
    bool finished = false, loaded = false;
    for (int i = 0; i < frames && !finished; ++i) {
      const float clear[4] = {0, 0, 0, 1};
      renderer_->BeginScene(clear);
      loaded = dialog.Process(*renderer_, kFrame, i == frames - 1 ? input : MenuInput{}, *car, finished);
    }
    return std::make_pair(finished, loaded);
  };
  EXPECT_EQ(run(30), std::make_pair(false, false));
  EXPECT_EQ(dialog.result, kPakNoNote);
  EXPECT_EQ(run(1, Key(true, false)), std::make_pair(true, false));

  // The editor paints slot 2 and saves.
  Frame();
  Frame(At(SX(4), SY(4), 0x10));
  Frame(At(SX(4), SY(4)));
  ClickButton(paint_tool::kSaveDecals);
  Press(true, false);
  for (int i = 0; i < 40 && shop_->tool == paint_tool::kSaveDecals; ++i) Frame();
  ASSERT_TRUE(pak_.ReadNote("HEXFIELD DECALS").has_value());
  EXPECT_EQ(run(40), std::make_pair(true, true));
  const std::span<const uint8_t> texels(car->Texels(2), car->DataEnd());
  EXPECT_EQ(shop_->ReadTexel(texels, 4, 4), Texel(4, 4));
  EXPECT_EQ(Texel(4, 4), shop_->colour);
}

// The pad moves the cursor: the stick six pixels a frame on the canvas and
// twelve off it, the D-pad one; it stays within 31-609 x 22-458.
TEST_F(PaintShopScreenTest, PadMovesTheCursor) {
  Frame();
  struct Case {
    int32_t x, y;
    float stickX, stickY;
    uint32_t flags;
    int32_t wantX, wantY;
  };
  const Case cases[] = {
      {SX(2), SY(2), 1.0f, 0.0f, 0, SX(2) + 6, SY(2)},
      {100, 400, 1.0f, 0.0f, 0, 112, 400},
      {100, 400, 0.0f, 1.0f, 0, 100, 388},
      {100, 400, 0.0f, 0.0f, 0x200, 101, 400},
      {100, 400, 0.0f, 0.0f, 0x400, 100, 401},
      {608, 457, 1.0f, -1.0f, 0, 609, 458},
      {32, 23, -1.0f, 1.0f, 0, 31, 22},
  };
  for (const Case& c : cases) {
    Frame(At(c.x, c.y));
    MenuInput in;
    in.stickX = c.stickX;
    in.stickY = c.stickY;
    in.flags = c.flags;
    Frame(in);
    EXPECT_EQ(shop_->PointerX(), c.wantX) << c.x << "," << c.y;
    EXPECT_EQ(shop_->PointerY(), c.wantY) << c.x << "," << c.y;
  }
}

// The layer's texts, as the front end's note screens use them: queued
// rectangles go first, the text takes the shared override's colours (top
// from values 4-6, bottom from 1-3), and the buttons' labels and pictures
// follow in call order.
TEST_F(PaintShopScreenTest, TextsFollowTheRectanglesInTheSharedColours) {
  const float clear[4] = {0, 0, 0, 1};
  renderer_->BeginScene(clear);
  shop_->layer->BeginFrame(*renderer_);
  shop_->layer->FillRect(10, 10, 20, 20, 255, 0, 0);
  EXPECT_EQ(shop_->layer->SetTextStyle(1, 2, 3, 4, 5, 6), 6u);
  EXPECT_TRUE(colours_.set);
  EXPECT_EQ(colours_.values, (std::array<uint32_t, 6>{1, 2, 3, 4, 5, 6}));
  shop_->layer->SetTextColours(1);
  shop_->layer->DrawText("AB", 40, 40);
  shop_->layer->DrawSelectCancel(300, 340);
  shop_->layer->FlushQuads();
  const auto& queue = renderer_->Queue();
  ASSERT_GE(queue.size(), 4u);
  const auto& rect = std::get<FlatDraw>(queue[0]);
  EXPECT_EQ(rect.style.texture, nullptr);
  EXPECT_EQ(rect.quadCount, 1u);
  const auto& text = std::get<FlatDraw>(queue[1]);
  EXPECT_NE(text.style.texture, nullptr);
  EXPECT_FLOAT_EQ(text.style.prim[1], 245.0f / 255.0f);  // top: yellow
  EXPECT_FLOAT_EQ(text.style.prim[2], 0.0f);
  EXPECT_FLOAT_EQ(text.style.env[2], 1.0f);  // bottom: white
  // The SELECT and CANCEL pictures are the last two draws.
  const auto& select = std::get<FlatDraw>(queue[queue.size() - 2]);
  const auto& cancel = std::get<FlatDraw>(queue.back());
  EXPECT_EQ(select.style.texture, shop_->layer->selectButtonImage->texture.get());
  EXPECT_EQ(cancel.style.texture, shop_->layer->cancelButtonImage->texture.get());
  ScreenSurface frame = Shot("paint-shop-layer-texts");
  ASSERT_NE(frame, nullptr);
}

}  // namespace
}  // namespace brackwind
