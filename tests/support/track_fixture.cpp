/*
 * Builds a complete small track image in memory, big-endian as on the console, together with the
 * offsets and triangles a test compares the loader's results with. One growing buffer holds it
 * all: a zeroed header of 560 bytes, then tables appended one after another, with the header
 * fields filled in as each table's place becomes known. Tables refer to each other by address, so
 * a table is reserved before anything points to it. The ground, the instances, the driving path
 * and the checkpoint lines share one coordinate system, so moving one of them can mean moving the
 * others.
 */
#include "support/track_fixture.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace brackwind::test {

// The four bytes must already exist, since nothing here grows the vector. The highest byte goes
// first: 0x12345678 is stored as 12 34 56 78.
void PutBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void PutBigEndian16(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

// Each byte is widened to 32 unsigned bits before its shift; otherwise it would become a signed
// int, and a top byte of 0x80 or more would be shifted into the sign bit.
std::uint32_t GetBigEndian32(const std::vector<std::uint8_t>& bytes, std::uint32_t offset) {
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | bytes[offset + 3];
}

namespace {

// Hands out offsets instead of pointers, because every reservation may move the vector's storage.
// An offset stays good for the whole build, so a table can be reserved first and filled after
// others have been added.
class Writer {
 public:
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(560, 0);

  // Reserves size zero bytes at the end, aligned to 8; returns their offset.
  std::uint32_t Reserve(std::size_t size) {
    while (bytes.size() % 8 != 0) bytes.push_back(0);
    const auto at = static_cast<std::uint32_t>(bytes.size());
    bytes.resize(bytes.size() + size, 0);
    return at;
  }
  void U32(std::uint32_t at, std::uint32_t v) { PutBigEndian32(bytes, at, v); }
  void U16(std::uint32_t at, std::uint16_t v) { PutBigEndian16(bytes, at, v); }
  void F32(std::uint32_t at, float v) { U32(at, std::bit_cast<std::uint32_t>(v)); }
  // Offset 0 stands for no target and is written as a null address. No table can have that offset,
  // because the header lies there.
  void Ref(std::uint32_t at, std::uint32_t target) { U32(at, target == 0 ? 0 : TrackAddress(target)); }
};

struct V3 {
  float x, y, z;
};

// Writes N64 vertices (big-endian) and returns their offset.
std::uint32_t PutVertices(Writer& w, const std::vector<V3>& vertices) {
  const std::uint32_t at = w.Reserve(16 * vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const auto o = at + 16 * static_cast<std::uint32_t>(i);
    // Goes through a signed 16-bit value so that negative coordinates keep their two's complement
    // bits: -100 is stored as 0xFF9C. Fractions are cut off, so the corners should be whole
    // numbers if the expected triangles are to match.
    w.U16(o, static_cast<std::uint16_t>(static_cast<std::int16_t>(vertices[i].x)));
    w.U16(o + 2, static_cast<std::uint16_t>(static_cast<std::int16_t>(vertices[i].y)));
    w.U16(o + 4, static_cast<std::uint16_t>(static_cast<std::int16_t>(vertices[i].z)));
    w.U16(o + 6, 0xABCD);
    w.U16(o + 8, static_cast<std::uint16_t>(32 * i));
    w.U16(o + 10, 64);
    w.bytes[o + 12] = 0;
    w.bytes[o + 13] = 0;
    w.bytes[o + 14] = 127;
    w.bytes[o + 15] = 0xFF;
  }
  return at;
}

// A display list: one vertex load of count vertices at `vertices`, the given
// triangles (indices doubled as console lists store them), any extra
// commands, and the end command.
std::uint32_t PutList(Writer& w, std::uint32_t vertices, std::uint32_t count,
                      const std::vector<std::array<std::uint8_t, 6>>& pairs,
                      const std::vector<std::array<std::uint32_t, 2>>& extra = {}) {
  // One load, one command for each pair of triangles, the extras and one end command, at 8 bytes
  // each. The count has to match what is written below, or the list would run into the next table.
  const std::size_t commands = 2 + pairs.size() + extra.size();
  const std::uint32_t at = w.Reserve(8 * commands);
  std::uint32_t o = at;
  // A segment address: loading puts it into the track's region.
  w.U32(o, (0x04u << 24) | (count << 10) | (16 * count - 1));
  // Only the low 24 bits of the track address are kept, and segment number 6 takes the place of
  // the top byte.
  w.U32(o + 4, 0x06000000u | ((TrackAddress(vertices)) & 0x00FFFFFFu));
  o += 8;
  for (const auto& extraCommand : extra) {
    w.U32(o, extraCommand[0]);
    w.U32(o + 4, extraCommand[1]);
    o += 8;
  }
  for (const auto& p : pairs) {
    // One command draws two triangles, three doubled indices in each word. The pair 0, 1, 2 and 0,
    // 2, 3 becomes 0xB1000204 and 0x00000406.
    w.U32(o, (0xB1u << 24) | (2u * p[0] << 16) | (2u * p[1] << 8) | 2u * p[2]);
    w.U32(o + 4, (2u * p[3] << 16) | (2u * p[4] << 8) | 2u * p[5]);
    o += 8;
  }
  w.U32(o, 0xB8u << 24);
  w.U32(o + 4, 0);
  return at;
}

// Works out the triangles a list should decode to, from the same corners and index pairs that
// PutList received. Entries 0 to 2 of a pair make the first triangle and 3 to 5 the second. The
// corners stay in the model's own space, without an instance's transform.
std::vector<FixtureTriangle> Triangles(const std::vector<V3>& v, const std::vector<std::array<std::uint8_t, 6>>& pairs) {
  std::vector<FixtureTriangle> out;
  for (const auto& p : pairs) {
    for (int half = 0; half < 2; ++half) {
      FixtureTriangle t{};
      for (int c = 0; c < 3; ++c) {
        const V3& corner = v[p[static_cast<std::size_t>(3 * half + c)]];
        t.corner[c][0] = corner.x;
        t.corner[c][1] = corner.y;
        t.corner[c][2] = corner.z;
      }
      out.push_back(t);
    }
  }
  return out;
}

// Writes an 84-byte record that begins with a 4 x 4 matrix of floats, stored row by row. Each
// rotation row takes 16 bytes, so rows[2][1] lands at byte 36 and the fourth word of the first
// three rows stays zero. The position fills the last row.
void PutInstance(Writer& w, std::uint32_t at, const float rows[3][3], V3 position, std::uint32_t list) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) w.F32(at + 4 * static_cast<std::uint32_t>(4 * r + c), rows[r][c]);
  }
  w.F32(at + 48, position.x);
  w.F32(at + 52, position.y);
  w.F32(at + 56, position.z);
  w.F32(at + 60, 1.0f);
  w.F32(at + 64, 123.0f);  // replaced by the loader
  w.Ref(at + 68, list);
  w.U16(at + 72, 0x00FF);
  w.U16(at + 74, 0x0003);
  w.U16(at + 76, 0x0010);
  w.U16(at + 78, 1);
  w.U16(at + 80, 2);
  w.U16(at + 82, 3);
}

