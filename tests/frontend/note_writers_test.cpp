// Every writer of the note store against every kind of thing that can be
// under its note's name: each save, as the player starts it, follows the
// one rule of the store. A note that is there but cannot be read is never
// written over and the writer reports its own error; a note this pack
// refuses, or a damaged one, is kept beside the new one. The export names
// every note it cannot read.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "decals/decal_notes.h"
#include "engine/ghost_console.h"
#include "frontend/car_select.h"
#include "frontend/data_screen.h"
#include "frontend/menu_context.h"
#include "frontend/note_dialog.h"
#include "frontend/race_flow.h"
#include "menuscene/menu_layer.h"
#include "sdl/controller_pak.h"
#include "sdl/ghost_pair.h"
#include "sdl/settings.h"
#include "support/decal_car_fixture.h"
#include "support/file_steps.h"
#include "support/log_capture.h"
#include "support/menu_pack_fixture.h"
#include "support/pak_fixture.h"
#include "support/permission_bits.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {
// Named, so that a batch of test files compiled as one keeps these apart.
namespace note_writers {

namespace fs = std::filesystem;

// The program pairs a ghost's note with its frames by this check, installed
// at its start; so do these tests.
class PairCheckEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetCompanionCheck(GhostFramesBelongTo); }
};
[[maybe_unused]] ::testing::Environment* const kPairCheck =
    ::testing::AddGlobalTestEnvironment(new PairCheckEnvironment);

// What is under the note's name before the save.
enum class Stored {
  kMissing,
  kUnreadable,  // a note the player made write-only
  kFifo,
  kDanglingLink,
  kForbiddenLink,     // a link into a folder this user may not enter
  kSelfLink,          // a link that leads to itself
  kRefused,           // a good note this pack's check refuses (another pack's)
  kForeignGhost,      // a ghost note that decodes, of a car this pack lacks
  kGood,              // the writer's own note, saved before
  kGoodReadOnly,      // that, made read-only
  kDamaged,           // a container whose digest fails
  kDamagedReadOnly,   // that, made read-only
  kDamagedNoKeeping,  // a damaged one, with every name a kept-aside copy could take taken
  kReadOnlyFolder,    // nothing, in a folder where nothing can be made
};

const std::vector<uint8_t> kOldPayload = {9, 8, 7, 6, 5};
const std::vector<uint8_t> kRefusedPayload = {1, 1, 1};  // no writer's check takes three bytes

// A ghost note that decodes, of car 31: no pack of these tests has one.
std::vector<uint8_t> ForeignGhostNote() {
  const std::vector<uint8_t> recording = {0, 31, 0, 0, 0, 0, 0, 0, 1, 2};
  return *EncodeConsoleGhost(recording);
}

std::vector<uint8_t> DamagedContainer() {
  std::vector<uint8_t> file = *BuildSaveContainer(kOldPayload);
  file.back() ^= 0x40;
  return file;
}

void WriteBytes(const fs::path& path, std::span<const uint8_t> bytes) {
  test::WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Place(Stored stored, const fs::path& path) {
  fs::create_directories(path.parent_path());
  switch (stored) {
    case Stored::kMissing: break;
    case Stored::kUnreadable:
      ASSERT_TRUE(WriteSaveContainer(path, kOldPayload));
      fs::permissions(path, fs::perms::owner_write);
      break;
    case Stored::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Stored::kDanglingLink: fs::create_symlink(path.parent_path() / "nowhere", path); break;
    case Stored::kForbiddenLink: {
      const fs::path forbidden = path.parent_path().parent_path() / "forbidden";
      fs::create_directories(forbidden);
      test::WriteFile(forbidden / "note", "not for this user");
      fs::create_symlink(forbidden / "note", path);
      fs::permissions(forbidden, fs::perms::none);
      break;
    }
    case Stored::kSelfLink: fs::create_symlink(path, path); break;
    case Stored::kRefused: ASSERT_TRUE(WriteSaveContainer(path, kRefusedPayload)); break;
    case Stored::kForeignGhost: ASSERT_TRUE(WriteSaveContainer(path, ForeignGhostNote())); break;
    case Stored::kGood:
    case Stored::kGoodReadOnly: break;  // the writer saves it first
    case Stored::kDamagedReadOnly:
      WriteBytes(path, DamagedContainer());
      fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
      break;
    case Stored::kReadOnlyFolder:
      fs::permissions(path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
      break;
    case Stored::kDamagedNoKeeping:
      for (int copy = 1; copy <= 100; ++copy) {
        test::WriteFile(path.string() + (copy == 1 ? "" : "." + std::to_string(copy)) + ".bad", "an older one");
      }
      [[fallthrough]];
    case Stored::kDamaged: WriteBytes(path, DamagedContainer()); break;
  }
}

// Gives back what Place took away, so that the folder can be looked at and
// removed by its owner.
void Unplace(Stored stored, const fs::path& path) {
  if (stored == Stored::kForbiddenLink) {
    fs::permissions(path.parent_path().parent_path() / "forbidden", fs::perms::owner_all);
  } else if (stored == Stored::kReadOnlyFolder) {
    fs::permissions(path.parent_path(), fs::perms::owner_all);
  }
}

// What is under a name, as far as a save may change it: the kind, the
// permission bits and the bytes (read with every permission).
struct Under {
  fs::file_type type;
  fs::perms perms;
  std::string bytes;
  bool operator==(const Under&) const = default;
};
Under Look(const fs::path& path) {
  const fs::file_status status = fs::symlink_status(path);
  return {status.type(), status.permissions(), status.type() == fs::file_type::regular ? test::ReadFile(path) : ""};
}

// The names beside a note that begin with its own (its copies), but its
// lock file.
std::vector<std::string> CopiesOf(const fs::path& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(path.filename().string()) && !name.ends_with(".lock")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A menu context on a store of its own, with a ghost to save and a decal car.
struct Rig {
  test::TempDir dir{"note-writers"};
  GameConfig settings;
  MenuContext context{nullptr};
  std::optional<DecalCar> car;
  MenuLayer layer;

  Rig() {
    const auto table = ReadMenuTable(test::MakeMenuPackFixture().menus.dump(), dir.path(), false);
    EXPECT_TRUE(table) << table.error();
    if (table) {
      context.cars = table->cars;
      context.seasons = table->seasons;
      context.weatherNames = table->weathers;
    }
    context.settings = &settings;
    context.settingsPath = dir / "config" / "settings.ini";
    context.pak.emplace(MakeGameNoteStore(dir / "data", dir / "config" / "controller-pak"));
    context.ghostData = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    context.ghostLength = 10;
    test::BuildDecalCarFixture().Write(dir / "car");
    car = LoadDecalCar(PackTreeRoot(dir / "car"));
    EXPECT_TRUE(car);
  }
  const ControllerPak& Store() const { return *context.pak; }
  fs::path Frames() const { return Store().CompanionFor(kGhostNoteName); }
};

// A save as the player starts it; what the writer reported, or nothing
// when it saved.
using Save = std::function<std::optional<std::string>(Rig&, test::LogCapture&)>;

std::optional<std::string> DataScreenSave(Rig& rig, int32_t row) {
  DataScreen screen(MenuContext::DataEntry::kMenu, DataScreenState::kReadNote, row);
  for (int frame = 0; frame < 6 && screen.State() != DataScreenState::kShowDone &&
                      screen.State() != DataScreenState::kShowError;
       ++frame) {
    SceneRequests requests;
    // The player answers yes when asked to write over a note.
    PlayerMenuButtons buttons;
    buttons.select = buttons.active = screen.State() == DataScreenState::kConfirmOverwrite;
    screen.Step(rig.context, ScreenStepInput{buttons, kMenuStepSeconds, true, true, 0}, requests);
  }
  if (screen.State() == DataScreenState::kShowDone) return std::nullopt;
  return screen.Error() == NoteError::kWriteFailed ? "the data screen's write error" : "another outcome";
}

// The automatic save at a race's end, in time attack with a new ghost or in
// a championship.
std::optional<std::string> RaceEndSave(Rig& rig, test::LogCapture& log, MenuContext::Mode mode) {
  rig.context.mode = mode;
  rig.context.newGhost = mode == MenuContext::kTimeAttack;
  if (AutoSaveRaceProgress(rig.context)) return std::nullopt;
  return log.Count("Cannot save race progress automatically.") == 1 ? "its log line" : "another outcome";
}

struct Writer {
  const char* what;
  std::string_view note;
  Save save;
  std::string error;  // what it reports when it leaves the note
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"the data screen's season save", kSeasonNoteName,
       [](Rig& rig, test::LogCapture&) { return DataScreenSave(rig, 1); }, "the data screen's write error"},
      {"the data screen's ghost save", kGhostNoteName,
       [](Rig& rig, test::LogCapture&) { return DataScreenSave(rig, 3); }, "the data screen's write error"},
      // No read comes before this save: a note damaged since the menus read
      // it is met by the save itself.
      {"the race-end season save", kSeasonNoteName,
       [](Rig& rig, test::LogCapture& log) { return RaceEndSave(rig, log, MenuContext::kChampionship); },
       "its log line"},
      {"the race-end ghost save", kGhostNoteName,
       [](Rig& rig, test::LogCapture& log) { return RaceEndSave(rig, log, MenuContext::kTimeAttack); },
       "its log line"},
      {"car select's options save", kOptionsNoteName,
       [](Rig& rig, test::LogCapture& log) -> std::optional<std::string> {
         CarSelectScreen({}, {}, {}).SaveSettings(rig.context, 0);
         if (log.Count("Cannot save options.") == 0) return std::nullopt;
         return "Cannot save options.";
       },
       "Cannot save options."},
      {"the paint shop's decal save", kCarDecalNoteName,
       [](Rig& rig, test::LogCapture&) -> std::optional<std::string> {
         DecalNotes notes;
         notes.pak = rig.Store();
         notes.layer = &rig.layer;
         PadState pad{};
         DecalNoteFrame frame;
         for (int step = 0; step < 200 && (step == 0 || notes.active); ++step) {
           const bool asks = notes.state == DecalNoteState::kAsk || notes.state == DecalNoteState::kConfirmOverwrite;
           pad.buttons = notes.active && asks ? kNoteSelect : 0;
           frame = notes.Run(*rig.car, DecalNoteDirection::kSave, false, pad, true);
         }
         if (frame.done) return std::nullopt;
         return frame.error == kPakWriteFailed ? "the decal dialog's write error" : "another outcome";
       },
       "the decal dialog's write error"},
      {"import-pak", "IMPORTED",
       [](Rig& rig, test::LogCapture&) -> std::optional<std::string> {
         const fs::path image = rig.dir / "pak.mpk";
         WriteBytes(image, test::PakFixture().AddNote(0, "IMPORTED", {5}, 0x20).Image());
         const std::optional<std::string> sentence = ImportPakImage(rig.Store(), image);
         const std::string folder = rig.Store().NotesDirectory().string();
         const std::string naming[] = {
             "Not imported from " + image.string() +
                 ", as the notes they would replace cannot be read: IMPORTED. Those notes are left as they are; make "
                 "them readable, or move them away, to import these.",
             "Not imported from " + image.string() +
                 ", as the notes they would replace are read-only: IMPORTED. Make those notes writable to import "
                 "them.",
             "The note IMPORTED cannot be written in " + folder + ": Permission denied. Not imported from " +
                 image.string() + ": IMPORTED.",
         };
         return std::find(std::begin(naming), std::end(naming), sentence) != std::end(naming)
                    ? "its sentence naming the note"
                    : sentence;
       },
       "its sentence naming the note"},
  };
  return writers;
}

TEST(NoteWriters, EverySaveFollowsTheStoresRule) {
  enum class Outcome { kWritten, kCopyKept, kDamageKeptAside, kLeft };
  const struct {
    const char* what;
    Stored stored;
    Outcome outcome;
    // Only for the ghost's writers: for the others it is one more note
    // their check refuses, or, for the decals', one of their own size.
    bool ghostOnly = false;
  } kinds[] = {
      {"nothing there", Stored::kMissing, Outcome::kWritten},
      {"a write-only note", Stored::kUnreadable, Outcome::kLeft},
      {"a FIFO", Stored::kFifo, Outcome::kLeft},
      {"a link that leads nowhere", Stored::kDanglingLink, Outcome::kLeft},
      {"a link into a folder this user may not enter", Stored::kForbiddenLink, Outcome::kLeft},
      {"a link that leads to itself", Stored::kSelfLink, Outcome::kLeft},
      {"a note this pack refuses", Stored::kRefused, Outcome::kCopyKept},
      {"a ghost note of a car this pack lacks", Stored::kForeignGhost, Outcome::kCopyKept, true},
      {"a good note of this pack", Stored::kGood, Outcome::kWritten},
      {"a good note made read-only", Stored::kGoodReadOnly, Outcome::kLeft},
      {"a damaged note", Stored::kDamaged, Outcome::kDamageKeptAside},
      {"a damaged note made read-only", Stored::kDamagedReadOnly, Outcome::kLeft},
      {"a damaged note with no name left to keep it", Stored::kDamagedNoKeeping, Outcome::kLeft},
      {"a folder where nothing can be made", Stored::kReadOnlyFolder, Outcome::kLeft},
  };
  for (const Writer& writer : Writers()) {
    for (const auto& kind : kinds) {
      // An import of the same bytes writes nothing: a read-only note of them
      // is no refusal.
      if ((kind.ghostOnly && writer.note != kGhostNoteName) ||
          (kind.stored == Stored::kGoodReadOnly && writer.note == "IMPORTED")) {
        continue;
      }
      SCOPED_TRACE(std::string(writer.what) + " over " + kind.what);
      Rig rig;
      const fs::path path = rig.Store().DirectoryFor(writer.note) / writer.note;
      std::vector<uint8_t> kept = kind.stored == Stored::kForeignGhost ? ForeignGhostNote() : kRefusedPayload;
      if (kind.stored == Stored::kGood || kind.stored == Stored::kGoodReadOnly) {
        test::LogCapture first;
        ASSERT_EQ(writer.save(rig, first), std::nullopt);
        if (kind.stored == Stored::kGoodReadOnly) {
          fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
        }
      }
      Place(kind.stored, path);
      const Under before = Look(path);
      const std::vector<std::string> copiesBefore = CopiesOf(path);
      test::LogCapture log;
      std::optional<std::string> reported;
      {
        test::PermissionBitsHold hold;
        ASSERT_TRUE(hold.Active());
        reported = writer.save(rig, log);
      }
      Unplace(kind.stored, path);
      const fs::path copy = path.string() + ".1.replaced";
      const fs::path bad = path.string() + ".bad";
      switch (kind.outcome) {
        case Outcome::kWritten:
        case Outcome::kCopyKept:
        case Outcome::kDamageKeptAside: {
          EXPECT_EQ(reported, std::nullopt);
          const auto note = rig.Store().ReadNote(writer.note);
          EXPECT_TRUE(note && *note != kept);
          EXPECT_EQ(ReadSaveContainer(copy, kNoteSizeLimit, false),
                    kind.outcome == Outcome::kCopyKept ? std::optional(kept) : std::nullopt);
          const std::vector<uint8_t> damaged = DamagedContainer();
          EXPECT_EQ(test::ReadFile(bad), kind.outcome == Outcome::kDamageKeptAside
                                             ? std::string(damaged.begin(), damaged.end())
                                             : std::string());
          break;
        }
        case Outcome::kLeft:
          EXPECT_EQ(reported, writer.error);
          EXPECT_EQ(Look(path), before);
          EXPECT_EQ(CopiesOf(path), copiesBefore);
          EXPECT_FALSE(fs::exists(path.parent_path() / "nowhere"));
          // The log names the note left, with its folder.
          EXPECT_GE(log.Count(std::string(writer.note) + " in " + path.parent_path().string()) +
                        log.Count((path.parent_path() / writer.note).string()),
                    1u);
          break;
      }
    }
  }
}

// A saves folder that is there but cannot be listed is no empty pak: every
// save that counts the free pages first fails with its own error, and
// writes nothing in it.
TEST(NoteWriters, ASaveThatCountsFreePagesFailsOnAFolderThatCannotBeListed) {
  std::vector<std::pair<std::string, Save>> saves;
  std::vector<std::string> errors;
  for (const Writer& writer : Writers()) {
    const std::string what = writer.what;
    if (what == "the data screen's season save" || what == "the data screen's ghost save" ||
        what == "the paint shop's decal save") {
      saves.emplace_back(what, writer.save);
      errors.push_back(writer.error);
    }
  }
  saves.emplace_back("the options dialog's save", [](Rig& rig, test::LogCapture&) -> std::optional<std::string> {
    NoteDialog dialog(NoteDialogState::kReadNote);
    for (int frame = 0; frame < 4 && dialog.State() != NoteDialogState::kShowDone &&
                        dialog.State() != NoteDialogState::kShowError;
         ++frame) {
      SceneRequests requests;
      dialog.Step(rig.context, NoteDialogKind::kSaveOptions, ScreenStepInput{{}, kMenuStepSeconds, true, true, 0},
                  requests);
    }
    if (dialog.State() == NoteDialogState::kShowDone) return std::nullopt;
    return dialog.Error() == NoteDialogError::kWriteFailed ? "the dialog's write error" : "another outcome";
  });
  errors.push_back("the dialog's write error");
  ASSERT_EQ(saves.size(), 4u);
  for (size_t i = 0; i < saves.size(); ++i) {
    SCOPED_TRACE(saves[i].first);
    Rig rig;
    const fs::path notes = rig.Store().NotesDirectory();
    fs::create_directories(notes);
    fs::permissions(notes, fs::perms::owner_write | fs::perms::owner_exec);  // no listing
    test::LogCapture log;
    std::optional<std::string> reported;
    {
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active());
      reported = saves[i].second(rig, log);
    }
    fs::permissions(notes, fs::perms::owner_all);
    EXPECT_EQ(reported, errors[i]);
    EXPECT_EQ(log.Count("The saves folder " + notes.string() + " cannot be listed (Permission denied)"), 1u);
    for (const auto& entry : fs::directory_iterator(notes)) {
      EXPECT_TRUE(entry.path().extension() == ".lock") << entry.path();
    }
    EXPECT_FALSE(rig.Store().ReadNote(kOptionsNoteName));
  }
}

