/*
 * Turns a model document into one byte buffer that the paint shop edits, and writes that buffer
 * back as PNGs plus a small overlay document. LoadDecalCar goes through ReadCar, which collects
 * the pictures and then either builds an extra's buffer or checks a car's tables and ties each
 * picture to a paint material. The accessors use the offsets recorded by that load, so they do
 * little range checking of their own. SaveDecalCar walks the parallel per-image vectors by one
 * index, so a load has to add one entry to each for every picture, paintable or not.
 */
#include "decals/decal_car.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

#include <SDL3/SDL.h>
#include <nlohmann/json.hpp>

#include "convert/texture_png.h"
#include "model/vertex_readback.h"
#include "render/gltf_reader.h"
#include "sdl/refused_files.h"
#include "sdl/durable_file.h"
#include "sdl/json_integer.h"
#include "sdl/png_io.h"

namespace brackwind {

namespace {

// Car file fields (big-endian, from the start of the file).
constexpr uint64_t kTextureTableField = 20;
// Twelve index bytes, one per paint material, fill 272 to 283, right up to the mask table's
// address at 284. That field ends at 288, the header size.
constexpr uint64_t kMaterialRecordField = 272;
constexpr uint64_t kMaskTableField = 284;
constexpr uint64_t kCarHeaderBytes = 288;
constexpr uint64_t kTextureRecordBytes = 36;
constexpr uint64_t kPaletteBytes = 32;

// Extras.
constexpr size_t kExtraMinImages = 3;
constexpr size_t kExtraMaxImages = 20;
constexpr int32_t kExtraMaxWidth = 80;
constexpr int32_t kExtraMaxHeight = 125;
// The extra's note (an 8-byte header, the texels and the palette) must fit
// in 62 pages of 256 bytes.
constexpr uint64_t kExtraNoteLimit = 15872;
// Entry 0 is white with its alpha bit clear; an extra uses it as the tint of unpainted pixels, not
// as a paint colour.
constexpr std::array<uint16_t, 16> kExtraPalette = {0xFFFE, 0x4211, 0xFFFF, 0xF801, 0x7801, 0x07C1, 0x03C1, 0xFFC1,
                                                    0x7BC1, 0x003F, 0x001F, 0xF83F, 0x781F, 0xFC01, 0x8201, 0x0001};

constexpr uint32_t kFnvPrime = 16777619u;

// Reading outside the data gives 0, which ConsoleOffset turns into "none", so callers need no
// separate error path. The test subtracts instead of adding 4 to the offset, which could wrap.
uint32_t Be32(std::span<const uint8_t> b, uint64_t at) {
  if (at > b.size() || b.size() - at < 4) return 0;
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

uint16_t Be16(std::span<const uint8_t> b, uint64_t at) {
  if (at > b.size() || b.size() - at < 2) return 0;
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// Turns a console address into a buffer offset: 0x803C8120 gives 0x120. An address below the base
// gives 0, as does the base itself, and 0 means "none" throughout.
uint64_t ConsoleOffset(uint32_t address) { return address >= kDecalCarBaseAddress ? address - kDecalCarBaseAddress : 0; }

// The first comparison keeps the subtraction from wrapping, so a huge offset or length fails
// instead of passing as a small sum. A length of 0 at the very end fits.
bool Fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// A paint material as the car's texture table gives it.
DecalImage ReadMaterial(std::span<const uint8_t> data, int material) {
  // The index byte below is read unchecked, so the caller must first have made sure that the whole
  // header is there. Without a table, or with a record outside the data, the image stays all zero.
  const uint64_t table = ConsoleOffset(Be32(data, kTextureTableField));
  if (table == 0) return {};
  // Index 3, for example, selects the record 108 bytes into the table. Within a record the texel
  // address is at 0, the palette address at 4, the width at 12 and the height at 14.
  const uint64_t record = table + kTextureRecordBytes * data[kMaterialRecordField + static_cast<uint64_t>(material)];
  if (!Fits(record, kTextureRecordBytes, data.size())) return {};
  DecalImage image;
  image.texelOffset = ConsoleOffset(Be32(data, record));
  image.paletteOffset = ConsoleOffset(Be32(data, record + 4));
  image.width = Be16(data, record + 12);
  image.height = Be16(data, record + 14);
  return image;
}

// Offset of a decal slot's mask, 0 when it has none.
uint64_t ReadMaskOffset(std::span<const uint8_t> data, int slot) {
  const uint64_t table = ConsoleOffset(Be32(data, kMaskTableField));
  // 40 bytes are ten addresses of four bytes, one per decal slot. The whole table has to fit,
  // whichever slot is asked for.
  if (table == 0 || !Fits(table, 40, data.size())) return 0;
  return ConsoleOffset(Be32(data, table + 4 * static_cast<uint64_t>(slot)));
}

struct DecalSurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_DestroySurface(surface); }
};
using DecalSurfacePtr = std::unique_ptr<SDL_Surface, DecalSurfaceDeleter>;

// The RGBA pixels (rows top first) of a PNG no larger than an extra's
// pictures may be; nothing when it does not decode.
std::optional<std::vector<uint8_t>> DecodeExtraPicture(std::span<const uint8_t> png, int32_t& width, int32_t& height) {
  if (png.empty()) return std::nullopt;
  // A little above the largest accepted picture, so that a huge one is
  // refused before its pixels are allocated and still reads as too large.
  constexpr uint64_t kMaxPixels = 16384;
  DecalSurfacePtr loaded(LoadPngIO(SDL_IOFromConstMem(png.data(), png.size()), true, kMaxPixels));
  if (!loaded) return std::nullopt;
  width = loaded->w;
  height = loaded->h;
  // The byte limit is stricter than the two side limits together: 80x125 would need 40 * 125 =
  // 5000 bytes, far over 2048, while 64x64 needs exactly 2048.
  if (width < 1 || width > kExtraMaxWidth || height < 1 || height > kExtraMaxHeight ||
      static_cast<uint64_t>((width + 1) / 2) * static_cast<uint64_t>(height) > kDecalScratchBytes) {
    return std::nullopt;
  }
  DecalSurfacePtr rgba(SDL_ConvertSurface(loaded.get(), SDL_PIXELFORMAT_RGBA32));
  if (!rgba) return std::nullopt;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  // A surface may pad its rows to its pitch, so rows are copied one at a time into a vector
  // without gaps.
  for (int32_t y = 0; y < height; ++y) {
    const auto* row = static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * static_cast<size_t>(rgba->pitch);
    std::copy_n(row, rowBytes, pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * rowBytes));
  }
  return pixels;
}

// An unsigned member of a JSON object, or nothing when it is missing or not
// a non-negative integer.
std::optional<uint64_t> UnsignedMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  return JsonIntegerValue<uint64_t>(object.at(key), JsonFloats::kRefused);
}

