#include <gtest/gtest.h>

#include "console/mips_cpu.h"

#include <array>
#include <string>
#include <vector>

#include "mips_encode.h"

namespace brackwind {
namespace {

using namespace mips_test;

constexpr std::uint64_t kOnes = ~std::uint64_t{0};

// One register-to-register instruction with r8 = a and r9 = b; the result is
// read from r10, or from hi and lo.
struct AluCase {
  const char* name;
  std::uint32_t word;
  std::uint64_t a;
  std::uint64_t b;
  std::uint64_t result;  // r10, or lo for the multiply/divide rows
  std::uint64_t hi = 0;
};

constexpr std::uint32_t Sp(std::uint32_t function, std::uint32_t sa = 0) { return R(function, 8, 9, 10, sa); }
constexpr std::uint32_t Imm(std::uint32_t op, std::uint32_t imm) { return I(op, 8, 10, imm); }

bool WritesHiLo(std::uint32_t word) {
  const std::uint32_t function = word & 63;
  return (word >> 26) == 0 && function >= 24 && function <= 31;
}

TEST(MipsCpu, ArithmeticLogicAndShiftRows) {
  const std::vector<AluCase> cases = {
      {"SLL sign-extends the low word", Sp(0, 4), 0, 0x08000001, 0xFFFFFFFF80000010},
      {"SRL takes the low word", Sp(2, 4), 0, 0xFFFFFFFF80000000, 0x08000000},
      {"SRA", Sp(3, 4), 0, 0x0000000080000000, 0xFFFFFFFFF8000000},
      {"SLLV uses rs & 31", Sp(4), 36, 0x08000001, 0xFFFFFFFF80000010},
      {"SRLV", Sp(6), 33, 0xFFFFFFFF80000000, 0x40000000},
      {"SRAV", Sp(7), 31, 0x80000000, kOnes},
      {"DSLLV uses rs & 63", Sp(20), 68, 0x0F00000000000001, 0xF000000000000010},
      {"DSRLV", Sp(22), 63, 0x8000000000000000, 1},
      {"DSRAV", Sp(23), 60, 0x8000000000000000, 0xFFFFFFFFFFFFFFF8},
      {"ADD wraps without a trap", Sp(32), 0x7FFFFFFF, 1, 0xFFFFFFFF80000000},
      {"ADDU ignores the high words", Sp(33), 0x100000001, 2, 3},
      {"SUB", Sp(34), 0, 1, kOnes},
      {"SUBU", Sp(35), 0x80000000, 1, 0x7FFFFFFF},
      {"AND", Sp(36), 0xFF00FF00FF00FF00, 0x0FF00FF00FF00FF0, 0x0F000F000F000F00},
      {"OR", Sp(37), 0xFF00FF00FF00FF00, 0x0FF00FF00FF00FF0, 0xFFF0FFF0FFF0FFF0},
      {"XOR", Sp(38), 0xFF00FF00FF00FF00, 0x0FF00FF00FF00FF0, 0xF0F0F0F0F0F0F0F0},
      {"NOR", Sp(39), 0xFF00FF00FF00FF00, 0x0FF00FF00FF00FF0, 0x000F000F000F000F},
      {"SLT signed", Sp(42), kOnes, 1, 1},
      {"SLT 64-bit", Sp(42), 0x100000000, 1, 0},
      {"SLTU unsigned", Sp(43), kOnes, 1, 0},
      {"DADD wraps without a trap", Sp(44), 0x7FFFFFFFFFFFFFFF, 1, 0x8000000000000000},
      {"DADDU", Sp(45), 0xFFFFFFFF, 1, 0x100000000},
      {"DSUB", Sp(46), 0, 1, kOnes},
      {"DSUBU", Sp(47), 0x100000000, 1, 0xFFFFFFFF},
      {"DSLL", Sp(56, 4), 0, 0x0F00000000000001, 0xF000000000000010},
      {"DSRL", Sp(58, 4), 0, 0x8000000000000000, 0x0800000000000000},
      {"DSRA", Sp(59, 4), 0, 0x8000000000000000, 0xF800000000000000},
      {"DSLL32", Sp(60, 4), 0, 1, 0x0000001000000000},
      {"DSRL32", Sp(62, 0), 0, 0x8000000000000000, 0x80000000},
      {"DSRA32", Sp(63, 31), 0, 0x8000000000000000, kOnes},
      // Multiply and divide: result = lo.
      {"MULT", Sp(24), 0xFFFFFFFFFFFFFFFD, 0x7FFFFFFF, 0xFFFFFFFF80000003, 0xFFFFFFFFFFFFFFFE},
      {"MULTU", Sp(25), 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFFFFFFFFFE},
      {"DIV truncates", Sp(26), 0xFFFFFFFFFFFFFFF9, 2, 0xFFFFFFFFFFFFFFFD, kOnes},
      {"DIV takes the low words", Sp(26), 0x1200000007, 0x34FFFFFFFE, 0xFFFFFFFFFFFFFFFD, 1},
      {"DIV of the minimum by -1", Sp(26), 0x80000000, kOnes, 0xFFFFFFFF80000000, 0},
      {"DIV of a negative by 0", Sp(26), 0xFFFFFFFFFFFFFFFB, 0, 1, 0xFFFFFFFFFFFFFFFB},
      {"DIV of a positive by 0", Sp(26), 5, 0, kOnes, 5},
      {"DIVU", Sp(27), 0xFFFFFFFF, 0x10, 0x0FFFFFFF, 0xF},
      {"DIVU by 0", Sp(27), 0x80000000, 0, kOnes, 0xFFFFFFFF80000000},
      {"DMULT", Sp(28), 0xFFFFFFFFFFFFFFFE, 0x4000000000000000, 0x8000000000000000, kOnes},
      {"DMULTU", Sp(29), kOnes, kOnes, 1, 0xFFFFFFFFFFFFFFFE},
      {"DDIV", Sp(30), 0xFFFFFFFFFFFFFFF9, 2, 0xFFFFFFFFFFFFFFFD, kOnes},
      {"DDIV of the minimum by -1", Sp(30), 0x8000000000000000, kOnes, 0x8000000000000000, 0},
      {"DDIV of a negative by 0", Sp(30), 0xFFFFFFFFFFFFFFFB, 0, 1, 0xFFFFFFFFFFFFFFFB},
      {"DDIV of a positive by 0", Sp(30), 5, 0, kOnes, 5},
      {"DDIVU", Sp(31), kOnes, 16, 0x0FFFFFFFFFFFFFFF, 15},
      {"DDIVU by 0", Sp(31), 0x8000000000000001, 0, kOnes, 0x8000000000000001},
      // Immediates: rs = r8, rt = r10.
      {"ADDI wraps in 32 bits", Imm(8, 0xFFFF), 0x80000000, 0, 0x7FFFFFFF},
      {"ADDIU sign-extends", Imm(9, 1), 0x7FFFFFFF, 0, 0xFFFFFFFF80000000},
      {"SLTI", Imm(10, 0xFFFF), 0xFFFFFFFFFFFFFFFE, 0, 1},
      {"SLTI not less", Imm(10, 0xFFFF), 5, 0, 0},
      {"SLTIU sign-extends then compares unsigned", Imm(11, 0xFFFF), 5, 0, 1},
      {"SLTIU equal", Imm(11, 0xFFFF), kOnes, 0, 0},
      {"ANDI zero-extends", Imm(12, 0x8001), kOnes, 0, 0x8001},
      {"ORI zero-extends", Imm(13, 0x8000), 0xFFFFFFFF00000000, 0, 0xFFFFFFFF00008000},
      {"XORI", Imm(14, 0x8001), 0xFFFF, 0, 0x7FFE},
      {"LUI sign-extends", Imm(15, 0x8000), 0, 0, 0xFFFFFFFF80000000},
      {"DADDI carries into the high word", Imm(24, 1), 0xFFFFFFFF, 0, 0x100000000},
      {"DADDIU", Imm(25, 0xFFFF), 0, 0, kOnes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.cpu.gpr[8] = c.a;
    m.cpu.gpr[9] = c.b;
    m.cpu.gpr[10] = 0x5A5A5A5A5A5A5A5A;
    ASSERT_TRUE(m.Run({c.word}));
    if (WritesHiLo(c.word)) {
      EXPECT_EQ(m.cpu.lo, c.result);
      EXPECT_EQ(m.cpu.hi, c.hi);
      EXPECT_EQ(m.cpu.gpr[10], 0x5A5A5A5A5A5A5A5Au);
    } else {
      EXPECT_EQ(m.cpu.gpr[10], c.result);
    }
  }
}

TEST(MipsCpu, HiLoMovesAndRegisterZero) {
  Machine m;
  m.cpu.gpr[8] = 0x123456789ABCDEF0;
  m.cpu.gpr[9] = 0x0FEDCBA987654321;
  ASSERT_TRUE(m.Run({
      R(17, 8, 0, 0),     // mthi r8
      R(19, 9, 0, 0),     // mtlo r9
      R(16, 0, 0, 10),    // mfhi r10
      R(18, 0, 0, 11),    // mflo r11
      I(9, 0, 0, 55),     // addiu r0, r0, 55
      R(37, 0, 0, 12),    // or r12, r0, r0: r0 must read as 0 again
  }));
  EXPECT_EQ(m.cpu.gpr[10], 0x123456789ABCDEF0u);
  EXPECT_EQ(m.cpu.gpr[11], 0x0FEDCBA987654321u);
  EXPECT_EQ(m.cpu.gpr[12], 0u);
  EXPECT_EQ(m.cpu.gpr[0], 0u);
}

// A branch at word 1 to word 5: r3 marks the delay slot, r4 the fall-through,
// r17 the link register seen at the target.
struct BranchCase {
  const char* name;
  std::uint32_t word;  // rs = r8, rt = r9, offset 3
  std::uint64_t a;
  std::uint64_t b;
  bool taken;
  bool likely;
  bool links;
};

TEST(MipsCpu, BranchRowsWithDelaySlots) {
  constexpr std::uint64_t kNeg = 0x8000000000000000;
  constexpr std::uint64_t kHighOnly = 0x100000000;  // positive, low word 0
  const std::vector<BranchCase> cases = {
      {"BEQ taken", I(4, 8, 9, 3), 7, 7, true, false, false},
      {"BEQ compares 64 bits", I(4, 8, 9, 3), kHighOnly, 0, false, false, false},
      {"BNE taken", I(5, 8, 9, 3), 1, 2, true, false, false},
      {"BNE not taken", I(5, 8, 9, 3), 2, 2, false, false, false},
      {"BLEZ of 0", I(6, 8, 0, 3), 0, 0, true, false, false},
      {"BLEZ of a positive 64-bit value", I(6, 8, 0, 3), kHighOnly, 0, false, false, false},
      {"BGTZ", I(7, 8, 0, 3), kHighOnly, 0, true, false, false},
      {"BGTZ of a negative", I(7, 8, 0, 3), kNeg, 0, false, false, false},
      {"BEQL taken", I(20, 8, 9, 3), 3, 3, true, true, false},
      {"BEQL not taken skips the slot", I(20, 8, 9, 3), 3, 4, false, true, false},
      {"BNEL not taken", I(21, 8, 9, 3), 4, 4, false, true, false},
      {"BLEZL taken", I(22, 8, 0, 3), kNeg, 0, true, true, false},
      {"BGTZL not taken", I(23, 8, 0, 3), 0, 0, false, true, false},
      {"BLTZ", Regimm(0, 8, 3), kNeg, 0, true, false, false},
      {"BLTZ of 0", Regimm(0, 8, 3), 0, 0, false, false, false},
      {"BGEZ of 0", Regimm(1, 8, 3), 0, 0, true, false, false},
      {"BLTZL not taken", Regimm(2, 8, 3), 1, 0, false, true, false},
      {"BGEZL taken", Regimm(3, 8, 3), 1, 0, true, true, false},
      {"BLTZAL not taken still links", Regimm(16, 8, 3), 0, 0, false, false, true},
      {"BGEZAL", Regimm(17, 8, 3), 0, 0, true, false, true},
      {"BLTZALL not taken", Regimm(18, 8, 3), 0, 0, false, true, true},
      {"BGEZALL taken", Regimm(19, 8, 3), 0, 0, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.cpu.gpr[8] = c.a;
    m.cpu.gpr[9] = c.b;
    ASSERT_TRUE(m.Run({
        R(37, 31, 0, 16),  // or r16, ra, r0
        c.word,
        I(13, 0, 3, 1),    // delay slot: ori r3, r0, 1
        I(13, 0, 4, 1),    // fall-through: ori r4, r0, 1
        kNop,
        R(37, 31, 0, 17),  // target: or r17, ra, r0
        R(37, 16, 0, 31),  // or ra, r16, r0
    }));
    const bool slotRuns = c.taken || !c.likely;
    EXPECT_EQ(m.cpu.gpr[3], slotRuns ? 1u : 0u);
    EXPECT_EQ(m.cpu.gpr[4], c.taken ? 0u : 1u);
    EXPECT_EQ(m.cpu.gpr[17], c.links ? 0xFFFFFFFF8000100Cu : 0xFFFFFFFF80000F00u);
  }
}

TEST(MipsCpu, JumpsAndLinks) {
  Machine m;
  ASSERT_TRUE(m.Run({
      R(37, 31, 0, 16),              // 1000: or r16, ra, r0
      Jump(3, kCodeBase + 0x20),     // 1004: jal 1020
      I(13, 0, 3, 1),                // 1008: delay slot
      I(13, 0, 4, 1),                // 100c: (after return)
      Jump(2, kCodeBase + 0x40),     // 1010: j 1040
      kNop,
      kNop, kNop,
      R(37, 31, 0, 17),              // 1020: or r17, ra, r0
      kReturn,                       // 1024: jr ra
      I(13, 0, 5, 1),                // 1028: delay slot of jr
      kNop, kNop, kNop, kNop, kNop,
      I(9, 0, 9, 0x1050),            // 1040: addiu r9, r0, 0x1050
      I(15, 0, 8, 0x8000),           // lui r8, 0x8000
      R(37, 8, 9, 8),                // or r8, r8, r9
      R(9, 8, 0, 18),                // 104c: jalr r18, r8 -> 1050
      R(37, 16, 0, 31),              // 1050 (delay slot, then target): or ra, r16, r0
  }));
  EXPECT_EQ(m.cpu.gpr[3], 1u);
  EXPECT_EQ(m.cpu.gpr[4], 1u);
  EXPECT_EQ(m.cpu.gpr[5], 1u);
  EXPECT_EQ(m.cpu.gpr[17], 0xFFFFFFFF8000100Cu);
  EXPECT_EQ(m.cpu.gpr[18], 0xFFFFFFFF80001054u);

  // JALR reads its target before writing the link, even into the same register.
  MipsCpu cpu(0x1000);
  cpu.gpr[8] = 0xFFFFFFFF80002000;
  cpu.SetPc(0x80001004);
  cpu.Execute(R(9, 8, 0, 8), 0x80001000);
  EXPECT_EQ(cpu.nextPc, 0x80002000u);
  EXPECT_EQ(cpu.gpr[8], 0xFFFFFFFF80001008u);
  // J takes the region bits from its delay slot's address.
  cpu.SetPc(0x90000000);
  cpu.Execute(Jump(2, 0x100), 0x8FFFFFFC);
  EXPECT_EQ(cpu.nextPc, 0x90000100u);
}

// Data at kData: 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00.
constexpr std::array<std::uint8_t, 16> kPattern = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                                   0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};

struct LoadCase {
  const char* name;
  std::uint32_t op;
  std::uint32_t offset;
  std::uint64_t result;
};

TEST(MipsCpu, LoadRowsIncludingUnalignedMerges) {
  constexpr std::uint64_t kOld = 0x0102030405060708;
  const std::vector<LoadCase> cases = {
      {"LB", 32, 8, 0xFFFFFFFFFFFFFF99},
      {"LBU", 36, 8, 0x99},
      {"LH", 33, 8, 0xFFFFFFFFFFFF99AA},
      {"LHU", 37, 8, 0x99AA},
      {"LW", 35, 8, 0xFFFFFFFF99AABBCC},
      {"LL", 48, 8, 0xFFFFFFFF99AABBCC},
      {"LWU", 39, 8, 0x99AABBCC},
      {"LD", 55, 0, 0x1122334455667788},
      {"LWL k=0", 34, 0, 0x11223344},
      {"LWL k=0 sign-extends", 34, 8, 0xFFFFFFFF99AABBCC},
      {"LWL k=1", 34, 1, 0x22334408},
      {"LWL k=3", 34, 3, 0x44060708},
      {"LWR k=3", 38, 3, 0x11223344},
      {"LWR k=0", 38, 0, 0x05060711},
      {"LWR k=2", 38, 2, 0x05112233},
      {"LWR k=1", 38, 9, 0x050699AA},
      {"LWR k=3 sign-extends", 38, 11, 0xFFFFFFFF99AABBCC},
      {"LDL k=0", 26, 0, 0x1122334455667788},
      {"LDL k=3", 26, 3, 0x4455667788060708},
      {"LDR k=7", 27, 7, 0x1122334455667788},
      {"LDR k=0", 27, 0, 0x0102030405060711},
      {"LDR k=4", 27, 4, 0x0102031122334455},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    std::copy(kPattern.begin(), kPattern.end(), m.cpu.memory.begin() + (kData & 0x1FFFFFFF));
    m.cpu.gpr[8] = 0xFFFFFFFF00000000 | kData;  // the base's high word plays no part
    m.cpu.gpr[10] = kOld;
    ASSERT_TRUE(m.Run({I(c.op, 8, 10, c.offset)}));
    EXPECT_EQ(m.cpu.gpr[10], c.result);
  }
}

struct StoreCase {
  const char* name;
  std::uint32_t op;
  std::uint32_t offset;
  std::uint64_t aligned;  // address of the doubleword checked
  std::uint64_t result;
};

TEST(MipsCpu, StoreRowsIncludingUnalignedMerges) {
  const std::vector<StoreCase> cases = {
      {"SB", 40, 1, 0, 0x11A8334455667788},
      {"SH", 41, 2, 0, 0x1122A7A855667788},
      {"SW", 43, 4, 0, 0x11223344A5A6A7A8},
      {"SD", 63, 8, 8, 0xA1A2A3A4A5A6A7A8},
      {"SWL k=0", 42, 0, 0, 0xA5A6A7A855667788},
      {"SWL k=1", 42, 1, 0, 0x11A5A6A755667788},
      {"SWL k=3", 42, 3, 0, 0x112233A555667788},
      {"SWR k=3", 46, 3, 0, 0xA5A6A7A855667788},
      {"SWR k=0", 46, 0, 0, 0xA822334455667788},
      {"SWR k=2", 46, 2, 0, 0xA6A7A84455667788},
      {"SDL k=0", 44, 0, 0, 0xA1A2A3A4A5A6A7A8},
      {"SDL k=2", 44, 2, 0, 0x1122A1A2A3A4A5A6},
      {"SDR k=7", 45, 7, 0, 0xA1A2A3A4A5A6A7A8},
      {"SDR k=5", 45, 5, 0, 0xA3A4A5A6A7A87788},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    std::copy(kPattern.begin(), kPattern.end(), m.cpu.memory.begin() + (kData & 0x1FFFFFFF));
    m.cpu.gpr[8] = kData;
    m.cpu.gpr[10] = 0xA1A2A3A4A5A6A7A8;
    ASSERT_TRUE(m.Run({I(c.op, 8, 10, c.offset)}));
    EXPECT_EQ(m.cpu.Load64(kData + static_cast<std::uint32_t>(c.aligned)), c.result);
    EXPECT_EQ(m.cpu.gpr[10], 0xA1A2A3A4A5A6A7A8u);
  }
}

TEST(MipsCpu, ConditionalStoreAlwaysSucceedsAndCacheDoesNothing) {
  Machine m;
  m.cpu.gpr[8] = kData;
  m.cpu.gpr[10] = 0x1234567887654321;
  ASSERT_TRUE(m.Run({I(48, 8, 11, 0), I(56, 8, 10, 0), I(47, 8, 1, 0)}));  // ll, sc, cache
  EXPECT_EQ(m.cpu.Load32(kData), 0x87654321u);
  EXPECT_EQ(m.cpu.gpr[10], 1u);
  EXPECT_EQ(m.cpu.gpr[11], 0u);
  EXPECT_TRUE(m.cpu.error().empty());
}

TEST(MipsCpu, FloatingPointLoadsAndStoresUseRegisterPairs) {
  Machine m;
  m.cpu.Store64(kData, 0x1122334455667788);
  m.cpu.gpr[8] = kData;
  ASSERT_TRUE(m.Run({
      I(53, 8, 3, 0),   // ldc1 f3 -> the pair f2/f3
      I(49, 8, 5, 4),   // lwc1 f5, 4
      I(61, 8, 2, 8),   // sdc1 f2, 8
      I(57, 8, 5, 16),  // swc1 f5, 16
  }));
  EXPECT_EQ(m.cpu.fpr[2], 0x55667788u);
  EXPECT_EQ(m.cpu.fpr[3], 0x11223344u);
  EXPECT_EQ(m.cpu.fpr[5], 0x55667788u);
  EXPECT_EQ(m.cpu.Load64(kData + 8), 0x1122334455667788u);
  EXPECT_EQ(m.cpu.Load32(kData + 16), 0x55667788u);
}

TEST(MipsCpu, MemoryMapAliasesCartridgeAndDevices) {
  MipsCpu cpu(0x10000);
  const std::vector<std::uint8_t> cartridge = {0x80, 0x37, 0x12, 0x40, 0xAB, 0xCD};
  cpu.SetCartridge(cartridge);
  std::vector<std::pair<std::uint32_t, int>> reads;
  std::vector<std::tuple<std::uint32_t, int, std::uint64_t>> writes;
  cpu.SetIoHandlers(
      [&](std::uint32_t p, int size) {
        reads.emplace_back(p, size);
        return std::uint64_t{0xC0DE0000u | p >> 24};
      },
      [&](std::uint32_t p, int size, std::uint64_t v) { writes.emplace_back(p, size, v); });

  cpu.Store32(0xA0000100, 0xDEADBEEF);  // KSEG1 and KSEG0 reach the same RDRAM
  EXPECT_EQ(cpu.Load32(0x80000100), 0xDEADBEEFu);
  EXPECT_EQ(cpu.Load16(0x80000102), 0xBEEFu);
  EXPECT_EQ(cpu.Load8(0x80000101), 0xADu);

  EXPECT_EQ(cpu.Load32(0xB0000000), 0x80371240u);
  EXPECT_EQ(cpu.Load32(0xB0000004), 0xABCD0000u);  // past the image's end reads 0
  EXPECT_EQ(cpu.Load32(0xB0000008), 0u);
  EXPECT_EQ(cpu.Load64(0x90000000), 0x80371240ABCD0000u);
  EXPECT_TRUE(reads.empty());

  EXPECT_EQ(cpu.Load32(0xBFC00000), 0xC0DE001Fu);  // above the cartridge domain
  EXPECT_EQ(cpu.Load64(0xA4400000), 0xC0DE0004C0DE0004u);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0], std::make_pair(0x1FC00000u, 4));
  EXPECT_EQ(reads[1], std::make_pair(0x04400000u, 4));
  EXPECT_EQ(reads[2], std::make_pair(0x04400004u, 4));

