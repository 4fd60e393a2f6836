// Race set-up and race end without a renderer: a championship played from
// set-up to result through all six seasons with canned results, the level
// and points tables, the time-attack ghost, the notes that the automatic
// save writes and new menus read back, and the extra tracks' records in the
// settings.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "frontend/car_select.h"
#include "frontend/menus.h"
#include "frontend/race_flow.h"
#include "sdl/controller_pak.h"
#include "sdl/settings.h"
#include "support/decal_car_fixture.h"
#include "support/log_capture.h"
#include "support/menu_pack_fixture.h"
#include "support/permission_bits.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// Menus without a scene: set-up and race end never draw.
struct Championship {
  test::TempDir dir{"race-flow"};
  GameConfig settings;
  std::unique_ptr<Menus> menus;

  Championship() { menus = Make(); }

  std::unique_ptr<Menus> Make() {
    auto m = std::make_unique<Menus>(nullptr);
    // Championship races run on the five normal tracks, never on the mine
    // (track 3), which only the completion bonus brings.
    nlohmann::json menusJson = test::MakeMenuPackFixture().menus;
    for (auto& season : menusJson["seasons"]) {
      for (auto& race : season["races"]) race[0] = std::array<int, 4>{0, 1, 2, 4}[race[0].get<int>() % 4];
    }
    const auto table = ReadMenuTable(menusJson.dump(), dir.path(), false);
    EXPECT_TRUE(table) << table.error();
    m->cars = table->cars;
    m->seasons = table->seasons;
    m->weatherNames = table->weathers;
    m->pak.emplace(MakeGameNoteStore(dir / "data", dir / "config" / "controller-pak"));
    m->settings = &settings;
    m->settingsPath = dir / "config" / "settings.ini";
    return m;
  }
};

RaceResult FinishedIn(int32_t place, float raceTime) {
  RaceResult result;
  result.laps = 3;
  result.players[0].lap = 3;
  result.players[0].position = place;
  result.players[0].raceTime = raceTime;
  return result;
}

// Engine levels as the race session packs them: SFX high, BGM low.
uint64_t Levels(uint32_t bgm, uint32_t sfx) { return (uint64_t{sfx} << 32) | bgm; }

TEST(RaceFlowTables, LevelsTracksAndPoints) {
  struct LevelCase {
    int32_t engine, menu, expected;
  };
  for (const LevelCase& c : std::vector<LevelCase>{
           {9, 10, 10}, {4, 4, 4}, {5, 4, 6}, {0, 3, 0}, {-3, 5, 0}, {12, 5, 10}, {9, 9, 10}, {8, 9, 9}}) {
    EXPECT_EQ(MenuLevelFromEngine(c.engine, c.menu), c.expected) << c.engine << " after " << c.menu;
  }
  EXPECT_EQ(EngineLevelFromMenu(10), 9);
  EXPECT_EQ(EngineLevelFromMenu(4), 4);
  EXPECT_EQ(EngineLevelFromMenu(0), 0);
  // Every menu level survives the round trip through an unchanged race.
  for (int32_t m = 0; m <= 10; ++m) EXPECT_EQ(MenuLevelFromEngine(EngineLevelFromMenu(m), m), m);

  const std::vector<std::pair<int32_t, int32_t>> tracks = {{0, 0},   {4, 4},   {5, 6},   {9, 10}, {10, 5},
                                                           {11, 11}, {12, 14}, {13, 13}, {14, 12}, {15, -1}, {-1, -1}};
  for (const auto& [menu, engine] : tracks) EXPECT_EQ(MenuTrackToEngineTrack(menu), engine) << menu;

  const std::vector<std::pair<int32_t, int32_t>> points = {{0, 9}, {1, 6}, {2, 5}, {3, 3}, {4, 2},
                                                           {5, 1}, {6, 0}, {19, 0}, {25, 0}, {-4, 9}};
  for (const auto& [place, expected] : points) EXPECT_EQ(ChampionshipPoints(place), expected) << place;
}

