/*
 * Checks the conversion of the menus' choice marker, the stage of the cars with its shadow and
 * reflection, and the names and flags of the menu items. The stage tests build vertices, images
 * and palettes in a segment and install their addresses, because the converters find them by
 * release. The item test installs no addresses and gives the converter only the segment and the
 * manifest entries. Successful output is compared with JSON built here and with the image read
 * back, and failures by their message and the files left behind.
 */
#include <gtest/gtest.h>

#include "convert/menu_items.h"

#include <nlohmann/json.hpp>

#include "convert/texture_png.h"
#include "pil_reader.h"
#include "segment_builder.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// Vertices whose coordinates run -1, 0, i and whose colours count up.
uint32_t PutVertices(test::SegmentBuilder& s, uint32_t count) {
  // A vertex takes 16 bytes: three signed 16-bit coordinates first and four colour bytes at offset
  // 12.
  const uint32_t address = s.Reserve(16 * count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = address + 16 * i;
    // The two halves are -1 and 0, so a converter that read coordinates as unsigned would write
    // 65535 for x.
    s.Word(at, 0xFFFF0000u);
    // The upper half is z. The lower half is filler that must not show up in the output.
    s.Word(at + 4, i << 16 | 0xAAAA);
    // The bytes are 0xF0, i, 0x80 and 0xFF, so vertex 5 has the colour 240, 5, 128, 255. The index
    // has to stay below 256 to fit its byte.
    s.Word(at + 12, 0xF0000000u | i << 16 | 0x80FF);
  }
  return address;
}

// The JSON counterpart of PutVertices. Both must change together.
nlohmann::ordered_json ExpectedVertices(uint32_t count) {
  nlohmann::ordered_json vertices = nlohmann::ordered_json::array();
  for (uint32_t i = 0; i < count; ++i) {
    vertices.push_back({{"position", {-1, 0, static_cast<int>(i)}}, {"color", {240, i, 128, 255}}});
  }
  return vertices;
}

struct StageFixture {
  test::SegmentBuilder segment;
  MenuStageAddresses at;
  // A copy of the fourth palette's bytes, to compare with the palette read back from the PNG.
  std::array<uint8_t, 32> palette{};

  StageFixture() {
    at.menuChoiceMarker = PutVertices(segment, 12);
    at.carStageChoiceMarker = PutVertices(segment, 12);
    at.shadow = PutVertices(segment, 8);
    std::array<uint32_t, 4> texels{}, palettes{};
    for (uint32_t k = 0; k < 4; ++k) {
      // 2048 bytes are an image of 32 by 128 pixels at four bits each.
      texels[k] = segment.Reserve(2048);
      palettes[k] = segment.Reserve(32);
      for (uint32_t i = 0; i < 2048; ++i) {
        // Only the fourth image and palette have a pattern. The other three are uniform, so
        // picking the wrong one cannot go unnoticed. The products wrap at 256: byte 37 is 259 -
        // 256 = 3.
        segment.Byte(texels[k] + i, static_cast<uint8_t>(k == 3 ? i * 7 : 0x11));
      }
      for (uint32_t e = 0; e < 16; ++e) {
        segment.Byte(palettes[k] + 2 * e, static_cast<uint8_t>(k == 3 ? e * 16 + 1 : 0));
        segment.Byte(palettes[k] + 2 * e + 1, static_cast<uint8_t>(k == 3 ? 0x41 : 0));
      }
    }
    // Segment addresses count from kBase, so subtracting it gives the offset in the byte array.
    std::copy_n(segment.bytes.begin() + (palettes[3] - SegmentView::kBase), 32, palette.begin());
    // Four image addresses come first, then the four palettes at offset 16. The selector is the
    // single byte at offset 36, the top byte of the last word, here 3.
    at.reflectionSelector = segment.Words({texels[0], texels[1], texels[2], texels[3], palettes[0], palettes[1],
                                           palettes[2], palettes[3], 0, 0x03000000});
  }

