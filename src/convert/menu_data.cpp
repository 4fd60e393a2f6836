/*
 * Reads the menu tables out of the cartridge's main segment and writes them as data/menus.json.
 * The release selects the table addresses; names are reached through pointers in the records, and
 * models through cartridge offsets that are looked up in the manifest. Tracks, weathers, cars, car
 * options and seasons are built in turn, with the cars before the seasons because seasons refer to
 * them by index. The first unreadable item ends the conversion with a sentence, and the file is
 * written only when everything has been read.
 */
#include "convert/menu_data.h"

#include <bit>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kTrackEntries = 11;
// The sizes are strides in bytes from record to record; only some fields of a record are read.
constexpr uint32_t kTrackEntrySize = 380;
constexpr uint32_t kWeatherCount = 5;
constexpr uint32_t kCarRecordSize = 96;
constexpr uint32_t kSeasonCount = 6;
constexpr uint32_t kSeasonSize = 28;

// Only an asset that starts exactly at the offset matches, not one that merely contains it. The
// pointer leads into the caller's span.
const ManifestEntry* EntryAt(std::span<const ManifestEntry> entries, uint32_t offset) {
  for (const ManifestEntry& entry : entries) {
    if (entry.offset == offset) {
      return &entry;
    }
  }
  return nullptr;
}

// The word's bits are taken as a float, not converted as a number: 0x3F800000 gives 1.0. Widening
// to double loses nothing.
double FloatAt(const SegmentView& segment, uint32_t address) {
  return static_cast<double>(std::bit_cast<float>(segment.Word(address)));
}

int32_t SignedAt(const SegmentView& segment, uint32_t address) { return static_cast<int32_t>(segment.Word(address)); }

}  // namespace

// Each run of other bytes becomes one hyphen, with none at either end: "Hale GT (4x4)" gives
// "hale-gt-4x4". A name without ASCII letters or digits gives an empty slug, and names that differ
// only in punctuation share one.
std::string CarSlug(std::string_view name) {
  std::string slug;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
      slug.push_back(c);
    } else if (byte >= 'A' && byte <= 'Z') {
      slug.push_back(static_cast<char>(byte - 'A' + 'a'));
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
  }
  while (!slug.empty() && slug.back() == '-') {
    slug.pop_back();
  }
  return slug;
}

// The table holds `count` pointers to strings. It is all or nothing: one bad pointer discards the
// whole list, so that positions never shift.
std::optional<nlohmann::ordered_json> ReadSegmentStringList(const SegmentView& segment, uint32_t table, uint32_t count) {
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  for (uint32_t i = 0; i < count; ++i) {
    // Added in 64 bits so that a table near the top of the address space does not wrap: 0xFFFFFFFC
    // + 4 is refused instead of reading address 0.
    const uint64_t at = uint64_t{table} + 4 * i;
    if (at > UINT32_MAX || !segment.HasRange(static_cast<uint32_t>(at), 4)) {
      return std::nullopt;
    }
    std::optional<std::string> name = segment.String(segment.Word(static_cast<uint32_t>(at)));
    if (!name) {
      return std::nullopt;
    }
    names.push_back(std::move(*name));
  }
  return names;
}

// The list is an array of record pointers ended by a zero word. The end has to be among the first
// 16 words, which allows 15 options at most. A record holds a name pointer at 0, flags at 4 and a
// model's cartridge offset at 12.
std::optional<nlohmann::ordered_json> ReadCarSelectOptions(const SegmentView& segment,
                                                           std::span<const ManifestEntry> entries, uint32_t list) {
  nlohmann::ordered_json options = nlohmann::ordered_json::array();
  for (uint32_t k = 0; k < 16; ++k) {
    const uint64_t at = uint64_t{list} + 4 * k;
    if (at > UINT32_MAX || !segment.HasRange(static_cast<uint32_t>(at), 4)) {
      return std::nullopt;
    }
    const uint32_t record = segment.Word(static_cast<uint32_t>(at));
    if (record == 0) {
      return options;
    }
    if (!segment.HasRange(record, 20)) {
      return std::nullopt;
    }
    std::optional<std::string> name = segment.String(segment.Word(record));
    if (!name) {
      return std::nullopt;
    }
    // Offset 0 means an option without a model, written as null; any other offset that starts no
    // manifest entry makes the whole list unreadable.
    nlohmann::ordered_json model = nullptr;
    if (const uint32_t offset = segment.Word(record + 12); offset != 0) {
      const ManifestEntry* entry = EntryAt(entries, offset);
      if (entry == nullptr) {
        return std::nullopt;
      }
      model = entry->name + ".gltf";
    }
    options.push_back({{"name", std::move(*name)}, {"flags", segment.Word(record + 4)}, {"model", std::move(model)}});
  }
  return std::nullopt;  // no end among the first 16 words
}

