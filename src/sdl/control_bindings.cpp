/*
 * Turns the [controls] settings and the built-in presets into lists of gamepad buttons and axis
 * directions, one list per action. ApplyControlPreset picks a preset, lets the settings replace
 * single actions, and passes each text through ParseControlBinding and ParseBindingToken. The
 * action index ties everything together: it selects the key name, the preset text and the slot in
 * InputBindings. The functions at the end work on the shared object from GetInputBindings and cope
 * with its absence.
 */
#include "sdl/control_bindings.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "sdl/text.h"
#include "sdl/input_bindings.h"
#include "sdl/settings_keys.h"

namespace brackwind {

// The position in each list is the action index, in the same order as kControlActionKeys, so an
// action added or moved there must be added or moved at the same place in all the presets. Commas
// separate alternatives: "a,righttrigger" binds a button and an axis to one action. The first
// preset is the fallback, so its place matters too.
const std::array<ControlPreset, 7> kControlPresets = {{
    {"Default",
     {"leftx-,dpleft",
      "leftx+,dpright",
      "a,righttrigger",
      "b,lefttrigger",
      "x",
      "rightshoulder",
      "leftshoulder",
      "righty-",
      "rightx-",
      "righty+,y",
      "lefty-,dpup",
      "lefty+,dpdown",
      "a",
      "start",
      "back",
      "a",
      "b,x",
      "lefttrigger",
      "start",
      "leftshoulder",
      "rightshoulder,righttrigger",
      "righty-",
      "righty+",
      "rightx-",
      "rightx+",
      "dpup",
      "dpdown",
      "dpleft",
      "dpright",
      "leftx-",
      "leftx+",
      "lefty-",
      "lefty+"}},
    {"Kart",
     {"leftx-,dpleft",
      "leftx+,dpright",
      "b",
      "a",
      "x",
      "rightshoulder,righttrigger",
      "leftshoulder,lefttrigger",
      "righty-",
      "rightx-",
      "righty+,y",
      "lefty-,dpup",
      "lefty+,dpdown",
      "b",
      "start",
      "back",
      "b",
      "a,x",
      "lefttrigger",
      "start",
      "leftshoulder",
      "rightshoulder,righttrigger",
      "righty-",
      "righty+",
      "rightx-",
      "rightx+",
      "dpup",
      "dpdown",
      "dpleft",
      "dpright",
      "leftx-",
      "leftx+",
      "lefty-",
      "lefty+"}},
    {"TypeA", {"leftx-",      "leftx+",       "a",
               "b",           "lefty+",       "rightshoulder",
               "lefttrigger", "righty-",      "rightx-",
               "righty+",     "lefty-,dpup",  "lefty+,dpdown",
               "a",           "start",        "back",
               "a",           "b,x",          "lefttrigger",
               "start",       "leftshoulder", "rightshoulder,righttrigger",
               "righty-",     "righty+",      "rightx-",
               "rightx+",     "dpup",         "dpdown",
               "dpleft",      "dpright",      "leftx-",
               "leftx+",      "lefty-",       "lefty+"}},
    {"TypeB", {"leftx-",      "leftx+",       "a",
               "b",           "lefty+",       "rightshoulder",
               "lefttrigger", "righty-",      "rightx-",
               "rightx+",     "lefty-,dpup",  "lefty+,dpdown",
               "a",           "start",        "back",
               "a",           "b,x",          "lefttrigger",
               "start",       "leftshoulder", "rightshoulder,righttrigger",
               "righty-",     "righty+",      "rightx-",
               "rightx+",     "dpup",         "dpdown",
               "dpleft",      "dpright",      "leftx-",
               "leftx+",      "lefty-",       "lefty+"}},
    {"TypeC",
     {"dpleft",
      "dpright",
      "a",
      "b",
      "dpdown",
      "rightshoulder",
      "leftshoulder",
      "righty-",
      "rightx-",
      "righty+",
      "lefty-,dpup",
      "lefty+,dpdown",
      "a",
      "start",
      "back",
      "a",
      "b,x",
      "lefttrigger",
      "start",
      "leftshoulder",
      "rightshoulder,righttrigger",
      "righty-",
      "righty+",
      "rightx-",
      "rightx+",
      "dpup",
      "dpdown",
      "dpleft",
      "dpright",
      "leftx-",
      "leftx+",
      "lefty-",
      "lefty+"}},
    {"TypeD", {"leftx-",      "leftx+",       "lefty-",
               "lefttrigger", "lefty+",       "b,dpup",
               "a,dpdown",    "righty-",      "rightx-",
               "righty+",     "lefty-,dpup",  "lefty+,dpdown",
               "a",           "start",        "back",
               "a",           "b,x",          "lefttrigger",
               "start",       "leftshoulder", "rightshoulder,righttrigger",
               "righty-",     "righty+",      "rightx-",
               "rightx+",     "dpup",         "dpdown",
               "dpleft",      "dpright",      "leftx-",
               "leftx+",      "lefty-",       "lefty+"}},
    {"SteeringWheel",
     {"leftx-",
      "leftx+",
      "a",
      "b",
      "lefty+",
      "rightshoulder",
      "leftshoulder",
      "righty-",
      "rightx-",
      "righty+",
      "lefty-,dpup",
      "lefty+,dpdown",
      "a",
      "start",
      "back",
      "a",
      "b,x",
      "lefttrigger",
      "start",
      "leftshoulder",
      "rightshoulder,righttrigger",
      "righty-",
      "righty+",
      "rightx-",
      "rightx+",
      "dpup",
      "dpdown",
      "dpleft",
      "dpright",
      "leftx-",
      "leftx+",
      "lefty-",
      "lefty+"}},
}};

// An index outside 0 to kControlActionCount - 1 gives an empty name instead of reading past the
// table.
std::string_view ControlActionName(int action) {
  if (action < 0 || action >= kControlActionCount) {
    return {};
  }
  return kControlActionKeys[static_cast<size_t>(action)];
}

// Reads one name with an optional sign at its end. "leftx-" becomes the axis leftx with sign -1,
// "dpup" a button, and "lefttrigger", which is not a button name, an axis with sign 1. The binding
// is written only when the result is true.
bool ParseBindingToken(std::string_view token, ControlBinding& binding) {
  bool signed_ = false;
  int32_t sign = 1;
  if (!token.empty() && (token.back() == '+' || token.back() == '-')) {
    signed_ = true;
    sign = token.back() == '-' ? -1 : 1;
    token.remove_suffix(1);
  }
  // SDL needs a null-terminated string, which a view into a longer text does not offer. A token
  // that is only a sign leaves an empty name and is refused.
  const std::string name(token);
  if (name.empty()) {
    return false;
  }
  // A sign makes sense only for an axis, so a signed token skips the button lookup and "a+" is
  // rejected.
  if (!signed_) {
    const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(name.c_str());
    if (button != SDL_GAMEPAD_BUTTON_INVALID) {
      binding = {false, static_cast<int32_t>(button), 1};
      return true;
    }
  }
  const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(name.c_str());
  if (axis == SDL_GAMEPAD_AXIS_INVALID) {
    return false;
  }
  binding = {true, static_cast<int32_t>(axis), sign};
  return true;
}

// Splits the text at commas and keeps the valid tokens in their order. An empty text gives an
// empty list, which leaves the action without any binding. The action name serves only the
// warning.
std::vector<ControlBinding> ParseControlBinding(std::string_view actionName, std::string_view text) {
  std::vector<ControlBinding> list;
  size_t start = 0;
  // The end position itself is allowed, since substr accepts it and gives an empty token, which is
  // skipped. For "b,x" start goes 0, 2, 4, and 4 is past the size of 3, so the loop ends after two
  // tokens.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      comma = text.size();
    }
    const std::string_view token = TrimBlanks(text.substr(start, comma - start));
    start = comma + 1;
    if (token.empty()) {
      continue;
    }
    ControlBinding binding;
    if (ParseBindingToken(token, binding)) {
      list.push_back(binding);
    } else {
      // A bad token drops only itself, and the others of the same action still count. The lengths
      // are passed because the views are not null-terminated.
      SDL_LogWarn(SDL_LOG_CATEGORY_INPUT, "Ignoring control %.*s with invalid gamepad binding %.*s.",
                  static_cast<int>(actionName.size()), actionName.data(), static_cast<int>(token.size()), token.data());
    }
  }
  return list;
}

