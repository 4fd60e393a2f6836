/* Runs a raw test blob under qemu-user: loads it where its jumps land (the
 * same low 28 address bits as its link address 0x80001000), calls its first
 * word with a0 = input area and a1 = scratch area, then writes the 1024-byte
 * result area (register dump, then scratch) to standard output.
 *
 * usage: loader BLOB INPUT   (INPUT: 256 input bytes, then 512 scratch bytes)
 *
 * Built freestanding: the cross toolchains come without a C library. */

#if _MIPS_SIM == _ABIO32
enum { kSysExit = 4001, kSysRead = 4003, kSysWrite = 4004, kSysOpen = 4005 };
#else
enum { kSysRead = 5000, kSysWrite = 5001, kSysOpen = 5002, kSysExit = 5058 };
#endif

enum { kBlobCapacity = 0x100000, kInputSize = 256, kScratchSize = 512, kResultSize = 1024 };

/* The blob's home: an executable region at 0x20001000 (see the link line). */
__asm__(".section .blob,\"awx\",@nobits\n"
        ".globl blob\n"
        "blob: .space 0x100000\n"
        ".previous\n");
extern unsigned char blob[];

static unsigned long long input_words[kInputSize / 8];
static unsigned long long result_words[kResultSize / 8];

static long Syscall3(long number, long a, long b, long c) {
  register long v0 __asm__("$2") = number;
  register long a0 __asm__("$4") = a;
  register long a1 __asm__("$5") = b;
  register long a2 __asm__("$6") = c;
  register long a3 __asm__("$7");
  __asm__ volatile("syscall"
                   : "+r"(v0), "=r"(a3)
                   : "r"(a0), "r"(a1), "r"(a2)
                   : "memory", "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24",
                     "$25", "hi", "lo");
  return a3 ? -v0 : v0;
}

static void Exit(int code) {
  Syscall3(kSysExit, code, 0, 0);
  for (;;) {
  }
}

static long ReadAll(const char* path, unsigned char* to, long capacity) {
  long fd = Syscall3(kSysOpen, (long)path, 0, 0);
  if (fd < 0) {
    Exit(2);
  }
  long total = 0;
  for (;;) {
    long got = Syscall3(kSysRead, fd, (long)(to + total), capacity - total);
    if (got < 0) {
      Exit(3);
    }
    if (got == 0 || total + got == capacity) {
      return total + got;
    }
    total += got;
  }
}

typedef void (*TestEntry)(const void* input, void* scratch);

void LoaderMain(long* stack) {
  long argc = stack[0];
  char** argv = (char**)(stack + 1);
  if (argc != 3) {
    Exit(1);
  }
  ReadAll(argv[1], blob, kBlobCapacity);
  unsigned char both[kInputSize + kScratchSize];
  if (ReadAll(argv[2], both, sizeof both) != (long)sizeof both) {
    Exit(4);
  }
  unsigned char* input = (unsigned char*)input_words;
  unsigned char* result = (unsigned char*)result_words;
  for (int i = 0; i < kInputSize; ++i) {
    input[i] = both[i];
  }
  for (int i = 0; i < kScratchSize; ++i) {
    result[kResultSize - kScratchSize + i] = both[kInputSize + i];
  }
  /* Called through a register: a direct jal cannot leave its 256 MiB region. */
  TestEntry volatile entry = (TestEntry)(void*)blob;
  entry(input, result + kResultSize - kScratchSize);
  long written = 0;
  while (written < kResultSize) {
    long n = Syscall3(kSysWrite, 1, (long)(result + written), kResultSize - written);
    if (n <= 0) {
      Exit(5);
    }
    written += n;
  }
  Exit(0);
}

__asm__(".text\n"
        ".globl __start\n"
        ".set push\n"
        ".set noreorder\n"
        "__start:\n"
        "  move $4, $29\n"
        "  jal LoaderMain\n"
        "  nop\n"
        ".set pop\n");
