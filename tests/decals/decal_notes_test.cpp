// Decal notes on their own, against a temporary note store: each step of
// the dialog, the transfer a decal a tick, the store's limits, and how a
// frame of the dialog ends for the paint shop and for car select. No
// renderer: the frames draw into a layer nothing presents.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "decals/decal_notes.h"
#include "menuscene/menu_layer.h"
#include "sdl/controller_pak.h"
#include "support/decal_car_fixture.h"
#include "support/permission_bits.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

struct NoteRig {
  NoteRig() : dir("decal-note-dialog") {
    test::BuildDecalCarFixture().Write(dir / "car");
    loaded = LoadDecalCar(PackTreeRoot(dir / "car"));
    std::filesystem::create_directories(dir / "pak");
    notes.pak.emplace(dir / "pak");
    notes.layer = &layer;
  }
  DecalCar& car() { return *loaded; }

  // Runs the dialog until it ends, answering each question with `answer`;
  // the last frame's outcome.
  DecalNoteFrame Run(DecalNoteDirection direction, uint32_t answer = kNoteSelect, bool fromCarSelect = false) {
    PadState pad{};
    for (int frame = 0; frame < 200; ++frame) {
      const bool asks = notes.state == DecalNoteState::kAsk || notes.state == DecalNoteState::kConfirmOverwrite;
      pad.buttons = notes.active && asks ? answer : 0;
      const DecalNoteFrame outcome = notes.Run(car(), direction, fromCarSelect, pad, true);
      if (!notes.active) return outcome;
    }
    ADD_FAILURE() << "the dialog never ended";
    return {};
  }
  int32_t RunDialog(DecalNoteDirection direction) { return Run(direction).error; }

  std::optional<std::vector<uint8_t>> Note() const {
    return ControllerPak(dir / "pak").ReadNote(std::string(kCarDecalNoteName));
  }

  test::TempDir dir;
  std::optional<DecalCar> loaded;
  MenuLayer layer;
  DecalNotes notes;
};

