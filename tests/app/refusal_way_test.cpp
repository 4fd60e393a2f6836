// What a refused file means, decided in one place from the file that the
// reader which opened it noted: over the kinds of file the import installs
// (each format, each reader that opens it, the engine's among them) and
// whose pack holds the damaged copy (the imported pack or a mod), a damage
// each reader refuses names that file, its pack and the way that mends it.
// The readers here need no GPU. The rule that tells a pack's file from the
// player's own, and the paths a reason may name, as tables of their own.
#include <gtest/gtest.h>

#include "app/refusal_way.h"

#include "app/game_pass.h"
#include "app/message_box.h"
#include "app/refusal_words.h"
#include "app/mod_start_mark.h"
#include "app/pass_state.h"
#include "app/startup.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "assets/asset_store.h"
#include "assets/layered_tree.h"
#include "assets/pack_directories.h"
#include "audio/menu_sample.h"
#include "convert/converted_models.h"
#include "decals/decal_car.h"
#include "engine/checked_file.h"
#include "engine/engine_sound.h"
#include "engine/fatal_error.h"
#include "engine/track.h"
#include "engine/vehicle_car_file.h"
#include "render/fonts.h"
#include "render/game_text.h"
#include "race/ear_bridge.h"
#include "render/gltf_reader.h"
#include "sdl/refused_files.h"
#include "support/data_root_fixture.h"
#include "support/log_capture.h"
#include "support/permission_bits.h"
#include "support/race_pack_files.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// A font layout of one glyph whose pictures lie beside it.
constexpr const char* kFontLayout = R"({"glyphs": {"65": 0}, "firstRowGlyphs": 1,
  "large": {"cell": 8, "padding": 0, "glyphStarts": [0, 4], "image": "large.png", "gradient": "g.png",
            "shadowGradient": "s.png"},
  "small": {"cell": 8, "padding": 0, "glyphStarts": [0, 4], "image": "small.png", "gradient": "g.png",
            "shadowGradient": "s.png"}})";

void ReplaceFirst(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = ReadFile(file);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << file;
  text.replace(at, from.size(), to);
  WriteFile(file, text);
}

void CutTo(const fs::path& file, size_t size) { WriteFile(file, ReadFile(file).substr(0, size)); }

// A folder where the reader expects a file.
void MakeFolder(const fs::path& file) {
  fs::remove(file);
  fs::create_directory(file);
}

