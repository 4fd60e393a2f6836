/*
 * Owns the window, its GPU device and the chain of passes that carries a finished scene picture to
 * the screen. The scene is drawn into a frame texture; presenting may run anti-aliasing over it,
 * then a presentation filter, then an overlay, and the last result goes to the swapchain or is
 * also read back into a PNG. Each pass hands its output texture to the next, and a pass that is
 * off is skipped. Static creation and release functions find the window through a device map and
 * keep a table of allocated bytes. Pipelines must exist before the frame size is set, because the
 * anti-aliasing target is made along with the frame texture.
 */
#include "render/gpu_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "render/embedded_shaders.h"
#include "render/gpu_limits.h"
#include "render/window_icon.h"
#include "sdl/png_io.h"

namespace brackwind {

namespace {

// The frame, anti-aliasing, presentation and overlay textures share this format, and the two
// filter pipelines are built for it. A pipeline must match the format of its colour target, so the
// two have to change together.
constexpr SDL_GPUTextureFormat kFrameFormat = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
// ConfigureSwapchain compares the swapchain's real format with this one, since the HDR pipeline
// can draw into no other.
constexpr SDL_GPUTextureFormat kHdrFormat = SDL_GPU_TEXTUREFORMAT_R16G16B16A16_FLOAT;
constexpr SDL_WindowFlags kWindowFlags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;

// SDL 3.2 has no property set on a GPU device, so the device-to-window link
// is kept here. Only the rendering thread touches it, but a lock costs
// nothing next to a GPU call and keeps tests with several windows honest.
std::mutex g_windowsMutex;
std::unordered_map<const SDL_GPUDevice*, GpuWindow*> g_windows;

uint64_t NowNs() { return SDL_GetTicksNS(); }

float ClampDrawDistance(float value) { return std::isfinite(value) ? std::clamp(value, 1.0f, 4.0f) : 1.0f; }

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int64_t RoundHalfAway(double value) { return static_cast<int64_t>(std::llround(value)); }

// Turns SDL's driver name into the form used in the log. A name not listed here is passed on as it
// is.
const char* BackendName(const char* driver) {
  if (driver == nullptr) {
    return "unknown";
  }
  if (std::strcmp(driver, "vulkan") == 0) return "Vulkan";
  if (std::strcmp(driver, "metal") == 0) return "Metal";
  if (std::strcmp(driver, "direct3d12") == 0 || std::strcmp(driver, "d3d12") == 0) return "Direct3D12";
  return driver;
}

// Mode 0 and any unknown number give VSync, the one mode that SDL supports on every window.
SDL_GPUPresentMode ToSdlPresentMode(int32_t mode) {
  switch (mode) {
    case 1:
      return SDL_GPU_PRESENTMODE_IMMEDIATE;
    case 2:
      return SDL_GPU_PRESENTMODE_MAILBOX;
    default:
      return SDL_GPU_PRESENTMODE_VSYNC;
  }
}

// The size that the memory table books for a texture: all mip levels summed, then multiplied by
// the sample count. A 256 x 256 RGBA8 texture with 9 levels takes 262144 + 65536 + ... + 4 =
// 349524 bytes. It is computed from the format, so padding added by the driver is not in it.
uint64_t TextureBytes(const SDL_GPUTextureCreateInfo& info) {
  uint64_t total = 0;
  // A level count of 0 is counted as one level, so that the base picture is still booked.
  for (uint32_t level = 0; level < std::max<uint32_t>(info.num_levels, 1); ++level) {
    // The shorter side reaches 0 by shifting before the longer one does. An 8 x 2 texture has a
    // level 2 of 2 x 1, not 2 x 0.
    total += SDL_CalculateGPUTextureFormatSize(info.format, std::max<uint32_t>(1, info.width >> level),
                                               std::max<uint32_t>(1, info.height >> level),
                                               std::max<uint32_t>(1, info.layer_count_or_depth));
  }
  uint64_t samples = 1;
  switch (info.sample_count) {
    case SDL_GPU_SAMPLECOUNT_2:
      samples = 2;
      break;
    case SDL_GPU_SAMPLECOUNT_4:
      samples = 4;
      break;
    case SDL_GPU_SAMPLECOUNT_8:
      samples = 8;
      break;
    default:
      break;
  }
  return total * samples;
}

// Describes every intermediate picture of the present chain. Both usages are needed, because each
// one is drawn or blitted into first and then sampled by the step after it.
SDL_GPUTextureCreateInfo TargetTextureInfo(uint32_t width, uint32_t height) {
  SDL_GPUTextureCreateInfo info{};
  info.type = SDL_GPU_TEXTURETYPE_2D;
  info.format = kFrameFormat;
  info.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
  info.width = width;
  info.height = height;
  info.layer_count_or_depth = 1;
  info.num_levels = 1;
  info.sample_count = SDL_GPU_SAMPLECOUNT_1;
  return info;
}

// Records one pass that reads `source` and writes all of `target`. No vertex buffer is bound: the
// pipelines passed in have no vertex input, so the vertex shader has to make its three corners
// from the vertex index alone.
void DrawFullScreenPass(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* target, SDL_GPUGraphicsPipeline* pipeline,
                        SDL_GPUTexture* source, SDL_GPUSampler* sampler, const void* uniforms, uint32_t uniformBytes) {
  SDL_GPUColorTargetInfo color{};
  color.texture = target;
  // The old contents are not kept, which holds only while the triangle covers the whole target.
  color.load_op = SDL_GPU_LOADOP_DONT_CARE;
  color.store_op = SDL_GPU_STOREOP_STORE;
  SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &color, 1, nullptr);
  SDL_BindGPUGraphicsPipeline(pass, pipeline);
  SDL_GPUTextureSamplerBinding binding{source, sampler};
  SDL_BindGPUFragmentSamplers(pass, 0, &binding, 1);
  SDL_PushGPUFragmentUniformData(commands, 0, uniforms, uniformBytes);
  SDL_DrawGPUPrimitives(pass, 3, 1, 0, 0);
  SDL_EndGPURenderPass(pass);
}

// Scales the whole source into `rect` of the target. With `cycle` set, SDL may switch to fresh
// memory when the target is still in use by an earlier frame, instead of making this frame depend
// on it.
void BlitInto(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* source, uint32_t sourceW, uint32_t sourceH,
              SDL_GPUTexture* target, const FittedRect& rect, bool nearest, bool cycle) {
  SDL_GPUBlitInfo blit{};
  blit.source.texture = source;
  blit.source.w = sourceW;
  blit.source.h = sourceH;
  blit.destination.texture = target;
  blit.destination.x = rect.x;
  blit.destination.y = rect.y;
  blit.destination.w = rect.w;
  blit.destination.h = rect.h;
  // The clear covers the whole target and not just `rect`, which makes the bars around a fitted
  // picture black.
  blit.load_op = SDL_GPU_LOADOP_CLEAR;
  blit.clear_color = SDL_FColor{0.0f, 0.0f, 0.0f, 1.0f};
  blit.filter = nearest ? SDL_GPU_FILTER_NEAREST : SDL_GPU_FILTER_LINEAR;
  blit.cycle = cycle;
  SDL_BlitGPUTexture(commands, &blit);
}

}  // namespace

