#pragma once
// The track path: a graph of nodes, each with a run of path records, and the
// walkers that move along it.
//
// Layout (host order, after the track loader has swapped and relocated it):
// a TrackNode header of 24 bytes followed directly by segmentCount + 2
// PathPoint records. Segment i of a node runs from the centre of record i + 1
// to that of record i + 2; records 0 and n + 1 lie before the first and after
// the last segment, so segment -1 exists for every node. The references are
// anchor offsets (0 = none). A node whose flags have bit 0 set is closed:
// walkers follow its alternative instead.
#include <cstdint>

namespace brackwind {

struct PathPoint {
  float left[3];
  float centre[3];
  float right[3];
  float distanceToGo;  // decreasing along the direction of travel
};
static_assert(sizeof(PathPoint) == 40);

struct TrackNode {
  std::int32_t next;         // anchor offset of the next node
  std::int32_t alternative;  // taken instead while this node is closed
  std::int32_t reference8;
  std::int32_t reference12;
  std::uint8_t box[4];  // sector-grid box: first column, first row, last column, last row
  std::uint16_t segmentCount;
  std::uint16_t flags;  // bit 0 closed; bit 15 a mark used while loading

  PathPoint* Points() { return reinterpret_cast<PathPoint*>(this + 1); }
  const PathPoint* Points() const { return reinterpret_cast<const PathPoint*>(this + 1); }
  const PathPoint& Point(int index) const { return Points()[index]; }
};
static_assert(sizeof(TrackNode) == 24);

inline constexpr std::uint16_t kTrackNodeClosed = 0x0001;

struct CheckpointLine {
  float first[2];
  float second[2];
  std::uint32_t word;
};
static_assert(sizeof(CheckpointLine) == 20);

// What the walkers write.
struct PathResult {
  float point[3];
  const TrackNode* node;
  std::int32_t segment;
  std::int32_t checkpoints;
  std::int32_t laps;
};
extern PathResult pathResult;

// The checkpoint lines PlaceAtDistance counts; the track loader sets them.
void SetPathCheckpointLines(const CheckpointLine* lines, std::int32_t count);

// The node a walker really enters at `node`: the alternatives of closed nodes
// followed; null when a reference on the way is null.
const TrackNode* EnterTrackNode(const TrackNode* node);

// From the point that lies the fraction of segment's length before the
// segment's end, moves distance along the path; writes point, node and
// segment of pathResult (nothing when the path ends first).
void AdvanceAlongPath(const TrackNode* node, std::int32_t segment, float fraction, float distance);
// The point at distance from the start of segment 0 of node, counting the
// checkpoint lines passed from 0 (line 1 first; crossing line 0 completes a
// lap). Writes all of pathResult; when the path ends first, only the counts.
void PlaceAtDistance(const TrackNode* node, float distance);

// The smoothed path frame of a vehicle (fields of its record, in this order).
struct PathFrame {
  float pathPosition[3];
  float pathForward[3];
  float pathSide[3];
  float pathUp[3];  // kept from call to call; (0, 0, 1) after a reset
  float lateralDistance;
  float pathOffset[3];
  float lateralOffset;  // positive to the left of the path
};

// Recomputes the frame of a vehicle at position in segment `segment` of
// `section`: a cubic Hermite curve between the midpoints of the two segments
// around the vehicle. At a node without a next node the segment before is
// used instead of the one after.
void UpdatePathFrame(PathFrame& frame, const TrackNode* section, std::int32_t segment, const float position[3]);

}  // namespace brackwind
