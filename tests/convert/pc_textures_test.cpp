// The disc's BMP textures, skies and icon images to PNG files, each checked
// by pngcheck and by reading the pixels back.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <SDL3/SDL.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "convert/import_files.h"
#include "convert/pc_textures.h"
#include "convert/texture_png.h"
#include "sdl/png_io.h"
#include "support/disc_fixtures.h"
#include "support/temp_dir.h"
#include "sdl/file_system.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// Low byte first, as BMP and ICO files store their numbers: 0x0102 is written as 02 01.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The assertion leaves this helper only, not the test that called it, so a missing tool is
// recorded as a failure and the caller goes on.
void ExpectPngcheckPasses(const fs::path& png) {
  ASSERT_TRUE(test::HaveTool("pngcheck")) << "pngcheck is missing: scripts/setup.sh installs it";
  EXPECT_TRUE(test::RunTool({"pngcheck", "-q", png.string()})) << png;
}

// The file's pixels as RGBA rows, top first.
std::vector<uint8_t> PngRgba(const fs::path& png, int& w, int& h) {
  // If the file cannot be loaded, the result is empty and w and h keep the caller's values, which
  // is why callers start them at 0.
  SDL_Surface* loaded = LoadPngFile(png);
  if (loaded == nullptr) return {};
  // This format means the bytes R, G, B, A in memory order on every platform, so the tests can
  // index channels by position.
  SDL_Surface* rgba = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
  SDL_DestroySurface(loaded);
  w = rgba->w;
  h = rgba->h;
  std::vector<uint8_t> pixels;
  for (int y = 0; y < h; ++y) {
    // Rows lie pitch bytes apart, which may be more than w * 4, so each row is copied by itself
    // and any padding is dropped.
    const auto* row = static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch;
    pixels.insert(pixels.end(), row, row + w * 4);
  }
  SDL_DestroySurface(rgba);
  return pixels;
}

// A BMP file written by hand: 24-bit rows bottom first, padded to 4 bytes.
Bytes Bmp24(int w, int h, const std::vector<std::array<uint8_t, 3>>& rgbTopFirst) {
  // Rounds up to a multiple of 4: a width of 5 needs 15 bytes and takes 16, a width of 1 needs 3
  // and takes 4.
  const uint32_t row = static_cast<uint32_t>((w * 3 + 3) / 4 * 4);
  Bytes b{'B', 'M'};
  Put32(b, 54 + row * static_cast<uint32_t>(h));
  Put32(b, 0);
  // Pixels start after the 14-byte file header and the 40-byte picture header. This layout puts
  // the width at offset 18 and the height at offset 22, where the tests patch them.
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(w));
  Put32(b, static_cast<uint32_t>(h));
  Put16(b, 1);
  Put16(b, 24);
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  // A positive height in the header means bottom row first, so the rows are walked backwards.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const auto& c = rgbTopFirst[static_cast<size_t>(y * w + x)];
      // BMP stores blue, green, red.
      b.insert(b.end(), {c[2], c[1], c[0]});
    }
    // Fills the row with zeros up to its padded length, 1 byte at a width of 5.
    b.resize(b.size() + row - static_cast<uint32_t>(w) * 3, 0);
  }
  return b;
}