// The decal save lists the notes again as its transfer starts (a pak holds
// sixteen): a folder that can no longer be listed then fails the save in
// words, and nothing is written.
TEST(NoteWriters, ADecalSaveFailsWhenItsTransferCannotListTheNotes) {
  Rig rig;
  const fs::path notes = rig.Store().NotesDirectory();
  fs::create_directories(notes);
  DecalNotes dialog;
  dialog.pak = rig.Store();
  dialog.layer = &rig.layer;
  PadState pad{};
  DecalNoteFrame frame;
  test::LogCapture log;
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    for (int step = 0; step < 200 && (step == 0 || dialog.active); ++step) {
      const bool asks = dialog.state == DecalNoteState::kAsk || dialog.state == DecalNoteState::kConfirmOverwrite;
      pad.buttons = dialog.active && asks ? kNoteSelect : 0;
      if (dialog.state == DecalNoteState::kTransfer) {
        fs::permissions(notes, fs::perms::owner_write | fs::perms::owner_exec);  // no listing from here on
      }
      frame = dialog.Run(*rig.car, DecalNoteDirection::kSave, false, pad, true);
    }
  }
  fs::permissions(notes, fs::perms::owner_all);
  EXPECT_FALSE(frame.done);
  EXPECT_EQ(frame.error, kPakWriteFailed);
  EXPECT_EQ(log.Count("The saves folder " + notes.string() + " cannot be listed (Permission denied)"), 1u);
  EXPECT_FALSE(rig.Store().ReadNote(kCarDecalNoteName));
}

// An import names what it left at the end and goes on with the others: a
// note whose lock file this user cannot open (left by a run as another
// user), and one whose name cannot be a file name.
TEST(NoteWriters, AnImportNamesTheNotesItLeftAndImportsTheRest) {
  Rig rig;
  const ControllerPak& store = rig.Store();
  ASSERT_TRUE(store.WriteNote("LOCKED", kOldPayload));
  const fs::path lockFile = store.NotesDirectory() / "LOCKED.lock";
  fs::permissions(lockFile, fs::perms::none);
  const fs::path image = rig.dir / "pak.mpk";
  WriteBytes(image, test::PakFixture()
                        .AddNote(0, "LOCKED", {5}, 0x20)
                        .AddNote(1, "A/B", {6}, 0x21)
                        .AddNote(2, "LATER", {7}, 0x22)
                        .Image());
  std::optional<std::string> sentence;
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    sentence = ImportPakImage(store, image);
  }
  fs::permissions(lockFile, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(sentence, "Not imported from " + image.string() +
                          ", as the lock files of the notes they would replace cannot be opened (Permission denied): " +
                          lockFile.string() +
                          ". A lock file that a run of the game as another user (root, say) left can be removed; "
                          "remove them, then import again. Not imported from " + image.string() +
                          ", as their names cannot be file names: \"A/B\".");
  EXPECT_EQ(store.ReadNote("LOCKED"), kOldPayload);
  const std::optional<std::vector<uint8_t>> later = store.ReadNote("LATER");
  EXPECT_TRUE(later);

  // A folder that takes files but cannot be listed: no copy of a note can
  // be numbered there, and the sentence says that, not to make room.
  WriteBytes(image, test::PakFixture().AddNote(0, "LATER", {5}, 0x30).Image());
  fs::permissions(store.NotesDirectory(), fs::perms::owner_write | fs::perms::owner_exec);
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    sentence = ImportPakImage(store, image);
  }
  fs::permissions(store.NotesDirectory(), fs::perms::owner_all);
  EXPECT_EQ(sentence, "The note LATER cannot be copied aside, as the folder " + store.NotesDirectory().string() +
                          " cannot be listed (Permission denied), so it was not replaced; make the folder readable, "
                          "then import again. Not imported from " + image.string() + ": LATER.");
  EXPECT_EQ(store.ReadNote("LATER"), later);
}

