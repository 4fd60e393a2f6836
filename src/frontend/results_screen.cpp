/*
 * Runs the pages shown after a race and moves the championship on. Process drives a frame: it
 * enters once per visit, updates the scene, draws, then lets Step turn buttons into a page change
 * or a leave, whose scene requests are applied last. Enter copies season, race, track and
 * completion count, because AdvanceSeason changes the live season while pages are still drawn from
 * the copies. AdvanceSeason must run once per championship race: Step calls it on the way to the
 * messages, Leave when the player backed out earlier, and seasonAdvanced_ keeps the two apart.
 */
#include "frontend/results_screen.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "frontend/car_stage.h"
#include "frontend/race_flow.h"
#include "frontend/results.h"
#include "menuscene/choice_list.h"
#include "render/scene_renderer.h"
#include "sdl/angles.h"

namespace brackwind {

// The clamp keeps n within 1 to 20, so only 1, 2 and 3 need their own suffix; 21 would need "st"
// again but cannot occur.
std::string PlaceName(int32_t place) {
  const int32_t n = std::clamp(place, 0, 19) + 1;
  const char* suffix = n == 1 ? "st" : n == 2 ? "nd" : n == 3 ? "rd" : "th";
  return std::to_string(n) + suffix;
}

std::string FormatRaceTime(float seconds) {
  // Times come from the race or from a note: anything that is not a
  // sensible time shows as zero or as the largest time the text can hold.
  const double total = std::isfinite(seconds) ? std::trunc(static_cast<double>(seconds) * 100.0) : 0.0;
  // The clamp comes before the cast because converting an out-of-range double to an integer is
  // undefined. Negative times become 0, and the upper limit prints as 16666'39"99.
  const auto a = static_cast<int64_t>(std::clamp(total, 0.0, 99999999.0));
  const int64_t minutes = a / 6000;
  // Whole seconds less the full minutes: 83.456 s gives a = 8345, so 1 minute, 83 - 60 = 23
  // seconds and 45 hundredths. Hundredths are cut off, not rounded.
  const int64_t secs = a / 100 - 60 * minutes;
  const int64_t fraction = a % 100;
  // Valid for 0 to 99 only, which both callers keep to: seconds stay below 60 and hundredths below
  // 100.
  auto twoDigits = [](int64_t v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); };
  const std::string text = std::to_string(minutes) + "'" + twoDigits(secs) + "\"" + twoDigits(fraction);
  return text;
}

namespace {

const std::string& NameAt(const std::vector<std::string>& names, int32_t index) {
  // Static so that the returned reference stays valid when the index is out of range.
  static const std::string empty;
  return index >= 0 && static_cast<size_t>(index) < names.size() ? names[static_cast<size_t>(index)] : empty;
}

std::string TrackName(const MenuContext& context, int32_t row) {
  return row >= 0 && static_cast<size_t>(row) < context.trackItems.size()
             ? context.trackItems[static_cast<size_t>(row)].name
             : std::string();
}

// Each player's chosen car at the front of the turntable, without the
// custom decals.
void StageResultCars(MenuContext& context, SceneRenderer& renderer) {
  if (!context.stage) return;
  // The clamp also bounds p, which indexes carChoices and the stage's slots.
  const int32_t players = std::clamp(context.playerCount, 1, 2);
  for (int32_t p = 0; p < players; ++p) {
    context.stage->ShowCustomDecals(p, false);
    context.stage->LoadCar(renderer, p, static_cast<int32_t>(context.carChoices[static_cast<size_t>(p)].chosenCar));
  }
}

}  // namespace

// A pure lookup without side effects. An empty result means leave forward; the step from standings
// to messages is provisional, as Step drops it when the season brought no messages.
std::optional<ResultsPage> ResultsScreen::NextPage(ResultsPage page, int32_t playerCount, int32_t mode) {
  const bool championship = mode == MenuContext::kChampionship;
  switch (page) {
    case ResultsPage::kPlayer1Race:
      if (playerCount == 2) return ResultsPage::kPlayer2Race;
      return championship ? std::optional(ResultsPage::kSeasonStandings) : std::nullopt;
    case ResultsPage::kPlayer2Race:
      return championship ? std::optional(ResultsPage::kSeasonStandings) : std::nullopt;
    case ResultsPage::kSeasonStandings:
      return ResultsPage::kSeasonMessages;
    case ResultsPage::kSeasonMessages:
      return std::nullopt;
  }
  return std::nullopt;
}

