// The track menu, the car select with its stage and the results screens on
// a real scene renderer under Xvfb, built from the converted menu pack
// fixture and driven by menu input as a player gives it: a two-player
// arcade race set up from the main menu and its results read back, a
// championship with its season panel and season pages, the stage's paint
// and mirror-finish reloads, and the searches that must end when nothing
// can be chosen. Screenshots stay in the test's working directory.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstdlib>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "frontend/car_select.h"
#include "frontend/car_stage.h"
#include "app/menus_paint_shop.h"
#include "frontend/menu_data.h"
#include "frontend/menus.h"
#include "frontend/race_flow.h"
#include "frontend/results.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"
#include "sdl/controller_pad.h"
#include "decals/decal_car.h"
#include "decals/decal_notes.h"
#include "sdl/png_io.h"
#include "sdl/video_options.h"
#include "convert/cartridge_tables.h"
#include "paintshop/paint_shop.h"
#include "support/decal_car_fixture.h"
#include "frame_shot.h"
#include "support/gpu_test.h"
#include "support/log_capture.h"
#include "support/menu_pack_fixture.h"
#include "support/paint_shop_fixture.h"
#include "support/temp_dir.h"
#include "sdl/file_system.h"
#include "support/menus_setup.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
constexpr float kSelectStep = 1.0f / 30.0f;

// Writes `car`'s decals as the player's decal note through the paint
// shop's own save dialog, answering its questions.
void SaveDecalNote(SceneRenderer& renderer, Menus& menus, DecalCar& car) {
  PaintShop& shop = *MenusPaintShopOf(menus.paintShop.get());
  bool done = false;
  for (int frame = 0; frame < 200; ++frame) {
    const float clear[4] = {0, 0, 0, 1};
    renderer.BeginScene(clear);
    menus.Scene().Update(kSelectStep);  // the dialog waits for the music's fade
    shop.layer->BeginFrame(renderer);
    shop.pad.buttons = (shop.notes.state == DecalNoteState::kAsk || shop.notes.state == DecalNoteState::kConfirmOverwrite) ? kPaintSelect : 0;
    shop.tick = true;
    ASSERT_EQ(shop.RunPakDialog(car, 10, done), 0);
    shop.layer->FlushQuads();
    if (!shop.notes.active) return;
  }
  FAIL() << "the save dialog never ended";
}

// The painted car of these tests: a drawable box whose faces show the
// decal slots, every texel of slot 0 painted 3 and 7 in turn, and the body
// colour 0 of the palette set to (31, 0, 17) in five bits.
constexpr uint16_t kNoteBodyColour = 31 << 11 | 0 << 6 | 17 << 1 | 1;
const std::array<uint8_t, 3> kNoteBodyPaint = {255, 0, 140};

void WritePaintedNote(SceneRenderer& renderer, Menus& menus, const fs::path& carDirectory) {
  test::DecalCarShape shape;
  shape.mesh = true;
  test::BuildDecalCarFixture(shape).Write(carDirectory);
  std::optional<DecalCar> painted = LoadDecalCar(PackTreeRoot(carDirectory));
  ASSERT_TRUE(painted.has_value());
  const DecalImage slot0 = painted->Image(0);
  std::fill_n(painted->Texels(0), slot0.width * slot0.height / 2, uint8_t{0x37});
  painted->SetPaletteColor(2, 0, kNoteBodyColour);
  SaveDecalNote(renderer, menus, *painted);
}
constexpr int kSelectW = 640;
constexpr int kSelectH = 480;

using Pixel = std::array<int, 3>;

class FrontEndFlowTest : public test::GpuTest {
 protected:
  static void SetUpTestSuite() {
    GpuTest::SetUpTestSuite();
    window_ = OpenGpuWindow("front end flow test", test::GpuTestOptions(kSelectW, kSelectH)).release();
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

  // With the paint shop's data the menus own a paint shop (the caller keeps
  // the paint shop's cartridge tables in scope).
  std::unique_ptr<Menus> Build(const test::MenuPackFixture& fixture, bool paintShop = false) {
    const fs::path d = fixture.Write(dir_.path());
    if (paintShop) test::WritePaintShopCartridge(d);
    gameText_ = GameText::Load(PackTreeRoot(d.parent_path().parent_path()), "en-us");
    MenusSetup setup = test::FixtureMenusSetup(d, dir_.path(), settings_);
    setup.assetPack = "default";
    setup.packMetadata = fixture.packJson;
    return BuildMenus(*renderer_, setup);
  }

  MenuAction Step(Menus& menus, PlayerMenuButtons first = {}, PlayerMenuButtons second = {},
                const MenuInput& input = {}) {
    MenuButtons buttons;
    buttons.players[0] = first;
    buttons.players[1] = second;
    const float clear[4] = {0, 0, 0, 1};
    renderer_->BeginScene(clear);
    return menus.Process(*renderer_, kSelectStep, buttons, twoControllers_, input);
  }
  static MenuInput Enter() {
    MenuInput in;
    in.enter = true;
    return in;
  }
  // Steps without input until an action or a screen change, at most n steps.
  MenuAction Idle(Menus& menus, int n) {
    const MenuScreen screen = menus.CurrentScreen();
    for (int i = 0; i < n; ++i) {
      const MenuAction action = Step(menus);
      if (action != MenuAction::kNone || menus.CurrentScreen() != screen) return action;
    }
    return MenuAction::kNone;
  }
  // A press on a list screen, then enough quiet steps for its slide or wipe.
  MenuAction Press(Menus& menus, PlayerMenuButtons first, int settle = 20) {
    const MenuAction action = Step(menus, first);
    if (action != MenuAction::kNone) return action;
    return Idle(menus, settle);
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
  static PlayerMenuButtons Start() { return Pressed([](auto& b) { b.select = b.start = true; }); }
  static PlayerMenuButtons Back() { return Pressed([](auto& b) { b.back = true; }); }
  static PlayerMenuButtons Up() { return Pressed([](auto& b) { b.up = true; }); }
  static PlayerMenuButtons Down() { return Pressed([](auto& b) { b.down = true; }); }
  static PlayerMenuButtons Held(uint16_t mask) { return Pressed([mask](auto& b) { b.held = mask; }); }

  void ChooseMainRow(Menus& menus, int32_t row) {
    Idle(menus, 10);
    while (menus.Scene().ShownRow() != row) Press(menus, Right(), 16);
    Press(menus, Select(), 12);
  }

  SDL_Surface* Shot(const std::string& name) { return test::ShotInFolder(*renderer_, dir_.path(), name); }
  static Pixel At(SDL_Surface* frame, int x, int y) {
    const uint8_t* p = static_cast<const uint8_t*>(frame->pixels) + y * frame->pitch + x * 4;
    return {p[0], p[1], p[2]};
  }
  static bool Shows(SDL_Surface* frame, int x0, int y0, int x1, int y1, std::function<bool(Pixel)> test) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (test(At(frame, x, y))) return true;
      }
    }
    return false;
  }
  static std::function<bool(Pixel)> Near(std::array<uint8_t, 3> c, int tolerance = 40) {
    return [c, tolerance](Pixel p) {
      return std::abs(p[0] - c[0]) < tolerance && std::abs(p[1] - c[1]) < tolerance &&
             std::abs(p[2] - c[2]) < tolerance;
    };
  }
  static bool White(Pixel p) { return p[0] > 235 && p[1] > 235 && p[2] > 235; }

  // The engine's packed volume levels that leave the menu levels as they are.
  static uint64_t SameLevels(const Menus& menus) {
    return static_cast<uint64_t>(static_cast<uint32_t>(EngineLevelFromMenu(menus.sfxLevel))) << 32 |
           static_cast<uint32_t>(EngineLevelFromMenu(menus.bgmLevel));
  }

  static inline GpuWindow* window_ = nullptr;
  static inline SceneRenderer* renderer_ = nullptr;
  test::TempDir dir_{"front-end-flow"};
  GameConfig settings_;
  std::unique_ptr<GameText> gameText_;
  bool twoControllers_ = false;
};

