/*
 * Runs display lists against a DisplayListWalker, which holds the render state, and turns each
 * triangle command into vertex offsets plus an index into a shared material list. WalkModel resets
 * the state and starts WalkDisplayList, which calls itself for nested lists and EmitTriangle for
 * triangles. Materials, loaded vertices and counters are kept from one walk to the next, so
 * several lists can share a walker and their material indices stay valid. When a walk fails, the
 * triangles appended before the error remain in the caller's vector. Reading the texture table is
 * separate and needs no walker.
 */
#include "model/display_list_walker.h"

#include <fmt/format.h>

#include "model/byte_reader.h"
#include "model/rdp_material.h"

namespace brackwind {

using model_bytes::Fits;
using model_bytes::U16;
using model_bytes::U32;

namespace {

// The statistics of one emitted triangle (see the coverage extras).
void CountTriangleStatistics(DisplayListWalker& w, const RdpMaterial& m) {
  const auto [a, b, c, d] = FirstColorCycle(m.combineW0, m.combineW1);
  auto in = [](uint32_t v, std::initializer_list<uint32_t> set) {
    for (uint32_t s : set) {
      if (v == s) return true;
    }
    return false;
  };
  // Two shapes count as simple: b 15 and d 7 with a and c from their lists, or a, b and c fixed
  // with only d chosen. A combiner with both words zero is not counted as inexact either.
  const bool simple = (b == 15 && d == 7 && in(a, {1, 3, 4, 5, 6}) && in(c, {1, 3, 4, 5})) ||
                      (a == 15 && b == 15 && c == 31 && in(d, {1, 3, 4, 5}));
  bool inexact = false;
  ++w.triangles;
  if (!simple && (m.combineW0 != 0 || m.combineW1 != 0)) {
    ++w.combiners[(uint64_t{m.combineW0} << 32) | m.combineW1];
    inexact = true;
  }
  if (m.geometryMode & 0x10000) {
    ++w.fog;
    inexact = true;
  }
  if (((m.otherModeH >> 20) & 3) == 1) {
    ++w.twoCycle;
    inexact = true;
  }
  if (w.textureOn && (m.geometryMode & 0x40000)) inexact = true;
  // A triangle adds at most one here, however many reasons it has: one with fog in two-cycle mode
  // raises fog, twoCycle and inexact by one each. The texture test above has no counter of its
  // own.
  if (inexact) ++w.inexact;
}

}  // namespace

// Expects w0 without its command byte; a full command word would match neither pair.
bool IsSnowCombiner(uint32_t w0, uint32_t w1) {
  return (w0 == 0xFFA004u && w1 == 0xFFFD93F8u) || (w0 == 0x50FE04u && w1 == 0x3FFDF3F8u);
}

std::expected<void, std::string> WalkModel(DisplayListWalker& w, uint32_t address,
                                           std::vector<WalkTriangle>& triangles,
                                           const WalkStartState& start) {
  w.slots = {};
  w.tiles = {};
  // Set after the tiles are cleared. The other tiles start at TMEM word 0 until a 0xF5 command
  // describes them.
  w.tiles[5].tmem = 256;
  w.tiles[6].tmem = 496;
  w.tmemLoads.clear();
  w.geometryMode = (start.doubleSided ? 0u : 0x2000u) | (start.textureGeneration ? 0x40000u : 0u) |
                   (start.lighting ? 0x20000u : 0u);
  w.otherModeH = 0;
  w.otherModeL = start.otherModeL;
  w.primColor = w.envColor = 0xFFFFFFFF;
  w.snowCombiner = w.snowPrim = w.snowEnv = false;
  w.detectSnow = start.detectSnow;
  w.rendererPalette14 = start.rendererPalette14;
  // Cut to the 24 bits that the 0xFC command also stores, so that a combiner from the start state
  // compares equal to one set by a list.
  w.combineW0 = start.combineW0 & 0xFFFFFF;
  w.combineW1 = start.combineW1;
  // Stays in force until the list's first command that loads a texture, describes a tile or
  // switches texturing; those cases reset it. 0xFD alone does not.
  w.startTexture = start.texture;
  w.textureOn = true;
  w.textureTile = 0;
  w.scaleS = w.scaleT = 1.0;
  w.label.clear();
  return WalkDisplayList(w, address, triangles, 0);
}

std::expected<void, std::string> WalkDisplayList(DisplayListWalker& w, uint32_t address,
                                                 std::vector<WalkTriangle>& triangles, int depth) {
  // The first list has depth 0, so ten levels can be open at once. The limit also ends lists that
  // call each other in a circle.
  if (depth >= kMaxDisplayListDepth) {
    return std::unexpected(fmt::format("the display lists nest deeper than {}", kMaxDisplayListDepth));
  }
  for (;;) {
    // Testing against the base first keeps the unsigned subtraction from wrapping. A list without
    // an end command runs into this error at the end of the image.
    if (address < w.base || !Fits(address - w.base, 8, w.image.size())) {
      return std::unexpected(fmt::format("the display list command at {:#x} is outside the model", address));
    }
    const uint32_t w0 = U32(w.image, address - w.base);
    const uint32_t w1 = U32(w.image, address - w.base + 4);
    address += 8;
    const auto command = static_cast<uint8_t>(w0 >> 24);
    const uint32_t byte1 = (w0 >> 16) & 0xFF, byte2 = (w0 >> 8) & 0xFF, byte3 = w0 & 0xFF;
    switch (command) {
      case 0x04: {
        // With w0 = 0x04040C00, n is 3 and first is 2, so slots 2, 3 and 4 are filled. The sum of
        // both may not pass 32, the size of the slot array. Slots outside the range keep their
        // vertices from earlier loads.
        const uint32_t n = (w0 >> 10) & 0x3F, first = (w0 >> 17) & 0x7F;
        if (w1 < w.base || !Fits(w1 - w.base, uint64_t{n} * 16, w.image.size()) || n + first > 32) {
          return std::unexpected(fmt::format("the vertices at {:#x} are outside the model", w1));
        }
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t offset = w1 - w.base + 16 * i;
          w.slots[first + i] = {offset, true};
          w.loadedVertices.insert(offset);
        }
        break;
      }
      case 0x06: {
        // The nested list works on the same walker, so its state changes stay in force on return.
        // If byte1 is not zero the call is a jump, and the rest of this list is not run.
        if (auto r = WalkDisplayList(w, w1, triangles, depth + 1); !r) return r;
        if (byte1 != 0) return {};
        break;
      }
      case 0xB1:
        if (auto r = EmitTriangle(w, w0, triangles); !r) return r;
        if (auto r = EmitTriangle(w, w1, triangles); !r) return r;
        break;
      case 0xBF:
        if (auto r = EmitTriangle(w, w1, triangles); !r) return r;
        break;
      case 0xB6: w.geometryMode &= ~w1; break;
      case 0xB7: w.geometryMode |= w1; break;
      case 0xB8: return {};
      case 0xB9:
      case 0xBA: {
        // byte3 is the width of the field and byte2 its shift: 2 and 20 give 3 << 20 = 0x300000,
        // the bits that CountTriangleStatistics tests for two-cycle mode. A width of 32 or more
        // replaces the whole word.
        const uint32_t mask = byte3 >= 32 ? 0xFFFFFFFFu
                                          : static_cast<uint32_t>(((uint64_t{1} << byte3) - 1) << (byte2 & 31));
        uint32_t& word = command == 0xB9 ? w.otherModeL : w.otherModeH;
        word = (word & ~mask) | (w1 & mask);
        break;
      }
      case 0xBB:
        w.textureOn = byte3 != 0;
        w.textureTile = byte2 & 7;
        // 0x8000 gives 0.5 and 0xFFFF just under 1, so exactly 1.0 occurs only as the start value.
        w.scaleS = static_cast<double>(w1 >> 16) / 65536.0;
        w.scaleT = static_cast<double>(w1 & 0xFFFF) / 65536.0;
        w.startTexture.reset();
        break;
      case 0xC0: ParseLabelText(w, w0 & 0xFFFF, w1); break;
      // Named here so that they are not counted as ignored.
      case 0xE6:
      case 0xE7:
      case 0xE8:
      case 0xE9: break;
      case 0xF0:
      case 0xF3:
      case 0xF4: {
        const TileDescriptor& t = w.tiles[(w1 >> 24) & 7];
        // Pairs the address from the latest 0xFD with the place the tile points to, so the tile
        // must be described before the load. A later load to the same place replaces the entry.
        w.tmemLoads[t.tmem] = w.imageAddress;
        // Palettes start at TMEM word 256 and take 16 words each, so palette 14 starts at 256 + 14
        // * 16 = 480. Once the list loads something there, the renderer's own palette no longer
        // applies.
        if (t.tmem == 480) w.rendererPalette14 = false;
        w.startTexture.reset();
        break;
      }
      case 0xF2: {
        TileDescriptor& t = w.tiles[(w1 >> 24) & 7];
        t.uls = (w0 >> 12) & 0xFFF;
        t.ult = w0 & 0xFFF;
        t.lrs = (w1 >> 12) & 0xFFF;
        t.lrt = w1 & 0xFFF;
        w.startTexture.reset();
        break;
      }
      case 0xF5: {
        TileDescriptor& t = w.tiles[(w1 >> 24) & 7];
        t.format = (w0 >> 21) & 7;
        t.size = (w0 >> 19) & 3;
        t.line = (w0 >> 9) & 0x1FF;
        t.tmem = w0 & 0x1FF;
        t.palette = (w1 >> 20) & 0xF;
        t.clampMirrorT = (w1 >> 18) & 3;
        t.maskT = (w1 >> 14) & 0xF;
        t.shiftT = (w1 >> 10) & 0xF;
        t.clampMirrorS = (w1 >> 8) & 3;
        t.maskS = (w1 >> 4) & 0xF;
        t.shiftS = w1 & 0xF;
        w.startTexture.reset();
        break;
      }
      case 0xFA:
        w.primColor = w1;
        // True only if the snow combiner was set before the colour, and only in the outermost
        // list. Any other prim colour command clears the flag again.
        w.snowPrim = depth == 0 && w.snowCombiner;
        break;
      case 0xFB:
        w.envColor = w1;
        w.snowEnv = depth == 0 && w.snowCombiner;
        break;
      case 0xFC:
        w.combineW0 = w0 & 0xFFFFFF;
        w.combineW1 = w1;
        // A combiner set in a nested list changes the words above but leaves this flag as it was.
        if (depth == 0 && w.detectSnow) w.snowCombiner = IsSnowCombiner(w.combineW0, w.combineW1);
        break;
      case 0xFD: w.imageAddress = w1; break;
      default: ++w.ignored[command]; break;
    }
  }
}

