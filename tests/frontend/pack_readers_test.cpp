// Every reader of a pack's files below the screens, fed what a damaged or
// hostile mod can put under a file's name: a value nested far deeper than
// any document nests (where the reader reads a value, and as a member it
// never reads), a file past what its kind may hold, and a named pipe in the
// file's place at the moment it is read. Each must refuse the file without
// a crash or a hang, and note it by its own name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "assets/asset_store.h"
#include "assets/pack_directories.h"
#include "assets/pack_metadata.h"
#include "assets/tree_record.h"
#include "audio/ear_samples.h"
#include "audio/menu_sample.h"
#include "audio/music.h"
#include "audio/sound_effects.h"
#include "convert/cartridge_segment.h"
#include "engine/checked_file.h"
#include "engine/fatal_error.h"
#include "engine/ghost_json.h"
#include "frontend/car_select.h"
#include "frontend/menu_data.h"
#include "frontend/movie_decoder.h"
#include "menuscene/menu_scene.h"
#include "sdl/pack_file.h"
#include "sdl/refused_files.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

constexpr size_t kDeep = 200000;

// A reader's error; empty when it took the text.
template <class T>
std::string ErrorOf(const std::expected<T, std::string>& read) {
  return read ? std::string() : read.error();
}

std::string Deep(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

enum class Damage { kDeepWhereRead, kDeepExtraMember, kPastItsLimit, kPipe };

const char* DamageName(Damage damage) {
  switch (damage) {
    case Damage::kDeepWhereRead: return "a value nested deep where it is read";
    case Damage::kDeepExtraMember: return "a value nested deep as a member never read";
    case Damage::kPastItsLimit: return "a file past its kind's limit";
    case Damage::kPipe: return "a named pipe in the file's place";
  }
  return "";
}

// A file as large as `bytes` that takes no room on the disc.
void WriteSparse(const fs::path& path, uint64_t bytes) {
  test::WriteFile(path, "");
  fs::resize_file(path, bytes);
}

// Runs `read`, which must come back by itself even when a named pipe
// stands at `pipe`; a read that hangs is reported as such, then released
// by opening the pipe's other end, so that the test goes on.
template <class Result>
Result WithoutHanging(const fs::path& pipe, const std::function<Result()>& read) {
  std::future<Result> result = std::async(std::launch::async, read);
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of " << pipe << " blocks on the named pipe";
    const int end = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    if (end >= 0) ::close(end);
  }
  return result.get();
}

struct Reader {
  const char* name;
  fs::path file;  // relative to the scratch folder: the file damaged and noted
  PackFileKind kind;  // for what it may hold
  std::string good;  // the file as a mod would give it, before the damage
  // JSON text with a deep value where the reader reads one, and as a member
  // it never reads; empty for a binary file.
  std::string deepWhereRead;
  std::string deepExtraMember;
  // Reads the file under the scratch folder; true when the reader took it.
  std::function<bool(const fs::path&)> read;
};

