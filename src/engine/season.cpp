/*
 * Carries a season from race to race: it stores each player's result, settles a stage once its
 * races are run, unlocks cars, tracks and weathers, and picks the next track. StoreSeasonResult
 * has to run before AdvanceSeason, which sums the stored points and then moves the race number on;
 * SetSeasonTrack comes last because it reads the new position. Progress lives in the PlayerSetup
 * each vehicle points to, and a player without one is skipped.
 */
#include "engine/season.h"

#include "engine/race_driver.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"

namespace brackwind {

const SeasonStage seasonStageTable[kSeasonStages] = {
    {223, 2, 10, 1, 8, 0x0081, {{2, 0}, {4, 0}, {0, 0}, {0, 0}}},
    {224, 3, 15, 0, 7, 0x0050, {{0, 0}, {2, 0}, {4, 2}, {0, 0}}},
    {225, 4, 20, 4, 6, 0x000C, {{4, 1}, {0, 1}, {2, 2}, {1, 0}}},
    {226, 4, 20, 3, 2, 0x0020, {{4, 3}, {1, 1}, {2, 4}, {0, 2}}},
    {227, 4, 20, 2, 5, 0x0020, {{2, 3}, {0, 4}, {10, 3}, {1, 2}}},
    {228, 4, 20, 5, 5, 0x0020, {{6, 1}, {2, 2}, {1, 4}, {10, 2}}},
};

// Only the first six entries are given; the other fourteen are zero.
const std::uint8_t seasonPointsTable[20] = {9, 6, 5, 3, 2, 1};

namespace {

// A stage or race number out of the table's range counts as the last.
const SeasonStage& StageOf(int stage) { return seasonStageTable[stage < kSeasonStages ? stage : kSeasonStages - 1]; }
int EntryOf(int seasonRace) { return seasonRace < 4 ? seasonRace : 3; }


}  // namespace

void StoreSeasonResult() {
  if (race.gameMode != kModeSeason || savedResults.finished == 0) return;
  for (int p = 0; p < PlayersInRace(); ++p) {
    PlayerSetup* r = vehicles[p].season;
    if (r == nullptr) continue;
    // Each stage owns four slots, so stage 2, race 3 lands in slot 11. Slots from 24 on are not
    // written.
    const int s = 4 * r->season + r->seasonRace;
    if (s >= 24) continue;
    const PlayerResults& result = savedResults.players[p];
    const auto slot = static_cast<std::size_t>(s);
    r->seasonPlaces[slot] = static_cast<std::uint8_t>(result.racePosition);
    r->seasonPoints[slot] = static_cast<std::int16_t>(SeasonPoints(result.racePosition));
    r->seasonTimes[slot] = result.raceTime;
  }
}

void AdvanceSeason() {
  if (race.gameMode != kModeSeason || savedResults.finished == 0) return;
  for (int p = 0; p < PlayersInRace(); ++p) {
    PlayerSetup* r = vehicles[p].season;
    if (r == nullptr) continue;
    const int s = r->season < kSeasonStages ? r->season : kSeasonStages - 1;
    const SeasonStage& stage = seasonStageTable[s];
    int total = 0;
    for (int k = 0; k < 4; ++k) total += r->seasonPoints[static_cast<std::size_t>(4 * s + k)];
    r->seasonRace = static_cast<std::uint8_t>(r->seasonRace + 1);
    // With two races in a stage, race 0 moves on to 1, while race 1 becomes 2 and settles the
    // stage. Too few points leave the stage number alone, so the same stage starts again at race
    // 0.
    if (r->seasonRace >= stage.races) {
      r->seasonRace = 0;
      if (total >= stage.pointsToPass) {
        r->carBits = static_cast<std::uint16_t>(r->carBits | stage.carMask);
        r->season = static_cast<std::uint8_t>(s + 1);
      }
      if (r->season == kSeasonStages) {
        bool allWon = true;
        for (int k = 0; k < seasonStageTable[5].races; ++k) {
          // Slots 20 to 23 belong to the last stage, and place 0 is the win.
          allWon = allWon && r->seasonPlaces[static_cast<std::size_t>(20 + k)] == 0;
        }
        if (allWon) r->trackBits = static_cast<std::uint16_t>(r->trackBits | (1u << ((r->flags & 1) != 0 ? 9 : 3)));
        static constexpr std::uint16_t kPassCars[5] = {0x0400, 0x2200, 0x0800, 0x5000, 0x8000};
        // The reward is chosen by the seasons completed before this one, so it must come before
        // the increment below. From the sixth completed season on, no further car is added.
        if (r->flags < 5) r->carBits = static_cast<std::uint16_t>(r->carBits | kPassCars[r->flags]);
        r->season = 0;
        r->flags += 1;
      }
    }
    // Looked up after the changes above, so the unlocked track and weather belong to the race that
    // comes next, including the first race of a repeated stage.
    const SeasonStage& next = StageOf(r->season);
    const int entry = EntryOf(r->seasonRace);
    int t = next.entries[entry][0];
    if ((r->flags & 1) != 0) t += 6;
    r->trackBits = static_cast<std::uint16_t>(r->trackBits | (1u << (t & 31)));
    r->weatherBits = static_cast<std::uint16_t>(r->weatherBits | (1u << (next.entries[entry][1] & 31)));
  }
}

void SetSeasonTrack() {
  const PlayerSetup* r = vehicles[0].season;
  if (r == nullptr) return;
  const SeasonStage& stage = StageOf(r->season);
  const int entry = EntryOf(r->seasonRace);
  int t = stage.entries[entry][0];
  // After an odd number of completed seasons the two halves of the track numbers change places: 4
  // becomes 10 and 10 becomes 4.
  if ((r->flags & 1) != 0) t = t > 5 ? t - 6 : t + 6;
  race.trackNumber = t;
  race.weather = stage.entries[entry][1];
}

std::uint8_t LoadSeason(std::int32_t kind, std::uint8_t defaultResult) {
  // Any kind but 0 leaves both setups untouched and hands back the caller's default.
  if (kind != 0) return defaultResult;
  PlayerSetup* first = vehicles[0].season;
  PlayerSetup* second = vehicles[1].season;
  if (first != nullptr) *first = seasonBlock;
  if (second != nullptr) {
    // Player 2 takes over the loaded progress but keeps its own control and car settings, so they
    // are copied aside before the whole block is overwritten.
    const PlayerSetup kept = *second;
    *second = seasonBlock;
    second->steeringMode = kept.steeringMode;
    second->transmission = kept.transmission;
    second->tires = kept.tires;
    second->suspension = kept.suspension;
    second->controllerLayout = kept.controllerLayout;
  }
  return 1;
}

}  // namespace brackwind
