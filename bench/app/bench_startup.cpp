// bench-startup: on the tests' fixture data root, under a display
// (xvfb-run -a bench-startup):
// 1. start-up: process start until the program has presented its first frame
//    and ended (run script "1 quit"), beside a bare SDL3 GPU program that
//    opens a window of the same size, presents one frame and ends;
// 2. the CPU time of a loop frame: the difference between a run of 661 and
//    one of 61 frames (unpaced), per frame, beside the window's cleared frame
//    alone in this process;
// 3. frame-interval jitter at 60 Hz: the loop's pacing (absolute deadline,
//    precise delay) with a presented frame each interval, beside a bare
//    absolute-deadline loop presenting a bare SDL3 frame, and one that
//    presents nothing (under Xvfb a present itself may take longer than
//    the interval: the presenting bare loop shows what the display allows).
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.h"
#include "app/loop_rules.h"
#include "render/gpu_window.h"
#include "sdl/settings_keys.h"
#include "sdl/video_options.h"
#include "support/data_root_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using brackwind::test::TempDir;
using brackwind::test::WriteFile;

using brackwind::bench::ChildRun;
using brackwind::bench::RunChild;

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Jitter {
  double meanMs = 0;
  double deviationMs = 0;  // standard deviation of the intervals
  double worstMs = 0;      // the largest distance from the target interval
};

Jitter Measure(const std::vector<uint64_t>& starts, double targetMs) {
  std::vector<double> intervals;
  for (size_t i = 1; i < starts.size(); ++i) intervals.push_back(static_cast<double>(starts[i] - starts[i - 1]) / 1e6);
  Jitter j;
  for (double v : intervals) j.meanMs += v;
  j.meanMs /= static_cast<double>(intervals.size());
  for (double v : intervals) {
    j.deviationMs += (v - j.meanMs) * (v - j.meanMs);
    j.worstMs = std::max(j.worstMs, std::abs(v - targetMs));
  }
  j.deviationMs = std::sqrt(j.deviationMs / static_cast<double>(intervals.size()));
  return j;
}

}  // namespace

