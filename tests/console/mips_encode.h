#pragma once
// Instruction encoders for hand-written test programs, and a small harness
// that runs them from 0x80001000 until they return to a stop hook.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "console/mips_cpu.h"

namespace brackwind::mips_test {

constexpr std::uint32_t kCodeBase = 0x80001000;
constexpr std::uint32_t kReturnAddress = 0x80000F00;
constexpr std::uint32_t kData = 0x80100000;

constexpr std::uint32_t R(std::uint32_t function, std::uint32_t rs, std::uint32_t rt, std::uint32_t rd,
                          std::uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | function;
}
constexpr std::uint32_t I(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr std::uint32_t Jump(std::uint32_t op, std::uint32_t target) { return (op << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr std::uint32_t Regimm(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) { return I(1, rs, rt, imm); }
// Coprocessor 1 arithmetic: format, ft, fs, fd, function.
constexpr std::uint32_t Fpu(std::uint32_t format, std::uint32_t ft, std::uint32_t fs, std::uint32_t fd,
                            std::uint32_t function) {
  return (17u << 26) | (format << 21) | (ft << 16) | (fs << 11) | (fd << 6) | function;
}
constexpr std::uint32_t Cop1Move(std::uint32_t rs, std::uint32_t rt, std::uint32_t fs) {
  return (17u << 26) | (rs << 21) | (rt << 16) | (fs << 11);
}
constexpr std::uint32_t kNop = 0;
constexpr std::uint32_t kReturn = 0x03E00008;  // jr ra

constexpr std::uint32_t kS = 16, kD = 17, kW = 20, kL = 21;

// A processor with 2 MiB of RDRAM whose hook at kReturnAddress stops it.
struct Machine {
  MipsCpu cpu;

  explicit Machine(std::size_t memorySize = 0x200000) : cpu(memorySize) {
    cpu.AddHook(kReturnAddress, [](MipsCpu& c) {
      c.Stop();
      return MipsCpu::HookResult::kHandled;
    });
  }

  void Load(std::initializer_list<std::uint32_t> code, std::uint32_t at = kCodeBase) {
    std::uint32_t address = at;
    for (std::uint32_t word : code) {
      cpu.Store32(address, word);
      address += 4;
    }
  }

  // Loads the code followed by "jr ra; nop" and runs it from its first word.
  bool Run(std::initializer_list<std::uint32_t> code, std::uint64_t limit = 10000) {
    Load(code);
    const auto end = kCodeBase + 4 * static_cast<std::uint32_t>(code.size());
    cpu.Store32(end, kReturn);
    cpu.Store32(end + 4, kNop);
    cpu.gpr[31] = 0xFFFFFFFF80000F00ull;
    cpu.SetPc(kCodeBase);
    return cpu.Run(limit);
  }
};

}  // namespace brackwind::mips_test
