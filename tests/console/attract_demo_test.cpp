// Recording the attract demo of synthetic cartridges: a program built by the
// MIPS cross compiler at test time (attract/attract_program.c) runs on the
// console with the test table's addresses; the word at image offset 0x40
// picks its scenario.
#include <gtest/gtest.h>

#include <vector>

#include "console/console.h"
#include "attract_image.h"
#include "console_test_table.h"

namespace brackwind {
namespace {

using console_test::Image;
using console_test::kTestTable;

std::expected<RecordedDemo, std::string> Record(const std::vector<std::uint8_t>& image,
                                                N64DemoRelease release = N64DemoRelease::Usa) {
  return RunAttractDemo(image, release, kTestTable, ConsoleRunLimits{});
}

struct Timing {
  N64DemoRelease release;
  std::uint64_t fieldPeriod;
  float secondsPerFrame;
};

class AttractDemoTiming : public testing::TestWithParam<Timing> {};

TEST_P(AttractDemoTiming, ThreadsQueuesAndRetraceRecordThePlantedFrames) {
  const Timing timing = GetParam();
  const auto demo = Record(Image(1), timing.release);
  ASSERT_TRUE(demo.has_value()) << demo.error();
  // Game frames 1 to 8, the third not flagged; frame observers before the
  // start and an end observer without frames were ignored.
  const std::vector<std::uint32_t> expected = {1, 2, 4, 5, 6, 7, 8};
  ASSERT_EQ(demo->frames.size(), expected.size());
  EXPECT_EQ(demo->headerWord, 0x12345678u);  // as at the first frame, not as changed after it
  EXPECT_EQ(demo->stateWord, 0x0BADF00Du);
  EXPECT_EQ(demo->headerBytes, (std::array<std::uint8_t, 5>{12, 13, 14, 15, 16}));
  EXPECT_EQ(demo->stateBytes, (std::array<std::uint8_t, 3>{21, 22, 23}));
  EXPECT_EQ(demo->secondsPerFrame, timing.secondsPerFrame);
  EXPECT_GT(demo->steps, 0u);
  for (std::size_t n = 0; n < expected.size(); ++n) {
    SCOPED_TRACE(n);
    const std::uint32_t f = expected[n];
    const DemoFrame& frame = demo->frames[n];
    const float ff = static_cast<float>(f);
    for (std::size_t i = 0; i < 16; ++i) {
      EXPECT_EQ(frame.transform[i], ff + 0.5f * static_cast<float>(i));
    }
    EXPECT_EQ(frame.value1, ff * 2);
    EXPECT_EQ(frame.value2, -ff);
    for (std::uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(frame.recordFloats[k], static_cast<float>(f * 10 + k));
      EXPECT_EQ(frame.recordBytes[k], f + k);
      // The first word came through the DMA from the cartridge.
      EXPECT_EQ(frame.recordWords[k], k == 0 ? 0xD0000000u + (f & 3) : f * 100 + k);
    }
    EXPECT_EQ(frame.frameBytes, (std::array<std::uint8_t, 5>{static_cast<std::uint8_t>(f + 44),
                                                               static_cast<std::uint8_t>(f + 43),
                                                               static_cast<std::uint8_t>(f + 41),
                                                               static_cast<std::uint8_t>(f + 40),
                                                               static_cast<std::uint8_t>(f + 42)}));
    EXPECT_EQ(frame.linkedWord, 0xABC00000u | f);
    EXPECT_EQ(frame.value3, ff * 0.25f);
    EXPECT_EQ(frame.value4, 3.0f);
    EXPECT_EQ(frame.value5, 4.0f);
    EXPECT_EQ(frame.value6, 5.0f);
    // The count read while planting frame f: the idle advance moved time to
    // the start of field f, and only a few instructions ran since.
    EXPECT_GE(frame.tailWord, f * timing.fieldPeriod);
    EXPECT_LT(frame.tailWord, f * timing.fieldPeriod + 2000);
  }
}

INSTANTIATE_TEST_SUITE_P(Releases, AttractDemoTiming,
                         testing::Values(Timing{N64DemoRelease::Usa, 781250, 1.0f / 30.0f},
                                         Timing{N64DemoRelease::Eur, 937500, 0.04f}));

TEST(AttractDemo, RunsThatEndWithoutADemoGiveTheirReason) {
  struct Case {
    std::uint32_t scenario;
    std::string text;
  };
  const Case cases[] = {
      {2, "The boot code waits on a queue.\n"},
      {3, "recording without end\nDemo exceeds execution limit.\n"},
      {5, "Every thread waits on a queue no event sends to.\n"},
  };
  for (const Case& c : cases) {
    const auto demo = Record(Image(c.scenario));
    ASSERT_FALSE(demo.has_value()) << c.scenario;
    EXPECT_EQ(demo.error(), c.text) << c.scenario;
  }
}

TEST(AttractDemo, TheFrameLimitStopsAtTheNineThousandthFrame) {
  const auto image = Image(3);
  Console console(image, N64DemoRelease::Usa, kTestTable);
  const auto demo = console.Run();
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(console.frames.size(), 9000u);
  EXPECT_FALSE(console.finished);
}

TEST(AttractDemo, ProcessorErrorComesWithTheLog) {
  const auto demo = Record(Image(6));
  ASSERT_FALSE(demo.has_value());
  EXPECT_TRUE(demo.error().starts_with("An unknown instruction 0x4c000000 (instruction at 0x8020")) << demo.error();
  EXPECT_TRUE(demo.error().ends_with(")\n")) << demo.error();  // the log is empty
}

TEST(AttractDemo, ImageSizeBound) {
  EXPECT_EQ(Record(Image(2, 0x100FFF)).error(), "The image is too small.");
  EXPECT_EQ(Record(Image(2, 0x101000)).error(), "The boot code waits on a queue.\n");
  EXPECT_EQ(RunAttractDemo(std::vector<std::uint8_t>(0x1000), N64DemoRelease::Jpn).error(),
            "The image is too small.");
}

TEST(AttractDemo, CancelStopsWithinOneSlice) {
  const auto image = Image(4);  // a demo that never ends
  Console console(image, N64DemoRelease::Usa, kTestTable);
  int asked = 0;
  ConsoleRunLimits limits;
  limits.slice = 500'000;
  limits.keepRunning = [&] { return ++asked < 3; };
  const auto demo = console.Run(limits);
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error(), "Import cancelled.");
  EXPECT_EQ(asked, 3);
  EXPECT_LE(console.cpu.steps, 2 * limits.slice);
  EXPECT_GT(console.frames.size(), 0u);  // it was recording when cancelled
}

TEST(AttractDemo, StepLimitEndsAnEndlessDemo) {
  const auto image = Image(4);
  ConsoleRunLimits limits;
  limits.slice = 300'000;
  limits.total = 900'000;
  const auto demo = RunAttractDemo(image, N64DemoRelease::Usa, kTestTable, limits);
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error(), "Demo exceeds execution limit.\n");
}

}  // namespace
}  // namespace brackwind