// Each state of the dialog as a table: from a state, with the frame's
// buttons and tick and what the store holds, the state the step goes to,
// what the frame shows, the error, and whether the note was written or the
// car changed. No renderer: the step draws nothing.
TEST(DecalNotes, DialogStepsFollowTheirTable) {
  using State = DecalNoteState;
  using View = DecalNoteView;
  // kDamaged: a damaged note with every name a kept-aside copy could take
  // taken, so that it stays under its name.
  enum class Store { kEmpty, kNote, kFull, kDamaged };
  struct Case {
    const char* name;
    State from;
    DecalNoteDirection direction;
    bool fromCarSelect;
    uint32_t buttons;
    bool tick;
    Store store;
    State next;
    View view;
    int32_t error;
    bool written;
    bool carChanged;
  };
  constexpr DecalNoteDirection kLoad = DecalNoteDirection::kLoad, kSave = DecalNoteDirection::kSave;
  const std::vector<Case> cases = {
      {"ask, no answer", State::kAsk, kSave, false, 0, true, Store::kEmpty, State::kAsk, View::kQuestion, 0, false, false},
      {"ask, OK", State::kAsk, kSave, false, kNoteSelect, true, Store::kEmpty, State::kFadeMusic, View::kQuestion, 0,
       false, false},
      {"ask, CANCEL", State::kAsk, kLoad, false, kNoteCancel, true, Store::kNote, State::kCancelled, View::kQuestion, 0,
       false, false},
      {"fade starts", State::kFadeMusic, kLoad, true, 0, true, Store::kNote, State::kAwaitFade, View::kNothing, 0, false,
       false},
      {"fade waits for ticks", State::kAwaitFade, kLoad, true, 0, false, Store::kNote, State::kAwaitFade, View::kNothing,
       0, false, false},
      {"a frame before the read", State::kBegin, kLoad, true, 0, true, Store::kNote, State::kOpenNote, View::kNothing, 0,
       false, false},
      {"load without a note", State::kOpenNote, kLoad, true, 0, true, Store::kEmpty, State::kEnded, View::kNothing,
       kPakNoNote, false, false},
      {"load finds the note", State::kOpenNote, kLoad, false, 0, true, Store::kNote, State::kTransfer, View::kTransfer, 0,
       false, false},
      {"save over a note asks", State::kOpenNote, kSave, false, 0, true, Store::kNote, State::kConfirmOverwrite,
       View::kNothing, 0, false, false},
      {"save into room", State::kOpenNote, kSave, false, 0, true, Store::kEmpty, State::kTransfer, View::kTransfer, 0,
       false, false},
      {"save without room", State::kOpenNote, kSave, false, 0, true, Store::kFull, State::kEnded, View::kNothing,
       kPakNoSpace, false, false},
      {"save over damage that stays refused at once", State::kOpenNote, kSave, false, 0, true, Store::kDamaged,
       State::kEnded, View::kNothing, kPakWriteFailed, false, false},
      {"overwrite, OK", State::kConfirmOverwrite, kSave, false, kNoteSelect, true, Store::kNote, State::kTransfer,
       View::kConfirmOverwrite, 0, false, false},
      {"overwrite, CANCEL", State::kConfirmOverwrite, kSave, false, kNoteCancel, true, Store::kNote, State::kEnded,
       View::kConfirmOverwrite, 0, false, false},
      {"transfer waits for a tick", State::kTransfer, kLoad, false, 0, false, Store::kNote, State::kTransfer,
       View::kTransfer, 0, false, false},
      {"save writes the note", State::kPalette, kSave, false, 0, true, Store::kEmpty, State::kFinished, View::kNothing, 0,
       true, false},
      {"load takes the palette", State::kPalette, kLoad, false, 0, true, Store::kNote, State::kFinished, View::kNothing,
       0, false, true},
      {"counters cleared", State::kFinished, kLoad, false, 0, true, Store::kNote, State::kEnded, View::kNothing, 0, false,
       false},
  };
  for (const Case& c : cases) {
    NoteRig rig;
    const ControllerPak store(rig.dir / "pak");
    if (c.store == Store::kNote) {
      ASSERT_TRUE(store.WriteNote(std::string(kCarDecalNoteName), std::vector<uint8_t>(kDecalNoteBytes, 0x11)));
    } else if (c.store == Store::kFull) {
      ASSERT_TRUE(store.WriteNote("NOTE 0", std::vector<uint8_t>(62 * 256, 1)));
    } else if (c.store == Store::kDamaged) {
      const std::string note = (rig.dir / "pak" / kCarDecalNoteName).string();
      test::WriteFile(note, "not a container");
      for (int copy = 1; copy <= 100; ++copy) {
        test::WriteFile(note + (copy == 1 ? "" : "." + std::to_string(copy)) + ".bad", "an older one");
      }
    }
    const std::optional<std::vector<uint8_t>> noteBefore = rig.Note();
    DecalNotes& notes = rig.notes;
    if (c.from == State::kPalette) {
      notes.noteBytes.assign(kDecalNoteBytes, 0x22);
      notes.noteOffset = 0;
    }
    const std::vector<uint8_t> carBefore = rig.car().SnapshotData();
    const std::vector<uint16_t> paletteBefore = [&rig] {
      std::vector<uint16_t> colours;
      for (int i = 0; i < 16; ++i) colours.push_back(rig.car().PaletteColor(2, i));
      return colours;
    }();
    notes.state = c.from;
    PadState pad{};
    pad.buttons = c.buttons;
    EXPECT_EQ(notes.Step(rig.car(), c.direction, c.fromCarSelect, pad, c.tick), c.next) << c.name;
    EXPECT_EQ(notes.view, c.view) << c.name;
    EXPECT_EQ(notes.error, c.error) << c.name;
    EXPECT_EQ(pad.buttons, 0u) << c.name << ": the answer is taken";
    EXPECT_EQ(rig.Note() != noteBefore, c.written) << c.name;
    std::vector<uint16_t> paletteAfter;
    for (int i = 0; i < 16; ++i) paletteAfter.push_back(rig.car().PaletteColor(2, i));
    EXPECT_EQ(rig.car().SnapshotData() != carBefore || paletteAfter != paletteBefore, c.carChanged) << c.name;
    EXPECT_EQ(notes.carChanged, c.carChanged) << c.name;
  }
}