std::vector<Reader> Readers() {
  const std::string deep = Deep(kDeep);
  return {
      {"a demo recording's JSON twin", "demo/RallyIntro1.json", PackFileKind::kDocument, R"({"frames": []})",
       R"({"format": "brackwind-ghost", "frames": [)" + deep + "]}",
       R"({"format": "brackwind-ghost", "unread": )" + deep + R"(, "frames": []})",
       [](const fs::path& root) { return OpenGhostFile(PackTreeRoot(root) / "demo/RallyIntro1.dat").has_value(); }},
      {"a demo recording", "demo/attract.dat", PackFileKind::kEngineData, std::string(64, '\0'), "", "",
       [](const fs::path& root) { return OpenGhostFile(PackTreeRoot(root) / "demo/attract.dat").has_value(); }},
      {"a race engine's file", "tracks/mine.trk", PackFileKind::kEngineData, "0123456789", "", "",
       [](const fs::path& root) {
         // The engine's names start from the tree it is handed.
         SetEngineFileRoot(PackTreeRoot(root));
         bool read = false;
         try {
           // Opened as the engine's loaders open a file: within the scope
           // that names the file being read.
           const EngineFileScope reading("tracks/mine.trk");
           CHK_FClose(CHK_FReadOpen("tracks/mine.trk"));
           read = true;
         } catch (const EngineError& error) {
           // As the race runner notes the engine's refusal: the file and the
           // reason the error carries for the player.
           if (!error.File().empty()) NoteRefusedFile(error.File(), error.Reason());
         }
         SetEngineFileRoot(PackEntry());
         return read;
       }},
      {"a menu sound", "sounds/select.wav", PackFileKind::kSound, "RIFF", "", "",
       [](const fs::path& root) { return LoadMenuSample(PackTreeRoot(root) / "sounds/select.wav").has_value(); }},
      {"a sound effect", "sounds/crash.wav", PackFileKind::kSound, "RIFF", "", "",
       [](const fs::path& root) { return LoadSoundFile(PackTreeRoot(root) / "sounds/crash.wav").has_value(); }},
      {"an engine's sound sample", "sounds/engine.wav", PackFileKind::kSound, "RIFF", "", "",
       [](const fs::path& root) {
         ear::RiffReader* reader = ear::RiffReader::OpenFile(PackTreeRoot(root) / "sounds/engine.wav");
         ear::RiffReader::Close(reader);
         return reader != nullptr;
       }},
      {"a CD music track", "music/track02.flac", PackFileKind::kMusic, "fLaC", "", "",
       [](const fs::path& root) {
         FlacFileDecoder decoder;
         return decoder.Open(PackTreeRoot(root) / "music/track02.flac");
       }},
      {"the intro movie", "intro/hrally.mp4", PackFileKind::kMovie, "not a movie", "", "",
       [](const fs::path& root) { return MovieDecoder::Open(PackTreeRoot(root) / "intro/hrally.mp4", {}) != nullptr; }},
      // Read by the paint shop at every start and by the credits.
      {"the cartridge's main segment", "n64/base/segment.bin", PackFileKind::kCartridgeSegment,
       std::string(FindRomReleaseInfo(RomRelease::Usa)->segmentLength, 's'), "", "",
       [](const fs::path& root) {
         test::WriteFile(root / "n64/base/cartridge.ini", "[Cartridge]\nRegion=usa\n");
         return LoadCartridgeSegments(PackTreeRoot(root) / "n64/base").has_value();
       }},
      {"a pack's cartridge record", "n64/base/cartridge.ini", PackFileKind::kDocument, "[Cartridge]\nRegion=usa\n",
       "", "", [](const fs::path& root) { return ReadCartridgeRegion(root / "n64/base") == "usa"; }},
      // The layered tree's record, read from the default pack itself when
      // it is used in place.
      {"the tree's record", std::string(kTreeRecordFileName), PackFileKind::kDocument, "brackwind-tree-record 2\nend\n",
       "", "", [](const fs::path& root) { return ReadTreeRecord(root).has_value(); }},
  };
}

// The readers above, each × each damage that applies to it.
TEST(PackReaders, EveryReaderRefusesAndNotesWhatAModCanPutInAFilesPlace) {
  for (const Reader& reader : Readers()) {
    for (const Damage damage : {Damage::kDeepWhereRead, Damage::kDeepExtraMember, Damage::kPastItsLimit, Damage::kPipe}) {
      if ((damage == Damage::kDeepWhereRead || damage == Damage::kDeepExtraMember) && reader.deepWhereRead.empty()) {
        continue;
      }
      SCOPED_TRACE(std::string(reader.name) + ", " + DamageName(damage));
      test::TempDir dir("pack-readers");
      const fs::path file = dir / reader.file.string();
      fs::create_directories(file.parent_path());
      switch (damage) {
        case Damage::kDeepWhereRead: test::WriteFile(file, reader.deepWhereRead); break;
        case Damage::kDeepExtraMember: test::WriteFile(file, reader.deepExtraMember); break;
        case Damage::kPastItsLimit: WriteSparse(file, PackFileLimitOf(reader.kind).bytes + 1); break;
        case Damage::kPipe: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      }
      TakeRefusedFiles();
      const bool taken = WithoutHanging<bool>(file, [&] { return reader.read(dir / ""); });
      EXPECT_FALSE(taken);
      // Noted by its own name (a reader that looks again under another
      // spelling of the name may note it twice, never another file).
      const std::vector<fs::path> noted = TakeRefusedFiles();
      ASSERT_FALSE(noted.empty());
      for (const fs::path& each : noted) EXPECT_EQ(each, file);
      EXPECT_FALSE(RefusalReason(file).empty());
      // A file the read path refused is told in the read path's words, not
      // in the words of the engine or decoder that asked for it.
      if (damage == Damage::kPastItsLimit) {
        EXPECT_NE(RefusalReason(file).find("more than " + std::string(PackFileLimitOf(reader.kind).what) + " may hold"),
                  std::string::npos)
            << RefusalReason(file);
      }
      if (damage == Damage::kPipe) {
        EXPECT_EQ(RefusalReason(file), "it is a named pipe, not a file");
      }
    }
  }
}

