// Settings text either parses or is refused as a whole; a parsed document
// survives being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdl/settings.h"
#include "sdl/settings_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = brackwind::TryParseIni(text);
  if (!parsed) {
    return 0;
  }
  if (brackwind::ParseIni(brackwind::SerializeIni(*parsed)) != *parsed) {
    __builtin_trap();
  }
  brackwind::ValidateVideoSettings(*parsed);
  for (const auto& [section, keys] : parsed->sections) {
    for (const auto& [key, value] : keys) {
      (void)brackwind::GetIniBool(*parsed, section, key, false);
      (void)brackwind::GetIniFloat(*parsed, section, key, 0.0f);
      (void)brackwind::ParseAspectRatio(value);
    }
  }
  return 0;
}
