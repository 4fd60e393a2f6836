// The paint shop as a screen of the menus: its creation for a pass, opening
// the car that car select handed over, the frame function and the main
// screen (title, slots, canvas, palette, pen sizes, toolbar, pointer).
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "convert/texture_png.h"
#include "menuscene/menu_scene.h"
#include "paintshop/paint_shop.h"
#include "render/game_text.h"
#include "render/scene_model.h"
#include "render/scene_renderer.h"
#include "sdl/png_io.h"

namespace brackwind {

namespace {

// Shared highlight colour: DrawMainScreen tints the selected slot's thumbnail with it and frames
// the button of the active tool in it.
constexpr std::array<uint8_t, 3> kCurrent = {32, 200, 255};
constexpr std::array<uint8_t, 3> kBlack = {0, 0, 0};

// Lets a unique_ptr own an SDL surface, so the early return in LoadTexturePng frees whatever was
// decoded by then.
struct ScreenSurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_DestroySurface(s); }
};
using ScreenSurfacePtr = std::unique_ptr<SDL_Surface, ScreenSurfaceDeleter>;

// Decodes the PNG, converts it to four bytes per pixel and hands the renderer a tightly packed
// copy. Returns null when the load or the conversion fails or the picture has no area, so callers
// must test the result.
std::unique_ptr<GpuTexture> LoadTexturePng(SceneRenderer& renderer, const PackEntry& entry) {
  ScreenSurfacePtr loaded(LoadPng(entry, kTexturePicture));
  ScreenSurfacePtr rgba(loaded ? SDL_ConvertSurface(loaded.get(), SDL_PIXELFORMAT_RGBA32) : nullptr);
  if (!rgba || rgba->w <= 0 || rgba->h <= 0) return nullptr;
  const auto w = static_cast<size_t>(rgba->w), h = static_cast<size_t>(rgba->h);
  std::vector<std::byte> pixels(w * h * 4);
  for (size_t r = 0; r < h; ++r) {
    // SDL may pad rows, so pitch can exceed w * 4. Copying row by row drops the padding; one bulk
    // copy would skew the picture whenever the two differ.
    const auto* row = static_cast<const std::byte*>(rgba->pixels) + r * static_cast<size_t>(rgba->pitch);
    std::copy_n(row, w * 4, pixels.data() + r * w * 4);
  }
  return renderer.CreateTexture(rgba->w, rgba->h, pixels, true, false);
}

// The slot rectangles' insets (x, y, width, height) inside the thumbnails.
constexpr std::array<std::array<int32_t, 4>, 10> kSlotInsets = {{{5, 2, 10, 4},
                                                                 {5, 2, 10, 4},
                                                                 {4, 1, 9, 4},
                                                                 {4, 1, 9, 4},
                                                                 {6, 4, 12, 8},
                                                                 {4, 2, 8, 4},
                                                                 {2, 2, 6, 4},
                                                                 {2, 2, 6, 4},
                                                                 {2, 2, 4, 4},
                                                                 {4, 2, 8, 4}}};

}  // namespace

// Builds the shop for one pass, or returns null when the cartridge layout cannot be read or the
// reflection texture does not load. The shop keeps plain pointers to scene and layer, so both must
// outlive it. Either may be null: without a layer the shop's own is used, and without a scene the
// layer's font is left as it was. No car is opened here.
std::unique_ptr<PaintShop> PaintShopSetUp(SceneRenderer& renderer, const PackEntry& cartridgeDirectory,
                                          MenuScene* scene, MenuLayer* layer, const ControllerPak& pak,
                                          const std::filesystem::path& previewDirectory) {
  auto shop = std::make_unique<PaintShop>();
  shop->scene = scene;
  if (layer != nullptr) shop->layer = layer;
  if (scene != nullptr) shop->layer->font = &scene->Font();
  shop->notes.pak = pak;
  shop->preview.directory = previewDirectory;
  if (!shop->ReadCartridgeLayout(cartridgeDirectory)) return nullptr;
  const PackEntry reflection = cartridgeDirectory / "data/menu-reflection.png";
  shop->preview.reflection = LoadTexturePng(renderer, reflection);
  if (!shop->preview.reflection) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot load %s.", reflection.Name().c_str());
    return nullptr;
  }
  shop->ResetEditorState();
  return shop;
}

