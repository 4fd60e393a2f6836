/*
 * Runs the font conversion on made-up data: a segment with known pixels and tables goes into a
 * temporary directory, ConvertFonts or ConvertGlyphTables runs on it, and the pictures and JSON it
 * leaves are compared with values worked out here. The addresses reach the converter through a
 * CartridgeTables copy that ScopedCartridgeTables installs, so the tables must be filled in and
 * installed before the conversion starts. One test carries on into LoadFonts to see which
 * converted layouts the reader accepts. The Japanese glyph file is converted first alone, then as
 * part of a font import.
 */
#include <gtest/gtest.h>

#include "convert/cartridge_fonts.h"

#include <functional>
#include <memory>
#include <string>
#include <nlohmann/json.hpp>

#include "convert/cartridge_segment.h"
#include "convert/japanese_glyphs.h"
#include "engine/planar_rle.h"
#include "pil_reader.h"
#include "render/fonts.h"
#include "sdl/refused_files.h"
#include "support/cartridge_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::PutBigEndian32;

// A segment with every font image, the glyph map and both glyph start
// tables back to back, and the release table pointing at them.
struct FontSegment {
  std::vector<uint8_t> bytes;
  // These are absolute addresses; subtract kSegmentBaseAddress to index bytes.
  FontAddresses addresses;
};

// Hands out the addresses first and allocates the bytes once the total length is known. The
// pattern fills the whole buffer and the tables are then written over it, so the images keep
// pattern bytes while the tables hold values that ExpectedFonts recomputes. The formulas in the
// two functions must change together.
FontSegment MakeFontSegment() {
  FontSegment s;
  uint32_t at = 0x100;
  // The offset is shared by the calls, so their order is the layout, and after the last call it is
  // the size of the segment.
  const auto take = [&at](uint32_t length) {
    const uint32_t address = kSegmentBaseAddress + at;
    at += length;
    return address;
  };
  s.addresses.large = take(704 * 80);
  s.addresses.small = take(392 * 40);
  s.addresses.largeGradient = take(320);
  s.addresses.largeShadowGradient = take(320);
  s.addresses.smallGradient = take(320);
  s.addresses.smallShadowGradient = take(320);
  s.addresses.glyphMap = take(96);
  // A start table is 55 big-endian words, 55 * 4 = 220 bytes.
  s.addresses.largeGlyphStarts = take(220);
  s.addresses.smallGlyphStarts = take(220);
  s.bytes = test::PatternBytes(at, 9);
  // The cast wraps at 256: index 85 holds 255 and index 86 holds 258 - 256 = 2.
  for (int c = 0; c < 96; ++c) {
    s.bytes[s.addresses.glyphMap - kSegmentBaseAddress + c] = static_cast<uint8_t>(c * 3);
  }
  for (int i = 0; i < 55; ++i) {
    // The steps differ, 13 against 7, so swapped tables would show. The last large start is 54 *
    // 13 = 702, still inside a sheet 704 texels wide.
    PutBigEndian32(s.bytes, s.addresses.largeGlyphStarts - kSegmentBaseAddress + 4 * i, static_cast<uint32_t>(i * 13));
    PutBigEndian32(s.bytes, s.addresses.smallGlyphStarts - kSegmentBaseAddress + 4 * i, static_cast<uint32_t>(i * 7));
  }
  // All bits set must come back as -1, which holds only if the starts are read as signed 32-bit
  // numbers.
  PutBigEndian32(s.bytes, s.addresses.smallGlyphStarts - kSegmentBaseAddress + 4 * 54, 0xFFFFFFFFu);
  return s;
}

// ordered_json keeps the order of insertion and the test compares dumped text, so moving a key
// here breaks the comparison even when the values are equal.
nlohmann::ordered_json ExpectedFonts() {
  nlohmann::ordered_json glyphs = nlohmann::ordered_json::object();
  // Map index 0 belongs to character 33, so 95 of the 96 bytes are used. Character 34 gives 3, and
  // character 127 gives 94 * 3 = 282, which is stored as 26.
  for (int c = 33; c <= 127; ++c) {
    glyphs[std::to_string(c)] = ((c - 33) * 3) & 0xFF;
  }
  nlohmann::ordered_json large = nlohmann::ordered_json::array(), small = nlohmann::ordered_json::array();
  for (int i = 0; i < 55; ++i) {
    large.push_back(i * 13);
    small.push_back(i == 54 ? -1 : i * 7);
  }
  return {{"glyphs", glyphs},
          {"firstRowGlyphs", 27},
          {"large",
           {{"image", "large.png"}, {"cell", 40}, {"padding", 7}, {"gradient", "large-gradient.png"},
            {"shadowGradient", "large-shadow-gradient.png"}, {"glyphStarts", large}}},
          {"small",
           {{"image", "small.png"}, {"cell", 20}, {"padding", 4}, {"gradient", "small-gradient.png"},
            {"shadowGradient", "small-shadow-gradient.png"}, {"glyphStarts", small}}}};
}

