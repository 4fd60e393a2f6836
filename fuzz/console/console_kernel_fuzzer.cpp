// Runs arbitrary code as a cartridge program on the console: whatever the
// program does with threads, queues, events, timers, DMA and the demo
// observers, the kernel must neither crash nor read outside its memory, and
// the run must end with a demo or a complete text.
//
// Input: a 32-bit word for image offset 0x40 (the synthetic programs read
// their scenario there), then the code and data placed at image offset
// 0x1000, the game's entry point once booted. The library entries, the
// observers and the game state sit at the test table's addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/console.h"
#include "console/console_test_table.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brackwind;
  if (size < 8 || size > 0x41000) {
    return 0;
  }
  // Copied in bulk: a byte loop here would be traced per byte and cost
  // more than the run itself.
  std::vector<std::uint8_t> image(0x1000 + size - 4);
  std::memcpy(image.data() + 0x40, data, 4);
  std::memcpy(image.data() + 0x1000, data + 4, size - 4);
  // DMA from beyond the image's end and from inside it both occur.
  const N64DemoRelease release = (data[size - 1] & 1) != 0 ? N64DemoRelease::Eur : N64DemoRelease::Usa;
  Console console(image, release, console_test::kTestTable);
  ConsoleRunLimits limits;
  limits.slice = 50'000;
  limits.total = 150'000;
  const auto demo = console.Run(limits);
  if (demo) {
    Check(!demo->frames.empty() && demo->frames.size() < Console::kFrameLimit);
    Check(console.finished);
  } else {
    Check(!demo.error().empty());
  }
  Check(!console.running || *console.running < console.threads.size());
  for (const ConsoleThread& t : console.threads) {
    Check(t.state <= ConsoleThread::kWaiting);
  }
  Check(console.frames.size() <= Console::kFrameLimit);
  Check(console.cpu.gpr[0] == 0);
  return 0;
}
