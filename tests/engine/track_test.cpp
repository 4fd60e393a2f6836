/*
 * Builds big-endian track files in memory, mostly through one shared fixture, loads them into the
 * engine's global track area and checks what the engine then reads from it. Loading fills the
 * header, instances, path nodes and ground grid, and the ground queries, path walks, specials and
 * vehicle updates work on those globals, so a test loads a track before calling them and sets the
 * weather and track number first where loading depends on them. Further groups damage one part of
 * a file and check that it is refused with the right message, and prepare model images whose
 * display lists are shared.
 */
#include <gtest/gtest.h>

#include "engine/track.h"

#include <SDL3/SDL.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "engine/display_list_commands.h"
#include "engine/ground_query.h"
#include "engine/model_loader.h"
#include "engine/model_preparation.h"
#include "engine/track_path.h"
#include "engine/track_progress.h"
#include "engine/track_features.h"
#include "engine/vehicle.h"
#include "support/engine_error.h"
#include "support/temp_dir.h"
#include "support/track_fixture.h"
#include "support/vehicle_race.h"
#include "support/engine_root.h"

namespace brackwind {
namespace {

using test::BuildTrackFixture;
using test::GroundHeight;
using test::PutBigEndian32;
using test::TrackAddress;
using test::TrackFixture;

// Gives each test its own model loader and a freshly reset race, since the engine keeps both the
// race and the loaded track in globals that outlive a test. The loader exists before Load runs and
// is destroyed after the test body.
class TrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateModelLoader(&loader_);
    race = RaceGlobals{};
    // Matches the default track number of Load. A test that loads another track sets both, as the
    // race state and the loader are told the number separately.
    race.trackNumber = 4;
  }
  void TearDown() override { DestroyModelLoader(loader_); }

  // As a race loads its track.
  void Load(const TrackFixture& fixture, std::int32_t number = 4) { test::LoadTrackAsTheRaceDoes(fixture.bytes, number); }

  ModelLoader* loader_ = nullptr;
};

// The file offset a header reference of a fixture names.
std::uint32_t GetBigEndian32Offset(const TrackFixture& fixture, std::uint32_t at) {
  // Header references are stored as addresses counted from 0x80025C00, so subtracting that base
  // gives an offset into the fixture's bytes; the stored address 0x80025C00 itself is offset 0.
  return test::GetBigEndian32(fixture.bytes, at) - 0x80025C00u;
}

// The triangles a prepared display list draws, as corner positions.
class TriangleCollector : public GfxVisitor {
 public:
  std::vector<test::FixtureTriangle> triangles;
  // Keeps loaded vertices by slot number, as later triangle commands name slots and not records.
  // The records are read as ConvertedVertex because preparation has already rewritten them in
  // place, so this visitor suits prepared lists. Slots that a load does not cover keep their
  // earlier vertices.
  void Vertices(std::uint32_t first, std::uint32_t count, const GfxVertex* records) override {
    const auto* converted = reinterpret_cast<const ConvertedVertex*>(records);
    for (std::uint32_t i = 0; i < count && converted != nullptr; ++i) slots_[first + i] = converted[i];
  }
  // Copies the corner positions out of the slots at once, so a later vertex load into the same
  // slots cannot change triangles already collected.
  void TwoTriangles(const std::uint8_t first[3], const std::uint8_t second[3]) override {
    for (const std::uint8_t* corners : {first, second}) {
      test::FixtureTriangle t{};
      for (int k = 0; k < 3; ++k) {
        t.corner[k][0] = slots_[corners[k]].x;
        t.corner[k][1] = slots_[corners[k]].y;
        t.corner[k][2] = slots_[corners[k]].z;
      }
      triangles.push_back(t);
    }
  }
  // Texture and rectangle commands do not affect the collected triangles, so these overrides do
  // nothing.
  void SelectTexture(std::uint32_t) override {}
  void ReplaceTexels(std::uint32_t, const std::uint16_t*) override {}
  void Rectangle(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}

 private:
  ConvertedVertex slots_[256]{};
};

// Decodes a prepared list and compares its triangles in drawing order, corner by corner. The
// ASSERT lines leave this helper only; the calling test goes on after a failure here.
void ExpectTriangles(std::int32_t list, const std::vector<test::FixtureTriangle>& expected) {
  // Must come before the offset is turned into a pointer, because 0 stands for no list, as with
  // instance 3 of the fixture.
  ASSERT_NE(list, 0);
  TriangleCollector collector;
  // The limit of 64 commands keeps a list without an end from running on; the returned count must
  // stay below it.
  EXPECT_LT(DecodeDisplayListToEnd(AnchorPointer<const GfxCommand>(list), 64, collector), 64u);
  ASSERT_EQ(collector.triangles.size(), expected.size());
  for (std::size_t t = 0; t < expected.size(); ++t) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(collector.triangles[t].corner[c][k], expected[t].corner[c][k]);
    }
  }
}

TEST_F(TrackTest, LoadsTheHeaderInstancesAndReferences) {
  TrackFixture fixture = BuildTrackFixture();
  PutBigEndian32(fixture.bytes, 0x054, 0x80025C00u);  // the area's first byte
  Load(fixture);

  EXPECT_EQ(trackHeader.headerSize, 560u);
  EXPECT_EQ(trackHeader.triangleCount, 73u);  // the largest triangle in the grid plus one, not the stored 999
  // The stored address equals the base, so it becomes the offset of the start of the track area.
  // This shows that a reference to file offset 0 is converted and not taken for null.
  EXPECT_EQ(trackHeader.reference54, AnchorOffset(trackArea));
  EXPECT_EQ(trackHeader.reference58, 0);
  EXPECT_EQ(trackHeader.sky, AnchorOffset(trackArea + fixture.skyList));
  EXPECT_EQ(trackHeader.fog[1], 20);
  EXPECT_EQ(trackHeader.start[1], 96.0f);
  EXPECT_EQ(trackHeader.checkpointCount, 3u);
  EXPECT_EQ(trackHeader.checkpoints[1].first[0], 208.0f);
  EXPECT_EQ(TrackLapLength(), TrackFixture::kLapLength);
  EXPECT_EQ(trackTableSet, 0);
  EXPECT_EQ(trackFactor, 1.0f);

  const TrackInstance* instances = TrackInstances();
  ASSERT_EQ(trackHeader.instanceCount, 5u);
  // Scale 2: rotation-free, inverse 0.5. A quarter turn: inverse 1, no flag.
  EXPECT_EQ(instances[0].inverseScale, 0.5f);
  // 0x2010 and 0x0010 differ in bit 0x2000, which marks an instance whose matrix has no rotation.
  EXPECT_EQ(instances[0].flags, 0x2010);
  EXPECT_EQ(instances[4].inverseScale, 1.0f);
  EXPECT_EQ(instances[4].flags, 0x0010);
  // Element 12 of an instance matrix is its x translation.
  EXPECT_EQ(instances[0].matrix[12], 100.0f);
  EXPECT_EQ(instances[2].counts[2], 3);
  EXPECT_EQ(instances[3].displayList, 0);

  // The instance grid: items 4 then 1 in cell (6, 4); none outside.
  std::uint32_t items = GetCellItems(6, 4);
  // NextCellItem moves the cursor on through the pointer and returns 0 at the end, so item number
  // 0 cannot appear in a cell.
  EXPECT_EQ(NextCellItem(&items), 4);
  EXPECT_EQ(NextCellItem(&items), 1);
  EXPECT_EQ(NextCellItem(&items), 0);
  // The grid has 64 columns, numbered 0 to 63, so column 64 is the first one outside.
  EXPECT_EQ(GetCellItems(64, 4), 0u);
  EXPECT_EQ(GetGroundCellItems(-1.0f, 10.0f), 0u);
}

