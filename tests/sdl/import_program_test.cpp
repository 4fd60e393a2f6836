// `brackwind import` as a user runs it, in a temporary HOME, on the program
// built for the tests with the synthetic release tables.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "assets/import_state.h"
#include "complete_cartridge.h"
#include "complete_disc.h"
#include "support/cartridge_fixture.h"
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
  // A disc directory and the same disc as a CUE/BIN image with an audio
  // track; the second import replaces what the first installed.
  for (const fs::path& disc : {home_ / "disc", home_ / "image" / "disc.cue"}) {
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
    EXPECT_NE(ReadFile(home_ / "import.d").find("stamp:"), std::string::npos);
    for (const fs::directory_entry& entry : fs::directory_iterator(Data())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".brackwind-import-")) << entry.path();
    }
    installed = Take(assets);
  }
  // Only the image carries CD audio.
  EXPECT_TRUE(fs::is_regular_file(Data() / "assets" / "default" / "music" / "track02.flac") ||
              ReadFile(Data() / "assets" / "default" / "asset-aliases.txt").find("track02.flac") != std::string::npos);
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