// A grid cell table and its items: entry c gives cell c's first item; item
// 0 is a dummy.
void PutGrid(Writer& w, std::uint32_t headerCells, std::uint32_t headerItems,
             const std::vector<std::vector<std::uint16_t>>& cells) {
  std::vector<std::uint16_t> items = {0};
  // There is one more start than there are cells, so that cell c ends where cell c + 1 starts,
  // even for the last cell. With no stacked triangles, ground cell 130 is the first one filled:
  // its start is 1, and the start of cell 131 is 3.
  std::vector<std::uint16_t> starts(4097);
  for (std::size_t c = 0; c < 4096; ++c) {
    starts[c] = static_cast<std::uint16_t>(items.size());
    for (std::uint16_t item : cells[c]) items.push_back(item);
  }
  starts[4096] = static_cast<std::uint16_t>(items.size());
  // Starts and items are both 16 bits wide, so the items of all cells together, with the dummy,
  // must stay below 65536.
  const std::uint32_t table = w.Reserve(2 * 4097);
  for (std::uint32_t c = 0; c < 4097; ++c) w.U16(table + 2 * c, starts[c]);
  const std::uint32_t list = w.Reserve(2 * items.size());
  for (std::uint32_t i = 0; i < items.size(); ++i) w.U16(list + 2 * i, items[i]);
  w.Ref(headerCells, table);
  w.Ref(headerItems, list);
}

