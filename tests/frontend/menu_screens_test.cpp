// The transitions of the screens that run a choice list (the main menu, the
// player count, the options and the controller presets, the track menu and
// the weather) without a renderer or a scene: from a state, the choice
// list's report of one frame gives the next state and what the context was
// asked to do.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/controller_config.h"
#include "frontend/data_screen.h"
#include "frontend/main_menu.h"
#include "frontend/menu_context.h"
#include "frontend/options_screen.h"
#include "frontend/player_count_weather.h"
#include "frontend/race_flow.h"
#include "frontend/track_menu.h"
#include "sdl/settings.h"
#include "support/log_capture.h"
#include "support/menu_pack_fixture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

// A context over the pack fixture's seasons and cars, with a note store and
// a settings file in a temporary folder.
struct ScreenContext {
  // The members are built in this order and destroyed in reverse. The folder therefore exists
  // before the constructor body reads from it, and settings outlives the context that is given its
  // address.
  test::TempDir dir{"menu-screens"};
  GameConfig settings;
  MenuContext context{nullptr};

  // The menu table goes through its text form and the real reader, so the seasons, cars and
  // weather names have the shape ReadMenuTable produces. A failed read is reported with EXPECT,
  // because ASSERT cannot return from a constructor. The test then runs on with empty lists, and
  // later failures may only be echoes of this one.
  ScreenContext() {
    auto table = ReadMenuTable(test::MakeMenuPackFixture().menus.dump(), dir.path(), false);
    EXPECT_TRUE(table) << table.error();
    if (table) {
      context.cars = table->cars;
      context.seasons = table->seasons;
      context.weatherNames = table->weathers;
    }
    // The context keeps a pointer to this object's settings, so tests can look at s.settings to
    // see what a screen stored. A copy of the whole struct must not be used in its place, as its
    // context could still point at the first one's settings.
    context.settings = &settings;
    // Only the path is set here and no file is written. Tests can therefore take the existence of
    // settings.ini as proof that a step saved something.
    context.settingsPath = dir / "config" / "settings.ini";
    context.pak.emplace(dir / "data" / "controller-pak", dir / "config" / "controller-pak");
  }
};

using MainRow = MainMenuRow;
using LR = ListResult;

// The fields from row to attractDemo are fed to the screen, and those from screen on are what must
// hold after one step. The table rows fill the fields by position, so a new field has to be added
// to each row at the same place.
struct MainMenuCase {
  const char* what;
  MainRow row;
  LR result;
  // Passed to Step as its third argument. With false, choosing the paint shop row stays on the
  // main menu and raises the notice instead of opening the car select.
  bool paintShop;
  bool timedOut;
  // This setting matters only together with timedOut. The table has "back" with the demo on and a
  // timeout with the demo off, and both give kIntro; only the two together give kAttractDemo.
  bool attractDemo;
  MenuScreen screen;  // the context's screen after the step
  MenuContext::Mode mode;
  int32_t players;
  MenuAction action;
  ScreenEntry entry;  // how the screen starts when it next runs
  bool notice;        // the missing paint shop is said
  // The expected paintShopVisit after the step. For reports other than kChosen it is also the
  // value the context starts with.
  bool paintVisit;
};

// Each case runs one step from a running screen. A choice that leads elsewhere ends as kAgain, so
// the menu later returns on the same row, while leaving by kLeft ends as kAfresh and the menu
// restarts on its first row after the intro or demo.
TEST(MainMenuSteps, WhatEachReportOfTheListLeadsTo) {
  using S = MenuContext;
  const std::vector<MainMenuCase> cases = {
      {"nothing yet", MainRow::kArcade, LR::kNone, true, false, false, MenuScreen::kMainMenu, S::kArcade, 2, MenuAction::kNone,
       ScreenEntry::kRunning, false, false},
      {"up or down mean nothing", MainRow::kArcade, LR::kUp, true, false, false, MenuScreen::kMainMenu, S::kArcade, 2,
       MenuAction::kNone, ScreenEntry::kRunning, false, false},
      {"championship: the season's race", MainRow::kChampionship, LR::kChosen, true, false, false, MenuScreen::kTrackMenu,
       S::kChampionship, 1, MenuAction::kNone, ScreenEntry::kAgain, false, false},
      {"arcade: the player count", MainRow::kArcade, LR::kChosen, true, false, false, MenuScreen::kPlayerCountSelect, S::kArcade, 2,
       MenuAction::kNone, ScreenEntry::kAgain, false, false},
      {"time attack: one player on the track menu", MainRow::kTimeAttack, LR::kChosen, true, false, false, MenuScreen::kTrackMenu,
       S::kTimeAttack, 1, MenuAction::kNone, ScreenEntry::kAgain, false, false},
      {"practice: the player count", MainRow::kPractice, LR::kChosen, true, false, false, MenuScreen::kPlayerCountSelect,
       S::kPractice, 2, MenuAction::kNone, ScreenEntry::kAgain, false, false},
      {"the paint shop: one player's car select", MainRow::kPaintShop, LR::kChosen, true, false, false, MenuScreen::kCarSelect,
       S::kArcade, 1, MenuAction::kNone, ScreenEntry::kAgain, false, true},
      {"no paint shop: the menu says why", MainRow::kPaintShop, LR::kChosen, false, false, false, MenuScreen::kMainMenu, S::kArcade,
       2, MenuAction::kNone, ScreenEntry::kAgain, true, false},
      {"load and save: the data screen", MainRow::kLoadSave, LR::kChosen, true, false, false, MenuScreen::kDataLoadSave, S::kArcade,
       2, MenuAction::kNone, ScreenEntry::kAgain, false, false},
      {"options", MainRow::kOptions, LR::kChosen, true, false, false, MenuScreen::kOptions, S::kArcade, 2, MenuAction::kNone,
       ScreenEntry::kAgain, false, false},
      {"back: the intro", MainRow::kOptions, LR::kLeft, true, false, true, MenuScreen::kMainMenu, S::kArcade, 2, MenuAction::kIntro,
       ScreenEntry::kAfresh, false, false},
      {"timed out without the demo: the intro", MainRow::kArcade, LR::kLeft, true, true, false, MenuScreen::kMainMenu, S::kArcade,
       2, MenuAction::kIntro, ScreenEntry::kAfresh, false, false},
      {"timed out with the demo: the demo", MainRow::kArcade, LR::kLeft, true, true, true, MenuScreen::kMainMenu, S::kArcade, 2,
       MenuAction::kAttractDemo, ScreenEntry::kAfresh, false, false},
  };
  for (const MainMenuCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenContext s;
    // Arcade with two players is the baseline. Cases that expect one player, such as championship,
    // time attack and the paint shop, therefore prove that the step wrote the count, and the
    // others prove that it was left alone.
    s.context.mode = MenuContext::kArcade;
    s.context.playerCount = 2;
    s.context.paintShopVisit = true;  // cleared by any choice
    // Without a choice the flag starts at the expected value, so these cases check that the step
    // leaves it as it was. With a choice it starts true, so a false result shows that the step
    // cleared it.
    if (c.result != LR::kChosen) s.context.paintShopVisit = c.paintVisit;
    // Built directly as running on the wanted row, without Enter, so that the result depends on
    // Step alone and not on how the row was reached.
    MainMenuScreen screen(ScreenEntry::kRunning, c.row);
    screen.settings.attractDemo = c.attractDemo;
    EXPECT_EQ(screen.Step(s.context, c.result, c.paintShop, c.timedOut), c.entry);
    EXPECT_EQ(screen.Entry(), c.entry);
    // No SetScreen comes first here, unlike in the tests of the other screens. The cases that stay
    // put rely on a new context standing on the main menu.
    EXPECT_EQ(s.context.CurrentScreen(), c.screen);
    EXPECT_EQ(s.context.mode, c.mode);
    EXPECT_EQ(s.context.playerCount, c.players);
    EXPECT_EQ(s.context.Action(), c.action);
    EXPECT_EQ(screen.PaintShopMissingShown(), c.notice);
    EXPECT_EQ(s.context.paintShopVisit, c.paintVisit);
  }
}

