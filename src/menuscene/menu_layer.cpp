// The menus' 2-D layer: rectangles queued and sent in batches, bevelled
// boxes, texts, button rows, and the cartridge's pictures read from their
// files and drawn in their console texel formats.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "convert/cartridge_segment.h"
#include "convert/texture_png.h"
#include "menuscene/menu_layer.h"
#include "menuscene/menu_scene.h"
#include "render/game_text.h"
#include "render/gpu_texture.h"
#include "render/gpu_window.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"
#include "sdl/decode_budget.h"
#include "sdl/pack_file.h"
#include "sdl/refused_files.h"
#include "sdl/png_io.h"

namespace brackwind {

namespace {

// Colour-combiner settings, as (second word << 32) | first word.
constexpr uint64_t kLayerRectangleCombine = 0xFFFE7D3E00F3FFE7ull;
constexpr uint64_t kLayerBackgroundCombine = 0x55FEFD7E0030FE61ull;
constexpr uint64_t kLayerIntensityCombine = 0xFFFDF2F900F3FFE7ull;
constexpr uint64_t kLayerAlternativeCombine = 0xFFFFF3F90011FE23ull;
constexpr uint64_t kLayerColourCombine = 0xFFFCF27900F3FFE7ull;
constexpr uint64_t kLayerPixelsCombine = 0xFFFCFC7E00F3FFE7ull;
// Compared with the id byte that CachedImage reads at offset 44 of a picture's record; it only
// matters for 8-bit pictures, which then draw with kLayerAlternativeCombine.
constexpr uint8_t kLayerAlternativeId = 99;

// Splits a packed setting back into its two words. The first word sits in the low 32 bits, so the
// low half goes to combineHigh: kLayerColourCombine gives combineHigh 0x00F3FFE7 and combineLow
// 0xFFFCF279. Without blackEnvironment the environment colour stays at FlatStyle's own default.
FlatStyle LayerStyleOf(uint64_t combine, bool blackEnvironment) {
  FlatStyle style;
  style.combineHigh = static_cast<uint32_t>(combine);
  style.combineLow = static_cast<uint32_t>(combine >> 32);
  if (blackEnvironment) style.env = {0, 0, 0, 1};
  return style;
}

// Positions and sizes in the records may be negative, so the word is reinterpreted as two's
// complement: 0xFFFFFFFF reads as -1.
int32_t LayerSignedWord(const CartridgeSegment& segment, uint32_t address) {
  return static_cast<int32_t>(segment.ReadWord(address));
}

struct LayerSurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_DestroySurface(s); }
};
using LayerSurfacePtr = std::unique_ptr<SDL_Surface, LayerSurfaceDeleter>;

// A picture's size as its header gives it (a side below one is none), and
// the bytes of its texels.
struct LayerImageSize {
  uint64_t width = 0;
  uint64_t height = 0;
  // Computed from the header, not from a file; LoadImage accepts a picture only when its texels
  // come to exactly this many bytes.
  uint64_t bytes = 0;
};

// Sides below one become zero before the cast, since a negative side would turn into a huge
// unsigned one. The format is the number of bits per texel and is multiplied in before the
// division by 8, so a 4-bit picture of 32 x 32 needs 4 * 32 * 32 / 8 = 512 bytes.
LayerImageSize SizeOfImage(const LayerImage& image) {
  const uint64_t width = image.width > 0 ? static_cast<uint64_t>(image.width) : 0;
  const uint64_t height = image.height > 0 ? static_cast<uint64_t>(image.height) : 0;
  return {width, height, image.format * width * height / 8};
}

// What a picture's files gave: the file read (its .bin, or its .png where
// no .bin is there), whether that file is there, and how many bytes of
// texels it gave.
struct LayerImageSource {
  PackEntry file;
  bool there = false;
  // Zero when nothing could be read or converted; otherwise the count that TellImageOfOtherSize
  // reports against the expected one.
  uint64_t provided = 0;
};

// A picture's file that is there but that the read path refused (not a
// regular file, larger than a picture may be) is logged and noted; a
// missing one is no refusal. True when refused.
bool RefusedPictureFile(const std::expected<PackFile, PackReadRefusal>& opened) {
  // A missing file has to pass as not refused, because that is how ReadImageBin tells LoadImage to
  // go on to the .png.
  if (opened || opened.error().fault == PackReadFault::kMissing) return false;
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", PackReadRefusalText(opened.error()).c_str());
  NoteRefusedFile(opened.error().file, opened.error().reason);
  return true;
}

