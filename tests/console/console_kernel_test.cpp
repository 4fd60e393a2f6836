// The console's kernel and library replacements, driven through the hooks
// at the test table's addresses, as the game's calls reach them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "console/console.h"
#include "console_test_table.h"

namespace brackwind {
namespace {

using console_test::kTestTable;
using console_test::LibraryEntry;

constexpr std::uint32_t kReturnAddress = 0x80001000;  // stops the run
constexpr std::uint32_t kStackTop = 0x807F0000;

std::uint64_t Sext(std::uint32_t v) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}

struct TestConsole {
  explicit TestConsole(N64DemoRelease release = N64DemoRelease::Usa, std::size_t imageSize = 0x101000)
      : image(MakeImage(imageSize)), console(image, release, kTestTable) {
    console.cpu.AddHook(kReturnAddress, [](MipsCpu& c) {
      c.Stop();
      return MipsCpu::HookResult::kHandled;
    });
  }

  static std::vector<std::uint8_t> MakeImage(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    return bytes;
  }

  // Calls the replacement of a table row as the running code would: the
  // first four arguments in a0..a3, the rest on the stack from sp + 16.
  std::uint32_t Call(std::size_t row, std::initializer_list<std::uint32_t> args) {
    MipsCpu& cpu = console.cpu;
    std::uint32_t i = 0;
    for (const std::uint32_t a : args) {
      if (i < 4) {
        cpu.gpr[4 + i] = Sext(a);
      } else {
        cpu.Store32(kStackTop + 4 * i, a);
      }
      ++i;
    }
    cpu.gpr[29] = Sext(kStackTop);
    cpu.gpr[31] = Sext(kReturnAddress);
    cpu.SetPc(LibraryEntry(row));
    cpu.Run(100);
    return static_cast<std::uint32_t>(cpu.gpr[2]);
  }

  // A message queue in console memory.
  std::uint32_t Queue(std::uint32_t at, std::uint32_t capacity) {
    MipsCpu& cpu = console.cpu;
    cpu.Store32(at + 8, 0);
    cpu.Store32(at + 12, 0);
    cpu.Store32(at + 16, capacity);
    cpu.Store32(at + 20, at + 0x40);
    return at;
  }

  // A thread whose code is the stopping return address, so that every
  // switch to it ends the call.
  void CreateThread(std::uint32_t id, std::int32_t priority) {
    Call(1, {id, 0, kReturnAddress, 0, kStackTop - 0x1000, static_cast<std::uint32_t>(priority)});
  }

  std::uint32_t RunningId() const { return console.running ? console.threads[*console.running].id : 0; }

