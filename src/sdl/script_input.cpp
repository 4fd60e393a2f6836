/*
 * Turns a script's steps into pad presses, held keys, typed text and pointer state for a single
 * frame. The functions keep nothing between calls; the frame number alone selects the steps that
 * count. The bits returned by ApplyScriptPresses are in the form ScriptedKeysAt takes as
 * port1Bits.
 */
#include "sdl/script_input.h"

#include <SDL3/SDL_scancode.h>

#include "sdl/race_input.h"

namespace brackwind {

namespace {

// The range is half-open: first 10 with 3 frames covers 10, 11 and 12 but not 13. A length of zero
// or less covers nothing.
bool Covers(int64_t first, int64_t frames, int64_t frame) { return frame >= first && frame < first + frames; }

}  // namespace

uint16_t ApplyScriptPresses(const Script& script, int64_t frame, std::span<ControllerPad, 4> pads) {
  uint16_t port1 = 0;
  for (const ScriptPress& press : script.presses) {
    if (press.port < 0 || press.port > 3) {
      continue;
    }
    ControllerPad& pad = pads[static_cast<size_t>(press.port)];
    // This comes before the frame test, so a driven pad stays connected between its presses too.
    // Port 0's flag is left as it was.
    if (press.port > 0) {
      pad.connected = 1;
    }
    if (Covers(press.frame, press.frames, frame)) {
      pad.buttons = static_cast<uint16_t>(pad.buttons | press.buttons);
      if (press.port == 0) {
        port1 = static_cast<uint16_t>(port1 | press.buttons);
      }
    }
  }
  return port1;
}

std::string ScriptedTextKeysAt(const LoadedScript& loaded, int64_t frame) {
  std::string typed;
  const auto& steps = loaded.script.keySteps;
  // The two lists are parallel, and a step without a scancode is skipped.
  for (size_t i = 0; i < steps.size() && i < loaded.keyScancodes.size(); ++i) {
    if (steps[i].frame != frame) continue;
    const SDL_Scancode key = loaded.keyScancodes[i];
    if (key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER) typed.push_back('\r');
    if (key == SDL_SCANCODE_BACKSPACE) typed.push_back('\b');
  }
  return typed;
}

std::vector<int32_t> ScriptedKeysAt(const LoadedScript& loaded, int64_t frame, bool inRace, uint16_t port1Bits) {
  std::vector<int32_t> keys;
  const auto& steps = loaded.script.keySteps;
  for (size_t i = 0; i < steps.size() && i < loaded.keyScancodes.size(); ++i) {
    if (Covers(steps[i].frame, steps[i].frames, frame)) {
      keys.push_back(static_cast<int32_t>(loaded.keyScancodes[i]));
    }
  }
  if (inRace) {
    // Nothing removes duplicates: a key held by a step and also standing for a pressed bit is
    // listed twice.
    for (const RaceKeyRow& row : kRaceKeyTable) {
      if (port1Bits & row.bit) {
        keys.push_back(static_cast<int32_t>(row.key));
      }
    }
  }
  return keys;
}

void ApplyScriptPointer(const Script& script, int64_t frame, PointerState& pointer) {
  // Only the buttons are cleared; with no covering step, the pointer stays where it was.
  pointer.buttons = 0;
  for (const ScriptMouseStep& step : script.mouseSteps) {
    if (Covers(step.frame, step.frames, frame)) {
      pointer.x = step.x * 2;
      pointer.y = step.y * 2;
      pointer.buttons = step.button == 1 ? kPointerLeft : step.button == 2 ? kPointerRight : 0;
    }
  }
}

}  // namespace brackwind