// The notice is dropped by a report such as kDown, not by time or by entering again. It has to
// survive Enter, because the refused choice itself ends the run as kAgain and the menu comes back
// through Enter before the player has read it.
TEST(MainMenuSteps, TheNoticeLastsUntilTheNextReport) {
  ScreenContext s;
  MainMenuScreen screen(ScreenEntry::kRunning, MainRow::kPaintShop);
  screen.Step(s.context, LR::kChosen, false, false);
  ASSERT_TRUE(screen.PaintShopMissingShown());
  screen.Enter(s.context);  // the menu comes back on the same row
  EXPECT_EQ(screen.Row(), MainRow::kPaintShop);
  // A frame in which the list reports nothing must not count as a report, or the notice would
  // vanish after a single frame.
  screen.Step(s.context, LR::kNone, false, false);
  EXPECT_TRUE(screen.PaintShopMissingShown());
  screen.Step(s.context, LR::kDown, false, false);
  EXPECT_FALSE(screen.PaintShopMissingShown());
}

// The row the menu enters on: the one the leading screen asked for, else
// the first afresh and the same one again; two players either way.
TEST(MainMenuSteps, TheRowOnEntering) {
  struct Case {
    ScreenEntry entry;
    // What the screen that led here left in the context for the menu to read on entering; kKeep
    // means that no row was asked for.
    MainMenuReturn asked;
    MainRow row;
  };
  // The last case sets the precedence: time attack is asked for but the entry is afresh, and the
  // menu still starts on championship. A wish for a row is thus followed only on kAgain.
  for (const Case& c : {Case{ScreenEntry::kAfresh, MainMenuReturn::kKeep, MainRow::kChampionship},
                        Case{ScreenEntry::kAgain, MainMenuReturn::kKeep, MainRow::kOptions},
                        Case{ScreenEntry::kAgain, MainMenuReturn::kChampionship, MainRow::kChampionship},
                        Case{ScreenEntry::kAgain, MainMenuReturn::kTimeAttack, MainRow::kTimeAttack},
                        Case{ScreenEntry::kAfresh, MainMenuReturn::kTimeAttack, MainRow::kChampionship}}) {
    SCOPED_TRACE(static_cast<int>(c.asked));
    ScreenContext s;
    // Starts at one so that the two expected below can only come from Enter.
    s.context.playerCount = 1;
    s.context.mainMenuReturn = c.asked;
    // The options row stands for the row chosen last. It differs from the rows asked for, so a
    // case that ends on it shows that the cursor was kept.
    MainMenuScreen screen(c.entry, MainRow::kOptions);
    screen.Enter(s.context);
    EXPECT_EQ(screen.Row(), c.row);
    EXPECT_EQ(screen.Entry(), ScreenEntry::kRunning);
    // The wish is used up by one entry, even by the afresh one that did not follow it. Otherwise
    // it would move the cursor on some later, unrelated return to the menu.
    EXPECT_EQ(s.context.mainMenuReturn, MainMenuReturn::kKeep);
    EXPECT_EQ(s.context.playerCount, 2);
  }
  // Championship and time attack ask for their own rows on the way back.
  ScreenContext s;
  s.context.EnterSeasonRace();
  EXPECT_EQ(s.context.mainMenuReturn, MainMenuReturn::kChampionship);
  // Called on the same context as the season race, so this also shows that the later wish replaces
  // the earlier one.
  s.context.EnterTimeAttack();
  EXPECT_EQ(s.context.mainMenuReturn, MainMenuReturn::kTimeAttack);
}