// The "images" array of the document with its members in file order when
// the document is a .gltf file that still parses the same; else in the
// order the loaded document gives.
CarImagesJson OrderedImages(const GltfDocument& document) {
  const nlohmann::json sorted = document.json.contains("images") && document.json.at("images").is_array()
                                    ? document.json.at("images")
                                    : nlohmann::json::array();
  if (document.file.Extension() == ".gltf") {
    if (auto ordered = ReadPackOrderedJson(document.file, PackFileKind::kModel)) {
      // The second reading of the file is used only if it has as many images as the loaded
      // document. Later code uses one index for both lists.
      if (ordered->is_object() && ordered->contains("images") && ordered->at("images").is_array() &&
          ordered->at("images").size() == sorted.size()) {
        return ordered->at("images");
      }
    }
  }
  // Copied value by value (the document was parsed under the read path's
  // bound on nesting), never through its text.
  return CarImagesJson(sorted);
}

bool WriteBytes(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a full disk may show only here; the stream state is
  // therefore tested after the close.
  out.close();
  return !out.fail();
}

}  // namespace

// Finds the furthest byte by trying only the candidates that can hold it. For 10x2 with stride 10
// the last pair is 4, but odd rows turn index 3 into 7, so row 1 reaches 5 + 7 = 12 and the extent
// is 13, where plain rows would end at 10.
uint64_t ConsoleTexelExtent(int32_t width, int32_t height, int32_t stride) {
  if (width <= 0 || height <= 0 || stride < 0) return 0;
  const uint64_t lastPair = static_cast<uint64_t>((width - 1) / 2);
  // Odd rows exchange bit 2 of the byte index; the largest result lies among
  // the last eight indices of the row.
  uint64_t oddMax = 0;
  for (uint64_t j = lastPair >= 7 ? lastPair - 7 : 0; j <= lastPair; ++j) oddMax = std::max(oddMax, j ^ 4);
  uint64_t extent = 0;
  // Row starts do not decrease with y, so the last even row and the last odd row reach at least as
  // far as earlier ones of their kind. A height of 1 leaves just row 0.
  for (int32_t y = std::max(0, height - 2); y < height; ++y) {
    const uint64_t last = static_cast<uint64_t>(y) * static_cast<uint64_t>(stride / 2) + ((y & 1) != 0 ? oddMax : lastPair);
    extent = std::max(extent, last + 1);
  }
  return extent;
}

