// The note store on temporary directories, and pak images in both
// directions, including a table of damaged images.
#include <gtest/gtest.h>

#include "sdl/controller_pak.h"

#include <SDL3/SDL_log.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "support/pak_fixture.h"
#include "support/lock_file.h"
#include "support/permission_bits.h"
#include "support/temp_dir.h"

namespace brackwind {
void PrintTo(const NoteEntry& entry, std::ostream* out) { *out << entry.name << " (" << entry.size << " bytes)"; }

namespace {

namespace fs = std::filesystem;
using test::LockFileIsHeld;
using test::PakFixture;
using test::PakFixturePage;
using test::TempDir;

std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(seed + i * 13);
  }
  return bytes;
}

std::vector<uint8_t> Pages(uint8_t fill, size_t count) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < count; ++i) {
    const std::vector<uint8_t> page = PakFixturePage(fill, i);
    data.insert(data.end(), page.begin(), page.end());
  }
  return data;
}

void WriteBytes(const fs::path& path, std::span<const uint8_t> bytes) {
  test::WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The names in a folder, sorted.
std::vector<std::string> PakFolderNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string text = test::ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Collects the application log's lines while it lives.
class PakLogCapture {
 public:
  PakLogCapture() {
    SDL_GetLogOutputFunction(&previous_, &previousData_);
    SDL_SetLogPriority(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO);
    SDL_SetLogOutputFunction(
        [](void* self, int, SDL_LogPriority, const char* message) {
          auto* capture = static_cast<PakLogCapture*>(self);
          capture->lines.emplace_back(message);
          if (capture->observe) capture->observe(capture->lines.back());
        },
        this);
  }
  ~PakLogCapture() { SDL_SetLogOutputFunction(previous_, previousData_); }

  std::vector<std::string> lines;
  std::function<void(const std::string&)> observe;  // sees each line as it is logged

 private:
  SDL_LogOutputFunction previous_ = nullptr;
  void* previousData_ = nullptr;
};

class NoteStoreTest : public ::testing::Test {
 protected:
  fs::path Notes() const { return root_ / "data" / "controller-pak"; }
  fs::path Options() const { return root_ / "config" / "controller-pak"; }
  ControllerPak Store() const { return ControllerPak(Notes(), Options()); }

  TempDir root_{"pak"};
};

TEST(NoteNames, ValidNames) {
  for (const char* name : {"A", "HEXFIELD OPTIONS", "hexfield options", "ghost 1-2", "x.mpk", "a.lockx", "~!@#$%^&*()",
                           "NOTE.BAD", "x.badge"}) {
    EXPECT_TRUE(IsValidNoteFileName(name)) << name;
  }
  for (const char* name : {"", ".", "..", "NAME.", "NAME ", "A/B", "A:B", "A\\B", "tab\there", "caf\xC3\xA9",
                           "SAVE.lock", "SAVE.LOCK", ".lock", ".brackwind-save-1-2", ".BRACKWIND-SAVE-x",
                           "SAVE.bad", "SAVE.2.bad", "SAVE.1.replaced"}) {
    EXPECT_FALSE(IsValidNoteFileName(name)) << name;
  }
}

TEST(NoteNames, CodingOfThePakCharacterSet) {
  const std::string all = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"#'*+,-./:=?@";
  ASSERT_EQ(all.size(), 51u);
  for (size_t i = 0; i < all.size(); ++i) {
    const auto field = EncodeNoteName(all.substr(i, 1));
    ASSERT_TRUE(field) << all[i];
    EXPECT_EQ(size_t{(*field)[0]}, 0x0F + i) << all[i];
    EXPECT_EQ(DecodeNoteName(*field), all.substr(i, 1));
  }
  const auto field = EncodeNoteName("AB1");
  ASSERT_TRUE(field);
  EXPECT_EQ(*field, (PakNoteName{0x1A, 0x1B, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(EncodeNoteName("SIXTEEN CHARS 16"));
  EXPECT_FALSE(EncodeNoteName("SEVENTEEN CHARS17"));
  EXPECT_FALSE(EncodeNoteName("lower"));
  EXPECT_FALSE(EncodeNoteName("A_B"));

  // Decoding stops at the first zero and refuses codes outside the set.
  const PakNoteName stops{0x1A, 0, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(DecodeNoteName(stops), "A");
  for (uint8_t bad : std::array<uint8_t, 3>{0x0E, 0x42, 0xFF}) {
    PakNoteName field2{0x1A, bad};
    EXPECT_EQ(DecodeNoteName(field2), std::nullopt) << int{bad};
  }
}

TEST_F(NoteStoreTest, OptionsNoteLivesInItsOwnDirectory) {
  const ControllerPak store = Store();
  const std::vector<uint8_t> options = Bytes(40, 1);
  ASSERT_TRUE(store.WriteNote("HEXFIELD OPTIONS", options));
  EXPECT_TRUE(fs::is_regular_file(Options() / "HEXFIELD OPTIONS"));
  EXPECT_FALSE(fs::exists(Notes() / "HEXFIELD OPTIONS"));
  // The same letters in lower case name an ordinary note.
  ASSERT_TRUE(store.WriteNote("hexfield options", Bytes(3, 2)));
  EXPECT_TRUE(fs::is_regular_file(Notes() / "hexfield options"));
  EXPECT_EQ(store.ReadNote("HEXFIELD OPTIONS"), options);
  EXPECT_EQ(store.ListNotes(), (std::vector<NoteEntry>{{"HEXFIELD OPTIONS", 40}, {"hexfield options", 3}}));

  // An options note left in the notes directory belongs to no store listing
  // while the directories differ; a one-directory store lists it.
  ASSERT_TRUE(WriteSaveContainer(Notes() / "HEXFIELD OPTIONS", Bytes(9, 3)));
  EXPECT_EQ(store.ListNotes().size(), 2u);
  EXPECT_EQ(store.ListNotes()[0].size, 40u);
  const ControllerPak single(Notes());
  EXPECT_EQ(single.DirectoryFor("HEXFIELD OPTIONS"), Notes());
  EXPECT_EQ(single.ListNotes(), (std::vector<NoteEntry>{{"HEXFIELD OPTIONS", 9}, {"hexfield options", 3}}));
  EXPECT_EQ(MakeControllerPak(root_.path(), "decals").DirectoryFor("HEXFIELD OPTIONS"), root_ / "decals");
}

TEST_F(NoteStoreTest, SizesNamesAndBadFiles) {
  const ControllerPak store = Store();
  EXPECT_FALSE(store.WriteNote("EMPTY", {}));
  EXPECT_FALSE(store.WriteNote("TOO BIG", Bytes(32769, 0)));
  EXPECT_TRUE(store.WriteNote("LARGEST", Bytes(32768, 0)));
  for (const char* name : {"END.", "A:B", "A/B", "X.Lock", ".brackwind-save-9"}) {
    EXPECT_FALSE(store.WriteNote(name, Bytes(1, 0))) << name;
    EXPECT_FALSE(store.ReadNote(name)) << name;
    EXPECT_FALSE(store.DeleteNote(name)) << name;
  }

  // A container of an empty payload is no note: not listed, and kept aside
  // when read.
  ASSERT_TRUE(WriteSaveContainer(Notes() / "HOLLOW", {}));
  // A damaged container is left alone by the listing, kept aside by a read.
  test::WriteFile(Notes() / "BROKEN", "not a container");
  // Lock files and temporary files of the durable writer are skipped.
  ASSERT_TRUE(WriteSaveContainer(Notes() / ".brackwind-save-1-1", Bytes(5, 0)));
  ASSERT_TRUE(WriteSaveContainer(Notes() / "OLD.lock", Bytes(5, 0)));
  fs::create_directories(Notes() / "FOLDER");
  EXPECT_EQ(store.ListNotes(), (std::vector<NoteEntry>{{"LARGEST", 32768}}));
  EXPECT_TRUE(fs::exists(Notes() / "HOLLOW"));
  EXPECT_TRUE(fs::exists(Notes() / "BROKEN"));
  EXPECT_FALSE(store.ReadNote("HOLLOW"));
  EXPECT_FALSE(store.ReadNote("BROKEN"));
  EXPECT_FALSE(fs::exists(Notes() / "HOLLOW"));
  EXPECT_FALSE(fs::exists(Notes() / "BROKEN"));
  EXPECT_EQ(test::ReadFile(Notes() / "BROKEN.bad"), "not a container");
  EXPECT_TRUE(fs::exists(Notes() / "HOLLOW.bad"));

  // The caller's validator decides; a note it refuses (another pack's) is no
  // damage and stays where it is.
  ASSERT_TRUE(store.WriteNote("CHECKED", Bytes(4, 7)));
  EXPECT_TRUE(store.ReadNote("CHECKED", [](std::span<const uint8_t> p) { return p[0] == 7; }));
  const auto refused = store.ReadNoteChecked("CHECKED", [](std::span<const uint8_t>) { return false; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fault, SaveReadFault::kRefused);
  EXPECT_EQ(store.ReadNote("CHECKED"), Bytes(4, 7));
  EXPECT_TRUE(store.DeleteNote("CHECKED"));

  // A kept copy is never listed, nor read as a note, even when it is a good
  // container.
  ASSERT_TRUE(WriteSaveContainer(Notes() / "GOOD.bad", Bytes(5, 0)));
  EXPECT_EQ(store.ListNotes(), (std::vector<NoteEntry>{{"LARGEST", 32768}}));
  EXPECT_FALSE(store.ReadNote("GOOD.bad"));

  EXPECT_TRUE(store.DeleteNote("LARGEST"));
  EXPECT_TRUE(store.DeleteNote("LARGEST"));  // already gone
  EXPECT_TRUE(store.ListNotes().empty());
}

TEST_F(NoteStoreTest, CapacityInPages) {
  const ControllerPak store = Store();
  EXPECT_TRUE(store.ListNotes().empty());
  EXPECT_FALSE(fs::exists(Notes()));  // listing creates nothing
  EXPECT_EQ(store.FreeBytes(), 31488u);
  ASSERT_TRUE(store.WriteNote("ONE", Bytes(1, 0)));
  ASSERT_TRUE(store.WriteNote("TWO", Bytes(257, 0)));
  EXPECT_EQ(store.FreeBytes(), (123u - 3u) * 256u);
  ASSERT_TRUE(store.WriteNote("HEXFIELD OPTIONS", Bytes(256 * 119 + 1, 0)));  // 120 pages: exactly full
  EXPECT_EQ(store.FreeBytes(), 0u);
  ASSERT_TRUE(store.WriteNote("MORE", Bytes(600, 0)));
  EXPECT_EQ(store.FreeBytes(), 0u);

  // A save that replaces a note frees that note's pages first.
  EXPECT_EQ(store.FreeBytes("MORE"), 0u);
  EXPECT_EQ(store.FreeBytes("HEXFIELD OPTIONS"), (123u - 6u) * 256u);
  // The copy kept of a note it replaces is never counted.
  const auto kept = store.HoldNote("HEXFIELD OPTIONS")->Replace(Bytes(1, 0));
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, Options() / "HEXFIELD OPTIONS.1.replaced");
  EXPECT_EQ(store.FreeBytes(), (123u - 7u) * 256u);
}

// ---- Images -------------------------------------------------------------

class PakImageTest : public NoteStoreTest {
 protected:
  // Imports `image` as "pak.mpk" into a store that already holds the note
  // "KEEP", and checks that nothing was written outside the store but the
  // lock file beside the image.
  std::optional<std::string> Import(std::span<const uint8_t> image) {
    WriteBytes(Image(), image);
    EXPECT_TRUE(Store().WriteNote("KEEP", Bytes(10, 4)));
    std::optional<std::string> result = ImportPakImage(Store(), Image());
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
      const fs::path& path = entry.path();
      const bool inStore = path.parent_path() == Notes() || path.parent_path() == Options() ||
                           path == Notes() || path == Options() || path == Notes().parent_path() ||
                           path == Options().parent_path();
      EXPECT_TRUE(inStore || path == Image()) << path;
    }
    return result;
  }

  fs::path Image() const { return root_ / "pak.mpk"; }
  std::string Label() const { return Image().string(); }

  PakLogCapture log_;
};

TEST_F(PakImageTest, ExportWritesTheLayoutAndImportRestoresPaddedNotes) {
  const ControllerPak store = Store();
  ASSERT_TRUE(store.WriteNote("HEXFIELD OPTIONS", Bytes(300, 1)));
  ASSERT_TRUE(store.WriteNote("GHOST 1", Bytes(256, 2)));
  ASSERT_FALSE(ExportPakImage(store, Image(), 1));
  const std::vector<uint8_t> image = ReadBytes(Image());
  ASSERT_EQ(image.size(), 32768u);
  EXPECT_EQ(log_.lines.back(), "Exported 2 notes to " + Label() + ".");
  // The image is the user's file: no lock file stays beside it.
  EXPECT_FALSE(fs::exists(Label() + ".lock"));

  // Four identical ID blocks with their check words; zeros elsewhere on page 0.
  const std::vector<uint8_t> id = {0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x1A, 0x5F, 0x13, 0,    0,    0,
                                   0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0,    1,    1,    0,    0x65, 0x28, 0x9A, 0xCA};
  for (size_t offset : {0x20, 0x60, 0x80, 0xC0}) {
    EXPECT_TRUE(std::equal(id.begin(), id.end(), image.begin() + static_cast<std::ptrdiff_t>(offset))) << offset;
  }
  EXPECT_EQ(std::accumulate(image.begin(), image.begin() + 0x20, 0), 0);
  EXPECT_EQ(std::accumulate(image.begin() + 0x40, image.begin() + 0x60, 0), 0);

  // Notes in name order: "GHOST 1" on page 5, the options note on 6 and 7.
  const auto entry = [&](size_t i) { return std::span(image).subspan(0x300 + 32 * i, 32); };
  EXPECT_EQ(std::string(entry(0).begin(), entry(0).begin() + 6), "NQZP7F");
  EXPECT_EQ(entry(0)[6] * 256 + entry(0)[7], 5);
  EXPECT_EQ(entry(0)[8], 2);
  EXPECT_EQ(DecodeNoteName(entry(0).subspan(16)), "GHOST 1");
  EXPECT_EQ(entry(1)[7], 6);
  EXPECT_EQ(DecodeNoteName(entry(1).subspan(16)), "HEXFIELD OPTIONS");
  EXPECT_EQ(std::accumulate(entry(2).begin(), entry(2).end(), 0), 0);
  const auto next = [&](size_t page) { return image[0x100 + 2 * page] * 256 + image[0x101 + 2 * page]; };
  EXPECT_EQ(next(5), 1);
  EXPECT_EQ(next(6), 7);
  EXPECT_EQ(next(7), 1);
  EXPECT_EQ(next(8), 3);
  EXPECT_EQ(next(127), 3);
  EXPECT_EQ(image[0x100], 0);
  unsigned sum = 0;
  for (size_t i = 10; i < 256; ++i) {
    sum += image[0x100 + i];
  }
  EXPECT_EQ(unsigned{image[0x101]}, sum % 256);
  EXPECT_TRUE(std::equal(image.begin() + 0x100, image.begin() + 0x200, image.begin() + 0x200));

  // Back through an empty store: whole pages, the 300-byte note's tail zero.
  fs::remove_all(Notes());
  fs::remove_all(Options());
  log_.lines.clear();
  ASSERT_FALSE(ImportPakImage(store, Image()));
  std::vector<uint8_t> padded = Bytes(300, 1);
  padded.resize(512, 0);
  EXPECT_EQ(store.ReadNote("HEXFIELD OPTIONS"), padded);
  EXPECT_EQ(store.ReadNote("GHOST 1"), Bytes(256, 2));
  EXPECT_EQ(log_.lines, (std::vector<std::string>{"Imported note GHOST 1, 256 bytes.",
                                                  "Imported note HEXFIELD OPTIONS, 512 bytes.",
                                                  "Imported 2 notes from " + Label() + "."}));

  // A second import of the same notes leaves them as they are, no copy made.
  log_.lines.clear();
  ASSERT_FALSE(ImportPakImage(store, Image()));
  EXPECT_EQ(log_.lines[0], "Note GHOST 1 is already there.");
  EXPECT_EQ(log_.lines.back(), "The 2 notes of " + Label() + " were already there; nothing was written.");
  EXPECT_EQ(PakFolderNames(Notes()), (std::vector<std::string>{"GHOST 1", "GHOST 1.lock"}));

  // Exporting those padded notes again gives the very same image.
  ASSERT_FALSE(ExportPakImage(store, root_ / "again.mpk", 1));
  EXPECT_EQ(ReadBytes(root_ / "again.mpk"), image);
}

TEST_F(PakImageTest, FourPakImagesUseAndReplaceOnlyTheFirstPak) {
  std::vector<uint8_t> four = PakFixture().AddNote(0, "FIRST", {9, 5}, 0x40).Image();
  const std::vector<uint8_t> rest = Bytes(3 * 32768, 9);
  four.insert(four.end(), rest.begin(), rest.end());
  ASSERT_FALSE(Import(four));
  EXPECT_EQ(Store().ReadNote("FIRST"), Pages(0x40, 2));

  ASSERT_TRUE(Store().DeleteNote("KEEP"));
  ASSERT_FALSE(ExportPakImage(Store(), Image(), 2));
  const std::vector<uint8_t> written = ReadBytes(Image());
  ASSERT_EQ(written.size(), 131072u);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), written.begin() + 32768));
  EXPECT_EQ(std::string(written.begin() + 0x300, written.begin() + 0x306), "NQZJ28");

  // Any other existing file is replaced by a 32 KiB image.
  WriteBytes(Image(), Bytes(65536, 1));
  ASSERT_FALSE(ExportPakImage(Store(), Image(), 0));
  EXPECT_EQ(ReadBytes(Image()).size(), 32768u);
}

// The saves must still go on one pak: an image of 16 notes into a store of
// four brings in what fits, and names the notes left out.
TEST_F(PakImageTest, AFullPakIntoAStoreOfNotesSaysWhichAreLeftOut) {
  PakFixture full;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 16; ++i) {
    names.push_back("NOTE " + std::to_string(10 + i));
    full.AddNote(i, names.back(), {static_cast<uint16_t>(5 + i)}, static_cast<uint8_t>(i + 1));
  }
  for (const char* name : {"MINE A", "MINE B", "MINE C"}) ASSERT_TRUE(Store().WriteNote(name, Bytes(10, 4)));
  // With KEEP, the store holds four notes: twelve of the sixteen fit.
  const std::optional<std::string> said = Import(full.Image());
  EXPECT_EQ(said, "Not imported from " + Label() + ", as a Controller Pak holds 16 notes in 123 pages and your saves "
                      "would then need more, so that no export could hold them: NOTE 22, NOTE 23, NOTE 24, NOTE 25. "
                      "Delete or move away saves you no longer need, then import again.");
  EXPECT_EQ(Store().ListNotes().size(), 16u);
  EXPECT_EQ(Store().ReadNote("NOTE 21"), Pages(12, 1));
  EXPECT_FALSE(Store().ReadNote("NOTE 22"));
  // What is there exports whole.
  EXPECT_EQ(ExportPakImage(Store(), root_ / "out.mpk", 0), std::nullopt);
}

