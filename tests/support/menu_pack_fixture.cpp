/*
 * Builds a small made-up menu data pack for tests and writes it to disk. A table of dot-drawn
 * letters feeds both the font sheet and the two alphabet queries, while small painters and mesh
 * builders supply the pictures, boxes, cars and sounds. MakeMenuPackFixture fills the JSON
 * documents in memory, a test may then alter them or list files to omit, and Write turns the
 * result into files. Write takes the model paths from those documents, so an altered table also
 * changes which models appear. Colours are hashed from names, so a test can work out the colour of
 * a box without reading its file.
 */
#include "support/menu_pack_fixture.h"

#include <cstring>
#include <string>
#include <nlohmann/json.hpp>

#include "support/gltf_fixture.h"
#include "support/temp_dir.h"

namespace brackwind::test {

namespace fs = std::filesystem;

namespace {

// A 5 x 7 font: each glyph is seven rows of five cells, '#' set.
struct Glyph {
  char c;
  // Top row first. Each string holds five cells and its terminating zero, so a column index must
  // stay below 5.
  const char* rows[7];
};
// The position in this table is the glyph's index in the sheet, in the glyph map and in
// BitmapAlphabet, so inserting an entry shifts all that follow. BitmapAlphabetCell answers from
// the first entry with a matching character, so each character should appear once.
constexpr Glyph kGlyphs[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "## ##", "#   #"}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'/', {"    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {',', {"     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   "}},
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {'?', {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "}},
    {'%', {"##   ", "##  #", "   # ", "  #  ", " #   ", "#  ##", "   ##"}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {'\'', {"  #  ", "  #  ", " #   ", "     ", "     ", "     ", "     "}},
    {'(', {"   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "}},
    {')', {" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "}},
    {'&', {" ##  ", "#  # ", "# #  ", " #   ", "# # #", "#  # ", " ## #"}},
    {'+', {"     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "}},
    {'"', {" # # ", " # # ", " # # ", "     ", "     ", "     ", "     "}},
};
// Taken from the table, so the sheet width and the start list follow when a glyph is added.
constexpr int kGlyphCount = static_cast<int>(std::size(kGlyphs));
// Glyph cells 16 sheet pixels high and 11 apart, each font pixel 2 x 2,
// the glyph inset by 1 pixel on the left and 1 at the top.
constexpr int kCell = 16;
// One blank column and five font pixels of two columns make 1 + 5 * 2 = 11, so neighbouring glyphs
// are parted by the next cell's blank column.
constexpr int kPitch = 11;

// Views the bytes as characters, since WriteFile is given text and binary content alike.
void Put(const fs::path& path, std::span<const uint8_t> bytes) {
  WriteFile(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void PutJson(const fs::path& path, const nlohmann::json& json) { WriteFile(path, json.dump(1)); }

// Starts with all bytes zero, which is transparent black, so painters need only set the pixels
// they want seen. The size is widened before multiplying so that the product is not formed in 32
// bits.
PngImage Rgba(uint32_t w, uint32_t h) {
  PngImage image;
  image.width = w;
  image.height = h;
  image.pixels.assign(static_cast<size_t>(w) * h * 4, 0);
  return image;
}

// Copies four bytes at the row-major offset, without a bounds check: the caller keeps x below the
// width and y below the height.
void SetPixel(PngImage& image, uint32_t x, uint32_t y, std::array<uint8_t, 4> rgba) {
  std::memcpy(&image.pixels[(static_cast<size_t>(y) * image.width + x) * 4], rgba.data(), 4);
}

// Draws all glyphs into one row of a sheet and describes it in fonts.json. The large and the small
// face share the same description, so both sizes show the same pixels.
void WriteFonts(const fs::path& dir) {
  // With the 50 glyphs of the table this is 50 * 11 + 1 = 551 pixels wide and 32 high. The glyphs
  // use rows 1 to 14 only, so the lower half stays transparent.
  PngImage sheet = Rgba(static_cast<uint32_t>(kGlyphCount * kPitch + 1), 2 * kCell);
  nlohmann::json glyphs = nlohmann::json::object();
  nlohmann::json starts = nlohmann::json::array();
  for (int i = 0; i < kGlyphCount; ++i) {
    const Glyph& g = kGlyphs[i];
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (g.rows[row][col] != '#') continue;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            // For 'B', index 1, the cell at row 2 and column 4 starts at x = 11 + 1 + 8 = 20 and y
            // = 1 + 4 = 5, and fills 20 to 21 by 5 to 6.
            SetPixel(sheet, static_cast<uint32_t>(i * kPitch + 1 + col * 2 + dx), static_cast<uint32_t>(1 + row * 2 + dy),
                     {255, 255, 255, 255});
          }
        }
      }
    }
    // The map is keyed by the character code in decimal, so 'A' is stored as "65" with index 0.
    // The unsigned cast keeps a code from turning negative.
    glyphs[std::to_string(static_cast<unsigned char>(g.c))] = i;
    if (g.c >= 'A' && g.c <= 'Z') {
      // 'a' becomes "97" with the index of 'A', so no second drawing is needed in the sheet.
      glyphs[std::to_string(static_cast<unsigned char>(g.c - 'A' + 'a'))] = i;  // lower case drawn as upper
    }
    starts.push_back(i * kPitch);
  }
  // One start more than there are glyphs: the last, 550, marks where the final cell ends, so the
  // width of any glyph is the difference of two neighbouring starts.
  starts.push_back(kGlyphCount * kPitch);
  Put(dir / "sheet.png", EncodePng(sheet));
  PngImage gradient = Rgba(8, 40);
  for (uint32_t y = 0; y < 40; ++y) {
    // Falls from 255 in the top row to 0 in the bottom one. Multiplying before dividing keeps the
    // steps: row 20 gives 255 * 19 / 39 = 124.
    const auto v = static_cast<uint8_t>(255 * (39 - y) / 39);
    for (uint32_t x = 0; x < 8; ++x) SetPixel(gradient, x, y, {v, v, v, 255});
  }
  Put(dir / "gradient.png", EncodePng(gradient));
  Put(dir / "shadow.png", EncodePng(gradient));
  const nlohmann::json face = {{"cell", kCell},          {"padding", 1},
                               {"glyphStarts", starts},  {"image", "sheet.png"},
                               {"gradient", "gradient.png"}, {"shadowGradient", "shadow.png"}};
  // firstRowGlyphs equals the whole count because the sheet has a single row of glyphs.
  PutJson(dir / "fonts.json",
          {{"glyphs", glyphs}, {"firstRowGlyphs", kGlyphCount}, {"large", face}, {"small", face}});
}

// The background: an intensity ramp with a lighter grid, so that the two
// tint colours both show.
PngImage Background() {
  PngImage image = Rgba(64, 48);
  for (uint32_t y = 0; y < 48; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      // The ramp peaks at 63 * 2 + 47 = 173, which fits a byte and stays below the grid's 220, so
      // the grid is lighter everywhere.
      auto v = static_cast<uint8_t>(x * 2 + y);
      if (x % 8 == 0 || y % 8 == 0) v = 220;
      SetPixel(image, x, y, {v, v, v, 255});
    }
  }
  return image;
}

// A filled rectangle with a white border one pixel wide, opaque throughout, so its outline shows
// whatever the fill colour is.
PngImage Bar(uint32_t w, uint32_t h, std::array<uint8_t, 3> colour) {
  PngImage image = Rgba(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const bool edge = y == 0 || y + 1 == h || x == 0 || x + 1 == w;
      SetPixel(image, x, y,
               edge ? std::array<uint8_t, 4>{255, 255, 255, 255} : std::array<uint8_t, 4>{colour[0], colour[1], colour[2], 255});
    }
  }
  return image;
}

// An arrow of 12 x 12 pointing left or right, transparent around it.
PngImage Arrow(bool left) {
  PngImage image = Rgba(12, 12);
  for (uint32_t y = 0; y < 12; ++y) {
    // Grows from 0 to 5 over the upper six rows and shrinks back to 0 over the lower six, so rows
    // 5 and 6 are the longest with 11 pixels, and the tip lies between the two.
    const uint32_t half = y < 6 ? y : 11 - y;
    for (uint32_t x = 0; x <= half * 2 && x < 12; ++x) {
      // The right arrow has its flat side at column 0 and its tip at column 10. The left one
      // mirrors each column as 11 - x, which puts the tip at column 1.
      SetPixel(image, left ? 11 - x : x, y, {255, 255, 255, 255});
    }
  }
  return image;
}

// A controller layout picture: an intensity in red, here a ring with a bar
// whose position tells the pictures apart.
PngImage Layout(uint32_t index) {
  PngImage image = Rgba(104, 48);
  for (uint32_t y = 0; y < 48; ++y) {
    for (uint32_t x = 0; x < 104; ++x) {
      const int dx = static_cast<int>(x) - 52;
      // The vertical distance counts double, so the ring is an ellipse about 44 pixels wide and 22
      // high from its centre and fits the 48 rows. The casts to int come first because the
      // differences go below zero.
      const int dy = (static_cast<int>(y) - 24) * 2;
      const int r2 = dx * dx + dy * dy;
      const bool ring = r2 > 30 * 30 && r2 < 44 * 44;
      // Each index moves the bar 18 pixels right: index 2 covers columns 46 to 53, and index 4
      // ends at column 89, still inside the 104.
      const bool bar = x >= 10 + 18 * index && x < 18 + 18 * index && y > 20 && y < 28;
      const uint8_t v = ring || bar ? 255 : 0;
      SetPixel(image, x, y, {v, 0, 0, 255});
    }
  }
  return image;
}

// Used both for the menu marker and for the car stage's choice marker. Both triangles share the
// edge between vertices 0 and 1 and are wound the same way, so they face up together.
nlohmann::json MarkerMesh() {
  // A flat arrow head of four vertices pointing down at the turntable.
  const auto vertex = [](int x, int y, int z) {
    return nlohmann::json{{"position", {x, y, z}}, {"color", {255, 40, 40, 255}}};
  };
  return {{"vertices", {vertex(-40, 0, 40), vertex(40, 0, 40), vertex(0, 0, -20), vertex(0, 0, 60)}},
          {"triangles", {{0, 1, 2}, {0, 3, 1}}}};
}

// Builds an item list keyed by item name, with flags 0 that callers may raise afterwards. The keys
// matter beyond the JSON: Write names each item's model file after its key. The JSON object sorts
// its keys, so the order given here is not kept.
nlohmann::json Items(std::initializer_list<std::pair<const char*, const char*>> entries) {
  nlohmann::json items = nlohmann::json::object();
  for (const auto& [key, name] : entries) items[key] = {{"name", name}, {"flags", 0}};
  return items;
}

// Yields a string with a forward slash rather than a path, because Write looks these names up in
// `omit` as text.
std::string Slash(std::string_view a, std::string_view b) { return std::string(a) + "/" + std::string(b); }

}  // namespace

