// The decal car: loading a converted car and an extra, the images and
// accessors the editor uses, the overlay a save writes (decoded back with
// libpng and compared with the expected 4-bit grids), and every crafted car
// that would reach outside its data or the editor's buffers.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <fstream>
#include <functional>
#include <memory>

#include "convert/texture_png.h"
#include "decals/decal_car.h"
#include "sdl/refused_files.h"
#include "sdl/png_io.h"
#include "support/console_model_files.h"
#include "support/decal_car_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::BuildDecalCarFixture;
using test::DecalCarFixture;
using test::DecalCarShape;

struct DecalTestSurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_DestroySurface(s); }
};
using DecalSurface = std::unique_ptr<SDL_Surface, DecalTestSurfaceDeleter>;

// The palette indices of an indexed PNG, rows top first.
std::vector<std::vector<uint8_t>> DecodeIndices(const std::filesystem::path& path, std::vector<uint16_t>* palette) {
  DecalSurface s(LoadPngFile(path));
  if (!s || s->format != SDL_PIXELFORMAT_INDEX8) return {};
  std::vector<std::vector<uint8_t>> rows;
  for (int y = 0; y < s->h; ++y) {
    const auto* row = static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(y) * static_cast<size_t>(s->pitch);
    rows.emplace_back(row, row + s->w);
  }
  if (palette != nullptr) {
    const SDL_Palette* p = SDL_GetSurfacePalette(s.get());
    for (int i = 0; p != nullptr && i < p->ncolors && i < 16; ++i) {
      const SDL_Color& c = p->colors[i];
      palette->push_back(static_cast<uint16_t>((c.r >> 3) << 11 | (c.g >> 3) << 6 | (c.b >> 3) << 1 | (c.a >> 7)));
    }
  }
  return rows;
}

// Writes colour `value` into pixel (x, y) of image `index`, as a painted
// texel lands: the high nibble for even columns.
void SetTexel(DecalCar& car, int index, int32_t x, int32_t y, uint8_t value) {
  uint8_t& byte = car.Texels(index)[car.TexelOffset(x, y, car.Image(index).width)];
  byte = (x & 1) == 0 ? static_cast<uint8_t>((byte & 0x0F) | (value & 0xF) << 4) : static_cast<uint8_t>((byte & 0xF0) | (value & 0xF));
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A decal's pixels read from console-layout bytes, rows from y = 0, in rows
// `stride` pixels wide (default: the width).
std::vector<std::vector<uint8_t>> ReadGrid(std::span<const uint8_t> data, uint64_t texels, int32_t w, int32_t h,
                                           int32_t stride = 0) {
  if (stride == 0) stride = w;
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(h), std::vector<uint8_t>(static_cast<size_t>(w)));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = test::ConsoleTexel(data, texels, x, y, stride);
  }
  return rows;
}

