// The editor's shared operations (undo and redo, mirror, flip, clear, the
// stick's repeat), the mirror/flip and clear dialogs, and the text stamp's
// letter entry.
#include <algorithm>
#include <cmath>

#include "convert/texture_png.h"
#include "paintshop/paint_shop.h"
#include "render/game_text.h"
#include "sdl/text.h"

namespace brackwind {

namespace {

// Keeps a tool's chosen style in the id of its icon, the same field ClosePopup writes for the
// style popups. A tool whose icon is null has nowhere to keep a style, so the write is skipped.
void SetIconStyle(std::array<LayerImage*, 13>& icons, int toolNumber, uint8_t value) {
  if (LayerImage* icon = icons[static_cast<size_t>(toolNumber)]; icon != nullptr) icon->id = value;
}

constexpr std::array<uint8_t, 3> kHighlight = {32, 200, 255};
constexpr std::array<uint8_t, 3> kEditDim = {32, 32, 32};

}  // namespace

// ---- Undo, redo ---------------------------------------------------------------

void PaintShop::Undo() {
  // The swatches hold their own copies of the palette colours, so a step that went through must be
  // followed by reading them back from the car; otherwise the palette on screen would show the
  // colours from before the step.
  if (UndoStep()) RefreshSwatches();
}

void PaintShop::Redo() {
  if (RedoStep()) RefreshSwatches();
}



// ---- Mirror, flip, clear ----------------------------------------------------------


void PaintShop::MirrorToPartner() {
  // Runs on the selected slot and ends with its partner selected. Both tests come before any state
  // changes, so a refusal leaves slot, tool and mode as they were and the dialog stays open.
  if (!mirrorApplicable || !MirrorPartner(slot)) return;
  const int source = slot;
  // Partners differ in the lowest bit of the slot number, so the exclusive or works both ways: 0
  // gives 1, 1 gives 0, and 6 gives 7.
  mirrorSlot = source ^ 1;
  const uint8_t* sourceTexels = car->Texels(source);
  previousSlot = slot;
  slot = static_cast<uint8_t>(mirrorSlot);
  // The partner has to be selected before PushUndo and the loop, because WriteTexel, decalWidth
  // and decalHeight work on the selected decal. The source was therefore fetched above by its own
  // slot number.
  SelectSlot(slot);
  PushUndo();
  // The span starts at the source picture and runs to the end of the car's data, which gives
  // ReadTexel an upper bound without needing the picture's own byte count.
  const std::span<const uint8_t> from(sourceTexels, car->DataEnd());
  for (int32_t y = 0; y < decalHeight; ++y) {
    // Columns swap ends while rows stay: in a decal 32 wide, column 0 lands in column 31 and
    // column 31 in column 0. Source and target are different pictures, so no scratch copy is
    // needed here, unlike in FlipDecal.
    for (int32_t x = 0; x < decalWidth; ++x) WriteTexel(decalWidth - 1 - x, y, ReadTexel(from, x, y));
  }
  previewStep = 0;
  // PickSlot refuses presses while this flag is set, so the change of slot made here has to be
  // taken up before another one can start.
  slotChanged = true;
  ReturnToPreviousTool();
}

void PaintShop::FlipDecal() {
  // This has to come first, since the loop reads from the copy it leaves behind. Flipping in place
  // would read texels already overwritten: in a row of 4, column 0 is written to column 3, and
  // column 3 would then hand that same value back.
  PushUndo();
  const uint8_t option = ToolStyle(paint_tool::kMirrorFlip);
  // Option 1 reverses the columns and option 2 the rows, so with a height of 16, row 0 goes to row
  // 15. With another option, or no decal, no texel is written, but the tool is still put back
  // below.
  if (decalTexels != nullptr && (option == 1 || option == 2)) {
    // PushUndo left the decal's bytes in the scratch copy.
    const std::span<const uint8_t> from(decalScratch);
    for (int32_t y = 0; y < decalHeight; ++y) {
      for (int32_t x = 0; x < decalWidth; ++x) {
        const uint8_t value = ReadTexel(from, x, y);
        if (option == 1) {
          WriteTexel(decalWidth - 1 - x, y, value);
        } else {
          WriteTexel(x, decalHeight - 1 - y, value);
        }
      }
    }
  }
  SetIconStyle(toolIcons, paint_tool::kMirrorFlip, 0);
  ReturnToPreviousTool();
}

// Fills the selected decal with one palette index. The argument is compared with the clear tool's
// style: RunClearDialog passes 0 for one decal and 2 for all, so style 0 or 2 matches and gives
// the selected colour, while style 1 or 3 does not match and gives index 0, the body colour.
void PaintShop::ClearDecal(uint8_t option) {
  const uint8_t value = option == ToolStyle(paint_tool::kClear) ? colour : 0;
  for (int32_t y = 0; y < decalHeight; ++y) {
    for (int32_t x = 0; x < decalWidth; ++x) WriteTexel(x, y, value);
  }
}

// Length, width, characters and glyph cells describe the same text and must be reset together, or
// AddGlyph would measure the next letter against leftovers. PickToolButton calls this when another
// tool is picked halfway through a stamp.
void PaintShop::EndTextStamp() {
  strokeActive = stampTyping = false;
  previewVisible = paletteEnabled = true;
  textLength = 0;
  textWidth = 0;
  textCharacters.clear();
  textGlyphs.fill(-1);
}

// ---- Stick repeat ----------------------------------------------------------------

bool PaintShop::RepeatDirection(int32_t& timer, float value, float sign, uint32_t bit) {
  // The sign turns the watched direction positive, so one routine serves all four. The timer's
  // sign holds the state: 0 is idle, above 0 is the wait before the first repeat, below 0 is the
  // steady repeat.
  const float v = value * sign;
  bool fire = false;
  // Release needs less than 0.3 but a start needs more than 0.6, so a stick resting between the
  // two neither starts a repeat nor breaks off a running one.
  if (v < 0.3f) {
    timer = 0;
  } else if (timer == 0) {
    if (v > 0.6f) {
      fire = true;
      timer = 500;
    }
  } else if (timer > 0) {
    // With frames of 16 ms the first repeat comes after 32 frames (512 ms), and later ones every
    // 13 frames (208 ms). The overshoot is dropped, as the timer restarts from a full -200.
    timer -= frameMilliseconds;
    if (timer <= 0) {
      fire = true;
      timer = -200;
    }
  } else {
    timer += frameMilliseconds;
    if (timer >= 0) {
      fire = true;
      timer = -200;
    }
  }
  // The bit goes in beside the real buttons, so the dialogs handle stick and buttons with the same
  // ConsumeButtons calls. That requires the repeat to run before those calls in the frame.
  if (fire) pad.buttons |= bit;
  return fire;
}

// Each direction has its own timer, so a diagonal push can repeat both ways independently. Up is
// positive on the stick. ColourDialog runs just timers 3 and 1 itself, because there the
// horizontal axis changes the value directly.
void PaintShop::StickRepeat() {
  RepeatDirection(stickTimers[0], pad.stickX, 1.0f, MenuInputFlag::Right);
  RepeatDirection(stickTimers[1], pad.stickY, -1.0f, MenuInputFlag::Down);
  RepeatDirection(stickTimers[2], pad.stickX, -1.0f, MenuInputFlag::Left);
  RepeatDirection(stickTimers[3], pad.stickY, 1.0f, MenuInputFlag::Up);
}

// ---- Frame input ----------------------------------------------------------------------

EditorMode ModeOfTool(uint8_t toolNumber) {
  switch (toolNumber) {
    case paint_tool::kMirrorFlip: return EditorMode::kMirrorFlip;
    case paint_tool::kClear: return EditorMode::kClear;
    case paint_tool::kLoadDecals:
    case paint_tool::kSaveDecals: return EditorMode::kDecalNotes;
    case paint_tool::kExit: return EditorMode::kConfirmExit;
    // Tools without a dialog, undo among them, stay in painting mode. The style popups and the
    // colour dialog are not reached through here: PickToolButton and PickSwatch set those modes on
    // a double press.
    default: return EditorMode::kPainting;
  }
}

bool IsDialogMode(const PaintShop& shop) { return shop.mode != EditorMode::kPainting; }

// Remembers one tool back, which is enough for tools that act once: with the pen active, picking
// clear stores the pen, and ReturnToPreviousTool brings it back along with painting mode.
void PaintShop::SelectTool(uint8_t toolNumber) {
  previousTool = tool;
  tool = toolNumber;
  mode = ModeOfTool(toolNumber);
}

void PaintShop::ReturnToPreviousTool() {
  tool = previousTool;
  mode = EditorMode::kPainting;
}

// Prepares the frame's clock, buttons, stick, text and pointer, which the dialogs and tools then
// read and consume, so it has to run before them.
void PaintShop::UpdateInput(float seconds, const MenuInput& input, bool dialogMode) {
  constexpr float kTick = 0.016666668f;
  tickAccumulator += seconds;
  // Truncated to whole milliseconds for the stick timers, so a frame of 1/60 s counts as 16. The
  // clock below keeps the fraction, because it is used to time double presses.
  frameMilliseconds = static_cast<int32_t>(seconds * 1000.0f);
  frameClockMs += static_cast<double>(seconds) * 1000.0;
  tick = tickAccumulator >= kTick;
  // At most one tick a frame: the remainder keeps only what is below a tick.
  if (tick) tickAccumulator = std::fmod(tickAccumulator, kTick);
  pad.buttons = input.flags;
  shiftDown = input.shift;
  // Enter stands for select in dialogs alone; while painting it must not act as a press, since it
  // also ends letter entry.
  if (dialogMode && input.enter) pad.buttons |= kPaintSelect;
  // Escape counts on the frame it goes down, not while held. Otherwise the press that opens the
  // exit question would cancel it again on the next frame.
  const bool escapePressed = input.escape && !escapeHeld;
  escapeHeld = input.escape;
  if (escapePressed) {
    // Escape backs out of a dialog or an unfinished text first. With neither in progress it
    // selects the exit tool, which brings up the exit confirmation.
    if (dialogMode || (tool == paint_tool::kText && (stampTyping || strokeActive))) {
      pad.buttons |= kPaintCancel;
    } else if (car && !leaving) {
      strokeActive = false;
      SelectTool(paint_tool::kExit);
    }
  }
  pad.stickX = std::clamp(input.stickX, -1.0f, 1.0f);
  pad.stickY = std::clamp(input.stickY, -1.0f, 1.0f);
  // Enter and escape have been merged into the buttons by now, so the mask covers them as well as
  // the pad's own bits.
  MaskConsumedButtons(&pad);
  typedText = input.text;
  mouseMoved = input.mouse.has_value();
  if (input.mouse) {
    mouseX = input.mouse->first;
    mouseY = input.mouse->second;
    pointerActive = true;
    if (!dialogMode && !leaving && cursorImage != nullptr) {
      // The same limits as in MoveCursor, so mouse and pad keep the cursor picture within one
      // range. mouseX and mouseY themselves stay unclamped for the dialogs' hit tests.
      cursorImage->x = std::clamp(mouseX, 31, 609);
      cursorImage->y = std::clamp(mouseY, 22, 458);
    }
  }
}

// ---- Mirror and flip dialog ------------------------------------------------------

void PaintShop::RunMirrorFlipDialog() {
  // PickToolButton sets strokeActive when this tool is picked, so here it means the dialog has
  // just opened. Clearing it at once keeps later frames from overwriting the selection.
  if (strokeActive) {
    optionSelection = ToolStyle(paint_tool::kMirrorFlip);
    strokeActive = false;
  }
  // The limits are the edges of the frames drawn below: the second starts at 281 and is 90 wide,
  // hence 371. Requiring mouse input in this frame lets a choice made with the stick stand. Keep
  // both sets of numbers in step.
  if (mouseMoved && mouseY >= 191 && mouseY <= 235) {
    if (mouseX >= 171 && mouseX <= 273) {
      optionSelection = 0;
    } else if (mouseX >= 281 && mouseX <= 371) {
      optionSelection = 1;
    } else if (mouseX >= 379 && mouseX <= 469) {
      optionSelection = 2;
    }
  }
  layer->DrawBevelBox(153, 131, 334, 218, 3, false, false, 128);
  layer->textStyle.size = 16;
  layer->textStyle.align = 1;
  layer->DrawText("%rySELECT OPTION", 159, 85);
  layer->textStyle.size = 14;
  layer->DrawText(mirrorApplicable ? "%wwMIRROR" : "%55MIRROR", 110, 110);
  // Text is placed at half the scale of boxes and pictures: x 162 corresponds to 324, close to the
  // middle, 326, of the frame from 281 to 371.
  layer->DrawText("%wwFLIP H", 162, 110);
  layer->DrawText("%wwFLIP V", 211, 110);
  const std::array<LayerRect, 3> frames = {{{171, 191, 102, 44}, {281, 191, 90, 44}, {379, 191, 90, 44}}};
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& c = i == optionSelection ? kHighlight : kEditDim;
    layer->DrawFrame(frames[i].x, frames[i].y, frames[i].w, frames[i].h, 1, c[0], c[1], c[2]);
  }
  layer->DrawSunkenBox(172, 248, 296, 58);
  const char* description = nullptr;
  if (optionSelection == 1) {
    description = "n64.paintShop.flipDecalHorizontally";
  } else if (optionSelection == 2) {
    description = "n64.paintShop.flipDecalVertically";
  } else if (!mirrorApplicable) {
    description = "n64.paintShop.mirrorNotApplicable";
  } else {
    static constexpr std::array<const char*, 8> kMirrorTexts = {
        "n64.paintShop.mirrorToRightDoor",         "n64.paintShop.mirrorToLeftDoor",
        "n64.paintShop.mirrorToRightFrontFender",  "n64.paintShop.mirrorToLeftFrontFender",
        nullptr,                                   nullptr,
        "n64.paintShop.mirrorToRightRearFender",   "n64.paintShop.mirrorToLeftRearFender"};
    // Indexed by the slot being copied from, so slot 0 names the right door as target. Slots 4 and
    // 5 have no text, and the size test keeps higher slot numbers out of the table.
    if (slot < kMirrorTexts.size()) description = kMirrorTexts[slot];
  }
  if (description != nullptr) {
    layer->SetTextColours(1);
    layer->textStyle.size = 11;
    layer->textStyle.align = 1;
    layer->DrawText(LookupGameText(description), 159, 135, 13);
  }
  layer->textStyle.align = 0;
  if (layer->selectButtonImage != nullptr && layer->cancelButtonImage != nullptr) {
    layer->DrawSelectCancel(341 - layer->selectButtonImage->width, 355 - layer->cancelButtonImage->width);
  }
  StickRepeat();
  if (ConsumeButtons(&pad, MenuInputFlag::Right) != 0) {
    optionSelection = static_cast<uint8_t>((optionSelection + 1) % 3);
  } else if (ConsumeButtons(&pad, MenuInputFlag::Left) != 0) {
    // Adding 2 modulo 3 is one step back without going negative: from 0 it reaches 2.
    optionSelection = static_cast<uint8_t>((optionSelection + 2) % 3);
  }
  if (ConsumeButtons(&pad, kPaintSelect) != 0) {
    // FlipDecal takes its option from the tool's style, not from a parameter, so the choice must
    // be stored before the call.
    SetIconStyle(toolIcons, paint_tool::kMirrorFlip, optionSelection);
    if (optionSelection != 0) {
      FlipDecal();
    } else if (mirrorApplicable) {
      MirrorToPartner();
      SetIconStyle(toolIcons, paint_tool::kMirrorFlip, 0);
    }
    // A MIRROR that does not apply leaves the dialog open.
    return;
  }
  if (ConsumeButtons(&pad, kPaintCancel) != 0) {
    SetIconStyle(toolIcons, paint_tool::kMirrorFlip, 0);
    ReturnToPreviousTool();
  }
}

