// `brackwind import` as a user runs it, in a temporary HOME, on the program
// built for the tests with the synthetic release tables.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "assets/asset_store.h"
#include "assets/import_state.h"
#include "complete_cartridge.h"
#include "complete_disc.h"
#include "model/gltf_validator.h"
#include "support/cartridge_fixture.h"
#include "support/disc_fixtures.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

Result RunProgram(const fs::path& home, const std::vector<std::string>& args,
                  const char* program = BRACKWIND_SYNTHETIC_PROGRAM_PATH) {
  const fs::path out = home / "stdout.txt";
  const fs::path err = home / "stderr.txt";
  // The search path is kept: the intro media are converted with the
  // system's ffmpeg, as on a user's machine.
  const char* path = std::getenv("PATH");
  std::string command = fmt::format("cd '{}' && env -i HOME='{}' PATH='{}' '{}'", home.string(), home.string(),
                                    path != nullptr ? path : "/usr/bin:/bin", program);
  for (const std::string& arg : args) {
    command += " '" + arg + "'";
  }
  command += fmt::format(" >'{}' 2>'{}' </dev/null", out.string(), err.string());
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

std::map<std::string, std::string> Take(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) {
      files[it->path().lexically_relative(root).string()] = ReadFile(it->path());
    }
  }
  return files;
}

class ImportProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (RomRelease release : kRomReleases) {
      for (test::N64ByteOrder order : test::kAllByteOrders) {
        const std::vector<uint8_t> bytes = test::ToByteOrder(test::CompleteCartridgeImage(release), order);
        WriteFile(Rom(release, order), std::string(bytes.begin(), bytes.end()));
      }
    }
    const test::VolumeFiles disc = test::CompleteDiscFiles(home_ / "work");
    for (const auto& [name, content] : disc) WriteFile(home_ / "disc" / name, content);
    const auto iso = test::MakeIsoImage(home_ / "work", disc, true);
    ASSERT_TRUE(iso);
    test::WriteCueBin(home_ / "image" / "disc.bin", home_ / "image" / "disc.cue", *iso,
                      {test::MakeAudioSectors(80, 5)}, 150);
    // The same disc mastered with plain ISO 9660 names only.
    const auto plain = test::MakeIsoImage(home_ / "work", disc, false, {"-iso-level", "2", "-l"});
    ASSERT_TRUE(plain);
    test::WriteBytes(home_ / "plain" / "disc.iso", *plain);
  }
  fs::path Rom(RomRelease release, test::N64ByteOrder order) const {
    return home_ / "roms" / fmt::format("{}{}", RomReleaseName(release), test::ByteOrderExtension(order));
  }
  fs::path Data() const { return home_ / ".local" / "share" / "Brackwind"; }

  TempDir home_{"import-program"};
};

// The "[nnn%] label" lines of a log, in order.
std::vector<int> ProgressPercents(const std::string& log, std::string* last) {
  std::vector<int> percents;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("] [");
    if (at == std::string::npos || line.size() < at + 7 || line[at + 6] != '%') continue;
    try {
      percents.push_back(std::stoi(line.substr(at + 3, 3)));
    } catch (const std::exception&) {
      continue;
    }
    *last = line;
  }
  return percents;
}

