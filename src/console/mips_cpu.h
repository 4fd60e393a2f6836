#pragma once
// The console's main processor: a plain interpreter of the 64-bit big-endian
// MIPS core (the R4300 instruction set as far as game code needs it) with its
// RDRAM, read access to the cartridge and address hooks through which the
// console replaces operating-system calls by high-level code.
//
// There are no exceptions, interrupts, TLB or caches: every fault is recorded
// as an error text (the first one wins) and ends the current Run. Only the
// unmapped kernel segments KSEG0/KSEG1 (0x80000000..0xBFFFFFFF) exist.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brackwind {

// A fixed-size byte buffer that starts as zero without being cleared: it
// comes from calloc, so megabytes of RDRAM cost only the pages a program
// touches instead of a full clear at every start.
class ZeroedBytes {
 public:
  explicit ZeroedBytes(std::size_t size) : data_(Allocate(size)), size_(size) {}
  ZeroedBytes(const ZeroedBytes& other) : data_(Allocate(other.size_)), size_(other.size_) {
    if (size_ != 0) std::memcpy(data_, other.data_, size_);
  }
  ZeroedBytes& operator=(const ZeroedBytes& other) {
    if (this != &other) {
      ZeroedBytes copy(other);
      std::swap(data_, copy.data_);
      std::swap(size_, copy.size_);
    }
    return *this;
  }
  ~ZeroedBytes() { std::free(data_); }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::uint8_t* begin() { return data_; }
  std::uint8_t* end() { return data_ + size_; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  friend bool operator==(const ZeroedBytes& a, const ZeroedBytes& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
  }

 private:
  static std::uint8_t* Allocate(std::size_t size) {
    void* p = std::calloc(size == 0 ? 1 : size, 1);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
  }
  std::uint8_t* data_;
  std::size_t size_;
};

class MipsCpu {
 public:
  enum class HookResult : std::uint8_t {
    // The hook only looked; the instruction at its address runs as usual.
    kObserved = 0,
    // The hook took over: the instruction is not run and the hook has set
    // pc and nextPc itself (or switched to another thread's registers).
    kHandled = 1,
  };
  using Hook = std::function<HookResult(MipsCpu&)>;
  using IoRead = std::function<std::uint64_t(std::uint32_t physical, int size)>;
  using IoWrite = std::function<void(std::uint32_t physical, int size, std::uint64_t value)>;
  using IdleHandler = std::function<void(MipsCpu&)>;

  // The word where game code spins waiting for something: "b ." (a branch
  // to itself). With an idle handler set, reaching it calls the handler.
  static constexpr std::uint32_t kIdleWord = 0x1000FFFF;
  // FCR0: implementation and revision of the floating-point unit.
  static constexpr std::uint32_t kFcr0 = 0x00000B00;
  static constexpr std::uint32_t kCartridgeBase = 0x10000000;
  static constexpr std::uint32_t kCartridgeEnd = 0x1FC00000;  // exclusive
  static constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;

  explicit MipsCpu(std::size_t memorySize);

  void SetCartridge(std::span<const std::uint8_t> image) { cartridge_ = image; }
  // Device reads and writes: everything outside RDRAM but the cartridge
  // domain's reads. The handlers may Stop or Fail, but leave the program
  // counters alone (only hooks and the idle handler redirect execution).
  void SetIoHandlers(IoRead read, IoWrite write);
  void SetIdleHandler(IdleHandler idle) { idle_ = std::move(idle); }
  // Hooks are keyed by physical address, so KSEG0 and KSEG1 aliases meet the
  // same hook. A hook beyond RDRAM is kept but can never run.
  void AddHook(std::uint32_t address, Hook hook);
  void SetPc(std::uint32_t address) {
    pc = address;
    nextPc = address + 4;
  }

