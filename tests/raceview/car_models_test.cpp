// The car pieces that need no GPU: the light colours of the eight palette
// variants, which variant a vehicle draws with, which cars get image damage
// and from which part records, and the damage masks read from files.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <array>
#include <cstring>

#include "engine/vehicle.h"
#include "engine/vehicle_pad.h"
#include "engine/world_fog.h"
#include "raceview/car_damage.h"
#include "sdl/refused_files.h"
#include "raceview/car_models.h"
#include "support/gltf_fixture.h"
#include "support/log_capture.h"
#include "support/race_assets.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using Rgba = std::array<uint8_t, 4>;

// SDL made the palette, so unique_ptr must give it back through SDL_DestroyPalette instead of
// plain delete.
struct PaletteDeleter {
  void operator()(SDL_Palette* p) const { SDL_DestroyPalette(p); }
};

// Gives every entry the same 50, 50, 50 with alpha 77, so a test can tell an entry that
// CarLightsPalette wrote from one it left alone. The alpha is neither 0 nor 255, the two values
// the tests expect from a write.
std::unique_ptr<SDL_Palette, PaletteDeleter> GreyPalette(int colours) {
  std::unique_ptr<SDL_Palette, PaletteDeleter> palette(SDL_CreatePalette(colours));
  std::vector<SDL_Color> grey(static_cast<size_t>(colours), SDL_Color{50, 50, 50, 77});
  SDL_SetPaletteColors(palette.get(), grey.data(), 0, colours);
  return palette;
}

Rgba At(const SDL_Palette* palette, int i) {
  const SDL_Color c = palette->colors[i];
  return {c.r, c.g, c.b, c.a};
}

TEST(CarLightsPaletteTest, TailLightColoursOfTheVariants) {
  struct Case {
    int variant;
    std::array<std::pair<int, Rgba>, 6> expected;
  };
  // Variant 0 gives 8 to 10 one colour and 13 to 15 another. In variant 3 the last entry of each
  // group is darker than its neighbours, so 10 and 15 need rows of their own.
  const Case cases[] = {
      {0, {{{8, {164, 0, 0, 255}}, {9, {164, 0, 0, 255}}, {10, {164, 0, 0, 255}},
            {13, {148, 0, 0, 255}}, {14, {148, 0, 0, 255}}, {15, {148, 0, 0, 255}}}}},
      {3, {{{8, {255, 32, 16, 0}}, {9, {255, 32, 16, 0}}, {10, {148, 16, 8, 0}},
            {13, {197, 0, 0, 0}}, {14, {197, 0, 0, 0}}, {15, {115, 0, 0, 0}}}}},
  };
  for (const Case& c : cases) {
    // CarLightsPalette writes in place, so each variant starts from a fresh grey palette;
    // otherwise colours left by variant 0 could pass for those of variant 3.
    auto palette = GreyPalette(16);
    ASSERT_TRUE(CarLightsPalette(palette.get(), 11, c.variant));
    for (const auto& [index, colour] : c.expected) EXPECT_EQ(At(palette.get(), index), colour) << c.variant << "/" << index;
    EXPECT_EQ(At(palette.get(), 7), (Rgba{148, 74, 0, 255}));
    EXPECT_EQ(At(palette.get(), 12), (Rgba{123, 49, 0, 255}));
    EXPECT_EQ(At(palette.get(), 5), (Rgba{50, 50, 50, 77})) << "colours below 6 stay";
  }
  // Reversing lights.
  auto palette = GreyPalette(16);
  ASSERT_TRUE(CarLightsPalette(palette.get(), 11, 4));
  EXPECT_EQ(At(palette.get(), 6), (Rgba{255, 255, 255, 0}));
}

