/*
 * Reads small menu pieces out of the main segment and writes them as JSON and PNG below the import
 * directory. Each converter returns nothing on success and an error text otherwise. Those for the
 * choice marker and the car stage check address ranges first, because the mesh helpers read
 * without a test. ConvertMenuItems instead searches the segment for one record per manifest entry
 * and groups the finds by directory.
 */
#include "convert/menu_items.h"

#include <map>

#include <SDL3/SDL_log.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convert/texture_png.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

nlohmann::ordered_json ChoiceMarkerMesh(const SegmentView& segment, uint32_t address) {
  // Twelve vertices of 16 bytes are the 192 bytes both callers check. The triangles share no
  // vertex and are not listed in index order.
  return {{"vertices", ReadVertexList(segment, address, 12)},
          {"triangles", {{0, 1, 2}, {6, 7, 8}, {3, 4, 5}, {9, 10, 11}}}};
}

nlohmann::ordered_json ShadowMesh(const SegmentView& segment, uint32_t address) {
  nlohmann::ordered_json fan = nlohmann::ordered_json::array();
  // Vertex 0 is in each triangle: i = 1 gives 0, 1, 2 and i = 6 gives 0, 6, 7, the last of the
  // eight vertices.
  for (int i = 1; i <= 6; ++i) {
    fan.push_back({0, i, i + 1});
  }
  return {{"vertices", ReadVertexList(segment, address, 8)}, {"triangles", std::move(fan)}};
}

}  // namespace

nlohmann::ordered_json ReadVertexList(const SegmentView& segment, uint32_t address, uint32_t count) {
  nlohmann::ordered_json vertices = nlohmann::ordered_json::array();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = address + 16 * i;
    // The high byte comes first and the cast restores the sign: FF F0 is 65520, which becomes -16.
    const auto coordinate = [&](uint32_t offset) {
      return static_cast<int16_t>(segment.Byte(at + offset) << 8 | segment.Byte(at + offset + 1));
    };
    vertices.push_back({{"position", {coordinate(0), coordinate(2), coordinate(4)}},
                        {"color", {segment.Byte(at + 12), segment.Byte(at + 13), segment.Byte(at + 14), segment.Byte(at + 15)}}});
  }
  return vertices;
}

std::optional<std::string> ConvertMenuChoiceMarker(const fs::path& importDirectory, const SegmentView& segment,
                                                   RomRelease release) {
  const uint32_t address = MenuStageAddressesOf(release).menuChoiceMarker;
  if (!segment.HasRange(address, 192)) {
    return std::string("The choice marker of the menus is outside the main segment.");
  }
  return WriteJsonFile(importDirectory / "data" / "menu-choice-marker.json", ChoiceMarkerMesh(segment, address), 2);
}

std::optional<std::string> ConvertCarStage(const fs::path& importDirectory, const SegmentView& segment,
                                           RomRelease release) {
  const MenuStageAddresses& at = MenuStageAddressesOf(release);
  // The selector has four texel addresses from byte 0, four palette addresses from byte 16 and the
  // index at byte 36, hence 37 bytes.
  if (!segment.HasRange(at.carStageChoiceMarker, 192) || !segment.HasRange(at.shadow, 128) ||
      !segment.HasRange(at.reflectionSelector, 37)) {
    return std::string("The stage of the cars is outside the main segment.");
  }
  const nlohmann::ordered_json stage = {{"choiceMarker", ChoiceMarkerMesh(segment, at.carStageChoiceMarker)},
                                        {"shadow", ShadowMesh(segment, at.shadow)}};
  if (std::optional<std::string> error = WriteJsonFile(importDirectory / "data" / "car-stage.json", stage, 2)) {
    return error;
  }
  const uint8_t k = segment.Byte(at.reflectionSelector + 36);
  // An index of 2 reads the words at 8 and 24; 4 would take a palette address for the texels.
  // car-stage.json is already written when this fails.
  if (k >= 4) {
    return std::string("The menus select no reflection of the sky.");
  }
  const uint32_t texels = segment.Word(at.reflectionSelector + 4 * k);
  const uint32_t palette = segment.Word(at.reflectionSelector + 16 + 4 * k);
  // 32 by 128 texels at four bits each fill 2048 bytes.
  if (!segment.HasRange(texels, 2048) || !segment.HasRange(palette, 32)) {
    return std::string("The reflection of the menus is outside the main segment.");
  }
  const fs::path png = importDirectory / "data" / "menu-reflection.png";
  if (!SaveIndexedPng(png, segment.bytes.subspan(texels - SegmentView::kBase, 2048),
                      segment.bytes.subspan(palette - SegmentView::kBase).first<32>(), 32, 128)) {
    return fmt::format("{} does not read back as its texels.", png.string());
  }
  return std::nullopt;
}

std::optional<std::string> ConvertMenuItems(const fs::path& importDirectory, const SegmentView& segment,
                                            std::span<const ManifestEntry> entries) {
  std::map<fs::path, nlohmann::ordered_json> directories;
  for (const ManifestEntry& entry : entries) {
    if (entry.name.size() < 11 || !entry.name.starts_with("menu-items/")) {
      continue;
    }
    const fs::path item = importDirectory / entry.name;
    std::optional<std::pair<std::string, uint32_t>> found;
    // A match is only a candidate. It counts when the word at 8 is zero and the word at 0 leads to
    // a readable name; the first such record wins.
    for (size_t at : FindBigEndianPattern(segment.bytes, entry.offset, entry.end, 12, 20)) {
      const uint8_t* record = segment.bytes.data() + at;
      if (LoadBigEndian32(record + 8) != 0) {
        continue;
      }
      std::optional<std::string> name = segment.String(LoadBigEndian32(record));
      if (name) {
        found.emplace(std::move(*name), LoadBigEndian32(record + 4));
        break;
      }
    }
    if (!found) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Missing menu item %s in main segment.", entry.name.c_str());
      continue;
    }
    // For menu-items/a/x the entry is the directory menu-items/a and the key is x. A directory
    // without any found item gets no entry, so no file.
    nlohmann::ordered_json& members = directories[item.parent_path()];
    if (members.is_null()) {
      members = nlohmann::ordered_json::object();
    }
    members[item.filename().string()] = {{"name", std::move(found->first)}, {"flags", found->second}};
  }
  for (const auto& [directory, members] : directories) {
    if (std::optional<std::string> error = WriteJsonFile(directory / "items.json", members, 2)) {
      return error;
    }
  }
  return std::nullopt;
}

}  // namespace brackwind
