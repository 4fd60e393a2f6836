#include <gtest/gtest.h>

#include "engine/track_path.h"

#include <cstring>
#include <new>

#include "engine/offset_anchor.h"

namespace brackwind {
namespace {

// Track data lives in the engine's static storage, where anchor offsets
// reach it.
alignas(8) std::uint8_t pathArena[4096];

// A straight path along x with 10-unit segments, the left edge 5 units to
// the left (+y): node A (segments from x = 0 to 30), a closed node C whose
// alternative is node B (segments from x = 30 to 50), and nothing after B.
class TrackPathTest : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(pathArena, 0, sizeof pathArena);
    std::size_t used = 0;
    a_ = MakeNode(used, 3, 0.0f, 1000.0f);
    c_ = MakeNode(used, 1, 500.0f, 0.0f);
    b_ = MakeNode(used, 2, 30.0f, 970.0f);
    a_->next = AnchorOffset(c_);
    c_->flags = kTrackNodeClosed;
    c_->alternative = AnchorOffset(b_);
    SetPathCheckpointLines(nullptr, 0);
    pathResult = PathResult{};
  }
  void TearDown() override { SetPathCheckpointLines(nullptr, 0); }

  static TrackNode* MakeNode(std::size_t& used, int segments, float startX, float startDistance) {
    auto* node = new (pathArena + used) TrackNode{};
    node->segmentCount = static_cast<std::uint16_t>(segments);
    for (int k = 0; k < segments + 2; ++k) {
      PathPoint& p = node->Points()[k];
      const float x = startX + static_cast<float>(k - 1) * 10.0f;
      const float centre[3] = {x, 0, 0};
      std::memcpy(p.centre, centre, sizeof centre);
      const float left[3] = {x, 5, 0};
      std::memcpy(p.left, left, sizeof left);
      const float right[3] = {x, -5, 0};
      std::memcpy(p.right, right, sizeof right);
      p.distanceToGo = startDistance - static_cast<float>(k - 1) * 10.0f;
    }
    used += sizeof(TrackNode) + sizeof(PathPoint) * static_cast<std::size_t>(segments + 2);
    return node;
  }

  void ExpectResult(float x, const TrackNode* node, int segment) {
    EXPECT_FLOAT_EQ(pathResult.point[0], x);
    EXPECT_EQ(pathResult.point[1], 0.0f);
    EXPECT_EQ(pathResult.node, node);
    EXPECT_EQ(pathResult.segment, segment);
  }

  TrackNode* a_ = nullptr;
  TrackNode* b_ = nullptr;
  TrackNode* c_ = nullptr;
};

TEST_F(TrackPathTest, AdvanceAlongPath) {
  AdvanceAlongPath(a_, 0, 1.0f, 0.0f);
  ExpectResult(0.0f, a_, 0);  // the centre of record 1
  AdvanceAlongPath(a_, 0, 1.0f, 10.0f);
  ExpectResult(10.0f, a_, 0);  // the end point, still in that segment
  // From half-way through segment 1 (x = 15), 12 units on.
  AdvanceAlongPath(a_, 1, 0.5f, 12.0f);
  ExpectResult(27.0f, a_, 2);
  // Into the next node past the closed one.
  AdvanceAlongPath(a_, 2, 1.0f, 15.0f);
  ExpectResult(35.0f, b_, 0);
  // Starting in a closed node walks its alternative.
  AdvanceAlongPath(c_, 1, 1.0f, 4.0f);
  ExpectResult(44.0f, b_, 1);
  // Past the end of the path nothing is written.
  pathResult.point[0] = -7.0f;
  pathResult.node = nullptr;
  AdvanceAlongPath(a_, 0, 1.0f, 1000.0f);
  EXPECT_EQ(pathResult.point[0], -7.0f);
  EXPECT_EQ(pathResult.node, nullptr);
}

