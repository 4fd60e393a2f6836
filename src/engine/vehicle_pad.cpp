/*
 * Turns a console controller read-out into the engine's button bits and steering value, and
 * records or replays them as a stream of byte pairs. UpdatePadState rebuilds the buttons from
 * nothing, lets a recording or playback act on them, and only then scales the steering, so a
 * replayed steering byte goes the same way as a live one. ConsumeButtons takes a press out of the
 * current step, and MaskConsumedButtons, run after the next update, keeps it out for as long as
 * the button is held.
 */
#include "engine/vehicle_pad.h"

#include "engine/race_console.h"
#include "engine/race_process.h"

namespace brackwind {

PadState padStates[kMaxVehicles];
ConsolePad consolePads[kMaxVehicles];

namespace {

float Clamped(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

// A stick at 70 already gives full steering; larger values are clamped.
constexpr float kStickScale = 0.014285714f;  // 1 / 70

// Bytes are stored in time attack alone, but the index moves on in other modes too. While paused
// it stands still and the same pair is overwritten. Accelerate with gear up is stored as 0x11.
void RecordInto(PadState* pad, int slot) {
  if (pad->recIndex[slot] >= pad->recLimit[slot]) return;
  if (race.gameMode == kModeTimeAttack && pad->recIndex[slot] + 1 < pad->recLimit[slot]) {
    pad->recording[slot][pad->recIndex[slot]] = static_cast<std::uint8_t>(pad->steerByte);
    pad->recording[slot][pad->recIndex[slot] + 1] = static_cast<std::uint8_t>((pad->buttons & pad::kRecorded) >> 16);
  }
  if (race.pauseWord == 0) pad->recIndex[slot] += 2;
}

}  // namespace

bool PadsInRace() { return IsProcess(ProcessRace); }

// The pad must be an element of padStates, since its index is its distance from the array's start.
void ResetPadState(PadState* pad) {
  pad->recording[0] = pad->recording[1] = nullptr;
  pad->playback = nullptr;
  pad->index = static_cast<std::int32_t>(pad - padStates);
  pad->status = &consolePads[pad->index];
}

const float* UpdatePadState(PadState* pad) {
  ConsolePad& status = *pad->status;
  if (status.error != 0) {
    // Other errors also blank the input but do not count as an unplugged controller.
    pad->disconnected = status.error == console::kNoController ? 1u : 0u;
    status.stickX = 0;
    status.stickY = 0;
    status.buttons = 0;
  } else {
    pad->disconnected = 0;
  }
  struct Map {
    std::uint16_t console;
    std::uint32_t engine;
  };
  static constexpr Map kMap[] = {{console::kUp, pad::kUp},       {console::kDown, pad::kDown},
                                 {console::kLeft, pad::kLeft},   {console::kRight, pad::kRight},
                                 {console::kA, pad::kA},         {console::kB, pad::kB},
                                 {console::kL, pad::kL},         {console::kR, pad::kR},
                                 {console::kZ, pad::kZ},         {console::kStart, pad::kStart},
                                 {console::kCUp, pad::kCUp},     {console::kCRight, pad::kCRight},
                                 {console::kCDown, pad::kCDown}, {console::kCLeft, pad::kCLeft}};
  pad->buttons = 0;
  for (const Map& m : kMap) {
    if ((status.buttons & m.console) != 0) pad->buttons |= m.engine;
  }
  if (PadsInRace()) {
    if ((status.buttons & console::kL) != 0) pad->buttons |= pad::kGearDown;
    if ((status.buttons & console::kR) != 0) pad->buttons |= pad::kGearUp;
    const bool analogue = RaceActionIsAnalogue(0) || RaceActionIsAnalogue(3);
    // Pads other than the first may steer by stick even when the actions are digital; their
    // direction buttons take over when the stick is centred.
    if (analogue || (pad->index != 0 && status.stickX != 0)) {
      pad->steerByte = status.stickX;
    } else {
      const bool left = (status.buttons & console::kLeft) != 0;
      const bool right = (status.buttons & console::kRight) != 0;
      // Left and right together cancel out. 80 lies beyond the stick scale's 70, so a button
      // steers fully.
      pad->steerByte = static_cast<std::int8_t>(left == right ? 0 : (left ? -80 : 80));
    }
    if ((status.buttons & console::kA) != 0) {
      pad->buttons |= pad::kAccelerate;
      if (status.stickY < -64) pad->buttons |= pad::kReverse;
    }
    if ((status.buttons & console::kB) != 0) {
      // Depends on the accelerate bit set just above, so A has to be handled before B.
      pad->buttons |= (pad->buttons & pad::kAccelerate) != 0 ? pad::kAccelerateBrake : pad::kBrake;
    }
    if ((status.buttons & console::kCUp) != 0) pad->buttons |= pad::kInCarView;
    if ((status.buttons & console::kCDown) != 0) pad->buttons |= pad::kChaseView;
    if ((status.buttons & console::kCLeft) != 0) pad->buttons |= pad::kBumperView;
  }

  // Recording wins over playback: a pad with a recording buffer does not read its stream.
  if (pad->recording[0] != nullptr) {
    RecordInto(pad, 0);
    if (pad->recording[1] != nullptr) RecordInto(pad, 1);
  } else if (pad->recording[1] != nullptr) {
    RecordInto(pad, 1);
  } else if (pad->playback != nullptr) {
    // A step needs two bytes, so the stream ends when fewer remain, and the car then gets neutral
    // controls.
    if (pad->playIndex < 0 || pad->playIndex >= pad->playLimit - 1) {
      pad->buttons &= ~pad::kRecorded;
      pad->steerByte = 0;
    } else {
      pad->steerByte = static_cast<std::int8_t>(pad->playback[pad->playIndex]);
      // Only the recorded bits are replaced; start and the camera buttons stay live during
      // playback.
      pad->buttons = (pad->buttons & ~pad::kRecorded) | (std::uint32_t{pad->playback[pad->playIndex + 1]} << 16 & pad::kRecorded);
      if (race.pauseWord == 0) pad->playIndex += 2;
    }
  }
  pad->stickX = Clamped(static_cast<float>(status.stickX) * kStickScale);
  pad->stickY = Clamped(static_cast<float>(status.stickY) * kStickScale);
  pad->steer = Clamped(static_cast<float>(pad->steerByte) * kStickScale);
  return &pad->steer;
}

void MaskConsumedButtons(PadState* pad) {
  // A released button drops out of the mask, so its next press counts again.
  pad->consumed = pad->buttons & pad->consumed;
  pad->buttons = pad->buttons & ~pad->consumed;
}

std::uint32_t ConsumeButtons(PadState* pad, std::uint32_t bits) {
  const std::uint32_t taken = bits & pad->buttons;
  pad->buttons &= ~taken;
  pad->consumed |= taken;
  return taken;
}

}  // namespace brackwind
