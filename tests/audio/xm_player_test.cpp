/*
 * Checks the module player tick by tick, then the sound it renders. Modules are described in
 * memory, turned into file bytes by WriteXm and loaded with PlayModule; TickModule then advances
 * the sequence. Channels hold what the rows set, such as volume and instrument, while voices hold
 * what the mixer reads, such as step, position and sample data. The later tests render whole
 * modules to interleaved stereo and compare row starts and frequencies with figures worked out
 * from the chunk and pitch arithmetic.
 */
#include <gtest/gtest.h>

#include "audio/xm_player.h"

#include <cmath>

#include "audio/xm_render.h"
#include "support/xm_writer.h"

namespace brackwind {
namespace {

using test::XmCell;
using test::XmModuleDef;
using test::XmNote;
using test::XmSampleDef;

XmSampleDef Looped(std::vector<std::int8_t> data, std::int8_t relative = 0) {
  XmSampleDef s;
  // The length must be read before the next line moves the data away; afterwards the parameter's
  // size is no longer dependable. The loop covers the whole sample.
  s.loopLength = static_cast<std::uint32_t>(data.size());
  s.data = std::move(data);
  s.type = 1;
  s.relativeNote = relative;
  return s;
}

// The volume is left as XmCell sets it, so tests that need one assign it afterwards. Effect 0 with
// parameter 0 leaves the note without an arpeggio.
XmCell Note(const char* name, std::uint8_t instrument = 1, std::uint8_t effect = 0, std::uint8_t parameter = 0) {
  XmCell c;
  c.note = XmNote(name);
  c.instrument = instrument;
  c.effect = effect;
  c.parameter = parameter;
  return c;
}

XmCell Effect(std::uint8_t effect, std::uint8_t parameter) {
  XmCell c;
  c.effect = effect;
  c.parameter = parameter;
  return c;
}

// The order of the members matters: context refers into owner, device is built from owner's
// pointer, and state refers into context. Members are initialized in the order they are declared,
// so owner has to stay first.
struct PlayerFixture : ::testing::Test {
  N64MixerOwner owner = MakeN64MixerContext();
  N64MixerContext& context = *owner;
  N64MixerDevice device{owner.get()};
  N64MixerState& state = context.state;

  void Play(const XmModuleDef& def) {
    auto error = device.PlayModule(test::WriteXm(def));
    // A failed ASSERT returns only from this helper, so the calling test still runs on after a
    // load error.
    ASSERT_FALSE(error) << *error;
  }
  // Calls the sequencer without mixing, so rows and effects advance while the voices' sample
  // positions stand still.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) TickModule(context);
  }
  MixerVoice& voice(int c) { return context.voices[static_cast<std::size_t>(c)]; }
  XmChannel& channel(int c) { return state.channels[static_cast<std::size_t>(c)]; }
  std::uint64_t Pitch(int note) { return state.pitchTable[static_cast<std::size_t>(note)]; }
};

// Steps are sample bytes per output frame, scaled by 2^32. Note 48 is C-4: 1632821764 / 2^32 *
// 21998 frames is 8363 bytes per second. Note 0 lies four octaves lower, at a sixteenth of that
// with the fraction dropped. Note 119 needs more than 32 bits, which is why steps are 64-bit.
TEST_F(PlayerFixture, PitchTableMatchesTheDriverArithmetic) {
  EXPECT_EQ(Pitch(48), 1632821764u);
  EXPECT_EQ(Pitch(57), 2745286751u);
  EXPECT_EQ(Pitch(0), 102051360u);
  EXPECT_EQ(Pitch(119), 98610698885u);
}

TEST_F(PlayerFixture, LoaderCopiesOrderPatternsAndDecodesSamplesWithTails) {
  XmModuleDef def;
  def.channels = 4;
  def.order = {1, 0, 1};
  def.patterns = {test::EmptyPattern(2, 4), test::EmptyPattern(3, 4)};
  XmSampleDef plain;
  plain.data = {1, 2, -3};
  plain.volume = 40;
  XmSampleDef loop = Looped({5, -7});
  loop.loopStart = 1;
  loop.loopLength = 1;
  XmSampleDef wide;
  wide.data = {9, 8, 7, 6};
  wide.type = 16;
  // Instruments are numbered from 1 in cells but stored from slot 0, so the empty second one
  // leaves slot 1 without a header.
  def.instruments = {plain, std::nullopt, loop, wide};
  Play(def);

  EXPECT_EQ(state.voiceCount, 4);
  EXPECT_EQ(state.songLength, 3);
  EXPECT_EQ(std::vector<std::uint8_t>(state.orderTable, state.orderTable + 3), (std::vector<std::uint8_t>{1, 0, 1}));
  EXPECT_EQ(state.patterns[0].rows, 2);
  EXPECT_EQ(state.patterns[1].rows, 3);
  EXPECT_EQ(state.patterns[1].size, 3u * 4);  // one flag byte per empty cell
  EXPECT_EQ(state.patterns[2].data, nullptr);

  const XmSampleInfo& a = state.instrumentSamples[0];
  ASSERT_NE(a.header, nullptr);
  EXPECT_EQ(a.header[0], 3);  // the copied header's length field
  EXPECT_EQ(a.volume, 40);
  EXPECT_EQ(std::vector<std::int8_t>(a.data, a.data + 3), (std::vector<std::int8_t>{1, 2, -3}));
  EXPECT_EQ(a.readable, 3u + kSampleTail);
  // A sample without a loop is followed by zeros, so reading on past its end gives silence.
  EXPECT_TRUE(std::all_of(a.data + 3, a.data + a.readable, [](std::int8_t b) { return b == 0; }));
  EXPECT_EQ(state.instrumentSamples[1].header, nullptr);

  const XmSampleInfo& b = state.instrumentSamples[2];
  EXPECT_EQ(b.readable, 2u + kSampleTail);
  // The loop is the single byte at index 1, and the tail goes on with that byte instead of zeros,
  // so reading past the end still sounds like the loop.
  EXPECT_TRUE(std::all_of(b.data + 1, b.data + b.readable, [](std::int8_t x) { return x == -7; }));

  // Outside the subset: entered, decoded as 8-bit deltas, no tail.
  const XmSampleInfo& c = state.instrumentSamples[3];
  ASSERT_NE(c.header, nullptr);
  EXPECT_EQ(c.readable, 4u);
  EXPECT_EQ(c.data[3], 6);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.header) % 4, 0u);
}