// One race as a player plays it: the menus' set-up, a canned result, the
// end. The results screen then advances the season, as it does on leaving.
std::vector<std::string> PlayRace(Menus& m, int32_t place, float time, const RaceResult* canned = nullptr) {
  m.EnterSeasonRace();
  RaceSetup setup;
  m.FillRaceSetup(setup);
  EXPECT_EQ(setup.mode, 0);
  const SeasonRace& race = m.seasons[m.season1.season].races[m.season1.race];
  const int32_t menuTrack = race.track + (m.season1.completionCount % 2 != 0 ? 5 : 0);
  EXPECT_EQ(setup.track, MenuTrackToEngineTrack(menuTrack));
  EXPECT_EQ(setup.weather, race.weather);
  EXPECT_EQ(setup.laps, 3);
  EXPECT_EQ(setup.season, m.season1.season);
  EXPECT_EQ(setup.seasonRace, m.season1.race);
  EXPECT_EQ(setup.seasonValue, m.season1.completionCount);
  RaceResult result = canned != nullptr ? *canned : FinishedIn(place, time);
  result.players[0].position = place;
  result.players[0].raceTime = time;
  m.FinishRace(RaceTickResult::kFinished, result, false, Levels(static_cast<uint32_t>(setup.musicLevel), static_cast<uint32_t>(setup.effectsLevel)));
  EXPECT_EQ(m.CurrentScreen(), MenuScreen::kResults);
  EXPECT_TRUE(m.autoSaved);
  return AdvanceSeason(m, m.season1);
}

TEST(RaceFlowChampionship, SixSeasonsFromSetUpToBonuses) {
  Championship c;
  Menus& m = *c.menus;
  m.mode = Menus::kChampionship;

  // Season 1 (three races, 10 points to pass): three 4th places are 9.
  EXPECT_TRUE(PlayRace(m, 3, 60.0f).empty());
  EXPECT_EQ(m.season1.points[0], 3);
  EXPECT_EQ(m.season1.places[0][0], 3);
  EXPECT_FLOAT_EQ(m.season1.times[0][0], 60.0f);
  PlayRace(m, 3, 61.0f);
  EXPECT_EQ(PlayRace(m, 3, 62.0f), (std::vector<std::string>{"Sorry, you don't have enough points to",
                                                               "pass this season.  You'll have to try again."}));
  EXPECT_EQ(m.season1.season, 0);
  EXPECT_EQ(m.season1.race, 0);
  EXPECT_EQ(m.season1.points[0], 0);

  // Again, and on: 7th and 26th score nothing but the wins carry each season.
  const std::vector<std::string> progress = {"SEASON COMPLETED!", "", "PROGRESS TO THE NEXT SEASON"};
  for (int32_t s = 0; s < 5; ++s) {
    const int32_t races = m.seasons[static_cast<size_t>(s)].raceCount;
    std::vector<std::string> messages;
    for (int32_t r = 0; r < races; ++r) {
      const int32_t place = (s == 1 && r == 1) ? 6 : (s == 2 && r == 3) ? 25 : 0;
      messages = PlayRace(m, place, 50.0f + static_cast<float>(r));
      if (r + 1 < races) {
        EXPECT_TRUE(messages.empty());
      }
    }
    EXPECT_EQ(messages, progress) << "season " << s;
    EXPECT_EQ(m.season1.season, s + 1);
    EXPECT_TRUE(m.season1.carUnlockMask & (1u << (s + 2))) << s;
  }
  EXPECT_EQ(m.season1.places[1][1], 6);
  EXPECT_EQ(m.season1.places[2][3], 19);  // a place past the field counts as the last

  // Each race reached unlocks its track and weather.
  for (size_t s = 0; s < 6; ++s) {
    for (int32_t r = 0; r < m.seasons[s].raceCount; ++r) {
      const SeasonRace& race = m.seasons[s].races[static_cast<size_t>(r)];
      EXPECT_TRUE(m.season1.trackUnlockMask & (1u << race.track)) << s << "/" << r;
      EXPECT_TRUE(m.season1.weatherUnlockMask & (1u << race.weather)) << s << "/" << r;
    }
  }

  // The last season, all won: the completion bonuses in order.
  std::vector<std::string> messages;
  for (int32_t r = 0; r < 4; ++r) messages = PlayRace(m, 0, 40.0f);
  EXPECT_EQ(messages, (std::vector<std::string>{"ALL SEASONS COMPLETED!", "", "You Won all races this season!",
                                                "Bonus: Mine Track Added!", "", "Bonus: Milk Truck Added!"}));
  EXPECT_EQ(m.season1.season, 0);
  EXPECT_EQ(m.season1.completionCount, 1);
  EXPECT_TRUE(m.season1.trackUnlockMask & 0x8);
  EXPECT_TRUE(m.season1.carUnlockMask & 0x400);

  // The next championship runs on the mirrored tracks.
  m.EnterSeasonRace();
  RaceSetup setup;
  m.FillRaceSetup(setup);
  EXPECT_EQ(setup.track, MenuTrackToEngineTrack(m.seasons[0].races[0].track + 5));
  EXPECT_TRUE(m.season1.trackUnlockMask & (1u << (m.seasons[0].races[0].track + 5)));

  // The auto-save kept the note after the season's advance; new menus read
  // it back.
  auto fresh = c.Make();
  LoadSavedNotes(*fresh);
  EXPECT_EQ(fresh->season1.completionCount, 1);
  EXPECT_EQ(fresh->season1.season, 0);
  EXPECT_EQ(fresh->season1.places, m.season1.places);
  EXPECT_EQ(fresh->season1.times, m.season1.times);
  EXPECT_EQ(fresh->season1.carUnlockMask, m.season1.carUnlockMask);
  EXPECT_EQ(fresh->season1.trackUnlockMask, m.season1.trackUnlockMask);
  EXPECT_EQ(fresh->season2.points, m.season1.points);
}

