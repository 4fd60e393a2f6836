#pragma once
// The usa release's complete synthetic cartridge that also carries the paint
// shop (its pictures as assets, its tables in the main segment) and the
// front end's pictures, sounds, splash models, scene lights and texts, and
// the release tables that describe it: what the whole-game test imports, and
// what the program it runs is built with.
#include <cstdint>
#include <utility>
#include <vector>

#include "convert/cartridge_tables.h"

namespace brackwind::test {

const std::pair<std::vector<uint8_t>, CartridgeTables>& WholeGameCartridge();

}  // namespace brackwind::test
