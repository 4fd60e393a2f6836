#pragma once
// The track menu: the tracks on the choice list's turntable, in the
// championship after an overview of the season (its races, records and
// cars); arcade sets its laps here. Behind the tracks stand the load row
// (the season or the ghost, through the note dialog) and the resets.
//
// Step takes the choice list's result and returns the next state; what it
// asks of the scene and the car stage comes back as requests, so the
// transitions run without a renderer or a scene.
#include <cstdint>
#include <optional>

#include "frontend/menu_context.h"
#include "frontend/note_dialog.h"
#include "frontend/screen_step.h"
#include "sdl/menu_input.h"

namespace brackwind {

class MenuLayer;
class SceneRenderer;

enum class TrackMenuState : int32_t {
  kTracks,       // the tracks (and the rows behind them) take input
  kSeasonPanel,  // the championship's overview stands on the season's track until it is confirmed
  kLoadingNote,  // the note dialog loads the season or the ghost; the list gets no input
};

// The rows behind the tracks, in order. Time attack's reset stands where the
// championship's season reset stands and forgets the ghost.
enum class RowBehindTracks : int32_t { kLoad, kResetRound, kResetSeason, kResetYear };

// What a step asks of the scene and the car stage.
struct TrackMenuRequests {
  std::optional<int32_t> selectRow;  // the list moves to this row
  bool reloadSeasonCars = false;     // the season's two cars go on the stage
};

class TrackMenuScreen {
 public:
  TrackMenuScreen() = default;
  // A screen resumed in `state` on `cursor`, as if it had got there by input.
  TrackMenuScreen(TrackMenuState state, int32_t cursor)
      : entry_(ScreenEntry::kRunning), state_(state), cursor_(cursor) {}

  // Entering: the rows for the mode, the season record checked, the
  // overview in the championship unless a race of the round just ended,
  // and the cursor on the first track that may be chosen from the current
  // one on.
  void Enter(MenuContext& context);
  // Whether the list may stand on a row: a track that exists (the last
  // extra track only once unlocked), in the championship only the season's
  // track (and, past the overview, the rows behind the tracks), in time
  // attack the load and reset rows.
  bool IsTrackSelectable(const MenuContext& context, int32_t row) const;
  TrackMenuState Step(MenuContext& context, ListResult result, TrackMenuRequests& requests);
  // After the note dialog loaded: the loaded season's race, or the
  // ghost's track.
  TrackMenuState NoteLoaded(MenuContext& context, TrackMenuRequests& requests);
  // A whole frame.
  void Process(MenuContext& context, MenuLayer* layer, SceneRenderer& renderer, float seconds,
               const MenuButtons& buttons);

  ScreenEntry Entry() const { return entry_; }
  TrackMenuState State() const { return state_; }
  int32_t Cursor() const { return cursor_; }
  const NoteDialog& Dialog() const { return noteDialog_; }

 private:
  void Apply(MenuContext& context, SceneRenderer& renderer, const TrackMenuRequests& requests);
  // Back to the first race of the season.
  void ResetSeasonRound(MenuContext& context, TrackMenuRequests& requests);
  // The row's hints, and the note dialog in front of the list while it runs.
  void DrawRowOverlay(MenuContext& context, MenuLayer* layer, SceneRenderer& renderer, int32_t row);
  // The overlay's hints (laps, points).
  void DrawRowTexts(MenuContext& context, SceneRenderer& renderer, int32_t row) const;
  // The season's races and records and its two cars on the stage.
  void DrawSeasonPanel(MenuContext& context, SceneRenderer& renderer);
  // The season's cars, in the players' default paint, on the stage.
  void ReloadSeasonCars(MenuContext& context, SceneRenderer& renderer);

  ScreenEntry entry_ = ScreenEntry::kAfresh;  // entered the same either way; kAgain after a choice
  TrackMenuState state_ = TrackMenuState::kTracks;
  int32_t cursor_ = 0;
  float seasonBlink_ = 0.0f;
  float frameSeconds_ = 0.0f;
  PlayerMenuButtons buttons_;  // player 1's, stored every frame for the dialog
  NoteDialog noteDialog_;
  bool noSelectableTrackLogged_ = false;
};

}  // namespace brackwind