// One-row patterns at speed 1 make each tick play one order entry. After entry 2 the song returns
// to 1 rather than 0, and six ticks contain two such returns.
TEST_F(PlayerFixture, SongRestartsAtTheRestartPosition) {
  XmModuleDef def;
  def.channels = 2;
  def.speed = 1;
  def.order = {0, 1, 2};
  def.restart = 1;
  def.patterns = {test::EmptyPattern(1, 2), test::EmptyPattern(1, 2), test::EmptyPattern(1, 2)};
  Play(def);
  std::vector<int> positions;
  for (int i = 0; i < 6; ++i) {
    TickModule(context);
    positions.push_back(state.orderPosition);
  }
  EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 1, 2, 1}));
  EXPECT_EQ(state.songLoops, 2u);
}

// Volume 0 has two outcomes. Written in an unpacked cell without an instrument it silences the
// channel; together with a note and an instrument it turns into 64. A row with only an instrument
// keeps a nonzero volume but lifts 0 to 64.
TEST_F(PlayerFixture, RowEntriesSetInstrumentAndVolumeAsTheDriverDoes) {
  XmModuleDef def;
  def.channels = 4;
  def.speed = 1;
  XmCell onlyNote;
  onlyNote.note = XmNote("C-4");
  XmCell onlyInstrument;
  onlyInstrument.instrument = 1;
  XmCell unpackedZero;
  unpackedZero.unpacked = true;
  unpackedZero.volume = 0;
  XmCell quiet = Note("C-4");
  quiet.volume = 20;
  XmCell zero = Note("C-4");
  zero.volume = 0;
  // Row 0 sets up each channel, row 1 is the case.
  def.patterns = {{{Note("C-4", 5), quiet, unpackedZero, zero}, {onlyNote, onlyInstrument, onlyInstrument, unpackedZero}}};
  XmSampleDef s = Looped(test::SquareWave(64, 16, 100));
  // The five instruments sound alike, so only the instrument number and the data pointer show
  // which one a voice uses.
  def.instruments = {s, s, s, s, s};
  Play(def);
  Ticks(1);
  EXPECT_EQ(channel(1).volume, 20);
  EXPECT_EQ(channel(2).volume, 0);
  EXPECT_EQ(channel(3).volume, 64);  // an instrument with volume 0 means full volume
  Ticks(1);
  EXPECT_EQ(channel(0).instrument, 5);  // the earlier row's instrument sounds
  EXPECT_EQ(voice(0).data, state.instrumentSamples[4].data);
  EXPECT_EQ(channel(0).volume, 64);
  EXPECT_EQ(channel(1).volume, 20);  // only an instrument: the volume stays
  EXPECT_EQ(channel(2).volume, 64);  // only an instrument: a volume of 0 becomes 64
  EXPECT_EQ(channel(3).volume, 0);   // unpacked volume 0 without instrument
  EXPECT_EQ(voice(3).baseVolume, 0);
}