// Only records which car to edit. The files are read by OpenCar, which PaintShopProcess calls on
// the next frame that finds carOpen false, so this has to be called before that frame.
void PaintShop::SetCar(uint32_t number, const PackEntry& directory) {
  carNumber = number;
  carDirectory = directory;
}

// Loads the car and its pictures, then places everything whose position depends on another item.
// The steps are ordered: images take their places first, and LayoutPanels and LayoutCanvas run
// after them. False means that the car, the background or one of the required pictures is missing;
// in the last case carOpen is already true, and the caller has to clear it.
bool PaintShop::OpenCar() {
  car = LoadDecalCar(carDirectory);
  // The slot is kept from before when this car has an image for it; otherwise editing starts at
  // slot 2.
  if (car && !car->HasImage(slot)) slot = 2;
  previousSlot = slot;
  // The dirty flag and the preview's Reset work together: Reset clears the rebuild delay and the
  // earlier load failure, so the first visible frame can build the model without waiting.
  modelDirty = true;
  preview.Reset(carNumber);
  if (!car || layer->backgroundImage == nullptr) return false;

  // The && chain stops at the first failure, so later pictures are then not tried.
  bool complete = layer->LoadImage(*layer->backgroundImage) && layer->LoadImage(*layer->panelImage) && layer->LoadImage(*allDecalsImage);
  allDecalsImage->id = 99;

  for (int i : {0, 2, 4, 5, 6, 8, 9}) layer->LoadImage(*slotImages[static_cast<size_t>(i)]);
  // Slots 1, 3 and 7 reuse the pixels of the slot before them (0, 2 and 6), which is why those are
  // loaded first. The address test skips a pair that shares one image object.
  for (int i : {1, 3, 7}) {
    LayerImage& copy = *slotImages[static_cast<size_t>(i)];
    const LayerImage& from = *slotImages[static_cast<size_t>(i - 1)];
    if (&copy != &from) copy.texels = from.texels;
  }
  // The marks for slots 8 and 9 follow their thumbnails, the second one 8 units lower.
  // DrawMainScreen draws each mark only when the car has an image in that slot.
  slot8MarkImage->x = slotImages[8]->x;
  slot8MarkImage->y = slotImages[8]->y;
  slot9MarkImage->x = slotImages[9]->x;
  slot9MarkImage->y = slotImages[9]->y + 8;
  layer->LoadImage(*slot8MarkImage);
  layer->LoadImage(*slot9MarkImage);
  // Dropping the texture keeps a picture made from earlier texels from staying in use after the
  // copies above.
  for (size_t i = 0; i < slotImages.size(); ++i) {
    LayerImage& image = *slotImages[i];
    image.texture.reset();
    image.id = 99;
    // The first two insets move the corner and the last two shrink the size. For slot 4, with
    // insets 6, 4, 12, 8, a 64 by 40 thumbnail at (20, 100) gives a rectangle of 52 by 32 at (26,
    // 104).
    const auto& [a, b, c, e] = kSlotInsets[i];
    slotRects[i] = {image.x + a, image.y + b, image.width - c, image.height - e};
  }

  // Everything below the canvas area hangs off its rectangle: the pen size box sits 6 units under
  // it, and the two colour panels line up with that box. layoutRects[2] is placed from
  // layoutRects[1], so their order matters.
  const LayerRect r0 = layoutRects[0];
  const LayerRect b0{r0.x, r0.y + r0.h + 6, 32, 94};
  buttonRects[0] = b0;
  layoutRects[1].x = r0.x + 34;
  layoutRects[1].y = b0.y;
  layoutRects[2].x = layoutRects[1].x + layoutRects[1].w + 14;
  layoutRects[2].y = b0.y;
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t k = 0; k < 4; ++k) {
      // Twelve tool buttons in three rows of four, numbered from 1 because index 0 is the pen size
      // box. Row 1, column 2 is button 7, at 148 right and 24 down from button 1. Steps of 74 and
      // 24 leave gaps of 2 between buttons of 72 by 22.
      buttonRects[static_cast<size_t>(4 * r + k + 1)] = {layoutRects[1].x + 74 * k,
                                                         b0.y + layoutRects[1].h + 2 + 24 * r, 72, 22};
    }
  }
  // Both pen pictures get the same place, so DrawMainScreen can swap them by pen style without
  // moving the size bands.
  for (LayerImage* pen : {penSizeImage, penSizeSquareImage}) {
    pen->x = b0.x;
    pen->y = b0.y + 4;
    layer->LoadImage(*pen);
  }
  for (size_t i = 1; i <= 12; ++i) {
    LayerImage& icon = *toolIcons[i];
    icon.width = icon.drawWidth = 64;
    icon.height = icon.drawHeight = 14;
    icon.x = buttonRects[i].x + 4;
    icon.y = buttonRects[i].y + 4;
    icon.id = 0;
    layer->LoadImage(icon);
  }
  for (LayerImage* image : {cursorImage, toolCursorImages[0], toolCursorImages[1], toolCursorImages[2],
                                toolCursorImages[3], toolCursorImages[4], letterPanelImage, lettersImage,
                                letterHighlightImage, layer->selectButtonImage, layer->cancelButtonImage, glyphSheetImage}) {
    // The load stands before the &&, so each picture is still tried after an earlier one failed.
    complete = layer->LoadImage(*image) && complete;
  }
  // The letter sheet sits 8 units inside its panel on each side. LayoutPanels measures the glyph
  // grid from this position, so it must be set before that call.
  lettersImage->x = letterPanelImage->x + 8;
  lettersImage->y = letterPanelImage->y + 8;
  lettersImage->drawWidth = letterPanelImage->drawWidth - 16;
  lettersImage->drawHeight = letterPanelImage->drawHeight - 16;
  // The pen popup shows the round pen's picture; nothing else loads it.
  if (styleImage != nullptr) layer->LoadImage(*styleImage);
  for (size_t i = 0; i < 4; ++i) {
    for (LayerImage* style : {rectangleStyleImages[i], ellipseStyleImages[i]}) {
      style->format = 4;
      style->width = style->drawWidth = 64;
      style->height = style->drawHeight = 42;
      layer->LoadImage(*style);
    }
  }

  SelectSlot(slot);
  mirrorApplicable = MirrorPartner(slot);
  openedSlot = slot;
  LayoutPanels();
  LayoutCanvas();
  carOpen = true;
  editorStarted = false;
  // A leftover error code would make the note dialog open on an old error.
  pakResult = 0;
  if (scene != nullptr) scene->StartEnter(true, true);
  // The snapshot records the car as opened. RunPakDialog replaces it when the notes report that
  // the car matches a note.
  savedSnapshot = car->SnapshotData();
  return complete;
}

