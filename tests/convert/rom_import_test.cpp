// The cartridge import of complete synthetic cartridges, each release in
// each byte order, and the whole import driver over them.
#include <gtest/gtest.h>

#include "convert/rom_import.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/import_state.h"
#include "complete_cartridge.h"
#include "convert/pack_import.h"
#include "convert/rom_image.h"
#include "engine/track.h"
#include "engine/vehicle_car_file.h"
#include "sdl/settings.h"
#include "support/cartridge_fixture.h"
#include "support/disc_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The model conversion is another part's; this stand-in writes a document
// naming its source and removes the source, as the real one does.
RomImportSteps StandInSteps(std::vector<std::string>* converted = nullptr) {
  // Nothing but convertModel is set here. The step that records the attract demo stays as
  // RomImportSteps constructs it, and tests that need a recording assign their own afterwards.
  RomImportSteps steps;
  // The pointer is captured by value, so the vector a test passes in must outlive every import run
  // with these steps. A null pointer simply records nothing.
  steps.convertModel = [converted](CartridgeModelKind, const fs::path& source, const fs::path& gltf,
                                   const fs::path& mesh) -> std::optional<std::string> {
    WriteFile(gltf, "{\"source\": \"" + source.filename().string() + "\"}");
    // The mesh file is a byte for byte copy of the source, so a test can learn from its size what
    // was handed to the converter. It has to be made before the source is removed below.
    WriteFile(mesh, ReadFile(source));
    fs::remove(source);
    if (converted != nullptr) {
      // Works after the removal because the name comes from the path, not from the file on disk.
      converted->push_back(source.filename().string());
    }
    return std::nullopt;
  };
  return steps;
}

