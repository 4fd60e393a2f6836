#pragma once
// PNG images as SDL surfaces, over libpng. Palette images stay indexed
// (SDL_PIXELFORMAT_INDEX8 with an SDL_Palette whose alpha carries the tRNS
// chunk), because paint recolouring edits palettes in place; every other
// image loads as SDL_PIXELFORMAT_RGBA32 with 8 bits a channel.
//
// Failures return null or false and leave a sentence in SDL_GetError().
#include <SDL3/SDL.h>

#include <cstdint>
#include <filesystem>

namespace brackwind {

// Images wider or taller than this are refused.
inline constexpr uint32_t kPngMaxSide = 16384;

SDL_Surface* LoadPng(const std::filesystem::path& path);
// Reads one PNG from the stream's position; closes the stream when asked,
// also on failure.
SDL_Surface* LoadPngIO(SDL_IOStream* source, bool closeio);
// The same with a cap on width x height, for callers that take images from
// untrusted places and want to bound their memory.
SDL_Surface* LoadPngIO(SDL_IOStream* source, bool closeio, uint64_t maxPixels);

// Writes an INDEX8 surface with its palette (and a tRNS chunk when any entry
// is not opaque); any other surface as 8-bit RGBA, or RGB when its format has
// no alpha.
bool SavePng(SDL_Surface* surface, const std::filesystem::path& path);
bool SavePngIO(SDL_Surface* surface, SDL_IOStream* destination, bool closeio);

}  // namespace brackwind