bool KillImportBetweenSteps(const fs::path&) {
  ::raise(SIGKILL);
  return true;
}
bool FailImportBetweenSteps(const fs::path&) { return false; }

// A note the import replaces never leaves its name: a copy of the old one
// is made beside it while it stays, and the log says "replaced" only once
// the new one is in place. Killed or failing between the two steps, the
// import leaves the old note where the game and an export find it.
TEST_F(PakImageTest, AReplacedNoteNeverLeavesItsName) {
  WriteBytes(Image(), PakFixture().AddNote(0, "KEEP", {5}, 0x20).Image());
  ASSERT_TRUE(Store().WriteNote("KEEP", Bytes(10, 4)));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetKeptCopyFaultForTesting(KillImportBetweenSteps);
    (void)ImportPakImage(Store(), Image());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(Store().ReadNote("KEEP"), Bytes(10, 4));
  EXPECT_EQ(Store().ListNotes(), (std::vector<NoteEntry>{{"KEEP", 10}}));

  SetKeptCopyFaultForTesting(FailImportBetweenSteps);
  log_.lines.clear();
  EXPECT_EQ(ImportPakImage(Store(), Image()), "The note KEEP cannot be written in " + Notes().string() +
                                                  ": Input/output error. Not imported from " + Label() + ": KEEP.");
  SetKeptCopyFaultForTesting(nullptr);
  EXPECT_EQ(Store().ReadNote("KEEP"), Bytes(10, 4));
  for (const std::string& line : log_.lines) EXPECT_EQ(line.find("replaced"), std::string::npos) << line;

  // The read that chose to keep a copy and the write hold the note's lock
  // as one: no other writer of the note comes between them.
  log_.lines.clear();
  std::optional<bool> heldBetween;
  log_.observe = [&](const std::string& line) {
    if (line == "Replacing note KEEP.") heldBetween = LockFileIsHeld(Notes() / "KEEP.lock");
  };
  ASSERT_FALSE(ImportPakImage(Store(), Image()));
  log_.observe = nullptr;
  EXPECT_EQ(heldBetween, true);
  EXPECT_EQ(Store().ReadNote("KEEP"), Pages(0x20, 1));
  // The copy the killed import made stays too; this one is the next.
  const fs::path kept = Notes() / "KEEP.2.replaced";
  EXPECT_EQ(ReadSaveContainer(kept, kNoteSizeLimit, false), Bytes(10, 4));
  EXPECT_EQ(ReadSaveContainer(Notes() / "KEEP.1.replaced", kNoteSizeLimit, false), Bytes(10, 4));
  const std::vector<std::string> expected = {"Replacing note KEEP.",
                                             "The note KEEP is replaced; the old one was kept as " + kept.string() + ".",
                                             "Imported note KEEP, 256 bytes."};
  EXPECT_TRUE(std::search(log_.lines.begin(), log_.lines.end(), expected.begin(), expected.end()) != log_.lines.end());
}

