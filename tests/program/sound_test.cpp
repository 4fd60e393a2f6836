// What a player hears: the real program under Xvfb with SDL's disk audio
// driver, which writes the mixed output of every audio stream the program
// opens to one file in real time. The run goes from the main menu (its
// music) into an arcade race (engines and effects; the pack has no race
// music, so nothing else sounds there), pauses it, and turns the effects off
// in the pause menu before the race goes on. The moments of the run are
// matched to the file by its size when each screenshot appears.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "assets/import_state.h"
#include "support/data_root_fixture.h"
#include "support/game_sounds_fixture.h"
#include "support/menu_pack_fixture.h"
#include "support/program_runner.h"
#include "support/race_pack_files.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// The device the disk driver opens for the program's streams: 16-bit
// stereo. Silence is zero samples; the windows checked below lie well
// inside the moments they stand for.
struct Loudness {
  size_t samples = 0;
  size_t nonZero = 0;
  double rms = 0;
};

Loudness MeasureSoundWindow(const std::string& output, uintmax_t from, uintmax_t to) {
  Loudness loudness;
  from = std::min<uintmax_t>(from / 4 * 4, output.size());
  to = std::min<uintmax_t>(to / 4 * 4, output.size());
  double sum = 0;
  for (uintmax_t at = from; at + 1 < to; at += 2) {
    const auto sample = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(output[at])) |
                                             static_cast<uint16_t>(static_cast<uint8_t>(output[at + 1]) << 8));
    ++loudness.samples;
    loudness.nonZero += sample != 0 ? 1 : 0;
    sum += static_cast<double>(sample) * sample;
  }
  if (loudness.samples > 0) loudness.rms = std::sqrt(sum / static_cast<double>(loudness.samples));
  return loudness;
}

class ProgramSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::DisplayEnvironment().empty()) GTEST_SKIP() << "no display: run under xvfb-run";
    fs::create_directories(home_);
    fs::create_directories(cwd_);
  }

  std::map<std::string, std::string> Environment() const {
    std::map<std::string, std::string> env = test::IsolatedProgramEnvironment(root_.path(), home_);
    env["SDL_AUDIO_DRIVER"] = "disk";
    env["SDL_AUDIO_DISK_OUTPUT_FILE"] = Output().string();
    return env;
  }

  fs::path Data() const { return root_ / "xdg-data" / "Brackwind"; }
  fs::path Log() const { return root_ / "xdg-state" / "Brackwind" / "game.log"; }
  fs::path Output() const { return root_ / "sound.raw"; }
  fs::path Shot(int frame) const {
    char name[32];
    std::snprintf(name, sizeof(name), "frame-%06d.png", frame);
    return Data() / "screenshots" / name;
  }

  // Copies the screenshots, the log and the sound to
  // BRACKWIND_KEEP_SCREENSHOTS, when set, for a person to look at and hear.
  void KeepRun() const {
    const char* keep = std::getenv("BRACKWIND_KEEP_SCREENSHOTS");
    if (keep == nullptr) return;
    std::error_code ec;
    fs::copy(Data() / "screenshots", keep, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    fs::copy(Log(), fs::path(keep) / "game.log", fs::copy_options::overwrite_existing, ec);
    fs::copy(Output(), fs::path(keep) / "sound.raw", fs::copy_options::overwrite_existing, ec);
  }

  test::TempDir root_{"program-sound"};
  fs::path home_ = root_ / "home";
  fs::path cwd_ = root_ / "cwd";
};

// Frames at 60 a second. The main menu plays its music while it idles
// (60..300). Arcade for one player, one lap of the loop arena, sunny, the
// car select and start as in the arcade race of the program tests; the race
// is driven by the script's autopilot, its engines heard once the start has
// faded in (1100..1400). Start pauses it: silence (1500..1600). In the
// pause menu (the keyboard's arrows and Return) down three rows to the
// effects level, left nine times to 0, up three rows to continue and
// Return: the race goes on with the effects switched off, in silence
// (2000..2150).
constexpr const char* kListeningScript =
    "autopilot\n"
    "60 screenshot\n300 screenshot\n"
    "340 press right 2\n390 press a 2\n450 press a 2\n"
    "510 press left 2\n560 press left 2\n610 press down 2\n630 press down 2\n650 press down 2\n670 press down 2\n"
    "720 press a 2\n760 press left 2\n790 press a 2\n860 screenshot\n870 press start 2\n"
    "1100 screenshot\n1400 screenshot\n1410 press start 2\n"
    "1500 screenshot\n1600 screenshot\n"
    "1620 key Down 2\n1640 key Down 2\n1660 key Down 2\n"
    "1680 key Left 2\n1700 key Left 2\n1720 key Left 2\n1740 key Left 2\n1760 key Left 2\n"
    "1780 key Left 2\n1800 key Left 2\n1820 key Left 2\n1840 key Left 2\n"
    "1860 screenshot\n"
    "1880 key Up 2\n1900 key Up 2\n1920 key Up 2\n1940 key Return 2\n"
    "2000 screenshot\n2150 screenshot\n2160 quit\n";