TEST(RaceFlowChampionship, CompletionBonusesByCount) {
  Championship c;
  Menus& m = *c.menus;
  struct Case {
    int32_t completions;
    bool allWon;
    std::vector<std::string> messages;
    uint16_t carBit, trackBit;
  };
  const std::vector<Case> cases = {
      {1, true, {"ALL SEASONS COMPLETED!", "", "You Won all races this season!", "Bonus: Mirror Mine Track Added!", "",
                 "Bonus: Helmet Car Added!"}, 0x200, 0x100},
      {4, false, {"ALL SEASONS COMPLETED!", "", "Bonus: Mirrored Cars Added!"}, 0x8000, 0},
      // A sixth completion brings no car.
      {5, true, {"ALL SEASONS COMPLETED!", "", "You Won all races this season!", "Bonus: Mirror Mine Track Added!"}, 0,
       0x100},
  };
  for (const Case& k : cases) {
    SeasonData data;
    data.season = 5;
    data.race = 3;
    data.completionCount = k.completions;
    data.points[5] = 100;
    if (!k.allWon) data.places[5][2] = 1;
    const uint16_t carsBefore = data.carUnlockMask | static_cast<uint16_t>(m.seasons[5].unlocks);
    EXPECT_EQ(AdvanceSeason(m, data), k.messages) << k.completions;
    EXPECT_EQ(data.carUnlockMask, carsBefore | k.carBit) << k.completions;
    if (k.trackBit != 0) {
      EXPECT_TRUE(data.trackUnlockMask & k.trackBit);
    }
    EXPECT_EQ(data.completionCount, k.completions + 1);
  }
  // A mine track already unlocked gives no message again.
  SeasonData data;
  data.season = 5;
  data.race = 3;
  data.points[5] = 100;
  data.trackUnlockMask |= 0x8;
  EXPECT_EQ(AdvanceSeason(m, data),
            (std::vector<std::string>{"ALL SEASONS COMPLETED!", "", "Bonus: Milk Truck Added!"}));
  // Outside the championship nothing moves.
  m.mode = Menus::kArcade;
  SeasonData arcade;
  EXPECT_TRUE(AdvanceSeason(m, arcade).empty());
  EXPECT_EQ(arcade.race, 0);
}

