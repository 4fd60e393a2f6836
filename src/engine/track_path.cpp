/*
 * Two walkers use up a distance segment by segment along the linked nodes and leave their answer
 * in the shared pathResult. They go from node to node through EnterTrackNode, which replaces
 * closed nodes with their alternatives. PlaceAtDistance also counts checkpoint lines, so
 * SetPathCheckpointLines must come first or the counts stay 0. UpdatePathFrame is separate: it
 * fits a smooth curve around a vehicle and writes only the caller's frame.
 */
#include "engine/track_path.h"

#include <cmath>

#include "engine/engine_math.h"
#include "engine/offset_anchor.h"

namespace brackwind {

// Both walkers overwrite this, so a caller must use or copy the result before the next walk. If
// the path ends early, the point, node and segment of an earlier walk remain.
PathResult pathResult{};

namespace {

// The array is borrowed, not copied, and must stay valid while PlaceAtDistance is in use.
const CheckpointLine* checkpointLines = nullptr;
std::int32_t checkpointLineCount = 0;

// Bounds the walk over a chain of closed nodes, which loaded data could make
// circular.
constexpr int kMaxAlternatives = 65536;
// Bounds a walk along the path: a distance far beyond any lap, or a path
// whose segments do not shorten the distance still to go, ends the walk as
// the end of the path would.
constexpr std::int64_t kMaxPathSegments = 1 << 20;

const TrackNode* Follow(std::int32_t offset) { return AnchorPointer<const TrackNode>(offset); }

// The length of segment i, taken from the stored distances and not from the centres: 500 and 480
// to go give 20.
float Remaining(const TrackNode* node, int i) {
  return node->Point(i + 1).distanceToGo - node->Point(i + 2).distanceToGo;
}

// Counts a crossing of the next expected checkpoint line by the piece from
// `from` to `to`.
void CountCheckpoint(const float from[3], const float to[3]) {
  if (checkpointLineCount == 0 || checkpointLines == nullptr) return;
  const std::int32_t k = (pathResult.checkpoints + 1) % checkpointLineCount;
  const CheckpointLine& line = checkpointLines[k];
  if (Intersect2D(line.second, line.first, from, to) != 0) {
    pathResult.checkpoints += 1;
    if (k == 0) pathResult.laps += 1;
  }
}

}  // namespace

void SetPathCheckpointLines(const CheckpointLine* lines, std::int32_t count) {
  checkpointLines = lines;
  // Storing 0 for a null or empty list switches counting off and keeps the modulus above from
  // being zero.
  checkpointLineCount = (lines != nullptr && count > 0) ? count : 0;
}

const TrackNode* EnterTrackNode(const TrackNode* node) {
  for (int i = 0; node != nullptr && (node->flags & kTrackNodeClosed) != 0; ++i) {
    // A chain that is too long gives null, which the walkers treat as the end of the path.
    if (i == kMaxAlternatives) return nullptr;
    node = Follow(node->alternative);
  }
  return node;
}

void AdvanceAlongPath(const TrackNode* node, std::int32_t segment, float fraction, float distance) {
  node = EnterTrackNode(node);
  std::int32_t i = segment;
  float f = fraction;
  float s = distance;
  std::int64_t walked = 0;
  while (node != nullptr) {
    const std::int32_t n = node->segmentCount;
    while (i < n) {
      if (++walked > kMaxPathSegments) return;
      // The part of the segment still ahead. With length 20 and fraction 0.25 it is 5, so a
      // distance of 12 carries 7 into the next segment, where the fraction becomes 1.
      const float e = Remaining(node, i) * f;
      if (s > e) {
        s = s - e;
        f = 1.0f;
        ++i;
        continue;
      }
      float c[3];
      VecLerp(c, node->Point(i + 1).centre, node->Point(i + 2).centre, f);
      // The starting point c is moved towards the segment's end by s / e; with nothing left ahead
      // it stays at c.
      VecLerp(pathResult.point, node->Point(i + 2).centre, c, e != 0.0f ? s / e : 0.0f);
      pathResult.node = node;
      pathResult.segment = i;
      return;
    }
    // Counted here as well, so that a ring of nodes without segments also ends.
    if (++walked > kMaxPathSegments) return;
    node = EnterTrackNode(Follow(node->next));
    i = 0;
  }
}

void PlaceAtDistance(const TrackNode* node, float distance) {
  pathResult.checkpoints = 0;
  pathResult.laps = 0;
  float x = distance;
  std::int64_t walked = 0;
  node = EnterTrackNode(node);
  while (node != nullptr) {
    const std::int32_t n = node->segmentCount;
    for (std::int32_t i = 0; i < n; ++i) {
      if (++walked > kMaxPathSegments) return;
      const double len = static_cast<double>(node->Point(i + 1).distanceToGo) - node->Point(i + 2).distanceToGo;
      const float* from = node->Point(i + 1).centre;
      const float* to = node->Point(i + 2).centre;
      if (x > len) {
        x = static_cast<float>(x - len);
        CountCheckpoint(from, to);
        continue;
      }
      float point[3];
      VecLerp(point, to, from, len != 0.0 ? static_cast<float>(x / len) : 0.0f);
      // Only the piece up to the final point is tested, so a line further along the same segment
      // is not counted.
      CountCheckpoint(from, point);
      pathResult.point[0] = point[0];
      pathResult.point[1] = point[1];
      pathResult.point[2] = point[2];
      pathResult.node = node;
      pathResult.segment = i;
      return;
    }
    if (++walked > kMaxPathSegments) return;
    node = EnterTrackNode(Follow(node->next));
  }
}

void UpdatePathFrame(PathFrame& frame, const TrackNode* section, std::int32_t segment, const float position[3]) {
  const std::int32_t i = segment;
  const TrackNode* nodeA = section;
  const TrackNode* nodeB = section;
  const float len = Remaining(section, i);

  float leftA[3];
  float leftB[3];
  VecSub(leftA, section->Point(i + 1).left, section->Point(i + 1).centre);
  VecSub(leftB, section->Point(i + 2).left, section->Point(i + 2).centre);
  float w[3];
  VecMidpoint(w, leftA, leftB);
  // The averaged left vector turned a quarter circle points backwards: left (0, 1) gives (-1, 0)
  // for travel along +x.
  const float back[3] = {-w[1], w[0], 0.0f};
  float middle[3];
  VecMidpoint(middle, section->Point(i + 1).centre, section->Point(i + 2).centre);
  float toVehicle[3];
  VecSub(toVehicle, position, middle);

  // In the rear half of the segment the curve runs from the middle of the segment before to the
  // middle of this one. For segment 0 that uses record 0, through index -1.
  std::int32_t a = i - 1;
  std::int32_t b = i;
  if (!(VecDot(back, toVehicle) >= 0.0)) {
    a = i;
    b = i + 1;
    if (b == section->segmentCount) {
      const TrackNode* next = EnterTrackNode(Follow(section->next));
      if (next != nullptr) {
        nodeB = next;
        b = 0;
      } else {
        a = i - 1;
        b = i;
      }
    }
  }

  float ta[3];
  float tb[3];
  VecDirection(ta, nodeA->Point(a + 1).centre, nodeA->Point(a + 2).centre);
  VecDirection(tb, nodeB->Point(b + 1).centre, nodeB->Point(b + 2).centre);
  VecScale(ta, len * 0.5f);
  VecScale(tb, len * 0.5f);
  float pa[3];
  float pb[3];
  VecMidpoint(pa, nodeA->Point(a + 1).centre, nodeA->Point(a + 2).centre);
  VecMidpoint(pb, nodeB->Point(b + 1).centre, nodeB->Point(b + 2).centre);

  const float q[3] = {position[0], position[1], 0.0f};
  float qa[3];
  float qb[3];
  VecSub(qa, q, pa);
  VecSub(qb, q, pb);
  // da is the way past the first midpoint and db the way left to the second. Both carry the factor
  // len / 2, which cancels in t: 3 past and 1 left give 0.75.
  const float da = static_cast<float>(VecDot(qa, ta));
  const float db = -static_cast<float>(VecDot(qb, tb));
  const float d = VecDistance(pa, pb);
  const double t = (static_cast<double>(da) * d / (static_cast<double>(db) + da)) / d;
  const float tf = static_cast<float>(t);

  // Cubic Hermite weights. At t = 0.5 the midpoints weigh 0.5 each and the tangents 0.125 and
  // -0.125.
  const float t2 = static_cast<float>(tf * t);
  const double t3 = tf * t * tf;
  const float h01 = static_cast<float>(-2.0 * t3) + 3.0f * t2;
  const float h00 = 1.0f - h01;
  const float h10 = static_cast<float>(t3) - 2.0f * t2 + tf;
  const float h11 = static_cast<float>(t3) - t2;

  for (int k = 0; k < 3; ++k) {
    frame.pathPosition[k] = pa[k] * h00 + pb[k] * h01 + ta[k] * h10 + tb[k] * h11;
  }
  for (int k = 0; k < 3; ++k) frame.pathForward[k] = ta[k] + (tb[k] - ta[k]) * tf;
  VecNormalize(frame.pathForward);
  // The side comes from the up vector of the previous call, and up is then rebuilt from it, so
  // this order matters. Up must start non-zero and not parallel to forward.
  VecCross(frame.pathSide, frame.pathUp, frame.pathForward);
  VecNormalize(frame.pathSide);
  VecCross(frame.pathUp, frame.pathForward, frame.pathSide);
  VecSub(frame.pathOffset, position, frame.pathPosition);
  frame.lateralOffset = static_cast<float>(VecDot(frame.pathSide, frame.pathOffset));
  frame.lateralDistance = std::fabs(frame.lateralOffset);
}

}  // namespace brackwind