TEST(ConvertPcTexture, BmpBecomesAnEqualPngAndIsRemoved) {
  TempDir dir("bmp");
  std::vector<std::array<uint8_t, 3>> pixels;
  // Red runs from 0 to 238 in steps of 17 and differs in all 15 pixels, so rows in the wrong
  // order, swapped channels or padding read as pixels would show.
  for (int i = 0; i < 5 * 3; ++i) pixels.push_back({static_cast<uint8_t>(i * 17), static_cast<uint8_t>(255 - i), 7});
  test::WriteBytes(dir / "Paint" / "Car.BMP", Bmp24(5, 3, pixels));
  ASSERT_EQ(ConvertPcTexture(dir / "Paint" / "Car.BMP"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "Paint" / "Car.BMP"));
  ExpectPngcheckPasses(dir / "Paint" / "Car.png");
  int w = 0, h = 0;
  const auto rgba = PngRgba(dir / "Paint" / "Car.png", w, h);
  ASSERT_EQ(w, 5);
  ASSERT_EQ(h, 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    EXPECT_EQ(rgba[i * 4], pixels[i][0]);
    EXPECT_EQ(rgba[i * 4 + 1], pixels[i][1]);
    EXPECT_EQ(rgba[i * 4 + 2], pixels[i][2]);
  }

  // A header that claims a huge picture is refused before anything is
  // allocated for it.
  Bytes huge = Bmp24(1, 1, {{1, 2, 3}});
  // Only the header is changed; the file still holds a single pixel. The two sides multiplied
  // would not fit in 32 bits.
  StoreLittleEndian32(huge, 18, 0x7FFFFFFF);
  StoreLittleEndian32(huge, 22, 0x7FFFFFFF);
  test::WriteBytes(dir / "huge.bmp", huge);
  EXPECT_EQ(ConvertPcTexture(dir / "huge.bmp"),
            (dir / "huge.bmp").string() + " cannot be read: the picture is larger than a texture can be");
  // The decoder refuses the bytes by itself too, so the limit does not depend on going through the
  // file converter.
  EXPECT_FALSE(DecodeBmpToRgb(huge));
  // The import writes no picture that the game would refuse as a texture:
  // one past the side that every GPU takes is refused, that side is taken.
  for (const auto& [width, height, taken] : {std::tuple{4097, 1, false}, std::tuple{1, 4097, false},
                                             std::tuple{4096, 1, true}, std::tuple{1, 4096, true}}) {
    Bytes wide = Bmp24(1, 1, {{1, 2, 3}});
    StoreLittleEndian32(wide, 18, static_cast<uint32_t>(width));
    StoreLittleEndian32(wide, 22, static_cast<uint32_t>(height));
    const auto name = "side-" + std::to_string(width) + "x" + std::to_string(height) + ".bmp";
    test::WriteBytes(dir / name, wide);
    const std::optional<std::string> refused = ConvertPcTexture(dir / name);
    // Only the size message counts here. The file has one pixel whatever its header claims, so a
    // side of 4096 may still fail for another reason, but not for being too large.
    EXPECT_EQ(refused && refused->ends_with("larger than a texture can be"), !taken) << name;
  }

  test::WriteFile(dir / "broken.bmp", "BM not really a bitmap");
  const auto failure = ConvertPcTexture(dir / "broken.bmp");
  ASSERT_TRUE(failure);
  // Only the start of the message is compared, because the rest is the reader's own wording.
  EXPECT_EQ(failure->rfind((dir / "broken.bmp").string() + " cannot be read: ", 0), 0u) << *failure;
  EXPECT_TRUE(fs::exists(dir / "broken.bmp"));
}

