/* Frame of the hand-written reference programs. A program is
 *
 *     TEST_BEGIN
 *     ... body: a0 = input area, a1 = scratch area; leaves sp, a0 and a1 ...
 *     TEST_END
 *
 * TEST_BEGIN saves what the caller needs and clears every other register, hi,
 * lo, the floating-point registers and FCR31, so that a run starts from the
 * same state on any processor. TEST_END writes every register to the result
 * area (the 512 bytes before the scratch area): general register r at 8r
 * (o32: its 32 bits at 8r + 4), hi at 256, lo at 264, the floating-point
 * registers as words from 272 (o32 only), FCR31 at 400. */
#pragma once

#if _MIPS_SIM == _ABIO32
#define SREG sw
#define LREG lw
#define PADDIU addiu
#define REG_HALF 4
#else
#define SREG sd
#define LREG ld
#define PADDIU daddiu
#define REG_HALF 0
#endif

  .set noreorder
  .set noat

  .macro TEST_BEGIN
  .text
  .globl test_entry
test_entry:
  PADDIU $sp, $sp, -96
  SREG $16, 0($sp)
  SREG $17, 8($sp)
  SREG $18, 16($sp)
  SREG $19, 24($sp)
  SREG $20, 32($sp)
  SREG $21, 40($sp)
  SREG $22, 48($sp)
  SREG $23, 56($sp)
  SREG $28, 64($sp)
  SREG $30, 72($sp)
  SREG $31, 80($sp)
  SREG $5, 88($sp)
  .irp r, 1,2,3,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,30,31
  move $\r, $0
  .endr
  mthi $0
  mtlo $0
  ctc1 $0, $31
  .irp f, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  mtc1 $0, $f\f
  .endr
  .endm

  .macro TEST_END
  LREG $26, 88($sp)
  PADDIU $26, $26, -512
  .irp r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,27,28,29,30,31
  SREG $\r, (8 * \r + REG_HALF)($26)
  .endr
  mfhi $1
  SREG $1, (256 + REG_HALF)($26)
  mflo $1
  SREG $1, (264 + REG_HALF)($26)
#if _MIPS_SIM == _ABIO32
  .irp f, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  swc1 $f\f, (272 + 4 * \f)($26)
  .endr
#endif
  cfc1 $1, $31
  sw $1, 400($26)
  LREG $16, 0($sp)
  LREG $17, 8($sp)
  LREG $18, 16($sp)
  LREG $19, 24($sp)
  LREG $20, 32($sp)
  LREG $21, 40($sp)
  LREG $22, 48($sp)
  LREG $23, 56($sp)
  LREG $28, 64($sp)
  LREG $30, 72($sp)
  LREG $31, 80($sp)
  jr $31
  PADDIU $sp, $sp, 96
  .endm