// Finds the largest centred rectangle of the given aspect inside the output. 1920 x 1080 at 4:3 is
// wider than 1080 x 4/3 = 1440, so it becomes 1440 x 1080 at x = 240. 1280 x 1024 at 16:9 becomes
// 1280 x 720 at y = 152. An aspect of 0, a negative one or NaN fills the output.
FittedRect FitAspect(uint32_t outputWidth, uint32_t outputHeight, float aspect) {
  FittedRect rect{0, 0, outputWidth, outputHeight};
  if (aspect > 0.0f) {
    const double a = aspect;
    const double W = outputWidth;
    const double H = outputHeight;
    if (W > H * a) {
      // The upper bound keeps rounding from exceeding the output, which would make the unsigned
      // subtraction for x wrap around. The lower bound keeps at least one pixel at extreme
      // aspects.
      rect.w = static_cast<uint32_t>(std::min<int64_t>(outputWidth, std::max<int64_t>(1, RoundHalfAway(H * a))));
      rect.h = outputHeight;
    } else {
      rect.h = static_cast<uint32_t>(std::min<int64_t>(outputHeight, std::max<int64_t>(1, RoundHalfAway(W / a))));
      rect.w = outputWidth;
    }
  }
  // With an odd remainder the spare pixel goes to the right or the bottom: 5 pixels left over give
  // an offset of 2.
  rect.x = (outputWidth - rect.w) / 2;
  rect.y = (outputHeight - rect.h) / 2;
  return rect;
}

// Picks the scale mode that the presentation filter gets as a float uniform. Filter 2 takes effect
// only when the picture grows in at least one direction: 640 x 480 to 1440 x 1080 gives 2, while
// 2560 x 1440 to 1920 x 1080 gives 0.
float PresentationScaleMode(int32_t scaleFilter, uint32_t sourceW, uint32_t sourceH, uint32_t outW, uint32_t outH) {
  if (scaleFilter == 1) {
    return 1.0f;
  }
  if (scaleFilter == 2) {
    return (sourceW < outW || sourceH < outH) ? 2.0f : 0.0f;
  }
  return 0.0f;
}

GpuWindow::GpuWindow() = default;

// Builds the window in dependency order: window, device, claimed swapchain, optional pipelines,
// frame texture. Any failure up to there returns null, and the destructor of `self` then releases
// what already exists, so each member must be either null or valid at every return.
std::unique_ptr<GpuWindow> GpuWindow::Create(const std::string& title, const VideoOptions& options) {
  std::unique_ptr<GpuWindow> self(new GpuWindow());
  // SetFullScreen, ConfigureSwapchain and UpdateFrameSize read these members, so they are filled
  // before the first of those calls.
  self->options_ = options;
  self->options_.drawDistance = ClampDrawDistance(options.drawDistance);
  self->exclusiveFullscreen_ = options.exclusiveFullscreen;
  self->refreshRate_ = options.refreshRate;

  // The window starts hidden, so that its icon, minimum size and full-screen state are in place
  // before it is first shown.
  self->window_ = SDL_CreateWindow(title.c_str(), options.width, options.height, kWindowFlags);
  if (self->window_ == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_VIDEO, "Cannot create window: %s", SDL_GetError());
    return nullptr;
  }
  // A missing icon is only worth a warning. SDL keeps its own copy of the picture, so the surface
  // is destroyed right after.
  if (SDL_Surface* icon = LoadBuiltInWindowIcon()) {
    if (!SDL_SetWindowIcon(self->window_, icon)) {
      SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "Cannot set window icon: %s", SDL_GetError());
    }
    SDL_DestroySurface(icon);
  } else {
    SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "Cannot load window icon: %s", SDL_GetError());
  }
  SDL_SetWindowMinimumSize(self->window_, 320, 240);
  if (options.fullscreen) {
    self->SetFullScreen(true);
  }
  SDL_ShowWindow(self->window_);
  if (options.startMinimised) {
    SDL_MinimizeWindow(self->window_);
  }

  SDL_PropertiesID props = SDL_CreateProperties();
  // Names the shader formats that the program offers. SDL picks a backend that accepts at least
  // one of them.
  SDL_SetBooleanProperty(props, SDL_PROP_GPU_DEVICE_CREATE_SHADERS_SPIRV_BOOLEAN, true);
  SDL_SetBooleanProperty(props, SDL_PROP_GPU_DEVICE_CREATE_SHADERS_MSL_BOOLEAN, true);
  SDL_SetBooleanProperty(props, SDL_PROP_GPU_DEVICE_CREATE_SHADERS_DXIL_BOOLEAN, true);
  SDL_SetBooleanProperty(props, SDL_PROP_GPU_DEVICE_CREATE_DEBUGMODE_BOOLEAN, options.gpuDebug);
  // Without a driver name, or with an empty one, SDL chooses the backend itself.
  if (options.gpuDriver && !options.gpuDriver->empty()) {
    SDL_SetStringProperty(props, SDL_PROP_GPU_DEVICE_CREATE_NAME_STRING, options.gpuDriver->c_str());
  }
  // With "auto" the property stays unset and SDL's default applies. Any other value sets it, to
  // true for "low-power" and to false for the rest.
  if (options.gpuPreference != "auto") {
    SDL_SetBooleanProperty(props, SDL_PROP_GPU_DEVICE_CREATE_PREFERLOWPOWER_BOOLEAN,
                           options.gpuPreference == "low-power");
  }
  self->device_ = SDL_CreateGPUDeviceWithProperties(props);
  SDL_DestroyProperties(props);
  if (self->device_ == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create GPU device: %s", SDL_GetError());
    return nullptr;
  }
  {
    // The device is registered before the first texture is made. Otherwise FromDevice would not
    // find this window and the allocation would be missing from the table.
    std::lock_guard lock(g_windowsMutex);
    g_windows[self->device_] = self.get();
  }
  if (!SDL_ClaimWindowForGPUDevice(self->device_, self->window_)) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot bind window to GPU: %s", SDL_GetError());
    return nullptr;
  }
  // Present modes and compositions can be queried and set only once the window has been claimed
  // for the device.
  self->ConfigureSwapchain(options.presentMode);
  self->msaaSampleLimit_ = options.antialias;
  // This has to come before UpdateFrameSize: CreateFrameTexture makes the anti-aliasing target
  // only when the pipeline already exists.
  if (options.antialiasPost == 1 && !self->CreateAntialiasPass()) {
    return nullptr;
  }
  if ((options.screenShader != 0 || options.scaleFilter == 2) && !self->CreatePresentationFilter()) {
    return nullptr;
  }
  self->UpdateFrameSize();
  // On this first call UpdateFrameSize has no older texture to fall back on, so a null here means
  // that creating it failed.
  if (self->frameTexture_ == nullptr) {
    return nullptr;
  }

  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using %s GPU backend.", BackendName(SDL_GetGPUDeviceDriver(self->device_)));
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using GPU adapter %s with preference %s.", self->DeviceName().c_str(),
              self->options_.gpuPreference.c_str());
  // SDL 3.2 does not report the driver's name or version.
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using GPU driver %s, version %s.", "unknown", "unknown");
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "NVML sampling %s for the active adapter.",
              self->IsNvidiaGpu() ? "allowed" : "disabled");
  return self;
}

