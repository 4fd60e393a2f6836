/*
 * Builds a glTF model from a car's model image and labels its pictures for painting. The header
 * tables are turned into one display list entry per body part or wheel kind, with the render state
 * the list expects at its start, and ConvertN64Model makes the model from these entries. A second,
 * simpler pass over the same lists numbers the textures by first use. The two results are joined
 * at the end by texel offset within the image, so both sides must count offsets from the same
 * image start.
 */
#include "model/car_model.h"

#include <array>
#include <bit>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/byte_reader.h"
#include "model/model_convert.h"

namespace brackwind {

using model_bytes::Fits;
using model_bytes::U16;
using model_bytes::U32;

namespace {

// Subtracted from a console address to get an offset into the image; the ordinals are keyed by
// that offset.
constexpr uint32_t kCarBase = 0x803C8000u;
// The tables from kWheelTable on follow each other without a gap: 188 + 9 * 4 = 224, 224 + 4 * 12
// = 272, and 272 + 12 = 284, which is kCarHeaderSize. One check against that size therefore covers
// the header reads made through these offsets.
constexpr uint64_t kBodyTable = 24;   // 3 levels x 10 parts of u32 addresses
constexpr uint64_t kWheelTable = 188;  // 3 levels x 3 kinds
constexpr uint64_t kWheelPositions = 224;
constexpr uint64_t kPaintTable = 272;
constexpr int kPaintSets = 12;
constexpr uint64_t kRecordSize = 36;
constexpr uint32_t kMaxTextureSide = 1024;

constexpr std::array<const char*, 10> kBodyParts = {"body0", "body1", "body2", "nearDetail", "paint",
                                                    "headlightBeams", "underside", "body7", "textured",
                                                    "highlighted"};
constexpr std::array<const char*, 3> kWheelKinds = {"wheel", "wheel1", "wheelSnow"};

// Positions in kBodyParts, so a change to the order of that array has to be made here too.
enum BodyPart { kNearDetail = 3, kPaint = 4, kHeadlightBeams = 5, kUnderside = 6, kHighlighted = 9 };

float F32(std::span<const uint8_t> b, uint64_t at) { return std::bit_cast<float>(U32(b, at)); }

// The texture-table offset of the image, when it lies inside the image.
std::optional<uint64_t> TableOffset(std::span<const uint8_t> image, const ModelLayout& layout) {
  // The 32-bit subtraction wraps for an address below the base, for example to 0xFFFFFFFF for one
  // byte below, and the size test then rejects it. The read itself is unchecked: the four bytes at
  // textureTableOffset must lie in the image before the call.
  const uint64_t table = static_cast<uint32_t>(U32(image, layout.textureTableOffset) - layout.baseAddress);
  if (table > image.size()) return std::nullopt;
  return table;
}

// What a display list does with textures, in the order the car first uses them.
struct UseRecord {
  uint32_t texture = 0, palette = 0;
  bool combine = false;
  uint32_t prim = 0, env = 0;
};

// The ordinal of a texture is its place in stored when it first entered. Uses with different
// palettes take separate places: A with palette P, A with palette Q, then B gives A the ordinal 1
// and B the ordinal 3.
struct ImageOrder {
  std::vector<UseRecord> stored;
  std::map<uint64_t, int> ordinals;

