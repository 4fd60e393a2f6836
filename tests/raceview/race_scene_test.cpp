// Loading a race's scene from a written asset directory on the GPU: cars
// are loaded once per look and their documents once per car and paint,
// computer drivers' colours are preloaded, split screen loads the far
// levels, and missing or malformed data gives messages (a failed race where
// the race cannot be drawn, a warning and a fallback where it can).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "raceview/race_scene.h"
#include "sdl/pack_file.h"
#include "sdl/decode_budget.h"
#include "sdl/refused_files.h"
#include "race_gpu.h"
#include "support/gltf_fixture.h"

namespace brackwind {
namespace {

using test::RaceAssetOptions;

class RaceSceneTest : public test::RaceGpuTest {
 protected:
  std::unique_ptr<RaceView> Load(const RaceAssetOptions& options, std::vector<RaceCarEntry> cars, int track = 0) {
    test::WriteRaceAssets(dir_.path(), options);
    return LoadRace(*renderer_, PackTreeRoot(dir_.path()), track, cars);
  }
  test::TempDir dir_{"race-scene"};
};

TEST_F(RaceSceneTest, SameLookLoadsOnceAndColoursShareTheDocument) {
  Open();
  auto view = Load({}, {Entry(0, {200, 0, 0}), Entry(0, {200, 0, 0})});
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->scene->cars.size(), 1u);
  EXPECT_EQ(view->scene->carDocuments.size(), 1u);
  EXPECT_EQ(log_.Count("Loaded 1 race car in "), 1u);

  log_.Clear();
  view = Load({}, {Entry(0, {200, 0, 0}), Entry(0, {0, 0, 200})});
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->scene->cars.size(), 2u);
  EXPECT_EQ(view->scene->carDocuments.size(), 1u);
  const auto& red = view->scene->cars.at({0, 200, 0, 0, 0, 0});
  const auto& blue = view->scene->cars.at({0, 0, 0, 200, 0, 0});
  ASSERT_TRUE(red.levels[0] && blue.levels[0]);
  EXPECT_EQ(red.levels[0]->paint->document, blue.levels[0]->paint->document);
  EXPECT_NE(red.levels[0]->paint->paint, blue.levels[0]->paint->paint) << "each colour has its painted images";
  EXPECT_EQ(log_.Count("Loaded 2 race cars in "), 1u);

  // What every race carries besides the cars.
  const RaceScene& scene = *view->scene;
  EXPECT_NE(scene.track, nullptr);
  EXPECT_NE(scene.sky, nullptr);
  EXPECT_NE(scene.fonts, nullptr);
  EXPECT_NE(scene.modelLights, nullptr);
  EXPECT_NE(scene.skyReflection, nullptr);
  EXPECT_NE(scene.skyReflectionNight, nullptr);
  for (const auto* texture : {scene.shadowTexture.get(), scene.smokeTexture.get(), scene.sprayTexture.get(),
                              scene.highlightTexture.get(), scene.highlightTextureNight.get()}) {
    EXPECT_NE(texture, nullptr);
  }
  EXPECT_EQ(scene.damageMasks.car, 0);
  EXPECT_FALSE(scene.n64Effects);
}

TEST_F(RaceSceneTest, PaintFilesShareModelsByPathAndCustomPaintIsItsOwnLook) {
  Open();
  test::WriteCustomPaint(dir_ / "mine.gltf", {255, 0, 255});
  std::vector<RaceCarEntry> cars{Entry(0, {1, 2, 3}), Entry(0, {1, 2, 3}), Entry(0, {1, 2, 3})};
  cars[1].paintPath = dir_ / "mine.gltf";
  cars[2].paintPath = dir_ / "mine.gltf";
  cars[2].customPaint = true;
  auto view = Load({}, cars);
  ASSERT_NE(view, nullptr);
  const RaceScene& scene = *view->scene;
  // Vehicle 1 and 2 share paint index 2 (1 + the first vehicle with the file).
  EXPECT_TRUE(scene.cars.contains({0, 1, 2, 3, 0, 0}));
  EXPECT_TRUE(scene.cars.contains({0, 1, 2, 3, 2, 0}));
  EXPECT_TRUE(scene.cars.contains({0, 1, 2, 3, 2, 1}));
  EXPECT_EQ(scene.carDocuments.size(), 2u);
  EXPECT_EQ(scene.customPaintVehicles, (std::set<int32_t>{2}));
  EXPECT_EQ(PaintIndexOf(scene.paintPaths, 2), 2);
  EXPECT_EQ(PaintIndexOf(scene.paintPaths, 0), 0);
}

