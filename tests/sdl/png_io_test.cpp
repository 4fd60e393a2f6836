/*
 * Checks PNG loading and saving against two outside judges: the pngcheck tool reads what SavePng
 * wrote, and libpng, called directly, makes inputs for the loader. Fixtures travel from a RawPng
 * through EncodeRaw to a byte vector, and LoadBytes turns that into a surface whose bytes
 * PixelByte reads. Round trips go through files in a temporary folder. Further tests cover damaged
 * input, the pixel limit, the stream position, and decode budgets, which take effect by being
 * alive in scope rather than by being passed to the loader.
 */
#include <gtest/gtest.h>

#include "sdl/png_io.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sdl/decode_budget.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

struct PngTestSurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_DestroySurface(surface); }
};
using PngTestSurfacePtr = std::unique_ptr<SDL_Surface, PngTestSurfaceDeleter>;

// pngcheck's verdict on a file, with its verbose chunk listing.
struct PngCheck {
  bool ok = false;
  std::string output;
};

// Error output is merged into the listing so that a failed assertion can print it. If pngcheck
// cannot be run, the shell's non-zero exit status leaves `ok` false, so the tests that need it
// fail rather than pass unchecked.
PngCheck RunPngcheck(const fs::path& file) {
  PngCheck result;
  FILE* pipe = popen(("pngcheck -v '" + file.string() + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[512];
  // A line longer than the buffer arrives in pieces and is joined again by appending, so searches
  // in the output still work.
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    result.output += buffer;
  }
  result.ok = pclose(pipe) == 0;
  return result;
}

// The stream reads straight from the caller's vector without a copy, which therefore has to live
// until the load returns; a temporary passed as the argument does. `true` hands the stream to the
// loader to close.
PngTestSurfacePtr LoadBytes(const std::vector<uint8_t>& bytes) {
  return PngTestSurfacePtr(LoadPngIO(SDL_IOFromConstMem(bytes.data(), bytes.size()), true));
}

// Rows are stepped by pitch because SDL may pad them. The channel is a byte offset in memory,
// which for RGBA32 means red, green, blue, alpha on any byte order; indexed surfaces use one byte
// per pixel and channel 0.
uint8_t PixelByte(const SDL_Surface* surface, int x, int y, int channel, int bytesPerPixel) {
  return static_cast<const uint8_t*>(surface->pixels)[y * surface->pitch + x * bytesPerPixel + channel];
}

// A PNG written by libpng directly, for the kinds of image this program
// never writes itself (grey, 16-bit, packed palettes, interlaced).
struct RawPng {
  int colorType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  uint32_t width = 0;
  uint32_t height = 0;
  // Rows are in PNG's own layout: 16-bit samples have the high byte first, and samples under 8
  // bits are packed from the high bits down. There must be `height` rows, each long enough for
  // `width` pixels.
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_color> palette;
  // Alpha for the first palette entries; it may be shorter than the palette, and the remaining
  // entries are then opaque.
  std::vector<uint8_t> paletteAlpha;
  std::optional<png_color_16> transparentColour;
};

RawPng Raw(int colorType, int bitDepth, bool interlaced, uint32_t width, uint32_t height,
           std::vector<std::vector<uint8_t>> rows) {
  RawPng raw;
  raw.colorType = colorType;
  raw.bitDepth = bitDepth;
  raw.interlaced = interlaced;
  raw.width = width;
  raw.height = height;
  raw.rows = std::move(rows);
  return raw;
}

// The libpng write callback. The io pointer is the vector that EncodeRaw registers, so the file
// grows in memory piece by piece.
void AppendBytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

std::vector<uint8_t> EncodeRaw(RawPng& raw) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A libpng error jumps back here instead of returning. The write struct is freed, the running
  // test is marked as failed, and the caller gets an empty vector.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng refused the fixture";
    return {};
  }
  png_set_write_fn(png, &out, AppendBytes, nullptr);
  png_set_IHDR(png, info, raw.width, raw.height, raw.bitDepth, raw.colorType,
               raw.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette goes in before its transparency, since tRNS entries refer to palette entries. Both
  // must be set before png_write_info writes the chunks that precede the image data.
  if (!raw.palette.empty()) {
    png_set_PLTE(png, info, raw.palette.data(), static_cast<int>(raw.palette.size()));
  }
  if (!raw.paletteAlpha.empty()) {
    png_set_tRNS(png, info, raw.paletteAlpha.data(), static_cast<int>(raw.paletteAlpha.size()), nullptr);
  }
  if (raw.transparentColour) {
    png_set_tRNS(png, info, nullptr, 0, &*raw.transparentColour);
  }
  std::vector<png_bytep> rows;
  for (auto& row : raw.rows) {
    rows.push_back(row.data());
  }
  png_write_info(png, info);
  // Takes the whole picture at once, so for an interlaced fixture libpng goes over the rows once
  // per pass by itself. It reads `height` row pointers whatever the size of the vector.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

PngTestSurfacePtr MakeIndexed(int width, int height, const std::vector<SDL_Color>& colours) {
  PngTestSurfacePtr surface(SDL_CreateSurface(width, height, SDL_PIXELFORMAT_INDEX8));
  SDL_Palette* palette = SDL_CreatePalette(static_cast<int>(colours.size()));
  SDL_SetPaletteColors(palette, colours.data(), 0, static_cast<int>(colours.size()));
  SDL_SetSurfacePalette(surface.get(), palette);
  // The surface keeps its own reference to the palette, so this only gives up the one held here.
  SDL_DestroyPalette(palette);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      static_cast<uint8_t*>(surface->pixels)[y * surface->pitch + x] =
          static_cast<uint8_t>((x + 2 * y) % static_cast<int>(colours.size()));
    }
  }
  return surface;
}

