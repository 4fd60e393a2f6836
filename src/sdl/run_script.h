#pragma once
// Scripts of timed input for repeatable runs: controller presses, held keys,
// typed text, pointer steps, screenshots and the end of the run, one command
// a line, most of them at a frame number counted from 1.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <SDL3/SDL_scancode.h>

struct SDL_Window;

namespace brackwind {

struct ScriptPress {
  int32_t frame = 0;
  uint16_t buttons = 0;  // the console's button bit
  int32_t frames = 1;
  int32_t port = 0;  // 0-based controller
  bool operator==(const ScriptPress&) const = default;
};

// The largest distance of a pointer place from the origin, either way: far
// beyond any screen, and small enough to scale without overflow.
inline constexpr int32_t kScriptPlaceLimit = 1'000'000;

struct ScriptMouseStep {
  int32_t frame = 0;
  int32_t x = 0;  // 320x240 screen space
  int32_t y = 0;
  int32_t button = 0;  // 0 none, 1 left, 2 right
  int32_t frames = 1;
  bool operator==(const ScriptMouseStep&) const = default;
};

struct ScriptKeyStep {
  int32_t frame = 0;
  std::string key;  // as written; resolved by ReadRunScript
  int32_t frames = 1;
  int32_t line = 0;
  bool operator==(const ScriptKeyStep&) const = default;
};

struct ScriptTextStep {
  int32_t frame = 0;
  std::string text;  // UTF-8, or "<backspace>" / "<enter>"
  bool operator==(const ScriptTextStep&) const = default;
};

struct Script {
  bool autopilot = false;
  int32_t screenshotEvery = 0;
  std::vector<ScriptPress> presses;
  std::vector<ScriptMouseStep> mouseSteps;
  std::vector<ScriptKeyStep> keySteps;
  std::vector<ScriptTextStep> textSteps;
  std::vector<int32_t> screenshotFrames;
  std::optional<int32_t> quitFrame;

  bool TakesScreenshots() const { return screenshotEvery > 0 || !screenshotFrames.empty(); }
  bool operator==(const Script&) const = default;
};

struct LoadedScript {
  Script script;
  std::vector<SDL_Scancode> keyScancodes;  // one per key step, same order
};

struct ScriptError {
  int32_t line = 0;
  std::string message;
  bool operator==(const ScriptError&) const = default;
};

// One word of a line and the rest of the line from its first character.
struct ScriptWord {
  std::string_view word;
  std::string_view rest;
};

// Parses one line's command (words after the frame number) into `script`;
// the error message when the line is wrong.
std::optional<std::string> ParseScriptCommand(const std::vector<ScriptWord>& words, std::optional<int32_t> frame,
                                              int32_t line, Script& script);

// Parses a whole script; stops at the first error.
std::variant<Script, ScriptError> ParseScript(std::string_view text);

// Scripts larger than this are refused.
inline constexpr size_t kRunScriptSizeLimit = 16 * 1024 * 1024;

// Reads the script at `path` ("-" for standard input), parses it and
// resolves its key names; logs the reason and gives nothing on failure
// (also for input larger than kRunScriptSizeLimit).
std::optional<LoadedScript> ReadRunScript(const std::string& path);

// Posts the scripted text of `frame` to `window` while it takes text input.
void ReplayScriptTextInput(const std::vector<ScriptTextStep>& steps, int64_t frame, SDL_Window* window);

}  // namespace brackwind