// Derives the pen size bands, swatches and glyph cells from items already placed, so it has to run
// after OpenCar has positioned the pen picture, the colour panels and the letter sheet. Null
// pictures skip their part.
void PaintShop::LayoutPanels() {
  if (penSizeImage != nullptr) {
    int32_t y = penSizeImage->y;
    // The five bands are stacked without gaps, each starting where the last one ended: heights 10
    // and 12 from y 100 put the third band at 122.
    for (size_t k = 8; k <= 12; ++k) {
      layoutRects[k].x = penSizeImage->x;
      layoutRects[k].y = y;
      y += layoutRects[k].h;
    }
  }
  const LayerRect& r1 = layoutRects[1];
  const LayerRect& r2 = layoutRects[2];
  swatches[0].rect = {r1.x + 4, r1.y + 4, 20, 14};
  swatches[1].rect = {r1.x + 24, r1.y + 4, 20, 14};
  // The first two swatches sit in the left panel; the other fourteen run in one row through the
  // right one, 16 apart, so swatch 15 starts 212 units from that panel's left edge.
  for (int32_t i = 2; i < 16; ++i) swatches[static_cast<size_t>(i)].rect = {r2.x + 16 * (i - 2) + 4, r2.y + 4, 16, 14};
  RefreshSwatches();
  if (lettersImage != nullptr && letterHighlightImage != nullptr) {
    for (int32_t r = 0; r < 5; ++r) {
      for (int32_t k = 0; k < 10; ++k) {
        // Glyphs are numbered along the rows, ten to a row: glyph 23 is row 2, column 3. The cell
        // step is the highlight's size plus 4.
        GlyphRecord& g = glyphs[static_cast<size_t>(10 * r + k)];
        g.x = lettersImage->x + k * (letterHighlightImage->drawWidth + 4);
        g.y = lettersImage->y + r * (letterHighlightImage->drawHeight + 4);
      }
    }
  }
}

