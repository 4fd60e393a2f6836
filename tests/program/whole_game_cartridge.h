#pragma once
// The usa release's complete synthetic cartridge that also carries the paint
// shop (its pictures as assets, its tables in the main segment) and the
// front end's pictures, sounds, splash models, scene lights and texts, and
// the release tables that describe it: what the whole-game test imports, and
// what the program it runs is built with.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "convert/cartridge_tables.h"

namespace brackwind::test {

const std::pair<std::vector<uint8_t>, CartridgeTables>& WholeGameCartridge();

// How many frames the cartridge's own attract demo records (at 30 a second).
inline constexpr uint32_t kCartridgeDemoFrames = 300;

// The menus' cars are bodies of a car's size (length, width, height in the
// model's units, about 3.5 x 1.7 x 1 in the scene's) in one vivid colour that
// no menu screen uses elsewhere, so a turntable that shows its car can be
// told from an empty one.
inline constexpr std::array<int16_t, 3> kMenuCarBody = {900, 440, 260};
inline constexpr std::array<uint8_t, 3> kMenuCarColour = {210, 40, 220};

}  // namespace brackwind::test