  // Runs at most maxIterations iterations (a hook that handles its address
  // uses one without executing an instruction). True only when the run ended
  // because Stop was called and no error is recorded; false after an error
  // or when the slice ran out.
  bool Run(std::uint64_t maxIterations);
  void Stop() {
    stopped_ = true;
    attention_ = true;
  }
  // Records an error, unless one is recorded already: text followed by the
  // address of the instruction being executed.
  void Fail(std::string_view text);

  const std::string& error() const { return error_; }
  bool stopped() const { return stopped_; }
  std::uint32_t currentInstruction() const { return currentInstruction_; }

  // Argument i (from 0) of a replaced call: a0..a3, then the stack words
  // from sp + 16.
  std::uint32_t Argument(int i);
  // Returns from a replaced call with v0 = value; gives the new nextPc.
  std::uint32_t Return(std::int32_t value);

  // Memory access by virtual address. The common case, an aligned access to
  // RDRAM through KSEG0/KSEG1, is served here inline; the rest (faults, the
  // cartridge, devices) takes the slow path.
  std::uint8_t Load8(std::uint32_t address) { return Load<std::uint8_t>(View(), address); }
  std::uint16_t Load16(std::uint32_t address) { return Load<std::uint16_t>(View(), address); }
  std::uint32_t Load32(std::uint32_t address) { return Load<std::uint32_t>(View(), address); }
  std::uint64_t Load64(std::uint32_t address) { return Load<std::uint64_t>(View(), address); }
  float LoadFloat(std::uint32_t address) { return std::bit_cast<float>(Load32(address)); }
  void Store8(std::uint32_t address, std::uint8_t value) { Store(View(), address, value); }
  void Store16(std::uint32_t address, std::uint16_t value) { Store(View(), address, value); }
  void Store32(std::uint32_t address, std::uint32_t value) { Store(View(), address, value); }
  void Store64(std::uint32_t address, std::uint64_t value) { Store(View(), address, value); }

  // Executes one decoded instruction; pc already holds its delay slot.
  void Execute(std::uint32_t word, std::uint32_t address);

  // The Count register (and console time): half the executed steps plus an
  // offset that the console moves forward when it advances time.
  std::uint32_t Count() const { return static_cast<std::uint32_t>(steps / 2 + countBase); }

  // RDRAM, big-endian. Its size is fixed: never resize or replace the
  // vector (the run loop keeps its address). The registers are plain
  // fields: the console saves and restores them when it switches threads.
  ZeroedBytes memory;
  std::array<std::uint64_t, 32> gpr{};
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  // Floating-point registers as 32-bit words; a double or 64-bit integer
  // lives in an even/odd pair with its low word in the even register.
  std::array<std::uint32_t, 32> fpr{};
  std::uint32_t fcr31 = 0;
  std::array<std::uint32_t, 32> cp0{};
  std::uint32_t pc = 0;
  std::uint32_t nextPc = 4;
  std::uint64_t steps = 0;
  std::uint64_t countBase = 0;

 private:
  // KSEG0 and KSEG1, the only segments that exist.
  static bool InKernelSegments(std::uint32_t address) { return address - 0x80000000u < 0x40000000u; }

