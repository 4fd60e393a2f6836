// Writes the seed corpus of the menu data fuzz target from the menu pack
// fixture: its menu table, choice marker, items and car select tables, each behind the byte
// that picks its reader; and copies of each with one integer replaced by a
// number that no integer field may take as it is, or by one of the extremes
// inside 32 bits.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json_number_seeds.h"
#include "support/menu_pack_fixture.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: menu_data_seed_writer <dir>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const brackwind::test::MenuPackFixture fixture = brackwind::test::MakeMenuPackFixture();
  brackwind::test::WriteFile(out / "menus.bin", std::string(1, '\0') + fixture.menus.dump());
  brackwind::test::WriteFile(out / "marker.bin", std::string(1, '\1') + fixture.marker.dump());
  brackwind::test::WriteFile(out / "items.bin", std::string(1, '\2') + fixture.items.at("main").dump());
  brackwind::test::WriteFile(out / "car-select.bin",
                             std::string(1, '\3') + fixture.menus.dump() + std::string(1, '\0') + fixture.carStage.dump());
  namespace test = brackwind::test;
  const auto write = [&out](const std::string& name, char reader, const std::vector<nlohmann::json>& copies,
                            const std::string& tail) {
    for (size_t k = 0; k < copies.size(); ++k) {
      test::WriteFile(out / (name + "-number-" + std::to_string(k) + ".bin"),
                      std::string(1, reader) + copies[k].dump() + tail);
    }
  };
  write("menus", '\0', test::WithOutOfRangeIntegers(fixture.menus, 12), "");
  write("marker", '\1', test::WithOutOfRangeIntegers(fixture.marker, 4), "");
  write("items", '\2', test::WithOutOfRangeIntegers(fixture.items.at("main"), 4), "");
  write("menus-extreme", '\0', test::WithInRangeExtremes(fixture.menus, 12), "");
  write("marker-extreme", '\1', test::WithInRangeExtremes(fixture.marker, 4), "");
  write("items-extreme", '\2', test::WithInRangeExtremes(fixture.items.at("main"), 4), "");
  // The points a season needs, which the track menu subtracts from.
  write("points-needed", '\0',
        test::WithEveryNumberAt(fixture.menus, nlohmann::json::json_pointer("/seasons/1/pointsNeeded")), "");
  // A car's figures, which the car select draws as bars of their scale:
  // the extremes and the scale's own edges.
  for (const char* figure : {"acceleration", "maxSpeed"}) {
    const nlohmann::json::json_pointer place("/cars/1/" + std::string(figure));
    std::vector<nlohmann::json> copies = test::WithEveryNumberAt(fixture.menus, place);
    for (const double edge : {0.0, -0.5, 10.0, 10.5, 500.0, 500.5, 1e308}) {
      copies.push_back(fixture.menus);
      copies.back()[place] = edge;
    }
    write(std::string("car-") + figure, '\0', copies, "");
  }
  std::vector<nlohmann::json> carSelect;
  for (const nlohmann::json& lists : test::WithOutOfRangeIntegers(fixture.menus.at("carSelect"), 6)) {
    carSelect.push_back(fixture.menus);
    carSelect.back()["carSelect"] = lists;
  }
  write("car-select", '\3', carSelect, std::string(1, '\0') + fixture.carStage.dump());
  const std::vector<nlohmann::json> stage = test::WithOutOfRangeIntegers(fixture.carStage, 4);
  const std::string menusText = fixture.menus.dump();
  for (size_t k = 0; k < stage.size(); ++k) {
    test::WriteFile(out / ("car-stage-number-" + std::to_string(k) + ".bin"),
                    std::string(1, '\3') + menusText + std::string(1, '\0') + stage[k].dump());
  }
  return 0;
}
