// The data screen's and the note dialog's state machines without a
// renderer or a scene: from a state, one frame's input (or a few frames of
// none) gives the next state, the scene requests and the notes read or
// written, against a note store in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/n64_mixer.h"
#include "frontend/data_screen.h"
#include "frontend/menu_context.h"
#include "frontend/note_dialog.h"
#include "frontend/race_flow.h"
#include "render/game_text.h"
#include "sdl/settings.h"
#include "support/log_capture.h"
#include "support/menu_pack_fixture.h"
#include "support/permission_bits.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// What the note store holds before the step: room for exactly two pages or
// one page is room for a new season note or a new options note.
enum class Store { kEmpty, kSeason, kBadSeason, kOptions, kFull, kTwoPagesFree, kOnePageFree, kNone };

// The pack fixture's menu table, read once.
const MenuTable& FixtureTable() {
  // The lambda runs on the first call and its result is kept for the rest of the program, so the
  // pack fixture is parsed once however many contexts are built. A failed read is reported in
  // whichever test asks first; later tests get the same empty table without a second report.
  static const MenuTable table = [] {
    test::TempDir dir{"note-screens-table"};
    auto read = ReadMenuTable(test::MakeMenuPackFixture().menus.dump(), dir.path(), false);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda must
    // return a table. The same limit applies to the checks in the constructor below.
    EXPECT_TRUE(read) << read.error();
    return read ? *read : MenuTable{};
  }();
  return table;
}

// A context with the pack's tables and a note store of its own.
struct NoteContext {
  // Members are destroyed in reverse order, so the folder has to stay first: it outlives the
  // context and the note store that works inside it. The settings likewise come before the
  // context, which holds a pointer to them.
  test::TempDir dir{"note-screens"};
  GameConfig settings;
  MenuContext context{nullptr};

  // Fills the context as the menus would find it and puts the store into the asked-for starting
  // state. The context keeps the address of this object's own settings member, so a NoteContext
  // must stay where it was built; a copy or a move would leave that pointer on the old object.
  explicit NoteContext(Store store) {
    const MenuTable& table = FixtureTable();
    context.cars = table.cars;
    context.seasons = table.seasons;
    context.weatherNames = table.weathers;
    context.settings = &settings;
    context.settingsPath = dir / "config" / "settings.ini";
    // Leaves the pak empty, which stands for having no store at all, as opposed to kEmpty, which
    // has a store without notes.
    if (store == Store::kNone) return;
    context.pak.emplace(MakeGameNoteStore(dir / "data", dir / "config" / "controller-pak"));
    SeasonData season;
    // A mark to recognise the stored season by. The menus' own season has 0 here, so a later 9 can
    // only have come from the note, and a 0 in the note shows that it was overwritten.
    season.points[0] = 9;
    switch (store) {
      case Store::kSeason: EXPECT_TRUE(WriteSeasonNote(context, season)); break;
      case Store::kBadSeason:
        // The note has the full length of a season note, so its size does not give the damage
        // away; the bytes themselves have to be refused. The cases below expect that refusal to be
        // told as kNotFound.
        EXPECT_TRUE(context.pak->WriteNote(kSeasonNoteName, std::vector<uint8_t>(kSeasonNoteBytes, 0xFF)));
        break;
      case Store::kOptions:
        // The note is written with level 3 and the context is then put back to 10, so that loading
        // the note makes a visible change from 10 to 3.
        context.bgmLevel = 3;
        EXPECT_TRUE(WriteOptionsNote(context, 0));
        context.bgmLevel = 10;
        break;
      case Store::kFull: FillStore(0); break;
      case Store::kTwoPagesFree: FillStore(2); break;
      case Store::kOnePageFree: FillStore(1); break;
      // Only kEmpty gets here, since kNone has already returned; the new store is left as it is.
      default: break;
    }
  }

  // Also answers false without a store, so a case with Store::kNone can ask without touching an
  // empty pak.
  bool Has(std::string_view note) const { return context.pak && context.pak->ReadNote(note).has_value(); }

  // Filler notes until exactly `pages` pages are left.
  void FillStore(uint64_t pages) {
    // The space to leave in bytes: 0 for a full store, two page sizes for kTwoPagesFree.
    const uint64_t left = pages * kPakPageSize;
    // The free space is asked for again on each turn, so the loop need not know what a note really
    // takes from the store. If the store cannot tell its free space, the empty result compares as
    // less than any number, the loop ends, and the check after it fails. The counter gives each
    // filler a name of its own, so that one does not replace another.
    for (int i = 0; context.pak->FreeBytes() > left; ++i) {
      const uint64_t room = *context.pak->FreeBytes() - left;
      // Large fillers first, then one that fits what remains: with 20000 bytes to use up the note
      // gets 8192, with 3616 it gets 3616.
      const size_t size = room > 8192 ? 8192 : static_cast<size_t>(room);
      EXPECT_TRUE(context.pak->WriteNote("FILLER " + std::to_string(i), std::vector<uint8_t>(size, 1)));
    }
    // The cases on exact room mean nothing if the fillers stop short or take too much, so the
    // space left is checked to the byte.
    EXPECT_EQ(context.pak->FreeBytes(), left);
  }
};

