// Which track instances a view draws, in which order, and which of them
// receive car shadows, on a small grid of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "raceview/visible_set.h"

namespace brackwind {
namespace {

void Drive(Vehicle&) {}

// A grid whose visible span, cell contents, zone flags and vehicle rule the
// test sets: a point or vehicle is visible when its cell is in the span.
class FakeWorld final : public VisibilityWorld {
 public:
  std::vector<TrackInstance> instances;
  std::map<std::pair<int, int>, std::vector<uint16_t>> cells;  // (column, row)
  VisibleCells span{};
  uint16_t zoneFlags = 0;
  int32_t aeroplane = 0;
  bool inView[kMaxVehicles] = {};
  bool solid[kMaxVehicles] = {};
  int cellCalls = 0;

  FakeWorld() { ShowNothing(); }
  void ShowNothing() {
    span = {};
    span.rowFirst = 1;
    span.rowLast = 0;
  }
  void ShowRect(int columnFirst, int columnLast, int rowFirst, int rowLast) {
    span = {};
    span.rowFirst = rowFirst;
    span.rowLast = rowLast;
    for (int r = rowFirst; r <= rowLast; ++r) {
      span.rowColumnMin[r] = columnFirst;
      span.rowColumnMax[r] = columnLast;
    }
  }
  int AddInstance(float x, float y, uint16_t flags = 0, uint16_t mask = 0) {
    TrackInstance t{};
    t.matrix[0] = t.matrix[5] = t.matrix[10] = t.matrix[15] = 1.0f;
    t.matrix[12] = x;
    t.matrix[13] = y;
    t.flags = flags;
    t.mask = mask;
    instances.push_back(t);
    return static_cast<int>(instances.size()) - 1;
  }

