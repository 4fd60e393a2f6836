/*
 * Builds a small glTF model in memory and writes it either as a .gltf with files beside it or as a
 * single .glb. MakeGltfFixture packs vertex, index, animation and image data into one binary
 * buffer through the Add helpers, whose returned indices tie the JSON together. The two writers
 * work on copies of that JSON and add what differs between the containers: the buffer entry and
 * the place of the paint image. The PNG and GLB encoders do their own byte layout, with zlib for
 * compression and checksums.
 */
#include "support/gltf_fixture.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace brackwind::test {
namespace {

// PNG stores its integers with the high byte first, GLB with the low byte first, hence the two
// helpers.
void Put32BE(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void Put32LE(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PngChunk(std::vector<uint8_t>& out, const char type[5], const std::vector<uint8_t>& data) {
  Put32BE(out, static_cast<uint32_t>(data.size()));
  // Marked after the length field, because a PNG chunk's CRC covers the type and the data but not
  // the length.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  Put32BE(out, static_cast<uint32_t>(crc));
}

template <typename T>
void Append(std::vector<uint8_t>& bin, std::span<const T> values) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
  bin.insert(bin.end(), bytes, bytes + values.size_bytes());
}

// Appends `bytes` as a new buffer view (4-byte aligned) and returns its index.
size_t AddView(nlohmann::json& json, std::vector<uint8_t>& bin, std::span<const uint8_t> bytes, int target = 0) {
  // Rounds up to a multiple of 4, so 13 bytes become 16. This must come before byteOffset is read
  // from the size, or the view would point at the padding.
  bin.resize((bin.size() + 3) / 4 * 4, 0);
  nlohmann::json view = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes.size()}};
  // Zero stands for no target: images and animation data are neither vertex attributes nor
  // indices, so the property is left out for them.
  if (target != 0) view["target"] = target;
  bin.insert(bin.end(), bytes.begin(), bytes.end());
  json["bufferViews"].push_back(view);
  return json["bufferViews"].size() - 1;
}

// Stores the values in a view of their own and describes them with an accessor. `count` is in
// elements, not in T values: four VEC2 entries come from eight floats. The caller must keep count,
// type and componentType in step with the data, as nothing here compares them.
template <typename T>
size_t AddAccessor(nlohmann::json& json, std::vector<uint8_t>& bin, std::span<const T> values, int componentType,
                   const char* type, size_t count, int target, bool normalized = false) {
  const size_t view = AddView(json, bin, {reinterpret_cast<const uint8_t*>(values.data()), values.size_bytes()}, target);
  nlohmann::json accessor = {{"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}};
  if (normalized) accessor["normalized"] = true;
  json["accessors"].push_back(accessor);
  return json["accessors"].size() - 1;
}

// Flattens the vectors and records the smallest and largest value of each axis, which glTF
// requires on POSITION accessors. An empty span would leave the 1e30 starting values as the
// bounds.
size_t AddVec3(nlohmann::json& json, std::vector<uint8_t>& bin, std::span<const std::array<float, 3>> values,
               int target) {
  std::vector<float> flat;
  std::array<float, 3> lo{1e30f, 1e30f, 1e30f};
  std::array<float, 3> hi{-1e30f, -1e30f, -1e30f};
  for (const auto& v : values) {
    for (int k = 0; k < 3; ++k) {
      flat.push_back(v[k]);
      lo[k] = std::min(lo[k], v[k]);
      hi[k] = std::max(hi[k], v[k]);
    }
  }
  const size_t index = AddAccessor<float>(json, bin, flat, 5126, "VEC3", values.size(), target);
  json["accessors"][index]["min"] = lo;
  json["accessors"][index]["max"] = hi;
  return index;
}

// glTF's buffer view targets: the first for vertex attributes, the second for indices.
constexpr int kArray = 34962;
constexpr int kElements = 34963;

void WriteGltfBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// Writes the signature, IHDR, the palette chunks if there are any, one IDAT with the whole image,
// and IEND. PLTE and tRNS have to stand before IDAT, and tRNS after PLTE. `pixels` must hold at
// least height times the row size, since the rows are copied without a check.
std::vector<uint8_t> EncodePng(const PngImage& image) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const bool indexed = !image.palette.empty();
  std::vector<uint8_t> header;
  Put32BE(header, image.width);
  Put32BE(header, image.height);
  // Eight bits a sample, the colour type, then compression, filter and interlace methods, all 0.
  header.insert(header.end(), {8, static_cast<uint8_t>(indexed ? 3 : 6), 0, 0, 0});
  PngChunk(out, "IHDR", header);
  if (indexed) {
    std::vector<uint8_t> plte;
    std::vector<uint8_t> trns;
    for (const auto& entry : image.palette) {
      // Colour and alpha go to separate chunks in the same order, so entry n of tRNS belongs to
      // entry n of PLTE.
      plte.insert(plte.end(), entry.begin(), entry.begin() + 3);
      trns.push_back(entry[3]);
    }
    PngChunk(out, "PLTE", plte);
    PngChunk(out, "tRNS", trns);
  }
  const size_t rowBytes = image.width * (indexed ? 1u : 4u);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < image.height; ++y) {
    // Each PNG row starts with its filter type; 0 means the bytes follow unchanged. A 2 x 2 RGBA
    // image thus gives 2 * (1 + 8) = 18 raw bytes.
    raw.push_back(0);
    const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes);
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
  }
  // The bound is the worst case. compress() replaces packedSize with the length really used, and
  // the buffer is then cut to it.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packedSize);
  PngChunk(out, "IDAT", packed);
  PngChunk(out, "IEND", {});
  return out;
}

