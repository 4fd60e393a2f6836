// Runs arbitrary bytes as MIPS code: whatever the words, the interpreter
// must neither crash nor read outside its memory, must keep r0 at zero and
// must report every fault as a complete error text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/mips_cpu.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brackwind::MipsCpu;
  if (size < 4) {
    return 0;
  }
  constexpr std::uint32_t kCode = 0x80001000;
  MipsCpu cpu(0x10000);
  const std::size_t codeBytes = size < 0x4000 ? size : 0x4000;
  std::memcpy(cpu.memory.data() + (kCode & 0x1FFFFFFF), data, codeBytes);
  cpu.SetCartridge({data, size});
  cpu.SetIoHandlers([](std::uint32_t p, int bytes) { return std::uint64_t{p} ^ static_cast<std::uint64_t>(bytes); },
                    [](std::uint32_t, int, std::uint64_t) {});
  int idleCalls = 0;
  cpu.SetIdleHandler([&](MipsCpu& c) {
    if (++idleCalls == 3) {
      c.Stop();
    }
  });
  cpu.AddHook(kCode + 0x40, [](MipsCpu& c) {
    c.gpr[2] = c.Argument(5);
    return MipsCpu::HookResult::kObserved;
  });
  cpu.AddHook(kCode + 0x80, [](MipsCpu& c) {
    c.Return(static_cast<std::int32_t>(c.Argument(0)));
    return MipsCpu::HookResult::kHandled;
  });
  // Registers that point into RDRAM (and some that do not), so that loads
  // and stores reach every path.
  for (std::size_t i = 1; i < 32; ++i) {
    const std::uint32_t base = (i & 3) == 3 ? static_cast<std::uint32_t>(i * 0x11111111u) : 0x80000000u + static_cast<std::uint32_t>(i) * 0x700u;
    cpu.gpr[i] = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(base)));
  }
  cpu.fcr31 = (data[0] & 3u) | ((data[0] & 4u) << 22);
  cpu.SetPc(kCode);

  const bool returned = cpu.Run(4000);
  Check(cpu.gpr[0] == 0);
  if (returned) {
    Check(cpu.stopped() && cpu.error().empty());
  }
  if (!cpu.error().empty()) {
    Check(cpu.error().find(" (instruction at 0x") != std::string::npos && cpu.error().back() == ')');
    const std::uint64_t steps = cpu.steps;
    Check(!cpu.Run(100));
    Check(cpu.steps == steps);
  }
  return 0;
}