TEST(RaceFlowSetup, ModesWeatherLapsCarsAndCamera) {
  Championship c;
  Menus& m = *c.menus;
  SetIniValue(c.settings, "Player2", "Camera", "3");
  SetIniValue(c.settings, "Player1", "Camera", "7");  // out of range: default
  m.mode = Menus::kArcade;
  m.playerCount = 2;
  m.track = 8;
  m.weather = 2;
  m.laps = 5;
  m.bgmLevel = 4;
  m.sfxLevel = 10;
  m.milesPerHour = false;
  m.season2.carOptions = {1, 0, 1, 0};
  m.carChoices[0] = {3, {10, 20, 30}, true, false, fs::path("/paint/p1.gltf")};
  m.carChoices[1] = {9, {1, 2, 3}, false, true, fs::path("/paint/p2.gltf")};
  // Player 2's decals were written from a decal car the car select keeps.
  test::BuildDecalCarFixture().Write(c.dir / "decal-car");
  m.carSelect = std::make_unique<CarSelectScreen>(std::vector<std::string>{}, std::vector<std::string>{},
                                                  CarSelectScreen::OptionLists{});
  m.carSelect->SetDecalCar(1, LoadDecalCar(PackTreeRoot(c.dir / "decal-car")));
  ASSERT_TRUE(m.carSelect->HasDecalCar(1));
  m.season1.lapRecords[5] = 12.5f;
  m.season1.raceRecords[12] = 99.0f;
  RaceSetup s;
  m.FillRaceSetup(s);
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.playerCount, 2);
  EXPECT_EQ(s.track, 9);
  EXPECT_EQ(s.musicTrack, -1);
  EXPECT_EQ(s.weather, 2);
  EXPECT_EQ(s.laps, 5);
  EXPECT_EQ(s.musicLevel, 4);
  EXPECT_EQ(s.effectsLevel, 9);
  EXPECT_FALSE(s.speedInMph);
  EXPECT_EQ(s.players[0].car, m.cars[3].carNumber);
  EXPECT_EQ(s.players[0].steeringMode, 0);
  EXPECT_EQ(s.players[0].tires, 2);
  EXPECT_EQ(s.players[0].color, (std::array<uint8_t, 3>{10, 20, 30}));
  EXPECT_TRUE(s.players[0].hasColor);
  EXPECT_TRUE(s.players[0].customPaint);
  EXPECT_FALSE(s.players[0].paintPath);  // decals not chosen
  EXPECT_EQ(s.players[0].camera, 0);
  EXPECT_EQ(s.players[1].car, 9);
  EXPECT_EQ(s.players[1].steeringMode, 1);
  EXPECT_EQ(s.players[1].paintPath, fs::path("/paint/p2.gltf"));
  EXPECT_EQ(s.players[1].camera, 3);
  // Without the decal car the written path is not the player's any more.
  m.carSelect->SetDecalCar(1, std::nullopt);
  RaceSetup without;
  m.FillRaceSetup(without);
  EXPECT_FALSE(without.players[1].paintPath);
  EXPECT_FLOAT_EQ(s.bestLapTimes[6], 12.5f);
  EXPECT_FLOAT_EQ(s.bestRaceTimes[14], 99.0f);

  // Time attack: fog on the mine tracks, three laps.
  m.mode = Menus::kTimeAttack;
  m.playerCount = 1;
  m.FillRaceSetup(s);
  EXPECT_EQ(s.weather, 1);
  EXPECT_EQ(s.laps, 3);
  m.track = 2;
  m.FillRaceSetup(s);
  EXPECT_EQ(s.weather, 0);
  EXPECT_EQ(s.players[1].car, 0);  // only the players in play are filled

  // The season-winner race: track 12 with the last race's music.
  m.mode = Menus::kChampionship;
  m.seasonWinnerRaceDue = true;
  m.FillRaceSetup(s);
  EXPECT_EQ(s.mode, 5);
  EXPECT_EQ(s.track, 12);
  EXPECT_EQ(s.musicTrack, 2);
  m.FinishRace(RaceTickResult::kDemo, RaceResult{}, false, Levels(9, 9));
  EXPECT_FALSE(m.seasonWinnerRaceDue);
}