// ---- A ghost save: its note and its frames as one ------------------------

const std::vector<uint8_t> kOldRecording = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
const std::vector<uint8_t> kNewRecording = {0, 0, 0, 0, 0, 0, 0, 0, 3, 4, 5, 6};
const std::vector<uint8_t> kOldFrames(48, 1);
const std::vector<uint8_t> kNewFrames(24, 2);

// A frames file as a ghost save writes it, on its own.
bool SaveFrames(const std::filesystem::path& file, std::span<const std::uint8_t> recording,
                std::span<const std::uint8_t> frames) {
  const std::optional<std::vector<std::uint8_t>> payload = GhostFramesPayload(recording, frames);
  return payload && WriteSaveContainer(file, *payload);
}

// A rig whose store holds a saved ghost (its note and its frames), with a
// newer ghost kept to save.
struct GhostRig : Rig {
  GhostRig() {
    Keep(kOldRecording, kOldFrames);
    EXPECT_EQ(WriteGhostNote(context), NoteError::kNone);
    Keep(kNewRecording, kNewFrames);
  }
  void Keep(const std::vector<uint8_t>& recording, const std::vector<uint8_t>& frames) {
    context.ghostData = recording;
    context.ghostLength = static_cast<int32_t>(recording.size());
    context.ghostFrames = frames;
    context.newGhost = true;
    context.mode = MenuContext::kTimeAttack;
  }
  fs::path Note() const { return Store().DirectoryFor(kGhostNoteName) / kGhostNoteName; }
  // The recording of the stored note, and the frames a load pairs with it.
  std::optional<std::vector<uint8_t>> StoredRecording() const {
    const auto note = ReadSaveContainer(Note(), kNoteSizeLimit, false);
    return note ? DecodeConsoleGhost(*note) : std::nullopt;
  }
  std::optional<std::vector<uint8_t>> FramesOf(const std::vector<uint8_t>& recording) const {
    return LoadGhostFrames(Frames(), recording);
  }
  // The frames files beside the frames: staged ones and kept copies.
  std::vector<std::string> FramesBeside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Frames().parent_path())) {
      const std::string name = entry.path().filename().string();
      // The store's records of a save under way and of its kept copies are
      // no frames.
      if (name.starts_with("ghost-frames.bin.") && !name.ends_with(".lock") && !name.ends_with(".kept") &&
          !name.ends_with(".intent") && entry.is_regular_file()) {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The recording a ghost note holds (the note's own header, as it decodes).
std::vector<uint8_t> Decoded(const std::vector<uint8_t>& recording) { return *DecodeConsoleGhost(*EncodeConsoleGhost(recording)); }

// The name under which a ghost save stages `staged` as the frames of the
// note of `recording`.
fs::path StagedFramesOf(const fs::path& frames, const std::vector<uint8_t>& recording,
                        const std::vector<uint8_t>& staged) {
  return frames.string() + "." +
         PairStageTag(*EncodeConsoleGhost(recording), *GhostFramesPayload(Decoded(recording), staged)) + ".new";
}

const std::vector<uint8_t> kThirdRecording = {0, 0, 0, 0, 0, 0, 0, 0, 9, 9};
const std::vector<uint8_t> kStagedFrames(72, 3);

// Both ghost saves, over each kind of thing under the frames file's name:
// the frames are held to the notes' rule, and a save that leaves them
// leaves the note as well, so that the old ghost still plays with its own
// frames.
TEST(NoteWriters, AGhostSaveWritesItsNoteAndFramesOrNeither) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> place;
    bool saved;
  } kinds[] = {
      {"its old frames", [](const fs::path&) {}, true},
      {"no frames file", [](const fs::path& frames) { fs::remove(frames); }, true},
      {"write-only frames",
       [](const fs::path& frames) { fs::permissions(frames, fs::perms::owner_write); }, false},
      {"frames without any permission", [](const fs::path& frames) { fs::permissions(frames, fs::perms::none); },
       false},
      {"read-only frames",
       [](const fs::path& frames) { fs::permissions(frames, fs::perms::owner_read | fs::perms::group_read); }, false},
      {"a link that leads nowhere",
       [](const fs::path& frames) {
         fs::remove(frames);
         fs::create_symlink(frames.parent_path() / "nowhere", frames);
       },
       false},
      {"a FIFO",
       [](const fs::path& frames) {
         fs::remove(frames);
         ASSERT_EQ(::mkfifo(frames.c_str(), 0600), 0);
       },
       false},
      // The new frames cannot be staged: the save must not go on with the
      // old frames under the new note.
      {"frames whose staged name a folder takes",
       [](const fs::path& frames) { fs::create_directories(StagedFramesOf(frames, kNewRecording, kNewFrames)); }, false},
      // A save of the stored ghost was killed before its frames took their
      // name, and the frames under the name were made read-only since: the
      // staged frames are the stored ghost's, and neither file moves.
      {"staged frames left by a kill, then read-only frames",
       [](const fs::path& frames) {
         fs::remove(frames);
         ASSERT_TRUE(SaveFrames(frames, Decoded(kThirdRecording), kOldFrames));
         ASSERT_TRUE(SaveFrames(StagedFramesOf(frames, kOldRecording, kStagedFrames), Decoded(kOldRecording), kStagedFrames));
         fs::permissions(frames, fs::perms::owner_read | fs::perms::group_read);
       },
       false},
  };
  const struct {
    const char* what;
    std::function<std::optional<std::string>(Rig&, test::LogCapture&)> save;
    std::string error;
  } writers[] = {
      {"the data screen's ghost save", [](Rig& rig, test::LogCapture&) { return DataScreenSave(rig, 3); },
       "the data screen's write error"},
      {"the race-end ghost save",
       [](Rig& rig, test::LogCapture& log) { return RaceEndSave(rig, log, MenuContext::kTimeAttack); },
       "its log line"},
  };
  for (const auto& writer : writers) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(writer.what) + " over " + kind.what);
      GhostRig rig;
      ASSERT_EQ(rig.StoredRecording(), Decoded(kOldRecording));
      kind.place(rig.Frames());
      const Under note = Look(rig.Note());
      const Under frames = Look(rig.Frames());
      const std::vector<std::string> beside = rig.FramesBeside();
      const std::optional<std::vector<uint8_t>> playing = rig.FramesOf(Decoded(kOldRecording));
      test::LogCapture log;
      std::optional<std::string> reported;
      {
        test::PermissionBitsHold hold;
        ASSERT_TRUE(hold.Active());
        reported = writer.save(rig, log);
      }
      if (kind.saved) {
        EXPECT_EQ(reported, std::nullopt);
        EXPECT_EQ(rig.StoredRecording(), Decoded(kNewRecording));
        EXPECT_EQ(rig.FramesOf(Decoded(kNewRecording)), kNewFrames);
        // The ghost it replaced, which the game had not loaded, is kept
        // with its own frames (none when they were gone).
        EXPECT_EQ(ReadSaveContainer(rig.Note().string() + ".1.replaced", kNoteSizeLimit, false),
                  EncodeConsoleGhost(kOldRecording));
        EXPECT_EQ(rig.FramesOf(Decoded(kOldRecording)), playing);
        EXPECT_EQ(rig.FramesBeside(), playing ? std::vector<std::string>{"ghost-frames.bin.1.replaced"}
                                              : std::vector<std::string>{});
      } else {
        EXPECT_EQ(reported, writer.error);
        EXPECT_EQ(Look(rig.Note()), note);
        EXPECT_EQ(Look(rig.Frames()), frames);
        EXPECT_EQ(log.Count(rig.Frames().string()), 1u);  // the log names the frames left
        EXPECT_FALSE(fs::exists(rig.Frames().parent_path() / "nowhere"));
        // The stored ghost still plays with the frames it played with.
        EXPECT_EQ(rig.FramesOf(Decoded(kOldRecording)), playing);
        EXPECT_EQ(rig.FramesBeside(), beside);
      }
    }
  }
}

// Another pack's ghost is kept as a copy with its frames beside it, so that
// the copy still plays with them once the player puts it back.
TEST(NoteWriters, AGhostKeptAsACopyKeepsItsFrames) {
  Rig rig;
  const std::vector<uint8_t> foreign = {0, 31, 0, 0, 0, 0, 0, 0, 1, 2};
  const fs::path note = rig.Store().DirectoryFor(kGhostNoteName) / kGhostNoteName;
  ASSERT_TRUE(WriteSaveContainer(note, *EncodeConsoleGhost(foreign)));
  ASSERT_TRUE(SaveFrames(rig.Frames(), *DecodeConsoleGhost(*EncodeConsoleGhost(foreign)),
                              kOldFrames));
  rig.context.ghostFrames = kNewFrames;
  ASSERT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
  const fs::path noteCopy = note.string() + ".1.replaced";
  const fs::path framesCopy = rig.Frames().string() + ".1.replaced";
  EXPECT_EQ(ReadSaveContainer(noteCopy, kNoteSizeLimit, false), EncodeConsoleGhost(foreign));
  EXPECT_TRUE(fs::exists(framesCopy));
  EXPECT_EQ(LoadGhostFrames(rig.Frames(), Decoded(rig.context.ghostData)), kNewFrames);
  // Put back by the player: the copy plays with its own frames.
  fs::rename(noteCopy, note);
  EXPECT_EQ(LoadGhostFrames(rig.Frames(), Decoded(foreign)), kOldFrames);
}

// An image's ghost replaces the stored one as every writer of the ghost's
// name does: the old note is kept as a copy with a copy of its frames, so
// that the next ghost save, writing over the frames, loses nothing, and the
// kept ghost plays with its own frames once the player puts it back. Frames
// that the save must leave keep the note from being imported.
TEST(NoteWriters, AGhostReplacedByAnImportKeepsItsFrames) {
  test::TempDir images("ghost-images");
  const fs::path image = images / "ghost.mpk";
  const std::vector<PakImageNote> notes = {{std::string(kGhostNoteName), *EncodeConsoleGhost(kThirdRecording)}};
  WriteBytes(image, *BuildPakImage(notes, 0));
  {
    GhostRig rig;
    ASSERT_EQ(ImportPakImage(rig.Store(), image), std::nullopt);
    EXPECT_EQ(rig.StoredRecording(), Decoded(kThirdRecording));
    const fs::path noteCopy = rig.Note().string() + ".1.replaced";
    EXPECT_EQ(ReadSaveContainer(noteCopy, kNoteSizeLimit, false), EncodeConsoleGhost(kOldRecording));
    EXPECT_EQ(rig.FramesBeside(), std::vector<std::string>{"ghost-frames.bin.1.replaced"});

    {
      // The frames in place are the kept ghost's, kept already with it: the
      // log says so, and not that they stay, as the new frames take their
      // name.
      test::LogCapture log;
      ASSERT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
      EXPECT_EQ(log.Count(rig.Frames().string() + " was not saved with the note HEXFIELD GHOST; a copy of it is "
                                                  "already kept as " +
                          rig.Frames().string() + ".1.replaced."),
                1u);
      EXPECT_EQ(log.Count("stays under its own name"), 0u);
    }
    EXPECT_EQ(rig.FramesOf(Decoded(kNewRecording)), kNewFrames);
    fs::rename(noteCopy, rig.Note());
    EXPECT_EQ(rig.FramesOf(Decoded(kOldRecording)), kOldFrames);
  }
  for (const fs::perms perms : {fs::perms::owner_read, fs::perms::owner_write}) {
    SCOPED_TRACE(perms == fs::perms::owner_read ? "read-only frames" : "write-only frames");
    GhostRig rig;
    fs::permissions(rig.Frames(), perms);
    const Under note = Look(rig.Note());
    const Under frames = Look(rig.Frames());
    std::optional<std::string> sentence;
    {
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active());
      sentence = ImportPakImage(rig.Store(), image);
    }
    EXPECT_EQ(sentence, "Not imported from " + image.string() +
                            ", as the files saved with the notes they would replace are left as they are: " +
                            std::string(kGhostNoteName) + " (" + rig.Frames().string() + ": " +
                            (perms == fs::perms::owner_read ? "it is read-only" : "Permission denied") +
                            "). Make those files readable and writable, or move them away, to import these.");
    EXPECT_EQ(Look(rig.Note()), note);
    EXPECT_EQ(Look(rig.Frames()), frames);
    EXPECT_EQ(CopiesOf(rig.Note()), std::vector<std::string>{std::string(kGhostNoteName)});
    EXPECT_EQ(rig.FramesBeside(), std::vector<std::string>{});
  }
}

