#pragma once
// The car, or paintable extra, whose decals and colours the paint shop
// edits. Everything paintable is held as 4-bit colour-indexed images with
// 16-colour palettes inside one byte buffer in the console's own layout, so
// that decals travel to and from the console's note format unchanged.
//
// A car's buffer is the console car file rebuilt from its converted model;
// its ten decal slots and two further paint materials are found through the
// file's own tables. Those tables come from a user's pack, so the load
// checks every image, palette and mask that the editor may touch against the
// buffer (rows in the console layout reach up to four bytes past their
// plain end) and against the editor's fixed buffers, and keeps the checked
// records: editing the bytes afterwards can never move an image.
//
// An extra ("cupra", "helmet", "beach-ball") is a set of ordinary pictures;
// each becomes a 4-bit image with one shared palette, and the loaded pixels
// stay as the base that colour 0 tints.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdl/pack_file.h"

namespace brackwind {

// A car's images as the document lists them, members in the document's
// order: the type the pack read path parses ordered documents into.
using CarImagesJson = PackOrderedJson;

struct GltfDocument;

// The largest decal the editor holds: its sizes are bytes and its scratch
// copies (undo, fill) hold 2048 texel bytes.
inline constexpr int32_t kMaxDecalSide = 255;
inline constexpr uint64_t kDecalScratchBytes = 2048;

// The console address of the car file's first byte.
inline constexpr uint32_t kDecalCarBaseAddress = 0x803C8000u;

// One paintable image: where its texels and 16 colours lie in the buffer
// (0 = none; offset 0 never holds either) and its size.
struct DecalImage {
  uint64_t texelOffset = 0;
  uint64_t paletteOffset = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool Valid() const { return width > 0 && height > 0 && paletteOffset != 0; }
  bool operator==(const DecalImage&) const = default;
};

class DecalCar {
 public:
  static constexpr uint32_t kEmptySignature = 0x811C9DC5u;
  static constexpr int kCarMaterials = 12;
  static constexpr int kCarDecalSlots = 10;

  DecalCar() = default;
  DecalCar(DecalCar&&) noexcept = default;
  DecalCar& operator=(DecalCar&&) noexcept = default;
  DecalCar(const DecalCar&) = delete;
  DecalCar& operator=(const DecalCar&) = delete;

  const PackEntry& Name() const { return directory_; }
  bool IsExtra() const { return isExtra_; }
  // Extras: one per picture; cars: the ten decal slots.
  int ImageCount() const;
  // Extras: picture `index`; cars: paint material 0-11. All zero otherwise.
  DecalImage Image(int index) const;
  bool HasImage(int index) const { return Image(index).Valid(); }
  // The texels of a valid image, else null.
  uint8_t* Texels(int index);
  const uint8_t* Texels(int index) const;
  uint8_t* DataEnd() { return consoleData_.data() + consoleData_.size(); }
  const uint8_t* DataEnd() const { return consoleData_.data() + consoleData_.size(); }
  // The slot's protection mask (1 bit a pixel, rows of (width + 7) / 8
  // bytes, bit 7 leftmost); null for extras and slots without one.
  const uint8_t* DecalMask(int slot) const;
  // Colour 0-15 of a valid image (big-endian RGBA5551); 0 otherwise.
  uint16_t PaletteColor(int index, int colour) const;
  void SetPaletteColor(int index, int colour, uint16_t value);
  // Byte offset of pixel (x, y) of an image `width` pixels wide: plain rows
  // for extras; the console layout for cars, where odd rows exchange each
  // byte with its neighbour four bytes away.
  uint64_t TexelOffset(int32_t x, int32_t y, int32_t width) const;
  // RGBA pixels (rows top first) of an extra's picture with its current
  // texels and palette; empty for a car or an index out of range.
  std::vector<uint8_t> RenderExtraImage(int index) const;
  std::vector<uint8_t> SnapshotData() const { return consoleData_; }
  // Copies a snapshot over the data when the sizes agree.
  bool RestoreData(std::span<const uint8_t> bytes);

