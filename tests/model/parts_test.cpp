// Parts model conversion: the synthetic parts model converts to
// validator-clean glTF that reads back to the file, with its parts' nodes
// and vertex animations; the table checks and their error texts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "converted_files.h"
#include "model/parts_model.h"
#include "support/console_model_files.h"

namespace brackwind {
namespace {

using test::PutBig32;

TEST(PartsModel, SyntheticPartsConvertToValidGltfThatReadsBackExactly) {
  const test::SyntheticParts parts = test::BuildSyntheticParts();
  const auto model = ConvertPartsModel(parts.file, "parts.bin");
  ASSERT_TRUE(model.has_value()) << model.error();
  test::ExpectValidAndExact(*model, parts.file, "parts");
  const nlohmann::json& doc = model->document;

  // The model's part 1 is empty: the names keep their positions.
  const nlohmann::json& nodes = doc["nodes"];
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0], nlohmann::json({{"name", "part0"},
                                      {"mesh", 0},
                                      {"translation", {0.0, 1.0, 2.0}},
                                      {"extras", {{"brackwindPart", {{"flags", 0x10}}}}}}));
  EXPECT_EQ(nodes[1]["name"], "part2");
  EXPECT_EQ(nodes[1]["translation"], nlohmann::json({3.0, 4.0, 5.0}));
  EXPECT_EQ(nodes[2]["name"], "part3");
  EXPECT_EQ(nodes[2]["mesh"], 0);  // part 3 draws part 0's list
  EXPECT_EQ(nodes[2]["extras"]["brackwindPart"]["flags"], 1);
  EXPECT_EQ(nodes[3], nlohmann::json({{"name", "model"},
                                      {"rotation", {-0.70710677f, 0.0f, 0.0f, 0.70710677f}},
                                      {"children", {0, 1, 2}}}));
  // Flag bit 2 draws both faces.
  const auto material = [&](size_t node) {
    return doc["materials"][doc["meshes"][nodes[node]["mesh"].get<size_t>()]["primitives"][0]["material"].get<size_t>()];
  };
  EXPECT_EQ(material(1).value("doubleSided", false), true);
  EXPECT_EQ(material(0).value("doubleSided", false), false);

  // The keyless first animation keeps its number; the second one's keys
  // become two morph targets.
  ASSERT_EQ(doc["animations"].size(), 1u);
  const auto& animation = doc["animations"][0];
  EXPECT_EQ(animation["name"], "vertices1");
  EXPECT_EQ(animation["extras"]["brackwindVertexAnimation"],
            nlohmann::json({{"flags", 3}, {"startTime", 0.0}, {"endTime", 1.0}, {"time", 0.25},
                            {"firstTarget", 0}, {"keyCount", 2}}));
  EXPECT_EQ(doc["meshes"][0]["weights"], nlohmann::json({0, 0}));
  const auto& target = doc["accessors"][doc["meshes"][0]["primitives"][0]["targets"][1]["POSITION"].get<size_t>()];
  EXPECT_EQ(target["sparse"]["count"], parts.animatedVertices);
}

TEST(PartsModel, TablesThatClaimMoreThanTheFileHoldsEndQuietly) {
  const test::SyntheticParts parts = test::BuildSyntheticParts();
  // The animation count claims a third entry that does not fit; the animation
  // with keys claims 1000 keys, of which five offsets lie in the file.
  std::vector<uint8_t> file = parts.file;
  PutBig32(file, parts.animationTable, 3);
  PutBig32(file, parts.animatedRecord + 12, 1000);
  const auto model = ConvertPartsModel(file, "parts.bin");
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto& animation = model->document["animations"][0];
  EXPECT_EQ(animation["name"], "vertices1");
  EXPECT_EQ(animation["extras"]["brackwindVertexAnimation"]["keyCount"], 5);
  // (The keys read from the table's own words have no increasing times, so
  // this document is no valid glTF animation; its bytes still read back.)
  const auto rebuilt = ReadBackConsoleVertices(model->document, model->buffer);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  EXPECT_EQ(*rebuilt, file);
}

TEST(PartsModel, Errors) {
  const test::SyntheticParts parts = test::BuildSyntheticParts();
  const uint64_t size = parts.file.size();
  struct Case {
    const char* what;
    uint64_t offset;
    uint32_t value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"more parts than fit", 0, static_cast<uint32_t>((size - 8) / 20 + 1),
       "the parts of the model are outside the file"},
      {"a part count that wraps", 0, 0xFFFFFFFF, "the parts of the model are outside the file"},
      {"animation table past the end", 4, static_cast<uint32_t>(size - 3),
       "the animations of the model are outside the file"},
      {"animation record past the end", parts.animationTable + 8, static_cast<uint32_t>(size + 1),
       "an animation of the model is outside the file"},
      {"animation record shorter than 36 bytes", parts.animationTable + 8, static_cast<uint32_t>(size - 35),
       "an animation of the model is outside the file"},
      {"key past the end", parts.animatedRecord + 36, static_cast<uint32_t>(size - 3),
       "a key of an animation is outside the file"},
      {"a part's list outside the file", 8, 0x100000,
       "the display list command at 0x100000 is outside the model (part0)"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = parts.file;
    PutBig32(file, c.offset, c.value);
    const auto model = ConvertPartsModel(file, "parts.bin");
    ASSERT_FALSE(model.has_value()) << c.what;
    EXPECT_EQ(model.error(), c.error) << c.what;
  }
  for (size_t n : {0, 7}) {
    const auto model = ConvertPartsModel(std::vector<uint8_t>(n, 0), "parts.bin");
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error(), "the file is too short for a model");
  }
  // Eight bytes, no parts and no animations: nothing to draw.
  const auto empty = ConvertPartsModel(std::vector<uint8_t>(8, 0), "parts.bin");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "the display lists of the model do not draw triangles");
}

}  // namespace
}  // namespace brackwind