TEST_F(ProgramSoundTest, MenuMusicAndTheRaceAreHeardAndThePausedSwitchIsSilent) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  test::MenuPackFixture menus = test::MakeMenuPackFixture();
  menus.packJson["intro"] = nlohmann::json::array();
  menus.packJson["mainMenuIdleSeconds"] = 3600.0;
  menus.Write(Data());
  const fs::path pack = Data() / "assets" / "default";
  test::ArenaOptions arena = test::LoopArena();
  arena.sky = true;
  test::AddRaceFiles(pack, arena);
  test::WriteGameSounds(pack);
  ASSERT_TRUE(WriteImportFiles(pack));
  ASSERT_TRUE(CheckImport(pack));
  // A small frame: the run is long, and what it draws is not checked here.
  WriteFile(root_ / "xdg-config" / "Brackwind" / "HaleRally.ini",
            "[Video]\r\nInternalWidth=320\r\nInternalHeight=240\r\nAntialias=1\r\n");
  WriteFile(cwd_ / "script.txt", kListeningScript);

  const std::vector<int> marks = {60, 300, 860, 1100, 1400, 1500, 1600, 1860, 2000, 2150};
  std::map<int, uintmax_t> sizeAt;
  const test::ProgramResult run = test::RunProgram(
      BRACKWIND_PROGRAM_PATH, {"run-script", "script.txt"}, Environment(), "", cwd_, std::chrono::seconds(600),
      [&](int) {
        for (int frame : marks) {
          std::error_code ec;
          if (sizeAt.contains(frame) || !fs::exists(Shot(frame), ec)) continue;
          const uintmax_t size = fs::file_size(Output(), ec);
          if (!ec) sizeAt[frame] = size;
        }
      });
  KeepRun();
  ASSERT_FALSE(run.timedOut) << ReadFile(Log());
  EXPECT_EQ(run.status, 0) << run.err << ReadFile(Log());
  const std::string log = ReadFile(Log());
  EXPECT_NE(log.find("Stopping the menu music."), std::string::npos) << log;
  EXPECT_EQ(log.find("sfx/"), std::string::npos) << "every race sound was read:\n" << log;
  for (int frame : marks) ASSERT_TRUE(sizeAt.contains(frame)) << "no screenshot of frame " << frame << "\n" << log;

  const std::string output = ReadFile(Output());
  ASSERT_FALSE(output.empty()) << "the disk driver wrote nothing";
  auto window = [&](int from, int to) { return MeasureSoundWindow(output, sizeAt[from], sizeAt[to]); };
  struct Expectation {
    const char* what;
    int from, to;
    bool heard;
  };
  for (const Expectation& e : {Expectation{"the menu music", 60, 300, true},
                               Expectation{"the race's engines and effects", 1100, 1400, true},
                               Expectation{"the paused race", 1500, 1600, false},
                               Expectation{"the race with the effects switched off", 2000, 2150, false}}) {
    const Loudness loudness = window(e.from, e.to);
    // At least a tenth of a second of sound to judge by.
    ASSERT_GT(loudness.samples, 8000u) << e.what << ": frames " << e.from << ".." << e.to;
    if (e.heard) {
      EXPECT_GT(loudness.nonZero, loudness.samples / 2) << e.what;
      EXPECT_GT(loudness.rms, 200.0) << e.what;
    } else {
      EXPECT_EQ(loudness.nonZero, 0u) << e.what << ": rms " << loudness.rms;
    }
  }
}

}  // namespace
}  // namespace brackwind
