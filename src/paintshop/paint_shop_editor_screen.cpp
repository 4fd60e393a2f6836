// The decal editor's input each frame: picking slots, swatches and tools,
// moving the cursor with the pad, the colour dialog, the four style popups
// and the confirmation when the editor is left with unsaved changes.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "convert/texture_png.h"
#include "menuscene/menu_scene.h"
#include "paintshop/paint_shop.h"
#include "render/game_text.h"

namespace brackwind {

namespace {

constexpr std::array<uint8_t, 3> kEditorCurrent = {32, 200, 255};
constexpr std::array<uint8_t, 3> kEditorBlack = {0, 0, 0};
constexpr std::array<uint8_t, 3> kEditorDim = {32, 32, 32};
// Two presses of one button closer than this are a double press.
constexpr int64_t kDoublePressMs = 350;

// The tools whose button opens a style popup on a double press; PickToolButton keeps the press
// time for these.
bool IsStyledTool(uint8_t t) {
  return t == paint_tool::kPen || t == paint_tool::kText || t == paint_tool::kRectangle || t == paint_tool::kEllipse;
}

}  // namespace

// ---- Input step and cursor ------------------------------------------------------

void PaintShop::EditorInput() {
  // Runs once, on the first frame, so that the stroke's start is a real pointer position before a
  // tool makes use of it.
  if (!editorStarted) {
    editorStarted = true;
    strokeStartX = PointerX();
    strokeStartY = PointerY();
  }
  if (leaving) return;
  // The first of the three to take the press ends the step, so a press on a slot, swatch or button
  // does not also paint in that frame.
  if (PickSlot() || PickSwatch() || PickToolButton()) return;
  if (tool == paint_tool::kText) {
    TextTool();
  } else if (!ApplyTool()) {
    // Reached when the tool did nothing in this frame, which leaves the preview to be drawn.
    DrawShapePreview();
  }
}

void PaintShop::MoveCursor() {
  if (leaving || cursorImage == nullptr) return;
  const bool panelUp = stampTyping && !strokeActive;
  // Half speed over the canvas, for aiming at single texels. While the letter panel is up the
  // canvas is not being painted, so the cursor keeps its full speed there.
  auto speed = [&] { return PointerIn(canvasRect) && !panelUp ? 6.0f : 12.0f; };
  int32_t& x = cursorImage->x;
  int32_t& y = cursorImage->y;
  // The stick takes precedence over the step buttons, which move one pixel. The product is cut to
  // whole pixels: 0.5 at full speed moves 6, while 0.1 over the canvas gives 0.6 and does not
  // move.
  if (std::fabs(pad.stickX) >= 0.05f) {
    x += static_cast<int32_t>(pad.stickX * speed());
  } else if ((pad.buttons & kPaintStepRight) != 0) {
    x += 1;
  } else if ((pad.buttons & kPaintStepLeft) != 0) {
    x -= 1;
  }
  if (std::fabs(pad.stickY) >= 0.05f) {
    // Subtracted because up is positive on the stick while y grows downwards on the screen.
    y -= static_cast<int32_t>(pad.stickY * speed());
  } else if ((pad.buttons & kPaintStepDown) != 0) {
    y += 1;
  } else if ((pad.buttons & kPaintStepUp) != 0) {
    y -= 1;
  }
  x = std::clamp(x, 31, 609);
  y = std::clamp(y, 22, 458);
}

LayerRect PaintShop::SlotRect(int slotNumber) const {
  // An extra's slots form a grid of four to a row: slot 5 is column 1 of row 1, at x 130 and y
  // 136. Other cars use the fixed rectangles, and a slot number outside them yields an empty one.
  if (car && car->IsExtra()) return {100 + 30 * (slotNumber % 4), 108 + 28 * (slotNumber / 4), 28, 24};
  if (slotNumber < 0 || slotNumber >= static_cast<int>(slotRects.size())) return {};
  return slotRects[static_cast<size_t>(slotNumber)];
}

bool PaintShop::PickSlot() {
  // Slots cannot be changed while letters are being entered, as AddGlyph measures the text against
  // the current decal's width, nor while an earlier change is still pending in slotChanged.
  if (!car || (stampTyping && !strokeActive) || slotChanged || (pad.buttons & kPaintPress) == 0) return false;
  for (int i = 0; i < car->ImageCount(); ++i) {
    if (!car->HasImage(i) || !PointerIn(SlotRect(i))) continue;
    ConsumeButtons(&pad, kPaintPress);
    previousSlot = slot;
    slot = static_cast<uint8_t>(i);
    // Pressing the slot already in use still takes the press, but reloads nothing.
    if (slot != previousSlot) {
      slotChanged = true;
      previewStep = 0;
      SelectSlot(slot);
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using decal width %d.", static_cast<int>(decalWidth));
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using decal height %d.", static_cast<int>(decalHeight));
      // Needs the new decalWidth and decalHeight, so it has to follow SelectSlot.
      LayoutCanvas();
    }
    // The mirror dialog and MirrorToPartner rely on this flag instead of asking again, so it is
    // brought up to date with the slot.
    mirrorApplicable = MirrorPartner(slot);
    return true;
  }
  return false;
}

void PaintShop::LayoutCanvas() {
  const LayerRect& area = layoutRects[0];
  const int32_t w = decalWidth, h = decalHeight;
  // Decals are shown at four times their size. For an extra the zoom is halved until the picture
  // fits: one of 128 by 64 in an area of 256 by 128 ends at 2. It stops at 1, even if the picture
  // is still too large.
  zoom = 4;
  if (car && car->IsExtra()) {
    while (zoom > 1 && (zoom * w > area.w || zoom * h > area.h)) zoom /= 2;
  }
  // Centres the picture in the area: 32 texels at zoom 4 take 128 pixels, which leaves a margin of
  // 64 on each side of an area 256 wide.
  canvasRect = {area.x + ((area.w - zoom * w) >> 1), area.y + ((area.h - zoom * h) >> 1), zoom * w, zoom * h};
}

bool PaintShop::PickToolButton() {
  // The same condition as in IsTypingText: while the letter panel is up, a press belongs to the
  // panel and not to the buttons.
  if ((stampTyping && !strokeActive) || (pad.buttons & kPaintPress) == 0) return false;
  int hit = -1;
  for (size_t i = 0; i < buttonRects.size(); ++i) {
    if (PointerIn(buttonRects[i])) {
      hit = static_cast<int>(i);
      break;
    }
  }
  if (hit < 0) return false;
  ConsumeButtons(&pad, kPaintPress);
  // Drops a stroke in progress. It must precede the cases below that set the flag again to tell a
  // dialog it has just opened.
  strokeActive = false;
  // From 1 on, the button's index is also the tool's number. Button 0 holds the pen sizes and
  // leaves the tool as it is.
  if (hit >= 1) {
    // SelectTool overwrites tool, so the old one is kept for the text check and for recognising a
    // second press.
    const uint8_t before = tool;
    // A text left half typed or unplaced would come back stale when the
    // text tool is picked again.
    if (before == paint_tool::kText && hit != paint_tool::kText && stampTyping) EndTextStamp();
    SelectTool(static_cast<uint8_t>(hit));
    const int64_t now = milliseconds ? static_cast<int64_t>(milliseconds()) : static_cast<int64_t>(frameClockMs);
    if (IsStyledTool(tool)) {
      // A first press selects the tool and notes the time. A second at 300 ms opens the popup,
      // while one at 400 ms counts as a new first press.
      if (before != tool) {
        lastButtonClick = now;
      } else if (now - lastButtonClick < kDoublePressMs) {
        // Tells the popup that this is its first frame; OpenPopupFrame then loads the tool's
        // stored style and clears the flag.
        strokeActive = true;
        mode = EditorMode::kStylePopup;
        return true;
      } else {
        lastButtonClick = now;
      }
    }
  }
  switch (hit) {
    case 0:
      for (int k = 0; k < 5; ++k) {
        // The pen sizes occupy layout rectangles 8 to 12. A press on button 0 between them is used
        // up without changing the size.
        if (PointerIn(layoutRects[static_cast<size_t>(8 + k)])) {
          penSize = static_cast<uint8_t>(k);
          break;
        }
      }
      break;
    case paint_tool::kMirrorFlip:
      // RunMirrorFlipDialog reads this as the sign to load its starting selection.
      strokeActive = true;
      break;
    case paint_tool::kClear:
      // RunClearDialog starts from the icon's style, so the dialog opens on its first entry,
      // whatever was chosen last time.
      if (toolIcons[paint_tool::kClear] != nullptr) toolIcons[paint_tool::kClear]->id = 0;
      break;
    case paint_tool::kUndo:
      // Undo acts at once and is not a tool to stay in, so the tool in use before the press is
      // restored straight away.
      Undo();
      ReturnToPreviousTool();
      break;
    default:
      break;
  }
  return true;
}

// ---- Palette ---------------------------------------------------------------------

void PaintShop::DrawSwatches() {
  // The black grounds go first, since the swatches and the frame around the current one are drawn
  // on top of them.
  for (size_t a : {size_t{1}, size_t{2}}) {
    const LayerRect& r = layoutRects[a];
    layer->FillRectSized(r.x, r.y, r.w, r.h, 0, 0, 0);
  }
  for (const PaintSwatch& s : swatches) layer->FillRectSized(s.rect.x, s.rect.y, s.rect.w, s.rect.h, s.r, s.g, s.b);
  const LayerRect& c = swatches[std::min<size_t>(colour, 15)].rect;
  layer->DrawFrame(c.x - 2, c.y - 2, c.w + 4, c.h + 4, 2, kEditorCurrent[0], kEditorCurrent[1], kEditorCurrent[2]);
}

void PaintShop::RefreshSwatches() {
  if (!car) return;
  for (size_t i = 0; i < swatches.size(); ++i) {
    // Colours come from the palette of the slot the editor was opened on, not of the one selected
    // now. SetSwatchColour writes to the same palette, so reading and writing agree.
    const std::array<uint8_t, 4> c = ExpandRgba5551(car->PaletteColor(static_cast<int>(openedSlot), static_cast<int>(i)));
    swatches[i].r = c[0];
    swatches[i].g = c[1];
    swatches[i].b = c[2];
  }
}

void PaintShop::SetSwatchColour(int index, uint8_t r, uint8_t g, uint8_t b) {
  if (!car) return;
  const uint16_t old = car->PaletteColor(static_cast<int>(openedSlot), index);
  // Packs five bits a channel and keeps the old lowest bit, which is the alpha in this format.
  // 255, 128, 0 becomes 31, 16, 0 and is stored as 0xFC00 plus that bit. The swatch on screen is
  // not touched here; callers update it themselves.
  const auto value = static_cast<uint16_t>((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | (old & 1));
  car->SetPaletteColor(static_cast<int>(openedSlot), index, value);
  modelDirty = true;
}

bool PaintShop::PickSwatch() {
  // paletteEnabled is off while the letter panel is up, so a press there cannot change the colour.
  if (!(PointerIn(layoutRects[1]) || PointerIn(layoutRects[2])) || !paletteEnabled || (pad.buttons & kPaintPress) == 0) {
    return false;
  }
  for (size_t i = 0; i < swatches.size(); ++i) {
    if (!PointerIn(swatches[i].rect)) continue;
    ConsumeButtons(&pad, kPaintPress);
    previousColour = colour;
    colour = static_cast<uint8_t>(i);
    const int64_t now = milliseconds ? static_cast<int64_t>(milliseconds()) : static_cast<int64_t>(frameClockMs);
    // A press on another swatch, or a late one on the same swatch, only selects and restarts the
    // timing. A second press on the same swatch within the limit goes on to the dialog.
    if (colour != previousColour || now - lastButtonClick >= kDoublePressMs) {
      lastButtonClick = now;
    } else if (car) {
      colourBeforeEdit = {swatches[i].r, swatches[i].g, swatches[i].b};
      // Taken before the dialog can change anything. The same snapshot serves as the undo step on
      // OK and as the state to return to on cancel; the swatches are kept alongside because they
      // are separate copies.
      colourEditSnapshot = car->SnapshotData();
      swatchesBeforeEdit = swatches;
      mode = EditorMode::kColourDialog;
    }
    return true;
  }
  return false;
}

// ---- Colour dialog ------------------------------------------------------------------

namespace {

// Colours 0 and 1 are the body's two shades: setting one sets the other at
// half or twice its channels, and a car's body materials follow them.
void SetLinkedColour(PaintShop& shop, int index, const std::array<uint8_t, 3>& rgb) {
  auto show = [&shop](int i, const std::array<uint8_t, 3>& c) {
    PaintSwatch& s = shop.swatches[static_cast<size_t>(i)];
    s.r = c[0];
    s.g = c[1];
    s.b = c[2];
  };
  shop.SetSwatchColour(index, rgb[0], rgb[1], rgb[2]);
  show(index, rgb);
  if (index == 0) {
    // The darker shade follows at half, rounded down: 201 gives 100.
    const std::array<uint8_t, 3> half = {static_cast<uint8_t>(rgb[0] >> 1), static_cast<uint8_t>(rgb[1] >> 1),
                                         static_cast<uint8_t>(rgb[2] >> 1)};
    shop.SetSwatchColour(1, half[0], half[1], half[2]);
    show(1, half);
  } else if (index == 1) {
    // Fits in a byte as long as no channel exceeds 127, which ColourDialog ensures by capping
    // colour 1 there.
    const std::array<uint8_t, 3> twice = {static_cast<uint8_t>(rgb[0] * 2), static_cast<uint8_t>(rgb[1] * 2),
                                          static_cast<uint8_t>(rgb[2] * 2)};
    shop.SetSwatchColour(0, twice[0], twice[1], twice[2]);
    // Twice 127 is 254, shown as 255 so that full brightness reads as full. The stored colour is
    // the same either way, as both keep 31 in five bits.
    auto shown = [](uint8_t v) { return v == 127 ? uint8_t{255} : static_cast<uint8_t>(v * 2); };
    show(0, {shown(rgb[0]), shown(rgb[1]), shown(rgb[2])});
  }
  if (index <= 1 && shop.car && !shop.car->IsExtra()) {
    const int opened = static_cast<int>(shop.openedSlot);
    // Copied from the car's palette after the writes above, so the body entries get the packed
    // values of both shades and not the unrounded channels. Extras are left out.
    shop.car->SetPaletteColor(10, 0, shop.car->PaletteColor(opened, 0));
    shop.car->SetPaletteColor(10, 1, shop.car->PaletteColor(opened, 1));
    shop.car->SetPaletteColor(11, 0, shop.car->PaletteColor(opened, 0));
  }
}

}  // namespace

void PaintShop::ColourDialog() {
  const size_t c = std::min<size_t>(colour, 15);
  PaintSwatch& swatch = swatches[c];
  // Colour 1 is half of colour 0, so its channels end at 127; a higher value could not be doubled
  // into a byte.
  const bool half = c == 1;
  const int32_t maxValue = half ? 127 : 255;
  std::array<uint8_t, 3> value = {swatch.r, swatch.g, swatch.b};

  layer->DrawBevelBox(173, 182, 294, 116, 3, false, false, 128);
  layer->FillRect(187, 194, 187 + 60, 194 + 60, swatch.r, swatch.g, swatch.b);
  layer->DrawBevelBox(187, 194, 60, 60, 1, true, false, 0);
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t y = 194 + 22 * k;
    const bool current = k == colourChannel;
    layer->DrawBevelBox(285, y, 128, 16, 1, false, !current, current ? 180 : 128);
    // The bar is 128 wide. Ordinary channels are halved to fit, so 255 fills 127 pixels, while
    // colour 1 already ends at 127 and is drawn one to one.
    const int32_t width = half ? value[static_cast<size_t>(k)] : value[static_cast<size_t>(k)] / 2;
    if (width > 0) {
      const size_t b = 3 * static_cast<size_t>(k);
      layer->FillRectSized(285, y, width, 16, barColours[b], barColours[b + 1], barColours[b + 2]);
      if (current) layer->DrawBevelBox(285, y, width, 16, 1, true, false, 0);
    }
  }
  for (int32_t k = 0; k < 3; ++k) {
    if (k == colourChannel) {
      layer->SetTextStyle(255, 255, 255, 255, 255, 0);
    } else {
      layer->SetTextStyle(200, 200, 200, 128, 128, 128);
    }
    layer->textStyle.size = 11;
    layer->textStyle.align = 0;
    layer->DrawText(channelLabels[static_cast<size_t>(k)], 131, 104 + 11 * k);
    layer->textStyle.size = 10;
    layer->textStyle.align = 2;
    layer->DrawText(std::to_string(value[static_cast<size_t>(k)]), 226, 104 + 11 * k);
  }
  layer->textStyle.align = 0;
  if (layer->selectButtonImage != nullptr && layer->cancelButtonImage != nullptr) {
    const int32_t y = 290 - layer->selectButtonImage->height;
    const int32_t cancelX = 337 - layer->cancelButtonImage->width;
    layer->DrawImage(*layer->selectButtonImage, 229, y);
    layer->DrawImage(*layer->cancelButtonImage, cancelX, y);
    layer->textStyle.size = 10;
    layer->DrawText("%wwOK", (229 + layer->selectButtonImage->width + 6) / 2, (y + 18) / 2);
    layer->DrawText("%wwCANCEL", (cancelX + layer->cancelButtonImage->width + 6) / 2, (y + 18) / 2);
  }

  // Just the vertical axis goes through the repeat, to move between channels. The horizontal axis
  // changes the value directly below.
  RepeatDirection(stickTimers[3], pad.stickY, 1.0f, MenuInputFlag::Up);
  RepeatDirection(stickTimers[1], pad.stickY, -1.0f, MenuInputFlag::Down);
  int32_t step = 0;
  // The stick adds up to 10 a frame by how far it is pushed: 0.55 gives 5. These buttons are
  // tested without being consumed, so they add their step on every frame in which they are set: 4
  // for coarse changes, 1 for fine ones.
  if (std::fabs(pad.stickX) >= 0.1f) {
    step = static_cast<int32_t>(pad.stickX * 10.0f);
  } else if ((pad.buttons & MenuInputFlag::Right) != 0) {
    step = 4;
  } else if ((pad.buttons & MenuInputFlag::Left) != 0) {
    step = -4;
  } else if ((pad.buttons & MenuInputFlag::CRight) != 0) {
    step = 1;
  } else if ((pad.buttons & MenuInputFlag::CLeft) != 0) {
    step = -1;
  }
  if (ConsumeButtons(&pad, kPaintStepDown) != 0) {
    colourChannel = static_cast<uint8_t>((colourChannel + 1) % 3);
  } else if (ConsumeButtons(&pad, kPaintStepUp) != 0) {
    colourChannel = static_cast<uint8_t>((colourChannel + 2) % 3);
  }
  // A select already consumed counts too, so the bar can be dragged while the button is held. The
  // range reaches two pixels past either end of the bar, which makes both the lowest and the
  // highest value easy to hit.
  if (((pad.buttons | pad.consumed) & kPaintSelect) != 0 && mouseX >= 283 && mouseX <= 415) {
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t y = 194 + 22 * k;
      if (mouseY < y || mouseY > y + 16) continue;
      // Uses up the press, so that clicking a bar is not taken for OK by the test further down.
      ConsumeButtons(&pad, kPaintSelect);
      colourChannel = static_cast<uint8_t>(k);
      // The reverse of the bar's drawing: x 349 is 64 pixels in, which means 64 for colour 1 and
      // 128 for the others. The difference from the present value becomes the step, so mouse,
      // stick and buttons share the clamp below.
      const int32_t target = half ? mouseX - 285 : 2 * mouseX - 570;
      step = target - value[static_cast<size_t>(k)];
      if (step == 0) step = target <= 0 ? -1 : 1;
    }
  }
  const size_t ch = colourChannel;
  value[ch] = static_cast<uint8_t>(std::clamp<int32_t>(value[ch] + step, 0, maxValue));
  // Skipped without a step, so opening the dialog and looking leaves the palette and its linked
  // colours untouched.
  if (step != 0) SetLinkedColour(*this, static_cast<int>(c), value);