// A .bin file that is there is the picture, whatever its size: one of the
// wrong size is reported by its own name and size (and not read at all),
// never passed over for the .png. Its bytes are charged once it is known to
// be the picture. Nothing when the file or its charge is refused.
std::optional<LayerImageSource> ReadImageBin(const PackEntry& bin, uint64_t expected, LayerImage& image) {
  auto file = OpenPackFile(bin, PackFileKind::kPicture, PackHold::Window(0));
  if (RefusedPictureFile(file)) return std::nullopt;
  if (!file) return LayerImageSource{bin, false, 0};
  // The texels stay empty here, as LoadImage cleared them, so its size test fails and the file's
  // real size is what gets reported.
  if (file->size() != expected) return LayerImageSource{bin, true, file->size()};
  if (std::optional<std::string> refused = ChargeDecodeBudget(expected)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s: %s", bin.Name().c_str(), refused->c_str());
    NoteRefusedEntry(bin, *refused);
    return std::nullopt;
  }
  // The buffer gets its full size first because ReadAt writes straight into it. A failed read
  // counts as zero bytes, and the resize below cuts the buffer to what arrived, so that LoadImage
  // notices a short read instead of taking the zero padding for picture data.
  image.texels.assign(expected, 0);
  const uint64_t provided = file->ReadAt(0, image.texels.data(), image.texels.size()).value_or(0);
  image.texels.resize(provided);
  return LayerImageSource{bin, true, provided};
}

// The picture's texels from RGBA pixels of its size, rows top first, in its
// texel format: 4-bit intensity, 8-bit intensity and alpha, 16-bit RGBA
// 5551, or (the panel) an intensity byte and an alpha byte.
void TexelsFromRgba(const SDL_Surface& rgba, const LayerImageSize& size, bool panel, LayerImage& image) {
  // The zero fill is needed, not just tidy: the 4-bit case ORs two texels into each byte.
  image.texels.assign(size.bytes, 0);
  for (uint64_t r = 0; r < size.height; ++r) {
    // Rows are stepped by the surface's pitch, which may be larger than 4 * width when SDL pads
    // them.
    const auto* row = static_cast<const uint8_t*>(rgba.pixels) + r * static_cast<uint64_t>(rgba.pitch);
    // LayerImageRgba undoes this flip when the texture is built, so both have to keep the same row
    // order.
    const uint64_t texelRow = size.height - 1 - r;  // the top row goes last
    for (uint64_t x = 0; x < size.width; ++x) {
      const uint8_t* p = row + 4 * x;
      const uint64_t t = texelRow * size.width + x;
      if (image.format == 4) {
        // Only the red channel counts, and its top four bits are kept. Even texels take the high
        // half of the byte and odd ones the low half: red 0xC7 at texel 5 puts 0xC in the low half
        // of byte 2.
        const uint8_t nibble = p[0] >> 4;
        image.texels[t / 2] |= static_cast<uint8_t>(t % 2 == 0 ? nibble << 4 : nibble);
      } else if (image.format == 8) {
        // Intensity from red goes in the high half and alpha in the low half: red 0xC7 with alpha
        // 0xFF gives 0xCF.
        image.texels[t] = static_cast<uint8_t>((p[0] & 0xF0) | (p[3] >> 4));
      } else if (panel) {
        // Both bytes are kept whole here, so unlike the 5551 case the panel loses no intensity or
        // alpha depth.
        image.texels[2 * t] = p[0];
        image.texels[2 * t + 1] = p[3];
      } else {
        // Stored high byte first, the order in which LayerImageRgba puts the two bytes together
        // again.
        const uint16_t v = ReduceToRgba5551(p[0], p[1], p[2], p[3]);
        image.texels[2 * t] = static_cast<uint8_t>(v >> 8);
        image.texels[2 * t + 1] = static_cast<uint8_t>(v);
      }
    }
  }
}

