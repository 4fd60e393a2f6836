/*
 * Interprets 64-bit MIPS code over big-endian memory, one instruction per pass of a loop. Each
 * pass first gives a hook at the current address its chance, then fetches the word, lets an idle
 * handler act on the idle instruction, and decodes the rest by opcode, with further decoders for
 * the register, branch and coprocessor groups. Failures do not throw: the first one is recorded
 * and raises a shared attention flag, which the loop tests before going on. Accesses the inline
 * memory path cannot serve go through slower routines that check alignment and segment, then
 * choose between RDRAM, cartridge and device handlers.
 */
#include "console/mips_cpu.h"

#include "console/mips_fpu_ops.h"

#include <fmt/format.h>

namespace brackwind {

namespace {

// Registers are 64 bits wide, and 32-bit results are kept in them sign-extended: 0x80000000
// becomes 0xFFFFFFFF80000000. The 64-bit comparisons and branches rely on this form to give the
// right answer for 32-bit values.
constexpr std::uint64_t Sext32(std::uint32_t value) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}
constexpr std::uint32_t Low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }
// The cast to 16 bits drops the opcode and register fields, so the whole instruction word can be
// passed in. An immediate of 0xFFFC comes out as -4.
constexpr std::uint64_t SextImm(std::uint32_t word) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(word)));
}
constexpr std::uint32_t Rs(std::uint32_t word) { return (word >> 21) & 31; }
constexpr std::uint32_t Rt(std::uint32_t word) { return (word >> 16) & 31; }
constexpr std::uint32_t Rd(std::uint32_t word) { return (word >> 11) & 31; }
constexpr std::uint32_t Sa(std::uint32_t word) { return (word >> 6) & 31; }

}  // namespace

// One flag byte stands for each 32-bit word of memory. Run tests a word's index against the memory
// size only and then uses it on the flags too, so the two sizes must stay in step.
MipsCpu::MipsCpu(std::size_t memorySize) : memory(memorySize), hookFlags_(memorySize / 4) {}

void MipsCpu::SetIoHandlers(IoRead read, IoWrite write) {
  ioRead_ = std::move(read);
  ioWrite_ = std::move(write);
}

// Masking the address makes the cached and uncached views of a word share one hook: 0x80001000 and
// 0xA0001000 both give key 0x1000 and flag 0x400. The flag is only a quick filter that spares Run
// a map lookup on unhooked words. A second hook at the same address replaces the first.
void MipsCpu::AddHook(std::uint32_t address, Hook hook) {
  const std::uint32_t key = address & kPhysicalMask;
  if (key / 4 < hookFlags_.size()) {
    hookFlags_[key / 4] = 1;
  }
  hooks_[key] = std::move(hook);
}

// Only the first failure keeps its text, since later ones are often its consequences. Execution
// does not stop here: the caller carries on with whatever value it returns, and Run ends once it
// sees the flag.
void MipsCpu::Fail(std::string_view text) {
  attention_ = true;
  if (!error_.empty()) {
    return;
  }
  error_ = fmt::format("{} (instruction at 0x{:08x})", text, currentInstruction_);
}

void MipsCpu::FailUnknown(std::uint32_t word) { Fail(fmt::format("An unknown instruction 0x{:08x}", word)); }

// Follows the 32-bit MIPS calling convention: arguments 0 to 3 are in registers 4 to 7, and later
// ones are on the stack. The stack has room reserved for the first four as well, so argument 4 is
// at sp + 16. It must be called before the callee moves the stack pointer.
std::uint32_t MipsCpu::Argument(int i) {
  if (i < 4) {
    return Low32(gpr[static_cast<std::size_t>(4 + i)]);
  }
  return Load32(Low32(gpr[29]) + 4u * static_cast<std::uint32_t>(i));
}

// Leaves the processor as if the called function had just returned: the result is in register 2
// and execution goes on at the link address. Both counters must be set, because nextPc would
// otherwise still lead into the function.
std::uint32_t MipsCpu::Return(std::int32_t value) {
  gpr[2] = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
  pc = Low32(gpr[31]);
  nextPc = pc + 4;
  return nextPc;
}

// ---------------------------------------------------------------------------
// Memory beyond the inline RDRAM path: faults, the cartridge and devices.

