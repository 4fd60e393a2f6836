/*
 * Gathers the triangles of a converted track's placed models, reduces them to one small coloured
 * mesh and writes that as a new glTF model. Data passes through fixed stages: Gather transforms,
 * colours and caps each model, then come Normalise, AddSkirts, Weld and Simplify, and
 * BuildTrackPreview writes the buffer and document. The order matters, because caps are found per
 * model in track units while skirts need the ground height that Normalise sets.
 * CollectPreviewEdges serves both caps and skirts by telling open edges from shared ones. The
 * helpers report bad input by throwing, and BuildTrackPreview turns each such exception into its
 * error result.
 */
#include "model/track_preview.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include <meshoptimizer.h>

#include "model/byte_reader.h"
#include "model/gltf_writer.h"
#include "sdl/json_integer.h"

namespace brackwind {

using model_bytes::Fits;

namespace {

// Keeps a coordinate times 1024 far inside int64 for Quantise, and inside the starting bounds of
// Normalise.
constexpr double kMaxCoordinate = 10'000'000.0;
// Measured in track units, since capping runs before Normalise rescales the model.
constexpr float kPlaneTolerance = 0.01f;
// A border with more corners than this is left uncapped.
constexpr size_t kMaxLoopSteps = 64;
// The longer horizontal side of the track ends up spanning -1600 to 1600.
constexpr float kHalfExtent = 1600.0f;
// Height of the lowest vertex after Normalise, which leaves room for skirts down to 0.
constexpr float kGroundLift = 32.0f;
// Added only when the coloured copy is written: its lowest track vertex lies at 32 + 384 = 416 and
// the skirt feet at 384, well above the flat copy.
constexpr float kRaise = 384.0f;
constexpr float kFlatHeight = 4.0f;
constexpr float kSkirtShade = 0.65f;
constexpr uint8_t kFlatGrey = 102;

// A failure of the build, carrying its sentence.
struct PreviewError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using PreviewVec3 = std::array<float, 3>;

PreviewVec3 Position(const PreviewVertex& v) { return {v[0], v[1], v[2]}; }
PreviewVec3 Sub(const PreviewVec3& a, const PreviewVec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
PreviewVec3 Cross(const PreviewVec3& a, const PreviewVec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Dot(const PreviewVec3& a, const PreviewVec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float Length(const PreviewVec3& a) { return std::sqrt(Dot(a, a)); }

// Takes a double so that callers can test a value before narrowing it to float.
bool ValidCoordinate(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; }

using QuantisedPoint = std::array<int64_t, 3>;
// Snaps a position to a 1/1024 grid so that nearly equal corners can be compared and sorted
// exactly: 1.5 becomes 1536. Colours take no part, so corners that differ only in colour are the
// same point here.
QuantisedPoint Quantise(const PreviewVertex& v) {
  return {llroundf(v[0] * 1024.0f), llroundf(v[1] * 1024.0f), llroundf(v[2] * 1024.0f)};
}

// A count, offset or index of the document: refused unless a whole number
// that is not negative.
uint64_t Unsigned(const nlohmann::json& object, const std::string& key) { return JsonIntegerAt<uint64_t>(object, key); }

// std::clamp is not meant for NaN, so the colour code tests for finite values before it calls
// this.
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The triangles of every placed model, with the caps each one got.
struct Gathered {
  std::vector<PreviewTriangle> triangles;
  // Counted apart so that the source triangles can still be reported once everything is in one
  // list.
  size_t caps = 0;
};

// Takes only nodes that have both a mesh and the brackwindInstance extra. Each corner goes through
// the node's own matrix and gets the material colour, multiplied by the vertex colour when there
// is one.
Gathered Gather(const GltfModel& track) {
  const nlohmann::json& doc = track.document;
  Gathered out;
  // Averaging a texture reads its whole image, so each material is worked out once per track.
  std::map<uint64_t, std::array<float, 3>> materialColors;
  for (const nlohmann::json& node : doc.at("nodes")) {
    if (!node.contains("mesh") || !node.contains("extras") || !node.at("extras").contains("brackwindInstance")) {
      continue;
    }
    const nlohmann::json& matrixJson = node.at("matrix");
    std::array<double, 16> m{};
    for (size_t k = 0; k < 16; ++k) m[k] = matrixJson.at(k).get<double>();
    // Holds all primitives of one node until capping is done. An edge between two primitives then
    // counts as shared, while a neighbouring model that happens to touch cannot hide this model's
    // holes.
    std::vector<PreviewTriangle> model;
    for (const nlohmann::json& primitive : doc.at("meshes").at(Unsigned(node, "mesh")).at("primitives")) {
      const nlohmann::json& attributes = primitive.at("attributes");
      const PreviewAccessorView positions = ReadPreviewAccessor(track, Unsigned(attributes, "POSITION"), 3);
      const PreviewAccessorView indices = ReadPreviewAccessor(track, Unsigned(primitive, "indices"), 1);
      // ReadPreviewIndex reads four bytes without looking at the component type, so the type has
      // to be settled here. A count that is no multiple of 3 would leave a partial triangle.
      if (indices.componentType != kUnsignedInt || positions.componentType != kFloat || indices.count % 3 != 0) {
        throw PreviewError("Invalid track-preview triangle accessor.");
      }
      const uint64_t material = Unsigned(primitive, "material");
      auto color = materialColors.find(material);
      if (color == materialColors.end()) {
        color = materialColors.emplace(material, ReadPreviewMaterialColors(track, material)).first;
      }
      std::optional<PreviewAccessorView> colors;
      if (attributes.contains("COLOR_0")) colors = ReadPreviewAccessor(track, Unsigned(attributes, "COLOR_0"), 4);
      for (uint64_t t = 0; t < indices.count / 3; ++t) {
        PreviewTriangle triangle;
        for (uint64_t c = 0; c < 3; ++c) {
          // The index reader takes a byte offset, not an element number: corner 1 of triangle 2
          // with a stride of 4 is at (6 + 1) * 4 = 28.
          const uint32_t index = ReadPreviewIndex(indices, (3 * t + c) * indices.stride);
          const double x = ReadPreviewComponent(positions, index, 0), y = ReadPreviewComponent(positions, index, 1),
                       z = ReadPreviewComponent(positions, index, 2);
          PreviewVertex& v = triangle[c];
          for (size_t r = 0; r < 3; ++r) {
            // The matrix is stored by columns, so the translation is in m[12] to m[14] and x is
            // m[0]*x + m[4]*y + m[8]*z + m[12].
            const double value = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
            if (!ValidCoordinate(value)) throw PreviewError("Invalid track-preview coordinate.");
            v[r] = static_cast<float>(value);
          }
          for (size_t k = 0; k < 3; ++k) {
            float channel = color->second[k];
            if (colors) {
              // The material colour is already within 0..1, but a float vertex colour can be of
              // any size or not finite, so the product is tested and clamped again.
              channel *= ReadPreviewComponent(*colors, index, k);
              if (!std::isfinite(channel)) throw PreviewError("Invalid track-preview vertex color.");
              channel = Clamp01(channel);
            }
            v[3 + k] = channel;
          }
        }
        model.push_back(triangle);
      }
    }
    // Must run before the model joins the others, because it treats the list it gets as one whole
    // model.
    out.caps += AddPreviewCaps(model);
    out.triangles.insert(out.triangles.end(), model.begin(), model.end());
  }
  return out;
}

// Centres the track horizontally, puts its lowest point at kGroundLift and scales all axes alike.
// With x in 0..800, y in 0..400 and a lowest z of 10, the scale is 3200 / 800 = 4, x becomes
// -1600..1600, y becomes -800..800 and z = 10 becomes 32.
void Normalise(std::vector<PreviewTriangle>& triangles) {
  // These lie beyond kMaxCoordinate, so the first vertex replaces them; the list must not be
  // empty.
  PreviewVec3 lo = {1e10f, 1e10f, 1e10f}, hi = {-1e10f, -1e10f, -1e10f};
  for (const PreviewTriangle& t : triangles) {
    for (const PreviewVertex& v : t) {
      for (size_t k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], v[k]);
        hi[k] = std::max(hi[k], v[k]);
      }
    }
  }
  const double extent = std::max(double{hi[0]} - lo[0], double{hi[1]} - lo[1]);
  const double scale = 2.0 * kHalfExtent / extent;
  // A track with no horizontal size would divide by zero, and a minute one could overflow the
  // scale.
  if (!(extent > 0) || !std::isfinite(scale)) throw PreviewError("Track preview horizontal extent is invalid.");
  const double cx = (double{hi[0]} + lo[0]) * 0.5, cy = (double{hi[1]} + lo[1]) * 0.5;
  for (PreviewTriangle& t : triangles) {
    for (PreviewVertex& v : t) {
      const double mapped[3] = {(v[0] - cx) * scale, (v[1] - cy) * scale, (v[2] - double{lo[2]}) * scale + kGroundLift};
      for (size_t k = 0; k < 3; ++k) {
        if (!ValidCoordinate(mapped[k])) throw PreviewError("Invalid track-preview coordinate.");
        v[k] = static_cast<float>(mapped[k]);
      }
    }
  }
}

// Hangs a wall of two triangles from each open edge of an upward-facing triangle down to height 0.
// Needs normalised triangles, whose vertices all lie above that height.
size_t AddSkirts(std::vector<PreviewTriangle>& triangles) {
  size_t added = 0;
  // The edges hold copies of their corners, so appending to the list inside the loop leaves them
  // intact.
  for (const PreviewEdge& edge : CollectPreviewEdges(triangles)) {
    if (edge.triangles != 1 || !edge.upward || std::max(edge.a[2], edge.b[2]) < 1.0f) continue;
    auto foot = [](PreviewVertex v) {
      v[2] = 0;
      for (size_t k = 3; k < 6; ++k) v[k] *= kSkirtShade;
      return v;
    };
    const PreviewVertex a2 = foot(edge.a), b2 = foot(edge.b);
    // The wall runs the shared edge from b to a, against the triangle above it, which keeps the
    // winding consistent across the fold.
    triangles.push_back({edge.a, b2, edge.b});
    triangles.push_back({edge.a, a2, b2});
    added += 2;
  }
  return added;
}

// Three indices make a triangle.
struct Welded {
  std::vector<PreviewVertex> vertices;
  std::vector<uint32_t> indices;
};

// Collisions cost only time, since the map still compares all six words. The last shift folds high
// bits into the low ones.
struct VertexBitsHash {
  size_t operator()(const std::array<uint32_t, 6>& bits) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint32_t b : bits) h = (h ^ b) * 0x100000001B3ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// Corners whose six floats are equal share one vertex, in first-seen order.
Welded Weld(const std::vector<PreviewTriangle>& triangles) {
  Welded out;
  std::unordered_map<std::array<uint32_t, 6>, uint32_t, VertexBitsHash> seen;
  seen.reserve(triangles.size() * 2);
  out.indices.reserve(triangles.size() * 3);
  for (const PreviewTriangle& t : triangles) {
    for (const PreviewVertex& v : t) {
      std::array<uint32_t, 6> bits;
      // Adding 0 turns -0 into +0, which compares equal to it.
      for (size_t k = 0; k < 6; ++k) bits[k] = std::bit_cast<uint32_t>(v[k] + 0.0f);
      // The size before insertion is the index a new vertex will get; for a known corner emplace
      // changes nothing and returns the earlier index. Two triangles sharing an edge of equal
      // colours give 4 vertices and 6 indices, but with different colours they give 6 vertices.
      const auto [it, added] = seen.emplace(bits, static_cast<uint32_t>(out.vertices.size()));
      if (added) out.vertices.push_back(v);
      out.indices.push_back(it->second);
    }
  }
  return out;
}

// Simplifies to at most `target` indices. The first pass keeps within the
// error bound; the simplifier can stop above the target when colour seams
// and small separate pieces hold it, so a second pass lifts the bound
// (without pruning, which would then remove every separate piece) and a
// last one clusters what is left.
std::vector<uint32_t> Simplify(const Welded& mesh, size_t target) {
  // Weight of each colour channel against the position error, so that colour borders resist being
  // collapsed.
  const float weights[3] = {0.6f, 0.6f, 0.6f};
  // Colours start three floats into the same vertex, hence positions + 3 with the same stride.
  // front() needs at least one vertex, which the caller's test for empty geometry provides.
  const float* positions = mesh.vertices.front().data();
  std::vector<uint32_t> result(mesh.indices.size());
  // The error bound is relative to the mesh's size: 0.015 of a mesh 3200 units across is 48 units.
  size_t count = meshopt_simplifyWithAttributes(result.data(), mesh.indices.data(), mesh.indices.size(), positions,
                                                mesh.vertices.size(), sizeof(PreviewVertex), positions + 3,
                                                sizeof(PreviewVertex), weights, 3, nullptr, target, 0.015f,
                                                meshopt_SimplifyPrune, nullptr);
  if (count > target) {
    // Each further pass reads from a copy because it writes to result, which keeps its full first
    // size until the end and so has room for any output.
    const std::vector<uint32_t> source(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(count));
    count = meshopt_simplifyWithAttributes(result.data(), source.data(), source.size(), positions,
                                           mesh.vertices.size(), sizeof(PreviewVertex), positions + 3,
                                           sizeof(PreviewVertex), weights, 3, nullptr, target, 1.0f, 0, nullptr);
  }
  // Each round that still ends above the target asks for three quarters of the last goal, rounded
  // down to whole triangles: 3600, 2700, 2025, 1518, 1137. A goal of 3 is followed by 0, which
  // ends the loop.
  for (size_t goal = target; count > target && goal >= 3; goal = goal * 3 / 4 / 3 * 3) {
    const std::vector<uint32_t> source(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(count));
    count = meshopt_simplifySloppy(result.data(), source.data(), source.size(), positions, mesh.vertices.size(),
                                   sizeof(PreviewVertex), goal, 1.0f, nullptr);
  }
  // Should the passes still leave too much, the surplus is cut off. The target is a multiple of 3,
  // so the cut falls between triangles.
  result.resize(std::min(count, target));
  return result;
}

// Shifting the bits out lowest first gives the little-endian order glTF asks for on any host.
void PutFloat(std::vector<uint8_t>& out, float v) {
  const auto bits = std::bit_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(bits >> (8 * k)));
}

}  // namespace

// Checks the whole accessor once and returns a view that points into track.buffer, so it must not
// outlive that buffer or a change of its size. The caller states the number of components, from
// which the element size follows.
PreviewAccessorView ReadPreviewAccessor(const GltfModel& track, uint64_t index, uint64_t components) {
  const nlohmann::json& doc = track.document;
  const nlohmann::json& accessor = doc.at("accessors").at(index);
  const nlohmann::json& view = doc.at("bufferViews").at(Unsigned(accessor, "bufferView"));
  PreviewAccessorView out;
  out.componentType = JsonIntegerAt<int>(accessor, "componentType");
  if (out.componentType != kUnsignedByte && out.componentType != kUnsignedInt && out.componentType != kFloat) {
    throw PreviewError("Unsupported track-preview component type.");
  }
  const uint64_t elementSize = components * (out.componentType == kUnsignedByte ? 1 : 4);
  out.stride = view.contains("byteStride") ? Unsigned(view, "byteStride") : elementSize;
  const uint64_t viewOffset = view.contains("byteOffset") ? Unsigned(view, "byteOffset") : 0;
  const uint64_t accessorOffset = accessor.contains("byteOffset") ? Unsigned(accessor, "byteOffset") : 0;
  const uint64_t viewLength = Unsigned(view, "byteLength");
  out.count = Unsigned(accessor, "count");
  // Requiring a stride of at least one non-empty element also rules out a division by zero below.
  bool fits = out.stride >= elementSize && elementSize > 0 && Fits(viewOffset, viewLength, track.buffer.size()) &&
              accessorOffset <= viewLength;
  if (fits && out.count != 0) {
    const uint64_t remaining = viewLength - accessorOffset;
    // The last element needs only its own bytes, not a full stride. With 40 bytes left, elements
    // of 12 and a stride of 28, (40 - 12) / 28 = 1, so two elements fit. Dividing avoids the
    // overflow that count * stride could have, and a count of 0 is kept out because count - 1
    // would wrap.
    fits = remaining >= elementSize && (remaining - elementSize) / out.stride >= out.count - 1;
  }
  if (!fits) throw PreviewError("Invalid track-preview accessor bounds.");
  out.data = track.buffer.data() + viewOffset + accessorOffset;
  out.available = viewLength - accessorOffset;
  return out;
}

// Returns bytes as fractions of 255, floats as they are, and 32-bit integers converted by value.
float ReadPreviewComponent(const PreviewAccessorView& view, uint64_t element, uint64_t component) {
  if (element >= view.count) throw PreviewError("Track-preview vertex index exceeds its accessor.");
  const bool bytes = view.componentType == kUnsignedByte;
  const uint64_t at = element * view.stride + component * (bytes ? 1 : 4);
  // The accessor was checked for the width it was opened with; this covers the component asked for
  // now.
  if (!Fits(at, bytes ? 1 : 4, view.available)) throw PreviewError("Track-preview accessor exceeds its buffer.");
  if (bytes) return static_cast<float>(view.data[at]) / 255.0f;
  uint32_t bits;
  // Copied rather than cast, since the offset need not be a multiple of 4.
  std::memcpy(&bits, view.data + at, 4);
  return view.componentType == kFloat ? std::bit_cast<float>(bits) : static_cast<float>(bits);
}

uint32_t ReadPreviewIndex(const PreviewAccessorView& view, uint64_t byteOffset) {
  if (!Fits(byteOffset, 4, view.available)) throw PreviewError("Track-preview accessor exceeds its buffer.");
  uint32_t value;
  std::memcpy(&value, view.data + byteOffset, 4);
  return value;
}

// Gives one flat colour for a material: the average of its texture weighted by alpha, times the
// base colour factor. Without a texture, or with a fully transparent one, the average is taken as
// white.
std::array<float, 3> ReadPreviewMaterialColors(const GltfModel& track, uint64_t index) {
  const nlohmann::json& doc = track.document;
  const nlohmann::json& pbr = doc.at("materials").at(index).at("pbrMetallicRoughness");
  std::array<double, 3> color = {1, 1, 1};
  if (pbr.contains("baseColorTexture")) {
    const uint64_t texture = Unsigned(pbr.at("baseColorTexture"), "index");
    const uint64_t source = Unsigned(doc.at("textures").at(texture), "source");
    if (source >= track.images.size()) throw PreviewError("Track-preview image index exceeds the track's images.");
    const std::vector<uint8_t>& pixels = track.images[source].pixels;
    if (pixels.size() > 3) {
      std::array<uint64_t, 3> sums{};
      uint64_t alpha = 0;
      for (size_t p = 0; p + 4 <= pixels.size(); p += 4) {
        // Weighting by alpha keeps the hidden colour of transparent pixels out. An opaque red
        // pixel beside a fully transparent blue one gives 65025 / (255 * 255) = 1 for red and 0
        // for blue.
        for (size_t k = 0; k < 3; ++k) sums[k] += uint64_t{pixels[p + k]} * pixels[p + 3];
        alpha += pixels[p + 3];
      }
      if (alpha > 0) {
        for (size_t k = 0; k < 3; ++k) color[k] = static_cast<double>(sums[k]) / (255.0 * static_cast<double>(alpha));
      }
    }
  }
  if (pbr.contains("baseColorFactor")) {
    const nlohmann::json& factor = pbr.at("baseColorFactor");
    for (size_t k = 0; k < 3; ++k) color[k] *= factor.at(k).get<double>();
  }
  std::array<float, 3> out;
  for (size_t k = 0; k < 3; ++k) {
    if (!std::isfinite(color[k])) throw PreviewError("Invalid track-preview material color.");
    out[k] = Clamp01(static_cast<float>(color[k]));
  }
  return out;
}

// Neighbouring triangles usually run a shared edge in opposite directions, so the ends are put in
// order to give both the same key. An edge met once is open, which is what caps and skirts look
// for.
std::vector<PreviewEdge> CollectPreviewEdges(std::span<const PreviewTriangle> triangles) {
  // Sorting the meetings by key, then by the order they happened in, gives
  // each edge's count and its last triangle without a tree of edges.
  struct Meeting {
    PreviewEdgeKey key;
    uint32_t triangle;
    uint8_t start;  // corner the edge starts at
    bool upward;
  };
  std::vector<Meeting> meetings;
  meetings.reserve(triangles.size() * 3);
  for (size_t t = 0; t < triangles.size(); ++t) {
    const PreviewTriangle& tri = triangles[t];
    const PreviewVec3 n = Cross(Sub(Position(tri[1]), Position(tri[0])), Sub(Position(tri[2]), Position(tri[0])));
    // True when the normal is within about 70 degrees of straight up. A triangle without area has
    // a zero normal and fails the strict comparison.
    const bool upward = n[2] > 0.35f * Length(n);
    for (uint8_t c = 0; c < 3; ++c) {
      const QuantisedPoint p = Quantise(tri[c]), q = Quantise(tri[(c + 1) % 3]);
      // An edge whose ends fall on one grid point has no direction and would only add a false open
      // edge.
      if (p == q) continue;
      const auto& [lo, hi] = std::minmax(p, q);
      meetings.push_back({{lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]}, static_cast<uint32_t>(t), c, upward});
    }
  }
  std::sort(meetings.begin(), meetings.end(), [](const Meeting& a, const Meeting& b) {
    for (size_t k = 0; k < 6; ++k) {
      if (a.key[k] != b.key[k]) return a.key[k] < b.key[k];
    }
    // One triangle can meet an edge twice when two of its corners share a grid point, so the
    // starting corner settles the order.
    return a.triangle != b.triangle ? a.triangle < b.triangle : a.start < b.start;
  });
  std::vector<PreviewEdge> edges;
  edges.reserve(meetings.size() / 2 + 1);
  for (size_t i = 0; i < meetings.size();) {
    size_t j = i + 1;
    while (j < meetings.size() && meetings[j].key == meetings[i].key) ++j;
    const Meeting& last = meetings[j - 1];
    const PreviewTriangle& tri = triangles[last.triangle];
    // The run is sorted by triangle, so its last entry supplies the winding, the unrounded corners
    // and the upward flag.
    edges.push_back({last.key, tri[last.start], tri[(last.start + 1u) % 3u], static_cast<uint32_t>(j - i), last.upward});
    i = j;
  }
  return edges;
}

