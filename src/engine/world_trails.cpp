/*
 * Draws a ribbon of points behind each wheel and throws up dust from skidding tyres.
 * UpdateWheelTrails puts point 0 at the wheel and decides through newTrailPoint whether this step
 * lays a new point. AdvanceWheelTrails, which must run after it, colours that point, shifts the
 * ribbon and lets the older points drift. Points are stored relative to the vehicle's
 * trailReference, so when the reference follows the car, stored points need the opposite shift to
 * stay in place.
 */
#include "engine/world_trails.h"

#include <cmath>
#include <cstring>

#include "engine/engine_math.h"
#include "engine/gu_matrix.h"
#include "engine/race_driver.h"
#include "engine/race_globals.h"
#include "engine/track.h"
#include "engine/world_fog.h"
#include "engine/world_particles.h"

namespace brackwind {

namespace {

constexpr float kTrailUnit = 0.007874016f;  // 1/127

bool IsRightSlot(int k) { return k == 1 || k == 2; }
bool IsRearSlot(int k) { return k >= 2; }

// Whether an instance under the vehicle roofs it over (no rain spray).
bool IsCovered(const Vehicle& v) {
  // groundOwner is one-based: 0 means no instance, and 1 means instance 0.
  if (v.groundOwner == 0 || trackHeader.instances == 0) return false;
  const std::uint32_t index = v.groundOwner - 1u;
  if (index >= trackHeader.instanceCount) return false;
  return (TrackInstances()[index].flags & 0x0010u) != 0;
}

std::int16_t Fixed16(float value) {
  const double scaled = static_cast<double>(value) * 127.0;
  // The test keeps NaN and huge values away from the integer cast. The fraction is cut off, so 1.5
  // gives 190, and 16 bits reach about 258 world units either way.
  if (!(scaled > -2147483648.0 && scaled < 2147483648.0)) return 0;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(scaled));
}

// A pull of a new sample towards the previous one by a random r squared,
// so that slow samples bunch up; far samples are placed exactly.
void PullTowards(float point[3], float last[3], bool pull) {
  float copy[3];
  std::memcpy(copy, point, sizeof copy);
  // The limit is 16 units, squared. Squaring r favours small pulls: r = 0.5 moves the point a
  // quarter of the way back.
  if (pull && VecDistanceSquared(point, last) < 256.0f) {
    const float r = static_cast<float>(EngineRandom() & 0xFFFFu) / 65535.0f;
    for (int i = 0; i < 3; ++i) point[i] += (last[i] - point[i]) * (r * r);
  }
  // last takes the sample as it came in, not the pulled one, so pulls do not add up from step to
  // step.
  std::memcpy(last, copy, sizeof copy);
}

void SetColour(TrailVertex& vertex, float r, float g, float b) {
  vertex.red = r, vertex.green = g, vertex.blue = b;
}

}  // namespace

void ResetWheelTrails(Vehicle& v) {
  for (int k = 0; k < 4; ++k) {
    WheelTrail& t = v.trails[k];
    t.newTrailPoint = 0;
    t.trailSurface = 2;
    t.trailPhase = 0.0f;
    t.trailTimer = 0.0f;
    // The wheels start at 0, 0.15, 0.3 and 0.45, so that they do not all reach the dust threshold
    // in the same step.
    t.dustAccumulator = static_cast<float>(k) * 0.15f;
    for (TrailPoint& p : t.points) {
      for (TrailVertex* vertex : {&p.ground, &p.raised}) {
        vertex->x = vertex->y = vertex->z = 0.0f;
        vertex->red = vertex->green = vertex->blue = 0.0f;
      }
      std::memset(p.groundDrift, 0, sizeof p.groundDrift);
      std::memset(p.raisedDrift, 0, sizeof p.raisedDrift);
      p.surface = 2;
    }
  }
}

