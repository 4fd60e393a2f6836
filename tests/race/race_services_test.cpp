// The race engine connected to the program for a pass: a race plays its
// sounds through EAR and saves a changed volume under the data directory,
// named models come from converted files, the controllers are the shell's
// race input, and a fatal error leaves through the program's exit.
#include <gtest/gtest.h>

#include "race/race_services.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "race/ear_bridge.h"
#include "audio/ear_engine.h"
#include "audio/ear_mix_buffer.h"
#include "audio/music.h"
#include "audio/n64_mixer.h"
#include "engine/engine_config.h"
#include "engine/engine_runtime.h"
#include "engine/engine_sound.h"
#include "engine/fatal_error.h"
#include "engine/hud_pause_menu.h"
#include "engine/model_loader.h"
#include "engine/offset_anchor.h"
#include "engine/race_console.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "engine/race_process.h"
#include "engine/track.h"
#include "engine/track_features.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_control.h"
#include "engine/world_view.h"
#include "race/engine_textures.h"
#include "race/race_session.h"
#include "sdl/race_input.h"
#include "support/temp_dir.h"
#include "support/vehicle_fixtures.h"
#include "support/vehicle_race.h"
#include "support/xm_writer.h"

namespace brackwind {
namespace {

void Put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, static_cast<std::uint16_t>(v));
  Put16(s, static_cast<std::uint16_t>(v >> 16));
}
// A 16-bit mono PCM wave of a loud square wave.
std::string Wave(std::uint32_t rate, std::uint32_t frames) {
  std::string data;
  for (std::uint32_t i = 0; i < frames; ++i) Put16(data, (i / 20) % 2 != 0 ? 0x3000 : 0xD000);
  std::string fmt;
  Put16(fmt, 1);
  Put16(fmt, 1);
  Put32(fmt, rate);
  Put32(fmt, rate * 2);
  Put16(fmt, 2);
  Put16(fmt, 16);
  std::string body = "WAVEfmt ";
  Put32(body, static_cast<std::uint32_t>(fmt.size()));
  body += fmt + "data";
  Put32(body, static_cast<std::uint32_t>(data.size()));
  body += data;
  std::string out = "RIFF";
  Put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// The test's directory is the asset directory the engine reads from; the
// data directory lies inside. The working directory is never changed.
class RaceServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "data");
    CreateModelLoader(&loader_);
    runtime_ = std::make_unique<EngineRuntime>();
    raceLoadHooks = RaceLoadHooks{};
    raceLoadHooks.loadTrack = test::LoadLoopArenaTrack;
    raceLoadHooks.setupCar = test::LoadFixtureCarInSlot;
    raceLoad.carLoaded.fill(0);
    SetMillisecondSource([] { return std::uint32_t{0}; });
  }
  void TearDown() override {
    StopRaceSounds();
    SetProcess(nullptr);
    SetMillisecondSource(nullptr);
    DestroyEngineRuntime(runtime_.get());
    DestroyModelLoader(loader_);
  }
  test::TempDir dir_{"race-services"};
  std::unique_ptr<EngineRuntime> runtime_;
  ModelLoader* loader_ = nullptr;
};

