// Every writer of the note store against every kind of thing that can be
// under its note's name: each save, as the player starts it, follows the
// one rule of the store. A note that is there but cannot be read is never
// written over and the writer reports its own error; a note this pack
// refuses, or a damaged one, is kept beside the new one. The export names
// every note it cannot read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decals/decal_notes.h"
#include "frontend/car_select.h"
#include "frontend/data_screen.h"
#include "frontend/menu_context.h"
#include "frontend/race_flow.h"
#include "menuscene/menu_layer.h"
#include "sdl/controller_pak.h"
#include "sdl/settings.h"
#include "support/decal_car_fixture.h"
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

// What is under the note's name before the save.
enum class Stored {
  kMissing,
  kUnreadable,  // a note the player made write-only
  kFifo,
  kDanglingLink,
  kRefused,           // a good note this pack's check refuses (another pack's)
  kDamaged,           // a container whose digest fails
  kDamagedNoKeeping,  // that, with every name a kept-aside copy could take taken
};

const std::vector<uint8_t> kOldPayload = {9, 8, 7, 6, 5};
const std::vector<uint8_t> kRefusedPayload = {1, 1, 1};  // no writer's check takes three bytes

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
    case Stored::kRefused: ASSERT_TRUE(WriteSaveContainer(path, kRefusedPayload)); break;
    case Stored::kDamagedNoKeeping:
      for (int copy = 1; copy <= 100; ++copy) {
        test::WriteFile(path.string() + (copy == 1 ? "" : "." + std::to_string(copy)) + ".bad", "an older one");
      }
      [[fallthrough]];
    case Stored::kDamaged: WriteBytes(path, DamagedContainer()); break;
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
    context.ghostFramesPath = dir / "data" / "ghost-frames.bin";
    context.pak.emplace(dir / "data" / "controller-pak", dir / "config" / "controller-pak");
    context.ghostData = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    context.ghostLength = 10;
    test::BuildDecalCarFixture().Write(dir / "car");
    car = LoadDecalCar(dir / "car");
    EXPECT_TRUE(car);
  }
  const ControllerPak& Store() const { return *context.pak; }
};

// A save as the player starts it; what the writer reported, or nothing
// when it saved.
using Save = std::function<std::optional<std::string>(Rig&, test::LogCapture&)>;

std::optional<std::string> DataScreenSave(Rig& rig, int32_t row) {
  DataScreen screen(MenuContext::DataEntry::kMenu, DataScreenState::kReadNote, row);
  for (int frame = 0; frame < 5 && screen.State() != DataScreenState::kShowDone &&
                      screen.State() != DataScreenState::kShowError;
       ++frame) {
    SceneRequests requests;
    screen.Step(rig.context, ScreenStepInput{{}, kMenuStepSeconds, true, true, 0}, requests);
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
         const std::string naming = "Not imported from " + image.string() +
                                    ", as the notes they would replace cannot be read: IMPORTED. Those notes are left "
                                    "as they are; make them readable, or move them away, to import these.";
         return sentence == naming ? "its sentence naming the note" : sentence;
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
  } kinds[] = {
      {"nothing there", Stored::kMissing, Outcome::kWritten},
      {"a write-only note", Stored::kUnreadable, Outcome::kLeft},
      {"a FIFO", Stored::kFifo, Outcome::kLeft},
      {"a link that leads nowhere", Stored::kDanglingLink, Outcome::kLeft},
      {"a note this pack refuses", Stored::kRefused, Outcome::kCopyKept},
      {"a damaged note", Stored::kDamaged, Outcome::kDamageKeptAside},
      {"a damaged note with no name left to keep it", Stored::kDamagedNoKeeping, Outcome::kLeft},
  };
  for (const Writer& writer : Writers()) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(writer.what) + " over " + kind.what);
      Rig rig;
      const fs::path path = rig.Store().DirectoryFor(writer.note) / writer.note;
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
      const fs::path copy = path.string() + ".1.replaced";
      const fs::path bad = path.string() + ".bad";
      switch (kind.outcome) {
        case Outcome::kWritten:
        case Outcome::kCopyKept:
        case Outcome::kDamageKeptAside: {
          EXPECT_EQ(reported, std::nullopt);
          const auto note = rig.Store().ReadNote(writer.note);
          EXPECT_TRUE(note && *note != kRefusedPayload);
          EXPECT_EQ(ReadSaveContainer(copy, kNoteSizeLimit, false),
                    kind.outcome == Outcome::kCopyKept ? std::optional(kRefusedPayload) : std::nullopt);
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
          break;
      }
    }
  }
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
                        ", as these notes cannot be read: A WRITE-ONLY, B FIFO, C LINK, D DAMAGED. Make them readable, "
                        "or move them away, then export again.");
  EXPECT_EQ(test::ReadFile(image), "the player's older image");
  EXPECT_TRUE(fs::exists(store.NotesDirectory() / "D DAMAGED"));  // an export moves nothing

  // An options note that cannot be read is named as well; gone, the rest exports.
  for (const char* name : {"A WRITE-ONLY", "B FIFO", "C LINK", "D DAMAGED"}) fs::remove(store.NotesDirectory() / name);
  fs::permissions(store.OptionsDirectory() / kOptionsNoteName, fs::perms::owner_write);
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    result = ExportPakImage(store, image, 0);
  }
  EXPECT_EQ(result, "Nothing was exported to " + image.string() + ", as these notes cannot be read: " +
                        std::string(kOptionsNoteName) + ". Make them readable, or move them away, then export again.");
  fs::permissions(store.OptionsDirectory() / kOptionsNoteName, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(ExportPakImage(store, image, 0), std::nullopt);
  EXPECT_EQ(test::ReadFile(image).size(), kPakImageSize);
}

}  // namespace note_writers
}  // namespace
}  // namespace brackwind
