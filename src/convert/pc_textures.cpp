/*
 * Converts BMP textures, raw 4-bit sky images and the pictures of an icon file to PNG. Input is
 * loaded whole, its sizes are checked against the byte count or the texture limits, and then it is
 * decoded by SDL or by the icon bitmap decoder here. A source is removed or moved after its PNG
 * output has been accepted, so a failure leaves that source in place. Converters return a message
 * on failure and nothing on success, and several of those messages take their reason from SDL's
 * error state.
 */
#include "convert/pc_textures.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "convert/import_files.h"
#include "convert/texture_png.h"
#include "sdl/png_io.h"
#include "sdl/file_system.h"
#include "sdl/text.h"

namespace brackwind {
namespace fs = std::filesystem;
namespace {

// ReadIcoDirectory compares the first four of these bytes, StartsWithPngSignature all eight.
constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct PcSurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_DestroySurface(surface); }
};
using PcSurfacePtr = std::unique_ptr<SDL_Surface, PcSurfaceDeleter>;

// Little-endian: the bytes 28 00 in hex give 40. The caller must have checked that both bytes
// exist.
uint16_t Load16(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
// Keeps the bit pattern, so FF FF FF FF becomes -1. Bitmap headers store their width and height as
// signed values.
int32_t LoadSigned32(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<int32_t>(LoadLittleEndian32(bytes, offset));
}

bool StartsWithPngSignature(std::span<const uint8_t> data) {
  return data.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin());
}

// Rows of 24-bit RGB, width * 3 bytes each, without pitch padding.
std::optional<RgbPicture> SurfaceToRgb(SDL_Surface* surface) {
  if (surface == nullptr) return std::nullopt;
  // Bringing every source format to RGB24 makes a paletted surface comparable with a true-colour
  // one. Alpha is dropped on the way.
  const PcSurfacePtr rgb(SDL_ConvertSurface(surface, SDL_PIXELFORMAT_RGB24));
  if (!rgb) return std::nullopt;
  RgbPicture picture{rgb->w, rgb->h, {}};
  const auto rowBytes = static_cast<size_t>(rgb->w) * 3;
  picture.rgb.resize(rowBytes * static_cast<size_t>(rgb->h));
  for (int y = 0; y < rgb->h; ++y) {
    // SDL may pad a row, so the source advances by pitch and the target by rowBytes. A picture 5
    // pixels wide takes 15 bytes a row here even if its pitch is 16.
    std::memcpy(picture.rgb.data() + rowBytes * static_cast<size_t>(y),
                static_cast<const uint8_t*>(rgb->pixels) + static_cast<size_t>(y) * static_cast<size_t>(rgb->pitch),
                rowBytes);
  }
  return picture;
}

bool SamePicture(const RgbPicture& a, const RgbPicture& b) {
  return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// An icon image is either a complete PNG file or a bare bitmap without a file header. The PNG is
// stored with its bytes unchanged, the bitmap is decoded and saved as RGBA.
std::optional<std::string> ConvertIconImage(const IconImage& image, const fs::path& iconDirectory) {
  if (StartsWithPngSignature(image.data)) {
    SDL_IOStream* stream = SDL_IOFromConstMem(image.data.data(), image.data.size());
    const PcSurfacePtr decoded(stream == nullptr ? nullptr : LoadPngIO(stream, true));
    if (!decoded) return fmt::format("A PNG image of the icon cannot be read: {}", SDL_GetError());
    // The name takes its size from the decoded picture, since ReadIcoDirectory does not keep the
    // width and height of the directory entry.
    const fs::path target = iconDirectory / ComposeIconPngName({decoded->w, decoded->h, image.bitsPerPixel});
    const bool written = WriteFileChecked(target, image.data);
    const PcSurfacePtr back(written ? LoadPngFile(target) : nullptr);
    // The bytes were copied and not encoded again, so checking that the file loads with the same
    // size is enough here.
    if (!back || back->w != decoded->w || back->h != decoded->h) {
      return fmt::format("{} does not read back as the image of the icon.", target.string());
    }
    return std::nullopt;
  }
  const auto bitmap = DecodeIconBitmap(image.data);
  if (!bitmap) {
    return fmt::format("An image of the icon is not a bitmap of {} bits a pixel the game reads.", image.bitsPerPixel);
  }
  const fs::path target = iconDirectory / ComposeIconPngName({bitmap->width, bitmap->height, image.bitsPerPixel});
  if (!SaveRgbaPng(target, bitmap->rgba, bitmap->width, bitmap->height)) {
    return fmt::format("{} does not read back as the pixels of the icon.", target.string());
  }
  return std::nullopt;
}

}  // namespace

