// The engine's race, wired to the shell's race input as the program wires
// it: keys pressed through the shell's own keyboard layer reach the engine's
// heads-up display, race music and ghost recorder.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine_config.h"
#include "engine/engine_runtime.h"
#include "engine/ghost_record.h"
#include "engine/hud_layout.h"
#include "engine/hud_race.h"
#include "engine/race_console.h"
#include "engine/race_globals.h"
#include "engine/race_process.h"
#include "engine/vehicle_pad.h"
#include "engine/vehicle.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/vehicle_sound.h"
#include "sdl/input_bindings.h"
#include "sdl/input_fixture.h"
#include "sdl/race_input.h"

namespace brackwind {
namespace {

int shellRaceMusicSkips = 0;

class ShellRaceInputSession : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool started = [] {
      SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
      return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
    }();
    ASSERT_TRUE(started) << SDL_GetError();
    runtime_ = std::make_unique<EngineRuntime>();  // holds the race-started flag
    savedConfig_ = engineConfig;
    savedRace_ = race;
    savedSwitches_ = hudSwitches;
    savedList_ = hudFrame.lapListOn;
    engineConfig.controlSets = {};
    engineConfig.controlSets[0].slots[16][0] = 0x39;  // Space starts the race
    engineConfig.inputDeviceType = 0;
    race = RaceGlobals{};
    race.humanPlayers = 1;
    race.gameMode = 2;  // time trial: the start control begins the ghost recording
    *GetRaceStartedFlag() = 0;
    ResetGhostRecording();
    hudSwitches = HudSwitches{};
    hudFrame.lapListOn = true;
    shellRaceMusicSkips = 0;
    raceMusicHooks.playNext = [] { ++shellRaceMusicSkips; };
    ConnectShellRaceInput();
  }
  void TearDown() override {
    SetScriptedKeys({});
    DisconnectShellRaceInput();
    raceMusicHooks.playNext = nullptr;
    ResetGhostRecording();
    *GetRaceStartedFlag() = 0;
    engineConfig = savedConfig_;
    race = savedRace_;
    hudSwitches = savedSwitches_;
    hudFrame.lapListOn = savedList_;
    runtime_.reset();
  }
  // One race frame's controller read with these keys held.
  static void Frame(std::vector<int32_t> keys) {
    SetScriptedKeys(keys);
    ConsolePad records[2] = {};
    ReadControllerPad(records);
  }
  static std::array<bool, 5> Switches() {
    return {hudSwitches.showLaps, hudSwitches.showTimes, hudFrame.lapListOn, hudSwitches.showSpeed,
            hudSwitches.showPlace};
  }

 private:
  std::unique_ptr<EngineRuntime> runtime_;
  EngineConfig savedConfig_;
  RaceGlobals savedRace_;
  HudSwitches savedSwitches_;
  bool savedList_ = true;
};

TEST_F(ShellRaceInputSession, StartKeyBeginsTheGhostAndFunctionKeysReachTheEngine) {
  InputBindings bindings{GameConfig{}};  // the shell's input layer and its race input
  ASSERT_NE(bindings.raceInput, nullptr);
  Frame({});
  EXPECT_EQ(IsGhostRecording(), 0);
  // The display keys do nothing before the start.
  Frame({SDL_SCANCODE_F5});
  Frame({});
  EXPECT_EQ(Switches(), (std::array<bool, 5>{HudSwitches{}.showLaps, HudSwitches{}.showTimes, true,
                                             HudSwitches{}.showSpeed, HudSwitches{}.showPlace}));
  Frame({SDL_SCANCODE_SPACE});
  EXPECT_EQ(*GetRaceStartedFlag(), 1);
  EXPECT_EQ(IsGhostRecording(), 1);
  Frame({});

  const SDL_Scancode keys[5] = {SDL_SCANCODE_F5, SDL_SCANCODE_F6, SDL_SCANCODE_F7, SDL_SCANCODE_F8,
                                SDL_SCANCODE_F9};
  for (int which = 0; which < 5; ++which) {
    SCOPED_TRACE(which);
    const std::array<bool, 5> before = Switches();
    Frame({keys[which]});
    Frame({keys[which]});  // held: one toggle per press
    Frame({});
    const std::array<bool, 5> after = Switches();
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(after[k], before[k] != (static_cast<int>(k) == which)) << k;
  }
  EXPECT_EQ(shellRaceMusicSkips, 0);
  Frame({SDL_SCANCODE_F12});
  Frame({SDL_SCANCODE_F12});
  Frame({});
  EXPECT_EQ(shellRaceMusicSkips, 1);
}

TEST_F(ShellRaceInputSession, OutsideTimeTrialTheStartKeyRecordsNoGhost) {
  race.gameMode = 1;
  InputBindings bindings{GameConfig{}};
  Frame({});
  Frame({SDL_SCANCODE_SPACE});
  EXPECT_EQ(*GetRaceStartedFlag(), 1);
  EXPECT_EQ(IsGhostRecording(), 0);
}

