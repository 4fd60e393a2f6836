// Menu sounds: loading through the mixer-sound loader and starting them on
// the mixer's effect channels.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/menu_sample.h"
#include "audio/n64_mixer.h"
#include "sdl/refused_files.h"
#include "support/log_capture.h"
#include "sdl/refused_files.h"
#include "support/temp_dir.h"
#include "support/pack_entry_at.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// A PCM wave of `channels` channels of `bits`-bit samples; `samples` holds
// its data bytes.
std::string Wave(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, const std::string& samples) {
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
  };
  const std::uint32_t frameBytes = channels * bits / 8u;
  std::string fmt = le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * frameBytes, 4) + le(frameBytes, 2) + le(bits, 2);
  std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(static_cast<std::uint32_t>(samples.size()), 4) + samples;
  return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

std::string Wave8(std::uint32_t rate, const std::string& samples) { return Wave(rate, 1, 8, samples); }

TEST(MenuSample, LoadsAsSignedBytesAndTakesTheFirstFreeChannel) {
  test::TempDir dir("menu-sample");
  // Already at the mixer's rate: the bytes come through as they are.
  test::WriteFile(dir / "beep.wav", Wave8(10999, std::string("\x80\xff\x00\x90", 4)));
  auto sample = LoadMenuSample(test::EntryAt(dir / "beep.wav"));
  ASSERT_TRUE(sample.has_value());
  ASSERT_EQ(sample->bytes.size(), 4u + 256u);
  EXPECT_EQ(sample->bytes[0], 0);
  EXPECT_EQ(sample->bytes[1], 127);
  EXPECT_EQ(sample->bytes[2], -128);
  EXPECT_EQ(sample->bytes[3], 16);
  EXPECT_EQ(sample->bytes[4], 0);
  EXPECT_FALSE(LoadMenuSample(test::EntryAt(dir / "missing.wav")).has_value());

  N64MixerOwner mixer = CreateN64Mixer();
  for (std::uint16_t i = 0; i < 6; ++i) EXPECT_EQ(sample->Play(0x00140014), i);
  EXPECT_EQ(mixer->effects[0].baseVolume, 0x00140014u);
  EXPECT_EQ(mixer->effects[0].step, std::uint64_t{1} << 32);
  EXPECT_EQ(sample->Play(0x00200020), kNoMenuChannel);  // all six busy
  mixer->effects[2].step = 0;
  EXPECT_EQ(sample->Play(0), kNoMenuChannel);  // no volume
  mixer->state.sfxVolume = 0;
  EXPECT_EQ(sample->Play(0x00200020), kNoMenuChannel);  // the sound switch is off
  mixer->state.sfxVolume = 255;
  EXPECT_EQ(sample->Play(0x00200020), 2);
  DestroyN64Mixer(std::move(mixer));
}

// A menu sound is held to the rates that a mix buffer plays, the race's
// rule: one at another rate is refused before the mixer resamples it (a
// 1 Hz sound would grow eleven thousand times), naming its rate, and its
// file is noted with that reason; the edges of the range are taken.
// A rate no mix buffer plays, or a sound longer than a menu sound may last
// (ten minutes: at the lowest rate each frame becomes 110 at the mixer's),
// counted in frames whatever the size and number of their samples.
TEST(MenuSample, ARateNoMixBufferPlaysIsRefusedAndNamed) {
  struct Case {
    std::uint32_t rate;
    std::size_t samples;  // frames
    bool taken;
    std::string reason;
    std::uint16_t channels = 1;
    std::uint16_t bits = 8;
  };
  const std::string tooLong = "it lasts 600 seconds, longer than the 600 a menu sound may";
  const std::string outside = " samples a second, outside 100 to 100000";
  const Case cases[] = {
      {1, 200, false, "its rate is 1" + outside},
      {99, 200, false, "its rate is 99" + outside},
      {100, 200, true, ""},
      {100000, 200, true, ""},
      {100001, 200, false, "its rate is 100001" + outside},
      {100, 60000, true, ""},
      {100, 60001, false, tooLong},
      {100, 60000, true, "", 2, 8},
      {100, 60001, false, tooLong, 2, 8},
      {100, 60000, true, "", 1, 16},
      {100, 60001, false, tooLong, 1, 16},
      {100, 60000, true, "", 2, 16},
      {100, 60001, false, tooLong, 2, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    SCOPED_TRACE(c.samples);
    SCOPED_TRACE(c.channels * 100 + c.bits);
    test::TempDir dir("menu-sample-rate");
    const fs::path file = dir / "scroll.wav";
    test::WriteFile(file, Wave(c.rate, c.channels, c.bits, std::string(c.samples * c.channels * c.bits / 8, '\x10')));
    (void)TakeRefusedFiles();
    test::LogCapture log;
    const auto sample = LoadMenuSample(test::EntryAt(file));
    EXPECT_EQ(sample.has_value(), c.taken);
    if (c.taken) {
      EXPECT_TRUE(TakeRefusedFiles().empty());
      continue;
    }
    const std::string& reason = c.reason;
    EXPECT_EQ(RefusalReason(file), reason);
    EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{file});
    EXPECT_EQ(log.Count("Cannot read " + file.string() + ": " + reason + "."), 1u);
  }
}

