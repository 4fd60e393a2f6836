#pragma once
// Small GPU resources of the scene renderer: sampled RGBA8 textures that can
// be rewritten, one-shot upload batches, and per-vertex displacement of a
// damaged car. Everything is made and released through the window's
// accounted functions, so the memory table sees it.
#include <SDL3/SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace brackwind {

// The texture-coordinate rectangle [u0, u1] x [v0, v1] outside which every
// sample of a texture has alpha 0: a quad that shows the whole texture and
// multiplies its alpha by the texels' may be shrunk to it without changing a
// pixel. Empty (u0 >= u1 or v0 >= v1) when no texel has alpha.
struct TexelBounds {
  float u0 = 0.0f;
  float v0 = 0.0f;
  float u1 = 1.0f;
  float v1 = 1.0f;
  bool Empty() const { return !(u0 < u1) || !(v0 < v1); }
  bool operator==(const TexelBounds&) const = default;
};

// The bounds of the texels of `rgba` (width x height x 4 bytes, rows from the
// top) whose alpha is not 0, widened by what a nearest, linear or three-point
// sample around a coordinate may read (the 2 x 2 texels about it, wrapped
// when `repeat`, else clamped to the edge). Malformed input gives the whole
// texture.
TexelBounds VisibleTexelBounds(int32_t width, int32_t height, std::span<const std::byte> rgba, bool repeat);

class GpuTexture {
 public:
  GpuTexture(SDL_GPUDevice* device, SDL_GPUTexture* texture, SDL_GPUSampler* sampler, int32_t width, int32_t height,
             bool threePoint);
  ~GpuTexture();
  GpuTexture(const GpuTexture&) = delete;
  GpuTexture& operator=(const GpuTexture&) = delete;

  // Rewrites the whole texture; `pixels` must hold exactly width x height x 4
  // bytes, else nothing happens and the result is false.
  bool Upload(std::span<const std::byte> pixels);
  // Rewrites the whole texture with the width x height x 4 bytes that
  // `fill` writes straight into the staging memory, which saves a copy of a
  // large picture made every frame; false (the texture unchanged) when
  // `fill` fails or there is no staging memory.
  bool UploadFilled(const std::function<bool(std::span<std::byte>)>& fill);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool ThreePoint() const { return threePoint_; }
  // Where its texels are not transparent (VisibleTexelBounds); the whole
  // texture unless its maker said otherwise, and again after any rewrite.
  const TexelBounds& VisibleBounds() const { return visibleBounds_; }
  void SetVisibleBounds(const TexelBounds& bounds) { visibleBounds_ = bounds; }
  SDL_GPUTexture* Texture() const { return texture_; }
  SDL_GPUSampler* Sampler() const { return sampler_; }

 private:
  SDL_GPUDevice* device_;
  SDL_GPUTexture* texture_;
  SDL_GPUSampler* sampler_;
  SDL_GPUTransferBuffer* transfer_ = nullptr;
  int32_t width_;
  int32_t height_;
  bool threePoint_;
  TexelBounds visibleBounds_;
};

// Mip levels of a texture: the full chain when asked for and larger than 1x1.
uint32_t MipLevelCount(int32_t width, int32_t height, bool mipmaps);

// Sampler address mode of a glTF wrap code.
SDL_GPUSamplerAddressMode GlTfWrapMode(int32_t wrap);

// Creates buffers and textures and fills them all in one copy pass.
// The created objects belong to the caller; the batch keeps only copies of
// their contents until it is destroyed.
class UploadBatch {
 public:
  explicit UploadBatch(SDL_GPUDevice* device) : device_(device) {}
  UploadBatch(const UploadBatch&) = delete;
  UploadBatch& operator=(const UploadBatch&) = delete;

  SDL_GPUBuffer* AddBuffer(SDL_GPUBufferUsageFlags usage, std::span<const std::byte> bytes);
  SDL_GPUTexture* AddTexture(int32_t width, int32_t height, std::span<const std::byte> pixels, bool mipmaps);
  // Uploads everything staged (and generates the mip levels); true when
  // nothing was staged.
  bool Submit();
  // Number of blits that the submission records for mip levels.
  uint32_t PendingMipBlits() const;

 private:
  struct StagedBuffer {
    SDL_GPUBuffer* buffer;
    std::vector<std::byte> bytes;
  };
  struct StagedTexture {
    SDL_GPUTexture* texture;
    uint32_t width;
    uint32_t height;
    uint32_t levels;
    std::vector<std::byte> pixels;
  };
  SDL_GPUDevice* device_;
  std::vector<StagedBuffer> buffers_;
  std::vector<StagedTexture> textures_;
};

// Per-vertex position offsets in a storage buffer, laid out as one morph
// target: two float4 a vertex (position offset, zero normal offset).
class VertexDisplacement {
 public:
  VertexDisplacement(SDL_GPUDevice* device, SDL_GPUBuffer* buffer, int32_t vertexCount)
      : device_(device), buffer_(buffer), vertexCount_(vertexCount) {}
  ~VertexDisplacement();
  VertexDisplacement(const VertexDisplacement&) = delete;
  VertexDisplacement& operator=(const VertexDisplacement&) = delete;

  SDL_GPUBuffer* Buffer() const { return buffer_; }
  int32_t VertexCount() const { return vertexCount_; }

 private:
  SDL_GPUDevice* device_;
  SDL_GPUBuffer* buffer_;
  int32_t vertexCount_;
};

// The storage-buffer contents for `offsets`: element 2v = (offset v, 0),
// element 2v + 1 = 0.
std::vector<std::array<float, 4>> DisplacementElements(std::span<const std::array<float, 3>> offsets);

}  // namespace brackwind
