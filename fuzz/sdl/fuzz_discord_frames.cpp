// Bytes from the presence peer: a stream of frames judged one by one as the
// connection would; and any text set as the activity still gives a command
// that parses as JSON.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "sdl/discord_presence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (size - at >= 8) {
    const auto le32 = [&](size_t p) {
      return static_cast<uint32_t>(data[p]) | (static_cast<uint32_t>(data[p + 1]) << 8) |
             (static_cast<uint32_t>(data[p + 2]) << 16) | (static_cast<uint32_t>(data[p + 3]) << 24);
    };
    const uint32_t opcode = le32(at);
    const uint32_t length = le32(at + 4);
    at += 8;
    if (!brackwind::DiscordHeaderAcceptable(opcode, length) || length > size - at) {
      break;
    }
    const std::string_view payload(reinterpret_cast<const char*>(data + at), length);
    at += length;
    if (brackwind::JudgeDiscordFrame(opcode, payload) == brackwind::DiscordFrameVerdict::End) {
      break;
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string command = brackwind::DiscordSetActivityJson(1, 2, brackwind::CutUtf8(text, 128), text, 3);
  if (nlohmann::json::parse(command, nullptr, false).is_discarded()) {
    __builtin_trap();
  }
  return 0;
}