// What each reader of the table above takes when the file is as a mod
// gives it: the rows refuse the damage, not everything.
TEST(PackReaders, EveryReaderTakesItsFileAsAModGivesIt) {
  for (const Reader& reader : Readers()) {
    if (reader.kind == PackFileKind::kSound || reader.kind == PackFileKind::kMusic ||
        reader.kind == PackFileKind::kMovie || reader.kind == PackFileKind::kEngineData ||
        reader.file.extension() == ".json") {
      continue;  // their good files are tested with real content by their own tests
    }
    SCOPED_TRACE(reader.name);
    test::TempDir dir("pack-readers-good");
    const fs::path file = dir / reader.file.string();
    fs::create_directories(file.parent_path());
    test::WriteFile(file, reader.good);
    TakeRefusedFiles();
    EXPECT_TRUE(reader.read(dir / ""));
    EXPECT_TRUE(TakeRefusedFiles().empty());
  }
}

// A main segment that is there but holds nothing, or ends before the
// release's does, is noted as such: the paint shop and the credits cannot
// use it, and the player is told which file it was.
TEST(PackReaders, AnEmptyOrCutMainSegmentIsNotedNotTakenForMissing) {
  test::TempDir dir("pack-readers-segment");
  const fs::path base = dir / "n64/base";
  fs::create_directories(base);
  test::WriteFile(base / "cartridge.ini", "[Cartridge]\nRegion=usa\n");
  TakeRefusedFiles();
  EXPECT_FALSE(LoadCartridgeSegments(PackTreeRoot(base)).has_value());
  EXPECT_TRUE(TakeRefusedFiles().empty());  // missing: nothing to name
  test::WriteFile(base / "segment.bin", "");
  EXPECT_FALSE(LoadCartridgeSegments(PackTreeRoot(base)).has_value());
  EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{base / "segment.bin"});
  EXPECT_EQ(RefusalReason(base / "segment.bin"), "it is empty");
  // One byte short of the release's length is cut; its whole length (or
  // more) is taken.
  const uint64_t length = FindRomReleaseInfo(RomRelease::Usa)->segmentLength;
  test::WriteFile(base / "segment.bin", std::string(length - 1, 's'));
  EXPECT_FALSE(LoadCartridgeSegments(PackTreeRoot(base)).has_value());
  EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{base / "segment.bin"});
  EXPECT_EQ(RefusalReason(base / "segment.bin"), "it holds " + std::to_string(length - 1) +
                                                     " bytes, and the usa release's main segment holds " +
                                                     std::to_string(length) + ": it is cut");
  for (const uint64_t whole : {length, length + 1}) {
    test::WriteFile(base / "segment.bin", std::string(whole, 's'));
    EXPECT_TRUE(LoadCartridgeSegments(PackTreeRoot(base)).has_value()) << whole;
    EXPECT_TRUE(TakeRefusedFiles().empty());
  }
}

// A movie the decoder cannot play (not a movie at all, or cut after its
// first bytes) is noted with the read path's words, not the decoder's, so
// that the mod's way is taken and the player told which file.
TEST(PackReaders, AMovieTheDecoderCannotPlayIsNoted) {
  test::TempDir dir("pack-readers-movie");
  const fs::path file = dir / "intro" / "hrally.mp4";
  fs::create_directories(file.parent_path());
  for (const std::string& content : {std::string("not a movie at all"), std::string("\0\0\0\x18" "ftypmp42", 12)}) {
    SCOPED_TRACE(content.size());
    test::WriteFile(file, content);
    TakeRefusedFiles();
    EXPECT_EQ(MovieDecoder::Open(PackTreeRoot(dir.path()) / "intro/hrally.mp4", {}), nullptr);
    EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{file});
    EXPECT_NE(RefusalReason(file).find("it is not a movie"), std::string::npos) << RefusalReason(file);
  }
}