// Lists the drawable characters in sheet order, without the lower-case letters. The string is
// built on the first call and is static, so the returned view outlives the call.
std::string_view BitmapAlphabet() {
  static const std::string letters = [] {
    std::string all;
    for (const Glyph& g : kGlyphs) all.push_back(g.c);
    return all;
  }();
  return letters;
}

// Tells whether the font sets a cell, so a test can compare drawn text with the table. Unknown
// characters and cells outside the 7 by 5 grid answer false. Lower-case letters do too, although
// the sheet maps them to capitals, so pass the capital.
bool BitmapAlphabetCell(char c, int row, int column) {
  for (const Glyph& g : kGlyphs) {
    // The range checks come before the lookup, so a row of -1 or a column of 5 never reaches the
    // array.
    if (g.c == c) return row >= 0 && row < 7 && column >= 0 && column < 5 && g.rows[row][column] == '#';
  }
  return false;
}

// The pictures by their names relative to the base folder, without the extension, which Write
// adds. Tests can call this to get the pixels that the written files hold.
std::map<std::string, PngImage> MenuPictures() {
  std::map<std::string, PngImage> pictures = {{"data/g_BgTextureDesc", Background()},
                                              {"data/g_TitleBarTextureDesc", Bar(140, 21, {40, 60, 160})},
                                              {"data/g_MainMenuTitleTextureDesc", Bar(140, 16, {160, 30, 30})},
                                              {"data/g_ArrowLeftTextureDesc", Arrow(true)},
                                              {"data/g_ArrowRightTextureDesc", Arrow(false)}};
  for (uint32_t j = 0; j < 5; ++j) pictures["data/g_texControllerLayout" + std::to_string(j)] = Layout(j);
  return pictures;
}

