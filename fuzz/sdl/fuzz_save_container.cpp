// A save container is accepted only when rebuilding it from its payload
// gives back the very same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sdl/durable_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  if (const auto payload = brackwind::CheckSaveContainer(file)) {
    const auto rebuilt = brackwind::BuildSaveContainer(*payload);
    if (!rebuilt || !std::equal(rebuilt->begin(), rebuilt->end(), file.begin(), file.end())) {
      __builtin_trap();
    }
  }
  return 0;
}
