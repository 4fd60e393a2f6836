// The menus on a real scene renderer under Xvfb, built from the converted
// menu pack fixture: BuildMenus and the message of each damaged pack, the
// main menu's carousel, its idle and back actions, its entries and return
// rows and the unlock sequence, the player count with its two-controller
// hint and the weather select; screenshots of the main menu and the player
// count, probed where the title, the item and the hint must show.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "audio/n64_mixer.h"
#include "app/menus_paint_shop.h"
#include "frontend/menus.h"
#include "frontend/race_flow.h"
#include "render/game_text.h"
#include "render/render_document.h"
#include "render/scene_renderer.h"
#include "sdl/controller_pad.h"
#include "sdl/decode_budget.h"
#include "sdl/png_io.h"
#include "sdl/refused_files.h"
#include "sdl/video_options.h"
#include "frame_shot.h"
#include "support/gpu_test.h"
#include "support/log_capture.h"
#include "support/menu_pack_fixture.h"
#include "support/paint_shop_fixture.h"
#include "support/temp_dir.h"
#include "support/menus_setup.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
constexpr float kStep = 1.0f / 30.0f;
constexpr int kW = 640;
constexpr int kH = 480;

class MenusTest : public test::GpuTest {
 protected:
  static void SetUpTestSuite() {
    GpuTest::SetUpTestSuite();
    window_ = OpenGpuWindow("menus test", test::GpuTestOptions(kW, kH)).release();
    ASSERT_NE(window_, nullptr);
    renderer_ = SceneRenderer::Create(*window_, false).release();
    ASSERT_NE(renderer_, nullptr);
  }
  static void TearDownTestSuite() {
    delete renderer_;
    delete window_;
    renderer_ = nullptr;
    window_ = nullptr;
    GpuTest::TearDownTestSuite();
  }
  void TearDown() override {
    gameText_.reset();
    GpuTest::TearDown();
  }

  // Writes the pack and builds the menus from it; `paintShop` adds the
  // paint shop's cartridge data, which the data screens draw with.
  std::unique_ptr<Menus> Build(const test::MenuPackFixture& fixture, std::string_view pack = "default",
                               bool paintShop = false) {
    const fs::path d = fixture.Write(dir_.path(), pack);
    if (paintShop) {
      paintTables_.emplace(test::PaintShopCartridgeTables());
      test::WritePaintShopCartridge(d);
    }
    gameText_ = GameText::Load(PackTreeRoot(d.parent_path().parent_path()), "en-us");
    MenusSetup setup = test::FixtureMenusSetup(d, dir_.path(), settings_);
    if (settingsPath_) setup.settingsPath = *settingsPath_;
    setup.assetPack = std::string(pack);
    setup.packMetadata = fixture.packJson;
    if (decodeBytes_) setup.decodeBytes = *decodeBytes_;
    if (afterWrite_) afterWrite_(d);
    return BuildMenus(*renderer_, setup);
  }

  // One game step with the given first-player buttons; returns the action.
  MenuAction Step(Menus& menus, PlayerMenuButtons first = {}, bool twoControllers = false, MenuInput input = {}) {
    MenuButtons buttons;
    buttons.players[0] = first;
    const float clear[4] = {0, 0, 0, 1};
    renderer_->BeginScene(clear);
    return menus.Process(*renderer_, kStep, buttons, twoControllers, input);
  }
  // Steps without input until an action or a screen change, at most n steps.
  MenuAction Idle(Menus& menus, int n, bool twoControllers = false) {
    const MenuScreen screen = menus.CurrentScreen();
    for (int i = 0; i < n; ++i) {
      const MenuAction action = Step(menus, {}, twoControllers);
      if (action != MenuAction::kNone || menus.CurrentScreen() != screen) return action;
    }
    return MenuAction::kNone;
  }

  static PlayerMenuButtons Pressed(std::function<void(PlayerMenuButtons&)> set) {
    PlayerMenuButtons b;
    set(b);
    b.active = true;
    return b;
  }
  static PlayerMenuButtons Left() { return Pressed([](auto& b) { b.left = true; }); }
  static PlayerMenuButtons Right() { return Pressed([](auto& b) { b.right = true; }); }
  static PlayerMenuButtons Select() { return Pressed([](auto& b) { b.select = true; }); }
  static PlayerMenuButtons Back() { return Pressed([](auto& b) { b.back = true; }); }
  static PlayerMenuButtons Up() { return Pressed([](auto& b) { b.up = true; }); }
  static PlayerMenuButtons Down() { return Pressed([](auto& b) { b.down = true; }); }

  // Moves the main menu's carousel to `row` by right presses and confirms it.
  void ChooseMainRow(Menus& menus, int32_t row) {
    Idle(menus, 10);
    while (menus.Scene().ShownRow() != row) {
      Step(menus, Right());
      Idle(menus, 16);
    }
    Step(menus, Select());
    Idle(menus, 12);
  }

  static inline GpuWindow* window_ = nullptr;
  static inline SceneRenderer* renderer_ = nullptr;
  test::TempDir dir_{"menus"};
  GameConfig settings_;
  std::unique_ptr<GameText> gameText_;
  std::optional<ScopedCartridgeTables> paintTables_;
  std::optional<fs::path> settingsPath_;  // Build's settings file, when not the default
  std::optional<uint64_t> decodeBytes_;   // Build's decode budget, when not the game's
  std::function<void(const fs::path& d)> afterWrite_;  // changes the written pack before Build reads it
};

TEST_F(MenusTest, BuildsFromThePackWithTheTrackCarAndSeasonData) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  EXPECT_EQ(menus->mainMenu.Items().size(), 7u);
  EXPECT_EQ(menus->mainMenu.Items()[5].name, "LOAD/SAVE");
  EXPECT_EQ(menus->playerCountScreen.Items().size(), 2u);
  EXPECT_EQ(menus->weatherScreen.Items().size(), 5u);
  ASSERT_EQ(menus->trackItems.size(), 19u);
  EXPECT_EQ(menus->trackCount, 15);
  EXPECT_EQ(menus->trackItems[9].name, "MIRROR 5");
  EXPECT_EQ(menus->trackItems[10].name, "Race Track");
  EXPECT_EQ(menus->trackItems[15].name, "LOAD DATA");
  EXPECT_EQ(menus->trackItems[16].name, "RESET ROUND");
  // The race track has its menu model and file; the bonus track neither.
  EXPECT_FALSE(menus->trackItems[10].showCoin);
  EXPECT_NE(menus->trackItems[10].model, nullptr);
  EXPECT_TRUE(menus->trackItems[12].showCoin);
  EXPECT_TRUE(menus->trackItems[14].showCoin);
  EXPECT_EQ(menus->trackItems[11].flags, uint32_t{MenuItemFlag::Mirrored});
  ASSERT_EQ(menus->trackExists.size(), 15u);
  EXPECT_TRUE(menus->trackExists[10]);
  EXPECT_TRUE(menus->trackExists[11]);
  EXPECT_FALSE(menus->trackExists[12]);
  // Thirteen cars of the table and the three PC-only cars, which have no
  // model in this pack.
  ASSERT_EQ(menus->cars.size(), 16u);
  for (int32_t n = 13; n < 16; ++n) {
    const std::optional<size_t> at = menus->CarPosition(n);
    ASSERT_TRUE(at);
    EXPECT_FALSE(menus->cars[*at].exists);
    EXPECT_FALSE(menus->cars[*at].championshipCar);
  }
  EXPECT_EQ(menus->CarPath(0), menus->menuAssetDirectory / "cars/type-ce/model.gltf");
  EXPECT_EQ(menus->CarPath(12), menus->menuAssetDirectory / "cars/beach-ball/model.gltf");
  EXPECT_FALSE(menus->CarPath(16));
  EXPECT_EQ(menus->seasons.size(), 6u);
  EXPECT_EQ(menus->seasons[0].raceCount, 3);
  EXPECT_EQ(menus->weatherNames.size(), 5u);
  EXPECT_EQ(menus->mainMenu.settings.title, "HEXFIELD RALLY");
  EXPECT_TRUE(menus->milesPerHour);  // region usa
}

