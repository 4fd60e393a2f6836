/*
 * Runs one MIPS test program on two engines, the project's interpreter and an external qemu
 * process, and returns each outcome as a ReferenceRun holding result bytes and an error text.
 * ReferenceInput builds the deterministic data block for such a run. An empty error marks success,
 * so check it before using result, which is filled in even after many failures.
 */
#include "mips_reference_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <limits>

#include "console/mips_cpu.h"

namespace brackwind::mips_test {

namespace {

constexpr std::uint32_t kInputAddress = 0x80100000;
constexpr std::uint32_t kResultAddress = 0x80100400;
constexpr std::uint32_t kStopAddress = 0x80000F00;

// Addresses go into 64-bit registers in sign-extended form: 0x80100000 becomes 0xFFFFFFFF80100000.
std::uint64_t Sext(std::uint32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); }

// Most significant byte first, whatever the host's order: 12345 in 4 bytes gives 00 00 30 39.
void PutBe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

}  // namespace

// The integers take 64 bytes, the singles 64 with the NaN, and the doubles 128. RunOnInterpreter
// looks for the scratch bytes at offset kInputBytes, so that constant must match these 256 bytes.
std::vector<std::uint8_t> ReferenceInput() {
  std::vector<std::uint8_t> out;
  const std::uint32_t ints[16] = {0,          1,          0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 12345,
                                  0xFFFE7E33, 0x12345678, 0x9ABCDEF0, 3,          0xFFFFFFF9, 0xFFFF,
                                  0x8000,     100,        0x55555555, 0xAAAAAAAA};
  for (std::uint32_t v : ints) {
    PutBe(out, v, 4);
  }
  const float singles[15] = {1.5f, -2.25f, 3.0f, 0.1f, -0.0f, 1e-20f, 1e30f, 2.5f,
                             -2.5f, 0.5f, 100.75f, -1.5f, 7.0f, 2147483520.0f, 0.333333f};
  for (float v : singles) {
    PutBe(out, std::bit_cast<std::uint32_t>(v), 4);
  }
  PutBe(out, 0x7FBFFFFF, 4);  // a quiet NaN in the console's encoding
  const double doubles[16] = {0.1,  0.2,          2.5,           -2.5,      1e-160,      1e300, 3.5,   -1.25,
                              1234567.891, -0.0, 2147483646.75, 1.0 / 3.0, 4503599627370495.5, 9e15, -7.75, 1e-310};
  for (double v : doubles) {
    PutBe(out, std::bit_cast<std::uint64_t>(v), 8);
  }
  for (std::size_t i = 0; i < kScratchBytes; ++i) {
    // The cast keeps the low 8 bits, and since 37 is odd the pattern repeats only after 256 bytes.
    out.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  }
  return out;
}

ReferenceRun RunOnInterpreter(const std::vector<std::uint8_t>& blob, const std::vector<std::uint8_t>& input) {
  ReferenceRun run;
  MipsCpu cpu(0x800000);
  std::memcpy(cpu.memory.data() + 0x1000, blob.data(), blob.size());
  std::memcpy(cpu.memory.data() + (kInputAddress & 0x1FFFFFFF), input.data(), kInputBytes);
  // The scratch area is the tail of the result block, so the program's changes to it are returned
  // with the results. r5 points at this tail, not at the block's start.
  std::memcpy(cpu.memory.data() + (kResultAddress & 0x1FFFFFFF) + kResultBytes - kScratchBytes,
              input.data() + kInputBytes, kScratchBytes);
  cpu.AddHook(kStopAddress, [](MipsCpu& c) {
    c.Stop();
    return MipsCpu::HookResult::kHandled;
  });
  cpu.gpr[4] = Sext(kInputAddress);
  cpu.gpr[5] = Sext(kResultAddress + static_cast<std::uint32_t>(kResultBytes - kScratchBytes));
  cpu.gpr[29] = Sext(0x807FFF00);
  cpu.gpr[31] = Sext(kStopAddress);
  cpu.SetPc(0x80001000);
  if (!cpu.Run(50'000'000)) {
    // Run can fail without an error text, which is taken to mean that the step limit ran out.
    run.error = cpu.error().empty() ? "the program did not return" : cpu.error();
  }
  const auto* at = cpu.memory.data() + (kResultAddress & 0x1FFFFFFF);
  run.result.assign(at, at + kResultBytes);
  run.steps = cpu.steps;
  return run;
}

ReferenceRun RunOnQemu(const std::string& qemu, const std::filesystem::path& loader, const std::filesystem::path& blob,
                       const std::filesystem::path& input) {
  ReferenceRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    run.error = "pipe failed";
    return run;
  }
  const pid_t child = fork();
  if (child < 0) {
    run.error = "fork failed";
    return run;
  }
  if (child == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    const std::string loaderText = loader.string();
    const std::string blobText = blob.string();
    const std::string inputText = input.string();
    char* const argv[] = {const_cast<char*>(qemu.c_str()), const_cast<char*>(loaderText.c_str()),
                          const_cast<char*>(blobText.c_str()), const_cast<char*>(inputText.c_str()), nullptr};
    // execv does not search PATH, so qemu must be a usable path. It returns only on failure, and
    // _exit then avoids flushing stdio buffers copied from the parent.
    execv(qemu.c_str(), argv);
    _exit(127);
  }
  // While the parent holds a write end, read would never report end of file.
  close(pipeFds[1]);
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    run.result.insert(run.result.end(), buffer, buffer + got);
  }
  close(pipeFds[0]);
  int status = 0;
  // Waiting comes after draining the pipe, because a child blocked on a full pipe could not exit.
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status, not the exit code: on Linux, exit code 127 appears as 32512.
    run.error = "qemu ended with status " + std::to_string(status);
  } else if (run.result.size() != kResultBytes) {
    run.error = "qemu wrote " + std::to_string(run.result.size()) + " bytes";
  }
  return run;
}

}  // namespace brackwind::mips_test