// However often images are imported over the same notes, the import goes on
// working: of each note only the newest replaced copies stay, named as
// replaced rather than damaged, and kept copies of damaged notes are left
// alone, even a hundred of them, as are copies the store did not make.
TEST_F(PakImageTest, ImportsKeepWorkingAndKeepOnlyTheNewestCopies) {
  const std::vector<uint8_t> images[] = {
      PakFixture().AddNote(0, "KEEP", {5}, 0x20).AddNote(1, "GHOST", {6}, 0x30).Image(),
      PakFixture().AddNote(0, "KEEP", {5}, 0x21).AddNote(1, "GHOST", {6}, 0x31).Image(),
  };
  ASSERT_TRUE(Store().WriteNote("KEEP", Bytes(10, 4)));
  test::WriteFile(Notes() / "KEEP.bad", "damaged 1");
  for (int copy = 2; copy <= 100; ++copy) {
    test::WriteFile(Notes() / ("KEEP." + std::to_string(copy) + ".bad"), "damaged " + std::to_string(copy));
  }
  // Files under replaced copies' names that the store did not make (the
  // player's backups): they stay, and the store's copies follow them.
  for (int copy = 1; copy <= 9; ++copy) {
    test::WriteFile(Notes() / ("GHOST." + std::to_string(copy) + ".replaced"), "an older copy");
  }
  for (int run = 0; run < 7; ++run) {
    WriteBytes(Image(), images[run % 2]);
    ASSERT_EQ(ImportPakImage(Store(), Image()), std::nullopt) << "run " << run;
  }
  std::vector<std::string> expected = {"GHOST", "GHOST.11.replaced", "GHOST.12.replaced", "GHOST.13.replaced",
                                       "GHOST.14.replaced", "GHOST.15.replaced", "GHOST.kept", "GHOST.lock", "KEEP",
                                       "KEEP.3.replaced", "KEEP.4.replaced", "KEEP.5.replaced", "KEEP.6.replaced",
                                       "KEEP.7.replaced", "KEEP.kept", "KEEP.lock"};
  for (int copy = 1; copy <= 9; ++copy) expected.push_back("GHOST." + std::to_string(copy) + ".replaced");
  for (int copy = 1; copy <= 100; ++copy) expected.push_back(copy == 1 ? "KEEP.bad" : "KEEP." + std::to_string(copy) + ".bad");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(PakFolderNames(Notes()), expected);
  // Run 6 (the first image) replaced what run 5 (the second) wrote.
  EXPECT_EQ(Store().ReadNote("KEEP"), Pages(0x20, 1));
  EXPECT_EQ(ReadSaveContainer(Notes() / "KEEP.7.replaced", kNoteSizeLimit, false), Pages(0x21, 1));
  EXPECT_EQ(ReadSaveContainer(Notes() / "KEEP.6.replaced", kNoteSizeLimit, false), Pages(0x20, 1));
  EXPECT_EQ(test::ReadFile(Notes() / "KEEP.100.bad"), "damaged 100");
}

