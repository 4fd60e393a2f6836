/* Test programs run from 0x80001000, their first word being the entry. They
 * may hold code only: qemu runs the same bytes at another address, where
 * absolute references to data would point elsewhere. */
SECTIONS
{
  . = 0x80001000;
  .text : { *(.text.entry) *(.text .text.*) }
  .data : {
    data_start = .;
    *(.rodata .rodata.* .data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON)
    data_end = .;
  }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.comment) *(.note.*) *(.gnu.attributes) *(.mdebug.*) *(.eh_frame) }
}
ASSERT(data_end == data_start, "a test program refers to data: pass constants through the input area");
