#pragma once
// The program's one window with its SDL GPU device, the frame texture that
// the scene is drawn into at the internal resolution, and the passes that
// take that frame to the screen: FXAA, aspect fitting with bars, the
// presentation filter with the CRT screens, the shell's overlay, SDR or HDR
// output, and screenshots. Every GPU buffer and texture made through it is
// counted in its memory table.
#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "sdl/video_options.h"

namespace brackwind {

// Draws the shell's overlays into `texture` (width x height) on `commands`.
using OverlayCallback = std::function<void(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* texture,
                                           uint32_t width, uint32_t height)>;

// The fitted picture inside the output: its size and its top-left corner.
struct FittedRect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  bool operator==(const FittedRect&) const = default;
};

// Fits the aspect ratio `aspect` (0: none) into an output of W x H, centred.
FittedRect FitAspect(uint32_t outputWidth, uint32_t outputHeight, float aspect);

// The uniform blocks of the presentation programs, as the shaders see them.
struct PresentationUniforms {
  std::array<float, 4> sizes;    // source w, h, output w, h
  std::array<float, 4> effects;  // scale mode, screen shader, 0, 0
};
// Scale mode for the presentation program: 1 nearest; 2 edge-adaptive while
// the source is smaller than the output on some side, else 0 (bilinear).
float PresentationScaleMode(int32_t scaleFilter, uint32_t sourceW, uint32_t sourceH, uint32_t outW, uint32_t outH);

class GpuWindow {
 public:
  static std::unique_ptr<GpuWindow> Create(const std::string& title, const VideoOptions& options);
  ~GpuWindow();
  GpuWindow(const GpuWindow&) = delete;
  GpuWindow& operator=(const GpuWindow&) = delete;

  bool ApplyStartupOptions(const VideoOptions& options);
  bool ApplyOptions(const VideoOptions& options);
  bool UpdateFrameSize();
  bool CreateFrameTexture(uint32_t width, uint32_t height);
  void ConfigureSwapchain(int32_t presentMode);
  void SetUnlockedFrameRate(bool on);
  bool SetFullScreen(bool on);
  uint64_t DisplayFrameInterval() const;
  static const char* PresentModeName(int32_t mode);
  std::string DeviceName() const;
  bool IsNvidiaGpu() const;

  bool CreateAntialiasPass();
  bool CreatePresentationFilter();
  bool CreateHdrOutput();

  // Submits `commands` (which already hold the scene) after the
  // presentation passes; with a screenshot path, the presented picture is
  // also saved there as PNG. Returns whether submission (or the save)
  // succeeded; on a failure the command buffer is cancelled.
  // Presents as Present does, but into `output` (outputWidth x
  // outputHeight, R16G16B16A16_FLOAT when `hdr` asks for the HDR output
  // pass, else R8G8B8A8) in place of the window's swapchain texture, and
  // submits: the picture the screen would get, for tests and tools.
  bool PresentOffscreen(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* output, uint32_t outputWidth,
                        uint32_t outputHeight, bool hdr);
  bool Present(SDL_GPUCommandBuffer* commands, const std::optional<std::filesystem::path>& screenshotPath,
               const OverlayCallback& overlay);
  bool PresentClear(const std::array<float, 4>& color, const std::optional<std::filesystem::path>& screenshotPath);
  bool SaveScreenshot(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* texture, uint32_t width, uint32_t height,
                      const std::filesystem::path& path);

  // The window that owns `device`, or null.
  static GpuWindow* FromDevice(SDL_GPUDevice* device);
  // GPU objects made and released through these are counted in the memory
  // table of the window that owns the device (when there is one).
  static SDL_GPUBuffer* CreateGpuBuffer(SDL_GPUDevice* device, const SDL_GPUBufferCreateInfo& info);
  static SDL_GPUTexture* CreateGpuTexture(SDL_GPUDevice* device, const SDL_GPUTextureCreateInfo& info);
  static SDL_GPUTransferBuffer* CreateTransferBuffer(SDL_GPUDevice* device, const SDL_GPUTransferBufferCreateInfo& info);
  static void ReleaseGpuBuffer(SDL_GPUDevice* device, SDL_GPUBuffer* buffer);
  static void ReleaseGpuTexture(SDL_GPUDevice* device, SDL_GPUTexture* texture);
  static void ReleaseTransferBuffer(SDL_GPUDevice* device, SDL_GPUTransferBuffer* buffer);