TEST_F(RaceSceneTest, ComputerDriversColoursArePreloadedForTheirVehicles) {
  Open();
  race.humanPlayers = 1;
  race.driverCount = 4;
  // Drivers 1 and 2 are group 0, driver 3 group 1 and in vehicle 2.
  const std::array<std::array<uint8_t, 3>, 4> colours{{{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}}};
  for (int d = 0; d < 4; ++d) {
    std::memcpy(drivers[d].colour, colours[static_cast<size_t>(d)].data(), 3);
    drivers[d].group = d == 3 ? 1 : 0;
    drivers[d].vehicle = nullptr;
  }
  drivers[3].vehicle = &vehicles[2];
  auto view = Load({}, {Entry(0, {1, 1, 1}), Entry(0, {2, 2, 2}), Entry(0, {3, 3, 3})});
  ASSERT_NE(view, nullptr);
  std::set<std::array<int32_t, 3>> looks;
  for (const auto& [key, models] : view->scene->cars) looks.insert({key[1], key[2], key[3]});
  // Vehicle 1 takes group 0's colours; vehicle 2 its own driver's group 1.
  EXPECT_EQ(looks, (std::set<std::array<int32_t, 3>>{
                       {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}}));
  EXPECT_EQ(view->scene->carDocuments.size(), 1u);
  for (int d = 0; d < 4; ++d) drivers[d] = Driver{};
}

TEST_F(RaceSceneTest, SplitScreenLoadsTheFarLevelsAndOneViewDoesNot) {
  Open();
  auto single = Load({}, {Entry(0, {9, 9, 9})});
  ASSERT_NE(single, nullptr);
  const CarModels& one = single->scene->cars.begin()->second;
  EXPECT_TRUE(one.levels[0].has_value());
  EXPECT_FALSE(one.levels[1].has_value());
  EXPECT_FALSE(one.levels[2].has_value());

  viewCount = 2;
  auto split = Load({}, {Entry(0, {9, 9, 9})});
  ASSERT_NE(split, nullptr);
  const CarModels& two = split->scene->cars.begin()->second;
  ASSERT_TRUE(two.levels[1] && two.levels[2]);
  EXPECT_NE(two.levels[1]->body, nullptr);
  EXPECT_NE(two.levels[2]->body, nullptr);
  EXPECT_EQ(two.levels[1]->underside, nullptr) << "the fixture's far levels have no underside";

  // A document with one level: levels 1 and 2 are engaged but empty.
  RaceAssetOptions lodOnly;
  lodOnly.levels = 1;
  auto flat = Load(lodOnly, {Entry(0, {9, 9, 9})});
  ASSERT_NE(flat, nullptr);
  const CarModels& three = flat->scene->cars.begin()->second;
  ASSERT_TRUE(three.levels[2].has_value());
  EXPECT_FALSE(three.levels[2]->body || three.levels[2]->paint || three.levels[2]->underside ||
               three.levels[2]->highlighted);
}

TEST_F(RaceSceneTest, BadDataFailsTheRaceWithAMessage) {
  Open();
  // Track and car numbers can come from a recording.
  EXPECT_EQ(Load({}, {Entry(0, {1, 1, 1})}, 99), nullptr);
  EXPECT_EQ(log_.Count("There is no track number 99."), 1u);
  EXPECT_EQ(Load({}, {Entry(-3, {1, 1, 1})}), nullptr);
  EXPECT_EQ(log_.Count("There is no car number -3."), 1u);
  EXPECT_EQ(Load({}, {}), nullptr) << "no cars";

  // Each refusal gives the player a sentence; a car that cannot be loaded
  // is named in the log too.
  const std::string carRefused = "Cannot load car 0 (cars/ce) of vehicle 0 for the race.";
  struct Case {
    const char* name;
    RaceAssetOptions options;
    std::string problem;
  };
  std::vector<Case> cases(4);
  cases[0] = {"no wheel", {}, carRefused};
  cases[0].options.wheel = false;
  cases[1] = {"no fonts", {}, "Cannot load the fonts of the race."};
  cases[1].options.fonts = false;
  cases[2] = {"no model lights", {}, "Cannot load the model lights of the race."};
  cases[2].options.modelLights = false;
  cases[3] = {"no car document", {}, carRefused};
  cases[3].options.cars = {};
  for (const Case& c : cases) {
    test::TempDir dir("race-scene-case");
    test::WriteRaceAssets(dir.path(), c.options);
    const size_t before = log_.Count(carRefused);
    std::string problem;
    EXPECT_EQ(LoadRace(*renderer_, PackTreeRoot(dir.path()), 0, std::vector{Entry(0, {1, 1, 1})}, &problem), nullptr)
        << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
    EXPECT_EQ(log_.Count(carRefused) - before, c.problem == carRefused ? 1u : 0u) << c.name;
  }

  // A track model's instance index that names none of the engine's track's
  // placed models refuses the track, its file named and noted as refused.
  RaceAssetOptions placed;
  placed.instanceTiles = {0, 7};
  test::TempDir dir("race-scene-instances");
  test::WriteRaceAssets(dir.path(), placed);
  const std::filesystem::path track = dir / "tracks" / "desert.gltf";
  std::string problem;
  EXPECT_NE(LoadRace(*renderer_, PackTreeRoot(dir.path()), 0, std::vector{Entry(0, {1, 1, 1})}, &problem, 8u), nullptr);
  (void)TakeRefusedFiles();
  EXPECT_EQ(LoadRace(*renderer_, PackTreeRoot(dir.path()), 0, std::vector{Entry(0, {1, 1, 1})}, &problem, 7u), nullptr);
  EXPECT_EQ(problem, "Cannot load the track of the race.");
  EXPECT_EQ(log_.Count(track.string() + " has a malformed node hierarchy. The instance index 7 names none of the "
                       "track's 7 placed models."),
            1u);
  EXPECT_EQ(TakeRefusedFiles(), std::vector{track});
}

