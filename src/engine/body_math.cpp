/*
 * Advances rigid bodies by one time step and supplies the rotation algebra around that.
 * Accelerations change velocity and spin, spin and rotation give the quaternion's rate, and the
 * state step then uses velocity and rate to move the body; the rate is not refreshed by the step
 * itself, so callers must keep that order. Quaternions and matrices convert both ways, with a
 * matrix's first three rows being the body's axes in world coordinates. Many routines build their
 * result in a local array and copy it out last.
 */
#include "engine/body_math.h"

#include <cmath>
#include <cstring>

#include "engine/engine_math.h"

namespace brackwind {

namespace {

// Running sum of double products, rounded to f32 after each term.
struct RoundedSum {
  float value = 0.0f;
  // A product of two f32 values is exact in double, so precision is lost in the addition and the
  // rounding to f32, not in the product.
  void Add(float a, float b) { value = static_cast<float>(static_cast<double>(value) + static_cast<double>(a) * b); }
  void Add(float a) { value = static_cast<float>(static_cast<double>(value) + a); }
};

}  // namespace

// Position, rotation and rotationRate stay as they are. After this changes spin, the stored rate
// is out of date until UpdateRotationRate runs.
void IntegrateVelocities(BodyState& state, const float linearAccel[3], const float angularAccel[3], float dt) {
  for (int i = 0; i < 3; ++i) {
    RoundedSum v;
    v.Add(state.velocity[i]);
    v.Add(linearAccel[i], dt);
    state.velocity[i] = v.value;
    RoundedSum w;
    w.Add(state.spin[i]);
    w.Add(angularAccel[i], dt);
    state.spin[i] = w.value;
  }
}

// Spin stands on the left of the product, so it is taken in world axes. With rotation (1, 0, 0, 0)
// and spin (0, 0, 2) the rate is (0, 0, 0, 1).
void UpdateRotationRate(BodyState& state) {
  const double hx = 0.5 * state.spin[0];
  const double hy = 0.5 * state.spin[1];
  const double hz = 0.5 * state.spin[2];
  const double w = state.rotation[0];
  const double x = state.rotation[1];
  const double y = state.rotation[2];
  const double z = state.rotation[3];
  state.rotationRate[0] = static_cast<float>(-hx * x - hy * y - hz * z);
  state.rotationRate[1] = static_cast<float>(w * hx + hy * z - hz * y);
  state.rotationRate[2] = static_cast<float>(w * hy + hz * x - hx * z);
  state.rotationRate[3] = static_cast<float>(w * hz + hx * y - hy * x);
}

void IntegrateBodyState(BodyState& dst, const BodyState& src, float dt) {
  // Working on a copy carries over the fields that do not change and lets dst be src.
  BodyState out = src;
  for (int i = 0; i < 3; ++i) {
    RoundedSum p;
    p.Add(src.position[i]);
    p.Add(src.velocity[i], dt);
    out.position[i] = p.value;
  }
  for (int i = 0; i < 4; ++i) {
    RoundedSum q;
    q.Add(src.rotation[i]);
    q.Add(src.rotationRate[i], dt);
    out.rotation[i] = q.value;
  }
  // Adding the rate lengthens the quaternion: (1, 0, 0, 0) plus (0, 0, 0, 0.1) has a squared
  // length of 1.01. Without this the error would grow with each step and scale the matrix made
  // from it.
  QuaternionNormalize(out.rotation);
  dst = out;
}

void QuaternionMultiply(float dst[4], const float a[4], const float b[4]) {
  // All eight components are read before the first write, which is what allows dst to be a or b.
  const double aw = a[0], ax = a[1], ay = a[2], az = a[3];
  const double bw = b[0], bx = b[1], by = b[2], bz = b[3];
  dst[0] = static_cast<float>(aw * bw - ax * bx - ay * by - az * bz);
  dst[1] = static_cast<float>(aw * bx + ax * bw + ay * bz - az * by);
  dst[2] = static_cast<float>(aw * by - ax * bz + ay * bw + az * bx);
  dst[3] = static_cast<float>(aw * bz + ax * by - ay * bx + az * bw);
}

void QuaternionNormalize(float q[4]) {
  double sum = 0.0;
  for (int i = 0; i < 4; ++i) sum += static_cast<double>(q[i]) * q[i];
  const float s = static_cast<float>(sum);
  // The test is on the rounded sum, so components near 1e-23, whose squares vanish in f32, are
  // left unscaled as well.
  if (s == 0.0f) return;
  const float r = static_cast<float>(1.0 / std::sqrt(static_cast<double>(s)));
  for (int i = 0; i < 4; ++i) q[i] = q[i] * r;
}

// Expects a unit quaternion, since another length would scale the three axes by its square. For a
// quarter turn about z, w and z are both 0.7071 and the first row becomes (0, 1, 0).
void QuaternionToMatrix(float dst[16], const BodyState& state) {
  const float w = state.rotation[0], x = state.rotation[1], y = state.rotation[2], z = state.rotation[3];
  const float m[16] = {
      w * w + x * x - y * y - z * z, 2 * w * z + 2 * x * y, 2 * x * z - 2 * w * y, 0.0f,
      2 * x * y - 2 * w * z, w * w - x * x + y * y - z * z, 2 * w * x + 2 * y * z, 0.0f,
      2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, w * w - x * x - y * y + z * z, 0.0f,
      state.position[0], state.position[1], state.position[2], 1.0f,
  };
  std::memcpy(dst, m, sizeof m);
}

// Each branch computes the quaternion times four times one of its own components, and the
// normalisation removes that common factor. The first gives 4ww, 4wx, 4wy and 4wz, so the identity
// yields (4, 0, 0, 0) and then (1, 0, 0, 0).
void MatrixToQuaternion(const float m[16], float dst[4]) {
  auto e = [m](int r, int c) { return m[r * 4 + c]; };
  float q[4];
  // The sign tests pick a branch whose squared term is at least 1 apart from rounding, so the
  // normalisation does not work from a nearly zero quaternion.
  if (e(0, 0) >= 0.0f) {
    if (e(1, 1) + e(2, 2) >= 0.0f) {
      q[0] = static_cast<float>(static_cast<double>(e(0, 0)) + e(1, 1) + e(2, 2) + 1.0);
      q[1] = e(1, 2) - e(2, 1);
      q[2] = e(2, 0) - e(0, 2);
      q[3] = e(0, 1) - e(1, 0);
    } else {
      q[0] = static_cast<float>(static_cast<double>(e(1, 2)) - e(2, 1));
      // Here x is the large component. A half turn about x has the diagonal 1, -1, -1, which gives
      // 4 here and zeros elsewhere.
      q[1] = e(0, 0) + 1.0f - e(1, 1) - e(2, 2);
      q[2] = e(0, 1) + e(1, 0);
      q[3] = e(2, 0) + e(0, 2);
    }
  } else {  // also a NaN in m00
    if (e(1, 1) - e(2, 2) >= 0.0f) {
      q[0] = static_cast<float>(static_cast<double>(e(2, 0)) - e(0, 2));
      q[1] = e(1, 0) + e(0, 1);
      // The same with y as the large component; the last branch does it for z.
      q[2] = 1.0f - e(0, 0) + e(1, 1) - e(2, 2);
      q[3] = e(2, 1) + e(1, 2);
    } else {
      q[0] = static_cast<float>(static_cast<double>(e(0, 1)) - e(1, 0));
      q[1] = e(2, 0) + e(0, 2);
      q[2] = e(2, 1) + e(1, 2);
      q[3] = 1.0f - e(0, 0) - e(1, 1) + e(2, 2);
    }
  }
  QuaternionNormalize(q);
  std::memcpy(dst, q, sizeof q);
}

void SkewMatrix(float dst[9], const float v[3]) {
  // For v = (0, 0, 1) the product with (1, 0, 0) is (0, 1, 0), as z x x = y.
  const float m[9] = {0.0f, -v[2], v[1], v[2], 0.0f, -v[0], -v[1], v[0], 0.0f};
  std::memcpy(dst, m, sizeof m);
}

void Matrix3FromMatrix4(float dst[9], const float m[16]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) dst[r * 3 + c] = m[r * 4 + c];
  }
}

