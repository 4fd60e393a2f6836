// Text on screen: fixture fonts written as PNG files and fonts.json, loaded
// onto the GPU, "A%ryB 100%%" drawn by the scene renderer under Xvfb with the
// validation layer on, and the presented frame's screenshot read back. A
// keeps the default gradient, B and what follows it run from red to yellow,
// and the "%%" draws the "%" glyph (whose right half is transparent). The
// wipe bars of a half-closed wipe are checked on screen the same way.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <nlohmann/json.hpp>

#include "render/menu_scene_view.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"
#include "sdl/png_io.h"
#include "sdl/video_options.h"
#include "support/gpu_test.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

constexpr int kW = 320;
constexpr int kH = 240;

// The gradient's 40 rows fall from 255 to 0.
int GradientRow(int row) { return (255 * (39 - row) + 19) / 39; }

void SaveRgba(const std::filesystem::path& path, int w, int h, auto&& pixel) {
  SDL_Surface* surface = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(surface, nullptr);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::array<uint8_t, 4> p = pixel(x, y);
      std::memcpy(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch + x * 4, p.data(), 4);
    }
  }
  ASSERT_TRUE(SavePng(surface, path));
  SDL_DestroySurface(surface);
}

// Glyphs A, B, % in row 0 and 1, 0 in row 1; each spans 21 sheet pixels
// (starts 20 apart, inclusive ends) of a 40-pixel cell.
void WriteFixtureFonts(const std::filesystem::path& dir) {
  SaveRgba(dir / "sheet.png", 128, 80, [](int x, int y) -> std::array<uint8_t, 4> {
    const bool percentRightHalf = y < 40 && x > 50 && x <= 60;
    return percentRightHalf ? std::array<uint8_t, 4>{0, 0, 0, 0} : std::array<uint8_t, 4>{255, 255, 255, 255};
  });
  for (const char* name : {"gradient.png", "shadow.png"}) {
    SaveRgba(dir / name, 8, 40, [](int, int y) -> std::array<uint8_t, 4> {
      const auto v = static_cast<uint8_t>(GradientRow(y));
      return {v, v, v, 255};
    });
  }
  const std::string face =
      R"({"cell": 40, "padding": 1, "glyphStarts": [0, 20, 40, 60, 80, 100], "image": "sheet.png",
          "gradient": "gradient.png", "shadowGradient": "shadow.png"})";
  test::WriteFile(dir / "fonts.json", R"({"glyphs": {"65": 0, "66": 1, "37": 2, "49": 3, "48": 4},
      "firstRowGlyphs": 3, "large": )" + face + R"(, "small": )" + face + "}");
}

std::array<float, 3> Expected(std::array<float, 3> top, std::array<float, 3> bottom, int cellRow) {
  const float g = static_cast<float>(GradientRow(cellRow)) / 255.0f;
  return {bottom[0] + (top[0] - bottom[0]) * g, bottom[1] + (top[1] - bottom[1]) * g,
          bottom[2] + (top[2] - bottom[2]) * g};
}

using TextScreenTest = test::GpuTest;

