// The import driver over stand-in converters: how the packs are assembled
// from the disc and the cartridge jobs, what is recorded, the progress the
// caller sees, and that no failure or cancellation at any point changes the
// packs the user had.
#include <gtest/gtest.h>

#include "convert/pack_import.h"

#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "assets/import_assembly.h"
#include "assets/import_state.h"
#include "assets/pack_directories.h"
#include "sdl/settings.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Stand-ins: an image file holds its release's name; the disc conversion
// writes the outputs the check asks for; a cartridge conversion writes its
// region's segment, fonts, texts, a shared and an own file, and the music
// of the first release into a destination.
ImportConverters StandIns() {
  ImportConverters converters;
  // The release comes from the content of the file, not from its name, so a test can make the two
  // converters below disagree about an image.
  converters.probeRom = [](const fs::path& image) -> std::expected<RomRelease, std::string> {
    const std::string text = ReadFile(image);
    if (const auto release = RomReleaseFromName(text)) {
      return *release;
    }
    return std::unexpected(image.string() + " cannot be read.");
  };
  converters.importDisc = [](const fs::path& source, const fs::path& destination, const ImportProgress& progress,
                             std::vector<fs::path>* sourceFiles) -> std::expected<uint64_t, std::string> {
    // Eight outputs with one report after each, every time at half of the disc's work. A report
    // that returns false ends the conversion at once, with the earlier outputs already on disk.
    for (const char* output : {"HaleRally/pod.json", "RallyIntro1.json", "RallyIntro2.json", "RallyCredits.json",
                               "RallyOutro.json", "cars/bb.gltf", "strings/en-us.json", "cars/ce-19.png"}) {
      WriteFile(destination / output, std::string("disc ") + output);
      // Tests may pass an empty progress function, and calling that would throw.
      if (progress && !progress(output, 0.5)) {
        return std::unexpected(std::string("Import cancelled."));
      }
    }
    if (sourceFiles != nullptr) {
      *sourceFiles = {source / "HaleRally.pod", source / "cars"};
    }
    // The number of outputs written above.
    return 8;
  };
  converters.importRom = [](const fs::path& image, const fs::path& destination,
                            const ImportProgress& progress) -> std::expected<RomRelease, std::string> {
    const std::string name = ReadFile(image);
    const auto release = RomReleaseFromName(name);
    if (!release) {
      return std::unexpected(image.string() + " cannot be read.");
    }
    const fs::path region = destination / "n64" / name;
    WriteFile(region / "segment.bin", "segment " + name);
    WriteFile(region / "fonts" / "fonts.json", "fonts " + name);
    // The content is the same for all releases, so this file must later vanish from the regional
    // packs.
    WriteFile(region / "shared.bin", "same in every release");
    WriteFile(destination / "strings" / (name + ".json"), "texts " + name);
    WriteFile(destination / "strings" / "en-us.json", "disc en-us");
    // Cartridge and disc each bring a texture for the same car, this one and cars/ce-19.png. The
    // assembly test checks which pack each ends up in.
    WriteFile(region / "cars" / "type-ce" / "mesh-19.png", "cartridge texture");
    if (!fs::exists(destination / "music" / "menu.xm")) {
      WriteFile(destination / "music" / "menu.xm", "music " + name);
    }
    if (progress && !progress("Converting the ROM image's cars", 0.5)) {
      return std::unexpected(std::string("Import cancelled."));
    }
    return *release;
  };
  // A fixed number keeps the tests independent of the machine. The cancellation test sets it to 1.
  converters.hardwareThreads = 4;
  return converters;
}

using Snapshot = std::map<std::string, std::string>;
// Maps each path, relative to the root, to the file's content, so two states of a tree compare
// with one ==. Lock files are skipped, and so a lock left by an import is no change. Empty folders
// are not recorded, which is why the tests ask HasStaging as well.
Snapshot Take(const fs::path& root) {
  Snapshot files;
  std::error_code ec;
  // The error code makes a missing root give an empty snapshot instead of an exception.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && !it->path().filename().string().ends_with(".lock")) {
      files[it->path().lexically_relative(root).string()] = ReadFile(it->path());
    }
  }
  return files;
}