TEST(PngIo, IndexedImageKeepsPixelsPaletteAndTransparency) {
  test::TempDir dir("png");
  const std::vector<SDL_Color> colours = {{10, 20, 30, 0}, {40, 50, 60, 128}, {70, 80, 90, 255}, {1, 2, 3, 255}};
  PngTestSurfacePtr original = MakeIndexed(7, 5, colours);
  const fs::path file = dir / "indexed.png";
  ASSERT_TRUE(SavePng(original.get(), file)) << SDL_GetError();

  const PngCheck check = RunPngcheck(file);
  ASSERT_TRUE(check.ok) << check.output;
  EXPECT_NE(check.output.find("palette"), std::string::npos) << check.output;
  // Only the entries up to the last translucent one go into tRNS.
  EXPECT_NE(check.output.find("chunk tRNS at offset"), std::string::npos) << check.output;
  // The alphas are 0, 128, 255, 255; the last one below 255 is entry 1, so two bytes are enough.
  EXPECT_NE(check.output.find("length 2"), std::string::npos) << check.output;

  PngTestSurfacePtr loaded(LoadPngFile(file));
  ASSERT_TRUE(loaded) << SDL_GetError();
  EXPECT_EQ(loaded->format, SDL_PIXELFORMAT_INDEX8);
  ASSERT_EQ(loaded->w, 7);
  ASSERT_EQ(loaded->h, 5);
  const SDL_Palette* palette = SDL_GetSurfacePalette(loaded.get());
  ASSERT_NE(palette, nullptr);
  ASSERT_EQ(palette->ncolors, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(palette->colors[i].r, colours[static_cast<size_t>(i)].r);
    EXPECT_EQ(palette->colors[i].a, colours[static_cast<size_t>(i)].a) << "entry " << i;
  }
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(PixelByte(loaded.get(), x, y, 0, 1), PixelByte(original.get(), x, y, 0, 1));
    }
  }
}

TEST(PngIo, OpaquePaletteWritesNoTransparencyChunk) {
  test::TempDir dir("png");
  PngTestSurfacePtr original = MakeIndexed(3, 3, {{1, 2, 3, 255}, {4, 5, 6, 255}});
  ASSERT_TRUE(SavePng(original.get(), dir / "opaque.png"));
  const PngCheck check = RunPngcheck(dir / "opaque.png");
  ASSERT_TRUE(check.ok) << check.output;
  EXPECT_EQ(check.output.find("tRNS"), std::string::npos) << check.output;
}