// The name is built from the release and the extension of the byte order, so images of different
// combinations can lie side by side in one directory. Writing the same combination twice replaces
// the first file.
fs::path WriteImage(const fs::path& directory, RomRelease release, test::N64ByteOrder order) {
  const std::vector<uint8_t> bytes = test::ToByteOrder(test::CompleteCartridgeImage(release), order);
  const fs::path path =
      directory / fmt::format("{}{}", RomReleaseName(release), test::ByteOrderExtension(order));
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

// Each test gets a fresh fixture, and with it the tables that describe the complete cartridge and
// an empty directory. Tests whose cartridge has a different layout install a second set of tables
// in an inner scope.
class RomImportTest : public ::testing::Test {
 protected:
  const ScopedCartridgeTables tables_{test::CompleteCartridgeTables()};
  TempDir dir_{"rom-import"};
};

// Every combination imports into a destination of its own, so files left by an earlier round
// cannot satisfy the checks of a later one.
TEST_F(RomImportTest, EveryReleaseInEveryByteOrderBecomesTheGamesFiles) {
  for (RomRelease release : kRomReleases) {
    for (test::N64ByteOrder order : test::kAllByteOrders) {
      const std::string name = fmt::format("{}{}", RomReleaseName(release), test::ByteOrderExtension(order));
      SCOPED_TRACE(name);
      const fs::path destination = dir_ / ("out-" + name);
      std::vector<std::string> labels;
      // Repeated reports under one label are folded into a single entry, so the comparison at the
      // end of the loop checks the order of the stages and not how often each one reports. A label
      // that returned after another one would be listed twice and fail the test.
      const ImportProgress progress = [&labels](std::string_view label, double fraction) {
        if (labels.empty() || labels.back() != label) {
          labels.emplace_back(label);
        }
        EXPECT_GE(fraction, 0.0);
        return true;
      };
      const auto imported = ImportRom(WriteImage(dir_.path(), release, order), destination, progress, StandInSteps());
      // The release is read from the result below, so a failed import has to end the test here.
      // The expectations that follow let the loop go on, and the trace names the combination that
      // failed.
      ASSERT_TRUE(imported.has_value()) << imported.error();
      EXPECT_EQ(*imported, release);
      const fs::path region = destination / "n64" / RomReleaseName(release);
      for (const char* file : {"segment.bin", "fonts/fonts.json", "lights.json", "effects/smoke.png",
                               "data/textures.json", "data/g_texLogo.png", "data/menus.json",
                               "data/menu-choice-marker.json", "data/car-stage.json", "sounds/beep.wav",
                               "constants/splash_sound_a.wav", "tracks/desert/menu-model.gltf",
                               "segments/ghostRecording.bin"}) {
        EXPECT_TRUE(fs::is_regular_file(region / file)) << file;
      }
      // The extracted sound must be gone once its WAV file exists.
      EXPECT_FALSE(fs::exists(region / "sounds" / "beep.bin"));
      // Music lies beside the n64 folder and not inside the region, so releases imported into one
      // destination share it.
      for (const char* music : {"menu", "race1", "race2", "race3", "race4", "race5"}) {
        EXPECT_TRUE(fs::is_regular_file(destination / "music" / (std::string(music) + ".xm"))) << music;
      }
      // The string table is also kept outside the region and is named after the language of the
      // release. The same English message is expected from every release.
      const std::string language = FindRomReleaseInfo(release)->language;
      EXPECT_EQ(json::parse(ReadFile(destination / "strings" / (language + ".json")))
                    ["n64.controllerCheck.controllerNotFound"],
                "CONTROLLER NOT FOUND");
      // The whole list is compared, so a missing, additional or reordered stage fails.
      EXPECT_EQ(labels, (std::vector<std::string>{"Extracting the ROM image", "Converting the ROM image's cars",
                                                  "Converting the ROM image's tracks",
                                                  "Converting the ROM image's sounds", "Converting the intro models",
                                                  "Recording the attract demo", "Converting the menu models"}));
    }
  }
}

TEST_F(RomImportTest, CancelStopsAtEveryLabelAndMusicComesFromTheFirstRelease) {
  const fs::path usa = WriteImage(dir_.path(), RomRelease::Usa, test::N64ByteOrder::BigEndian);
  // Each round refuses one stage and lets the earlier ones pass, so the import has to honour a
  // refusal at each of its labels. The separate destinations keep the rounds apart.
  for (const char* refused : {"Extracting the ROM image", "Converting the ROM image's cars",
                              "Converting the ROM image's tracks", "Converting the ROM image's sounds",
                              "Converting the intro models", "Recording the attract demo",
                              "Converting the menu models"}) {
    SCOPED_TRACE(refused);
    // Comparing a string_view with a C string compares the characters, so this does not depend on
    // where the literals are stored.
    const ImportProgress progress = [refused](std::string_view label, double) { return label != refused; };
    const auto result = ImportRom(usa, dir_ / ("cancel-" + std::string(refused)), progress, StandInSteps());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Import cancelled.");
  }
  // A recording that fails costs only the demo; a cancel during it ends the
  // import.
  RomImportSteps demo = StandInSteps();
  // This recorder fails in two ways, both returned as text. When its progress is refused it
  // reports the cancel, and otherwise it reports an image without a demo. The two imports below
  // show that the first ends the import while the second does not.
  demo.recordAttractDemo = [](std::span<const uint8_t>, RomRelease, const fs::path&,
                              const ImportProgress& progress) -> std::optional<std::string> {
    // The first import below is given no progress at all, so the function is tested for being set
    // before it is called.
    if (progress && !progress("slice", 0.5)) {
      return std::string("Import cancelled.");
    }
    return std::string("No demo in this image.");
  };
  ASSERT_TRUE(ImportRom(usa, dir_ / "demo-fails", {}, demo).has_value());
  int recordingReports = 0;
  // The counter rises only under the recording label, because the left side of the condition
  // settles all other reports. The first such report gives 1 < 2 and passes, and the second gives
  // 2 < 2 and is refused. A report arriving as "slice" would be let through, so the cancel depends
  // on the recorder's reports being passed on under the label of the stage.
  const ImportProgress refuseInside = [&recordingReports](std::string_view label, double) {
    return label != "Recording the attract demo" || ++recordingReports < 2;
  };
  const auto cancelledInside = ImportRom(usa, dir_ / "demo-cancelled", refuseInside, demo);
  ASSERT_FALSE(cancelledInside.has_value());
  EXPECT_EQ(cancelledInside.error(), "Import cancelled.");
  // A completed import writes this file, so its absence shows that the cancelled one stopped
  // before the menus were finished.
  EXPECT_FALSE(fs::exists(dir_ / "demo-cancelled" / "n64" / "usa" / "data" / "menus.json"));

  // The built-in model conversion turns the menu model into a glTF model
  // and its mesh, and removes the extracted file; without one the import
  // names the file it cannot convert.
  const ScopedLibultraTable consoleTable(test::CompleteCartridgeConsoleTable());
  // Has to exist before the import runs, since the warning about the demo is counted much further
  // down.
  test::LogCapture importLog;
  const auto realModels = ImportRom(usa, dir_ / "real-models", {});
  ASSERT_TRUE(realModels.has_value()) << realModels.error();
  const fs::path desert = dir_ / "real-models" / "n64" / "usa" / "tracks" / "desert";
  EXPECT_TRUE(fs::is_regular_file(desert / "menu-model.gltf"));
  EXPECT_GT(fs::file_size(desert / "menu-model-mesh.bin"), 0u);
  EXPECT_FALSE(fs::exists(desert / "menu-model.bin"));
  // Every kind of content the cartridge holds went through its real
  // conversion: the car, the joined track, the splash and menu models and
  // the menu items' names, the sounds and the music.
  const fs::path usaRegion = dir_ / "real-models" / "n64" / "usa";
  for (const char* model : {"cars/type-ce/model.gltf", "tracks/desert/track.gltf",
                            "constants/splash_developer_logo.gltf", "constants/splash_title_a.gltf",
                            "segments/startLights.gltf", "menu-items/handling/type-1.gltf",
                            "menu-items/reset-to-first-season.gltf"}) {
    // With exceptions turned off, malformed text gives a discarded value that is no object. The
    // expectation then fails with the name of the model and the remaining models are still
    // checked.
    const json document = json::parse(ReadFile(usaRegion / model), nullptr, false);
    EXPECT_TRUE(document.is_object() && !document.value("meshes", json::array()).empty()) << model;
  }
  // Both sides are parsed, so neither the spacing nor the order of the keys in the written file
  // matters.
  EXPECT_EQ(json::parse(ReadFile(usaRegion / "menu-items" / "handling" / "items.json")),
            json::parse(R"({"type-1": {"name": "TYPE 1", "flags": 1}})"));
  EXPECT_EQ(json::parse(ReadFile(usaRegion / "menu-items" / "items.json")),
            json::parse(R"({"reset-to-first-season": {"name": "RESET", "flags": 2}})"));
  for (const char* sound : {"sounds/beep.wav", "constants/splash_sound_a.wav"}) {
    // An outside tool reads the header, so the WAV writer is not checked against the project's own
    // reader. The search text includes the tool's column spacing and has to match it exactly.
    const auto info = test::RunTool({"soxi", (usaRegion / sound).string()});
    EXPECT_TRUE(info && info->find("Sample Rate    : 10999") != std::string::npos) << sound;
  }
  // Two independent programs judge each module. One lists its contents, which must show exactly
  // one sample, and the other has to render it to sound.
  for (const char* music : {"menu", "race1", "race5"}) {
    const fs::path module = dir_ / "real-models" / "music" / (std::string(music) + ".xm");
    const auto info = test::RunTool({"openmpt123", "--info", module.string()});
    EXPECT_TRUE(info && info->find("Samples....: 1") != std::string::npos) << music << (info ? *info : "");
    const fs::path rendered = dir_ / (std::string(music) + ".wav");
    EXPECT_TRUE(test::RunTool({"xmp", "--nocmd", "--norc", "-q", "-o", rendered.string(), module.string()})) << music;
    // The size is asked for only when the file exists, because file_size throws otherwise. The
    // limit of 1000 bytes lies far above a bare WAV header of 44 bytes, so a render without any
    // sound fails.
    EXPECT_GT(fs::exists(rendered) ? fs::file_size(rendered) : 0, 1000u) << music;
  }

  // The cartridge's own code ran and recorded its attract demo, which names
  // track 120: the game could never play it, so it is left out with a
  // warning and the import goes on.
  EXPECT_EQ(importLog.Count("The attract demo is left out: it names track 120, which does not exist."), 1u);
  EXPECT_FALSE(fs::exists(usaRegion / "attract.json"));

  // The menu items' names that cannot be written fail the import.
  fs::create_directories(dir_ / "items-blocked" / "n64" / "usa" / "menu-items" / "items.json" / "x");
  // A directory now stands where the names file belongs, and the entry inside keeps it from being
  // empty. It can therefore neither be opened for writing nor be replaced by a file.
  const auto blocked = ImportRom(usa, dir_ / "items-blocked", {}, StandInSteps());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), (dir_ / "items-blocked" / "n64" / "usa" / "menu-items" / "items.json").string() +
                                 " cannot be written.");
  RomImportSteps noConversion = StandInSteps();
  // An empty function stands for a build of the steps without a model converter. The import must
  // then fail and name the extracted file instead of leaving it unconverted without a word.
  noConversion.convertModel = {};
  const auto noModels = ImportRom(usa, dir_ / "no-models", {}, noConversion);
  ASSERT_FALSE(noModels.has_value());
  EXPECT_NE(noModels.error().find("model.bin cannot be converted"), std::string::npos) << noModels.error();

  // Two releases go into one destination here. The bytes of the menu music are read between the
  // imports, so the comparison after the second one shows whether it changed them.
  const fs::path shared = dir_ / "shared";
  ASSERT_TRUE(ImportRom(usa, shared, {}, StandInSteps()).has_value());
  const std::string music = ReadFile(shared / "music" / "menu.xm");
  const fs::path eur = WriteImage(dir_.path(), RomRelease::Eur, test::N64ByteOrder::Swapped16);
  ASSERT_TRUE(ImportRom(eur, shared, {}, StandInSteps()).has_value());
  EXPECT_EQ(ReadFile(shared / "music" / "menu.xm"), music);
  // An image of no known release.
  WriteFile(dir_ / "other.z64", std::string("\x80\x37\x12\x40", 4) + std::string(0x2000, 'x'));
  EXPECT_FALSE(ImportRom(dir_ / "other.z64", dir_ / "other", {}, StandInSteps()).has_value());
  // A file that is not there must be reported as unreadable, with its full path.
  EXPECT_EQ(ImportRom(dir_ / "missing.z64", dir_ / "other", {}, StandInSteps()).error(),
            (dir_ / "missing.z64").string() + " cannot be read.");
}

