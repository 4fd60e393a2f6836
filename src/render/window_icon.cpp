/*
 * Decodes the icon's PNG bytes, which are linked into the program as a constant array, through an
 * SDL memory stream.
 */
#include "render/window_icon.h"

#include <cstddef>

#include "sdl/png_io.h"

namespace brackwind {

extern const unsigned char kWindowIconPng[];
extern const size_t kWindowIconPng_size;

SDL_Surface* LoadBuiltInWindowIcon() {
  SDL_IOStream* stream = SDL_IOFromConstMem(kWindowIconPng, kWindowIconPng_size);
  if (stream == nullptr) {
    return nullptr;
  }
  return LoadPngIO(stream, true);
}

}  // namespace brackwind