  // ---- Decal notes ----------------------------------------------------------
  // The note that holds this car's decals: "HEXFIELD DECALS" for cars, a
  // note of the program's own for the milk truck and the extras.
  std::string NoteName() const;
  // The folder under the pak's "custom-decals" that holds the note; empty
  // when the note lives in the pak itself.
  std::string NoteStoreFolder() const;
  // "CPN", 1 and the signature for extras; nothing for cars.
  std::vector<uint8_t> NoteHeader() const;
  // Bytes image `index` takes in the note (with the extra row that the car
  // note keeps for slots 0 and 1); 0 when the car has no such image.
  uint64_t NoteDecalBytes(int index) const;
  // At least header, decals and palette long, and starting with the header.
  bool IsValidNote(std::span<const uint8_t> note) const;

  const CarImagesJson& Images() const { return images_; }
  const std::vector<std::vector<uint8_t>>& ImageBytes() const { return imageBytes_; }
  const std::vector<DecalImage>& PaintImages() const { return paintImages_; }
  const std::vector<bool>& ConsoleImage() const { return consoleImage_; }
  std::span<const uint8_t> ConsoleData() const { return consoleData_; }
  const std::vector<std::vector<uint8_t>>& ExtraPixels() const { return extraPixels_; }
  uint32_t Signature() const { return signature_; }

 private:
  friend std::optional<DecalCar> LoadDecalCar(const PackEntry& directory);
  friend std::optional<std::filesystem::path> SaveDecalCar(const DecalCar& car,
                                                           const std::filesystem::path& destination, bool durable);

  bool PrepareExtraImages();
  // The parts of the load, each the reason it refused the car (a sentence
  // naming the model) or nothing.
  std::optional<std::string> ReadCar(const GltfDocument& document);
  std::optional<std::string> ReadImages(const GltfDocument& document);
  std::optional<std::string> ReadMaterials(const std::string& path);
  std::optional<std::string> DescribePaintImage(const nlohmann::json& source, const std::string& path);

  PackEntry directory_;
  CarImagesJson images_ = CarImagesJson::array();
  std::vector<std::vector<uint8_t>> imageBytes_;
  std::vector<DecalImage> paintImages_;
  std::vector<bool> consoleImage_;
  std::vector<uint8_t> consoleData_;
  bool isExtra_ = false;
  std::vector<std::vector<uint8_t>> extraPixels_;
  uint32_t signature_ = kEmptySignature;

  // Car only, checked at load: the twelve paint materials, the offset of
  // each slot's mask (0 = none), and for each glTF image the row width of
  // the decal whose texels it shows.
  std::array<DecalImage, kCarMaterials> materials_{};
  std::array<uint64_t, kCarDecalSlots> maskOffsets_{};
  std::vector<int32_t> saveStrides_;
};

// Reads "model.gltf" of a car's or extra's directory. Failures are logged
// (application category, error) and give nothing.
std::optional<DecalCar> LoadDecalCar(const PackEntry& directory);

// Writes the painted state as an image overlay: one PNG per image and a
// "model.gltf" holding only "asset" and "images". The path of that file,
// or nothing when any write failed.
// `durable` false writes the document without flushing it to the disk: for
// the editor's preview, a scratch directory rewritten several times a
// second on the frame's thread, where a torn file only fails one reload.
std::optional<std::filesystem::path> SaveDecalCar(const DecalCar& car, const std::filesystem::path& destination,
                                                  bool durable = true);

// The console-layout byte index of pixel (x, y) within an image whose rows
// are `width` pixels wide (before adding the image's texel offset).
inline uint64_t ConsoleTexelIndex(int32_t x, int32_t y, int32_t width) {
  return static_cast<uint64_t>(y) * static_cast<uint64_t>(width / 2) +
         (static_cast<uint64_t>(x / 2) ^ (static_cast<uint64_t>(y & 1) * 4));
}

// The length of a note written by the paint shop.
inline constexpr uint64_t kDecalNoteBytes = 0x3E00;
inline constexpr std::string_view kCarDecalNoteName = "HEXFIELD DECALS";

// One past the highest byte index that ConsoleTexelIndex gives for the
// pixels of a `width` x `height` image laid out with rows `stride` pixels
// wide; 0 for an empty image.
uint64_t ConsoleTexelExtent(int32_t width, int32_t height, int32_t stride);

}  // namespace brackwind