// Must run before AdvanceSeason touches season1, since the copies describe the race just run.
// seasonMessages_ may keep old texts here: the messages page is reached only after Step has
// assigned new ones.
void ResultsScreen::Enter(const MenuContext& context) {
  state_ = ResultsState::kShowing;
  season_ = context.season1.season;
  race_ = context.season1.race;
  track_ = context.track;
  // Time attack ignores the chosen weather: menu tracks 3 and 8, the second being the mirrored
  // form of the first, use weather 1 and the others weather 0.
  weather_ = context.mode == MenuContext::kTimeAttack ? ((context.track == 3 || context.track == 8) ? 1 : 0)
                                                      : context.weather;
  completion_ = context.season1.completionCount;
  angles_ = {0.0f, 1.0f};
  seasonAdvanced_ = false;
  forward_ = false;
  page_ = ResultsPage::kPlayer1Race;
}

ResultsState ResultsScreen::Step(MenuContext& context, const ScreenStepInput& input, SceneRequests& requests) {
  // The leave was requested in an earlier frame and applied to the scene after that Step, so
  // transitionDone now speaks of the exit wipe.
  if (state_ == ResultsState::kLeaving) {
    if (input.transitionDone) state_ = ResultsState::kLeft;
    return state_;
  }
  // kLeft stays until Enter resets it, so a further call changes nothing.
  if (state_ != ResultsState::kShowing) return state_;
  // Back is tested first and wins when both buttons arrive in one frame. It leaves from whichever
  // page is showing, and Leave makes up for a season not yet advanced.
  if (input.buttons.back) {
    forward_ = false;
    requests.startLeave = true;
    requests.selectSound = true;
    state_ = ResultsState::kLeaving;
  } else if (input.buttons.select) {
    std::optional<ResultsPage> next = NextPage(page_, context.playerCount, context.mode);
    if (next == ResultsPage::kSeasonMessages) {
      // Done on the select itself, because only the returned messages tell whether there is a page
      // to show. Without messages page_ stays on the standings through the exit wipe, while
      // season1 has already moved on.
      seasonMessages_ = AdvanceSeason(context, context.season1);
      seasonAdvanced_ = true;
      if (seasonMessages_.empty()) next.reset();
    }
    if (next) {
      page_ = *next;
    } else {
      // In the championship this point is reached only after AdvanceSeason has run, which the
      // season comparison in Leave relies on.
      forward_ = true;
      requests.startLeave = true;
      requests.fadeTo = 0.0f;
      state_ = ResultsState::kLeaving;
    }
    requests.selectSound = true;
  }
  return state_;
}

void ResultsScreen::Leave(MenuContext& context) {
  // Makes the next visit call Enter again; otherwise it would resume with the state and page of
  // this one.
  context.resultsEntered = false;
  if (forward_ && context.mode == MenuContext::kChampionship) {
    context.playerCount = 1;
    // season1.race is already the next race here, so the panel is skipped in mid-season and not
    // when the counter stands at 0.
    context.skipSeasonPanel = context.season1.race != 0;
    // season_ is the season of the race just run. An unchanged number means another race of that
    // season comes next; a changed one means the season was passed and the winner's race is due.
    if (context.season1.season == season_) {
      context.LoadSeasonRace();
      context.OpenDataScreen(MenuContext::DataEntry::kSeasonQuestion);
    } else {
      context.seasonWinnerRaceDue = true;
      context.SetAction(MenuAction::kRace);
    }
  } else if (forward_ && context.mode == MenuContext::kTimeAttack && context.newGhost) {
    context.OpenDataScreen(MenuContext::DataEntry::kGhostQuestion);
  } else {
    // Reached by backing out, and also by going forward in the other modes or without a new ghost.
    // Only a championship left before the messages step still has to be advanced here; without
    // this the race just run would be due again.
    if (!forward_ && context.mode == MenuContext::kChampionship && !seasonAdvanced_) {
      seasonMessages_ = AdvanceSeason(context, context.season1);
      seasonAdvanced_ = true;
    }
    context.SetScreen(MenuScreen::kMainMenu);
  }
}

