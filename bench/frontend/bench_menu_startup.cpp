// bench-menu-startup: the menus' start-up (BuildMenus on the menu pack
// fixture: its pictures, fonts, sounds, tables and models) with the largest
// files and sets of files the game takes, beside the same pack with its
// own, in turn in the same run:
// - the largest menu background, a picture of 4096 x 4096 pixels of one
//   colour (a texture's bound), and one pixel past it (refused);
// - the largest picture set: every menu picture at the largest side for
//   which all the menus decode fits their budget, the same one pixel wider
//   (refused), and every one at a texture's bound (refused);
// - the largest main-menu model: as many primitives as a menu's model may
//   draw, sharing one index accessor (on a view whose stride is 0) with as
//   many indices as the budget holds, and one index more (refused).
// Prints the median of each, its ratio to the pack's own, the process's
// peak resident size so far after its first build, and what each accepted
// start-up decoded. Run it under a display:
//   xvfb-run -a bench-menu-startup [rounds]
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/menus_paint_shop.h"
#include "frontend/menus.h"
#include "render/game_text.h"
#include "render/render_document.h"
#include "render/scene_renderer.h"
#include "sdl/decode_budget.h"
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

// One start-up: its milliseconds (negative when the menus were not built)
// and what it decoded.
struct Build {
  double ms = 0;
  uint64_t decoded = 0;
};

// Builds the menus from menu asset directory `d` of the data root `root`.
Build BuildOnce(SceneRenderer& renderer, const fs::path& root, const fs::path& d) {
  MenusSetup setup;
  setup.paintShop = MenusPaintShop();
  setup.menuAssetDirectory = d;
  setup.menuAssets = PackTreeRoot(d.parent_path().parent_path()) / "n64/base";
  setup.dataDirectory = root;
  setup.cacheDirectory = root / "cache";
  setup.dataRoots = {root};
  setup.region = "usa";
  DecodeBudget measure(UINT64_MAX, "the benchmark");
  const auto start = Clock::now();
  std::unique_ptr<Menus> menus = BuildMenus(renderer, setup);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  (void)TakeRefusedFiles();
  return {menus ? ms : -ms, measure.spent()};
}

// The menu pictures the start-up reads, by their paths under D.
std::vector<fs::path> MenuPicturePaths(const fs::path& d) {
  std::vector<fs::path> paths;
  for (const auto& [name, picture] : test::MenuPictures()) paths.push_back(d / (name + ".png"));
  paths.push_back(d / "data" / "menu-reflection.png");
  return paths;
}

bool WritePictureSet(const fs::path& d, int side) {
  for (const fs::path& file : MenuPicturePaths(d)) {
    if (!WriteBackground(file, side)) return false;
  }
  return true;
}