struct PathRecord {
  float left[3], centre[3], right[3], distance;
};

// Records of a node over the loop points from `first` (the record before
// the first segment is the loop point before it).
std::vector<PathRecord> LoopRecords(int first, int segments) {
  // The loop is a square from 96 to 224 on both axes, walked anticlockwise in 16 steps of 32
  // units. The double remainder also wraps negative numbers: -1 becomes 15, which is the point
  // (96, 128).
  auto point = [](int k) {
    k = ((k % 16) + 16) % 16;
    const int side = k / 4;
    const float s = 32.0f * static_cast<float>(k % 4);
    switch (side) {
      case 0: return V3{96.0f + s, 96.0f, 0.0f};
      case 1: return V3{224.0f, 96.0f + s, 0.0f};
      case 2: return V3{224.0f - s, 224.0f, 0.0f};
      default: return V3{96.0f, 224.0f - s, 0.0f};
    }
  };
  std::vector<PathRecord> records;
  // A run of n segments has n + 1 end points, and the record before the first makes n + 2.
  for (int r = 0; r < segments + 2; ++r) {
    const int k = first - 1 + r;
    const V3 c = point(k);
    const V3 in = point(k - 1);
    const V3 out = point(k + 1);
    // The direction comes from the two neighbours, so corners get a diagonal. At point 0 they are
    // (96, 128) and (128, 96), which puts the left edge at about (101.7, 101.7), inside the loop,
    // and the right edge at about (90.3, 90.3).
    float dx = (out.x - in.x);
    float dy = (out.y - in.y);
    const float length = std::sqrt(dx * dx + dy * dy);
    dx /= length;
    dy /= length;
    PathRecord record{};
    const float left[3] = {c.x - dy * 8.0f, c.y + dx * 8.0f, c.z};
    const float right[3] = {c.x + dy * 8.0f, c.y - dx * 8.0f, c.z};
    std::memcpy(record.left, left, sizeof left);
    std::memcpy(record.right, right, sizeof right);
    record.centre[0] = c.x;
    record.centre[1] = c.y;
    record.centre[2] = c.z;
    // Uses k without wrapping, so distances keep falling along a node: the record before point 0
    // has the lap length plus 32, not the value of point 15.
    record.distance = TrackFixture::kLapLength - 32.0f * static_cast<float>(k);
    records.push_back(record);
  }
  return records;
}

// Needs at least two records, as the segment count is the size less two. Eight segments give ten
// records and a node of 424 bytes. The first 16 bytes stay zero here; the links in them are
// written once all nodes exist.
std::uint32_t PutNode(Writer& w, const std::vector<PathRecord>& records, std::uint16_t flags) {
  const auto segments = static_cast<std::uint16_t>(records.size() - 2);
  const std::uint32_t at = w.Reserve(24 + 40 * records.size());
  w.bytes[at + 16] = 2;
  w.bytes[at + 17] = 2;
  w.bytes[at + 18] = 7;
  w.bytes[at + 19] = 7;
  w.U16(at + 20, segments);
  w.U16(at + 22, flags);
  for (std::size_t r = 0; r < records.size(); ++r) {
    const auto o = at + 24 + 40 * static_cast<std::uint32_t>(r);
    const PathRecord& p = records[r];
    const float words[10] = {p.left[0],  p.left[1],  p.left[2],  p.centre[0], p.centre[1],
                             p.centre[2], p.right[0], p.right[1], p.right[2], p.distance};
    for (std::uint32_t i = 0; i < 10; ++i) w.F32(o + 4 * i, words[i]);
  }
  return at;
}

}  // namespace

