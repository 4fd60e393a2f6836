#pragma once
// Rigid-body and rotation maths of the vehicle physics and collision code,
// and the filling of the weather code's random vector tables.
//
// 3x3 matrices are float[9], row-major, used with column vectors where a
// routine says M . v; 4x4 matrices are float[16] as in engine_math.h (rows
// forward, left, up, position for a body). Quaternions are float[4] w, x, y,
// z. Unless a routine says so, dst must not be one of its inputs.
//
// Precision: in the vector routines (Matrix3TimesVector, RotateToWorld,
// RotateToLocal, TransformToWorld, Matrix3Multiply, IntegrateVelocities,
// IntegrateBodyState) each product is formed in double from f32 values and
// the running sum is rounded to f32 after every term, starting from 0.
#include <cstdint>

namespace brackwind {

// One body's state, 17 floats.
struct BodyState {
  float position[3];
  float velocity[3];
  float rotation[4];      // quaternion w, x, y, z
  float spin[3];          // angular velocity
  float rotationRate[4];  // quaternion derivative
};
static_assert(sizeof(BodyState) == 17 * sizeof(float));

// One force on a body, linked into fixed lists.
struct ForcePoint {
  ForcePoint* next;
  std::int32_t kind;  // 0 world axes; 1 body frame at a body point
  float force[3];
  float point[3];
};

// velocity += linearAccel x dt; spin += angularAccel x dt (the accelerations
// of the body that owns the state).
void IntegrateVelocities(BodyState& state, const float linearAccel[3], const float angularAccel[3], float dt);
// rotationRate = 0.5 x (0, spin) (x) rotation, in double.
void UpdateRotationRate(BodyState& state);
// dst position = src position + velocity x dt; dst rotation = normalised
// (src rotation + rotationRate x dt); the rest copied. dst may be src.
void IntegrateBodyState(BodyState& dst, const BodyState& src, float dt);
// dst = a (x) b in double; dst may be a or b.
void QuaternionMultiply(float dst[4], const float a[4], const float b[4]);
// q / |q| (sum of squares rounded to f32, reciprocal root rounded to f32).
// A zero quaternion stays zero.
void QuaternionNormalize(float q[4]);
// Rows from the rotation, fourth row the position, fourth column (0,0,0,1).
void QuaternionToMatrix(float dst[16], const BodyState& state);
// The rotation quaternion of the upper 3x3 of m (normalised).
void MatrixToQuaternion(const float m[16], float dst[4]);
// dst . w = v x w.
void SkewMatrix(float dst[9], const float v[3]);
void Matrix3FromMatrix4(float dst[9], const float m[16]);
void TransposeMatrix3Of4(float dst[9], const float m[16]);
void SplitMatrix3Of4(float transposed[9], float straight[9], const float m[16]);
void Matrix3TimesVector(float dst[3], const float m[9], const float v[3]);
void Matrix3Multiply(float dst[9], const float a[9], const float b[9]);
void Matrix3Subtract(float dst[9], const float a[9], const float b[9]);
// x with m . x = v by Cramer's rule in double; the zero vector when m is
// singular.
void SolveMatrix3(float dst[3], const float m[9], const float v[3]);
// v x upper 3x3 of m: a body direction in world axes.
void RotateToWorld(float dst[3], const float m[16], const float v[3]);
// (upper 3x3 of m) . v: a world direction in body axes.
void RotateToLocal(float dst[3], const float m[16], const float v[3]);
// v x upper 3x3 of m + the fourth row: a body point in world coordinates.
void TransformToWorld(float dst[3], const float m[16], const float v[3]);
// dst maps a world point p to ((p - t) . axis j) x s_j, t the fourth row.
void MakeScaledInverse(const float m[16], float dst[16], const float s[3]);
// v x (1 / |v|) without any care for precision; a zero vector stays zero.
void NormalizeUnchecked(float v[3]);
// Sets force, point and kind; the link stays.
void SetForcePoint(ForcePoint* point, float fx, float fy, float fz, float px, float py, float pz, std::int32_t kind);

// One particle of the weather's cloud: an offset from the camera in units
// of 1/16383.5, wrapping on overflow, so that the cloud is a small cube
// that tiles space around the camera.
struct WeatherParticle {
  std::int16_t x, y, z;
};
static_assert(sizeof(WeatherParticle) == 6);

// The weather code's random vector tables, one block a player view: two
// blocks of 3132 bytes, each 512 particles and 60 bytes that are not
// touched here, and the particle count.
struct WeatherVectorBlock {
  WeatherParticle triples[512];
  std::uint8_t rest[60];
};
static_assert(sizeof(WeatherVectorBlock) == 3132);
extern WeatherVectorBlock weatherVectorBlocks[2];
extern std::int32_t weatherVectorCount;
// Count 512; every x, y, z of both blocks in order takes the low 16 bits of
// the next EngineRandom value.
void FillRandomVectors();

}  // namespace brackwind