int DecalCar::ImageCount() const { return isExtra_ ? static_cast<int>(paintImages_.size()) : kCarDecalSlots; }

// Returns a copy of the record made at load. A car also answers for materials 10 and 11, which lie
// beyond ImageCount.
DecalImage DecalCar::Image(int index) const {
  if (isExtra_) {
    if (index < 0 || static_cast<size_t>(index) >= paintImages_.size()) return {};
    return paintImages_[static_cast<size_t>(index)];
  }
  if (index < 0 || index >= kCarMaterials) return {};
  return materials_[static_cast<size_t>(index)];
}

// The offset needs no check here: a valid record passed the load's checks or was laid out by
// PrepareExtraImages. The pointer leads into the shared buffer and holds only while that vector
// keeps its storage.
uint8_t* DecalCar::Texels(int index) {
  const DecalImage image = Image(index);
  return image.Valid() ? consoleData_.data() + image.texelOffset : nullptr;
}

const uint8_t* DecalCar::Texels(int index) const {
  const DecalImage image = Image(index);
  return image.Valid() ? consoleData_.data() + image.texelOffset : nullptr;
}

const uint8_t* DecalCar::DecalMask(int slot) const {
  if (isExtra_ || slot < 0 || slot >= kCarDecalSlots) return nullptr;
  const uint64_t offset = maskOffsets_[static_cast<size_t>(slot)];
  return offset == 0 ? nullptr : consoleData_.data() + offset;
}

uint16_t DecalCar::PaletteColor(int index, int colour) const {
  const DecalImage image = Image(index);
  if (!image.Valid() || colour < 0 || colour > 15) return 0;
  return Be16(consoleData_, image.paletteOffset + 2 * static_cast<uint64_t>(colour));
}

// Stores the colour high byte first, as PaletteColor reads it. The pictures of an extra share one
// palette, so a change through one index recolours them all.
void DecalCar::SetPaletteColor(int index, int colour, uint16_t value) {
  const DecalImage image = Image(index);
  if (!image.Valid() || colour < 0 || colour > 15) return;
  const uint64_t at = image.paletteOffset + 2 * static_cast<uint64_t>(colour);
  if (!Fits(at, 2, consoleData_.size())) return;
  consoleData_[at] = static_cast<uint8_t>(value >> 8);
  consoleData_[at + 1] = static_cast<uint8_t>(value);
}

// With width 32, pixel (10, 1) lies at 16 + 5 = 21 in an extra, but at 16 + (5 ^ 4) = 17 in a car.
// Painting code has to come through here to work for both.
uint64_t DecalCar::TexelOffset(int32_t x, int32_t y, int32_t width) const {
  if (isExtra_) {
    return static_cast<uint64_t>(y) * static_cast<uint64_t>((width + 1) / 2) + static_cast<uint64_t>(x / 2);
  }
  return ConsoleTexelIndex(x, y, width);
}

// Starts from a copy of the loaded pixels and lays the 4-bit image over it. The base itself is not
// changed, so erasing paint back to index 0 brings the picture out again.
std::vector<uint8_t> DecalCar::RenderExtraImage(int index) const {
  if (!isExtra_ || index < 0 || static_cast<size_t>(index) >= paintImages_.size()) return {};
  const DecalImage& image = paintImages_[static_cast<size_t>(index)];
  std::vector<uint8_t> pixels = extraPixels_[static_cast<size_t>(index)];
  std::array<std::array<uint8_t, 4>, 16> colours{};
  for (int c = 0; c < 16; ++c) colours[static_cast<size_t>(c)] = ExpandRgba5551(PaletteColor(index, c));
  const std::array<uint8_t, 4>& tint = colours[0];
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const uint8_t byte = consoleData_[image.texelOffset + TexelOffset(x, y, image.width)];
      const uint8_t n = static_cast<uint8_t>((x & 1) == 0 ? byte >> 4 : byte & 0xF);
      uint8_t* pixel = pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4;
      if (n != 0) {
        // A painted pixel takes the palette colour whole, alpha included.
        std::copy_n(colours[n].begin(), 4, pixel);
      } else {
        // An unpainted pixel keeps its own alpha and has its three colours multiplied by the tint.
        // Adding 127 rounds to nearest: 200 with a tint byte of 132 gives (26400 + 127) / 255 =
        // 104.
        for (int k = 0; k < 3; ++k) pixel[k] = static_cast<uint8_t>((pixel[k] * tint[static_cast<size_t>(k)] + 127) / 255);
      }
    }
  }
  return pixels;
}

