// The text screen drawn for real: font textures on the scene renderer, one
// frame rendered and read back.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <array>
#include <cstring>

#include "render/scene_renderer.h"
#include "sdl/video_options.h"
#include "setup/setup_font.h"
#include "support/gpu_test.h"

namespace brackwind {
namespace {

// 80 columns of 8 pixels by 25 rows of 16, so one screen pixel lands on one frame pixel and
// colours can be compared exactly.
constexpr uint32_t kW = 640;
constexpr uint32_t kH = 400;

class SetupFontGpuTest : public test::GpuTest {
 protected:
  // Releases in reverse order of creation, and before the base class tears down, since the members
  // themselves would only be destroyed after TearDown. Resetting an empty member does nothing, so
  // this also works when an ASSERT stopped the test early.
  void TearDown() override {
    font_.reset();
    renderer_.reset();
    window_.reset();
    GpuTest::TearDown();
  }

  // Renders the frame texture and reads it back as RGBA.
  std::vector<uint8_t> Render() {
    SDL_GPUDevice* device = window_->device();
    SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device);
    renderer_->RenderFrame(commands, window_->frameTexture(), kW, kH, SDL_GPU_LOADOP_CLEAR);
    SDL_GPUTransferBufferCreateInfo info{};
    info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
    // Four bytes a pixel with no row padding: 640 * 400 * 4 = 1,024,000 bytes, the same size as
    // the vector filled below.
    info.size = kW * kH * 4;
    SDL_GPUTransferBuffer* buffer = GpuWindow::CreateTransferBuffer(device, info);
    // The copy is recorded after the frame in the same command buffer, so it reads the finished
    // picture.
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
    SDL_GPUTextureRegion region{};
    region.texture = window_->frameTexture();
    region.w = kW;
    region.h = kH;
    region.d = 1;
    SDL_GPUTextureTransferInfo to{};
    to.transfer_buffer = buffer;
    SDL_DownloadFromGPUTexture(copy, &region, &to);
    SDL_EndGPUCopyPass(copy);
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
    // Submitting does not wait for the GPU. Without this the buffer could be mapped before the
    // download has filled it.
    SDL_WaitForGPUFences(device, true, &fence, 1);
    SDL_ReleaseGPUFence(device, fence);
    std::vector<uint8_t> rgba(static_cast<size_t>(kW) * kH * 4);
    std::memcpy(rgba.data(), SDL_MapGPUTransferBuffer(device, buffer, false), rgba.size());
    SDL_UnmapGPUTransferBuffer(device, buffer);
    GpuWindow::ReleaseTransferBuffer(device, buffer);
    return rgba;
  }

  std::unique_ptr<GpuWindow> window_;
  std::unique_ptr<SceneRenderer> renderer_;
  std::optional<SetupFont> font_;
};

TEST_F(SetupFontGpuTest, GlyphsCellsAndPointerReachTheFrame) {
  window_ = OpenGpuWindow("setup font test", test::GpuTestOptions(static_cast<int32_t>(kW), static_cast<int32_t>(kH)));
  ASSERT_NE(window_, nullptr);
  renderer_ = SceneRenderer::Create(*window_, true);
  ASSERT_NE(renderer_, nullptr);
  font_ = CreateSetupFontTexture(*renderer_);
  ASSERT_TRUE(font_.has_value());

  TextScreen screen;
  screen.Cell(0, 0) = TextCell{219, 14, 4, 0};  // a full block, yellow on red
  screen.Cell(2, 0) = TextCell{'A', 15, 1, 0};
  const SetupPointer pointer{320, 200, true};
  const float black[4] = {0, 0, 0, 1};
  // The scene is begun first, then the screen's draws are added, and only Render() turns them into
  // pixels.
  renderer_->BeginScene(black);
  ComposeSetupScreen(*font_, *renderer_, screen, pointer);
  const std::vector<uint8_t> frame = Render();
  // Drops alpha. For (4, 8) the offset is (8 * 640 + 4) * 4 = 20496.
  const auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &frame[(static_cast<size_t>(y) * kW + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(4, 8), (std::array<int, 3>{0xFF, 0xFF, 0x55}));   // the block's glyph colour
  // x = 12 falls in cell 1 (pixels 8 to 15), which the test never wrote, so this shows a default
  // cell's background.
  EXPECT_EQ(at(12, 8), (std::array<int, 3>{0x00, 0x00, 0xAA}));  // an empty cell: blue
  // "A" at cell 2: its glyph's set pixels are white, its clear pixels blue.
  const auto& table = SetupGlyphTable();
  int white = 0;
  int blue = 0;
  for (uint32_t j = 0; j < 16; ++j) {
    for (uint32_t i = 0; i < 8; ++i) {
      // A glyph takes 16 bytes, one a row, with the leftmost pixel in the top bit: 'A' starts at
      // 16 * 65 = 1040.
      const bool set = (table[16 * 'A' + j] & (0x80 >> i)) != 0;
      const auto colour = at(16 + i, j);
      if (set) {
        white += colour == std::array<int, 3>{0xFF, 0xFF, 0xFF} ? 1 : 0;
      } else {
        blue += colour == std::array<int, 3>{0x00, 0x00, 0xAA} ? 1 : 0;
      }
      EXPECT_EQ(colour, set ? (std::array<int, 3>{0xFF, 0xFF, 0xFF}) : (std::array<int, 3>{0x00, 0x00, 0xAA}))
          << i << "," << j;
    }
  }
  // A blank glyph in the table would match an all-blue cell above, so some white pixels must have
  // been seen.
  EXPECT_GT(white, 10);
  // The pointer: black outline at its tip, white inside, blue where clear.
  EXPECT_EQ(at(320, 200), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(at(322, 205), (std::array<int, 3>{0xFF, 0xFF, 0xFF}));
  // Column 14 of the pointer's top row is transparent, so the cell behind shows through.
  EXPECT_EQ(at(334, 200), (std::array<int, 3>{0x00, 0x00, 0xAA}));
}

}  // namespace
}  // namespace brackwind