std::string Base64Encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes make a 24-bit word, read out as four 6-bit digits. Missing bytes count as zero and
  // their digits become '=': the single byte 0xFF gives digits 63 and 48, so "/w==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t a = bytes[i];
    const uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const uint32_t word = (a << 16) | (b << 8) | c;
    out += kAlphabet[(word >> 18) & 63];
    out += kAlphabet[(word >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(word >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[word & 63] : '=';
  }
  return out;
}

std::vector<uint8_t> BuildGlb(std::string_view json,
                              const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks) {
  std::vector<uint8_t> jsonData(json.begin(), json.end());
  while (jsonData.size() % 4 != 0) jsonData.push_back(' ');
  std::vector<uint8_t> body;
  // The length is taken after padding, so it includes the blanks; the other chunks count their
  // zeros likewise.
  Put32LE(body, static_cast<uint32_t>(jsonData.size()));
  Put32LE(body, 0x4E4F534A);
  body.insert(body.end(), jsonData.begin(), jsonData.end());
  for (const auto& [type, data] : chunks) {
    // Padded in a copy, as the caller's chunk is const.
    std::vector<uint8_t> padded = data;
    while (padded.size() % 4 != 0) padded.push_back(0);
    Put32LE(body, static_cast<uint32_t>(padded.size()));
    Put32LE(body, type);
    body.insert(body.end(), padded.begin(), padded.end());
  }
  std::vector<uint8_t> out;
  Put32LE(out, 0x46546C67);
  Put32LE(out, 2);
  // The total includes the 12-byte file header itself: magic, version and this length.
  Put32LE(out, static_cast<uint32_t>(12 + body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

GltfFixture MakeGltfFixture() {
  using namespace fixture;
  GltfFixture f;
  nlohmann::json& j = f.json;
  // No "buffers" entry yet: its uri and length depend on the container, so the writers add it.
  j = {{"asset", {{"version", "2.0"}, {"generator", "brackwind test fixture"}}},
       {"bufferViews", nlohmann::json::array()},
       {"accessors", nlohmann::json::array()}};
  std::vector<uint8_t>& bin = f.bin;

  // Body.
  const size_t bodyPosition = AddVec3(j, bin, kBodyPositions, kArray);
  const std::array<std::array<float, 3>, 4> normals{{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}};
  const size_t bodyNormal = AddVec3(j, bin, normals, kArray);
  std::vector<float> uv;
  for (const auto& t : kBodyUv) uv.insert(uv.end(), t.begin(), t.end());
  const size_t bodyUv = AddAccessor<float>(j, bin, uv, 5126, "VEC2", 4, kArray);
  // Normalized bytes, so 255 reads as 1.0 and the last vertex's alpha of 128 as about 0.5.
  const std::vector<uint8_t> colours = {255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128};
  const size_t bodyColour = AddAccessor<uint8_t>(j, bin, colours, 5121, "VEC4", 4, kArray, true);
  const std::vector<uint32_t> bodyIndices = {0, 1, 2, 0, 2, 3};
  const size_t bodyIndex = AddAccessor<uint32_t>(j, bin, bodyIndices, 5125, "SCALAR", 6, kElements);
  // Targets hold offsets from the base positions, so all but vertex 2 stay zero.
  std::array<std::array<float, 3>, 4> lift0{};
  std::array<std::array<float, 3>, 4> lift1{};
  lift0[2][1] = kTarget0Lift;
  lift1[2][1] = kTarget1Lift;
  const size_t target0 = AddVec3(j, bin, lift0, kArray);
  const size_t target1 = AddVec3(j, bin, lift1, kArray);

  // Wheel.
  const std::array<std::array<float, 3>, 3> wheel{{{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}};
  const size_t wheelPosition = AddVec3(j, bin, wheel, kArray);
  const std::vector<float> wheelUv = {0, 0, 1, 0, 0, 1};
  const size_t wheelTex = AddAccessor<float>(j, bin, wheelUv, 5126, "VEC2", 3, kArray);
  const std::vector<uint32_t> wheelIndices = {0, 1, 2};
  const size_t wheelIndex = AddAccessor<uint32_t>(j, bin, wheelIndices, 5125, "SCALAR", 3, kElements);

  // Vertex animation: two keys, one a target.
  const std::vector<float> times = {0.0f, 1.0f};
  const size_t input = AddAccessor<float>(j, bin, times, 5126, "SCALAR", 2, 0);
  j["accessors"][input]["min"] = {0.0f};
  j["accessors"][input]["max"] = {1.0f};
  // One weight per target for each key: (1, 0) at time 0 and (0, 1) at time 1, which makes four
  // values for two times. Vertex 2 rests at y = 1, so it stands at 2, then 3 halfway, then 4.
  const std::vector<float> weights = {1, 0, 0, 1};
  const size_t output = AddAccessor<float>(j, bin, weights, 5126, "SCALAR", 4, 0);

  // Images: a 2 x 2 true-colour image and a 4 x 4 paletted paint image.
  f.base = {2, 2, {}, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}};
  f.paint.width = 4;
  f.paint.height = 4;
  f.paint.palette = {{10, 20, 30, 255}, {5, 10, 15, 255}, {200, 200, 200, 160}, {0, 0, 255, 255}};
  // Four 2 x 2 blocks, one for each palette entry; the lower left one uses entry 2, the only one
  // that is not opaque.
  f.paint.pixels = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
  // Kept out of `bin`, because the paint is a file in one container and a buffer view in the
  // other. The base image goes into the buffer at once.
  f.paintPng = EncodePng(f.paint);
  const std::vector<uint8_t> basePng = EncodePng(f.base);
  const size_t baseView = AddView(j, bin, basePng);
  j["images"] = nlohmann::json::array(
      {{{"bufferView", baseView}, {"mimeType", "image/png"}},
       {{"uri", "paint.png"},
        {"extras", {{"brackwindPaint", {{"material", kPaintMaterial}, {"set", kPaintDamageSet}}}}}}});
  // Clamps to the edge along S and repeats along T.
  j["samplers"] = {{{"wrapS", 33071}, {"wrapT", 10497}}};
  // The order is crossed: texture 0 shows image 1, the paint, and texture 1 shows image 0.
  // Materials refer to textures, not images.
  j["textures"] = {{{"source", 1}, {"sampler", 0}}, {{"source", 0}, {"sampler", 0}}};

  j["materials"] = {
      {{"name", "paint"},
       {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}, {"metallicFactor", 0.0}}},
       {"extras",
        {{"brackwindRdp",
          {{"combine", {kBodyCombine0, kBodyCombine1}},
           {"otherModeH", 0},
           {"geometryMode", 0},
           {"primColor", kBodyPrim},
           {"envColor", kBodyEnv}}}}}},
      {{"name", "wheel"},
       {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 1}}}, {"metallicFactor", 0.0}}},
       {"alphaMode", "MASK"},
       {"alphaCutoff", 0.3},
       {"doubleSided", true},
       {"extras",
        {{"brackwindRdp",
          {{"combine", {0, 0}},
           {"otherModeH", kWheelOtherModeH},
           {"geometryMode", 0x40000},
           {"primColor", 0xFFFFFFFFu},
           {"envColor", 0xFFFFFFFFu},
           {"texel1Image", 0}}},
         {"brackwindAnimation",
          {{"snowStill", true}, {"frames", {{{"image", 0}, {"time", 0}}, {{"image", 1}, {"time", 100}}}}}}}}}};

  // Mesh, material and node numbers below are positions in their arrays, so inserting an entry
  // means renumbering the references to it.
  j["meshes"] = {
      {{"name", "body"},
       {"primitives",
        {{{"attributes",
           {{"POSITION", bodyPosition}, {"NORMAL", bodyNormal}, {"TEXCOORD_0", bodyUv}, {"COLOR_0", bodyColour}}},
          {"indices", bodyIndex},
          {"material", 0},
          {"targets", {{{"POSITION", target0}}, {{"POSITION", target1}}}}}}},
       {"weights", {0.0, 0.0}}},
      {{"name", "wheel"},
       {"primitives",
        {{{"attributes", {{"POSITION", wheelPosition}, {"TEXCOORD_0", wheelTex}}},
          {"indices", wheelIndex},
          {"material", 1}}}}}};

  // Node 0 is the root. Both wheel nodes share mesh 1 and differ in their translation and instance
  // extras.
  j["nodes"] = {
      {{"name", "car"}, {"children", {1, 2, 3}}},
      {{"name", "body"}, {"mesh", 0}},
      {{"name", "wheel"},
       {"mesh", 1},
       {"translation", {2.0, 0.0, 0.0}},
       {"extras", {{"brackwindInstance", {{"flags", kWheel0Flags}, {"index", 0}}}}}},
      {{"name", "wheel"},
       {"mesh", 1},
       {"translation", {-2.0, 0.0, 0.0}},
       {"extras", {{"brackwindInstance", {{"flags", kWheel1Flags}, {"index", 1}}}}}}};
  j["scenes"] = {{{"nodes", {0}}}};
  j["scene"] = 0;
  // Node 1 is the body, the one whose mesh has morph targets.
  j["animations"] = {{{"channels", {{{"sampler", 0}, {"target", {{"node", 1}, {"path", "weights"}}}}}},
                      {"samplers", {{{"input", input}, {"output", output}, {"interpolation", "LINEAR"}}}},
                      {"extras",
                       {{"brackwindVertexAnimation",
                         {{"flags", 1}, {"startTime", 0.0}, {"endTime", 1.0}, {"time", 1.0}, {"firstTarget", 0}}}}}}};
  // The paletted image's neighbour in the buffer, a PNG, can end at any length, so the end is
  // aligned again.
  bin.resize((bin.size() + 3) / 4 * 4, 0);
  return f;
}

