// bench-menu-startup: the menus' start-up (BuildMenus on the menu pack
// fixture: its pictures, fonts, sounds, tables and models) with the largest
// menu background the game takes, a picture of 4096 x 4096 pixels of one
// colour (a texture's bound), beside the same pack with its own small
// background, in turn in the same run. Prints the median of each, their
// ratio, and the time to refuse a background one pixel past the bound.
// Run it under a display:
//   xvfb-run -a bench-menu-startup [rounds]
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/menus_paint_shop.h"
#include "frontend/menus.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"
#include "sdl/png_io.h"
#include "sdl/refused_files.h"
#include "support/menu_pack_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace brackwind;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void Quiet(void*, int, SDL_LogPriority priority, const char* message) {
  if (priority >= SDL_LOG_PRIORITY_ERROR) {
    std::fprintf(stderr, "%s\n", message);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A background of one colour, `side` pixels square, as a mod would give it.
bool WriteBackground(const fs::path& file, int side) {
  SDL_Surface* surface = SDL_CreateSurface(side, side, SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) return false;
  SDL_FillSurfaceRect(surface, nullptr, SDL_MapSurfaceRGBA(surface, 40, 60, 160, 255));
  const bool saved = SavePng(surface, file);
  SDL_DestroySurface(surface);
  return saved;
}

// Milliseconds to build the menus from menu asset directory `d` of the data
// root `root`; negative when they were not built.
double BuildMs(SceneRenderer& renderer, const fs::path& root, const fs::path& d) {
  MenusSetup setup;
  setup.paintShop = MenusPaintShop();
  setup.menuAssetDirectory = d;
  setup.dataDirectory = root;
  setup.cacheDirectory = root / "cache";
  setup.dataRoots = {root};
  setup.region = "usa";
  const auto start = Clock::now();
  std::unique_ptr<Menus> menus = BuildMenus(renderer, setup);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return menus ? ms : -ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "bench-menu-startup: cannot start SDL video: %s\n", SDL_GetError());
    return 1;
  }
  SDL_SetLogOutputFunction(Quiet, nullptr);
  VideoOptions options;
  options.width = 1280;
  options.height = 720;
  options.fixedFrameSize = true;
  options.presentMode = 1;
  auto window = GpuWindow::Create("bench-menu-startup", options);
  if (!window) {
    std::fprintf(stderr, "bench-menu-startup: cannot create the window\n");
    return 1;
  }
  int status = 0;
  {
    auto renderer = SceneRenderer::Create(*window, false);
    if (!renderer) {
      std::fprintf(stderr, "bench-menu-startup: cannot create the renderer\n");
      return 1;
    }
    const test::MenuPackFixture fixture = test::MakeMenuPackFixture();
    test::TempDir own("bench-menu-own");
    test::TempDir largest("bench-menu-largest");
    test::TempDir past("bench-menu-past");
    const fs::path ownD = fixture.Write(own.path());
    const fs::path largestD = fixture.Write(largest.path());
    const fs::path pastD = fixture.Write(past.path());
    const int side = static_cast<int>(kTexturePicture.side);
    if (!WriteBackground(largestD / "data" / "g_BgTextureDesc.png", side) ||
        !WriteBackground(pastD / "data" / "g_BgTextureDesc.png", side + 1)) {
      std::fprintf(stderr, "bench-menu-startup: cannot write the backgrounds: %s\n", SDL_GetError());
      return 1;
    }
    auto gameText = GameText::Load(ownD.parent_path().parent_path(), "en-us");
    // One build of each first: the pipelines, the shader and file caches.
    (void)BuildMs(*renderer, own.path(), ownD);
    (void)BuildMs(*renderer, largest.path(), largestD);
    std::vector<double> ownMs, largestMs, pastMs;
    for (int round = 0; round < rounds; ++round) {
      ownMs.push_back(BuildMs(*renderer, own.path(), ownD));
      largestMs.push_back(BuildMs(*renderer, largest.path(), largestD));
      pastMs.push_back(BuildMs(*renderer, past.path(), pastD));
      (void)TakeRefusedFiles();
    }
    const bool built = std::all_of(ownMs.begin(), ownMs.end(), [](double v) { return v >= 0; }) &&
                       std::all_of(largestMs.begin(), largestMs.end(), [](double v) { return v >= 0; });
    const bool refused = std::all_of(pastMs.begin(), pastMs.end(), [](double v) { return v < 0; });
    for (double& v : pastMs) v = -v;
    const double ownMedian = Median(ownMs);
    const double largestMedian = Median(largestMs);
    std::printf("menus' start-up, median of %d rounds:\n", rounds);
    std::printf("  the pack's own background          %9.1f ms\n", ownMedian);
    std::printf("  a %d x %d background           %9.1f ms  (%.2fx the pack's own)\n", side, side, largestMedian,
                largestMedian / ownMedian);
    std::printf("  a %d x %d background, refused  %9.1f ms  (%.2fx)\n", side + 1, side + 1, Median(pastMs),
                Median(pastMs) / ownMedian);
    if (!built || !refused) {
      std::fprintf(stderr, "bench-menu-startup: the menus were %s with the largest background and %s one past it\n",
                   built ? "built" : "not built", refused ? "refused" : "not refused");
      status = 1;
    }
  }
  window.reset();
  SDL_Quit();
  return status;
}