// Also runs on a window that Create gave up halfway, which is why every handle is tested. The
// order matters: GPU work ends first, then the device's objects go, then the window's claim, the
// device and at last the window.
GpuWindow::~GpuWindow() {
  if (device_ != nullptr) {
    SDL_WaitForGPUIdle(device_);
    // The textures go through ReleaseGpuTexture, which looks this window up in the device map, so
    // the map entry is removed only later.
    for (SDL_GPUTexture** texture : {&frameTexture_, &antialiasTexture_, &presentationTexture_, &overlayTexture_}) {
      if (*texture != nullptr) {
        ReleaseGpuTexture(device_, *texture);
        *texture = nullptr;
      }
    }
    for (SDL_GPUGraphicsPipeline* pipeline : {antialiasPipeline_, presentationPipeline_, hdrPipeline_}) {
      if (pipeline != nullptr) {
        SDL_ReleaseGPUGraphicsPipeline(device_, pipeline);
      }
    }
    for (SDL_GPUSampler* sampler : {antialiasSampler_, presentationSampler_, hdrSampler_}) {
      if (sampler != nullptr) {
        SDL_ReleaseGPUSampler(device_, sampler);
      }
    }
    if (window_ != nullptr) {
      SDL_ReleaseWindowFromGPUDevice(device_, window_);
    }
    {
      // The entry goes before the device is destroyed, because a later device could be given the
      // same address and would then find a window that is gone.
      std::lock_guard lock(g_windowsMutex);
      g_windows.erase(device_);
    }
    SDL_DestroyGPUDevice(device_);
  }
  if (window_ != nullptr) {
    SDL_DestroyWindow(window_);
  }
}

// Copies the settings that can change between frames without rebuilding a swapchain. The swapchain
// settings are compared and stored by ApplyOptions, the sampling settings by ApplyStartupOptions.
// The window width and height are left alone, so full screen and a fixed frame size go on using
// those given to Create.
void GpuWindow::CopyOptions(const VideoOptions& options) {
  options_.wideMenus = options.wideMenus;
  options_.wideMenusAuto = options.wideMenusAuto;
  options_.fieldOfView = options.fieldOfView;
  options_.drawDistance = ClampDrawDistance(options.drawDistance);
  options_.n64Effects = options.n64Effects;
  options_.n64WindowReflections = options.n64WindowReflections;
  options_.internalWidth = options.internalWidth;
  options_.internalHeight = options.internalHeight;
  options_.renderScale = options.renderScale;
  options_.consoleResolution = options.consoleResolution;
  options_.fixedFrameSize = options.fixedFrameSize;
  options_.aspectRatio = options.aspectRatio;
  options_.antialiasPost = options.antialiasPost;
  options_.scaleFilter = options.scaleFilter;
  options_.screenShader = options.screenShader;
}

// Takes over the sampling settings that a plain ApplyOptions leaves as they are, then applies the
// rest. The five assignments here stay in force even when ApplyOptions fails.
bool GpuWindow::ApplyStartupOptions(const VideoOptions& options) {
  msaaSampleLimit_ = options.antialias;
  options_.antialias = options.antialias;
  options_.anisotropicFiltering = options.anisotropicFiltering;
  options_.textureFilter = options.textureFilter;
  options_.alphaToCoverage = options.alphaToCoverage;
  return ApplyOptions(options);
}

// Builds missing pipelines first, then stores the settings. A failure in the first part returns
// before this method has changed options_. Pipelines are kept when their option is turned off, so
// turning it on again costs nothing.
bool GpuWindow::ApplyOptions(const VideoOptions& options) {
  if ((options.screenShader != 0 || options.scaleFilter == 2) && presentationPipeline_ == nullptr &&
      !CreatePresentationFilter()) {
    return false;
  }
  if (options.antialiasPost == 1 && antialiasPipeline_ == nullptr) {
    if (!CreateAntialiasPass()) {
      return false;
    }
    // The anti-aliasing target is made together with the frame texture.
    if (frameWidth_ > 0 && frameHeight_ > 0 && !CreateFrameTexture(frameWidth_, frameHeight_)) {
      return false;
    }
  }
  // This comparison must come before the assignments below, which overwrite the old values. It
  // uses the requested mode and not the active one, so a mode that fell back to another is not
  // tried again on every call.
  const bool swapchainSame = options.presentMode == presentMode_ && options.strictFifo == options_.strictFifo &&
                             options.unlockedFramerate == options_.unlockedFramerate &&
                             options.hdrOutput == options_.hdrOutput;
  options_.presentMode = options.presentMode;
  options_.strictFifo = options.strictFifo;
  options_.unlockedFramerate = options.unlockedFramerate;
  options_.hdrOutput = options.hdrOutput;
  if (!swapchainSame) {
    // ConfigureSwapchain reads strictFifo, unlockedFramerate and hdrOutput from options_, so they
    // are stored first.
    ConfigureSwapchain(options.presentMode);
  }
  CopyOptions(options);
  // The frame size depends on the scale, aspect and resolution settings that CopyOptions has just
  // stored.
  UpdateFrameSize();
  return true;
}

