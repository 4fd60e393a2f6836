// The [Controls] section of a settings file: whatever it holds, every
// binding names a real gamepad button or axis with a sign of one, the dead
// zone stays in range, device settings are trimmed lower-case words, and
// both players resolve to devices.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdl/text.h"
#include "sdl/input_bindings.h"
#include "sdl/settings.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

void CheckBindings(const std::vector<brackwind::ControlBinding>& list) {
  for (const auto& b : list) {
    Check(b.sign == 1 || (b.isAxis && b.sign == -1));
    Check(b.index >= 0 && b.index < (b.isAxis ? int{SDL_GAMEPAD_AXIS_COUNT} : int{SDL_GAMEPAD_BUTTON_COUNT}));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_CRITICAL);
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The raw bytes as one binding text, then as a settings document.
  CheckBindings(brackwind::ParseControlBinding("SteerLeft", text));
  const brackwind::GameConfig config = brackwind::ParseIni(text);
  brackwind::InputBindings service(config);
  for (const auto& list : service.bindings) {
    CheckBindings(list);
  }
  Check(service.deadZone >= 0 && service.deadZone <= 29491);
  for (const std::string& setting : service.deviceSetting) {
    Check(!setting.empty());
    Check(brackwind::TrimBlanks(setting) == setting);
    Check(brackwind::LowerAscii(setting) == setting);
  }
  for (int count = 1; count <= 2; ++count) {
    (void)brackwind::DescribePlayerDevices(brackwind::GetPlayerDevices(0, count));
    (void)brackwind::DescribePlayerDevices(brackwind::GetPlayerDevices(1, count));
  }
  return 0;
}
