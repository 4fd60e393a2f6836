// The menus' 2-D layer on a real renderer under Xvfb: the order and
// batching of its draws in the renderer's queue, the pixels of the frame as
// a screenshot, the wide background and the parts of a picture sheet.
// (The screenshots keep the names they had when the layer was the paint
// shop's.)
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "menuscene/choice_list.h"
#include "menuscene/menu_layer.h"
#include "menuscene/menu_scene.h"
#include "render/fonts.h"
#include "render/gpu_window.h"
#include "render/menu_scene_view.h"
#include "render/scene_renderer.h"
#include "sdl/png_io.h"
#include "sdl/video_options.h"
#include "convert/texture_png.h"
#include "support/gpu_test.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

constexpr int kW = 640, kH = 480;

// A picture of `format` whose texels are given bottom row first.
LayerImage Picture(uint8_t format, int32_t w, int32_t h, std::vector<uint8_t> texels) {
  LayerImage image;
  image.format = format;
  image.width = w;
  image.height = h;
  image.drawWidth = 40;
  image.drawHeight = 40;
  image.texels = std::move(texels);
  return image;
}

using MenuLayerOnScreen = test::GpuTest;

TEST_F(MenuLayerOnScreen, OneFrameOnScreen) {
  {
    auto window = OpenGpuWindow("menu layer layer", test::GpuTestOptions(kW, kH));
    ASSERT_NE(window, nullptr);
    auto renderer = SceneRenderer::Create(*window, true);
    ASSERT_NE(renderer, nullptr);

    MenuLayer layer;
    // 16-bit: four red texels then four blue ones, one row (filtered, so
    // the probes keep away from the middle).
    std::vector<uint8_t> redBlue;
    for (int i = 0; i < 8; ++i) redBlue.insert(redBlue.end(), {uint8_t(i < 4 ? 0xF8 : 0x00), uint8_t(i < 4 ? 0x01 : 0x3F)});
    LayerImage colour = Picture(16, 8, 1, redBlue);
    // 4-bit: full intensity everywhere, shown in its tint.
    LayerImage intensity = Picture(4, 2, 2, {0xFF, 0xFF});

    const float clear[4] = {0, 0, 0, 1};
    renderer->BeginScene(clear);
    layer.BeginFrame(*renderer, MakeScreenProjection(4.0f / 3.0f));
    layer.DrawPanel(100, 100, 60, 40);
    layer.DrawImageSized(colour, 300, 100, 40, 40, {0, 0, 0});
    layer.DrawImageSized(colour, 400, 100, -40, 40, {0, 0, 0});  // mirrored
    layer.DrawImageSized(intensity, 300, 200, 40, 40, {0, 200, 0});
    layer.FillRect(10, 10, 10, 10, 255, 255, 255);
    layer.FlushQuads();

    // The panel's rectangles in one batch, the pictures one draw each, then
    // the rectangle queued after them.
    const auto& queue = renderer->Queue();
    ASSERT_EQ(queue.size(), 5u);
    std::vector<std::pair<uint64_t, bool>> draws;
    for (const DrawItem& item : queue) {
      const auto& flat = std::get<FlatDraw>(item);
      draws.emplace_back(flat.quadCount, flat.style.texture != nullptr);
    }
    EXPECT_EQ(draws, (std::vector<std::pair<uint64_t, bool>>{{13, false}, {1, true}, {1, true}, {1, true}, {1, false}}));
    EXPECT_NE(colour.texture, nullptr);  // made once, kept for the next draws

    // The recorder sees one draw call for each of them, in that order.
    std::vector<std::pair<size_t, uint32_t>> recorded;  // (queue item, indices)
    renderer->SetRecorder([&recorded](const RenderEvent& e) {
      if (e.kind == RenderEvent::Kind::Draw) recorded.emplace_back(e.item, e.b);
    });
    test::TempDir dir("paint-layer");
    const auto shot = dir / "layer.png";
    ASSERT_TRUE(renderer->RenderAndPresent(shot, nullptr));
    renderer->SetRecorder(nullptr);
    EXPECT_EQ(recorded, (std::vector<std::pair<size_t, uint32_t>>{{0, 13 * 6}, {1, 6}, {2, 6}, {3, 6}, {4, 6}}));
    if (const char* keep = std::getenv("BRACKWIND_KEEP_SCREENSHOTS")) {
      std::filesystem::copy_file(shot, std::filesystem::path(keep) / "paint-shop-layer.png",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    SDL_Surface* loaded = LoadPngFile(shot);
    ASSERT_NE(loaded, nullptr);
    SDL_Surface* frame = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(loaded);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->w, kW);
    auto at = [&frame](int x, int y) {
      const uint8_t* p = static_cast<const uint8_t*>(frame->pixels) + y * frame->pitch + x * 4;
      return std::array<int, 3>{p[0], p[1], p[2]};
    };
    auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
      for (size_t i = 0; i < 3; ++i) {
        if (std::abs(got[i] - want[i]) > 8) return false;
      }
      return true;
    };
    struct Probe {
      const char* what;
      int x, y;
      std::array<int, 3> want;
    };
    const Probe probes[] = {
        {"panel fill (grey 128 as the frame buffer shows it)", 130, 120, {132, 132, 132}},
        {"panel's light top band", 130, 98, {231, 231, 231}},
        {"panel's dark bottom band", 130, 142, {49, 49, 49}},
        {"picture, left texel", 305, 120, {255, 0, 0}},
        {"picture, right texel", 335, 120, {0, 0, 255}},
        {"mirrored picture, left", 405, 120, {0, 0, 255}},
        {"mirrored picture, right", 435, 120, {255, 0, 0}},
        {"intensity picture in its tint", 320, 220, {0, 200, 0}},
        {"one-pixel rectangle", 10, 10, {255, 255, 255}},
        {"beside the rectangle", 12, 12, {0, 0, 0}},
    };
    for (const Probe& p : probes) {
      const auto got = at(p.x, p.y);
      EXPECT_TRUE(near(got, p.want)) << p.what << ": " << got[0] << "," << got[1] << "," << got[2];
    }
    SDL_DestroySurface(frame);

    // A texture made during this frame (as the canvas's is) stays through
    // the next frame and goes when the one after begins.
    const std::vector<std::byte> pixels(4 * 4, std::byte{255});
    layer.frameTextures.push_back(renderer->CreateTexture(2, 2, pixels, false, false));
    const GpuTexture* made = layer.frameTextures.back().get();
    ASSERT_NE(made, nullptr);

    // A frame of pictures only sends no untextured batch.
    renderer->BeginScene(clear);
    layer.BeginFrame(*renderer, MakeScreenProjection(4.0f / 3.0f));
    ASSERT_EQ(layer.previousFrameTextures.size(), 1u);
    EXPECT_EQ(layer.previousFrameTextures[0].get(), made);
    EXPECT_TRUE(layer.frameTextures.empty());
    layer.DrawImageSized(intensity, 0, 0, 8, 8, {1, 2, 3});
    layer.FlushQuads();
    EXPECT_EQ(renderer->Queue().size(), 1u);
    ASSERT_TRUE(renderer->RenderAndPresent(std::nullopt, nullptr));
    renderer->BeginScene(clear);
    layer.BeginFrame(*renderer, MakeScreenProjection(4.0f / 3.0f));
    EXPECT_TRUE(layer.previousFrameTextures.empty());
    ASSERT_TRUE(renderer->RenderAndPresent(std::nullopt, nullptr));

    colour.texture.reset();
    intensity.texture.reset();
    renderer.reset();
    window.reset();
  }
}

