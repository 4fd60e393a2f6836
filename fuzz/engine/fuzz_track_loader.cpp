// Loads arbitrary bytes as a track file. Whatever the loader accepts must be
// safe to use: the ground and grid queries, the specials, track progress and
// the prepared display lists are run over it, and two cars drive a short
// race on it (physics, cameras and what the view computes from them).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/display_list_commands.h"
#include "engine/ground_query.h"
#include "engine/model_loader.h"
#include "engine/track.h"
#include "engine/track_progress.h"
#include "engine/track_features.h"
#include "engine/vehicle.h"
#include "short_race.h"

namespace {

class Walker : public brackwind::GfxVisitor {
 public:
  // A vertex command loads records only when it has a count: one of count 0
  // keeps the relocated source address, which holds no converted records.
  void Vertices(std::uint32_t, std::uint32_t count, const brackwind::GfxVertex* records) override {
    for (std::uint32_t i = 0; records != nullptr && i < count; ++i) sum_ += records[i].x;
  }
  void TwoTriangles(const std::uint8_t*, const std::uint8_t*) override {}
  void SelectTexture(std::uint32_t) override {}
  void ReplaceTexels(std::uint32_t, const std::uint16_t*) override {}
  void Rectangle(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  float sum_ = 0.0f;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brackwind;
  static ModelLoader* loader = [] {
    ModelLoader* created = nullptr;
    CreateModelLoader(&created);
    return created;
  }();
  ResetModelLoader();
  race = RaceGlobals{};
  race.trackNumber = size % 2 == 0 ? 3 : 4;
  race.weather = static_cast<std::int32_t>(size % 5);
  if (LoadTrackImage(std::span<const std::uint8_t>(data, size), race.trackNumber)) return 0;

  ResetSectorCache();
  for (float x = 0.0f; x < 2048.0f; x += 37.0f) {
    const float point[3] = {x, 2047.0f - x, 20.0f};
    std::uint16_t owners[32];
    std::uint16_t list[32];
    int ownerCount = 0, listCount = 0, triangle = 0;
    float out[3] = {x, x, 0.0f};
    float normal[3];
    float clearance = 0.0f;
    QueryGround(out, normal, point, owners, &ownerCount, list, &listCount, &clearance, &triangle);
    if (listCount > 32 || triangle < 0 || static_cast<std::uint32_t>(triangle) >= trackHeader.triangleCount) std::abort();
    GetGroundHeight(point);
  }
  // Where the ground is: over the middle of ground triangles, on them, a
  // little below and high above (beyond the track's whole height).
  const auto* triangles = TrackPointer<const GroundTriangle>(trackHeader.triangles);
  const auto* vertices = TrackPointer<const TrackVertex>(trackHeader.vertices);
  const std::uint32_t probed = trackHeader.triangleCount < 256 ? trackHeader.triangleCount : 256;
  for (std::uint32_t t = 1; triangles != nullptr && vertices != nullptr && t < probed; ++t) {
    float centre[3] = {0.0f, 0.0f, 0.0f};
    for (int c = 0; c < 3; ++c) {
      const TrackVertex& v = vertices[triangles[t].corner[c]];
      centre[0] += v.x / 3.0f;
      centre[1] += v.y / 3.0f;
      centre[2] += v.z / 3.0f;
    }
    const float span = trackHeader.maxZ - trackHeader.minZ;
    for (const float dz : {0.0f, 1.0f, -1.5f, 4.9f, span * span + 10.0f, 1.0e6f}) {
      const float point[3] = {centre[0], centre[1], centre[2] + dz};
      std::uint16_t owners[32];
      std::uint16_t list[32];
      int ownerCount = 0, listCount = 0, triangle = 0;
      float out[3] = {0.0f, 0.0f, 0.0f};
      float normal[3] = {0.0f, 0.0f, 0.0f};
      float clearance = 0.0f;
      const int hits = QueryGround(out, normal, point, owners, &ownerCount, list, &listCount, &clearance, &triangle);
      if (listCount > 32 || triangle < 0 || static_cast<std::uint32_t>(triangle) >= trackHeader.triangleCount) std::abort();
      if (hits == 0 && triangle != 0) std::abort();
      GetGroundHeight(point);
    }
  }
  for (std::uint32_t c = 0; c < 64; ++c) {
    std::uint32_t items = GetCellItems(c, 63 - c);
    for (std::uint16_t i = NextCellItem(&items); i != 0; i = NextCellItem(&items)) {
      if (i >= trackHeader.instanceCount) std::abort();
    }
  }

  Walker walker;
  DecodeDisplayListToEnd(AnchorPointer<const GfxCommand>(trackHeader.sky), 1u << 20, walker);
  for (std::uint32_t i = 0; i < trackHeader.instanceCount; ++i) {
    DecodeDisplayListToEnd(AnchorPointer<const GfxCommand>(TrackInstances()[i].displayList), 1u << 20, walker);
  }

  SetUpTrackSpecials();
  race.humanPlayers = 1;
  Vehicle& vehicle = vehicles[0];
  vehicle = Vehicle{};
  vehicle.lapsDone = race.lapCount - 1;
  vehicle.groundOwner = static_cast<std::uint16_t>(aeroplane.trigger);
  for (int step = 0; step < 40; ++step) RunTrackSpecials();

  for (float t = 0.0f; t < 2048.0f; t += 97.0f) {
    float* position = VehiclePosition(vehicle);
    vehicle.previousPosition[0] = position[0];
    vehicle.previousPosition[1] = position[1];
    position[0] = t;
    position[1] = t * 0.5f;
    vehicle.worldMatrix[0] = 1.0f;
    vehicle.vehicleIndex = static_cast<int>(t) & 1;
    UpdateWrongWayWarning(vehicle, "wrong way");
    UpdateVehicleCell(vehicle);
  }

  fuzz::ShortRace shortRace;
  shortRace.loader = loader;
  shortRace.trackBytes.assign(data, data + size);
  shortRace.trackNumber = race.trackNumber;
  shortRace.weather = race.weather;
  fuzz::RunShortRace(shortRace);
  return 0;
}
