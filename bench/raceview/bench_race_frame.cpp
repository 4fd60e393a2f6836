// The race frame part of bench-raceview: the fixture race of 8 cars driving
// round a circle on the track's ground for 90 steps, drawn through
// RaceView::Draw at 1280 x 720 with 4x MSAA, with one view (car 4 in the
// middle of the field on its forward camera, so the mirror inset is drawn)
// and with two views (car 4 and, on its chase camera, car 7).
//
// It prints, for each: the CPU time to queue a frame (goal at most 2 ms),
// the whole frame until the GPU is done, and the same frame's draws (the
// queued models' own meshes with the same matrices and order, and the
// frame's flat vertices) through trivial shaders in the same run, with the
// ratio (goal at most 2x). It writes a screenshot of each run, and times
// ViewVisibleSet on a full 64 x 64 grid beside a plain sort of the same
// cells. Last, the largest race the bounds take beside the fixture race of
// as many cars: the load, and the frame with one view.
#include "bench_race_frame.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/hud_display_list.h"
#include "engine/race_draw_settings.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "engine/race_snapshot.h"
#include "engine/race_view.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/world_fog.h"
#include "race/race_session.h"
#include "raceview/race_frame.h"
#include "raceview/race_scene.h"
#include "sdl/pack_file.h"
#include "raceview/visible_set.h"
#include "render/embedded_shaders.h"
#include "render/gpu_window.h"
#include "render/model_draw.h"
#include "render/render_document.h"
#include "render/scene_renderer.h"
#include "race_frame_reference.h"
#include "sdl/decode_budget.h"
#include "support/race_assets.h"
#include "support/temp_dir.h"

namespace brackwind::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCars = 8;
constexpr int kSteps = 90;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void NoDriver(Vehicle&) {}

std::vector<RaceCarEntry> Entries(int count = kCars) {
  std::vector<RaceCarEntry> cars;
  for (int i = 0; i < count; ++i) {
    RaceCarEntry entry;
    entry.car = i;
    entry.color = {static_cast<uint8_t>(30 * i + 20), static_cast<uint8_t>(220 - 25 * i),
                   static_cast<uint8_t>(60 + 20 * i)};
    cars.push_back(entry);
  }
  return cars;
}

void Look(ViewCamera& c, const float at[3], float fx, float fy, float fz) {
  const float length = std::sqrt(fx * fx + fy * fy + fz * fz);
  fx /= length, fy /= length, fz /= length;
  c = ViewCamera{};
  c.matrix[0] = fx, c.matrix[1] = fy, c.matrix[2] = fz;
  c.matrix[4] = -fy, c.matrix[5] = fx;  // left, level
  c.matrix[10] = 1.0f;
  c.matrix[12] = at[0], c.matrix[13] = at[1], c.matrix[14] = at[2];
  c.matrix[15] = 1.0f;
  c.fieldOfView = 0.6f;
}