  SDL_Window* window() const { return window_; }
  SDL_GPUDevice* device() const { return device_; }
  SDL_GPUTexture* frameTexture() const { return frameTexture_; }
  uint32_t frameWidth() const { return frameWidth_; }
  uint32_t frameHeight() const { return frameHeight_; }
  int msaaSampleLimit() const { return msaaSampleLimit_; }
  uint64_t allocatedBytes() const { return allocatedBytes_; }
  size_t allocationCount() const { return allocations_.size(); }
  // GPU buffers and textures made through the window since it opened: a
  // frame that makes none uploaded nothing new.
  uint64_t allocationsMade() const { return allocationsMade_; }
  uint64_t gpuWaitNanoseconds() const { return gpuWaitNanoseconds_; }
  const VideoOptions& options() const { return options_; }
  // Whether the menus (and the paint shop) are laid out across a wide
  // frame: WideMenus on, or "auto" with a frame of 16:9 within one pixel.
  bool WideMenus() const;
  int32_t presentMode() const { return presentMode_; }
  int32_t activePresentMode() const { return activePresentMode_; }
  bool hdrActive() const { return hdrActive_; }
  bool mailboxAtDisplayRate() const { return mailboxAtDisplayRate_; }
  uint32_t texturesCreatedThisFrame() const { return texturesCreatedThisFrame_; }

 private:
  GpuWindow();
  void CopyOptions(const VideoOptions& options);
  SDL_GPUGraphicsPipeline* CreatePassPipeline(const char* fragment, SDL_GPUTextureFormat format);
  SDL_GPUSampler* CreatePassSampler();
  SDL_GPUTexture* AntialiasStep(SDL_GPUCommandBuffer* commands);
  bool PresentInto(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* source, SDL_GPUTexture* output, uint32_t swapW,
                   uint32_t swapH, bool hdr, const std::optional<std::filesystem::path>& screenshotPath,
                   const OverlayCallback& overlay);
  bool EnsureTexture(SDL_GPUTexture*& texture, uint32_t& width, uint32_t& height, uint32_t wantW, uint32_t wantH);
  void RecordAllocation(void* handle, uint64_t bytes);
  void ForgetAllocation(void* handle);

  std::unordered_map<const void*, uint64_t> allocations_;
  uint64_t allocatedBytes_ = 0;
  uint64_t allocationsMade_ = 0;
  uint32_t texturesCreatedThisFrame_ = 0;
  SDL_Window* window_ = nullptr;
  SDL_GPUDevice* device_ = nullptr;
  SDL_GPUTexture* frameTexture_ = nullptr;
  SDL_GPUTexture* antialiasTexture_ = nullptr;
  SDL_GPUGraphicsPipeline* antialiasPipeline_ = nullptr;
  SDL_GPUSampler* antialiasSampler_ = nullptr;
  SDL_GPUTexture* presentationTexture_ = nullptr;
  SDL_GPUGraphicsPipeline* presentationPipeline_ = nullptr;
  SDL_GPUSampler* presentationSampler_ = nullptr;
  SDL_GPUGraphicsPipeline* hdrPipeline_ = nullptr;
  SDL_GPUSampler* hdrSampler_ = nullptr;
  uint32_t presentationWidth_ = 0;
  uint32_t presentationHeight_ = 0;
  SDL_GPUTexture* overlayTexture_ = nullptr;
  uint32_t overlayWidth_ = 0;
  uint32_t overlayHeight_ = 0;
  uint32_t frameWidth_ = 0;
  uint32_t frameHeight_ = 0;
  VideoOptions options_;
  uint64_t gpuWaitNanoseconds_ = 0;
  int msaaSampleLimit_ = 1;
  bool exclusiveFullscreen_ = false;
  int refreshRate_ = 0;
  bool mailboxAtDisplayRate_ = false;
  bool hdrActive_ = false;
  int32_t presentMode_ = 0;        // the mode asked for
  int32_t activePresentMode_ = 0;  // the mode in use
};

}  // namespace brackwind
