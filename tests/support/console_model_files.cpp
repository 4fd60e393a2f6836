/*
 * Builds small car, part and track model files whose contents the tests know in advance. Each
 * builder reserves a header in a ModelImage, adds textures, vertices, display lists and tables to
 * it, and keeps the address that each addition returns. An item has to be added before whatever
 * points to it, so the header is patched last, when the addresses are known. The returned
 * structures carry the file along with the offsets, counts or names a test should find in it. The
 * bytes come from fixed seeds and formulas, so equal options give equal files.
 */
#include "support/console_model_files.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "support/console_model_image.h"

namespace brackwind::test {

namespace {

// An xorshift generator. Adding 1 keeps seed 0 from producing the state 0, which xorshift could
// not leave and which would make every byte zero.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 8);
  }
  return out;
}

void Append(std::vector<Command>& to, const std::vector<Command>& from) { to.insert(to.end(), from.begin(), from.end()); }

void PutFloat(std::vector<std::uint8_t>& bytes, std::uint64_t offset, float value) {
  PutBig32(bytes, offset, std::bit_cast<std::uint32_t>(value));
}

// A grid of cols x rows square cells, two triangles a cell, drawn in strips
// of at most 15 cells so that each load fits the 32 vertex slots.
struct Grid {
  int cols = 1, rows = 1;
  int spacing = 64;
  std::function<std::int16_t(int, int)> height = [](int, int) { return std::int16_t{0}; };
  // Bytes 12-15 of a vertex: a colour, or a normal and alpha when lit.
  std::function<std::array<std::uint8_t, 4>(int, int)> color = [](int, int) {
    return std::array<std::uint8_t, 4>{0, 0, 127, 255};
  };
  std::uint16_t flag = 0;
};

// The first command returned is a vertex load; BuildSyntheticParts relies on this to learn where
// the grid's vertices lie.
std::vector<Command> GridCommands(ModelImage& m, const Grid& g) {
  std::vector<Command> out;
  constexpr int kStrip = 15;
  for (int row = 0; row < g.rows; ++row) {
    // Twenty columns of cells are drawn as strips of 15 and 5. A full strip has 16 columns of two
    // vertices, exactly 32, and the column where two strips meet is stored in both, since each
    // strip loads its own vertices.
    for (int c0 = 0; c0 < g.cols; c0 += kStrip) {
      const int span = std::min(kStrip, g.cols - c0);
      std::vector<ConsoleVertex> vertices;
      for (int k = 0; k <= span; ++k) {
        for (int side = 0; side < 2; ++side) {
          const int x = c0 + k, y = row + side;
          ConsoleVertex v;
          v.x = static_cast<std::int16_t>(x * g.spacing);
          v.y = static_cast<std::int16_t>(y * g.spacing);
          v.z = g.height(x, y);
          v.flag = g.flag;
          v.s = static_cast<std::int16_t>(x * 32 * 4);
          v.t = static_cast<std::int16_t>(y * 32 * 4);
          const auto c = g.color(x, y);
          std::copy(c.begin(), c.end(), v.c);
          vertices.push_back(v);
        }
      }
      out.push_back(gbi::Vertices(m.AddVertices(vertices), static_cast<std::uint32_t>(vertices.size())));
      for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(span); ++k) {
        // Column k holds slots 2k and 2k + 1, the second one row further on. Cell 0 becomes 0, 2,
        // 1 and 1, 2, 3, which are wound the same way.
        out.push_back(gbi::Triangles(2 * k, 2 * k + 2, 2 * k + 1, 2 * k + 1, 2 * k + 2, 2 * k + 3));
      }
    }
  }
  return out;
}

Grid SmallGrid(int cols, int rows, int lift) {
  Grid g;
  g.cols = cols;
  g.rows = rows;
  g.spacing = 40;
  // The surface slopes along both axes and lift sets the lists apart: with lift 10, the corner (2,
  // 1) lies at 10 + 6 - 2 = 14.
  g.height = [lift](int x, int y) { return static_cast<std::int16_t>(lift + 3 * x - 2 * y); };
  g.color = [lift](int x, int y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(20 + 5 * y),
                                       static_cast<std::uint8_t>(100 + lift % 20), 255};
  };
  return g;
}

