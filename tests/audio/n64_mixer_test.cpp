/*
 * Checks the N64 mixer's arithmetic and its SDL stream with exact numbers. A context holds the
 * voices, effect channels, levels and the ring of stereo frames; a device advances through that
 * ring in chunks and hands the frames out. Levels are packed by UpdateMixerLevels, so a changed
 * volume counts only after that call. Some tests call the mixing kernels directly on the ring,
 * others render through the device, and the last group runs a real stream on SDL's dummy or disk
 * driver.
 */
#include <gtest/gtest.h>

#include "audio/n64_mixer.h"

#include <cstdlib>
#include <cstring>
#include <numeric>

#include "audio/audio_links.h"
#include "audio/xm_player.h"
#include "support/temp_dir.h"
#include "support/xm_writer.h"

namespace brackwind {
namespace {

// The reference is bound when the fixture is built, so owner has to be declared first, and context
// must not be used once a test has destroyed the mixer.
struct MixerFixture : ::testing::Test {
  N64MixerOwner owner = CreateN64Mixer();
  N64MixerContext& context = *owner;
};

// Points a voice at bytes of our own, as a note start would.
void PlayBytes(MixerVoice& voice, const std::int8_t* bytes, std::uint32_t size, std::uint64_t step, std::int32_t volume) {
  // The sample plays once, since wrap is 0. The final volume is set directly, which suits tests
  // that call a kernel; rendering a chunk works it out again from baseVolume.
  voice.data = bytes;
  voice.pos = 0;
  voice.fraction = 0;
  voice.limit = size;
  voice.wrap = 0;
  voice.step = step;
  voice.volume = volume;
}

TEST_F(MixerFixture, CreationRegistersDefaultsAndDestructionClearsTheProperty) {
  EXPECT_EQ(GetN64MixerContext(), &context);
  EXPECT_EQ(GetN64MixerState(), &context.state);
  EXPECT_EQ(context.state.voiceCount, 16);
  EXPECT_EQ(context.state.musicVolume, 48);
  EXPECT_EQ(context.state.effectsVolume, 255);
  EXPECT_EQ(context.state.sfxVolume, 255);
  // The table counts semitones from C, so entry 9 is A at 440 Hz.
  EXPECT_FLOAT_EQ(context.state.noteFrequencies[9], 440.0f);
  DestroyN64Mixer(std::move(owner));
  EXPECT_EQ(GetN64MixerContext(), nullptr);
  EXPECT_EQ(GetN64MixerState(), nullptr);
}

// From the lowest byte up, the packed word holds the music level, the fade, the sound switch and
// the effects level. The kernels' volumes depend on this order.
TEST_F(MixerFixture, LevelsPackTheFourVolumeBytes) {
  context.state.musicVolume = 0x11;
  context.state.sfxVolume = 0x33;
  context.state.effectsVolume = 0x44;
  audio_links::audioFadeLevel = 0x22;
  UpdateMixerLevels();
  // The fade is a global outside the mixer context, so it has to be put back for the tests that
  // expect 255.
  audio_links::audioFadeLevel = 255;
  EXPECT_EQ(context.levels, 0x44332211u);
}

TEST_F(MixerFixture, GainIsClampedAndRounded) {
  N64MixerDevice device;
  // Gain is stored in 256ths: 0.999 * 256 is 255.74 and rounds to 256. The ceiling is 2048, a gain
  // of 8, so 9.5 is cut to it, and negative gains become 0.
  const std::pair<float, std::uint32_t> cases[] = {{9.5f, 2048}, {-1.0f, 0}, {1.0f, 256}, {0.999f, 256}, {0.5f, 128}};
  for (auto [value, stored] : cases) {
    device.SetGain(value);
    EXPECT_EQ(device.gain(), stored) << value;
  }
}

// Chunk lengths are rounded down to even and the remainder is carried on. The first is 21998 / 100
// = 219, cut to 218, leaving 198; the next 99 come to 220 each and use the remainder up, so 100
// chunks give exactly 21998 frames.
TEST_F(MixerFixture, ChunksAverageAHundredthOfASecondInEvenFrames) {
  N64MixerDevice device;
  N64MixerLock lock(&context);
  std::vector<std::int16_t> out;
  device.RenderChunk(out);
  EXPECT_EQ(out.size(), 2u * 218);
  // The first chunk renders 1024 frames past what it hands out.
  EXPECT_EQ(context.musicWritePosition, (218 + 1024) * 4);
  for (int i = 0; i < 99; ++i) {
    const std::size_t before = out.size();
    device.RenderChunk(out);
    ASSERT_EQ(out.size() - before, 2u * 220) << i;
  }
  EXPECT_EQ(out.size(), 2u * 21998);
  // The lead is 1024 frames of 4 bytes. Adding the ring size before taking the remainder keeps the
  // difference right when the write position has wrapped and the read position has not.
  EXPECT_EQ((context.musicWritePosition + kRingBytes - device.readPosition()) % kRingBytes, 4096u);
  EXPECT_EQ(device.effectsWritePosition() % kRingBytes, context.musicWritePosition % kRingBytes);
}

TEST_F(MixerFixture, RenderReturnsExactFramesAndKeepsTheSurplusForTheNextRequest) {
  // A looping effect sample gives a signal that a split render must continue.
  static std::vector<std::int8_t> wave(300);
  // Gives an uneven pattern between -100 and 99, in which a lost or repeated frame changes the
  // output.
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::int8_t>((i * 37) % 200 - 100);
  auto run = [&](std::initializer_list<std::size_t> requests) {
    N64MixerDevice device;
    N64MixerLock lock(&context);
    // Both runs share one mixer context, so the channel is started afresh each time and both begin
    // at the first byte.
    StartSoundChannel(context, 0, wave.data(), 300, 300);
    std::vector<std::int16_t> all;
    for (std::size_t frames : requests) {
      auto part = device.Render(frames);
      EXPECT_EQ(part.size(), 2 * frames);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  const auto split = run({1025, 999, 1});
  const auto whole = run({2025});
  EXPECT_EQ(split, whole);
  // Two silent buffers would also be equal, so the result must hold something other than zeros.
  EXPECT_NE(std::count(whole.begin(), whole.end(), 0), static_cast<std::ptrdiff_t>(whole.size()));
}

TEST_F(MixerFixture, SilentLevelsResetTheDeviceAndRestartWithTheLead) {
  N64MixerDevice device;
  N64MixerLock lock(&context);
  // Takes chunks of 218, 220 and 220 frames, 658 in all, so 158 are left over. The silence that
  // follows must discard them too, or old sound would come out at the restart.
  device.Render(500);
  EXPECT_TRUE(device.started());
  // Zero music and sound levels are enough for silence; the effects level stays at 255.
  context.state.musicVolume = 0;
  context.state.sfxVolume = 0;
  UpdateMixerLevels(context);
  const auto silent = device.Render(300);
  EXPECT_EQ(silent, std::vector<std::int16_t>(600, 0));
  EXPECT_FALSE(device.started());
  EXPECT_EQ(device.readPosition(), 0u);
  EXPECT_EQ(context.musicWritePosition, 0u);
  EXPECT_EQ(device.pendingSamples(), 0u);
  context.state.sfxVolume = 255;
  UpdateMixerLevels(context);
  device.Render(1);
  EXPECT_TRUE(device.started());
  // After the reset the first chunk again renders 1024 frames ahead, which is 4096 bytes.
  EXPECT_EQ(device.effectsWritePosition() - device.readPosition(), 4096u);
}

// The position advances before a byte is read, so byte 0 is skipped: the first frame gets 127 *
// 256 = 32512 and the second -128 * 256 = -32768. Voice 0 sounds on the left only, so the right
// stays 0.
TEST_F(MixerFixture, SixVoiceKernelStepsBeforeReadingAndClamps) {
  N64MixerDevice device;
  static const std::int8_t bytes[] = {0x00, 0x7F, static_cast<std::int8_t>(0x80), 0, 0};
  PlayBytes(context.voices[0], bytes, 5, kStepOne, 256);
  MixSixVoices(context, 0, 8);
  EXPECT_EQ(context.state.ring[0], 32512);
  EXPECT_EQ(context.state.ring[2], -32768);
  EXPECT_EQ(context.state.ring[1], 0);

  static const std::int8_t loud[] = {127, 127, 127, 127};
  // Three even voices add up on the left to 3 * 32512 = 97536, which must be held at 32767 and not
  // wrap.
  for (int v : {0, 2, 4}) PlayBytes(context.voices[static_cast<std::size_t>(v)], loud, 4, kStepOne, 256);
  MixSixVoices(context, 0, 4);
  EXPECT_EQ(context.state.ring[0], 32767);
}

// The pair adds voice 6 on the left and voice 7 on the right. On the left 20000 + 100 * 200 is
// held at 32767, and the next frame at -32768; on the right -5 + 100 * 1 gives 95.
TEST_F(MixerFixture, VoicePairAddsToWhatIsThereWithClamping) {
  N64MixerDevice device;
  static const std::int8_t bytes[] = {0, 100, -100};
  PlayBytes(context.voices[6], bytes, 3, kStepOne, 200);
  PlayBytes(context.voices[7], bytes, 3, kStepOne, 1);
  context.state.ring[0] = 20000;
  context.state.ring[1] = -5;
  context.state.ring[2] = -20000;
  AddVoicePair(context, 6, 0, 8);
  EXPECT_EQ(context.state.ring[0], 32767);
  EXPECT_EQ(context.state.ring[1], 95);
  EXPECT_EQ(context.state.ring[2], -32768);
}

// One multiplication serves both channels, so the halves are not independent: 127 * 32 gives 4064
// on each side, but -3 gives -96 on the right and -98 on the left. Nothing is clamped either:
// 32000 + 4064 wraps to -29472.
TEST_F(MixerFixture, EffectsAddPackedLanesWithoutSaturation) {
  N64MixerDevice device;
  struct Case {
    std::int8_t sample;
    std::int16_t before;
    std::int16_t left, right;
  } cases[] = {{127, 0, 4064, 4064}, {-3, 0, -98, -96}, {127, 32000, -29472, -29472}};
  for (const Case& c : cases) {
    std::fill(context.state.ring.begin(), context.state.ring.begin() + 4, c.before);
    static std::int8_t bytes[2];
    // The channel steps before it reads, so the sample under test goes into the second byte.
    bytes[1] = c.sample;
    StartSoundChannel(context, 0, bytes, 2, 0);
    context.effects[0].volume = 0x00200020;
    AddEffectChannels(context, 0, 8);
    EXPECT_EQ(context.state.ring[0], c.left) << int{c.sample};
    EXPECT_EQ(context.state.ring[2], c.left);
    EXPECT_EQ(context.state.ring[1], c.right);
    EXPECT_EQ(context.state.ring[3], c.right);
  }
}

TEST_F(MixerFixture, EffectVolumesScaleEachHalfByTheTwoLevels) {
  N64MixerDevice device;
  N64MixerLock lock(&context);
  context.state.sfxVolume = 128;
  context.state.effectsVolume = 255;
  UpdateMixerLevels(context);
  context.effects[1].baseVolume = 0x00400010;
  std::vector<std::int16_t> out;
  device.RenderChunk(out);
  // Each half is scaled by both levels and loses its low 16 bits. The left, 0x40 * 128 * 255,
  // keeps 31 and the right, 0x10 * 128 * 255, keeps 7, giving 0x001F0007.
  EXPECT_EQ(context.effects[1].volume, ((0x40u * 128 * 255) & ~0xFFFFu) + ((0x10u * 128 * 255) >> 16));
}

TEST_F(MixerFixture, MusicVolumeIsGainTimesBaseTimesFadeTimesMusicLevel) {
  N64MixerDevice device;
  N64MixerLock lock(&context);
  device.SetGain(2.0f);
  context.voices[3].baseVolume = 64;
  std::vector<std::int16_t> out;
  device.RenderChunk(out);
  // A gain of 2 is stored as 512, and the fade and music level are at their defaults. The product
  // 401080320 shifted down by 24 bits gives 23.
  EXPECT_EQ(context.voices[3].volume, (512 * 64 * 255 * 48) >> 24);
}

class MixerStreamTest : public MixerFixture {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
  }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
};

// UpdateMixerLevels repacks the levels, and ApplyPause then brings the stream into line with them.
// An explicit pause or a disabled flag also holds the stream while sounds are audible.
TEST_F(MixerStreamTest, TheStreamRunsOnlyWhileSomethingIsAudible) {
  N64MixerDevice device;
  ASSERT_TRUE(device.OpenMixerDevice());
  EXPECT_FALSE(device.devicePaused());  // effects are audible at creation
  context.state.musicVolume = 0;
  context.state.sfxVolume = 0;
  UpdateMixerLevels();
  EXPECT_TRUE(device.ApplyPause());
  EXPECT_TRUE(device.devicePaused());
  // Music level up but no module playing: still nothing to hear.
  context.state.musicVolume = 30;
  UpdateMixerLevels();
  device.ApplyPause();
  EXPECT_TRUE(device.devicePaused());
  context.state.sfxVolume = 10;
  UpdateMixerLevels();
  device.ApplyPause();
  EXPECT_FALSE(device.devicePaused());
  device.Pause();
  EXPECT_TRUE(device.devicePaused());
  device.Resume();
  EXPECT_FALSE(device.devicePaused());
  device.SetEnabled(true, false);
  EXPECT_TRUE(device.devicePaused());
}

// Through SDL's disk driver: the callback feeds the stream, even voices
// sound left and odd ones right, and the second row's note arrives where the
// tick arithmetic puts it (the device converts to its own rate).
TEST(MixerDiskDevice, TheStreamCarriesTheMix) {
  test::TempDir dir("mixer-disk");
  const auto raw = dir / "out.raw";
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "disk");
  SDL_SetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, raw.c_str());
  SDL_SetHint(SDL_HINT_AUDIO_DISK_TIMESCALE, "0.05");  // twenty times real time
  ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
  test::XmModuleDef def;
  def.channels = 2;
  def.speed = 2;
  test::XmCell note;
  note.note = test::XmNote("C-4");
  note.instrument = 1;
  // The first channel's note is in row 0 and the second channel's in row 2. At speed 2 a row lasts
  // two ticks, so they lie four ticks apart.
  def.patterns = {{{note}, {}, {{}, note}, {}}};
  test::XmSampleDef sample;
  sample.data = test::SquareWave(3000, 40, 90);
  def.instruments = {sample};
  SDL_AudioSpec spec{};
  {
    // The mixer is declared before the device, so the device goes first at the end of the block,
    // and both are gone before SDL's audio is shut down.
    N64MixerOwner owner = CreateN64Mixer();
    owner->state.sfxVolume = 0;  // silent until the module starts
    N64MixerDevice device;
    ASSERT_TRUE(device.OpenMixerDevice());
    EXPECT_TRUE(device.devicePaused());
    // The result converts to false when the module was accepted.
    ASSERT_FALSE(device.PlayModule(test::WriteXm(def)));
    ASSERT_TRUE(device.Resume());
    EXPECT_FALSE(device.devicePaused());
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "disk");
    int frames = 0;
    ASSERT_TRUE(SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(device.stream()), &spec, &frames));
    std::error_code ec;
    for (int i = 0; i < 500 && std::filesystem::file_size(raw, ec) < 200000; ++i) SDL_Delay(10);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  ASSERT_EQ(spec.format, SDL_AUDIO_S16LE);
  ASSERT_EQ(spec.channels, 2);
  const std::string bytes = test::ReadFile(raw);
  ASSERT_GE(bytes.size(), 40000u);
  std::vector<std::int16_t> played(bytes.size() / 2);
  std::memcpy(played.data(), bytes.data(), played.size() * 2);
  auto first = [&](int channel) {
    for (std::size_t f = 0; 2 * f + 1 < played.size(); ++f) {
      // Returns the first frame on that channel louder than 4, or -1 if there is none, so
      // near-silent values do not count as the note.
      if (std::abs(played[2 * f + static_cast<std::size_t>(channel)]) > 4) return static_cast<double>(f);
    }
    return -1.0;
  };
  const double scale = spec.freq / double{kMixerRate};
  // Row 0 sounds from the first frame the ring hands out (218); row 2 comes
  // four ticks later, eight chunks in, 1024 frames ahead of the output.
  std::uint64_t before = 0, remainder = 0;
  // Repeats the mixer's chunk arithmetic: one chunk of 218 frames and seven of 220 make 1758.
  for (int c = 0; c < 8; ++c) {
    const std::uint64_t n = ((remainder + 21998) / 100) & ~std::uint64_t{1};
    remainder = remainder + 21998 - 100 * n;
    before += n;
  }
  // The device plays silence of its own until the stream resumes, so only
  // the distance between the two notes is fixed.
  ASSERT_GE(first(0), 0.0);
  ASSERT_GE(first(1), 0.0);
  // The notes should be 1758 + 1024 - 218 = 2564 mixer frames apart, converted to the device's
  // rate. The tolerance is 16 mixer frames either way.
  EXPECT_NEAR(first(1) - first(0), static_cast<double>(before + 1024 - 218) * scale, 16 * scale);
}

// Having no stream is not an error for pause or resume, but the device still counts as paused
// after a resume.
TEST_F(MixerFixture, WithoutAStreamPauseChangesReportSuccess) {
  N64MixerDevice device;
  EXPECT_TRUE(device.Pause());
  EXPECT_TRUE(device.Resume());
  EXPECT_TRUE(device.devicePaused());
}

}  // namespace
}  // namespace brackwind
