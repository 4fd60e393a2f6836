/*
 * Sets up and ends SDL video for GPU tests and turns validation messages into test failures.
 */
#include "support/gpu_test.h"

#include "support/gpu_validation.h"

namespace brackwind::test {

VideoOptions GpuTestOptions(int32_t width, int32_t height) {
  VideoOptions options;
  options.width = width;
  options.height = height;
  options.fixedFrameSize = true;
  options.gpuDebug = true;
  options.gpuDriver = "vulkan";
  return options;
}

void CheckGpuValidation() {
  for (const std::string& message : GpuValidationLog::TakeNewMessages()) {
    // Does not stop the test, so all waiting messages are reported.
    ADD_FAILURE() << "GPU validation: " << message;
  }
}

void GpuTest::StartGpuSuite(SDL_InitFlags moreSubsystems) {
  GpuValidationLog::Start();
  // On failure this returns from StartGpuSuite only; its caller runs on.
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | moreSubsystems)) << SDL_GetError();
}

void GpuTest::EndGpuSuite() {
  CheckGpuValidation();
  SDL_Quit();
}

}  // namespace brackwind::test
