// The paint shop's decal notes against a temporary note store: the editor's
// dialog driven frame by frame (its undo step, its tool, the saved state),
// the note's layout, masks and extras' signatures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "paint_test_editor.h"
#include "sdl/controller_pak.h"

namespace brackwind {
namespace {

using test::PaintTestEditor;

DecalNoteDirection Direction(int tool) {
  return tool == paint_tool::kSaveDecals ? DecalNoteDirection::kSave : DecalNoteDirection::kLoad;
}

struct NoteRig {
  explicit NoteRig(test::DecalCarShape shape = {}) : dir("decal-notes") {
    test::BuildDecalCarFixture(shape).Write(dir / "car");
    editor = std::make_unique<PaintTestEditor>(dir / "car", 2);
    shop().notes.pak.emplace(dir / "pak");
    std::filesystem::create_directories(dir / "pak");
    shop().tool = paint_tool::kSaveDecals;
    shop().previousTool = paint_tool::kPen;
  }
  PaintShop& shop() { return editor->shop; }
  DecalCar& car() { return *editor->shop.car; }

  // Runs the dialog until it ends, answering each question with `answer`;
  // the code it returned.
  int32_t RunDialog(int direction, uint32_t answer = kPaintSelect, bool fromCarSelect = false) {
    bool done = false;
    for (int frame = 0; frame < 200; ++frame) {
      shop().pad.buttons = (shop().notes.state == DecalNoteState::kAsk || shop().notes.state == DecalNoteState::kConfirmOverwrite) ? answer : 0;
      shop().tick = true;
      // Car select runs the notes alone: no tool, no undo step.
      const int32_t code = fromCarSelect ? shop().Notes().Run(car(), Direction(direction), true, shop().pad, true).error
                                         : shop().RunPakDialog(car(), direction, done);
      if (!shop().notes.active) return code;
    }
    ADD_FAILURE() << "the dialog never ended";
    return -1;
  }

  // Every present slot filled with a pattern of the seed.
  void Paint(uint8_t seed) {
    for (int s = 0; s < car().ImageCount(); ++s) {
      if (!car().HasImage(s)) continue;
      shop().SelectSlot(s);
      for (int32_t y = 0; y < shop().decalHeight; ++y) {
        for (int32_t x = 0; x < shop().decalWidth; ++x) shop().WriteTexel(x, y, static_cast<uint8_t>((x * 3 + y * 5 + s + seed) & 15));
      }
    }
    car().SetPaletteColor(2, 7, static_cast<uint16_t>(0x1234 + seed));
    car().SetPaletteColor(2, 1, static_cast<uint16_t>(0x4320 + seed));
    // The body colours of images 10 and 11 follow image 2's, as a loaded
    // note sets them.
    for (int image : {10, 11}) {
      for (int c = 0; c < 2; ++c) car().SetPaletteColor(image, c, car().PaletteColor(2, c));
    }
    shop().SelectSlot(2);
  }

  std::optional<std::vector<uint8_t>> Note() const {
    return ControllerPak(dir / "pak").ReadNote(std::string(kCarDecalNoteName));
  }