  std::span<const TrackInstance> Instances() const override { return instances; }
  int32_t AeroplaneInstance() const override { return aeroplane; }
  uint16_t ZoneFlagsAt(const float*) override { return zoneFlags; }
  const VisibleCells& BuildCells(const ViewCamera&, float, float, float, float) override { return span; }
  bool IsPointVisible(float x, float y) override {
    const int c = static_cast<int>(x / 32.0f);
    const int r = static_cast<int>(y / 32.0f);
    return r >= span.rowFirst && r <= span.rowLast && c >= span.rowColumnMin[r] && c <= span.rowColumnMax[r];
  }
  void CellInstances(int column, int row, std::vector<uint16_t>& out) override {
    ++cellCalls;
    const auto it = cells.find({column, row});
    if (it != cells.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  void UpdateVehicleFlags(std::span<Vehicle> vehicles, int32_t) override {
    for (size_t i = 0; i < vehicles.size(); ++i) {
      const float* p = vehicles[i].chassis.state.position;
      inView[i] = vehicles[i].driverRoutine != nullptr && IsPointVisible(p[0], p[1]);
      solid[i] = inView[i] && vehicles[i].fadeState != 2;
    }
  }
  void SetVehicleFlags(int32_t i, bool in, bool s) override {
    inView[i] = in;
    solid[i] = s;
  }
  bool InView(int32_t i) const override { return inView[i]; }
  bool SolidInView(int32_t i) const override { return solid[i]; }
};

// Looking along +x from (x, y, 0).
ViewCamera CameraAt(float x, float y) {
  ViewCamera c{};
  c.matrix[0] = 1.0f;
  c.matrix[5] = 1.0f;
  c.matrix[10] = 1.0f;
  c.matrix[12] = x;
  c.matrix[13] = y;
  c.matrix[15] = 1.0f;
  c.fieldOfView = 0.8f;
  return c;
}

void Place(Vehicle& v, int index, float x, float y) {
  v.vehicleIndex = index;
  v.driverRoutine = Drive;
  v.chassis.state.position[0] = x;
  v.chassis.state.position[1] = y;
  v.worldMatrix[0] = 1.0f;
  v.worldMatrix[5] = 1.0f;
  v.worldMatrix[10] = 1.0f;
  v.worldMatrix[12] = x;
  v.worldMatrix[13] = y;
  v.worldMatrix[15] = 1.0f;
  v.chassis.size[0] = 3.5f;
  v.chassis.size[1] = 2.0f;
  v.fogLevel = 1.0f;
  v.activeView = &v.cameras[kCameraChase];
}

void Touch(Vehicle& v, std::initializer_list<uint16_t> indices) {
  v.touchedInstanceCount = 0;
  for (uint16_t i : indices) v.touchedInstances[v.touchedInstanceCount++] = i;
}

VisibleSet Walk(FakeWorld& world, const ViewCamera& camera, std::vector<Vehicle>& vehicles, bool wide = false) {
  return ViewVisibleSet(world, camera, 0.8f, 400.0f, {640, 480}, vehicles, 0, wide);
}

TEST(VisibleSetTest, NoVisibleCellDrawsOnlyTheGeometryOutsideInstances) {
  FakeWorld world;
  const int a = world.AddInstance(330, 330);
  world.cells[{10, 10}] = {static_cast<uint16_t>(a)};
  world.aeroplane = world.AddInstance(340, 330);
  std::vector<Vehicle> vehicles(2);
  Place(vehicles[0], 0, 320, 330);
  Place(vehicles[1], 1, 330, 330);
  Touch(vehicles[1], {0});
  const VisibleSet set = Walk(world, CameraAt(300, 330), vehicles);
  EXPECT_EQ(set.opaqueNodes, std::vector<int32_t>{-1});
  EXPECT_TRUE(set.translucentNodes.empty());
  EXPECT_EQ(set.instanceMarks, std::vector<uint8_t>(2, kNotInView));
  EXPECT_EQ(world.cellCalls, 0);
}

// Camera in cell (10, 10). Opaque instances follow nearest cell first;
// translucent ones end far to near, within a cell the reverse of the grid's
// order; an instance in two cells is taken once; an item past the table and
// the aeroplane's own index in a cell are not instances to take there.
TEST(VisibleSetTest, CellsWalkNearestFirstAndTranslucentEndsFarToNear) {
  FakeWorld world;
  world.ShowRect(8, 13, 9, 12);
  const int nearOpaque = world.AddInstance(330, 330);
  const int farOpaque = world.AddInstance(420, 330);
  const int nearGlassA = world.AddInstance(330, 330, kInstanceTranslucent);
  const int nearGlassB = world.AddInstance(330, 330, kInstanceTranslucent);
  const int farGlass = world.AddInstance(420, 330, kInstanceTranslucent);
  const int midOpaque = world.AddInstance(370, 330);
  const int outside = world.AddInstance(1000, 1000);
  world.aeroplane = world.AddInstance(395, 360);  // cell (12, 11): visible
  const auto u = [](int i) { return static_cast<uint16_t>(i); };
  world.cells[{13, 10}] = {u(farOpaque), u(farGlass)};
  world.cells[{10, 10}] = {u(nearOpaque), u(nearGlassA), u(nearGlassB), 4000, u(world.aeroplane)};
  world.cells[{11, 10}] = {u(midOpaque), u(nearOpaque)};
  world.cells[{31, 31}] = {u(outside)};
  std::vector<Vehicle> vehicles;
  const VisibleSet set = Walk(world, CameraAt(330, 330), vehicles);
  EXPECT_EQ(set.opaqueNodes, (std::vector<int32_t>{-1, world.aeroplane, nearOpaque, midOpaque, farOpaque}));
  EXPECT_EQ(set.translucentNodes, (std::vector<int32_t>{farGlass, nearGlassB, nearGlassA}));
  for (int i = 0; i < static_cast<int>(world.instances.size()); ++i) {
    EXPECT_EQ(set.instanceMarks[i], i == outside ? kNotInView : 0) << "instance " << i;
  }
}

TEST(VisibleSetTest, ZoneHiddenInstanceCountsAsSeenButIsNotDrawn) {
  FakeWorld world;
  world.ShowRect(9, 11, 9, 11);
  const int cave = world.AddInstance(330, 330, 0, 0x0004);
  const int open = world.AddInstance(330, 330, 0, 0x0002);
  world.cells[{10, 10}] = {static_cast<uint16_t>(cave), static_cast<uint16_t>(open)};
  world.zoneFlags = 0x0005;
  std::vector<Vehicle> vehicles(2);
  Place(vehicles[0], 0, 300, 330);
  Place(vehicles[1], 1, 330, 330);
  Touch(vehicles[1], {static_cast<uint16_t>(cave)});
  const VisibleSet set = Walk(world, CameraAt(300, 330), vehicles);
  EXPECT_EQ(set.opaqueNodes, (std::vector<int32_t>{-1, open}));
  EXPECT_EQ(set.instanceMarks[cave], 0b10);  // still receives vehicle 1's shadow
  EXPECT_EQ(set.instanceMarks[open], 0);
}

// The camera's cell is 63 when its coordinate lies in [2048, 2080): cell A
// (56, 10) is then nearer than cell B (62, 17); counted from 64, B would be.
TEST(VisibleSetTest, CameraPastTheLastCellCountsAsInCell63) {
  FakeWorld world;
  world.ShowRect(50, 63, 5, 20);
  const int a = world.AddInstance(56 * 32 + 16, 336);
  const int b = world.AddInstance(62 * 32 + 16, 17 * 32 + 16);
  world.cells[{56, 10}] = {static_cast<uint16_t>(a)};
  world.cells[{62, 17}] = {static_cast<uint16_t>(b)};
  std::vector<Vehicle> vehicles;
  EXPECT_EQ(Walk(world, CameraAt(2050, 336), vehicles).opaqueNodes, (std::vector<int32_t>{-1, a, b}));
  // From cell 65 (past the grid) B is the nearer one.
  EXPECT_EQ(Walk(world, CameraAt(2090, 336), vehicles).opaqueNodes, (std::vector<int32_t>{-1, b, a}));
}

// A camera that a broken car's motion put at no place sees nothing: no
// cell is walked, no instance and no car is in view. One far off the grid
// (finite, beyond the cell numbers) still sees what the span holds.
TEST(VisibleSetTest, ACameraAtNoPlaceSeesNothingAndOneFarOffTheGridStillWalks) {
  FakeWorld world;
  world.ShowRect(50, 63, 5, 20);
  const int a = world.AddInstance(56 * 32 + 16, 336);
  const int b = world.AddInstance(62 * 32 + 16, 17 * 32 + 16);
  world.cells[{56, 10}] = {static_cast<uint16_t>(a)};
  world.cells[{62, 17}] = {static_cast<uint16_t>(b)};
  std::vector<Vehicle> vehicles(1);
  Place(vehicles[0], 0, 56 * 32 + 16, 336);
  for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) {
    SCOPED_TRACE(bad);
    world.cellCalls = 0;
    world.inView[0] = world.solid[0] = true;
    for (int axis : {12, 13, 14}) {
      ViewCamera camera = CameraAt(2050, 336);
      camera.matrix[axis] = bad;
      const VisibleSet set = Walk(world, camera, vehicles, true);
      EXPECT_EQ(set.opaqueNodes, std::vector<int32_t>{-1});
      EXPECT_TRUE(set.translucentNodes.empty());
      EXPECT_EQ(set.instanceMarks, std::vector<uint8_t>(2, kNotInView));
    }
    EXPECT_EQ(world.cellCalls, 0);
    EXPECT_FALSE(world.InView(0));
    EXPECT_FALSE(world.SolidInView(0));
  }
  for (const float far : {1e30f, -1e30f, 3e9f, -67108864.0f}) {
    SCOPED_TRACE(far);
    std::vector<int32_t> nodes = Walk(world, CameraAt(far, far), vehicles).opaqueNodes;
    std::ranges::sort(nodes);
    EXPECT_EQ(nodes, (std::vector<int32_t>{-1, a, b}));
  }
}

TEST(VisibleSetTest, CellWalkStopsAtItsLimitKeepingTheNearCells) {
  FakeWorld world;
  world.ShowRect(0, 63, 0, 63);
  const int nearInstance = world.AddInstance(16, 16);
  const int farInstance = world.AddInstance(63 * 32, 63 * 32);
  world.cells[{0, 0}] = {static_cast<uint16_t>(nearInstance)};
  world.cells[{63, 63}] = {static_cast<uint16_t>(farInstance)};
  std::vector<Vehicle> vehicles;
  // Collected row by row, the first 192 cells are rows 0..2.
  const VisibleSet narrow = Walk(world, CameraAt(16, 16), vehicles);
  EXPECT_EQ(world.cellCalls, 192);
  EXPECT_EQ(narrow.opaqueNodes, (std::vector<int32_t>{-1, nearInstance}));
  world.cellCalls = 0;
  const VisibleSet wide = Walk(world, CameraAt(16, 16), vehicles, true);
  EXPECT_EQ(world.cellCalls, 4096);
  EXPECT_EQ(wide.opaqueNodes, (std::vector<int32_t>{-1, nearInstance, farInstance}));
}

// Six solid cars ahead: the four nearest (depth at least 2) mark the
// instances they touch; a car closer than 2 units, one behind the camera,
// one translucent and one out of view mark nothing. Touched indices past
// the instance table (they come from the track file) are skipped.
TEST(VisibleSetTest, FourNearestSolidCarsAheadCastShadows) {
  FakeWorld world;
  world.ShowRect(0, 20, 0, 20);
  std::vector<uint16_t> all;
  for (int i = 0; i < 10; ++i) all.push_back(static_cast<uint16_t>(world.AddInstance(200, 200)));
  world.cells[{6, 6}] = all;
  std::vector<Vehicle> vehicles(10);
  const float cameraX = 100.0f;
  // Vehicles 0..5 ahead at depths 9, 3, 7, 5, 11, 3 (the two at 3 keep
  // vehicle order); 6 at 1.9; 7 behind; 8 translucent; 9 out of view.
  const float depths[10] = {9, 3, 7, 5, 11, 3, 1.9f, -4, 4, 4};
  for (int i = 0; i < 10; ++i) {
    Place(vehicles[i], i, cameraX + depths[i], 200);
    Touch(vehicles[i], {static_cast<uint16_t>(i), 9, 2048, 65535});
  }
  vehicles[8].fadeState = 2;
  Place(vehicles[9], 9, 1500, 1500);
  Touch(vehicles[9], {9});
  const VisibleSet set = Walk(world, CameraAt(cameraX, 200), vehicles);
  // Casters by depth: 1 (3), 5 (3), 3 (5), 2 (7); not 0 (9) or 4 (11).
  const uint8_t casters = (1 << 1) | (1 << 5) | (1 << 3) | (1 << 2);
  EXPECT_EQ(set.instanceMarks[9], casters);
  for (int i = 0; i < 9; ++i) {
    const bool caster = (casters & (1 << i)) != 0;
    EXPECT_EQ(set.instanceMarks[i], caster ? (1 << i) : 0) << "instance " << i;
  }
  ASSERT_EQ(set.instanceMarks.size(), 10u);

  // The fifth nearest car (0) has no receivers: its shadow is dropped.
  const ShadowSettings settings{true, {200, 100, 50}, world.instances};
  GpuTexture* image = reinterpret_cast<GpuTexture*>(&world);  // only compared, never read
  const std::vector<ModelShadow> shadows = BuildCarShadows(image, settings, vehicles, 0, set.instanceMarks);
  ASSERT_EQ(shadows.size(), 4u);
  EXPECT_EQ(shadows[0].centerX, cameraX + depths[1]);
  EXPECT_EQ(shadows[0].receivers, (std::vector<int32_t>{1, 9}));
  EXPECT_EQ(shadows[3].centerX, cameraX + depths[5]);
}

TEST(VisibleSetTest, ShadowsFollowCameraSettingAndReceivers) {
  std::vector<TrackInstance> instances(4);
  instances[2].flags = kInstanceNoShadows;
  std::vector<Vehicle> vehicles(3);
  for (int i = 0; i < 3; ++i) Place(vehicles[i], i, 10.0f * static_cast<float>(i), 5);
  // Vehicle 0 stands on 0, vehicle 1 on 1 and 3, vehicle 2 only on 2 (no shadows there).
  const std::vector<uint8_t> marks{0b001, 0b010, 0b100, 0b010};
  GpuTexture* image = reinterpret_cast<GpuTexture*>(&instances);
  const ShadowSettings settings{true, {255, 128, 0}, instances};
  const auto casters = [&](const std::vector<ModelShadow>& shadows) {
    std::vector<float> xs;
    for (const ModelShadow& s : shadows) xs.push_back(s.centerX);
    return xs;
  };
  struct Case {
    const char* name;
    int camera;
    std::vector<float> expected;
  };
  for (const Case& c : {Case{"chase", kCameraChase, {0, 10}}, Case{"trackside", kCameraTrackside, {0, 10}},
                        Case{"in-car", kCameraInCar, {10}}, Case{"forward in-car", kCameraBumper, {10}},
                        Case{"mirror", kCameraMirror, {}}}) {
    vehicles[0].activeView = &vehicles[0].cameras[c.camera];
    EXPECT_EQ(casters(BuildCarShadows(image, settings, vehicles, 0, marks)), c.expected) << c.name;
  }
  vehicles[0].activeView = &vehicles[0].cameras[kCameraChase];
  EXPECT_TRUE(BuildCarShadows(nullptr, settings, vehicles, 0, marks).empty());
  ShadowSettings off = settings;
  off.shadowsOn = false;
  EXPECT_TRUE(BuildCarShadows(image, off, vehicles, 0, marks).empty());
  // Instances out of view (0xFF) receive nothing, whatever bits the byte has.
  const std::vector<uint8_t> outOfView{kNotInView, 0b010, 0, 0};
  const std::vector<ModelShadow> some = BuildCarShadows(image, settings, vehicles, 0, outOfView);
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some[0].receivers, std::vector<int32_t>{1});
}

TEST(VisibleSetTest, CarShadowShape) {
  std::vector<TrackInstance> instances(2);
  Vehicle v{};
  Place(v, 0, 12, 34);
  v.fogLevel = 0.5f;
  v.chassis.size[0] = 4.0f;
  v.chassis.size[1] = 2.0f;
  // Pointing straight up: the forward direction falls back to the z axis.
  v.worldMatrix[0] = 0.0f;
  v.worldMatrix[1] = 0.0f;
  v.worldMatrix[2] = 1.0f;
  v.worldMatrix[8] = 0.6f;
  v.worldMatrix[9] = 0.0f;
  v.worldMatrix[4] = 0.0f;
  v.worldMatrix[5] = 0.25f;
  const std::vector<uint8_t> marks{0b1, 0b1};
  const ShadowSettings settings{true, {255, 102, 0}, instances};
  const ModelShadow s = CarShadow(nullptr, settings, v, 1, marks);
  EXPECT_EQ(s.centerX, 12.0f);
  EXPECT_EQ(s.centerY, 34.0f);
  EXPECT_EQ(s.forwardX, 0.6f);
  EXPECT_EQ(s.forwardY, 0.0f);
  EXPECT_FLOAT_EQ(s.forwardScale, 235.52f / 4.0f / 0.6f);
  EXPECT_FLOAT_EQ(s.acrossScale, 161.28f / 2.0f / 0.5f);  // the across length held at 0.5
  EXPECT_FLOAT_EQ(s.colour[0], 0.5f);
  EXPECT_FLOAT_EQ(s.colour[1], 0.2f);
  EXPECT_EQ(s.colour[2], 0.0f);
  EXPECT_EQ(s.colour[3], 1.0f);
  EXPECT_EQ(s.receivers, (std::vector<int32_t>{0, 1}));
}

// Free look: every instance in view; translucent ones strictly back to
// front along the camera's forward axis (equal depths in index order); all
// vehicles flagged in view; only the first four with a control routine mark.
TEST(VisibleSetTest, FreeLookTakesEverythingAndSortsGlassBackToFront) {
  FakeWorld world;
  const int g0 = world.AddInstance(50, 0, kInstanceTranslucent);
  const int o1 = world.AddInstance(500, 0);
  const int g2 = world.AddInstance(-30, 999, kInstanceTranslucent);
  const int g3 = world.AddInstance(200, 0, kInstanceTranslucent);
  const int g4 = world.AddInstance(50, -7, kInstanceTranslucent);
  world.instances[g4].flags |= kInstanceNoShadows;
  std::vector<Vehicle> vehicles(6);
  for (int i = 0; i < 6; ++i) {
    Place(vehicles[i], i, 0, 0);
    Touch(vehicles[i], {static_cast<uint16_t>(i % 5), 7000});
  }
  vehicles[2].driverRoutine = nullptr;
  const VisibleSet set = FreeLookVisibleSet(world, CameraAt(0, 0), vehicles);
  EXPECT_EQ(set.opaqueNodes, (std::vector<int32_t>{-1, o1}));
  EXPECT_EQ(set.translucentNodes, (std::vector<int32_t>{g3, g0, g4, g2}));
  EXPECT_EQ(set.instanceMarks, (std::vector<uint8_t>{0b0001, 0b0010, 0, 0b1000, 0}));
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(world.inView[i] && world.solid[i]) << i;
  }
}

}  // namespace
}  // namespace brackwind
