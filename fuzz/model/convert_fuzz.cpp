// The model conversion over an arbitrary track-layout model image. The
// image's own header picks what to convert: the words at 4, 8 and 12 are
// display-list addresses (walked lit, with snow detection, and double-sided
// with a start texture), the words at 16 and 20 the vertex offset and key
// data of a vertex animation, the word at 32 a paint palette offset.
#include <cstddef>
#include <cstdint>
#include <span>
#include <nlohmann/json.hpp>

#include "model/model_convert.h"
#include "model/vertex_readback.h"

namespace {

uint32_t Word(std::span<const uint8_t> b, size_t at) {
  if (b.size() < at + 4) return 0;
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brackwind;
  const std::span<const uint8_t> image(data, size);
  std::vector<ModelDisplayList> lists(3);
  for (size_t i = 0; i < 3; ++i) {
    lists[i].name = "list";
    lists[i].address = Word(image, 4 + 4 * i);
    lists[i].nodes = {{"node", nlohmann::json::object()}};
    lists[i].rootIndex = i % 2;
  }
  lists[0].startState.lighting = true;
  lists[1].startState.detectSnow = true;
  lists[2].startState.doubleSided = true;
  TextureImageRef start;
  start.valid = true;
  start.texelOffset = Word(image, 36) % 4096;
  start.format = Word(image, 40) & 7;
  start.size = Word(image, 40) >> 3 & 3;
  start.width = 1 + (Word(image, 44) & 63);
  start.height = 1 + (Word(image, 44) >> 8 & 63);
  lists[2].startState.texture = start;
  VertexAnimation animation;
  animation.vertexAddress = Word(image, 16);
  animation.vertexCount = Word(image, 48) & 0xFF;
  animation.keys = {{0.0f, Word(image, 20)}, {1.0f, Word(image, 20) + 6}};
  const std::map<uint64_t, int> paint = {{Word(image, 32), 1}};
  const auto model = ConvertN64Model(image, 0, kTrackModelLayout, lists, {"a", "b"}, "fuzz.bin", {animation}, paint);
  if (!model) return 0;
  // Every conversion must read back to its input.
  const auto rebuilt = ReadBackConsoleVertices(model->document, model->buffer);
  if (!rebuilt || !std::ranges::equal(*rebuilt, image)) __builtin_trap();
  return 0;
}
