// The menus' rules that need no renderer: the volume bytes they write into
// the mixer (after an attract demo above all), the season records, the
// choices they refuse and what Escape means on each screen.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "audio/n64_mixer.h"
#include "frontend/car_select.h"
#include "frontend/menu_data.h"
#include "frontend/menus.h"
#include "frontend/race_flow.h"
#include "sdl/settings.h"
#include "support/menu_pack_fixture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// The two volume tables, by level 0 to 10.
constexpr std::array<uint8_t, 11> kMusicBytes = {0, 4, 9, 14, 19, 24, 28, 33, 38, 43, 48};
constexpr std::array<uint8_t, 11> kEffectBytes = {0, 25, 51, 76, 102, 127, 153, 178, 204, 229, 255};

// Menus without a scene over the menu pack fixture's tables, with a mixer
// published for them to write into.
class MenuRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mixer_ = CreateN64Mixer();
    menus_ = std::make_unique<Menus>(nullptr);
    const auto table = ReadMenuTable(test::MakeMenuPackFixture().menus.dump(), dir_.path(), false);
    ASSERT_TRUE(table) << table.error();
    menus_->cars = table->cars;
    menus_->seasons = table->seasons;
    menus_->weatherNames = table->weathers;
    menus_->pak.emplace(dir_ / "data" / "controller-pak", dir_ / "config" / "controller-pak");
    menus_->settings = &settings_;
    menus_->settingsPath = dir_ / "config" / "settings.ini";
  }
  void TearDown() override {
    menus_.reset();
    DestroyN64Mixer(std::move(mixer_));
  }
  N64MixerState& Mixer() { return mixer_->state; }

  test::TempDir dir_{"menu-rules"};
  GameConfig settings_;
  N64MixerOwner mixer_;
  std::unique_ptr<Menus> menus_;
};

TEST_F(MenuRulesTest, EveryLevelWritesItsTableByteForMusicAndEffects) {
  for (int32_t level = 0; level <= 10; ++level) {
    menus_->bgmLevel = level;
    menus_->sfxLevel = 10 - level;
    menus_->ApplyVolumes();
    EXPECT_EQ(Mixer().musicVolume, kMusicBytes[static_cast<size_t>(level)]) << level;
    EXPECT_EQ(Mixer().sfxVolume, kEffectBytes[static_cast<size_t>(10 - level)]) << level;
  }
  // Out of range counts as the nearest end.
  menus_->bgmLevel = -3;
  menus_->sfxLevel = 14;
  menus_->ApplyVolumes();
  EXPECT_EQ(Mixer().musicVolume, 0);
  EXPECT_EQ(Mixer().sfxVolume, 255);
}

// An attract demo's race start writes the engine's own music byte (48 at
// full level) and the loop sets the menu music from that byte: whenever the
// menus take over again, and when the options screen opens after the
// credits, their own levels are back in the mixer.
TEST_F(MenuRulesTest, TheMenusTakeTheirLevelsBackAfterADemoOrTheCredits) {
  menus_->bgmLevel = 0;
  menus_->sfxLevel = 3;
  Mixer().musicVolume = 48;
  Mixer().sfxVolume = 255;
  menus_->ReturnToMainMenu();
  EXPECT_EQ(menus_->CurrentScreen(), MenuScreen::kMainMenu);
  EXPECT_EQ(Mixer().musicVolume, 0);
  EXPECT_EQ(Mixer().sfxVolume, 76);

  menus_->bgmLevel = 5;
  Mixer().musicVolume = 48;
  menus_->OpenOptions();
  EXPECT_EQ(menus_->CurrentScreen(), MenuScreen::kOptions);
  EXPECT_EQ(Mixer().musicVolume, 24);

  // After a race the levels the race left are taken back, then applied.
  Mixer().musicVolume = 48;
  menus_->mode = Menus::kArcade;
  menus_->FinishRace(RaceTickResult::kQuit, RaceResult{}, false, (uint64_t{3} << 32) | 4);
  EXPECT_EQ(Mixer().musicVolume, kMusicBytes[static_cast<size_t>(menus_->bgmLevel)]);
  EXPECT_EQ(Mixer().sfxVolume, kEffectBytes[static_cast<size_t>(menus_->sfxLevel)]);
}

