/*
 * Works out, for one camera, which track instances are drawn and in what order, and which of them
 * receive each car's shadow. The normal path finds the grid cells in the frustum, sorts them,
 * collects their instances and then marks those touched by the nearest cars; the free camera takes
 * every instance instead. The marks, one byte an instance, are either kNotInView or one bit a
 * vehicle, and the shadow builder turns them into receiver lists. The world object at the end
 * answers the questions from the engine's globals, so building a set for one view overwrites the
 * cells and car flags of the view before.
 */
#include "raceview/visible_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine_math.h"
#include "engine/engine_config.h"
#include "engine/ground_query.h"
#include "engine/race_globals.h"
#include "engine/track_features.h"
#include "engine/world_fog.h"

namespace brackwind {

namespace {

// A grid cell as the engine's sort compares it: the key at byte 2.
struct GridCell {
  uint8_t column;
  uint8_t row;
  int16_t key;
};
// The sort is given this size as its stride and its comparison reads the key at byte 2, so the
// layout must not change.
static_assert(sizeof(GridCell) == 4);

// The matrix is row-major with four floats a row: row 0 is the forward axis and row 3, from
// element 12, the position.
const float* Forward(const ViewCamera& camera) { return camera.matrix; }
const float* Position(const ViewCamera& camera) { return camera.matrix + 12; }

bool InCarCamera(const Vehicle& v) {
  return v.activeView == &v.cameras[kCameraInCar] || v.activeView == &v.cameras[kCameraBumper];
}

// Marks the instances vehicle i touches with bit i. The indices come from
// the track file: one at or past the instance count names nothing here.
void MarkTouched(std::vector<uint8_t>& marks, const Vehicle& v, int32_t i) {
  // A mark has eight bits, so vehicles from index 8 on leave none.
  if (i >= 8) return;
  const auto bit = static_cast<uint8_t>(1u << i);
  const int32_t count = std::clamp(v.touchedInstanceCount, 0, kTouchedInstances);
  for (int32_t n = 0; n < count; ++n) {
    const uint16_t index = v.touchedInstances[n];
    if (index < marks.size()) marks[index] |= bit;
  }
}

}  // namespace

VisibleSet ViewVisibleSet(VisibilityWorld& world, const ViewCamera& camera, float verticalFov, float farDistance,
                          ViewportSize viewport, std::span<Vehicle> vehicles, int32_t viewVehicle, bool wide) {
  const std::span<const TrackInstance> instances = world.Instances();
  const float* at = Position(camera);
  if (!std::isfinite(at[0]) || !std::isfinite(at[1]) || !std::isfinite(at[2])) {
    // A camera that is at no place sees nothing: no cell, no instance, no car.
    VisibleSet none;
    none.opaqueNodes = {-1};
    none.instanceMarks.assign(instances.size(), kNotInView);
    // The car flags are global and would otherwise keep the values of the view drawn before.
    for (size_t i = 0; i < vehicles.size(); ++i) world.SetVehicleFlags(static_cast<int32_t>(i), false, false);
    return none;
  }
  // Zone bits of the ground under the camera; an instance whose mask shares a bit with them is
  // left out of both lists.
  const uint16_t zoneFlags = world.ZoneFlagsAt(at);

  ViewCamera frustumCamera = camera;
  const VisibleCells& span = world.BuildCells(frustumCamera, verticalFov, farDistance,
                                              static_cast<float>(viewport.width),
                                              static_cast<float>(viewport.height));
  // Has to run before the casters are chosen below, since SolidInView reads the flags it sets.
  world.UpdateVehicleFlags(vehicles, viewVehicle);

  const size_t cellLimit = wide ? kWideCells : kNearCells;
  std::vector<GridCell> cells;
  cells.reserve(cellLimit);
  // Rows are held to 0..63 before they index the span's column tables; the columns are held
  // likewise, so both fit the bytes of GridCell.
  const int32_t firstRow = std::max(span.rowFirst, 0);
  const int32_t lastRow = std::min(span.rowLast, 63);
  for (int32_t row = firstRow; row <= lastRow && cells.size() < cellLimit; ++row) {
    const int32_t firstColumn = std::max(span.rowColumnMin[row], 0);
    const int32_t lastColumn = std::min(span.rowColumnMax[row], 63);
    for (int32_t column = firstColumn; column <= lastColumn && cells.size() < cellLimit; ++column) {
      cells.push_back({static_cast<uint8_t>(column), static_cast<uint8_t>(row), 0});
    }
  }

  // A camera more than 1024 cells off the grid sorts the cells as one 1024
  // cells off does: every key is 32767 either way, and the squares stay
  // within 32 bits.
  const auto cameraCell = [](float coordinate) {
    // Cells are 32 units wide: coordinate 100 gives cell 3. Truncation is towards zero, so -10
    // also gives cell 0, and a camera exactly on the far edge, at 2048, counts as in cell 63.
    const float cell = coordinate * 0.03125f;
    if (!(cell > -1024.0f)) return -1024;
    if (!(cell < 1024.0f)) return 1024;
    const auto truncated = static_cast<int32_t>(cell);
    return truncated == 64 ? 63 : truncated;
  };
  const int32_t cx = cameraCell(Position(camera)[0]);
  const int32_t cy = cameraCell(Position(camera)[1]);
  for (GridCell& cell : cells) {
    // With the camera in cell (10, 10), the cell at column 13, row 14 gets 16 + 9 = 25. A camera
    // on the grid yields at most 2 * 63 * 63 = 7938, well below the cap.
    const int32_t dr = cell.row - cy;
    const int32_t dc = cell.column - cx;
    // Far from the grid the square sum leaves 16 bits; such a camera sees
    // no cell near enough to matter, and the order only has to be total.
    cell.key = static_cast<int16_t>(std::min(dr * dr + dc * dc, 32767));
  }
  if (!cells.empty()) QuickSort(cells.data(), cells.size(), sizeof(GridCell), CompareCellDistance);

  VisibleSet result;
  result.opaqueNodes = {-1};
  result.instanceMarks.assign(instances.size(), kNotInView);

  const auto take = [&](size_t i) {
    // Marked before the zone test, so an instance listed in several cells is handled once. One
    // that the zone hides thus also leaves kNotInView, though it enters neither list.
    result.instanceMarks[i] = 0;
    if ((instances[i].mask & zoneFlags) != 0) return;
    if ((instances[i].flags & kInstanceTranslucent) != 0) {
      // Inserting at the front reverses the order of the visit: 5, 8, 9 are listed as 9, 8, 5.
      // Opaque instances keep the order of the visit.
      result.translucentNodes.insert(result.translucentNodes.begin(), static_cast<int32_t>(i));
    } else {
      result.opaqueNodes.push_back(static_cast<int32_t>(i));
    }
  };

  const int32_t aeroplaneIndex = world.AeroplaneInstance();
  // Index 0 counts as no aeroplane, as does one past the table.
  const bool hasAeroplane = aeroplaneIndex > 0 && static_cast<size_t>(aeroplaneIndex) < instances.size();
  std::vector<uint16_t> items;
  for (const GridCell& cell : cells) {
    // The aeroplane is tested by the position in its matrix, not by the cell lists, and goes in
    // ahead of the first cell's items. With no cell in view it is not taken at all.
    if (hasAeroplane && result.instanceMarks[aeroplaneIndex] == kNotInView) {
      const float* p = instances[aeroplaneIndex].matrix + 12;
      if (world.IsPointVisible(p[0], p[1])) take(static_cast<size_t>(aeroplaneIndex));
    }
    items.clear();
    world.CellInstances(cell.column, cell.row, items);
    for (const uint16_t item : items) {
      // Skipping the aeroplane here keeps a cell list from bringing it in when its position is out
      // of view. Indices past the table are dropped before they can index the marks.
      if (item >= instances.size() || (hasAeroplane && static_cast<int32_t>(item) == aeroplaneIndex)) continue;
      if (result.instanceMarks[item] == kNotInView) take(item);
    }
  }

  struct CarDepth {
    double depth;
    int32_t vehicle;
  };
  std::vector<CarDepth> casters;
  const float* eye = Position(camera);
  const float* forward = Forward(camera);
  for (size_t i = 0; i < vehicles.size(); ++i) {
    const Vehicle& v = vehicles[i];
    // Only cars with a driver routine and their solid flag set can cast.
    if (v.driverRoutine == nullptr || !world.SolidInView(static_cast<int32_t>(i))) continue;
    const float* p = v.chassis.state.position;
    double depth = 0.0;
    for (int a = 0; a < 3; ++a) {
      depth += (static_cast<double>(p[a]) - static_cast<double>(eye[a])) * static_cast<double>(forward[a]);
    }
    // The depth is measured along the camera's forward axis, so cars behind the camera or less
    // than 2 units ahead cast nothing.
    if (depth >= 2.0) casters.push_back({depth, static_cast<int32_t>(i)});
  }
  std::stable_sort(casters.begin(), casters.end(),
                   [](const CarDepth& a, const CarDepth& b) { return a.depth < b.depth; });
  // The nearest four remain: depths 30, 5, 12, 40, 8 keep 5, 8, 12 and 30. Equal depths stay in
  // vehicle order because the sort is stable.
  if (casters.size() > 4) casters.resize(4);
  // OR-ing leaves a mark of 0xFF as it is: an instance out of view receives
  // nothing, and four casters never fill a mark.
  for (const CarDepth& caster : casters) MarkTouched(result.instanceMarks, vehicles[caster.vehicle], caster.vehicle);
  return result;
}

VisibleSet FreeLookVisibleSet(VisibilityWorld& world, const ViewCamera& camera, std::span<Vehicle> vehicles) {
  const std::span<const TrackInstance> instances = world.Instances();
  VisibleSet result;
  // Every instance starts at 0, not kNotInView, since this path tests neither cells nor zones.
  result.instanceMarks.assign(instances.size(), 0);
  result.opaqueNodes = {-1};
  for (size_t i = 0; i < instances.size(); ++i) {
    auto& list = (instances[i].flags & kInstanceTranslucent) != 0 ? result.translucentNodes : result.opaqueNodes;
    list.push_back(static_cast<int32_t>(i));
  }
  const float* eye = Position(camera);
  const float* forward = Forward(camera);
  const auto depth = [&](int32_t i) {
    const float* p = instances[static_cast<size_t>(i)].matrix + 12;
    return (p[0] - eye[0]) * forward[0] + (p[1] - eye[1]) * forward[1] + (p[2] - eye[2]) * forward[2];
  };
  // Farthest first, so that nearer translucent surfaces are blended over those behind them.
  // Instances of equal depth keep index order.
  std::stable_sort(result.translucentNodes.begin(), result.translucentNodes.end(),
                   [&](int32_t a, int32_t b) { return depth(a) > depth(b); });
  for (size_t i = 0; i < vehicles.size(); ++i) {
    world.SetVehicleFlags(static_cast<int32_t>(i), true, true);
    // Here the casters are the first four vehicle indices, whatever their distance, so the marks
    // stay within the low four bits and cannot be mistaken for kNotInView.
    if (i < 4 && vehicles[i].driverRoutine != nullptr) {
      MarkTouched(result.instanceMarks, vehicles[i], static_cast<int32_t>(i));
    }
  }
  return result;
}

ModelShadow CarShadow(const GpuTexture* shadowImage, const ShadowSettings& settings, const Vehicle& vehicle,
                      uint8_t bit, std::span<const uint8_t> marks) {
  const float* m = vehicle.worldMatrix;
  float fx = m[0];
  float fy = m[1];
  // A car standing exactly on its nose or tail has no forward direction on the ground, so its up
  // axis, row 2, gives the direction instead.
  if (fx == 0.0f && fy == 0.0f) {
    fx = m[8];
    fy = m[9];
  }
  // Tilting shortens an axis on the ground, which raises its scale; the floor of 0.5 stops that at
  // double. With length 4 a level car gets 235.52 / 4 = 58.88, and one pitched 60 degrees or more
  // gets 117.76.
  const float a = std::max(0.5f, std::hypot(fx, fy));
  const float b = std::max(0.5f, std::hypot(m[4], m[5]));
  const float length = vehicle.chassis.size[0];
  const float width = vehicle.chassis.size[1];
  ModelShadow shadow;
  shadow.image = shadowImage;
  shadow.centerX = m[12];
  shadow.centerY = m[13];
  // The chassis length and width are divisors, so both must be non-zero.
  shadow.forwardScale = 235.52f / length / a;
  shadow.acrossScale = 161.28f / width / b;
  shadow.forwardX = fx;
  shadow.forwardY = fy;
  for (int c = 0; c < 3; ++c) {
    // Fog colour 128 at fog level 0.5 gives about 0.25; at level 0 the shadow is black.
    shadow.colour[c] = static_cast<float>(settings.fogColor[c]) / 255.0f * vehicle.fogLevel;
  }
  shadow.colour[3] = 1.0f;
  for (size_t j = 0; j < marks.size(); ++j) {
    // An instance beyond the settings' table counts as one that accepts shadows.
    const bool noShadows = j < settings.instances.size() && (settings.instances[j].flags & kInstanceNoShadows) != 0;
    if ((marks[j] & bit) != 0 && !noShadows) shadow.receivers.push_back(static_cast<int32_t>(j));
  }
  return shadow;
}

std::vector<ModelShadow> BuildCarShadows(const GpuTexture* shadowImage, const ShadowSettings& settings,
                                         std::span<const Vehicle> vehicles, int32_t viewVehicle,
                                         std::span<const uint8_t> marks) {
  std::vector<ModelShadow> shadows;
  if (shadowImage == nullptr || !settings.shadowsOn) return shadows;
  const bool hasViewer = viewVehicle >= 0 && static_cast<size_t>(viewVehicle) < vehicles.size();
  if (hasViewer) {
    const Vehicle& viewer = vehicles[static_cast<size_t>(viewVehicle)];
    // A view through the viewer's mirror camera gets no car shadows.
    if (viewer.activeView == &viewer.cameras[kCameraMirror]) return shadows;
  }
  const bool ownCarHidden = hasViewer && InCarCamera(vehicles[static_cast<size_t>(viewVehicle)]);
  std::vector<uint8_t> copied(marks.begin(), marks.end());
  // kNotInView has all eight bits set and would read as touched by every car, so it is cleared in
  // a copy. The caller's marks stay as they are.
  for (uint8_t& mark : copied) {
    if (mark == kNotInView) mark = 0;
  }
  const size_t count = std::min<size_t>(vehicles.size(), 8);
  for (size_t i = 0; i < count; ++i) {
    // From the in-car and bumper cameras the viewer's own shadow is left out; the other cars keep
    // theirs.
    if (ownCarHidden && static_cast<int32_t>(i) == viewVehicle) continue;
    ModelShadow s = CarShadow(shadowImage, settings, vehicles[i], static_cast<uint8_t>(1u << i), copied);
    // A shadow with no receiver falls on nothing and is dropped, so the result can be shorter than
    // the vehicle list.
    if (!s.receivers.empty()) shadows.push_back(std::move(s));
  }
  return shadows;
}

ShadowSettings EngineShadowSettings() {
  ShadowSettings settings;
  settings.shadowsOn = engineConfig.shadowSwitch != 0;
  settings.fogColor = {fog.color[0], fog.color[1], fog.color[2]};
  // The span points into the engine's track table, not into the temporary object, so it outlives
  // this statement but not the table.
  settings.instances = EngineVisibilityWorld{}.Instances();
  return settings;
}

// ---- The engine's world ---------------------------------------------------------

std::span<const TrackInstance> EngineVisibilityWorld::Instances() const {
  const TrackInstance* table = TrackInstances();
  if (table == nullptr) return {};
  return {table, std::min<size_t>(trackHeader.instanceCount, kMaxTrackInstances)};
}

int32_t EngineVisibilityWorld::AeroplaneInstance() const { return aeroplane.instance; }

std::vector<uint16_t> EngineVisibilityWorld::InstancesAt(const float point[3]) const {
  std::uint16_t owners[kGroundOwners];
  std::uint16_t list[kGroundListValues];
  int ownerCount = 0;
  int listCount = 0;
  int triangle = 0;
  float clearance = 0.0f;
  float ground[3] = {0.0f, 0.0f, 0.0f};
  // Without a track there is nothing to query, so the fixed buffers above stay unused.
  if (TrackInstances() == nullptr) return {};
  QueryGround(ground, nullptr, point, owners, &ownerCount, list, &listCount, &clearance, &triangle);
  const size_t count = Instances().size();
  std::vector<uint16_t> found;
  for (int i = 0; i < std::clamp(listCount, 0, kGroundListValues); ++i) {
    // Indices past the table are removed here, which is why the callers index the instances
    // without a check of their own.
    if (list[i] < count) found.push_back(list[i]);
  }
  return found;
}

uint16_t EngineVisibilityWorld::ZoneFlagsAt(const float point[3]) {
  const std::span<const TrackInstance> instances = Instances();
  uint16_t flags = 0;
  // Where several instances lie at the point their flags are combined; where none does the result
  // is 0 and no zone hides anything.
  for (const uint16_t i : InstancesAt(point)) flags |= instances[i].visibility;
  return flags;
}

bool EngineVisibilityWorld::CameraCovered(const float point[3]) const {
  const std::span<const TrackInstance> instances = Instances();
  for (const uint16_t i : InstancesAt(point)) {
    if ((instances[i].flags & kInstanceCovered) != 0) return true;
  }
  return false;
}

const VisibleCells& EngineVisibilityWorld::BuildCells(const ViewCamera& camera, float verticalFov, float farDistance,
                                                      float width, float height) {
  // The frustum has to be set before the cells are built from it. The returned reference is the
  // engine's one global result, which the next call overwrites.
  SetupViewFrustum(camera, verticalFov, farDistance, width, height);
  BuildVisibleCells();
  return visibleCells;
}

// The qualified name reaches the engine's function; the bare name would make this method call
// itself.
bool EngineVisibilityWorld::IsPointVisible(float x, float y) { return brackwind::IsPointVisible(x, y); }

void EngineVisibilityWorld::CellInstances(int column, int row, std::vector<uint16_t>& out) {
  if (TrackInstances() == nullptr) return;
  std::uint32_t cursor = GetCellItems(static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row));
  // A zero item ends the cell's list, so instance 0 cannot be reported this way. Items are
  // appended, so the caller clears the vector between cells.
  for (std::uint16_t item = NextCellItem(&cursor); item != 0; item = NextCellItem(&cursor)) out.push_back(item);
}

