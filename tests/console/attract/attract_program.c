/* A synthetic cartridge program for the console's tests. The word at image
 * offset 0x40 picks what it does:
 *   1  a demo: an idle thread, a worker and a main thread driven by the
 *      retrace, a message queue between them, a DMA, a timer and an RSP
 *      task; it plants eight frames of which the third is not flagged;
 *   2  the boot code receives from an empty queue with blocking;
 *   3  the boot code records frames until the console stops it;
 *   4  like 1, but the demo never ends;
 *   5  the one thread waits on a queue that nothing sends to;
 *   6  an instruction the processor does not know;
 *   7  like 4, recording only every 64th frame (for timing the kernel);
 *   8  the frame work of 4 in a plain loop, with no kernel at all;
 *   9  like 1, but the header word and the word at 8284 (the demo's track
 *      and car) are the image's words at 0x44 and 0x48, and the demo ends
 *      after as many frames as the word at 0x4C says (a demo a game's
 *      pack can play).
 * Every value it plants is a function of the frame number, which the test
 * recomputes. */
#include "console_os.h"

extern volatile unsigned char game_state[];
extern volatile u32 frame_flag;
extern volatile u32 header_word;

#define G32(offset) (*(volatile u32 *)(game_state + (offset)))
#define GF(offset) (*(volatile float *)(game_state + (offset)))
#define G8(offset) (game_state[(offset)])

__attribute__((section(".observe_start"), noinline, used)) void DemoStart(void) { __asm__ volatile(""); }
__attribute__((section(".observe_frame"), noinline, used)) void DemoFrame(void) { __asm__ volatile(""); }
__attribute__((section(".observe_end"), noinline, used)) void DemoEnd(void) { __asm__ volatile(""); }

static OSThread idleThread, mainThread, workerThread;
static u32 idleStack[1024], mainStack[1024], workerStack[1024];
static OSMesgQueue retraceQueue, workQueue, dmaQueue, timerQueue, rspQueue, rdpQueue, silentQueue;
static OSMesg retraceMsgs[4], workMsgs[2], dmaMsgs[1], timerMsgs[1], rspMsgs[1], rdpMsgs[1], silentMsgs[1];
static OSIoMesg dmaRequest;
static OSTimer timer;
static OSTask task;
static u32 dmaBuffer[4];
static u32 linked[32];
static unsigned char settings[16];
static u32 scenario;
static u32 demoFrames;

static void PlantFrame(u32 frame) {
  for (u32 i = 0; i < 16; ++i) {
    GF(516 + 4 * i) = (float)frame + 0.5f * (float)i;
  }
  GF(796) = (float)frame * 2.0f;
  GF(1816) = -(float)frame;
  for (u32 k = 0; k < 4; ++k) {
    GF(1316 + 520 * k) = (float)(frame * 10 + k);
    G32(1284 + 520 * k) = frame * 100 + k;
    G8(1264 + 520 * k) = (unsigned char)(frame + k);
  }
  G8(838) = (unsigned char)(frame + 40);
  G8(839) = (unsigned char)(frame + 41);
  G8(842) = (unsigned char)(frame + 42);
  G8(843) = (unsigned char)(frame + 43);
  G8(844) = (unsigned char)(frame + 44);
  linked[0] = 0xABC00000u | frame;
  GF(3640) = (float)frame * 0.25f;
  GF(3572) = 3.0f;
  GF(4008) = 4.0f;
  GF(4000) = 5.0f;
  G32(3960) = osGetCount();
}

/* A game frame's kind of work: integer updates of a table and
 * single-precision transforms with a clamp. */
static u32 workTable[256];
static float workVertices[192];

static u32 FrameWork(u32 seed) {
  for (int round = 0; round < 16; ++round) {
    for (int i = 0; i < 256; ++i) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      workTable[i] += seed;
    }
    for (int i = 0; i < 192; i += 3) {
      const float x = workVertices[i] * 0.5f + workVertices[i + 1] * 0.25f + (float)(int)(workTable[i] & 7);
      workVertices[i + 2] = x > 100.0f ? 100.0f : x + 1.0f;
    }
  }
  return seed;
}

static void Worker(void *arg) {
  (void)arg;
  for (;;) {
    OSMesg m;
    osRecvMesg(&workQueue, &m, OS_MESG_BLOCK);
    /* The frame's cartridge data, through a DMA that completes at once. */
    osPiStartDma(&dmaRequest, 0, 0, 0x10180000u, dmaBuffer, sizeof dmaBuffer, &dmaQueue);
    osRecvMesg(&dmaQueue, 0, OS_MESG_BLOCK);
    PlantFrame((u32)m);
    G32(1284) = dmaBuffer[(u32)m & 3];
  }
}

