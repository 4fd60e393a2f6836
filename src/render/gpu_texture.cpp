/*
 * Finds the part of an RGBA image that can show anything, and moves pixels and buffer data to the
 * GPU through SDL transfer buffers. A GpuTexture creates one transfer buffer on its first upload,
 * keeps it, and replaces its whole image each time. An UploadBatch instead creates GPU objects as
 * they are added, stages copies of their data, and sends everything in one command buffer on
 * Submit. The handles it returns therefore have no contents until Submit has succeeded. Failures
 * come back as false or null.
 */
#include "render/gpu_texture.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "render/gpu_window.h"

namespace brackwind {

namespace {

// The coordinate range [low, high] along one axis of `size` texels outside
// which no sample reads a texel that `visible` marks. A sample at coordinate
// t reads texels floor(t * size - 0.5) and the next one.
std::pair<float, float> VisibleRange(const std::vector<bool>& visible, int32_t size, bool repeat) {
  // Texel indices run from -1 to size, one past each end. With size 4, repeating turns -1 into 3
  // and 4 into 0, while clamping turns them into 0 and 3. The extra "+ size" is needed because %
  // keeps the sign of a negative index.
  auto texel = [&](int32_t i) {
    if (repeat) {
      i = ((i % size) + size) % size;
    } else {
      i = std::clamp(i, 0, size - 1);
    }
    return visible[static_cast<size_t>(i)];
  };
  // These starting values leave last below first when no corner sees a visible texel; -2 is below
  // the lowest corner, -1.
  int32_t first = size;
  int32_t last = -2;
  for (int32_t c = -1; c < size; ++c) {
    if (texel(c) || texel(c + 1)) {
      first = std::min(first, c);
      last = c;
    }
  }
  // An inverted range (low above high) stands for "nothing visible", so no coordinate lies inside
  // it.
  if (last < first) {
    return {1.0f, 0.0f};
  }
  // Corner c covers t * size - 0.5 in [c, c + 1).
  const float s = static_cast<float>(size);
  // With size 4 and only texel 2 visible, corners 1 and 2 count, giving [1.5 / 4, 3.5 / 4] =
  // [0.375, 0.875]. If only texel 0 is visible and the axis repeats, corners -1, 0 and 3 count,
  // and the single range widens to all of [0, 1].
  return {std::max(0.0f, (static_cast<float>(first) + 0.5f) / s),
          std::min(1.0f, (static_cast<float>(last) + 1.5f) / s)};
}

}  // namespace

TexelBounds VisibleTexelBounds(int32_t width, int32_t height, std::span<const std::byte> rgba, bool repeat) {
  // The signs are checked before the sizes are multiplied, since a negative size would become huge
  // when cast to unsigned.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4) {
    return TexelBounds{};
  }
  // Columns and rows are marked independently, so the result is a bounding rectangle and may still
  // contain transparent texels. Any alpha above zero counts as visible.
  std::vector<bool> columns(static_cast<size_t>(width), false);
  std::vector<bool> rows(static_cast<size_t>(height), false);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4 + 3] !=
          std::byte{0}) {
        columns[static_cast<size_t>(x)] = true;
        rows[static_cast<size_t>(y)] = true;
      }
    }
  }
  const auto [u0, u1] = VisibleRange(columns, width, repeat);
  const auto [v0, v1] = VisibleRange(rows, height, repeat);
  return TexelBounds{u0, v0, u1, v1};
}

// Takes ownership of the texture and sampler, which the destructor releases on the same device.
GpuTexture::GpuTexture(SDL_GPUDevice* device, SDL_GPUTexture* texture, SDL_GPUSampler* sampler, int32_t width,
                       int32_t height, bool threePoint)
    : device_(device), texture_(texture), sampler_(sampler), width_(width), height_(height), threePoint_(threePoint) {}

GpuTexture::~GpuTexture() {
  if (device_ == nullptr) {
    return;
  }
  if (texture_ != nullptr) {
    GpuWindow::ReleaseGpuTexture(device_, texture_);
  }
  if (sampler_ != nullptr) {
    SDL_ReleaseGPUSampler(device_, sampler_);
  }
  if (transfer_ != nullptr) {
    GpuWindow::ReleaseTransferBuffer(device_, transfer_);
  }
}

// The exact size match matters because the copy below fills a staging span of width * height * 4
// bytes.
bool GpuTexture::Upload(std::span<const std::byte> pixels) {
  const uint64_t bytes = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) * 4;
  if (pixels.size() != bytes) {
    return false;
  }
  return UploadFilled([pixels](std::span<std::byte> staging) {
    std::memcpy(staging.data(), pixels.data(), pixels.size());
    return true;
  });
}

