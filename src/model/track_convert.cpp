/*
 * Converts a track file into one glTF model. The header leads to a table of placed models, each of
 * which becomes a display list entry with its own matrix, name and flags, and to an optional sky
 * list. ConvertN64Model turns the entries into the model, and the fog colour is added to its
 * document afterwards. Pointers in the file are console addresses, so the layout's base address is
 * subtracted before they are used as offsets here.
 */
#include "model/track_convert.h"

#include <algorithm>
#include <bit>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/byte_reader.h"
#include "model/model_convert.h"

namespace brackwind {

using model_bytes::Fits;
using model_bytes::U16;
using model_bytes::U32;

namespace {

constexpr uint64_t kSkyList = 80;
constexpr uint64_t kNameTable = 92;
constexpr uint64_t kPlacedTable = 96;
constexpr uint64_t kPlacedCount = 100;
constexpr uint64_t kFogColor = 128;
constexpr uint64_t kPlacedRecord = 84;

}  // namespace

// The index in front keeps names distinct even when two models share one: entry 3 named "bridge"
// gives "3-bridge". A missing, empty or out-of-range name gives "instance3". A name without a
// closing zero ends with the file.
std::string TrackInstanceName(std::span<const uint8_t> file, uint32_t nameTable, uint32_t base, uint64_t index) {
  if (nameTable != 0) {
    const uint64_t entry = uint64_t{static_cast<uint32_t>(nameTable - base)} + 4 * index;
    if (Fits(entry, 4, file.size())) {
      const uint32_t address = U32(file, entry);
      if (address >= base && address - base < file.size()) {
        const auto start = file.begin() + (address - base);
        const auto end = std::find(start, file.end(), uint8_t{0});
        if (end != start) return fmt::format("{}-{}", index, std::string(start, end));
      }
    }
  }
  return fmt::format("instance{}", index);
}

std::expected<GltfModel, std::string> ConvertTrack(std::span<const uint8_t> file, std::string_view bufferUri) {
  if (file.size() < kTrackFileHeaderSize) return std::unexpected("the file is too short for a track");
  const ModelLayout& layout = kTrackModelLayout;
  const uint32_t base = layout.baseAddress;
  const uint64_t count = U32(file, kPlacedCount);
  // The subtraction wraps in 32 bits, so 0x80025C80 becomes offset 128, while an address below the
  // base becomes a huge offset that the next test refuses.
  const uint64_t table = static_cast<uint32_t>(U32(file, kPlacedTable) - base);
  if (table > file.size() || (file.size() - table) / kPlacedRecord < count) {
    return std::unexpected("the placed models of the track are outside the file");
  }
  const uint32_t nameTable = U32(file, kNameTable);

  std::vector<ModelDisplayList> entries;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = table + kPlacedRecord * i;
    const uint32_t address = U32(file, at + 68);
    if (address == 0) continue;
    const uint16_t flags = U16(file, at + 76);
    nlohmann::json matrix = nlohmann::json::array();
    // The 16 floats keep their stored order, which glTF reads as column by column.
    for (uint64_t k = 0; k < 16; ++k) matrix.push_back(static_cast<double>(std::bit_cast<float>(U32(file, at + 4 * k))));
    ModelDisplayList entry;
    entry.name = TrackInstanceName(file, nameTable, base, i);
    entry.address = address;
    entry.nodes = {{entry.name,
                    {{"matrix", std::move(matrix)},
                     {"extras", {{"brackwindInstance", {{"flags", flags}, {"index", i}}}}}}}};
    entry.rootIndex = 0;
    entry.startState.lighting = true;
    entry.startState.doubleSided = (flags & 4) != 0;
    // Flag 4 makes a model double-sided and also turns snow detection off.
    entry.startState.detectSnow = (flags & 4) == 0;
    entries.push_back(std::move(entry));
  }
  if (const uint32_t sky = U32(file, kSkyList); sky != 0) {
    ModelDisplayList entry;
    entry.name = "sky";
    entry.address = sky;
    entry.nodes = {{"sky", nlohmann::json::object()}};
    // These words decode in FirstColorCycle to 15, 15, 31 and 1, so as long as the list keeps
    // them, the sky takes no base colour and no second texture. Unlike the placed models it starts
    // unlit.
    entry.startState.combineW0 = 0x00FFFFFF;
    entry.startState.combineW1 = 0xFFFCF87C;
    entries.push_back(std::move(entry));
  }

  auto model = ConvertN64Model(file, 0, layout, entries, {"track"}, bufferUri, {}, {});
  if (!model) return model;
  model->document["extras"]["brackwindTrack"] = {
      {"fogColor", {file[kFogColor], file[kFogColor + 1], file[kFogColor + 2]}}};
  return model;
}

}  // namespace brackwind