// LOAD/SAVE opens the six rows even when the last visit of the data screen
// was a race's save question: the cursor moves, and leaving returns to the
// main menu.
TEST(MainMenuSteps, LoadSaveOpensTheRowsAfterARacesQuestion) {
  for (const auto question : {MenuContext::DataEntry::kSeasonQuestion, MenuContext::DataEntry::kGhostQuestion}) {
    SCOPED_TRACE(static_cast<int>(question));
    ScreenContext s;
    // The leftover of an earlier visit. Choosing LOAD/SAVE has to overwrite it with kMenu, since
    // the data screen is entered with whatever dataEntry holds.
    s.context.dataEntry = question;
    MainMenuScreen screen(ScreenEntry::kRunning, MainRow::kLoadSave);
    screen.Step(s.context, LR::kChosen, true, false);
    // The rest of the test enters the data screen, which makes sense only if the main menu has led
    // there, so a failure stops here.
    ASSERT_EQ(s.context.CurrentScreen(), MenuScreen::kDataLoadSave);
    EXPECT_EQ(s.context.dataEntry, MenuContext::DataEntry::kMenu);

    DataScreen data;
    data.Enter(s.context.dataEntry);
    EXPECT_EQ(data.Row(), 0);
    SceneRequests requests;
    PlayerMenuButtons down;
    down.down = true;
    data.Step(s.context, {}, requests);  // the entry wipe is over
    // One press of down over a frame of kMenuStepSeconds moves the cursor by exactly one row, from
    // 0 to 1. That it moves at all shows the rows are open and not a question.
    data.Step(s.context, {down, kMenuStepSeconds, true, true, 0}, requests);
    EXPECT_EQ(data.Row(), 1);
    data.Leave(s.context);
    EXPECT_EQ(s.context.CurrentScreen(), MenuScreen::kMainMenu);
  }
}

struct PlayerCountCase {
  const char* what;
  // The row under the cursor, counted from zero. Choosing it stores one more than this: row 0
  // gives one player and row 1 gives two.
  int32_t cursor;
  LR result;
  MenuScreen screen;
  ScreenEntry entry;
  int32_t players;
};

// The count is written only on kChosen. The "back" case has the cursor on the two-player row and
// the context at one player, and the count must still be one afterwards.
TEST(PlayerCountSteps, WhatEachReportOfTheListLeadsTo) {
  const std::vector<PlayerCountCase> cases = {
      {"nothing yet", 1, LR::kNone, MenuScreen::kPlayerCountSelect, ScreenEntry::kRunning, 1},
      {"up or down mean nothing", 1, LR::kDown, MenuScreen::kPlayerCountSelect, ScreenEntry::kRunning, 1},
      {"one player: the track menu", 0, LR::kChosen, MenuScreen::kTrackMenu, ScreenEntry::kAgain, 1},
      {"two players: the track menu", 1, LR::kChosen, MenuScreen::kTrackMenu, ScreenEntry::kAgain, 2},
      {"back: the main menu", 1, LR::kLeft, MenuScreen::kMainMenu, ScreenEntry::kAgain, 1},
  };
  for (const PlayerCountCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenContext s;
    s.context.playerCount = 1;
    // The context is moved off the main menu first. Otherwise the "back" case would pass even if
    // the step never changed the screen.
    s.context.SetScreen(MenuScreen::kPlayerCountSelect);
    PlayerCountScreen screen(ScreenEntry::kRunning, c.cursor);
    EXPECT_EQ(screen.Step(s.context, c.result), c.entry);
    EXPECT_EQ(screen.Entry(), c.entry);
    EXPECT_EQ(s.context.CurrentScreen(), c.screen);
    EXPECT_EQ(s.context.playerCount, c.players);
  }
}

// The first row afresh, the row chosen last again; the two-player row is
// unavailable without a second controller, and available again with one.
TEST(PlayerCountSteps, EnteringAndTheTwoPlayerRow) {
  for (const auto& [entry, row] : {std::pair{ScreenEntry::kAfresh, 0}, std::pair{ScreenEntry::kAgain, 1}}) {
    // Both entries start with the cursor on row 1, so afresh has to move it to 0 and again has to
    // leave it there.
    PlayerCountScreen screen(entry, 1);
    screen.Enter();
    EXPECT_EQ(screen.Cursor(), row);
    EXPECT_EQ(screen.Entry(), ScreenEntry::kRunning);
  }
  PlayerCountScreen screen;
  screen.SetItems(std::vector<MenuItem>(2));
  // Tests the one bit, as an item's flags can carry other marks as well.
  auto unavailable = [&screen](size_t row) { return (screen.Items()[row].flags & MenuItemFlag::Unavailable) != 0; };
  screen.MarkTwoPlayerRow(false);
  EXPECT_FALSE(unavailable(0));
  EXPECT_TRUE(unavailable(1));
  // The mark has to be taken off as well as put on, since a second controller may be connected
  // after the row was marked. Row 0 is checked both times because one player needs no second
  // controller.
  screen.MarkTwoPlayerRow(true);
  EXPECT_FALSE(unavailable(0));
  EXPECT_FALSE(unavailable(1));
}

struct WeatherCase {
  const char* what;
  LR result;
  MenuScreen screen;
  ScreenEntry entry;
  // The context's weather after the step. It starts at 4 with the cursor on row 2, so only the
  // chosen case ends at 2 and the others show that 4 was not touched.
  int32_t weather;
};

TEST(WeatherSteps, WhatEachReportOfTheListLeadsTo) {
  const std::vector<WeatherCase> cases = {
      {"nothing yet", LR::kNone, MenuScreen::kWeatherSelect, ScreenEntry::kRunning, 4},
      {"up or down mean nothing", LR::kUp, MenuScreen::kWeatherSelect, ScreenEntry::kRunning, 4},
      {"rain: the car select", LR::kChosen, MenuScreen::kCarSelect, ScreenEntry::kAgain, 2},
      {"back: the track menu, the weather kept", LR::kLeft, MenuScreen::kTrackMenu, ScreenEntry::kAgain, 4},
  };
  for (const WeatherCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenContext s;
    s.context.weather = 4;
    s.context.SetScreen(MenuScreen::kWeatherSelect);
    // The cursor differs from the context's weather on purpose: if the two were equal, storing the
    // row and storing nothing would look the same.
    WeatherScreen screen(ScreenEntry::kRunning, 2);
    EXPECT_EQ(screen.Step(s.context, c.result), c.entry);
    EXPECT_EQ(screen.Entry(), c.entry);
    EXPECT_EQ(s.context.CurrentScreen(), c.screen);
    EXPECT_EQ(s.context.weather, c.weather);
  }
}

