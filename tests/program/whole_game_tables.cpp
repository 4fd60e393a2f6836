// Linked only into the whole-game test's build of the program: the release
// tables describe the synthetic cartridge with the paint shop and the front
// end's data instead of the originals.
#include "complete_cartridge.h"
#include "whole_game_cartridge.h"

namespace {

const brackwind::ScopedCartridgeTables kSyntheticTables{brackwind::test::WholeGameCartridge().second};
// The console library's addresses of the synthetic attract program, so that
// the import records its demo.
const brackwind::ScopedLibultraTable kSyntheticConsoleTable{brackwind::test::CompleteCartridgeConsoleTable()};

}  // namespace