  std::vector<std::uint8_t> image;
  Console console;
};

TEST(ConsoleKernel, BootSetsUpTheReleasesTiming) {
  TestConsole ntsc(N64DemoRelease::Usa);
  TestConsole pal(N64DemoRelease::Eur);
  EXPECT_EQ(ntsc.console.cpu.Load32(0x80000300), 1u);
  EXPECT_EQ(pal.console.cpu.Load32(0x80000300), 0u);
  EXPECT_EQ(ntsc.console.fieldPeriod, 781250u);
  EXPECT_EQ(pal.console.fieldPeriod, 937500u);
  EXPECT_EQ(pal.console.nextRetrace, 937500u);
  EXPECT_EQ(ntsc.console.cpu.Load32(0x80000308), 0xB0000000u);
  EXPECT_EQ(ntsc.console.cpu.Load32(0x80000318), 0x400000u);
  // The game's code: image bytes from 0x1000 on, at 0x80200000.
  EXPECT_EQ(ntsc.console.cpu.Load8(0x80200000), ntsc.image[0x1000]);
  EXPECT_EQ(ntsc.console.cpu.Load8(0x802FFFFF), ntsc.image[0x100FFF]);
  EXPECT_EQ(ntsc.console.cpu.pc, 0x80200000u);
}

TEST(ConsoleKernel, EqualPrioritiesAlternateOnYields) {
  TestConsole t;
  t.CreateThread(0x100, 5);
  t.CreateThread(0x200, 5);
  t.Call(2, {0x100});  // from the boot code: thread 0x100 starts at once
  EXPECT_EQ(t.RunningId(), 0x100u);
  t.Call(2, {0x200});  // equal priority: no switch
  EXPECT_EQ(t.RunningId(), 0x100u);
  t.Call(5, {});
  EXPECT_EQ(t.RunningId(), 0x200u);
  t.Call(5, {});
  EXPECT_EQ(t.RunningId(), 0x100u);
}

TEST(ConsoleKernel, PreemptedThreadGoesBehindItsEquals) {
  TestConsole t;
  const std::uint32_t empty = t.Queue(0x80100000, 2);
  t.CreateThread(0x100, 5);
  t.CreateThread(0x200, 5);
  t.CreateThread(0x300, 9);
  t.Call(2, {0x100});
  t.Call(2, {0x200});
  ASSERT_EQ(t.RunningId(), 0x100u);
  t.Call(2, {0x300});  // outranks the running thread
  ASSERT_EQ(t.RunningId(), 0x300u);
  // When the high thread blocks, the equal thread that was ready before the
  // preemption runs first.
  t.Call(7, {empty, 0x80100100, 1});
  EXPECT_EQ(t.console.threads[2].state, ConsoleThread::kWaiting);
  EXPECT_EQ(t.RunningId(), 0x200u);
  // A message wakes it and it takes over again; its whole receive is made
  // again and takes the message.
  t.Call(8, {empty, 42, 0});
  EXPECT_EQ(t.RunningId(), 0x300u);
  EXPECT_EQ(t.console.cpu.Load32(0x80100100), 42u);
  EXPECT_EQ(t.console.cpu.Load32(empty + 8), 0u);
}

TEST(ConsoleKernel, ThreadPriorityFromTheBootCodeChangesNothing) {
  TestConsole t;
  t.CreateThread(0x100, 5);
  t.Call(2, {0x100});
  t.console.running.reset();  // back in the boot code
  t.console.threads[0].state = ConsoleThread::kReady;
  EXPECT_EQ(t.Call(3, {0, 77}), 0u);
  EXPECT_EQ(t.console.threads[0].priority, 5);
  EXPECT_EQ(t.RunningId(), 0x100u);  // the preemption still starts it
  EXPECT_EQ(t.Call(4, {0}), 5u);
  EXPECT_EQ(t.Call(4, {0x999}), 0u);
}

TEST(ConsoleKernel, QueuesAppendJamAndRefuse) {
  TestConsole t;
  Console& c = t.console;
  const std::uint32_t q = t.Queue(0x80100000, 4);
  EXPECT_TRUE(c.SendMessage(q, 11, false));
  EXPECT_EQ(c.cpu.Load32(q + 0x40), 11u);
  // Jamming with first = 0 and capacity 4 writes slot 3 and moves first.
  c.cpu.Store32(q + 8, 0);
  EXPECT_TRUE(c.SendMessage(q, 22, true));
  EXPECT_EQ(c.cpu.Load32(q + 12), 3u);
  EXPECT_EQ(c.cpu.Load32(q + 0x40 + 12), 22u);
  EXPECT_TRUE(c.SendMessage(q, 33, false));  // after the jammed one: slot (3 + 1) mod 4
  EXPECT_EQ(c.cpu.Load32(q + 0x40), 33u);
  EXPECT_TRUE(c.SendMessage(q, 44, false));
  EXPECT_TRUE(c.SendMessage(q, 55, false));
  EXPECT_FALSE(c.SendMessage(q, 66, false));  // full
  EXPECT_EQ(c.cpu.Load32(q + 8), 4u);
  // Queue 0 takes anything and touches nothing; capacity 0 takes nothing.
  const auto before = c.cpu.memory;
  EXPECT_TRUE(c.SendMessage(0, 1, false));
  EXPECT_EQ(c.cpu.memory, before);
  EXPECT_FALSE(c.SendMessage(t.Queue(0x80100200, 0), 1, false));
  // Receiving without blocking: the oldest first, then -1 once empty.
  EXPECT_EQ(t.Call(7, {q, 0x80100300, 0}), 0u);
  EXPECT_EQ(c.cpu.Load32(0x80100300), 22u);
  EXPECT_EQ(t.Call(8, {q, 77, 0}), 0u);   // room again
  EXPECT_EQ(t.Call(8, {q, 88, 0}), 0xFFFFFFFFu);
  for (const std::uint32_t expected : {33u, 44u, 55u, 77u}) {
    EXPECT_EQ(t.Call(7, {q, 0x80100300, 0}), 0u);
    EXPECT_EQ(c.cpu.Load32(0x80100300), expected);
  }
  EXPECT_EQ(t.Call(7, {q, 0x80100300, 0}), 0xFFFFFFFFu);
}

TEST(ConsoleKernel, BlockingFromTheBootCodeStops) {
  TestConsole t;
  const std::uint32_t q = t.Queue(0x80100000, 1);
  t.Call(7, {q, 0, 1});
  EXPECT_EQ(t.console.log, "The boot code waits on a queue.\n");
  EXPECT_TRUE(t.console.cpu.stopped());
  EXPECT_TRUE(t.console.cpu.error().empty());
}

TEST(ConsoleKernel, IdleAdvanceMovesTimeToTheNextEvent) {
  TestConsole t;
  Console& c = t.console;
  const std::uint32_t q = t.Queue(0x80100000, 4);
  c.cpu.steps = 1000;  // time 500
  t.Call(53, {0x80100400, 0, 0, 1000, 0, 0, q, 9});
  ASSERT_EQ(c.timers.size(), 1u);
  EXPECT_EQ(c.timers[0].due, 1500u);
  EXPECT_TRUE(c.AdvanceTimers());
  EXPECT_EQ(c.Time(), 1500u);  // exactly the distance to the timer, not the field
  EXPECT_TRUE(c.timers.empty());
  EXPECT_EQ(c.cpu.Load32(q + 8), 1u);
  EXPECT_EQ(c.cpu.Load32(q + 0x40), 9u);
  // Nothing pending: the next advance goes to the field start.
  EXPECT_TRUE(c.AdvanceTimers());
  EXPECT_EQ(c.Time(), 781250u);
  EXPECT_EQ(c.nextRetrace, 2u * 781250u);
}

TEST(ConsoleKernel, PeriodicTimerBehindFiresOncePerAdvance) {
  TestConsole t;
  Console& c = t.console;
  const std::uint32_t q = t.Queue(0x80100000, 8);
  c.timers.push_back({100, 100, q, 1});
  c.cpu.steps = 2 * 450;  // time 450: four intervals behind
  for (std::uint64_t due : {200u, 300u, 400u, 500u}) {
    EXPECT_TRUE(c.AdvanceTimers());
    EXPECT_EQ(c.timers[0].due, due);
    EXPECT_EQ(c.Time(), 450u);
  }
  EXPECT_EQ(c.cpu.Load32(q + 8), 4u);
  EXPECT_TRUE(c.AdvanceTimers());  // caught up: time moves to the due time
  EXPECT_EQ(c.Time(), 500u);
  EXPECT_EQ(c.cpu.Load32(q + 8), 5u);
}

TEST(ConsoleKernel, RetraceCountAndPendingEvents) {
  TestConsole t;
  Console& c = t.console;
  const std::uint32_t vi = t.Queue(0x80100000, 8);
  const std::uint32_t rsp = t.Queue(0x80100100, 2);
  const std::uint32_t rdp = t.Queue(0x80100200, 2);
  t.Call(16, {vi, 5, 0});
  EXPECT_EQ(c.retraceCount, 1u);  // 0 means every field
  t.Call(16, {vi, 5, 2});
  for (int field = 1; field <= 4; ++field) {
    c.AdvanceTimers();
    EXPECT_EQ(c.cpu.Load32(vi + 8), static_cast<std::uint32_t>(field / 2)) << field;
  }
  // An RSP task's completions come at the next advance, before time moves.
  t.Call(10, {4, rsp, 40});
  t.Call(10, {9, rdp, 90});
  t.Call(10, {15, rdp, 1});  // no such event: ignored
  c.cpu.Store32(0x80100300, 1);  // a graphics task
  t.Call(27, {0x80100300});
  EXPECT_EQ(c.pendingEvents, (std::vector<std::uint32_t>{4, 9}));
  const std::uint64_t before = c.Time();
  EXPECT_TRUE(c.AdvanceTimers());
  EXPECT_EQ(c.Time(), before);
  EXPECT_EQ(c.cpu.Load32(rsp + 0x40), 40u);
  EXPECT_EQ(c.cpu.Load32(rdp + 0x40), 90u);
  c.cpu.Store32(0x80100300, 2);  // another kind of task: only the RSP
  t.Call(27, {0x80100300});
  EXPECT_EQ(c.pendingEvents, (std::vector<std::uint32_t>{4}));
}

TEST(ConsoleKernel, EveryThreadWaitingEndsTheRun) {
  TestConsole t;
  const std::uint32_t q = t.Queue(0x80100000, 1);
  t.CreateThread(0x100, 5);
  t.Call(2, {0x100});
  t.Call(7, {q, 0, 1});
  EXPECT_EQ(t.console.log, "Every thread waits on a queue no event sends to.\n");
  EXPECT_TRUE(t.console.cpu.stopped());
  EXPECT_FALSE(t.console.running.has_value());
}

TEST(ConsoleKernel, AHookThatNeverLetsCodeRunEndsTheRun) {
  // The boot code jumps to the threads' return address: with no thread to
  // stop and none to run, execution stays there without an instruction.
  TestConsole t;
  t.console.cpu.SetPc(Console::kThreadExit);
  ConsoleRunLimits limits;
  limits.slice = 1000;
  const auto demo = t.console.Run(limits);
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error(), "Demo exceeds execution limit.\n");
  EXPECT_EQ(t.console.cpu.steps, 0u);
}