TurntableView ResultsScreen::PageTurntable() const {
  TurntableView view;
  view.slot = PagePlayer();
  return view;
}

RaceResultTexts ResultsScreen::RaceResultPage(const MenuContext& context) const {
  const int32_t p = PagePlayer();
  const RaceResultPlayer& r = context.lastResult.players[static_cast<size_t>(p)];
  const int32_t laps = context.lastResult.laps;
  RaceResultTexts texts;
  // r.lap counts completed laps: with 3 laps asked for and r.lap at 2, the player did not finish
  // and the third row shows dashes.
  const bool finished = r.lap >= laps;
  if (context.playerCount != 2 && context.mode == MenuContext::kChampionship) {
    const auto season = static_cast<size_t>(std::clamp(season_, 0, kSeasonCount - 1));
    const auto race = static_cast<size_t>(std::clamp(race_, 0, kSeasonRaceSlots - 1));
    // The championship line takes its place from the season data, not from the race result, so it
    // agrees with the standings page that reads the same entry.
    const int32_t place = context.season1.places[season][race];
    const int32_t points = ChampionshipPoints(place);
    texts.line = "%ry" + PlaceName(place) + " Place - " + std::to_string(points) + " Point" + (points == 1 ? "" : "s");
  } else if (context.playerCount != 2) {
    texts.line = finished ? "%ry" + PlaceName(r.position) + " Place" : "%ryDid not finish";
  } else {
    texts.line =
        "%ryP" + std::to_string(p + 1) + ": " + (finished ? PlaceName(r.position) + " Place" : "Did not finish");
  }
  // A negative count leaves the rows empty and raceTime unset, so DrawRaceResult draws the result
  // line alone.
  if (laps < 0) return texts;
  // The result holds twelve lap times; the menus never ask for more laps.
  const int32_t shownLaps = std::min(laps, static_cast<int32_t>(r.lapTimes.size()));
  const auto track = static_cast<size_t>(std::clamp(track_, 0, kMenuTrackCount - 1));
  for (int32_t i = 0; i < shownLaps; ++i) {
    const bool done = i < r.lap;
    RaceResultRow row{"Lap " + std::to_string(i + 1) + " time:",
                      done ? FormatRaceTime(r.lapTimes[static_cast<size_t>(i)]) : "--    ", ""};
    if (done && i == r.bestLapNumber) {
      // bestLapNumber counts from 0 like i. The exact float comparison works only if the record
      // table already holds this race's times when the page is built.
      row.marker = r.bestLapTime == context.season1.lapRecords[track] ? "  %yyRECORD LAP!" : "  %yyBEST LAP!";
    }
    texts.laps.push_back(std::move(row));
  }
  texts.raceTime = RaceResultRow{"Race time:", FormatRaceTime(r.raceTime),
                                 r.raceTime == context.season1.raceRecords[track] ? "  %yyRECORD TIME!" : ""};
  return texts;
}

void ResultsScreen::DrawRaceResult(MenuContext& context, SceneRenderer& renderer, const RaceResultTexts& texts) const {
  const FontSet& font = context.Scene().Font();
  const Matrix4 projection = MenuProjection(renderer);
  DrawText(font, renderer, texts.line, 160, 67, context.MenusTextStyle(20, 1), projection.data());
  context.textColours.Set({255, 255, 255}, {255, 255, 255});
  const TextStyle left = context.MenusTextStyle(10, 0);
  const TextStyle right = context.MenusTextStyle(10, 2);
  auto drawRow = [&](const RaceResultRow& row, int32_t y) {
    DrawText(font, renderer, row.label, 100, y, left, projection.data());
    DrawText(font, renderer, row.time, 220, y, right, projection.data());
    // The time ends at x 220 and the marker starts there; the marker's two leading blanks make the
    // gap.
    if (!row.marker.empty()) DrawText(font, renderer, row.marker, 220, y, left, projection.data());
  };
  const auto lapCount = static_cast<int32_t>(texts.laps.size());
  for (int32_t i = 0; i < lapCount; ++i) drawRow(texts.laps[static_cast<size_t>(i)], 79 + 10 * i);
  // The race time sits 2 units further down than a lap row would: three laps are at 79, 89 and 99,
  // the race time at 111.
  if (texts.raceTime) drawRow(*texts.raceTime, 79 + 10 * lapCount + 2);
}

