// The paint shop's set-up from the imported cartridge: pictures, layout,
// letters and texts read from the main segment at the release's addresses,
// and the pictures' texels from the files of the cartridge directory.
#include <SDL3/SDL.h>

#include <memory>

#include "convert/texture_png.h"
#include "paintshop/paint_shop.h"
#include "paintshop/paint_shop_addresses.h"
#include "sdl/durable_file.h"
#include "sdl/png_io.h"

namespace brackwind {

namespace {

constexpr uint64_t kGlyphRecordBytes = 28;

int32_t SignedWord(const CartridgeSegment& segment, uint32_t address) {
  return static_cast<int32_t>(segment.ReadWord(address));
}

template <size_t N>
void ReadTexts(const CartridgeSegment& segment, uint32_t list, std::array<std::string, N>& texts) {
  for (size_t i = 0; i < N; ++i) {
    texts[i] = list == 0 ? std::string() : segment.ReadString(segment.ReadWord(list + 4 * static_cast<uint32_t>(i)));
  }
}

struct SetupSurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_DestroySurface(s); }
};
using SetupSurfacePtr = std::unique_ptr<SDL_Surface, SetupSurfaceDeleter>;

}  // namespace

PaintShopImage* PaintShop::CachedImage(const CartridgeSegment& segment, uint32_t address) {
  auto& entry = imageCache[address];
  if (!entry) {
    entry = std::make_unique<PaintShopImage>();
    PaintShopImage& image = *entry;
    image.name = segment.NameAt(segment.ReadWord(address + 4)).value_or(std::string());
    image.format = segment.ReadByte(address + 12);
    image.width = SignedWord(segment, address + 16);
    image.height = SignedWord(segment, address + 20);
    image.x = SignedWord(segment, address + 28);
    image.y = SignedWord(segment, address + 32);
    image.drawWidth = SignedWord(segment, address + 36);
    image.drawHeight = SignedWord(segment, address + 40);
    image.id = segment.ReadByte(address + 44);
  }
  return entry.get();
}

