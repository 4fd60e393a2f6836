// The race's effect passes through a recording target: billboard geometry
// and alpha, dust colours by track, when puffs, dust and spray are drawn,
// spray rings and their matrix, skid-mark slots staged only when their
// segment changed and the frame's skid budget, the rain texture kept in
// step with the engine's, the weather particles' rejections and rectangles,
// and the glare and lightning tints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine_runtime.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/weather_layer.h"
#include "engine/world_display.h"
#include "engine/world_fog.h"
#include "raceview/race_effects.h"
#include "raceview/race_scene.h"
#include "recording_target.h"

namespace brackwind {
namespace {

using test::RecordedDraw;
using test::RecordingTarget;

// Matrices here are stored column by column, with the translation in elements 12 to 14, as the
// spray test's trail matrix shows. The identity leaves positions unchanged for the tests that
// don't examine the transform.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The effect passes read engine globals, so the fixture copies the four it may change before each
// test and puts them back afterwards. Tests that touch other globals, such as weatherLayer or
// currentView, save and restore those themselves.
class RaceEffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedRace_ = race;
    savedWeather_ = weatherFlags;
    savedFog_ = fog;
    savedLightning_ = lightning;
    // The weather flags start cleared, while race, fog and lightning keep their current values, so
    // a test sets the fields of those that its expectations rest on.
    weatherFlags = {};
    pool_ = ParticlePool{};
    // A camera looking along +x with z up and a 90-degree field of view.
    camera_.matrix[0] = 1;
    camera_.matrix[5] = 1;
    camera_.matrix[10] = 1;
    camera_.matrix[15] = 1;
    // The angle is a quarter turn in radians, so the tangent of its half is 1 and billboard sizes
    // come out as plain multiples of age.
    camera_.fieldOfView = 1.5707964f;
  }
  void TearDown() override {
    race = savedRace_;
    weatherFlags = savedWeather_;
    fog = savedFog_;
    lightning = savedLightning_;
  }
  // Pushes the particle on the front of its list, so the last one added is the first one drawn. A
  // head of 0 means an empty list, so slot 0 can't be used here; the tests start at slot 1.
  void AddParticle(int list, uint16_t slot, const std::array<float, 3>& at, float age, uint8_t level,
                   uint8_t strength) {
    Particle& p = pool_.slots[slot];
    std::memcpy(p.position, at.data(), sizeof p.position);
    p.age = age;
    p.level = level;
    p.strength = strength;
    // The old head must be read into next before the head is overwritten, or the rest of the list
    // would be lost.
    p.next = pool_.heads[list];
    pool_.heads[list] = slot;
  }

  RaceGlobals savedRace_;
  WeatherFlags savedWeather_;
  FogState savedFog_;
  Lightning savedLightning_;
  ParticlePool pool_;
  ViewCamera camera_{};
  RecordingTarget target_;
};

