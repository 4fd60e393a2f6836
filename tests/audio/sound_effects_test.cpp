/*
 * Checks sound effect lookup, loudness matching and mixer sound loading against small WAV files
 * written into a temporary directory. The fixture builds a PC directory and a pack directory,
 * makes the PC one the working directory and puts two PC sounds in it. A test then adds pack
 * sounds, creates a set and asks for a sound by name and number. The lookup is not handed the set,
 * so the set works through shared state, and each test keeps it in a local while it looks sounds
 * up.
 */
#include <gtest/gtest.h>

#include "audio/sound_effects.h"

#include <cmath>
#include <cstring>

#include "support/temp_dir.h"
#include "support/pack_entry_at.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// Appends the low bytes of the value, lowest first, as WAV stores them. A negative sample keeps
// its two's complement bits through the unsigned cast: -8000 in two bytes becomes C0 E0.
void Put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A PCM WAV file of 8-bit unsigned or 16-bit signed samples.
void WriteWav(const fs::path& path, int bits, int channels, int rate, const std::vector<int>& samples) {
  std::string data;
  for (int s : samples) Put(data, static_cast<std::uint32_t>(s), bits / 8);
  std::string out = "RIFF";
  // The RIFF size does not count its own 8-byte start: 4 bytes for "WAVE", 24 for the format chunk
  // and 8 for the data chunk's header make 36.
  Put(out, static_cast<std::uint32_t>(36 + data.size()), 4);
  out += "WAVEfmt ";
  Put(out, 16, 4);
  Put(out, 1, 2);
  Put(out, static_cast<std::uint32_t>(channels), 2);
  Put(out, static_cast<std::uint32_t>(rate), 4);
  Put(out, static_cast<std::uint32_t>(rate * channels * bits / 8), 4);
  Put(out, static_cast<std::uint32_t>(channels * bits / 8), 2);
  Put(out, static_cast<std::uint32_t>(bits), 2);
  out += "data";
  Put(out, static_cast<std::uint32_t>(data.size()), 4);
  test::WriteFile(path, out + data);
}

// The value changes sides every 8 entries and starts below the centre, so entry 0 is centre -
// amplitude. In stereo data a run is 4 frames with equal left and right values, so averaging the
// channels keeps the amplitude.
std::vector<int> Square(std::size_t n, int amplitude, int centre = 0) {
  std::vector<int> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = centre + ((i / 8) % 2 ? amplitude : -amplitude);
  return v;
}

struct Handed {
  bool ok = false;
  SDL_AudioSpec spec{};
  std::vector<std::uint8_t> bytes;
};

Handed Find(const std::string& name, int number) {
  Handed h;
  std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  // The root is the working directory, so this depends on SetUp having moved there.
  h.ok = FindSoundEffect(PackTreeRoot(fs::current_path()) / name, number, &h.spec, &data, &length);
  if (h.ok) {
    // The bytes are copied out first because the buffer is released on the next line; after a
    // failed lookup there is nothing to copy or free.
    h.bytes.assign(data, data + length);
    SDL_free(data);
  }
  return h;
}

std::vector<std::int16_t> As16(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> v(bytes.size() / 2);
  std::memcpy(v.data(), bytes.data(), v.size() * 2);
  return v;
}

class SoundEffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pcDir = dir / "pc";
    packDir = dir / "pack";
    sounds = packDir / "n64" / "base" / "sounds";
    fs::create_directories(pcDir);
    fs::create_directories(sounds);
    previous = fs::current_path();
    // The old directory must be saved before this move, or TearDown could not return to it. The
    // working directory belongs to the whole process, so it would otherwise leak into later tests.
    fs::current_path(pcDir);  // PC sound names are relative to the game's directory
    WriteWav(pcDir / "skid.wav", 16, 1, 22050, Square(400, 8000));
    WriteWav(pcDir / "bump.wav", 8, 1, 11025, Square(300, 60, 128));
  }
  void TearDown() override { fs::current_path(previous); }

  test::TempDir dir{"sfx"};
  fs::path pcDir, packDir, sounds, previous;
};