// A nonzero high nibble is added and the low one ignored: 0x37 from 10 gives 13, not 6. Only when
// the high nibble is 0 is the low one subtracted. The slide already acts on the tick that starts
// the row, and the volume stops at 0 and 64.
TEST_F(PlayerFixture, VolumeSlideUsesTheHighNibbleFirst) {
  struct Case {
    std::uint8_t effect, parameter, start;
    std::vector<int> volumes;
  } cases[] = {{10, 0x37, 10, {13, 16, 19}}, {10, 0x07, 30, {23, 16, 9}}, {6, 0x0F, 20, {5, 0, 0}},
               {10, 0xF0, 40, {55, 64, 64}}};
  for (const Case& c : cases) {
    XmModuleDef def;
    def.channels = 1;
    // Speed 8 keeps the three ticks inside one row, so the cell's volume is not set again between
    // them.
    def.speed = 8;
    XmCell cell = Note("C-4", 1, c.effect, c.parameter);
    cell.volume = c.start;
    def.patterns = {{{cell}}};
    def.instruments = {Looped(test::SquareWave(64, 16, 100))};
    Play(def);
    std::vector<int> volumes;
    for (int i = 0; i < 3; ++i) {
      TickModule(context);
      volumes.push_back(channel(0).volume);
    }
    EXPECT_EQ(volumes, c.volumes) << int{c.parameter};
    EXPECT_EQ(voice(0).baseVolume, volumes.back());
  }
}

// Cell note 25 is table index 24, and the sample's relative note of 12 makes it 36. Parameter 0x47
// then adds 0, 4 and 7 in turn, giving 36, 40 and 43. Speed 7 fits two full cycles into the row.
TEST_F(PlayerFixture, ArpeggioCyclesThreeNotesFromTheRowTick) {
  XmModuleDef def;
  def.channels = 1;
  def.speed = 7;
  XmCell cell;
  cell.note = 25;
  cell.instrument = 1;
  cell.effect = 0;
  cell.parameter = 0x47;
  def.patterns = {{{cell}}};
  def.instruments = {Looped(test::SquareWave(64, 16, 100), 12)};
  Play(def);
  std::vector<std::uint64_t> steps;
  for (int i = 0; i < 6; ++i) {
    TickModule(context);
    steps.push_back(voice(0).step);
  }
  EXPECT_EQ(steps, (std::vector<std::uint64_t>{Pitch(36), Pitch(40), Pitch(43), Pitch(36), Pitch(40), Pitch(43)}));
}

TEST_F(PlayerFixture, PortamentoSlidesThePeriodAndToneSlideStopsAtItsTarget) {
  XmModuleDef def;
  def.channels = 2;
  def.speed = 4;
  def.patterns = {{{Note("C-4", 1, 1, 40), Note("C-4", 1, 2, 40)},
                   {Note("E-4", 1, 3, 0xFF), Note("C-3", 1, 3, 0x08)}}};
  def.instruments = {Looped(test::SquareWave(64, 16, 100))};
  Play(def);
  Ticks(1);
  // Slides work on a period, kPortamentoK / step, so going up subtracts from it. The first slide
  // falls on the row's own tick.
  std::uint64_t up = kPortamentoK / (kPortamentoK / Pitch(48) - 40);
  std::uint64_t down = kPortamentoK / (kPortamentoK / Pitch(48) + 40);
  EXPECT_EQ(voice(0).step, up);
  EXPECT_EQ(voice(1).step, down);
  Ticks(1);
  // The period is worked out anew from the current step on each tick. The divisions truncate each
  // time, so one slide of 80 need not equal two of 40.
  EXPECT_EQ(voice(0).step, kPortamentoK / (kPortamentoK / up - 40));
  Ticks(2);
  const std::uint64_t before = voice(1).step;
  // Ticks alone do not move the position, so a nonzero value is planted here; a restarted note
  // would show as 0.
  voice(1).pos = 17;
  const std::uint32_t position = voice(1).pos;
  Ticks(1);  // row 1: tone portamento towards E-4 (up) and C-3 (down)
  EXPECT_EQ(voice(0).step, Pitch(52));  // a big slide lands exactly on the target
  EXPECT_EQ(voice(1).step, kPortamentoK / (kPortamentoK / before + 8));
  EXPECT_EQ(voice(1).pos, position);  // the note is not restarted
  Ticks(3);
  EXPECT_EQ(voice(0).step, Pitch(52));
  // Four slides of 8 have not yet reached C-3, so the step is still above its target.
  EXPECT_GT(voice(1).step, Pitch(36));
}

