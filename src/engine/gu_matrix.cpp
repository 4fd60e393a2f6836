/*
 * Builds 4x4 float matrices for row vectors: translation sits in row 3, and in a product a * b the
 * effect of a comes first. The view functions share one frame calculation, which guRotateMatrixF
 * also uses to line its axis up with z. The highlight function builds on the reflection function,
 * which builds on the plain look-at. Most arithmetic runs in double and is narrowed when stored.
 */
#include "engine/gu_matrix.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/planar_rle.h"

namespace brackwind {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kHalfDegreesToRadians = 0.008726646259971648;

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Leaves the vector as it is when its length is 0 or NaN.
void Normalize(double v[3]) {
  const double length = std::sqrt(Dot(v, v));
  if (length == 0.0 || std::isnan(length)) return;
  for (int i = 0; i < 3; ++i) v[i] /= length;
}

void Cross(double out[3], const double a[3], const double b[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The viewing frame of a look-at: right, up' and look, in double.
void LookAtFrame(const double eye[3], const double at[3], const double up[3], double right[3], double upOut[3],
                 double look[3], bool substituteUp) {
  // Look runs from the target back to the eye, so the viewer faces along negative z.
  for (int i = 0; i < 3; ++i) look[i] = eye[i] - at[i];
  Normalize(look);
  const double along = Dot(up, look);
  // Taking away the part of up that lies along look leaves it perpendicular. Up and look are then
  // unit vectors at right angles, so their cross product needs no normalising.
  for (int i = 0; i < 3; ++i) upOut[i] = up[i] - along * look[i];
  if (substituteUp && std::sqrt(Dot(upOut, upOut)) < 1e-6) {
    // The up vector is parallel to the look vector: any perpendicular up
    // gives the same rotation, so take the axis least aligned with look.
    double other[3] = {0.0, 0.0, 0.0};
    // For look = (0.577, 0.577, 0.577) the first axis is kept, and up' becomes about (0.667,
    // -0.333, -0.333) before it is normalised.
    int smallest = 0;
    for (int i = 1; i < 3; ++i) {
      if (std::fabs(look[i]) < std::fabs(look[smallest])) smallest = i;
    }
    other[smallest] = 1.0;
    const double d = Dot(other, look);
    for (int i = 0; i < 3; ++i) upOut[i] = other[i] - d * look[i];
  }
  Normalize(upOut);
  Cross(right, upOut, look);
}

// The frame vectors become columns, and row 3 moves the eye to the origin. An eye at (0, 0, 10)
// facing the origin with up along y gives row 3 = (0, 0, -10), so the origin lands at z -10.
void LookAt(float mf[4][4], const double eye[3], const double right[3], const double up[3], const double look[3]) {
  for (int i = 0; i < 3; ++i) {
    mf[i][0] = static_cast<float>(right[i]);
    mf[i][1] = static_cast<float>(up[i]);
    mf[i][2] = static_cast<float>(look[i]);
    mf[i][3] = 0.0f;
  }
  mf[3][0] = static_cast<float>(-Dot(eye, right));
  mf[3][1] = static_cast<float>(-Dot(eye, up));
  mf[3][2] = static_cast<float>(-Dot(eye, look));
  mf[3][3] = 1.0f;
}

// A product beyond the 64-bit integer range (or NaN) truncates to 0.
std::int64_t TruncateToInt64(double v) {
  if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
  return static_cast<std::int64_t>(v);
}

}  // namespace

void guMatrixIdentityF(float mf[4][4]) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) mf[r][c] = (r == c) ? 1.0f : 0.0f;
  }
}

// Sums into a local matrix, so result may be the same array as a or b; guRotateMatrixF depends on
// that. A null input leaves result untouched.
void guMatrixConcatF(const float a[4][4], const float b[4][4], float result[4][4]) {
  if (a == nullptr || b == nullptr) return;
  float out[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += static_cast<double>(a[r][k]) * b[k][c];
      out[r][c] = static_cast<float>(sum);
    }
  }
  std::memcpy(result, out, sizeof out);
}

