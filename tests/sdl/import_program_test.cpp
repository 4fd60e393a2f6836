// `brackwind import` as a user runs it, in a temporary HOME, on the program
// built for the tests with the synthetic release tables.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <map>

#include "complete_cartridge.h"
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
  std::string command = fmt::format("cd '{}' && env -i HOME='{}' '{}'", home.string(), home.string(), program);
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
    WriteFile(home_ / "disc" / "HaleRally.pod", "POD");
  }
  fs::path Rom(RomRelease release, test::N64ByteOrder order) const {
    return home_ / "roms" / fmt::format("{}{}", RomReleaseName(release), test::ByteOrderExtension(order));
  }
  fs::path Data() const { return home_ / ".local" / "share" / "Brackwind"; }

  TempDir home_{"import-program"};
};

TEST_F(ImportProgramTest, TheSyntheticCartridgesAreIdentifiedAndAFailedImportLeavesThePacks) {
  // The user's packs from before.
  WriteFile(Data() / "assets" / "default" / "pack.json", "{\"old\": true}");
  WriteFile(Data() / "assets" / "mods" / "pack.json", "{}");
  const auto before = Take(Data() / "assets");

  std::vector<std::string> args = {"import", "--cd", (home_ / "disc").string(), "--depfile",
                                   (home_ / "import.d").string(), "--depfile-target", "stamp"};
  for (RomRelease release : {RomRelease::Usa, RomRelease::Eur, RomRelease::Jpn, RomRelease::Asia}) {
    args.push_back("--rom");
    args.push_back(Rom(release, release == RomRelease::Eur ? test::N64ByteOrder::Swapped16
                                                           : test::N64ByteOrder::LittleEndian32)
                       .string());
  }
  const Result r = RunProgram(home_.path(), args);
  // Every image is identified; this build has no disc conversion yet, so
  // the import stops there with its sentence and changes nothing.
  EXPECT_EQ(r.status, 1);
  const std::string log = ReadFile(home_ / ".local" / "state" / "Brackwind" / "game.log");
  EXPECT_NE(log.find("[error] This build cannot convert the Hale Vavaz disc yet.\n"), std::string::npos) << log;
  EXPECT_EQ(Take(Data() / "assets"), before);
  EXPECT_FALSE(fs::exists(home_ / "import.d"));
  for (const fs::directory_entry& entry : fs::directory_iterator(Data())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".brackwind-import-")) << entry.path();
  }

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