TEST(PngIo, TrueColourRoundTrips) {
  test::TempDir dir("png");
  // The fixed seed gives the same stream of values on each run. The order in which the four
  // channel arguments are drawn does not matter, because the loaded picture is compared with what
  // the surface itself returns.
  std::mt19937 random(5);
  // RGBA keeps its alpha; a format without alpha is written as RGB and
  // reads back opaque.
  for (const SDL_PixelFormat format : {SDL_PIXELFORMAT_RGBA32, SDL_PIXELFORMAT_XBGR8888, SDL_PIXELFORMAT_ARGB8888}) {
    PngTestSurfacePtr original(SDL_CreateSurface(33, 9, format));
    for (int y = 0; y < original->h; ++y) {
      for (int x = 0; x < original->w; ++x) {
        SDL_WriteSurfacePixel(original.get(), x, y, static_cast<Uint8>(random()), static_cast<Uint8>(random()),
                              static_cast<Uint8>(random()), static_cast<Uint8>(random()));
      }
    }
    const fs::path file = dir / (std::string(SDL_GetPixelFormatName(format)) + ".png");
    ASSERT_TRUE(SavePng(original.get(), file)) << SDL_GetError();
    const PngCheck check = RunPngcheck(file);
    ASSERT_TRUE(check.ok) << check.output;
    const bool alpha = SDL_ISPIXELFORMAT_ALPHA(format);
    // The comma matters: plain "RGB" would also match "RGB+alpha".
    EXPECT_NE(check.output.find(alpha ? "RGB+alpha" : "RGB,"), std::string::npos) << check.output;

    PngTestSurfacePtr loaded(LoadPngFile(file));
    ASSERT_TRUE(loaded) << SDL_GetError();
    EXPECT_EQ(loaded->format, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < original->h; ++y) {
      for (int x = 0; x < original->w; ++x) {
        Uint8 r, g, b, a;
        // SDL translates the source's channel order here, so all three formats can be compared
        // with the loader's fixed RGBA bytes.
        SDL_ReadSurfacePixel(original.get(), x, y, &r, &g, &b, &a);
        ASSERT_EQ(PixelByte(loaded.get(), x, y, 0, 4), r);
        ASSERT_EQ(PixelByte(loaded.get(), x, y, 1, 4), g);
        ASSERT_EQ(PixelByte(loaded.get(), x, y, 2, 4), b);
        ASSERT_EQ(PixelByte(loaded.get(), x, y, 3, 4), alpha ? a : 255);
      }
    }
  }
}

TEST(PngIo, OtherInputKindsLoadAsRgba) {
  struct Case {
    const char* what;
    RawPng raw;
    // Expected RGBA of pixel (1, 0).
    uint8_t rgba[4];
  };
  std::vector<Case> cases;
  {
    RawPng grey = Raw(PNG_COLOR_TYPE_GRAY, 8, false, 2, 1, {{0x10, 0x80}});
    cases.push_back({"8-bit grey", grey, {0x80, 0x80, 0x80, 255}});
  }
  {
    RawPng grey = Raw(PNG_COLOR_TYPE_GRAY, 16, false, 2, 1, {{0x00, 0x00, 0xAB, 0xCD}});
    // The last member is the grey sample to treat as transparent. It matches pixel 0 only, so the
    // checked pixel, 0xABCD, stays opaque and becomes 0xAB.
    grey.transparentColour = png_color_16{0, 0, 0, 0, 0};
    cases.push_back({"16-bit grey, pixel 0 transparent", grey, {0xAB, 0xAB, 0xAB, 255}});
  }
  {
    // The byte holds the samples 0, 1, 2, 3. A 2-bit sample is spread over 0 to 255 by a factor of
    // 85, so sample 1 becomes 0x55.
    RawPng grey = Raw(PNG_COLOR_TYPE_GRAY, 2, false, 4, 1, {{0b00011011}});
    cases.push_back({"2-bit grey", grey, {0x55, 0x55, 0x55, 255}});
  }
  {
    RawPng rgb = Raw(PNG_COLOR_TYPE_RGB, 16, false, 2, 1, {{0, 0, 0, 0, 0, 0, 0x12, 0x00, 0x34, 0xFF, 0xFF, 0xFF}});
    // 16-bit samples are scaled with rounding (0x34FF is nearer 0x35 than 0x34).
    cases.push_back({"16-bit RGB", rgb, {0x12, 0x35, 0xFF, 255}});
  }
  {
    RawPng rgba = Raw(PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 2, 1, {{1, 2, 0x60, 0x40}});
    cases.push_back({"grey with alpha", rgba, {0x60, 0x60, 0x60, 0x40}});
  }
  {
    RawPng rgb = Raw(PNG_COLOR_TYPE_RGB, 8, true, 9, 9, {});
    for (uint8_t y = 0; y < 9; ++y) {
      std::vector<uint8_t> row;
      for (uint8_t x = 0; x < 9; ++x) {
        // Each pixel carries its own coordinates and their product, so a misplaced pixel can be
        // recognised.
        row.insert(row.end(), {x, y, static_cast<uint8_t>(x * y)});
      }
      rgb.rows.push_back(row);
    }
    // Has to stay the last case, because the check after the loop fetches it with cases.back().
    cases.push_back({"interlaced RGB", rgb, {1, 0, 0, 255}});
  }
  for (auto& c : cases) {
    PngTestSurfacePtr loaded = LoadBytes(EncodeRaw(c.raw));
    ASSERT_TRUE(loaded) << c.what << ": " << SDL_GetError();
    EXPECT_EQ(loaded->format, SDL_PIXELFORMAT_RGBA32) << c.what;
    EXPECT_EQ(static_cast<uint32_t>(loaded->w), c.raw.width) << c.what;
    for (int channel = 0; channel < 4; ++channel) {
      EXPECT_EQ(PixelByte(loaded.get(), 1, 0, channel, 4), c.rgba[channel]) << c.what << " channel " << channel;
    }
  }
  // The interlaced picture comes back whole, not just its first pass.
  PngTestSurfacePtr interlaced = LoadBytes(EncodeRaw(cases.back().raw));
  ASSERT_TRUE(interlaced);
  // Blue is x * y = 7 * 5. Odd rows are filled only in the seventh and final Adam7 pass, so this
  // pixel proves that the passes were all read.
  EXPECT_EQ(PixelByte(interlaced.get(), 7, 5, 2, 4), 35);
}

