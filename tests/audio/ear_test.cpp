// The EAR sound engine, tested without a device (manual mixing) except where
// a test opens SDL's dummy driver on purpose.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio/ear_containers.h"
#include "audio/ear_engine.h"
#include "audio/ear_events.h"
#include "audio/ear_mix_buffer.h"
#include "audio/ear_playback.h"
#include "audio/ear_presets.h"
#include "audio/ear_samples.h"
#include "support/temp_dir.h"

namespace brackwind::ear {
namespace {

using test::TempDir;

// Block alignment and byte rate follow from the other fields. Two channels of 16 bits give 4 bytes
// a frame and, at 22050 Hz, 88200 bytes a second. Format tag 1 is plain PCM.
EarWaveFormat Pcm(std::uint16_t channels, std::uint16_t bits, std::uint32_t rate) {
  const auto align = static_cast<std::uint16_t>(channels * bits / 8);
  return EarWaveFormat{1, channels, rate, rate * align, align, bits, 0};
}

// RIFF numbers are little-endian: 0x1234 is stored as 0x34, 0x12, whatever the byte order of the
// host.
void Put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<std::uint16_t>(v >> 16));
}
// The size field counts the body without its pad byte. A body of 7 bytes is announced as 7 but
// takes 8, because RIFF chunks start at even offsets. The id must have at least four characters,
// since four are copied; "fmt " needs its trailing space.
void Chunk(std::string& s, const char* id, const std::string& body) {
  s.append(id, 4);
  Put32(s, static_cast<std::uint32_t>(body.size()));
  s += body;
  if (body.size() & 1) s.push_back('\0');
}
// A RIFF wave with optional extra chunks before "data".
std::string Wave(const EarWaveFormat& f, const std::string& data, const std::string& before = {},
                 std::uint16_t fmtBytes = 16) {
  std::string fmt;
  Put16(fmt, f.formatTag);
  Put16(fmt, f.channels);
  Put32(fmt, f.samplesPerSecond);
  Put32(fmt, f.averageBytesPerSecond);
  Put16(fmt, f.blockAlign);
  Put16(fmt, f.bitsPerSample);
  if (fmtBytes >= 18) Put16(fmt, 0);
  std::string body = "WAVE";
  Chunk(body, "fmt ", fmt);
  body += before;
  Chunk(body, "data", data);
  std::string out = "RIFF";
  // The RIFF size covers everything after itself, from "WAVE" on. With 1000 bytes of data and no
  // extra chunk that is 4 + 24 + 8 + 1000 = 1036, eight less than the whole image.
  Put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// The engine is global, so SetUp puts back the state that one test could leave for the next.
// Manual mixing is chosen before the engine starts, so these tests produce sound only when they
// call Mix. TearDown expects no mix buffer to survive the shutdown, including those a test did not
// release.
class EarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EarSetManualMixing(true);
    // A fixed memory size makes the sample budget the same on every machine: 16384 gives 3,072,000
    // bytes. The remembered budget is dropped afterwards so that it is computed again from this
    // value.
    EarSetRamSource([] { return 16384; });
    EarForgetSampleBudget();
    Engine().config = EarConfig{};
    Engine().skipSetupCheck = false;
  }
  void TearDown() override {
    SetEarFileRoot(PackEntry());
    EarShutdown();
    EarSetAudioRunning(false);
    EXPECT_EQ(EarMixBufferCount(), 0u);
  }
  // Output is interleaved stereo: frame n has its left sample at 2n and its right sample at 2n +
  // 1. The tests that look at even indices therefore read the left side.
  static std::vector<std::int16_t> Mix(int frames) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * 2);
    EarMixManually(out.data(), frames);
    return out;
  }
};

// ---- containers ----

