/*
 * The fixture puts the engine's race globals into a known one-player, one-view state before each
 * test, and a test then calls Open to get a window and a renderer. Open has to come before
 * RenderFrame, which uses both without checking them. RenderFrame draws on the GPU and returns the
 * pixels as bytes, which Pixel samples and SaveFrame can write out. Teardown frees the GPU objects
 * and then restores the saved globals.
 */
#pragma once
// A window, a scene renderer and a written race asset directory for the
// race view's GPU tests (lavapipe under Xvfb, validation layer on), with the
// log captured and the engine's race globals put back after each test.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/race_driver.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "engine/race_view.h"
#include "engine/vehicle.h"
#include "engine/world_fog.h"
#include "race/race_session.h"
#include "render/gpu_window.h"
#include "render/scene_renderer.h"
#include "sdl/png_io.h"
#include "support/gpu_test.h"
#include "support/log_capture.h"
#include "support/race_assets.h"
#include "support/temp_dir.h"

namespace brackwind::test {

class RaceGpuTest : public GpuTest {
 protected:
  static constexpr uint32_t kWidth = 160;
  static constexpr uint32_t kHeight = 120;

  static void SetUpTestSuite() {
    GpuTest::SetUpTestSuite();
    // SDL drops messages below a category's priority before they reach the log output, so the
    // lowest priority lets tests count informational lines as well as warnings.
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_VERBOSE);
  }

  void SetUp() override {
    GpuTest::SetUp();
    savedRace_ = race;
    savedViewCount_ = viewCount;
    savedWeather_ = weatherFlags;
    race.humanPlayers = 1;
    race.driverCount = 0;
    viewCount = 1;
    // Cleared along with the other globals so that a test starts from the same state whatever ran
    // before it; a test that wants two views sets viewCount after this.
    weatherFlags = {};
    raceLoad.ghostFlag.fill(0);
  }
  void TearDown() override {
    // The renderer was created from the window, so it goes first, and both go before the base
    // class tears down.
    renderer_.reset();
    window_.reset();
    race = savedRace_;
    viewCount = savedViewCount_;
    weatherFlags = savedWeather_;
    // The ghost flags are zeroed on both sides of a test, not saved and restored like the three
    // globals above.
    raceLoad.ghostFlag.fill(0);
    GpuTest::TearDown();
  }

  void Open(bool n64Effects = false) {
    VideoOptions options = GpuTestOptions(static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight));
    options.n64Effects = n64Effects;
    window_ = OpenGpuWindow("race view test", options);
    ASSERT_NE(window_, nullptr);
    renderer_ = SceneRenderer::Create(*window_, false);
    ASSERT_NE(renderer_, nullptr);
  }

  static RaceCarEntry Entry(int32_t car, std::array<uint8_t, 3> colour) {
    RaceCarEntry entry;
    entry.car = car;
    entry.color = colour;
    return entry;
  }

  // Renders the queue into the frame texture and reads it back (RGBA rows).
  std::vector<uint8_t> RenderFrame() {
    SDL_GPUDevice* device = window_->device();
    SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device);
    renderer_->RenderFrame(commands, window_->frameTexture(), kWidth, kHeight, SDL_GPU_LOADOP_CLEAR);
    SDL_GPUTransferBufferCreateInfo info{};
    info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
    info.size = kWidth * kHeight * 4;
    SDL_GPUTransferBuffer* buffer = GpuWindow::CreateTransferBuffer(device, info);
    // Recorded in the same command buffer after the drawing, so the copy reads the finished frame.
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
    SDL_GPUTextureRegion region{};
    region.texture = window_->frameTexture();
    region.w = kWidth;
    region.h = kHeight;
    region.d = 1;
    SDL_GPUTextureTransferInfo to{};
    to.transfer_buffer = buffer;
    SDL_DownloadFromGPUTexture(copy, &region, &to);
    SDL_EndGPUCopyPass(copy);
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
    // Submitting only queues the work; the transfer buffer holds the pixels once the fence has
    // signalled, so mapping it earlier could read stale bytes.
    SDL_WaitForGPUFences(device, true, &fence, 1);
    SDL_ReleaseGPUFence(device, fence);
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    std::memcpy(out.data(), SDL_MapGPUTransferBuffer(device, buffer, false), out.size());
    SDL_UnmapGPUTransferBuffer(device, buffer);
    GpuWindow::ReleaseTransferBuffer(device, buffer);
    return out;
  }

  static std::array<uint8_t, 3> Pixel(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y) {
    // Rows are packed with no padding, four bytes a pixel: x 2, y 1 gives (160 + 2) * 4 = 648.
    // Alpha is left out.
    const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }

  // Saves the frame as a PNG, for a person to look at, in the folder that
  // BRACKWIND_KEEP_SCREENSHOTS names; without one a run leaves no picture.
  static void SaveFrame(const std::vector<uint8_t>& rgba, const std::string& name) {
    const char* keep = std::getenv("BRACKWIND_KEEP_SCREENSHOTS");
    if (keep == nullptr || *keep == '\0') return;
    const std::filesystem::path dir(keep);
    std::filesystem::create_directories(dir);
    // The surface borrows the vector's memory without copying it, so rgba must outlive it. On a
    // little-endian machine ABGR8888 is the byte order R, G, B, A.
    SDL_Surface* surface = SDL_CreateSurfaceFrom(static_cast<int>(kWidth), static_cast<int>(kHeight),
                                                 SDL_PIXELFORMAT_ABGR8888, const_cast<uint8_t*>(rgba.data()),
                                                 static_cast<int>(kWidth * 4));
    ASSERT_NE(surface, nullptr);
    EXPECT_TRUE(SavePng(surface, dir / ("raceview-" + name + ".png")));
    SDL_DestroySurface(surface);
  }

  // Declared before the renderer so that default destruction, which runs in reverse, also frees
  // the renderer first.
  std::unique_ptr<GpuWindow> window_;
  std::unique_ptr<SceneRenderer> renderer_;
  LogCapture log_;

 private:
  RaceGlobals savedRace_;
  int32_t savedViewCount_ = 1;
  WeatherFlags savedWeather_;
};

}  // namespace brackwind::test