// Slot 9 is added last and so fills vertices 0 to 3, while slot 5 fills 4 to 7. Slot 9 has age 0
// and shows the collapse to a point; slot 5 has a real size and shows the corner order and the
// texture coordinates.
TEST_F(RaceEffectsTest, BillboardsFaceTheCameraSizedByAgeAndFieldOfView) {
  AddParticle(kPuffList, 5, {10, 2, 3}, 0.5f, 200, 255);
  AddParticle(kPuffList, 9, {4, 4, 4}, 0.0f, 255, 128);  // the head
  std::vector<FlatVertex> out;
  ParticleBillboards(pool_, kPuffList, 1, 2, 3, camera_, out);
  ASSERT_EQ(out.size(), 8u);
  // Age 0 collapses to the point; alpha is the high byte of level x strength.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(out[i].x, 4);
    EXPECT_FLOAT_EQ(out[i].y, 4);
    EXPECT_FLOAT_EQ(out[i].depth, 4);
    // The product is 32640, and dropping its low byte leaves 127. For slot 5 below, 200 x 255 =
    // 51000 gives 199, so even full strength takes one off the level.
    EXPECT_EQ(out[i].colour[3], (255 * 128) >> 8);
  }
  // tan(45 degrees) = 1: half width 4 x age across (right = -y), half
  // height 5.33 x age up (z).
  const float n = 2.0f, m = 0.5f * 5.3333335f;
  // With n = 2 and m about 2.667, y runs from 4 at u 0 to 0 at u 1, and z from 5.667 at v 0 down
  // to 0.333 at v 1. The quad stays in the plane x = 10.
  const float expected[4][5] = {{10, 2 + n, 3 + m, 0, 0}, {10, 2 - n, 3 + m, 1, 0}, {10, 2 - n, 3 - m, 1, 1},
                                {10, 2 + n, 3 - m, 0, 1}};
  for (size_t i = 0; i < 4; ++i) {
    const FlatVertex& v = out[4 + i];
    EXPECT_NEAR(v.x, expected[i][0], 1e-5) << i;
    EXPECT_NEAR(v.y, expected[i][1], 1e-5) << i;
    EXPECT_NEAR(v.depth, expected[i][2], 1e-5) << i;
    EXPECT_EQ(v.u, expected[i][3]);
    EXPECT_EQ(v.v, expected[i][4]);
    EXPECT_EQ(v.colour[0], 1);
    EXPECT_EQ(v.colour[3], (200 * 255) >> 8);
  }
  // Cut to a texture's visible bounds: the same plane, the corners moved in
  // along the axes as far as the coordinates moved; none when nothing shows.
  out.clear();
  // The bounds are u0, v0, u1, v1. A left edge at u 0.25 moves a quarter of the way from y 4 to y
  // 0, which is y 3, or 2 + n / 2; a top edge at v 0.5 lands on the centre, z 3. The bottom stays
  // put because v1 is 1.
  ParticleBillboards(pool_, kPuffList, 1, 2, 3, camera_, out, TexelBounds{0.25f, 0.5f, 0.75f, 1.0f});
  ASSERT_EQ(out.size(), 8u);
  const float cut[4][5] = {{10, 2 + n / 2, 3, 0.25f, 0.5f}, {10, 2 - n / 2, 3, 0.75f, 0.5f},
                           {10, 2 - n / 2, 3 - m, 0.75f, 1}, {10, 2 + n / 2, 3 - m, 0.25f, 1}};
  for (size_t i = 0; i < 4; ++i) {
    const FlatVertex& v = out[4 + i];
    EXPECT_NEAR(v.x, cut[i][0], 1e-5) << i;
    EXPECT_NEAR(v.y, cut[i][1], 1e-5) << i;
    EXPECT_NEAR(v.depth, cut[i][2], 1e-5) << i;
    EXPECT_EQ(v.u, cut[i][3]);
    EXPECT_EQ(v.v, cut[i][4]);
  }
  out.clear();
  // Equal u0 and u1 leave a strip of no width, so neither particle may add vertices, not even a
  // degenerate quad.
  ParticleBillboards(pool_, kPuffList, 1, 2, 3, camera_, out, TexelBounds{0.5f, 0, 0.5f, 1});
  EXPECT_TRUE(out.empty());
  // A list that links back on itself stops within the pool's size.
  pool_.slots[5].next = 9;
  out.clear();
  ParticleBillboards(pool_, kPuffList, 1, 2, 3, camera_, out);
  // The walk alternates between slots 9 and 5 and adds four vertices at every step, so the output
  // ends exactly at the cap of one step per pool slot.
  EXPECT_EQ(out.size(), 4u * kParticleSlots);
}