TEST(PngIo, PackedPaletteStaysIndexed) {
  // Two pixels share a byte, so 0x12 gives indexes 1 and 2, and the high half of 0x00 gives index
  // 0. The low half is padding for the odd width.
  RawPng raw = Raw(PNG_COLOR_TYPE_PALETTE, 4, false, 3, 1, {{0x12, 0x00}});
  raw.palette = {{0, 0, 0}, {10, 11, 12}, {20, 21, 22}};
  raw.paletteAlpha = {7};
  PngTestSurfacePtr loaded = LoadBytes(EncodeRaw(raw));
  ASSERT_TRUE(loaded) << SDL_GetError();
  ASSERT_EQ(loaded->format, SDL_PIXELFORMAT_INDEX8);
  EXPECT_EQ(PixelByte(loaded.get(), 0, 0, 0, 1), 1);
  EXPECT_EQ(PixelByte(loaded.get(), 1, 0, 0, 1), 2);
  EXPECT_EQ(PixelByte(loaded.get(), 2, 0, 0, 1), 0);
  const SDL_Palette* palette = SDL_GetSurfacePalette(loaded.get());
  ASSERT_EQ(palette->ncolors, 3);
  EXPECT_EQ(palette->colors[0].a, 7);
  EXPECT_EQ(palette->colors[2].a, 255);
  EXPECT_EQ(palette->colors[2].b, 22);
}

TEST(PngIo, DamagedDataGivesAnErrorNotACrash) {
  RawPng raw = Raw(PNG_COLOR_TYPE_RGB, 8, false, 16, 16, {});
  for (uint8_t y = 0; y < 16; ++y) {
    raw.rows.emplace_back(48, y);
  }
  const std::vector<uint8_t> good = EncodeRaw(raw);
  // The undamaged file must load first, otherwise the refusals below would prove nothing about the
  // damage.
  ASSERT_TRUE(LoadBytes(good));

  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  cases.emplace_back("empty", std::vector<uint8_t>());
  cases.emplace_back("not a PNG", std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
  // 8 bytes are the signature alone, 20 end inside IHDR, and 40 end inside the header of the next
  // chunk. IEND takes 12 bytes, so dropping 13 also cuts the last checksum byte of the chunk
  // before it, and dropping 1 cuts only IEND's own checksum.
  for (size_t keep : {size_t{8}, size_t{20}, size_t{40}, good.size() / 2, good.size() - 13, good.size() - 1}) {
    cases.emplace_back("cut to " + std::to_string(keep), std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(keep)));
  }
  std::vector<uint8_t> flipped = good;
  flipped[good.size() / 2] ^= 0x40;  // inside IDAT: its CRC no longer matches
  cases.emplace_back("flipped IDAT byte", flipped);
  std::vector<uint8_t> huge = good;
  // Offset 16 is the high byte of the width: 8 bytes of signature, 4 of chunk length and 4 of
  // chunk type come first. The width becomes 0x7F000010.
  huge[16] = 0x7F;  // width far beyond any accepted side
  cases.emplace_back("oversized width", huge);
  for (const auto& [what, bytes] : cases) {
    // Clears the message of the previous case, so a non-empty error afterwards comes from this
    // load.
    SDL_ClearError();
    EXPECT_FALSE(LoadBytes(bytes)) << what;
    EXPECT_STRNE(SDL_GetError(), "") << what;
  }
}