TEST(SeasonDataTest, AFreshRecordOpensOneTrackTwoCarsAndOneWeather) {
  const SeasonData fresh;
  EXPECT_EQ(fresh.carUnlockMask, 0x0102);  // cars 1 and 8 of the list
  EXPECT_EQ(fresh.trackUnlockMask, 0x0004);  // menu track 2
  EXPECT_EQ(fresh.weatherUnlockMask, 0x0001);  // weather 0
  EXPECT_EQ(fresh.carOptions, (std::array<int32_t, 4>{0, 1, 2, 1}));
  EXPECT_EQ(fresh.controllerLayout, 0);
  EXPECT_EQ(fresh.completionCount, 0);
  EXPECT_EQ(fresh.season, 0);
  EXPECT_EQ(fresh.race, 0);
}

// A season note loaded by one player replaces both records; with keep
// options the other player's car options stay as they were.
TEST_F(MenuRulesTest, LoadingASeasonKeepsTheOtherPlayersCarOptions) {
  SeasonData saved;
  saved.season = 1;
  saved.carOptions = {3, 3, 3, 3};
  saved.controllerLayout = 4;
  std::array<uint8_t, kSeasonNoteBytes> note{};
  EncodeSeasonNote(saved, note);
  ASSERT_TRUE(ValidateSeasonNote(*menus_, note));

  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep options" : "take the note's options");
    menus_->season1 = SeasonData{};
    menus_->season2 = SeasonData{};
    menus_->season1.carOptions = {1, 0, 1, 0};
    menus_->season2.carOptions = {2, 2, 0, 0};
    menus_->season2.controllerLayout = 2;
    ASSERT_TRUE(ApplySeasonNote(*menus_, note, 0, keep));
    EXPECT_EQ(menus_->season1.season, 1);
    EXPECT_EQ(menus_->season1.carOptions, saved.carOptions);
    EXPECT_EQ(menus_->season2.carOptions, keep ? (std::array<int32_t, 4>{2, 2, 0, 0}) : saved.carOptions);
    EXPECT_EQ(menus_->season2.controllerLayout, keep ? 2 : 4);

    // Loaded by player 2: player 1's options are the kept ones.
    menus_->season1.carOptions = {1, 0, 1, 0};
    ASSERT_TRUE(ApplySeasonNote(*menus_, note, 1, keep));
    EXPECT_EQ(menus_->season1.carOptions, keep ? (std::array<int32_t, 4>{1, 0, 1, 0}) : saved.carOptions);
    EXPECT_EQ(menus_->season2.carOptions, saved.carOptions);
  }
}

// Sunny (weather row 0) needs one player on a track other than the mine
// (3) and row 8; every other weather is always there.
TEST_F(MenuRulesTest, SunnyIsRefusedOnTheMineAndOnTrackRowEight) {
  menus_->playerCount = 1;
  for (int32_t track = 0; track < 10; ++track) {
    menus_->track = track;
    EXPECT_EQ(WeatherScreen::IsSelectable(*menus_, 0), track != 3 && track != 8) << track;
    for (int32_t row = 1; row < 5; ++row) EXPECT_TRUE(WeatherScreen::IsSelectable(*menus_, row)) << track << " " << row;
  }
  menus_->track = 2;
  menus_->playerCount = 2;
  EXPECT_FALSE(WeatherScreen::IsSelectable(*menus_, 0));
}

// The last extra track stays locked until the main menu's unlock sequence;
// the other extra tracks are open.
TEST_F(MenuRulesTest, TheLastTrackIsLockedUntilItsUnlockSequence) {
  menus_->trackItems.resize(15);
  menus_->mode = Menus::kChampionship;
  menus_->track = 2;
  for (int32_t row = 10; row < 14; ++row) EXPECT_TRUE(menus_->trackMenu.IsTrackSelectable(*menus_, row)) << row;
  EXPECT_FALSE(menus_->trackMenu.IsTrackSelectable(*menus_, 14));
  menus_->gamewinUnlocked = true;
  EXPECT_TRUE(menus_->trackMenu.IsTrackSelectable(*menus_, 14));
}

// Escape backs out of one screen per press: held on into the screen it led
// back to, it is no back there. The main menu never takes Escape as back,
// not even the pad's back while it is held; the paint shop reads its keys
// itself.
TEST_F(MenuRulesTest, AHeldEscapeBacksOutOfOneScreenOnly) {
  MenuInput escape;
  escape.escape = true;
  const MenuInput released;
  const MenuButtons none;
  auto back = [this](const MenuButtons& buttons, const MenuInput& input) {
    return menus_->ScreenButtons(buttons, input).players[0].back;
  };
  menus_->SetScreen(MenuScreen::kCarSelect);
  EXPECT_TRUE(back(none, escape));
  menus_->SetScreen(MenuScreen::kWeatherSelect);  // where the car select went back to
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(back(none, escape)) << frame;
  EXPECT_FALSE(back(none, released));
  EXPECT_TRUE(back(none, escape));  // a new press

  MenuButtons padBack;
  padBack.players[0].back = true;
  menus_->SetScreen(MenuScreen::kMainMenu);
  EXPECT_FALSE(back(none, released));
  EXPECT_FALSE(back(none, escape));
  EXPECT_FALSE(back(padBack, escape));
  EXPECT_TRUE(back(padBack, released));
  menus_->SetScreen(MenuScreen::kPaintShop);
  EXPECT_FALSE(back(none, escape));
}

