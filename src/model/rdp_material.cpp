/*
 * Converts the state gathered by a display-list walk into materials and decoded images.
 * MaterialFromRdpState picks the tiles in use, and TextureFromTile traces each back through the
 * texture memory loads to offsets in the model image. AddImage decodes such a reference once and
 * shares the result by index. For animated and snow textures, the default image has to be built
 * first, since the snow image starts as a copy of it; BuildAnimatedImages then uses both and runs
 * over the images already in the set. ApplyTextureKey is the common step that copies frames into
 * place.
 */
#include "model/rdp_material.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "model/byte_reader.h"

namespace brackwind {

using model_bytes::Fits;
using model_bytes::U16;
using model_bytes::U32;

namespace {

// The console's texture memory: 512 words of 8 bytes (4 KB), which the
// tiles' 9-bit word addresses span.
constexpr uint64_t kTmemWords = 512;

// Palette 14 when the game supplies it at draw time: a grey ramp.
constexpr uint16_t kGreyPalette[16] = {0x0001, 0x1085, 0x2109, 0x318D, 0x4211, 0x5295, 0x6319, 0x739D,
                                       0x8C63, 0x9CE7, 0xAD6B, 0xBDEF, 0xCE73, 0xDEF7, 0xEF7B, 0xFFFF};

// Expands 5-bit channels to 0-255, rounding down: 0x8C63 holds 17 in each channel and alpha 1,
// giving 139, 139, 139, 255. Red is not masked, so v must fit in 16 bits.
void PutRgba5551(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>((v >> 11) * 255 / 31);
  out[1] = static_cast<uint8_t>(((v >> 6) & 31) * 255 / 31);
  out[2] = static_cast<uint8_t>(((v >> 1) & 31) * 255 / 31);
  out[3] = (v & 1) ? 255 : 0;
}

// Rounds a row up to whole 64-bit words when the tile gives no pitch: 20 texels of 8 bits are 160
// bits, so 3 words.
uint32_t TexelWordsPerRow(const TextureImageRef& ref) {
  const uint64_t bits = uint64_t{4} << ref.size;
  return ref.line != 0 ? ref.line : static_cast<uint32_t>((uint64_t{ref.width} * bits + 63) / 64);
}

// Reads one texel value, or 0 when its bytes pass the end of the span.
uint32_t ReadTexel(std::span<const uint8_t> bytes, const TextureImageRef& ref, uint32_t words, uint32_t x,
                   uint32_t y, uint32_t size) {
  const uint64_t bits = uint64_t{4} << size;
  // Odd rows have the two 32-bit halves of each word swapped, as texture memory expects, and the
  // XOR with 4 undoes this: in an 8-bit texture, x = 1 reads byte 1 of row 0 but byte 5 of row 1.
  const uint64_t address =
      ref.texelOffset + uint64_t{y} * words * 8 + ((bits * x / 8) ^ ((y & 1) ? 4u : 0u));
  // A 4-bit texel still reads one whole byte, where bits / 8 would give 0.
  const uint64_t length = size == 0 ? 1 : bits / 8;
  if (!Fits(address, length, bytes.size())) return 0;
  switch (size) {
    case 0: return (x & 1) ? bytes[address] & 0xF : bytes[address] >> 4;
    case 1: return bytes[address];
    case 2: return U16(bytes, address);
    default: return U32(bytes, address);
  }
}

}  // namespace

// Cuts the inputs out of the two halves of the combine command. For example, 0x00121824 and
// 0xFF33FFFF give a = 1, b = 15, c = 4 and d = 7.
CombinerInputs FirstColorCycle(uint32_t w0, uint32_t w1) {
  return {(w0 >> 20) & 0xF, w1 >> 28, (w0 >> 15) & 0x1F, (w1 >> 15) & 7};
}

bool UsesSecondTexture(uint32_t w0, uint32_t w1) {
  const auto [a, b, c, d] = FirstColorCycle(w0, w1);
  return a == 2 || b == 2 || c == 2 || d == 2;
}

// upper_bound finds the first load above the word, so the one before it is the nearest at or
// below. With loads at words 0 and 256, word 272 resolves to the second load's address plus 16 * 8
// = 128 bytes. There is no result when every load starts above the word.
std::optional<uint32_t> FindTmemLoad(const DisplayListWalker& w, uint32_t tmem) {
  auto it = w.tmemLoads.upper_bound(tmem);
  if (it == w.tmemLoads.begin()) return std::nullopt;
  --it;
  return static_cast<uint32_t>(it->second + (tmem - it->first) * 8);
}

// Every early return leaves valid false, so a reference may be partly filled in and still not
// usable; callers can tell only by that flag.
TextureImageRef TextureFromTile(const DisplayListWalker& w, const TileDescriptor& tile) {
  TextureImageRef ref;
  // Turns a console address into an offset in the model image, or nothing when it lies outside the
  // image.
  auto inside = [&](std::optional<uint32_t> address) -> std::optional<uint64_t> {
    if (!address || *address < w.base || *address - w.base >= w.image.size()) return std::nullopt;
    return *address - w.base;
  };
  const auto texels = inside(FindTmemLoad(w, tile.tmem));
  if (!texels) return ref;
  ref.texelOffset = *texels;
  ref.format = tile.format;
  ref.size = tile.size;
  ref.line = tile.line;
  // Tile corners are inclusive and in quarter texels: uls 0 and lrs 124 span 124 / 4 + 1 = 32
  // texels.
  ref.width = ((tile.lrs - tile.uls) >> 2) + 1;
  ref.height = ((tile.lrt - tile.ult) >> 2) + 1;
  // A mask of n makes the texture repeat every 2^n texels, so only one period is decoded: a tile
  // 64 wide with maskS 5 becomes 32 wide. A mask of 0 means no repeat.
  if (tile.maskS != 0 && (1u << tile.maskS) < ref.width) ref.width = 1u << tile.maskS;
  if (tile.maskT != 0 && (1u << tile.maskT) < ref.height) ref.height = 1u << tile.maskT;
  if (tile.format == 2) {
    if (tile.palette == 14 && w.rendererPalette14) {
      ref.rendererPalette = true;
    } else {
      // Palettes live in the upper half of texture memory, 16 words apiece from word 256, so
      // palette 3 is looked up at word 304.
      const auto palette = inside(FindTmemLoad(w, 256 + 16 * tile.palette));
      if (!palette) return ref;
      ref.paletteOffset = *palette;
      ref.hasPalette = true;
    }
  }
  // A tile samples the console's texture memory from its own word on: what
  // it asks for beyond the end of that memory is nothing the console could
  // have drawn, and a damaged tile would otherwise ask for a million texels.
  const uint64_t words = uint64_t{TexelWordsPerRow(ref)} * ref.height;
  // A 32 by 32 texture of 16-bit texels takes 8 words a row, 256 in all, and so just fits from
  // word 256 on. A tile starting at or past word 512 has no room.
  const uint64_t room = tile.tmem < kTmemWords ? kTmemWords - tile.tmem : 0;
  ref.valid = ref.width >= 1 && ref.width <= 1024 && ref.height >= 1 && ref.height <= 1024 && words <= room;
  return ref;
}

// Copies the raw state first, then derives the alpha mode, base colour and textures from it.
// Without texturing, both texture references stay at their invalid defaults.
RdpMaterial MaterialFromRdpState(const DisplayListWalker& w) {
  RdpMaterial m;
  m.lit = (w.geometryMode & 0x20000) != 0;
  m.doubleSided = (w.geometryMode & 0x3000) == 0;
  m.scaleS = w.scaleS;
  m.scaleT = w.scaleT;
  m.combineW0 = w.combineW0;
  m.combineW1 = w.combineW1;
  m.otherModeH = w.otherModeH;
  m.otherModeL = w.otherModeL;
  m.geometryMode = w.geometryMode;
  m.primColor = w.primColor;
  m.envColor = w.envColor;
  m.snowPrim = w.snowPrim;
  m.snowEnv = w.snowEnv;
  m.label = w.label;

  const uint32_t l = w.otherModeL;
  // Masking is tested first and wins over blending. Blending needs the force-blend bit 0x4000 and,
  // in either blender cycle, the pixel's own alpha (0) paired with the framebuffer colour (1). For
  // example, 0x00404000 passes through the first cycle's fields.
  if ((l & 3) == 1 || (l & 0x1000)) {
    m.alphaMode = 1;
  } else if ((l & 0x4000) && ((((l >> 26) & 3) == 0 && ((l >> 22) & 3) == 1) ||
                              (((l >> 24) & 3) == 0 && ((l >> 20) & 3) == 1))) {
    m.alphaMode = 2;
  }

  const auto [a, b, c, d] = FirstColorCycle(w.combineW0, w.combineW1);
  auto bytes = [](uint32_t c32) {
    return std::array<uint8_t, 4>{static_cast<uint8_t>(c32 >> 24), static_cast<uint8_t>(c32 >> 16),
                                  static_cast<uint8_t>(c32 >> 8), static_cast<uint8_t>(c32)};
  };
  // Input 3 is the primitive colour and 5 the environment colour. When both are used the primitive
  // colour wins; when neither is, baseColor stays empty.
  if (a == 3 || b == 3 || c == 3 || d == 3) {
    m.baseColor = bytes(w.primColor);
  } else if (a == 5 || b == 5 || c == 5 || d == 5) {
    m.baseColor = bytes(w.envColor);
  }

  if (!w.textureOn) return m;
  // With level of detail on and the detail mode selected, the first tile holds the detail texture,
  // so the base texture is one tile further. The index wraps within the eight tiles.
  const uint32_t detail = ((w.otherModeH & 0x10000) && (w.otherModeH & 0x60000) == 0x40000) ? 1 : 0;
  const TileDescriptor& tile = w.tiles[(w.textureTile + detail) & 7];
  m.clampMirrorS = tile.clampMirrorS;
  m.clampMirrorT = tile.clampMirrorT;
  // This is the tile's full size, before any mask shortens it, so it can be larger than texel0's
  // width and height.
  m.width = ((tile.lrs - tile.uls) >> 2) + 1;
  m.height = ((tile.lrt - tile.ult) >> 2) + 1;
  m.shiftS = tile.shiftS;
  m.shiftT = tile.shiftT;
  m.uls = tile.uls;
  m.ult = tile.ult;
  if (UsesSecondTexture(w.combineW0, w.combineW1)) {
    m.texel1 = TextureFromTile(w, w.tiles[(w.textureTile + detail + 1) & 7]);
  }
  // A start texture replaces only the image; wrapping, shifts and origin still come from the tile.
  m.texel0 = w.startTexture ? *w.startTexture : TextureFromTile(w, tile);
  return m;
}

std::vector<uint8_t> DecodeTexture(std::span<const uint8_t> bytes, const TextureImageRef& ref) {
  std::vector<uint8_t> pixels(size_t{ref.width} * ref.height * 4);
  const uint32_t words = TexelWordsPerRow(ref);
  std::vector<uint16_t> palette;
  if (ref.rendererPalette) {
    palette.assign(std::begin(kGreyPalette), std::end(kGreyPalette));
  } else if (ref.format == 2) {
    // 4-bit texels can reach 16 entries and wider ones 256. Entries past the end of the data
    // become 0, which is transparent black.
    palette.resize(ref.size == 0 ? 16 : 256);
    for (size_t i = 0; i < palette.size(); ++i) {
      const uint64_t at = ref.paletteOffset + 2 * i;
      palette[i] = Fits(at, 2, bytes.size()) ? U16(bytes, at) : 0;
    }
  }
  for (uint32_t y = 0; y < ref.height; ++y) {
    for (uint32_t x = 0; x < ref.width; ++x) {
      const uint32_t v = ReadTexel(bytes, ref, words, x, y, ref.size);
      uint8_t* out = &pixels[(size_t{y} * ref.width + x) * 4];
      if (ref.format == 2) {
        // The bound matters for the 16-entry grey ramp, which a wider texel value could exceed.
        PutRgba5551(out, v < palette.size() ? palette[v] : 0);
      } else if (ref.format == 3) {
        if (ref.size == 0) {
          // Three bits of intensity and one of alpha: 0xB gives 5 * 255 / 7 = 182, opaque.
          const auto i = static_cast<uint8_t>(((v >> 1) & 7) * 255 / 7);
          out[0] = out[1] = out[2] = i;
          out[3] = (v & 1) ? 255 : 0;
        } else if (ref.size == 1) {
          // Multiplying by 17 stretches 0-15 to exactly 0-255, so 0xA becomes 170.
          out[0] = out[1] = out[2] = static_cast<uint8_t>((v >> 4) * 17);
          out[3] = static_cast<uint8_t>((v & 15) * 17);
        } else {
          const uint32_t v16 = v & 0xFFFF;
          out[0] = out[1] = out[2] = static_cast<uint8_t>(v16 >> 8);
          out[3] = static_cast<uint8_t>(v16);
        }
      } else if (ref.format == 4) {
        const auto i = static_cast<uint8_t>(ref.size == 0 ? v * 17 : v & 0xFF);
        // Intensity textures use the same value for alpha, so black texels are also transparent.
        out[0] = out[1] = out[2] = out[3] = i;
      } else if (ref.size == 3) {
        out[0] = static_cast<uint8_t>(v >> 24);
        out[1] = static_cast<uint8_t>(v >> 16);
        out[2] = static_cast<uint8_t>(v >> 8);
        out[3] = static_cast<uint8_t>(v);
      } else {
        PutRgba5551(out, v);
      }
    }
  }
  return pixels;
}

// Stores the indices in plain rows, without the odd-row swap or pitch padding of the source. Rows
// round up to whole bytes: a width of 5 takes 3, with the last low nibble left 0.
std::vector<uint8_t> PackIndices4(std::span<const uint8_t> bytes, const TextureImageRef& ref) {
  const size_t pitch = (size_t{ref.width} + 1) / 2;
  std::vector<uint8_t> rows(pitch * ref.height);
  const uint32_t words = TexelWordsPerRow(ref);
  for (uint32_t y = 0; y < ref.height; ++y) {
    for (uint32_t x = 0; x < ref.width; ++x) {
      const auto v = static_cast<uint8_t>(ReadTexel(bytes, ref, words, x, y, 0));
      rows[y * pitch + x / 2] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
    }
  }
  return rows;
}

// The first word of source is the length of the model part, and frame data follows it as the tail.
// Sources are offsets in the tail, destinations console addresses: with a part of 0x1000 bytes,
// source 0x200 is read at 0x1200. A copy that does not fit on either side is skipped whole.
void ApplyTextureKey(std::span<const uint8_t> source, const ModelLayout& layout, const ModelTextureRecord& record,
                     const TextureKey* key, std::span<uint8_t> target) {
  if (source.size() < 4) return;
  const uint64_t part = U32(source, 0);
  if (part > source.size() || target.size() < part) return;
  const uint64_t tail = source.size() - part;
  auto copy = [&](uint32_t from, uint32_t to, uint32_t length) {
    if (to < layout.baseAddress) return;
    const uint64_t destination = to - layout.baseAddress;
    if (!Fits(from, length, tail) || !Fits(destination, length, part)) return;
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(part + from), length,
                target.begin() + static_cast<std::ptrdiff_t>(destination));
  };
  // 0xFFFFFFFF means there is nothing to copy. Without a key the texels stay as they are, and only
  // the record's own palette source is applied.
  if (key && key->texelSource != 0xFFFFFFFFu) copy(key->texelSource, record.texelAddress, record.texelSize);
  const uint32_t paletteSource = key ? key->paletteSource : record.paletteSource;
  if (record.paletteAddress != 0 && paletteSource != 0xFFFFFFFFu) {
    copy(paletteSource, record.paletteAddress, record.paletteSize);
  }
}