// ---- The frame ---------------------------------------------------------------------

namespace {

// Any tool other than saving counts as loading.
DecalNoteDirection NoteDirection(int tool) {
  return tool == paint_tool::kSaveDecals ? DecalNoteDirection::kSave : DecalNoteDirection::kLoad;
}

// The note dialog of tools 9 and 10, or its error until the player confirms it.
void RunEditorNoteDialog(PaintShop& shop) {
  if (shop.pakResult != 0) {
    shop.Notes().ShowError(shop.pakResult, NoteDirection(shop.tool), false);
    if (ConsumeButtons(&shop.pad, kPaintSelect | kPaintCancel) != 0) {
      shop.pakResult = 0;
      shop.ReturnToPreviousTool();
    }
  } else if (shop.car) {
    bool done = false;
    const int32_t result = shop.RunPakDialog(*shop.car, shop.tool, done);
    // An error already confirmed in the dialog's last frame is not shown again.
    const bool stillOpen = shop.mode == EditorMode::kDecalNotes;
    shop.pakResult = stillOpen ? result : 0;
    // A load brings a palette for extras as for cars.
    if (done) shop.RefreshSwatches();
  }
}

}  // namespace

// Refreshes the layer and scene pointers before handing out the notes, so dialog calls should go
// through here rather than use the field directly.
DecalNotes& PaintShop::Notes() {
  notes.layer = layer;
  notes.scene = scene;
  return notes;
}

// Runs one frame of the note dialog and turns its flags into editor state. The direction argument
// is a tool number, which NoteDirection maps to save or load. The return value is the error code,
// zero for none.
int32_t PaintShop::RunPakDialog(DecalCar& decalCar, int direction, bool& done) {
  const DecalNoteFrame frame = Notes().Run(decalCar, NoteDirection(direction), false, pad, tick);
  if (notes.loadBegins) PushUndo();
  if (notes.carMatchesNote) savedSnapshot = decalCar.SnapshotData();
  // This flag is cleared by hand; left set, it would mark the model dirty on every dialog frame
  // and keep the preview rebuilding.
  if (notes.carChanged) {
    notes.carChanged = false;
    modelDirty = true;
  }
  if (frame.closed) ReturnToPreviousTool();
  done = frame.done;
  return frame.error;
}