// Entering: afresh on the context's weather, again on the row chosen last;
// sunny gives way to fog for two players and on the mine's tracks (3, 8).
TEST(WeatherSteps, Entering) {
  // The cursor and the weather are both set, and the entry decides which of them counts. Giving
  // them different values shows which one was used.
  struct Case {
    const char* what;
    ScreenEntry entry;
    int32_t cursor;  // before entering
    int32_t weather;
    int32_t players;
    int32_t track;
    int32_t row;
  };
  // Afresh with cursor 4 and weather 3 lands on 3; again with cursor 4 and weather 2 lands on 4.
  // The step from sunny (row 0) to fog (row 1) comes after that choice, so it also corrects a
  // remembered row: again with cursor 0 and two players lands on 1.
  for (const Case& c : {Case{"afresh: the weather", ScreenEntry::kAfresh, 4, 3, 2, 2, 3},
                        Case{"sunny for one player", ScreenEntry::kAfresh, 4, 0, 1, 2, 0},
                        Case{"not for two", ScreenEntry::kAfresh, 4, 0, 2, 2, 1},
                        Case{"nor on the mine", ScreenEntry::kAfresh, 4, 0, 1, 3, 1},
                        Case{"nor on its mirror", ScreenEntry::kAfresh, 4, 0, 1, 8, 1},
                        Case{"again: the row chosen last", ScreenEntry::kAgain, 4, 2, 1, 2, 4},
                        Case{"again on sunny with two players", ScreenEntry::kAgain, 0, 2, 2, 2, 1}}) {
    SCOPED_TRACE(c.what);
    ScreenContext s;
    s.context.weather = c.weather;
    s.context.playerCount = c.players;
    s.context.track = c.track;
    WeatherScreen screen(c.entry, c.cursor);
    screen.Enter(s.context);
    EXPECT_EQ(screen.Cursor(), c.row);
    EXPECT_EQ(screen.Entry(), ScreenEntry::kRunning);
    // Only sunny depends on the players and the track, so the loop leaves out row 0. Rows 1 to 4
    // must be selectable in each case, which is why moving from 0 to 1 always finds a usable row.
    for (int32_t row = 1; row < 5; ++row) EXPECT_TRUE(WeatherScreen::IsSelectable(s.context, row)) << row;
  }
}

struct ControllerCase {
  const char* what;
  int32_t row;
  // Counted from zero: player 0's layout is kept in season1 and player 1's in season2.
  int32_t player;
  LR result;
  MenuScreen screen;
  ScreenEntry entry;
  // Empty means that the key must be absent from the settings, not that it holds an empty text.
  std::optional<std::string> preset;  // the settings' after the step
  int32_t layout1;
  int32_t layout2;
};

// Rows 0 to 4 are layouts, and choosing one stores both the preset's name and the row as the
// player's layout: row 2 gives "TypeC" and layout 2. Rows from 5 on are presets only, so row 5
// stores "Default" and the layout stays 1.
TEST(ControllerConfigSteps, WhatEachReportOfTheListLeadsTo) {
  constexpr ScreenEntry kAfresh = ScreenEntry::kAfresh;
  const std::vector<ControllerCase> cases = {
      {"nothing yet", 2, 0, LR::kNone, MenuScreen::kControllerConfig, ScreenEntry::kRunning, std::nullopt, 1, 1},
      {"type c: stored, the options", 2, 0, LR::kChosen, MenuScreen::kOptions, kAfresh, "TypeC", 2, 1},
      {"the wheel for player 2", 4, 1, LR::kChosen, MenuScreen::kOptions, kAfresh, "SteeringWheel", 1, 4},
      {"a gamepad preset keeps the layout", 5, 0, LR::kChosen, MenuScreen::kOptions, kAfresh, "Default", 1, 1},
      {"back: the options, nothing stored", 3, 0, LR::kLeft, MenuScreen::kOptions, kAfresh, std::nullopt, 1, 1},
  };
  for (const ControllerCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenContext s;
    // Both players start on layout 1, so a layout written to the wrong player shows up as a change
    // in the other's field.
    s.context.season1.controllerLayout = 1;
    s.context.season2.controllerLayout = 1;
    s.context.SetScreen(MenuScreen::kControllerConfig);
    ControllerConfigScreen screen(ScreenEntry::kRunning, c.row);
    EXPECT_EQ(screen.Step(s.context, c.result, c.player), c.entry);
    EXPECT_EQ(screen.Entry(), c.entry);
    EXPECT_EQ(s.context.CurrentScreen(), c.screen);
    EXPECT_EQ(GetIniString(s.settings, "Controls", "Preset"), c.preset);
    // A chosen preset reaches the file within the same step, not when some later screen is left.
    // Backing out must not even create the file.
    EXPECT_EQ(std::filesystem::exists(s.context.settingsPath), c.preset.has_value());
    EXPECT_EQ(s.context.season1.controllerLayout, c.layout1);
    EXPECT_EQ(s.context.season2.controllerLayout, c.layout2);
  }
}

// Entering: the saved preset's row (any case), else the configuring
// player's layout, kept to the five layout rows.
TEST(ControllerConfigSteps, TheRowOnEntering) {
  struct Case {
    const char* what;
    int32_t layout;  // the configuring player's
    int32_t player;
    std::optional<std::string> preset;
    int32_t row;
  };
  // A layout outside 0 to 4 is clamped: 7 becomes 4 and -2 becomes 0. The saved preset goes before
  // the layout and may name a row past the layouts, as "kart" does with row 6. A name that matches
  // no row is ignored, so "Wheelbarrow" falls back to layout 2.
  for (const Case& c : {Case{"a layout past the last", 7, 0, std::nullopt, 4},
                        Case{"one below the first", -2, 0, std::nullopt, 0},
                        Case{"player 2's own", 3, 1, std::nullopt, 3},
                        Case{"the preset wins", 2, 0, "kart", 6},
                        Case{"an unknown preset", 2, 0, "Wheelbarrow", 2}}) {
    SCOPED_TRACE(c.what);
    ScreenContext s;
    (c.player == 0 ? s.context.season1 : s.context.season2).controllerLayout = c.layout;
    // Sets the value in memory only; entering has to find it in the context's settings without
    // reading a file.
    if (c.preset) SetIniValue(s.settings, "Controls", "Preset", *c.preset);
    ControllerConfigScreen screen;
    screen.Enter(s.context, c.player);
    EXPECT_EQ(screen.Row(), c.row);
    EXPECT_EQ(screen.Entry(), ScreenEntry::kRunning);
  }
}

