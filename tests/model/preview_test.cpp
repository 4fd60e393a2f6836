// Track preview: the synthetic track's preview is validator-clean and within
// its caps; caps, skirts and counts on small hand-made tracks; colours; and
// every error text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <nlohmann/json.hpp>

#include "converted_files.h"
#include "model/track_convert.h"
#include "model/track_preview.h"
#include "support/console_model_files.h"

namespace brackwind {
namespace {

using Point = std::array<float, 3>;
using Triangle = std::array<Point, 3>;

// A converted-track stand-in: each model is one placed node (identity
// matrix) with one primitive of unindexed float positions.
struct Soup {
  // The helpers below edit this document in place, so a test can start from a well-formed model
  // and spoil one value of it.
  GltfModel model;

  // colours: one base colour per model (each then has its own material).
  explicit Soup(const std::vector<std::vector<Triangle>>& models, const std::vector<Point>& colours = {}) {
    // The empty arrays must exist before the loop, because the sizes of accessors, materials and
    // meshes are read as the next index. Material 0 is a plain default that models without a
    // colour share.
    nlohmann::json& doc = model.document;
    doc["bufferViews"] = nlohmann::json::array();
    doc["accessors"] = nlohmann::json::array();
    doc["meshes"] = nlohmann::json::array();
    doc["nodes"] = nlohmann::json::array();
    doc["materials"] = {{{"pbrMetallicRoughness", nlohmann::json::object()}}};
    for (const auto& triangles : models) {
      std::vector<float> positions;
      std::vector<uint32_t> indices;
      for (const Triangle& t : triangles) {
        for (const Point& p : t) {
          // Indices simply count 0, 1, 2 and so on within a model, so corners that share a
          // position remain separate vertices until the preview code welds them.
          indices.push_back(static_cast<uint32_t>(indices.size()));
          positions.insert(positions.end(), p.begin(), p.end());
        }
      }
      // Positions go in before indices, so model 0 has positions in accessor and view 0 and
      // indices in accessor and view 1; the error cases below rely on those numbers. 5126 is
      // glTF's code for float, 5125 for 32-bit unsigned.
      const size_t pos = Accessor(positions.data(), positions.size() * 4, 5126, indices.size(), "VEC3");
      const size_t idx = Accessor(indices.data(), indices.size() * 4, 5125, indices.size(), "SCALAR");
      size_t material = 0;
      if (!colours.empty()) {
        // The mesh is appended further down, so the mesh count is still the index of the current
        // model here. A non-empty colours list therefore needs at least one entry per model; model
        // k ends up with material k + 1.
        const Point& c = colours[doc["meshes"].size()];
        doc["materials"].push_back({{"pbrMetallicRoughness", {{"baseColorFactor", {c[0], c[1], c[2], 1.0f}}}}});
        material = doc["materials"].size() - 1;
      }
      nlohmann::json primitive = {{"attributes", {{"POSITION", pos}}}, {"indices", idx}, {"material", material}};
      nlohmann::json mesh = nlohmann::json::object();
      // The explicit array call matters: braces round a single json value can be taken as a copy
      // of that value instead of a one-element list.
      mesh["primitives"] = nlohmann::json::array({primitive});
      doc["meshes"].push_back(mesh);
      // The mesh has just been appended, so size - 1 is its index. This line has to stay after the
      // push above.
      doc["nodes"].push_back({{"mesh", doc["meshes"].size() - 1},
                              {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                              {"extras", {{"brackwindInstance", {{"flags", 0}, {"index", 0}}}}}});
    }
  }

  // Appends the bytes to the shared buffer and describes them by a new view and a new accessor,
  // whose index it returns. The view's offset is the buffer size before it grows. The element
  // types used here are made of 4-byte values, so offsets stay multiples of 4 without padding.
  size_t Accessor(const void* data, size_t bytes, int type, size_t count, const char* shape) {
    nlohmann::json& doc = model.document;
    doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", model.buffer.size()}, {"byteLength", bytes}});
    const size_t at = model.buffer.size();
    model.buffer.resize(at + bytes);
    std::memcpy(model.buffer.data() + at, data, bytes);
    doc["accessors"].push_back({{"bufferView", doc["bufferViews"].size() - 1},
                                {"componentType", type},
                                {"count", count},
                                {"type", shape}});
    return doc["accessors"].size() - 1;
  }
  nlohmann::json& Primitive() { return model.document["meshes"][0]["primitives"][0]; }
  // Follows the primitive's own reference instead of assuming an accessor number. The returned
  // reference may dangle once Accessor() has grown the array.
  nlohmann::json& IndexAccessor() { return model.document["accessors"][Primitive()["indices"].get<size_t>()]; }
  nlohmann::json& PositionAccessor() {
    return model.document["accessors"][Primitive()["attributes"]["POSITION"].get<size_t>()];
  }
};

// Counter-clockwise seen from +z: (100,0,0) x (0,100,0) points along +z, so this one faces up.
// kDown swaps two corners and faces down.
const Triangle kUp = {{{0, 0, 0}, {100, 0, 0}, {0, 100, 0}}};
const Triangle kDown = {{{0, 0, 0}, {0, 100, 0}, {100, 0, 0}}};

// A square open box (bottom and four walls), or with `sides` walls around a
// regular polygon: a cup whose rim is a planar convex loop.
std::vector<Triangle> Cup(int sides) {
  // Three triangles per side: 64 sides give 192. The bottom faces down and the walls face
  // outwards, so no triangle faces up and no skirt is due; the open rim at z = 50 is the place for
  // a cap of sides - 2 triangles.
  std::vector<Triangle> out;
  auto ring = [&](int k, float z) {
    // For k = sides the angle is a full turn, whose computed sine is about -2e-16, not 0. The last
    // corner thus differs minutely from the first, and the rim closes only if the preview code
    // takes the two as one point.
    const double a = 2 * std::numbers::pi * k / sides;
    return Point{static_cast<float>(100 * std::cos(a)), static_cast<float>(100 * std::sin(a)), z};
  };
  for (int k = 0; k < sides; ++k) {
    const Point b0 = ring(k, 0), b1 = ring(k + 1, 0), t0 = ring(k, 50), t1 = ring(k + 1, 50);
    out.push_back({Point{0, 0, 0}, b1, b0});
    out.push_back({b0, b1, t1});
    out.push_back({b0, t1, t0});
  }
  return out;
}

// The field order matters, since the tests fill this type by position: source, caps, skirts,
// total. Where nothing is simplified away, the total is the sum of the other three.
struct Counts {
  uint64_t source, caps, skirts, triangles;
  bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "{" << c.source << ", " << c.caps << ", " << c.skirts << ", " << c.triangles << "}";
}

Counts CountsOf(const GltfModel& preview) {
  // The document is const here, and operator[] on a const json requires the key to exist, so check
  // that the preview succeeded before calling this.
  const auto& p = preview.document["extras"]["brackwindPreview"];
  return {p["sourceTriangles"], p["capTriangles"], p["skirtTriangles"], p["triangles"]};
}

TEST(TrackPreview, SyntheticTrackPreviewIsValidAndWithinItsCaps) {
  // The small track is checked against the limits alone; the large one must also come out with
  // fewer triangles than it had, which shows that simplification took place.
  for (int cells : {6, 60}) {
    SCOPED_TRACE(cells);
    const test::SyntheticTrack track = test::BuildSyntheticTrack({cells});
    const auto model = ConvertTrack(track.file, "track.bin");
    ASSERT_TRUE(model.has_value()) << model.error();
    const auto preview = BuildTrackPreview(*model, "track-menu.bin");
    ASSERT_TRUE(preview.has_value()) << preview.error();
    test::ExpectValidGltf(*preview, "track-menu");

    // The track has two boxes and two pads, hence the factors of 2 in the source count. A border
    // edge carries two skirt triangles: with 6 cells a side the ground has 24 edges and the pads 8
    // together, giving 2 x 32 = 64.
    const Counts counts = CountsOf(*preview);
    EXPECT_EQ(counts.source, track.groundTriangles + 2 * track.boxTriangles + 2 * track.padTriangles);
    EXPECT_EQ(counts.caps, 4u);  // one two-triangle cap on each box's open top
    // Skirts hang from the ground's border and both pads' borders.
    EXPECT_EQ(counts.skirts, 2u * (4u * static_cast<uint64_t>(cells) + 8u));
    EXPECT_GT(counts.triangles, 0u);
    EXPECT_LE(counts.triangles, kPreviewMaxTriangles);
    if (cells == 60) {
      EXPECT_LT(counts.triangles, counts.source);
    }

    // The mesh holds every triangle twice, three vertices each.
    const nlohmann::json& doc = preview->document;
    // A vertex takes 28 bytes and its index 4, which makes the 32 bytes per vertex checked below.
    const uint64_t v = 6 * counts.triangles;
    EXPECT_EQ(doc["accessors"][0]["count"], v);
    EXPECT_EQ(doc["accessors"][3]["count"], v);
    EXPECT_EQ(preview->buffer.size(), 32 * v);
    EXPECT_EQ(doc["buffers"][0], nlohmann::json({{"uri", "track-menu.bin"}, {"byteLength", 32 * v}}));
    EXPECT_EQ(doc["asset"]["generator"], "Brackwind track preview");
    // A quaternion in x, y, z, w order: a quarter turn about x that takes the track's +z to glTF's
    // +y. It is compared as text, so the digits must be those of a float widened to double.
    EXPECT_EQ(doc["nodes"][0]["rotation"].dump(), "[-0.7071067690849304,0,0,0.7071067690849304]");
    // The longer side spans -1600..1600; the flat copy lies at 4.
    const auto& min = doc["accessors"][0]["min"];
    const auto& max = doc["accessors"][0]["max"];
    EXPECT_NEAR(std::max(max[0].get<double>() - min[0].get<double>(), max[1].get<double>() - min[1].get<double>()),
                3200.0, 1.0);
    // The flat copy is the lowest part of the mesh, so its height is the exact minimum, while the
    // maximum comes from the raised copy.
    EXPECT_EQ(min[2], 4.0);
    EXPECT_GE(max[2].get<double>(), 32.0 + 384.0);
  }
}

TEST(TrackPreview, CapsSkirtsAndCounts) {
  struct Case {
    const char* what;
    std::vector<std::vector<Triangle>> models;
    Counts counts;
  };
  // Two skirt triangles hang from a border edge: the lone triangle has 3 such edges and gets 6,
  // the square has 4 after its inner diagonal drops out and gets 8. The two cups in the last case
  // lie in the same place; pooled edges would use each rim edge twice, so the 2 + 2 cap triangles
  // show that models are handled separately.
  const std::vector<Case> cases = {
      {"one upward triangle: three skirts", {{kUp}}, {1, 0, 6, 7}},
      {"one triangle facing down: no skirt", {{kDown}}, {1, 0, 0, 1}},
      {"a flat square: skirts but no cap", {{kUp, {{{100, 0, 0}, {100, 100, 0}, {0, 100, 0}}}}}, {2, 0, 8, 10}},
      {"a cup with 64 sides: a 62-triangle cap over its rim", {Cup(64)}, {192, 62, 0, 254}},
      {"a cup with 65 sides: the rim is too long to cap", {Cup(65)}, {195, 0, 0, 195}},
      {"caps belong to each placed model", {Cup(4), Cup(4)}, {24, 4, 0, 28}},
  };
  for (const Case& c : cases) {
    // The Soup is a temporary that is gone after this statement, so the preview has to own what it
    // returns.
    const auto preview = BuildTrackPreview(Soup(c.models).model, "p.bin");
    ASSERT_TRUE(preview.has_value()) << c.what << ": " << preview.error();
    Counts counts = CountsOf(*preview);
    // Small meshes keep their own index count as the target: nothing is lost.
    EXPECT_EQ(counts, c.counts) << c.what;
  }
}

TEST(TrackPreview, ColourSeamsDoNotLiftTheCap) {
  // 1,600 square cells, each its own placed model with its own colour: no
  // two cells share a welded vertex, so the error-bounded pass stops far
  // above the target and the preview must still end within its cap.
  std::vector<std::vector<Triangle>> cells;
  std::vector<Point> colours;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const float x0 = 10.0f * static_cast<float>(x), y0 = 10.0f * static_cast<float>(y);
      // Neighbours differ in height: a step in x adds 7 and a step in y adds 3, neither a multiple
      // of 5. Cells (0,0), (1,0) and (0,1) lie at 0, 2 and 3, so adjoining cells have no corner in
      // common even before colours count.
      const float z = static_cast<float>((x * 7 + y * 3) % 5);
      cells.push_back({{{{x0, y0, z}, {x0 + 10, y0, z}, {x0, y0 + 10, z}}},
                       {{{x0 + 10, y0, z}, {x0 + 10, y0 + 10, z}, {x0, y0 + 10, z}}}});
      // Red and green encode the column and the row, so no two cells have the same colour; blue
      // alternates like a chessboard to make the step between neighbours large.
      colours.push_back({static_cast<float>(x) / 40.0f, static_cast<float>(y) / 40.0f, static_cast<float>((x + y) % 2)});
    }
  }
  const auto preview = BuildTrackPreview(Soup(cells, colours).model, "seams.bin");
  ASSERT_TRUE(preview.has_value()) << preview.error();
  const Counts counts = CountsOf(*preview);
  EXPECT_EQ(counts.source, 3200u);
  // Without this lower bound, a reduction that threw the whole mesh away would pass the cap check
  // below.
  EXPECT_GT(counts.triangles, 0u);
  EXPECT_LE(counts.triangles, kPreviewMaxTriangles);
  test::ExpectValidGltf(*preview, "seams");
}

TEST(TrackPreview, ColoursOfRaisedSkirtAndFlatVertices) {
  Soup soup({{kUp}});
  // Unequal channels make a swapped or wrongly scaled channel visible in the bytes checked below.
  soup.model.document["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"] = {0.5, 0.25, 1.0, 1.0};
  const auto preview = BuildTrackPreview(soup.model, "p.bin");
  ASSERT_TRUE(preview.has_value()) << preview.error();
  const std::vector<uint8_t>& b = preview->buffer;
  // One triangle and six skirt triangles make 7; doubled for the flat copy and with three corners
  // apiece that is 42 vertices.
  const size_t v = b.size() / 32;
  ASSERT_EQ(v, 42u);
  // Top is the factor times 255, rounded: 127.5 gives 128 and 63.75 gives 64. The foot values
  // agree with 0.65 of that: 82.9 gives 83, 41.4 gives 41 and 165.75 gives 166.
  const std::array<uint8_t, 4> top = {128, 64, 255, 255}, foot = {83, 41, 166, 255}, grey = {102, 102, 102, 255};
  for (size_t i = 0; i < v; ++i) {
    std::array<uint8_t, 4> rgba;
    // Within the 28 bytes of a vertex, z is at byte 8 and the colour at byte 24. Copying avoids
    // reading a float through a byte pointer.
    std::memcpy(rgba.data(), &b[28 * i + 24], 4);
    float z;
    std::memcpy(&z, &b[28 * i + 8], 4);
    // Raised and flat triangles alternate, so of six vertices the first three are raised and the
    // last three belong to the flat copy.
    if (i % 6 >= 3) {
      EXPECT_EQ(rgba, grey) << i;
      EXPECT_EQ(z, 4.0f);
    } else {
      EXPECT_TRUE(rgba == top || rgba == foot) << i;
      EXPECT_GE(z, 384.0f);
    }
    uint32_t index;
    // The indices follow the last vertex, at byte 28 x 42 = 1176, and count straight up because no
    // vertex is shared.
    std::memcpy(&index, &b[28 * v + 4 * i], 4);
    EXPECT_EQ(index, i);
  }
}

TEST(TrackPreview, DegenerateTriangleGetsAUnitNormal) {
  // Two corners weld into one: the triangle has no area, and glTF wants
  // unit normals all the same.
  const Triangle degenerate = {{{0, 0, 0}, {0, 0, 0}, {100, 50, 0}}};
  const auto preview = BuildTrackPreview(Soup({{degenerate}}).model, "degenerate.bin");
  ASSERT_TRUE(preview.has_value()) << preview.error();
  // The triangle is kept, not dropped, and having no upward face it gets no skirt.
  EXPECT_EQ(CountsOf(*preview), (Counts{1, 0, 0, 1}));
  float normal[3];
  // The normal follows the 12 bytes of position. The cross product of this triangle is zero and
  // cannot be normalised, so +z is expected in its place.
  std::memcpy(normal, &preview->buffer[12], 12);
  EXPECT_EQ(normal[2], 1.0f);
  test::ExpectValidGltf(*preview, "degenerate");
}

TEST(TrackPreview, MaterialColours) {
  Soup soup({{kUp}});
  nlohmann::json& doc = soup.model.document;
  doc["textures"] = {{{"source", 0}}};
  doc["materials"][0]["pbrMetallicRoughness"] = {{"baseColorTexture", {{"index", 0}}},
                                                 {"baseColorFactor", {0.5, 1.0, 1.0, 1.0}}};
  ConvertedImage image;
  // The third pixel has alpha 0, so its 9s carry no weight and blue stays exactly 0.
  image.pixels = {255, 0, 0, 255, 0, 255, 0, 85, 9, 9, 9, 0, 7};  // the stray last byte is no pixel
  soup.model.images = {image};
  // Alpha-weighted mean: red 255 x 255 / (255 x 340), green 255 x 85 / (255 x 340); then the factor.
  auto c = ReadPreviewMaterialColors(soup.model, 0);
  // The mean red is 255 / 340 = 0.75, and the factor halves it. Green is 85 / 340 = 0.25 with a
  // factor of 1.
  EXPECT_FLOAT_EQ(c[0], 0.375f);
  EXPECT_FLOAT_EQ(c[1], 0.25f);
  EXPECT_FLOAT_EQ(c[2], 0.0f);
  // Without any alpha the texture gives white; factors above 1 are clamped.
  soup.model.images[0].pixels = {255, 0, 0, 0};
  doc["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"] = {2.0, 0.5, 1.0, 1.0};
  c = ReadPreviewMaterialColors(soup.model, 0);
  EXPECT_EQ(c, (std::array<float, 3>{1.0f, 0.5f, 1.0f}));
}

TEST(TrackPreview, Errors) {
  // Two lambdas below capture these by reference, so they must outlive the case list. JSON text
  // has no form for them, but a document in memory can hold them.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<void(Soup&)> damage;
    std::string error;
  };
  // The undamaged model has 36 bytes of positions in view 0 and 12 bytes of indices in view 1, 48
  // in total. The bounds cases step past those: 6 indices need 24 bytes, offset 16 lies beyond 12,
  // and a stride of 8 is less than a 12-byte position. An index count of 2 still fits, so it
  // breaks the multiple-of-3 rule alone.
  const std::vector<Case> cases = {
      {"no placed models", [](Soup& s) { s.model.document["nodes"][0].erase("extras"); },
       "Track preview geometry is empty."},
      {"a vertical line", [](Soup& s) { s.model.document["nodes"][0]["matrix"] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 1}; },
       "Track preview horizontal extent is invalid."},
      {"16-bit indices", [](Soup& s) { s.IndexAccessor()["componentType"] = 5123; },
       "Unsupported track-preview component type."},
      {"integer positions", [](Soup& s) { s.PositionAccessor()["componentType"] = 5125; },
       "Invalid track-preview triangle accessor."},
      {"an index count that is no multiple of 3", [](Soup& s) { s.IndexAccessor()["count"] = 2; },
       "Invalid track-preview triangle accessor."},
      {"an index beyond the positions", [](Soup& s) { s.PositionAccessor()["count"] = 2; },
       "Track-preview vertex index exceeds its accessor."},
      {"a view beyond the buffer", [](Soup& s) { s.model.document["bufferViews"][1]["byteLength"] = 400; },
       "Invalid track-preview accessor bounds."},
      {"more elements than the view holds", [](Soup& s) { s.IndexAccessor()["count"] = 6; },
       "Invalid track-preview accessor bounds."},
      {"an accessor offset past its view", [](Soup& s) { s.IndexAccessor()["byteOffset"] = 16; },
       "Invalid track-preview accessor bounds."},
      {"a stride shorter than an element", [](Soup& s) { s.model.document["bufferViews"][0]["byteStride"] = 8; },
       "Invalid track-preview accessor bounds."},
      {"a placement far out", [](Soup& s) { s.model.document["nodes"][0]["matrix"][12] = 2e7; },
       "Invalid track-preview coordinate."},
      {"a colour factor that is no number",
       [&](Soup& s) { s.model.document["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"] = {nan, 1, 1, 1}; },
       "Invalid track-preview material color."},
      {"an infinite vertex colour",
       [&](Soup& s) {
         // One RGBA colour for each of the three corners, 48 bytes in all, with a single bad
         // component in the first.
         const std::vector<float> colors = {inf, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
         s.Primitive()["attributes"]["COLOR_0"] = s.Accessor(colors.data(), 48, 5126, 3, "VEC4");
       },
       "Invalid track-preview vertex color."},
      {"a texture of an image the track lacks",
       [](Soup& s) {
         // The Soup has no images at all, so any source index is out of range.
         s.model.document["textures"] = {{{"source", 3}}};
         s.model.document["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", 0}};
       },
       "Track-preview image index exceeds the track's images."},
  };
  for (const Case& c : cases) {
    // A new model for each case keeps one damage from hiding the next.
    Soup soup({{kUp}});
    c.damage(soup);
    const auto preview = BuildTrackPreview(soup.model, "p.bin");
    ASSERT_FALSE(preview.has_value()) << c.what;
    EXPECT_EQ(preview.error(), c.error) << c.what;
  }
  // The JSON library's own message for a missing member.
  Soup soup({{kUp}});
  soup.model.document["materials"][0].erase("pbrMetallicRoughness");
  const auto preview = BuildTrackPreview(soup.model, "p.bin");
  ASSERT_FALSE(preview.has_value());
  // Only the key's name is looked for, since the rest of the wording belongs to the JSON library.
  EXPECT_NE(preview.error().find("pbrMetallicRoughness"), std::string::npos) << preview.error();
}

}  // namespace
}  // namespace brackwind