uint16_t Be16(std::span<const uint8_t> b, uint64_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

TEST(DecalCar, LoadsTheFixtureCarWithItsMaterialsAndAccessors) {
  test::TempDir dir("decal-car");
  const DecalCarFixture f = BuildDecalCarFixture();
  f.Write(dir / "milk-truck");  // a car folder of that name is a car, not an extra
  const auto car = LoadDecalCar(PackTreeRoot(dir / "milk-truck"));
  ASSERT_TRUE(car.has_value());
  EXPECT_FALSE(car->IsExtra());
  EXPECT_EQ(car->ImageCount(), 10);
  EXPECT_EQ(car->Signature(), DecalCar::kEmptySignature);
  for (int m = 0; m < 12; ++m) {
    SCOPED_TRACE(m);
    const auto& s = f.materials[static_cast<size_t>(m)];
    const DecalImage image = car->Image(m);
    EXPECT_EQ(car->HasImage(m), s.width > 0);
    if (s.width > 0) {
      EXPECT_EQ(image, (DecalImage{f.texels[static_cast<size_t>(m)], f.palettes[static_cast<size_t>(m)], s.width, s.height}));
      EXPECT_EQ(car->Texels(m), car->ConsoleData().data() + f.texels[static_cast<size_t>(m)]);
    } else {
      EXPECT_EQ(car->Texels(m), nullptr);
    }
  }
  EXPECT_EQ(car->Image(12), DecalImage{});
  EXPECT_EQ(car->Image(-1), DecalImage{});
  EXPECT_EQ(car->DecalMask(0), nullptr);  // the table holds no masks

  // Palettes: colour 16 reads 0 and cannot be written.
  EXPECT_EQ(car->PaletteColor(2, 3), Be16(f.data, f.palettes[2] + 6));
  EXPECT_EQ(car->PaletteColor(2, 16), 0);
  // The console layout: on odd rows a byte trades places with the one four away.
  EXPECT_EQ(car->TexelOffset(0, 1, 8), 4u + 4);  // byte 4 of row 1
  EXPECT_EQ(car->TexelOffset(2, 1, 8), 4u + 5);
  EXPECT_EQ(car->TexelOffset(9, 2, 16), 20u);

  // The overlay's image entries: renamed, without their buffer members,
  // the other members where the file has them.
  const auto& images = car->Images();
  std::ifstream in(dir / "milk-truck" / "model.gltf");
  nlohmann::ordered_json written = nlohmann::ordered_json::parse(in);
  ASSERT_EQ(images.size(), written["images"].size());
  for (size_t i = 0; i < images.size(); ++i) {
    nlohmann::ordered_json entry = written["images"][i];
    entry["uri"] = "image-" + std::to_string(i) + ".png";
    EXPECT_EQ(images[i].dump(), entry.dump());
  }
}

TEST(DecalCar, PaletteWritesAndSnapshots) {
  test::TempDir dir("decal-car");
  BuildDecalCarFixture().Write(dir / "car");
  auto car = LoadDecalCar(PackTreeRoot(dir / "car"));
  ASSERT_TRUE(car.has_value());
  const std::vector<uint8_t> before = car->SnapshotData();
  car->SetPaletteColor(2, 16, 0x1234);
  car->SetPaletteColor(12, 0, 0x1234);
  EXPECT_EQ(car->SnapshotData(), before);
  car->SetPaletteColor(2, 5, 0xABCD);
  EXPECT_EQ(car->PaletteColor(2, 5), 0xABCD);
  EXPECT_FALSE(car->RestoreData(std::vector<uint8_t>(before.size() - 1, 0)));
  EXPECT_EQ(car->PaletteColor(2, 5), 0xABCD);
  EXPECT_TRUE(car->RestoreData(before));
  EXPECT_EQ(car->SnapshotData(), before);
}

// A save right after loading writes every paint image with its texels and
// palette as loaded, copies the others, and names them in the overlay.
TEST(DecalCar, SaveAfterLoadingWritesTheImagesAsLoaded) {
  test::TempDir dir("decal-car");
  const DecalCarFixture f = BuildDecalCarFixture();
  f.Write(dir / "car");
  const auto car = LoadDecalCar(PackTreeRoot(dir / "car"));
  ASSERT_TRUE(car.has_value());
  const auto saved = SaveDecalCar(*car, dir / "overlay");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, dir / "overlay" / "model.gltf");

  size_t image = 0;
  for (int m = 0; m < 12; ++m) {
    const auto& s = f.materials[static_cast<size_t>(m)];
    if (s.width == 0) continue;
    SCOPED_TRACE(m);
    std::vector<uint16_t> palette;
    EXPECT_EQ(DecodeIndices(dir / "overlay" / ("image-" + std::to_string(image) + ".png"), &palette),
              ReadGrid(f.data, f.texels[static_cast<size_t>(m)], s.width, s.height));
    std::vector<uint16_t> expected;
    for (int c = 0; c < 16; ++c) expected.push_back(Be16(f.data, f.palettes[static_cast<size_t>(m)] + 2 * static_cast<uint64_t>(c)));
    EXPECT_EQ(palette, expected);
    ++image;
  }
  EXPECT_EQ(ReadAll(dir / "overlay" / ("image-" + std::to_string(image) + ".png")), f.files.back());

  std::ifstream in(*saved);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const nlohmann::ordered_json overlay = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : overlay.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"asset", "images"}));
  EXPECT_EQ(overlay["images"], car->Images());
  EXPECT_EQ(text.substr(0, 3), "{\n ");  // one space a level
}