// An options screen on `row` with the cartridge's own rows and, when asked,
// the options model behind them.
OptionsScreen MakeOptions(ScreenContext& s, int32_t row, bool usa, bool withModel) {
  // The row counts the cartridge's own rows first and the model's rows after them, so the same
  // model row has another number when the count of own rows changes.
  OptionsScreen screen(OptionsState::kList, row);
  screen.SetOwnRows(std::vector<MenuItem>(usa ? 7 : 5), usa);
  // The model works on s.settings, where the tests later look for its changes, so the
  // ScreenContext has to outlive the returned screen. Both lists handed to the model are empty.
  if (withModel) screen.SetModel(std::make_unique<OptionsMenu>(s.settings, std::vector<std::filesystem::path>{},
                                                                std::vector<std::pair<int32_t, int32_t>>{}));
  return screen;
}

// The row, usa and result fields are the input and the rest is expected after one step from music
// 9, effects 10 and miles per hour.
struct OptionsCase {
  const char* what;
  OptionsRow row;
  bool usa;
  LR result;
  OptionsState state;
  ScreenEntry entry;
  MenuScreen screen;
  MenuAction action;
  int32_t bgm;
  int32_t sfx;
  bool mph;
  // Whether leaving the screen would have an options note to write. "effects stop at ten" expects
  // true although the level stays at 10: the report counts as a change even when the limit
  // swallows it.
  bool noteChanged;
};

// Up and down work on the levels and the unit, and choosing works on the unit and the rows that
// open something. The meaning of a row also depends on usa: the save row opens the dialog with it
// and plays the credits without it. The credits are an action, so the screen stays kOptions and
// its entry becomes kAgain.
TEST(OptionsSteps, TheScreensOwnRows) {
  using OS = OptionsState;
  constexpr ScreenEntry kRunning = ScreenEntry::kRunning;
  const std::vector<OptionsCase> cases = {
      {"music up", OptionsRow::kBgm, true, LR::kUp, OS::kList, kRunning, MenuScreen::kOptions, MenuAction::kNone, 10, 10, true,
       true},
      {"music down", OptionsRow::kBgm, true, LR::kDown, OS::kList, kRunning, MenuScreen::kOptions, MenuAction::kNone, 8, 10,
       true, true},
      {"effects stop at ten", OptionsRow::kSfx, true, LR::kUp, OS::kList, kRunning, MenuScreen::kOptions, MenuAction::kNone, 9,
       10, true, true},
      {"effects down", OptionsRow::kSfx, true, LR::kDown, OS::kList, kRunning, MenuScreen::kOptions, MenuAction::kNone, 9, 9,
       true, true},
      {"a chosen level row does nothing", OptionsRow::kSfx, true, LR::kChosen, OS::kList, kRunning, MenuScreen::kOptions,
       MenuAction::kNone, 9, 10, true, false},
      {"the unit flips when chosen", OptionsRow::kUnits, true, LR::kChosen, OS::kList, kRunning, MenuScreen::kOptions,
       MenuAction::kNone, 9, 10, false, true},
      {"and when moved", OptionsRow::kUnits, true, LR::kDown, OS::kList, kRunning, MenuScreen::kOptions, MenuAction::kNone, 9,
       10, false, true},
      {"the controller screen", OptionsRow::kController, true, LR::kChosen, OS::kList, ScreenEntry::kAgain,
       MenuScreen::kControllerConfig, MenuAction::kNone, 9, 10, true, false},
      {"saving the configuration opens the dialog", OptionsRow::kSaveConfiguration, true, LR::kChosen,
       OS::kSavingConfiguration, kRunning, MenuScreen::kOptions, MenuAction::kNone, 9, 10, true, false},
      {"loading it too", OptionsRow::kLoadConfiguration, true, LR::kChosen, OS::kLoadingConfiguration, kRunning,
       MenuScreen::kOptions, MenuAction::kNone, 9, 10, true, false},
      {"the usa credits", OptionsRow::kUsaCredits, true, LR::kChosen, OS::kList, ScreenEntry::kAgain, MenuScreen::kOptions,
       MenuAction::kCredits, 9, 10, true, false},
      {"elsewhere the credits stand on the save row", OptionsRow::kSaveConfiguration, false, LR::kChosen, OS::kList,
       ScreenEntry::kAgain, MenuScreen::kOptions, MenuAction::kCredits, 9, 10, true, false},
      {"back: the main menu afresh", OptionsRow::kUnits, true, LR::kLeft, OS::kList, ScreenEntry::kAfresh, MenuScreen::kMainMenu,
       MenuAction::kNone, 9, 10, true, false},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenContext s;
    // Music starts one below the limit and effects on it, so one step up shows a level that rises
    // (9 to 10) and one that is held at 10.
    s.context.bgmLevel = 9;
    s.context.sfxLevel = 10;
    s.context.milesPerHour = true;
    s.context.SetScreen(MenuScreen::kOptions);
    OptionsScreen screen = MakeOptions(s, static_cast<int32_t>(c.row), c.usa, false);
    EXPECT_EQ(screen.Step(s.context, c.result, false), c.state);
    EXPECT_EQ(screen.Entry(), c.entry);
    EXPECT_EQ(s.context.CurrentScreen(), c.screen);
    EXPECT_EQ(s.context.Action(), c.action);
    EXPECT_EQ(s.context.bgmLevel, c.bgm);
    EXPECT_EQ(s.context.sfxLevel, c.sfx);
    EXPECT_EQ(s.context.milesPerHour, c.mph);
    EXPECT_EQ(screen.NoteChanged(), c.noteChanged);
  }
}

// A level or the unit changed: leaving writes the options note; nothing
// changed, nothing is written.
TEST(OptionsSteps, LeavingWritesTheNoteOnlyAfterAChange) {
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change);
    ScreenContext s;
    s.context.bgmLevel = 5;
    OptionsScreen screen = MakeOptions(s, static_cast<int32_t>(OptionsRow::kBgm), true, false);
    // The change has to come before the step that leaves, as the note is written while leaving.
    if (change) screen.Step(s.context, LR::kUp, false);
    screen.Step(s.context, LR::kLeft, false);
    const auto note = ReadSavedNote(s.context, kOptionsNoteName);
    EXPECT_EQ(note.has_value(), change);
    if (note) {
      // The note holds the music level at index 3. The level was 5 and one report of up raised it
      // by one, hence 6.
      EXPECT_EQ((*note)[3], 6);
    }
  }
}