std::expected<void, std::string> EmitTriangle(DisplayListWalker& w, uint32_t word,
                                              std::vector<WalkTriangle>& triangles) {
  WalkTriangle triangle;
  for (int i = 0; i < 3; ++i) {
    // Slot numbers are stored doubled, one per byte: the low 24 bits 0x000204 mean slots 0, 1 and
    // 2. Seven bits can reach 127, hence the range test before the array is indexed.
    const uint32_t slot = ((word >> (16 - 8 * i)) >> 1) & 0x7F;
    if (slot >= 32 || !w.slots[slot].loaded) {
      return std::unexpected(fmt::format("a triangle uses the empty vertex slot {}", slot));
    }
    triangle.offsets[static_cast<size_t>(i)] = w.slots[slot].offset;
  }
  // Taken at the moment of drawing, so later state commands do not affect this triangle.
  RdpMaterial material = MaterialFromRdpState(w);
  CountTriangleStatistics(w, material);
  if (UsesSecondTexture(material.combineW0, material.combineW1) && !material.texel1.valid) ++w.rendererTexel;
  size_t index = 0;
  while (index < w.materials.size() && !(w.materials[index] == material)) ++index;
  // Equal materials share one entry. The list only grows at its end, which keeps the indices in
  // earlier triangles valid.
  if (index == w.materials.size()) w.materials.push_back(std::move(material));
  triangle.material = static_cast<uint32_t>(index);
  triangles.push_back(triangle);
  return {};
}

