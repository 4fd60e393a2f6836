#pragma once
// Floating-point 4x4 matrix builders in the style of the console's graphics
// utility library. A matrix is mf[row][column] in the row-vector convention:
// a point (x, y, z, 1) multiplies on the left, rows 0 to 2 are the axes and
// row 3 the translation; a x b applies a first. Angles are in degrees. None of
// them allocates.
#include <cstdint>

namespace brackwind {

// One light of a look-at record; only dir (offset 8) is written here.
struct GuLight {
  std::uint8_t col[3];
  std::uint8_t pad1;
  std::uint8_t colc[3];
  std::uint8_t pad2;
  std::int8_t dir[3];
  std::uint8_t pad3;
  std::uint8_t pad4[4];
};
static_assert(sizeof(GuLight) == 16);

struct GuLookAt {
  GuLight l[2];
};

struct GuHilite {
  std::int32_t x1, y1, x2, y2;
};

void guMatrixIdentityF(float mf[4][4]);
// result = a x b, each element summed in double and rounded once; result may
// alias a or b. Nothing happens when a or b is null.
void guMatrixConcatF(const float a[4][4], const float b[4][4], float result[4][4]);
// Fails (prints "Error: guFrustumF(): unable to compute matrix" on standard
// output and leaves mf as it was) when left = right, bottom = top, near = far
// or an argument is NaN.
void guFrustumF(float mf[4][4], float left, float right, float bottom, float top, float nearPlane, float farPlane);
// guFrustumF over the symmetric frustum of fovy (degrees) and aspect;
// *perspNorm is set to 1 in every case.
void guPerspectiveMatrixF(float mf[4][4], std::uint16_t* perspNorm, float fovy, float aspect, float nearPlane,
                          float farPlane);
void guLookAtMatrixF(float mf[4][4], float xEye, float yEye, float zEye, float xAt, float yAt, float zAt, float xUp,
                     float yUp, float zUp);
void guLookAtReflectMatrixF(float mf[4][4], GuLookAt* lookAt, float xEye, float yEye, float zEye, float xAt,
                            float yAt, float zAt, float xUp, float yUp, float zUp);
void guHiliteAnglesF(float mf[4][4], GuLookAt* lookAt, GuHilite* hilite, float xEye, float yEye, float zEye,
                     float xAt, float yAt, float zAt, float xUp, float yUp, float zUp, float xl1, float yl1,
                     float zl1, float xl2, float yl2, float zl2, std::int32_t textureWidth,
                     std::int32_t textureHeight);
// Right-handed rotation by angle degrees about the axis (x, y, z); the
// identity when every component is 0 or NaN.
void guRotateMatrixF(float mf[4][4], float angle, float x, float y, float z);
void guScaleMatrixF(float mf[4][4], float x, float y, float z);
void guTranslateMatrixF(float mf[4][4], float x, float y, float z);

}  // namespace brackwind
