#pragma once
// Short menu sounds: WAV files turned into signed 8-bit mono samples at the
// mixer's effect rate and played on the mixer's six effect channels.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "sdl/pack_file.h"

namespace brackwind {

inline constexpr std::uint16_t kNoMenuChannel = 0xFFFF;

struct MenuSample {
  // Signed 8-bit samples followed by 256 zero bytes (reads past the end of a
  // sound that the mixer interpolates stay silent).
  std::vector<std::int8_t> bytes;

  // Starts the sample on the first free effect channel at `volumes` (left
  // level << 16 | right level, 0x00200020 full); the channel number, or
  // kNoMenuChannel when nothing was started.
  std::uint16_t Play(std::uint32_t volumes) const;
};

// Loads a WAV through the mixer-sound loader; "Cannot read <its name>." and
// nothing when it cannot be read or converted.
std::optional<MenuSample> LoadMenuSample(const PackEntry& entry);

}  // namespace brackwind