TEST_F(PlayerFixture, PatternBreakAndSpeedChangeSteerTheSequence) {
  XmModuleDef def;
  def.channels = 1;
  def.speed = 2;
  def.order = {0, 1};
  def.patterns = {{{}, {Effect(13, 0)}, {}, {}}, {{Effect(15, 5)}, {}}};
  Play(def);
  // Four ticks at speed 2 play rows 0 and 1. The break on row 1 waits until that row has run its
  // full length, and rows 2 and 3 are skipped.
  Ticks(4);
  EXPECT_EQ(state.orderPosition, 0);
  EXPECT_EQ(state.rowsPlayed, 2u);
  Ticks(1);  // the break moved on to order 1
  EXPECT_EQ(state.orderPosition, 1);
  EXPECT_EQ(state.speed, 5);
  // The new speed already holds for the row that sets it: that row lasts from tick 5 to tick 9,
  // and tick 10 starts the next.
  Ticks(4);
  EXPECT_EQ(state.rowsPlayed, 3u);
  Ticks(1);
  EXPECT_EQ(state.rowsPlayed, 4u);
}

TEST_F(PlayerFixture, SpeedZeroHoldsTheRowFor65536Ticks) {
  XmModuleDef def;
  def.channels = 1;
  def.speed = 3;
  def.patterns = {{{Effect(15, 0)}, {}}};
  Play(def);
  Ticks(1);
  EXPECT_EQ(state.tickCountdown, 0);
  // The first tick played the row and these 65535 complete the 65536, so the next row starts on
  // tick 65537.
  Ticks(65535);
  EXPECT_EQ(state.rowsPlayed, 1u);
  Ticks(1);
  EXPECT_EQ(state.rowsPlayed, 2u);
}

TEST_F(PlayerFixture, NotesWithoutAPlayableInstrumentCutAndExtremeNotesStayInTheTable) {
  XmModuleDef def;
  def.channels = 4;
  def.speed = 1;
  XmCell keyOff = Note("C-4");
  // XM uses note 97 for key-off, yet here it is pitched like any other note: index 96 plus 100
  // semitones is held at 119. The low case, 0 - 100, is held at 0.
  keyOff.note = 97;
  def.patterns = {{{Note("C-4", 2), Note("C-4", 9), keyOff, Note("C-0", 1)}}};
  XmSampleDef high = Looped(test::SquareWave(64, 16, 100), 100);
  XmSampleDef low = Looped(test::SquareWave(64, 16, 100), -100);
  def.instruments = {low, std::nullopt, high};
  // Channel 2 plays note 97 on instrument 3 (+100 semitones).
  def.patterns[0][0][2].instrument = 3;
  Play(def);
  Ticks(1);
  EXPECT_EQ(voice(0).step, 0u);
  EXPECT_EQ(channel(0).instrument, 0);
  EXPECT_EQ(voice(1).step, 0u);  // instrument 9 does not exist
  EXPECT_EQ(voice(2).step, Pitch(119));
  EXPECT_EQ(voice(3).step, Pitch(0));
}

