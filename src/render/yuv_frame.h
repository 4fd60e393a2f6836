#pragma once
// A picture texture fed with 8-bit 4:2:0 pictures as their three planes
// (1.5 bytes a pixel instead of RGBA's 4), converted to RGBA on the GPU by
// one full-screen pass into a texture that is drawn like any other. Each
// chroma sample covers its 2 x 2 block of pixels, without interpolation,
// as the reference decoders' own unscaled conversion does. Made for
// movies, whose every picture is new. On a hardware GPU the pass costs
// next to nothing; a software rasteriser spends far more on it than a CPU
// conversion costs (see the intro movie player's choice).
#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "render/gpu_texture.h"

namespace brackwind {

class GpuWindow;

// One 8-bit 4:2:0 picture: luma, then blue and red chroma at half the width
// and height (rounded up); rows top-down, `pitches` bytes apart.
struct YuvPicture {
  std::array<const uint8_t*, 3> planes{};
  std::array<int32_t, 3> pitches{};
  float kr = 0.299f;  // luma weights of red and blue (0.299/0.114: BT.601)
  float kb = 0.114f;
  bool fullRange = false;  // 0..255 rather than 16..235 (chroma 16..240)
};

// Rows of weights of (Y, Cb, Cr, 1), samples in 0..1, giving red, green and
// blue in 0..1 before clamping.
std::array<std::array<float, 4>, 3> YuvToRgbWeights(float kr, float kb, bool fullRange);

class YuvFrameTexture {
 public:
  // Nothing when the device cannot make the textures or the pass; `filtered`
  // picks the linear sampler for drawing the result (as for other pictures).
  static std::unique_ptr<YuvFrameTexture> Create(GpuWindow& window, int32_t width, int32_t height, bool filtered);
  ~YuvFrameTexture();
  YuvFrameTexture(const YuvFrameTexture&) = delete;
  YuvFrameTexture& operator=(const YuvFrameTexture&) = delete;

  // Uploads the planes and converts them into Target() (in colour, or as
  // half-bright grey); false when a pitch is shorter than its plane's row
  // or the GPU refuses.
  bool Upload(const YuvPicture& picture, bool grey);
  // Converts the planes last uploaded again; false when there are none.
  bool Convert(bool grey);
  // The RGBA picture to draw. Its Upload rewrites it with RGBA from the
  // CPU (pictures in other formats); a later Convert overwrites that.
  GpuTexture& Target() { return *target_; }
  const GpuTexture& Target() const { return *target_; }
  // Downloads Target() as RGBA bytes, rows top-down (waits for the GPU).
  std::optional<std::vector<uint8_t>> ReadBack() const;
  // Waits until the GPU has done all work submitted so far.
  void Finish() const;

 private:
  YuvFrameTexture() = default;
  void RecordConversion(SDL_GPUCommandBuffer* commands, bool grey);

  SDL_GPUDevice* device_ = nullptr;
  std::unique_ptr<GpuTexture> target_;
  std::array<SDL_GPUTexture*, 3> planes_{};
  SDL_GPUSampler* planeSampler_ = nullptr;
  std::array<uint32_t, 3> planeOffsets_{};
  uint32_t planeBytes_ = 0;
  std::array<SDL_GPUGraphicsPipeline*, 2> pipelines_{};  // colour, grey
  SDL_GPUTransferBuffer* transfer_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  // The uniform block of the conversion.
  struct Conversion {
    std::array<std::array<float, 4>, 3> weights{};
    std::array<float, 4> chroma{};  // the frame's uv to the chroma planes' uv: scale xy
  };
  Conversion conversion_;
  std::array<float, 4> chroma_{};
  bool haveImage_ = false;
};

}  // namespace brackwind
