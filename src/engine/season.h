#pragma once
// A season: six stages of two to four races. Each player's record says
// where the player stands, what the races gave and what the season has
// unlocked; after a season race the records advance and the next race's
// track and weather are chosen. Odd seasons run on the mirrored tracks.
#include <cstdint>

namespace brackwind {

struct SeasonRecord {
  std::int32_t seasonNumber;
  std::uint8_t stage;
  std::uint8_t race;
  std::uint8_t positions[24];  // stage-major, four per stage
  std::uint16_t points[24];
  std::int32_t raceTimes[24];
  std::uint8_t setupBlockA[60];
  std::uint16_t carBits;
  std::uint16_t trackBits;
  std::uint16_t weatherBits;
  std::int32_t playerSettings[5];
  std::uint8_t setupBlockB[60];
};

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

// The record kept from the last race (the players' records hang off their
// vehicles).
extern SeasonRecord lastRaceSeason;

void AdvanceSeason();
void SetSeasonTrack();
std::uint8_t LoadSeason(std::int32_t kind, std::uint8_t defaultResult);

}  // namespace brackwind