// The order of the arguments is select, back, up, down, and the constants below pass them by
// position; a new button belongs at the end.
PlayerMenuButtons Pressed(bool select, bool back = false, bool up = false, bool down = false) {
  PlayerMenuButtons b;
  b.select = select;
  b.back = back;
  b.up = up;
  b.down = down;
  return b;
}
const PlayerMenuButtons kNothing{};
const PlayerMenuButtons kSelect = Pressed(true);
const PlayerMenuButtons kBack = Pressed(false, true);
const PlayerMenuButtons kUp = Pressed(false, false, true);
const PlayerMenuButtons kDown = Pressed(false, false, false, true);

// The defaults describe a scene at rest: nothing pressed, the wipe and the music fade over, and
// one menu step of time per frame, so that a case's frame count is also its count of menu steps.
// Cases name only the leading fields they change: {kDown} sets the buttons alone, {kNothing,
// false} holds the wipe.
struct FrameInput {
  PlayerMenuButtons buttons;
  bool transitionDone = true;
  bool musicFadeDone = true;
  float seconds = kMenuStepSeconds;
};

// `steps` frames of the same input through a step; the last frame's
// requests to the scene.
template <typename StepFn>
SceneRequests RunFrames(const FrameInput& frame, int steps, StepFn step) {
  // With 0 steps the screen is not stepped at all and the requests stay at their defaults; a
  // message case uses this to look at a state just as it was built.
  SceneRequests requests;
  for (int i = 0; i < steps; ++i) {
    // Cleared before each frame, so a request made on an earlier frame does not show in the
    // result. A case that checks a fade therefore has to end on the very frame that asks for it.
    // The buttons, in contrast, stay the same on each frame: a select given for two steps is seen
    // by both states it passes through.
    requests = {};
    step(ScreenStepInput{frame.buttons, frame.seconds, frame.transitionDone, frame.musicFadeDone, 0}, requests);
  }
  return requests;
}

// What a case expects of its note store after the steps.
struct NoteCheck {
  // With only a name given the note must exist after the steps; with false it must not, which
  // shows that a refused save left nothing behind.
  std::string_view name;
  bool present = true;
};

using Entry = MenuContext::DataEntry;
using DS = DataScreenState;

// One row of the table: the screen is built directly in `from`, not walked there, so a case tests
// its own transition without depending on the ones before it. The fields are filled by position,
// so a new one in the middle shifts the values of every case.
struct DataCase {
  const char* what;
  Entry entry;
  DS from;
  // The rows come in pairs, the load before the save: 0 and 1 for the season, 2 and 3 for the
  // ghost, 4 and 5 for the options.
  int32_t row;
  Store store;
  FrameInput input;
  // Each state takes at least one frame, so the count decides how far a case gets. A new season in
  // an empty store is at kCheckRoom after one step from kReadNote and at kShowDone after three; a
  // full store already ends it at the second.
  int steps;  // frames with the input
  DS to;
  int32_t rowAfter;
  NoteError error;
  // Empty means that the last frame asked for no fade, which differs from asking for 0. A chosen
  // row asks for 0; going back to the rows and starting the exit wipe ask for 1.
  std::optional<float> fade;  // the last frame's request
  bool leave;
  // An empty list checks nothing about the store.
  std::vector<NoteCheck> notes;
};

