// The paint shop's set-up from the imported cartridge: pictures, layout,
// letters and texts read from the main segment at the release's addresses
// (the pictures through the layer, which loads their texels).
#include <SDL3/SDL.h>

#include <memory>

#include "convert/texture_png.h"
#include "paintshop/paint_shop.h"
#include "paintshop/paint_shop_addresses.h"
#include "sdl/durable_file.h"
#include "sdl/png_io.h"
#include "sdl/refused_files.h"

namespace brackwind {

namespace {

// A record is six words and one byte; the byte sits at offset 8 and the next word at 12, so 4 + 4
// + 4 + 4 * 4 = 28 with the padding.
constexpr uint64_t kGlyphRecordBytes = 28;

int32_t SignedWord(const CartridgeSegment& segment, uint32_t address) {
  return static_cast<int32_t>(segment.ReadWord(address));
}

// list points to N consecutive addresses, one word per text, so each string takes two reads: entry
// 2 fetches the word at list + 8, then the string it points to. A list address of 0 leaves every
// text empty instead of reading from address 0.
template <size_t N>
void ReadTexts(const CartridgeSegment& segment, uint32_t list, std::array<std::string, N>& texts) {
  for (size_t i = 0; i < N; ++i) {
    texts[i] = list == 0 ? std::string() : segment.ReadString(segment.ReadWord(list + 4 * static_cast<uint32_t>(i)));
  }
}

}  // namespace

// A return of false has two meanings: with no release or no usable segment none of the members set
// here has changed, while after a failed button load the pictures, layout and texts are already
// filled in.
bool PaintShop::ReadCartridgeLayout(const PackEntry& directory) {
  const std::optional<RomRelease> release = ReadCartridgeRelease(directory);
  if (!release) {
    // The settings of the cartridge name no release the paint shop knows:
    // that file, when it is there, is refused (a mod's leaves the mod out).
    NoteRefusedEntry(directory / "cartridge.ini", "it names no cartridge region (usa, eur or jpn)");
  }
  // Failure passes down the chain: no release gives a null a, which gives an empty loaded, and the
  // test below stops there before it dereferences a.
  const PaintShopAddresses* a = release ? PaintShopAddressesOf(*release) : nullptr;
  const std::optional<CartridgeSegment> loaded = a != nullptr ? LoadCartridgeSegments(directory) : std::nullopt;
  // The 12 bytes hold both outline shades (offsets 0 and 4) and the starting pen size (offset 8),
  // read near the end of this method.
  if (!loaded || !loaded->Contains(a->outlineShades, 12) || !loaded->Contains(a->glyphs, 50 * kGlyphRecordBytes)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Missing paint-shop segment in %s.", directory.Name().c_str());
    return false;
  }
  const CartridgeSegment& segment = *loaded;
  layer->cartridgeDirectory = directory;

  layer->backgroundImage = layer->CachedImage(segment, a->backgroundImage);
  layer->panelImage = layer->CachedImage(segment, a->panelImage);
  allDecalsImage = layer->CachedImage(segment, a->allDecalsImage);
  slot8MarkImage = layer->CachedImage(segment, a->slot8MarkImage);
  slot9MarkImage = layer->CachedImage(segment, a->slot9MarkImage);
  penSizeImage = layer->CachedImage(segment, a->penSizeImage);
  penSizeSquareImage = layer->CachedImage(segment, a->penSizeSquareImage);
  cursorImage = layer->CachedImage(segment, a->cursorImage);
  for (size_t i = 0; i < toolCursorImages.size(); ++i) toolCursorImages[i] = layer->CachedImage(segment, a->toolCursorImages[i]);
  letterPanelImage = layer->CachedImage(segment, a->letterPanelImage);
  lettersImage = layer->CachedImage(segment, a->lettersImage);
  letterHighlightImage = layer->CachedImage(segment, a->letterHighlightImage);
  layer->selectButtonImage = layer->CachedImage(segment, a->selectButtonImage);
  layer->cancelButtonImage = layer->CachedImage(segment, a->cancelButtonImage);
  glyphSheetImage = layer->CachedImage(segment, a->glyphSheetImage);
  styleImage = layer->CachedImage(segment, a->styleImage);
  // Unlike the direct addresses above, these lists hold one word per picture with the picture's
  // address, so one more read is needed.
  auto listed = [&](uint32_t list, size_t i) { return layer->CachedImage(segment, segment.ReadWord(list + 4 * static_cast<uint32_t>(i))); };
  for (size_t i = 0; i < slotImages.size(); ++i) slotImages[i] = listed(a->slotImages, i);
  for (size_t i = 0; i < toolIcons.size(); ++i) toolIcons[i] = listed(a->toolIcons, i);
  for (size_t i = 0; i < 4; ++i) {
    rectangleStyleImages[i] = listed(a->rectangleStyleImages, i);
    ellipseStyleImages[i] = listed(a->ellipseStyleImages, i);
  }

  auto rect = [&](uint32_t at) {
    return LayerRect{SignedWord(segment, at), SignedWord(segment, at + 4), SignedWord(segment, at + 8),
                         SignedWord(segment, at + 12)};
  };
  // Addresses 0 to 2 each give a single rectangle, 3 and 4 each the first of five, 16 bytes apart.
  // Of the set at 3 only the width is kept, as the pen's diameter; the set at 4 fills layoutRects
  // 8 to 12.
  for (size_t r = 0; r < 3; ++r) layoutRects[r] = rect(a->layoutRects[r]);
  for (uint32_t k = 0; k < 5; ++k) {
    penDiameters[k] = rect(a->layoutRects[3] + 16 * k).w;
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
  // ResetEditorState replaces this value with 2 but leaves the shades alone.
  penSize = segment.ReadByte(a->outlineShades + 8);

  // The front end's Controller Pak screens need both buttons.
  const bool select = layer->LoadImage(*layer->selectButtonImage);
  const bool cancel = layer->LoadImage(*layer->cancelButtonImage);
  return select && cancel;
}

// Restores the editor's starting values without reading the cartridge again. Pictures that are
// null are passed over, and outlineShades keeps whatever order MarchOutline last left it in.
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
  mode = EditorMode::kPainting;
  for (int icon : {paint_tool::kRectangle, paint_tool::kEllipse}) {
    if (toolIcons[static_cast<size_t>(icon)] != nullptr) toolIcons[static_cast<size_t>(icon)]->id = 0;
  }
  strokeActive = false;
  stampTyping = false;
  colourEditSnapshot.reset();
  slotChanged = shadowPickerOpen = false;
  paletteEnabled = mirrorApplicable = true;
  previewVisible = true;
  picking = false;
}

}  // namespace brackwind