// In the PC game's pack the cars' models are its own, by their codes.
TEST_F(MenusTest, PcPackTakesCarModelsFromItsCarsDirectory) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture(), "hale");
  ASSERT_NE(menus, nullptr);
  const fs::path root = menus->menuAssetDirectory.parent_path().parent_path();
  EXPECT_EQ(menus->CarPath(0), root / "cars/ce.gltf");
  EXPECT_EQ(menus->CarPath(9), root / "cars/hm.gltf");
  EXPECT_EQ(menus->CarPath(15), root / "cars/mn.gltf");
}

// A Japanese cartridge import lends its model of a PC-only car; a car the
// table already has stays as the table gives it.
TEST_F(MenusTest, PcOnlyCarsBorrowAJapaneseModelAndKeepTheTablesOwn) {
  test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  fixture.region = "jpn";
  nlohmann::json car = fixture.menus["cars"][0];
  car["name"] = "TYPE-TR";
  car["directory"] = "cars/type-tr";
  fixture.menus["cars"].push_back(car);
  const fs::path d = fixture.Write(dir_.path());
  test::WriteFile(d / "cars/type-pj/model.gltf", test::MenuBoxGltf({200, 0, 0}, 100, 100, 100));
  std::unique_ptr<Menus> menus = Build(fixture);
  ASSERT_NE(menus, nullptr);
  ASSERT_EQ(menus->cars.size(), 16u);
  const MenuCar& pj = menus->cars[*menus->CarPosition(13)];
  EXPECT_TRUE(pj.exists);
  EXPECT_FALSE(pj.championshipCar);
  EXPECT_EQ(fs::path(pj.directory).filename(), "type-pj");
  // The pack has no aliases, so its asset tree is the pack itself.
  EXPECT_TRUE(fs::path(pj.directory).is_absolute());
  EXPECT_EQ(pj.modelPath, d / "cars/type-pj/model.gltf");
  const MenuCar& tr = menus->cars[*menus->CarPosition(14)];
  EXPECT_TRUE(tr.championshipCar);
  EXPECT_EQ(*menus->CarPosition(14), 13u);
  const MenuCar& mn = menus->cars[*menus->CarPosition(15)];
  EXPECT_FALSE(mn.exists);
  EXPECT_EQ(mn.modelPath, d.parent_path().parent_path() / "cars/mn.gltf");
}

TEST_F(MenusTest, ModelCacheLoadsAPathOnce) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  const PackEntry path = menus->menuAssets / "menu-items/main/arcade.gltf";
  SceneModel* model = menus->Scene().LoadModel(*renderer_, path);
  EXPECT_EQ(model, menus->mainMenu.Items()[1].model);
  EXPECT_EQ(menus->Scene().LoadModel(*renderer_, path), model);
  // A path that fails stays in the cache without a model and is tried again.
  const PackEntry late = menus->menuAssets / "late.gltf";
  EXPECT_EQ(menus->Scene().LoadModel(*renderer_, late), nullptr);
  test::WriteFile(menus->menuAssetDirectory / "late.gltf", test::MenuBoxGltf({1, 2, 3}, 10, 10, 10));
  EXPECT_NE(menus->Scene().LoadModel(*renderer_, late), nullptr);
}

// The menus' start-up holds what it decodes together (pictures and
// models) to one budget: the pack's own at its edge builds, a byte less
// refuses the file that passes it by name. A main-menu model is held to
// what a menu's model may draw.
TEST_F(MenusTest, WhatTheMenusDecodeTogetherIsHeldToTheirBudget) {
  const test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  uint64_t own = 0;
  {
    DecodeBudget measure(UINT64_MAX, "the test");
    ASSERT_NE(Build(fixture), nullptr);
    own = measure.spent();
  }
  // The texts the test loads beside the menus are read before the menus'
  // budget opens: what they hold is not the menus' own.
  {
    DecodeBudget texts(UINT64_MAX, "the texts");
    const fs::path d = fixture.Write(dir_.path(), "default");
    gameText_ = GameText::Load(PackTreeRoot(d.parent_path().parent_path()), "en-us");
    ASSERT_LT(texts.spent(), own);
    own -= texts.spent();
  }
  ASSERT_GT(own, 0u);
  (void)TakeRefusedFiles();
  decodeBytes_ = own;
  EXPECT_NE(Build(fixture), nullptr);
  EXPECT_TRUE(TakeRefusedFiles().empty());
  decodeBytes_ = own - 1;
  EXPECT_EQ(Build(fixture), nullptr);
  std::vector<fs::path> refused = TakeRefusedFiles();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(RefusalReason(refused[0]).find("the menus would take " + SizeText(own) + ", past the budget of " +
                                           SizeText(own - 1)),
            std::string::npos)
      << refused[0] << ": " << RefusalReason(refused[0]);

  decodeBytes_.reset();
  const std::vector<std::pair<uint64_t, bool>> primitives = {{kMenuModelLimits.primitives, true},
                                                             {kMenuModelLimits.primitives + 1, false}};
  for (const auto& [count, builds] : primitives) {
    SCOPED_TRACE(count);
    afterWrite_ = [count](const fs::path& d) {
      nlohmann::json box = nlohmann::json::parse(test::MenuBoxGltf({1, 2, 3}, 10, 10, 10));
      auto& list = box["meshes"][0]["primitives"];
      while (list.size() < count) list.push_back(list[0]);
      test::WriteFile(d / "menu-items" / "main" / "arcade.gltf", box.dump());
    };
    EXPECT_EQ(Build(fixture) != nullptr, builds);
    refused = TakeRefusedFiles();
    if (builds) continue;
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].filename(), "arcade.gltf");
    EXPECT_NE(RefusalReason(refused[0]).find("primitives, more than the 256 a menu's model may have"),
              std::string::npos)
        << RefusalReason(refused[0]);
  }
}

TEST_F(MenusTest, WithoutItsOwnTitleImageTheTitleBarShowsTwice) {
  test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  fixture.omit.insert("n64/base/data/g_MainMenuTitleTextureDesc.png");
  std::unique_ptr<Menus> menus = Build(fixture);
  ASSERT_NE(menus, nullptr);
  ASSERT_NE(menus->Scene().TitleTexture(), nullptr);
  EXPECT_EQ(menus->Scene().TitleTexture()->Height(), menus->Scene().TitleBarTexture()->Height());
  EXPECT_NE(menus->Scene().TitleTexture(), menus->Scene().TitleBarTexture());
}