// Looks only at the direct children of the root, which must exist, as this iterator throws
// otherwise.
bool HasStaging(const fs::path& root) {
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(".brackwind-import-")) {
      return true;
    }
  }
  return false;
}

class PackImportTest : public ::testing::Test {
 protected:
  fs::path Rom(const std::string& release) {
    const fs::path path = dir_ / ("images/" + release + ".z64");
    WriteFile(path, release);
    return path;
  }
  // The folder is not created here, so a test can tell that a refused import wrote nothing at all.
  fs::path Data() const { return dir_ / "data"; }
  fs::path Disc() const { return dir_ / "disc"; }

  TempDir dir_{"pack-import"};
};

// A regional pack keeps only what differs from the default pack, and
// always its own pack.json. (The later de-duplication of the packs would
// hide a clean-up that removes nothing, so it is tested on its own.)
TEST(CleanPackTree, RemovesExactlyTheFilesEqualToTheDefaultPacks) {
  TempDir dir("clean-pack");
  const fs::path pack = dir / "eur";
  const fs::path base = dir / "default";
  // pack.json is equal on both sides and must stay all the same. "sized.bin" has the same length
  // but other bytes, so comparing sizes alone would wrongly remove it. Two empty files count as
  // equal.
  const std::map<std::string, std::pair<std::string, std::string>> files = {
      // name: {regional content, default content ("-" for none)}
      {"pack.json", {"{}", "{}"}},
      {"same.bin", {"shared bytes", "shared bytes"}},
      {"n64/base/sounds/same.wav", {"RIFF same", "RIFF same"}},
      {"empty.txt", {"", ""}},
      {"sized.bin", {"abcd", "abce"}},
      {"longer.bin", {"abc", "abcd"}},
      {"own.bin", {"only here", "-"}},
  };
  for (const auto& [name, contents] : files) {
    WriteFile(pack / name, contents.first);
    if (contents.second != "-") WriteFile(base / name, contents.second);
  }
  // A directory in the default pack where the regional one has a file.
  WriteFile(pack / "strings", "a file");
  fs::create_directories(base / "strings");

  CleanPackTree(pack, base);
  std::set<std::string> left;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(pack)) {
    if (entry.is_regular_file()) left.insert(entry.path().lexically_relative(pack).generic_string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"own.bin", "pack.json", "sized.bin", "longer.bin", "strings"}));
  EXPECT_TRUE(fs::is_directory(pack / "n64" / "base" / "sounds"));  // folders stay, even when emptied
  // The clean-up removes from the regional pack only.
  EXPECT_EQ(ReadFile(base / "same.bin"), "shared bytes");
}