TEST(FrontEndTexts, PlaceNamesAndRaceTimes) {
  const std::vector<std::pair<int32_t, std::string>> places = {{-3, "1st"}, {0, "1st"},  {1, "2nd"},  {2, "3rd"},
                                                                {3, "4th"},  {10, "11th"}, {19, "20th"}, {25, "20th"}};
  for (const auto& [place, name] : places) EXPECT_EQ(PlaceName(place), name) << place;
  const std::vector<std::pair<float, std::string>> times = {
      {83.456f, "1'23\"45"}, {0.0f, "0'00\"00"}, {59.999f, "0'59\"99"}, {600.0f, "10'00\"00"}, {-4.0f, "0'00\"00"},
      {NAN, "0'00\"00"}};
  for (const auto& [seconds, text] : times) EXPECT_EQ(FormatRaceTime(seconds), text) << seconds;
}

// A held stick fires at once, then after 500 ms, then every 200 ms; a
// half-pushed stick keeps a running timer, a released one stops it.
TEST(CarSelectStick, RepeatTimer) {
  int32_t timer = 0;
  std::vector<int> fired;
  for (int tick = 0; tick < 40; ++tick) {
    if (StepStickTimer(timer, 1.0f, tick % 3 == 2 ? 34 : 33)) fired.push_back(tick);
  }
  // 33/33/34 ms ticks: 500 ms after tick 0 is tick 15, then every 6 ticks.
  EXPECT_EQ(fired, (std::vector<int>{0, 15, 21, 27, 33, 39}));
  timer = 120;
  EXPECT_FALSE(StepStickTimer(timer, 0.45f, 33));
  EXPECT_EQ(timer, 87);
  EXPECT_FALSE(StepStickTimer(timer, 0.2f, 33));
  EXPECT_EQ(timer, 0);
  EXPECT_FALSE(StepStickTimer(timer, 0.5f, 33));  // not enough to start
  EXPECT_EQ(timer, 0);
}

// A statistics bar of the 80-wide box (74 inside) filled to a car's figure:
// a figure past the scale runs out of the box; one that no integer holds
// (a pack's 1e30, or infinity) stops at the menu's edge.
TEST(CarSelectStatBar, FillsToTheFigureAndStopsAtTheMenuEdge) {
  const std::pair<float, int32_t> cases[] = {
      {0.0f, 0},    {0.5f, 37},      {1.2f, 88},      {-0.5f, -37},      {20.0f, 640},
      {1e29f, 640}, {-1e30f, -640}, {INFINITY, 640}, {std::nanf(""), 0},
  };
  for (const auto& [fraction, fill] : cases) EXPECT_EQ(CarStatBarFill(80, fraction), fill) << fraction;
}

