// Car files: the synthetic car in the real layout loads, and damaged ones
// are refused with a sentence, before anything reaches the slot.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/byte_order.h"
#include "engine/checked_file.h"
#include "engine/model_loader.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "support/engine_error.h"
#include "support/temp_dir.h"
#include "support/vehicle_fixtures.h"
#include "support/engine_root.h"

namespace brackwind {
namespace {

using test::BuildCarFile;
using test::CarAddress;
using test::CarFile;

class CarFileTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateModelLoader(&loader_); }
  void TearDown() override { DestroyModelLoader(loader_); }
  ModelLoader* loader_ = nullptr;
};

TEST_F(CarFileTest, TheSyntheticCarLoadsInBothByteOrders) {
  const CarFile file = BuildCarFile();
  CarData& slot = carSlots[3];
  ASSERT_FALSE(LoadCarImage(slot, file.bytes).has_value());
  // Region 1 is read in place.
  EXPECT_EQ(CarFloat(slot, car_file::kGearRatios + 4), 6.0f);
  EXPECT_EQ(CarFloat(slot, car_file::kFinalDrive), 3.5f);
  EXPECT_EQ(CarByte(slot, car_file::kGearCount), 6);
  // Region 2 has been swapped: the wheel points are host floats now.
  float front[2], rear[2];
  CarWheelOffset(slot, true, front);
  CarWheelOffset(slot, false, rear);
  EXPECT_EQ(front[0], 1.2f);
  EXPECT_EQ(front[1], -0.8f);
  EXPECT_EQ(rear[0], -1.2f);
  // A vehicle reset with it takes the drive train and the wheel places.
  Vehicle& v = vehicles[3];
  v = Vehicle{};
  v.vehicleIndex = 3;
  v.car = &slot;
  ResetVehicleCopies(v);
  v.car = &slot;
  ResetVehicleBodies(v);
  EXPECT_EQ(v.gearCount, 6);
  EXPECT_EQ(v.driveLayout, 1);
  EXPECT_EQ(v.wheels[kWheelRearRight].state.position[1], -0.8f);
  EXPECT_EQ(v.wheels[kWheelRearLeft].state.position[1], 0.8f);
  EXPECT_EQ(v.wheels[kWheelFrontRight].state.position[0], 1.2f);
  EXPECT_EQ(v.chassis.boxSize[2], 1.0f);
  EXPECT_EQ(v.chassis.springRate, 20.0f * 16000.0f);
  // The inertia of the 3.5 x 2 x 1.5 box of 1000.
  EXPECT_NEAR(v.chassis.inertia[0], (4.0f + 2.25f) * 1000.0f / 12.0f, 0.01f);
}

