// fonts.json read through an image loader that stands in for the GPU: the
// faces, the glyph tables (document order, first code point wins), the
// optional Japanese sheet, and the one-line errors of a bad layout.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "render/fonts.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

struct FakeImages {
  std::vector<std::string> loaded;
  std::set<std::string> failing;
  FontImageLoader Loader() {
    return [this](const std::filesystem::path& path, bool filtered, bool repeat) -> std::unique_ptr<GpuTexture> {
      EXPECT_TRUE(filtered);
      EXPECT_FALSE(repeat);
      loaded.push_back(path.filename().string());
      if (failing.contains(path.filename().string())) return nullptr;
      return std::make_unique<GpuTexture>(nullptr, nullptr, nullptr, 64, 32, false);
    };
  }
};

std::string Face(const std::string& prefix, const std::string& glyphStarts = "[0, 5, 9]") {
  return R"({"cell": 16, "padding": 1.9, "glyphStarts": )" + glyphStarts + R"(, "image": ")" + prefix +
         R"(.png", "gradient": ")" + prefix + R"(-gradient.png", "shadowGradient": ")" + prefix +
         R"(-shadow.png"})";
}

std::string Layout(const std::string& large, const std::string& extra = "") {
  return R"({"glyphs": {"65": 0, "066": 1, "+65": 7, "66": 9}, "firstRowGlyphs": true, "large": )" + large +
         R"(, "small": )" + Face("small") + extra + "}";
}

TEST(FontsTest, LoadsFacesAndGlyphTables) {
  test::TempDir dir("fonts");
  test::WriteFile(dir / "fonts.json", Layout(Face("large")));
  FakeImages images;
  const auto fonts = LoadFonts(dir.path(), images.Loader());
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
                         R"(, "japanese": {"width": 24, "columns": 10, "glyphs": {"12354": 3}, "image": "ja.png"})"));
  const auto withJapanese = LoadFonts(dir.path(), images.Loader());
  ASSERT_NE(withJapanese, nullptr);
  ASSERT_TRUE(withJapanese->japanese.has_value());
  EXPECT_EQ(withJapanese->japanese->width, 24);
  EXPECT_EQ(withJapanese->japanese->columns, 10);
  EXPECT_EQ(withJapanese->japanese->glyphs, (GlyphTable{{12354, 3}}));
  EXPECT_NE(withJapanese->japanese->image, nullptr);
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
      {"missing key", R"({"glyphs": {}, "firstRowGlyphs": 0})", "key 'large' not found"},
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
      {"no file", "", "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("fonts-bad");
    if (!c.json.empty()) test::WriteFile(dir / "fonts.json", c.json);
    FakeImages images;
    test::LogCapture log;
    EXPECT_EQ(LoadFonts(dir.path(), images.Loader()), nullptr);
    ASSERT_EQ(log.Lines().size(), 1u);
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
    FakeImages images;
    images.failing = {failing};
    test::LogCapture log;
    EXPECT_EQ(LoadFonts(dir.path(), images.Loader()), nullptr);
    EXPECT_TRUE(log.Lines().empty());
  }
}

}  // namespace
}  // namespace brackwind