// Main menu, arcade, two players, a track with four laps, the weather (sunny
// refused for two players), the car select with the second player's colour
// changed and both ready; then the race set-up, a finished race and its two
// result pages back to the main menu.
TEST_F(FrontEndFlowTest, TwoPlayerArcadeFromMainMenuToResults) {
  twoControllers_ = true;
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  ChooseMainRow(*menus, 1);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kPlayerCountSelect);
  Idle(*menus, 10);
  Press(*menus, Right());
  Press(*menus, Select());
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
  EXPECT_EQ(menus->playerCount, 2);

  // The arcade track menu: the row label carries the laps; up stops at 5,
  // down at 1.
  Idle(*menus, 10);
  EXPECT_EQ(menus->Scene().ShownRow(), 2);
  for (int i = 0; i < 4; ++i) Press(*menus, Up(), 2);
  EXPECT_EQ(menus->laps, 5);
  Press(*menus, Down(), 2);
  EXPECT_EQ(menus->laps, 4);
  EXPECT_EQ(menus->trackItems[2].name, "TRACK 3");  // the decoration is undone after the list ran
  // One track to the left: row 1.
  Press(*menus, Left());
  ASSERT_EQ(menus->Scene().ShownRow(), 1);
  Press(*menus, Select(), 14);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kWeatherSelect);
  EXPECT_EQ(menus->track, 1);

  // Fog is remembered; left skips sunny, which two players cannot have.
  Idle(*menus, 10);
  EXPECT_EQ(menus->Scene().ShownRow(), 1);
  Press(*menus, Left());
  EXPECT_EQ(menus->Scene().ShownRow(), 4);
  Press(*menus, Select(), 14);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kCarSelect);
  EXPECT_EQ(menus->weather, 4);
  EXPECT_EQ(menus->PlayerCount(), 2);

  // The car select: player 1 moves to the next car; player 2 raises its red
  // blue byte with C-right held and the D-pad up, 4 on each 30 Hz tick.
  Idle(*menus, 15);
  ASSERT_NE(menus->carSelect, nullptr);
  const CarSelectScreen& cs = *menus->carSelect;
  EXPECT_EQ(cs.Player(1).shownCar, static_cast<int32_t>(menus->carChoices[1].chosenCar));
  Step(*menus, Right());
  Idle(*menus, 20);
  EXPECT_EQ(cs.Player(0).shownCar, 1);
  for (int i = 0; i < 5; ++i) Step(*menus, {}, Held(pad_bits::kCRight | pad_bits::kUp));
  EXPECT_EQ(menus->carChoices[1].colour, (std::array<uint8_t, 3>{255, 175, 20}));
  EXPECT_EQ(menus->carChoices[0].colour, (std::array<uint8_t, 3>{0, 127, 0}));
  SDL_Surface* frame = Shot("car-select-two-players.png");
  ASSERT_NE(frame, nullptr);
  // Both stages: player 1's car (type-es) in the upper view, player 2's in
  // the lower one, each in its body colour; the white floor discs.
  EXPECT_TRUE(Shows(frame, 100, 40, 540, 250, Near(test::MenuItemColour("cars/type-es"))));
  EXPECT_TRUE(Shows(frame, 0, 0, kSelectW, kSelectH, White));
  SDL_DestroySurface(frame);

  // Player 1 walks every row with select; player 2 is ready at once with
  // Start. The screen leaves only when both are.
  for (int row = 0; row < 6; ++row) {
    Step(*menus, Select());
    Idle(*menus, 16);
    EXPECT_EQ(static_cast<int>(cs.Player(0).row), row + 1);
  }
  EXPECT_EQ(cs.Player(0).row, CarSelectRow::kReady);
  EXPECT_FALSE(cs.Accepted());
  Step(*menus, {}, Start());
  EXPECT_EQ(cs.Player(1).row, CarSelectRow::kReady);
  EXPECT_TRUE(cs.Accepted());
  EXPECT_EQ(Idle(*menus, 20), MenuAction::kRace);
  EXPECT_EQ(GetIniString(settings_, "Player1", "Car"), "1");
  EXPECT_EQ(GetIniString(settings_, "Player2", "CustomDecals"), "0");

  RaceSetup setup;
  menus->FillRaceSetup(setup);
  EXPECT_EQ(setup.mode, Menus::kArcade);
  EXPECT_EQ(setup.playerCount, 2);
  EXPECT_EQ(setup.laps, 4);
  EXPECT_EQ(setup.weather, 4);
  EXPECT_EQ(setup.track, MenuTrackToEngineTrack(1));
  EXPECT_EQ(setup.players[0].car, menus->cars[1].carNumber);
  EXPECT_EQ(setup.players[1].car, menus->cars[menus->carChoices[1].chosenCar].carNumber);
  EXPECT_EQ(setup.players[0].color, (std::array<uint8_t, 3>{0, 127, 0}));
  EXPECT_EQ(setup.players[1].color, (std::array<uint8_t, 3>{255, 175, 20}));

  // The race comes back: player 1 second with a best lap, player 2 did not
  // finish its four laps.
  RaceResult result;
  result.laps = 4;
  result.players[0] = {4, 1, 2, 250.5f, 61.25f, {63.0f, 62.0f, 61.25f, 64.25f}};
  result.players[1] = {2, 3, 0, 300.0f, 70.0f, {70.0f, 75.0f}};
  result.bestLapTimes[static_cast<size_t>(MenuTrackToEngineTrack(1))] = 61.25f;
  menus->FinishRace(RaceTickResult::kFinished, result, false, SameLevels(*menus));
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kResults);
  Idle(*menus, 15);
  EXPECT_EQ(menus->resultsScreen.Page(), ResultsPage::kPlayer1Race);
  frame = Shot("results-player-1.png");
  ASSERT_NE(frame, nullptr);
  // The white lap lines and the player's car under them.
  EXPECT_TRUE(Shows(frame, 200, 150, 440, 240, White));
  EXPECT_TRUE(Shows(frame, 100, 150, 540, 470, Near(test::MenuItemColour("cars/type-es"))));
  SDL_DestroySurface(frame);
  Press(*menus, Select(), 5);
  EXPECT_EQ(menus->resultsScreen.Page(), ResultsPage::kPlayer2Race);
  frame = Shot("results-player-2.png");
  ASSERT_NE(frame, nullptr);
  SDL_DestroySurface(frame);
  Step(*menus, Select());
  EXPECT_EQ(menus->resultsScreen.Page(), ResultsPage::kPlayer2Race);  // the page stays while the screen leaves
  Idle(*menus, 20);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
}

// The championship: the season panel stands in front of the turntable and
// only the race's track can be chosen; a first select closes it, then the
// cursor moves between the race's track and the reset rows. The car select
// starts on the season's car. A mid-season race shows the race page and the
// season page and leads on to the next race; backing out of a result
// still advances the season.
TEST_F(FrontEndFlowTest, ChampionshipSeasonPanelAndSeasonPages) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  menus->season1.carUnlockMask = 0xFFFF;
  menus->season1.lapRecords[0] = 61.5f;
  ChooseMainRow(*menus, 0);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
  Idle(*menus, 12);
  EXPECT_EQ(menus->trackMenu.State(), TrackMenuState::kSeasonPanel);
  const int32_t raceTrack = menus->track;
  EXPECT_EQ(menus->Scene().ShownRow(), raceTrack);
  SDL_Surface* frame = Shot("track-menu-season-panel.png");
  ASSERT_NE(frame, nullptr);
  // The two season cars on their discs in the lower half.
  EXPECT_TRUE(Shows(frame, 0, 250, 400, 480, Near(test::MenuItemColour(menus->cars[0].directory))));
  EXPECT_TRUE(Shows(frame, 240, 250, 640, 480, Near(test::MenuItemColour(menus->cars[1].directory))));
  EXPECT_TRUE(Shows(frame, 60, 180, 600, 260, White));  // the race lines
  SDL_DestroySurface(frame);
  Press(*menus, Right());
  EXPECT_EQ(menus->Scene().ShownRow(), raceTrack);
  Press(*menus, Select());
  EXPECT_NE(menus->trackMenu.State(), TrackMenuState::kSeasonPanel);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
  // Without the panel: the track, then the load row and the three reset
  // rows.
  Press(*menus, Right());
  EXPECT_EQ(menus->Scene().ShownRow(), 15);
  Press(*menus, Right());
  EXPECT_EQ(menus->Scene().ShownRow(), 16);
  Press(*menus, Left());
  Press(*menus, Left());
  EXPECT_EQ(menus->Scene().ShownRow(), raceTrack);
  Press(*menus, Select(), 14);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kCarSelect);

  Idle(*menus, 15);
  EXPECT_EQ(menus->carChoices[0].chosenCar, *menus->CarPosition(menus->seasons[0].cars[0]));
  EXPECT_EQ(Press(*menus, Start(), 20), MenuAction::kRace);
  RaceSetup setup;
  menus->FillRaceSetup(setup);
  EXPECT_EQ(setup.mode, Menus::kChampionship);
  EXPECT_EQ(setup.playerCount, 1);
  EXPECT_EQ(setup.laps, 3);

  // A first place in the first race of the season.
  RaceResult result;
  result.laps = 3;
  result.players[0] = {3, 0, 1, 190.0f, 61.5f, {64.0f, 61.5f, 64.5f}};
  result.bestLapTimes[static_cast<size_t>(MenuTrackToEngineTrack(raceTrack))] = 61.5f;
  menus->FinishRace(RaceTickResult::kFinished, result, false, SameLevels(*menus));
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kResults);
  Idle(*menus, 15);
  Press(*menus, Select(), 5);
  EXPECT_EQ(menus->resultsScreen.Page(), ResultsPage::kSeasonStandings);
  frame = Shot("results-season.png");
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(Shows(frame, 100, 150, 600, 260, White));
  SDL_DestroySurface(frame);
  // No season messages after the first race: the second select leaves for
  // the next race's track menu (the progress was saved automatically),
  // without the season panel.
  Press(*menus, Select(), 20);
  EXPECT_TRUE(menus->resultsScreen.SeasonMessages().empty());
  EXPECT_EQ(menus->season1.race, 1);
  ASSERT_TRUE(menus->autoSaved);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
  EXPECT_EQ(menus->track, menus->seasons[0].races[1].track);
  Idle(*menus, 3);
  EXPECT_NE(menus->trackMenu.State(), TrackMenuState::kSeasonPanel);

  // Back out of the next result on its first page: the season still moves on.
  menus->SetScreen(MenuScreen::kResults);
  menus->resultsEntered = false;
  Idle(*menus, 15);
  Press(*menus, Back(), 20);
  EXPECT_EQ(menus->season1.race, 2);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
}