TEST(RaceFlowEnd, LevelsAndEndCodes) {
  Championship c;
  Menus& m = *c.menus;
  m.mode = Menus::kArcade;
  m.bgmLevel = 10;
  m.sfxLevel = 4;
  // Unchanged levels: nothing saved.
  m.FinishRace(RaceTickResult::kQuit, RaceResult{}, false, Levels(9, 4));
  EXPECT_EQ(m.bgmLevel, 10);
  EXPECT_EQ(m.sfxLevel, 4);
  EXPECT_FALSE(GetIniString(c.settings, "Game", "SfxVolume"));
  EXPECT_FALSE(m.pak->ReadNote(kOptionsNoteName));
  EXPECT_EQ(m.CurrentScreen(), MenuScreen::kMainMenu);

  // The race raised the effects: the settings and the options note follow.
  m.FinishRace(RaceTickResult::kQuit, RaceResult{}, false, Levels(9, 5));
  EXPECT_EQ(m.sfxLevel, 6);
  EXPECT_EQ(GetIniString(c.settings, "Game", "SfxVolume"), "6");
  EXPECT_NE(test::ReadFile(m.settingsPath).find("SfxVolume=6"), std::string::npos);
  const auto note = m.pak->ReadNote(kOptionsNoteName);
  ASSERT_TRUE(note);
  ASSERT_EQ(note->size(), 256u);
  EXPECT_EQ((*note)[3], 10);
  EXPECT_EQ((*note)[7], 6);
  EXPECT_EQ((*note)[11], 1);

  // Left by the engine: on with the championship's next race via the data
  // screen, which an auto-saved run skips for the track menu.
  m.season1.season = 1;
  m.season1.race = 2;
  m.season1.completionCount = 1;
  m.skipSeasonPanel = true;
  m.autoSaved = false;
  m.FinishRace(RaceTickResult::kSeasonEnded, RaceResult{}, false, Levels(9, 5));
  EXPECT_EQ(m.mode, Menus::kChampionship);
  EXPECT_EQ(m.track, m.seasons[1].races[2].track + 5);
  EXPECT_EQ(m.weather, m.seasons[1].races[2].weather);
  EXPECT_FALSE(m.skipSeasonPanel);
  EXPECT_EQ(m.CurrentScreen(), MenuScreen::kDataLoadSave);
  EXPECT_EQ(m.dataEntry, Menus::DataEntry::kSeasonQuestion);
  m.autoSaved = true;
  m.FinishRace(RaceTickResult::kDemo, RaceResult{}, false, Levels(9, 5));
  EXPECT_EQ(m.CurrentScreen(), MenuScreen::kTrackMenu);
}

TEST(RaceFlowEnd, TimeAttackKeepsTheBetterGhost) {
  Championship c;
  Menus& m = *c.menus;
  m.settings = nullptr;  // no auto-save: only the kept ghost matters here
  m.mode = Menus::kTimeAttack;
  m.carChoices[0].chosenCar = 4;
  m.season1.carOptions = {1, 2, 3, 0};
  m.season1.controllerLayout = 2;
  auto ghost = [](size_t length, uint8_t fill) {
    RaceResult r;
    r.consoleGhost.assign(length, fill);
    r.ghostFrames.assign(48, fill);
    return r;
  };
  struct Step {
    int32_t track;
    size_t length;
    uint8_t fill;
    bool kept;
  };
  const std::vector<Step> steps = {
      {2, 8, 1, false},    // no recording
      {2, 400, 2, true},   // the first
      {2, 500, 3, false},  // slower on the same track
      {2, 300, 4, true},   // faster
      {4, 900, 5, true},   // another track always replaces
      {4, 900, 6, false},  // equal is not better
  };
  for (const Step& s : steps) {
    const int32_t before = m.ghostLength;
    m.track = s.track;
    m.FinishRace(RaceTickResult::kFinished, ghost(s.length, s.fill), false, Levels(9, 4));
    EXPECT_EQ(m.newGhost, s.kept) << s.length;
    if (!s.kept) {
      EXPECT_EQ(m.ghostLength, before);
      continue;
    }
    EXPECT_EQ(m.ghostLength, static_cast<int32_t>(s.length));
    EXPECT_EQ(std::vector<uint8_t>(m.ghostData.begin(), m.ghostData.begin() + 8),
              (std::vector<uint8_t>{static_cast<uint8_t>(s.track), 4, 1, 2, 3, 0, 2, 0}));
    EXPECT_EQ(m.ghostData[8], s.fill);
    EXPECT_EQ(m.ghostFrames[0], s.fill);
  }
  // The set-up hands the ghost back on its own track, naming the car by number.
  RaceSetup setup;
  m.FillRaceSetup(setup);
  EXPECT_EQ(setup.ghostSettings[0], 4);
  EXPECT_EQ(setup.ghostSettings[1], m.cars[4].carNumber);
  EXPECT_EQ(setup.consoleGhost.size(), 900u);
  EXPECT_EQ(setup.ghostFrames.size(), 48u);
  m.track = 2;
  m.FillRaceSetup(setup);
  EXPECT_TRUE(setup.consoleGhost.empty());
}