TEST_F(TrackTest, PreparedListsDrawTheFixtureTrianglesOnceEachEvenWhenShared) {
  const TrackFixture fixture = BuildTrackFixture();
  Load(fixture);
  const TrackInstance* instances = TrackInstances();
  // Instances 0, 1 and 4 share one list; preparing it twice would swap it
  // back.
  EXPECT_EQ(instances[0].displayList, instances[1].displayList);
  ExpectTriangles(instances[0].displayList, fixture.sharedTriangles);
  ExpectTriangles(instances[2].displayList, fixture.aeroplaneTriangles);
  ExpectTriangles(trackHeader.sky, fixture.skyTriangles);
  // The aeroplane's list loads three of the quad's vertices: converted again
  // from the same (already swapped) source, so 4 + 3 + 6 vertices.
  EXPECT_EQ(GetConvertedVertexCount(), 13);
}

TEST_F(TrackTest, TexturesAreCopiedFromTheTexelBlockOncePerSharedDescriptor) {
  const TrackFixture fixture = BuildTrackFixture();
  // Compares bytes of the loaded track area with the pattern that TexelByte gives for a position
  // in the fixture's texel block. The ASSERT inside ends only this lambda, at the first wrong
  // byte.
  auto expectCopy = [&](std::uint32_t destination, std::uint32_t position, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      ASSERT_EQ(trackArea[destination + i], test::TexelByte(position + static_cast<std::uint32_t>(i)))
          << "destination " << destination << " byte " << i;
    }
  };
  Load(fixture);
  // A palette of 16 two-byte colours takes 32 bytes, so palette number 3 starts at 3 * 32 = 96 in
  // the texel block.
  expectCopy(fixture.plainPalette, 96, 32);  // palette number 3, 16 colours
  expectCopy(fixture.sharedTexels[0], 256, 64);
  expectCopy(fixture.sharedTexels[1], 256, 64);
  expectCopy(fixture.snowPalette, 1200, 32);  // the palette used without snow
  EXPECT_EQ(trackArea[fixture.snowTexels], 0);

  // Zeroing the destination means that texels found there afterwards must come from the second
  // load.
  std::memset(trackArea + fixture.snowTexels, 0, 64);
  // Has to be set before Load, because the weather decides during loading which snow texels and
  // which palette are copied.
  race.weather = 3;
  Load(fixture);
  expectCopy(fixture.snowTexels, 1024, 64);
  expectCopy(fixture.snowPalette, 1100, 32);
}

TEST_F(TrackTest, GroundHeightsAtCellCentresAndOnEdges) {
  Load(BuildTrackFixture());
  struct Case {
    float x, y;
    int hits;
  };
  // Centres of the two triangles of a cell, a cell's diagonal (both
  // triangles), a cell corner (both) and the lower side of a cell (only the
  // triangle that has it).
  const Case cases[] = {{88, 72, 1}, {72, 88, 1}, {80, 80, 2}, {176, 176, 2}, {96, 96, 2}, {100, 128, 1}, {250, 250, 2}};
  // Ground cells are 32 units wide, so (80, 80) is the middle of the cell from 64 to 96 and lies
  // on its diagonal. At (88, 72) the ground is at 8 + 22 + 9 = 39 and the query point at 40.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    const float ground = GroundHeight(c.x, c.y);
    const float query[3] = {c.x, c.y, ground + 1.0f};
    float point[3] = {c.x, c.y, 0.0f};
    float normal[3];
    std::uint16_t owners[32];
    std::uint16_t list[32];
    int ownerCount = 0, listCount = 0, triangle = -1;
    float clearance = 0.0f;
    EXPECT_EQ(QueryGround(point, normal, query, owners, &ownerCount, list, &listCount, &clearance, &triangle), c.hits);
    EXPECT_NEAR(point[2], ground, 1e-3);
    EXPECT_NEAR(clearance, 1.0f, 1e-3);
    // A single owner is reported even at the points where two triangles are hit.
    EXPECT_EQ(ownerCount, 1);
    ASSERT_GE(listCount, 1);
    // The fixture gives these triangles the list value 1000 plus their own number, so the first
    // entry must belong to the best triangle.
    EXPECT_EQ(list[0], 1000 + triangle);
    // z = 8 + x/4 + y/8: the normal is (-1/4, -1/8, 1) normalised.
    const float n = std::sqrt(1.0f + 0.0625f + 0.015625f);
    EXPECT_NEAR(normal[0], -0.25f / n, 1e-6);
    EXPECT_NEAR(normal[1], -0.125f / n, 1e-6);
    const float above[3] = {c.x, c.y, ground + 1.0f};
    // GetGroundHeight returns how far the point is above the ground, not the z of the ground,
    // hence 1 here.
    EXPECT_NEAR(GetGroundHeight(above), 1.0f, 1e-3);
  }
}

TEST_F(TrackTest, GroundQueryOwnersListsAndMisses) {
  Load(BuildTrackFixture());
  std::uint16_t owners[32];
  std::uint16_t list[32];
  int ownerCount = 0, listCount = 0, triangle = 0;
  float clearance = -7.0f;
  float point[3] = {0, 0, 0};
  float normal[3];

  // The trigger cell: owner 6 is reported as 7.
  const float trigger[3] = {180, 170, GroundHeight(180, 170) + 0.5f};
  // The out point and the normal may both be null when the caller wants only owners and lists. The
  // return value is the number of triangles hit.
  EXPECT_EQ(QueryGround(nullptr, nullptr, trigger, owners, &ownerCount, list, &listCount, &clearance, &triangle), 1);
  // Owners are reported one higher than stored, which leaves 0 free to mean no owner, as the
  // queries outside the ground show below.
  EXPECT_EQ(owners[0], TrackFixture::kTriggerOwner);
  EXPECT_EQ(clearance, -7.0f);  // written only with an out point

  // Ground at h = 5 (3.5 below the point) gives its owner but no list values.
  const float high[3] = {88, 72, GroundHeight(88, 72) + 3.5f};
  // With h as the clearance plus 1.5, ground 3.5 below gives exactly 5. List values need h below
  // 5, so the triangle is hit but adds none.
  EXPECT_EQ(QueryGround(point, nullptr, high, owners, &ownerCount, list, &listCount, &clearance, &triangle), 1);
  EXPECT_EQ(listCount, 0);

  // Ground more than 1.5 above the point is no hit: height unchanged, normal
  // up, triangle 0's list, the owner of the last plane above.
  const float below[3] = {88, 72, GroundHeight(88, 72) - 1.6f};
  point[2] = 0.0f;
  // Ground 1.6 above the point gives h = -0.1, and a hit needs h of at least 0.
  EXPECT_EQ(QueryGround(point, normal, below, owners, &ownerCount, list, &listCount, &clearance, &triangle), 0);
  // The out point was set to 0 beforehand, so this shows that a miss writes the query's own height
  // into it.
  EXPECT_EQ(point[2], below[2]);
  EXPECT_EQ(normal[2], 1.0f);
  EXPECT_EQ(listCount, 1);
  EXPECT_EQ(list[0], 77);
  EXPECT_EQ(owners[0], 1 % 4 + 1);  // triangle 1, owner 1
  EXPECT_EQ(triangle, 0);

  // Outside the world and outside the ground block.
  for (const float x : {-5.0f, 2100.0f, 400.0f}) {
    // The world is 64 * 32 = 2048 units wide, so -5 and 2100 lie outside it. 400 falls in column
    // 12, inside the world but beyond the fixture's ground.
    const float outside[3] = {x, 10, 3};
    point[2] = 0;
    EXPECT_EQ(QueryGround(point, normal, outside, owners, &ownerCount, list, &listCount, &clearance, &triangle), 0);
    EXPECT_EQ(point[2], 3.0f);
    EXPECT_EQ(owners[0], 0);
    EXPECT_EQ(list[0], 77);
    EXPECT_EQ(GetGroundHeight(outside), kNoGroundHeight);
  }
}