// The whole race's load is held to one budget. A race that fits it exactly
// loads; one byte less and the race is refused, and the file noted is the
// heaviest of the race (here the track, padded to a mebibyte), not the
// last file read, which passed the budget.
TEST_F(RaceSceneTest, TheRaceIsHeldToItsBudgetAndItsHeaviestFileIsNamed) {
  Open();
  test::WriteRaceAssets(dir_.path(), {});
  const std::filesystem::path track = dir_ / "tracks" / "desert.gltf";
  nlohmann::json document = nlohmann::json::parse(test::ReadFile(track));
  document["extras"] = {{"padding", std::string(1 << 20, ' ')}};
  test::WriteFile(track, document.dump());
  const std::vector cars{Entry(0, {1, 1, 1})};

  uint64_t whole = 0;
  {
    DecodeBudget measure(UINT64_MAX, "the test");
    ASSERT_NE(LoadRace(*renderer_, PackTreeRoot(dir_.path()), 0, cars), nullptr);
    whole = measure.spent();
  }
  EXPECT_GT(whole, uint64_t{1} << 20);
  EXPECT_EQ(log_.Count("The race's load took " + SizeText(whole) + " of its budget of 64 MiB."), 1u);
  std::string problem;
  EXPECT_NE(LoadRace(*renderer_, PackTreeRoot(dir_.path()), 0, cars, &problem, std::nullopt, whole), nullptr);
  EXPECT_TRUE(TakeRefusedFiles().empty());

  EXPECT_EQ(LoadRace(*renderer_, PackTreeRoot(dir_.path()), 0, cars, &problem, std::nullopt, whole - 1), nullptr);
  EXPECT_EQ(TakeRefusedFiles(), std::vector{track});
  EXPECT_EQ(RefusalReason(track).rfind("with the race's other files it would take more than the race's budget of " +
                                           SizeText(whole - 1) + ": it takes ",
                                       0),
            0u)
      << RefusalReason(track);
  EXPECT_EQ(problem.rfind("The race's files would take more than its budget of " + SizeText(whole - 1) +
                              "; the heaviest is " + track.string(),
                          0),
            0u)
      << problem;
}