// ---- Kept ghosts: a note and its frames as one unit ----------------------

// Ghosts of this pack, each with frames of its own.
std::vector<uint8_t> RecordingOf(uint8_t n) { return {0, 0, 0, 0, 0, 0, 0, 0, n, static_cast<uint8_t>(n + 1)}; }
std::vector<uint8_t> FramesOfGhost(uint8_t n) { return std::vector<uint8_t>(24 * (n % 3 + 1), n); }
constexpr uint8_t kForeign = 31;  // a ghost of car 31, which no pack here has
const std::vector<uint8_t> kOtherNote(256, 7);

// A store with five kept ghosts, each note with its own frames, and a ghost
// in place with its frames; an image of another ghost, and one of that
// ghost beside another note.
struct KeptGhostsRig : Rig {
  uint64_t backup = 1;
  test::TempDir images{"kept-ghost-images"};
  fs::path image = images / "ghost.mpk";
  fs::path imageWithOther = images / "two.mpk";

  KeptGhostsRig() {
    // Each round saves a ghost over the last (which keeps it) and imports
    // another over it, which keeps the saved one with its frames.
    for (uint8_t round = 1; round <= 5; ++round) {
      Keep(RecordingOf(round));
      EXPECT_EQ(WriteGhostNote(context), NoteError::kNone);
      const fs::path roundImage = images / ("round" + std::to_string(round) + ".mpk");
      WriteBytes(roundImage, *BuildPakImage(std::vector<PakImageNote>{{std::string(kGhostNoteName),
                                                                        *EncodeConsoleGhost(RecordingOf(40 + round))}},
                                            0));
      EXPECT_EQ(ImportPakImage(Store(), roundImage), std::nullopt);
    }
    Keep(RecordingOf(10));
    EXPECT_EQ(WriteGhostNote(context), NoteError::kNone);
    Keep(RecordingOf(20));
    WriteBytes(image, *BuildPakImage(std::vector<PakImageNote>{{std::string(kGhostNoteName),
                                                                *EncodeConsoleGhost(RecordingOf(30))}},
                                     0));
    // The number a backup of the player's takes in the rows that make one:
    // the next a save would give, so that the saves after it pass it by.
    for (const fs::path& target : {Note(), Frames()}) {
      for (const auto& copy : ListReplacedCopies(target).value_or(std::vector<std::pair<uint64_t, fs::path>>{})) {
        backup = std::max(backup, copy.first + 1);
      }
    }
    WriteBytes(imageWithOther,
               *BuildPakImage(std::vector<PakImageNote>{{std::string(kGhostNoteName), *EncodeConsoleGhost(RecordingOf(30))},
                                                        {"OTHER NOTE", kOtherNote}},
                              0));
  }
  void Keep(const std::vector<uint8_t>& recording) {
    context.ghostData = recording;
    context.ghostLength = static_cast<int32_t>(recording.size());
    context.ghostFrames = FramesOfGhost(recording[8]);
    context.newGhost = true;
    context.mode = MenuContext::kTimeAttack;
  }
  // The ghost in place made another pack's (its car is not in this one), with
  // frames of its own: a ghost save then keeps it.
  void PlaceForeignGhost() {
    std::vector<uint8_t> recording = RecordingOf(kForeign);
    recording[1] = 31;
    ASSERT_TRUE(WriteSaveContainer(Note(), *EncodeConsoleGhost(recording)));
    ASSERT_TRUE(SaveFrames(Frames(), Decoded(recording), FramesOfGhost(kForeign)));
  }
  fs::path Note() const { return Store().DirectoryFor(kGhostNoteName) / kGhostNoteName; }
  std::optional<std::vector<uint8_t>> RecordingIn(const fs::path& note) const {
    const auto payload = ReadSaveContainer(note, kNoteSizeLimit, false);
    return payload ? DecodeConsoleGhost(*payload) : std::nullopt;
  }
  // The frames a ghost was saved with; none for an imported one.
  static std::optional<std::vector<uint8_t>> OwnFrames(const std::vector<uint8_t>& recording) {
    if (recording[8] >= 30 && recording[8] != kForeign) return std::nullopt;
    return FramesOfGhost(recording[8]);
  }
  // The kept ghosts, by number: the recording of each kept note.
  std::map<uint64_t, std::vector<uint8_t>> KeptNotes() const {
    std::map<uint64_t, std::vector<uint8_t>> kept;
    const auto copies = ListReplacedCopies(Note());
    EXPECT_TRUE(copies);
    for (const auto& [number, path] : copies.value_or(std::vector<std::pair<uint64_t, fs::path>>{})) {
      const auto recording = RecordingIn(path);
      EXPECT_TRUE(recording) << path;
      if (recording) kept[number] = *recording;
    }
    return kept;
  }
  // Every kept note has the frames it was saved with under its own number,
  // and plays with them once put back; the ghost in place plays with its
  // own. Gives the recordings kept, oldest first.
  std::vector<std::vector<uint8_t>> ExpectEveryGhostPlaysWithItsOwn(const std::set<uint64_t>& orphans = {}) const {
    std::vector<std::vector<uint8_t>> recordings;
    std::set<uint64_t> framesNumbers;
    const auto framesCopies = ListReplacedCopies(Frames());
    EXPECT_TRUE(framesCopies);
    for (const auto& [number, path] : framesCopies.value_or(std::vector<std::pair<uint64_t, fs::path>>{})) {
      framesNumbers.insert(number);
    }
    for (const auto& [number, recording] : KeptNotes()) {
      SCOPED_TRACE("kept ghost " + std::to_string(number));
      recordings.push_back(recording);
      // A ghost with frames of its own is kept with them; an imported one
      // has none, and no other ghost's frames are kept as its.
      const auto own = OwnFrames(recording);
      EXPECT_EQ(framesNumbers.erase(number) == 1, own.has_value());
      const auto payload = ReadSaveContainer(ReplacedCopyPath(Frames(), number), 1 << 20, false);
      if (own) {
        EXPECT_EQ(payload, GhostFramesPayload(recording, *own));
      }
      EXPECT_EQ(LoadGhostFrames(Frames(), recording), own);
    }
    // No frames kept without their note, but those the player left so.
    for (const uint64_t number : framesNumbers) EXPECT_TRUE(orphans.contains(number)) << number;
    const auto stored = RecordingIn(Note());
    EXPECT_TRUE(stored);
    if (stored) {
      EXPECT_EQ(LoadGhostFrames(Frames(), *stored), OwnFrames(*stored));
    }
    return recordings;
  }
  // The numbers of kept frames whose note is not there (the player moved it).
  std::set<uint64_t> Orphans() const {
    std::set<uint64_t> numbers;
    for (const auto& [number, path] : ListReplacedCopies(Frames()).value_or(std::vector<std::pair<uint64_t, fs::path>>{})) {
      if (!fs::exists(ReplacedCopyPath(Note(), number))) numbers.insert(number);
    }
    return numbers;
  }
  // What is in both folders, by name (lock files and temporary files
  // left out): the bytes and the permission bits.
  std::map<std::string, Under> Snapshot() const {
    std::map<std::string, Under> files;
    for (const fs::path& folder : {Store().NotesDirectory(), Frames().parent_path()}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".lock") && !name.starts_with(".brackwind-save-") && entry.is_regular_file()) {
          files[name] = Look(entry.path());
        }
      }
    }
    return files;
  }
};

// Every ghost the player has in a file under the ghost's name (in place,
// kept, or a backup of their own), by recording.
std::set<std::vector<uint8_t>> GhostsInFiles(const KeptGhostsRig& rig) {
  std::set<std::vector<uint8_t>> ghosts;
  for (const auto& entry : fs::directory_iterator(rig.Note().parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(std::string(kGhostNoteName)) && !name.ends_with(".lock") && entry.is_regular_file()) {
      if (const auto recording = rig.RecordingIn(entry.path())) ghosts.insert(*recording);
    }
  }
  return ghosts;
}

// Each ghost the player had is still in some file, and plays with its own
// frames (an imported one with none).
void ExpectEveryGhostStays(const KeptGhostsRig& rig, const std::set<std::vector<uint8_t>>& before) {
  const auto after = GhostsInFiles(rig);
  for (const auto& recording : before) {
    SCOPED_TRACE("ghost " + std::to_string(recording[8]));
    EXPECT_TRUE(after.contains(recording));
    EXPECT_EQ(LoadGhostFrames(rig.Frames(), recording), KeptGhostsRig::OwnFrames(recording));
  }
}

// An image of one ghost note of `recording`.
fs::path GhostImage(const KeptGhostsRig& rig, const std::vector<uint8_t>& recording) {
  const fs::path image = rig.images / ("ghost" + std::to_string(recording[8]) + ".mpk");
  WriteBytes(image, *BuildPakImage(std::vector<PakImageNote>{{std::string(kGhostNoteName),
                                                              *EncodeConsoleGhost(recording)}},
                                   0));
  return image;
}

// The newest kept ghost with frames of its own.
uint64_t NewestKeptWithFrames(const KeptGhostsRig& rig) {
  const auto kept = rig.KeptNotes();
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (KeptGhostsRig::OwnFrames(it->second)) return it->first;
  }
  ADD_FAILURE() << "no kept ghost with frames";
  return 0;
}

