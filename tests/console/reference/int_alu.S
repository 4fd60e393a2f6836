# 32-bit arithmetic, logic, shifts, set-on-less-than, multiply and divide.
#include "test_frame.h"

  TEST_BEGIN
  lw $8, 0x0C($4)          # 0x7FFFFFFF
  lw $9, 0x10($4)          # 0x80000000
  lw $10, 0x18($4)         # -98765
  lw $11, 0x1C($4)         # 0x12345678
  addu $2, $8, $8
  add $3, $8, $9
  subu $6, $9, $8
  sub $7, $10, $11
  and $12, $10, $11
  or $13, $10, $11
  xor $14, $10, $11
  nor $15, $10, $11
  slt $16, $9, $8
  sltu $17, $9, $8
  slti $18, $10, -32768
  sltiu $19, $10, -1
  andi $20, $10, 0xF0F0
  ori $21, $10, 0x8001
  xori $22, $10, 0xFFFF
  lui $23, 0xFEDC
  addiu $24, $8, 1
  addi $25, $10, -1      # the trapping forms stay clear of overflow
  sll $1, $11, 7
  sw $1, 0($5)
  srl $1, $10, 5
  sw $1, 4($5)
  sra $1, $10, 5
  sw $1, 8($5)
  li $1, 35
  sllv $27, $11, $1
  srlv $30, $10, $1
  srav $1, $10, $1
  sw $1, 12($5)

  # multiply and divide, with the corner cases the hardware defines
  mult $10, $11
  mfhi $1
  sw $1, 16($5)
  mflo $1
  sw $1, 20($5)
  multu $10, $11
  mfhi $1
  sw $1, 24($5)
  mflo $1
  sw $1, 28($5)
  li $1, -7
  li $28, 2
  div $0, $1, $28
  mfhi $1
  sw $1, 32($5)
  mflo $1
  sw $1, 36($5)
  li $28, -1
  div $0, $9, $28          # 0x80000000 / -1
  mfhi $1
  sw $1, 40($5)
  mflo $1
  sw $1, 44($5)
  li $28, 10
  divu $0, $10, $28
  mfhi $1
  sw $1, 48($5)
  mflo $1
  sw $1, 52($5)
  mthi $11
  mtlo $10
  TEST_END
