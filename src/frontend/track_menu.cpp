// The track menu (screen 2): the tracks on the choice list's turntable, in
// the championship after an overview of the season; arcade sets its laps
// here. The small championship and time-attack entries live in menus.cpp.
#include <SDL3/SDL.h>

#include <algorithm>
#include <string>

#include "frontend/car_stage.h"
#include "frontend/menus.h"
#include "frontend/race_flow.h"
#include "frontend/results.h"
#include "render/scene_renderer.h"

namespace brackwind {

namespace {

// The track row a season race is shown on: its mirrored counterpart when
// the completion count is odd.
int32_t ShownSeasonTrack(int32_t track, int32_t completionCount) {
  if (completionCount % 2 == 0) return track;
  return track < 5 ? track + 5 : track - 5;
}

}  // namespace

void MenuContext::LoadSeasonRace() {
  if (season1.season >= seasons.size() || season1.race >= seasons[season1.season].raceCount) return;
  const SeasonRace& race = seasons[season1.season].races[season1.race];
  track = ShownSeasonTrack(race.track, season1.completionCount);
  weather = race.weather;
}

void Menus::CheckSeasonProgress() {
  if (season1.completionCount < 0) {
    season1.completionCount = 0;
    season1.season = 0;
    season1.race = 0;
    season1.points[0] = 0;
  }
  if (season1.season >= seasons.size()) {
    season1.season = 0;
    season1.race = 0;
    season1.points[0] = 0;
  }
  if (season1.season < seasons.size() && season1.race >= seasons[season1.season].raceCount) {
    season1.race = 0;
    season1.points[season1.season] = 0;
  }
}

void Menus::ReloadSeasonCars(SceneRenderer& renderer) {
  if (!stage || season1.season >= seasons.size()) return;
  for (int32_t p = 0; p < 2; ++p) {
    ResetPlayerColour(*this, p);
    // Seasons name their cars by number; the stage takes list positions.
    const std::optional<size_t> position = CarPosition(seasons[season1.season].cars[static_cast<size_t>(p)]);
    if (position) stage->LoadCar(renderer, p, static_cast<int32_t>(*position));
  }
}

void Menus::ResetSeasonRound(SceneRenderer& renderer) {
  season1.race = 0;
  if (season1.season < kSeasonCount) season1.points[season1.season] = 0;
  EnterSeasonRace();
  trackCursor = track;
  Scene().SelectRow(track);
  ReloadSeasonCars(renderer);
  showSeasonPanel = true;
}

bool Menus::IsTrackSelectable(int32_t row) const {
  if (row < 0 || static_cast<size_t>(row) >= trackItems.size()) return false;
  if (row >= 10 && row < 15 && kExtraTracks[static_cast<size_t>(row - 10)].needsUnlock && !gamewinUnlocked) {
    return false;
  }
  if (mode == kChampionship) {
    if (showSeasonPanel) return row == track;
    return row == track || row >= trackCount;
  }
  if (mode == kTimeAttack && (row == trackCount || row == trackCount + 2)) return true;
  return row < trackCount && static_cast<size_t>(row) < trackExists.size() && trackExists[static_cast<size_t>(row)];
}

void Menus::ProcessTrackMenu(SceneRenderer& renderer, float seconds, const MenuButtons& buttons) {
  MenuScene& scene = Scene();
  if (trackMenuState != ScreenEntry::kRunning) {
    scene.ResetScreen();
    for (int32_t row = 0; row < trackCount && static_cast<size_t>(row) < trackItems.size(); ++row) {
      uint32_t& flags = trackItems[static_cast<size_t>(row)].flags;
      flags = mode == kArcade ? flags | MenuItemFlag::Adjustable : flags & ~uint32_t{MenuItemFlag::Adjustable};
    }
    CheckSeasonProgress();
    ReloadSeasonCars(renderer);
    showSeasonPanel = mode == kChampionship && !skipSeasonPanel;
    skipSeasonPanel = false;
    // Bounded: a pack none of whose tracks exists must not hang the menus.
    trackCursor = std::clamp(track, 0, std::max(trackCount - 1, 0));
    int32_t steps = 0;
    while (!IsTrackSelectable(trackCursor) && steps < trackCount) {
      trackCursor = (trackCursor + 1) % trackCount;
      ++steps;
    }
    if (!IsTrackSelectable(trackCursor) && !noSelectableTrackLogged) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No track of this pack can be chosen.");
      noSelectableTrackLogged = true;
    }
    scene.SetShownRow(trackCursor);
    scene.rowOverlay = [this](SceneRenderer& r, int32_t row) { DrawTrackRowOverlay(r, row); };
    if (trackItems.size() >= 19) {
      const bool championship = mode == kChampionship;
      trackItems[15].name = championship ? "Load Season Data" : "Load Ghost Car Data";
      if (championship) trackItems[16].name = "Reset To First Round";
      trackItems[17].name = championship ? "Reset To First Season" : "Reset Ghost Car";
      if (championship) trackItems[18].name = "Reset To First Year";
    }
    trackMenuState = ScreenEntry::kRunning;
  }
  stepSeconds = seconds;
  trackMenuButtons = buttons.players[0];
  std::array<PlayerMenuButtons, 1> part{loadingNote ? PlayerMenuButtons{} : buttons.players[0]};

