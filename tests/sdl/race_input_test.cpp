#include <gtest/gtest.h>

#include "sdl/race_input.h"

#include <SDL3/SDL.h>

#include <memory>
#include <set>

#include "input_fixture.h"
#include "sdl/input_bindings.h"

namespace brackwind {
namespace {

using test::VirtualGamepad;

// DirectInput key codes the fake engine's keyboard set uses.
constexpr uint16_t kEscape = 0x01, kReturn = 0x1C, kSpace = 0x39, kF5 = 0x3F, kUp = 0xC8, kLeft = 0xCB,
                   kRight = 0xCD, kDown = 0xD0, kPageUp = 0xC9, kPageDown = 0xD1, kDelete = 0xD3, kEnd = 0xCF,
                   kHome = 0xC7;

// The engine's side of the race controls, as plain values.
struct FakeEngine {
  RaceControlSet sets[kRaceControlSets] = {};
  int32_t deviceType = 0, forceFeedback = 0, humans = 1, pause = 0, pauseChoice = -1, replay = 0, mode = 1,
          sensitivity = 3, started = 1;
  std::vector<int> hud;
  int ghostStarts = 0;
  int musicSkips = 0;

  FakeEngine() {
    // The keyboard set: arrows drive, Escape pauses, Space starts and
    // respawns, the cameras on Delete, End and Page Down.
    const std::pair<int, uint16_t> keys[] = {{0, kLeft},      {1, kRight},    {2, kUp},      {3, kDown},
                                             {4, kPageUp},    {8, kDelete},   {9, kEnd},     {10, kPageDown},
                                             {12, kUp},       {13, kDown},    {14, kReturn}, {15, kEscape},
                                             {16, kSpace}};
    for (const auto& [slot, code] : keys) {
      sets[0][slot][0] = code;
    }
    // The joystick set keeps the keyboard's accelerate and steering keys as
    // second codes.
    sets[2][0][1] = kLeft;
    sets[2][2][1] = kUp;
    sets[2][15][0] = kEscape;
    sets[2][16][0] = kSpace;
    Link();
  }
  ~FakeEngine() { SetRaceEngineLink(nullptr); }

  void Link() {
    static FakeEngine* current = nullptr;
    current = this;
    RaceEngineLink link;
    link.controlSets = sets;
    link.inputDeviceType = &deviceType;
    link.forceFeedback = &forceFeedback;
    link.humanPlayers = &humans;
    link.pauseState = &pause;
    link.pauseChoice = &pauseChoice;
    link.replayState = &replay;
    link.gameMode = &mode;
    link.mouseSensitivity = &sensitivity;
    link.raceStarted = &started;
    link.startGhostRecording = [] { ++current->ghostStarts; };
    link.toggleHudSwitch = [](int which) { current->hud.push_back(which); };
    link.playNextRaceMusic = [] { ++current->musicSkips; };
    SetRaceEngineLink(&link);
  }
};

struct Poll {
  uint32_t flags;
  int32_t steering;
  int32_t throttle;
};

Poll PollWith(std::initializer_list<int> scancodes) {
  std::vector<int32_t> keys(scancodes.begin(), scancodes.end());
  SetScriptedKeys(keys);
  Poll poll{};
  poll.flags = PollRaceControls(&poll.steering, &poll.throttle);
  return poll;
}

GameConfig Preset(const char* name, const char* player2 = "auto") {
  GameConfig config;
  SetIniValue(config, "Controls", "Preset", name);
  SetIniValue(config, "Controls", "Player2", player2);
  return config;
}

class RaceInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartHeadlessInput();
    OverlayMode = 0;
  }
};

TEST_F(RaceInputTest, NeutralWithoutTheService) {
  int32_t steering = 7;
  int32_t throttle = 7;
  EXPECT_EQ(PollRaceControls(&steering, &throttle), 0u);
  EXPECT_EQ(steering, 0);
  EXPECT_EQ(throttle, 0);
  EXPECT_EQ(AcquireRaceGamepad(), 0);
  ReleaseRaceGamepad();
  PlayRumble();
  UpdateSteeringForce(0, 1, 3);
}