TEST(PngIo, PixelOutsideThePaletteIsRefused) {
  RawPng raw = Raw(PNG_COLOR_TYPE_PALETTE, 8, false, 2, 1, {{0, 5}});
  // Two entries allow indexes 0 and 1 only, so the 5 in the row has no colour.
  raw.palette = {{0, 0, 0}, {1, 1, 1}};
  EXPECT_FALSE(LoadBytes(EncodeRaw(raw)));
}

TEST(PngIo, PixelLimitAndStreamHandling) {
  RawPng raw = Raw(PNG_COLOR_TYPE_GRAY, 8, false, 4, 4, {});
  for (int y = 0; y < 4; ++y) {
    raw.rows.emplace_back(4, 9);
  }
  std::vector<uint8_t> bytes = EncodeRaw(raw);
  // The limit counts pixels and is inclusive: 4 x 4 = 16 is refused at 15 and accepted at 16.
  EXPECT_FALSE(PngTestSurfacePtr(LoadPngIO(SDL_IOFromConstMem(bytes.data(), bytes.size()), true, 15)));
  EXPECT_TRUE(PngTestSurfacePtr(LoadPngIO(SDL_IOFromConstMem(bytes.data(), bytes.size()), true, 16)));

  // Reading starts at the stream's position, and the stream stays open when
  // asked.
  std::vector<uint8_t> prefixed(bytes.size() + 3, 'x');
  std::copy(bytes.begin(), bytes.end(), prefixed.begin() + 3);
  SDL_IOStream* stream = SDL_IOFromConstMem(prefixed.data(), prefixed.size());
  ASSERT_EQ(SDL_SeekIO(stream, 3, SDL_IO_SEEK_SET), 3);
  EXPECT_TRUE(PngTestSurfacePtr(LoadPngIO(stream, false)));
  // The loader has read through the end of IEND, leaving the position right after the picture,
  // which here is the end of the data.
  EXPECT_EQ(SDL_TellIO(stream), static_cast<Sint64>(prefixed.size()));
  SDL_CloseIO(stream);
  EXPECT_FALSE(LoadPngIO(nullptr, true));
  EXPECT_FALSE(LoadPngFile("/nonexistent/image.png"));
}

// A load's budget holds the sum of its pictures, four bytes a pixel: a
// picture that fills it exactly is taken, the next one refused with the
// load's sentence, and nothing of a refused picture is charged. Budgets
// nest, and a charge counts against each.
TEST(PngIo, PicturesAreChargedToTheBudgetOfTheirLoad) {
  RawPng raw = Raw(PNG_COLOR_TYPE_GRAY, 8, false, 4, 4, {});
  for (int y = 0; y < 4; ++y) raw.rows.emplace_back(4, 9);
  const std::vector<uint8_t> bytes = EncodeRaw(raw);  // 64 bytes as RGBA
  auto load = [&bytes](std::string* refusal) {
    return PngTestSurfacePtr(LoadPngIO(SDL_IOFromConstMem(bytes.data(), bytes.size()), true, kTexturePicture, refusal));
  };
  std::string refusal;
  // Room for exactly three pictures of 4 * 4 * 4 = 64 bytes each.
  DecodeBudget screen(64 * 3, "the screen");
  EXPECT_TRUE(load(&refusal));
  {
    DecodeBudget model(64 * 2 - 1, "the model");
    EXPECT_TRUE(load(&refusal));
    EXPECT_FALSE(load(&refusal));  // one byte past the model's budget
    EXPECT_EQ(refusal, "with it, the model would take 128 bytes, past the budget of 127 bytes");
    EXPECT_EQ(model.spent(), 64u);
  }
  // Two pictures were accepted. The one refused by the inner budget was not charged here either,
  // and the inner budget's end gives nothing back.
  EXPECT_EQ(screen.spent(), 128u);
  DecodeBudget inner(UINT64_MAX, "the pictures");
  EXPECT_TRUE(load(&refusal));  // the screen's budget exactly
  EXPECT_FALSE(load(&refusal));
  EXPECT_NE(refusal.find("the screen would take"), std::string::npos) << refusal;
  // The outer budget refused the second picture, so the inner one, which had ample room, is not
  // charged for it.
  EXPECT_EQ(inner.spent(), 64u);
  EXPECT_EQ(screen.spent(), screen.bytes());
}