// The library's start-up sets the floating-point control word the game's
// arithmetic assumes (denormal results flushed to zero, the invalid-operation
// trap enabled), and every thread made afterwards starts with it.
TEST(ConsoleLibrary, InitializeSetsTheFloatingPointControlWordThreadsInherit) {
  TestConsole t;
  t.console.cpu.fcr31 = 0;
  EXPECT_EQ(t.Call(0, {}), 0u);
  EXPECT_EQ(t.console.cpu.fcr31, 0x01000800u);
  t.CreateThread(7, 10);
  ASSERT_FALSE(t.console.threads.empty());
  EXPECT_EQ(t.console.threads.back().fcr31, 0x01000800u);
}

TEST(ConsoleLibrary, TimeAndCount) {
  TestConsole t;
  t.console.cpu.steps = (std::uint64_t{1} << 33) + 6;  // time 2^32 + 3
  EXPECT_EQ(t.Call(52, {}), 1u);
  EXPECT_EQ(t.console.cpu.gpr[3], 3u);
  EXPECT_EQ(t.Call(51, {}), 3u);
  EXPECT_EQ(t.Call(58, {0xA0123456}), 0x00123456u);
  EXPECT_EQ(t.Call(60, {0xDEADBEEF}), 0xDEADBEEFu);
}

