// bench-raceview: the fixture race of 16 cars (16 car documents in 16
// colours). Prints the time LoadRace takes for one view and for split
// screen (which also instantiates detail levels 1 and 2), beside the time
// UploadModel takes for the same documents alone in the same run, and the
// ratio; then, in a steady race of those 16 cars drawn from above, the GPU
// objects made per frame (uploads) and the CPU time to queue the cars.
// Then the race frame figures of bench_race_frame.cpp, with screenshots in
// [screenshot directory] (default bench-raceview-screens).
// Run it under a display:  xvfb-run -a bench-raceview [rounds] [screenshot directory]
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/race_globals.h"
#include "engine/race_view.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "race/race_session.h"
#include "raceview/car_damage.h"
#include "raceview/car_draw.h"
#include "raceview/car_models.h"
#include "raceview/race_scene.h"
#include "sdl/pack_file.h"
#include "render/gpu_window.h"
#include "render/scene_renderer.h"
#include "sdl/decode_budget.h"
#include "support/race_assets.h"
#include "support/temp_dir.h"
#include "bench_race_frame.h"

namespace brackwind {
// The display, weather and effects part (bench_effects.cpp).
void RunRaceEffectsBench(GpuWindow& window, SceneRenderer& renderer, RaceView& view, int cars, int frames);
}  // namespace brackwind

