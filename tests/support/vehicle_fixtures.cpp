/*
 * Assembles a car file and an arena track byte by byte, so that tests need no file on disk. The
 * car image has a fixed size and literal offsets, which its parts must share without overlapping.
 * The track image grows instead: a block is reserved at the end, filled, and then named in the
 * header by its offset. Offsets are used rather than pointers because growing the vector may move
 * its bytes. LoopArena builds nothing itself; it prepares options for BuildArenaTrack.
 */
#include "support/vehicle_fixtures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "support/track_fixture.h"

namespace brackwind::test {

namespace {

// Lowest byte first, for region 1 of the car file. The image must already reach at + 4, since
// nothing here grows it.
void PutLE32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutLEFloat(std::vector<std::uint8_t>& b, std::size_t at, float v) { PutLE32(b, at, std::bit_cast<std::uint32_t>(v)); }
void PutBE32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  PutBigEndian32(b, static_cast<std::uint32_t>(at), v);
}
void PutBE16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  PutBigEndian16(b, static_cast<std::uint32_t>(at), v);
}
void PutBEFloat(std::vector<std::uint8_t>& b, std::size_t at, float v) { PutBE32(b, at, std::bit_cast<std::uint32_t>(v)); }

}  // namespace

CarFile BuildCarFile(const CarFileOptions& o) {
  CarFile car;
  std::vector<std::uint8_t>& b = car.bytes;
  // The zero fill matters: fields not written below, such as the second words of the list-ending
  // commands, rely on it.
  b.assign(36000, 0);
  std::memcpy(b.data(), "RCar", 4);
  b[150] = static_cast<std::uint8_t>(o.classNumbers[0]);
  b[151] = static_cast<std::uint8_t>(o.classNumbers[1]);
  for (int i = 0; i < 7; ++i) PutLEFloat(b, 152 + 4 * static_cast<std::size_t>(i), o.gearRatios[i]);
  for (int i = 0; i < 4; ++i) PutLEFloat(b, 180 + 4 * static_cast<std::size_t>(i), o.torqueCurve[i]);
  PutLEFloat(b, 196, o.finalDrive);
  for (int i = 0; i < 4; ++i) PutLEFloat(b, 200 + 4 * static_cast<std::size_t>(i), o.box[i]);
  b[216] = static_cast<std::uint8_t>(o.gearCount);
  b[217] = static_cast<std::uint8_t>(o.driveLayout);
  b[219] = o.gaugeKind;
  // A 32 x 16 gauge and 8 x 8 digits, palette indices.
  b[228] = 32;
  b[229] = 16;
  b[230] = 4;
  b[231] = 4;
  b[232] = 8;
  b[233] = 8;
  b[234] = static_cast<std::uint8_t>(o.gaugeRange);
  b[235] = 2;
  PutLEFloat(b, 236, -2.0f);
  PutLEFloat(b, 240, 2.0f);
  // Two interleaved-looking tables of 256 two-byte entries, 256..767 and 768..1279, the second
  // running downwards. Only the even bytes are set; the images follow directly at 1280.
  for (std::size_t i = 0; i < 256; ++i) {
    b[256 + 2 * i] = static_cast<std::uint8_t>(i);
    b[768 + 2 * i] = static_cast<std::uint8_t>(255 - i);
  }
  // One byte a pixel: 512 for the gauge and 64 for each of gearCount + 2 digits. Six gears give
  // 512 + 8 * 64 = 1024 bytes, ending at 2304, well short of the model at 32768.
  const std::size_t gaugeBytes = 32 * 16 + static_cast<std::size_t>(o.gearCount + 2) * 64;
  for (std::size_t i = 0; i < gaugeBytes; ++i) b[1280 + i] = static_cast<std::uint8_t>(i * 13);

  // Region 2: the model, big-endian.
  const std::size_t m = 32768;
  PutBE32(b, m + 0, 7);
  PutBE32(b, m + 8, 9);
  // The texture table: one texture with a 16-entry palette.
  car.textureTable = 33200;
  const std::size_t texels = 33300;
  const std::size_t palette = 33400;
  PutBE32(b, m + 16, 1);
  PutBE32(b, m + 20, CarAddress(car.textureTable));
  PutBE32(b, car.textureTable, CarAddress(texels));
  PutBE32(b, car.textureTable + 4, CarAddress(palette));
  // The shift binds tighter than the or, so the word is 0x01000040.
  PutBE32(b, car.textureTable + 32, 1u << 24 | 64);
  for (std::size_t i = 0; i < 32; ++i) b[palette + i] = static_cast<std::uint8_t>(0x40 + i);
  // The body: eight vertices of a box and its twelve triangles.
  car.vertices = 33500;
  // Vertices 0 to 3 go round the bottom and 4 to 7 round the top in the same order, so v + 4 lies
  // above v. The face table depends on this.
  const float corners[8][3] = {{-400, -200, 0}, {400, -200, 0}, {400, 200, 0}, {-400, 200, 0},
                               {-400, -200, 150}, {400, -200, 150}, {400, 200, 150}, {-400, 200, 150}};
  for (std::size_t v = 0; v < 8; ++v) {
    for (std::size_t c = 0; c < 3; ++c) {
      // The step through int16_t keeps negative values defined: -400 is stored as 0xFE70, whereas
      // casting a negative float straight to an unsigned type is undefined.
      PutBE16(b, car.vertices + 16 * v + 2 * c, static_cast<std::uint16_t>(static_cast<std::int16_t>(corners[v][c])));
    }
    b[car.vertices + 16 * v + 12] = 0x7F;
  }
  static constexpr std::uint8_t kFaces[6][6] = {{0, 1, 2, 0, 2, 3}, {4, 6, 5, 4, 7, 6}, {0, 4, 5, 0, 5, 1},
                                                {1, 5, 6, 1, 6, 2}, {2, 6, 7, 2, 7, 3}, {3, 7, 4, 3, 4, 0}};
  car.bodyList = 33700;
  std::size_t at = car.bodyList;
  // Vertex load: the count sits above bit 10 and the byte length less one in the low ten bits.
  // Eight vertices of 16 bytes give 0x0400207F.
  PutBE32(b, at, (0x04u << 24) | (8u << 10) | (16 * 8 - 1));
  PutBE32(b, at + 4, 0x80000000u | (CarAddress(car.vertices) & 0x00FFFFFFu));
  at += 8;
  PutBE32(b, at, 0xFDu << 24);
  PutBE32(b, at + 4, CarAddress(texels));
  at += 8;
  for (const auto& f : kFaces) {
    // One command draws the two triangles of a face, with vertex numbers doubled. Face {4, 6, 5,
    // 4, 7, 6} becomes 0xB1080C0A, 0x00080E0C.
    PutBE32(b, at, (0xB1u << 24) | (2u * f[0] << 16) | (2u * f[1] << 8) | 2u * f[2]);
    PutBE32(b, at + 4, (2u * f[3] << 16) | (2u * f[4] << 8) | 2u * f[5]);
    at += 8;
  }
  PutBE32(b, at, 0xB8u << 24);
  car.wheelList = 33900;
  // The wheel borrows the first four body vertices and draws the single triangle 0, 1, 2, so
  // moving the box's bottom corners changes the wheel too.
  PutBE32(b, car.wheelList, (0x04u << 24) | (4u << 10) | (16 * 4 - 1));
  PutBE32(b, car.wheelList + 4, 0x80000000u | (CarAddress(car.vertices) & 0x00FFFFFFu));
  PutBE32(b, car.wheelList + 8, (0xBFu << 24));
  PutBE32(b, car.wheelList + 12, (0u << 16) | (2u << 8) | 4u);
  PutBE32(b, car.wheelList + 16, 0xB8u << 24);
  for (int i = 0; i < 30; ++i) PutBE32(b, 32792 + 4 * static_cast<std::size_t>(i), CarAddress(car.bodyList));
  // Nine slots of four bytes end at 32992, exactly where the wheel points begin.
  for (int i = 0; i < 9; ++i) PutBE32(b, 32956 + 4 * static_cast<std::size_t>(i), CarAddress(car.wheelList));
  PutBEFloat(b, 32944, 0.4f);
  PutBEFloat(b, 32948, 0.3f);
  PutBEFloat(b, 32952, 1.1f);
  const float points[4][3] = {{0.0f, 0.0f, 0.0f},
                              {o.frontWheel[0], o.frontWheel[1], -0.2f},
                              {o.rearWheel[0], o.rearWheel[1], -0.2f},
                              {0.0f, 0.0f, 1.0f}};
  for (std::size_t p = 0; p < 4; ++p) {
    for (std::size_t c = 0; c < 3; ++c) PutBEFloat(b, 32992 + 12 * p + 4 * c, points[p][c]);
  }
  for (std::size_t i = 0; i < 12; ++i) b[33040 + i] = 0;
  // Padding only lengthens the file; a padTo of 36000 or less changes nothing.
  if (o.padTo > b.size()) b.resize(o.padTo, 0);
  return car;
}