// Covers waiting, reading, writing and dismissing. The same press leads to different places by
// entry: from the menu an answered message goes back to the rows, while after a race it leaves the
// screen. Only a stored season is asked about before it is overwritten; stored options go straight
// to kWriteNote.
TEST(DataScreenSteps, TransitionsAndNotes) {
  const FrameInput none{};
  const FrameInput select{kSelect};
  const FrameInput back{kBack};
  const FrameInput wiping{kNothing, false};
  // The wipe is over but the music is not. Ten such frames must stay in kFading, although five
  // frames with the music faded are enough to go on, so the count may not start before the fade is
  // done.
  const FrameInput musicFading{kNothing, true, false};
  const std::vector<DataCase> cases = {
      {"the entry wipe holds the rows", Entry::kMenu, DS::kEntering, 0, Store::kEmpty, wiping, 1, DS::kEntering, 0,
       NoteError::kNone, std::nullopt, false, {}},
      {"the wipe done: the rows take input", Entry::kMenu, DS::kEntering, 0, Store::kEmpty, none, 1, DS::kMenu, 0,
       NoteError::kNone, std::nullopt, false, {}},
      {"down moves the row", Entry::kMenu, DS::kMenu, 0, Store::kEmpty, {kDown}, 1, DS::kMenu, 1, NoteError::kNone,
       std::nullopt, false, {}},
      {"up from the first row wraps to the last", Entry::kMenu, DS::kMenu, 0, Store::kEmpty, {kUp}, 1, DS::kMenu, 5,
       NoteError::kNone, std::nullopt, false, {}},
      {"the question has one row", Entry::kSeasonQuestion, DS::kMenu, 1, Store::kEmpty, {kDown}, 1, DS::kMenu, 1,
       NoteError::kNone, std::nullopt, false, {}},
      {"select chooses the row", Entry::kMenu, DS::kMenu, 2, Store::kEmpty, select, 1, DS::kChosen, 2,
       NoteError::kNone, std::nullopt, false, {}},
      {"back leaves", Entry::kMenu, DS::kMenu, 2, Store::kEmpty, back, 1, DS::kLeave, 2, NoteError::kNone,
       std::nullopt, false, {}},
      {"a chosen row fades out", Entry::kMenu, DS::kChosen, 2, Store::kEmpty, none, 1, DS::kFading, 2,
       NoteError::kNone, 0.0f, false, {}},
      {"the note waits for the music", Entry::kMenu, DS::kFading, 0, Store::kEmpty, musicFading, 10, DS::kFading, 0,
       NoteError::kNone, std::nullopt, false, {}},
      {"four steps after the fade are too few", Entry::kMenu, DS::kFading, 0, Store::kEmpty, none, 4, DS::kFading, 0,
       NoteError::kNone, std::nullopt, false, {}},
      {"five steps after the fade read the note", Entry::kMenu, DS::kFading, 0, Store::kEmpty, none, 5, DS::kReadNote,
       0, NoteError::kNone, std::nullopt, false, {}},
      {"loading a missing note fails", Entry::kMenu, DS::kReadNote, 0, Store::kEmpty, none, 1, DS::kShowError, 0,
       NoteError::kNotFound, std::nullopt, false, {}},
      {"a stored note is taken", Entry::kMenu, DS::kReadNote, 0, Store::kSeason, none, 1, DS::kApplyNote, 0,
       NoteError::kNone, std::nullopt, false, {}},
      {"a season loaded leaves for its race", Entry::kMenu, DS::kReadNote, 0, Store::kSeason, none, 2, DS::kLeave, 0,
       NoteError::kNone, std::nullopt, false, {}},
      {"a damaged season is refused", Entry::kMenu, DS::kReadNote, 0, Store::kBadSeason, none, 2, DS::kShowError, 0,
       NoteError::kNotFound, std::nullopt, false, {}},
      {"options loaded are shown as done", Entry::kMenu, DS::kReadNote, 4, Store::kOptions, none, 2, DS::kShowDone, 4,
       NoteError::kNone, std::nullopt, false, {}},
      {"saving over a stored season asks", Entry::kMenu, DS::kReadNote, 1, Store::kSeason, none, 1,
       DS::kConfirmOverwrite, 1, NoteError::kNone, std::nullopt, false, {}},
      {"saving over stored options does not ask", Entry::kMenu, DS::kReadNote, 5, Store::kOptions, none, 1,
       DS::kWriteNote, 5, NoteError::kNone, std::nullopt, false, {}},
      {"saving anew looks for room", Entry::kMenu, DS::kReadNote, 1, Store::kEmpty, none, 1, DS::kCheckRoom, 1,
       NoteError::kNone, std::nullopt, false, {}},
      {"a full store refuses a new season", Entry::kMenu, DS::kReadNote, 1, Store::kFull, none, 2, DS::kShowError, 1,
       NoteError::kStoreFull, std::nullopt, false, {{kSeasonNoteName, false}}},
      {"room: the season is written", Entry::kMenu, DS::kReadNote, 1, Store::kEmpty, none, 3, DS::kShowDone, 1,
       NoteError::kNone, std::nullopt, false, {{kSeasonNoteName}}},
      {"exactly two free pages hold a season", Entry::kMenu, DS::kReadNote, 1, Store::kTwoPagesFree, none, 3,
       DS::kShowDone, 1, NoteError::kNone, std::nullopt, false, {{kSeasonNoteName}}},
      {"one free page does not", Entry::kMenu, DS::kReadNote, 1, Store::kOnePageFree, none, 2, DS::kShowError, 1,
       NoteError::kStoreFull, std::nullopt, false, {{kSeasonNoteName, false}}},
      {"exactly one free page holds the options", Entry::kMenu, DS::kReadNote, 5, Store::kOnePageFree, none, 3,
       DS::kShowDone, 5, NoteError::kNone, std::nullopt, false, {{kOptionsNoteName}}},
      {"a confirmed overwrite writes", Entry::kMenu, DS::kConfirmOverwrite, 1, Store::kSeason, select, 2, DS::kShowDone,
       1, NoteError::kNone, std::nullopt, false, {}},
      {"no overwrite: back to the rows", Entry::kMenu, DS::kConfirmOverwrite, 1, Store::kSeason, back, 1, DS::kMenu, 1,
       NoteError::kNone, 1.0f, false, {}},
      {"no overwrite after a race: out", Entry::kSeasonQuestion, DS::kConfirmOverwrite, 1, Store::kSeason, back, 1,
       DS::kLeave, 1, NoteError::kNone, std::nullopt, false, {}},
      {"no ghost to save", Entry::kMenu, DS::kWriteNote, 3, Store::kEmpty, none, 1, DS::kShowError, 3,
       NoteError::kNoGhost, std::nullopt, false, {{kGhostNoteName, false}}},
      {"the options are written", Entry::kMenu, DS::kWriteNote, 5, Store::kEmpty, none, 1, DS::kShowDone, 5,
       NoteError::kNone, std::nullopt, false, {{kOptionsNoteName}}},
      {"an error waits for a press", Entry::kMenu, DS::kShowError, 0, Store::kEmpty, none, 3, DS::kShowError, 0,
       NoteError::kNone, std::nullopt, false, {}},
      {"a press after an error: the rows again", Entry::kMenu, DS::kShowError, 0, Store::kEmpty, back, 1, DS::kMenu, 0,
       NoteError::kNone, 1.0f, false, {}},
      {"done after a race: out", Entry::kGhostQuestion, DS::kShowDone, 3, Store::kEmpty, select, 1, DS::kLeave, 3,
       NoteError::kNone, std::nullopt, false, {}},
      {"leaving starts the exit wipe", Entry::kMenu, DS::kLeave, 0, Store::kEmpty, none, 1, DS::kLeaving, 0,
       NoteError::kNone, 1.0f, true, {}},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder and store for each case, so no note written by one case can be found by the
    // next.
    NoteContext notes(c.store);
    DataScreen screen(c.entry, c.from, c.row);
    const SceneRequests requests = RunFrames(c.input, c.steps, [&](const ScreenStepInput& input, SceneRequests& r) {
      screen.Step(notes.context, input, r);
    });
    EXPECT_EQ(screen.State(), c.to);
    EXPECT_EQ(screen.Row(), c.rowAfter);
    EXPECT_EQ(screen.Error(), c.error);
    // Compares two optionals, so a case with std::nullopt fails if any fade was asked for, even
    // one to 0.
    EXPECT_EQ(requests.fadeTo, c.fade);
    EXPECT_EQ(requests.startLeave, c.leave);
    for (const NoteCheck& note : c.notes) EXPECT_EQ(notes.Has(note.name), note.present) << note.name;
  }
}