TEST_F(RaceInputTest, KeyboardDrivingFlagsAndValues) {
  FakeEngine engine;
  InputBindings service(Preset("Default"));
  Poll p = PollWith({SDL_SCANCODE_UP, SDL_SCANCODE_LEFT});
  EXPECT_EQ(p.flags, 0x0004u | 0x0001u);
  EXPECT_EQ(p.throttle, 80);
  EXPECT_EQ(p.steering, 0);  // keyboard steering is digital: bits only
  EXPECT_EQ(service.raceInput->controlFlags, p.flags);
  p = PollWith({SDL_SCANCODE_PAGEUP, SDL_SCANCODE_DOWN});
  EXPECT_EQ(p.flags, 0x0010u | 0x0008u);
  EXPECT_EQ(p.throttle, -80);
  // Cameras are presses: the first poll only.
  EXPECT_EQ(PollWith({SDL_SCANCODE_DELETE}).flags, 0x0100u);
  EXPECT_EQ(PollWith({SDL_SCANCODE_DELETE}).flags, 0u);
  EXPECT_EQ(PollWith({SDL_SCANCODE_RETURN}).flags, 0x8000u);
  // The demo and the season-winner run steer themselves.
  engine.mode = 4;
  EXPECT_EQ(PollWith({SDL_SCANCODE_LEFT, SDL_SCANCODE_UP}).flags, 0x0004u);
}

TEST_F(RaceInputTest, DoublePressOfStartRequestsRespawn) {
  FakeEngine engine;
  engine.started = 0;
  engine.mode = 2;
  InputBindings service(Preset("Default"));
  RaceInput& race = *service.raceInput;
  // Before the start, the control only starts the race (and the ghost).
  EXPECT_EQ(PollWith({SDL_SCANCODE_SPACE}).flags, 0u);
  EXPECT_EQ(engine.started, 1);
  EXPECT_EQ(engine.ghostStarts, 1);
  EXPECT_EQ(race.lastRespawnPress, 0u);
  PollWith({});

  const auto press = [] {
    PollWith({SDL_SCANCODE_SPACE});
    PollWith({});
  };
  press();
  EXPECT_EQ(race.respawnRequest, 0u);
  for (int i = 0; i < 10; ++i) {
    PollWith({});
  }
  press();  // within 15 polls of the first
  EXPECT_EQ(race.respawnRequest, 1u);
  race.respawnRequest = 0;
  press();  // a third press starts a new pair
  EXPECT_EQ(race.respawnRequest, 0u);
  for (int i = 0; i < 15; ++i) {
    PollWith({});
  }
  press();  // 17 polls later: too slow, a new first press
  EXPECT_EQ(race.respawnRequest, 0u);
  press();
  EXPECT_EQ(race.respawnRequest, 1u);

  // The window's edge: a second press 15 polls after the first counts, 16
  // polls after it starts a new pair.
  for (const int gap : {15, 16}) {
    SCOPED_TRACE(gap);
    race.respawnRequest = 0;
    race.lastRespawnPress = 0;
    press();  // polls n and n + 1
    for (int i = 0; i < gap - 2; ++i) PollWith({});
    press();  // its press is poll n + gap
    EXPECT_EQ(race.respawnRequest, gap <= 15 ? 1u : 0u);
  }

  // Paused, the pair still completes but asks for nothing.
  race.lastRespawnPress = 0;
  race.respawnRequest = 0;
  engine.pause = 1;
  press();
  press();
  EXPECT_EQ(race.respawnRequest, 0u);
}

