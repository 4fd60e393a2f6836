// Writes the seed corpus of the pack files fuzz target: the menu pack
// fixture's pack.json beside a selected pack's with an intro sequence and
// its video controls, and the fixture's lights.json, each behind the byte
// that picks its reader; and copies of each with one integer replaced by a
// number that no integer field may take as it is, or by one of the extremes
// inside 32 bits.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_number_seeds.h"
#include "support/menu_pack_fixture.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pack_files_seed_writer <dir>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const brackwind::test::MenuPackFixture fixture = brackwind::test::MakeMenuPackFixture();
  nlohmann::json base = fixture.packJson;
  base["version"] = 1;
  base["xmMusicGain"] = 1.5;
  base["mainMenuAttractDemo"] = true;
  const nlohmann::json selected = {
      {"intro",
       {{{"type", "video"}, {"file", "intro/movie.mp4"}},
        {{"type", "image"}, {"file", "intro/legal.png"}, {"duration", 1}},
        {{"type", "model"}, {"file", "intro/logo.gltf"}, {"duration", 1}, {"skippable", false}, {"scale", 0.01}}}},
      {"introOnce", true},
      {"videoControls", {{"seekSeconds", 3}, {"progressBar", false}}},
      {"mainMenuTitle", "B"},
      {"mainMenuIdleSeconds", 5}};
  brackwind::test::WriteFile(out / "pack.bin", std::string(1, '\0') + base.dump() + std::string(1, '\0') + selected.dump());
  brackwind::test::WriteFile(out / "pack-alone.bin", std::string(1, '\2') + selected.dump(1));
  brackwind::test::WriteFile(out / "lights.bin", std::string(1, '\1') + fixture.lights.dump(1));
  namespace test = brackwind::test;
  const auto write = [&out](const std::string& name, const std::vector<nlohmann::json>& copies,
                            const std::string& head, const std::string& tail) {
    for (size_t k = 0; k < copies.size(); ++k) {
      test::WriteFile(out / (name + "-" + std::to_string(k) + ".bin"), head + copies[k].dump() + tail);
    }
  };
  const std::string selectedText = std::string(1, '\0') + selected.dump();
  write("pack-number", test::WithOutOfRangeIntegers(base, 4), std::string(1, '\0'), selectedText);
  write("pack-extreme", test::WithInRangeExtremes(base, 4), std::string(1, '\0'), selectedText);
  write("selected-number", test::WithOutOfRangeIntegers(selected, 4), std::string(1, '\2'), "");
  write("selected-extreme", test::WithInRangeExtremes(selected, 4), std::string(1, '\2'), "");
  write("lights-number", test::WithOutOfRangeIntegers(fixture.lights, 6), std::string(1, '\1'), "");
  write("lights-extreme", test::WithInRangeExtremes(fixture.lights, 6), std::string(1, '\1'), "");
  return 0;
}