// Works out the size at which the scene is drawn and remakes the frame texture when it differs. A
// console or internal resolution comes first; otherwise the base is the size given at creation
// when the frame size is fixed, or the window's current pixel size, and the render scale is
// applied to it.
bool GpuWindow::UpdateFrameSize() {
  int pixelW = 0;
  int pixelH = 0;
  SDL_GetWindowSizeInPixels(window_, &pixelW, &pixelH);
  std::pair<uint32_t, uint32_t> size;
  if (options_.consoleResolution || (options_.internalWidth > 0 && options_.internalHeight > 0)) {
    float aspect = options_.aspectRatio;
    // Without a configured aspect the window's own is used. A window with no pixels in one
    // direction would give 0 or a division by zero, so it counts as 4:3. The negated test also
    // catches NaN.
    if (!(aspect > 0.0f)) {
      aspect = (pixelW < 1 || pixelH < 1) ? 1.3333334f : static_cast<float>(pixelW) / static_cast<float>(pixelH);
    }
    size = options_.consoleResolution ? ComputeInternalResolution(320, 240, aspect)
                                      : ComputeInternalResolution(options_.internalWidth, options_.internalHeight, aspect);
  } else {
    const int64_t baseW = options_.fixedFrameSize ? options_.width : pixelW;
    const int64_t baseH = options_.fixedFrameSize ? options_.height : pixelH;
    size = ComputeRenderResolution(baseW, baseH, options_.renderScale, options_.aspectRatio);
  }
  // A size of 0 cannot be made into a texture, and 16384 caps what large windows and render scales
  // may ask for.
  const uint32_t w = std::clamp<uint32_t>(size.first, 1, 16384);
  const uint32_t h = std::clamp<uint32_t>(size.second, 1, 16384);
  // An unchanged size keeps the texture and its contents, so calling this repeatedly is cheap.
  if (frameTexture_ != nullptr && w == frameWidth_ && h == frameHeight_) {
    return true;
  }
  return CreateFrameTexture(w, h);
}

// Makes the new textures before releasing the old ones, so on failure the window keeps a usable
// frame at its old size. On success the old picture is lost and the caller has to draw again. The
// anti-aliasing target is given the same size, or is null without its pipeline.
bool GpuWindow::CreateFrameTexture(uint32_t width, uint32_t height) {
  const SDL_GPUTextureCreateInfo info = TargetTextureInfo(width, height);
  SDL_GPUTexture* frame = CreateGpuTexture(device_, info);
  SDL_GPUTexture* antialias = nullptr;
  if (frame != nullptr && antialiasPipeline_ != nullptr) {
    antialias = CreateGpuTexture(device_, info);
  }
  // The two textures are taken over together or not at all. If only the second one failed, the
  // first is released here.
  if (frame == nullptr || (antialiasPipeline_ != nullptr && antialias == nullptr)) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create %ux%u frame texture: %s", width, height, SDL_GetError());
    if (frame != nullptr) {
      ReleaseGpuTexture(device_, frame);
    }
    return false;
  }
  if (frameTexture_ != nullptr) {
    ReleaseGpuTexture(device_, frameTexture_);
  }
  if (antialiasTexture_ != nullptr) {
    ReleaseGpuTexture(device_, antialiasTexture_);
  }
  frameTexture_ = frame;
  antialiasTexture_ = antialias;
  frameWidth_ = width;
  frameHeight_ = height;
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Rendering at resolution %ux%u.", width, height);
  return true;
}

// Chooses the present mode and the colour output, and records both what was asked for
// (presentMode_) and what is in use (activePresentMode_). Modes are 0 for VSync, 1 for immediate
// and 2 for mailbox. Each step falls back to something simpler, ending at SDR with VSync.
void GpuWindow::ConfigureSwapchain(int32_t requested) {
  presentMode_ = requested;
  mailboxAtDisplayRate_ = false;
  // An unlocked frame rate overrides the request without changing presentMode_, so the requested
  // mode returns when it is switched off.
  const int32_t mode = options_.unlockedFramerate ? 1 : requested;
  int32_t wanted = mode;
  const char* videoDriver = SDL_GetCurrentVideoDriver();
  // On Wayland, VSync is replaced by mailbox when the window supports it and strictFifo is off.
  // Mailbox does not hold the program to the display's rate, so DisplayFrameInterval then reports
  // the interval to keep.
  if (mode == 0 && !options_.strictFifo && videoDriver != nullptr && std::strcmp(videoDriver, "wayland") == 0 &&
      SDL_WindowSupportsGPUPresentMode(device_, window_, SDL_GPU_PRESENTMODE_MAILBOX)) {
    mailboxAtDisplayRate_ = true;
    wanted = 2;
  }
  int32_t chosen = 0;
  if (wanted == 1 || wanted == 2) {
    // Immediate and mailbox stand in for each other before VSync does. If 1 is wanted and the
    // window supports only mailbox, 2 is chosen; if it supports neither, 0 stays.
    const int32_t other = wanted == 1 ? 2 : 1;
    if (SDL_WindowSupportsGPUPresentMode(device_, window_, ToSdlPresentMode(wanted))) {
      chosen = wanted;
    } else if (SDL_WindowSupportsGPUPresentMode(device_, window_, ToSdlPresentMode(other))) {
      chosen = other;
    }
  }

  hdrActive_ = false;
  // A setting of 1 tries HDR in any case, 0 follows the window's own HDR state, and any other
  // value leaves it off.
  const bool tryHdr =
      options_.hdrOutput == 1 ||
      (options_.hdrOutput == 0 &&
       SDL_GetBooleanProperty(SDL_GetWindowProperties(window_), SDL_PROP_WINDOW_HDR_ENABLED_BOOLEAN, false));
  // The order of the tests matters: the HDR pipeline is built only when the window supports the
  // composition, and the swapchain is switched only when the pipeline exists to draw into it.
  if (tryHdr &&
      SDL_WindowSupportsGPUSwapchainComposition(device_, window_, SDL_GPU_SWAPCHAINCOMPOSITION_HDR_EXTENDED_LINEAR) &&
      (hdrPipeline_ != nullptr || CreateHdrOutput()) &&
      SDL_SetGPUSwapchainParameters(device_, window_, SDL_GPU_SWAPCHAINCOMPOSITION_HDR_EXTENDED_LINEAR,
                                    ToSdlPresentMode(chosen))) {
    hdrActive_ = true;
    // The HDR pipeline was built for kHdrFormat and cannot draw into another format. Clearing the
    // flag leads into the SDR branch below, which sets the composition back.
    if (SDL_GetGPUSwapchainTextureFormat(device_, window_) != kHdrFormat) {
      SDL_LogWarn(SDL_LOG_CATEGORY_GPU, "HDR swapchain has an unexpected texture format.");
      hdrActive_ = false;
    }
  }
  // Reached when HDR was not wanted or any of its steps failed. If the chosen mode is refused as
  // well, VSync is set, and `chosen` follows so that the log and activePresentMode_ tell what is
  // in use.
  if (!hdrActive_) {
    if (!SDL_SetGPUSwapchainParameters(device_, window_, SDL_GPU_SWAPCHAINCOMPOSITION_SDR, ToSdlPresentMode(chosen)) &&
        chosen != 0) {
      SDL_LogWarn(SDL_LOG_CATEGORY_GPU, "Cannot use %s presentation; using VSync: %s", PresentModeName(chosen),
                  SDL_GetError());
      SDL_SetGPUSwapchainParameters(device_, window_, SDL_GPU_SWAPCHAINCOMPOSITION_SDR, SDL_GPU_PRESENTMODE_VSYNC);
      chosen = 0;
    }
  }
  if (chosen != wanted) {
    SDL_LogWarn(SDL_LOG_CATEGORY_GPU, "Window does not support %s presentation.", PresentModeName(wanted));
  }
  // If mailbox was lost on the way, the frames are no longer to be paced by DisplayFrameInterval.
  mailboxAtDisplayRate_ = mailboxAtDisplayRate_ && chosen == 2;
  activePresentMode_ = chosen;
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Presenting frames with %s%s.",
              mailboxAtDisplayRate_ ? "mailbox" : PresentModeName(chosen),
              mailboxAtDisplayRate_ ? " at display refresh rate" : "");
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "HDR output %s.", hdrActive_ ? "enabled" : "disabled");
}

