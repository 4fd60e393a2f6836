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
#include <string>

namespace brackwind {

class PackEntry;

// Images wider or taller than this are refused.
inline constexpr uint32_t kPngMaxSide = 16384;

// What a picture may be where the game shows it. A side no longer than
// every GPU the game runs on takes for a texture, and no more pixels than
// its use shows: a mod's picture then costs the memory and start-up time
// that its use is worth, whatever its file's size.
struct PictureBound {
  uint32_t side = 0;       // the longest side, in pixels
  uint64_t pixels = 0;     // width x height
  const char* use = "";    // what the picture is, for the refusal's sentence
};
// The least a Vulkan device takes for a 2-D texture's side.
inline constexpr uint32_t kGpuTextureSide = 4096;
// A picture the game uploads as a texture: a menu's background or any part
// of a screen, an intro picture, a font's glyph sheet, a model's or an
// effect's texture. The GPU's side both ways (64 MiB as RGBA) holds more
// than the 4:3 area of a 4K screen (2880 x 2160) shows of any of them.
inline constexpr PictureBound kTexturePicture{kGpuTextureSide, uint64_t{kGpuTextureSide} * kGpuTextureSide,
                                              "a texture"};

// A picture that is no pack's file: one of the program's own (a window
// icon, a screenshot) or one the importer wrote and reads back.
SDL_Surface* LoadPngFile(const std::filesystem::path& path);
// Reads one PNG from the stream's position; closes the stream when asked,
// also on failure.
SDL_Surface* LoadPngIO(SDL_IOStream* source, bool closeio);
// The same with a cap on width x height, for callers that take images from
// untrusted places and want to bound their memory.
SDL_Surface* LoadPngIO(SDL_IOStream* source, bool closeio, uint64_t maxPixels);
// Reads one PNG held to `bound`: a picture outside it is refused before its
// pixels are read, with a sentence that gives its size and the bound ("the
// picture is 16384 x 16384 pixels, more than a texture takes (4096 a side,
// 16777216 pixels)") in SDL_GetError() and in `*refusal` when given (left
// empty on any other failure). Every PNG read, whatever its bound, is also
// charged at four bytes a pixel to the load it is part of (DecodeBudget),
// and refused the same way past that load's budget.
SDL_Surface* LoadPngIO(SDL_IOStream* source, bool closeio, const PictureBound& bound, std::string* refusal = nullptr);
// A pack's picture, read through the pack read path and held to `bound`.
SDL_Surface* LoadPng(const PackEntry& entry, const PictureBound& bound, std::string* refusal = nullptr);

// Writes an INDEX8 surface with its palette (and a tRNS chunk when any entry
// is not opaque); any other surface as 8-bit RGBA, or RGB when its format has
// no alpha.
bool SavePng(SDL_Surface* surface, const std::filesystem::path& path);
bool SavePngIO(SDL_Surface* surface, SDL_IOStream* destination, bool closeio);

}  // namespace brackwind
