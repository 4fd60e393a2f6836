#include "support/race_assets.h"

#include <cstring>
#include <fstream>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/track.h"
#include "engine/vehicle_car_file.h"
#include "support/gltf_fixture.h"
#include "support/temp_dir.h"

namespace brackwind::test {
namespace {

namespace fs = std::filesystem;
using namespace race_assets;
using Rgb = std::array<uint8_t, 3>;

// The glTF buffer view targets for vertex attributes and for indices; AddView leaves the target
// out when it is given 0.
constexpr int kArray = 34962;
constexpr int kElements = 34963;

// Creates the parent folders first, so callers can name files in folders that do not exist yet,
// and replaces a file that is already there.
void WriteRaceBytes(const fs::path& path, std::span<const uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A converter-shaped document under construction: quads with positions,
// normals, texture coordinates and vertex colours, materials and images.
class DocumentBuilder {
 public:
  // The single sampler has index 0, which AddImage writes into each texture; 33071 clamps texture
  // coordinates to the edge.
  DocumentBuilder() {
    json_ = {{"asset", {{"version", "2.0"}, {"generator", "brackwind race fixture"}}},
             {"bufferViews", nlohmann::json::array()},
             {"accessors", nlohmann::json::array()},
             {"images", nlohmann::json::array()},
             {"samplers", {{{"wrapS", 33071}, {"wrapT", 33071}}}},
             {"textures", nlohmann::json::array()},
             {"materials", nlohmann::json::array()},
             {"meshes", nlohmann::json::array()},
             {"nodes", nlohmann::json::array()}};
  }

  // An image kept in the buffer; returns its texture index.
  size_t AddImage(const PngImage& png, std::optional<int> paintMaterial, std::optional<int> damageSet) {
    // Each call adds one image and one texture, so the two indices stay equal. `damageSet` is
    // written only together with `paintMaterial` and is ignored without it.
    const std::vector<uint8_t> bytes = EncodePng(png);
    nlohmann::json image = {{"bufferView", AddView(bytes, 0)}, {"mimeType", "image/png"}};
    if (paintMaterial) {
      image["extras"]["brackwindPaint"]["material"] = *paintMaterial;
      if (damageSet) image["extras"]["brackwindPaint"]["set"] = *damageSet;
    }
    json_["images"].push_back(image);
    json_["textures"].push_back({{"source", json_["images"].size() - 1}, {"sampler", 0}});
    return json_["textures"].size() - 1;
  }

  // Without a texture the quad's vertex colours alone give the colour. Double-sided matters: the
  // corners of a +y quad wind clockwise seen from +y, so with back faces culled it would vanish
  // from the side its normal points to. The metallic factor is written because glTF's default is
  // 1.
  size_t AddMaterial(std::optional<size_t> texture, bool blend = false) {
    nlohmann::json material = {{"doubleSided", true}, {"pbrMetallicRoughness", {{"metallicFactor", 0.0}}}};
    if (texture) material["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", *texture}};
    if (blend) material["alphaMode"] = "BLEND";
    json_["materials"].push_back(material);
    return json_["materials"].size() - 1;
  }

  // A quad facing `normal` (+x, +y or +z), from corner lo to corner hi in
  // the two other axes (in x, y, z order), at `level` along the normal's
  // axis.
  struct Quad {
    int normalAxis;
    float lo0, hi0, lo1, hi1, level;
    Rgb colour;
    size_t material;
  };
  // Returns the index of a new mesh, which shows up only once a node refers to it.
  size_t AddQuad(int normalAxis, float lo0, float hi0, float lo1, float hi1, float level, const Rgb& colour,
                 size_t material) {
    return AddQuads({{normalAxis, lo0, hi0, lo1, hi1, level, colour, material}});
  }

  // One mesh of several quads, a primitive each.
  size_t AddQuads(const std::vector<Quad>& quads) {
    nlohmann::json primitives = nlohmann::json::array();
    for (const Quad& quad : quads) primitives.push_back(QuadPrimitive(quad));
    json_["meshes"].push_back({{"primitives", primitives}});
    return json_["meshes"].size() - 1;
  }

  // Appends the quad's vertex data and indices to the buffer and returns the primitive that refers
  // to them, leaving it to the caller to place it in a mesh.
  nlohmann::json QuadPrimitive(const Quad& quad) {
    const auto [normalAxis, lo0, hi0, lo1, hi1, level, colour, material] = quad;
    std::array<std::array<float, 3>, 4> positions{};
    // The two axes other than the normal's, in rising order: normal 0 gives 1 and 2, normal 1
    // gives 0 and 2, normal 2 gives 0 and 1.
    const int a0 = normalAxis == 0 ? 1 : 0;
    const int a1 = normalAxis == 2 ? 1 : 2;
    // Read together, c0 and c1 walk round the rectangle: (lo0, lo1), (hi0, lo1), (hi0, hi1), (lo0,
    // hi1). The texture coordinates and indices below rely on this order.
    const float c0[4] = {lo0, hi0, hi0, lo0};
    const float c1[4] = {lo1, lo1, hi1, hi1};
    for (int k = 0; k < 4; ++k) {
      positions[static_cast<size_t>(k)][static_cast<size_t>(a0)] = c0[k];
      positions[static_cast<size_t>(k)][static_cast<size_t>(a1)] = c1[k];
      positions[static_cast<size_t>(k)][static_cast<size_t>(normalAxis)] = level;
    }
    std::array<float, 3> normal{0, 0, 0};
    normal[static_cast<size_t>(normalAxis)] = 1.0f;
    std::vector<float> flat;
    std::vector<float> normals;
    for (const auto& p : positions) {
      flat.insert(flat.end(), p.begin(), p.end());
      normals.insert(normals.end(), normal.begin(), normal.end());
    }
    const size_t position = AddAccessor(std::as_bytes(std::span(flat)), 5126, "VEC3", 4, kArray);
    // glTF requires bounds on positions. The start values lie far outside the fixtures'
    // coordinates, so the first corner replaces both.
    std::array<float, 3> lo{1e30f, 1e30f, 1e30f};
    std::array<float, 3> hi{-1e30f, -1e30f, -1e30f};
    for (const auto& p : positions) {
      for (size_t k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    }
    json_["accessors"][position]["min"] = lo;
    json_["accessors"][position]["max"] = hi;
    const size_t normalAccessor = AddAccessor(std::as_bytes(std::span(normals)), 5126, "VEC3", 4, kArray);
    // In glTF v = 0 is the top of the image, so its top edge lies along hi1 and its left edge
    // along lo0.
    const std::vector<float> uv = {0, 1, 1, 1, 1, 0, 0, 0};
    const size_t uvAccessor = AddAccessor(std::as_bytes(std::span(uv)), 5126, "VEC2", 4, kArray);
    std::vector<uint8_t> colours;
    for (int k = 0; k < 4; ++k) colours.insert(colours.end(), {colour[0], colour[1], colour[2], 255});
    const size_t colourAccessor = AddAccessor(std::as_bytes(std::span(colours)), 5121, "VEC4", 4, kArray);
    // Normalized bytes are read as fractions, 255 as 1.0; without the flag they would count as
    // whole numbers.
    json_["accessors"][colourAccessor]["normalized"] = true;
    // Two triangles that share the diagonal from corner 0 to corner 2.
    const std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3};
    const size_t indexAccessor = AddAccessor(std::as_bytes(std::span(indices)), 5125, "SCALAR", 6, kElements);
    return {{"attributes",
             {{"POSITION", position}, {"NORMAL", normalAccessor}, {"TEXCOORD_0", uvAccessor}, {"COLOR_0", colourAccessor}}},
            {"indices", indexAccessor},
            {"material", material}};
  }

  // The children are indices of nodes added before, so a tree is built from its leaves up. A node
  // without a mesh serves only as a group.
  size_t AddNode(const std::string& name, std::optional<size_t> mesh, const std::vector<size_t>& children = {}) {
    nlohmann::json node = {{"name", name}};
    if (mesh) node["mesh"] = *mesh;
    if (!children.empty()) node["children"] = children;
    json_["nodes"].push_back(node);
    return json_["nodes"].size() - 1;
  }

  void SetExtras(size_t node, const nlohmann::json& extras) { json_["nodes"][node]["extras"] = extras; }
  // The quaternion is in glTF's order x, y, z, w.
  void SetRotation(size_t node, const std::array<float, 4>& quaternion) { json_["nodes"][node]["rotation"] = quaternion; }

  // Morph targets on a quad mesh, target k moving its four vertices by
  // offsets[k], and one vertex animation over them keyed at `times` (target
  // k at key k), as the converter writes animated models.
  void AddVertexAnimation(size_t mesh, const std::vector<std::array<float, 3>>& offsets,
                          const std::vector<float>& times) {
    nlohmann::json targets = nlohmann::json::array();
    for (const auto& offset : offsets) {
      std::vector<float> deltas;
      // The four vertices get the same offset, so a target shifts the quad without bending it, and
      // the accessor's min and max both equal that offset.
      for (int k = 0; k < 4; ++k) deltas.insert(deltas.end(), offset.begin(), offset.end());
      const size_t accessor = AddAccessor(std::as_bytes(std::span(deltas)), 5126, "VEC3", 4, kArray);
      json_["accessors"][accessor]["min"] = offset;
      json_["accessors"][accessor]["max"] = offset;
      targets.push_back({{"POSITION", accessor}});
    }
    // Only the mesh's first primitive gets the targets, which fits meshes from AddQuad; a second
    // call on the same mesh would replace them.
    json_["meshes"][mesh]["primitives"][0]["targets"] = targets;
    // `times` must hold at least one key, as its first and last are read below, and must rise for
    // these to be its min and max.
    const size_t input = AddAccessor(std::as_bytes(std::span(times)), 5126, "SCALAR", times.size(), 0);
    json_["accessors"][input]["min"] = {times.front()};
    json_["accessors"][input]["max"] = {times.back()};
    if (!json_.contains("animations")) json_["animations"] = nlohmann::json::array();
    // The channel list is empty, so the sampler drives nothing and its output can simply repeat
    // the input accessor. The timing and the first target are carried in the extras.
    json_["animations"].push_back(
        {{"samplers", {{{"input", input}, {"output", input}}}},
         {"channels", nlohmann::json::array()},
         {"extras",
          {{"brackwindVertexAnimation",
            {{"flags", 0}, {"startTime", times.front()}, {"endTime", times.back()}, {"time", 0}, {"firstTarget", 0}}}}}});
  }

  // Writes <stem>.gltf and <stem>.bin into `dir`, every root node in the scene.
  fs::path Write(const fs::path& file, const std::vector<size_t>& roots) {
    // Works on a copy, so the erased and added keys do not touch the builder's own document.
    nlohmann::json out = json_;
    // glTF does not allow empty arrays at the top level, and a document without textured
    // materials, such as the track, has no images or textures.
    if (out["images"].empty()) out.erase("images");
    if (out["textures"].empty()) out.erase("textures");
    out["scenes"] = {{{"nodes", roots}}};
    out["scene"] = 0;
    bin_.resize((bin_.size() + 3) / 4 * 4, 0);
    // The uri is a bare file name, resolved relative to the .gltf, so both files must stay in the
    // same folder.
    const std::string binName = file.stem().string() + ".bin";
    out["buffers"] = {{{"uri", binName}, {"byteLength", bin_.size()}}};
    WriteRaceBytes(file.parent_path() / binName, bin_);
    const std::string text = out.dump(1);
    WriteRaceBytes(file, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    return file;
  }

 private:
  // Pads the buffer before it notes the offset, since float and 32-bit index data must start at a
  // multiple of 4. After a 61-byte image the next view starts at 64, while the image's byteLength
  // stays 61.
  size_t AddView(std::span<const uint8_t> bytes, int target) {
    bin_.resize((bin_.size() + 3) / 4 * 4, 0);
    nlohmann::json view = {{"buffer", 0}, {"byteOffset", bin_.size()}, {"byteLength", bytes.size()}};
    if (target != 0) view["target"] = target;
    bin_.insert(bin_.end(), bytes.begin(), bytes.end());
    json_["bufferViews"].push_back(view);
    return json_["bufferViews"].size() - 1;
  }
  // `count` is in elements, not bytes or floats: a quad's positions are 12 floats but 4 VEC3
  // elements. Each accessor has a view of its own and starts at its beginning.
  size_t AddAccessor(std::span<const std::byte> bytes, int componentType, const char* type, size_t count,
                     int target) {
    const size_t view = AddView({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, target);
    json_["accessors"].push_back(
        {{"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}});
    return json_["accessors"].size() - 1;
  }

  nlohmann::json json_;
  // Only ever appended to, because the offsets in json_ point into it.
  std::vector<uint8_t> bin_;
};

// Leaves the palette empty and stores four bytes a pixel, so 32 x 16 pixels make 2048 bytes.
PngImage SolidRgba(uint32_t width, uint32_t height, const std::array<uint8_t, 4>& colour) {
  PngImage image{width, height, {}, {}};
  for (uint32_t i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
  return image;
}

// The paint image: index `pixel` everywhere; entries 0 and 1 take the car's
// colour, entry 2 lends them its alpha, entry 3 is a fixed colour.
PngImage PaintImage(uint8_t pixel, const Rgb& fixed) {
  // The 64 indices fill the 8 x 8 image. Pixel 0 selects an entry that takes the car's colour,
  // pixel 3 selects `fixed`.
  PngImage image{8, 8, {{128, 128, 128, 255}, {64, 64, 64, 255}, {255, 255, 255, 255}, {fixed[0], fixed[1], fixed[2], 255}},
                 std::vector<uint8_t>(64, pixel)};
  return image;
}

// A 16-colour light image: the tail-light material's colours 6..15 are
// replaced per light variant, so the hood shows which variant was drawn.
PngImage LightsImage() {
  PngImage image{4, 4, {}, {}};
  for (int c = 0; c < 16; ++c) image.palette.push_back({200, 200, 200, 255});
  for (uint8_t i = 0; i < 16; ++i) image.pixels.push_back(8);  // colour 8: off, lit or braking
  return image;
}

// Writes one car. The levels of detail are groups of their own at the root, while the highlighted
// part, the wheels and the beams are root nodes beside them, told apart by name.
void WriteCarDocument(const fs::path& file, const RaceAssetOptions& options, uint8_t paintPixel, const Rgb& fixed) {
  DocumentBuilder doc;
  const size_t plain = doc.AddMaterial(std::nullopt);
  // kPaintMaterial and the 11 below go into the images' extras; they are not indices into this
  // document's materials, which run from 0 to 3.
  const size_t paintTexture = doc.AddImage(PaintImage(paintPixel, fixed), kPaintMaterial, kPaintDamageSet);
  const size_t lightsTexture = doc.AddImage(LightsImage(), 11, std::nullopt);
  const size_t paint = doc.AddMaterial(paintTexture);
  const size_t lights = doc.AddMaterial(lightsTexture);
  const size_t beams = doc.AddMaterial(std::nullopt, true);

  // One mesh for all levels: each level's paint node refers to it, so the painted area does not
  // change with the level.
  const size_t paintMesh = doc.AddQuad(1, -kPaintHalfLength, kPaintHalfLength, -kPaintHalfWidth, kPaintHalfWidth,
                                       kPaintHeight, {255, 255, 255}, paint);
  std::vector<size_t> roots;
  // The clamp keeps at least one level and at most three: 0 gives lod0 alone, 5 gives lod0 to
  // lod2. The level also indexes kLevelRoof.
  for (int level = 0; level < std::clamp(options.levels, 1, 3); ++level) {
    const std::string root = "lod" + std::to_string(level);
    std::vector<size_t> children;
    // The roof takes its colour from the level, so a rendered picture can show which level was
    // drawn.
    const size_t roof = doc.AddQuad(1, -kRoofHalfLength, kRoofHalfLength, -kRoofHalfWidth, kRoofHalfWidth,
                                    kRoofHeight, kLevelRoof[level], plain);
    children.push_back(doc.AddNode(root + "-nearDetail", roof));
    children.push_back(doc.AddNode(root + "-paint", paintMesh));
    // The hood with the lights image and the underside belong to the nearest level only.
    if (level == 0) {
      const size_t hood = doc.AddQuad(1, 1.1f, 1.9f, -0.6f, 0.6f, 0.95f, {255, 255, 255}, lights);
      children.push_back(doc.AddNode(root + "-textured", hood));
      const size_t under = doc.AddQuad(1, -kPaintHalfLength, kPaintHalfLength, -kPaintHalfWidth, kPaintHalfWidth,
                                       0.0f, kUnderside, plain);
      children.push_back(doc.AddNode(root + "-underside", under));
    }
    roots.push_back(doc.AddNode(root, std::nullopt, children));
    if (level == 0) {
      const size_t screen = doc.AddQuad(1, -0.9f, -0.1f, -0.5f, 0.5f, 1.02f, kHighlighted, plain);
      roots.push_back(doc.AddNode(root + "-highlighted", screen));
    }
  }
  // Centred on the origin and facing +z. The normal and snow wheels differ only in colour and node
  // name, so a picture can tell which one was used.
  const auto wheelQuad = [&](const Rgb& colour) {
    return doc.AddQuad(2, -kWheelHalfSize, kWheelHalfSize, -kWheelHalfSize, kWheelHalfSize, 0.0f, colour, plain);
  };
  if (options.wheel) roots.push_back(doc.AddNode("lod0-wheel0", wheelQuad(kWheel)));
  if (options.snowWheel) roots.push_back(doc.AddNode("lod0-wheelSnow0", wheelQuad(kSnowWheel)));
  // The only quad with the blending material, spanning x from 2 to 6 at height 0.5.
  const size_t beamQuad = doc.AddQuad(1, 2.0f, 6.0f, -1.0f, 1.0f, 0.5f, {255, 255, 200}, beams);
  roots.push_back(doc.AddNode("lod0-headlightBeams", beamQuad));
  doc.Write(file, roots);
}

void WritePng(const fs::path& path, const PngImage& image) { WriteRaceBytes(path, EncodePng(image)); }

}  // namespace

// Each group of files depends on its option, and a track or car number without a file name is
// passed over. Options that are off write nothing, but they do not remove files left in `root` by
// an earlier call. Returns `root` itself.
fs::path WriteRaceAssets(const fs::path& root, const RaceAssetOptions& options) {
  fs::create_directories(root);
  // The track: a grey ground and a sky dome stand-in.
  if (const char* file = TrackFileName(options.track)) {
    DocumentBuilder doc;
    const size_t plain = doc.AddMaterial(std::nullopt);
    // Axis 1 lays the ground over x and z at y = 0; axis 2 puts it over x and y at z = 0.
    const int groundNormal = options.groundFacesUp ? 1 : 2;
    std::vector<size_t> roots{
        doc.AddNode("ground", doc.AddQuad(groundNormal, -60, 60, -60, 60, 0.0f, {90, 90, 90}, plain))};
    if (options.sky) {
      // A box around the camera (the race draws the sky where the camera
      // is, z up): a lid and four walls that reach below the horizon, all
      // within the nearest far plane of a race view.
      const float h = kSkyHalfSize;
      const float lo = kSkyBottom;
      const float hi = kSkyTop;
      const Rgb c = kSky;
      // The lid is the quad with normal axis 2; {0, -h, h, lo, hi, -h} is the wall at x = -h, with
      // y from -h to h and z from lo to hi. Opposite walls have the same normal, so one of each
      // pair faces away from the middle, and the double-sided material keeps both visible from
      // inside.
      roots.push_back(doc.AddNode("sky", doc.AddQuads({{2, -h, h, -h, h, hi, c, plain},
                                                       {0, -h, h, lo, hi, -h, c, plain},
                                                       {0, -h, h, lo, hi, h, c, plain},
                                                       {1, -h, h, lo, hi, -h, c, plain},
                                                       {1, -h, h, lo, hi, h, c, plain}})));
    }
    if (!options.instanceTiles.empty()) {
      const float h = options.tileHalfSize;
      // The tiles share this one mesh; their nodes differ only in name and in the index kept in
      // the extras.
      const size_t tile = doc.AddQuad(2, -h, h, -h, h, 0.0f, kTile, plain);
      std::vector<size_t> tiles;
      for (std::int32_t index : options.instanceTiles) {
        const size_t node = doc.AddNode("tile" + std::to_string(index), tile);
        doc.SetExtras(node, {{"brackwindInstance", {{"flags", 0}, {"index", index}}}});
        tiles.push_back(node);
      }
      // The rotation sits on the group, so all tiles inherit it: it takes (x, y, z) to (x, z, -y),
      // which turns their +z normal to +y.
      const size_t group = doc.AddNode("instances", std::nullopt, tiles);
      // -90 degrees about x: back from the track's z-up turn.
      doc.SetRotation(group, {-0.70710678f, 0.0f, 0.0f, 0.70710678f});
      roots.push_back(group);
    }
    fs::path path = root / "tracks" / file;
    path.replace_extension(".gltf");
    doc.Write(path, roots);
    // The reflection images carry the track's file stem in their names, the second with an added
    // "n"; their colours differ, so a test can tell them apart.
    const std::string stem = path.stem().string();
    if (options.skyReflections) {
      WritePng(root / "cargfx" / ("skytex" + stem + ".png"), SolidRgba(32, 16, {150, 190, 255, 255}));
      WritePng(root / "cargfx" / ("skytex" + stem + "n.png"), SolidRgba(32, 16, {10, 10, 40, 255}));
    }
  }
  for (std::int32_t car : options.cars) {
    if (const char* code = CarCode(car)) {
      // Pixel 0 makes the whole paint area take the car's colour; the orange sits in palette entry
      // 3, which no pixel uses here.
      WriteCarDocument(root / "cars" / (std::string(code) + ".gltf"), options, 0, {255, 128, 0});
    }
  }
  if (options.damageMasks) {
    for (size_t k = 0; k < 3; ++k) {
      // Only damage2.png takes its size from the options, which lets a test give it a size unlike
      // the 64 x 64 of the other two.
      const auto size = k == 1 ? options.damage2Size : std::array<uint32_t, 2>{64, 64};
      // The mask value is in the red channel, one per file, with full alpha.
      WritePng(root / "Paint" / ("damage" + std::to_string(k + 1) + ".png"),
               SolidRgba(size[0], size[1], {kMaskValues[k], 0, 0, 255}));
    }
  }
  if (options.modelLights) {
    DocumentBuilder doc;
    const size_t plain = doc.AddMaterial(std::nullopt);
    // A lamp board two world units wide and one high (model units are
    // 1/1024 of the world's), rising one unit as its animation runs.
    const size_t board = doc.AddQuad(2, -1024.0f, 1024.0f, 0.0f, 1024.0f, 0.0f, kStartLights, plain);
    // Target 0 leaves the board at rest at time 0 and target 1 lifts it by 1024 model units, one
    // world unit, at time 2.
    doc.AddVertexAnimation(board, {{0.0f, 0.0f, 0.0f}, {0.0f, 1024.0f, 0.0f}}, {0.0f, 2.0f});
    doc.Write(root / "HaleRally" / "modellights.gltf", {doc.AddNode("light", board)});
  }
  if (options.fonts) {
    const fs::path fonts = root / "fonts" / "base";
    // The image names made here must match the files written below: prefix "large" gives
    // large.png, large-gradient.png and large-shadow.png. The glyph starts 0 and 8 both lie within
    // the sheets' width of 16.
    auto face = [](const std::string& prefix) {
      return nlohmann::json{{"cell", 16},
                            {"padding", 1},
                            {"glyphStarts", {0, 8}},
                            {"image", prefix + ".png"},
                            {"gradient", prefix + "-gradient.png"},
                            {"shadowGradient", prefix + "-shadow.png"}};
    };
    const nlohmann::json layout = {
        {"glyphs", {{"65", 0}, {"66", 1}}}, {"firstRowGlyphs", 2}, {"large", face("large")}, {"small", face("small")}};
    WriteFile(fonts / "fonts.json", layout.dump());
    for (const std::string prefix : {"large", "small"}) {
      for (const std::string suffix : {"", "-gradient", "-shadow"}) {
        // A glyph sheet holds two rows of cells.
        const uint32_t height = suffix.empty() ? 32 : 16;
        // Two rows of 16-pixel cells make a sheet 32 high, while the gradients are 16 high. The
        // empty suffix is the sheet itself, so the loops write six images.
        WritePng(fonts / (prefix + suffix + ".png"), SolidRgba(16, height, {255, 255, 255, 255}));
      }
    }
  }
  const fs::path effects = root / "n64" / "base" / "effects";
  // Alpha 128 makes the smoke, like the spray below, about half transparent.
  if (options.n64Smoke) WritePng(effects / "smoke.png", SolidRgba(32, 32, {200, 200, 200, 128}));
  if (options.n64Spray) WritePng(effects / "spray.png", SolidRgba(16, 32, {220, 220, 255, 128}));
  return root;
}

// Uses the default options and paint pixel 3, so the whole paint area shows `colour` itself and
// not the colour chosen for the car.
void WriteCustomPaint(const fs::path& path, const std::array<uint8_t, 3>& colour) {
  WriteCarDocument(path, RaceAssetOptions{}, 3, colour);
}

}  // namespace brackwind::test
