/*
 * Draws one displayed frame of a race and steers the detached free camera. Drawing starts from the
 * interpolated engine state, loads the renderer's frame settings, then draws the player views,
 * each optionally followed by a mirror pass made by swapping the vehicle's active camera for a
 * moment. Viewport and fog are then reset so that the display, prompt, credits and wipe bars cover
 * the whole frame, later ones on top. While the free camera is on, the mirror and the heads-up
 * display are left out.
 */
#include "raceview/race_frame.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/hud_display_list.h"
#include "engine/hud_race_strings.h"
#include "engine/race_draw_settings.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "engine/race_process.h"
#include "engine/race_snapshot.h"
#include "engine/race_view.h"
#include "engine/track.h"
#include "engine/vehicle_car_file.h"
#include "engine/world_fog.h"
#include "engine/world_paint_parts.h"
#include "raceview/hud_pass.h"
#include "raceview/player_view.h"
#include "raceview/race_scene.h"
#include "raceview/view_screen.h"
#include "render/menu_scene_view.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"
#include "sdl/angles.h"

namespace brackwind {

RaceFrameHooks RaceFramePasses() {
  RaceFrameHooks passes;
  // Captures nothing and reads the scene and settings when called, so the hook can be built before
  // a race exists.
  passes.hud = [](RaceView& view, SceneRenderer& renderer, const VirtualScreen& screen) {
    RaceScene& scene = *view.scene;
    if (!scene.fonts) return;
    DrawHud(renderer, *scene.fonts, scene.hud, screen, raceDrawSettings.hudSwitch != 0);
  };
  return passes;
}

RaceFrameHooks raceFrameHooks = RaceFramePasses();

namespace {

// Clamps the engine's count to 1 or 2: a count of 0 still gives one view, 4 gives two.
int32_t ActiveViews() { return viewCount >= 2 ? 2 : 1; }

// Restores the active cameras of a vehicle (live, and its copy in the
// interpolated state) however the mirror pass ends.
class ActiveCameraGuard {
 public:
  // Must be built before either camera is switched, since it records the pointers it will put
  // back. The copy may be null when there is no snapshot.
  ActiveCameraGuard(Vehicle& live, Vehicle* copy)
      : live_(live), copy_(copy), liveCamera_(live.activeView), copyCamera_(copy ? copy->activeView : nullptr) {}
  ~ActiveCameraGuard() {
    live_.activeView = liveCamera_;
    if (copy_ != nullptr) copy_->activeView = copyCamera_;
  }
  ActiveCameraGuard(const ActiveCameraGuard&) = delete;
  ActiveCameraGuard& operator=(const ActiveCameraGuard&) = delete;