TEST(RaceFlowRecords, ExtraTrackRecordsRoundTripInTheCLocale) {
  Championship c;
  Menus& m = *c.menus;
  // A comma locale, when the system has one, must not reach the file.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) break;
  }
  const float precise = std::nextafter(1.0f, 2.0f);  // "%f" would write 1.000000
  m.season1.lapRecords[10] = precise;
  m.season1.raceRecords[10] = 83.456f;
  m.season1.lapRecords[14] = 1234567.5f;
  ASSERT_TRUE(SaveExtraTrackRecords(m));
  std::setlocale(LC_NUMERIC, previous.c_str());
  const std::string text = test::ReadFile(m.settingsPath);
  EXPECT_NE(text.find("Track5Lap=1.0000001"), std::string::npos) << text;
  EXPECT_NE(text.find("Track5Race=83.456"), std::string::npos) << text;
  EXPECT_NE(text.find("Track12Lap=1234567.5"), std::string::npos) << text;
  EXPECT_NE(text.find("Track11Race=0"), std::string::npos) << text;

  auto fresh = c.Make();
  fresh->settings = &c.settings;
  c.settings = LoadIni(m.settingsPath);
  LoadExtraTrackRecords(*fresh);
  EXPECT_EQ(fresh->season1.lapRecords[10], precise);
  EXPECT_EQ(fresh->season1.raceRecords[10], 83.456f);
  EXPECT_EQ(fresh->season1.lapRecords[14], 1234567.5f);

  // Values a record cannot be are reset to "0" in the file.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"Track5Lap", "-1"}, {"Track5Race", "21474837"}, {"Track11Lap", "inf"}, {"Track11Race", "nan"},
      {"Track14Lap", "fast"}};
  for (const auto& [key, value] : bad) SetIniValue(c.settings, "Records", key, value);
  SetIniValue(c.settings, "Records", "Track14Race", "12.25");
  LoadExtraTrackRecords(*fresh);
  for (const auto& [key, value] : bad) EXPECT_EQ(GetIniString(c.settings, "Records", key), "0") << key;
  EXPECT_EQ(fresh->season1.lapRecords[10], 0.0f);
  EXPECT_EQ(fresh->season1.raceRecords[12], 12.25f);
  const GameConfig onDisk = LoadIni(m.settingsPath);
  EXPECT_EQ(GetIniString(onDisk, "Records", "Track11Race"), "0");
}

