#pragma once
// A race runner for the tests and benchmarks that drive the states without
// the race engine.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "app/race_runner.h"

namespace brackwind::test {

// Every call does nothing and answers as a race of one car on the first
// track that ends at its first step, its view always there, and no demo
// to run. A fake derives from it and overrides what its test drives.
class InertRaceRunner : public RaceRunner {
 public:
  void EnsureSoundStarted() override {}
  void StartSession(const RaceSetup&) override {}
  RaceTickResult TickSession() override { return RaceTickResult::kFinished; }
  void AbortSession() override {}
  std::vector<RaceCarEntry> CollectCars() override { return {RaceCarEntry{}}; }
  int32_t TrackIndex() override { return 0; }
  RaceResult SessionResult() override { return {}; }
  bool EffectsChanged() override { return false; }
  uint64_t VolumeLevels() override { return 0; }
  std::array<int32_t, 2> Cameras() override { return {-1, -1}; }
  bool LoadView(int32_t, std::span<const RaceCarEntry>) override { return true; }
  void DestroyView() override {}
  bool HasView() const override { return true; }
  void Draw(SceneRenderer&, float) override {}
  bool FreeLookActive() const override { return false; }
  void ToggleFreeLook() override {}
  void MoveFreeLook(float, const std::array<float, 3>&, float, float) override {}
  bool StartDemoRace() override { return false; }
  bool StartCreditsRace(bool) override { return false; }
  bool DemoStep(bool) override { return false; }
  bool DemoEnding() const override { return true; }
  int32_t DemoCar() const override { return 0; }
  std::array<uint8_t, 3> DemoCarColor() const override { return {}; }
  int32_t DemoTrack() const override { return 0; }
};

}  // namespace brackwind::test
