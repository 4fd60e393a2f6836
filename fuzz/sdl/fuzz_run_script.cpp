// Run scripts come from the user; parsing any bytes must end in a script or
// an error naming a line of the input, in printable text. A script that
// parses is then played as the program plays it, around the edges of its
// steps: the presses into the pads, the held keys, the pointer of the game
// and of the setup wizard, at frames from 1 to the last frame number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "app/setup_host.h"
#include "sdl/run_script.h"
#include "sdl/script_input.h"

namespace {

void PlayScriptAt(const brackwind::LoadedScript& loaded, int64_t frame, brackwind::PointerState& pointer,
                  brackwind::ScriptedPointer& wizardPointer) {
  std::array<brackwind::ControllerPad, 4> pads{};
  const uint16_t port1 = brackwind::ApplyScriptPresses(loaded.script, frame, pads);
  brackwind::ScriptedKeysAt(loaded, frame, true, port1);
  brackwind::ApplyScriptPointer(loaded.script, frame, pointer);
  if (frame <= std::numeric_limits<int32_t>::max()) {
    brackwind::StepScriptedPointer(wizardPointer, loaded.script, static_cast<int32_t>(frame));
  }
}

void PlayScript(const brackwind::Script& script) {
  brackwind::LoadedScript loaded;
  loaded.script = script;
  loaded.keyScancodes.assign(script.keySteps.size(), SDL_SCANCODE_A);
  std::vector<int64_t> frames = {1, std::numeric_limits<int32_t>::max()};
  auto edges = [&](int64_t first, int64_t count) {
    for (int64_t f : {first - 1, first, first + count - 1, first + count}) frames.push_back(f);
  };
  for (const auto& p : script.presses) edges(p.frame, p.frames);
  for (const auto& k : script.keySteps) edges(k.frame, k.frames);
  for (const auto& m : script.mouseSteps) edges(m.frame, m.frames);
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  if (frames.size() > 64) frames.resize(64);
  brackwind::PointerState pointer;
  brackwind::ScriptedPointer wizardPointer;
  for (int64_t frame : frames) {
    if (frame >= 1) PlayScriptAt(loaded, frame, pointer, wizardPointer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::variant<brackwind::Script, brackwind::ScriptError> result = brackwind::ParseScript(text);
  if (const auto* error = std::get_if<brackwind::ScriptError>(&result)) {
    size_t lines = 1;
    for (char c : text) {
      lines += c == '\n' ? 1 : 0;
    }
    if (error->line < 1 || static_cast<size_t>(error->line) > lines || error->message.empty()) {
      std::abort();
    }
    // The message quotes the script's words escaped: no byte of it is a
    // control byte that would reach the terminal.
    for (char c : error->message) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) {
        std::abort();
      }
    }
  } else {
    const auto& script = std::get<brackwind::Script>(result);
    for (const auto& press : script.presses) {
      if (press.frames < 1 || press.port < 0 || press.port > 3 || press.frame < 1) {
        std::abort();
      }
    }
    PlayScript(script);
  }
  return 0;
}