// A sky is an image file and a palette file of one stem. The test checks that indices and palette
// come through unchanged, which pairs are refused, and how the height follows from the size.
TEST(ConvertSkies, PairsBecomeIndexedPngs) {
  TempDir dir("skies");
  // At 4 bits a pixel, 32 bytes are 64 pixels. With rows of 32 pixels that makes the picture 2
  // high, as checked below.
  Bytes texels(32);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 0x13);
  Bytes palette(32);
  for (size_t i = 0; i < 16; ++i) {
    // Entries are stored high byte first: i = 2 gives 0x1086, with the lowest bit set 0x1087,
    // written as 10 87.
    const uint16_t entry = static_cast<uint16_t>((i * 0x0843) | 1);
    palette[2 * i] = static_cast<uint8_t>(entry >> 8);
    palette[2 * i + 1] = static_cast<uint8_t>(entry);
  }
  test::WriteBytes(dir / "disc" / "cargfx" / "SKY1.CI4", texels);
  test::WriteBytes(dir / "disc" / "cargfx" / "SKY1.lut4", palette);
  test::WriteBytes(dir / "disc" / "cargfx" / "alone.lut4", palette);  // ignored
  ASSERT_EQ(ConvertSkies(dir / "disc"), std::nullopt);
  const fs::path png = dir / "disc" / "cargfx" / "SKY1.png";
  ExpectPngcheckPasses(png);
  Bytes readTexels(32);
  std::array<uint8_t, 32> readPalette{};
  // Compares palette indices, not colours: two entries of equal colour could be swapped without
  // changing the picture.
  ASSERT_TRUE(ReadIndexedPng(png, readTexels, readPalette));
  EXPECT_EQ(readTexels, texels);
  EXPECT_TRUE(std::equal(palette.begin(), palette.end(), readPalette.begin()));
  int w = 0, h = 0;
  PngRgba(png, w, h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 2);
  EXPECT_FALSE(fs::exists(dir / "disc" / "cargfx" / "SKY1.CI4"));
  EXPECT_FALSE(fs::exists(dir / "disc" / "cargfx" / "SKY1.lut4"));
  EXPECT_TRUE(fs::exists(dir / "disc" / "cargfx" / "alone.lut4"));
  // A disc folder that does not exist is no error; there is simply nothing to convert.
  EXPECT_EQ(ConvertSkies(dir / "no-such-folder"), std::nullopt);

  struct Case {
    size_t image;
    std::optional<size_t> palette;
  };
  // In turn: a palette one byte short, one byte long, an empty image, an image that is not whole
  // rows of 16 bytes, and no palette file at all. The message names both files even when the
  // palette is absent.
  for (const Case c : {Case{16, 31}, Case{16, 33}, Case{0, 32}, Case{17, 32}, Case{16, std::nullopt}}) {
    TempDir bad("bad-sky");
    test::WriteBytes(bad / "cargfx" / "s.ci4", Bytes(c.image, 1));
    if (c.palette) test::WriteBytes(bad / "cargfx" / "s.lut4", Bytes(*c.palette, 2));
    EXPECT_EQ(ConvertSkies(bad.path()),
              (bad / "cargfx" / "s.ci4").string() + " and " + (bad / "cargfx" / "s.lut4").string() +
                  " are not a sky image.")
        << c.image;
    EXPECT_TRUE(fs::exists(bad / "cargfx" / "s.ci4"));
  }
  // 16 bytes are one row of 32 pixels at 4 bits each.
  EXPECT_EQ(SkyImageHeight(16, 32), 1);
  // A sky is a texture: as tall as the game takes one, and no taller.
  EXPECT_EQ(SkyImageHeight(16 * 4096, 32), 4096);
  EXPECT_EQ(SkyImageHeight(16 * 4097, 32), std::nullopt);
}

// An icon bitmap: header, palette, colour rows and mask rows, bottom first.
struct DibSpec {
  int32_t width = 2;
  // The default of 4 therefore describes a picture 2 rows high.
  int32_t height = 4;  // colour image and mask together
  uint16_t bits = 4;
  uint32_t coloursUsed = 0;
  std::vector<uint8_t> palette;  // BGRX entries
  std::vector<uint8_t> colourRows;
  std::vector<uint8_t> maskRows;
};
// Starts at the 40-byte header, since a bitmap inside an icon has no file header. The fields are
// written unchecked, so a spec can describe a broken bitmap.
Bytes Dib(const DibSpec& s) {
  Bytes b;
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(s.width));
  Put32(b, static_cast<uint32_t>(s.height));
  Put16(b, 1);
  Put16(b, s.bits);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, s.coloursUsed);
  Put32(b, 0);
  b.insert(b.end(), s.palette.begin(), s.palette.end());
  b.insert(b.end(), s.colourRows.begin(), s.colourRows.end());
  b.insert(b.end(), s.maskRows.begin(), s.maskRows.end());
  return b;
}

// Writes the 6-byte header, one 16-byte entry for each image, then the data in the same order. The
// number paired with an image is the bit depth its entry claims, and the default of brokenOffsetOf
// matches no image in these short lists.
Bytes Ico(const std::vector<std::pair<uint16_t, Bytes>>& images, uint32_t brokenOffsetOf = 0xFFFF) {
  Bytes b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, static_cast<uint16_t>(images.size()));
  // The first image follows the whole directory: with two images at 6 + 32 = 38.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // Each entry claims 16 x 16 whatever the image holds, so the sizes in the output names must
    // come from the image data.
    b.insert(b.end(), {16, 16, 0, 0});
    Put16(b, 1);
    Put16(b, images[i].first);
    Put32(b, static_cast<uint32_t>(images[i].second.size()));
    // The broken entry points far past the end, while the running offset still advances, so the
    // entries after it stay correct.
    Put32(b, i == brokenOffsetOf ? 0x7FFFFFFF : offset);
    offset += static_cast<uint32_t>(images[i].second.size());
  }
  for (const auto& image : images) b.insert(b.end(), image.second.begin(), image.second.end());
  return b;
}