// The bounds are reset before any check, so even a failed upload discards them. `fill` has to
// write the whole span, because a cycled buffer does not promise its earlier contents. A true
// result means the copy was submitted, not that the GPU has finished it.
bool GpuTexture::UploadFilled(const std::function<bool(std::span<std::byte>)>& fill) {
  // New texels may be visible anywhere.
  visibleBounds_ = TexelBounds{};
  const uint64_t bytes = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) * 4;
  // SDL takes the transfer buffer's size as 32 bits, hence the upper limit.
  if (texture_ == nullptr || bytes == 0 || bytes > UINT32_MAX) {
    return false;
  }
  if (transfer_ == nullptr) {
    SDL_GPUTransferBufferCreateInfo info{};
    info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
    info.size = static_cast<Uint32>(bytes);
    transfer_ = GpuWindow::CreateTransferBuffer(device_, info);
    if (transfer_ == nullptr) {
      return false;
    }
  }
  // Cycling lets a texture rewritten every frame skip waiting for the GPU.
  void* mapped = SDL_MapGPUTransferBuffer(device_, transfer_, true);
  if (mapped == nullptr) {
    return false;
  }
  const bool filled = fill(std::span(static_cast<std::byte*>(mapped), static_cast<size_t>(bytes)));
  // Unmapped before the result is looked at, so a refusing `fill` does not leave the buffer
  // mapped; the texture then keeps its old texels.
  SDL_UnmapGPUTransferBuffer(device_, transfer_);
  if (!filled) {
    return false;
  }
  SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device_);
  if (commands == nullptr) {
    return false;
  }
  SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
  SDL_GPUTextureTransferInfo from{};
  from.transfer_buffer = transfer_;
  SDL_GPUTextureRegion to{};
  to.texture = texture_;
  to.w = static_cast<Uint32>(width_);
  to.h = static_cast<Uint32>(height_);
  to.d = 1;
  // Cycling the texture is allowed because the region covers all of it, so no old texels need to
  // survive.
  SDL_UploadToGPUTexture(copy, &from, &to, true);
  SDL_EndGPUCopyPass(copy);
  return SDL_SubmitGPUCommandBuffer(commands);
}

// Halving down to one texel takes bit_width(largest) levels: 256x64 gives 9, and 5x3 gives 3 (5,
// 2, 1). The 1 in the max keeps zero or negative sizes at a single level.
uint32_t MipLevelCount(int32_t width, int32_t height, bool mipmaps) {
  const uint32_t largest = static_cast<uint32_t>(std::max({width, height, 1}));
  if (!mipmaps || largest <= 1) {
    return 1;
  }
  return static_cast<uint32_t>(std::bit_width(largest));
}

// Any unlisted value repeats, which is also glTF's default.
SDL_GPUSamplerAddressMode GlTfWrapMode(int32_t wrap) {
  switch (wrap) {
    case 33071:
      return SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
    case 33648:
      return SDL_GPU_SAMPLERADDRESSMODE_MIRRORED_REPEAT;
    default:
      return SDL_GPU_SAMPLERADDRESSMODE_REPEAT;
  }
}

SDL_GPUBuffer* UploadBatch::AddBuffer(SDL_GPUBufferUsageFlags usage, std::span<const std::byte> bytes) {
  SDL_GPUBufferCreateInfo info{};
  info.usage = usage;
  info.size = static_cast<Uint32>(bytes.size());
  SDL_GPUBuffer* buffer = GpuWindow::CreateGpuBuffer(device_, info);
  if (buffer == nullptr) {
    return nullptr;
  }
  // The bytes are copied, so the caller may free its own before Submit.
  buffers_.push_back({buffer, std::vector<std::byte>(bytes.begin(), bytes.end())});
  return buffer;
}

SDL_GPUTexture* UploadBatch::AddTexture(int32_t width, int32_t height, std::span<const std::byte> pixels,
                                        bool mipmaps) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4) {
    SDL_SetError("texture of %dx%d given %zu bytes of pixels", width, height, pixels.size());
    return nullptr;
  }
  const uint32_t levels = MipLevelCount(width, height, mipmaps);
  SDL_GPUTextureCreateInfo info{};
  info.type = SDL_GPU_TEXTURETYPE_2D;
  info.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
  info.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER;
  if (levels > 1) {
    // Mip levels are made by blitting, which needs colour-target usage.
    info.usage |= SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
  }
  info.width = static_cast<Uint32>(width);
  info.height = static_cast<Uint32>(height);
  info.layer_count_or_depth = 1;
  info.num_levels = levels;
  info.sample_count = SDL_GPU_SAMPLECOUNT_1;
  SDL_GPUTexture* texture = GpuWindow::CreateGpuTexture(device_, info);
  if (texture == nullptr) {
    return nullptr;
  }
  // Only level 0 is staged; Submit derives the smaller levels from it.
  textures_.push_back({texture, static_cast<uint32_t>(width), static_cast<uint32_t>(height), levels,
                       std::vector<std::byte>(pixels.begin(), pixels.end())});
  return texture;
}

// Matches the blits Submit records: a texture of 9 levels needs 8. A staged texture has at least
// one level, so the subtraction cannot wrap.
uint32_t UploadBatch::PendingMipBlits() const {
  uint32_t blits = 0;
  for (const StagedTexture& t : textures_) {
    blits += t.levels - 1;
  }
  return blits;
}