// Each damaged pack: BuildMenus gives nothing and logs why. (The table's
// own checks, case by case, are in menu_table_test.)
TEST_F(MenusTest, DamagedPacksFailWithTheirMessages) {
  struct Variant {
    std::string name;
    std::function<void(test::MenuPackFixture&)> damage;
    std::vector<std::string> message;  // all parts must be in one logged line
  };
  const std::string table = "Invalid track-menu data ";
  const std::vector<Variant> variants = {
      {"twelve tracks", [](auto& f) { f.menus["tracks"].push_back(f.menus["tracks"][0]); }, {"Incomplete track menu."}},
      {"nine numTracks", [](auto& f) { f.menus["numTracks"] = 9; }, {"Incomplete track menu."}},
      {"three races", [](auto& f) { f.menus["seasons"][1]["races"].erase(3); },
       {table, "menus.json: ", "array index 3 is out of range"}},
      {"season car past the list", [](auto& f) { f.menus["seasons"][3]["cars"][1] = 14; },
       {table, "menus.json: season 3 names car number 14, which is not in the car list"}},
      {"marker index past its vertices", [](auto& f) { f.marker["triangles"][1][2] = 4; },
       {"Invalid menu data ", "marker triangle 1 uses vertex 4 of 4"}},
      {"marker index below zero", [](auto& f) { f.marker["triangles"][0][0] = -1; },
       {"Invalid menu data ", "uses vertex -1"}},
      {"lights without the menu", [](auto& f) { f.lights.erase("menu"); }, {"Invalid menu data ", "menu"}},
      {"a main-menu key missing", [](auto& f) { f.items["main"].erase("options"); },
       {"Invalid menu items in ", "main/items.json: ", "options"}},
      {"weather flags a text", [](auto& f) { f.items["weather"]["fog"]["flags"] = "8"; },
       {"Invalid menu items in ", "weather/items.json: "}},
      {"a reset item missing", [](auto& f) { f.items[""].erase("reset-to-first-year"); },
       {"Invalid menu items in ", "reset-to-first-year"}},
      {"a main-menu model missing", [](auto& f) { f.omit.insert("n64/base/menu-items/main/arcade.gltf"); }, {"arcade.gl"}},
      {"a track model missing", [](auto& f) { f.omit.insert("n64/base/menu-items/tracks/track-3.gltf"); }, {"track-3.gl"}},
      {"an arrow image missing", [](auto& f) { f.omit.insert("n64/base/data/g_ArrowRightTextureDesc.png"); },
       {"g_ArrowRightTextureDesc.png"}},
      {"the select sound missing", [](auto& f) { f.omit.insert("n64/base/segments/selectSound.wav"); },
       {"Cannot read ", "selectSound.wav"}},
      {"the fonts missing", [](auto& f) { f.omit.insert("fonts/base/fonts.json"); }, {"fonts.json"}},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    test::MenuPackFixture fixture = test::MakeMenuPackFixture();
    v.damage(fixture);
    test::LogCapture log;
    EXPECT_EQ(Build(fixture), nullptr);
    {
      bool found = false;
      for (const test::LogLine& line : log.Lines()) {
        bool all = true;
        for (const std::string& part : v.message) all = all && line.text.find(part) != std::string::npos;
        found = found || all;
      }
      EXPECT_TRUE(found) << "no line with " << v.message.back();
      if (!found) {
        for (const test::LogLine& line : log.Lines()) std::cerr << "  log: " << line.text << "\n";
      }
    }
    fs::remove_all(dir_ / "assets");
  }
}

// The options note goes beside the settings file; a settings path without a
// folder of its own names no folder, and the note stays with the other
// notes rather than in whatever folder the game was started from.
TEST_F(MenusTest, TheOptionsNoteFolderNeverComesFromTheWorkingFolder) {
  struct Case {
    fs::path settings;
    fs::path options;
  };
  for (const Case& c : {Case{dir_ / "config" / "HaleRally.ini", dir_ / "config" / "controller-pak"},
                        Case{"", dir_ / "controller-pak"}, Case{"HaleRally.ini", dir_ / "controller-pak"}}) {
    SCOPED_TRACE(c.settings.string());
    settingsPath_ = c.settings;
    std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
    ASSERT_NE(menus, nullptr);
    EXPECT_EQ(menus->pak->OptionsDirectory(), c.options);
    EXPECT_EQ(menus->pak->NotesDirectory(), dir_ / "controller-pak");
    EXPECT_TRUE(menus->pak->DirectoryFor(kOptionsNoteName).is_absolute());
  }
}

// Entering the main menu starts the menu music while the mixer holds no
// race module (fewer than eight voices), afresh and on a return alike.
TEST_F(MenusTest, EnteringTheMainMenuStartsTheMenuMusic) {
  N64MixerOwner mixer = CreateN64Mixer();
  {
    std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
    ASSERT_NE(menus, nullptr);
    int started = 0;
    menus->menuMusic = [&] { ++started; };
    mixer->state.voiceCount = 6;
    Idle(*menus, 3);
    EXPECT_EQ(started, 1) << "once on entering, not every step";
    menus->mainMenu.Reenter(ScreenEntry::kAgain);  // back from another screen, keeping the row
    Idle(*menus, 3);
    EXPECT_EQ(started, 2);
    mixer->state.voiceCount = 8;  // a race module is still loaded
    menus->mainMenu.Reenter(ScreenEntry::kAfresh);
    Idle(*menus, 3);
    EXPECT_EQ(started, 2);
  }
  DestroyN64Mixer(std::move(mixer));
}

// The screens step once per display frame: the data screen's wait of five
// 1/30 s steps after its fade lasts as long at 240 frames a second.
TEST_F(MenusTest, TheDataScreensWaitLastsAsLongAtAHighFrameRate) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture(), "default", true);
  ASSERT_NE(menus, nullptr);
  ASSERT_NE(menus->paintShop, nullptr);
  menus->dataEntry = Menus::DataEntry::kMenu;
  menus->SetScreen(MenuScreen::kDataLoadSave);
  for (int i = 0; i < 60 && menus->dataScreen.State() != DataScreenState::kMenu; ++i) Step(*menus);
  ASSERT_EQ(menus->dataScreen.State(), DataScreenState::kMenu);
  Step(*menus, Select());  // load the season
  Step(*menus);            // the fade starts
  ASSERT_EQ(menus->dataScreen.State(), DataScreenState::kFading);
  constexpr float kFast = 1.0f / 240.0f;
  int frames = 0;
  for (; frames < 400 && menus->dataScreen.State() == DataScreenState::kFading; ++frames) {
    const float clear[4] = {0, 0, 0, 1};
    renderer_->BeginScene(clear);
    menus->Process(*renderer_, kFast, MenuButtons{}, false, MenuInput{});
  }
  EXPECT_NE(menus->dataScreen.State(), DataScreenState::kFading);
  // The 0.2 s fade, then five game steps: 88 frames at 240 a second.
  EXPECT_GE(frames, 86);
  EXPECT_LE(frames, 95);
}

TEST_F(MenusTest, BackLeavesForTheIntroEvenWithTheAttractDemoOn) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  menus->mainMenu.settings.attractDemo = true;
  EXPECT_EQ(Idle(*menus, 10), MenuAction::kNone);
  // Escape on the main menu is not back, not even held with the B button.
  MenuInput escape;
  escape.escape = true;
  EXPECT_EQ(Step(*menus, Back(), false, escape), MenuAction::kNone);
  EXPECT_EQ(Idle(*menus, 12), MenuAction::kNone);
  EXPECT_EQ(Step(*menus, {}, false, escape), MenuAction::kNone);
  EXPECT_EQ(Idle(*menus, 12), MenuAction::kNone);
  Step(*menus, Back());
  EXPECT_EQ(Idle(*menus, 12), MenuAction::kIntro);
  EXPECT_EQ(menus->mainMenu.Entry(), ScreenEntry::kAfresh);
}

TEST_F(MenusTest, IdleTimeOutGoesToTheAttractDemoOnlyWhenThePackEnablesIt) {
  for (const bool attract : {false, true}) {
    SCOPED_TRACE(attract);
    test::MenuPackFixture fixture = test::MakeMenuPackFixture();
    fixture.packJson = {{"mainMenuIdleSeconds", 1.0}, {"mainMenuAttractDemo", attract}};
    std::unique_ptr<Menus> menus = Build(fixture);
    ASSERT_NE(menus, nullptr);
    EXPECT_EQ(Idle(*menus, 25), MenuAction::kNone);
    EXPECT_EQ(Idle(*menus, 20), attract ? MenuAction::kAttractDemo : MenuAction::kIntro);
    fs::remove_all(dir_ / "assets");
  }
}

TEST_F(MenusTest, NoIdleTimeOutWhenItIsZero) {
  test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  fixture.packJson = {{"mainMenuIdleSeconds", -3}};
  std::unique_ptr<Menus> menus = Build(fixture);
  ASSERT_NE(menus, nullptr);
  EXPECT_EQ(menus->mainMenu.settings.idleSeconds, 0.0f);
  EXPECT_EQ(Idle(*menus, 300), MenuAction::kNone);
}

TEST_F(MenusTest, CarouselWrapsBothWays) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  Idle(*menus, 10);
  Step(*menus, Left());
  EXPECT_EQ(menus->Scene().ShownRow(), 6);
  Idle(*menus, 16);
  Step(*menus, Right());
  EXPECT_EQ(menus->Scene().ShownRow(), 0);
}

