/* Synthetic cartridge programs: code and data from the game's entry point
 * 0x80200000 (image offset 0x1000), three observed functions at fixed
 * places, the library's entry points and the game state at the addresses of
 * the tests' address table (console_test_table.h). */
SECTIONS
{
  . = 0x80200000;
  .text : { *(.text.entry) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  .observe_start 0x80240000 : { KEEP(*(.observe_start)) }
  .observe_frame 0x80240040 : { KEEP(*(.observe_frame)) }
  .observe_end 0x80240080 : { KEEP(*(.observe_end)) }
  image_end = .;
  .bss 0x80260000 (NOLOAD) : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.comment) *(.note.*) *(.gnu.attributes) *(.mdebug.*) *(.eh_frame) }
}
ASSERT(image_end <= 0x80240100, "a synthetic program outgrew its space");

game_state = 0x80320000;
frame_flag = 0x80310000;
header_word = 0x80310004;

osInitialize = 0x80380000;
osCreateThread = 0x80380010;
osStartThread = 0x80380020;
osSetThreadPri = 0x80380030;
osGetThreadPri = 0x80380040;
osYieldThread = 0x80380050;
osStopThread = 0x80380060;
osRecvMesg = 0x80380070;
osSendMesg = 0x80380080;
osJamMesg = 0x80380090;
osSetEventMesg = 0x803800A0;
osViSwapBuffer = 0x803800F0;
osViSetEvent = 0x80380100;
osViGetCurrentFramebuffer = 0x80380110;
osPiStartDma = 0x80380130;
osEPiRawReadIo = 0x80380170;
osCartRomInit = 0x80380190;
osSpTaskStartGo = 0x803801B0;
osContInit = 0x803801C0;
osContStartReadData = 0x803801D0;
osContGetReadData = 0x803801E0;
osGetCount = 0x80380330;
osGetTime = 0x80380340;
osSetTimer = 0x80380350;
ConsoleLogPrint = 0x80380400;
