// A championship race ends and is saved automatically into the data
// directory's note store; the program's export-pak command then writes that
// store as a pak image that holds the season note.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/menus.h"
#include "frontend/race_flow.h"
#include "sdl/controller_pak.h"
#include "support/menu_pack_fixture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

TEST(RaceSaveExport, TheAutoSavedSeasonNoteIsExported) {
  test::TempDir dir("race-export");
  const fs::path data = dir / "xdg-data" / "Brackwind";
  const fs::path config = dir / "xdg-config" / "Brackwind";
  GameConfig settings;
  Menus menus(nullptr);
  const auto table = ReadMenuTable(test::MakeMenuPackFixture().menus.dump(), dir.path(), false);
  ASSERT_TRUE(table) << table.error();
  menus.cars = table->cars;
  menus.seasons = table->seasons;
  // Where the program keeps its notes: the data directory's store, the
  // options note beside the settings file.
  menus.pak.emplace(data / "controller-pak", config / "controller-pak");
  menus.settings = &settings;
  menus.settingsPath = config / "HaleRally.ini";
  menus.mode = Menus::kChampionship;

  menus.EnterSeasonRace();
  RaceSetup setup;
  menus.FillRaceSetup(setup);
  RaceResult result;
  result.laps = 3;
  result.players[0] = {3, 1, 2, 95.5f, 31.0f, {}};
  menus.FinishRace(RaceTickResult::kFinished, result, false, (uint64_t{4} << 32) | 9);
  ASSERT_TRUE(menus.autoSaved);
  const auto note = menus.pak->ReadNote(kSeasonNoteName);
  ASSERT_TRUE(note);

  const std::string command = "cd '" + dir.path().string() + "' && env -i HOME='" + dir.path().string() +
                              "' XDG_CONFIG_HOME='" + (dir / "xdg-config").string() + "' XDG_DATA_HOME='" +
                              (dir / "xdg-data").string() + "' XDG_STATE_HOME='" + (dir / "xdg-state").string() +
                              "' XDG_CACHE_HOME='" + (dir / "xdg-cache").string() + "' PATH=/usr/bin:/bin '" +
                              BRACKWIND_PROGRAM_PATH + "' export-pak pak.mpk > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string image = test::ReadFile(dir / "pak.mpk");
  ASSERT_EQ(image.size(), kPakImageSize);
  const auto entries =
      ReadPakImage(std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size()), "pak.mpk");
  ASSERT_TRUE(entries) << entries.error();
  bool found = false;
  for (const PakImageEntry& entry : *entries) {
    if (entry.kind == PakImageEntry::Kind::kNote && entry.name == kSeasonNoteName) {
      found = true;
      ASSERT_GE(entry.data.size(), note->size());
      EXPECT_TRUE(std::equal(note->begin(), note->end(), entry.data.begin()));
      EXPECT_EQ(entry.data[6], 1);   // the place of season 1's first race
      EXPECT_EQ(entry.data[31], 6);  // its points
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace brackwind