// Gives a name the same colour on every run, so a test can find a model in a rendered picture by
// calling this with the key that Write used.
std::array<uint8_t, 3> MenuItemColour(std::string_view key) {
  uint32_t h = 2166136261u;
  // A 32-bit FNV-1a hash; the unsigned product wraps by design. The cast keeps characters above
  // 127 from being sign-extended into the upper bits.
  for (const char c : key) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  // Each channel takes seven bits of its own from the hash and lies between 80 and 80 + 127 = 207,
  // so no box comes out black or white.
  return {static_cast<uint8_t>(80 + (h & 0x7F)), static_cast<uint8_t>(80 + ((h >> 8) & 0x7F)),
          static_cast<uint8_t>(80 + ((h >> 16) & 0x7F))};
}

// Makes a self-contained glTF box, centred in x and z and standing on y = 0, with its buffer
// embedded as base64. The sizes must be positive: a negative one would swap the minimum and
// maximum and turn the winding inside out.
std::string MenuBoxGltf(const std::array<uint8_t, 3>& colour, float width, float height, float depth) {
  const float x0 = -width / 2, x1 = width / 2, y0 = 0.0f, y1 = height, z0 = -depth / 2, z1 = depth / 2;
  // Six faces of four corners each, counter-clockwise seen from outside,
  // with the share of the colour each face shows.
  struct Face {
    std::array<std::array<float, 3>, 4> corners;
    float shade;
  };
  // The faces share no vertices, since a corner shows a different shade on each of its three
  // faces. That gives 24 vertices instead of 8.
  const Face faces[6] = {
      {{{{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}}, 1.0f},   // front (+z)
      {{{{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}}}, 0.55f},  // back
      {{{{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}}}, 0.75f},  // right
      {{{{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}}, 0.75f},  // left
      {{{{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}}}, 0.9f},   // top
      {{{{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}}, 0.4f},   // bottom
  };
  std::vector<uint8_t> bin;
  // Appends raw bytes in the host's order. glTF buffers are little-endian, so the host has to be
  // as well.
  auto put = [&bin](const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bin.insert(bin.end(), p, p + size);
  };
  for (const Face& f : faces) {
    // Three floats of four bytes each. All positions come before any colour, so the first buffer
    // view is 24 * 12 = 288 bytes long.
    for (const auto& c : f.corners) put(c.data(), 12);
  }
  const size_t colourOffset = bin.size();
  for (const Face& f : faces) {
    for (int k = 0; k < 4; ++k) {
      // The product is cut to a whole number, so 250 on a side face gives 250 * 0.75 = 187.5,
      // stored as 187. Alpha is not shaded, so the box stays opaque.
      const uint8_t rgba[4] = {static_cast<uint8_t>(colour[0] * f.shade), static_cast<uint8_t>(colour[1] * f.shade),
                               static_cast<uint8_t>(colour[2] * f.shade), 255};
      put(rgba, 4);
    }
  }
  const size_t indexOffset = bin.size();
  for (uint32_t f = 0; f < 6; ++f) {
    // Splits each face into two triangles along the diagonal from corner 0 to corner 2, which
    // keeps the winding. Face 2 yields the indices 8, 9, 10, 8, 10, 11.
    for (const uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) {
      const uint32_t index = f * 4 + k;
      put(&index, 4);
    }
  }
  // The views are cut at the two recorded offsets: positions at 0, colours at 288 and indices at
  // 384, of 528 bytes in all. The counts 24 and 36 are fixed to the six faces above. Colours are
  // normalized so that 255 reads as 1.0, and the metallic factor is set to 0 because glTF takes 1
  // when it is left out.
  const nlohmann::json gltf = {
      {"asset", {{"version", "2.0"}, {"generator", "brackwind test fixture"}}},
      {"buffers", {{{"byteLength", bin.size()}, {"uri", "data:application/octet-stream;base64," + Base64Encode(bin)}}}},
      {"bufferViews",
       {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", colourOffset}, {"target", 34962}},
        {{"buffer", 0}, {"byteOffset", colourOffset}, {"byteLength", indexOffset - colourOffset}, {"target", 34962}},
        {{"buffer", 0}, {"byteOffset", indexOffset}, {"byteLength", bin.size() - indexOffset}, {"target", 34963}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 24}, {"type", "VEC3"}, {"min", {x0, y0, z0}},
         {"max", {x1, y1, z1}}},
        {{"bufferView", 1}, {"componentType", 5121}, {"normalized", true}, {"count", 24}, {"type", "VEC4"}},
        {{"bufferView", 2}, {"componentType", 5125}, {"count", 36}, {"type", "SCALAR"}}}},
      {"materials", {{{"name", "box"}, {"pbrMetallicRoughness", {{"metallicFactor", 0.0}}}}}},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}, {"COLOR_0", 1}}}, {"indices", 2}, {"material", 0}}}}}}},
      {"nodes", {{{"mesh", 0}}}},
      {"scenes", {{{"nodes", {0}}}}},
      {"scene", 0}};
  return gltf.dump(1);
}