// A save or an import of a ghost, killed before each of its file steps in
// turn, then run again: every kept ghost still plays with its own frames,
// the ghost in place with its own, and the kept ghosts are those that a run
// without a kill keeps.
TEST(NoteWriters, AKeptGhostKeepsItsFramesWhereverASaveOrAnImportIsKilled) {
  const auto none = [](KeptGhostsRig&) {};
  const auto foreign = [](KeptGhostsRig& rig) { rig.PlaceForeignGhost(); };
  // A store that also holds the player's own backup pair of the ghost in
  // place, and a kept ghost put back under the ghost's name.
  const auto theirs = [](KeptGhostsRig& rig) {
    const uint64_t putBack = NewestKeptWithFrames(rig);
    fs::copy_file(rig.Note(), ReplacedCopyPath(rig.Note(), rig.backup));
    fs::copy_file(rig.Frames(), ReplacedCopyPath(rig.Frames(), rig.backup));
    fs::rename(ReplacedCopyPath(rig.Note(), putBack), rig.Note());
  };
  const auto noGhost = [](KeptGhostsRig& rig) {
    fs::remove(rig.Note());
    fs::remove(rig.Frames());
  };
  const auto save = [](KeptGhostsRig& rig) { (void)WriteGhostNote(rig.context); };
  const auto import = [](KeptGhostsRig& rig) { (void)ImportPakImage(rig.Store(), rig.image); };
  // The file steps of each are counted: a step lost (a rename, a flush)
  // changes the count.
  const struct {
    const char* what;
    std::function<void(KeptGhostsRig&)> prepare;
    std::function<void(KeptGhostsRig&)> run;
    int steps;
    bool withActions;  // the player's actions between the kill and the next run are tried
  } operations[] = {
      {"a ghost save over a ghost of this pack", none, save, 35, true},
      {"a ghost save over another pack's ghost", foreign, save, 35, false},
      {"import-pak over another ghost", none, import, 29, true},
      {"a ghost save over a put-back kept ghost beside a backup pair", theirs, save, 32, false},
      {"import-pak over a put-back kept ghost beside a backup pair", theirs, import, 26, false},
      {"a ghost save with no ghost in place", noGhost, save, 16, true},
  };
  KeptGhostsRig rig;
  ASSERT_EQ(rig.KeptNotes().size(), 5u);
  // The store as the rig made it, put back before each run.
  const fs::path data = rig.dir / "data";
  const fs::path saved = rig.dir / "saved";
  fs::copy(data, saved, fs::copy_options::recursive);
  const auto restore = [&] {
    fs::remove_all(data);
    fs::copy(saved, data, fs::copy_options::recursive);
  };
  // What the player does between the kill and the next run, as the README
  // tells them they may: a kept ghost put back by renaming or copying it, a
  // backup pair of their own under the next kept number or under the number
  // the killed save's record names, or frames of their own under the
  // frames' name.
  using Made = std::vector<fs::path>;  // the files of the player's an action made
  const auto backupAt = [](KeptGhostsRig& rig, uint64_t number) -> Made {
    const fs::path note = ReplacedCopyPath(rig.Note(), number);
    const fs::path frames = ReplacedCopyPath(rig.Frames(), number);
    if (number == 0 || fs::exists(fs::symlink_status(note)) || fs::exists(fs::symlink_status(frames)) ||
        !fs::exists(rig.Note()) || !fs::exists(rig.Frames())) {
      return {};
    }
    fs::copy_file(rig.Note(), note);
    fs::copy_file(rig.Frames(), frames);
    return {note, frames};
  };
  const auto nextNumber = [](KeptGhostsRig& rig) {
    uint64_t next = 1;
    for (const fs::path& target : {rig.Note(), rig.Frames()}) {
      for (const auto& copy : ListReplacedCopies(target).value_or(std::vector<std::pair<uint64_t, fs::path>>{})) {
        next = std::max(next, copy.first + 1);
      }
    }
    return next;
  };
  const auto recordNumber = [](KeptGhostsRig& rig) -> uint64_t {
    std::ifstream record(PairIntentPath(rig.Frames()));
    std::string line;
    while (std::getline(record, line)) {
      if (line.starts_with("keep ")) return std::stoull(line.substr(5));
    }
    return 0;
  };
  const struct {
    const char* what;
    std::function<Made(KeptGhostsRig&)> act;
  } actions[] = {
      {"nothing", [](KeptGhostsRig&) { return Made{}; }},
      {"a kept ghost put back with mv",
       [](KeptGhostsRig& rig) {
         fs::rename(ReplacedCopyPath(rig.Note(), NewestKeptWithFrames(rig)), rig.Note());
         return Made{rig.Note()};
       }},
      {"a kept ghost put back with cp",
       [](KeptGhostsRig& rig) {
         fs::copy_file(ReplacedCopyPath(rig.Note(), NewestKeptWithFrames(rig)), rig.Note(),
                       fs::copy_options::overwrite_existing);
         return Made{rig.Note()};
       }},
      {"a backup pair under the next kept number", [&](KeptGhostsRig& rig) { return backupAt(rig, nextNumber(rig)); }},
      {"a backup pair under the number the record names",
       [&](KeptGhostsRig& rig) { return backupAt(rig, recordNumber(rig)); }},
      {"frames of the player's under the frames' name",
       [](KeptGhostsRig& rig) {
         fs::remove(rig.Frames());
         EXPECT_TRUE(SaveFrames(rig.Frames(), Decoded(RecordingOf(7)), FramesOfGhost(7)));
         return Made{rig.Frames()};
       }},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.what);
    // A run without a kill: what it keeps, and how many steps it takes.
    restore();
    operation.prepare(rig);
    // The ghost in place, and those of the player's files the rig made.
    std::set<std::vector<uint8_t>> theirs;
    for (const fs::path& file : {rig.Note(), ReplacedCopyPath(rig.Note(), rig.backup)}) {
      if (const auto recording = rig.RecordingIn(file)) theirs.insert(*recording);
    }
    const std::set<uint64_t> orphans = rig.Orphans();
    const int steps = test::CountFileSteps([&] { operation.run(rig); });
    EXPECT_EQ(steps, operation.steps);
    const std::vector<std::vector<uint8_t>> keptAfter = rig.ExpectEveryGhostPlaysWithItsOwn(orphans);
    ExpectEveryGhostStays(rig, theirs);
    const auto ghostsAfter = GhostsInFiles(rig);
    for (const auto& action : actions) {
      // The player's actions are tried on the operations they meet most: a
      // ghost save, an import, and a save with no ghost in place.
      const bool acts = std::string(action.what) != "nothing";
      if (acts && !operation.withActions) continue;
      for (int step = 1; step <= steps; ++step) {
        SCOPED_TRACE(std::string(action.what) + " after a kill at step " + std::to_string(step) + " of " +
                     std::to_string(steps));
        restore();
        operation.prepare(rig);
        ASSERT_TRUE(test::RunKilledAtFileStep(step, [&] { operation.run(rig); }));
        if (!acts) {
          // Between the kill and the next run, what is there plays as well.
          for (const auto& [number, recording] : rig.KeptNotes()) {
            if (const auto own = KeptGhostsRig::OwnFrames(recording)) {
              EXPECT_EQ(LoadGhostFrames(rig.Frames(), recording), own) << "kept ghost " << number;
            }
          }
          operation.run(rig);
          EXPECT_EQ(rig.ExpectEveryGhostPlaysWithItsOwn(orphans), keptAfter);
          ExpectEveryGhostStays(rig, theirs);
          EXPECT_EQ(GhostsInFiles(rig), ghostsAfter);
          EXPECT_EQ(ListStagedReplacements(rig.Frames()).size(), 0u);
          EXPECT_FALSE(fs::exists(PairIntentPath(rig.Frames())));
          continue;
        }
        const Made made = action.act(rig);
        // The ghost in place and those in the player's files, each with the
        // frames a load finds for it now: each must still be in a file and
        // play with its own frames. (A ghost whose frames the player's own
        // action took is not one they still have with them.)
        std::set<std::vector<uint8_t>> had;
        for (const fs::path& file : made) {
          if (const auto recording = rig.RecordingIn(file)) had.insert(*recording);
        }
        if (const auto recording = rig.RecordingIn(rig.Note())) had.insert(*recording);
        std::erase_if(had, [&](const std::vector<uint8_t>& recording) {
          return LoadGhostFrames(rig.Frames(), recording) != KeptGhostsRig::OwnFrames(recording);
        });
        // A file of the player's is known by its inode as well as its
        // bytes: one removed and made again by the store, with the same
        // bytes, is the store's copy, pruned with its others.
        const auto inode = [](const fs::path& file) {
          struct stat info {};
          return ::lstat(file.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
        };
        std::map<fs::path, std::pair<Under, ino_t>> theirs;
        for (const fs::path& file : made) theirs[file] = {Look(file), inode(file)};
        operation.run(rig);
        ExpectEveryGhostStays(rig, had);
        // A file the player made keeps its bytes: under its own name when
        // it is a kept copy's, in some file beside the store otherwise.
        std::set<std::string> bytesAfter;
        for (const auto& [name, under] : rig.Snapshot()) bytesAfter.insert(under.bytes);
        for (const auto& [file, under] : theirs) {
          if (file.string().ends_with(".replaced")) {
            EXPECT_EQ(Look(file), under.first) << file;
            EXPECT_EQ(inode(file), under.second) << file;
          } else {
            EXPECT_TRUE(bytesAfter.contains(under.first.bytes)) << file;
          }
        }
        EXPECT_FALSE(fs::exists(PairIntentPath(rig.Frames())));
      }
    }
  }
}