void UpdateWheelTrails(Vehicle& v) {
  const bool covered = IsCovered(v);
  const bool snow = weatherFlags.snowWeather != 0;
  const bool rain = weatherFlags.rainWeather != 0;
  // In snow only tracks 2 and 8 get trails.
  if (snow && race.trackNumber != 2 && race.trackNumber != 8) return;
  const float dt = race.stepTime;
  const float* F = v.worldMatrix;
  const float* L = v.worldMatrix + 4;
  const float* U = v.worldMatrix + 8;
  // The body's own velocity: the vehicle's last velocity set from outside
  // stays 0 while the car drives, which would take the speed out of the
  // spray.
  const float* vel = v.chassis.state.velocity;
  // Rises from 0 at rest through 0.5 at 50 mph towards 1, so s3 stays below 3.
  const double S = 1.0 - 50.0 / (static_cast<double>(v.speedMph) + 50.0);
  const auto s3 = static_cast<float>(S * 3.0);
  const double fd = std::fabs(VecDot(F, vel));
  // The same curve for the speed along the car's forward axis, forwards or backwards: 0 at rest
  // and 1.5 where 2.24 * fd is 25.
  const auto l = static_cast<float>((1.0 - 25.0 / (25.0 + 2.24 * fd)) * 3.0);
  const float lv = static_cast<float>(VecDot(L, vel));

  for (int k = 0; k < 4; ++k) {
    WheelTrail& t = v.trails[k];
    const RigidBody& wheel = v.wheels[kTrailWheel[k]];
    const float* W = v.wheelMatrices[k] + 12;
    t.trailPhase += 4.0f * dt;
    bool idle;
    // The phase grows by 4 a second, and passing 0.75 lays a point: with steps of 1/30 s that is
    // every sixth step. A phase of 1.7 or more loses only 1, so a large value lays points on
    // several steps running.
    if (t.trailPhase > 0.75f) {
      t.newTrailPoint = 1;
      t.trailPhase = t.trailPhase >= 1.7f ? t.trailPhase - 1.0f : 0.0f;
      idle = false;
    } else {
      t.newTrailPoint = 0;
      idle = true;
    }
    if (wheel.contactCount != 0) {
      // The timer counts steps, not seconds. A wheel in the air keeps its last surface, and on the
      // third step without contact the timer is 0 and the spray stops.
      t.trailTimer = 3.0f;
      t.trailSurface = wheel.surface;
    } else if (t.trailTimer != 0.0f) {
      t.trailTimer -= 1.0f;
    }

    float O[3] = {0, 0, 0};
    float T[3];
    bool exact = t.trailTimer == 0.0f;
    if (!exact && !idle) {
      if (t.trailSurface == 4) {
        // Up and outwards by 2.5 each, scaled by speed, plus part of the car's own motion, so the
        // spray is carried along with the car.
        VecScaleTo(O, U, 2.5f);
        VecAddScaledTo(O, L, IsRightSlot(k) ? -2.5f : 2.5f);
        VecScale(O, s3);
        VecAddScaledTo(O, vel, 0.3f);
        VecAddScaledTo(O, L, lv * 0.5f);
      } else if (t.trailSurface == 3 && rain && !covered) {
        // Keeps the phase high, so wet surface 3 lays a point on every step, and for some steps
        // after the wheel has left it.
        t.trailPhase = 7.75f;
        VecScaleTo(O, U, 1.5f);
        VecScale(O, l);
        if (l != 0.0f) {
          if (IsRearSlot(k)) O[2] *= 2.0f;
          VecAddScaledTo(O, L, lv * 0.3f);
        }
      } else {
        exact = true;
      }
    }
    // Without spray the point sits on the wheel's own position and has no drift.
    if (exact) {
      VecZero(O);
      std::memcpy(T, W, sizeof T);
    } else {
      // Starts a little below the wheel's position and outside it; rear wheels on surface 3 stay
      // in line with the wheel.
      VecAddScaled(T, W, U, -0.25f);
      if (!(IsRearSlot(k) && t.trailSurface == 3)) VecAddScaledTo(T, L, IsRightSlot(k) ? -0.15f : 0.15f);
      // On idle steps there is no pull, but lastTrailPoint is still brought up to date for the
      // next laid point.
      PullTowards(T, t.lastTrailPoint, !idle);
    }

    TrailPoint& head = t.points[0];
    // O is zero on idle steps, so the drift is written only when a point is laid; the position
    // below is written on every step.
    if (!idle) {
      for (int i = 0; i < 3; ++i) head.raisedDrift[i] = Fixed16(O[i]);
      if (t.trailSurface == 3 && rain) {
        head.groundDrift[0] = head.raisedDrift[0];
        head.groundDrift[1] = head.raisedDrift[1];
      } else {
        // Outside rain spray the lower edge drifts at half the sideways speed of the upper one,
        // which opens the ribbon out.
        head.groundDrift[0] = static_cast<std::int16_t>(head.raisedDrift[0] >> 1);
        head.groundDrift[1] = static_cast<std::int16_t>(head.raisedDrift[1] >> 1);
      }
      head.groundDrift[2] = 0;
    }
    head.surface = static_cast<std::int16_t>(t.trailSurface);
    const float position[3] = {static_cast<float>(Fixed16(T[0] - v.trailReference[0])),
                               static_cast<float>(Fixed16(T[1] - v.trailReference[1])),
                               static_cast<float>(Fixed16(T[2] - v.trailReference[2]))};
    // Both edges start at the same spot; the ribbon gains its height only as raisedDrift moves the
    // upper edge away.
    head.ground.x = head.raised.x = position[0];
    head.ground.y = head.raised.y = position[1];
    head.ground.z = head.raised.z = position[2];
  }
}