  if (ConsumeButtons(&pad, kPaintSelect) != 0) {
    colourChannel = 0;
    mode = EditorMode::kPainting;
    // An edit that ends where it began adds no undo step and leaves the redo steps alone. A real
    // one records the state from before the dialog and drops the redo steps, which no longer
    // follow from the present data.
    if (car && colourEditSnapshot && *colourEditSnapshot != car->SnapshotData()) {
      RecordUndoStep(std::move(*colourEditSnapshot));
      redoStack.clear();
    }
    colourEditSnapshot.reset();
  } else if (ConsumeButtons(&pad, kPaintCancel) != 0) {
    // Cancel puts back exactly what the dialog found: writing the old
    // colour again would pass it through the linked colour and the body
    // colours, which an untouched palette need not match.
    if (car && colourEditSnapshot) {
      if (*colourEditSnapshot != car->SnapshotData()) {
        car->RestoreData(*colourEditSnapshot);
        modelDirty = true;
      }
      swatches = swatchesBeforeEdit;
    } else {
      SetLinkedColour(*this, static_cast<int>(c), colourBeforeEdit);
    }
    colourChannel = 0;
    mode = EditorMode::kPainting;
    colourEditSnapshot.reset();
  }
}

// ---- Style popups -------------------------------------------------------------------

