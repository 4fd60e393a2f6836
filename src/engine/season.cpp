#include "engine/season.h"

#include <cstring>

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

const std::uint8_t seasonPointsTable[20] = {9, 6, 5, 3, 2, 1};

SeasonRecord lastRaceSeason;

namespace {

// A stage or race number out of the table's range counts as the last.
const SeasonStage& StageOf(int stage) { return seasonStageTable[stage < kSeasonStages ? stage : kSeasonStages - 1]; }

}  // namespace

void AdvanceSeason() {
  if (race.gameMode != kModeSeason || savedResults.finished == 0) return;
  for (int p = 0; p < race.humanPlayers && p < 2; ++p) {
    SeasonRecord* r = vehicles[p].season;
    if (r == nullptr) continue;
    const int s = r->stage < kSeasonStages ? r->stage : kSeasonStages - 1;
    const SeasonStage& stage = seasonStageTable[s];
    int total = 0;
    for (int k = 0; k < 4; ++k) total += r->points[4 * s + k];
    r->race = static_cast<std::uint8_t>(r->race + 1);
    if (r->race >= stage.races) {
      r->race = 0;
      if (total >= stage.pointsToPass) {
        r->carBits = static_cast<std::uint16_t>(r->carBits | stage.carMask);
        r->stage = static_cast<std::uint8_t>(s + 1);
      }
      if (r->stage == kSeasonStages) {
        bool allWon = true;
        for (int k = 0; k < seasonStageTable[5].races; ++k) allWon = allWon && r->positions[20 + k] == 0;
        if (allWon) r->trackBits = static_cast<std::uint16_t>(r->trackBits | (1u << ((r->seasonNumber & 1) != 0 ? 9 : 3)));
        static constexpr std::uint16_t kSeasonCars[5] = {0x0400, 0x2200, 0x0800, 0x5000, 0x8000};
        if (r->seasonNumber >= 0 && r->seasonNumber < 5) {
          r->carBits = static_cast<std::uint16_t>(r->carBits | kSeasonCars[r->seasonNumber]);
        }
        r->stage = 0;
        r->seasonNumber += 1;
      }
    }
    const SeasonStage& next = StageOf(r->stage);
    const int race_ = r->race < 4 ? r->race : 3;
    int t = next.entries[race_][0];
    if ((r->seasonNumber & 1) != 0) t += 6;
    r->trackBits = static_cast<std::uint16_t>(r->trackBits | (1u << (t & 31)));
    r->weatherBits = static_cast<std::uint16_t>(r->weatherBits | (1u << (next.entries[race_][1] & 31)));
  }
}

void SetSeasonTrack() {
  const SeasonRecord* r = vehicles[0].season;
  if (r == nullptr) return;
  const SeasonStage& stage = StageOf(r->stage);
  const int entry = r->race < 4 ? r->race : 3;
  int t = stage.entries[entry][0];
  if ((r->seasonNumber & 1) != 0) t = t > 5 ? t - 6 : t + 6;
  race.trackNumber = t;
  race.weather = stage.entries[entry][1];
}

std::uint8_t LoadSeason(std::int32_t kind, std::uint8_t defaultResult) {
  if (kind != 0) return defaultResult;
  std::uint8_t work[512] = {};
  std::memcpy(work, &lastRaceSeason, sizeof(SeasonRecord));
  std::int32_t kept[5] = {};
  if (vehicles[1].season != nullptr) std::memcpy(kept, vehicles[1].season->playerSettings, sizeof kept);
  for (int p = 0; p < 2; ++p) {
    if (vehicles[p].season != nullptr) std::memcpy(vehicles[p].season, work, sizeof(SeasonRecord));
  }
  if (vehicles[1].season != nullptr) std::memcpy(vehicles[1].season->playerSettings, kept, sizeof kept);
  return 1;
}

}  // namespace brackwind
