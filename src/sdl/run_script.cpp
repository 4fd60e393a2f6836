#include "sdl/run_script.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_log.h>
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include "sdl/controller_pad.h"
#include "sdl/text.h"

namespace brackwind {

namespace {

bool IsScriptBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// An optional "-" and decimal digits, the whole word, within 32 bits.
std::optional<int32_t> ParseScriptNumber(std::string_view word) {
  bool negative = false;
  if (!word.empty() && word.front() == '-') {
    negative = true;
    word.remove_prefix(1);
  }
  if (word.empty()) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) {
      return std::nullopt;
    }
  }
  if (negative) {
    value = -value;
  }
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

std::optional<int32_t> ParseFrameCount(std::string_view word) {
  std::optional<int32_t> value = ParseScriptNumber(word);
  if (value && *value >= 1) {
    return value;
  }
  return std::nullopt;
}

std::string Takes(std::string_view command, std::string_view form) {
  return std::string(command) + " takes " + std::string(form) + ".";
}

std::string NotFrames(std::string_view word) { return std::string(word) + " is not a number of frames above 0."; }

// A held step covers frames [frame, frame + frames): its end must still be a
// frame number, so that every sum the input code makes with it fits.
std::optional<std::string> CheckHeldFrames(int32_t frame, int32_t frames, std::string_view framesWord) {
  if (int64_t{frame} + frames <= int64_t{std::numeric_limits<int32_t>::max()}) {
    return std::nullopt;
  }
  return std::string(framesWord) + " frames from frame " + std::to_string(frame) + " run past frame " +
         std::to_string(std::numeric_limits<int32_t>::max()) + ".";
}

// A pointer place: far off the screen is allowed, but not so far that the
// input code's scaling of it would overflow.
std::optional<int32_t> ParseScriptPlace(std::string_view word) {
  std::optional<int32_t> value = ParseScriptNumber(word);
  if (value && (*value > kScriptPlaceLimit || *value < -kScriptPlaceLimit)) {
    return std::nullopt;
  }
  return value;
}

constexpr std::array<std::pair<std::string_view, uint16_t>, 14> kPressButtons{{
    {"a", pad_bits::kA},
    {"b", pad_bits::kB},
    {"z", pad_bits::kZ},
    {"start", pad_bits::kStart},
    {"l", pad_bits::kL},
    {"r", pad_bits::kR},
    {"up", pad_bits::kUp},
    {"down", pad_bits::kDown},
    {"left", pad_bits::kLeft},
    {"right", pad_bits::kRight},
    {"cu", pad_bits::kCUp},
    {"cd", pad_bits::kCDown},
    {"cl", pad_bits::kCLeft},
    {"cr", pad_bits::kCRight},
}};

std::vector<ScriptWord> SplitWords(std::string_view line) {
  std::vector<ScriptWord> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsScriptBlank(line[i])) {
      ++i;
    }
    if (i == line.size()) {
      break;
    }
    size_t end = i;
    while (end < line.size() && !IsScriptBlank(line[end])) {
      ++end;
    }
    words.push_back({line.substr(i, end - i), line.substr(i)});
    i = end;
  }
  return words;
}

}  // namespace

