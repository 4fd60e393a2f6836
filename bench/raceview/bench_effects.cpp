// bench-raceview, second part: the race's heads-up display and effects on
// top of the steady race of 16 cars, in rain and in snow. Prints the GPU
// objects and slot uploads made per frame by the display, the skid marks and
// the rain texture once the race is steady, and the frame time with the
// display and effects beside the same frame without them (same run). Writes
// one screenshot per weather to bench-screens/ in the working directory.
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/engine_runtime.h"
#include "engine/hud_layout.h"
#include "engine/hud_race.h"
#include "engine/hud_race_strings.h"
#include "engine/race_globals.h"
#include "engine/race_view.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/weather_layer.h"
#include "engine/world_display.h"
#include "engine/world_fog.h"
#include "engine/world_particles.h"
#include "race/engine_textures.h"
#include "raceview/car_draw.h"
#include "engine/offset_anchor.h"
#include "engine/race_load.h"
#include "engine/track.h"
#include "engine/race_snapshot.h"
#include "race/race_session.h"
#include "raceview/hud_pass.h"
#include "raceview/player_view.h"
#include "raceview/race_effects.h"
#include "raceview/race_frame.h"
#include "raceview/race_scene.h"
#include "sdl/pack_file.h"
#include "raceview/view_screen.h"
#include "render/gpu_window.h"
#include "render/scene_renderer.h"
#include "sdl/png_io.h"
#include "support/race_assets.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using Clock = std::chrono::steady_clock;
// The size of the read-back in SaveFrame follows from these two: the region copied, the buffer and
// the surface's row length. The views, engineFrame and the aspect ratio are written as plain 640
// and 480 further down, so a new size has to be set there too.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;

// Engine memory that display lists name must be static storage.
EngineTextures benchTextures;
// LayEffects fills this pool. The separate passes draw straight from it, while RunWholeFrame
// copies it into the engine's own particles before taking snapshots.
ParticlePool benchParticles;

// A track of one instance (number 1, at the origin) standing in grid cell
// (0, 0): the skid marks lie on it, so a view that sees the cell draws them.
TrackInstance benchInstances[2];
// Start offsets into benchInstanceItems, one entry more than 64 x 64 cells. Entry 0 stays 0 and
// RunWholeFrame sets the rest to 1, so the first cell spans items 0 to 1 and each later one spans
// 1 to 1, which is empty.
std::uint16_t benchInstanceCells[4097];
std::uint16_t benchInstanceItems[1] = {1};
constexpr std::uint16_t kSkidInstance = 1;

// The CPU time of the whole process (the rasteriser's threads included), in
// ms: on a shared machine the work a frame takes varies less than its wall
// time.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  // Seconds and nanoseconds both become milliseconds: 2 s and 500000 ns give 2000.5.
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Takes its own copy, so sorting leaves the caller's samples in order. With an even count it gives
// the upper of the two middle values (1, 2, 3, 4 gives 3), and with no samples 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Makes a display text from the last part of its key and keeps it for the life of the process. Map
// nodes do not move when others are added, so a pointer handed out earlier stays valid.
const char* RaceText(std::string_view key) {
  static std::map<std::string, std::string> texts;
  std::string k(key);
  auto it = texts.find(k);
  if (it != texts.end()) return it->second.c_str();
  // A key without a dot is taken whole, since npos + 1 wraps to 0. "race.place" becomes "PLACE"
  // and leaves with one space after it, while the lap label has a space of its own and leaves with
  // two.
  std::string text = k.substr(k.rfind('.') + 1);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (key == "race.lapLabel" || text == "LAP") text = "LAP ";
  return texts.emplace(k, text + " ").first->second.c_str();
}

// Gives the same figures on each call and for any vehicle, so nothing the display takes from the
// record changes between frames, and uploads in the steady frames cannot come from a new time or
// speed.
HudRaceRecord BenchRecord(const Vehicle&) {
  HudRaceRecord r;
  r.speed = 87.0f;
  r.laps = 1;
  r.raceTime = 62.57f;
  r.lapClock = 21.3f;
  r.bestLap = 40.12f;
  r.place = 1;
  return r;
}