// Refusing another size and copying in place keeps the recorded offsets, and pointers from Texels,
// good after an undo.
bool DecalCar::RestoreData(std::span<const uint8_t> bytes) {
  if (bytes.size() != consoleData_.size()) return false;
  std::copy(bytes.begin(), bytes.end(), consoleData_.begin());
  return true;
}

// Replaces the buffer with one unused byte, the shared palette at offsets 1 to 32 and then each
// picture's texels. It needs images_ and imageBytes_ filled by ReadImages, and it appends to the
// per-image vectors, so it may run only once per object.
bool DecalCar::PrepareExtraImages() {
  if (images_.size() < kExtraMinImages || images_.size() > kExtraMaxImages) return false;
  isExtra_ = true;
  // The spare byte keeps offset 0 free, since a palette offset of 0 would make every image
  // invalid.
  consoleData_.assign(1, 0);
  for (uint16_t colour : kExtraPalette) {
    consoleData_.push_back(static_cast<uint8_t>(colour >> 8));
    consoleData_.push_back(static_cast<uint8_t>(colour));
  }
  uint32_t hash = kEmptySignature;
  // An FNV-1a hash step: exclusive-or first, then multiply, wrapping at 32 bits. Swapping the two
  // would change every signature.
  auto fold = [&hash](uint8_t byte) { hash = (hash ^ byte) * kFnvPrime; };
  for (const std::vector<uint8_t>& png : imageBytes_) {
    int32_t width = 0, height = 0;
    auto pixels = DecodeExtraPicture(png, width, height);
    if (!pixels) return false;
    // The size limits in DecodeExtraPicture let both sides fit in one byte. Folding them in
    // separates pictures with equal pixels but different shapes, such as 2x8 and 4x4.
    fold(static_cast<uint8_t>(width));
    fold(static_cast<uint8_t>(height));
    for (uint8_t byte : *pixels) fold(byte);
    extraPixels_.push_back(std::move(*pixels));
    // The buffer's size is taken as the texel offset before the buffer grows. The first picture
    // starts at 33; if it is 16x16 it takes 128 bytes, and the next starts at 161. The new texels
    // are zero, so a picture begins unpainted.
    paintImages_.push_back({consoleData_.size(), 1, width, height});
    consoleImage_.push_back(false);
    consoleData_.resize(consoleData_.size() + static_cast<size_t>((width + 1) / 2) * static_cast<size_t>(height), 0);
  }
  signature_ = hash;
  // The buffer is the palette, the texels and one spare byte. Trading that byte for the note's
  // 8-byte header adds 7.
  return consoleData_.size() + 7 <= kExtraNoteLimit;
}

namespace {

// "FORMAT" with the model's path in its one %s.
std::string Sentence(const char* format, const std::string& path) {
  std::string text = format;
  // The format must contain "%s", or replace throws. The path is inserted as plain text, so
  // percent signs in it have no effect.
  text.replace(text.find("%s"), 2, path);
  return text;
}

}  // namespace

// Gathers the encoded bytes of each picture and rewrites its entry for a folder of separate files.
// The first picture that cannot be read ends the load with its reason.
std::optional<std::string> DecalCar::ReadImages(const GltfDocument& document) {
  images_ = OrderedImages(document);
  for (size_t i = 0; i < images_.size(); ++i) {
    auto bytes = ReadGltfImage(document, i);
    if (!bytes) return bytes.error();
    imageBytes_.push_back(std::move(*bytes));
    CarImagesJson& entry = images_[i];
    if (!entry.is_object()) entry = CarImagesJson::object();
    // The entry will point to a file of its own, so the members that describe embedded data must
    // go. "extras" stays, because the save reads the paint material from it.
    entry.erase("bufferView");
    entry.erase("mimeType");
    entry["uri"] = "image-" + std::to_string(i) + ".png";
  }
  return std::nullopt;
}

