// The editor's dialogs and letter entry, driven as the frame drives them:
// the button word, the pointer and typed text set before each call.
#include <gtest/gtest.h>

#include <functional>

#include "paint_test_editor.h"
#include "sdl/text.h"

namespace brackwind {
namespace {

using test::PaintTestEditor;
using Grid = std::vector<std::string>;

// Drives a PaintShop without a window: a fixture car is written to a temporary folder and loaded,
// the fields a frame would fill are set by hand, and one dialog or input step is run. Dialogs read
// the button word, the pointer and the selected slot from the shop and write texels, undo steps,
// the tool and the mode back to it. Inputs have to be set before the call that reads them. The
// later cases cover the translation of keys, mouse and stick into that state, and the entry of
// letters for the text tool.
std::filesystem::path WriteEditorCar(const test::TempDir& dir, const test::DecalCarShape& shape = {}) {
  test::BuildDecalCarFixture(shape).Write(dir / "car");
  return dir / "car";
}

// Dialogs look at the pointer when mouseMoved is set, so setting the position alone would not be
// enough. Clear the flag again before choosing by button.
void Pointer(PaintShop& shop, int32_t x, int32_t y) {
  shop.mouseX = x;
  shop.mouseY = y;
  shop.mouseMoved = true;
}

TEST(PaintDialogs, MirrorWritesThePartnerMirroredAndKeepsItsMask) {
  test::TempDir dir("paint-mirror");
  test::DecalCarShape shape;
  shape.maskSlot = 1;
  // A mask row is two bytes for 16 columns, with the highest bit of the first byte as column 0.
  // The lowest bit of the second byte is therefore column 15.
  for (int row = 0; row < 8; ++row) shape.mask.insert(shape.mask.end(), {0x00, 0x01});  // column 15
  PaintTestEditor e(WriteEditorCar(dir, shape), 1);
  // Slot 1 is open at first. Both it and slot 0 are cleared, so the grid checked later holds
  // nothing but what the mirroring wrote.
  e.Clear(0);
  e.shop.SelectSlot(0);
  e.Clear(0);
  // Slot 0: column 0 in colour 5, column 1 in colour 6.
  for (int32_t y = 0; y < 8; ++y) {
    e.shop.WriteTexel(0, y, 5);
    e.shop.WriteTexel(1, y, 6);
  }
  e.shop.slot = 0;
  // The dialog goes by this stored answer, so it has to be worked out for the slot just selected.
  e.shop.mirrorApplicable = e.shop.MirrorPartner(0);
  ASSERT_TRUE(e.shop.mirrorApplicable);
  e.shop.previousTool = paint_tool::kPen;
  e.shop.tool = paint_tool::kMirrorFlip;
  e.shop.strokeActive = true;
  e.shop.pad.buttons = kPaintSelect;
  e.shop.RunMirrorFlipDialog();

  // Mirroring moves on to the partner slot, and the grid read below is that slot's. Column 1 lands
  // on 15 - 1 = 14, where the 6 appears.
  EXPECT_EQ(e.shop.slot, 1);
  EXPECT_EQ(e.shop.previousSlot, 0);
  EXPECT_TRUE(e.shop.slotChanged);
  EXPECT_EQ(e.shop.tool, paint_tool::kPen);
  // Column 0 would land on the masked column 15, which stays 0.
  EXPECT_EQ(e.Grid(), Grid(8, "0000000000000060"));
  // One undo takes back everything that was written to the partner.
  e.shop.Undo();
  EXPECT_EQ(e.Grid(), Grid(8, "0000000000000000"));
}

TEST(PaintDialogs, MirrorWithoutAPartnerStaysOpenAndFlipsWork) {
  test::TempDir dir("paint-flip");
  test::DecalCarShape shape;
  // Three rows, an odd height, so a vertical flip must leave the middle row in place.
  shape.materials[4] = {16, 3};
  PaintTestEditor e(WriteEditorCar(dir, shape), 4);
  e.shop.slot = 4;
  e.shop.mirrorApplicable = e.shop.MirrorPartner(4);
  EXPECT_FALSE(e.shop.mirrorApplicable);
  EXPECT_FALSE(e.shop.MirrorPartner(3));  // 8 x 4 beside a 16 x 8 slot 2
  e.Clear(0);
  for (int32_t x = 0; x < 4; ++x) {
    e.shop.WriteTexel(x, 0, static_cast<uint8_t>(1 + x));
    e.shop.WriteTexel(x, 2, 9);
  }
  // The grid lists the highest row first: the texels written at y 0 are in the last string and
  // those at y 2 in the first.
  const Grid start = {"9999000000000000", "0000000000000000", "1234000000000000"};
  ASSERT_EQ(e.Grid(), start);
  e.shop.previousTool = paint_tool::kLine;
  e.shop.tool = paint_tool::kMirrorFlip;
  e.shop.strokeActive = true;
  e.shop.pad.buttons = kPaintSelect;
  e.shop.RunMirrorFlipDialog();
  // MIRROR is selected but has no partner slot. The press leaves the dialog open, changes no texel
  // and must not push an undo step either.
  EXPECT_EQ(e.shop.tool, paint_tool::kMirrorFlip);
  EXPECT_EQ(e.Grid(), start);
  EXPECT_TRUE(e.shop.undoStack.empty());

  // A pointer between MIRROR and FLIP H changes nothing; on FLIP V it picks it.
  Pointer(e.shop, 275, 200);
  e.shop.pad.buttons = 0;
  e.shop.RunMirrorFlipDialog();
  // The options are numbered from the left: 0 is MIRROR, 1 is FLIP H and 2 is FLIP V.
  EXPECT_EQ(e.shop.optionSelection, 0);
  Pointer(e.shop, 400, 200);
  e.shop.RunMirrorFlipDialog();
  EXPECT_EQ(e.shop.optionSelection, 2);
  e.shop.mouseMoved = false;
  // Pointing and confirming are two calls: the pointer selects an option in the first, and the
  // button acts on it in the second.
  e.shop.pad.buttons = kPaintSelect;
  e.shop.RunMirrorFlipDialog();
  EXPECT_EQ(e.shop.tool, paint_tool::kLine);
  EXPECT_EQ(e.Grid(), (Grid{"1234000000000000", "0000000000000000", "9999000000000000"}));
  // The chosen option is not remembered as the tool's style, so the next opening starts at MIRROR
  // again.
  EXPECT_EQ(e.shop.ToolStyle(paint_tool::kMirrorFlip), 0);

  // FLIP H, reached by the stick's left press wrapping past MIRROR.
  e.shop.tool = paint_tool::kMirrorFlip;
  e.shop.strokeActive = true;
  e.shop.pad.buttons = 4;
  e.shop.RunMirrorFlipDialog();
  // The selection began at 0 and wrapped to 2. Had FLIP V still been selected from last time, one
  // press to the left would have given 1.
  EXPECT_EQ(e.shop.optionSelection, 2);
  e.shop.pad.buttons = 4;
  e.shop.RunMirrorFlipDialog();
  // The second press to the left has moved the selection from 2 to 1, FLIP H. It works on the
  // result of the vertical flip, so the rows keep that order and the columns are reversed.
  e.shop.pad.buttons = kPaintSelect;
  e.shop.RunMirrorFlipDialog();
  EXPECT_EQ(e.Grid(), (Grid{"0000000000004321", "0000000000000000", "0000000000009999"}));
}

TEST(PaintDialogs, ClearingAllSlotsIsOneUndoStepAndKeepsMasks) {
  test::TempDir dir("paint-clear");
  test::DecalCarShape shape;
  shape.maskSlot = 2;
  for (int row = 0; row < 8; ++row) shape.mask.insert(shape.mask.end(), {0x80, 0x00});  // column 0
  PaintTestEditor e(WriteEditorCar(dir, shape), 2);
  e.shop.slot = 2;
  e.shop.colour = 7;
  // The snapshot covers the whole car, which lets the loop restore every slot between cases and
  // compare the undo result byte for byte.
  const std::vector<uint8_t> before = e.shop.car->SnapshotData();
  // Column 0 of slot 2 is masked, so its original colours are kept here to compare with after each
  // clear.
  std::vector<uint8_t> column0;
  for (int32_t y = 0; y < 8; ++y) column0.push_back(e.shop.PickColour(0, y));

  struct Case {
    int32_t pointerX;  // inside option rectangle 0-3
    uint8_t expected;  // what unmasked texels of every slot become
    bool allSlots;
  };
  // From left to right the options are: this slot in the current colour 7, this slot in colour 0,
  // all slots in colour 7, and all slots in colour 0.
  for (const Case c : {Case{190, 7, false}, Case{260, 0, false}, Case{330, 7, true}, Case{450, 0, true}}) {
    e.shop.car->RestoreData(before);
    e.shop.undoStack.clear();
    e.shop.previousTool = paint_tool::kFill;
    e.shop.tool = paint_tool::kClear;
    Pointer(e.shop, c.pointerX, 200);
    e.shop.pad.buttons = 0;
    e.shop.RunClearDialog();
    e.shop.mouseMoved = false;
    e.shop.pad.buttons = kPaintSelect;
    e.shop.RunClearDialog();
    SCOPED_TRACE(c.pointerX);
    EXPECT_EQ(e.shop.tool, paint_tool::kFill);
    EXPECT_EQ(e.shop.slot, 2);
    // Clearing all slots has to come back to the slot that was open, including the pointer to its
    // texels; otherwise the next stroke would paint another slot.
    EXPECT_EQ(e.shop.decalTexels, e.shop.car->Texels(2));
    // A single step even when several slots were cleared, so one Undo brings them all back.
    EXPECT_EQ(e.shop.undoStack.size(), 1u);
    for (int s = 0; s < 10; ++s) {
      if (!e.shop.car->HasImage(s)) continue;
      // PickColour reads from the selected slot, so the slot has to be selected before its texels
      // are compared.
      e.shop.SelectSlot(s);
      const bool cleared = c.allSlots || s == 2;
      // Counting the wrong texels gives one failure per slot instead of one per texel.
      int wrong = 0;
      for (int32_t y = 0; y < e.shop.decalHeight; ++y) {
        for (int32_t x = 0; x < e.shop.decalWidth; ++x) {
          const uint8_t got = e.shop.PickColour(x, y);
          if (s == 2 && x == 0) {
            wrong += got != column0[static_cast<size_t>(y)];
          } else if (cleared) {
            wrong += got != c.expected;
          }
        }
      }
      EXPECT_EQ(wrong, 0) << "slot " << s;
    }
    e.shop.SelectSlot(2);
    e.shop.Undo();
    EXPECT_EQ(e.shop.car->SnapshotData(), before);
    e.shop.Redo();
    // Redo applies the clear again. Since the clear changed texels, the data must differ from the
    // snapshot.
    EXPECT_NE(e.shop.car->SnapshotData(), before);
  }
}

// Each undo step is a whole copy of the car's data: only the latest are
// kept, and undoing all of them reaches the state before the oldest kept.
TEST(PaintEditor, UndoHistoryIsBounded) {
  // states[k] is the data before step k. Five steps more than the limit push out the steps 0 to 4,
  // so the oldest state still reachable is states[5].
  test::TempDir dir("paint-undo");
  PaintTestEditor e(WriteEditorCar(dir), 2);
  std::vector<std::vector<uint8_t>> states;
  for (size_t k = 0; k < kUndoStepLimit + 5; ++k) {
    states.push_back(e.shop.car->SnapshotData());
    e.shop.PushUndo();
    // The position walks through the 16 x 8 slot row by row and the colour stays between 1 and 15.
    // Step 17, for example, writes colour 3 at (1, 1).
    e.shop.WriteTexel(static_cast<int32_t>(k % 16), static_cast<int32_t>((k / 16) % 8), static_cast<uint8_t>(1 + k % 15));
  }
  EXPECT_EQ(e.shop.undoStack.size(), kUndoStepLimit);
  for (size_t k = 0; k < kUndoStepLimit; ++k) e.shop.Undo();
  EXPECT_EQ(e.shop.car->SnapshotData(), states[5]);
  // An undo with nothing left must not add a redo step, which the size of the redo stack confirms.
  e.shop.Undo();  // nothing older is kept
  EXPECT_EQ(e.shop.car->SnapshotData(), states[5]);
  EXPECT_EQ(e.shop.redoStack.size(), kUndoStepLimit);
}

// A swatch's colour is written with the entry's own alpha bit, whatever it is.
TEST(PaintEditor, ASwatchColourKeepsTheEntrysAlphaBit) {
  test::TempDir dir("paint-alpha");
  PaintTestEditor e(WriteEditorCar(dir), 2);
  e.shop.openedSlot = 2;
  for (const uint16_t alpha : {uint16_t{0}, uint16_t{1}}) {
    SCOPED_TRACE(alpha);
    // The entry starts with red at its maximum, and the new colour has no red, so a channel that
    // was not replaced would show.
    e.shop.car->SetPaletteColor(2, 5, static_cast<uint16_t>(0xF800 | alpha));
    e.shop.modelDirty = false;
    e.shop.SetSwatchColour(5, 0, 255, 8);
    // Channels of 8 bits become 5: 255 gives 31 and 8 gives 1. Green starts at bit 6 and blue at
    // bit 1, and bit 0 keeps the alpha set above.
    EXPECT_EQ(e.shop.car->PaletteColor(2, 5), (31 << 6) | (1 << 1) | alpha);
    EXPECT_TRUE(e.shop.modelDirty);
  }
}

// At 50 ms a frame, 20 frames cover 0 to 950 ms. The first push fires at once, the next after 500
// ms, and then every 200 ms.
TEST(PaintEditor, StickRepeatsAfterHalfASecondThenEvery200Ms) {
  PaintShop shop;
  shop.frameMilliseconds = 50;
  std::vector<int> fired;
  shop.pad.stickX = 1.0f;
  for (int frame = 0; frame < 20; ++frame) {
    // The word is cleared every frame, so a bit found afterwards was set by this very call.
    shop.pad.buttons = 0;
    shop.StickRepeat();
    if ((shop.pad.buttons & 1) != 0) fired.push_back(frame * 50);
    EXPECT_EQ(shop.pad.buttons & ~1u, 0u);
  }
  EXPECT_EQ(fired, (std::vector<int>{0, 500, 700, 900}));
  // Below 0.3 the timer clears and the next push fires at once.
  shop.pad.stickX = 0.2f;
  shop.StickRepeat();
  shop.pad.stickX = -0.7f;
  shop.pad.buttons = 0;
  shop.StickRepeat();
  // The left direction has its own bit, 4, where the right one has 1.
  EXPECT_EQ(shop.pad.buttons, 4u);
}

// The mode the frame runs is set as the dialogs open and close: from
// painting a toolbar button opens its tool's dialog (undo acts at once), a
// second quick press on a styled tool its style popup, one on a swatch the
// colour dialog, and Escape the exit question; each dialog's CANCEL goes
// back to painting with the tool before it.
TEST(PaintEditor, TheModeFollowsTheDialogsOpeningAndClosing) {
  test::TempDir dir("paint-modes");
  const std::filesystem::path car = WriteEditorCar(dir);
  // The toolbar and swatches are hit by position, so the cursor goes to the middle of the
  // rectangle before the button is set.
  auto press = [](PaintTestEditor& e, const LayerRect& r, uint32_t buttons = kPaintPressA) {
    e.cursor.x = r.x + r.w / 2;
    e.cursor.y = r.y + r.h / 2;
    e.shop.pad.buttons = buttons;
  };
  // The returned action takes the rectangle from the editor it is given, because every case runs
  // on its own editor whose rectangles are filled in later.
  auto button = [&press](int number) {
    return [&press, number](PaintTestEditor& e) {
      press(e, e.shop.buttonRects[static_cast<size_t>(number)]);
      e.shop.PickToolButton();
    };
  };
  auto then = [](std::function<void(PaintTestEditor&)> first, std::function<void(PaintTestEditor&)> second) {
    return [first, second](PaintTestEditor& e) {
      first(e);
      second(e);
    };
  };
  // Takes the dialog as a member function pointer, so one helper serves the dialogs that need no
  // arguments.
  auto cancelIn = [](void (PaintShop::*dialog)()) {
    return [dialog](PaintTestEditor& e) {
      e.shop.pad.buttons = kPaintCancel;
      (e.shop.*dialog)();
    };
  };
  // Escape goes through the input step, not straight into the button word. The dialog argument
  // decides its meaning: while painting it opens the exit question, and in a dialog it sets the
  // cancel bit.
  auto escape = [](PaintTestEditor& e) {
    MenuInput input;
    input.escape = true;
    e.shop.UpdateInput(0.02f, input, IsDialogMode(e.shop));
  };
  auto swatchTwice = [&press](PaintTestEditor& e) {
    for (int i = 0; i < 2; ++i) {
      press(e, e.shop.swatches[5].rect);
      e.shop.PickSwatch();
    }
  };
  struct Case {
    const char* name;
    std::function<void(PaintTestEditor&)> act;
    EditorMode mode;
    uint8_t tool;
  };
  const Case cases[] = {
      {"another tool", button(paint_tool::kLine), EditorMode::kPainting, paint_tool::kLine},
      {"mirror button", button(paint_tool::kMirrorFlip), EditorMode::kMirrorFlip, paint_tool::kMirrorFlip},
      {"clear button", button(paint_tool::kClear), EditorMode::kClear, paint_tool::kClear},
      {"load button", button(paint_tool::kLoadDecals), EditorMode::kDecalNotes, paint_tool::kLoadDecals},
      {"save button", button(paint_tool::kSaveDecals), EditorMode::kDecalNotes, paint_tool::kSaveDecals},
      {"undo acts at once", button(paint_tool::kUndo), EditorMode::kPainting, paint_tool::kPen},
      {"exit button", button(paint_tool::kExit), EditorMode::kConfirmExit, paint_tool::kExit},
      {"pen pressed twice", then(button(paint_tool::kPen), button(paint_tool::kPen)), EditorMode::kStylePopup,
       paint_tool::kPen},
      {"swatch pressed twice", swatchTwice, EditorMode::kColourDialog, paint_tool::kPen},
      {"Escape", escape, EditorMode::kConfirmExit, paint_tool::kExit},
      {"Escape in a dialog cancels it",
       then(button(paint_tool::kClear), then(escape, [](PaintTestEditor& e) { e.shop.RunClearDialog(); })),
       EditorMode::kPainting, paint_tool::kPen},
      {"mirror cancelled", then(button(paint_tool::kMirrorFlip), cancelIn(&PaintShop::RunMirrorFlipDialog)),
       EditorMode::kPainting, paint_tool::kPen},
      {"clear cancelled", then(button(paint_tool::kClear), cancelIn(&PaintShop::RunClearDialog)), EditorMode::kPainting,
       paint_tool::kPen},
      {"staying after all", then(escape, cancelIn(&PaintShop::ConfirmExit)), EditorMode::kPainting, paint_tool::kPen},
      {"style chosen", then(then(button(paint_tool::kPen), button(paint_tool::kPen)),
                            [](PaintTestEditor& e) {
                              e.shop.pad.buttons = kPaintSelect;
                              e.shop.PenStylePopup();
                            }),
       EditorMode::kPainting, paint_tool::kPen},
      {"colour cancelled", then(swatchTwice, cancelIn(&PaintShop::ColourDialog)), EditorMode::kPainting,
       paint_tool::kPen},
      {"note question cancelled", then(button(paint_tool::kSaveDecals),
                                       [](PaintTestEditor& e) {
                                         bool done = false;
                                         e.shop.pad.buttons = kPaintCancel;
                                         e.shop.RunPakDialog(*e.shop.car, e.shop.tool, done);
                                       }),
       EditorMode::kPainting, paint_tool::kPen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintTestEditor e(car, 2);
    // Buttons are 20 wide and start 24 apart, so they do not overlap and the middle of each
    // belongs to one button.
    for (int32_t i = 0; i < 13; ++i) e.shop.buttonRects[static_cast<size_t>(i)] = {20 + 24 * i, 440, 20, 20};
    // This rectangle encloses the swatches: the last one starts at 24 + 18 * 15 = 294 and ends at
    // 310, before the right edge at 320.
    e.shop.layoutRects[1] = {20, 400, 300, 20};
    for (int32_t i = 0; i < 16; ++i) e.shop.swatches[static_cast<size_t>(i)].rect = {24 + 18 * i, 402, 16, 14};
    // The clock stands still, so two presses are 0 ms apart and count as a quick second press.
    e.shop.milliseconds = [] { return uint64_t{100000}; };
    e.shop.tool = e.shop.previousTool = paint_tool::kPen;
    ASSERT_EQ(e.shop.mode, EditorMode::kPainting);
    c.act(e);
    EXPECT_EQ(e.shop.mode, c.mode);
    EXPECT_EQ(e.shop.tool, c.tool);
    // Whatever is not painting has to count as a dialog, because the frame passes this answer to
    // UpdateInput.
    EXPECT_EQ(IsDialogMode(e.shop), c.mode != EditorMode::kPainting);
  }
}

TEST(PaintEditor, FrameInputTicksEscapeAndPointer) {
  test::TempDir dir("paint-input");
  PaintTestEditor e(WriteEditorCar(dir), 2);
  PaintShop& shop = e.shop;
  // At 144 frames a second about 60 frames in a second carry a tick; at 30
  // every frame does, and never more than one.
  for (const auto& [fps, want] : {std::pair{144.0f, 60}, std::pair{30.0f, 30}}) {
    // The remainder of the run before is dropped, so both rates start from the same point.
    shop.tickAccumulator = 0.0f;
    int ticks = 0;
    for (int f = 0; f < static_cast<int>(fps); ++f) {
      shop.UpdateInput(1.0f / fps, {}, false);
      ticks += shop.tick;
    }
    // One tick of tolerance covers the rounding of the added frame times.
    EXPECT_NEAR(ticks, want, 1) << fps;
  }

  // Escape on its press: in the editor it opens the exit confirmation.
  shop.tool = paint_tool::kPen;
  MenuInput escape;
  escape.escape = true;
  shop.UpdateInput(0.02f, escape, IsDialogMode(shop));
  EXPECT_EQ(shop.tool, paint_tool::kExit);
  EXPECT_EQ(shop.previousTool, paint_tool::kPen);
  // Held, it does nothing more; in a dialog a new press cancels.
  EXPECT_TRUE(IsDialogMode(shop));
  // The same input once more means the key is still down. Without the check for a new press, the
  // Escape that opened the question would cancel it in the next frame.
  shop.UpdateInput(0.02f, escape, IsDialogMode(shop));
  EXPECT_EQ(shop.pad.buttons & kPaintCancel, 0u);
  // A frame without Escape releases the key, so that the next one counts as a new press.
  shop.UpdateInput(0.02f, {}, IsDialogMode(shop));
  MenuInput enterAndEscape = escape;
  enterAndEscape.enter = true;
  shop.UpdateInput(0.02f, enterAndEscape, IsDialogMode(shop));
  // Enter and Escape in one frame set both bits, and neither hides the other.
  EXPECT_EQ(shop.pad.buttons & (kPaintSelect | kPaintCancel), kPaintSelect | kPaintCancel);
  // While text is typed Escape cancels the text, not the editor.
  shop.tool = paint_tool::kText;
  shop.stampTyping = true;
  // Escape is still held from the step above and has to be released first.
  shop.UpdateInput(0.02f, {}, false);
  shop.UpdateInput(0.02f, escape, false);
  EXPECT_EQ(shop.tool, paint_tool::kText);
  EXPECT_EQ(shop.pad.buttons & kPaintCancel, kPaintCancel);

  // The pointer at (0, 0) outside a dialog puts the cursor at (31, 22); in
  // a dialog the cursor stays.
  MenuInput pointer;
  pointer.mouse = std::pair{0, 0};
  shop.UpdateInput(0.02f, pointer, false);
  EXPECT_EQ(e.cursor.x, 31);
  EXPECT_EQ(e.cursor.y, 22);
  EXPECT_TRUE(shop.mouseMoved);
  pointer.mouse = std::pair{700, 500};
  shop.UpdateInput(0.02f, pointer, true);
  EXPECT_EQ(e.cursor.x, 31);
  // In a dialog the raw pointer position is still recorded, because dialogs use it to select their
  // options; the cursor alone stays behind.
  EXPECT_EQ(shop.mouseX, 700);
  shop.UpdateInput(0.02f, {}, false);
  EXPECT_FALSE(shop.mouseMoved);

  // A press consumed stays out of the word while it is held.
  MenuInput press;
  press.flags = kPaintPressA;
  shop.UpdateInput(0.02f, press, false);
  // Consuming has to outlast the frame: the button is still down in the next input, and its bit
  // must not come back until the release below.
  ConsumeButtons(&shop.pad, kPaintPressA);
  shop.UpdateInput(0.02f, press, false);
  EXPECT_EQ(shop.pad.buttons, 0u);
  shop.UpdateInput(0.02f, {}, false);
  shop.UpdateInput(0.02f, press, false);
  EXPECT_EQ(shop.pad.buttons, kPaintPressA);
}

// A glyph table with capitals only: A-Z in cells 0-25, digits 30-39.
struct LetterRig {
  explicit LetterRig(int32_t decalWidth = 200) {
    // Capitals are 5 wide with 1 for both kerns, and digits are 4 wide with kerns 0 and 2. The
    // differing values let the width check show which kern is used.
    for (int i = 0; i < 26; ++i) shop.glyphs[static_cast<size_t>(i)] = {0, 0, static_cast<uint8_t>('A' + i), 0, 5, 1, 1};
    for (int i = 0; i < 10; ++i) shop.glyphs[static_cast<size_t>(30 + i)] = {0, 0, static_cast<uint8_t>('0' + i), 0, 4, 0, 2};
    shop.glyphs[kGlyphDelete].code = 'A';  // never matched by typing
    shop.glyphs[kGlyphEnd].code = 'B';
    test::BuildDecalCarFixture().Write(dir / "car");
    shop.car = LoadDecalCar(PackTreeRoot(dir / "car"));
    shop.SelectSlot(4);
    // Set after SelectSlot, which brings the slot's own width. The wide default leaves room for 16
    // letters, so a narrow decal is the case that has to ask for it.
    shop.decalWidth = static_cast<uint8_t>(decalWidth);
    shop.tool = paint_tool::kText;
    shop.stampTyping = true;
  }
  // One call stands for the text typed during one frame.
  void Type(std::string_view text) {
    shop.typedText = text;
    shop.TypeLetters();
  }
  // Members are set up in this order before the constructor's body runs, so the folder exists when
  // the car is written. The shop is destroyed before the folder.
  test::TempDir dir{"paint-letters"};
  PaintShop shop;
};

TEST(PaintLetters, TypedLettersFindTheirCellsAndWidth) {
  // Only a to z change. The neighbour of z and bytes above 127 stay as they are, so the result
  // does not depend on a locale.
  static_assert(UpperAscii('a') == 'A' && UpperAscii('z') == 'Z' && UpperAscii('A') == 'A' && UpperAscii('{') == '{');
  static_assert(UpperAscii(static_cast<char>(0xE9)) == static_cast<char>(0xE9));

  LetterRig rig;
  EXPECT_TRUE(rig.shop.IsTypingText());
  // The control byte, the byte 0xE9 and the question mark have no cell and are skipped without
  // ending the entry. Small letters find the capitals' cells, and the digit 1 is cell 30 + 1 = 31.
  rig.Type("abc\x01\xE9?1");
  EXPECT_EQ(rig.shop.textCharacters, "ABC1");
  EXPECT_EQ(rig.shop.textLength, 4);
  EXPECT_EQ((std::vector<int16_t>(rig.shop.textGlyphs.begin(), rig.shop.textGlyphs.begin() + 4)),
            (std::vector<int16_t>{0, 1, 2, 31}));
  // 5, then each later letter its width + 2 - min(kerns): 5 + 6 + 6 + (4 + 2 - 0).
  EXPECT_EQ(rig.shop.textWidth, 23);

  // Backspace twice: back to "AB" and its width.
  rig.Type("\b\b");
  EXPECT_EQ(rig.shop.textCharacters, "AB");
  // Removing a letter takes off what it had added, kerning included: 23 - 6 - 6 = 11.
  EXPECT_EQ(rig.shop.textWidth, 11);
  EXPECT_EQ(rig.shop.textGlyphs[2], -1);

  // Return starts placing; what follows in the frame is ignored.
  rig.Type("\rXYZ");
  EXPECT_EQ(rig.shop.textCharacters, "AB");
  EXPECT_TRUE(rig.shop.strokeActive);
  EXPECT_TRUE(rig.shop.shadowPickerOpen);
  EXPECT_FALSE(rig.shop.IsTypingText());
}

TEST(PaintLetters, LimitsAndEmptyText) {
  {
    LetterRig rig;
    // Seventeen letters are typed and the last is dropped. The decal is wide enough, so it is the
    // count that stops the entry.
    rig.Type("ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(rig.shop.textLength, 16);
    EXPECT_EQ(rig.shop.textCharacters, "ABCDEFGHIJKLMNOP");
  }
  {
    // 5, 11, 17: the next gives 17 + 5 = 22, and 22 + 2 reaches a 24-wide decal.
    LetterRig rig(24);
    rig.Type("AAAA");
    EXPECT_EQ(rig.shop.textLength, 3);
    EXPECT_EQ(rig.shop.textWidth, 17);
  }
  {
    LetterRig rig;
    // Backspace on an empty text must not take the length or width below zero.
    rig.Type("\b\b");
    EXPECT_EQ(rig.shop.textLength, 0);
    EXPECT_EQ(rig.shop.textWidth, 0);
    EXPECT_TRUE(rig.shop.textCharacters.empty());
    // Return with no letters ends typing without starting to place anything, and the A after it is
    // ignored as well.
    rig.Type("\rA");
    EXPECT_FALSE(rig.shop.stampTyping);
    EXPECT_FALSE(rig.shop.strokeActive);
    EXPECT_EQ(rig.shop.textLength, 0);
    EXPECT_TRUE(rig.shop.previewVisible);
  }
}

TEST(PaintLetters, APressOnACellAddsItAndFlashesForThreeTicks) {
  LetterRig rig;
  LayerImage letters, highlight, cursor;
  letters.x = 100;
  letters.y = 300;
  letters.drawWidth = 200;
  letters.drawHeight = 100;
  highlight.drawWidth = 18;
  highlight.drawHeight = 18;
  // The other glyphs stay at (0, 0), away from the panel that begins at (100, 300), so the cursor
  // at (150, 330) can hit cell 2 alone. The highlight is 18 wide and high, so that cell spans x
  // 140 to 157.
  rig.shop.glyphs[2].x = 140;
  rig.shop.glyphs[2].y = 320;
  // The shop keeps plain pointers to these local images, so they have to live as long as the panel
  // is run.
  rig.shop.lettersImage = &letters;
  rig.shop.letterHighlightImage = &highlight;
  rig.shop.cursorImage = &cursor;
  cursor.x = 150;
  cursor.y = 330;
  rig.shop.pad.buttons = kPaintPressZ;
  rig.shop.RunLetterPanel();
  EXPECT_EQ(rig.shop.textCharacters, "C");
  EXPECT_EQ(rig.shop.hoveredGlyph, 2);
  EXPECT_EQ(highlight.x, 140);
  // The press is consumed with the letter. Otherwise the panel calls below would add another C
  // each time.
  EXPECT_EQ(rig.shop.pad.buttons, 0u);
  EXPECT_FALSE(rig.shop.previewVisible);
  std::vector<uint16_t> flash;
  for (int frame = 0; frame < 4; ++frame) {
    // The flash counts down on ticks, not on frames, so each pass has to set one. It starts at 3,
    // reads 2, 1 and 0 after the next passes, and then stays at 0.
    rig.shop.tick = true;
    rig.shop.RunLetterPanel();
    flash.push_back(rig.shop.previewStep);
  }
  EXPECT_EQ(flash, (std::vector<uint16_t>{2, 1, 0, 0}));
  EXPECT_EQ(rig.shop.textCharacters, "C");
}

}  // namespace
}  // namespace brackwind