// Joins two boxes into one document, so that a car has a coloured node and a highlighted node. The
// highlight is always nearly white, and narrower than the body but 0.2 higher, so it stands out at
// the top.
std::string MenuCarGltf(const std::array<uint8_t, 3>& colour) {
  nlohmann::json body = nlohmann::json::parse(MenuBoxGltf(colour, 2.0f, 0.7f, 1.1f));
  const nlohmann::json highlight = nlohmann::json::parse(MenuBoxGltf({250, 250, 250}, 1.2f, 0.9f, 0.8f));
  // The second box's buffer, views and accessors follow the first's.
  body["buffers"].push_back(highlight["buffers"][0]);
  // Iterates by value, since each view is changed before it is added. Its byte offset stays valid
  // because it still counts from the start of its own buffer, now number 1.
  for (nlohmann::json view : highlight["bufferViews"]) {
    view["buffer"] = 1;
    body["bufferViews"].push_back(view);
  }
  for (nlohmann::json accessor : highlight["accessors"]) {
    // The body brought three views, so 0, 1 and 2 become 3, 4 and 5. The accessors shift by three
    // in the same way, which is where the 3, 4 and 5 in the second mesh come from.
    accessor["bufferView"] = accessor["bufferView"].get<int>() + 3;
    body["accessors"].push_back(accessor);
  }
  // Reuses material 0 of the body, so the highlight's own material need not be copied over.
  body["meshes"].push_back({{"primitives",
                             {{{"attributes", {{"POSITION", 3}, {"COLOR_0", 4}}}, {"indices", 5}, {"material", 0}}}}});
  // Replaces the single unnamed node of the box. Both nodes must be listed in the scene below, or
  // the second mesh would not be drawn.
  body["nodes"] = {{{"name", "lod0-paint"}, {"mesh", 0}}, {{"name", "lod0-highlighted"}, {"mesh", 1}}};
  body["scenes"] = {{{"nodes", {0, 1}}}};
  return body.dump(1);
}

