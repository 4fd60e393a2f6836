// The race engine's sounds through the EAR engine: the race set read from the
// sound-effect files, an engine voice re-pitched and balanced by the vehicle
// code, and the release of every sample before EAR stops.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "race/ear_bridge.h"
#include "audio/ear_engine.h"
#include "audio/ear_mix_buffer.h"
#include "engine/camera_vehicle.h"
#include "engine/engine_sound.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/vehicle_sound.h"
#include "support/temp_dir.h"
#include "support/engine_root.h"

namespace brackwind {
namespace {

// Feeds WAV files built in memory through the race engine's sound layer and checks what reaches
// the mixer's buffers. The test writes four short files, starts the layer on the EAR backend,
// loads the race set and lets one vehicle drive voice 0, then mixes by hand and shuts down.
// Backend, race, camera and vehicles are globals, so they are set up before the layer starts. The
// backend is chosen before StartSound and unset only after ShutdownSound.
void EarPut16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void EarPut32(std::string& s, std::uint32_t v) {
  EarPut16(s, static_cast<std::uint16_t>(v));
  EarPut16(s, static_cast<std::uint16_t>(v >> 16));
}
// Builds a mono RIFF file. Each chunk is finished before its size field is written, so the length
// is known by then. The RIFF size counts from "WAVE" on: 2000 frames of 16 bits give 36 + 4000 =
// 4036.
std::string Wave(std::uint16_t tag, std::uint16_t bits, std::uint32_t rate, std::uint32_t frames) {
  std::string fmt, data(frames * bits / 8, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  // Format tag 3 holds 32-bit floats, where the byte ramp above could read as huge or invalid
  // numbers, so a quiet sine replaces it.
  if (tag == 3) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      const float v = 0.25f * std::sin(static_cast<float>(i) * 0.1f);
      std::memcpy(&data[i * 4], &v, 4);
    }
  }
  EarPut16(fmt, tag);
  EarPut16(fmt, 1);
  EarPut32(fmt, rate);
  EarPut32(fmt, rate * bits / 8);
  EarPut16(fmt, static_cast<std::uint16_t>(bits / 8));
  EarPut16(fmt, bits);
  std::string body = "WAVEfmt ";
  EarPut32(body, static_cast<std::uint32_t>(fmt.size()));
  body += fmt + "data";
  EarPut32(body, static_cast<std::uint32_t>(data.size()));
  body += data;
  std::string out = "RIFF";
  EarPut32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

TEST(EarBridge, EngineVoicesReachEarBuffers) {
  test::TempDir dir("ear-bridge");
  test::WriteFile(dir / "sfx" / "ce.wav", Wave(1, 16, 11025, 2000));
  test::WriteFile(dir / "sfx" / "ceh.wav", Wave(1, 8, 22050, 1000));
  test::WriteFile(dir / "sfx" / "cer.wav", Wave(3, 32, 11025, 1000));  // float: converted to 16-bit
  test::WriteFile(dir / "sfx" / "beep.wav", Wave(1, 8, 11000, 500));
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const test::EngineRootAt root(dir.path());

  ear::EarSetManualMixing(true);
  SetEngineSoundBackend(&EarEngineSoundBackend());
  race = RaceGlobals{};
  race.vehicleCount = 1;
  cameraState = CameraState{};
  std::memset(static_cast<void*>(&vehicles[0]), 0, sizeof(Vehicle));
  Vehicle& v = vehicles[0];
  v.driverRoutine = [](Vehicle&) {};
  // Ones on the diagonal and a zero translation leave this camera unrotated at the origin, so the
  // vehicle's 40 on the first axis is also its distance.
  v.cameras[0].matrix[0] = v.cameras[0].matrix[5] = v.cameras[0].matrix[10] = 1.0f;
  v.chassis.state.position[0] = 40.0f;
  std::memcpy(v.previousPosition, v.chassis.state.position, sizeof v.previousPosition);

  ASSERT_TRUE(StartSound());
  ASSERT_TRUE(EarStarted());
  ear::EarSetAudioRunning(true);
  StartRaceAudio();  // most effect files are missing: their slots stay empty
  ASSERT_NE(SlotSample(0, 0), nullptr);
  ASSERT_NE(SlotSample(25, 0), nullptr);
  EXPECT_EQ(SlotSample(25, 0)->format.bitsPerSample, 16);
  EXPECT_EQ(SlotSample(1, 1), nullptr);
  EXPECT_NE(SlotSample(13, 3), nullptr);
  // A sound at a rate no buffer plays is refused where it is read.
  test::WriteFile(dir / "sfx" / "fast.wav", Wave(1, 16, 2000000000u, 100));
  test::WriteFile(dir / "sfx" / "slow.wav", Wave(1, 16, 99, 100));
  for (const char* name : {"sfx/fast.wav", "sfx/slow.wav"}) {
    std::vector<std::uint8_t> bytes;
    EngineSoundFormat format{};
    EXPECT_EQ(ReadEngineSound(name, 30, &bytes, &format), 1) << name;
  }
  std::vector<std::uint8_t> beep;
  EngineSoundFormat beepFormat{};
  EXPECT_EQ(ReadEngineSound("sfx/beep.wav", 30, &beep, &beepFormat), 0);
  EXPECT_EQ(beepFormat.samplesPerSecond, 11000u);

  v.engineRpm = 5600.0f;
  UpdateVehicleSounds(v);
  UpdateVoices();
  // The sample's buffer is an untyped pointer; this cast holds only while the EAR backend made it.
  auto* buffer = static_cast<ear::EarMixBuffer*>(voices[0].sample->buffer);
  EXPECT_EQ(buffer->Frequency(), 4u * 11025u);
  // 40 units straight ahead: 1024 / 40 = 25, times the centre gain 0.8 on
  // both sides: balance 20/20, volume 250 of 400 at full effects.
  EXPECT_EQ(buffer->Volume(), (255 * 250 / 255) * 10 - 4000);
  EXPECT_EQ(buffer->Pan(), 0);
  EXPECT_TRUE(buffer->IsPlaying());
  std::vector<std::int16_t> out(2 * 2205);
  ear::EarMixManually(out.data(), 2205);
  // The vector starts as zeros, so a single other value shows that the mixer wrote sound.
  EXPECT_NE(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));

  ShutdownSound();
  EXPECT_FALSE(EarStarted());
  EXPECT_FALSE(ear::EarIsStarted());
  // A count of zero shows that no sample kept its buffer through the shutdown.
  EXPECT_EQ(ear::EarMixBufferCount(), 0u);
  SetEngineSoundBackend(nullptr);
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace brackwind
