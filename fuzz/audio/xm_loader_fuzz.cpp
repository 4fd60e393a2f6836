// Loads arbitrary bytes as an XM module and, when they are accepted, plays
// them for half a second: the loader must refuse what it cannot play, and
// the sequencer and the mixer must stay inside the module space.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/n64_mixer.h"
#include "audio/xm_player.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static brackwind::N64MixerOwner context = brackwind::MakeN64MixerContext();
  static brackwind::N64MixerDevice device(context.get());
  brackwind::N64MixerLock lock(context.get());
  if (device.PlayModule(std::span<const std::uint8_t>(data, size))) return 0;
  std::vector<std::int16_t> out;
  out.reserve(2 * 1300 * 50);
  for (int chunk = 0; chunk < 50; ++chunk) device.RenderChunk(out);
  return 0;
}
