#pragma once
// The running race the main loop holds: it turns a race set-up into the
// engine's start state, steps the engine once per 1/30 s, reports how the
// race ended and gathers the result that goes back to the menus. It owns no
// engine state, only its result, one ghost buffer and a few flags.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "race/race_setup.h"
#include "sdl/pack_file.h"

namespace brackwind {


// A cartridge ghost is accepted when its length is even and 9..56924.
bool IsValidConsoleGhost(const std::vector<std::uint8_t>& ghost);

class RaceSession {
 public:
  RaceSession() = default;
  ~RaceSession();
  RaceSession(const RaceSession&) = delete;
  RaceSession& operator=(const RaceSession&) = delete;

  void Start(const RaceSetup& setup, const PackEntry& musicDirectory, bool cdMusic);
  RaceTickResult Tick();
  const RaceResult& Result() const { return result; }
  void Abort();

  RaceResult result;
  std::vector<std::uint8_t> consoleGhost;
  std::array<std::int32_t, 2> cameras{-1, -1};
  bool musicOwned = false;
  bool waitForStart = false;
  bool autopilot = false;
  bool musicPending = false;
  std::int32_t lastEffectsLevel = 0;
  bool volumeAdjusted = false;

 private:
  void CollectResult();
  void StopMusicIfOwned();
};

std::vector<RaceCarEntry> CollectRaceCars();
int RaceTrackIndex();
std::uint64_t GetVolumeLevels();

}  // namespace brackwind