TEST(CarLightsPaletteTest, HeadlightAlphaAndRefusals) {
  auto palette = GreyPalette(16);
  ASSERT_TRUE(CarLightsPalette(palette.get(), 10, 1));
  for (int c = 12; c < 16; ++c) EXPECT_EQ(At(palette.get(), c), (Rgba{50, 50, 50, 0}));
  EXPECT_EQ(At(palette.get(), 11), (Rgba{50, 50, 50, 77}));
  // Runs on the palette that variant 1 just changed: entry 12 goes from alpha 0 back to 255, so
  // the alpha is written in both directions and not merely cleared.
  ASSERT_TRUE(CarLightsPalette(palette.get(), 10, 6));
  EXPECT_EQ(At(palette.get(), 12)[3], 255);

  // One colour short of the 16 that the other cases use. Entry 8 must still be grey afterwards, so
  // the refusal comes before that entry is written.
  auto small = GreyPalette(15);
  EXPECT_FALSE(CarLightsPalette(small.get(), 11, 3));
  EXPECT_EQ(At(small.get(), 8), (Rgba{50, 50, 50, 77}));
  EXPECT_FALSE(CarLightsPalette(palette.get(), 2, 3));
  EXPECT_FALSE(CarLightsPalette(nullptr, 11, 3));
}

TEST(CarLightsVariantTest, LightsBrakesAndReverse) {
  // The weather flags are a global that other tests share. The checks below are all EXPECT, which
  // carries on after a failure, so the restore at the end is reached.
  const WeatherFlags saved = weatherFlags;
  Vehicle v{};
  PadState pad{};
  v.gear = 2;
  weatherFlags = {};
  // No pad is attached yet, so the variant has to come out without reading any buttons.
  EXPECT_EQ(CarLightsVariant(v), 0);
  v.pad = &pad;
  pad.buttons = pad::kBrake;
  EXPECT_EQ(CarLightsVariant(v), 2);
  // The expected numbers add up from 1 for rain or night, 2 for the brake and 4 for gear 0. Brake
  // and rain give 2 + 1 = 3; night in gear 0 gives 1 + 4 = 5.
  pad.buttons = pad::kAccelerateBrake;
  weatherFlags.rainWeather = 1;
  EXPECT_EQ(CarLightsVariant(v), 3);
  pad.buttons = pad::kAccelerate;
  // Clears the rain flag first, so that night alone has to account for the 1 in the next result.
  weatherFlags = {};
  weatherFlags.nightWeather = 1;
  v.gear = 0;
  EXPECT_EQ(CarLightsVariant(v), 5);
  weatherFlags = saved;
}

TEST(CarOptionsTest, OnlyTheMaskedCarIsDamaged) {
  CarDamageMasks masks;
  masks.car = 0;
  const ModelOptions masked = CarOptions({0, 1, 2, 3, 0, 0}, std::nullopt, masks);
  ASSERT_TRUE(masked.damage);
  // The options point at the caller's masks and hold no copy, so the masks must outlive the
  // options.
  EXPECT_EQ(masked.damageMasks, &masks);
  const auto side = masked.damage(12);  // car 0's left side
  ASSERT_TRUE(side.has_value());
  EXPECT_EQ((std::array{side->region, side->left, side->right, side->bottom, side->top}),
            (std::array<int32_t, 5>{2, 0, 160, 52, 128}));
  EXPECT_FALSE(masked.damage(2).has_value()) << "the hood never darkens";
  EXPECT_FALSE(masked.damage(30).has_value());
  EXPECT_FALSE(masked.damage(0).has_value()) << "no image at that index";

  // Car 1 does not match masks.car, which is 0, so it gets neither the damage callback nor the
  // masks. The paint override is independent of that and still applies.
  const ModelOptions other = CarOptions({1, 1, 2, 3, 0, 0}, std::filesystem::path("/paints/paint.gltf"), masks);
  EXPECT_FALSE(other.damage);
  EXPECT_EQ(other.damageMasks, nullptr);
  ASSERT_TRUE(other.imageOverride);
  EXPECT_EQ(other.imageOverride->Name(), "/paints/paint.gltf");

  const CarDamageMasks none;  // car -1
  EXPECT_FALSE(CarOptions({0, 1, 2, 3, 0, 0}, std::nullopt, none).damage);
}