// The transfer: two ticks of waiting, then one decal a tick with the bar
// growing, then the palette; a load in the paint shop asks for an undo step
// when it opens the note (once), car select's does not.
TEST(DecalNotes, TransferMovesADecalATick) {
  for (const bool fromCarSelect : {false, true}) {
    NoteRig rig;
    ASSERT_TRUE(ControllerPak(rig.dir / "pak")
                    .WriteNote(std::string(kCarDecalNoteName), std::vector<uint8_t>(kDecalNoteBytes, 0x11)));
    DecalNotes& notes = rig.notes;
    PadState pad{};
    notes.state = DecalNoteState::kOpenNote;
    ASSERT_EQ(notes.Step(rig.car(), DecalNoteDirection::kLoad, fromCarSelect, pad, true), DecalNoteState::kTransfer);
    EXPECT_EQ(notes.loadBegins, !fromCarSelect);
    notes.state = DecalNoteState::kTransfer;
    std::vector<int32_t> bars;
    for (int frame = 0; frame < 40 && notes.state == DecalNoteState::kTransfer; ++frame) {
      notes.state = notes.Step(rig.car(), DecalNoteDirection::kLoad, fromCarSelect, pad, true);
      EXPECT_FALSE(notes.loadBegins);
      bars.push_back(notes.progress);
    }
    ASSERT_EQ(notes.state, DecalNoteState::kPalette);
    // Two frames without a bar, one growing bar per present image, then the full bar.
    ASSERT_EQ(bars.size(), static_cast<size_t>(rig.car().ImageCount()) + 3);
    EXPECT_EQ(bars[0], -1);
    EXPECT_EQ(bars[1], -1);
    EXPECT_TRUE(std::is_sorted(bars.begin() + 2, bars.end()));
    EXPECT_GE(bars[2], 232);
    EXPECT_EQ(bars.back(), 409);
  }
}

TEST(DecalNotes, ADecalThatDoesNotFitStopsTheTransfer) {
  NoteRig rig;
  const std::vector<uint8_t> car = rig.car().SnapshotData();
  for (const DecalNoteDirection direction : {DecalNoteDirection::kLoad, DecalNoteDirection::kSave}) {
    SCOPED_TRACE(direction == DecalNoteDirection::kLoad ? "load" : "save");
    DecalNotes& notes = rig.notes;
    // 71 bytes where slot 0 needs 72.
    notes.noteBytes.assign(71, 0x5A);
    notes.noteOffset = 0;
    notes.decal = 0;
    notes.error = 0;
    notes.TransferDecal(rig.car(), direction);
    EXPECT_EQ(notes.error, kPakTransferFailed);
    EXPECT_EQ(notes.noteOffset, 0u);
    EXPECT_EQ(notes.noteBytes, std::vector<uint8_t>(71, 0x5A));
    EXPECT_EQ(rig.car().SnapshotData(), car);
    EXPECT_FALSE(notes.carChanged);
  }
  // In the dialog a note too short for the car is not found, and nothing changes.
  ControllerPak(rig.dir / "pak").WriteNote(std::string(kCarDecalNoteName), std::vector<uint8_t>(3, 1));
  EXPECT_EQ(rig.RunDialog(DecalNoteDirection::kLoad), kPakNoNote);
  EXPECT_EQ(rig.car().SnapshotData(), car);
}

TEST(DecalNotes, TheStoreMustHoldANewNote) {
  struct Case {
    std::vector<uint64_t> notes;  // sizes of the notes already there
    bool refusedNote;             // and a decal note the car cannot use (one page)
    int32_t code;
  };
  // 123 pages of 256 bytes: a new note needs 62 of them free (15872 bytes).
  // A decal note the car refuses is replaced: its page and its place in the
  // list of 16 count as free.
  const std::vector<Case> cases = {
      {{61 * 256}, false, 0},
      {{61 * 256 + 1}, false, kPakNoSpace},
      {{62 * 256}, false, kPakNoSpace},
      {std::vector<uint64_t>(15, 10), false, 0},
      {std::vector<uint64_t>(16, 10), false, kPakTooManyNotes},
      {{61 * 256}, true, 0},
      {std::vector<uint64_t>(15, 10), true, 0},
  };
  const std::vector<uint8_t> refused(3, 1);  // too short for the car
  for (size_t i = 0; i < cases.size(); ++i) {
    NoteRig rig;
    const ControllerPak store(rig.dir / "pak");
    for (size_t n = 0; n < cases[i].notes.size(); ++n) {
      ASSERT_TRUE(store.WriteNote("NOTE " + std::to_string(n), std::vector<uint8_t>(cases[i].notes[n], 1)));
    }
    if (cases[i].refusedNote) {
      ASSERT_TRUE(store.WriteNote(std::string(kCarDecalNoteName), refused));
    }
    EXPECT_EQ(rig.RunDialog(DecalNoteDirection::kSave), cases[i].code) << i;
    if (cases[i].code == 0) {
      ASSERT_TRUE(rig.Note().has_value()) << i;
      EXPECT_NE(*rig.Note(), refused) << i;
    } else {
      EXPECT_EQ(rig.Note(), cases[i].refusedNote ? std::optional(refused) : std::nullopt) << i;
    }
  }
}

