// Model conversion end to end: a synthetic model converts to files that the
// Khronos validator accepts and reads back to the input bytes; and the
// profile's edge cases on small fixtures.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "converted_files.h"
#include "model/model_convert.h"
#include "model/model_files.h"
#include "model/vertex_readback.h"
#include "support/console_model_image.h"
#include "support/temp_dir.h"
#include "synthetic_model.h"

namespace brackwind {
namespace {

using test::ConsoleVertex;
using test::ModelImage;
namespace gbi = test::gbi;

// Runs ConvertN64Model on models built in memory and checks the glTF document, buffer and images
// that come out. A test fills a ModelImage with vertices, texels and command lists, names the
// lists in ModelDisplayList entries and converts them. Data has to be added before the list that
// uses it, because the list holds its address. The large synthetic model goes through this
// function, the hand-made ones through Small. Each successful conversion is also handed, with its
// source bytes, to ExpectValidAndExact.
std::expected<GltfModel, std::string> Convert(const test::SyntheticModel& s, std::string_view uri = "model.bin") {
  return ConvertN64Model(s.file, s.imageOffset, s.layout, s.lists, s.roots, uri, s.animations, s.paintPalettes);
}

using test::ExpectValidAndExact;

TEST(ModelConversion, SyntheticModelIsValidGltfAndReadsBackExactly) {
  const test::SyntheticModel s = test::synthetic::Build();
  const auto model = Convert(s);
  ASSERT_TRUE(model.has_value()) << model.error();
  ExpectValidAndExact(*model, s.file, "track");

  const nlohmann::json& doc = model->document;
  EXPECT_EQ(doc["asset"]["generator"], "brackwind");
  EXPECT_EQ(doc["scene"], 0);
  ASSERT_EQ(doc["scenes"].size(), 2u);
  EXPECT_EQ(doc["buffers"][0]["byteLength"], model->buffer.size());

  // Images: CI4 (paintable), IA8, RGBA16, the animated texture with three
  // frames, the snow texture with its two frames.
  std::vector<std::string> names;
  for (const auto& image : model->images) names.push_back(image.name);
  // The five base images come first, then the frames, named by base image and frame number. Later
  // checks rely on these positions: image 5 is model-3-0.png, and images 8 and 9 are the two
  // frames of model-4.png.
  EXPECT_EQ(names, (std::vector<std::string>{"model-0.png", "model-1.png", "model-2.png", "model-3.png",
                                             "model-4.png", "model-3-0.png",
                                             "model-3-1.png", "model-3-2.png", "model-4-0.png", "model-4-1.png"}));
  EXPECT_EQ(doc["images"][0]["extras"]["brackwindPaint"]["material"], 3);
  EXPECT_EQ(model->images[0].paintSlot, 3);
  EXPECT_EQ(model->images[0].indices.size(), 8u * 8u);
  EXPECT_FALSE(doc["images"][1].contains("extras"));

  // Materials: lit CI4, masked IA8, blended RGBA16, untextured, animated,
  // snow; the labels name the first two lists' materials.
  const nlohmann::json& materials = doc["materials"];
  ASSERT_EQ(materials.size(), 6u);
  EXPECT_EQ(materials[0]["name"], "body");
  EXPECT_EQ(materials[1]["name"], "decals");
  // A material without a label is named by its index.
  EXPECT_EQ(materials[4]["name"], "material4");
  EXPECT_EQ(materials[1]["alphaMode"], "MASK");
  EXPECT_EQ(materials[2]["alphaMode"], "BLEND");
  EXPECT_FALSE(materials[0].contains("alphaMode"));
  EXPECT_FALSE(materials[3]["pbrMetallicRoughness"].contains("baseColorTexture"));
  // An untextured material still writes its tile, with a width of 0.
  EXPECT_EQ(materials[3]["extras"]["brackwindRdp"]["tile"]["width"], 0);
  const auto& factor = materials[1]["pbrMetallicRoughness"]["baseColorFactor"];
  EXPECT_NEAR(factor[0].get<double>(), 0.2158605, 1e-6);  // sRGB 0x80 to linear
  // Alpha is linear in glTF, so 0xC0 is only divided by 255, giving about 0.753, while the colour
  // channels go through the sRGB curve.
  EXPECT_DOUBLE_EQ(factor[3].get<double>(), 0xC0 / 255.0);
  const auto& animated = materials[4]["extras"]["brackwindAnimation"];
  EXPECT_EQ(animated["snow"], false);
  ASSERT_EQ(animated["frames"].size(), 3u);
  EXPECT_EQ(animated["frames"][1]["time"], 10);
  EXPECT_EQ(animated["frames"][0]["image"], 5);
  const auto& snowy = materials[5]["extras"]["brackwindAnimation"];
  EXPECT_EQ(snowy["snow"], true);
  EXPECT_EQ(snowy["snowStill"], true);
  // The snow frame comes first and has null instead of a time, so code that reads the frames must
  // test for null before taking a number.
  EXPECT_TRUE(snowy["frames"][0]["time"].is_null());
  EXPECT_EQ(snowy["frames"][1]["time"], 0);
  EXPECT_EQ(materials[5]["extras"]["brackwindRdp"]["snowPrimColor"], kSnowPrimColor);
  EXPECT_EQ(materials[5]["doubleSided"], true);
  // The snow frame shows the snow texels, the other frame the default ones.
  EXPECT_NE(model->images[8].pixels, model->images[9].pixels);
  // Image 4 is the base image of the snow texture, so the base image shows the texture without
  // snow.
  EXPECT_EQ(model->images[9].pixels, model->images[4].pixels);

  // Lit primitives carry normals, unlit ones colours; all carry the morph targets.
  const auto& body = doc["meshes"][0]["primitives"][0];
  EXPECT_TRUE(body["attributes"].contains("NORMAL"));
  EXPECT_EQ(body["targets"].size(), 2u);
  EXPECT_TRUE(body["targets"][0].contains("NORMAL"));
  const auto& decal = doc["meshes"][1]["primitives"][0];
  EXPECT_TRUE(decal["attributes"].contains("COLOR_0"));
  // An unlit primitive has no normals to displace, so its targets leave them out as well.
  EXPECT_FALSE(decal["targets"][0].contains("NORMAL"));
  // One weight for each of the two targets, both 0, so that the mesh at rest shows its undisplaced
  // vertices.
  EXPECT_EQ(doc["meshes"][0]["weights"], nlohmann::json({0, 0}));

  // The keyless first animation keeps its number.
  ASSERT_EQ(doc["animations"].size(), 1u);
  EXPECT_EQ(doc["animations"][0]["name"], "vertices1");
  EXPECT_EQ(doc["animations"][0]["channels"].size(), 4u);  // one per drawable node
  // The animation without keys adds no targets, so the first one written starts at target 0.
  EXPECT_EQ(doc["animations"][0]["extras"]["brackwindVertexAnimation"]["firstTarget"], 0);

  const auto& coverage = doc["extras"]["brackwindCoverage"];
  EXPECT_EQ(coverage["ignoredCommands"], nlohmann::json({{"0xda", 1}}));
  EXPECT_GT(coverage["triangles"].get<uint64_t>(), 0u);
  EXPECT_EQ(coverage["triangles"], coverage["exactTriangles"]);
}

TEST(ModelConversion, LargerModelIsValidToo) {
  const test::SyntheticModel s = test::synthetic::Build(24);
  const auto model = Convert(s, "big.model.bin");
  ASSERT_TRUE(model.has_value()) << model.error();
  // Only the last extension is dropped: big.model.bin gives the stem big.model, with its inner
  // dot.
  EXPECT_EQ(model->images[0].name, "big.model-0.png");
  ExpectValidAndExact(*model, s.file, "big");
}

// A parts-layout model (base 0) with vertex records and lists.
struct Small {
  // With base 0 and nothing placed before it, the first block added starts at offset 0. The vertex
  // runs test counts on this for its run [0, 2].
  ModelImage m{0, 0};
  std::vector<ModelDisplayList> lists;
  std::vector<std::string> roots;
  std::vector<VertexAnimation> animations;
  std::map<uint64_t, int> paint;
  // Converts the fields as they stand and changes none of them, so a test can replace `lists` and
  // call it again, as Errors does. The image offset is 0 because the bytes are the image alone,
  // with no file around it.
  std::expected<GltfModel, std::string> Convert() const {
    return ConvertN64Model(m.span(), 0, kPartsModelLayout, lists, roots, "small.bin", animations, paint);
  }
};

// Makes a list entry with one node of the same name. `root` is an index into the model's roots, so
// a test that passes 0 has to fill `roots` too; without it the node hangs under no root.
ModelDisplayList Entry(std::string name, uint32_t address, std::optional<size_t> root = std::nullopt) {
  ModelDisplayList e;
  e.name = name;
  e.address = address;
  e.nodes = {{name, nlohmann::json::object()}};
  e.rootIndex = root;
  return e;
}

TEST(ModelConversion, VertexRunsAndSharedVertices) {
  Small s;
  const uint32_t v = s.m.AddVertices({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
  // Vertices at 0, 16 (first list) and 48 and 0 again (second list).
  const uint32_t a = s.m.AddList({gbi::Vertices(v, 2), gbi::Vertices(v + 48, 1, 2), gbi::Triangle(0, 1, 2), gbi::End()});
  const uint32_t b = s.m.AddList({gbi::Vertices(v, 1), gbi::Vertices(v + 48, 1, 1), gbi::Triangle(0, 1, 0), gbi::End()});
  s.lists = {Entry("a", a), Entry("b", b)};
  const auto model = s.Convert();
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto& m = model->document["extras"]["brackwindModel"];
  // A run is a byte offset and a count of vertices. Records are 16 bytes long, so the vertices at
  // 0 and 16 join into [0, 2], while the one at 48 stands alone because the vertex at 32 is never
  // loaded. The second list loads 0 and 48 again and adds nothing, which leaves three vertices in
  // all.
  EXPECT_EQ(m["vertexRuns"], nlohmann::json::parse("[[0, 2], [48, 1]]"));
  EXPECT_EQ(model->document["accessors"][0]["count"], 3);
  EXPECT_EQ(model->document["accessors"][0]["max"], nlohmann::json({10, 11, 12}));
  // No roots: no scenes and no default scene.
  EXPECT_FALSE(model->document.contains("scenes"));
  EXPECT_FALSE(model->document.contains("scene"));
  ExpectValidAndExact(*model, s.m.span(), "runs");
}

TEST(ModelConversion, EntriesWithTheSameKeyShareOneMesh) {
  Small s;
  const uint32_t v = s.m.AddVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  const uint32_t list = s.m.AddList({gbi::Vertices(v, 3), gbi::Triangle(0, 1, 2), gbi::End()});
  ModelDisplayList first = Entry("first", list, 0), second = Entry("second", list, 0);
  second.startState.combineW0 = 0x123456;  // not part of the key
  ModelDisplayList lit = Entry("lit", list, 0);
  // Lighting has to be part of the key, because it decides whether the mesh carries normals or
  // colours. The same list therefore gives a second mesh here.
  lit.startState.lighting = true;
  s.lists = {first, second, lit};
  s.roots = {"root"};
  const auto model = s.Convert();
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto& doc = model->document;
  ASSERT_EQ(doc["meshes"].size(), 2u);
  EXPECT_EQ(doc["meshes"][0]["name"], "first");
  EXPECT_EQ(doc["nodes"][0]["mesh"], 0);
  EXPECT_EQ(doc["nodes"][1]["mesh"], 0);
  EXPECT_EQ(doc["nodes"][1]["name"], "second");
  EXPECT_EQ(doc["nodes"][2]["mesh"], 1);
  // Nodes follow the order of the lists, with the roots after them: 0 to 2 are the entries and 3
  // is the root.
  EXPECT_EQ(doc["nodes"][3]["children"], nlohmann::json({0, 1, 2}));
  EXPECT_EQ(doc["extras"]["brackwindCoverage"]["triangles"], 2);  // the skipped entry is not counted
  ExpectValidAndExact(*model, s.m.span(), "shared");
}

TEST(ModelConversion, ListsThatOnlyLoadVertices) {
  Small s;
  const uint32_t v = s.m.AddVertices({{0, 0, 0}, {1, 0, 0}});
  const uint32_t list = s.m.AddList({gbi::Vertices(v, 2), gbi::End()});
  s.lists = {Entry("load", list, 0)};
  s.roots = {"root"};
  // The animation has a key and covers both vertices, but with nothing drawn there is no mesh to
  // hold its targets, so it must drop out of the document.
  VertexAnimation va;
  va.vertexCount = 2;
  va.keys = {{0.0f, 0}};
  s.animations = {va};
  const auto model = s.Convert();
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto& doc = model->document;
  EXPECT_EQ(doc["accessors"].size(), 4u);  // the console set only
  EXPECT_FALSE(doc.contains("meshes"));
  EXPECT_FALSE(doc.contains("animations"));
  // glTF allows no empty array of children, so the member is left out.
  EXPECT_FALSE(doc["nodes"][0].contains("children"));
  ExpectValidAndExact(*model, s.m.span(), "loads");
}

TEST(ModelConversion, DeclaredBoundsAreThoseOfTheData) {
  // Vertex 3 is loaded but never drawn and lies far out; the animation
  // moves every drawn vertex, so no drawn vertex keeps a zero displacement.
  Small s;
  const uint32_t v = s.m.AddVertices({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {900, 900, 900}});
  std::vector<uint8_t> key;
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) ModelImage::Put16(key, static_cast<uint16_t>(10 + i + c));
  }
  // A second block, three bytes for each vertex, follows all the positions; the two are not
  // interleaved.
  for (int i = 0; i < 3; ++i) {
    for (uint8_t b : {uint8_t(0), uint8_t(0), uint8_t(90)}) key.push_back(b);
  }
  const uint32_t keyData = s.m.Add(key);
  s.lists = {Entry("draw", s.m.AddList({gbi::Vertices(v, 4), gbi::Triangle(0, 1, 2), gbi::End()}), 0)};
  s.roots = {"root"};
  VertexAnimation va;
  va.vertexAddress = s.m.Offset(v);
  va.vertexCount = 3;
  // Both keys point at the same data, so their displacements are equal.
  va.keys = {{0.0f, s.m.Offset(keyData)}, {0.5f, s.m.Offset(keyData)}};
  s.animations = {va};
  const auto model = s.Convert();
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto& accessors = model->document["accessors"];
  EXPECT_EQ(accessors[0]["max"], nlohmann::json({900, 900, 900}));
  // Accessors 0 to 3 cover every loaded vertex, and the drawn ones start at 4. The 900s of vertex
  // 3 show in accessor 0 but must not widen this one.
  EXPECT_EQ(accessors[4]["max"], nlohmann::json({4, 4, 0}));
  // Displacements are key position minus vertex: (10, 11, 12) - (0, 0, 0), (11, 12, 13) - (4, 0,
  // 0) = (7, 12, 13) and (12, 13, 14) - (0, 4, 0) = (12, 9, 14). The smallest of each component
  // gives 7, 9, 12. A 0 here would mean that the bounds counted a vertex that is not in the data.
  EXPECT_EQ(accessors[8]["min"], nlohmann::json({7, 9, 12}));
  EXPECT_EQ(accessors[8]["max"], nlohmann::json({12, 12, 14}));
  EXPECT_EQ(accessors[8]["sparse"]["count"], 3);
  ExpectValidAndExact(*model, s.m.span(), "bounds");
}

TEST(ModelConversion, Errors) {
  Small s;
  const uint32_t v = s.m.AddVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  const uint32_t good = s.m.AddList({gbi::Vertices(v, 3), gbi::Triangle(0, 1, 2), gbi::End()});
  const uint32_t bad = s.m.AddList({gbi::Triangle(0, 1, 2), gbi::End()});
  const uint32_t nothing = s.m.AddList({gbi::End()});
  // The bad list runs after two that filled slots 0 to 2, and still finds slot 0 empty: loaded
  // vertices do not carry over from one entry to the next. The message must name the failing
  // entry, even though the second one shares the first one's key.
  s.lists = {Entry("one", good), Entry("two", good), Entry("third", bad)};
  auto r = s.Convert();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "a triangle uses the empty vertex slot 0 (third)");
  // This list neither loads nor draws. A list that only loads vertices converts without an error,
  // so this message needs a model with no vertices at all.
  s.lists = {Entry("empty", nothing)};
  r = s.Convert();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "the display lists of the model do not draw triangles");
}