namespace {

// Boxes and button positions are in pixels, while the title and help positions go to DrawText and
// are at half that scale: titleX 159 lies at pixel 318, near the middle of a 640 wide screen.
struct PopupLayout {
  LayerRect box;
  const char* title;
  int32_t titleX, titleY, titleSize;
  LayerRect helpBox;
  int32_t helpX, helpY;
  int32_t selectX, selectY;  // the CANCEL button is on the same row
  int32_t cancelX;
};

}  // namespace

// The parts all four popups share: box, title, help text, buttons, and the
// choice by pointer, stick and the two buttons. `options` are the hit
// rectangles; `toggle` popups have two options that left and right swap.
static int RunPopupFrame(PaintShop& shop, const PopupLayout& layout, std::span<const LayerRect> options,
                         std::span<const std::string> help, bool toggle, bool pointerPicks) {
  shop.layer->DrawBevelBox(layout.box.x, layout.box.y, layout.box.w, layout.box.h, 3, false, false, 128);
  shop.layer->textStyle.size = layout.titleSize;
  shop.layer->textStyle.align = 1;
  shop.layer->DrawText(layout.title, layout.titleX, layout.titleY);
  if (pointerPicks) {
    // HoverIndex works on a 32-bit index, so the selection passes through a local and is narrowed
    // again afterwards.
    int32_t picked = shop.optionSelection;
    shop.HoverIndex(options, static_cast<int32_t>(options.size()), picked);
    shop.optionSelection = static_cast<uint8_t>(picked);
  }
  // Guards against a selection beyond the help texts; an empty text leaves out the help box
  // altogether.
  if (shop.optionSelection < help.size() && !help[shop.optionSelection].empty()) {
    shop.layer->DrawBevelBox(layout.helpBox.x, layout.helpBox.y, layout.helpBox.w, layout.helpBox.h, 1, false, false, 128);
    shop.layer->SetTextStyle(255, 255, 255, 255, 245, 0);
    shop.layer->textStyle.size = 11;
    shop.layer->textStyle.align = 1;
    shop.layer->DrawText(help[shop.optionSelection], layout.helpX, layout.helpY);
  }
  shop.layer->textStyle.align = 0;
  shop.layer->textStyle.size = 10;
  if (shop.layer->selectButtonImage != nullptr && shop.layer->cancelButtonImage != nullptr) {
    LayerImage& select = *shop.layer->selectButtonImage;
    LayerImage& cancel = *shop.layer->cancelButtonImage;
    shop.layer->DrawImage(select, layout.selectX, layout.selectY);
    shop.layer->DrawImage(cancel, layout.cancelX, layout.selectY);
    shop.layer->DrawText("%wwSELECT", (layout.selectX + select.width + 6) / 2, (layout.selectY + 18) / 2);
    shop.layer->DrawText("%wwCANCEL", (layout.cancelX + cancel.width + 6) / 2, (layout.selectY + 18) / 2);
  }
  // Without pointerPicks the popup is just a backdrop. The buttons are left unconsumed for
  // whatever is drawn over it, such as the shadow colour picker.
  if (!pointerPicks) return 0;
  shop.StickRepeat();
  const auto count = static_cast<int>(options.size());
  if (toggle) {
    // 5 joins the bits 4 and 1 that step back and forward below; with two options either one swaps
    // them. The limit of 1 turns a higher stored style into 0 instead of a negative number.
    if (ConsumeButtons(&shop.pad, 5) != 0) shop.optionSelection = static_cast<uint8_t>(1 - std::min<int>(shop.optionSelection, 1));
  } else if (ConsumeButtons(&shop.pad, 4) != 0) {
    // Adding the count before the modulo keeps the value from going negative: with four options, 0
    // steps back to 3.
    shop.optionSelection = static_cast<uint8_t>((shop.optionSelection + count - 1) % count);
  } else if (ConsumeButtons(&shop.pad, 1) != 0) {
    shop.optionSelection = static_cast<uint8_t>((shop.optionSelection + 1) % count);
  }
  // The result is 1 for select, 2 for cancel and 0 while the popup stays open, as ClosePopup
  // expects.
  if (ConsumeButtons(&shop.pad, kPaintSelect) != 0) return 1;
  if (ConsumeButtons(&shop.pad, kPaintCancel) != 0) return 2;
  return 0;
}