SeasonResultTexts ResultsScreen::SeasonResultsPage(const MenuContext& context) const {
  SeasonResultTexts texts;
  if (season_ < 0 || static_cast<size_t>(season_) >= context.seasons.size()) return texts;
  const SeasonDef& season = context.seasons[static_cast<size_t>(season_)];
  const auto s = static_cast<size_t>(std::clamp(season_, 0, kSeasonCount - 1));
  const int32_t n = std::clamp(season.raceCount, 0, kSeasonRaceSlots);
  const bool odd = completion_ % 2 != 0;
  for (int32_t i = 0; i < n; ++i) {
    // True when the race is shown on a mirrored track: a track below 5 in an odd completion, or
    // one from 5 up in an even one. A single such race widens the whole table.
    if ((season.races[static_cast<size_t>(i)].track < 5) == odd) texts.shift = 20;
  }
  int32_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const SeasonRace& race = season.races[static_cast<size_t>(i)];
    // An odd completion swaps each track with its counterpart: track 2 is shown as 7, and 7 as 2.
    // The copied count keeps the names steady if AdvanceSeason raises the live one during the exit
    // wipe.
    const int32_t shown = !odd ? race.track : race.track < 5 ? race.track + 5 : race.track - 5;
    SeasonResultRow row{TrackName(context, shown) + "/" + NameAt(context.weatherNames, race.weather), "--", "--",
                        "--"};
    // Inclusive, since race_ is the race just run. Later races keep their dashes and add nothing
    // to the total.
    if (i <= race_) {
      const int32_t place = context.season1.places[s][static_cast<size_t>(i)];
      const int32_t points = ChampionshipPoints(place);
      row.time = FormatRaceTime(context.season1.times[s][static_cast<size_t>(i)]);
      row.place = PlaceName(place);
      row.points = std::to_string(points) + " PTS";
      sum += points;
    }
    texts.races.push_back(std::move(row));
  }
  texts.total = "TOTAL:    " + std::to_string(sum) + " PTS ";
  return texts;
}

void ResultsScreen::DrawSeasonResults(MenuContext& context, SceneRenderer& renderer) const {
  const FontSet& font = context.Scene().Font();
  const Matrix4 projection = MenuProjection(renderer);
  DrawText(font, renderer, "%rySeason Results", 160, 67, context.MenusTextStyle(20, 1), projection.data());
  context.textColours.Set({255, 255, 255}, {255, 255, 255});
  if (season_ < 0 || static_cast<size_t>(season_) >= context.seasons.size()) return;
  const SeasonResultTexts texts = SeasonResultsPage(context);
  const int32_t d = texts.shift;
  const TextStyle left = context.MenusTextStyle(10, 0);
  const TextStyle centre = context.MenusTextStyle(10, 1);
  const TextStyle right = context.MenusTextStyle(10, 2);
  const auto n = static_cast<int32_t>(texts.races.size());
  for (int32_t i = 0; i < n; ++i) {
    const SeasonResultRow& row = texts.races[static_cast<size_t>(i)];
    const int32_t y = 79 + 10 * i;
    // The name column moves left by d and the others right, so a shift of 20 widens the gap
    // between name and time from 110 to 150 units.
    DrawText(font, renderer, row.race, 60 - d, y, left, projection.data());
    DrawText(font, renderer, row.time, 170 + d, y, centre, projection.data());
    DrawText(font, renderer, row.place, 210 + d, y, centre, projection.data());
    DrawText(font, renderer, row.points, 260 + d, y, right, projection.data());
  }
  DrawText(font, renderer, texts.total, 260 + d, 79 + 10 * n + 2, right, projection.data());
}