void GpuWindow::SetUnlockedFrameRate(bool on) {
  options_.unlockedFramerate = on;
  // Passing the stored request lets ConfigureSwapchain weigh it again with the new flag.
  ConfigureSwapchain(presentMode_);
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Unlocked frame rate %s.", on ? "enabled" : "disabled");
}

// Enters or leaves full screen. A null mode means borderless at the desktop's resolution, and it
// is also the fallback when no exclusive mode fits. Only the final switch decides the result;
// trouble with the mode is just logged.
bool GpuWindow::SetFullScreen(bool on) {
  if (on) {
    SDL_DisplayMode closest{};
    const SDL_DisplayMode* mode = nullptr;
    if (exclusiveFullscreen_) {
      const SDL_DisplayID display = SDL_GetDisplayForWindow(window_);
      // SDL looks for the mode nearest to the size given at creation, and `false` leaves out
      // high-density modes.
      if (SDL_GetClosestFullscreenDisplayMode(display, options_.width, options_.height,
                                              static_cast<float>(refreshRate_), false, &closest)) {
        mode = &closest;
      } else {
        SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "Display mode %dx%d unavailable; using desktop mode: %s", options_.width,
                    options_.height, SDL_GetError());
      }
    }
    if (!SDL_SetWindowFullscreenMode(window_, mode)) {
      SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "Cannot set full-screen mode: %s", SDL_GetError());
    } else if (mode != nullptr) {
      SDL_LogInfo(SDL_LOG_CATEGORY_VIDEO, "Using full screen at %dx%d, %.2f Hz.", mode->w, mode->h,
                  static_cast<double>(mode->refresh_rate));
    }
  }
  if (!SDL_SetWindowFullscreen(window_, on)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "Cannot %s: %s", on ? "enter full screen" : "exit full screen",
                SDL_GetError());
    return false;
  }
  return true;
}

// Nanoseconds between frames when mailbox stands in for VSync, or 0 when no pacing is needed. The
// rate is a fraction, which keeps it exact: 60000/1001 Hz gives 1001 x 1000000000 / 60000 =
// 16683333.
uint64_t GpuWindow::DisplayFrameInterval() const {
  if (!mailboxAtDisplayRate_) {
    return 0;
  }
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window_));
  if (mode == nullptr || mode->refresh_rate_numerator <= 0) {
    // Without a known refresh rate, 60 Hz is assumed.
    return 16666666;
  }
  return static_cast<uint64_t>(mode->refresh_rate_denominator) * 1000000000ull /
         static_cast<uint64_t>(mode->refresh_rate_numerator);
}

const char* GpuWindow::PresentModeName(int32_t mode) {
  return mode == 1 ? "immediate" : mode == 2 ? "mailbox" : "vsync";
}

std::string GpuWindow::DeviceName() const {
  // SDL 3.2 exposes no adapter name.
  return "unknown";
}

bool GpuWindow::IsNvidiaGpu() const {
  // Neither the driver name nor an adapter list is available through SDL 3.2
  // on this platform, so no adapter is known to be NVIDIA's.
  return false;
}

// Builds the pipeline of a full-screen pass with the shared vertex shader. The counts given for
// the fragment shader must agree with what DrawFullScreenPass binds: one sampled texture and one
// uniform buffer. `format` must be that of the texture drawn into. Returns null on failure, with
// the reason in SDL_GetError.
SDL_GPUGraphicsPipeline* GpuWindow::CreatePassPipeline(const char* fragment, SDL_GPUTextureFormat format) {
  SDL_GPUShader* vertexShader = CreateEmbeddedShader(device_, "fullscreen.vert", SDL_GPU_SHADERSTAGE_VERTEX, 0, 0, 0);
  SDL_GPUShader* fragmentShader = CreateEmbeddedShader(device_, fragment, SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 0, 1);
  SDL_GPUGraphicsPipeline* pipeline = nullptr;
  if (vertexShader != nullptr && fragmentShader != nullptr) {
    SDL_GPUColorTargetDescription target{};
    target.format = format;
    SDL_GPUGraphicsPipelineCreateInfo info{};
    info.vertex_shader = vertexShader;
    info.fragment_shader = fragmentShader;
    info.primitive_type = SDL_GPU_PRIMITIVETYPE_TRIANGLELIST;
    info.target_info.color_target_descriptions = &target;
    info.target_info.num_color_targets = 1;
    pipeline = SDL_CreateGPUGraphicsPipeline(device_, &info);
  } else {
    SDL_SetError("a shader of the pass is missing");
  }
  // The pipeline keeps what it needs, so both shaders are released whether or not it was made.
  if (vertexShader != nullptr) {
    SDL_ReleaseGPUShader(device_, vertexShader);
  }
  if (fragmentShader != nullptr) {
    SDL_ReleaseGPUShader(device_, fragmentShader);
  }
  return pipeline;
}

// Clamping stops a filter that reads beside the border from picking up colours of the opposite
// edge.
SDL_GPUSampler* GpuWindow::CreatePassSampler() {
  SDL_GPUSamplerCreateInfo info{};
  info.min_filter = SDL_GPU_FILTER_LINEAR;
  info.mag_filter = SDL_GPU_FILTER_LINEAR;
  info.mipmap_mode = SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
  info.address_mode_u = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  info.address_mode_v = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  info.address_mode_w = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  return SDL_CreateGPUSampler(device_, &info);
}

// Sets both members or neither, so code that finds the pipeline may rely on the sampler. A frame
// texture made earlier has no anti-aliasing target yet; the caller has to make it anew.
bool GpuWindow::CreateAntialiasPass() {
  SDL_GPUGraphicsPipeline* pipeline = CreatePassPipeline("fxaa.frag", kFrameFormat);
  // The sampler is skipped when the pipeline failed, which keeps the pipeline's error text for the
  // log.
  SDL_GPUSampler* sampler = pipeline != nullptr ? CreatePassSampler() : nullptr;
  if (pipeline == nullptr || sampler == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create anti-aliasing pass: %s", SDL_GetError());
    if (pipeline != nullptr) {
      SDL_ReleaseGPUGraphicsPipeline(device_, pipeline);
    }
    return false;
  }
  antialiasPipeline_ = pipeline;
  antialiasSampler_ = sampler;
  return true;
}