// The picture from its .png where it has no .bin, read through the read
// path like the .bin; its pixels are charged as they are decoded. A PNG of
// another size (or a texel format no PNG converts to) gives no texels.
// Nothing when the file is refused.
std::optional<LayerImageSource> ReadImagePng(const PackEntry& png, const LayerImageSize& size, bool panel,
                                             LayerImage& image) {
  auto file = OpenPackFile(png, PackFileKind::kPicture, PackHold::Window(0));
  if (RefusedPictureFile(file)) return std::nullopt;
  // False for a missing .png. With no .bin either, the failure is then only logged and not noted
  // as a refused file.
  const bool there = file.has_value();
  LayerSurfacePtr loaded(file ? LoadPngIO(std::move(*file).IntoStream(), true, size.width * size.height + 1)
                              : nullptr);
  // RGBA32 is SDL's format with the bytes in the order R, G, B, A on any platform, which is what
  // TexelsFromRgba relies on when it indexes p[0] to p[3].
  LayerSurfacePtr rgba(loaded ? SDL_ConvertSurface(loaded.get(), SDL_PIXELFORMAT_RGBA32) : nullptr);
  // A PNG that failed to load, has another size or belongs to an unsupported format skips the
  // conversion. The texels then stay empty and the returned count is zero, which LoadImage treats
  // as a size mismatch.
  if (rgba && static_cast<uint64_t>(rgba->w) == size.width && static_cast<uint64_t>(rgba->h) == size.height &&
      (image.format == 4 || image.format == 8 || image.format == 16)) {
    TexelsFromRgba(*rgba, size, panel, image);
  }
  return LayerImageSource{png, there, image.texels.size()};
}

// A picture whose file gave texels of another size than its header's is
// logged; one that is there but cannot be used (empty, cut, of another
// size) is the file's fault: noted, so that the player is told which.
void TellImageOfOtherSize(const LayerImage& image, uint64_t expected, const LayerImageSource& source) {
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Image %dx%dx%d requires %llu bytes; %s provides %llu bytes.",
               image.width, image.height, image.format, static_cast<unsigned long long>(expected),
               source.file.Name().c_str(), static_cast<unsigned long long>(source.provided));
  // A file that does not exist cannot be at fault, so nothing is noted against it; the log line
  // above still names it.
  if (!source.there) return;
  NoteRefusedEntry(source.file, source.file.Extension() == ".png"
                                    ? "it is not a picture of the size the paint shop draws"
                                    : "it holds " + std::to_string(source.provided) + " bytes, not the " +
                                          std::to_string(expected) + " of the paint shop's picture");
}

}  // namespace

MenuLayer::MenuLayer() = default;
MenuLayer::~MenuLayer() = default;

// Reads the picture's record once per address and hands out the same object afterwards. The
// address alone is the key, so the segment passed on later calls is not looked at. Each LayerImage
// is allocated on its own and owned by the cache, which keeps its address fixed; other methods
// depend on that when they compare pointers with panelImage and backgroundImage. Only the header
// is filled in here; the texels come from LoadImage.
LayerImage* MenuLayer::CachedImage(const CartridgeSegment& segment, uint32_t address) {
  // The lookup inserts an empty entry for a new address, and a null entry means the record has not
  // been read yet.
  auto& entry = imageCache_[address];
  if (!entry) {
    entry = std::make_unique<LayerImage>();
    LayerImage& image = *entry;
    // The word at offset 4 is itself an address, that of the file name. If no name is found there
    // the name is left empty, and LoadImage refuses the picture.
    image.name = segment.NameAt(segment.ReadWord(address + 4)).value_or(std::string());
    image.format = segment.ReadByte(address + 12);
    image.width = LayerSignedWord(segment, address + 16);
    image.height = LayerSignedWord(segment, address + 20);
    image.x = LayerSignedWord(segment, address + 28);
    image.y = LayerSignedWord(segment, address + 32);
    image.drawWidth = LayerSignedWord(segment, address + 36);
    image.drawHeight = LayerSignedWord(segment, address + 40);
    image.id = segment.ReadByte(address + 44);
  }
  return entry.get();
}

// Loads the texels for a record made by CachedImage, from the .bin or else the .png. It returns
// true only when the byte count matches the header. On failure the texels are left empty, which
// makes DrawImageRegion draw nothing. It can be called again to reload the picture.
bool MenuLayer::LoadImage(LayerImage& image) {
  // The old texture has to go with the old texels, because DrawImageRegion builds a new one only
  // when there is none.
  image.texture.reset();
  image.texels.clear();
  const LayerImageSize size = SizeOfImage(image);
  // A record the cartridge's tables give no file name has no picture to
  // read: say so, rather than name a file that cannot be there.
  if (image.name.empty()) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                 "A paint-shop picture of %dx%dx%d has no file name in the imported cartridge; import the ROM images "
                 "again.",
                 image.width, image.height, image.format);
    return false;
  }
  const PackEntry bin = cartridgeDirectory / (image.name + ".bin");
  // Sizes come from the cartridge's headers; no picture of the paint shop
  // comes near this, and larger ones would overflow the size or the memory.
  if (size.width > kPngMaxSide || size.height > kPngMaxSide) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Image %dx%dx%d is larger than any picture can be (%s).", image.width,
                 image.height, image.format, bin.Name().c_str());
    return false;
  }
  // An empty result means the .bin was refused, and the .png is then not tried. A result with
  // `there` false means there is no .bin, the one case that leads to the .png.
  std::optional<LayerImageSource> source = ReadImageBin(bin, size.bytes, image);
  if (source && !source->there) {
    // The panel is recognised by its address, so panelImage has to point at this picture before it
    // is loaded; otherwise a 16-bit PNG would be packed as RGBA 5551.
    source = ReadImagePng(cartridgeDirectory / (image.name + ".png"), size, &image == panelImage, image);
  }
  if (!source) return false;
  if (image.texels.size() != size.bytes) {
    TellImageOfOtherSize(image, size.bytes, *source);
    image.texels.clear();
    return false;
  }
  return true;
}