// 2 x 2, 4 bits with three colours: rows bottom first, mask hides one pixel.
DibSpec FourBit() {
  DibSpec s;
  // Fewer than the 16 colours that 4 bits allow, which makes index 3 the first one outside the
  // palette.
  s.coloursUsed = 3;
  s.palette = {0, 0, 255, 0, /**/ 0, 255, 0, 0, /**/ 255, 0, 0, 0};
  s.colourRows = {0x01, 0, 0, 0, /**/ 0x21, 0, 0, 0};  // bottom: 0 1; top: 2 1
  s.maskRows = {0x40, 0, 0, 0, /**/ 0x00, 0, 0, 0};    // bottom row's right pixel transparent
  return s;
}

DibSpec ThirtyTwoBit(uint8_t alphaOfOnePixel) {
  DibSpec s;
  s.bits = 32;
  // The given alpha belongs to the top row's left pixel, because the bottom row comes first. The
  // other three are 0, so passing 0 gives a bitmap without any alpha of its own.
  s.colourRows = {1, 2, 3, 0, 4, 5, 6, 0, /**/ 7, 8, 9, alphaOfOnePixel, 10, 11, 12, 0};
  s.maskRows = {0x80, 0, 0, 0, /**/ 0x00, 0, 0, 0};  // bottom row's left pixel transparent
  return s;
}

TEST(ConvertIconFile, PngAndBitmapImagesBecomeNamedPngs) {
  TempDir dir("icon");
  // A PNG entry made by the texture writer; its bits come from the entry.
  std::vector<uint8_t> rgba(3 * 2 * 4, 200);
  ASSERT_TRUE(SaveRgbaPng(dir / "made.png", rgba, 3, 2));
  const Bytes png = *LoadFileBytes(dir / "made.png");
  // The first and last entries claim 0 bits, so their depth has to come from the data. The last
  // two both end up as "2x2x32".
  test::WriteBytes(dir / "disc" / "Hale.ico",
                   Ico({{0, png}, {4, Dib(FourBit())}, {32, Dib(ThirtyTwoBit(0))}, {0, Dib(ThirtyTwoBit(0x80))}}));
  ASSERT_EQ(ConvertIconFile(dir / "disc" / "Hale.ico", dir / "disc"), std::nullopt);
  const fs::path icon = dir / "disc" / "icon";
  EXPECT_FALSE(fs::exists(dir / "disc" / "Hale.ico"));
  EXPECT_TRUE(fs::exists(icon / "brackwind.ico"));
  // A PNG entry is copied out byte for byte, not decoded and written anew.
  EXPECT_EQ(test::ReadFile(icon / "3x2x32.png"), std::string(png.begin(), png.end()));
  for (const char* name : {"2x2x4.png", "2x2x32.png"}) ExpectPngcheckPasses(icon / name);

  int w = 0, h = 0;
  // The top row has indices 2 and 1, blue and green; the bottom row has 0 and 1, red and green,
  // with the last pixel's alpha 0 from the mask.
  EXPECT_EQ(PngRgba(icon / "2x2x4.png", w, h),
            (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0, 255, /**/ 255, 0, 0, 255, 0, 255, 0, 0}));
  // Two images of one name: the later (alpha from its pixels) wins.
  EXPECT_EQ(PngRgba(icon / "2x2x32.png", w, h),
            (std::vector<uint8_t>{9, 8, 7, 0x80, 12, 11, 10, 0, /**/ 3, 2, 1, 0, 6, 5, 4, 0}));
  // With no alpha set in any pixel the mask decides, so only the bottom left pixel is transparent.
  // In the picture above, one pixel had alpha, and the mask was not used.
  const auto maskOnly = DecodeIconBitmap(Dib(ThirtyTwoBit(0)));
  ASSERT_TRUE(maskOnly);
  EXPECT_EQ(maskOnly->rgba,
            (std::vector<uint8_t>{9, 8, 7, 255, 12, 11, 10, 255, /**/ 3, 2, 1, 0, 6, 5, 4, 255}));
}

