// bench-present: time per presented frame at 1920 x 1080 for each
// presentation configuration, on whatever GPU SDL finds (software Vulkan on
// the build machines). Run it under a display (xvfb-run -a bench-present).
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "render/gpu_window.h"

namespace {

// One row of the table: the settings that differ between runs. A row with hdr at 1 is skipped when
// the window reports that HDR isn't active.
struct Config {
  const char* name;
  int antialiasPost;
  int scaleFilter;
  int screenShader;
  int hdr;
};

void Quiet(void*, int, SDL_LogPriority priority, const char* message) {
  if (priority >= SDL_LOG_PRIORITY_WARN) {
    std::fprintf(stderr, "%s\n", message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 60;
  if (argc > 1) {
    frames = std::max(1, std::atoi(argv[1]));
  }
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "bench-present: cannot start SDL video: %s\n", SDL_GetError());
    return 1;
  }
  SDL_SetLogOutputFunction(Quiet, nullptr);
  const Config configs[] = {
      {"no filter", 0, 0, 0, 2},          {"fxaa", 1, 0, 0, 2},          {"edge-adaptive", 0, 2, 0, 2},
      {"consumer-crt", 0, 0, 1, 2},       {"pvm", 0, 0, 2, 2},            {"aperture-grille", 0, 0, 3, 2},
      {"pc-crt", 0, 0, 4, 2},             {"hdr (if available)", 0, 0, 0, 1},
  };
  std::printf("bench-present: %d frames each, 1920x1080 output, 960x540 internal frame\n", frames);
  for (const Config& c : configs) {
    brackwind::VideoOptions options;
    options.width = 1920;
    options.height = 1080;
    // Half of 1920 x 1080 gives the 960 x 540 internal frame named in the heading.
    options.renderScale = 0.5f;
    options.antialiasPost = c.antialiasPost;
    options.scaleFilter = c.scaleFilter;
    options.screenShader = c.screenShader;
    options.hdrOutput = c.hdr;
    options.presentMode = 1;  // do not wait for a display refresh
    // The settings go in at creation, so each row gets a new window. It is destroyed at the end of
    // its turn, before the next is made.
    auto window = brackwind::GpuWindow::Create("bench-present", options);
    if (!window) {
      std::fprintf(stderr, "bench-present: cannot create the window\n");
      return 1;
    }
    if (c.hdr == 1 && !window->hdrActive()) {
      std::printf("%-22s  HDR output not available here\n", c.name);
      continue;
    }
    // One frame to create the intermediate textures.
    window->PresentClear({0.2f, 0.4f, 0.6f, 1.0f}, std::nullopt);
    // Drains the set-up frame, so its cost stays outside the timing.
    SDL_WaitForGPUIdle(window->device());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      // Blue alternates between 0 and 1, so consecutive frames differ.
      window->PresentClear({0.2f, 0.4f, static_cast<float>(i % 2), 1.0f}, std::nullopt);
    }
    // Presenting may return before the GPU has finished; without this wait the clock would miss
    // queued work.
    SDL_WaitForGPUIdle(window->device());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
    // The two figures are reciprocal: 4 ms per frame is 250 frames/s.
    std::printf("%-22s  %8.2f ms/frame  (%6.1f frames/s)\n", c.name, ms, 1000.0 / ms);
  }
  SDL_Quit();
  return 0;
}