int main() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) {
    std::fprintf(stderr, "bench-startup: no display; run it under xvfb-run -a\n");
    return 1;
  }
  TempDir root("bench-startup");
  if (auto error = brackwind::test::WriteFixtureDataRoot(root / "xdg-data" / "Brackwind")) {
    std::fprintf(stderr, "bench-startup: %s\n", error->c_str());
    return 1;
  }
  fs::create_directories(root / "home");
  const std::vector<std::string> baseEnv{"HOME=" + (root / "home").string(),
                                     "XDG_CONFIG_HOME=" + (root / "xdg-config").string(),
                                     "XDG_DATA_HOME=" + (root / "xdg-data").string(),
                                     "XDG_STATE_HOME=" + (root / "xdg-state").string(),
                                     "XDG_CACHE_HOME=" + (root / "xdg-cache").string(),
                                     "PATH=/usr/bin:/bin",
                                     "SDL_AUDIODRIVER=dummy",
                                     std::string("DISPLAY=") + display};
  std::vector<std::string> env = baseEnv;
  if (const char* authority = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + authority);
  const std::string program = BRACKWIND_PROGRAM_PATH;
  const std::string bare = BRACKWIND_BARE_PRESENT_PATH;
  auto script = [&](int quitFrame) {
    const fs::path path = root / ("quit-" + std::to_string(quitFrame) + ".txt");
    WriteFile(path, std::to_string(quitFrame) + " quit\n");
    return path.string();
  };

  // 1. Start-up to the first presented frame (and the end of the process).
  RunChild({program, "run-script", script(1)}, env, root.path());  // builds the asset cache once
  constexpr int kRuns = 5;
  std::vector<double> programMs;
  std::vector<double> bareMs;
  for (int i = 0; i < kRuns; ++i) {
    const ChildRun p = RunChild({program, "run-script", script(1)}, env, root.path());
    const ChildRun b = RunChild({bare, "1"}, env, root.path());
    if (p.status != 0 || b.status != 0) {
      std::fprintf(stderr, "bench-startup: a run failed (program %d, bare %d)\n", p.status, b.status);
      return 1;
    }
    programMs.push_back(p.wallMs);
    bareMs.push_back(b.wallMs);
  }
  const double startup = Median(programMs);
  const double reference = Median(bareMs);
  std::printf("start-up to the first presented frame and exit: %.1f ms; bare SDL3 GPU program: %.1f ms; ratio %.2f "
              "(goal at most 3)\n",
              startup, reference, startup / reference);

  // 2. CPU time of a loop frame: unpaced runs of 661 and 61 frames; the
  // reference is the window's own cleared frame (the same presentation
  // passes on software Vulkan) in this process.
  auto programCpu = [&](int frames) {
    const std::vector<std::string> args{program, "--no-vsync", "run-script", script(frames)};
    std::vector<double> cpu;
    for (int i = 0; i < 3; ++i) cpu.push_back(RunChild(args, env, root.path()).cpuMs);
    return Median(cpu);
  };
  const double frameCpu = (programCpu(661) - programCpu(61)) / 600.0;
  if (!SDL_Init(SDL_INIT_VIDEO)) return 1;
  SDL_SetLogPriorities(SDL_LOG_PRIORITY_ERROR);
  brackwind::GameConfig settings;
  brackwind::ApplySettingDefaults(settings);
  brackwind::VideoCommandLine line;
  line.noVsync = true;
  const brackwind::VideoOptions options = brackwind::BuildVideoOptions(settings, line, false, false);
  auto window = brackwind::GpuWindow::Create("bench-startup", options);
  if (!window || !window->ApplyStartupOptions(options)) return 1;
  for (int i = 0; i < 30; ++i) window->PresentClear({0.5f, 0.5f, 0.2f, 1.0f}, std::nullopt);  // warm up
  const double before = ProcessCpuMs();
  for (int i = 0; i < 600; ++i) window->PresentClear({0.5f, 0.5f, 0.2f, 1.0f}, std::nullopt);
  const double clearCpu = (ProcessCpuMs() - before) / 600.0;
  std::printf("CPU time of a loop frame (diagnostic frame): %.3f ms; the window's cleared frame alone: %.3f ms; the "
              "loop's own share %.3f ms (goal at most 2 ms)\n",
              frameCpu, clearCpu, frameCpu - clearCpu);

  // 3. Jitter at 60 Hz.
  constexpr uint64_t kInterval = 1'000'000'000 / 60;
  constexpr int kFrames = 300;
  std::vector<uint64_t> loopStarts;
  uint64_t deadline = SDL_GetTicksNS();
  for (int i = 0; i < kFrames; ++i) {
    loopStarts.push_back(SDL_GetTicksNS());
    window->PresentClear({0.5f, 0.5f, 0.2f, 1.0f}, std::nullopt);
    if (const uint64_t wait = brackwind::PaceFrame(deadline, kInterval, SDL_GetTicksNS()); wait > 0) {
      SDL_DelayPrecise(wait);
    }
  }
  window.reset();
  // The same rate with a bare SDL3 window presenting a cleared frame: what
  // presenting costs on this display, without the program around it.
  std::vector<uint64_t> barePresentStarts;
  {
    SDL_Window* bareWindow = SDL_CreateWindow("bare", 1280, 720, 0);
    SDL_GPUDevice* device = SDL_CreateGPUDevice(SDL_GPU_SHADERFORMAT_SPIRV, false, nullptr);
    if (bareWindow == nullptr || device == nullptr || !SDL_ClaimWindowForGPUDevice(device, bareWindow)) return 1;
    SDL_SetGPUSwapchainParameters(device, bareWindow, SDL_GPU_SWAPCHAINCOMPOSITION_SDR,
                                  SDL_GPU_PRESENTMODE_IMMEDIATE);
    uint64_t bareDeadline = SDL_GetTicksNS();
    for (int i = 0; i < kFrames; ++i) {
      barePresentStarts.push_back(SDL_GetTicksNS());
      SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device);
      SDL_GPUTexture* swapchain = nullptr;
      if (commands != nullptr && SDL_WaitAndAcquireGPUSwapchainTexture(commands, bareWindow, &swapchain, nullptr,
                                                                        nullptr) && swapchain != nullptr) {
        SDL_GPUColorTargetInfo target{};
        target.texture = swapchain;
        target.clear_color = {0.5f, 0.5f, 0.2f, 1.0f};
        target.load_op = SDL_GPU_LOADOP_CLEAR;
        target.store_op = SDL_GPU_STOREOP_STORE;
        SDL_EndGPURenderPass(SDL_BeginGPURenderPass(commands, &target, 1, nullptr));
      }
      if (commands != nullptr) SDL_SubmitGPUCommandBuffer(commands);
      bareDeadline += kInterval;
      const uint64_t now = SDL_GetTicksNS();
      if (now < bareDeadline) {
        SDL_DelayPrecise(bareDeadline - now);
      } else {
        bareDeadline = now;
      }
    }
    SDL_WaitForGPUIdle(device);
    SDL_ReleaseWindowFromGPUDevice(device, bareWindow);
    SDL_DestroyGPUDevice(device);
    SDL_DestroyWindow(bareWindow);
  }
  std::vector<uint64_t> bareStarts;
  uint64_t bareDeadline = SDL_GetTicksNS();
  for (int i = 0; i < kFrames; ++i) {
    bareStarts.push_back(SDL_GetTicksNS());
    bareDeadline += kInterval;
    const uint64_t now = SDL_GetTicksNS();
    if (now < bareDeadline) SDL_DelayPrecise(bareDeadline - now);
  }
  SDL_Quit();
  const Jitter loop = Measure(loopStarts, 1000.0 / 60.0);
  const Jitter presenting = Measure(barePresentStarts, 1000.0 / 60.0);
  const Jitter plain = Measure(bareStarts, 1000.0 / 60.0);
  std::printf("frame intervals at 60 Hz, %d frames (mean, deviation, worst distance from 16.667 ms):\n"
              "  the loop's pacing presenting its frame:   %8.3f %8.3f %8.3f ms\n"
              "  bare deadline loop presenting a frame:    %8.3f %8.3f %8.3f ms\n"
              "  bare deadline loop presenting nothing:    %8.3f %8.3f %8.3f ms\n",
              kFrames, loop.meanMs, loop.deviationMs, loop.worstMs, presenting.meanMs, presenting.deviationMs,
              presenting.worstMs, plain.meanMs, plain.deviationMs, plain.worstMs);
  return 0;
}