// The body axes become columns, so the result times a body vector gives world axes. The
// untransposed copy goes the other way, from world to body.
void TransposeMatrix3Of4(float dst[9], const float m[16]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) dst[r * 3 + c] = m[c * 4 + r];
  }
}

// m is read again after transposed is written, so neither output may overlap it.
void SplitMatrix3Of4(float transposed[9], float straight[9], const float m[16]) {
  TransposeMatrix3Of4(transposed, m);
  Matrix3FromMatrix4(straight, m);
}

void Matrix3TimesVector(float dst[3], const float m[9], const float v[3]) {
  float out[3];
  for (int r = 0; r < 3; ++r) {
    RoundedSum s;
    for (int k = 0; k < 3; ++k) s.Add(m[r * 3 + k], v[k]);
    out[r] = s.value;
  }
  std::memcpy(dst, out, sizeof out);
}

void Matrix3Multiply(float dst[9], const float a[9], const float b[9]) {
  float out[9];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      RoundedSum s;
      for (int k = 0; k < 3; ++k) s.Add(a[r * 3 + k], b[k * 3 + c]);
      out[r * 3 + c] = s.value;
    }
  }
  std::memcpy(dst, out, sizeof out);
}

// Elements are handled one by one, so dst may be a or b.
void Matrix3Subtract(float dst[9], const float a[9], const float b[9]) {
  for (int i = 0; i < 9; ++i) dst[i] = a[i] - b[i];
}

