// The console's kernel: threads and their scheduler, message queues kept in
// console memory, events, the video retrace, timers and console time.
#include <fmt/format.h>

#include "console/console.h"

namespace brackwind {

namespace {

constexpr std::uint32_t kQueueValidCount = 8;
constexpr std::uint32_t kQueueFirst = 12;
constexpr std::uint32_t kQueueCapacity = 16;
constexpr std::uint32_t kQueueMessages = 20;
// One wait of every thread may advance time this often before the kernel
// gives up on it (an hour of fields and more).
constexpr int kMaxIdleAdvances = 3600;

}  // namespace

std::optional<std::size_t> Console::BestThread() const {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const ConsoleThread& t = threads[i];
    if (t.state != ConsoleThread::kReady) {
      continue;
    }
    if (!best || t.priority > threads[*best].priority ||
        (t.priority == threads[*best].priority && t.sequence < threads[*best].sequence)) {
      best = i;
    }
  }
  return best;
}

void Console::SwitchTo(std::optional<std::size_t> next) {
  if (next == running) {
    return;
  }
  // The boot code's registers are never kept: once a thread runs, the boot
  // code is abandoned.
  if (running) {
    ConsoleThread& t = threads[*running];
    t.gpr = cpu.gpr;
    t.hi = cpu.hi;
    t.lo = cpu.lo;
    t.fpr = cpu.fpr;
    t.fcr31 = cpu.fcr31;
    t.pc = cpu.pc;
    t.nextPc = cpu.nextPc;
  }
  running = next;
  if (next) {
    const ConsoleThread& t = threads[*next];
    cpu.gpr = t.gpr;
    cpu.hi = t.hi;
    cpu.lo = t.lo;
    cpu.fpr = t.fpr;
    cpu.fcr31 = t.fcr31;
    cpu.pc = t.pc;
    cpu.nextPc = t.nextPc;
  }
}

void Console::Schedule() {
  const std::optional<std::size_t> best = BestThread();
  if (best == running) {
    return;
  }
  SwitchTo(best);
  if (running) {
    return;
  }
  // Every thread waits: move time on until an event makes one ready.
  for (int i = 0;; ++i) {
    if (!cpu.error().empty()) {
      return;
    }
    if (i > kMaxIdleAdvances || !AdvanceTimers()) {
      log += "Every thread waits on a queue no event sends to.\n";
      cpu.Stop();
      return;
    }
    SwitchTo(BestThread());
    if (running) {
      return;
    }
  }
}

void Console::Preempt() {
  if (!running) {
    Schedule();
    return;
  }
  ConsoleThread& current = threads[*running];
  for (const ConsoleThread& t : threads) {
    if (t.state == ConsoleThread::kReady && t.priority > current.priority) {
      current.sequence = ++sequenceCounter;  // behind its equals
      Schedule();
      return;
    }
  }
}

void Console::BlockCurrentThread() {
  if (!running) {
    log += "The boot code waits on a queue.\n";
    cpu.Stop();
    return;
  }
  threads[*running].state = ConsoleThread::kWaiting;
  Schedule();
}

void Console::WakeWaiters(std::uint32_t queue) {
  for (ConsoleThread& t : threads) {
    // A waiting thread is parked at the call that blocked it, so its first
    // argument names the queue.
    if (t.state == ConsoleThread::kWaiting && static_cast<std::uint32_t>(t.gpr[4]) == queue) {
      t.state = ConsoleThread::kReady;
      t.sequence = ++sequenceCounter;
    }
  }
}