// Fills materials_ and maskOffsets_ from the car's own tables. DescribePaintImage and the
// accessors rely on both, so a range that fails here must end the load.
std::optional<std::string> DecalCar::ReadMaterials(const std::string& path) {
  const std::span<const uint8_t> data = consoleData_;
  if (data.size() < kCarHeaderBytes) return Sentence("Truncated car data in %s.", path);
  for (int j = 0; j < kCarMaterials; ++j) {
    const DecalImage image = ReadMaterial(data, j);
    // Index byte 0 together with no palette means an unused material, which is stored as an
    // invalid image. Any other index is a claim that a texture exists, so a broken record behind
    // it refuses the car.
    const bool present = image.paletteOffset != 0 || data[kMaterialRecordField + static_cast<uint64_t>(j)] != 0;
    if (present) {
      // Every byte that a pixel of the image reaches in the console layout
      // must lie in the data, not just width x height / 2 bytes.
      const uint64_t extent = ConsoleTexelExtent(image.width, image.height, image.width);
      if (image.width == 0 || !Fits(image.texelOffset, extent, data.size()) || image.paletteOffset == 0 ||
          !Fits(image.paletteOffset, kPaletteBytes, data.size())) {
        return "Material " + std::to_string(j) + " in " + path + " requires a 16-color texture.";
      }
      // Only the ten decal slots have to fit the editor's buffers; materials 10 and 11 may be
      // larger. A 64x64 decal has an extent of exactly 2048 and passes, while 64x65 reaches 2080
      // and is refused.
      if (j < kCarDecalSlots && image.Valid() &&
          (image.width > kMaxDecalSide || image.height > kMaxDecalSide || extent > kDecalScratchBytes)) {
        return "Decal " + std::to_string(j) + " in " + path + " is " + std::to_string(image.width) + "x" +
               std::to_string(image.height) + ", larger than the paint shop can edit.";
      }
    }
    materials_[static_cast<size_t>(j)] = image;
  }
  // Other materials may be absent, but not this one.
  if (!materials_[2].Valid()) return Sentence("Missing editable paint palette in %s.", path);
  for (int slot = 0; slot < kCarDecalSlots; ++slot) {
    const DecalImage& image = materials_[static_cast<size_t>(slot)];
    const uint64_t mask = image.Valid() ? ReadMaskOffset(data, slot) : 0;
    // Mask rows are whole bytes, so a decal 20 pixels wide needs 3 bytes a row. The image's size
    // has already been checked by the loop above.
    if (mask != 0 && !Fits(mask, static_cast<uint64_t>((image.width + 7) / 8) * static_cast<uint64_t>(image.height),
                           data.size())) {
      return "The mask of decal " + std::to_string(slot) + " in " + path + " lies outside the car data.";
    }
    maskOffsets_[static_cast<size_t>(slot)] = mask;
  }
  return std::nullopt;
}

