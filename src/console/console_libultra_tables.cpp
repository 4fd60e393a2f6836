// The entry addresses of the operating-system library's functions in the
// three cartridge releases' code, the addresses the attract-demo recording
// observes, and the game-state addresses it reads. One row per entry, one
// column per release (USA, Japan, Europe); 0 where a release has no such
// function.
#include "console/console.h"

#include <atomic>

namespace brackwind {

namespace {

constexpr std::uint32_t kRows[72][3] = {
    {0x80265D90, 0x80267020, 0x80267520},  // 0 osInitialize
    {0x80265670, 0x80266900, 0x80266E00},  // 1 osCreateThread
    {0x802657C0, 0x80266A50, 0x80266F50},  // 2 osStartThread
    {0x802668F0, 0x80267B80, 0x802680E0},  // 3 osSetThreadPri
    {0x8026C040, 0x8026DAC0, 0x8026E010},  // 4 osGetThreadPri
    {0x8026E820, 0x802702A0, 0x802707F0},  // 5 osYieldThread
    {0x8026E500, 0x8026FF80, 0x802704D0},  // 6 osStopThread
    {0x802642E0, 0x80265500, 0x80265A60},  // 7 osRecvMesg
    {0x802654B0, 0x80266740, 0x80266C40},  // 8 osSendMesg
    {0x8026B5D0, 0x8026D050, 0x8026D5A0},  // 9 osJamMesg
    {0x80265440, 0x802666D0, 0x80266BD0},  // 10 osSetEventMesg
    {0x80266400, 0x80267690, 0x80267B90},  // 11 constant 0
    {0x80264A60, 0x80265CF0, 0x80265DD0},  // 12 constant 0
    {0x80260AB0, 0x80265870, 0x80265E40},  // 13 constant 0
    {0x80264490, 0x802656B0, 0x80265C10},  // 14 constant 0
    {0x80264AD0, 0x80265D60, 0x80266260},  // 15 osViSwapBuffer
    {0x80265600, 0x80266890, 0x80266D90},  // 16 osViSetEvent
    {0x80264B20, 0x80265DB0, 0x802662B0},  // 17 osViGetCurrentFramebuffer
    {0x80266760, 0x802679F0, 0x80267F50},  // 18 constant 0
    {0x80264650, 0x802658E0, 0x80265EB0},  // 19 osPiStartDma
    {0x8026C680, 0x8026E100, 0x8026E650},  // 20 osPiRawStartDma
    {0x8026C760, 0x8026E1E0, 0x8026E730},  // 21 osEPiRawStartDma
    {0x802663A0, 0x80267630, 0x80267B30},  // 22 osPiRawReadIo
    {0x8026E780, 0x80270200, 0x80270750},  // 23 osEPiRawReadIo
    {0x8026E730, 0x802701B0, 0x80270700},  // 24 constant 0
    {0x8026C3D0, 0x8026DE50, 0x8026E3A0},  // 25 osCartRomInit
    {0x80264C7C, 0x80265F0C, 0x8026640C},  // 26 constant 0
    {0x80264E0C, 0x8026609C, 0x8026659C},  // 27 osSpTaskStartGo
    {0x80265910, 0x80266BA0, 0x802670A0},  // 28 osContInit
    {0x80264760, 0x802659F0, 0x80265FC0},  // 29 osContStartReadData
    {0x80264824, 0x80265AB4, 0x80266084},  // 30 osContGetReadData
    {0x80265CD0, 0x80266F60, 0x80267460},  // 31 constant 1
    {0x80261CB0, 0x80262ED0, 0x80263430},  // 32 constant 1
    {0x80261940, 0x80262B60, 0x802630C0},  // 33 osPfsIsPlug
    {0x802628C0, 0x80263AE0, 0x80264040},  // 34 constant 1
    {0x802635DC, 0x802647FC, 0x80264D5C},  // 35 constant 1
    {0x80263B30, 0x80264D50, 0x802652B0},  // 36 constant 1
    {0x80267C20, 0x80268EC0, 0x80269410},  // 37 constant 1
    {0x802639E0, 0x80264C00, 0x80265160},  // 38 constant 1
    {0x802677E0, 0x80268A80, 0x80268FD0},  // 39 constant 1
    {0x80267930, 0x80268BD0, 0x80269120},  // 40 constant 1
    {0x80262660, 0x80263880, 0x80263DE0},  // 41 constant 1
    {0x80262A80, 0x80263CA0, 0x80264200},  // 42 constant 1
    {0x80262370, 0x80263590, 0x80263AF0},  // 43 constant 1
    {0x80262088, 0x802632A8, 0x80263808},  // 44 constant 1
    {0x80261F20, 0x80263140, 0x802636A0},  // 45 constant 1
    {0x00000000, 0x80262870, 0x80262DD0},  // 46 constant 0
    {0x00000000, 0x8026AAD0, 0x8026B020},  // 47 constant 0xFFFFFFFF
    {0x00000000, 0x8026A5F0, 0x8026AB40},  // 48 constant 0xFFFFFFFF
    {0x00000000, 0x802628E0, 0x80262E40},  // 49 constant 0xFFFFFFFF
    {0x00000000, 0x80262A20, 0x80262F80},  // 50 constant 0xFFFFFFFF
    {0x802649F0, 0x80265C80, 0x80266250},  // 51 osGetCount
    {0x8026B960, 0x8026D3E0, 0x8026D930},  // 52 osGetTime
    {0x80268390, 0x80269630, 0x80269B80},  // 53 osSetTimer
    {0x802662E0, 0x80267570, 0x80267A70},  // 54 constant 0
    {0x8026BAC0, 0x8026D540, 0x8026DA90},  // 55 constant 0
    {0x8026B7D0, 0x8026D250, 0x8026D7A0},  // 56 constant 0
    {0x802649C0, 0x80265C50, 0x80266220},  // 57 constant 0
    {0x8026B750, 0x8026D1D0, 0x8026D720},  // 58 osVirtualToPhysical
    {0x8026E460, 0x8026FEE0, 0x80270430},  // 59 constant 0
    {0x80268230, 0x802694D0, 0x80269A20},  // 60 IdentityStub
    {0x80268470, 0x80269710, 0x80269C60},  // 61 constant 0
    {0x80268520, 0x802697C0, 0x80269D10},  // 62 constant 0
    {0x80268530, 0x802697D0, 0x80269D20},  // 63 constant 0
    {0x802607DC, 0x80261A3C, 0x80261CDC},  // 64 ConsoleLogPrint
    {0x8026BB40, 0x8026D5C0, 0x8026DB10},  // 65 constant 0
    {0x8020082C, 0x8020081C, 0x8020085C},  // 66 DemoFrameObserver
    {0x802005FC, 0x802005EC, 0x8020062C},  // 67 DemoStartObserver
    {0x8020686C, 0x80206AB4, 0x80206A2C},  // 68 DemoEndObserver
    {0x8031B760, 0x8031C890, 0x8031DC60},  // 69 game-state base
    {0x802707C8, 0x8027224C, 0x8027279C},  // 70 per-frame flag word
    {0x8028B940, 0x8028D620, 0x8028DBF0},  // 71 header word
};

constexpr LibultraTable Column(int release) {
  LibultraTable table{};
  for (std::size_t row = 0; row < table.size(); ++row) {
    table[row] = kRows[row][release];
  }
  return table;
}

constexpr LibultraTable kUsa = Column(0);
constexpr LibultraTable kJapan = Column(1);
constexpr LibultraTable kEurope = Column(2);

std::atomic<const LibultraTable*> g_override{nullptr};

}  // namespace

ScopedLibultraTable::ScopedLibultraTable(const LibultraTable& table)
    : table_(table), previous_(g_override.exchange(&table_)) {}

ScopedLibultraTable::~ScopedLibultraTable() { g_override.store(previous_); }

const LibultraTable& LibultraTableFor(N64DemoRelease release) {
  if (const LibultraTable* installed = g_override.load()) {
    return *installed;
  }
  switch (release) {
    case N64DemoRelease::Usa:
      return kUsa;
    case N64DemoRelease::Eur:
      return kEurope;
    default:
      return kJapan;
  }
}

}  // namespace brackwind