std::filesystem::path GltfFixture::WriteGltf(const std::filesystem::path& dir, std::string_view stem) const {
  nlohmann::json out = json;
  const std::string name(stem);
  out["buffers"] = {{{"uri", name + ".bin"}, {"byteLength", bin.size()}}};
  // Renames the paint only where the entry still has a uri, so a test may have removed or changed
  // the images. The PNG is written in either case.
  if (out.contains("images") && out["images"].size() > 1 && out["images"][1].contains("uri")) {
    out["images"][1]["uri"] = name + "-paint.png";
  }
  WriteGltfBytes(dir / (name + ".bin"), bin);
  WriteGltfBytes(dir / (name + "-paint.png"), paintPng);
  const std::string text = out.dump(1);
  const auto path = dir / (name + ".gltf");
  WriteGltfBytes(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return path;
}

std::filesystem::path GltfFixture::WriteGlb(const std::filesystem::path& dir, std::string_view stem) const {
  nlohmann::json out = json;
  std::vector<uint8_t> data = bin;
  if (out.contains("images") && out["images"].size() > 1 && out["images"][1].contains("uri")) {
    // Appends to the copies, leaving the fixture fit for further writes.
    const size_t view = AddView(out, data, paintPng);
    // A glTF image has either a uri or a buffer view, never both, and a buffer view needs the
    // mimeType.
    out["images"][1].erase("uri");
    out["images"][1]["bufferView"] = view;
    out["images"][1]["mimeType"] = "image/png";
  }
  // Padded before byteLength is taken, so that it equals the BIN chunk's length and BuildGlb adds
  // nothing. A buffer without a uri refers to that chunk.
  data.resize((data.size() + 3) / 4 * 4, 0);
  out["buffers"] = {{{"byteLength", data.size()}}};
  const auto path = dir / (std::string(stem) + ".glb");
  WriteGltfBytes(path, BuildGlb(out.dump(), {{kGlbBin, data}}));
  return path;
}

}  // namespace brackwind::test