// The cars round a circle of radius 22 about (30, 30), car i a little
// behind car i - 1; the step moves them on.
void PlaceCars(int step, int count = kCars) {
  const auto entries = Entries(count);
  for (int i = 0; i < count; ++i) {
    Vehicle& v = vehicles[i];
    const float angle = 0.012f * static_cast<float>(step) - 0.3f * static_cast<float>(i);
    const float x = 30.0f + 22.0f * std::cos(angle);
    const float y = 30.0f + 22.0f * std::sin(angle);
    const float fx = -std::sin(angle);
    const float fy = std::cos(angle);
    for (int m = 0; m < 16; ++m) v.worldMatrix[m] = 0.0f;
    v.worldMatrix[0] = fx, v.worldMatrix[1] = fy;
    v.worldMatrix[4] = -fy, v.worldMatrix[5] = fx;
    v.worldMatrix[10] = 1.0f;
    v.worldMatrix[12] = x, v.worldMatrix[13] = y;
    v.worldMatrix[15] = 1.0f;
    std::memcpy(v.chassis.state.position, &v.worldMatrix[12], sizeof(float) * 3);
    const float wheels[4][2] = {{-1.3f, -0.8f}, {-1.3f, 0.8f}, {1.3f, 0.8f}, {1.3f, -0.8f}};
    for (int w = 0; w < 4; ++w) {
      std::memcpy(v.wheelMatrices[w], v.worldMatrix, sizeof v.worldMatrix);
      v.wheelMatrices[w][12] = x + fx * wheels[w][0] - fy * wheels[w][1];
      v.wheelMatrices[w][13] = y + fy * wheels[w][0] + fx * wheels[w][1];
      v.wheelMatrices[w][14] = 0.4f;
    }
    const float chase[3] = {x - 9.0f * fx, y - 9.0f * fy, 3.5f};
    Look(v.cameras[kCameraChase], chase, fx, fy, -0.25f);
    const float bumper[3] = {x + 1.0f * fx, y + 1.0f * fy, 1.8f};
    Look(v.cameras[kCameraBumper], bumper, fx, fy, -0.05f);
    const float mirror[3] = {x - 0.5f * fx, y - 0.5f * fy, 1.3f};
    Look(v.cameras[kCameraMirror], mirror, -fx, -fy, -0.05f);
    v.carNumber = entries[static_cast<size_t>(i)].car;
    std::memcpy(v.colour, entries[static_cast<size_t>(i)].color.data(), 3);
    v.vehicleIndex = i;
    v.driverRoutine = NoDriver;
    v.gear = 2;
    v.fogLevel = 1.0f;
    v.chassis.size[0] = 3.5f;
    v.chassis.size[1] = 2.0f;
    raceLoad.carLoaded[static_cast<size_t>(i)] = 1;
  }
}

struct RunFigures {
  double queueMs;
  double frameMs;
  double referenceMs;
  size_t draws;
};

RunFigures RunRace(GpuWindow& window, SceneRenderer& renderer, RaceView& view, const bench::RaceFrameReference& reference,
                   const std::filesystem::path& screenshot, int cars = kCars, int steps = kSteps, int warmUp = 10) {
  std::vector<double> queueMs, frameMs, referenceMs;
  size_t drawCount = 0;
  for (int step = 0; step < warmUp + steps; ++step) {
    PlaceCars(step, cars);
    const auto start = Clock::now();
    const std::array<float, 4> clear = view.ClearColor();
    renderer.BeginScene(clear.data());
    view.Draw(renderer, 0.0f);
    const auto queued = Clock::now();
    const bench::ReferenceFigures figures = reference.Measure(window, renderer, start, queued);
    drawCount = figures.draws;
    if (step >= warmUp) {
      queueMs.push_back(Ms(start, queued));
      frameMs.push_back(figures.frameMs);
      referenceMs.push_back(figures.referenceMs);
    }
  }
  // The last step once more, presented and saved.
  const std::array<float, 4> clear = view.ClearColor();
  renderer.BeginScene(clear.data());
  view.Draw(renderer, 0.0f);
  if (!renderer.RenderAndPresent(screenshot, {})) std::fprintf(stderr, "Cannot present the screenshot frame.\n");
  return {Median(queueMs), Median(frameMs), Median(referenceMs), drawCount};
}

// A grid whose 64 x 64 cells are all in view, two instances a cell.
class FullGrid final : public VisibilityWorld {
 public:
  FullGrid() {
    span_.rowFirst = span_.columnFirst = 0;
    span_.rowLast = span_.columnLast = 63;
    for (int i = 0; i < 64; ++i) {
      span_.rowColumnMin[i] = span_.columnRowMin[i] = 0;
      span_.rowColumnMax[i] = span_.columnRowMax[i] = 63;
    }
    std::mt19937 random(7);
    instances_.resize(2 * 64 * 64);
    for (size_t i = 0; i < instances_.size(); ++i) {
      TrackInstance& t = instances_[i];
      const size_t cell = i / 2;
      t.matrix[12] = static_cast<float>(cell % 64) * 32.0f + 16.0f;
      t.matrix[13] = static_cast<float>(cell / 64) * 32.0f + 16.0f;
      t.flags = (random() % 4 == 0) ? kInstanceTranslucent : 0;
    }
  }
  std::span<const TrackInstance> Instances() const override { return instances_; }
  int32_t AeroplaneInstance() const override { return 0; }
  uint16_t ZoneFlagsAt(const float*) override { return 0; }
  const VisibleCells& BuildCells(const ViewCamera&, float, float, float, float) override { return span_; }
  bool IsPointVisible(float, float) override { return true; }
  void CellInstances(int column, int row, std::vector<uint16_t>& out) override {
    const auto first = static_cast<uint16_t>(2 * (row * 64 + column));
    out.push_back(first);
    out.push_back(static_cast<uint16_t>(first + 1));
  }
  void UpdateVehicleFlags(std::span<Vehicle>, int32_t) override {}
  void SetVehicleFlags(int32_t, bool, bool) override {}
  bool InView(int32_t) const override { return true; }
  bool SolidInView(int32_t) const override { return true; }