// The expected picture of an intensity-alpha texture, upside down.
std::string ExpectedIaHex(const uint8_t* texels, int width, int height) {
  std::vector<uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows are taken from the bottom up: with a height of 40, picture row 0 comes from texel row
      // 39.
      const uint8_t ia = texels[(height - 1 - y) * width + x];
      // The high four bits are intensity and the low four alpha. Multiplying by 17 spreads 0..15
      // over 0..255: 5 becomes 85 and 15 becomes 255.
      const auto i = static_cast<uint8_t>((ia >> 4) * 17);
      pixels.insert(pixels.end(), {i, i, i, static_cast<uint8_t>((ia & 15) * 17)});
    }
  }
  return test::Hex(pixels.data(), pixels.size());
}

// Converts as the Asia release, which needs no cachedGlyphs.bin and must not produce japanese.png.
// The small shadow gradient is compared pixel by pixel; the other images are only checked for
// existence.
TEST(CartridgeFontsTest, WritesImagesAndDescription) {
  const FontSegment segment = MakeFontSegment();
  CartridgeTables tables = BuiltInCartridgeTables();
  tables.fonts[static_cast<size_t>(RomRelease::Asia)] = segment.addresses;
  const ScopedCartridgeTables installed(tables);
  test::TempDir dir("fonts");
  test::WriteFile(dir / "segment.bin", std::string(segment.bytes.begin(), segment.bytes.end()));
  ASSERT_EQ(ConvertFonts(dir.path(), RomRelease::Asia), std::nullopt);
  EXPECT_EQ(test::ReadFile(dir / "fonts" / "fonts.json"), ExpectedFonts().dump(1) + "\n");
  for (const char* name : {"large", "small", "large-gradient", "large-shadow-gradient", "small-gradient",
                           "small-shadow-gradient"}) {
    EXPECT_TRUE(fs::exists(dir / "fonts" / (std::string(name) + ".png"))) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "fonts" / "japanese.png"));
  const uint8_t* gradient = segment.bytes.data() + (segment.addresses.smallShadowGradient - kSegmentBaseAddress);
  EXPECT_EQ(test::PilDescribe(dir / "fonts" / "small-shadow-gradient.png"), "RGBA 8x40 " + ExpectedIaHex(gradient, 8, 40));
}

// A font picture as the renderer would load it: its size from the PNG's
// header, no GPU texture.
std::unique_ptr<GpuTexture> PictureOfItsSize(const PackEntry& entry, bool, bool) {
  const auto read = ReadPackFile(entry, PackFileKind::kPicture);
  if (!read) return nullptr;
  const std::string png(read->begin(), read->end());
  // A PNG opens with an 8-byte signature and the first chunk's 4-byte length and 4-byte type, so
  // the width sits at byte 16 and the height at byte 20. 24 bytes cover both.
  if (png.size() < 24) return nullptr;
  // PNG numbers are big-endian. Each byte passes through uint8_t first, because a negative char
  // would spread its sign over the higher bits.
  const auto word = [&png](size_t at) {
    return static_cast<int32_t>(static_cast<uint8_t>(png[at]) << 24 | static_cast<uint8_t>(png[at + 1]) << 16 |
                                static_cast<uint8_t>(png[at + 2]) << 8 | static_cast<uint8_t>(png[at + 3]));
  };
  return std::make_unique<GpuTexture>(nullptr, nullptr, nullptr, word(16), word(20), false);
}