void EngineVisibilityWorld::UpdateVehicleFlags(std::span<Vehicle> vehicles, int32_t viewVehicle) {
  for (Vehicle& v : vehicles) {
    // A vehicle whose own index is out of range is skipped, as the flag arrays have kMaxVehicles
    // entries.
    if (v.vehicleIndex >= 0 && v.vehicleIndex < kMaxVehicles) UpdateVehicleVisibility(v, viewVehicle);
  }
}

void EngineVisibilityWorld::SetVehicleFlags(int32_t vehicle, bool inView, bool solidInView) {
  if (vehicle < 0 || vehicle >= kMaxVehicles) return;
  drawBody[vehicle] = inView ? 1 : 0;
  // The solid flag is kept in drawLights, and SolidInView reads it from there.
  drawLights[vehicle] = solidInView ? 1 : 0;
}

bool EngineVisibilityWorld::InView(int32_t vehicle) const {
  // An index out of range counts as not in view instead of reading past the array.
  return vehicle >= 0 && vehicle < kMaxVehicles && drawBody[vehicle] != 0;
}

bool EngineVisibilityWorld::SolidInView(int32_t vehicle) const {
  return vehicle >= 0 && vehicle < kMaxVehicles && drawLights[vehicle] != 0;
}

}  // namespace brackwind