// The last race of a season with enough points: the messages page, then the
// season winner's race.
TEST_F(FrontEndFlowTest, SeasonEndLeadsToTheWinnersRace) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  menus->mode = Menus::kChampionship;
  menus->season1.race = static_cast<uint8_t>(menus->seasons[0].raceCount - 1);
  menus->season1.points[0] = static_cast<uint16_t>(menus->seasons[0].pointsNeeded);
  menus->LoadSeasonRace();
  RaceResult result;
  result.laps = 3;
  result.players[0] = {3, 0, 0, 190.0f, 60.0f, {60.0f, 65.0f, 65.0f}};
  menus->FinishRace(RaceTickResult::kFinished, result, false, SameLevels(*menus));
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kResults);
  Idle(*menus, 15);
  Press(*menus, Select(), 5);
  EXPECT_EQ(menus->resultsScreen.Page(), ResultsPage::kSeasonStandings);
  Press(*menus, Select(), 5);
  EXPECT_EQ(menus->resultsScreen.Page(), ResultsPage::kSeasonMessages);
  EXPECT_EQ(menus->resultsScreen.SeasonMessages(), (std::vector<std::string>{"SEASON COMPLETED!", "", "PROGRESS TO THE NEXT SEASON"}));
  SDL_Surface* frame = Shot("results-season-messages.png");
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(Shows(frame, 100, 140, 540, 260, White));
  SDL_DestroySurface(frame);
  EXPECT_EQ(Press(*menus, Select(), 20), MenuAction::kRace);
  EXPECT_TRUE(menus->seasonWinnerRaceDue);
  RaceSetup setup;
  menus->FillRaceSetup(setup);
  EXPECT_EQ(setup.mode, 5);
}

// A lap count past the result's twelve lap times shows twelve lap lines and
// reads nothing beyond them (the sanitizer build would see it).
TEST_F(FrontEndFlowTest, ResultWithMoreLapsThanTimesIsClamped) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  menus->mode = Menus::kArcade;
  RaceResult result;
  result.laps = 40;
  result.players[0].lap = 40;
  result.players[0].bestLapNumber = 30;
  for (float& lap : result.players[0].lapTimes) lap = 50.0f;
  menus->FinishRace(RaceTickResult::kFinished, result, false, SameLevels(*menus));
  Idle(*menus, 15);
  SDL_Surface* frame = Shot("results-many-laps.png");
  ASSERT_NE(frame, nullptr);
  // Twelve lines of 20 pixels from y 158: the race time's line ends by 420.
  EXPECT_TRUE(Shows(frame, 200, 390, 440, 420, White));
  SDL_DestroySurface(frame);
  Press(*menus, Select(), 20);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
}

// A save that failed is said where the player looks, readable over the
// white turntable: the car select's options save, and the auto-save at a
// race's end. Neither folder of notes can be made (a file in their place).
TEST_F(FrontEndFlowTest, SaveFailuresAreReadableOverTheTurntable) {
  test::WriteFile(dir_ / "controller-pak", "a file in the folder's place");
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  // Readable: white letters, and nothing but them and a dark ground
  // (their grey edges aside) in the line's band; the screen's own colours
  // there would be the turntable's white floor or the coloured backdrop.
  const auto readable = [](SDL_Surface* shot, int x0, int y0, int x1, int y1) {
    const auto dark = [](Pixel p) { return std::max({p[0], p[1], p[2]}) < 90; };
    const auto grey = [](Pixel p) { return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 40; };
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const Pixel p = At(shot, x, y);
        if (!dark(p) && !grey(p)) {
          ADD_FAILURE() << "at " << x << ", " << y << ": " << p[0] << " " << p[1] << " " << p[2];
          return false;
        }
      }
    }
    return Shows(shot, x0, y0, x1, y1, White);
  };
  menus->mode = Menus::kArcade;
  menus->playerCount = 1;
  menus->SetScreen(MenuScreen::kCarSelect);
  Idle(*menus, 20);
  SDL_Surface* frame = Shot("car-select-options-not-saved-before.png");
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(Shows(frame, 260, 398, 380, 412, White));
  SDL_DestroySurface(frame);
  {
    test::LogCapture log;
    Step(*menus, Select());
    EXPECT_EQ(log.Count("Cannot save options."), 1u);
  }
  Idle(*menus, 16);
  frame = Shot("car-select-options-not-saved.png");
  ASSERT_NE(frame, nullptr);
  // White letters on a dark box, where the screen showed neither before.
  EXPECT_TRUE(readable(frame, 260, 398, 380, 412));
  SDL_DestroySurface(frame);

  RaceResult result;
  result.laps = 3;
  result.players[0] = {3, 0, 0, 100.0f, 30.0f, {30.0f, 30.0f, 40.0f}};
  menus->FinishRace(RaceTickResult::kFinished, result, false, SameLevels(*menus));
  ASSERT_TRUE(menus->autoSaveFailed);
  Idle(*menus, 15);
  frame = Shot("results-auto-save-failed.png");
  ASSERT_NE(frame, nullptr);
  // The line stands on the turntable's white floor, on its own dark box.
  EXPECT_TRUE(readable(frame, 230, 398, 410, 412));
  SDL_DestroySurface(frame);
}

// "RECORD TIME!" stands beside the race time when the race set the track's
// record, and only then.
TEST_F(FrontEndFlowTest, RecordTimeShowsBesideARecordRaceTime) {
  for (const bool record : {true, false}) {
    SCOPED_TRACE(record ? "a record" : "no record");
    std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
    ASSERT_NE(menus, nullptr);
    menus->mode = Menus::kArcade;
    menus->track = 2;
    RaceResult result;
    result.laps = 1;
    result.players[0] = {1, 1, 5, 70.5f, 70.5f, {70.5f}};  // no best-lap mark on the lap line
    result.bestRaceTimes[static_cast<size_t>(MenuTrackToEngineTrack(2))] = record ? 70.5f : 65.0f;
    menus->FinishRace(RaceTickResult::kFinished, result, false, SameLevels(*menus));
    ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kResults);
    Idle(*menus, 15);
    SDL_Surface* frame = Shot(record ? "results-record-time.png" : "results-no-record.png");
    ASSERT_NE(frame, nullptr);
    // The race time's line (rows 169 to 186 of the frame) right of the
    // times: its yellow text (a top-to-bottom shade of yellow) only with the
    // record.
    EXPECT_EQ(Shows(frame, 444, 168, 640, 190, [](Pixel p) { return p[0] > 180 && p[1] > 150 && p[2] < 60; }), record);
    // The white race time itself either way.
    EXPECT_TRUE(Shows(frame, 300, 168, 442, 190, White));
    SDL_DestroySurface(frame);
  }
}