TEST_F(CarFileTest, DamagedFilesAreRefusedBeforeTheSlotIsTouched) {
  const CarFile base = BuildCarFile();
  using Damage = std::function<void(std::vector<std::uint8_t>&)>;
  auto be = [](std::size_t at, std::uint32_t v) {
    return [=](std::vector<std::uint8_t>& b) {
      for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
  };
  auto beFloat = [&](std::size_t at, float f) { return be(at, std::bit_cast<std::uint32_t>(f)); };
  auto leFloat = [](std::size_t at, float f) {
    return [=](std::vector<std::uint8_t>& b) { std::memcpy(b.data() + at, &f, 4); };
  };
  // Every wheel point the same (a tiny number, or 0): the physics would
  // divide by the length between the axles.
  auto allWheelPoints = [&](float f) {
    return [=](std::vector<std::uint8_t>& b) {
      for (std::size_t i = 0; i < 12; ++i) beFloat(car_file::kWheelPoints + 4 * i, f)(b);
    };
  };
  struct Case {
    const char* what;
    Damage damage;
    const char* message;
  };
  const Case cases[] = {
      {"one byte over a slot", [](auto& b) { b.resize(kCarSlotSize + 1); }, "it is larger than a car slot"},
      {"too short", [](auto& b) { b.resize(33000); }, "it is too short"},
      {"magic", [](auto& b) { b[3] = 'x'; }, "it does not start with \"RCar\""},
      {"no gears", [](auto& b) { b[216] = 0; }, "its gear count is not 1 to 6"},
      {"gauge too big", [](auto& b) { b[228] = 127; b[229] = 127; b[232] = 100; b[233] = 100; },
       "its gauge images do not fit their region"},
      {"a flat collision box", [](auto& b) { std::memset(b.data() + 208, 0, 4); }, "its collision box is empty"},
      {"a NaN gear ratio", [](auto& b) { b[155] = 0x7F; b[154] = 0xC0; }, "its handling values are not numbers"},
      {"texture table beyond the end", be(car_file::kTextureTable, CarAddress(80000)), "the texture table lies outside the file"},
      {"texture count huge", be(car_file::kTextureCount, 100000), "its texture count is too large"},
      {"texture count past the file", be(car_file::kTextureCount, 200), "the texture table lies outside the file"},
      {"a palette past the end", [&](auto& b) { be(base.textureTable + 4, CarAddress(b.size() - 8))(b); },
       "a palette lies outside the file"},
      {"a body list outside", be(car_file::kBodyLists + 8, CarAddress(90000)), "a body display list lies outside the file"},
      {"a positive address", be(car_file::kBodyLists, 0x100), "a body display list lies outside the file"},
      {"a list without its end", [&](auto& b) { b.resize(base.bodyList + 16); },
       "a display list without its end command lies outside the file"},
      {"a list over the model header", be(car_file::kWheelLists, CarAddress(32800)), "a wheel display list overlaps other data"},
      {"vertices past the end", [&](auto& b) { be(base.bodyList + 4, 0x80000000u | (CarAddress(b.size() - 32) & 0xFFFFFF))(b); },
       "a vertex list lies outside the file"},
      {"a texture image outside", be(base.bodyList + 12, CarAddress(89000)), "a texture image lies outside the file"},
      {"a wheel point NaN", be(car_file::kWheelPoints + 12, 0x7FC00000u), "its wheel points are not numbers"},
      {"every wheel point equal", allWheelPoints(-5.557e-39f), "its front and rear wheels are not apart"},
      {"every wheel point 0", allWheelPoints(0.0f), "its front and rear wheels are not apart"},
      {"front and rear axles 5 cm apart", beFloat(car_file::kWheelPoints + 12, -1.15f),
       "its front and rear wheels are not apart"},
      {"a wheel 1 km out", beFloat(car_file::kWheelPoints + 16, -1000.0f), "its wheel points are out of range"},
      {"a torque curve of 1e30", leFloat(car_file::kTorqueCurve, 1e30f), "its handling values are out of range"},
      {"a final drive of -1e7", leFloat(car_file::kFinalDrive, -1e7f), "its handling values are out of range"},
      {"a collision box of a millimetre", leFloat(car_file::kCollisionValues + 4, 0.001f),
       "its collision box is out of range"},
      {"a collision box raised 1 km", leFloat(car_file::kCollisionValues + 12, 1000.0f),
       "its collision box is out of range"},
      {"a collision box 1 km below", leFloat(car_file::kCollisionValues + 12, -1000.0f),
       "its collision box is out of range"},
      // Within the handling values' bounds, yet no car is a kilometre long.
      {"a collision box side of 1 km", leFloat(car_file::kCollisionValues, 1000.0f),
       "its collision box is out of range"},
      {"a camera offset NaN", be(car_file::kCameraOffsets + 8, 0x7FC00000u), "its camera offsets are not numbers"},
      {"a camera 1e30 ahead", beFloat(car_file::kCameraOffsets, 1e30f), "its camera offsets are out of range"},
      {"a camera 1e30 behind", beFloat(car_file::kCameraOffsets + 4, -1e30f), "its camera offsets are out of range"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = base.bytes;
    c.damage(bytes);
    std::memset(carSlots[2].bytes, 0x5A, 64);
    const auto error = LoadCarImage(carSlots[2], bytes);
    EXPECT_EQ(error, std::optional<std::string>(c.message)) << c.what;
    EXPECT_EQ(carSlots[2].bytes[0], 0x5A) << c.what << ": the slot was touched";
  }
  // A file of exactly the slot's size loads, and so do the widest cars the
  // checks allow: axles 10 cm apart, wheels and the box 100 m out, handling
  // values of a million.
  EXPECT_FALSE(LoadCarImage(carSlots[2], BuildCarFile({.padTo = kCarSlotSize}).bytes).has_value());
  CarFile edge = BuildCarFile({.torqueCurve = {1e6f, -1e6f, 0.0f, 250.0f},
                               .finalDrive = -1e6f,
                               .box = {0.01f, 100.0f, 1.0f, -100.0f},
                               .frontWheel = {0.05f, -100.0f},
                               .rearWheel = {-0.05f, 100.0f}});
  beFloat(car_file::kCameraOffsets + 8, -100.0f)(edge.bytes);
  EXPECT_EQ(LoadCarImage(carSlots[2], edge.bytes), std::nullopt);
  // The wheelbase is a distance: a car whose front axle lies behind its rear
  // one still has length to turn on.
  EXPECT_EQ(LoadCarImage(carSlots[2], BuildCarFile({.frontWheel = {-1.2f, -0.8f}, .rearWheel = {1.2f, -0.8f}}).bytes),
            std::nullopt);
}

// The car files that the car loader's fuzz target found accepted though the
// physics could not drive them (every wheel point the same: no length
// between the axles; a mod pack put them in front of a player) are refused.
TEST_F(CarFileTest, TheFoundCarsWithoutAWheelbaseAreRefused) {
  const std::filesystem::path found = BRACKWIND_CAR_REGRESSIONS;
  for (const char* name : {"car-file-misaligned-vertex.bin", "equal-wheel-points-a.rca", "equal-wheel-points-b.rca",
                           "equal-wheel-points-c.rca"}) {
    const std::string bytes = test::ReadFile(found / name);
    ASSERT_FALSE(bytes.empty()) << name;
    const std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
    EXPECT_EQ(LoadCarImage(carSlots[2], file), "its front and rear wheels are not apart") << name;
  }
}

// What loading car `number` into slot 0 from `directory` raised.
std::string VehicleLoadError(const std::filesystem::path& directory, std::int32_t number) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(directory);
  const test::EngineRootAt root(directory);
  ModelLoader* loader = nullptr;
  CreateModelLoader(&loader);
  std::string message = test::EngineErrorOf([&] { LoadCar(0, number); });
  DestroyModelLoader(loader);
  std::filesystem::current_path(previous);
  return message;
}

TEST(CarFileErrors, BadFilesRaiseTheEngineErrorWithTheirMessages) {
  test::TempDir dir("cars");
  std::filesystem::create_directories(dir / "cars");
  auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
    test::WriteFile(dir / "cars" / name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  using testing::ContainsRegex;
  const CarFile car = BuildCarFile();
  write("ce.rca", car.bytes);
  EXPECT_EQ(VehicleLoadError(dir.path(), 0), "(no engine error)");
  EXPECT_THAT(VehicleLoadError(dir.path(), 1), ContainsRegex("File cars/es.rca missing"));
  std::vector<std::uint8_t> big = car.bytes;
  big.resize(kCarSlotSize + 1);
  write("ns.rca", big);
  EXPECT_EQ(VehicleLoadError(dir.path(), 2), "File cars/ns.rca has 89993 bytes; its buffer holds 89992.");
  write("ps.rca", {'R', 'C', 'a', 'r'});
  EXPECT_EQ(VehicleLoadError(dir.path(), 5), "Car file cars/ps.rca has 4 bytes; a car file has 33056 to 89992.");
  std::vector<std::uint8_t> magic = car.bytes;
  magic[0] = 'X';
  write("rs.rca", magic);
  EXPECT_EQ(VehicleLoadError(dir.path(), 3), "not a car file: cars/rs.rca");
  std::vector<std::uint8_t> damaged = car.bytes;
  damaged[216] = 9;
  write("sp.rca", damaged);
  EXPECT_EQ(VehicleLoadError(dir.path(), 4), "Car file cars/sp.rca is damaged: its gear count is not 1 to 6.");
  EXPECT_THAT(VehicleLoadError(dir.path(), 16), ContainsRegex("LoadCar\\(\\)|missing"));
  // A good car still loads after the refused ones.
  EXPECT_EQ(VehicleLoadError(dir.path(), 0), "(no engine error)");
}

}  // namespace
}  // namespace brackwind