TEST_F(RomImportTest, TracksAreJoinedWhenBothHalvesExistAndTheirSizeIsRight) {
  // Makes the two halves of a track. The size word overwrites the first four bytes of the
  // geometry, so it can be made to agree or disagree with the real length, while the textures are
  // 64 bytes in either case.
  const auto track = [](std::string name, uint32_t sizeWord, size_t length) {
    std::vector<uint8_t> geometry = test::PatternBytes(length, 3);
    test::PutBigEndian32(geometry, 0, sizeWord);
    return std::vector<test::SyntheticAsset>{{"tracks/" + name + "/geometry", geometry, true, 4096, 6, 0},
                                             {"tracks/" + name + "/textures", test::PatternBytes(64, 4), false, 0, 0, 0}};
  };
  {
    // A geometry without its textures is left as extracted.
    std::vector<test::SyntheticAsset> lonely = {{"tracks/lonely/geometry", test::PatternBytes(100, 5), true, 4096, 6, 0}};
    // The image and its tables are made as a pair and belong together. The tables are installed
    // for this block alone, ahead of the import that looks up the assets through them.
    const auto [image, tables] = test::CompleteCartridgeWith(RomRelease::Usa, lonely);
    const ScopedCartridgeTables installed(tables);
    WriteFile(dir_ / "lonely.z64", std::string(image.begin(), image.end()));
    ASSERT_TRUE(ImportRom(dir_ / "lonely.z64", dir_ / "lonely", {}, StandInSteps()).has_value());
    EXPECT_TRUE(fs::is_regular_file(dir_ / "lonely" / "n64" / "usa" / "tracks" / "lonely" / "geometry.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "lonely" / "n64" / "usa" / "tracks" / "lonely" / "track.gltf"));
  }
  {
    // Collects the names of the files given to the converter and is declared ahead of the import
    // that fills it.
    std::vector<std::string> converted;
    const auto [image, tables] = test::CompleteCartridgeWith(RomRelease::Usa, track("good", 400, 400));
    const ScopedCartridgeTables installed(tables);
    WriteFile(dir_ / "good.z64", std::string(image.begin(), image.end()));
    ASSERT_TRUE(ImportRom(dir_ / "good.z64", dir_ / "good", {}, StandInSteps(&converted)).has_value());
    const fs::path directory = dir_ / "good" / "n64" / "usa" / "tracks" / "good";
    EXPECT_EQ(ReadFile(directory / "track.bin").size(), 400u + 64u);  // the joined file went to the converter
    EXPECT_FALSE(fs::exists(directory / "geometry.bin"));
    EXPECT_FALSE(fs::exists(directory / "textures.bin"));
    EXPECT_NE(std::ranges::find(converted, "track.trk"), converted.end());
  }
  {
    // The size word says 399 for a geometry of 400 bytes, so a difference of a single byte is
    // enough to refuse the track.
    const auto [image, tables] = test::CompleteCartridgeWith(RomRelease::Usa, track("bad", 399, 400));
    const ScopedCartridgeTables installed(tables);
    WriteFile(dir_ / "bad.z64", std::string(image.begin(), image.end()));
    const auto result = ImportRom(dir_ / "bad.z64", dir_ / "bad", {}, StandInSteps());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (dir_ / "bad" / "n64" / "usa" / "tracks" / "bad" / "geometry.bin").string() + " does not begin with its size.");
  }
}

// The whole import of all four releases over the real cartridge import (the
// disc conversion and the model conversion stand in).
TEST_F(RomImportTest, TheImportDriverInstallsPacksTheCheckAccepts) {
  // Starts from the built-in converters and replaces the two entries for the cartridge and the
  // disc. Whatever else the driver calls through this structure remains the real thing.
  ImportConverters converters = BuiltInImportConverters();
  converters.importRom = [](const fs::path& image, const fs::path& destination, const ImportProgress& progress) {
    return ImportRom(image, destination, progress, StandInSteps());
  };
  converters.importDisc = [](const fs::path&, const fs::path& destination, const ImportProgress&,
                             std::vector<fs::path>*) -> std::expected<uint64_t, std::string> {
    // Each file holds its own path as its text, so no two of them are equal. Equal files may be
    // turned into aliases, which would make the checks for single files below ambiguous.
    for (const char* output :
         {"HaleRally/pod.json", "RallyIntro1.json", "RallyIntro2.json", "RallyCredits.json", "RallyOutro.json",
          "cars/bb.gltf", "strings/en-us.json"}) {
      WriteFile(destination / output, output);
    }
    return 7;
  };
  std::vector<fs::path> roms;
  // The USA image is given last on purpose of the check below: the default pack must still name
  // usa as its release, so the choice cannot rest on the order of the images.
  for (RomRelease release : {RomRelease::Eur, RomRelease::Asia, RomRelease::Jpn, RomRelease::Usa}) {
    roms.push_back(WriteImage(dir_.path(), release, test::N64ByteOrder::LittleEndian32));
  }
  const fs::path data = dir_ / "data";
  // The disc path is never created, as the replaced disc conversion ignores its source.
  ASSERT_EQ(ImportAssetImages(data, dir_ / "disc", roms, {}, nullptr, converters), std::nullopt);
  const fs::path assets = data / "assets";
  EXPECT_TRUE(CheckImport(assets / "default"));
  EXPECT_EQ(GetIniString(LoadIni(assets / "default" / "n64" / "base" / "cartridge.ini"), "Cartridge", "Release"),
            "usa");
  // The regional packs hold what differs: their own segment, not the sound
  // every release shares.
  for (const char* region : {"eur", "jpn"}) {
    EXPECT_TRUE(fs::is_regular_file(assets / region / "n64" / "base" / "segment.bin")) << region;
    EXPECT_FALSE(fs::exists(assets / region / "n64" / "base" / "sounds" / "same.wav")) << region;
    // What came from the disc belongs to the default pack and must not be repeated in the regional
    // ones.
    EXPECT_FALSE(fs::exists(assets / region / "HaleRally" / "pod.json")) << region;
  }
  EXPECT_TRUE(fs::is_regular_file(assets / "default" / "n64" / "base" / "sounds" / "same.wav"));
  EXPECT_TRUE(fs::is_regular_file(assets / "default" / "fonts" / "jpn" / "fonts.json"));
  // Every release's texts reach the default pack (a copy equal to another
  // becomes an alias of it).
  for (const char* table : {"strings/ja.json", "strings/en-gb.json", "strings/en-us.json"}) {
    // Either form is accepted, since which of two equal tables stays a real file is not part of
    // what is tested.
    EXPECT_TRUE(fs::is_regular_file(assets / "default" / table) ||
                ReadFile(assets / "default" / "asset-aliases.txt").find(table) != std::string::npos)
        << table;
  }
  // The Asian image was imported as well but gets no pack of its own, which is why the loop over
  // the regional packs covers just eur and jpn.
  EXPECT_FALSE(fs::exists(assets / "asia"));
  // The data directory the driver has filled must also be recognised by the search for imported
  // assets.
  EXPECT_EQ(FindImportedAssets(data, {}), data);
  // The installed packs hold what the import made, and no lock file of the
  // writes that made them.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(assets)) {
    EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
  }
}