// The main menu's arcade model with `primitives` primitives sharing one
// index accessor of `indices` indices (all naming vertex 0), on a view of a
// buffer file of its own whose stride is 0.
bool WriteIndexModel(const fs::path& d, uint64_t primitives, uint64_t indices) {
  nlohmann::json box = nlohmann::json::parse(test::MenuBoxGltf({40, 60, 160}, 10, 10, 10));
  const fs::path folder = d / "menu-items" / "main";
  {
    std::ofstream out(folder / "arcade-indices.bin", std::ios::binary | std::ios::trunc);
    const std::vector<char> zeros(1 << 20, 0);
    for (uint64_t left = indices * 4; left > 0;) {
      const uint64_t n = std::min<uint64_t>(left, zeros.size());
      out.write(zeros.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    if (!out) return false;
  }
  box["buffers"].push_back({{"uri", "arcade-indices.bin"}, {"byteLength", indices * 4}});
  box["bufferViews"].push_back(
      {{"buffer", box["buffers"].size() - 1}, {"byteOffset", 0}, {"byteLength", indices * 4}, {"byteStride", 0}});
  box["accessors"].push_back({{"bufferView", box["bufferViews"].size() - 1},
                              {"componentType", 5125},
                              {"count", indices},
                              {"type", "SCALAR"}});
  auto& list = box["meshes"][0]["primitives"];
  const nlohmann::json first = list[0];
  list = nlohmann::json::array();
  for (uint64_t i = 0; i < primitives; ++i) {
    list.push_back(first);
    list.back()["indices"] = box["accessors"].size() - 1;
  }
  std::ofstream out(folder / "arcade.gltf", std::ios::trunc);
  out << box.dump();
  return static_cast<bool>(out);
}

// One case of the run: the pack it builds and whether it must build.
struct Case {
  std::string name;
  fs::path root;
  fs::path d;
  bool accepted = true;
  std::vector<double> ms;
  uint64_t decoded = 0;
  uint64_t peakKb = 0;  // the process's peak resident size so far, after its first build
};

// The process's peak resident size, in kilobytes (0 when unknown).
uint64_t PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Each case's pack, written before the rounds; the sizes that fill the
// budget are found from what smaller ones decode.
int Run(SceneRenderer& renderer, int rounds) {
  const test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  std::vector<std::unique_ptr<test::TempDir>> dirs;
  std::vector<Case> cases;
  auto add = [&](std::string name, bool accepted, const std::function<bool(const fs::path&)>& change) {
    dirs.push_back(std::make_unique<test::TempDir>("bench-menu-" + std::to_string(dirs.size())));
    Case c{std::move(name), dirs.back()->path(), fixture.Write(dirs.back()->path()), accepted, {}, 0};
    if (!change(c.d)) {
      std::fprintf(stderr, "bench-menu-startup: cannot write the files of \"%s\"\n", c.name.c_str());
      return false;
    }
    cases.push_back(std::move(c));
    return true;
  };
  const int side = static_cast<int>(kTexturePicture.side);
  const uint64_t budget = kMenusDecodeBytes;
  const fs::path background = fs::path("data") / "g_BgTextureDesc.png";
  // What a picture set and a model decode at two sizes gives what the rest
  // of the menus decode, and so the largest size the budget holds.
  auto decodedWith = [&](const std::function<bool(const fs::path&)>& change) -> uint64_t {
    test::TempDir probe("bench-menu-probe");
    const fs::path d = fixture.Write(probe.path());
    if (!change(d)) return 0;
    const Build build = BuildOnce(renderer, probe.path(), d);
    return build.ms >= 0 ? build.decoded : 0;
  };
  const uint64_t set64 = decodedWith([](const fs::path& d) { return WritePictureSet(d, 64); });
  const uint64_t set128 = decodedWith([](const fs::path& d) { return WritePictureSet(d, 128); });
  const uint64_t pictures = (set128 - set64) / (4 * (128 * 128 - 64 * 64));
  if (set64 == 0 || pictures == 0) {
    std::fprintf(stderr, "bench-menu-startup: the picture sets do not build\n");
    return 1;
  }
  const uint64_t rest = set64 - pictures * 4 * 64 * 64;
  const int setSide = static_cast<int>(std::sqrt(static_cast<double>(budget - rest) / static_cast<double>(4 * pictures)));
  const uint64_t primitives = kMenuModelLimits.primitives;
  const uint64_t model3 = decodedWith([&](const fs::path& d) { return WriteIndexModel(d, primitives, 3); });
  if (model3 == 0) {
    std::fprintf(stderr, "bench-menu-startup: the index model does not build\n");
    return 1;
  }
  const uint64_t indices = 3 + (budget - model3) / 4;

  const std::string square = std::to_string(side) + " x " + std::to_string(side);
  const std::string past = std::to_string(side + 1) + " x " + std::to_string(side + 1);
  const bool written =
      add("the pack's own", true, [](const fs::path&) { return true; }) &&
      add("a " + past + " background", false,
          [&](const fs::path& d) { return WriteBackground(d / background, side + 1); }) &&
      add("a " + square + " background", true,
          [&](const fs::path& d) { return WriteBackground(d / background, side); }) &&
      add("a model of " + std::to_string(primitives) + " primitives on " + std::to_string(indices) + " indices", true,
          [&](const fs::path& d) { return WriteIndexModel(d, primitives, indices); }) &&
      add("the same with " + std::to_string(indices + 1) + " indices", false,
          [&](const fs::path& d) { return WriteIndexModel(d, primitives, indices + 1); }) &&
      add(std::to_string(pictures) + " pictures of " + std::to_string(setSide) + " x " + std::to_string(setSide), true,
          [&](const fs::path& d) { return WritePictureSet(d, setSide); }) &&
      add(std::to_string(pictures) + " pictures of " + std::to_string(setSide + 1) + " x " +
              std::to_string(setSide + 1),
          false, [&](const fs::path& d) { return WritePictureSet(d, setSide + 1); }) &&
      add(std::to_string(pictures) + " pictures of " + square, false,
          [&](const fs::path& d) { return WritePictureSet(d, side); });
  if (!written) return 1;
  auto gameText = GameText::Load(PackTreeRoot(cases[0].d.parent_path().parent_path()), "en-us");

  // One build of each first: the pipelines, the shader and file caches.
  // The accepted cases go from the least to the most they decode, so that
  // the peak so far after each is about what that case took.
  for (Case& c : cases) {
    c.decoded = BuildOnce(renderer, c.root, c.d).decoded;
    c.peakKb = PeakResidentKb();
  }
  for (int round = 0; round < rounds; ++round) {
    for (Case& c : cases) c.ms.push_back(BuildOnce(renderer, c.root, c.d).ms);
  }
  int status = 0;
  const double own = Median(cases[0].ms);
  std::printf("menus' start-up, median of %d rounds (budget %s):\n", rounds, SizeText(budget).c_str());
  for (Case& c : cases) {
    const bool built = std::all_of(c.ms.begin(), c.ms.end(), [](double v) { return v >= 0; });
    const bool refused = std::all_of(c.ms.begin(), c.ms.end(), [](double v) { return v < 0; });
    for (double& v : c.ms) v = std::fabs(v);
    const double median = Median(c.ms);
    std::printf("  %-52s %9.1f ms  %6.2fx  peak %5llu MB  %s\n", c.name.c_str(), median, median / own,
                static_cast<unsigned long long>(c.peakKb / 1024),
                c.accepted ? ("decoded " + SizeText(c.decoded)).c_str() : "refused");
    if (c.accepted ? !built : !refused) {
      std::fprintf(stderr, "bench-menu-startup: \"%s\" was %s\n", c.name.c_str(), built ? "built" : "not built");
      status = 1;
    }
  }
  return status;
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
    status = Run(*renderer, rounds);
  }
  window.reset();
  SDL_Quit();
  return status;
}