namespace {

// strokeActive marks the popup's first frame. Loading the stored style just then lets the
// selection move freely afterwards, and gives a reopened popup the last confirmed style.
void OpenPopupFrame(PaintShop& shop, int toolNumber) {
  if (shop.strokeActive) {
    shop.optionSelection = shop.ToolStyle(toolNumber);
    shop.strokeActive = false;
  }
}

// The style is stored on select alone, so cancel drops the moved selection. The tool itself stays
// selected in both cases, unlike in the dialogs that return to the previous tool.
void ClosePopup(PaintShop& shop, int toolNumber, int result) {
  if (result == 1 && shop.toolIcons[static_cast<size_t>(toolNumber)] != nullptr) {
    shop.toolIcons[static_cast<size_t>(toolNumber)]->id = shop.optionSelection;
  }
  if (result != 0) shop.mode = EditorMode::kPainting;
}

}  // namespace

void PaintShop::PenStylePopup() {
  OpenPopupFrame(*this, paint_tool::kPen);
  const int32_t styleWidth = styleImage != nullptr ? styleImage->drawWidth : 0;
  const int32_t styleHeight = styleImage != nullptr ? styleImage->drawHeight : 0;
  // The second option starts 26 pixels after the first ends: 250 plus the picture's width plus 26.
  // The width is taken without its sign because it can be negative.
  const std::array<LayerRect, 2> options = {{{250, 200, std::abs(styleWidth), styleHeight},
                                                 {std::abs(styleWidth) + 276, 202, 38, 38}}};
  const int32_t sw = layer->selectButtonImage != nullptr ? layer->selectButtonImage->width : 0;
  const int32_t cw = layer->cancelButtonImage != nullptr ? layer->cancelButtonImage->width : 0;
  const PopupLayout layout{{200, 150, 240, 180}, "%rySELECT STYLE", 159, 91, 15, {224, 255, 192, 30}, 159, 138,
                           216, 322 - sw, 349 - cw};
  // Comes before the pictures for two reasons: the box would cover them otherwise, and the
  // selection may change inside, so the highlight below already shows the new choice.
  const int result = RunPopupFrame(*this, layout, options, penStyleTexts, true, true);
  if (styleImage != nullptr) {
    layer->DrawImageSized(*styleImage, 250, 200, styleImage->drawWidth, styleImage->drawHeight,
                   optionSelection == 0 ? kEditorCurrent : kEditorBlack);
  }
  const auto& square = optionSelection == 1 ? kEditorCurrent : kEditorBlack;
  layer->FillRectSized(options[1].x, options[1].y, 38, 38, square[0], square[1], square[2]);
  ClosePopup(*this, paint_tool::kPen, result);
}