// Text gathers in labelText across commands until a zero byte ends it; bytes after the zero are
// dropped. The label becomes what stands between the first and last quote, and text with fewer
// than two quotes leaves the old label in place.
void ParseLabelText(DisplayListWalker& w, uint32_t w0, uint32_t w1) {
  const uint8_t bytes[6] = {static_cast<uint8_t>(w0 >> 8), static_cast<uint8_t>(w0),
                            static_cast<uint8_t>(w1 >> 24), static_cast<uint8_t>(w1 >> 16),
                            static_cast<uint8_t>(w1 >> 8), static_cast<uint8_t>(w1)};
  for (uint8_t b : bytes) {
    if (b == 0) {
      const auto first = w.labelText.find('"');
      const auto last = w.labelText.rfind('"');
      if (first != std::string::npos && last != first) w.label = w.labelText.substr(first + 1, last - first - 1);
      w.labelText.clear();
      return;
    }
    w.labelText.push_back(static_cast<char>(b));
  }
}

std::vector<ModelTextureRecord> ReadModelTextureTable(std::span<const uint8_t> image, const ModelLayout& layout) {
  std::vector<ModelTextureRecord> records;
  if (image.size() < 4) return records;
  // The image states its own size in its first word, and the checks below use that instead of the
  // length of the span, which may be larger.
  const uint64_t size = U32(image, 0);
  if (image.size() < size) return records;
  if (!Fits(layout.textureCountOffset, 4, size) || !Fits(layout.textureTableOffset, 4, size)) return records;
  const uint64_t count = U32(image, layout.textureCountOffset);
  const uint64_t table = static_cast<uint32_t>(U32(image, layout.textureTableOffset) - layout.baseAddress);
  if (table > size || (size - table) / 36 < count) return records;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = table + 36 * i;
    ModelTextureRecord r;
    r.texelAddress = U32(image, at);
    // Skipped records leave no gap, so a position in the result is not an index into the table.
    if (r.texelAddress == 0) continue;
    r.paletteAddress = U32(image, at + 4);
    const uint32_t word8 = U32(image, at + 8);
    r.width = U16(image, at + 12);
    r.height = U16(image, at + 14);
    const uint32_t word32 = U32(image, at + 32);
    r.texelSize = word32 & 0x3FFFF;
    // The same four bits that ReadTextureRecord takes from byte 32.
    const uint32_t kind = (word32 >> 24) & 0xF;
    r.paletteSize = kind == 1 ? 32 : 512;
    r.paletteSource = (word8 & 0xFFF) * 32;
    r.snowStill = kind == 0xB;
    if (word32 & (1u << 20)) {
      // For these records word 8 is the address of a key block. The 32 bytes required hold its
      // 8-byte head and two keys of 12 bytes; if they do not fit, the whole record is dropped.
      if (word8 < layout.baseAddress || !Fits(word8 - layout.baseAddress, 32, size)) continue;
      const uint64_t anim = word8 - layout.baseAddress;
      const uint32_t keyCount = U16(image, anim + 2);
      for (uint32_t k = 0; k < keyCount; ++k) {
        const uint64_t key = anim + 8 + 12 * uint64_t{k};
        // Keys that run past the end are cut off, and the ones already read are kept.
        if (!Fits(key, 12, size)) break;
        r.keys.push_back({U32(image, key), U32(image, key + 4), U32(image, key + 8)});
      }
      r.snow = keyCount == 2 && !r.keys.empty() && r.keys[0].time == 0xFFFFFFFFu;
    }
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace brackwind