TEST_F(TrackTest, StackedGroundKeepsAtMost32OwnersAndHitsFromExactly1Point5Above) {
  Load(BuildTrackFixture({.stacked = 40}));
  // The canary sits directly behind the 32 values a query may write, so a write past the end of
  // either array changes it.
  struct Guarded {
    std::uint16_t values[32];
    std::uint16_t canary[4];
  } owners{}, list{};
  for (Guarded* g : {&owners, &list}) std::fill(std::begin(g->canary), std::end(g->canary), 0xEEEE);
  int ownerCount = 0, listCount = 0, triangle = 0;
  float clearance = 0.0f;
  float point[3] = {75, 70, 0};

  // 40 stacked triangles and the ground above them all count: the ground is
  // best, 31 stacked owners follow it and the other nine add nothing.
  const float high[3] = {75, 70, 40};
  // The return value counts the hits themselves, 40 stacked plus one on the ground, and is not
  // limited to the 32 entries of the arrays.
  EXPECT_EQ(QueryGround(point, nullptr, high, owners.values, &ownerCount, list.values, &listCount, &clearance, &triangle),
            41);
  // At (75, 70) the ground lies at 8 + 18.75 + 8.75 = 35.5, above the highest stacked triangle at
  // 19.5 and so nearest below the point at 40.
  EXPECT_EQ(triangle, 1);
  EXPECT_EQ(owners.values[0], 1 % 4 + 1);
  // Entry 0 belongs to the ground, so entries 1 to 31 hold stacked triangles 0 to 30. Triangle 30
  // has owner 130, reported as 131.
  EXPECT_EQ(owners.values[31], 100 + 30 + 1);
  EXPECT_EQ(owners.canary[0], 0xEEEE);
  EXPECT_EQ(list.canary[0], 0xEEEE);
  EXPECT_EQ(listCount, 0);  // every hit is 5 or more below

  // The top triangle (z = 19.5) exactly 1.5 above the point is a hit.
  const float exact[3] = {75, 70, 18.0f};
  // The ground at 35.5 is now far above the point at 18 and drops out, which leaves the 40 stacked
  // triangles.
  EXPECT_EQ(QueryGround(point, nullptr, exact, owners.values, &ownerCount, list.values, &listCount, &clearance, &triangle),
            40);
  // The stacked triangles are numbered after the 73 of the plain fixture, so the last of them is
  // 73 + 39 = 112.
  EXPECT_EQ(triangle, 73 + 39);
  EXPECT_EQ(point[2], 19.5f);
  EXPECT_EQ(clearance, -1.5f);
  // h < 5 gives list values, best first: triangles 112 down to 103.
  ASSERT_EQ(listCount, 10);
  // The stack is spaced by 0.5, so h runs 0, 0.5, up to 4.5 for the ten nearest triangles, and the
  // eleventh reaches 5 and gives no list value.
  EXPECT_EQ(list.values[0], 1000 + 112);
  const float above[3] = {75, 70, 17.99f};
  // From 17.99 the top triangle is 1.51 above and no longer a hit, so the next one, at 19.0,
  // becomes the best.
  EXPECT_EQ(QueryGround(point, nullptr, above, owners.values, &ownerCount, list.values, &listCount, &clearance, &triangle),
            39);
  EXPECT_EQ(triangle, 73 + 38);
}

TEST_F(TrackTest, ASectorWithMoreTrianglesThanASlotHoldsKeeps150AndWarnsOnce) {
  std::vector<std::string> warnings;
  SDL_LogOutputFunction previous = nullptr;
  void* previousData = nullptr;
  // The log output is global to the process, so the old function and its data are kept and put
  // back below.
  SDL_GetLogOutputFunction(&previous, &previousData);
  SDL_SetLogOutputFunction(
      [](void* data, int, SDL_LogPriority priority, const char* message) {
        if (priority == SDL_LOG_PRIORITY_WARN) static_cast<std::vector<std::string>*>(data)->emplace_back(message);
      },
      &warnings);
  Load(BuildTrackFixture({.stacked = 160}));
  const float point[3] = {75, 70, 100};
  // This query also gathers the sector for the first time, which is where the warning is expected.
  EXPECT_EQ(GetGroundHeight(point), kNoGroundHeight);  // nothing within 2 units
  EXPECT_EQ(sectorCache.slots[GetSectorIndex(75, 70)].count, kSectorPlanes);
  // Emptying the cache forces the next lookup to gather the same sector again; without this the
  // slot would be reused and a repeated warning could not show up.
  ResetSectorCache();
  GetSectorIndex(75, 70);
  // Restored before the ASSERT that may leave the test, because the temporary callback writes into
  // the local warnings vector.
  SDL_SetLogOutputFunction(previous, previousData);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("more than 150 ground triangles"), std::string::npos);
}

// The special records are 12 bytes each from 0x164 on, so record 2 starts at +24 and record 3 at
// +36; exchanging those two ranges puts the right path first.
TEST_F(TrackTest, ARightPathBeforeEveryLeftPathIsLeftAsStored) {
  TrackFixture fixture = BuildTrackFixture();
  // Specials 2 (left path) and 3 (right path) change places.
  std::swap_ranges(fixture.bytes.begin() + 0x164 + 24, fixture.bytes.begin() + 0x164 + 36,
                   fixture.bytes.begin() + 0x164 + 36);
  Load(fixture);
  SetUpTrackSpecials();
  ASSERT_NE(aeroplane.rightPath, nullptr);
  EXPECT_EQ(aeroplane.leftPath[0], 100.0f);
  // The stored word is still in the file's byte order, so it equals the byte-swapped bits of 100,
  // while the left path above has been converted.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(aeroplane.rightPath[0]), SwapWord(std::bit_cast<std::uint32_t>(100.0f)));
}

TEST_F(TrackTest, SectorCacheEvictsTheLeastRecentlyUsedSlot) {
  Load(BuildTrackFixture());
  // Four sectors fill the slots; touching the first again keeps it, so the
  // fifth sector replaces the second.
  const float sectors[5][2] = {{70, 70}, {100, 70}, {130, 70}, {160, 70}, {200, 70}};
  // An empty cache hands out its slots in order, so the four sectors get slots 0 to 3.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(GetSectorIndex(sectors[i][0], sectors[i][1]), i);
  // (70, 75) lies in the same 32-unit cell as (70, 70), so this is a cache hit. It marks slot 0 as
  // recently used and leaves slot 1 the oldest.
  EXPECT_EQ(GetSectorIndex(70, 75), 0);
  EXPECT_EQ(sectorCache.slots[0].count, 2);
  EXPECT_EQ(GetSectorIndex(sectors[4][0], sectors[4][1]), 1);
  // A key is the row times 64 plus the column. (200, 70) is in column 6 and row 2, which gives
  // 134.
  EXPECT_EQ(sectorCache.slots[1].key, 2 * 64 + 6);
  // The ground starts at column 2 and has two triangles per cell, numbered from 1. Column 6 is the
  // fifth cell of the first row, so its first triangle is 1 + 2 * 4 = 9.
  EXPECT_EQ(sectorCache.slots[1].planes[0].triangle, 9);
  EXPECT_EQ(sectorCache.slots[1].planes[0].surface, 9 % 5);  // the surface byte AND 7

  // After a reset the sector with key 0 reads as an empty sector from slot 0.
  ResetSectorCache();
  // (5, 5) lies in column 0 and row 0, and so has key 0.
  EXPECT_EQ(GetSectorIndex(5, 5), 0);
  EXPECT_EQ(sectorCache.slots[0].count, 0);
}