void guFrustumF(float mf[4][4], float left, float right, float bottom, float top, float nearPlane, float farPlane) {
  // Equal bounds would divide by zero. Such input, or a NaN, prints the message and leaves mf as
  // the caller had it.
  if (left == right || bottom == top || nearPlane == farPlane || std::isnan(left) || std::isnan(right) ||
      std::isnan(bottom) || std::isnan(top) || std::isnan(nearPlane) || std::isnan(farPlane)) {
    std::printf("Error: guFrustumF(): unable to compute matrix\n");
    std::fflush(stdout);
    return;
  }
  const float width = right - left;
  const float height = top - bottom;
  const float depth = farPlane - nearPlane;
  const double n = nearPlane;
  const double f = farPlane;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) mf[r][c] = 0.0f;
  }
  mf[0][0] = static_cast<float>(2.0 * n / width);
  mf[1][1] = static_cast<float>(2.0 * n / height);
  mf[2][0] = static_cast<float>((static_cast<double>(right) + left) / width);
  mf[2][1] = static_cast<float>((static_cast<double>(top) + bottom) / height);
  mf[2][2] = static_cast<float>(-(f + n) / depth);
  // Makes w equal to -z, so the divide by w shrinks distant points. Depth then runs from -1 at the
  // near plane to 1 at the far plane: with planes 1 and 3 the two depth terms are -2 and -3, and z
  // = -3 gives (6 - 3) / 3 = 1.
  mf[2][3] = -1.0f;
  mf[3][2] = static_cast<float>(-2.0 * f * n / depth);
}

void guPerspectiveMatrixF(float mf[4][4], std::uint16_t* perspNorm, float fovy, float aspect, float nearPlane,
                          float farPlane) {
  // The angle is in degrees and spans the full height, so half of it gives the top edge: 90
  // degrees with the near plane at 1 gives top 1, and an aspect of 2 gives right 2.
  const double top = nearPlane * std::tan(fovy * kHalfDegreesToRadians);
  const double right = aspect * top;
  guFrustumF(mf, static_cast<float>(-right), static_cast<float>(right), static_cast<float>(-top),
             static_cast<float>(top), nearPlane, farPlane);
  if (perspNorm != nullptr) *perspNorm = 1;
}

void guLookAtMatrixF(float mf[4][4], float xEye, float yEye, float zEye, float xAt, float yAt, float zAt, float xUp,
                     float yUp, float zUp) {
  const double eye[3] = {xEye, yEye, zEye};
  const double at[3] = {xAt, yAt, zAt};
  const double up[3] = {xUp, yUp, zUp};
  double right[3];
  double upOut[3];
  double look[3];
  // No substitute up is chosen here, so the caller's up must not be parallel to the viewing
  // direction, or the right and up columns carry no usable direction.
  LookAtFrame(eye, at, up, right, upOut, look, false);
  LookAt(mf, eye, right, upOut, look);
}

void guLookAtReflectMatrixF(float mf[4][4], GuLookAt* lookAt, float xEye, float yEye, float zEye, float xAt,
                            float yAt, float zAt, float xUp, float yUp, float zUp) {
  // The matrix has to be built first: its right and up columns are what gets packed into the two
  // direction entries.
  guLookAtMatrixF(mf, xEye, yEye, zEye, xAt, yAt, zAt, xUp, yUp, zUp);
  for (int i = 0; i < 3; ++i) {
    lookAt->l[0].dir[i] = static_cast<std::int8_t>(PackNormalByte(mf[i][0]));
    lookAt->l[1].dir[i] = static_cast<std::int8_t>(PackNormalByte(mf[i][1]));
  }
}