void SolveMatrix3(float dst[3], const float m[9], const float v[3]) {
  auto e = [m](int r, int c) { return static_cast<double>(m[r * 3 + c]); };
  // Adjugate rows (the cofactors transposed).
  const double adj[3][3] = {
      {e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1), e(0, 2) * e(2, 1) - e(0, 1) * e(2, 2), e(0, 1) * e(1, 2) - e(0, 2) * e(1, 1)},
      {e(1, 2) * e(2, 0) - e(1, 0) * e(2, 2), e(0, 0) * e(2, 2) - e(0, 2) * e(2, 0), e(0, 2) * e(1, 0) - e(0, 0) * e(1, 2)},
      {e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0), e(0, 1) * e(2, 0) - e(0, 0) * e(2, 1), e(0, 0) * e(1, 1) - e(0, 1) * e(1, 0)},
  };
  // Expands along the first row; the first column of the adjugate holds that row's cofactors.
  const double det = e(0, 0) * adj[0][0] + e(0, 1) * adj[1][0] + e(0, 2) * adj[2][0];
  // NaN needs its own test because it compares unequal to zero.
  if (det == 0.0 || std::isnan(det)) {
    dst[0] = dst[1] = dst[2] = 0.0f;
    return;
  }
  const double inv = 1.0 / det;
  float out[3];
  for (int r = 0; r < 3; ++r) {
    // For a diagonal of 2, 4, 5 and v = (2, 4, 5), det is 40 and each numerator is 40, so the
    // answer is (1, 1, 1).
    const double numerator = adj[r][0] * v[0] + adj[r][1] * v[1] + adj[r][2] * v[2];
    out[r] = static_cast<float>(numerator * inv);
  }
  std::memcpy(dst, out, sizeof out);
}

// Adds up the matrix rows weighted by v, so (1, 0, 0) returns the forward row.
void RotateToWorld(float dst[3], const float m[16], const float v[3]) {
  float out[3];
  for (int c = 0; c < 3; ++c) {
    RoundedSum s;
    for (int k = 0; k < 3; ++k) s.Add(v[k], m[k * 4 + c]);
    out[c] = s.value;
  }
  std::memcpy(dst, out, sizeof out);
}

// Takes the dot product of v with each row, which undoes RotateToWorld as long as the rows are
// perpendicular unit vectors.
void RotateToLocal(float dst[3], const float m[16], const float v[3]) {
  float out[3];
  for (int r = 0; r < 3; ++r) {
    RoundedSum s;
    for (int k = 0; k < 3; ++k) s.Add(m[r * 4 + k], v[k]);
    out[r] = s.value;
  }
  std::memcpy(dst, out, sizeof out);
}

void TransformToWorld(float dst[3], const float m[16], const float v[3]) {
  float out[3];
  RotateToWorld(out, m, v);
  for (int c = 0; c < 3; ++c) dst[c] = out[c] + m[12 + c];
}

void MakeScaledInverse(const float m[16], float dst[16], const float s[3]) {
  float out[16];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i * 4 + j] = m[j * 4 + i] * s[j];
    out[i * 4 + 3] = 0.0f;
  }
  const float tx = m[12], ty = m[13], tz = m[14];
  // The columns already carry the scale, so this must follow the loop above. With identity axes, t
  // = (10, 0, 0) and scales of 2, the term is -20, and the point (11, 0, 0) maps to 22 - 20 = 2.
  for (int j = 0; j < 3; ++j) out[12 + j] = -(tx * out[j] + ty * out[4 + j] + tz * out[8 + j]);
  out[15] = 1.0f;
  std::memcpy(dst, out, sizeof out);
}

void NormalizeUnchecked(float v[3]) {
  const float length = VecLength(v);
  if (length == 0.0f) return;
  const float inv = 1.0f / length;
  for (int i = 0; i < 3; ++i) v[i] = v[i] * inv;
}

void SetForcePoint(ForcePoint* point, float fx, float fy, float fz, float px, float py, float pz, std::int32_t kind) {
  point->force[0] = fx;
  point->force[1] = fy;
  point->force[2] = fz;
  point->point[0] = px;
  point->point[1] = py;
  point->point[2] = pz;
  point->kind = kind;
}

WeatherVectorBlock weatherVectorBlocks[2];
std::int32_t weatherVectorCount = 0;

void FillRandomVectors() {
  weatherVectorCount = 512;
  for (WeatherVectorBlock& block : weatherVectorBlocks) {
    for (WeatherParticle& triple : block.triples) {
      // Separate statements fix the order of the draws, which a given random sequence needs to
      // produce the same table. The low 16 bits are read as signed: 0xFFFF becomes -1.
      triple.x = static_cast<std::int16_t>(EngineRandom() & 0xFFFFu);
      triple.y = static_cast<std::int16_t>(EngineRandom() & 0xFFFFu);
      triple.z = static_cast<std::int16_t>(EngineRandom() & 0xFFFFu);
    }
  }
}

}  // namespace brackwind