// The stage reloads a car only when its paint key changes (colour steps of
// 8, the mirror finish); the mirror finish needs the bonus, leaves out the
// textured parts and adds the highlighted ones as an overlay.
TEST_F(FrontEndFlowTest, StagePaintKeysAndMirrorFinish) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  menus->mode = Menus::kArcade;
  menus->playerCount = 1;
  menus->SetScreen(MenuScreen::kCarSelect);
  Idle(*menus, 15);
  const CarSelectScreen& cs = *menus->carSelect;
  CarStage& stage = *menus->stage;
  struct Load {
    PackEntry path;
    bool textured = false;
    bool highlightOnly = false;
    bool forced = false;
  };
  std::vector<Load> loads;
  stage.loadWatcher = [&loads](const PackEntry& entry, const ModelOptions& options) {
    loads.push_back({entry, options.nodeFilter && options.nodeFilter("lod0-textured"),
                     options.nodeFilter && options.nodeFilter("lod0-highlighted") && !options.nodeFilter("lod0-paint"),
                     options.forceTextureGen});
  };
  auto raiseRed = [&](int ticks) {
    for (int i = 0; i < ticks; ++i) Step(*menus, Held(pad_bits::kCLeft | pad_bits::kUp));
  };
  Menus::CarChoice& choice = menus->carChoices[0];
  // Red 0 -> 4: key 0 -> 0, nothing loads; 4 -> 8: key 1, a reload.
  raiseRed(1);
  EXPECT_EQ(choice.colour[0], 4);
  EXPECT_TRUE(loads.empty());
  raiseRed(1);
  EXPECT_EQ(choice.colour[0], 8);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_TRUE(loads[0].textured);
  EXPECT_EQ(stage.Models(0).keys[static_cast<size_t>(cs.Player(0).shownCar)], MakeStagePaintKey(choice.colour, false));

  // C-down does nothing without the mirrored-cars bonus.
  loads.clear();
  Step(*menus, Pressed([](auto& b) { b.cDown = true; }));
  EXPECT_FALSE(choice.mirrorFinish);
  EXPECT_TRUE(loads.empty());
  menus->season1.carUnlockMask |= 0x8000;
  Step(*menus, Pressed([](auto& b) { b.cDown = true; }));
  EXPECT_TRUE(choice.mirrorFinish);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_FALSE(loads[0].textured);
  EXPECT_TRUE(loads[1].highlightOnly);
  EXPECT_TRUE(loads[1].forced);
  const auto shown = static_cast<size_t>(cs.Player(0).shownCar);
  EXPECT_NE(stage.Models(0).overlays[shown], nullptr);
  Idle(*menus, 2);
  SDL_Surface* frame = Shot("car-select-mirror-finish.png");
  ASSERT_NE(frame, nullptr);
  SDL_DestroySurface(frame);
  // Off again: the full car comes back and the overlay goes.
  loads.clear();
  Step(*menus, Pressed([](auto& b) { b.cDown = true; }));
  EXPECT_FALSE(choice.mirrorFinish);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_TRUE(loads[0].textured);
  EXPECT_EQ(stage.Models(0).overlays[shown], nullptr);
  // Red tops out at 255.
  choice.colour[0] = 250;
  raiseRed(3);
  EXPECT_EQ(choice.colour[0], 255);
}

// One player's rows: options left and right wrap, back returns a row with
// the saved option, a car that is not paintable offers one decal fewer, and
// back on the car row leaves for the weather select in arcade.
TEST_F(FrontEndFlowTest, CarSelectRowsAndDecalsOfAnUnpaintableCar) {
  test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  std::unique_ptr<Menus> menus = Build(fixture);
  ASSERT_NE(menus, nullptr);
  menus->mode = Menus::kArcade;
  menus->playerCount = 1;
  menus->SetScreen(MenuScreen::kCarSelect);
  Idle(*menus, 15);
  const CarSelectScreen& cs = *menus->carSelect;
  const CarSelectPlayer& pl = cs.Player(0);
  // To the milk truck (position 10, car number 10): paintable.
  while (pl.shownCar != 10) Press(*menus, Left(), 16);
  EXPECT_TRUE(IsPaintableCar(*menus, 10));
  Press(*menus, Select(), 2);
  EXPECT_EQ(pl.row, CarSelectRow::kHandling);
  Press(*menus, Right(), 16);
  EXPECT_EQ(pl.option, 1);
  Press(*menus, Select(), 2);
  EXPECT_EQ(menus->season1.carOptions[0], 1);
  Press(*menus, Back(), 2);
  EXPECT_EQ(pl.row, CarSelectRow::kHandling);
  EXPECT_EQ(pl.option, 1);
  for (int i = 0; i < 4; ++i) Press(*menus, Select(), 2);
  EXPECT_EQ(pl.row, CarSelectRow::kDecals);
  EXPECT_EQ(pl.optionCount, 2);  // standard and the note
  SDL_Surface* frame = Shot("car-select-decals.png");
  ASSERT_NE(frame, nullptr);
  SDL_DestroySurface(frame);
  Press(*menus, Back(), 2);
  Press(*menus, Back(), 2);
  Press(*menus, Back(), 2);
  Press(*menus, Back(), 2);
  Press(*menus, Back(), 2);
  EXPECT_EQ(pl.row, CarSelectRow::kCar);

  // The type-pj (a built-in PC car, position 13) is not paintable.
  menus->cars[13].exists = true;
  while (pl.shownCar != 13) Press(*menus, Right(), 16);
  EXPECT_FALSE(IsPaintableCar(*menus, 13));
  for (int i = 0; i < 5; ++i) Press(*menus, Select(), 2);
  EXPECT_EQ(pl.row, CarSelectRow::kDecals);
  EXPECT_EQ(pl.optionCount, 1);
  Press(*menus, Right(), 16);
  EXPECT_EQ(pl.option, 0);
  for (int i = 0; i < 5; ++i) Press(*menus, Back(), 2);
  Press(*menus, Back(), 20);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kWeatherSelect);
}

