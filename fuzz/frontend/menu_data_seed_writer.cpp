// Writes the seed corpus of the menu data fuzz target from the menu pack
// fixture: its menu table, choice marker, items and car select tables, each behind the byte
// that picks its reader.
#include <cstdio>
#include <filesystem>
#include <string>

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
  return 0;
}
