// The track converter on damaged track files, and the preview of every
// track that converts: a conversion must read back to the input, and a
// preview must stay within its caps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "model/track_convert.h"
#include "model/track_preview.h"
#include "model/vertex_readback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brackwind;
  const std::span<const uint8_t> file(data, size);
  const auto model = ConvertTrack(file, "track.bin");
  if (!model) return 0;
  const auto rebuilt = ReadBackConsoleVertices(model->document, model->buffer);
  if (!rebuilt || !std::ranges::equal(*rebuilt, file)) __builtin_trap();
  const auto preview = BuildTrackPreview(*model, "track-menu.bin");
  if (preview && (preview->buffer.size() % 192 != 0 || preview->buffer.size() / 192 > kPreviewMaxTriangles)) {
    __builtin_trap();
  }
  return 0;
}
