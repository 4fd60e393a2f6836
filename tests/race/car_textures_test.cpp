// Each player's gauge and gear digit textures, made through the texture
// bridge from a synthetic car.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>

#include "engine/race_globals.h"
#include "engine/hud_tachometer.h"
#include "engine/race_view.h"
#include "engine/texture_driver.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "race/engine_textures.h"
#include "support/engine_error.h"
#include "support/vehicle_race.h"

namespace brackwind {
namespace {

class CarTexturesTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateEngineTextures(bridge); }
  void TearDown() override { DestroyEngineTextures(bridge); }
  EngineTextures bridge;
};

// The RGBA of a palette index of the car's day or night palette.
std::array<std::uint8_t, 4> Colour(const std::uint8_t* palette, std::uint8_t index) {
  std::uint8_t out[4];
  ConvertRgba5551(palette[2 * index], palette[2 * index + 1], out);
  return {out[0], out[1], out[2], out[3]};
}

TEST_F(CarTexturesTest, GaugeStepsAndGearDigitsOfThePlayersCar) {
  for (const std::int32_t weather : {0, 4}) {
    test::VehicleRaceOptions o;
    o.weather = weather;
    test::VehicleRace r(o);
    ClearEngineTextures();
    CarData& car = carSlots[0];
    std::uint8_t* b = car.bytes;
    b[car_file::kGaugeKind] = 2;
    // The original images, before the expansion moves them.
    std::uint8_t gauge[32 * 16];
    std::memcpy(gauge, b + 1280, sizeof gauge);
    const int digits = 8;  // six gears and two more
    std::uint8_t digitImages[8 * 64];
    std::memcpy(digitImages, b + 1280 + sizeof gauge, sizeof digitImages);
    std::uint8_t palette[512];
    std::memcpy(palette, b + (weather == 4 ? 768 : 256), sizeof palette);
    views[0].vehicle = 0;
    lastGearDigit[0] = 3;
    SetupPlayerCarTextures();
    SCOPED_TRACE(weather);

    // Gauge 0, fifteen palette steps and the digit: 17 textures.
    EXPECT_EQ(bridge.textures.size(), 17u);
    EXPECT_EQ(views[0].gaugeTextures[0], 1);
    EXPECT_EQ(views[0].gaugeTextures[15], 16);
    EXPECT_EQ(views[0].digitTexture, 17);
    EXPECT_EQ(lastGearDigit[0], -1);
    const EngineTexture* plain = GetEngineTexture(1);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->width, 32);
    EXPECT_EQ(plain->height, 16);
    for (int i = 0; i < 32 * 16; i += 37) {
      const auto c = Colour(palette, gauge[i]);
      EXPECT_EQ(std::memcmp(&plain->pixels[4 * static_cast<std::size_t>(i)], c.data(), 4), 0) << i;
    }
    // Kind 2 clears bit 0x0100 of one more entry from the last each step,
    // and the palette keeps the change.
    const std::uint8_t* kept = b + (weather == 4 ? 768 : 256);
    for (int e = 241; e < 256; ++e) EXPECT_EQ(kept[2 * e + 1], palette[2 * e + 1] & 0xFE) << e;
    EXPECT_EQ(kept[2 * 240 + 1], palette[2 * 240 + 1]);
    EXPECT_EQ(bridge.callbacks.engineWords[0], 0);

    // The digits are now 16-bit colour from offset 1280, 128 bytes each.
    std::int32_t stride;
    std::memcpy(&stride, b + 252, 4);
    EXPECT_EQ(stride, 128);
    for (int d = 0; d < digits; ++d) {
      for (int p = 0; p < 64; p += 9) {
        const std::uint8_t index = digitImages[64 * d + p];
        const std::uint8_t* got = b + 1280 + 128 * d + 2 * p;
        EXPECT_EQ(got[0], kept[2 * index]) << d << " " << p;
        EXPECT_EQ(got[1], kept[2 * index + 1]) << d << " " << p;
      }
    }
  }
}

void ExpandDigits(std::uint8_t width, std::uint8_t height) {
  EngineTextures bridge;
  CreateEngineTextures(bridge);
  test::VehicleRace r;
  carSlots[0].bytes[car_file::kDigitWidth] = width;
  carSlots[0].bytes[car_file::kDigitHeight] = height;
  views[0].vehicle = 0;
  SetupPlayerCarTextures();
}

TEST(CarTexturesErrors, DigitsThatCannotBeExpandedAreAnEngineError) {
  // Eight digit images (six gears and two more) expand to twice their size
  // from offset 1280; region 1 ends at 32768.
  EXPECT_EQ(test::EngineErrorOf([] { ExpandDigits(255, 255); }), "pc.error.gearImagesTooLarge");
  EXPECT_EQ(test::EngineErrorOf([] { ExpandDigits(45, 45); }), "pc.error.gearImagesTooLarge");
  // 2100 bytes each: the seventh image's expansion would overwrite the
  // eighth before it is read.
  EXPECT_EQ(test::EngineErrorOf([] { ExpandDigits(42, 50); }), "pc.error.gearImageOverlap");
  EXPECT_EQ(test::EngineErrorOf([] { ExpandDigits(40, 40); }), "(no engine error)");
}

}  // namespace
}  // namespace brackwind
