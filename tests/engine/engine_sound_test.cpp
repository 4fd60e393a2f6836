// The engine's sound layer and vehicle sounds against a recording backend.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/camera_vehicle.h"
#include "engine/engine_sound.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/vehicle_sound.h"
#include "engine/world_view.h"

namespace brackwind {
namespace {

struct FakeBuffer {
  std::string path;
  bool playing = false;
  bool looping = false;
  int plays = 0;
  std::uint32_t frequency = 0;
  std::int32_t pan = 0;
  std::int32_t volume = 0;
  std::uint32_t position = 0;
  bool released = false;
};

struct Recorder {
  std::vector<FakeBuffer*> buffers;
  std::vector<std::string> reads;
  std::vector<std::string> events;
  std::uint8_t effects = 255;
  std::uint8_t music = 48;
  bool earUp = false;
  int starts = 0;
  std::string nextPath;
} rec;

EngineSoundBackend MakeBackend() {
  EngineSoundBackend b{};
  b.createBuffer = [](const EngineSoundFormat&, std::uint32_t) -> void* {
    auto* f = new FakeBuffer();
    f->path = rec.nextPath;
    rec.buffers.push_back(f);
    return f;
  };
  b.write = [](void*, std::int32_t, const void*, std::int32_t) {};
  b.play = [](void* p, bool loop) {
    auto* f = static_cast<FakeBuffer*>(p);
    f->playing = true;
    f->looping = loop;
    ++f->plays;
    rec.events.push_back("play " + f->path);
  };
  b.stop = [](void* p) {
    static_cast<FakeBuffer*>(p)->playing = false;
    rec.events.push_back("stop " + static_cast<FakeBuffer*>(p)->path);
  };
  b.isPlaying = [](void* p) { return static_cast<FakeBuffer*>(p)->playing; };
  b.setFrequency = [](void* p, std::uint32_t r) { static_cast<FakeBuffer*>(p)->frequency = r; };
  b.setPan = [](void* p, std::int32_t v) { static_cast<FakeBuffer*>(p)->pan = v; };
  b.setVolume = [](void* p, std::int32_t v) { static_cast<FakeBuffer*>(p)->volume = v; };
  b.setPosition = [](void* p, std::uint32_t v) {
    static_cast<FakeBuffer*>(p)->position = v;
    return true;
  };
  b.release = [](void* p) {
    static_cast<FakeBuffer*>(p)->released = true;
    rec.events.push_back("release");
  };
  b.startEar = [] {
    ++rec.starts;
    rec.earUp = true;
    return true;
  };
  b.earStarted = [] { return rec.earUp; };
  b.stopEar = [] {
    rec.earUp = false;
    rec.events.push_back("stop ear");
  };
  b.readEngineSound = [](const char* path, int, std::vector<std::uint8_t>* data, EngineSoundFormat* format) {
    rec.reads.push_back(path);
    rec.nextPath = path;
    data->assign(100, 0);
    format->samplesPerSecond = std::string(path).find("r.wav") != std::string::npos ? 22050 : 11025;
    return std::string(path).find("missing") == std::string::npos;
  };
  b.effectsVolumeByte = [] { return rec.effects; };
  b.setEffectsVolumeByte = [](std::uint8_t v) { rec.effects = v; };
  b.setMusicVolume = [](std::uint8_t v) { rec.music = v; };
  return b;
}

class EngineSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = Recorder{};
    backend_ = MakeBackend();
    SetEngineSoundBackend(&backend_);
    race = RaceGlobals{};
    race.vehicleCount = 2;
    cameraState = CameraState{};
    for (int i = 0; i < kMaxVehicles; ++i) {
      std::memset(static_cast<void*>(&vehicles[i]), 0, sizeof(Vehicle));
      vehicles[i].vehicleIndex = i;
      vehicles[i].carNumber = i;
      vehicles[i].driverRoutine = [](Vehicle&) {};
      vehicles[i].doppler = 1.0f;
      float* m = vehicles[i].cameras[0].matrix;
      m[0] = 1;   // forward x
      m[5] = 1;   // left y
      m[10] = 1;  // up z
    }
    ASSERT_TRUE(StartSound());
  }
  void TearDown() override {
    while (SoundLayerRunning()) ShutdownSound();
    for (FakeBuffer* f : rec.buffers) delete f;
    SetEngineSoundBackend(nullptr);
  }
  static FakeBuffer* Fake(int row, int column) {
    EngineSample* s = SlotSample(row, column);
    return s == nullptr ? nullptr : static_cast<FakeBuffer*>(s->buffer);
  }
  EngineSoundBackend backend_;
};