// A settings file that could not be read and could not be kept aside is the
// player's only copy: no settings change of the menus writes over it. The
// changes hold for the run, and the run says once that they are not saved.
TEST(RaceFlowRecords, ASettingsFileThatMayNotBeReplacedIsNeverWritten) {
  Championship c;
  Menus& m = *c.menus;
  const std::string damaged = "[Game]\r\nSfxVolume=3\r\n\xFF\xFE broken\r\n";
  test::WriteFile(m.settingsPath, damaged);
  m.settingsMayOverwrite = false;
  test::LogCapture log;
  m.sfxLevel = 7;
  EXPECT_TRUE(SaveSfxVolumeSetting(m));
  m.milesPerHour = true;
  EXPECT_TRUE(SaveUnitsSetting(m));
  m.season1.lapRecords[10] = 3.0f;
  EXPECT_TRUE(SaveExtraTrackRecords(m));
  SetIniValue(c.settings, "Records", "Track11Race", "not a time");
  LoadExtraTrackRecords(m);
  m.mode = Menus::kArcade;
  m.FinishRace(RaceTickResult::kQuit, RaceResult{}, false, Levels(9, 9));

  EXPECT_EQ(test::ReadFile(m.settingsPath), damaged);
  EXPECT_EQ(GetIniString(c.settings, "Game", "SfxVolume"), "10");
  EXPECT_EQ(GetIniString(c.settings, "Game", "Units"), "mph");
  EXPECT_EQ(GetIniString(c.settings, "Records", "Track5Lap"), FormatRecordTime(3.0f));
  EXPECT_EQ(GetIniString(c.settings, "Records", "Track11Race"), "0");
  EXPECT_EQ(log.Count("Settings changes are not saved: the settings file may not be replaced."), 1u);
  EXPECT_EQ(log.Count("Cannot save SFX volume."), 0u);
}

TEST(RaceFlowRecords, FailedSavesRestoreAndReport) {
  Championship c;
  Menus& m = *c.menus;
  test::WriteFile(c.dir / "file", "x");
  m.settingsPath = c.dir / "file" / "settings.ini";  // under a file: never writable
  SetIniValue(c.settings, "Records", "Track5Lap", "7");
  m.season1.lapRecords[10] = 3.0f;
  test::LogCapture log;
  EXPECT_FALSE(SaveExtraTrackRecords(m));
  EXPECT_EQ(GetIniString(c.settings, "Records", "Track5Lap"), "7");
  EXPECT_EQ(log.Count("Cannot save track records."), 1u);

  // After a race the automatic save reports its failure, and the results
  // screen is told.
  m.mode = Menus::kChampionship;
  m.FinishRace(RaceTickResult::kFinished, FinishedIn(0, 30.0f), false, Levels(9, 4));
  EXPECT_TRUE(m.autoSaveFailed);
  EXPECT_FALSE(m.autoSaved);
  EXPECT_EQ(log.Count("Cannot save race progress automatically."), 1u);
  // Scoring happened all the same.
  EXPECT_EQ(m.season1.points[0], 9);

  // Auto-save off: nothing written, and nothing failed.
  SetIniValue(c.settings, "Game", "AutoSave", "false");
  m.FinishRace(RaceTickResult::kFinished, FinishedIn(0, 30.0f), false, Levels(9, 4));
  EXPECT_FALSE(m.autoSaveFailed);
  EXPECT_FALSE(m.autoSaved);
}

TEST(RaceFlowNotes, SeasonNoteKeepsUnlistedBytesAndRefusesBadOnes) {
  Championship c;
  Menus& m = *c.menus;
  std::vector<uint8_t> stored(512, 0);
  stored[42] = 0xAB;
  stored[300] = 0xCD;
  SeasonData data;
  EncodeSeasonNote(data, std::span<uint8_t, 512>(stored.data(), 512));
  ASSERT_TRUE(m.pak->WriteNote(kSeasonNoteName, stored));
  data.season = 2;
  data.race = 1;
  data.points[2] = 17;
  data.times[2][1] = 71.25f;
  data.lapRecords[9] = 20.5f;
  data.raceRecords[0] = 61.5f;
  data.carOptions = {3, 2, 1, 0};
  ASSERT_TRUE(WriteSeasonNote(m, data));
  const auto note = ReadSavedNote(m, kSeasonNoteName);
  ASSERT_TRUE(note);
  EXPECT_EQ((*note)[42], 0xAB);
  EXPECT_EQ((*note)[300], 0xCD);
  SeasonData back;
  DecodeSeasonNote(*note, back);
  EXPECT_EQ(back.points, data.points);
  EXPECT_EQ(back.times, data.times);
  EXPECT_EQ(back.lapRecords[9], 20.5f);
  EXPECT_EQ(back.raceRecords[0], 61.5f);
  EXPECT_EQ(back.carOptions, data.carOptions);
  EXPECT_EQ(back.season, 2);

  struct Bad {
    size_t at;
    uint8_t value;
    const char* reason;
  };
  for (const Bad& b : std::vector<Bad>{{4, 6, "a season past the last"},
                                       {5, 3, "a race past the last of its season"},
                                       {204, 0, "no car"}}) {
    std::vector<uint8_t> damaged = *note;
    damaged[5] = 0;
    damaged[b.at] = b.value;
    if (b.at == 204) damaged[205] = 0;
    if (b.at == 5) damaged[4] = 0;  // season 1 has three races
    test::LogCapture log;
    EXPECT_FALSE(ValidateSeasonNote(m, damaged)) << b.reason;
    EXPECT_EQ(log.Count(std::string("Ignoring season note with ") + b.reason + "."), 1u) << b.reason;
  }
}