// Edited texels and colours reach the saved PNG; a paint image outside the
// decals keeps its stored texels with the edited palette.
TEST(DecalCar, SaveWritesEditedDecalsAndPalettes) {
  test::TempDir dir("decal-car");
  const DecalCarFixture f = BuildDecalCarFixture();
  f.Write(dir / "car");
  auto car = LoadDecalCar(PackTreeRoot(dir / "car"));
  ASSERT_TRUE(car.has_value());
  // Material 6 is 24 wide: odd rows reach past their plain end.
  SetTexel(*car, 6, 23, 5, 0xE);
  SetTexel(*car, 6, 0, 1, 0x1);
  car->SetPaletteColor(6, 14, 0xF00F);
  car->SetPaletteColor(10, 2, 0x07C1);
  ASSERT_TRUE(SaveDecalCar(*car, dir / "overlay").has_value());

  const auto grid = ReadGrid(car->ConsoleData(), f.texels[6], 24, 6);
  EXPECT_EQ(grid[5][23], 0xE);
  EXPECT_EQ(grid[1][0], 0x1);
  EXPECT_NE(grid, ReadGrid(f.data, f.texels[6], 24, 6));
  std::vector<uint16_t> palette;
  // Image order: materials 0, 1, 2, 3, 4, 6, 7, 10 then the plain picture.
  EXPECT_EQ(DecodeIndices(dir / "overlay" / "image-5.png", &palette), grid);
  ASSERT_EQ(palette.size(), 16u);
  EXPECT_EQ(palette[14], 0xF00F);
  palette.clear();
  EXPECT_EQ(DecodeIndices(dir / "overlay" / "image-7.png", &palette), ReadGrid(f.data, f.texels[10], 16, 4));
  ASSERT_EQ(palette.size(), 16u);
  EXPECT_EQ(palette[2], 0x07C1);
}

// A paint image may describe the texels of a narrower decal: its saved
// pixels follow the decal's rows (16 pixels here), not rows of its own 32.
TEST(DecalCar, APaintImageInANarrowerDecalSavesInTheDecalsRows) {
  test::TempDir dir("decal-car");
  DecalCarFixture f = BuildDecalCarFixture();
  // Material 10's image (the eighth) becomes 32 x 4 over decal 0's 16 x 8.
  f.gltf["images"][7]["extras"]["brackwindImage"] = {{"texels", f.texels[0]}, {"width", 32}, {"height", 4}};
  f.Write(dir / "car");
  auto car = LoadDecalCar(PackTreeRoot(dir / "car"));
  ASSERT_TRUE(car.has_value());
  // Decal pixel (0, 3) is byte 28, high nibble: in 16-pixel rows the image
  // shows that byte at (0, 3) and again at (24, 2).
  SetTexel(*car, 0, 0, 3, 0xA);
  ASSERT_TRUE(SaveDecalCar(*car, dir / "overlay").has_value());

  const auto saved = DecodeIndices(dir / "overlay" / "image-7.png", nullptr);
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[3][0], 0xA);
  EXPECT_EQ(saved[2][24], 0xA);
  EXPECT_EQ(saved, ReadGrid(car->ConsoleData(), f.texels[0], 32, 4, 16));
}

// An absent material (no width) holds no texels: a paint image whose texels
// begin where its record points saves in rows of its own width, not in the
// absent material's rows of none, which would repeat its first row.
TEST(DecalCar, AnAbsentMaterialHoldsNoPaintImage) {
  test::TempDir dir("decal-car");
  DecalCarFixture f = BuildDecalCarFixture();
  f.Write(dir / "car");
  auto plain = LoadDecalCar(PackTreeRoot(dir / "car"));
  ASSERT_TRUE(plain.has_value());
  // Material 5 is absent in the fixture.
  const DecalImage absent = plain->Image(5);
  ASSERT_EQ(absent.width, 0);
  // Material 10's image (the eighth) becomes 16 x 4 at the absent material's texels.
  f.gltf["images"][7]["extras"]["brackwindImage"] = {{"texels", absent.texelOffset}, {"width", 16}, {"height", 4}};
  f.Write(dir / "car");
  auto car = LoadDecalCar(PackTreeRoot(dir / "car"));
  ASSERT_TRUE(car.has_value());
  ASSERT_TRUE(SaveDecalCar(*car, dir / "overlay").has_value());
  const auto own = ReadGrid(car->ConsoleData(), absent.texelOffset, 16, 4);
  ASSERT_NE(own[0], own[2]) << "the rows differ, so that one repeated shows";
  EXPECT_EQ(DecodeIndices(dir / "overlay" / "image-7.png", nullptr), own);
}

