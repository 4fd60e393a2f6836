// bench-models: a synthetic race's worth of converted models: a track
// document of 300 instance nodes and 16 cars, each a car document with
// three levels of detail, painted in its own colour. Prints the time to
// load and upload them all (and, as a reference in the same run, the time
// to read and parse the same files), then the CPU time to queue and record
// a frame that draws the track and every detail level of every car.
// Run it under a display:  xvfb-run -a bench-models [frames]
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <nlohmann/json.hpp>

#include "render/gltf_reader.h"
#include "render/model_draw.h"
#include "render/scene_model.h"
#include "render/scene_renderer.h"
#include "support/gltf_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace brackwind;
using Clock = std::chrono::steady_clock;

constexpr int kTrackInstances = 300;
constexpr int kCars = 16;
constexpr int kLevels = 3;

// Drops SDL messages below warning level, so the printed figures aren't mixed with chatter.
void Quiet(void*, int, SDL_LogPriority priority, const char* message) {
  if (priority >= SDL_LOG_PRIORITY_WARN) std::fprintf(stderr, "%s\n", message);
}

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: for four samples it is the third smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The fixture's meshes placed as 300 instances in a grid.
test::GltfFixture TrackDocument() {
  auto f = test::MakeGltfFixture();
  nlohmann::json nodes = nlohmann::json::array();
  nlohmann::json roots = nlohmann::json::array();
  for (int i = 0; i < kTrackInstances; ++i) {
    // Twenty pieces to a row, 3 units apart: i = 45 lands in column 5 of row 2, at (15, 6, 0). The
    // two fixture meshes alternate.
    nodes.push_back({{"name", "piece"},
                     {"mesh", i % 2},
                     {"translation", {static_cast<double>(i % 20) * 3.0, static_cast<double>(i / 20) * 3.0, 0.0}},
                     {"extras", {{"brackwindInstance", {{"flags", 0}, {"index", i}}}}}});
    roots.push_back(i);
  }
  f.json["nodes"] = nodes;
  f.json["scenes"] = {{{"nodes", roots}}};
  // The node list has been replaced, so the fixture's animation must be pointed at a node that
  // exists in the new one.
  f.json["animations"][0]["channels"][0]["target"]["node"] = 0;
  f.json["meshes"][0].erase("weights");
  // Node 0, the one the animation targets, is left as a plain node; the other 299 keep their
  // instance entry.
  f.json["nodes"][0].erase("extras");
  f.json["nodes"][0]["mesh"] = 0;
  return f;
}

