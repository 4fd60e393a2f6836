/*
 * Runs the track selection screen of the menus: once a frame, Process builds a choice list over
 * the context's track items, runs it through the shared scene and hands the result to Step. Step
 * changes the state, the context and the next screen, and leaves scene and car stage work in a
 * TrackMenuRequests that Apply carries out afterwards. While the list is being drawn, the scene
 * calls back into DrawSeasonPanel and DrawRowOverlay; the latter drives the note dialog and
 * finishes a load through NoteLoaded. IsTrackSelectable depends on both the mode and state_, so
 * the state has to be set before a row is tested.
 */
#include "frontend/track_menu.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <string>

#include "frontend/car_stage.h"
#include "frontend/race_flow.h"
#include "frontend/results.h"
#include "menuscene/choice_list.h"
#include "menuscene/menu_layer.h"
#include "menuscene/menu_scene.h"
#include "render/scene_renderer.h"

namespace brackwind {

namespace {

// The track row a season race is shown on: its mirrored counterpart when
// the completion count is odd.
int32_t ShownSeasonTrack(int32_t track, int32_t completionCount) {
  // Tracks 0 to 4 pair with 5 to 9: with a count of 1, track 2 is shown as 7 and track 7 as 2.
  // With a count of 2 both stay as they are.
  if (completionCount % 2 == 0) return track;
  return track < 5 ? track + 5 : track - 5;
}

// A season record that the table cannot index starts over.
void CheckSeasonProgress(MenuContext& context) {
  SeasonData& season = context.season1;
  // A negative count sends the record back to the first season and race. Of the points, the first
  // season's alone are cleared, since that is where play resumes.
  if (season.completionCount < 0) {
    season.completionCount = 0;
    season.season = 0;
    season.race = 0;
    season.points[0] = 0;
  }
  // This has to come before the race check, which uses the season as an index.
  if (season.season >= context.seasons.size()) {
    season.season = 0;
    season.race = 0;
    season.points[0] = 0;
  }
  // The size is tested again because an empty season table still fails it with season 0. A race
  // past the end, such as 3 in a season of three races, restarts that season with its points
  // cleared but keeps the season itself.
  if (season.season < context.seasons.size() && season.race >= context.seasons[season.season].raceCount) {
    season.race = 0;
    season.points[season.season] = 0;
  }
}

// The list row of a row behind the tracks.
int32_t RowOf(const MenuContext& context, RowBehindTracks row) {
  // With 15 tracks the load row is 15 and the resets are 16, 17 and 18, which are the indices
  // Enter uses when it names them.
  return context.trackCount + static_cast<int32_t>(row);
}

bool IsArcadeOrPractice(const MenuContext& context) {
  return context.mode == MenuContext::kArcade || context.mode == MenuContext::kPractice;
}

}  // namespace

// Copies the current race's track and weather into the context. Indices outside the season table
// leave both as they were; the season is tested first because the race test reads that season's
// entry. The track goes through the mirroring, the weather does not.
void MenuContext::LoadSeasonRace() {
  if (season1.season >= seasons.size() || season1.race >= seasons[season1.season].raceCount) return;
  const SeasonRace& race = seasons[season1.season].races[season1.race];
  track = ShownSeasonTrack(race.track, season1.completionCount);
  weather = race.weather;
}

bool TrackMenuScreen::IsTrackSelectable(const MenuContext& context, int32_t row) const {
  if (row < 0 || static_cast<size_t>(row) >= context.trackItems.size()) return false;
  // Rows 10 to 14 map to entries 0 to 4 of the extra tracks. This test stands ahead of the mode
  // tests, so a locked track is refused in the championship as well.
  if (row >= 10 && row < 15 && kExtraTracks[static_cast<size_t>(row - 10)].needsUnlock && !context.gamewinUnlocked) {
    return false;
  }
  const int32_t trackCount = context.trackCount;
  // The championship returns here without looking at trackExists. While the overview is up, one
  // row alone is accepted, so left and right cannot move the list away from it.
  if (context.mode == MenuContext::kChampionship) {
    if (state_ == TrackMenuState::kSeasonPanel) return row == context.track;
    return row == context.track || row >= trackCount;
  }
  // The other two rows behind the tracks fall through to the last test, where their index is not
  // below trackCount, so time attack skips over them.
  if (context.mode == MenuContext::kTimeAttack &&
      (row == RowOf(context, RowBehindTracks::kLoad) || row == RowOf(context, RowBehindTracks::kResetSeason))) {
    return true;
  }
  // trackExists may be shorter than the track count; a row without an entry counts as a missing
  // track.
  return row < trackCount && static_cast<size_t>(row) < context.trackExists.size() &&
         context.trackExists[static_cast<size_t>(row)];
}

void TrackMenuScreen::Enter(MenuContext& context) {
  const bool championship = context.mode == MenuContext::kChampionship;
  // The items outlive the screen and are shared by the modes, so the flag is cleared as well as
  // set. It is what makes the list report up and down, which change the laps in arcade.
  for (int32_t row = 0; row < context.trackCount && static_cast<size_t>(row) < context.trackItems.size(); ++row) {
    uint32_t& flags = context.trackItems[static_cast<size_t>(row)].flags;
    flags = context.mode == MenuContext::kArcade ? flags | MenuItemFlag::Adjustable
                                                 : flags & ~uint32_t{MenuItemFlag::Adjustable};
  }
  CheckSeasonProgress(context);
  // state_ is set before the search below because IsTrackSelectable reads it. The skip flag works
  // for one entry and is then cleared.
  state_ = championship && !context.skipSeasonPanel ? TrackMenuState::kSeasonPanel : TrackMenuState::kTracks;
  context.skipSeasonPanel = false;
  // Bounded: a pack none of whose tracks exists must not hang the menus.
  cursor_ = std::clamp(context.track, 0, std::max(context.trackCount - 1, 0));
  // The search wraps: with 15 tracks, starting on 13 with 13 and 14 refused, it goes 13, 14, 0. If
  // every track is refused, it ends where it began. With no tracks at all the step limit is 0, so
  // the modulo by trackCount is not reached.
  int32_t steps = 0;
  while (!IsTrackSelectable(context, cursor_) && steps < context.trackCount) {
    cursor_ = (cursor_ + 1) % context.trackCount;
    ++steps;
  }
  // The flag lives as long as the screen object, so entering again does not repeat the warning.
  if (!IsTrackSelectable(context, cursor_) && !noSelectableTrackLogged_) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No track of this pack can be chosen.");
    noSelectableTrackLogged_ = true;
  }
  std::vector<MenuItem>& items = context.trackItems;
  // 19 is 15 tracks plus the four rows behind them; a shorter list keeps the names it has. Rows 15
  // and 17 are renamed on each entry because time attack uses them too, while 16 and 18 can be
  // chosen in the championship alone.
  if (items.size() >= 19) {
    items[15].name = championship ? "Load Season Data" : "Load Ghost Car Data";
    if (championship) items[16].name = "Reset To First Round";
    items[17].name = championship ? "Reset To First Season" : "Reset Ghost Car";
    if (championship) items[18].name = "Reset To First Year";
  }
  // Until this is set, Process would enter the screen again on the next frame.
  entry_ = ScreenEntry::kRunning;
}