  test::TempDir dir;
  std::unique_ptr<PaintTestEditor> editor;
};

// Rows of 16 pixels or more in steps of 16: in the console layout narrower
// or odd-sized rows reach bytes past (w + 1) / 2 x h, which the note's
// layout does not carry.
test::DecalCarShape WholeRowCar() {
  test::DecalCarShape shape;
  shape.materials[3] = {16, 4};
  shape.materials[6] = shape.materials[7] = {32, 6};
  return shape;
}

TEST(PaintShopNotes, SaveAndLoadRoundTripTheDecalsAndPalette) {
  NoteRig rig(WholeRowCar());
  rig.Paint(1);
  const std::vector<uint8_t> painted = rig.car().SnapshotData();

  ASSERT_EQ(rig.RunDialog(10), 0);
  EXPECT_EQ(rig.shop().tool, paint_tool::kPen);
  EXPECT_EQ(rig.shop().savedSnapshot, painted);
  const auto note = rig.Note();
  ASSERT_TRUE(note);
  ASSERT_EQ(note->size(), kDecalNoteBytes);

  // Slots in order, each the car's own bytes; slots 0 and 1 (16 x 8) carry
  // one row more than the decal.
  uint64_t at = 0;
  for (int s = 0; s < 10; ++s) {
    if (!rig.car().HasImage(s)) continue;
    const DecalImage image = rig.car().Image(s);
    const uint64_t n = static_cast<uint64_t>((image.width + 1) / 2) * static_cast<uint64_t>(image.height + (s < 2 ? 1 : 0));
    EXPECT_EQ(rig.car().NoteDecalBytes(s), n) << s;
    const uint8_t* texels = rig.car().Texels(s);
    EXPECT_TRUE(std::equal(texels, texels + n, note->begin() + static_cast<std::ptrdiff_t>(at))) << s;
    at += n;
  }
  EXPECT_EQ(rig.car().NoteDecalBytes(0), 8u * 9u);
  EXPECT_EQ((*note)[at + 14], 0x12);
  EXPECT_EQ((*note)[at + 15], 0x35);
  EXPECT_TRUE(std::all_of(note->begin() + static_cast<std::ptrdiff_t>(at + 32), note->end(), [](uint8_t b) { return b == 0; }));

  // Paint over everything, then load back through the dialog: one undo
  // step, and the car is byte for byte what was saved.
  rig.Paint(7);
  rig.shop().undoStack.clear();
  rig.shop().tool = paint_tool::kLoadDecals;
  ASSERT_EQ(rig.RunDialog(9), 0);
  EXPECT_EQ(rig.car().SnapshotData(), painted);
  EXPECT_EQ(rig.shop().undoStack.size(), 1u);
  rig.shop().Undo();
  EXPECT_NE(rig.car().SnapshotData(), painted);

  // And at once, as car select loads.
  ASSERT_TRUE(rig.shop().notes.LoadDecals(rig.car()));
  EXPECT_EQ(rig.car().SnapshotData(), painted);
}

TEST(PaintShopNotes, CancellingTheQuestionsWritesNothing) {
  NoteRig rig;
  EXPECT_EQ(rig.RunDialog(10, kPaintCancel), 0);
  EXPECT_FALSE(rig.Note());
  EXPECT_EQ(rig.shop().tool, paint_tool::kPen);

  // Over an existing note the overwrite question comes; cancelling it leaves the note.
  ControllerPak(rig.dir / "pak").WriteNote(std::string(kCarDecalNoteName), std::vector<uint8_t>(20000, 0xAB));
  rig.shop().tool = paint_tool::kSaveDecals;
  bool done = false;
  int32_t code = -1;
  for (int frame = 0; frame < 100 && (frame == 0 || rig.shop().notes.active); ++frame) {
    rig.shop().pad.buttons = rig.shop().notes.state == DecalNoteState::kAsk ? kPaintSelect : rig.shop().notes.state == DecalNoteState::kConfirmOverwrite ? kPaintCancel : 0;
    code = rig.shop().RunPakDialog(rig.car(), 10, done);
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rig.Note()->size(), 20000u);
}

TEST(PaintShopNotes, OverwritingKeepsTheNoteLengthAndItsTail) {
  for (const size_t old : {size_t{20000}, size_t{100}}) {
    NoteRig rig;
    ControllerPak(rig.dir / "pak").WriteNote(std::string(kCarDecalNoteName), std::vector<uint8_t>(old, 0xAB));
    rig.Paint(3);
    ASSERT_EQ(rig.RunDialog(10), 0) << old;
    const auto note = rig.Note();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->size(), kDecalNoteBytes) << old;
    // A valid old note keeps its bytes after the palette; a note too short
    // to be valid is replaced by a new one, zeros after the palette.
    EXPECT_EQ(note->back(), old == 20000 ? 0xAB : 0x00) << old;
  }
}

TEST(PaintShopNotes, LoadingIntoAMaskedSlotKeepsEveryMaskedTexel) {
  // Slot 0 (16 x 8, the slot whose note rows include one more) with
  // columns 3 and 8 protected: column 3 shares its byte with column 2.
  test::DecalCarShape shape;
  shape.maskSlot = 0;
  for (int row = 0; row < 8; ++row) shape.mask.insert(shape.mask.end(), {0x10, 0x80});
  NoteRig rig(shape);
  rig.shop().SelectSlot(0);
  rig.editor->Clear(2);
  ASSERT_EQ(rig.RunDialog(10), 0);

  // A note whose slot-0 bytes are all 0xFF.
  auto note = *rig.Note();
  std::fill_n(note.begin(), rig.car().NoteDecalBytes(0), 0xFF);
  ASSERT_TRUE(ControllerPak(rig.dir / "pak").WriteNote(std::string(kCarDecalNoteName), note));
  const std::vector<uint8_t> before = rig.car().SnapshotData();
  const uint64_t texels = static_cast<uint64_t>(rig.car().Texels(0) - rig.car().ConsoleData().data());

  ASSERT_TRUE(rig.shop().notes.LoadDecals(rig.car()));
  rig.shop().SelectSlot(0);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      const bool masked = x == 3 || x == 8;
      EXPECT_EQ(rig.shop().PickColour(x, y), masked ? 2 : 15) << x << "," << y;
    }
  }
  // The note's extra row lies outside the mask's rows; the protected slot
  // keeps the car's bytes there.
  const std::vector<uint8_t> after = rig.car().SnapshotData();
  for (uint64_t b = 64; b < 72; ++b) EXPECT_EQ(after[texels + b], before[texels + b]) << b;
}