TEST_F(PackImportTest, AssemblesTheRegionalPacksAndRecordsTheImport) {
  std::vector<std::pair<std::string, double>> reports;
  // The list is filled without a lock although four threads are allowed, so the import must not
  // make two reports at once.
  const ImportProgress progress = [&reports](std::string_view label, double fraction) {
    reports.emplace_back(label, fraction);
    return true;
  };
  std::vector<fs::path> dependencies;
  // The base release is not the first one given, so what ends up in the default pack cannot come
  // from the order of the arguments. With a usa image present, the asia image is dropped.
  const std::vector<fs::path> roms = {Rom("jpn"), Rom("asia"), Rom("usa"), Rom("eur")};
  ASSERT_EQ(ImportAssetImages(Data(), Disc(), roms, progress, &dependencies, StandIns()), std::nullopt);

  const fs::path assets = Data() / "assets";
  const fs::path base = assets / "default" / "n64" / "base";
  EXPECT_EQ(ReadFile(base / "segment.bin"), "segment usa");
  const GameConfig cartridge = LoadIni(base / "cartridge.ini");
  EXPECT_EQ(GetIniString(cartridge, "Cartridge", "Region"), "usa");
  EXPECT_EQ(ReadFile(assets / "eur" / "n64" / "base" / "segment.bin"), "segment eur");
  EXPECT_EQ(GetIniString(LoadIni(assets / "jpn" / "n64" / "base" / "cartridge.ini"), "Cartridge", "Region"), "jpn");
  // Regional packs keep only what differs, and their own pack.json.
  EXPECT_FALSE(fs::exists(assets / "eur" / "n64" / "base" / "shared.bin"));
  EXPECT_FALSE(fs::exists(assets / "eur" / "HaleRally" / "pod.json"));
  EXPECT_TRUE(fs::exists(assets / "eur" / "pack.json"));
  // Texts of every release end in the default pack; the first music stays.
  EXPECT_EQ(ReadFile(assets / "default" / "strings" / "jpn.json"), "texts jpn");
  EXPECT_EQ(ReadFile(assets / "default" / "music" / "menu.xm"), "music usa");
  EXPECT_EQ(ReadFile(assets / "default" / "fonts" / "base" / "fonts.json"), "fonts usa");
  EXPECT_EQ(ReadFile(assets / "default" / "fonts" / "jpn" / "fonts.json"), "fonts jpn");
  // No trace of the dropped asia image, but in the dependencies.
  const GameConfig import = LoadIni(ImportIniPath(assets / "default"));
  for (const char* key : {"Disc", "Usa", "Jpn", "Eur"}) {
    EXPECT_TRUE(GetIniString(import, "Import", key).has_value()) << key;
  }
  EXPECT_FALSE(GetIniString(import, "Import", "Asia").has_value());
  EXPECT_FALSE(fs::exists(assets / "asia"));
  EXPECT_EQ(json::parse(ReadFile(assets / "default" / "pack.json")),
            json::parse(R"({"baseRegion": "usa", "version": 1, "xmMusicGain": 1.5})"));
  // The PC texture went to the hale pack, the cartridge's into the default.
  EXPECT_EQ(ReadFile(assets / "default" / "cars" / "ce-19.png"), "cartridge texture");
  EXPECT_EQ(ReadFile(assets / "hale" / "cars" / "ce-19.png"), "disc cars/ce-19.png");
  EXPECT_EQ(json::parse(ReadFile(assets / "hale" / "pack.json"))["mainMenuTitle"], "HALE RALLY");
  // The finished pack must also pass the check for a complete import and be found from the data
  // folder.
  EXPECT_TRUE(CheckImport(assets / "default"));
  EXPECT_EQ(FindImportedAssets(Data(), {}), Data());
  EXPECT_FALSE(HasStaging(Data()));

  // The disc's own source files come first, then all ROM images in the order given, with the asia
  // one that was not used.
  std::vector<fs::path> expected = {Disc() / "HaleRally.pod", Disc() / "cars"};
  expected.insert(expected.end(), roms.begin(), roms.end());
  EXPECT_EQ(dependencies, expected);

  // Progress: never down, within 0..1, "Preparing" at (4 + n) / T, and 1
  // only at the end.
  ASSERT_FALSE(reports.empty());
  double last = 0;
  for (const auto& [label, fraction] : reports) {
    EXPECT_GE(fraction, last) << label;
    EXPECT_LE(fraction, 1.0);
    last = fraction;
    if (fraction == 1.0) {
      EXPECT_EQ(label, "Installing the asset packs");
    }
  }
  EXPECT_EQ(reports.back(), std::make_pair(std::string("Installing the asset packs"), 1.0));
  // The disc counts 4 parts of 8 and each of the three images used counts 1. "Preparing" therefore
  // stands at (4 + 3) / 8, and the last part is left for installing.
  EXPECT_EQ(reports[reports.size() - 2], std::make_pair(std::string("Preparing the asset packs"), 7.0 / 8.0));
  // The first report is the disc's, at half of its 4 parts: 4 * 0.5 / 8 = 0.25.
  EXPECT_DOUBLE_EQ(reports.front().second, 4.0 * 0.5 / 8.0);
}