// Reduces a channel to the five bits of the console's colours and fills the low bits from the top
// three, so that 255 stays 255. For example 202 becomes 200 | 6 = 206.
uint8_t QuantiseChannel(uint8_t c) { return static_cast<uint8_t>((c & 0xF8) | (c >> 5)); }

// Queues a rectangle whose end coordinates are included: x0 = 10 and x1 = 12 cover three columns,
// hence the + 1 on the far corners. Nothing is sent to the renderer until FlushQuads.
void MenuLayer::FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t r, uint8_t g, uint8_t b) {
  FlatVertex v;
  v.colour[0] = QuantiseChannel(r);
  v.colour[1] = QuantiseChannel(g);
  v.colour[2] = QuantiseChannel(b);
  v.colour[3] = 255;
  const std::array<std::array<int32_t, 2>, 4> corners = {{{x0, y0}, {x1 + 1, y0}, {x1 + 1, y1 + 1}, {x0, y1 + 1}}};
  for (const auto& [x, y] : corners) {
    v.x = static_cast<float>(x);
    v.y = static_cast<float>(y);
    quads.push_back(v);
  }
}

// The far corner is x + w, which FillRect includes, so a width of 10 covers 11 units. Sides below
// 2, negative ones too, count as 1 and cover 2 units.
void MenuLayer::FillRectSized(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
  FillRect(x, y, x + (w < 2 ? 1 : w), y + (h < 2 ? 1 : h), r, g, b);
}

// With both ends included this covers 2 x 2 units of the virtual screen.
void MenuLayer::FillPixel(int32_t x, int32_t y, uint8_t grey) { FillRect(x, y, x + 1, y + 1, grey, grey, grey); }

// Unpacks texels to RGBA rows, top row first, the reverse of TexelsFromRgba. intensityAlpha
// selects the panel's layout and has an effect only on 16-bit pictures. Without a positive width
// and height the result is empty.
std::vector<uint8_t> LayerImageRgba(const LayerImage& image, bool intensityAlpha) {
  if (image.width <= 0 || image.height <= 0) return {};
  const auto width = static_cast<size_t>(image.width), height = static_cast<size_t>(image.height);
  std::vector<uint8_t> rgba(width * height * 4, 0);
  // Texels beyond the end of the data read as zero, so a short buffer gives blank pixels rather
  // than a read out of bounds.
  auto byteAt = [&image](size_t at) { return at < image.texels.size() ? image.texels[at] : uint8_t{0}; };
  for (size_t row = 0; row < height; ++row) {
    // The last texel row is the picture's top row.
    const size_t texelRow = height - 1 - row;
    for (size_t x = 0; x < width; ++x) {
      const size_t t = texelRow * width + x;
      uint8_t* out = rgba.data() + (row * width + x) * 4;
      switch (image.format) {
        case 4: {
          const uint8_t byte = byteAt(t / 2);
          // Multiplying by 17 spreads four bits over the full range: 0 stays 0, 12 becomes 204 and
          // 15 becomes 255.
          const auto v = static_cast<uint8_t>(((t % 2 == 0) ? byte >> 4 : byte & 15) * 17);
          // The intensity doubles as alpha, so dark texels are also the transparent ones.
          out[0] = out[1] = out[2] = out[3] = v;
          break;
        }
        case 8: {
          const uint8_t byte = byteAt(t);
          out[0] = out[1] = out[2] = static_cast<uint8_t>((byte >> 4) * 17);
          out[3] = static_cast<uint8_t>((byte & 15) * 17);
          break;
        }
        case 16:
          if (intensityAlpha) {
            out[0] = out[1] = out[2] = byteAt(2 * t);
            out[3] = byteAt(2 * t + 1);
          } else {
            const auto c = ExpandRgba5551(static_cast<uint16_t>(byteAt(2 * t) << 8 | byteAt(2 * t + 1)));
            std::copy(c.begin(), c.end(), out);
          }
          break;
        // Other formats keep the zeros the buffer started with, which is transparent black.
        default: break;
      }
    }
  }
  return rgba;
}

