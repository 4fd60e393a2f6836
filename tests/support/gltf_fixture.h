#pragma once
// Writes small glTF documents in the shape the model converter produces, in
// both containers: two meshes (a painted body with two morph targets and a
// vertex animation, a wheel drawn as two instances), a material with the
// console render-state extra, a paletted image with a paint material and a
// true-colour image. Every document written here passes the Khronos
// validator. Tests mutate `json` before writing to make damaged variants.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brackwind::test {

// A PNG file made by a small encoder of its own (stored deflate is not
// used; zlib compresses). With a palette the image is colour type 3 with a
// tRNS chunk, else 8-bit RGBA.
struct PngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::array<uint8_t, 4>> palette;  // RGBA; empty: true colour
  std::vector<uint8_t> pixels;                  // indices, or RGBA bytes
};
std::vector<uint8_t> EncodePng(const PngImage& image);

std::string Base64Encode(std::span<const uint8_t> bytes);

// A GLB file: header, a JSON chunk (padded with blanks), then the given
// chunks in order as (type, data), data padded with zeros.
std::vector<uint8_t> BuildGlb(std::string_view json, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks);
inline constexpr uint32_t kGlbBin = 0x004E4942;

struct GltfFixture {
  nlohmann::json json;
  std::vector<uint8_t> bin;      // buffer 0
  std::vector<uint8_t> paintPng;  // image 1: a file beside the .gltf, a buffer view in the .glb
  PngImage paint;
  PngImage base;

  // Writes "<stem>.gltf" with "<stem>.bin" and "<stem>-paint.png" beside it.
  std::filesystem::path WriteGltf(const std::filesystem::path& dir, std::string_view stem) const;
  // Writes "<stem>.glb" with everything inside.
  std::filesystem::path WriteGlb(const std::filesystem::path& dir, std::string_view stem) const;
};

// What the standard fixture holds, for tests that check the reading.
namespace fixture {
inline constexpr uint32_t kBodyVertices = 4;
inline constexpr uint32_t kWheelVertices = 3;
// Body quad in the xy plane, z = 0, two units wide and one tall.
inline constexpr std::array<std::array<float, 3>, 4> kBodyPositions{{{-1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 1, 0}}};
inline constexpr std::array<std::array<float, 2>, 4> kBodyUv{{{0, 1}, {1, 1}, {1, 0}, {0, 0}}};
// Target 0 moves vertex 2 up by 1 on y; target 1 by 3.
inline constexpr float kTarget0Lift = 1.0f;
inline constexpr float kTarget1Lift = 3.0f;
inline constexpr uint32_t kBodyPrim = 0xFF000080;  // red, alpha 128/255
inline constexpr uint32_t kBodyEnv = 0x00FF00FF;
inline constexpr uint32_t kBodyCombine0 = 0x00127E24;
inline constexpr uint32_t kBodyCombine1 = 0xFFFFF3F9;
inline constexpr uint32_t kWheelOtherModeH = 0x00100000;  // two-cycle
inline constexpr int kPaintMaterial = 2;   // palette entry whose alpha the paint takes
inline constexpr int kPaintDamageSet = 3;  // damage table index of the paint image
// Wheel instances: index 0 and 1; the first with alternative lights.
inline constexpr uint32_t kWheel0Flags = 0x401;
inline constexpr uint32_t kWheel1Flags = 0x20;
}  // namespace fixture

GltfFixture MakeGltfFixture();

}  // namespace brackwind::test
