// The results screen (screen 7): a page per player with the place and the
// lap and race times, in the championship the season's standings and, when
// the season moved on, its messages; then on to the next race, the season
// winner's race, the save prompt or the main menu.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "frontend/car_stage.h"
#include "frontend/menus.h"
#include "frontend/race_flow.h"
#include "frontend/results.h"
#include "render/scene_renderer.h"
#include "sdl/angles.h"

namespace brackwind {

std::string PlaceName(int32_t place) {
  const int32_t n = std::clamp(place, 0, 19) + 1;
  const char* suffix = n == 1 ? "st" : n == 2 ? "nd" : n == 3 ? "rd" : "th";
  return std::to_string(n) + suffix;
}

std::string FormatRaceTime(float seconds) {
  // Times come from the race or from a note: anything that is not a
  // sensible time shows as zero or as the largest time the text can hold.
  const double total = std::isfinite(seconds) ? std::trunc(static_cast<double>(seconds) * 100.0) : 0.0;
  const auto a = static_cast<int64_t>(std::clamp(total, 0.0, 99999999.0));
  const int64_t minutes = a / 6000;
  const int64_t secs = a / 100 - 60 * minutes;
  const int64_t fraction = a % 100;
  auto twoDigits = [](int64_t v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); };
  const std::string text = std::to_string(minutes) + "'" + twoDigits(secs) + "\"" + twoDigits(fraction);
  return text;
}