TEST_F(PackImportTest, TheBaseIsUsaThenAsiaThenTheFirstOfTheOthers) {
  struct Case {
    std::vector<std::string> given;
    std::string base;
    std::string release;
    std::string item;
  };
  // Asia alone is recorded as region "usa" but keeps "asia" as its release. Without usa or asia
  // the first image given becomes the base, so the same two images in another order give another
  // base.
  const Case cases[] = {
      {{"asia"}, "usa", "asia", "Asia"},
      {{"eur", "jpn"}, "eur", "eur", "Eur"},
      {{"jpn", "eur"}, "jpn", "jpn", "Jpn"},
      {{"jpn", "usa"}, "usa", "usa", "Usa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " from " + c.given.front());
    std::vector<fs::path> roms;
    for (const std::string& release : c.given) {
      roms.push_back(Rom(release));
    }
    // All cases import into the same folder, so each one also replaces the packs of the one
    // before.
    ASSERT_EQ(ImportAssetImages(Data(), Disc(), roms, {}, nullptr, StandIns()), std::nullopt);
    const fs::path defaultPack = Data() / "assets" / "default";
    EXPECT_EQ(ReadFile(defaultPack / "n64" / "base" / "segment.bin"), "segment " + c.release);
    const GameConfig cartridge = LoadIni(defaultPack / "n64" / "base" / "cartridge.ini");
    EXPECT_EQ(GetIniString(cartridge, "Cartridge", "Region"), c.base);
    EXPECT_EQ(GetIniString(cartridge, "Cartridge", "Release"), c.release);
    const GameConfig import = LoadIni(ImportIniPath(defaultPack));
    EXPECT_EQ(GetIniString(import, "Import", "BaseRegion"), c.base);
    EXPECT_TRUE(GetIniString(import, "Import", c.item).has_value());
    EXPECT_EQ(json::parse(ReadFile(defaultPack / "pack.json"))["baseRegion"], c.base);
    for (const std::string& other : c.given) {
      // The base release goes into the default pack and gets none of its own. The second case
      // leaves a jpn pack, which must be gone after the third, where jpn is the base.
      const bool separate = other != c.release && other != "asia";
      EXPECT_EQ(fs::exists(Data() / "assets" / other), separate) << other;
    }
    EXPECT_TRUE(CheckImport(defaultPack));
  }
}

TEST_F(PackImportTest, ArgumentsAreCheckedBeforeAnythingIsWritten) {
  const std::string needBoth =
      "Import requires a Hale Vavaz disc source and at least one Hexfield Vavaz ROM image. Use brackwind import "
      "--cd DISC --rom ROM.";
  EXPECT_EQ(ImportAssetImages(Data(), "", {Rom("usa")}, {}, nullptr, StandIns()), needBoth);
  EXPECT_EQ(ImportAssetImages(Data(), Disc(), {}, {}, nullptr, StandIns()), needBoth);
  EXPECT_EQ(ImportAssetImages(Data(), Disc(), {Rom("usa"), Rom("eur"), Rom("usa")}, {}, nullptr, StandIns()),
            "Supply only one ROM image for each region.");
  const fs::path missing = dir_ / "missing.z64";
  // The list also holds usa twice, so this shows that an image that cannot be read is reported
  // before a repeated region.
  EXPECT_EQ(ImportAssetImages(Data(), Disc(), {Rom("usa"), missing, Rom("usa")}, {}, nullptr, StandIns()),
            missing.string() + " cannot be read.");
  EXPECT_FALSE(fs::exists(Data()));

  // An image that changed after it was probed.
  ImportConverters changed = StandIns();
  // The probe claims eur while the conversion returns the usa it finds in the file. The import has
  // to compare the two.
  changed.probeRom = [](const fs::path&) -> std::expected<RomRelease, std::string> { return RomRelease::Eur; };
  EXPECT_EQ(ImportAssetImages(Data(), Disc(), {Rom("usa")}, {}, nullptr, changed),
            "ROM image differs from the validated input.");
  // This fails after the conversion has run, so the data folder may exist by now, but neither a
  // pack nor a staging folder may be left in it.
  EXPECT_FALSE(fs::exists(Data() / "assets" / "default"));
  EXPECT_FALSE(HasStaging(Data()));
}

TEST_F(PackImportTest, NoFailureOrCancellationChangesThePacksTheUserHad) {
  const std::vector<fs::path> roms = {Rom("usa"), Rom("jpn")};
  ASSERT_EQ(ImportAssetImages(Data(), Disc(), roms, {}, nullptr, StandIns()), std::nullopt);
  // A pack that no import made. It is part of the snapshot and has to survive every attempt below.
  WriteFile(Data() / "assets" / "mods" / "pack.json", "{}");
  const Snapshot before = Take(Data());

  // A name the import never passed would let it succeed, and the expected message would be
  // missing, so each stage listed here is known to be reached.
  for (const char* stage : {"staged", "disc", "jobs", "metadata", "regions", "versions", "layout", "dedup",
                            "inventory", "install"}) {
    SCOPED_TRACE(stage);
    ImportConverters failing = StandIns();
    failing.stageFault = [stage](std::string_view at) -> std::optional<std::string> {
      return at == stage ? std::optional<std::string>("Injected failure.") : std::nullopt;
    };
    // The eur image would give a different default pack, so an import that got through would show
    // in the snapshot.
    EXPECT_EQ(ImportAssetImages(Data(), Disc(), {Rom("eur")}, {}, nullptr, failing), "Injected failure.");
    EXPECT_EQ(Take(Data()), before);
    EXPECT_FALSE(HasStaging(Data()));
  }
  // Converters that fail.
  ImportConverters badDisc = StandIns();
  badDisc.importDisc = [](const fs::path&, const fs::path& destination, const ImportProgress&,
                          std::vector<fs::path>*) -> std::expected<uint64_t, std::string> {
    // Leaves a partial output behind before it fails, which must not reach the user's packs.
    WriteFile(destination / "half.bin", "x");
    return std::unexpected(std::string("Incomplete disc conversion. Missing RallyOutro.json."));
  };
  EXPECT_EQ(ImportAssetImages(Data(), Disc(), roms, {}, nullptr, badDisc),
            "Incomplete disc conversion. Missing RallyOutro.json.");
  ImportConverters throwing = StandIns();
  throwing.importRom = [](const fs::path&, const fs::path& destination,
                          const ImportProgress&) -> std::expected<RomRelease, std::string> {
    // An exception from a conversion job must come back as the returned message and not escape to
    // the caller.
    throw fs::filesystem_error("Cannot list", destination, std::make_error_code(std::errc::io_error));
  };
  const auto thrown = ImportAssetImages(Data(), Disc(), roms, {}, nullptr, throwing);
  ASSERT_TRUE(thrown.has_value());
  // The standard library decides how the rest of the exception's text looks, so only the given
  // part is searched for.
  EXPECT_NE(thrown->find("Cannot list"), std::string::npos) << *thrown;
  EXPECT_EQ(Take(Data()), before);

  // A cancel at every callback of an import.
  int calls = 0;
  // Returns true each time and so only counts the reports of a full import.
  const ImportProgress counting = [&calls](std::string_view, double) { return ++calls > 0; };
  std::vector<fs::path> regions = {Rom("eur"), Rom("jpn")};
  ImportConverters serial = StandIns();
  // With one thread the reports come in the same order in each run, so an index stands for the
  // same moment in the counting run and in the cancelling ones.
  serial.hardwareThreads = 1;
  {
    // The counting import succeeds, so it goes into a folder of its own and leaves the packs of
    // the snapshot alone.
    TempDir other("pack-import-count");
    ASSERT_EQ(ImportAssetImages(other.path(), Disc(), regions, counting, nullptr, serial), std::nullopt);
  }
  // Without enough reports the loop below would prove little or nothing.
  ASSERT_GT(calls, 5);
  for (int cancelAt = 0; cancelAt < calls; ++cancelAt) {
    SCOPED_TRACE("cancel at report " + std::to_string(cancelAt));
    int seen = 0;
    // Only the report with this index is refused and later ones would be accepted again, so the
    // import must act on a single refusal. The loop reaches the very last report too, and even
    // there the old packs must come out unchanged.
    const ImportProgress cancelling = [&seen, cancelAt](std::string_view, double) { return seen++ != cancelAt; };
    EXPECT_EQ(ImportAssetImages(Data(), Disc(), regions, cancelling, nullptr, serial), "Import cancelled.");
    EXPECT_EQ(Take(Data()), before);
    EXPECT_FALSE(HasStaging(Data()));
  }
}

}  // namespace
}  // namespace brackwind
