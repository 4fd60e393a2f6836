# The synthetic cartridge program of the console and attract-demo tests,
# built by the MIPS cross compiler; the target console_attract_programs
# makes it, and ATTRACT_PROGRAM_BIN names it. Included by every test folder
# that runs it, whichever of them is configured.
set(ATTRACT_PROGRAM_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(ATTRACT_PROGRAM_BIN "${PROJECT_BINARY_DIR}/tests/attract-program/attract_program.bin")
if(NOT TARGET console_attract_programs)
  find_program(MIPS_GCC mips-linux-gnu-gcc)
  find_program(MIPS_LD mips-linux-gnu-ld)
  find_program(MIPS_OBJCOPY mips-linux-gnu-objcopy)
  set(attract_out "${PROJECT_BINARY_DIR}/tests/attract-program")
  set(attract_outputs "")
  if(MIPS_GCC AND MIPS_LD AND MIPS_OBJCOPY)
    add_custom_command(OUTPUT "${ATTRACT_PROGRAM_BIN}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${attract_out}"
      COMMAND ${MIPS_GCC} -mabi=32 -mfp32 -march=vr4300 -mno-abicalls -fno-pic -G0 -O2 -ffreestanding -fno-builtin
              -fno-jump-tables -fno-tree-loop-distribute-patterns -fno-math-errno
              -c "${ATTRACT_PROGRAM_DIR}/attract_program.c" -o "${attract_out}/attract_program.o"
      COMMAND ${MIPS_LD} -T "${ATTRACT_PROGRAM_DIR}/image.ld" "${attract_out}/attract_program.o"
              -o "${attract_out}/attract_program.elf"
      COMMAND ${MIPS_OBJCOPY} -O binary -R .bss "${attract_out}/attract_program.elf" "${ATTRACT_PROGRAM_BIN}"
      DEPENDS "${ATTRACT_PROGRAM_DIR}/attract_program.c" "${ATTRACT_PROGRAM_DIR}/console_os.h"
              "${ATTRACT_PROGRAM_DIR}/image.ld"
      VERBATIM)
    list(APPEND attract_outputs "${ATTRACT_PROGRAM_BIN}")
  endif()
  add_custom_target(console_attract_programs DEPENDS ${attract_outputs})
endif()
