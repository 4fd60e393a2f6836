// SDL's loaders handed a path: a sound and a picture.
#include <SDL3/SDL.h>

namespace brackwind {

bool LoadSoundByName(const char* path) {
  SDL_AudioSpec spec;
  Uint8* data = nullptr;
  Uint32 length = 0;
  if (!SDL_LoadWAV(path, &spec, &data, &length)) {
    return false;
  }
  SDL_free(data);
  return true;
}

SDL_Surface* LoadPictureByName(const char* path) { return SDL_LoadBMP(path); }

}  // namespace brackwind
