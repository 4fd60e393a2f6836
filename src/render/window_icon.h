#pragma once
#include <SDL3/SDL.h>

namespace brackwind {

// The program's own 256 x 256 icon, which every window gets when it is
// created (the imported game's icon replaces it later). Null on failure,
// with SDL's error set. The caller destroys the surface.
SDL_Surface* LoadBuiltInWindowIcon();

}  // namespace brackwind
