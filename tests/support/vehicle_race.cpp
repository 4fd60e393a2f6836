#include "support/vehicle_race.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/camera_vehicle.h"
#include "engine/engine_math.h"
#include "engine/ground_query.h"
#include "engine/race_console.h"
#include "engine/race_driver.h"
#include "engine/race_process.h"
#include "engine/race_snapshot.h"
#include "engine/track.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/world_step.h"

namespace brackwind::test {

namespace {

std::uint32_t PollFlags(void* context, std::int32_t* steering, std::int32_t* throttle) {
  *steering = 0;
  *throttle = 0;
  return static_cast<VehicleRace*>(context)->flags;
}

}  // namespace

void LoadLoopArenaTrack(std::int32_t number) {
  ASSERT_FALSE(LoadTrackImage(BuildArenaTrack(LoopArena()), number).has_value());
}

void LoadFixtureCarInSlot(Vehicle& v, std::int32_t slot, std::int32_t) {
  static const std::vector<std::uint8_t> bytes = BuildCarFile().bytes;
  ASSERT_FALSE(LoadCarImage(carSlots[slot], bytes).has_value());
  ResetVehicle(v);
}

VehicleRace::VehicleRace(const VehicleRaceOptions& o) {
  CreateModelLoader(&loader_);
  runtime_ = std::make_unique<EngineRuntime>();
  runtime_->raceStarted = o.started ? 1 : 0;
  race = RaceGlobals{};
  race.gameMode = o.gameMode;
  race.weather = o.weather;
  race.trackNumber = 0;
  race.vehicleCount = o.vehicles;
  race.driverCount = o.drivers > 0 ? o.drivers : o.vehicles;
  race.lapCount = o.lapCount;
  race.humanPlayers = 1;
  race.dataLoaded = 1;
  if (auto error = LoadTrackImage(BuildArenaTrack(o.arena), 0)) {
    std::fprintf(stderr, "%s", error->c_str());
    std::abort();
  }
  ResetSectorCache();
  stepParity = 0;
  const CarFile car = BuildCarFile(o.car);
  cameraState = CameraState{};
  for (VehicleCameraState& c : vehicleCameras) c = VehicleCameraState{};
  raceClock = RaceClock{};
  stepClock = StepClock{};
  SeedEngineRandom(o.seed);
  SetMillisecondSource([] { return std::uint32_t{0}; });
  for (int i = 0; i < kMaxVehicles; ++i) {
    padStates[i] = PadState{};
    consolePads[i] = ConsolePad{};
    ResetPadState(&padStates[i]);
    vehicles[i] = Vehicle{};
  }
  for (int i = 0; i < o.vehicles; ++i) {
    if (auto error = LoadCarImage(carSlots[i], car.bytes)) {
      std::fprintf(stderr, "%s\n", error->c_str());
      std::abort();
    }
    Vehicle& v = vehicles[i];
    InitVehicle(v, i);
    v.transmissionSetting = o.transmission;
    v.tyreSetting = 1;
    v.computer = o.computerDrivers || i >= race.humanPlayers;
    v.driverRoutine = o.computerDrivers ? ComputerDriverRoutine : HumanDriverRoutine;
    ResetVehicle(v);
  }
  savedResults = ResultsSaveArea{};
  InitDrivers();
  EndRenderSnapshots();
  ResetRenderSnapshots();
  ResetRaceWorld();
  RaceControlSource source;
  source.poll = PollFlags;
  source.context = this;
  SetRaceControlSource(source);
  SetProcess(ProcessRace);
}

VehicleRace::~VehicleRace() {
  SetRaceControlSource(RaceControlSource{});
  SetProcess(nullptr);
  SetMillisecondSource(nullptr);
  DestroyEngineRuntime(runtime_.get());
  DestroyModelLoader(loader_);
}

void VehicleRace::Step() { CallProcess(); }

}  // namespace brackwind::test