// Serves both the screen shader and scale filter 2. Its target is made later, by EnsureTexture,
// because its size depends on the output.
bool GpuWindow::CreatePresentationFilter() {
  SDL_GPUGraphicsPipeline* pipeline = CreatePassPipeline("present.frag", kFrameFormat);
  SDL_GPUSampler* sampler = pipeline != nullptr ? CreatePassSampler() : nullptr;
  if (pipeline == nullptr || sampler == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create presentation filter: %s", SDL_GetError());
    if (pipeline != nullptr) {
      SDL_ReleaseGPUGraphicsPipeline(device_, pipeline);
    }
    return false;
  }
  presentationPipeline_ = pipeline;
  presentationSampler_ = sampler;
  return true;
}

// Logs a warning rather than an error, since ConfigureSwapchain goes on with SDR when this fails.
bool GpuWindow::CreateHdrOutput() {
  SDL_GPUGraphicsPipeline* pipeline = CreatePassPipeline("hdr.frag", kHdrFormat);
  SDL_GPUSampler* sampler = pipeline != nullptr ? CreatePassSampler() : nullptr;
  if (pipeline == nullptr || sampler == nullptr) {
    SDL_LogWarn(SDL_LOG_CATEGORY_GPU, "Cannot create HDR output: %s", SDL_GetError());
    if (pipeline != nullptr) {
      SDL_ReleaseGPUGraphicsPipeline(device_, pipeline);
    }
    return false;
  }
  hdrPipeline_ = pipeline;
  hdrSampler_ = sampler;
  return true;
}

// Keeps `texture` at the wanted size, remaking it only when the size changes. The references are
// written after the new texture exists, so a failure leaves the old texture and its size matching.
bool GpuWindow::EnsureTexture(SDL_GPUTexture*& texture, uint32_t& width, uint32_t& height, uint32_t wantW,
                              uint32_t wantH) {
  if (texture != nullptr && width == wantW && height == wantH) {
    return true;
  }
  SDL_GPUTexture* made = CreateGpuTexture(device_, TargetTextureInfo(wantW, wantH));
  if (made == nullptr) {
    return false;
  }
  if (texture != nullptr) {
    ReleaseGpuTexture(device_, texture);
  }
  texture = made;
  width = wantW;
  height = wantH;
  return true;
}

// Ends a frame: it takes over the command buffer into which the scene was recorded, and the caller
// must not use it afterwards.
bool GpuWindow::Present(SDL_GPUCommandBuffer* commands, const std::optional<std::filesystem::path>& screenshotPath,
                        const OverlayCallback& overlay) {
  // CreateGpuTexture counts up from here to decide when to let the GPU catch up.
  texturesCreatedThisFrame_ = 0;
  SDL_GPUTexture* source = AntialiasStep(commands);

  SDL_GPUTexture* swapchain = nullptr;
  Uint32 swapW = 0;
  Uint32 swapH = 0;
  const uint64_t waitStart = NowNs();
  // SDL also succeeds with a null texture, for example while the window is minimised. Failure is
  // treated the same way: the passes are still recorded and submitted, and just the output step is
  // left out, so a screenshot can still be made.
  if (!SDL_WaitAndAcquireGPUSwapchainTexture(commands, window_, &swapchain, &swapW, &swapH)) {
    swapchain = nullptr;
  }
  gpuWaitNanoseconds_ += NowNs() - waitStart;
  // Without a swapchain texture there is no size, so the window's own is used, at least 1 x 1, to
  // keep the fitting and the overlay texture valid.
  if (swapW == 0 || swapH == 0) {
    int w = 0;
    int h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    swapW = static_cast<Uint32>(std::max(w, 1));
    swapH = static_cast<Uint32>(std::max(h, 1));
  }
  return PresentInto(commands, source, swapchain, swapW, swapH, hdrActive_ && hdrPipeline_ != nullptr,
                     screenshotPath, overlay);
}

// Runs the same passes as Present into a texture of the caller's, without touching the swapchain.
// For `hdr` the output must have kHdrFormat. The command buffer is used up on failure too, so it
// is cancelled when the HDR pipeline cannot be made.
bool GpuWindow::PresentOffscreen(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* output, uint32_t outputWidth,
                                 uint32_t outputHeight, bool hdr) {
  texturesCreatedThisFrame_ = 0;
  if (hdr && hdrPipeline_ == nullptr && !CreateHdrOutput()) {
    SDL_CancelGPUCommandBuffer(commands);
    return false;
  }
  SDL_GPUTexture* source = AntialiasStep(commands);
  return PresentInto(commands, source, output, std::max(outputWidth, 1u), std::max(outputHeight, 1u), hdr,
                     std::nullopt, nullptr);
}

// Returns the texture that the next pass has to read: the smoothed copy, or the frame itself when
// the pass is off or incomplete. Both have the same size.
SDL_GPUTexture* GpuWindow::AntialiasStep(SDL_GPUCommandBuffer* commands) {
  if (options_.antialiasPost == 1 && antialiasPipeline_ != nullptr && antialiasTexture_ != nullptr) {
    // The shader gets the size of one texel in texture coordinates; a 1280 x 720 frame gives
    // 1/1280 and 1/720.
    const std::array<float, 4> frame{1.0f / static_cast<float>(frameWidth_), 1.0f / static_cast<float>(frameHeight_),
                                     0.0f, 0.0f};
    DrawFullScreenPass(commands, antialiasTexture_, antialiasPipeline_, frameTexture_, antialiasSampler_,
                       frame.data(), sizeof(frame));
    return antialiasTexture_;
  }
  return frameTexture_;
}