namespace {

using namespace brackwind;
using Clock = std::chrono::steady_clock;

constexpr int kCars = 16;

void Quiet(void*, int, SDL_LogPriority priority, const char* message) {
  if (priority >= SDL_LOG_PRIORITY_WARN) std::fprintf(stderr, "%s\n", message);
}

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::vector<RaceCarEntry> Entries() {
  std::vector<RaceCarEntry> cars;
  for (int i = 0; i < kCars; ++i) {
    RaceCarEntry entry;
    entry.car = i;
    entry.color = {static_cast<uint8_t>(16 * i), static_cast<uint8_t>(255 - 16 * i), static_cast<uint8_t>(97 * i)};
    cars.push_back(entry);
  }
  return cars;
}

// The documents LoadRace uploads, with the options it uploads them with;
// with `paint`, also each car's images painted in its colour (what the
// first instance of a colour makes).
double UploadAlone(SceneRenderer& renderer, const std::filesystem::path& root, bool paint) {
  const auto start = Clock::now();
  std::vector<std::shared_ptr<RenderDocument>> documents;
  const PackEntry tree = PackTreeRoot(root);
  documents.push_back(UploadModel(renderer, tree / "tracks/desert.gltf", ModelOptions{}));
  const CarDamageMasks masks = LoadDamageMasks(tree, 0);
  for (const RaceCarEntry& entry : Entries()) {
    const CarKey key{entry.car, entry.color[0], entry.color[1], entry.color[2], 0, 0};
    ModelOptions options = CarOptions(key, std::nullopt, masks);
    options.paletteVariantCount = 8;
    options.recolorVariant = CarLightsPalette;
    documents.push_back(UploadModel(renderer, tree / ("cars/" + std::string(CarCode(entry.car)) + ".gltf"), options));
    if (paint && documents.back()) PaintImage(*documents.back(), PaintKey(entry.color));
  }
  for (const auto& document : documents) {
    if (!document) std::fprintf(stderr, "An upload failed.\n");
  }
  return Ms(start);
}

double LoadRaceOnce(SceneRenderer& renderer, const std::filesystem::path& root, int views) {
  viewCount = views;
  race.humanPlayers = views;
  const auto cars = Entries();
  const auto start = Clock::now();
  auto view = LoadRace(renderer, PackTreeRoot(root), 0, cars);
  const double ms = Ms(start);
  if (!view) std::fprintf(stderr, "LoadRace failed.\n");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  SDL_SetLogOutputFunction(Quiet, nullptr);
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  VideoOptions options;
  options.width = 640;
  options.height = 480;
  options.fixedFrameSize = true;
  auto window = GpuWindow::Create("bench-raceview", options);
  auto renderer = window ? SceneRenderer::Create(*window, false) : nullptr;
  if (!renderer) {
    std::fprintf(stderr, "No window or renderer.\n");
    return 1;
  }
  test::TempDir dir("bench-raceview");
  test::RaceAssetOptions assets;
  assets.cars.clear();
  for (int i = 0; i < kCars; ++i) assets.cars.push_back(i);
  test::WriteRaceAssets(dir.path(), assets);
  race.driverCount = 0;

  std::vector<double> alone, painted, single, split;
  UploadAlone(*renderer, dir.path(), true);  // warm the file cache
  for (int r = 0; r < rounds; ++r) {
    alone.push_back(UploadAlone(*renderer, dir.path(), false));
    painted.push_back(UploadAlone(*renderer, dir.path(), true));
    single.push_back(LoadRaceOnce(*renderer, dir.path(), 1));
    split.push_back(LoadRaceOnce(*renderer, dir.path(), 2));
  }
  const double reference = Median(alone);
  std::printf("UploadModel of the race's 17 documents alone: %.2f ms (median of %d)\n", reference, rounds);
  const double paintedReference = Median(painted);
  std::printf("The same with each car's images painted in its colour: %.2f ms\n", paintedReference);
  std::printf("LoadRace, 16 cars in 16 colours, one view:    %.2f ms  (%.2fx the uploads; goal <= 1.5x; %.2fx the painted uploads)\n",
              Median(single), Median(single) / reference, Median(single) / paintedReference);
  std::printf("LoadRace, 16 cars in 16 colours, split screen: %.2f ms  (%.2fx the uploads; %.2fx the painted uploads)\n",
              Median(split), Median(split) / reference, Median(split) / paintedReference);

  // What the race's load holds against its budget: every file read, model
  // decoded and picture, together.
  {
    viewCount = 1;
    race.humanPlayers = 1;
    DecodeBudget measure(UINT64_MAX, "the bench");
    const auto loaded = LoadRace(*renderer, PackTreeRoot(dir.path()), 0, Entries());
    std::printf("LoadRace, 16 cars in 16 colours: %s read and decoded, of the race's budget of %s (%.4f of it)\n",
                SizeText(measure.spent()).c_str(), SizeText(kRaceDecodeBytes).c_str(),
                static_cast<double>(measure.spent()) / static_cast<double>(kRaceDecodeBytes));
    if (!loaded) std::fprintf(stderr, "LoadRace failed.\n");
  }

  // A steady race: the 16 cars in a 4 x 4 grid, drawn from above.
  viewCount = 1;
  race.humanPlayers = 1;
  auto view = LoadRace(*renderer, PackTreeRoot(dir.path()), 0, Entries());
  if (!view) return 1;
  const auto cars = Entries();
  for (int i = 0; i < kCars; ++i) {
    Vehicle& v = vehicles[i];
    v = Vehicle{};
    v.carNumber = cars[static_cast<size_t>(i)].car;
    std::memcpy(v.colour, cars[static_cast<size_t>(i)].color.data(), 3);
    v.gear = 2;
    for (int k = 0; k < 16; ++k) v.worldMatrix[k] = k % 5 == 0 ? 1.0f : 0.0f;
    v.worldMatrix[12] = static_cast<float>(i % 4) * 6.0f - 9.0f;
    v.worldMatrix[13] = static_cast<float>(i / 4) * 4.0f - 6.0f;
    for (auto& wheel : v.wheelMatrices) {
      for (int k = 0; k < 16; ++k) wheel[k] = k % 5 == 0 ? 1.0f : 0.0f;
      wheel[12] = v.worldMatrix[12];
      wheel[13] = v.worldMatrix[13] + 1.4f;
    }
    v.cameras[kCameraChase].matrix[0] = 1.0f;
    v.activeView = &v.cameras[kCameraChase];
  }
  ViewCamera camera{};
  camera.matrix[2] = -1.0f, camera.matrix[4] = -1.0f, camera.matrix[9] = 1.0f, camera.matrix[14] = 30.0f;
  CarDrawRequest request;
  request.camera = &camera;
  request.lightVehicle = &vehicles[0];
  request.viewProjection = {1.0f / 14, 0, 0, 0, 0, 1.0f / 10, 0, 0, 0, 0, -0.01f, 0, 0, 0, 0.5f, 1};
  request.lights = DefaultLightBlock();
  const int frames = 120;
  uint64_t firstFrameObjects = 0;
  uint64_t steadyObjects = 0;
  std::vector<double> queueMs;
  for (int f = 0; f <= frames; ++f) {
    const uint64_t before = window->allocationsMade();
    const float clear[4] = {0, 0, 0, 1};
    renderer->BeginScene(clear);
    const auto start = Clock::now();
    for (int i = 0; i < kCars; ++i) {
      request.vehicle = &vehicles[i];
      request.vehicleIndex = i;
      DrawRaceCar(*view->scene, *renderer, request);
    }
    queueMs.push_back(Ms(start));
    SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(window->device());
    renderer->RenderFrame(commands, window->frameTexture(), 640, 480, SDL_GPU_LOADOP_CLEAR);
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
    SDL_WaitForGPUFences(window->device(), true, &fence, 1);
    SDL_ReleaseGPUFence(window->device(), fence);
    (f == 0 ? firstFrameObjects : steadyObjects) += window->allocationsMade() - before;
  }
  std::printf("Steady race of 16 cars: %.3f uploads a frame over %d frames (goal 0; the first frame made %llu)\n",
              static_cast<double>(steadyObjects) / frames, frames, static_cast<unsigned long long>(firstFrameObjects));
  std::printf("Queueing the 16 cars: %.3f ms a frame (median)\n", Median(queueMs));
  RunRaceEffectsBench(*window, *renderer, *view, kCars, 60);
  view.reset();
  renderer.reset();
  window.reset();
  const int status = bench::RunRaceFrameBench(argc > 2 ? argv[2] : "bench-raceview-screens");
  SDL_Quit();
  return status;
}