std::vector<IconImage> ReadIcoDirectory(std::span<const uint8_t> bytes) {
  // The 6-byte header holds a zero, the type 1 for icons and the image count. Each entry after it
  // takes 16 bytes, so a file with two images needs at least 6 + 32 = 38 bytes.
  if (bytes.size() < 6 || Load16(bytes, 0) != 0 || Load16(bytes, 2) != 1) return {};
  const size_t count = Load16(bytes, 4);
  if (bytes.size() < 6 + 16 * count) return {};
  std::vector<IconImage> images;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * i;
    const uint32_t size = LoadLittleEndian32(bytes, entry + 8);
    const uint32_t offset = LoadLittleEndian32(bytes, entry + 12);
    // Comparing size with what remains after offset avoids the sum of the two, which could wrap in
    // 32 bits. One bad entry rejects the whole file.
    if (offset > bytes.size() || size > bytes.size() - offset) return {};
    IconImage image{Load16(bytes, entry + 6), bytes.subspan(offset, size)};
    // An entry may leave its depth at 0. A PNG then counts as 32 bits, and a bitmap supplies the
    // depth from offset 14 of its own header. Data that is neither stays at 0.
    if (image.bitsPerPixel == 0) {
      if (image.data.size() >= 4 && std::equal(kPngSignature.begin(), kPngSignature.begin() + 4, image.data.begin())) {
        image.bitsPerPixel = 32;
      } else if (image.data.size() >= 40) {
        image.bitsPerPixel = Load16(image.data, 14);
      }
    }
    images.push_back(image);
  }
  return images;
}

// The data is laid out as header, palette, colour rows and mask rows, and the offsets below are
// derived in that order. All bounds are settled before the pixel loops, which index without
// further checks except for palette indices.
std::optional<IconBitmap> DecodeIconBitmap(std::span<const uint8_t> data) {
  if (data.size() < 40) return std::nullopt;
  const uint32_t headerSize = LoadLittleEndian32(data, 0);
  const int32_t width = LoadSigned32(data, 4);
  // The header's height counts the colour rows and the mask rows together: 64 stands for an icon
  // 32 pixels high. That is why an odd value is refused.
  const int32_t fullHeight = LoadSigned32(data, 8);
  const uint16_t bits = Load16(data, 14);
  const uint32_t compression = LoadLittleEndian32(data, 16);
  if (headerSize < 40 || width <= 0 || fullHeight <= 0 || fullHeight % 2 != 0 || compression != 0) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
  const auto w = static_cast<uint64_t>(width);
  const auto h = static_cast<uint64_t>(fullHeight / 2);
  uint64_t paletteEntries = 0;
  if (bits <= 8) {
    paletteEntries = LoadLittleEndian32(data, 32);
    // Zero means a full palette, such as 16 colours for 4 bits. Each colour takes 4 bytes, and the
    // 64-bit type keeps the product below from wrapping for a huge count.
    if (paletteEntries == 0) paletteEntries = uint64_t{1} << bits;
  }
  const uint64_t paletteAt = headerSize;
  if (data.size() < paletteAt + 4 * paletteEntries) return std::nullopt;
  // Rows are padded to a multiple of 4 bytes. At 4 bits and a width of 20, 80 bits round up to 3
  // words, or 12 bytes; the 1-bit mask of that row takes 4.
  const uint64_t colourRow = (bits * w + 31) / 32 * 4;
  const uint64_t maskRow = (w + 31) / 32 * 4;
  // Rows are at least 4 bytes: checked by division, the products below stay
  // within the data's size whatever the header claims.
  if (h > data.size() / colourRow || h > data.size() / maskRow) return std::nullopt;
  const uint64_t colourAt = paletteAt + 4 * paletteEntries;
  const uint64_t maskAt = colourAt + colourRow * h;
  if (data.size() < maskAt || data.size() - maskAt < maskRow * h) return std::nullopt;

  // A 32-bit image may leave its alpha bytes unused. If all of them are zero the mask decides, as
  // otherwise the icon would come out fully transparent; one nonzero byte makes the pixels' own
  // alpha count everywhere.
  bool alphaFromPixels = false;
  if (bits == 32) {
    for (uint64_t y = 0; y < h && !alphaFromPixels; ++y) {
      for (uint64_t x = 0; x < w; ++x) {
        if (data[colourAt + y * colourRow + x * 4 + 3] != 0) {
          alphaFromPixels = true;
          break;
        }
      }
    }
  }
  IconBitmap bitmap{width, fullHeight / 2, std::vector<uint8_t>(w * h * 4)};
  for (uint64_t y = 0; y < h; ++y) {
    // Rows are stored bottom first, so output row 0 comes from stored row h - 1. Colour and mask
    // share this order.
    const uint64_t stored = h - 1 - y;
    const uint8_t* row = data.data() + colourAt + stored * colourRow;
    const uint8_t* mask = data.data() + maskAt + stored * maskRow;
    for (uint64_t x = 0; x < w; ++x) {
      uint8_t* out = bitmap.rgba.data() + (y * w + x) * 4;
      if (bits >= 24) {
        const uint8_t* pixel = row + x * (bits / 8);
        // Pixels are stored as blue, green, red, and palette colours likewise, hence the swapped
        // indices here and below.
        out[0] = pixel[2];
        out[1] = pixel[1];
        out[2] = pixel[0];
        if (alphaFromPixels) out[3] = pixel[3];
      } else {
        const uint64_t bit = x * bits;
        // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 3 starts at bit
        // 12: byte 1, shift 8 - 4 - 4 = 0, the low half.
        const unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
        const unsigned index = (row[bit / 8] >> shift) & ((1u << bits) - 1);
        // A palette may be shorter than the depth allows, so an index can point past it. That
        // rejects the image instead of reading colour rows as a palette.
        if (index >= paletteEntries) return std::nullopt;
        const uint8_t* colour = data.data() + paletteAt + 4 * index;
        out[0] = colour[2];
        out[1] = colour[1];
        out[2] = colour[0];
      }
      // A set mask bit means transparent. For x = 10 it is bit 5 of mask byte 1.
      if (!alphaFromPixels) out[3] = ((mask[x / 8] >> (7 - x % 8)) & 1) != 0 ? 0 : 255;
    }
  }
  return bitmap;
}