 private:
  VisibleCells span_{};
  std::vector<TrackInstance> instances_;
};

void BenchVisibleSet() {
  FullGrid grid;
  ViewCamera camera{};
  camera.matrix[0] = 1.0f;
  camera.matrix[12] = 1000.0f;
  camera.matrix[13] = 1040.0f;
  std::vector<Vehicle> none;
  std::vector<double> walkMs, sortMs;
  size_t drawn = 0;
  for (int r = 0; r < 200; ++r) {
    const auto start = Clock::now();
    const VisibleSet set = ViewVisibleSet(grid, camera, 0.8f, 1000.0f, {1280, 720}, none, 0, true);
    walkMs.push_back(Ms(start, Clock::now()));
    drawn = set.opaqueNodes.size() + set.translucentNodes.size() - 1;

    // The same 4096 cells with the same keys, sorted by the standard sort.
    struct Cell {
      uint8_t column, row;
      int16_t key;
    };
    std::vector<Cell> cells;
    cells.reserve(4096);
    for (int row = 0; row < 64; ++row) {
      for (int column = 0; column < 64; ++column) {
        const int dr = row - 32;
        const int dc = column - 31;
        cells.push_back({static_cast<uint8_t>(column), static_cast<uint8_t>(row),
                         static_cast<int16_t>(dr * dr + dc * dc)});
      }
    }
    const auto sortStart = Clock::now();
    std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.key < b.key; });
    sortMs.push_back(Ms(sortStart, Clock::now()));
  }
  std::printf("ViewVisibleSet on a full 64 x 64 grid (4096 cells, %zu instances taken): %.3f ms (median of 200)\n",
              drawn, Median(walkMs));
  std::printf("  a plain std::sort of the same 4096 cells by key: %.3f ms  (the walk is %.1fx the sort)\n",
              Median(sortMs), Median(walkMs) / std::max(Median(sortMs), 1e-6));
}