TEST(EarContainers, HashingGrowthAndWalkingWhileRemoving) {
  // A key is divided by 16 and taken modulo the 17 default buckets. Keys 0 to 15 share bucket 0,
  // 16 goes to bucket 1, and 272 / 16 = 17 wraps round to bucket 0 again.
  CMapWordToPtr map;
  EXPECT_EQ(map.BucketOf(0), 0u);
  EXPECT_EQ(map.BucketOf(15), 0u);
  EXPECT_EQ(map.BucketOf(16), 1u);
  EXPECT_EQ(map.BucketOf(272), 0u);

  map.Put(3, nullptr);
  EXPECT_TRUE(map.BucketsAllocated());
  EXPECT_TRUE(map.Erase(3));
  // Removing the last entry frees the bucket table. The next Put allocates it again with 17
  // buckets, so a map that runs empty stays usable.
  EXPECT_FALSE(map.BucketsAllocated());
  map.Put(4, nullptr);
  EXPECT_EQ(map.BucketCount(), 17u);

  EarWordPointerRegistry<int> reg;
  reg.Resize(29, false);
  std::vector<int> values(30);
  for (int i = 0; i < 29; ++i) reg.Put(static_cast<std::uint16_t>(i * 7), &values[static_cast<std::size_t>(i)]);
  // The table is full when it holds as many entries as buckets, here 29. Growing adds ten buckets,
  // giving 39, and has to move the existing entries, which are all looked up afterwards.
  GrowWhenFull(reg);
  reg.Put(1000, &values[29]);
  EXPECT_EQ(reg.BucketCount(), 39u);
  for (int i = 0; i < 29; ++i) EXPECT_TRUE(reg.Find(static_cast<std::uint16_t>(i * 7)));

  // Removing the entry just returned visits every other entry once.
  int visited = 0;
  MapPosition p = reg.Begin();
  while (p != nullptr) {
    std::uint16_t k;
    int* v;
    // Next moves p on before it hands out the key, so erasing that key does not pull the position
    // away from under the walk.
    reg.Next(p, k, v);
    reg.Erase(k);
    ++visited;
  }
  EXPECT_EQ(visited, 30);
  EXPECT_TRUE(reg.Empty());

  // The inner handler checks the text and throws the exception on, because EXPECT_THROW has to see
  // it to check its type.
  EXPECT_THROW(
      {
        try {
          map.Resize(0, true);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "Hash table size must be positive.");
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_THROW(CWordList(0), std::invalid_argument);
}

TEST(EarContainers, WordListInsertsAroundPositions) {
  CWordList list;
  auto a = list.PushBack(1);
  list.PushBack(3);
  // Position a keeps pointing at the value 1 through both insertions: the list goes from 1, 3 to
  // 1, 2, 3 and then to 0, 1, 2, 3.
  list.InsertAfter(a, 2);
  list.InsertBefore(a, 0);
  std::vector<int> got;
  for (auto p = list.FrontPosition(); p != nullptr;) got.push_back(list.Next(p));
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
}

// ---- mix buffers ----

TEST_F(EarTest, MixBufferArithmetic) {
  ASSERT_TRUE(EarOpenAudio());
  EarSetAudioRunning(true);
  EarMixBuffer* b = EarMixBuffer::Create(Pcm(1, 8, 22050), 4);
  ASSERT_NE(b, nullptr);
  const std::uint8_t full[4] = {255, 255, 255, 255};
  b->Write(0, full, 4);
  b->Play(false);
  auto out = Mix(1);
  // Eight-bit samples are unsigned around 128 and are scaled to 16 bits: (255 - 128) * 256 =
  // 32512. The mono sample reaches both sides at full gain.
  EXPECT_EQ(out[0], 32512);
  EXPECT_EQ(out[1], 32512);
  b->Release();

  // 16-bit mono ramp 0,1000,2000,...: 11025 Hz interpolates halfway every other frame.
  std::vector<std::int16_t> ramp(8);
  for (int i = 0; i < 8; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * 1000);
  EarMixBuffer* r = EarMixBuffer::Create(Pcm(1, 16, 11025), 16);
  r->Write(0, ramp.data(), 16);
  r->Play(false);
  out = Mix(4);
  // The step is half a frame, so the four outputs read positions 0, 0.5, 1 and 1.5, and the cursor
  // ends on frame 2.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 500);
  EXPECT_EQ(out[4], 1000);
  EXPECT_EQ(out[6], 1500);
  // The new rate takes effect from the current position. With a step of two, the next output is
  // frame 2, or 2000, and the cursor moves to frame 4, which is byte 8 in 16-bit mono.
  r->SetFrequency(44100);
  out = Mix(1);
  EXPECT_EQ(out[0], 2000);
  EXPECT_EQ(r->GetPosition(), 8u);  // two frames on
  // Stops by itself at the end; the last frame it feeds is the one that passes it.
  out = Mix(4);
  EXPECT_EQ(out[0], 4000);
  EXPECT_EQ(out[2], 6000);
  EXPECT_EQ(out[4], 0);
  EXPECT_FALSE(r->IsPlaying());
  EXPECT_EQ(r->RawPosition(), 0u);
  r->Release();
}

TEST_F(EarTest, LoopingWrapsAndFullScaleClamps) {
  ASSERT_TRUE(EarOpenAudio());
  EarSetAudioRunning(true);
  const std::int16_t frames[3] = {0, 1000, 2000};
  EarMixBuffer* b = EarMixBuffer::Create(Pcm(1, 16, 55125), 6);  // step 2.5 frames
  b->Write(0, frames, 6);
  b->Play(true);
  auto out = Mix(2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 1000);  // halfway between frame 2 (2000) and frame 0 (0)
  // Positions are fixed-point with 32 fraction bits. Two steps of 2.5 reach frame 5, and 5 modulo
  // the 3 frames of the loop leaves exactly frame 2.
  EXPECT_EQ(b->RawPosition(), std::uint64_t{2} << 32);
  b->Release();

  const std::int16_t loud[2] = {30000, -30000};
  EarMixBuffer* x = EarMixBuffer::Create(Pcm(2, 16, 22050), 4);
  EarMixBuffer* y = EarMixBuffer::Create(Pcm(2, 16, 22050), 4);
  x->Write(0, loud, 4);
  y->Write(0, loud, 4);
  x->Play(true);
  y->Play(true);
  out = Mix(1);
  // The two sounds add up to 60000 and -60000 before the limit is applied. Without the clamp the
  // conversion to 16 bits could turn a loud peak into one of the opposite sign.
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  // While the audio is not running a mix is silent and advances nothing.
  EarSetAudioRunning(false);
  const std::uint64_t before = x->RawPosition();
  out = Mix(10);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(x->RawPosition(), before);
}

TEST_F(EarTest, MixBufferSettingsOutsideTheirRangesAreIgnored) {
  ASSERT_TRUE(EarOpenAudio());
  EarMixBuffer* b = EarMixBuffer::Create(Pcm(1, 16, 22050), 8);
  // A value outside its range is dropped, not moved to the nearest limit, so volume, pan and
  // frequency keep what they had. Volume runs from -10000 to 0, and pan reaches 10000 to each
  // side.
  b->SetVolume(1);
  b->SetVolume(-10001);
  b->SetPan(10001);
  b->SetFrequency(99);
  EXPECT_EQ(b->Volume(), 0);
  EXPECT_EQ(b->Pan(), 0);
  EXPECT_EQ(b->Frequency(), 22050u);
  b->SetPan(-10000);
  EXPECT_FLOAT_EQ(b->LeftGain(), 1.0f);
  EXPECT_FLOAT_EQ(b->RightGain(), 0.0f);
  b->SetPan(0);
  b->SetVolume(-2000);
  // Levels are hundredths of a decibel: -2000 is -20 dB, a factor of 10^(-2000/2000) = 0.1.
  EXPECT_NEAR(b->LeftGain(), 0.1f, 1e-6);
  b->SetVolume(-10000);
  // The lowest level is true silence. The formula alone would give 10^-5 here, so -10000 has to be
  // handled as a case of its own.
  EXPECT_EQ(b->LeftGain(), 0.0f);
  EXPECT_EQ(b->RightGain(), 0.0f);
  // Positions are bytes from 0 to 7 in a buffer of 8, so 8 itself is already outside.
  EXPECT_FALSE(b->SetPosition(8));

  const std::uint8_t src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // A write runs round the end of the buffer. Starting at byte 6, values 1 and 2 fill the last two
  // bytes, 3 to 8 fill bytes 0 to 5, and 9 and 10 then overwrite 1 and 2.
  b->Write(6, src, 10);
  const std::uint8_t want[8] = {3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(std::memcmp(b->Data(), want, 8), 0);
  b->Write(-2, src, 10);  // refused: a negative position
  EXPECT_EQ(std::memcmp(b->Data(), want, 8), 0);
  EXPECT_EQ(EarMixBuffer::Create(Pcm(3, 16, 22050), 8), nullptr);
  EXPECT_EQ(EarMixBuffer::Create(Pcm(1, 16, 22050), 0), nullptr);
  b->Release();
}

// The clock counts mixed frames instead of real time: 22050 frames are 1000 ms. It moves on
// although this test does not set the audio running.
TEST_F(EarTest, ManualClockFollowsMixedFrames) {
  ASSERT_TRUE(EarOpenAudio());
  Mix(22050);
  EXPECT_EQ(EarClockMilliseconds(), 1000u);
}

// The engine's own use: 8-bit mono and 16-bit stereo sounds, looped, panned,
// re-pitched and attenuated, mixed for one second and compared with the
// buffer arithmetic computed here.
TEST_F(EarTest, OneSecondOfEngineSoundsMatchesTheReferenceArithmetic) {
  ASSERT_TRUE(EarInitialise(0));
  EarSetAudioRunning(true);
  std::vector<std::uint8_t> mono(1000);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<std::uint8_t>(128 + 100 * std::sin(static_cast<double>(i) * 0.05));
  std::vector<std::int16_t> stereo(2 * 1500);
  for (std::size_t i = 0; i < 1500; ++i) {
    stereo[2 * i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.03));
    stereo[2 * i + 1] = static_cast<std::int16_t>(-6000 * std::cos(static_cast<double>(i) * 0.02));
  }
  EarMixBuffer* a = EarMixBuffer::Create(Pcm(1, 8, 11025), 1000);
  EarMixBuffer* b = EarMixBuffer::Create(Pcm(2, 16, 22050), 6000);
  a->Write(0, mono.data(), 1000);
  b->Write(0, stereo.data(), 6000);
  a->SetVolume(-600);
  a->SetPan(2500);
  a->SetFrequency(17000);
  b->SetVolume(-1500);
  b->SetPan(-4000);
  a->Play(true);
  b->Play(false);
  auto out = Mix(22050);

  // This repeats the volume curve independently of the engine: 2000 units are a factor of ten, and
  // -10000 or less is silence.
  auto gain = [](int att) { return att <= -10000 ? 0.0f : std::pow(10.0f, static_cast<float>(att) / 2000.0f); };
  // Pan lowers the side it turns away from and leaves the other alone. A pan of 2500 puts the left
  // side of a at -3100, and a pan of -4000 puts the right side of b at -5500.
  const float aL = gain(-600 - 2500), aR = gain(-600), bL = gain(-1500), bR = gain(-1500 - 4000);
  std::uint64_t pa = 0, pb = 0;
  // Steps are frames per output frame with 32 fraction bits. The step of a is about 0.771 frames,
  // cut off by the integer division, and that of b is exactly one.
  const std::uint64_t sa = (std::uint64_t{17000} << 32) / 22050, sb = std::uint64_t{1} << 32;
  bool bPlaying = true;
  int mismatches = 0;
  for (int o = 0; o < 22050; ++o) {
    float acc[2] = {0, 0};
    {
      const auto i = static_cast<std::uint32_t>(pa >> 32);
      // In a looped sound the last frame is interpolated towards frame 0, so there is no jump at
      // the seam. The one-shot further down uses its last frame twice instead.
      const std::uint32_t n = i + 1 >= 1000 ? 0 : i + 1;
      // The low 32 bits of the position are the fraction; the factor 2^-32 brings them into the
      // range from 0 to 1.
      const float f = static_cast<float>(static_cast<std::uint32_t>(pa)) * 0x1p-32f;
      const float s0 = static_cast<float>((mono[i] - 128) * 256), s1 = static_cast<float>((mono[n] - 128) * 256);
      acc[0] += ((s1 - s0) * f + s0) * aL;
      acc[1] += ((s1 - s0) * f + s0) * aR;
      pa = (pa + sa) % (std::uint64_t{1000} << 32);
    }
    if (bPlaying) {
      const auto i = static_cast<std::uint32_t>(pb >> 32);
      const std::uint32_t n = i + 1 >= 1500 ? i : i + 1;
      for (int j = 0; j < 2; ++j) {
        const float s0 = stereo[2 * i + static_cast<std::uint32_t>(j)], s1 = stereo[2 * n + static_cast<std::uint32_t>(j)];
        acc[j] += ((s1 - s0) * 0.0f + s0) * (j == 0 ? bL : bR);  // a step of exactly one frame
      }
      pb += sb;
      if (pb >= (std::uint64_t{1500} << 32)) bPlaying = false;
    }
    for (int j = 0; j < 2; ++j) {
      // Both sounds are summed as floats and rounded once, then limited to 16 bits. Rounding each
      // sound first could shift the result by one and count as a mismatch.
      const float want = std::clamp(std::nearbyint(acc[j]), -32768.0f, 32767.0f);
      if (out[static_cast<std::size_t>(2 * o + j)] != static_cast<int>(want)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_FALSE(b->IsPlaying());
  EXPECT_TRUE(a->IsPlaying());
  EarShutdown();
  EXPECT_EQ(EarMixBufferCount(), 0u);
}

// Every kernel the mixer may pick (the wide ones where the processor has
// AVX2, the baseline ones always) gives exactly the bytes of the per-frame
// arithmetic below: 8- and 16-bit, mono and stereo, steps below, at and above
// one frame, loops shorter than a block, a buffer that ends mid-block, a
// re-pitch, a new position and a volume change between blocks of odd sizes.
TEST_F(EarTest, EveryKernelMixesTheBytesOfTheFrameArithmetic) {
  struct Case {
    std::uint16_t channels, bits;
    std::uint32_t frames, rate;
    bool loop;
    std::int32_t volume, pan;
  };
  const Case cases[] = {
      {1, 8, 1000, 8000, true, 0, 0},          {2, 16, 1500, 22050, true, -300, 1200},
      {1, 16, 777, 44100, true, -1000, -10000}, {2, 8, 3, 11025, true, 0, 500},
      {2, 16, 5000, 99999, true, -50, -2500},   {1, 8, 2, 30000, true, -700, 9000},
      {2, 16, 6000, 16000, false, 0, 0},         {1, 16, 4000, 32000, false, -20, 300},
      {2, 8, 9001, 23456, true, -9999, 0},       {1, 8, 1200, 22050, true, 0, 10000},
  };
  // A plain model of one mix buffer. It is moved frame by frame next to the real one, and its
  // position, step and playing state must follow every change made to that buffer.
  struct Reference {
    std::vector<float> samples;
    std::uint32_t frames = 0;
    std::uint16_t channels = 0;
    std::uint64_t position = 0, step = 0;
    bool playing = true, loop = true;
    float left = 0, right = 0;
  };
  // The integer division cuts off the remainder, and the reference has to do the same: at 44100 Hz
  // the step is exactly two frames, while at most other rates a rounded step would drift away from
  // the mixer.
  auto stepOf = [](std::uint32_t rate) { return (static_cast<std::uint64_t>(rate) << 32) / kEarOutputRate; };
  // The blocks add up to 17575 frames. The one-shot of 6000 frames at 16000 Hz lasts about 8269
  // output frames and so ends inside the block of 2048; the one of 4000 frames at 32000 Hz lasts
  // about 2757 and ends inside the block of 4093.
  const int blocks[] = {1000, 7, 333, 1024, 1, 4093, 64, 2048, 5, 9000};

  ASSERT_TRUE(EarOpenAudio());
  EarSetAudioRunning(true);
  std::vector<std::vector<std::int16_t>> mixes;
  std::vector<Reference> refs;
  for (const bool wide : {true, false}) {
    if (EarAllowWideMixing(wide) != wide) continue;  // no AVX2 here: the baseline run below still checks
    std::vector<EarMixBuffer*> buffers;
    // The references live outside the loop because the one-shot is checked after it, but each run
    // has to start with new ones.
    refs.clear();
    for (std::size_t n = 0; n < std::size(cases); ++n) {
      const Case& c = cases[n];
      const std::uint32_t count = c.frames * c.channels;
      std::vector<std::uint8_t> bytes(count * c.bits / 8);
      Reference r;
      for (std::uint32_t k = 0; k < count; ++k) {
        const double wave = std::sin(static_cast<double>(k) * (0.013 + 0.007 * static_cast<double>(n)));
        if (c.bits == 8) {
          bytes[k] = static_cast<std::uint8_t>(128 + 127 * wave);
          // The reference keeps all samples at 16-bit scale, so one formula serves both widths.
          r.samples.push_back(static_cast<float>((bytes[k] - 128) * 256));
        } else {
          const auto v = static_cast<std::int16_t>(32767 * wave);
          bytes[2 * k] = static_cast<std::uint8_t>(v & 0xFF);
          bytes[2 * k + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
          r.samples.push_back(static_cast<float>(v));
        }
      }
      EarMixBuffer* b = EarMixBuffer::Create(Pcm(c.channels, c.bits, c.rate), static_cast<std::uint32_t>(bytes.size()));
      ASSERT_NE(b, nullptr);
      b->Write(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
      b->SetVolume(c.volume);
      b->SetPan(c.pan);
      b->Play(c.loop);
      r.frames = c.frames;
      r.channels = c.channels;
      r.step = stepOf(c.rate);
      r.loop = c.loop;
      // The gains come from the buffer itself. This test is about the mixing kernels; the curve
      // behind the gains is checked in the tests above.
      r.left = b->LeftGain();
      r.right = b->RightGain();
      buffers.push_back(b);
      refs.push_back(std::move(r));
    }
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> want;
    for (std::size_t k = 0; k < std::size(blocks); ++k) {
      if (k == 3) {  // between blocks: re-pitch, move, attenuate
        buffers[0]->SetFrequency(17001);
        refs[0].step = stepOf(17001);
        // SetPosition takes bytes. With four bytes a frame, 4 * 1499 is the last frame of this
        // loop, so the next output must already interpolate towards frame 0.
        ASSERT_TRUE(buffers[1]->SetPosition(4 * 1499));
        refs[1].position = std::uint64_t{1499} << 32;
        buffers[4]->SetVolume(-4000);
        // The reference holds copies of the gains, so they have to be read again after the volume
        // changes.
        refs[4].left = buffers[4]->LeftGain();
        refs[4].right = buffers[4]->RightGain();
      }
      const auto out = Mix(blocks[k]);
      all.insert(all.end(), out.begin(), out.end());
      for (int o = 0; o < blocks[k]; ++o) {
        float acc[2] = {0, 0};
        // The buffers are added in the order of their creation. Float addition depends on the
        // order, so another one could change the last bit and with it a rounded sample.
        for (Reference& r : refs) {
          if (!r.playing) continue;
          const auto i = static_cast<std::uint32_t>(r.position >> 32);
          const std::uint32_t next = i + 1 < r.frames ? i + 1 : (r.loop ? 0 : i);
          const float f = static_cast<float>(static_cast<std::uint32_t>(r.position)) * 0x1p-32f;
          for (std::uint32_t side = 0; side < 2; ++side) {
            const std::uint32_t ch = r.channels == 2 ? side : 0;
            const float s0 = r.samples[i * r.channels + ch], s1 = r.samples[next * r.channels + ch];
            acc[side] += ((s1 - s0) * f + s0) * (side == 0 ? r.left : r.right);
          }
          r.position += r.step;
          const std::uint64_t end = static_cast<std::uint64_t>(r.frames) << 32;
          if (r.position >= end) {
            if (r.loop) {
              // The remainder keeps the distance by which the step overshot the end, fraction
              // included. Going back to 0 would shift the phase at each pass of the loop.
              r.position %= end;
            } else {
              r.playing = false;
              r.position = 0;
            }
          }
        }
        for (const float v : acc) want.push_back(static_cast<std::int16_t>(std::clamp(std::nearbyint(v), -32768.0f, 32767.0f)));
      }
    }
    EXPECT_EQ(all, want) << (wide ? "wide kernels" : "baseline kernels");
    for (std::size_t n = 0; n < buffers.size(); ++n) {
      // Equal samples are not enough: the positions must match to the last fraction bit, or a
      // later block would drift.
      EXPECT_EQ(buffers[n]->RawPosition(), refs[n].position) << "buffer " << n;
      EXPECT_EQ(buffers[n]->IsPlaying(), refs[n].playing) << "buffer " << n;
      buffers[n]->Release();
    }
    mixes.push_back(std::move(all));
  }
  // The choice of kernels outlives this test, so the wide ones are allowed again for the tests
  // that follow.
  EarAllowWideMixing(true);
  ASSERT_FALSE(mixes.empty());
  EXPECT_FALSE(refs[6].playing);  // the one-shot ended within the mix
  if (mixes.size() == 2) {
    EXPECT_EQ(mixes[0], mixes[1]);
  }
}

// ---- engine start, stop, settings ----

TEST_F(EarTest, SettingsFileGlobalSection) {
  TempDir dir("ear");
  SetEarFileRoot(PackTreeRoot(dir.path()));
  test::WriteFile(dir / "config.ear",
                  "[PTARGET]1111\n<GLOBAL>\n[ITARGET]1096\n[GNOIAS]1\n[VERSION]0136\n[CDMIXER]x\n<END GLOBAL>\n[MULTI]1\n");
  EarReadConfigFile(dir / "config.ear");
  const EarConfig& c = Engine().config;
  EXPECT_TRUE(c.globalFound);
  // Numbers are read as hexadecimal: 1096 in the file is 0x1096, or 4246.
  EXPECT_EQ(c.iTarget, 4246);
  EXPECT_EQ(c.pTarget, 0);  // before the section
  EXPECT_TRUE(c.gNoIas);
  EXPECT_EQ(c.configVersion, 0x136);
  EXPECT_FALSE(c.multi);    // after the section's end
  // A missing file leaves the settings as they were instead of resetting them.
  EarReadConfigFile(dir / "missing.ear");
  EXPECT_TRUE(Engine().config.globalFound);
}

TEST_F(EarTest, StartFlagsAndErrors) {
  // The upper half, 0x1096, and the lower half, 0x0136, are the numbers that ITARGET and VERSION
  // carry in the settings file above.
  EXPECT_EQ(EarGetVersion(), 0x10960136u);
  EXPECT_TRUE(EarInitialise(0));
  const SDL_TimerID first = Engine().timerId;
  EXPECT_NE(first, 0u);
  // Starting a running engine succeeds without doing the work again: the timer keeps its
  // identifier, so no second timer runs beside the first.
  EXPECT_TRUE(EarInitialise(0));
  EXPECT_EQ(Engine().timerId, first);
  EXPECT_TRUE(EarIsStarted());
  EarShutdown();
  EXPECT_FALSE(EarIsStarted());
  EXPECT_EQ(Engine().timerId, 0u);

  EXPECT_FALSE(EarInitialise(2));
  EXPECT_EQ(EarGetLastError(), 32u);
  EXPECT_FALSE(EarInitialise(0x4000));
  // This refusal leaves error 0, so the 32 of the call before must not linger.
  EXPECT_EQ(EarGetLastError(), 0u);
  EXPECT_FALSE(EarIsStarted());

  std::vector<std::string> boxes;
  // The sink holds a reference to the local vector. It has to be replaced before the test returns,
  // as the last line does, or a later message would write to a dead object.
  EarSetMessageBoxSink([&](const char* title, const char* text, SDL_Window*) {
    boxes.push_back(std::string(title) + "|" + text);
    return true;
  });
  EXPECT_FALSE(EarInitialise(8));  // no config.ear read: the set-up message
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("IAS configuration program"), std::string::npos);
  // This value succeeds without starting the engine. Afterwards a start with flag 8 goes through
  // without the set-up message; SetUp clears skipSetupCheck so that this does not carry over.
  EXPECT_TRUE(EarInitialise(0xDEAF0002u));
  EXPECT_FALSE(EarIsStarted());
  EXPECT_TRUE(EarInitialise(8));
  EarShutdown();

  boxes.clear();
  EXPECT_TRUE(EarInitialise(0x40 | 0x80));
  EXPECT_FALSE(EarSetWindow(nullptr));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Ear Error: 33|The Hwnd passed to the DLL cannot be the main window");
  EarSetMessageBoxSink([](const char*, const char*, SDL_Window*) { return true; });
}

TEST_F(EarTest, VersionCheckWithFakedVersions) {
  // SDL packs its version as major * 1000000 + minor * 1000 + patch, so 3004018 is 3.4.18. The 3.4
  // series passes whatever the patch, 3.2.10 and 2.30.0 are too old, and 3.5.0 and 4.4.0 are too
  // new.
  EXPECT_EQ(EarJudgeSdlVersion(3004018), EarVersionVerdict::kPasses);
  EXPECT_EQ(EarJudgeSdlVersion(3004000), EarVersionVerdict::kPasses);
  EXPECT_EQ(EarJudgeSdlVersion(3002010), EarVersionVerdict::kTooOld);
  EXPECT_EQ(EarJudgeSdlVersion(2030000), EarVersionVerdict::kTooOld);
  EXPECT_EQ(EarJudgeSdlVersion(3005000), EarVersionVerdict::kTooNew);
  EXPECT_EQ(EarJudgeSdlVersion(4004000), EarVersionVerdict::kTooNew);

  int shown = 0;
  // The counter is raised inside the returned expression, which is therefore true, and the engine
  // sees the box as shown.
  EarSetMessageBoxSink([&](const char*, const char*, SDL_Window*) { return ++shown > 0; });
  Engine().config.iTarget = 4246;
  Engine().config.configVersion = 0x0136;
  EarSetVersionSource([] { return 3004018; });
  EXPECT_TRUE(EarInitialise(0x100));
  EXPECT_EQ(shown, 0);
  EarShutdown();
  EarSetVersionSource([] { return SDL_GetVersion(); });  // this build's SDL is older than the check wants
  EXPECT_FALSE(EarInitialise(0x100));
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(EarInitialise(0));  // the game's path does not run the check
  EarSetMessageBoxSink([](const char*, const char*, SDL_Window*) { return true; });
}

TEST(EarBudget, SampleBudgetFromMemory) {
  std::uint32_t budget = 0;
  EXPECT_TRUE(EarComputeSampleBudget(16384, &budget));
  EXPECT_EQ(budget, 3072000u);
  EXPECT_TRUE(EarComputeSampleBudget(8, &budget));
  EXPECT_EQ(budget, 2048000u);
  // A memory size of 0 is a failure, and it overwrites the 2,048,000 left by the call before, so a
  // caller that ignores the result does not go on with an old budget.
  EXPECT_FALSE(EarComputeSampleBudget(0, &budget));
  EXPECT_EQ(budget, 0u);
}

TEST(EarDevice, OpensTheDummyDevice) {
  // SDL reads this hint when its audio starts, so it has to be set before EarInitialise.
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
  // This test does not use the EarTest fixture and has to turn manual mixing off itself; otherwise
  // no device stream would be opened.
  EarSetManualMixing(false);
  ASSERT_TRUE(EarInitialise(0)) << EarGetLastError();
  EXPECT_TRUE(EarHasDeviceStream());
  EarSetAudioRunning(true);
  EarMixBuffer* b = EarMixBuffer::Create(Pcm(1, 16, 22050), 64);
  b->Play(true);
  SDL_Delay(50);
  // The buffer is still looping and has not been released. The shutdown has to close the stream
  // and remove the buffer.
  EarShutdown();
  EXPECT_FALSE(EarHasDeviceStream());
  EXPECT_EQ(EarMixBufferCount(), 0u);
}

// ---- wave samples and the RIFF reader ----

TEST_F(EarTest, WaveSamplesLoadAndCountAgainstTheBudget) {
  ASSERT_TRUE(EarInitialise(0));
  TempDir dir("ear");
  SetEarFileRoot(PackTreeRoot(dir.path()));
  std::string list;
  Chunk(list, "LIST", std::string("INFOodd", 7));  // odd size: the pad byte is skipped
  const std::string data(1000, '\x10');
  test::WriteFile(dir / "a.wav", Wave(Pcm(1, 16, 22050), data, list));
  const std::string path = "a.wav";
  // On success the function returns the identifier, here the 5 that was asked for, and 0 is the
  // failure value. A second sample with the same number is refused and does not replace the first.
  EXPECT_EQ(EarRegisterWaveSample(path.c_str(), 5), 5);
  const EarWaveSample* s = EarFindWaveSample(5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 1000u);
  EXPECT_EQ(std::string(s->data.begin(), s->data.end()), data);
  EXPECT_EQ(EarRegisterWaveSample(path.c_str(), 5), 0);
  EXPECT_EQ(EarGetLastError(), 40u);
  EXPECT_FALSE(EarFreeWaveSample(6));
  EXPECT_EQ(EarGetLastError(), 41u);
  EXPECT_EQ(EarRegisterWaveSample("none.wav", 0), 0);
  EXPECT_EQ(EarGetLastError(), 13u);
  // Only the first four bytes differ from a valid wave, so the error 15 comes from the RIFF tag
  // and not from the format or the data.
  test::WriteFile(dir / "b.wav", "RIFX" + Wave(Pcm(1, 16, 22050), data).substr(4));
  EXPECT_EQ(EarRegisterWaveSample("b.wav", 0), 0);
  EXPECT_EQ(EarGetLastError(), 15u);
  EXPECT_TRUE(EarFreeWaveSample(5));
  // Freeing the sample gives its 1000 bytes back to the budget, and none of the failed calls in
  // between may have left bytes counted.
  EXPECT_EQ(EarGetSampleMemoryUsed(), 0u);

  // The budget: 3,000,000 bytes fit, a further 100,000 do not.
  const std::string big = Wave(Pcm(1, 16, 22050), std::string(3000000, '\0'));
  // The image only points into the string, so the string has to stay alive and unchanged while the
  // image is in use.
  const EarWaveImage image{reinterpret_cast<const std::uint8_t*>(big.data()), static_cast<std::uint32_t>(big.size())};
  EXPECT_NE(EarRegisterWaveSample(&image, 0x20000), 0);
  const std::string small = Wave(Pcm(1, 16, 22050), std::string(100000, '\0'));
  const EarWaveImage smallImage{reinterpret_cast<const std::uint8_t*>(small.data()), static_cast<std::uint32_t>(small.size())};
  EXPECT_EQ(EarRegisterWaveSample(&smallImage, 0x20000), 0);
  EXPECT_EQ(EarGetLastError(), 16u);
  // The budget is 3,072,000 bytes, so 72,000 are free after the first sample. The refused one must
  // not change the count.
  EXPECT_EQ(EarGetSampleMemoryUsed(), 3000000u);

  // A RIFF size larger than the image never makes the reader leave the image.
  std::string lying = small;
  lying[4] = lying[5] = lying[6] = '\x7f';
  // The header takes 12 bytes, the format chunk 24 and the id "data" 4, so an image of 40 bytes
  // ends just before the size of the data. The reader has to stop there with error 14, although
  // the RIFF size claims more than eight million bytes.
  const EarWaveImage lyingImage{reinterpret_cast<const std::uint8_t*>(lying.data()), 40};
  EXPECT_EQ(EarRegisterWaveSample(&lyingImage, 0x20000), 0);
  EXPECT_EQ(EarGetLastError(), 14u);
}

// ---- direction tables, levels, environments ----

TEST_F(EarTest, LevelsDirectionsAndEnvironments) {
  // The curve turns a percentage into hundredths of a decibel. It is steeper towards the bottom:
  // from 100 to 50 it loses 1000, from 50 to 0 another 5000.
  EXPECT_EQ(EarLevelCurve(100), 0);
  EXPECT_EQ(EarLevelCurve(75), -500);
  EXPECT_EQ(EarLevelCurve(50), -1000);
  EXPECT_EQ(EarLevelCurve(25), -2000);
  EXPECT_EQ(EarLevelCurve(0), -6000);

  EarEventDescriptor d;
  d.level = 12000;
  // The level is limited to 10000, and the limited value is also written back into the descriptor.
  EXPECT_EQ(EarDistanceLevel(5, d), 10000);
  EXPECT_EQ(d.level, 10000);
  d.flags = 0x2;
  d.fullLevelDistance = 100;
  d.maxDistance = 1100;
  d.farLevel = 0;
  // With flag 2 the level falls in a straight line between the two distances. At 600, halfway from
  // 100 to 1100, it is half of 10000; past maxDistance it stays at farLevel.
  EXPECT_EQ(EarDistanceLevel(600, d), 5000);
  EXPECT_EQ(EarDistanceLevel(2000, d), 0);

  ASSERT_TRUE(EarInitialise(0));
  EXPECT_TRUE(EarRegisterDefaultPresets(0x11));
  // Registering the same presets twice still succeeds, but it leaves 22 as the last error. Asking
  // for none at all fails with 21.
  EXPECT_TRUE(EarRegisterDefaultPresets(0x11));
  EXPECT_EQ(EarGetLastError(), 22u);
  EXPECT_FALSE(EarRegisterDefaultPresets(0));
  EXPECT_EQ(EarGetLastError(), 21u);
  struct Row {
    int entry, pan;
    float factor;
  };
  // Entries between the corner points are interpolated in the factor: entry 56 lies halfway
  // between 1.0 and 0.83, which gives 0.915. Entry 120 lies between 0.6 at 112 and 0.45 at entry
  // 0, where the circle closes, which gives 0.525.
  for (const Row& r : {Row{0, 0, 0.45f}, Row{16, -10000, 0.6f}, Row{32, -10000, 0.77f}, Row{48, -10000, 1.0f},
                       Row{56, -1000, 0.915f}, Row{64, 0, 0.83f}, Row{80, 10000, 1.0f}, Row{96, 10000, 0.77f},
                       Row{112, 10000, 0.6f}, Row{120, 1000, 0.525f}}) {
    const EarPresetEntry e = EarGetPresetEntry(16, static_cast<std::uint32_t>(r.entry));
    EXPECT_EQ(e.pan, r.pan) << r.entry;
    EXPECT_NEAR(e.factor, r.factor, 1e-5) << r.entry;
  }
  EXPECT_EQ(EarGetPresetEntry(16, 128).factor, 0.0f);
  EXPECT_EQ(EarGetPresetEntry(1, 12).pan, 10000);

  // Straight ahead (x = 0, z > 0) is quadrant 2 of the full circle: entry
  // (1 * 32 + 16 - k - 1) with k = floor((atan2(0, z) - 0.78525) / (6.282 / 128)).
  EarEventDescriptor ahead;
  ahead.flags = 0x10;
  ahead.z = 500;
  // The angle 0.78525 is exactly sixteen steps of 6.282 / 128, so the quotient sits on the edge of
  // a whole number. Rounding could tip floor either way, so k is computed with the same constants
  // instead of being written as a number.
  const int k = static_cast<int>(std::floor((0.0 - 0.78525) / (6.282 / 128)));
  EXPECT_EQ(EarDirectionEntry(0, 16, ahead), 32 + 16 - k - 1);
  ahead.maxDistance = 1000;
  // The bands act as ten-thousandths of maxDistance. With a maximum of 1000, a distance of 150
  // counts as 1500 and lies between the bands 1000 and 2000, while 250 counts as 2500 and lies one
  // ring further out.
  for (int i = 0; i < 7; ++i) ahead.bands[i] = static_cast<std::uint16_t>(1000 + 1000 * i);
  EXPECT_GE(EarDirectionEntry(50, 32, ahead), 61);       // below every band: the outer ring
  EXPECT_EQ(EarDirectionEntry(150, 32, ahead), 0);        // in [b0, b1): entry 0
  EXPECT_EQ(EarDirectionEntry(250, 32, ahead), 2);        // ring 1 is the quadrant itself

  std::uint8_t record[64] = {60};
  EXPECT_EQ(EarRegisterEnvironment(record), 0);
  EXPECT_EQ(EarGetLastError(), 29u);
  ASSERT_NE(EarFindEnvironment(1), nullptr);
  EXPECT_EQ(EarFindEnvironment(1)->speedOfSound, 33);
  // Environment 1 is there without being registered by the test, and freeing it brings it back
  // with its default values, so a lookup of 1 still succeeds.
  EXPECT_TRUE(EarFreeEnvironment(1));
  ASSERT_NE(EarFindEnvironment(1), nullptr);  // registered again
  EXPECT_EQ(EarFindEnvironment(1)->linkedLevel, 6000);
}

// ---- playbacks ----

class EarPlaybackTest : public EarTest {
 protected:
  void SetUp() override {
    EarTest::SetUp();
    ASSERT_TRUE(EarInitialise(0x80));
    EarRegisterDefaultPresets(0x11);
    EarSetAudioRunning(true);
  }
};

TEST_F(EarPlaybackTest, StreamsHoldTwoHalvesAndFinishAfterTwoEnds) {
  TempDir dir("ear");
  SetEarFileRoot(PackTreeRoot(dir.path()));
  std::string data(100000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  test::WriteFile(dir / "s.wav", Wave(Pcm(2, 16, 22050), data));
  const std::string path = "s.wav";

  auto* whole = static_cast<PcmWaveStream*>(CreatePcmWaveStream());
  ASSERT_TRUE(whole->Open(path.c_str(), false, false));
  // Without streaming the whole data goes into one block and no reader is kept. With streaming the
  // buffer holds two halves of 24576 bytes, and the file stays open to refill them.
  EXPECT_EQ(whole->blockBytes, 100000u);
  EXPECT_EQ(whole->reader, nullptr);
  whole->Free();
  delete whole;

  auto* s = static_cast<PcmWaveStream*>(CreatePcmWaveStream());
  ASSERT_TRUE(s->Open(path.c_str(), true, false));
  EXPECT_EQ(s->blockBytes, 49152u);
  EXPECT_EQ(s->halfBytes, 24576u);
  ASSERT_TRUE(s->Play());
  // Play through, refilling as the cursor moves; the stream ends with the data.
  int polls = 0;
  std::vector<std::int16_t> out(2 * 1024);
  // One round mixes 1024 frames, or 4096 bytes, so a half lasts six rounds and Poll has time to
  // refill it before the cursor comes back. The 100,000 bytes need about 25 rounds; the limit of
  // 1000 stops a stream that does not end.
  while (!s->Poll() && polls < 1000) {
    EarMixManually(out.data(), 1024);
    ++polls;
  }
  EXPECT_TRUE(s->finished);
  // When the reader first reaches the end, the last data is still waiting in the buffer. Finishing
  // at that point would cut it off, so a second end is needed.
  EXPECT_EQ(s->endCount, 2u);
  EXPECT_LT(polls, 1000);
  s->Free();
  delete s;
}

TEST_F(EarPlaybackTest, LoopingStreamContinuesWithTheStartOfTheData) {
  TempDir dir("ear");
  SetEarFileRoot(PackTreeRoot(dir.path()));
  std::string data(60000, '\0');
  // The low bytes repeat every 251 samples, which does not divide a half of the buffer evenly.
  // Data copied from the wrong half would not match.
  for (std::size_t i = 0; i < data.size(); i += 2) data[i] = static_cast<char>(i / 2 % 251);
  test::WriteFile(dir / "l.wav", Wave(Pcm(1, 16, 22050), data));
  auto* s = static_cast<PcmWaveStream*>(CreatePcmWaveStream());
  ASSERT_TRUE(s->Open("l.wav", true, true));
  // The first fill takes 49152 bytes; the next half holds the last 10848
  // bytes and then the start of the data.
  s->nextHalf = 1;
  s->FillHalf();
  // Of the 60000 bytes, 60000 - 49152 = 10848 are left after the first fill. The remaining 13728
  // bytes of the half come from the start of the data, with no gap at the seam.
  EXPECT_EQ(std::memcmp(s->block, data.data() + 49152, 10848), 0);
  EXPECT_EQ(std::memcmp(s->block + 10848, data.data(), 24576 - 10848), 0);
  s->Free();
  delete s;
}

TEST_F(EarPlaybackTest, PitchAndLevelRamps) {
  const std::string wave = Wave(Pcm(1, 16, 22050), std::string(4000, '\0'));
  const EarWaveImage image{reinterpret_cast<const std::uint8_t*>(wave.data()), static_cast<std::uint32_t>(wave.size())};
  EarPlayback* p = CreateMemoryWaveStream();
  p->sourceMode = kSourceMemory;
  ASSERT_TRUE(p->Open(&image, false, true));
  p->SetFrequencyRatio(7.0);
  // The ratio is limited to the range from 0 to 6.5535.
  EXPECT_DOUBLE_EQ(p->frequencyRatio, 6.5535);
  p->SetFrequencyRatio(-1.0);
  EXPECT_DOUBLE_EQ(p->frequencyRatio, 0.0);
  p->Tick();
  // A ratio of 0 would ask for 0 Hz, which the mix buffer ignores. Tick therefore holds the rate
  // at 100, the lowest one it accepts.
  EXPECT_EQ(p->buffer->Frequency(), 100u);

  p->SetDirection(64, 1.0, 16);  // entry 64: pan 0, factor 0.83
  ASSERT_TRUE(p->Play());
  p->Tick();
  p->SetDirection(48, 0.5, 16);  // new target starts a ramp
  // Levels are percentages of factor times level: entry 64 gives 0.83 * 1.0 and entry 48 gives 1.0
  // * 0.5. The ramp takes two ticks, so the first one lands halfway, at 66.5, with the pan halfway
  // to -10000.
  const double from = 83.0, to = 50.0;
  p->Tick();
  EXPECT_EQ(p->buffer->Volume(), EarLevelCurve(from + (to - from) * 0.5));
  EXPECT_EQ(p->buffer->Pan(), -5000);
  p->Tick();
  EXPECT_EQ(p->buffer->Volume(), EarLevelCurve(to));
  EXPECT_EQ(p->buffer->Pan(), -10000);

  p->SetMuted(true);
  p->Tick();
  p->Tick();
  // Muting is a ramp of two ticks as well and ends at the curve's value for 0, not at the buffer's
  // own silence of -10000.
  EXPECT_EQ(p->buffer->Volume(), -6000);
  p->Free();
  delete p;
}

TEST_F(EarPlaybackTest, RegistryHoldsNinetySevenPlaybacks) {
  const std::string wave = Wave(Pcm(1, 8, 22050), std::string(10, '\x80'));
  const EarWaveImage image{reinterpret_cast<const std::uint8_t*>(wave.data()), static_cast<std::uint32_t>(wave.size())};
  std::vector<EarPlayback*> all;
  for (int i = 0; i < 97; ++i) {
    all.push_back(CreateMemoryWaveStream());
    ASSERT_TRUE(all.back()->Open(&image, false, false)) << i;
  }
  EarPlayback* extra = CreateMemoryWaveStream();
  // The registry takes 97 playbacks and refuses the next one with error 26. The refused playback
  // did not enter the registry, so it can be deleted without Free.
  EXPECT_FALSE(extra->Open(&image, false, false));
  EXPECT_EQ(EarGetLastError(), 26u);
  delete extra;
  for (EarPlayback* p : all) {
    p->Free();
    delete p;
  }
  EXPECT_EQ(Engine().playbacks.Size(), 0u);
}

// A rate the mix buffer cannot play is refused when the wave is opened, from
// memory and from a file alike; a scale or a ratio that carries a playable
// rate beyond the integers saturates at the buffer's highest rate.
TEST_F(EarPlaybackTest, RatesTheMixCannotPlayAreRefusedAtOpen) {
  TempDir dir("ear");
  SetEarFileRoot(PackTreeRoot(dir.path()));
  struct Case {
    std::uint32_t rate;
    bool opens;
  };
  // The limits 100 and 100000 are themselves allowed, and their neighbours are not. The rate of
  // 4227890000 does not fit a signed 32-bit integer; narrowed first, it would turn negative.
  for (const Case c : {Case{99, false}, Case{100, true}, Case{100000, true}, Case{100001, false},
                       Case{4227890000u, false}, Case{0, false}}) {
    EarWaveFormat f = Pcm(1, 16, 22050);
    f.samplesPerSecond = c.rate;
    const std::string wave = Wave(f, std::string(400, '\0'));
    const EarWaveImage image{reinterpret_cast<const std::uint8_t*>(wave.data()),
                             static_cast<std::uint32_t>(wave.size())};
    test::WriteFile(dir / "r.wav", wave);
    EarPlayback* memory = CreateMemoryWaveStream();
    memory->sourceMode = kSourceMemory;
    EarPlayback* file = CreatePcmWaveStream();
    EXPECT_EQ(memory->Open(&image, false, false), c.opens) << c.rate;
    EXPECT_EQ(file->Open("r.wav", true, false), c.opens) << c.rate;
    if (!c.opens) {
      EXPECT_EQ(EarGetLastError(), 15u) << c.rate;
      EXPECT_EQ(file->buffer, nullptr);
      EXPECT_EQ(static_cast<PcmWaveStream*>(file)->reader, nullptr) << "the file is let go";
    }
    for (EarPlayback* p : {memory, file}) {
      p->Free();
      delete p;
    }
  }
  EXPECT_EQ(Engine().playbacks.Size(), 0u);

  const std::string wave = Wave(Pcm(1, 16, 100000), std::string(400, '\0'));
  const EarWaveImage image{reinterpret_cast<const std::uint8_t*>(wave.data()), static_cast<std::uint32_t>(wave.size())};
  EarPlayback* p = CreateMemoryWaveStream();
  p->sourceMode = kSourceMemory;
  // The scale is set before Open because the base frequency is computed there: 100000 * 1e12 lies
  // far beyond a 32-bit integer and has to saturate.
  p->SetFrequencyScale(1e12);
  ASSERT_TRUE(p->Open(&image, false, false));
  EXPECT_EQ(p->baseFrequency, std::numeric_limits<std::int32_t>::max());
  p->SetFrequencyRatio(6.5);
  p->Tick();
  EXPECT_EQ(p->buffer->Frequency(), 100000u);
  // NaN fails every comparison, so an ordinary range check could let it through, and converting it
  // to an integer is undefined. It has to end at the lowest rate.
  p->SetFrequencyRatio(std::numeric_limits<double>::quiet_NaN());
  p->Tick();
  EXPECT_EQ(p->buffer->Frequency(), 100u);
  p->Free();
  delete p;
}

// IMA ADPCM: decoded by us and by sox, sample for sample.
TEST_F(EarPlaybackTest, ImaAdpcmDecodesLikeSox) {
  TempDir dir("ear");
  SetEarFileRoot(PackTreeRoot(dir.path()));
  const std::string wav = (dir / "a.wav").string();
  const std::string raw = (dir / "a.raw").string();
  // Half a second of a 440 Hz tone gives a file written by another encoder, and sox also decodes
  // it to raw 16-bit samples as the reference. The test needs the sox program on the path.
  ASSERT_EQ(std::system(("sox -n -r 22050 -c 1 -e ima-adpcm " + wav + " synth 0.5 sine 440 vol 0.5 2>/dev/null").c_str()), 0)
      << "sox is required";
  ASSERT_EQ(std::system(("sox " + wav + " -t raw -e signed -b 16 -L " + raw + " 2>/dev/null").c_str()), 0);
  const std::string reference = test::ReadFile(raw);
  auto* p = static_cast<ImaAdpcmWaveStream*>(CreateImaAdpcmWaveStream());
  ASSERT_TRUE(p->Open("a.wav", false, false)) << EarGetLastError();
  // The 4-byte header of a mono block carries the first sample, and each further 4-byte word holds
  // eight samples of 4 bits.
  EXPECT_EQ(p->adpcmFormat.samplesPerBlock, 1 + (p->adpcmFormat.blockAlign - 4) / 4 * 8);
  // The two decoders may differ in length at the last block, so the common part is compared. Half
  // a second is about 22050 bytes, and the lower bound keeps a nearly empty result from passing.
  const std::size_t n = std::min<std::size_t>(reference.size(), p->blockBytes);
  ASSERT_GT(n, 20000u);
  EXPECT_EQ(std::memcmp(p->block, reference.data(), n), 0);
  p->Free();
  delete p;

  // Three channels are not a layout the decoder plays.
  std::string bad = test::ReadFile(wav);
  // The channel count starts at byte 22: 12 bytes of RIFF header, 8 of chunk header and 2 of
  // format tag. The sample rate follows at byte 24.
  bad[22] = 3;
  test::WriteFile(dir / "c.wav", bad);
  EarPlayback* q = CreateImaAdpcmWaveStream();
  EXPECT_FALSE(q->Open("c.wav", false, false));
  EXPECT_EQ(EarGetLastError(), 23u);
  delete q;

  // Nor is a rate that no mix buffer plays.
  bad = test::ReadFile(wav);
  for (int i = 0; i < 4; ++i) bad[24 + static_cast<std::size_t>(i)] = static_cast<char>(0xFC);
  test::WriteFile(dir / "r.wav", bad);
  EarPlayback* r = CreateImaAdpcmWaveStream();
  EXPECT_FALSE(r->Open("r.wav", true, false));
  EXPECT_EQ(EarGetLastError(), 15u);
  delete r;
}

TEST(EarAdpcm, MonoBlockOf256BytesGives505Samples) {
  ImaAdpcmWaveStream s;
  s.adpcmFormat = ImaAdpcmFormat{17, 1, 22050, 11100, 256, 4, 2, 505};
  // After the 4-byte header, 252 bytes remain, or 63 words. Each gives eight samples, so the block
  // holds 1 + 63 * 8 = 505.
  s.wordsPerBlock = 63;
  s.channelStates.assign(1, {});
  std::vector<std::uint8_t> block(256, 0x11);
  block[0] = 0x10;
  block[1] = 0x00;
  block[2] = 0;
  // The eight extra bytes keep the value 0xEE unless the decoder writes past its 1010 bytes; the
  // last check looks at the first of them.
  std::vector<std::uint8_t> out(2 * 505 + 8, 0xEE);
  EXPECT_EQ(s.DecodeBlocks(block.data(), 256, out.data(), 2 * 505), 1010u);
  EXPECT_EQ(out[0], 0x10);
  // Nibble 1 at step index 0: +7/8 (0) + 7/4 (1) = +1, index stays 0... every sample rises by one step.
  ImaChannelState st{16, 0};
  for (int i = 1; i < 505; ++i) {
    // ImaAdpcmStep updates the state it is given, so it must be called once for each sample in
    // order. The samples run from 16 in the block header up to 520.
    const std::int16_t want = ImaAdpcmStep(1, st);
    ASSERT_EQ(static_cast<std::int16_t>(out[2 * i] | (out[2 * i + 1] << 8)), want) << i;
  }
  EXPECT_EQ(out[1010], 0xEE);
}

// ---- channels and events ----

class EarEventTest : public EarPlaybackTest {
 protected:
  EarEventDescriptor Sound(std::uint16_t channel) {
    EarEventDescriptor d;
    d.kind = 2;
    d.mode = 0x20;
    // The event carries the address of the image as a number, so image_ and wave_ must outlive the
    // sound. They are members of the fixture and last beyond TearDown.
    d.source = reinterpret_cast<std::uintptr_t>(&image_);
    d.channel = channel;
    d.table = 16;
    d.level = 10000;
    return d;
  }
  void Tick(std::uint32_t ms = 50) {
    // One millisecond is 22.05 frames, or 441 / 20. Rounding up makes 1103 frames of the 1102.5 in
    // 50 ms, so the clock does not fall short of the time asked for. EarUpdate runs after the mix
    // and so sees the new time.
    std::vector<std::int16_t> out(2 * ((static_cast<std::size_t>(ms) * 441 + 19) / 20));
    EarMixManually(out.data(), static_cast<std::int32_t>(out.size() / 2));
    EarUpdate();
  }
  // 200,000 bytes are 100,000 frames, about 4.5 seconds, longer than the tests below let a sound
  // play. The string must be declared before image_, whose initialiser reads it.
  std::string wave_ = Wave(Pcm(1, 16, 22050), std::string(200000, '\x01'));
  EarWaveImage image_{reinterpret_cast<const std::uint8_t*>(wave_.data()), static_cast<std::uint32_t>(wave_.size())};
};

TEST_F(EarEventTest, ChannelLimitsAndLevels) {
  EXPECT_FALSE(EarCreateChannel(0, 0, 100, 0));
  EXPECT_EQ(EarGetLastError(), 36u);
  // The level of 150 percent is limited to 1.0. The last argument packs two limits: three events
  // in the channel in its lower half and two of them playing at once in its upper half.
  ASSERT_TRUE(EarCreateChannel(2, 0, 150, 0x00020003));
  EXPECT_EQ(EarFindChannel(2)->level, 1.0);
  EXPECT_FALSE(EarCreateChannel(2, 0, 100, 0));
  EXPECT_EQ(EarGetLastError(), 35u);
  EXPECT_FALSE(EarCreateChannel(3, 0x6, 100, 0));
  EXPECT_EQ(EarGetLastError(), 43u);
  for (int i = 0; i < 3; ++i) EXPECT_NE(EarStartEvent(Sound(2)), 0) << i;
  EXPECT_EQ(EarStartEvent(Sound(2)), 0);
  EXPECT_EQ(EarGetLastError(), 38u);
  Tick();
  // Three events were accepted, but only two may play, so the third waits. The fourth was refused
  // outright with error 38.
  EXPECT_EQ(EarFindChannel(2)->playing, 2);
  EXPECT_EQ(EarChannelControl(2, (1u << 30) | (1u << 18)), 2u);
  EarEventDescriptor wrong = Sound(2);
  wrong.size = 132;
  EXPECT_EQ(EarStartEvent(wrong), 0);
  EXPECT_EQ(EarGetLastError(), 29u);
}

TEST_F(EarEventTest, DistanceDelaysTheStart) {
  ASSERT_TRUE(EarCreateChannel(1, 0, 100, 0));
  EarEventDescriptor d = Sound(1);
  d.flags = 0x1 | 0x4;
  d.x = 3300;
  d.maxDistance = 10000;
  d.distanceUnit = 4;
  const std::uint16_t id = EarStartEvent(d);
  ASSERT_NE(id, 0);
  // The start is due after the first 50 ms and no later than the second tick. Until then the event
  // exists, but its status lacks the playing bit 4.
  Tick();
  EXPECT_EQ(EarGetEventStatus(1, id) & 4u, 0u);
  Tick();
  EXPECT_EQ(EarGetEventStatus(1, id) & 4u, 4u);
}

TEST_F(EarEventTest, FadeOutTakesTwentyTicksAndLifetimesExpire) {
  ASSERT_TRUE(EarCreateChannel(1, 0, 100, 0));
  const std::uint16_t id = EarStartEvent(Sound(1));
  Tick();
  ASSERT_NE(EarGetEventStatus(1, id) & 4u, 0u);
  EXPECT_EQ(EarStopEvent(nullptr, id, (1u << 16) | 2u), id);
  int ticks = 0;
  ScheduledEarEvent* ev = nullptr;
  // The loop ends when the level reaches zero or the event is gone, and the limit of 100 stops a
  // fade that makes no progress. Twenty ticks of 50 ms make the fade one second long.
  while (EarFindChannel(1)->events.Find(id, &ev) && ev->level > 0 && ticks < 100) {
    Tick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 20);

  // An event that cannot start (second in a queued channel) with a lifetime
  // of 0 is dropped once its lifetime passes -500 ms.
  ASSERT_TRUE(EarCreateChannel(5, 0x2, 100, 0));
  ASSERT_NE(EarStartEvent(Sound(5)), 0);
  EarEventDescriptor d = Sound(5);
  d.flags = 0x8;
  const std::uint16_t waiting = EarStartEvent(d);
  ASSERT_NE(waiting, 0);
  // Ten ticks bring the lifetime to -500 ms, which is not yet past the limit, so the event is
  // still there. The eleventh takes it beyond.
  for (int i = 0; i < 10; ++i) Tick();
  EXPECT_TRUE(EarFindChannel(5)->events.Find(waiting));
  Tick();
  EXPECT_FALSE(EarFindChannel(5)->events.Find(waiting));
}

TEST_F(EarEventTest, QueuedChannelPlaysTheInsertedEventNext) {
  ASSERT_TRUE(EarCreateChannel(4, 0x2, 100, 0));
  const std::uint16_t head = EarStartEvent(Sound(4));
  const std::uint16_t last = EarStartEvent(Sound(4));
  // The tick lets the first event start. The inserted event must go behind that playing head, not
  // in front of it, and ahead of the one that was already waiting.
  Tick();
  EarEventDescriptor d = Sound(4);
  d.queueMode = 1;
  const std::uint16_t next = EarStartEvent(d);
  std::vector<std::uint16_t> order;
  for (auto p = EarFindChannel(4)->queue.FrontPosition(); p != nullptr;) order.push_back(EarFindChannel(4)->queue.Next(p));
  EXPECT_EQ(order, (std::vector<std::uint16_t>{head, next, last}));
}

TEST_F(EarEventTest, IdentifiersWrapAfter65535) {
  Engine().nextId = 0xFFFF;
  // Zero is skipped when the counter wraps, because EarStartEvent returns 0 for failure. An
  // identifier still in use is skipped as well, so with 2 taken the next one is 3.
  EXPECT_EQ(EarNextIdentifier(), 1);
  Engine().activeEvents.Put(2, 1);
  EXPECT_EQ(EarNextIdentifier(), 3);
  Engine().activeEvents.Erase(2);
}

TEST(EarDescriptor, DecodesTheWireLayout) {
  // Single bytes are set at the offsets of the fields, so a shifted field shows up at once. The
  // four bytes of 0xFF at 104 must be read as a signed number, giving -1. The record needs the
  // full 132 bytes: with one less it is refused, although its own size field says 128.
  std::uint8_t raw[132] = {};
  raw[0] = 128;
  raw[2] = 3;
  raw[4] = 7;
  raw[16] = 9;
  raw[32] = 0x31;
  raw[104] = 0xFF;
  raw[105] = 0xFF;
  raw[106] = 0xFF;
  raw[107] = 0xFF;
  raw[128] = 5;
  EarEventDescriptor d;
  EXPECT_FALSE(DecodeEventDescriptor(raw, 131, &d));
  ASSERT_TRUE(DecodeEventDescriptor(raw, 132, &d));
  EXPECT_EQ(d.size, 128);
  EXPECT_EQ(d.kind, 3);
  EXPECT_EQ(d.source, 7u);
  EXPECT_EQ(d.channel, 9);
  EXPECT_EQ(d.flags, 0x31u);
  EXPECT_EQ(d.x, -1);
  EXPECT_EQ(d.bands[6], 5);
}

}  // namespace
}  // namespace brackwind::ear
