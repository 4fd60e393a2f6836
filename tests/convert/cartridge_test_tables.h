#pragma once
// Synthetic release tables for the cartridge tests: one release per row,
// identified by the digest of a synthetic image.
#include <string>

#include "convert/cartridge_tables.h"
#include "sdl/sha1.h"
#include "support/cartridge_fixture.h"

namespace brackwind::test {

// The built-in tables with the release's row describing the cartridge.
inline CartridgeTables TablesFor(RomRelease release, const SyntheticCartridge& cartridge) {
  CartridgeTables tables = BuiltInCartridgeTables();
  RomReleaseInfo& row = tables.releases[static_cast<size_t>(release)];
  row.digest = Sha1Hex(cartridge.image);
  row.manifest = cartridge.manifest;
  row.segmentLength = cartridge.segmentLength;
  return tables;
}

}  // namespace brackwind::test