// A PCM WAV of four 16-bit mono samples at `rate` samples a second.
std::string Wav(uint32_t rate) {
  std::string wav;
  const auto word = [&wav](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  wav += "RIFF";
  word(36 + 8, 4);
  wav += "WAVEfmt ";
  word(16, 4);
  word(1, 2);
  word(1, 2);
  word(rate, 4);
  word(rate * 2, 4);
  word(2, 2);
  word(16, 2);
  wav += "data";
  word(8, 4);
  word(0x10002000, 4);
  word(0x30004000, 4);
  return wav;
}

// The engine's readers, as the program runs them: the engine's file root is
// the asset tree, and a fatal error is noted by the one hook the states use.
void RunEngineReader(const fs::path& tree, const std::function<void()>& read) {
  SetEngineFileRoot(PackTreeRoot(tree));
  try {
    read();
  } catch (const EngineError& error) {
    NoteEngineRefusal(error);
  }
  SetEngineFileRoot({});
}

struct Row {
  const char* what;
  const char* file;     // the file damaged, in its pack
  const char* noted;    // the file the reader refuses, in its pack
  std::vector<const char*> modHolds;  // what a mod brings (the damaged file at least)
  std::function<void(const fs::path&)> damage;
  std::function<void(const fs::path& tree)> read;
};

TEST(RefusalWay, EachReaderNamesTheFileItRefusedAndItsPackDecidesTheWay) {
  CarData car{};
  std::vector<uint8_t> model(1 << 20);
  const Row rows[] = {
      {"a glTF document, one byte flipped", "tracks/desert.gltf", "tracks/desert.gltf", {},
       [](const fs::path& f) { ReplaceFirst(f, "\"asset\"", "\"asset\"}"); },
       [](const fs::path& tree) { (void)LoadGltfDocument(PackTreeRoot(tree) / "tracks" / "desert.gltf"); }},
      // The buffer, not the document that points to it: a mod that brings
      // only a buffer is the mod's fault.
      {"a glTF buffer cut short, the mod holding only it", "tracks/desert.bin", "tracks/desert.bin", {},
       [](const fs::path& f) { CutTo(f, 100); },
       [](const fs::path& tree) { (void)LoadGltfDocument(PackTreeRoot(tree) / "tracks" / "desert.gltf"); }},
      {"a glTF document naming a buffer that is not there", "tracks/desert.gltf", "tracks/desert.gltf", {},
       [](const fs::path& f) { ReplaceFirst(f, "desert.bin", "nowhere.bin"); },
       [](const fs::path& tree) { (void)LoadGltfDocument(PackTreeRoot(tree) / "tracks" / "desert.gltf"); }},
      {"the engine's model lights without their console data", "HaleRally/modellights.gltf",
       "HaleRally/modellights.gltf", {"HaleRally/modellights.bin"},
       [](const fs::path& f) {
         nlohmann::json gltf = nlohmann::json::parse(ReadFile(f));
         gltf["extras"].erase("brackwindModel");
         WriteFile(f, gltf.dump());
       },
       [&](const fs::path& tree) {
         (void)LoadConvertedModel(PackTreeRoot(tree), "misc\\modelLights.blob", model.data(), model.size());
       }},
      {"the engine's model lights with their buffer cut", "HaleRally/modellights.bin", "HaleRally/modellights.bin",
       {}, [](const fs::path& f) { CutTo(f, 100); },
       [&](const fs::path& tree) {
         (void)LoadConvertedModel(PackTreeRoot(tree), "misc\\modelLights.blob", model.data(), model.size());
       }},
      {"a glTF document, a folder in its place", "tracks/desert.gltf", "tracks/desert.gltf", {}, MakeFolder,
       [](const fs::path& tree) { (void)LoadGltfDocument(PackTreeRoot(tree) / "tracks" / "desert.gltf"); }},
      // The picture is at fault, not the document that names it.
      {"a model's own picture, a folder in its place", "tracks/picture.png", "tracks/picture.png", {}, MakeFolder,
       [](const fs::path& tree) {
         const auto document = LoadGltfDocument(PackTreeRoot(tree) / "tracks" / "picture.gltf");
         ASSERT_TRUE(document) << document.error();
         EXPECT_FALSE(ReadGltfImage(*document, 0));
       }},
      {"the engine's model lights, larger than their engine buffer", "HaleRally/modellights.gltf",
       "HaleRally/modellights.gltf", {"HaleRally/modellights.bin"}, [](const fs::path&) {},
       [&](const fs::path& tree) { (void)LoadConvertedModel(PackTreeRoot(tree), "misc\\modelLights.blob", model.data(), 16); }},
      {"a race sound at 99 samples a second", "sfx/ce.wav", "sfx/ce.wav", {},
       [](const fs::path& f) { WriteFile(f, Wav(99)); },
       [](const fs::path& tree) {
         RunEngineReader(tree, [] {
           std::vector<uint8_t> data;
           EngineSoundFormat format{};
           EXPECT_EQ(ReadEngineSound("sfx/ce.wav", 30, &data, &format), 1);
         });
       }},
      {"the string table, a folder in its place", "strings/en-us.json", "strings/en-us.json", {}, MakeFolder,
       [](const fs::path& tree) { (void)GameText::Load(PackTreeRoot(tree), "en-us"); }},
      {"the engine's track, empty", "tracks/desert.trk", "tracks/desert.trk", {},
       [](const fs::path& f) { WriteFile(f, ""); },
       [](const fs::path& tree) { RunEngineReader(tree, [] { LoadTrackFile("tracks/desert.trk", 0); }); }},
      {"the engine's car, cut to 100 bytes", "cars/ce.rca", "cars/ce.rca", {}, [](const fs::path& f) { CutTo(f, 100); },
       [&](const fs::path& tree) { RunEngineReader(tree, [&] { LoadCarFile(car, 0); }); }},
      {"a paint shop car without its extras", "n64/base/cars/type-ce/model.gltf", "n64/base/cars/type-ce/model.gltf",
       {"n64/base/cars/type-ce/ce.bin"},
       [](const fs::path& f) {
         nlohmann::json gltf = nlohmann::json::parse(ReadFile(f));
         gltf.erase("extras");
         WriteFile(f, gltf.dump());
       },
       [](const fs::path& tree) { (void)LoadDecalCar(PackTreeRoot(tree) / "n64" / "base" / "cars" / "type-ce"); }},
      {"the string table, one byte flipped", "strings/en-us.json", "strings/en-us.json", {},
       [](const fs::path& f) { ReplaceFirst(f, "{", "["); },
       [](const fs::path& tree) { (void)GameText::Load(PackTreeRoot(tree), "en-us"); }},
      {"a menu sound that is no WAV", "n64/base/segments/scrollSound.wav", "n64/base/segments/scrollSound.wav", {},
       [](const fs::path& f) { WriteFile(f, "RIFF but nothing more"); },
       [](const fs::path& tree) { (void)LoadMenuSample(PackTreeRoot(tree) / "n64" / "base" / "segments" / "scrollSound.wav"); }},
      // A layout whose picture is not there is the layout's own fault.
      {"a font layout naming a picture that is not there", "fonts/base/fonts.json", "fonts/base/fonts.json", {},
       [](const fs::path& f) { ReplaceFirst(f, "\"large.png\"", "\"missing.png\""); },
       [](const fs::path& tree) {
         (void)LoadFonts(PackTreeRoot(tree) / "fonts" / "base", [](const PackEntry&, bool, bool) { return nullptr; });
         EXPECT_NE(RefusalReason(tree / "fonts" / "base" / "fonts.json").find("large.image missing.png is not there"),
                   std::string::npos);
       }},
  };
  for (const Row& row : rows) {
    for (const bool inMod : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (inMod ? " in a mod" : " in the imported pack"));
      test::TempDir root("refusal-way");
      const fs::path data = root / "data";
      ASSERT_EQ(test::WriteFixtureDataRoot(data), std::nullopt);
      const fs::path pack = DefaultPackDirectory(data);
      test::AddRaceFiles(pack);
      if (HasFatalFailure()) return;
      // What the fixture does not hold: the paint shop's car (the race car's
      // documents), a menu sound and a font layout with its pictures.
      const fs::path shopCar = pack / "n64" / "base" / "cars" / "type-ce";
      fs::create_directories(shopCar);
      WriteFile(shopCar / "model.gltf", ReadFile(pack / "cars" / "ce.gltf"));
      WriteFile(shopCar / "ce.bin", ReadFile(pack / "cars" / "ce.bin"));
      WriteFile(pack / "n64" / "base" / "segments" / "scrollSound.wav", "RIFF");
      WriteFile(pack / "fonts" / "base" / "fonts.json", kFontLayout);
      // A model whose picture lies beside it, and a race sound.
      nlohmann::json pictured = nlohmann::json::parse(ReadFile(pack / "tracks" / "desert.gltf"));
      pictured["images"] = {{{"uri", "picture.png"}}};
      WriteFile(pack / "tracks" / "picture.gltf", pictured.dump());
      WriteFile(pack / "tracks" / "picture.png", "picture");
      WriteFile(pack / "sfx" / "ce.wav", Wav(22050));
      for (const char* picture : {"large.png", "small.png", "g.png", "s.png"}) {
        WriteFile(pack / "fonts" / "base" / picture, "picture");
      }
      const fs::path mod = data / "assets" / "mymod";
      fs::path damaged = pack / row.file;
      if (inMod) {
        WriteFile(mod / "pack.json", "{}");
        for (const char* brought : row.modHolds) WriteFile(mod / brought, ReadFile(pack / brought));
        WriteFile(mod / row.file, ReadFile(damaged));
        damaged = mod / row.file;
      }
      row.damage(damaged);
      if (HasFatalFailure()) return;

      PackTreeOrigin origin;
      origin.packName = inMod ? "mymod" : "default";
      origin.assetsRoot = data;
      origin.dataDirectory = data;
      const auto tree = PrepareAssetSearch(data, root / "cache", origin.packName, data, "");
      if (inMod && fs::is_directory(damaged)) {
        // A folder where a mod's file belongs never reaches a reader: the
        // door refuses the mod, naming the entry by its place in the mod.
        ASSERT_FALSE(tree);
        EXPECT_EQ(tree.error().pack, "mymod");
        EXPECT_EQ(tree.error().shown, row.noted);
        continue;
      }
      ASSERT_TRUE(tree);
      origin.assetDirectory = *tree;

      (void)TakeRefusedFiles();
      row.read(*tree);
      const std::optional<FrontEndRefusal> refusal = WayOfRefusedFiles(origin, TakeRefusedFiles());
      ASSERT_TRUE(refusal) << "nothing noted";
      EXPECT_EQ(refusal->way, inMod ? RefusalWay::kLeaveOutMod : RefusalWay::kNewImport);
      EXPECT_EQ(refusal->pack, inMod ? "mymod" : "default");
      // The file as the player finds it: in the mod, or in the data folder.
      EXPECT_EQ(refusal->shown, inMod ? std::string(row.noted) : "assets/default/" + std::string(row.noted));
      EXPECT_EQ(refusal->file, (inMod ? mod : pack) / row.noted);
      EXPECT_FALSE(refusal->reason.empty());
      // No path of the cache reaches the player.
      EXPECT_EQ(refusal->reason.find((root / "cache").string()), std::string::npos) << refusal->reason;
      EXPECT_EQ(refusal->reason.find(data.string()), std::string::npos) << refusal->reason;
    }
  }
}