// The glyph starts are the cartridge's, any numbers; the padding is the
// import's 7 (large, cells of 40). The fonts' reader takes every layout
// whose glyphs lie in their sheet: a glyph narrower than the padding moves
// the pen a pixel; it refuses a glyph more than four cells wide, and a
// padding past every glyph the table reaches.
TEST(CartridgeFontsTest, TheReaderTakesTheGlyphWidthsTheImportWrites) {
  // A glyph's width is the next start minus its own, plus one: starts 13 apart make 14 pixels,
  // equal starts make one, and steps of 6 just reach the padding of 7. The four-cell case runs
  // from 0 to 159, which is 160 = 4 * 40 pixels; one more is refused. Steps of 14 put the last
  // start at 756, past the 704 of the sheet.
  const struct {
    const char* what;
    std::function<int32_t(int)> start;  // of large glyph i
    bool taken;
  } cases[] = {
      {"glyphs of 14 pixels", [](int i) { return i * 13; }, true},
      {"a glyph one pixel wide", [](int i) { return i == 0 ? 13 : i * 13; }, true},
      {"glyphs as wide as the padding", [](int i) { return i * 6; }, true},
      {"glyphs narrower than the padding", [](int i) { return i * 5; }, false},
      {"every glyph one pixel wide", [](int) { return 100; }, false},
      {"a glyph four cells wide", [](int i) { return i == 0 ? 0 : 149 + i * 10; }, true},
      {"a glyph past four cells", [](int i) { return i == 0 ? 0 : 150 + i * 10; }, false},
      {"a glyph past the sheet", [](int i) { return i * 14; }, false},
      {"a start before the sheet", [](int i) { return i * 13 - 1; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FontSegment segment = MakeFontSegment();
    for (int i = 0; i < 55; ++i) {
      // The small table is the same in each case, so a different outcome can only come from the
      // large one.
      PutBigEndian32(segment.bytes, segment.addresses.largeGlyphStarts - kSegmentBaseAddress + 4 * i,
                     static_cast<uint32_t>(c.start(i)));
    }
    CartridgeTables tables = BuiltInCartridgeTables();
    tables.fonts[0] = segment.addresses;
    const ScopedCartridgeTables installed(tables);
    test::TempDir dir("fonts-widths");
    test::WriteFile(dir / "segment.bin", std::string(segment.bytes.begin(), segment.bytes.end()));
    // The conversion has to succeed for the refused layouts too: it passes the starts on without
    // judging them, and the reader turns them down.
    ASSERT_EQ(ConvertFonts(dir.path(), RomRelease::Usa), std::nullopt);
    test::LogCapture log;
    // PictureOfItsSize supplies just the dimensions, which lets the reader compare glyphs with
    // their sheet without a graphics device.
    const std::unique_ptr<FontSet> fonts = LoadFonts(PackTreeRoot(dir.path()) / "fonts", PictureOfItsSize);
    (void)TakeRefusedFiles();
    EXPECT_EQ(fonts != nullptr, c.taken);
    if (fonts) {
      EXPECT_EQ(fonts->large.padding, 7);
    }
  }
}

TEST(CartridgeFontsTest, GlyphTablesOutsideTheSegment) {
  FontSegment segment = MakeFontSegment();
  // The map's 96 bytes run one byte past the end, although only 95 are used.
  segment.bytes.resize(segment.addresses.glyphMap - kSegmentBaseAddress + 95);
  // Both start tables move to the beginning of the segment, where they fit, so the map is the only
  // table out of range.
  segment.addresses.largeGlyphStarts = segment.addresses.smallGlyphStarts = kSegmentBaseAddress;
  CartridgeTables tables = BuiltInCartridgeTables();
  tables.fonts[0] = segment.addresses;
  const ScopedCartridgeTables installed(tables);
  test::TempDir dir("fonts-outside");
  test::WriteFile(dir / "segment.bin", std::string(segment.bytes.begin(), segment.bytes.end()));
  EXPECT_EQ(ConvertFonts(dir.path(), RomRelease::Usa), "The glyph tables of the fonts are outside the main segment.");
  // The images are written before the tables are checked, so this failure leaves them behind
  // without a fonts.json.
  EXPECT_TRUE(fs::exists(dir / "fonts" / "small-shadow-gradient.png"));
  EXPECT_FALSE(fs::exists(dir / "fonts" / "fonts.json"));
  EXPECT_EQ(ConvertFonts(dir / "nowhere", RomRelease::Usa), (dir / "nowhere" / "segment.bin").string() + " cannot be read.");
}

TEST(CartridgeFontsTest, UnwritableDescriptionFailsTheConversion) {
  const FontSegment segment = MakeFontSegment();
  CartridgeTables tables = BuiltInCartridgeTables();
  tables.fonts[0] = segment.addresses;
  const ScopedCartridgeTables installed(tables);
  test::TempDir dir("fonts-write");
  test::WriteFile(dir / "segment.bin", std::string(segment.bytes.begin(), segment.bytes.end()));
  // A directory in the file's place makes the write fail.
  fs::create_directories(dir / "fonts" / "fonts.json");
  EXPECT_EQ(ConvertFonts(dir.path(), RomRelease::Usa), (dir / "fonts" / "fonts.json").string() + " cannot be written.");
}

// --- the Japanese glyph file

struct GlyphFile {
  // A 16-byte header and 204 offsets: one for each of the 203 glyphs and a last one that marks the
  // end of glyph 202. Glyph data therefore starts at byte 832.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(16 + 4 * 204, 0);
  std::vector<std::vector<uint8_t>> texels;  // what each glyph should show

  // The sign carries the kind of glyph: a positive entry is the offset of a packed glyph, a
  // negative one is the negated offset of a plain glyph.
  void SetEntry(int i, int32_t value) { PutBigEndian32(bytes, 16 + 4 * static_cast<size_t>(i), static_cast<uint32_t>(value)); }
};

// Even glyphs packed, odd glyphs plain; glyph 5 plain with only 100 bytes.
GlyphFile MakeGlyphFile() {
  GlyphFile file;
  for (int i = 0; i < 203; ++i) {
    // A glyph is 36 * 40 = 1440 texels of one byte. The seed changes with the index, so glyphs
    // drawn in each other's cells would be noticed.
    std::vector<uint8_t> glyph = test::PatternBytes(1440, static_cast<uint32_t>(100 + i));
    const auto start = static_cast<int32_t>(file.bytes.size());
    if (i % 2 == 0) {
      std::vector<uint8_t> packed(4096);
      const int32_t n = EncodePlanarRle(packed.data(), 4096, glyph.data(), 1440, 1);
      // A packed glyph is a big-endian byte count followed by that many bytes of stream, and its
      // entry points at the count.
      file.bytes.resize(file.bytes.size() + 4);
      PutBigEndian32(file.bytes, file.bytes.size() - 4, static_cast<uint32_t>(n));
      file.bytes.insert(file.bytes.end(), packed.begin(), packed.begin() + n);
      file.SetEntry(i, start);
    } else {
      if (i == 5) {
        glyph.resize(100);
      }
      file.bytes.insert(file.bytes.end(), glyph.begin(), glyph.end());
      // The file keeps the 100 bytes, but the expected texels are filled up with zeros, which draw
      // as transparent black.
      glyph.resize(1440, 0);
      file.SetEntry(i, -start);
    }
    file.texels.push_back(glyph);
  }
  file.SetEntry(203, static_cast<int32_t>(file.bytes.size()));
  return file;
}

TEST(JapaneseGlyphsTest, DrawsEveryGlyphUpsideDownInItsCell) {
  const GlyphFile file = MakeGlyphFile();
  test::TempDir dir("glyphs");
  test::WriteFile(dir / "cachedGlyphs.bin", std::string(file.bytes.begin(), file.bytes.end()));
  const auto japanese = ConvertGlyphTables(dir / "cachedGlyphs.bin", dir / "japanese.png");
  ASSERT_TRUE(japanese.has_value()) << japanese.error();
  EXPECT_EQ((*japanese)["image"], "japanese.png");
  EXPECT_EQ((*japanese)["width"], 36);
  EXPECT_EQ((*japanese)["columns"], 16);
  const nlohmann::ordered_json& glyphs = (*japanese)["glyphs"];
  ASSERT_EQ(glyphs.size(), 203u);
  EXPECT_EQ(glyphs["65281"], 0);        // U+FF01
  // Keys are code points in decimal and values are cell numbers, here 101 - 36 = 65.
  EXPECT_EQ(glyphs["12408"], 0x65 - 0x24);  // U+3078
  EXPECT_EQ(glyphs[std::to_string(static_cast<uint32_t>(JapaneseGlyphTable[202]))], 202);

  // 16 columns of 36 make 576 and 13 rows of 40 make 520. The 203 glyphs fill 12 rows and 11 cells
  // of the last, so five cells stay transparent.
  std::vector<uint8_t> picture(576 * 520 * 4, 0);
  for (int i = 0; i < 203; ++i) {
    for (int j = 0; j < 40; ++j) {
      for (int x = 0; x < 36; ++x) {
        const uint8_t ia = file.texels[static_cast<size_t>(i)][static_cast<size_t>(j * 36 + x)];
        // Glyph 17 sits in column 1 of row 1: its texel row 0 lands on picture row 40 + 39 = 79,
        // starting at x = 36.
        const size_t px = static_cast<size_t>(36 * (i % 16) + x), py = static_cast<size_t>(40 * (i / 16) + 39 - j);
        uint8_t* p = picture.data() + (py * 576 + px) * 4;
        p[0] = p[1] = p[2] = static_cast<uint8_t>((ia >> 4) * 17);
        p[3] = static_cast<uint8_t>((ia & 15) * 17);
      }
    }
  }
  EXPECT_EQ(test::PilDescribe(dir / "japanese.png"), "RGBA 576x520 " + test::Hex(picture.data(), picture.size()));
}

TEST(JapaneseGlyphsTest, Errors) {
  test::TempDir dir("glyph-errors");
  const fs::path path = dir / "cachedGlyphs.bin";
  const std::string name = path.string();
  // The file is taken by value, so the good one stays intact for the other cases.
  const auto withEntry = [](GlyphFile file, int i, int32_t value) {
    file.SetEntry(i, value);
    return file.bytes;
  };
  const GlyphFile good = MakeGlyphFile();
  // Glyph 0 is an empty plain glyph; the entry after glyph 1 is missing.
  std::vector<uint8_t> truncated(24, 0);
  PutBigEndian32(truncated, 16, static_cast<uint32_t>(-24));
  PutBigEndian32(truncated, 20, static_cast<uint32_t>(-24));
  // 832 bytes: a whole table whose entries point past the file.
  std::vector<uint8_t> tableOnly(good.bytes.begin(), good.bytes.begin() + 832);
  // A packed glyph that unpacks to 1439 or 1441 bytes.
  const auto wrongSize = [&](int32_t length) {
    GlyphFile file;
    std::vector<uint8_t> glyph = test::PatternBytes(static_cast<size_t>(length), 3);
    std::vector<uint8_t> packed(4096);
    const int32_t n = EncodePlanarRle(packed.data(), 4096, glyph.data(), length, 1);
    file.bytes.resize(file.bytes.size() + 4);
    PutBigEndian32(file.bytes, file.bytes.size() - 4, static_cast<uint32_t>(n));
    file.bytes.insert(file.bytes.end(), packed.begin(), packed.begin() + n);
    file.SetEntry(0, 16 + 4 * 204);
    // The remaining entries point at the end of the file, so glyph 0 has its whole stream and only
    // its unpacked size is wrong.
    for (int i = 1; i <= 203; ++i) {
      file.SetEntry(i, static_cast<int32_t>(file.bytes.size()));
    }
    return file.bytes;
  };
  std::vector<uint8_t> cutShort = good.bytes;
  PutBigEndian32(cutShort, 16 + 4 * 204, 100000);  // glyph 0's stream claims more than it has
  // In the table-only case glyph 0 would start at 832, which is already the file's length. In the
  // backwards case entry 3 is also the end of glyph 2, and 900 lies before that glyph's start,
  // which is beyond 832 + 1440.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"no table", truncated, "Missing glyph table in " + name + "."},
      {"table only", tableOnly, name + " has a glyph outside it."},
      {"backwards", withEntry(good, 3, 900), name + " has a glyph outside it."},
      {"cut short", cutShort, name + " has a glyph cut short."},
      {"1439 bytes", wrongSize(1439), name + " has a glyph of another size."},
      {"1441 bytes", wrongSize(1441), name + " has a glyph of another size."},
  };
  for (const auto& c : cases) {
    test::WriteFile(path, std::string(c.bytes.begin(), c.bytes.end()));
    const auto result = ConvertGlyphTables(path, dir / "japanese.png");
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.message) << c.what;
    // A bad glyph must stop the conversion before any picture is written.
    EXPECT_FALSE(fs::exists(dir / "japanese.png")) << c.what;
  }
}