// At 16 bytes a row, 1024 bytes make 64 rows. An empty image, a partial row or more rows than a
// texture side allows gives nothing.
std::optional<int32_t> SkyImageHeight(size_t imageBytes, size_t paletteBytes) {
  if (paletteBytes != kSkyPaletteBytes || imageBytes == 0 || imageBytes % kSkyRowBytes != 0) return std::nullopt;
  if (imageBytes / kSkyRowBytes > static_cast<size_t>(kTexturePicture.side)) return std::nullopt;
  return static_cast<int32_t>(imageBytes / kSkyRowBytes);
}

namespace {

// SDL's loader allocates the pixels its header claims before it reads
// them, so a few hostile bytes could ask for terabytes: sizes are checked
// here first. Nothing when they are acceptable, else the reason.
std::optional<std::string> CheckBmpSize(std::span<const uint8_t> bytes) {
  if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;  // SDL words the error
  int64_t width = 0;
  int64_t height = 0;
  // A 12-byte header stores unsigned 16-bit sizes, the longer ones signed 32-bit sizes. The
  // minimum of 26 bytes covers either: 14 for the file header and 12 up to the end of the sizes.
  if (LoadLittleEndian32(bytes, 14) == 12) {
    width = Load16(bytes, 18);
    height = Load16(bytes, 20);
  } else {
    width = LoadSigned32(bytes, 18);
    height = LoadSigned32(bytes, 22);
  }
  // A negative height marks a bitmap stored top row first, so the magnitude is what counts.
  // Negating in 64 bits holds even for the lowest 32-bit value.
  if (width < 0) width = -width;
  if (height < 0) height = -height;
  if (width > kTexturePicture.side || height > kTexturePicture.side || width * height > kBmpMaxPixels) {
    return "the picture is larger than a texture can be";
  }
  return std::nullopt;
}

PcSurfacePtr LoadBmp(std::span<const uint8_t> bytes) {
  if (auto tooLarge = CheckBmpSize(bytes)) {
    // The refusal is put into SDL's error state, so a caller reports it through SDL_GetError just
    // like a decoding error.
    SDL_SetError("%s", tooLarge->c_str());
    return nullptr;
  }
  SDL_IOStream* stream = SDL_IOFromConstMem(bytes.data(), bytes.size());
  if (stream == nullptr) return nullptr;
  // The true argument makes SDL close the stream whether or not loading succeeds.
  return PcSurfacePtr(SDL_LoadBMP_IO(stream, true));
}

}  // namespace