TEST_F(TrackTest, GatheringCandidatesAlternatesOrderAndStopsAtThePool) {
  Load(BuildTrackFixture());
  // Unit space of a 40-unit box around the middle of the cell's ground,
  // which both of its triangles touch.
  const float s = 1.0f / 40.0f;
  const float z = GroundHeight(80, 80);
  // Despite its name this matrix scales by 1/40 and moves the box centre to the origin: x = 80
  // becomes 0 and x = 100 becomes 0.5. The translation is in elements 12 to 14.
  const float identity[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, -80 * s, -80 * s, -z * s, 1};
  const float position[3] = {80, 80, 0};
  // Gives the whole candidate pool back; without it the nodes of earlier gatherings would still
  // count as used.
  ResetGroundCandidates();
  // The parity chooses the direction in which a sector's planes are walked. Each candidate is
  // pushed at the head of the list, so the head shows the plane visited last: triangle 2 for
  // parity 0, triangle 1 for parity 1.
  stepParity = 0;
  EXPECT_EQ(GatherGroundCandidates(position, identity), 2);
  EXPECT_EQ(sectorCache.head->plane->triangle, 2);  // pushed last
  ResetGroundCandidates();
  stepParity = 1;
  EXPECT_EQ(GatherGroundCandidates(position, identity), 2);
  EXPECT_EQ(sectorCache.head->plane->triangle, 1);
  stepParity = 0;
  // A pool already used up takes no more nodes.
  sectorCache.cursor = sectorCache.candidates + kGroundCandidates - 1;
  EXPECT_EQ(GatherGroundCandidates(position, identity), 1);
}

TEST_F(TrackTest, PlacingOneLapAndALittleCountsOneLapThroughTheClosedNode) {
  Load(BuildTrackFixture());
  const TrackNode* root = TrackRootNode();
  // 16 units past a full lap end at x = 96 + 16 = 112 on the first segment, back in the root node.
  PlaceAtDistance(root, TrackFixture::kLapLength + 16.0f);
  EXPECT_EQ(pathResult.laps, 1);
  EXPECT_EQ(pathResult.checkpoints, 3);
  EXPECT_EQ(pathResult.node, root);
  EXPECT_EQ(pathResult.segment, 0);
  EXPECT_EQ(pathResult.point[0], 112.0f);
  EXPECT_EQ(pathResult.point[1], 96.0f);

  PlaceAtDistance(root, 300.0f);  // on B, after the closed node
  EXPECT_EQ(pathResult.laps, 0);
  EXPECT_EQ(pathResult.checkpoints, 1);
  // The path runs 128 units along x from (96, 96) and 128 along y to the corner at (224, 224). The
  // remaining 300 - 256 = 44 units lead back along -x to 180.
  EXPECT_EQ(pathResult.point[0], 224.0f - 44.0f);
  EXPECT_EQ(pathResult.point[1], 224.0f);

  // Segment 7 is the last of the root node. The factor 1 starts at its beginning, so 32 of the 40
  // units reach the corner and the other 8 go on to x = 216 in the next open node.
  AdvanceAlongPath(root, 7, 1.0f, 40.0f);
  EXPECT_EQ(pathResult.point[0], 216.0f);
  EXPECT_EQ(pathResult.point[1], 224.0f);

  PathFrame frame{};
  frame.pathUp[2] = 1.0f;
  const float position[3] = {150, 100, 0};
  UpdatePathFrame(frame, root, 1, position);
  EXPECT_NEAR(frame.lateralOffset, 4.0f, 1e-4);  // 4 to the left of the line y = 96
}

TEST_F(TrackTest, NodesAreFixedUpOnlyOnTheMineTrack) {
  // Tracks 3 and 9 use the same file and must both get the change, while track 4 must keep the
  // stored values.
  for (const std::int32_t number : {3, 9, 4}) {
    race.trackNumber = number;
    Load(BuildTrackFixture(), number);
    const auto* list = TrackNodeList();
    const auto* a = AnchorPointer<const TrackNode>(list[0]);
    const auto* c = AnchorPointer<const TrackNode>(list[1]);
    // The fixture stores 2 in this box value. The fix-up lowers it to 0 for the open node, and
    // track 4 shows that other tracks are left alone.
    EXPECT_EQ(a->box[1], number == 4 ? 2 : 0) << number;
    EXPECT_EQ(c->box[1], 2) << number;  // closed: never entered
    EXPECT_EQ(a->flags & 0x8000, 0);
    EXPECT_EQ(a->segmentCount, 8);
  }
  EXPECT_STREQ(TrackFileName(9), TrackFileName(3));
  EXPECT_STREQ(TrackFileName(14), "bonus.trk");
}

TEST_F(TrackTest, RotatingInstancesAndTheAeroplaneFlight) {
  race.trackNumber = 4;
  race.lapCount = 3;
  Load(BuildTrackFixture());
  SetUpTrackSpecials();
  EXPECT_EQ(aeroplane.instance, 2);
  EXPECT_EQ(aeroplane.pointCount, 4);
  EXPECT_EQ(aeroplane.triggerLap, 2);
  EXPECT_EQ(waterfalls.count, 1);
  EXPECT_EQ(waterfalls.instances[0], 3);
  // The scale comes from (1, 0, 0) through the whole matrix, translation
  // included.
  const float scaled[3] = {101.5f, 300.0f, 50.0f};
  // The instance's own scale is 1.5, and adding its translation turns (1, 0, 0) into (101.5, 300,
  // 50). The length of that vector, about 320.6, is the scale the flight uses.
  EXPECT_FLOAT_EQ(aeroplane.scale, std::sqrt(scaled[0] * scaled[0] + scaled[1] * scaled[1] + scaled[2] * scaled[2]));

  TrackInstance* instances = TrackInstances();
  race.humanPlayers = 1;
  vehicles[0] = Vehicle{};
  vehicles[0].lapsDone = 1;
  // The vehicle stands on the trigger from the start, so only the lap count, 1 against a trigger
  // lap of 2, keeps the aeroplane on the ground.
  vehicles[0].groundOwner = TrackFixture::kTriggerOwner;
  RunTrackSpecials();
  EXPECT_EQ(aeroplane.triggered, 0);
  // Turning an instance has to clear its rotation-free mark, since its matrix now holds a
  // rotation.
  EXPECT_EQ(instances[1].flags & kInstanceRotationFree, 0);
  // The fixture gives the rotation per step in degrees, and one call turns the instance by one
  // such step.
  const double step = TrackFixture::kRotationStep * M_PI / 180.0;
  EXPECT_NEAR(instances[1].matrix[0], std::cos(step), 1e-6);
  EXPECT_NEAR(instances[1].matrix[1], std::sin(step), 1e-6);
  EXPECT_EQ(instances[1].matrix[12], 150.0f);  // turns in place

  vehicles[0].lapsDone = 2;
  // Starts at 1 because RunTrackSpecials has already run once above. That call turned instance 1
  // as well, so the angle check at the end needs it counted.
  int steps = 1;
  float lastX = 0.0f;
  // The flight sets the aeroplane's instance to 0 when it ends. The limit of 1000 keeps a flight
  // that never ends from hanging the test.
  while (aeroplane.instance != 0 && steps < 1000) {
    RunTrackSpecials();
    ++steps;
    // The call that ends the flight need not move the aeroplane further, so its matrix is not
    // checked.
    if (aeroplane.instance == 0) break;
    const float* m = instances[2].matrix;
    EXPECT_GT(m[12], lastX);
    lastX = m[12];
    EXPECT_FLOAT_EQ(m[13], 300.0f);
    EXPECT_NEAR(m[0], aeroplane.scale, 1e-3);  // flying along +x
    EXPECT_NEAR(m[6], aeroplane.scale, 1e-3);  // second row up, third row to the right
    EXPECT_NEAR(m[9], -aeroplane.scale, 1e-3);
  }
  // 300 units at 50 a second, 1/30 s a step: the flight ends on the step
  // that passes the last point.
  EXPECT_EQ(steps, 2 + 180);
  // Instance 1 has kept turning through all the calls, whether the aeroplane was flying or not.
  EXPECT_NEAR(instances[1].matrix[0], std::cos(step * steps), 1e-4);
}