// Works out which texels and palette a document picture shows, and whether a save takes its texels
// from the edited buffer or from the loaded PNG. It looks into materials_, so ReadMaterials must
// have run.
std::optional<std::string> DecalCar::DescribePaintImage(const nlohmann::json& source, const std::string& path) {
  const std::span<const uint8_t> data = consoleData_;
  const nlohmann::json extras = source.is_object() && source.contains("extras") && source.at("extras").is_object()
                                    ? source.at("extras")
                                    : nlohmann::json::object();
  const nlohmann::json paint = extras.contains("brackwindPaint") && extras.at("brackwindPaint").is_object()
                                   ? extras.at("brackwindPaint")
                                   : nlohmann::json::object();
  // -1 stands for a picture that is not paint: a missing member, a non-integer and a fraction all
  // end there.
  int64_t material = -1;
  if (paint.contains("material")) {
    material = JsonIntegerValue<int64_t>(paint.at("material"), JsonFloats::kRefused).value_or(-1);
  }
  DecalImage image;
  bool consoleImage = false;
  int32_t stride = 0;
  if (material >= 0 && material < kCarMaterials) {
    // The palette comes from the material in either case; a "brackwindImage" member replaces only
    // the texel offset and the size.
    image = materials_[static_cast<size_t>(material)];
    if (extras.contains("brackwindImage")) {
      const nlohmann::json& described = extras.at("brackwindImage");
      const auto texels = UnsignedMember(described, "texels");
      const auto width = UnsignedMember(described, "width");
      const auto height = UnsignedMember(described, "height");
      // The sides are bounded before they are multiplied and narrowed to 32 bits, and the offset
      // is compared before it is subtracted. A different order could let a huge value wrap and
      // pass.
      if (!texels || !width || !height || *width < 1 || *width > 16384 || *height < 1 || *height > 16384 ||
          *texels > data.size() || ((*width + 1) / 2) * *height > data.size() - *texels) {
        return Sentence("Image exceeds car texture data in %s.", path);
      }
      image.texelOffset = *texels;
      image.width = static_cast<int32_t>(*width);
      image.height = static_cast<int32_t>(*height);
      // Described texels count as editable only if they start where a decal's texels start.
      consoleImage = std::ranges::any_of(materials_.begin(), materials_.begin() + kCarDecalSlots,
                                         [&](const DecalImage& m) { return m.texelOffset == image.texelOffset; });
    } else {
      consoleImage = material < kCarDecalSlots;
    }
    if (consoleImage) {
      // A save reads these texels in the layout of the decal that holds
      // them, whose rows may be narrower than the image.
      stride = image.width;
      // If the image is 32 pixels wide and the decal at the same offset is 24, rows lie 12 bytes
      // apart, not 16.
      const auto holder = std::ranges::find_if(materials_.begin(), materials_.begin() + kCarDecalSlots,
                                               [&](const DecalImage& m) {
                                                 return m.width > 0 && m.texelOffset == image.texelOffset;
                                               });
      if (holder != materials_.begin() + kCarDecalSlots) stride = holder->width;
      // The test above counted plain rows. The exchange on odd rows can reach further, so the
      // extent is checked again with the real stride.
      if (!Fits(image.texelOffset, ConsoleTexelExtent(image.width, image.height, stride), data.size())) {
        return Sentence("Image exceeds car texture data in %s.", path);
      }
    }
  }
  // Pictures that are not paint add their empty record too, which keeps the index of these vectors
  // equal to the picture's index.
  paintImages_.push_back(image);
  consoleImage_.push_back(consoleImage);
  saveStrides_.push_back(stride);
  return std::nullopt;
}

std::optional<std::string> DecalCar::ReadCar(const GltfDocument& document) {
  const std::string path = document.file.Name();
  std::expected<std::vector<uint8_t>, std::string> console = std::unexpected(std::string());
  // An exception from the vertex reader becomes an ordinary refusal, so the caller handles one
  // kind of failure.
  try {
    console = ReadBackConsoleVertices(document.json, document.bytes);
  } catch (const std::exception& e) {
    console = std::unexpected(std::string(e.what()));
  }
  if (!console) return "Invalid cartridge car " + path + " (" + console.error() + ").";
  consoleData_ = std::move(*console);
  // The pictures are read before the paths part, since extras are built from them and cars are
  // described once per entry.
  if (std::optional<std::string> refused = ReadImages(document)) return refused;

  const std::string last = directory_.FileName();
  // The directory's name alone decides that this is an extra. Its console data had to be readable,
  // but PrepareExtraImages then discards it.
  if (last == "cupra" || last == "helmet" || last == "beach-ball") {
    if (!PrepareExtraImages()) return Sentence("Cannot prepare editable images in %s.", path);
    return std::nullopt;
  }
  if (std::optional<std::string> refused = ReadMaterials(path)) return refused;
  // OrderedImages returned as many entries as the document lists, so index i exists in both.
  for (size_t i = 0; i < images_.size(); ++i) {
    if (std::optional<std::string> refused = DescribePaintImage(document.json.at("images").at(i), path)) return refused;
  }
  return std::nullopt;
}

std::optional<DecalCar> LoadDecalCar(const PackEntry& directory) {
  DecalCar car;
  // Must be set before ReadCar, which recognises an extra by this name.
  car.directory_ = directory;
  auto document = LoadGltfDocument(directory / "model.gltf");
  if (!document) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", document.error().c_str());
    return std::nullopt;
  }
  if (const std::optional<std::string> refused = car.ReadCar(*document)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", refused->c_str());
    // The model the reader opened is refused whatever refused it (console
    // data, pictures, materials), so that the screen that asked for the
    // car can put it right without knowing why.
    NoteRefusedEntry(document->file, "it is not a car the paint shop can paint");
    return std::nullopt;
  }
  return car;
}