// A race past its budget is refused whichever file passed it: here the sky
// reflection, which the race would go without were it only damaged.
TEST_F(RaceSceneTest, ARacePastItsBudgetIsRefusedWhenASkyPassedIt) {
  Open();
  test::WriteRaceAssets(dir_.path(), {});
  std::filesystem::path sky;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "cargfx")) {
    if (entry.path().filename().string().starts_with("skytex")) sky = entry.path();
  }
  ASSERT_FALSE(sky.empty());
  const std::vector cars{Entry(0, {1, 1, 1})};
  const auto cost = [&] {
    DecodeBudget measure(UINT64_MAX, "the test");
    auto view = LoadRace(*renderer_, PackTreeRoot(dir_.path()), 0, cars);
    EXPECT_NE(view, nullptr);
    EXPECT_TRUE(view && view->scene->skyReflection != nullptr);
    return measure.spent();
  };
  const uint64_t small = cost();
  // A sky of 1024 x 1024 pixels of noise, far heavier than every file read
  // after it together.
  test::PngImage noise{1024, 1024, {}, std::vector<uint8_t>(1024 * 1024 * 4)};
  uint32_t seed = 1;
  for (uint8_t& byte : noise.pixels) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  const std::vector<uint8_t> png = test::EncodePng(noise);
  test::WriteFile(sky, {reinterpret_cast<const char*>(png.data()), png.size()});
  const uint64_t whole = cost();
  ASSERT_GT(whole, small + (uint64_t{2} << 20));
  ASSERT_TRUE(TakeRefusedFiles().empty());
  // Short of the sky's weight by half: what was read before the sky fits,
  // the sky does not, and what is read after it fits again.
  const uint64_t budget = whole - (whole - small) / 2;
  std::string problem;
  EXPECT_EQ(LoadRace(*renderer_, PackTreeRoot(dir_.path()), 0, cars, &problem, std::nullopt, budget), nullptr);
  // The file named is the heaviest the load took; the sky it refused is
  // not among them.
  const std::vector<std::filesystem::path> noted = TakeRefusedFiles();
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(problem.rfind("The race's files would take more than its budget of " + SizeText(budget) +
                              "; the heaviest is " + noted[0].string(),
                          0),
            0u)
      << problem;
}

// What a frame of the race draws is bounded, in primitives and in
// triangles: a track drawn past what the race's other models leave of a
// bound is refused at the load, naming the track as the model that draws
// most; at the bound the race loads. The primitives are the track's ground
// drawn again at more nodes; the triangles one primitive more, whose
// indices run over the ground's first triangle again and again.
TEST_F(RaceSceneTest, ARaceThatWouldDrawPastABoundIsRefusedNamingItsHeaviestModel) {
  Open();
  const std::vector cars{Entry(0, {1, 1, 1}), Entry(0, {2, 2, 2})};
  struct Drawn {
    uint64_t primitives = 0;
    uint64_t triangles = 0;
  };
  const auto load = [&](std::unique_ptr<RaceView>& view, std::string& problem) {
    log_.Clear();
    view = LoadRace(*renderer_, PackTreeRoot(dir_.path()), 0, cars, &problem);
    for (const test::LogLine& line : log_.Lines()) {
      const std::string prefix = "A frame of the race draws at most ";
      if (!line.text.starts_with(prefix)) continue;
      size_t end = 0;
      const uint64_t primitives = std::stoull(line.text.substr(prefix.size()), &end);
      const std::string rest = line.text.substr(prefix.size() + end + std::string(" primitives of ").size());
      return Drawn{primitives, std::stoull(rest)};
    }
    return Drawn{};
  };
  const std::filesystem::path track = dir_ / "tracks" / "desert.gltf";
  const std::filesystem::path bin = dir_ / "tracks" / "desert.bin";
  for (const bool triangles : {false, true}) {
    SCOPED_TRACE(triangles ? "triangles" : "primitives");
    test::WriteRaceAssets(dir_.path(), {});
    std::unique_ptr<RaceView> view;
    std::string problem;
    const Drawn fixture = load(view, problem);
    ASSERT_NE(view, nullptr) << problem;
    ASSERT_GT(fixture.primitives, 0u);
    ASSERT_LT(fixture.primitives, kRaceFrameDraws);
    ASSERT_LT(fixture.triangles, kRaceFrameTriangles);
    const uint64_t trackPrimitives =
        view->scene->track->Draws() + (view->scene->sky ? view->scene->sky->Draws() : 0);
    const uint64_t trackTriangles =
        view->scene->track->Triangles() + (view->scene->sky ? view->scene->sky->Triangles() : 0);
    const nlohmann::json original = nlohmann::json::parse(test::ReadFile(track));
    const std::string originalBin = test::ReadFile(bin);
    ASSERT_EQ(original["meshes"][0]["primitives"].size(), 1u);
    // The track with `extra` more of what the bound counts.
    const auto withMore = [&](uint64_t extra) {
      nlohmann::json document = original;
      std::string bytes = originalBin;
      nlohmann::json& root = document["scenes"][document.value("scene", 0)]["nodes"];
      if (!triangles) {
        for (uint64_t k = 0; k < extra; ++k) {
          document["nodes"].push_back({{"mesh", 0}});
          root.push_back(document["nodes"].size() - 1);
        }
      } else {
        // One primitive of `extra` triangles more than its one.
        const nlohmann::json ground = original["meshes"][0]["primitives"][0];
        const nlohmann::json& indices = original["accessors"][ground["indices"].get<size_t>()];
        ASSERT_EQ(indices["componentType"], 5125);
        std::vector<uint32_t> runs;
        for (uint64_t t = 0; t < extra + 1; ++t) runs.insert(runs.end(), {0, 1, 2});
        bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
        document["bufferViews"].push_back(
            {{"buffer", 0}, {"byteOffset", bytes.size()}, {"byteLength", runs.size() * 4}, {"target", 34963}});
        bytes.append(reinterpret_cast<const char*>(runs.data()), runs.size() * 4);
        document["buffers"][0]["byteLength"] = bytes.size();
        document["accessors"].push_back({{"bufferView", document["bufferViews"].size() - 1},
                                         {"componentType", 5125},
                                         {"count", runs.size()},
                                         {"type", "SCALAR"}});
        nlohmann::json primitive = ground;
        primitive["indices"] = document["accessors"].size() - 1;
        document["meshes"][0]["primitives"].push_back(primitive);
      }
      test::WriteFile(track, document.dump());
      test::WriteFile(bin, bytes);
    };
    // The primitive the triangles' case adds is a draw of its own.
    const uint64_t bound = triangles ? kRaceFrameTriangles : kRaceFrameDraws;
    const uint64_t drawn = triangles ? fixture.triangles : fixture.primitives;
    const uint64_t own = triangles ? trackTriangles : trackPrimitives;
    withMore(bound - drawn - (triangles ? 1 : 0));
    if (HasFatalFailure()) return;
    const Drawn at = load(view, problem);
    ASSERT_NE(view, nullptr) << problem;
    EXPECT_EQ(triangles ? at.triangles : at.primitives, bound);
    EXPECT_TRUE(TakeRefusedFiles().empty());

    withMore(bound - drawn - (triangles ? 1 : 0) + 1);
    load(view, problem);
    EXPECT_EQ(view, nullptr);
    const std::string what = std::string(triangles ? "triangles" : "primitives") + " a frame";
    const uint64_t past = bound + 1;
    const uint64_t trackDraws = past - drawn + own;
    EXPECT_EQ(problem, "The race would draw " + std::to_string(past) + " " + what + ", more than the " +
                           std::to_string(bound) + " a race may draw; " + track.string() + " draws " +
                           std::to_string(trackDraws) + " of them.");
    EXPECT_EQ(TakeRefusedFiles(), std::vector{track});
    EXPECT_EQ(RefusalReason(track), "it draws " + std::to_string(trackDraws) + " " + what +
                                        ", and with the race's other models the race would draw " +
                                        std::to_string(past) + ", more than the " + std::to_string(bound) +
                                        " a race may draw");
  }
}

