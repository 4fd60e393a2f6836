// Each player's rev-counter gauge and gear digits, made into textures from
// the car file when a race's data is loaded.
#include <cstdio>
#include <cstring>

#include "engine/fatal_error.h"
#include "engine/hud_tachometer.h"
#include "engine/race_globals.h"
#include "engine/race_view.h"
#include "engine/texture_driver.h"
#include "engine/vehicle_car_file.h"

namespace brackwind {

namespace {

// Null until SetEngineTextureEntry runs. Without a driver Create returns 0 for the textures, but
// the car's bytes are still rearranged.
TextureDriverEntry textureEntry = nullptr;

// Byte offsets into the car's data. A palette has 256 entries of two bytes, so the day palette
// fills bytes 256 to 767 and the night palette follows at 768.
constexpr std::size_t kDayPalette = 256;
constexpr std::size_t kNightPalette = 768;
constexpr std::size_t kDigitStride = 252;
constexpr std::size_t kModelStart = 32768;

std::int32_t Create(EngineTextureCallbacks* driver, const std::uint8_t* texels, const std::uint8_t* palette,
                    std::int32_t width, std::int32_t height) {
  if (driver == nullptr || driver->createTexture == nullptr) return 0;
  return static_cast<std::int32_t>(
      driver->createTexture(texels, palette, width, height, width, kIndexedTexels, kPalette16, 0, 0, 0, 0, 0, 0, 0, 0));
}

// One more palette step of the gauge: the entry's colour bits (kind 1) or
// its 0x0100 bit (kind 2) change.
void StepPaletteEntry(std::uint8_t* entry, int kind) {
  const auto v = static_cast<std::uint32_t>(entry[0] | entry[1] << 8);
  if (kind == 1) {
    // Kind 1 moves bits 6-7 down to 3-4, bits 1-2 up to 14-15 and bits 12-13 down to 9-10, sets
    // bit 8 and drops the rest: 0x30C6 becomes 0xC718.
    entry[0] = static_cast<std::uint8_t>((v & 0xC6u) >> 3);
    entry[1] = static_cast<std::uint8_t>((((v & 0x3000u) | 0x800u) >> 11) | ((v & 0xC6u) << 5));
  } else {
    entry[1] = static_cast<std::uint8_t>(entry[1] & ~0x01u);
  }
}

}  // namespace

void SetEngineTextureEntry(TextureDriverEntry entry) { textureEntry = entry; }
EngineTextureCallbacks* EngineTextureDriver() { return textureEntry != nullptr ? textureEntry() : nullptr; }

// Expects the car's bytes as loaded, because it edits the palette and overwrites the images in
// place. The gauge textures must be made first, since the expanded digits are written over the
// gauge image.
void SetupPlayerCarTextures() {
  EngineTextureCallbacks* driver = EngineTextureDriver();
  for (int p = 0; p < race.humanPlayers && p < 2; ++p) {
    ViewRecord& view = views[p];
    const int slot = view.vehicle >= 0 && view.vehicle < kMaxVehicles ? view.vehicle : 0;
    std::uint8_t* car = carSlots[slot].bytes;
    std::uint8_t* palette = car + (race.weather == 4 ? kNightPalette : kDayPalette);
    const std::int32_t gw = car[car_file::kGaugeWidth];
    const std::int32_t gh = car[car_file::kGaugeHeight];
    const std::int32_t dw = car[car_file::kDigitWidth];
    const std::int32_t dh = car[car_file::kDigitHeight];
    const auto gears = static_cast<std::int32_t>(static_cast<std::int8_t>(car[car_file::kGearCount]));
    view.gaugeTextures[0] = Create(driver, car + car_file::kGaugeImage, palette, gw, gh);
    const int kind = car[car_file::kGaugeKind];
    if (kind == 1 || kind == 2) {
      if (driver != nullptr) driver->engineWords[0] = 1;
      // The steps add up from the last entry downwards: texture 1 has entry 255 changed, texture 3
      // has 253 to 255. The digits below use the palette with all 15 steps applied.
      for (int k = 1; k < 16; ++k) {
        StepPaletteEntry(palette + 2 * (256 - k), kind);
        view.gaugeTextures[k] = Create(driver, car + car_file::kGaugeImage, palette, gw, gh);
      }
      if (driver != nullptr) driver->engineWords[0] = 0;
    }
    const std::size_t digits = car_file::kGaugeImage + static_cast<std::size_t>(gw) * static_cast<std::size_t>(gh);
    view.digitTexture = Create(driver, car + digits, palette, dw, dh);

    // The gear digits become 16-bit colour in place: moved to the end of
    // region 1, then expanded from its start, never over an image not read.
    const std::size_t size = static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh);
    // There are two more images than gears, so 6 gears mean 8 images.
    const std::size_t count = static_cast<std::size_t>(gears + 2);
    const std::size_t total = size * count;
    if (total > kModelStart - digits) FatalError("pc.error.gearImagesTooLarge");
    const std::size_t first = kModelStart - total;
    std::memmove(car + first, car + digits, total);
    std::size_t cursor = car_file::kGaugeImage;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t read = first + i * size;
      if (cursor + 2 * size > kModelStart) FatalError("pc.error.gearImagesTooLarge");
      // Writing advances two sizes per image but reading only one, so the gap closes as the loop
      // runs. The last image is exempt because no unread image follows it.
      if (cursor + 2 * size > read + size && i + 1 < count) FatalError("pc.error.gearImageOverlap");
      std::int32_t written = 0;
      if (driver != nullptr && driver->expandTexels != nullptr) {
        // Working from a copy lets the output cover its own source. Width and height are single
        // bytes, so an image has at most 65025 bytes and fits.
        std::uint8_t image[256 * 256];
        std::memcpy(image, car + read, size < sizeof image ? size : sizeof image);
        written = driver->expandTexels(car + cursor, image, palette, dw, dh, dw, kIndexedTexels, kPalette16);
      }
      // Each round overwrites this word, so it ends up holding the last image's result, or 0 if
      // nothing was expanded.
      std::memcpy(car + kDigitStride, &written, 4);
      cursor += 2 * size;
    }
    lastGearDigit[p] = -1;
  }
}

}  // namespace brackwind