// Each picture is written in one of three ways: rendered RGBA for an extra, the loaded bytes for a
// picture that is not paint, or an indexed PNG with the current palette. The document comes last,
// so a failed picture leaves no new document, though PNGs written before it remain.
std::optional<std::filesystem::path> SaveDecalCar(const DecalCar& car, const std::filesystem::path& destination,
                                                  bool durable) {
  // The error is dropped because a folder that could not be made shows up as a failed write
  // further on.
  std::error_code ignored;
  std::filesystem::create_directories(destination, ignored);
  const std::span<const uint8_t> data = car.consoleData_;
  for (size_t i = 0; i < car.images_.size(); ++i) {
    const CarImagesJson& entry = car.images_[i];
    const std::string uri = entry.contains("uri") && entry.at("uri").is_string() ? entry.at("uri").get<std::string>() : "";
    const std::filesystem::path target = destination / uri;
    const DecalImage& image = car.paintImages_[i];
    if (car.isExtra_) {
      if (!SaveRgbaPng(target, car.RenderExtraImage(static_cast<int>(i)), image.width, image.height)) return std::nullopt;
      continue;
    }
    int64_t material = -1;
    if (entry.contains("extras") && entry.at("extras").is_object() && entry.at("extras").contains("brackwindPaint")) {
      const CarImagesJson& paint = entry.at("extras").at("brackwindPaint");
      if (paint.is_object() && paint.contains("material")) {
        material = JsonIntegerValue<int64_t>(paint.at("material"), JsonFloats::kRefused).value_or(-1);
      }
    }
    // The same reading of "material" as at load, so this picks out the pictures whose paint record
    // was left empty.
    if (material < 0 || material >= DecalCar::kCarMaterials) {
      if (!WriteBytes(target, car.imageBytes_[i])) return std::nullopt;
      continue;
    }
    // Rows round up to whole bytes: 5 pixels take 3. The vector starts at zero, which the OR below
    // depends on, as two pixels share a byte.
    const size_t rowBytes = static_cast<size_t>(std::max(image.width, 0) + 1) / 2;
    std::vector<uint8_t> texels(rowBytes * static_cast<size_t>(std::max(image.height, 0)), 0);
    if (car.consoleImage_[i]) {
      const int32_t stride = car.saveStrides_[i];
      for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
          // Undoes the console layout while copying. With width and stride 32, pixel (10, 1) is
          // read from byte 17 and lands in plain byte 21.
          const uint64_t at = image.texelOffset + ConsoleTexelIndex(x, y, stride);
          const uint8_t byte = at < data.size() ? data[at] : 0;  // checked at load; kept safe regardless
          const uint8_t nibble = static_cast<uint8_t>((x & 1) == 0 ? byte >> 4 : byte & 0xF);
          texels[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 2)] |=
              static_cast<uint8_t>((x & 1) == 0 ? nibble << 4 : nibble);
        }
      }
    } else {
      std::array<uint8_t, 32> stored{};
      // Texels outside the decals are taken from the loaded PNG. The palette stored in it is
      // dropped in favour of the buffer's, so a changed body colour still shows in these pictures.
      if (!ReadIndexedPngFromMemory(car.imageBytes_[i], texels, stored)) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot read image %llu in %s.", static_cast<unsigned long long>(i),
                     car.directory_.Name().c_str());
        return std::nullopt;
      }
    }
    std::array<uint8_t, 32> palette{};
    if (Fits(image.paletteOffset, kPaletteBytes, data.size())) {
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(image.paletteOffset), kPaletteBytes, palette.begin());
    }
    if (!SaveIndexedPng(target, texels, palette, image.width, image.height)) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot write %s.", target.string().c_str());
      return std::nullopt;
    }
  }
  CarImagesJson overlay = CarImagesJson::object();
  // glTF requires an asset version even in a document that otherwise lists only images.
  overlay["asset"] = {{"version", "2.0"}};
  overlay["images"] = car.images_;
  const std::filesystem::path document = destination / "model.gltf";
  const std::string text = overlay.dump(1) + "\n";
  const bool written =
      durable ? WriteFileDurably(document, text)
              : WriteBytes(document, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!written) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot write %s.", document.string().c_str());
    return std::nullopt;
  }
  return document;
}

}  // namespace brackwind
