// The paint shop's set-up from a synthetic cartridge import: a main segment
// holding picture headers, layout, letters, texts and view directions at
// each release's addresses, and picture files beside it.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string_view>
#include <vector>

#include "convert/cartridge_segment.h"
#include "paintshop/paint_shop.h"
#include "paintshop/paint_shop_addresses.h"
#include "sdl/refused_files.h"
#include "sdl/settings.h"
#include "support/gltf_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

constexpr uint32_t kSelectRom = 0x100000, kCancelRom = 0x100400;

struct Segment {
  std::vector<uint8_t> bytes;
  void Word(uint32_t address, uint32_t v) {
    const uint32_t at = address - kSegmentBaseAddress;
    if (bytes.size() < at + 4) bytes.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<uint32_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  void Byte(uint32_t address, uint8_t v) {
    const uint32_t at = address - kSegmentBaseAddress;
    if (bytes.size() < at + 1) bytes.resize(at + 1, 0);
    bytes[at] = v;
  }
  void Text(uint32_t address, const std::string& s) {
    for (size_t i = 0; i <= s.size(); ++i) Byte(address + static_cast<uint32_t>(i), i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
  void Header(uint32_t address, uint32_t rom, uint8_t format, int32_t w, int32_t h) {
    Word(address + 4, rom);
    Byte(address + 12, format);
    Word(address + 16, static_cast<uint32_t>(w));
    Word(address + 20, static_cast<uint32_t>(h));
    Word(address + 28, 211);
    Word(address + 32, 400);
    Word(address + 36, static_cast<uint32_t>(-2 * w));
    Word(address + 40, static_cast<uint32_t>(2 * h));
    Byte(address + 44, 7);
  }
};

// Writes an import of `release` whose segment holds the paint shop's data
// at `addresses` (those of the release unless given).
void WriteImport(const std::filesystem::path& dir, RomRelease release, const PaintShopAddresses& a) {
  Segment s;
  s.Header(a.selectButtonImage, kSelectRom, 16, 4, 2);
  s.Header(a.cancelButtonImage, kCancelRom, 8, 2, 3);
  // Slots 0 and 1 name one header.
  // Beyond every release's tables.
  const uint32_t slotHeader = 0x80291000u;
  s.Header(slotHeader, 0, 4, 8, 8);
  s.Word(a.slotImages, slotHeader);
  s.Word(a.slotImages + 4, slotHeader);
  for (uint32_t r = 0; r < 5; ++r) {
    s.Word(a.layoutRects[3] + 16 * r + 8, 2 * r + 1);  // pen diameters 1, 3, 5, 7, 9
    s.Word(a.layoutRects[4] + 16 * r + 4, 300 + 10 * r);
  }
  s.Word(a.layoutRects[0], 24);
  for (uint32_t g = 0; g < 50; ++g) {
    s.Byte(a.glyphs + 28 * g + 8, static_cast<uint8_t>('A' + g % 26));
    s.Word(a.glyphs + 28 * g + 16, g % 5);
  }
  for (uint32_t i = 0; i < 9; ++i) s.Byte(a.barColours + i, static_cast<uint8_t>(10 * i));
  const uint32_t strings = 0x80291100u;
  const char* labels[3] = {"R", "G", "B"};
  for (uint32_t i = 0; i < 3; ++i) {
    s.Text(strings + 8 * i, labels[i]);
    s.Word(a.channelLabels + 4 * i, strings + 8 * i);
  }
  if (a.penStyleTexts != 0) {
    s.Text(strings + 0x40, "Round pen");
    s.Word(a.penStyleTexts, strings + 0x40);
  }
  s.Word(a.viewDirections + 12 * 9 + 8, std::bit_cast<uint32_t>(-0.5f));
  s.Byte(a.outlineShades, 64);
  s.Byte(a.outlineShades + 4, 192);
  s.Byte(a.outlineShades + 8, 3);
  s.bytes.resize(s.bytes.size() + 64, 0);
  // As long as the release's segment, as the import writes it: a shorter
  // one is refused as cut.
  if (const RomReleaseInfo* row = FindRomReleaseInfo(release); row != nullptr && s.bytes.size() < row->segmentLength) {
    s.bytes.resize(row->segmentLength, 0);
  }

  std::filesystem::create_directories(dir / "data");
  test::WriteFile(dir / "segment.bin", std::string(s.bytes.begin(), s.bytes.end()));
  GameConfig ini;
  RecordCartridgeRelease(ini, release);
  ASSERT_TRUE(SaveIni(ini, dir / "cartridge.ini"));
  test::WriteFile(dir / "data" / "g_select.bin", std::string(16, '\x42'));
  test::PngImage cancel;
  cancel.width = 2;
  cancel.height = 3;
  for (uint8_t row = 0; row < 3; ++row) {
    for (uint8_t x = 0; x < 2; ++x) cancel.pixels.insert(cancel.pixels.end(), {static_cast<uint8_t>(0x10 * (row + 1) + x), 0, 0, 0xA0});
  }
  const auto png = test::EncodePng(cancel);
  test::WriteFile(dir / "data" / "g_cancel.png", std::string(png.begin(), png.end()));
}

// Names for the two button pictures in every release's manifest.
CartridgeTables TablesWithButtonNames() {
  CartridgeTables tables = BuiltInCartridgeTables();
  for (RomReleaseInfo& row : tables.releases) {
    row.manifest = "00100000 16 bin data/g_select\n00100400 6 bin data/g_cancel\n";
  }
  return tables;
}

// Tables that name no file for the button records: the refusal says so and
// names no file that cannot exist.
TEST(PaintShopSetUp, APictureWithoutAFileNameIsSaidToHaveNone) {
  const ScopedCartridgeTables tables(BuiltInCartridgeTables());
  test::TempDir dir("paint-setup-unnamed");
  WriteImport(dir.path(), RomRelease::Usa, *PaintShopAddressesOf(RomRelease::Usa));
  test::LogCapture log;
  PaintShop shop;
  EXPECT_FALSE(shop.ReadCartridgeLayout(PackTreeRoot(dir.path())));
  EXPECT_EQ(log.Count("A paint-shop picture of 4x2x16 has no file name in the imported cartridge"), 1u);
  EXPECT_EQ(log.Count("/.bin"), 0u);
}

TEST(PaintShopSetUp, ReadsEachReleaseAtItsOwnAddresses) {
  const ScopedCartridgeTables tables(TablesWithButtonNames());
  for (RomRelease release : {RomRelease::Usa, RomRelease::Eur, RomRelease::Jpn}) {
    SCOPED_TRACE(static_cast<int>(release));
    test::TempDir dir("paint-setup");
    const PaintShopAddresses& a = *PaintShopAddressesOf(release);
    WriteImport(dir.path(), release, a);
    PaintShop shop;
    ASSERT_TRUE(shop.ReadCartridgeLayout(PackTreeRoot(dir.path())));
    EXPECT_EQ(shop.PenDiameter(0), 1);
    EXPECT_EQ(shop.PenDiameter(4), 9);
    EXPECT_EQ(shop.layoutRects[0].x, 24);
    EXPECT_EQ(shop.layoutRects[12].y, 340);
    EXPECT_EQ(shop.glyphs[27].code, 'B');
    EXPECT_EQ(shop.glyphs[49].width, 4);
    EXPECT_EQ(shop.barColours[8], 80);
    EXPECT_EQ(shop.channelLabels, (std::array<std::string, 3>{"R", "G", "B"}));
    // The jpn release has no help texts.
    EXPECT_EQ(shop.penStyleTexts[0], release == RomRelease::Jpn ? "" : "Round pen");
    EXPECT_EQ(shop.viewDirections[9][2], -0.5f);
    EXPECT_EQ(shop.outlineShades, (std::array<uint8_t, 2>{64, 192}));
    EXPECT_EQ(shop.penSize, 3);
    EXPECT_EQ(shop.slotImages[0], shop.slotImages[1]);  // one header, one picture
    EXPECT_NE(shop.slotImages[0], shop.slotImages[2]);

    const LayerImage& select = *shop.layer->selectButtonImage;
    EXPECT_EQ(select.name, "data/g_select");
    EXPECT_EQ(std::tie(select.format, select.width, select.height, select.x, select.drawWidth, select.id),
              std::make_tuple(uint8_t{16}, 4, 2, 211, -8, uint8_t{7}));
    EXPECT_EQ(select.texels, std::vector<uint8_t>(16, 0x42));
    // The PNG's top row becomes the last texel row; 8-bit texels keep the
    // red and alpha high nibbles.
    EXPECT_EQ(shop.layer->cancelButtonImage->texels, (std::vector<uint8_t>{0x3A, 0x3A, 0x2A, 0x2A, 0x1A, 0x1A}));
    shop.ResetEditorState();
    EXPECT_EQ(std::tie(shop.cursorImage->x, shop.cursorImage->y), std::make_tuple(244, 272));
    EXPECT_EQ(std::tie(shop.penSize, shop.colour, shop.tool, shop.slot), std::make_tuple(uint8_t{2}, uint8_t{3}, uint8_t{1}, uint8_t{2}));
  }
}

// The asia release is recorded as the usa region; its segment must not be
// read at the usa addresses.
TEST(PaintShopSetUp, MissingDataIsRefused) {
  const ScopedCartridgeTables tables(TablesWithButtonNames());
  struct Case {
    const char* name;
    RomRelease release;
    std::function<void(const std::filesystem::path&)> damage;
    const char* message;
  };
  const PaintShopAddresses& usa = *PaintShopAddressesOf(RomRelease::Usa);
  const std::vector<Case> cases = {
      {"asia", RomRelease::Asia, {}, "Missing paint-shop segment in"},
      {"segment too short", RomRelease::Usa,
       [&](const std::filesystem::path& dir) {
         test::WriteFile(dir / "segment.bin", test::ReadFile(dir / "segment.bin").substr(0, usa.outlineShades + 8 - kSegmentBaseAddress));
       },
       "Missing paint-shop segment in"},
      {"no segment", RomRelease::Usa, [](const std::filesystem::path& dir) { std::filesystem::remove(dir / "segment.bin"); },
       "Missing paint-shop segment in"},
      {"picture file one byte short", RomRelease::Usa,
       [](const std::filesystem::path& dir) { test::WriteFile(dir / "data" / "g_select.bin", std::string(15, '\x42')); },
       "Image 4x2x16 requires 16 bytes; "},
      {"picture of the transposed size", RomRelease::Usa,
       [](const std::filesystem::path& dir) {
         test::PngImage png;
         png.width = 3;
         png.height = 2;
         png.pixels.assign(3 * 2 * 4, 0xFF);
         const auto bytes = test::EncodePng(png);
         test::WriteFile(dir / "data" / "g_cancel.png", std::string(bytes.begin(), bytes.end()));
       },
       "Image 2x3x8 requires 6 bytes; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("paint-setup");
    WriteImport(dir.path(), c.release, usa);
    if (c.damage) c.damage(dir.path());
    test::LogCapture log;
    PaintShop shop;
    TakeRefusedFiles();
    EXPECT_FALSE(shop.ReadCartridgeLayout(PackTreeRoot(dir.path())));
    EXPECT_EQ(log.Count(c.message), 1u);
    // A missing segment is not named: nothing stands under its name; a
    // cut one is, so that its pack's way is taken.
    if (std::string_view(c.name) == "no segment") {
      EXPECT_TRUE(TakeRefusedFiles().empty());
    } else if (std::string_view(c.name) == "segment too short") {
      EXPECT_EQ(TakeRefusedFiles(), std::vector<std::filesystem::path>{dir / "segment.bin"});
    }
  }
  // The size message names the .bin that is there and its size, empty, one
  // byte short or long, or far too long (never read whole, never passed
  // over for a .png); the file is noted with the same words.
  for (const size_t length : {size_t{0}, size_t{15}, size_t{17}, size_t{4000}}) {
    SCOPED_TRACE(length);
    test::TempDir dir("paint-setup");
    WriteImport(dir.path(), RomRelease::Usa, usa);
    test::WriteFile(dir / "data" / "g_select.bin", std::string(length, '\x42'));
    test::LogCapture log;
    PaintShop shop;
    TakeRefusedFiles();
    EXPECT_FALSE(shop.ReadCartridgeLayout(PackTreeRoot(dir.path())));
    EXPECT_EQ(log.Count("Image 4x2x16 requires 16 bytes; "), 1u);
    EXPECT_EQ(log.Count("g_select.bin provides " + std::to_string(length) + " bytes."), 1u);
    EXPECT_EQ(log.Count(".png"), 0u);
    const std::filesystem::path picture = dir / "data" / "g_select.bin";
    EXPECT_EQ(TakeRefusedFiles(), std::vector<std::filesystem::path>{picture});
    EXPECT_EQ(RefusalReason(picture),
              "it holds " + std::to_string(length) + " bytes, not the 16 of the paint shop's picture");
  }
}

}  // namespace
}  // namespace brackwind
