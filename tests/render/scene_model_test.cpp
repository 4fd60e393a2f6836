// Scene models without the GPU: the node walk with names, filters and
// instance groups, bounds, malformed hierarchies, node matrices, vertex
// animation sampling and the paint re-colouring of palettes.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "render/scene_model.h"
#include "support/gltf_fixture.h"

namespace brackwind {
namespace {

// A document with the fixture's geometry and nodes but no GPU objects.
std::shared_ptr<RenderDocument> CpuDocument(const nlohmann::json& json, const std::vector<uint8_t>& bin) {
  auto document = std::make_shared<RenderDocument>(nullptr);
  auto geometry = ReadDocumentGeometry(json, bin);
  EXPECT_TRUE(geometry) << geometry.error();
  if (!geometry) return document;
  for (const auto& mesh : geometry->meshes) {
    RenderMesh& entry = document->meshes.emplace_back();
    entry.maxVertexCount = mesh.maxVertexCount;
    entry.primitives.resize(mesh.primitives.size());
  }
  document->positionSets = geometry->positionSets;
  document->meshPositionSets = geometry->meshPositionSets;
  document->vertexAnimations = geometry->vertexAnimations;
  document->path = PackTreeRoot(std::filesystem::current_path()) / "fixture.gltf";
  for (const char* member : {"nodes", "scene", "scenes"}) {
    if (json.contains(member)) document->json[member] = json[member];
  }
  return document;
}

std::shared_ptr<RenderDocument> CpuDocument(const test::GltfFixture& f) { return CpuDocument(f.json, f.bin); }

std::vector<float> Translation(const SceneNode& node) { return {node.world[12], node.world[13], node.world[14]}; }

TEST(SceneModel, WalksTheDefaultScene) {
  const auto f = test::MakeGltfFixture();
  auto model = InstantiateModel(CpuDocument(f), {});
  ASSERT_TRUE(model);
  ASSERT_EQ(model->nodes.size(), 3u);  // the root has no mesh
  EXPECT_EQ(model->nodes[0].mesh, 0u);
  EXPECT_EQ(model->nodes[0].instanceIndex, -1);
  EXPECT_EQ(Translation(model->nodes[1]), (std::vector<float>{2, 0, 0}));
  EXPECT_EQ(model->nodes[1].instanceFlags, test::fixture::kWheel0Flags);
  EXPECT_EQ(model->nodes[2].instanceIndex, 1);
  EXPECT_EQ(model->instanceGroups, (std::vector<std::vector<size_t>>{{0}, {1}, {2}}));
  // x spans -2 .. 2.5 (wheels at -2 and 2, half a unit wide), y 0 .. 1.
  EXPECT_FLOAT_EQ(model->boundsRadius, 2.25f);
  EXPECT_FLOAT_EQ(model->boundsCenter[0], 0.25f);
  EXPECT_FLOAT_EQ(model->boundsCenter[1], 0.5f);
  EXPECT_EQ(model->FirstMeshPositions().size(), test::fixture::kBodyVertices);
  EXPECT_EQ(model->VertexAnimations().size(), 1u);
}

TEST(SceneModel, NamesFiltersAndGroups) {
  auto f = test::MakeGltfFixture();
  ModelOptions byName;
  byName.nodeName = "wheel";
  auto wheels = InstantiateModel(CpuDocument(f), byName);
  ASSERT_TRUE(wheels);
  ASSERT_EQ(wheels->nodes.size(), 2u);
  for (const auto& node : wheels->nodes) EXPECT_EQ(Translation(node), (std::vector<float>{0, 0, 0}));
  EXPECT_FLOAT_EQ(wheels->boundsCenter[0], 0.25f);  // bounds keep the untranslated walk

  ModelOptions filtered;
  filtered.nodeFilter = [](const std::string& name) { return name != "body"; };
  auto noBody = InstantiateModel(CpuDocument(f), filtered);
  ASSERT_TRUE(noBody);
  EXPECT_EQ(noBody->nodes.size(), 2u);
  EXPECT_TRUE(noBody->FirstMeshPositions().size() == test::fixture::kWheelVertices);

  ModelOptions none;
  none.nodeFilter = [](const std::string&) { return false; };
  none.quiet = true;
  EXPECT_FALSE(InstantiateModel(CpuDocument(f), none));

  // A node under two parents is recorded twice; instance index 3 makes five
  // groups.
  f.json["nodes"].push_back({{"name", "twice"}, {"mesh", 1},
                             {"extras", {{"brackwindInstance", {{"flags", 0}, {"index", 3}}}}}});
  f.json["nodes"][1]["children"] = {4};
  f.json["nodes"][0]["children"] = {1, 4};
  auto model = InstantiateModel(CpuDocument(f), {});
  ASSERT_TRUE(model);
  ASSERT_EQ(model->nodes.size(), 3u);
  EXPECT_EQ(model->nodes[1].mesh, 1u);
  EXPECT_EQ(model->nodes[1].instanceIndex, 3);
  EXPECT_EQ(model->nodes[2].instanceIndex, 3);
  ASSERT_EQ(model->instanceGroups.size(), 5u);
  EXPECT_EQ(model->instanceGroups[4], (std::vector<size_t>{1, 2}));
  EXPECT_EQ(model->instanceGroups[0], (std::vector<size_t>{0}));
}

TEST(SceneModel, BoundsRadius) {
  for (const auto& [scale, radius] : std::vector<std::pair<std::array<float, 3>, float>>{
           {{1, 1, 1}, 1.0f}, {{1, 8, 1}, 4.0f}, {{0.25f, 0.25f, 0.25f}, 1.0f}}) {
    auto f = test::MakeGltfFixture();
    f.json["scenes"][0]["nodes"] = {1};
    f.json["nodes"][1]["scale"] = scale;
    auto model = InstantiateModel(CpuDocument(f), {});
    ASSERT_TRUE(model);
    EXPECT_FLOAT_EQ(model->boundsRadius, radius);
  }
}

// The scene's root (node 0) and below it a chain down to a mesh, `levels`
// levels in all.
void Chain(nlohmann::json& j, size_t levels) {
  const size_t first = j["nodes"].size();
  for (size_t k = 0; k + 2 < levels; ++k) j["nodes"].push_back({{"children", {j["nodes"].size() + 1}}});
  j["nodes"].push_back({{"mesh", 0}});
  j["nodes"][0]["children"] = {first};
}

TEST(SceneModel, AHierarchyOfTheMostLevelsIsTaken) {
  auto f = test::MakeGltfFixture();
  Chain(f.json, kMaxNodeDepth);
  const auto nodes = WalkModelNodes(*CpuDocument(f), {});
  ASSERT_TRUE(nodes) << nodes.error();
  EXPECT_FALSE(nodes->nodes.empty());
}

// A mesh is drawn at every node that names it: what an instance draws is
// held to the primitives a model may have, however few the document holds.
TEST(SceneModel, AnInstanceDrawsAtMostAModelsPrimitives) {
  auto f = test::MakeGltfFixture();
  const size_t first = f.json["nodes"].size();
  for (int k = 0; k < 100; ++k) f.json["nodes"].push_back({{"mesh", 0}});
  for (int k = 0; k < 100; ++k) f.json["nodes"][0]["children"].push_back(first + static_cast<size_t>(k));
  const auto document = CpuDocument(f);
  const auto all = WalkModelNodes(*document, {});
  ASSERT_TRUE(all) << all.error();
  uint64_t draws = 0;
  for (const SceneNode& node : all->nodes) draws += document->meshes[node.mesh].primitives.size();
  ASSERT_GT(draws, 100u);
  for (const auto& [bound, taken] : {std::pair{draws, true}, std::pair{draws - 1, false}}) {
    SCOPED_TRACE(bound);
    ModelOptions options;
    options.limits.primitives = bound;
    options.quiet = true;
    const auto walked = WalkModelNodes(*document, options);
    EXPECT_EQ(walked.has_value(), taken);
    if (!taken) {
      EXPECT_EQ(walked.error(),
                "The nodes draw more than " + std::to_string(bound) + " primitives, the most a model may have.");
      EXPECT_FALSE(InstantiateModel(document, options));
    }
  }
}

// Each node counts every primitive of its mesh, not one draw: a mesh of two
// primitives at half the bound's nodes is taken, at one node more refused
// (it draws two primitives past the bound, though its nodes are within it).
TEST(SceneModel, ANodeCountsEveryPrimitiveOfItsMesh) {
  const uint64_t bound = ModelLimits{}.primitives;
  for (const uint64_t nodes : {bound / 2, bound / 2 + 1}) {
    SCOPED_TRACE(nodes);
    RenderDocument document(nullptr);
    document.meshes.emplace_back().primitives.resize(2);
    document.positionSets.emplace_back(1, std::array<float, 3>{0, 0, 0});
    document.meshPositionSets.push_back({0});
    nlohmann::json root = {{"children", nlohmann::json::array()}};
    for (uint64_t k = 0; k < nodes; ++k) root["children"].push_back(k + 1);
    document.json["nodes"] = nlohmann::json::array({root});
    for (uint64_t k = 0; k < nodes; ++k) document.json["nodes"].push_back({{"mesh", 0}});
    document.json["scenes"] = {{{"nodes", {0}}}};
    document.json["scene"] = 0;
    const auto walked = WalkModelNodes(document, {});
    if (2 * nodes <= bound) {
      ASSERT_TRUE(walked) << walked.error();
      EXPECT_EQ(walked->nodes.size(), nodes);
    } else {
      ASSERT_FALSE(walked);
      EXPECT_EQ(walked.error(),
                "The nodes draw more than " + std::to_string(bound) + " primitives, the most a model may have.");
    }
  }
}

// The vertices an instance places are bounded the same way: a mesh placed
// at as many nodes as a model may have primitives, of just enough
// positions to reach the bound, is taken, one of a position more refused.
TEST(SceneModel, AnInstancePlacesBoundedVertices) {
  const uint64_t nodes = ModelLimits{}.primitives;
  for (const uint64_t positions : {kMaxPlacedPositions / nodes, kMaxPlacedPositions / nodes + 1}) {
    SCOPED_TRACE(positions);
    RenderDocument document(nullptr);
    document.meshes.emplace_back().primitives.resize(1);
    document.positionSets.emplace_back(positions, std::array<float, 3>{0, 0, 0});
    document.meshPositionSets.push_back({0});
    nlohmann::json root = {{"children", nlohmann::json::array()}};
    for (uint64_t k = 0; k < nodes; ++k) root["children"].push_back(k + 1);
    document.json["nodes"] = nlohmann::json::array({root});
    for (uint64_t k = 0; k < nodes; ++k) document.json["nodes"].push_back({{"mesh", 0}});
    document.json["scenes"] = {{{"nodes", {0}}}};
    document.json["scene"] = 0;
    const auto walked = WalkModelNodes(document, {});
    if (positions * nodes == kMaxPlacedPositions) {
      ASSERT_TRUE(walked) << walked.error();
      EXPECT_EQ(walked->nodes.size(), nodes);
    } else {
      ASSERT_FALSE(walked);
      EXPECT_EQ(walked.error(), "The nodes place more than 16777216 vertices.");
    }
  }
}

TEST(SceneModel, MalformedHierarchiesAreRefused) {
  const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> cases = {
      {"mesh index", [](auto& j) { j["nodes"][1]["mesh"] = 2; }},
      {"negative mesh", [](auto& j) { j["nodes"][1]["mesh"] = -1; }},
      {"child index", [](auto& j) { j["nodes"][0]["children"] = {1, 9}; }},
      {"cycle", [](auto& j) { j["nodes"][1]["children"] = {0}; }},
      {"self", [](auto& j) { j["nodes"][0]["children"] = {0}; }},
      {"scene index", [](auto& j) { j["scene"] = 1; }},
      {"root index", [](auto& j) { j["scenes"][0]["nodes"] = {7}; }},
      {"huge instance", [](auto& j) { j["nodes"][2]["extras"]["brackwindInstance"]["index"] = 1ll << 40; }},
      // An instance index outside the instance tables (0 to 65535) is refused,
      // not clamped into a slot that leaves its node undrawn.
      {"instance -1", [](auto& j) { j["nodes"][2]["extras"]["brackwindInstance"]["index"] = -1; }},
      {"instance int32 min", [](auto& j) { j["nodes"][2]["extras"]["brackwindInstance"]["index"] = -2147483648ll; }},
      {"instance below 32 bits", [](auto& j) { j["nodes"][2]["extras"]["brackwindInstance"]["index"] = -2147483649ll; }},
      {"missing flags", [](auto& j) { j["nodes"][2]["extras"]["brackwindInstance"].erase("flags"); }},
      {"deep chain", [](auto& j) { Chain(j, kMaxNodeDepth + 3); }},
      {"one level too many", [](auto& j) { Chain(j, kMaxNodeDepth + 1); }},
      {"exponential fan", [](auto& j) {
         // Each node names the next one twice: 2^40 paths.
         const size_t first = j["nodes"].size();
         for (size_t k = 0; k < 40; ++k) j["nodes"].push_back({{"children", {first + k + 1, first + k + 1}}});
         j["nodes"].push_back({{"mesh", 0}});
         j["nodes"][0]["children"] = {first};
       }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    auto f = test::MakeGltfFixture();
    edit(f.json);
    auto document = CpuDocument(f);
    EXPECT_FALSE(WalkModelNodes(*document, {}));
    EXPECT_FALSE(InstantiateModel(document, {}));
  }
  // A track's model: every index must name one of the track's placed models
  // (the fixture's indices are 0 and 1); one that names none would never be
  // drawn.
  {
    auto track = CpuDocument(test::MakeGltfFixture());
    ModelOptions placed;
    placed.instanceCount = 2;
    EXPECT_TRUE(WalkModelNodes(*track, placed));
    placed.instanceCount = 1;
    const auto refused = WalkModelNodes(*track, placed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The instance index 1 names none of the track's 1 placed models.");
    EXPECT_FALSE(InstantiateModel(track, placed));
  }
  // Missing scenes or nodes are no geometry, not a crash.
  auto f = test::MakeGltfFixture();
  f.json.erase("scenes");
  auto walked = WalkModelNodes(*CpuDocument(f), {});
  ASSERT_TRUE(walked);
  EXPECT_TRUE(walked->nodes.empty());
}

TEST(SceneModel, Matrices) {
  // Rotation of 90 degrees about z (quaternion (0, 0, s, s)), scale 2, translation (1, 2, 3).
  const float s = std::sqrt(0.5f);
  const nlohmann::json node = {{"translation", {1, 2, 3}}, {"rotation", {0, 0, s, s}}, {"scale", {2, 2, 2}}};
  const Matrix4 m = NodeLocalMatrix(node);
  auto apply = [](const Matrix4& a, std::array<float, 3> p) {
    return std::array<float, 3>{a[0] * p[0] + a[4] * p[1] + a[8] * p[2] + a[12],
                                a[1] * p[0] + a[5] * p[1] + a[9] * p[2] + a[13],
                                a[2] * p[0] + a[6] * p[1] + a[10] * p[2] + a[14]};
  };
  const auto p = apply(m, {1, 0, 0});  // x turns to y, doubled, then moved
  EXPECT_NEAR(p[0], 1.0f, 1e-6f);
  EXPECT_NEAR(p[1], 4.0f, 1e-6f);
  EXPECT_NEAR(p[2], 3.0f, 1e-6f);
  const Matrix4 explicitMatrix = NodeLocalMatrix({{"matrix", {true, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, false}}});
  EXPECT_EQ(explicitMatrix[0], 1.0f);
  EXPECT_EQ(explicitMatrix[13], 6.0f);
  EXPECT_EQ(explicitMatrix[15], 0.0f);
  // a x b applies b first.
  const Matrix4 moved = NodeLocalMatrix({{"translation", {10, 0, 0}}});
  const auto q = apply(MultiplyMatrix4(moved, m), {1, 0, 0});
  EXPECT_NEAR(q[0], 11.0f, 1e-6f);
  const auto z = apply(YUpToZUp(), {1, 2, 3});  // (x, y, z) -> (x, -z, y)
  EXPECT_NEAR(z[0], 1.0f, 1e-6f);
  EXPECT_NEAR(z[1], -3.0f, 1e-6f);
  EXPECT_NEAR(z[2], 2.0f, 1e-6f);
  EXPECT_EQ(YUpToZUp()[6], 1.0f);
  EXPECT_EQ(YUpToZUp()[9], -1.0f);
}

TEST(SceneModel, VertexAnimationSampling) {
  RenderVertexAnimation a;
  a.firstTarget = 4;
  a.times = {0, 1, 2};
  const std::vector<std::pair<float, Pose>> cases = {
      {1.5f, {5, 6, 0.5f}}, {5.0f, {5, 6, 1.0f}}, {-1.0f, {4, 5, 0.0f}}, {0.3f, {4, 5, 1228.0f / 4096.0f}}};
  for (const auto& [time, pose] : cases) {
    SCOPED_TRACE(time);
    EXPECT_EQ(SampleVertexAnimation(a, time), pose);
  }
  a.times = {0, 0};
  EXPECT_EQ(SampleVertexAnimation(a, 0.5f), (Pose{4, 5, 0.0f}));
  a.times = {0};
  EXPECT_FALSE(SampleVertexAnimation(a, 0.5f));
}

TEST(SceneModel, PaintRecolouring) {
  SDL_Palette* palette = SDL_CreatePalette(4);
  const SDL_Color colours[4] = {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 77}, {4, 4, 4, 255}};
  SDL_SetPaletteColors(palette, colours, 0, 4);
  RecolorPaintPalette(palette, {255, 128, 7}, 2);
  EXPECT_EQ(palette->colors[0].r, 255);
  EXPECT_EQ(palette->colors[0].g, 131);
  EXPECT_EQ(palette->colors[0].b, 0);
  EXPECT_EQ(palette->colors[0].a, 77);
  EXPECT_EQ(palette->colors[1].r, 123);
  EXPECT_EQ(palette->colors[1].g, 65);
  EXPECT_EQ(palette->colors[1].b, 0);
  EXPECT_EQ(palette->colors[1].a, 77);
  EXPECT_EQ(palette->colors[2].r, 3);
  RecolorPaintPalette(palette, {0, 0, 0}, 4);  // material beyond the entries
  EXPECT_EQ(palette->colors[0].r, 255);
  SDL_DestroyPalette(palette);
  SDL_Palette* single = SDL_CreatePalette(1);
  SDL_SetPaletteColors(single, colours, 0, 1);
  RecolorPaintPalette(single, {255, 255, 255}, 0);
  EXPECT_EQ(single->colors[0].r, 1);
  SDL_DestroyPalette(single);
}

}  // namespace
}  // namespace brackwind