// Picks the new point's colours by surface, track and weather. Surfaces without colours copy the
// previous point's and are marked -1, so the ribbon ends without a jump in colour and
// AdvanceWheelTrails gives them no drift.
void SetTrailColours(Vehicle& v, int slot) {
  TrailPoint& head = v.trails[slot].points[0];
  const TrailPoint& previous = v.trails[slot].points[1];
  const std::int32_t track = race.trackNumber;
  switch (head.surface) {
    case 0:
      SetColour(head.ground, 48, 32, 16);
      SetColour(head.raised, 48, 32, 16);
      return;
    case 3:
      if (weatherFlags.rainWeather != 0) {
        SetColour(head.ground, 100, 104, 108);
        SetColour(head.raised, 160, 168, 176);
        return;
      }
      break;
    case 4: {
      if (track == 2 || track == 8) {
        if (weatherFlags.snowWeather != 0) {
          SetColour(head.ground, 70, 100, 100);
          SetColour(head.raised, 215, 235, 195);
        } else {
          SetColour(head.ground, 50, 100, 95);
          SetColour(head.raised, 210, 240, 190);
        }
      } else if (track == 3 || track == 9) {
        SetColour(head.ground, 16, 16, 0);
        SetColour(head.raised, 64, 64, 16);
      } else {
        SetColour(head.ground, 48, 24, 8);
        SetColour(head.raised, 128, 96, 64);
      }
      // Rain halves the colour and adds 32, so 128 becomes 96; night just halves it to 64.
      for (TrailVertex* vertex : {&head.ground, &head.raised}) {
        for (float* c : {&vertex->red, &vertex->green, &vertex->blue}) {
          if (weatherFlags.rainWeather != 0) {
            *c = 32.0f + *c * 0.5f;
          } else if (weatherFlags.nightWeather != 0) {
            *c *= 0.5f;
          }
        }
      }
      return;
    }
    default:
      break;
  }
  SetColour(head.ground, previous.ground.red, previous.ground.green, previous.ground.blue);
  SetColour(head.raised, previous.raised.red, previous.raised.green, previous.raised.blue);
  head.surface = -1;
}