// The message the player reads after each outcome, as its game-text key.
TEST(DataScreenSteps, TheMessageShown) {
  // No input or end state here: the frames are neutral, and the step count alone brings the screen
  // to the state whose message is checked. The save cases take three steps, the refusals for lack
  // of room two, as in the table above.
  struct Case {
    const char* what;
    Entry entry;
    DS from;
    int32_t row;
    Store store;
    int steps;
    std::string_view key;
  };
  for (const Case& c : {
           Case{"the rows", Entry::kMenu, DS::kMenu, 1, Store::kEmpty, 1, ""},
           Case{"the season saved", Entry::kMenu, DS::kReadNote, 1, Store::kEmpty, 3, "n64.saveLoad.seasonSaved"},
           Case{"and after a race", Entry::kSeasonQuestion, DS::kReadNote, 1, Store::kEmpty, 3,
                "n64.saveLoad.seasonSaved"},
           Case{"the ghost saved", Entry::kGhostQuestion, DS::kShowDone, 3, Store::kEmpty, 0,
                "n64.saveLoad.ghostCarSaved"},
           Case{"the options saved", Entry::kMenu, DS::kReadNote, 5, Store::kEmpty, 3, "n64.saveLoad.optionsSaved"},
           Case{"the options loaded", Entry::kMenu, DS::kReadNote, 4, Store::kOptions, 2,
                "n64.saveLoad.optionsLoaded"},
           Case{"overwrite the season?", Entry::kMenu, DS::kReadNote, 1, Store::kSeason, 1,
                "n64.saveLoad.confirmOverwrite"},
           Case{"no season to load", Entry::kMenu, DS::kReadNote, 0, Store::kEmpty, 1,
                "sdl.saveLoad.saveFolderDataNotFound"},
           Case{"no room for the season", Entry::kMenu, DS::kReadNote, 1, Store::kFull, 2,
                "sdl.saveLoad.seasonPagesFull"},
           Case{"no room for the ghost", Entry::kMenu, DS::kReadNote, 3, Store::kFull, 2,
                "sdl.saveLoad.ghostCarPagesFull"},
           Case{"no room for the options", Entry::kMenu, DS::kReadNote, 5, Store::kFull, 2,
                "sdl.saveLoad.optionsPagesFull"},
       }) {
    SCOPED_TRACE(c.what);
    NoteContext notes(c.store);
    // A ghost is kept, so that saving one gets as far as the store.
    notes.context.ghostData = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    // Ten bytes are two more than the bare header of 8. That is enough to count as a ghost; with 8
    // the save would end at the message about having none, before the store is asked for room.
    notes.context.ghostLength = 10;
    DataScreen screen(c.entry, c.from, c.row);
    // The ghost-saved case passes 0 steps: its message follows from the state and the row alone,
    // without a note being written.
    RunFrames({}, c.steps, [&](const ScreenStepInput& input, SceneRequests& r) { screen.Step(notes.context, input, r); });
    EXPECT_EQ(screen.MessageKey(), c.key);
  }
}

