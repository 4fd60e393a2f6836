// The car select's and the results screen's state machines without a
// renderer or a scene: from a row or a page, one frame's input gives the
// next row, page or screen state, and what the step asked of the stage,
// the scene and the decal notes, in order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frontend/car_select.h"
#include "frontend/menu_context.h"
#include "frontend/race_flow.h"
#include "frontend/results_screen.h"
#include "sdl/settings.h"
#include "support/decal_car_fixture.h"
#include "support/menu_pack_fixture.h"
#include "support/temp_dir.h"

namespace brackwind {

// A race page's row as the player reads it, in failure messages.
void PrintTo(const RaceResultRow& row, std::ostream* out) {
  *out << '"' << row.label << "\" \"" << row.time << "\" \"" << row.marker << '"';
}

namespace {

namespace fs = std::filesystem;

// The pack fixture's menu table and car select tables, read once.
struct StepTables {
  MenuTable menu;
  CarSelectTables carSelect;
};
const StepTables& FixtureStepTables() {
  static const StepTables tables = [] {
    test::TempDir dir{"car-steps-table"};
    const test::MenuPackFixture fixture = test::MakeMenuPackFixture();
    StepTables read;
    auto menu = ReadMenuTable(fixture.menus.dump(), dir.path(), false);
    EXPECT_TRUE(menu) << menu.error();
    if (menu) read.menu = *menu;
    auto carSelect = ReadCarSelectTables(fixture.menus.dump(), fixture.carStage.dump(), read.menu.cars);
    EXPECT_TRUE(carSelect) << carSelect.error();
    if (carSelect) read.carSelect = *carSelect;
    return read;
  }();
  return tables;
}

// The car select's option lists without their models.
CarSelectScreen MakeCarSelectScreen() {
  const CarSelectTables& tables = FixtureStepTables().carSelect;
  CarSelectScreen::OptionLists lists;
  for (size_t list = 0; list < kCarOptionListCount; ++list) {
    for (const CarOptionEntry& entry : tables.optionLists[list]) lists[list].push_back(MenuItem{entry.name});
  }
  return CarSelectScreen(tables.engineLayouts, tables.driveTypes, lists);
}

// A context with the pack's cars and seasons, settings and a note store of
// its own; the first car's folder holds decal data.
struct StepContext {
  test::TempDir dir{"car-steps"};
  GameConfig settings;
  MenuContext context{nullptr};

  explicit StepContext(int32_t mode, int32_t players = 1) {
    const MenuTable& table = FixtureStepTables().menu;
    context.cars = table.cars;
    context.seasons = table.seasons;
    context.weatherNames = table.weathers;
    context.settings = &settings;
    context.settingsPath = dir / "config" / "settings.ini";
    context.cacheDirectory = dir / "cache";
    context.menuAssetDirectory = dir / "assets";
    context.menuAssets = PackTreeRoot(dir / "assets");
    context.pak.emplace(dir / "data" / "controller-pak", dir / "config" / "controller-pak");
    context.mode = mode;
    context.playerCount = players;
    context.season1.carUnlockMask = 0xFFFFu;
    context.season1.carOptions = {0, 0, 0, 0};
    test::BuildDecalCarFixture().Write(context.menuAssetDirectory / context.cars[0].directory);
  }
};

// Records what the steps ask, one line each.
struct RecordedEffects final : CarSelectEffects {
  std::vector<std::string> log;
  bool notes = true;
  bool noteLoads = true;