void PaintShop::RectangleStylePopup() {
  OpenPopupFrame(*this, paint_tool::kRectangle);
  std::array<LayerRect, 4> options{};
  const int32_t xs[4] = {175, 251, 327, 403};
  for (size_t i = 0; i < 4; ++i) {
    LayerImage* image = rectangleStyleImages[i];
    // A missing picture still gets a rectangle of 64 by 42, so its style can be chosen even though
    // nothing is drawn for it.
    options[i] = {xs[i], 203, image != nullptr ? image->drawWidth : 64, image != nullptr ? image->drawHeight : 42};
  }
  const int32_t sw = layer->selectButtonImage != nullptr ? layer->selectButtonImage->width : 0;
  const int32_t cw = layer->cancelButtonImage != nullptr ? layer->cancelButtonImage->width : 0;
  const PopupLayout layout{{159, 149, 322, 182}, "%rySELECT STYLE", 159, 92, 16, {177, 259, 286, 30}, 159, 140,
                           213, 323 - sw, 353 - cw};
  const int result = RunPopupFrame(*this, layout, options, rectangleStyleTexts, false, true);
  for (size_t i = 0; i < 4; ++i) {
    if (rectangleStyleImages[i] == nullptr) continue;
    layer->DrawImageSized(*rectangleStyleImages[i], options[i].x, options[i].y, options[i].w, options[i].h,
                   i == optionSelection ? kEditorCurrent : kEditorBlack);
  }
  ClosePopup(*this, paint_tool::kRectangle, result);
}