TEST_F(RaceServicesTest, ARaceOfThePassSoundsThroughEarAndSavesAChangedVolume) {
  for (const char* code : {"ce", "ceh", "cer"}) {
    test::WriteFile(dir_ / "sfx" / (std::string(code) + ".wav"), Wave(22050, 22050));
  }
  ear::EarSetManualMixing(true);
  ASSERT_TRUE(StartRaceSounds(true, dir_ / "data", PackTreeRoot(dir_.path())));
  SetConvertedModelReader(test::ReadModelLightsFixture);  // no converted models here
  ASSERT_TRUE(EarStarted());
  ear::EarSetAudioRunning(true);

  RaceSetup setup;
  setup.mode = kModeArcade;
  setup.track = 0;
  setup.laps = 1;
  setup.autopilot = true;
  setup.players[0].car = 0;
  setup.effectsLevel = 9;
  RaceSession session;
  session.Start(setup, PackEntry(), false);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  // The engine loop of the player's car is an EAR buffer that plays, and the
  // mixer hears it.
  ASSERT_NE(voices[0].sample, nullptr);
  auto* buffer = static_cast<ear::EarMixBuffer*>(voices[0].sample->buffer);
  EXPECT_TRUE(buffer->IsPlaying());
  EXPECT_GE(ear::EarMixBufferCount(), 3u);
  std::vector<std::int16_t> out(2 * 2205);
  ear::EarMixManually(out.data(), 2205);
  EXPECT_NE(std::count(out.begin(), out.end(), std::int16_t{0}), static_cast<long>(out.size()));

  // A restart from the pause menu lets the race's samples and cars go; the
  // next step loads them again.
  pauseMenu.choice = 1;
  raceInputFlags = kMenuConfirm;
  race.pauseWord = UpdatePauseMenu(1);
  raceInputFlags = 0;
  EXPECT_EQ(ear::EarMixBufferCount(), 0u);
  EXPECT_EQ(raceLoad.carLoaded[0], 0);
  race.pauseWord = 0;
  ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  EXPECT_GE(ear::EarMixBufferCount(), 3u);
  EXPECT_EQ(raceLoad.carLoaded[0], 1);

  // The pause menu turns the effects down; the level is saved at the end.
  race.effectsLevel = 4;
  RaceTickResult code = RaceTickResult::kGoesOn;
  for (int i = 0; i < 30 * 60 * 5 && code == RaceTickResult::kGoesOn; ++i) code = session.Tick();
  ASSERT_EQ(code, RaceTickResult::kFinished);
  EXPECT_TRUE(session.volumeAdjusted);
  const std::filesystem::path saved = dir_ / "data" / kRaceConfigFileName;
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(std::filesystem::file_size(saved), 2168u);
  EngineConfig read;
  ASSERT_TRUE(LoadConfig(read, saved));
  EXPECT_EQ(read.effectsLevel, 4);
  // The race's samples are gone with the race; EAR stays up for the pass.
  EXPECT_EQ(ear::EarMixBufferCount(), 0u);
  EXPECT_TRUE(EarStarted());

  StopRaceSounds();
  EXPECT_FALSE(EarStarted());
  EXPECT_FALSE(ear::EarIsStarted());
  ear::EarSetAudioRunning(false);
  ear::EarSetManualMixing(false);
}

// Whether the ambient voice alone is heard: every other sample is stopped
// first (the cars' engines sound too), then a tenth of a second is mixed.
bool AmbientVoiceHeard() {
  for (int v = 0; v < kVoices; ++v) {
    if (v != 3 && voices[v].sample != nullptr) static_cast<ear::EarMixBuffer*>(voices[v].sample->buffer)->Stop();
  }
  std::vector<std::int16_t> out(2 * 2205);
  ear::EarMixManually(out.data(), 2205);
  return std::count(out.begin(), out.end(), std::int16_t{0}) != static_cast<long>(out.size());
}