bool PaintShop::LoadImage(PaintShopImage& image) {
  image.texture.reset();
  const uint64_t width = image.width > 0 ? static_cast<uint64_t>(image.width) : 0;
  const uint64_t height = image.height > 0 ? static_cast<uint64_t>(image.height) : 0;
  const uint64_t expected = image.format * width * height / 8;
  // A record the cartridge's tables give no file name has no picture to
  // read: say so, rather than name a file that cannot be there.
  if (image.name.empty()) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                 "A paint-shop picture of %dx%dx%d has no file name in the imported cartridge; import the ROM images "
                 "again.",
                 image.width, image.height, image.format);
    image.texels.clear();
    return false;
  }
  std::filesystem::path tried = cartridgeDirectory / (image.name + ".bin");
  // Sizes come from the cartridge's headers; no picture of the paint shop
  // comes near this, and larger ones would overflow the size or the memory.
  if (width > kPngMaxSide || height > kPngMaxSide) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Image %dx%dx%d is larger than any picture can be (%s).", image.width,
                 image.height, image.format, tried.string().c_str());
    image.texels.clear();
    return false;
  }
  // A .bin file that is there is the picture, whatever its size: one of
  // the wrong size is reported by its own name and size (and not read
  // beyond one byte too many), never passed over for the .png.
  std::error_code binError;
  const uint64_t binSize = image.name.empty() ? 0 : std::filesystem::file_size(tried, binError);
  const bool binThere = !image.name.empty() && !binError && std::filesystem::is_regular_file(tried, binError);
  std::optional<std::vector<uint8_t>> bytes = binThere ? ReadWholeFile(tried, expected + 1) : std::nullopt;
  uint64_t provided = 0;
  if (bytes) {
    image.texels = std::move(*bytes);
    provided = image.texels.size();
  } else if (binThere && binSize != expected) {
    image.texels.clear();
    provided = binSize;
  } else if (!image.name.empty()) {
    tried = cartridgeDirectory / (image.name + ".png");
    image.texels.clear();
    SetupSurfacePtr loaded(LoadPngIO(SDL_IOFromFile(tried.c_str(), "rb"), true, width * height + 1));
    SetupSurfacePtr rgba(loaded ? SDL_ConvertSurface(loaded.get(), SDL_PIXELFORMAT_RGBA32) : nullptr);
    if (rgba && static_cast<uint64_t>(rgba->w) == width && static_cast<uint64_t>(rgba->h) == height &&
        (image.format == 4 || image.format == 8 || image.format == 16)) {
      image.texels.assign(expected, 0);
      const bool panel = &image == panelImage;
      for (uint64_t r = 0; r < height; ++r) {
        const auto* row = static_cast<const uint8_t*>(rgba->pixels) + r * static_cast<uint64_t>(rgba->pitch);
        const uint64_t texelRow = height - 1 - r;  // the top row goes last
        for (uint64_t x = 0; x < width; ++x) {
          const uint8_t* p = row + 4 * x;
          const uint64_t t = texelRow * width + x;
          if (image.format == 4) {
            const uint8_t nibble = p[0] >> 4;
            image.texels[t / 2] |= static_cast<uint8_t>(t % 2 == 0 ? nibble << 4 : nibble);
          } else if (image.format == 8) {
            image.texels[t] = static_cast<uint8_t>((p[0] & 0xF0) | (p[3] >> 4));
          } else if (panel) {
            image.texels[2 * t] = p[0];
            image.texels[2 * t + 1] = p[3];
          } else {
            const uint16_t v = ReduceToRgba5551(p[0], p[1], p[2], p[3]);
            image.texels[2 * t] = static_cast<uint8_t>(v >> 8);
            image.texels[2 * t + 1] = static_cast<uint8_t>(v);
          }
        }
      }
    }
    provided = image.texels.size();
  }
  if (image.texels.size() != expected) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Image %dx%dx%d requires %llu bytes; %s provides %llu bytes.",
                 image.width, image.height, image.format, static_cast<unsigned long long>(expected),
                 tried.string().c_str(), static_cast<unsigned long long>(provided));
    image.texels.clear();
    return false;
  }
  return true;
}

