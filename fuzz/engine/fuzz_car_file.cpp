// Loads arbitrary bytes as a car file. Whatever the reader accepts must be
// safe to use: the prepared body and wheel lists are decoded, a vehicle
// takes its handling and wheel places from the car, and two of it drive a
// short race (physics, cameras and what the view computes from them).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "engine/display_list_commands.h"
#include "engine/model_loader.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "short_race.h"

namespace {

class Walker : public brackwind::GfxVisitor {
 public:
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
  CarData& slot = carSlots[0];
  if (LoadCarImage(slot, std::span<const std::uint8_t>(data, size))) return 0;

  Walker walker;
  for (std::size_t i = 0; i < 30 + 9; ++i) {
    const std::size_t at = i < 30 ? car_file::kBodyLists + 4 * i : car_file::kWheelLists + 4 * (i - 30);
    std::int32_t list;
    std::memcpy(&list, slot.bytes + at, 4);
    DecodeDisplayListToEnd(AnchorPointer<const GfxCommand>(list), 1u << 16, walker);
  }
  Vehicle& v = vehicles[0];
  v = Vehicle{};
  v.car = &slot;
  ResetVehicleCopies(v);
  v.car = &slot;
  ResetVehicleBodies(v);
  for (const RigidBody& wheel : v.wheels) {
    if (!std::isfinite(wheel.state.position[0]) || !std::isfinite(wheel.state.position[1])) std::abort();
  }
  if (v.gearCount < 1 || v.gearCount > 6) std::abort();

  fuzz::ShortRace race;
  race.loader = loader;
  race.carBytes.assign(data, data + size);
  fuzz::RunShortRace(race);
  return 0;
}