// a is the step time in 1/4096 seconds, and g is the speed gained by falling in this step, in
// 1/127 units.
void AdvanceWheelTrails(Vehicle& v, std::int32_t a, std::int16_t g) {
  const float* P = v.worldMatrix + 12;
  std::int32_t q[3];
  for (int i = 0; i < 3; ++i) {
    // q is the way back from the new car position to the old reference. If the car moves 2 units
    // along x, q is -254, the reference moves on by 2, and a point shifted by -254 stays where it
    // was in the world.
    q[i] = Fixed16(v.trailReference[i] - P[i]);
    // Subtracts the rounded q instead of copying the car's position, so that the reference moves
    // by exactly what the points are shifted and no rounding error builds up.
    v.trailReference[i] =
        static_cast<float>(static_cast<double>(v.trailReference[i]) - q[i] * static_cast<double>(kTrailUnit));
  }
  float scale[4][4];
  float move[4][4];
  float result[4][4];
  // Scale first, then translation: the matrix takes stored points from 1/127 units back to world
  // positions.
  guScaleMatrixF(scale, kTrailUnit, kTrailUnit, kTrailUnit);
  guTranslateMatrixF(move, v.trailReference[0], v.trailReference[1], v.trailReference[2]);
  guMatrixConcatF(scale, move, result);
  std::memcpy(v.trailMatrix, result, sizeof result);

  auto add = [](float& c, std::int32_t d) { c = static_cast<float>(static_cast<double>(c) + d); };
  for (int k = 0; k < 4; ++k) {
    WheelTrail& t = v.trails[k];
    const bool fresh = t.newTrailPoint != 0;
    if (fresh) {
      // Must come before the copy below, while point 1 still holds the earlier sample that the
      // colours may be taken from.
      SetTrailColours(v, k);
      t.points[1] = t.points[0];
    }
    // Runs from the tail to the front so that each point is copied before it is overwritten; the
    // other way round, point 0 would fill the whole ribbon.
    for (int n = 8; n >= 1; --n) {
      TrailPoint& p = t.points[n];
      // Point 1 is taken from point 0 on every step and so stays with the wheel; the others move
      // down only when a new point was laid.
      if (n == 1 || fresh) p = t.points[n - 1];
      p.ground.s = p.surface == 3 ? 1040.0f : 16.0f;
      p.raised.s = p.surface == 3 ? 16.0f : 1040.0f;
      p.ground.t = p.raised.t = static_cast<float>(n * 2048);
      // Uncoloured points, the point at the wheel and one laid in this step only make up for the
      // reference's move.
      if (p.surface == -1 || n == 1 || (n == 2 && fresh)) {
        for (TrailVertex* vertex : {&p.ground, &p.raised}) {
          add(vertex->x, q[0]);
          add(vertex->y, q[1]);
          add(vertex->z, q[2]);
        }
      } else if (n != 8) {
        // a has 12 fraction bits, hence the shift. At 1/30 s a is 136, and a drift of 1270 (10
        // units a second) moves the point by 42.
        add(p.ground.x, q[0] + ((a * p.groundDrift[0]) >> 12));
        add(p.ground.y, q[1] + ((a * p.groundDrift[1]) >> 12));
        add(p.ground.z, q[2]);
        add(p.raised.x, q[0] + ((a * p.raisedDrift[0]) >> 12));
        add(p.raised.y, q[1] + ((a * p.raisedDrift[1]) >> 12));
        add(p.raised.z, q[2] + ((a * p.raisedDrift[2]) >> 12));
        // The upper edge loses g of its upward speed in each step, 41 at 1/30 s, until it would
        // sink below the lower edge, where it is held.
        if (p.raised.z >= p.ground.z) {
          p.raisedDrift[2] = static_cast<std::int16_t>(p.raisedDrift[2] - g);
        } else {
          p.raised.z = p.ground.z;
        }
      }
    }
  }
}

namespace {
// Every driver that has a vehicle, in driver order (a lent vehicle is
// visited with the driver that has it now).
template <typename Visit>
void ForEachDrivenVehicle(Visit visit) {
  const int count = race.driverCount < kMaxDrivers ? race.driverCount : kMaxDrivers;
  for (int i = 0; i < count; ++i) {
    if (drivers[i].vehicle != nullptr) visit(*drivers[i].vehicle);
  }
}
}  // namespace