  cpu.Store16(0xA4600010, 0x1234);
  cpu.Store32(0xB0000000, 7);  // cartridge writes go to the device handler too
  cpu.Store64(0xA4400008, 0x0102030405060708);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0], std::make_tuple(0x04600010u, 2, std::uint64_t{0x1234}));
  EXPECT_EQ(writes[1], std::make_tuple(0x10000000u, 4, std::uint64_t{7}));
  EXPECT_EQ(writes[2], std::make_tuple(0x04400008u, 4, std::uint64_t{0x01020304}));
  EXPECT_EQ(writes[3], std::make_tuple(0x0440000Cu, 4, std::uint64_t{0x05060708}));
  EXPECT_EQ(cpu.Load32(0xB0000000), 0x80371240u);
  EXPECT_TRUE(cpu.error().empty());

  // Without handlers device reads give 0 and writes are dropped.
  MipsCpu bare(0x1000);
  EXPECT_EQ(bare.Load32(0xA4400000), 0u);
  bare.Store32(0xA4400000, 1);
  EXPECT_TRUE(bare.error().empty());
}

TEST(MipsCpu, CodeRunsFromTheCartridgeDomain) {
  // Fetches outside RDRAM take the slow path: here the cartridge image.
  Machine m;
  const std::vector<std::uint8_t> image = {0x34, 0x03, 0x00, 0x07,   // ori r3, r0, 7
                                           0x03, 0xE0, 0x00, 0x08,   // jr ra
                                           0x24, 0x04, 0x00, 0x05};  // addiu r4, r0, 5
  m.cpu.SetCartridge(image);
  m.cpu.gpr[31] = 0xFFFFFFFF80000F00;
  m.cpu.SetPc(0xB0000000);
  EXPECT_TRUE(m.cpu.Run(100));
  EXPECT_EQ(m.cpu.gpr[3], 7u);
  EXPECT_EQ(m.cpu.gpr[4], 5u);
  EXPECT_EQ(m.cpu.steps, 3u);
}