TEST_F(TextScreenTest, EscapedColoursOfGlyphsAndWipeBarsOnScreen) {
  {
    auto window = OpenGpuWindow("text test", test::GpuTestOptions(kW, kH));
    ASSERT_NE(window, nullptr);
    auto renderer = SceneRenderer::Create(*window, false);
    ASSERT_NE(renderer, nullptr);

    test::TempDir dir("text-screen");
    WriteFixtureFonts(dir.path());
    const auto fonts = LoadFonts(*renderer, PackTreeRoot(dir.path()));
    ASSERT_NE(fonts, nullptr);

    const float clear[4] = {0, 0, 0, 1};
    renderer->BeginScene(clear);
    // Pixels (y down) to clip space.
    const float pixels[16] = {2.0f / kW, 0, 0, 0, 0, -2.0f / kH, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    TextStyle style;
    style.size = 40;
    DrawText(*fonts, *renderer, "A%ryB 100%%", 10, 100, style, pixels);
    const auto shot = dir / "text.png";
    ASSERT_TRUE(renderer->RenderAndPresent(shot, nullptr));

    SDL_Surface* loaded = LoadPngFile(shot);
    ASSERT_NE(loaded, nullptr);
    SDL_Surface* frame = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(loaded);
    ASSERT_EQ(frame->w, kW);
    ASSERT_EQ(frame->h, kH);
    auto at = [&frame](int x, int y) {
      const uint8_t* p = static_cast<const uint8_t*>(frame->pixels) + y * frame->pitch + x * 4;
      return std::array<float, 3>{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
    };
    auto near = [](std::array<float, 3> got, std::array<float, 3> want) {
      for (int i = 0; i < 3; ++i) {
        if (std::abs(got[static_cast<size_t>(i)] - want[static_cast<size_t>(i)]) > 4.0f / 255.0f) return false;
      }
      return true;
    };
    auto show = [](std::array<float, 3> c) {
      return std::to_string(c[0] * 255) + "," + std::to_string(c[1] * 255) + "," + std::to_string(c[2] * 255);
    };
    const std::array<float, 3> normalTop = {230 / 255.0f, 230 / 255.0f, 0}, normalBottom = {200 / 255.0f, 0, 0};
    const std::array<float, 3> redTop = {190 / 255.0f, 0, 0}, yellowBottom = {210 / 255.0f, 190 / 255.0f, 0};
    // Cells span y 70..110 (baseline 100, 30 above it). Pen: A at 10, B at
    // 30, a space to 63, 1 0 0 at 63, 83, 103, "%" at 123 (21 pixels wide).
    struct Probe {
      int x, y;
      std::array<float, 3> want;
    };
    const Probe probes[] = {
        {20, 72, Expected(normalTop, normalBottom, 2)},
        {20, 107, Expected(normalTop, normalBottom, 37)},
        {40, 72, Expected(redTop, yellowBottom, 2)},
        {40, 107, Expected(redTop, yellowBottom, 37)},
        {90, 90, Expected(redTop, yellowBottom, 20)},   // a digit
        {127, 80, Expected(redTop, yellowBottom, 10)},  // the "%" glyph's opaque half
        {140, 80, {0, 0, 0}},                           // its transparent half
        {57, 90, {0, 0, 0}},                            // the space
        {20, 60, {0, 0, 0}},                            // above the cells
        {150, 90, {0, 0, 0}},                           // after the text
    };
    for (const Probe& p : probes) {
      EXPECT_TRUE(near(at(p.x, p.y), p.want)) << p.x << "," << p.y << ": " << show(at(p.x, p.y)) << " wanted "
                                              << show(p.want);
    }
    SDL_DestroySurface(frame);

    // A falling wipe whose open span is columns 64..256 of 320.
    Transition wipe;
    wipe.value = 0.5f;
    wipe.rate = -1.0f;
    wipe.wipeLeft = 64;
    wipe.wipeRight = 256;
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    renderer->BeginScene(grey);
    DrawWipeBars(*renderer, wipe);
    ASSERT_EQ(renderer->Queue().size(), 1u);
    const auto bars = dir / "wipe.png";
    ASSERT_TRUE(renderer->RenderAndPresent(bars, nullptr));
    loaded = LoadPngFile(bars);
    ASSERT_NE(loaded, nullptr);
    frame = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(loaded);
    const std::array<float, 3> black = {0, 0, 0}, open = {0.5f, 0.5f, 0.5f};
    for (const Probe& p : {Probe{2, 2, black}, Probe{62, 237, black}, Probe{66, 120, open}, Probe{254, 5, open},
                           Probe{258, 120, black}, Probe{317, 237, black}}) {
      EXPECT_TRUE(near(at(p.x, p.y), p.want)) << p.x << "," << p.y << ": " << show(at(p.x, p.y));
    }
    SDL_DestroySurface(frame);
  }
}

}  // namespace
}  // namespace brackwind
