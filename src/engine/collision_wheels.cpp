/*
 * Turns the ground under a car's wheels into spring, damper, drag and traction forces, then sums
 * these into linear and angular acceleration. The ray casts come first, since they set the travel,
 * surface and ground plane that the later steps read. The springs follow, because they keep
 * contactCount, on which the dampers, the traction and the final sum depend. Forces pass between
 * the steps in ForcePoint nodes, and AccumulateBodyForces gathers them from the lists of the body
 * and its wheels. Vectors change between world axes and body axes, where z points up, so each step
 * must know which it holds.
 */
#include <cmath>

#include "engine/collision.h"
#include "engine/engine_math.h"
#include "engine/ground_query.h"
#include "engine/track.h"

namespace brackwind {

namespace {

// The lengthwise grip of a sliding axle, rows (car class x 3 + weather
// row), columns surfaces. The first track set grips alike everywhere; the
// second grips on tarmac-like surface 3 best and loses grip with the
// weather.
constexpr float kGripSetA = 0.9f;
constexpr float kGripSetB[3][8] = {
    {0.75f, 0.75f, 0.75f, 0.95f, 0.75f, 0.75f, 0.75f, 0.75f},
    {0.6f, 0.6f, 0.6f, 0.8f, 0.6f, 0.6f, 0.6f, 0.6f},
    {0.5f, 0.5f, 0.5f, 0.55f, 0.5f, 0.5f, 0.5f, 0.5f},
};

// v + w x r for a body-frame point r turned into world axes.
void PointVelocity(float out[3], const RigidBody& body, const float bodyPoint[3]) {
  float r[3], wr[3];
  RotateToWorld(r, body.orientation, bodyPoint);
  VecCrossSingle(wr, body.state.spin, r);
  for (int i = 0; i < 3; ++i) out[i] = body.state.velocity[i] + wr[i];
}

}  // namespace

float TractionGrip(int carClass, int weatherRow, int surface) {
  if (trackTableSet == 0) return kGripSetA;
  (void)carClass;
  // A weather row outside 0 to 2 falls back to row 0, and the mask keeps the surface within the
  // eight columns.
  return kGripSetB[weatherRow < 0 || weatherRow > 2 ? 0 : weatherRow][surface & 7];
}

// Returns the distance along the body's downward axis from the wheel's mounting point, taken at
// body height 0, to the nearest ground plane, or 100 if none is hit. For a level car 0.25 above
// flat ground, e is 0.25 and s is -1, so t is 0.25. A negative result means the ground lies above
// the mounting point.
float CastWheelRay(RigidBody& body, RigidBody& wheel) {
  const float attach[3] = {wheel.state.position[0], wheel.state.position[1], 0.0f};
  const float down[3] = {0.0f, 0.0f, -1.0f};
  float o[3], u[3];
  TransformToWorld(o, body.orientation, attach);
  RotateToWorld(u, body.orientation, down);
  wheel.groundPlane = nullptr;
  float best = 100.0f;
  const SectorSlot& slot = sectorCache.slots[GetSectorIndex(o[0], o[1])];
  for (int p = 0; p < slot.count; ++p) {
    const GroundPlane& plane = slot.planes[p];
    const auto e = static_cast<float>(VecDot(plane.normal, o) + plane.d);
    // The negated range also skips a plane whose distance came out as NaN.
    if (!(e > -2.0f && e < 2.0f)) continue;
    const auto s = static_cast<float>(VecDot(plane.normal, u));
    if (!(std::fabs(s) > 0.001f)) continue;
    const float t = -e / s;
    // Planes with a normal z of 0.2 or less, such as walls and ceilings, never count as ground.
    if (!(t > -2.0f && t < 2.0f && t < best && plane.normal[2] > 0.2f)) continue;
    const float hit[3] = {o[0] + t * u[0], o[1] + t * u[1], o[2] + t * u[2]};
    if (IsPointInTriangleProjected(plane, hit) == 0) continue;
    // This points into the sector's planes, so it holds only as long as they do. On a miss it
    // stays null, while surface and plane keep the values of the last hit.
    wheel.groundPlane = &plane;
    wheel.surface = plane.surface;
    wheel.plane[0] = plane.normal[0];
    wheel.plane[1] = plane.normal[1];
    wheel.plane[2] = plane.normal[2];
    wheel.plane[3] = plane.d;
    best = t;
  }
  return best;
}

void CastWheelRays(RigidBody& body) {
  for (RigidBody* wheel : body.wheels) {
    const float best = CastWheelRay(body, *wheel);
    wheel->travel = -best;
    // The wheel can hang at most 0.4 below its mounting point and never rises above it. A hit at
    // 0.25 gives -0.25; a miss gives travel -100 but a hang of -0.4.
    float hang = -best < 0.0f ? -best : 0.0f;
    if (hang < -0.4f) hang = -0.4f;
    wheel->state.position[2] = hang;
    for (int i = 0; i < 3; ++i) wheel->hubPoint[i] = wheel->state.position[i];
  }
}

// Sets each corner's spring force from wheel travel. The node's old force is overwritten, so
// springs and dampers need separate nodes if both are to count.
void UpdateWheelSprings(RigidBody& body, ForcePoint* corners[4]) {
  for (int i = 0; i < 4; ++i) {
    RigidBody& wheel = *body.wheels[i];
    ForcePoint& node = *corners[i];
    VecZero(node.force);
    const std::int32_t before = wheel.contactCount;
    if (wheel.contactCount < 100) ++wheel.contactCount;
    float g = wheel.travel;
    // A wheel at full droop has left the ground; -0.3 makes the compression below come out as
    // zero.
    if (g <= -0.3999f) {
      wheel.contactCount = 0;
      g = -0.3f;
    }
    // Force grows with the square of compression, which runs from 0 to 0.3. Travel -0.1 gives 0.2,
    // hence 0.04 x springRate.
    float c = (g < 0.0f ? g : 0.0f) + 0.3f;
    if (c < 0.0f) c = 0.0f;
    node.force[2] = c * c * body.springRate;
    // Only the step from no contact to contact raises the flag; a wheel still hanging was counted
    // up and reset to 0 above.
    if (before == 0 && wheel.contactCount != 0) body.landingFlag = 128;
  }
}

void WheelPointVelocity(float out[3], const RigidBody& body, const RigidBody& wheel) {
  float world[3];
  PointVelocity(world, body, wheel.state.position);
  RotateToLocal(out, body.orientation, world);
}

void UpdateWheelDampers(RigidBody& body, ForcePoint* corners[4]) {
  for (int i = 0; i < 4; ++i) {
    const RigidBody& wheel = *body.wheels[i];
    ForcePoint& node = *corners[i];
    VecZero(node.force);
    float velocity[3];
    WheelPointVelocity(velocity, body, wheel);
    const float w = velocity[2];
    // Velocity is in body axes, so only upward motion of a wheel in contact produces a force here.
    node.force[2] = (wheel.contactCount != 0 && w >= 0.0f) ? w * body.damperRate : 0.0f;
  }
}

void ApplyBodyDrag(const RigidBody& body, ForcePoint& node) {
  const float* v = body.state.velocity;
  VecScaleTo(node.force, v, -110.0f);
  bool water = false;
  // One wheel on surface 4 is enough. The extra term below raises the drag factor from -110 to
  // -330 in total.
  for (const RigidBody* wheel : body.wheels) water = water || wheel->surface == 4;
  if (VecLength(v) > 4.0f && race.weather != 3 && water) {
    for (int i = 0; i < 3; ++i) node.force[i] += v[i] * -220.0f;
  }
}

void UpdateWheelTraction(RigidBody& body, RigidBody& wheel, float& axleForce, const std::uint8_t& gripFlag, float dt) {
  // Without ground, or on ground steeper than this, the wheel's spin and angle are left untouched
  // too.
  if (wheel.groundPlane == nullptr || !(wheel.groundPlane->normal[2] >= 0.7f)) return;
  const float* n = wheel.groundPlane->normal;
  const float yAxis[3] = {0.0f, 1.0f, 0.0f};
  float side[3], c[3], nc[3], f[3];
  RotateToWorld(side, body.orientation, yAxis);
  // The rolling direction points forwards along the car (side x normal), so
  // that a negative wheel torque drives the car forwards, as the drive split
  // and the engine speed read it, and a positive steering angle turns left.
  VecCrossSingle(c, side, n);
  VecCrossSingle(nc, n, c);
  const float cosT = std::cos(wheel.steerAngle);
  const float sinT = std::sin(wheel.steerAngle);
  for (int i = 0; i < 3; ++i) f[i] = cosT * c[i] + sinT * nc[i];

  bool airborne = false;
  // A single wheel out of contact stops all of them from pushing the car; torque then only changes
  // the spin.
  for (const RigidBody* w : body.wheels) airborne = airborne || w->contactCount == 0;
  if (airborne) {
    wheel.spinRate += wheel.driveTorque * dt;
  } else {
    float force = wheel.driveTorque / wheel.radius;
    // The axle sum takes the force before grip and the limit reduce it.
    axleForce += force * 0.5f;
    if (gripFlag != 0) force *= TractionGrip(body.carClass, WeatherRow(), wheel.surface);
    const float limit = (body.mass + 4.0f * wheel.mass) * 2.9430003f * n[2] * 3.5f;
    // Past the limit the force drops to a tenth of the limit and keeps its sign: with a limit of
    // 1000, -1500 becomes -100.
    if (std::fabs(limit) < std::fabs(force)) force = std::fabs(limit / force) * force * 0.1f;
    float push[3], local[3];
    VecScaleTo(push, f, -force);
    RotateToLocal(local, body.orientation, push);
    if (wheel.wheelForce != nullptr) VecAddTo(wheel.wheelForce->force, local);
    // Only torque that did not reach the ground speeds up the wheel; with full grip the bracket is
    // zero.
    wheel.spinRate = wheel.spinRate + (wheel.driveTorque - force * wheel.radius) * dt;
    float ground[3];
    PointVelocity(ground, body, wheel.state.position);
    const auto s = static_cast<float>(VecDot(ground, f));
    // Draws the spin towards rolling without slip, where spinRate x radius equals -s. The 0.4
    // applies per call and is not scaled by dt.
    wheel.spinRate -= (wheel.spinRate * wheel.radius + s) * 0.4f;
  }
  if (wheel.spinRate > 300.0f) wheel.spinRate = 300.0f;
  if (wheel.spinRate < -300.0f) wheel.spinRate = -300.0f;
  float angle = wheel.spinAngle - wheel.spinRate * 57.295776f * dt;
  // Bounds the wrapping loops below to about a hundred turns; an infinite angle would never leave
  // them.
  if (!std::isfinite(angle) || angle < -36000.0f || angle >= 36000.0f) {
    angle = 0.0f;
  } else {
    while (angle < 0.0f) angle += 360.0f;
    while (angle > 360.0f) angle -= 360.0f;
  }
  wheel.spinAngle = angle;
}

// World-axis nodes (kind 0) and body-axis nodes (kind 1) are brought to common axes before
// summing; other kinds are skipped.
void AccumulateBodyForces(RigidBody& body) {
  float force[3] = {0.0f, 0.0f, 0.0f};
  float torque[3] = {0.0f, 0.0f, 0.0f};
  for (RigidBody* wheel : body.wheels) VecZero(wheel->wheelTotal);
  for (const ForcePoint* node = body.forceList; node != nullptr; node = node->next) {
    float vector[3];
    if (node->kind == 0) {
      for (int i = 0; i < 3; ++i) vector[i] = node->force[i];
    } else if (node->kind == 1) {
      RotateToWorld(vector, body.orientation, node->force);
    } else {
      continue;
    }
    VecAddTo(force, vector);
    if (body.shape != kShapeWheel) {
      float r[3], t[3];
      RotateToWorld(r, body.orientation, node->point);
      VecCrossSingle(t, r, vector);
      VecAddTo(torque, t);
    }
  }
  for (RigidBody* wheel : body.wheels) {
    for (const ForcePoint* node = wheel->forceList; node != nullptr; node = node->next) {
      float local[3];
      if (node->kind == 0) {
        RotateToLocal(local, body.orientation, node->force);
      } else if (node->kind == 1) {
        for (int i = 0; i < 3; ++i) local[i] = node->force[i];
      } else {
        continue;
      }
      VecAddTo(wheel->wheelTotal, local);
      // A wheel off the ground adds no torque, though its force still counts below. The vertical
      // part is left out of both.
      if (wheel->contactCount != 0) {
        const float flat[3] = {local[0], local[1], 0.0f};
        float r[3], v[3], t[3];
        RotateToWorld(r, body.orientation, wheel->state.position);
        RotateToWorld(v, body.orientation, flat);
        VecCrossSingle(t, r, v);
        VecAddTo(torque, t);
      }
    }
  }
  float local[3];
  RotateToLocal(local, body.orientation, force);
  for (const RigidBody* wheel : body.wheels) {
    local[0] += wheel->wheelTotal[0];
    local[1] += wheel->wheelTotal[1];
  }
  for (float& c : local) c /= body.mass;
  RotateToWorld(body.linearAccel, body.orientation, local);
  float torqueLocal[3];
  RotateToLocal(torqueLocal, body.orientation, torque);
  // The inverse inertia is one factor per body axis, so torque must be in body axes here.
  for (int i = 0; i < 3; ++i) torqueLocal[i] *= body.inverseInertia[i];
  RotateToWorld(body.angularAccel, body.orientation, torqueLocal);
}

}  // namespace brackwind