TEST(DecalCar, FailedSaveGivesNothing) {
  test::TempDir dir("decal-car");
  BuildDecalCarFixture().Write(dir / "car");
  const auto car = LoadDecalCar(PackTreeRoot(dir / "car"));
  ASSERT_TRUE(car.has_value());
  test::LogCapture log;
  // The destination lies under a file: nothing can be written.
  test::WriteFile(dir / "file", "x");
  EXPECT_FALSE(SaveDecalCar(*car, dir / "file" / "overlay").has_value());
  // Every image is written but the overlay document is not.
  std::filesystem::create_directories(dir / "overlay" / "model.gltf");
  EXPECT_FALSE(SaveDecalCar(*car, dir / "overlay").has_value());
  EXPECT_EQ(log.Count("Cannot write"), 2u);
}

TEST(DecalCar, CraftedCarsAreRefusedWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void(DecalCarShape&)> shape;
    std::function<void(DecalCarFixture&)> damage;
    const char* message;
  };
  auto record = [](int m) { return test::kDecalTextureTable + 36 * static_cast<uint64_t>(m + 1); };
  const std::vector<Case> cases = {
      {"truncated", {}, [](DecalCarFixture& f) { f.data.resize(287); }, "Truncated car data in"},
      {"present material without a width", {}, [&](DecalCarFixture& f) { f.data[record(3) + 12] = f.data[record(3) + 13] = 0; },
       "Material 3 in"},
      {"palette past the end", {},
       [&](DecalCarFixture& f) { test::PutBig32(f.data, record(4) + 4, static_cast<uint32_t>(test::kDecalCarBase + f.data.size() - 16)); },
       "Material 4 in"},
      {"texels of a material past the end", {},
       [&](DecalCarFixture& f) { test::PutBig32(f.data, record(10), static_cast<uint32_t>(test::kDecalCarBase + f.data.size() - 8)); },
       "Material 10 in"},
      {"no paint palette", [](DecalCarShape& s) { s.materials[2] = {}; }, {}, "Missing editable paint palette in"},
      {"image description past the data", {},
       [](DecalCarFixture& f) { f.gltf["images"][0]["extras"]["brackwindImage"]["texels"] = f.data.size(); },
       "Image exceeds car texture data in"},
      {"image description of the wrong kind", {},
       [](DecalCarFixture& f) { f.gltf["images"][0]["extras"]["brackwindImage"]["width"] = -3; },
       "Image exceeds car texture data in"},
      {"decal wider than the editor's sizes", [](DecalCarShape& s) { s.materials[4] = {256, 2}; }, {}, "Decal 4 in"},
      {"decal larger than the editor's scratch", [](DecalCarShape& s) { s.materials[4] = {64, 65}; }, {}, "Decal 4 in"},
      {"mask past the end", [](DecalCarShape& s) { s.maskSlot = 0; s.mask.assign(16, 0); },
       [](DecalCarFixture& f) {
         test::PutBig32(f.data, test::kDecalMaskTable, static_cast<uint32_t>(test::kDecalCarBase + f.data.size() - 8));
       },
       "The mask of decal 0 in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("decal-car");
    DecalCarShape shape;
    if (c.shape) c.shape(shape);
    DecalCarFixture f = BuildDecalCarFixture(shape);
    if (c.damage) c.damage(f);
    f.Write(dir / "car");
    test::LogCapture log;
    EXPECT_FALSE(LoadDecalCar(PackTreeRoot(dir / "car")).has_value());
    EXPECT_EQ(log.Count(c.message), 1u);
  }
  // The largest decal the editor holds loads.
  test::TempDir dir("decal-car");
  DecalCarShape shape;
  shape.materials[4] = {64, 64};
  BuildDecalCarFixture(shape).Write(dir / "car");
  EXPECT_TRUE(LoadDecalCar(PackTreeRoot(dir / "car")).has_value());
}