TEST_F(PlayerFixture, EffectChannelsAreHandedOutAndFreedAtTheEndOfTheirChunk) {
  // The channels keep a pointer to these bytes and the fixture's context outlives the test body,
  // so the sample is static.
  static std::vector<std::int8_t> sample(1000, 50);
  EXPECT_EQ(FindFreeSoundChannel(context), 0);
  StartSoundChannel(context, 0, sample.data(), 1000, 0);
  StartSoundChannel(context, 1, sample.data(), 1000, 0);
  EXPECT_EQ(FindFreeSoundChannel(context), 2);
  for (std::int16_t c = 2; c < kEffectChannels; ++c) StartSoundChannel(context, c, sample.data(), 1000, 0);
  EXPECT_EQ(FindFreeSoundChannel(context), -1);
  EXPECT_EQ(context.effects[3].baseVolume, 0x00200020u);

  N64MixerLock lock(&context);
  std::vector<std::int16_t> out;
  device.RenderChunk(out);  // 1242 frames: 621 effect steps
  // Effects advance half a byte per output frame. The first chunk is 218 + 1024 frames, and the
  // next ones are 220 frames, or 110 steps.
  EXPECT_EQ(context.effects[0].pos, 621u);
  device.RenderChunk(out);
  device.RenderChunk(out);  // 621 + 110 + 110 = 841
  EXPECT_NE(context.effects[0].step, 0u);
  device.RenderChunk(out);  // 951
  device.RenderChunk(out);  // reaches 1000 inside this chunk
  EXPECT_EQ(context.effects[0].step, 0u);
  EXPECT_EQ(FindFreeSoundChannel(context), 0);
}

// The first chunk alone moves 621 bytes through a sample of 100, so falling back once by 40 is not
// enough. It takes 14 times, 621 - 560 = 61, to get below the end.
TEST_F(PlayerFixture, LoopingEffectSampleFallsBackByItsLoop) {
  static std::vector<std::int8_t> sample(100, 20);
  StartSoundChannel(context, 0, sample.data(), 100, 40);
  N64MixerLock lock(&context);
  std::vector<std::int16_t> out;
  for (int i = 0; i < 50; ++i) {
    device.RenderChunk(out);
    ASSERT_NE(context.effects[0].step, 0u);
    ASSERT_LT(context.effects[0].pos, 100u);
  }
}

TEST_F(PlayerFixture, MalformedModulesAreRefusedAndTheRunningModuleContinues) {
  XmModuleDef good;
  good.channels = 2;
  good.patterns = {{{Note("C-4"), Note("E-4")}, {}}};
  good.instruments = {Looped(test::SquareWave(64, 16, 100))};
  const auto bytes = test::WriteXm(good);
  Play(good);
  // Kept to show later that a refused load leaves the running module's tables where they were.
  const std::uint8_t* order = state.orderTable;

  // Overwrites bytes in a fresh copy, so each case has one fault. Multi-byte fields are
  // little-endian: {1, 1} is 257 and {0, 0, 0, 1} is 16777216.
  auto patch = [&](std::size_t at, std::vector<std::uint8_t> values) {
    auto copy = bytes;
    for (std::size_t i = 0; i < values.size(); ++i) copy[at + i] = values[i];
    return copy;
  };
  // The song header starts at 60 and is 276 bytes long. A pattern header takes 9 bytes with the
  // packed size in bytes 7 and 8, and since there is just one pattern, the instrument follows its
  // data directly.
  const std::size_t pattern = 60 + 276;
  const std::size_t instrument = pattern + 9 + (bytes[pattern + 7] | bytes[pattern + 8] << 8);
  constexpr const char* kNoModule = "The file is not a music module: it does not begin as every module does.";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> module;
    const char* error = nullptr;  // the words, where a row pins them
  } cases[] = {
      {"empty", {}},
      {"header cut", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 70)},
      {"pattern cut", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(pattern + 12))},
      {"sample data cut", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1)},
      {"song length 0", patch(64, {0, 0})},
      {"17 channels", patch(68, {17, 0})},
      {"no channels", patch(68, {0, 0})},
      {"257 patterns", patch(70, {1, 1})},
      {"129 instruments", patch(72, {129, 0})},
      {"header size past the end", patch(60, {0, 0, 0, 1})},
      {"pattern of 0 rows", patch(pattern + 5, {0, 0})},
      {"pattern of 257 rows", patch(pattern + 5, {1, 1})},
      {"pattern header length 3", patch(pattern, {3, 0, 0, 0})},
      {"packed size past the end", patch(pattern + 7, {0xFF, 0xFF})},
      {"instrument size past the end", patch(instrument, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"sample length past the end", patch(instrument + 263, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"sample header size 8", patch(instrument + 29, {8, 0, 0, 0})},
      // Counts and offsets that would all pass, under another file's start.
      {"identification flipped", patch(0, {'e', 'X', 'T', 'E', 'N', 'D', 'E', 'D'}), kNoModule},
      {"no end-of-text byte after the name", patch(37, {0x20}), kNoModule},
  };
  for (const Case& c : cases) {
    auto error = device.PlayModule(c.module);
    ASSERT_TRUE(error.has_value()) << c.what;
    if (c.error != nullptr) {
      EXPECT_EQ(*error, c.error) << c.what;
    }
    EXPECT_EQ(error->back(), '.') << *error;
    // The three checks after each refusal show that the module is examined before any playing
    // state is replaced.
    EXPECT_EQ(state.musicPlaying, 1) << c.what;
    EXPECT_EQ(state.orderTable, order);
    EXPECT_EQ(state.voiceCount, 2);
  }
  XmModuleDef huge;
  huge.channels = 1;
  huge.patterns = {test::EmptyPattern(1, 1)};
  // The sample alone is 1000 bytes short of the space; what has to be stored beside it takes the
  // module over the limit.
  huge.instruments = {XmSampleDef{std::vector<std::int8_t>(kModuleSpaceBytes - 1000, 1)}};
  EXPECT_TRUE(device.PlayModule(test::WriteXm(huge)).has_value());
}