TEST_F(ImportProgramTest, SyntheticOriginalsBecomeInstalledPacksAndAFailedImportLeavesThem) {
  // The user's own pack stays beside the generated ones.
  WriteFile(Data() / "assets" / "mods" / "pack.json", "{}");

  const fs::path log = home_ / ".local" / "state" / "Brackwind" / "game.log";
  std::map<std::string, std::string> installed;
  // A disc directory, the same disc with plain ISO 9660 names only, and as
  // a CUE/BIN image with an audio track; each import replaces what the one
  // before installed.
  for (const fs::path& disc : {home_ / "disc", home_ / "plain" / "disc.iso", home_ / "image" / "disc.cue"}) {
    SCOPED_TRACE(disc.string());
    fs::remove(log);
    std::vector<std::string> args = {"import", "--cd", disc.string(), "--depfile", (home_ / "import.d").string(),
                                     "--depfile-target", "stamp"};
    for (RomRelease release : {RomRelease::Usa, RomRelease::Eur, RomRelease::Jpn, RomRelease::Asia}) {
      args.push_back("--rom");
      args.push_back(Rom(release, release == RomRelease::Eur ? test::N64ByteOrder::Swapped16
                                                             : test::N64ByteOrder::LittleEndian32)
                         .string());
    }
    const Result r = RunProgram(home_.path(), args);
    const std::string text = ReadFile(log);
    ASSERT_EQ(r.status, 0) << text << r.err;
    EXPECT_EQ(text.find("[error]"), std::string::npos) << text;

    // Progress in order, ending at 100%.
    std::string lastLine;
    const std::vector<int> percents = ProgressPercents(text, &lastLine);
    ASSERT_GT(percents.size(), 10u) << text;
    EXPECT_EQ(percents.front(), 0);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << text;
    EXPECT_EQ(percents.back(), 100) << lastLine;

    // The packs the next start accepts: default is usa, asia dropped, eur
    // and jpn beside it, the disc's conversions in the default pack.
    const fs::path assets = Data() / "assets";
    EXPECT_TRUE(CheckImport(assets / "default"));
    EXPECT_EQ(FindImportedAssets(Data(), {}), Data());
    for (const char* file : {"pack.json", "import.ini", "n64/base/cartridge.ini", "HaleRally/pod.json",
                             "RallyOutro.json", "cars/bb.gltf", "tracks/race.gltf", "intro/legal.png"}) {
      EXPECT_TRUE(fs::is_regular_file(assets / "default" / file)) << file;
    }
    EXPECT_TRUE(fs::is_directory(assets / "eur"));
    EXPECT_TRUE(fs::is_directory(assets / "jpn"));
    EXPECT_FALSE(fs::exists(assets / "asia"));
    EXPECT_EQ(ReadFile(assets / "mods" / "pack.json"), "{}");
    // The dependency file names every file the import read: each ROM given
    // and the disc's own files. No lock file stays beside it, nor in the
    // installed packs.
    const std::string depfile = ReadFile(home_ / "import.d");
    const std::string target = (home_ / "stamp").string() + ":";
    ASSERT_TRUE(depfile.starts_with(target)) << depfile;
    ASSERT_TRUE(depfile.ends_with("\n")) << depfile;
    std::set<std::string> named;
    std::istringstream words(depfile.substr(target.size()));
    for (std::string word; words >> word;) named.insert(word);
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--rom") {
        EXPECT_TRUE(named.contains(args[i + 1])) << args[i + 1] << "\n" << depfile;
      }
    }
    const std::vector<fs::path> discFiles =
        disc.extension() == ".cue"   ? std::vector<fs::path>{disc, disc.parent_path() / "disc.bin"}
        : disc.extension() == ".iso" ? std::vector<fs::path>{disc}
                                     : std::vector<fs::path>{disc, disc / "HaleRally.pod", disc / "cars" / "bb.rca"};
    for (const fs::path& file : discFiles) {
      EXPECT_TRUE(named.contains(file.string())) << file << "\n" << depfile;
    }
    EXPECT_FALSE(fs::exists(home_ / "import.d.lock"));
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Data() / "assets")) {
      EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(Data())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".brackwind-import-")) << entry.path();
    }
    installed = Take(assets);
  }
  // Every conversion ran on real content, and what it made is what
  // independent readers accept. A file that de-duplication turned into an
  // alias is read where the alias file says.
  const fs::path pack = Data() / "assets" / "default";
  const auto aliases = ReadAssetAliases(pack, pack);
  ASSERT_TRUE(aliases) << aliases.error();
  const auto resolve = [&](const std::string& relative) {
    if (fs::is_regular_file(pack / relative)) return pack / relative;
    for (const AssetAlias& alias : *aliases) {
      if (alias.alias == fs::path(relative)) return pack / alias.target;
    }
    return pack / relative;
  };
  // Each model with the files it names, gathered as the game finds them
  // through the aliases, passes the glTF validator.
  for (const char* model : {"n64/base/cars/type-ce/model.gltf", "n64/base/tracks/desert/track.gltf",
                            "n64/base/tracks/desert/menu-model.gltf", "n64/base/constants/splash_developer_logo.gltf",
                            "n64/base/constants/splash_title_a.gltf", "n64/base/segments/startLights.gltf",
                            "n64/base/menu-items/handling/type-1.gltf",
                            "n64/base/menu-items/reset-to-first-season.gltf", "cars/bb.gltf", "tracks/race.gltf"}) {
    const fs::path file = resolve(model);
    ASSERT_TRUE(fs::is_regular_file(file)) << model;
    const auto document = nlohmann::json::parse(ReadFile(file), nullptr, false);
    ASSERT_TRUE(document.is_object() && document.contains("meshes") && !document["meshes"].empty()) << model;
    const fs::path gathered = home_ / "validate" / model;
    fs::create_directories(gathered.parent_path());
    fs::copy_file(file, gathered, fs::copy_options::overwrite_existing);
    for (const char* kind : {"buffers", "images"}) {
      for (const auto& resource : document.value(kind, nlohmann::json::array())) {
        const std::string uri = resource.value("uri", "");
        if (uri.empty() || uri.starts_with("data:")) continue;
        const fs::path named = fs::path(model).parent_path() / uri;
        fs::create_directories((gathered.parent_path() / uri).parent_path());
        fs::copy_file(resolve(named.generic_string()), gathered.parent_path() / uri,
                      fs::copy_options::overwrite_existing);
      }
    }
    const test::ValidatorRun run = test::ValidateGltf(gathered);
    EXPECT_EQ(run.exitCode, 0) << model << "\n" << run.report;
  }
  // The cartridge's own code ran in the console and recorded its demo,
  // which names track 120: the game could never play it, so the import left
  // it out with a warning (the recording itself is checked in the
  // converter's tests).
  EXPECT_FALSE(fs::exists(resolve("n64/base/attract.json")));
  EXPECT_NE(ReadFile(log).find("[warning] The attract demo is left out: it names track 120, which does not exist."),
            std::string::npos)
      << ReadFile(log);
  const auto items = nlohmann::json::parse(ReadFile(resolve("n64/base/menu-items/handling/items.json")), nullptr, false);
  EXPECT_EQ(items, nlohmann::json::parse(R"({"type-1": {"name": "TYPE 1", "flags": 1}})"));
  for (const char* music : {"menu", "race1", "race2", "race3", "race4", "race5"}) {
    const fs::path module = resolve(fmt::format("music/{}.xm", music));
    const fs::path rendered = home_ / fmt::format("{}.wav", music);
    EXPECT_TRUE(test::RunTool({"xmp", "--nocmd", "--norc", "-q", "-o", rendered.string(), module.string()})) << music;
    EXPECT_GT(fs::exists(rendered) ? fs::file_size(rendered) : 0, 44u) << music;
  }
  for (const char* sound : {"n64/base/sounds/beep.wav", "n64/base/sounds/same.wav",
                            "n64/base/constants/splash_sound_a.wav", "sfx/engine.wav"}) {
    const auto info = test::RunTool({"soxi", resolve(sound).string()});
    EXPECT_TRUE(info && info->find("Channels       : 1") != std::string::npos) << sound << (info ? *info : "");
  }

  // Only the image carries CD audio.
  EXPECT_TRUE(fs::is_regular_file(Data() / "assets" / "default" / "music" / "track02.flac") ||
              ReadFile(Data() / "assets" / "default" / "asset-aliases.txt").find("track02.flac") != std::string::npos);
  EXPECT_TRUE(test::RunTool({"flac", "-t", "-s", resolve("music/track02.flac").string()}));
  // Every image installed, in any pack or the shared store, is a PNG that
  // pngcheck accepts.
  std::vector<std::string> pngcheck = {"pngcheck", "-q"};
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Data() / "assets")) {
    if (entry.is_regular_file() && entry.path().extension() == ".png") pngcheck.push_back(entry.path().string());
  }
  EXPECT_GT(pngcheck.size(), 20u);
  EXPECT_TRUE(test::RunTool(pngcheck));
  const auto before = installed;

  // Two images of one release, and an image of no release, in the program's
  // own words.
  const Result twice = RunProgram(home_.path(), {"import", "--cd", (home_ / "disc").string(), "--rom",
                                                 Rom(RomRelease::Jpn, test::N64ByteOrder::BigEndian).string(), "--rom",
                                                 Rom(RomRelease::Jpn, test::N64ByteOrder::Swapped16).string()});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(ReadFile(home_ / ".local" / "state" / "Brackwind" / "game.log")
                .find("[error] Supply only one ROM image for each region.\n"),
            std::string::npos);
  EXPECT_EQ(Take(Data() / "assets"), before);

  // A disc whose recording is damaged fails in the disc conversion, after
  // the cartridges were read, and the installed packs stay as they were.
  fs::copy(home_ / "disc", home_ / "bad-disc", fs::copy_options::recursive);
  WriteFile(home_ / "bad-disc" / "RallyOutro.dat", "");
  fs::remove(home_ / "import.d");
  const Result bad = RunProgram(home_.path(), {"import", "--cd", (home_ / "bad-disc").string(), "--rom",
                                               Rom(RomRelease::Usa, test::N64ByteOrder::BigEndian).string(),
                                               "--depfile", (home_ / "import.d").string(), "--depfile-target",
                                               "stamp"});
  EXPECT_EQ(bad.status, 1);
  const std::string badLog = ReadFile(home_ / ".local" / "state" / "Brackwind" / "game.log");
  EXPECT_NE(badLog.find("RallyOutro.dat"), std::string::npos) << badLog;
  EXPECT_EQ(Take(Data() / "assets"), before);
  EXPECT_FALSE(fs::exists(home_ / "import.d"));

  // The shipped program, with its real tables, knows none of them.
  fs::remove(home_ / ".local" / "state" / "Brackwind" / "game.log");
  const Result shipped = RunProgram(home_.path(), {"import", "--cd", (home_ / "disc").string(), "--rom",
                                                   Rom(RomRelease::Usa, test::N64ByteOrder::BigEndian).string()},
                                    BRACKWIND_PROGRAM_PATH);
  EXPECT_EQ(shipped.status, 1);
  const std::string shippedLog = ReadFile(home_ / ".local" / "state" / "Brackwind" / "game.log");
  EXPECT_EQ(shippedLog.find("Hale Vavaz disc"), std::string::npos) << shippedLog;
  EXPECT_NE(shippedLog.find("[error] "), std::string::npos) << shippedLog;
}

}  // namespace
}  // namespace brackwind