void AdvanceAllWheelTrails() {
  // In replay state 2 the ribbons keep their last shape, as they do in a pause.
  if (race.pauseWord != 0 || race.replayState == 2) return;
  const double dt = race.stepTime;
  const auto a = static_cast<std::int32_t>(dt * 4096.0);
  const auto g = static_cast<std::int16_t>(static_cast<std::int32_t>(dt * 9.81 * 127.0));
  ForEachDrivenVehicle([a, g](Vehicle& v) { AdvanceWheelTrails(v, a, g); });
}

void SpawnWheelDust(Vehicle& v) {
  const std::uint8_t skid = v.chassis.skidFlag;
  if (skid == 0 || !(v.speedMph > 40.0f)) return;
  // Time and speed both count: at 100 mph and 1/30 s the rate is about 0.083, so a skid value of
  // 100 adds 0.25 a step, and a wheel starting from 0 passes 0.75 on the fourth.
  const auto rate = static_cast<float>(static_cast<double>(race.stepTime) * 0.5 +
                                       static_cast<double>(v.speedMph) * static_cast<double>(0.00066006603f));
  const auto S = static_cast<float>(1.0 - 50.0 / (static_cast<double>(v.speedMph) + 50.0));
  const float* F = v.worldMatrix;
  const float* L = v.worldMatrix + 4;
  const float* U = v.worldMatrix + 8;
  for (int k = 0; k < 4; ++k) {
    WheelTrail& t = v.trails[k];
    t.dustAccumulator += static_cast<float>(skid) * 0.03f * rate;
    if (!(t.dustAccumulator > 0.75f)) continue;
    // Cleared before the tests below, so a wheel off the ground or a full pool loses this puff
    // instead of saving it up.
    t.dustAccumulator = 0.0f;
    const RigidBody& wheel = v.wheels[kTrailWheel[k]];
    if (wheel.contactCount == 0 || wheel.surface < 1 || wheel.surface > 3) continue;
    const std::uint16_t slot = SpawnParticle(wheel.surface == 3 ? kDustSurface3List : kDustList);
    if (slot == 0) continue;
    Particle& p = particles.slots[slot];
    VecScaleTo(p.velocity, v.chassis.state.velocity, 0.2f);
    if (!IsRearSlot(k)) {
      VecAddScaledTo(p.velocity, U, 0.25f);
      VecAddScaledTo(p.velocity, L, k == 0 ? 0.5f : -0.5f);
    } else {
      VecAddScaledTo(p.velocity, U, 2.0f);
    }
    // Taking off the forward axis sends the dust backwards relative to the car, and S makes slow
    // cars throw it less far.
    VecSubFrom(p.velocity, F);
    VecScale(p.velocity, S);
    VecSub(p.position, v.wheelMatrices[k] + 12, F);
    p.position[2] += v.groundClearance * 0.5f;
    PullTowards(p.position, t.lastDustPoint, true);
    // A level of 25 carries the particle over its first update, which uses this level and drops
    // scales below 1/32: just above 40 mph the strength is 90, and 90 * 25 / 65280 is 0.034.
    p.age = 0.4f;
    p.level = 25;
    // S is below 1, so the strength stays under 184 and fits the byte.
    p.strength = static_cast<std::uint8_t>(static_cast<std::int32_t>(16.0f + S * 167.3f));
  }
}

// Dust is thrown only when there is no snow, night or rain; in snow EmitSnowPuff takes its place,
// and the wheel trails are updated in each case.
void UpdateVehicleWeatherPass() {
  ForEachDrivenVehicle([](Vehicle& v) {
    if (weatherFlags.snowWeather != 0) {
      EmitSnowPuff(v);
      UpdateWheelTrails(v);
    } else if (weatherFlags.nightWeather != 0 || weatherFlags.rainWeather != 0) {
      UpdateWheelTrails(v);
    } else {
      SpawnWheelDust(v);
      UpdateWheelTrails(v);
    }
  });
}

}  // namespace brackwind