// A model row's change is saved at once; leaving applies it, or restarts
// the game when a row that needs it changed; a change that cannot be saved
// is undone, said on the row, and asks nothing of the loop.
TEST(OptionsSteps, ModelRowsSaveAtOnceAndApplyOnLeaving) {
  // Model rows follow the seven own rows of the usa list, so the model's rows 2 and 3 are the
  // screen's rows 9 and 10. These constants hold only while MakeOptions is called with usa set.
  constexpr int32_t kMusicRow = 7 + 2;
  constexpr int32_t kSoundEffectsRow = 7 + 3;
  struct Case {
    const char* what;
    int32_t row;
    LR change;
    bool writable;
    MenuAction onLeaving;
  };
  for (const Case& c : {Case{"music: applied", kMusicRow, LR::kUp, true, MenuAction::kApplySettings},
                        Case{"chosen is up", kMusicRow, LR::kChosen, true, MenuAction::kApplySettings},
                        Case{"effects: restart", kSoundEffectsRow, LR::kDown, true, MenuAction::kReinitialise},
                        Case{"unsaved: undone", kMusicRow, LR::kUp, false, MenuAction::kNone}}) {
    SCOPED_TRACE(c.what);
    ScreenContext s;
    if (!c.writable) {
      // A plain file stands where the settings folder would have to be, so neither the folder nor
      // the file can be created. This makes the save fail without relying on access rights, which
      // some accounts can bypass.
      test::WriteFile(s.dir / "file", "x");
      s.context.settingsPath = s.dir / "file" / "settings.ini";
    }
    OptionsScreen screen = MakeOptions(s, c.row, true, true);
    // Guards the two row constants. If the model began elsewhere, the steps below would act on
    // other rows and the later failures would mislead.
    ASSERT_EQ(screen.FirstModelRow(), 7);
    // Both keys are joined into one text so that a change to either is noticed, and "-" stands in
    // for an absent key so that it differs from an empty value.
    const std::string before = GetIniString(s.settings, "Game", "Music").value_or("-") +
                               GetIniString(s.settings, "Game", "SoundEffects").value_or("-");
    EXPECT_EQ(screen.Step(s.context, c.change, false), OptionsState::kList);
    const std::string after = GetIniString(s.settings, "Game", "Music").value_or("-") +
                              GetIniString(s.settings, "Game", "SoundEffects").value_or("-");
    // For the failed save the settings in memory must equal those from before. Otherwise the game
    // would run with a value that is lost at the next start.
    EXPECT_EQ(after != before, c.writable);
    EXPECT_EQ(screen.SettingsSaveFailed(), !c.writable);
    // The change itself asks nothing of the loop; the request is held back until the screen is
    // left, so moving through several values leads to one request and not one for each step.
    EXPECT_EQ(s.context.Action(), MenuAction::kNone);
    // When the parent is a plain file, exists() reports false and does not throw, so the same
    // check serves the case that cannot be saved.
    EXPECT_EQ(std::filesystem::exists(s.context.settingsPath), c.writable);
    screen.Step(s.context, LR::kLeft, false);
    EXPECT_EQ(s.context.Action(), c.onLeaving);
    // Applied once: the next visit asks nothing unless it changes something.
    s.context.SetAction(MenuAction::kNone);
    // The action was cleared just before, so a request here could only come from a change that the
    // screen still remembers after the first leaving.
    screen.Step(s.context, LR::kLeft, false);
    EXPECT_EQ(s.context.Action(), MenuAction::kNone);
  }
}

// The track menu's rows as the menus build them: fifteen tracks (the ninth
// and the last extra missing), the load row and three resets.
void SetTrackRows(MenuContext& context) {
  // Nineteen rows in all: 0 to 14 are tracks, 15 is the load row and 16 to 18 are the resets.
  // trackExists covers only the tracks, so a row has to be below 15 before it may be used as an
  // index into it.
  context.trackCount = kMenuTrackCount;
  context.trackItems.assign(19, MenuItem{});
  context.trackExists.assign(15, true);
  context.trackExists[8] = false;
  context.trackExists[14] = false;
}

using TS = TrackMenuState;

// From mode to result is the input and the rest is expected after one step. The context's track
// starts at 2, so a 2 in the track field means that the step did not change it.
struct TrackCase {
  const char* what;
  MenuContext::Mode mode;
  TS from;
  int32_t cursor;
  LR result;
  TS to;
  MenuScreen screen;
  ScreenEntry entry;
  int32_t track;  // the context's track after the step
  int32_t laps;
  // The row the step asks the choice list to move its cursor to, or nothing when the cursor may
  // stay where it is.
  std::optional<int32_t> selectRow;
  // Set by the three championship resets and not by the ghost reset, which leaves the season
  // alone.
  bool reload;
};

