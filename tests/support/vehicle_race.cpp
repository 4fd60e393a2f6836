#include <gtest/gtest.h>

#include "support/vehicle_race.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/camera_vehicle.h"
#include "engine/engine_math.h"
#include "engine/ground_query.h"
#include "engine/race_console.h"
#include "engine/ghost_record.h"
#include "engine/race_driver.h"
#include "engine/race_end.h"
#include "engine/race_load.h"
#include "engine/race_phase.h"
#include "engine/race_process.h"
#include "engine/race_snapshot.h"
#include "engine/track.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/world_fog.h"
#include "engine/world_step.h"

namespace brackwind::test {

namespace {

std::uint32_t PollFlags(void* context, std::int32_t* steering, std::int32_t* throttle) {
  *steering = 0;
  *throttle = 0;
  return static_cast<VehicleRace*>(context)->flags;
}

}  // namespace

// A model-lights file as the converter rebuilds it (big-endian, offsets
// from its start): one vertex animated from x = 0 at time 0 to x = 1000 at
// time 2, looping as stored (the race load makes it play once).
bool ReadModelLightsFixture(const char* name, std::uint8_t* out, std::size_t capacity) {
  if (std::string_view(name) != "misc\\modelLights.blob" || capacity < 0xC0) return false;
  std::memset(out, 0, 0xC0);
  const auto put32 = [out](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  const auto put16 = [out](std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
  };
  const auto putFloat = [&put32](std::size_t at, float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(at, v);
  };
  put32(0x04, 0x10);  // the animation list
  put32(0x10, 1);
  put32(0x14, 0x20);
  put32(0x20, 1);     // one vertex
  put32(0x24, 0x80);  // its console vertex, converted on loading
  put32(0x2C, 2);     // two keys
  put16(0x30, 1);     // looping as stored
  putFloat(0x34, 0.0f);
  putFloat(0x38, 2.0f);
  put32(0x40, 0xA0);
  put32(0x44, 0xB0);
  putFloat(0xA0, 0.0f);
  putFloat(0xB0, 2.0f);
  put16(0xB4, 1000);
  return true;
}

namespace {
const std::vector<std::uint8_t>* raceLoadTrackBytes = nullptr;
}  // namespace

void LoadTrackAsTheRaceDoes(const std::vector<std::uint8_t>& bytes, std::int32_t number) {
  race.trackNumber = number;
  raceLoadTrackBytes = &bytes;
  const RaceLoadHooks saved = raceLoadHooks;
  raceLoadHooks.loadTrack = [](std::int32_t loaded) {
    const auto error = LoadTrackImage(*raceLoadTrackBytes, loaded);
    if (error) ADD_FAILURE() << *error;
  };
  LoadRaceTrack();
  raceLoadHooks = saved;
  raceLoadTrackBytes = nullptr;
}

void LoadLoopArenaTrack(std::int32_t number) {
  ASSERT_FALSE(LoadTrackImage(BuildArenaTrack(LoopArena()), number).has_value());
}

void LoadFixtureCarInSlot(Vehicle& v, std::int32_t slot, std::int32_t) {
  static const std::vector<std::uint8_t> bytes = BuildCarFile().bytes;
  ASSERT_FALSE(LoadCarImage(carSlots[slot], bytes).has_value());
  ResetVehicle(v);
}

VehicleRace::VehicleRace(const VehicleRaceOptions& o) {
  if (o.loader != nullptr) {
    loader_ = o.loader;
    ownLoader_ = false;
    ResetModelLoader();
  } else {
    CreateModelLoader(&loader_);
  }
  runtime_ = std::make_unique<EngineRuntime>();
  try {
    Start(o);
  } catch (...) {
    // A file the race load refuses (an engine error) leaves nothing behind.
    Finish();
    throw;
  }
}

void VehicleRace::Start(const VehicleRaceOptions& o) {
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
  // The track as the race load loads it: the ground cache, the specials and
  // the time table follow.
  LoadTrackAsTheRaceDoes(o.trackBytes.empty() ? BuildArenaTrack(o.arena) : o.trackBytes, o.trackNumber);
  stepParity = 0;
  const std::vector<std::uint8_t> carBytes = o.carBytes.empty() ? BuildCarFile(o.car).bytes : o.carBytes;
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
    if (auto error = LoadCarImage(carSlots[i], carBytes)) {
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
  // What the race load leaves for the race rules: the phases, the laps'
  // records, no replay, the picture open and every step one 1/30 s step.
  ResetRaceEnd();
  raceEnd.fixedStep = 1;
  raceLoad.raceResultReady = 0;
  racePhases = RacePhaseState{};
  ResetRacePhases();
  if (!o.countdown) {
    // What the start sequence would have left: the race under way and the
    // players' arcade clocks at the track's starting time.
    racePhases.phaseRow = 4;
    racePhases.racePhase = 4;
    if (race.gameMode == kModeArcade || race.gameMode == kModeAllDriven) {
      for (int i = 0; i < race.humanPlayers && i < o.vehicles; ++i) {
        vehicles[i].timeLeft = StartingTime(vehicles[i].chassis.carClass);
      }
    }
  }
  lapRecords = LapRecordState{};
  ResetGhostRecording();
  ResetGhostPlayback();
  SetWipeLevel(1.0f);
  StartWipe(1.0f, 0.2f);
  EndRenderSnapshots();
  ResetRenderSnapshots();
  ResetRaceWorld();
  RaceControlSource source;
  source.poll = PollFlags;
  source.context = this;
  SetRaceControlSource(source);
  SetProcess(ProcessRace);
}

VehicleRace::~VehicleRace() { Finish(); }

void VehicleRace::Finish() {
  SetRaceControlSource(RaceControlSource{});
  SetProcess(nullptr);
  SetMillisecondSource(nullptr);
  DestroyEngineRuntime(runtime_.get());
  if (ownLoader_) DestroyModelLoader(loader_);
}

// One step as the race session takes it: the engine's step, then the
// wipe and the audio fade that the host moves on.
void VehicleRace::Step() {
  CallProcess();
  UpdateFades();
}

}  // namespace brackwind::test
