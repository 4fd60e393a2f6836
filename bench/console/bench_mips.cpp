// bench-mips BLOB [--steps N]
//
// Loads raw big-endian MIPS code at 0x80001000 and runs it from its first
// word on the interpreter: a0 points at a zeroed input area, a1 at a scratch
// area, sp near the top of RDRAM and ra at an address whose hook stops the
// run. Prints the registers, the step count and the instructions executed
// per second.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "console/mips_cpu.h"

namespace {

constexpr std::size_t kRdram = 0x800000;
constexpr std::uint32_t kCodeAddress = 0x80001000;
constexpr std::uint32_t kInputAddress = 0x80700000;
constexpr std::uint32_t kScratchAddress = 0x80700400;
constexpr std::uint32_t kStackTop = 0x807FFF00;
constexpr std::uint32_t kStopAddress = 0x80000F00;

std::uint64_t Sext(std::uint32_t v) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int Usage() {
  std::fputs("usage: bench-mips BLOB [--steps N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::uint64_t maxSteps = 10'000'000'000ull;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--steps" && i + 1 < argc) {
      char* end = nullptr;
      maxSteps = std::strtoull(argv[++i], &end, 0);
      if (end == argv[i] || *end != '\0' || maxSteps == 0) {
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
  const std::vector<char> blob((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.eof() && file.fail()) {
    std::fprintf(stderr, "Cannot read %s.\n", path.c_str());
    return 1;
  }
  if (blob.empty() || blob.size() > (kInputAddress - kCodeAddress)) {
    std::fprintf(stderr, "%s is empty or too large to load.\n", path.c_str());
    return 1;
  }

  brackwind::MipsCpu cpu(kRdram);
  std::memcpy(cpu.memory.data() + (kCodeAddress & 0x1FFFFFFF), blob.data(), blob.size());
  cpu.AddHook(kStopAddress, [](brackwind::MipsCpu& c) {
    c.Stop();
    return brackwind::MipsCpu::HookResult::kHandled;
  });
  cpu.gpr[4] = Sext(kInputAddress);
  cpu.gpr[5] = Sext(kScratchAddress);
  cpu.gpr[29] = Sext(kStackTop);
  cpu.gpr[31] = Sext(kStopAddress);
  cpu.SetPc(kCodeAddress);

  // Processor time of this thread as well as wall time: on a busy machine
  // the wall clock also counts the time other processes had the core.
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadSeconds();
  const bool returned = cpu.Run(maxSteps);
  const double cpuSeconds = ThreadSeconds() - cpuStart;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (int i = 0; i < 32; ++i) {
    fmt::print("r{:<2} {:016x}{}", i, cpu.gpr[static_cast<std::size_t>(i)], i % 4 == 3 ? "\n" : "  ");
  }
  fmt::print("hi  {:016x}  lo  {:016x}\n", cpu.hi, cpu.lo);
  for (int i = 0; i < 32; ++i) {
    fmt::print("f{:<2} {:08x}{}", i, cpu.fpr[static_cast<std::size_t>(i)], i % 8 == 7 ? "\n" : "  ");
  }
  fmt::print("fcr31 {:08x}\n", cpu.fcr31);
  fmt::print("steps {}\n", cpu.steps);
  if (returned) {
    fmt::print("result: returned\n");
  } else if (!cpu.error().empty()) {
    fmt::print("result: {}\n", cpu.error());
  } else {
    fmt::print("result: step limit reached\n");
  }
  fmt::print("time {:.3f} s wall, {:.3f} s processor\n", seconds, cpuSeconds);
  fmt::print("instructions per second {:.1f} million (wall: {:.1f} million)\n",
             static_cast<double>(cpu.steps) / cpuSeconds / 1e6, static_cast<double>(cpu.steps) / seconds / 1e6);
  return cpu.error().empty() ? 0 : 1;
}