// Links the ends of open edges, walks the links into closed loops and fills a loop only if it is
// planar, convex and not the border of a flat model. Loops that fail a test are left as they are.
size_t AddPreviewCaps(std::vector<PreviewTriangle>& triangles) {
  struct Point {
    std::vector<PreviewVertex> neighbours;
    bool visited = false;
  };
  std::map<QuantisedPoint, Point> points;
  for (const PreviewEdge& edge : CollectPreviewEdges(triangles)) {
    if (edge.triangles != 1) continue;
    points[Quantise(edge.a)].neighbours.push_back(edge.b);
    points[Quantise(edge.b)].neighbours.push_back(edge.a);
  }
  size_t added = 0;
  size_t witness = 0;  // a corner found off the plane of an earlier loop
  for (auto& [start, first] : points) {
    // A simple border point has exactly two neighbours; where several borders meet the way on is
    // ambiguous. The visited mark stops a loop from being capped again from another of its
    // corners.
    if (first.neighbours.size() != 2 || first.visited) continue;
    std::vector<PreviewVertex> loop;
    QuantisedPoint current = start, previous = start;
    bool closed = false;
    for (size_t step = 0; step < kMaxLoopSteps; ++step) {
      // Every neighbour was itself entered as a point above, so this finds an entry and never adds
      // one to the map being iterated.
      Point& here = points[current];
      if (here.neighbours.size() != 2) break;
      here.visited = true;
      const PreviewVertex* next = nullptr;
      for (const PreviewVertex& n : here.neighbours) {
        // Goes on to the neighbour it did not come from. On the first step previous is the start
        // itself, so the first neighbour is taken.
        if (Quantise(n) != previous) {
          next = &n;
          break;
        }
      }
      if (!next) break;
      // The start is added last, when the walk returns to it: a square A, B, C, D walked from A
      // gives B, C, D, A.
      loop.push_back(*next);
      previous = current;
      current = Quantise(*next);
      if (current == start) {
        closed = true;
        break;
      }
    }
    if (!closed || loop.size() < 3) continue;

    const PreviewVec3 origin = Position(loop[0]);
    PreviewVec3 normal{};
    float best = -1;
    for (size_t j = 2; j < loop.size(); ++j) {
      const PreviewVec3 c = Cross(Sub(Position(loop[j - 1]), origin), Sub(Position(loop[j]), origin));
      // Takes the largest cross product from the first corner, since nearly collinear corners
      // would give an unreliable normal.
      if (Dot(c, c) > best) {
        best = Dot(c, c);
        normal = c;
      }
    }
    const float length = Length(normal);
    if (length < 0.001f) continue;
    for (float& c : normal) c /= length;
    auto offPlane = [&](const PreviewVertex& v) { return std::fabs(Dot(Sub(Position(v), origin), normal)); };
    if (std::any_of(loop.begin(), loop.end(), [&](const auto& v) { return offPlane(v) > kPlaneTolerance; })) continue;
    // A flat model's border is a planar loop too, but it is no hole. The
    // search starts at the vertex that showed the last plane was no flat
    // model's: a model of many small loops in one plane then costs one
    // search, not one a loop.
    const size_t corners = 3 * triangles.size();
    bool flat = true;
    for (size_t k = 0; k < corners && flat; ++k) {
      // Wraps round so that all corners are tried whatever the start; corner 7 is corner 1 of
      // triangle 2. The witness stays a valid position because triangles are only ever appended.
      const size_t at = (witness + k) % corners;
      if (!(offPlane(triangles[at / 3][at % 3]) < kPlaneTolerance)) {
        flat = false;
        witness = at;
      }
    }
    if (flat) continue;
    bool convex = true;
    int sign = 0;
    const size_t n = loop.size();
    for (size_t k = 0; k < n && convex; ++k) {
      const PreviewVec3 a = Position(loop[k]), b = Position(loop[(k + 1) % n]), c = Position(loop[(k + 2) % n]);
      const float turn = Dot(Cross(Sub(b, a), Sub(c, b)), normal);
      // A nearly straight corner says nothing about the turning direction, so it neither sets nor
      // contradicts the sign.
      if (std::fabs(turn) <= 0.001f) continue;
      const int s = turn > 0 ? 1 : -1;
      if (sign != 0 && s != sign) convex = false;
      sign = s;
    }
    if (!convex) continue;
    // A fan from the first corner covers a convex loop of n corners with n - 2 triangles: B, C, D,
    // A gives (B, D, C) and (B, A, D).
    for (size_t k = 2; k < n; ++k) triangles.push_back({loop[0], loop[k], loop[k - 1]});
    added += n - 2;
  }
  return added;
}