std::uint64_t MipsCpu::ReadWordPhysical(std::uint32_t address, std::uint32_t physical, int size) {
  if (!InKernelSegments(address)) {
    Fail(fmt::format("A read of the mapped address 0x{:08x}", address));
    return 0;
  }
  const auto bytes = static_cast<std::uint32_t>(size);
  // The sum is taken in 64 bits so that it cannot wrap, and an access that straddles the end of
  // memory does not count as inside it.
  if (std::uint64_t{physical} + bytes <= memory.size()) {
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) {
      value = (value << 8) | memory[physical + i];
    }
    return value;
  }
  if (physical >= kCartridgeBase && physical < kCartridgeEnd) {
    std::uint64_t value = 0;
    const std::uint64_t offset = physical - kCartridgeBase;
    for (std::uint32_t i = 0; i < bytes; ++i) {
      const std::uint64_t at = offset + i;
      // Reads past the end of the cartridge image give zero bytes, so a short image needs no
      // padding.
      value = (value << 8) | (at < cartridge_.size() ? cartridge_[at] : 0u);
    }
    return value;
  }
  return ioRead_ ? ioRead_(physical, size) : 0;
}

void MipsCpu::WriteWordPhysical(std::uint32_t physical, int size, std::uint64_t value) {
  const auto bytes = static_cast<std::uint32_t>(size);
  if (std::uint64_t{physical} + bytes <= memory.size()) {
    for (std::uint32_t i = 0; i < bytes; ++i) {
      // The most significant byte goes first: for a 4-byte 0x11223344 the shifts are 24, 16, 8 and
      // 0, which stores 11 22 33 44.
      memory[physical + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
    }
    return;
  }
  if (ioWrite_) {
    ioWrite_(physical, size, value);
  }
}

std::uint64_t MipsCpu::LoadSlow(std::uint32_t address, int size) {
  if (size > 1 && (address & static_cast<std::uint32_t>(size - 1)) != 0) {
    Fail(fmt::format("An unaligned read of 0x{:08x}", address));
    return 0;
  }
  // A doubleword is read as two words, high half first, so a device handler is never asked for
  // more than 4 bytes. The low half is masked because a handler returns 64 bits, and stray upper
  // bits would spoil the high half.
  if (size == 8) {
    const std::uint64_t high = ReadWordPhysical(address, address & kPhysicalMask, 4);
    const std::uint64_t low = ReadWordPhysical(address + 4, (address + 4) & kPhysicalMask, 4);
    return (high << 32) | (low & 0xFFFFFFFFu);
  }
  return ReadWordPhysical(address, address & kPhysicalMask, size);
}

void MipsCpu::StoreSlow(std::uint32_t address, int size, std::uint64_t value) {
  if (size > 1 && (address & static_cast<std::uint32_t>(size - 1)) != 0) {
    Fail(fmt::format("An unaligned write to 0x{:08x}", address));
    return;
  }
  const int parts = size == 8 ? 2 : 1;
  const int partSize = size == 8 ? 4 : size;
  // Each half is checked and written on its own, so a doubleword whose one half is refused still
  // has the other half written. The failure is recorded either way.
  for (int part = 0; part < parts; ++part) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(4 * part);
    if (!InKernelSegments(at)) {
      Fail(fmt::format("A write to the mapped address 0x{:08x}", at));
      continue;
    }
    const std::uint64_t partValue = size == 8 ? (part == 0 ? value >> 32 : value & 0xFFFFFFFFu) : value;
    WriteWordPhysical(at & kPhysicalMask, partSize, partValue);
  }
}

// ---------------------------------------------------------------------------
// The run loop.

