// Proves that the test machine can run SDL's GPU API for real: a window, a
// Vulkan device, a 4x multisampled render target resolved into a plain
// texture, and the resolved pixels read back. It must fail, never skip, when
// Vulkan or the display is missing. Also proves that the GPU tests' fixture
// turns the validation layer on and fails on what it reports.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <gtest/gtest-spi.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "support/gpu_test.h"

namespace brackwind {
namespace {

using GpuSmoke = test::GpuTest;

TEST_F(GpuSmoke, ClearsMultisampledTargetAndReadsResolvedPixelBack) {
  SDL_GPUDevice* device = SDL_CreateGPUDevice(SDL_GPU_SHADERFORMAT_SPIRV, true, "vulkan");
  ASSERT_NE(device, nullptr) << "no Vulkan GPU device: " << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("gpu smoke", 64, 64, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  ASSERT_TRUE(SDL_ClaimWindowForGPUDevice(device, window)) << SDL_GetError();

  constexpr Uint32 kSize = 16;
  const SDL_GPUTextureFormat format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
  ASSERT_TRUE(SDL_GPUTextureSupportsSampleCount(device, format, SDL_GPU_SAMPLECOUNT_4));

  SDL_GPUTextureCreateInfo msaa_info{};
  msaa_info.type = SDL_GPU_TEXTURETYPE_2D;
  msaa_info.format = format;
  msaa_info.usage = SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
  msaa_info.width = kSize;
  msaa_info.height = kSize;
  msaa_info.layer_count_or_depth = 1;
  msaa_info.num_levels = 1;
  msaa_info.sample_count = SDL_GPU_SAMPLECOUNT_4;
  SDL_GPUTexture* msaa = SDL_CreateGPUTexture(device, &msaa_info);
  ASSERT_NE(msaa, nullptr) << SDL_GetError();

  SDL_GPUTextureCreateInfo resolve_info = msaa_info;
  resolve_info.usage = SDL_GPU_TEXTUREUSAGE_COLOR_TARGET | SDL_GPU_TEXTUREUSAGE_SAMPLER;
  resolve_info.sample_count = SDL_GPU_SAMPLECOUNT_1;
  SDL_GPUTexture* resolved = SDL_CreateGPUTexture(device, &resolve_info);
  ASSERT_NE(resolved, nullptr) << SDL_GetError();

  SDL_GPUTransferBufferCreateInfo transfer_info{};
  transfer_info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
  transfer_info.size = kSize * kSize * 4;
  SDL_GPUTransferBuffer* transfer = SDL_CreateGPUTransferBuffer(device, &transfer_info);
  ASSERT_NE(transfer, nullptr) << SDL_GetError();

  SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(device);
  ASSERT_NE(cmd, nullptr) << SDL_GetError();

  SDL_GPUColorTargetInfo target{};
  target.texture = msaa;
  target.clear_color = SDL_FColor{0.25f, 0.5f, 0.75f, 1.0f};
  target.load_op = SDL_GPU_LOADOP_CLEAR;
  target.store_op = SDL_GPU_STOREOP_RESOLVE;
  target.resolve_texture = resolved;
  SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, &target, 1, nullptr);
  ASSERT_NE(pass, nullptr) << SDL_GetError();
  SDL_EndGPURenderPass(pass);

  // The swapchain must work too: clear it and present once.
  SDL_GPUTexture* swapchain = nullptr;
  ASSERT_TRUE(SDL_WaitAndAcquireGPUSwapchainTexture(cmd, window, &swapchain, nullptr, nullptr)) << SDL_GetError();
  if (swapchain != nullptr) {
    SDL_GPUColorTargetInfo screen{};
    screen.texture = swapchain;
    screen.clear_color = SDL_FColor{0.0f, 0.0f, 0.0f, 1.0f};
    screen.load_op = SDL_GPU_LOADOP_CLEAR;
    screen.store_op = SDL_GPU_STOREOP_STORE;
    SDL_EndGPURenderPass(SDL_BeginGPURenderPass(cmd, &screen, 1, nullptr));
  }

  SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
  SDL_GPUTextureRegion region{};
  region.texture = resolved;
  region.w = kSize;
  region.h = kSize;
  region.d = 1;
  SDL_GPUTextureTransferInfo dest{};
  dest.transfer_buffer = transfer;
  SDL_DownloadFromGPUTexture(copy, &region, &dest);
  SDL_EndGPUCopyPass(copy);

  SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
  ASSERT_NE(fence, nullptr) << SDL_GetError();
  ASSERT_TRUE(SDL_WaitForGPUFences(device, true, &fence, 1)) << SDL_GetError();
  SDL_ReleaseGPUFence(device, fence);

  const auto* pixels = static_cast<const uint8_t*>(SDL_MapGPUTransferBuffer(device, transfer, false));
  ASSERT_NE(pixels, nullptr) << SDL_GetError();
  for (Uint32 at : {0u, (kSize * kSize / 2 + kSize / 2) * 4, (kSize * kSize - 1) * 4}) {
    // 0.25, 0.5, 0.75 in UNORM8, allowing one step of rounding either way.
    EXPECT_NEAR(pixels[at + 0], 64, 1);
    EXPECT_NEAR(pixels[at + 1], 128, 1);
    EXPECT_NEAR(pixels[at + 2], 191, 1);
    EXPECT_EQ(pixels[at + 3], 255);
  }
  SDL_UnmapGPUTransferBuffer(device, transfer);

  SDL_ReleaseGPUTransferBuffer(device, transfer);
  SDL_ReleaseGPUTexture(device, resolved);
  SDL_ReleaseGPUTexture(device, msaa);
  SDL_ReleaseWindowFromGPUDevice(device, window);
  SDL_DestroyWindow(window);
  SDL_DestroyGPUDevice(device);
}

// The test windows have the validation layer on, and what it reports fails
// the test: an index buffer bound at an offset that is not a multiple of its
// index size is a fault that only the layer sees.
TEST_F(GpuSmoke, AValidationMessageFailsTheTest) {
  std::unique_ptr<GpuWindow> window = OpenGpuWindow("gpu validation", test::GpuTestOptions(64, 64));
  ASSERT_NE(window, nullptr);
  SDL_GPUDevice* device = window->device();
  SDL_GPUBufferCreateInfo info{};
  info.usage = SDL_GPU_BUFFERUSAGE_INDEX;
  info.size = 64;
  SDL_GPUBuffer* indices = GpuWindow::CreateGpuBuffer(device, info);
  ASSERT_NE(indices, nullptr) << SDL_GetError();
  SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device);
  ASSERT_NE(commands, nullptr) << SDL_GetError();
  SDL_GPUColorTargetInfo target{};
  target.texture = window->frameTexture();
  target.load_op = SDL_GPU_LOADOP_CLEAR;
  target.store_op = SDL_GPU_STOREOP_STORE;
  SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &target, 1, nullptr);
  ASSERT_NE(pass, nullptr) << SDL_GetError();
  const SDL_GPUBufferBinding misaligned{indices, 1};
  SDL_BindGPUIndexBuffer(pass, &misaligned, SDL_GPU_INDEXELEMENTSIZE_16BIT);
  SDL_EndGPURenderPass(pass);
  SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
  ASSERT_NE(fence, nullptr) << SDL_GetError();
  ASSERT_TRUE(SDL_WaitForGPUFences(device, true, &fence, 1)) << SDL_GetError();
  SDL_ReleaseGPUFence(device, fence);
  GpuWindow::ReleaseGpuBuffer(device, indices);
  window.reset();
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter intercept(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    test::CheckGpuValidation();
  }
  ASSERT_GE(failures.size(), 1) << "the layer reported nothing";
  for (int i = 0; i < failures.size(); ++i) {
    EXPECT_TRUE(failures.GetTestPartResult(i).nonfatally_failed());
    EXPECT_NE(std::string(failures.GetTestPartResult(i).message()).find("vkCmdBindIndexBuffer"), std::string::npos)
        << failures.GetTestPartResult(i).message();
  }
}

}  // namespace
}  // namespace brackwind