  void StartEnter() override { log.push_back("enter"); }
  void StartLeave() override { log.push_back("leave"); }
  void PlayScrollSound() override { log.push_back("scroll"); }
  void PlaySelectSound() override { log.push_back("select"); }
  void LoadStageCar(int32_t slot, int32_t position) override {
    log.push_back("car " + std::to_string(slot) + ":" + std::to_string(position));
  }
  void RefreshStage(int32_t player, int32_t slot, bool decalCarLoaded) override {
    log.push_back("refresh " + std::to_string(player) + ":" + std::to_string(slot) + (decalCarLoaded ? " decals" : ""));
  }
  void LoadCustomDecalModel(int32_t player, bool decalCarLoaded) override {
    log.push_back("custom " + std::to_string(player) + (decalCarLoaded ? " decals" : ""));
  }
  bool DecalNotesAvailable() const override { return notes; }
  bool LoadDecalNote(DecalCar&) override {
    log.push_back("note");
    return noteLoads;
  }
};

PlayerMenuButtons PlayerPress(bool select, bool back = false, bool left = false, bool right = false, bool start = false) {
  PlayerMenuButtons b;
  b.select = select;
  b.back = back;
  b.left = left;
  b.right = right;
  b.start = start;
  return b;
}
const PlayerMenuButtons kSelectPress = PlayerPress(true);
const PlayerMenuButtons kBackPress = PlayerPress(false, true);
const PlayerMenuButtons kRightPress = PlayerPress(false, false, false, true);
const PlayerMenuButtons kStartPress = PlayerPress(true, false, false, false, true);

MenuButtons ForPlayer(int32_t player, const PlayerMenuButtons& part) {
  MenuButtons buttons;
  buttons.players[static_cast<size_t>(player)] = part;
  return buttons;
}

// One frame of input for player 1, then time enough for any slide to end.
CarSelectState StepOnce(CarSelectScreen& screen, MenuContext& context, CarSelectEffects& effects,
                        const PlayerMenuButtons& part, int32_t player = 0) {
  const CarSelectState state = screen.Step(context, ForPlayer(player, part), effects);
  screen.Advance(context, 1.0f);
  return state;
}

using CarRow = CarSelectRow;
using CS = CarSelectState;

// A car select entered on the first car, with its context and effects.
struct CarSelectRig {
  StepContext step;
  MenuContext& context = step.context;
  CarSelectScreen screen = MakeCarSelectScreen();
  RecordedEffects effects;