void ResultsScreen::DrawSeasonMessages(MenuContext& context, SceneRenderer& renderer) const {
  const FontSet& font = context.Scene().Font();
  const Matrix4 projection = MenuProjection(renderer);
  TextStyle style = MenuTextStyle(12, 1);
  style.explicitColours = true;
  style.topColour = {255, 255, 255};
  style.bottomColour = {255, 255, 255};
  const auto c = static_cast<int32_t>(seasonMessages_.size());
  for (int32_t k = 0; k < c; ++k) {
    // Centres the block on y 92 whatever the number of lines: one message is at 92, three are at
    // 80, 92 and 104.
    DrawText(font, renderer, seasonMessages_[static_cast<size_t>(k)], 160, 98 - 6 * c + 12 * k, style,
             projection.data());
  }
}

void ResultsScreen::Draw(MenuContext& context, SceneRenderer& renderer) const {
  MenuScene& scene = context.Scene();
  const bool racePage = page_ == ResultsPage::kPlayer1Race || page_ == ResultsPage::kPlayer2Race;
  if (context.stage) {
    context.stage->angles = angles_;
    context.stage->DrawTurntable(renderer, PageTurntable(), 59.0f, 240.0f, 12.0f);
  }
  const Matrix4 projection = MenuProjection(renderer);
  DrawMenuImage(renderer, scene.TitleBarTexture(), 22, 9, 280, 42);
  std::string title = "%ry";
  if (racePage) {
    // Mirrored tracks 5 to 9 are titled with the name of their counterpart and a prefix, so track
    // 7 becomes "M-" and the name of track 2.
    const bool mirrored = track_ >= 5 && track_ <= 9;
    title += (mirrored ? "M-" : "") + TrackName(context, mirrored ? track_ - 5 : track_) + "/" +
             NameAt(context.weatherNames, weather_);
  } else if (season_ >= 0 && static_cast<size_t>(season_) < context.seasons.size()) {
    title += context.seasons[static_cast<size_t>(season_)].name;
  }
  DrawText(scene.Font(), renderer, title, 160, 38, context.MenusTextStyle(30, 1), projection.data());
  if (context.autoSaveFailed) {
    // Over the white turntable: on a dark box, so that it can be read.
    DrawMenuNotice(scene.Font(), renderer, "%wwAuto-save failed. Save data manually.", 160, 201, 9);
  }
  if (racePage) {
    DrawRaceResult(context, renderer, RaceResultPage(context));
  } else if (page_ == ResultsPage::kSeasonMessages) {
    DrawSeasonMessages(context, renderer);
  } else {
    DrawSeasonResults(context, renderer);
  }
  scene.DrawContinueExitFooter(renderer);
  // The wipe goes last so that it covers the page, title and footer alike.
  scene.DrawWipe(renderer);
}

void ResultsScreen::Process(MenuContext& context, SceneRenderer& renderer, float seconds,
                            const MenuButtons& buttons) {
  MenuScene& scene = context.Scene();
  // Enter comes before the first draw, so no frame shows the previous race's page or angles.
  if (!context.resultsEntered) {
    scene.StartEnter(true, true);
    Enter(context);
    StageResultCars(context, renderer);
    context.resultsEntered = true;
  }
  scene.Update(seconds);
  scene.DrawBackground(renderer, {0, 0, 0}, {0, 130, 140});
  // The two turntables turn opposite ways.
  angles_[0] += seconds;
  while (angles_[0] > kTwoPi) angles_[0] -= kTwoPi;
  // Each angle is wrapped back by whole turns, so it stays small and keeps its float precision
  // however long the screen is open.
  angles_[1] -= seconds;
  while (angles_[1] < 0.0f) angles_[1] += kTwoPi;
  Draw(context, renderer);

  SceneRequests requests;
  // Step runs after Draw, so a page change is seen from the next frame on. The frame that returns
  // kLeft makes no requests, so ApplyTo does nothing after Leave has picked the next screen.
  if (Step(context, ScreenStepInput::From(scene, buttons.players[0], seconds), requests) == ResultsState::kLeft) {
    StopMenuSounds();
    Leave(context);
  }
  requests.ApplyTo(scene);
}

}  // namespace brackwind