// texel 0 x shade in the first colour cycle.
Command TexelShade() { return gbi::Combine((1u << 20) | (4u << 15), (15u << 28) | (7u << 15)); }

// A texture load in the order the car's lists use: tiles first, then the
// texels and the palette with their synchronisations.
std::vector<Command> CarTextureLoad(std::uint32_t texels, std::uint32_t palette, std::uint32_t format,
                                    std::uint32_t size, std::uint32_t width, std::uint32_t height) {
  // Tile 7 serves the block load and tile 6 the palette load, while tile 0 is the one that gets a
  // size for drawing. Tile 6 is set even when no palette follows.
  std::vector<Command> out = {gbi::SetTile(7, format, size, 0, 0), gbi::SetTile(6, 0, 0, 0, 256),
                              gbi::SetTile(0, format, size, 0, 0), gbi::TileSize(0, width, height),
                              gbi::SetImage(texels), {0xE6000000u, 0}, gbi::LoadBlock(7)};
  if (palette != 0) {
    Append(out, {gbi::SetImage(palette), gbi::LoadPalette(6), gbi::Sync()});
  }
  Append(out, {TexelShade(), gbi::Texture(true, 0)});
  return out;
}

// A record is 36 bytes: the texel address at 0, the palette address at 4, a zero word, width and
// height at 12 and 14, zeros up to 32, then format and flags. The two resizes keep the last fields
// in place.
std::vector<std::uint8_t> TextureRecord(std::uint32_t texels, std::uint32_t palette, std::uint16_t width,
                                        std::uint16_t height, std::uint8_t format, std::uint8_t flags = 0) {
  std::vector<std::uint8_t> r;
  ModelImage::Put32(r, texels);
  ModelImage::Put32(r, palette);
  ModelImage::Put32(r, 0);
  ModelImage::Put16(r, width);
  ModelImage::Put16(r, height);
  r.resize(32, 0);
  r.push_back(format);
  r.push_back(flags);
  r.resize(36, 0);
  return r;
}

// A closed box in one colour, unlit and drawn in its vertices' colour, its
// length along x, its width along y and its height up z from 0: 24 corners,
// four to a face, so each face keeps its own.
std::vector<Command> ColouredBoxCommands(ModelImage& m, std::int16_t length, std::int16_t width, std::int16_t height,
                                         const std::array<std::uint8_t, 3>& colour) {
  // The halves are whole numbers, so an odd size loses one unit: a length of 5 puts the corners at
  // -2 and 2.
  const int hx = length / 2, hy = width / 2;
  const int z0 = 0, z1 = height;
  // The corners of a face run counter-clockwise as seen from outside the box, so both of its
  // triangles face outward. Reversing a row would turn that face inward.
  const int faces[6][4][3] = {
      {{-hx, -hy, z0}, {-hx, hy, z0}, {hx, hy, z0}, {hx, -hy, z0}},      // bottom
      {{-hx, -hy, z1}, {hx, -hy, z1}, {hx, hy, z1}, {-hx, hy, z1}},      // top
      {{-hx, -hy, z0}, {hx, -hy, z0}, {hx, -hy, z1}, {-hx, -hy, z1}},    // one side
      {{-hx, hy, z0}, {-hx, hy, z1}, {hx, hy, z1}, {hx, hy, z0}},        // the other
      {{-hx, -hy, z0}, {-hx, -hy, z1}, {-hx, hy, z1}, {-hx, hy, z0}},    // back
      {{hx, -hy, z0}, {hx, hy, z0}, {hx, hy, z1}, {hx, -hy, z1}}};       // front
  std::vector<ConsoleVertex> corners;
  for (const auto& face : faces) {
    for (const auto& p : face) {
      ConsoleVertex v;
      v.x = static_cast<std::int16_t>(p[0]), v.y = static_cast<std::int16_t>(p[1]), v.z = static_cast<std::int16_t>(p[2]);
      v.c[0] = colour[0], v.c[1] = colour[1], v.c[2] = colour[2];
      corners.push_back(v);
    }
  }
  // Modes set earlier in a display list stay in force, so the box sets its own instead of taking
  // over those of the grid drawn before it. Its 24 vertices fit in a single load.
  std::vector<Command> out = {gbi::ClearGeometry(0x20000 | 0x3000), gbi::Combine(0xFFFFFF, 0xFFFE793C),
                              gbi::Vertices(m.AddVertices(corners), 24)};
  for (std::uint32_t f = 0; f < 6; ++f) out.push_back(gbi::Triangles(4 * f, 4 * f + 1, 4 * f + 2, 4 * f, 4 * f + 2, 4 * f + 3));
  return out;
}