bool PaintShop::ReadCartridgeLayout(const std::filesystem::path& directory) {
  const std::optional<RomRelease> release = ReadCartridgeRelease(directory);
  const PaintShopAddresses* a = release ? PaintShopAddressesOf(*release) : nullptr;
  const std::optional<CartridgeSegment> loaded = a != nullptr ? LoadCartridgeSegments(directory) : std::nullopt;
  if (!loaded || !loaded->Contains(a->outlineShades, 12) || !loaded->Contains(a->glyphs, 50 * kGlyphRecordBytes)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Missing paint-shop segment in %s.", directory.string().c_str());
    return false;
  }
  const CartridgeSegment& segment = *loaded;
  cartridgeDirectory = directory;

  backgroundImage = CachedImage(segment, a->backgroundImage);
  panelImage = CachedImage(segment, a->panelImage);
  allDecalsImage = CachedImage(segment, a->allDecalsImage);
  slot8MarkImage = CachedImage(segment, a->slot8MarkImage);
  slot9MarkImage = CachedImage(segment, a->slot9MarkImage);
  penSizeImage = CachedImage(segment, a->penSizeImage);
  penSizeSquareImage = CachedImage(segment, a->penSizeSquareImage);
  cursorImage = CachedImage(segment, a->cursorImage);
  for (size_t i = 0; i < toolCursorImages.size(); ++i) toolCursorImages[i] = CachedImage(segment, a->toolCursorImages[i]);
  letterPanelImage = CachedImage(segment, a->letterPanelImage);
  lettersImage = CachedImage(segment, a->lettersImage);
  letterHighlightImage = CachedImage(segment, a->letterHighlightImage);
  selectButtonImage = CachedImage(segment, a->selectButtonImage);
  cancelButtonImage = CachedImage(segment, a->cancelButtonImage);
  glyphSheetImage = CachedImage(segment, a->glyphSheetImage);
  styleImage = CachedImage(segment, a->styleImage);
  auto listed = [&](uint32_t list, size_t i) { return CachedImage(segment, segment.ReadWord(list + 4 * static_cast<uint32_t>(i))); };
  for (size_t i = 0; i < slotImages.size(); ++i) slotImages[i] = listed(a->slotImages, i);
  for (size_t i = 0; i < toolIcons.size(); ++i) toolIcons[i] = listed(a->toolIcons, i);
  for (size_t i = 0; i < 4; ++i) {
    rectangleStyleImages[i] = listed(a->rectangleStyleImages, i);
    ellipseStyleImages[i] = listed(a->ellipseStyleImages, i);
  }

  auto rect = [&](uint32_t at) {
    return PaintShopRect{SignedWord(segment, at), SignedWord(segment, at + 4), SignedWord(segment, at + 8),
                         SignedWord(segment, at + 12)};
  };
  for (size_t r = 0; r < 3; ++r) layoutRects[r] = rect(a->layoutRects[r]);
  for (uint32_t k = 0; k < 5; ++k) {
    layoutRects[3 + k] = rect(a->layoutRects[3] + 16 * k);
    layoutRects[8 + k] = rect(a->layoutRects[4] + 16 * k);
  }
  for (uint32_t g = 0; g < 50; ++g) {
    const uint32_t at = a->glyphs + g * static_cast<uint32_t>(kGlyphRecordBytes);
    glyphs[g] = {SignedWord(segment, at), SignedWord(segment, at + 4), segment.ReadByte(at + 8),
                 SignedWord(segment, at + 12), SignedWord(segment, at + 16), SignedWord(segment, at + 20),
                 SignedWord(segment, at + 24)};
  }
  for (uint32_t i = 0; i < barColours.size(); ++i) barColours[i] = segment.ReadByte(a->barColours + i);
  ReadTexts(segment, a->channelLabels, channelLabels);
  ReadTexts(segment, a->penStyleTexts, penStyleTexts);
  ReadTexts(segment, a->stampStyleTexts, stampStyleTexts);
  ReadTexts(segment, a->rectangleStyleTexts, rectangleStyleTexts);
  ReadTexts(segment, a->ellipseStyleTexts, ellipseStyleTexts);
  for (uint32_t v = 0; v < viewDirections.size(); ++v) {
    for (uint32_t k = 0; k < 3; ++k) viewDirections[v][k] = SegmentFloatAt(&segment, a->viewDirections + 12 * v + 4 * k);
  }
  outlineShades = {segment.ReadByte(a->outlineShades), segment.ReadByte(a->outlineShades + 4)};
  penSize = segment.ReadByte(a->outlineShades + 8);

  // The front end's Controller Pak screens need both buttons.
  const bool select = LoadImage(*selectButtonImage);
  const bool cancel = LoadImage(*cancelButtonImage);
  return select && cancel;
}

void PaintShop::ResetEditorState() {
  if (cursorImage != nullptr) {
    cursorImage->x = 244;
    cursorImage->y = 272;
  }
  slot = previousSlot = 2;
  undoStack.clear();
  redoStack.clear();
  previewStep = 0;
  penSize = 2;
  previousColour = 0;
  colour = 3;
  tool = previousTool = 1;
  for (int icon : {paint_tool::kRectangle, paint_tool::kEllipse}) {
    if (toolIcons[static_cast<size_t>(icon)] != nullptr) toolIcons[static_cast<size_t>(icon)]->id = 0;
  }
  strokeActive = false;
  stampTyping = false;
  colourEditSnapshot.reset();
  slotChanged = colourDialogOpen = popupOpen = shadowPickerOpen = false;
  paletteEnabled = mirrorApplicable = true;
  previewVisible = true;
  picking = false;
}

}  // namespace brackwind