TEST(JapaneseGlyphsTest, JapaneseFontsJoinTheDescription) {
  const FontSegment segment = MakeFontSegment();
  CartridgeTables tables = BuiltInCartridgeTables();
  tables.fonts[static_cast<size_t>(RomRelease::Jpn)] = segment.addresses;
  const ScopedCartridgeTables installed(tables);
  test::TempDir dir("fonts-jpn");
  test::WriteFile(dir / "segment.bin", std::string(segment.bytes.begin(), segment.bytes.end()));
  // For the Japanese release the glyph file is required. The second call below runs in the same
  // directory and shows that a failed attempt does not block a later one.
  EXPECT_EQ(ConvertFonts(dir.path(), RomRelease::Jpn), (dir / "segments" / "cachedGlyphs.bin").string() + " cannot be read.");
  const GlyphFile glyphs = MakeGlyphFile();
  test::WriteFile(dir / "segments" / "cachedGlyphs.bin", std::string(glyphs.bytes.begin(), glyphs.bytes.end()));
  ASSERT_EQ(ConvertFonts(dir.path(), RomRelease::Jpn), std::nullopt);
  const nlohmann::ordered_json written = nlohmann::ordered_json::parse(test::ReadFile(dir / "fonts" / "fonts.json"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"glyphs", "firstRowGlyphs", "large", "small", "japanese"}));
  EXPECT_EQ(written["japanese"]["glyphs"].size(), 203u);
  EXPECT_TRUE(fs::exists(dir / "fonts" / "japanese.png"));
}

}  // namespace
}  // namespace brackwind
