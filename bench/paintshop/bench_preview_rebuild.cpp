// Times the paint shop's preview rebuild, which runs on the main thread:
// the painted images written as an overlay (SaveDecalCar) and the car's
// model loaded with that overlay (textures uploaded), against the 16.7 ms
// budget of one frame at 60 Hz. Then the cost of a rebuild that keeps
// failing (an overlay directory that cannot be written): frames of 1/60 s
// for one second, and how many rebuilds were tried in them.
//   xvfb-run -a bench-preview-rebuild [rebuilds]
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "paintshop/paint_shop.h"
#include "render/gpu_window.h"
#include "render/scene_model.h"
#include "render/scene_renderer.h"
#include "sdl/video_options.h"
#include "support/decal_car_fixture.h"
#include "support/temp_dir.h"

namespace {
using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  using namespace brackwind;
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  int status = 0;
  {
    VideoOptions options;
    options.width = 640;
    options.height = 480;
    options.fixedFrameSize = true;
    options.gpuDriver = "vulkan";
    auto window = GpuWindow::Create("preview rebuild", options);
    auto renderer = window ? SceneRenderer::Create(*window, true) : nullptr;
    if (!renderer) {
      std::fprintf(stderr, "no renderer\n");
      return 1;
    }
    brackwind::test::TempDir dir("bench-preview");
    brackwind::test::BuildDecalCarFixture().Write(dir / "car");
    PaintShop shop;
    shop.layer->renderer = renderer.get();  // the paint shop's own layer
    shop.car = LoadDecalCar(PackTreeRoot(dir / "car"));
    shop.carDirectory = PackTreeRoot(dir / "car");
    shop.preview.directory = dir / "preview";
    shop.SelectSlot(2);
    if (!shop.car) return 1;

    // Each half on its own, then the whole rebuild as the frame runs it.
    std::vector<double> save, load, whole;
    int loaded = 0;
    for (int i = 0; i < n; ++i) {
      shop.WriteTexel(i % 16, i % 8, static_cast<uint8_t>(i & 15));
      const auto t0 = Clock::now();
      const auto overlay = SaveDecalCar(*shop.car, shop.preview.directory, false);
      const auto t1 = Clock::now();
      ModelOptions modelOptions;
      const std::filesystem::path painted = overlay.value_or(dir / "none");
      modelOptions.imageOverride = PackTreeRoot(painted.parent_path()) / painted.filename();
      modelOptions.nodeFilter = IsPreviewNode;
      modelOptions.quiet = true;
      auto model = LoadModel(*renderer, shop.carDirectory / "model.gltf", modelOptions);
      const auto t2 = Clock::now();
      loaded += model != nullptr;
      save.push_back(Ms(t0, t1));
      load.push_back(Ms(t1, t2));
      shop.modelDirty = true;
      shop.preview.rebuildDelay = 0;
      shop.tick = true;
      const auto t3 = Clock::now();
      shop.RebuildPreviewIfDue();
      whole.push_back(Ms(t3, Clock::now()));
    }
    const double budget = 1000.0 / 60.0;
    std::printf("preview rebuild of the fixture car (%d runs, %d models loaded), frame budget %.1f ms\n", n, loaded,
                budget);
    std::printf("  save overlay  median %.3f ms  best %.3f ms\n", Median(save), *std::min_element(save.begin(), save.end()));
    std::printf("  load model    median %.3f ms  best %.3f ms\n", Median(load), *std::min_element(load.begin(), load.end()));
    std::printf("  rebuild       median %.3f ms  best %.3f ms  = %.2f of the frame budget\n", Median(whole),
                *std::min_element(whole.begin(), whole.end()), Median(whole) / budget);

    // Failing rebuilds: the overlay directory is a file.
    std::ofstream(dir / "blocked") << "x";
    shop.preview.directory = dir / "blocked";
    shop.preview.model.reset();
    shop.preview.rebuildDelay = 0;
    int tried = 0;
    double total = 0.0;
    for (int frame = 0; frame < 60; ++frame) {
      shop.tick = true;
      const auto t0 = Clock::now();
      tried += shop.RebuildPreviewIfDue();
      total += Ms(t0, Clock::now());
    }
    std::printf("failing rebuild: %d attempts in 60 frames (at most one per 8 ticks), %.3f ms a frame on average\n",
                tried, total / 60.0);
    status = tried <= 8 ? 0 : 1;
  }
  SDL_Quit();
  return status;
}