// A reader that meets a device or a folder where its file should be refuses
// it as a damaged file: nothing is thrown out of the reader.
TEST(RefusalWay, AStringTableThatIsADeviceOrAFolderIsRefusedNotThrown) {
  for (const bool device : {true, false}) {
    SCOPED_TRACE(device ? "a link to the process's memory" : "a folder");
    test::TempDir root("string-table-device");
    const fs::path table = root / "strings" / "en-us.json";
    fs::create_directories(table.parent_path());
    if (device) {
      fs::create_symlink("/proc/self/mem", table);
    } else {
      fs::create_directory(table);
    }
    (void)TakeRefusedFiles();
    std::unique_ptr<GameText> text;
    EXPECT_NO_THROW(text = GameText::Load(PackTreeRoot(root.path()), "en-us"));
    EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{table});
  }
}

// A picture name of a font layout that climbs out of its folder is the
// layout's fault, and nothing outside the folder is opened.
TEST(RefusalWay, AFontLayoutPictureOutsideItsFolderIsRefusedUnread) {
  test::TempDir root("font-outside");
  const fs::path fonts = root / "pack" / "fonts" / "base";
  WriteFile(root / "secret.png", "outside");
  for (const char* name : {"../../../secret.png", "/etc/hostname", "sub/../../x.png"}) {
    SCOPED_TRACE(name);
    std::string layout = kFontLayout;
    layout.replace(layout.find("large.png"), 9, name);
    WriteFile(fonts / "fonts.json", layout);
    std::vector<PackEntry> opened;
    (void)TakeRefusedFiles();
    EXPECT_EQ(LoadFonts(PackTreeRoot(root / "pack") / "fonts/base",
                        [&](const PackEntry& entry, bool, bool) {
                          opened.push_back(entry);
                          return nullptr;
                        }),
              nullptr);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{fonts / "fonts.json"});
    EXPECT_NE(RefusalReason(fonts / "fonts.json").find("inside the font folder"), std::string::npos);
  }
}