// Arcade leads to the player count; with one controller the two-player row
// says why it cannot be chosen and refuses select; back returns to the main
// menu on the arcade row.
TEST_F(MenusTest, ArcadeToPlayerCountWithTheTwoControllerHintAndBack) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  ChooseMainRow(*menus, 1);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kPlayerCountSelect);
  EXPECT_EQ(menus->mode, Menus::kArcade);
  EXPECT_EQ(menus->PlayerCount(), 1);  // 2 chosen, but not on the car select
  Idle(*menus, 10);
  Step(*menus, Right());
  Idle(*menus, 16);
  EXPECT_EQ(menus->Scene().ShownRow(), 1);
  EXPECT_NE(menus->playerCountScreen.Items()[1].flags & MenuItemFlag::Unavailable, 0u);
  Step(*menus, Select());
  EXPECT_EQ(Idle(*menus, 12), MenuAction::kNone);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kPlayerCountSelect);
  // Escape acts as back here.
  MenuInput escape;
  escape.escape = true;
  Step(*menus, {}, false, escape);
  Idle(*menus, 12);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
  Step(*menus);
  EXPECT_EQ(menus->Scene().ShownRow(), 1);
}

// With two controllers the two-player row is chosen and the track menu
// follows; back from the practice track menu returns to the player count.
TEST_F(MenusTest, TwoPlayersChosenLeadToTheTrackMenu) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  ChooseMainRow(*menus, 3);
  EXPECT_EQ(menus->mode, Menus::kPractice);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kPlayerCountSelect);
  Idle(*menus, 10, true);
  Step(*menus, Right(), true);
  Idle(*menus, 16, true);
  EXPECT_EQ(menus->playerCountScreen.Items()[1].flags & MenuItemFlag::Unavailable, 0u);
  Step(*menus, Select(), true);
  Idle(*menus, 12, true);
  EXPECT_EQ(menus->playerCount, 2);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
  test::LogCapture log;
  Idle(*menus, 10, true);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
  EXPECT_EQ(log.Count("is not built yet"), 0u);
  Step(*menus, Back(), true);
  Idle(*menus, 12, true);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kPlayerCountSelect);
}

// The entries that lead to the track menu bring the main menu back on
// their own row: championship row 0, time attack row 2.
TEST_F(MenusTest, ReturnRowsOfChampionshipAndTimeAttack) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  ChooseMainRow(*menus, 2);
  EXPECT_EQ(menus->mode, Menus::kTimeAttack);
  EXPECT_EQ(menus->weather, 1);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
  Idle(*menus, 10);
  Step(*menus, Back());  // the time-attack track menu goes back to the main menu
  Idle(*menus, 12);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
  Step(*menus);
  EXPECT_EQ(menus->Scene().ShownRow(), 2);
  // Championship: the season's next race, mirrored on odd completions.
  menus->season1.season = 1;
  menus->season1.race = 2;
  menus->season1.completionCount = 1;
  Idle(*menus, 10);
  Step(*menus, Left());
  Idle(*menus, 16);
  Step(*menus, Left());
  Idle(*menus, 16);
  ASSERT_EQ(menus->Scene().ShownRow(), 0);
  Step(*menus, Select());
  Idle(*menus, 12);
  EXPECT_EQ(menus->mode, Menus::kChampionship);
  EXPECT_EQ(menus->playerCount, 1);
  const SeasonRace& race = menus->seasons[1].races[2];
  EXPECT_EQ(menus->track, race.track < 5 ? race.track + 5 : race.track - 5);
  EXPECT_EQ(menus->weather, race.weather);
  // The track menu opens on the race's track; back returns to row 0.
  Step(*menus);
  EXPECT_EQ(menus->Scene().ShownRow(), menus->track);
  Idle(*menus, 10);
  Step(*menus, Back());
  Idle(*menus, 12);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
  Step(*menus);
  EXPECT_EQ(menus->Scene().ShownRow(), 0);
}

TEST_F(MenusTest, UnlockSequenceCountsOnlyUnbrokenPresses) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  const std::span<const uint16_t> sequence = GamewinUnlockSequence();
  ASSERT_EQ(sequence.size(), 10u);
  auto press = [&](uint16_t mask) {
    PlayerMenuButtons b;
    b.held = mask;
    b.active = true;
    Step(*menus, b);
    Step(*menus);  // released
  };
  // Nine right, one wrong: nothing. A wrong press that is the first element
  // starts a new attempt.
  for (size_t i = 0; i < 9; ++i) press(sequence[i]);
  press(pad_bits::kA | pad_bits::kB);
  EXPECT_FALSE(menus->gamewinUnlocked);
  for (size_t i = 0; i < 5; ++i) press(sequence[i]);
  press(sequence[0]);
  EXPECT_EQ(menus->mainMenu.UnlockProgress(), 1u);
  test::LogCapture log;
  for (size_t i = 1; i < 10; ++i) press(sequence[i]);
  EXPECT_TRUE(menus->gamewinUnlocked);
  EXPECT_EQ(menus->mainMenu.UnlockProgress(), 0u);
  EXPECT_EQ(log.Count("Unlocking GAMEWIN track selection."), 1u);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);  // the carousel never moved on
  EXPECT_EQ(menus->Scene().ShownRow(), 0);
}

// With two players sunny cannot be chosen and a remembered sunny starts on
// fog; a confirm stores the weather and moves on to the car select.
TEST_F(MenusTest, WeatherSelectSkipsSunnyForTwoPlayers) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  menus->weather = 0;
  menus->playerCount = 2;
  menus->SetScreen(MenuScreen::kWeatherSelect);
  Idle(*menus, 10);
  EXPECT_EQ(menus->Scene().ShownRow(), 1);
  Step(*menus, Left());  // past sunny to night
  EXPECT_EQ(menus->Scene().ShownRow(), 4);
  Idle(*menus, 16);
  Step(*menus, Select());
  Idle(*menus, 12);
  EXPECT_EQ(menus->weather, 4);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kCarSelect);
  EXPECT_EQ(menus->PlayerCount(), 2);
  // Back from the weather select returns to the track menu.
  menus->SetScreen(MenuScreen::kWeatherSelect);
  menus->playerCount = 1;
  menus->track = 2;
  Idle(*menus, 10);
  EXPECT_EQ(menus->Scene().ShownRow(), 4);
  Step(*menus, Right());  // sunny is allowed now: one player, track 2
  EXPECT_EQ(menus->Scene().ShownRow(), 0);
  Idle(*menus, 16);
  Step(*menus, Back());
  Idle(*menus, 12);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
}

using Pixel = std::array<int, 3>;

Pixel At(SDL_Surface* frame, int x, int y) {
  const uint8_t* p = static_cast<const uint8_t*>(frame->pixels) + y * frame->pitch + x * 4;
  return {p[0], p[1], p[2]};
}

// Whether any pixel of the box is near `colour`.
bool Shows(SDL_Surface* frame, int x0, int y0, int x1, int y1, std::function<bool(Pixel)> test) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (test(At(frame, x, y))) return true;
    }
  }
  return false;
}

// The fill of the layer's message boxes: grey 128 as the layer's 16-bit
// colours show it (132).
bool Grey128(Pixel p) { return std::abs(p[0] - 130) <= 3 && std::abs(p[1] - 130) <= 3 && std::abs(p[2] - 130) <= 3; }