// Three levels of detail, each a root "lodN" with a body and two wheels.
test::GltfFixture CarDocument() {
  auto f = test::MakeGltfFixture();
  nlohmann::json nodes = nlohmann::json::array();
  for (int level = 0; level < kLevels; ++level) {
    // Taken before the level's nodes are added, so it is the index the root is about to get. Level
    // 1 has its root at 4 and its children at 5, 6 and 7.
    const int root = static_cast<int>(nodes.size());
    nodes.push_back({{"name", "lod" + std::to_string(level)}, {"children", {root + 1, root + 2, root + 3}}});
    nodes.push_back({{"name", "lod" + std::to_string(level) + "-paint"}, {"mesh", 0}});
    nodes.push_back({{"name", "lod" + std::to_string(level) + "-wheel"}, {"mesh", 1}, {"translation", {2.0, 0.0, 0.0}}});
    nodes.push_back({{"name", "lod" + std::to_string(level) + "-wheel"}, {"mesh", 1}, {"translation", {-2.0, 0.0, 0.0}}});
  }
  f.json["nodes"] = nodes;
  // These roots follow from three levels of four nodes each. Changing kLevels or the number of
  // nodes in a level means changing this list too.
  f.json["scenes"] = {{{"nodes", {0, 4, 8}}}};
  // Node 1 is the paint body of level 0.
  f.json["animations"][0]["channels"][0]["target"]["node"] = 1;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that isn't a number reads as 0 and is raised to 1, so at least one frame is measured.
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  SDL_SetLogOutputFunction(Quiet, nullptr);
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "bench-models: cannot start SDL video: %s\n", SDL_GetError());
    return 1;
  }
  int status = 0;
  {
    VideoOptions options;
    options.width = 1280;
    options.height = 720;
    options.fixedFrameSize = true;
    auto window = GpuWindow::Create("bench-models", options);
    auto renderer = window ? SceneRenderer::Create(*window, false) : nullptr;
    if (!renderer) {
      std::fprintf(stderr, "bench-models: cannot create the window or renderer\n");
      SDL_Quit();
      return 1;
    }
    test::TempDir dir("bench-models");
    const auto trackPath = TrackDocument().WriteGlb(dir.path(), "track");
    std::vector<std::filesystem::path> carPaths;
    const auto car = CarDocument();
    // The same document is written under sixteen names, so each car is read and uploaded from a
    // file of its own.
    for (int c = 0; c < kCars; ++c) carPaths.push_back(car.WriteGlb(dir.path(), "car" + std::to_string(c)));

    // Reference: read and parse the same files.
    const auto readStart = Clock::now();
    // Counts the successes, one per file; the check after loading expects 17, the track and 16
    // cars.
    size_t parsed = 0;
    for (const auto* path : {&trackPath}) {
      parsed += LoadGltfDocument(PackTreeRoot(path->parent_path()) / path->filename()).has_value();
    }
    for (const auto& path : carPaths) {
      parsed += LoadGltfDocument(PackTreeRoot(path.parent_path()) / path.filename()).has_value();
    }
    const double readMs = Ms(readStart);

    // The reference pass has just read these same files, so the load timed here is not their first
    // read.
    const auto loadStart = Clock::now();
    std::vector<std::unique_ptr<SceneModel>> models;
    auto track = LoadModel(*renderer, PackTreeRoot(trackPath.parent_path()) / trackPath.filename(), {});
    std::vector<std::shared_ptr<RenderDocument>> documents;
    for (int c = 0; c < kCars; ++c) {
      ModelOptions paint;
      // Red rises and blue falls by 15 per car: car 0 gets (0, 128, 255) and car 15 gets (225,
      // 128, 30). Both stay within a byte for 16 cars.
      paint.paintColor = std::array<uint8_t, 3>{static_cast<uint8_t>(c * 15), 128, static_cast<uint8_t>(255 - c * 15)};
      const std::filesystem::path& carPath = carPaths[static_cast<size_t>(c)];
      // One upload per car; the three levels below are instances of this shared document and
      // differ in the root node they name.
      auto document = UploadModel(*renderer, PackTreeRoot(carPath.parent_path()) / carPath.filename(), paint);
      // Leaving early makes documents.size() fall short of kCars, which the check after the timing
      // reports as a failure.
      if (!document) break;
      for (int level = 0; level < kLevels; ++level) {
        ModelOptions lod = paint;
        lod.nodeName = "lod" + std::to_string(level);
        models.push_back(InstantiateModel(document, lod));
      }
      documents.push_back(std::move(document));
    }
    const double loadMs = Ms(loadStart);
    if (!track || documents.size() != kCars || parsed != kCars + 1 ||
        std::any_of(models.begin(), models.end(), [](const auto& m) { return !m; })) {
      std::fprintf(stderr, "bench-models: the models did not load\n");
      SDL_Quit();
      return 1;
    }

    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Column-major scale and offset. Track pieces at x from 0 to 57 map to -0.6 to 0.54, and rows
    // at y from 0 to 42 map to -0.9 to 0.36, so the grid's origins fall inside the view.
    const float view[16] = {0.02f, 0, 0, 0, 0, 0.03f, 0, 0, 0, 0, 0.01f, 0, -0.6f, -0.9f, 0.5f, 1};
    std::vector<double> cpuMs;
    uint64_t draws = 0;
    // The recorder holds a reference to `draws`, so it is removed after the loop. The count
    // restarts with each frame, and the printed number is that of the last one.
    renderer->SetRecorder([&draws](const RenderEvent& e) { draws += e.kind == RenderEvent::Kind::Draw; });
    for (int frame = 0; frame < frames; ++frame) {
      draws = 0;
      const auto start = Clock::now();
      const float clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
      renderer->BeginScene(clear);
      QueueModel(*renderer, *track, identity, view, LightBlock{}, std::nullopt, true, {});
      for (size_t m = 0; m < models.size(); ++m) {
        float placed[16];
        std::copy(identity, identity + 16, placed);
        // Models stand in rows of 16, 4 units apart: model 17 goes to (4, 4). The 48 models fill
        // three rows.
        placed[12] = static_cast<float>(m % 16) * 4.0f;
        placed[13] = static_cast<float>(m / 16) * 4.0f;
        QueueModel(*renderer, *models[m], placed, view, LightBlock{}, Pose{0, 1, 0.5f}, true, {});
      }
      SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(window->device());
      renderer->RenderFrame(commands, window->frameTexture(), window->frameWidth(), window->frameHeight(),
                            SDL_GPU_LOADOP_CLEAR);
      SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
      // Read before the wait, so it holds the CPU's share alone. Waiting afterwards keeps one
      // frame's GPU work from running into the next frame's time.
      cpuMs.push_back(Ms(start));
      SDL_WaitForGPUFences(window->device(), true, &fence, 1);
      SDL_ReleaseGPUFence(window->device(), fence);
    }
    renderer->SetRecorder({});
    // The added ones are the track, which is kept apart from the car lists.
    std::printf("bench-models: a track of %d instances and %d cars with %d levels of detail (%zu models, %zu documents)\n",
                kTrackInstances, kCars, kLevels, models.size() + 1, documents.size() + 1);
    std::printf("  load and upload: %.2f ms\n", loadMs);
    std::printf("  reference, read and parse the same files: %.2f ms; load / reference: %.1fx\n", readMs,
                readMs > 0 ? loadMs / readMs : 0.0);
    std::printf("  queue + record + submit a frame of %llu primitive draws (CPU): median %.3f ms over %d frames\n",
                static_cast<unsigned long long>(draws), Median(cpuMs), frames);
    // Order matters: models and documents go before the renderer that uploaded them, the renderer
    // before its window, and all of it before SDL_Quit.
    models.clear();
    track.reset();
    documents.clear();
    renderer.reset();
    window.reset();
  }
  SDL_Quit();
  return status;
}
