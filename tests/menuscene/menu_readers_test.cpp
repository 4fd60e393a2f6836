// The menu scene's readers of pack files: the choice marker's mesh, whose
// indices must stay inside its vertices, and the rows of an items.json.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "menuscene/menu_scene.h"
#include "support/menu_pack_fixture.h"

namespace brackwind {
namespace {

// Feeds JSON text to ReadChoiceMarker and ReadMenuItemEntries and checks both outcomes of each: a
// parsed value or an error string. Good input is compared field by field, bad input by a fragment
// of the message, so the wording around a fragment may change but the fragment itself may not. The
// tests build their own input and share no state.
TEST(MenuReadersTest, ChoiceMarkerOfTheFixture) {
  const auto marker = ReadChoiceMarker(test::MakeMenuPackFixture().marker.dump());
  ASSERT_TRUE(marker) << marker.error();
  ASSERT_EQ(marker->vertices.size(), 4u);
  EXPECT_EQ(marker->vertices[2].z, -20.0f);
  EXPECT_EQ(marker->vertices[0].colour, (std::array<uint8_t, 4>{255, 40, 40, 255}));
  ASSERT_EQ(marker->triangles.size(), 2u);
  EXPECT_EQ(marker->triangles[1], (std::array<int32_t, 3>{0, 3, 1}));
}

TEST(MenuReadersTest, ChoiceMarkerRefusesIndicesOutsideItsVertices) {
  // One vertex leaves 0 as the only valid index, so 1, -1 and 0.5 are refused; with no vertices
  // even 0 is.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"vertices": [], "triangles": [[0, 0, 0]]})", "marker triangle 0 uses vertex 0 of 0"},
      {R"({"vertices": [{"position": [0, 0, 0], "color": [1, 2, 3, 4]}], "triangles": [[0, 0, 1]]})",
       "uses vertex 1 of 1"},
      {R"({"vertices": [{"position": [0, 0, 0], "color": [1, 2, 3, 4]}], "triangles": [[0, -1, 0]]})",
       "uses vertex -1 of 1"},
      {R"({"vertices": [{"position": [0, 0, 0], "color": [1, 2, 3, 4]}], "triangles": [[0, 0.5, 0]]})",
       "uses triangles[0][1], which is no vertex of the 1"},
      {R"({"vertices": [{"position": [0, 0, 0], "color": [1, 2, 3, 999]}], "triangles": []})",
       "colour outside 0 to 255"},
      {R"({"vertices": [{"position": [0, 0], "color": [1, 2, 3, 4]}], "triangles": []})", "out of range"},
      {R"({"vertices": []})", "key 'triangles' not found"},
      {R"([)", "parse error"},
  };
  for (const auto& [text, reason] : cases) {
    const auto marker = ReadChoiceMarker(text);
    ASSERT_FALSE(marker) << text;
    EXPECT_NE(marker.error().find(reason), std::string::npos) << marker.error();
  }
}

TEST(MenuReadersTest, ItemEntriesInTheKeysOrder) {
  const std::string_view text =
      R"({"b": {"name": "BEE", "flags": 3}, "a": {"name": "AY", "flags": 2.9}, "c": {"name": "SEA", "flags": -2147483648}})";
  // The text has b, a, c and the keys ask for c, a, b, so neither the text's order nor the
  // alphabet's would pass.
  constexpr std::array<std::string_view, 3> keys = {"c", "a", "b"};
  const auto entries = ReadMenuItemEntries(text, keys);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "SEA");
  // The negative number keeps its two's complement bits: -2147483648 becomes 0x80000000.
  EXPECT_EQ((*entries)[0].flags, 0x80000000u);
  // A fraction is cut, not rounded: 2.9 gives 2.
  EXPECT_EQ((*entries)[1].flags, 2u);
  EXPECT_EQ((*entries)[2].name, "BEE");

  // Where a is at fault, b is itself an incomplete item, yet the message expected is a's: the
  // first key that fails ends the reading.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"([])", "the items are not an object"},
      {R"({"a": {"name": "AY", "flags": 1}})", "key 'b' not found"},
      {R"({"a": 1, "b": {}})", "item a is not an object"},
      {R"({"a": {"name": 5, "flags": 1}, "b": {}})", "type must be string"},
      {R"({"a": {"name": "AY", "flags": "1"}, "b": {}})", "the flags of item a are not a number"},
      {R"({"a": {"name": "AY", "flags": 1e40}, "b": {}})", "the flags of item a: the number 1e+40 is out of range"},
  };
  constexpr std::array<std::string_view, 2> two = {"a", "b"};
  for (const auto& [doc, reason] : bad) {
    const auto result = ReadMenuItemEntries(doc, two);
    ASSERT_FALSE(result) << doc;
    EXPECT_NE(result.error().find(reason), std::string::npos) << result.error();
  }
}

}  // namespace
}  // namespace brackwind
