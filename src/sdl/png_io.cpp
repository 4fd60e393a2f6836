/*
 * Decodes PNG streams into SDL surfaces and encodes surfaces back to PNG bytes through libpng.
 * Every load ends in DecodePng, which judges the size in the header before it allocates pixels;
 * both save functions go through EncodeSurface, which checks and converts the surface before
 * EncodePng runs. libpng reports errors by a long jump, so what must be freed after one sits in a
 * Decode or Encode struct owned by the caller, as plain pointers and not as objects with
 * destructors. Error sentences gather in PngError and reach SDL_SetError only once the libpng
 * structs are gone.
 */
#include "sdl/png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sdl/decode_budget.h"
#include "sdl/pack_file.h"

namespace brackwind {

namespace {

// Where libpng's error text lands before the jump back.
struct PngError {
  // Stands until a more exact sentence replaces it, so that a failure which writes none still has
  // something to report.
  char message[256] = "The PNG image is damaged.";
};

// libpng requires that its error handler does not return. The jump lands at the setjmp in
// DecodePng or EncodePng with the value 1, and the frames between are dropped without running
// destructors. Text longer than the buffer is cut.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(error->message, sizeof error->message, "The PNG image is damaged (%s).", message);
  png_longjmp(png, 1);
}

// Warnings are dropped and the work goes on; without a handler here libpng would print them to
// stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// libpng takes a return from here to mean that all `length` bytes arrived, so a short read must
// leave through png_error. The end of the stream and a read failure give the same text.
void ReadFromStream(png_structp png, png_bytep data, size_t length) {
  auto* source = static_cast<SDL_IOStream*>(png_get_io_ptr(png));
  if (SDL_ReadIO(source, data, length) != length) {
    png_error(png, "the data ends early");
  }
}

void AppendToVector(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Has to exist although there is nothing to flush: given a null here, libpng may fall back to a
// flush that treats the I/O pointer, a vector in this case, as a FILE.
void FlushNothing(png_structp) {}

// Writes the sentence that refuses a picture outside its bound; false when
// it is within. Plain characters: the decoder jumps past any destructor.
bool WriteOutsideBound(char* out, size_t size, uint64_t width, uint64_t height, const PictureBound& bound) {
  // Both limits are inclusive. With a side of 4096 and 16777216 pixels, 4096 x 4096 passes and
  // 4097 x 1 is refused by its side. libpng keeps sides below 2^31, so the 64-bit product cannot
  // overflow.
  if (width <= bound.side && height <= bound.side && width * height <= bound.pixels) return false;
  std::snprintf(out, size, "the picture is %llu x %llu pixels, more than %s takes (%llu a side, %llu pixels)",
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height), bound.use,
                static_cast<unsigned long long>(bound.side), static_cast<unsigned long long>(bound.pixels));
  return true;
}

// What the decode hands back; kept outside the function that calls setjmp,
// so that nothing it changes lives in a local across the jump.
struct Decode {
  // Borrowed: LoadPngIO closes it when its own caller asked for that.
  SDL_IOStream* source = nullptr;
  PictureBound bound;
  // Set when the bound or the load's budget refuses the picture, not for damage; it decides
  // whether LoadPngIO fills `refusal`.
  bool outsideBound = false;
  // Freed by DecodePng on failure; after success it belongs to whoever called the loader.
  SDL_Surface* surface = nullptr;
  png_bytep* rows = nullptr;
  PngError error;
};

// Expects `surface` and `rows` to be null on entry, because the cleanup below frees whatever they
// hold. The order is fixed: header, size checks, conversions, allocation, pixels, index check.
bool DecodePng(Decode* decode) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decode->error, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(decode->error.message, sizeof decode->error.message, "Out of memory for a PNG image.");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Every later png_error or png_longjmp comes back here as a non-zero setjmp. `png` and `info`
  // are not changed between setjmp and the last call that can jump, so their values still hold.
  // Freeing null rows and destroying a null surface do nothing, so one cleanup serves a failure at
  // any stage.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(decode->rows);
    decode->rows = nullptr;
    SDL_DestroySurface(decode->surface);
    decode->surface = nullptr;
    return false;
  }
  png_set_read_fn(png, decode->source, ReadFromStream);
  // Sides are judged below, with the use's own sentence.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // Reads the chunks ahead of the pixel data, which is enough to know size, format, palette and
  // transparency.
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  if (WriteOutsideBound(decode->error.message, sizeof decode->error.message, width, height, decode->bound)) {
    decode->outsideBound = true;
    // Jumps directly, since png_error would write its own text over the refusal just stored.
    png_longjmp(png, 1);
  }
  // What the picture becomes, four bytes a pixel, counts against the load
  // it is part of before any pixel is read.
  if (!ChargeDecodeBudget(uint64_t{width} * height * 4, decode->error.message, sizeof decode->error.message)) {
    // A load past its budget is reported as a picture outside its bound is, so the caller gets
    // this sentence too.
    decode->outsideBound = true;
    png_longjmp(png, 1);
  }

  const bool indexed = colorType == PNG_COLOR_TYPE_PALETTE;
  png_colorp paletteColors = nullptr;
  int paletteSize = 0;
  png_bytep transparency = nullptr;
  int transparencySize = 0;
  if (indexed) {
    if (png_get_PLTE(png, info, &paletteColors, &paletteSize) == 0 || paletteSize <= 0) {
      png_error(png, "the palette is missing");
    }
    // Without the chunk the size stays 0, which makes every palette entry opaque below.
    if (png_get_tRNS(png, info, &transparency, &transparencySize, nullptr) == 0) {
      transparency = nullptr;
      transparencySize = 0;
    }
    png_set_packing(png);  // 1, 2 and 4 bits a pixel become one byte
  } else {
    if (bitDepth == 16) {
      // Scales to the nearest 8-bit value and does not just drop the low byte: 0x00FF becomes 1,
      // not 0.
      png_set_scale_16(png);
    }
    // Gray with or without alpha comes here. Samples of 1, 2 or 4 bits are widened to bytes, then
    // repeated as red, green and blue.
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
      png_set_expand_gray_1_2_4_to_8(png);
      png_set_gray_to_rgb(png);
    }
    const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (hasTransparency) {
      png_set_tRNS_to_alpha(png);
    }
    // The fourth byte has one source: the image's own alpha, its tRNS colour or, with neither,
    // this constant 0xFF for opaque.
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !hasTransparency) {
      png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
  }
  // Lets libpng merge the passes of an interlaced image, so that png_read_image leaves complete
  // rows.
  png_set_interlace_handling(png);
  // Must follow all the conversions and precede png_get_rowbytes, which then gives the size of a
  // converted row.
  png_read_update_info(png, info);
  const size_t pixelBytes = indexed ? 1 : 4;
  // Rows are decoded straight into the surface, so their size must match its format: a row of 100
  // pixels takes 100 bytes indexed and 400 as RGBA.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * pixelBytes) {
    png_error(png, "unexpected row layout");
  }

  decode->surface = SDL_CreateSurface(static_cast<int>(width), static_cast<int>(height),
                                      indexed ? SDL_PIXELFORMAT_INDEX8 : SDL_PIXELFORMAT_RGBA32);
  if (decode->surface == nullptr) {
    png_error(png, "no memory for the pixels");
  }
  if (indexed) {
    SDL_Palette* palette = SDL_CreatePalette(paletteSize);
    if (palette == nullptr) {
      png_error(png, "no memory for the palette");
    }
    SDL_Color colors[256];
    // tRNS may be shorter than the palette. With four colours and the alphas 0 and 128, the
    // entries get 0, 128, 255 and 255.
    for (int i = 0; i < paletteSize; ++i) {
      colors[i] = {paletteColors[i].red, paletteColors[i].green, paletteColors[i].blue,
                   i < transparencySize ? transparency[i] : static_cast<Uint8>(255)};
    }
    SDL_SetPaletteColors(palette, colors, 0, paletteSize);
    // The result is kept until the palette is released, because png_error would jump past the
    // release.
    const bool set = SDL_SetSurfacePalette(decode->surface, palette);
    SDL_DestroyPalette(palette);  // the surface holds its own reference
    if (!set) {
      png_error(png, "no memory for the palette");
    }
  }
  // Plain malloc, held in `decode`, so that the cleanup after a jump can free it. Asking for at
  // least one entry makes null mean only that memory ran out.
  decode->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * (height == 0 ? 1 : height)));
  if (decode->rows == nullptr) {
    png_error(png, "no memory for the rows");
  }
  auto* pixels = static_cast<png_bytep>(decode->surface->pixels);
  for (png_uint_32 y = 0; y < height; ++y) {
    // Steps by the surface's pitch, which may be wider than the pixels of a row.
    decode->rows[y] = pixels + static_cast<size_t>(y) * static_cast<size_t>(decode->surface->pitch);
  }
  png_read_image(png, decode->rows);
  // Reads through to the closing chunk, so a file cut off after its pixels fails as well.
  png_read_end(png, nullptr);
  if (indexed) {
    // Pixels that name no palette entry would send later lookups past the
    // palette's end.
    for (png_uint_32 y = 0; y < height; ++y) {
      for (png_uint_32 x = 0; x < width; ++x) {
        // With 16 colours the indices 0 to 15 pass and 16 is refused. The structs are still alive
        // here, so png_error can still reach the cleanup, which also frees the surface.
        if (decode->rows[y][x] >= paletteSize) {
          png_error(png, "a pixel lies outside the palette");
        }
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(decode->rows);
  decode->rows = nullptr;
  return true;
}

struct Encode {
  SDL_Surface* surface = nullptr;  // INDEX8, RGB24 or RGBA32, not locked
  std::vector<uint8_t>* out = nullptr;
  png_bytep* rows = nullptr;
  PngError error;
};

// Relies on EncodeSurface for one of the three formats and, for INDEX8, a palette of 1 to 256
// entries, which fits the arrays below. After a failure `out` may hold part of an image.
bool EncodePng(Encode* encode) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encode->error, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(encode->error.message, sizeof encode->error.message, "Out of memory for a PNG image.");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // The landing place for errors, as in DecodePng, but the surface is left alone: EncodeSurface
  // destroys it on either outcome.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::free(encode->rows);
    encode->rows = nullptr;
    return false;
  }
  SDL_Surface* surface = encode->surface;
  const auto width = static_cast<png_uint_32>(surface->w);
  const auto height = static_cast<png_uint_32>(surface->h);
  png_set_write_fn(png, encode->out, AppendToVector, FlushNothing);
  if (surface->format == SDL_PIXELFORMAT_INDEX8) {
    const SDL_Palette* palette = SDL_GetSurfacePalette(surface);
    png_color colors[256];
    png_byte alpha[256];
    // tRNS is written only up to the last entry that is not opaque, since readers take the rest as
    // opaque. Alphas 255, 0, 255, 255 give 1 here and a chunk of two bytes; if all are 255 it
    // stays -1 and no chunk is written.
    int lastTranslucent = -1;
    for (int i = 0; i < palette->ncolors; ++i) {
      colors[i] = {palette->colors[i].r, palette->colors[i].g, palette->colors[i].b};
      alpha[i] = palette->colors[i].a;
      if (alpha[i] != 255) {
        lastTranslucent = i;
      }
    }
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colors, palette->ncolors);
    if (lastTranslucent >= 0) {
      png_set_tRNS(png, info, alpha, lastTranslucent + 1, nullptr);
    }
  } else {
    const int colorType = surface->format == SDL_PIXELFORMAT_RGBA32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, width, height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
  }
  encode->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * (height == 0 ? 1 : height)));
  if (encode->rows == nullptr) {
    png_error(png, "no memory for the rows");
  }
  auto* pixels = static_cast<png_bytep>(surface->pixels);
  for (png_uint_32 y = 0; y < height; ++y) {
    encode->rows[y] = pixels + static_cast<size_t>(y) * static_cast<size_t>(surface->pitch);
  }
  // Writes the header, palette and transparency, so all of them must be set by now.
  png_write_info(png, info);
  png_write_image(png, encode->rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::free(encode->rows);
  encode->rows = nullptr;
  return true;
}