TEST(ConvertIconFile, RefusedIconsAndBitmaps) {
  TempDir dir("icon-bad");
  // A good first entry does not save a second one that points past the end.
  test::WriteBytes(dir / "a.ico", Ico({{4, Dib(FourBit())}, {4, Dib(FourBit())}}, 1));
  EXPECT_EQ(ConvertIconFile(dir / "a.ico", dir / "out"), (dir / "a.ico").string() + " is not an icon file with images.");
  test::WriteFile(dir / "b.ico", "no icon");
  EXPECT_EQ(ConvertIconFile(dir / "b.ico", dir / "out"), (dir / "b.ico").string() + " is not an icon file with images.");

  DibSpec index3 = FourBit();
  // The left pixel keeps index 0 and the right one becomes 3, one past the three colours.
  index3.colourRows[0] = 0x03;
  DibSpec odd = FourBit();
  // The height counts picture and mask together, so an odd one cannot be split into halves.
  odd.height = 3;
  DibSpec negative = FourBit();
  negative.height = -4;
  DibSpec sixteen = FourBit();
  sixteen.bits = 16;
  DibSpec shortMask = FourBit();
  // The mask needs two rows of 4 bytes, so 7 is one byte short.
  shortMask.maskRows.resize(7);
  // Sizes far beyond the data.
  DibSpec huge = ThirtyTwoBit(0);
  huge.width = 0x7FFFFFFF;
  // An even, positive height, so neither of the other height cases explains the refusal; the data
  // is just far too small.
  huge.height = 0x7FFFFFFE;
  for (const auto& [label, spec] : {std::pair{"index past the palette", index3}, {"odd height", odd},
                                    {"negative height", negative}, {"16 bits", sixteen}, {"short mask", shortMask},
                                    {"huge", huge}}) {
    EXPECT_FALSE(DecodeIconBitmap(Dib(spec))) << label;
    test::WriteBytes(dir / "c.ico", Ico({{spec.bits, Dib(spec)}}));
    EXPECT_EQ(ConvertIconFile(dir / "c.ico", dir / "out"),
              fmt::format("An image of the icon is not a bitmap of {} bits a pixel the game reads.", spec.bits))
        << label;
    EXPECT_TRUE(fs::exists(dir / "c.ico"));
  }
  // The full PNG signature makes the entry count as a PNG, and the data then breaks off within the
  // first chunk, so the failure comes from the PNG reader with its own message.
  const Bytes broken{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 1};
  test::WriteBytes(dir / "d.ico", Ico({{32, broken}}));
  const auto failure = ConvertIconFile(dir / "d.ico", dir / "out");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("A PNG image of the icon cannot be read: ", 0), 0u) << *failure;
}

TEST(ReadIcoDirectory, BitsFallBackToTheData) {
  const Bytes png{0x89, 'P', 'N', 'G', 1, 2};
  const Bytes dib = Dib(FourBit());
  // Three entries claim 0 bits: a PNG counts as 32, a bitmap gives the 4 from its header, and data
  // that is neither stays 0. The last claims 8, which is kept although it has no data.
  const Bytes ico = Ico({{0, png}, {0, dib}, {0, Bytes{1, 2, 3}}, {8, Bytes{}}});
  const auto images = ReadIcoDirectory(ico);
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[0].bitsPerPixel, 32);
  EXPECT_EQ(images[1].bitsPerPixel, 4);
  EXPECT_EQ(images[2].bitsPerPixel, 0);
  EXPECT_EQ(images[3].bitsPerPixel, 8);
  EXPECT_EQ(images[1].data.size(), dib.size());
  Bytes truncated = ico;
  // One byte short of four full entries. The result is empty, not the three entries that are still
  // whole.
  truncated.resize(6 + 16 * 4 - 1);
  EXPECT_TRUE(ReadIcoDirectory(truncated).empty());
  Bytes cursor = ico;
  // The low byte of the file type: 1 is an icon, 2 a cursor, which has the same layout but is not
  // accepted.
  cursor[2] = 2;
  EXPECT_TRUE(ReadIcoDirectory(cursor).empty());
}

}  // namespace
}  // namespace brackwind