// The callers put the season and completion count in place first, because the points cleared here
// are those of the season then current. The cursor and the requested row are read after
// EnterSeasonRace, so that they follow the race the reset leads to.
void TrackMenuScreen::ResetSeasonRound(MenuContext& context, TrackMenuRequests& requests) {
  context.season1.race = 0;
  if (context.season1.season < kSeasonCount) context.season1.points[context.season1.season] = 0;
  context.EnterSeasonRace();
  cursor_ = context.track;
  requests.selectRow = context.track;
  // The season may have changed with the reset, and each season names its own two cars.
  requests.reloadSeasonCars = true;
  state_ = TrackMenuState::kSeasonPanel;
}

// Acts on one list result and returns the state that follows. The list has already written the
// chosen row into cursor_, and nothing here touches the scene, so the caller must pass the
// requests on to Apply.
TrackMenuState TrackMenuScreen::Step(MenuContext& context, ListResult result, TrackMenuRequests& requests) {
  const bool championship = context.mode == MenuContext::kChampionship;
  const int32_t trackCount = context.trackCount;
  SeasonData& season = context.season1;
  if (result == ListResult::kChosen) {
    // A copy, since the reset branches move cursor_ to the season's track.
    const int32_t row = cursor_;
    // No mode test is needed: in the modes without a load row IsTrackSelectable refuses this
    // index, so the list cannot confirm it.
    if (row == RowOf(context, RowBehindTracks::kLoad)) {
      state_ = TrackMenuState::kLoadingNote;
    } else if (row == RowOf(context, RowBehindTracks::kResetRound) && championship) {
      ResetSeasonRound(context, requests);
    } else if (row == RowOf(context, RowBehindTracks::kResetSeason) && championship) {
      season.season = 0;
      season.race = 0;
      season.points[0] = 0;
      ResetSeasonRound(context, requests);
    } else if (row == RowOf(context, RowBehindTracks::kResetSeason) && context.mode == MenuContext::kTimeAttack) {
      // NoteLoaded takes a ghost only when its length is above 8, so a length of 8 counts as
      // having none.
      context.ghostLength = 8;
      context.EnterTimeAttack();
      cursor_ = context.track;
      requests.selectRow = context.track;
    } else if (row == RowOf(context, RowBehindTracks::kResetYear) && championship) {
      // This differs from the season reset by the completion count; at 0 the season's tracks are
      // shown unmirrored again.
      season.completionCount = 0;
      season.season = 0;
      season.race = 0;
      season.points[0] = 0;
      ResetSeasonRound(context, requests);
    } else if (row < trackCount) {
      // Confirming the overview just uncovers the list on the same row; it takes a second
      // confirmation to go on to the next screen.
      if (state_ == TrackMenuState::kSeasonPanel) {
        state_ = TrackMenuState::kTracks;
      } else {
        // The track is stored before the screen changes. kAgain makes Process run Enter when the
        // player comes back here, and the cursor then starts from this track.
        context.track = row;
        context.SetScreen(IsArcadeOrPractice(context) ? MenuScreen::kWeatherSelect : MenuScreen::kCarSelect);
        entry_ = ScreenEntry::kAgain;
      }
    }
  } else if (result == ListResult::kLeft) {
    context.SetScreen(IsArcadeOrPractice(context) ? MenuScreen::kPlayerCountSelect : MenuScreen::kMainMenu);
    entry_ = ScreenEntry::kAfresh;
  } else if (result == ListResult::kUp && context.mode == MenuContext::kArcade) {
    // Laps stay between 1 and 5 and stop at the ends rather than wrapping: up at 5 leaves 5.
    context.laps = std::min(context.laps + 1, 5);
  } else if (result == ListResult::kDown && context.mode == MenuContext::kArcade) {
    context.laps = std::max(context.laps - 1, 1);
  }
  return state_;
}