void PaintShop::EllipseStylePopup() {
  OpenPopupFrame(*this, paint_tool::kEllipse);
  auto width = [this](size_t i) { return ellipseStyleImages[i] != nullptr ? ellipseStyleImages[i]->drawWidth : 64; };
  auto height = [this](size_t i) { return ellipseStyleImages[i] != nullptr ? ellipseStyleImages[i]->drawHeight : 42; };
  // The third and fourth positions follow from the widths of the first two pictures. Hit
  // rectangles and drawing both use these values, so they move together.
  const std::array<int32_t, 4> xs = {200, 272, 272 + width(0), 272 + width(1) + 52};
  std::array<LayerRect, 4> options{};
  for (size_t i = 0; i < 4; ++i) options[i] = {xs[i], 203, width(i), height(i)};
  const int32_t sw = layer->selectButtonImage != nullptr ? layer->selectButtonImage->width : 0;
  const int32_t cw = layer->cancelButtonImage != nullptr ? layer->cancelButtonImage->width : 0;
  const PopupLayout layout{{184, 149, 272, 182}, "%rySELECT STYLE", 160, 91, 16, {206, 257, 228, 30}, 159, 139,
                           214, 323 - sw, 352 - cw};
  const int result = RunPopupFrame(*this, layout, options, ellipseStyleTexts, false, true);
  for (size_t i = 0; i < 4; ++i) {
    if (ellipseStyleImages[i] == nullptr) continue;
    layer->DrawImageSized(*ellipseStyleImages[i], options[i].x, options[i].y, options[i].w, options[i].h,
                   i == optionSelection ? kEditorCurrent : kEditorBlack);
  }
  ClosePopup(*this, paint_tool::kEllipse, result);
}

