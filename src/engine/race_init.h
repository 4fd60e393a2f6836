#pragma once
// Puts the race engine into a known state before a race, a demonstration or
// a credits run. Nothing is loaded here: InitRace makes the race step
// current with the race-loaded flag clear, so the first step loads the race.
#include <array>
#include <cstddef>
#include <cstdint>

namespace brackwind {

// One player's set-up and records (vehicles 0 and 1); the season block the
// race session fills has the same layout.
struct PlayerSetup {
  std::uint32_t flags;  // completed passes through all seasons; odd: mirrored season tracks
  std::uint8_t season;
  std::uint8_t seasonRace;
  std::array<std::uint8_t, 24> seasonPlaces;
  std::array<std::int16_t, 24> seasonPoints;
  std::array<float, 24> seasonTimes;
  std::array<float, 16> bestLap;
  std::uint16_t carBits;
  std::uint16_t trackBits;
  std::uint16_t weatherBits;
  std::int32_t steeringMode;
  std::int32_t transmission;
  std::int32_t tires;
  std::int32_t suspension;
  std::int32_t controllerLayout;
  std::array<float, 16> bestRace;
};
// The legacy configuration file's second block replaces words 62..66: the
// car set-up.
static_assert(offsetof(PlayerSetup, steeringMode) == 62 * 4);

inline constexpr int kEngineTrackCount = 14;

struct RaceSetupGlobals {
  std::int32_t startEffectsLevel = 9;  // the levels as they were when the race began
  std::int32_t startMusicLevel = 9;
  std::int32_t selectedWeather = 0;  // chosen by the race set-up
  std::array<std::int32_t, 4> carOptions{};
  std::int32_t savedRecordingLength = 8;
};
extern RaceSetupGlobals raceSetup;
extern std::array<PlayerSetup, 2> playerSetups;
extern PlayerSetup seasonBlock;

// Sets the track and weather of the season race of player 0's season and
// race (the season table's choice by default; null: nothing happens).
using SeasonRaceSetup = void (*)();
extern SeasonRaceSetup seasonRaceSetup;

void InitPlayerSetup(PlayerSetup& setup, int trackCount);
void InitRace();

}  // namespace brackwind