namespace {


const std::string& NameAt(const std::vector<std::string>& names, int32_t index) {
  static const std::string empty;
  return index >= 0 && static_cast<size_t>(index) < names.size() ? names[static_cast<size_t>(index)] : empty;
}

std::string TrackName(const Menus& menus, int32_t row) {
  return row >= 0 && static_cast<size_t>(row) < menus.trackItems.size() ? menus.trackItems[static_cast<size_t>(row)].name
                                                                         : std::string();
}

// Each player's chosen car at the front of the turntable, without the
// custom decals.
void StageResultCars(Menus& menus, SceneRenderer& renderer) {
  if (!menus.stage) return;
  const int32_t players = std::clamp(menus.playerCount, 1, 2);
  for (int32_t p = 0; p < players; ++p) {
    menus.stage->ShowCustomDecals(p, false);
    menus.stage->LoadCar(renderer, p, static_cast<int32_t>(menus.carChoices[static_cast<size_t>(p)].chosenCar));
  }
}

void DrawRaceResult(Menus& menus, SceneRenderer& renderer, int32_t p) {
  const RaceResultPlayer& r = menus.lastResult.players[static_cast<size_t>(p)];
  const int32_t laps = menus.lastResult.laps;
  const FontSet& font = menus.Scene().Font();
  const Matrix4 projection = MenuProjection(renderer);
  std::string line;
  const bool finished = r.lap >= laps;
  if (menus.playerCount != 2 && menus.mode == Menus::kChampionship) {
    const auto season = static_cast<size_t>(std::clamp(menus.resultsSeason, 0, kSeasonCount - 1));
    const auto race = static_cast<size_t>(std::clamp(menus.resultsRace, 0, kSeasonRaceSlots - 1));
    const int32_t place = menus.season1.places[season][race];
    const int32_t points = ChampionshipPoints(place);
    line = "%ry" + PlaceName(place) + " Place - " + std::to_string(points) + " Point" + (points == 1 ? "" : "s");
  } else if (menus.playerCount != 2) {
    line = finished ? "%ry" + PlaceName(r.position) + " Place" : "%ryDid not finish";
  } else {
    line = "%ryP" + std::to_string(p + 1) + ": " + (finished ? PlaceName(r.position) + " Place" : "Did not finish");
  }
  DrawText(font, renderer, line, 160, 67, menus.MenusTextStyle(20, 1), projection.data());
  menus.textColours.Set({255, 255, 255}, {255, 255, 255});
  if (laps < 0) return;
  // The result holds twelve lap times; the menus never ask for more laps.
  const int32_t shownLaps = std::min(laps, static_cast<int32_t>(r.lapTimes.size()));
  const auto track = static_cast<size_t>(std::clamp(menus.resultsTrack, 0, kMenuTrackCount - 1));
  const TextStyle left = menus.MenusTextStyle(10, 0);
  const TextStyle right = menus.MenusTextStyle(10, 2);
  for (int32_t i = 0; i < shownLaps; ++i) {
    const int32_t y = 79 + 10 * i;
    DrawText(font, renderer, "Lap " + std::to_string(i + 1) + " time:", 100, y, left, projection.data());
    const bool done = i < r.lap;
    DrawText(font, renderer, done ? FormatRaceTime(r.lapTimes[static_cast<size_t>(i)]) : "--    ", 220, y, right,
             projection.data());
    if (done && i == r.bestLapNumber) {
      DrawText(font, renderer,
               r.bestLapTime == menus.season1.lapRecords[track] ? "  %yyRECORD LAP!" : "  %yyBEST LAP!", 220, y, left,
               projection.data());
    }
  }
  const int32_t y = 79 + 10 * shownLaps + 2;
  DrawText(font, renderer, "Race time:", 100, y, left, projection.data());
  DrawText(font, renderer, FormatRaceTime(r.raceTime), 220, y, right, projection.data());
  if (r.raceTime == menus.season1.raceRecords[track]) {
    DrawText(font, renderer, "  %yyRECORD TIME!", 220, y, left, projection.data());
  }
}

void DrawSeasonResults(Menus& menus, SceneRenderer& renderer) {
  const FontSet& font = menus.Scene().Font();
  const Matrix4 projection = MenuProjection(renderer);
  DrawText(font, renderer, "%rySeason Results", 160, 67, menus.MenusTextStyle(20, 1), projection.data());
  menus.textColours.Set({255, 255, 255}, {255, 255, 255});
  if (menus.resultsSeason < 0 || static_cast<size_t>(menus.resultsSeason) >= menus.seasons.size()) return;
  const SeasonDef& season = menus.seasons[static_cast<size_t>(menus.resultsSeason)];
  const auto s = static_cast<size_t>(std::clamp(menus.resultsSeason, 0, kSeasonCount - 1));
  const int32_t n = std::clamp(season.raceCount, 0, kSeasonRaceSlots);
  const bool odd = menus.resultsCompletion % 2 != 0;
  int32_t d = 0;
  for (int32_t i = 0; i < n; ++i) {
    if ((season.races[static_cast<size_t>(i)].track < 5) == odd) d = 20;
  }
  const TextStyle left = menus.MenusTextStyle(10, 0);
  const TextStyle centre = menus.MenusTextStyle(10, 1);
  const TextStyle right = menus.MenusTextStyle(10, 2);
  int32_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const SeasonRace& race = season.races[static_cast<size_t>(i)];
    const int32_t y = 79 + 10 * i;
    const int32_t shown = !odd ? race.track : race.track < 5 ? race.track + 5 : race.track - 5;
    DrawText(font, renderer, TrackName(menus, shown) + "/" + NameAt(menus.weatherNames, race.weather), 60 - d, y, left,
             projection.data());
    if (i > menus.resultsRace) {
      DrawText(font, renderer, "--", 170 + d, y, centre, projection.data());
      DrawText(font, renderer, "--", 210 + d, y, centre, projection.data());
      DrawText(font, renderer, "--", 260 + d, y, right, projection.data());
      continue;
    }
    const int32_t place = menus.season1.places[s][static_cast<size_t>(i)];
    const int32_t points = ChampionshipPoints(place);
    DrawText(font, renderer, FormatRaceTime(menus.season1.times[s][static_cast<size_t>(i)]), 170 + d, y, centre,
             projection.data());
    DrawText(font, renderer, PlaceName(place), 210 + d, y, centre, projection.data());
    DrawText(font, renderer, std::to_string(points) + " PTS", 260 + d, y, right, projection.data());
    sum += points;
  }
  DrawText(font, renderer, "TOTAL:    " + std::to_string(sum) + " PTS ", 260 + d, 79 + 10 * n + 2, right,
           projection.data());
}

void DrawSeasonMessages(Menus& menus, SceneRenderer& renderer) {
  const FontSet& font = menus.Scene().Font();
  const Matrix4 projection = MenuProjection(renderer);
  TextStyle style = MenuTextStyle(12, 1);
  style.explicitColours = true;
  style.topColour = {255, 255, 255};
  style.bottomColour = {255, 255, 255};
  const auto c = static_cast<int32_t>(menus.seasonMessages.size());
  for (int32_t k = 0; k < c; ++k) {
    DrawText(font, renderer, menus.seasonMessages[static_cast<size_t>(k)], 160, 98 - 6 * c + 12 * k, style,
             projection.data());
  }
}

}  // namespace