// The car select asks nothing of a scene here.
struct NoCarSelectEffects final : CarSelectEffects {
  void StartEnter() override {}
  void StartLeave() override {}
  void PlayScrollSound() override {}
  void PlaySelectSound() override {}
  void LoadStageCar(int32_t, int32_t) override {}
  void RefreshStage(int32_t, int32_t, bool) override {}
  void LoadCustomDecalModel(int32_t, bool) override {}
  bool DecalNotesAvailable() const override { return false; }
  bool LoadDecalNote(DecalCar&) override { return false; }
};

// The paint shop's list offers the cars it can open: cartridge cars with
// their model, wherever they stand. With five cartridge cars (the fourth
// without its model) the PC game's three follow at 5 to 7: none of those
// is offered, a saved choice of one is not where a visit starts, and what
// a visit saves is a car it offered.
TEST_F(MenuRulesTest, ThePaintShopOffersOnlyTheCarsItCanOpen) {
  const fs::path tree = dir_ / "assets" / "default";
  menus_->menuAssetDirectory = tree / "n64" / "base";
  menus_->menuAssets = PackTreeRoot(tree) / "n64/base";
  menus_->cars.resize(5);
  for (const MenuCar& car : menus_->cars) {
    if (car.carNumber != 3) test::WriteFile(menus_->menuAssetDirectory / car.directory / "model.gltf", "{}");
  }
  for (const char* code : {"pj", "tr", "mn"}) test::WriteFile(tree / "cars" / (std::string(code) + ".gltf"), "{}");
  AddPcOnlyCars(*menus_, dir_ / "cache", {}, "default");
  ASSERT_EQ(menus_->cars.size(), 8u);
  menus_->mode = Menus::kArcade;
  menus_->playerCount = 1;
  menus_->paintShopVisit = true;
  const std::vector<bool> paintable = {true, true, true, false, true, false, false, false};
  for (int32_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(menus_->cars[static_cast<size_t>(i)].exists) << i;
    EXPECT_EQ(IsPaintableCar(*menus_, i), paintable[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(IsCarSelectable(*menus_, i), paintable[static_cast<size_t>(i)]) << i;
  }

  CarSelectScreen::OptionLists lists;
  for (auto& list : lists) list = {MenuItem{"ONE"}, MenuItem{"TWO"}};
  CarSelectScreen screen({"FRONT", "MID", "REAR"}, {"FR", "FF", "4WD"}, lists);
  NoCarSelectEffects effects;
  ASSERT_TRUE(SetIniValue(settings_, "Player1", "Car", "5"));  // the type-pj, saved before
  screen.ReadSettings(*menus_);
  ASSERT_EQ(menus_->carChoices[0].chosenCar, 5u);
  screen.Enter(*menus_, effects);
  EXPECT_EQ(screen.Player(0).shownCar, 0);
  EXPECT_EQ(menus_->carChoices[0].chosenCar, 0u);

  const auto press = [&](PlayerMenuButtons part) {
    MenuButtons buttons;
    buttons.players[0] = part;
    screen.Step(*menus_, buttons, effects);
    screen.Advance(*menus_, 1.0f);  // the slide settles
    return screen.Player(0).shownCar;
  };
  PlayerMenuButtons right;
  right.right = true;
  PlayerMenuButtons left;
  left.left = true;
  std::vector<int32_t> shown;
  for (int i = 0; i < 4; ++i) shown.push_back(press(right));
  EXPECT_EQ(shown, (std::vector<int32_t>{1, 2, 4, 0}));
  EXPECT_EQ(press(left), 4);
  PlayerMenuButtons select;
  select.select = true;
  press(select);
  EXPECT_EQ(GetIniString(settings_, "Player1", "Car"), "4");
  ASSERT_EQ(screen.State(), CarSelectState::kLeaving);
  screen.Leave(*menus_);
  ASSERT_TRUE(menus_->paintShopCar);
  EXPECT_EQ(menus_->paintShopCar->directory, menus_->menuAssets / "cars/type-sp");
}

}  // namespace
}  // namespace brackwind
