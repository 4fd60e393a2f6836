#pragma once
// A run script's share of one frame's input: its button presses go into the
// pads, its held keys (and, in a race, the keys that stand for port 1's
// buttons) into the input service, its pointer steps into the pointer.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sdl/controller_pad.h"
#include "sdl/menu_input.h"
#include "sdl/run_script.h"

namespace brackwind {

// ORs the presses that cover `frame` into their ports' pads and marks ports
// 2 to 4 that the script drives connected. Returns the port-1 bits pressed.
uint16_t ApplyScriptPresses(const Script& script, int64_t frame, std::span<ControllerPad, 4> pads);

// The scancodes held at `frame`, in script order; in a race also the keys of
// the race key table for the port-1 bits.
std::vector<int32_t> ScriptedKeysAt(const LoadedScript& loaded, int64_t frame, bool inRace, uint16_t port1Bits);

// What the keys pressed at `frame` (their first frame only, as a real key
// goes down once) give the text being typed: "\r" for Return and keypad
// Enter, "\b" for Backspace, in script order; other keys give nothing.
std::string ScriptedTextKeysAt(const LoadedScript& loaded, int64_t frame);

// For a script with mouse steps: the buttons start as none, and every step
// covering `frame` sets the position (doubled) and button; the last wins.
void ApplyScriptPointer(const Script& script, int64_t frame, PointerState& pointer);

}  // namespace brackwind
