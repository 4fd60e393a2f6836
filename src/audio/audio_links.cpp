/*
 * Turns SDL's performance counter into whole milliseconds since the first call, which fixes the
 * start that later calls share.
 */
#include "audio/audio_links.h"

#include <SDL3/SDL.h>

namespace brackwind::audio_links {

std::uint64_t MillisecondClock() {
  static const std::uint64_t start = SDL_GetPerformanceCounter();
  const std::uint64_t frequency = SDL_GetPerformanceFrequency();
  return (SDL_GetPerformanceCounter() - start) * 1000 / frequency;
}

}  // namespace brackwind::audio_links