// Runs one frame and returns true when the shop is finished, either because the car did not open
// or because the leaving transition has ended. Drawing goes from back to front: main screen,
// preview, the current mode's dialog, pointer, then the wipe.
bool PaintShopProcess(PaintShop& shop, SceneRenderer& renderer, float seconds, const MenuInput& input) {
  shop.layer->BeginFrame(renderer);
  shop.UpdateInput(seconds, input, IsDialogMode(shop));
  if (!shop.carOpen) {
    if (!shop.OpenCar()) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot open paint-shop model %s.",
                   shop.carDirectory.Name().c_str());
      // OpenCar can fail after setting carOpen, so the flag and the car are both dropped; a later
      // call then starts again from a closed state.
      shop.carOpen = false;
      shop.car.reset();
      shop.ResetEditorState();
      return true;
    }
  }
  if (shop.scene != nullptr) shop.scene->Update(seconds);

  // Undo and redo work only while painting, and redo wins when both arrive. The text stamp is
  // ended first, and clearing the typed text and buttons keeps EditorInput from acting on the same
  // input later in this frame.
  if ((input.undo || input.redo) && shop.mode == EditorMode::kPainting && !shop.leaving) {
    shop.EndTextStamp();
    if (input.redo) {
      shop.Redo();
    } else {
      shop.Undo();
    }
    shop.typedText.clear();
    shop.pad.buttons = 0;
  }

  shop.DrawMainScreen();
  if (shop.previewVisible) shop.RenderDecalPreview3D();

  switch (shop.mode) {
    case EditorMode::kPainting: {
      // Where the pointer was before this frame's moves.
      const bool onCanvas = shop.PointerIn(shop.canvasRect);
      shop.EditorInput();
      shop.MoveCursor();
      if (onCanvas) {
        shop.DrawToolCursor();
      } else if (shop.cursorImage != nullptr) {
        shop.layer->DrawImageInPlace(*shop.cursorImage);
      }
      break;
    }
    case EditorMode::kMirrorFlip:
      shop.RunMirrorFlipDialog();
      break;
    case EditorMode::kClear:
      shop.RunClearDialog();
      break;
    case EditorMode::kDecalNotes:
      RunEditorNoteDialog(shop);
      break;
    case EditorMode::kConfirmExit:
      shop.ConfirmExit();
      break;
    case EditorMode::kStylePopup:
      switch (shop.tool) {
        case paint_tool::kPen: shop.PenStylePopup(); break;
        case paint_tool::kText: shop.TextOptionPopup(); break;
        case paint_tool::kRectangle: shop.RectangleStylePopup(); break;
        case paint_tool::kEllipse: shop.EllipseStylePopup(); break;
        // A tool without a style popup falls back to painting, since nothing here would otherwise
        // leave this mode.
        default: shop.mode = EditorMode::kPainting; break;
      }
      break;
    case EditorMode::kColourDialog:
      shop.ColourDialog();
      break;
  }

  // The mode is tested again because the handlers above may have changed it. The pointer is drawn
  // after the dialog so that it lies on top.
  if (IsDialogMode(shop) && !shop.leaving && shop.cursorImage != nullptr) {
    LayerImage& cursor = *shop.cursorImage;
    if (shop.pointerActive) {
      shop.layer->DrawImageSized(cursor, shop.mouseX, shop.mouseY, cursor.drawWidth, cursor.drawHeight, kBlack);
    } else {
      shop.layer->DrawImageInPlace(cursor);
    }
  }
  // The queued 2-D drawing has to go out before the wipe, or the wipe would not cover it.
  shop.layer->FlushQuads();
  if (shop.scene != nullptr) shop.scene->DrawWipe(renderer);

  if ((shop.pad.buttons & kPaintCancel) != 0) {
    // A running stroke or text stamp takes precedence: cancel then ends the stamp instead of
    // picking a colour, even over the canvas.
    const bool busy = shop.strokeActive || shop.stampTyping;
    if (shop.PointerIn(shop.canvasRect) && !busy) {
      shop.colour = shop.PickColour(shop.ScreenToDecalX(shop.PointerX()), shop.ScreenToDecalY(shop.PointerY()));
      shop.picking = true;
    } else if (busy) {
      ConsumeButtons(&shop.pad, kPaintCancel);
      shop.EndTextStamp();
    }
  } else {
    shop.picking = false;
  }

  // Without a scene there is no wipe to wait for. With one, a finished transition counts only
  // while the scene is leaving, so the end of the opening transition does not close the shop.
  const bool wipeClosed = shop.scene == nullptr || (shop.scene->IsLeaving() && shop.scene->TransitionDone());
  if (shop.leaving && wipeClosed) {
    shop.leaving = false;
    shop.ResetEditorState();
    shop.carOpen = false;
    shop.pakResult = 0;
    return true;
  }
  return false;
}