void InitControlBindings(InputBindings& bindings, const GameConfig& config) {
  for (auto& list : bindings.bindings) {
    list.clear();
  }
  bindings.deviceSetting = {};
  bindings.deadZone = 0;
  ApplyControlPreset(bindings, config);
}

// Overwrites all the lists, both device settings and the dead zone, so it can be run again after
// the settings change without leaving anything of the former preset behind.
void ApplyControlPreset(InputBindings& bindings, const GameConfig& config) {
  const ControlPreset* preset = &kControlPresets[0];
  const std::optional<std::string> presetName = GetIniString(config, ini::kControls, "Preset");
  // A missing or empty preset name takes the first preset silently; an unknown one takes it too,
  // but with a warning. Case is ignored, so "kart" finds "Kart".
  if (presetName && !presetName->empty()) {
    const std::string wanted = LowerAscii(*presetName);
    const auto found = std::find_if(kControlPresets.begin(), kControlPresets.end(),
                                    [&](const ControlPreset& p) { return LowerAscii(p.name) == wanted; });
    if (found != kControlPresets.end()) {
      preset = &*found;
    } else {
      const std::string_view fallback = kControlPresets[0].name;
      SDL_LogWarn(SDL_LOG_CATEGORY_INPUT, "Unknown control preset %s; using %.*s.", presetName->c_str(),
                  static_cast<int>(fallback.size()), fallback.data());
    }
  }
  for (int action = 0; action < kControlActionCount; ++action) {
    const std::string_view name = ControlActionName(action);
    const std::optional<std::string> text = GetIniString(config, ini::kControls, name);
    // A text in the settings replaces the preset's text for that action and is not added to it:
    // where the preset has "b,x" and the settings say "y", only y remains. If the value is present
    // but empty, the action ends up unbound.
    bindings.bindings[static_cast<size_t>(action)] =
        ParseControlBinding(name, text ? std::string_view(*text) : preset->texts[static_cast<size_t>(action)]);
  }
  const std::string_view playerKeys[2] = {"Player1", "Player2"};
  for (size_t player = 0; player < 2; ++player) {
    const std::optional<std::string> value = GetIniString(config, ini::kControls, playerKeys[player]);
    std::string setting = LowerAscii(TrimBlanks(value ? std::string_view(*value) : std::string_view{}));
    // A missing or blank value becomes "auto"; anything else is stored trimmed and in lower case,
    // so later comparisons can rely on that form.
    bindings.deviceSetting[player] = setting.empty() ? std::string("auto") : std::move(setting);
  }
  float deadZone = GetIniFloat(config, ini::kControls, "DeadZone", 0.07f);
  // Must come before the clamp: comparisons with NaN are false, so clamp would let it through, and
  // converting it to an integer is undefined.
  if (std::isnan(deadZone)) {
    deadZone = 0.07f;
  }
  deadZone = std::clamp(deadZone, 0.0f, 0.9f);
  // Scales the fraction to the axis range of SDL and cuts off the rest: 0.07 gives 2293 and the
  // upper limit 0.9 gives 29491, which still leaves travel below the axis maximum of 32767.
  bindings.deadZone = static_cast<int32_t>(deadZone * 32768.0f);
}

// Does nothing while no bindings object exists.
void ReapplyControls(const GameConfig& config) {
  if (InputBindings* service = GetInputBindings()) {
    ApplyControlPreset(*service, config);
  }
}

// Without a bindings object each action reads as 0, the same as an untouched control.
int32_t ActionValue(SDL_Gamepad* gamepad, int action) {
  const InputBindings* service = GetInputBindings();
  return service ? service->ActionValue(gamepad, action) : 0;
}

// True if at least one alternative is an axis, so "a,righttrigger" counts although it also has a
// button. An invalid index or an unbound action gives false.
bool HasAxisBinding(int action) {
  const InputBindings* service = GetInputBindings();
  if (!service || action < 0 || action >= kControlActionCount) {
    return false;
  }
  const auto& list = service->bindings[static_cast<size_t>(action)];
  return std::any_of(list.begin(), list.end(), [](const ControlBinding& b) { return b.isAxis; });
}

}  // namespace brackwind