// The recorded demo is checked against the pack the cartridge is imported
// into (two folders above the region's own): one that names a track and a
// car whose engine files the pack holds is installed with the region.
TEST_F(RomImportTest, APlayableDemoIsCheckedAgainstThePackItIsImportedInto) {
  // Not const, because recording the demo changes it in place. That has to happen before the
  // tables are installed and the image is written, so that both include the demo.
  auto cartridge = test::CompleteCartridgeWith(RomRelease::Usa, {});
  test::RecordPlayableDemo(cartridge, RomRelease::Usa, 0, 0, 30);
  const ScopedCartridgeTables tables(cartridge.second);
  const ScopedLibultraTable consoleTable(test::CompleteCartridgeConsoleTable());
  const fs::path image = dir_ / "playable.z64";
  WriteFile(image, std::string(cartridge.first.begin(), cartridge.first.end()));
  const fs::path pack = dir_ / "playable";
  // The track and the car with index 0 are the ones the demo was recorded with. Their files must
  // be in the pack before the import starts, and short placeholder texts are enough for the check.
  WriteFile(pack / "tracks" / TrackFileName(0), "TRACK");
  WriteFile(pack / "cars" / (std::string(CarCode(0)) + ".rca"), "RCar");
  RomImportSteps steps = StandInSteps();
  steps.recordAttractDemo = BuiltInRomImportSteps().recordAttractDemo;
  test::LogCapture log;
  const auto imported = ImportRom(image, pack, {}, steps);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  // Searches for the start of the warning only, so a demo left out for any reason would be
  // noticed.
  EXPECT_EQ(log.Count("The attract demo is left out"), 0u);
  EXPECT_TRUE(fs::is_regular_file(pack / "n64" / "usa" / "attract.json"));
}

}  // namespace
}  // namespace brackwind