// A season's kept copy the player made read-only stays through every
// import, named in the log each time and not counted among the five; a
// backup of theirs under a kept copy's name stays too. Run as an ordinary
// user, whose permission bits hold.
TEST_F(PakImageTest, AReadOnlyKeptSeasonAndABackupOfThePlayersStayThroughSixImports) {
  const std::string season = "HEXFIELD SEASON";
  ASSERT_TRUE(Store().WriteNote(season, Bytes(10, 4)));
  const auto import = [&](uint8_t fill) {
    WriteBytes(Image(), PakFixture().AddNote(0, season, {5}, fill).Image());
    return ImportPakImage(Store(), Image());
  };
  ASSERT_EQ(import(0x40), std::nullopt);
  const fs::path readOnly = Notes() / (season + ".1.replaced");
  const fs::path backup = Notes() / (season + ".9.replaced");
  ASSERT_EQ(ReadSaveContainer(readOnly, kNoteSizeLimit, false), Bytes(10, 4));
  fs::remove(readOnly.string() + ".lock");
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(WriteSaveContainer(backup, Bytes(20, 7)));
  fs::remove(backup.string() + ".lock");
  test::PermissionBitsHold hold;
  ASSERT_TRUE(hold.Active());
  for (uint8_t round = 1; round <= 6; ++round) {
    SCOPED_TRACE(int(round));
    log_.lines.clear();
    EXPECT_EQ(import(static_cast<uint8_t>(0x40 + round)), std::nullopt);
    EXPECT_EQ(std::count(log_.lines.begin(), log_.lines.end(),
                         "The kept copy " + readOnly.string() +
                             " is read-only, so it is yours: it stays, and is not counted among the newest 5 kept."),
              1);
  }
  // Copies 10 to 15 were made; 10 went with the sixth, and nothing else.
  std::vector<std::string> expected = {season, season + ".1.replaced", season + ".9.replaced", season + ".kept",
                                       season + ".lock"};
  for (int copy = 11; copy <= 15; ++copy) expected.push_back(season + "." + std::to_string(copy) + ".replaced");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(PakFolderNames(Notes()), expected);
  EXPECT_EQ(ReadSaveContainer(readOnly, kNoteSizeLimit, false), Bytes(10, 4));
  EXPECT_EQ(fs::status(readOnly).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(ReadSaveContainer(backup, kNoteSizeLimit, false), Bytes(20, 7));
  EXPECT_EQ(ReadSaveContainer(Notes() / (season + ".11.replaced"), kNoteSizeLimit, false), Pages(0x41, 1));
}

// A note the player made read-only, and one that is there but cannot be
// read (made write-only), are left as they are, with nothing new beside
// them; the other notes are imported, and the import names those notes and
// says what to do.
TEST_F(PakImageTest, ANoteThatIsReadOnlyOrCannotBeReadIsLeftAsItIs) {
  WriteBytes(Image(), PakFixture()
                          .AddNote(0, "KEEP", {5}, 0x20)
                          .AddNote(1, "HIDDEN", {6}, 0x21)
                          .AddNote(2, "LATER", {7}, 0x30)
                          .Image());
  ASSERT_TRUE(Store().WriteNote("KEEP", Bytes(10, 4)));
  ASSERT_TRUE(Store().WriteNote("HIDDEN", Bytes(10, 5)));
  const std::string hidden = test::ReadFile(Notes() / "HIDDEN");
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read;
  fs::permissions(Notes() / "KEEP", readOnly);
  fs::permissions(Notes() / "HIDDEN", fs::perms::owner_write);
  std::optional<std::string> result;
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    result = ImportPakImage(Store(), Image());
  }
  EXPECT_EQ(result, "Not imported from " + Label() +
                        ", as the notes they would replace are read-only: KEEP. Make those notes writable to import "
                        "them. Not imported from " + Label() +
                        ", as the notes they would replace cannot be read: HIDDEN. Those notes are left as they are; "
                        "make them readable, or move them away, to import these.");
  EXPECT_NE(std::find(log_.lines.begin(), log_.lines.end(),
                      "The note HIDDEN in " + Notes().string() + " is left as it is: Permission denied."),
            log_.lines.end());
  EXPECT_EQ(Store().ReadNote("KEEP"), Bytes(10, 4));
  EXPECT_EQ(fs::status(Notes() / "KEEP").permissions() & fs::perms::mask, readOnly);
  EXPECT_EQ(fs::status(Notes() / "HIDDEN").permissions() & fs::perms::mask, fs::perms::owner_write);
  // Read back as its owner may: with the read permission given back.
  fs::permissions(Notes() / "HIDDEN", fs::perms::owner_read, fs::perm_options::add);
  EXPECT_EQ(test::ReadFile(Notes() / "HIDDEN"), hidden);
  EXPECT_EQ(Store().ReadNote("LATER"), Pages(0x30, 1));
  const std::vector<std::string> names = PakFolderNames(Notes());
  EXPECT_EQ(names, (std::vector<std::string>{"HIDDEN", "HIDDEN.lock", "KEEP", "KEEP.lock", "LATER", "LATER.lock"}));
}

