/*
 * Copies the three planes of a picture into GPU textures and lets a fragment shader turn them into
 * one RGBA texture. Create makes the GPU objects except the transfer buffer, which the first
 * Upload makes and later ones reuse. Upload checks the planes, packs them into that buffer and
 * records the copies and the conversion in one command buffer. Convert records the conversion
 * alone, from the planes and weights the last Upload left. Create and Upload both work out the
 * plane sizes, and the two must agree because the buffer offsets come from Create.
 */
#include "render/yuv_frame.h"

#include <algorithm>
#include <cstring>

#include "render/embedded_shaders.h"
#include "render/gpu_window.h"

namespace brackwind {

namespace {

constexpr uint32_t kPlaneAlignment = 16;

// Rounds up to a multiple of 16: 16 stays 16, 17 gives 32. Create's limit of 16384 on each side
// keeps the sums far below the 32-bit range.
uint32_t AlignUp(uint32_t value) { return (value + kPlaneAlignment - 1) / kPlaneAlignment * kPlaneAlignment; }

}  // namespace

// Inverts the luma equation Y = kr R + kg G + kb B. With 0.299 and 0.114, red gets 1.402 of Cr,
// blue 1.772 of Cb, and green loses about 0.344 of Cb and 0.714 of Cr.
std::array<std::array<float, 4>, 3> YuvToRgbWeights(float kr, float kb, bool fullRange) {
  const float kg = 1.0f - kr - kb;
  // Samples arrive as code / 255.
  const float yScale = fullRange ? 1.0f : 255.0f / 219.0f;
  // Limited-range luma: code 16 gives (16 - 16) / 219 = 0 and code 235 gives 219 / 219 = 1. The
  // offset is already scaled, so it is added after the multiplication.
  const float yOffset = fullRange ? 0.0f : -16.0f / 219.0f;
  const float cScale = fullRange ? 1.0f : 255.0f / 224.0f;
  // Chroma is centred on code 128, which has to come out as zero in both ranges, or grey pixels
  // would take on a tint.
  const float cOffset = fullRange ? -128.0f / 255.0f : -128.0f / 224.0f;
  const float rFromCr = 2.0f * (1.0f - kr);
  const float bFromCb = 2.0f * (1.0f - kb);
  // When kr and kb add up to 1 there is no green weight to divide by, and green then follows luma
  // alone.
  const float gFromCb = kg != 0.0f ? 2.0f * kb * (1.0f - kb) / kg : 0.0f;
  const float gFromCr = kg != 0.0f ? 2.0f * kr * (1.0f - kr) / kg : 0.0f;
  // The fourth column gathers the luma and chroma offsets, so one product with (Y, Cb, Cr, 1)
  // gives a channel. Limited-range white (235, 128, 128) gives 1 in all three rows.
  return {{
      {yScale, 0.0f, rFromCr * cScale, yOffset + rFromCr * cOffset},
      {yScale, -gFromCb * cScale, -gFromCr * cScale, yOffset - (gFromCb + gFromCr) * cOffset},
      {yScale, bFromCb * cScale, 0.0f, yOffset + bFromCb * cOffset},
  }};
}

// Each early return destroys the half-built frame, and the destructor releases the handles stored
// in it so far. A new GPU object should therefore go into its member as soon as it exists.
std::unique_ptr<YuvFrameTexture> YuvFrameTexture::Create(GpuWindow& window, int32_t width, int32_t height,
                                                         bool filtered) {
  // The upper limit also keeps later byte counts within 32 bits: 16384 x 16384 x 4 in ReadBack is
  // 2^30.
  if (width < 1 || height < 1 || width > 16384 || height > 16384) {
    SDL_SetError("a picture of %dx%d", width, height);
    return nullptr;
  }
  std::unique_ptr<YuvFrameTexture> frame(new YuvFrameTexture());
  SDL_GPUDevice* device = window.device();
  // Set before any other handle, since the destructor releases nothing without a device.
  frame->device_ = device;
  frame->width_ = width;
  frame->height_ = height;

  SDL_GPUTextureCreateInfo info{};
  info.type = SDL_GPU_TEXTURETYPE_2D;
  info.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
  // The conversion renders into this texture and later draws sample it, so it needs both usages.
  info.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
  info.width = static_cast<Uint32>(width);
  info.height = static_cast<Uint32>(height);
  info.layer_count_or_depth = 1;
  info.num_levels = 1;
  SDL_GPUTexture* target = GpuWindow::CreateGpuTexture(device, info);
  if (target == nullptr) return nullptr;
  const int32_t setting = window.options().textureFilter;  // 0 n64, 1 modern, 2 nearest
  SDL_GPUSamplerCreateInfo drawSampler{};
  // Only setting 1 gives a filtered picture the linear sampler. Setting 0 keeps the nearest one
  // and passes the wish for filtering on as GpuTexture's last argument below.
  const SDL_GPUFilter filter = filtered && setting == 1 ? SDL_GPU_FILTER_LINEAR : SDL_GPU_FILTER_NEAREST;
  drawSampler.min_filter = filter;
  drawSampler.mag_filter = filter;
  drawSampler.mipmap_mode = SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
  drawSampler.address_mode_u = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  drawSampler.address_mode_v = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  drawSampler.address_mode_w = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  SDL_GPUSampler* sampler = SDL_CreateGPUSampler(device, &drawSampler);
  if (sampler == nullptr) {
    // The frame does not hold the texture yet, so its destructor could not release it.
    GpuWindow::ReleaseGpuTexture(device, target);
    return nullptr;
  }
  frame->target_ = std::make_unique<GpuTexture>(device, target, sampler, width, height, filtered && setting == 0);

  // Chroma sizes round up so that an odd last column or row still has a sample: a width of 5 gives
  // 3.
  const std::array<Uint32, 3> widths{static_cast<Uint32>(width), static_cast<Uint32>((width + 1) / 2),
                                     static_cast<Uint32>((width + 1) / 2)};
  const std::array<Uint32, 3> heights{static_cast<Uint32>(height), static_cast<Uint32>((height + 1) / 2),
                                      static_cast<Uint32>((height + 1) / 2)};
  uint32_t offset = 0;
  for (size_t i = 0; i < 3; ++i) {
    SDL_GPUTextureCreateInfo plane = info;
    plane.format = SDL_GPU_TEXTUREFORMAT_R8_UNORM;
    plane.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER;
    plane.width = widths[i];
    plane.height = heights[i];
    frame->planes_[i] = GpuWindow::CreateGpuTexture(device, plane);
    if (frame->planes_[i] == nullptr) return nullptr;
    // For a 6 x 6 picture luma takes 36 bytes at 0, the chroma planes take 9 bytes each at 48 and
    // 64, and the total becomes 80.
    frame->planeOffsets_[i] = offset;
    offset = AlignUp(offset + widths[i] * heights[i]);
  }
  frame->planeBytes_ = offset;
  SDL_GPUSamplerCreateInfo planeSampler{};
  planeSampler.min_filter = SDL_GPU_FILTER_NEAREST;
  planeSampler.mag_filter = SDL_GPU_FILTER_NEAREST;
  planeSampler.mipmap_mode = SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
  planeSampler.address_mode_u = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  planeSampler.address_mode_v = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  planeSampler.address_mode_w = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  frame->planeSampler_ = SDL_CreateGPUSampler(device, &planeSampler);
  if (frame->planeSampler_ == nullptr) return nullptr;

  // The same shaders are built twice, with a constant that is 0 for colour and 1 for grey. The
  // index is the one RecordConversion picks by.
  for (int32_t grey = 0; grey < 2; ++grey) {
    const ShaderConstant variant{0, grey};
    SDL_GPUShader* vertex = CreateEmbeddedShader(device, "fullscreen.vert", SDL_GPU_SHADERSTAGE_VERTEX, 0, 0, 0);
    SDL_GPUShader* fragment = CreateEmbeddedShader(device, "yuv_frame.frag", SDL_GPU_SHADERSTAGE_FRAGMENT, 3, 0, 1,
                                                   std::span(&variant, 1));
    if (vertex != nullptr && fragment != nullptr) {
      SDL_GPUColorTargetDescription colour{};
      colour.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
      SDL_GPUGraphicsPipelineCreateInfo pipeline{};
      pipeline.vertex_shader = vertex;
      pipeline.fragment_shader = fragment;
      pipeline.primitive_type = SDL_GPU_PRIMITIVETYPE_TRIANGLELIST;
      pipeline.target_info.color_target_descriptions = &colour;
      pipeline.target_info.num_color_targets = 1;
      frame->pipelines_[static_cast<size_t>(grey)] = SDL_CreateGPUGraphicsPipeline(device, &pipeline);
    }
    // A finished pipeline no longer needs its shader objects. Releasing them here also covers the
    // case where only one of the two was made.
    if (vertex != nullptr) SDL_ReleaseGPUShader(device, vertex);
    if (fragment != nullptr) SDL_ReleaseGPUShader(device, fragment);
    // The slot is still null whether a shader or the pipeline failed, so this one test catches
    // both.
    if (frame->pipelines_[static_cast<size_t>(grey)] == nullptr) {
      SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create picture conversion pass: %s", SDL_GetError());
      return nullptr;
    }
  }
  // An odd size leaves the chroma plane covering one pixel more than the picture. At width 5 the
  // scale is 5/6: pixel 3 has u = 0.7, which becomes 0.583 and falls in chroma texel 1 of 3, as it
  // should. Unscaled, it would fall in texel 2. Even sizes give 1.
  frame->chroma_ = {static_cast<float>(width) / (2.0f * static_cast<float>(widths[1])),
                    static_cast<float>(height) / (2.0f * static_cast<float>(heights[1])), 0.0f, 0.0f};
  return frame;
}

// Tests each handle because Create may have stopped halfway. The target texture is not released
// here but goes with its unique_ptr member.
YuvFrameTexture::~YuvFrameTexture() {
  if (device_ == nullptr) return;
  for (SDL_GPUGraphicsPipeline* pipeline : pipelines_) {
    if (pipeline != nullptr) SDL_ReleaseGPUGraphicsPipeline(device_, pipeline);
  }
  for (SDL_GPUTexture* plane : planes_) {
    if (plane != nullptr) GpuWindow::ReleaseGpuTexture(device_, plane);
  }
  if (planeSampler_ != nullptr) SDL_ReleaseGPUSampler(device_, planeSampler_);
  if (transfer_ != nullptr) GpuWindow::ReleaseTransferBuffer(device_, transfer_);
}

bool YuvFrameTexture::Upload(const YuvPicture& picture, bool grey) {
  const std::array<int32_t, 3> widths{width_, (width_ + 1) / 2, (width_ + 1) / 2};
  const std::array<int32_t, 3> heights{height_, (height_ + 1) / 2, (height_ + 1) / 2};
  for (size_t i = 0; i < 3; ++i) {
    // Checked before any GPU work, so a refused picture leaves the last one in place. A negative
    // pitch, as of a bottom-up picture, is refused here too.
    if (picture.planes[i] == nullptr || picture.pitches[i] < widths[i]) {
      SDL_SetError("a picture plane of pitch %d for a row of %d", picture.pitches[i], widths[i]);
      return false;
    }
  }
  // Made once and kept until destruction; the size depends only on the picture size, which never
  // changes.
  if (transfer_ == nullptr) {
    SDL_GPUTransferBufferCreateInfo info{};
    info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
    info.size = planeBytes_;
    transfer_ = GpuWindow::CreateTransferBuffer(device_, info);
    if (transfer_ == nullptr) return false;
  }
  // Cycling lets the next picture be written while the GPU still reads this
  // one. Rows are copied one by one, each only as wide as the picture: a
  // decoder's picture may be a cropped view whose padding past the last row
  // is not there to read.
  auto* mapped = static_cast<uint8_t*>(SDL_MapGPUTransferBuffer(device_, transfer_, true));
  if (mapped == nullptr) return false;
  for (size_t i = 0; i < 3; ++i) {
    const auto rowBytes = static_cast<size_t>(widths[i]);
    for (int32_t row = 0; row < heights[i]; ++row) {
      // The source advances by its pitch and the destination by the bare row width, so the planes
      // lie in the buffer without row padding.
      std::memcpy(mapped + planeOffsets_[i] + static_cast<size_t>(row) * rowBytes,
                  picture.planes[i] + static_cast<ptrdiff_t>(row) * picture.pitches[i], rowBytes);
    }
  }
  SDL_UnmapGPUTransferBuffer(device_, transfer_);

  SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device_);
  if (commands == nullptr) return false;
  SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
  for (size_t i = 0; i < 3; ++i) {
    SDL_GPUTextureTransferInfo from{};
    from.transfer_buffer = transfer_;
    from.offset = planeOffsets_[i];
    // Has to equal the packed row width written above, not the decoder's pitch, or the rows would
    // shear.
    from.pixels_per_row = static_cast<Uint32>(widths[i]);
    from.rows_per_layer = static_cast<Uint32>(heights[i]);
    SDL_GPUTextureRegion to{};
    to.texture = planes_[i];
    to.w = static_cast<Uint32>(widths[i]);
    to.h = static_cast<Uint32>(heights[i]);
    to.d = 1;
    // Cycling is allowed because the whole plane is replaced, and it keeps an earlier conversion
    // still in flight from seeing the new samples.
    SDL_UploadToGPUTexture(copy, &from, &to, true);
  }
  SDL_EndGPUCopyPass(copy);
  // Kept in the member so that Convert can run again without the picture at hand.
  const auto weights = YuvToRgbWeights(picture.kr, picture.kb, picture.fullRange);
  for (size_t i = 0; i < 3; ++i) conversion_.weights[i] = weights[i];
  haveImage_ = true;
  // The conversion goes into the same command buffer as the copies.
  RecordConversion(commands, grey);
  return SDL_SubmitGPUCommandBuffer(commands);
}