// Fills the mesh of node `node` of the document `file` (a fixture's glTF
// with its buffer beside it) up to `primitives` primitives, adding small
// triangles spread over `area` (x and z lo, hi, at height y, in the
// document's y-up frame) until the document holds about `bytes` more: one
// position array shared by the new primitives, and an index run each.
// With `asText`, the bytes are small members of an object of their own,
// the costliest shape of a document to read.
bool FillToBounds(const std::filesystem::path& file, const std::string& node, uint64_t primitives, uint64_t bytes,
                  const std::array<float, 5>& area, bool asText) {
  nlohmann::json gltf;
  try {
    gltf = nlohmann::json::parse(std::ifstream(file));
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  const std::filesystem::path binFile = file.parent_path() / gltf["buffers"][0]["uri"].get<std::string>();
  std::ifstream binIn(binFile, std::ios::binary);
  std::vector<char> bin((std::istreambuf_iterator<char>(binIn)), std::istreambuf_iterator<char>());
  bin.resize((bin.size() + 3) / 4 * 4, 0);
  nlohmann::json* mesh = nullptr;
  uint64_t existing = 0;
  for (const nlohmann::json& n : gltf["nodes"]) {
    if (n.value("name", "") == node && n.contains("mesh")) mesh = &gltf["meshes"][n["mesh"].get<size_t>()];
  }
  for (const nlohmann::json& m : gltf["meshes"]) existing += m["primitives"].size();
  if (mesh == nullptr || existing >= primitives) return false;
  const uint64_t added = primitives - existing;
  // What a vertex costs the race: its position and index in the file, its
  // decoded vertex, index and position; and about what a primitive's
  // accessor and entry take of the document's text.
  constexpr uint64_t kVertexFile = 12 + 4;
  constexpr uint64_t kVertexDecoded = 36 + 4 + 12;
  constexpr uint64_t kPrimitiveText = 160;
  const uint64_t geometry = bytes > added * kPrimitiveText ? bytes - added * kPrimitiveText : 0;
  const uint64_t triangles =
      asText ? added : std::max<uint64_t>(added, geometry / (kVertexFile + kVertexDecoded) / 3);
  const uint64_t vertices = 3 * triangles;
  std::vector<float> positions;
  positions.reserve(3 * vertices);
  const auto side = static_cast<uint64_t>(std::ceil(std::sqrt(static_cast<double>(triangles))));
  const float stepX = (area[1] - area[0]) / static_cast<float>(side);
  const float stepZ = (area[3] - area[2]) / static_cast<float>(side);
  for (uint64_t t = 0; t < triangles; ++t) {
    const float x = area[0] + stepX * static_cast<float>(t % side);
    const float z = area[2] + stepZ * static_cast<float>(t / side);
    const float corners[3][3] = {{x, area[4], z}, {x + stepX * 0.8f, area[4], z}, {x, area[4], z + stepZ * 0.8f}};
    for (const auto& c : corners) positions.insert(positions.end(), c, c + 3);
  }
  std::vector<uint32_t> indices(vertices);
  for (uint64_t i = 0; i < vertices; ++i) indices[i] = static_cast<uint32_t>(i);
  const auto view = [&](const void* data, size_t size, int target) {
    bin.resize((bin.size() + 3) / 4 * 4, 0);
    gltf["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", size}, {"target", target}});
    bin.insert(bin.end(), static_cast<const char*>(data), static_cast<const char*>(data) + size);
    return gltf["bufferViews"].size() - 1;
  };
  const size_t positionView = view(positions.data(), positions.size() * sizeof(float), 34962);
  const size_t indexView = view(indices.data(), indices.size() * sizeof(uint32_t), 34963);
  gltf["accessors"].push_back({{"bufferView", positionView},
                               {"componentType", 5126},
                               {"count", vertices},
                               {"type", "VEC3"},
                               {"min", {area[0], area[4], area[2]}},
                               {"max", {area[1], area[4], area[3]}}});
  const size_t position = gltf["accessors"].size() - 1;
  const nlohmann::json material = (*mesh)["primitives"][0].value("material", nlohmann::json(0));
  for (uint64_t p = 0; p < added; ++p) {
    const uint64_t first = triangles * p / added;
    const uint64_t last = triangles * (p + 1) / added;
    gltf["accessors"].push_back({{"bufferView", indexView},
                                 {"byteOffset", first * 3 * sizeof(uint32_t)},
                                 {"componentType", 5125},
                                 {"count", (last - first) * 3},
                                 {"type", "SCALAR"}});
    (*mesh)["primitives"].push_back(
        {{"attributes", {{"POSITION", position}}}, {"indices", gltf["accessors"].size() - 1}, {"material", material}});
  }
  bin.resize((bin.size() + 3) / 4 * 4, 0);
  gltf["buffers"][0]["byteLength"] = bin.size();
  std::ofstream(binFile, std::ios::binary | std::ios::trunc).write(bin.data(), static_cast<std::streamsize>(bin.size()));
  std::string text = gltf.dump();
  const uint64_t textBytes = bytes - std::min(bytes, bin.size() + vertices * kVertexDecoded);
  if (asText && text.size() < textBytes) {
    // Small members of an object no reader looks at, up to `bytes` in all.
    std::string members = ",\"padding\":{";
    for (uint64_t k = 0; text.size() + members.size() + 16 < textBytes; ++k) {
      members += (k != 0 ? ",\"" : "\"") + std::to_string(k) + "\":1";
    }
    text.insert(text.size() - 1, members + "}");
  }
  std::ofstream(file, std::ios::trunc) << text;
  return true;
}

// Writes the fixture race's files into `folder`, with `cars` cars of their
// own and its ground facing up.
void WriteBenchRace(const std::filesystem::path& folder, int cars) {
  test::RaceAssetOptions assets;
  assets.groundFacesUp = true;
  assets.cars.clear();
  for (int i = 0; i < cars; ++i) assets.cars.push_back(i);
  test::WriteRaceAssets(folder, assets);
}

