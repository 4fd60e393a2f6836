#pragma once
// The results screen (screen 7): a page per player with the place and the
// lap and race times, in the championship the season's standings and, when
// the season moved on, its messages; then on to the next race, the season
// winner's race, the save prompt or the main menu. The chosen cars turn on
// the car stage behind the pages.
//
// Step reads player 1's buttons and returns the next state; Leave picks
// the screen that follows; Draw only draws. None of them needs a renderer
// but Draw.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/car_stage.h"
#include "frontend/menu_context.h"
#include "frontend/screen_step.h"

namespace brackwind {

class SceneRenderer;

enum class ResultsPage : int32_t {
  kPlayer1Race,      // player 1's place and times
  kPlayer2Race,      // player 2's, after a two-player race
  kSeasonStandings,  // the season's races and points (championship)
  kSeasonMessages,   // what the end of the season brought, when anything
};

// The texts of a race page: the result line, then a row per lap and the
// race-time row, each with its label, its time and its marker (empty when
// it has none). A result without laps has the line only.
struct RaceResultRow {
  std::string label;
  std::string time;
  std::string marker;

  bool operator==(const RaceResultRow&) const = default;
};
struct RaceResultTexts {
  std::string line;
  std::vector<RaceResultRow> laps;
  std::optional<RaceResultRow> raceTime;
};

// The texts of the season page: a row per race of the season with its
// track and weather, its time, place and points ("--" for a race not run
// yet), then the total. The columns move right by `shift` units when some
// race runs on a mirrored track, whose name is longer.
struct SeasonResultRow {
  std::string race;
  std::string time;
  std::string place;
  std::string points;

  bool operator==(const SeasonResultRow&) const = default;
};
struct SeasonResultTexts {
  std::vector<SeasonResultRow> races;
  std::string total;
  int32_t shift = 0;
};

enum class ResultsState : int32_t {
  kShowing,  // the pages take input
  kLeaving,  // the exit wipe runs
  kLeft,     // the wipe is over: the next screen is to be picked
};

class ResultsScreen {
 public:
  // The page a select leads to from `page`, before the season messages are
  // known; nothing when it leaves forward.
  static std::optional<ResultsPage> NextPage(ResultsPage page, int32_t playerCount, int32_t mode);

  // A fresh start on player 1's race page, with the race that just ended:
  // its season, race, track, weather and completion count as they were.
  void Enter(const MenuContext& context);
  // One frame of input (or of the exit wipe); the next state. A page that
  // leads to the season messages moves the season on first.
  ResultsState Step(MenuContext& context, const ScreenStepInput& input, SceneRequests& requests);
  // After the exit wipe: forward, the next race's data question or the
  // season winner's race (championship) or the ghost question (a new
  // time-attack ghost); back, the main menu (the season moved on even so).
  void Leave(MenuContext& context);
  // The chosen cars, the title, the page and the footer.
  void Draw(MenuContext& context, SceneRenderer& renderer) const;
  // The race result of the page's player (player 2's on the second page).
  RaceResultTexts RaceResultPage(const MenuContext& context) const;
  // The season page of the race's season; no rows for a season the table
  // does not hold.
  SeasonResultTexts SeasonResultsPage(const MenuContext& context) const;
  // The turntable the page shows: the page's player's car.
  TurntableView PageTurntable() const;

  // A whole frame: enters when the context asks for a fresh results screen,
  // draws, steps and leaves after the exit wipe.
  void Process(MenuContext& context, SceneRenderer& renderer, float seconds, const MenuButtons& buttons);

  ResultsState State() const { return state_; }
  ResultsPage Page() const { return page_; }
  const std::vector<std::string>& SeasonMessages() const { return seasonMessages_; }

 private:
  // The player whose race and car the page shows.
  int32_t PagePlayer() const { return page_ == ResultsPage::kPlayer2Race ? 1 : 0; }
  void DrawRaceResult(MenuContext& context, SceneRenderer& renderer, const RaceResultTexts& texts) const;
  void DrawSeasonResults(MenuContext& context, SceneRenderer& renderer) const;
  void DrawSeasonMessages(MenuContext& context, SceneRenderer& renderer) const;

  ResultsState state_ = ResultsState::kShowing;
  ResultsPage page_ = ResultsPage::kPlayer1Race;
  bool forward_ = false;
  bool seasonAdvanced_ = false;
  int32_t season_ = 0;
  int32_t race_ = 0;
  int32_t track_ = 0;
  int32_t weather_ = 0;
  int32_t completion_ = 0;
  std::vector<std::string> seasonMessages_;
  std::array<float, 2> angles_{};
};

}  // namespace brackwind