TEST_F(MenusTest, ScreenshotsOfTheMainMenuAndThePlayerCount) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  // The first frame is all wipe: black from edge to edge.
  Step(*menus);
  SDL_Surface* frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-first-frame.png");
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(Shows(frame, 0, 0, kW, kH, [](Pixel p) { return p[0] > 8 || p[1] > 8 || p[2] > 8; }));
  SDL_DestroySurface(frame);
  Idle(*menus, 20);
  frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-main-menu.png");
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->w, kW);
  // The title panel (red bar at 50..610 x 28..92) and the title text in the
  // red-to-yellow gradient across it.
  EXPECT_TRUE(Shows(frame, 60, 40, 580, 80, [](Pixel p) { return p[0] > 130 && p[1] < 60 && p[2] < 60; }));
  EXPECT_TRUE(Shows(frame, 200, 50, 440, 80, [](Pixel p) { return p[0] > 200 && p[1] > 150 && p[2] < 80; }));
  // The championship item's box on the turntable, in its colour.
  const std::array<uint8_t, 3> c = test::MenuItemColour("championship");
  EXPECT_TRUE(Shows(frame, 200, 180, 440, 420, [&c](Pixel p) {
    return std::abs(p[0] - c[0]) < 30 && std::abs(p[1] - c[1]) < 30 && std::abs(p[2] - c[2]) < 30;
  }));
  // The white turntable and the footer's white text.
  EXPECT_TRUE(Shows(frame, 200, 330, 440, 420, [](Pixel p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }));
  EXPECT_TRUE(Shows(frame, 230, 440, 420, 460, [](Pixel p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }));
  SDL_DestroySurface(frame);

  ChooseMainRow(*menus, 1);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kPlayerCountSelect);
  Idle(*menus, 10);
  Step(*menus, Right());
  Idle(*menus, 20);
  frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-player-count.png");
  ASSERT_NE(frame, nullptr);
  // The shade box over the item (180..460 x 202..322) darkens the white
  // turntable, and the hint's text, red at this size, sits in it.
  EXPECT_TRUE(Shows(frame, 170, 215, 470, 280, [](Pixel p) { return p[0] > 150 && p[1] < 90 && p[2] < 60; }));
  EXPECT_FALSE(Shows(frame, 200, 290, 440, 318, [](Pixel p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }));
  EXPECT_TRUE(Shows(frame, 200, 330, 440, 360, [](Pixel p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }));
  SDL_DestroySurface(frame);
}

// Every kind of row on screen: the coin (gold, and grey when disabled), a
// mirrored model, a model that faces front, a name without model, and an
// empty list. The validation layer watches the draws; the coin and the
// name are probed.
TEST_F(MenusTest, ChoiceListDrawsEveryKindOfRow) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  MenuScene& scene = menus->Scene();
  SceneModel* box = menus->mainMenu.Items()[0].model;
  std::vector<MenuItem> items = {
      {"COIN", 0, nullptr, true, false},
      {"GREY COIN", MenuItemFlag::Disabled, nullptr, true, false},
      {"MIRRORED", MenuItemFlag::Mirrored, box, false, false},
      {"FRONT", MenuItemFlag::FaceFront, box, false, false},
      {"NAME ONLY", 0, nullptr, false, false},
  };
  int32_t selected = 0;
  ChoiceList list;
  list.title = "ROWS";
  list.items = items;
  list.selected = &selected;
  list.environmentColour = {0, 0, 90};
  scene.ResetScreen();
  const float clear[4] = {0, 0, 0, 1};
  auto frame = [&](PlayerMenuButtons b) {
    renderer_->BeginScene(clear);
    const std::array<PlayerMenuButtons, 1> buttons{b};
    scene.RunChoiceList(*renderer_, kStep, buttons, list);
  };
  auto settle = [&] {
    for (int i = 0; i < 20; ++i) frame({});
  };
  auto gold = [](Pixel p) { return p[0] > 150 && p[1] > 90 && p[2] < 60 && p[0] > p[2] + 100; };
  settle();
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    ASSERT_EQ(scene.ShownRow(), row);
    SDL_Surface* shot = test::ShotInFolder(*renderer_, dir_.path(), "menus-row-" + std::to_string(row) + ".png");
    ASSERT_NE(shot, nullptr);
    const bool coin = Shows(shot, 250, 180, 390, 330, gold);  // below the label
    EXPECT_EQ(coin, row == 0);
    if (row == 4) {
      // The name in white where the model would stand.
      EXPECT_TRUE(Shows(shot, 220, 240, 420, 290, [](Pixel p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }));
    }
    SDL_DestroySurface(shot);
    frame(Right());
    settle();
  }
  // A list without rows still draws its background, title and footer.
  items.clear();
  list.items = items;
  settle();
  SDL_Surface* shot = test::ShotInFolder(*renderer_, dir_.path(), "menus-empty-list.png");
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(Shows(shot, 230, 440, 420, 460, [](Pixel p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }));
  SDL_DestroySurface(shot);
}

TEST(MenusSettingsTest, MainMenuSettingsOfThePackMetadata) {
  struct Row {
    nlohmann::json metadata;
    std::string title;
    float idle;
    bool attract;
    bool warned;
  };
  const Row rows[] = {
      {nlohmann::json::object(), "HEXFIELD RALLY", 20.0f, false, false},
      {{{"mainMenuTitle", "MY RALLY"}, {"mainMenuIdleSeconds", 5000}, {"mainMenuAttractDemo", true}}, "MY RALLY",
       3600.0f, true, false},
      {{{"mainMenuIdleSeconds", -3}}, "HEXFIELD RALLY", 0.0f, false, false},
      {{{"mainMenuIdleSeconds", 7.5}}, "HEXFIELD RALLY", 7.5f, false, false},
      {{{"mainMenuTitle", 12}, {"mainMenuIdleSeconds", 5}, {"mainMenuAttractDemo", true}}, "HEXFIELD RALLY", 20.0f,
       false, true},
      {{{"mainMenuTitle", "KEPT"}, {"mainMenuIdleSeconds", "5"}, {"mainMenuAttractDemo", true}}, "KEPT", 20.0f, false,
       true},
      {{{"mainMenuIdleSeconds", 9}, {"mainMenuAttractDemo", 1}}, "HEXFIELD RALLY", 9.0f, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.metadata.dump());
    Menus menus(nullptr);
    test::LogCapture log;
    ReadMainMenuSettings(menus.mainMenu.settings, row.metadata);
    EXPECT_EQ(menus.mainMenu.settings.title, row.title);
    EXPECT_EQ(menus.mainMenu.settings.idleSeconds, row.idle);
    EXPECT_EQ(menus.mainMenu.settings.attractDemo, row.attract);
    EXPECT_EQ(log.Count("Invalid asset-pack menu settings."), row.warned ? 1u : 0u);
  }
}

// A non-finite idle time keeps 20 s. JSON has no such numbers, so the
// document is made in memory.
TEST(MenusSettingsTest, NonFiniteIdleTimeKeepsTheDefault) {
  Menus menus(nullptr);
  ReadMainMenuSettings(menus.mainMenu.settings, {{"mainMenuIdleSeconds", std::nan("")}});
  EXPECT_EQ(menus.mainMenu.settings.idleSeconds, 20.0f);
  ReadMainMenuSettings(menus.mainMenu.settings, {{"mainMenuIdleSeconds", INFINITY}});
  EXPECT_EQ(menus.mainMenu.settings.idleSeconds, 20.0f);
}