std::optional<std::string> ParseScriptCommand(const std::vector<ScriptWord>& words, std::optional<int32_t> frame,
                                              int32_t line, Script& script) {
  const std::string_view command = words.front().word;
  const size_t argCount = words.size() - 1;
  auto arg = [&](size_t i) { return words[i + 1].word; };

  if (command == "autopilot" || command == "screenshot-every") {
    if (frame) {
      return std::string(command) + " applies from the start and takes no frame.";
    }
    if (command == "autopilot") {
      if (argCount != 0) {
        return Takes(command, "no arguments");
      }
      script.autopilot = true;
      return std::nullopt;
    }
    if (argCount != 1) {
      return Takes(command, "a number of frames");
    }
    std::optional<int32_t> every = ParseFrameCount(arg(0));
    if (!every) {
      return NotFrames(arg(0));
    }
    script.screenshotEvery = *every;
    return std::nullopt;
  }

  static constexpr std::array<std::string_view, 6> kFramed{"press", "key", "type", "mouse", "screenshot", "quit"};
  if (std::find(kFramed.begin(), kFramed.end(), command) == kFramed.end()) {
    return std::string(command) + " is not a command.";
  }
  if (!frame) {
    return std::string(command) + " needs a frame at the start of the line.";
  }

  if (command == "press") {
    if (argCount < 1 || argCount > 3) {
      return Takes(command, "BUTTON [FRAMES [PORT]]");
    }
    auto button = std::find_if(kPressButtons.begin(), kPressButtons.end(),
                               [&](const auto& entry) { return entry.first == arg(0); });
    if (button == kPressButtons.end()) {
      return std::string(arg(0)) + " is not one of a, b, z, start, l, r, up, down, left, right, cu, cd, cl, or cr.";
    }
    ScriptPress press{*frame, button->second, 6, 0};
    if (argCount >= 2) {
      std::optional<int32_t> frames = ParseFrameCount(arg(1));
      if (!frames) {
        return NotFrames(arg(1));
      }
      press.frames = *frames;
    }
    if (std::optional<std::string> error = CheckHeldFrames(*frame, press.frames, argCount >= 2 ? arg(1) : "6")) {
      return error;
    }
    if (argCount == 3) {
      std::optional<int32_t> port = ParseScriptNumber(arg(2));
      if (!port || *port < 1 || *port > 4) {
        return std::string(arg(2)) + " is not a controller from 1 to 4.";
      }
      press.port = *port - 1;
    }
    script.presses.push_back(press);
    return std::nullopt;
  }

  if (command == "key") {
    if (argCount < 1 || argCount > 2) {
      return Takes(command, "KEY [FRAMES]");
    }
    ScriptKeyStep step{*frame, std::string(arg(0)), 6, line};
    if (argCount == 2) {
      std::optional<int32_t> frames = ParseFrameCount(arg(1));
      if (!frames) {
        return NotFrames(arg(1));
      }
      step.frames = *frames;
    }
    if (std::optional<std::string> error = CheckHeldFrames(*frame, step.frames, argCount == 2 ? arg(1) : "6")) {
      return error;
    }
    script.keySteps.push_back(std::move(step));
    return std::nullopt;
  }

  if (command == "type") {
    if (argCount == 0) {
      return Takes(command, "TEXT");
    }
    std::string_view text = words[1].rest;
    while (!text.empty() && IsScriptBlank(text.back())) {
      text.remove_suffix(1);
    }
    script.textSteps.push_back({*frame, std::string(text)});
    return std::nullopt;
  }

  if (command == "mouse") {
    if (argCount < 2 || argCount > 4) {
      return Takes(command, "X Y [BUTTON [FRAMES]]");
    }
    std::optional<int32_t> x = ParseScriptPlace(arg(0));
    std::optional<int32_t> y = ParseScriptPlace(arg(1));
    if (!x || !y) {
      return std::string(!x ? arg(0) : arg(1)) + " is not a place of the screen.";
    }
    ScriptMouseStep step{*frame, *x, *y, 0, 1};
    if (argCount >= 3) {
      const std::string_view button = arg(2);
      if (button == "left") {
        step.button = 1;
      } else if (button == "right") {
        step.button = 2;
      } else if (button != "none") {
        return std::string(button) + " is not one of left, right, or none.";
      }
    }
    if (argCount == 4) {
      std::optional<int32_t> frames = ParseFrameCount(arg(3));
      if (!frames) {
        return NotFrames(arg(3));
      }
      step.frames = *frames;
    }
    if (std::optional<std::string> error = CheckHeldFrames(*frame, step.frames, argCount == 4 ? arg(3) : "1")) {
      return error;
    }
    script.mouseSteps.push_back(step);
    return std::nullopt;
  }

  // screenshot or quit
  if (argCount != 0) {
    return Takes(command, "no arguments");
  }
  if (command == "screenshot") {
    script.screenshotFrames.push_back(*frame);
  } else {
    script.quitFrame = script.quitFrame ? std::min(*script.quitFrame, *frame) : *frame;
  }
  return std::nullopt;
}

