# 64-bit operations: doubleword arithmetic, shifts, multiply and divide,
# 64-bit compares, and doubleword and unaligned loads and stores.
#include "test_frame.h"

  TEST_BEGIN
  ld $8, 24($4)              # 0xFFFE7E33_12345678
  ld $9, 32($4)              # 0x9ABCDEF0_00000003
  ld $10, 40($4)             # 0xFFFFFFF9_0000FFFF
  daddu $2, $8, $9
  dsubu $3, $8, $9
  dadd $6, $8, $10
  dsub $7, $10, $8
  daddi $11, $8, -1
  daddiu $12, $9, 0x7FFF
  dsll $13, $8, 7
  dsrl $14, $8, 9
  dsra $15, $8, 9
  dsll32 $16, $9, 3
  dsrl32 $17, $8, 4
  dsra32 $18, $8, 4
  li $1, 67
  dsllv $19, $9, $1
  dsrlv $20, $8, $1
  dsrav $21, $8, $1
  slt $22, $9, $8
  sltu $23, $9, $8
  slti $24, $10, -1
  sltiu $25, $10, -1
  sd $2, 0($5)
  sd $3, 8($5)

  # 32-bit operations on values that are not sign-extended use the low words
  addu $1, $9, $10
  sd $1, 16($5)
  sll $1, $8, 4
  sd $1, 24($5)
  mult $8, $9
  mfhi $1
  sd $1, 32($5)
  mflo $1
  sd $1, 40($5)

  dmult $8, $9
  mfhi $1
  sd $1, 48($5)
  mflo $1
  sd $1, 56($5)
  dmultu $8, $9
  mfhi $1
  sd $1, 64($5)
  mflo $1
  sd $1, 72($5)
  ddiv $0, $8, $10
  mfhi $1
  sd $1, 80($5)
  mflo $1
  sd $1, 88($5)
  ddivu $0, $8, $9
  mfhi $1
  sd $1, 96($5)
  mflo $1
  sd $1, 104($5)
  li $1, 1
  dsll32 $1, $1, 31          # the most negative doubleword
  li $30, -1
  ddiv $0, $1, $30
  mfhi $1
  sd $1, 112($5)
  mflo $1
  sd $1, 120($5)

  # branches compare all 64 bits
  dsll32 $1, $10, 0          # 0x0000FFFF_00000000: low word 0
  beq $1, $0, 1f
  nop
  ori $30, $30, 0x10
1:
  bgtz $1, 2f
  nop
  ori $30, $30, 0x20
2:
  lwu $1, 32($4)
  sd $1, 128($5)
  ld $1, 136($5)
  sd $1, 144($5)
  lui $1, 0x8765             # LUI sign-extends
  sd $1, 152($5)
  lw $1, 32($4)
  sd $1, 160($5)

  .irp k, 0,1,2,3,4,5,6,7
  move $1, $9
  ldl $1, (200 + \k)($5)
  sd $1, (256 + 16 * \k)($5)
  move $1, $9
  ldr $1, (200 + \k)($5)
  sd $1, (264 + 16 * \k)($5)
  .endr
  .irp k, 0,1,2,3,4,5,6,7
  sdl $8, (384 + 16 * \k + \k)($5)
  sdr $8, (392 + 16 * \k + \k)($5)
  .endr
  .irp k, 0,1,2,3             # word merges sign-extend into 64 bits
  move $1, $9
  lwl $1, (16 + \k)($4)
  sd $1, (168 + 8 * \k)($5)
  .endr
  move $1, $9
  lwl $1, 33($4)
  lwr $1, 36($4)
  TEST_END
