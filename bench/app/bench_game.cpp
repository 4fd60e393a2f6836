// bench-game [--minutes N]: the whole game's figures, under a display
// (xvfb-run -a bench-game):
// 1. start-up: process start until the program has presented its first
//    frame and ended (run script "1 quit") on the fixture data root with the
//    menus' pack, beside a bare SDL3 GPU program that opens a window,
//    presents one frame and ends (context: under 1 s);
// 2. the CPU time of a main menu frame (goal at most 2 ms): on the main
//    thread in this process (the menus' step and queued frame), and, for
//    context, the program's process (the difference between unpaced runs of
//    661 and 61 frames, software rasteriser threads included);
// 3. a race of 16 cars driven by the computer on the loop arena, each step
//    the program's race step and each frame the race view's draw at
//    1280 x 720 with 4x MSAA: the CPU time of a race frame (the step and
//    the queued frame; goal at most 4 ms), and the frame's GPU time beside
//    the same draws through trivial shaders (goal at most 2x);
// 4. the process's memory (resident set) while that race goes on for N
//    minutes of race time (default 5), sampled each race minute: the change
//    from minute 1 to the last (goal within 10%).
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "child_run.h"
#include "assets/import_state.h"
#include "engine/race_globals.h"
#include "engine/track.h"
#include "engine/race_view.h"
#include "engine/vehicle.h"
#include "frontend/menus.h"
#include "race/race_setup.h"
#include "race_frame_reference.h"
#include "raceview/race_scene.h"
#include "render/game_text.h"
#include "render/gpu_window.h"
#include "render/scene_renderer.h"
#include "sdl/settings.h"
#include "sdl/video_options.h"
#include "support/data_root_fixture.h"
#include "support/menu_pack_fixture.h"
#include "support/menus_setup.h"
#include "support/race_assets.h"
#include "support/temp_dir.h"
#include "support/vehicle_race.h"