void PaintShop::TextOptionPopup() {
  // Must run before OpenPopupFrame, which clears strokeActive. It keeps the shadow colour so that
  // cancelling the picker can restore it, and closes a picker that AddGlyph left flagged as open
  // when the entry ended.
  if (strokeActive) {
    previousColour = shadowColour;
    shadowPickerOpen = false;
  }
  OpenPopupFrame(*this, paint_tool::kText);
  const std::array<LayerRect, 2> options = {{{240, 184, 64, 64}, {336, 184, 64, 64}}};
  const int32_t sw = layer->selectButtonImage != nullptr ? layer->selectButtonImage->width : 0;
  const int32_t ch = layer->cancelButtonImage != nullptr ? layer->cancelButtonImage->height : 0;
  const PopupLayout layout{{180, 130, 280, 208}, "%rySELECT OPTION", 159, 83, 16, {198, 265, 244, 30}, 158, 143,
                           214, 330 - sw, 352 - ch};
  // While the picker is open the popup is still drawn beneath it but takes no input, so one press
  // cannot act on both.
  const int result = RunPopupFrame(*this, layout, options, stampStyleTexts, true, !shadowPickerOpen);
  auto swatchTint = [this](uint8_t index) {
    const PaintSwatch& s = swatches[std::min<size_t>(index, 15)];
    return std::array<uint8_t, 3>{s.r, s.g, s.b};
  };
  for (size_t i = 0; i < 2; ++i) {
    const auto& frame = i == optionSelection ? kEditorCurrent : kEditorDim;
    layer->DrawFrame(options[i].x, options[i].y, options[i].w, options[i].h, 1, frame[0], frame[1], frame[2]);
  }
  if (glyphSheetImage != nullptr) {
    const LayerRect cell{160, 0, 16, 16};
    layer->DrawImagePart(*glyphSheetImage, cell, 240 + 7, 184 + 10, 48, 48, swatchTint(colour));
    // The shadow goes first, four pixels right of and below the letter drawn over it on the next
    // line; the other order would put the shadow on top.
    layer->DrawImagePart(*glyphSheetImage, cell, 336 + 9, 184 + 12, 48, 48, swatchTint(shadowColour));
    layer->DrawImagePart(*glyphSheetImage, cell, 336 + 5, 184 + 8, 48, 48, swatchTint(colour));
  }
  if (!shadowPickerOpen) {
    // Choosing the shadow option does not close the popup: it opens the picker, which stores the
    // style itself once a colour is confirmed. Option 0, and cancel, end here through ClosePopup.
    if (result == 1 && optionSelection == 1) {
      shadowPickerOpen = true;
    } else {
      ClosePopup(*this, paint_tool::kText, result);
    }
    return;
  }

  // The shadow colour picker over the popup.
  layer->DrawBevelBox(198, 262, 278, 132, 2, false, false, 128);
  layer->SetTextStyle(255, 255, 255, 255, 202, 0);
  layer->textStyle.size = 12;
  layer->textStyle.align = 1;
  layer->DrawText("SELECT SHADOW COLOR", 167, 146);
  layer->textStyle.align = 0;
  std::array<LayerRect, 16> boxes{};
  // Two rows of eight: colour 10 is column 2 of row 1, at x 282 and y 334.
  for (int32_t i = 0; i < 16; ++i) boxes[static_cast<size_t>(i)] = {222 + 30 * (i % 8), 308 + 26 * (i / 8), 20, 16};
  int32_t picked = shadowColour;
  HoverIndex(boxes, 16, picked);
  shadowColour = static_cast<uint8_t>(picked);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const PaintSwatch& s = swatches[i];
    layer->FillRect(boxes[i].x, boxes[i].y, boxes[i].x + boxes[i].w, boxes[i].y + boxes[i].h, s.r, s.g, s.b);
    layer->DrawBevelBox(boxes[i].x, boxes[i].y, boxes[i].w, boxes[i].h, 1, true, false, 0);
  }
  const LayerRect& chosen = boxes[std::min<size_t>(shadowColour, 15)];
  layer->DrawFrame(chosen.x - 3, chosen.y - 3, chosen.w + 6, chosen.h + 6, 1, kEditorCurrent[0], kEditorCurrent[1], kEditorCurrent[2]);
  if (layer->selectButtonImage != nullptr && layer->cancelButtonImage != nullptr) {
    const int32_t y = 386 - layer->selectButtonImage->height;
    const int32_t cancelX = 366 - layer->cancelButtonImage->height;
    layer->DrawImage(*layer->selectButtonImage, 230, y);
    layer->DrawImage(*layer->cancelButtonImage, cancelX, y);
    layer->textStyle.size = 10;
    layer->DrawText("%wwSELECT", (230 + layer->selectButtonImage->width + 6) / 2, (y + 18) / 2);
    layer->DrawText("%wwCANCEL", (cancelX + layer->cancelButtonImage->width + 6) / 2, (y + 18) / 2);
  }
  StickRepeat();
  if (ConsumeButtons(&pad, MenuInputFlag::Left) != 0) {
    // Left and right wrap within a row, so 0 goes to 7 and 8 to 15. Up and down both switch rows,
    // as adding 8 modulo 16 takes 3 to 11 and back to 3.
    shadowColour = static_cast<uint8_t>(shadowColour == 0 ? 7 : shadowColour == 8 ? 15 : shadowColour - 1);
  } else if (ConsumeButtons(&pad, MenuInputFlag::Right) != 0) {
    shadowColour = static_cast<uint8_t>(shadowColour == 7 ? 0 : shadowColour == 15 ? 8 : shadowColour + 1);
  } else if (ConsumeButtons(&pad, MenuInputFlag::Down | MenuInputFlag::Up) != 0) {
    shadowColour = static_cast<uint8_t>((shadowColour + 8) % 16);
  }
  if (ConsumeButtons(&pad, kPaintSelect) != 0) {
    // Style 1 is the text with a shadow. It is stored here because ClosePopup was passed over when
    // the picker opened.
    if (toolIcons[paint_tool::kText] != nullptr) toolIcons[paint_tool::kText]->id = 1;
    shadowPickerOpen = false;
    mode = EditorMode::kPainting;
  } else if (ConsumeButtons(&pad, kPaintCancel) != 0) {
    // Cancel puts the former shadow colour back and closes just the picker. The mode is unchanged,
    // so the popup beneath takes input again on the next frame.
    shadowColour = previousColour;
    shadowPickerOpen = false;
  }
}

