// The preview's orientation and its rebuild cadence, with the model's save
// and load behind the seam (no GPU): what is rebuilt, and how often.
#include <gtest/gtest.h>

#include <cmath>

#include "paint_test_editor.h"
#include "render/scene_model.h"

namespace brackwind {
namespace {

using test::PaintTestEditor;

struct PreviewRig {
  PreviewRig() : dir("paint-preview") {
    test::BuildDecalCarFixture().Write(dir / "car");
    editor = std::make_unique<PaintTestEditor>(dir / "car", 2);
    shop().preview.directory = dir / "preview";
    shop().preview.save = [this](const DecalCar& car, const std::filesystem::path& to) -> std::optional<std::filesystem::path> {
      ++saves;
      saved = car.SnapshotData();
      if (failSave) return std::nullopt;
      return to / "model.gltf";
    };
    // An empty model stands for the loaded one; these tests never draw it.
    shop().preview.load = [this](const std::filesystem::path&) -> std::unique_ptr<SceneModel> {
      ++loads;
      return std::make_unique<SceneModel>();
    };
  }
  PaintShop& shop() { return editor->shop; }

  test::TempDir dir;
  std::unique_ptr<PaintTestEditor> editor;
  int saves = 0, loads = 0;
  bool failSave = false;
  std::vector<uint8_t> saved;
};

TEST(DecalPreview, RebuildsAtMostEveryEightTicksAndCatchesTheLastChange) {
  PreviewRig rig;
  // Painting one texel on every tick for 40 ticks: there is no model yet,
  // so the first frame rebuilds, then one each eight ticks.
  std::vector<int> rebuilt;
  for (int t = 0; t < 40; ++t) {
    rig.shop().tick = true;
    rig.shop().WriteTexel(t % 16, 0, static_cast<uint8_t>(t & 15));
    if (rig.shop().RebuildPreviewIfDue()) rebuilt.push_back(t);
  }
  EXPECT_EQ(rebuilt, (std::vector<int>{0, 8, 16, 24, 32}));
  EXPECT_EQ(rig.loads, 5);

  // Painting stops: the last change reaches the preview within eight ticks,
  // and nothing more is rebuilt after it.
  for (int t = 40; t < 60; ++t) {
    rig.shop().tick = true;
    if (rig.shop().RebuildPreviewIfDue()) rebuilt.push_back(t);
  }
  EXPECT_EQ(rebuilt.back(), 40);
  EXPECT_EQ(rig.saved, rig.shop().car->SnapshotData());
  EXPECT_EQ(rebuilt.size(), 6u);

  // Frames without a tick do not count the wait down.
  rig.shop().WriteTexel(1, 1, 3);
  EXPECT_TRUE(rig.shop().RebuildPreviewIfDue());
  rig.shop().WriteTexel(1, 1, 4);
  for (int f = 0; f < 30; ++f) {
    rig.shop().tick = false;
    EXPECT_FALSE(rig.shop().RebuildPreviewIfDue());
  }
}

// A failed save waits for the next edit; a model that failed to load is
// not loaded again, edits or not, until the car is opened again.
TEST(DecalPreview, AFailedRebuildIsNotRepeated) {
  PreviewRig rig;
  rig.failSave = true;
  for (int t = 0; t < 24; ++t) {
    rig.shop().tick = true;
    rig.shop().RebuildPreviewIfDue();
  }
  EXPECT_EQ(rig.saves, 1);
  EXPECT_EQ(rig.loads, 0);
  rig.shop().WriteTexel(2, 2, 5);
  for (int t = 0; t < 24; ++t) {
    rig.shop().tick = true;
    rig.shop().RebuildPreviewIfDue();
  }
  EXPECT_EQ(rig.saves, 2);

  PreviewRig broken;
  broken.shop().preview.load = [&broken](const std::filesystem::path&) -> std::unique_ptr<SceneModel> {
    ++broken.loads;
    return nullptr;
  };
  for (int t = 0; t < 60; ++t) {
    broken.shop().tick = true;
    broken.shop().WriteTexel(t % 16, 1, static_cast<uint8_t>(t & 15));
    broken.shop().RebuildPreviewIfDue();
  }
  EXPECT_EQ(broken.loads, 1);
  EXPECT_EQ(broken.shop().preview.model, nullptr);
  // Without the cartridge's pictures the opening reports false, but the
  // car is loaded afresh.
  broken.shop().carDirectory = PackTreeRoot(broken.dir / "car");
  broken.shop().OpenCar();
  ASSERT_TRUE(broken.shop().car.has_value());
  broken.shop().RebuildPreviewIfDue();
  EXPECT_EQ(broken.loads, 2) << "opening the car again tries once more";
}

float Length(const std::array<float, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

TEST(DecalPreview, TurnsThroughTheSideToAnOppositeSlot) {
  PreviewRig rig;
  PaintShop& shop = rig.shop();
  shop.viewDirections[0] = {3.0f, 0.0f, 0.0f};
  shop.viewDirections[1] = {-2.0f, 0.0f, 0.0f};
  shop.slot = 0;
  shop.UpdatePreviewOrientation();
  EXPECT_NEAR(shop.preview.forward[0], 1.0f, 1e-6f);

  shop.previousSlot = 0;
  shop.slot = 1;
  shop.slotChanged = true;
  shop.previewStep = 0;
  float widest = 0.0f;
  for (int t = 0; t < 16; ++t) {
    shop.tick = true;
    shop.UpdatePreviewOrientation();
    ASSERT_NEAR(Length(shop.preview.forward), 1.0f, 1e-5f) << t;
    ASSERT_NEAR(Length(shop.preview.right), 1.0f, 1e-5f) << t;
    widest = std::max(widest, std::abs(shop.preview.forward[1]));
  }
  EXPECT_GT(widest, 0.9f);  // it faced the side on the way
  EXPECT_FALSE(shop.slotChanged);
  EXPECT_NEAR(shop.preview.forward[0], -1.0f, 1e-5f);
  // The basis: up is perpendicular to forward, and the offset hangs below.
  shop.UpdatePreviewOrientation();
  EXPECT_NEAR(shop.preview.forward[0] * shop.preview.up[0] + shop.preview.forward[1] * shop.preview.up[1] +
                  shop.preview.forward[2] * shop.preview.up[2],
              0.0f, 1e-6f);
  EXPECT_NEAR(shop.preview.offset[2], -0.65f, 1e-5f);
}

TEST(DecalPreview, ExtrasFaceOneSideAndOnlyTopDetailNodesShow) {
  test::TempDir dir("paint-preview-extra");
  test::WriteExtraFixture(dir / "helmet", {test::PatternPicture(16, 8, 1), test::PatternPicture(8, 8, 2),
                                           test::PatternPicture(12, 4, 3)});
  PaintShop shop;
  shop.car = LoadDecalCar(PackTreeRoot(dir / "helmet"));
  ASSERT_TRUE(shop.car);
  shop.viewDirections[2] = {1.0f, 0.0f, 0.0f};
  for (int s : {0, 2}) {
    shop.slot = static_cast<uint8_t>(s);
    shop.slotChanged = true;
    shop.UpdatePreviewOrientation();
    EXPECT_EQ(shop.preview.forward, (std::array<float, 3>{0.0f, 1.0f, 0.0f}));
    EXPECT_FALSE(shop.slotChanged);
  }
  for (const char* name : {"lod0-nearDetail", "lod0-textured", "lod0-paint", "lod0-wheel0", "lod0-wheel3"}) {
    EXPECT_TRUE(IsPreviewNode(name)) << name;
  }
  for (const char* name : {"lod1-paint", "lod0-wheel4", "lod0", "", "LOD0-PAINT", "lod0-paint "}) {
    EXPECT_FALSE(IsPreviewNode(name)) << name;
  }
}

}  // namespace
}  // namespace brackwind
