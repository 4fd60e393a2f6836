// Linked only into the test build of the program: the release tables
// describe the complete synthetic cartridges instead of the originals.
#include "complete_cartridge.h"

namespace {

const brackwind::ScopedCartridgeTables kSyntheticTables{brackwind::test::CompleteCartridgeTables()};
// The console library's addresses of the synthetic cartridges' attract
// program, so that the import records their demo.
const brackwind::ScopedLibultraTable kSyntheticConsoleTable{brackwind::test::CompleteCartridgeConsoleTable()};

}  // namespace