std::expected<GltfModel, std::string> BuildTrackPreview(const GltfModel& track, std::string_view bufferName) {
  try {
    Gathered gathered = Gather(track);
    std::vector<PreviewTriangle>& triangles = gathered.triangles;
    if (triangles.empty()) return std::unexpected("Track preview geometry is empty.");
    Normalise(triangles);
    const size_t skirts = AddSkirts(triangles);
    const Welded welded = Weld(triangles);
    // Both values are multiples of 3, and a mesh below the limit keeps its own size as target.
    const size_t target = std::min(welded.indices.size(), 3 * kPreviewMaxTriangles);
    const std::vector<uint32_t> simplified = Simplify(welded, target);
    if (simplified.empty()) return std::unexpected("Track-preview simplification removed every triangle.");

    const size_t corners = simplified.size() / 3 * 3;
    // Every corner is written once raised and once flat. Corners are not shared between triangles,
    // because each triangle has its own normal.
    const size_t vertexCount = 2 * corners;
    std::vector<uint8_t> buffer;
    // Each vertex takes 28 bytes (12 position, 12 normal, 4 colour) plus 4 for its index, so 1200
    // triangles need 7200 * 32 = 230,400 bytes.
    buffer.reserve(32 * vertexCount);
    PreviewVec3 lo = {INFINITY, INFINITY, INFINITY}, hi = {-INFINITY, -INFINITY, -INFINITY};
    // The order and sizes here must match the stride and byte offsets given in the document's
    // accessors.
    auto putVertex = [&](const PreviewVec3& p, const PreviewVec3& n, std::array<uint8_t, 4> rgba) {
      for (float v : p) PutFloat(buffer, v);
      for (float v : n) PutFloat(buffer, v);
      buffer.insert(buffer.end(), rgba.begin(), rgba.end());
    };
    for (size_t t = 0; t < corners; t += 3) {
      const PreviewVertex* corner[3] = {&welded.vertices[simplified[t]], &welded.vertices[simplified[t + 1]],
                                        &welded.vertices[simplified[t + 2]]};
      PreviewVec3 normal = Cross(Sub(Position(*corner[1]), Position(*corner[0])),
                          Sub(Position(*corner[2]), Position(*corner[0])));
      const float length = Length(normal);
      // A degenerate triangle still needs a unit normal in glTF.
      if (length > 0) {
        for (float& c : normal) c /= length;
      } else {
        normal = {0, 0, 1};
      }
      for (const PreviewVertex* v : corner) {
        for (size_t k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], (*v)[k]);
          hi[k] = std::max(hi[k], (*v)[k]);
        }
        std::array<uint8_t, 4> rgba = {0, 0, 0, 255};
        // Rounds to the nearest byte: the foot of a skirt under a white edge has 0.65 * 255 =
        // 165.75 and is stored as 166.
        for (size_t k = 0; k < 3; ++k) rgba[k] = static_cast<uint8_t>(lroundf(Clamp01((*v)[3 + k]) * 255.0f));
        putVertex({(*v)[0], (*v)[1], (*v)[2] + kRaise}, normal, rgba);
      }
      for (const PreviewVertex* v : corner) {
        putVertex({(*v)[0], (*v)[1], kFlatHeight}, {0, 0, 1}, {kFlatGrey, kFlatGrey, kFlatGrey, 255});
      }
    }
    for (uint32_t i = 0; i < vertexCount; ++i) {
      for (int k = 0; k < 4; ++k) buffer.push_back(static_cast<uint8_t>(i >> (8 * k)));
    }

    nlohmann::json doc;
    doc["asset"] = {{"version", "2.0"}, {"generator", "Brackwind track preview"}};
    doc["scene"] = 0;
    doc["scenes"] = {{{"nodes", {0}}}};
    // A quarter turn about x that maps (x, y, z) to (x, z, -y), from the z-up data to glTF's y-up
    // space.
    doc["nodes"] = {{{"mesh", 0}, {"rotation", {-0.70710677f, 0, 0, 0.70710677f}}}};
    doc["meshes"] = {{{"primitives",
                       {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"COLOR_0", 2}}},
                         {"indices", 3},
                         {"material", 0}}}}}};
    doc["materials"] = {{{"doubleSided", true}, {"pbrMetallicRoughness", {{"metallicFactor", 0}, {"roughnessFactor", 1}}}}};
    doc["buffers"] = {{{"uri", std::string(bufferName)}, {"byteLength", 32 * vertexCount}}};
    doc["bufferViews"] = {
        {{"buffer", 0}, {"byteLength", 28 * vertexCount}, {"byteStride", 28}, {"target", 34962}},
        {{"buffer", 0}, {"byteOffset", 28 * vertexCount}, {"byteLength", 4 * vertexCount}, {"target", 34963}}};
    // glTF requires bounds for positions. The lowest z is that of the flat copy and the highest is
    // that of the raised one, hence kRaise on the maximum alone.
    doc["accessors"] = {
        {{"bufferView", 0},
         {"byteOffset", 0},
         {"componentType", kFloat},
         {"count", vertexCount},
         {"type", "VEC3"},
         {"min", {lo[0], lo[1], kFlatHeight}},
         {"max", {hi[0], hi[1], hi[2] + kRaise}}},
        {{"bufferView", 0}, {"byteOffset", 12}, {"componentType", kFloat}, {"count", vertexCount}, {"type", "VEC3"}},
        {{"bufferView", 0},
         {"byteOffset", 24},
         {"componentType", kUnsignedByte},
         {"count", vertexCount},
         {"type", "VEC4"},
         {"normalized", true}},
        {{"bufferView", 1}, {"componentType", kUnsignedInt}, {"count", vertexCount}, {"type", "SCALAR"}}};
    const size_t caps = gathered.caps;
    // Counts from before simplification, with the added triangles taken off: 5000 in all with 300
    // skirts and 50 caps report 4650. The last member counts only one of the two written copies.
    doc["extras"]["brackwindPreview"] = {{"sourceTriangles", triangles.size() - skirts - caps},
                                         {"capTriangles", caps},
                                         {"skirtTriangles", skirts},
                                         {"triangles", corners / 3}};
    GltfModel preview;
    preview.document = std::move(doc);
    preview.buffer = std::move(buffer);
    return preview;
  } catch (const std::exception& e) {
    // The preview's own errors and the JSON library's both derive from std::exception, so
    // malformed documents end here too.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace brackwind