std::vector<std::uint16_t> Palette(std::uint32_t seed) {
  std::vector<std::uint16_t> out;
  // Multiplying by 257 repeats the byte in both halves, and the low bit, the alpha of a 16-bit
  // colour, is set so that the entry is opaque: 0x40 becomes 0x4041.
  for (std::uint8_t b : Pattern(16, seed)) out.push_back(static_cast<std::uint16_t>(b * 257u | 1u));
  return out;
}

}  // namespace

void PutBig32(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint32_t value) {
  // Overwrites in place with no range check, so the four bytes must already exist.
  // ModelImage::Put32 is different in that it appends.
  for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void PutBig16(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

SyntheticCar BuildSyntheticCar(const SyntheticCarOptions& options) {
  SyntheticCar car;
  // The 288 bytes cover the fields patched at the end: the texture count and table address at 16,
  // thirty list addresses from 24, wheel lists from 188, wheel positions from 224, and twelve
  // bytes from 272.
  ModelImage m(kCarBaseAddress, 288);
  const std::uint32_t paint = m.Add(Pattern(64, 1)), paletteA = m.Add16(Palette(2));
  const std::uint32_t other = m.Add(Pattern(32, 3)), otherPalette = m.Add16(Palette(4));
  const std::uint32_t rgba = m.Add(Pattern(64, 5));
  const std::uint32_t near = m.Add(Pattern(32, 6)), paletteB = m.Add16(Palette(7));
  const std::uint32_t headlight = m.Add(Pattern(32, 8));
  const std::uint32_t underside = m.Add(Pattern(32, 9));
  const std::uint32_t shared = m.Add(Pattern(32, 10));

  std::vector<std::uint8_t> table;
  // The sizes agree with the data added above: format 1 packs two texels in a byte, so 16 x 8
  // takes 64 bytes; format 0 uses two bytes a texel, so 8 x 4 also takes 64. The fifth record is
  // empty, and the last one shares the first one's palette.
  for (const auto& record : {TextureRecord(paint, paletteA, 16, 8, 1), TextureRecord(other, otherPalette, 8, 8, 1),
                             TextureRecord(rgba, 0, 8, 4, 0), TextureRecord(near, paletteB, 8, 8, 1),
                             TextureRecord(0, 0, 0, 0, 0), TextureRecord(headlight, 0, 8, 4, 4, 0x10),
                             TextureRecord(underside, 0, 4, 4, 0), TextureRecord(shared, paletteA, 8, 8, 1)}) {
    table.insert(table.end(), record.begin(), record.end());
  }
  const std::uint32_t tableAddress = m.Add(table);

  // The grid's vertices go into the image first, then the list that points to them. The commands
  // are passed by value, so the caller's setup is extended in a copy.
  auto list = [&](std::vector<Command> commands, const Grid& grid) {
    Append(commands, GridCommands(m, grid));
    commands.push_back(gbi::End());
    return m.AddList(commands);
  };
  const std::uint32_t body0 = list(CarTextureLoad(paint, paletteA, 2, 0, 16, 8), SmallGrid(3, 2, 0));
  const std::uint32_t body1 = list(CarTextureLoad(other, otherPalette, 2, 0, 8, 8), SmallGrid(2, 1, 10));
  const std::uint32_t body2 = list({}, SmallGrid(1, 1, 20));
  // The body follows the near-detail grid, so the list still draws (and
  // the model still carries) the near-detail texture.
  const std::uint32_t nearDetail = m.AddList([&] {
    std::vector<Command> commands = GridCommands(m, SmallGrid(2, 1, 30));
    if (options.bodyLength != 0) {
      Append(commands, ColouredBoxCommands(m, options.bodyLength, options.bodyWidth, options.bodyHeight,
                                           options.bodyColour));
    }
    commands.push_back(gbi::End());
    return commands;
  }());
  const std::uint32_t paintList = list({}, SmallGrid(2, 2, 40));
  const std::uint32_t beams = list({}, SmallGrid(1, 2, 50));
  const std::uint32_t under = list({}, SmallGrid(2, 1, 60));
  const std::uint32_t textured = list(CarTextureLoad(rgba, 0, 0, 2, 8, 4), SmallGrid(2, 1, 70));
  const std::uint32_t highlighted = list({}, SmallGrid(1, 1, 80));
  const std::uint32_t texturedLow = list(CarTextureLoad(rgba, 0, 0, 2, 8, 4), SmallGrid(1, 1, 90));
  const std::uint32_t wheel = list({}, SmallGrid(2, 2, 100));
  const std::uint32_t wheelSnow = list({}, SmallGrid(2, 1, 110));

  // From here on nothing is added to the image, so the addresses collected above are final.
  std::vector<std::uint8_t>& b = m.bytes();
  // Must equal the number of records in the table, empty one included.
  PutBig32(b, 16, 8);
  PutBig32(b, 20, tableAddress);
  const std::uint32_t level0[10] = {body0, body1, body2, nearDetail, paintList, beams, under, 0, textured, highlighted};
  for (std::uint64_t i = 0; i < 10; ++i) PutBig32(b, 24 + 4 * i, level0[i]);
  // Levels 1 and 2 fill just slots 0 and 8 of their ten: slot 8 of level 1 is at 24 + 4 * 18 = 96.
  // Their wheel lists are at 200 and 212; level 0 has its own at 188 and a second one, for snow,
  // at 196.
  for (std::uint64_t level = 1; level < 3; ++level) {
    PutBig32(b, 24 + 4 * (level * 10 + 0), body0);
    PutBig32(b, 24 + 4 * (level * 10 + 8), texturedLow);
    PutBig32(b, 188 + level * 12, wheel);
  }
  PutBig32(b, 188, wheel);
  PutBig32(b, 188 + 8, wheelSnow);
  car.wheels = {{{-30.5f, 12.25f, 40}, {30.5f, 12.25f, 40}, {-31, 12.25f, -45.75f}, {31, 12.25f, -45.75f}}};
  for (std::uint64_t j = 0; j < 4; ++j) {
    for (std::uint64_t k = 0; k < 3; ++k) PutFloat(b, 224 + 12 * j + 4 * k, car.wheels[j][k]);
  }
  const std::uint8_t paintTable[12] = {0, 3, 7, 2, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(std::begin(paintTable), std::end(paintTable), b.begin() + 272);

  car.imageOffset = options.imageOffset;
  // The model is placed behind imageOffset bytes of noise. ModelImage was not told of that shift,
  // so the offsets taken from it below count from the start of the model, not of the file.
  car.file = Pattern(options.imageOffset, 99);
  car.file.insert(car.file.end(), b.begin(), b.end());
  car.paintTexels = m.Offset(paint);
  car.otherPaletteTexels = m.Offset(other);
  car.rgbaTexels = m.Offset(rgba);
  car.nearDetailTexels = m.Offset(near);
  car.undersideTexels = m.Offset(underside);
  car.headlightTexels = m.Offset(headlight);
  car.sharedPaletteTexels = m.Offset(shared);
  car.paletteA = m.Offset(paletteA);
  car.paletteB = m.Offset(paletteB);
  car.otherPalette = m.Offset(otherPalette);
  car.textureTable = m.Offset(tableAddress);
  return car;
}

SyntheticParts BuildSyntheticParts(std::int16_t spacing) {
  SyntheticParts parts;
  constexpr std::uint32_t kParts = 4;
  // With the base at 0 an address is also an offset in the file. The header is a count and a table
  // address followed by four records of 20 bytes, 88 bytes in all.
  ModelImage m(0, 8 + 20 * kParts);
  std::vector<Command> a;
  Grid grid = SmallGrid(2, 1, 5);
  grid.spacing = spacing;
  grid.color = [](int x, int y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(20 * x), 90, static_cast<std::uint8_t>(-40 + y), 255};
  };
  const auto gridCommands = GridCommands(m, grid);
  // The second word of the vertex load is the address of the grid's first vertex, which the
  // animation record must name.
  parts.firstAnimatedVertex = gridCommands.front().second;
  Append(a, gridCommands);
  a.push_back(gbi::End());
  const std::uint32_t listA = m.AddList(a);
  Grid gridB = SmallGrid(1, 2, 50);
  gridB.spacing = spacing;
  std::vector<Command> bCommands = GridCommands(m, gridB);
  bCommands.push_back(gbi::End());
  const std::uint32_t listB = m.AddList(bCommands);

  // Keys: time, then positions and normals of the animated vertices.
  parts.animatedVertices = 4;
  // Each key is 40 bytes: a time of 0 or 0.5, four positions of six bytes and four normals of
  // three. In key 1 the third vertex has z = 80 + 2 + 7 = 89, so a mixed-up key, vertex or axis
  // shows.
  std::uint32_t keys[2];
  for (std::uint32_t k = 0; k < 2; ++k) {
    std::vector<std::uint8_t> key;
    ModelImage::Put32(key, std::bit_cast<std::uint32_t>(0.5f * static_cast<float>(k)));
    for (std::uint32_t i = 0; i < parts.animatedVertices; ++i) {
      for (std::uint32_t c = 0; c < 3; ++c) ModelImage::Put16(key, static_cast<std::uint16_t>(i * 40 + c + 7 * k));
    }
    for (std::uint32_t i = 0; i < parts.animatedVertices; ++i) {
      key.push_back(static_cast<std::uint8_t>(k * 60));
      key.push_back(static_cast<std::uint8_t>(i * 10));
      key.push_back(100);
    }
    keys[k] = m.Add(key);
  }
  std::vector<std::uint8_t> keyless(36, 0);
  const std::uint32_t keylessRecord = m.Add(keyless);
  std::vector<std::uint8_t> record;
  // The record holds the vertex count at 0, the vertex address at 4, the key count at 12, three
  // floats from 20 and the key addresses from 32. The key count has to match the addresses that
  // follow.
  ModelImage::Put32(record, parts.animatedVertices);
  ModelImage::Put32(record, static_cast<std::uint32_t>(parts.firstAnimatedVertex));
  ModelImage::Put32(record, 0);
  ModelImage::Put32(record, 2);
  ModelImage::Put16(record, 3);
  ModelImage::Put16(record, 0);
  for (float f : {0.0f, 1.0f, 0.25f}) ModelImage::Put32(record, std::bit_cast<std::uint32_t>(f));
  ModelImage::Put32(record, keys[0]);
  ModelImage::Put32(record, keys[1]);
  parts.animatedRecord = m.Add(record);
  std::vector<std::uint8_t> table;
  ModelImage::Put32(table, 2);
  ModelImage::Put32(table, keylessRecord);
  ModelImage::Put32(table, static_cast<std::uint32_t>(parts.animatedRecord));
  parts.animationTable = m.Add(table);

  std::vector<std::uint8_t>& b = m.bytes();
  PutBig32(b, 0, kParts);
  PutBig32(b, 4, static_cast<std::uint32_t>(parts.animationTable));
  // The first and last parts share one list and the second has none, so parts and lists do not
  // correspond one to one.
  const std::uint32_t addresses[kParts] = {listA, 0, listB, listA};
  const std::uint16_t flags[kParts] = {0x10, 0, 4, 1};
  for (std::uint64_t i = 0; i < kParts; ++i) {
    const std::uint64_t at = 8 + 20 * i;
    PutBig32(b, at, addresses[i]);
    PutBig16(b, at + 4, flags[i]);
    PutBig16(b, at + 6, 0xBEEF);
    for (std::uint64_t k = 0; k < 3; ++k) PutFloat(b, at + 8 + 4 * k, 1.5f * static_cast<float>(i) + static_cast<float>(k));
  }
  parts.file = b;
  return parts;
}

SyntheticTrack BuildSyntheticTrack(const SyntheticTrackOptions& options) {
  SyntheticTrack track;
  ModelImage m(kTrackBaseAddress, 560);
  // At least one cell, because the count is a divisor below.
  const int cells = std::max(1, options.groundCells);

  // Ground: unlit and textured, gently rolling, coloured by position.
  const std::uint32_t groundTexels = m.Add(Pattern(128, 21));
  std::vector<Command> ground = {gbi::ClearGeometry(0x20000), gbi::SetImage(groundTexels), gbi::SetTile(7, 0, 2, 0, 0),
                                 gbi::LoadBlock(7), gbi::SetTile(0, 0, 2, 0, 0), gbi::TileSize(0, 8, 8), TexelShade(),
                                 gbi::Texture(true, 0)};
  Grid g;
  g.cols = g.rows = cells;
  // Few cells keep the full spacing and many shrink it: 100 cells are 64 apart and span 6,400,
  // while 300 cells are 14336 / 300 = 47 apart and span 14,100.
  g.spacing = std::clamp(14336 / cells, 16, 64);  // keeps the ground within the s16 range
  const double span = static_cast<double>(cells);
  g.height = [span](int x, int y) {
    return static_cast<std::int16_t>(std::lround(120.0 * std::sin(6.0 * x / span) * std::cos(4.0 * y / span)));
  };
  g.color = [span](int x, int y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(60 + std::lround(150.0 * x / span)),
                                       static_cast<std::uint8_t>(200 - std::lround(100.0 * y / span)), 90, 255};
  };
  Append(ground, GridCommands(m, g));
  ground.push_back(gbi::End());
  const std::uint32_t groundList = m.AddList(ground);
  track.groundTriangles = 2ull * static_cast<std::uint64_t>(cells) * static_cast<std::uint64_t>(cells);

  // A lit box open at the top: corners 0-3 at the bottom, 4-7 at the top.
  std::vector<ConsoleVertex> box;
  for (int k = 0; k < 8; ++k) {
    ConsoleVertex v;
    // Corner 6, for example, is (200, 160, 150).
    v.x = static_cast<std::int16_t>((k == 1 || k == 2 || k == 5 || k == 6) ? 200 : 0);
    v.y = static_cast<std::int16_t>((k == 2 || k == 3 || k == 6 || k == 7) ? 160 : 0);
    v.z = static_cast<std::int16_t>(k >= 4 ? 150 : 0);
    v.c[0] = 0;
    v.c[1] = 0;
    v.c[2] = 127;
    box.push_back(v);
  }
  // Two triangles close the bottom and two make up each of the four sides, which gives the ten
  // recorded below. The bottom runs 0, 2, 1 so that it faces down.
  const std::uint32_t boxList = m.AddList({gbi::Vertices(m.AddVertices(box), 8), gbi::Triangles(0, 2, 1, 0, 3, 2),
                                           gbi::Triangles(0, 1, 5, 0, 5, 4), gbi::Triangles(1, 2, 6, 1, 6, 5),
                                           gbi::Triangles(2, 3, 7, 2, 7, 6), gbi::Triangles(3, 0, 4, 3, 4, 7),
                                           gbi::End()});
  track.boxTriangles = 10;
  const std::uint32_t padList =
      m.AddList({gbi::Vertices(m.AddVertices({{0, 0, 0}, {90, 0, 0}, {90, 90, 0}, {0, 90, 0}}), 4),
                 gbi::PrimColor(0x336699FF), gbi::Triangles(0, 1, 2, 0, 2, 3), gbi::End()});
  track.padTriangles = 2;
  const std::uint32_t skyList = m.AddList({gbi::Vertices(m.AddVertices({{-9000, -9000, 3000}, {9000, -9000, 3000},
                                                                        {0, 9000, 3000}}), 3),
                                           gbi::Triangle(0, 1, 2), gbi::End()});

  // Placed models: display list, flags and a column-major matrix.
  struct Placed {
    std::uint32_t list;
    std::uint16_t flags;
    std::array<float, 16> matrix;
  };
  // In column-major order the translation occupies elements 12 to 14.
  auto translate = [](float x, float y, float z) {
    return std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
  };
  // The box is placed twice, the second time turned a quarter about z and doubled: its corner
  // (200, 160, 150) goes to (300 - 320, 100 + 400, 40 + 300) = (-20, 500, 340). The third entry
  // has no list and must still keep its place, since flags and names are matched by index.
  const std::vector<Placed> placed = {
      {groundList, 0x0010, translate(0, 0, 0)},
      {boxList, 0, translate(64, 64, 40)},
      {0, 0x0008, translate(0, 0, 0)},
      {boxList, 0x0100, {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 300, 100, 40, 1}},
      {padList, 4, translate(10, 300, 20)},
      {padList, 4, translate(200, 330, 20)},
  };
  track.placedCount = static_cast<std::uint32_t>(placed.size());
  // A record is 84 bytes: the matrix at 0, a filler word at 64, the list address at 68 and the
  // flags at 76. The rest stays zero.
  std::vector<std::uint8_t> records(84 * placed.size(), 0);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const std::uint64_t at = 84 * i;
    for (std::uint64_t k = 0; k < 16; ++k) PutFloat(records, at + 4 * k, placed[i].matrix[k]);
    PutBig32(records, at + 64, 0xDEADBEEF);
    PutBig32(records, at + 68, placed[i].list);
    PutBig16(records, at + 76, placed[i].flags);
    track.flags.push_back(placed[i].flags);
  }
  const std::uint32_t placedTable = m.Add(records);

  // The length is given because the text contains zeros, at which a plain conversion would stop.
  // Counting them, the names start at 0, 7 and 11, the values added to the address below.
  const std::string text = std::string("ground\0box\0unused\0", 18);
  const std::uint32_t names = m.Add(std::vector<std::uint8_t>(text.begin(), text.end()));
  std::vector<std::uint8_t> nameTable(4 * placed.size(), 0);
  PutBig32(nameTable, 0, names);
  PutBig32(nameTable, 4, names + 7);
  PutBig32(nameTable, 8, names + 11);
  PutBig32(nameTable, 12, names + 7);
  PutBig32(nameTable, 16, 0x12345678);  // below the base: no name
  const std::uint32_t nameTableAddress = m.Add(nameTable);
  // The last name runs to the end of the file without a terminating zero.
  const std::string tail = "tail";
  // This has to be the last addition, or other bytes would follow the name. The name table is
  // already in the image by then, so its sixth slot is filled in afterwards, at byte 20.
  const std::uint32_t tailName = m.Add(std::vector<std::uint8_t>(tail.begin(), tail.end()));
  std::vector<std::uint8_t>& b = m.bytes();
  PutBig32(b, nameTableAddress - kTrackBaseAddress + 20, tailName);

  PutBig32(b, 0, static_cast<std::uint32_t>(b.size()));  // the model part is the whole file
  PutBig32(b, 24, 0);                                      // an empty texture table
  PutBig32(b, 28, kTrackBaseAddress + 560);
  // The sky list is in the file either way; a zero here leaves it without a reference.
  PutBig32(b, 80, options.sky ? skyList : 0);
  PutBig32(b, 92, nameTableAddress);
  PutBig32(b, 96, placedTable);
  PutBig32(b, 100, track.placedCount);
  track.fog = {10, 20, 30};
  std::copy(track.fog.begin(), track.fog.end(), b.begin() + 128);

  track.file = b;
  track.placedTable = placedTable - kTrackBaseAddress;
  track.nameTable = nameTableAddress - kTrackBaseAddress;
  // The number in front is the index of the placed model, which keeps the two boxes apart. Index 2
  // is absent because it has no list, and index 4 gets a substitute name because its address is
  // below the base.
  track.nodeNames = {"0-ground", "1-box", "3-box", "instance4", "5-tail"};
  if (options.sky) track.nodeNames.push_back("sky");
  return track;
}

}  // namespace brackwind::test