std::vector<uint8_t> BuildDefaultTextureImage(std::span<const uint8_t> image, const ModelLayout& layout,
                                              const std::vector<ModelTextureRecord>& records) {
  std::vector<uint8_t> out(image.begin(), image.end());
  for (const ModelTextureRecord& r : records) {
    const TextureKey* key = nullptr;
    // Key 0 of a snow record is its snow frame, so the default look comes from key 1 when there is
    // one.
    if (r.snow && r.keys.size() > 1) {
      key = &r.keys[1];
    } else if (!r.keys.empty()) {
      key = &r.keys[0];
    }
    ApplyTextureKey(image, layout, r, key, out);
  }
  return out;
}

// An empty result means that no record reacts to snow, and BuildAnimatedImages relies on that.
// Each snow record needs at least one key.
std::vector<uint8_t> BuildSnowTextureImage(std::span<const uint8_t> image, const ModelLayout& layout,
                                           const std::vector<ModelTextureRecord>& records,
                                           std::span<const uint8_t> defaultImage) {
  const bool any = std::any_of(records.begin(), records.end(), [](const auto& r) { return r.snow; });
  if (!any) return {};
  std::vector<uint8_t> out(defaultImage.begin(), defaultImage.end());
  for (const ModelTextureRecord& r : records) {
    if (r.snow) ApplyTextureKey(image, layout, r, &r.keys[0], out);
  }
  return out;
}