// Whose file it is: the rule behind IsPackFile, over a pass on a mod. A
// file of the tree, of a pack's own folder, or that the tree's links lead
// to is a pack's; the player's own paint, a file beside the tree in the
// cache, and one of a sibling pack folder whose name begins with the tree's
// are not the tree's.
TEST(RefusalWay, AFileIsThePacksOnlyInsideItsTreeOrItsPackFolder) {
  test::TempDir root("pack-file-rule");
  const fs::path data = root / "data";
  ASSERT_EQ(test::WriteFixtureDataRoot(data), std::nullopt);
  const fs::path mod = data / "assets" / "mymod";
  WriteFile(mod / "pack.json", "{}");
  WriteFile(mod / "tracks" / "own.gltf", "{}");
  WriteFile(root / "cache" / "assets" / "packs" / "mymod-old" / "tracks" / "own.gltf", "{}");
  WriteFile(data / "paints" / "mine.gltf", "{}");
  PackTreeOrigin origin;
  origin.packName = "mymod";
  origin.assetsRoot = data;
  origin.dataDirectory = data;
  const auto tree = PrepareAssetSearch(data, root / "cache", "mymod", data, "");
  ASSERT_TRUE(tree);
  origin.assetDirectory = *tree;
  const struct Case {
    fs::path file;
    const char* pack;  // empty: the player's own
    const char* shown;
  } cases[] = {
      {*tree / "tracks" / "own.gltf", "mymod", "tracks/own.gltf"},
      {*tree / "n64" / "base" / "cartridge.ini", "default", "assets/default/n64/base/cartridge.ini"},
      {*tree / "tracks" / ".." / "tracks" / "own.gltf", "mymod", "tracks/own.gltf"},
      {mod / "tracks" / "own.gltf", "mymod", "tracks/own.gltf"},
      {data / "assets" / "default" / "strings" / "en-us.json", "default", "assets/default/strings/en-us.json"},
      {data / "paints" / "mine.gltf", "", ""},
      {*tree / ".." / "mymod-old" / "tracks" / "own.gltf", "", ""},
      {fs::path(tree->string() + "-old") / "tracks" / "own.gltf", "", ""},
      {root / "elsewhere.gltf", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const PackFileSource source = LocatePackFile(origin, c.file);
    EXPECT_EQ(source.pack, c.pack);
    EXPECT_EQ(IsPackFile(origin, c.file), *c.pack != '\0');
    if (*c.pack != '\0') {
      EXPECT_EQ(source.shown, c.shown);
    } else {
      EXPECT_EQ(source.file, c.file);
    }
  }
}

// A file read under an alias is the file the alias leads to, in the pack
// whose alias it is: a mod's picture taken in place of the menus'
// background leaves the mod out, named as the mod's own file, and an
// imported file read under one of the import's aliases asks for a new
// import, named as the file in the data folder (not the alias, which is in
// no folder of the player's).
TEST(RefusalWay, AFileReadUnderAnAliasIsNamedAsTheFileItLeadsTo) {
  test::TempDir root("refusal-alias");
  const fs::path data = root / "data";
  ASSERT_EQ(test::WriteFixtureDataRoot(data), std::nullopt);
  const fs::path pack = DefaultPackDirectory(data);
  WriteFile(pack / "fonts/base/fonts.json", "{}");
  WriteFile(pack / kAssetAliasesFileName,
            "brackwind-asset-aliases 1\nself \"fonts/usa/fonts.json\" \"fonts/base/fonts.json\"\nend\n");
  const fs::path mod = data / "assets" / "mymod";
  WriteFile(mod / "pack.json", "{}");
  WriteFile(mod / "big.png", "a picture of 4097 pixels a side");
  WriteFile(mod / kAssetAliasesFileName,
            "brackwind-asset-aliases 1\nself \"n64/base/data/g_BgTextureDesc.png\" \"big.png\"\nend\n");
  const struct {
    const char* pack;
    const char* read;  // in the tree
    RefusalWay way;
    const char* shown;
    fs::path file;
  } cases[] = {
      {"mymod", "n64/base/data/g_BgTextureDesc.png", RefusalWay::kLeaveOutMod, "big.png", mod / "big.png"},
      {"default", "fonts/usa/fonts.json", RefusalWay::kNewImport, "assets/default/fonts/base/fonts.json",
       pack / "fonts/base/fonts.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    const auto tree = PrepareAssetSearch(data, root / "cache", c.pack, data, "");
    ASSERT_TRUE(tree) << tree.error().reason;
    PackTreeOrigin origin;
    origin.packName = c.pack;
    origin.assetsRoot = data;
    origin.dataDirectory = data;
    origin.assetDirectory = *tree;
    (void)TakeRefusedFiles();
    NoteRefusedFile(*tree / c.read, "The picture " + (*tree / c.read).string() + " is too large.");
    const std::optional<FrontEndRefusal> refusal = WayOfRefusedFiles(origin, TakeRefusedFiles());
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->way, c.way);
    EXPECT_EQ(refusal->pack, c.pack);
    EXPECT_EQ(refusal->shown, c.shown);
    EXPECT_EQ(refusal->file, c.file);
    EXPECT_EQ(refusal->reason, "The picture " + std::string(c.shown) + " is too large.");
  }
}

// Every path of the tree or of a pack that a reason names is shown as the
// player knows it, however many there are.
TEST(RefusalWay, AReasonNamesNoCachePath) {
  test::TempDir root("reason-paths");
  const fs::path data = root / "data";
  ASSERT_EQ(test::WriteFixtureDataRoot(data), std::nullopt);
  const fs::path mod = data / "assets" / "mymod";
  WriteFile(mod / "pack.json", "{}");
  WriteFile(mod / "cars" / "x" / "mesh.bin", "");
  PackTreeOrigin origin;
  origin.packName = "mymod";
  origin.assetsRoot = data;
  origin.dataDirectory = data;
  const auto tree = PrepareAssetSearch(data, root / "cache", "mymod", data, "");
  ASSERT_TRUE(tree);
  origin.assetDirectory = *tree;
  EXPECT_EQ(ShowPackPaths(origin, (*tree / "cars" / "x" / "model.gltf").string() + " has a truncated glTF buffer: " +
                                      (*tree / "cars" / "x" / "mesh.bin").string() + " holds 1 of its 9 bytes."),
            "cars/x/model.gltf has a truncated glTF buffer: cars/x/mesh.bin holds 1 of its 9 bytes.");
  EXPECT_EQ(ShowPackPaths(origin, "Cannot play " + (*tree / "RallyCredits.dat").string() + ": it is damaged."),
            "Cannot play assets/default/RallyCredits.dat: it is damaged.");
  EXPECT_EQ(ShowPackPaths(origin, "no path here."), "no path here.");
}

// The one rule: the way follows what the load built and whether a mod is
// in play; which files the readers noted (the mod's own, an imported one,
// the player's paint, or two of them in one load) picks only the file the
// player reads.
TEST(RefusalWay, TheWayFollowsTheOutcomeAndTheNotedFilesGiveTheWords) {
  test::TempDir root("refusal-rule");
  const fs::path data = root / "data";
  ASSERT_EQ(test::WriteFixtureDataRoot(data), std::nullopt);
  const fs::path mod = data / "assets" / "mymod";
  WriteFile(mod / "pack.json", "{}");
  WriteFile(mod / "tracks" / "own.gltf", "{}");
  WriteFile(mod / "tracks" / "next.gltf", "{}");
  WriteFile(data / "paints" / "mine.gltf", "{}");
  const fs::path modFile = mod / "tracks" / "own.gltf";
  const fs::path modFollowing = mod / "tracks" / "next.gltf";
  const fs::path imported = data / "assets" / "default" / "strings" / "en-us.json";
  const fs::path paint = data / "paints" / "mine.gltf";
  const std::string importedShown = "assets/default/strings/en-us.json";
  using enum RefusalWay;
  const struct Case {
    const char* what;
    std::vector<fs::path> noted;
    const char* unbuilt;
    std::optional<RefusalWay> withMod, withoutMod;  // nothing: no refusal
    std::string shownWithMod, shownWithoutMod;      // the file the player reads; empty: the screen
  } cases[] = {
      {"nothing noted, all built", {}, "", std::nullopt, std::nullopt, "", ""},
      {"an imported file, all built", {imported}, "", kLeaveOutMod, kNewImport, importedShown, importedShown},
      {"the player's paint, all built", {paint}, "", kTellPlayer, kTellPlayer, paint.string(), paint.string()},
      // Without the mod in play a file of its folder changes only the words.
      {"an imported file and the mod's", {imported, modFile}, "", kLeaveOutMod, kNewImport, "tracks/own.gltf",
       "tracks/own.gltf"},
      {"the mod's file and an imported one", {modFile, imported}, "", kLeaveOutMod, kNewImport, "tracks/own.gltf",
       "tracks/own.gltf"},
      // Of two files of one rank the first refused is named: what a reader
      // refused later may only follow from it.
      {"two of the mod's files", {modFile, modFollowing}, "", kLeaveOutMod, kNewImport, "tracks/own.gltf",
       "tracks/own.gltf"},
      {"the player's paint and an imported file", {paint, imported}, "", kLeaveOutMod, kNewImport, importedShown,
       importedShown},
      {"an imported file and the player's paint", {imported, paint}, "", kLeaveOutMod, kNewImport, importedShown,
       importedShown},
      {"nothing noted, the menus not built", {}, "the menus", kLeaveOutMod, kNewImport, "", ""},
      {"the player's paint, the menus not built", {paint}, "the menus", kLeaveOutMod, kTellPlayer, paint.string(),
       paint.string()},
  };
  for (const Case& c : cases) {
    for (const bool withMod : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (withMod ? ", a mod in play" : ", no mod"));
      PackTreeOrigin origin;
      origin.packName = withMod ? "mymod" : "default";
      origin.assetsRoot = data;
      origin.dataDirectory = data;
      const auto tree = PrepareAssetSearch(data, root / "cache", origin.packName, data, "");
      ASSERT_TRUE(tree);
      origin.assetDirectory = *tree;
      const std::optional<FrontEndRefusal> refusal = DecideRefusal(origin, c.noted, c.unbuilt);
      const std::optional<RefusalWay> way = withMod ? c.withMod : c.withoutMod;
      ASSERT_EQ(refusal.has_value(), way.has_value());
      if (!refusal) continue;
      EXPECT_EQ(refusal->way, *way);
      const std::string& shown = withMod ? c.shownWithMod : c.shownWithoutMod;
      if (refusal->pack.empty() && !refusal->file.empty()) {
        EXPECT_EQ(refusal->file, shown) << "the player's own file, where it lies";
      } else {
        EXPECT_EQ(refusal->shown, shown);
      }
      EXPECT_EQ(refusal->screen, c.unbuilt);
      // The pack named is the one whose file is named, never a pack of no
      // file.
      if (shown == importedShown) {
        EXPECT_EQ(refusal->pack, "default");
      } else if (shown == "tracks/own.gltf") {
        EXPECT_EQ(refusal->pack, "mymod");
      } else {
        EXPECT_EQ(refusal->pack, "");
      }
    }
  }
}

