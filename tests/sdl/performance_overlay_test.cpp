/*
 * Drives PerformanceStats with a clock and process figures moved by hand, then compares the
 * overlay's text lines with strings worked out from those figures. A frame test sets up probes,
 * moves the clock, calls RecordFrame and reads the result through BuildPerfOverlayLines. The NVML
 * tests are compiled only when FAKE_NVML_PATH is defined; their sampler works in the background,
 * so they poll it until it has a reading or stops before they check anything.
 */
#include <gtest/gtest.h>

#include "sdl/performance_overlay.h"

#include <SDL3/SDL.h>

#include <cstdlib>

#include "input_fixture.h"

namespace brackwind {
namespace {

// A clock and process figures the test moves by hand.
struct FakeProcess {
  uint64_t now = 5'000'000'000;
  double cpu = 10.0;
  uint64_t memory = 512ull << 20;
  int cores = 8;

  // The lambdas hold `this`, so the object must outlive the stats that use them and stay at its
  // address; in return, a changed field shows at the next probe call.
  PerformanceProbes Probes() {
    PerformanceProbes p;
    p.now = [this] { return now; };
    p.cpuSeconds = [this] { return std::optional<double>(cpu); };
    p.privateBytes = [this] { return std::optional<uint64_t>(memory); };
    p.logicalCores = [this] { return cores; };
    return p;
  }
};

// Frames at a fixed rate for a time; `work` ns each.
void RunFrames(PerformanceStats& stats, FakeProcess& process, int frames, uint64_t interval, uint64_t work) {
  // The clock moves before the frame is recorded, so n calls add n whole intervals after the
  // previous frame. The stats need one earlier RecordFrame to count from.
  for (int i = 0; i < frames; ++i) {
    process.now += interval;
    stats.RecordFrame(work);
  }
}

TEST(PerformanceOverlay, SixtyFramesASecondAndAWorseSecond) {
  FakeProcess process;
  PerformanceStats stats(false, "", process.Probes());
  stats.RecordFrame(4'000'000);  // the first frame opens the window
  // No window has closed yet, so the frame and CPU lines are left out and only the memory lines
  // appear.
  EXPECT_EQ(BuildPerfOverlayLines(stats, 0), (std::vector<std::string>{"RAM: 512 MB", "VRAM: 0 MB"}));

  // Exactly 60 frames a second: the window closes at the 60th interval.
  PerformanceStats exact(false, "", process.Probes());
  exact.RecordFrame(4'000'000);
  RunFrames(exact, process, 59, 16'666'667, 4'000'000);
  // 59 intervals make 983'333'353 ns; the last one is 16'666'647 ns, which lands on exactly one
  // second.
  process.now += 1'000'000'000 - 59 * 16'666'667;
  // Two CPU seconds within one second of clock time are 200 percent of one core, or 25 percent of
  // the eight cores.
  process.cpu += 2.0;
  exact.RecordFrame(4'000'000);
  EXPECT_EQ(BuildPerfOverlayLines(exact, 1'610'612'736),
            (std::vector<std::string>{"FPS: 60.00, WORST: 60.00", "CPU WORK: 4.00 MS, WORST: 4.00 MS",
                                      "INTERVAL: 16.6667 MS, WORST: 16.6667 MS", "CPU: 200 PCT, 25 PCT",
                                      "RAM: 512 MB", "VRAM: 1.5 GB"}));

  // One slow second at 30 frames, with one frame of 50 ms work.
  RunFrames(exact, process, 29, 1'000'000'000 / 30, 4'000'000);
  // The division rounds down to 33'333'333 ns, so the last interval takes the missing 10 ns and
  // the second is again exact.
  process.now += 1'000'000'000 - 29 * (1'000'000'000 / 30);
  exact.RecordFrame(50'000'000);
  EXPECT_NEAR(exact.frames.fps, 30.0, 1e-9);
  // Back to 60: the worst figures stay.
  RunFrames(exact, process, 60, 16'666'667, 4'000'000);
  process.now += 1'000;
  exact.RecordFrame(4'000'000);
  const auto lines = BuildPerfOverlayLines(exact, 0);
  ASSERT_GE(lines.size(), 3u);
  // Only the text from WORST on is compared, because the current figures in front of it belong to
  // the latest window.
  EXPECT_EQ(lines[0].substr(lines[0].find("WORST")), "WORST: 30.00");
  EXPECT_EQ(lines[1].substr(lines[1].find("WORST")), "WORST: 50.00 MS");
  EXPECT_EQ(lines[2].substr(lines[2].find("WORST")), "WORST: 33.3333 MS");
}

TEST(PerformanceOverlay, MemoryTexts) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 MB"},
      {1'610'612'736, "1.5 GB"},
      {1'073'741'824, "1024 MB"},           // exactly 1024 MiB is still megabytes
      {1'073'741'824 + 1'048'576, "1.0 GB"},  // 1025 MiB
      {786'432, "1 MB"},                    // 0.75 MiB rounds
      {524'288, "0 MB"},                    // 0.5 MiB rounds to even
      {17'179'869'184, "16.0 GB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(FormatMemory(bytes), text) << bytes;
  }
}

TEST(PerformanceOverlay, MissingFiguresLeaveTheirLinesOut) {
  PerformanceProbes probes;
  uint64_t now = 1;
  probes.now = [&] { return now; };
  probes.cpuSeconds = [] { return std::optional<double>(); };
  probes.privateBytes = [] { return std::optional<uint64_t>(); };
  probes.logicalCores = [] { return 0; };
  PerformanceStats stats(false, "", probes);
  // Frames fall at 0, 0.6 and 1.2 seconds after the first, so the third closes a window and gives
  // three frame lines. CPU and RAM have no figures; VRAM makes the fourth line.
  for (int i = 0; i < 3; ++i) {
    stats.RecordFrame(0);
    now += 600'000'000;
  }
  const auto lines = BuildPerfOverlayLines(stats, 1 << 20);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "VRAM: 1 MB");
}

TEST(PerformanceOverlay, SystemProbesReadThisProcess) {
  const PerformanceProbes probes = PerformanceProbes::System();
  ASSERT_TRUE(probes.cpuSeconds().has_value());
  EXPECT_GE(*probes.cpuSeconds(), 0.0);
  ASSERT_TRUE(probes.privateBytes().has_value());
  EXPECT_GT(*probes.privateBytes(), 0u);
  EXPECT_GE(probes.logicalCores(), 1);
}

#ifdef FAKE_NVML_PATH
TEST(NvmlSampler, AbsentLibraryGivesNoGpuLine) {
  // Declared before the stats, so it is destroyed after the sampler they own.
  test::InfoLogCapture log;
  PerformanceStats stats(true, "Some GPU", PerformanceProbes::System(), "libnot-there.so.1");
  ASSERT_NE(stats.sampler, nullptr);
  while (stats.sampler->Sampling()) {
    SDL_Delay(1);
  }
  const auto lines = BuildPerfOverlayLines(stats, 0);
  EXPECT_EQ(lines.back(), "VRAM: 0 MB");
  for (const std::string& line : log.lines) {
    EXPECT_EQ(line.find("NVML"), std::string::npos) << line;
  }
  // Not an NVIDIA GPU, or no name: no sampler at all.
  EXPECT_EQ(PerformanceStats(false, "Some GPU").sampler, nullptr);
  EXPECT_EQ(PerformanceStats(true, "").sampler, nullptr);
}

TEST(NvmlSampler, SamplesTheOneMatchingDevice) {
  setenv("FAKE_NVML_DEVICES", "Other GPU,Test GPU", 1);
  test::InfoLogCapture log;
  PerformanceStats stats(false, "", PerformanceProbes::System());
  stats.sampler = std::make_unique<NvmlSampler>("Test GPU", FAKE_NVML_PATH, std::chrono::milliseconds(5));
  while (!stats.sampler->Utilisation()) {
    // Ends the test if the sampler gives up; without it the wait for a first reading would never
    // finish.
    ASSERT_TRUE(stats.sampler->Sampling());
    SDL_Delay(1);
  }
  // This process's newest sample, not another process's newer one.
  EXPECT_EQ(stats.sampler->Utilisation(), 37u);
  EXPECT_EQ(BuildPerfOverlayLines(stats, 0).back(), "GPU: 37 PCT");
  // The sampler is destroyed before the log is compared, so an extra line logged while it shuts
  // down would also fail the test.
  stats.sampler.reset();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Sampling GPU Test GPU utilization with NVML."}));
}

TEST(NvmlSampler, TwoDevicesOfTheNameDisableSampling) {
  setenv("FAKE_NVML_DEVICES", "Test GPU,Test GPU", 1);
  test::InfoLogCapture log;
  NvmlSampler sampler("Test GPU", FAKE_NVML_PATH, std::chrono::milliseconds(5));
  while (sampler.Sampling()) {
    SDL_Delay(1);
  }
  EXPECT_FALSE(sampler.Utilisation().has_value());
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"Cannot uniquely match NVML GPU; disabling utilization sampling."}));
}
#endif

}  // namespace
}  // namespace brackwind
