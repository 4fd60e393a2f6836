// Model image decoding on the CPU side: damage darkening, palette copies and
// the RGBA conversion of paletted images with their palette alpha.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include "render/model_image.h"
#include "sdl/png_io.h"
#include "support/gltf_fixture.h"

namespace brackwind {
namespace {

std::vector<uint8_t> Solid(int32_t w, int32_t h, uint8_t value) {
  return std::vector<uint8_t>(static_cast<size_t>(w * h * 4), value);
}

// Rows of the image (top first) whose red channel changed.
std::vector<int> DarkenedRows(const std::vector<uint8_t>& out, int32_t w, int32_t h) {
  std::vector<int> rows;
  for (int y = 0; y < h; ++y) {
    bool changed = false;
    for (int x = 0; x < w; ++x) changed = changed || out[static_cast<size_t>((y * w + x) * 4)] != 255;
    if (changed) rows.push_back(y);
  }
  return rows;
}

TEST(ModelImage, DamageDarkensTheBoundsWithTheStretchedMask) {
  const int32_t w = 8;
  const int32_t h = 8;
  const auto pixels = Solid(w, h, 255);
  const std::vector<uint8_t> half(kDamageMaskBytes, 128);

  // A mask value of 128 turns 255 into 128 and leaves alpha alone.
  const auto whole = ApplyImageDamage(pixels, w, h, half, {});
  for (size_t i = 0; i < whole.size(); i += 4) {
    ASSERT_EQ(whole[i], 128);
    ASSERT_EQ(whole[i + 3], 255);
  }
  // Bounds covering the lower half (bottom 0, top H in half pixels).
  const auto lower = ApplyImageDamage(pixels, w, h, half, {0, 0, 2 * w, 0, h});
  EXPECT_EQ(DarkenedRows(lower, w, h), (std::vector<int>{4, 5, 6, 7}));

  // Nothing changes for an empty rectangle or a short mask.
  const std::vector<uint8_t> shortMask(kDamageMaskBytes - 1, 0);
  EXPECT_EQ(ApplyImageDamage(pixels, w, h, shortMask, {}), pixels);
  EXPECT_EQ(ApplyImageDamage(pixels, w, h, half, {0, 6, 6, 0, 4}), pixels);

  // The mask is stretched: its left half black, right half white, over the
  // image's right half (left = W in half pixels).
  std::vector<uint8_t> split(kDamageMaskBytes, 255);
  for (size_t row = 0; row < 64; ++row) {
    for (size_t col = 0; col < 32; ++col) split[row * 64 + col] = 0;
  }
  const auto right = ApplyImageDamage(pixels, w, h, split, {0, w, 2 * w, 0, 0});
  // top 0 with other bounds set: an empty rectangle.
  EXPECT_EQ(right, pixels);
  const auto rightHalf = ApplyImageDamage(pixels, w, h, split, {0, w, 2 * w, 0, 2 * h});
  for (int x = 0; x < w; ++x) {
    const uint8_t expected = (x == 4 || x == 5) ? 0 : 255;
    EXPECT_EQ(rightHalf[static_cast<size_t>(x * 4)], expected) << x;
  }
}

TEST(ModelImage, PaletteCopiesAreIndependentAndConvertWithTheirAlpha) {
  const auto fixture = test::MakeGltfFixture();
  const auto png = fixture.paintPng;
  SDL_Surface* surface = LoadPngIO(SDL_IOFromConstMem(png.data(), png.size()), true);
  ASSERT_NE(surface, nullptr) << SDL_GetError();
  SurfacePtr owner(surface);
  ASSERT_EQ(surface->format, SDL_PIXELFORMAT_INDEX8);

  SurfacePtr copy = CopySurfaceWithPalette(surface);
  ASSERT_TRUE(copy);
  SDL_Palette* own = SDL_GetSurfacePalette(copy.get());
  ASSERT_NE(own, SDL_GetSurfacePalette(surface));
  const SDL_Color red{255, 0, 0, 7};
  ASSERT_TRUE(SDL_SetPaletteColors(own, &red, 0, 1));
  EXPECT_EQ(SDL_GetSurfacePalette(surface)->colors[0].r, fixture.paint.palette[0][0]);

  const auto original = SurfaceToRgba(surface);
  const auto changed = SurfaceToRgba(copy.get());
  ASSERT_TRUE(original && changed);
  ASSERT_EQ(original->pixels.size(), 4u * 4u * 4u);
  for (size_t p = 0; p < 16; ++p) {
    const auto& entry = fixture.paint.palette[fixture.paint.pixels[p]];
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(original->pixels[p * 4 + c], entry[c]) << p;
    if (fixture.paint.pixels[p] == 0) {
      EXPECT_EQ(changed->pixels[p * 4], 255);
      EXPECT_EQ(changed->pixels[p * 4 + 3], 7);
    }
  }

  // A surface without a palette is duplicated plainly.
  SurfacePtr rgba(SDL_CreateSurface(3, 2, SDL_PIXELFORMAT_RGBA32));
  SurfacePtr plain = CopySurfaceWithPalette(rgba.get());
  ASSERT_TRUE(plain);
  EXPECT_EQ(SDL_GetSurfacePalette(plain.get()), nullptr);
  EXPECT_EQ(SurfaceToRgba(plain.get())->width, 3);
}

// The table look-up for 8-bit palette images gives what the general
// conversion gives, palette alpha included, over padded rows of an odd
// width; a colour-keyed image still takes the general way.
TEST(ModelImage, PaletteLookUpMatchesTheGeneralConversion) {
  SurfacePtr surface(SDL_CreateSurface(5, 3, SDL_PIXELFORMAT_INDEX8));
  ASSERT_TRUE(surface);
  ASSERT_GT(surface->pitch, 5);
  SDL_Palette* palette = SDL_CreateSurfacePalette(surface.get());
  ASSERT_NE(palette, nullptr);
  std::vector<SDL_Color> colours(256);
  for (size_t c = 0; c < colours.size(); ++c) {
    colours[c] = {static_cast<uint8_t>(c * 7), static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c * 13),
                  static_cast<uint8_t>(c * 29)};
  }
  ASSERT_TRUE(SDL_SetPaletteColors(palette, colours.data(), 0, 256));
  auto* bytes = static_cast<uint8_t*>(surface->pixels);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < surface->pitch; ++x) bytes[y * surface->pitch + x] = static_cast<uint8_t>(x < 5 ? 37 * y + 51 * x : 0xEE);
  }
  auto expected = [](SDL_Surface* from) {
    SurfacePtr converted(SDL_ConvertSurface(from, SDL_PIXELFORMAT_RGBA32));
    std::vector<uint8_t> out;
    for (int y = 0; y < converted->h; ++y) {
      const auto* row = static_cast<const uint8_t*>(converted->pixels) + y * converted->pitch;
      out.insert(out.end(), row, row + converted->w * 4);
    }
    return out;
  };
  const auto fast = SurfaceToRgba(surface.get());
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->width, 5);
  EXPECT_EQ(fast->height, 3);
  EXPECT_EQ(fast->pixels, expected(surface.get()));

  ASSERT_TRUE(SDL_SetSurfaceColorKey(surface.get(), true, 51));
  const auto keyed = SurfaceToRgba(surface.get());
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->pixels, expected(surface.get()));
  EXPECT_EQ(keyed->pixels[7], 0) << "the keyed index is transparent";
}

}  // namespace
}  // namespace brackwind
