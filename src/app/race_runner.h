#pragma once
// The race half of the top-level states: the pass's race session, the race
// view of the race or demo in progress and the attract demo service. The
// states decide when each runs; PassRaceRunner does it to the engine and
// the renderer, and tests put a fake in its place.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "race/race_setup.h"

#include "sdl/pack_file.h"

namespace brackwind {

class RaceSession;
class SceneRenderer;

class RaceRunner {
 public:
  virtual ~RaceRunner() = default;
  // Once a pass, before the first race or demo: the engine is connected to
  // the pass's asset directory and its sounds start.
  virtual void EnsureSoundStarted() = 0;

  virtual void StartSession(const RaceSetup& setup) = 0;
  // One race step; how it ended.
  virtual RaceTickResult TickSession() = 0;
  virtual void AbortSession() = 0;
  virtual std::vector<RaceCarEntry> CollectCars() = 0;
  virtual int32_t TrackIndex() = 0;
  virtual RaceResult SessionResult() = 0;
  // Whether the engine's effects level changed during the race.
  virtual bool EffectsChanged() = 0;
  // The engine's effects (high half) and music (low half) levels.
  virtual uint64_t VolumeLevels() = 0;
  // Each player's camera choice in the race, -1 for none.
  virtual std::array<int32_t, 2> Cameras() = 0;

  // Loads the race view for the engine's current race, replacing the one
  // held; whether a view exists afterwards.
  virtual bool LoadView(int32_t track, std::span<const RaceCarEntry> cars) = 0;
  virtual void DestroyView() = 0;
  virtual bool HasView() const = 0;
  // Begins the scene and draws the view at `fraction` of the current step;
  // a black scene without a view.
  virtual void Draw(SceneRenderer& renderer, float fraction) = 0;
  virtual bool FreeLookActive() const = 0;
  virtual void ToggleFreeLook() = 0;
  virtual void MoveFreeLook(float seconds, const std::array<float, 3>& movement, float yaw, float pitch) = 0;

  // The attract demo and the credits runs; false when the recording cannot
  // be played (logged).
  virtual bool StartDemoRace() = 0;
  virtual bool StartCreditsRace(bool fromRace) = 0;
  virtual bool DemoStep(bool skip) = 0;
  virtual bool DemoEnding() const = 0;
  virtual int32_t DemoCar() const = 0;
  virtual std::array<uint8_t, 3> DemoCarColor() const = 0;
  virtual int32_t DemoTrack() const = 0;

  // Why the last refused LoadView, StartDemoRace or StartCreditsRace was
  // refused, in a sentence for the player; empty when it was not.
  virtual std::string Problem() const { return {}; }
};

struct PassRaceSetup {
  SceneRenderer* renderer = nullptr;
  RaceSession* session = nullptr;
  PackEntry assets;                     // the pass's tree, as the race's readers are handed it
  std::filesystem::path dataDirectory;  // where the race configuration is saved
  bool playEffects = true;
  bool cdMusic = false;
  bool* raceSoundStarted = nullptr;  // the pass's flag (the pass stops the sounds)
  // What a race's load may take in all, from its session's start to its
  // scene (DecodeBudget); nothing: the race's own figure (kRaceDecodeBytes).
  std::optional<uint64_t> raceDecodeBytes;
};

// The runner over the pass's real session and renderer; it owns the attract
// demo service and the race view, and installs the race frame's hook that
// asks whether the cartridge recording plays.
std::unique_ptr<RaceRunner> MakePassRaceRunner(const PassRaceSetup& setup);

}  // namespace brackwind