// The PNG bytes of a surface, or false with SDL's error set.
bool EncodeSurface(SDL_Surface* surface, std::vector<uint8_t>& out) {
  if (surface == nullptr) {
    // SDL_SetError returns false, so it serves as the failure result directly.
    return SDL_SetError("No surface to save as PNG.");
  }
  // Sides below 1 are ruled out before the casts, where a negative one would turn into a huge
  // number. 16384 is accepted, 16385 refused.
  if (surface->w <= 0 || surface->h <= 0 || static_cast<uint32_t>(surface->w) > kPngMaxSide ||
      static_cast<uint32_t>(surface->h) > kPngMaxSide) {
    return SDL_SetError("A PNG image must be 1 to %u pixels a side.", kPngMaxSide);
  }
  SDL_Surface* converted = nullptr;
  if (surface->format == SDL_PIXELFORMAT_INDEX8) {
    const SDL_Palette* palette = SDL_GetSurfacePalette(surface);
    if (palette == nullptr || palette->ncolors < 1 || palette->ncolors > 256) {
      return SDL_SetError("An indexed surface needs a palette of 1 to 256 colours to be saved as PNG.");
    }
    // Pixels beyond the palette would make a file that readers refuse.
    const bool locked = SDL_MUSTLOCK(surface) ? SDL_LockSurface(surface) : true;
    if (!locked) {
      return false;
    }
    bool inside = true;
    for (int y = 0; y < surface->h && inside; ++y) {
      const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * static_cast<size_t>(surface->pitch);
      for (int x = 0; x < surface->w; ++x) {
        inside = inside && row[x] < palette->ncolors;
      }
    }
    // Unlocks before the verdict is acted on, so that no return leaves the caller's surface
    // locked.
    if (SDL_MUSTLOCK(surface)) {
      SDL_UnlockSurface(surface);
    }
    if (!inside) {
      return SDL_SetError("An indexed surface has pixels outside its palette.");
    }
    // Both branches yield a surface owned here, so the single destroy below never touches the
    // caller's.
    converted = SDL_DuplicateSurface(surface);
  } else {
    // Formats without alpha become RGB24, which avoids storing a fourth channel that says nothing.
    const SDL_PixelFormat target =
        SDL_ISPIXELFORMAT_ALPHA(surface->format) ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24;
    converted = SDL_ConvertSurface(surface, target);
  }
  if (converted == nullptr) {
    return false;
  }
  Encode encode;
  encode.surface = converted;
  encode.out = &out;
  const bool encoded = EncodePng(&encode);
  SDL_DestroySurface(converted);
  if (!encoded) {
    // Passed through "%s" because libpng's text could itself contain a percent sign.
    return SDL_SetError("%s", encode.error.message);
  }
  return true;
}

}  // namespace