// ---- Clear dialog -------------------------------------------------------------------

void PaintShop::RunClearDialog() {
  const std::array<LayerRect, 4> options = {{{185, 172, 60, 78}, {255, 172, 60, 78}, {325, 172, 60, 78}, {395, 172, 60, 78}}};
  // The choice is kept in the tool's style between frames: read here, moved by pointer or stick,
  // and written back further down. The clamp after the hover test protects the lookups by entry.
  int32_t entry = ToolStyle(paint_tool::kClear);
  HoverIndex(options, 4, entry);
  entry = std::clamp(entry, 0, 3);
  layer->DrawBevelBox(167, 120, 306, 240, 3, false, false, 128);
  for (int i = 0; i < 4; ++i) {
    const LayerRect& r = options[static_cast<size_t>(i)];
    if (i == entry) {
      layer->DrawFrame(r.x, r.y, r.w, r.h, 1, 0, 255, 255);
    } else {
      layer->DrawFrame(r.x, r.y, r.w, r.h, 1, 32, 32, 32);
    }
  }
  // The pictures, tinted with the colour each entry clears to.
  if (car) {
    for (int i = 0; i < 4; ++i) {
      const LayerRect& r = options[static_cast<size_t>(i)];
      // Entries 0 and 2 clear to the selected colour, 1 and 3 to the body colour, which is swatch
      // 0. The tint is thus a preview of the result.
      const PaintSwatch& swatch = swatches[(i == 0 || i == 2) ? std::min<size_t>(colour, 15) : 0];
      const std::array<uint8_t, 3> tint = {swatch.r, swatch.g, swatch.b};
      if (i < 2 && car->IsExtra()) {
        // An extra's pictures (up to twenty) have no cartridge thumbnails:
        // the current picture itself stands for it, at half its size.
        const int32_t w = std::max(decalWidth / 2, 1), h = std::max(decalHeight / 2, 1);
        // Centred in the 60 by 78 frame: a decal of 64 by 32 is drawn at 32 by 16, 14 in from the
        // left and 31 down.
        DrawCanvas({r.x + (60 - w) / 2, r.y + (78 - h) / 2, w, h});
      } else if (i < 2 && slot < slotImages.size() && slotImages[slot] != nullptr) {
        LayerImage& thumb = *slotImages[slot];
        layer->DrawImageSized(thumb, r.x + (60 - thumb.width / 2) / 2, r.y + (78 - thumb.height / 2) / 2, thumb.drawWidth / 2,
                       thumb.drawHeight / 2, tint);
      } else if (i >= 2 && allDecalsImage != nullptr) {
        LayerImage& all = *allDecalsImage;
        layer->DrawImageSized(all, r.x + (60 - all.width) / 2, r.y + (78 - all.height) / 2, all.drawWidth, all.drawHeight, tint);
      }
    }
  }
  layer->textStyle.size = 16;
  layer->textStyle.align = 1;
  layer->DrawText("%rySELECT OPTION", 158, 78);
  layer->DrawSunkenBox(186, 262, 268, 58);
  {
    static constexpr std::array<const char*, 4> kClearTexts = {
        "n64.paintShop.clearDecalToSelectedColor", "n64.paintShop.clearDecalToBodyColor",
        "n64.paintShop.clearAllDecalsToSelectedColor", "n64.paintShop.clearAllDecalsToBodyColor"};
    const std::string_view text = LookupGameText(kClearTexts[static_cast<size_t>(entry)]);
    layer->SetTextColours(1);
    layer->textStyle.size = ContainsCjkText(text) ? 14 : 11;
    layer->DrawText(text, 158, 142, 13);
  }
  layer->textStyle.align = 0;
  if (layer->selectButtonImage != nullptr && layer->cancelButtonImage != nullptr) {
    layer->DrawSelectCancel(352 - layer->selectButtonImage->height, 353 - layer->cancelButtonImage->width);
  }
  StickRepeat();
  if (ConsumeButtons(&pad, MenuInputFlag::Left) != 0) {
    entry = (entry + 3) % 4;
  } else if (ConsumeButtons(&pad, MenuInputFlag::Right) != 0) {
    entry = (entry + 1) % 4;
  }
  // Must come before the select test, because ClearDecal decides the colour by comparing its
  // argument with this style.
  SetIconStyle(toolIcons, paint_tool::kClear, static_cast<uint8_t>(entry));
  if (ConsumeButtons(&pad, kPaintSelect) != 0) {
    if (entry < 2) {
      PushUndo();
      ClearDecal(0);
    } else if (car) {
      // One undo step restores every slot.
      PushUndo();
      const uint8_t current = slot;
      for (int i = 0; i < car->ImageCount(); ++i) {
        if (!car->HasImage(i)) continue;
        // ClearDecal works on the selected decal, so the loop selects each picture in turn and the
        // slot the user was on is selected again afterwards. Slots without a picture are skipped.
        SelectSlot(i);
        ClearDecal(2);
      }
      SelectSlot(current);
      // Resetting the style any earlier would break the loop: ClearDecal(2) has to find style 2 to
      // use the selected colour.
      SetIconStyle(toolIcons, paint_tool::kClear, 0);
    }
    ReturnToPreviousTool();
    return;
  }
  if (ConsumeButtons(&pad, kPaintCancel) != 0) {
    SetIconStyle(toolIcons, paint_tool::kClear, 0);
    ReturnToPreviousTool();
  }
}

