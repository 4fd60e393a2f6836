/*
 * Advances a car's body through one physics step against nearby track triangles and the other
 * cars. StepVehicleCollisions gathers the triangles once, then runs substeps: scratchState holds
 * the pose a substep starts from, backupState the pose it reaches, and the second is copied over
 * the first at the end. The triangles are moved into the space where the body's box is a unit cube
 * centred on the origin, tested there, and answered with an impulse and a push back along the
 * plane's world normal. body.orientation is a matrix derived from whichever state was last
 * converted, so it has to be rebuilt after a rotation changes and before the next routine reads
 * it.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/collision.h"
#include "engine/engine_math.h"
#include "engine/ground_query.h"
#include "engine/track.h"

namespace brackwind {

namespace {

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// W v with W = R diag(inverse inertia) R^T, R the body's axes.
void WorldInverseInertia(float out[3], const RigidBody& body, const float v[3]) {
  float local[3];
  RotateToLocal(local, body.orientation, v);
  for (int i = 0; i < 3; ++i) local[i] *= body.inverseInertia[i];
  RotateToWorld(out, body.orientation, local);
}

// Maps a speed of 0 to 27 onto 128 to 255: a speed of 10 gives 128 + 47.04, cut to 175. The cap
// keeps the result within a byte, and callers pass an absolute value, so the sound stays at 128 or
// above.
std::uint8_t ImpactSound(float speed) {
  const float s = speed < 27.0f ? speed : 27.0f;
  return static_cast<std::uint8_t>(static_cast<int>(128.0f + 4.703704f * s));
}

// The unit transform of a body: world points into the collision box's unit
// space, with the factors 1 / box size and the box's z offset.
void UnitTransform(float out[16], const RigidBody& body) {
  // Dividing by the box size puts the box's faces at -0.5 and 0.5 on each axis, the bounds the
  // cube tests below are written for. No box size may be zero.
  const float scale[3] = {1.0f / body.boxSize[0], 1.0f / body.boxSize[1], 1.0f / body.boxSize[2]};
  MakeScaledInverse(body.orientation, out, scale);
  out[14] -= body.boxOffset;
}

// ---- Triangle and cube ---------------------------------------------------------

int FacePlane(const float p[3]) {
  // Sets one bit for each cube face the point lies strictly beyond, so 0 means inside or on the
  // surface. The point (0.7, 0, -0.6) gives 0x01 | 0x20 = 0x21. Two points that share a bit are
  // both outside the same face.
  int code = 0;
  if (p[0] > 0.5f) code |= 0x01;
  if (p[0] < -0.5f) code |= 0x02;
  if (p[1] > 0.5f) code |= 0x04;
  if (p[1] < -0.5f) code |= 0x08;
  if (p[2] > 0.5f) code |= 0x10;
  if (p[2] < -0.5f) code |= 0x20;
  return code;
}

// The same kind of code for the twelve planes that touch the cube along its edges. x + y = 1 runs
// through the edge at x = y = 0.5, so (0.6, 0.6, 0) sets 0x001 with a sum of 1.2.
int Bevel2D(const float p[3]) {
  const float x = p[0], y = p[1], z = p[2];
  int code = 0;
  if (x + y > 1.0f) code |= 0x001;
  if (x - y > 1.0f) code |= 0x002;
  if (-x + y > 1.0f) code |= 0x004;
  if (-x - y > 1.0f) code |= 0x008;
  if (x + z > 1.0f) code |= 0x010;
  if (x - z > 1.0f) code |= 0x020;
  if (-x + z > 1.0f) code |= 0x040;
  if (-x - z > 1.0f) code |= 0x080;
  if (y + z > 1.0f) code |= 0x100;
  if (y - z > 1.0f) code |= 0x200;
  if (-y + z > 1.0f) code |= 0x400;
  if (-y - z > 1.0f) code |= 0x800;
  return code;
}

int Bevel3D(const float p[3]) {
  const float x = p[0], y = p[1], z = p[2];
  int code = 0;
  if (x + y + z > 1.5f) code |= 0x01;
  if (x + y - z > 1.5f) code |= 0x02;
  if (x - y + z > 1.5f) code |= 0x04;
  if (x - y - z > 1.5f) code |= 0x08;
  if (-x + y + z > 1.5f) code |= 0x10;
  if (-x + y - z > 1.5f) code |= 0x20;
  if (-x - y + z > 1.5f) code |= 0x40;
  if (-x - y - z > 1.5f) code |= 0x80;
  return code;
}

// The mask leaves out the face the point was computed to lie on, since rounding could put it a
// hair beyond that face and reject a real crossing.
bool EdgePointInside(const float a[3], const float b[3], float t, int mask) {
  const float p[3] = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
  return (FacePlane(p) & mask) == 0;
}

// Whether the segment a-b meets a face of the cube that separates its ends.
bool EdgeTouchesCube(const float a[3], const float b[3], int differ) {
  // Each mask is 0x3F without the bit of its own face: 0x3E for face 0, 0x2F for face 4.
  static constexpr int kMasks[6] = {0x3E, 0x3D, 0x3B, 0x37, 0x2F, 0x1F};
  for (int face = 0; face < 6; ++face) {
    if ((differ & (1 << face)) == 0) continue;
    const int axis = face / 2;
    const float bound = face % 2 == 0 ? 0.5f : -0.5f;
    // A set bit in differ means exactly one end lies beyond this face, so the divisor is not zero
    // and t falls between 0 and 1. With a at 1.0 and b at 0.0 on the axis, face 0 gives t = (0.5 -
    // 1.0) / (0.0 - 1.0) = 0.5.
    const float t = (bound - a[axis]) / (b[axis] - a[axis]);
    if (EdgePointInside(a, b, t, kMasks[face])) return true;
  }
  return false;
}

// Inside the triangle, judged in the plane of the normal's two smaller
// components.
bool PointInTriangle(const float p[3], const float v[3][3], const float normal[3]) {
  // Dropping the axis where the normal is largest keeps the flattened triangle from collapsing to
  // a line. A normal of (0, 0, 1) leaves x and y.
  const float ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
  int i = 0, j = 1;
  if (ax >= ay && ax >= az) {
    i = 1;
    j = 2;
  } else if (ay >= az) {
    i = 0;
    j = 2;
  }
  // The point is inside when it lies on the same side of all three edges, whichever way the
  // triangle winds. A point exactly on an edge's line gives 0 and does not decide.
  int sign = 0;
  for (int e = 0; e < 3; ++e) {
    const float* a = v[e];
    const float* b = v[(e + 1) % 3];
    const float side = (b[i] - a[i]) * (p[j] - a[j]) - (b[j] - a[j]) * (p[i] - a[i]);
    const int s = side > 0.0f ? 1 : (side < 0.0f ? -1 : 0);
    if (s == 0) continue;
    if (sign == 0) sign = s;
    if (s != sign) return false;
  }
  return true;
}

}  // namespace

// Runs the cheap tests first: a vertex inside accepts at once, and three vertices beyond one
// common plane reject. Only triangles that remain undecided reach the edge crossings, and last the
// case where the cube pokes through the triangle's interior.
bool TriangleTouchesUnitCube(const float v[3][3], const float normal[3]) {
  int codes[3];
  for (int k = 0; k < 3; ++k) {
    codes[k] = FacePlane(v[k]);
    if (codes[k] == 0) return true;
  }
  if ((codes[0] & codes[1] & codes[2]) != 0) return false;
  // The codes share one int: faces in bits 0 to 5, edge planes in bits 8 to 19, corner planes from
  // bit 24 up. The shifts keep the groups apart, so a single AND tests them all.
  for (int k = 0; k < 3; ++k) codes[k] |= Bevel2D(v[k]) << 8;
  if ((codes[0] & codes[1] & codes[2]) != 0) return false;
  for (int k = 0; k < 3; ++k) codes[k] |= Bevel3D(v[k]) << 24;
  if ((codes[0] & codes[1] & codes[2]) != 0) return false;
  static constexpr int kEdges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto& e : kEdges) {
    const int a = codes[e[0]], b = codes[e[1]];
    // An edge whose ends share any outside bit cannot reach the cube. For the others, only the
    // face bits name faces to intersect.
    if ((a & b) == 0 && EdgeTouchesCube(v[e[0]], v[e[1]], (a | b) & 0x3F)) return true;
  }
  // With no vertex inside and no edge crossing, the triangle can only cut the cube with its
  // interior, and then one of the four diagonals passes through it. The normal's length cancels in
  // s, so it need not be a unit vector.
  const float d = Dot(normal, v[0]);
  static constexpr float kDiagonals[4][3] = {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {1, -1, -1}};
  for (const auto& diagonal : kDiagonals) {
    const float denominator = Dot(normal, diagonal);
    if (!(std::fabs(denominator) > 1.0e-4f)) continue;
    const float s = d / denominator;
    const float hit[3] = {s * diagonal[0], s * diagonal[1], s * diagonal[2]};
    // All three components of hit have the same size, so checking the first against 0.5 covers the
    // whole cube.
    if (std::fabs(hit[0]) <= 0.5f && PointInTriangle(hit, v, normal)) return true;
  }
  return false;
}

// Looks for a gap along the three axes of A, the three of B and the nine cross products of one
// from each. One gap proves the boxes apart; boxes that just touch count as overlapping, because a
// gap must be greater than zero.
bool BoxesOverlap(const float r[3][3], const float t[3], const float a[3], const float b[3]) {
  float absR[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) absR[i][k] = std::fabs(r[i][k]);
  }
  for (int i = 0; i < 3; ++i) {
    const float rb = b[0] * absR[i][0] + b[1] * absR[i][1] + b[2] * absR[i][2];
    if (std::fabs(t[i]) - (a[i] + rb) > 0.0f) return false;
  }
  for (int k = 0; k < 3; ++k) {
    const float ra = a[0] * absR[0][k] + a[1] * absR[1][k] + a[2] * absR[2][k];
    const float tk = t[0] * r[0][k] + t[1] * r[1][k] + t[2] * r[2][k];
    if (std::fabs(tk) - (ra + b[k]) > 0.0f) return false;
  }
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    // Exactly parallel axes have no cross product: both sides come out as 0, and the strict
    // comparison does not take that for a gap.
    for (int k = 0; k < 3; ++k) {
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      const float ra = a[i1] * absR[i2][k] + a[i2] * absR[i1][k];
      const float rb = b[k1] * absR[i][k2] + b[k2] * absR[i][k1];
      const float tl = t[i2] * r[i1][k] - t[i1] * r[i2][k];
      if (std::fabs(tl) - (ra + rb) > 0.0f) return false;
    }
  }
  return true;
}

// Changes the velocity and spin in backupState so that the contact point stops moving into the
// surface. contactPoint is in the body's frame, normal in the world's. Returns 0 and changes
// nothing when the point is already at rest along the normal or moving away, else 1.
int ApplyContactImpulse(RigidBody& body, const float contactPoint[3], const float normal[3], bool notUpright,
                        float extra) {
  BodyState& current = body.backupState;
  float r[3], wr[3], u[3];
  RotateToWorld(r, body.orientation, contactPoint);
  VecCrossSingle(wr, current.spin, r);
  for (int i = 0; i < 3; ++i) u[i] = current.velocity[i] + wr[i];
  if (Dot(u, normal) >= 0.0f) return 0;

  // K = (1/m) I - [r]x W [r]x, column by column.
  float k[9];
  // Column c is the velocity the contact point gains from a unit impulse along axis c: the push on
  // the mass, plus what the resulting spin adds at r. Solving with k therefore turns a wanted
  // velocity change into an impulse.
  for (int c = 0; c < 3; ++c) {
    float e[3] = {0.0f, 0.0f, 0.0f};
    e[c] = 1.0f;
    float re[3], w[3], col[3];
    VecCrossSingle(re, r, e);
    WorldInverseInertia(w, body, re);
    VecCrossSingle(col, r, w);
    for (int row = 0; row < 3; ++row) k[row * 3 + c] = (row == c ? 1.0f / body.mass : 0.0f) - col[row];
  }
  const float a = Dot(u, normal);
  const float magnitude = std::fabs(a) < 27.0f ? std::fabs(a) : 27.0f;
  body.impactMagnitude = static_cast<std::uint8_t>(static_cast<int>(magnitude));
  for (int i = 0; i < 3; ++i) body.impactPoint[i] = contactPoint[i];
  float vn[3];
  VecScaleTo(vn, normal, a);
  // Only a world contact (extra of 0) after more than ten substeps without one makes a sound and
  // costs extra speed; cars pass 0.45 and skip this. The counter is reset after the whole triangle
  // loop, so each triangle answered in that first substep takes its share of speed.
  if (body.contactFree > 10 && extra < 0.0001f) {
    const std::uint8_t sound = ImpactSound(std::fabs(a));
    if (sound > body.impactSound) body.impactSound = sound;
    VecScale(current.velocity, trackFactor);
    VecScale(u, 0.9f);
    VecScale(vn, 0.9f);
  }
  float delta[3];
  // A car on its side or roof also loses part of its sliding speed: 0.2 of it goes into the
  // impulse, while an upright car is pushed along the normal only.
  for (int i = 0; i < 3; ++i) delta[i] = vn[i] + (notUpright ? 0.2f * (u[i] - vn[i]) : 0.0f);
  float j[3];
  SolveMatrix3(j, k, delta);
  // Anything above 1 is bounce. Without the first-contact losses above, a point closing at 4
  // leaves at 0.2 with a factor of 1.05, and at 2 with the 1.5 used between cars.
  const float factor = extra + 1.05f;
  float rj[3], w[3];
  VecCrossSingle(rj, r, j);
  WorldInverseInertia(w, body, rj);
  for (int i = 0; i < 3; ++i) {
    current.velocity[i] -= factor * j[i] / body.mass;
    current.spin[i] -= factor * w[i];
  }
  return 1;
}

// The simpler answer for contactMode 1: it treats the hit as if it had no lever arm, so the speed
// into the surface turns into 0.05 of itself outwards without creating spin. The normal must have
// unit length. Returns 0 when the body is not moving into the surface.
int ReflectBodyVelocity(RigidBody& body, const float normal[3], bool notUpright) {
  BodyState& current = body.backupState;
  const float a = Dot(normal, current.velocity);
  if (!(a < 0.0f)) return 0;
  for (int i = 0; i < 3; ++i) current.velocity[i] -= 1.05f * a * normal[i];
  if (body.contactFree > 9) {
    const float magnitude = std::fabs(a) < 27.0f ? std::fabs(a) : 27.0f;
    body.impactMagnitude = static_cast<std::uint8_t>(static_cast<int>(magnitude));
    const std::uint8_t sound = ImpactSound(std::fabs(a));
    if (sound > body.impactSound) body.impactSound = sound;
    VecScale(current.velocity, 0.9f);
  }
  if (notUpright) VecScale(current.velocity, 0.9f);
  const float* c = normal;
  // b is perpendicular to the normal, as the terms of their dot product cancel, and a3 is the
  // normal crossed with b. For (0, 0, 1) they are (-1, 0, 0) and (0, -1, 0).
  const float b[3] = {c[1] * c[0] - c[2] * c[2], c[1] * c[2] - c[0] * c[0], c[0] * c[2] - c[1] * c[1]};
  const float a3[3] = {b[2] * c[1] - b[1] * c[2], b[0] * c[2] - b[2] * c[0], b[1] * c[0] - b[0] * c[1]};
  const float* f[3] = {c, b, a3};
  float wf[3], cf[3];
  for (int k = 0; k < 3; ++k) {
    wf[k] = current.spin[0] * f[0][k] + current.spin[1] * f[1][k] + current.spin[2] * f[2][k];
    cf[k] = c[0] * f[0][k] + c[1] * f[1][k] + c[2] * f[2][k];
  }
  for (int k = 0; k < 3; ++k) wf[k] *= cf[k];
  for (int row = 0; row < 3; ++row) current.spin[row] = Dot(f[row], wf);
  return 1;
}

namespace {

// How the current triangle is answered: 0 pushes at a box corner, 1 reflects the velocity, 2
// pushes at a point chosen from the triangle's centre. It is set anew for each touching triangle,
// and modes 1 and 2 occur only in demo mode.
int contactMode = 0;
bool axisAligned = false;

}  // namespace

// Answers each touching candidate at once, so later triangles see the velocity and position left
// by earlier ones. The tests themselves all use the transform passed in, which is not rebuilt
// inside the loop. The result reports a touch even when no impulse was needed.
bool CollideBodyWithWorld(RigidBody& body, const float unit[16]) {
  bool touched = false;
  BodyState& current = body.backupState;
  const BodyState& previous = body.scratchState;
  for (const GroundCandidate* node = sectorCache.head; node != nullptr; node = node->next) {
    const GroundPlane& plane = *node->plane;
    float v[3][3];
    for (int c = 0; c < 3; ++c) {
      const float q[3] = {plane.corners[c]->x, plane.corners[c]->y, plane.corners[c]->z};
      float out[4];
      TransformPoint4(out, q, unit);
      std::memcpy(v[c], out, sizeof v[c]);
    }
    float e1[3], e2[3], n[3];
    VecSub(e1, v[1], v[0]);
    VecSub(e2, v[2], v[0]);
    VecCrossSingle(n, e1, e2);
    if (!TriangleTouchesUnitCube(v, n)) continue;
    touched = true;
    NormalizeUnchecked(n);
    // The signed distance from the cube's centre to the triangle's plane. n times f points from
    // the centre to the plane whichever way n faces.
    const float f = Dot(v[0], n);
    contactMode = 0;
    if (race.gameMode == kModeDemo) {
      if (std::fabs(n[0]) > 0.999f || std::fabs(n[1]) > 0.999f || std::fabs(n[2]) > 0.999f) {
        contactMode = 1;
        axisAligned = true;
      } else if (std::fabs(f) < 0.5f) {
        contactMode = 2;
        axisAligned = false;
      }
    }
    float corner[3];
    // Picks the cube corner towards the plane. For a floor with n = (0, 0, 1) and f = -0.45 it is
    // (0.5, 0.5, -0.5): a product of zero counts as positive.
    for (int i = 0; i < 3; ++i) corner[i] = n[i] * f >= 0.0f ? 0.5f : -0.5f;
    // Back from unit space to the body's frame and real lengths, as ApplyContactImpulse expects.
    float point[3] = {corner[0] * body.boxSize[0], corner[1] * body.boxSize[1],
                      corner[2] * body.boxSize[2] + body.boxOffset};
    if (contactMode == 2) {
      const float g[3] = {(v[0][0] + v[1][0] + v[2][0]) / 3.0f, (v[0][1] + v[1][1] + v[2][1]) / 3.0f,
                          (v[0][2] + v[1][2] + v[2][2]) / 3.0f};
      const float gx = std::fabs(g[0]), gy = std::fabs(g[1]), gz = std::fabs(g[2]);
      int axis = gx >= gy ? 0 : 1;
      if (!(std::fabs(g[axis]) >= gz)) axis = 2;
      point[0] = point[1] = point[2] = 0.0f;
      point[axis] = g[0] >= 0.0f ? 0.5f : -0.5f;
      point[0] *= body.boxSize[0] * body.boxSize[1];
    }
    // Element 10 is the world z of the body's up axis, the cosine of its tilt; 0.5 corresponds to
    // 60 degrees.
    const bool notUpright = body.orientation[10] <= 0.5f;
    const int applied = contactMode == 1 ? ReflectBodyVelocity(body, plane.normal, notUpright)
                                         : ApplyContactImpulse(body, point, plane.normal, notUpright, 0.0f);
    if (applied != 0) {
      current.rotation[0] = previous.rotation[0];
      current.rotation[1] = previous.rotation[1];
      current.rotation[2] = previous.rotation[2];
      float motion[3];
      VecSub(motion, current.position, previous.position);
      // Takes back the substep's motion along the normal and a tenth more. A move of 0.05 into the
      // wall is corrected by 0.055, leaving the body 0.005 in front of where it started; motion
      // along the wall is kept.
      const float into = 1.1f * Dot(motion, plane.normal);
      for (int i = 0; i < 3; ++i) current.position[i] -= plane.normal[i] * into;
      UpdateRotationRate(current);
      // The next triangle's impulse reads this matrix, so it must match the restored rotation.
      QuaternionToMatrix(body.orientation, current);
    }
  }
  if (!touched) {
    // Counts substeps without a touch and stops at 40, well above the thresholds of 9 and 10 that
    // mark a fresh impact.
    if (body.contactFree < 40) ++body.contactFree;
  } else {
    body.contactFree = 0;
  }
  return touched;
}

// Nudges a car that rests almost still on one or two wheels, so that it does not stay balanced
// there. It changes the spin in scratchState, which is why it runs before the integration. Returns
// 1 when it pushed.
int ApplyRollAssist(RigidBody& body) {
  BodyState& previous = body.scratchState;
  QuaternionToMatrix(body.orientation, previous);
  int inContact = 0;
  float smallest = 100.0f;
  const RigidBody* last = nullptr;
  float lastCorner[3] = {0.0f, 0.0f, 0.0f};
  for (const RigidBody* wheel : body.wheels) {
    if (wheel->contactCount == 0 || wheel->groundPlane == nullptr) continue;
    ++inContact;
    // The bottom corner of the box on this wheel's side; copysign takes the side from the wheel's
    // own position.
    const float corner[3] = {std::copysign(body.boxSize[0] * 0.5f, wheel->state.position[0]),
                             std::copysign(body.boxSize[1] * 0.5f, wheel->state.position[1]),
                             body.boxOffset - body.boxSize[2] * 0.5f};
    float world[3];
    TransformToWorld(world, body.orientation, corner);
    const float distance = Dot(wheel->plane, world) + wheel->plane[3];
    if (distance < smallest) smallest = distance;
    last = wheel;
    std::memcpy(lastCorner, corner, sizeof corner);
  }
  // The distance limit applies to the nearest corner, but the velocity test and the push below use
  // the last touching wheel in list order.
  if (inContact < 1 || inContact > 2 || !(smallest <= 0.6f) || last == nullptr) return 0;
  float r[3], wr[3], velocity[3];
  RotateToWorld(r, body.orientation, lastCorner);
  VecCrossSingle(wr, previous.spin, r);
  for (int i = 0; i < 3; ++i) velocity[i] = previous.velocity[i] + wr[i];
  if (!(std::fabs(Dot(last->plane, velocity)) <= 0.1f)) return 0;
  // The sign follows whether the body's x axis points away from the ground or into it, so on an
  // upright car the turn about its y axis lowers the raised end. Each call adds 0.2 to the spin.
  const float push[3] = {0.0f, Dot(last->plane, body.orientation) > 0.0f ? 0.1f : -0.1f, 0.0f};
  float world[3];
  RotateToWorld(world, body.orientation, push);
  for (int i = 0; i < 3; ++i) previous.spin[i] += 2.0f * world[i];
  UpdateRotationRate(previous);
  return 1;
}

void StepVehicleCollisions(Vehicle& vehicle, RigidBody& body) {
  contactMode = 0;
  VecZero(body.impactPoint);
  float gather[16];
  // A factor of 0.1 stands for a box 10 units long on each side, so the gathering reaches well
  // past the car and one list can serve all the substeps.
  const float tenth[3] = {0.1f, 0.1f, 0.1f};
  QuaternionToMatrix(body.orientation, body.scratchState);
  MakeScaledInverse(body.orientation, gather, tenth);
  ResetGroundCandidates();
  GatherGroundCandidates(body.scratchState.position, gather);

  // The limit of 0.002 lies far below one substep, so a rounding remainder from the subtractions
  // does not start an extra one.
  for (float left = kPhysicsStep; left > 0.002f; left -= kCollisionSubstep) {
    ApplyRollAssist(body);
    // Contacts write the new velocity into scratchState, so they must come before the integration
    // that starts from it.
    CollideVehicles();
    IntegrateBodyState(body.backupState, body.scratchState, kCollisionSubstep);
    QuaternionToMatrix(body.orientation, body.backupState);
    float unit[16];
    UnitTransform(unit, body);
    if (CollideBodyWithWorld(body, unit)) {
      UpdateRotationRate(body.backupState);
      QuaternionToMatrix(body.orientation, body.backupState);
    }
    body.scratchState = body.backupState;
  }
  QuaternionToMatrix(body.orientation, body.backupState);
  body.scratchState = body.backupState;

  const bool upright = body.orientation[10] >= 0.5f;
  // For a computer car the timer restarts at 35 while upright and otherwise drops by one per call:
  // 1, 0, -1, then it stays at -2.
  if (vehicle.computer) {
    if (upright) {
      vehicle.stuckTimer = 35;
    } else {
      vehicle.stuckTimer = vehicle.stuckTimer < 0 ? -2 : vehicle.stuckTimer - 1;
    }
  } else if (upright) {
    vehicle.stuckTimer = 120;
  } else {
    if (vehicle.stuckTimer < 0) vehicle.stuckTimer = -1;
    // A human's car counts down only while it moved less than one unit since the last call, so a
    // car still sliding on its roof keeps its time.
    if (VecDistanceSquared(body.backupState.position, vehicle.lastStepPosition) < 1.0f) --vehicle.stuckTimer;
  }
  for (int i = 0; i < 3; ++i) vehicle.lastStepPosition[i] = body.backupState.position[i];
}

// Pushes one car of a touching pair, working in a frame that moves with the pair's shared velocity
// along the contact line. The contact point lies 2.5 units from the centre towards the other car.
void ApplyVehicleContact(Vehicle& vehicle, const float common[3], const float direction[3], const float normal[3]) {
  RigidBody& body = vehicle.chassis;
  float point[3];
  const float reach[3] = {direction[0] * 2.5f, direction[1] * 2.5f, direction[2] * 2.5f};
  RotateToLocal(point, body.orientation, reach);
  VecSubFrom(body.state.velocity, common);
  // ApplyContactImpulse works on backupState only, so the car's state is copied in and the result
  // copied out. The shared velocity is then added back to both, and scratchState receives the
  // final velocity.
  body.backupState = body.state;
  ApplyContactImpulse(body, point, normal, body.orientation[10] <= 0.5f, 0.45f);
  body.state = body.backupState;
  VecAddTo(body.state.velocity, common);
  VecAddTo(body.backupState.velocity, common);
  std::memcpy(body.scratchState.velocity, body.state.velocity, sizeof body.state.velocity);
}

namespace {

// In time attack only the human players' cars can be hit, so the others pass through them.
bool TakesPartInContacts(const Vehicle& v) {
  if (v.driverRoutine == nullptr) return false;
  return !(race.gameMode == kModeTimeAttack && v.vehicleIndex >= race.humanPlayers);
}

}  // namespace

void CollideVehicles() {
  const int count = race.vehicleCount < kMaxVehicles ? race.vehicleCount : kMaxVehicles;
  static constexpr float kHalf[3] = {2.5f, 1.0f, 1.0f};
  for (int a = 0; a < count; ++a) {
    Vehicle& va = vehicles[a];
    if (!TakesPartInContacts(va)) continue;
    ++va.chassis.carContactFree;
    for (int b = a + 1; b < count; ++b) {
      Vehicle& vb = vehicles[b];
      if (!TakesPartInContacts(vb)) continue;
      float d[3];
      VecSub(d, va.chassis.state.position, vb.chassis.state.position);
      // A cheap test before the box test. The half diagonal of a box is about 2.872, and twice
      // that is 5.745, so boxes whose centres are 5.75 or more apart cannot overlap.
      if (!(VecLength(d) < 5.75f)) continue;
      float rotation[3][3];
      for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) rotation[i][k] = Dot(va.chassis.orientation + 4 * i, vb.chassis.orientation + 4 * k);
      }
      float t[3];
      RotateToLocal(t, va.chassis.orientation, d);
      if (!BoxesOverlap(rotation, t, kHalf, kHalf)) continue;
      float n[3] = {d[0], d[1], d[2]};
      NormalizeUnchecked(n);
      const float sA = Dot(va.chassis.state.velocity, n);
      // The mean of both speeds along n, so each car sees half of the closing speed. With speeds
      // of -6 and 2 the mean is -2, and both approach at 4 in the shared frame.
      const float l = (Dot(vb.chassis.state.velocity, n) + sA) / 2.0f;
      float common[3];
      VecScaleTo(common, n, l);
      const float approach = std::fabs(l - sA);
      // The counter grows with every pass, and passes run in each substep of each stepped car, so
      // 40 counts passes and not race steps. It keeps cars that stay in touch from restarting the
      // sound.
      if (va.chassis.carContactFree > 40) {
        va.chassis.carContactSound = vb.chassis.carContactSound = ImpactSound(approach);
      }
      va.chassis.carContactFree = 0;
      float minusN[3];
      VecNegate(minusN, n);
      ApplyVehicleContact(va, common, minusN, n);
      ApplyVehicleContact(vb, common, n, minusN);
    }
  }
}

void BumpNeighbourSlot(int zone, int, std::int32_t counters[8]) {
  if (zone < 0 || zone > 7) return;
  int candidates[3];
  int k = 0;
  // The zones form a ring of eight: zone 0 has 7 and 1 as neighbours. Zones already at 3 are left
  // out, and if all three are full nothing changes.
  for (const int z : {zone, (zone + 7) % 8, (zone + 1) % 8}) {
    if (counters[z] < 3) candidates[k++] = z;
  }
  if (k == 0) return;
  // Scales a 15-bit random number to an index below k: with k = 3, a value of 16384 gives 49152 /
  // 32768, cut to 1.
  const int pick = static_cast<int>(static_cast<long long>(k) * (std::rand() & 0x7FFF) / 0x8000);
  if (counters[candidates[pick]] < 3) ++counters[candidates[pick]];
}

// Raises just the given slot, up to 3; an index outside 0 to 7 is ignored.
void BumpSlot(int index, int, std::int32_t counters[8]) {
  if (index < 0 || index > 7) return;
  if (counters[index] < 3) ++counters[index];
}

}  // namespace brackwind