  ChoiceList list;
  list.items = trackItems;
  list.selected = &trackCursor;
  list.isSelectable = [this](int32_t row) { return IsTrackSelectable(row); };
  list.primaryColour = {0, 0, 0};
  std::string title;
  MenuItem* decorated = nullptr;
  MenuItem saved;
  if (mode != kChampionship) {
    const int32_t shown = scene.ShownRow();
    if (mode == kArcade && shown >= 0 && static_cast<size_t>(shown) < trackItems.size()) {
      decorated = &trackItems[static_cast<size_t>(shown)];
      saved = *decorated;
      decorated->name = saved.name + ": " + std::to_string(laps) + " laps";
    }
    title = "TRACK SELECT";
    list.environmentColour = {128, 0, 128};
    scene.customDraw = nullptr;
  } else {
    if (track >= 0 && static_cast<size_t>(track) < trackItems.size()) {
      decorated = &trackItems[static_cast<size_t>(track)];
      saved = *decorated;
      if (showSeasonPanel) {
        scene.customDraw = [this](SceneRenderer& r) { DrawSeasonPanel(r); };
        decorated->flags |= MenuItemFlag::Immediate;
      } else {
        scene.customDraw = nullptr;
        const std::string weatherName =
            weather >= 0 && static_cast<size_t>(weather) < weatherNames.size() ? weatherNames[static_cast<size_t>(weather)]
                                                                                : std::string();
        decorated->name = "Race " + std::to_string(season1.race + 1) + ": " + saved.name + "/" + weatherName;
      }
    }
    if (season1.season < seasons.size()) title = seasons[season1.season].name;
    list.environmentColour = {0, 120, 130};
  }
  list.title = title;
  const int32_t result = scene.RunChoiceList(renderer, seconds, part, list);
  if (decorated != nullptr) {
    decorated->name = saved.name;
    if (mode == kChampionship) decorated->flags = saved.flags;
  }

  if (result == 1) {
    const int32_t row = trackCursor;
    if (row == trackCount) {
      loadingNote = true;
    } else if (row == trackCount + 1 && mode == kChampionship) {
      ResetSeasonRound(renderer);
    } else if (row == trackCount + 2 && mode == kChampionship) {
      season1.season = 0;
      season1.race = 0;
      season1.points[0] = 0;
      ResetSeasonRound(renderer);
    } else if (row == trackCount + 2 && mode == kTimeAttack) {
      ghostLength = 8;
      EnterTimeAttack();
      trackCursor = track;
      scene.SelectRow(track);
    } else if (row == trackCount + 3 && mode == kChampionship) {
      season1.completionCount = 0;
      season1.season = 0;
      season1.race = 0;
      season1.points[0] = 0;
      ResetSeasonRound(renderer);
    } else if (row < trackCount) {
      if (showSeasonPanel) {
        showSeasonPanel = false;
      } else {
        track = row;
        SetScreen(mode == kArcade || mode == kPractice ? kWeatherSelect : kCarSelect);
        trackMenuState = ScreenEntry::kAgain;
      }
    }
  } else if (result == 2) {
    SetScreen(mode == kArcade || mode == kPractice ? kPlayerCountSelect : kMainMenu);
    trackMenuState = ScreenEntry::kAfresh;
  } else if (result == 3 && mode == kArcade) {
    laps = std::min(laps + 1, 5);
  } else if (result == 4 && mode == kArcade) {
    laps = std::max(laps - 1, 1);
  }
}

void Menus::DrawTrackRowOverlay(SceneRenderer& renderer, int32_t row) {
  DrawTrackRowTexts(renderer, row);
  // The load row's note dialog runs in front of the list, which gets no
  // input meanwhile: nothing slides, so this runs every frame.
  if (!loadingNote) return;
  noteDialogButtons = trackMenuButtons;
  if (!PakNoteDialog(renderer, mode == kTimeAttack ? NoteDialogKind::kLoadGhost : NoteDialogKind::kLoadSeason)) return;
  loadingNote = false;
  if (mode == kChampionship) {
    CheckSeasonProgress();
    EnterSeasonRace();
    ReloadSeasonCars(renderer);
    showSeasonPanel = true;
  } else if (mode == kTimeAttack) {
    EnterTimeAttack();
    if (ghostLength > 8 && !ghostData.empty() && ghostData[0] < trackCount && IsTrackSelectable(ghostData[0])) {
      track = ghostData[0];
    }
  }
  Scene().SelectRow(track);
}