// ---- Letter entry --------------------------------------------------------------------

std::optional<int> PaintShop::FindGlyph(uint8_t character) const {
  for (int i = 0; i < static_cast<int>(glyphs.size()); ++i) {
    // The delete and end cells are commands of the panel, so their codes must not match a typed
    // character.
    if (i == kGlyphDelete || i == kGlyphEnd) continue;
    if (glyphs[static_cast<size_t>(i)].code == character) return i;
  }
  return std::nullopt;
}

// strokeActive tells the two stages of a stamp apart: off while letters are entered, on once
// AddGlyph has ended the entry with some text.
bool PaintShop::IsTypingText() const {
  return car.has_value() && tool == paint_tool::kText && stampTyping && !strokeActive;
}

// Both the letter panel and the keyboard come through here, so the limits on length and width hold
// for both.
void PaintShop::AddGlyph(int cell) {
  if (cell < 0 || cell >= static_cast<int>(glyphs.size())) return;
  auto glyph = [this](int index) -> const GlyphRecord& { return glyphs[static_cast<size_t>(index)]; };
  if (cell == kGlyphEnd) {
    // Ending with text moves on to the shadow colour and the placing of the stamp; ending without
    // any abandons the stamp.
    if (textLength > 0) {
      shadowPickerOpen = strokeActive = true;
    } else {
      stampTyping = strokeActive = false;
    }
    previewVisible = paletteEnabled = true;
    return;
  }
  if (cell == kGlyphDelete) {
    if (textLength > 0) {
      --textLength;
      const int removed = textGlyphs[textLength];
      int32_t width = textWidth;
      if (textLength == 0) {
        width -= glyph(removed).width;
      } else {
        const int last = textGlyphs[textLength - 1];
        // Exactly reverses the sum made when the letter was added. With a text 10 wide, a letter 8
        // wide and a kerning of 3, adding gives 10 + 8 + 2 - 3 = 17, and removing gives 17 + 3 - 8
        // - 2 = 10.
        width += std::min(glyph(last).kernRight, glyph(removed).kernLeft) - glyph(removed).width - 2;
      }
      textWidth = static_cast<uint8_t>(std::clamp(width, 0, 255));
    } else {
      textLength = 0;
      textWidth = 0;
    }
    textCharacters.resize(textLength);
    textGlyphs[textLength] = -1;
    return;
  }
  int32_t w = textWidth + glyph(cell).width;
  // Tested before anything is stored, so a refused letter leaves characters, cells and width in
  // agreement. In a decal 32 wide holding 20, a letter of 9 fits (31) and one of 10 does not (32).
  // Kerning is not yet counted.
  if (w + 2 >= decalWidth || textLength >= textGlyphs.size()) return;
  textCharacters.push_back(static_cast<char>(glyph(cell).code));
  textGlyphs[textLength] = static_cast<int16_t>(cell);
  // textLength is still the old count here, so the cell before it is the previous letter. It may
  // be raised only after this line.
  if (textLength > 0) w += 2 - std::min(glyph(textGlyphs[textLength - 1]).kernRight, glyph(cell).kernLeft);
  textWidth = static_cast<uint8_t>(std::clamp(w, 0, 255));
  ++textLength;
}

