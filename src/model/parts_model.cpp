/*
 * Reads a table of placed parts and an optional table of vertex animations from a model file, and
 * hands both to ConvertN64Model. Each part with a display list becomes one entry with a single
 * node that carries its translation and flags. Offsets are checked against the file size before
 * the reads that use them, and only key times are read here; the vertex data behind them is passed
 * on as offsets.
 */
#include "model/parts_model.h"

#include <bit>
#include <vector>

#include <fmt/format.h>

#include "model/byte_reader.h"
#include "model/model_convert.h"

namespace brackwind {

using model_bytes::U16;
using model_bytes::U32;

namespace {

constexpr uint64_t kPartRecord = 20;
// Covers the fixed fields and the first key offset, which sits at byte 32.
constexpr uint64_t kAnimationRecord = 36;

double PartF32(std::span<const uint8_t> b, uint64_t at) { return static_cast<double>(std::bit_cast<float>(U32(b, at))); }

}  // namespace

std::expected<GltfModel, std::string> ConvertPartsModel(std::span<const uint8_t> file, std::string_view bufferUri) {
  const uint64_t size = file.size();
  if (size < 8) return std::unexpected("the file is too short for a model");
  const uint64_t partCount = U32(file, 0);
  // Dividing the room left avoids overflow in a multiplication: a file of 48 bytes has (48 - 8) /
  // 20 = 2 records of room, so a count of 3 is refused.
  if ((size - 8) / kPartRecord < partCount) return std::unexpected("the parts of the model are outside the file");

  std::vector<ModelDisplayList> entries;
  for (uint64_t i = 0; i < partCount; ++i) {
    const uint64_t at = 8 + kPartRecord * i;
    const uint32_t address = U32(file, at);
    // Parts without a display list are skipped, but names keep the record's index: if part 1 is
    // empty, part0 is followed by part2.
    if (address == 0) continue;
    const uint16_t flags = U16(file, at + 4);
    ModelDisplayList entry;
    entry.name = fmt::format("part{}", i);
    entry.address = address;
    entry.nodes = {{entry.name,
                    {{"translation", {PartF32(file, at + 8), PartF32(file, at + 12), PartF32(file, at + 16)}},
                     {"extras", {{"brackwindPart", {{"flags", flags}}}}}}}};
    entry.rootIndex = 0;
    entry.startState.lighting = true;
    entry.startState.doubleSided = (flags & 4) != 0;
    entries.push_back(std::move(entry));
  }

  std::vector<VertexAnimation> animations;
  if (const uint64_t table = U32(file, 4); table != 0) {
    if (table > size - 4) return std::unexpected("the animations of the model are outside the file");
    const uint64_t count = U32(file, table);
    // A count that claims more entries than the file holds ends at the last one that fits.
    for (uint64_t a = 0; a < count && table + 4 * a + 8 <= size; ++a) {
      const uint64_t record = U32(file, table + 4 + 4 * a);
      // The first comparison must come before the subtraction, which would wrap for a record past
      // the end.
      if (record > size || size - record < kAnimationRecord) {
        return std::unexpected("an animation of the model is outside the file");
      }
      VertexAnimation animation;
      animation.vertexCount = U32(file, record);
      animation.vertexAddress = U32(file, record + 4);
      const uint64_t keyCount = U32(file, record + 12);
      animation.flags = U16(file, record + 16);
      animation.startTime = std::bit_cast<float>(U32(file, record + 20));
      animation.endTime = std::bit_cast<float>(U32(file, record + 24));
      animation.time = std::bit_cast<float>(U32(file, record + 28));
      // Key k lies at record + 32 + 4 * k and needs four bytes, hence the sum with 36. A key count
      // too large for the file ends at the last offset that fits.
      for (uint64_t k = 0; k < keyCount && record + 4 * k + kAnimationRecord <= size; ++k) {
        const uint64_t key = U32(file, record + 32 + 4 * k);
        if (key > size - 4) return std::unexpected("a key of an animation is outside the file");
        // A key starts with its time as a float; its vertex data begins right after, at key + 4.
        animation.keys.push_back({std::bit_cast<float>(U32(file, key)), key + 4});
      }
      animations.push_back(std::move(animation));
    }
  }

  return ConvertN64Model(file, 0, kPartsModelLayout, entries, {"model"}, bufferUri, animations, {});
}

}  // namespace brackwind