  explicit CarSelectRig(int32_t mode, int32_t players = 1, bool notes = true) : step(mode, players) {
    context.carChoices[0].chosenCar = 0;
    effects.notes = notes;
    screen.Enter(context, effects);
  }
  CarSelectState Press(const PlayerMenuButtons& part, int32_t player = 0) {
    return StepOnce(screen, context, effects, part, player);
  }
  // Player 1 selects up to `row`, then presses right `rights` times on it.
  void WalkTo(CarRow row, int32_t rights = 0) {
    while (screen.Player(0).row < row) Press(kSelectPress);
    for (int32_t i = 0; i < rights; ++i) Press(kRightPress);
  }
};

struct CarSelectCase {
  const char* what;
  CarRow from;     // reached with selects from the car row
  int32_t option;  // right presses on that row first
  PlayerMenuButtons input;
  CarRow to;
  int32_t optionAfter;
  int32_t optionCount;
  CS state;
  std::vector<std::string> effects;  // of the input's step
};

TEST(CarSelectSteps, RowsTransitionsAndEffects) {
  const std::vector<CarSelectCase> cases = {
      {"select on the car row chooses the car", CarRow::kCar, 0, kSelectPress, CarRow::kHandling, 0, 4, CS::kChoosing, {"select"}},
      {"an option row moves right", CarRow::kHandling, 0, kRightPress, CarRow::kHandling, 1, 4, CS::kChoosing, {"scroll"}},
      {"an option row wraps left of the first", CarRow::kTires, 0, PlayerPress(false, false, true), CarRow::kTires, 3, 4,
       CS::kChoosing, {"scroll"}},
      {"back returns a row with the saved option", CarRow::kTransmission, 2, kBackPress, CarRow::kHandling, 0, 4, CS::kChoosing,
       {"select"}},
      {"back on the car row leaves", CarRow::kCar, 0, kBackPress, CarRow::kCar, 0, 4, CS::kLeaving, {"leave", "select"}},
      // The first car is paintable: the standard decals and the note.
      {"the suspension leads to the decals on both slots", CarRow::kSuspension, 0, kSelectPress, CarRow::kDecals, 0, 2,
       CS::kChoosing, {"select", "car 2:0", "car 0:0"}},
      {"the standard decals make the only player ready", CarRow::kDecals, 0, kSelectPress, CarRow::kReady, 0, 2, CS::kLeaving,
       {"leave", "select"}},
      {"the note row opens the dialog on the car's decal data", CarRow::kDecals, 1, kSelectPress, CarRow::kDecals, 1, 2,
       CS::kDecalNote, {"select"}},
      {"start on an option row is ready at once", CarRow::kTires, 0, kStartPress, CarRow::kReady, 0, 2, CS::kLeaving,
       {"leave", "select"}},
  };
  for (const CarSelectCase& c : cases) {
    SCOPED_TRACE(c.what);
    CarSelectRig rig(MenuContext::kArcade);
    const CarSelectScreen& screen = rig.screen;
    ASSERT_EQ(screen.State(), CS::kChoosing);
    ASSERT_EQ(screen.Player(0).shownCar, 0);
    rig.WalkTo(c.from, c.option);
    rig.effects.log.clear();
    EXPECT_EQ(rig.Press(c.input), c.state);
    EXPECT_EQ(screen.Player(0).row, c.to);
    EXPECT_EQ(screen.Player(0).option, c.optionAfter);
    EXPECT_EQ(screen.Player(0).optionCount, c.optionCount);
    EXPECT_EQ(rig.effects.log, c.effects);
    EXPECT_EQ(screen.DialogPlayer(), c.state == CS::kDecalNote ? 0 : -1);
    EXPECT_EQ(screen.Accepted(), c.to == CarRow::kReady);
  }
}

// The car row turns to the next car on the other slot; the choice is saved
// into the settings and the options note as the row is confirmed.
TEST(CarSelectSteps, CarRowTurnsAndSavesTheChoice) {
  CarSelectRig rig(MenuContext::kArcade);
  EXPECT_EQ(rig.effects.log, (std::vector<std::string>{"enter", "car 0:0"}));
  rig.effects.log.clear();
  rig.Press(kRightPress);
  const int32_t shown = rig.screen.Player(0).shownCar;
  EXPECT_NE(shown, 0);
  EXPECT_EQ(rig.screen.Player(0).slot, 2);
  EXPECT_EQ(rig.effects.log, (std::vector<std::string>{"scroll", "car 2:" + std::to_string(shown)}));
  rig.Press(kSelectPress);
  EXPECT_EQ(rig.context.carChoices[0].chosenCar, static_cast<size_t>(shown));
  EXPECT_EQ(GetIniString(rig.step.settings, "Player1", "Car"), std::to_string(shown));
  EXPECT_TRUE(rig.context.pak->ReadNote(kOptionsNoteName).has_value());
}

// Two players: the screen leaves only when both are ready, and accepts,
// whichever is ready first; a player who steps back from ready holds it.
TEST(CarSelectSteps, TwoPlayersLeaveWhenBothAreReady) {
  for (const int32_t first : {0, 1}) {
    SCOPED_TRACE(first == 0 ? "player 1 first" : "player 2 first");
    const int32_t second = 1 - first;
    CarSelectRig rig(MenuContext::kArcade, 2);
    EXPECT_EQ(rig.Press(kStartPress, first), CS::kChoosing);
    EXPECT_EQ(rig.screen.Player(first).row, CarRow::kReady);
    EXPECT_FALSE(rig.screen.Accepted());
    EXPECT_EQ(rig.Press(kBackPress, first), CS::kChoosing);
    EXPECT_EQ(rig.screen.Player(first).row, CarRow::kDecals);
    rig.Press(kSelectPress, first);
    EXPECT_EQ(rig.screen.Player(first).row, CarRow::kReady);
    EXPECT_FALSE(rig.screen.Accepted());
    EXPECT_EQ(rig.Press(kStartPress, second), CS::kLeaving);
    EXPECT_TRUE(rig.screen.Accepted());
  }
}

// The decal-note dialog's outcome: a loaded note moves the row on to the
// custom decals, written for the stage; none leaves the standard decals
// and the note.
TEST(CarSelectSteps, DecalNoteOutcome) {
  for (const bool loaded : {true, false}) {
    SCOPED_TRACE(loaded ? "loaded" : "not loaded");
    CarSelectRig rig(MenuContext::kArcade);
    const CarSelectScreen& screen = rig.screen;
    const MenuContext& context = rig.context;
    rig.WalkTo(CarRow::kDecals, 1);
    ASSERT_EQ(rig.Press(kSelectPress), CS::kDecalNote);
    rig.effects.log.clear();
    rig.screen.FinishDecalNote(rig.context, loaded, rig.effects);
    EXPECT_EQ(screen.State(), CS::kChoosing);
    EXPECT_EQ(screen.DialogPlayer(), -1);
    if (loaded) {
      EXPECT_EQ(screen.Player(0).optionCount, 3);
      EXPECT_EQ(screen.Player(0).option, 2);
      ASSERT_TRUE(context.carChoices[0].customPaintPath.has_value());
      EXPECT_TRUE(fs::exists(*context.carChoices[0].customPaintPath));
      EXPECT_EQ(rig.effects.log, (std::vector<std::string>{"custom 0 decals", "refresh 0:0 decals"}));
    } else {
      EXPECT_EQ(screen.Player(0).optionCount, 2);
      EXPECT_EQ(screen.Player(0).option, 1);
      EXPECT_TRUE(rig.effects.log.empty());
    }
  }
}

// Without decal notes the note row opens nothing, and a leave asked for in
// the dialog's step waits until the dialog is over.
TEST(CarSelectSteps, NoteRowWithoutNotesAndALeaveBehindTheDialog) {
  {
    CarSelectRig rig(MenuContext::kArcade, 1, false);
    rig.WalkTo(CarRow::kDecals, 1);
    EXPECT_EQ(rig.Press(kSelectPress), CS::kChoosing);
    EXPECT_EQ(rig.screen.DialogPlayer(), -1);
  }
  CarSelectRig rig(MenuContext::kArcade, 2);
  rig.WalkTo(CarRow::kDecals, 1);
  MenuButtons both;
  both.players[0] = kSelectPress;
  both.players[1] = kBackPress;
  EXPECT_EQ(rig.screen.Step(rig.context, both, rig.effects), CS::kDecalNote);
  rig.screen.FinishDecalNote(rig.context, false, rig.effects);
  EXPECT_EQ(rig.screen.State(), CS::kLeaving);
  EXPECT_FALSE(rig.screen.Accepted());
}

// A pack in which no car can be chosen leaves at once.
TEST(CarSelectSteps, NoSelectableCarLeavesOnEntry) {
  StepContext step(MenuContext::kArcade);
  for (MenuCar& car : step.context.cars) car.exists = false;
  CarSelectScreen screen = MakeCarSelectScreen();
  RecordedEffects effects;
  screen.Enter(step.context, effects);
  EXPECT_EQ(screen.State(), CS::kLeaving);
  EXPECT_EQ(effects.log, (std::vector<std::string>{"enter", "leave"}));
}

struct CarLeaveCase {
  const char* what;
  int32_t mode;
  bool paintShopVisit;
  bool accepted;
  MenuScreen screen;
  MenuAction action;
  bool paintShopCar;
  bool skipSeasonPanel;
};

TEST(CarSelectSteps, WhereTheScreenGoesNext) {
  const std::vector<CarLeaveCase> cases = {
      {"accepted: the race", MenuContext::kArcade, false, true, MenuScreen::kCarSelect, MenuAction::kRace, false,
       false},
      {"back in arcade: the weather", MenuContext::kArcade, false, false, MenuScreen::kWeatherSelect,
       MenuAction::kNone, false, false},
      {"back in the championship: the track menu", MenuContext::kChampionship, false, false, MenuScreen::kTrackMenu,
       MenuAction::kNone, false, true},
      {"back in time attack: the track menu", MenuContext::kTimeAttack, false, false, MenuScreen::kTrackMenu,
       MenuAction::kNone, false, true},
      {"a car to paint: the paint shop asked for", MenuContext::kArcade, true, true, MenuScreen::kPaintShop,
       MenuAction::kNone, true, false},
      {"no car to paint: the main menu", MenuContext::kArcade, true, false, MenuScreen::kMainMenu, MenuAction::kNone,
       false, false},
  };
  for (const CarLeaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    StepContext step(c.mode);
    MenuContext& context = step.context;
    context.paintShopVisit = c.paintShopVisit;
    context.carChoices[0].chosenCar = 0;
    context.SetScreen(MenuScreen::kCarSelect);
    CarSelectScreen screen = MakeCarSelectScreen();
    RecordedEffects effects;
    screen.Enter(context, effects);
    StepOnce(screen, context, effects, c.accepted ? kStartPress : kBackPress);
    ASSERT_EQ(screen.State(), CS::kLeaving);
    screen.Leave(context);
    EXPECT_EQ(screen.State(), CS::kLeft);
    EXPECT_EQ(context.CurrentScreen(), c.screen);
    EXPECT_EQ(context.Action(), c.action);
    EXPECT_EQ(context.paintShopCar.has_value(), c.paintShopCar);
    if (context.paintShopCar) {
      EXPECT_EQ(context.paintShopCar->carNumber, static_cast<uint32_t>(context.cars[0].carNumber));
      EXPECT_EQ(context.paintShopCar->directory, context.menuAssets / context.cars[0].directory);
    }
    EXPECT_EQ(context.skipSeasonPanel, c.skipSeasonPanel);
  }
}

using Page = ResultsPage;

TEST(ResultsSteps, NextPages) {
  struct Case {
    Page from;
    int32_t players;
    int32_t mode;
    std::optional<Page> to;
  };
  const std::vector<Case> cases = {
      {Page::kPlayer1Race, 1, MenuContext::kArcade, std::nullopt},
      {Page::kPlayer1Race, 2, MenuContext::kArcade, Page::kPlayer2Race},
      {Page::kPlayer2Race, 2, MenuContext::kArcade, std::nullopt},
      {Page::kPlayer1Race, 1, MenuContext::kChampionship, Page::kSeasonStandings},
      {Page::kPlayer1Race, 1, MenuContext::kTimeAttack, std::nullopt},
      {Page::kSeasonStandings, 1, MenuContext::kChampionship, Page::kSeasonMessages},
      {Page::kSeasonMessages, 1, MenuContext::kChampionship, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResultsScreen::NextPage(c.from, c.players, c.mode), c.to)
        << static_cast<int>(c.from) << " " << c.players << " players, mode " << c.mode;
  }
}

// A mid-season race: the standings page, then forward to the next race's
// data question; the season moved on once. Back from the first page leaves
// for the main menu, and the season moves on even so.
TEST(ResultsSteps, ChampionshipPagesAndWhereTheyLead) {
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "back");
    StepContext step(MenuContext::kChampionship);
    MenuContext& context = step.context;
    context.season1.season = 0;
    context.season1.race = 0;
    ResultsScreen screen;
    screen.Enter(context);
    SceneRequests requests;
    const ScreenStepInput select{kSelectPress, kMenuStepSeconds, true, true, 0};
    const ScreenStepInput back{kBackPress, kMenuStepSeconds, true, true, 0};
    if (forward) {
      EXPECT_EQ(screen.Step(context, select, requests), ResultsState::kShowing);
      EXPECT_EQ(screen.Page(), Page::kSeasonStandings);
      EXPECT_TRUE(requests.selectSound);
      requests = {};
      // No messages after the first race: the screen leaves with a fade.
      EXPECT_EQ(screen.Step(context, select, requests), ResultsState::kLeaving);
      EXPECT_TRUE(screen.SeasonMessages().empty());
      EXPECT_EQ(requests.fadeTo, 0.0f);
    } else {
      EXPECT_EQ(screen.Step(context, back, requests), ResultsState::kLeaving);
      EXPECT_FALSE(requests.fadeTo.has_value());
      EXPECT_EQ(context.season1.race, 0);
    }
    EXPECT_TRUE(requests.startLeave);
    // The wipe runs: input does nothing until it is over.
    EXPECT_EQ(screen.Step(context, {kSelectPress, kMenuStepSeconds, false, true, 0}, requests), ResultsState::kLeaving);
    EXPECT_EQ(screen.Step(context, {}, requests), ResultsState::kLeft);
    context.resultsEntered = true;
    screen.Leave(context);
    EXPECT_FALSE(context.resultsEntered);
    EXPECT_EQ(context.season1.race, 1);
    EXPECT_EQ(context.CurrentScreen(), forward ? MenuScreen::kDataLoadSave : MenuScreen::kMainMenu);
    EXPECT_EQ(context.Action(), MenuAction::kNone);
  }
}