// A decal note that is there but cannot be read (the player made it
// write-only) may be the player's only copy of their decals: a save leaves
// it as it is and says the write failed, and a load says it is damaged.
TEST(DecalNotes, ANoteThatCannotBeReadIsNeverWrittenOver) {
  NoteRig rig;
  const std::filesystem::path note = rig.dir / "pak" / kCarDecalNoteName;
  const std::vector<uint8_t> theirs(64, 7);
  ASSERT_TRUE(ControllerPak(rig.dir / "pak").WriteNote(std::string(kCarDecalNoteName), theirs));
  const std::string stored = test::ReadFile(note);
  std::filesystem::permissions(note, std::filesystem::perms::owner_write);
  {
    const test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    EXPECT_EQ(rig.RunDialog(DecalNoteDirection::kSave), kPakWriteFailed);
    EXPECT_EQ(rig.RunDialog(DecalNoteDirection::kLoad), kPakDamagedNote);
  }
  std::filesystem::permissions(note, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(test::ReadFile(note), stored);
  EXPECT_EQ(rig.Note(), theirs);
}

// How a frame of the dialog ends: the paint shop's dialog closes (its tool
// comes back) when cancelled, when it ends well, and when its error is
// confirmed with Z, A or B; car select's never closes on its own, it shows
// its error itself.
TEST(DecalNotes, RunEndsAsEachDialogNeeds) {
  struct Case {
    const char* name;
    bool fromCarSelect;
    bool haveNote;
    DecalNoteDirection direction;
    uint32_t answer;       // to the questions
    uint32_t afterwards;   // pressed in the frame the dialog ends
    int32_t error;
    bool done, closed;
  };
  constexpr DecalNoteDirection kLoad = DecalNoteDirection::kLoad, kSave = DecalNoteDirection::kSave;
  const Case cases[] = {
      {"editor save", false, false, kSave, kNoteSelect, 0, 0, true, true},
      {"editor cancels", false, false, kSave, kNoteCancel, 0, 0, true, true},
      {"editor error waits", false, false, kLoad, kNoteSelect, 0, kPakNoNote, false, false},
      {"editor error confirmed with Z", false, false, kLoad, kNoteSelect, MenuInputFlag::Z, kPakNoNote, false, true},
      {"car select loads", true, true, kLoad, 0, 0, 0, true, false},
      {"car select error stays", true, false, kLoad, 0, kNoteSelect, kPakNoNote, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteRig rig;
    if (c.haveNote) {
      ASSERT_EQ(rig.RunDialog(kSave), 0);
    }
    PadState pad{};
    DecalNoteFrame last;
    for (int frame = 0; frame < 200; ++frame) {
      const bool asks = rig.notes.state == DecalNoteState::kAsk || rig.notes.state == DecalNoteState::kConfirmOverwrite;
      pad.buttons = (rig.notes.active && asks ? c.answer : 0) | c.afterwards;
      last = rig.notes.Run(rig.car(), c.direction, c.fromCarSelect, pad, true);
      if (!rig.notes.active) break;
    }
    EXPECT_FALSE(rig.notes.active);
    EXPECT_EQ(last.error, c.error);
    EXPECT_EQ(last.done, c.done);
    EXPECT_EQ(last.closed, c.closed);
  }
}

// A save then a load at once give back the car as it was saved, and each
// load reports that the car changed.
TEST(DecalNotes, LoadingAtOnceBringsBackWhatTheDialogSaved) {
  NoteRig rig;
  // The body colours of image 10 follow image 2's, as a loaded note sets them.
  for (int c = 0; c < 2; ++c) rig.car().SetPaletteColor(10, c, rig.car().PaletteColor(2, c));
  const std::vector<uint8_t> saved = rig.car().SnapshotData();
  ASSERT_EQ(rig.RunDialog(DecalNoteDirection::kSave), 0);
  EXPECT_FALSE(rig.notes.carChanged);
  rig.car().SetPaletteColor(2, 5, 0x1235);
  std::fill_n(rig.car().Texels(4), 16, uint8_t{0x77});
  ASSERT_NE(rig.car().SnapshotData(), saved);
  EXPECT_TRUE(rig.notes.LoadDecals(rig.car()));
  EXPECT_TRUE(rig.notes.carChanged);
  EXPECT_EQ(rig.car().SnapshotData(), saved);
  // Without the note nothing loads.
  DecalNotes empty;
  EXPECT_FALSE(empty.LoadDecals(rig.car()));
}

}  // namespace
}  // namespace brackwind