TEST_F(RaceInputTest, PauseRequestsAndThePauseMenuChoice) {
  FakeEngine engine;
  InputBindings service(Preset("Default"));
  RaceInput& race = *service.raceInput;
  EXPECT_EQ(PollWith({SDL_SCANCODE_ESCAPE}).flags, 0x4000u);
  EXPECT_EQ(race.pauseRequest, 1u);
  race.pauseRequest = 0;

  engine.pause = 2;
  PollWith({});
  EXPECT_EQ(PollWith({SDL_SCANCODE_ESCAPE}).flags, 0x8000u);
  EXPECT_EQ(engine.pauseChoice, 1);
  EXPECT_EQ(race.pauseRequest, 0u);
  engine.pause = 1;
  PollWith({});
  EXPECT_EQ(PollWith({SDL_SCANCODE_ESCAPE}).flags, 0x8000u);
  EXPECT_EQ(engine.pauseChoice, 0);
  // The pause menu moves on presses; nothing drives.
  const Poll p = PollWith({SDL_SCANCODE_DOWN, SDL_SCANCODE_PAGEUP});
  EXPECT_EQ(p.flags, 0x2000u);
  EXPECT_EQ(p.throttle, 0);

  // Replays and the season-winner run take Return as a pause.
  engine.pause = 0;
  engine.replay = 1;
  PollWith({});
  EXPECT_EQ(PollWith({SDL_SCANCODE_RETURN}).flags, 0x4000u);
  engine.replay = 0;
  engine.mode = 5;
  PollWith({});
  EXPECT_EQ(PollWith({SDL_SCANCODE_KP_ENTER}).flags, 0x4000u);
}

TEST_F(RaceInputTest, DisplayKeysAndTheOverlayKey) {
  FakeEngine engine;
  InputBindings service(Preset("Default"));
  PollWith({SDL_SCANCODE_F5, SDL_SCANCODE_F9, SDL_SCANCODE_F12, SDL_SCANCODE_F});
  PollWith({SDL_SCANCODE_F5, SDL_SCANCODE_F9, SDL_SCANCODE_F12, SDL_SCANCODE_F});
  EXPECT_EQ(engine.hud, (std::vector<int>{0, 4}));
  EXPECT_EQ(engine.musicSkips, 1);
  // The F key does nothing in the first 15 polls.
  EXPECT_EQ(OverlayMode, 0);
  while (service.raceInput->frameCount < 15) {
    PollWith({});
  }
  PollWith({SDL_SCANCODE_F});
  EXPECT_EQ(OverlayMode, 1);
  PollWith({SDL_SCANCODE_F});
  EXPECT_EQ(OverlayMode, 1);
  PollWith({});
  PollWith({SDL_SCANCODE_F});
  PollWith({});
  PollWith({SDL_SCANCODE_F});
  EXPECT_EQ(OverlayMode, 0);
}

TEST_F(RaceInputTest, ReplayControls) {
  FakeEngine engine;
  engine.sets[0][21][0] = kHome;
  engine.sets[0][23][0] = 0xD2;  // Insert
  engine.replay = 2;
  InputBindings service(Preset("Default"));
  EXPECT_EQ(PollWith({SDL_SCANCODE_DELETE, SDL_SCANCODE_UP}).flags, 0x0100u);  // cameras, no driving
  EXPECT_EQ(PollWith({SDL_SCANCODE_HOME}).flags, 0x100400u);
  EXPECT_EQ(PollWith({SDL_SCANCODE_INSERT}).flags, 1u << 22);
  EXPECT_EQ(PollWith({SDL_SCANCODE_INSERT}).flags, 1u << 22);  // held, not pressed
  engine.replay = 1;
  PollWith({});
  EXPECT_EQ(PollWith({SDL_SCANCODE_DELETE}).flags, 0u);
}