// Separates two conditions: on some tracks and in some weather the aeroplane is not set up at all,
// in others it is set up but does not start. The vehicle meets the lap and trigger conditions in
// each case, so the track and the weather decide the outcome.
TEST_F(TrackTest, WhereTheAeroplaneNeverFlies) {
  struct Case {
    std::int32_t track, weather;
    bool setUp, triggers;
  };
  // Track 2 shows the second condition alone: it is set up in weather 1 and 2, but the flight
  // starts only in weather 1.
  const Case cases[] = {{0, 0, false, false}, {6, 1, false, false}, {0, 4, true, true},
                        {2, 2, true, false},  {8, 3, true, false},  {2, 1, true, true}};
  for (const Case& c : cases) {
    race.trackNumber = c.track;
    race.weather = c.weather;
    Load(BuildTrackFixture(), c.track);
    SetUpTrackSpecials();
    EXPECT_EQ(aeroplane.instance != 0, c.setUp) << c.track << " " << c.weather;
    race.humanPlayers = 1;
    vehicles[0] = Vehicle{};
    vehicles[0].lapsDone = 2;
    vehicles[0].groundOwner = TrackFixture::kTriggerOwner;
    RunTrackSpecials();
    EXPECT_EQ(aeroplane.triggered != 0, c.triggers) << c.track << " " << c.weather;
  }
}

// Checks how a vehicle's cell, path segment and race distance follow from its position, including
// the choice at the closed node and a position far off the track.
TEST_F(TrackTest, ProgressAlongThePathAndTheClosedNode) {
  Load(BuildTrackFixture());
  Vehicle& v = vehicles[0];
  v = Vehicle{};
  VehiclePosition(v)[0] = 150;
  VehiclePosition(v)[1] = 100;
  v.previousPosition[0] = 148;
  v.previousPosition[1] = 100;
  // Puts the vehicle at the start of segment 1, 32 units from the start of the path, near the
  // place it is moved to.
  v.raceDistance = 32;
  UpdateVehicleCell(v);
  EXPECT_EQ(v.visibleCell[0], 4);
  EXPECT_EQ(v.visibleCell[1], 3);
  EXPECT_EQ(v.pathSection, TrackRootNode());
  EXPECT_EQ(v.pathPoint, 1);
  // The path starts at x = 96, so x = 150 is 54 units along it. The sideways offset of 4 units
  // adds nothing.
  EXPECT_EQ(v.raceDistance, 54.0f);
  EXPECT_EQ(v.trackDirection[0], 1.0f);

  // At the corner before the closed node a human finds the closed node's
  // segment; a computer does not, except in time attack.
  const auto* list = TrackNodeList();
  // The third value is an index into the node list: 1 is the closed node and 2 its open
  // alternative. Mode 2 is time attack.
  for (const auto& [computer, mode, node] : {std::tuple{false, 0, 1}, std::tuple{true, 0, 2}, std::tuple{true, 2, 1}}) {
    race.gameMode = mode;
    race.humanPlayers = 1;
    Vehicle& corner = vehicles[1];
    corner = Vehicle{};
    // With one human player, vehicle 0 is the human and vehicle 1 a computer, whichever slot of
    // the vehicles array holds it.
    corner.vehicleIndex = computer ? 1 : 0;
    VehiclePosition(corner)[0] = 220;
    VehiclePosition(corner)[1] = 228;
    // The corner lies 256 units along the path and x = 220 is 4 units past it, so the distance of
    // 260 agrees with the position.
    corner.raceDistance = 260;
    UpdateVehicleCell(corner);
    EXPECT_EQ(corner.pathSection, AnchorPointer<const TrackNode>(list[node])) << computer << " " << mode;
  }

  Vehicle& far = vehicles[2];
  far = Vehicle{};
  VehiclePosition(far)[0] = -40;
  VehiclePosition(far)[1] = 5000;
  UpdateVehicleCell(far);
  // Positions off the grid end up in cell 63 on both sides: the negative x does so as well as the
  // y beyond the far edge.
  EXPECT_EQ(far.visibleCell[0], 63);
  EXPECT_EQ(far.visibleCell[1], 63);
}

TEST_F(TrackTest, WrongWayMessageBlinksAfter48Steps) {
  Load(BuildTrackFixture());
  const char* text = "WRONG WAY";
  Vehicle& v = vehicles[0];
  v = Vehicle{};
  v.trackDirection[0] = 1.0f;
  // The vehicle faces along -x while the track runs along +x, so each update counts as driving the
  // wrong way.
  v.worldMatrix[0] = -1.0f;
  std::string shown;
  for (int step = 1; step <= 96; ++step) {
    UpdateWrongWayWarning(v, text);
    shown += v.message == text ? '1' : '0';
  }
  // The text shows in steps 48 to 63 and 80 to 95 and is hidden in 64 to 79 and at 96, so it
  // changes every 16 steps once the count has reached 48.
  EXPECT_EQ(shown, std::string(47, '0') + std::string(16, '1') + std::string(16, '0') + std::string(16, '1') + "0");
  v.worldMatrix[0] = 1.0f;
  UpdateWrongWayWarning(v, text);
  // A single step in the right direction clears the count, so the warning needs 48 wrong steps
  // again.
  EXPECT_EQ(v.wrongWayCount, 0);
}

// ---- Damaged files ---------------------------------------------------------

