/* The library calls the synthetic programs make; their bodies are the
 * console's replacements. */
#ifndef CONSOLE_OS_H
#define CONSOLE_OS_H

typedef unsigned int u32;
typedef unsigned long long u64;
typedef void *OSMesg;

/* A ring over msg: first indexes the oldest message and validCount counts the filled slots out of
   msgCount. */
typedef struct {
  u32 unused0, unused1;
  u32 validCount, first, msgCount;
  OSMesg *msg;
} OSMesgQueue;

typedef struct {
  u32 words[108];
} OSThread;

typedef struct {
  u32 hdr, replyQueue, dramAddr, devAddr, size;
} OSIoMesg;

typedef struct {
  u32 type, flags, rest[16];
} OSTask;

typedef struct {
  u32 words[29];
} OSPiHandle;

typedef struct {
  u32 words[8];
} OSTimer;

void osInitialize(void);
/* MIPS stacks grow downwards, so stack is the high end: a u32[1024] is passed as array + 1024. A
   larger priority number wins. */
void osCreateThread(OSThread *t, u32 id, void (*entry)(void *), void *arg, void *stack, int priority);
void osStartThread(OSThread *t);
/* A null t means the calling thread. */
void osSetThreadPri(OSThread *t, int priority);
int osGetThreadPri(OSThread *t);
void osYieldThread(void);
void osStopThread(OSThread *t);
/* m may be null when only the wait matters. */
int osRecvMesg(OSMesgQueue *q, OSMesg *m, int flags);
int osSendMesg(OSMesgQueue *q, OSMesg m, int flags);
int osJamMesg(OSMesgQueue *q, OSMesg m, int flags);
void osSetEventMesg(u32 event, OSMesgQueue *q, OSMesg m);
void osViSetEvent(OSMesgQueue *q, OSMesg m, u32 retraceCount);
int osPiStartDma(OSIoMesg *mb, int priority, int direction, u32 devAddr, void *dram, u32 size, OSMesgQueue *q);
int osEPiRawReadIo(OSPiHandle *h, u32 devAddr, u32 *data);
OSPiHandle *osCartRomInit(void);
void osSpTaskStartGo(OSTask *task);
u32 osGetCount(void);
u64 osGetTime(void);
int osSetTimer(OSTimer *t, u64 countdown, u64 interval, OSMesgQueue *q, OSMesg m);
void ConsoleLogPrint(const char *text);

#define OS_MESG_BLOCK 1
#define OS_MESG_NOBLOCK 0

/* The library's own queue set-up is plain game code, not replaced. */
static inline void osCreateMesgQueue(OSMesgQueue *q, OSMesg *msgs, int count) {
  q->validCount = 0;
  q->first = 0;
  q->msgCount = (u32)count;
  /* Only the pointer is kept, so msgs must outlive the queue and hold count entries. */
  q->msg = msgs;
}

/* Where the game waits for something to happen: a branch to itself. */
static inline void IdleSpin(void) {
  for (;;) {
    /* The nop fills the branch delay slot, and noreorder keeps the assembler from rearranging the
       pair. A numeric label may repeat, so inlining this twice defines no duplicate symbol. */
    __asm__ volatile(".set push\n .set noreorder\n 1: b 1b\n nop\n .set pop");
  }
}

#endif
