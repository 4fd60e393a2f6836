/*
 * Draws one player's 3-D view, or its rear mirror, by queuing models and effects on the scene
 * renderer. DrawPlayerView picks the camera, sets viewport, projection and fog, gathers the
 * visible set, then queues sky, track, cars, headlights and weather in a fixed order that decides
 * what is blended over what. The helpers before it compute its matrices, field of view, distances
 * and light blocks from the engine's globals. Effects go through the playerViewEffects table,
 * whose entries receive a PlayerViewContext describing the view. Vehicles come from the
 * interpolated snapshot if there is one and from the live engine state otherwise.
 */
#include "raceview/player_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/display_ratio.h"
#include "engine/engine_math.h"
#include "engine/hud_display_list.h"
#include "engine/race_draw_settings.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_load.h"
#include "engine/race_snapshot.h"
#include "engine/race_view.h"
#include "engine/world_fog.h"
#include "engine/world_start_lights.h"
#include "engine/world_view.h"
#include "raceview/car_draw.h"
#include "raceview/race_effects.h"
#include "raceview/race_scene.h"
#include "raceview/view_vectors.h"
#include "raceview/view_screen.h"
#include "raceview/visible_set.h"
#include "render/menu_scene_view.h"
#include "render/scene_renderer.h"

namespace brackwind {

// Each entry is tested before it is called, so emptying one switches that effect off without
// touching DrawPlayerView.
PlayerViewEffects playerViewEffects = RacePlayerViewEffects();

namespace {

std::array<float, 3> Bytes255(const uint8_t bytes[3]) {
  return {static_cast<float>(bytes[0]) / 255.0f, static_cast<float>(bytes[1]) / 255.0f,
          static_cast<float>(bytes[2]) / 255.0f};
}
// Drops the fraction, then keeps the low eight bits: 200 would wrap to -56. Callers must therefore
// scale directions so that no component leaves -128 to 127; the largest scale used here is 127.
int8_t SignedByte(double value) { return static_cast<int8_t>(TruncateToInt32(value)); }

// Three truncated signed bytes of a direction, normalised.
std::array<float, 3> ByteDirection(const Vec3d& scaled) {
  // Rounding to bytes shifts the direction slightly, and normalising afterwards restores unit
  // length: {84, 84, 84} becomes about 0.577 on each axis.
  const Vec3d bytes{static_cast<double>(SignedByte(scaled[0])), static_cast<double>(SignedByte(scaled[1])),
                   static_cast<double>(SignedByte(scaled[2]))};
  return ToFloat3(Normalise(bytes));
}


// Keeps loops inside the vehicle arrays whatever the engine's count says.
int32_t VehicleCount() { return std::clamp(race.vehicleCount, 0, kMaxVehicles); }
// DrawPlayerView asks this twice, once before and once after the translucent track, so the solid
// cars are drawn at exactly one of the two places. Tracks 2 and 8 keep the normal order even in
// snow.
bool SnowOffTrack() { return weatherFlags.snowWeather != 0 && race.trackNumber != 2 && race.trackNumber != 8; }

}  // namespace

// Reads forward, up and position from rows 0, 2 and 3 of the camera matrix. The up row need not be
// exactly square to forward, since the up axis is rebuilt from two cross products, but it must not
// be parallel to it, or the first product is zero.
Matrix4 CameraViewProjection(const ViewCamera& camera, float verticalFov, float farDistance, float aspect) {
  const Vec3d forward = Normalise(MatrixRow(camera.matrix, 0));
  const Vec3d up = MatrixRow(camera.matrix, 2);
  const Vec3d p = MatrixRow(camera.matrix, 3);
  const Vec3d r = Normalise(Cross(forward, up));
  const Vec3d u = Cross(r, forward);
  Matrix4 view{};
  for (int i = 0; i < 3; ++i) {
    // The result is stored column by column, so the camera's axes become the rows of the view
    // matrix. Forward is negated because the view looks down its negative z axis.
    view[i * 4 + 0] = static_cast<float>(r[i]);
    view[i * 4 + 1] = static_cast<float>(u[i]);
    view[i * 4 + 2] = static_cast<float>(-forward[i]);
  }
  // Moves the camera to the origin: the position is projected on each axis and negated, and
  // forward's minus sign cancels out.
  view[12] = static_cast<float>(-Dot(r, p));
  view[13] = static_cast<float>(-Dot(u, p));
  view[14] = static_cast<float>(Dot(forward, p));
  view[15] = 1.0f;
  const float t = std::tan(verticalFov / 2.0f);
  Matrix4 projection{};
  projection[0] = 1.0f / (t * aspect);
  projection[5] = 1.0f / t;
  // Puts depth in the range 0 to 1 with the near plane at 0.8: z = -0.8 gives 0 and z =
  // -farDistance gives farDistance / farDistance = 1. A far distance of exactly 0.8 would divide
  // by zero.
  projection[10] = farDistance / (0.8f - farDistance);
  projection[11] = -1.0f;
  projection[14] = 0.8f * farDistance / (0.8f - farDistance);
  return MultiplyMatrix4(projection, view);
}

// Angles are in radians. The factor 4/3 times height over width leaves a 4:3 engine rectangle
// alone: 320 x 240 gives 1. A rectangle of 320 x 120 halves the angle, and a split view also takes
// the 0.7. A setting of zero or less changes nothing.
float PlayerViewFov(float cameraFov, int32_t viewCount, int32_t engineWidth, int32_t engineHeight, float fovSetting,
                    float aspect) {
  float f = cameraFov;
  if (viewCount >= 2) f *= 0.7f;
  f *= 1.3333334f;
  f *= static_cast<float>(engineHeight);
  f /= static_cast<float>(std::max(engineWidth, 1));
  if (fovSetting > 0.0f) f *= fovSetting;
  // The engine widens a view narrower than 4:3 from the viewport's shape.
  float j = AdjustFovForAspect(f, aspect, 1.0f);
  // Caps the horizontal angle at 120 degrees by working back to the vertical angle that gives it.
  // At an aspect of 16:9 the vertical limit is 2 * atan(1.732 / 1.778), about 88.5 degrees.
  if (2.0f * std::atan(std::tan(j / 2.0f) * aspect) > 2.0943952f) {
    j = 2.0f * std::atan(std::tan(1.0471976f) / aspect);
  }
  // In a view taller than it is wide the vertical angle is the larger one, so it gets its own cap
  // of 120 degrees.
  return std::min(j, 2.0943952f);
}

// A draw distance of 1 gives 400 for a single view and 260 for split views. The mirror is tested
// first, so it gets 120 and 80 however many views there are.
FarDistances PlayerViewFar(float drawDistance, int32_t viewCount, bool mirror) {
  const float l = drawDistance * 400.0f;
  if (mirror) return {l * 0.3f, l * 0.2f};
  const float far = viewCount >= 2 ? l * 0.65f : l;
  return {far, far};
}

LightBlock SkyLightBlock() {
  LightBlock block = DefaultLightBlock();
  // Passed on as the engine has it, without the byte rounding that the track and car blocks apply.
  block.direction = {lights.direction[0], lights.direction[1], lights.direction[2]};
  block.ambient = Bytes255(lights.ambient);
  block.directional = Bytes255(lights.light);
  block.alternativeDirectional = {0, 0, 0};
  return block;
}

LightBlock TrackLightBlock(const Vehicle& viewVehicle) {
  LightBlock block = DefaultLightBlock();
  const bool night = weatherFlags.nightWeather != 0;
  Vec3d d{lights.direction[0], lights.direction[1], lights.direction[2]};
  if (night) {
    const Vec3d up = MatrixRow(viewVehicle.worldMatrix, 2);
    const Vec3d forward = MatrixRow(viewVehicle.worldMatrix, 0);
    // At night the light comes from the viewer's own car. With forward (1, 0, 0) and up (0, 0, 1)
    // this is (-4, 0, 1): back towards the car and a little up.
    d = {up[0] - 4.0 * forward[0], up[1] - 4.0 * forward[1], up[2] - 4.0 * forward[2]};
  }
  d = Normalise(d);
  // Continues that example: normalised and scaled by 127 it is (-123.2, 0, 30.8), which truncates
  // to (-123, 0, 30) before it is normalised again.
  const Vec3d bytes{static_cast<double>(SignedByte(d[0] * 127.0)), static_cast<double>(SignedByte(d[1] * 127.0)),
                   static_cast<double>(SignedByte(d[2] * 127.0))};
  block.direction = ToFloat3(Normalise(bytes));
  block.ambient = Bytes255(lights.ambient);
  block.directional = Bytes255(lights.light);
  for (int k = 0; k < 4; ++k) {
    // The ramp is stored by colour channel and then by step, while the block wants one colour per
    // step, so the indices swap places.
    block.alternativeAmbient[static_cast<size_t>(k)] = {static_cast<float>(lights.ramp[0][k]) / 255.0f,
                                                        static_cast<float>(lights.ramp[1][k]) / 255.0f,
                                                        static_cast<float>(lights.ramp[2][k]) / 255.0f};
  }
  block.alternativeDirectional = {0, 0, 0};
  if (night) {
    // Half the light's colour, halved as an integer: 200 becomes 100, or about 0.39. By day this
    // stays black.
    for (size_t c = 0; c < 3; ++c) block.alternativeDirectional[c] = static_cast<float>(lights.light[c] >> 1) / 255.0f;
  }
  return block;
}

LightBlock CarLightBlock(const Vehicle& vehicle, const Vehicle& lightVehicle, const ViewCamera& camera, bool covered) {
  LightBlock block = DefaultLightBlock();
  const bool night = weatherFlags.nightWeather != 0;
  double f = 1.0;
  if (night) {
    const Vec3d p = MatrixRow(vehicle.worldMatrix, 3);
    const Vec3d c = MatrixRow(camera.matrix, 3);
    const Vec3d d{p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    // Full light up to 10 units from the camera, then falling with distance: at 40 units f is 4
    // and a light of 200 becomes 50. The floor of 1 stops near cars from becoming brighter than
    // the light itself.
    f = std::max(1.0, 0.1 * std::sqrt(Dot(d, d)));
  }
  // By day a covered car loses all directional light and a fifth of its ambient, 100 becoming 80.
  // At night cover makes no difference.
  const bool dark = !night && covered;
  for (size_t c = 0; c < 3; ++c) {
    const auto scaled = static_cast<int64_t>(static_cast<double>(lights.light[c]) / f);
    block.directional[c] = dark ? 0.0f : static_cast<float>(scaled % 256) / 255.0f;
    const int32_t ambient = dark ? lights.ambient[c] * 4 / 5 : lights.ambient[c];
    block.ambient[c] = static_cast<float>(ambient) / 255.0f;
  }
  // At night or in rain the light points back along lightVehicle's forward axis, so all cars in a
  // view are lit from the viewer's car; in other weather a fixed diagonal is used.
  if (night || weatherFlags.rainWeather != 0) {
    const Vec3d forward = MatrixRow(lightVehicle.worldMatrix, 0);
    block.direction = ByteDirection({forward[0] * -120.0, forward[1] * -120.0, forward[2] * -120.0});
  } else {
    block.direction = ByteDirection({84.0, 84.0, 84.0});
  }
  return block;
}

// Each set bit hides the track nodes that carry it, so the conditions tell when something is
// absent: 0x800 in dry daylight, 0x4000 outside the listed modes, and 0x20 while weather shows on
// tracks other than 2 and 8.
uint32_t PlayerViewHiddenNodes() {
  uint32_t mask = 0;
  if (weatherFlags.nightWeather == 0 && weatherFlags.rainWeather == 0) mask |= 0x800u;
  const bool seasonStart = race.gameMode == kModeSeasonWinner && playerSetups[0].season == 0;
  if (!(race.gameMode == kModeArcade || race.gameMode == kModeAllDriven || seasonStart)) mask |= 0x4000u;
  const bool weatherShown = weatherFlags.snowWeather != 0 || weatherFlags.rainWeather != 0 ||
                            weatherFlags.nightWeather != 0;
  if (weatherFlags.weatherActive != 0 && weatherShown && race.trackNumber != 2 && race.trackNumber != 8) {
    mask |= 0x20u;
  }
  return mask;
}

// Without a snapshot the live vehicles are drawn, and dust, skid marks, snow and spray are left
// out. The view index, vehicle index and camera are checked before the renderer is touched, so an
// early return leaves its state as it was. view.scene must not be null.
void DrawPlayerView(RaceView& view, SceneRenderer& renderer, const RenderSnapshot* snapshot, int32_t v, bool mirror) {
  RaceScene& scene = *view.scene;
  if (v < 0 || v >= kMaxViews) return;
  // The interpolated state is the engine's scratch record, rebuilt for every
  // frame; the view's walk writes its vehicles' light factors as the live
  // walk does.
  Vehicle* all = snapshot != nullptr ? const_cast<RenderSnapshot*>(snapshot)->vehicles : vehicles;
  const int32_t count = VehicleCount();
  const std::span<Vehicle> racing(all, static_cast<size_t>(count));
  const int32_t k = views[v].vehicle;
  if (k < 0 || k >= kMaxVehicles) return;
  const Vehicle& viewer = all[k];

  // Camera.
  const bool freeLook = v == 0 && view.freeLook.on;
  const ViewCamera* camera = freeLook ? &view.freeLook.camera : viewer.activeView;
  if (camera == nullptr) return;

  // Viewport and aspect.
  GpuWindow& window = renderer.Window();
  const auto frameW = static_cast<int32_t>(window.frameWidth());
  const auto frameH = static_cast<int32_t>(window.frameHeight());
  const PixelRect viewRect{views[v].x, views[v].y, views[v].width, views[v].height};
  // Stays disabled for a single full-screen view, in which case the aspect comes from the whole
  // frame.
  DrawViewport viewport;
  if (mirror) {
    const MirrorPlacement placement = PlaceMirrorInset(viewRect, raceDrawSettings.rearMirrorSize, frameW, frameH,
                                                       engineFrame.width, engineFrame.height);
    viewport = {placement.inset.x, placement.inset.y, placement.inset.width, placement.inset.height, true};
  } else if (viewCount >= 2) {
    const PixelRect p = EngineRectToPixels(viewRect.x, viewRect.y, viewRect.width, viewRect.height, frameW, frameH,
                                           engineFrame.width, engineFrame.height);
    viewport = {p.x, p.y, p.width, p.height, true};
  }
  renderer.SetViewport(viewport);
  const float aspect = viewport.enabled
                           ? static_cast<float>(viewport.width) / static_cast<float>(std::max(viewport.height, 1))
                           : static_cast<float>(frameW) / static_cast<float>(std::max(frameH, 1));

  // 3-5. Engine rectangle, field of view, far distances.
  const PixelRect rect = mirror ? MirrorRectangle(viewRect, raceDrawSettings.rearMirrorSize) : viewRect;
  const VideoOptions& options = window.options();
  // The rectangle is in engine units while the aspect comes from real pixels, so the field of view
  // keeps the engine's framing and still fits the window's shape.
  const float vfov = PlayerViewFov(camera->fieldOfView, viewCount, rect.width, rect.height, options.fieldOfView,
                                   aspect);
  FarDistances far = PlayerViewFar(options.drawDistance, viewCount, mirror);
  if (freeLook && scene.track) {
    const std::array<float, 3> c = scene.track->BoundsCenter();
    const float* p = camera->matrix + 12;
    // An upper bound on the distance from the camera to the track's far side: the camera's and the
    // centre's distances from the origin plus the radius, widened by the square root of 3, and a
    // margin of 400. Free look can fly anywhere, so the normal far distance would cut the track
    // off. Only the projection distance changes.
    far.projection = scene.track->BoundsRadius() * std::sqrt(3.0f) + std::hypot(c[0], c[1], c[2]) +
                     std::hypot(p[0], p[1], p[2]) + 400.0f;
  }

  // 6-7. View-projection, mirrored left to right when the track or the pass is.
  Matrix4 viewProj = CameraViewProjection(*camera, vfov, far.projection, aspect);
  // Kept for the weather layer, which takes the unflipped matrix and the flip as separate values.
  const Matrix4 unflippedViewProj = viewProj;
  // Two flips cancel out: a mirrored track seen in the rear mirror is drawn unflipped.
  const bool flipped = (race.trackMirrored != 0) != mirror;
  renderer.SetMirrored(flipped);
  if (flipped) {
    // Negates the row that yields clip-space x. This also reverses the winding of triangles, which
    // is why the renderer is told about it just before.
    for (int c = 0; c < 4; ++c) viewProj[c * 4] = -viewProj[c * 4];
  }

  // The engine's view state.
  PrepareViewState(v);
  // The values are given by position, so their order must follow the struct. The last compares the
  // pixel aspect with the engine rectangle's: 1 for 320 x 240 shown at 4:3, about 1.33 for the
  // same rectangle at 16:9.
  const PlayerViewContext context{&view,
                                  &renderer,
                                  snapshot,
                                  v,
                                  mirror,
                                  camera,
                                  viewProj,
                                  k,
                                  unflippedViewProj,
                                  flipped,
                                  static_cast<float>(rect.height) * aspect /
                                      static_cast<float>(std::max(rect.width, 1))};

  // Flat background.
  if ((viewCount >= 2 || mirror) && UseFlatSky() != 0 && playerViewEffects.flatBackground) {
    playerViewEffects.flatBackground(context);
  }

  // 10-12. Hidden nodes, fog, lights.
  renderer.SetHiddenNodeFlags(PlayerViewHiddenNodes());
  // Clears what the previous view set, so a view without weather, or one in free look, does not
  // inherit its fog.
  renderer.SetFog(FogSettings{});
  if (weatherFlags.weatherActive != 0 && !freeLook) {
    // Night alone gets the longer value of 16384; rain or snow, at night too, brings it down to
    // 8192.
    const bool nightOnly =
        weatherFlags.nightWeather != 0 && weatherFlags.rainWeather == 0 && weatherFlags.snowWeather == 0;
    const std::array<float, 3> colour = Bytes255(fog.color);
    renderer.SetFog(FogSettings{colour[0], colour[1], colour[2], nightOnly ? 16384.0f : 8192.0f, true});
  }
  // Comes before the first light block is built, because the sky, track and car blocks all read
  // the engine's lights below.
  SetupLights();

  // Sky.
  const ClipRect noClip{};
  if (scene.sky && UseFlatSky() == 0) {
    const float* p = camera->matrix + 12;
    // The sky moves with the camera, so driving never brings it nearer. Its height follows at 99
    // percent: at a camera height of 100 it sits at 99.
    const Matrix4 at = TranslationMatrix(p[0], p[1], p[2] * 0.99f);
    QueueModel(renderer, *scene.sky, at.data(), viewProj.data(), SkyLightBlock(), std::nullopt, false, noClip);
  }

  // 14-16. Visible set, shadows, track lights.
  EngineVisibilityWorld world;
  // Comes before the car, headlight and weather steps, which put their own questions to the same
  // world object. Free look has its own rule and takes neither field of view nor distance.
  VisibleSet visible =
      freeLook ? FreeLookVisibleSet(world, *camera, racing)
               : ViewVisibleSet(world, *camera, vfov, far.visible,
                                {viewport.enabled ? viewport.width : frameW, viewport.enabled ? viewport.height : frameH},
                                racing, k, options.drawDistance > 1.0f);
  // Needs the visible set's instance marks. The same shadows are then laid on both the opaque and
  // the translucent track.
  std::vector<ModelShadow> shadows =
      BuildCarShadows(scene.shadowTexture.get(), EngineShadowSettings(), racing, k, visible.instanceMarks);
  const LightBlock trackLights = TrackLightBlock(viewer);
  // Each car that is drawn overwrites this, and the start lights take whatever it holds: the last
  // car's block, or the track's if no car has been drawn yet, as when snow defers the cars.
  LightBlock carLights = trackLights;  // the store the car passes share

  // Opaque track.
  const Matrix4 trackMatrix = RotationX(std::numbers::pi_v<float> / 2.0f);
  // Moves the opaque list out of the visible set. The translucent list and the instance marks are
  // still needed further down.
  if (scene.track) {
    QueueModelNodes(renderer, *scene.track, trackMatrix.data(), viewProj.data(), trackLights,
                    std::move(visible.opaqueNodes), shadows);
  }

  // The view's own car is not drawn from inside it.
  const bool interior = camera == &viewer.cameras[kCameraInCar] || camera == &viewer.cameras[kCameraMirror];
  const auto carPass = [&](int pass) {
    // Record 0 is considered even when the engine counts no vehicles; the checks in the loop still
    // decide whether it is drawn.
    const int32_t last = std::max(count, 1);
    for (int32_t i = 0; i < last; ++i) {
      const Vehicle& car = all[i];
      // Pass 0 takes the cars whose fadeState is not 2 and pass 1 those where it is, so a car is
      // never drawn by both.
      if ((car.fadeState == 2) != (pass == 1)) continue;
      if (car.driverRoutine == nullptr || raceLoad.carLoaded[static_cast<size_t>(i)] == 0) continue;
      if (!world.InView(i) || (i == k && interior)) continue;
      carLights = CarLightBlock(car, viewer, *camera, VehicleCovered(car));
      CarDrawRequest request;
      request.vehicle = &car;
      request.vehicleIndex = i;
      request.lightVehicle = &viewer;
      request.viewerIndex = k;
      request.camera = camera;
      request.viewProjection = viewProj;
      request.lights = carLights;
      DrawRaceCar(scene, renderer, request);
    }
  };

  // Cars and dust, unless snow on most tracks moves them after the glass.
  if (!SnowOffTrack()) {
    carPass(0);
    if (snapshot != nullptr && playerViewEffects.dust) playerViewEffects.dust(context);
  }

  // Start lights over the grid while the countdown shows them; the car
  // passes' light store lights them. Not in the mirror.
  if (!mirror && scene.modelLights && startLights.placed && StartLightsShowing()) {
    const Matrix4 at = StartLightsMatrix(startLights.start, startLights.aim, startLights.height);
    QueueModelPoses(renderer, *scene.modelLights, at.data(), viewProj.data(), carLights,
                    StartLightPoses(*scene.modelLights), true, noClip);
  }

  // Translucent track, far to near.
  if (scene.track) {
    QueueModelNodes(renderer, *scene.track, trackMatrix.data(), viewProj.data(), trackLights,
                    std::move(visible.translucentNodes), shadows);
  }

  // Skid marks.
  if (snapshot != nullptr && !scene.n64Effects && race.skidMarks != 0 && playerViewEffects.skidMarks) {
    playerViewEffects.skidMarks(context, visible.instanceMarks);
  }

  // Deferred cars in snow.
  if (SnowOffTrack()) {
    carPass(0);
    // Unlike the dust in the normal order above, this is left out of the mirror.
    if (snapshot != nullptr && !mirror && playerViewEffects.dust) playerViewEffects.dust(context);
  }

  // Headlights: glare sums and beams.
  float frontGlare = 0.0f;
  float backGlare = 0.0f;
  if (weatherFlags.nightWeather != 0 || weatherFlags.rainWeather != 0) {
    const Vec3d eye = MatrixRow(camera->matrix, 3);
    const Vec3d look = MatrixRow(camera->matrix, 0);
    for (int32_t i = 0; i < count; ++i) {
      const Vehicle& car = all[i];
      if (!world.InView(i) || car.fadeState == 2) continue;
      const bool own = i == k;
      // From the bumper camera the viewer's own car gets no beams. From its other cameras it does,
      // though it never adds glare to its own view.
      if (own && camera == &viewer.cameras[kCameraBumper]) continue;
      const Vec3d forward = MatrixRow(car.worldMatrix, 0);
      if (!own) {
        const Vec3d p = MatrixRow(car.worldMatrix, 3);
        // Measured to the eye from a point ahead of the car's origin by the length of its forward
        // row. The zero test below avoids a division by zero when the eye is at that point.
        Vec3d d{eye[0] - (p[0] + forward[0]), eye[1] - (p[1] + forward[1]), eye[2] - (p[2] + forward[2])};
        const double n = std::sqrt(Dot(d, d));
        if (n != 0.0 && !std::isnan(n)) {
          d = {d[0] / n, d[1] / n, d[2] / n};
          const double e = Dot(d, look);
          // Multiplies two cosines, so it comes near 1 or -1 only if the car points at the eye and
          // the view lies along the same line. A negative e means the car is in front of the eye,
          // a positive one that it is behind.
          const double g = Dot(d, forward) * e;
          const auto n2 = static_cast<double>(static_cast<float>(n) * static_cast<float>(n));
          // Facing exactly head-on at a distance of 5 this adds 0.05 * 750 / 25 = 1.5. At 20 it
          // adds about 0.094, which by itself stays under the threshold of 0.1 for a flash.
          if (e < 0.0 && -g > 0.95) frontGlare += static_cast<float>((-g - 0.95) * 750.0 / n2);
          if (e > 0.95 && g > 0.95) backGlare += static_cast<float>((g - 0.95) * 750.0 / n2);
        }
      }
      const auto found = scene.cars.find(RaceCarKey(scene, car, i));
      if (found != scene.cars.end() && found->second.headlightBeams) {
        Matrix4 placement{};
        std::copy(std::begin(car.worldMatrix), std::end(car.worldMatrix), placement.begin());
        // The fourth element of each row is overwritten, which makes this a plain placement matrix
        // whatever the engine keeps in those places.
        placement[3] = placement[7] = placement[11] = 0.0f;
        placement[15] = 1.0f;
        QueueModel(renderer, *found->second.headlightBeams, placement.data(), viewProj.data(), DefaultLightBlock(),
                   std::nullopt, true, noClip);
      }
    }
  }

  // Translucent cars.
  carPass(1);

  // Snow particles and wheel spray.
  if (snapshot != nullptr && !mirror && playerViewEffects.snowAndSpray) playerViewEffects.snowAndSpray(context);

  // 27-29. Weather layer and glare.
  float glare = frontGlare + backGlare;
  if (!mirror) {
    const bool covered = world.CameraCovered(camera->matrix + 12);
    if ((weatherFlags.snowWeather != 0 || weatherFlags.rainWeather != 0) && !covered &&
        playerViewEffects.weatherLayer) {
      playerViewEffects.weatherLayer(context);
    }
    // Lights from behind count half in the main view and in full in the mirror. With 0.05 from the
    // front and 0.08 from behind, the mirror reaches 0.13 and flashes, while the main view stays
    // at 0.09 and does not.
    glare = frontGlare + 0.5f * backGlare;
  }
  if (glare >= 0.1f && playerViewEffects.glareFlash) playerViewEffects.glareFlash(context, glare);
}

Matrix4 StartLightsMatrix(const float start[3], const float aim[3], float height) {
  // Both heights are set to zero so that the direction is level and the lights stand upright on a
  // sloping grid.
  const float from[3] = {start[0], start[1], 0.0f};
  const float to[3] = {aim[0], aim[1], 0.0f};
  float direction[3];
  VecDirection(direction, from, to);
  const Vec3d f{direction[0], direction[1], direction[2]};
  const Vec3d up{0.0, 0.0, 1.0};
  const Vec3d r = Cross(f, up);
  // For a level direction this gives the direction itself again, square to both up and r.
  const Vec3d ahead = Cross(up, r);
  const double z = static_cast<double>(start[2]) + (static_cast<double>(height) + 2.0);
  Matrix4 place{};
  for (int c = 0; c < 3; ++c) {
    place[static_cast<size_t>(c)] = static_cast<float>(r[static_cast<size_t>(c)]);
    place[static_cast<size_t>(4 + c)] = static_cast<float>(ahead[static_cast<size_t>(c)]);
  }
  place[10] = 1.0f;
  // Shifts the model 0.3 back along r and 0.6 back along ahead. With start (10, 20, 5), height 4
  // and direction (0, 1, 0), r is (1, 0, 0) and the lights land at (9.7, 19.4, 11).
  place[12] = static_cast<float>(start[0] - 0.3 * r[0] - 0.6 * ahead[0]);
  place[13] = static_cast<float>(start[1] - 0.3 * r[1] - 0.6 * ahead[1]);
  place[14] = static_cast<float>(z - 0.3 * r[2] - 0.6 * ahead[2]);
  place[15] = 1.0f;
  // Read from right to left: the model is turned a quarter about x, then scaled so that 1024 model
  // units make one world unit, then placed. Another order would scale or turn the offset too.
  return MultiplyMatrix4(MultiplyMatrix4(place, ScaleMatrix(1.0f / 1024.0f)), RotationX(std::numbers::pi_v<float> / 2.0f));
}

std::vector<Pose> StartLightPoses(const SceneModel& lights) {
  std::vector<Pose> poses;
  const auto& animations = lights.VertexAnimations();
  // The engine's count and the model's may differ, and the smaller one keeps the index inside
  // both.
  const int count = std::min(StartLightAnimationCount(), static_cast<int>(animations.size()));
  for (int i = 0; i < count; ++i) {
    // An animation that yields no sample is left out, so a position in the result need not match
    // the animation's index.
    if (const std::optional<Pose> pose =
            SampleVertexAnimation(animations[static_cast<size_t>(i)], StartLightAnimationTime(i))) {
      poses.push_back(*pose);
    }
  }
  return poses;
}

// The dust and the snow and spray entries use c.snapshot without a check and rely on
// DrawPlayerView calling them only when there is one. Nothing is captured: all they need comes
// through the context.
PlayerViewEffects RacePlayerViewEffects() {
  PlayerViewEffects passes;
  passes.flatBackground = [](const PlayerViewContext& c) { DrawFogBackground(*c.renderer); };
  passes.dust = [](const PlayerViewContext& c) {
    const RaceScene& scene = *c.view->scene;
    DrawDust(*c.renderer, c.snapshot->particles, scene.smokeTexture.get(), *c.camera, c.viewProjection.data(),
             scene.n64Effects);
  };
  passes.skidMarks = [](const PlayerViewContext& c, const std::vector<uint8_t>& marks) {
    RaceScene& scene = *c.view->scene;
    // Falls back to the live vehicles, so this entry also works without a snapshot.
    const Vehicle* all = c.snapshot != nullptr ? c.snapshot->vehicles : vehicles;
    DrawSkidMarks(*c.renderer, scene, SkidMarkColour(all[c.viewVehicle]), c.viewProjection.data(), marks);
  };
  passes.snowAndSpray = [](const PlayerViewContext& c) {
    const RaceScene& scene = *c.view->scene;
    // The same puffs are drawn with the smoke texture or the shadow texture, depending on the
    // effects style.
    const GpuTexture* puff = scene.n64Effects ? scene.smokeTexture.get() : scene.shadowTexture.get();
    DrawSnowPuffs(*c.renderer, c.snapshot->particles, puff, *c.camera, c.viewProjection.data(), scene.n64Effects);
    const int32_t count = VehicleCount();
    for (int32_t i = 0; i < count; ++i) {
      DrawWheelSpray(*c.renderer, scene.sprayTexture.get(), c.snapshot->vehicles[i], c.viewProjection.data());
    }
  };
  passes.weatherLayer = [](const PlayerViewContext& c) {
    // Takes the view's index, the unflipped matrix and the flip itself, so the layer can deal with
    // mirroring on its own.
    DrawWeatherLayer(*c.renderer, *c.view->scene, c.viewIndex, *c.camera, c.unflippedViewProjection.data(),
                     c.weatherScale, c.flipped);
  };
  passes.glareFlash = [](const PlayerViewContext& c, float glare) { DrawGlareFlash(*c.renderer, glare); };
  return passes;
}

}  // namespace brackwind