// Everything under a folder: each path and its bytes.
std::vector<std::pair<std::string, std::string>> NoteFolderSnapshot(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> contents;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Folders are listed too, with empty contents, so that even a newly made empty folder makes
    // two snapshots differ.
    contents.emplace_back(entry.path().string(), entry.is_regular_file() ? test::ReadFile(entry.path()) : "");
  }
  // The order in which a directory is walked is unspecified; sorted, two snapshots of the same
  // tree compare equal.
  std::sort(contents.begin(), contents.end());
  return contents;
}

// With no ghost kept (none driven or loaded in this run, or reset to its
// bare 8-byte header), saving one says so before any overwrite question,
// also over a ghost note of an earlier run, and leaves the folder as it was.
TEST(DataScreenSteps, NoGhostToSaveIsToldFirstAndTouchesNothing) {
  // Four runs: with and without an earlier note, each with length 0 and 8.
  for (const bool earlierNote : {false, true}) {
    for (const int32_t length : {0, 8}) {
      SCOPED_TRACE(std::string(earlierNote ? "a note of an earlier run, " : "no note, ") + "length " +
                   std::to_string(length));
      NoteContext notes(Store::kEmpty);
      MenuContext& context = notes.context;
      // A player of an earlier run may also have an import from before this
      // message: a text table without its key.
      std::unique_ptr<GameText> olderTexts;
      if (earlierNote) {
        // The table holds one other message only, so looking up the ghost message in it finds
        // nothing and the fallback text is put to the test. The owner is declared outside this
        // block because the table must still be loaded when the message is read further down.
        test::WriteFile(notes.dir / "pack" / "strings" / "en-us.json", R"({"n64.saveLoad.optionsSaved": "SAVED"})");
        olderTexts = GameText::Load(PackTreeRoot(notes.dir / "pack"), "en-us");
        ASSERT_EQ(GetGameText(), olderTexts.get());
        // A real ghost is kept just long enough to write its note; the length is then set back,
        // which leaves the state of a new run that finds an old note.
        context.ghostData = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
        context.ghostLength = 10;
        ASSERT_EQ(WriteGhostNote(context), NoteError::kNone);
        ASSERT_TRUE(ReadSavedNote(context, kGhostNoteName));
      }
      // Taken after the earlier note and the text file are in place, so only what the screen and
      // the direct write do can make a difference.
      const auto before = NoteFolderSnapshot(notes.dir.path());
      // In the run with an earlier note and length 8 the data still has its ten bytes. The save
      // must be refused all the same, so it is the length that decides, not the size of the data.
      context.ghostLength = length;
      if (length == 0) context.ghostData.clear();
      DataScreen screen(Entry::kMenu, DS::kReadNote, 3);
      SceneRequests requests;
      screen.Step(context, {}, requests);
      EXPECT_EQ(screen.State(), DS::kShowError);
      EXPECT_EQ(screen.Error(), NoteError::kNoGhost);
      EXPECT_EQ(screen.MessageKey(), "sdl.saveLoad.noGhostCar");
      // Without the import's table (or one from before this message) the
      // program's own words are shown, not the key.
      EXPECT_EQ(screen.MessageText(), "NO GHOST CAR\nTO SAVE YET.");
      // The write refuses on its own as well, so a caller that does not come through the screen
      // cannot put a bare header over an earlier ghost.
      EXPECT_EQ(WriteGhostNote(context), NoteError::kNoGhost);
      EXPECT_EQ(NoteFolderSnapshot(notes.dir.path()), before);
    }
  }
}