// The searches end when nothing can be chosen: a pack without a track for
// arcade, a car list of which nothing exists. Settings that cannot be
// written are restored and the failure is reported.
TEST_F(FrontEndFlowTest, NothingSelectableAndUnwritableSettings) {
  test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  for (auto& track : fixture.menus["tracks"]) track["exists"] = false;
  for (auto& car : fixture.menus["cars"]) car["exists"] = false;
  fixture.omit.insert("tracks/race.gltf");
  std::unique_ptr<Menus> menus = Build(fixture);
  ASSERT_NE(menus, nullptr);
  for (size_t i = 0; i < menus->cars.size(); ++i) menus->cars[i].exists = false;
  menus->mode = Menus::kArcade;
  menus->SetScreen(MenuScreen::kTrackMenu);
  {
    test::LogCapture log;
    Idle(*menus, 10);
    EXPECT_EQ(log.Count("No track of this pack can be chosen."), 1u);
  }
  Press(*menus, Select());
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
  menus->SetScreen(MenuScreen::kCarSelect);
  {
    test::LogCapture log;
    Idle(*menus, 30);
    EXPECT_EQ(log.Count("No car of the list can be chosen; leaving the car select."), 1u);
  }
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kWeatherSelect);

  // The settings file's place is a directory: nothing can be written.
  fs::create_directories(dir_ / "HaleRally.ini");
  SetIniValue(settings_, "Player1", "Car", "3");
  const GameConfig before = settings_;
  menus->carChoices[0].chosenCar = 5;
  test::LogCapture log;
  menus->carSelect->SaveSettings(*menus, 0);
  EXPECT_EQ(log.Count("Cannot write HaleRally.ini."), 1u);
  EXPECT_EQ(GetIniString(settings_, "Player1", "Car"), "3");
}

// The paint shop entry in a pack without a paint shop brings the main menu
// back at once with the reason on screen, until the next choice.
TEST_F(FrontEndFlowTest, PaintShopEntryWithoutAPaintShopSaysWhy) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  ASSERT_EQ(menus->paintShop, nullptr);
  test::LogCapture log;
  ChooseMainRow(*menus, 4);
  Idle(*menus, 20);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
  EXPECT_FALSE(menus->paintShopVisit);
  EXPECT_TRUE(menus->mainMenu.PaintShopMissingShown());
  EXPECT_EQ(log.Count("The paint shop is not available; showing the main menu."), 1u);
  // The notice's line lies under the title, where nothing else is drawn.
  SDL_Surface* frame = Shot("main-menu-no-paint-shop.png");
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(Shows(frame, 120, 100, 520, 114, [](Pixel p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }));
  SDL_DestroySurface(frame);
  ChooseMainRow(*menus, 6);
  EXPECT_FALSE(menus->mainMenu.PaintShopMissingShown());
}

// Paint mode: only paintable cars, a confirm makes the player ready at
// once, and with no paint shop in these menus the screen says so and
// returns to the main menu.
TEST_F(FrontEndFlowTest, PaintModeChoosesAPaintableCar) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  menus->cars[13].exists = true;  // a built-in PC car: never paintable
  Idle(*menus, 10);
  menus->paintShopVisit = true;
  menus->playerCount = 1;
  menus->SetScreen(MenuScreen::kCarSelect);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kCarSelect);
  EXPECT_TRUE(menus->paintShopVisit);
  EXPECT_FALSE(IsCarSelectable(*menus, 13));
  EXPECT_TRUE(IsCarSelectable(*menus, 12));
  Idle(*menus, 15);
  const CarSelectPlayer& pl = menus->carSelect->Player(0);
  Press(*menus, Left(), 16);
  EXPECT_EQ(pl.shownCar, 12);  // 15, 14 and 13 skipped
  Step(*menus, Select());
  EXPECT_EQ(pl.row, CarSelectRow::kReady);
  test::LogCapture log;
  EXPECT_EQ(Idle(*menus, 20), MenuAction::kNone);
  EXPECT_EQ(log.Count("The paint shop is not available; showing the main menu."), 1u);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
  EXPECT_EQ(menus->carChoices[0].chosenCar, 12u);
}

// Paint mode with a paint shop: the chosen car goes to the paint shop by
// its car number and its folder under the menu assets (not by its place in
// the list), and the paint shop opens it on its first frame.
TEST_F(FrontEndFlowTest, PaintModeHandsTheChosenCarToThePaintShop) {
  const ScopedCartridgeTables tables(test::PaintShopCartridgeTables());
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture(), true);
  ASSERT_NE(menus, nullptr);
  ASSERT_NE(menus->paintShop, nullptr);
  ChooseMainRow(*menus, 4);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kCarSelect);
  Idle(*menus, 15);
  Press(*menus, Left(), 16);
  const auto chosen = static_cast<size_t>(menus->carSelect->Player(0).shownCar);
  ASSERT_LT(chosen, menus->cars.size());
  menus->cars[chosen].carNumber = 7;  // a number apart from its place in the list
  const fs::path carDirectory = menus->menuAssetDirectory / menus->cars[chosen].directory;
  test::BuildDecalCarFixture().Write(carDirectory);
  Step(*menus, Select());
  test::LogCapture log;
  Idle(*menus, 20);
  EXPECT_EQ(log.Count("The paint shop is not available; showing the main menu."), 0u);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kPaintShop);
  EXPECT_EQ(menus->carChoices[0].chosenCar, chosen);
  EXPECT_EQ(MenusPaintShopOf(menus->paintShop.get())->carNumber, 7u);
  EXPECT_EQ(MenusPaintShopOf(menus->paintShop.get())->carDirectory.Name(), PathToGenericUtf8(carDirectory));
  Step(*menus);
  EXPECT_TRUE(MenusPaintShopOf(menus->paintShop.get())->carOpen);
}

