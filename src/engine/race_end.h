#pragma once
// The end of a race. While the first player drives the last lap the engine
// keeps what it needs to replay that lap; when the closing wipe is done the
// race either turns into an instant replay of the last lap, or leaves for
// the exit routine that tells the host how it ended.
#include <cstdint>

#include "engine/engine_sound.h"
#include "engine/season.h"

namespace brackwind {

struct Vehicle;

inline constexpr std::int32_t kLastLapInputBytes = 14400;  // one player's input area: 7,200 steps

struct RaceEndState {
  std::int32_t bestIndex = 0;  // steps of the replayed player's last lap (two bytes each)
  const std::uint8_t* replayBuffer[2] = {nullptr, nullptr};
  std::int32_t replayLength[2] = {0, 0};
  std::int32_t fixedStep = 0;
  std::int32_t replaysRun = 0;  // instant replays begun since the rules were installed
  // The last-lap store saved when the ghost recording began (-1: none): the
  // replay starts from it, since the recorded frames start there.
  std::int32_t lastLapStore = -1;
};
extern RaceEndState raceEnd;

// What the end reaches outside the engine; any may be null.
struct RaceEndHooks {
  // The player chose to quit the game: the host unwinds and saves.
  void (*quitGame)() = nullptr;
  // Season mode: the places, points and times go into the players' records.
  void (*storeSeasonResult)() = StoreSeasonResult;
  // A season-winner run that returns to the season: the next race's track
  // and weather.
  void (*setupSeasonRace)() = SetSeasonTrack;
  void (*stopSounds)() = ResetVoices;
};
extern RaceEndHooks raceEndHooks;

// Called for each player's vehicle while the race itself runs.
void SaveLastLap(Vehicle* vehicle);
// Ends the race once the closing wipe is done: an instant replay of the
// last lap, or the exit routine that tells the host how the race ended.
void EndRace();
// Records the race result once, before a replay changes the vehicles.
void RecordRaceResult();
// A replay whose recorded frames run out before the line ends as the pause
// key would end it.
void EndReplayWhenFramesRunOut();
// Back to no replay run and no last-lap store (a new race).
void ResetRaceEnd();

}  // namespace brackwind