// A chosen track is stored and leads to the weather in arcade and practice, but straight to the
// car select in time attack and the championship. The reset rows depend on the mode: row 17
// restarts the first season in the championship, forgets the ghost in time attack and does nothing
// in arcade.
TEST(TrackMenuSteps, WhatEachReportOfTheListLeadsTo) {
  using S = MenuContext;
  constexpr ScreenEntry kRunning = ScreenEntry::kRunning;
  constexpr int32_t kLoadRow = 15;
  // The fixture's first two seasons start on tracks 0 and 1; the context's
  // track is 2.
  const std::vector<TrackCase> cases = {
      {"nothing yet", S::kChampionship, TS::kSeasonPanel, 2, LR::kNone, TS::kSeasonPanel, MenuScreen::kTrackMenu, kRunning, 2,
       3, std::nullopt, false},
      {"the overview gives way to the race's track", S::kChampionship, TS::kSeasonPanel, 2, LR::kChosen, TS::kTracks,
       MenuScreen::kTrackMenu, kRunning, 2, 3, std::nullopt, false},
      {"a championship track: the car select", S::kChampionship, TS::kTracks, 2, LR::kChosen, TS::kTracks,
       MenuScreen::kCarSelect, ScreenEntry::kAgain, 2, 3, std::nullopt, false},
      {"an arcade track: the weather", S::kArcade, TS::kTracks, 4, LR::kChosen, TS::kTracks, MenuScreen::kWeatherSelect,
       ScreenEntry::kAgain, 4, 3, std::nullopt, false},
      {"practice too", S::kPractice, TS::kTracks, 6, LR::kChosen, TS::kTracks, MenuScreen::kWeatherSelect, ScreenEntry::kAgain,
       6, 3, std::nullopt, false},
      {"time attack: the car select", S::kTimeAttack, TS::kTracks, 11, LR::kChosen, TS::kTracks, MenuScreen::kCarSelect,
       ScreenEntry::kAgain, 11, 3, std::nullopt, false},
      {"the load row opens the dialog", S::kChampionship, TS::kTracks, kLoadRow, LR::kChosen, TS::kLoadingNote,
       MenuScreen::kTrackMenu, kRunning, 2, 3, std::nullopt, false},
      {"the first round again", S::kChampionship, TS::kTracks, kLoadRow + 1, LR::kChosen, TS::kSeasonPanel,
       MenuScreen::kTrackMenu, kRunning, 1, 3, 1, true},
      {"the first season again", S::kChampionship, TS::kTracks, kLoadRow + 2, LR::kChosen, TS::kSeasonPanel,
       MenuScreen::kTrackMenu, kRunning, 0, 3, 0, true},
      {"the first year again", S::kChampionship, TS::kTracks, kLoadRow + 3, LR::kChosen, TS::kSeasonPanel,
       MenuScreen::kTrackMenu, kRunning, 0, 3, 0, true},
      {"the ghost reset", S::kTimeAttack, TS::kTracks, kLoadRow + 2, LR::kChosen, TS::kTracks, MenuScreen::kTrackMenu, kRunning,
       2, 3, 2, false},
      {"arcade has no resets", S::kArcade, TS::kTracks, kLoadRow + 1, LR::kChosen, TS::kTracks, MenuScreen::kTrackMenu,
       kRunning, 2, 3, std::nullopt, false},
      {"back from arcade: the player count", S::kArcade, TS::kTracks, 4, LR::kLeft, TS::kTracks, MenuScreen::kPlayerCountSelect,
       ScreenEntry::kAfresh, 2, 3, std::nullopt, false},
      {"back from the championship: the main menu", S::kChampionship, TS::kSeasonPanel, 2, LR::kLeft,
       TS::kSeasonPanel, MenuScreen::kMainMenu, ScreenEntry::kAfresh, 2, 3, std::nullopt, false},
      {"up adds a lap in arcade", S::kArcade, TS::kTracks, 4, LR::kUp, TS::kTracks, MenuScreen::kTrackMenu, kRunning, 2, 4,
       std::nullopt, false},
      {"down takes one", S::kArcade, TS::kTracks, 4, LR::kDown, TS::kTracks, MenuScreen::kTrackMenu, kRunning, 2, 2,
       std::nullopt, false},
      {"laps only in arcade", S::kPractice, TS::kTracks, 4, LR::kUp, TS::kTracks, MenuScreen::kTrackMenu, kRunning, 2, 3,
       std::nullopt, false},
  };
  for (const TrackCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenContext s;
    SetTrackRows(s.context);
    s.context.mode = c.mode;
    s.context.track = 2;
    // Season 1 and race 2 are both away from zero, so each reset is visible. "The first round
    // again" keeps season 1 and moves to its first track, 1; the two wider resets go back to
    // season 0 and its first track, 0.
    s.context.season1.season = 1;
    s.context.season1.race = 2;
    s.context.season1.points = {4, 5, 6, 7, 8, 9};
    s.context.season1.completionCount = 2;
    s.context.SetScreen(MenuScreen::kTrackMenu);
    TrackMenuScreen screen(c.from, c.cursor);
    TrackMenuRequests requests;
    EXPECT_EQ(screen.Step(s.context, c.result, requests), c.to);
    EXPECT_EQ(screen.Entry(), c.entry);
    EXPECT_EQ(s.context.CurrentScreen(), c.screen);
    EXPECT_EQ(s.context.track, c.track);
    // Laps are not set above, so 3 is what a new context holds. Only arcade changes them, to 4 on
    // up and 2 on down.
    EXPECT_EQ(s.context.laps, c.laps);
    EXPECT_EQ(requests.selectRow, c.selectRow);
    EXPECT_EQ(requests.reloadSeasonCars, c.reload);
  }
}

// What each reset row starts over, and the ghost reset's forgotten ghost.
TEST(TrackMenuSteps, TheResetRows) {
  struct Case {
    int32_t row;
    int32_t season;
    int32_t completions;
    std::array<uint16_t, kSeasonCount> points;
  };
  // Each row resets more than the one before. Row 16 keeps season 1 and clears only its points, so
  // the 5 at index 1 becomes 0. Row 17 goes to season 0 and clears the 4 at index 0, while the
  // points of season 1 stay. Row 18 does the same and also sets the completions to 0.
  for (const Case& c : {Case{16, 1, 2, {4, 0, 6, 7, 8, 9}}, Case{17, 0, 2, {0, 5, 6, 7, 8, 9}},
                        Case{18, 0, 0, {0, 5, 6, 7, 8, 9}}}) {
    SCOPED_TRACE(c.row);
    ScreenContext s;
    SetTrackRows(s.context);
    s.context.season1.season = 1;
    s.context.season1.race = 2;
    s.context.season1.points = {4, 5, 6, 7, 8, 9};
    s.context.season1.completionCount = 2;
    TrackMenuScreen screen(TS::kTracks, c.row);
    TrackMenuRequests requests;
    screen.Step(s.context, LR::kChosen, requests);
    EXPECT_EQ(s.context.season1.season, c.season);
    EXPECT_EQ(s.context.season1.race, 0);
    EXPECT_EQ(s.context.season1.completionCount, c.completions);
    EXPECT_EQ(s.context.season1.points, c.points);
    // The screen's own cursor must leave the reset row for the track now due. If it stayed, the
    // next choice could set off the same reset again.
    EXPECT_EQ(screen.Cursor(), s.context.track);
  }
  ScreenContext s;
  SetTrackRows(s.context);
  s.context.mode = MenuContext::kTimeAttack;
  // Any length other than 8 would do here; the reset has to bring it down to 8, not to zero.
  s.context.ghostLength = 500;
  TrackMenuScreen screen(TS::kTracks, 17);
  TrackMenuRequests requests;
  screen.Step(s.context, LR::kChosen, requests);
  EXPECT_EQ(s.context.ghostLength, 8);
}