// The options screen: the two levels clamp, the unit toggles into the
// settings, an options-model row is saved to the settings file at once, and
// leaving writes the options note and asks the loop to apply the settings
// (or to restart the game for a row that needs it).
TEST_F(MenusTest, OptionsScreenChangesSettingsAndLeavesWithTheirAction) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  ASSERT_NE(menus->options.Model(), nullptr);
  ASSERT_EQ(menus->options.FirstModelRow(), 7);  // usa: save and load configuration, credits
  EXPECT_EQ(menus->options.Items().size(), 7u + 21u);
  EXPECT_EQ(menus->options.Items()[5].name, "Load Configuration");
  EXPECT_EQ(menus->options.Items()[6].name, "CREDITS");
  menus->OpenOptions();
  Idle(*menus, 12);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kOptions);
  EXPECT_EQ(menus->options.Items()[0].name, "BGM Volume: 10");
  EXPECT_EQ(menus->options.Items()[9].name, "Music: N64");

  // BGM: up at 10 keeps 10, down gives 9.
  Step(*menus, Up());
  Idle(*menus, 4);
  EXPECT_EQ(menus->bgmLevel, 10);
  Step(*menus, Down());
  Idle(*menus, 4);
  EXPECT_EQ(menus->bgmLevel, 9);
  // The unit: confirm on its row toggles it and saves it.
  menus->Scene().SelectRow(2);
  Idle(*menus, 16);
  Step(*menus, Select());
  Idle(*menus, 4);
  EXPECT_FALSE(menus->milesPerHour);
  EXPECT_EQ(GetIniString(settings_, "Game", "Units"), "kph");

  // Music (the third model row): right away in the settings file.
  menus->Scene().SelectRow(9);
  Idle(*menus, 16);
  ASSERT_EQ(menus->Scene().ShownRow(), 9);
  Step(*menus, Up());
  Idle(*menus, 4);
  EXPECT_EQ(GetIniString(settings_, "Game", "Music"), "CD");
  EXPECT_NE(test::ReadFile(dir_ / "HaleRally.ini").find("Music=CD"), std::string::npos);
  Idle(*menus, 10);
  EXPECT_EQ(menus->options.Items()[9].name, "Music: PC");
  SDL_Surface* frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-options.png");
  ASSERT_NE(frame, nullptr);
  // The row's hint sits above the turntable in white.
  EXPECT_TRUE(Shows(frame, 100, 160, 540, 200, [](Pixel p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }));
  SDL_DestroySurface(frame);

  // Leaving: the options note holds the new levels and unit; Music does not
  // restart the game, so the loop applies the settings.
  Step(*menus, Back());
  MenuAction action = menus->Action();
  for (int i = 0; i < 20 && action == MenuAction::kNone && menus->CurrentScreen() == MenuScreen::kOptions; ++i) {
    action = Step(*menus);
  }
  EXPECT_EQ(action, MenuAction::kApplySettings);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
  const auto note = menus->pak->ReadNote(kOptionsNoteName);
  ASSERT_TRUE(note);
  EXPECT_EQ((*note)[3], 9);
  EXPECT_EQ((*note)[11], 0);

  // Second visit: a row that restarts the game (Sound effects).
  menus->OpenOptions();
  Idle(*menus, 12);
  EXPECT_EQ(menus->Scene().ShownRow(), 0);  // a fresh visit starts at row 0
  menus->Scene().SelectRow(10);
  Idle(*menus, 16);
  Step(*menus, Up());
  Idle(*menus, 4);
  EXPECT_EQ(GetIniString(settings_, "Game", "SoundEffects"), "N64");
  Step(*menus, Back());
  action = menus->Action();
  for (int i = 0; i < 20 && action == MenuAction::kNone && menus->CurrentScreen() == MenuScreen::kOptions; ++i) {
    action = Step(*menus);
  }
  EXPECT_EQ(action, MenuAction::kReinitialise);
}

// A settings file that cannot be written: the change is undone and the
// row's hint says so.
TEST_F(MenusTest, OptionsScreenUndoesAChangeItCannotSave) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  test::WriteFile(dir_ / "file", "x");
  menus->settingsPath = dir_ / "file" / "HaleRally.ini";
  menus->OpenOptions();
  Idle(*menus, 12);
  menus->Scene().SelectRow(9);
  Idle(*menus, 16);
  Step(*menus, Up());
  Idle(*menus, 4);
  EXPECT_FALSE(GetIniString(settings_, "Game", "Music"));
  EXPECT_TRUE(menus->options.SettingsSaveFailed());
  // The SFX level cannot be saved either: it keeps its value.
  menus->Scene().SelectRow(1);
  Idle(*menus, 16);
  const int32_t sfx = menus->sfxLevel;
  Step(*menus, Down());
  Idle(*menus, 4);
  EXPECT_EQ(menus->sfxLevel, sfx);
  Step(*menus, Back());
  MenuAction action = menus->Action();
  for (int i = 0; i < 20 && action == MenuAction::kNone && menus->CurrentScreen() == MenuScreen::kOptions; ++i) {
    action = Step(*menus);
  }
  EXPECT_EQ(action, MenuAction::kNone);
}


// The controller screen from the options: entry picks the row of the stored
// preset (case aside) or else of the player's layout; confirming writes the
// preset and, for the console layouts, the player's layout.
TEST_F(MenusTest, ControllerScreenWritesThePreset) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  ASSERT_EQ(menus->controllerScreen.Items().size(), 7u);
  EXPECT_EQ(menus->controllerScreen.Items()[4].name, "Steering Wheel");
  EXPECT_EQ(ControllerPresetName(2), "TypeC");
  EXPECT_EQ(ControllerPresetName(5), "Default");
  menus->season1.controllerLayout = 7;
  menus->OpenOptions();
  Idle(*menus, 12);
  menus->Scene().SelectRow(3);
  Idle(*menus, 16);
  Step(*menus, Select());
  Idle(*menus, 20);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kControllerConfig);
  Idle(*menus, 12);
  EXPECT_EQ(menus->controllerScreen.Row(), 4);  // layout 7 clamps to the wheel
  // TYPE C: the preset and the layout.
  menus->Scene().SelectRow(2);
  Idle(*menus, 16);
  SDL_Surface* frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-controller.png");
  ASSERT_NE(frame, nullptr);
  // The layout picture (white where its red is) and the white labels.
  EXPECT_TRUE(Shows(frame, 222, 170, 430, 266, [](Pixel p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }));
  SDL_DestroySurface(frame);
  Step(*menus, Select());
  Idle(*menus, 20);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kOptions);
  EXPECT_EQ(menus->season1.controllerLayout, 2);
  EXPECT_EQ(GetIniString(settings_, "Controls", "Preset"), "TypeC");
  EXPECT_NE(test::ReadFile(dir_ / "HaleRally.ini").find("Preset=TypeC"), std::string::npos);
  Idle(*menus, 12);
  EXPECT_EQ(menus->Scene().ShownRow(), 3);  // the options keep their row

  // A stored "kart" picks row 6; DEFAULT keeps the player's layout.
  SetIniValue(settings_, "Controls", "Preset", "kart");
  Step(*menus, Select());
  Idle(*menus, 32);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kControllerConfig);
  Step(*menus);  // the screen's entry
  EXPECT_EQ(menus->controllerScreen.Row(), 6);
  Idle(*menus, 12);
  frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-controller-kart.png");
  SDL_DestroySurface(frame);
  menus->Scene().SelectRow(5);
  Idle(*menus, 16);
  Step(*menus, Select());
  Idle(*menus, 20);
  EXPECT_EQ(GetIniString(settings_, "Controls", "Preset"), "Default");
  EXPECT_EQ(menus->season1.controllerLayout, 2);
}


