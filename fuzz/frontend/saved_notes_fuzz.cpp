// Feeds arbitrary bytes to the menus as a Controller Pak note: the first
// byte picks the season, options or ghost note, the rest is the note. An
// accepted note is then used the way the menus use it (the next race's
// set-up, a race's end, the season's advance), so that a value the checks
// let through but a table cannot hold shows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "frontend/menus.h"
#include "frontend/race_flow.h"
#include "support/menu_pack_fixture.h"

namespace {

brackwind::Menus& FuzzMenus() {
  static std::unique_ptr<brackwind::Menus> menus = [] {
    auto m = std::make_unique<brackwind::Menus>(nullptr);
    const auto table =
        brackwind::ReadMenuTable(brackwind::test::MakeMenuPackFixture().menus.dump(), "/pack/n64/base", false);
    m->cars = table->cars;
    m->seasons = table->seasons;
    return m;
  }();
  return *menus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) {
    return 0;
  }
  brackwind::Menus& menus = FuzzMenus();
  menus.season1 = {};
  menus.season2 = {};
  menus.ghostData.clear();
  menus.ghostLength = 0;
  menus.bgmLevel = 10;
  menus.sfxLevel = 4;
  const std::span<const uint8_t> note(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      menus.mode = brackwind::Menus::kChampionship;
      if (!brackwind::ApplySeasonNote(menus, note, data[0] >> 7, (data[0] & 0x40) != 0)) return 0;
      menus.EnterSeasonRace();
      break;
    case 1:
      menus.mode = brackwind::Menus::kArcade;
      brackwind::ApplyOptionsNote(menus, note, data[0] >> 7);
      break;
    default:
      menus.mode = brackwind::Menus::kTimeAttack;
      if (!brackwind::LoadGhostNote(menus, note)) return 0;
      menus.track = menus.ghostData[0];
      break;
  }
  brackwind::RaceSetup setup;
  menus.FillRaceSetup(setup);
  brackwind::RaceResult result;
  result.players[0].position = data[0];
  // The race left the levels alone: nothing to save outside the notes.
  const auto bgm = static_cast<uint64_t>(brackwind::EngineLevelFromMenu(menus.bgmLevel));
  const auto sfx = static_cast<uint64_t>(brackwind::EngineLevelFromMenu(menus.sfxLevel));
  menus.FinishRace(brackwind::RaceTickResult::kFinished, result, false, (sfx << 32) | bgm);
  brackwind::AdvanceSeason(menus, menus.season1);
  return 0;
}