bool MipsCpu::Run(std::uint64_t maxIterations) {
  // A stop request lasts for one run, but a recorded error carries over: with one pending, the
  // loop returns false before it executes an instruction. The result is true only for a stop
  // without an error, so running out of iterations also gives false. Handled hooks and ended waits
  // use up iterations without adding to steps.
  stopped_ = false;
  attention_ = !error_.empty();
  // RDRAM and the hook filter never change size, so their places are kept
  // in locals that stores through byte pointers cannot disturb. The program
  // counters live in locals too (they carry the loop from one instruction to
  // the next) and are written back to pc and nextPc around every call that
  // may look at them: hooks and the idle handler.
  const std::uint8_t* const flags = hookFlags_.data();
  const std::size_t hookWords = hookFlags_.size();
  const Rdram ram = View();
  const std::uint32_t ramWords = ram.bytes / 4;
  std::uint32_t pcNow = pc;
  std::uint32_t pcNext = nextPc;
  // attention_ as last read: Stop and Fail can only be called from the
  // calls made below, and it is read again after each of them.
  bool attention = attention_;
  const auto finish = [&](bool result) {
    pc = pcNow;
    nextPc = pcNext;
    return result;
  };
  for (std::uint64_t left = maxIterations; left != 0; --left) {
    const std::uint32_t address = pcNow;
    const std::uint32_t unit = RdramUnit<std::uint32_t>(address);
    std::uint32_t word;
    // The common case in one test: an aligned KSEG0/KSEG1 address inside
    // RDRAM with no hook on it, and nothing asking the loop to end.
    if (unit < ramWords && flags[unit] == 0 && !attention) [[likely]] {
      currentInstruction_ = address;
      // Memory holds the program's big-endian bytes, so the copied word has to be swapped before
      // its fields can be decoded.
      std::memcpy(&word, ram.base + std::size_t{unit} * 4, 4);
      word = std::byteswap(word);
    } else {
      // Outside RDRAM an address is hooked when its physical word is.
      const std::uint32_t physical = address & kPhysicalMask;
      if (physical / 4 < hookWords && flags[physical / 4] != 0) {
        const auto hook = hooks_.find(physical);
        if (hook != hooks_.end()) {
          pc = pcNow;
          nextPc = pcNext;
          const HookResult result = hook->second(*this);
          pcNow = pc;
          pcNext = nextPc;
          attention = attention_;
          // Any other result lets the hook merely observe: the instruction at the address taken
          // before the call still runs below.
          if (result == HookResult::kHandled) {
            if (stopped_) {
              // No write-back is needed here, because pc and nextPc already hold what the hook
              // left in them.
              return error_.empty();
            }
            if (!error_.empty()) {
              return false;
            }
            continue;
          }
        }
      }
      if (attention) {
        // A stop raised by the previous instruction takes effect here, before the next one is
        // fetched, so pc names the first instruction not yet executed and a later run can resume
        // from it.
        if (stopped_) {
          return finish(error_.empty());
        }
        if (!error_.empty()) {
          return finish(false);
        }
      }
      currentInstruction_ = address;
      if (unit < ramWords) {
        std::memcpy(&word, ram.base + std::size_t{unit} * 4, 4);
        word = std::byteswap(word);
      } else {
        word = Load32(address);
        attention = attention_;
        if (attention && !error_.empty()) {  // the fetch failed
          gpr[0] = 0;
          return finish(false);
        }
      }
    }
    // The handler ends the wait by moving pc or by stopping the run. If it does neither, the word
    // is executed like any other instruction.
    if (word == kIdleWord && idle_) [[unlikely]] {
      pc = pcNow;
      nextPc = pcNext;
      idle_(*this);
      pcNow = pc;
      pcNext = nextPc;
      attention = attention_;
      if (pcNow != address || stopped_) {  // the wait is over: the branch is dropped
        gpr[0] = 0;
        if (attention && !error_.empty()) {
          return false;
        }
        continue;
      }
    }
    ++steps;
    // Both counters advance before the instruction runs, which is how delay slots work. For a jump
    // at 0x80001000 to 0x80002000, pcNow is already 0x80001004 and the jump replaces only pcNext,
    // so the next pass runs the delay slot and the one after it runs the target.
    pcNow = pcNext;
    pcNext += 4;
    Dispatch(word, address, pcNow, pcNext, ram);
    // Register 0 must read as zero. Clearing it after each instruction spares every row in
    // Dispatch a check of its destination.
    gpr[0] = 0;
    attention = attention_;
    if (attention && !error_.empty()) [[unlikely]] {
      return finish(false);
    }
  }
  // The iterations are used up. This is true only when the very last instruction asked for the
  // stop.
  return finish(stopped_ && error_.empty());
}

// ---------------------------------------------------------------------------
// Instructions.

void MipsCpu::Execute(std::uint32_t word, std::uint32_t address) { Dispatch(word, address, pc, nextPc, View()); }

