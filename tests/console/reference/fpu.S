# The floating-point unit: arithmetic in both precisions, conversions with
# every rounding mode, flush to zero, compares and condition branches.
# Inputs: singles from byte 64 of the input area, doubles from byte 128.
#include "test_frame.h"

  TEST_BEGIN
  lwc1 $f2, 64($4)           # 1.5
  lwc1 $f4, 68($4)           # -2.25
  lwc1 $f6, 72($4)           # 3.0
  add.s $f8, $f2, $f4
  swc1 $f8, 0($5)
  sub.s $f8, $f2, $f4
  swc1 $f8, 4($5)
  mul.s $f8, $f2, $f4
  swc1 $f8, 8($5)
  div.s $f8, $f2, $f6
  swc1 $f8, 12($5)
  sqrt.s $f8, $f6
  swc1 $f8, 16($5)
  abs.s $f8, $f4
  swc1 $f8, 20($5)
  neg.s $f8, $f2
  swc1 $f8, 24($5)
  mov.s $f8, $f4
  swc1 $f8, 28($5)

  ldc1 $f10, 128($4)         # 0.1
  ldc1 $f12, 136($4)         # 0.2
  ldc1 $f14, 144($4)         # 2.5
  add.d $f16, $f10, $f12
  sdc1 $f16, 32($5)
  sub.d $f16, $f10, $f12
  sdc1 $f16, 40($5)
  mul.d $f16, $f10, $f14
  sdc1 $f16, 48($5)
  div.d $f16, $f10, $f12
  sdc1 $f16, 56($5)
  sqrt.d $f16, $f14
  sdc1 $f16, 64($5)
  abs.d $f16, $f10
  neg.d $f16, $f16
  sdc1 $f16, 72($5)
  mov.d $f18, $f14
  sdc1 $f18, 80($5)
  lwc1 $f20, 76($4)          # 0.1f
  cvt.d.s $f16, $f20
  sdc1 $f16, 88($5)
  cvt.s.d $f8, $f10
  swc1 $f8, 96($5)
  lw $8, 12($4)              # 0x7FFFFFFF
  mtc1 $8, $f8
  cvt.s.w $f9, $f8
  swc1 $f9, 100($5)
  cvt.d.w $f16, $f8
  sdc1 $f16, 104($5)

  # Integer conversions under each rounding mode.
  ldc1 $f14, 144($4)         # 2.5
  ldc1 $f22, 152($4)         # -2.5
  lwc1 $f24, 104($4)         # 100.75
  lwc1 $f26, 108($4)         # -1.5
  .irp rm, 0,1,2,3
  li $9, \rm
  ctc1 $9, $31
  cvt.w.d $f8, $f14
  swc1 $f8, (112 + 16 * \rm)($5)
  cvt.w.d $f8, $f22
  swc1 $f8, (116 + 16 * \rm)($5)
  cvt.w.s $f8, $f24
  swc1 $f8, (120 + 16 * \rm)($5)
  cvt.w.s $f8, $f26
  swc1 $f8, (124 + 16 * \rm)($5)
  .endr
  ctc1 $0, $31
  round.w.d $f8, $f14
  swc1 $f8, 176($5)
  round.w.d $f8, $f22
  swc1 $f8, 180($5)
  trunc.w.s $f8, $f26
  swc1 $f8, 184($5)
  ceil.w.s $f8, $f26
  swc1 $f8, 188($5)
  floor.w.s $f8, $f26
  swc1 $f8, 192($5)
  ceil.w.d $f8, $f14
  swc1 $f8, 196($5)
  floor.w.d $f8, $f22
  swc1 $f8, 200($5)
  round.w.s $f8, $f24
  swc1 $f8, 204($5)

  # Denormal results: kept with FS clear, flushed (sign kept) with FS set.
  lwc1 $f2, 84($4)           # 1e-20
  ldc1 $f10, 160($4)         # 1e-160
  neg.s $f4, $f2
  mul.s $f8, $f2, $f2
  swc1 $f8, 208($5)
  mul.d $f16, $f10, $f10
  sdc1 $f16, 216($5)
  cvt.d.s $f16, $f2
  mul.d $f16, $f16, $f16     # 1e-40: a single denormal
  cvt.s.d $f8, $f16
  swc1 $f8, 224($5)
  li $9, 0x01000000
  ctc1 $9, $31
  mul.s $f8, $f2, $f2
  swc1 $f8, 228($5)
  mul.s $f8, $f4, $f2
  swc1 $f8, 232($5)
  mul.d $f18, $f10, $f10
  sdc1 $f18, 240($5)
  cvt.s.d $f8, $f16
  swc1 $f8, 248($5)
  ctc1 $0, $31

  # Compares and the condition branches; r2 collects one bit a test.
  lwc1 $f2, 64($4)           # 1.5
  lwc1 $f4, 68($4)           # -2.25
  lwc1 $f6, 80($4)           # -0.0
  lwc1 $f28, 124($4)         # NaN
  mtc1 $0, $f30              # +0.0
  c.lt.s $f4, $f2
  bc1t 1f
  nop
  ori $2, $2, 0x1
1:
  c.lt.s $f28, $f2
  bc1f 2f
  nop
  ori $2, $2, 0x2
2:
  c.un.s $f28, $f2
  bc1tl 3f
  ori $2, $2, 0x4
  ori $2, $2, 0x8
3:
  c.eq.s $f6, $f30
  bc1fl 4f
  ori $2, $2, 0x10
  ori $2, $2, 0x20
4:
  c.ole.s $f2, $f2
  bc1f 5f
  ori $2, $2, 0x40
  ori $2, $2, 0x80
5:
  c.ult.s $f28, $f2
  bc1t 6f
  nop
  ori $2, $2, 0x100
6:
  c.le.d $f10, $f12          # 1e-160 <= 0.2
  bc1t 7f
  nop
  ori $2, $2, 0x200
7:
  c.f.d $f10, $f10
  bc1f 8f
  nop
  ori $2, $2, 0x400
8:
  c.ngt.d $f12, $f10
  bc1t 9f
  nop
  ori $2, $2, 0x800
9:
  c.seq.s $f2, $f2
  cfc1 $3, $31
  li $9, 0x01800003          # the bits with a meaning; the flags are not kept
  and $3, $3, $9
  mfc1 $7, $f4
  TEST_END