 private:
  Vehicle& live_;
  Vehicle* copy_;
  ViewCamera* liveCamera_;
  ViewCamera* copyCamera_;
};

}  // namespace

const float* TrackInstanceTransform(int32_t index) {
  TrackInstance* table = TrackInstances();
  // Draw hands this function to the renderer as a callback, so an index out of range has to give
  // null rather than read past the table.
  if (table == nullptr || index < 0 || static_cast<uint32_t>(index) >= trackHeader.instanceCount) return nullptr;
  return table[index].matrix;
}

std::vector<FlatVertex> MirrorFrameQuads(const PixelRect& mirror, const PixelRect& inset, float scale) {
  const int32_t a = mirror.x;
  const int32_t b = mirror.y;
  const int32_t c = a + mirror.width;
  const int32_t d = b + mirror.height;
  // Each bar is left, top, right, bottom with inclusive ends, in the mirror's own units.
  const int32_t bars[12][4] = {
      // middle ring
      {a - 1, b - 2, c, b - 1}, {a - 1, d, c, d + 1}, {a - 2, b - 1, a - 1, d}, {c, b - 1, c + 1, d},
      // inner ring
      {a, b, c, b + 1}, {a, d - 1, c, d}, {a, b, a + 1, d}, {c - 1, b, c, d},
      // outer ring
      {a - 3, b - 3, c + 3, b - 2}, {a - 3, d + 2, c + 3, d + 3}, {a - 3, b - 3, a - 2, d + 3},
      {c + 2, b - 3, c + 3, d + 3}};
  std::vector<FlatVertex> quads;
  quads.reserve(48);
  const auto px = [&](int32_t x) { return static_cast<float>(x - a) * scale + static_cast<float>(inset.x); };
  const auto py = [&](int32_t y) { return static_cast<float>(y - b) * scale + static_cast<float>(inset.y); };
  for (const auto& bar : bars) {
    // The +1 turns inclusive ends into outer edges. With mirror x 10, width 100, inset x 40 and
    // scale 2, the top inner bar runs from 10 to 110 and is drawn from pixel 40 to (111 - 10) x 2
    // + 40 = 242.
    AppendFlatRectangle(quads, px(bar[0]), py(bar[1]), px(bar[2] + 1), py(bar[3] + 1), kOpaqueBlack);
  }
  return quads;
}

bool ShowsExitPrompt() {
  if (raceDrawSettings.hudSwitch == 0) return false;
  if (race.gameMode != kModeDemo || raceLoad.demoKind != 0) return false;
  // An empty hook counts as no cartridge recording, so the prompt shows.
  return !(raceFrameHooks.cartridgeDemoPlaying && raceFrameHooks.cartridgeDemoPlaying());
}

std::array<float, 4> RaceView::ClearColor() {
  if (viewCount >= 2) return {0, 0, 0, 1};
  // Has to come before the fog colour is read, so that the clear colour is the one in force once
  // view 0 is prepared.
  PrepareViewState(0);
  return {static_cast<float>(fog.color[0]) / 255.0f, static_cast<float>(fog.color[1]) / 255.0f,
          static_cast<float>(fog.color[2]) / 255.0f, 1.0f};
}

void RaceView::Draw(SceneRenderer& renderer, float fraction) {
  RaceScene& race_scene = *scene;
  // 1-2. The state between the two latest steps, the virtual screen.
  const RenderSnapshot* snapshot = InterpolateRaceState(fraction);
  GpuWindow& window = renderer.Window();
  const auto frameW = static_cast<int32_t>(window.frameWidth());
  const auto frameH = static_cast<int32_t>(window.frameHeight());
  const VirtualScreen screen = MakeVirtualScreen(frameW, frameH);

  // Frame state.
  renderer.SetMirrored(race.trackMirrored != 0);
  renderer.SetTimeMs(static_cast<uint32_t>(raceClock.raceTime));
  renderer.SetSnow(race.weather == 3, race.trackNumber != 2 && race.trackNumber != 8);
  renderer.SetInstanceTransforms(TrackInstanceTransform);

  // Skid marks and lights of the drawn state.
  if (snapshot != nullptr) {
    // Runs once a frame, ahead of the views, so that they all draw the same marks.
    if (!race_scene.n64Effects) UpdateSkidMarks();
    SetDrawLights(snapshot->lights);
  }

  // 5-6. The views, each with its mirror. The skid-mark vertex budget is
  // shared by every view and mirror pass of one frame.
  race_scene.effects.skidVertexCount = 0;
  renderer.SetImmediateTranslucency(true);
  for (int32_t v = 0; v < ActiveViews(); ++v) {
    DrawPlayerView(*this, renderer, snapshot, v, false);

    const int32_t k = views[v].vehicle;
    // The range test on k also guards the indexing of vehicles below.
    if (freeLook.on || viewCount != 1 || raceDrawSettings.rearMirrorSize == 0 || k < 0 || k >= kMaxVehicles) {
      continue;
    }
    Vehicle& live = vehicles[k];
    // The interpolated state is the engine's scratch record for this frame.
    Vehicle* copy = snapshot != nullptr ? &const_cast<RenderSnapshot*>(snapshot)->vehicles[k] : nullptr;
    const Vehicle& shown = copy != nullptr ? *copy : live;
    // Compares addresses, so the active camera must point into the same record's own camera array.
    // The mirror goes with the bumper camera alone.
    if (shown.activeView != &shown.cameras[kCameraBumper]) continue;
    {
      const ActiveCameraGuard guard(live, copy);
      // Both records are switched, so the pass finds the mirror camera in the live vehicle and in
      // the interpolated one. The guard's scope ends right after the pass.
      live.activeView = &live.cameras[kCameraMirror];
      if (copy != nullptr) copy->activeView = &copy->cameras[kCameraMirror];
      DrawPlayerView(*this, renderer, snapshot, v, true);
    }
    // The bars are placed in whole-frame pixels, so the viewport must be reset first.
    renderer.SetViewport(DrawViewport{});
    renderer.SetMirrored(race.trackMirrored != 0);
    const PixelRect viewRect{views[v].x, views[v].y, views[v].width, views[v].height};
    const MirrorPlacement placement = PlaceMirrorInset(viewRect, raceDrawSettings.rearMirrorSize, frameW, frameH,
                                                       engineFrame.width, engineFrame.height);
    const std::vector<FlatVertex> bars = MirrorFrameQuads(placement.rectangle, placement.inset, placement.scale);
    // At least 1, so a frame of zero size does not divide by zero below.
    const float fw = static_cast<float>(std::max(frameW, 1));
    const float fh = static_cast<float>(std::max(frameH, 1));
    // Maps pixels to clip space with y pointing down: at width 1920, x 0, 960 and 1920 become -1,
    // 0 and 1, while y 0 becomes 1.
    const float pixels[16] = {2.0f / fw, 0, 0, 0, 0, -2.0f / fh, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    renderer.QueueFlatDraw(bars, PlainFlatStyle(), pixels, false);
  }

  // Back to the whole frame.
  renderer.SetImmediateTranslucency(false);
  renderer.SetViewport(DrawViewport{});
  renderer.SetFog(FogSettings{});

  // Heads-up display.
  if (!freeLook.on && raceFrameHooks.hud) raceFrameHooks.hud(*this, renderer, screen);

  // The attract demo's exit prompt.
  if (ShowsExitPrompt() && race_scene.fonts) {
    const char* prompt = GetRaceString(244);
    if (prompt != nullptr && prompt[0] != '\0') {
      TextStyle style;
      style.size = 15;
      style.align = 2;
      DrawText(*race_scene.fonts, renderer, prompt, screen.width - 28, screen.height - 24, style,
               screen.projection.data());
    }
  }

  // Credits.
  if (raceFrameHooks.credits) raceFrameHooks.credits(*this, renderer);

  // Wipe bars.
  if (wipe.level != 1.0f && wipe.frameWidth > 0) {
    Transition transition;
    transition.value = wipe.level;
    // Rescales to a 320-unit width: 160 of 640 becomes 80.
    transition.wipeLeft = wipe.left * 320 / wipe.frameWidth;
    transition.wipeRight = wipe.right * 320 / wipe.frameWidth;
    DrawWipeBars(renderer, transition);
  }
}

void RaceView::ToggleFreeLook() {
  if (freeLook.on) {
    freeLook.on = false;
    return;
  }
  const int32_t k = views[0].vehicle;
  // Without a valid vehicle and camera, free look stays off.
  if (k < 0 || k >= kMaxVehicles || vehicles[k].activeView == nullptr) return;
  freeLook.camera = *vehicles[k].activeView;
  freeLook.on = true;
  const float* f = freeLook.camera.matrix;
  freeLook.yaw = std::atan2(f[1], f[0]);
  // Angles come from the forward row; hypot gives its horizontal length, so the row need not have
  // unit length.
  freeLook.pitch = std::atan2(f[2], std::hypot(f[0], f[1]));
}

void RaceView::MoveFreeLook(float seconds, const std::array<float, 3>& move, const std::array<float, 2>& look) {
  if (!freeLook.on) return;
  // Wraps the yaw to within half a turn either way: 3.0 + 0.5 becomes about -2.78.
  freeLook.yaw = std::remainder(freeLook.yaw + look[0], kTwoPi);
  // Stops just short of straight up or down (about 1.571), so the view cannot tip over.
  freeLook.pitch = std::clamp(freeLook.pitch + look[1], -1.55f, 1.55f);
  const float cy = std::cos(freeLook.yaw);
  const float sy = std::sin(freeLook.yaw);
  const float cp = std::cos(freeLook.pitch);
  const float sp = std::sin(freeLook.pitch);
  const float forward[3] = {cy * cp, sy * cp, sp};
  const float right[3] = {sy, -cy, 0.0f};
  const float up[3] = {-cy * sp, -sy * sp, cp};
  // The record's second row is the left axis.
  float* m = freeLook.camera.matrix;
  for (int i = 0; i < 3; ++i) {
    m[i] = forward[i];
    m[4 + i] = -right[i];
    m[8 + i] = up[i];
  }
  // A long stall moves the camera by at most 0.1 s of travel, and negative time by nothing.
  const float step = std::clamp(seconds, 0.0f, 0.1f);
  for (int i = 0; i < 3; ++i) {
    // The third move component acts along world z whatever the pitch. At yaw and pitch 0, a
    // forward move of 10 over 0.05 s adds 0.5 to x.
    m[12 + i] += (forward[i] * move[0] + right[i] * move[1] + (i == 2 ? move[2] : 0.0f)) * step;
  }
}

}  // namespace brackwind
