#pragma once
// The console around the MIPS interpreter: just enough of the machine and
// its operating-system library to run a cartridge game's own code until its
// attract demo has played, reading the demo's state from game memory once
// per game frame.
//
// There is no firmware and no hardware emulation. The library's functions
// are replaced at their entry addresses by host code: threads, message
// queues, events, retrace and timers form a small kernel kept here (the
// game's code only ever runs on the MipsCpu, one console thread at a time),
// cartridge DMA copies from the image, an RSP task completes at once and the
// controllers read as one idle pad.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/mips_cpu.h"

namespace brackwind {

// Which release's addresses the console uses: 0 also serves the Asian
// release; 2 is the 50 Hz release.
enum class N64DemoRelease : std::int32_t { Usa = 0, Jpn = 1, Eur = 2 };

// Rows 0-65: entry addresses of library functions to replace (0: the
// release has none). 66-68: the demo's frame, start and end observers.
// 69: the game-state base; 70: the per-frame flag word; 71: a header word.
using LibultraTable = std::array<std::uint32_t, 72>;

namespace libultra_row {
inline constexpr std::size_t kFrameObserver = 66;
inline constexpr std::size_t kStartObserver = 67;
inline constexpr std::size_t kEndObserver = 68;
inline constexpr std::size_t kGameState = 69;
inline constexpr std::size_t kFrameFlag = 70;
inline constexpr std::size_t kHeaderWord = 71;
}  // namespace libultra_row

// The table of a release; any value but Usa and Eur selects Japan's.
const LibultraTable& LibultraTableFor(N64DemoRelease release);

// Tests put a synthetic table in place of every release's for the life of
// this object; the program itself always uses the built-in tables.
class ScopedLibultraTable {
 public:
  explicit ScopedLibultraTable(const LibultraTable& table);
  ~ScopedLibultraTable();
  ScopedLibultraTable(const ScopedLibultraTable&) = delete;
  ScopedLibultraTable& operator=(const ScopedLibultraTable&) = delete;

 private:
  LibultraTable table_;
  const LibultraTable* previous_;
};

struct ConsoleThread {
  std::uint32_t id = 0;  // console address of the game's thread structure
  std::int32_t priority = 0;
  std::uint32_t state = 0;  // kStopped, kReady (also the running one) or kWaiting
  std::uint64_t sequence = 0;
  std::array<std::uint64_t, 32> gpr{};
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  std::array<std::uint32_t, 32> fpr{};
  std::uint32_t fcr31 = 0;
  std::uint32_t pc = 0;
  std::uint32_t nextPc = 0;

  static constexpr std::uint32_t kStopped = 0;
  static constexpr std::uint32_t kReady = 1;
  static constexpr std::uint32_t kWaiting = 2;
};

struct ConsoleTimer {
  std::uint64_t due = 0;
  std::uint64_t interval = 0;  // 0: fires once
  std::uint32_t queue = 0;
  std::uint32_t message = 0;
};

// One game frame of the demo, read from the game state.
struct DemoFrame {
  std::array<float, 16> transform{};
  float value1 = 0;
  float value2 = 0;
  std::array<float, 4> recordFloats{};
  std::array<std::uint32_t, 4> recordWords{};
  std::array<std::uint8_t, 4> recordBytes{};
  std::array<std::uint8_t, 5> frameBytes{};
  std::uint32_t linkedWord = 0;
  float value3 = 0;
  float value4 = 0;
  float value5 = 0;
  float value6 = 0;
  std::uint32_t tailWord = 0;
};

struct RecordedDemo {
  std::uint32_t headerWord = 0;
  std::uint32_t stateWord = 0;
  std::array<std::uint8_t, 5> headerBytes{};
  std::array<std::uint8_t, 3> stateBytes{};
  float secondsPerFrame = 0;
  std::vector<DemoFrame> frames;
  std::uint64_t steps = 0;
};

// How a recording is run: slices of the interpreter, a bound on the steps
// of the whole run, and a callback asked between slices whether to go on
// (false ends the run with "Import cancelled.").
struct ConsoleRunLimits {
  std::uint64_t slice = 10'000'000;
  std::uint64_t total = 60'000'000'000;
  std::function<bool()> keepRunning;
};

class Console {
 public:
  static constexpr std::size_t kRdramSize = 0x800000;
  static constexpr std::uint32_t kThreadExit = 0x80000100;
  static constexpr std::size_t kEventCount = 15;
  static constexpr std::size_t kFrameLimit = 9000;
  static constexpr std::uint64_t kTicksPerSecond = 46'875'000;