// The index is the image's place in images and animations, which must grow together. Equal
// references get the same index, so a texture is decoded once.
size_t AddImage(ModelImageSet& set, const TextureImageRef& ref) {
  if (auto it = set.byRef.find(ref); it != set.byRef.end()) return it->second;
  const size_t index = set.images.size();
  ConvertedImage image;
  image.name = fmt::format("{}-{}.png", set.stem, index);
  image.width = ref.width;
  image.height = ref.height;
  image.pixels = DecodeTexture(set.defaultImage, ref);
  image.sourceOffset = ref.texelOffset;
  // Painting needs 4-bit indices and a 32-byte palette inside the image, registered under its
  // offset. Other images carry only RGBA pixels.
  if (ref.hasPalette && ref.format == 2 && ref.size == 0 && set.paintPalettes &&
      Fits(ref.paletteOffset, 32, set.defaultImage.size())) {
    if (auto slot = set.paintPalettes->find(ref.paletteOffset); slot != set.paintPalettes->end()) {
      image.indices = PackIndices4(set.defaultImage, ref);
      image.palette.assign(set.defaultImage.begin() + static_cast<std::ptrdiff_t>(ref.paletteOffset),
                           set.defaultImage.begin() + static_cast<std::ptrdiff_t>(ref.paletteOffset + 32));
      image.paintSlot = slot->second;
    }
  }
  set.images.push_back(std::move(image));
  set.animations.push_back(nullptr);
  set.byRef.emplace(ref, index);
  return index;
}