TEST_F(RaceInputTest, MouseWheelAsAnAnalogueControl) {
  FakeEngine engine;
  engine.deviceType = 3;
  engine.sensitivity = 7;  // 128 raw units for full travel
  engine.sets[3][2][0] = 0x8B00;  // wheel, positive direction
  engine.sets[3][3][0] = 0x8A00;  // wheel, negative direction
  InputBindings service(Preset("Default"));
  const auto wheel = [&](float notches) {
    SDL_Event event{};
    event.type = SDL_EVENT_MOUSE_WHEEL;
    event.wheel.y = notches;
    service.HandleEvent(event);
  };
  wheel(0.25f);  // 30 units: not held, no throttle
  Poll p = PollWith({});
  EXPECT_EQ(p.flags, 0u);
  EXPECT_EQ(p.throttle, 0);
  wheel(0.5f);  // 90 units: held, 90 x 80 / 128
  p = PollWith({});
  EXPECT_EQ(p.flags, 0x4u);
  EXPECT_EQ(p.throttle, 56);
  wheel(2.0f);  // beyond full travel: clamped, and the accumulator with it
  EXPECT_EQ(PollWith({}).throttle, 80);
  EXPECT_EQ(service.raceInput->mouse[service.raceInput->currentMouse].rawWheel, 128);
  wheel(-2.0f);  // down to -112: the negative slot holds
  p = PollWith({});
  EXPECT_EQ(p.flags, 0x8u);
  EXPECT_EQ(p.throttle, 0);
  ResetRaceInput();
  EXPECT_EQ(PollWith({}).flags, 0u);
}

TEST_F(RaceInputTest, AnalogueGamepadThrottleAndSteering) {
  VirtualGamepad pad("Pad One");
  FakeEngine engine;
  engine.deviceType = 2;
  InputBindings service(Preset("Default"));
  EXPECT_EQ(AcquireRaceGamepad(), 2);
  // Slots with an axis binding read as analogue.
  EXPECT_EQ(engine.sets[2][2][0], 0x8000);  // a, righttrigger
  EXPECT_EQ(engine.sets[2][0][0], 0x8000);  // leftx-, dpleft
  EXPECT_EQ(engine.sets[2][4][0], 0x0100);  // x
  EXPECT_EQ(engine.sets[2][16][0], 0x0100);  // back
  EXPECT_EQ(engine.sets[2][2][1], kUp);      // the other codes stay

  pad.SetAxis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 1);  // half travel
  ASSERT_EQ(SDL_GetGamepadAxis(service.gamepads[0], SDL_GAMEPAD_AXIS_RIGHT_TRIGGER), 16384);
  Poll p = PollWith({});
  EXPECT_EQ(p.throttle, 40);
  EXPECT_EQ(p.flags & 0x4u, 0x4u);
  pad.SetTrigger(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0.25);  // about 8192: not held, no throttle
  p = PollWith({});
  EXPECT_EQ(p.throttle, 0);
  EXPECT_EQ(p.flags & 0x4u, 0u);
  pad.SetTrigger(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0.0);
  pad.SetButton(SDL_GAMEPAD_BUTTON_SOUTH, true);
  EXPECT_EQ(PollWith({}).throttle, 80);
  pad.SetButton(SDL_GAMEPAD_BUTTON_SOUTH, false);

  pad.SetAxis(SDL_GAMEPAD_AXIS_LEFTX, -32768);
  p = PollWith({});
  EXPECT_EQ(p.steering, -80);
  EXPECT_EQ(p.flags & 0x3u, 0x1u);
  pad.SetAxis(SDL_GAMEPAD_AXIS_LEFTX, 16384);
  EXPECT_EQ(PollWith({}).steering, 40);
  pad.SetAxis(SDL_GAMEPAD_AXIS_LEFTX, 0);
  // Both directions held: the right one wins.
  pad.SetButton(SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
  pad.SetButton(SDL_GAMEPAD_BUTTON_DPAD_RIGHT, true);
  p = PollWith({});
  EXPECT_EQ(p.steering, 80);
  EXPECT_EQ(p.flags & 0x3u, 0x3u);
  pad.SetButton(SDL_GAMEPAD_BUTTON_DPAD_LEFT, false);
  pad.SetButton(SDL_GAMEPAD_BUTTON_DPAD_RIGHT, false);

  // Two Back presses within the window ask for a respawn.
  for (int i = 0; i < 2; ++i) {
    pad.SetButton(SDL_GAMEPAD_BUTTON_BACK, true);
    PollWith({});
    pad.SetButton(SDL_GAMEPAD_BUTTON_BACK, false);
    PollWith({});
  }
  EXPECT_EQ(service.raceInput->respawnRequest, 1u);

  // The keyboard's second code of an analogue slot gives full travel.
  EXPECT_EQ(PollWith({SDL_SCANCODE_UP}).throttle, 80);
  ReleaseRaceGamepad();
}

