// Feeds arbitrary bytes to the readers of a pack's menu data: the first
// byte picks the menu table, the choice marker, a menu's items or the car
// select's tables (the menu table's text, a NUL, the car stage's text), the
// rest is the file's text. Every accepted table is walked the way the menus use
// it, so that a value the checks let through but a list cannot hold shows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frontend/car_select.h"
#include "frontend/menu_data.h"
#include "menuscene/menu_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) {
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      if (const auto table = brackwind::ReadMenuTable(text, "/pack/n64/base", (data[0] & 0x80) != 0)) {
        volatile int32_t sink = 0;
        for (const brackwind::SeasonDef& season : table->seasons) {
          // The track menu's points still needed, for the most a season
          // note can hold.
          sink = sink + (season.pointsNeeded - int32_t{UINT16_MAX});
          for (int32_t r = 0; r < season.raceCount; ++r) {
            const brackwind::SeasonRace& race = season.races.at(static_cast<size_t>(r));
            sink = sink + static_cast<int32_t>(table->weathers.at(static_cast<size_t>(race.weather)).size());
          }
        }
        std::array<uint8_t, 16> seen{};
        for (const brackwind::MenuCar& car : table->cars) seen.at(static_cast<size_t>(car.carNumber)) = 1;
      }
      break;
    case 1:
      if (const auto marker = brackwind::ReadChoiceMarker(text)) {
        volatile float sink = 0.0f;
        for (const auto& t : marker->triangles) {
          for (const int32_t i : t) sink = sink + marker->vertices.at(static_cast<size_t>(i)).x;
        }
      }
      break;
    case 3: {
      const size_t split = text.find('\0');
      const std::string_view menusText = text.substr(0, split);
      const std::string_view stageText = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
      const auto table = brackwind::ReadMenuTable(menusText, "/pack/n64/base", false);
      const std::span<const brackwind::MenuCar> cars =
          table ? std::span<const brackwind::MenuCar>(table->cars) : std::span<const brackwind::MenuCar>();
      if (const auto tables = brackwind::ReadCarSelectTables(menusText, stageText, cars)) {
        volatile size_t sink = 0;
        for (const brackwind::MenuCar& car : cars) {
          sink = sink + tables->engineLayouts.at(static_cast<size_t>(car.engineLayout)).size() +
                 tables->driveTypes.at(static_cast<size_t>(car.driveType)).size();
        }
        sink = sink + brackwind::MeshToFlatTriangles(tables->choiceMarker).size() +
               brackwind::MeshToFlatTriangles(tables->shadow).size();
      }
      break;
    }
    default: {
      static constexpr std::array<std::string_view, 3> kKeys = {"championship", "arcade", "options"};
      (void)brackwind::ReadMenuItemEntries(text, kKeys);
      break;
    }
  }
  return 0;
}