// True as soon as one code point lies in U+3000 to U+9FFF, which takes in CJK punctuation, kana
// and the common ideographs. Hangul syllables from U+AC00 and full-width forms from U+FF00 are
// outside it. The loop relies on DecodeUtf8 moving the position forward.
bool ContainsCjkText(std::string_view text) {
  size_t position = 0;
  while (position < text.size()) {
    const uint32_t c = DecodeUtf8(text, position);
    if (c >= 0x3000 && c <= 0x9FFF) return true;
  }
  return false;
}

// Has to run before the frame's draws, which all use the renderer and projection set here. The
// renderer is kept as a plain pointer and must stay alive while the layer draws. Rectangles still
// queued from the last frame are dropped, not drawn.
void MenuLayer::BeginFrame(SceneRenderer& frameRenderer, const std::array<float, 16>& frameProjection) {
  renderer = &frameRenderer;
  projection = frameProjection;
  quads.clear();
  // Queued draws refer to the textures of DrawPixels by plain pointer, so these are kept for one
  // more frame. The assignment frees those of the frame before last.
  previousFrameTextures = std::move(frameTextures);
  // A vector that was moved from is not guaranteed to be empty.
  frameTextures.clear();
}

void MenuLayer::BeginFrame(SceneRenderer& frameRenderer) {
  BeginFrame(frameRenderer, MenuProjection(frameRenderer));
}

// The first three values are the bottom colour and the last three the top colour. Only the low
// byte of each counts. The colours are copied even when none were set; explicitColours carries the
// difference.
void MenuTextColours::ApplyTo(TextStyle& style) const {
  style.explicitColours = set;
  for (size_t i = 0; i < 3; ++i) {
    style.bottomColour[i] = static_cast<int32_t>(values[i] & 0xFF);
    style.topColour[i] = static_cast<int32_t>(values[i + 3] & 0xFF);
  }
}

// Takes the top colour first but stores it last, in the order ApplyTo expects. Values are clamped,
// so 300 becomes 255 and -5 becomes 0, whereas 300 given to SetTextStyle would be masked to 44 by
// ApplyTo.
void MenuTextColours::Set(const std::array<int32_t, 3>& top, const std::array<int32_t, 3>& bottom) {
  for (size_t i = 0; i < 3; ++i) {
    values[i] = static_cast<uint32_t>(std::clamp(bottom[i], 0, 255));
    values[i + 3] = static_cast<uint32_t>(std::clamp(top[i], 0, 255));
  }
  set = true;
}

// The first triple is the bottom colour and the second the top colour. The setting holds for later
// texts until it is replaced.
uint32_t MenuLayer::SetTextStyle(uint32_t r1, uint32_t g1, uint32_t b1, uint32_t r2, uint32_t g2, uint32_t b2) {
  textColours->values = {r1, g1, b1, r2, g2, b2};
  textColours->set = true;
  return b2;
}

// The bottom is white either way; the top is 255, 245, 0 for a highlight of exactly 1 and 255,
// 202, 0 for any other value.
void MenuLayer::SetTextColours(int highlight) {
  if (highlight == 1) {
    SetTextStyle(255, 255, 255, 255, 245, 0);
  } else {
    SetTextStyle(255, 255, 255, 255, 202, 0);
  }
}

void MenuLayer::DrawText(std::string_view text, int32_t x, int32_t y, int32_t lineHeight,
                         std::span<const int32_t> lineAdvances) {
  // Rectangles queued so far must lie under the text, so they are sent first, even if the text
  // turns out to be empty or no font is set.
  FlushQuads();
  const FontSet* fonts = font;
  if (renderer == nullptr || fonts == nullptr || text.empty()) return;
  // Works on a copy, so that this call's line height, advances and colours do not leak into the
  // shared textStyle.
  TextStyle style = textStyle;
  style.lineHeight = lineHeight;
  style.lineAdvances = lineAdvances;
  textColours->ApplyTo(style);
  ::brackwind::DrawText(*fonts, *renderer, text, x, y, style, projection.data());
}

