// Writes the seed corpus of the pack files fuzz target: the menu pack
// fixture's pack.json beside a selected pack's with an intro sequence and
// its video controls, and the fixture's lights.json, each behind the byte
// that picks its reader.
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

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
  return 0;
}