// The frame of `window` read back as RGBA, after rendering what is queued.
struct LayerFrame {
  SDL_Surface* surface = nullptr;
  ~LayerFrame() { SDL_DestroySurface(surface); }
  std::array<int, 3> At(int x, int y) const {
    const uint8_t* p = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch + x * 4;
    return {p[0], p[1], p[2]};
  }
};
std::unique_ptr<LayerFrame> RenderLayerFrame(SceneRenderer& renderer, const std::string& name) {
  test::TempDir dir("paint-layer-frame");
  const auto shot = dir / (name + ".png");
  if (!renderer.RenderAndPresent(shot, nullptr)) return nullptr;
  if (const char* keep = std::getenv("BRACKWIND_KEEP_SCREENSHOTS")) {
    std::filesystem::copy_file(shot, std::filesystem::path(keep) / (name + ".png"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  SDL_Surface* loaded = LoadPngFile(shot);
  if (loaded == nullptr) return nullptr;
  auto frame = std::make_unique<LayerFrame>();
  frame->surface = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
  SDL_DestroySurface(loaded);
  return frame->surface != nullptr ? std::move(frame) : nullptr;
}

// The background spans a wide window only where the menus' rule says wide:
// WideMenus on, or "auto" on a 16:9 frame; "auto" on 16:10 keeps 4:3.
TEST_F(MenuLayerOnScreen, WideBackgroundFollowsTheMenusRule) {
  struct Case {
    const char* name;
    uint32_t width;
    bool on, automatic, stretched;
  };
  const Case cases[] = {
      {"auto on 16:10", 768, false, true, false},
      {"auto on 16:9", 854, false, true, true},
      {"on at 16:10", 768, true, false, true},
      {"off on 16:9", 854, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoOptions options;
    options.width = static_cast<int>(c.width);
    options.height = kH;
    options.fixedFrameSize = true;
    options.gpuDriver = "vulkan";
    options.wideMenus = c.on;
    options.wideMenusAuto = c.automatic;
    auto window = OpenGpuWindow("menu layer background", options);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->frameWidth(), c.width);
    auto renderer = SceneRenderer::Create(*window, true);
    ASSERT_NE(renderer, nullptr);
    MenuLayer layer;
    LayerImage background = Picture(4, 2, 2, {0xFF, 0xFF});
    background.drawWidth = 640;
    background.drawHeight = 480;
    layer.backgroundImage = &background;
    const float clear[4] = {0, 0, 0, 1};
    renderer->BeginScene(clear);
    layer.BeginFrame(*renderer);
    layer.DrawBackground({200, 200, 200});
    layer.FlushQuads();
    auto frame = RenderLayerFrame(*renderer, std::string("paint-shop-background-") + (c.stretched ? "wide" : "narrow") +
                                                 std::to_string(c.width));
    ASSERT_NE(frame, nullptr);
    const auto middle = frame->At(static_cast<int>(c.width) / 2, kH / 2);
    const auto side = frame->At(4, kH / 2);
    EXPECT_GT(middle[0], 60) << "the background is drawn";
    if (c.stretched) {
      EXPECT_EQ(side, middle) << "across the bars";
    } else {
      EXPECT_EQ(side, (std::array<int, 3>{0, 0, 0})) << "inside the 4:3 frame";
    }
    background.texture.reset();
    renderer.reset();
    window.reset();
  }
}

// A texel rectangle of a picture is given by its left column and its
// bottom row (rows counted from the bottom): only the bottom-left cell of
// a sheet whose bottom-left cell alone is lit comes out lit.
TEST_F(MenuLayerOnScreen, ImagePartsPickTheirCell) {
  {
    VideoOptions options;
    options.width = kW;
    options.height = kH;
    options.fixedFrameSize = true;
    options.gpuDriver = "vulkan";
    auto window = OpenGpuWindow("menu layer glyph parts", options);
    ASSERT_NE(window, nullptr);
    auto renderer = SceneRenderer::Create(*window, true);
    ASSERT_NE(renderer, nullptr);
    // 32 x 32, 4 bits: rows 0-15 (the bottom half), columns 0-15 lit.
    std::vector<uint8_t> texels(32 * 32 / 2, 0);
    for (int row = 0; row < 16; ++row) {
      for (int column = 0; column < 16; column += 2) texels[static_cast<size_t>((row * 32 + column) / 2)] = 0xFF;
    }
    LayerImage sheet = Picture(4, 32, 32, texels);
    MenuLayer layer;
    const float clear[4] = {0, 0, 0, 1};
    renderer->BeginScene(clear);
    layer.BeginFrame(*renderer, MakeScreenProjection(4.0f / 3.0f));
    struct Part {
      int32_t left, bottom, x;
      bool lit;
    };
    const Part parts[] = {{0, 0, 100, true}, {16, 0, 200, false}, {0, 16, 300, false}, {16, 16, 400, false}};
    for (const Part& p : parts) layer.DrawImagePart(sheet, {p.left, p.bottom, 16, 16}, p.x, 100, 48, 48, {0, 200, 0});
    layer.FlushQuads();
    auto frame = RenderLayerFrame(*renderer, "paint-shop-image-parts");
    ASSERT_NE(frame, nullptr);
    for (const Part& p : parts) {
      const auto got = frame->At(p.x + 24, 124);
      if (p.lit) {
        EXPECT_NEAR(got[1], 200, 8) << p.left << "," << p.bottom;
      } else {
        EXPECT_LT(got[1], 40) << p.left << "," << p.bottom;
      }
    }
    sheet.texture.reset();
    renderer.reset();
    window.reset();
  }
}

// A row's name far longer than the menu's 320-unit line (a mod's, or a long
// pack's in the Options' "ASSET PACK" row) is cut to what the line shows:
// its label and its caption draw a line's glyphs each, not a line's length
// of them off both edges every frame.
TEST_F(MenuLayerOnScreen, AChoiceRowsLongNameIsCutToTheMenuLine) {
  auto window = OpenGpuWindow("menu choice row", test::GpuTestOptions(kW, kH));
  ASSERT_NE(window, nullptr);
  auto renderer = SceneRenderer::Create(*window, true);
  ASSERT_NE(renderer, nullptr);
  // One glyph, W, 41 sheet pixels wide of cells of 40 with a padding of 2:
  // at the menus' double size it advances 20 units at size 20, 30 at 30.
  auto fonts = std::make_shared<FontSet>();
  fonts->glyphs['W'] = 0;
  const std::vector<std::byte> sheet(64 * 80 * 4, std::byte{255});
  const std::vector<std::byte> gradient(8 * 40 * 4, std::byte{255});
  for (FontFace* face : {&fonts->large, &fonts->small}) {
    face->cell = 40;
    face->padding = 2;
    face->glyphStarts = {0, 42};
    face->image = renderer->CreateTexture(64, 80, sheet, false, false);
    face->gradient = renderer->CreateTexture(8, 40, gradient, false, false);
    face->shadowGradient = renderer->CreateTexture(8, 40, gradient, false, false);
  }
  MenuSceneResources resources;
  resources.font = fonts;
  MenuScene scene(std::move(resources));
  const std::vector<MenuItem> items = {MenuItem{std::string(60000, 'W')}};
  int32_t selected = 0;
  ChoiceList list;
  list.title = "T";
  list.items = items;
  list.selected = &selected;
  const float clear[4] = {0, 0, 0, 1};
  renderer->BeginScene(clear);
  scene.DrawChoiceList(*renderer, list);
  uint64_t glyphs = 0;
  for (const DrawItem& item : renderer->Queue()) {
    const auto* flat = std::get_if<FlatDraw>(&item);
    if (flat != nullptr && flat->style.texture == fonts->large.image.get()) glyphs += flat->quadCount;
  }
  // 320 units less "..." hold 14 glyphs at size 20 and 9 at size 30.
  EXPECT_GT(glyphs, 0u);
  EXPECT_LE(glyphs, 14u + 9u);
}

}  // namespace
}  // namespace brackwind
