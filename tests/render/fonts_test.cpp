// fonts.json read through an image loader that stands in for the GPU: the
// faces, the glyph tables (document order, first code point wins), the
// optional Japanese sheet, and the one-line errors of a bad layout.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "render/fonts.h"
#include "sdl/refused_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

struct FakeImages {
  std::vector<std::string> loaded;
  std::set<std::string> failing;
  int32_t japaneseWidth = 64;  // of ja.png; every other image is 64 wide
  FontImageLoader Loader() {
    return [this](const PackEntry& entry, bool filtered, bool repeat) -> std::unique_ptr<GpuTexture> {
      EXPECT_TRUE(filtered);
      EXPECT_FALSE(repeat);
      loaded.push_back(entry.FileName());
      if (failing.contains(entry.FileName())) return nullptr;
      const int32_t width = entry.FileName() == "ja.png" ? japaneseWidth : 64;
      return std::make_unique<GpuTexture>(nullptr, nullptr, nullptr, width, 32, false);
    };
  }
};

std::string Face(const std::string& prefix, const std::string& glyphStarts = "[0, 5, 9]",
                 const std::string& padding = "1.9", const std::string& cell = "16") {
  return R"({"cell": )" + cell + R"(, "padding": )" + padding + R"(, "glyphStarts": )" + glyphStarts +
         R"(, "image": ")" + prefix + R"(.png", "gradient": ")" + prefix + R"(-gradient.png", "shadowGradient": ")" +
         prefix + R"(-shadow.png"})";
}

// A table of `count` starts, each glyph one pixel wide at the sheet's left.
std::string Starts(size_t count) {
  std::string starts = "[";
  for (size_t i = 0; i < count; ++i) starts += i == 0 ? "0" : ", 0";
  return starts + "]";
}

std::string WithFaces(const std::string& large, const std::string& small, const std::string& glyphs = "{}") {
  return R"({"glyphs": )" + glyphs + R"(, "firstRowGlyphs": 0, "large": )" + large + R"(, "small": )" + small + "}";
}

std::string WithCell(int64_t cell) { return Face("large", "[0, 5, 9]", "1.9", std::to_string(cell)); }

std::string Japanese(int32_t width, int32_t columns, const std::string& glyphs) {
  return R"(, "japanese": {"width": )" + std::to_string(width) + R"(, "columns": )" + std::to_string(columns) +
         R"(, "glyphs": )" + glyphs + R"(, "image": "ja.png"})";
}

std::string Layout(const std::string& large, const std::string& extra = "") {
  return R"({"glyphs": {"65": 0, "066": 1, "+65": 7, "66": 9}, "firstRowGlyphs": true, "large": )" + large +
         R"(, "small": )" + Face("small") + extra + "}";
}

TEST(FontsTest, LoadsFacesAndGlyphTables) {
  test::TempDir dir("fonts");
  test::WriteFile(dir / "fonts.json", Layout(Face("large")));
  FakeImages images;
  const auto fonts = LoadFonts(PackTreeRoot(dir.path()), images.Loader());
  ASSERT_NE(fonts, nullptr);
  EXPECT_EQ(fonts->glyphs, (GlyphTable{{65, 0}, {66, 1}}));
  EXPECT_EQ(fonts->firstRowGlyphs, 1);
  EXPECT_EQ(fonts->large.cell, 16);
  EXPECT_EQ(fonts->large.padding, 1);  // floating-point numbers are truncated
  EXPECT_EQ(fonts->large.glyphStarts, (std::vector<int32_t>{0, 5, 9}));
  EXPECT_NE(fonts->small.shadowGradient, nullptr);
  EXPECT_FALSE(fonts->japanese.has_value());
  EXPECT_EQ(images.loaded, (std::vector<std::string>{"large.png", "large-gradient.png", "large-shadow.png",
                                                     "small.png", "small-gradient.png", "small-shadow.png"}));

  test::WriteFile(dir / "fonts.json",
                  Layout(Face("large"),
                         R"(, "japanese": {"width": 24, "columns": 2, "glyphs": {"12354": 3}, "image": "ja.png"})"));
  const auto withJapanese = LoadFonts(PackTreeRoot(dir.path()), images.Loader());
  ASSERT_NE(withJapanese, nullptr);
  ASSERT_TRUE(withJapanese->japanese.has_value());
  EXPECT_EQ(withJapanese->japanese->width, 24);
  EXPECT_EQ(withJapanese->japanese->columns, 2);
  EXPECT_EQ(withJapanese->japanese->glyphs, (GlyphTable{{12354, 3}}));
  EXPECT_NE(withJapanese->japanese->image, nullptr);
}

