#pragma once
// Synthetic console-format car, parts-model and track files, built in code
// with known contents so that tests can check what the converters make of
// them (and damage them on purpose).
//
// Car (image base 0x803C8000, header of 284 bytes): an eight-record texture
// table: 0 a 16x8 4-bit paint texture (palette A), 1 a 4-bit texture with a
// palette that no paint set names, 2 a 16-bit RGBA texture, 3 the 4-bit
// near-detail texture (palette B), 4 empty, 5 the 8-bit headlight texture
// (flagged as no image to order), 6 the 16-bit underside texture, 7 another
// 4-bit texture with palette A. Paint sets: 0 -> record 0, 1 -> record 3,
// 2 -> record 7 (so palette A ends as set 2), 3 -> record 2 (no palette),
// 4 -> record 4 (empty), the rest beyond the table. Level 0 has every body
// part but body7; levels 1 and 2 reuse level 0's body0 list and have their
// own "textured" list; every level has the wheel list, level 0 also the
// snow wheel.
//
// Parts model (base 0): part 0 and part 3 draw one list, part 1 is empty,
// part 2 draws another list on both faces; an animation table with a
// keyless animation and one with two keys over part 0's first vertices.
//
// Track (base 0x80025C00, header of 560 bytes): placed model 0 is the
// textured, unlit ground grid; 1 and 3 a box open at the top (3 turned a
// quarter about z and doubled); 2 is empty; 4 a flat pad drawn on both
// faces whose name entry is broken; 5 the pad again, named by text that
// runs to the end of the file. A sky list and a fog colour.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brackwind::test {

inline constexpr std::uint32_t kCarBaseAddress = 0x803C8000u;
inline constexpr std::uint32_t kTrackBaseAddress = 0x80025C00u;

struct SyntheticCarOptions {
  std::size_t imageOffset = 0x8000;  // filler bytes before the model image
  // A body of a car's size where it is shown whole (menus, races): when
  // `bodyLength` is not 0 the near-detail list also draws, after its small
  // grid, an unlit box of this length (x), width (y) and height (up z from
  // 0) in `bodyColour`.
  std::int16_t bodyLength = 0, bodyWidth = 0, bodyHeight = 0;
  std::array<std::uint8_t, 3> bodyColour{};
};

struct SyntheticCar {
  std::vector<std::uint8_t> file;
  std::size_t imageOffset = 0;
  // Offsets in the model image.
  std::uint64_t paintTexels = 0, otherPaletteTexels = 0, rgbaTexels = 0, nearDetailTexels = 0,
                undersideTexels = 0, headlightTexels = 0, sharedPaletteTexels = 0;
  std::uint64_t paletteA = 0, paletteB = 0, otherPalette = 0;
  std::uint64_t textureTable = 0;
  std::array<std::array<float, 3>, 4> wheels{};
};

SyntheticCar BuildSyntheticCar(const SyntheticCarOptions& options = {});

struct SyntheticParts {
  std::vector<std::uint8_t> file;
  std::uint64_t animationTable = 0;
  std::uint64_t animatedRecord = 0;  // the record of the animation with keys
  std::uint64_t firstAnimatedVertex = 0;
  std::uint32_t animatedVertices = 0;
};

// `spacing` is the distance between the parts' grid points in the model's
// units: the default gives a model a few dozen units across; a menu item
// shown on a stage wants one as large as a car.
SyntheticParts BuildSyntheticParts(std::int16_t spacing = 40);

struct SyntheticTrackOptions {
  int groundCells = 6;  // the ground is groundCells x groundCells cells, two triangles each
  bool sky = true;
};

struct SyntheticTrack {
  std::vector<std::uint8_t> file;
  std::uint64_t placedTable = 0;
  std::uint64_t nameTable = 0;
  std::uint32_t placedCount = 0;
  std::array<std::uint8_t, 3> fog{};
  std::vector<std::uint16_t> flags;  // of each placed model
  std::vector<std::string> nodeNames;  // the converted node names, in node order
  std::uint64_t groundTriangles = 0, boxTriangles = 0, padTriangles = 0;
};

SyntheticTrack BuildSyntheticTrack(const SyntheticTrackOptions& options = {});

// Big-endian stores for tests that damage a file.
void PutBig32(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint32_t value);
void PutBig16(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint16_t value);

}  // namespace brackwind::test