// A race page's texts: the place and times of the page's own player. A
// winner reads "1st Place"; a player who did not finish reads so and shows
// dashes for the laps not run; the record markers stand on the best lap and
// on a race time that holds the record.
TEST(ResultsSteps, TheRacePagesTexts) {
  StepContext step(MenuContext::kArcade, 2);
  MenuContext& context = step.context;
  context.track = 1;
  RaceResult& result = context.lastResult;
  result.laps = 3;
  result.players[0] = {3, 0, 1, 190.5f, 61.25f, {63.0f, 61.25f, 66.25f}};
  result.players[1] = {2, 3, 0, 150.0f, 70.0f, {70.0f, 80.0f}};
  context.season1.lapRecords[1] = 61.25f;
  context.season1.raceRecords[1] = 190.5f;
  ResultsScreen screen;
  screen.Enter(context);

  RaceResultTexts page = screen.RaceResultPage(context);
  EXPECT_EQ(screen.PageTurntable().slot, 0) << "player 1's car";
  EXPECT_EQ(page.line, "%ryP1: 1st Place");
  EXPECT_EQ(page.laps, (std::vector<RaceResultRow>{{"Lap 1 time:", "1'03\"00", ""},
                                                   {"Lap 2 time:", "1'01\"25", "  %yyRECORD LAP!"},
                                                   {"Lap 3 time:", "1'06\"25", ""}}));
  EXPECT_EQ(page.raceTime, (RaceResultRow{"Race time:", "3'10\"50", "  %yyRECORD TIME!"}));

  SceneRequests requests;
  screen.Step(context, {kSelectPress, kMenuStepSeconds, true, true, 0}, requests);
  ASSERT_EQ(screen.Page(), Page::kPlayer2Race);
  EXPECT_EQ(screen.PageTurntable().slot, 1) << "player 2's car";
  page = screen.RaceResultPage(context);
  EXPECT_EQ(page.line, "%ryP2: Did not finish");
  EXPECT_EQ(page.laps, (std::vector<RaceResultRow>{{"Lap 1 time:", "1'10\"00", "  %yyBEST LAP!"},
                                                   {"Lap 2 time:", "1'20\"00", ""},
                                                   {"Lap 3 time:", "--    ", ""}}));
  EXPECT_EQ(page.raceTime, (RaceResultRow{"Race time:", "2'30\"00", ""}));

  // One player: the place alone.
  for (const auto& [position, line] : {std::pair{0, "%ry1st Place"}, std::pair{2, "%ry3rd Place"}}) {
    StepContext single(MenuContext::kArcade, 1);
    single.context.lastResult.laps = 3;
    single.context.lastResult.players[0] = {3, position, 0, 190.5f, 61.25f, {63.0f, 61.25f, 66.25f}};
    ResultsScreen one;
    one.Enter(single.context);
    EXPECT_EQ(one.RaceResultPage(single.context).line, line);
  }
}