// What a kept ghost meets that is no kill: each leaves every kept ghost
// with its own frames and takes nothing of the player's.
TEST(NoteWriters, AKeptGhostKeepsItsFramesWhateverTheStoreMeets) {
  // A saves folder the player made read-only, or the frames' folder, or a
  // frames' folder that takes files but cannot be listed: the import fails,
  // says what to do, and nothing in either folder has changed.
  enum class Folder { kNotesReadOnly, kFramesReadOnly, kFramesUnlistable };
  for (const Folder which : {Folder::kNotesReadOnly, Folder::kFramesReadOnly, Folder::kFramesUnlistable}) {
    SCOPED_TRACE(static_cast<int>(which));
    KeptGhostsRig rig;
    const fs::path folder = which == Folder::kNotesReadOnly ? rig.Store().NotesDirectory() : rig.Frames().parent_path();
    const auto before = rig.Snapshot();
    fs::permissions(folder, which == Folder::kFramesUnlistable ? fs::perms::owner_write | fs::perms::owner_exec
                                                               : fs::perms::owner_read | fs::perms::owner_exec);
    std::optional<std::string> sentence;
    {
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active());
      sentence = ImportPakImage(rig.Store(), rig.image);
    }
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_TRUE(sentence);
    // The folder that refused is the one named, with what would mend it.
    const std::string frames = "The file saved with the note HEXFIELD GHOST, " + rig.Frames().string();
    const std::string named[] = {
        "The note HEXFIELD GHOST cannot be copied aside in " + folder.string(),
        frames + ", cannot be copied aside (Permission denied), so the note was not replaced; make room on that "
                 "disk or make its folder writable, then import again.",
        frames + ", cannot be copied aside, as the folder " + folder.string() +
            " cannot be listed (Permission denied), so the note was not replaced; make the folder readable, then "
            "import again.",
    };
    EXPECT_NE(sentence->find(named[static_cast<int>(which)]), std::string::npos) << *sentence;
    EXPECT_EQ(rig.Snapshot(), before);
    rig.ExpectEveryGhostPlaysWithItsOwn();
  }
  // Staged frames that are not the frames of the note in place: under the
  // tag of another ghost's frames, or under the note's own tag with bytes
  // that are not what was staged. Neither is brought in by a save or an
  // import, no save named them, so neither is removed, and the ghost in
  // place keeps its frames.
  for (const bool import : {false, true}) {
    SCOPED_TRACE(import ? "an import" : "a ghost save");
    KeptGhostsRig rig;
    const std::vector<uint8_t> inPlace = RecordingOf(10);
    const fs::path otherTag = StagedFramesOf(rig.Frames(), inPlace, FramesOfGhost(3));
    ASSERT_TRUE(SaveFrames(otherTag, Decoded(RecordingOf(3)), FramesOfGhost(3)));
    const fs::path ownTag = StagedFramesOf(rig.Frames(), inPlace, FramesOfGhost(10));
    ASSERT_TRUE(SaveFrames(ownTag, Decoded(inPlace), FramesOfGhost(11)));
    if (import) {
      ASSERT_EQ(ImportPakImage(rig.Store(), rig.image), std::nullopt);
      EXPECT_EQ(rig.KeptNotes().rbegin()->second, inPlace);
    } else {
      ASSERT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
      EXPECT_EQ(rig.RecordingIn(rig.Note()), RecordingOf(20));
    }
    EXPECT_TRUE(fs::exists(otherTag));
    EXPECT_TRUE(fs::exists(ownTag));
    // The ghost in place was kept with its own frames; once the two files
    // the test placed are gone, every ghost plays with its own.
    fs::remove(otherTag);
    fs::remove(ownTag);
    rig.ExpectEveryGhostPlaysWithItsOwn();
  }
  // A file of the player's beside the frames under a name like a staged
  // one's is theirs: a ghost save and an import leave it as it is.
  {
    KeptGhostsRig rig;
    const fs::path backup = rig.Frames().string() + ".backup.new";
    ASSERT_TRUE(SaveFrames(backup, Decoded(RecordingOf(10)), FramesOfGhost(7)));
    const Under theirs = Look(backup);
    ASSERT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
    ASSERT_EQ(ImportPakImage(rig.Store(), rig.image), std::nullopt);
    EXPECT_EQ(Look(backup), theirs);
    rig.ExpectEveryGhostPlaysWithItsOwn();
  }
  // A kept ghost the player made read-only, to protect it: the next ghost
  // saves and imports go through, and its copy is a file of its own.
  {
    KeptGhostsRig rig;
    const uint64_t newest = NewestKeptWithFrames(rig);
    const fs::path framesCopy = ReplacedCopyPath(rig.Frames(), newest);
    EXPECT_EQ(fs::hard_link_count(framesCopy), 1u);
    for (const fs::path& copy : {framesCopy, ReplacedCopyPath(rig.Note(), newest)}) {
      fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read);
    }
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
    EXPECT_EQ(ImportPakImage(rig.Store(), rig.image), std::nullopt);
    rig.Keep(RecordingOf(21));
    EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
    EXPECT_EQ(fs::status(framesCopy).permissions() & fs::perms::owner_write, fs::perms::none);
    rig.ExpectEveryGhostPlaysWithItsOwn();
  }
  // The frames' lock file that this user cannot open (left by a run as
  // another user): named as a note's is, the ghost left, the rest imported.
  {
    KeptGhostsRig rig;
    const fs::path lockFile = rig.Frames().string() + ".lock";
    test::WriteFile(lockFile, "");
    fs::permissions(lockFile, fs::perms::none);
    const auto before = rig.Snapshot();
    std::optional<std::string> sentence;
    {
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active());
      sentence = ImportPakImage(rig.Store(), rig.imageWithOther);
    }
    EXPECT_EQ(sentence, "Not imported from " + rig.imageWithOther.string() +
                            ", as the lock files of the notes they would replace cannot be opened (Permission "
                            "denied): " + lockFile.string() +
                            ". A lock file that a run of the game as another user (root, say) left can be removed; "
                            "remove them, then import again.");
    EXPECT_EQ(rig.Store().ReadNote("OTHER NOTE"), kOtherNote);
    auto after = rig.Snapshot();
    after.erase("OTHER NOTE");
    EXPECT_EQ(after, before);
  }
  // A save whose new frames cannot take their name: the note is saved, the
  // save says it is not whole, and the next save brings the frames in.
  {
    KeptGhostsRig rig;
    SetStagedCommitFaultForTesting([](const fs::path&) { return false; });
    test::LogCapture log;
    EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kWriteFailed);
    SetStagedCommitFaultForTesting(nullptr);
    EXPECT_EQ(log.Count("The note HEXFIELD GHOST is saved, but the new " + rig.Frames().string() +
                        " cannot take its name"),
              1u);
    EXPECT_EQ(rig.RecordingIn(rig.Note()), RecordingOf(20));
    EXPECT_EQ(LoadGhostFrames(rig.Frames(), RecordingOf(20)), FramesOfGhost(20));
    rig.Keep(RecordingOf(21));
    EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
    rig.ExpectEveryGhostPlaysWithItsOwn();
    EXPECT_EQ(ListStagedReplacements(rig.Frames()).size(), 0u);
  }
  // The note's write fails once the pair is kept (the saves folder made
  // read-only meanwhile): no kept note is left without its frames, and the
  // next save, the folder writable again, removes what the failed one made.
  {
    KeptGhostsRig rig;
    static fs::path noteCopy;
    static fs::path framesCopy;
    static fs::path notes;
    const uint64_t next = rig.KeptNotes().rbegin()->first + 1;
    noteCopy = ReplacedCopyPath(rig.Note(), next);
    framesCopy = ReplacedCopyPath(rig.Frames(), next);
    notes = rig.Store().NotesDirectory();
    NoteError error = NoteError::kNone;
    {
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active());
      SetFileStepHookForTesting([] {
        if (fs::exists(noteCopy) && fs::exists(framesCopy)) {
          fs::permissions(notes, fs::perms::owner_read | fs::perms::owner_exec);
        }
      });
      error = WriteGhostNote(rig.context);
      SetFileStepHookForTesting(nullptr);
    }
    fs::permissions(notes, fs::perms::owner_all);
    EXPECT_EQ(error, NoteError::kWriteFailed);
    EXPECT_EQ(rig.RecordingIn(rig.Note()), RecordingOf(10));
    EXPECT_EQ(fs::exists(noteCopy), fs::exists(framesCopy));
    EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
    EXPECT_EQ(rig.RecordingIn(rig.Note()), RecordingOf(20));
    rig.ExpectEveryGhostPlaysWithItsOwn();
    EXPECT_FALSE(fs::exists(PairIntentPath(rig.Frames())));
  }
  // A folder under the next kept copy's name: passed over, and the save
  // keeps its pair under the number after it.
  for (const bool framesName : {false, true}) {
    SCOPED_TRACE(framesName ? "the frames' copy name" : "the note's copy name");
    KeptGhostsRig rig;
    const uint64_t next = rig.KeptNotes().rbegin()->first + 1;
    fs::create_directory(ReplacedCopyPath(framesName ? rig.Frames() : rig.Note(), next));
    EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
    EXPECT_EQ(rig.KeptNotes().rbegin()->second, RecordingOf(10));
    EXPECT_EQ(LoadGhostFrames(rig.Frames(), RecordingOf(10)), FramesOfGhost(10));
    EXPECT_EQ(rig.RecordingIn(rig.Note()), RecordingOf(20));
  }
  // Staged frames of the note in place that cannot take their name (a save
  // killed before their rename, then a rename that fails): the next save
  // fails, and leaves them where a load finds them.
  {
    KeptGhostsRig rig;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SetStagedCommitFaultForTesting([](const fs::path&) {
        ::kill(::getpid(), SIGKILL);
        return true;
      });
      (void)WriteGhostNote(rig.context);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const fs::path staged = StagedFramesOf(rig.Frames(), RecordingOf(20), FramesOfGhost(20));
    ASSERT_TRUE(fs::exists(staged));
    rig.Keep(RecordingOf(21));
    SetStagedCommitFaultForTesting([](const fs::path&) { return false; });
    test::LogCapture log;
    EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kWriteFailed);
    SetStagedCommitFaultForTesting(nullptr);
    EXPECT_EQ(log.Count("The new " + rig.Frames().string() + " that waits beside it cannot take its name"), 1u);
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_EQ(rig.RecordingIn(rig.Note()), RecordingOf(20));
    rig.ExpectEveryGhostPlaysWithItsOwn();
    // The next save brings them in, then saves its own.
    EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
    rig.ExpectEveryGhostPlaysWithItsOwn();
  }
}