bool Console::SendMessage(std::uint32_t queue, std::uint32_t message, bool jam) {
  if (queue == 0) {
    return true;
  }
  const std::uint32_t validCount = cpu.Load32(queue + kQueueValidCount);
  const std::uint32_t first = cpu.Load32(queue + kQueueFirst);
  const std::uint32_t capacity = cpu.Load32(queue + kQueueCapacity);
  const std::uint32_t messages = cpu.Load32(queue + kQueueMessages);
  if (!cpu.error().empty() || capacity == 0 || validCount >= capacity) {
    return false;
  }
  std::uint32_t slot;
  if (jam) {
    slot = static_cast<std::uint32_t>((std::uint64_t{first} + capacity - 1) % capacity);
    cpu.Store32(queue + kQueueFirst, slot);
  } else {
    slot = static_cast<std::uint32_t>((std::uint64_t{first} + validCount) % capacity);
  }
  cpu.Store32(messages + 4 * slot, message);
  cpu.Store32(queue + kQueueValidCount, validCount + 1);
  WakeWaiters(queue);
  return true;
}

void Console::ReceiveMessage() {
  const std::uint32_t queue = cpu.Argument(0);
  const std::uint32_t destination = cpu.Argument(1);
  const std::uint32_t flags = cpu.Argument(2);
  const std::uint32_t validCount = cpu.Load32(queue + kQueueValidCount);
  if (!cpu.error().empty()) {
    return;
  }
  if (validCount == 0) {
    if (flags != 0) {
      BlockCurrentThread();
    } else {
      cpu.Return(-1);
    }
    return;
  }
  const std::uint32_t first = cpu.Load32(queue + kQueueFirst);
  const std::uint32_t capacity = cpu.Load32(queue + kQueueCapacity);
  const std::uint32_t messages = cpu.Load32(queue + kQueueMessages);
  if (capacity == 0) {
    // Only the game's own writes can make such a queue; there is no slot
    // to take the message from.
    cpu.Fail(fmt::format("A message queue at 0x{:08x} holds messages but has no room for any", queue));
    return;
  }
  if (destination != 0) {
    cpu.Store32(destination, cpu.Load32(messages + 4 * first));
  }
  cpu.Store32(queue + kQueueFirst, static_cast<std::uint32_t>((std::uint64_t{first} + 1) % capacity));
  cpu.Store32(queue + kQueueValidCount, validCount - 1);
  cpu.Return(0);
  WakeWaiters(queue);  // blocked senders may retry
  Preempt();
}

void Console::SendOrJamMessage(bool jam) {
  const std::uint32_t queue = cpu.Argument(0);
  const std::uint32_t message = cpu.Argument(1);
  const std::uint32_t flags = cpu.Argument(2);
  if (SendMessage(queue, message, jam)) {
    cpu.Return(0);
    Preempt();
  } else if (!cpu.error().empty()) {
    return;
  } else if (flags != 0) {
    BlockCurrentThread();
  } else {
    cpu.Return(-1);
  }
}

bool Console::AdvanceTimers() {
  if (!pendingEvents.empty()) {
    // Completions of work the console does at once arrive before time moves.
    const std::vector<std::uint32_t> due = std::move(pendingEvents);
    pendingEvents.clear();
    for (const std::uint32_t e : due) {
      if (e < kEventCount) {
        SendMessage(events[e][0], events[e][1], false);
      }
    }
    return true;
  }
  std::uint64_t now = Time();
  std::uint64_t next = nextRetrace;
  for (const ConsoleTimer& timer : timers) {
    next = std::min(next, timer.due);
  }
  if (next > now) {
    cpu.countBase += next - now;
    now = next;
  }
  bool fired = false;
  for (std::size_t i = 0; i < timers.size();) {
    if (timers[i].due > now) {
      ++i;
      continue;
    }
    const ConsoleTimer timer = timers[i];
    if (SendMessage(timer.queue, timer.message, false)) {
      fired = true;
    }
    if (timer.interval == 0) {
      timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      timers[i].due += timer.interval;  // once per advance, however far behind
      ++i;
    }
  }
  if (nextRetrace <= now) {
    nextRetrace += fieldPeriod;
    if (viQueue != 0 && ++retraceCounter >= retraceCount) {
      retraceCounter = 0;
      SendMessage(viQueue, viMessage, false);
    }
    return true;
  }
  return fired || viQueue != 0 || !timers.empty();
}

void Console::IdleLoopHandler() {
  if (AdvanceTimers()) {
    Preempt();
  }
}

}  // namespace brackwind