TEST_F(RaceEffectsTest, PuffsOnlyInSnowAndDustNotAtNightColouredByTrack) {
  AddParticle(kPuffList, 1, {1, 1, 1}, 1, 255, 255);
  AddParticle(kDustSurface3List, 2, {1, 1, 1}, 1, 255, 255);
  AddParticle(kDustList, 3, {1, 1, 1}, 1, 255, 255);
  // The puff list is filled already, so the lack of a draw here comes from the weather flag and
  // not from an empty list.
  DrawSnowPuffs(target_, pool_, nullptr, camera_, kIdentity, false);
  EXPECT_TRUE(target_.draws.empty());
  weatherFlags.snowWeather = 1;
  DrawSnowPuffs(target_, pool_, nullptr, camera_, kIdentity, true);
  ASSERT_EQ(target_.draws.size(), 1u);
  EXPECT_EQ(target_.draws[0].vertices[0].colour[0], 224);
  EXPECT_EQ(target_.draws[0].vertices[0].colour[2], 255);
  EXPECT_TRUE(target_.draws[0].style.dithered);
  EXPECT_EQ(target_.draws[0].style.combineHigh, 0x00F399E7u);
  EXPECT_EQ(target_.draws[0].style.combineLow, 0xFF327F3Fu);
  EXPECT_TRUE(target_.draws[0].depthTest);
  // No puffs listed: no draw.
  pool_.heads[kPuffList] = 0;
  target_.draws.clear();
  DrawSnowPuffs(target_, pool_, nullptr, camera_, kIdentity, false);
  EXPECT_TRUE(target_.draws.empty());

  // surface3 is the colour expected for particles of kDustSurface3List and other the one for
  // kDustList. Both lists share one draw with the surface 3 quad first, hence vertex 0 for one
  // colour and vertex 4 for the other.
  struct Case {
    int32_t track;
    std::array<uint8_t, 3> surface3;
    std::array<uint8_t, 3> other;
  };
  // Tracks 1 and 7 share a row of colours, as do 4 and 10, and 0 and 11. The last two pairs have
  // the same other colour, so the surface 3 colour alone tells them apart.
  const Case cases[] = {{1, {96, 84, 56}, {96, 92, 80}},     {7, {96, 84, 56}, {96, 92, 80}},
                        {4, {112, 88, 56}, {112, 104, 88}},  {10, {112, 88, 56}, {112, 104, 88}},
                        {0, {160, 136, 96}, {112, 104, 88}}, {11, {160, 136, 96}, {112, 104, 88}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track);
    race.trackNumber = c.track;
    target_.draws.clear();
    DrawDust(target_, pool_, nullptr, camera_, kIdentity, false);
    ASSERT_EQ(target_.draws.size(), 1u);
    const auto& v = target_.draws[0].vertices;
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ((std::array<uint8_t, 3>{v[0].colour[0], v[0].colour[1], v[0].colour[2]}), c.surface3);
    EXPECT_EQ((std::array<uint8_t, 3>{v[4].colour[0], v[4].colour[1], v[4].colour[2]}), c.other);
  }
  // Both dust lists are still filled and the snow flag is still set from above, so the night flag
  // by itself is what stops the dust.
  weatherFlags.nightWeather = 1;
  target_.draws.clear();
  DrawDust(target_, pool_, nullptr, camera_, kIdentity, false);
  EXPECT_TRUE(target_.draws.empty());
}