void PaintShop::TypeLetters() {
  for (const char c : typedText) {
    // Asked again for each character, since a return within the same input ends the entry and the
    // rest must then be dropped.
    if (!IsTypingText()) return;
    const auto byte = static_cast<uint8_t>(c);
    if (byte == 13) {
      AddGlyph(kGlyphEnd);
    } else if (byte == 8) {
      AddGlyph(kGlyphDelete);
    } else if (byte >= 32) {
      std::optional<int> cell = FindGlyph(byte);
      // The exact character is tried first, then its capital, so a lower-case letter still works
      // with a sheet that has just the capital. Characters found neither way are ignored.
      if (!cell) cell = FindGlyph(static_cast<uint8_t>(UpperAscii(c)));
      if (cell) AddGlyph(*cell);
    }
  }
}

void PaintShop::RunLetterPanel() {
  // Switched off at the top because AddGlyph switches them back on when the entry ends further
  // down in the same frame.
  previewVisible = paletteEnabled = false;
  if (lettersImage != nullptr) layer->DrawImageInPlaceTinted(*lettersImage, {224, 224, 224});
  if (letterHighlightShown && letterHighlightImage != nullptr) {
    // The highlight shows what the pointer test below found in the previous frame. Clearing the
    // flag here makes it vanish unless the pointer is still on a letter. After a press it stays
    // yellow while previewStep counts three ticks down.
    letterHighlightShown = false;
    if (tick && previewStep > 0) --previewStep;
    layer->DrawImageInPlaceTinted(*letterHighlightImage,
                           previewStep > 0 ? std::array<uint8_t, 3>{255, 235, 0} : std::array<uint8_t, 3>{32, 200, 255});
  }
  if (letterPanelImage != nullptr) {
    layer->DrawImageInPlaceTinted(*letterPanelImage, {0, 0, 0});
    const int32_t fx = letterPanelImage->x, fy = letterPanelImage->y + letterPanelImage->drawHeight + 32;
    if (lettersImage != nullptr) layer->DrawImageSized(*lettersImage, fx, fy, 200, 48, {224, 224, 224});
    layer->DrawFrame(fx, fy, 200, 48, 2, 255, 255, 255);
  }
  if (lettersImage != nullptr && letterHighlightImage != nullptr) {
    const int32_t px = PointerX(), py = PointerY();
    const LayerImage& letters = *lettersImage;
    // drawWidth can be negative, so its size without the sign is taken for the hit area.
    const LayerRect area{letters.x, letters.y, std::abs(letters.drawWidth), letters.drawHeight};
    if (area.Contains(px, py)) {
      LayerImage& highlight = *letterHighlightImage;
      for (int i = 0; i < static_cast<int>(glyphs.size()); ++i) {
        const GlyphRecord& g = glyphs[static_cast<size_t>(i)];
        if (!LayerRect{g.x, g.y, highlight.drawWidth, highlight.drawHeight}.Contains(px, py)) continue;
        hoveredGlyph = i;
        letterHighlightShown = true;
        highlight.x = g.x;
        highlight.y = g.y;
        if ((pad.buttons & kPaintPress) != 0) {
          // The press is used up before the letter is added, so one press cannot enter a second
          // letter from an overlapping cell.
          ConsumeButtons(&pad, kPaintPress);
          previewStep = 3;
          AddGlyph(hoveredGlyph);
        }
      }
    }
  }
  TypeLetters();
  if (textLength > 0 && letterPanelImage != nullptr) {
    const PaintSwatch& s = swatches[std::min<size_t>(colour, 15)];
    layer->SetTextStyle(s.r, s.g, s.b, s.r, s.g, s.b);
    layer->textStyle.size = 20;
    layer->textStyle.align = 1;
    const int32_t fx = letterPanelImage->x, fy = letterPanelImage->y + letterPanelImage->drawHeight + 32;
    layer->DrawText(textCharacters, (fx + 100) / 2, (fy + 36) / 2);
    layer->textStyle.align = 0;
  }
}

}  // namespace brackwind
