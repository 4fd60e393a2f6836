/*
 * Converts 2-D quads and their style into the vertices, matrix and material of the scene shaders,
 * and keeps quads in a GPU buffer between frames. Append only converts and stages a quad in CPU
 * memory. Upload sorts the staged quads by slot, packs them into a transfer buffer and records one
 * copy for each run that PlanQuadUploads finds. The copies take effect once the caller submits the
 * command buffer.
 */
#include "render/flat_draws.h"

#include <algorithm>
#include <cstring>

#include "render/gpu_texture.h"
#include "render/gpu_window.h"
#include "render/scene_model.h"

namespace brackwind {

SceneVertex ToSceneVertex(const FlatVertex& v) {
  SceneVertex out{};
  out.position[0] = v.x;
  out.position[1] = v.y;
  out.position[2] = v.depth;
  out.texCoord[0] = v.u;
  out.texCoord[1] = v.v;
  std::memcpy(out.colour, v.colour, 4);
  return out;
}

void AppendFlatRectangle(std::vector<FlatVertex>& quads, float x0, float y0, float x1, float y1,
                         const std::array<uint8_t, 4>& colour) {
  // Texture coordinates and depth keep FlatVertex's default of 0.
  const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (const auto& corner : corners) {
    FlatVertex v;
    v.x = corner[0];
    v.y = corner[1];
    std::copy(colour.begin(), colour.end(), v.colour);
    quads.push_back(v);
  }
}

std::array<float, 16> FlatTransform(const float matrix[16], const RendererSettings& settings, float aspect) {
  std::array<float, 16> m;
  std::copy(matrix, matrix + 16, m.begin());
  // These four elements are the row that yields w; 0, 0, 0, 1 leaves w at 1. The comparison is
  // exact, so the slightest perspective term keeps the matrix as it is.
  const bool affine = m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
  if (!settings.freeCamera || !affine) {
    return m;
  }
  // The plane is scaled by its own distance, so that with an identity view it fills the screen as
  // before: at aspect 1.5, x = 0.5 becomes 217.5, then 145 after the perspective, and 145 / 290 is
  // 0.5 again. The zero third column drops the incoming z, so the whole draw lies at one depth.
  const float d = 290.0f;
  const std::array<float, 16> plane{aspect * d, 0, 0, 0, 0, d, 0, 0, 0, 0, 0, 0, 0, 0, -d, 1};
  const std::array<float, 16> perspective{1.0f / aspect, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.00001f, -1, 0, 0, -1.00001f, 0};
  return MultiplyMatrix4(perspective, MultiplyMatrix4(settings.view, MultiplyMatrix4(plane, m)));
}

MaterialBlock FlatMaterial(const FlatStyle& style) {
  MaterialBlock m{};
  m.flags[0] = style.alphaCutoff;
  m.flags[1] = 0.0f;
  m.flags[2] = style.texture != nullptr ? 1.0f : 0.0f;
  // Tells the shader whether a texture is bound, as a null one stands for white.
  m.flags[3] = (style.combineHigh != 0 || style.combineLow != 0) ? 1.0f : 0.0f;
  // Two zero combine words mean that no combiner is set.
  m.lightDirection[2] = 1.0f;
  m.combine[0] = style.combineHigh;
  m.combine[1] = style.combineLow;
  m.combine[2] = style.twoCycle ? 1u : 0u;
  m.combine[3] = (style.texture != nullptr && style.texture->ThreePoint() ? kCombineThreePoint0 : 0u) |
                 (style.texture1 != nullptr && style.texture1->ThreePoint() ? kCombineThreePoint1 : 0u) |
                 (style.dithered ? kCombineDither : 0u);
  std::copy(style.prim.begin(), style.prim.end(), m.prim);
  std::copy(style.env.begin(), style.env.end(), m.env);
  std::fill(std::begin(m.ambient), std::end(m.ambient), 1.0f);
  m.directional[3] = 1.0f;
  std::copy(style.texel1Transform.begin(), style.texel1Transform.end(), m.texel1Transform);
  return m;
}

// A repeated slot starts a new run, as it does not follow the last one: slots 3, 4, 4, 5 give {0,
// 3, 2} and {2, 4, 2}, so the second content of slot 4 gets a copy of its own.
std::vector<QuadUploadRun> PlanQuadUploads(std::span<const uint32_t> sortedSlots) {
  std::vector<QuadUploadRun> runs;
  for (size_t i = 0; i < sortedSlots.size(); ++i) {
    if (!runs.empty()) {
      QuadUploadRun& last = runs.back();
      if (static_cast<uint64_t>(sortedSlots[i]) == static_cast<uint64_t>(last.firstSlot) + last.count) {
        ++last.count;
        continue;
      }
    }
    runs.push_back({i, sortedSlots[i], 1});
  }
  return runs;
}

// Takes over vertexBuffer, which the destructor releases; the device must outlive this object.
QuadSlots::QuadSlots(SDL_GPUDevice* device, SDL_GPUBuffer* vertexBuffer, uint64_t slotCount)
    : device_(device), vertexBuffer_(vertexBuffer), slotCount_(slotCount) {}

QuadSlots::~QuadSlots() {
  if (vertexBuffer_ != nullptr) {
    GpuWindow::ReleaseGpuBuffer(device_, vertexBuffer_);
  }
  if (transfer_ != nullptr) {
    GpuWindow::ReleaseTransferBuffer(device_, transfer_);
  }
}

// Staging a slot twice keeps both entries; Upload settles which one lasts.
bool QuadSlots::Append(int32_t slot, const FlatVertex quad[4]) {
  if (slot < 0 || static_cast<uint64_t>(slot) >= slotCount_) {
    return false;
  }
  Staged entry{static_cast<uint32_t>(slot), {}};
  for (size_t i = 0; i < 4; ++i) {
    entry.vertices[i] = ToSceneVertex(quad[i]);
  }
  staged_.push_back(entry);
  return true;
}

bool QuadSlots::Upload(SDL_GPUCommandBuffer* commands) {
  // With nothing staged, lastRuns_ still describes the upload before.
  if (staged_.empty()) {
    return true;
  }
  // Stable: later contents of one slot are uploaded after earlier ones.
  std::stable_sort(staged_.begin(), staged_.end(), [](const Staged& a, const Staged& b) { return a.slot < b.slot; });
  // SDL takes 32-bit sizes and offsets; this limit keeps the casts of the source offsets and run
  // sizes below from cutting anything off.
  const uint64_t needed = staged_.size() * uint64_t{kQuadBytes};
  if (needed > UINT32_MAX) {
    SDL_SetError("too many staged quads");
    return false;
  }
  if (transfer_ == nullptr || transferCapacity_ < needed) {
    // At least doubles, so that slowly growing batches seldom reallocate: with room for 10 quads,
    // a need for 11 makes room for 20. The first buffer is exactly as large as needed.
    const uint64_t capacity = std::min<uint64_t>(std::max(needed, transferCapacity_ * 2), UINT32_MAX);
    SDL_GPUTransferBufferCreateInfo info{};
    info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
    info.size = static_cast<Uint32>(capacity);
    // Made before the old one is released, so a failure leaves the old buffer and its capacity in
    // use.
    SDL_GPUTransferBuffer* made = GpuWindow::CreateTransferBuffer(device_, info);
    if (made == nullptr) {
      return false;
    }
    if (transfer_ != nullptr) {
      GpuWindow::ReleaseTransferBuffer(device_, transfer_);
    }
    transfer_ = made;
    transferCapacity_ = capacity;
  }
  // Cycling (true) gives fresh memory when an earlier frame's copy still reads the buffer. The old
  // contents are then lost, which is harmless as the loop writes every byte that is copied.
  auto* mapped = static_cast<SceneVertex*>(SDL_MapGPUTransferBuffer(device_, transfer_, true));
  if (mapped == nullptr) {
    return false;
  }
  std::vector<uint32_t> slots;
  slots.reserve(staged_.size());
  for (size_t i = 0; i < staged_.size(); ++i) {
    std::memcpy(mapped + i * 4, staged_[i].vertices.data(), kQuadBytes);
    slots.push_back(staged_[i].slot);
  }
  SDL_UnmapGPUTransferBuffer(device_, transfer_);

  lastRuns_ = PlanQuadUploads(slots);
  SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
  for (const QuadUploadRun& run : lastRuns_) {
    SDL_GPUTransferBufferLocation from{transfer_, static_cast<Uint32>(run.firstEntry * kQuadBytes)};
    SDL_GPUBufferRegion to{vertexBuffer_, static_cast<Uint32>(uint64_t{run.firstSlot} * kQuadBytes),
                           static_cast<Uint32>(run.count * kQuadBytes)};
    // No cycling here: the slots outside this run must keep their contents.
    SDL_UploadToGPUBuffer(copy, &from, &to, false);
  }
  SDL_EndGPUCopyPass(copy);
  // Cleared only once the copies are recorded. After an early return the quads stay staged, and
  // later ones are appended behind them, so the stable sort still puts the newest content of a
  // slot last.
  staged_.clear();
  return true;
}

}  // namespace brackwind