// The camera's projection x view: right-handed, depth 0 to 1, near 0.8.
std::array<float, 16> ViewProjection(const ViewCamera& camera, float vfov, float farDistance, float aspect) {
  // The camera's matrix holds its axes and position in groups of four floats: forward at 0, up at
  // 8, position at 12. The left axis at 4 is not read, because the right axis is worked out below.
  const float* f0 = camera.matrix;
  const float* up = camera.matrix + 8;
  const float* p = camera.matrix + 12;
  auto norm = [](float v[3]) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) v[i] /= l;
  };
  // A copy, because norm scales in place and the camera is const. A zero vector would divide by
  // zero, so forward must have a length and must not be parallel to up.
  float f[3] = {f0[0], f0[1], f0[2]};
  norm(f);
  // Right is forward x up: forward (0, 1, 0) and up (0, 0, 1) give (1, 0, 0).
  float r[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
  norm(r);
  // Up is worked out again from right and forward, so the three axes are perpendicular even when
  // the camera's own up leans.
  const float u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
  auto dot = [](const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  // World to eye, stored column by column. Forward is negated because the eye looks down -z, and
  // the last column moves the camera's position to the origin.
  const float view[16] = {r[0], u[0], -f[0], 0, r[1], u[1], -f[1], 0, r[2], u[2], -f[2], 0,
                          -dot(r, p), -dot(u, p), dot(f, p), 1};
  const float t = std::tan(vfov / 2);
  float proj[16] = {};
  proj[0] = 1 / (t * aspect);
  proj[5] = 1 / t;
  // With entry 14 this maps eye depth to 0 to 1. At z = -0.8 the two terms cancel and give 0; at z
  // = -farDistance they sum to farDistance, which the divide by w (-z, from entry 11) turns into
  // 1.
  proj[10] = farDistance / (0.8f - farDistance);
  proj[11] = -1;
  proj[14] = 0.8f * farDistance / (0.8f - farDistance);
  std::array<float, 16> out{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k) out[static_cast<size_t>(c * 4 + row)] += proj[k * 4 + row] * view[c * 4 + k];
  // Element c * 4 + row sums projection row by view column, so a point goes through the view first
  // and the projection second.
  return out;
}

// Wheel trails throwing spray behind each car, and skid marks behind the
// first eight.
void LayEffects(int cars) {
  for (int i = 0; i < cars; ++i) {
    Vehicle& v = vehicles[i];
    // Every fifth element is the diagonal. The scale of 1/127 undoes the factor of 127 in the
    // trail points below, so a stored -1.6 * 127 lands 1.6 units from the car.
    for (int k = 0; k < 16; ++k) v.trailMatrix[k] = k % 5 == 0 ? 1.0f / 127 : 0.0f;
    // Set after the loop, which left 1/127 here too; w has to be 1 for the translation to come out
    // unscaled.
    v.trailMatrix[15] = 1.0f;
    v.trailMatrix[12] = v.worldMatrix[12];
    v.trailMatrix[13] = v.worldMatrix[13];
    for (int w = 0; w < 4; ++w) {
      // Wheels 0 and 3 trail at x = -0.8, wheels 1 and 2 at 0.8.
      const float wx = (w == 0 || w == 3) ? -0.8f : 0.8f;
      for (int n = 0; n < kTrailPoints; ++n) {
        TrailPoint& p = v.trails[w].points[n];
        // Point 0 lies 1.6 units behind the car's origin and each next one 0.35 further, so point
        // 8 is at 4.4.
        const float y = (-1.6f - 0.35f * static_cast<float>(n)) * 127;
        p.ground = {wx * 127, y, 0, 16, static_cast<float>(n * 2048), 100, 104, 108};
        // The raised edge stands 1.2 times as far out as the ground edge and climbs 0.12 units a
        // point, so the sheet of spray starts flat and is 1.2 units high at point 10.
        p.raised = {wx * 127 * 1.2f, y, 0.12f * static_cast<float>(n) * 127, 1040, static_cast<float>(n * 2048), 160,
                    168, 176};
        p.raisedDrift[2] = n < 8 ? 40 : 0;
      }
    }
  }
  race.vehicleCount = cars;
  // Clears the marks in every ring first, so that nothing from an earlier race is left beside the
  // ones laid here.
  std::fill(std::begin(skidMarks), std::end(skidMarks), SkidMark{});
  auto* runtime = GetEngineRuntime();
  for (int i = 0; i < std::min(cars, kSkidVehicles); ++i) {
    for (int w = 0; w < 4; ++w) {
      // Each vehicle owns four rings in a row, one a wheel: car 2, wheel 3 uses ring 11, whose
      // marks start at 11 * kSkidMarksPerRing. The 40 marks written must fit in one ring.
      const int ring = i * 4 + w;
      const float x = vehicles[i].worldMatrix[12] + ((w & 1) != 0 ? 0.8f : -0.8f);
      for (int m = 0; m < 40; ++m) {
        SkidMark& s = skidMarks[ring * kSkidMarksPerRing + m];
        // The marks run towards the car: mark 0 is 12 units behind its origin and mark 39 is 2.25
        // behind.
        const float y = vehicles[i].worldMatrix[13] - 12.0f + 0.25f * static_cast<float>(m);
        const float sway = 0.3f * std::sin(0.2f * static_cast<float>(m));
        // The two edges lie 0.312 apart and 0.05 above height 0.
        s.first[0] = x + sway - 0.156f, s.first[1] = y, s.first[2] = 0.05f;
        s.second[0] = x + sway + 0.156f, s.second[1] = y, s.second[2] = 0.05f;
        // The instance number shares the word with the flag bits; it must name the same instance
        // that benchInstanceItems lists, or the marks belong to something the view does not draw.
        s.flags = kSkidContinues | kSkidInstance;
        s.serial = 1;
      }
      // Tail 0 and head 40 enclose exactly the forty marks just written.
      runtime->skidMarkHeads[ring] = 40;
      runtime->skidMarkTails[ring] = 0;
    }
  }
  benchParticles = ParticlePool{};
  uint32_t seed = 7;
  // A small generator with a fixed seed, giving 0 to 32767, so each run scatters its particles
  // alike and times stay comparable.
  auto random = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16 & 0x7FFF; };
  // Fills slots 1 to 119 and leaves slot 0 unused. The remainder by 3 picks the list: slot 3 is a
  // puff, slot 4 surface-3 dust, slot 5 plain dust.
  for (uint16_t slot = 1; slot < 120; ++slot) {
    const int list = slot % 3 == 0 ? kPuffList : slot % 3 == 1 ? kDustSurface3List : kDustList;
    Particle& p = benchParticles.slots[slot];
    // Deals the particles out to the cars in turn, so `cars` must be at least 1.
    const Vehicle& v = vehicles[slot % cars];
    // Each particle lands within 1 unit to either side of its car, 2 to 5 units behind it and 0.3
    // to 1.3 above the ground.
    p.position[0] = v.worldMatrix[12] + static_cast<float>(random() % 200) / 100.0f - 1.0f;
    p.position[1] = v.worldMatrix[13] - 2.0f - static_cast<float>(random() % 300) / 100.0f;
    p.position[2] = 0.3f + static_cast<float>(random() % 100) / 100.0f;
    p.age = 0.2f + static_cast<float>(random() % 60) / 100.0f;
    p.level = 220;
    p.strength = 255;
    // Pushes the slot on the front of its list, so a list runs from the highest slot down: the
    // puffs go 117, 114 and so on to 3.
    p.next = benchParticles.heads[list];
    benchParticles.heads[list] = slot;
  }
  for (auto& block : weatherVectorBlocks) {
    for (WeatherParticle& particle : block.triples) {
      // Doubling gives 0 to 65534, and the cast wraps the upper half to negative values, so the
      // drops spread over the whole 16-bit range.
      particle.x = static_cast<int16_t>(random() * 2);
      particle.y = static_cast<int16_t>(random() * 2);
      particle.z = static_cast<int16_t>(random() * 2);
    }
  }
  weatherLayer.perView = 512;
  // The streak leans 0.2 along x for each unit down, about 11 degrees.
  weatherLayer.streak[0][0] = 0.2f;
  weatherLayer.streak[0][2] = -1.0f;
}