// The data screen from the main menu: saving the season over a stored note
// asks first and keeps the note's other bytes; cancelling writes nothing;
// a store without room reports it and writes nothing; the options are saved
// without asking.
TEST_F(MenusTest, DataScreenAsksBeforeOverwritingAndReportsAFullStore) {
  test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  fixture.strings["n64.saveLoad.confirmOverwrite"] = "OVERWRITE THE\nSAVED DATA?";
  fixture.strings["n64.saveLoad.seasonSaved"] = "SEASON SAVED";
  fixture.strings["sdl.saveLoad.seasonPagesFull"] = "NOT ENOUGH\nFREE PAGES";
  fixture.strings["sdl.saveLoad.noGhostCar"] = "NO GHOST CAR\nTO SAVE YET.";
  std::unique_ptr<Menus> menus = Build(fixture, "default", true);
  ASSERT_NE(menus->paintShop, nullptr);
  ASSERT_NE(menus, nullptr);
  // A stored season note with a byte of its own outside the layout.
  std::vector<uint8_t> stored(512, 0);
  EncodeSeasonNote(SeasonData{}, std::span<uint8_t, 512>(stored.data(), 512));
  stored[300] = 0x5C;
  ASSERT_TRUE(menus->pak->WriteNote(kSeasonNoteName, stored));
  menus->season1.points[0] = 7;

  auto runUntilState = [&](DataScreenState state, PlayerMenuButtons press = {}) {
    for (int i = 0; i < 60 && menus->dataScreen.State() != state; ++i) Step(*menus, press);
    return menus->dataScreen.State();
  };
  menus->dataEntry = Menus::DataEntry::kMenu;
  menus->SetScreen(MenuScreen::kDataLoadSave);
  ASSERT_EQ(runUntilState(DataScreenState::kMenu), DataScreenState::kMenu);
  Step(*menus, Down());  // SAVE SEASON DATA
  EXPECT_EQ(menus->dataScreen.Row(), 1);
  Step(*menus, Select());
  ASSERT_EQ(runUntilState(DataScreenState::kConfirmOverwrite), DataScreenState::kConfirmOverwrite);  // the question
  Idle(*menus, 2);
  SDL_Surface* frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-data-overwrite.png");
  ASSERT_NE(frame, nullptr);
  // The question's light text on the layer's grey box, and its white OK beside it.
  EXPECT_TRUE(Shows(frame, 230, 205, 420, 260, [](Pixel p) { return p[0] > 200 && p[1] > 200; }));
  EXPECT_TRUE(Shows(frame, 215, 203, 225, 210, Grey128));
  EXPECT_TRUE(Shows(frame, 240, 265, 290, 290, [](Pixel p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }));
  SDL_DestroySurface(frame);
  // Cancel: nothing written, back at the menu.
  Step(*menus, Back());
  ASSERT_EQ(runUntilState(DataScreenState::kMenu), DataScreenState::kMenu);
  EXPECT_EQ(menus->pak->ReadNote(kSeasonNoteName), stored);
  // Again, and yes.
  Step(*menus, Select());
  ASSERT_EQ(runUntilState(DataScreenState::kConfirmOverwrite), DataScreenState::kConfirmOverwrite);
  Step(*menus, Select());
  ASSERT_EQ(runUntilState(DataScreenState::kShowDone), DataScreenState::kShowDone);
  EXPECT_EQ(menus->dataScreen.Error(), NoteError::kNone);
  const auto written = menus->pak->ReadNote(kSeasonNoteName);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)[300], 0x5C);
  EXPECT_EQ((*written)[31], 7);
  Step(*menus, Select());
  ASSERT_EQ(runUntilState(DataScreenState::kMenu), DataScreenState::kMenu);

  // Options: saved without a question, even over a stored options note.
  ASSERT_TRUE(menus->pak->WriteNote(kOptionsNoteName, std::vector<uint8_t>(256, 0)));
  Step(*menus, Down());
  Step(*menus, Down());
  Step(*menus, Down());
  Step(*menus, Down());
  EXPECT_EQ(menus->dataScreen.Row(), 5);
  Step(*menus, Select());
  bool asked = false;
  for (int i = 0; i < 60 && menus->dataScreen.State() != DataScreenState::kShowDone; ++i) {
    Step(*menus);
    asked = asked || menus->dataScreen.State() == DataScreenState::kConfirmOverwrite;
  }
  ASSERT_EQ(menus->dataScreen.State(), DataScreenState::kShowDone);
  EXPECT_FALSE(asked);
  const auto options = menus->pak->ReadNote(kOptionsNoteName);
  ASSERT_TRUE(options);
  EXPECT_EQ((*options)[3], menus->bgmLevel);
  Step(*menus, Select());
  ASSERT_EQ(runUntilState(DataScreenState::kMenu), DataScreenState::kMenu);

  // A full store: the season cannot be saved anew.
  ASSERT_TRUE(menus->pak->DeleteNote(kSeasonNoteName));
  for (int i = 0; menus->pak->FreeBytes() >= 512; ++i) {
    ASSERT_TRUE(menus->pak->WriteNote("FILLER " + std::to_string(i), std::vector<uint8_t>(8192, 1)));
  }
  Step(*menus, Up());
  Step(*menus, Up());
  Step(*menus, Up());
  Step(*menus, Up());
  EXPECT_EQ(menus->dataScreen.Row(), 1);
  Step(*menus, Select());
  ASSERT_EQ(runUntilState(DataScreenState::kShowError), DataScreenState::kShowError);
  EXPECT_EQ(menus->dataScreen.Error(), NoteError::kStoreFull);
  EXPECT_FALSE(menus->pak->ReadNote(kSeasonNoteName));
  Idle(*menus, 2);
  frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-data-full.png");
  ASSERT_NE(frame, nullptr);
  // The message's two short lines in light text at the top of the layer's
  // grey box (a missing text would show its long key past them), the box
  // hiding the list under its lower part, and the footer still there.
  const auto light = [](Pixel p) { return p[0] > 200 && p[1] > 200; };
  EXPECT_TRUE(Shows(frame, 178, 172, 335, 222, light));
  EXPECT_FALSE(Shows(frame, 345, 172, 465, 222, light));
  EXPECT_FALSE(Shows(frame, 180, 240, 460, 335, [](Pixel p) { return !Grey128(p); }));
  EXPECT_TRUE(Shows(frame, 230, 432, 320, 456, [](Pixel p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }));
  SDL_DestroySurface(frame);
  Step(*menus, Select());
  ASSERT_EQ(runUntilState(DataScreenState::kMenu), DataScreenState::kMenu);
  EXPECT_EQ(menus->dataScreen.Error(), NoteError::kNone);

  // No ghost kept in this run: saving one says so, with nothing asked and
  // nothing left in the store's folder.
  ASSERT_LE(menus->ghostLength, 8);
  Step(*menus, Down());
  Step(*menus, Down());
  EXPECT_EQ(menus->dataScreen.Row(), 3);
  Step(*menus, Select());
  bool askedForGhost = false;
  for (int i = 0; i < 60 && menus->dataScreen.State() != DataScreenState::kShowError; ++i) {
    Step(*menus);
    askedForGhost = askedForGhost || menus->dataScreen.State() == DataScreenState::kConfirmOverwrite;
  }
  ASSERT_EQ(menus->dataScreen.State(), DataScreenState::kShowError);
  EXPECT_FALSE(askedForGhost);
  EXPECT_EQ(menus->dataScreen.Error(), NoteError::kNoGhost);
  EXPECT_FALSE(fs::exists(menus->pak->NotesDirectory() / (std::string(kGhostNoteName) + ".lock")));
  Idle(*menus, 2);
  frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-data-no-ghost.png");
  ASSERT_NE(frame, nullptr);
  // Its two short lines in light text at the left of the layer's grey box,
  // which is bare to their right (a missing text would show its long key),
  // and nothing light past the box.
  EXPECT_TRUE(Shows(frame, 185, 240, 370, 300, light));
  EXPECT_FALSE(Shows(frame, 390, 224, 460, 286, [](Pixel p) { return !Grey128(p); }));
  EXPECT_FALSE(Shows(frame, 470, 224, 600, 300, light));
  SDL_DestroySurface(frame);
  Step(*menus, Select());
  ASSERT_EQ(runUntilState(DataScreenState::kMenu), DataScreenState::kMenu);
  // Back leaves for the main menu.
  Step(*menus, Back());
  for (int i = 0; i < 40 && menus->CurrentScreen() == MenuScreen::kDataLoadSave; ++i) Step(*menus);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
}

// After a championship race that was not saved automatically the data
// screen asks to save the season; an auto-saved run goes on to the track
// menu without it.
TEST_F(MenusTest, RaceEndWithoutAutoSaveAsksToSaveTheSeason) {
  test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  fixture.strings["n64.saveLoad.saveSeasonDataQuestion"] = "SAVE SEASON\nDATA?";
  std::unique_ptr<Menus> menus = Build(fixture, "default", true);
  ASSERT_NE(menus, nullptr);
  menus->autoSaved = true;
  menus->OpenDataScreen(Menus::DataEntry::kSeasonQuestion);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
  menus->autoSaved = false;
  menus->OpenDataScreen(Menus::DataEntry::kSeasonQuestion);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kDataLoadSave);
  for (int i = 0; i < 60 && menus->dataScreen.State() != DataScreenState::kMenu; ++i) Step(*menus);
  EXPECT_EQ(menus->dataScreen.Row(), 1);
  Idle(*menus, 2);
  SDL_Surface* frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-data-question.png");
  ASSERT_NE(frame, nullptr);
  // The question alone in the middle, in light text, with YES and NO in
  // white under it; no row of the screen's list above or below it.
  EXPECT_TRUE(Shows(frame, 175, 228, 465, 305, [](Pixel p) { return p[0] > 200 && p[1] > 200; }));
  const auto white = [](Pixel p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; };
  EXPECT_TRUE(Shows(frame, 262, 432, 312, 456, white));
  EXPECT_TRUE(Shows(frame, 368, 432, 402, 456, white));
  const auto text = [](Pixel p) { return p[0] > 150 && p[1] > 100; };
  EXPECT_FALSE(Shows(frame, 100, 130, 540, 220, text));
  EXPECT_FALSE(Shows(frame, 100, 310, 540, 420, text));
  SDL_DestroySurface(frame);
  Step(*menus, Select());
  for (int i = 0; i < 60 && menus->dataScreen.State() != DataScreenState::kShowDone; ++i) Step(*menus);
  EXPECT_TRUE(menus->pak->ReadNote(kSeasonNoteName));
  Step(*menus, Select());
  for (int i = 0; i < 60 && menus->CurrentScreen() == MenuScreen::kDataLoadSave; ++i) Step(*menus);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
}

