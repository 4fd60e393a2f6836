#pragma once
// Builds the small preview model that the track menu shows: the placed
// models of a converted track as one coloured mesh with capped holes and
// skirts, normalised, welded, simplified to at most 1,200 triangles and
// written twice (raised in colour, flat in grey).
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model_types.h"

namespace brackwind {

// Simplified triangles a preview keeps at most (written twice).
inline constexpr size_t kPreviewMaxTriangles = 1200;

// x, y, z, r, g, b; colours in 0..1.
using PreviewVertex = std::array<float, 6>;
using PreviewTriangle = std::array<PreviewVertex, 3>;

// An accessor's data as the preview reads it.
struct PreviewAccessorView {
  const uint8_t* data = nullptr;  // the accessor's first byte in the buffer
  uint64_t available = 0;         // bytes from data to the end of the view
  uint64_t count = 0;
  uint64_t stride = 0;
  int componentType = 0;
};

// An edge quantised to 1/1024: the smaller endpoint first.
using PreviewEdgeKey = std::array<int64_t, 6>;

struct PreviewEdge {
  PreviewEdgeKey key{};
  PreviewVertex a{}, b{};  // in the winding of the last triangle that met the edge
  uint32_t triangles = 0;
  bool upward = false;  // of the last triangle that met the edge
};

std::expected<GltfModel, std::string> BuildTrackPreview(const GltfModel& track, std::string_view bufferName);

// Throws std::runtime_error with the preview's error sentence (and the JSON
// library's exceptions for members that are missing or of the wrong type).
PreviewAccessorView ReadPreviewAccessor(const GltfModel& track, uint64_t accessor, uint64_t components);
float ReadPreviewComponent(const PreviewAccessorView& view, uint64_t element, uint64_t component);
uint32_t ReadPreviewIndex(const PreviewAccessorView& view, uint64_t byteOffset);
std::array<float, 3> ReadPreviewMaterialColors(const GltfModel& track, uint64_t material);

// The distinct edges of the triangles, in key order.
std::vector<PreviewEdge> CollectPreviewEdges(std::span<const PreviewTriangle> triangles);
// Closes the planar convex holes of one placed model with triangle fans;
// returns the number of triangles appended.
size_t AddPreviewCaps(std::vector<PreviewTriangle>& triangles);

}  // namespace brackwind