TEST_F(RaceEffectsTest, SprayJoinsMovingRingsThroughTheTrailMatrix) {
  Vehicle vehicle{};
  for (WheelTrail& trail : vehicle.trails) {
    for (int k = 0; k < kTrailPoints; ++k) {
      TrailPoint& p = trail.points[k];
      // The values are position, texture s and t, then red, green and blue as floats. The colours
      // are chosen to leave the byte range: 300 must clamp to 255, 20.9 must truncate to 20 and -1
      // must clamp to 0.
      p.ground = {static_cast<float>(k), 0, 0, 16, static_cast<float>(k * 2048), 300, 20.9f, -1};
      p.raised = {static_cast<float>(k), 1, 5, 1040, static_cast<float>(k * 2048), 100, 110, 120};
    }
  }
  // Every other drift is zero. A quad joins a ring to the one before it and is drawn when either
  // end moves, so moving ring 3 yields the quads 3-2 and 4-3 and nothing for the other wheels.
  vehicle.trails[2].points[3].raisedDrift[2] = 40;  // only wheel 2's ring 3 moves
  // The loop also writes 1 / 127 to element 15, so the line that sets it back to 1 has to come
  // after. Element 12 then moves the trail 100 along x.
  for (int i = 0; i < 16; ++i) vehicle.trailMatrix[i] = i % 5 == 0 ? 1.0f / 127 : 0.0f;
  vehicle.trailMatrix[15] = 1;
  vehicle.trailMatrix[12] = 100;
  const float viewProj[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  struct Case {
    const char* name;
    int32_t snow;
    int32_t track;
    bool drawn;
  };
  const Case cases[] = {{"clear", 0, 0, true}, {"snow on track 2", 1, 2, true}, {"snow on track 8", 1, 8, true},
                        {"snow elsewhere", 1, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    weatherFlags.snowWeather = c.snow;
    race.trackNumber = c.track;
    target_.draws.clear();
    DrawWheelSpray(target_, nullptr, vehicle, viewProj);
    EXPECT_EQ(target_.draws.size(), c.drawn ? 1u : 0u);
  }
  // The last case draws nothing, so the list is empty and draws[0] below belongs to the call made
  // in clear weather.
  ASSERT_EQ(target_.draws.size(), 0u);
  weatherFlags.snowWeather = 0;
  DrawWheelSpray(target_, nullptr, vehicle, viewProj);
  ASSERT_EQ(target_.draws.size(), 1u);
  const RecordedDraw& d = target_.draws[0];
  // Rings 3 and 4 touch the moving ring: two quads.
  ASSERT_EQ(d.vertices.size(), 8u);
  // The corners go round the quad: ring 3 on the ground, ring 3 raised, ring 2 raised, ring 2 on
  // the ground. Since t is k x 2048, the v coordinate equals the ring number.
  const float ring[4] = {3, 3, 2, 2};
  const float heights[4] = {0, 5, 5, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d.vertices[i].x, ring[i]) << i;
    EXPECT_EQ(d.vertices[i].depth, heights[i]) << i;
    EXPECT_FLOAT_EQ(d.vertices[i].v, ring[i]);  // t / 2048
  }
  EXPECT_FLOAT_EQ(d.vertices[0].u, 16.0f / 1024);
  EXPECT_FLOAT_EQ(d.vertices[1].u, 1040.0f / 1024);
  EXPECT_EQ(d.vertices[0].colour[0], 255);
  EXPECT_EQ(d.vertices[0].colour[1], 20);
  EXPECT_EQ(d.vertices[0].colour[2], 0);
  EXPECT_EQ(d.vertices[0].colour[3], 255);
  EXPECT_EQ(d.vertices[4].x, 4);
  // viewProj x the trail matrix.
  EXPECT_FLOAT_EQ(d.matrix[0], 2.0f / 127);
  // The view scales x by 2 after the trail matrix has moved it by 100, which gives 200. Multiplied
  // in the other order the translation would stay 100.
  EXPECT_FLOAT_EQ(d.matrix[12], 200.0f);
  EXPECT_FLOAT_EQ(d.matrix[10], 1.0f / 127);
  EXPECT_FALSE(d.style.dithered);
  EXPECT_TRUE(d.depthTest);
}

// Builds one short strip of skid marks that is in view and draws it through a scene kept for the
// whole test, so staged slots and upload counts carry over from one Draw to the next.
class SkidMarkTest : public RaceEffectsTest {
 protected:
  void SetUp() override {
    RaceEffectsTest::SetUp();
    race.vehicleCount = 1;
    race.weather = 0;
    // The marks are global, so all of them are emptied first; otherwise marks from an earlier test
    // could join the strip.
    std::fill(std::begin(skidMarks), std::end(skidMarks), SkidMark{});
    // Ring 0 holds marks 0..4 of one strip on instance 7: segments at slots
    // 4, 3 and 2, newest first (the walk ends at the mark after the tail).
    for (int i = 0; i < 5; ++i) {
      SkidMark& m = skidMarks[i];
      m.first[0] = m.second[0] = static_cast<float>(i);
      m.first[1] = 0;
      m.second[1] = 1;
      m.first[2] = m.second[2] = 0.05f;
      // The low bits of the flags carry the instance number, 7, which indexes marks_; the continue
      // bit ties a mark to the one before it.
      m.flags = kSkidContinues | 7;
      m.serial = 1;
    }
    // The head is the slot after the newest mark, so the walk starts at 4. A segment is known by
    // its newer mark: slot 4 joins marks 4 and 3, and slot 2 joins marks 2 and 1.
    runtime_.skidMarkHeads[0] = 5;
    runtime_.skidMarkTails[0] = 0;
    // In this table 0xFF hides an instance, so all but instance 7 start hidden.
    marks_.assign(8, 0xFF);
    marks_[7] = 0;
  }
  void TearDown() override {
    DestroyEngineRuntime(&runtime_);
    RaceEffectsTest::TearDown();
  }
  void Draw() {
    DrawSkidMarks(target_, scene_, {0.5f, 0.25f, 0.0f, 1.0f}, kIdentity, marks_);
  }

  EngineRuntime runtime_;
  RaceScene scene_;
  std::vector<uint8_t> marks_;
};

TEST_F(SkidMarkTest, SlotsAreStagedOnlyWhenTheirSegmentChanges) {
  Draw();
  RaceEffectsState& e = scene_.effects;
  ASSERT_NE(e.skidQuads, nullptr);
  EXPECT_EQ(e.skidDrawList, (std::vector<int32_t>{4, 3, 2}));
  EXPECT_EQ(e.skidQuads->StagedCount(), 3u);
  // Three segments take four vertices apiece. The count keeps growing over the draws of a frame,
  // so the test zeroes it by hand wherever a new frame begins.
  EXPECT_EQ(e.skidVertexCount, 12);
  ASSERT_EQ(target_.draws.size(), 1u);
  const RecordedDraw& d = target_.draws[0];
  EXPECT_EQ(d.slots, e.skidDrawList);
  EXPECT_EQ(d.style.combineHigh, 0x00F3FFE7u);
  EXPECT_EQ(d.style.combineLow, 0xFFFEFB7Du);
  EXPECT_FLOAT_EQ(d.style.env[0], 0.5f);
  EXPECT_FLOAT_EQ(d.style.env[3], 128.0f / 255);
  EXPECT_FLOAT_EQ(d.style.alphaCutoff, 1.0f / 255);
  EXPECT_TRUE(d.depthTest);

  // The next frame: every segment listed again, none staged again.
  e.skidVertexCount = 0;
  Draw();
  EXPECT_EQ(e.skidDrawList.size(), 3u);
  // The upload counter runs on for the life of the scene, so staying at 3 means the second frame
  // reused all three slots.
  EXPECT_EQ(e.skidSlotUploads, 3u);
  // A mark laid again changes its segment's key: that slot only.
  skidMarks[3].serial = 2;
  e.skidVertexCount = 0;
  Draw();
  EXPECT_EQ(e.skidSlotUploads, 5u);  // segments 4 (older mark 3) and 3 (newer mark 3)
  EXPECT_EQ(target_.slotAllocations, 1);
}

TEST_F(SkidMarkTest, BudgetViewsWeatherAndAllocationFailure) {
  // The frame's budget runs out after the first segment; a second view the
  // same frame gets none.
  scene_.effects.skidVertexCount = kSkidVertexBudget - 4;
  Draw();
  EXPECT_EQ(scene_.effects.skidDrawList.size(), 1u);
  Draw();
  EXPECT_TRUE(scene_.effects.skidDrawList.empty());
  EXPECT_EQ(target_.draws.size(), 1u);

  // Out of view: an instance marked 0xFF or beyond the marks.
  scene_.effects.skidVertexCount = 0;
  marks_[7] = 0xFF;
  Draw();
  EXPECT_TRUE(scene_.effects.skidDrawList.empty());
  marks_.resize(4);
  Draw();
  EXPECT_TRUE(scene_.effects.skidDrawList.empty());

  // Rain: fainter marks, a higher cutoff.
  marks_.assign(8, 0);
  race.weather = 2;
  weatherFlags.rainWeather = 1;
  target_.draws.clear();
  Draw();
  ASSERT_EQ(target_.draws.size(), 1u);
  EXPECT_FLOAT_EQ(target_.draws[0].style.env[3], 32.0f / 255);
  EXPECT_FLOAT_EQ(target_.draws[0].style.alphaCutoff, 8.0f / 255);

  // No slots to be had: nothing this time, another try next time.
  RaceScene fresh;
  target_.failSlots = true;
  DrawSkidMarks(target_, fresh, {0, 0, 0, 1}, kIdentity, marks_);
  EXPECT_EQ(fresh.effects.skidQuads, nullptr);
  target_.failSlots = false;
  DrawSkidMarks(target_, fresh, {0, 0, 0, 1}, kIdentity, marks_);
  EXPECT_NE(fresh.effects.skidQuads, nullptr);
}

// The corners are older first, older second, newer second, newer first, so they follow the outline
// without crossing. The colour is fog times the vehicle's fog level over 255: 102 x 0.5 / 255 =
// 0.2, with alpha fixed at 1.
TEST_F(RaceEffectsTest, SkidQuadRunsFromTheOlderMarkToTheNewer) {
  SkidMark older{{0, 0, 1}, {0, 1, 1}, 0, 0};
  SkidMark newer{{2, 0, 3}, {2, 1, 3}, 0, 0};
  const auto c = SkidQuadCorners(older, newer);
  EXPECT_EQ(c[0], (std::array<float, 3>{0, 0, 1}));
  EXPECT_EQ(c[1], (std::array<float, 3>{0, 1, 1}));
  EXPECT_EQ(c[2], (std::array<float, 3>{2, 1, 3}));
  EXPECT_EQ(c[3], (std::array<float, 3>{2, 0, 3}));
  Vehicle v{};
  v.fogLevel = 0.5f;
  fog.color[0] = 255;
  fog.color[1] = 102;
  fog.color[2] = 0;
  EXPECT_EQ(SkidMarkColour(v), (std::array<float, 4>{0.5f, 0.2f, 0.0f, 1.0f}));
}

TEST_F(RaceEffectsTest, RainTextureFollowsTheEngineStreakTexture) {
  RaceScene scene;
  scene.shadowTexture = std::make_unique<GpuTexture>(nullptr, nullptr, nullptr, 32, 32, false);
  EXPECT_EQ(WeatherLayerTexture(target_, scene, 0), nullptr);  // clear weather
  weatherFlags.snowWeather = 1;
  // Snow borrows the scene's shadow texture, so nothing is created and the same pointer comes
  // back.
  EXPECT_EQ(WeatherLayerTexture(target_, scene, 0), scene.shadowTexture.get());
  EXPECT_EQ(target_.created, 0);

  weatherFlags = {1, 1, 0, 0};
  SetWeatherTextureSize();
  const CurrentView savedView = currentView;
  // The global view now points at a member of this fixture, so it has to be restored before the
  // test object goes away.
  currentView.camera = &camera_;
  currentView.cameraInstanceCount = 0;
  const WeatherLayer savedLayer = weatherLayer;
  weatherLayer.streak[0][0] = 1.0f;
  const GpuTexture* made = WeatherLayerTexture(target_, scene, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Width(), 64);
  EXPECT_EQ(target_.created, 1);
  EXPECT_EQ(scene.effects.rainTexels[0].size(), kRainTexelBytes);
  EXPECT_EQ(std::memcmp(scene.effects.rainTexels[0].data(), weatherTextures.texels[0], kRainTexelBytes), 0);
  // The streak across covers a band of rows only; the rectangles are cut to it.
  const auto visible = [&scene] {
    return VisibleTexelBounds(kRainTextureSize, kRainTextureSize, std::as_bytes(std::span(scene.effects.rainTexels[0])),
                              false);
  };
  EXPECT_EQ(made->VisibleBounds(), visible());
  EXPECT_LT(made->VisibleBounds().v1 - made->VisibleBounds().v0, 0.25f);
  // The same streak: the texture as it is.
  EXPECT_EQ(WeatherLayerTexture(target_, scene, 0), made);
  EXPECT_EQ(target_.created + target_.updated, 1);
  // Another streak: rewritten in place; when that fails, made anew.
  weatherLayer.streak[0][0] = 0.0f;
  weatherLayer.streak[0][1] = 1.0f;
  EXPECT_EQ(WeatherLayerTexture(target_, scene, 0), made);
  EXPECT_EQ(target_.updated, 1);
  EXPECT_EQ(made->VisibleBounds(), visible());
  EXPECT_LT(made->VisibleBounds().u1 - made->VisibleBounds().u0, 0.25f);
  // Reversing the streak changes it, which forces another upload; with updates failing, the scene
  // has to replace its texture. From here on made may point to a destroyed texture, so the checks
  // use again and the scene's own pointer.
  weatherLayer.streak[0][1] = -1.0f;
  target_.failUpdates = true;
  const GpuTexture* again = WeatherLayerTexture(target_, scene, 0);
  EXPECT_EQ(target_.created, 2);
  EXPECT_EQ(again, scene.effects.rainTextures[0].get());
  // The three uploads are the first creation, the rewrite in place and the creation after the
  // failed update.
  EXPECT_EQ(scene.effects.rainTextureUploads, 3u);
  weatherLayer = savedLayer;
  currentView = savedView;
}

TEST_F(RaceEffectsTest, WeatherParticlesOnScreenBecomeSmallRectangles) {
  const WeatherLayer savedLayer = weatherLayer;
  WeatherVectorBlock savedBlocks[2];
  std::copy_n(weatherVectorBlocks, 2, savedBlocks);
  const GpuTexture texture(nullptr, nullptr, nullptr, 64, 64, false);
  // Clip x = -y (right), y = z, w = x (distance ahead); the camera at the origin.
  float M[16] = {};
  M[4] = -1;
  M[9] = 1;
  M[3] = 1;
  // One particle per case, with wOffset added to the clip w through M[15]. Stored coordinates run
  // opposite to the world: a negative x lies ahead, a positive y to the right and a negative z
  // above.
  struct Case {
    const char* name;
    WeatherParticle particle;
    float wOffset;
    bool drawn;
  };
  const Case cases[] = {
      {"ahead", {-16383, 0, 0}, 0, true},
      {"behind", {16383, 0, 0}, 0, false},
      {"w below 0.1", {-1000, 0, 0}, 0, false},
      {"beyond the right edge", {-8192, 20479, 0}, 0, false},
      {"beyond the top", {-8192, 0, -20479}, 0, false},
      {"too small", {-16383, 0, 0}, 30, false},
  };
  weatherLayer.perView = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    weatherVectorBlocks[1].triples[0] = c.particle;
    // This particle would be drawn if it were read, so the cases without a draw also show that
    // perView limits the walk.
    weatherVectorBlocks[1].triples[1] = {-16383, 0, 0};  // past the count in use
    M[15] = c.wOffset;
    target_.draws.clear();
    DrawWeatherLayer(target_, &texture, 1, camera_, M, 1.0f, false);
    EXPECT_EQ(target_.draws.size(), c.drawn ? 1u : 0u);
    if (c.drawn) {
      EXPECT_EQ(target_.draws[0].vertices.size(), 4u);
    }
  }

  // Snow: 96 x 144 at k = 0.5 / w; a particle 1 unit ahead, 0.5 right, 0.25 up.
  M[15] = 0;
  weatherVectorBlocks[0].triples[0] = {-16383, 8192, -4096};
  weatherLayer.perView = 1;
  const float w = 16383.0f / kWeatherUnit;
  const float k = 0.5f / w;
  // X comes to 0.5 x 8192 / 16383, about 0.25, and Y to about 0.125; the unit cancels out.
  const float X = k * (8192.0f / kWeatherUnit), Y = k * (-4096.0f / kWeatherUnit) * -1.0f;
  for (const bool flipped : {false, true}) {
    target_.draws.clear();
    DrawWeatherLayer(target_, &texture, 0, camera_, M, 2.0f, flipped);
    ASSERT_EQ(target_.draws.size(), 1u);
    const RecordedDraw& d = target_.draws[0];
    // The size is cut to whole pixels before it is scaled: at k = 0.5, 96 becomes 48, and 48 /
    // 1280 / 2 = 0.01875. The final 2 is the 2.0f passed to the call, which narrows the width but
    // not the height. When flipped, the rectangle grows to the left instead.
    const float across = static_cast<float>(static_cast<int>(k * 96)) / 1280.0f / 2.0f;
    const float X2 = flipped ? X - across : X + across;
    const float Y2 = Y - static_cast<float>(static_cast<int>(k * 144)) / 960.0f;
    // The coordinates stop at 1 / 128 and 127 / 128, half a texel inside a 64-texel texture, and v
    // is largest at the top edge.
    const float expected[4][4] = {{X, Y, 1.0f / 128, 127.0f / 128},
                                  {X2, Y, 127.0f / 128, 127.0f / 128},
                                  {X2, Y2, 127.0f / 128, 1.0f / 128},
                                  {X, Y2, 1.0f / 128, 1.0f / 128}};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(d.vertices[i].x, expected[i][0], 1e-6) << i;
      EXPECT_NEAR(d.vertices[i].y, expected[i][1], 1e-6) << i;
      EXPECT_EQ(d.vertices[i].u, expected[i][2]);
      EXPECT_EQ(d.vertices[i].v, expected[i][3]);
      EXPECT_EQ(d.vertices[i].colour[0], 224);
      EXPECT_EQ(d.vertices[i].colour[2], 255);
    }
    // The corners are already in screen coordinates, so the draw carries the identity even though
    // M was passed in.
    EXPECT_EQ(d.matrix, (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(d.depthTest);
    EXPECT_EQ(d.style.combineLow, 0xFFFDF2F9u);
    EXPECT_FLOAT_EQ(d.style.prim[0], 224.0f / 255);
  }
  // Rain: 128 x 128 and grey-blue.
  weatherFlags.rainWeather = 1;
  target_.draws.clear();
  DrawWeatherLayer(target_, &texture, 0, camera_, M, 1.0f, false);
  ASSERT_EQ(target_.draws.size(), 1u);
  const auto& v = target_.draws[0].vertices;
  EXPECT_NEAR(v[1].x - v[0].x, static_cast<float>(static_cast<int>(k * 128)) / 1280.0f, 1e-6);
  EXPECT_EQ((std::array<uint8_t, 3>{v[0].colour[0], v[0].colour[1], v[0].colour[2]}),
            (std::array<uint8_t, 3>{120, 128, 136}));
  // Cut to the texture's visible bounds: each edge moves in as far as its
  // coordinate moved (u across, v upwards from the bottom edge); nothing
  // when no texel shows.
  const std::vector<FlatVertex> whole = v;
  GpuTexture band(nullptr, nullptr, nullptr, 64, 64, false);
  band.SetVisibleBounds({0.0f, 0.25f, 0.5f, 1.0f});
  target_.draws.clear();
  DrawWeatherLayer(target_, &band, 0, camera_, M, 1.0f, false);
  ASSERT_EQ(target_.draws.size(), 1u);
  const auto& cut = target_.draws[0].vertices;
  // The full rectangle spans 126 / 128 of the texture. The cut at u 0.5 lies 63 / 126, or half, of
  // the way across, and the cut at v 0.25 lies 95 / 126 of the way down. The bounds at 0 and 1
  // fall outside the span, so those two edges stay.
  const float t = (0.5f - 1.0f / 128) / (126.0f / 128);
  const float b = (127.0f / 128 - 0.25f) / (126.0f / 128);
  EXPECT_EQ(cut[0].x, whole[0].x);
  EXPECT_NEAR(cut[1].x, whole[0].x + (whole[1].x - whole[0].x) * t, 1e-6);
  EXPECT_EQ(cut[0].y, whole[0].y);
  EXPECT_NEAR(cut[3].y, whole[0].y + (whole[3].y - whole[0].y) * b, 1e-6);
  EXPECT_EQ(cut[1].u, 0.5f);
  EXPECT_EQ(cut[3].v, 0.25f);
  EXPECT_EQ(cut[0].v, 127.0f / 128);
  // These bounds aren't empty, but they begin at 0.995, past the last coordinate used, 127 / 128
  // or about 0.992, so nothing is left to draw.
  band.SetVisibleBounds({0.995f, 0.0f, 1.0f, 1.0f});
  target_.draws.clear();
  DrawWeatherLayer(target_, &band, 0, camera_, M, 1.0f, false);
  EXPECT_TRUE(target_.draws.empty());
  // Without a texture nothing is drawn.
  target_.draws.clear();
  DrawWeatherLayer(target_, nullptr, 0, camera_, M, 1.0f, false);
  EXPECT_TRUE(target_.draws.empty());
  weatherLayer = savedLayer;
  std::copy_n(savedBlocks, 2, weatherVectorBlocks);
}

TEST_F(RaceEffectsTest, GlareAndLightningTints) {
  struct Glare {
    float level;
    int alpha;  // -1: no draw
  };
  // Alpha is the level times 255, truncated: 0.1 gives 25 and 0.5 gives 127. The level is capped
  // at 0.7, so 1.5 gives 178, and 0.09 falls short of the 0.1 needed to draw at all.
  for (const Glare& g : {Glare{0.09f, -1}, Glare{0.1f, 25}, Glare{0.5f, 127}, Glare{1.5f, 178}}) {
    SCOPED_TRACE(g.level);
    target_.draws.clear();
    DrawGlareFlash(target_, g.level);
    if (g.alpha < 0) {
      EXPECT_TRUE(target_.draws.empty());
      continue;
    }
    ASSERT_EQ(target_.draws.size(), 1u);
    const auto& v = target_.draws[0].vertices;
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].colour[3], g.alpha);
    EXPECT_EQ(v[0].colour[0], 255);
    // Vertices 0 and 2 are opposite corners, so the flash covers the whole screen in clip
    // coordinates.
    EXPECT_EQ((std::array<float, 4>{v[0].x, v[0].y, v[2].x, v[2].y}), (std::array<float, 4>{-1, 1, 1, -1}));
    EXPECT_FALSE(target_.draws[0].depthTest);
  }

  struct Fog {
    std::array<uint8_t, 3> colour;
    int32_t counter;
    std::array<uint8_t, 3> drawn;
  };
  // A flash keeps three quarters of the fog colour and adds 60, 62 and 63: 100 becomes 75 + 60 =
  // 135, and 50 becomes 37.5 + 62, truncated to 99. Counters 3 and 1 flash, while 2 and -1 leave
  // the fog as it is.
  const Fog cases[] = {{{0, 0, 0}, 3, {60, 62, 63}},
                       {{0, 0, 0}, 2, {0, 0, 0}},
                       {{0, 0, 0}, -1, {0, 0, 0}},
                       {{100, 50, 200}, 1, {135, 99, 213}}};
  for (const Fog& f : cases) {
    std::memcpy(fog.color, f.colour.data(), 3);
    lightning.counter = f.counter;
    target_.draws.clear();
    DrawFogBackground(target_);
    // The background is drawn whether or not there is a flash, and at full alpha, so black fog
    // still gives one draw.
    ASSERT_EQ(target_.draws.size(), 1u);
    const auto& v = target_.draws[0].vertices[0];
    EXPECT_EQ((std::array<uint8_t, 4>{v.colour[0], v.colour[1], v.colour[2], v.colour[3]}),
              (std::array<uint8_t, 4>{f.drawn[0], f.drawn[1], f.drawn[2], 255}))
        << f.counter;
  }
}

}  // namespace
}  // namespace brackwind
