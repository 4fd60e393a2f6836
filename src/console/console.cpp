// Booting the console, the replacements of the operating-system library
// and the recording of the attract demo.
#include "console/console.h"

#include <algorithm>

#include <fmt/format.h>

namespace brackwind {

namespace {

// A 64-bit MIPS register holds a 32-bit value sign-extended: 0x80200000 becomes
// 0xFFFFFFFF80200000.
constexpr std::uint64_t Sext32(std::uint32_t value) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

constexpr std::size_t kImageHeader = 0x1000;
constexpr std::size_t kBootCopy = 0x100000;
// The physical address behind kEntryPoint, so the first instruction fetched is the first one
// copied.
constexpr std::uint32_t kCodePhysical = 0x200000;
constexpr std::uint32_t kEntryPoint = 0x80200000;
constexpr std::uint32_t kCartridgeHandle = 0x80000110;
constexpr std::uint32_t kCartridgeHandleSize = 116;
constexpr std::uint32_t kCartridgeDomainBase = 0xB0000000;
constexpr std::uint32_t kRspStatus = 0x04040010;
// Takes the domain base off a cartridge address: 0xB0001000 becomes image offset 0x1000.
constexpr std::uint32_t kCartridgeOffsetMask = 0x0FFFFFFF;
constexpr std::uint32_t kEventRspDone = 4;
constexpr std::uint32_t kEventControllerRead = 5;
constexpr std::uint32_t kEventRdpDone = 9;
constexpr std::size_t kLogPrintLimit = 256;

// Rows that return a constant and do nothing else.
constexpr std::size_t kReturnZero[] = {11, 12, 13, 14, 18, 24, 26, 46, 54, 55, 56, 57, 59, 61, 62, 63, 65};
constexpr std::size_t kReturnOne[] = {31, 32, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45};
constexpr std::size_t kReturnMinusOne[] = {47, 48, 49, 50};

}  // namespace

Console::Console(std::span<const std::uint8_t> image, N64DemoRelease release)
    : Console(image, release, LibultraTableFor(release)) {}

// The table is kept by reference, like the image, so both must outlive the console.
Console::Console(std::span<const std::uint8_t> imageBytes, N64DemoRelease release, const LibultraTable& releaseTable)
    : image(imageBytes), table(releaseTable), cpu(kRdramSize) {
  const bool pal = release == N64DemoRelease::Eur;
  // A field lasts 781250 ticks at 60 Hz and 937500 at 50 Hz. A game frame is two fields, hence
  // 1/30 s and 0.04 s.
  fieldPeriod = kTicksPerSecond / (pal ? 50 : 60);
  secondsPerFrame = pal ? 0.04f : 1.0f / 30.0f;
  cpu.SetCartridge(image);
  // The game's code and data, where the console's boot code would put them.
  if (image.size() > kImageHeader) {
    const std::size_t bytes = std::min(image.size() - kImageHeader, kBootCopy);
    std::copy_n(image.begin() + kImageHeader, bytes, cpu.memory.begin() + kCodePhysical);
  }
  // What the boot code leaves for the library: TV type, cartridge base and
  // memory size. The game is told of 4 MiB.
  cpu.Store32(0x80000300, pal ? 0 : 1);
  cpu.Store32(0x80000308, kCartridgeDomainBase);
  cpu.Store32(0x80000318, 0x400000);
  cpu.SetPc(kEntryPoint);
  nextRetrace = fieldPeriod;
  // The RSP status always reads 1, its halted bit, so code that polls for a stopped RSP goes on at
  // once. Other device registers read 0.
  cpu.SetIoHandlers([](std::uint32_t physical, int) -> std::uint64_t { return physical == kRspStatus ? 1 : 0; },
                    nullptr);
  cpu.SetIdleHandler([this](MipsCpu&) { IdleLoopHandler(); });
  InstallLibultra();
  InstallObservers();
}

// Id 0 means the running thread, which is null while the boot code still runs. The pointer goes
// into the threads vector, so it must not be kept across the creation of a thread.
ConsoleThread* Console::FindThread(std::uint32_t id) {
  if (id == 0) {
    return running ? &threads[*running] : nullptr;
  }
  for (ConsoleThread& t : threads) {
    if (t.id == id) {
      return &t;
    }
  }
  return nullptr;
}

// The function must move execution on itself, through cpu.Return or a thread switch. Without
// either, the same hook runs again, which is how a blocked call is retried once its thread wakes.
// Address 0 marks a function the release lacks and is skipped.
void Console::Hook(std::uint32_t address, std::function<void()> function) {
  if (address == 0) {
    return;
  }
  cpu.AddHook(address, [function = std::move(function)](MipsCpu&) {
    function();
    return MipsCpu::HookResult::kHandled;
  });
}

void Console::Replace(std::uint32_t address, std::uint32_t value) {
  Hook(address, [this, value] { cpu.Return(static_cast<std::int32_t>(value)); });
}

void Console::ReadCartridgeWord(std::uint32_t cartridgeAddress, std::uint32_t destination) {
  const std::uint64_t offset = cartridgeAddress & kCartridgeOffsetMask;
  std::uint32_t word = 0;
  for (std::uint64_t i = 0; i < 4; ++i) {
    // Big-endian, with zeros past the end of the image: if only 0x12 and 0x34 are left, the word
    // is 0x12340000.
    word = (word << 8) | (offset + i < image.size() ? image[offset + i] : 0u);
  }
  cpu.Store32(destination, word);
  cpu.Return(0);
}

void Console::CopyFromCartridge(std::uint32_t cartridgeAddress, std::uint32_t destination, std::uint32_t size) {
  const std::uint64_t source = cartridgeAddress & kCartridgeOffsetMask;
  // 64 bits wide, because the skip below could wrap a 32-bit counter back under size and repeat
  // the copy.
  std::uint64_t i = 0;
  // A failed store leaves an error in the processor, which ends the copy at that byte.
  while (i < size && cpu.error().empty()) {
    const std::uint32_t to = destination + static_cast<std::uint32_t>(i);
    const std::uint32_t physical = to & MipsCpu::kPhysicalMask;
    // The unsigned subtraction tests both ends of 0x80000000 to 0xBFFFFFFF at once. With 8 MiB, a
    // copy reaching 0x80800000 skips 0x1F800000 bytes and goes on at 0xA0000000, physical address
    // 0 again.
    if (to - 0x80000000u < 0x40000000u && physical >= cpu.memory.size()) {
      // Beyond RDRAM a byte goes to no device and is dropped: skip to where
      // the destination meets RDRAM again (the next segment's alias).
      i += 0x20000000u - physical;
      continue;
    }
    const std::uint64_t at = source + i;
    cpu.Store8(to, at < image.size() ? image[at] : 0);
    ++i;
  }
}

// Each hook reads its arguments first and calls cpu.Return before Preempt or Schedule. Those two
// may load another thread's registers, and a later Return would then put the result into the wrong
// thread.
void Console::InstallLibultra() {
  const auto row = [this](std::size_t r) { return table[r]; };
  const auto arg = [this](int i) { return cpu.Argument(i); };

  Hook(row(0), [this] {
    cpu.fcr31 = 0x01000800;  // flush denormals, invalid operation enabled
    cpu.Return(0);
  });
  // The new thread is stopped and runs only once row 2 starts it. Its registers are set as if its
  // entry function had just been called: argument in 4, stack in 29, return address in 31.
  Hook(row(1), [this, arg] {
    ConsoleThread t;
    t.id = arg(0);
    const std::uint32_t entry = arg(2);
    const std::uint32_t argument = arg(3);
    const std::uint32_t stack = arg(4);
    t.priority = static_cast<std::int32_t>(arg(5));
    t.pc = entry;
    t.nextPc = entry + 4;
    t.gpr[4] = Sext32(argument);
    t.gpr[29] = Sext32(stack);
    t.gpr[31] = Sext32(kThreadExit);
    t.fcr31 = cpu.fcr31;
    // The later arguments lie on the game's stack and may fail to load; no thread is made from
    // them then.
    if (!cpu.error().empty()) {
      return;
    }
    // A reused id overwrites its old entry in place. Entries are never removed, so the index in
    // running stays valid.
    const auto same = std::find_if(threads.begin(), threads.end(), [&](const ConsoleThread& o) { return o.id == t.id; });
    if (same != threads.end()) {
      *same = t;
    } else {
      threads.push_back(t);
    }
    cpu.Return(0);
  });
  Hook(row(2), [this, arg] {
    const std::uint32_t id = arg(0);
    cpu.Return(0);
    for (ConsoleThread& t : threads) {
      if (t.id == id) {
        // A thread that is ready or waiting is left alone, so a start cannot cut a wait short. The
        // new sequence number puts it behind ready threads of equal priority.
        if (t.state == ConsoleThread::kStopped) {
          t.state = ConsoleThread::kReady;
          t.sequence = ++sequenceCounter;
        }
        break;
      }
    }
    Preempt();
  });
  Hook(row(3), [this, arg] {
    ConsoleThread* t = FindThread(arg(0));
    const auto priority = static_cast<std::int32_t>(arg(1));
    cpu.Return(0);
    if (t != nullptr) {
      t->priority = priority;
    }
    Preempt();
  });
  Hook(row(4), [this, arg] {
    const ConsoleThread* t = FindThread(arg(0));
    cpu.Return(t != nullptr ? t->priority : 0);
  });
  Hook(row(5), [this] {
    cpu.Return(0);
    if (running) {
      // Among equals the lowest sequence runs: with threads at 5 and 7, the running 5 becomes 8
      // and 7 takes over. With no equal or higher thread ready, the caller simply goes on.
      threads[*running].sequence = ++sequenceCounter;
    }
    Schedule();
  });
  Hook(row(6), [this, arg] {
    ConsoleThread* t = FindThread(arg(0));
    cpu.Return(0);
    if (t != nullptr) {
      t->state = ConsoleThread::kStopped;
    }
    // Schedule and not Preempt, since the thread just stopped may be the running one, and Preempt
    // would leave it on the processor.
    Schedule();
  });
  // Every thread returns here when its entry function ends.
  Hook(kThreadExit, [this] {
    if (running) {
      threads[*running].state = ConsoleThread::kStopped;
    }
    Schedule();
  });
  // These three do their own cpu.Return, because a call that has to wait must not return yet.
  Hook(row(7), [this] { ReceiveMessage(); });
  Hook(row(8), [this] { SendOrJamMessage(false); });
  Hook(row(9), [this] { SendOrJamMessage(true); });
  Hook(row(10), [this, arg] {
    const std::uint32_t event = arg(0);
    const std::uint32_t queue = arg(1);
    const std::uint32_t message = arg(2);
    if (event < kEventCount) {
      events[event] = {queue, message};
    }
    cpu.Return(0);
  });
  Hook(row(15), [this, arg] {
    framebuffer = arg(0);
    cpu.Return(0);
  });
  Hook(row(16), [this, arg] {
    viQueue = arg(0);
    viMessage = arg(1);
    const std::uint32_t count = arg(2);
    // A count of 2 sends the retrace message on every second field; 0 is taken as 1, every field.
    retraceCount = count == 0 ? 1 : count;
    cpu.Return(0);
  });
  Hook(row(17), [this] { cpu.Return(static_cast<std::int32_t>(framebuffer)); });
  Hook(row(19), [this, arg] {
    const std::uint32_t request = arg(0);
    const std::uint32_t direction = arg(2);
    const std::uint32_t cartridge = arg(3);
    const std::uint32_t dram = arg(4);
    const std::uint32_t size = arg(5);
    const std::uint32_t queue = arg(6);
    if (direction == 0) {
      CopyFromCartridge(cartridge, dram, size);
    }
    // The request is filled in and the data copied before the message goes out, so whoever
    // receives the request's address finds both complete. A direction other than 0 copies nothing
    // but still completes.
    cpu.Store32(request + 4, queue);
    cpu.Store32(request + 8, dram);
    cpu.Store32(request + 12, cartridge);
    cpu.Store32(request + 16, size);
    SendMessage(queue, request, false);
    cpu.Return(0);
    Preempt();
  });
  Hook(row(20), [this, arg] {
    if (arg(0) == 0) {
      CopyFromCartridge(arg(1), arg(2), arg(3));
    }
    cpu.Return(0);
  });
  Hook(row(21), [this, arg] {
    // Word 12 of the handle is the domain base that row 25 writes; the cartridge offset is
    // combined with it.
    const std::uint32_t base = cpu.Load32(arg(0) + 12);
    if (arg(1) == 0) {
      CopyFromCartridge(base | arg(2), arg(3), arg(4));
    }
    cpu.Return(0);
  });
  Hook(row(22), [this, arg] { ReadCartridgeWord(arg(0), arg(1)); });
  Hook(row(23), [this, arg] { ReadCartridgeWord(cpu.Load32(arg(0) + 12) | arg(1), arg(2)); });
  // The handle takes up 0x80000110 to 0x80000183, clear of the boot words from 0x80000300 on. It
  // is zeroed first, as the base lies inside it.
  Hook(row(25), [this] {
    for (std::uint32_t i = 0; i < kCartridgeHandleSize; ++i) {
      cpu.Store8(kCartridgeHandle + i, 0);
    }
    cpu.Store32(kCartridgeHandle + 12, kCartridgeDomainBase);
    cpu.Return(static_cast<std::int32_t>(kCartridgeHandle));
  });
  Hook(row(27), [this, arg] {
    // The task is not run; its completion (and the picture's, for a
    // graphics task) arrives at the next idle advance.
    pendingEvents.push_back(kEventRspDone);
    // Queued after the RSP event, and AdvanceTimers sends them in that order.
    if (cpu.Load32(arg(0)) == 1) {
      pendingEvents.push_back(kEventRdpDone);
    }
    cpu.Return(0);
  });
  Hook(row(28), [this, arg] {
    const std::uint32_t pattern = arg(1);
    const std::uint32_t status = arg(2);
    cpu.Store8(pattern, 1);  // one controller, in the first port
    for (std::uint32_t port = 0; port < 4; ++port) {
      cpu.Store16(status + 4 * port, port == 0 ? 5 : 0);
      cpu.Store8(status + 4 * port + 2, 0);
      cpu.Store8(status + 4 * port + 3, port == 0 ? 0 : 8);
    }
    cpu.Return(0);
  });
  Hook(row(29), [this, arg] {
    const std::uint32_t queue = arg(0);
    const auto& read = events[kEventControllerRead];
    // The registered message is used only if the event was registered for this same queue;
    // otherwise the message is 0. It is sent at once, as the pad data needs no time to arrive.
    SendMessage(queue, read[0] == queue ? read[1] : 0, false);
    cpu.Return(0);
    Preempt();
  });
  Hook(row(30), [this, arg] {
    const std::uint32_t pads = arg(0);
    for (std::uint32_t port = 0; port < 4; ++port) {
      // Entries are 6 bytes apart, so port 2 starts at pads + 12. The sixth byte of each is left
      // as it was.
      const std::uint32_t at = pads + 6 * port;
      cpu.Store16(at, 0);
      cpu.Store8(at + 2, 0);
      cpu.Store8(at + 3, 0);
      cpu.Store8(at + 4, port == 0 ? 0 : 8);
    }
    cpu.Return(0);
  });
  Hook(row(33), [this, arg] {
    cpu.Store8(arg(1), 0);  // no Controller Pak anywhere
    cpu.Return(0);
  });
  // The low 32 bits of the time, which wrap about every 92 seconds of console time.
  Hook(row(51), [this] { cpu.Return(static_cast<std::int32_t>(Count())); });
  Hook(row(52), [this] {
    const std::uint64_t time = Time();
    cpu.Return(static_cast<std::int32_t>(static_cast<std::uint32_t>(time >> 32)));
    // A 64-bit result comes back in two registers, the high word through Return and the low word
    // in register 3.
    cpu.gpr[3] = Sext32(static_cast<std::uint32_t>(time));
  });
  Hook(row(53), [this, arg] {
    // 64-bit arguments start at even slots, high word first.
    const std::uint64_t countdown = (std::uint64_t{arg(2)} << 32) | arg(3);
    const std::uint64_t interval = (std::uint64_t{arg(4)} << 32) | arg(5);
    const std::uint32_t queue = arg(6);
    const std::uint32_t message = arg(7);
    if (!cpu.error().empty()) {
      return;
    }
    // A countdown of 0 becomes one tick, so the timer is due after the present moment. The game's
    // own timer structure, argument 0, is not touched.
    timers.push_back({Time() + (countdown == 0 ? 1 : countdown), interval, queue, message});
    cpu.Return(0);
  });
  // 0x80200000 gives 0x00200000; the reverse conversion below hands its argument back unchanged.
  Hook(row(58), [this, arg] { cpu.Return(static_cast<std::int32_t>(arg(0) & 0x1FFFFFFFu)); });
  Hook(row(60), [this, arg] { cpu.Return(static_cast<std::int32_t>(arg(0))); });
  Hook(row(64), [this, arg] {
    const std::uint32_t text = arg(0);
    std::string printed;
    // The bound ends the read when the text has no terminator. The text is logged as it stands,
    // without formatting, and Run adds the log to its error messages.
    for (std::uint32_t i = 0; i < kLogPrintLimit; ++i) {
      const std::uint8_t c = cpu.Load8(text + i);
      if (c == 0 || !cpu.error().empty()) {
        break;
      }
      printed.push_back(static_cast<char>(c));
    }
    log += printed;
    cpu.Return(0);
  });
  for (const std::size_t r : kReturnZero) {
    Replace(row(r), 0);
  }
  for (const std::size_t r : kReturnOne) {
    Replace(row(r), 1);
  }
  for (const std::size_t r : kReturnMinusOne) {
    Replace(row(r), 0xFFFFFFFFu);
  }
}

// ---------------------------------------------------------------------------
// The demo.

void Console::InstallObservers() {
  // Unlike Hook, this returns kObserved, so the game's own function still runs after the host has
  // looked.
  const auto observe = [this](std::size_t row, auto function) {
    if (table[row] != 0) {
      cpu.AddHook(table[row], [function](MipsCpu&) {
        function();
        return MipsCpu::HookResult::kObserved;
      });
    }
  };
  observe(libultra_row::kStartObserver, [this] { started = true; });
  observe(libultra_row::kFrameObserver, [this] {
    // Nothing is recorded before the start observer has fired, nor while the game's flag word is
    // 0.
    if (started && cpu.Load32(table[libultra_row::kFrameFlag]) != 0) {
      RecordDemoFrame();
    }
  });
  observe(libultra_row::kEndObserver, [this] {
    // An end before the first recorded frame is ignored. Setting finished is what lets Run tell a
    // complete demo from any other stop.
    if (started && !frames.empty()) {
      finished = true;
      cpu.Stop();
    }
  });
}

void Console::RecordDemoFrame() {
  const std::uint32_t g = table[libultra_row::kGameState];
  // The header and state values are read once, along with the first frame.
  if (frames.empty()) {
    headerWord = cpu.Load32(table[libultra_row::kHeaderWord]);
    stateWord = cpu.Load32(g + 8284);
    const std::uint32_t p = cpu.Load32(cpu.Load32(g + 8308) + 68);
    for (std::uint32_t i = 0; i < headerBytes.size(); ++i) {
      headerBytes[i] = cpu.Load8(p + 2 + i);
    }
    for (std::uint32_t i = 0; i < stateBytes.size(); ++i) {
      stateBytes[i] = cpu.Load8(g + 8288 + i);
    }
  }
  DemoFrame f;
  for (std::uint32_t i = 0; i < f.transform.size(); ++i) {
    f.transform[i] = cpu.LoadFloat(g + 516 + 4 * i);
  }
  f.value1 = cpu.LoadFloat(g + 796);
  f.value2 = cpu.LoadFloat(g + 1816);
  // Four records 520 bytes apart: the float of the last one is at g + 2876.
  for (std::uint32_t k = 0; k < 4; ++k) {
    f.recordFloats[k] = cpu.LoadFloat(g + 1316 + 520 * k);
    f.recordWords[k] = cpu.Load32(g + 1284 + 520 * k);
    f.recordBytes[k] = cpu.Load8(g + 1264 + 520 * k);
  }
  // Stored in this order, not by address: frameBytes[0] comes from g + 844.
  constexpr std::uint32_t kFrameByteOffsets[5] = {844, 843, 839, 838, 842};
  for (std::size_t i = 0; i < f.frameBytes.size(); ++i) {
    f.frameBytes[i] = cpu.Load8(g + kFrameByteOffsets[i]);
  }
  f.linkedWord = cpu.Load32(cpu.Load32(g + 8308));
  f.value3 = cpu.LoadFloat(g + 3640);
  f.value4 = cpu.LoadFloat(g + 3572);
  f.value5 = cpu.LoadFloat(g + 4008);
  f.value6 = cpu.LoadFloat(g + 4000);
  f.tailWord = cpu.Load32(g + 3960);
  frames.push_back(f);
  // 9000 frames are 300 seconds at 1/30 s each, or 360 at 0.04 s. As finished stays false, Run
  // returns the log, with this line in it, as an error.
  if (frames.size() >= kFrameLimit) {
    log += "Demo exceeds execution limit.\n";
    cpu.Stop();
  }
}

std::expected<RecordedDemo, std::string> Console::Run(const ConsoleRunLimits& limits) {
  // Once finished, a further call returns the stored recording without running the processor.
  if (!finished) {
    std::uint64_t total = 0;
    for (;;) {
      if (limits.keepRunning && !limits.keepRunning()) {
        return std::unexpected(std::string("Import cancelled."));
      }
      const std::uint64_t before = cpu.steps;
      const bool ok = cpu.Run(limits.slice);
      const std::uint64_t ran = cpu.steps - before;
      total += ran == 0 ? 1 : ran;
      if (!cpu.error().empty()) {
        return std::unexpected(fmt::format("{}\n{}", cpu.error(), log));
      }
      // A stop without a finished demo is a failure, and the log holds the reason given by the
      // code that stopped the processor.
      if (ok) {
        if (finished) {
          break;
        }
        return std::unexpected(log);
      }
      if (finished) {
        break;
      }
      // A whole slice without a single instruction is a hook that keeps
      // sending execution back to itself: nothing will ever change.
      if (ran == 0 || total >= limits.total) {
        return std::unexpected(fmt::format("Demo exceeds execution limit.\n{}", log));
      }
    }
  }
  stepCount = cpu.steps;
  RecordedDemo demo;
  demo.headerWord = headerWord;
  demo.stateWord = stateWord;
  demo.headerBytes = headerBytes;
  demo.stateBytes = stateBytes;
  demo.secondsPerFrame = secondsPerFrame;
  demo.frames = frames;
  demo.steps = stepCount;
  return demo;
}

std::expected<RecordedDemo, std::string> RunAttractDemo(std::span<const std::uint8_t> image, N64DemoRelease release,
                                                        const LibultraTable& table, const ConsoleRunLimits& limits) {
  // With at least 0x101000 bytes present, the constructor's boot copy always gets its full 1 MiB.
  if (image.size() < kImageHeader + kBootCopy) {
    return std::unexpected(std::string("The image is too small."));
  }
  Console console(image, release, table);
  return console.Run(limits);
}

std::expected<RecordedDemo, std::string> RunAttractDemo(std::span<const std::uint8_t> image, N64DemoRelease release,
                                                        const std::function<bool()>& keepRunning) {
  // Slice and total keep their defaults, and an empty callback means the run cannot be cancelled.
  ConsoleRunLimits limits;
  limits.keepRunning = keepRunning;
  return RunAttractDemo(image, release, LibultraTableFor(release), limits);
}

}  // namespace brackwind