// ---- Main screen ------------------------------------------------------------------

void PaintShop::DrawMainScreen() {
  layer->DrawBackground({113, 11, 64});
  if (layer->panelImage != nullptr) layer->DrawImageInPlace(*layer->panelImage);
  layer->textStyle.size = 34;
  layer->textStyle.align = 1;
  layer->DrawText("%ryPAINT SHOP", 160, 38);

  if (car && car->IsExtra()) {
    layer->textStyle.size = 12;
    layer->DrawText("%wwTEXTURES", 80, 50);
    for (int i = 0; i < car->ImageCount(); ++i) {
      const LayerRect r = SlotRect(i);
      // The bevel's fill is grey only: the box's colour goes under its bands.
      if (i == slot) {
        layer->FillRect(r.x, r.y, r.x + r.w, r.y + r.h, 32, 200, 255);
      } else {
        layer->FillRect(r.x, r.y, r.x + r.w, r.y + r.h, 64, 64, 96);
      }
      layer->DrawBevelBox(r.x, r.y, r.w, r.h, 2, true, i == slot, 0);
      layer->textStyle.size = 10;
      // Labels count from 1 while slots count from 0. Text positions here are half the box
      // coordinates: a box at (40, 100), 24 wide, gets its label at (26, 58).
      layer->DrawText("%ww" + std::to_string(i + 1), (r.x + r.w / 2) / 2, (r.y + 17) / 2);
    }
    const DecalImage current = car->Image(slot);
    layer->textStyle.size = 10;
    layer->DrawText("%ww" + std::to_string(current.width) + "x" + std::to_string(current.height), 80, 131);
  } else if (car) {
    for (size_t i = 0; i < slotImages.size(); ++i) {
      if (slotImages[i] == nullptr) continue;
      // The selected slot is tinted as current even when it is empty; other slots are blue with an
      // image and dark grey without.
      const std::array<uint8_t, 3> tint = static_cast<int>(i) == slot                ? kCurrent
                                          : car->HasImage(static_cast<int>(i)) ? std::array<uint8_t, 3>{32, 16, 255}
                                                                               : std::array<uint8_t, 3>{48, 48, 48};
      layer->DrawImageInPlaceTinted(*slotImages[i], tint);
    }
    if (slot8MarkImage != nullptr && car->HasImage(8)) layer->DrawImageInPlaceTinted(*slot8MarkImage, {255, 255, 255});
    if (slot9MarkImage != nullptr && car->HasImage(9)) layer->DrawImageInPlaceTinted(*slot9MarkImage, {192, 0, 0});
  }

  const LayerRect& area = layoutRects[0];
  // Black goes under the canvas first, so parts of the area that the canvas does not cover stay
  // black.
  layer->FillRectSized(area.x, area.y, area.w, area.h, 0, 0, 0);
  DrawCanvas(canvasRect);
  DrawSwatches();

  layer->DrawButtonFrame(buttonRects[0], 0, 0, 0);
  LayerImage* pen = ToolStyle(paint_tool::kPen) == 1 ? penSizeSquareImage : penSizeImage;
  if (pen != nullptr) {
    layer->DrawImageInPlace(*pen);
    // Sizes above 4 share the last band, so the index does not pass 12. The chosen band is blacked
    // out over the full picture and its rows are drawn again on top, which makes it stand out.
    const LayerRect& band = layoutRects[static_cast<size_t>(8 + std::min<int>(penSize, 4))];
    layer->FillRectSized(band.x, band.y, band.w, band.h, 0, 0, 0);
    layer->DrawImageRows(*pen, band.y, band.h);
  }
  for (size_t i = 1; i <= 12; ++i) {
    const auto& c = static_cast<int>(i) == tool ? kCurrent : kBlack;
    layer->DrawButtonFrame(buttonRects[i], c[0], c[1], c[2]);
    if (toolIcons[i] != nullptr) layer->DrawImageInPlace(*toolIcons[i]);
  }
}