TEST_F(TrackPathTest, PlaceAtDistanceCountsCheckpointsInOrder) {
  PlaceAtDistance(a_, 0.0f);
  ExpectResult(0.0f, a_, 0);
  PlaceAtDistance(a_, 33.0f);
  ExpectResult(33.0f, b_, 0);

  // Line 1 at x = 5, line 2 at x = 15, line 0 at x = 25.
  const CheckpointLine inOrder[3] = {
      {{25, -6}, {25, 6}, 0}, {{5, -6}, {5, 6}, 0}, {{15, -6}, {15, 6}, 0}};
  SetPathCheckpointLines(inOrder, 3);
  PlaceAtDistance(a_, 28.0f);
  ExpectResult(28.0f, a_, 2);
  EXPECT_EQ(pathResult.checkpoints, 3);
  EXPECT_EQ(pathResult.laps, 1);
  PlaceAtDistance(a_, 14.0f);
  EXPECT_EQ(pathResult.checkpoints, 1);
  EXPECT_EQ(pathResult.laps, 0);

  // Line 2 comes before line 1: passing it counts nothing.
  const CheckpointLine wrongOrder[3] = {
      {{15, -6}, {15, 6}, 0}, {{25, -6}, {25, 6}, 0}, {{5, -6}, {5, 6}, 0}};
  SetPathCheckpointLines(wrongOrder, 3);
  PlaceAtDistance(a_, 18.0f);
  EXPECT_EQ(pathResult.checkpoints, 0);
  EXPECT_EQ(pathResult.laps, 0);

  // Past the end: the point stays, the lines passed are counted.
  SetPathCheckpointLines(inOrder, 3);
  pathResult.point[0] = -7.0f;
  PlaceAtDistance(a_, 1000.0f);
  EXPECT_EQ(pathResult.point[0], -7.0f);
  EXPECT_EQ(pathResult.checkpoints, 3);
  EXPECT_EQ(pathResult.laps, 1);
}

TEST_F(TrackPathTest, WalksOverACircularPathThatNeverShortensEnd) {
  // Damaged data: B leads back to A, and no segment of either shortens the
  // distance still to go. The walks end as at the end of a path.
  b_->next = AnchorOffset(a_);
  for (TrackNode* node : {a_, b_}) {
    for (int k = 0; k < node->segmentCount + 2; ++k) node->Points()[k].distanceToGo = 5.0f;
  }
  pathResult.point[0] = -7.0f;
  PlaceAtDistance(a_, 1.0f);
  EXPECT_EQ(pathResult.point[0], -7.0f);
  AdvanceAlongPath(a_, 0, 1.0f, 1.0f);
  EXPECT_EQ(pathResult.point[0], -7.0f);
  // So does a distance of many laps on a sound circular path (the last
  // record of B meets the first of A).
  for (int k = 0; k < a_->segmentCount + 2; ++k) a_->Points()[k].distanceToGo = 50.0f - static_cast<float>(k - 1) * 10.0f;
  for (int k = 0; k < b_->segmentCount + 2; ++k) b_->Points()[k].distanceToGo = 20.0f - static_cast<float>(k - 1) * 10.0f;
  PlaceAtDistance(a_, 1.0e30f);
  EXPECT_EQ(pathResult.point[0], -7.0f);
  PlaceAtDistance(a_, 105.0f);
  ExpectResult(5.0f, a_, 0);
}

TEST_F(TrackPathTest, PathFrameOnAStraightPath) {
  struct Case {
    TrackNode* section;
    int segment;
    float x, y;
    float tolerance;  // of the curve position along the path
  };
  const Case cases[] = {
      {a_, 1, 14.0f, 2.0f, 1.0f},   // first half of the segment
      {a_, 1, 17.0f, -3.0f, 1.0f},  // second half
      {a_, 2, 28.0f, 1.5f, 1.0f},   // second half of a node's last segment: the next node's first
      {b_, 1, 48.0f, -1.0f, 4.0f},  // no node after: the segment before is used (extrapolated)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    PathFrame frame{};
    frame.pathUp[2] = 1.0f;
    const float position[3] = {c.x, c.y, 0.0f};
    UpdatePathFrame(frame, c.section, c.segment, position);
    EXPECT_NEAR(frame.pathPosition[0], c.x, c.tolerance);
    EXPECT_EQ(frame.pathPosition[1], 0.0f);
    EXPECT_EQ(frame.pathPosition[2], 0.0f);
    EXPECT_EQ(frame.pathForward[0], 1.0f);
    EXPECT_EQ(frame.pathSide[1], 1.0f);
    EXPECT_EQ(frame.pathUp[2], 1.0f);
    EXPECT_FLOAT_EQ(frame.lateralOffset, c.y);
    EXPECT_FLOAT_EQ(frame.lateralDistance, std::abs(c.y));
    EXPECT_FLOAT_EQ(frame.pathOffset[0], c.x - frame.pathPosition[0]);
  }
  // In the first half of segment 1 the curve runs between the midpoints of
  // segments 0 and 1 (x = 5 and 15) with tangents of half a segment.
  PathFrame frame{};
  frame.pathUp[2] = 1.0f;
  const float position[3] = {14.0f, 2.0f, 0.0f};
  UpdatePathFrame(frame, a_, 1, position);
  EXPECT_NEAR(frame.pathPosition[0], 14.36f, 1e-4f);
}

}  // namespace
}  // namespace brackwind