// A decal whose texels end exactly where width x height / 2 says, at the
// very end of the data: a width whose console rows reach further must be
// refused, any other loads and can be painted all over without a byte
// outside the decal changing.
TEST(DecalCar, EveryWidthIsRefusedOrBounded) {
  const int32_t height = 3;
  for (int32_t width = 1; width <= 40; ++width) {
    SCOPED_TRACE(width);
    DecalCarShape shape;
    shape.materials[6] = {width, height};
    DecalCarFixture f = BuildDecalCarFixture(shape);
    const uint64_t plain = static_cast<uint64_t>(width) * height / 2;
    const uint64_t at = f.data.size() - plain;
    test::PutBig32(f.data, test::kDecalTextureTable + 36 * 7, static_cast<uint32_t>(test::kDecalCarBase + at));
    // No image of the model shows material 6: only the material's own check
    // stands between the decal and the end of the data.
    nlohmann::json& images = f.gltf["images"];
    for (size_t i = 0; i < images.size(); ++i) {
      if (images[i].contains("extras") && images[i]["extras"]["brackwindPaint"]["material"] == 6) {
        images.erase(i);
        f.files.erase(f.files.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    // The reach counted pixel by pixel.
    uint64_t reach = 0;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) reach = std::max(reach, test::ConsoleTexelByte(x, y, width) + 1);
    }
    test::TempDir dir("decal-width");
    f.Write(dir / "car");
    test::LogCapture log;
    auto car = LoadDecalCar(PackTreeRoot(dir / "car"));
    EXPECT_EQ(car.has_value(), reach <= plain);
    if (!car) continue;
    const std::vector<uint8_t> before = car->SnapshotData();
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) SetTexel(*car, 6, x, y, 9);
    }
    const std::vector<uint8_t> after = car->SnapshotData();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(at), after.begin()));
  }
}

// ---- Extras ------------------------------------------------------------------

TEST(DecalCar, ExtraImageCountsAndSizes) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    bool loads;
  };
  const std::vector<Case> cases = {
      {std::vector<std::pair<uint32_t, uint32_t>>(3, {8, 8}), true},
      {std::vector<std::pair<uint32_t, uint32_t>>(20, {8, 8}), true},
      {std::vector<std::pair<uint32_t, uint32_t>>(2, {8, 8}), false},
      {std::vector<std::pair<uint32_t, uint32_t>>(21, {8, 8}), false},
      {{{80, 51}, {1, 1}, {1, 1}}, true},    // (81 / 2) x 51 = 2040 bytes
      {{{80, 52}, {1, 1}, {1, 1}}, false},   // 2080 bytes
      {{{81, 1}, {1, 1}, {1, 1}}, false},
      {{{2, 126}, {1, 1}, {1, 1}}, false},
      {{{200, 200}, {1, 1}, {1, 1}}, false},  // refused before its pixels are made
      // Eight pictures of 2040 bytes make a note beyond 62 pages.
      {std::vector<std::pair<uint32_t, uint32_t>>(8, {80, 51}), false},
      {std::vector<std::pair<uint32_t, uint32_t>>(7, {80, 51}), true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    test::TempDir dir("decal-extra");
    std::vector<test::PngImage> pictures;
    for (const auto& [w, h] : cases[i].sizes) pictures.push_back(test::PatternPicture(w, h, static_cast<uint8_t>(pictures.size())));
    test::WriteExtraFixture(dir / "helmet", pictures);
    test::LogCapture log;
    const auto car = LoadDecalCar(PackTreeRoot(dir / "helmet"));
    EXPECT_EQ(car.has_value(), cases[i].loads);
    EXPECT_EQ(log.Count("Cannot prepare editable images in"), cases[i].loads ? 0u : 1u);
  }
}

