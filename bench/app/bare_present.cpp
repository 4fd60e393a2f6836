// The reference of bench-startup: a bare SDL3 GPU program that opens a
// window of the program's size, presents `frames` cleared frames without
// waiting for the display, and ends.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Each pass of the loop takes a command buffer through acquire, clear and submit, and any failed
// setup or acquire exits with 1, so a caller can tell a broken run from a timed one.
int main(int argc, char** argv) {
  // No argument, "0" or "abc" all give 1 frame; "61" gives 61.
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  if (!SDL_Init(SDL_INIT_VIDEO)) return 1;
  SDL_Window* window = SDL_CreateWindow("bare", 1280, 720, 0);
  SDL_GPUDevice* device = SDL_CreateGPUDevice(SDL_GPU_SHADERFORMAT_SPIRV, false, nullptr);
  if (window == nullptr || device == nullptr || !SDL_ClaimWindowForGPUDevice(device, window)) return 1;
  SDL_SetGPUSwapchainParameters(device, window, SDL_GPU_SWAPCHAINCOMPOSITION_SDR, SDL_GPU_PRESENTMODE_IMMEDIATE);
  for (int i = 0; i < frames; ++i) {
    SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device);
    SDL_GPUTexture* swapchain = nullptr;
    if (commands == nullptr || !SDL_WaitAndAcquireGPUSwapchainTexture(commands, window, &swapchain, nullptr, nullptr)) {
      return 1;
    }
    // A successful acquire can still yield no texture, as with a minimized window; the buffer is
    // then submitted empty and the pass still counts as a frame.
    if (swapchain != nullptr) {
      SDL_GPUColorTargetInfo target{};
      target.texture = swapchain;
      target.clear_color = {0.5f, 0.5f, 0.2f, 1.0f};
      target.load_op = SDL_GPU_LOADOP_CLEAR;
      target.store_op = SDL_GPU_STOREOP_STORE;
      // The pass holds no draws: its load operation alone does the clear.
      SDL_EndGPURenderPass(SDL_BeginGPURenderPass(commands, &target, 1, nullptr));
    }
    SDL_SubmitGPUCommandBuffer(commands);
  }
  SDL_WaitForGPUIdle(device);
  SDL_ReleaseWindowFromGPUDevice(device, window);
  SDL_DestroyGPUDevice(device);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