void BuildAnimatedImages(ModelImageSet& set, std::span<const uint8_t> image, const ModelLayout& layout,
                         const std::vector<ModelTextureRecord>& records, std::span<const uint8_t> snowImage) {
  // Only the images that exist now: the frames added below are not visited.
  const std::vector<std::pair<TextureImageRef, size_t>> existing(set.byRef.begin(), set.byRef.end());
  // Frames are left out of byRef, so AddImage never returns one for a reference.
  auto addPlain = [&](std::string name, const TextureImageRef& ref, std::vector<uint8_t> pixels) {
    ConvertedImage frame;
    frame.name = std::move(name);
    frame.width = ref.width;
    frame.height = ref.height;
    frame.pixels = std::move(pixels);
    frame.sourceOffset = ref.texelOffset;
    set.images.push_back(std::move(frame));
    set.animations.push_back(nullptr);
    return set.images.size() - 1;
  };
  for (const auto& [ref, n] : existing) {
    const ModelTextureRecord* record = nullptr;
    for (const ModelTextureRecord& r : records) {
      if (!r.keys.empty() && r.texelAddress >= layout.baseAddress &&
          r.texelAddress - layout.baseAddress == ref.texelOffset) {
        record = &r;
        break;
      }
    }
    // A texture without keys can still change under snow, for instance through a palette that a
    // snow record replaces. It gets a variant only if its decoded pixels differ; the snow frame is
    // listed first, then the usual image.
    if (!record) {
      if (snowImage.empty()) continue;
      std::vector<uint8_t> pixels = DecodeTexture(snowImage, ref);
      if (pixels == set.images[n].pixels) continue;
      const size_t variant = addPlain(fmt::format("{}-{}-0.png", set.stem, n), ref, std::move(pixels));
      set.animations[n] = {{"snow", true},
                           {"snowStill", false},
                           {"frames", nlohmann::json::array({{{"time", nullptr}, {"image", variant}},
                                                             {{"time", nullptr}, {"image", n}}})}};
      continue;
    }
    std::vector<uint8_t> working(set.defaultImage.begin(), set.defaultImage.end());
    nlohmann::json frames = nlohmann::json::array();
    for (size_t k = 0; k < record->keys.size(); ++k) {
      const TextureKey& key = record->keys[k];
      ApplyTextureKey(image, layout, *record, &key, working);
      // The snow frame is decoded from the full snow image, so it also shows what other snow
      // records changed.
      const bool fromSnow = record->snow && k == 0 && !snowImage.empty();
      const size_t frame = addPlain(fmt::format("{}-{}-{}.png", set.stem, n, k), ref,
                                    DecodeTexture(fromSnow ? snowImage : std::span<const uint8_t>(working), ref));
      nlohmann::json time = nullptr;
      // The marker time 0xFFFFFFFF is written as null, since that frame is chosen by snow and not
      // by time.
      if (key.time != 0xFFFFFFFFu) time = key.time;
      frames.push_back({{"time", time}, {"image", frame}});
      // Undo the key so that the next one starts from the default texels.
      auto restore = [&](uint32_t address, uint32_t length) {
        if (address < layout.baseAddress) return;
        const uint64_t at = address - layout.baseAddress;
        if (!Fits(at, length, working.size())) return;
        std::copy_n(set.defaultImage.begin() + static_cast<std::ptrdiff_t>(at), length,
                    working.begin() + static_cast<std::ptrdiff_t>(at));
      };
      restore(record->texelAddress, record->texelSize);
      if (record->paletteAddress != 0) restore(record->paletteAddress, record->paletteSize);
    }
    set.animations[n] = {{"snow", record->snow}, {"snowStill", record->snowStill}, {"frames", std::move(frames)}};
  }
}

// Bytes up to 10 fall on the straight part of the curve and the rest on the power part: 0 gives 0,
// 128 about 0.216 and 255 gives 1.
double SrgbByteToLinear(uint8_t value) {
  const double x = value / 255.0;
  return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

}  // namespace brackwind