// The first note that cannot be written stops the import: the sentence
// gives the cause and names every note the import left out from there on;
// the notes before it are in.
TEST_F(PakImageTest, ANoteThatCannotBeWrittenStopsTheImportWithItsCause) {
  WriteBytes(Image(), PakFixture()
                          .AddNote(0, "FIRST", {5}, 0x20)
                          .AddNote(1, "SECOND", {6}, 0x21)
                          .AddNote(2, "X/", {7}, 0x22)
                          .AddNote(3, "THIRD", {8}, 0x23)
                          .Image());
  ASSERT_TRUE(Store().WriteNote("FIRST", Pages(0x20, 1)));
  fs::permissions(Notes(), fs::perms::owner_read | fs::perms::owner_exec);
  std::optional<std::string> result;
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    result = ImportPakImage(Store(), Image());
  }
  fs::permissions(Notes(), fs::perms::owner_all);
  // The note whose name cannot be a file name is named at the end as well.
  const std::string unnamed = " Not imported from " + Label() + ", as their names cannot be file names: \"X/\".";
  EXPECT_EQ(result, "The note SECOND cannot be written in " + Notes().string() + ": Permission denied. Not imported from " +
                        Label() + ": SECOND, THIRD." + unnamed);
  EXPECT_EQ(Store().ReadNote("FIRST"), Pages(0x20, 1));
  EXPECT_EQ(PakFolderNames(Notes()), (std::vector<std::string>{"FIRST", "FIRST.lock"}));

  // A note to replace whose copy cannot be kept (the disk is full, say)
  // stays, and the sentence says what to do about it.
  ASSERT_TRUE(Store().WriteNote("SECOND", Bytes(3, 3)));
  SetKeptCopyStepFaultForTesting([](KeptCopyStep step) { return step == KeptCopyStep::kLink ? ENOSPC : 0; });
  result = ImportPakImage(Store(), Image());
  SetKeptCopyStepFaultForTesting(nullptr);
  EXPECT_EQ(result, "The note SECOND cannot be copied aside in " + Notes().string() +
                        " (No space left on device), so it was not replaced; make room on that disk or make the "
                        "folder writable, then import again. Not imported from " + Label() + ": SECOND, THIRD." +
                        unnamed);
  EXPECT_EQ(Store().ReadNote("SECOND"), Bytes(3, 3));
  EXPECT_FALSE(fs::exists(Notes() / "SECOND.1.replaced"));
}

// A link under a note's name that cannot be followed (into a folder this
// user may not enter, or round to itself) is a note that cannot be read: it
// is left, named with the others at the end, and the notes after it are
// imported. A damaged note made read-only stays as it is, named with the
// read-only ones, and is not kept aside.
TEST_F(PakImageTest, LinksThatCannotBeFollowedAndReadOnlyDamageAreLeftAndNamed) {
  WriteBytes(Image(), PakFixture()
                          .AddNote(0, "NOTE A", {5}, 0x20)
                          .AddNote(1, "NOTE B", {6}, 0x21)
                          .AddNote(2, "SELF", {7}, 0x22)
                          .AddNote(3, "DAMAGED", {8}, 0x23)
                          .AddNote(4, "NOTE C", {9}, 0x24)
                          .Image());
  fs::create_directories(Notes());
  const fs::path forbidden = root_ / "forbidden";
  fs::create_directories(forbidden);
  test::WriteFile(forbidden / "B", "not for this user");
  fs::create_symlink(forbidden / "B", Notes() / "NOTE B");
  fs::create_symlink(Notes() / "SELF", Notes() / "SELF");
  std::vector<uint8_t> damaged = *BuildSaveContainer(Bytes(10, 3));
  damaged.back() ^= 1;
  WriteBytes(Notes() / "DAMAGED", damaged);
  fs::permissions(Notes() / "DAMAGED", fs::perms::owner_read | fs::perms::group_read);
  fs::permissions(forbidden, fs::perms::none);
  std::optional<std::string> result;
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    result = ImportPakImage(Store(), Image());
  }
  fs::permissions(forbidden, fs::perms::owner_all);
  EXPECT_EQ(result, "Not imported from " + Label() +
                        ", as the notes they would replace are read-only: DAMAGED. Make those notes writable to import "
                        "them. Not imported from " + Label() +
                        ", as the notes they would replace cannot be read: NOTE B, SELF. Those notes are left as they "
                        "are; make them readable, or move them away, to import these.");
  EXPECT_EQ(Store().ReadNote("NOTE A"), Pages(0x20, 1));
  EXPECT_EQ(Store().ReadNote("NOTE C"), Pages(0x24, 1));
  EXPECT_EQ(fs::read_symlink(Notes() / "NOTE B"), forbidden / "B");
  EXPECT_EQ(fs::read_symlink(Notes() / "SELF"), Notes() / "SELF");
  EXPECT_EQ(test::ReadFile(forbidden / "B"), "not for this user");
  EXPECT_EQ(ReadBytes(Notes() / "DAMAGED"), damaged);
  EXPECT_FALSE(fs::exists(Notes() / "DAMAGED.bad"));
  EXPECT_NE(std::find_if(log_.lines.begin(), log_.lines.end(),
                         [](const std::string& line) {
                           return line.starts_with("The note NOTE B in ") &&
                                  line.ends_with(" is left as it is: Permission denied.");
                         }),
            log_.lines.end());
}