TEST_F(RaceInputTest, DigitalAccelerateGivesFullThrottle) {
  VirtualGamepad pad("Pad One");
  FakeEngine engine;
  engine.deviceType = 1;
  InputBindings service(Preset("Kart"));
  ASSERT_EQ(AcquireRaceGamepad(), 1);
  EXPECT_EQ(engine.sets[1][2][0], 0x0100);
  pad.SetButton(SDL_GAMEPAD_BUTTON_EAST, true);
  const Poll p = PollWith({});
  EXPECT_EQ(p.throttle, 80);
  EXPECT_EQ(p.flags & 0x4u, 0x4u);
  ReleaseRaceGamepad();
}

TEST_F(RaceInputTest, SecondPlayersKeyboardDoesNotDriveTheFirst) {
  VirtualGamepad pad("Pad One");
  FakeEngine engine;
  engine.deviceType = 2;
  engine.humans = 2;
  InputBindings service(Preset("Default"));
  ASSERT_EQ(AcquireRaceGamepad(), 2);
  // Player 1 has the gamepad and player 2 the keyboard.
  Poll p = PollWith({SDL_SCANCODE_UP, SDL_SCANCODE_LEFT});
  EXPECT_EQ(p.throttle, 0);
  EXPECT_EQ(p.flags, 0u);
  PollWith({SDL_SCANCODE_F5});
  EXPECT_EQ(engine.hud, (std::vector<int>{0}));
  // With one human the keyboard is player 1's as well.
  engine.humans = 1;
  p = PollWith({SDL_SCANCODE_UP});
  EXPECT_EQ(p.throttle, 80);
  ReleaseRaceGamepad();
}

TEST_F(RaceInputTest, RaceGamepadIsSharedByNestedAcquisitions) {
  FakeEngine engine;
  InputBindings service(Preset("Default"));
  RaceInput& race = *service.raceInput;
  ReleaseRaceGamepad();
  EXPECT_EQ(race.openCount, 0);
  engine.deviceType = 0;
  EXPECT_EQ(AcquireRaceGamepad(), 0);
  EXPECT_EQ(race.openCount, 0);
  engine.deviceType = 2;
  EXPECT_EQ(AcquireRaceGamepad(), 0);  // no gamepad: the keyboard type
  EXPECT_EQ(race.openCount, 0);

  VirtualGamepad pad("Pad One");
  test::PumpGamepadEvents(service);
  EXPECT_EQ(AcquireRaceGamepad(), 2);
  EXPECT_EQ(AcquireRaceGamepad(), 2);
  EXPECT_EQ(race.openCount, 2);
  ASSERT_NE(race.gamepad, nullptr);
  ReleaseRaceGamepad();
  EXPECT_NE(race.gamepad, nullptr);
  ReleaseRaceGamepad();
  EXPECT_EQ(race.gamepad, nullptr);
  EXPECT_EQ(race.openCount, 0);
  // Closing the race's handle leaves the service's own open.
  EXPECT_TRUE(SDL_GamepadConnected(service.gamepads[0]));
  pad.SetButton(SDL_GAMEPAD_BUTTON_SOUTH, true);
  EXPECT_EQ(ActionValue(service.gamepads[0], ControlAction::MenuA), 0x8000);
}