// On a track whose aeroplane and waterfalls sound, the flying aeroplane 20
// units from the player's camera and a waterfall 60 units away: the race
// step picks the aeroplane and plays its engine on the ambient voice, which
// the mixer hears; when the flight is over the waterfall's "water.wav"
// takes the voice; without either the voice stops.
TEST_F(RaceServicesTest, TheAeroplaneAndAWaterfallAreHeardThroughTheMixer) {
  for (const char* code : {"ce", "ceh", "cer"}) {
    test::WriteFile(dir_ / "sfx" / (std::string(code) + ".wav"), Wave(22050, 22050));
  }
  test::WriteFile(dir_ / "sfx" / "water.wav", Wave(11025, 11025));
  ear::EarSetManualMixing(true);
  ASSERT_TRUE(StartRaceSounds(true, dir_ / "data", PackTreeRoot(dir_.path())));
  SetConvertedModelReader(test::ReadModelLightsFixture);  // no converted models here
  ear::EarSetAudioRunning(true);
  RaceSetup setup;
  setup.mode = kModeArcade;
  setup.track = 4;  // a track whose aeroplane and waterfalls sound
  setup.laps = 1;
  RaceSession session;
  session.Start(setup, PackEntry(), false);
  ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  // The aeroplane's engine is loaded into the ambient voice's column.
  ASSERT_NE(SlotSample(0, 3), nullptr);

  static TrackInstance placed[2];
  const float* eye = vehicles[0].activeView->matrix + 12;
  for (int n = 0; n < 2; ++n) {
    placed[n] = TrackInstance{};
    for (int i = 0; i < 4; ++i) placed[n].matrix[5 * i] = 1.0f;
    placed[n].matrix[12] = eye[0] + (n == 0 ? 60.0f : 20.0f);
    placed[n].matrix[13] = eye[1];
    placed[n].matrix[14] = eye[2];
  }
  const TrackHeader saved = trackHeader;
  trackHeader.instances = AnchorOffset(placed);
  trackHeader.instanceCount = 2;
  waterfalls.count = 1;
  waterfalls.instances[0] = 0;
  // The track has no flight path of its own: the aeroplane hangs where it is placed.
  aeroplane.instance = 1;
  aeroplane.triggered = 1;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  ASSERT_NE(voices[3].sample, nullptr);
  EXPECT_EQ(voices[3].sample, SlotSample(0, 3));
  auto* engine = static_cast<ear::EarMixBuffer*>(voices[3].sample->buffer);
  EXPECT_TRUE(engine->IsPlaying());
  EXPECT_NE(voiceRequests[3].pitch, 0u);
  EXPECT_NE(voiceRequests[3].balance, 0u);
  EXPECT_TRUE(AmbientVoiceHeard());

  aeroplane.instance = 0;  // the flight is over
  for (int i = 0; i < 3; ++i) ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  ASSERT_NE(voices[3].sample, nullptr);
  EXPECT_NE(voices[3].sample->path.find("water.wav"), std::string::npos);
  auto* water = static_cast<ear::EarMixBuffer*>(voices[3].sample->buffer);
  EXPECT_TRUE(water->IsPlaying());
  EXPECT_FALSE(engine->IsPlaying());
  EXPECT_NE(voiceRequests[3].balance, 0u);
  EXPECT_TRUE(AmbientVoiceHeard());

  waterfalls.count = 0;
  ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  EXPECT_FALSE(water->IsPlaying());
  EXPECT_EQ(voiceRequests[3].pitch, 0u);
  EXPECT_FALSE(AmbientVoiceHeard());
  trackHeader = saved;
  session.Abort();
  StopRaceSounds();
  ear::EarSetAudioRunning(false);
  ear::EarSetManualMixing(false);
}

// A race loaded on the pass's connection starts the race music through the
// pass's player at the mixer's music volume: a race draws a random track,
// the closing and credits runs ask for tracks 12 and 13, and nothing starts
// while the music volume is zero.
TEST_F(RaceServicesTest, ALoadedRaceStartsItsMusicAtTheMixersVolume) {
  const char* names[] = {"menu", "race1", "race2", "race3", "race4", "race5"};
  for (int i = 0; i < 6; ++i) {
    test::XmModuleDef def;
    def.channels = static_cast<std::uint16_t>(i + 1);
    def.patterns = {test::EmptyPattern(4, def.channels)};
    const auto bytes = test::WriteXm(def);
    test::WriteFile(dir_ / "music" / (std::string(names[i]) + ".xm"), std::string(bytes.begin(), bytes.end()));
  }
  N64MixerOwner mixer = CreateN64Mixer();
  N64MixerDevice device;
  RaceMusicOwner music = CreateRaceMusic();
  SetRaceMusicDevice(&device);
  const std::int32_t savedSwitch = musicSwitch;
  musicSwitch = 2;
  StartRaceSounds(false, dir_ / "data", PackTreeRoot(dir_.path()));
  SetConvertedModelReader(test::ReadModelLightsFixture);  // no converted models here

  RaceSetup setup;
  setup.mode = kModeArcade;
  setup.track = 0;
  setup.laps = 1;
  setup.musicLevel = 9;
  RaceSession session;
  EXPECT_FALSE(mixer->state.musicPlaying);
  // The session prepares the music and loads the race, which starts it.
  session.Start(setup, PackTreeRoot(dir_.path()) / "music", false);
  EXPECT_GE(music->currentTrack(), 3);
  EXPECT_LE(music->currentTrack(), 10);
  EXPECT_TRUE(mixer->state.musicPlaying);
  EXPECT_EQ(music->currentModule(), 1);  // the first track's module
  ASSERT_NE(mixer->state.musicVolume, 0);
  EXPECT_EQ(music->volume(), mixer->state.musicVolume);

  ASSERT_NE(raceLoadHooks.startMusic, nullptr);
  for (const std::int32_t demoTrack : {12, 13}) {
    raceLoadHooks.startMusic(demoTrack);
    EXPECT_EQ(music->currentTrack(), demoTrack);
  }
  mixer->state.musicVolume = 0;
  raceLoadHooks.startMusic(-1);
  EXPECT_EQ(music->currentTrack(), 13);
  session.Abort();

  StopRaceSounds();
  EXPECT_EQ(raceLoadHooks.startMusic, nullptr);
  musicSwitch = savedSwitch;
  SetRaceMusicDevice(nullptr);
  DestroyRaceMusic(std::move(music));
}