TEST_F(TrackTest, DamagedFilesAreRefusedBeforeAnythingIsSwapped) {
  const TrackFixture base = BuildTrackFixture();
  using Damage = std::function<void(TrackFixture&)>;
  struct Case {
    const char* what;
    Damage damage;
    const char* message;
  };
  // Makes a damage function that overwrites one big-endian word. The inner lambda captures by
  // value, because it runs long after the offset and the value passed to put are gone.
  auto put = [](std::uint32_t offset, std::uint32_t value) {
    return [=](TrackFixture& f) { PutBigEndian32(f.bytes, offset, value); };
  };
  const Case cases[] = {
      {"node list entry outside", [](TrackFixture& f) { PutBigEndian32(f.bytes, f.nodeList + 4, TrackAddress(0x3FFFFF)); },
       "a track node lies outside the file"},
      {"node list entry null", [](TrackFixture& f) { PutBigEndian32(f.bytes, f.nodeList, 0); },
       "the node list names a missing node"},
      {"root elsewhere", put(0x070, TrackAddress(600)), "the root node is not in the node list"},
      // The base address is file offset 0: inside the header, never a table.
      {"node leads into the header",
       [](TrackFixture& f) {
         // The node list holds addresses, so the base is taken off to get the node's place in the
         // file; its first word is the reference being damaged.
         const std::uint32_t node = test::GetBigEndian32(f.bytes, f.nodeList) - kTrackSourceBase;
         PutBigEndian32(f.bytes, node, kTrackSourceBase);
       },
       "a reference points into the header"},
      {"sky list in the header", put(0x050, kTrackSourceBase), "a reference points into the header"},
      {"vertex count too large", put(0x010, 100000), "the vertex table lies outside the file"},
      {"triangle vertex", [](TrackFixture& f) { PutBigEndian32(f.bytes, 0x010, 48); },
       "a ground triangle names a vertex that does not exist"},
      {"ground cell runs backwards", [](TrackFixture& f) { test::PutBigEndian16(f.bytes, f.groundCells + 2 * 200, 0xFFFF); },
       "the ground grid has a cell that ends before it starts"},
      {"sky list without an end", [](TrackFixture& f) { PutBigEndian32(f.bytes, 0x050, TrackAddress(f.texelBlock)); },
       "a display list without its end command lies outside the file"},
      {"instance list inside another list",
       [](TrackFixture& f) { PutBigEndian32(f.bytes, f.instanceTable + 84 + 68, TrackAddress(f.sharedList + 8)); },
       "an instance display list overlaps other data"},
      {"special names a missing instance", put(0x164, 9), "a special names an instance that does not exist"},
      {"too many specials", put(0x224, 17), "the track has too many specials"},
      {"too many checkpoint lines", put(0x160, 11), "the track has too many checkpoint lines"},
      {"texture onto a node",
       [](TrackFixture& f) { PutBigEndian32(f.bytes, f.textureTable + 4, test::GetBigEndian32(f.bytes, f.nodeList)); },
       "a texture destination overlaps other data"},
      {"texture data cut off", [](TrackFixture& f) { f.bytes.resize(f.bytes.size() - 400); },
       "texture data lies outside the file"},
      {"misaligned instances", [](TrackFixture& f) { PutBigEndian32(f.bytes, 0x060, TrackAddress(f.instanceTable + 2)); },
       "the instance table is not aligned"},
  };
  for (const Case& c : cases) {
    // Each case starts from an undamaged copy, so the expected message can come only from that
    // case's own change.
    TrackFixture fixture = base;
    c.damage(fixture);
    // Marks the bytes directly behind the 560-byte header in the track area. A loader that copied
    // the body before it had finished checking would overwrite the mark.
    std::memset(trackArea + 560, 0x5A, 64);
    const auto error = LoadTrackImage(fixture.bytes, 4);
    ASSERT_TRUE(error.has_value()) << c.what;
    // LoadTrackImage returns the reason wrapped in the track number and a line break, unlike the
    // bare reason from CheckTrackImage.
    EXPECT_EQ(*error, std::string("Track 4 is damaged: ") + c.message + ".\n") << c.what;
    EXPECT_EQ(trackArea[560], 0x5A) << c.what << ": the body was touched";
  }
}

TEST_F(TrackTest, SizeLimitsOfTheFileAndTheInstanceTable) {
  // Both limits are met exactly: 2048 instances and a file padded to the full size of the track
  // area. One more of either is refused, as the error tests below show.
  const TrackFixture exact = BuildTrackFixture({.instanceCount = 2048, .padTo = kTrackAreaSize});
  ASSERT_EQ(exact.bytes.size(), kTrackAreaSize);
  Load(exact, 3);
  EXPECT_EQ(trackHeader.instanceCount, 2048u);
  // The last entry is checked because a table cut short or a loop ending early would miss it
  // first.
  EXPECT_EQ(TrackInstances()[2047].inverseScale, 1.0f);
}

// A bad file raises the engine's fatal error with the loader's message.
std::string LoadError(const std::filesystem::path& path, std::int32_t number) {
  ModelLoader* loader = nullptr;
  CreateModelLoader(&loader);
  // The engine looks for files under its root, so the root is set to the file's folder for the
  // length of this call and the bare file name is passed.
  const test::EngineRootAt root(path.parent_path());
  std::string message = test::EngineErrorOf([&] { LoadTrackFile(path.filename().c_str(), number); });
  DestroyModelLoader(loader);
  return message;
}