TEST_F(RaceSceneTest, OptionalDataWarnsAndTheRaceStillLoads) {
  Open();
  RaceAssetOptions options;
  options.damage2Size = {64, 32};
  options.sky = false;
  options.skyReflections = false;
  auto view = Load(options, {Entry(0, {1, 1, 1})});
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(log_.Count("Invalid 64x64 damage mask " + (dir_ / "Paint" / "damage2.png").string() + "."), 1u);
  EXPECT_EQ(view->scene->damageMasks.car, -1);
  EXPECT_EQ(view->scene->sky, nullptr);
  EXPECT_EQ(view->scene->skyReflection, nullptr);
  // Without masks the car's images have no damaged stages.
  const SceneModel& paint = *view->scene->cars.begin()->second.levels[0]->paint;
  for (const ResolvedImage& image : paint.images) EXPECT_EQ(image.damaged, nullptr);
}

TEST_F(RaceSceneTest, CartridgeEffectsNeedBothImages) {
  Open(true);
  RaceAssetOptions smokeOnly;
  smokeOnly.n64Smoke = true;
  auto view = Load(smokeOnly, {Entry(0, {1, 1, 1})});
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->scene->n64Effects);
  EXPECT_EQ(view->scene->smokeTexture->Width(), 64) << "the built-in smoke stays";
  EXPECT_EQ(log_.Count("N64 effect images unavailable; using PC effects. Import the ROM image again."), 1u);

  RaceAssetOptions both = smokeOnly;
  both.n64Spray = true;
  view = Load(both, {Entry(0, {1, 1, 1})});
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->scene->n64Effects);
  EXPECT_EQ(view->scene->smokeTexture->Width(), 32);
  EXPECT_EQ(view->scene->sprayTexture->Width(), 16);
  EXPECT_EQ(log_.Count("Using N64 effects with dithered particles and no skid marks."), 1u);
}

}  // namespace
}  // namespace brackwind