// The passes after anti-aliasing: fitting, the presentation filter, the
// overlay and the output into `output` (the swapchain texture, or null
// when none was acquired), then the screenshot or the submission.
bool GpuWindow::PresentInto(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* source, SDL_GPUTexture* output,
                            uint32_t swapW, uint32_t swapH, bool hdr,
                            const std::optional<std::filesystem::path>& screenshotPath, const OverlayCallback& overlay) {
  // `source`, its size and `rect` always describe the newest picture and where it goes in the
  // output. Each step below that makes a new picture must update them together.
  uint32_t sourceW = frameWidth_;
  uint32_t sourceH = frameHeight_;
  FittedRect rect = FitAspect(swapW, swapH, options_.aspectRatio);

  if (options_.screenShader != 0 || options_.scaleFilter == 2) {
    if (presentationPipeline_ != nullptr) {
      // The filter draws at the fitted size, so it does the scaling itself and the later blit
      // copies pixel for pixel.
      if (!EnsureTexture(presentationTexture_, presentationWidth_, presentationHeight_, rect.w, rect.h)) {
        SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create presentation texture: %s", SDL_GetError());
        SDL_CancelGPUCommandBuffer(commands);
        return false;
      }
      PresentationUniforms uniforms{
          {static_cast<float>(sourceW), static_cast<float>(sourceH), static_cast<float>(rect.w),
           static_cast<float>(rect.h)},
          {PresentationScaleMode(options_.scaleFilter, sourceW, sourceH, rect.w, rect.h),
           static_cast<float>(options_.screenShader), 0.0f, 0.0f}};
      DrawFullScreenPass(commands, presentationTexture_, presentationPipeline_, source, presentationSampler_,
                         &uniforms, sizeof(uniforms));
      source = presentationTexture_;
      sourceW = rect.w;
      sourceH = rect.h;
    }
  }

  const bool nearest = options_.scaleFilter == 1;
  // The overlay gets a picture of the full output size with the bars already in it, so it may draw
  // over them as well.
  if (overlay) {
    if (!EnsureTexture(overlayTexture_, overlayWidth_, overlayHeight_, swapW, swapH)) {
      SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot create output overlay: %s", SDL_GetError());
      SDL_CancelGPUCommandBuffer(commands);
      return false;
    }
    // The old overlay picture is overwritten completely, so its memory may be cycled.
    BlitInto(commands, source, sourceW, sourceH, overlayTexture_, rect, nearest, true);
    overlay(commands, overlayTexture_, swapW, swapH);
    source = overlayTexture_;
    sourceW = swapW;
    sourceH = swapH;
    // The fitting has now been done once. Keeping the old rectangle would shrink the picture a
    // second time.
    rect = FittedRect{0, 0, swapW, swapH};
  } else if (overlayTexture_ != nullptr) {
    // A texture of output size is large, so it is given up as soon as a frame comes without an
    // overlay. The zeroed sizes go with the null handle.
    ReleaseGpuTexture(device_, overlayTexture_);
    overlayTexture_ = nullptr;
    overlayWidth_ = 0;
    overlayHeight_ = 0;
  }

  if (output != nullptr) {
    if (hdr) {
      SDL_GPUColorTargetInfo color{};
      color.texture = output;
      color.load_op = SDL_GPU_LOADOP_CLEAR;
      color.clear_color = SDL_FColor{0.0f, 0.0f, 0.0f, 1.0f};
      color.store_op = SDL_GPU_STOREOP_STORE;
      // HDR needs a pass of its own, because a blit would copy the SDR values without the
      // conversion in the shader. The clear makes the bars black, and the viewport limits the
      // triangle to the fitted rectangle.
      SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &color, 1, nullptr);
      SDL_GPUViewport viewport{static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.w),
                               static_cast<float>(rect.h), 0.0f, 1.0f};
      SDL_SetGPUViewport(pass, &viewport);
      SDL_BindGPUGraphicsPipeline(pass, hdrPipeline_);
      SDL_GPUTextureSamplerBinding binding{source, hdrSampler_};
      SDL_BindGPUFragmentSamplers(pass, 0, &binding, 1);
      const SDL_PropertiesID props = SDL_GetWindowProperties(window_);
      // Both values are read for every frame, since they can change when the window moves to
      // another display. The default of 1 means plain SDR white and no headroom.
      const std::array<float, 4> values{SDL_GetFloatProperty(props, SDL_PROP_WINDOW_SDR_WHITE_LEVEL_FLOAT, 1.0f),
                                        SDL_GetFloatProperty(props, SDL_PROP_WINDOW_HDR_HEADROOM_FLOAT, 1.0f),
                                        options_.screenShader != 0 ? 1.0f : 0.0f, nearest ? 1.0f : 0.0f};
      SDL_PushGPUFragmentUniformData(commands, 0, values.data(), sizeof(values));
      SDL_DrawGPUPrimitives(pass, 3, 1, 0, 0);
      SDL_EndGPURenderPass(pass);
    } else {
      BlitInto(commands, source, sourceW, sourceH, output, rect, nearest, false);
    }
  }

  // The picture saved is `source`, not the output: 8-bit even with HDR, and without bars unless an
  // overlay put them in. SaveScreenshot submits the command buffer itself, so this must return.
  if (screenshotPath) {
    return SaveScreenshot(commands, source, sourceW, sourceH, *screenshotPath);
  }
  // Submitting may block as well, so its time is added to the same wait counter as acquiring the
  // swapchain texture.
  const uint64_t submitStart = NowNs();
  const bool submitted = SDL_SubmitGPUCommandBuffer(commands);
  gpuWaitNanoseconds_ += NowNs() - submitStart;
  return submitted;
}

// Shows a plain colour through the same passes as a normal frame. The render pass draws nothing;
// its clear alone fills the frame texture.
bool GpuWindow::PresentClear(const std::array<float, 4>& color,
                             const std::optional<std::filesystem::path>& screenshotPath) {
  SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device_);
  if (commands == nullptr) {
    return false;
  }
  SDL_GPUColorTargetInfo target{};
  target.texture = frameTexture_;
  target.load_op = SDL_GPU_LOADOP_CLEAR;
  target.clear_color = SDL_FColor{color[0], color[1], color[2], color[3]};
  target.store_op = SDL_GPU_STOREOP_STORE;
  SDL_EndGPURenderPass(SDL_BeginGPURenderPass(commands, &target, 1, nullptr));
  return Present(commands, screenshotPath, nullptr);
}

