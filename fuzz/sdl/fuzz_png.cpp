// Any bytes handed to the PNG reader give a surface or an error, never a
// fault; a surface read back is well formed.
#include <cstddef>
#include <cstdint>

#include "sdl/png_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SDL_IOStream* source = SDL_IOFromConstMem(data, size);
  // A small pixel cap keeps each run fast; the limit check itself is tested.
  SDL_Surface* surface = brackwind::LoadPngIO(source, true, 1 << 20);
  if (surface != nullptr) {
    if (surface->format == SDL_PIXELFORMAT_INDEX8) {
      const SDL_Palette* palette = SDL_GetSurfacePalette(surface);
      if (palette == nullptr || palette->ncolors < 1 || palette->ncolors > 256) {
        __builtin_trap();
      }
    } else if (surface->format != SDL_PIXELFORMAT_RGBA32) {
      __builtin_trap();
    }
    // What was read can be written again.
    SDL_IOStream* sink = SDL_IOFromDynamicMem();
    if (!brackwind::SavePngIO(surface, sink, true)) {
      __builtin_trap();
    }
    SDL_DestroySurface(surface);
  }
  return 0;
}
