#include <gtest/gtest.h>

#include "engine/gu_matrix.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>

namespace brackwind {
namespace {

void Apply(const float m[4][4], const float v[3], float out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = v[0] * m[0][c] + v[1] * m[1][c] + v[2] * m[2][c] + m[3][c];
}

TEST(GuMatrix, ConcatMayAliasEitherOperand) {
  float a[4][4];
  float b[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a[r][c] = static_cast<float>(r * 4 + c) * 0.37f - 1.0f;
      b[r][c] = static_cast<float>(c * 3 - r) * 1.13f + 0.5f;
    }
  }
  float expected[4][4];
  guMatrixConcatF(a, b, expected);
  float intoA[4][4];
  float intoB[4][4];
  std::memcpy(intoA, a, sizeof a);
  std::memcpy(intoB, b, sizeof b);
  guMatrixConcatF(intoA, b, intoA);
  guMatrixConcatF(a, intoB, intoB);
  EXPECT_EQ(std::memcmp(intoA, expected, sizeof expected), 0);
  EXPECT_EQ(std::memcmp(intoB, expected, sizeof expected), 0);
  guMatrixConcatF(nullptr, b, intoA);  // nothing happens
  EXPECT_EQ(std::memcmp(intoA, expected, sizeof expected), 0);
}

TEST(GuMatrix, ProjectionFailuresLeaveTheMatrix) {
  float mf[4][4];
  guMatrixIdentityF(mf);
  mf[1][2] = 42.0f;
  testing::internal::CaptureStdout();
  guFrustumF(mf, -1, 1, -1, 1, 5, 5);
  guFrustumF(mf, -1, 1, -1, NAN, 1, 5);
  std::uint16_t norm = 0;
  guPerspectiveMatrixF(mf, &norm, 0.0f, 1.33f, 1, 100);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Error: guFrustumF(): unable to compute matrix\n"
                                                         "Error: guFrustumF(): unable to compute matrix\n"
                                                         "Error: guFrustumF(): unable to compute matrix\n"));
  EXPECT_EQ(mf[1][2], 42.0f);
  EXPECT_EQ(mf[0][0], 1.0f);
  EXPECT_EQ(norm, 1);
}

TEST(GuMatrix, PerspectiveMatchesFrustum) {
  float p[4][4];
  std::uint16_t norm = 7;
  guPerspectiveMatrixF(p, &norm, 90.0f, 2.0f, 1.0f, 101.0f);
  EXPECT_EQ(norm, 1);
  EXPECT_NEAR(p[1][1], 1.0f, 1e-6f);  // near / top with top = near x tan 45
  EXPECT_NEAR(p[0][0], 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(p[2][2], -102.0f / 100.0f);
  EXPECT_EQ(p[2][3], -1.0f);
  EXPECT_FLOAT_EQ(p[3][2], -2.0f * 101.0f / 100.0f);
  EXPECT_EQ(p[3][3], 0.0f);
  float f[4][4];
  guFrustumF(f, -1, 3, -2, 2, 1, 10);
  EXPECT_EQ(f[2][0], 0.5f);  // (right + left) / (right - left)
  EXPECT_EQ(f[2][1], 0.0f);
}

TEST(GuMatrix, RotationsAboutAxes) {
  float mf[4][4];
  const float x[3] = {1, 0, 0};
  float out[3];
  guRotateMatrixF(mf, 90, 0, 0, 1);
  Apply(mf, x, out);
  EXPECT_NEAR(out[0], 0.0f, 1e-6f);
  EXPECT_NEAR(out[1], 1.0f, 1e-6f);
  EXPECT_NEAR(out[2], 0.0f, 1e-6f);
  guRotateMatrixF(mf, 30, 0, 0, 0);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(mf[r][c], r == c ? 1.0f : 0.0f);
  }
  guRotateMatrixF(mf, 90, 0, NAN, 0);  // NaN counts as zero
  EXPECT_EQ(mf[0][0], 1.0f);
  // An axis whose components are equal still gives a proper rotation: a
  // third of a turn about (1, 1, 1) maps x to y.
  guRotateMatrixF(mf, 120, 2, 2, 2);
  Apply(mf, x, out);
  EXPECT_NEAR(out[0], 0.0f, 1e-6f);
  EXPECT_NEAR(out[1], 1.0f, 1e-6f);
  EXPECT_NEAR(out[2], 0.0f, 1e-6f);
  // Any other axis: the axis stays, lengths stay.
  guRotateMatrixF(mf, 47, 1, -2, 0.5f);
  const float axis[3] = {1, -2, 0.5f};
  Apply(mf, axis, out);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], axis[i], 1e-5f);
}

TEST(GuMatrix, ScaleTranslateAndLookAt) {
  float s[4][4];
  guScaleMatrixF(s, 2, 3, 4);
  EXPECT_EQ(s[2][2], 4.0f);
  EXPECT_EQ(s[3][3], 1.0f);
  float t[4][4];
  guTranslateMatrixF(t, 5, 6, 7);
  EXPECT_EQ(t[3][1], 6.0f);

  // Eye on +z looking at the origin with y up: the eye maps to (0, 0, 10)
  // in view space, the origin to (0, 0, 0).
  float v[4][4];
  guLookAtMatrixF(v, 0, 0, 10, 0, 0, 0, 0, 1, 0);
  const float origin[3] = {0, 0, 0};
  const float up[3] = {0, 1, 0};
  float out[3];
  Apply(v, origin, out);
  EXPECT_NEAR(out[2], -10.0f, 1e-6f);
  Apply(v, up, out);
  EXPECT_NEAR(out[1], 1.0f, 1e-6f);

  GuLookAt lookAt{};
  lookAt.l[0].col[0] = 9;
  guLookAtReflectMatrixF(v, &lookAt, 0, 0, 10, 0, 0, 0, 0, 1, 0);
  EXPECT_EQ(lookAt.l[0].dir[0], 127);  // right = +x
  EXPECT_EQ(lookAt.l[1].dir[1], 127);  // up = +y
  EXPECT_EQ(lookAt.l[1].dir[0], 0);
  EXPECT_EQ(lookAt.l[0].col[0], 9);  // nothing else written

  GuHilite hilite{};
  guHiliteAnglesF(v, &lookAt, &hilite, 0, 0, 10, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 32, 16);
  // A light along the view direction sits in the middle of the highlight.
  EXPECT_EQ(hilite.x1, 256);
  EXPECT_EQ(hilite.y1, 256);
  EXPECT_EQ(hilite.x2, 128);
  EXPECT_EQ(hilite.y2, 64);
}

}  // namespace
}  // namespace brackwind
