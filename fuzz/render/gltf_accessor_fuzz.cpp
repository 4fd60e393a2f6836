// The document upload's reading of accessors, meshes, materials and
// animations, and the node walk of scene models. Input: the glTF JSON text
// (views already rebased onto one buffer), a zero byte, then the buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <nlohmann/json.hpp>

#include "render/render_document.h"
#include "render/scene_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const auto split = std::find(input.begin(), input.end(), uint8_t{0});
  const auto json = nlohmann::json::parse(input.begin(), split, nullptr, false);
  if (json.is_discarded()) return 0;
  const std::span<const uint8_t> bytes =
      split == input.end() ? std::span<const uint8_t>() : std::span<const uint8_t>(split + 1, input.end());
  const auto geometry = brackwind::ReadDocumentGeometry(json, bytes);
  if (!geometry) return 0;
  brackwind::RenderDocument document(nullptr);
  for (const auto& mesh : geometry->meshes) {
    for (const auto& primitive : mesh.primitives) {
      // Every index names a vertex of its own vertex array.
      const auto& vertices = geometry->vertexArrays.at(primitive.vertexArray);
      for (uint32_t index : geometry->indexArrays.at(primitive.indexArray)) {
        if (index >= vertices.size()) __builtin_trap();
      }
    }
    if (mesh.targetArray &&
        geometry->targetArrays.at(*mesh.targetArray).size() != size_t{mesh.targetCount} * mesh.targetVertexCount * 8) {
      __builtin_trap();
    }
    document.meshes.emplace_back();
  }
  document.positionSets = geometry->positionSets;
  document.meshPositionSets = geometry->meshPositionSets;
  for (const char* member : {"nodes", "scene", "scenes"}) {
    if (json.is_object() && json.contains(member)) document.json[member] = json[member];
  }
  // Every pose of an animation names targets of a mesh: the reader bounds
  // the first target by the targets its meshes hold.
  uint32_t targets = 0;
  for (const auto& mesh : geometry->meshes) targets = std::max(targets, mesh.targetCount);
  for (const auto& animation : geometry->vertexAnimations) {
    for (const float time : {-1.0f, 0.0f, 0.5f, 1e30f}) {
      if (const auto pose = brackwind::SampleVertexAnimation(animation, time)) {
        if (pose->first < 0 || pose->second < 0 || static_cast<uint32_t>(pose->second) >= targets) __builtin_trap();
      }
    }
  }
  brackwind::ModelOptions options;
  const auto walked = brackwind::WalkModelNodes(document, options);
  if (walked) {
    for (const auto& node : walked->nodes) {
      if (node.mesh >= document.meshes.size()) __builtin_trap();
      if (node.instanceIndex < -1) __builtin_trap();
    }
  }
  return 0;
}