// A championship race finished anywhere in the field of 20 reads its own
// place on the race page and the season page, and so does the season page
// of a later start, from the note the race's end saved.
TEST(ResultsSteps, AChampionshipPlaceBelowEighthIsShownAndKept) {
  for (const auto& [position, name] : {std::pair<int32_t, std::string>{7, "8th"}, {8, "9th"}, {17, "18th"},
                                       {19, "20th"}}) {
    SCOPED_TRACE(name);
    StepContext step(MenuContext::kChampionship);
    MenuContext& context = step.context;
    RaceResult result;
    result.laps = 3;
    result.players[0] = {3, position, 0, 200.0f, 65.0f, {70.0f, 65.0f, 65.0f}};
    const uint64_t sameLevels = static_cast<uint64_t>(static_cast<uint32_t>(EngineLevelFromMenu(context.sfxLevel)))
                                    << 32 |
                                static_cast<uint32_t>(EngineLevelFromMenu(context.bgmLevel));
    context.FinishRace(RaceTickResult::kFinished, result, false, sameLevels);
    ASSERT_EQ(context.CurrentScreen(), MenuScreen::kResults);
    ASSERT_TRUE(context.autoSaved);

    ResultsScreen screen;
    screen.Enter(context);
    EXPECT_EQ(screen.RaceResultPage(context).line, "%ry" + name + " Place - 0 Points");
    SceneRequests requests;
    screen.Step(context, {kSelectPress, kMenuStepSeconds, true, true, 0}, requests);
    ASSERT_EQ(screen.Page(), Page::kSeasonStandings);
    SeasonResultTexts season = screen.SeasonResultsPage(context);
    ASSERT_FALSE(season.races.empty());
    EXPECT_EQ(season.races[0].time, "3'20\"00");
    EXPECT_EQ(season.races[0].place, name);
    EXPECT_EQ(season.races[0].points, "0 PTS");
    EXPECT_EQ(season.races.back().place, season.races.size() > 1 ? "--" : name) << "the races not run yet";

    // The next start reads the note the race's end saved.
    StepContext later(MenuContext::kChampionship);
    later.context.pak.emplace(step.dir / "data" / "controller-pak", step.dir / "config" / "controller-pak");
    LoadSavedNotes(later.context);
    ASSERT_EQ(later.context.season1.race, 1) << "the note holds the season moved on";
    EXPECT_EQ(later.context.season1.places[0][0], position);
    ResultsScreen again;
    again.Enter(later.context);
    season = again.SeasonResultsPage(later.context);
    ASSERT_FALSE(season.races.empty());
    EXPECT_EQ(season.races[0].place, name);
    EXPECT_EQ(season.races[0].time, "3'20\"00");
  }
}