std::vector<std::uint8_t> BuildArenaTrack(const ArenaOptions& o) {
  std::vector<std::uint8_t> b(560, 0);
  // Appends a zeroed block on an 8-byte boundary and returns its offset, which stays valid through
  // later calls. A file of 562 bytes is first padded to 568.
  auto reserve = [&](std::size_t size) {
    while (b.size() % 8 != 0) b.push_back(0);
    const auto at = static_cast<std::uint32_t>(b.size());
    b.resize(b.size() + size, 0);
    return at;
  };
  auto u32 = [&](std::uint32_t at, std::uint32_t v) { PutBigEndian32(b, at, v); };
  auto u16 = [&](std::uint32_t at, std::uint16_t v) { PutBigEndian16(b, at, v); };
  auto f32 = [&](std::uint32_t at, float v) { u32(at, std::bit_cast<std::uint32_t>(v)); };
  // Target 0 is written as a null reference, not as the address of the file's start. The header
  // lies there, so no reserved block can have offset 0.
  auto ref = [&](std::uint32_t at, std::uint32_t target) { u32(at, target == 0 ? 0 : TrackAddress(target)); };

  const int k = o.split < 1 ? 1 : o.split;
  // Vertices outnumber squares by one each way: 16 columns split in two need 33 vertices, 16 units
  // apart.
  const int across = o.columns * k + 1;
  const int down = o.rows * k + 1;
  const float step = 32.0f / static_cast<float>(k);
  struct Tri {
    std::uint16_t v[3];
    int cells[4];
    int cellCount;
  };
  std::vector<float> vertices;
  // Vertex and triangle numbers are stored in 16 bits with no check here. The default 16 x 16
  // block gives 512 * split * split ground triangles, so a split of 11 (61952) still fits and 12
  // (73728) does not.
  std::vector<Tri> triangles;
  auto vertex = [&](float x, float y, float z) {
    vertices.insert(vertices.end(), {x, y, z});
    return static_cast<std::uint16_t>(vertices.size() / 3 - 1);
  };
  // The ground vertices must come first and row by row, because the triangles below compute their
  // numbers as c * across + a. Wall vertices are added afterwards.
  for (int j = 0; j < down; ++j) {
    for (int i = 0; i < across; ++i) {
      vertex(32.0f * static_cast<float>(o.firstColumn) + step * static_cast<float>(i),
             32.0f * static_cast<float>(o.firstRow) + step * static_cast<float>(j), o.height);
    }
  }
  for (int j = 0; j + 1 < down; ++j) {
    for (int i = 0; i + 1 < across; ++i) {
      auto at = [&](int a, int c) { return static_cast<std::uint16_t>(c * across + a); };
      // Integer division takes a square back to its cell, and a grid row holds 64 cells. With
      // split 2 and the block at the origin, square i = 3, j = 5 is in column 1, row 2: cell 129.
      const int cell = (o.firstRow + j / k) * 64 + (o.firstColumn + i / k);
      triangles.push_back({{at(i, j), at(i + 1, j), at(i + 1, j + 1)}, {cell}, 1});
      triangles.push_back({{at(i, j), at(i + 1, j + 1), at(i, j + 1)}, {cell}, 1});
    }
  }
  for (const ArenaWall& wall : o.walls) {
    const std::uint16_t a = vertex(wall.from[0], wall.from[1], wall.bottom);
    const std::uint16_t c = vertex(wall.to[0], wall.to[1], wall.bottom);
    const std::uint16_t d = vertex(wall.to[0], wall.to[1], wall.top);
    const std::uint16_t e = vertex(wall.from[0], wall.from[1], wall.top);
    // The wall faces the left of its direction from -> to.
    Tri first{{a, d, c}, {}, 0};
    // The cells come from the wall's bounding box. A wall from (40, 40) to (100, 40) gets columns
    // 1 to 3 of row 1: cells 65, 66 and 67. At most four are kept, in row order, so a wall that
    // must be listed along its whole length needs a box within four cells.
    const int c0 = static_cast<int>(std::min(wall.from[0], wall.to[0]) / 32.0f);
    const int c1 = static_cast<int>(std::max(wall.from[0], wall.to[0]) / 32.0f);
    const int r0 = static_cast<int>(std::min(wall.from[1], wall.to[1]) / 32.0f);
    const int r1 = static_cast<int>(std::max(wall.from[1], wall.to[1]) / 32.0f);
    for (int r = r0; r <= r1 && first.cellCount < 4; ++r) {
      for (int col = c0; col <= c1 && first.cellCount < 4; ++col) first.cells[first.cellCount++] = r * 64 + col;
    }
    Tri second = first;
    second.v[0] = a;
    second.v[1] = e;
    second.v[2] = d;
    triangles.push_back(first);
    triangles.push_back(second);
  }

  const auto vertexCount = static_cast<std::uint32_t>(vertices.size() / 3);
  const std::uint32_t vertexTable = reserve(12 * vertexCount);
  for (std::uint32_t i = 0; i < vertexCount * 3; ++i) f32(vertexTable + 4 * i, vertices[i]);
  u32(0x010, vertexCount);
  ref(0x014, vertexTable);

  // Triangle 0 is a dummy that no cell lists.
  const auto count = static_cast<std::uint32_t>(triangles.size() + 1);
  const std::uint32_t triangleTable = reserve(8 * count);
  std::vector<std::vector<std::uint16_t>> cells(4096);
  for (std::uint32_t t = 1; t < count; ++t) {
    const Tri& tri = triangles[t - 1];
    for (std::uint32_t c = 0; c < 3; ++c) u16(triangleTable + 8 * t + 2 * c, tri.v[c]);
    for (int c = 0; c < tri.cellCount; ++c) cells[static_cast<std::size_t>(tri.cells[c])].push_back(static_cast<std::uint16_t>(t));
  }
  u32(0x008, count);
  ref(0x00C, triangleTable);
  // Packs the cell lists into one array plus a table of starts. Cell c owns the items from
  // starts[c] up to starts[c + 1], hence the 4097th entry to close the last cell. Item 0 is a
  // filler: if cell 0 holds {1, 2}, its start is 1 and the next is 3. An empty cell has the same
  // start as its successor.
  auto grid = [&](std::uint32_t headerCells, std::uint32_t headerItems, const std::vector<std::vector<std::uint16_t>>& g) {
    std::vector<std::uint16_t> items = {0};
    std::vector<std::uint16_t> starts(4097);
    for (std::size_t c = 0; c < 4096; ++c) {
      starts[c] = static_cast<std::uint16_t>(items.size());
      items.insert(items.end(), g[c].begin(), g[c].end());
    }
    starts[4096] = static_cast<std::uint16_t>(items.size());
    const std::uint32_t table = reserve(2 * 4097);
    for (std::uint32_t c = 0; c < 4097; ++c) u16(table + 2 * c, starts[c]);
    const std::uint32_t list = reserve(2 * items.size());
    for (std::uint32_t i = 0; i < items.size(); ++i) u16(list + 2 * i, items[i]);
    ref(headerCells, table);
    ref(headerItems, list);
  };
  grid(0x024, 0x020, cells);
  grid(0x06C, 0x068, std::vector<std::vector<std::uint16_t>>(4096));

  // Every triangle's list is the single terminator.
  const std::uint32_t lists = reserve(2);
  // Left as reserved: zero starts send each triangle to the same first entry of the lists.
  const std::uint32_t starts = reserve(2 * count);
  const std::uint32_t surfaces = reserve(count);
  for (std::uint32_t t = 0; t < count; ++t) b[surfaces + t] = o.surface;
  ref(0x08C, lists);
  ref(0x090, starts);
  ref(0x094, surfaces);

  u32(0x004, 560);
  const float box[6] = {0, 2048, 0, 2048, o.height - 50.0f, o.height + 50.0f};
  for (std::uint32_t i = 0; i < 6; ++i) f32(0x028 + 4 * i, box[i]);
  f32(0x040, o.start[0]);
  f32(0x044, o.start[1]);
  f32(0x048, o.start[2]);
  f32(0x04C, o.heading);
  if (o.hasLoop) {
    const ArenaLoop& l = o.loop;
    const int n = l.segments;
    const double arc = 2.0 * 3.14159265358979 * l.radius / n;
    const float lap = static_cast<float>(arc * n);
    // There are n + 2 rows because one precedes the lap's start and one closes it: k runs from -1
    // to n, and row k = n lies where k = 0 does.
    const std::uint32_t node = reserve(24 + 40 * static_cast<std::size_t>(n + 2));
    b[node + 16] = 0;
    b[node + 17] = 0;
    b[node + 18] = 63;
    b[node + 19] = 63;
    u16(node + 20, static_cast<std::uint16_t>(n));
    for (int r = 0; r < n + 2; ++r) {
      const int k = r - 1;
      const double a = 2.0 * 3.14159265358979 * k / n;
      const auto c = static_cast<float>(std::cos(a)), sn = static_cast<float>(std::sin(a));
      const float centre[3] = {l.centre[0] + l.radius * c, l.centre[1] + l.radius * sn, o.height};
      // Counter-clockwise travel: the left edge lies towards the centre.
      const float left[3] = {centre[0] - l.halfWidth * c, centre[1] - l.halfWidth * sn, o.height};
      const float right[3] = {centre[0] + l.halfWidth * c, centre[1] + l.halfWidth * sn, o.height};
      // The last word is the distance left in the lap, measured along the arc. With the default
      // loop it is about 1282.8 at k = -1, 1256.6 at k = 0 and 0 at k = n.
      const float words[10] = {left[0],   left[1],  left[2],  centre[0], centre[1],
                               centre[2], right[0], right[1], right[2],  lap - static_cast<float>(arc * k)};
      for (std::uint32_t i = 0; i < 10; ++i) f32(node + 24 + 40 * static_cast<std::uint32_t>(r) + 4 * i, words[i]);
    }
    ref(node, node);  // the loop's next node is itself
    const std::uint32_t list = reserve(4);
    ref(list, node);
    ref(0x070, node);
    ref(0x078, list);
    u32(0x07C, 1);
    // Ten lines of 20 bytes from 0x098 end at 0x160, where the count is stored, so an eleventh
    // would collide with it.
    const int lines = l.checkpoints < 1 ? 1 : (l.checkpoints > 10 ? 10 : l.checkpoints);
    for (int i = 0; i < lines; ++i) {
      const double a = 2.0 * 3.14159265358979 * i / lines;
      const auto c = static_cast<float>(std::cos(a)), sn = static_cast<float>(std::sin(a));
      // A line reaches twice the half width to either side of the centre line: radii 168 to 232 by
      // default, while the path's edges are at 184 and 216.
      const float inner = l.radius - 2.0f * l.halfWidth, outer = l.radius + 2.0f * l.halfWidth;
      const float words[4] = {l.centre[0] + inner * c, l.centre[1] + inner * sn, l.centre[0] + outer * c,
                              l.centre[1] + outer * sn};
      for (std::uint32_t k = 0; k < 4; ++k) f32(0x098 + 20 * static_cast<std::uint32_t>(i) + 4 * k, words[k]);
      u32(0x098 + 20 * static_cast<std::uint32_t>(i) + 16, static_cast<std::uint32_t>(i));
    }
    u32(0x160, static_cast<std::uint32_t>(lines));
  }
  for (std::uint32_t i = 0; i < 3; ++i) b[0x080 + i] = o.fogColour[i];
  if (o.sky) {
    const std::uint32_t list = reserve(8);
    u32(list, 0xB8000000u);  // the end of the list
    ref(0x050, list);
  }
  const std::uint32_t texels = reserve(8);
  // Stored as a plain file offset, unlike the references written through ref.
  u32(0x000, texels);
  return b;
}

ArenaOptions LoopArena(int split) {
  ArenaOptions o;
  o.split = split;
  o.hasLoop = true;
  o.start[0] = o.loop.centre[0] + o.loop.radius;
  o.start[1] = o.loop.centre[1] - 2.0f;
  o.start[2] = o.height;
  o.heading = 1.5707964f;
  return o;
}

}  // namespace brackwind::test