std::optional<std::string> ConvertMenuData(const fs::path& importDirectory, const SegmentView& segment,
                                           std::span<const ManifestEntry> entries, RomRelease release) {
  const MenuDataAddresses& at = MenuDataAddressesOf(release);
  // These checks cover the fixed tables once, so the loops below read their words and bytes
  // without asking again. The 20 bytes are five name pointers of 4 bytes.
  if (!segment.HasRange(at.trackMenu, kTrackEntries * kTrackEntrySize) || !segment.HasRange(at.weatherNames, 20) ||
      !segment.HasRange(at.trackCount, 4) || !segment.HasRange(at.carCount, 4) ||
      !segment.HasRange(at.seasons, kSeasonCount * kSeasonSize)) {
    return std::string("The tables of the track menu are outside the main segment.");
  }

  nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
  for (uint32_t i = 0; i < kTrackEntries; ++i) {
    const uint32_t entry = at.trackMenu + kTrackEntrySize * i;
    const std::optional<std::string> name = segment.String(segment.Word(entry));
    // Unlike the name, the model is not a pointer but an offset into the cartridge. It is required
    // even for a track whose exists flag is 0.
    const ManifestEntry* model = EntryAt(entries, segment.Word(entry + 12));
    if (!name || model == nullptr) {
      return fmt::format("Missing name or model for menu track {}.", i);
    }
    tracks.push_back({{"name", *name},
                      {"flags", segment.Word(entry + 4)},
                      {"exists", segment.Word(entry + 24) != 0},
                      {"model", model->name + ".gltf"}});
  }

  nlohmann::ordered_json weathers = nlohmann::ordered_json::array();
  for (uint32_t i = 0; i < kWeatherCount; ++i) {
    // Read as a list of one to share its checks, hence the [0] below.
    const std::optional<nlohmann::ordered_json> name = ReadSegmentStringList(segment, at.weatherNames + 4 * i, 1);
    if (!name) {
      return fmt::format("Missing name for menu weather {}.", i);
    }
    weathers.push_back((*name)[0]);
  }

  const int32_t carCount = SignedAt(segment, at.carCount);
  // A negative count turns into a huge one here: -1 asks for 4294967295 records, or 412316860320
  // bytes, far more than 32-bit addresses can reach. The product is formed in 64 bits so that it
  // cannot wrap to a small, valid size.
  const auto carRecords = static_cast<uint32_t>(carCount);
  if (!segment.HasRange(at.cars, uint64_t{carRecords} * kCarRecordSize)) {
    return std::string("The cars are outside the main segment.");
  }
  // The menus and the race keep their cars in arrays of 16.
  if (carCount > kMaxMenuCars) {
    return fmt::format("The menus list {} cars, more than {}.", carCount, kMaxMenuCars);
  }
  nlohmann::ordered_json cars = nlohmann::ordered_json::array();
  for (uint32_t i = 0; i < carRecords; ++i) {
    const uint32_t car = at.cars + kCarRecordSize * i;
    const std::optional<std::string> name = segment.String(segment.Word(car));
    if (!name) {
      return fmt::format("Missing name for car {}.", i);
    }
    // The directory is derived from the name, so whatever else places files for this car must use
    // CarSlug too.
    cars.push_back({{"name", *name},
                    {"directory", "cars/" + CarSlug(*name)},
                    {"exists", segment.Word(car + 24) != 0},
                    {"driveType", SignedAt(segment, car + 60)},
                    {"engineLayout", SignedAt(segment, car + 64)},
                    {"acceleration", FloatAt(segment, car + 68)},
                    {"maxSpeed", FloatAt(segment, car + 72)},
                    {"gearCount", SignedAt(segment, car + 84)},
                    {"shadowLength", FloatAt(segment, car + 88)},
                    {"shadowHalfWidth", FloatAt(segment, car + 92)}});
  }

  std::optional<nlohmann::ordered_json> engineLayouts = ReadSegmentStringList(segment, at.engineLayoutNames, 3);
  std::optional<nlohmann::ordered_json> driveTypes = ReadSegmentStringList(segment, at.driveTypeNames, 3);
  if (!engineLayouts || !driveTypes) {
    return std::string("The engine layouts and drive types of the cars are not readable.");
  }
  nlohmann::ordered_json carSelect = {{"engineLayouts", std::move(*engineLayouts)},
                                      {"driveTypes", std::move(*driveTypes)}};
  // Each member name serves both as the JSON key and as the word in the error message. The order
  // here is also the order in the file, since ordered_json keeps insertion order.
  const std::pair<const char*, uint32_t> lists[] = {{"handling", at.handling},
                                                    {"transmission", at.transmission},
                                                    {"tires", at.tires},
                                                    {"suspension", at.suspension},
                                                    {"decals", at.decals}};
  for (const auto& [member, list] : lists) {
    std::optional<nlohmann::ordered_json> options = ReadCarSelectOptions(segment, entries, list);
    if (!options) {
      return fmt::format("The {} options of the car select screen are not readable.", member);
    }
    carSelect[member] = std::move(*options);
  }

  nlohmann::ordered_json seasons = nlohmann::ordered_json::array();
  for (uint32_t i = 0; i < kSeasonCount; ++i) {
    // A season is two string pointers, the race count at 8, the points at 12, two car indexes at
    // 16 and 17, the unlocks at 18, and four pairs of track and weather bytes from 20 to 27.
    const uint32_t season = at.seasons + kSeasonSize * i;
    const std::optional<std::string> name = segment.String(segment.Word(season));
    const std::optional<std::string> subtitle = segment.String(segment.Word(season + 4));
    const uint8_t first = segment.Byte(season + 16);
    const uint8_t second = segment.Byte(season + 17);
    const int32_t raceCount = SignedAt(segment, season + 8);
    // A season races one to four times, on tracks of the track menu and in
    // its weathers; anything else would send the menus past their lists.
    bool racesValid = raceCount >= 1 && raceCount <= 4;
    nlohmann::ordered_json races = nlohmann::ordered_json::array();
    // All four pairs are written, but only the first raceCount are checked. With two races, bytes
    // 20 to 23 must be valid and bytes 24 to 27 are copied whatever they hold.
    for (uint32_t j = 0; j < 4; ++j) {
      const uint8_t track = segment.Byte(season + 20 + 2 * j);
      const uint8_t weather = segment.Byte(season + 21 + 2 * j);
      if (racesValid && static_cast<int32_t>(j) < raceCount && (track >= kTrackEntries || weather >= kWeatherCount)) {
        racesValid = false;
      }
      // Two numbers in braces make a JSON array, so track 3 in weather 1 is written as [3, 1].
      races.push_back({track, weather});
    }
    // Both car indexes must point into the list built above, so a segment with no cars fails at
    // the first season.
    if (!name || !subtitle || first >= cars.size() || second >= cars.size() || !racesValid) {
      return fmt::format("Season {} of the championship is not readable.", i);
    }
    // The unlocks are put together from two bytes, high byte first: 0x01 and 0x40 give 320.
    seasons.push_back({{"name", *name},
                       {"subtitle", *subtitle},
                       {"raceCount", raceCount},
                       {"pointsNeeded", SignedAt(segment, season + 12)},
                       {"cars", {first, second}},
                       {"unlocks", static_cast<uint16_t>(segment.Byte(season + 18) << 8 | segment.Byte(season + 19))},
                       {"races", std::move(races)}});
  }

  const nlohmann::ordered_json menus = {{"numTracks", SignedAt(segment, at.trackCount)},
                                        {"tracks", std::move(tracks)},
                                        {"weathers", std::move(weathers)},
                                        {"cars", std::move(cars)},
                                        {"seasons", std::move(seasons)},
                                        {"carSelect", std::move(carSelect)}};
  // The data directory has to exist already, as opening a file for writing does not create its
  // folder.
  return WriteJsonFile(importDirectory / "data" / "menus.json", menus, 2);
}

}  // namespace brackwind