  // Builds and boots the console on the image (big-endian, kept alive by
  // the caller), with the release's own address table or a given one.
  Console(std::span<const std::uint8_t> image, N64DemoRelease release);
  Console(std::span<const std::uint8_t> image, N64DemoRelease release, const LibultraTable& table);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Runs until the demo has finished, the processor stops or fails, the
  // limit is reached or the callback cancels.
  std::expected<RecordedDemo, std::string> Run(const ConsoleRunLimits& limits = {});

  // The kernel. All of these run inside hooks, while MipsCpu::Run is active.
  void Schedule();
  void Preempt();
  void BlockCurrentThread();
  void WakeWaiters(std::uint32_t queue);
  bool SendMessage(std::uint32_t queue, std::uint32_t message, bool jam);
  void ReceiveMessage();
  void SendOrJamMessage(bool jam);
  bool AdvanceTimers();
  std::uint32_t Count() const { return static_cast<std::uint32_t>(Time()); }
  std::uint64_t Time() const { return cpu.steps / 2 + cpu.countBase; }

  // Replacing library functions.
  void Hook(std::uint32_t address, std::function<void()> function);
  void Replace(std::uint32_t address, std::uint32_t value);
  void InstallLibultra();
  void ReadCartridgeWord(std::uint32_t cartridgeAddress, std::uint32_t destination);
  void CopyFromCartridge(std::uint32_t cartridgeAddress, std::uint32_t destination, std::uint32_t size);

  // The demo observers.
  void InstallObservers();
  void RecordDemoFrame();

  std::span<const std::uint8_t> image;
  const LibultraTable& table;
  MipsCpu cpu;
  std::vector<ConsoleThread> threads;
  std::optional<std::size_t> running;
  std::uint64_t sequenceCounter = 0;
  std::array<std::array<std::uint32_t, 2>, kEventCount> events{};  // queue, message
  std::uint32_t viQueue = 0;
  std::uint32_t viMessage = 0;
  std::uint32_t retraceCount = 1;
  std::uint32_t retraceCounter = 0;
  std::uint64_t nextRetrace = 0;
  std::uint64_t fieldPeriod = 0;
  std::uint32_t framebuffer = 0;
  std::vector<std::uint32_t> pendingEvents;
  std::vector<ConsoleTimer> timers;
  std::string log;
  bool started = false;
  bool finished = false;
  std::uint32_t headerWord = 0;
  std::uint32_t stateWord = 0;
  std::array<std::uint8_t, 5> headerBytes{};
  std::array<std::uint8_t, 3> stateBytes{};
  float secondsPerFrame = 0;
  std::vector<DemoFrame> frames;
  std::uint64_t stepCount = 0;

 private:
  std::optional<std::size_t> BestThread() const;
  void SwitchTo(std::optional<std::size_t> next);
  ConsoleThread* FindThread(std::uint32_t id);
  void IdleLoopHandler();
};

// Records the cartridge's attract demo: "The image is too small." for an
// image shorter than 0x1000 header bytes and the 1 MiB copied at boot,
// otherwise the result of Console::Run.
std::expected<RecordedDemo, std::string> RunAttractDemo(std::span<const std::uint8_t> image, N64DemoRelease release,
                                                        const std::function<bool()>& keepRunning = {});
// The same with a given address table (synthetic images in tests).
std::expected<RecordedDemo, std::string> RunAttractDemo(std::span<const std::uint8_t> image, N64DemoRelease release,
                                                        const LibultraTable& table, const ConsoleRunLimits& limits);

}  // namespace brackwind
