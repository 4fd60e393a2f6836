// Read-back of console bytes from a converted document. Input: the glTF
// JSON text, a zero byte, then the bytes of its buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <nlohmann/json.hpp>

#include "model/vertex_readback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const auto split = std::find(input.begin(), input.end(), uint8_t{0});
  const auto document = nlohmann::json::parse(input.begin(), split, nullptr, false);
  if (document.is_discarded()) return 0;
  const std::span<const uint8_t> buffer =
      split == input.end() ? std::span<const uint8_t>() : std::span<const uint8_t>(split + 1, input.end());
  const auto rebuilt = brackwind::ReadBackConsoleVertices(document, buffer);
  // Whatever is rebuilt is the residual block with vertices written into it.
  if (rebuilt && rebuilt->size() > buffer.size()) __builtin_trap();
  return 0;
}
