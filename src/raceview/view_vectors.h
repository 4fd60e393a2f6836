#pragma once
// The double-precision 3-vectors in which the race view works out its
// cameras, lights and car placement. The engine's matrices are row-major
// floats: a row is an axis (0 forward, 1 left, 2 up) or, row 3, the
// position. The camera, the lights and the cars must agree on this maths,
// so there is one copy of it.
#include <array>
#include <cmath>

namespace brackwind {

using Vec3d = std::array<double, 3>;

inline Vec3d MatrixRow(const float* matrix, int row) {
  return {matrix[4 * row], matrix[4 * row + 1], matrix[4 * row + 2]};
}
inline Vec3d Sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3d Neg(const Vec3d& a) { return {-a[0], -a[1], -a[2]}; }
inline double Dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3d Cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline bool IsZero(const Vec3d& a) { return a[0] == 0.0 && a[1] == 0.0 && a[2] == 0.0; }
// Unit length; a vector without a length (zero, or not a number) is
// returned as it is rather than divided into NaNs.
inline Vec3d Normalise(const Vec3d& a) {
  const double length = std::sqrt(Dot(a, a));
  if (!(length > 0.0)) return a;
  return {a[0] / length, a[1] / length, a[2] / length};
}
inline std::array<float, 3> ToFloat3(const Vec3d& a) {
  return {static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2])};
}

}  // namespace brackwind