  void Enter(const UseRecord& record) {
    stored.push_back(record);
    // emplace keeps the first ordinal of a texture that enters again. A texture address below the
    // base still takes up a place but gets no ordinal.
    if (record.texture >= kCarBase) ordinals.emplace(record.texture - kCarBase, static_cast<int>(stored.size()));
  }
  // Prim and env colours tell two uses apart only if both were made with the combiner that the
  // walk looks for; otherwise the same texture and palette are enough for a match.
  void AddFromList(const UseRecord& r) {
    for (const UseRecord& s : stored) {
      if (s.texture == r.texture && s.palette == r.palette &&
          (!s.combine || !r.combine || (s.prim == r.prim && s.env == r.env))) {
        return;
      }
    }
    Enter(r);
  }
  void AddFromTable(const UseRecord& r) {
    for (const UseRecord& s : stored) {
      if (s.texture == r.texture && s.palette == r.palette) return;
    }
    Enter(r);
  }
};

// Scans one list from start to end without following calls to other lists. The state tracks how
// far a texture load has come: 0xFD A, 0xE6, 0xF3 sets texture A, then 0xFD P, 0xF0 sets palette
// P, and the next vertex or triangle command records the pair. Commands that arrive in another
// state leave the addresses alone, so the order of the cases' states matters.
void WalkForImageOrder(std::span<const uint8_t> image, uint32_t address, ImageOrder& order) {
  uint64_t at = static_cast<uint32_t>(address - kCarBase);
  int state = 0;
  uint32_t current = 0, palette = 0, texture = 0, prim = 0, env = 0;
  bool combine = false;
  for (; Fits(at, 8, image.size()); at += 8) {
    const uint32_t w0 = U32(image, at), w1 = U32(image, at + 4);
    const uint32_t command = w0 >> 24;
    switch (command) {
      case 0xFD:
        if (state == 0 || state == 3 || state == 6) {
          current = w1;
          // Each image address taken up here drops the palette, so a palette stays with a texture
          // only when it is loaded after the texels.
          palette = 0;
          state = 1;
        }
        break;
      case 0xF0:
        if (state == 1) {
          palette = current;
          state = 7;
        }
        break;
      case 0xE6:
        if (state == 1) state = 2;
        break;
      case 0xF3:
        if (state == 2) {
          texture = current;
          state = 3;
        }
        break;
      case 0xE7:
        if (state == 7) state = 8;
        break;
      case 0xE8:
        if (state == 7 || state == 3) state = 4;
        break;
      case 0xF2: state = 6; break;
      case 0xF5: state = 5; break;
      case 0xFA: prim = w1; break;
      case 0xFB: env = w1; break;
      // This is the second pair of IsSnowCombiner, here with the command byte still in w0.
      case 0xFC: combine = w0 == 0xFC50FE04u && w1 == 0x3FFDF3F8u; break;
      case 0x04:
      case 0xB1:
      case 0xBF:
        // State 0 means that the current texture has been recorded, so further drawing adds
        // nothing until a texture command moves the state. A change of combiner or colour alone
        // does not start a new record.
        if (state != 0) {
          order.AddFromList({texture, palette, combine, prim, env});
          state = 0;
        }
        break;
      default: break;
    }
    // Tested outside the switch because a break in there would leave only the switch, not the
    // loop.
    if (command == 0xB8) break;
  }
}

}  // namespace

std::optional<TextureImageRef> ReadTextureRecord(std::span<const uint8_t> image, const ModelLayout& layout,
                                                 uint64_t index) {
  if (!Fits(layout.textureCountOffset, 4, image.size()) || !Fits(layout.textureTableOffset, 4, image.size())) {
    return std::nullopt;
  }
  const uint64_t count = U32(image, layout.textureCountOffset);
  if (index >= count) return std::nullopt;
  const auto table = TableOffset(image, layout);
  // The whole table has to fit, not just the wanted record: with 100 bytes left there is room for
  // 100 / 36 = 2 records, so a count of 3 makes every index fail. Once this passes, the record can
  // be read without further checks.
  if (!table || (image.size() - *table) / kRecordSize < count) return std::nullopt;
  const uint64_t at = *table + index * kRecordSize;
  const uint32_t texels = U32(image, at);
  TextureImageRef ref;
  ref.width = U16(image, at + 12);
  ref.height = U16(image, at + 14);
  // A texture must lie in the image and have a size the console can draw;
  // a damaged record would otherwise ask for gigabytes of pixels.
  if (texels < layout.baseAddress || texels - layout.baseAddress >= image.size()) return std::nullopt;
  if (ref.width == 0 || ref.height == 0 || ref.width > kMaxTextureSide || ref.height > kMaxTextureSide) {
    return std::nullopt;
  }
  ref.texelOffset = texels - layout.baseAddress;
  // Kind 1 is the only one that needs a palette, and its 32 bytes must lie in the image. The paint
  // table loop relies on hasPalette being set here.
  switch (image[at + 32] & 0xF) {
    case 1: {
      const uint32_t palette = U32(image, at + 4);
      if (palette < layout.baseAddress || !Fits(palette - layout.baseAddress, 32, image.size())) {
        return std::nullopt;
      }
      ref.format = 2;
      ref.size = 0;
      ref.paletteOffset = palette - layout.baseAddress;
      ref.hasPalette = true;
      break;
    }
    case 4:
      ref.format = 4;
      ref.size = 1;
      break;
    default:
      ref.format = 0;
      ref.size = 2;
      break;
  }
  ref.valid = true;
  return ref;
}

// The sequence of the walks decides the ordinals: the body parts of the three levels, then the
// wheels, then the table records. Changing it renumbers the textures.
std::map<uint64_t, int> CollectCarImageOrder(std::span<const uint8_t> image) {
  ImageOrder order;
  if (image.size() < kCarHeaderSize) return order.ordinals;
  std::vector<uint32_t> addresses;
  for (uint64_t at = kBodyTable; at < kBodyTable + 120; at += 4) addresses.push_back(U32(image, at));
  for (uint64_t at = kWheelTable; at < kWheelTable + 36; at += 4) addresses.push_back(U32(image, at));
  std::set<uint32_t> walked;
  for (uint32_t address : addresses) {
    // Levels may share a list. Walking it again would only produce uses that are already stored.
    if (address == 0 || !walked.insert(address).second) continue;
    WalkForImageOrder(image, address, order);
  }
  if (const auto table = TableOffset(image, kCarModelLayout)) {
    // These are the records that ConvertCarModelFile hands to the underside, nearDetail and
    // headlightBeams parts as start textures, which their lists need not load themselves.
    for (uint64_t record : {6, 3, 5}) {
      const uint64_t at = *table + record * kRecordSize;
      if (!Fits(at, kRecordSize, image.size())) break;
      const uint32_t texture = U32(image, at);
      // Bit 0x10 of byte 33 is bit 20 of the word at 32, by which ReadModelTextureTable recognises
      // a record with animation keys.
      if (texture == 0 || (image[at + 33] & 0x10) != 0) continue;
      order.AddFromTable({texture, U32(image, at + 4), false, 0, 0});
    }
  }
  return order.ordinals;
}

std::expected<GltfModel, std::string> ConvertCarModelFile(std::span<const uint8_t> file, size_t imageOffset,
                                                          std::string_view bufferUri) {
  // The offset is compared first so that the subtraction cannot wrap.
  if (imageOffset > file.size() || file.size() - imageOffset < kCarHeaderSize) {
    return std::unexpected("the file is too short for a model of a car");
  }
  const std::span<const uint8_t> image = file.subspan(imageOffset);
  const ModelLayout& layout = kCarModelLayout;

  // 1/255 in single precision, written as a number.
  const double s = static_cast<double>(1.0f / 255.0f);
  const nlohmann::json common = {{"scale", {s, s, s}}};
  std::array<nlohmann::json, 4> wheelPositions;
  for (uint64_t j = 0; j < 4; ++j) {
    const uint64_t at = kWheelPositions + 12 * j;
    // The positions are not multiplied by the scale: glTF scales a node before it translates it,
    // so they are already in the units of the finished model.
    wheelPositions[j] = {static_cast<double>(F32(image, at)), static_cast<double>(F32(image, at + 4)),
                         static_cast<double>(F32(image, at + 8))};
  }

  WalkStartState defaults;
  defaults.lighting = true;
  defaults.rendererPalette14 = true;

  std::vector<std::string> roots;
  std::vector<ModelDisplayList> entries;
  for (uint64_t level = 0; level < 3; ++level) {
    roots.push_back(fmt::format("lod{}", level));
    for (uint64_t part = 0; part < kBodyParts.size(); ++part) {
      // Level 1, part 4 is read at 24 + 14 * 4 = 80. A zero address means that the level has no
      // such part.
      const uint32_t address = U32(image, kBodyTable + (level * 10 + part) * 4);
      if (address == 0) continue;
      ModelDisplayList entry;
      entry.name = fmt::format("lod{}-{}", level, kBodyParts[part]);
      entry.address = address;
      entry.nodes = {{entry.name, common}};
      // The level doubles as the index into roots because each level pushes exactly one root. The
      // two excepted parts get no root index.
      if (part != kHeadlightBeams && part != kHighlighted) entry.rootIndex = level;
      entry.startState = defaults;
      switch (part) {
        // A record that cannot be read leaves the part without a start texture and does not fail
        // the conversion.
        case kNearDetail: entry.startState.texture = ReadTextureRecord(image, layout, 3); break;
        case kPaint:
          entry.startState.combineW0 = 0x00167E2C;
          entry.startState.combineW1 = 0x55FEF379;
          entry.startState.textureGeneration = true;
          break;
        case kHeadlightBeams:
          entry.startState.texture = ReadTextureRecord(image, layout, 5);
          entry.startState.combineW0 = 0x00FFFFFF;
          entry.startState.combineW1 = 0xFFFF73B9;
          entry.startState.otherModeL = 0x004049D8;
          break;
        case kUnderside: entry.startState.texture = ReadTextureRecord(image, layout, 6); break;
        default: break;
      }
      entries.push_back(std::move(entry));
    }
    for (uint64_t kind = 0; kind < kWheelKinds.size(); ++kind) {
      const uint32_t address = U32(image, kWheelTable + level * 12 + kind * 4);
      if (address == 0) continue;
      ModelDisplayList entry;
      entry.name = fmt::format("lod{}-{}", level, kWheelKinds[kind]);
      entry.address = address;
      // One list is placed four times, once per wheel position. The last digit of a node name is
      // the position, so lod0-wheel12 is the kind wheel1 at position 2.
      for (size_t j = 0; j < 4; ++j) {
        nlohmann::json properties = common;
        properties["translation"] = wheelPositions[j];
        entry.nodes.emplace_back(fmt::format("{}{}", entry.name, j), std::move(properties));
      }
      entry.rootIndex = level;
      entry.startState = defaults;
      entries.push_back(std::move(entry));
    }
  }

  // The paint palettes: a later set replaces an earlier one with the same palette.
  std::map<uint64_t, int> paintPalettes;
  for (int set = 0; set < kPaintSets; ++set) {
    // Each byte of the paint table is an index into the texture table. Sets whose record is
    // unreadable or has no palette are passed over.
    const auto ref = ReadTextureRecord(image, layout, image[kPaintTable + static_cast<uint64_t>(set)]);
    if (ref && ref->hasPalette) paintPalettes[ref->paletteOffset] = set;
  }

  auto model = ConvertN64Model(file, imageOffset, layout, entries, roots, bufferUri, {}, paintPalettes);
  if (!model) return model;

  // A car that loads no texture has no "images" member at all (glTF has no
  // empty arrays); looking it up must not add one as null.
  const auto found = model->document.find("images");
  if (found == model->document.end()) return model;
  const std::map<uint64_t, int> order = CollectCarImageOrder(image);
  nlohmann::json& images = *found;
  // Entry j of both lists is taken to be the same picture; the double bound keeps the loop inside
  // the shorter one.
  for (size_t j = 0; j < model->images.size() && j < images.size(); ++j) {
    const ConvertedImage& converted = model->images[j];
    nlohmann::json& extras = images[j]["extras"];
    extras["brackwindImage"] = {
        {"texels", converted.sourceOffset}, {"width", converted.width}, {"height", converted.height}};
    // Only a paintable image takes a paint ordinal: the paint shop treats an
    // image with one as paintable.
    const auto ordinal = order.find(converted.sourceOffset);
    // The contains test must come first, since operator[] would create the member and so make the
    // image look paintable.
    if (ordinal != order.end() && extras.contains("brackwindPaint")) extras["brackwindPaint"]["set"] = ordinal->second;
  }
  return model;
}

}  // namespace brackwind