// Wraps unsigned 8-bit mono samples in a WAV header. Numbers are written byte by byte, lowest
// first, so the result does not depend on the host's byte order.
std::vector<uint8_t> EncodeWav8(std::span<const uint8_t> samples, uint32_t rate) {
  std::vector<uint8_t> out;
  auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&out](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&out](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(t[i]));
  };
  const auto size = static_cast<uint32_t>(samples.size());
  tag("RIFF");
  // Counts everything after this field: 4 bytes of tag, 24 of format chunk, 8 of data header, the
  // samples and the padding. Five samples give 36 + 5 + 1 = 42, in a file of 50 bytes.
  u32(36 + size + (size & 1));
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate);  // bytes per second
  u16(1);     // block align
  u16(8);     // bits
  tag("data");
  u32(size);
  out.insert(out.end(), samples.begin(), samples.end());
  // RIFF chunks begin at even offsets, so an odd length gets a padding byte. The data size above
  // leaves it out, while the RIFF size includes it.
  if (size & 1) out.push_back(0);
  return out;
}

// Fills the documents with values that refer to each other: seasons index the tracks and cars, and
// the model paths name files that Write creates. packJson, region and omit are left as the type
// sets them. Nothing touches the disk until Write is called.
MenuPackFixture MakeMenuPackFixture() {
  MenuPackFixture f;
  nlohmann::json tracks = nlohmann::json::array();
  for (int i = 0; i < 11; ++i) {
    // Indices 0 to 4 become TRACK 1 to 5, and 5 to 9 become MIRROR 1 to 5. Index 10 is an extra
    // entry marked as not existing, and numTracks below leaves it out, yet it has a model.
    const std::string name = i < 5 ? "TRACK " + std::to_string(i + 1)
                                   : (i < 10 ? "MIRROR " + std::to_string(i - 4) : "LOAD DATA");
    tracks.push_back({{"name", name},
                      {"flags", 0},
                      {"exists", i < 10},
                      {"model", "menu-items/tracks/track-" + std::to_string(i) + ".gltf"}});
  }
  static constexpr const char* kCarDirs[] = {"type-ce", "type-es", "type-ns",  "type-rs",    "type-sp",
                                             "type-ps", "type-m3", "type-ip",  "type-ld",    "helmet",
                                             "milk-truck", "cupra", "beach-ball"};
  nlohmann::json cars = nlohmann::json::array();
  for (const char* dir : kCarDirs) {
    std::string name = dir;
    // Capitals by ASCII arithmetic, leaving hyphens alone: "type-ce" becomes "TYPE-CE".
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    cars.push_back({{"name", name},
                    {"directory", std::string("cars/") + dir},
                    {"exists", true},
                    {"driveType", 1},
                    {"engineLayout", 0},
                    {"acceleration", 400.0},
                    {"maxSpeed", 8.0},
                    {"gearCount", 5},
                    {"shadowLength", 2.5},
                    {"shadowHalfWidth", 1.4}});
  }
  nlohmann::json seasons = nlohmann::json::array();
  for (int s = 0; s < 6; ++s) {
    nlohmann::json races = nlohmann::json::array();
    // The first number stays within the ten existing tracks and the second within the five
    // weathers. From the fourth season on, the first moves to the mirrored half: s = 3 and r = 2
    // give 5 and 0.
    for (int r = 0; r < 4; ++r) races.push_back({(s + r) % 5 + (s >= 3 ? 5 : 0), (s + r) % 5});
    // The first season counts three races although four are listed, so a reader has to go by
    // raceCount and not by the length of the list. Each season unlocks a bit of its own, from 4
    // for the first to 128 for the sixth. The 13 is the number of cars above and has to change
    // with it.
    seasons.push_back({{"name", "SEASON " + std::to_string(s + 1)},
                       {"subtitle", "ROUND " + std::to_string(s + 1)},
                       {"raceCount", s == 0 ? 3 : 4},
                       {"pointsNeeded", 10 + s},
                       {"cars", {s % 13, (s + 1) % 13}},
                       {"unlocks", 1 << (s + 2)},
                       {"races", races}});
  }
  // Four choices per option row (the saved options start at up to 2), the
  // first with a model of its own; the decals offer the standard ones, the
  // note and the custom decals.
  auto options = [](const std::string& key, const char* first, const char* second) {
    // Only the first choice names a model. The null ones are passed over in Write, which makes a
    // box only where the model is a string.
    return nlohmann::json::array({{{"name", first}, {"flags", 0}, {"model", "car-options/" + key + ".gltf"}},
                                  {{"name", second}, {"flags", 0}, {"model", nullptr}},
                                  {{"name", "THIRD"}, {"flags", 0}, {"model", nullptr}},
                                  {{"name", "FOURTH"}, {"flags", 0}, {"model", nullptr}}});
  };
  nlohmann::json decals = options("decals", "STANDARD", "CONTROLLER PAK");
  // Rename before erasing: the decals keep three choices, and index 3 is the fourth, which goes.
  decals[2]["name"] = "CUSTOM";
  decals.erase(3);
  f.menus = {{"numTracks", 10},
             {"tracks", tracks},
             {"weathers", {"SUNNY", "FOG", "RAIN", "SNOW", "NIGHT"}},
             {"cars", cars},
             {"seasons", seasons},
             {"carSelect",
              {{"engineLayouts", {"FRONT", "MID", "REAR"}},
               {"driveTypes", {"FR", "FF", "4WD"}},
               {"handling", options("handling", "EASY", "EXPERT")},
               {"transmission", options("transmission", "AUTOMATIC", "MANUAL")},
               {"tires", options("tires", "GRAVEL", "TARMAC")},
               {"suspension", options("suspension", "SOFT", "HARD")},
               {"decals", decals}}}};
  f.marker = MarkerMesh();
  nlohmann::json shadow = {{"vertices", nlohmann::json::array()}, {"triangles", nlohmann::json::array()}};
  for (int i = 0; i < 8; ++i) {
    // Only the centre vertex has alpha, at 128, so the shadow fades out towards its rim.
    shadow["vertices"].push_back({{"position", {i == 0 ? 0 : (i % 2 ? 30 : -30), 0, i == 0 ? 0 : (i < 4 ? 20 : -20)}},
                                  {"color", {0, 0, 0, i == 0 ? 128 : 0}}});
  }
  // A fan around vertex 0. The last triangle uses vertices 6 and 7, the end of the eight, so the
  // bound follows from the vertex count.
  for (int i = 1; i <= 6; ++i) shadow["triangles"].push_back({0, i, i + 1});
  f.carStage = {{"choiceMarker", MarkerMesh()}, {"shadow", shadow}};
  f.lights = {{"menu", {{"direction", {0.2, 0.6, 1.0}}, {"ambient", {140, 140, 140}}, {"directional", {160, 160, 160}}}},
              {"splash", {{"direction", {0.0, 0.0, 1.0}}, {"ambient", {200, 200, 200}}, {"directional", {55, 55, 55}}}}};
  f.strings = {{"n64.playerSelect.twoControllers", "CONNECT A SECOND\nCONTROLLER"},
               {"n64.carSelect.rumblePakNote", "REMOVE THE\nRUMBLE PAK"},
               {"n64.carSelect.rumblePakNoteOneLine", "REMOVE THE RUMBLE PAK"}};
  f.items["main"] = Items({{"championship", "CHAMPIONSHIP"},
                           {"arcade", "ARCADE"},
                           {"time-attack", "TIME ATTACK"},
                           {"practice", "PRACTICE"},
                           {"paint-shop", "PAINT SHOP"},
                           {"load-save", "LOAD/SAVE"},
                           {"options", "OPTIONS"}});
  f.items["playercount"] = Items({{"one-player", "1 PLAYER"}, {"two-players", "2 PLAYERS"}});
  f.items["weather"] =
      Items({{"sunny", "SUNNY"}, {"fog", "FOG"}, {"rain", "RAIN"}, {"snow", "SNOW"}, {"night", "NIGHT"}});
  f.items["options"] = Items({{"bgm", "BGM"},
                              {"sfx", "SFX"},
                              {"units", "UNITS"},
                              {"controller-configuration", "CONTROLLER CONFIGURATION"},
                              {"save-configuration", "SAVE CONFIGURATION"},
                              {"credits", "CREDITS"}});
  // The levels and the unit change in place (adjustable, confirmed at
  // once); saving the configuration opens a dialog over the list.
  for (const char* key : {"bgm", "sfx", "units"}) f.items["options"][key]["flags"] = 3;
  // Indexing a JSON object creates a missing key, so the keys used here must match the list above,
  // or an entry with flags but no name would appear.
  f.items["options"]["save-configuration"]["flags"] = 2;
  f.items[""] = Items({{"reset-to-first-round", "RESET ROUND"},
                       {"reset-to-first-season", "RESET SEASON"},
                       {"reset-to-first-year", "RESET YEAR"}});
  return f;
}