TEST(TrackLoadErrors, BadFilesRaiseTheEngineErrorWithTheirMessages) {
  test::TempDir dir("trk");
  const TrackFixture fixture = BuildTrackFixture();
  auto write = [&](const char* name, std::vector<std::uint8_t> bytes) {
    test::WriteFile(dir / name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return dir / name;
  };
  using testing::HasSubstr;
  std::vector<std::uint8_t> big = fixture.bytes;
  // One byte over the limit is enough to be refused.
  big.resize(kTrackAreaSize + 1, 0);
  EXPECT_EQ(LoadError(write("big.trk", big), 3), "Track 3 is too big (4000001 vs. 4000000)");

  std::vector<std::uint8_t> size = fixture.bytes;
  // The word at offset 4 is the header's own record of its size, which must be 560.
  PutBigEndian32(size, 4, 561);
  EXPECT_EQ(LoadError(write("size.trk", size), 4), "Error: Track header size mismatch(561 != 560)");

  std::vector<std::uint8_t> many = fixture.bytes;
  PutBigEndian32(many, 0x64, 2049);
  EXPECT_EQ(LoadError(write("many.trk", many), 4), "ERROR: instances (2049) > MAX_INSTANCES (2048)");

  // 559 bytes, one fewer than the header needs.
  std::vector<std::uint8_t> shortFile(fixture.bytes.begin(), fixture.bytes.begin() + 559);
  EXPECT_THAT(LoadError(write("short.trk", shortFile), 5), HasSubstr("Track 5 is too short"));

  std::vector<std::uint8_t> damaged = fixture.bytes;
  PutBigEndian32(damaged, 0x07C, 400);
  EXPECT_THAT(LoadError(write("damaged.trk", damaged), 4), HasSubstr("Track 4 is damaged: the node list"));

  // The sky list's vertex command (loading from slot 0) pointed where its
  // six vertices run past the file's end, or over the node list: refused
  // before preparation swaps a byte of them.
  struct VertexDamage {
    const char* name;
    std::uint32_t vertices;
    const char* message;
  };
  // Rounded down to a multiple of 8, this address is aligned but leaves at most 23 bytes before
  // the end of the file, too few for six vertices.
  const auto end = static_cast<std::uint32_t>(fixture.bytes.size() - 16) & ~7u;
  for (const VertexDamage& d : {VertexDamage{"past-end.trk", end, "a vertex list lies outside the file"},
                                // The sky list is checked before the node list, which it then overlaps.
                                VertexDamage{"over-nodes.trk", fixture.nodeList, "the node list overlaps other data"}}) {
    std::vector<std::uint8_t> bytes = fixture.bytes;
    // Makes sure the list really begins with the vertex command, because the next line overwrites
    // that command's address word.
    ASSERT_EQ(test::GetBigEndian32(bytes, fixture.skyList) >> 24, 0x04u);
    // The command names its vertices by the low 24 bits of the address under a top byte of 0x06,
    // so the address is put into that form.
    PutBigEndian32(bytes, fixture.skyList + 4, 0x06000000u | (TrackAddress(d.vertices) & 0x00FFFFFFu));
    EXPECT_EQ(LoadError(write(d.name, bytes), 4), std::string("Track 4 is damaged: ") + d.message + ".") << d.name;
  }

  EXPECT_THAT(LoadError(dir / "missing.trk", 4), HasSubstr("error opening file"));
  // A good file loads after all of them.
  EXPECT_EQ(LoadError(write("good.trk", fixture.bytes), 4), "(no engine error)");
}

TEST_F(TrackTest, HandleTableRows) {
  test::TempDir dir("hnd");
  std::string text = "4096\r\n";
  // The second column is read as hexadecimal, so "1f" becomes 0x1F, while the others are decimal.
  // The 300 rows are more than the table holds.
  for (int i = 0; i < 300; ++i) text += std::to_string(i) + " 1f " + std::to_string(-i) + " 7\n";
  test::WriteFile(dir / "t.hnd", text);
  const test::EngineRootAt root(dir.path());
  ReadHandleTableFile("t.hnd");
  EXPECT_EQ(loader_->trackDataSize, 4096u);
  // Rows past the 256th are dropped without an error, and row 255 is the last one kept.
  EXPECT_EQ(GetHandleCount(), 256);
  EXPECT_EQ(loader_->handleTable[255][0], 255u);
  EXPECT_EQ(loader_->handleTable[3][1], 0x1Fu);
  // Negative numbers are stored in unsigned fields, so the cast back is needed to compare them.
  EXPECT_EQ(static_cast<std::int32_t>(loader_->handleTable[3][2]), -3);
  // A missing file raises no error: the table is emptied and the data size goes back to its
  // default, so nothing of the earlier file remains.
  ReadHandleTableFile("none.hnd");
  EXPECT_EQ(GetHandleCount(), 0);
  EXPECT_EQ(loader_->trackDataSize, 0x300000u);
}

// ---- Named models and cars -------------------------------------------------

alignas(8) std::uint8_t trackModelImage[0x20000];

// Writes a word with its highest byte first, the order in which model images are stored before
// preparation.
void PutBE32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Reads a word in the machine's own order, the form preparation leaves behind. memcpy avoids
// reading the bytes through a pointer of another type.
std::uint32_t ReadHost32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

TEST_F(TrackTest, NamedModelEntriesSharingAListPrepareItOnce) {
  std::memset(trackModelImage, 0, sizeof trackModelImage);
  // Two entries naming the list at 0x100: a two-triangle command and the end.
  trackModelImage[3] = 2;  // u16 entry count 2 (big-endian)
  PutBE32(trackModelImage + 8, 0x100);
  // The entries are 20 bytes apart and start at byte 8, so the second entry's list reference is at
  // 28.
  PutBE32(trackModelImage + 28, 0x100);
  PutBE32(trackModelImage + 0x100, 0xB1020406u);
  PutBE32(trackModelImage + 0x104, 0x00020406u);
  PutBE32(trackModelImage + 0x108, 0xB8000000u);
  // Maps file offset 0 to the start of the image, so the stored 0x100 leads to the list at that
  // offset.
  SetRelocationBases(0, AnchorOffset(trackModelImage));
  PrepareModelData(trackModelImage);
  // Preparation halves the vertex indices, from 02 04 06 to 01 02 03, and puts the word in host
  // order. A second pass over the shared list would change it again.
  EXPECT_EQ(ReadHost32(trackModelImage + 0x100), 0xB1010203u);
  EXPECT_EQ(ReadHost32(trackModelImage + 0x104), 0x00010203u);
  EXPECT_EQ(ReadHost32(trackModelImage + 8), ReadHost32(trackModelImage + 28));
}

TEST_F(TrackTest, CarTablesSharingAListPrepareItOnce) {
  std::memset(trackModelImage, 0, sizeof trackModelImage);
  std::uint8_t* block = trackModelImage + kCarModelOffset;
  // Car images name their data by address. 0x803C8000 stands for the start of the car block, so
  // this list lies 0x400 bytes into it.
  const std::uint32_t list = 0x803C8000u + 0x400;
  PutBE32(block + 0x18, list);   // first table
  PutBE32(block + 0xBC, list);   // second table
  PutBE32(block + 0x400, 0xBF000000u);
  PutBE32(block + 0x404, 0x00020406u);
  PutBE32(block + 0x408, 0xB8000000u);
  PrepareCarModel(trackModelImage);
  EXPECT_EQ(ReadHost32(block + 0x404), 0x00010203u);
  EXPECT_EQ(ReadHost32(block + 0x18), ReadHost32(block + 0xBC));
  // Preparing a car also makes its image the current slot.
  EXPECT_EQ(currentCarSlot, trackModelImage);
}

TEST(ModelPreparationErrors, AFullRegistryIsAnError) {
  ModelLoader* loader = nullptr;
  CreateModelLoader(&loader);
  std::memset(trackModelImage, 0, sizeof trackModelImage);
  // Two entries, each naming its own end-only list, with room for one.
  const int entries = 2;
  trackModelImage[3] = static_cast<std::uint8_t>(entries);
  // The two 20-byte entries end at 8 + 40 = 48, so the lists lie at 48 and 56, each a single
  // 8-byte end command.
  const std::uint32_t lists = 8 + 20 * entries;
  for (int i = 0; i < entries; ++i) {
    const std::uint32_t at = lists + 8 * static_cast<std::uint32_t>(i);
    PutBE32(trackModelImage + 8 + 20 * i, at);
    PutBE32(trackModelImage + at, 0xB8000000u);
  }
  SetRelocationBases(0, AnchorOffset(trackModelImage));
  // Pretends that all places but one are taken: the first list fills the last place and the second
  // has to raise the error.
  loader->displayListCount = kPreparedRegistrySize - 1;
  EXPECT_THAT(test::EngineErrorOf([] { PrepareModelData(trackModelImage); }),
              testing::HasSubstr("more than 131072 display lists"));
  DestroyModelLoader(loader);
}

// ---- Faults found from the outside -----------------------------------------

TEST_F(TrackTest, GroundFarBelowOrOnATrackOfNoHeightIsAMiss) {
  // Ground that counts as a hit but lies further below than the bound the
  // track's height gives: no ground is reported, as for any miss.
  TrackFixture flat = BuildTrackFixture();
  // The ground at (100, 80) lies at 8 + 25 + 10 = 43.
  const float z = test::GroundHeight(100, 80);
  // The words at 0x038 and 0x03C give the lowest and highest ground. Equal values make a track of
  // no height, which shrinks the bound a hit has to beat.
  PutBigEndian32(flat.bytes, 0x038, std::bit_cast<std::uint32_t>(z));
  PutBigEndian32(flat.bytes, 0x03C, std::bit_cast<std::uint32_t>(z));
  struct Case {
    const char* what;
    const TrackFixture* fixture;
    float height;
  };
  const TrackFixture normal = BuildTrackFixture();
  const Case cases[] = {
      {"high above", &normal, z + 10000.0f},
      {"on a track of no height", &flat, z},
  };
  for (const Case& c : cases) {
    Load(*c.fixture);
    std::uint16_t owners[32];
    std::uint16_t list[32];
    int ownerCount = 0, listCount = 0, triangle = -1;
    // The out values start with numbers that a miss does not produce, so the checks below tell
    // written values from untouched ones.
    float clearance = -7.0f;
    float point[3] = {0, 0, 0};
    float up[3] = {0, 0, 0};
    const float query[3] = {100, 80, c.height};
    EXPECT_EQ(QueryGround(point, up, query, owners, &ownerCount, list, &listCount, &clearance, &triangle), 0) << c.what;
    EXPECT_EQ(point[2], c.height) << c.what;
    EXPECT_EQ(up[2], 1.0f) << c.what;
    EXPECT_EQ(triangle, 0) << c.what;
    EXPECT_EQ(clearance, -7.0f) << c.what;
    // Triangle 0's list alone, whatever the hits that beat no bound listed.
    EXPECT_EQ(listCount, 1) << c.what;
    EXPECT_EQ(list[0], 77) << c.what;
  }
  {
    // Forty stacked triangles within 5 of a point on a track of no height
    // all count as hits and none beats the bound: the list must stay within
    // its 32 values.
    TrackFixture stacked = BuildTrackFixture({.stacked = 40});
    PutBigEndian32(stacked.bytes, 0x038, std::bit_cast<std::uint32_t>(0.0f));
    PutBigEndian32(stacked.bytes, 0x03C, std::bit_cast<std::uint32_t>(0.0f));
    Load(stacked);
    struct Guarded {
      std::uint16_t values[32];
      std::uint16_t guard[4];
    } guarded{};
    for (std::uint16_t& g : guarded.guard) g = 0xABCD;
    std::uint16_t owners[32];
    int ownerCount = 0, listCount = 0, triangle = 0;
    float clearance = 0;
    // The point is level with the highest stacked triangle, so many of the triangles are close
    // enough to add list values.
    const float top[3] = {70, 70, 19.5f};
    EXPECT_EQ(QueryGround(nullptr, nullptr, top, owners, &ownerCount, guarded.values, &listCount, &clearance, &triangle), 0);
    EXPECT_EQ(listCount, 1);
    EXPECT_EQ(guarded.values[0], 77);
    for (std::uint16_t g : guarded.guard) EXPECT_EQ(g, 0xABCD);
  }
  // A point 1.5 above the flat track's ground is still a hit.
  Load(flat);
  // The ground is 1.4 above this point, which beats the bound even on a flat track, whereas the
  // point level with the ground was a miss above.
  const float onGround[3] = {100, 80, z - 1.4f};
  std::uint16_t owners[32];
  std::uint16_t list[32];
  int ownerCount = 0, listCount = 0, triangle = 0;
  float clearance = 0;
  float point[3] = {0, 0, 0};
  EXPECT_EQ(QueryGround(point, nullptr, onGround, owners, &ownerCount, list, &listCount, &clearance, &triangle), 1);
  EXPECT_FLOAT_EQ(point[2], z);
}

TEST_F(TrackTest, EveryOneOf2048InstancesMayHaveItsOwnDisplayList) {
  const TrackFixture fixture = BuildTrackFixture({.instanceCount = 2048, .ownLists = true});
  // A plain check comes first, so a refusal is reported as such and not as a failed load.
  ASSERT_FALSE(CheckTrackImage(fixture.bytes).has_value());
  Load(fixture);
  EXPECT_EQ(trackHeader.instanceCount, 2048u);
  TriangleCollector last;
  // Looks at the last instance, whose list is the last to be prepared and would be the one left
  // out if room ran short.
  DecodeDisplayListToEnd(AnchorPointer<const GfxCommand>(TrackInstances()[2047].displayList), 64, last);
  ASSERT_EQ(last.triangles.size(), fixture.sharedTriangles.size());
  EXPECT_EQ(last.triangles[1].corner[2][2], fixture.sharedTriangles[1].corner[2][2]);
}

TEST_F(TrackTest, PathsWhoseDistancesDoNotFallAreRefused) {
  const TrackFixture base = BuildTrackFixture();
  // The distance to go of record 2 of the root node set equal to record 1's,
  // then above it, then to a NaN.
  const std::uint32_t root = GetBigEndian32Offset(base, 0x070);
  // A node is a 24-byte head followed by 40-byte records with the distance to go at byte 36.
  // Record 1 therefore has its distance at 24 + 40 + 36 = 100 bytes into the node.
  const std::uint32_t first = root + 24 + 40 * 1 + 36;
  const std::uint32_t second = root + 24 + 40 * 2 + 36;
  // Equal and rising distances are both refused. A NaN makes every ordered comparison false, so
  // the check has to demand a fall and not merely look for a rise.
  for (const std::uint32_t value : {test::GetBigEndian32(base.bytes, first),
                                    std::bit_cast<std::uint32_t>(1000.0f), 0x7FC00000u}) {
    TrackFixture damaged = base;
    PutBigEndian32(damaged.bytes, second, value);
    const auto error = LoadTrackImage(damaged.bytes, 4);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Track 4 is damaged: a track node's distances to go do not fall along its path.\n");
  }
}

TEST_F(TrackTest, HeaderSizeFirstThenTheLoadersOrder) {
  struct Case {
    const char* what;
    std::uint32_t headerSize;
    std::uint32_t instances;
    std::size_t size;
    const char* check;
    const char* load;
  };
  const TrackFixture base = BuildTrackFixture();
  // Each file has several faults at once, and the message shows which one is tested first: header
  // size, then file size, then instance count, then checkpoint lines.
  const Case cases[] = {
      {"size word and size", 561, 5, kTrackAreaSize + 1, "the header size is wrong",
       "Error: Track header size mismatch(561 != 560)\n"},
      {"size and instances", 560, 2049, kTrackAreaSize + 1, "the file is larger than the track area",
       "Track 3 is too big (4000001 vs. 4000000)\n"},
      {"instances and checkpoints", 560, 2049, 0, "the track has too many instances",
       "ERROR: instances (2049) > MAX_INSTANCES (2048)\n"},
  };
  for (const Case& c : cases) {
    TrackFixture fixture = base;
    PutBigEndian32(fixture.bytes, 0x004, c.headerSize);
    PutBigEndian32(fixture.bytes, 0x064, c.instances);
    // Eleven checkpoint lines are one fault too many in each case, and none of the expected
    // messages mentions them because an earlier check ends the work.
    PutBigEndian32(fixture.bytes, 0x160, 11);
    // A size of 0 keeps the fixture's own length.
    if (c.size != 0) fixture.bytes.resize(c.size, 0);
    EXPECT_EQ(CheckTrackImage(fixture.bytes).value_or("accepted"), c.check) << c.what;
    EXPECT_EQ(LoadTrackImage(fixture.bytes, 3).value_or("loaded"), c.load) << c.what;
  }
}

TEST_F(TrackTest, TracksCanBeCheckedOnSeveralThreadsAtOnce) {
  const TrackFixture good = BuildTrackFixture();
  TrackFixture damaged = good;
  PutBigEndian32(damaged.bytes, 0x070, TrackAddress(600));
  // Counted by four threads at once, so it has to be atomic; the result is tested after they have
  // finished.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Even threads check the good file and odd ones the damaged file, so state shared between
      // checks would show up as a wrong answer on either side.
      const TrackFixture& mine = t % 2 == 0 ? good : damaged;
      const std::optional<std::string> expected =
          t % 2 == 0 ? std::nullopt : std::optional<std::string>("the root node is not in the node list");
      for (int i = 0; i < 200; ++i) {
        if (CheckTrackImage(mine.bytes) != expected) ++wrong;
      }
    });
  }
  // Joining comes before the count is read and before the fixtures, which the threads use by
  // reference, go out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace brackwind
