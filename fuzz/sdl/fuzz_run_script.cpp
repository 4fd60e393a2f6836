// Run scripts come from the user; parsing any bytes must end in a script or
// an error naming a line of the input, in printable text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "sdl/run_script.h"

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
  }
  return 0;
}