SDL_Surface* LoadPngIO(SDL_IOStream* source, bool closeio, const PictureBound& bound, std::string* refusal) {
  if (refusal != nullptr) refusal->clear();
  if (source == nullptr) {
    SDL_SetError("No stream to read a PNG image from.");
    return nullptr;
  }
  Decode decode;
  decode.source = source;
  decode.bound = bound;
  const bool decoded = DecodePng(&decode);
  // Closed after success and failure alike, and before the error is set, so that closing cannot
  // replace the decoder's sentence.
  if (closeio) {
    SDL_CloseIO(source);
  }
  if (!decoded) {
    SDL_SetError("%s", decode.error.message);
    if (decode.outsideBound && refusal != nullptr) *refusal = decode.error.message;
    return nullptr;
  }
  return decode.surface;
}

SDL_Surface* LoadPngIO(SDL_IOStream* source, bool closeio, uint64_t maxPixels) {
  return LoadPngIO(source, closeio, PictureBound{kPngMaxSide, maxPixels, "this picture's use"});
}

SDL_Surface* LoadPngIO(SDL_IOStream* source, bool closeio) {
  // 16384 x 16384 is 268435456 pixels, which any picture within the side limit meets, so only the
  // sides restrict.
  return LoadPngIO(source, closeio, uint64_t{kPngMaxSide} * kPngMaxSide);
}

