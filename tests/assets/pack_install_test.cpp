// Installation of generated packs: the swap, the user's own packs left
// alone, every failure restoring the packs exactly, and a process killed at
// random moments leaving the old packs or the new ones, never a mixture.
#include <gtest/gtest.h>

#include "assets/pack_install.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "assets/asset_store.h"
#include "sdl/file_system.h"
#include "assets/import_state.h"
#include "sdl/settings.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A complete, checked set of generated packs under assets/: default (USA
// base with the disc's outputs), hale, eur, and jpn when asked; `tag` goes
// into every file so that two sets differ everywhere.
void BuildPacks(const fs::path& assets, const std::string& tag, bool withJpn, int extraFiles = 3) {
  const fs::path pack = assets / "default";
  WriteFile(pack / "n64" / "base" / "segment.bin", "SEGMENT " + tag);
  WriteFile(pack / "n64" / "base" / "cartridge.ini", "[Cartridge]\r\nRegion=usa\r\n");
  WriteFile(pack / "cars" / "car1.gltf", "{\"tag\":\"" + tag + "\"}");
  for (const char* output :
       {"HaleRally/pod.json", "RallyIntro1.json", "RallyIntro2.json", "RallyCredits.json", "RallyOutro.json"}) {
    WriteFile(pack / output, std::string("{\"") + output + "\":\"" + tag + "\"}");
  }
  for (int i = 0; i < extraFiles; ++i) {
    WriteFile(pack / "data" / ("file" + std::to_string(i) + ".bin"), tag + std::to_string(i));
    WriteFile(assets / "eur" / "data" / ("file" + std::to_string(i) + ".bin"), "eur " + tag + std::to_string(i));
  }
  WriteFile(assets / "eur" / "n64" / "base" / "cartridge.ini", "[Cartridge]\r\nRegion=eur\r\n");
  WriteFile(assets / "hale" / "pack.json", "{\"version\": 1, \"tag\": \"" + tag + "\"}");
  if (withJpn) {
    WriteFile(assets / "jpn" / "n64" / "base" / "cartridge.ini", "[Cartridge]\r\nRegion=jpn\r\n");
    WriteFile(assets / "jpn" / "title.png", "JPN " + tag);
  }
  GameConfig ini;
  SetIniValue(ini, "Import", "Layout", "1");
  SetIniValue(ini, "Import", "BaseRegion", "usa");
  ASSERT_TRUE(SaveIni(ini, ImportIniPath(pack)));
  for (int32_t item : {0, 1, 3}) {
    ASSERT_TRUE(RecordImportVersion(pack, item));
  }
  if (withJpn) {
    ASSERT_TRUE(RecordImportVersion(pack, 2));
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(assets)) {
    if (entry.path().filename().string().ends_with(".lock")) {
      fs::remove(entry.path());
    }
  }
  ASSERT_TRUE(WriteImportFiles(pack));
  ASSERT_TRUE(CheckImport(pack));
}

// Every file below the generated packs (and the user's pack "mods"), by
// path, with its content.
using Snapshot = std::map<std::string, std::string>;
Snapshot Take(const fs::path& assets) {
  Snapshot files;
  for (std::string_view pack : {"default", "hale", "eur", "jpn", "mods", "usa"}) {
    std::error_code ec;
    if (!fs::is_directory(assets / pack, ec)) {
      continue;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(assets / pack)) {
      if (entry.is_regular_file() && !entry.path().filename().string().ends_with(".lock")) {
        files[entry.path().lexically_relative(assets).string()] = ReadFile(entry.path());
      }
    }
  }
  return files;
}

std::vector<fs::path> StagingDirectories(const fs::path& root) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(kImportStagingPrefix)) {
      found.push_back(entry.path());
    }
  }
  return found;
}

class PackInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildPacks(root() / "assets", "old", true);
    ASSERT_EQ(FinalizeGeneratedAssets(root() / "assets" / "default"), std::nullopt);
    WriteFile(root() / "assets" / "mods" / "pack.json", "{\"mine\": true}");
    WriteFile(root() / "assets" / "usa" / "keep.txt", "not a generated pack");
    old_ = Take(root() / "assets");
  }

  const fs::path& root() const { return dir_.path(); }

  // A staging directory with a new set (no jpn pack).
  ImportStaging Stage() {
    const fs::path path = root() / (std::string(kImportStagingPrefix) + "1-" + std::to_string(stagings_++));
    BuildPacks(path / "assets", "new", false);
    return ImportStaging(path);
  }

  TempDir dir_{"install"};
  Snapshot old_;
  int stagings_ = 0;
};