// Renders the scene already queued on the renderer and writes it as a PNG. The caller has to queue
// a frame first, since nothing is drawn here.
void SaveFrame(GpuWindow& window, SceneRenderer& renderer, const std::string& name) {
  SDL_GPUDevice* device = window.device();
  SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device);
  renderer.RenderFrame(commands, window.frameTexture(), kWidth, kHeight, SDL_GPU_LOADOP_CLEAR);
  SDL_GPUTransferBufferCreateInfo info{};
  info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
  info.size = kWidth * kHeight * 4;
  SDL_GPUTransferBuffer* buffer = GpuWindow::CreateTransferBuffer(device, info);
  SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
  SDL_GPUTextureRegion region{};
  region.texture = window.frameTexture();
  region.w = kWidth;
  region.h = kHeight;
  region.d = 1;
  // The row length is left at 0, which SDL takes as tightly packed rows, matching the width * 4
  // pitch of the surface below.
  SDL_GPUTextureTransferInfo to{};
  to.transfer_buffer = buffer;
  SDL_DownloadFromGPUTexture(copy, &region, &to);
  SDL_EndGPUCopyPass(copy);
  SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
  // The downloaded bytes are only there once the GPU has finished, so the buffer must not be
  // mapped before this wait ends.
  SDL_WaitForGPUFences(device, true, &fence, 1);
  SDL_ReleaseGPUFence(device, fence);
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  std::memcpy(rgba.data(), SDL_MapGPUTransferBuffer(device, buffer, false), rgba.size());
  SDL_UnmapGPUTransferBuffer(device, buffer);
  GpuWindow::ReleaseTransferBuffer(device, buffer);
  std::filesystem::create_directories("bench-screens");
  // The surface borrows the pixels of `rgba` without copying them, so the vector has to outlive
  // it.
  SDL_Surface* surface = SDL_CreateSurfaceFrom(static_cast<int>(kWidth), static_cast<int>(kHeight),
                                               SDL_PIXELFORMAT_ABGR8888, rgba.data(), static_cast<int>(kWidth * 4));
  const std::filesystem::path path = std::filesystem::path("bench-screens") / (name + ".png");
  // A failed save is reported and the bench goes on; destroying a null surface does nothing.
  if (surface == nullptr || !SavePng(surface, path)) std::fprintf(stderr, "Cannot save %s.\n", path.c_str());
  SDL_DestroySurface(surface);
}