TEST_F(SoundEffectsTest, N64SoundsAreMatchedToThePcSoundAndCached) {
  // Amplitude 100 of 128 is about 25600 on the 16-bit scale, so the RMS of 8000 expected below can
  // only come from matching the PC sound's loudness.
  WriteWav(sounds / "skid-surface-2.wav", 8, 2, 11025, Square(600, 100, 128));
  auto set = CreateSoundEffectSet(PackTreeRoot(packDir), true, true);
  EXPECT_TRUE(set->directory.IsFolder());
  const Handed first = Find("skid.wav", 4);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.spec.format, SDL_AUDIO_S16LE);
  EXPECT_EQ(first.spec.channels, 1);
  EXPECT_EQ(first.spec.freq, 22050);
  ASSERT_EQ(set->cache.count("skid.wav#4"), 1u);
  // Not the PC sound (400 frames): 300 stereo frames at 11025 Hz made 22050 Hz mono.
  EXPECT_NEAR(static_cast<double>(first.bytes.size()) / 2, 600.0, 8.0);
  double sum = 0;
  for (std::int16_t s : As16(first.bytes)) sum += static_cast<double>(s) * s;
  EXPECT_NEAR(std::sqrt(sum / static_cast<double>(first.bytes.size() / 2)), 8000.0, 400.0);

  // With both files gone, a successful lookup proves that the cache answered.
  fs::remove(pcDir / "skid.wav");
  fs::remove(sounds / "skid-surface-2.wav");
  const Handed again = Find("skid.wav", 4);
  ASSERT_TRUE(again.ok);  // from the cache, without any file
  EXPECT_EQ(again.bytes, first.bytes);
  EXPECT_FALSE(Find("skid.wav", 5).ok);  // a separate entry, and the PC sound is gone
  EXPECT_EQ(set->cache.count("skid.wav#5"), 0u);
}

// Files named in another case than the engine asks for them, either way
// round, are found: the cartridge's sound and a race's own sound (which
// would otherwise play as silence or as the other sound).
TEST_F(SoundEffectsTest, FilesAreFoundWithoutRegardToCase) {
  WriteWav(sounds / "Skid-Surface-2.WAV", 16, 1, 22050, Square(500, 3000));
  auto set = CreateSoundEffectSet(PackTreeRoot(packDir), true, true);
  const Handed h = Find("skid.wav", 4);
  ASSERT_TRUE(h.ok);
  const auto samples = As16(h.bytes);
  // The cartridge's sound (500 frames, not the PC sound's 400), brought up
  // to the PC sound's loudness (8000) from 3000.
  EXPECT_EQ(samples.size(), 500u);
  // Entry 20 lies in the third run of 8, away from an edge. The gain is 8000 / 3000, which stays
  // below the 16-bit peak.
  EXPECT_NEAR(std::abs(samples[20]), 8000, 40);
  EXPECT_TRUE(LoadSoundFile(test::EntryAt(pcDir / "SKID.wav")).has_value());
  WriteWav(pcDir / "sfx" / "CEH.WAV", 16, 1, 22050, Square(300, 5000));
  const Handed race = Find("sfx/ceh.wav", 30);  // past the cartridge's numbers: the file itself
  ASSERT_TRUE(race.ok);
  const std::vector<int> square = Square(300, 5000);
  EXPECT_EQ(As16(race.bytes), std::vector<std::int16_t>(square.begin(), square.end()));
}

// The fallback keeps the PC file's own 8-bit format and is cached under the number like a pack
// sound.
TEST_F(SoundEffectsTest, MissingN64SoundFallsBackToThePcSoundWithAWarning) {
  auto set = CreateSoundEffectSet(PackTreeRoot(packDir), true, true);
  const Handed h = Find("bump.wav", 2);
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.spec.format, SDL_AUDIO_U8);
  EXPECT_EQ(h.bytes.size(), 300u);
  EXPECT_EQ(h.bytes[0], 128 - 60);
  EXPECT_EQ(set->cache.count("bump.wav#2"), 1u);
}

TEST_F(SoundEffectsTest, NumbersWithoutN64SoundAreSilentAndThoseBeyondArePcSounds) {
  auto set = CreateSoundEffectSet(PackTreeRoot(packDir), true, true);
  const Handed silent = Find("bump.wav", 21);
  ASSERT_TRUE(silent.ok);
  // Silence in unsigned 8-bit audio is 128, not 0; the length stays that of the PC sound.
  EXPECT_EQ(silent.bytes, std::vector<std::uint8_t>(300, 128));
  const Handed pc = Find("skid.wav", 30);
  ASSERT_TRUE(pc.ok);
  EXPECT_EQ(As16(pc.bytes)[0], -8000);
  EXPECT_EQ(set->cache.size(), 1u);  // only number 21 was cached
  // A missing PC file fails on both sides of the number range, and neither failure leaves a cache
  // entry.
  EXPECT_FALSE(Find("none.wav", 30).ok);
  EXPECT_FALSE(Find("none.wav", 3).ok);
  EXPECT_EQ(set->cache.size(), 1u);
}