TrackMenuState TrackMenuScreen::NoteLoaded(MenuContext& context, TrackMenuRequests& requests) {
  state_ = TrackMenuState::kTracks;
  if (context.mode == MenuContext::kChampionship) {
    // The loaded record may not fit the season table, so it is corrected before a race is entered
    // from it.
    CheckSeasonProgress(context);
    context.EnterSeasonRace();
    requests.reloadSeasonCars = true;
    state_ = TrackMenuState::kSeasonPanel;
  } else if (context.mode == MenuContext::kTimeAttack) {
    context.EnterTimeAttack();
    const std::vector<uint8_t>& ghost = context.ghostData;
    // The first byte of the ghost names its track. The comparison with trackCount is needed beside
    // IsTrackSelectable, which in time attack also accepts the load and reset rows: with 15
    // tracks, a byte of 15 would otherwise pass as the load row.
    if (context.ghostLength > 8 && !ghost.empty() && ghost[0] < context.trackCount &&
        IsTrackSelectable(context, ghost[0])) {
      context.track = ghost[0];
    }
  }
  requests.selectRow = context.track;
  return state_;
}

// Runs on every entry, whatever the mode, and after each request for it. Without a stage, or with
// a season outside the table, nothing changes. A car that is not in the list is skipped for its
// player alone, though that player's colour has been reset by then.
void TrackMenuScreen::ReloadSeasonCars(MenuContext& context, SceneRenderer& renderer) {
  if (!context.stage || context.season1.season >= context.seasons.size()) return;
  const SeasonDef& season = context.seasons[context.season1.season];
  for (int32_t p = 0; p < 2; ++p) {
    ResetPlayerColour(context, p);
    // Seasons name their cars by number; the stage takes list positions.
    const std::optional<size_t> position = context.CarPosition(season.cars[static_cast<size_t>(p)]);
    if (position) context.stage->LoadCar(renderer, p, static_cast<int32_t>(*position));
  }
}