// Writes the pack under assets in the data root and returns its base folder. The fixture itself is
// not changed, so it can be altered and written again. Files named in `omit` are left out, but
// files from an earlier call are not removed.
fs::path MenuPackFixture::Write(const fs::path& dataRoot, std::string_view pack) const {
  const fs::path p = dataRoot / "assets" / std::string(pack);
  auto write = [&](const std::string& relative, std::string_view bytes) {
    // The match is exact and relative to the pack folder, with forward slashes and the extension,
    // as in "n64/base/data/menus.json".
    if (!omit.contains(relative)) WriteFile(p / relative, bytes);
  };
  auto writeBytes = [&](const std::string& relative, std::span<const uint8_t> bytes) {
    write(relative, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  };
  auto box = [&](const std::string& relative, std::string_view key) {
    // The colour comes from the key, not from the path, so items with the same key in different
    // menus share a colour.
    write(relative, MenuBoxGltf(MenuItemColour(key), 1600.0f, 1200.0f, 400.0f));
  };
  const std::string base = "n64/base";
  write("pack.json", packJson.dump(1));
  write("strings/en-us.json", strings.dump(1));
  // The font files are written past `write`, so they are left out as a group by naming fonts.json.
  // Naming a single picture of the font in `omit` has no effect.
  if (!omit.contains("fonts/base/fonts.json")) WriteFonts(p / "fonts" / "base");
  write(Slash(base, "cartridge.ini"), "[Cartridge]\r\nRegion=" + region + "\r\n");
  write(Slash(base, "lights.json"), lights.dump(1));
  write(Slash(base, "data/menus.json"), menus.dump(1));
  write(Slash(base, "data/menu-choice-marker.json"), marker.dump(1));
  write(Slash(base, "data/car-stage.json"), carStage.dump(1));
  for (const auto& [name, picture] : MenuPictures()) writeBytes(Slash(base, name + ".png"), EncodePng(picture));
  std::vector<uint8_t> tone(400);
  // A square wave 32 above and below 128, the middle of unsigned 8-bit sound. Its period of 20
  // samples at 11025 per second gives about 551 Hz, and 400 samples last about 36 ms.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<uint8_t>(i % 20 < 10 ? 160 : 96);
  writeBytes(Slash(base, "segments/scrollSound.wav"), EncodeWav8(tone, 11025));
  writeBytes(Slash(base, "segments/selectSound.wav"), EncodeWav8(std::span(tone).first(200), 11025));
  for (const auto& [directory, document] : items) {
    const std::string dir = directory.empty() ? Slash(base, "menu-items") : Slash(base, "menu-items/" + directory);
    write(Slash(dir, "items.json"), document.dump(1));
    // A document that a test has made something other than an object is still written as it is; it
    // just gets no models.
    if (document.is_object()) {
      for (const auto& entry : document.items()) box(Slash(dir, entry.key() + ".gltf"), entry.key());
    }
  }
  // The checks run in this order because reading a missing key of a const JSON value is undefined.
  // They let a test write a damaged menu table without Write failing on it.
  if (menus.is_object() && menus.contains("tracks") && menus["tracks"].is_array()) {
    for (const auto& entry : menus["tracks"]) {
      if (entry.is_object() && entry.contains("model") && entry["model"].is_string()) {
        // The whole model path is the colour key here, such as "menu-items/tracks/track-0.gltf".
        // The `exists` flag is not consulted, so the eleventh entry gets its box too.
        box(Slash(base, entry["model"].get<std::string>()), entry["model"].get<std::string>());
      }
    }
  }
  // Every car of the table gets a model: a box in the car's colour under
  // the stage's node names, and a flatter box as its highlighted parts.
  if (menus.is_object() && menus.contains("cars") && menus["cars"].is_array()) {
    for (const auto& entry : menus["cars"]) {
      if (entry.is_object() && entry.contains("directory") && entry["directory"].is_string()) {
        const std::string directory = entry["directory"].get<std::string>();
        // Keyed by the directory as it stands in the table, so the paint of a car is
        // MenuItemColour("cars/helmet") and the like.
        write(Slash(base, directory + "/model.gltf"), MenuCarGltf(MenuItemColour(directory)));
      }
    }
  }
  if (menus.is_object() && menus.contains("carSelect") && menus["carSelect"].is_object()) {
    for (const auto& list : menus["carSelect"].items()) {
      // Passes over members that are not lists. The engine layouts and drive types are lists of
      // plain strings, so the object check below drops their entries.
      if (!list.value().is_array()) continue;
      for (const auto& entry : list.value()) {
        if (entry.is_object() && entry.contains("model") && entry["model"].is_string()) {
          box(Slash(base, entry["model"].get<std::string>()), entry["model"].get<std::string>());
        }
      }
    }
  }
  writeBytes(Slash(base, "data/menu-reflection.png"), EncodePng(Bar(32, 32, {200, 200, 255})));
  // The cartridge splash: three logos and four title parts as boxes, its
  // two sounds and the picture title of the jpn release.
  for (const char* name : {"splash_first_logo", "splash_producer_logo", "splash_developer_logo", "splash_title_a",
                           "splash_title_b", "splash_title_c", "splash_title_d"}) {
    // Here the bare name is the colour key, without folder or extension.
    box(Slash(base, "constants/" + std::string(name) + ".gltf"), name);
  }
  writeBytes(Slash(base, "constants/splash_sound_a.wav"), EncodeWav8(tone, 11025));
  writeBytes(Slash(base, "constants/splash_sound_b.wav"), EncodeWav8(std::span(tone).first(100), 11025));
  writeBytes(Slash(base, "data/g_SplashTitleLogoTexture.png"), EncodePng(Bar(64, 48, {200, 120, 20})));
  box(Slash(base, "tracks/load-and-gamewin/menu-model.gltf"), "load-and-gamewin");
  // These two lie at the top of the pack rather than under the base folder, so their names in
  // `omit` carry no "n64/base" prefix.
  box("tracks/race-menu.gltf", "race-menu");
  box("tracks/race.gltf", "race");
  return p / "n64" / "base";
}

}  // namespace brackwind::test