// All data shares one transfer buffer, with buffers first and then textures. The filling loops and
// the copying loops must walk the lists in the same order, since each recomputes the offsets:
// buffers of 100 and 60 bytes put the first texture at 160.
bool UploadBatch::Submit() {
  uint64_t total = 0;
  for (const StagedBuffer& b : buffers_) {
    total += b.bytes.size();
  }
  for (const StagedTexture& t : textures_) {
    total += t.pixels.size();
  }
  if (total == 0) {
    return true;
  }
  if (total > UINT32_MAX) {
    SDL_SetError("an upload of %llu bytes is too large", static_cast<unsigned long long>(total));
    return false;
  }
  SDL_GPUTransferBufferCreateInfo info{};
  info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
  info.size = static_cast<Uint32>(total);
  SDL_GPUTransferBuffer* transfer = GpuWindow::CreateTransferBuffer(device_, info);
  if (transfer == nullptr) {
    return false;
  }
  // No cycling is needed, as this buffer is new and the GPU cannot be using it yet.
  auto* mapped = static_cast<std::byte*>(SDL_MapGPUTransferBuffer(device_, transfer, false));
  if (mapped == nullptr) {
    GpuWindow::ReleaseTransferBuffer(device_, transfer);
    return false;
  }
  uint64_t offset = 0;
  for (const StagedBuffer& b : buffers_) {
    std::memcpy(mapped + offset, b.bytes.data(), b.bytes.size());
    offset += b.bytes.size();
  }
  for (const StagedTexture& t : textures_) {
    std::memcpy(mapped + offset, t.pixels.data(), t.pixels.size());
    offset += t.pixels.size();
  }
  SDL_UnmapGPUTransferBuffer(device_, transfer);

  SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device_);
  if (commands == nullptr) {
    GpuWindow::ReleaseTransferBuffer(device_, transfer);
    return false;
  }
  SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
  offset = 0;
  for (const StagedBuffer& b : buffers_) {
    // An empty buffer has nothing to copy and does not move the offset.
    if (!b.bytes.empty()) {
      SDL_GPUTransferBufferLocation from{transfer, static_cast<Uint32>(offset)};
      SDL_GPUBufferRegion to{b.buffer, 0, static_cast<Uint32>(b.bytes.size())};
      SDL_UploadToGPUBuffer(copy, &from, &to, false);
    }
    offset += b.bytes.size();
  }
  for (const StagedTexture& t : textures_) {
    SDL_GPUTextureTransferInfo from{};
    from.transfer_buffer = transfer;
    from.offset = static_cast<Uint32>(offset);
    SDL_GPUTextureRegion to{};
    to.texture = t.texture;
    to.w = t.width;
    to.h = t.height;
    to.d = 1;
    SDL_UploadToGPUTexture(copy, &from, &to, false);
    offset += t.pixels.size();
  }
  SDL_EndGPUCopyPass(copy);

  // SDL does not allow blits inside a pass, so they come after the copy pass has ended. Levels go
  // in ascending order because each is made from the one before. An 8x2 texture goes to 4x1, 2x1
  // and 1x1, with the max holding the height at 1.
  for (const StagedTexture& t : textures_) {
    for (uint32_t level = 1; level < t.levels; ++level) {
      SDL_GPUBlitInfo blit{};
      blit.source.texture = t.texture;
      blit.source.mip_level = level - 1;
      blit.source.w = std::max(t.width >> (level - 1), 1u);
      blit.source.h = std::max(t.height >> (level - 1), 1u);
      blit.destination.texture = t.texture;
      blit.destination.mip_level = level;
      blit.destination.w = std::max(t.width >> level, 1u);
      blit.destination.h = std::max(t.height >> level, 1u);
      // The blit overwrites the whole destination level, so its old contents need not be loaded.
      blit.load_op = SDL_GPU_LOADOP_DONT_CARE;
      blit.filter = SDL_GPU_FILTER_LINEAR;
      SDL_BlitGPUTexture(commands, &blit);
    }
  }
  const bool submitted = SDL_SubmitGPUCommandBuffer(commands);
  // Released now, freed by SDL once the copy has run.
  GpuWindow::ReleaseTransferBuffer(device_, transfer);
  return submitted;
}

VertexDisplacement::~VertexDisplacement() {
  if (device_ != nullptr && buffer_ != nullptr) {
    GpuWindow::ReleaseGpuBuffer(device_, buffer_);
  }
}

// Each offset takes two elements: offset v goes to element 2 * v with a fourth component of 0, and
// element 2 * v + 1 stays zero. Two offsets thus give four elements, with the second offset in
// element 2.
std::vector<std::array<float, 4>> DisplacementElements(std::span<const std::array<float, 3>> offsets) {
  std::vector<std::array<float, 4>> elements(offsets.size() * 2, std::array<float, 4>{});
  for (size_t v = 0; v < offsets.size(); ++v) {
    elements[2 * v] = {offsets[v][0], offsets[v][1], offsets[v][2], 0.0f};
  }
  return elements;
}

}  // namespace brackwind
