#pragma once
// A season: six stages ("seasons" in the menus) of two to four races. Each
// player's record (the PlayerSetup its vehicle points at) says where the
// player stands, what the races gave and what the season has unlocked;
// after a season race the records advance and the next race's track and
// weather are chosen. While a record's pass count is odd the stages run on
// the mirrored tracks.
#include <cstdint>

#include "engine/race_init.h"

namespace brackwind {

struct SeasonStage {
  std::int32_t number;  // not read
  std::int32_t races;
  std::int32_t pointsToPass;
  std::int8_t playerCar;
  std::uint8_t unread;
  std::uint16_t carMask;
  std::uint8_t entries[4][2];  // track, weather
};
static_assert(sizeof(SeasonStage) == 24);

inline constexpr int kSeasonStages = 6;
extern const SeasonStage seasonStageTable[kSeasonStages];
extern const std::uint8_t seasonPointsTable[20];

// Season mode with a finished race: each human player's place, points and
// race time go into the slot of its current stage and race.
void StoreSeasonResult();
// After a season race: the race number moves on, a stage passed or not, a
// pass through all stages completed, and the next race's track and weather
// marked as reached.
void AdvanceSeason();
// The race's track and weather from the table entry of player 0's stage
// and race (the mirrored track while the pass count is odd).
void SetSeasonTrack();
// Kind 0 hands the season block to both players' records; player 1 keeps
// its own car set-up. Other kinds give the default result.
std::uint8_t LoadSeason(std::int32_t kind, std::uint8_t defaultResult);

}  // namespace brackwind
