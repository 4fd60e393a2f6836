#pragma once
// A headless race for the vehicle tests and benchmark: a model loader and
// engine runtime published, a synthetic track and car loaded, vehicles set
// up on it and the race step current, with the first player's controls
// taken from `flags` through the race input source. The fixture sets the
// race up in place of the race load (any number of vehicles and drivers);
// every step is the program's own race step, phases and race end included.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine_runtime.h"
#include "engine/model_loader.h"
#include "support/vehicle_fixtures.h"

namespace brackwind {
struct Vehicle;
}

namespace brackwind::test {

// Loads a track file as the race load loads its track (through its track
// hook, so the ground cache, the specials and the time table follow as in a
// race), as the race's track `number`. A refused file fails the test.
void LoadTrackAsTheRaceDoes(const std::vector<std::uint8_t>& bytes, std::int32_t number);

// Race-load hooks for whole races: the synthetic loop arena as the track of
// any number, and the fixture car in any slot.
void LoadLoopArenaTrack(std::int32_t number);
void LoadFixtureCarInSlot(Vehicle& v, std::int32_t slot, std::int32_t car);

// A converted-model reader that knows only the start lights' model: one
// vertex animated from x = 0 at time 0 to x = 1000 at time 2.
bool ReadModelLightsFixture(const char* name, std::uint8_t* out, std::size_t capacity);

struct VehicleRaceOptions {
  ArenaOptions arena;
  CarFileOptions car;
  // Files to race with in place of the built arena and car (the fuzz
  // targets' accepted inputs): each must be one that its loader accepts.
  std::vector<std::uint8_t> trackBytes;
  std::vector<std::uint8_t> carBytes;
  std::int32_t trackNumber = 0;
  // A published model loader to load with (reset first), so that a caller
  // running many races keeps one; null: the race publishes its own.
  ModelLoader* loader = nullptr;
  int vehicles = 1;
  std::int32_t gameMode = 3;  // practice
  bool started = true;        // the race-started flag
  std::int32_t transmission = 1;  // automatic
  std::int32_t weather = 0;
  int drivers = 0;              // 0: one driver per vehicle
  bool computerDrivers = false;  // every vehicle driven by the computer
  std::int32_t lapCount = 3;
  std::uint32_t seed = 123;
  // true: the race begins with the start sequence (drivers held through the
  // countdown, about 6.7 s once started); false: a flying start, the race
  // itself from the first step.
  bool countdown = false;
};

class VehicleRace {
 public:
  explicit VehicleRace(const VehicleRaceOptions& options = {});
  ~VehicleRace();
  VehicleRace(const VehicleRace&) = delete;
  VehicleRace& operator=(const VehicleRace&) = delete;

  // One race step (the engine's step and the host's fades).
  void Step();
  // The race input's flag word for the first player.
  std::uint32_t flags = 0;
  EngineRuntime& runtime() { return *runtime_; }

 private:
  void Start(const VehicleRaceOptions& options);
  void Finish();

  std::unique_ptr<EngineRuntime> runtime_;
  ModelLoader* loader_ = nullptr;
  bool ownLoader_ = true;
};

}  // namespace brackwind::test
