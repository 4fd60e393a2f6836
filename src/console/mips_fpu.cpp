// Coprocessor 1: the floating-point unit. Arithmetic is the host's IEEE-754
// single and double precision (round to nearest); the rounding mode in FCR31
// only steers CVT.W and CVT.L, and FS flushes denormal results to zero. No
// floating-point exception is ever raised.
#include <bit>
#include <cmath>

#include "console/mips_cpu.h"
#include "console/mips_fpu_ops.h"

namespace brackwind {

namespace {

using mips_fpu::Flush;
using mips_fpu::kConditionBit;
using mips_fpu::kFlushBit;

enum Format : std::uint32_t { kSingle = 16, kDouble = 17, kWord = 20, kLong = 21 };

constexpr std::uint64_t Sext32(std::uint32_t value) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// Rounds to an integral value: 0 to nearest (ties to even), 1 toward zero,
// 2 toward +infinity, 3 toward -infinity. Kept free of the host's rounding
// mode so that results never depend on it.
double RoundIntegral(double x, std::uint32_t mode) {
  switch (mode & 3) {
    case 0: {
      const double below = std::floor(x);
      const double fraction = x - below;  // exact: both lie in one binade or x is integral
      if (fraction > 0.5) {
        return below + 1.0;
      }
      if (fraction < 0.5) {
        return below;
      }
      return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
    }
    case 1:
      return std::trunc(x);
    case 2:
      return std::ceil(x);
    default:
      return std::floor(x);
  }
}

// Out of range and NaN give the most negative value.
std::uint32_t ToWord(double x, std::uint32_t mode) {
  const double r = RoundIntegral(x, mode);
  if (r >= -2147483648.0 && r <= 2147483647.0) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(r));
  }
  return 0x80000000u;
}

std::uint64_t ToLong(double x, std::uint32_t mode) {
  const double r = RoundIntegral(x, mode);
  if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(r));
  }
  return 0x8000000000000000u;
}

}  // namespace

void MipsCpu::ExecuteCop1(std::uint32_t w) {
  const std::uint32_t rt = (w >> 16) & 31;
  const std::uint32_t fs = (w >> 11) & 31;
  switch ((w >> 21) & 31) {
    case 0:  // MFC1
      gpr[rt] = Sext32(fpr[fs]);
      break;
    case 1:  // DMFC1
      gpr[rt] = ReadPair(fs);
      break;
    case 2:  // CFC1
      gpr[rt] = Sext32(fs == 31 ? fcr31 : fs == 0 ? kFcr0 : 0);
      break;
    case 4:  // MTC1
      fpr[fs] = static_cast<std::uint32_t>(gpr[rt]);
      break;
    case 5:  // DMTC1
      WritePair(fs, gpr[rt]);
      break;
    case 6:  // CTC1: only FCR31 is writable
      if (fs == 31) {
        fcr31 = static_cast<std::uint32_t>(gpr[rt]);
      }
      break;
    // 8 (BC1F, BC1T and their likely forms) is decoded inline with the
    // other branches, where the program counters are at hand.
    case kSingle:
    case kDouble:
    case kWord:
    case kLong:
      ExecuteFpu(w);
      break;
    default:
      FailUnknown(w);
      break;
  }
}

void MipsCpu::ExecuteFpu(std::uint32_t w) {
  const std::uint32_t format = (w >> 21) & 31;
  const std::uint32_t ft = (w >> 16) & 31;
  const std::uint32_t fs = (w >> 11) & 31;
  const std::uint32_t fd = (w >> 6) & 31;
  const std::uint32_t function = w & 63;
  const bool flush = (fcr31 & kFlushBit) != 0;

  // The arithmetic rows first: they are most of what game code runs.
  if (function < 8) {
    if (format == kSingle) {
      const float a = std::bit_cast<float>(fpr[fs]);
      const float b = std::bit_cast<float>(fpr[ft]);
      float result = 0.0f;
      switch (function) {
        case 0: result = a + b; break;
        case 1: result = a - b; break;
        case 2: result = a * b; break;
        case 3: result = a / b; break;
        case 4: result = std::sqrt(a); break;
        case 5: result = std::fabs(a); break;
        case 6:  // MOV copies the bits, unflushed
          fpr[fd] = fpr[fs];
          return;
        default: result = -a; break;
      }
      fpr[fd] = std::bit_cast<std::uint32_t>(Flush(result, flush));
      return;
    }
    if (format == kDouble) {
      const double a = std::bit_cast<double>(ReadPair(fs));
      const double b = std::bit_cast<double>(ReadPair(ft));
      double result = 0.0;
      switch (function) {
        case 0: result = a + b; break;
        case 1: result = a - b; break;
        case 2: result = a * b; break;
        case 3: result = a / b; break;
        case 4: result = std::sqrt(a); break;
        case 5: result = std::fabs(a); break;
        case 6:
          WritePair(fd, ReadPair(fs));
          return;
        default: result = -a; break;
      }
      WritePair(fd, std::bit_cast<std::uint64_t>(Flush(result, flush)));
      return;
    }
    FailUnknown(w);
    return;
  }

  if (function >= 48) {  // C.cond
    bool result;
    if (format == kSingle) {
      result = mips_fpu::Compare(std::bit_cast<float>(fpr[fs]), std::bit_cast<float>(fpr[ft]), function);
    } else {
      result = mips_fpu::Compare(std::bit_cast<double>(ReadPair(fs)), std::bit_cast<double>(ReadPair(ft)), function);
    }
    fcr31 = mips_fpu::WithCondition(fcr31, result);
    return;
  }

  // The source operand as a double, by format.
  double x = 0.0;
  switch (format) {
    case kSingle:
      x = std::bit_cast<float>(fpr[fs]);
      break;
    case kDouble:
      x = std::bit_cast<double>(ReadPair(fs));
      break;
    case kWord:
      x = static_cast<double>(static_cast<std::int32_t>(fpr[fs]));
      break;
    default:
      x = static_cast<double>(static_cast<std::int64_t>(ReadPair(fs)));
      break;
  }

  switch (function) {
    case 8:
    case 9:
    case 10:
    case 11:  // ROUND.L, TRUNC.L, CEIL.L, FLOOR.L
      WritePair(fd, ToLong(x, function & 3));
      return;
    case 12:
    case 13:
    case 14:
    case 15:  // ROUND.W, TRUNC.W, CEIL.W, FLOOR.W
      fpr[fd] = ToWord(x, function & 3);
      return;
    case 32: {  // CVT.S
      float result = 0.0f;
      if (format == kDouble) {
        result = Flush(static_cast<float>(x), flush);
      } else if (format == kWord) {
        result = static_cast<float>(static_cast<std::int32_t>(fpr[fs]));
      } else {
        result = static_cast<float>(static_cast<std::int64_t>(ReadPair(fs)));
      }
      fpr[fd] = std::bit_cast<std::uint32_t>(result);
      return;
    }
    case 33:  // CVT.D
      WritePair(fd, std::bit_cast<std::uint64_t>(x));
      return;
    case 36:  // CVT.W
      fpr[fd] = ToWord(x, fcr31 & 3);
      return;
    case 37:  // CVT.L
      WritePair(fd, ToLong(x, fcr31 & 3));
      return;
    default:
      break;
  }

  FailUnknown(w);
}

}  // namespace brackwind
