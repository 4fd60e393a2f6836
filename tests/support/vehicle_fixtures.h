#pragma once
// Synthetic files for the vehicle tests, fuzz target and benchmark:
//
//  - a car file in the real "RCar" layout: region 1 (header, handling,
//    gauge and digit images) little-endian, region 2 (the model) big-endian
//    with console addresses, holding a texture table, one body display list
//    (a box of eight vertices) named by all 30 body slots and one wheel list
//    named by all nine wheel slots, the wheel points and the paint texture
//    numbers;
//  - an arena track file: flat ground over a block of sector cells, each
//    cell cut into k x k squares of two triangles, optional vertical walls
//    of two triangles each, the start point and heading, and no path,
//    instances or textures unless a loop path is asked for.
#include <array>
#include <cstdint>
#include <vector>

namespace brackwind::test {

struct CarFileOptions {
  float gearRatios[7] = {0.0f, 6.0f, 3.6f, 2.5f, 1.9f, 1.5f, 1.2f};
  float torqueCurve[4] = {0.0f, 0.0f, 0.0f, 250.0f};  // cubic .. constant
  float finalDrive = 3.5f;
  std::int8_t gearCount = 6;
  std::int8_t driveLayout = 1;  // rear-wheel drive
  std::int8_t classNumbers[2] = {1, 2};
  // The collision box (full lengths) and its z offset in box units.
  float box[4] = {3.5f, 2.0f, 1.0f, 0.5f};
  // The right-hand wheels' places (y negative: the frame's y points left);
  // the left-hand wheels mirror them.
  float frontWheel[2] = {1.2f, -0.8f};
  float rearWheel[2] = {-1.2f, -0.8f};
  // Bytes appended after the model (0 for none).
  std::size_t padTo = 0;
  // The rev gauge: 0 a needle over one image, 1 or 2 sixteen images; the
  // range scales the image frames and places the needle's centre.
  std::uint8_t gaugeKind = 0;
  std::int8_t gaugeRange = 80;
};

struct CarFile {
  std::vector<std::uint8_t> bytes;
  // File offsets of parts that tests damage.
  std::size_t textureTable = 0;
  std::size_t bodyList = 0;
  std::size_t wheelList = 0;
  std::size_t vertices = 0;
};

CarFile BuildCarFile(const CarFileOptions& options = {});
inline constexpr std::uint32_t kCarAddressBase = 0x803C8000u;
// The console address of a car file offset in the model region.
inline std::uint32_t CarAddress(std::size_t offset) {
  return kCarAddressBase + static_cast<std::uint32_t>(offset - 32768);
}

// A vertical wall of two triangles; it faces the left of its direction
// from -> to (seen from above).
struct ArenaWall {
  float from[2];
  float to[2];
  float bottom;
  float top;
};

// A closed circular path of one node, driven counter-clockwise, with
// checkpoint lines across it at equal spacing (line 0 at angle 0, where the
// lap starts).
struct ArenaLoop {
  float centre[2] = {256.0f, 256.0f};
  float radius = 200.0f;
  float halfWidth = 16.0f;
  int segments = 48;
  int checkpoints = 4;
};

struct ArenaOptions {
  int firstColumn = 0;  // ground cells
  int firstRow = 0;
  int columns = 16;
  int rows = 16;
  int split = 1;  // squares per cell side
  float height = 10.0f;
  std::uint8_t surface = 0;
  std::vector<ArenaWall> walls;
  float start[3] = {64.0f, 64.0f, 10.0f};
  float heading = 0.0f;
  bool hasLoop = false;
  ArenaLoop loop;
  // The track's fog colour (the colour foggy weather fades to), and whether
  // the track has a sky: an empty sky display list, which tells the engine
  // to draw the track's sky model rather than the flat background.
  std::array<std::uint8_t, 3> fogColour{0, 0, 0};
  bool sky = false;
};

// An arena of 16 x 16 cells with the loop, its start on the loop just
// before line 0 facing along it.
ArenaOptions LoopArena(int split = 1);

std::vector<std::uint8_t> BuildArenaTrack(const ArenaOptions& options = {});

}  // namespace brackwind::test