TEST_F(PlayerFixture, OutOfRangeOrderEntriesPlayEmptyPatterns) {
  XmModuleDef def;
  def.channels = 2;
  def.speed = 1;
  def.order = {0, 7, 0};
  def.restart = 9;  // beyond the song: starts again from the top
  def.patterns = {{{Note("C-4"), Note("C-4")}, {}}};
  def.instruments = {Looped(test::SquareWave(64, 16, 100))};
  auto bytes = test::WriteXm(def);
  Play(def);
  EXPECT_EQ(state.restartPosition, 0);
  // Order entry 7 names no pattern and plays as 64 empty rows. With two rows from pattern 0 on
  // either side, speed 1 gives 68 ticks.
  Ticks(2 + 64 + 2);
  EXPECT_EQ(state.orderPosition, 2);
  EXPECT_EQ(state.rowsPlayed, 68u);
  Ticks(2);
  EXPECT_EQ(state.orderPosition, 0);
  EXPECT_EQ(state.songLoops, 1u);
}

TEST_F(PlayerFixture, EntriesBeyondThePatternDataAreEmpty) {
  XmModuleDef def;
  def.channels = 2;
  def.speed = 1;
  XmCell a = Note("C-4");
  a.volume = 20;
  XmCell b = Note("E-4");
  b.volume = 30;
  def.patterns = {{{a, b}, {}}};
  def.instruments = {Looped(test::SquareWave(64, 16, 100))};
  auto bytes = test::WriteXm(def);
  // Keep only channel 0's entry of row 0 (flags, note, instrument, volume).
  const std::size_t data = 60 + 276 + 9;
  // Two cells of 4 bytes in row 0 and two one-byte empty cells in row 1 make 10.
  ASSERT_EQ(bytes[data - 2] | bytes[data - 1] << 8, 10);
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(data + 4), bytes.begin() + static_cast<std::ptrdiff_t>(data + 10));
  // The low byte is enough, as the high byte of a size of 10 is already 0. Channel 1's note and
  // the whole of row 1 now lie beyond the data, so channel 1 has no step.
  bytes[data - 2] = 4;
  ASSERT_FALSE(device.PlayModule(bytes));
  Ticks(2);
  EXPECT_EQ(channel(0).volume, 20);
  EXPECT_EQ(voice(0).step, Pitch(48));
  EXPECT_EQ(channel(1).volume, 64);
  EXPECT_EQ(voice(1).step, 0u);
  EXPECT_EQ(state.rowsPlayed, 2u);
}

// Voices that run far past their sample at extreme pitches must stay inside
// it: the sanitizer build watches these reads.
TEST_F(PlayerFixture, ExtremePitchesNeverReadOutsideTheSample) {
  XmModuleDef def;
  def.channels = 4;
  def.speed = 1;
  def.patterns = {{{Note("B-7", 1, 1, 0xFF), Note("B-7", 2, 1, 0xFF), Note("B-7", 3, 1, 0xFF), Note("B-7", 4, 1, 0xFF)}}};
  XmSampleDef pingPong = Looped({1, 2, 3});
  pingPong.type = 2;
  // A looping type with an empty loop: a fallback by the loop length would make no progress here.
  XmSampleDef noLoopType1 = Looped({4});
  noLoopType1.loopLength = 0;
  XmSampleDef sixteen;
  sixteen.data = {1, 2};
  sixteen.type = 16;
  def.instruments = {Looped({7}), pingPong, noLoopType1, sixteen};
  // B-7 already advances more than five bytes per frame, past the whole of these samples, and the
  // slide raises it further. The samples are not kept, because only the reads matter.
  auto rendered = RenderXmModule(test::WriteXm(def), {.maxSeconds = 2.0, .keepSamples = false, .sink = {}});
  ASSERT_TRUE(rendered.has_value()) << rendered.error();
}

