/*
 * Places the start lights at the track's start and runs their model's vertex animations.
 * LoadStartLights must follow the track load, because it reads trackHeader; it leaves the
 * animation list null when no model reader is installed. The stepping and query functions test
 * that list, so they then do nothing or answer 0.
 */
#include "engine/world_start_lights.h"

#include <cmath>
#include <cstring>

#include "engine/offset_anchor.h"
#include "engine/race_phase.h"
#include "engine/track.h"
#include "engine/world_animation.h"
#include "engine/world_view.h"

namespace brackwind {

StartLights startLights;

namespace {

// Static storage within reach of the anchor: the model's records refer to
// each other by anchor offsets.
alignas(16) std::uint8_t modelLightsBuffer[kModelLightsBytes];

}  // namespace

void LoadStartLights() {
  // Clears the previous race's animation list, which would otherwise survive the early return
  // below.
  startLights = StartLights{};
  const float heading = trackHeader.startHeading;
  startLights.start[0] = trackHeader.start[0];
  startLights.start[1] = trackHeader.start[1];
  // A heading of 0 puts the aim one unit further along x.
  startLights.aim[0] = trackHeader.start[0] + std::cos(heading);
  startLights.aim[1] = trackHeader.start[1] + std::sin(heading);
  startLights.height = trackHeader.start[2];
  startLights.placed = true;
  if (!ConvertedModelReaderInstalled()) return;
  std::uint8_t* model = LoadModelByName(modelLightsBuffer, sizeof modelLightsBuffer, kModelLightsName);
  // The model's second word names its list of vertex animations.
  std::int32_t list = 0;
  std::memcpy(&list, model + 4, sizeof list);
  startLights.animations = AnchorPointer<const std::int32_t>(list);
  if (startLights.animations != nullptr) {
    SetAnimationModes(startLights.animations, 0, kAnimationLoop | kAnimationBackAndForth);
  }
}

void StepStartLights(std::int32_t request, float stepTime) {
  if (request == 0 || startLights.animations == nullptr) return;
  // A request of -1 still runs the update, but with a zero step, so the time does not move on.
  UpdateTrackAnimations(startLights.animations, request == -1 ? 0.0f : stepTime);
}

bool StartLightsShowing() { return racePhases.startLights != 0; }

int StartLightAnimationCount() { return startLights.animations != nullptr ? startLights.animations[0] : 0; }

float StartLightAnimationTime(int i) {
  if (i < 0 || i >= StartLightAnimationCount()) return 0.0f;
  // Word 0 is the count, so the offset of animation i is word 1 + i.
  const auto* animation = AnchorPointer<const TrackAnimation>(startLights.animations[1 + i]);
  return animation != nullptr ? animation->time : 0.0f;
}

}  // namespace brackwind