// The largest race every bound takes, beside the fixture race of the same
// cars in the same run: every vehicle a car of its own, the track and the
// cars sharing what a frame of a race may draw, and the race's budget
// shared out among their documents, once as geometry and once as JSON.
// Prints each race's load and its frame.
int RunLargestRaceBench(GpuWindow& window, SceneRenderer& renderer, const bench::RaceFrameReference& reference,
                        const std::filesystem::path& screenshots) {
  constexpr int kRaceCars = kMaxVehicles;
  const uint64_t budget = kRaceDecodeBytes;
  // What the fixture's cars, wheels, sky and start lights draw besides the
  // primitives and triangles added here, with room to spare.
  constexpr uint64_t kFixtureDraws = 32 * kRaceCars;
  constexpr uint64_t kFixtureTriangles = 4096;
  struct Race {
    const char* name;
    bool largest;
    bool asText;
  };
  for (const Race& run : {Race{"the fixture race", false, false},
                          Race{"the largest race the bounds take, its triangles in geometry", true, false},
                          Race{"the largest race the bounds take, its budget in JSON", true, true}}) {
    test::TempDir dir("bench-raceview-largest");
    WriteBenchRace(dir.path(), kRaceCars);
    if (run.largest) {
      // The track and every car, sharing what a frame may draw (each
      // primitive a triangle at least) and the budget less what the rest
      // of the race takes.
      const int models = kRaceCars + 1;
      const uint64_t primitives = (kRaceFrameDraws - kFixtureDraws) / static_cast<uint64_t>(models);
      // Geometry up to what a frame may draw, each triangle with vertices
      // of its own; as JSON, the budget's share.
      const uint64_t triangles = (kRaceFrameTriangles - kFixtureTriangles) / static_cast<uint64_t>(models);
      const uint64_t share = run.asText ? budget / static_cast<uint64_t>(models) / 100 * 92
                                        : triangles * 3 * (12 + 4 + 36 + 4 + 12) + primitives * 160;
      std::filesystem::path track = dir.path() / "tracks" / TrackFileName(0);
      track.replace_extension(".gltf");
      bool filled = FillToBounds(track, "ground", primitives, share, {-60, 60, -60, 60, 0.05f}, run.asText);
      std::printf("%s: the track and %d cars at the bounds\n", run.name, models - 1);
      for (int i = 0; i + 1 < models && filled; ++i) {
        const std::filesystem::path car = dir.path() / "cars" / (std::string(CarCode(i)) + ".gltf");
        filled = FillToBounds(car, "lod0-nearDetail", primitives, share, {-2.0f, 2.0f, -1.0f, 1.0f, 1.05f},
                              run.asText);
      }
      if (!filled) {
        std::fprintf(stderr, "Cannot fill the race's documents to the bounds.\n");
        return 1;
      }
    }
    viewCount = 1;
    race.humanPlayers = 1;
    views[0] = MakeView(0, 0, 640, 480, 4);
    race.vehicleCount = kRaceCars;
    DecodeBudget measure(UINT64_MAX, "the bench");
    std::string problem;
    const auto start = Clock::now();
    auto view = LoadRace(renderer, PackTreeRoot(dir.path()), 0, Entries(kRaceCars), &problem);
    const double loadMs = Ms(start, Clock::now());
    if (!view) {
      std::fprintf(stderr, "LoadRace of %s failed: %s\n", run.name, problem.c_str());
      return 1;
    }
    PlaceCars(0, kRaceCars);
    for (int i = 0; i < kRaceCars; ++i) vehicles[i].activeView = &vehicles[i].cameras[kCameraChase];
    vehicles[4].activeView = &vehicles[4].cameras[kCameraBumper];
    const std::string shot =
        !run.largest ? "race-fixture-16.png" : run.asText ? "race-largest-json.png" : "race-largest.png";
    const RunFigures f = RunRace(window, renderer, *view, reference, screenshots / shot, kRaceCars,
                                 run.largest ? 4 : kSteps, run.largest ? 1 : 10);
    std::printf("%s, %d cars, a frame of the view drawing at most %llu primitives of %llu triangles, one view at "
                "%ux%u:\n",
                run.name, kRaceCars, static_cast<unsigned long long>(kRaceFrameDraws),
                static_cast<unsigned long long>(kRaceFrameTriangles), window.frameWidth(), window.frameHeight());
    std::printf("  load: %.0f ms, %s read and decoded of its budget of %s\n", loadMs,
                SizeText(measure.spent()).c_str(), SizeText(budget).c_str());
    std::printf("  frame until the GPU is done: median %.1f ms (%.1f frames a second; %zu draws; CPU to queue %.1f ms)\n",
                f.frameMs, 1000.0 / f.frameMs, f.draws, f.queueMs);
    std::printf("  reference, trivial shaders, same meshes: median %.1f ms\n", f.referenceMs);
  }
  return 0;
}

}  // namespace

