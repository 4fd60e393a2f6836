/*
 * Plays one module on a mixer of its own, chunk by chunk, and gathers the output with its timing.
 * Two sequencer counters are compared around each chunk: a change in the loop count fixes the
 * song's length, a change in the row count marks a row start. Whatever lies past the song's end is
 * cut from the sink's chunks and from the result.
 */
#include "audio/xm_render.h"

#include "audio/n64_mixer.h"

namespace brackwind {

std::expected<XmRenderResult, std::string> RenderXmModule(std::span<const std::uint8_t> module,
                                                          const XmRenderOptions& options) {
  N64MixerOwner context = MakeN64MixerContext();
  N64MixerDevice device(context.get());
  if (auto error = device.PlayModule(module)) return std::unexpected(*error);
  N64MixerLock lock(context.get());
  UpdateMixerLevels(*context);

  XmRenderResult result;
  const auto maxFrames = static_cast<std::uint64_t>(options.maxSeconds * kMixerRate);
  std::vector<std::int16_t> chunk;
  const N64MixerState& state = context->state;
  // Tested only between chunks, so a render ended by maxSeconds may run over by part of a chunk.
  while (result.frames < maxFrames && (!result.songFrames || result.frames < *result.songFrames)) {
    // Where this chunk's music span begins, in output frames.
    const std::uint64_t spanStart = result.frames + (device.started() ? 1024 : 0);
    const std::uint64_t rowsBefore = state.rowsPlayed;
    const std::uint32_t loopsBefore = state.songLoops;
    chunk.clear();
    device.RenderChunk(chunk);
    // Set before the row check below, so the row that begins the repeat is not listed in
    // rowStarts.
    if (state.songLoops != loopsBefore && !result.songFrames) result.songFrames = spanStart;
    if (state.rowsPlayed != rowsBefore && !result.songFrames) result.rowStarts.push_back(spanStart);
    for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
      if (chunk[i] != 0 || chunk[i + 1] != 0) ++result.soundingFrames;
    }
    if (options.keepSamples) result.samples.insert(result.samples.end(), chunk.begin(), chunk.end());
    if (options.sink) {
      std::size_t keep = chunk.size();
      if (result.songFrames && result.frames + keep / 2 > *result.songFrames) {
        // Counted in samples, two per frame: a song end at 5000 with 4800 frames done keeps 400
        // samples.
        keep = 2 * static_cast<std::size_t>(*result.songFrames > result.frames ? *result.songFrames - result.frames : 0);
      }
      options.sink(std::span<const std::int16_t>(chunk.data(), keep));
    }
    result.frames += chunk.size() / 2;
  }
  result.speed = state.speed;
  if (result.songFrames && result.frames > *result.songFrames) {
    result.frames = *result.songFrames;
    if (options.keepSamples) result.samples.resize(2 * result.frames);
  }
  return result;
}

}  // namespace brackwind
