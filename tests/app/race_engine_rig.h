#pragma once
// What a race pass's engine runs on in a test: a model loader, an engine
// runtime, the fixture arena and car as the engine's loaders, and a clock
// standing at zero; all of it undone when the rig goes, with the race's
// sounds and process.
#include <cstdint>
#include <memory>

#include "engine/engine_runtime.h"
#include "engine/model_loader.h"
#include "engine/race_load.h"
#include "engine/race_process.h"
#include "race/race_services.h"
#include "support/vehicle_race.h"

namespace brackwind::test {

struct RaceEngineRig {
  ModelLoader* loader = nullptr;
  std::unique_ptr<EngineRuntime> runtime = std::make_unique<EngineRuntime>();

  RaceEngineRig() {
    CreateModelLoader(&loader);
    raceLoadHooks = RaceLoadHooks{};
    raceLoadHooks.loadTrack = LoadLoopArenaTrack;
    raceLoadHooks.setupCar = LoadFixtureCarInSlot;
    SetMillisecondSource([] { return std::uint32_t{0}; });
  }
  ~RaceEngineRig() {
    StopRaceSounds();
    SetProcess(nullptr);
    SetMillisecondSource(nullptr);
    raceLoadHooks = RaceLoadHooks{};
    DestroyEngineRuntime(runtime.get());
    DestroyModelLoader(loader);
  }
  RaceEngineRig(const RaceEngineRig&) = delete;
  RaceEngineRig& operator=(const RaceEngineRig&) = delete;
};

}  // namespace brackwind::test
