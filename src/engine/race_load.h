#pragma once
// Loading a race on its first step: the game mode decides how many drivers
// and vehicles race, which car each drives and which input recordings the
// pads write or replay; then the track, the vehicles, the drivers, the
// weather and the clocks are set up. During an instant replay everything
// already loaded stays and only the race state is reset.
#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace brackwind {

struct Vehicle;

inline constexpr std::size_t kPlayerRecordingBytes = 61440;
inline constexpr std::int32_t kPlayerRecordingUsed = 56924;

struct RaceLoadState {
  std::int32_t demoKind = 0;  // 0 attract demonstration, 1 credits run, 2 closing run
  std::int32_t demoSkipped = 0;
  std::int32_t raceResultReady = 0;
  std::int32_t bestNumber = 0;  // the replayed player
  std::int32_t tracksideHold = 0;
  std::array<std::int32_t, 16> carLoaded{};  // per vehicle: its car slot holds its car
  std::array<std::int32_t, 16> ghostFlag{};  // 2 on the ghost vehicle of a time attack
  // The saved recording (a loaded ghost's or demonstration's header, then
  // eight zero bytes) and the copy the ghost vehicle's pad replays.
  std::array<std::uint8_t, kPlayerRecordingBytes> ghostBuffer{};
  std::array<std::array<std::uint8_t, kPlayerRecordingBytes>, 2> playerRecordings{};
};
extern RaceLoadState raceLoad;

// What loading reaches outside the engine; the defaults load from the
// working directory and leave the music alone.
struct RaceLoadHooks {
  void (*loadTrack)(std::int32_t number) = nullptr;            // null: LoadTrack
  void (*setupCar)(Vehicle& v, std::int32_t slot, std::int32_t car) = nullptr;  // null: SetupVehicleCar
  void (*startMusic)(std::int32_t track) = nullptr;  // -1: the pick of the race
  std::filesystem::path (*attractDemoFile)() = nullptr;
  std::filesystem::path dataDirectory;  // where the credits and closing recordings lie
};
extern RaceLoadHooks raceLoadHooks;

// 1 for the mirrored tracks (6..11 and 13).
int TrackIsMirrored(std::int32_t track);
// Copies header bytes 2..5 of the ghost's playback into its set-up and
// byte 6 into its pad's controller layout.
void ApplyGhostSetup(Vehicle* ghost);
void SetupRaceMode();
// The race's track (through the hook when one is set), then the ground
// cache emptied of the last track's planes, the track's specials and its
// time table. The race load runs it unless a replay keeps the track.
void LoadRaceTrack();
void LoadRaceData();

}  // namespace brackwind
