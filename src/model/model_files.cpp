/*
 * Writes a converted model to disk as a set of files that refer to each other by name.
 * WriteGltfModelFiles puts out the buffer, then one PNG per image, then the JSON document, and
 * stops at the first failure; files already written stay behind. Each image passes through a
 * temporary SDL surface made by ConvertedImageSurface, which keeps paintable images indexed so
 * that their palette survives into the PNG.
 */
#include "model/model_files.h"

#include <cstring>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "sdl/png_io.h"

namespace brackwind {

namespace {

// Closing before the test makes errors from the final flush count. A failed open needs no test of
// its own, because the stream stays in its failed state through write and close.
bool WriteBytes(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return static_cast<bool>(out);
}

// Image names come from the document: only a plain file name may be used,
// so that writing never leaves the directory.
bool PlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

SDL_Surface* ConvertedImageSurface(const ConvertedImage& image) {
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  // The palette must be exactly 16 entries of two bytes; anything else falls back to the RGBA
  // pixels.
  const bool indexed = !image.indices.empty() && image.palette.size() == 32;
  SDL_Surface* surface = SDL_CreateSurface(w, h, indexed ? SDL_PIXELFORMAT_INDEX8 : SDL_PIXELFORMAT_RGBA32);
  if (!surface) return nullptr;
  auto* pixels = static_cast<uint8_t*>(surface->pixels);
  if (!indexed) {
    for (int y = 0; y < h; ++y) {
      // Copied row by row because SDL may pad a row, so pitch can exceed width * 4.
      std::memcpy(pixels + y * surface->pitch, image.pixels.data() + size_t(y) * image.width * 4, image.width * 4);
    }
    return surface;
  }
  SDL_Palette* palette = SDL_CreateSurfacePalette(surface);
  if (!palette) {
    SDL_DestroySurface(surface);
    return nullptr;
  }
  SDL_Color colors[16];
  for (int i = 0; i < 16; ++i) {
    // Each entry has its high byte first: the bytes F8 01 give 0xF801, which is red 31, green 0,
    // blue 0 and alpha 1, stored as 255, 0, 0, 255.
    const uint32_t v = uint32_t{image.palette[size_t(2 * i)]} << 8 | image.palette[size_t(2 * i + 1)];
    colors[i] = {static_cast<Uint8>((v >> 11) * 255 / 31), static_cast<Uint8>(((v >> 6) & 31) * 255 / 31),
                 static_cast<Uint8>(((v >> 1) & 31) * 255 / 31), static_cast<Uint8>((v & 1) ? 255 : 0)};
  }
  SDL_SetPaletteColors(palette, colors, 0, 16);
  const size_t rowBytes = (size_t{image.width} + 1) / 2;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t packed = image.indices[y * rowBytes + x / 2];
      // The surface takes one byte a pixel, so each packed byte is split: 0xA3 gives index 10 at
      // even x and 3 at the odd x after it.
      pixels[size_t(y) * size_t(surface->pitch) + x] = (x & 1) ? packed & 0xF : packed >> 4;
    }
  }
  return surface;
}

std::expected<void, std::string> WriteGltfModelFiles(const GltfModel& model, const std::filesystem::path& directory,
                                                     const std::string& documentName) {
  std::error_code ec;
  // The error code is not looked at here: if the directory is missing, the first write below fails
  // and reports it.
  std::filesystem::create_directories(directory, ec);
  const std::string bufferName = model.document.at("buffers").at(0).at("uri").get<std::string>();
  if (!PlainFileName(bufferName)) return std::unexpected(fmt::format("The buffer name {} is not a file name.", bufferName));
  if (!WriteBytes(directory / bufferName, model.buffer.data(), model.buffer.size())) {
    return std::unexpected(fmt::format("{} cannot be written.", (directory / bufferName).string()));
  }
  for (const ConvertedImage& image : model.images) {
    if (!PlainFileName(image.name)) return std::unexpected(fmt::format("The image name {} is not a file name.", image.name));
    std::unique_ptr<SDL_Surface, decltype(&SDL_DestroySurface)> surface(ConvertedImageSurface(image),
                                                                         &SDL_DestroySurface);
    if (!surface || !SavePng(surface.get(), directory / image.name)) {
      return std::unexpected(fmt::format("{} cannot be written: {}", (directory / image.name).string(), SDL_GetError()));
    }
  }
  // The document goes last, so a failure above leaves no new document naming absent files.
  const std::string text = model.document.dump(1);
  if (!WriteBytes(directory / documentName, text.data(), text.size())) {
    return std::unexpected(fmt::format("{} cannot be written.", (directory / documentName).string()));
  }
  return {};
}

}  // namespace brackwind