// The decals row's note: the paint shop's dialog loads the saved note into
// the chosen car, the decals are written into the cache as the player's
// custom paint, the stage shows them, the paint takes the note's body
// colour, and the race set-up hands the written model to the race.
TEST_F(FrontEndFlowTest, DecalNoteLoadsIntoTheStageAndTheRace) {
  const ScopedCartridgeTables tables(test::PaintShopCartridgeTables());
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture(), true);
  ASSERT_NE(menus, nullptr);
  ASSERT_NE(menus->paintShop, nullptr);
  const fs::path carDirectory = menus->menuAssetDirectory / menus->cars[0].directory;
  WritePaintedNote(*renderer_, *menus, carDirectory);
  menus->mode = Menus::kArcade;
  menus->playerCount = 1;
  menus->SetScreen(MenuScreen::kCarSelect);
  Idle(*menus, 15);
  const CarSelectScreen& cs = *menus->carSelect;
  const CarSelectPlayer& pl = cs.Player(0);
  ASSERT_EQ(pl.shownCar, 0);
  std::vector<std::string> overrides;
  menus->stage->loadWatcher = [&overrides](const PackEntry&, const ModelOptions& options) {
    if (options.imageOverride) overrides.push_back(options.imageOverride->Name());
  };
  for (int i = 0; i < 5; ++i) Press(*menus, Select(), 2);
  ASSERT_EQ(pl.row, CarSelectRow::kDecals);
  EXPECT_EQ(pl.optionCount, 2);
  Press(*menus, Right(), 16);
  ASSERT_EQ(pl.option, 1);
  Step(*menus, Select());
  EXPECT_EQ(cs.DialogPlayer(), 0);
  for (int i = 0; i < 200 && cs.DialogPlayer() >= 0; ++i) Step(*menus);
  ASSERT_EQ(cs.DialogPlayer(), -1);
  // Loaded: the full list, moved on to the custom decals.
  EXPECT_EQ(pl.optionCount, 3);
  EXPECT_EQ(pl.option, 2);
  const Menus::CarChoice& choice = menus->carChoices[0];
  const fs::path overlay = dir_ / "cache" / "decals" / "player1" / "model.gltf";
  ASSERT_EQ(choice.customPaintPath, overlay);
  EXPECT_EQ(choice.colour, kNoteBodyPaint);
  EXPECT_EQ(std::count(overrides.begin(), overrides.end(), PathToGenericUtf8(overlay)), 1);
  // The written picture of slot 0 holds the note's texels.
  const nlohmann::json written = nlohmann::json::parse(test::ReadFile(overlay));
  SDL_Surface* decal = LoadPngFile(overlay.parent_path() / written["images"][0]["uri"].get<std::string>());
  ASSERT_NE(decal, nullptr);
  ASSERT_EQ(decal->format, SDL_PIXELFORMAT_INDEX8);
  int wrong = 0;
  for (int y = 0; y < decal->h; ++y) {
    for (int x = 0; x < decal->w; ++x) {
      const uint8_t index = static_cast<const uint8_t*>(decal->pixels)[y * decal->pitch + x];
      wrong += index != ((x & 1) == 0 ? 3 : 7);
    }
  }
  SDL_DestroySurface(decal);
  EXPECT_EQ(wrong, 0);
  Idle(*menus, 20);
  SDL_Surface* frame = Shot("car-select-custom-decals.png");
  ASSERT_NE(frame, nullptr);
  SDL_DestroySurface(frame);

  // Choosing the custom decals: ready, and the race takes the written model.
  Step(*menus, Select());
  EXPECT_EQ(pl.row, CarSelectRow::kReady);
  EXPECT_TRUE(choice.customDecals);
  EXPECT_EQ(Idle(*menus, 40), MenuAction::kRace);
  RaceSetup setup;
  menus->FillRaceSetup(setup);
  EXPECT_EQ(setup.players[0].paintPath, overlay);
}

// Without a note the dialog shows its error until the player confirms it;
// the row then offers the standard decals and the note only. A damaged note
// is kept aside, not deleted, and the error says it is damaged.
TEST_F(FrontEndFlowTest, DecalNoteDialogWithoutANote) {
  const ScopedCartridgeTables tables(test::PaintShopCartridgeTables());
  test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  fixture.strings["n64.paintShop.decalsNotFound"] = "NO DECALS FOUND.";
  fixture.strings["n64.paintShop.loadingDecals"] = "LOADING";
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged note" : "no note");
    std::unique_ptr<Menus> menus = Build(fixture, true);
    ASSERT_NE(menus, nullptr);
    test::DecalCarShape shape;
    shape.mesh = true;
    test::BuildDecalCarFixture(shape).Write(menus->menuAssetDirectory / menus->cars[0].directory);
    const fs::path note = menus->pak->NotesDirectory() / std::string(kCarDecalNoteName);
    if (damaged) test::WriteFile(note, "BrackSV1 but not a container");
    menus->mode = Menus::kArcade;
    menus->playerCount = 1;
    menus->SetScreen(MenuScreen::kCarSelect);
    Idle(*menus, 15);
    const CarSelectScreen& cs = *menus->carSelect;
    const CarSelectPlayer& pl = cs.Player(0);
    for (int i = 0; i < 5; ++i) Press(*menus, Select(), 2);
    Press(*menus, Right(), 16);
    Step(*menus, Select());
    for (int i = 0; i < 60; ++i) Step(*menus);
    EXPECT_EQ(cs.DialogPlayer(), 0) << "the error waits for a press";
    EXPECT_EQ(menus->decalNotes->result, damaged ? kPakDamagedNote : kPakNoNote);
    SDL_Surface* frame = Shot(damaged ? "car-select-decal-note-damaged.png" : "car-select-decal-note-error.png");
    ASSERT_NE(frame, nullptr);
    SDL_DestroySurface(frame);
    if (damaged) {
      EXPECT_FALSE(fs::exists(note));
      EXPECT_EQ(test::ReadFile(note.string() + ".bad"), "BrackSV1 but not a container");
    }
    Step(*menus, {}, {}, Enter());
    EXPECT_EQ(cs.DialogPlayer(), -1);
    EXPECT_EQ(pl.optionCount, 2);
    EXPECT_EQ(pl.option, 1);
    EXPECT_FALSE(menus->carChoices[0].customPaintPath);
    EXPECT_EQ(pl.row, CarSelectRow::kDecals);
  }
}

// Custom decals chosen on an earlier visit load again at the decals row:
// from the note the first time, from the kept car while it stays the same
// (even once the note is gone), and never for a car without decal data or
// one that cannot be painted.
TEST_F(FrontEndFlowTest, SavedCustomDecalsLoadAtTheDecalsRow) {
  const ScopedCartridgeTables tables(test::PaintShopCartridgeTables());
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture(), true);
  ASSERT_NE(menus, nullptr);
  WritePaintedNote(*renderer_, *menus, menus->menuAssetDirectory / menus->cars[0].directory);
  menus->mode = Menus::kArcade;
  menus->playerCount = 1;
  menus->carChoices[0].customDecals = true;
  menus->SetScreen(MenuScreen::kCarSelect);
  Idle(*menus, 15);
  const CarSelectScreen& cs = *menus->carSelect;
  const CarSelectPlayer& pl = cs.Player(0);
  for (int i = 0; i < 5; ++i) Press(*menus, Select(), 2);
  ASSERT_EQ(pl.row, CarSelectRow::kDecals);
  EXPECT_TRUE(menus->carChoices[0].customDecals);
  EXPECT_EQ(pl.optionCount, 3);
  EXPECT_EQ(pl.option, 2);
  EXPECT_EQ(menus->carChoices[0].colour, kNoteBodyPaint);
  ASSERT_TRUE(cs.HasDecalCar(0));

  fs::remove_all(dir_ / "controller-pak");
  menus->carChoices[0].colour = {1, 2, 3};
  CarSelectSceneEffects effects(*menus, *renderer_, menus->decalNotes.get());
  EXPECT_TRUE(menus->carSelect->LoadCustomDecals(*menus, effects, 0));
  EXPECT_EQ(menus->carChoices[0].colour, kNoteBodyPaint);

  // Another paintable car: its own decal data has no note.
  menus->carChoices[0].chosenCar = 1;
  EXPECT_FALSE(menus->carSelect->LoadCustomDecals(*menus, effects, 0));
  EXPECT_FALSE(cs.HasDecalCar(0));
  // A built-in PC car cannot be painted.
  menus->cars[13].exists = true;
  menus->carChoices[0].chosenCar = 13;
  EXPECT_FALSE(menus->carSelect->LoadCustomDecals(*menus, effects, 0));
}

