// The paint shop as the menus' screen 8: built with the menus from a pack
// whose cartridge import holds the paint shop's data, handed a car as car
// select hands it over, painted, saved and left, back to car select.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <memory>

#include "convert/cartridge_tables.h"
#include "app/menus_paint_shop.h"
#include "frontend/menus.h"
#include "paintshop/paint_shop.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"
#include "sdl/settings.h"
#include "sdl/video_options.h"
#include "support/decal_car_fixture.h"
#include "support/gpu_test.h"
#include "support/log_capture.h"
#include "support/menu_pack_fixture.h"
#include "support/paint_shop_fixture.h"
#include "support/temp_dir.h"
#include "support/menus_setup.h"
#include "support/pack_entry_at.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

using PaintShopInMenus = test::GpuTest;

TEST_F(PaintShopInMenus, ReachedStrokedSavedAndLeft) {
  {
    auto window = OpenGpuWindow("paint shop in the menus", test::GpuTestOptions(640, 480));
    ASSERT_NE(window, nullptr);
    auto renderer = SceneRenderer::Create(*window, false);
    ASSERT_NE(renderer, nullptr);

    test::TempDir dir("paint-menus");
    const ScopedCartridgeTables tables(test::PaintShopCartridgeTables());
    const fs::path d = test::MakeMenuPackFixture().Write(dir.path());
    test::WritePaintShopCartridge(d);
    const test::DecalCarFixture car = test::BuildDecalCarFixture();
    car.Write(dir / "cars" / "car05");
    auto gameText = GameText::Load(PackTreeRoot(d.parent_path().parent_path()), "en-us");
    GameConfig settings;
    std::unique_ptr<Menus> menus = BuildMenus(*renderer, test::FixtureMenusSetup(d, dir.path(), settings));
    ASSERT_NE(menus, nullptr);
    ASSERT_NE(menus->paintShop, nullptr);
    PaintShop& shop = *MenusPaintShopOf(menus->paintShop.get());

    auto step = [&](const MenuInput& input) {
      const float clear[4] = {0, 0, 0, 1};
      renderer->BeginScene(clear);
      return menus->Process(*renderer, 1.0f / 30.0f, MenuButtons{}, false, input);
    };
    auto at = [](int32_t x, int32_t y, uint32_t flags) {
      MenuInput in;
      in.mouse = std::make_pair(x, y);
      in.flags = flags;
      return in;
    };

    // Car select's hand-over.
    shop.SetCar(5, PackTreeRoot(dir / "cars" / "car05"));
    menus->SetScreen(MenuScreen::kPaintShop);
    step({});
    ASSERT_TRUE(shop.carOpen);
    EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kPaintShop);
    // The menus' shared colours are the ones the paint shop's texts set.
    EXPECT_EQ(shop.layer->textColours, &menus->textColours);

    // A stroke of the pen (size 2: a round dab) in the middle of slot 2.
    const int32_t sx = shop.canvasRect.x + shop.canvasRect.w / 2, sy = shop.canvasRect.y + shop.canvasRect.h / 2;
    step(at(sx, sy, 0x10));
    step(at(sx, sy, 0));
    EXPECT_NE(shop.car->SnapshotData(), shop.savedSnapshot);

    // Saved through the toolbar's save button and the dialog, into the
    // menus' note store.
    const LayerRect save = shop.buttonRects[paint_tool::kSaveDecals];
    step(at(save.x + 4, save.y + 4, 0x10));
    step(at(save.x + 4, save.y + 4, 0));
    MenuInput enter;
    enter.enter = true;
    step(enter);
    for (int i = 0; i < 60 && shop.tool == paint_tool::kSaveDecals; ++i) step({});
    EXPECT_EQ(shop.tool, paint_tool::kPen);
    EXPECT_TRUE(menus->pak->ReadNote("HEXFIELD DECALS").has_value());
    EXPECT_EQ(shop.car->SnapshotData(), shop.savedSnapshot);

    // While the text stamp takes letters the menus want text input; Escape
    // gives the letters up.
    EXPECT_FALSE(menus->WantsTextInput());
    const LayerRect text = shop.buttonRects[paint_tool::kText];
    step(at(text.x + 4, text.y + 4, 0x10));
    step(at(text.x + 4, text.y + 4, 0));
    step(at(sx, sy, 0x10));
    step(at(sx, sy, 0));
    EXPECT_TRUE(menus->WantsTextInput());
    MenuInput giveUp;
    giveUp.escape = true;
    step(giveUp);
    step({});
    EXPECT_FALSE(menus->WantsTextInput());
    EXPECT_EQ(shop.tool, paint_tool::kText);

    // Escape: nothing unsaved, so the shop leaves through the wipe and the
    // menus go back to car select.
    MenuInput escape;
    escape.escape = true;
    step(escape);
    for (int i = 0; i < 30 && menus->CurrentScreen() == MenuScreen::kPaintShop; ++i) step({});
    EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kCarSelect);
    EXPECT_FALSE(shop.carOpen);
    gameText.reset();
  }
}

// Without the paint shop's data the menus still build, and screen 8 shows
// the main menu.
TEST_F(PaintShopInMenus, MissingDataLeavesTheMenusWithoutIt) {
  {
    auto window = OpenGpuWindow("paint shop missing", test::GpuTestOptions(640, 480));
    ASSERT_NE(window, nullptr);
    auto renderer = SceneRenderer::Create(*window, false);
    ASSERT_NE(renderer, nullptr);
    test::TempDir dir("paint-menus");
    const fs::path d = test::MakeMenuPackFixture().Write(dir.path());
    MenusSetup setup;
    setup.paintShop = MenusPaintShop();
    setup.menuAssetDirectory = d;
    setup.menuAssets = test::BaseAt(d);
    setup.dataDirectory = dir.path();
    setup.cacheDirectory = dir / "cache";
    setup.settingsPath = dir / "HaleRally.ini";
    setup.dataRoots = {dir.path()};
    test::LogCapture log;
    std::unique_ptr<Menus> menus = BuildMenus(*renderer, setup);
    ASSERT_NE(menus, nullptr);
    EXPECT_EQ(menus->paintShop, nullptr);
    EXPECT_EQ(log.Count("Cannot load paint shop."), 1u);
    menus->SetScreen(MenuScreen::kPaintShop);
    const float clear[4] = {0, 0, 0, 1};
    renderer->BeginScene(clear);
    menus->Process(*renderer, 1.0f / 30.0f, MenuButtons{}, false, MenuInput{});
    EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
  }
}

}  // namespace
}  // namespace brackwind
