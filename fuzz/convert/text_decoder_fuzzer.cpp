// The decoder of cartridge text lines, and the string-table text of what it
// gives (which must always serialise, whatever bytes a colour escape copied).
#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "convert/cartridge_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<std::string> text = brackwind::DecodeCartridgeText(std::span(data, size));
  if (text) {
    const nlohmann::ordered_json table = {{"key", *text}};
    (void)table.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return 0;
}