TEST(ModelConversion, DrawnVerticesSplitByTextureCoordinate) {
  Small s;
  const uint32_t texels = s.m.Add(std::vector<uint8_t>(32, 0x5A));
  // The last two numbers are texture coordinates in 1/32 of a texel, so 32 and 64 mean 1.0 and
  // 2.0.
  const uint32_t v = s.m.AddVertices({{0, 0, 0, 0, 32, 64}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}});
  std::vector<test::Command> commands = test::synthetic::LoadTexture(texels, 0, 2, 4, 4);
  commands.push_back(gbi::Vertices(v, 3));
  commands.push_back(gbi::Triangle(0, 1, 2));
  commands.push_back(gbi::Texture(true, 0, 0x8000, 0x8000));  // half scale: new coordinates
  commands.push_back(gbi::Triangle(0, 1, 2));
  commands.push_back(gbi::End());
  s.lists = {Entry("tex", s.m.AddList(commands))};
  const auto model = s.Convert();
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto& doc = model->document;
  // The console set keeps the three source vertices unsplit. The drawn set needs four: vertex 0
  // once for each scale, and vertices 1 and 2 once each, since their coordinates stay 0 at both
  // scales.
  EXPECT_EQ(doc["accessors"][0]["count"], 3);
  // Vertex 0 has s = 1.0, t = 2.0 texels: (1/4, 2/4) and then (1/8, 2/8);
  // the others sit at 0, 0 with both scales.
  EXPECT_EQ(doc["accessors"][4]["count"], 4);
  const auto view = doc["bufferViews"][doc["accessors"][5]["bufferView"].get<size_t>()];
  std::vector<float> uv(8);
  // Accessor 5 holds one pair of floats for each of the four drawn vertices, 4 x 2 x 4 = 32 bytes.
  // The copy expects them tightly packed from the start of the view.
  std::memcpy(uv.data(), model->buffer.data() + view["byteOffset"].get<size_t>(), 32);
  EXPECT_EQ(uv, (std::vector<float>{0.25f, 0.5f, 0, 0, 0, 0, 0.125f, 0.25f}));
  ExpectValidAndExact(*model, s.m.span(), "uv");
}