struct FaultCase {
  const char* name;
  std::uint32_t word;
  std::uint64_t base;  // r8
  std::string error;
};

TEST(MipsCpu, FaultsStopTheRunWithTheirText) {
  const std::vector<FaultCase> cases = {
      {"unaligned LW", I(35, 8, 10, 1), 0x80100000, "An unaligned read of 0x80100001 (instruction at 0x80001000)"},
      {"unaligned LH", I(33, 8, 10, 3), 0x80100000, "An unaligned read of 0x80100003 (instruction at 0x80001000)"},
      {"LD at a word boundary", I(55, 8, 10, 4), 0x80100000, "An unaligned read of 0x80100004 (instruction at 0x80001000)"},
      {"unaligned SW", I(43, 8, 10, 2), 0x80100000, "An unaligned write to 0x80100002 (instruction at 0x80001000)"},
      {"unaligned SD", I(63, 8, 10, 4), 0x80100000, "An unaligned write to 0x80100004 (instruction at 0x80001000)"},
      {"LB from a mapped segment", I(32, 8, 10, 0), 0x00001000,
       "A read of the mapped address 0x00001000 (instruction at 0x80001000)"},
      {"LW from KSEG2", I(35, 8, 10, 0), 0xC0000000,
       "A read of the mapped address 0xc0000000 (instruction at 0x80001000)"},
      {"SB to a mapped segment", I(40, 8, 10, 0), 0x7FFFFFFF,
       "A write to the mapped address 0x7fffffff (instruction at 0x80001000)"},
      {"SWL reads first: the first error wins", I(42, 8, 10, 1), 0x00000010,
       "A read of the mapped address 0x00000010 (instruction at 0x80001000)"},
      {"SYSCALL", R(12, 0, 0, 0), 0, "A system call (instruction at 0x80001000)"},
      {"BREAK", (0xABCDEu << 6) | 13, 0, "A break of code 703710 (instruction at 0x80001000)"},
      {"TEQ of equal values", R(52, 8, 8, 0, 0) | (0x3FFu << 6), 0, "A trap of code 1023 (instruction at 0x80001000)"},
      {"ERET", 0x42000018, 0, "A return from an exception (instruction at 0x80001000)"},
      {"unknown primary", I(18, 0, 0, 0), 0, "An unknown instruction 0x48000000 (instruction at 0x80001000)"},
      {"LLD is not there", I(52, 8, 10, 0), 0, "An unknown instruction 0xd10a0000 (instruction at 0x80001000)"},
      {"unknown SPECIAL", R(1, 0, 0, 0), 0, "An unknown instruction 0x00000001 (instruction at 0x80001000)"},
      {"unknown REGIMM", Regimm(4, 8, 0), 0, "An unknown instruction 0x05040000 (instruction at 0x80001000)"},
      {"unknown COP0", (16u << 26) | (8u << 21), 0, "An unknown instruction 0x41000000 (instruction at 0x80001000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.cpu.gpr[8] = c.base;
    m.cpu.gpr[10] = 0x55;
    m.Load({c.word, I(13, 0, 3, 1)});
    m.cpu.SetPc(kCodeBase);
    EXPECT_FALSE(m.cpu.Run(100));
    EXPECT_EQ(m.cpu.error(), c.error);
    EXPECT_EQ(m.cpu.steps, 1u);  // the run ends with the failing step
    EXPECT_EQ(m.cpu.gpr[3], 0u);
    // The error stays: a later run stops at once.
    EXPECT_FALSE(m.cpu.Run(100));
    EXPECT_EQ(m.cpu.steps, 1u);
  }

  // A failed load completes with 0.
  Machine m;
  m.cpu.gpr[8] = 0x1000;
  m.cpu.gpr[10] = 0x55;
  EXPECT_FALSE(m.Run({I(32, 8, 10, 0)}));
  EXPECT_EQ(m.cpu.gpr[10], 0u);

  // A trap of unequal values and the TLB operations do nothing.
  Machine quiet;
  quiet.cpu.gpr[9] = 1;
  EXPECT_TRUE(quiet.Run({R(52, 8, 9, 0), 0x42000002, 0x42000008, R(15, 0, 0, 0)}));
}

TEST(MipsCpu, FetchFaultsAndTheFailTextFormat) {
  Machine m;
  m.cpu.SetPc(0x80200012);
  EXPECT_FALSE(m.cpu.Run(10));
  EXPECT_EQ(m.cpu.error(), "An unaligned read of 0x80200012 (instruction at 0x80200012)");
  EXPECT_EQ(m.cpu.steps, 0u);

  Machine n(0x400000);
  n.cpu.gpr[8] = 0x80201001;
  n.Load({I(35, 8, 9, 0)}, 0x80200010);
  n.cpu.SetPc(0x80200010);
  EXPECT_FALSE(n.cpu.Run(10));
  EXPECT_EQ(n.cpu.error(), "An unaligned read of 0x80201001 (instruction at 0x80200010)");
  n.cpu.Fail("Something else");
  EXPECT_EQ(n.cpu.error(), "An unaligned read of 0x80201001 (instruction at 0x80200010)");
}

TEST(MipsCpu, Cop0CountAndPlainRegisters) {
  Machine m;
  m.cpu.countBase = 0x1'0000'0010;  // Count keeps the low 32 bits
  m.cpu.gpr[8] = 0xFFFFFFFF80000123;
  ASSERT_TRUE(m.Run({
      kNop, kNop, kNop,
      (16u << 26) | (0u << 21) | (10u << 16) | (9u << 11),  // mfc0 r10, Count: the 4th step
      (16u << 26) | (4u << 21) | (8u << 16) | (12u << 11),  // mtc0 r8, Status
      (16u << 26) | (1u << 21) | (11u << 16) | (12u << 11), // dmfc0 r11, Status
      (16u << 26) | (4u << 21) | (0u << 16) | (9u << 11),   // mtc0 r0, Count: stored only
      (16u << 26) | (0u << 21) | (13u << 16) | (9u << 11),  // mfc0 r13, Count: the 8th step
      (16u << 26) | (5u << 21) | (8u << 16) | (14u << 11),  // dmtc0 r8, EPC: the low word
  }));
  EXPECT_EQ(m.cpu.cp0[14], 0x80000123u);
  EXPECT_EQ(m.cpu.gpr[10], 0x10u + 2);  // the reading instruction counts
  EXPECT_EQ(m.cpu.cp0[12], 0x80000123u);
  EXPECT_EQ(m.cpu.gpr[11], 0xFFFFFFFF80000123u);
  EXPECT_EQ(m.cpu.cp0[9], 0u);
  EXPECT_EQ(m.cpu.gpr[13], 0x10u + 4);
}

TEST(MipsCpu, HooksObserveOrTakeOver) {
  Machine m;
  int observed = 0;
  int handled = 0;
  m.cpu.AddHook(0xA0001004, [&](MipsCpu&) {  // KSEG1 alias of the second word
    ++observed;
    return MipsCpu::HookResult::kObserved;
  });
  // A hook that handles its address without moving pc runs again at the
  // next iteration; its iterations are not steps.
  m.cpu.AddHook(kCodeBase + 12, [&](MipsCpu& cpu) {
    if (++handled == 3) {
      cpu.gpr[5] = 77;
      cpu.SetPc(kCodeBase + 16);
    }
    return MipsCpu::HookResult::kHandled;
  });
  m.cpu.AddHook(0x9FFFFFF0, [](MipsCpu&) { return MipsCpu::HookResult::kHandled; });  // beyond RDRAM: kept, never runs
  ASSERT_TRUE(m.Run({I(9, 0, 2, 1), I(9, 2, 2, 1), kNop, I(9, 2, 2, 100), kNop}));
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(handled, 3);
  EXPECT_EQ(m.cpu.gpr[2], 2u);  // the handled word itself never ran
  EXPECT_EQ(m.cpu.gpr[5], 77u);
  EXPECT_EQ(m.cpu.steps, 4u + 2);  // 4 instructions plus jr ra and its slot
}

TEST(MipsCpu, RunSlicesEndWithoutAnError) {
  Machine m;
  m.Load({I(9, 2, 2, 1), 0x1000FFFE, kNop});  // loop: addiu v0, 1; b loop; nop
  m.cpu.SetPc(kCodeBase);
  EXPECT_FALSE(m.cpu.Run(30));
  EXPECT_TRUE(m.cpu.error().empty());
  EXPECT_EQ(m.cpu.steps, 30u);
  EXPECT_EQ(m.cpu.gpr[2], 10u);
  EXPECT_FALSE(m.cpu.Run(3));  // the owner may go on after such a result
  EXPECT_EQ(m.cpu.gpr[2], 11u);
}

TEST(MipsCpu, IdleWordCallsTheIdleHandler) {
  // Without a handler the word is an ordinary branch to itself.
  Machine plain;
  plain.Load({MipsCpu::kIdleWord, kNop});
  plain.cpu.SetPc(kCodeBase);
  EXPECT_FALSE(plain.cpu.Run(50));
  EXPECT_EQ(plain.cpu.pc, kCodeBase);  // back at the branch after an even count
  EXPECT_EQ(plain.cpu.steps, 50u);

  Machine m;
  int calls = 0;
  m.cpu.SetIdleHandler([&](MipsCpu& cpu) {
    ++calls;
    if (calls == 3) {
      cpu.SetPc(kCodeBase + 8);  // something happened: leave the wait
    }
  });
  m.Load({MipsCpu::kIdleWord, kNop, I(13, 0, 7, 9), kReturn, kNop});
  m.cpu.gpr[31] = 0xFFFFFFFF80000F00;
  m.cpu.SetPc(kCodeBase);
  ASSERT_TRUE(m.cpu.Run(100));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(m.cpu.gpr[7], 9u);
  // Two waits ran as branches (each with its slot), the third was dropped.
  EXPECT_EQ(m.cpu.steps, 4u + 3);

  Machine s;
  s.cpu.SetIdleHandler([](MipsCpu& cpu) { cpu.Stop(); });
  s.Load({MipsCpu::kIdleWord, kNop});
  s.cpu.SetPc(kCodeBase);
  EXPECT_TRUE(s.cpu.Run(100));
  EXPECT_EQ(s.cpu.steps, 0u);
  EXPECT_EQ(s.cpu.pc, kCodeBase);
}

TEST(MipsCpu, ArgumentsAndReturnOfReplacedCalls) {
  Machine m;
  m.cpu.gpr[4] = 0xFFFFFFFF80000001;
  m.cpu.gpr[7] = 4;
  m.cpu.gpr[29] = 0xFFFFFFFF80100000;
  m.cpu.Store32(0x80100010, 0xAAAA0004);
  m.cpu.Store32(0x80100014, 0xAAAA0005);
  EXPECT_EQ(m.cpu.Argument(0), 0x80000001u);
  EXPECT_EQ(m.cpu.Argument(3), 4u);
  EXPECT_EQ(m.cpu.Argument(4), 0xAAAA0004u);
  EXPECT_EQ(m.cpu.Argument(5), 0xAAAA0005u);

  m.cpu.gpr[31] = 0xFFFFFFFF80004444;
  EXPECT_EQ(m.cpu.Return(-2), 0x80004448u);
  EXPECT_EQ(m.cpu.gpr[2], 0xFFFFFFFFFFFFFFFEu);
  EXPECT_EQ(m.cpu.pc, 0x80004444u);
}

TEST(MipsCpu, ReplacedCallThroughAHook) {
  // A hook stands in for a library function: it reads its arguments and
  // returns to the caller, which then goes on with the result.
  Machine m;
  constexpr std::uint32_t kFunction = 0x80002000;
  m.cpu.AddHook(kFunction, [](MipsCpu& cpu) {
    cpu.Return(static_cast<std::int32_t>(cpu.Argument(0) * 3 + cpu.Argument(1)));
    return MipsCpu::HookResult::kHandled;
  });
  ASSERT_TRUE(m.Run({
      R(37, 31, 0, 16),          // or r16, ra, r0
      I(9, 0, 4, 5),             // a0 = 5
      Jump(3, kFunction),        // jal function
      I(9, 0, 5, 2),             // delay slot: a1 = 2
      R(33, 2, 2, 10),           // r10 = v0 + v0
      R(37, 16, 0, 31),          // or ra, r16, r0
  }));
  EXPECT_EQ(m.cpu.gpr[10], 34u);
}

}  // namespace
}  // namespace brackwind
