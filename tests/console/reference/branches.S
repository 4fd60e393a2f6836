# Branches and jumps: delay slots, likely forms, links and register targets.
#include "test_frame.h"

  TEST_BEGIN
  li $8, 10
loop_plain:                  # the delay slot runs on every pass, the last too
  addiu $8, $8, -1
  bnez $8, loop_plain
  addiu $2, $2, 3

  li $8, 5
loop_likely:                 # the slot runs only when the branch is taken
  addiu $8, $8, -1
  bnel $8, $0, loop_likely
  addiu $3, $3, 7

  li $9, 1
  beql $9, $0, 1f
  addiu $6, $6, 100
  addiu $6, $6, 1
1:
  lw $10, 8($4)              # -1
  bltz $10, 2f
  ori $7, $7, 0x1
  ori $7, $7, 0x2
2:
  bgez $10, 3f
  ori $7, $7, 0x4
  ori $7, $7, 0x8
3:
  blez $0, 4f
  nop
  ori $7, $7, 0x10
4:
  bgtz $0, 5f
  nop
  ori $7, $7, 0x20
5:
  bltzl $0, 6f
  ori $7, $7, 0x40
  ori $7, $7, 0x80
6:
  bgezl $0, 7f
  ori $7, $7, 0x100
  ori $7, $7, 0x200
7:
  blezl $10, 8f
  ori $7, $7, 0x400
  nop
8:
  bgtzl $10, 9f
  ori $7, $7, 0x800
  ori $7, $7, 0x1000
9:
  beq $10, $9, 10f
  ori $7, $7, 0x2000
  bne $10, $9, 10f
  ori $7, $7, 0x4000
  ori $7, $7, 0x8000
10:
  # links: BGEZAL and friends call count_call, which bumps r12
  bgezal $0, count_call
  nop
  bltzal $10, count_call
  nop
  bltzal $0, count_call      # not taken
  addiu $12, $12, 1000
  bltzall $0, count_call     # not taken, slot skipped
  addiu $12, $12, 100
  bgezall $0, count_call
  addiu $12, $12, 10
  jal add_five
  li $13, 5
  bal 11f
  nop
11:
  addiu $14, $31, add_ten - 11b
  jalr $15, $14              # returns through r15
  nop
  subu $16, $15, $31         # distance between the two links
  move $14, $0               # the addresses themselves differ by machine
  move $15, $0
  j 12f
  addiu $17, $17, 1
  addiu $17, $17, 100
12:
  sw $7, 0($5)
  sw $12, 4($5)
  move $31, $0
  TEST_END

count_call:
  jr $31
  addiu $12, $12, 1
add_five:
  jr $31
  addiu $13, $13, 5
add_ten:
  jr $15
  addiu $13, $13, 10
