#pragma once
// Offline rendering of an XM module exactly as the game plays it (the mixer
// at 21998 Hz with the creation levels, one tick every other chunk), for the
// benchmark and for checks of timing and pitch.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brackwind {

struct XmRenderOptions {
  double maxSeconds = 600.0;  // stop here when the song has not ended
  bool keepSamples = true;
  // Receives the output chunk by chunk as it is rendered (interleaved
  // stereo), cut at the end of the song.
  std::function<void(std::span<const std::int16_t>)> sink;
};

struct XmRenderResult {
  std::vector<std::int16_t> samples;  // interleaved stereo, when kept
  std::uint64_t frames = 0;           // frames rendered
  std::uint64_t soundingFrames = 0;   // frames with a non-zero sample
  // Output frame at which the song returned to its restart position.
  std::optional<std::uint64_t> songFrames;
  // Output frame at which each row's sound begins. The first row starts at 0;
  // every later one carries the mixer's fixed lead of 1024 frames.
  std::vector<std::uint64_t> rowStarts;
  // The sequencer's ticks per row when rendering stopped.
  int speed = 0;
};

std::expected<XmRenderResult, std::string> RenderXmModule(std::span<const std::uint8_t> module,
                                                          const XmRenderOptions& options = {});

}  // namespace brackwind