TEST_F(RaceServicesTest, EachRaceStartsTheEngineTexturesAfreshFromIdOne) {
  EngineTextures bridge;
  CreateEngineTextures(bridge);
  StartRaceSounds(false, dir_ / "data", PackTreeRoot(dir_.path()));
  SetConvertedModelReader(test::ReadModelLightsFixture);  // no converted models here
  RaceSetup setup;
  setup.mode = kModeArcade;
  setup.track = 0;
  RaceSession session;
  session.Start(setup, PackEntry(), false);
  const std::size_t first = bridge.textures.size();
  ASSERT_GT(first, 0u);  // the player's gauge and digits
  session.Abort();
  session.Start(setup, PackEntry(), false);
  EXPECT_EQ(bridge.textures.size(), first);
  session.Abort();
  DestroyEngineTextures(bridge);
}

TEST_F(RaceServicesTest, NamedModelsAreReadFromTheirConvertedFiles) {
  std::string model(64, '\0');
  std::memcpy(model.data(), "MDL1", 4);
  test::WriteFile(dir_ / "HaleRally" / "lights.bin", model);
  StartRaceSounds(false, dir_ / "data", PackTreeRoot(dir_.path()));
  // Only the read is looked at here: without a model loader the bytes are
  // not prepared.
  DestroyModelLoader(loader_);
  loader_ = nullptr;
  static std::uint8_t buffer[64];
  EXPECT_EQ(LoadModelByName(buffer, sizeof buffer, "misc\\lights.bin"), buffer);
  EXPECT_EQ(std::memcmp(buffer, "MDL1", 4), 0);
}

TEST_F(RaceServicesTest, ThePauseKeyOfTheShellsRaceInputReachesThePauseMenu) {
  RaceInput input;
  race = RaceGlobals{};
  race.humanPlayers = 1;
  pauseMenu.pauseRequest = 0;
  StartRaceSounds(false, dir_ / "data", PackTreeRoot(dir_.path()));
  input.pauseRequest = 1;
  PollControllers();
  EXPECT_EQ(pauseMenu.pauseRequest, 1);
  EXPECT_EQ(input.pauseRequest, 0u);
  // Once the pass ends the engine no longer reads the shell's input.
  StopRaceSounds();
  pauseMenu.pauseRequest = 0;
  input.pauseRequest = 1;
  PollControllers();
  EXPECT_EQ(pauseMenu.pauseRequest, 0);
}

// A fatal engine error in a race unwinds to whoever runs the engine: the
// process goes on, and the pass's sound engine is still there for the next
// race until the pass stops it.
TEST_F(RaceServicesTest, AFatalEngineErrorUnwindsAndThePassKeepsItsSound) {
  ear::EarSetManualMixing(true);
  ASSERT_TRUE(StartRaceSounds(true, dir_ / "data", PackTreeRoot(dir_.path())));
  try {
    FatalError("The track file cannot be used.\n");
    ADD_FAILURE() << "the engine error did not unwind";
  } catch (const EngineError& error) {
    EXPECT_STREQ(error.what(), "The track file cannot be used.");
  }
  EXPECT_TRUE(EarStarted());
  StopRaceSounds();
  EXPECT_FALSE(EarStarted());
  ear::EarSetManualMixing(false);
}

// The pass's end stops the sound engine and closes its device stream even
// when the sound layer was started more than once: the device thread must
// not outlive what it mixes into.
TEST_F(RaceServicesTest, ThePassEndClosesEarHoweverOftenTheSoundLayerWasStarted) {
  ear::EarSetManualMixing(true);
  ASSERT_TRUE(StartRaceSounds(true, dir_ / "data", PackTreeRoot(dir_.path())));
  ASSERT_TRUE(EarStarted());
  ASSERT_TRUE(StartSound());  // a second start, counted by the sound layer
  ear::EarSetAudioRunning(true);
  StopRaceSounds();
  EXPECT_FALSE(EarStarted());
  EXPECT_FALSE(SoundLayerRunning());
  ear::EarSetAudioRunning(false);
  ear::EarSetManualMixing(false);
}

}  // namespace
}  // namespace brackwind
