#pragma once
// A synthetic console model of the track layout that uses everything the
// converter handles: lit and unlit geometry, colour-indexed (with a paint
// palette), intensity-alpha and RGBA textures, a texture table with an
// animated texture and a snow record, a vertex animation and labels.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/model_types.h"
#include "support/console_model_image.h"

namespace brackwind::test {

struct SyntheticModel {
  std::vector<uint8_t> file;  // a 16-byte file header, then the model image
  size_t imageOffset = 16;
  ModelLayout layout = kTrackModelLayout;
  std::vector<ModelDisplayList> lists;
  std::vector<std::string> roots;
  std::vector<VertexAnimation> animations;
  std::map<uint64_t, int> paintPalettes;
};

namespace synthetic {

// Combiner words (w0 low 24 bits, w1) with the first colour cycle a, b, c, d.
inline Command CombineCycle(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return gbi::Combine((a << 20) | (c << 15), (b << 28) | (d << 15));
}
// texel 0 x shade, texel 0 x environment, primitive only.
inline Command TexelShade() { return CombineCycle(1, 15, 4, 7); }
inline Command TexelEnv() { return CombineCycle(1, 15, 5, 7); }
inline Command PrimOnly() { return CombineCycle(15, 15, 31, 3); }

// Loads a texture of the given format into TMEM word tmem and sets tile 0 to draw it.
inline std::vector<Command> LoadTexture(uint32_t address, uint32_t format, uint32_t size, uint32_t width,
                                        uint32_t height, uint32_t tmem = 0, uint32_t cm = 0) {
  return {gbi::SetImage(address), gbi::SetTile(7, format, size, 0, tmem), gbi::LoadBlock(7),
          gbi::SetTile(0, format, size, 0, tmem, 0, cm, 0, 0, cm), gbi::TileSize(0, width, height)};
}
inline std::vector<Command> LoadPalette(uint32_t address) {
  return {gbi::SetImage(address), gbi::SetTile(7, 0, 0, 0, 256), gbi::LoadPalette(7)};
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 8);
  }
  return out;
}

// A grid of quads (cols x rows cells) as lit or unlit vertex records, drawn
// in loads of at most 32 vertices. Returns the list's commands.
inline std::vector<Command> Grid(ModelImage& m, int cols, int rows, bool lit, int16_t z, uint32_t seed,
                                 uint32_t* firstVertexOffset = nullptr) {
  std::vector<Command> out;
  // Each strip of one row of cells loads 2 x (cols + 1) vertices; split the
  // row so that a load fits the 32 slots.
  const int maxCols = 15;
  auto rnd = Pattern(static_cast<size_t>((cols + 1) * (rows + 1) * 4), seed);
  size_t r = 0;
  for (int row = 0; row < rows; ++row) {
    for (int c0 = 0; c0 < cols; c0 += maxCols) {
      const int span = std::min(maxCols, cols - c0);
      std::vector<ConsoleVertex> v;
      for (int k = 0; k <= span; ++k) {
        for (int side = 0; side < 2; ++side) {
          ConsoleVertex x;
          x.x = static_cast<int16_t>((c0 + k) * 64);
          x.y = static_cast<int16_t>((row + side) * 64);
          x.z = static_cast<int16_t>(z + (rnd[r++ % rnd.size()] & 15));
          x.flag = static_cast<uint16_t>(k);
          x.s = static_cast<int16_t>((c0 + k) * 32 * 8);
          x.t = static_cast<int16_t>((row + side) * 32 * 8);
          if (lit) {
            x.c[0] = static_cast<uint8_t>(rnd[r++ % rnd.size()] & 31);
            x.c[1] = 100;
            x.c[2] = static_cast<uint8_t>(-20);
            x.c[3] = 255;
          } else {
            x.c[0] = rnd[r++ % rnd.size()];
            x.c[1] = 128;
            x.c[2] = 64;
            x.c[3] = 200;
          }
          v.push_back(x);
        }
      }
      const uint32_t address = m.AddVertices(v);
      if (firstVertexOffset && row == 0 && c0 == 0) *firstVertexOffset = m.Offset(address);
      out.push_back(gbi::Vertices(address, static_cast<uint32_t>(v.size())));
      for (uint32_t k = 0; k < static_cast<uint32_t>(span); ++k) {
        out.push_back(gbi::Triangles(2 * k, 2 * k + 1, 2 * k + 2, 2 * k + 1, 2 * k + 3, 2 * k + 2));
      }
    }
  }
  return out;
}