// Leaves textStyle at size 10 and align 0 for whatever text is drawn next. A missing button
// picture counts as width 0 and is skipped, while its label is still drawn.
void MenuLayer::DrawSelectCancel(int32_t y, int32_t cancelX) {
  textStyle.size = 10;
  textStyle.align = 0;
  const int32_t selectWidth = selectButtonImage != nullptr ? selectButtonImage->width : 0;
  const int32_t cancelWidth = cancelButtonImage != nullptr ? cancelButtonImage->width : 0;
  // Text positions are passed halved, while pictures use full units. 217 is the picture's x of 211
  // plus a gap of 6, so a picture 32 wide puts the label at (32 + 217) / 2 = 124. The other label
  // uses the same gap after cancelX.
  DrawText("%wwSELECT", (selectWidth + 217) / 2, (y + 18) / 2);
  DrawText("%wwCANCEL", (cancelX + cancelWidth + 6) / 2, (y + 18) / 2);
  if (selectButtonImage != nullptr) DrawImage(*selectButtonImage, 211, y);
  if (cancelButtonImage != nullptr) DrawImage(*cancelButtonImage, cancelX, y);
}

// The caller gives the x positions of texts and pictures separately, all in full units; those of
// the texts are halved here. Unlike DrawSelectCancel it leaves textStyle.align as the caller set
// it.
void MenuLayer::DrawOkCancel(int32_t y, int32_t okTextX, int32_t cancelTextX, int32_t okImageX, int32_t cancelImageX) {
  textStyle.size = 10;
  DrawText("%wwOK", okTextX / 2, (y + 18) / 2);
  DrawText("%wwCANCEL", cancelTextX / 2, (y + 18) / 2);
  if (selectButtonImage != nullptr) DrawImage(*selectButtonImage, okImageX, y);
  if (cancelButtonImage != nullptr) DrawImage(*cancelButtonImage, cancelImageX, y);
}

// Sends the queued rectangles as one draw, in the order they were added. Texts and pictures call
// it before their own draw, as they would otherwise end up beneath rectangles queued earlier.
// Without a renderer the queue is just emptied.
void MenuLayer::FlushQuads() {
  if (quads.empty()) return;
  if (renderer != nullptr) renderer->QueueFlatDraw(quads, LayerStyleOf(kLayerRectangleCombine, false), projection.data(), false);
  quads.clear();
}

// Four bars that stay within x to x + w and y to y + h. As FillRect includes its ends, each bar is
// one unit thicker than t: with x = 0, w = 100 and t = 2 the left bar covers 0 to 2 and the right
// one 98 to 100.
void MenuLayer::DrawFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness, uint8_t r, uint8_t g, uint8_t b) {
  const int32_t t = std::max(thickness, 1);
  FillRect(x, y, x + w, y + t, r, g, b);
  FillRect(x, y + h - t, x + w, y + h, r, g, b);
  FillRect(x, y, x + t, y + h, r, g, b);
  FillRect(x + w - t, y, x + w, y + h, r, g, b);
}

// Draws the bevel outwards from the box, so the whole takes up `thickness` more units on each
// side: at x = 100 with a thickness of 3 the left edge starts at 97. Leave that margin when
// placing boxes.
void MenuLayer::DrawBevelBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness, bool noFill, bool sunken,
                             uint8_t grey) {
  const int32_t n = std::max(thickness, 1);
  // Light falls on the left and top edges; sunken swaps the two greys, which makes the box look
  // pressed in.
  const uint8_t light = sunken ? 48 : 224, dark = sunken ? 224 : 48;
  if (!noFill) FillRect(x, y, x + w, y + h, grey, grey, grey);
  // Each step lies one unit further out and is longer by one unit at both ends, so the strips meet
  // in stepped diagonal corners. The dark edges come last and win where they overlap the light
  // ones.
  for (int32_t i = 1; i <= n; ++i) FillRect(x - i, y - i, x - i + 1, y + h + i, light, light, light);
  for (int32_t i = 1; i <= n; ++i) FillRect(x - i, y - i, x + w + i, y - i + 1, light, light, light);
  for (int32_t k = 0; k < n; ++k) FillRect(x + w + k, y - 1 - k, x + w + k + 1, y + h + 1 + k, dark, dark, dark);
  for (int32_t k = 0; k < n; ++k) FillRect(x - 1 - k, y + h + k, x + w + 1 + k, y + h + 1 + k, dark, dark, dark);
}

void MenuLayer::DrawPanel(int32_t x, int32_t y, int32_t w, int32_t h) { DrawBevelBox(x, y, w, h, 3, false, false, 128); }

