#pragma once
// The small pieces of the menus that are not models of their own: the
// choice marker meshes, the car's shadow, the sky reflection of the car
// select screen, and the names and flags of the menu item models.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "convert/cartridge_tables.h"
#include "convert/import_files.h"
#include "convert/segment_view.h"

namespace brackwind {

// n 16-byte console vertices at the address as {position, color} objects.
// No bounds test: callers check that 16 n bytes lie in the segment.
nlohmann::ordered_json ReadVertexList(const SegmentView& segment, uint32_t address, uint32_t count);

std::optional<std::string> ConvertMenuChoiceMarker(const std::filesystem::path& importDirectory,
                                                   const SegmentView& segment, RomRelease release);
std::optional<std::string> ConvertCarStage(const std::filesystem::path& importDirectory, const SegmentView& segment,
                                           RomRelease release);
// Items without a record in the segment are logged and left out; only a
// failed write of an items.json is an error.
std::optional<std::string> ConvertMenuItems(const std::filesystem::path& importDirectory, const SegmentView& segment,
                                            std::span<const ManifestEntry> entries);

}  // namespace brackwind