// Lets a still picture switch between colour and grey without its planes being sent again. Before
// the first Upload there are neither samples nor weights to convert.
bool YuvFrameTexture::Convert(bool grey) {
  if (!haveImage_) return false;
  SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device_);
  if (commands == nullptr) return false;
  RecordConversion(commands, grey);
  return SDL_SubmitGPUCommandBuffer(commands);
}

// Only records; the caller submits. It must run outside any other pass of the same command buffer,
// so Upload ends its copy pass first.
void YuvFrameTexture::RecordConversion(SDL_GPUCommandBuffer* commands, bool grey) {
  SDL_GPUColorTargetInfo target{};
  target.texture = target_->Texture();
  target.load_op = SDL_GPU_LOADOP_DONT_CARE;
  target.store_op = SDL_GPU_STOREOP_STORE;
  // Every pixel is written: a picture still being drawn keeps its own copy.
  target.cycle = true;
  SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &target, 1, nullptr);
  SDL_BindGPUGraphicsPipeline(pass, pipelines_[grey ? 1 : 0]);
  std::array<SDL_GPUTextureSamplerBinding, 3> bindings{};
  // The binding order is the plane order: luma, blue chroma, red chroma.
  for (size_t i = 0; i < 3; ++i) bindings[i] = {planes_[i], planeSampler_};
  SDL_BindGPUFragmentSamplers(pass, 0, bindings.data(), 3);
  conversion_.chroma = chroma_;
  SDL_PushGPUFragmentUniformData(commands, 0, &conversion_, sizeof(conversion_));
  // No vertex buffer is bound, so the vertex shader has to derive the three corners by itself.
  SDL_DrawGPUPrimitives(pass, 3, 1, 0, 0);
  SDL_EndGPURenderPass(pass);
}