inline void Append(std::vector<Command>& to, const std::vector<Command>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// scale: cells per side of each grid (4 gives a small model, 24 a few
// thousand triangles).
inline SyntheticModel Build(int scale = 4) {
  constexpr uint32_t kBase = 0x80025C00;
  ModelImage m(kBase, 32);
  SyntheticModel out;

  // Textures: CI4 16x8 with a paintable palette, IA8 8x8, RGBA16 8x4, an
  // animated RGBA16 4x4 and an I4 8x8 that changes under snow.
  const uint32_t ci4 = m.Add(Pattern(64, 1));
  const uint32_t palette = m.Add16({0x0001, 0xF801, 0x07C1, 0x003F, 0xFFFF, 0x8421, 0x1234, 0x4321, 0x5555,
                                    0xAAAB, 0x0F0F, 0xF0F1, 0x3333, 0xCCCD, 0x7777, 0x0000});
  const uint32_t ia8 = m.Add(Pattern(64, 2));
  const uint32_t rgba16 = m.Add(Pattern(64, 3));
  const uint32_t animated = m.Add(Pattern(32, 4));
  const uint32_t snowy = m.Add(Pattern(32, 5));
  out.paintPalettes[m.Offset(palette)] = 3;

  // Animation records (inside the model part): three keys, and a snow pair.
  std::vector<uint8_t> anim(8, 0);
  anim[3] = 3;
  for (uint32_t w : {0u, 0u, 0xFFFFFFFFu, 10u, 32u, 0xFFFFFFFFu, 20u, 64u, 0xFFFFFFFFu}) ModelImage::Put32(anim, w);
  anim.resize(48, 0);
  const uint32_t animRecord = m.Add(anim);
  std::vector<uint8_t> snow(8, 0);
  snow[3] = 2;
  for (uint32_t w : {0xFFFFFFFFu, 96u, 0xFFFFFFFFu, 0u, 128u, 0xFFFFFFFFu}) ModelImage::Put32(snow, w);
  snow.resize(32, 0);
  const uint32_t snowRecord = m.Add(snow);

  auto record = [](uint32_t texel, uint32_t pal, uint32_t word8, uint32_t word32) {
    std::vector<uint8_t> r;
    ModelImage::Put32(r, texel);
    ModelImage::Put32(r, pal);
    ModelImage::Put32(r, word8);
    r.resize(32, 0);
    ModelImage::Put32(r, word32);
    return r;
  };
  std::vector<uint8_t> table;
  for (auto r : {record(rgba16, 0, 0, 64), record(animated, 0, animRecord, (1u << 20) | 32),
                 record(snowy, 0, snowRecord, (0xBu << 24) | (1u << 20) | 32)}) {
    table.insert(table.end(), r.begin(), r.end());
  }
  const uint32_t tableAddress = m.Add(table);
  m.Set32(24, 3);
  m.Set32(28, tableAddress);

  // Display lists.
  uint32_t litOffset = 0;
  std::vector<Command> body = gbi::Label("\"body\"");
  Append(body, LoadTexture(ci4, 2, 0, 16, 8, 0, 2));
  Append(body, LoadPalette(palette));
  body.push_back(TexelShade());
  body.push_back(gbi::Texture(true, 0));
  Append(body, Grid(m, scale, scale, true, 0, 7, &litOffset));
  body.push_back(gbi::End());
  const uint32_t bodyList = m.AddList(body);

  std::vector<Command> decals = gbi::Label("\"decals\"");
  Append(decals, LoadTexture(ia8, 3, 1, 8, 8, 0, 1));
  decals.push_back(TexelEnv());
  decals.push_back(gbi::EnvColor(0x80FF40C0));
  decals.push_back(gbi::OtherModeL(12, 1, 0x1000));  // alpha compare: a mask
  Append(decals, Grid(m, scale, 2, false, 100, 8));
  Append(decals, LoadTexture(rgba16, 0, 2, 8, 4));
  decals.push_back(gbi::OtherModeL(0, 32, 0x00504240));  // blend
  Append(decals, Grid(m, 2, 2, false, 200, 9));
  decals.push_back(gbi::Texture(false, 0));
  decals.push_back(PrimOnly());
  decals.push_back(gbi::PrimColor(0x20406080));
  Append(decals, Grid(m, 2, 1, false, 300, 10));
  decals.push_back({0xDA380007, 0});  // a matrix load, ignored
  decals.push_back(gbi::End());
  const uint32_t decalList = m.AddList(decals);

  std::vector<Command> water = LoadTexture(animated, 0, 2, 4, 4);
  water.push_back(gbi::Texture(true, 0));
  water.push_back(TexelShade());
  Append(water, Grid(m, 2, 2, false, 400, 11));
  Append(water, LoadTexture(snowy, 4, 0, 8, 8, 64));
  water.push_back(gbi::Combine(0xFFA004, 0xFFFD93F8));  // a snow combiner
  water.push_back(gbi::PrimColor(0x10101010));
  Append(water, Grid(m, 3, 1, false, 500, 12));
  water.push_back(gbi::End());
  const uint32_t waterList = m.AddList(water);

  // Key vertex data of the vertex animation: positions then normals of the
  // first 6 lit vertices.
  std::vector<uint8_t> keyData;
  for (int key = 0; key < 2; ++key) {
    for (int i = 0; i < 6; ++i) {
      for (int c = 0; c < 3; ++c) ModelImage::Put16(keyData, static_cast<uint16_t>(i * 64 + c * 5 + key * 40));
    }
    for (int i = 0; i < 6; ++i) {
      keyData.push_back(static_cast<uint8_t>(key ? 0 : 100));
      keyData.push_back(static_cast<uint8_t>(50));
      keyData.push_back(static_cast<uint8_t>(-50));
    }
  }
  const uint32_t keys = m.Add(keyData);

  // The model part ends here; the texture sources follow it.
  const auto part = static_cast<uint32_t>(m.size());
  m.Set32(0, part);
  std::vector<uint8_t> tail = Pattern(160, 6);
  m.bytes().insert(m.bytes().end(), tail.begin(), tail.end());

  out.file.assign(16, 0xEE);
  out.file.insert(out.file.end(), m.bytes().begin(), m.bytes().end());
  WalkStartState lit;
  lit.lighting = true;
  WalkStartState plain;
  WalkStartState snowStart;
  snowStart.detectSnow = true;
  snowStart.doubleSided = true;
  out.roots = {"track", "scenery"};
  out.lists = {
      {"body", bodyList, {{"body", nlohmann::json::object()}}, 0, lit},
      {"decals", decalList, {{"decals", {{"translation", {1.0, 2.0, 3.0}}}}}, 1, plain},
      {"water", waterList, {{"water", nlohmann::json::object()}, {"water2", {{"scale", {2.0, 2.0, 2.0}}}}}, 1,
       snowStart},
  };
  VertexAnimation va;
  va.vertexAddress = litOffset;
  va.vertexCount = 6;
  va.flags = 5;
  va.startTime = 0;
  va.endTime = 2;
  va.time = 0.5f;
  va.keys = {{0.0f, m.Offset(keys)}, {1.0f, m.Offset(keys) + 54}};
  out.animations = {VertexAnimation{}, va};
  return out;
}

}  // namespace synthetic
}  // namespace brackwind::test