  // RDRAM as the run loop holds it: its place and the size that the fast
  // paths serve (no more than the 512 MiB that a KSEG0/KSEG1 address
  // reaches). Kept in locals, where stores through byte pointers cannot make
  // the compiler read them again from the object.
  struct Rdram {
    std::uint8_t* base;
    std::uint32_t bytes;
  };
  Rdram View() {
    return {memory.data(), static_cast<std::uint32_t>(std::min<std::size_t>(memory.size(), 0x20000000u))};
  }
  // The RDRAM unit (of T's size) that an access at address falls on, as an
  // index that is below bytes / sizeof(T) only when the address lies in
  // KSEG0/KSEG1, is aligned and is inside RDRAM. Clearing bit 29 folds KSEG1
  // onto KSEG0, the subtraction moves KSEG0 to 0 and every other segment to
  // 0x40000000 or beyond, and the rotation turns misaligned low bits into
  // high ones: one compare tests segment, alignment and bounds at once.
  template <typename T>
  static std::uint32_t RdramUnit(std::uint32_t address) {
    return std::rotr((address & 0xDFFFFFFFu) - 0x80000000u, std::countr_zero(sizeof(T)));
  }
  template <typename T>
  T Load(Rdram ram, std::uint32_t address) {
    const std::uint32_t unit = RdramUnit<T>(address);
    if (unit < ram.bytes / sizeof(T)) [[likely]] {
      T value;
      std::memcpy(&value, ram.base + std::size_t{unit} * sizeof(T), sizeof value);
      return std::byteswap(value);
    }
    return static_cast<T>(LoadSlow(address, static_cast<int>(sizeof(T))));
  }
  template <typename T>
  void Store(Rdram ram, std::uint32_t address, T value) {
    const std::uint32_t unit = RdramUnit<T>(address);
    if (unit < ram.bytes / sizeof(T)) [[likely]] {
      value = std::byteswap(value);
      std::memcpy(ram.base + std::size_t{unit} * sizeof(T), &value, sizeof value);
      return;
    }
    StoreSlow(address, static_cast<int>(sizeof(T)), value);
  }

  // The decoder, kept inline in the run loop. It works on the program
  // counters and the RDRAM view it is given, which the run loop keeps in
  // registers.
  void Dispatch(std::uint32_t word, std::uint32_t address, std::uint32_t& pcNow, std::uint32_t& pcNext, Rdram ram);
  void ExecuteSpecial(std::uint32_t word, std::uint32_t address, std::uint32_t& pcNext);
  void ExecuteRegimm(std::uint32_t word, std::uint32_t address, std::uint32_t& pcNow, std::uint32_t& pcNext);
  void ExecuteCop0(std::uint32_t word);
  void ExecuteCop1(std::uint32_t word);
  void ExecuteFpu(std::uint32_t word);
  void FailUnknown(std::uint32_t word);

  static std::uint32_t BranchTarget(std::uint32_t word, std::uint32_t address) {
    return address + 4 + (static_cast<std::uint32_t>(static_cast<std::int16_t>(word)) << 2);
  }
  static void Branch(bool taken, std::uint32_t word, std::uint32_t address, std::uint32_t& pcNext) {
    if (taken) {
      pcNext = BranchTarget(word, address);
    }
  }
  // A likely branch that is not taken skips its delay slot.
  static void BranchLikely(bool taken, std::uint32_t word, std::uint32_t address, std::uint32_t& pcNow,
                           std::uint32_t& pcNext) {
    if (taken) {
      pcNext = BranchTarget(word, address);
    } else {
      pcNow = pcNext;
      pcNext += 4;
    }
  }

  std::uint64_t LoadSlow(std::uint32_t address, int size);
  void StoreSlow(std::uint32_t address, int size, std::uint64_t value);
  std::uint64_t ReadWordPhysical(std::uint32_t address, std::uint32_t physical, int size);
  void WriteWordPhysical(std::uint32_t physical, int size, std::uint64_t value);

  // Floating-point register pairs.
  std::uint64_t ReadPair(std::uint32_t reg) const {
    reg &= ~1u;
    return (std::uint64_t{fpr[reg + 1]} << 32) | fpr[reg];
  }
  void WritePair(std::uint32_t reg, std::uint64_t value) {
    reg &= ~1u;
    fpr[reg] = static_cast<std::uint32_t>(value);
    fpr[reg + 1] = static_cast<std::uint32_t>(value >> 32);
  }

  std::span<const std::uint8_t> cartridge_;
  std::unordered_map<std::uint32_t, Hook> hooks_;
  ZeroedBytes hookFlags_;  // one byte per word of RDRAM
  IoRead ioRead_;
  IoWrite ioWrite_;
  IdleHandler idle_;
  std::string error_;
  bool stopped_ = false;
  // Set by Stop and Fail so that the hot loop tests one flag per step.
  bool attention_ = false;
  std::uint32_t currentInstruction_ = 0;
};

}  // namespace brackwind