TEST_F(SoundEffectsTest, DisabledEffectsHandOutSilenceOfTheSameLength) {
  for (bool n64 : {false, true}) {
    auto set = CreateSoundEffectSet(PackTreeRoot(packDir), n64, false);
    const Handed u8 = Find("bump.wav", 30);
    EXPECT_EQ(u8.bytes, std::vector<std::uint8_t>(300, 128));
    const Handed s16 = Find("skid.wav", 7);
    // 400 samples of 16 bits give 800 bytes, and here silence is 0.
    EXPECT_EQ(s16.bytes, std::vector<std::uint8_t>(800, 0));
  }
}

TEST_F(SoundEffectsTest, WithoutASetThePcSoundIsHandedOut) {
  ASSERT_EQ(GetSoundEffectSet(), nullptr);
  const Handed h = Find("skid.wav", 4);
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.bytes.size(), 800u);
}

LoadedSound FloatSound(const std::vector<float>& values) {
  LoadedSound s{SDL_AUDIO_F32LE, 1, 10000, std::vector<std::uint8_t>(values.size() * 4)};
  std::memcpy(s.bytes.data(), values.data(), s.bytes.size());
  return s;
}

// Case one halves an RMS of 0.5 to 0.25. In case two the RMS values 0.35 and 0.7 ask for a gain of
// 2, but that would lift the peak to 1.4, so the gain stops at 1.4 with a peak of 0.98. Case three
// has a silent sound, which must stay zero instead of dividing by an RMS of 0.
TEST(MatchLoudness, TakesThePcRmsWithoutPassingThePeakLimit) {
  struct Case {
    std::vector<float> n64, pc;
    float gain;
  } cases[] = {
      {{0.5f, -0.5f, 0.5f, -0.5f}, {0.25f, -0.25f, 0.25f, -0.25f}, 0.5f},
      {{0.7f, -0.7f, 0, 0, 0, 0, 0, 0}, {0.7f, -0.7f, 0.7f, -0.7f}, 1.4f},
      {{0, 0, 0, 0}, {0.5f, -0.5f, 0.5f, -0.5f}, 0.0f},
  };
  const SDL_AudioSpec target{SDL_AUDIO_F32LE, 1, 10000};
  for (const Case& c : cases) {
    LoadedSound n64 = FloatSound(c.n64);
    ASSERT_TRUE(MatchLoudness(n64, FloatSound(c.pc), target));
    std::vector<float> out(n64.bytes.size() / 4);
    std::memcpy(out.data(), n64.bytes.data(), n64.bytes.size());
    ASSERT_EQ(out.size(), c.n64.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.n64[i] * c.gain) << i;
  }
}

TEST_F(SoundEffectsTest, MixerSamplesBecomeUnsigned8BitMonoAtHalfTheMixerRate) {
  // 4410 values are 2205 stereo frames, a tenth of a second, which become about 1100 bytes at
  // 10999 Hz.
  WriteWav(pcDir / "select.wav", 16, 2, 22050, Square(2 * 2205, 10000));
  SDL_AudioSpec spec{};
  std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  ASSERT_TRUE(LoadMixerSound(PackTreeRoot(pcDir) / "select.wav", &spec, &data, &length));
  EXPECT_EQ(spec.format, SDL_AUDIO_U8);
  EXPECT_EQ(spec.channels, 1);
  EXPECT_EQ(spec.freq, 10999);
  EXPECT_NEAR(static_cast<double>(length), 2205.0 * 10999 / 22050, 4.0);
  // 10000 of 32768 is about 39 steps on the 8-bit scale, so 30 leaves room for resampling.
  EXPECT_GT(std::abs(data[10] - 128), 30);
  SDL_free(data);
  // Creating a set with effects disabled midway shows that the same call now yields silence.
  auto set = CreateSoundEffectSet(PackTreeRoot(packDir), false, false);
  ASSERT_TRUE(LoadMixerSound(PackTreeRoot(pcDir) / "select.wav", &spec, &data, &length));
  EXPECT_TRUE(std::all_of(data, data + length, [](std::uint8_t b) { return b == 128; }));
  SDL_free(data);
  EXPECT_FALSE(LoadMixerSound(PackTreeRoot(pcDir) / "none.wav", &spec, &data, &length));
}

}  // namespace
}  // namespace brackwind