TEST(PaintShopNotes, AnExtrasNoteNeedsItsSignature) {
  test::TempDir dir("decal-notes-extra");
  test::WriteExtraFixture(dir / "beach-ball", {test::PatternPicture(16, 8, 1), test::PatternPicture(8, 8, 2),
                                               test::PatternPicture(12, 4, 3)});
  PaintShop shop;
  shop.notes.pak.emplace(dir / "pak");
  shop.car = LoadDecalCar(PackTreeRoot(dir / "beach-ball"));
  ASSERT_TRUE(shop.car);
  EXPECT_EQ(shop.car->NoteName(), "BRACKWIND BB");
  shop.SelectSlot(0);
  shop.colour = 9;
  shop.FillDecalRect(0, 0, 4, 4);
  const std::vector<uint8_t> painted = shop.car->SnapshotData();
  bool done = false;
  for (int frame = 0; frame < 100 && (frame == 0 || shop.notes.active); ++frame) {
    shop.pad.buttons = shop.notes.state == DecalNoteState::kAsk ? kPaintSelect : 0;
    ASSERT_EQ(shop.RunPakDialog(*shop.car, 10, done), 0);
  }
  const std::filesystem::path noteFile = dir / "pak" / "custom-decals" / "beach-ball" / "BRACKWIND BB";
  ASSERT_TRUE(std::filesystem::exists(noteFile));
  const auto note = ControllerPak(noteFile.parent_path()).ReadNote("BRACKWIND BB");
  ASSERT_TRUE(note);
  const std::vector<uint8_t> header = shop.car->NoteHeader();
  ASSERT_EQ(header.size(), 8u);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), note->begin()));

  // The same pictures load it back.
  shop.FillDecalRect(0, 0, 16, 8);
  EXPECT_TRUE(shop.notes.LoadDecals(*shop.car));
  EXPECT_EQ(shop.car->SnapshotData(), painted);

  // Other pictures make another signature: the note is not found, and it
  // stays in the store.
  test::WriteExtraFixture(dir / "beach-ball", {test::PatternPicture(16, 8, 4), test::PatternPicture(8, 8, 2),
                                               test::PatternPicture(12, 4, 3)});
  shop.car = LoadDecalCar(PackTreeRoot(dir / "beach-ball"));
  ASSERT_TRUE(shop.car);
  EXPECT_FALSE(shop.notes.LoadDecals(*shop.car));
  shop.notes.active = false;
  shop.tool = paint_tool::kLoadDecals;
  int32_t code = 0;
  for (int frame = 0; frame < 100 && (frame == 0 || shop.notes.active); ++frame) {
    shop.pad.buttons = shop.notes.state == DecalNoteState::kAsk ? kPaintSelect : 0;
    code = shop.RunPakDialog(*shop.car, 9, done);
  }
  EXPECT_EQ(code, kPakNoNote);
  EXPECT_TRUE(std::filesystem::exists(noteFile));

  // That stale note holds 62 of its store's 123 pages, but it never blocks
  // a save: saving over it replaces it, a copy of the old note kept beside
  // it (and not counted), so the new pictures' note fits.
  const std::string stale = test::ReadFile(noteFile);
  shop.SelectSlot(0);
  shop.FillDecalRect(0, 0, 4, 4);
  const std::vector<uint8_t> repainted = shop.car->SnapshotData();
  shop.notes.active = false;
  shop.tool = paint_tool::kSaveDecals;
  for (int frame = 0; frame < 100 && (frame == 0 || shop.notes.active); ++frame) {
    shop.pad.buttons = shop.notes.state == DecalNoteState::kAsk ? kPaintSelect : 0;
    code = shop.RunPakDialog(*shop.car, 10, done);
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::ReadFile(noteFile.string() + ".1.replaced"), stale);
  const ControllerPak extraStore(noteFile.parent_path());
  ASSERT_EQ(extraStore.ListNotes().size(), 1u);
  shop.FillDecalRect(0, 0, 16, 8);
  EXPECT_TRUE(shop.notes.LoadDecals(*shop.car));
  EXPECT_EQ(shop.car->SnapshotData(), repainted);
}

// A damaged note is kept aside by the read, never deleted, and the player
// is told it is damaged rather than that there are no decals: in the paint
// shop and in car select's dialog alike.
TEST(PaintShopNotes, ADamagedNoteIsKeptAsideAndSaidToBeDamaged) {
  for (const bool fromCarSelect : {false, true}) {
    SCOPED_TRACE(fromCarSelect ? "car select" : "paint shop");
    NoteRig rig;
    rig.Paint(3);
    ASSERT_EQ(rig.RunDialog(10), 0);
    const std::filesystem::path file = rig.dir / "pak" / std::string(kCarDecalNoteName);
    std::string bytes = test::ReadFile(file);
    bytes[1000] ^= 0x01;
    test::WriteFile(file, bytes);
    const std::vector<uint8_t> car = rig.car().SnapshotData();
    rig.shop().tool = paint_tool::kLoadDecals;
    EXPECT_EQ(rig.RunDialog(9, kPaintSelect, fromCarSelect), kPakDamagedNote);
    EXPECT_EQ(rig.car().SnapshotData(), car);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(test::ReadFile(file.string() + ".bad"), bytes);
    // Once kept aside, the note is simply not there.
    rig.shop().notes.active = false;
    EXPECT_EQ(rig.RunDialog(9, kPaintSelect, fromCarSelect), kPakNoNote);
  }
}

}  // namespace
}  // namespace brackwind