SDL_Surface* LoadPng(const PackEntry& entry, const PictureBound& bound, std::string* refusal) {
  if (refusal != nullptr) refusal->clear();
  // A picture a pack gives is read as every pack file is: opened without
  // blocking and refused unless it is a regular file of a picture's size.
  // The decoder holds a row at a time of the file; its pixels are charged
  // as they are decoded.
  auto source = OpenPackStream(entry, PackFileKind::kPicture, PackHold::Window(0));
  if (!source) {
    const PackReadFault fault = source.error().fault;
    // For these four faults the caller gets the reason in `refusal`; any other leaves it empty and
    // is told only through SDL's error.
    const bool opened = fault == PackReadFault::kNotRegular || fault == PackReadFault::kTooLarge ||
                        fault == PackReadFault::kOutside || fault == PackReadFault::kBudget;
    if (opened && refusal != nullptr) *refusal = source.error().reason;
    SDL_SetError("Cannot open the PNG image %s: %s.", entry.Name().c_str(), source.error().reason.c_str());
    return nullptr;
  }
  // Passes on the duty to close the stream, whatever the decode's outcome.
  return LoadPngIO(*source, true, bound, refusal);
}

SDL_Surface* LoadPngFile(const std::filesystem::path& path) {
  // The program's own pictures and the importer's read-back of what it
  // wrote: no pack's file.
  SDL_IOStream* source = SDL_IOFromFile(path.c_str(), "rb");
  if (source == nullptr) return nullptr;
  return LoadPngIO(source, true, PictureBound{kPngMaxSide, uint64_t{kPngMaxSide} * kPngMaxSide, "a picture"});
}