// An image that cannot be read is told why, not taken for an empty file.
TEST_F(PakImageTest, AnImageThatCannotBeReadIsToldWhy) {
  EXPECT_EQ(ImportPakImage(Store(), root_ / "missing.mpk"),
            (root_ / "missing.mpk").string() + " cannot be read: No such file or directory.");
  fs::create_directories(root_ / "folder.mpk");
  EXPECT_EQ(ImportPakImage(Store(), root_ / "folder.mpk"),
            (root_ / "folder.mpk").string() + " cannot be read: Is a directory.");
  WriteBytes(Image(), PakFixture().AddNote(0, "NOTE A", {5}, 0x20).Image());
  fs::permissions(Image(), fs::perms::owner_write);
  std::optional<std::string> result;
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    result = ImportPakImage(Store(), Image());
  }
  EXPECT_EQ(result, Label() + " cannot be read: Permission denied.");
  EXPECT_TRUE(Store().ListNotes().empty());
}

// Only a folder that is not there is an empty pak. One that is there but
// cannot be listed fails the listing and the count of free pages, and the
// export names it and leaves the player's image as it was.
TEST_F(PakImageTest, AFolderThatCannotBeListedIsNoEmptyPak) {
  ASSERT_TRUE(Store().WriteNote("KEPT", Bytes(10, 1)));
  ASSERT_TRUE(Store().WriteNote(std::string(kOptionsNoteName), Bytes(10, 2)));
  ASSERT_EQ(ExportPakImage(Store(), Image(), 0), std::nullopt);
  const std::vector<uint8_t> image = ReadBytes(Image());
  const struct {
    const char* what;
    fs::path folder;
    std::optional<fs::perms> perms;  // none: a file in the folder's place
    std::string cause;
  } cases[] = {
      {"no permission", Notes(), fs::perms::none, "Permission denied"},
      {"write and search only", Notes(), fs::perms::owner_write | fs::perms::owner_exec, "Permission denied"},
      {"search only", Notes(), fs::perms::owner_exec, "Permission denied"},
      {"a file in its place", Notes(), std::nullopt, "Not a directory"},
      {"the options note's folder", Options(), fs::perms::none, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path moved = root_ / "moved";
    if (c.perms) {
      fs::permissions(c.folder, *c.perms);
    } else {
      fs::rename(c.folder, moved);
      test::WriteFile(c.folder, "a file in the folder's place");
    }
    bool threw = false;
    std::optional<uint64_t> free;
    std::optional<std::string> result;
    {
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active());
      try {
        (void)Store().ListNotes();
      } catch (const fs::filesystem_error&) {
        threw = true;
      }
      free = Store().FreeBytes();
      result = ExportPakImage(Store(), Image(), 0);
    }
    if (c.perms) {
      fs::permissions(c.folder, fs::perms::owner_all);
    } else {
      fs::remove(c.folder);
      fs::rename(moved, c.folder);
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(free, std::nullopt);
    EXPECT_EQ(result, c.perms ? "Nothing was exported to " + Label() + ", as the folder " + c.folder.string() +
                                    " cannot be listed: " + c.cause + ". Make it readable, then export again."
                              : "Nothing was exported to " + Label() + ", as " + c.folder.string() +
                                    " is no folder: a file is under its name. Move that file away, then export "
                                    "again.");
    EXPECT_EQ(ReadBytes(Image()), image);
  }
  // Not there at all: an empty pak, and an image of no note.
  fs::remove_all(Notes());
  fs::remove_all(Options());
  EXPECT_TRUE(Store().ListNotes().empty());
  EXPECT_EQ(Store().FreeBytes(), 31488u);
  EXPECT_EQ(ExportPakImage(Store(), Image(), 0), std::nullopt);
}

struct DamageCase {
  const char* what;
  std::function<std::vector<uint8_t>()> image;
  std::optional<std::string> error;     // "{}" stands for the image's path
  std::vector<std::string> skipped;     // skip lines, "{}" the path
  std::vector<std::pair<std::string, std::vector<uint8_t>>> notes;  // the store afterwards besides KEEP
};

std::string WithPath(std::string text, const std::string& path) {
  if (const size_t at = text.find("{}"); at != std::string::npos) {
    text.replace(at, 2, path);
  }
  return text;
}

TEST_F(PakImageTest, DamagedImages) {
  const auto good = [] { return PakFixture().AddNote(0, "GOOD", {5}, 1); };
  const std::vector<DamageCase> cases = {
      {"a chain that loops", [&] { return good().AddNote(1, "LOOP", {6, 7}, 2).SetNext(7, 6).Image(); },
       "Not imported from {}, as no save of this game can take them: note 1, LOOP (its pages on the pak are broken).",
       {"Skipping note LOOP in {}; invalid pages."}, {{"GOOD", Pages(1, 1)}}},
      {"a chain onto itself", [&] { return good().AddNote(1, "SELF", {6}, 2).SetNext(6, 6).Image(); },
       "Not imported from {}, as no save of this game can take them: note 1, SELF (its pages on the pak are broken).",
       {"Skipping note SELF in {}; invalid pages."}, {{"GOOD", Pages(1, 1)}}},
      {"a chain into a system page", [&] { return good().AddNote(1, "SYS", {6, 4}, 2).Image(); },
       "Not imported from {}, as no save of this game can take them: note 1, SYS (its pages on the pak are broken).",
       {"Skipping note SYS in {}; invalid pages."}, {{"GOOD", Pages(1, 1)}}},
      {"a chain past the last page", [&] { return good().AddNote(1, "FAR", {6, 128}, 2).Image(); },
       "Not imported from {}, as no save of this game can take them: note 1, FAR (its pages on the pak are broken).",
       {"Skipping note FAR in {}; invalid pages."}, {{"GOOD", Pages(1, 1)}}},
      {"a first page of 65535", [&] { return good().AddNote(1, "HIGH", {65535}, 2).Image(); },
       "Not imported from {}, as no save of this game can take them: note 1, HIGH (its pages on the pak are broken).",
       {"Skipping note HIGH in {}; invalid pages."}, {{"GOOD", Pages(1, 1)}}},
      {"a chain into a free page", [&] { return good().AddNote(1, "FREE", {6}, 2).SetNext(6, 3).Image(); },
       "Not imported from {}, as no save of this game can take them: note 1, FREE (its pages on the pak are broken).",
       {"Skipping note FREE in {}; invalid pages."}, {{"GOOD", Pages(1, 1)}}},
      {"notes sharing their pages",
       [&] { return good().AddNote(1, "CROSS", {6, 7}, 2).AddNote(2, "SHARED", {}, 0).SetEntryByte(2, 7, 7).Image(); },
       std::nullopt, {}, {{"CROSS", Pages(2, 2)}, {"GOOD", Pages(1, 1)}, {"SHARED", PakFixturePage(2, 1)}}},
      // A pak is shared by many games: another game's or release's note,
      // or one with an extension, is no save of this game, and leaving it
      // is no failure (status 0, an info line).
      {"a foreign game", [&] { return good().SetEntryByte(0, 3, 'X').Image(); }, std::nullopt,
       {"Skipping note 0 in {}; game or release mismatch.", "Imported 0 notes from {}."}, {}},
      {"codes of two releases", [&] { return good().SetEntryByte(0, 4, '7').SetEntryByte(0, 5, 'F').Image(); },
       std::nullopt, {"Skipping note 0 in {}; game or release mismatch."}, {}},
      {"a note with an extension", [&] { return good().SetEntryByte(0, 12, 0x1A).Image(); }, std::nullopt,
       {"Skipping note 0 in {}; game or release mismatch."}, {}},
      {"another game's note with a control code in its name",
       [&] { return good().AddNote(1, "BEL", {6}, 2).SetEntryByte(1, 17, 0x07).SetEntryByte(1, 0, 'X').Image(); },
       std::nullopt, {"Skipping note 1 in {}; game or release mismatch.", "Imported 1 note from {}."},
       {{"GOOD", Pages(1, 1)}}},
      // This game's notes that cannot be taken are each named with why
      // (status 1), and the others are imported all the same; another
      // game's beside them is not named.
      {"a name byte above the set", [&] { return good().AddNote(15, "BAD", {6}, 2).SetEntryByte(15, 18, 0x42).Image(); },
       "Not imported from {}, as no save of this game can take them: note 15 (its name holds the byte 0x42, which no "
       "note name has).",
       {"Skipping note 15 in {}; its name holds the byte 0x42, which no note name has."}, {{"GOOD", Pages(1, 1)}}},
      {"a control code in a name, beside another game's note",
       [&] {
         return good()
             .AddNote(1, "BEL", {6}, 2)
             .SetEntryByte(1, 17, 0x07)
             .AddNote(2, "OTHER", {7}, 3)
             .SetEntryByte(2, 1, 'X')
             .Image();
       },
       "Not imported from {}, as no save of this game can take them: note 1 (its name holds the byte 0x07, which no "
       "note name has).",
       {"Skipping note 1 in {}; its name holds the byte 0x07, which no note name has.",
        "Skipping note 2 in {}; game or release mismatch.", "Imported 1 note from {}."},
       {{"GOOD", Pages(1, 1)}}},
      // Of four paks only the first is read, and the player is told when
      // the others hold notes.
      {"four paks, notes in the third",
       [&] {
         auto image = good().Image();
         auto third = PakFixture().AddNote(0, "THIRD", {5}, 4).Image();
         image.resize(131072);
         std::copy(third.begin(), third.end(), image.begin() + 2 * 32768);
         return image;
       },
       "Only the first of the four paks in {} is read; the notes of pak 3 were not imported.", {},
       {{"GOOD", Pages(1, 1)}}},
      {"a primary table that fails its check",
       [&] {
         std::vector<uint8_t> image = good().Image();
         image[0x101] ^= 1;
         image[0x100 + 2 * 5 + 1] = 9;  // the damaged table would lead astray
         return image;
       },
       std::nullopt, {}, {{"GOOD", Pages(1, 1)}}},
      {"both tables bad",
       [&] {
         std::vector<uint8_t> image = good().Image();
         image[0x101] ^= 1;
         image[0x200] = 1;
         return image;
       },
       "Invalid page table in {}.", {}, {}},
      {"a truncated image", [&] { auto image = good().Image(); image.pop_back(); return image; },
       "{} is not the image of a Controller Pak.", {}, {}},
      {"two paks", [&] { auto image = good().Image(); image.resize(65536); return image; },
       "{} is not the image of a Controller Pak.", {}, {}},
      {"an oversized image", [&] { auto image = good().Image(); image.resize(131073); return image; },
       "{} is not the image of a Controller Pak.", {}, {}},
      {"an empty file", [] { return std::vector<uint8_t>{}; }, "{} is not the image of a Controller Pak.", {}, {}},
      // Names that cannot be file names: the note is left out and named at
      // the end, and the notes after it are imported all the same.
      {"a name with a slash", [&] { return good().AddNote(1, "../ETC", {6}, 2).AddNote(2, "LATER", {7}, 3).Image(); },
       "Not imported from {}, as their names cannot be file names: \"../ETC\".",
       {"Skipping note \"../ETC\" in {}; its name cannot be a file name."},
       {{"GOOD", Pages(1, 1)}, {"LATER", Pages(3, 1)}}},
      {"a name with a colon", [&] { return good().AddNote(1, "C:X", {6}, 2).AddNote(2, "LATER", {7}, 3).Image(); },
       "Not imported from {}, as their names cannot be file names: \"C:X\".",
       {"Skipping note \"C:X\" in {}; its name cannot be a file name."},
       {{"GOOD", Pages(1, 1)}, {"LATER", Pages(3, 1)}}},
      {"a name ending in a blank",
       [&] { return good().AddNote(1, "END ", {6}, 2).AddNote(2, "LATER", {7}, 3).Image(); },
       "Not imported from {}, as their names cannot be file names: \"END \".",
       {"Skipping note \"END \" in {}; its name cannot be a file name."},
       {{"GOOD", Pages(1, 1)}, {"LATER", Pages(3, 1)}}},
      {"a name ending in a dot", [&] { return good().AddNote(1, "END.", {6}, 2).AddNote(2, "LATER", {7}, 3).Image(); },
       "Not imported from {}, as their names cannot be file names: \"END.\".",
       {"Skipping note \"END.\" in {}; its name cannot be a file name."},
       {{"GOOD", Pages(1, 1)}, {"LATER", Pages(3, 1)}}},
      {"a lock-file name", [&] { return good().AddNote(1, "A.LOCK", {6}, 2).AddNote(2, "LATER", {7}, 3).Image(); },
       "Not imported from {}, as their names cannot be file names: \"A.LOCK\".",
       {"Skipping note \"A.LOCK\" in {}; its name cannot be a file name."},
       {{"GOOD", Pages(1, 1)}, {"LATER", Pages(3, 1)}}},
      {"a name of dots", [&] { return good().AddNote(1, "..", {6}, 2).AddNote(2, "LATER", {7}, 3).Image(); },
       "Not imported from {}, as their names cannot be file names: \"..\".",
       {"Skipping note \"..\" in {}; its name cannot be a file name."},
       {{"GOOD", Pages(1, 1)}, {"LATER", Pages(3, 1)}}},
      {"an empty name, and a second bad one",
       [&] { return good().AddNote(1, "", {6}, 2).AddNote(2, "LATER", {7}, 3).AddNote(3, "X/", {8}, 4).Image(); },
       "Not imported from {}, as their names cannot be file names: \"\", \"X/\".",
       {"Skipping note \"\" in {}; its name cannot be a file name."},
       {{"GOOD", Pages(1, 1)}, {"LATER", Pages(3, 1)}}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Notes());
    fs::remove_all(Options());
    log_.lines.clear();
    const std::optional<std::string> error = Import(c.image());
    if (c.error) {
      EXPECT_EQ(error, WithPath(*c.error, Label()));
    } else {
      EXPECT_EQ(error, std::nullopt);
    }
    for (const std::string& line : c.skipped) {
      EXPECT_NE(std::find(log_.lines.begin(), log_.lines.end(), WithPath(line, Label())), log_.lines.end()) << line;
    }
    std::vector<NoteEntry> expected;
    for (const auto& [name, data] : c.notes) {
      expected.push_back({name, data.size()});
      EXPECT_EQ(Store().ReadNote(name), data) << name;
    }
    expected.push_back({"KEEP", 10});
    std::sort(expected.begin(), expected.end(), [](const NoteEntry& a, const NoteEntry& b) { return a.name < b.name; });
    EXPECT_EQ(Store().ListNotes(), expected);
  }
}

// The user's path is shown with its control bytes escaped, in the lines of
// a finished export and import alike.
TEST_F(PakImageTest, MessagesShowThePathEscaped) {
  const fs::path image = root_ / "pak\x1b[2J.mpk";
  const std::string shown = (root_ / "pak\\x1B[2J.mpk").string();
  ASSERT_FALSE(ExportPakImage(Store(), image, 0));
  EXPECT_EQ(log_.lines.back(), "Exported 0 notes to " + shown + ".");
  ASSERT_FALSE(ImportPakImage(Store(), image));
  EXPECT_EQ(log_.lines.back(), "Imported 0 notes from " + shown + ".");
}

TEST_F(PakImageTest, ExportFailures) {
  const ControllerPak store = Store();
  // A missing store exports an empty pak.
  ASSERT_FALSE(ExportPakImage(store, Image(), 0));
  ASSERT_TRUE(ReadPakImage(ReadBytes(Image()), "x").has_value());
  EXPECT_TRUE(ReadPakImage(ReadBytes(Image()), "x")->empty());

  const std::vector<uint8_t> before = ReadBytes(Image());
  const auto expectFailure = [&](const std::string& message) {
    EXPECT_EQ(ExportPakImage(store, Image(), 0), message);
    EXPECT_EQ(ReadBytes(Image()), before);  // nothing written
  };
  // A note of 32,768 bytes is a note, but no pak holds it.
  ASSERT_TRUE(store.WriteNote("HUGE", Bytes(32768, 0)));
  expectFailure("The note HUGE does not fit on a Controller Pak.");
  ASSERT_TRUE(store.DeleteNote("HUGE"));

  // 123 pages fit; one byte more does not, and fails on the note that
  // passes the last page.
  ASSERT_TRUE(store.WriteNote("A", Bytes(100 * 256, 0)));
  ASSERT_TRUE(store.WriteNote("B", Bytes(23 * 256, 0)));
  ASSERT_FALSE(ExportPakImage(store, Image(), 0));
  ASSERT_TRUE(store.WriteNote("B", Bytes(23 * 256 + 1, 0)));
  const std::vector<uint8_t> full = ReadBytes(Image());
  EXPECT_EQ(ExportPakImage(store, Image(), 0), "The note B does not fit on a Controller Pak.");
  EXPECT_EQ(ReadBytes(Image()), full);
  ASSERT_TRUE(store.DeleteNote("A"));
  ASSERT_TRUE(store.DeleteNote("B"));

  // Sixteen notes fit; the seventeenth does not.
  for (int i = 0; i < 17; ++i) {
    ASSERT_TRUE(store.WriteNote(std::string("N") + static_cast<char>('A' + i), Bytes(1, 0)));
  }
  EXPECT_EQ(ExportPakImage(store, Image(), 0), "The note NQ does not fit on a Controller Pak.");
  ASSERT_TRUE(store.DeleteNote("NQ"));
  ASSERT_FALSE(ExportPakImage(store, Image(), 0));
  EXPECT_EQ(ReadPakImage(ReadBytes(Image()), "x")->size(), 16u);

  // A save under a name the pak cannot hold would be lost from the image:
  // nothing is exported, and the sentence names the file and what to do.
  const auto nameRefused = [&](const std::string& name) {
    return "Nothing was exported to " + Label() + ", as " + (Notes() / name).string() +
           " holds a save under a name that no Controller Pak note can have. Move that file out of the folder, or "
           "rename it to a note's name (at most 16 capital letters, digits, blanks and the signs "
           "!\"#'*+,-./:=?@), then export again.";
  };
  ASSERT_TRUE(store.WriteNote("Lower", Bytes(1, 0)));
  EXPECT_EQ(ExportPakImage(store, Image(), 0), nameRefused("Lower"));
  ASSERT_TRUE(store.DeleteNote("Lower"));
  ASSERT_TRUE(store.WriteNote("NAME OF SEVENTEEN", Bytes(1, 0)));
  EXPECT_EQ(ExportPakImage(store, Image(), 0), nameRefused("NAME OF SEVENTEEN"));

  ASSERT_TRUE(store.DeleteNote("NAME OF SEVENTEEN"));

  // An image in a folder that is not there: refused, and nothing is made.
  EXPECT_EQ(ExportPakImage(store, root_ / "a" / "b" / "x.mpk", 0),
            "Nothing was exported to " + (root_ / "a" / "b" / "x.mpk").string() + ", as the folder " +
                (root_ / "a" / "b").string() + " does not exist. Make it first, or export to a folder that is there.");
  EXPECT_FALSE(fs::exists(root_ / "a"));

  // An image path that cannot be replaced.
  fs::create_directories(root_ / "folder.mpk");
  EXPECT_EQ(ExportPakImage(store, root_ / "folder.mpk", 0), (root_ / "folder.mpk").string() + " cannot be written: it is not a regular file.");
  EXPECT_FALSE(fs::exists(root_ / "folder.mpk.lock"));

  // A folder where no lock file can be made: the export says so, with the
  // cause.
  const fs::path shut = root_ / "shut";
  fs::create_directories(shut);
  fs::permissions(shut, fs::perms::owner_read | fs::perms::owner_exec);
  std::optional<std::string> locked;
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    locked = ExportPakImage(store, shut / "notes.mpk", 0);
  }
  fs::permissions(shut, fs::perms::owner_all);
  EXPECT_EQ(locked, (shut / "notes.mpk").string() + " cannot be locked: Permission denied.");
  EXPECT_TRUE(fs::is_empty(shut));

  // A FIFO or a device stays what it is, with no lock file left beside it,
  // and the export says so rather than reporting notes exported.
  // The device is one of our own, where the system lets us make one.
  ASSERT_EQ(::mkfifo((root_ / "fifo.mpk").c_str(), 0600), 0);
  std::vector<fs::path> targets = {root_ / "fifo.mpk"};
  if (::mknod((root_ / "device.mpk").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
    targets.push_back(root_ / "device.mpk");
  }
  for (const fs::path& target : targets) {
    const std::string name = target.filename().string();
    const fs::file_type type = fs::symlink_status(target).type();
    log_.lines.clear();
    EXPECT_EQ(ExportPakImage(store, target, 0), target.string() + " cannot be written: it is not a regular file.");
    EXPECT_EQ(fs::symlink_status(target).type(), type) << name;
    EXPECT_FALSE(fs::exists(target.string() + ".lock")) << name;
    EXPECT_TRUE(log_.lines.empty() || log_.lines.back().find("Exported") == std::string::npos) << name;
  }
}

}  // namespace
}  // namespace brackwind
