// Configuration files as they are found on disk: a file that is accepted
// writes back to the same 2,168 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "engine/engine_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brackwind;
  EngineConfig config;
  SetDefaultConfig(config);
  if (ParseConfig(config, std::span(data, size))) {
    const auto back = SerializeConfig(config);
    if (back.size() != kConfigFileBytes || std::memcmp(back.data(), data, kConfigFileBytes) != 0) std::abort();
    if (config.currentControlSet == nullptr) std::abort();
  }
  return 0;
}
