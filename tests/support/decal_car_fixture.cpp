/*
 * Builds a small car in memory twice over: as console bytes holding tables, texels, palettes and
 * an optional mask, and as a glTF document with PNG pictures decoded from those same bytes. The
 * builder keeps the offsets it chose in the fixture, so that a texel can be read back later or the
 * data changed in place. A painted box can be added as a mesh in a second buffer. Nothing reaches
 * the disk until Write is called. A separate helper writes a much smaller model directory around
 * pictures given by the caller.
 */
#include "support/decal_car_fixture.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <nlohmann/json.hpp>

namespace brackwind::test {

namespace {

// Stores big-endian without growing the vector, so the four bytes must exist already.
void DecalPut32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<uint64_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void DecalPut16(std::vector<uint8_t>& b, uint64_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// Replaces an existing file whole. The directory must exist, since the stream does not create it.
void WriteDecalBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The colours of material m's palette: distinct, colour 0 transparent.
uint16_t PaletteEntry(int material, int colour) {
  // Green alone tells the 16 colours of one palette apart, and blue tells the twelve materials
  // apart. Material 2, colour 3 has r 8, g 28, b 6 and the opaque bit, which packs to 0x470D.
  const auto r = static_cast<uint16_t>((colour * 2 + material) & 31);
  const auto g = static_cast<uint16_t>((31 - colour) & 31);
  const auto b = static_cast<uint16_t>((material * 3) & 31);
  return static_cast<uint16_t>(r << 11 | g << 6 | b << 1 | (colour == 0 ? 0 : 1));
}

// The box of DecalCarShape::mesh: positions, normals, texture coordinates
// and indices for six faces, face f drawn with material `faceImages[f]`.
void AddPaintedBox(DecalCarFixture& f, const std::array<int, 6>& faceImages) {
  struct Face {
    std::array<std::array<float, 3>, 4> corners;
    std::array<float, 3> normal;
  };
  constexpr float x0 = -1.0f, x1 = 1.0f, y0 = 0.0f, y1 = 0.7f, z0 = -0.55f, z1 = 0.55f;
  // Corners run counter-clockwise seen from outside, which glTF takes as the front. The indices 0,
  // 1, 2 and 0, 2, 3 keep that winding, so a reordered corner would turn a face inside out.
  const std::array<Face, 6> faces = {{
      {{{{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}}, {0, 0, 1}},    // right
      {{{{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}}}, {0, 0, -1}},   // left
      {{{{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}}}, {0, 1, 0}},    // top
      {{{{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}}}, {1, 0, 0}},    // front
      {{{{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}}, {-1, 0, 0}},   // back
      {{{{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}}, {0, -1, 0}},   // bottom
  }};
  // In glTF v 0 is the picture's top row, so the first two corners get its bottom edge; on the
  // four upright faces these are the corners at y0.
  constexpr std::array<std::array<float, 2>, 4> kUv = {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}};
  std::vector<uint8_t>& bin = f.meshBin;
  auto put = [&bin](const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bin.insert(bin.end(), p, p + size);
  };
  // Starts from the views already in the document, so view 0 keeps its number and the box's views
  // follow it.
  nlohmann::json views = f.gltf["bufferViews"];
  nlohmann::json accessors = nlohmann::json::array();
  nlohmann::json primitives = nlohmann::json::array();
  nlohmann::json materials = nlohmann::json::array();
  nlohmann::json textures = nlohmann::json::array();
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& face = faces[i];
    // Each face takes 48 + 48 + 32 + 24 = 152 bytes, so face 2 starts 304 bytes in and every part
    // stays aligned to four bytes.
    const size_t start = bin.size();
    for (const auto& c : face.corners) put(c.data(), 12);
    for (int k = 0; k < 4; ++k) put(face.normal.data(), 12);
    for (const auto& uv : kUv) put(uv.data(), 8);
    for (const uint32_t index : std::initializer_list<uint32_t>{0, 1, 2, 0, 2, 3}) put(&index, 4);
    const auto view = [&views](size_t offset, size_t length, int target) {
      views.push_back({{"buffer", 1}, {"byteOffset", offset}, {"byteLength", length}, {"target", target}});
      return views.size() - 1;
    };
    // The offsets repeat the order of the puts above: positions, normals, texture coordinates,
    // indices. 34962 marks vertex data and 34963 index data.
    const size_t positions = view(start, 48, 34962), normals = view(start + 48, 48, 34962),
                 uvs = view(start + 96, 32, 34962), indices = view(start + 128, 24, 34963);
    // glTF requires bounds on position accessors. The starting values lie far outside the box, so
    // the first corner replaces them.
    std::array<float, 3> lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (const auto& c : face.corners) {
      for (size_t a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], c[a]);
        hi[a] = std::max(hi[a], c[a]);
      }
    }
    // The primitive below refers to first up to first + 3, so the four accessors must be pushed in
    // this order; face 1 uses 4 to 7.
    const size_t first = accessors.size();
    accessors.push_back({{"bufferView", positions}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"},
                         {"min", lo}, {"max", hi}});
    accessors.push_back({{"bufferView", normals}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}});
    accessors.push_back({{"bufferView", uvs}, {"componentType", 5126}, {"count", 4}, {"type", "VEC2"}});
    accessors.push_back({{"bufferView", indices}, {"componentType", 5125}, {"count", 6}, {"type", "SCALAR"}});
    // Face i has texture i and material i; only the source chooses the image, so several faces can
    // share one picture.
    textures.push_back({{"sampler", 0}, {"source", faceImages[i]}});
    materials.push_back({{"name", "face-" + std::to_string(i)},
                         {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", i}}}, {"metallicFactor", 0.0}}}});
    primitives.push_back({{"attributes", {{"POSITION", first}, {"NORMAL", first + 1}, {"TEXCOORD_0", first + 2}}},
                          {"indices", first + 3},
                          {"material", i}});
  }
  // The views above name buffer 1, so model.bin must already be the only buffer here. The length
  // is taken after the loop, once all faces are in.
  f.gltf["buffers"].push_back({{"uri", "mesh.bin"}, {"byteLength", bin.size()}});
  f.gltf["bufferViews"] = views;
  f.gltf["accessors"] = accessors;
  // Nearest filtering (9728) and clamping (33071) keep texels unblended, both with each other and
  // across the picture's edges.
  f.gltf["samplers"] = {{{"magFilter", 9728}, {"minFilter", 9728}, {"wrapS", 33071}, {"wrapT", 33071}}};
  f.gltf["textures"] = textures;
  f.gltf["materials"] = materials;
  f.gltf["meshes"] = {{{"primitives", primitives}}};
  f.gltf["nodes"] = {{{"name", "lod0-paint"}, {"mesh", 0}}};
  f.gltf["scenes"] = {{{"nodes", {0}}}};
  f.gltf["scene"] = 0;
}

}  // namespace

DecalCarFixture BuildDecalCarFixture(const DecalCarShape& shape) {
  DecalCarFixture f;
  f.materials = shape.materials;
  // The fixed part of the image: byte 20 points to the texture table and byte 284 to the mask
  // table. Blocks from grow follow it, the first at offset 1104.
  f.data.assign(1100, 0);
  DecalPut32(f.data, 20, kDecalCarBase + kDecalTextureTable);
  DecalPut32(f.data, 284, kDecalCarBase + kDecalMaskTable);
  // Returns an offset instead of a pointer, because the next resize may move the data.
  auto grow = [&f](uint64_t bytes) {
    const uint64_t at = (f.data.size() + 7) & ~uint64_t{7};
    f.data.resize(at + bytes, 0);
    return at;
  };
  f.gltf = {{"asset", {{"version", "2.0"}}}};
  nlohmann::json images = nlohmann::json::array();
  for (int m = 0; m < 12; ++m) {
    const DecalMaterialSize& s = shape.materials[static_cast<size_t>(m)];
    // An absent material gets no record and no image, and its byte at 272 + m stays 0. Later
    // images close up, so an image's index can be lower than its material's number.
    if (s.width <= 0) continue;
    const auto w = static_cast<uint64_t>(s.width), h = static_cast<uint64_t>(s.height);
    // The last odd row reaches up to four bytes past its plain end.
    const uint64_t texels = grow(h * (w / 2) + 8);
    // Sixteen colours of two bytes each.
    const uint64_t palette = grow(32);
    f.texels[static_cast<size_t>(m)] = texels;
    f.palettes[static_cast<size_t>(m)] = palette;
    // The factor 7 is odd, so the byte values run through all 256 before repeating. Byte 3 of
    // material 2 is 21 + 58 + 1 = 80, which holds the pixels 5 and 0.
    for (uint64_t k = 0; k < h * (w / 2) + 8; ++k) f.data[texels + k] = static_cast<uint8_t>(k * 7 + static_cast<uint64_t>(m) * 29 + 1);
    for (int c = 0; c < 16; ++c) DecalPut16(f.data, palette + 2 * static_cast<uint64_t>(c), PaletteEntry(m, c));
    // Material m uses record m + 1, so that record number 0 means none.
    const uint64_t record = kDecalTextureTable + 36 * static_cast<uint64_t>(m + 1);
    // A record is 36 bytes long, so material 2 has its own at 108 bytes into the table. Only the
    // two pointers and the size are filled in; the rest stays zero.
    DecalPut32(f.data, record, kDecalCarBase + static_cast<uint32_t>(texels));
    DecalPut32(f.data, record + 4, kDecalCarBase + static_cast<uint32_t>(palette));
    DecalPut16(f.data, record + 12, static_cast<uint16_t>(s.width));
    DecalPut16(f.data, record + 14, static_cast<uint16_t>(s.height));
    // The twelve record numbers fill bytes 272 to 283 and end just before the mask table pointer.
    f.data[272 + static_cast<uint64_t>(m)] = static_cast<uint8_t>(m + 1);

    // The converter's image of the material: the pixels as a palette PNG.
    PngImage png;
    png.width = static_cast<uint32_t>(s.width);
    png.height = static_cast<uint32_t>(s.height);
    for (int c = 0; c < 16; ++c) {
      const uint16_t e = PaletteEntry(m, c);
      // Repeats the top three bits below the five, so that 31 becomes 255 and 0 stays 0; 16
      // becomes 132.
      auto widen = [](int v) { return static_cast<uint8_t>(v << 3 | v >> 2); };
      png.palette.push_back({widen(e >> 11 & 31), widen(e >> 6 & 31), widen(e >> 1 & 31),
                             static_cast<uint8_t>((e & 1) != 0 ? 255 : 0)});
    }
    // Pixels are palette indices read through ConsoleTexel, as in DecalCarFixture::Texel, so the
    // PNG and the fixture's own reads agree on the texel layout.
    for (int32_t y = 0; y < s.height; ++y) {
      for (int32_t x = 0; x < s.width; ++x) png.pixels.push_back(ConsoleTexel(f.data, texels, x, y, s.width));
    }
    const std::string uri = "paint-" + std::to_string(m) + ".png";
    // The texel offset and size let a reader of the document find the console bytes behind this
    // picture.
    images.push_back({{"uri", uri},
                      {"extras",
                       {{"brackwindPaint", {{"material", m}, {"set", m + 1}}},
                        {"brackwindImage", {{"texels", texels}, {"width", s.width}, {"height", s.height}}}}}});
    f.files.push_back(EncodePng(png));
  }
  // A true-colour picture that nothing paints.
  PngImage plain = PatternPicture(4, 3, 9);
  // Added after the paints, so it does not shift their indices, and without extras that would tie
  // it to a material. Images and f.files must grow together, since Write pairs them by index.
  images.push_back({{"uri", "plain.png"}});
  f.files.push_back(EncodePng(plain));

  // A negative slot means no mask. Otherwise the slot picks a four-byte pointer in the mask table,
  // so slot 2 is patched 8 bytes in, and the other pointers stay zero.
  if (shape.maskSlot >= 0) {
    const uint64_t mask = grow(shape.mask.size());
    std::copy(shape.mask.begin(), shape.mask.end(), f.data.begin() + static_cast<std::ptrdiff_t>(mask));
    DecalPut32(f.data, kDecalMaskTable + 4 * static_cast<uint64_t>(shape.maskSlot), kDecalCarBase + static_cast<uint32_t>(mask));
    f.masks[static_cast<size_t>(shape.maskSlot)] = mask;
  }
  f.data.resize(f.data.size() + 16, 0);  // nothing ends exactly at the data's end

  f.gltf["images"] = images;
  // The lengths are taken here, so all growth of the data must come before this point.
  f.gltf["buffers"] = {{{"uri", "model.bin"}, {"byteLength", f.data.size()}}};
  f.gltf["bufferViews"] = {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", f.data.size()}}};
  // With no vertex runs listed, view 0 carries the whole of model.bin as residual bytes.
  f.gltf["extras"]["brackwindModel"] = {{"imageOffset", 0},
                                        {"vertexRuns", nlohmann::json::array()},
                                        {"residualBufferView", 0},
                                        {"attributes", nlohmann::json::object()}};
  if (shape.mesh) {
    // glTF image index of each material (only present materials have one).
    std::array<int, 12> imageOf{};
    // Counts the present materials in the order their images were pushed: with only 0 and 2
    // present, material 2 maps to image 1. An absent material falls back to image 0.
    int next = 0;
    for (int m = 0; m < 12; ++m) imageOf[static_cast<size_t>(m)] = shape.materials[static_cast<size_t>(m)].width > 0 ? next++ : 0;
    // The materials go to the faces in the order right, left, top, front, back, bottom. This must
    // follow the buffer set-up above, because the box is appended as the second buffer.
    AddPaintedBox(f, {imageOf[0], imageOf[1], imageOf[4], imageOf[3], imageOf[6], imageOf[2]});
  }
  return f;
}

// Reads the current data, so later changes to the bytes show up here. The material must be a
// present one, as an absent one has neither texels nor a usable width.
uint8_t DecalCarFixture::Texel(int material, int32_t x, int32_t y) const {
  const auto m = static_cast<size_t>(material);
  return ConsoleTexel(data, texels[m], x, y, materials[m].width);
}

// Works on a copy of the document and takes the length of buffer 0 afresh, so data resized after
// the build is still described correctly. The box's buffer keeps the length it was built with.
void DecalCarFixture::Write(const std::filesystem::path& directory) const {
  std::filesystem::create_directories(directory);
  nlohmann::json document = gltf;
  document["buffers"][0]["byteLength"] = data.size();
  document["bufferViews"][0]["byteLength"] = data.size();
  std::ofstream(directory / "model.gltf") << document.dump(1) << "\n";
  WriteDecalBytes(directory / "model.bin", data);
  // Present only when the shape asked for the box, which is also when the document names mesh.bin.
  if (!meshBin.empty()) WriteDecalBytes(directory / "mesh.bin", meshBin);
  // Stops at the shorter of the two lists, so an image entry without bytes is not written.
  for (size_t i = 0; i < files.size() && i < gltf["images"].size(); ++i) {
    WriteDecalBytes(directory / gltf["images"][i]["uri"].get<std::string>(), files[i]);
  }
}

// The same size and seed give the same picture, four bytes to a pixel with no palette. Alpha stays
// between 192 and 255. With seed 9 the first pixel is 9, 27, 9, 246.
PngImage PatternPicture(uint32_t width, uint32_t height, uint8_t seed) {
  PngImage image;
  image.width = width;
  image.height = height;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      image.pixels.push_back(static_cast<uint8_t>(x * 37 + seed));
      image.pixels.push_back(static_cast<uint8_t>(y * 53 + seed * 3));
      image.pixels.push_back(static_cast<uint8_t>((x ^ y) * 11 + seed));
      image.pixels.push_back(static_cast<uint8_t>(255 - ((x + y + seed) & 0x3F)));
    }
  }
  return image;
}

// The position of a picture in the vector becomes both its glTF image index and the number in its
// file name. An empty vector still gives a document, with an empty image list.
void WriteExtraFixture(const std::filesystem::path& directory, const std::vector<PngImage>& pictures) {
  std::filesystem::create_directories(directory);
  // Extras are converted console models too: a small residual buffer
  // that the read-back gives back.
  const std::vector<uint8_t> residual(64, 0x5A);
  WriteDecalBytes(directory / "model.bin", residual);
  nlohmann::json document = {{"asset", {{"version", "2.0"}}},
                             {"buffers", {{{"uri", "model.bin"}, {"byteLength", residual.size()}}}},
                             {"bufferViews", {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", residual.size()}}}},
                             {"images", nlohmann::json::array()}};
  document["extras"]["brackwindModel"] = {{"imageOffset", 0},
                                          {"vertexRuns", nlohmann::json::array()},
                                          {"residualBufferView", 0},
                                          {"attributes", nlohmann::json::object()}};
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string uri = "picture-" + std::to_string(i) + ".png";
    document["images"].push_back({{"uri", uri}, {"mimeType", "image/png"}});
    WriteDecalBytes(directory / uri, EncodePng(pictures[i]));
  }
  // Written last, once the loop has added every image to the document.
  std::ofstream(directory / "model.gltf") << document.dump(1) << "\n";
}

}  // namespace brackwind::test
