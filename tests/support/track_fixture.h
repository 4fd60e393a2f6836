#pragma once
// A synthetic track file in the PC game's big-endian .trk layout, small
// enough to read in a test and complete enough to exercise every part of
// the track loader and the code that reads a loaded track:
//
//  - ground: a 6 x 6 block of cells (x and y from 64 to 256), two triangles
//    a cell, on the plane z = GroundHeight(x, y); a dummy triangle 0 whose
//    list is {77}; triangle t has the list {1000 + t}, surface byte
//    (t % 5) | 0xF0 and owner t % 4, except the cell at column 5, row 5,
//    whose triangles have owner 6 (the aeroplane's trigger, reported as 7);
//  - path: a closed square loop (corners 96 and 224) of 16 segments of 32
//    units in two nodes, A (root, bottom and right sides) and B, with a
//    closed node C between them whose alternative is B; lap length 512;
//  - three checkpoint lines: line 0 across the first segment at x = 100,
//    line 1 across the right side, line 2 across the top side;
//  - textures: a plain entry, two entries sharing one descriptor and a
//    two-variant (snow) entry;
//  - display lists: a quad shared by instances 0 and 1, the aeroplane's
//    triangle and a sky list;
//  - instances: 0 scaled by 2, 1 rotating about z (special type 0, 3 degrees
//    a step), 2 the aeroplane, 3 a waterfall, 4 turned 90 degrees about z,
//    then any filler instances asked for;
//  - the aeroplane: a path of four points along y = 300 from x = 100 to 400
//    (left at y + 4, right at y - 4, z 50) and trigger 7;
//  - two light points;
//  - any stacked triangles asked for (TrackFixtureOptions::stacked).
#include <cstdint>
#include <string>
#include <vector>

namespace brackwind::test {

struct TrackFixtureOptions {
  // Instances in all, at least 5; the extra ones (and instance 3) have no
  // display list unless ownLists asks for one each (a copy of the quad's).
  int instanceCount = 5;
  bool ownLists = false;
  // Zero bytes appended until the file has this size (0: none).
  std::size_t padTo = 0;
  // Flat triangles stacked over the cell at column 2, row 2: triangle
  // 73 + k lies at z = 0.5 k, covers (60..100, 60..100) below its diagonal
  // and has owner 100 + k.
  int stacked = 0;
};

// A triangle of a fixture display list, by corner positions.
struct FixtureTriangle {
  float corner[3][3];
};

struct TrackFixture {
  std::vector<std::uint8_t> bytes;

  // File offsets of parts that tests look at or damage.
  std::uint32_t nodeList = 0;
  std::uint32_t instanceTable = 0;
  std::uint32_t groundCells = 0;
  std::uint32_t textureTable = 0;
  std::uint32_t sharedList = 0;  // the quad of instances 0 and 1
  std::uint32_t aeroplaneList = 0;
  std::uint32_t skyList = 0;
  std::uint32_t texelBlock = 0;
  // Where the textures' copies land and what they must hold.
  std::uint32_t plainPalette = 0;
  std::uint32_t sharedTexels[2] = {0, 0};
  std::uint32_t snowTexels = 0;
  std::uint32_t snowPalette = 0;

  // The triangles each list draws.
  std::vector<FixtureTriangle> sharedTriangles;
  std::vector<FixtureTriangle> aeroplaneTriangles;
  std::vector<FixtureTriangle> skyTriangles;

  static constexpr float kLapLength = 512.0f;
  static constexpr std::uint16_t kTriggerOwner = 7;
  static constexpr float kRotationStep = 3.0f;
};

TrackFixture BuildTrackFixture(const TrackFixtureOptions& options = {});

// The ground's height under (x, y) inside the block of cells.
inline float GroundHeight(float x, float y) { return 8.0f + x * 0.25f + y * 0.125f; }

// The byte at texel-block position p of the fixture.
inline std::uint8_t TexelByte(std::uint32_t p) { return static_cast<std::uint8_t>(p * 7 + 3); }

// Big-endian stores into a file image, for tests that damage a fixture.
void PutBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint32_t value);
void PutBigEndian16(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint16_t value);
std::uint32_t GetBigEndian32(const std::vector<std::uint8_t>& bytes, std::uint32_t offset);
// The console address of a file offset.
inline std::uint32_t TrackAddress(std::uint32_t offset) { return 0x80025C00u + offset; }

}  // namespace brackwind::test
