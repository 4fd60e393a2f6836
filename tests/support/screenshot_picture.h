#pragma once
// A screenshot of the program read back as RGB pixels, for tests that probe
// the regions of a frame that must hold something (a text, a car, a sky).
// Header only: the tests that read screenshots link the shell's PNG reader
// and SDL, which the rest of the test helpers do not need.
#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "sdl/png_io.h"

namespace brackwind::test {

using Rgb = std::array<uint8_t, 3>;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;

  Rgb At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }

  // Pixels of the rectangle [x0, x1) x [y0, y1), clipped to the picture,
  // that `test` accepts.
  template <typename Test>
  size_t Count(int x0, int y0, int x1, int y1, Test&& test) const {
    size_t n = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x) n += test(At(x, y)) ? 1 : 0;
    }
    return n;
  }

  // How many different colours the picture holds: one bit for each of the
  // 2^24 colours, marked in a plain loop (the tests compile unoptimised,
  // where sorting a frame's pixels took seconds).
  size_t Colours() const {
    std::vector<uint64_t> seen(size_t{1} << 18, 0);
    uint64_t* bits = seen.data();
    static_assert(sizeof(Rgb) == 3, "pixels lie three bytes apart");
    const auto* byte = reinterpret_cast<const uint8_t*>(pixels.data());
    size_t count = 0;
    for (const uint8_t* end = byte + 3 * pixels.size(); byte != end; byte += 3) {
      const uint32_t colour = uint32_t{byte[0]} << 16 | uint32_t{byte[1]} << 8 | byte[2];
      const uint64_t bit = uint64_t{1} << (colour & 63);
      uint64_t& word = bits[colour >> 6];
      count += (word & bit) == 0 ? 1 : 0;
      word |= bit;
    }
    return count;
  }
};

// The PNG at `path`, or nothing when it is missing or unreadable.
inline std::optional<Picture> ReadPicture(const std::filesystem::path& path) {
  SDL_Surface* loaded = LoadPngFile(path);
  if (loaded == nullptr) return std::nullopt;
  SDL_Surface* rgba = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
  SDL_DestroySurface(loaded);
  if (rgba == nullptr) return std::nullopt;
  Picture picture{rgba->w, rgba->h, {}};
  picture.pixels.reserve(static_cast<size_t>(rgba->w) * static_cast<size_t>(rgba->h));
  for (int y = 0; y < rgba->h; ++y) {
    const auto* row = static_cast<const uint8_t*>(rgba->pixels) + static_cast<ptrdiff_t>(y) * rgba->pitch;
    for (int x = 0; x < rgba->w; ++x) picture.pixels.push_back({row[x * 4], row[x * 4 + 1], row[x * 4 + 2]});
  }
  SDL_DestroySurface(rgba);
  return picture;
}

}  // namespace brackwind::test
