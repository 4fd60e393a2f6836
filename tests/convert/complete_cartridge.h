#pragma once
// Complete synthetic cartridges of the four releases: a main segment with
// every table the cartridge import reads (fonts, lights, effect images, a
// texture, the menus' stage and data, one text), and assets for the
// sounds, a menu model and the music. Each release has its own bytes, so
// that the regional packs differ from the default one. The tables that
// identify and describe them go with them.
#include <cstdint>
#include <utility>
#include <vector>

#include "convert/cartridge_tables.h"
#include "support/cartridge_fixture.h"

namespace brackwind::test {

// The big-endian image of the release.
std::vector<uint8_t> CompleteCartridgeImage(RomRelease release);

// Tables in which each release row describes its complete cartridge.
CartridgeTables CompleteCartridgeTables();

// The release's complete cartridge with more assets, and the tables that
// describe it in place of the plain one.
std::pair<std::vector<uint8_t>, CartridgeTables> CompleteCartridgeWith(RomRelease release,
                                                                        const std::vector<SyntheticAsset>& extra);

}  // namespace brackwind::test
