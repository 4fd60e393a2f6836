#pragma once
// One player's 3-D view of the race, queued on the scene renderer: camera,
// viewport, field of view and far distance, fog and hidden nodes, the sky,
// the track in two passes (opaque instances nearest first, translucent ones
// far to near) with the car shadows, the cars in two passes and the
// headlight beams. The renderer draws in queue order, so the order of the
// queued draws is the depth order of the view.
//
// The fog background, particle, spray, skid-mark, weather-layer and glare
// draws are reached through `playerViewEffects`, which holds the race view's
// own effect passes from the start (`RacePlayerViewEffects`); a test may
// replace a pass to watch the order, and an empty pass draws nothing.
#include <array>
#include <cstdint>
#include <functional>

#include "engine/vehicle.h"
#include "render/model_draw.h"
#include "render/scene_model.h"

namespace brackwind {

class RaceView;
class SceneRenderer;
struct RenderSnapshot;

// projection x view of a camera record: near plane 0.8, depth 0..1,
// right-handed, column-major.
Matrix4 CameraViewProjection(const ViewCamera& camera, float verticalFov, float farDistance, float aspect);

// The vertical field of view of a view: the camera's, x 0.7 with two views,
// fitted to the engine rectangle (w x h) and the field-of-view setting,
// widened for narrow viewports and held to 120 degrees horizontally.
float PlayerViewFov(float cameraFov, int32_t viewCount, int32_t engineWidth, int32_t engineHeight,
                    float fovSetting, float aspect);

struct FarDistances {
  float projection = 0.0f;
  float visible = 0.0f;
};
// The projection's and the visible set's far distance of a normal view or
// the mirror pass, for the draw-distance setting.
FarDistances PlayerViewFar(float drawDistance, int32_t viewCount, bool mirror);

// The light blocks of a view, from the engine's light and weather state.
LightBlock SkyLightBlock();
LightBlock TrackLightBlock(const Vehicle& viewVehicle);
// covered: the vehicle stands on a covered instance.
LightBlock CarLightBlock(const Vehicle& vehicle, const Vehicle& lightVehicle, const ViewCamera& camera, bool covered);

// Where the start-light model stands: over the start point, raised
// `height` + 2 units, a little left of and behind it, facing along the line
// from the start point to the aim point (both read on the map, z ignored).
// Model units are 1/1024 of the world's and the model is y-up.
Matrix4 StartLightsMatrix(const float start[3], const float aim[3], float height);
// The poses of the start-light model at the engine's animation times: one
// for each animation both the engine's lights and the model have, where the
// model's animation gives one.
std::vector<Pose> StartLightPoses(const SceneModel& lights);

// The hidden-node mask of a view (weather, game mode, track).
uint32_t PlayerViewHiddenNodes();

// Where the view's effects join the queue.
struct PlayerViewContext {
  RaceView* view = nullptr;
  SceneRenderer* renderer = nullptr;
  const RenderSnapshot* snapshot = nullptr;
  int32_t viewIndex = 0;
  bool mirror = false;
  const ViewCamera* camera = nullptr;
  Matrix4 viewProjection{};
  int32_t viewVehicle = 0;
  // The weather layer's inputs: the view-projection before the left-right
  // flip, whether the view is flipped, and the view rectangle's
  // height x aspect / width (engine units).
  Matrix4 unflippedViewProjection{};
  bool flipped = false;
  float weatherScale = 1.0f;
};
struct PlayerViewEffects {
  std::function<void(const PlayerViewContext&)> flatBackground;  // two views or the mirror with a flat sky
  std::function<void(const PlayerViewContext&)> dust;
  std::function<void(const PlayerViewContext&, const std::vector<uint8_t>& marks)> skidMarks;
  std::function<void(const PlayerViewContext&)> snowAndSpray;
  std::function<void(const PlayerViewContext&)> weatherLayer;
  std::function<void(const PlayerViewContext&, float glare)> glareFlash;
};
// The race's effect passes (race_effects.h) wired to a view.
PlayerViewEffects RacePlayerViewEffects();
extern PlayerViewEffects playerViewEffects;

// Queues view v (0 or 1), or with `mirror` the rear-view mirror inset of
// view v. `snapshot` is the interpolated state, null to draw the live one.
void DrawPlayerView(RaceView& view, SceneRenderer& renderer, const RenderSnapshot* snapshot, int32_t v, bool mirror);

}  // namespace brackwind
