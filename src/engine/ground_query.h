#pragma once
// Questions about the ground of the loaded track: its height under a point,
// the way it faces, its surface, the instances that own it and the values
// the track lists for it, and which ground triangles may touch a collision
// body; and the iteration of the instance grid for the race view.
//
// Sectors are the 32 x 32 cells of the track's grids. A cache of four
// sectors keeps the planes of their ground triangles, so that the many
// queries of one race step reuse them; a slot holds at most 150 planes and
// the collision candidates come from a pool of 200 nodes. A sector with more
// triangles, or a gathering with more candidates, keeps what fits and is
// reported once with a warning.
#include <cstdint>

#include "engine/track.h"

namespace brackwind {

inline constexpr int kSectorSlots = 4;
inline constexpr int kSectorPlanes = 150;
inline constexpr int kGroundCandidates = 200;
inline constexpr int kGroundOwners = 32;
inline constexpr int kGroundListValues = 32;
inline constexpr float kNoGroundHeight = 100.0f;

struct GroundPlane {
  float normal[3];
  float d;  // normal . p + d is the signed distance of p
  const TrackVertex* corners[3];
  std::uint16_t triangle;
  std::uint8_t surface;  // the triangle's surface byte AND 7
};

struct GroundCandidate {
  const GroundPlane* plane;
  GroundCandidate* next;
};

struct SectorSlot {
  std::uint16_t key;
  std::uint16_t count;
  std::uint32_t stamp;
  GroundPlane planes[kSectorPlanes];
};

struct SectorCache {
  SectorSlot slots[kSectorSlots];
  std::uint32_t stamp;
  GroundCandidate candidates[kGroundCandidates];
  GroundCandidate* head;
  GroundCandidate* cursor;  // the next free node, set by the collision code
};
extern SectorCache sectorCache;

// Set when a race loads cleared, toggled once per race step: the candidate
// gathering walks a sector's planes backwards while it is set.
extern std::int32_t stepParity;

void ResetSectorCache();
// The slot (0..3) holding the planes of the point's sector.
int GetSectorIndex(float x, float y);

// Cell iterators: count x 65536 + index of the next item.
std::uint32_t GetGroundCellItems(float x, float y);
std::uint16_t NextGroundCellItem(std::uint32_t* iterator);
std::uint32_t GetCellItems(std::uint32_t column, std::uint32_t row);
std::uint16_t NextCellItem(std::uint32_t* iterator);

// The ground under a query point. outPoint (z only) and outNormal may be
// null; owners and list receive up to 32 values each. The owner count is
// always 1. Returns the number of ground hits. clearance (z above the
// ground) is written only with an out point and a hit.
int QueryGround(float* outPoint, float* outNormal, const float query[3], std::uint16_t owners[kGroundOwners],
                int* ownerCount, std::uint16_t list[kGroundListValues], int* listCount, float* clearance,
                int* triangle);
// The point's height above the ground (up to 2 units either way), or 100.
float GetGroundHeight(const float point[3]);

int IsPointInTriangle(const float point[3], const TrackVertex& q0, const TrackVertex& q1, const TrackVertex& q2,
                      const GroundPlane& plane);
int IsPointInTriangleProjected(const GroundPlane& plane, const float point[3]);

// Starts a gathering: the cursor at the start of the pool, the list empty.
void ResetGroundCandidates();
// Pushes every plane of the body's sector whose triangle, moved by the
// matrix into the collision code's unit space, touches the unit cube onto
// the candidate list; returns the number pushed.
int GatherGroundCandidates(const float position[3], const float matrix[16]);

}  // namespace brackwind
