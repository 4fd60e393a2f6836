/*
 * Turns the program's race input into the console controller records that the engine reads.
 * ConnectShellRaceInput hands pointers to the engine's own variables to the race input and
 * installs the Shell functions as the control source. PollControllers then asks ReadControllerPad
 * to fill both records from that source and updates the pad states from them.
 * DisconnectShellRaceInput empties the source again, and the users of its function pointers test
 * them for null first.
 */
#include "engine/race_console.h"

#include "engine/engine_config.h"
#include "engine/engine_runtime.h"
#include "engine/ghost_record.h"
#include "engine/hud_layout.h"
#include "engine/hud_pause_menu.h"
#include "engine/hud_race.h"
#include "engine/vehicle_control.h"
#include "sdl/input_bindings.h"
#include "sdl/race_input.h"

namespace brackwind {

std::uint64_t engineClock = 0;

std::uint64_t GetEngineTime() {
  // The clock moves before it is returned, so the first call yields 1562500, not 0. Calling twice
  // in one step moves the time by two steps.
  engineClock += kEngineTicksPerStep;
  return engineClock;
}

std::int32_t controllerBusy = 0;
std::int32_t controllerDataValid = 0;

void InitControllers() {
  controllerBusy = 0;
  controllerDataValid = 0;
  for (ConsolePad& pad : consolePads) pad = ConsolePad{};
}
std::int32_t mouseSensitivity = 3;

namespace {
RaceControlSource source;

std::uint32_t ShellPoll(void*, std::int32_t* steering, std::int32_t* throttle) {
  const std::uint32_t flags = PollRaceControls(steering, throttle);
  // The pause key's request goes to the pause menu, which clears it when it
  // acts on it.
  if (RaceInput* input = GetRaceInput(); input != nullptr && input->pauseRequest != 0) {
    // Cleared on hand-over; left set, it would raise the menu's request again at every poll.
    input->pauseRequest = 0;
    pauseMenu.pauseRequest = 1;
  }
  return flags;
}
bool ShellSecondPad(void*, std::uint16_t* buttons, std::int8_t* stickX, std::int8_t* stickY) {
  return GetScriptedPad(buttons, stickX, stickY);
}
std::uint32_t ShellControlCode(void*, int action) {
  // An action outside 0..27 gets code 0, which RaceActionIsAnalogue takes as not analogue.
  if (action < 0 || action >= 28) return 0;
  const std::int32_t type = engineConfig.inputDeviceType;
  // A device type without a control set of its own falls back to set 0.
  const std::int32_t device = type >= 0 && type < kControlSets ? type : 0;
  return engineConfig.controlSets[static_cast<std::size_t>(device)].slots[static_cast<std::size_t>(action)][0];
}
}  // namespace

RaceMusicHooks raceMusicHooks;

void ToggleHudSwitch(int which) {
  switch (which) {
    case 0: hudSwitches.showLaps = !hudSwitches.showLaps; break;
    case 1: hudSwitches.showTimes = !hudSwitches.showTimes; break;
    // This switch sits in hudFrame, apart from the other four in hudSwitches.
    case 2: hudFrame.lapListOn = !hudFrame.lapListOn; break;
    case 3: hudSwitches.showSpeed = !hudSwitches.showSpeed; break;
    case 4: hudSwitches.showPlace = !hudSwitches.showPlace; break;
    default: break;
  }
}

void ConnectShellRaceInput() {
  RaceEngineLink link;
  // The control sets, the device and the force-feedback switch are the
  // engine configuration's: the race reads what the configuration holds.
  static_assert(sizeof(ControlSet) == sizeof(RaceControlSet));
  // The race input gets the engine's own sets through this cast, not a copy, so a field changed in
  // one of the two structs must change in the other too.
  link.controlSets = reinterpret_cast<RaceControlSet*>(engineConfig.controlSets.data());
  link.inputDeviceType = &engineConfig.inputDeviceType;
  link.forceFeedback = &engineConfig.forceFeedback;
  link.humanPlayers = &race.humanPlayers;
  link.pauseState = &race.pauseWord;
  link.pauseChoice = &pauseMenu.choice;  // a keyboard pause in the menu picks its row
  link.replayState = &race.replayState;
  link.gameMode = &race.gameMode;
  link.mouseSensitivity = &mouseSensitivity;
  link.raceStarted = GetRaceStartedFlag();
  link.startGhostRecording = [] { EnableGhostRecording(); };
  link.toggleHudSwitch = ToggleHudSwitch;
  // The hook is looked up at each key press, so the race services may install or replace it after
  // this link is made.
  link.playNextRaceMusic = [] {
    if (raceMusicHooks.playNext != nullptr) raceMusicHooks.playNext();
  };
  SetRaceEngineLink(&link);
  // The weight that follows player 1's car shakes the player's controller
  // (the race input's jolt has one strength; force feedback decides whether
  // it plays at all).
  SetRumbleSink([](int vehicle, float) {
    // Other vehicles' jolts are dropped, and the strength is ignored.
    if (vehicle == 0) PlayRumble();
  });
  // The context stays null because the three Shell functions do not use it.
  RaceControlSource shell;
  shell.poll = ShellPoll;
  shell.scriptedPad = ShellSecondPad;
  shell.controlCode = ShellControlCode;
  SetRaceControlSource(shell);
}

void DisconnectShellRaceInput() {
  SetRumbleSink(nullptr);
  SetRaceEngineLink(nullptr);
  SetRaceControlSource(RaceControlSource{});
}

// The struct is stored by value and may go out of scope at the caller, but what its context points
// to must live as long as the source is set.
void SetRaceControlSource(const RaceControlSource& s) { source = s; }
const RaceControlSource& GetRaceControlSource() { return source; }

std::int32_t MessageQueueStub(void*, void*, std::int32_t) { return 1; }

bool ReadControllerPad(ConsolePad records[2]) {
  std::int32_t steering = 0;
  std::int32_t throttle = 0;
  const std::uint32_t flags = source.poll != nullptr ? source.poll(source.context, &steering, &throttle) : 0;
  raceInputFlags = flags;  // the pause menu and the control events read the same word
  // Only the low byte is kept and read as signed: 127 stays 127, while 200 becomes -56.
  records[0].stickX = static_cast<std::int8_t>(steering & 0xFF);
  records[0].stickY = static_cast<std::int8_t>(throttle & 0xFF);
  struct Map {
    std::uint32_t flag;
    std::uint16_t buttons;
  };
  // Flags add up: left together with brake gives kLeft | kB. Both accelerate flags press kA and
  // differ in the direction that goes with it.
  static constexpr Map kMap[] = {{race_input::kAccelerateDown, console::kA | console::kDown},
                                 {race_input::kAccelerateUp, console::kA | console::kUp},
                                 {race_input::kLeft, console::kLeft},
                                 {race_input::kRight, console::kRight},
                                 {race_input::kBrake, console::kB},
                                 {race_input::kCameraUp, console::kCUp},
                                 {race_input::kCameraLeft, console::kCLeft},
                                 {race_input::kCameraDown, console::kCDown},
                                 {race_input::kPause, console::kStart},
                                 {race_input::kGearUp, console::kR},
                                 {race_input::kGearDown, console::kL}};
  // The records are reused from poll to poll, so the old buttons must go before new ones are added
  // with OR.
  records[0].buttons = 0;
  for (const Map& m : kMap) {
    if ((flags & m.flag) != 0) records[0].buttons = static_cast<std::uint16_t>(records[0].buttons | m.buttons);
  }
  // These stay zero when the source has no second-pad function, so the absent pad's record holds
  // no stale input.
  std::uint16_t buttons = 0;
  std::int8_t x = 0;
  std::int8_t y = 0;
  const bool second = source.scriptedPad != nullptr && source.scriptedPad(source.context, &buttons, &x, &y);
  records[1].buttons = buttons;
  records[1].stickX = x;
  records[1].stickY = y;
  records[1].error = second ? 0 : console::kNoController;
  return second;
}

bool RaceActionIsAnalogue(int action) {
  return source.controlCode != nullptr && (source.controlCode(source.context, action) & 0x8000u) != 0;
}

// The whole read happens inside this call, so on return the data is valid and the busy flag is 0
// again.
void PollControllers() {
  if (controllerBusy == 0) {
    controllerBusy = 1;
    controllerDataValid = 0;
    MessageQueueStub(nullptr, nullptr, 0);
  }
  MessageQueueStub(nullptr, nullptr, 0);
  ReadControllerPad(consolePads);
  controllerDataValid = 1;
  controllerBusy = 0;
  for (int p = 0; p < 2; ++p) {
    PadState* pad = &padStates[p];
    if (pad->status == nullptr) ResetPadState(pad);  // a race set up without its pads
    const bool ghost = race.gameMode == kModeTimeAttack && pad->playback != nullptr && pad->playLimit >= 9;
    // With one player and no replay, pad 1 skips the update and keeps its state, although its
    // console record was refreshed above.
    if (p == 0 || race.humanPlayers == 2 || ghost) {
      UpdatePadState(pad);
      MaskConsumedButtons(pad);
    }
  }
}

}  // namespace brackwind