// With noFill set only the edge is drawn, so what is already inside stays visible and the grey of
// 0 has no effect.
void MenuLayer::DrawSunkenBox(int32_t x, int32_t y, int32_t w, int32_t h) { DrawBevelBox(x, y, w, h, 1, true, true, 0); }

void MenuLayer::DrawButtonFrame(const LayerRect& rect, uint8_t r, uint8_t g, uint8_t b) {
  FillRectSized(rect.x, rect.y, rect.w, rect.h, r, g, b);
  // The inner area is inset by 4 on each side: a 40 x 20 button gets a 32 x 12 centre. If the
  // button is too small for that, FillRectSized still draws its minimum size.
  FillRectSized(rect.x + 4, rect.y + 4, rect.w - 8, rect.h - 8, 255, 202, 0);
}

// The drawing step shared by the picture methods. The u and v arguments are in texels with v
// counted from the picture's top row, and are divided by the picture's size below. A picture that
// was not loaded, or failed to load, draws nothing.
void MenuLayer::DrawImageRegion(LayerImage& image, float x, float y, float w, float h, float uStart, float vStart,
                                float uEnd, float vEnd, const std::array<uint8_t, 3>& tint) {
  if (renderer == nullptr || image.texels.empty() || image.width <= 0 || image.height <= 0) return;
  if (!image.texture) {
    // The texture is built on the first draw and then kept, so later changes to the texels show
    // only after the texture is reset, as LoadImage does.
    const std::vector<uint8_t> rgba = LayerImageRgba(image, &image == panelImage);
    image.texture = renderer->CreateTexture(image.width, image.height, std::as_bytes(std::span(rgba)), true, false);
    if (!image.texture) return;  // tried again on the next draw
  }
  // Sends the rectangles queued before this picture, so that they stay beneath it.
  FlushQuads();
  uint64_t combine = kLayerColourCombine;
  bool black = false;
  if (image.format == 4) {
    // The background is told apart by its address, so the same 4-bit picture draws differently
    // once backgroundImage points to it.
    combine = &image == backgroundImage ? kLayerBackgroundCombine : kLayerIntensityCombine;
    black = true;
  } else if (image.format == 8 && image.id == kLayerAlternativeId) {
    combine = kLayerAlternativeCombine;
  }
  FlatStyle style = LayerStyleOf(combine, black);
  style.texture = image.texture.get();
  style.prim = {tint[0] / 255.0f, tint[1] / 255.0f, tint[2] / 255.0f, 1.0f};
  const auto fw = static_cast<float>(image.width), fh = static_cast<float>(image.height);
  std::array<FlatVertex, 4> quad{};
  const std::array<std::array<float, 4>, 4> corners = {{{x, y, uStart, vStart},
                                                        {x + w, y, uEnd, vStart},
                                                        {x + w, y + h, uEnd, vEnd},
                                                        {x, y + h, uStart, vEnd}}};
  for (size_t i = 0; i < 4; ++i) {
    quad[i].x = corners[i][0];
    quad[i].y = corners[i][1];
    quad[i].u = corners[i][2] / fw;
    quad[i].v = corners[i][3] / fh;
  }
  renderer->QueueFlatDraw(quad, style, projection.data(), false);
}

// Draws ready RGBA pixels stretched over the rectangle. A new texture is made on each call, so a
// picture that does not change is cheaper as a LayerImage.
void MenuLayer::DrawPixels(std::span<const uint8_t> rgba, int32_t width, int32_t height, const LayerRect& rect) {
  if (renderer == nullptr) return;
  std::unique_ptr<GpuTexture> texture = renderer->CreateTexture(width, height, std::as_bytes(rgba), true, false);
  if (!texture) return;
  FlushQuads();
  FlatStyle style = LayerStyleOf(kLayerPixelsCombine, false);
  style.texture = texture.get();
  style.prim = {1.0f, 1.0f, 1.0f, 1.0f};
  style.env = {1.0f, 1.0f, 1.0f, 1.0f};
  const auto x0 = static_cast<float>(rect.x), y0 = static_cast<float>(rect.y);
  const auto x1 = static_cast<float>(rect.x + rect.w), y1 = static_cast<float>(rect.y + rect.h);
  std::array<FlatVertex, 4> quad{};
  const std::array<std::array<float, 4>, 4> corners = {{{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}}};
  for (size_t i = 0; i < 4; ++i) {
    quad[i].x = corners[i][0];
    quad[i].y = corners[i][1];
    quad[i].u = corners[i][2];
    quad[i].v = corners[i][3];
  }
  renderer->QueueFlatDraw(quad, style, projection.data(), false);
  // The queued draw still points to this texture, so it must outlive this call. Moving the owner
  // leaves the texture itself where it is, and BeginFrame frees it later.
  frameTextures.push_back(std::move(texture));
}