TEST(ConsoleLibrary, CartridgeReadsAndDma) {
  TestConsole t;
  Console& c = t.console;
  const std::uint32_t handle = t.Call(25, {});
  EXPECT_EQ(handle, 0x80000110u);
  EXPECT_EQ(c.cpu.Load32(handle + 12), 0xB0000000u);
  EXPECT_EQ(t.Call(23, {handle, 0x10, 0x80100000}), 0u);
  EXPECT_EQ(c.cpu.Load32(0x80100000),
            std::uint32_t{t.image[0x10]} << 24 | std::uint32_t{t.image[0x11]} << 16 | std::uint32_t{t.image[0x12]} << 8 |
                t.image[0x13]);
  // A DMA of 0x100 bytes from cartridge address 0x10001000, with the reply.
  const std::uint32_t q = t.Queue(0x80100100, 2);
  EXPECT_EQ(t.Call(19, {0x80100200, 0, 0, 0x10001000, 0x80180000, 0x100, q}), 0u);
  for (std::uint32_t i = 0; i < 0x100; ++i) {
    ASSERT_EQ(c.cpu.Load8(0x80180000 + i), t.image[0x1000 + i]) << i;
  }
  EXPECT_EQ(c.cpu.Load32(q + 0x40), 0x80100200u);
  EXPECT_EQ(c.cpu.Load32(0x80100200 + 4), q);
  EXPECT_EQ(c.cpu.Load32(0x80100200 + 16), 0x100u);
  // Bytes past the image's end arrive as zeros; another direction copies
  // nothing but still replies.
  c.cpu.Store32(0x80180000, 0xFFFFFFFF);
  c.cpu.Store32(0x80180004, 0xFFFFFFFF);
  t.Call(20, {0, 0x10000000 + 0x101000 - 2, 0x80180000, 8});
  EXPECT_EQ(c.cpu.Load32(0x80180000), std::uint32_t{t.image[0x100FFE]} << 24 | std::uint32_t{t.image[0x100FFF]} << 16);
  EXPECT_EQ(c.cpu.Load32(0x80180004), 0u);
  t.Call(19, {0x80100200, 0, 1, 0x10000000, 0x80180000, 4, q});
  EXPECT_EQ(c.cpu.Load32(0x80180000), std::uint32_t{t.image[0x100FFE]} << 24 | std::uint32_t{t.image[0x100FFF]} << 16);
  EXPECT_EQ(c.cpu.Load32(q + 8), 2u);
  // A copy of nearly 4 GiB skips what lies beyond RDRAM and ends with the
  // processor's own fault where it leaves the kernel segments.
  t.Call(20, {0, 0x10000000, 0x807FFFFC, 0xFFFFFFF0});
  EXPECT_EQ(c.cpu.Load8(0x807FFFFC), t.image[0]);
  EXPECT_NE(c.cpu.error().find("0xc0000000"), std::string::npos) << c.cpu.error();
}