// Renders the queued scene and blocks until the GPU is done, so that a clock read afterwards
// covers the GPU's work as well as the queueing. Nothing is presented, so no wait for the display
// enters the time.
void RenderAndWait(GpuWindow& window, SceneRenderer& renderer) {
  SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(window.device());
  renderer.RenderFrame(commands, window.frameTexture(), kWidth, kHeight, SDL_GPU_LOADOP_CLEAR);
  SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
  SDL_WaitForGPUFences(window.device(), true, &fence, 1);
  SDL_ReleaseGPUFence(window.device(), fence);
}

// An empty driver routine, so calling it leaves the car standing where it is.
void Driven(Vehicle&) {}

// The program's own race frame (RaceView::Draw: sky, track in two passes,
// cars, and the passes the race view installs) with the display and
// effects, beside the same frame with those passes taken out. The race of
// `cars` cars stands as the steady-race part left it, on a flat ground with
// a sky; the effect particles reach the frame through the snapshots.
void RunWholeFrame(GpuWindow& window, SceneRenderer& renderer, const ViewCamera& camera, int cars, int frames,
                   const char* weather) {
  test::TempDir dir("bench-raceview-whole-frame");
  test::RaceAssetOptions assets;
  assets.groundFacesUp = true;
  assets.cars.clear();
  std::vector<RaceCarEntry> entries;
  for (int i = 0; i < cars; ++i) {
    assets.cars.push_back(vehicles[i].carNumber);
    RaceCarEntry entry;
    entry.car = vehicles[i].carNumber;
    entry.color = {vehicles[i].colour[0], vehicles[i].colour[1], vehicles[i].colour[2]};
    entries.push_back(entry);
  }
  test::WriteRaceAssets(dir.path(), assets);
  auto view = LoadRace(renderer, PackTreeRoot(dir.path()), 0, entries);
  if (!view) {
    // Only this part is skipped: the caller carries on with the next weather.
    std::fprintf(stderr, "LoadRace failed for the whole frame.\n");
    return;
  }
  for (int i = 0; i < cars; ++i) {
    vehicles[i].vehicleIndex = i;
    // Copies the translation, elements 12 to 14, so the chassis and the drawn matrix agree on
    // where the car stands.
    std::copy(vehicles[i].worldMatrix + 12, vehicles[i].worldMatrix + 15, vehicles[i].chassis.state.position);
    vehicles[i].driverRoutine = Driven;
    raceLoad.carLoaded[static_cast<size_t>(i)] = 1;
    vehicles[i].cameras[kCameraChase] = camera;
    vehicles[i].activeView = &vehicles[i].cameras[kCameraChase];
  }
  // Kept so the last line can put it back; until then the header refers to the bench's own
  // instance tables.
  const TrackHeader savedTrack = trackHeader;
  for (TrackInstance& instance : benchInstances) {
    instance = TrackInstance{};
    for (int k = 0; k < 16; k += 5) instance.matrix[k] = 1.0f;
  }
  std::fill(std::begin(benchInstanceCells) + 1, std::end(benchInstanceCells), std::uint16_t{1});
  trackHeader.instances = AnchorOffset(benchInstances);
  // Entry 0 counts too, although only instance 1 is listed in a cell.
  trackHeader.instanceCount = 2;
  trackHeader.instanceCells = AnchorOffset(benchInstanceCells);
  trackHeader.instanceItems = AnchorOffset(benchInstanceItems);
  views[0] = MakeView(0, 0, 640, 480, 0);
  engineFrame.width = 640;
  engineFrame.height = 480;
  wipe.level = 1.0f;  // the screen open
  particles = benchParticles;
  EndRenderSnapshots();
  ResetRenderSnapshots();
  // Taken after the cars, particles, track and view are set, with nothing changing in between, so
  // each snapshot holds the same standing race.
  for (int i = 0; i < 3; ++i) SaveSnapshot(NextSnapshotSlot());

  const PlayerViewEffects installedEffects = playerViewEffects;
  const RaceFrameHooks installedHooks = raceFrameHooks;
  auto frame = [&](bool effects) {
    // Takes the passes out for this one call. The installed sets are put back before the lambda
    // returns, so the order of calls with true and false does not matter.
    if (!effects) {
      playerViewEffects = {};
      raceFrameHooks.hud = {};
    }
    const std::array<float, 4> clear = view->ClearColor();
    renderer.BeginScene(clear.data());
    view->Draw(renderer, 0.5f);
    playerViewEffects = installedEffects;
    raceFrameHooks = installedHooks;
  };
  std::vector<double> with, without, cpuWith, cpuWithout;
  // Round 0 only warms up: 30 frames mean 31 rounds and 30 samples. Both kinds of frame alternate,
  // so a change in the machine's load falls on both alike.
  for (int f = 0; f <= frames; ++f) {
    auto start = Clock::now();
    double cpu = ProcessCpuMs();
    frame(true);
    RenderAndWait(window, renderer);
    if (f > 0) {
      with.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      cpuWith.push_back(ProcessCpuMs() - cpu);
    }
    start = Clock::now();
    cpu = ProcessCpuMs();
    frame(false);
    RenderAndWait(window, renderer);
    if (f > 0) {
      without.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      cpuWithout.push_back(ProcessCpuMs() - cpu);
    }
  }
  const double a = Median(with), b = Median(without);
  std::printf("%s: the race view's whole frame with display and effects %.2f ms, without them %.2f ms: %.2fx "
              "(goal <= 1.3x)\n",
              weather, a, b, a / b);
  const double ca = Median(cpuWith), cb = Median(cpuWithout);
  std::printf("%s: the same frames' CPU time, all threads: %.2f ms with, %.2f ms without: %.2fx\n", weather, ca, cb,
              ca / cb);
  // The last frame timed had no effects, so the full one is queued again for the screenshot.
  frame(true);
  SaveFrame(window, renderer, std::string("race-frame-") + weather);
  // Later parts draw the live state: no snapshot may outlive this one.
  EndRenderSnapshots();
  ResetRenderSnapshots();
  trackHeader = savedTrack;
}

}  // namespace

