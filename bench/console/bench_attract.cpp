// bench-attract PROGRAM [--steps N]
//
// Times the console as the attract-demo recording uses it: the synthetic
// cartridge program of the console tests (PROGRAM, built by the MIPS cross
// compiler) runs an endless demo for N steps through the whole kernel
// (threads, message queues, a DMA, an RSP task, the retrace and the idle
// advance, a recorded frame now and then). As the reference, the same
// frame work then runs N steps in a plain loop on the same console, with no
// kernel call at all. Prints both rates in instructions per second of this
// thread's processor time, and their ratio.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "console/console.h"

namespace {

constexpr std::uint32_t kKernelScenario = 7;
constexpr std::uint32_t kBareScenario = 8;

// The test table's addresses: attract/image.ld of the console tests.
brackwind::LibultraTable Table() {
  brackwind::LibultraTable table{};
  for (std::size_t row = 0; row < 66; ++row) {
    table[row] = 0x80380000u + 0x10u * static_cast<std::uint32_t>(row);
  }
  table[brackwind::libultra_row::kFrameObserver] = 0x80240040;
  table[brackwind::libultra_row::kStartObserver] = 0x80240000;
  table[brackwind::libultra_row::kEndObserver] = 0x80240080;
  table[brackwind::libultra_row::kGameState] = 0x80320000;
  table[brackwind::libultra_row::kFrameFlag] = 0x80310000;
  table[brackwind::libultra_row::kHeaderWord] = 0x80310004;
  return table;
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Timing {
  std::uint64_t steps = 0;
  double seconds = 0;
  std::size_t frames = 0;
  std::size_t threads = 0;
  std::uint64_t consoleTime = 0;
  std::string result;
};

Timing Time(const std::vector<char>& program, std::uint32_t scenario, std::uint64_t steps) {
  std::vector<std::uint8_t> image(0x200000);
  image[0x43] = static_cast<std::uint8_t>(scenario);
  std::copy(program.begin(), program.end(), image.begin() + 0x1000);
  const brackwind::LibultraTable table = Table();
  brackwind::Console console(image, brackwind::N64DemoRelease::Usa, table);
  brackwind::ConsoleRunLimits limits;
  limits.total = steps;
  const double start = ThreadSeconds();
  const auto demo = console.Run(limits);
  Timing t;
  t.seconds = ThreadSeconds() - start;
  t.steps = console.cpu.steps;
  t.frames = console.frames.size();
  t.threads = console.threads.size();
  t.consoleTime = console.Time();
  t.result = demo ? "a finished demo" : demo.error();
  while (!t.result.empty() && t.result.back() == '\n') {
    t.result.pop_back();
  }
  return t;
}

int Usage() {
  std::fputs("usage: bench-attract PROGRAM [--steps N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::uint64_t steps = 2'000'000'000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--steps" && i + 1 < argc) {
      char* end = nullptr;
      steps = std::strtoull(argv[++i], &end, 0);
      if (end == argv[i] || *end != '\0' || steps == 0) {
        return Usage();
      }
    } else if (path.empty() && !arg.starts_with("-")) {
      path = arg;
    } else {
      return Usage();
    }
  }
  if (path.empty()) {
    return Usage();
  }
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> program((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (program.empty() || program.size() > 0x100000) {
    std::fprintf(stderr, "%s cannot be read, is empty or is too large.\n", path.c_str());
    return 1;
  }
  const Timing kernel = Time(program, kKernelScenario, steps);
  const Timing bare = Time(program, kBareScenario, steps);
  const double kernelRate = static_cast<double>(kernel.steps) / kernel.seconds / 1e6;
  const double bareRate = static_cast<double>(bare.steps) / bare.seconds / 1e6;
  fmt::print("kernel: {} steps in {:.3f} s, {} threads, {} frames recorded, {:.2f} console seconds; ended with: {}\n",
             kernel.steps, kernel.seconds, kernel.threads, kernel.frames,
             static_cast<double>(kernel.consoleTime) / static_cast<double>(brackwind::Console::kTicksPerSecond),
             kernel.result);
  fmt::print("bare:   {} steps in {:.3f} s; ended with: {}\n", bare.steps, bare.seconds, bare.result);
  fmt::print("steps per second through the kernel {:.1f} million\n", kernelRate);
  fmt::print("steps per second of the same work without it {:.1f} million\n", bareRate);
  fmt::print("ratio {:.3f}\n", kernelRate / bareRate);
  return 0;
}
