// The decal car of a user's pack. Input: twelve 8-byte image descriptions
// (u32 texel offset, u16 width, u16 height, big-endian; a width of 0 leaves
// the image without one), then the car file that the model's read-back
// gives. The document names one image per paint material. A car that loads
// is painted all over in every slot with the pixel routines, the fill and a
// shape: every write must stay inside its data (the sanitizer watches).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "decals/decal_car.h"
#include "paintshop/paint_shop.h"
#include "support/fuzz_input.h"
#include "support/fuzz_scratch.h"
#include "support/gltf_fixture.h"

namespace {

constexpr size_t kDescriptions = 12 * 8;
// Cars of the console are a few tens of kilobytes; this bounds the work of
// an input.
constexpr size_t kMaxCar = 32 * 1024;

const std::filesystem::path& Directory() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d = brackwind::test::FuzzScratchDirectory("decal-car-fuzz") / "car";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// The one picture every image entry names, inline so that an input costs a
// single file write.
const std::string& PictureUri() {
  static const std::string uri = [] {
    brackwind::test::PngImage png;
    png.width = 4;
    png.height = 2;
    for (int c = 0; c < 16; ++c) png.palette.push_back({static_cast<uint8_t>(c * 16), 0, 0, 255});
    png.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    return "data:image/png;base64," + brackwind::test::Base64Encode(brackwind::test::EncodePng(png));
  }();
  return uri;
}

uint32_t Be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const brackwind::test::NotedFilesTaken noted;
  if (size < kDescriptions || size - kDescriptions > kMaxCar) return 0;
  const std::span<const uint8_t> car(data + kDescriptions, size - kDescriptions);
  nlohmann::json images = nlohmann::json::array();
  for (int m = 0; m < 12; ++m) {
    const uint8_t* d = data + 8 * m;
    nlohmann::json extras = {{"brackwindPaint", {{"material", m}}}};
    if (Be(d + 4, 2) != 0) {
      extras["brackwindImage"] = {{"texels", Be(d, 4)}, {"width", Be(d + 4, 2)}, {"height", Be(d + 6, 2)}};
    }
    images.push_back({{"uri", PictureUri()}, {"extras", extras}});
  }
  const nlohmann::json document = {
      {"asset", {{"version", "2.0"}}},
      {"buffers",
       {{{"uri", "data:application/octet-stream;base64," + brackwind::test::Base64Encode(car)}, {"byteLength", car.size()}}}},
      {"bufferViews", {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", car.size()}}}},
      {"images", images},
      {"extras",
       {{"brackwindModel",
         {{"imageOffset", 0}, {"vertexRuns", nlohmann::json::array()}, {"residualBufferView", 0}, {"attributes", nlohmann::json::object()}}}}}};
  const std::filesystem::path& dir = Directory();
  std::ofstream(dir / "model.gltf") << document.dump();

  auto loaded = brackwind::LoadDecalCar(brackwind::PackTreeRoot(dir));
  if (!loaded) return 0;
  brackwind::PaintShop shop;
  shop.car = std::move(loaded);
  const size_t before = shop.car->ConsoleData().size();
  for (int slot = 0; slot < shop.car->ImageCount(); ++slot) {
    shop.SelectSlot(slot);
    if (shop.decalTexels == nullptr) continue;
    const brackwind::DecalImage image = shop.car->Image(slot);
    if (image.width > brackwind::kMaxDecalSide || image.height > brackwind::kMaxDecalSide ||
        brackwind::ConsoleTexelExtent(image.width, image.height, image.width) > brackwind::kDecalScratchBytes) {
      __builtin_trap();
    }
    shop.canvasRect = {0, 0, shop.decalWidth * 4, shop.decalHeight * 4};
    shop.colour = static_cast<uint8_t>(slot + 1);
    shop.FillDecalRect(-1, -1, shop.decalWidth + 1, shop.decalHeight + 1);
    shop.colour = static_cast<uint8_t>(slot + 2);
    shop.FloodFill(1, shop.canvasRect.h - 1);
    shop.FillCircle(shop.decalWidth / 2, shop.decalHeight / 2, 3, false);
  }
  if (shop.car->ConsoleData().size() != before) __builtin_trap();
  return 0;
}