// Copies the texture back from the GPU, waits for it and writes a PNG. It submits the command
// buffer on every path, so the frame is still shown. The wait stalls the caller until the GPU has
// finished this frame.
bool GpuWindow::SaveScreenshot(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* texture, uint32_t width,
                               uint32_t height, const std::filesystem::path& path) {
  SDL_GPUTransferBufferCreateInfo info{};
  info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
  // Four bytes a texel, as in kFrameFormat. The largest frame, 16384 x 16384, takes 2^30 bytes,
  // which still fits in 32 bits.
  info.size = width * height * 4;
  SDL_GPUTransferBuffer* buffer = CreateTransferBuffer(device_, info);
  if (buffer == nullptr) {
    SDL_SubmitGPUCommandBuffer(commands);
    return false;
  }
  SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
  SDL_GPUTextureRegion region{};
  region.texture = texture;
  region.w = width;
  region.h = height;
  region.d = 1;
  SDL_GPUTextureTransferInfo destination{};
  // The row length stays 0, which SDL reads as tightly packed rows of width x 4 bytes. The copy
  // loop below relies on it.
  destination.transfer_buffer = buffer;
  SDL_DownloadFromGPUTexture(copy, &region, &destination);
  SDL_EndGPUCopyPass(copy);

  bool saved = false;
  SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
  // The transfer buffer holds the picture only after the fence has signalled, so it must not be
  // mapped sooner.
  if (fence != nullptr && SDL_WaitForGPUFences(device_, true, &fence, 1)) {
    if (const auto* pixels = static_cast<const uint8_t*>(SDL_MapGPUTransferBuffer(device_, buffer, false))) {
      // On a little-endian machine this format lies in memory as R, G, B, A, the byte order of the
      // texture, so no channel has to be swapped.
      if (SDL_Surface* surface =
              SDL_CreateSurface(static_cast<int>(width), static_cast<int>(height), SDL_PIXELFORMAT_XBGR8888)) {
        // Copying row by row allows for a surface whose pitch is larger than width x 4.
        for (uint32_t row = 0; row < height; ++row) {
          std::memcpy(static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(row) * static_cast<size_t>(surface->pitch),
                      pixels + static_cast<size_t>(row) * width * 4, static_cast<size_t>(width) * 4);
        }
        saved = SavePng(surface, path);
        SDL_DestroySurface(surface);
      }
      SDL_UnmapGPUTransferBuffer(device_, buffer);
    }
  }
  if (saved) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Saved frame %s.", path.string().c_str());
  } else {
    SDL_LogError(SDL_LOG_CATEGORY_GPU, "Cannot save frame: %s", SDL_GetError());
  }
  // The fence may exist even though the wait failed, so it is released apart from the success
  // path.
  if (fence != nullptr) {
    SDL_ReleaseGPUFence(device_, fence);
  }
  ReleaseTransferBuffer(device_, buffer);
  return saved;
}

// Gives null for a device that no window has registered; callers then do without the accounting.
// The lock covers the lookup, not the use of the window afterwards.
GpuWindow* GpuWindow::FromDevice(SDL_GPUDevice* device) {
  std::lock_guard lock(g_windowsMutex);
  auto it = g_windows.find(device);
  return it == g_windows.end() ? nullptr : it->second;
}

// Books an object under its handle. If the handle is already listed, the new size replaces the old
// one: 100 and then 250 bytes leave a total of 250, not 350. allocationsMade_ counts both calls.
void GpuWindow::RecordAllocation(void* handle, uint64_t bytes) {
  ++allocationsMade_;
  auto [it, inserted] = allocations_.try_emplace(handle, bytes);
  if (!inserted) {
    allocatedBytes_ -= it->second;
    it->second = bytes;
  }
  allocatedBytes_ += bytes;
}

// A handle that was not recorded, for instance one made before the window was registered, changes
// nothing, so the total cannot drop below what was added.
void GpuWindow::ForgetAllocation(void* handle) {
  auto it = allocations_.find(handle);
  if (it != allocations_.end()) {
    allocatedBytes_ -= it->second;
    allocations_.erase(it);
  }
}

// Failed creations are not booked, and a device without a window still gets its buffer. The same
// holds for transfer buffers and textures.
SDL_GPUBuffer* GpuWindow::CreateGpuBuffer(SDL_GPUDevice* device, const SDL_GPUBufferCreateInfo& info) {
  SDL_GPUBuffer* buffer = SDL_CreateGPUBuffer(device, &info);
  if (GpuWindow* self = FromDevice(device); self != nullptr && buffer != nullptr) {
    self->RecordAllocation(buffer, info.size);
  }
  return buffer;
}

SDL_GPUTransferBuffer* GpuWindow::CreateTransferBuffer(SDL_GPUDevice* device,
                                                       const SDL_GPUTransferBufferCreateInfo& info) {
  SDL_GPUTransferBuffer* buffer = SDL_CreateGPUTransferBuffer(device, &info);
  if (GpuWindow* self = FromDevice(device); self != nullptr && buffer != nullptr) {
    self->RecordAllocation(buffer, info.size);
  }
  return buffer;
}

SDL_GPUTexture* GpuWindow::CreateGpuTexture(SDL_GPUDevice* device, const SDL_GPUTextureCreateInfo& info) {
  // The size is checked before the device is asked, in 64 bits so that it cannot wrap. The caller
  // sees a null result with an SDL error, as for any other failure.
  if (const uint64_t bytes = TextureBytes(info); bytes > kGpuTextureByteLimit) {
    SDL_SetError("a texture of %ux%u with %llu bytes is larger than the device takes", info.width, info.height,
                 static_cast<unsigned long long>(bytes));
    return nullptr;
  }
  GpuWindow* self = FromDevice(device);
  if (self != nullptr) {
    // The count goes up even when creation then fails. Present and PresentOffscreen set it back to
    // 0.
    const uint32_t before = self->texturesCreatedThisFrame_++;
    // Many uploads in one frame pile up staging memory; let the GPU catch up
    // before every 32nd texture.
    if (before % 32 == 31) {
      SDL_WaitForGPUIdle(device);
    }
  }
  SDL_GPUTexture* texture = SDL_CreateGPUTexture(device, &info);
  if (self != nullptr && texture != nullptr) {
    self->RecordAllocation(texture, TextureBytes(info));
  }
  return texture;
}

// Objects made by the functions above must be released by their counterparts here. A direct SDL
// release would leave their bytes in the table.
void GpuWindow::ReleaseGpuBuffer(SDL_GPUDevice* device, SDL_GPUBuffer* buffer) {
  if (GpuWindow* self = FromDevice(device)) {
    self->ForgetAllocation(buffer);
  }
  SDL_ReleaseGPUBuffer(device, buffer);
}

void GpuWindow::ReleaseGpuTexture(SDL_GPUDevice* device, SDL_GPUTexture* texture) {
  if (GpuWindow* self = FromDevice(device)) {
    self->ForgetAllocation(texture);
  }
  SDL_ReleaseGPUTexture(device, texture);
}

void GpuWindow::ReleaseTransferBuffer(SDL_GPUDevice* device, SDL_GPUTransferBuffer* buffer) {
  if (GpuWindow* self = FromDevice(device)) {
    self->ForgetAllocation(buffer);
  }
  SDL_ReleaseGPUTransferBuffer(device, buffer);
}

// An explicit setting wins; otherwise the automatic choice asks whether the frame is about 16:9.
// 1366 x 768 gives 12294 - 12288 = 6 and passes, 1280 x 800 gives 11520 - 12800 = -1280 and does
// not. It goes by the frame size, not the window's.
bool GpuWindow::WideMenus() const {
  if (options_.wideMenus) return true;
  if (!options_.wideMenusAuto) return false;
  // The difference can be negative, so the sizes are made signed before they are subtracted.
  const auto w = static_cast<int64_t>(frameWidth_);
  const auto h = static_cast<int64_t>(frameHeight_);
  // The tolerance of 16 is worth one row of height, which absorbs the rounding of sizes that
  // cannot be exactly 16:9.
  return std::llabs(w * 9 - h * 16) <= 16;
}

}  // namespace brackwind