// After the note dialog: a loaded season shows its overview on its race's
// track; a loaded ghost moves to its own track when that may be chosen.
TEST(TrackMenuSteps, AfterTheNoteWasLoaded) {
  // The track field is expected both in the context and as the row the list is asked to select.
  struct Case {
    const char* what;
    MenuContext::Mode mode;
    int32_t ghostTrack;  // -1: no ghost
    TS to;
    int32_t track;
    bool reload;
  };
  // A ghost's track has to pass two checks before it is taken over: it must lie below the fifteen
  // tracks and it must exist. Track 6 passes, 8 is missing and 15 is out of range, so the last two
  // leave the context on track 2. In the championship the restarted season 0 gives its first
  // track, 0.
  for (const Case& c : {Case{"a season", MenuContext::kChampionship, -1, TS::kSeasonPanel, 0, true},
                        Case{"a ghost", MenuContext::kTimeAttack, 6, TS::kTracks, 6, false},
                        Case{"a ghost on a missing track", MenuContext::kTimeAttack, 8, TS::kTracks, 2, false},
                        Case{"a ghost past the tracks", MenuContext::kTimeAttack, 15, TS::kTracks, 2, false},
                        Case{"no ghost", MenuContext::kTimeAttack, -1, TS::kTracks, 2, false}}) {
    SCOPED_TRACE(c.what);
    ScreenContext s;
    SetTrackRows(s.context);
    s.context.mode = c.mode;
    s.context.track = 2;
    s.context.season1.race = 7;  // past the season's races: starts the season over
    if (c.ghostTrack >= 0) {
      s.context.ghostData.assign(40, 0);
      // The ghost's first byte names its track, so this value comes from loaded data and may be
      // out of range.
      s.context.ghostData[0] = static_cast<uint8_t>(c.ghostTrack);
      s.context.ghostLength = 40;
    }
    // The state and row in which choosing the load row leaves the screen. As the cursor stands on
    // row 15 and not on a track, each case must ask for a row to be selected, even when the track
    // stays the same.
    TrackMenuScreen screen(TS::kLoadingNote, 15);
    TrackMenuRequests requests;
    EXPECT_EQ(screen.NoteLoaded(s.context, requests), c.to);
    EXPECT_EQ(s.context.track, c.track);
    EXPECT_EQ(requests.selectRow, c.track);
    EXPECT_EQ(requests.reloadSeasonCars, c.reload);
    // Loading in time attack must not touch the season, so the invalid race 7 stays there; only
    // the championship repairs it.
    EXPECT_EQ(s.context.season1.race, c.mode == MenuContext::kChampionship ? 0 : 7);
  }
}

// Entering: the overview in the championship unless a round's race just
// ended, the cursor on the first row that may be chosen from the track on,
// and a season record the table cannot index started over.
TEST(TrackMenuSteps, Entering) {
  struct Case {
    const char* what;
    MenuContext::Mode mode;
    bool skipPanel;
    int32_t track;
    TS state;
    int32_t cursor;
  };
  // The search for a usable row runs over the tracks only. From the missing track 8 it goes on to
  // 9, and from the missing track 14 it wraps to 0 instead of reaching the load row at 15.
  for (const Case& c : {Case{"the overview", MenuContext::kChampionship, false, 3, TS::kSeasonPanel, 3},
                        Case{"after a round's race", MenuContext::kChampionship, true, 3, TS::kTracks, 3},
                        Case{"arcade past a missing track", MenuContext::kArcade, false, 8, TS::kTracks, 9},
                        Case{"time attack wraps past the locked track", MenuContext::kTimeAttack, false, 14,
                             TS::kTracks, 0}}) {
    SCOPED_TRACE(c.what);
    ScreenContext s;
    SetTrackRows(s.context);
    s.context.mode = c.mode;
    s.context.track = c.track;
    s.context.skipSeasonPanel = c.skipPanel;
    // Far past the fixture's seasons, so using it as an index would read outside the table. The
    // record is repaired in each of the modes listed, not just in the championship.
    s.context.season1.season = 99;
    s.context.season1.race = 3;
    s.context.season1.points[0] = 12;
    TrackMenuScreen screen;
    screen.Enter(s.context);
    EXPECT_EQ(screen.State(), c.state);
    // In the championship the cursor stays on track 3 although the record was set back to season
    // 0, which begins on track 0. Entering goes by the context's track and does not derive it from
    // the repaired season.
    EXPECT_EQ(screen.Cursor(), c.cursor);
    EXPECT_EQ(screen.Entry(), ScreenEntry::kRunning);
    // The flag holds for one entry only. Left set, it would hide the overview on the next visit as
    // well.
    EXPECT_FALSE(s.context.skipSeasonPanel);
    EXPECT_EQ(s.context.season1.season, 0);
    EXPECT_EQ(s.context.season1.race, 0);
    EXPECT_EQ(s.context.season1.points[0], 0);
    // Track 4 stands for the track rows. The mark has to agree with Step, which changes the laps
    // on up and down in arcade alone.
    const bool adjustable = (s.context.trackItems[4].flags & MenuItemFlag::Adjustable) != 0;
    EXPECT_EQ(adjustable, c.mode == MenuContext::kArcade);
  }
}

// In the overview only the season's track may be chosen; past it the rows
// behind the tracks too.
TEST(TrackMenuSteps, TheOverviewHoldsTheCursorOnTheRacesTrack) {
  ScreenContext s;
  SetTrackRows(s.context);
  s.context.mode = MenuContext::kChampionship;
  s.context.track = 3;
  // Both screens share one context and differ only in their state, so a difference between their
  // answers comes from the state.
  const TrackMenuScreen panel(TS::kSeasonPanel, 3);
  const TrackMenuScreen tracks(TS::kTracks, 3);
  for (int32_t row = 0; row < 19; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(panel.IsTrackSelectable(s.context, row), row == 3);
    // In the championship the other tracks stay barred once the overview is gone, whether they
    // exist or not. Only row 3, the load row and the three resets can be reached.
    EXPECT_EQ(tracks.IsTrackSelectable(s.context, row), row == 3 || row >= 15);
  }
}

}  // namespace
}  // namespace brackwind