TrackFixture BuildTrackFixture(const TrackFixtureOptions& options) {
  Writer w;
  TrackFixture fixture;

  // Ground vertices on a 7 x 7 lattice, then three for each stacked
  // triangle.
  const auto stacked = static_cast<std::uint32_t>(options.stacked < 0 ? 0 : options.stacked);
  // The lattice takes vertices 0 to 48, so corner c of stacked triangle k is vertex 49 + 3k + c.
  // The triangle table below relies on the same numbering.
  const std::uint32_t vertexCount = 49 + 3 * stacked;
  const std::uint32_t vertexTable = w.Reserve(12 * vertexCount);
  for (std::uint32_t j = 0; j < 7; ++j) {
    for (std::uint32_t i = 0; i < 7; ++i) {
      const float x = 64.0f + 32.0f * static_cast<float>(i);
      const float y = 64.0f + 32.0f * static_cast<float>(j);
      const std::uint32_t o = vertexTable + 12 * (j * 7 + i);
      w.F32(o, x);
      w.F32(o + 4, y);
      w.F32(o + 8, GroundHeight(x, y));
    }
  }
  for (std::uint32_t k = 0; k < stacked; ++k) {
    // Stacked triangles lie flat over one corner of the ground, half a unit apart, starting at
    // height 0.
    const float z = 0.5f * static_cast<float>(k);
    const float corners[3][2] = {{60, 60}, {100, 60}, {60, 100}};
    for (std::uint32_t c = 0; c < 3; ++c) {
      const std::uint32_t o = vertexTable + 12 * (49 + 3 * k + c);
      w.F32(o, corners[c][0]);
      w.F32(o + 4, corners[c][1]);
      w.F32(o + 8, z);
    }
  }
  w.U32(0x010, vertexCount);
  w.Ref(0x014, vertexTable);

  // Ground triangles: triangle 0 is a dummy; cell (i, j) has 1 + 2 (6j + i)
  // and the next.
  const std::uint32_t triangleCount = 73 + stacked;
  const std::uint32_t triangles = w.Reserve(8 * triangleCount);
  std::vector<std::vector<std::uint16_t>> groundCells(4096);
  for (std::uint32_t j = 0; j < 6; ++j) {
    for (std::uint32_t i = 0; i < 6; ++i) {
      const auto t = static_cast<std::uint16_t>(1 + 2 * (6 * j + i));
      auto v = [](std::uint32_t a, std::uint32_t b) { return static_cast<std::uint16_t>(b * 7 + a); };
      // Each square is split along the diagonal from (i, j) to (i + 1, j + 1), and both halves run
      // anticlockwise seen from above.
      const std::uint16_t corners[2][3] = {{v(i, j), v(i + 1, j), v(i + 1, j + 1)},
                                           {v(i, j), v(i + 1, j + 1), v(i, j + 1)}};
      for (std::uint16_t h = 0; h < 2; ++h) {
        const std::uint32_t o = triangles + 8 * static_cast<std::uint32_t>(t + h);
        for (std::uint32_t c = 0; c < 3; ++c) w.U16(o + 2 * c, corners[h][c]);
        // Square (3, 3) holds triangles 43 and 44. Their field is one less than the owner number
        // that the special of type 6 carries further down.
        const bool trigger = i == 3 && j == 3;
        w.U16(o + 6, static_cast<std::uint16_t>(trigger ? TrackFixture::kTriggerOwner - 1 : (t + h) % 4));
      }
      // A grid cell is 32 units wide and the ground starts at 64, hence the shift of 2 on both
      // axes. This assigns the whole cell, so the stacked triangles can be added only after this
      // loop.
      groundCells[(2 + j) * 64 + (2 + i)] = {t, static_cast<std::uint16_t>(t + 1)};
    }
  }
  for (std::uint32_t k = 0; k < stacked; ++k) {
    const std::uint32_t t = 73 + k;
    const std::uint32_t o = triangles + 8 * t;
    for (std::uint32_t c = 0; c < 3; ++c) w.U16(o + 2 * c, static_cast<std::uint16_t>(49 + 3 * k + c));
    w.U16(o + 6, static_cast<std::uint16_t>(100 + k));
    // All stacked triangles are listed in cell (2, 2) alone, behind the two ground triangles,
    // although their corners reach from 60 to 100.
    groundCells[2 * 64 + 2].push_back(static_cast<std::uint16_t>(t));
  }
  w.U32(0x008, 999);  // replaced by the loader
  w.Ref(0x00C, triangles);
  PutGrid(w, 0x024, 0x020, groundCells);

  // Triangle lists: {77} for triangle 0, {1000 + t} for the others.
  const std::uint32_t lists = w.Reserve(2 * (2 * triangleCount));
  const std::uint32_t starts = w.Reserve(2 * triangleCount);
  const std::uint32_t surfaces = w.Reserve(triangleCount);
  for (std::uint32_t t = 0; t < triangleCount; ++t) {
    // Each triangle has two 16-bit words, its value and a zero, and its start counts words, not
    // bytes. Triangle 3 starts at word 6 and reads 1003, 0.
    w.U16(lists + 4 * t, static_cast<std::uint16_t>(t == 0 ? 77 : 1000 + t));
    w.U16(starts + 2 * t, static_cast<std::uint16_t>(2 * t));
    w.bytes[surfaces + t] = static_cast<std::uint8_t>((t % 5) | 0xF0);
  }
  w.Ref(0x08C, lists);
  w.Ref(0x090, starts);
  w.Ref(0x094, surfaces);

  // Textures and the places their copies land.
  fixture.plainPalette = w.Reserve(32);
  fixture.sharedTexels[0] = w.Reserve(64);
  fixture.sharedTexels[1] = w.Reserve(64);
  const std::uint32_t sharedPalettes = w.Reserve(64);
  fixture.snowTexels = w.Reserve(64);
  fixture.snowPalette = w.Reserve(32);
  // A descriptor is 8 bytes and then 12 for each group counted at +2: one group here, two in the
  // snow descriptor. The reserved size and that count have to change together.
  const std::uint32_t descriptor = w.Reserve(8 + 12);
  w.U16(descriptor, 0x1234);
  w.U16(descriptor + 2, 1);
  w.U32(descriptor + 4, 5);
  w.U32(descriptor + 8, 0);
  w.U32(descriptor + 12, 256);
  w.U32(descriptor + 16, 512);
  const std::uint32_t snow = w.Reserve(8 + 24);
  w.U16(snow + 2, 2);
  w.U32(snow + 8, 0xFFFFFFFFu);
  w.U32(snow + 12, 1024);
  w.U32(snow + 16, 1100);
  w.U32(snow + 20, 0);
  w.U32(snow + 24, 0xFFFFFFFFu);
  w.U32(snow + 28, 1200);
  fixture.textureTable = w.Reserve(36 * 4);
  auto texture = [&](std::uint32_t index, std::uint32_t texels, std::uint32_t palette, std::uint32_t source,
                     bool isDescriptor, std::uint32_t flags) {
    const std::uint32_t o = fixture.textureTable + 36 * index;
    w.Ref(o, texels);
    w.Ref(o + 4, palette);
    // The source is either an address or a plain number, and the number must not pass through Ref,
    // which would turn the 3 of texture 0 into an address.
    if (isDescriptor) {
      w.Ref(o + 8, source);
    } else {
      w.U32(o + 8, source);
    }
    for (std::uint32_t k = 0; k < 6; ++k) w.U16(o + 12 + 2 * k, static_cast<std::uint16_t>(16 + k));
    w.U32(o + 32, flags);
  };
  texture(0, 0, fixture.plainPalette, 3, false, 1u << 24);
  texture(1, fixture.sharedTexels[0], sharedPalettes, descriptor, true, 0x100000 | 64 | (1u << 24));
  // Textures 1 and 2 use the same descriptor, but each takes its own half of the 64 palette bytes.
  texture(2, fixture.sharedTexels[1], sharedPalettes + 32, descriptor, true, 0x100000 | 64 | (1u << 24));
  texture(3, fixture.snowTexels, fixture.snowPalette, snow, true, 0x100000 | 64 | (1u << 24));
  w.U32(0x018, 4);
  w.Ref(0x01C, fixture.textureTable);

  // Display lists. The aeroplane's list loads three of the quad's vertices
  // again and carries a texture image and a command the loader passes by.
  const std::vector<V3> quad = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 5}};
  const std::uint32_t quadVertices = PutVertices(w, quad);
  const std::vector<std::array<std::uint8_t, 6>> quadPairs = {{0, 1, 2, 0, 2, 3}};
  fixture.sharedList = PutList(w, quadVertices, 4, quadPairs);
  fixture.sharedTriangles = Triangles(quad, quadPairs);
  // Only indices 0 to 2 are used, because the aeroplane's list loads just three vertices. The
  // second triangle is the first with its winding reversed.
  const std::vector<std::array<std::uint8_t, 6>> planePairs = {{0, 1, 2, 2, 1, 0}};
  fixture.aeroplaneList = PutList(w, quadVertices, 3, planePairs,
                                  {{0xFDu << 24, TrackAddress(fixture.sharedTexels[0])}, {0xE7u << 24, 0}});
  fixture.aeroplaneTriangles = Triangles(quad, planePairs);
  const std::vector<V3> sky = {{-100, -100, 90}, {100, -100, 90}, {0, 100, 95}, {-50, 0, 80}, {50, 0, 80}, {0, 50, 85}};
  const std::uint32_t skyVertices = PutVertices(w, sky);
  const std::vector<std::array<std::uint8_t, 6>> skyPairs = {{0, 1, 2, 3, 4, 5}};
  fixture.skyList = PutList(w, skyVertices, 6, skyPairs);
  fixture.skyTriangles = Triangles(sky, skyPairs);
  w.Ref(0x050, fixture.skyList);

  // Instances.
  const int instanceCount = options.instanceCount < 5 ? 5 : options.instanceCount;
  fixture.instanceTable = w.Reserve(84 * static_cast<std::size_t>(instanceCount));
  const float scale2[3][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
  const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float plane[3][3] = {{1.5f, 0, 0}, {0, 1.5f, 0}, {0, 0, 1.5f}};
  // A quarter turn about z. With row vectors it takes the quad's corner (10, 0, 0) to (0, 10, 0),
  // which the position moves to (220, 160, 10).
  const float turned[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  auto instanceAt = [&](int n) { return fixture.instanceTable + 84 * static_cast<std::uint32_t>(n); };
  PutInstance(w, instanceAt(0), scale2, {100, 100, 20}, fixture.sharedList);
  PutInstance(w, instanceAt(1), identity, {150, 100, 20}, fixture.sharedList);
  PutInstance(w, instanceAt(2), plane, {100, 300, 50}, fixture.aeroplaneList);
  // Without ownLists the list reference stays null. PutList grows the buffer in the middle of this
  // call, which does no harm because the instance's place is an offset.
  PutInstance(w, instanceAt(3), identity, {200, 200, 30}, options.ownLists ? PutList(w, quadVertices, 4, quadPairs) : 0);
  PutInstance(w, instanceAt(4), turned, {220, 150, 10}, fixture.sharedList);
  for (int n = 5; n < instanceCount; ++n) {
    const std::uint32_t list = options.ownLists ? PutList(w, quadVertices, 4, quadPairs) : 0;
    PutInstance(w, instanceAt(n), identity, {10, 10, 0}, list);
  }
  w.Ref(0x060, fixture.instanceTable);
  w.U32(0x064, static_cast<std::uint32_t>(instanceCount));
  std::vector<std::vector<std::uint16_t>> instanceCells(4096);
  // Cells follow from the positions divided by 32: instance 1 at (150, 100) falls in column 4, row
  // 3. It is listed a second time in the cell of instance 4, while instance 0 and those from 5 on
  // are in no cell.
  instanceCells[3 * 64 + 4] = {1};
  instanceCells[9 * 64 + 3] = {2};
  instanceCells[6 * 64 + 6] = {3};
  instanceCells[4 * 64 + 6] = {4, 1};
  PutGrid(w, 0x06C, 0x068, instanceCells);

  // Instance names (no reader in the engine).
  const std::uint32_t names = w.Reserve(8);
  std::memcpy(w.bytes.data() + names, "plane", 6);
  w.Ref(0x05C, names);

  // The path: A (root, 8 segments from loop point 0), a closed C whose
  // alternative is B, and B (8 segments from loop point 8) back to A.
  const std::uint32_t nodeA = PutNode(w, LoopRecords(0, 8), 0);
  const std::uint32_t nodeC = PutNode(w, LoopRecords(8, 1), 0x0001);
  const std::uint32_t nodeB = PutNode(w, LoopRecords(8, 8), 0);
  // The first word of a node links to the next one and the second word to the alternative. B ends
  // on loop point 16, which is the same place as point 0, where A begins.
  w.Ref(nodeA, nodeC);
  w.Ref(nodeC + 4, nodeB);
  w.Ref(nodeB, nodeA);
  fixture.nodeList = w.Reserve(12);
  w.Ref(fixture.nodeList, nodeA);
  w.Ref(fixture.nodeList + 4, nodeC);
  w.Ref(fixture.nodeList + 8, nodeB);
  w.Ref(0x070, nodeA);
  w.Ref(0x078, fixture.nodeList);
  w.U32(0x07C, 3);

  // Light points.
  const std::uint32_t lights = w.Reserve(24);
  for (std::uint32_t i = 0; i < 6; ++i) w.F32(lights + 4 * i, static_cast<float>(10 * (i + 1)));
  w.Ref(0x084, lights);
  w.U32(0x088, 2);

  // Checkpoint lines.
  const float lines[3][4] = {{100, 80, 100, 112}, {208, 160, 240, 160}, {160, 208, 160, 240}};
  for (std::uint32_t l = 0; l < 3; ++l) {
    for (std::uint32_t k = 0; k < 4; ++k) w.F32(0x098 + 20 * l + 4 * k, lines[l][k]);
    w.U32(0x098 + 20 * l + 16, l);
  }
  w.U32(0x160, 3);

  // The aeroplane's paths and the specials.
  const std::uint32_t left = w.Reserve(48);
  const std::uint32_t right = w.Reserve(48);
  // Four points on each side, 100 units apart along x. The two edges run 4 units either side of y
  // = 300 at height 50, the line on which the aeroplane's instance stands.
  for (std::uint32_t p = 0; p < 4; ++p) {
    const float x = 100.0f + 100.0f * static_cast<float>(p);
    w.F32(left + 12 * p, x);
    w.F32(left + 12 * p + 4, 304.0f);
    w.F32(left + 12 * p + 8, 50.0f);
    w.F32(right + 12 * p, x);
    w.F32(right + 12 * p + 4, 296.0f);
    w.F32(right + 12 * p + 8, 50.0f);
  }
  struct Special {
    std::uint32_t a, b;
    std::uint8_t type;
  };
  const Special specials[] = {{1, std::bit_cast<std::uint32_t>(TrackFixture::kRotationStep), 0},
                              {2, 0xDEADBEEF, 3},
                              {TrackAddress(left), 4, 4},
                              {TrackAddress(right), 0xDEADBEEF, 5},
                              {TrackFixture::kTriggerOwner, 0, 6},
                              {3, 0, 7}};
  std::uint32_t s = 0;
  for (const Special& special : specials) {
    // Both words are written raw, because their content depends on the type: a float's bits, a
    // number, or an address that TrackAddress has already made, which Ref would convert again.
    w.U32(0x164 + 12 * s, special.a);
    w.U32(0x164 + 12 * s + 4, special.b);
    w.bytes[0x164 + 12 * s + 8] = special.type;
    ++s;
  }
  w.U32(0x224, s);

  // Header values.
  w.U32(0x004, 560);
  const float box[6] = {0, 512, 0, 512, 0, 100};
  for (std::uint32_t i = 0; i < 6; ++i) w.F32(0x028 + 4 * i, box[i]);
  w.F32(0x040, 100);
  w.F32(0x044, 96);
  w.F32(0x048, 40);
  w.F32(0x04C, 0.5f);
  w.bytes[0x080] = 10;
  w.bytes[0x081] = 20;
  w.bytes[0x082] = 30;

  // The texture data last.
  fixture.texelBlock = w.Reserve(1536);
  for (std::uint32_t p = 0; p < 1536; ++p) w.bytes[fixture.texelBlock + p] = TexelByte(p);
  w.U32(0x000, fixture.texelBlock);

  // PutGrid returns nothing, so the cell table's offset is recovered from the header by taking off
  // the base address. It has to be read before the bytes are moved out below.
  fixture.groundCells = GetBigEndian32(w.bytes, 0x024) - 0x80025C00u;
  // Padding only ever lengthens the image; a smaller padTo leaves it as it is.
  if (options.padTo > w.bytes.size()) w.bytes.resize(options.padTo, 0);
  fixture.bytes = std::move(w.bytes);
  return fixture;
}

}  // namespace brackwind::test