// The options screen's configuration rows run the note dialog in front of
// the list: saving writes the options note and says so, loading brings the
// levels back; a missing note and a full store are reported, and the list
// takes no input meanwhile.
TEST_F(MenusTest, OptionsNoteDialogSavesLoadsAndReportsErrors) {
  test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  fixture.strings["n64.pakData.configurationSaved"] = "CONFIGURATION SAVED";
  fixture.strings["n64.pakData.configurationLoaded"] = "CONFIGURATION LOADED";
  fixture.strings["sdl.pakData.saveFolderDataNotFound"] = "NO SAVED DATA";
  fixture.strings["sdl.pakData.optionsPagesFull"] = "NOT\nENOUGH\nFREE\nPAGES\nLEFT";
  std::unique_ptr<Menus> menus = Build(fixture, "default", true);
  ASSERT_NE(menus, nullptr);
  ASSERT_NE(menus->paintShop, nullptr);
  menus->OpenOptions();
  Idle(*menus, 12);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kOptions);
  auto runUntil = [&](std::function<bool()> done, PlayerMenuButtons press = {}) {
    for (int i = 0; i < 90 && !done(); ++i) Step(*menus, press);
    return done();
  };
  auto choose = [&](int32_t row) {
    menus->Scene().SelectRow(row);
    Idle(*menus, 16);
    Step(*menus, Select());
  };

  // Load with nothing stored: error 1 until a press, levels untouched.
  menus->bgmLevel = 6;
  choose(5);
  ASSERT_EQ(menus->options.State(), OptionsState::kLoadingConfiguration);
  ASSERT_TRUE(runUntil([&] { return menus->options.Dialog().State() == NoteDialogState::kShowError; }));
  EXPECT_EQ(menus->options.Dialog().Error(), NoteDialogError::kNotFound);
  Step(*menus, Up());  // the list has no input while the dialog runs
  Idle(*menus, 2);
  EXPECT_EQ(menus->options.Dialog().State(), NoteDialogState::kShowError);
  SDL_Surface* frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-note-dialog-missing.png");
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(Shows(frame, 200, 230, 440, 270, [](Pixel p) { return p[0] > 200 && p[1] > 200; }));
  EXPECT_TRUE(Shows(frame, 178, 220, 190, 230, Grey128));
  SDL_DestroySurface(frame);
  Step(*menus, Select());
  EXPECT_NE(menus->options.State(), OptionsState::kLoadingConfiguration);
  EXPECT_FALSE(menus->options.Dialog().IsOpen());
  EXPECT_EQ(menus->bgmLevel, 6);

  // Save: no question, the note is written with the levels and the unit.
  choose(4);
  ASSERT_EQ(menus->options.State(), OptionsState::kSavingConfiguration);
  ASSERT_TRUE(runUntil([&] { return menus->options.Dialog().State() == NoteDialogState::kShowDone; }));
  const auto note = menus->pak->ReadNote(kOptionsNoteName);
  ASSERT_TRUE(note);
  ASSERT_EQ(note->size(), 256u);
  EXPECT_EQ((*note)[3], 6);
  EXPECT_EQ((*note)[11], menus->milesPerHour ? 1 : 0);
  Idle(*menus, 2);
  frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-note-dialog-saved.png");
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(Shows(frame, 250, 230, 390, 270, [](Pixel p) { return p[0] > 200 && p[1] > 200; }));
  EXPECT_TRUE(Shows(frame, 219, 220, 229, 230, Grey128));
  SDL_DestroySurface(frame);
  Step(*menus, Back());
  EXPECT_NE(menus->options.State(), OptionsState::kSavingConfiguration);

  // Load: the stored levels come back (and reach the mixer's bytes).
  menus->bgmLevel = 2;
  menus->sfxLevel = 9;
  choose(5);
  ASSERT_TRUE(runUntil([&] { return menus->options.Dialog().State() == NoteDialogState::kShowDone; }));
  EXPECT_EQ(menus->bgmLevel, 6);
  EXPECT_EQ(menus->sfxLevel, 4);
  EXPECT_EQ(GetIniString(settings_, "Game", "SfxVolume"), "4");
  Step(*menus, Select());
  EXPECT_NE(menus->options.State(), OptionsState::kLoadingConfiguration);

  // Save into a full store with no note of its own: error 2, nothing written.
  ASSERT_TRUE(menus->pak->DeleteNote(kOptionsNoteName));
  for (int i = 0; menus->pak->FreeBytes() > 255; ++i) {
    ASSERT_TRUE(menus->pak->WriteNote("FILLER " + std::to_string(i), std::vector<uint8_t>(256, 1)));
  }
  choose(4);
  ASSERT_TRUE(runUntil([&] { return menus->options.Dialog().State() == NoteDialogState::kShowError; }));
  EXPECT_EQ(menus->options.Dialog().Error(), NoteDialogError::kStoreFull);
  EXPECT_FALSE(menus->pak->ReadNote(kOptionsNoteName));
  Idle(*menus, 2);
  frame = test::ShotInFolder(*renderer_, dir_.path(), "menus-note-dialog-full.png");
  SDL_DestroySurface(frame);
  Step(*menus, Select());
  EXPECT_NE(menus->options.State(), OptionsState::kSavingConfiguration);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kOptions);
}

// From the main menu to the data screen, saving the options, and back.
TEST_F(MenusTest, MainMenuReachesTheDataScreenSavesAndComesBack) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture(), "default", true);
  ASSERT_NE(menus, nullptr);
  ASSERT_NE(menus->paintShop, nullptr);
  ChooseMainRow(*menus, 5);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kDataLoadSave);
  for (int i = 0; i < 60 && menus->dataScreen.State() != DataScreenState::kMenu; ++i) Step(*menus);
  ASSERT_EQ(menus->dataScreen.State(), DataScreenState::kMenu);
  Step(*menus, Up());  // row 0 → 5, SAVE OPTIONS
  EXPECT_EQ(menus->dataScreen.Row(), 5);
  Step(*menus, Select());
  for (int i = 0; i < 60 && menus->dataScreen.State() != DataScreenState::kShowDone; ++i) Step(*menus);
  ASSERT_EQ(menus->dataScreen.State(), DataScreenState::kShowDone);
  EXPECT_TRUE(menus->pak->ReadNote(kOptionsNoteName));
  Step(*menus, Select());
  for (int i = 0; i < 60 && menus->dataScreen.State() != DataScreenState::kMenu; ++i) Step(*menus);
  Step(*menus, Back());
  for (int i = 0; i < 60 && menus->CurrentScreen() == MenuScreen::kDataLoadSave; ++i) Step(*menus);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
  // The main menu runs again and offers the data row.
  ChooseMainRow(*menus, 5);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kDataLoadSave);
}

// The data screen draws on the paint shop's layer: menus without a paint
// shop go back to the main menu from it.
TEST_F(MenusTest, WithoutAPaintShopTheDataScreenShowsTheMainMenu) {
  test::LogCapture log;
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  EXPECT_EQ(menus->paintShop, nullptr);
  EXPECT_EQ(log.Count("Cannot load paint shop."), 1u);
  menus->SetScreen(MenuScreen::kDataLoadSave);
  Step(*menus);
  Step(*menus);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
  EXPECT_FALSE(menus->dataScreen.Entered());
}

}  // namespace
}  // namespace brackwind