// Paint mode from the main menu with a car that has a body: the paint shop
// opens it and its 3-D preview draws the painted car in the lower left.
TEST_F(FrontEndFlowTest, PaintShopPreviewShowsTheChosenCar) {
  const ScopedCartridgeTables tables(test::PaintShopCartridgeTables());
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture(), true);
  ASSERT_NE(menus, nullptr);
  ASSERT_NE(menus->paintShop, nullptr);
  test::DecalCarShape shape;
  shape.mesh = true;
  test::BuildDecalCarFixture(shape).Write(menus->menuAssetDirectory / menus->cars[0].directory);
  ChooseMainRow(*menus, 4);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kCarSelect);
  Idle(*menus, 15);
  ASSERT_EQ(menus->carSelect->Player(0).shownCar, 0);
  Step(*menus, Select());
  Idle(*menus, 30);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kPaintShop);
  PaintShop& shop = *MenusPaintShopOf(menus->paintShop.get());
  for (int i = 0; i < 40; ++i) Step(*menus);
  ASSERT_TRUE(shop.carOpen);
  ASSERT_NE(shop.preview.model, nullptr);
  ASSERT_TRUE(shop.previewVisible);
  SDL_Surface* with = Shot("paint-shop-preview.png");
  ASSERT_NE(with, nullptr);
  shop.previewVisible = false;
  Step(*menus);
  SDL_Surface* without = Shot("paint-shop-no-preview.png");
  ASSERT_NE(without, nullptr);
  // The preview's viewport: (0, 114) to (156, 231) of the 320 x 240 grid.
  int changed = 0;
  for (int y = 228; y < 462; ++y) {
    for (int x = 0; x < 312; ++x) changed += At(with, x, y) != At(without, x, y);
  }
  // Nothing outside it moves: the car is drawn into its viewport only.
  int outside = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 320; x < kSelectW; ++x) outside += At(with, x, y) != At(without, x, y);
  }
  SDL_DestroySurface(with);
  SDL_DestroySurface(without);
  EXPECT_GT(changed, 2000);
  EXPECT_EQ(outside, 0);
}

// The track menu's load rows run the note dialog in front of the list: in
// the championship a saved season takes over and its panel is shown; in
// time attack, without a ghost note, the error stays until confirmed.
TEST_F(FrontEndFlowTest, LoadRowsRunTheNoteDialog) {
  std::unique_ptr<Menus> menus = Build(test::MakeMenuPackFixture());
  ASSERT_NE(menus, nullptr);
  SeasonData saved = menus->season1;
  saved.season = 2;
  saved.race = 1;
  saved.carUnlockMask = 0xFFFF;
  ASSERT_TRUE(WriteSeasonNote(*menus, saved));
  ChooseMainRow(*menus, 0);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
  Idle(*menus, 12);
  EXPECT_EQ(menus->season1.season, 0u);
  Press(*menus, Select());  // closes the season panel
  ASSERT_NE(menus->trackMenu.State(), TrackMenuState::kSeasonPanel);
  Press(*menus, Right());
  ASSERT_EQ(menus->Scene().ShownRow(), menus->trackCount);
  Step(*menus, Select());
  // The list's wipe.
  for (int i = 0; i < 60 && menus->trackMenu.State() != TrackMenuState::kLoadingNote; ++i) Step(*menus);
  ASSERT_EQ(menus->trackMenu.State(), TrackMenuState::kLoadingNote);
  // The list takes no input.
  for (int i = 0; i < 200 && menus->trackMenu.State() == TrackMenuState::kLoadingNote; ++i) Step(*menus, Right());
  ASSERT_NE(menus->trackMenu.State(), TrackMenuState::kLoadingNote);
  EXPECT_EQ(menus->season1.season, 2u);
  EXPECT_EQ(menus->season1.race, 1);
  EXPECT_EQ(menus->trackMenu.State(), TrackMenuState::kSeasonPanel);
  Idle(*menus, 20);
  EXPECT_EQ(menus->Scene().ShownRow(), menus->track);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);

  // Time attack has no ghost note: the error waits for a press.
  Press(*menus, Back(), 30);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kMainMenu);
  ChooseMainRow(*menus, 2);
  ASSERT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
  ASSERT_EQ(menus->mode, Menus::kTimeAttack);
  Idle(*menus, 12);
  for (int i = 0; i < 20 && menus->Scene().ShownRow() != menus->trackCount; ++i) Press(*menus, Left());
  ASSERT_EQ(menus->Scene().ShownRow(), menus->trackCount);
  Step(*menus, Select());
  for (int i = 0; i < 60 && menus->trackMenu.State() != TrackMenuState::kLoadingNote; ++i) Step(*menus);
  ASSERT_EQ(menus->trackMenu.State(), TrackMenuState::kLoadingNote);
  for (int i = 0; i < 80; ++i) Step(*menus);
  EXPECT_EQ(menus->trackMenu.State(), TrackMenuState::kLoadingNote);
  EXPECT_EQ(menus->trackMenu.Dialog().Error(), NoteDialogError::kNotFound)
      << static_cast<int>(menus->trackMenu.Dialog().State());
  SDL_Surface* frame = Shot("track-menu-no-ghost-note.png");
  ASSERT_NE(frame, nullptr);
  SDL_DestroySurface(frame);
  Step(*menus, Select());
  EXPECT_NE(menus->trackMenu.State(), TrackMenuState::kLoadingNote);
  Idle(*menus, 10);
  EXPECT_EQ(menus->CurrentScreen(), MenuScreen::kTrackMenu);
}

// The car select's data fails the menus' build: an index past a list (with
// the reader's reason), an empty option list, a missing reflection picture.
TEST_F(FrontEndFlowTest, DamagedCarSelectDataFailsTheBuild) {
  test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  fixture.menus["cars"][3]["engineLayout"] = 3;
  {
    test::LogCapture log;
    EXPECT_EQ(Build(fixture), nullptr);
    EXPECT_EQ(log.Count("Invalid car-selection data"), 1u);
    EXPECT_EQ(log.Count("has engine layout 3 of 3"), 1u);
  }
  fixture = test::MakeMenuPackFixture();
  fixture.menus["carSelect"]["tires"] = nlohmann::json::array();
  EXPECT_EQ(Build(fixture), nullptr);
  fixture = test::MakeMenuPackFixture();
  fixture.omit.insert("n64/base/data/menu-reflection.png");
  fs::remove(dir_ / "assets/default/n64/base/data/menu-reflection.png");  // written by the builds above
  EXPECT_EQ(Build(fixture), nullptr);
}

}  // namespace
}  // namespace brackwind