// Starting the menus reads the season note with a check that depends on the
// pack in use: a note this pack cannot use stays as it is for the pack that
// wrote it, and a damaged one is kept aside and named in the log, never
// deleted.
TEST(RaceFlowNotes, StartingNeverLosesTheSeasonNote) {
  Championship c;
  Menus& m = *c.menus;
  const fs::path file = c.dir / "data" / "controller-pak" / std::string(kSeasonNoteName);
  std::vector<uint8_t> note(512, 0);
  SeasonData data;
  data.season = 1;
  EncodeSeasonNote(data, std::span<uint8_t, 512>(note.data(), 512));
  note[4] = static_cast<uint8_t>(m.seasons.size());  // a season this pack lacks
  ASSERT_TRUE(m.pak->WriteNote(kSeasonNoteName, note));
  const std::string written = test::ReadFile(file);
  {
    test::LogCapture log;
    LoadSavedNotes(m);
    EXPECT_EQ(log.Count("Ignoring season note with a season past the last."), 1u);
  }
  EXPECT_EQ(test::ReadFile(file), written);
  EXPECT_EQ(m.season1.season, 0);

  // This pack's save does not write over it: a copy of the other season is
  // kept, whole, under a name that says it was replaced (not damaged).
  ASSERT_TRUE(WriteSeasonNote(m, data));
  EXPECT_EQ(test::ReadFile(file.string() + ".1.replaced"), written);
  ASSERT_TRUE(ReadSavedNote(m, kSeasonNoteName));
  fs::remove(file.string() + ".1.replaced");
  test::WriteFile(file, written);

  // Made read-only by the player, the other season stays as it is, and
  // nothing is saved over it.
  fs::permissions(file, fs::perms::owner_read);
  EXPECT_FALSE(WriteSeasonNote(m, data));
  EXPECT_EQ(test::ReadFile(file), written);
  EXPECT_FALSE(fs::exists(file.string() + ".1.replaced"));

  // Made write-only, the season cannot be read: it is still the player's,
  // not a missing note, and nothing is saved over it.
  fs::permissions(file, fs::perms::owner_write);
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    test::LogCapture log;
    EXPECT_FALSE(WriteSeasonNote(m, data));
    EXPECT_EQ(log.Count("The stored season note cannot be read; the season is not saved."), 1u);
  }
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(file.string() + ".1.replaced"));
  // Read back as its owner may: with the read permission given back.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test::ReadFile(file), written);

  // One flipped bit: kept aside under a name no read takes for the note.
  std::string flipped = written;
  flipped[100] ^= 0x04;
  test::WriteFile(file, flipped);
  test::LogCapture log;
  LoadSavedNotes(m);
  EXPECT_FALSE(fs::exists(file));
  const fs::path kept = file.string() + ".bad";
  EXPECT_EQ(test::ReadFile(kept), flipped);
  EXPECT_EQ(log.Count("is damaged; it was kept as " + fs::weakly_canonical(kept).string()), 1u);
  EXPECT_TRUE(m.pak->ListNotes().empty());
  LoadSavedNotes(m);  // read again: nothing more is moved
  EXPECT_EQ(test::ReadFile(kept), flipped);
  EXPECT_FALSE(fs::exists(file.string() + ".2.bad"));
}

}  // namespace
}  // namespace brackwind