namespace {

namespace fs = std::filesystem;
using namespace brackwind;
using Clock = std::chrono::steady_clock;

constexpr int kCars = 16;
constexpr int kStepsPerMinute = 30 * 60;

using brackwind::bench::ChildRun;
using brackwind::bench::RunChild;

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// CPU time of this thread: the race frame's own work, not the driver's
// rasteriser threads.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The resident set in MiB, from /proc/self/statm.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 1 and 2: the real program on the fixture data root.
bool ProgramFigures(const fs::path& root) {
  const fs::path data = root / "xdg-data" / "Brackwind";
  if (auto error = test::WriteFixtureDataRoot(data)) {
    std::fprintf(stderr, "bench-game: %s\n", error->c_str());
    return false;
  }
  test::MenuPackFixture menus = test::MakeMenuPackFixture();
  menus.packJson["intro"] = nlohmann::json::array();  // straight to the main menu
  menus.packJson["mainMenuIdleSeconds"] = 3600.0;
  menus.Write(data);
  if (!WriteImportFiles(data / "assets" / "default")) {
    std::fprintf(stderr, "bench-game: the fixture pack cannot be sealed\n");
    return false;
  }
  fs::create_directories(root / "home");
  std::vector<std::string> env{"HOME=" + (root / "home").string(),
                               "XDG_CONFIG_HOME=" + (root / "xdg-config").string(),
                               "XDG_DATA_HOME=" + data.parent_path().string(),
                               "XDG_STATE_HOME=" + (root / "xdg-state").string(),
                               "XDG_CACHE_HOME=" + (root / "xdg-cache").string(),
                               "PATH=/usr/bin:/bin",
                               "SDL_AUDIODRIVER=dummy",
                               std::string("DISPLAY=") + std::getenv("DISPLAY")};
  if (const char* authority = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + authority);
  const std::string program = BRACKWIND_PROGRAM_PATH;
  const std::string bare = BRACKWIND_BARE_PRESENT_PATH;
  auto script = [&](int quitFrame) {
    const fs::path path = root / ("quit-" + std::to_string(quitFrame) + ".txt");
    test::WriteFile(path, std::to_string(quitFrame) + " quit\n");
    return path.string();
  };

  RunChild({program, "run-script", script(1)}, env, root);  // builds the asset cache once
  std::vector<double> programMs;
  std::vector<double> bareMs;
  for (int i = 0; i < 5; ++i) {
    const ChildRun p = RunChild({program, "run-script", script(1)}, env, root);
    const ChildRun b = RunChild({bare, "1"}, env, root);
    if (p.status != 0 || b.status != 0) {
      std::fprintf(stderr, "bench-game: a start-up run failed (program %d, bare %d)\n", p.status, b.status);
      return false;
    }
    programMs.push_back(p.wallMs);
    bareMs.push_back(b.wallMs);
  }
  std::printf("start-up to the first presented frame (and exit), main menu pack: %.1f ms (context: under 1000 ms); "
              "bare SDL3 GPU program: %.1f ms; ratio %.2f\n",
              Median(programMs), Median(bareMs), Median(programMs) / Median(bareMs));

  auto programCpu = [&](int frames) {
    std::vector<double> cpu;
    for (int i = 0; i < 3; ++i) {
      const ChildRun run = RunChild({program, "--no-vsync", "run-script", script(frames)}, env, root);
      if (run.status != 0) return -1.0;
      cpu.push_back(run.cpuMs);
    }
    return Median(cpu);
  };
  const double longer = programCpu(661);
  const double shorter = programCpu(61);
  if (longer < 0 || shorter < 0) {
    std::fprintf(stderr, "bench-game: a main menu run failed\n");
    return false;
  }
  std::printf("CPU time of a main menu frame of the process, unpaced, 600 frames: %.3f ms (context: it includes "
              "the software rasteriser's threads)\n",
              (longer - shorter) / 600.0);
  return true;
}

// 2, in this process: the main menu's frame on the main thread (the menus'
// step and queued frame), without the software rasteriser's threads that
// the process's CPU time above includes.
bool MenuFrameFigures(const fs::path& root) {
  VideoOptions options;
  options.width = 1280;
  options.height = 720;
  options.fixedFrameSize = true;
  options.presentMode = 1;
  auto window = GpuWindow::Create("bench-game menus", options);
  auto renderer = window ? SceneRenderer::Create(*window, false) : nullptr;
  if (!renderer) {
    std::fprintf(stderr, "bench-game: no window or renderer for the menus\n");
    return false;
  }
  const fs::path dir = root / "menus";
  const fs::path assets = test::MakeMenuPackFixture().Write(dir);
  auto gameText = GameText::Load(PackTreeRoot(assets.parent_path().parent_path()), "en-us");
  GameConfig settings;
  std::unique_ptr<Menus> menus = BuildMenus(*renderer, test::FixtureMenusSetup(assets, dir, settings));
  if (!menus) {
    std::fprintf(stderr, "bench-game: the menus cannot be built\n");
    return false;
  }
  std::vector<double> queueMs;
  std::vector<double> frameMs;
  for (int frame = 0; frame < 660; ++frame) {
    const double before = ThreadCpuMs();
    const float clear[4] = {0, 0, 0, 1};
    renderer->BeginScene(clear);
    menus->Process(*renderer, 1.0f / 60.0f, MenuButtons{}, false, MenuInput{});
    const double queued = ThreadCpuMs();
    const bool last = frame == 659;
    if (!renderer->RenderAndPresent(last ? std::optional<fs::path>(fs::current_path() / "bench-game-menu.png") : std::nullopt, {})) {
      std::fprintf(stderr, "bench-game: a menu frame was not presented\n");
      return false;
    }
    if (frame >= 60) {  // after the screen's slide settles
      queueMs.push_back(queued - before);
      frameMs.push_back(ThreadCpuMs() - before);
    }
  }
  std::printf("CPU time of a main menu frame on the main thread, 600 frames: median %.3f ms with its rendering and "
              "present (the menus' step and queued frame alone %.3f ms) (goal at most 2 ms)\n",
              Median(frameMs), Median(queueMs));
  std::printf("  its last frame: %s\n", (fs::current_path() / "bench-game-menu.png").c_str());
  std::fflush(stdout);
  menus.reset();
  gameText.reset();
  return true;
}

// 3 and 4: a 16-car race in this process, stepped and drawn as the program
// steps and draws one.
bool RaceFigures(const fs::path& root, int minutes) {
  VideoOptions options;
  options.width = 1280;
  options.height = 720;
  options.fixedFrameSize = true;
  options.presentMode = 1;
  options.antialias = 4;
  auto window = GpuWindow::Create("bench-game race", options);
  auto renderer = window ? SceneRenderer::Create(*window, false) : nullptr;
  if (!renderer) {
    std::fprintf(stderr, "bench-game: no window or renderer for the race\n");
    return false;
  }
  const bench::RaceFrameReference reference(window->device(), *renderer);
  if (!reference.Ok()) {
    std::fprintf(stderr, "bench-game: no reference pipelines\n");
    return false;
  }
  const fs::path assets = root / "race";
  test::RaceAssetOptions assetOptions;
  assetOptions.groundFacesUp = true;
  assetOptions.cars.clear();
  for (int i = 0; i < kCars; ++i) assetOptions.cars.push_back(i);
  test::WriteRaceAssets(assets, assetOptions);
  // The drawn ground spread under the whole arena (0..512 on both axes).
  const fs::path trackDocument = assets / "tracks" / fs::path(TrackFileName(0)).replace_extension(".gltf");
  nlohmann::json gltf = nlohmann::json::parse(test::ReadFile(trackDocument));
  for (nlohmann::json& node : gltf["nodes"]) {
    if (node.value("name", "") == "ground") node["scale"] = {10.0, 1.0, 10.0};
  }
  test::WriteFile(trackDocument, gltf.dump(1));

  test::VehicleRaceOptions raceOptions;
  raceOptions.arena = test::LoopArena(6);
  raceOptions.vehicles = kCars;
  raceOptions.gameMode = kModeAllDriven;
  raceOptions.computerDrivers = true;
  raceOptions.lapCount = 1000;  // nobody finishes during the run
  test::VehicleRace race(raceOptions);
  engineFrame.width = 640;
  engineFrame.height = 480;
  viewCount = 1;
  views[0] = MakeView(0, 0, 640, 480, 0);
  std::vector<RaceCarEntry> cars;
  for (int i = 0; i < kCars; ++i) {
    RaceCarEntry entry;
    entry.car = i;
    entry.color = {static_cast<uint8_t>(15 * i + 20), static_cast<uint8_t>(220 - 12 * i), static_cast<uint8_t>(60 + 10 * i)};
    cars.push_back(entry);
  }
  auto view = LoadRace(*renderer, PackTreeRoot(assets), 0, cars);
  if (!view) {
    std::fprintf(stderr, "bench-game: LoadRace failed\n");
    return false;
  }

  std::vector<double> stepMs;
  std::vector<double> queueMs;
  std::vector<double> frameMs;
  std::vector<double> referenceMs;
  size_t draws = 0;
  std::vector<double> residentByMinute;
  const int steps = minutes * kStepsPerMinute;
  constexpr int kMeasured = 300;  // frames timed against the reference (the first ones after a warm-up)
  constexpr int kWarmUp = 30;
  const auto wallStart = Clock::now();
  for (int step = 1; step <= steps; ++step) {
    const double before = ThreadCpuMs();
    race.Step();
    const double stepped = ThreadCpuMs();
    const auto start = Clock::now();
    const std::array<float, 4> clear = view->ClearColor();
    renderer->BeginScene(clear.data());
    view->Draw(*renderer, 0.5f);
    const double queuedCpu = ThreadCpuMs();
    const auto queued = Clock::now();
    if (step > kWarmUp && step <= kWarmUp + kMeasured) {
      const bench::ReferenceFigures f = reference.Measure(*window, *renderer, start, queued);
      stepMs.push_back(stepped - before);
      queueMs.push_back(queuedCpu - stepped);
      frameMs.push_back(f.frameMs);
      referenceMs.push_back(f.referenceMs);
      draws = f.draws;
    } else if (!renderer->RenderAndPresent(std::nullopt, {})) {
      std::fprintf(stderr, "bench-game: a race frame was not presented\n");
      return false;
    }
    if (step == kWarmUp + kMeasured) {
      // Printed at once: the memory run that follows takes minutes.
      std::printf("Race frame, %d cars driven by the computer, %ux%u, %d samples (%zu draws, %d frames):\n", kCars,
                  window->frameWidth(), window->frameHeight(), renderer->SampleCount(), draws, kMeasured);
      std::printf("  CPU of a race frame (race step + queued frame, this thread): median %.3f ms (step %.3f, frame "
                  "%.3f) (goal at most 4 ms)\n",
                  Median(stepMs) + Median(queueMs), Median(stepMs), Median(queueMs));
      std::printf("  GPU: the frame until the GPU is done: median %.3f ms; the same draws through trivial shaders: "
                  "%.3f ms; ratio %.2fx (goal at most 2x)\n",
                  Median(frameMs), Median(referenceMs), Median(frameMs) / Median(referenceMs));
      std::fflush(stdout);
    }
    if (step % kStepsPerMinute == 0) residentByMinute.push_back(ResidentMiB());
  }
  const double wallS = std::chrono::duration<double>(Clock::now() - wallStart).count();
  std::printf("Memory over %d minutes of racing (%d steps, %d frames, %.0f s of wall time), resident set by race "
              "minute:",
              minutes, steps, steps, wallS);
  for (double mib : residentByMinute) std::printf(" %.1f", mib);
  std::printf(" MiB\n");
  if (residentByMinute.size() >= 2) {
    const double first = residentByMinute.front();
    const double last = residentByMinute.back();
    std::printf("  minute 1 to minute %zu: %+.1f%% (goal within 10%%)\n", residentByMinute.size(),
                100.0 * (last - first) / first);
  }
  view.reset();
  renderer.reset();
  window.reset();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
      minutes = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench-game [--minutes N]  (N from 2: minute 1 against minute N)\n");
      return 2;
    }
  }
  if (minutes < 2) {
    std::fprintf(stderr, "bench-game: --minutes takes at least 2\n");
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "bench-game: no display; run it under xvfb-run -a\n");
    return 1;
  }
  test::TempDir root("bench-game");
  if (!ProgramFigures(root.path())) return 1;
  if (!SDL_Init(SDL_INIT_VIDEO)) return 1;
  SDL_SetLogPriorities(SDL_LOG_PRIORITY_ERROR);
  const bool raced = MenuFrameFigures(root.path()) && RaceFigures(root.path(), minutes);
  SDL_Quit();
  return raced ? 0 : 1;
}