// A load of a note that is there but cannot be read says so, on screen
// and in the log, rather than that there is none; the note stays.
TEST(DataScreenSteps, ALoadOfANoteThatCannotBeReadSaysSo) {
  // The three load rows.
  for (const int32_t row : {0, 2, 4}) {
    SCOPED_TRACE(row);
    NoteContext notes(Store::kEmpty);
    MenuContext& context = notes.context;
    const std::string_view name = row == 0 ? kSeasonNoteName : row == 2 ? kGhostNoteName : kOptionsNoteName;
    const fs::path path = context.pak->DirectoryFor(name) / name;
    // Any bytes will do, since the load has to fail at reading the file, before its contents
    // matter.
    ASSERT_TRUE(WriteSaveContainer(path, std::vector<uint8_t>(16, 1)));
    fs::permissions(path, fs::perms::none);
    test::LogCapture log;
    DataScreen screen(Entry::kMenu, DS::kReadNote, row);
    {
      // Permission bits do not stop a privileged user such as root, so the step runs inside the
      // hold, and the test ends here if the hold is not active. The block keeps it to this one
      // step.
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active());
      SceneRequests requests;
      screen.Step(context, {}, requests);
    }
    // Given back before the final check, which has to read the file itself.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(screen.State(), DS::kShowError);
    EXPECT_EQ(screen.Error(), NoteError::kUnreadable);
    EXPECT_EQ(screen.MessageText(), "SAVED DATA IN THE SAVE\nFOLDER CANNOT BE READ.");
    // Exactly one line for one load, naming the note, its folder and the system's reason.
    EXPECT_EQ(log.Count("The note " + std::string(name) + " in " + path.parent_path().string() +
                        " cannot be read: Permission denied."),
              1u);
    // The same 16 bytes are still there: a failed load neither removes nor rewrites the note.
    EXPECT_EQ(ReadSaveContainer(path, kNoteSizeLimit, false), std::vector<uint8_t>(16, 1));
  }
}

TEST(DataScreenSteps, WhatALoadTakesAndWhereTheScreenGoesNext) {
  // A stored season is taken into both players' data and starts its race.
  {
    NoteContext notes(Store::kSeason);
    DataScreen screen(Entry::kMenu, DS::kReadNote, 0);
    SceneRequests requests;
    // The first step reads the note and goes to kApplyNote, the second takes it and goes to
    // kLeave. Only then does Leave know that a season was loaded and choose the track menu in
    // championship mode.
    screen.Step(notes.context, {}, requests);
    screen.Step(notes.context, {}, requests);
    ASSERT_EQ(screen.State(), DS::kLeave);
    EXPECT_EQ(notes.context.season1.points[0], 9);
    EXPECT_EQ(notes.context.season2.points[0], 9);
    screen.Leave(notes.context);
    EXPECT_FALSE(screen.Entered());
    EXPECT_EQ(notes.context.CurrentScreen(), MenuScreen::kTrackMenu);
    EXPECT_EQ(notes.context.mode, MenuContext::kChampionship);
  }
  // A confirmed overwrite replaces the stored season with the menus' own.
  {
    NoteContext notes(Store::kSeason);
    DataScreen screen(Entry::kMenu, DS::kConfirmOverwrite, 1);
    SceneRequests requests;
    // Select confirms on this frame and the note is written on the next. The second frame has no
    // button, so the press cannot also dismiss the message.
    screen.Step(notes.context, {kSelect}, requests);
    screen.Step(notes.context, {}, requests);
    const auto stored = ReadSavedNote(notes.context, kSeasonNoteName);
    ASSERT_TRUE(stored);
    SeasonData read;
    DecodeSeasonNote(*stored, read);
    // 0 comes from the context's untouched season; the stored one had 9.
    EXPECT_EQ(read.points[0], 0);
  }
  // Options: the levels come from the note.
  {
    NoteContext notes(Store::kOptions);
    DataScreen screen(Entry::kMenu, DS::kReadNote, 4);
    SceneRequests requests;
    screen.Step(notes.context, {}, requests);
    screen.Step(notes.context, {}, requests);
    EXPECT_EQ(notes.context.bgmLevel, 3);
  }
  // A question after a race that saved nothing goes back where the race
  // came from.
  for (const auto& [entry, next] : {std::pair{Entry::kSeasonQuestion, MenuScreen::kTrackMenu},
                                    std::pair{Entry::kGhostQuestion, MenuScreen::kMainMenu},
                                    std::pair{Entry::kMenu, MenuScreen::kMainMenu}}) {
    // The row is 1 in all three, so the entry alone decides the next screen. Entered from the menu
    // it is the main menu, unlike after a loaded season, which goes to the track menu from the
    // same entry.
    NoteContext notes(Store::kEmpty);
    DataScreen screen(entry, DS::kLeaving, 1);
    screen.Leave(notes.context);
    EXPECT_EQ(notes.context.CurrentScreen(), next);
  }
  // A fresh entry starts on the entry's row with no error.
  DataScreen screen(Entry::kMenu, DS::kShowError, 4);
  for (const auto& [entry, row] :
       {std::pair{Entry::kMenu, 0}, std::pair{Entry::kSeasonQuestion, 1}, std::pair{Entry::kGhostQuestion, 3}}) {
    // The same screen is entered three times, first from an error on row 4, so whatever Enter
    // failed to reset would show. The questions start on the save rows, 1 for the season and 3 for
    // the ghost.
    screen.Enter(entry);
    EXPECT_EQ(screen.State(), DS::kEntering);
    EXPECT_EQ(screen.Row(), row);
    EXPECT_EQ(screen.Error(), NoteError::kNone);
  }
}