TEST(DamageMasksTest, ReadsTheRedBytesOrDisablesDamage) {
  test::TempDir dir("damage-masks");
  test::WriteRaceAssets(dir.path(), {});
  const CarDamageMasks masks = LoadDamageMasks(PackTreeRoot(dir.path()), 5);
  EXPECT_EQ(masks.car, 5);
  for (size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(masks.masks[k].size(), kDamageMaskBytes);
    // Checking the first and the last byte of a mask filled with one value shows that the data
    // reaches the full length.
    EXPECT_EQ(masks.masks[k][0], test::race_assets::kMaskValues[k]);
    EXPECT_EQ(masks.masks[k][kDamageMaskBytes - 1], test::race_assets::kMaskValues[k]);
  }
  EXPECT_EQ(LoadDamageMasks(PackTreeRoot(dir.path()), -1).car, -1) << "the car number is kept as given";

  struct Case {
    const char* name;
    std::string bytes;  // of damage2.png
    const char* reason;  // as the refusal tells it
  };
  // Four bytes a pixel with no palette here; the huge picture below has a one-colour palette and
  // one index byte a pixel.
  test::PngImage wrongSize{64, 32, {}, std::vector<uint8_t>(64 * 32 * 4, 200)};
  test::PngImage huge{4096, 4096, {{1, 2, 3, 255}}, std::vector<uint8_t>(4096 * 4096, 0)};
  const auto encode = [](const test::PngImage& image) {
    const auto bytes = test::EncodePng(image);
    return std::string(bytes.begin(), bytes.end());
  };
  constexpr const char* kUnreadable =
      "it is not a PNG picture the game can read, or more than the 64 x 64 pixels of a damage mask";
  const Case cases[] = {
      {"64 x 32", encode(wrongSize), "it is 64 x 32 pixels, not the 64 x 64 of a damage mask"},
      {"too big to decode", encode(huge), kUnreadable},
      {"not a PNG", "damage", kUnreadable},
      {"empty", "", kUnreadable},
  };
  const std::filesystem::path second = dir / "Paint" / "damage2.png";
  // Empties the list of whatever was refused earlier, since each case below expects exactly one
  // path in it. Taking the list again inside the loop clears it for the next case.
  TakeRefusedFiles();
  for (const Case& c : cases) {
    test::LogCapture log;
    // Only the second mask is replaced. The first and third stay readable, yet all three must come
    // back empty: one bad file disables damage as a whole.
    test::WriteFile(second, c.bytes);
    const CarDamageMasks bad = LoadDamageMasks(PackTreeRoot(dir.path()), 0);
    EXPECT_EQ(bad.car, -1) << c.name;
    for (const auto& mask : bad.masks) EXPECT_TRUE(mask.empty()) << c.name;
    EXPECT_EQ(log.Count("Invalid 64x64 damage mask " + second.string() + "."), 1u) << c.name;
    // Noted as any file a reader cannot use, so that the race's refusal
    // names it.
    EXPECT_EQ(TakeRefusedFiles(), std::vector<std::filesystem::path>{second}) << c.name;
    EXPECT_EQ(RefusalReason(second), c.reason) << c.name;
  }
  // damage2.png is still the empty file of the last case, so two masks are now unusable. The empty
  // refused list below shows that loading stopped at the first and never reached the second.
  std::filesystem::remove(dir / "Paint" / "damage1.png");
  test::LogCapture log;
  EXPECT_EQ(LoadDamageMasks(PackTreeRoot(dir.path()), 0).car, -1);
  EXPECT_EQ(log.Count("damage1.png"), 1u) << "the first bad file is named, and only it";
  EXPECT_TRUE(TakeRefusedFiles().empty()) << "a mask that is not there is missing, not refused";
}

}  // namespace
}  // namespace brackwind