// The season page adds the points of the races run so far: a season
// finished 1st and then 3rd reads 9 + 5 points in all, the race not run
// yet none.
TEST(ResultsSteps, TheSeasonPageTotalsThePointsOfTheRacesRun) {
  StepContext step(MenuContext::kChampionship);
  MenuContext& context = step.context;
  const uint64_t sameLevels = static_cast<uint64_t>(static_cast<uint32_t>(EngineLevelFromMenu(context.sfxLevel)))
                                  << 32 |
                              static_cast<uint32_t>(EngineLevelFromMenu(context.bgmLevel));
  for (const int32_t position : {0, 2}) {
    RaceResult result;
    result.laps = 3;
    result.players[0] = {3, position, 0, 200.0f, 65.0f, {70.0f, 65.0f, 65.0f}};
    context.FinishRace(RaceTickResult::kFinished, result, false, sameLevels);
    ASSERT_EQ(context.CurrentScreen(), MenuScreen::kResults);
    ResultsScreen screen;
    screen.Enter(context);
    const SeasonResultTexts season = screen.SeasonResultsPage(context);
    ASSERT_EQ(season.races.size(), 3u);
    if (position == 0) {
      EXPECT_EQ(season.total, "TOTAL:    9 PTS ");
      AdvanceSeason(context, context.season1);
      continue;
    }
    EXPECT_EQ(season.races[0].points, "9 PTS");
    EXPECT_EQ(season.races[1].points, "5 PTS");
    EXPECT_EQ(season.races[2].points, "--");
    EXPECT_EQ(season.total, "TOTAL:    14 PTS ");
  }
}

// Forward from a time-attack result with a new ghost: the ghost question.
TEST(ResultsSteps, NewGhostAsksToSave) {
  StepContext step(MenuContext::kTimeAttack);
  MenuContext& context = step.context;
  context.newGhost = true;
  ResultsScreen screen;
  screen.Enter(context);
  SceneRequests requests;
  EXPECT_EQ(screen.Step(context, {kSelectPress, kMenuStepSeconds, true, true, 0}, requests), ResultsState::kLeaving);
  EXPECT_EQ(screen.Step(context, {}, requests), ResultsState::kLeft);
  screen.Leave(context);
  EXPECT_EQ(context.CurrentScreen(), MenuScreen::kDataLoadSave);
  EXPECT_EQ(context.dataEntry, MenuContext::DataEntry::kGhostQuestion);
}

}  // namespace
}  // namespace brackwind