TEST_F(EngineSoundTest, BalancesAndLevels) {
  struct Row {
    std::uint32_t balance;
    int volume, pan;
  };
  for (const Row& r : {Row{0x00200020u, 400, 400}, Row{0x00200000u, 400, 0}, Row{0, 0, 400}, Row{0x00100020u, 400, 600},
                       Row{0x00400000u, 400, 0}}) {
    int volume = -1, pan = -1;
    BalanceLevels(r.balance, &volume, &pan);
    EXPECT_EQ(volume, r.volume) << std::hex << r.balance;
    EXPECT_EQ(pan, r.pan) << std::hex << r.balance;
  }
  StartRaceAudio();
  StartVoiceCentred(3, 13, false);  // row 13 ("beep.wav") lives in column 3
  FakeBuffer* beep = Fake(13, 3);
  ASSERT_NE(beep, nullptr);
  EXPECT_EQ(beep->volume, (255 * 400 / 255) * 10 - 4000);
  EXPECT_EQ(beep->pan, 0);
  rec.effects = 0;
  StartVoiceCentred(3, 13, false);
  EXPECT_EQ(beep->volume, -10000);
}

TEST_F(EngineSoundTest, LoadsTheRaceSetAndPitchesVoices) {
  StartRaceAudio();
  int dirt = 0;
  for (const std::string& r : rec.reads) dirt += r == "sfx/rn_dirt.wav";
  EXPECT_EQ(dirt, 2);
  EXPECT_EQ(rec.reads.front(), "sfx/ce.wav");
  EXPECT_NE(Fake(0, 2), nullptr);  // vehicle 1's engine sound in column 2
  EXPECT_EQ(Fake(0, 4), nullptr);
  // A 22050 Hz sound on a row whose base rate is 11025 plays at ratio 2.
  StartVoiceCentred(0, 25, true);
  EXPECT_EQ(voiceRequests[0].pitch, std::uint64_t{2} << 32);
}

TEST_F(EngineSoundTest, StartsCountAndTheLastShutdownReleasesBeforeEarStops) {
  StartRaceAudio();
  ASSERT_TRUE(StartSound());
  EXPECT_EQ(rec.starts, 1);
  EXPECT_NE(voices[0].sample, nullptr);
  ShutdownSound();
  EXPECT_TRUE(SoundLayerRunning());
  EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "release"), 0);
  ShutdownSound();
  EXPECT_FALSE(SoundLayerRunning());
  ASSERT_FALSE(rec.events.empty());
  EXPECT_EQ(rec.events.back(), "stop ear");
  for (FakeBuffer* f : rec.buffers) EXPECT_TRUE(f->released);
  EXPECT_EQ(voices[0].sample, nullptr);
}

TEST_F(EngineSoundTest, EnginePitchAtRestAndATeleportedVehicleKeepsItsSound) {
  StartRaceAudio();
  Vehicle& v = vehicles[0];
  v.engineRpm = 5600.0f;
  v.chassis.state.position[0] = 40.0f;
  std::memcpy(v.previousPosition, v.chassis.state.position, sizeof v.previousPosition);
  UpdateVehicleSounds(v);
  EXPECT_EQ(voiceRequests[0].pitch, std::uint64_t{4} << 32);  // 5600 / 1400
  const std::uint32_t balance = voiceRequests[0].balance;
  EXPECT_EQ(balance >> 16, balance & 0xFFFFu);  // straight ahead: both sides alike
  EXPECT_EQ(balance & 0xFFFFu, static_cast<std::uint32_t>(1024 / 40 * 0.8f));  // centre gains are 0.8
  v.teleported = 1;
  v.engineRpm = 2800.0f;
  UpdateVehicleSounds(v);
  EXPECT_EQ(voiceRequests[0].pitch, std::uint64_t{4} << 32);
  EXPECT_EQ(voiceRequests[0].balance, balance);
}