TEST(FontsTest, NumbersAtTheEdgesOfTheirImagesAreTaken) {
  test::TempDir dir("fonts-edges");
  // The images are 64 by 32: cells of 16 and 1, a glyph four cells wide (64
  // pixels of 16) with a padding as wide, starts of 0 and 64, and a Japanese
  // sheet of one 64-pixel column of two rows.
  std::string layout =
      WithFaces(Face("large", "[0, 63]", "64", "16"), Face("small", "[64, 64]", "0", "1"), R"({"65": 0})");
  layout.insert(layout.size() - 1, Japanese(64, 1, R"({"12354": 1})"));
  test::WriteFile(dir / "fonts.json", layout);
  FakeImages images;
  const auto fonts = LoadFonts(PackTreeRoot(dir.path()), images.Loader());
  ASSERT_NE(fonts, nullptr);
  EXPECT_EQ(fonts->large.cell, 16);
  EXPECT_EQ(fonts->large.padding, 64);
  EXPECT_EQ(fonts->small.glyphStarts, (std::vector<int32_t>{64, 64}));  // a glyph one pixel wide
  EXPECT_EQ(fonts->japanese->glyphs, (GlyphTable{{12354, 1}}));

  // A padding as wide as the widest glyph the table reaches (glyph 0, 6
  // pixels; glyph 1 is 5) is taken: the pen moves a pixel a glyph. So is a
  // table of as many starts as the sheet's two rows hold.
  test::WriteFile(dir / "fonts.json", Layout(Face("large", "[0, 5, 9]", "6")));
  const auto widePadding = LoadFonts(PackTreeRoot(dir.path()), images.Loader());
  ASSERT_NE(widePadding, nullptr);
  EXPECT_EQ(widePadding->large.padding, 6);
  // Whichever order the glyph table is walked in, the widest glyph is what
  // bounds the padding, not the glyph walked last: the wide glyph under
  // either code point, the narrow one under the other.
  for (const char* glyphs : {R"({"65": 0, "66": 1})", R"({"65": 1, "66": 0})"}) {
    test::WriteFile(dir / "fonts.json", WithFaces(Face("large", "[0, 5, 9]", "6"), Face("small"), glyphs));
    const auto wideThenNarrow = LoadFonts(PackTreeRoot(dir.path()), images.Loader());
    ASSERT_NE(wideThenNarrow, nullptr) << glyphs;
    EXPECT_EQ(wideThenNarrow->large.padding, 6);
  }
  test::WriteFile(dir / "fonts.json", Layout(Face("large", Starts(130), "0")));
  const auto fullSheet = LoadFonts(PackTreeRoot(dir.path()), images.Loader());
  ASSERT_NE(fullSheet, nullptr);
  EXPECT_EQ(fullSheet->large.glyphStarts.size(), 130u);

  // A start that no glyph of the table spans (an end marker of -1 after the
  // last glyph) is never read, so it is taken.
  test::WriteFile(dir / "fonts.json", WithFaces(Face("large", "[0, 5, 9, -1]"), Face("small"), R"({"65": 0, "66": 1})"));
  const auto withMarker = LoadFonts(PackTreeRoot(dir.path()), images.Loader());
  ASSERT_NE(withMarker, nullptr);
  EXPECT_EQ(withMarker->large.glyphStarts, (std::vector<int32_t>{0, 5, 9, -1}));

  // Nor is the slot between the rows, where the starts go back to the
  // sheet's left edge, when no glyph of the table is in it.
  test::WriteFile(dir / "fonts.json",
                  WithFaces(Face("large", "[0, 5, 9, 0, 6, 11]"), Face("small"), R"({"65": 0, "66": 1, "67": 3, "68": 4})"));
  const auto twoRows = LoadFonts(PackTreeRoot(dir.path()), images.Loader());
  ASSERT_NE(twoRows, nullptr);
  EXPECT_EQ(twoRows->large.glyphStarts, (std::vector<int32_t>{0, 5, 9, 0, 6, 11}));
}

// A Japanese glyph is drawn width / 40 of its height wide: on a sheet of
// 512 pixels, a pitch of four cells (160) is taken, one more refused.
TEST(FontsTest, AJapaneseGlyphIsAtMostFourCellsWide) {
  test::TempDir dir("fonts-japanese-width");
  FakeImages images;
  images.japaneseWidth = 512;
  test::WriteFile(dir / "fonts.json", Layout(Face("large"), Japanese(160, 3, R"({"12354": 0})")));
  const auto widest = LoadFonts(PackTreeRoot(dir.path()), images.Loader());
  ASSERT_NE(widest, nullptr);
  EXPECT_EQ(widest->japanese->width, 160);
  test::WriteFile(dir / "fonts.json", Layout(Face("large"), Japanese(161, 3, R"({"12354": 0})")));
  test::LogCapture log;
  EXPECT_EQ(LoadFonts(PackTreeRoot(dir.path()), images.Loader()), nullptr);
  EXPECT_EQ(log.Count("japanese width 161 is outside 1 to 160"), 1u);
  (void)TakeRefusedFiles();
}