void guHiliteAnglesF(float mf[4][4], GuLookAt* lookAt, GuHilite* hilite, float xEye, float yEye, float zEye,
                     float xAt, float yAt, float zAt, float xUp, float yUp, float zUp, float xl1, float yl1,
                     float zl1, float xl2, float yl2, float zl2, std::int32_t textureWidth,
                     std::int32_t textureHeight) {
  guLookAtReflectMatrixF(mf, lookAt, xEye, yEye, zEye, xAt, yAt, zAt, xUp, yUp, zUp);
  double l1[3] = {xl1, yl1, zl1};
  double l2[3] = {xl2, yl2, zl2};
  // Unit length matters because asin accepts only -1 to 1. A zero light vector stays zero, and
  // both its angles then come out as 0, the centre position.
  Normalize(l1);
  Normalize(l2);
  const double right[3] = {mf[0][0], mf[1][0], mf[2][0]};
  const double up[3] = {mf[0][1], mf[1][1], mf[2][1]};
  const double look[3] = {mf[0][2], mf[1][2], mf[2][2]};
  // Very close to -1 / pi, so half a turn shifts the first highlight by 256. A light along look
  // gives x1 = 256; one along right has the angle pi / 2 and gives 256 + 128 = 384. The second
  // highlight uses four times the texture size instead of 256.
  constexpr double k = -0.3183099524062959;
  const double w4 = 4.0 * textureWidth;
  const double h4 = 4.0 * textureHeight;
  hilite->x1 = static_cast<std::int32_t>(256 - TruncateToInt64(256.0 * k * std::atan2(Dot(l1, right), Dot(l1, look))));
  hilite->y1 = static_cast<std::int32_t>(256 - TruncateToInt64(256.0 * k * std::asin(Dot(l1, up))));
  hilite->x2 = static_cast<std::int32_t>(static_cast<std::int64_t>(w4) -
                                         TruncateToInt64(w4 * k * std::atan2(Dot(l2, right), Dot(l2, look))));
  hilite->y2 = static_cast<std::int32_t>(static_cast<std::int64_t>(h4) - TruncateToInt64(h4 * k * std::asin(Dot(l2, up))));
}

void guRotateMatrixF(float mf[4][4], float angle, float x, float y, float z) {
  auto none = [](float v) { return v == 0.0f || std::isnan(v); };
  // Only an axis with no usable component at all yields the identity; one nonzero component is
  // enough to go on.
  if (none(x) && none(y) && none(z)) {
    guMatrixIdentityF(mf);
    return;
  }
  const double eye[3] = {x, y, z};
  const double at[3] = {0.0, 0.0, 0.0};
  // Shifting the components round gives an up vector parallel to the axis only when x, y and z are
  // equal. The substitute in LookAtFrame covers that case.
  const double up[3] = {y, z, x};
  double right[3];
  double upOut[3];
  double look[3];
  LookAtFrame(eye, at, up, right, upOut, look, true);
  float a[4][4];
  LookAt(a, eye, right, upOut, look);
  // The axis was passed as an eye only for its direction. Without the translation a is a pure
  // rotation, so its transpose b undoes it.
  a[3][0] = a[3][1] = a[3][2] = 0.0f;
  float b[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) b[r][c] = a[c][r];
  }
  const double theta = angle * kDegreesToRadians;
  float rot[4][4];
  guMatrixIdentityF(rot);
  rot[0][0] = rot[1][1] = static_cast<float>(std::cos(theta));
  rot[0][1] = static_cast<float>(std::sin(theta));
  rot[1][0] = -rot[0][1];
  // Turns the axis onto z, rotates about z, then turns back. A positive angle takes x towards y:
  // 90 degrees about z moves (1, 0, 0) to (0, 1, 0).
  guMatrixConcatF(a, rot, mf);
  guMatrixConcatF(mf, b, mf);
}

void guScaleMatrixF(float mf[4][4], float x, float y, float z) {
  guMatrixIdentityF(mf);
  mf[0][0] = x;
  mf[1][1] = y;
  mf[2][2] = z;
}

// Order matters when this is combined with a scale: x = 1 scaled by 2 and then moved by 5 ends at
// 7, but moved first and then scaled it ends at 12.
void guTranslateMatrixF(float mf[4][4], float x, float y, float z) {
  guMatrixIdentityF(mf);
  mf[3][0] = x;
  mf[3][1] = y;
  mf[3][2] = z;
}

}  // namespace brackwind