// SDL's allocator, noting the largest request.
std::atomic<std::size_t> largestRequest{0};
void NoteRequest(std::size_t bytes) {
  std::size_t seen = largestRequest.load();
  while (bytes > seen && !largestRequest.compare_exchange_weak(seen, bytes)) {
  }
}
void* SDLCALL CountingMalloc(std::size_t size) {
  NoteRequest(size);
  SDL_malloc_func original = nullptr;
  SDL_GetOriginalMemoryFunctions(&original, nullptr, nullptr, nullptr);
  return original(size);
}
void* SDLCALL CountingCalloc(std::size_t count, std::size_t size) {
  NoteRequest(count * size);
  SDL_calloc_func original = nullptr;
  SDL_GetOriginalMemoryFunctions(nullptr, &original, nullptr, nullptr);
  return original(count, size);
}
void* SDLCALL CountingRealloc(void* memory, std::size_t size) {
  NoteRequest(size);
  SDL_realloc_func original = nullptr;
  SDL_GetOriginalMemoryFunctions(nullptr, nullptr, &original, nullptr);
  return original(memory, size);
}

// A damaged sound whose data chunk claims about 4 GiB in a file of a few
// hundred bytes: the loader takes what the file holds and says the file is
// damaged, where it used to have SDL set aside what the chunk claims. The
// decoder takes a file without its RIFF header (beginning "WAVE") as well,
// so such a file is cut alike.
TEST(MenuSample, AChunkClaimingMoreThanTheFileHoldsIsCutToTheFile) {
  const std::string riff = Wave8(10999, std::string(400, '\x90'));
  const std::string headerless = riff.substr(8);
  const auto claim = [](std::string bytes, std::size_t at) {
    bytes.replace(at, 4, "\x90\x01\xff\xff");  // the data chunk's length: 0xFFFF0190
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool damaged;
  };
  const Case cases[] = {
      {"with its RIFF header", claim(riff, 40), true},
      {"without its RIFF header", claim(headerless, 32), true},
      {"without its RIFF header, whole", headerless, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("menu-sample-damaged");
    test::WriteFile(dir / "damaged.wav", c.bytes);
    TakeRefusedFiles();
    test::LogCapture log;
    // The largest block SDL is asked for while the sound loads: the decoder's
    // allocations go through SDL's memory functions.
    SDL_malloc_func originalMalloc = nullptr;
    SDL_calloc_func originalCalloc = nullptr;
    SDL_realloc_func originalRealloc = nullptr;
    SDL_free_func originalFree = nullptr;
    SDL_GetMemoryFunctions(&originalMalloc, &originalCalloc, &originalRealloc, &originalFree);
    largestRequest = 0;
    ASSERT_TRUE(SDL_SetMemoryFunctions(CountingMalloc, CountingCalloc, CountingRealloc, originalFree));
    const auto sample = LoadMenuSample(test::EntryAt(dir / "damaged.wav"));
    ASSERT_TRUE(SDL_SetMemoryFunctions(originalMalloc, originalCalloc, originalRealloc, originalFree));
    EXPECT_LT(largestRequest.load(), std::size_t{64} << 10);
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->bytes.size(), 400u + 256u);
    EXPECT_EQ(sample->bytes[399], 16);
    EXPECT_EQ(log.Count((dir / "damaged.wav").string() + " is damaged: its chunks claim more than the file holds."),
              c.damaged ? 1u : 0u);
    // Played as far as it goes, and noted, so that its pack's way is taken.
    const std::vector<std::filesystem::path> noted = TakeRefusedFiles();
    EXPECT_EQ(noted, c.damaged ? std::vector<std::filesystem::path>{dir / "damaged.wav"}
                               : std::vector<std::filesystem::path>{});
  }
}

}  // namespace
}  // namespace brackwind