TEST_F(RaceInputTest, ForceFeedbackOnlyWhenAllowed) {
  VirtualGamepad pad("Rumble Pad", /*rumble=*/true);
  FakeEngine engine;
  engine.deviceType = 2;
  InputBindings service(Preset("Default"));
  RaceInput& race = *service.raceInput;

  // Switch off: nothing changes and nothing rumbles.
  ASSERT_EQ(AcquireRaceGamepad(), 2);
  EXPECT_FALSE(race.rumbleCapable);
  SetRumbleDirection(1);
  SetShortRumble();
  PlayRumble();
  UpdateSteeringForce(0, 1, 5);
  EXPECT_EQ(race.joltDirection, -1);
  EXPECT_EQ(race.springLevel, 0);
  EXPECT_EQ(race.springTarget, 10000);
  EXPECT_TRUE(pad.rumbles.empty());
  ReleaseRaceGamepad();

  engine.forceFeedback = 1;
  ASSERT_EQ(AcquireRaceGamepad(), 2);
  EXPECT_TRUE(race.rumbleCapable);  // the gamepad's rumble, no haptic effects
  EXPECT_EQ(race.springEffect, -1);
  PlayRumble();
  SetRumbleDirection(1);
  PlayRumble();
  EXPECT_EQ(pad.rumbles, (std::vector<VirtualGamepad::Rumble>{{0xFFFF, 0x8000}, {0x8000, 0xFFFF}}));

  // The spring level rises toward its target and falls toward the floor.
  UpdateSteeringForce(0, 1, 0);  // target 8000
  EXPECT_EQ(race.springTarget, 8000);
  EXPECT_EQ(race.springLevel, 1000);
  EXPECT_EQ(race.spring.condition.right_coeff[0], 3276);
  for (int i = 0; i < 10; ++i) {
    UpdateSteeringForce(0, 1, 0);
  }
  EXPECT_EQ(race.springLevel, 8000);
  UpdateSteeringForce(1, 1, 0);
  EXPECT_EQ(race.springLevel, 7000);
  for (int i = 0; i < 10; ++i) {
    UpdateSteeringForce(1, 1, 0);
  }
  EXPECT_EQ(race.springLevel, 2000);
  EXPECT_EQ(race.spring.condition.left_coeff[0], 6553);
  // Let go, then engaged again: a longer jolt follows.
  UpdateSteeringForce(0, 0, 0);
  EXPECT_TRUE(race.springStopped);
  UpdateSteeringForce(0, 1, 0);
  EXPECT_FALSE(race.springStopped);
  EXPECT_EQ(race.joltDuration, 250000);
  SetShortRumble();
  EXPECT_EQ(race.joltDuration, 125000);

  // Not during a replay.
  engine.replay = 1;
  SetRumbleDirection(-1);
  EXPECT_EQ(race.joltDirection, 1);
  ReleaseRaceGamepad();
  EXPECT_FALSE(race.rumbleCapable);
}