// What sits beside the store that no save of the store's made: a kept ghost
// the player put back, a backup of their own under a kept copy's name, and
// staged frames of an earlier version. A ghost save or an import over each
// leaves every ghost the player had in a file, with its own frames; the
// player's files keep their bytes.
TEST(NoteWriters, TheStoreRemovesOnlyWhatItMade) {
  const struct {
    const char* what;
    std::function<void(KeptGhostsRig&)> place;
    std::vector<std::string> theirs;  // files of the player's that must keep their bytes
  } cases[] = {
      {"the newest kept ghost put back with its frames",
       [](KeptGhostsRig& rig) {
         const uint64_t newest = NewestKeptWithFrames(rig);
         fs::copy_file(ReplacedCopyPath(rig.Note(), newest), rig.Note(), fs::copy_options::overwrite_existing);
         fs::copy_file(ReplacedCopyPath(rig.Frames(), newest), rig.Frames(), fs::copy_options::overwrite_existing);
       },
       {}},
      {"a backup pair of the ghost in place under a kept copy's name",
       [](KeptGhostsRig& rig) {
         fs::copy_file(rig.Note(), ReplacedCopyPath(rig.Note(), rig.backup));
         fs::copy_file(rig.Frames(), ReplacedCopyPath(rig.Frames(), rig.backup));
       },
       {"HEXFIELD GHOST.{}.replaced", "ghost-frames.bin.{}.replaced"}},
      {"a backup of the note in place alone",
       [](KeptGhostsRig& rig) { fs::copy_file(rig.Note(), ReplacedCopyPath(rig.Note(), rig.backup)); },
       {"HEXFIELD GHOST.{}.replaced"}},
      {"a kept ghost put back by renaming its note",
       [](KeptGhostsRig& rig) { fs::rename(ReplacedCopyPath(rig.Note(), NewestKeptWithFrames(rig)), rig.Note()); },
       {}},
      // An earlier version staged the frames under the note's digest alone;
      // killed before they took their name, they are the only frames of the
      // ghost in place, and the frames under the name are another ghost's.
      {"frames an earlier version staged for the ghost in place",
       [](KeptGhostsRig& rig) {
         const auto note = ReadSaveContainer(rig.Note(), kNoteSizeLimit, false);
         ASSERT_TRUE(note);
         const fs::path staged = rig.Frames().string() + "." + EarlierPairStageTag(*note) + ".new";
         ASSERT_TRUE(fs::copy_file(rig.Frames(), staged));
         ASSERT_TRUE(SaveFrames(rig.Frames(), Decoded(RecordingOf(7)), FramesOfGhost(7)));
       },
       {}},
  };
  const struct {
    const char* what;
    std::function<void(KeptGhostsRig&)> run;
  } operations[] = {
      {"a ghost save", [](KeptGhostsRig& rig) { EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kNone); }},
      {"three imports",
       [](KeptGhostsRig& rig) {
         for (uint8_t n = 31; n <= 33; ++n) EXPECT_EQ(ImportPakImage(rig.Store(), GhostImage(rig, RecordingOf(n))), std::nullopt);
       }},
      // Enough saves that every kept pair the rig made is pruned: a file of
      // the player's under a kept copy's name is never counted or pruned.
      {"five ghost saves",
       [](KeptGhostsRig& rig) {
         for (uint8_t n = 21; n <= 25; ++n) {
           rig.Keep(RecordingOf(n));
           EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
         }
       }},
  };
  for (const auto& operation : operations) {
    for (const auto& kind : cases) {
      SCOPED_TRACE(std::string(operation.what) + " over " + kind.what);
      KeptGhostsRig rig;
      kind.place(rig);
      // The ghost in place and the player's own: each must stay.
      std::set<std::vector<uint8_t>> before;
      for (const fs::path& file : {rig.Note(), ReplacedCopyPath(rig.Note(), rig.backup)}) {
        if (const auto recording = rig.RecordingIn(file)) before.insert(*recording);
      }
      std::map<std::string, Under> theirs;
      for (std::string name : kind.theirs) {
        name.replace(name.find("{}"), 2, std::to_string(rig.backup));
        const fs::path path = (name.starts_with("ghost") ? rig.Frames().parent_path() : rig.Note().parent_path()) / name;
        theirs[name] = Look(path);
      }
      test::LogCapture log;
      {
        test::PermissionBitsHold hold;
        ASSERT_TRUE(hold.Active());
        operation.run(rig);
      }
      ExpectEveryGhostStays(rig, before);
      if (std::string(kind.what).starts_with("frames an earlier")) {
        // The other ghost's frames that were under the name are kept too.
        EXPECT_EQ(LoadGhostFrames(rig.Frames(), Decoded(RecordingOf(7))), FramesOfGhost(7));
      }
      for (const auto& [name, under] : theirs) {
        const fs::path path = (name.starts_with("ghost") ? rig.Frames().parent_path() : rig.Note().parent_path()) / name;
        EXPECT_EQ(Look(path), under) << name;
      }
      // A kept note is said to keep the frames it goes with only when they
      // are its own.
      for (const auto& [number, recording] : rig.KeptNotes()) {
        const auto frames = ReadSaveContainer(ReplacedCopyPath(rig.Frames(), number), 1 << 20, false);
        if (frames) {
          EXPECT_TRUE(GhostFramesBelongTo(*EncodeConsoleGhost(recording), *frames)) << number;
        }
      }
      EXPECT_EQ(log.Count("with the note it goes with"), 0u);
    }
  }
}

// A kept ghost the player made read-only is theirs: saves go on, it is
// neither pruned nor counted, and the newest five others stay beside it.
TEST(NoteWriters, AKeptGhostMadeReadOnlyIsNotCountedAmongTheFive) {
  KeptGhostsRig rig;
  const uint64_t number = NewestKeptWithFrames(rig);
  const std::vector<uint8_t> recording = rig.KeptNotes().at(number);
  for (const fs::path& copy : {ReplacedCopyPath(rig.Note(), number), ReplacedCopyPath(rig.Frames(), number)}) {
    fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  test::PermissionBitsHold hold;
  ASSERT_TRUE(hold.Active());
  for (uint8_t n = 21; n <= 27; ++n) {
    test::LogCapture log;
    rig.Keep(RecordingOf(n));
    ASSERT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
    // The log says why it stays, each time a save passes it over.
    EXPECT_EQ(log.Count("The kept copy " + ReplacedCopyPath(rig.Note(), number).string() +
                        " is read-only, so it is yours: it stays, and is not counted among the newest 5 kept."),
              1u);
    if (n == 21) {
      // Not counted from the first save on: the five of the store's stay
      // beside it, none of them pruned to make room for it.
      EXPECT_EQ(rig.KeptNotes().size(), kReplacedCopiesKept + 1);
    }
  }
  const auto kept = rig.KeptNotes();
  EXPECT_EQ(kept.size(), kReplacedCopiesKept + 1);
  EXPECT_EQ(kept.at(number), recording);
  EXPECT_EQ(LoadGhostFrames(rig.Frames(), recording), KeptGhostsRig::OwnFrames(recording));
  // The newest five replaced ghosts are those the last five saves replaced.
  for (uint8_t n = 22; n <= 26; ++n) {
    EXPECT_NE(std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.second == RecordingOf(n); }),
              kept.end()) << int(n);
  }
}

// A kept note the player wrote over with a file of their own (a backup of
// the ghost in place) is theirs: the prune that reaches its number leaves
// it, and the frames kept under that number stay with it.
TEST(NoteWriters, APruneLeavesAKeptNoteThePlayerWroteOverWithItsFrames) {
  KeptGhostsRig rig;
  uint64_t number = 0;
  for (const auto& [kept, recording] : rig.KeptNotes()) {
    if (KeptGhostsRig::OwnFrames(recording)) {
      number = kept;
      break;
    }
  }
  ASSERT_NE(number, 0u);
  const fs::path note = ReplacedCopyPath(rig.Note(), number);
  const fs::path frames = ReplacedCopyPath(rig.Frames(), number);
  ASSERT_TRUE(fs::exists(frames));
  fs::copy_file(rig.Note(), note, fs::copy_options::overwrite_existing);
  const Under theirs = Look(note);
  const Under framesThere = Look(frames);
  for (uint8_t n = 21; n <= 27; ++n) {
    rig.Keep(RecordingOf(n));
    ASSERT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
  }
  EXPECT_EQ(Look(note), theirs);
  EXPECT_EQ(Look(frames), framesThere);
}

// Frames an earlier version staged for the note in place are brought in
// only where the store can keep what they replace and read the note they
// belong to: frames in place too large to be read stay with a failed save,
// and with a note that cannot be read the staged frames stay beside it.
TEST(NoteWriters, EarlierStagedFramesReplaceOnlyWhatCanBeKept) {
  {
    GhostRig rig;
    const auto note = ReadSaveContainer(rig.Note(), kNoteSizeLimit, false);
    ASSERT_TRUE(note);
    const fs::path staged = rig.Frames().string() + "." + EarlierPairStageTag(*note) + ".new";
    ASSERT_TRUE(SaveFrames(staged, Decoded(kOldRecording), kOldFrames));
    // Larger than any frames file: not the store's to read, nor to lose.
    const uintmax_t size = kCompanionPayloadLimit + 4096;
    fs::resize_file(rig.Frames(), size);
    EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kWriteFailed);
    EXPECT_EQ(fs::file_size(rig.Frames()), size);
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_EQ(rig.StoredRecording(), Decoded(kOldRecording));
  }
  {
    GhostRig rig;
    const auto note = ReadSaveContainer(rig.Note(), kNoteSizeLimit, false);
    ASSERT_TRUE(note);
    const fs::path staged = rig.Frames().string() + "." + EarlierPairStageTag(*note) + ".new";
    ASSERT_TRUE(SaveFrames(staged, Decoded(kOldRecording), kStagedFrames));
    const Under stagedThere = Look(staged);
    WriteBytes(rig.Note(), DamagedContainer());
    EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
    EXPECT_EQ(rig.StoredRecording(), Decoded(kNewRecording));
    EXPECT_EQ(rig.FramesOf(Decoded(kNewRecording)), kNewFrames);
    EXPECT_EQ(Look(staged), stagedThere);
  }
}

// The store's own records are never followed: an intent record or a record
// of kept copies that is a link to a file of the player's, a link to a
// folder, or a folder. The ghost save goes on, the player's file keeps its
// bytes and gets no lock file beside it, and the log names the record set
// aside.
TEST(NoteWriters, TheStoresRecordsAreNeverFollowedNorBlockASave) {
  const struct {
    const char* what;
    std::function<void(const fs::path& record, const fs::path& home)> place;
  } kinds[] = {
      {"a link to a file of the player's",
       [](const fs::path& record, const fs::path& home) { fs::create_symlink(home / "letter.txt", record); }},
      {"a link to a folder",
       [](const fs::path& record, const fs::path& home) { fs::create_directory_symlink(home, record); }},
      {"a folder", [](const fs::path& record, const fs::path&) { fs::create_directories(record / "inside"); }},
  };
  for (const bool ledger : {false, true}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(ledger ? "the kept copies' record, " : "the intent record, ") + kind.what);
      KeptGhostsRig rig;
      const fs::path home = rig.dir / "home";
      test::WriteFile(home / "letter.txt", "the player's own");
      const fs::path record = ledger ? fs::path(rig.Frames().string() + ".kept") : PairIntentPath(rig.Frames());
      fs::remove(record);
      kind.place(record, home);
      const fs::file_type type = fs::symlink_status(record).type();
      test::LogCapture log;
      {
        test::PermissionBitsHold hold;
        ASSERT_TRUE(hold.Active());
        EXPECT_EQ(WriteGhostNote(rig.context), NoteError::kNone);
      }
      EXPECT_EQ(rig.RecordingIn(rig.Note()), RecordingOf(20));
      EXPECT_EQ(LoadGhostFrames(rig.Frames(), RecordingOf(20)), FramesOfGhost(20));
      EXPECT_EQ(test::ReadFile(home / "letter.txt"), "the player's own");
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(home)) names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"letter.txt"});
      EXPECT_EQ(fs::symlink_status(record.string() + ".bad").type(), type);
      EXPECT_EQ(log.Count(record.string() + " was "), 1u);
      EXPECT_EQ(log.Count("set aside as " + record.string() + ".bad"), 1u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(PairIntentPath(rig.Frames()))));
      rig.ExpectEveryGhostPlaysWithItsOwn();
    }
  }
}