// The documents whose text the menus read through the read path, then
// hand to these readers: a deep value is refused by its depth before any
// copy or message is made of it, and a value a reader refuses is named by
// its place, never printed.
TEST(PackReaders, DocumentReadersRefuseDeepValuesAndNameBadOnesByTheirPlace) {
  const std::string deep = Deep(kDeep);
  const std::string marker = R"({"vertices": [{"position": [0, 0, 0], "color": [1, 2, 3, 4]}], "triangles": [[0, )";
  struct Case {
    const char* name;
    std::function<std::string()> read;  // the reader's error, empty when it took the text
    const char* words;
  };
  const std::vector<Case> cases = {
      {"the choice marker, deep at a triangle's index",
       [&] { return ErrorOf(ReadChoiceMarker(marker + deep + ", 0]]}")); }, "more than 64 deep"},
      {"the choice marker, deep as an extra member",
       [&] { return ErrorOf(ReadChoiceMarker(R"({"unread": )" + deep + R"(, "vertices": [], "triangles": []})")); },
       "more than 64 deep"},
      {"the choice marker, an object as a triangle's index",
       [&] { return ErrorOf(ReadChoiceMarker(marker + R"({"a": [1, 2]}, 0]]})")); },
       "marker triangle 0 uses triangles[0][1], which is no vertex of the 1"},
      {"the menus' table, deep as an extra member",
       [&] { return ErrorOf(ReadMenuTable(R"({"unread": )" + deep + "}", "/nowhere/n64/base", false)); },
       "more than 64 deep"},
      {"the menu items, deep where an item is read",
       [&] {
         const std::string_view keys[] = {"main"};
         return ErrorOf(ReadMenuItemEntries(R"({"main": )" + deep + "}", keys));
       },
       "more than 64 deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = c.read();
    EXPECT_NE(error.find(c.words), std::string::npos) << error.substr(0, 300);
    EXPECT_LT(error.size(), 300u);  // nothing of the value is printed
  }
}

// The car stage is read after the menus' table; deep there, the refusal
// names car-stage.json and its depth.
TEST(PackReaders, TheCarStageIsRefusedByItsDepthWithItsName) {
  const std::string menus =
      R"({"carSelect": {"engineLayouts": [], "driveTypes": [], "handling": [], "transmission": [], "tires": [],
          "suspension": [], "decals": []}})";
  const std::string stage = R"({"choiceMarker": {"vertices": [], "triangles": [[)" + Deep(kDeep) + R"(]]}, "shadow": {}})";
  const auto tables = ReadCarSelectTables(menus, stage, {});
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().rfind("car-stage.json: ", 0), 0u) << tables.error().substr(0, 300);
  EXPECT_NE(tables.error().find("more than 64 deep"), std::string::npos);
}

// pack.json and the alias list are read at the door and at start-up;
// damaged, they are left out without a hang, named by their reason.
TEST(PackReaders, PackDescriptionAndAliasesRefuseWithoutHanging) {
  test::TempDir dir("pack-readers");
  const fs::path pack = DefaultPackDirectory(dir / "");
  fs::create_directories(pack);
  for (const Damage damage : {Damage::kDeepWhereRead, Damage::kDeepExtraMember, Damage::kPastItsLimit, Damage::kPipe}) {
    SCOPED_TRACE(DamageName(damage));
    const fs::path description = pack / "pack.json";
    const fs::path aliases = pack / kAssetAliasesFileName;
    fs::remove(description);
    fs::remove(aliases);
    switch (damage) {
      case Damage::kDeepWhereRead: test::WriteFile(description, R"({"introOnce": )" + Deep(kDeep) + "}"); break;
      case Damage::kDeepExtraMember:
        test::WriteFile(description, R"({"introOnce": true, "unread": )" + Deep(kDeep) + "}");
        break;
      case Damage::kPastItsLimit:
        WriteSparse(description, PackFileLimitOf(PackFileKind::kPackDescription).bytes + 1);
        WriteSparse(aliases, PackFileLimitOf(PackFileKind::kDocument).bytes + 1);
        break;
      case Damage::kPipe:
        ASSERT_EQ(::mkfifo(description.c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(aliases.c_str(), 0600), 0);
        break;
    }
    TakeRefusedFiles();
    const nlohmann::json metadata =
        WithoutHanging<nlohmann::json>(description, [&] { return ReadPackMetadata(dir / "", "default", {}); });
    EXPECT_FALSE(metadata.contains("introOnce"));
    EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{description});
    if (damage == Damage::kPastItsLimit) {
      EXPECT_EQ(RefusalReason(description), "it holds 2 MiB, more than a pack's description may hold (1 MiB)");
    }
    if (fs::exists(aliases)) {
      const auto list = WithoutHanging<std::expected<std::vector<AssetAlias>, std::string>>(
          aliases, [&] { return ReadAssetAliases(pack, pack); });
      ASSERT_FALSE(list);
      EXPECT_NE(list.error().find("cannot be read"), std::string::npos) << list.error();
    }
  }
}

}  // namespace
}  // namespace brackwind
