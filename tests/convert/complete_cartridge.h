#pragma once
// Complete synthetic cartridges of the four releases: a main segment that
// begins with the attract program of the console tests and holds every
// table the cartridge import reads (fonts, lights, effect images, a
// texture, the menus' stage, data and items, one text), and assets for the
// sounds, the music (playable modules), a car, a track, the splash, start
// and menu models. Each release has its own bytes, so
// that the regional packs differ from the default one. The tables that
// identify and describe them go with them.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "convert/cartridge_tables.h"
#include "convert/import_files.h"
#include "support/cartridge_fixture.h"

namespace brackwind::test {

// The big-endian image of the release.
std::vector<uint8_t> CompleteCartridgeImage(RomRelease release);

// Tables in which each release row describes its complete cartridge.
CartridgeTables CompleteCartridgeTables();

// The console's library addresses in the complete cartridges (those of the
// attract program their segment begins with); the attract demo records
// only with these installed.
const LibultraTable& CompleteCartridgeConsoleTable();

// Changes the finished main segment (1 MiB from the segment's base address;
// the cartridge's own tables lie in its first 384 KiB), knowing where each
// asset of the image lies.
using SegmentPatch =
    std::function<void(std::vector<uint8_t>& segment, const std::map<std::string, ManifestEntry>& entries)>;

// The release's complete cartridge with more assets (one named as an asset
// of the cartridge replaces it) and its segment patched, and the tables that describe it in place of the plain one.
std::pair<std::vector<uint8_t>, CartridgeTables> CompleteCartridgeWith(RomRelease release,
                                                                        const std::vector<SyntheticAsset>& extra,
                                                                        const SegmentPatch& patch = {});

// Makes the attract program of a cartridge of CompleteCartridgeWith record a
// demo a game's pack can play: one that names `track` and `car` and lasts
// `frames` frames (the release's digest follows the changed image).
void RecordPlayableDemo(std::pair<std::vector<uint8_t>, CartridgeTables>& cartridge, RomRelease release, uint8_t track,
                        uint8_t car, uint32_t frames);

}  // namespace brackwind::test