TEST(ConsoleLibrary, ControllersAndDebugPrint) {
  TestConsole t;
  Console& c = t.console;
  for (std::uint32_t i = 0; i < 0x40; ++i) {
    c.cpu.Store8(0x80100000 + i, 0xEE);
  }
  t.Call(28, {0, 0x80100000, 0x80100010});
  EXPECT_EQ(c.cpu.Load8(0x80100000), 1u);
  EXPECT_EQ(c.cpu.Load32(0x80100010), 0x00050000u);
  for (std::uint32_t port = 1; port < 4; ++port) {
    EXPECT_EQ(c.cpu.Load32(0x80100010 + 4 * port), 0x00000008u);
  }
  t.Call(30, {0x80100020});
  EXPECT_EQ(c.cpu.Load32(0x80100020), 0u);
  EXPECT_EQ(c.cpu.Load8(0x80100024), 0u);
  EXPECT_EQ(c.cpu.Load8(0x80100024 + 6), 8u);
  t.Call(33, {0, 0x80100000});
  EXPECT_EQ(c.cpu.Load8(0x80100000), 0u);
  // Only the first 256 bytes of a debug print reach the log.
  for (std::uint32_t i = 0; i < 300; ++i) {
    c.cpu.Store8(0x80110000 + i, static_cast<std::uint8_t>('a' + i % 26));
  }
  c.cpu.Store8(0x80110000 + 300, 0);
  t.Call(64, {0x80110000});
  ASSERT_EQ(c.log.size(), 256u);
  EXPECT_EQ(c.log.substr(0, 3), "abc");
  // Constant rows return their value; swaps are remembered.
  EXPECT_EQ(t.Call(31, {}), 1u);
  EXPECT_EQ(t.Call(47, {}), 0xFFFFFFFFu);
  EXPECT_EQ(t.Call(11, {}), 0u);
  t.Call(15, {0x80300000});
  EXPECT_EQ(t.Call(17, {}), 0x80300000u);
}

TEST(ConsoleLibrary, ReleaseTablesOmitAbsentFunctions) {
  // The USA release has no functions at rows 46-50; its table holds 0 there
  // and a hook at 0 would catch a jump to the null address.
  const LibultraTable& usa = LibultraTableFor(N64DemoRelease::Usa);
  for (std::size_t row = 46; row <= 50; ++row) {
    EXPECT_EQ(usa[row], 0u);
  }
  std::vector<std::uint8_t> image(0x101000);
  Console console(image, N64DemoRelease::Usa);
  console.cpu.SetPc(0x80000000);
  console.cpu.Run(1);
  EXPECT_EQ(console.cpu.pc, 0x80000004u);  // a plain instruction ran there
  // Any other release value takes Japan's table.
  EXPECT_EQ(&LibultraTableFor(static_cast<N64DemoRelease>(7)), &LibultraTableFor(N64DemoRelease::Jpn));
}

}  // namespace
}  // namespace brackwind