// --- Timing and pitch of rendered modules ------------------------------------

// Output frames before chunk `c`, from the chunk-size arithmetic.
std::uint64_t FramesBeforeChunk(std::uint64_t c) {
  std::uint64_t remainder = 0, frames = 0;
  for (std::uint64_t i = 0; i < c; ++i) {
    // A chunk is a hundredth of 21998 frames rounded down to an even count, and what was cut off
    // carries over. The first is 219 made 218 with 198 left over; the next is 221 made 220 with
    // 196 left over.
    const std::uint64_t n = ((remainder + 21998) / 100) & ~std::uint64_t{1};
    remainder = remainder + 21998 - 100 * n;
    frames += n;
  }
  return frames;
}

// Where the sound of tick t (0-based) starts: ticks run on every other chunk,
// and all but the first land 1024 frames ahead of the output.
std::uint64_t TickStart(std::uint64_t t) { return t == 0 ? 0 : FramesBeforeChunk(2 * t) + 1024; }

// An onset is a nonzero frame after at least gap silent ones, so brief zeros within a burst do not
// split it. Quiet starts at gap so that sound on frame 0 counts too.
std::vector<std::uint64_t> Onsets(const std::vector<std::int16_t>& samples, int channel, std::size_t gap) {
  std::vector<std::uint64_t> onsets;
  std::size_t quiet = gap;
  for (std::size_t f = 0; f < samples.size() / 2; ++f) {
    if (samples[2 * f + static_cast<std::size_t>(channel)] != 0) {
      if (quiet >= gap) onsets.push_back(f);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

TEST(XmRenderTiming, RowsStartWhereTheTickArithmeticPutsThem) {
  XmModuleDef def;
  def.channels = 2;
  def.speed = 3;
  def.order = {0, 1};
  // Pattern 0: four rows at speed 3, a break on row 2; pattern 1 changes
  // the speed to 5 and then 2.
  XmCell click = Note("C-4");
  XmCell breakRow = click;
  breakRow.effect = 13;
  XmCell fast = click;
  fast.effect = 15;
  fast.parameter = 5;
  XmCell faster = click;
  faster.effect = 15;
  faster.parameter = 2;
  def.patterns = {{{click}, {click}, {breakRow}, {click}}, {{fast}, {click}, {faster}, {click}, {click}}};
  XmSampleDef burst;
  // Without a loop the burst ends after 200 bytes, about 526 frames at C-4. The shortest row is
  // two ticks, about 880 frames, which leaves more silence than the gap of 100 used below.
  burst.data = test::SquareWave(200, 20, 100);
  def.instruments = {burst};
  auto rendered = RenderXmModule(test::WriteXm(def));
  ASSERT_TRUE(rendered.has_value()) << rendered.error();

  // Three rows at speed 3 start at 0, 3 and 6, and the break leads to 9. Speed 5 gives 14 and 19,
  // speed 2 gives 21 and 23, and the song ends two ticks later at 25.
  const std::vector<std::uint64_t> ticks = {0, 3, 6, 9, 14, 19, 21, 23};
  std::vector<std::uint64_t> expected;
  for (std::uint64_t t : ticks) expected.push_back(TickStart(t));
  EXPECT_EQ(rendered->rowStarts, expected);
  ASSERT_TRUE(rendered->songFrames.has_value());
  EXPECT_EQ(*rendered->songFrames, TickStart(25));

  // The sound itself: every row's burst begins on its row's first frame; the
  // first row's first 218 frames were handed out before anything was mixed.
  auto onsets = Onsets(rendered->samples, 0, 100);
  ASSERT_EQ(onsets.size(), expected.size());
  EXPECT_EQ(onsets[0], 218u);
  for (std::size_t r = 1; r < expected.size(); ++r) EXPECT_EQ(onsets[r], expected[r]) << r;
  EXPECT_TRUE(Onsets(rendered->samples, 1, 100).empty());  // channel 0 sounds left only
}

// Counts rising crossings on the left channel and divides the whole periods between the first and
// the last by their distance. Three crossings at 100, 200 and 300 are two periods in 200 frames.
// Fewer than two crossings give 0.
double MeasuredFrequency(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
  std::size_t first = 0, last = 0, crossings = 0;
  for (std::size_t f = from + 1; f < to; ++f) {
    if (samples[2 * (f - 1)] <= 0 && samples[2 * f] > 0) {
      if (crossings == 0) first = f;
      last = f;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : static_cast<double>(crossings - 1) * double{kMixerRate} / static_cast<double>(last - first);
}

TEST(XmRenderPitch, NotesSoundAtTheirTableRate) {
  struct Case {
    const char* note;
    std::int8_t relative;
    double bytesPerSecond;  // 8363 Hz at C-4, an octave doubles it
  } cases[] = {{"C-4", 0, 8363.0}, {"C-5", 0, 16726.0}, {"C-3", 12, 8363.0}, {"A-4", 0, 8363.0 * 440.0 / 261.7},
               {"C-2", 0, 8363.0 / 4}};
  for (const Case& c : cases) {
    XmModuleDef def;
    def.channels = 1;
    def.speed = 31;
    def.patterns = {{{Note(c.note)}, {}, {}, {}}};
    // The looped sample is one 32-byte cycle, so the frequency is the byte rate divided by 32,
    // about 261 Hz for C-4. In the C-3 case the relative note of 12 cancels the lower octave.
    def.instruments = {Looped(test::SquareWave(32, 32, 100), c.relative)};
    auto rendered = RenderXmModule(test::WriteXm(def));
    ASSERT_TRUE(rendered.has_value());
    const double hz = MeasuredFrequency(rendered->samples, 2000, 20000);
    EXPECT_NEAR(hz, c.bytesPerSecond / 32.0, c.bytesPerSecond / 32.0 * 0.003) << c.note;
  }
}

// The rendered pitch follows the per-tick arithmetic: an arpeggio 0x0C
// averages 4/3 of its note over whole cycles, a portamento up of 1 per tick
// sounds the mean of its steps, and a tone portamento settles on its target.
TEST(XmRenderPitch, SlidesAndArpeggiosFollowTheTicks) {
  const double bytesPerStep = double{kMixerRate} / 4294967296.0;
  N64MixerOwner tables = MakeN64MixerContext();
  // A bare context is enough here: the table is built directly, without loading a module.
  BuildPitchTable(tables->state);
  auto pitch = [&](int note) { return static_cast<double>(tables->state.pitchTable[static_cast<std::size_t>(note)]); };
  std::vector<double> slid;  // steps after each tick of a slide of 1 from C-4
  std::uint64_t step = tables->state.pitchTable[48];
  // Entry t is the step after tick t, with the same truncating division as the player, so the
  // window's tick numbers also index this list.
  for (int t = 0; t < 40; ++t) slid.push_back(static_cast<double>(step = kPortamentoK / (kPortamentoK / step - 1)));
  auto mean = [](const std::vector<double>& v, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += v[i];
    return sum / static_cast<double>(to - from);
  };
  struct Case {
    const char* what;
    std::vector<std::vector<XmCell>> rows;
    std::uint64_t fromTick, toTick;
    double step;  // expected mean step over the window
  } cases[] = {
      {"arpeggio", {{Note("C-4", 1, 0, 0x0C)}}, 3, 27, pitch(48) * 4 / 3},
      {"portamento up", {{Note("C-4", 1, 1, 1)}}, 30, 38, mean(slid, 30, 38)},
      {"tone portamento", {{Note("C-4")}, {Note("G-4", 1, 3, 0x10)}}, 60, 78, pitch(55)},
  };
  for (const Case& c : cases) {
    XmModuleDef def;
    def.channels = 1;
    // With 40 ticks to a row, the first two windows stay inside row 0. The tone portamento starts
    // at tick 40 and is measured from 60, once it has settled, to 78, before the song's end at 80.
    // The arpeggio window of 24 ticks holds eight whole cycles.
    def.speed = 40;
    def.patterns = {c.rows};
    def.instruments = {Looped({90, 90, -90, -90})};
    auto rendered = RenderXmModule(test::WriteXm(def));
    ASSERT_TRUE(rendered.has_value());
    const double hz = MeasuredFrequency(rendered->samples, TickStart(c.fromTick), TickStart(c.toTick));
    // The loop is a 4-byte cycle, so C-4 sounds at 8363 / 4, about 2091 Hz. Such a high tone gives
    // hundreds of crossings even in a window of eight ticks.
    const double expected = c.step * bytesPerStep / 4;
    EXPECT_NEAR(hz, expected, expected * 0.01) << c.what;
  }
}

}  // namespace
}  // namespace brackwind