TEST_F(EngineSoundTest, SurfaceSoundsBySurfaceAndWeather) {
  StartRaceAudio();
  Vehicle& v = vehicles[0];
  v.wheels[kWheelFrontRight].contactCount = 1;
  voiceRequests[1].pitch = 1;  // the surface voice is sounding
  race.weather = 3;
  v.chassis.skidFlag = 128;
  v.wheels[kWheelFrontRight].surface = 1;
  UpdateSurfaceSound(v, 0, 0, v.cameras[0]);
  EXPECT_EQ(v.surfaceSound, 7);
  EXPECT_EQ(v.surfaceVolume, 64 * 1 / 12);  // half of 128, one skid step
  v.surfaceSound = 0;
  v.surfaceVolume = 0;
  v.skidCount = 0;
  v.wheels[kWheelFrontRight].surface = 4;
  UpdateSurfaceSound(v, 0, 0, v.cameras[0]);
  EXPECT_EQ(v.surfaceVolume, 0);
  // A Doppler factor above 20000/11000 silences the surface voice's pitch.
  v.surfaceSound = 7;
  v.doppler = 2.0f;
  v.chassis.state.position[0] = 10.0f;
  v.previousPosition[0] = 15.8f;  // closing on the listener at half the speed of sound
  race.weather = 0;
  v.wheels[kWheelFrontRight].surface = 0;
  UpdateVehicleSounds(v);
  EXPECT_GT(v.doppler, 20000.0f / 11000.0f);
  EXPECT_EQ(voiceRequests[1].pitch, 0u);
}

TEST_F(EngineSoundTest, ImpactsTauntsAndTheHorn) {
  StartRaceAudio();
  static int jolts = 0;
  jolts = 0;
  SetVehicleJolts(VehicleJolts{[] { ++jolts; }, [] { ++jolts; }});
  Vehicle& v = vehicles[1];
  v.chassis.carContactSound = 200;
  v.chassis.impactSound = 250;
  rec.events.clear();
  PlayVehicleEvents(v, vehicles[0].cameras[0]);
  EXPECT_EQ(jolts, 4);
  EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "play sfx/hit-another-car2.wav"), 1);
  EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "play sfx/big-impact1.wav"), 1);
  EXPECT_EQ(v.chassis.carContactSound, 0);

  FakeBuffer* horn = Fake(24, 2);
  ASSERT_NE(horn, nullptr);
  for (int step = 0; step < 3; ++step) {
    v.controlEvents[4] = 128;
    PlayVehicleEvents(v, vehicles[0].cameras[0]);
  }
  EXPECT_EQ(horn->plays, 1);
  EXPECT_TRUE(horn->playing);
  EXPECT_EQ(horn->frequency, 22050u);
  PlayVehicleEvents(v, vehicles[0].cameras[0]);
  EXPECT_FALSE(horn->playing);
  SetVehicleJolts(VehicleJolts{});
}

TEST_F(EngineSoundTest, AStoppedVoiceDropsItsPitchSoTheSurfaceSoundStartsAgain) {
  StartRaceAudio();
  Vehicle& v = vehicles[0];
  v.wheels[kWheelFrontRight].contactCount = 1;
  v.chassis.skidFlag = 128;
  v.wheels[kWheelFrontRight].surface = 1;
  v.chassis.state.position[0] = 10.0f;
  std::memcpy(v.previousPosition, v.chassis.state.position, sizeof v.previousPosition);
  UpdateVehicleSounds(v);
  UpdateVoices();
  ASSERT_NE(voiceRequests[1].pitch, 0u);
  FakeBuffer* surface = static_cast<FakeBuffer*>(voices[1].sample->buffer);
  const int plays = surface->plays;
  UpdateVoices();
  EXPECT_NE(voiceRequests[1].pitch, 0u);  // still sounding: kept
  // The one-shot skid ends: its pitch request goes to 0, which the surface
  // sound reads as "not sounding" and starts the sound again.
  surface->playing = false;
  UpdateVoices();
  EXPECT_EQ(voiceRequests[1].pitch, 0u);
  EXPECT_EQ(voices[1].applied.pitch, 0u);
  v.surfaceSound = 0;
  UpdateVehicleSounds(v);
  EXPECT_GT(surface->plays, plays);
}