void TrackMenuScreen::Apply(MenuContext& context, SceneRenderer& renderer, const TrackMenuRequests& requests) {
  // The optional is tested for holding a value, not for the value itself, so a request for row 0
  // is carried out too.
  if (requests.selectRow) context.Scene().SelectRow(*requests.selectRow);
  if (requests.reloadSeasonCars) ReloadSeasonCars(context, renderer);
}

void TrackMenuScreen::Process(MenuContext& context, MenuLayer* layer, SceneRenderer& renderer, float seconds,
                              const MenuButtons& buttons) {
  MenuScene& scene = context.Scene();
  // The order matters: ResetScreen clears the scene's callbacks, so the overlay is set after it,
  // and Enter settles cursor_ before the scene is told which row to show.
  if (entry_ != ScreenEntry::kRunning) {
    scene.ResetScreen();
    Enter(context);
    ReloadSeasonCars(context, renderer);
    scene.SetShownRow(cursor_);
    // The scene keeps this callback across frames until the next ResetScreen, so the screen
    // object, the context and the layer must live that long.
    scene.rowOverlay = [this, &context, layer](SceneRenderer& r, int32_t row) {
      DrawRowOverlay(context, layer, r, row);
    };
  }
  // The drawing callbacks receive neither the time nor the buttons, so both are kept in members
  // for them.
  frameSeconds_ = seconds;
  buttons_ = buttons.players[0];
  // The list runs for player 1 alone. During the note dialog it gets blank buttons, while the
  // dialog reads the real ones from buttons_.
  std::array<PlayerMenuButtons, 1> part{state_ == TrackMenuState::kLoadingNote ? PlayerMenuButtons{}
                                                                               : buttons.players[0]};

  ChoiceList list;
  list.items = context.trackItems;
  // The list writes the chosen row straight into cursor_, where Step picks it up.
  list.selected = &cursor_;
  list.isSelectable = [this, &context](int32_t row) { return IsTrackSelectable(context, row); };
  list.primaryColour = {0, 0, 0};
  std::string title;
  // One item is altered for the length of the list run and restored after it. Without that, the
  // lap or race text would be added again to the stored name on every frame.
  MenuItem* decorated = nullptr;
  MenuItem saved;
  std::vector<MenuItem>& items = context.trackItems;
  const bool championship = context.mode == MenuContext::kChampionship;
  if (!championship) {
    const int32_t shown = scene.ShownRow();
    if (context.mode == MenuContext::kArcade && shown >= 0 && static_cast<size_t>(shown) < items.size()) {
      decorated = &items[static_cast<size_t>(shown)];
      saved = *decorated;
      decorated->name = saved.name + ": " + std::to_string(context.laps) + " laps";
    }
    title = "TRACK SELECT";
    list.environmentColour = {128, 0, 128};
    scene.customDraw = nullptr;
  } else {
    const int32_t track = context.track;
    if (track >= 0 && static_cast<size_t>(track) < items.size()) {
      decorated = &items[static_cast<size_t>(track)];
      saved = *decorated;
      if (state_ == TrackMenuState::kSeasonPanel) {
        scene.customDraw = [this, &context](SceneRenderer& r) { DrawSeasonPanel(context, r); };
        // An immediate row reports its choice in the same frame without fading the list out, so
        // the overview can give way to the tracks while the list keeps running.
        decorated->flags |= MenuItemFlag::Immediate;
      } else {
        scene.customDraw = nullptr;
        const int32_t weather = context.weather;
        const std::string weatherName = weather >= 0 && static_cast<size_t>(weather) < context.weatherNames.size()
                                            ? context.weatherNames[static_cast<size_t>(weather)]
                                            : std::string();
        // The race index counts from 0, so race 0 reads "Race 1". A weather outside the name table
        // leaves the part after the slash empty.
        decorated->name =
            "Race " + std::to_string(context.season1.race + 1) + ": " + saved.name + "/" + weatherName;
      }
    }
    if (context.season1.season < context.seasons.size()) title = context.seasons[context.season1.season].name;
    list.environmentColour = {0, 120, 130};
  }
  list.title = title;
  // The callbacks run inside this call, so NoteLoaded may already have changed state_ when it
  // returns. The list had blank buttons in that frame, so Step then gets no fresh choice on top of
  // it.
  const ListResult result = ToListResult(scene.RunChoiceList(renderer, seconds, part, list));
  // Restored before Step. The flags are put back in the championship alone, the one mode that
  // alters them here.
  if (decorated != nullptr) {
    decorated->name = saved.name;
    if (championship) decorated->flags = saved.flags;
  }

  TrackMenuRequests requests;
  Step(context, result, requests);
  Apply(context, renderer, requests);
}