TEST(DecalCar, ExtraLoadsRendersAndSavesItsPictures) {
  test::TempDir dir("decal-extra");
  const std::vector<test::PngImage> pictures = {test::PatternPicture(5, 3, 1), test::PatternPicture(8, 2, 2),
                                                test::PatternPicture(3, 4, 3)};
  test::WriteExtraFixture(dir / "beach-ball", pictures);
  auto car = LoadDecalCar(PackTreeRoot(dir / "beach-ball"));
  ASSERT_TRUE(car.has_value());
  EXPECT_TRUE(car->IsExtra());
  EXPECT_EQ(car->ImageCount(), 3);
  EXPECT_EQ(car->DecalMask(0), nullptr);
  EXPECT_EQ(car->Images()[1].dump(), R"({"uri":"image-1.png"})");  // its mimeType is gone
  // One zero byte, the shared palette at offset 1, then the texels in turn.
  EXPECT_EQ(car->Image(0), (DecalImage{33, 1, 5, 3}));
  EXPECT_EQ(car->Image(1), (DecalImage{33 + 9, 1, 8, 2}));
  EXPECT_EQ(car->Image(2), (DecalImage{33 + 9 + 8, 1, 3, 4}));
  EXPECT_EQ(car->ConsoleData().size(), 33u + 9 + 8 + 8);
  EXPECT_EQ(car->PaletteColor(0, 0), 0xFFFE);
  EXPECT_EQ(car->PaletteColor(2, 15), 0x0001);
  EXPECT_EQ(car->TexelOffset(4, 2, 5), 2u * 3 + 2);

  uint32_t hash = 0x811C9DC5u;
  for (const auto& p : pictures) {
    for (uint8_t b : {static_cast<uint8_t>(p.width), static_cast<uint8_t>(p.height)}) hash = (hash ^ b) * 16777619u;
    for (uint8_t b : p.pixels) hash = (hash ^ b) * 16777619u;
  }
  EXPECT_EQ(car->Signature(), hash);

  // Fresh texels render as the loaded pictures and save as them.
  EXPECT_EQ(car->RenderExtraImage(1), pictures[1].pixels);
  EXPECT_TRUE(car->RenderExtraImage(3).empty());
  ASSERT_TRUE(SaveDecalCar(*car, dir / "overlay").has_value());
  for (size_t i = 0; i < pictures.size(); ++i) {
    DecalSurface s(LoadPngFile(dir / "overlay" / ("image-" + std::to_string(i) + ".png")));
    ASSERT_TRUE(s);
    DecalSurface rgba(SDL_ConvertSurface(s.get(), SDL_PIXELFORMAT_RGBA32));
    ASSERT_TRUE(rgba);
    ASSERT_EQ(rgba->pitch, rgba->w * 4);
    const auto* px = static_cast<const uint8_t*>(rgba->pixels);
    EXPECT_EQ(std::vector<uint8_t>(px, px + pictures[i].pixels.size()), pictures[i].pixels);
  }

  // A painted texel shows its palette colour; colour 0 tints the picture.
  car->Texels(0)[0] = 0x30;  // pixel (0, 0) colour 3, pixel (1, 0) colour 0
  car->SetPaletteColor(0, 0, 0x7BDF);  // (15, 15, 15) opaque: about half
  const std::vector<uint8_t> out = car->RenderExtraImage(0);
  const auto red = ExpandRgba5551(0xF801);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), std::vector<uint8_t>(red.begin(), red.end()));
  const uint8_t widened = 15 << 3 | 15 >> 2;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out[4 + static_cast<size_t>(k)], (pictures[0].pixels[4 + static_cast<size_t>(k)] * widened + 127) / 255);
  EXPECT_EQ(out[7], pictures[0].pixels[7]);
}

TEST(DecalCar, UnreadableModelsAreLogged) {
  test::TempDir dir("decal-car");
  test::LogCapture log;
  EXPECT_FALSE(LoadDecalCar(PackTreeRoot(dir / "missing")).has_value());
  EXPECT_EQ(log.Lines().size(), 1u);
  DecalCarFixture f = BuildDecalCarFixture();
  f.gltf["extras"].erase("brackwindModel");
  f.Write(dir / "car");
  EXPECT_FALSE(LoadDecalCar(PackTreeRoot(dir / "car")).has_value());
  EXPECT_EQ(log.Count("Invalid cartridge car"), 1u);
}

// A car whose paint picture cannot be read is not the paint shop's: it is
// refused and its model noted, never taken with fewer pictures than its
// document lists (a save would then read past them).
TEST(DecalCar, ACarWithoutItsPaintPictureIsRefusedAndNoted) {
  test::TempDir dir("decal-car");
  BuildDecalCarFixture().Write(dir / "car");
  std::filesystem::remove(dir / "car" / "paint-0.png");
  TakeRefusedFiles();
  EXPECT_FALSE(LoadDecalCar(PackTreeRoot(dir / "car")).has_value());
  const std::vector<std::filesystem::path> noted = TakeRefusedFiles();
  ASSERT_FALSE(noted.empty());
  for (const std::filesystem::path& file : noted) EXPECT_EQ(file, dir / "car" / "model.gltf");
}

}  // namespace
}  // namespace brackwind
