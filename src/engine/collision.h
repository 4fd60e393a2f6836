#pragma once
// Contact of the vehicles with the world: the wheel rays that find the
// ground under each wheel, the spring, damper, drag and traction forces they
// give and the summing of a body's forces; and the collision pass that
// advances a body in substeps of 1/120 s against the track's triangles and
// the other cars, with impulses, push-back and the impact values the damage
// and sound code read.
#include <cstdint>

#include "engine/vehicle.h"

namespace brackwind {

inline constexpr float kCollisionSubstep = 0.008333334f;

// ---- Wheel rays and ground contact ---------------------------------------------

// One wheel's ray down the body's vertical axis; returns the ray parameter
// (100 when nothing was hit) and sets the wheel's ground, surface and plane.
float CastWheelRay(RigidBody& body, RigidBody& wheel);
// All four wheels: ground, travel (minus the parameter) and hang.
void CastWheelRays(RigidBody& body);
// Spring force of every wheel into its corner of the first force list;
// counts the wheels' contact and raises the landing flag.
void UpdateWheelSprings(RigidBody& body, ForcePoint* corners[4]);
// Damper force of every wheel into its corner of the second force list.
void UpdateWheelDampers(RigidBody& body, ForcePoint* corners[4]);
void ApplyBodyDrag(const RigidBody& body, ForcePoint& node);
// Velocity of a wheel's attachment point in the body frame.
void WheelPointVelocity(float out[3], const RigidBody& body, const RigidBody& wheel);
void UpdateWheelTraction(RigidBody& body, RigidBody& wheel, float& axleForce, const std::uint8_t& gripFlag, float dt);
// Sums the body's and the wheels' forces into linearAccel and angularAccel.
void AccumulateBodyForces(RigidBody& body);

// The lengthwise grip of a sliding axle by car class, weather row and
// surface, of the track's physics set.
float TractionGrip(int carClass, int weatherRow, int surface);

// ---- Collisions -------------------------------------------------------------------

// The collision pass of one vehicle for one step: advances the body's
// scratch state into its backup state in four substeps.
void StepVehicleCollisions(Vehicle& vehicle, RigidBody& body);
bool CollideBodyWithWorld(RigidBody& body, const float unitTransform[16]);
void CollideVehicles();
void ApplyVehicleContact(Vehicle& vehicle, const float commonVelocity[3], const float contactDirection[3],
                         const float impulseNormal[3]);
int ApplyContactImpulse(RigidBody& body, const float contactPoint[3], const float normal[3], bool notUpright,
                        float extra);
int ReflectBodyVelocity(RigidBody& body, const float normal[3], bool notUpright);
// Separating-axis test of two oriented boxes: rotation[i][k] is A's axis i
// dotted with B's axis k, translation is B to A in A's frame... (A's centre
// minus B's, in A's axes).
bool BoxesOverlap(const float rotation[3][3], const float translation[3], const float halfA[3], const float halfB[3]);
bool TriangleTouchesUnitCube(const float vertices[3][3], const float normal[3]);
int ApplyRollAssist(RigidBody& body);
// Raises the damage image level of a zone or of a neighbour below 3.
void BumpNeighbourSlot(int zone, int other, std::int32_t counters[8]);
void BumpSlot(int index, int other, std::int32_t counters[8]);

}  // namespace brackwind