// A mod left out: the setting goes back to the imported pack that ran
// before it and is on disk at once (a run killed now does not load the mod
// again), and the player reads the mod and the file (or the screen); an
// imported file or a screen asks for a new import naming it, and the
// player's own file is told and the pass has nothing to run.
TEST(RefusalWay, EachWayIsTakenWithTheWordsItOwes) {
  test::TempDir root("refusal-take");
  using enum RefusalWay;
  GameRun game;
  RunState run(game);
  run.settingsFile = root / "HaleRally.ini";
  const struct Case {
    const char* what;
    FrontEndRefusal refusal;
    PassEnd end;
    const char* told;  // the start of the notice, or of the import's subject
  } cases[] = {
      {"the mod's own file", {kLeaveOutMod, "/x/mymod/a.png", "mymod", "a.png", "It is 4097 pixels wide."},
       PassEnd::kRestart,
       "Asset pack mymod is left out: its file a.png cannot be used: it is 4097 pixels wide. Mend the file"},
      {"an imported file", {kLeaveOutMod, "/x/default/b.json", "default", "assets/default/b.json", ""},
       PassEnd::kRestart, "Asset pack mymod is left out: the imported file assets/default/b.json cannot be used with it."},
      {"the player's paint", {kLeaveOutMod, "/p/mine.gltf", "", "/p/mine.gltf", ""}, PassEnd::kRestart,
       "Asset pack mymod is left out: your file /p/mine.gltf cannot be used with it."},
      {"a screen", {kLeaveOutMod, {}, "", "", "", "the menus"}, PassEnd::kRestart,
       "Asset pack mymod is left out: the game cannot show the menus with it."},
      {"an imported file, no mod", {kNewImport, "/x/default/b.json", "default", "assets/default/b.json", ""},
       PassEnd::kReimport, "assets/default/b.json"},
      {"a screen, no mod", {kNewImport, {}, "", "", "", "the menus"}, PassEnd::kReimport, "the menus"},
      {"the player's paint, no mod", {kTellPlayer, "/p/mine.gltf", "", "/p/mine.gltf", "not a glTF document."},
       PassEnd::kFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool mod = c.refusal.way == kLeaveOutMod;
    run.notices.clear();
    run.leftOutPacks.clear();
    run.reimportFor.clear();
    run.packBeforeMod = "hale";
    SetIniValue(run.settings, "Game", "AssetPack", mod ? "mymod" : "default");
    PassState pass(run);
    pass.packName = mod ? "mymod" : "default";
    test::LogCapture log;
    EXPECT_EQ(TakeTheWay(pass, c.refusal), c.end);
    if (mod) {
      ASSERT_EQ(run.notices.size(), 1u);
      EXPECT_TRUE(run.notices[0].starts_with(c.told)) << run.notices[0];
      EXPECT_TRUE(run.leftOutPacks.contains("mymod"));
      EXPECT_EQ(GetIniString(LoadIni(run.settingsFile), "Game", "AssetPack"), "hale") << "written at once";
    } else if (c.end == PassEnd::kReimport) {
      EXPECT_EQ(run.reimportFor, c.told);
      EXPECT_EQ(run.reimportForScreen, c.refusal.shown.empty());
      EXPECT_TRUE(run.notices.empty());
    } else {
      EXPECT_EQ(log.Count("For the player: Your file /p/mine.gltf cannot be used: not a glTF document."), 1u);
      EXPECT_TRUE(run.leftOutPacks.empty());
    }
  }
}

// A start that finds the mark of the last one, which did not finish while
// it loaded a mod, starts without the mod: its setting goes back at once to
// the pack that ran before it, the player is told which mod (or the
// refusal the mod met, when that was decided before it could be told). The
// mark then holds those words until their box is closed: a start killed
// before that tells the same words again, and once they are told the start
// after says nothing. A mark that names no mod (a folder in its place, a
// name no start writes) is only taken away.
TEST(RefusalWay, AStartThatDidNotFinishLeavesItsModOutOnce) {
  test::TempDir root("start-mark");
  GameRun game;
  const fs::path settingsFile = root / "HaleRally.ini";
  const std::string told = "Asset pack mymod is left out: its file pipe cannot be used: it is a named pipe.";
  const std::string longest(255, 'm');
  const struct Case {
    const char* what;
    ModStartMark mark;
    std::string setting;  // the pack setting afterwards
    std::string notice;   // empty: none
  } cases[] = {
      {"a start on hale that chose the mod", {"mymod", "hale", ""}, "hale",
       "Asset pack mymod is left out: the last start with it did not finish. Choose it again in Options to try it "
       "once more."},
      {"a start on the mod", {"mymod", "", ""}, "default", "Asset pack mymod is left out: the last start with it did "
                                                           "not finish. Choose it again in Options to try it once more."},
      {"a start killed after a refusal it had not told", {"mymod", "hale", told}, "hale", told},
      {"a mod whose folder name is the longest a name may be", {longest, "", ""}, "default",
       "Asset pack " + longest + " is left out: the last start with it did not finish. Choose it again in Options "
       "to try it once more."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunState run(game);
    run.settingsFile = settingsFile;
    SetIniValue(run.settings, "Game", "AssetPack", c.mark.mod);
    ASSERT_TRUE(LeaveModStartMark(run.settingsFile, c.mark));
    EXPECT_EQ(FindModStartMark(run.settingsFile), c.mark);
    LeaveOutUnfinishedMod(run);
    EXPECT_EQ(GetIniString(LoadIni(run.settingsFile), "Game", "AssetPack"), c.setting) << "written at once";
    EXPECT_TRUE(run.leftOutPacks.contains(c.mark.mod));
    EXPECT_EQ(run.notices, std::vector<std::string>{c.notice});
    EXPECT_EQ(FindModStartMark(run.settingsFile), (ModStartMark{c.mark.mod, c.mark.packBefore, c.notice}));

    RunState killed(game);
    killed.settingsFile = run.settingsFile;
    LeaveOutUnfinishedMod(killed);
    EXPECT_EQ(killed.notices, std::vector<std::string>{c.notice});
    EXPECT_TRUE(killed.leftOutPacks.contains(c.mark.mod));

    // The box that tells it closed.
    EXPECT_EQ(TakeModStartMark(run.settingsFile), MarkTaken::kRemoved);
    RunState next(game);
    next.settingsFile = run.settingsFile;
    LeaveOutUnfinishedMod(next);
    EXPECT_TRUE(next.notices.empty());
    EXPECT_TRUE(next.leftOutPacks.empty());
  }

  RunState run(game);
  run.settingsFile = settingsFile;
  // A name longer than any a start writes is no mod's.
  EXPECT_FALSE(LeaveModStartMark(run.settingsFile, {std::string(256, 'm'), "", ""}));
  // Nor is a name of two lines, which would read back as another mod.
  EXPECT_FALSE(LeaveModStartMark(run.settingsFile, {"my\nmod", "", ""}));
  EXPECT_FALSE(LeaveModStartMark(run.settingsFile, {"mymod", "ha\nle", ""}));
  EXPECT_FALSE(fs::exists(ModStartMarkFile(run.settingsFile)));
  WriteFile(ModStartMarkFile(run.settingsFile), std::string(256, 'm') + "\n\n");
  EXPECT_EQ(FindModStartMark(run.settingsFile), ModStartMark{});
  fs::remove(ModStartMarkFile(run.settingsFile));
  fs::create_directories(ModStartMarkFile(run.settingsFile));
  EXPECT_EQ(FindModStartMark(run.settingsFile), ModStartMark{});
  LeaveOutUnfinishedMod(run);
  EXPECT_TRUE(run.notices.empty());
  EXPECT_TRUE(run.leftOutPacks.empty());
  EXPECT_FALSE(fs::exists(ModStartMarkFile(run.settingsFile)));
}

// A mark in a folder that cannot be written cannot be removed: the start
// that finds it tells the player so once and empties it, and the next
// start neither leaves the mod out again nor tells it again.
TEST(RefusalWay, AMarkThatCannotBeRemovedIsToldOnce) {
  test::TempDir root("start-mark-stuck");
  GameRun game;
  const fs::path folder = root / "config";
  fs::create_directories(folder);
  RunState run(game);
  run.settingsFile = folder / "HaleRally.ini";
  SetIniValue(run.settings, "Game", "AssetPack", "mymod");
  ASSERT_TRUE(LeaveModStartMark(run.settingsFile, {"mymod", "", ""}));
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  RunState next(game);
  next.settingsFile = run.settingsFile;
  {
    // The folder's bits hold as for a player, also where the tests run as root.
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    LeaveOutUnfinishedMod(run);
    LeaveOutUnfinishedMod(next);
  }
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_EQ(run.notices.size(), 2u);
  EXPECT_EQ(run.notices[1], StuckMarkNotice(ModStartMarkFile(run.settingsFile)));
  EXPECT_TRUE(next.notices.empty());
  EXPECT_TRUE(next.leftOutPacks.empty());
}

// The player's words are put together from their parts: the file's place
// (shortened in its middle when two lines cannot hold it), the pack and the
// reader's reason, whose own words are never searched for the file's name.
TEST(RefusalWay, TheWordsArePutTogetherFromTheirParts) {
  using enum RefusalWay;
  const std::string longPlace = "n64/base/cars/hexfield-winter-rally/paints/mesh-0-night.png";
  const char* kMend = ". Mend the file, then choose the pack again in Options.";
  const struct Case {
    const char* what;
    FrontEndRefusal refusal;
    std::string words;  // what follows "Asset pack mymod is left out: "
  } cases[] = {
      // A file whose name is a word of the reason keeps both.
      {"a file named as a word of its reason", {kLeaveOutMod, "/m/pipe", "mymod", "pipe", "it is a named pipe"},
       std::string("its file pipe cannot be used: it is a named pipe") + kMend},
      {"a reason that names the file again", {kLeaveOutMod, "/m/a.bin", "mymod", "a.bin",
       "The model a.gltf has a truncated buffer: a.bin holds 12 of its 999 bytes."},
       std::string("its file a.bin cannot be used: the model a.gltf has a truncated buffer: a.bin holds 12 of its "
                   "999 bytes") + kMend},
      // The reader began with the file: the sentence goes on from it, its
      // second sentence the first's cause.
      {"a reason that begins with the file", {kLeaveOutMod, "/m/n64/x.gltf", "mymod", "n64/x.gltf",
       "n64/x.gltf is not a glTF document. Image 0 is 4097 pixels wide.\n", "", 10},
       std::string("its file n64/x.gltf is not a glTF document: image 0 is 4097 pixels wide") + kMend},
      // Only an ordinary word goes to lower case, never a name.
      {"a reason that begins with a name", {kLeaveOutMod, "/m/a.json", "mymod", "a.json",
       "Readme.txt is named. TYPE ES has drive type 3. The car has none."},
       std::string("its file a.json cannot be used: Readme.txt is named: TYPE ES has drive type 3: the car has none") +
           kMend},
      // Two lines of the box hold a place whole; a longer one keeps its
      // start and its end.
      {"a place longer than a line", {kLeaveOutMod, "/m/x.png", "mymod", longPlace, ""},
       "its file " + longPlace + " cannot be used" + kMend},
      {"a long imported place", {kLeaveOutMod, "/d/x.png", "default", "assets/default/" + longPlace, "Damaged."},
       "the imported file assets/default/n64/\u2026hexfield-winter-rally/paints/mesh-0-night.png cannot be used "
       "with it: damaged. Choose the pack again in Options once the file is mended."},
      {"a screen", {kLeaveOutMod, {}, "", "", "", "the menus"},
       "the game cannot show the menus with it. Mend the pack, then choose it again in Options."},
      // The door says what stands at the place, and a mod refused as a
      // whole blames none of its files.
      {"a folder at the door", DecideDoorRefusal({"mymod", "/m/menus.json", "menus.json",
                                                  "it is a folder where the game reads a file", RefusedEntry::kFolder}),
       "its folder menus.json cannot be used: it is a folder where the game reads a file. Mend the folder, then "
       "choose the pack again in Options."},
      {"a link at the door", DecideDoorRefusal({"mymod", "/m/a/l", "a/l", "it is a link that loops back to b/l",
                                                RefusedEntry::kLink}),
       "its link a/l cannot be used: it is a link that loops back to b/l. Mend the link, then choose the pack again "
       "in Options."},
      {"the whole mod at the door", DecideDoorRefusal({"mymod", "/m", "assets/mymod",
                                                       "it holds more than 200,000 entries, its links and aliases "
                                                       "counted", RefusedEntry::kPack}),
       "it holds more than 200,000 entries, its links and aliases counted. Mend the pack, then choose it again in "
       "Options."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LeftOutNotice("mymod", c.refusal), "Asset pack mymod is left out: " + c.words);
  }
  const FrontEndRefusal imported{kNewImport, "/d/x.png", "default", "assets/default/" + longPlace, "Not a PNG."};
  EXPECT_EQ(UnmendedNotice(imported),
            "The imported file assets/default/n64/\u2026hexfield-winter-rally/paints/mesh-0-night.png is still "
            "damaged after a new import: not a PNG. The game files you import from may be damaged: import undamaged copies with brackwind import --cd "
            "DISC --rom ROM.");
  EXPECT_EQ(YourFileNotice({kTellPlayer, "/p/" + longPlace, "", "/p/" + longPlace, "Not a glTF document."}),
            "Your file /p/" + longPlace + " cannot be used: not a glTF document.");
  // The wizard's own lines take the place whole; a screen is told as one.
  EXPECT_EQ(ReimportMessage("assets/default/" + longPlace, false),
            "Your imported game file assets/default/" + longPlace +
                " is damaged. A new import of your game files mends it: import them again to continue.");
  EXPECT_EQ(ReimportMessage("the menus", true),
            "Your imported game files cannot show the menus: they are damaged. A new import of your game files mends "
            "them: import them again to continue.");
  EXPECT_EQ(MissingImportedFileMessage("assets/default/x.png"),
            "Your imported game file assets/default/x.png is missing. A new import of your game files brings it "
            "back: import them again to continue.");
  // A cache fault in words that fit its cause, the folder named whole
  // however long: the player must find it.
  const std::string deepHome = "/home/" + std::string(60, 'p') + "/.config/brackwind";
  const auto fault = [](const std::string& folder, int error, bool anotherUser = false, bool fileInPlace = false) {
    return FolderFault{"make", folder + "/x", folder, std::error_code(error, std::generic_category()), anotherUser,
                       fileInPlace};
  };
  const struct Words {
    FolderFault fault;
    std::string waiting;
    std::string words;
  } words[] = {
      {fault("/c/asset-sources/default", EACCES, true), "",
       "The game cannot write its cache folder /c/asset-sources/default: it belongs to another user of this "
       "computer. Remove the folder as that user (or as an administrator), then start the game again."},
      {fault("/c/assets/packs", EACCES), "mymod",
       "The game cannot write its cache folder /c/assets/packs: its permissions do not let it be written. Until then "
       "the game runs the imported default pack; asset pack mymod stays chosen. Let the folder be written, then start "
       "the game again."},
      {fault(deepHome + "/asset-sources", ENOTDIR, false, true), "",
       "The game cannot write its cache folder " + deepHome +
           "/asset-sources: it is a file where a folder should be. Move the file away, then start the game again."},
      {fault("/c", ENOSPC), "", "The game cannot write its cache folder /c: its disk is full. Free space on its disk, "
                                "then start the game again."},
      {fault("/c", EROFS), "", "The game cannot write its cache folder /c: it lies on a disk that is mounted "
                               "read-only. Let its disk be written, then start the game again."},
      {fault("/c", EIO), "", "The game cannot write its cache folder /c: it cannot be written (input/output error). "
                             "See that the folder can be written, then start the game again."},
  };
  for (const Words& w : words) EXPECT_EQ(CacheFaultNotice(w.fault, w.waiting), w.words);
  EXPECT_EQ(StuckMarkNotice(deepHome + "/HaleRally.ini.loading-mod"),
            "The game cannot remove HaleRally.ini.loading-mod, which marks a start with a mod: its folder " + deepHome +
                " cannot be written. The mod it names is not left out again; let the folder be written to have the "
                "game watch mods' starts.");

  const struct Place {
    std::string place, shown;
  } places[] = {
      {std::string(35, 'a'), std::string(35, 'a')},  // a line holds it
      // A little longer than a line: whole, every folder kept, as the box
      // breaks it between its folders.
      {"n64/base/data/g_MainMenuTitleTex.png", "n64/base/data/g_MainMenuTitleTex.png"},
      {"n64/base/cars/type-ce/mesh-19-n64.png", "n64/base/cars/type-ce/mesh-19-n64.png"},
      {std::string(70, 'a'), std::string(70, 'a')},  // two lines hold it
      {std::string(71, 'a'), std::string(23, 'a') + "\u2026" + std::string(44, 'a')},
      // Characters, not bytes, and none is cut in two.
      {std::string(50, 'a') + std::string(8, 'b') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9" +
           "\u3042\u3042\u3042\u3042\u3042",
       std::string(23, 'a') + "\u2026" + std::string(23, 'a') + std::string(8, 'b') +
           "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u3042\u3042\u3042\u3042\u3042"},
  };
  for (const Place& p : places) {
    EXPECT_EQ(ShortPlace(p.place), p.shown) << p.place;
    // However it is shortened, the box shows it on at most two lines (a
    // character past U+00FF is drawn as its code point, wider).
    if (std::ranges::all_of(p.place, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      EXPECT_LE(std::ranges::count(WrapMessageBoxText(ShortPlace(p.place)), '\n'), 1) << p.place;
    }
  }
}

// The name the system gives a user, as the words name an owner.
std::string OwnerName(uid_t uid) {
  const struct passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? std::string(entry->pw_name) : "user " + std::to_string(uid);
}

// An imported file the player cannot read is told by what stands in the
// way, as the file system answers a process whose permission bits hold:
// the file itself (the player's own or another user's), or the folder on
// its way that cannot be listed or looked into. A readable or missing file
// has nothing to tell.
TEST(RefusalWay, AnUnreadableImportedFileIsToldWhy) {
  test::TempDir root("unreadable");
  const fs::path assets = root / "assets";
  const fs::path file = assets / "default/n64/base/data/menus.json";
  test::WriteFile(file, "{}");
  const fs::path folder = assets / "default/n64";
  const struct Row {
    const char* what;
    std::function<void()> shut;
    std::string why;
    bool giveAway = false;  // the file is given to another user, which only root may do
  } rows[] = {
      {"the player's own file, mode 000", [&] { fs::permissions(file, fs::perms::none); },
       "it is yours, but its permissions (---------) do not let you read it"},
      {"another user's file, read by its owner only",
       [&] {
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       },
       "it belongs to " + OwnerName(65534) + ", whose permissions (rw-------) do not let you read it", true},
      {"a folder on its way that cannot be listed", [&] { fs::permissions(folder, fs::perms::none); },
       "its folder assets/default/n64 cannot be listed: it is yours, but its permissions (---------) do not let "
       "you list it"},
      {"a folder on its way that can be listed, not looked into",
       [&] { fs::permissions(folder, fs::perms::owner_read); },
       "its folder assets/default/n64 cannot be opened: it is yours, but its permissions (r--------) do not let "
       "you open it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.giveAway && ::geteuid() != 0) continue;
    row.shut();
    std::optional<std::string> why;
    {
      test::PermissionBitsHold hold;
      if (!hold.Active()) GTEST_SKIP() << "permission bits cannot be made to hold here";
      why = UnreadableWhy(file, assets);
    }
    EXPECT_EQ(why, row.why);
    fs::permissions(folder, fs::perms::owner_all);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    if (row.giveAway) {
      ASSERT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0);
    }
  }
  {
    test::PermissionBitsHold hold;
    EXPECT_EQ(UnreadableWhy(file, assets), std::nullopt);
    EXPECT_EQ(UnreadableWhy(assets / "default/missing.json", assets), std::nullopt);
  }
  EXPECT_EQ(UnreadableImportedFileMessage("assets/default/n64/base/data/menus.json",
                                          "it is yours, but its permissions (---------) do not let you read it"),
            "Your imported game file assets/default/n64/base/data/menus.json cannot be read: it is yours, but its "
            "permissions (---------) do not let you read it. It is not damaged: let your user read it, then start "
            "the game again.");
}

// States that only record what the player is told.
class ToldStates final : public TopLevelStates {
 public:
  explicit ToldStates(std::vector<std::string>& told) : told_(told) {}
  TopLevelState State() const override { return TopLevelState::kMenus; }
  int32_t PlayerCount() const override { return 1; }
  bool MainMenuShown() const override { return true; }
  bool IntroPlayingVideo() const override { return false; }
  bool IntroShowsVideoControls() const override { return false; }
  MenuAction StepAndDraw(SceneRenderer&, const StateFrame&) override { return MenuAction::kNone; }
  void DrawVideoControls(SceneRenderer&, uint32_t, uint32_t, float) override {}
  void AfterPresent() override {}
  void AbortRace() override {}
  void Notify(const std::string& message) override { told_.push_back(message); }

 private:
  std::vector<std::string>& told_;
};

// An imported file that a screen refuses while the pass runs asks for a new
// import; once that import was made and the file is refused again, the pass
// goes on and the player is told once in the run, however often it is
// refused; another file still asks for an import.
TEST(RefusalWay, AFileANewImportDidNotMendIsToldOnceWhileThePassGoesOn) {
  GameRun game;
  RunState run(game);
  PassState pass(run);
  pass.packName = "default";
  std::vector<std::string> told;
  pass.states = std::make_unique<ToldStates>(told);
  FrontEndRefusal refusal{RefusalWay::kNewImport, "/d/default/n64/base/cars/type-ce/model.gltf", "default",
                          "assets/default/n64/base/cars/type-ce/model.gltf", "It is not a glTF document."};
  EXPECT_EQ(TakeRefusalInPass(pass, refusal), PassEnd::kReimport);
  NewImportMade(run);
  for (int again = 0; again < 3; ++again) EXPECT_EQ(TakeRefusalInPass(pass, refusal), std::nullopt);
  // The place, longer than a line, is shown whole: the box breaks it
  // between its folders.
  EXPECT_EQ(told, std::vector<std::string>{
                      "The imported file assets/default/n64/base/cars/type-ce/model.gltf is still damaged after a new "
                      "import: it is not a glTF document. The game files you import from may be damaged: import "
                      "undamaged copies with brackwind import --cd DISC --rom ROM."});
  refusal.shown = "assets/default/n64/base/cars/beach-ball/model.gltf";
  EXPECT_EQ(TakeRefusalInPass(pass, refusal), PassEnd::kReimport);

  // A screen the imported packs cannot show, named by no file, likewise.
  told.clear();
  const FrontEndRefusal screen{RefusalWay::kNewImport, {}, "", "", "", "the menus"};
  EXPECT_EQ(TakeRefusalInPass(pass, screen), PassEnd::kReimport);
  EXPECT_EQ(run.reimportFor, "the menus");
  EXPECT_TRUE(run.reimportForScreen);
  NewImportMade(run);
  for (int again = 0; again < 3; ++again) EXPECT_EQ(TakeRefusalInPass(pass, screen), std::nullopt);
  EXPECT_EQ(told, std::vector<std::string>{
                      "The imported files still cannot show the menus after a new import. The game files you import "
                      "from may be damaged: import undamaged copies with brackwind import --cd DISC --rom ROM."});
}

}  // namespace
}  // namespace brackwind