// Waits for the whole device, including work that other users of it have submitted.
void YuvFrameTexture::Finish() const { SDL_WaitForGPUIdle(device_); }

// Every failure falls through to the release of the buffer at the end and returns an empty result.
std::optional<std::vector<uint8_t>> YuvFrameTexture::ReadBack() const {
  const auto bytes = static_cast<Uint32>(width_) * static_cast<Uint32>(height_) * 4;
  SDL_GPUTransferBufferCreateInfo info{};
  info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
  info.size = bytes;
  SDL_GPUTransferBuffer* buffer = GpuWindow::CreateTransferBuffer(device_, info);
  if (buffer == nullptr) return std::nullopt;
  std::optional<std::vector<uint8_t>> result;
  if (SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device_)) {
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
    SDL_GPUTextureRegion region{};
    region.texture = target_->Texture();
    region.w = static_cast<Uint32>(width_);
    region.h = static_cast<Uint32>(height_);
    region.d = 1;
    SDL_GPUTextureTransferInfo destination{};
    destination.transfer_buffer = buffer;
    SDL_DownloadFromGPUTexture(copy, &region, &destination);
    SDL_EndGPUCopyPass(copy);
    // The pixels are in the buffer only once the GPU has finished the copy, so mapping has to wait
    // for this fence.
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
    if (fence != nullptr && SDL_WaitForGPUFences(device_, true, &fence, 1)) {
      // No cycling here: it could map different memory from that which the download has just
      // filled.
      if (const auto* pixels = static_cast<const uint8_t*>(SDL_MapGPUTransferBuffer(device_, buffer, false))) {
        result.emplace(pixels, pixels + bytes);
        SDL_UnmapGPUTransferBuffer(device_, buffer);
      }
    }
    if (fence != nullptr) SDL_ReleaseGPUFence(device_, fence);
  }
  GpuWindow::ReleaseTransferBuffer(device_, buffer);
  return result;
}

}  // namespace brackwind