// A negative w mirrors the picture: it still covers x to x + |w|, but u runs from right to left.
// The height has no such rule.
void MenuLayer::DrawImageSized(LayerImage& image, int32_t x, int32_t y, int32_t w, int32_t h,
                               const std::array<uint8_t, 3>& tint) {
  if (image.format != 4 && image.format != 8 && image.format != 16) return;
  // Sampling runs from the centre of the first texel to the centre of the last, 0.5 to 63.5 for a
  // width of 64, which keeps filtering from reaching past the edge.
  const float last = static_cast<float>(image.width) - 0.5f;
  const float top = static_cast<float>(image.height) - 0.5f;
  if (w >= 0) {
    DrawImageRegion(image, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h),
                    0.5f, 0.5f, last, top, tint);
  } else {
    DrawImageRegion(image, static_cast<float>(x), static_cast<float>(y), static_cast<float>(-w), static_cast<float>(h),
                    last, 0.5f, 0.5f, top, tint);
  }
}

// Uses the draw size from the record but the caller's position; DrawImageInPlace takes the
// position from the record as well.
void MenuLayer::DrawImage(LayerImage& image, int32_t x, int32_t y) {
  DrawImageSized(image, x, y, image.drawWidth, image.drawHeight, {0, 0, 0});
}

void MenuLayer::DrawImageInPlace(LayerImage& image) { DrawImageInPlaceTinted(image, {0, 0, 0}); }

void MenuLayer::DrawImageInPlaceTinted(LayerImage& image, const std::array<uint8_t, 3>& tint) {
  DrawImageSized(image, image.x, image.y, image.drawWidth, image.drawHeight, tint);
}

// texels.y counts rows from the picture's bottom, the order they are stored in, while v counts
// from the top. In a picture 64 high, y = 0 and h = 16 give v from 48.5 to 63.5, the bottom 16
// rows.
void MenuLayer::DrawImagePart(LayerImage& image, const LayerRect& texels, int32_t x, int32_t y, int32_t w,
                              int32_t h, const std::array<uint8_t, 3>& tint) {
  const auto left = static_cast<float>(texels.x), bottom = static_cast<float>(texels.y);
  const auto tw = static_cast<float>(texels.w), th = static_cast<float>(texels.h);
  const auto height = static_cast<float>(image.height);
  DrawImageRegion(image, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h),
                  left - 0.5f, height - bottom - th + 0.5f, left + tw - 1.5f, height - bottom - 0.5f, tint);
}

void MenuLayer::DrawImageRows(LayerImage& image, int32_t y, int32_t h) {
  const auto v = static_cast<float>(y - image.y);
  DrawImageRegion(image, static_cast<float>(image.x - 1), static_cast<float>(y), static_cast<float>(image.width),
                  static_cast<float>(h), -0.5f, v + 0.5f, static_cast<float>(image.width) - 1.5f,
                  v + static_cast<float>(h) - 0.5f, {255, 202, 0});
}

void MenuLayer::DrawBackground(const std::array<uint8_t, 3>& tint) {
  if (renderer == nullptr || backgroundImage == nullptr) return;
  LayerImage& image = *backgroundImage;
  const GpuWindow& window = renderer->Window();
  // A frame height of zero is replaced by 1 to avoid dividing by zero.
  const float height = window.frameHeight() == 0 ? 1.0f : static_cast<float>(window.frameHeight());
  const float aspect = static_cast<float>(window.frameWidth()) / height;
  // The menus' own rule, so the paint shop never stretches where they do not.
  if (window.WideMenus() && aspect > 1.3333334f) {
    // s is the width of the visible area when 480 units fill the height. The picture keeps 4:3 at
    // that width and is centred, so its top and bottom run off the screen: at 16:9, s is about 853
    // and the height 640, which puts y at -80.
    const float s = aspect * 480.0f;
    DrawImageRegion(image, 320.0f - s / 2.0f, 240.0f - 0.75f * s / 2.0f, s, 0.75f * s, 0.5f, 0.5f,
                    static_cast<float>(image.width) - 0.5f, static_cast<float>(image.height) - 0.5f, tint);
  } else {
    DrawImageSized(image, image.x, image.y, image.drawWidth, image.drawHeight, tint);
  }
}

}  // namespace brackwind
