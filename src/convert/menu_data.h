#pragma once
// The menus' tables of the main segment (tracks, weathers, cars, seasons and
// the car select screen's options) as data/menus.json.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "convert/cartridge_tables.h"
#include "convert/import_files.h"
#include "convert/segment_view.h"

namespace brackwind {

// The most cars the menus and the race hold.
inline constexpr int32_t kMaxMenuCars = 16;

std::optional<std::string> ConvertMenuData(const std::filesystem::path& importDirectory, const SegmentView& segment,
                                           std::span<const ManifestEntry> entries, RomRelease release);

// n names from a table of name addresses, or nothing when one is unreadable.
std::optional<nlohmann::ordered_json> ReadSegmentStringList(const SegmentView& segment, uint32_t table, uint32_t count);

// The option objects of a zero-terminated list of at most 15 option records.
std::optional<nlohmann::ordered_json> ReadCarSelectOptions(const SegmentView& segment,
                                                           std::span<const ManifestEntry> entries, uint32_t list);

// The directory name of a car: letters and digits lowered, every other run
// of bytes one hyphen, no hyphen at either end.
std::string CarSlug(std::string_view name);

}  // namespace brackwind