TEST_F(RaceInputTest, SecondPlayersPadInARaceFollowsHotPlug) {
  VirtualGamepad first("Pad One");
  FakeEngine engine;
  engine.humans = 2;
  InputBindings service(Preset("Default"));
  std::array<ControllerPad, 4> pads;
  // Player 2 starts on the keyboard, read through the engine's keyboard set.
  SetScriptedKeys(std::vector<int32_t>{SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_END});
  ReadPlayerPads(pads, 2, true);
  EXPECT_EQ(pads[1], (ControllerPad{0x8000 | 0x4000 | 0x0002, -80, 0, 1, 0}));
  SetScriptedKeys(std::vector<int32_t>{SDL_SCANCODE_PAGEUP, SDL_SCANCODE_ESCAPE});
  ReadPlayerPads(pads, 2, true);
  EXPECT_EQ(pads[1], (ControllerPad{0x8000 | 0x1000, 0, -80, 1, 0}));

  // A second gamepad arrives mid-race and becomes player 2's.
  VirtualGamepad second("Pad Two");
  test::PumpGamepadEvents(service);
  ASSERT_EQ(service.gamepads.size(), 2u);
  second.SetButton(SDL_GAMEPAD_BUTTON_WEST, true);  // reverse
  second.SetButton(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
  second.SetAxis(SDL_GAMEPAD_AXIS_LEFTX, 32767);
  SetScriptedKeys({});
  ReadPlayerPads(pads, 2, true);
  EXPECT_EQ(pads[1], (ControllerPad{0x8000 | 0x0010, 79, -80, 1, 0}));
  // Player 1's pad still comes from player 1's devices.
  EXPECT_EQ(pads[0].buttons, 0);
  EXPECT_EQ(pads[0].connected, 1);
}

TEST_F(RaceInputTest, KeyCodeTable) {
  const std::pair<int, SDL_Scancode> rows[] = {
      {0x01, SDL_SCANCODE_ESCAPE},  {0x02, SDL_SCANCODE_1},          {0x0B, SDL_SCANCODE_0},
      {0x1C, SDL_SCANCODE_RETURN},  {0x1D, SDL_SCANCODE_LCTRL},      {0x29, SDL_SCANCODE_GRAVE},
      {0x2B, SDL_SCANCODE_BACKSLASH}, {0x39, SDL_SCANCODE_SPACE},    {0x3B, SDL_SCANCODE_F1},
      {0x44, SDL_SCANCODE_F10},     {0x45, SDL_SCANCODE_NUMLOCKCLEAR}, {0x4A, SDL_SCANCODE_KP_MINUS},
      {0x53, SDL_SCANCODE_KP_PERIOD}, {0x56, SDL_SCANCODE_NONUSBACKSLASH}, {0x57, SDL_SCANCODE_F11},
      {0x58, SDL_SCANCODE_F12},     {0x9C, SDL_SCANCODE_KP_ENTER},   {0xB7, SDL_SCANCODE_PRINTSCREEN},
      {0xC5, SDL_SCANCODE_PAUSE},   {0xC8, SDL_SCANCODE_UP},         {0xDD, SDL_SCANCODE_APPLICATION},
      {0x00, SDL_SCANCODE_UNKNOWN}, {0x54, SDL_SCANCODE_UNKNOWN},    {0x59, SDL_SCANCODE_UNKNOWN},
      {0xFF, SDL_SCANCODE_UNKNOWN}, {-1, SDL_SCANCODE_UNKNOWN},      {256, SDL_SCANCODE_UNKNOWN},
  };
  for (const auto& [code, scancode] : rows) {
    EXPECT_EQ(KeyCodeToScancode(code), scancode) << code;
  }
  std::set<SDL_Scancode> seen;
  int mapped = 0;
  for (int code = 0; code < 256; ++code) {
    if (const SDL_Scancode s = KeyCodeToScancode(code); s != SDL_SCANCODE_UNKNOWN) {
      ++mapped;
      EXPECT_TRUE(seen.insert(s).second) << "code " << code << " repeats a key";
    }
  }
  EXPECT_EQ(mapped, 105);
}

TEST_F(RaceInputTest, MillisecondClockSurvivesTheProductWrap) {
  constexpr uint64_t kNanoseconds = 1'000'000'000;
  // The counter at which counter x 1000 leaves 64 bits: some 213 days.
  constexpr uint64_t kWrap = UINT64_MAX / 1000;
  const uint64_t start = kWrap - 2 * kNanoseconds;
  EXPECT_EQ(MillisecondsBetween(start, start + 3 * kNanoseconds, kNanoseconds), 3000);
  EXPECT_EQ(MillisecondsBetween(start, kWrap + 1, kNanoseconds), 2000);
  // A microsecond counter and the 32-bit wrap of the result.
  EXPECT_EQ(MillisecondsBetween(0, (uint64_t{1} << 32) * 1000 + 5000, 1'000'000), 5);
  EXPECT_EQ(MillisecondsBetween(5, 6, 0), 0);
  const int32_t a = MillisecondClock();
  SDL_Delay(5);
  const int32_t b = MillisecondClock();
  EXPECT_GE(a, 0);
  EXPECT_GE(b - a, 4);
}

}  // namespace
}  // namespace brackwind