void TrackMenuScreen::DrawRowOverlay(MenuContext& context, MenuLayer* layer, SceneRenderer& renderer, int32_t row) {
  DrawRowTexts(context, renderer, row);
  // The load row's note dialog runs in front of the list, which gets no
  // input meanwhile: nothing slides, so this runs every frame.
  if (state_ != TrackMenuState::kLoadingNote) return;
  const NoteDialogKind kind =
      context.mode == MenuContext::kTimeAttack ? NoteDialogKind::kLoadGhost : NoteDialogKind::kLoadSeason;
  // Until Run returns true the dialog is still open and the state stays as it is. Afterwards the
  // requests are applied here directly, since Process fills its own set later in the frame.
  if (!noteDialog_.Run(context, layer, renderer, kind, buttons_)) return;
  TrackMenuRequests requests;
  NoteLoaded(context, requests);
  Apply(context, renderer, requests);
}

void TrackMenuScreen::DrawRowTexts(MenuContext& context, SceneRenderer& renderer, int32_t row) const {
  const Matrix4 projection = MenuProjection(renderer);
  TextStyle style = MenuTextStyle(10, 1);
  style.explicitColours = true;
  style.topColour = {255, 255, 255};
  style.bottomColour = {255, 255, 255};
  const FontSet& font = context.Scene().Font();
  const SeasonData& season = context.season1;
  if (context.mode == MenuContext::kArcade) {
    DrawText(font, renderer, "%wwPush up or down to adjust number of laps", 160, 90, style, projection.data());
  } else if (context.mode == MenuContext::kChampionship && row < context.trackCount &&
             season.season < context.seasons.size()) {
    // With 20 points needed and 14 scored, 6 remain; zero or less means that the season can be
    // passed.
    const int32_t needed = context.seasons[season.season].pointsNeeded - season.points[season.season];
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

void TrackMenuScreen::DrawSeasonPanel(MenuContext& context, SceneRenderer& renderer) {
  // Runs through a 0.75 second cycle, of which the first 0.4 seconds highlight the current race.
  // Subtracting the period keeps the remainder: 0.80 becomes 0.05.
  seasonBlink_ += frameSeconds_;
  while (seasonBlink_ > 0.75f) seasonBlink_ -= 0.75f;
  const SeasonData& record = context.season1;
  if (record.season >= context.seasons.size()) return;
  const SeasonDef& season = context.seasons[record.season];
  const Matrix4 projection = MenuProjection(renderer);
  const FontSet& font = context.Scene().Font();
  MenuTextColours& textColours = context.textColours;
  auto style = [&context](int32_t size, int32_t align) { return context.MenusTextStyle(size, align); };
  textColours.Unset();
  DrawText(font, renderer, "%ry" + season.subtitle + ":", 160, 75, style(20, 1), projection.data());
  // Keeps the loops inside the season's fixed race slots, whatever its count says.
  const int32_t races = std::clamp(season.raceCount, 0, kSeasonRaceSlots);
  // If any track shown has index 5 or higher, all columns spread by 15 units: the race label moves
  // from 40 to 25 and the race record from 229 to 244. This is settled before the headings are
  // drawn so that they line up with the rows.
  int32_t b = 0;
  for (int32_t i = 0; i < races; ++i) {
    if (ShownSeasonTrack(season.races[static_cast<size_t>(i)].track, record.completionCount) >= 5) b = 15;
  }
  DrawText(font, renderer, "Race Record", 230 + b, 86, style(8, 2), projection.data());
  DrawText(font, renderer, "Lap Record", 282 + b, 86, style(8, 2), projection.data());
  const std::vector<MenuItem>& items = context.trackItems;
  const std::vector<std::string>& weathers = context.weatherNames;
  for (int32_t i = 0; i < races; ++i) {
    const SeasonRace& race = season.races[static_cast<size_t>(i)];
    const int32_t shown = ShownSeasonTrack(race.track, record.completionCount);
    const bool blink = i == record.race && seasonBlink_ < 0.4f;
    const std::array<int32_t, 3> colour =
        blink ? std::array<int32_t, 3>{255, 240, 80} : std::array<int32_t, 3>{255, 255, 255};
    textColours.Set(colour, colour);
    const int32_t y = 95 + 10 * i;
    DrawText(font, renderer, "Race " + std::to_string(i + 1), 40 - b, y, style(10, 0), projection.data());
    const std::string trackName =
        shown >= 0 && static_cast<size_t>(shown) < items.size() ? items[static_cast<size_t>(shown)].name : "";
    const std::string weatherName = race.weather >= 0 && static_cast<size_t>(race.weather) < weathers.size()
                                        ? weathers[static_cast<size_t>(race.weather)]
                                        : "";
    DrawText(font, renderer, trackName + "/" + weatherName, 84 - b, y, style(10, 0), projection.data());
    // A record of exactly 0 stands for no time yet and is drawn as dashes.
    const auto time = [](float seconds) { return seconds == 0.0f ? std::string("--    ") : FormatRaceTime(seconds); };
    // Records are looked up by the track as shown, so a mirrored track has times of its own. The
    // clamp keeps an odd track number inside the arrays.
    const auto index = static_cast<size_t>(std::clamp(shown, 0, kMenuTrackCount - 1));
    DrawText(font, renderer, time(record.raceRecords[index]), 229 + b, y, style(10, 2), projection.data());
    DrawText(font, renderer, time(record.lapRecords[index]), 280 + b, y, style(10, 2), projection.data());
  }
  // Back to white, or the captions would keep the colour of the last race row, highlight included.
  textColours.Set({255, 255, 255}, {255, 255, 255});
  DrawText(font, renderer, "Cars For", 160, 148, style(10, 1), projection.data());
  DrawText(font, renderer, "This Season:", 160, 158, style(10, 1), projection.data());
  const CarStage* stage = context.stage.get();
  if (stage == nullptr) return;
  const float aspect = MenuFrameAspect(renderer);
  const Float3 camera{10.0f, 10.0f, 5.0f};
  const auto width = static_cast<float>(renderer.Window().frameWidth());
  const auto height = static_cast<float>(renderer.Window().frameHeight());
  // The cars stand in two 200 by 150 boxes at x 0 and 120, which overlap by 80 units. The same box
  // in window pixels is the clip for the car.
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