void Menus::ProcessResults(SceneRenderer& renderer, float seconds, const MenuButtons& buttons) {
  MenuScene& scene = Scene();
  if (!resultsEntered) {
    scene.StartEnter(true, true);
    resultsSeason = season1.season;
    resultsRace = season1.race;
    resultsTrack = track;
    resultsWeather = mode == kTimeAttack ? ((track == 3 || track == 8) ? 1 : 0) : weather;
    resultsCompletion = season1.completionCount;
    resultsAngles = {0.0f, 1.0f};
    resultsSeasonAdvanced = false;
    resultsForward = false;
    StageResultCars(*this, renderer);
    resultsPage = 0;
    resultsEntered = true;
  }
  scene.Update(seconds);
  scene.DrawBackground(renderer, {0, 0, 0}, {0, 130, 140});

  resultsAngles[0] += seconds;
  while (resultsAngles[0] > kTwoPi) resultsAngles[0] -= kTwoPi;
  resultsAngles[1] -= seconds;
  while (resultsAngles[1] < 0.0f) resultsAngles[1] += kTwoPi;
  const int32_t shownPlayer = resultsPage == 1 ? 1 : 0;
  if (stage) {
    stage->angles = resultsAngles;
    TurntableView view;
    view.slot = shownPlayer;
    stage->DrawTurntable(renderer, view, 59.0f, 240.0f, 12.0f);
  }

  const Matrix4 projection = MenuProjection(renderer);
  DrawMenuImage(renderer, scene.TitleBarTexture(), 22, 9, 280, 42);
  std::string title = "%ry";
  if (resultsPage <= 1) {
    const bool mirrored = resultsTrack >= 5 && resultsTrack <= 9;
    title += (mirrored ? "M-" : "") + TrackName(*this, mirrored ? resultsTrack - 5 : resultsTrack) + "/" +
             NameAt(weatherNames, resultsWeather);
  } else if (resultsSeason >= 0 && static_cast<size_t>(resultsSeason) < seasons.size()) {
    title += seasons[static_cast<size_t>(resultsSeason)].name;
  }
  DrawText(scene.Font(), renderer, title, 160, 38, MenusTextStyle(30, 1), projection.data());
  if (autoSaveFailed) {
    DrawText(scene.Font(), renderer, "%wwAuto-save failed. Save data manually.", 160, 201, MenuTextStyle(9, 1),
             projection.data());
  }
  if (resultsPage <= 1) {
    DrawRaceResult(*this, renderer, resultsPage);
  } else if (resultsPage == 3) {
    DrawSeasonMessages(*this, renderer);
  } else {
    DrawSeasonResults(*this, renderer);
  }
  scene.DrawContinueExitFooter(renderer);
  scene.DrawWipe(renderer);

  if (scene.IsLeaving()) {
    if (!scene.TransitionDone()) return;
    resultsEntered = false;
    StopMenuSounds();
    if (resultsForward && mode == kChampionship) {
      playerCount = 1;
      skipSeasonPanel = season1.race != 0;
      if (season1.season == resultsSeason) {
        LoadSeasonRace();
        OpenDataScreen(DataEntry::kSeasonQuestion);
      } else {
        seasonWinnerRaceDue = true;
        SetAction(MenuAction::kRace);
      }
    } else if (resultsForward && mode == kTimeAttack && newGhost) {
      OpenDataScreen(DataEntry::kGhostQuestion);
    } else {
      if (!resultsForward && mode == kChampionship && !resultsSeasonAdvanced) {
        seasonMessages = AdvanceSeason(*this, season1);
        resultsSeasonAdvanced = true;
      }
      SetScreen(kMainMenu);
    }
    return;
  }
  const PlayerMenuButtons& first = buttons.players[0];
  if (first.back) {
    resultsForward = false;
    scene.StartLeave();
    scene.PlaySelectSound();
  } else if (first.select) {
    const int32_t p = resultsPage;
    int32_t next = (p == 0 && playerCount == 2) || p >= 2 ? p + 1 : (mode == kChampionship ? 2 : 4);
    if (next == 3) {
      seasonMessages = AdvanceSeason(*this, season1);
      resultsSeasonAdvanced = true;
      if (seasonMessages.empty()) next = 4;
    }
    if (next >= 4) {
      resultsForward = true;
      scene.StartLeave();
      scene.FadeTo(0.0f);
    } else {
      resultsPage = next;
    }
    scene.PlaySelectSound();
  }
}

}  // namespace brackwind