  CartridgeTables Tables() const {
    CartridgeTables tables = BuiltInCartridgeTables();
    // Row 2 is the one that RomRelease::Eur reads, which is why the stage tests convert for that
    // release.
    tables.menuStages[2] = at;
    return tables;
  }
};

TEST(MenuStageTest, ChoiceMarkerAndCarStage) {
  StageFixture fixture;
  const ScopedCartridgeTables installed(fixture.Tables());
  test::TempDir dir("stage");
  fs::create_directories(dir / "data");
  const SegmentView view{fixture.segment.bytes};
  ASSERT_EQ(ConvertMenuChoiceMarker(dir.path(), view, RomRelease::Eur), std::nullopt);
  // The twelve vertices make four separate triangles, and the second and third groups of three
  // change places in the drawing order. The marker of the car stage uses the same order.
  const nlohmann::ordered_json triangles = nlohmann::ordered_json::parse("[[0,1,2],[6,7,8],[3,4,5],[9,10,11]]");
  const nlohmann::ordered_json marker = {{"vertices", ExpectedVertices(12)}, {"triangles", triangles}};
  EXPECT_EQ(test::ReadFile(dir / "data" / "menu-choice-marker.json"), marker.dump(2) + "\n");

  ASSERT_EQ(ConvertCarStage(dir.path(), view, RomRelease::Eur), std::nullopt);
  // The shadow is a fan around vertex 0, so its eight vertices give six triangles.
  const nlohmann::ordered_json stage = {
      {"choiceMarker", marker},
      {"shadow",
       {{"vertices", ExpectedVertices(8)},
        {"triangles", nlohmann::ordered_json::parse("[[0,1,2],[0,2,3],[0,3,4],[0,4,5],[0,5,6],[0,6,7]]")}}}};
  EXPECT_EQ(test::ReadFile(dir / "data" / "car-stage.json"), stage.dump(2) + "\n");
  // Selector 3 takes the fourth image and palette.
  std::vector<uint8_t> texels(2048);
  std::array<uint8_t, 32> palette{};
  ASSERT_TRUE(ReadIndexedPng(dir / "data" / "menu-reflection.png", texels, palette));
  for (uint32_t i = 0; i < 2048; ++i) {
    // ASSERT stops at the first wrong byte instead of reporting up to 2048 of them.
    ASSERT_EQ(texels[i], static_cast<uint8_t>(i * 7)) << i;
  }
  EXPECT_EQ(palette, fixture.palette);
  // A second reader confirms the format: "P" is Pillow's mode for an image with a palette.
  EXPECT_TRUE(test::PilDescribe(dir / "data" / "menu-reflection.png").starts_with("P 32x128 "));
}

TEST(MenuStageTest, Failures) {
  StageFixture fixture;
  test::TempDir dir("stage-bad");
  fs::create_directories(dir / "data");
  const SegmentView view{fixture.segment.bytes};
  {
    CartridgeTables tables = fixture.Tables();
    // The selector table is ten words, 40 bytes. With 36 left, the addresses fit but the selector
    // byte lies just past the end.
    tables.menuStages[2].reflectionSelector = SegmentView::kBase + static_cast<uint32_t>(fixture.segment.bytes.size()) - 36;
    // Twelve vertices need 192 bytes, one more than are left here.
    tables.menuStages[2].menuChoiceMarker = SegmentView::kBase + static_cast<uint32_t>(fixture.segment.bytes.size()) - 191;
    // The inner block ends this installation before the unchanged tables are installed below.
    const ScopedCartridgeTables installed(tables);
    EXPECT_EQ(ConvertMenuChoiceMarker(dir.path(), view, RomRelease::Eur),
              "The choice marker of the menus is outside the main segment.");
    EXPECT_EQ(ConvertCarStage(dir.path(), view, RomRelease::Eur), "The stage of the cars is outside the main segment.");
    EXPECT_FALSE(fs::exists(dir / "data" / "car-stage.json"));
  }
  const ScopedCartridgeTables installed(fixture.Tables());
  // Four images allow the selectors 0 to 3, so 4 is the first that selects nothing.
  fixture.segment.Byte(fixture.at.reflectionSelector + 36, 4);
  EXPECT_EQ(ConvertCarStage(dir.path(), SegmentView{fixture.segment.bytes}, RomRelease::Eur),
            "The menus select no reflection of the sky.");
  // The JSON is written before the reflection is looked at, so it stays behind when the reflection
  // fails.
  EXPECT_TRUE(fs::exists(dir / "data" / "car-stage.json"));
  // Selector 1 takes the second image address, at offset 4, and that is the word moved out of the
  // segment next.
  fixture.segment.Byte(fixture.at.reflectionSelector + 36, 1);
  fixture.segment.Word(fixture.at.reflectionSelector + 4, 0x80100000);
  EXPECT_EQ(ConvertCarStage(dir.path(), SegmentView{fixture.segment.bytes}, RomRelease::Eur),
            "The reflection of the menus is outside the main segment.");
  fs::remove(dir / "data" / "car-stage.json");
  // The file has to go before a directory can take its name. The image address is still bad at
  // this point, so the message also shows that writing the JSON comes first.
  fs::create_directories(dir / "data" / "car-stage.json" / "x");
  EXPECT_EQ(ConvertCarStage(dir.path(), SegmentView{fixture.segment.bytes}, RomRelease::Eur),
            (dir / "data" / "car-stage.json").string() + " cannot be written.");
}