std::variant<Script, ScriptError> ParseScript(std::string_view text) {
  Script script;
  int32_t lineNumber = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    std::vector<ScriptWord> words = SplitWords(line);
    if (words.empty()) {
      continue;
    }
    std::optional<int32_t> frame;
    const std::string_view first = words.front().word;
    if (first.find_first_not_of("+-0123456789") == std::string_view::npos) {
      frame = ParseScriptNumber(first);
      if (!frame || *frame < 1) {
        return ScriptError{lineNumber, PrintableText(std::string(first) + " is not a frame number from 1.")};
      }
      words.erase(words.begin());
      if (words.empty()) {
        return ScriptError{lineNumber, "The frame has no command."};
      }
    }
    if (std::optional<std::string> error = ParseScriptCommand(words, frame, lineNumber, script)) {
      // The sentence quotes the script's own words, which may hold any byte.
      return ScriptError{lineNumber, PrintableText(*error)};
    }
  }
  return script;
}

std::optional<LoadedScript> ReadRunScript(const std::string& path) {
  const bool fromStdin = path == "-";
  const std::string name = fromStdin ? "<stdin>" : PrintableText(path);
  std::unique_ptr<FILE, int (*)(FILE*)> owned(nullptr, std::fclose);
  FILE* in = stdin;
  if (!fromStdin) {
    owned.reset(std::fopen(path.c_str(), "rb"));
    in = owned.get();
  }
  std::string text;
  bool failed = in == nullptr;
  bool tooLarge = false;
  if (!failed) {
    std::array<char, 8192> block{};
    for (;;) {
      const size_t got = std::fread(block.data(), 1, block.size(), in);
      // A device or pipe without end (/dev/zero) must not fill the memory.
      if (text.size() + got > kRunScriptSizeLimit) {
        tooLarge = true;
        break;
      }
      text.append(block.data(), got);
      if (got < block.size()) {
        failed = std::ferror(in) != 0;
        break;
      }
    }
  }
  if (tooLarge) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s is larger than 16 MiB, too large for a run script.", name.c_str());
    return std::nullopt;
  }
  if (failed) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot read %s.", name.c_str());
    return std::nullopt;
  }

  std::variant<Script, ScriptError> parsed = ParseScript(text);
  if (const ScriptError* error = std::get_if<ScriptError>(&parsed)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s:%d: %s", name.c_str(), static_cast<int>(error->line),
                 error->message.c_str());
    return std::nullopt;
  }
  LoadedScript loaded{std::move(std::get<Script>(parsed)), {}};
  for (const ScriptKeyStep& step : loaded.script.keySteps) {
    SDL_Scancode code;
    if (step.key == "Ctrl") {
      code = SDL_SCANCODE_LCTRL;
    } else if (step.key == "Alt") {
      code = SDL_SCANCODE_LALT;
    } else if (step.key == "Shift") {
      code = SDL_SCANCODE_LSHIFT;
    } else if (step.key == "Gui") {
      code = SDL_SCANCODE_LGUI;
    } else {
      code = SDL_GetScancodeFromName(step.key.c_str());
    }
    if (code == SDL_SCANCODE_UNKNOWN) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s:%d: Invalid SDL key %s.", name.c_str(), static_cast<int>(step.line),
                   PrintableText(step.key).c_str());
      return std::nullopt;
    }
    loaded.keyScancodes.push_back(code);
  }
  return loaded;
}

void ReplayScriptTextInput(const std::vector<ScriptTextStep>& steps, int64_t frame, SDL_Window* window) {
  if (window == nullptr || !SDL_TextInputActive(window)) {
    return;
  }
  const SDL_WindowID windowId = SDL_GetWindowID(window);
  for (const ScriptTextStep& step : steps) {
    if (step.frame != frame) {
      continue;
    }
    SDL_Event event{};
    if (step.text == "<backspace>" || step.text == "<enter>") {
      const bool backspace = step.text == "<backspace>";
      event.type = SDL_EVENT_KEY_DOWN;
      event.key.timestamp = SDL_GetTicksNS();
      event.key.windowID = windowId;
      event.key.key = backspace ? SDLK_BACKSPACE : SDLK_RETURN;
      event.key.scancode = backspace ? SDL_SCANCODE_BACKSPACE : SDL_SCANCODE_RETURN;
      event.key.down = true;
    } else {
      event.type = SDL_EVENT_TEXT_INPUT;
      event.text.timestamp = SDL_GetTicksNS();
      event.text.windowID = windowId;
      event.text.text = step.text.c_str();
    }
    SDL_PushEvent(&event);
  }
}

}  // namespace brackwind
