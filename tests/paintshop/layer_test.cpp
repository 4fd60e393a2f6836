// The paint shop's own drawings on the 2-D layer, on a real renderer under
// Xvfb: the mirror dialog and the canvas, as screenshots.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>

#include "paintshop/paint_shop.h"
#include "render/gpu_window.h"
#include "render/menu_scene_view.h"
#include "render/scene_renderer.h"
#include "sdl/png_io.h"
#include "sdl/video_options.h"
#include "convert/texture_png.h"
#include "support/decal_car_fixture.h"
#include "support/gpu_test.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

// Checks paint shop drawing by reading pixels back from a real render. Each test opens a window
// and renderer, sets the shop's state directly, and starts a scene and a layer frame. It then lets
// the shop draw, flushes the layer's quads and saves the result as a PNG. That PNG is reloaded as
// RGBA bytes and compared at a few chosen points with a tolerance per channel. The 640 x 480 size
// matches the 4:3 projection, and the probes use the same coordinates as the shop's drawing.
constexpr int kW = 640, kH = 480;

using PaintShopLayer = test::GpuTest;

TEST_F(PaintShopLayer, MirrorFlipDialogOnScreen) {
  {
    auto window = OpenGpuWindow("paint shop dialog", test::GpuTestOptions(kW, kH));
    ASSERT_NE(window, nullptr);
    auto renderer = SceneRenderer::Create(*window, true);
    ASSERT_NE(renderer, nullptr);
    PaintShop shop;
    LayerImage icon;
    // The shop stores only the address, so the icon has to live until the dialog has been drawn.
    shop.toolIcons[7] = &icon;
    shop.tool = paint_tool::kMirrorFlip;
    shop.strokeActive = true;
    // The pointer on FLIP V highlights its frame.
    shop.mouseX = 420;
    shop.mouseY = 210;
    shop.mouseMoved = true;
    const float clear[4] = {0, 0, 0, 1};
    renderer->BeginScene(clear);
    shop.layer->BeginFrame(*renderer, MakeScreenProjection(4.0f / 3.0f));
    shop.RunMirrorFlipDialog();
    shop.layer->FlushQuads();
    // The selection was never set here: the dialog derives it from the pointer at (420, 210), and
    // the highlight probed below depends on it.
    EXPECT_EQ(shop.optionSelection, 2);
    test::TempDir dir("paint-dialog");
    const auto shot = dir / "dialog.png";
    ASSERT_TRUE(renderer->RenderAndPresent(shot, nullptr));
    // Copied out here because the shot lies in the test's temporary directory.
    if (const char* keep = std::getenv("BRACKWIND_KEEP_SCREENSHOTS")) {
      std::filesystem::copy_file(shot, std::filesystem::path(keep) / "paint-shop-mirror-dialog.png",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    SDL_Surface* loaded = LoadPngFile(shot);
    ASSERT_NE(loaded, nullptr);
    // RGBA32 fixes the byte order as R, G, B, A on any machine, which the pixel lookup below
    // relies on.
    SDL_Surface* frame = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(loaded);
    ASSERT_NE(frame, nullptr);
    auto at = [&frame](int x, int y) {
      // Rows are stepped by pitch, in bytes, since a surface may pad its rows beyond width * 4.
      const uint8_t* p = static_cast<const uint8_t*>(frame->pixels) + y * frame->pitch + x * 4;
      return std::array<int, 3>{p[0], p[1], p[2]};
    };
    struct Probe {
      const char* what;
      int x, y;
      std::array<int, 3> want;
    };
    const Probe probes[] = {
        {"panel fill", 200, 160, {132, 132, 132}},
        {"FLIP V's frame, highlighted", 379, 210, {33, 206, 255}},
        {"MIRROR's frame, dark", 171, 210, {33, 33, 33}},
        {"inside a frame, the panel", 320, 210, {132, 132, 132}},
        {"outside the panel", 100, 100, {0, 0, 0}},
    };
    for (const Probe& p : probes) {
      const auto got = at(p.x, p.y);
      bool close = true;
      // Every channel must be within 8 of its target, so a wanted 132 accepts 124 to 140.
      for (size_t i = 0; i < 3; ++i) close = close && std::abs(got[i] - p.want[i]) <= 8;
      EXPECT_TRUE(close) << p.what << ": " << got[0] << "," << got[1] << "," << got[2];
    }
    SDL_DestroySurface(frame);
    renderer.reset();
    window.reset();
  }
}

TEST_F(PaintShopLayer, CanvasShowsTheDecalInItsColours) {
  {
    auto window = OpenGpuWindow("paint shop canvas", test::GpuTestOptions(kW, kH));
    ASSERT_NE(window, nullptr);
    auto renderer = SceneRenderer::Create(*window, true);
    ASSERT_NE(renderer, nullptr);
    test::TempDir dir("paint-canvas");
    test::BuildDecalCarFixture().Write(dir / "car");
    PaintShop shop;
    shop.car = LoadDecalCar(PackTreeRoot(dir / "car"));
    ASSERT_TRUE(shop.car);
    shop.slot = 2;
    // WriteTexel takes no slot, so the slot has to be selected before the pattern is written.
    shop.SelectSlot(2);
    // Slot 2 (16 x 8): the left half colour 5, the right half colour 9, and
    // the bottom row colour 12.
    for (int32_t y = 0; y < 8; ++y) {
      // Row 0 is tested first, so it is colour 12 across both halves: (3, 0) gives 12, (3, 5)
      // gives 5.
      for (int32_t x = 0; x < 16; ++x) shop.WriteTexel(x, y, y == 0 ? 12 : x < 8 ? 5 : 9);
    }
    const float clear[4] = {0, 0, 0, 1};
    renderer->BeginScene(clear);
    shop.layer->BeginFrame(*renderer, MakeScreenProjection(4.0f / 3.0f));
    // 16 x 8 texels over 160 x 80 make each texel 10 pixels square.
    shop.DrawCanvas({100, 100, 160, 80});
    shop.layer->FlushQuads();
    // The whole decal goes to the layer as one texture.
    EXPECT_EQ(shop.layer->frameTextures.size(), 1u);
    const auto shot = dir / "canvas.png";
    ASSERT_TRUE(renderer->RenderAndPresent(shot, nullptr));
    if (const char* keep = std::getenv("BRACKWIND_KEEP_SCREENSHOTS")) {
      std::filesystem::copy_file(shot, std::filesystem::path(keep) / "paint-shop-canvas.png",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    SDL_Surface* loaded = LoadPngFile(shot);
    ASSERT_NE(loaded, nullptr);
    SDL_Surface* frame = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(loaded);
    ASSERT_NE(frame, nullptr);
    auto at = [&frame](int x, int y) {
      const uint8_t* p = static_cast<const uint8_t*>(frame->pixels) + y * frame->pitch + x * 4;
      return std::array<int, 3>{p[0], p[1], p[2]};
    };
    auto want = [&shop](int colour) {
      // Expected colours come from the car's own palette for slot 2, so they follow the fixture.
      const auto c = ExpandRgba5551(shop.car->PaletteColor(2, colour));
      return std::array<int, 3>{c[0], c[1], c[2]};
    };
    struct Probe {
      const char* what;
      int x, y;
      std::array<int, 3> want;
    };
    // x 130 is column (130 - 100) / 10 = 3, in the left half; x 230 is column 13, in the right. y
    // 176 falls in the eighth row from the top, which is texel row 0, because decal rows count
    // upwards.
    const Probe probes[] = {
        {"left half", 130, 120, want(5)},
        {"right half", 230, 120, want(9)},
        {"bottom row at the canvas's bottom", 180, 176, want(12)},
        {"outside the canvas", 90, 120, {0, 0, 0}},
    };
    for (const Probe& p : probes) {
      const auto got = at(p.x, p.y);
      bool close = true;
      for (size_t i = 0; i < 3; ++i) close = close && std::abs(got[i] - p.want[i]) <= 10;
      EXPECT_TRUE(close) << p.what << ": " << got[0] << "," << got[1] << "," << got[2] << " want " << p.want[0] << ","
                         << p.want[1] << "," << p.want[2];
    }
    SDL_DestroySurface(frame);
    // The shop outlives the renderer reset below, so the textures its layer holds are released
    // first.
    shop.layer->frameTextures.clear();
    renderer.reset();
    window.reset();
  }
}

}  // namespace
}  // namespace brackwind
