/*
 * Pins down the rigid-body helpers with small inputs whose results can be worked out by hand.
 * Quaternions are stored as w, x, y, z, and 4x4 matrices hold one body axis per row with the
 * position in elements 12 to 14, so vectors multiply from the left. Exact comparisons mark results
 * that must match without error, and tolerances mark those that carry rounding. The random-vector
 * test seeds the engine's generator itself, because the sequence is state shared between calls.
 */
#include <gtest/gtest.h>

#include "engine/body_math.h"

#include <cmath>

#include "engine/engine_math.h"

namespace brackwind {
namespace {

// Compares component by component, so q and -q fail against each other although they describe the
// same rotation. A tolerance of 0 demands equality.
void ExpectQuaternion(const float q[4], float w, float x, float y, float z, float tolerance = 1e-6f) {
  EXPECT_NEAR(q[0], w, tolerance);
  EXPECT_NEAR(q[1], x, tolerance);
  EXPECT_NEAR(q[2], y, tolerance);
  EXPECT_NEAR(q[3], z, tolerance);
}

TEST(BodyMath, MatrixToQuaternionCases) {
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float q[4];
  MatrixToQuaternion(identity, q);
  ExpectQuaternion(q, 1, 0, 0, 0, 0);
  // A half turn has w = 0 (the diagonal sums to -1), so the vector part cannot be found by
  // dividing by w. The largest diagonal element tells which axis to start from, here z.
  const float halfTurnZ[16] = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  MatrixToQuaternion(halfTurnZ, q);
  ExpectQuaternion(q, 0, 0, 0, 1, 0);
  const float halfTurnX[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};  // second case
  MatrixToQuaternion(halfTurnX, q);
  ExpectQuaternion(q, 0, 1, 0, 0, 0);
  const float halfTurnY[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};  // third case
  MatrixToQuaternion(halfTurnY, q);
  ExpectQuaternion(q, 0, 0, 1, 0, 0);
}

TEST(BodyMath, QuaternionMatrixRoundTrip) {
  // Quaternions with w > 0 come back from the matrix they build, through all
  // four branches.
  const float quaternions[][4] = {
      {0.9f, 0.1f, -0.3f, 0.2f}, {0.2f, 0.9f, 0.3f, -0.1f}, {0.1f, 0.3f, 0.9f, 0.2f}, {0.1f, -0.2f, 0.3f, 0.9f}};
  // The largest component is w, x, y and z in turn. Each row's squares add up to 0.95, hence the
  // normalisation before the matrix is built.
  for (const auto& raw : quaternions) {
    BodyState state{};
    for (int i = 0; i < 4; ++i) state.rotation[i] = raw[i];
    QuaternionNormalize(state.rotation);
    state.position[0] = 7;
    float m[16];
    QuaternionToMatrix(m, state);
    EXPECT_EQ(m[12], 7.0f);
    EXPECT_EQ(m[15], 1.0f);
    EXPECT_EQ(m[3], 0.0f);
    float back[4];
    MatrixToQuaternion(m, back);
    ExpectQuaternion(back, state.rotation[0], state.rotation[1], state.rotation[2], state.rotation[3], 5e-6f);
  }
}

TEST(BodyMath, QuaternionProductAndRate) {
  const float one[4] = {1, 0, 0, 0};
  float q[4] = {0.5f, 0.5f, -0.5f, 0.5f};
  float out[4];
  QuaternionMultiply(out, one, q);
  ExpectQuaternion(out, q[0], q[1], q[2], q[3], 0);
  QuaternionMultiply(out, q, one);
  ExpectQuaternion(out, q[0], q[1], q[2], q[3], 0);
  // i x j = k, written over an operand.
  float i[4] = {0, 1, 0, 0};
  const float j[4] = {0, 0, 1, 0};
  // The output is also the first operand, so the product must be complete before any component is
  // stored.
  QuaternionMultiply(i, i, j);
  ExpectQuaternion(i, 0, 0, 0, 1, 0);

  BodyState state{};
  state.rotation[0] = 1;
  state.spin[2] = 2;  // 2 rad/s about z
  // The rate is half the product of spin and rotation: half of 2 about z, times the identity,
  // gives 1 in z.
  UpdateRotationRate(state);
  ExpectQuaternion(state.rotationRate, 0, 0, 0, 1, 0);
  float zero[4] = {0, 0, 0, 0};
  // A zero length must not be divided by; the quaternion stays zero instead of turning into NaN.
  QuaternionNormalize(zero);
  EXPECT_EQ(zero[0], 0.0f);
}

TEST(BodyMath, IntegrationRoundsEachTerm) {
  BodyState state{};
  state.velocity[0] = 1;
  state.rotation[0] = 1;
  const float linear[3] = {3, 0, 0};
  const float angular[3] = {0, 0, 6};
  // Half a second of each acceleration: 1 + 3 x 0.5 = 2.5 and 0 + 6 x 0.5 = 3.
  IntegrateVelocities(state, linear, angular, 0.5f);
  EXPECT_EQ(state.velocity[0], 2.5f);
  EXPECT_EQ(state.spin[2], 3.0f);
  // The rate has to follow the spin just changed: half of 3 is 1.5, and 0.1 s of that is the 0.15
  // expected below.
  UpdateRotationRate(state);
  BodyState next;
  IntegrateBodyState(next, state, 0.1f);
  EXPECT_FLOAT_EQ(next.position[0], 0.25f);
  // A tenth of a second at 3 rad/s about z: the normalised quaternion of
  // (1, 0, 0, 0.15).
  const float len = std::sqrt(1.0f + 0.15f * 0.15f);
  ExpectQuaternion(next.rotation, 1 / len, 0, 0, 0.15f / len);
  EXPECT_EQ(next.spin[2], 3.0f);
  // In place.
  IntegrateBodyState(state, state, 0.1f);
  ExpectQuaternion(state.rotation, next.rotation[0], 0, 0, next.rotation[3], 0);

  // A sum whose exact value is not an f32: rounding after each term gives
  // 16777216 + 1 -> 16777216, then + 1 again -> 16777216.
  const float m[9] = {16777216.0f, 1, 1, 0, 0, 0, 0, 0, 0};
  const float v[3] = {1, 1, 1};
  float r[3];
  // Adding up in double and rounding once would give 16777218, so the expected value tells the two
  // ways apart.
  Matrix3TimesVector(r, m, v);
  EXPECT_EQ(r[0], 16777216.0f);
}

TEST(BodyMath, RotationsBetweenBodyAndWorld) {
  // Body turned 90 degrees about z and placed at (10, 0, 0).
  const float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  const float forward[3] = {1, 0, 0};
  float world[3];
  // Directions ignore the position: body x becomes world y, with no 10 added. TransformToWorld
  // below does add it and gives (10, 1, 0).
  RotateToWorld(world, m, forward);
  EXPECT_EQ(world[1], 1.0f);
  float local[3];
  RotateToLocal(local, m, world);
  EXPECT_EQ(local[0], 1.0f);
  EXPECT_EQ(local[1], 0.0f);
  TransformToWorld(world, m, forward);
  EXPECT_EQ(world[0], 10.0f);
  EXPECT_EQ(world[1], 1.0f);
  // The scaled inverse maps that world point back into body axes scaled by s.
  const float s[3] = {2, 3, 4};
  float inv[16];
  // The output is the second argument here, not the first. World point (10, 1, 0) goes back to
  // body point (1, 0, 0), and the x scale makes it 2.
  MakeScaledInverse(m, inv, s);
  float back[3];
  TransformToWorld(back, inv, world);
  EXPECT_FLOAT_EQ(back[0], 2.0f);
  EXPECT_NEAR(back[1], 0.0f, 1e-6f);
  EXPECT_EQ(inv[15], 1.0f);
}

TEST(BodyMath, ThreeByThreeRoutines) {
  const float v[3] = {1, 2, 3};
  const float w[3] = {-2, 0.5f, 4};
  float skew[9];
  SkewMatrix(skew, v);
  float viaSkew[3];
  Matrix3TimesVector(viaSkew, skew, w);
  float cross[3];
  VecCross(cross, v, w);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(viaSkew[i], cross[i]);

  // The last 10 keeps the matrix solvable: its determinant is -3, while a 9 there would make it 0.
  const float m4[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 10, 0, 0, 0, 0, 1};
  float m[9];
  float t[9];
  // The first output is the transpose and the second the plain copy, so element 5 is 8 in one and
  // 6 in the other.
  SplitMatrix3Of4(t, m, m4);
  EXPECT_EQ(m[5], 6.0f);
  EXPECT_EQ(t[5], 8.0f);
  float product[9];
  Matrix3Multiply(product, m, t);
  EXPECT_EQ(product[0], 14.0f);  // row 0 . row 0
  float difference[9];
  Matrix3Subtract(difference, m, t);
  EXPECT_EQ(difference[1], -2.0f);

  const float rhs[3] = {14, 32, 53};  // m . (1, 2, 3)
  float x[3];
  SolveMatrix3(x, m, rhs);
  EXPECT_NEAR(x[0], 1.0f, 1e-5f);
  EXPECT_NEAR(x[1], 2.0f, 1e-5f);
  EXPECT_NEAR(x[2], 3.0f, 1e-5f);
  const float singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  // The second row is twice the first, so there is no unique solution. x still holds the previous
  // answer, which shows that the zeros are written by this call.
  SolveMatrix3(x, singular, rhs);
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_EQ(x[2], 0.0f);

  float n[3] = {0, 3, 4};
  NormalizeUnchecked(n);
  EXPECT_FLOAT_EQ(n[1], 0.6f);
  float zero[3] = {0, 0, 0};
  // Zero stays zero here, whereas VecNormalize falls back to the up vector.
  NormalizeUnchecked(zero);
  EXPECT_EQ(zero[0], 0.0f);
}

TEST(BodyMath, ForcePointKeepsItsLink) {
  ForcePoint other{};
  ForcePoint point{&other, 0, {}, {}};
  // The arguments after the pointer are the force, the point and then the kind; the link to the
  // next entry must survive.
  SetForcePoint(&point, 1, 2, 3, 4, 5, 6, 1);
  EXPECT_EQ(point.next, &other);
  EXPECT_EQ(point.kind, 1);
  EXPECT_EQ(point.force[2], 3.0f);
  EXPECT_EQ(point.point[0], 4.0f);
}

TEST(BodyMath, FillRandomVectorsFromSeed) {
  // Marker bytes at both ends of the unused space show whether the fill writes past the triples.
  weatherVectorBlocks[0].rest[0] = 0xAA;
  weatherVectorBlocks[1].rest[59] = 0x55;
  SeedEngineRandom(123);
  FillRandomVectors();
  EXPECT_EQ(weatherVectorCount, 512);
  EXPECT_EQ(static_cast<std::uint16_t>(weatherVectorBlocks[0].triples[0].x), 0x8B3D);
  // One generator step by hand. Unsigned wrap-around is harmless because only the low 27 bits are
  // kept, and a component stores the low 16 of those.
  std::uint32_t expected = (2067261u * 16807u) & 0x7FFFFFFu;
  EXPECT_EQ(static_cast<std::uint16_t>(weatherVectorBlocks[0].triples[0].y), expected & 0xFFFF);
  // The second block continues the sequence after 1536 values.
  SeedEngineRandom(123);
  // Skips the first block's share: 512 triples of 3 values each.
  for (int i = 0; i < 1536; ++i) EngineRandom();
  EXPECT_EQ(static_cast<std::uint16_t>(weatherVectorBlocks[1].triples[0].x), EngineRandom() & 0xFFFF);
  EXPECT_EQ(weatherVectorBlocks[0].rest[0], 0xAA);
  EXPECT_EQ(weatherVectorBlocks[1].rest[59], 0x55);
}

}  // namespace
}  // namespace brackwind
