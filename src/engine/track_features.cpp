/*
 * Setup copies the aeroplane and waterfall entries of the loaded track's specials table into two
 * globals. The race step then walks the same table, turning the rotating instances and flying the
 * aeroplane once it is triggered. An aeroplane instance of 0 means there is none, so the code
 * switches it off by writing 0. SetUpTrackSpecials has to run before the first race step, because
 * the flight relies on the paths, trigger and scale it stores.
 */
#include "engine/track_features.h"

#include "engine/vehicle.h"

#include <bit>
#include <cstring>

#include "engine/engine_math.h"
#include "engine/gu_matrix.h"
#include "engine/track.h"
#include "sdl/debug_log.h"

namespace brackwind {

AeroplaneState aeroplane;
WaterfallList waterfalls;

namespace {

float* InstanceMatrix(std::int32_t instance) { return TrackInstances()[instance].matrix; }

void Midpoint(float dst[3], std::int32_t point) {
  VecMidpoint(dst, aeroplane.leftPath + 3 * point, aeroplane.rightPath + 3 * point);
}

// The axis table is indexed by the special's type, so the three rotation types must be 0, 1 and 2
// in the order z, x, y. Field b holds the bits of a float angle, not an integer.
void RotateInstance(const TrackSpecial& special) {
  static constexpr float kAxes[3][3] = {{0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
  const float* axis = kAxes[special.type];
  float rotation[4][4];
  guRotateMatrixF(rotation, std::bit_cast<float>(special.b), axis[0], axis[1], axis[2]);
  TrackInstance& instance = TrackInstances()[special.a];
  auto* matrix = reinterpret_cast<float(*)[4]>(instance.matrix);
  // The product goes back into the instance's own matrix, so the angle is a turn added per race
  // step, not an absolute position.
  guMatrixConcatF(rotation, matrix, matrix);
  instance.flags = static_cast<std::uint16_t>(instance.flags & ~kInstanceRotationFree);
}

}  // namespace

// The globals outlive a track, so they are cleared first; otherwise a track without an aeroplane
// would keep pointers into the previous track's data.
void SetUpTrackSpecials() {
  aeroplane.instance = 0;
  aeroplane.trigger = 0;
  aeroplane.triggered = 0;
  aeroplane.point = 0;
  aeroplane.pointCount = 0;
  aeroplane.leftPath = nullptr;
  aeroplane.rightPath = nullptr;
  aeroplane.travelled = 0.0f;
  aeroplane.segmentLength = 0.0f;
  waterfalls.count = 0;

  const std::uint32_t count = trackHeader.specialCount;
  DebugPrintf("specials: %d\n", static_cast<int>(count));
  for (std::uint32_t i = 0; i < count && i < static_cast<std::uint32_t>(kMaxTrackSpecials); ++i) {
    const TrackSpecial& special = trackHeader.specials[i];
    const auto a = static_cast<std::int32_t>(special.a);
    switch (special.type) {
      case kSpecialAeroplane:
        aeroplane.instance = a;
        DebugPrintf("airplane = %d\n", a);
        break;
      case kSpecialPathLeft:
        // The count comes from the left path alone. Both paths are read with the same index, so
        // the right one must have at least as many points.
        aeroplane.pointCount = static_cast<std::int32_t>(special.b);
        aeroplane.leftPath = TrackPointer<const float>(a);
        DebugPrintf("airplanePathLeft = %08x\n", special.a);
        break;
      case kSpecialPathRight:
        aeroplane.rightPath = TrackPointer<const float>(a);
        DebugPrintf("airplanePathRight = %08x\n", special.a);
        break;
      case kSpecialTrigger:
        aeroplane.trigger = a;
        DebugPrintf("airplanetrigger = %d\n", a);
        break;
      case kSpecialWaterfall:
        // Waterfalls beyond the array's size are dropped, though still logged.
        if (waterfalls.count < kMaxWaterfalls) waterfalls.instances[waterfalls.count++] = a;
        DebugPrintf("waterfall = %d\n", a);
        break;
      default:
        break;
    }
  }
  // A flight needs a trigger and both paths; if one is missing, the aeroplane is disabled below.
  if (aeroplane.trigger != 0 && aeroplane.leftPath != nullptr && aeroplane.rightPath != nullptr) {
    if (aeroplane.instance != 0) {
      const float unit[3] = {1.0f, 0.0f, 0.0f};
      float scaled[3];
      TransformPointProjected(scaled, unit, InstanceMatrix(aeroplane.instance));
      // FlyAeroplane rebuilds the matrix axes from unit vectors, so the size has to be stored
      // before the first flight step.
      aeroplane.scale = VecLength(scaled);
    }
  } else {
    aeroplane.instance = 0;
  }
  // Compared with lapsDone: in a race of 3 laps this is 2, so the trigger works once two laps are
  // complete.
  aeroplane.triggerLap = race.lapCount - 1;
  // Over the desert the aeroplane flies only at night.
  if ((race.trackNumber == 0 || race.trackNumber == 6) && race.weather != 4) aeroplane.instance = 0;
}

void RunTrackSpecials() {
  // The trigger is tested before the table walk, so the flight can begin in the same step. Once
  // set, triggered stays set until the next setup.
  if (aeroplane.instance != 0 && aeroplane.triggered == 0) {
    const bool coast = race.trackNumber == 2 || race.trackNumber == 8;
    const bool badWeather = race.weather == 2 || race.weather == 3 || race.weather == 4;
    if (!(coast && badWeather)) {
      for (int i = 0; i < race.humanPlayers && i < kMaxVehicles; ++i) {
        const Vehicle& player = vehicles[i];
        if (player.lapsDone == aeroplane.triggerLap && player.groundOwner == aeroplane.trigger) aeroplane.triggered = 1;
      }
    }
  }
  const std::uint32_t count = trackHeader.specialCount;
  for (std::uint32_t i = 0; i < count && i < static_cast<std::uint32_t>(kMaxTrackSpecials); ++i) {
    const TrackSpecial& special = trackHeader.specials[i];
    switch (special.type) {
      case kSpecialRotateZ:
      case kSpecialRotateX:
      case kSpecialRotateY:
        RotateInstance(special);
        break;
      case kSpecialAeroplane:
        if (aeroplane.instance != 0 && aeroplane.triggered != 0) FlyAeroplane();
        break;
      default:
        break;
    }
  }
}

// The variable travelled is the distance flown inside the current segment, which runs from point -
// 1 to point.
void FlyAeroplane() {
  const float speed = (race.trackNumber == 1 || race.trackNumber == 7) ? 18.0f : 50.0f;
  AeroplaneState& a = aeroplane;
  a.travelled = a.travelled + race.stepTime * speed;
  // After setup the segment length is 0, so the first movement enters the loop and prepares
  // segment 0 to 1. Any surplus carries over: 70 travelled on a segment of 50 leaves 20 on the
  // next.
  while (a.travelled > a.segmentLength) {
    a.point += 1;
    a.travelled = a.travelled - a.segmentLength;
    if (a.point >= a.pointCount) {
      a.instance = 0;  // the flight is over and never restarts
      return;
    }
    float from[3], to[3];
    Midpoint(from, a.point - 1);
    Midpoint(to, a.point);
    a.segmentLength = VecDistance(from, to);
    VecDirection(a.direction, from, to);
    // The first segment has no predecessor and the last no successor; its own direction stands in,
    // so the heading does not turn there.
    if (a.point < 2) {
      std::memcpy(a.previousDirection, a.direction, sizeof a.direction);
    } else {
      float before[3];
      Midpoint(before, a.point - 2);
      VecDirection(a.previousDirection, before, from);
    }
    if (a.point + 1 == a.pointCount) {
      std::memcpy(a.nextDirection, a.direction, sizeof a.direction);
    } else {
      float after[3];
      Midpoint(after, a.point + 1);
      VecDirection(a.nextDirection, to, after);
    }
  }
  if (a.instance == 0) return;

  // Two points that coincide make a segment of length 0; the aeroplane then
  // stands at its start rather than at a point divided by zero.
  const float f = a.segmentLength > 0.0f ? a.travelled / a.segmentLength : 0.0f;
  float left[3], right[3];
  // The weight f belongs to the first point passed, the segment's end, so f = 0 gives its start.
  VecLerp(left, a.leftPath + 3 * a.point, a.leftPath + 3 * (a.point - 1), f);
  VecLerp(right, a.rightPath + 3 * a.point, a.rightPath + 3 * (a.point - 1), f);
  float* m = InstanceMatrix(a.instance);
  VecMidpoint(m + 12, left, right);

  float forward[3];
  // The heading turns between segment middles. At f = 0.5 it is exactly this segment's direction;
  // at f = 1 it is half this and half the next, which is also what the next segment yields at f =
  // 0, so there is no jump.
  if (f > 0.5f) {
    VecLerp(forward, a.nextDirection, a.direction, f - 0.5f);
  } else {
    VecLerp(forward, a.direction, a.previousDirection, f + 0.5f);
  }
  VecNormalize(forward);
  float third[3], second[3];
  VecSub(third, left, right);
  // The left-right span gives the bank but need not be at right angles to the heading. Crossing
  // twice yields two axes that are.
  VecCross(second, forward, third);
  VecNormalize(second);
  VecCross(third, second, forward);
  VecNormalize(third);
  VecScaleTo(m + 0, forward, a.scale);
  VecScaleTo(m + 4, second, a.scale);
  // As third is second x forward, its negative is forward x second, which keeps the three axes
  // right-handed.
  VecScaleTo(m + 8, third, -a.scale);
}

}  // namespace brackwind