// LOAD of a ghost whose frames, or whose note, cannot be read, or whose
// hold fails: the player reads that the saved data cannot be read, and the
// log says why; the ghost kept before stays.
TEST(NoteWriters, ALoadOfAGhostThatCannotBeReadSaysSo) {
  const auto load = [](KeptGhostsRig& rig) {
    DataScreen screen(MenuContext::DataEntry::kMenu, DataScreenState::kReadNote, 2);
    for (int frame = 0; frame < 6 && screen.State() != DataScreenState::kShowError &&
                        screen.State() != DataScreenState::kShowDone;
         ++frame) {
      SceneRequests requests;
      screen.Step(rig.context, ScreenStepInput{{}, kMenuStepSeconds, true, true, 0}, requests);
    }
    return screen.State() == DataScreenState::kShowError ? screen.Error() : NoteError::kNone;
  };
  const struct {
    const char* what;
    std::function<fs::path(KeptGhostsRig&)> place;  // gives the path whose mode to give back
    std::string cause;
  } kinds[] = {
      {"frames without read permission",
       [](KeptGhostsRig& rig) {
         fs::permissions(rig.Frames(), fs::perms::owner_write);
         return rig.Frames();
       },
       "The ghost's frames {frames} cannot be read: Permission denied"},
      {"a frames lock file this user cannot open",
       [](KeptGhostsRig& rig) {
         const fs::path lock = rig.Frames().string() + ".lock";
         fs::permissions(lock, fs::perms::none);
         return lock;
       },
       "The ghost's frames {frames} cannot be read: it cannot be locked (Permission denied)"},
      {"a note lock file this user cannot open",
       [](KeptGhostsRig& rig) {
         const fs::path lock = rig.Note().string() + ".lock";
         fs::permissions(lock, fs::perms::none);
         return lock;
       },
       "The note HEXFIELD GHOST in {notes} cannot be read: it cannot be locked (Permission denied)"},
      {"a saves folder without any permission",
       [](KeptGhostsRig& rig) {
         fs::permissions(rig.Store().NotesDirectory(), fs::perms::none);
         return rig.Store().NotesDirectory();
       },
       "The note HEXFIELD GHOST in {notes} cannot be read: Permission denied"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    KeptGhostsRig rig;
    const auto ghost = rig.context.ghostData;
    const fs::path placed = kind.place(rig);
    test::LogCapture log;
    NoteError error = NoteError::kNone;
    {
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active());
      error = load(rig);
    }
    fs::permissions(placed, fs::perms::owner_all);
    EXPECT_EQ(error, NoteError::kUnreadable);
    std::string cause = kind.cause;
    cause.replace(cause.find('{'), cause.find('}') - cause.find('{') + 1,
                  cause.find("{frames}") != std::string::npos ? rig.Frames().string()
                                                               : rig.Store().NotesDirectory().string());
    EXPECT_EQ(log.Count(cause), 1u) << cause;
    EXPECT_EQ(rig.context.ghostData, ghost);
    // The time attack's own LOAD dialog says the same of what it cannot read.
    NoteDialog dialog(NoteDialogState::kReadNote);
    {
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active());
      static_cast<void>(kind.place(rig));
      for (int frame = 0; frame < 4 && dialog.State() != NoteDialogState::kShowError; ++frame) {
        SceneRequests requests;
        dialog.Step(rig.context, NoteDialogKind::kLoadGhost, ScreenStepInput{{}, kMenuStepSeconds, true, true, 0},
                    requests);
      }
    }
    fs::permissions(placed, fs::perms::owner_all);
    EXPECT_EQ(dialog.Error(), NoteDialogError::kUnreadable);
    EXPECT_EQ(rig.context.ghostData, ghost);
  }
  // Frames that are simply not there: the ghost loads, and plays from its input.
  KeptGhostsRig rig;
  fs::remove(rig.Frames());
  EXPECT_EQ(load(rig), NoteError::kNone);
  EXPECT_EQ(rig.context.ghostFrames, std::vector<uint8_t>{});
}

// Moving saves to a pak image must not lose one without a word: every note
// the export cannot read is named, and the image is not written.
TEST(NoteWriters, TheExportNamesEveryNoteItCannotRead) {
  Rig rig;
  const ControllerPak& store = rig.Store();
  ASSERT_TRUE(store.WriteNote("READABLE", kOldPayload));
  ASSERT_TRUE(store.WriteNote(kOptionsNoteName, kOldPayload));
  Place(Stored::kUnreadable, store.NotesDirectory() / "A WRITE-ONLY");
  Place(Stored::kFifo, store.NotesDirectory() / "B FIFO");
  Place(Stored::kDanglingLink, store.NotesDirectory() / "C LINK");
  Place(Stored::kDamaged, store.NotesDirectory() / "D DAMAGED");
  fs::create_directories(store.NotesDirectory() / "E FOLDER");  // no note: extra cars' decals live in one
  const fs::path image = rig.dir / "pak.mpk";
  test::WriteFile(image, "the player's older image");
  std::optional<std::string> result;
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    result = ExportPakImage(store, image, 0);
  }
  EXPECT_EQ(result, "Nothing was exported to " + image.string() +
                        ", as these notes cannot be read: A WRITE-ONLY (Permission denied), B FIFO (it is not a "
                        "regular file), C LINK (it is a link that leads nowhere), D DAMAGED (it is damaged). Move them "
                        "away, or make them readable, then export again.");
  EXPECT_EQ(test::ReadFile(image), "the player's older image");
  EXPECT_TRUE(fs::exists(store.NotesDirectory() / "D DAMAGED"));  // an export moves nothing

  // An options note that cannot be read is named as well, whatever is under
  // its name.
  for (const char* name : {"A WRITE-ONLY", "B FIFO", "C LINK", "D DAMAGED"}) fs::remove(store.NotesDirectory() / name);
  const fs::path options = store.OptionsDirectory() / kOptionsNoteName;
  const std::string optionsNote = test::ReadFile(options);
  const struct {
    std::function<void()> place;
    std::string what;
  } optionsKinds[] = {
      {[&] { Place(Stored::kUnreadable, options); }, "Permission denied"},
      {[&] { Place(Stored::kDanglingLink, options); }, "it is a link that leads nowhere"},
      {[&] { Place(Stored::kFifo, options); }, "it is not a regular file"},
      // The options note's folder holds no extra car's decals: a folder
      // under its name is something in the note's place.
      {[&] { fs::create_directories(options); }, "it is a folder"},
  };
  for (const auto& kind : optionsKinds) {
    SCOPED_TRACE(kind.what);
    fs::remove_all(options);
    kind.place();
    {
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active());
      result = ExportPakImage(store, image, 0);
    }
    EXPECT_EQ(result, "Nothing was exported to " + image.string() + ", as these notes cannot be read: " +
                          std::string(kOptionsNoteName) + " (" + kind.what +
                          "). Move them away, or make them readable, then export again.");
    EXPECT_EQ(test::ReadFile(image), "the player's older image");
  }
  fs::remove_all(options);
  test::WriteFile(options, optionsNote);

  // A note whose lock file cannot be made (a folder the user may not write,
  // with no lock beside the note yet) is named, with the folder's cause.
  ASSERT_TRUE(store.WriteNote("LOCKLESS", kOldPayload));
  fs::remove(store.NotesDirectory() / "LOCKLESS.lock");
  fs::permissions(store.NotesDirectory(), fs::perms::owner_read | fs::perms::owner_exec);
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    result = ExportPakImage(store, image, 0);
  }
  fs::permissions(store.NotesDirectory(), fs::perms::owner_all);
  EXPECT_EQ(result, "Nothing was exported to " + image.string() + ", as the folder " +
                        store.NotesDirectory().string() +
                        " cannot be written (Permission denied), so these notes in it cannot be locked to be read: "
                        "LOCKLESS. Make the folder writable, then export again.");
  EXPECT_EQ(test::ReadFile(image), "the player's older image");

  // A lock file this user cannot open (left by a run as another user) in a
  // folder that takes files is named as a lock file, with its cause.
  const fs::path lockFile = store.NotesDirectory() / "LOCKLESS.lock";
  test::WriteFile(lockFile, "");
  fs::permissions(lockFile, fs::perms::none);
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    result = ExportPakImage(store, image, 0);
  }
  EXPECT_EQ(result, "Nothing was exported to " + image.string() + ", as the lock files of these notes cannot be "
                        "opened: " + lockFile.string() + " (Permission denied). A lock file that a run of the game as "
                        "another user (root, say) left can be removed; remove them, then export again.");
  EXPECT_EQ(test::ReadFile(image), "the player's older image");
  fs::remove(lockFile);

  // A save under a name no pak gives a note is named, with what to do.
  ASSERT_TRUE(WriteSaveContainer(store.NotesDirectory() / "notes.txt", kOldPayload));
  EXPECT_EQ(ExportPakImage(store, image, 0),
            "Nothing was exported to " + image.string() + ", as " + (store.NotesDirectory() / "notes.txt").string() +
                " holds a save under a name that no Controller Pak note can have. Move that file out of the folder, "
                "or rename it to a note's name (at most 16 capital letters, digits, blanks and the signs "
                "!\"#'*+,-./:=?@), then export again.");
  EXPECT_EQ(test::ReadFile(image), "the player's older image");
  fs::remove(store.NotesDirectory() / "notes.txt");
  fs::remove(store.NotesDirectory() / "notes.txt.lock");

  // A stray file whose name no note has is no note: the export goes on, and
  // nothing is made beside it.
  test::WriteFile(store.NotesDirectory() / "notes.txt", "the player's own notes");
  ASSERT_EQ(ExportPakImage(store, image, 0), std::nullopt);
  EXPECT_EQ(test::ReadFile(image).size(), kPakImageSize);
  EXPECT_FALSE(fs::exists(store.NotesDirectory() / "notes.txt.lock"));
  const auto exported = ReadPakImage(
      [&] {
        const std::string bytes = test::ReadFile(image);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
      }(),
      "x");
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->size(), 3u);  // READABLE, LOCKLESS and the options

  // A note changed between the listing and its read: removed, damaged, or
  // replaced by a folder. Nothing is written, and the note is named.
  enum class Change { kRemoved, kDamaged, kFolder };
  static fs::path changed;
  static Change change = Change::kRemoved;
  changed = store.NotesDirectory() / "READABLE";
  const std::string readable = test::ReadFile(changed);
  for (const Change how : {Change::kRemoved, Change::kDamaged, Change::kFolder}) {
    SCOPED_TRACE(static_cast<int>(how));
    change = how;
    test::WriteFile(changed, readable);
    test::WriteFile(image, "the player's older image");
    SetExportNoteReadHookForTesting([](std::string_view name) {
      if (name != "READABLE") return;
      switch (change) {
        case Change::kDamaged: test::WriteFile(changed, "no container"); break;
        case Change::kRemoved: fs::remove(changed); break;
        case Change::kFolder:
          fs::remove(changed);
          fs::create_directory(changed);
          break;
      }
    });
    result = ExportPakImage(store, image, 0);
    SetExportNoteReadHookForTesting(nullptr);
    const std::string expected[] = {
        ", as the note READABLE was removed while the notes were read. Export again.",
        ", as the note READABLE was damaged when it was read; it was kept aside as " + changed.string() +
            ".bad. Export again to leave it out, or put a good copy back under its name.",
        ", as these notes cannot be read: READABLE (it is a folder). Move them away, or make them readable, then "
        "export again.",
    };
    EXPECT_EQ(result, "Nothing was exported to " + image.string() + expected[static_cast<int>(how)]);
    fs::remove(changed.string() + ".bad");
    fs::remove_all(changed);
    EXPECT_EQ(test::ReadFile(image), "the player's older image");
  }
}

}  // namespace note_writers
}  // namespace
}  // namespace brackwind