TEST(ModelConversion, PaintSlotsAreSharedByPalette) {
  Small s;
  const uint32_t palette = s.m.Add16(std::vector<uint16_t>(16, 0xF801));
  const uint32_t a = s.m.Add(std::vector<uint8_t>(32, 0x12));
  const uint32_t b = s.m.Add(std::vector<uint8_t>(32, 0x34));
  const uint32_t v = s.m.AddVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  std::vector<test::Command> commands = test::synthetic::LoadPalette(palette);
  test::synthetic::Append(commands, test::synthetic::LoadTexture(a, 2, 0, 8, 8));
  commands.push_back(gbi::Vertices(v, 3));
  commands.push_back(gbi::Triangle(0, 1, 2));
  // The palette is not loaded again: the second texture uses the one still in place, and so gets
  // the same paint slot.
  test::synthetic::Append(commands, test::synthetic::LoadTexture(b, 2, 0, 8, 8));
  commands.push_back(gbi::Triangle(0, 1, 2));
  commands.push_back(gbi::End());
  s.lists = {Entry("paint", s.m.AddList(commands))};
  // Paint slots are looked up by the palette's offset in the image, not by the texture's.
  s.paint = {{s.m.Offset(palette), 1}};
  const auto model = s.Convert();
  ASSERT_TRUE(model.has_value()) << model.error();
  ASSERT_EQ(model->images.size(), 2u);
  for (const auto& image : model->images) {
    EXPECT_EQ(image.paintSlot, 1);
    EXPECT_EQ(image.palette.size(), 32u);
  }
  // Indices stay packed as in the source, two of 4 bits to a byte: 0x34 is texels 3 and 4, not one
  // index.
  EXPECT_EQ(model->images[1].indices[0], 0x34);
  ExpectValidAndExact(*model, s.m.span(), "paint");
}

}  // namespace
}  // namespace brackwind
