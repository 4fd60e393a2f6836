// Linked only into the test build of the program: the release tables
// describe the complete synthetic cartridges instead of the originals.
#include "complete_cartridge.h"

namespace {

const brackwind::ScopedCartridgeTables kSyntheticTables{brackwind::test::CompleteCartridgeTables()};

}  // namespace
