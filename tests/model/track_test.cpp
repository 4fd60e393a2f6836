// Track conversion: the synthetic track converts to validator-clean glTF
// that reads back to the file, with its placed models' names, matrices and
// instance extras, the sky and the fog colour; the header checks.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "converted_files.h"
#include "model/track_convert.h"
#include "support/console_model_files.h"

namespace brackwind {
namespace {

using test::PutBig32;

TEST(TrackConversion, SyntheticTrackConvertsToValidGltfThatReadsBackExactly) {
  const test::SyntheticTrack track = test::BuildSyntheticTrack();
  const auto model = ConvertTrack(track.file, "track.bin");
  ASSERT_TRUE(model.has_value()) << model.error();
  test::ExpectValidAndExact(*model, track.file, "track");
  const nlohmann::json& doc = model->document;
  EXPECT_EQ(doc["extras"]["brackwindTrack"], nlohmann::json({{"fogColor", {10, 20, 30}}}));

  // Placed models in table order, the empty one skipped, then the sky and
  // the root. Two models named "box" differ by their leading index; a
  // broken name entry falls back to "instance{}".
  const nlohmann::json& nodes = doc["nodes"];
  std::vector<std::string> names;
  for (const auto& node : nodes) names.push_back(node["name"]);
  std::vector<std::string> expected = track.nodeNames;
  expected.push_back("track");
  EXPECT_EQ(names, expected);

  const std::vector<size_t> tableIndex = {0, 1, 3, 4, 5};
  for (size_t n = 0; n < tableIndex.size(); ++n) {
    const size_t i = tableIndex[n];
    EXPECT_EQ(nodes[n]["extras"], nlohmann::json({{"brackwindInstance", {{"flags", track.flags[i]}, {"index", i}}}}));
    ASSERT_EQ(nodes[n]["matrix"].size(), 16u);
  }
  EXPECT_EQ(nodes[2]["matrix"], nlohmann::json({0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 300, 100, 40, 1}));
  EXPECT_EQ(nodes[1]["mesh"], nodes[2]["mesh"]);  // one box list, two placements
  // The sky hangs under no root and carries no instance extra.
  EXPECT_EQ(nodes[5], nlohmann::json({{"name", "sky"}, {"mesh", nodes[5]["mesh"]}}));
  EXPECT_EQ(nodes[6]["children"], nlohmann::json({0, 1, 2, 3, 4}));
  // A placed model drawn on both faces is double-sided; the others cull.
  const auto material = [&](size_t node) {
    return doc["materials"][doc["meshes"][nodes[node]["mesh"].get<size_t>()]["primitives"][0]["material"].get<size_t>()];
  };
  EXPECT_TRUE(material(3).value("doubleSided", false));
  EXPECT_FALSE(material(1).value("doubleSided", false));
}

TEST(TrackConversion, InstanceNames) {
  const test::SyntheticTrack track = test::BuildSyntheticTrack();
  const uint32_t table = test::kTrackBaseAddress + static_cast<uint32_t>(track.nameTable);
  const uint32_t base = test::kTrackBaseAddress;
  EXPECT_EQ(TrackInstanceName(track.file, table, base, 0), "0-ground");
  EXPECT_EQ(TrackInstanceName(track.file, table, base, 5), "5-tail");  // up to the end of the file
  EXPECT_EQ(TrackInstanceName(track.file, 0, base, 3), "instance3");   // no table
  EXPECT_EQ(TrackInstanceName(track.file, table, base, 4), "instance4");
  // An entry past the end of the file, one at the file's last byte, and an
  // empty name.
  const auto size = static_cast<uint32_t>(track.file.size());
  EXPECT_EQ(TrackInstanceName(track.file, base + size - 3, base, 0), "instance0");
  std::vector<uint8_t> file = track.file;
  PutBig32(file, track.nameTable + 4, base + size);
  EXPECT_EQ(TrackInstanceName(file, table, base, 1), "instance1");
  PutBig32(file, track.nameTable + 4, base + size - 1);
  EXPECT_EQ(TrackInstanceName(file, table, base, 1), "1-l");
  PutBig32(file, track.nameTable + 4, base + 560 - 1);  // a zero byte of the header
  EXPECT_EQ(TrackInstanceName(file, table, base, 1), "instance1");
}

TEST(TrackConversion, Errors) {
  const test::SyntheticTrack track = test::BuildSyntheticTrack();
  const uint64_t size = track.file.size();
  struct Case {
    const char* what;
    uint64_t offset;
    uint32_t value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"placed-model table address 0", 96, 0, "the placed models of the track are outside the file"},
      {"placed-model table beyond the file", 96, test::kTrackBaseAddress + static_cast<uint32_t>(size) + 1,
       "the placed models of the track are outside the file"},
      {"more placed models than fit", 100,
       static_cast<uint32_t>((size - track.placedTable) / 84 + 1),
       "the placed models of the track are outside the file"},
      {"a placed-model count that wraps", 100, 0xFFFFFFFF, "the placed models of the track are outside the file"},
      {"a placed model's list outside the file", track.placedTable + 84 + 68, 0x90000000,
       "the display list command at 0x90000000 is outside the model (1-box)"},
      {"a sky list outside the file", 80, 0x10, "the display list command at 0x10 is outside the model (sky)"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = track.file;
    PutBig32(file, c.offset, c.value);
    const auto model = ConvertTrack(file, "track.bin");
    ASSERT_FALSE(model.has_value()) << c.what;
    EXPECT_EQ(model.error(), c.error) << c.what;
  }
  const auto shortFile = ConvertTrack(std::vector<uint8_t>(559, 0), "track.bin");
  ASSERT_FALSE(shortFile.has_value());
  EXPECT_EQ(shortFile.error(), "the file is too short for a track");

  // A bare header with no placed models and no sky passes the track's own
  // checks, and the model conversion finds nothing to draw. A table
  // address of 0 fails even then: it wraps far beyond the file.
  std::vector<uint8_t> bare(560, 0);
  PutBig32(bare, 96, test::kTrackBaseAddress + 200);
  const auto empty = ConvertTrack(bare, "track.bin");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "the display lists of the model do not draw triangles");
  PutBig32(bare, 96, 0);
  EXPECT_EQ(ConvertTrack(bare, "track.bin").error(), "the placed models of the track are outside the file");
}

}  // namespace
}  // namespace brackwind