int RunRaceFrameBench(const std::filesystem::path& screenshots) {
  BenchVisibleSet();

  VideoOptions options;
  options.width = 1280;
  options.height = 720;
  options.fixedFrameSize = true;
  options.presentMode = 1;
  options.antialias = 4;
  auto window = GpuWindow::Create("bench-raceview frames", options);
  auto renderer = window ? SceneRenderer::Create(*window, false) : nullptr;
  if (!renderer) {
    std::fprintf(stderr, "No window or renderer for the race frames.\n");
    return 1;
  }
  auto referenceOwner = std::make_unique<bench::RaceFrameReference>(window->device(), *renderer);
  const bench::RaceFrameReference& reference = *referenceOwner;
  if (!reference.Ok()) {
    std::fprintf(stderr, "No reference pipelines.\n");
    return 1;
  }
  test::TempDir dir("bench-raceview-frames");
  WriteBenchRace(dir.path(), kCars);
  std::filesystem::create_directories(screenshots);

  ResetRenderSnapshots();
  race.driverCount = 0;
  race.vehicleCount = kCars;
  race.gameMode = kModeArcade;
  race.weather = 0;
  raceDrawSettings = {};
  wipe.level = 1.0f;
  // Foggy weather: the clear colour is the track's fog colour, a pale sky.
  weatherFlags = {};
  weatherFlags.weatherActive = 1;
  race.weather = 1;
  fog.trackColor[0] = 150, fog.trackColor[1] = 180, fog.trackColor[2] = 220;
  engineFrame.width = 640;
  engineFrame.height = 480;

  struct Run {
    const char* name;
    int views;
    const char* file;
  };
  for (const Run& run : {Run{"one view, mirror on the forward camera", 1, "race-one-view.png"},
                         Run{"two views", 2, "race-two-views.png"}}) {
    viewCount = run.views;
    race.humanPlayers = run.views;
    if (run.views == 1) {
      views[0] = MakeView(0, 0, 640, 480, 4);
    } else {
      views[0] = MakeView(0, 0, 640, 240, 4);
      views[1] = MakeView(0, 240, 640, 240, 7);
    }
    auto view = LoadRace(*renderer, PackTreeRoot(dir.path()), 0, Entries());
    if (!view) {
      std::fprintf(stderr, "LoadRace failed.\n");
      return 1;
    }
    PlaceCars(0);
    for (int i = 0; i < kCars; ++i) vehicles[i].activeView = &vehicles[i].cameras[kCameraChase];
    // The first player (in the middle of the field) on the forward camera.
    vehicles[4].activeView = &vehicles[4].cameras[kCameraBumper];
    const RunFigures f = RunRace(*window, *renderer, *view, reference, screenshots / run.file);
    std::printf("Race frame, %d cars at %ux%u, %d samples, %s (%d steps, %zu draws):\n", kCars,
                window->frameWidth(), window->frameHeight(), renderer->SampleCount(), run.name, kSteps, f.draws);
    std::printf("  CPU to queue the frame: median %.3f ms (goal at most 2 ms)\n", f.queueMs);
    std::printf("  whole frame until the GPU is done: median %.3f ms\n", f.frameMs);
    std::printf("  reference, trivial shaders, same meshes: median %.3f ms\n", f.referenceMs);
    std::printf("  race frame / reference frame: %.2fx (goal at most 2x)\n", f.frameMs / f.referenceMs);
    std::printf("  screenshot: %s\n", (screenshots / run.file).string().c_str());
  }
  if (const int status = RunLargestRaceBench(*window, *renderer, reference, screenshots); status != 0) return status;
  referenceOwner.reset();
  renderer.reset();
  window.reset();
  return 0;
}

}  // namespace brackwind::bench