// Draws the tool's picture shifted from the pointer position by offsets that differ per picture.
// While a colour is being picked, the picker replaces it. Tools not listed get the plain pointer.
void PaintShop::DrawToolCursor() {
  if (cursorImage == nullptr) return;
  const int32_t x = cursorImage->x, y = cursorImage->y;
  auto draw = [this](LayerImage* image, int32_t px, int32_t py) {
    if (image != nullptr) layer->DrawImageSized(*image, px, py, image->drawWidth, image->drawHeight, kBlack);
  };
  LayerImage* picker = toolCursorImages[4];
  switch (tool) {
    case paint_tool::kPen:
      draw(picking ? picker : toolCursorImages[1], x + 1, y - 24);
      break;
    case paint_tool::kFill:
      if (picking) {
        draw(picker, x, y - 24);
      } else {
        draw(toolCursorImages[0], x - 6, y - 23);
      }
      break;
    case paint_tool::kText:
      // This test comes before picking, so the plain pointer stays while text is typed and no
      // stroke is active.
      if (stampTyping && !strokeActive) {
        layer->DrawImageInPlace(*cursorImage);
      } else if (picking) {
        draw(picker, x, y - 24);
      } else if (LayerImage* stamp = toolCursorImages[3]; stamp != nullptr) {
        // The stamp stands centred above the pointer: a 32 by 24 picture at pointer (100, 80) is
        // drawn at (84, 56).
        draw(stamp, x - stamp->drawWidth / 2, y - stamp->drawHeight);
      }
      break;
    case paint_tool::kLine:
    case paint_tool::kRectangle:
    case paint_tool::kEllipse:
      if (picking) {
        draw(picker, x, y - 24);
      } else {
        draw(toolCursorImages[2], x - 8, y - 8);
      }
      break;
    default:
      layer->DrawImageInPlace(*cursorImage);
      break;
  }
}

// Rebuilds the whole canvas as RGBA on each call. Extras come already rendered in colour, while
// car slots go from palette index to 16-bit colour to RGBA for each pixel. Nothing is drawn
// without a renderer, a car or texels.
void PaintShop::DrawCanvas(const LayerRect& rect) {
  if (layer->renderer == nullptr || !car || decalTexels == nullptr || decalWidth == 0 || decalHeight == 0) return;
  const int32_t w = decalWidth, h = decalHeight;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  const std::vector<uint8_t> extra = car->IsExtra() ? car->RenderExtraImage(slot) : std::vector<uint8_t>{};
  for (int32_t y = 0; y < h; ++y) {
    // Texel row 0 is the canvas's bottom row.
    uint8_t* row = rgba.data() + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) * 4;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* pixel = row + static_cast<size_t>(x) * 4;
      if (car->IsExtra()) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
        // If the rendered image is shorter than the canvas needs, the remaining pixels keep their
        // initial zeros instead of being read past its end.
        if (at + 4 <= extra.size()) std::copy_n(extra.begin() + static_cast<std::ptrdiff_t>(at), 4, pixel);
      } else {
        const std::array<uint8_t, 4> c = ExpandRgba5551(car->PaletteColor(slot, PickColour(x, y)));
        std::copy(c.begin(), c.end(), pixel);
      }
    }
  }
  layer->DrawPixels(rgba, w, h, rect);
}

// Changes the index only when the mouse has moved, so a resting mouse does not override a choice
// made another way. A miss leaves the index alone, and where rectangles overlap the last one wins.
// A negative count tests nothing, and a count that is too large is cut to the span's size.
void PaintShop::HoverIndex(std::span<const LayerRect> rects, int32_t count, int32_t& index) const {
  if (!mouseMoved) return;
  const auto n = std::min<size_t>(static_cast<size_t>(std::max(count, 0)), rects.size());
  for (size_t i = 0; i < n; ++i) {
    if (rects[i].Contains(mouseX, mouseY)) index = static_cast<int32_t>(i);
  }
}

}  // namespace brackwind