TEST(FontsTest, GlyphTablesFromArraysAndObjects) {
  EXPECT_EQ(ParseGlyphTable(nlohmann::ordered_json::parse("[4, 5, 6]")), (GlyphTable{{0, 4}, {1, 5}, {2, 6}}));
  EXPECT_EQ(ParseGlyphTable(nlohmann::ordered_json::parse(R"({"4294967295": 1, " 7": 2})")),
            (GlyphTable{{4294967295u, 1}, {7, 2}}));
  EXPECT_THROW(ParseGlyphTable(nlohmann::ordered_json::parse(R"({"4294967296": 1})")), std::out_of_range);
  EXPECT_THROW(ParseGlyphTable(nlohmann::ordered_json::parse(R"({"x": 1})")), std::invalid_argument);
}

TEST(FontsTest, BadLayoutsAreOneLineAndNoFonts) {
  struct Case {
    const char* name;
    std::string json;  // empty: no file
    std::string message;  // the part after "Invalid font layout <path>: "
  };
  const Case cases[] = {
      {"glyph starts an object", Layout(Face("large", R"({"a": 1})")), "type must be array, but is object"},
      // A member the layout lacks, in the layout's terms, not the library's.
      {"missing key", R"({"glyphs": {}, "firstRowGlyphs": 0})", "the layout has no \"large\""},
      {"no glyphs", R"({"firstRowGlyphs": 0})", "the layout has no \"glyphs\""},
      {"a face without its cell", Layout(R"({"padding": 0})"), "the layout has no \"large.cell\""},
      {"a face that is no table", R"({"glyphs": {}, "firstRowGlyphs": 0, "large": 5})",
       "the layout's \"large\" is not a table"},
      {"string number", Layout(Face("large", R"([0, "5"])")), "type must be number, but is string"},
      {"key not a number", R"({"glyphs": {"A": 1}})", "invalid stoul argument"},
      {"key out of range", R"({"glyphs": {"99999999999": 1}})", "stoul argument out of range"},
      {"japanese not an object", Layout(Face("large"), R"(, "japanese": 3)"), "type must be object, but is number"},
      // Numbers no 32-bit field can hold are refused, naming the key.
      {"glyph far out of range", R"({"glyphs": {"33": 1e30}})", "glyph 33: the number 1e+30 is out of range"},
      {"glyph start past 32 bits", Layout(Face("large", "[0, 4294967296]")),
       "glyphStarts: the number 4294967296 is out of range"},
      {"cell far below", Layout(R"({"cell": -1e30})"), "cell: the number -1e+30 is out of range"},
      {"japanese width", Layout(Face("large"), R"(, "japanese": {"width": 2147483648.5})"), "width: the number"},
      {"syntax", "{\"glyphs\": ", "parse error"},
      {"no file", "", "it is not there"},
      // Numbers inside 32 bits that the drawer's arithmetic cannot take: the
      // images here are 64 by 32 pixels, two rows of cells of at most 16.
      {"cell 0", Layout(WithCell(0)), "large cell 0 is outside 1 to 16"},
      {"cell -1", Layout(WithCell(-1)), "large cell -1 is outside 1 to 16"},
      {"cell 2^30", Layout(WithCell(1073741824)), "large cell 1073741824 is outside 1 to 16"},
      {"cell int32 max", Layout(WithCell(2147483647)), "large cell 2147483647"},
      {"cell past the rows", Layout(WithCell(17)), "large cell 17 is outside 1 to 16"},
      {"padding -1", Layout(Face("large", "[0, 5, 9]", "-1")), "large padding -1 is outside 0 to 64"},
      {"padding int32 min", Layout(Face("large", "[0, 5, 9]", "-2147483648")), "large padding -2147483648"},
      {"padding past the sheet", Layout(Face("large", "[0, 5, 9]", "65")), "large padding 65 is outside 0 to 64"},
      // The pen moves by a glyph's width less the padding, at least a
      // pixel: a padding past the widest glyph the table reaches (glyph 0,
      // 6 pixels) would pile every text up.
      {"padding past the widest glyph", Layout(Face("large", "[0, 5, 9]", "7")), "large padding 7 is outside 0 to 6"},
      {"padding as wide as the sheet", Layout(Face("large", "[0, 5, 9]", "64")), "large padding 64 is outside 0 to 6"},
      // A glyph more than four cells wide is a bar across its line: cells
      // of 1 row and a 6-pixel glyph, or of 15 rows and a glyph spanning
      // the sheet.
      {"glyph six cells wide", Layout(Face("large", "[0, 5, 5]", "0", "1")), "large glyph 0 width 6 is outside 1 to 4"},
      {"glyph past four cells", WithFaces(Face("large", "[0, 63]", "0", "15"), Face("small"), R"({"65": 0})"),
       "large glyph 0 width 64 is outside 1 to 60"},
      // A row of the 64-pixel sheet holds at most 65 starts, the sheet 130.
      {"more glyph starts than the sheet holds", Layout(Face("large", Starts(131), "0")),
       "large glyph start count 131 is outside 0 to 130"},
      {"glyph start -1", Layout(Face("large", "[-1, 5, 9]")), "large glyph start -1 is outside 0 to 64"},
      {"glyph start past the sheet", Layout(Face("large", "[0, 5, 65]")), "large glyph start 65"},
      {"glyph start int32 max", Layout(Face("large", "[0, 2147483647]")), "large glyph start 2147483647"},
      // A start before the one ahead of it: the glyph would be drawn
      // backwards and the pen would move back.
      {"glyph start going back", WithFaces(Face("large"), Face("small", "[64, 0]"), R"({"65": 0})"),
       "small glyph 0 ends at 0, before its start 64"},
      {"glyph start going back by one", Layout(Face("large", "[0, 5, 4]")), "large glyph 1 ends at 4, before its start 5"},
      {"small cell 0", WithFaces(Face("large"), Face("small", "[0, 5, 9]", "1.9", "0")), "small cell 0"},
      {"glyph number -1", WithFaces(Face("large"), Face("small"), R"({"65": -1})"), "glyph 65 -1 is outside 0"},
      {"japanese width 0", Layout(Face("large"), Japanese(0, 1, "{}")), "japanese width 0 is outside 1 to 64"},
      {"japanese width -1", Layout(Face("large"), Japanese(-1, 1, "{}")), "japanese width -1"},
      {"japanese width past the sheet", Layout(Face("large"), Japanese(65, 1, "{}")), "japanese width 65"},
      {"japanese columns 0", Layout(Face("large"), Japanese(24, 0, "{}")), "japanese columns 0 is outside 1 to 2"},
      {"japanese columns past the sheet", Layout(Face("large"), Japanese(24, 3, "{}")), "japanese columns 3"},
      {"japanese glyph -1", Layout(Face("large"), Japanese(24, 2, R"({"12354": -1})")),
       "japanese glyph 12354 -1 is outside 0 to 3"},
      {"japanese glyph past the rows", Layout(Face("large"), Japanese(24, 2, R"({"12354": 4})")),
       "japanese glyph 12354 4 is outside 0 to 3"},
      {"japanese glyph int32 max", Layout(Face("large"), Japanese(24, 2, R"({"12354": 2147483647})")),
       "japanese glyph 12354 2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("fonts-bad");
    if (!c.json.empty()) test::WriteFile(dir / "fonts.json", c.json);
    FakeImages images;
    test::LogCapture log;
    (void)TakeRefusedFiles();
    EXPECT_EQ(LoadFonts(PackTreeRoot(dir.path()), images.Loader()), nullptr);
    // A refused layout takes the refusal route of the pack's other files.
    EXPECT_EQ(TakeRefusedFiles(), c.json.empty() ? std::vector<std::filesystem::path>{}
                                                 : std::vector<std::filesystem::path>{dir / "fonts.json"});
    EXPECT_EQ(log.Lines().size(), 1u);
    if (log.Lines().empty()) continue;
    const std::string prefix = "Invalid font layout " + (dir / "fonts.json").string() + ": ";
    EXPECT_EQ(log.Lines()[0].text.rfind(prefix, 0), 0u) << log.Lines()[0].text;
    EXPECT_NE(log.Lines()[0].text.find(c.message), std::string::npos) << log.Lines()[0].text;
    EXPECT_EQ(log.Lines()[0].priority, SDL_LOG_PRIORITY_ERROR);
  }
}

TEST(FontsTest, AFailedImageGivesNoFontsAndNoFurtherMessage) {
  test::TempDir dir("fonts-image");
  test::WriteFile(dir / "fonts.json",
                  Layout(Face("large"), R"(, "japanese": {"width": 24, "columns": 10, "glyphs": {}, "image": "ja.png"})"));
  for (const char* failing : {"ja.png", "large-gradient.png", "small-shadow.png"}) {
    SCOPED_TRACE(failing);
    // The picture is there and its loader refuses it (and says so): a
    // picture that is not there is the layout's fault instead.
    test::WriteFile(dir / failing, "damaged");
    FakeImages images;
    images.failing = {failing};
    test::LogCapture log;
    EXPECT_EQ(LoadFonts(PackTreeRoot(dir.path()), images.Loader()), nullptr);
    EXPECT_TRUE(log.Lines().empty());
  }
}

}  // namespace
}  // namespace brackwind