TEST_F(PackInstallTest, ReplacesTheGeneratedPacksAndLeavesTheUsersOwn) {
  {
    ImportStaging staging = Stage();
    const Snapshot fresh = Take(staging.path() / "assets");
    ASSERT_EQ(InstallGeneratedPacks(staging, root()), std::nullopt);
    Snapshot now = Take(root() / "assets");
    EXPECT_EQ(now.erase("mods/pack.json") + now.erase("usa/keep.txt"), 2u);
    EXPECT_EQ(now, fresh);  // the old jpn pack is gone with the rest
    EXPECT_TRUE(CheckImport(root() / "assets" / "default"));
    // Finalised: read-only.
    EXPECT_EQ(fs::status(root() / "assets" / "default" / "cars" / "car1.gltf").permissions() & fs::perms::owner_write,
              fs::perms::none);
  }
  EXPECT_TRUE(StagingDirectories(root()).empty());
  EXPECT_EQ(ReadFile(root() / "assets" / "mods" / "pack.json"), "{\"mine\": true}");
}

TEST_F(PackInstallTest, EveryFailureRestoresThePacksExactly) {
  struct Case {
    const char* step;
    const char* pack;
    const char* message;
  };
  const Case cases[] = {
      {"inspect", "eur", "Cannot inspect generated packs. "},
      {"prepare", "jpn", "Cannot prepare generated packs. "},
      {"backup", "default", "Cannot replace generated packs. "},
      {"install", "hale", "Cannot install generated packs. "},
      {"install", "default", "Cannot install generated packs. "},
      {"check", "", "Installed asset inventory is invalid."},
      {"finalize", "", "Cannot finalize generated packs. "},
      {"commit", "", "Cannot install generated packs. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.pack);
    std::optional<std::string> error;
    {
      ImportStaging staging = Stage();
      const InstallFault fault = [&c](std::string_view step, std::string_view pack) {
        return step == c.step && pack == c.pack ? std::make_error_code(std::errc::io_error) : std::error_code();
      };
      error = InstallGeneratedPacks(staging, root(), fault);
      EXPECT_FALSE(staging.keep());
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with(c.message)) << *error;
    EXPECT_EQ(error->find("Restore previous packs"), std::string::npos);
    EXPECT_EQ(Take(root() / "assets"), old_);
    EXPECT_TRUE(CheckImport(root() / "assets" / "default"));
    EXPECT_TRUE(StagingDirectories(root()).empty());
    // The old packs are read-only again.
    EXPECT_EQ(fs::status(root() / "assets" / "jpn").permissions() & fs::perms::owner_write, fs::perms::none);
  }
}

TEST_F(PackInstallTest, AFailedRestoreKeepsTheStagingDirectoryAndSaysWhere) {
  ImportStaging staging = Stage();
  // Something takes the default pack's place while the new packs go in, so
  // that the old default pack cannot be moved back.
  const InstallFault fault = [this](std::string_view step, std::string_view pack) {
    if (step == "install" && pack == "default") {
      WriteFile(root() / "assets" / "default" / "intruder", "x");
      return std::make_error_code(std::errc::io_error);
    }
    return std::error_code();
  };
  const std::optional<std::string> error = InstallGeneratedPacks(staging, root(), fault);
  ASSERT_TRUE(error.has_value());
  const fs::path previous = staging.path() / "previous";
  EXPECT_TRUE(error->ends_with(" Restore previous packs from " + previous.string() + ".")) << *error;
  EXPECT_TRUE(staging.keep());
  EXPECT_TRUE(fs::is_directory(previous / "default"));
  // The next start puts the old packs back.
  fs::remove_all(root() / "assets" / "default");
  const fs::path kept = staging.path();
  { ImportStaging dropped = std::move(staging); }
  ASSERT_TRUE(fs::is_directory(kept));
  ASSERT_TRUE(RecoverInterruptedImport(root()));
  EXPECT_EQ(Take(root() / "assets"), old_);
  EXPECT_TRUE(StagingDirectories(root()).empty());
}

TEST_F(PackInstallTest, AFirstImportThatFailsLeavesNoGeneratedPacks) {
  for (std::string_view pack : {"default", "hale", "eur", "jpn"}) {
    std::error_code ec;
    RemoveTree(root() / "assets" / pack, ec);
  }
  const Snapshot before = Take(root() / "assets");
  {
    ImportStaging staging = Stage();
    const InstallFault fault = [](std::string_view step, std::string_view) {
      return step == "check" ? std::make_error_code(std::errc::io_error) : std::error_code();
    };
    EXPECT_EQ(InstallGeneratedPacks(staging, root(), fault), "Installed asset inventory is invalid.");
  }
  EXPECT_EQ(Take(root() / "assets"), before);
}

// Kills an installation at random moments and checks what a start finds.
// BRACKWIND_KILL_TRIALS sets the number of trials (a few by default; the
// slow variant of the test runs hundreds).
TEST_F(PackInstallTest, AKilledInstallationLeavesTheOldPacksOrTheNewOnes) {
  int trials = 6;
  if (const char* text = std::getenv("BRACKWIND_KILL_TRIALS")) {
    trials = std::max(1, std::atoi(text));
  }
  // Enough files that every phase takes a measurable time.
  const auto stageLarge = [this] {
    const fs::path path = root() / (std::string(kImportStagingPrefix) + "9-" + std::to_string(stagings_++));
    BuildPacks(path / "assets", "new", false, 150);
    return path;
  };
  // killAtStep >= 0: the child kills itself at that step of the
  // installation, so that the moments between two renames, which a timer
  // rarely hits, are covered too.
  const auto install = [](const fs::path& path, const fs::path& destination, int killAtStep = -1) {
    const pid_t child = fork();
    if (child == 0) {
      int steps = 0;
      const InstallFault fault = [&steps, killAtStep](std::string_view, std::string_view) {
        if (steps++ == killAtStep) {
          raise(SIGKILL);
        }
        return std::error_code();
      };
      {
        ImportStaging staging{path};
        (void)InstallGeneratedPacks(staging, destination, fault);
      }
      _exit(0);
    }
    return child;
  };

  // One whole run measures the window; its result is the new set.
  Snapshot fresh;
  std::chrono::microseconds window{};
  {
    const fs::path path = stageLarge();
    fresh = Take(path / "assets");
    fresh["mods/pack.json"] = old_["mods/pack.json"];
    fresh["usa/keep.txt"] = old_["usa/keep.txt"];
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(install(path, root()), &status, 0);
    window = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(Take(root() / "assets"), fresh);
  }
  std::mt19937 random(12345);
  int sawOld = 0;
  int sawNew = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // Each trial starts from the old packs.
    const fs::path previousRoot = root();
    for (std::string_view pack : {"default", "hale", "eur", "jpn"}) {
      std::error_code ec;
      RemoveTree(previousRoot / "assets" / pack, ec);
    }
    BuildPacks(previousRoot / "assets", "old", true);
    ASSERT_EQ(FinalizeGeneratedAssets(previousRoot / "assets" / "default"), std::nullopt);
    ASSERT_EQ(Take(previousRoot / "assets"), old_);

    const fs::path path = stageLarge();
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(0, window.count() + window.count() / 5)(random));
    // Odd trials stop at one of the installation's steps (about twenty),
    // even ones at a random time.
    const int step = trial % 2 == 1 ? std::uniform_int_distribution<int>(0, 20)(random) : -1;
    const pid_t child = install(path, root(), step);
    if (step < 0) {
      std::this_thread::sleep_for(delay);
      kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);

    // Whatever the check accepts before any repair is one whole set.
    const Snapshot found = Take(root() / "assets");
    if (CheckImport(root() / "assets" / "default")) {
      EXPECT_TRUE(found == old_ || found == fresh) << "the check accepts a mixture";
    }
    // The next start repairs the data root to one whole set.
    {
      const std::optional<FileLock> lock = AcquireImportLock(root());
      ASSERT_TRUE(lock.has_value());
      ASSERT_TRUE(RecoverInterruptedImport(root()));
    }
    const Snapshot repaired = Take(root() / "assets");
    const bool isOld = repaired == old_;
    const bool isNew = repaired == fresh;
    ASSERT_TRUE(isOld || isNew) << "a mixture after the repair";
    ASSERT_TRUE(CheckImport(root() / "assets" / "default"));
    EXPECT_TRUE(StagingDirectories(root()).empty());
    sawOld += isOld ? 1 : 0;
    sawNew += isNew ? 1 : 0;
  }
  std::printf("%d trials: %d ended with the old packs, %d with the new\n", trials, sawOld, sawNew);
}

}  // namespace
}  // namespace brackwind