bool SavePngIO(SDL_Surface* surface, SDL_IOStream* destination, bool closeio) {
  std::vector<uint8_t> bytes;
  bool saved = false;
  if (destination == nullptr) {
    SDL_SetError("No stream to write a PNG image to.");
  } else if (EncodeSurface(surface, bytes)) {
    saved = SDL_WriteIO(destination, bytes.data(), bytes.size()) == bytes.size();
    if (!saved) {
      SDL_SetError("Cannot write the PNG image.");
    }
  }
  // A close can fail while writing out buffered bytes, which undoes the success. `saved` is tested
  // last so that the stream is closed even after an earlier failure, whose result then stands.
  if (closeio && destination != nullptr && !SDL_CloseIO(destination) && saved) {
    SDL_SetError("Cannot write the PNG image.");
    saved = false;
  }
  return saved;
}

bool SavePng(SDL_Surface* surface, const std::filesystem::path& path) {
  // Encode first, so that a surface that cannot be saved leaves no file.
  std::vector<uint8_t> bytes;
  if (!EncodeSurface(surface, bytes)) {
    return false;
  }
  // "wb" empties an existing file, which is why it is opened only once the bytes are complete.
  SDL_IOStream* destination = SDL_IOFromFile(path.c_str(), "wb");
  if (destination == nullptr) {
    return SDL_SetError("Cannot write %s.", path.c_str());
  }
  const bool written = SDL_WriteIO(destination, bytes.data(), bytes.size()) == bytes.size();
  // Done before either result is judged, so a short write still closes the file.
  const bool closed = SDL_CloseIO(destination);
  if (!written || !closed) {
    return SDL_SetError("Cannot write %s.", path.c_str());
  }
  return true;
}

}  // namespace brackwind