using ND = NoteDialogState;
using Kind = NoteDialogKind;

// Like the data screen's cases, but what to load or save is the kind, handed over with each step,
// in place of an entry and a row. There is no leave request either: the dialog is over when its
// state is kClosed.
struct DialogCase {
  const char* what;
  Kind kind;
  ND from;
  Store store;
  FrameInput input;
  int steps;
  ND to;
  NoteDialogError error;
  std::optional<float> fade;
  std::vector<NoteCheck> notes;
};

// The dialog differs from the data screen in its timing and its endings: four steps after the fade
// instead of five, and a loaded season closes without a message, while loaded options show one.
// Options saved over their own note are done in two steps, saved anew in three, because only a new
// note passes through kCheckRoom.
TEST(NoteDialogSteps, TransitionsAndNotes) {
  const FrameInput none{};
  const FrameInput select{kSelect};
  const FrameInput musicFading{kNothing, true, false};
  const std::vector<DialogCase> cases = {
      {"the dialog fades out first", Kind::kLoadSeason, ND::kFadeOut, Store::kEmpty, none, 1, ND::kFading,
       NoteDialogError::kNone, 0.0f, {}},
      {"it waits for the music", Kind::kLoadSeason, ND::kFading, Store::kEmpty, musicFading, 8, ND::kFading,
       NoteDialogError::kNone, std::nullopt, {}},
      {"three steps are too few", Kind::kLoadSeason, ND::kFading, Store::kEmpty, none, 3, ND::kFading,
       NoteDialogError::kNone, std::nullopt, {}},
      {"four steps read the note", Kind::kLoadSeason, ND::kFading, Store::kEmpty, none, 4, ND::kReadNote,
       NoteDialogError::kNone, std::nullopt, {}},
      {"no season to load", Kind::kLoadSeason, ND::kReadNote, Store::kEmpty, none, 1, ND::kShowError,
       NoteDialogError::kNotFound, std::nullopt, {}},
      {"a season loads and closes at once", Kind::kLoadSeason, ND::kReadNote, Store::kSeason, none, 2, ND::kClosed,
       NoteDialogError::kNone, std::nullopt, {}},
      {"a damaged season is refused", Kind::kLoadSeason, ND::kReadNote, Store::kBadSeason, none, 2, ND::kShowError,
       NoteDialogError::kNotFound, std::nullopt, {}},
      {"no ghost to load", Kind::kLoadGhost, ND::kReadNote, Store::kSeason, none, 1, ND::kShowError,
       NoteDialogError::kNotFound, std::nullopt, {}},
      {"options loaded are shown", Kind::kLoadOptions, ND::kReadNote, Store::kOptions, none, 2, ND::kShowDone,
       NoteDialogError::kNone, std::nullopt, {}},
      {"options saved over their note", Kind::kSaveOptions, ND::kReadNote, Store::kOptions, none, 2, ND::kShowDone,
       NoteDialogError::kNone, std::nullopt, {{kOptionsNoteName}}},
      {"options saved anew", Kind::kSaveOptions, ND::kReadNote, Store::kEmpty, none, 3, ND::kShowDone,
       NoteDialogError::kNone, std::nullopt, {{kOptionsNoteName}}},
      {"a full store keeps no options", Kind::kSaveOptions, ND::kReadNote, Store::kFull, none, 2, ND::kShowError,
       NoteDialogError::kStoreFull, std::nullopt, {{kOptionsNoteName, false}}},
      {"exactly one free page holds them", Kind::kSaveOptions, ND::kReadNote, Store::kOnePageFree, none, 3,
       ND::kShowDone, NoteDialogError::kNone, std::nullopt, {{kOptionsNoteName}}},
      {"without a store nothing is written", Kind::kSaveOptions, ND::kCheckRoom, Store::kNone, none, 1,
       ND::kShowError, NoteDialogError::kWriteFailed, std::nullopt, {}},
      {"an error waits for a press", Kind::kLoadSeason, ND::kShowError, Store::kEmpty, none, 3, ND::kShowError,
       NoteDialogError::kNone, std::nullopt, {}},
      {"a press closes an error", Kind::kLoadSeason, ND::kShowError, Store::kEmpty, select, 1, ND::kClosed,
       NoteDialogError::kNone, std::nullopt, {}},
      {"a press closes a message", Kind::kSaveOptions, ND::kShowDone, Store::kEmpty, select, 1, ND::kClosed,
       NoteDialogError::kNone, std::nullopt, {}},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.what);
    NoteContext notes(c.store);
    NoteDialog dialog(c.from);
    const SceneRequests requests = RunFrames(c.input, c.steps, [&](const ScreenStepInput& input, SceneRequests& r) {
      dialog.Step(notes.context, c.kind, input, r);
    });
    EXPECT_EQ(dialog.State(), c.to);
    EXPECT_EQ(dialog.Error(), c.error);
    EXPECT_EQ(requests.fadeTo, c.fade);
    for (const NoteCheck& note : c.notes) EXPECT_EQ(notes.Has(note.name), note.present) << note.name;
  }
}