// Steps of the race that touch voice 3: the ambient source (a waterfall,
// row 15, "water.wav") and the voices' update after it.
TEST_F(EngineSoundTest, TheAmbientSourcePlaysOnItsVoiceAfterTheStartBeeps) {
  StartRaceAudio();
  ResetAmbientSound();
  viewCount = 1;
  views[0].vehicle = 0;
  vehicleCameras[0] = VehicleCameraState{};
  const ViewCamera& listener = vehicles[0].cameras[0];
  float at[3] = {40.0f, 0.0f, 0.0f};
  const auto step = [&](std::int32_t instance) {
    BeginAmbientSelection();
    if (instance >= 0) ConsiderAmbientSource(instance, 15, 384, 11000.0f, at, listener);
    UpdateAmbientSound();
    UpdateVoices();
  };
  const auto half = [](std::uint32_t balance) { return (balance >> 1) & 0x7FFF7FFFu; };
  // 1024 / 40 = 25, times 384 / 256 = 37, at the centre's gain 0.8: 29.
  constexpr std::uint32_t kAt40 = (29u << 16) | 29u;
  step(7);  // a new source is measured for a step before it sounds
  EXPECT_EQ(voices[3].sample, nullptr);
  step(7);
  ASSERT_NE(voices[3].sample, nullptr);
  FakeBuffer* water = static_cast<FakeBuffer*>(voices[3].sample->buffer);
  EXPECT_EQ(water->path, "sfx/water.wav");
  EXPECT_TRUE(water->playing);
  EXPECT_EQ(voiceRequests[3].pitch, std::uint64_t{1} << 32);  // 11000 Hz, no Doppler shift
  EXPECT_EQ(voiceRequests[3].balance, half(kAt40));            // it comes in at half its level
  step(7);
  EXPECT_EQ(voiceRequests[3].balance, kAt40);
  // A camera switched this step holds rate and level, however the source moved.
  vehicleCameras[0].mode = 1;
  at[0] = 20.0f;
  step(7);
  EXPECT_EQ(voiceRequests[3].balance, kAt40);
  EXPECT_EQ(voiceRequests[3].pitch, std::uint64_t{1} << 32);
  vehicleCameras[0].mode = 0;
  step(7);  // within 32 units: 32 x 384 / 256 = 48, x 0.8 = 38; the held move leaves no Doppler shift
  EXPECT_EQ(voiceRequests[3].balance, (38u << 16) | 38u);
  EXPECT_EQ(voiceRequests[3].pitch, std::uint64_t{1} << 32);
  at[0] = 40.0f;
  step(7);
  // A start beep takes the voice; the source waits until it has sounded.
  PlayStartBeep();
  FakeBuffer* beep = static_cast<FakeBuffer*>(voices[3].sample->buffer);
  ASSERT_EQ(beep->path, "sfx/beep.wav");
  EXPECT_FALSE(water->playing);
  step(7);
  EXPECT_EQ(voices[3].sample->buffer, beep);
  beep->playing = false;
  for (int i = 0; i < 3; ++i) step(7);  // the voices' update sees the beep end; the source starts afresh
  EXPECT_EQ(voices[3].sample->buffer, water);
  EXPECT_TRUE(water->playing);
  EXPECT_EQ(lastEffectRow, -1);
  step(7);
  ASSERT_EQ(voiceRequests[3].balance, kAt40);
  // Another source: the old one fades for a step before the new one starts.
  step(9);
  EXPECT_EQ(voiceRequests[3].balance, half(kAt40));
  // No source in reach: the voice goes quiet.
  step(-1);
  EXPECT_EQ(voiceRequests[3].pitch, 0u);
  EXPECT_EQ(voiceRequests[3].balance, 0u);
  EXPECT_FALSE(water->playing);
}

TEST_F(EngineSoundTest, LevelsStayInRangeAndVoicesStayInTheTable) {
  for (int i = 0; i < 20; ++i) EffectsLevelUp();
  EXPECT_EQ(race.effectsLevel, 9);
  EXPECT_EQ(rec.effects, 255);
  for (int i = 0; i < 20; ++i) MusicLevelDown();
  EXPECT_EQ(race.musicLevel, 0);
  EXPECT_EQ(rec.music, 0);
  // Vehicles 7 and 8: the first has an engine voice but no surface voice
  // (voice 15 does not exist), the second neither; nothing is written past
  // the voice table.
  const VoiceRequest before = voiceRequests[14];
  vehicles[8].engineRpm = 3000.0f;
  UpdateVehicleSounds(vehicles[8]);
  EXPECT_EQ(voiceRequests[14].pitch, before.pitch);
  vehicles[7].engineRpm = 2800.0f;
  UpdateVehicleSounds(vehicles[7]);
  EXPECT_EQ(voiceRequests[14].pitch, std::uint64_t{2} << 32);
}

}  // namespace
}  // namespace brackwind
