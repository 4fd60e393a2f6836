// The race session's shut-down: volume levels saved to a real file only when
// they changed, and samples released before the sound engine stops.
#include <gtest/gtest.h>

#include "race/race_shutdown.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_config.h"
#include "engine/engine_runtime.h"
#include "engine/engine_sound.h"
#include "engine/race_globals.h"
#include "engine/fatal_error.h"
#include "engine/race_init.h"
#include "support/temp_dir.h"

#include <SDL3/SDL.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brackwind {
namespace {

std::vector<std::string> events;
bool earUp = false;

EngineSoundBackend MakeBackend() {
  EngineSoundBackend b{};
  b.createBuffer = [](const EngineSoundFormat&, std::uint32_t) -> void* { return new int(0); };
  b.write = [](void*, std::int32_t, const void*, std::int32_t) {};
  b.play = [](void*, bool) {};
  b.stop = [](void*) {};
  b.isPlaying = [](void*) { return false; };
  b.setFrequency = [](void*, std::uint32_t) {};
  b.setPan = [](void*, std::int32_t) {};
  b.setVolume = [](void*, std::int32_t) {};
  b.setPosition = [](void*, std::uint32_t) { return true; };
  b.release = [](void* p) {
    delete static_cast<int*>(p);
    events.push_back(earUp ? "release" : "release after stop");
  };
  b.startEar = [] { return earUp = true; };
  b.earStarted = [] { return earUp; };
  b.stopEar = [] {
    earUp = false;
    events.push_back("stop ear");
  };
  b.readEngineSound = [](const char*, int, std::vector<std::uint8_t>* data, EngineSoundFormat*) {
    data->assign(64, 0);
    return true;
  };
  b.effectsVolumeByte = [] { return std::uint8_t{255}; };
  b.setEffectsVolumeByte = [](std::uint8_t) {};
  b.setMusicVolume = [](std::uint8_t) {};
  return b;
}

class RaceShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = std::make_unique<EngineRuntime>();
    SetDefaultConfig(engineConfig);
    race = RaceGlobals{};
    raceSetup.startEffectsLevel = race.effectsLevel;
    raceSetup.startMusicLevel = race.musicLevel;
    events.clear();
  }
  void TearDown() override {
    SetEngineSoundBackend(nullptr);
    DestroyEngineRuntime(runtime.get());
  }
  std::unique_ptr<EngineRuntime> runtime;
  test::TempDir dir{"race-shutdown"};
};

TEST_F(RaceShutdownTest, VolumeLevelsAreSavedOnlyWhenChangedAndTheWriteIsChecked) {
  const auto file = dir / "engine-config.rcfg";
  SetRaceConfigPath(file);
  EXPECT_TRUE(ShutDownRaceSession());
  EXPECT_FALSE(std::filesystem::exists(file));

  race.musicLevel = 3;
  EXPECT_TRUE(ShutDownRaceSession());
  const std::string bytes = test::ReadFile(file);
  ASSERT_EQ(bytes.size(), kConfigFileBytes);
  EXPECT_EQ(bytes[1336], 9);
  EXPECT_EQ(bytes[1340], 3);
  EngineConfig read;
  ASSERT_TRUE(LoadConfig(read, file));
  EXPECT_EQ(read.musicLevel, 3);

  race.effectsLevel = 1;
  SetRaceConfigPath(dir / "missing" / "engine-config.rcfg");
  EXPECT_FALSE(ShutDownRaceSession());  // the failed save is reported, not hidden
  SetRaceConfigPath({});
  EXPECT_FALSE(ShutDownRaceSession());
}

TEST_F(RaceShutdownTest, SamplesAreReleasedBeforeTheSoundEngineStops) {
  const EngineSoundBackend backend = MakeBackend();
  SetEngineSoundBackend(&backend);
  ASSERT_TRUE(StartSound());
  ASSERT_TRUE(StartSound());  // a second start is counted; the end stops all
  SetCarSound(0, 3);
  ASSERT_TRUE(LoadSoundSet(1));
  EXPECT_TRUE(EndRaceSession());
  ASSERT_GT(events.size(), 1u);  // samples were loaded and released
  EXPECT_EQ(events.back(), "stop ear");
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i], "release") << i;
  EXPECT_FALSE(SoundLayerRunning());
}

}  // namespace
}  // namespace brackwind

namespace brackwind {
namespace {

// The quit path unwinds: in a child process the request posts a quit event
// that the shell's loop sees, and the child leaves through its own return
// with status 0 rather than an exit inside the race code.
TEST(RaceQuitTest, QuitPostsARequestAndTheRunUnwinds) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!SDL_Init(SDL_INIT_EVENTS)) _exit(3);
    if (!RequestGameQuit()) _exit(4);
    bool quit = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) quit = quit || event.type == SDL_EVENT_QUIT;
    SDL_Quit();
    _exit(quit ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace brackwind