// Runs the weather, display and effects part of bench-raceview on the
// loaded race of `cars` cars standing as the steady-race part left them.
void RunRaceEffectsBench(GpuWindow& window, SceneRenderer& renderer, RaceView& view, int cars, int frames) {
  RaceScene& scene = *view.scene;
  EngineRuntime runtime;
  CreateEngineTextures(benchTextures);
  // A gauge picture and a gear digit for the display's textured rectangles.
  EngineTexture gauge{64, 48, std::vector<uint8_t>(64 * 48 * 4), 0};
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Distance from the gauge's centre at (32, 40). Pixel (32, 12) is 28 away and falls in the
      // bright ring, (32, 20) is 20 away and dark, and anything from 30 outwards is transparent.
      const float d = std::hypot(static_cast<float>(x) - 32, static_cast<float>(y) - 40);
      // Engine textures keep their bottom row first.
      uint8_t* t = &gauge.pixels[static_cast<size_t>((47 - y) * 64 + x) * 4];
      const bool ring = d > 24 && d < 30;
      t[0] = ring ? 255 : 30, t[1] = ring ? 200 : 30, t[2] = ring ? 40 : 30, t[3] = d < 30 ? 255 : 0;
    }
  }
  benchTextures.textures.push_back(gauge);
  benchTextures.textures.push_back(EngineTexture{16, 16, std::vector<uint8_t>(16 * 16 * 4, 255), 0});
  views[0] = MakeView(0, 0, 640, 480, 0);
  // Ids 1 and 2 stand for the gauge and the digit in the order they were pushed above, so swapping
  // those two calls would swap the pictures.
  for (int32_t& id : views[0].gaugeTextures) id = 1;
  views[0].digitTexture = 2;
  viewCount = 1;
  carSlots[0].bytes[car_file::kGaugeKind] = 0;
  // Width and height match the picture made above, and bytes 234 and 235 repeat the centre its
  // ring is drawn round; change them together.
  carSlots[0].bytes[car_file::kGaugeWidth] = 64;
  carSlots[0].bytes[car_file::kGaugeHeight] = 48;
  carSlots[0].bytes[234] = 32;
  carSlots[0].bytes[235] = 40;
  FillRaceStringTable(RaceText);
  hudRaceRecordSource = BenchRecord;
  race.gameMode = kModeSeason;
  race.lapCount = 3;
  race.humanPlayers = 1;

  // A chase camera behind the grid, looking down on it.
  ViewCamera camera{};
  const float eye[3] = {0, -22, 9};
  float forward[3] = {0, 22, -9};
  const float length = std::hypot(forward[1], forward[2]);
  // The direction (0, 22, -9) has length 23.77 and becomes about (0, 0.926, -0.379), pointing from
  // the eye at the origin.
  forward[1] /= length, forward[2] /= length;
  std::copy(forward, forward + 3, camera.matrix);
  camera.matrix[4] = -1;  // left
  // Up is forward turned a quarter circle in the y-z plane, about (0, 0.379, 0.926), so its dot
  // product with forward is 0.
  camera.matrix[8] = 0, camera.matrix[9] = -forward[2], camera.matrix[10] = forward[1];
  std::copy(eye, eye + 3, camera.matrix + 12);
  camera.matrix[15] = 1;
  camera.fieldOfView = 1.0f;
  for (int i = 0; i < cars; ++i) vehicles[i].activeView = &vehicles[i].cameras[kCameraChase];
  vehicles[0].cameras[kCameraChase] = camera;
  currentView.camera = &camera;
  currentView.cameraInstanceCount = 0;
  const std::array<float, 16> viewProj = ViewProjection(camera, camera.fieldOfView, 400, 640.0f / 480);
  const VirtualScreen screen = MakeVirtualScreen(static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight));
  const std::vector<uint8_t> instanceMarks(64, 0);
  LayEffects(cars);
  SetWeatherTextureSize();

  // Holds what the cars have in common; drawPasses fills in the vehicle and its index before each
  // draw.
  CarDrawRequest request;
  request.camera = &camera;
  request.lightVehicle = &vehicles[0];
  request.viewProjection = viewProj;
  request.lights = DefaultLightBlock();

  // The passes, each on its own bit, so that a frame can carry any of them.
  enum Pass : unsigned {
    // Each pass is a power of two and kAll is the sum of all eight, so a mask can name any mix of
    // them.
    kFog = 1, kDust = 2, kSkid = 4, kPuffs = 8, kSpray = 16, kWeather = 32, kGlare = 64, kHud = 128, kAll = 255
  };
  // Queues one frame without rendering it. The clear and the cars are there whatever the mask, so
  // a mask of 0 is the baseline the others are measured against. The order is fixed: the fog
  // background goes in before the cars, the display last.
  auto drawPasses = [&](unsigned passes) {
    const float clear[4] = {0.35f, 0.38f, 0.42f, 1};
    renderer.BeginScene(clear);
    scene.effects.skidVertexCount = 0;
    if ((passes & kFog) != 0) DrawFogBackground(renderer);
    for (int i = 0; i < cars; ++i) {
      request.vehicle = &vehicles[i];
      request.vehicleIndex = i;
      DrawRaceCar(scene, renderer, request);
    }
    if ((passes & kDust) != 0) {
      DrawDust(renderer, benchParticles, scene.smokeTexture.get(), camera, viewProj.data(), scene.n64Effects);
    }
    if ((passes & kSkid) != 0) DrawSkidMarks(renderer, scene, SkidMarkColour(vehicles[0]), viewProj.data(), instanceMarks);
    if ((passes & kPuffs) != 0) {
      DrawSnowPuffs(renderer, benchParticles, scene.n64Effects ? scene.smokeTexture.get() : scene.shadowTexture.get(),
                    camera, viewProj.data(), scene.n64Effects);
    }
    if ((passes & kSpray) != 0) {
      for (int i = 0; i < cars; ++i) DrawWheelSpray(renderer, scene.sprayTexture.get(), vehicles[i], viewProj.data());
    }
    if ((passes & kWeather) != 0) DrawWeatherLayer(renderer, scene, 0, camera, viewProj.data(), 1.0f, false);
    if ((passes & kGlare) != 0) DrawGlareFlash(renderer, 0.0f);
    if ((passes & kHud) != 0) DrawHud(renderer, *scene.fonts, scene.hud, screen, true);
  };
  auto drawFrame = [&](bool effects) { drawPasses(effects ? kAll : 0u); };

  struct Weather {
    const char* name;
    int32_t type;
    int32_t track;
  };
  for (const Weather& w : {Weather{"rain", 2, 0}, Weather{"snow", 3, 2}}) {
    SetWeatherFlags(w.type);
    race.weather = w.type;
    race.trackNumber = w.track;
    // A dark rainy sky, a light snowy one.
    const uint8_t sky = w.type == 2 ? 48 : 96;
    fog.color[0] = sky, fog.color[1] = static_cast<uint8_t>(sky + 4), fog.color[2] = static_cast<uint8_t>(sky + 10);
    // Fresh state for each weather puts the upload counters back to 0 and makes round 0 pay for
    // the first uploads again, apart from the steady rounds.
    scene.hud = RaceHudState{};
    scene.effects = RaceEffectsState{};
    uint64_t firstObjects = 0, steadyObjects = 0;
    uint64_t firstUploads = 0, steadyUploads = 0;
    std::vector<double> with, without, queueWith, queueWithout;
    for (int f = 0; f <= frames; ++f) {
      // The counters only grow, so a frame's share is the difference between two readings. Both
      // are taken around the frame with effects, which keeps the plain frame's allocations out.
      const uint64_t objects = window.allocationsMade();
      const uint64_t uploads =
          scene.hud.textureUploads + scene.effects.skidSlotUploads + scene.effects.rainTextureUploads;
      auto start = Clock::now();
      drawFrame(true);
      // Read before RenderAndWait, so this is the queueing alone; the sample pushed after it
      // includes the rendering too.
      queueWith.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      RenderAndWait(window, renderer);
      with.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      const uint64_t made = window.allocationsMade() - objects;
      const uint64_t staged =
          scene.hud.textureUploads + scene.effects.skidSlotUploads + scene.effects.rainTextureUploads - uploads;
      (f == 0 ? firstObjects : steadyObjects) += made;
      (f == 0 ? firstUploads : steadyUploads) += staged;
      start = Clock::now();
      drawFrame(false);
      queueWithout.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      RenderAndWait(window, renderer);
      without.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Round 0 is counted apart, which leaves exactly `frames` rounds in the steady sum to divide
    // by.
    std::printf("%s: display, skid-mark and rain-texture uploads a frame once steady: %.3f (goal 0; first frame %llu)\n",
                w.name, static_cast<double>(steadyUploads) / frames, static_cast<unsigned long long>(firstUploads));
    std::printf("%s: GPU objects made a frame once steady: %.3f (first frame %llu)\n", w.name,
                static_cast<double>(steadyObjects) / frames, static_cast<unsigned long long>(firstObjects));
    const double a = Median(with), b = Median(without);
    std::printf("%s: frame with display and effects %.2f ms, without %.2f ms: %.2fx (goal <= 1.3x)\n", w.name, a, b,
                a / b);
    std::printf("%s: of which queueing on the CPU %.2f ms with, %.2f ms without\n", w.name, Median(queueWith),
                Median(queueWithout));
    // Where the added time goes: the frame with one pass at a time, beside
    // the same frame without any (medians of interleaved frames, as many as
    // the whole frame takes: on a shared machine fewer say little).
    std::printf("%s: added by each pass alone:", w.name);
    // Glare is not timed alone; its cost shows only in the full frame.
    for (const auto& [name, pass] : {std::pair{"fog", kFog}, std::pair{"dust", kDust}, std::pair{"skid", kSkid},
                                     std::pair{"puffs", kPuffs}, std::pair{"spray", kSpray},
                                     std::pair{"weather", kWeather}, std::pair{"hud", kHud}}) {
      std::vector<double> one, none, cpuOne, cpuNone;
      // At least five pairs, so that a short run still has a middle value to take.
      for (int f = 0; f < std::max(frames, 5); ++f) {
        auto start = Clock::now();
        double cpu = ProcessCpuMs();
        drawPasses(pass);
        RenderAndWait(window, renderer);
        one.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        cpuOne.push_back(ProcessCpuMs() - cpu);
        start = Clock::now();
        cpu = ProcessCpuMs();
        drawPasses(0);
        RenderAndWait(window, renderer);
        none.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        cpuNone.push_back(ProcessCpuMs() - cpu);
      }
      // A difference of two medians, so a cheap pass can come out slightly negative through noise;
      // the sign is always printed.
      std::printf(" %s %+.2f ms (CPU %+.2f)", name, Median(one) - Median(none), Median(cpuOne) - Median(cpuNone));
    }
    std::printf("\n");
    // The loop above ended on a frame without passes, so the full one is queued again before it is
    // saved.
    drawFrame(true);
    SaveFrame(window, renderer, std::string("race-") + w.name);
    RunWholeFrame(window, renderer, camera, cars, frames, w.name);
  }
  // The set-up is undone in reverse: the record source, the strings, the textures, then the
  // runtime.
  hudRaceRecordSource = nullptr;
  FreeRaceStrings();
  DestroyEngineTextures(benchTextures);
  DestroyEngineRuntime(&runtime);
}

}  // namespace brackwind