static void Main(void *arg) {
  (void)arg;
  u32 frame = 0;
  DemoEnd(); /* not started: ignored */
  for (;;) {
    osRecvMesg(&retraceQueue, 0, OS_MESG_BLOCK);
    ++frame;
    /* The worker outranks this thread and takes the message at once. */
    osSendMesg(&workQueue, (OSMesg)frame, OS_MESG_BLOCK);
    /* A graphics task: its RSP and RDP completions arrive before time moves. */
    task.type = 1;
    osSpTaskStartGo(&task);
    osRecvMesg(&rspQueue, 0, OS_MESG_BLOCK);
    osRecvMesg(&rdpQueue, 0, OS_MESG_BLOCK);
    if (frame == 2) {
      /* A one-shot timer well inside the field. */
      osSetTimer(&timer, 1000, 0, &timerQueue, (OSMesg)7);
      osRecvMesg(&timerQueue, 0, OS_MESG_BLOCK);
    }
    frame_flag = scenario == 7 ? (frame & 63) == 0 : frame != 3;
    if (frame == 1) {
      DemoFrame(); /* before the start: ignored */
      DemoStart();
      DemoEnd(); /* no frame yet: ignored */
    }
    DemoFrame();
    if (frame == 1) {
      header_word = 0x99999999u; /* the header is read at the first frame only */
      G32(8284) = 0x77777777u;
    }
    if (frame == demoFrames && (scenario == 1 || scenario == 9)) {
      DemoEnd();
    }
    if (scenario >= 4) {
      /* The frame's work, so that an endless demo spends its slices
       * executing rather than recording. */
      workTable[0] = FrameWork(workTable[0] + frame);
    }
  }
}

static void Idle(void *arg) {
  (void)arg;
  osCreateMesgQueue(&retraceQueue, retraceMsgs, 4);
  osCreateMesgQueue(&workQueue, workMsgs, 2);
  osCreateMesgQueue(&dmaQueue, dmaMsgs, 1);
  osCreateMesgQueue(&timerQueue, timerMsgs, 1);
  osCreateMesgQueue(&rspQueue, rspMsgs, 1);
  osCreateMesgQueue(&rdpQueue, rdpMsgs, 1);
  osSetEventMesg(4, &rspQueue, (OSMesg)4);
  osSetEventMesg(9, &rdpQueue, (OSMesg)9);
  osViSetEvent(&retraceQueue, (OSMesg)1, 1);
  osCreateThread(&workerThread, 3, Worker, 0, workerStack + 1024, 12);
  osCreateThread(&mainThread, 2, Main, 0, mainStack + 1024, 10);
  osStartThread(&workerThread);
  osStartThread(&mainThread);
  osSetThreadPri(0, 0);
  IdleSpin();
}

static void Lonely(void *arg) {
  (void)arg;
  osRecvMesg(&silentQueue, 0, OS_MESG_BLOCK);
}

/* The entry point: like a game's own start-up code, it sets up the boot
 * stack before any C runs. */
__attribute__((used)) u32 bootStack[1024];
void Boot(void);
__asm__(".section .text.entry, \"ax\"\n"
        ".set push\n.set noreorder\n"
        "  lui $sp, %hi(bootStack + 4096)\n"
        "  j Boot\n"
        "  addiu $sp, $sp, %lo(bootStack + 4096)\n"
        ".set pop\n"
        ".previous\n");

void Boot(void) {
  osInitialize();
  osEPiRawReadIo(osCartRomInit(), 0x40, &scenario);
  header_word = 0x12345678u;
  G32(8284) = 0x0BADF00Du;
  demoFrames = 8;
  if (scenario == 9) {
    u32 word;
    osEPiRawReadIo(osCartRomInit(), 0x44, &word);
    header_word = word;
    osEPiRawReadIo(osCartRomInit(), 0x48, &word);
    G32(8284) = word;
    osEPiRawReadIo(osCartRomInit(), 0x4C, &demoFrames);
  }
  G8(8288) = 21;
  G8(8289) = 22;
  G8(8290) = 23;
  for (u32 i = 0; i < 16; ++i) {
    settings[i] = (unsigned char)(i + 10);
  }
  linked[17] = (u32)settings; /* the word at +68 */
  G32(8308) = (u32)linked;
  osCreateMesgQueue(&silentQueue, silentMsgs, 1);
  switch (scenario) {
    case 1:
    case 4:
    case 7:
    case 9:
      osCreateThread(&idleThread, 1, Idle, 0, idleStack + 1024, 100);
      osStartThread(&idleThread);
      break;
    case 2:
      osRecvMesg(&silentQueue, 0, OS_MESG_BLOCK);
      break;
    case 3:
      ConsoleLogPrint("recording without end\n");
      frame_flag = 1;
      DemoStart();
      for (u32 frame = 1;; ++frame) {
        PlantFrame(frame);
        DemoFrame();
      }
    case 5:
      osCreateThread(&idleThread, 1, Lonely, 0, idleStack + 1024, 100);
      osStartThread(&idleThread);
      break;
    case 6:
      __asm__ volatile(".word 0x4C000000");
      break;
    case 8:
      for (u32 frame = 1;; ++frame) {
        workTable[0] = FrameWork(workTable[0] + frame);
      }
  }
  IdleSpin();
}