TEST(DecodeBudget, ChargesTakeTheEdgeAndRefuseOnePast) {
  DecodeBudget outer(3u << 20, "the menus");
  EXPECT_EQ(ChargeDecodeBudget(1u << 20), std::nullopt);
  {
    DecodeBudget inner(1u << 20, "the model");
    EXPECT_EQ(ChargeDecodeBudget(1u << 20), std::nullopt);
    // Amounts in the sentence are rounded up to whole MiB, so one byte over 1 MiB reads as 2 MiB
    // and never looks equal to the budget.
    EXPECT_EQ(ChargeDecodeBudget(1), "with it, the model would take 2 MiB, past the budget of 1 MiB");
    // 1 MiB plus UINT64_MAX would wrap around to a small number. The reported total stays at the
    // top of the range instead: 2^64 / 2^20 = 17592186044416 MiB.
    EXPECT_EQ(ChargeDecodeBudget(UINT64_MAX), "with it, the model would take 17592186044416 MiB, past the budget of 1 MiB");
  }
  // 1 MiB charged directly and 1 MiB through the inner budget, which stays counted after that
  // budget is gone.
  EXPECT_EQ(outer.spent(), 2u << 20);
  EXPECT_EQ(ChargeDecodeBudget((1u << 20) + 1), "with it, the menus would take 4 MiB, past the budget of 3 MiB");
  EXPECT_EQ(ChargeDecodeBudget(1u << 20), std::nullopt);
  EXPECT_EQ(outer.spent(), outer.bytes());
}
TEST(PngIo, SaveRefusesWhatItCannotWrite) {
  test::TempDir dir("png");
  EXPECT_FALSE(SavePng(nullptr, dir / "none.png"));
  PngTestSurfacePtr noPalette(SDL_CreateSurface(2, 2, SDL_PIXELFORMAT_INDEX8));
  SDL_SetSurfacePalette(noPalette.get(), nullptr);
  EXPECT_FALSE(SavePng(noPalette.get(), dir / "nopalette.png"));
  PngTestSurfacePtr outside = MakeIndexed(2, 2, {{1, 1, 1, 255}, {2, 2, 2, 255}});
  // Index 9 lies outside the two-entry palette. The save must fail without leaving a file behind,
  // which the exists check below confirms.
  static_cast<uint8_t*>(outside->pixels)[0] = 9;
  SDL_Palette* small = SDL_CreatePalette(2);
  SDL_SetSurfacePalette(outside.get(), small);
  SDL_DestroyPalette(small);
  EXPECT_FALSE(SavePng(outside.get(), dir / "outside.png"));
  EXPECT_FALSE(fs::exists(dir / "outside.png"));
  PngTestSurfacePtr fine(SDL_CreateSurface(2, 2, SDL_PIXELFORMAT_RGBA32));
  // The surface itself can be written, as the stream part below shows; the save fails because
  // parent folders are not created.
  EXPECT_FALSE(SavePng(fine.get(), dir / "missing" / "folder" / "x.png"));

  // Into a stream.
  std::vector<uint8_t> memory(4096);
  SDL_IOStream* stream = SDL_IOFromMem(memory.data(), memory.size());
  ASSERT_TRUE(SavePngIO(fine.get(), stream, false));
  // The stream was left open by the save, so its position still tells how many bytes were written.
  // It has to be read before closing, and the buffer is then cut to that length for loading.
  const auto written = static_cast<size_t>(SDL_TellIO(stream));
  SDL_CloseIO(stream);
  memory.resize(written);
  PngTestSurfacePtr back = LoadBytes(memory);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->w, 2);
}

}  // namespace
}  // namespace brackwind
