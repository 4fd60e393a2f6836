#pragma once
// The set-up every GPU test shares, so that no copy of it drifts: the Vulkan
// validation layer on (SDL's GPU debug mode, its reports collected by
// GpuValidationLog), SDL's video started once per suite, the test window's
// options, and a failure for every message the layer reports during a test
// or during the suite's own set-up and tear-down.
//
// A suite derives from GpuTest. One that keeps a window for the whole suite
// opens it in its own SetUpTestSuite after GpuTest::SetUpTestSuite() and
// closes it before GpuTest::TearDownTestSuite(); one that overrides TearDown
// releases its GPU objects first and then calls GpuTest::TearDown().
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "render/gpu_window.h"
#include "sdl/video_options.h"

namespace brackwind::test {

// A fixed frame of width x height on the Vulkan driver.
VideoOptions GpuTestOptions(int32_t width, int32_t height);

// Fails the running test (or the suite, outside a test) once for each
// message the validation layer reported since the last check.
void CheckGpuValidation();

class GpuTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { StartGpuSuite(0); }
  static void TearDownTestSuite() { EndGpuSuite(); }

 protected:
  // Starts the layer's log (before any GPU device exists: the layer reads
  // its settings then) and SDL's video with `moreSubsystems`.
  static void StartGpuSuite(SDL_InitFlags moreSubsystems);
  // Checks the messages of the suite's tear-down, then quits SDL.
  static void EndGpuSuite();

  void SetUp() override { CheckGpuValidation(); }
  void TearDown() override { CheckGpuValidation(); }

  // A window with the validation layer on, whatever `options` say about it.
  static std::unique_ptr<GpuWindow> OpenGpuWindow(const std::string& title, VideoOptions options) {
    options.gpuDebug = true;
    return GpuWindow::Create(title, options);
  }
};

}  // namespace brackwind::test
