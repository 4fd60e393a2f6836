// The heads-up display's primitives on the GPU: a textured rectangle shows
// an engine texture upright (engine textures keep their bottom row first)
// at its virtual-screen place, and HUD triangles measured up from the bottom
// of the screen land at the bottom. Pixels read back from a 160 x 120 frame.
#include <gtest/gtest.h>

#include "engine/offset_anchor.h"
#include "race/engine_textures.h"
#include "race_gpu.h"
#include "raceview/draw_target.h"
#include "raceview/hud_pass.h"

namespace brackwind {
namespace {

EngineTextures screenTextures;
GfxVertex screenVertices[4];

class HudScreenTest : public test::RaceGpuTest {};

TEST_F(HudScreenTest, RectanglesShowEngineTexturesUprightAndTrianglesRiseFromTheBottom) {
  Open();
  CreateEngineTextures(screenTextures);
  // 2 x 2: the first row in memory (the picture's bottom) red, the second blue.
  EngineTexture texture{2, 2, {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255}, 0};
  screenTextures.textures.push_back(texture);
  // A green quad from y 0 to 20, measured upwards, at x 100..140.
  const float corners[4][2] = {{100, 0}, {140, 0}, {140, 20}, {100, 20}};
  for (int i = 0; i < 4; ++i) {
    screenVertices[i] = GfxVertex{};
    screenVertices[i].x = corners[i][0];
    screenVertices[i].y = corners[i][1];
    screenVertices[i].green = 255;
  }
  const float clear[4] = {0, 0, 0, 1};
  renderer_->BeginScene(clear);
  RendererDrawTarget target(*renderer_);
  RaceHudState hud;
  HudDrawing state;
  state.target = &target;
  state.hud = &hud;
  state.screen = MakeVirtualScreen(static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight));
  ASSERT_EQ(state.screen.width, static_cast<int32_t>(kWidth));
  const uint8_t first[3] = {0, 1, 2};
  const uint8_t second[3] = {0, 2, 3};
  hud.hudCommands[0] = GfxSelectTexture(1);
  hud.hudCommands[1] = GfxRectangle(0, 0, 80, 60);
  hud.hudCommands[2] = GfxVertices(0, 4, AnchorOffset(screenVertices));
  hud.hudCommands[3] = GfxTwoTriangles(first, second);
  state.commands = hud.hudCommands;
  DrainHudDisplayList(state, hud.hudCommands.data() + 4);
  const std::vector<uint8_t> frame = RenderFrame();
  SaveFrame(frame, "hud-primitives");
  DestroyEngineTextures(screenTextures);

  // The picture is filtered between its two rows: near its top edge it is
  // blue, near its bottom edge red.
  const auto top = Pixel(frame, 40, 1);
  const auto bottom = Pixel(frame, 40, 58);
  EXPECT_GT(top[2], 230);
  EXPECT_LT(top[0], 25);
  EXPECT_GT(bottom[0], 230);
  EXPECT_LT(bottom[2], 25);
  EXPECT_EQ(Pixel(frame, 100, 30), (std::array<uint8_t, 3>{0, 0, 0}));    // outside it
  EXPECT_EQ(Pixel(frame, 120, 110), (std::array<uint8_t, 3>{0, 255, 0}));  // the triangles, at the bottom
  EXPECT_EQ(Pixel(frame, 120, 90), (std::array<uint8_t, 3>{0, 0, 0}));
}

}  // namespace
}  // namespace brackwind