// On entry address is the instruction itself, pcNow its delay slot and pcNext the one after.
// Ordinary branches change only pcNext; the likely forms also take pcNow, because they skip the
// delay slot when not taken. The caller must clear register 0 and look for an error afterwards.
[[gnu::always_inline]] inline void MipsCpu::Dispatch(std::uint32_t w, std::uint32_t address, std::uint32_t& pcNow,
                                                     std::uint32_t& pcNext, Rdram ram) {
  auto& r = gpr;
  const std::uint32_t rs = Rs(w);
  const std::uint32_t rt = Rt(w);
  // The effective address, computed only by the rows that use it.
  const auto effective = [&] { return Low32(r[rs]) + static_cast<std::uint32_t>(SextImm(w)); };
  switch (w >> 26) {
    case 0:
      ExecuteSpecial(w, address, pcNext);
      break;
    case 1:
      ExecuteRegimm(w, address, pcNow, pcNext);
      break;
    case 3:  // JAL
      // The link skips the delay slot: a call at 0x80001000 returns to 0x80001008.
      r[31] = Sext32(address + 8);
      [[fallthrough]];
    case 2:  // J: the region bits come from the delay slot's address
      // The 26-bit field counts words. For 0x0C000800 at 0x80001000 the field is 0x800, which
      // gives 0x2000 and, with the region bits, 0x80002000.
      pcNext = ((address + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
      break;
    case 4:
      Branch(r[rs] == r[rt], w, address, pcNext);
      break;
    case 5:
      Branch(r[rs] != r[rt], w, address, pcNext);
      break;
    case 6:
      Branch(static_cast<std::int64_t>(r[rs]) <= 0, w, address, pcNext);
      break;
    case 7:
      Branch(static_cast<std::int64_t>(r[rs]) > 0, w, address, pcNext);
      break;
    case 8:  // ADDI: overflow never traps
    case 9:  // ADDIU
      // The sum wraps at 32 bits and is then sign-extended, so 0x7FFFFFFF + 1 gives
      // 0xFFFFFFFF80000000.
      r[rt] = Sext32(Low32(r[rs]) + static_cast<std::uint32_t>(SextImm(w)));
      break;
    case 10:
      r[rt] = static_cast<std::int64_t>(r[rs]) < static_cast<std::int64_t>(SextImm(w)) ? 1 : 0;
      break;
    case 11:
      // The immediate is sign-extended first and only then compared as unsigned, so 0xFFFF stands
      // for the largest 64-bit value, not for 65535.
      r[rt] = r[rs] < SextImm(w) ? 1 : 0;
      break;
    case 12:
      r[rt] = r[rs] & (w & 0xFFFFu);
      break;
    case 13:
      r[rt] = r[rs] | (w & 0xFFFFu);
      break;
    case 14:
      r[rt] = r[rs] ^ (w & 0xFFFFu);
      break;
    case 15:
      r[rt] = Sext32(w << 16);
      break;
    case 16:
      ExecuteCop0(w);
      break;
    case 17: {
      // The rows game code runs most are decoded here: moves to and from
      // the integer registers, the condition branches and the common
      // single-precision rows. The rest go to the full unit.
      const std::uint32_t fs = (w >> 11) & 31;
      const std::uint32_t function = w & 63;
      // Tests rather than a table: one more indirect jump a row would cost
      // more than these well-predicted branches.
      if (rs == 16) {  // S
        const float a = std::bit_cast<float>(fpr[fs]);
        const float b = std::bit_cast<float>(fpr[rt]);
        if (function < 4) {
          float result;
          switch (function) {
            case 0: result = a + b; break;
            case 1: result = a - b; break;
            case 2: result = a * b; break;
            default: result = a / b; break;
          }
          fpr[(w >> 6) & 31] = std::bit_cast<std::uint32_t>(mips_fpu::Flush(result, (fcr31 & mips_fpu::kFlushBit) != 0));
        } else if (function >= 48) {  // C.cond.S
          fcr31 = mips_fpu::WithCondition(fcr31, mips_fpu::Compare(a, b, function));
        } else if (function == 6) {  // MOV.S copies the bits, unflushed
          fpr[(w >> 6) & 31] = fpr[fs];
        } else {
          ExecuteFpu(w);
        }
      } else if (rs == 4) {  // MTC1
        fpr[fs] = Low32(r[rt]);
      } else if (rs == 8) {  // BC1F, BC1T and their likely forms
        // Bit 16 of the word says which condition value the branch wants, so it is taken when the
        // two agree: a clear condition takes BC1F and a set one takes BC1T.
        const bool taken = ((fcr31 & mips_fpu::kConditionBit) != 0) == ((w & (1u << 16)) != 0);
        if ((w & (1u << 17)) != 0) {
          BranchLikely(taken, w, address, pcNow, pcNext);
        } else {
          Branch(taken, w, address, pcNext);
        }
      } else if (rs == 0) {  // MFC1
        r[rt] = Sext32(fpr[fs]);
      } else if (rs == 20 && function == 32) {  // CVT.S.W
        // The result needs no flush, since no integer converts to a subnormal number.
        fpr[(w >> 6) & 31] = std::bit_cast<std::uint32_t>(static_cast<float>(static_cast<std::int32_t>(fpr[fs])));
      } else if ((rs & 30) == 16 || (rs & 30) == 20) {  // the rest of S, D, W and L
        ExecuteFpu(w);
      } else {  // the other moves and unknown rows
        ExecuteCop1(w);
      }
      break;
    }
    case 20:
      BranchLikely(r[rs] == r[rt], w, address, pcNow, pcNext);
      break;
    case 21:
      BranchLikely(r[rs] != r[rt], w, address, pcNow, pcNext);
      break;
    case 22:
      BranchLikely(static_cast<std::int64_t>(r[rs]) <= 0, w, address, pcNow, pcNext);
      break;
    case 23:
      BranchLikely(static_cast<std::int64_t>(r[rs]) > 0, w, address, pcNow, pcNext);
      break;
    case 24:  // DADDI
    case 25:  // DADDIU
      r[rt] = r[rs] + SextImm(w);
      break;
    case 26: {  // LDL
      const std::uint32_t ea = effective();
      // Loads the bytes from ea to the end of its doubleword into the top of the register and
      // keeps the rest. With ea & 7 = 3 the shift is 24: five bytes are loaded and the low three
      // stay. LDR fills in the other end, so the pair reads an unaligned doubleword.
      const std::uint64_t d = Load<std::uint64_t>(ram, ea & ~7u);
      const std::uint32_t s = 8 * (ea & 7);
      const std::uint64_t keep = s == 0 ? 0 : (std::uint64_t{1} << s) - 1;
      r[rt] = (d << s) | (r[rt] & keep);
      break;
    }
    case 27: {  // LDR
      const std::uint32_t ea = effective();
      const std::uint64_t d = Load<std::uint64_t>(ram, ea & ~7u);
      const std::uint32_t s = 8 * (7 - (ea & 7));
      const std::uint64_t keep = s == 0 ? 0 : ~(~std::uint64_t{0} >> s);
      r[rt] = (d >> s) | (r[rt] & keep);
      break;
    }
    case 32:
      r[rt] = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(Load<std::uint8_t>(ram, effective()))));
      break;
    case 33:
      r[rt] = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(Load<std::uint16_t>(ram, effective()))));
      break;
    case 34: {  // LWL
      const std::uint32_t ea = effective();
      // For an unaligned word at address 1, LWL shifts by 8 and takes bytes 1 to 3 into the upper
      // 24 bits; LWR at address 4 then shifts right by 24 and puts byte 4 in the lowest 8. The two
      // can run in either order, as each keeps what the other loaded.
      const std::uint32_t word = Load<std::uint32_t>(ram, ea & ~3u);
      const std::uint32_t s = 8 * (ea & 3);
      const std::uint32_t keep = s == 0 ? 0 : (1u << s) - 1;
      r[rt] = Sext32((word << s) | (Low32(r[rt]) & keep));
      break;
    }
    case 35:  // LW
    case 48:  // LL: no link state is kept
      r[rt] = Sext32(Load<std::uint32_t>(ram, effective()));
      break;
    case 36:
      r[rt] = Load<std::uint8_t>(ram, effective());
      break;
    case 37:
      r[rt] = Load<std::uint16_t>(ram, effective());
      break;
    case 38: {  // LWR
      const std::uint32_t ea = effective();
      const std::uint32_t word = Load<std::uint32_t>(ram, ea & ~3u);
      const std::uint32_t s = 8 * (3 - (ea & 3));
      const std::uint32_t keep = s == 0 ? 0 : ~(0xFFFFFFFFu >> s);
      r[rt] = Sext32((word >> s) | (Low32(r[rt]) & keep));
      break;
    }
    case 39:
      r[rt] = Load<std::uint32_t>(ram, effective());
      break;
    case 40:
      Store<std::uint8_t>(ram, effective(), static_cast<std::uint8_t>(r[rt]));
      break;
    case 41:
      Store<std::uint16_t>(ram, effective(), static_cast<std::uint16_t>(r[rt]));
      break;
    case 42: {  // SWL
      const std::uint32_t ea = effective();
      // The partial stores read the aligned word, merge and write it back whole. With ea & 3 = 1
      // the register moves right by 8 and keep is 0xFF000000, so byte 0 survives and bytes 1 to 3
      // receive the register's top three.
      const std::uint32_t word = Load<std::uint32_t>(ram, ea & ~3u);
      const std::uint32_t s = 8 * (ea & 3);
      const std::uint32_t keep = s == 0 ? 0 : ~(0xFFFFFFFFu >> s);
      Store<std::uint32_t>(ram, ea & ~3u, (Low32(r[rt]) >> s) | (word & keep));
      break;
    }
    case 43:
      Store<std::uint32_t>(ram, effective(), Low32(r[rt]));
      break;
    case 44: {  // SDL
      const std::uint32_t ea = effective();
      const std::uint64_t d = Load<std::uint64_t>(ram, ea & ~7u);
      const std::uint32_t s = 8 * (ea & 7);
      const std::uint64_t keep = s == 0 ? 0 : ~(~std::uint64_t{0} >> s);
      Store<std::uint64_t>(ram, ea & ~7u, (r[rt] >> s) | (d & keep));
      break;
    }
    case 45: {  // SDR
      const std::uint32_t ea = effective();
      const std::uint64_t d = Load<std::uint64_t>(ram, ea & ~7u);
      // Mirrors SDL: with ea & 7 = 2 the shift is 40, so the register's low three bytes land in
      // bytes 0 to 2 and the mask keeps the other five.
      const std::uint32_t s = 8 * (7 - (ea & 7));
      const std::uint64_t keep = s == 0 ? 0 : (std::uint64_t{1} << s) - 1;
      Store<std::uint64_t>(ram, ea & ~7u, (r[rt] << s) | (d & keep));
      break;
    }
    case 46: {  // SWR
      const std::uint32_t ea = effective();
      const std::uint32_t word = Load<std::uint32_t>(ram, ea & ~3u);
      const std::uint32_t s = 8 * (3 - (ea & 3));
      const std::uint32_t keep = s == 0 ? 0 : (1u << s) - 1;
      Store<std::uint32_t>(ram, ea & ~3u, (Low32(r[rt]) << s) | (word & keep));
      break;
    }
    case 47:  // CACHE: there are no caches
      break;
    case 49:
      fpr[rt] = Load<std::uint32_t>(ram, effective());
      break;
    case 53:
      WritePair(rt, Load<std::uint64_t>(ram, effective()));
      break;
    case 55:
      r[rt] = Load<std::uint64_t>(ram, effective());
      break;
    case 56:  // SC always succeeds
      Store<std::uint32_t>(ram, effective(), Low32(r[rt]));
      // The success mark replaces the register that held the data, so it has to come after the
      // store.
      r[rt] = 1;
      break;
    case 57:
      Store<std::uint32_t>(ram, effective(), fpr[rt]);
      break;
    case 61:
      Store<std::uint64_t>(ram, effective(), ReadPair(rt));
      break;
    case 63:
      Store<std::uint64_t>(ram, effective(), r[rt]);
      break;
    default:
      FailUnknown(w);
      break;
  }
}

