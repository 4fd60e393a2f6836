# Loads and stores of every width, the unaligned word forms at every offset,
# LL and SC.
#include "test_frame.h"

  TEST_BEGIN
  lb $2, 3($5)
  lbu $3, 3($5)
  lh $6, 6($5)
  lhu $7, 6($5)
  lw $8, 12($5)
  ll $9, 16($5)
  li $13, 0x0BADF00D

  .irp k, 0,1,2,3
  move $12, $13
  lwl $12, (40 + \k)($5)
  sw $12, (256 + 16 * \k)($5)
  move $12, $13
  lwr $12, (40 + \k)($5)
  sw $12, (260 + 16 * \k)($5)
  move $12, $13
  lwl $12, (48 + \k)($5)     # an unaligned word from a left/right pair
  lwr $12, (51 + \k)($5)
  sw $12, (264 + 16 * \k)($5)
  .endr

  .irp k, 0,1,2,3
  swl $13, (320 + 8 * \k + \k)($5)
  swr $13, (324 + 8 * \k + \k)($5)
  swl $8, (352 + 8 * \k + \k)($5)   # an unaligned word from a left/right pair
  swr $8, (355 + 8 * \k + \k)($5)
  .endr

  sb $13, 400($5)
  sb $13, 403($5)
  sh $13, 406($5)
  sw $8, 408($5)
  ll $14, 412($5)            # SC after LL of its word succeeds everywhere
  addiu $14, $14, 77
  sc $14, 412($5)
  lw $15, 412($5)
  lbu $16, 401($5)
  lhu $17, 406($5)
  TEST_END