std::optional<RgbPicture> DecodeBmpToRgb(std::span<const uint8_t> bytes) {
  const PcSurfacePtr surface = LoadBmp(bytes);
  return SurfaceToRgb(surface.get());
}

std::optional<std::string> ConvertPcTexture(const fs::path& bmp) {
  fs::path png = bmp;
  png.replace_extension(".png");
  const auto bytes = LoadFileBytes(bmp);
  if (!bytes) return fmt::format("{} cannot be read: {}", bmp.string(), "the file cannot be opened");
  const PcSurfacePtr surface = LoadBmp(*bytes);
  if (!surface) return fmt::format("{} cannot be read: {}", bmp.string(), SDL_GetError());
  if (!SavePng(surface.get(), png)) return fmt::format("{} cannot be written: {}", png.string(), SDL_GetError());
  const PcSurfacePtr back(LoadPngFile(png));
  // Both sides are compared as RGB24, so a PNG stored in another pixel format than the BMP still
  // matches when its colours do.
  const auto original = SurfaceToRgb(surface.get());
  const auto reread = SurfaceToRgb(back.get());
  if (!original || !reread || !SamePicture(*original, *reread)) {
    return fmt::format("{} does not read back as {}.", png.string(), bmp.string());
  }
  // A failed removal is ignored: the PNG is already proven, and the BMP just stays beside it.
  std::error_code ignored;
  fs::remove(bmp, ignored);
  return std::nullopt;
}

std::optional<std::string> ConvertSkies(const fs::path& destination) {
  // Paths are collected first because the second loop adds and removes files in this same
  // directory.
  std::vector<fs::path> images;
  std::error_code error;
  for (fs::directory_iterator it(destination / "cargfx", error), end; !error && it != end; it.increment(error)) {
    if (LowerAscii(it->path().extension().string()) == ".ci4") images.push_back(it->path());
  }
  for (const fs::path& image : images) {
    fs::path palettePath = image;
    palettePath.replace_extension(".lut4");
    const auto texels = LoadFileBytes(image);
    const auto palette = LoadFileBytes(palettePath);
    // A missing or unreadable half of the pair gives no height, and so the same message as wrong
    // sizes. Once a height exists, the palette is known to hold 32 bytes, which the fixed-size
    // span below relies on.
    const auto height = texels && palette ? SkyImageHeight(texels->size(), palette->size()) : std::nullopt;
    if (!height) return fmt::format("{} and {} are not a sky image.", image.string(), palettePath.string());
    fs::path png = image;
    png.replace_extension(".png");
    if (!SaveIndexedPng(png, *texels, std::span<const uint8_t, 32>(palette->data(), 32), kSkyWidth, *height)) {
      return fmt::format("{} does not read back as {}.", png.string(), image.string());
    }
    // Unlike for a BMP, a source that cannot be removed fails the import. The order matters too:
    // both files go after the PNG has been saved.
    if (!fs::remove(image, error)) {
      return fmt::format("Cannot remove converted sky image {}: {}.", image.string(), error.message());
    }
    if (!fs::remove(palettePath, error)) {
      return fmt::format("Cannot remove converted sky palette {}: {}.", palettePath.string(), error.message());
    }
  }
  return std::nullopt;
}

std::optional<std::string> ConvertIconFile(const fs::path& icon, const fs::path& destination) {
  const auto bytes = LoadFileBytes(icon);
  // The images are views into bytes, which therefore has to live until the loop has finished.
  const std::vector<IconImage> images = bytes ? ReadIcoDirectory(*bytes) : std::vector<IconImage>{};
  if (images.empty()) return fmt::format("{} is not an icon file with images.", icon.string());
  const fs::path iconDirectory = destination / "icon";
  std::error_code error;
  fs::create_directories(iconDirectory, error);
  for (const IconImage& image : images) {
    if (auto failure = ConvertIconImage(image, iconDirectory)) return failure;
  }
  const fs::path target = iconDirectory / "brackwind.ico";
  // The icon moves last, so a failure in any image leaves it at its original path.
  fs::rename(icon, target, error);
  if (error) return fmt::format("{} cannot be moved to {}: {}", icon.string(), target.string(), error.message());
  return std::nullopt;
}

}  // namespace brackwind