void Menus::DrawTrackRowTexts(SceneRenderer& renderer, int32_t row) {
  const Matrix4 projection = MenuProjection(renderer);
  TextStyle style = MenuTextStyle(10, 1);
  style.explicitColours = true;
  style.topColour = {255, 255, 255};
  style.bottomColour = {255, 255, 255};
  const FontSet& font = Scene().Font();
  if (mode == kArcade) {
    DrawText(font, renderer, "%wwPush up or down to adjust number of laps", 160, 90, style, projection.data());
  } else if (mode == kChampionship && row < trackCount && season1.season < seasons.size()) {
    const int32_t needed = seasons[season1.season].pointsNeeded - season1.points[season1.season];
    if (needed > 0) {
      DrawText(font, renderer, "%wwFirst=9, Second=6, Third=5, Fourth=3, Fifth=2, Sixth=1", 160, 100, style,
               projection.data());
      DrawText(font, renderer,
               "%ww" + std::to_string(needed) + " point" + (needed == 1 ? "" : "s") +
                   " needed to advance to next season",
               160, 90, style, projection.data());
    } else {
      DrawText(font, renderer, "%wwYou have enough points to advance to next season", 160, 90, style,
               projection.data());
    }
  }
}

void Menus::DrawSeasonPanel(SceneRenderer& renderer) {
  seasonBlink += stepSeconds;
  while (seasonBlink > 0.75f) seasonBlink -= 0.75f;
  if (season1.season >= seasons.size()) return;
  const SeasonDef& season = seasons[season1.season];
  const Matrix4 projection = MenuProjection(renderer);
  const FontSet& font = Scene().Font();
  textColours.Unset();
  DrawText(font, renderer, "%ry" + season.subtitle + ":", 160, 75, MenusTextStyle(20, 1), projection.data());
  const int32_t races = std::clamp(season.raceCount, 0, kSeasonRaceSlots);
  int32_t b = 0;
  for (int32_t i = 0; i < races; ++i) {
    if (ShownSeasonTrack(season.races[static_cast<size_t>(i)].track, season1.completionCount) >= 5) b = 15;
  }
  DrawText(font, renderer, "Race Record", 230 + b, 86, MenusTextStyle(8, 2), projection.data());
  DrawText(font, renderer, "Lap Record", 282 + b, 86, MenusTextStyle(8, 2), projection.data());
  for (int32_t i = 0; i < races; ++i) {
    const SeasonRace& race = season.races[static_cast<size_t>(i)];
    const int32_t shown = ShownSeasonTrack(race.track, season1.completionCount);
    const bool blink = i == season1.race && seasonBlink < 0.4f;
    const std::array<int32_t, 3> colour = blink ? std::array<int32_t, 3>{255, 240, 80} : std::array<int32_t, 3>{255, 255, 255};
    textColours.Set(colour, colour);
    const int32_t y = 95 + 10 * i;
    DrawText(font, renderer, "Race " + std::to_string(i + 1), 40 - b, y, MenusTextStyle(10, 0), projection.data());
    const std::string trackName =
        shown >= 0 && static_cast<size_t>(shown) < trackItems.size() ? trackItems[static_cast<size_t>(shown)].name : "";
    const std::string weatherName = race.weather >= 0 && static_cast<size_t>(race.weather) < weatherNames.size()
                                        ? weatherNames[static_cast<size_t>(race.weather)]
                                        : "";
    DrawText(font, renderer, trackName + "/" + weatherName, 84 - b, y, MenusTextStyle(10, 0), projection.data());
    const auto record = [](float seconds) { return seconds == 0.0f ? std::string("--    ") : FormatRaceTime(seconds); };
    const auto index = static_cast<size_t>(std::clamp(shown, 0, kMenuTrackCount - 1));
    DrawText(font, renderer, record(season1.raceRecords[index]), 229 + b, y, MenusTextStyle(10, 2), projection.data());
    DrawText(font, renderer, record(season1.lapRecords[index]), 280 + b, y, MenusTextStyle(10, 2), projection.data());
  }
  textColours.Set({255, 255, 255}, {255, 255, 255});
  DrawText(font, renderer, "Cars For", 160, 148, MenusTextStyle(10, 1), projection.data());
  DrawText(font, renderer, "This Season:", 160, 158, MenusTextStyle(10, 1), projection.data());
  if (!stage) return;
  const float aspect = MenuFrameAspect(renderer);
  const Float3 camera{10.0f, 10.0f, 5.0f};
  const auto width = static_cast<float>(renderer.Window().frameWidth());
  const auto height = static_cast<float>(renderer.Window().frameHeight());
  for (int32_t p = 0; p < 2; ++p) {
    const float x = p == 0 ? 0.0f : 120.0f;
    const Matrix4 view = FrameModelInRect(aspect, camera, x, 105.0f, 200.0f, 150.0f, renderer.Settings());
    const std::array<int32_t, 4> rect = ScaleRect320x240(width, height, x, 105.0f, 200.0f, 150.0f);
    stage->DrawFloor(renderer, view, false);
    stage->DrawCar(renderer, view, camera, p, 0.0f, 0.0f, p == 0 ? 1.5707964f : 0.0f,
                   ClipRect{rect[0], rect[1], rect[2], rect[3], true});
  }
}

}  // namespace brackwind