// Jumps here have no likely form, so only pcNext is passed in. Multiplications and divisions leave
// their results in hi and lo, which the program fetches with separate moves.
[[gnu::always_inline]] inline void MipsCpu::ExecuteSpecial(std::uint32_t w, std::uint32_t address,
                                                           std::uint32_t& pcNext) {
  auto& r = gpr;
  const std::uint32_t rs = Rs(w);
  const std::uint32_t rt = Rt(w);
  const std::uint32_t rd = Rd(w);
  const std::uint32_t sa = Sa(w);
  switch (w & 63) {
    case 0:
      // The all-zero word, the usual no-operation, also lands here: it shifts register 0 into
      // itself.
      r[rd] = Sext32(Low32(r[rt]) << sa);
      break;
    case 2:
      r[rd] = Sext32(Low32(r[rt]) >> sa);
      break;
    case 3:
      r[rd] = Sext32(static_cast<std::uint32_t>(static_cast<std::int32_t>(Low32(r[rt])) >> sa));
      break;
    case 4:
      // Only the low five bits of the count matter, so a count of 33 shifts by 1. The mask also
      // keeps the C++ shift within its defined range.
      r[rd] = Sext32(Low32(r[rt]) << (r[rs] & 31));
      break;
    case 6:
      r[rd] = Sext32(Low32(r[rt]) >> (r[rs] & 31));
      break;
    case 7:
      r[rd] = Sext32(static_cast<std::uint32_t>(static_cast<std::int32_t>(Low32(r[rt])) >> (r[rs] & 31)));
      break;
    case 8:
      pcNext = Low32(r[rs]);
      break;
    case 9: {  // JALR: the target is read before the link is written
      const std::uint32_t target = Low32(r[rs]);
      r[rd] = Sext32(address + 8);
      pcNext = target;
      break;
    }
    case 12:
      Fail("A system call");
      break;
    case 13:
      Fail(fmt::format("A break of code {}", (w >> 6) & 0xFFFFF));
      break;
    case 15:  // SYNC
      break;
    case 16:
      r[rd] = hi;
      break;
    case 17:
      hi = r[rs];
      break;
    case 18:
      r[rd] = lo;
      break;
    case 19:
      lo = r[rs];
      break;
    case 20:
      r[rd] = r[rt] << (r[rs] & 63);
      break;
    case 22:
      r[rd] = r[rt] >> (r[rs] & 63);
      break;
    case 23:
      r[rd] = static_cast<std::uint64_t>(static_cast<std::int64_t>(r[rt]) >> (r[rs] & 63));
      break;
    case 24: {
      const auto product = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(Low32(r[rs]))) *
                                                      static_cast<std::int64_t>(static_cast<std::int32_t>(Low32(r[rt]))));
      // Each half is sign-extended separately: -2 times 3 gives lo = -6 and hi = -1.
      lo = Sext32(Low32(product));
      hi = Sext32(static_cast<std::uint32_t>(product >> 32));
      break;
    }
    case 25: {
      const std::uint64_t product = std::uint64_t{Low32(r[rs])} * Low32(r[rt]);
      lo = Sext32(Low32(product));
      hi = Sext32(static_cast<std::uint32_t>(product >> 32));
      break;
    }
    case 26: {
      const auto dividend = static_cast<std::int32_t>(Low32(r[rs]));
      const auto divisor = static_cast<std::int32_t>(Low32(r[rt]));
      // Division by zero raises nothing: lo becomes 1 for a negative dividend and -1 otherwise,
      // and hi keeps the dividend. Testing first also keeps the host from dividing by zero.
      if (divisor == 0) {
        lo = dividend < 0 ? 1 : ~std::uint64_t{0};
        hi = Sext32(static_cast<std::uint32_t>(dividend));
      } else if (dividend == INT32_MIN && divisor == -1) {
        lo = Sext32(0x80000000u);
        hi = 0;
      } else {
        lo = Sext32(static_cast<std::uint32_t>(dividend / divisor));
        hi = Sext32(static_cast<std::uint32_t>(dividend % divisor));
      }
      break;
    }
    case 27: {
      const std::uint32_t dividend = Low32(r[rs]);
      const std::uint32_t divisor = Low32(r[rt]);
      if (divisor == 0) {
        lo = ~std::uint64_t{0};
        hi = Sext32(dividend);
      } else {
        lo = Sext32(dividend / divisor);
        hi = Sext32(dividend % divisor);
      }
      break;
    }
    case 28: {
      // The operands are widened before multiplying so that the upper 64 bits are not lost; hi
      // receives them.
      const __int128 product = static_cast<__int128>(static_cast<std::int64_t>(r[rs])) * static_cast<std::int64_t>(r[rt]);
      lo = static_cast<std::uint64_t>(product);
      hi = static_cast<std::uint64_t>(static_cast<unsigned __int128>(product) >> 64);
      break;
    }
    case 29: {
      const unsigned __int128 product = static_cast<unsigned __int128>(r[rs]) * r[rt];
      lo = static_cast<std::uint64_t>(product);
      hi = static_cast<std::uint64_t>(product >> 64);
      break;
    }
    case 30: {
      const auto dividend = static_cast<std::int64_t>(r[rs]);
      const auto divisor = static_cast<std::int64_t>(r[rt]);
      if (divisor == 0) {
        lo = dividend < 0 ? 1 : ~std::uint64_t{0};
        hi = r[rs];
      } else if (dividend == INT64_MIN && divisor == -1) {
        // As in the 32-bit case, the one overflowing quotient is its own dividend, with remainder
        // 0.
        lo = r[rs];
        hi = 0;
      } else {
        lo = static_cast<std::uint64_t>(dividend / divisor);
        hi = static_cast<std::uint64_t>(dividend % divisor);
      }
      break;
    }
    case 31: {
      const std::uint64_t dividend = r[rs];
      const std::uint64_t divisor = r[rt];
      if (divisor == 0) {
        lo = ~std::uint64_t{0};
        hi = dividend;
      } else {
        lo = dividend / divisor;
        hi = dividend % divisor;
      }
      break;
    }
    case 32:  // ADD: overflow never traps
    case 33:
      r[rd] = Sext32(Low32(r[rs]) + Low32(r[rt]));
      break;
    case 34:
    case 35:
      r[rd] = Sext32(Low32(r[rs]) - Low32(r[rt]));
      break;
    case 36:
      r[rd] = r[rs] & r[rt];
      break;
    case 37:
      r[rd] = r[rs] | r[rt];
      break;
    case 38:
      r[rd] = r[rs] ^ r[rt];
      break;
    case 39:
      r[rd] = ~(r[rs] | r[rt]);
      break;
    case 42:
      r[rd] = static_cast<std::int64_t>(r[rs]) < static_cast<std::int64_t>(r[rt]) ? 1 : 0;
      break;
    case 43:
      r[rd] = r[rs] < r[rt] ? 1 : 0;
      break;
    case 44:
    case 45:
      r[rd] = r[rs] + r[rt];
      break;
    case 46:
    case 47:
      r[rd] = r[rs] - r[rt];
      break;
    case 52:
      if (r[rs] == r[rt]) {
        Fail(fmt::format("A trap of code {}", (w >> 6) & 0x3FF));
      }
      break;
    case 56:
      r[rd] = r[rt] << sa;
      break;
    case 58:
      r[rd] = r[rt] >> sa;
      break;
    case 59:
      r[rd] = static_cast<std::uint64_t>(static_cast<std::int64_t>(r[rt]) >> sa);
      break;
    case 60:
      // The shift field has five bits, so these rows add 32 to reach counts from 32 to 63.
      r[rd] = r[rt] << (sa + 32);
      break;
    case 62:
      r[rd] = r[rt] >> (sa + 32);
      break;
    case 63:
      r[rd] = static_cast<std::uint64_t>(static_cast<std::int64_t>(r[rt]) >> (sa + 32));
      break;
    default:
      FailUnknown(w);
      break;
  }
}

