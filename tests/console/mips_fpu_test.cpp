/*
 * Exercises the coprocessor 1 side of MipsCpu: arithmetic, conversions, compares, register moves,
 * condition branches and rejected encodings. Most tests write operand bits straight into fpr, push
 * one encoded word through Step, and compare the raw destination bits, so signed zeros, denormals
 * and the last bit of a rounding all count. Tests that need several instructions or control flow
 * assemble a short program and use Machine::Run instead. Doubles and 64-bit integers span two
 * neighbouring fpr entries, which SetPair and Pair split and join.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "console/mips_cpu.h"
#include "mips_encode.h"

namespace brackwind {
namespace {

using namespace mips_test;

// Bit positions in fcr31: FS turns denormal results into zero, and the condition bit is written by
// compares and read by the BC1 branches. The two lowest bits hold the rounding mode.
constexpr std::uint32_t kFs = 1u << 24;
constexpr std::uint32_t kCondition = 1u << 23;

// The argument type picks the overload, so a literal's suffix matters: Bits(0.1f) is a 32-bit
// pattern, Bits(0.1) a 64-bit one.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }
std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// The low word goes to reg and the high word to reg + 1: Bits(1.0), 0x3FF0000000000000, leaves 0
// in reg and 0x3FF00000 in reg + 1. Pass the even number of the pair, because this helper does not
// round an odd one down as the instructions do.
void SetPair(MipsCpu& cpu, int reg, std::uint64_t v) {
  cpu.fpr[static_cast<std::size_t>(reg)] = static_cast<std::uint32_t>(v);
  cpu.fpr[static_cast<std::size_t>(reg + 1)] = static_cast<std::uint32_t>(v >> 32);
}
std::uint64_t Pair(const MipsCpu& cpu, int reg) {
  return (std::uint64_t{cpu.fpr[static_cast<std::size_t>(reg + 1)]} << 32) | cpu.fpr[static_cast<std::size_t>(reg)];
}

// Executes one instruction from a fresh state (fcr31 given).
void Step(MipsCpu& cpu, std::uint32_t word, std::uint32_t fcr31 = 0) {
  // Overwrites the whole register, so a condition bit, FS or rounding mode from an earlier Step
  // does not carry over. The fpr contents do carry over, and tests that call Step repeatedly rely
  // on that.
  cpu.fcr31 = fcr31;
  // Execute receives the instruction's own address separately, so the PC is already set to the
  // word after it. The word is never stored in memory, which is why a 0x1000-byte machine is
  // enough here.
  cpu.SetPc(kCodeBase + 4);
  cpu.Execute(word, kCodeBase);
}

// One row of the table: a is loaded into f2, b into f4, and result is the exact word expected in
// f6. One-operand functions such as SQRT or NEG take only a, and b is then a filler.
struct SingleCase {
  const char* name;
  std::uint32_t function;
  float a;
  float b;
  std::uint32_t fcr31;
  std::uint32_t result;
};

TEST(MipsFpu, SinglePrecisionArithmeticAndFlush) {
  // The square is about 1e-40, below the smallest normal float (about 1.2e-38) but above the
  // smallest denormal, so the same product serves the rows with FS clear and with FS set.
  const float tiny = 1e-20f;
  const float denormal = std::numeric_limits<float>::denorm_min() * 3;
  const std::vector<SingleCase> cases = {
      {"ADD", 0, 1.5f, 2.25f, 0, Bits(3.75f)},
      {"SUB", 1, 1.0f, 3.0f, 0, Bits(-2.0f)},
      {"MUL", 2, 3.0f, -0.5f, 0, Bits(-1.5f)},
      {"DIV rounds to single", 3, 1.0f, 3.0f, 0, 0x3EAAAAAB},
      {"DIV by zero", 3, 1.0f, 0.0f, 0, Bits(std::numeric_limits<float>::infinity())},
      {"SQRT", 4, 2.0f, 0.0f, 0, 0x3FB504F3},
      {"ABS of -0", 5, -0.0f, 0.0f, 0, 0},
      {"NEG of 0", 7, 0.0f, 0.0f, 0, 0x80000000},
      {"MUL keeps a denormal with FS clear", 2, tiny, tiny, 0, Bits(tiny * tiny)},
      {"MUL flushes with FS set", 2, tiny, tiny, kFs, 0},
      {"MUL flush keeps the sign", 2, -tiny, tiny, kFs, 0x80000000},
      {"ADD flushes", 0, denormal, denormal, kFs, 0},
      {"NEG flushes", 7, denormal, 0.0f, kFs, 0x80000000},
      {"MOV copies a denormal unflushed", 6, denormal, 0.0f, kFs, Bits(denormal)},
      {"arithmetic ignores the rounding mode", 0, 1.0f, 1e-8f, 3, Bits(1.0f)},
  };
  // If the host itself flushed denormals, the row that keeps one would expect 0 and no longer
  // differ from the flushing row. Stop here rather than test nothing.
  ASSERT_NE(Bits(tiny * tiny), 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MipsCpu cpu(0x1000);
    cpu.fpr[2] = Bits(c.a);
    cpu.fpr[4] = Bits(c.b);
    Step(cpu, Fpu(kS, 4, 2, 6, c.function), c.fcr31);
    EXPECT_EQ(cpu.fpr[6], c.result);
    EXPECT_TRUE(cpu.error().empty());
  }

  MipsCpu cpu(0x1000);
  cpu.fpr[2] = Bits(-4.0f);
  Step(cpu, Fpu(kS, 0, 2, 6, 4));
  // Only NaN-ness is checked, since the sign and payload of the result are not pinned. This is why
  // the case stands outside the table, which compares exact bits.
  EXPECT_TRUE(std::isnan(std::bit_cast<float>(cpu.fpr[6])));
}

TEST(MipsFpu, DoublePrecisionUsesRegisterPairs) {
  MipsCpu cpu(0x1000);
  SetPair(cpu, 2, Bits(0.1));
  SetPair(cpu, 4, Bits(0.2));
  Step(cpu, Fpu(kD, 5, 3, 7, 0));  // odd numbers name the pairs below them
  EXPECT_EQ(Pair(cpu, 6), 0x3FD3333333333334u);  // 0.30000000000000004, not a single sum

  // 1e-160 squared is about 1e-320, a denormal even in double precision, so it survives with FS
  // clear and becomes zero with FS set.
  SetPair(cpu, 2, Bits(1e-160));
  Step(cpu, Fpu(kD, 2, 2, 8, 2));
  EXPECT_NE(Pair(cpu, 8), 0u);
  Step(cpu, Fpu(kD, 2, 2, 8, 2), kFs);
  EXPECT_EQ(Pair(cpu, 8), 0u);

  SetPair(cpu, 2, Bits(-9.0));
  Step(cpu, Fpu(kD, 0, 2, 8, 5));  // ABS
  EXPECT_EQ(Pair(cpu, 8), Bits(9.0));
  Step(cpu, Fpu(kD, 0, 2, 8, 4));  // SQRT of a negative: NaN, no fault
  EXPECT_TRUE(std::isnan(std::bit_cast<double>(Pair(cpu, 8))));
  // The smallest denormal has the bit pattern 1. MOV has to copy it even with FS set, because it
  // moves bits and does no arithmetic.
  SetPair(cpu, 2, Bits(std::numeric_limits<double>::denorm_min()));
  Step(cpu, Fpu(kD, 0, 2, 8, 6), kFs);  // MOV
  EXPECT_EQ(Pair(cpu, 8), 1u);
  EXPECT_TRUE(cpu.error().empty());
}

// One conversion to an integer. The value is narrowed to float first when format is kS, rm becomes
// the low bits of fcr31 (0 nearest, 1 toward zero, 2 up, 3 down), and for 32-bit results only the
// low half of result counts.
struct ConvertCase {
  const char* name;
  std::uint32_t format;
  std::uint32_t function;
  double value;  // stored in the format (S, D)
  std::uint32_t rm;
  std::uint64_t result;
};

TEST(MipsFpu, ConversionsToIntegersRoundByMode) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The range check applies after rounding: 2147483647.5 rounds to 2147483648 in mode 0 and
  // overflows, but truncates to 2147483647 in mode 1. NaN and out-of-range values give the most
  // negative integer, which is also the correct answer for -2147483648.4 in mode 0.
  const std::vector<ConvertCase> cases = {
      {"TRUNC.W.S -1.5", kS, 13, -1.5, 0, 0xFFFFFFFF},
      {"FLOOR.W.S -1.5", kS, 15, -1.5, 0, 0xFFFFFFFE},
      {"CEIL.W.S 1.1", kS, 14, 1.1, 0, 2},
      {"ROUND.W.D 2.5 to even", kD, 12, 2.5, 0, 2},
      {"ROUND.W.D 3.5 to even", kD, 12, 3.5, 0, 4},
      {"ROUND.W.D -2.5 to even", kD, 12, -2.5, 0, 0xFFFFFFFE},
      {"ROUND.W.D 2.6", kD, 12, 2.6, 0, 3},
      {"CEIL.W.D -1.5", kD, 14, -1.5, 0, 0xFFFFFFFF},
      {"ROUND.W ignores RM", kD, 12, 2.5, 2, 2},
      {"CVT.W.D rounds up out of range", kD, 36, 2147483647.5, 0, 0x80000000},
      {"CVT.W.D toward zero stays in range", kD, 36, 2147483647.5, 1, 0x7FFFFFFF},
      {"CVT.W.D up", kD, 36, 2.25, 2, 3},
      {"CVT.W.D down", kD, 36, -2.25, 3, 0xFFFFFFFD},
      {"CVT.W.D of the minimum", kD, 36, -2147483648.4, 0, 0x80000000},
      {"CVT.W.D below the minimum", kD, 36, -2147483649.0, 1, 0x80000000},
      {"CVT.W.S of NaN", kS, 36, nan, 0, 0x80000000},
      {"TRUNC.L.D", kD, 9, -3.7, 0, 0xFFFFFFFFFFFFFFFD},
      {"FLOOR.L.S", kS, 11, -3.25, 0, 0xFFFFFFFFFFFFFFFC},
      {"CEIL.L.D", kD, 10, 1e15 + 0.25, 0, 1000000000000001},
      {"ROUND.L.D", kD, 8, 4503599627370495.5, 0, 4503599627370496},
      {"CVT.L.D beyond 2^63", kD, 37, 9.3e18, 0, 0x8000000000000000},
      {"CVT.L.D of -2^63", kD, 37, -9223372036854775808.0, 0, 0x8000000000000000},
      {"CVT.L.D with RM down", kD, 37, -0.5, 3, 0xFFFFFFFFFFFFFFFF},
      {"CVT.L.D of NaN", kD, 37, nan, 0, 0x8000000000000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MipsCpu cpu(0x1000);
    if (c.format == kS) {
      cpu.fpr[2] = Bits(static_cast<float>(c.value));
    } else {
      SetPair(cpu, 2, Bits(c.value));
    }
    // A marker in the destination pair shows how much was written: a 32-bit result must leave f7
    // holding 0x5A5A5A5A.
    SetPair(cpu, 6, 0x5A5A5A5A5A5A5A5A);
    Step(cpu, Fpu(c.format, 0, 2, 6, c.function), c.rm);
    // Functions 8 to 11 and 37 produce 64-bit integers in a pair; 12 to 15 and 36 produce a single
    // word.
    const bool toLong = c.function == 37 || (c.function >= 8 && c.function <= 11);
    if (toLong) {
      EXPECT_EQ(Pair(cpu, 6), c.result);
    } else {
      EXPECT_EQ(cpu.fpr[6], static_cast<std::uint32_t>(c.result));
      EXPECT_EQ(cpu.fpr[7], 0x5A5A5A5Au);
    }
  }
}

TEST(MipsFpu, ConversionsBetweenFormats) {
  MipsCpu cpu(0x1000);
  cpu.fpr[2] = 0xFFFFFFF9;  // -7 as a word
  Step(cpu, Fpu(kW, 0, 2, 6, 32));
  EXPECT_EQ(cpu.fpr[6], Bits(-7.0f));
  cpu.fpr[2] = 0x80000000;
  Step(cpu, Fpu(kW, 0, 2, 6, 33));
  EXPECT_EQ(Pair(cpu, 6), Bits(-2147483648.0));

  SetPair(cpu, 2, (std::uint64_t{1} << 53) + 1);  // rounds to even in both
  Step(cpu, Fpu(kL, 0, 2, 6, 32));
  EXPECT_EQ(cpu.fpr[6], Bits(9007199254740992.0f));
  Step(cpu, Fpu(kL, 0, 2, 6, 33));
  EXPECT_EQ(Pair(cpu, 6), Bits(9007199254740992.0));

  // 0.1f widens to 0x3FB99999A0000000, whereas the double nearest to 0.1 is 0x3FB999999999999A.
  // The difference shows that the single's own value was converted.
  cpu.fpr[2] = Bits(0.1f);
  Step(cpu, Fpu(kS, 0, 2, 6, 33));
  EXPECT_EQ(Pair(cpu, 6), 0x3FB99999A0000000u);  // widening is exact
  SetPair(cpu, 2, Bits(0.1));
  Step(cpu, Fpu(kD, 0, 2, 6, 32));
  EXPECT_EQ(cpu.fpr[6], 0x3DCCCCCDu);

  // 1e-40 is an ordinary normal number as a double and becomes denormal only when narrowed, so FS
  // has to act on the result in the destination format.
  SetPair(cpu, 2, Bits(1e-40));  // a single denormal
  Step(cpu, Fpu(kD, 0, 2, 6, 32));
  EXPECT_NE(cpu.fpr[6], 0u);
  Step(cpu, Fpu(kD, 0, 2, 6, 32), kFs);
  EXPECT_EQ(cpu.fpr[6], 0u);

  // CVT.S in format S reads the pair as a 64-bit integer.
  SetPair(cpu, 2, 5);
  Step(cpu, Fpu(kS, 0, 2, 6, 32));
  EXPECT_EQ(cpu.fpr[6], Bits(5.0f));
  // Rounding functions accept integer formats too.
  cpu.fpr[2] = 0xFFFFFFF9;
  Step(cpu, Fpu(kW, 0, 2, 6, 13));
  EXPECT_EQ(cpu.fpr[6], 0xFFFFFFF9u);
  EXPECT_TRUE(cpu.error().empty());
}

// One compare. The function is 48 plus a condition code whose low bits accept unordered (1), equal
// (2) and less (4): 55 accepts all three, so 2 against 1 is false.
struct CompareCase {
  const char* name;
  std::uint32_t format;
  std::uint32_t function;
  double a;
  double b;
  bool result;
};

TEST(MipsFpu, ComparesSetOnlyTheConditionBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<CompareCase> cases = {
      {"C.F is always false", kS, 48, 1, 1, false},
      {"C.UN.D with NaN", kD, 49, nan, 1, true},
      {"C.UN.D ordered", kD, 49, 1, 2, false},
      {"C.EQ.S of +0 and -0", kS, 50, 0.0, -0.0, true},
      {"C.EQ.S with NaN", kS, 50, nan, nan, false},
      {"C.UEQ.S with NaN", kS, 51, nan, 1, true},
      {"C.OLT.D", kD, 52, 1, 2, true},
      {"C.ULT.D with NaN", kD, 53, 1, nan, true},
      {"C.OLE.S equal", kS, 54, 1, 1, true},
      {"C.ULE.S greater", kS, 55, 2, 1, false},
      {"C.SEQ.D", kD, 58, 3, 3, true},
      {"C.LT.S with NaN", kS, 60, nan, 1, false},
      {"C.LT.S less", kS, 60, -1, 1, true},
      {"C.LE.D greater", kD, 62, 2, 1, false},
      {"C.NGT.D", kD, 63, 1, 2, true},
      {"C.LT.S compares singles only", kS, 60, 1.0000000001, 1.0, false},
      {"C.LT.D sees the difference", kD, 60, 1.0, 1.0000000001, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both starting values have FS and rounding mode 3 set, and only the second has the condition
    // bit. A true compare must therefore set the bit, a false one must clear it, and the rest must
    // survive.
    for (std::uint32_t before : {0x01000003u, 0x01800003u}) {
      MipsCpu cpu(0x1000);
      if (c.format == kS) {
        cpu.fpr[2] = Bits(static_cast<float>(c.a));
        cpu.fpr[4] = Bits(static_cast<float>(c.b));
      } else {
        SetPair(cpu, 2, Bits(c.a));
        SetPair(cpu, 4, Bits(c.b));
      }
      Step(cpu, Fpu(c.format, 4, 2, 0, c.function), before);
      EXPECT_EQ(cpu.fcr31, (before & ~kCondition) | (c.result ? kCondition : 0));
    }
  }
  // Integer formats compare their pairs as doubles.
  MipsCpu cpu(0x1000);
  SetPair(cpu, 2, Bits(1.0));
  SetPair(cpu, 4, Bits(2.0));
  // The low words of 1.0 and 2.0 are both 0, so comparing single words would find them equal. The
  // true result needs the high halves as well.
  Step(cpu, Fpu(kW, 4, 2, 0, 60));
  EXPECT_EQ(cpu.fcr31, kCondition);
}

TEST(MipsFpu, MovesAndControlRegisters) {
  Machine m;
  MipsCpu& cpu = m.cpu;
  cpu.fpr[5] = 0x80000000;
  SetPair(cpu, 2, 0x1122334455667788);
  cpu.gpr[8] = 0xAABBCCDD01234567;
  cpu.gpr[9] = 0xFFFFFFFF01800002;
  // The order matters: the ignored writes to FCR0 and FCR25 come before the reads of those
  // registers, so a write that took effect would show up in r12 or r14.
  ASSERT_TRUE(m.Run({
      Cop1Move(0, 10, 5),   // mfc1 r10, f5
      Cop1Move(1, 11, 3),   // dmfc1 r11, f3: the pair f2/f3
      Cop1Move(4, 8, 7),    // mtc1 r8, f7
      Cop1Move(5, 8, 9),    // dmtc1 r8, f9: the pair f8/f9
      Cop1Move(6, 9, 31),   // ctc1 r9, fcr31
      Cop1Move(6, 8, 0),    // ctc1 to FCR0: ignored
      Cop1Move(6, 8, 25),   // ctc1 to another register: ignored
      Cop1Move(2, 12, 0),   // cfc1 r12, FCR0
      Cop1Move(2, 13, 31),  // cfc1 r13, fcr31
      Cop1Move(2, 14, 25),  // cfc1 r14, FCR25
  }));
  // A 32-bit move into a general register is sign-extended, so 0x80000000 fills the upper half
  // with ones.
  EXPECT_EQ(cpu.gpr[10], 0xFFFFFFFF80000000u);
  EXPECT_EQ(cpu.gpr[11], 0x1122334455667788u);
  EXPECT_EQ(cpu.fpr[7], 0x01234567u);
  EXPECT_EQ(cpu.fpr[8], 0x01234567u);
  EXPECT_EQ(cpu.fpr[9], 0xAABBCCDDu);
  EXPECT_EQ(cpu.fcr31, 0x01800002u);
  EXPECT_EQ(cpu.gpr[12], 0xB00u);
  EXPECT_EQ(cpu.gpr[13], 0x01800002u);
  EXPECT_EQ(cpu.gpr[14], 0u);

  // The value read back earlier had bit 31 clear and could not show sign extension, so this one
  // has it set.
  cpu.fcr31 = 0x80800000;
  cpu.Execute(Cop1Move(2, 15, 31), kCodeBase);
  EXPECT_EQ(cpu.gpr[15], 0xFFFFFFFF80800000u);
}

TEST(MipsFpu, ConditionBranches) {
  struct Case {
    const char* name;
    std::uint32_t tf;      // bit 16
    std::uint32_t likely;  // bit 17
    bool condition;
  };
  const std::vector<Case> cases = {
      {"BC1F taken", 0, 0, false},  {"BC1F not taken", 0, 0, true},
      {"BC1T taken", 1, 0, true},   {"BC1T not taken runs its slot", 1, 0, false},
      {"BC1FL taken", 0, 1, false}, {"BC1TL not taken skips its slot", 1, 1, false},
      {"BC1TL taken", 1, 1, true},  {"BC1FL not taken", 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.cpu.fcr31 = c.condition ? kCondition : 0;
    // The offset counts words from the delay slot, so 2 lands on the final nop: a taken branch
    // skips only the second ORI, the one that writes r4.
    const std::uint32_t branch = (17u << 26) | (8u << 21) | (c.likely << 17) | (c.tf << 16) | 2;
    ASSERT_TRUE(m.Run({branch, I(13, 0, 3, 1), I(13, 0, 4, 1), kNop}));
    const bool taken = c.condition == (c.tf != 0);
    // The slot sets r3. It runs after any taken branch, and after an untaken one unless the branch
    // is of the likely kind, which cancels it.
    EXPECT_EQ(m.cpu.gpr[3], taken || c.likely == 0 ? 1u : 0u);
    EXPECT_EQ(m.cpu.gpr[4], taken ? 0u : 1u);
  }
}

TEST(MipsFpu, UnknownEncodingsFailWithoutWriting) {
  const std::vector<std::uint32_t> words = {
      Fpu(kW, 4, 2, 6, 0),   // ADD.W
      Fpu(kL, 4, 2, 6, 7),   // NEG.L
      Fpu(kS, 4, 2, 6, 16),  // a function with no operation
      Fpu(kD, 4, 2, 6, 34),
      Fpu(18, 4, 2, 6, 0),   // no such format
      Cop1Move(3, 2, 6),     // no such move
  };
  for (std::uint32_t word : words) {
    SCOPED_TRACE(word);
    MipsCpu cpu(0x1000);
    // Nonzero sources make an operation that ran by mistake likely to leave something in f6, which
    // starts at 0 in a fresh processor.
    cpu.fpr[2] = Bits(1.0f);
    cpu.fpr[4] = Bits(1.0f);
    Step(cpu, word);
    EXPECT_EQ(cpu.fpr[6], 0u);
    char expected[64];
    // The message reports address 0 although Step passes kCodeBase. It is 61 characters long and
    // just fits the buffer; a longer text would be cut off and fail the comparison.
    std::snprintf(expected, sizeof expected, "An unknown instruction 0x%08x (instruction at 0x00000000)", word);
    EXPECT_EQ(cpu.error(), expected);
  }
}

}  // namespace
}  // namespace brackwind