// Loaded options are heard at once: by the time their message is closed,
// the mixer plays at the loaded music level, from the data screen and from
// the options screen's dialog alike.
TEST(NoteScreensVolumes, LoadedOptionsReachTheMixer) {
  // The mixer's volumes for levels 10 and 3, written out as numbers so that the test does not
  // depend on the conversion it checks.
  constexpr uint8_t kLevel10Music = 48;
  constexpr uint8_t kLevel3Music = 14;
  // Neither the context nor the screens are handed this mixer, so the test relies on their finding
  // it once it has been created; it has to exist before the first step.
  N64MixerOwner mixer = CreateN64Mixer();
  for (const bool dialog : {false, true}) {
    SCOPED_TRACE(dialog ? "the dialog" : "the data screen");
    NoteContext notes(Store::kOptions);  // level 3 stored, 10 in use
    // Set again for each pass; otherwise the 14 left by the data screen would let the dialog's
    // pass succeed without doing anything.
    mixer->state.musicVolume = kLevel10Music;
    const FrameInput select{kSelect};
    if (dialog) {
      NoteDialog screen(ND::kReadNote);
      auto step = [&](const ScreenStepInput& input, SceneRequests& r) {
        screen.Step(notes.context, Kind::kLoadOptions, input, r);
      };
      // Two frames without a button read and apply the note. The press comes separately, so that
      // it closes the message and nothing else.
      RunFrames({}, 2, step);
      ASSERT_EQ(screen.State(), ND::kShowDone);
      RunFrames(select, 1, step);
      EXPECT_EQ(screen.State(), ND::kClosed);
    } else {
      DataScreen screen(Entry::kMenu, DS::kReadNote, 4);
      auto step = [&](const ScreenStepInput& input, SceneRequests& r) { screen.Step(notes.context, input, r); };
      RunFrames({}, 2, step);
      ASSERT_EQ(screen.State(), DS::kShowDone);
      RunFrames(select, 1, step);
      // The data screen returns to its rows where the dialog closes; the volume below has to be
      // right in both.
      EXPECT_EQ(screen.State(), DS::kMenu);
    }
    EXPECT_EQ(notes.context.bgmLevel, 3);
    EXPECT_EQ(mixer->state.musicVolume, kLevel3Music);
  }
  // The owner is given up only after both passes, when the contexts and screens that used the
  // mixer are gone.
  DestroyN64Mixer(std::move(mixer));
}

}  // namespace
}  // namespace brackwind