// The rt field holds flags here: 16 links, 2 makes the branch likely and 1 tests for zero or more
// instead of below zero. For rt = 17 the link is written and the branch is taken if the value is
// not negative; with rs = 0 that is an unconditional relative call. The link is written even when
// the branch is not taken.
[[gnu::always_inline]] inline void MipsCpu::ExecuteRegimm(std::uint32_t w, std::uint32_t address,
                                                          std::uint32_t& pcNow, std::uint32_t& pcNext) {
  const std::uint32_t rt = Rt(w);
  // Only BLTZ/BGEZ, their likely forms and the linking variants of both.
  if ((rt & 0xC) != 0) {
    FailUnknown(w);
    return;
  }
  if ((rt & 16) != 0) {
    gpr[31] = Sext32(address + 8);
  }
  const auto value = static_cast<std::int64_t>(gpr[Rs(w)]);
  const bool taken = (rt & 1) != 0 ? value >= 0 : value < 0;
  if ((rt & 2) != 0) {
    BranchLikely(taken, w, address, pcNow, pcNext);
  } else {
    Branch(taken, w, address, pcNext);
  }
}

void MipsCpu::ExecuteCop0(std::uint32_t w) {
  const std::uint32_t rt = Rt(w);
  const std::uint32_t rd = Rd(w);
  switch (Rs(w)) {
    case 0:  // MFC0
    case 1:  // DMFC0
      // Register 9 is Count, which is computed at the time of the read. Registers are kept as 32
      // bits, so the doubleword forms also give a sign-extended 32-bit value.
      gpr[rt] = Sext32(rd == 9 ? Count() : cp0[rd]);
      break;
    case 4:  // MTC0; a write to Count is kept but Count is always computed
    case 5:  // DMTC0
      cp0[rd] = Low32(gpr[rt]);
      break;
    case 16:
      // TLB operations have nothing to act on.
      if ((w & 63) == 0x18) {
        Fail("A return from an exception");
      }
      break;
    default:
      FailUnknown(w);
      break;
  }
}

}  // namespace brackwind