// A wheel or joystick race takes the gamepad again at its load, and the
// weight that follows player 1's car shakes it.
TEST_F(ShellRaceInputSession, RaceLoadTakesTheGamepadAndTheCarsJoltRumblesIt) {
  test::VirtualGamepad pad("Rumble Pad", /*rumble=*/true);
  SDL_InitSubSystem(SDL_INIT_HAPTIC);
  InputBindings bindings{GameConfig{}};
  engineConfig.inputDeviceType = 2;
  engineConfig.forceFeedback = 1;
  race.gameMode = 1;
  StartRaceAudio();
  EXPECT_EQ(engineConfig.inputDeviceType, 2);
  ASSERT_NE(bindings.raceInput->gamepad, nullptr);
  EXPECT_TRUE(bindings.raceInput->rumbleCapable);

  auto car = std::make_unique<Vehicle>();
  PadState padState{};
  car->pad = &padState;
  for (int i = 0; i < 16; i += 5) car->worldMatrix[i] = 1.0f;
  const float far[3] = {40.0f, 0.0f, 0.0f};
  std::memcpy(car->rumbleWeight, far, sizeof far);
  car->vehicleIndex = 1;  // another car's jolt shakes nobody's controller
  UpdatePlayerVehicle(*car);
  EXPECT_GT(car->rumbleStrength, 0.0f);
  EXPECT_TRUE(pad.rumbles.empty());
  car->vehicleIndex = 0;
  std::memcpy(car->rumbleWeight, far, sizeof far);
  std::memset(car->rumblePull, 0, sizeof car->rumblePull);
  std::memset(car->rumbleVelocity, 0, sizeof car->rumbleVelocity);
  UpdatePlayerVehicle(*car);
  EXPECT_GT(car->rumbleStrength, 0.0f);
  EXPECT_EQ(pad.rumbles.size(), 1u);
  ReleaseRaceGamepad();
}

// The race step pulls the steering spring toward player 1's car through
// the shell's race input: it builds up while the rear wheels grip, eases
// while the rear slides, lets go while neither rear wheel touches the
// ground, and takes hold again with a jolt. The race's end lets the gamepad
// go, and the steps after it move the spring no more.
TEST_F(ShellRaceInputSession, TheRaceStepFeedsTheSteeringSpringUntilTheRaceEnds) {
  test::VirtualGamepad pad("Wheel Pad", /*rumble=*/true);
  SDL_InitSubSystem(SDL_INIT_HAPTIC);
  InputBindings bindings{GameConfig{}};
  RaceInput& input = *bindings.raceInput;
  engineConfig.inputDeviceType = 2;
  engineConfig.forceFeedback = 1;
  race.gameMode = 1;
  StartRaceAudio();  // the race load takes the gamepad
  ASSERT_TRUE(input.rumbleCapable);
  const int32_t start = input.springLevel;

  const auto savedCar = std::make_unique<Vehicle>(vehicles[0]);
  Vehicle& car = vehicles[0];
  car.wheels[kWheelRearRight].contactCount = 0;
  car.wheels[kWheelRearLeft].contactCount = 2;
  car.chassis.skidFlag = 0;
  car.tyreSetting = 0;  // the spring's target: 8000 of 10000
  race.dataLoaded = 1;
  race.vehicleCount = 0;  // no driver to move: the car keeps its state
  raceStepHooks.shutDownRaceSession = [] { ReleaseRaceGamepad(); };  // as the race session's end does
  SetProcess(ProcessRace);
  auto steps = [](int n) {
    for (int i = 0; i < n; ++i) CallProcess();
  };
  steps(1);
  EXPECT_FALSE(input.springStopped);
  EXPECT_EQ(input.springLevel, std::min(start + 1000, 8000));
  steps(10);
  EXPECT_EQ(input.springLevel, 8000);
  EXPECT_EQ(input.spring.condition.left_coeff[0], 8000 * 0x7FFF / 10000);
  car.chassis.skidFlag = 128;  // the rear slides
  steps(2);
  EXPECT_EQ(input.springLevel, 6000);
  car.chassis.skidFlag = 0;
  car.wheels[kWheelRearLeft].contactCount = 0;  // both rear wheels in the air
  input.joltDuration = 125000;
  steps(1);
  EXPECT_TRUE(input.springStopped);
  car.wheels[kWheelRearRight].contactCount = 1;
  steps(1);
  EXPECT_FALSE(input.springStopped);
  EXPECT_EQ(input.joltDuration, 250000);
  EXPECT_EQ(input.springLevel, 7000);

  // The race ends: its last step hands over to the quit, which shuts the
  // session down and lets the gamepad go.
  SetProcess(ProcessRaceQuit);
  steps(1);
  EXPECT_EQ(input.gamepad, nullptr);
  EXPECT_FALSE(input.rumbleCapable);
  SetProcess(ProcessRace);
  steps(3);
  EXPECT_EQ(input.springLevel, 7000);

  SetProcess(nullptr);
  raceStepHooks.shutDownRaceSession = nullptr;
  vehicles[0] = *savedCar;
}

}  // namespace
}  // namespace brackwind