// ---- Leaving --------------------------------------------------------------------------

void PaintShop::ConfirmExit() {
  // Once leaving has begun, the question must not come up again, and the scene must not be told to
  // leave a second time.
  if (leaving) return;
  auto leave = [this] {
    leaving = true;
    if (scene != nullptr) scene->StartLeave();
  };
  // The whole data is compared with the saved state, so edits that were undone again do not raise
  // the question. Without a car there is nothing to lose, and the editor leaves at once.
  if (!car || car->SnapshotData() == savedSnapshot) {
    leave();
    return;
  }
  layer->DrawBevelBox(191, 187, 258, 106, 3, false, false, 128);
  const std::string_view text = LookupGameText("n64.paintShop.exitWithoutSaving");
  layer->SetTextStyle(255, 255, 255, 255, 202, 0);
  if (ContainsCjkText(text)) {
    layer->textStyle.size = 14;
    layer->textStyle.align = 1;
    layer->DrawText(text, 160, 109, 14);
  } else {
    layer->textStyle.size = 12;
    layer->textStyle.align = 0;
    layer->DrawText(text, 103, 109, 14);
  }
  layer->textStyle.align = 0;
  layer->textStyle.size = 10;
  if (layer->selectButtonImage != nullptr && layer->cancelButtonImage != nullptr) {
    LayerImage& select = *layer->selectButtonImage;
    LayerImage& cancel = *layer->cancelButtonImage;
    const int32_t y = 285 - select.width;
    layer->DrawImage(select, 243, y);
    layer->DrawImage(cancel, 361 - cancel.width, y);
    layer->DrawText("%wwYES", (249 + select.drawWidth) / 2, (303 - select.width) / 2);
    layer->DrawText("%wwNO", (369 - cancel.width + cancel.drawWidth) / 2, (303 - select.width) / 2);
  }
  if (ConsumeButtons(&pad, kPaintSelect) != 0) {
    leave();
  } else if (ConsumeButtons(&pad, kPaintCancel) != 0) {
    // The exit was selected like a tool, so staying means going back to the tool that was active
    // before it.
    ReturnToPreviousTool();
  }
}

}  // namespace brackwind