TEST(MenuItemsTest, NamesAndFlagsByDirectory) {
  test::SegmentBuilder s;
  // The "missing" entry has no record in the segment and is left out of the result without an
  // error. The track model has one, but it does not lie under menu-items.
  const std::vector<ManifestEntry> entries = {{0x400000, 0x400100, "menu-items/handling/type-1"},
                                              {0x400100, 0x400200, "menu-items/reset-to-first-season"},
                                              {0x400200, 0x400300, "menu-items/handling/type-2"},
                                              {0x400300, 0x400400, "menu-items/handling/missing"},
                                              {0x400400, 0x400500, "tracks/desert/menu-model"}};
  // The first record of type-1 has a non-zero word at 8 and is passed over.
  s.Words({s.String("WRONG"), 1, 5, 0x400000, 0x400100});
  // A record is matched to its entry by both the start and the end address in its last two words,
  // after the name, the flags and a zero.
  s.Words({s.String("TYPE 1"), 2, 0, 0x400000, 0x400100});
  s.Words({s.String("RESET"), 3, 0, 0x400100, 0x400200});
  // The flags come out unsigned, as 4294967295, and the byte that is no UTF-8 as U+FFFD.
  s.Words({s.String("TYPE \xFF"), 0xFFFFFFFF, 0, 0x400200, 0x400300});
  s.Words({s.String("TRACK"), 4, 0, 0x400400, 0x400500});
  test::TempDir dir("items");
  fs::create_directories(dir / "menu-items" / "handling");
  ASSERT_EQ(ConvertMenuItems(dir.path(), SegmentView{s.bytes}, entries), std::nullopt);
  // Each directory gets its own items.json, whose keys are the last parts of the entries' paths.
  EXPECT_EQ(test::ReadFile(dir / "menu-items" / "handling" / "items.json"),
            "{\n  \"type-1\": {\n    \"name\": \"TYPE 1\",\n    \"flags\": 2\n  },\n"
            "  \"type-2\": {\n    \"name\": \"TYPE \xEF\xBF\xBD\",\n    \"flags\": 4294967295\n  }\n}\n");
  EXPECT_EQ(test::ReadFile(dir / "menu-items" / "items.json"),
            "{\n  \"reset-to-first-season\": {\n    \"name\": \"RESET\",\n    \"flags\": 3\n  }\n}\n");
  EXPECT_FALSE(fs::exists(dir / "tracks"));

  fs::remove(dir / "menu-items" / "items.json");
  fs::create_directories(dir / "menu-items" / "items.json" / "x");
  EXPECT_EQ(ConvertMenuItems(dir.path(), SegmentView{s.bytes}, entries),
            (dir / "menu-items" / "items.json").string() + " cannot be written.");
}

}  // namespace
}  // namespace brackwind
