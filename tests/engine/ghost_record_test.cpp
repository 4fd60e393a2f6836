// The ghost frame's quantisation, the binary ghost record's reader and its
// refusals, the replay controls and the race clock.
#include <gtest/gtest.h>

#include "engine/ghost_record.h"

#include <bit>
#include <cstring>
#include <nlohmann/json.hpp>

#include "engine/ghost_json.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_process.h"
#include "engine/vehicle.h"
#include "support/temp_dir.h"
#include "support/engine_root.h"

namespace brackwind {
namespace {

std::uint32_t RecordU32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void SetU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// n frames of distinct bytes.
std::vector<std::uint8_t> Frames(std::size_t n) {
  std::vector<std::uint8_t> f(n * kGhostFrameBytes);
  for (std::size_t i = 0; i < f.size(); ++i) {
    f[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  return f;
}

std::vector<std::uint8_t> NewerRecord(std::span<const std::uint8_t> frames) {
  GhostRecordParts parts;
  parts.bestLapTimeBits = std::bit_cast<std::uint32_t>(61.5f);
  parts.bestRaceTimeBits = std::bit_cast<std::uint32_t>(190.25f);
  parts.recordingBlock = {3, 1, 0, 1, 2, 0, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  parts.frames = frames;
  parts.settings = {1, 2, 0, 5, 3, 4};
  std::memcpy(parts.slotName.data(), "PLAYER", 6);
  return BuildGhostRecord(parts);
}

// An older-layout record: "RGho", size, checksum, block, frames, trailer.
std::vector<std::uint8_t> OlderRecord(std::span<const std::uint8_t> frames) {
  const std::array<std::uint8_t, 16> block = {2, 3, 0, 0, 1, 1, 0, 1};
  std::vector<std::uint8_t> out = {'R', 'G', 'h', 'o', 0, 0, 0, 0, 0, 0, 0, 0};
  // 20 is the 16-byte block and the checksum word; the head's other words and the trailer are not
  // counted.
  SetU32(out, 4, static_cast<std::uint32_t>(20 + frames.size()));
  SetU32(out, 8, GhostChecksum(frames, false, 0, 0, block));
  out.insert(out.end(), block.begin(), block.end());
  out.insert(out.end(), frames.begin(), frames.end());
  out.resize(out.size() + kGhostTrailerBytes, 0);
  return out;
}

TEST(GhostFrame, FieldsQuantiseAndUnpackAsTheFormatSays) {
  GhostState s{};
  s[0] = 0.5f;
  GhostFrame f = PackGhostFrame(s);
  // Stored negated in units of 1/32768: 0.5 becomes -16384, and unpacking turns the sign back.
  EXPECT_EQ(static_cast<std::int16_t>(f[0] | f[1] << 8), -16384);
  GhostState u{};
  UnpackGhostFrame(u, f);
  EXPECT_EQ(u[0], 0.5f);
  s[35] = 200.0f;  // the flag takes bit 0 of the same word
  f = PackGhostFrame(s);
  UnpackGhostFrame(u, f);
  // The flag makes the word -16383, which unpacks as 16383/32768, one step short of 0.5. The flag
  // itself comes back as 128, not as the 200 put in.
  EXPECT_EQ(u[0], 0.5f - 1.0f / 32768.0f);
  EXPECT_EQ(u[35], 128.0f);

  struct Case {
    float x;
    std::uint32_t p24;
  };
  // x is scaled by 8192 and loses its low three bits: 1.0 gives 8192. 2048 would need 0x1000000,
  // one past 24 bits, so it and 5000 stop at 0xFFFFF8, and a negative x stops at 0.
  for (const Case c : {Case{2048.0f, 0xFFFFF8u}, Case{5000.0f, 0xFFFFF8u}, Case{-3.0f, 0u}, Case{1.0f, 8192u}}) {
    s = {};
    s[4] = c.x;
    f = PackGhostFrame(s);
    EXPECT_EQ((f[8] | f[9] << 8 | f[10] << 16) & 0xFFFFF8u, c.p24) << c.x;
  }

  struct Rpm {
    float in, out;
    std::uint32_t code;
  };
  // Six bits cover 400 to 8000 in steps of 7600 / 63, about 120.63. 300 is below the range and
  // comes back as 400.
  for (const Rpm r : {Rpm{8000.0f, 8000.0f, 63}, Rpm{300.0f, 400.0f, 0}, Rpm{400.0f, 400.0f, 0}}) {
    s = {};
    s[31] = r.in;
    f = PackGhostFrame(s);
    EXPECT_EQ(f[15] & 63u, r.code) << r.in;
    UnpackGhostFrame(u, f);
    EXPECT_FLOAT_EQ(u[31], r.out) << r.in;
  }

  // Two bits hold the band; neighbouring strengths sit on either side of an edge: 127 and 128, 170
  // and 171, 212 and 213.
  const std::pair<float, std::uint32_t> bands[] = {{127, 0}, {128, 1}, {170, 1}, {171, 2}, {212, 2}, {213, 3}};
  for (const auto& [strength, band] : bands) {
    s = {};
    s[32] = strength;
    s[33] = strength;
    f = PackGhostFrame(s);
    EXPECT_EQ(f[19] >> 6, band) << strength;
    EXPECT_EQ(f[15] >> 6, band) << strength;
  }

  s = {};
  // The angle is one byte with a step of 1.41015625, so 359.6 gives code 255 and returns as 255 *
  // 1.41015625 = 359.58984375. u[17] and u[18] lie 35 further on, wrapped at 360: 394.58984375 -
  // 360 = 34.58984375.
  s[15] = 359.6f;
  f = PackGhostFrame(s);
  EXPECT_EQ(f[11], 255);
  UnpackGhostFrame(u, f);
  EXPECT_EQ(u[15], 359.58984375f);
  EXPECT_EQ(u[16], 359.58984375f);
  EXPECT_EQ(u[17], 34.58984375f);
  EXPECT_EQ(u[18], 34.58984375f);
}

TEST(GhostFrame, ARealisticStateReplaysWithinTheQuantumOfItsFields) {
  GhostState s{};
  s[0] = 0.8f, s[1] = -0.36f, s[2] = 0.48f, s[3] = 0.0f;
  s[4] = 812.37f, s[5] = 1033.9f, s[6] = -41.2f;
  s[7] = 99.0f;  // velocity is not stored: unpacking leaves it
  s[13] = -3.4f, s[14] = 0.19f, s[15] = 123.4f;
  s[19] = 1, s[20] = 0, s[21] = 1, s[22] = 1, s[23] = 5, s[24] = 2, s[25] = 7, s[26] = 0;
  s[27] = 128, s[28] = 1, s[29] = 0, s[31] = 5123.0f, s[34] = 130, s[39] = 255;
  GhostState u{};
  u[7] = 99.0f;
  UnpackGhostFrame(u, PackGhostFrame(s));
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(u[i], s[i], 2.0 / 32768) << i;
  // Each bound is one step of the field: x drops three bits of 1/8192, y two, and z is kept to
  // 1/128.
  EXPECT_NEAR(u[4], s[4], 8.0 / 8192);
  EXPECT_NEAR(u[5], s[5], 4.0 / 8192);
  EXPECT_NEAR(u[6], s[6], 1.0 / 128);
  EXPECT_EQ(u[7], 99.0f);
  EXPECT_NEAR(u[13], s[13], 0.125);
  EXPECT_NEAR(u[14], s[14], 1.0 / 128);
  EXPECT_NEAR(u[15], s[15], 1.41015625);
  for (int i = 19; i <= 26; ++i) EXPECT_EQ(u[i], s[i]) << i;
  EXPECT_EQ(u[27], 128.0f);
  EXPECT_EQ(u[28], 1.0f);
  EXPECT_NEAR(u[31], s[31], 120.63492);
  EXPECT_EQ(u[34], 128.0f);
  EXPECT_EQ(u[39], 128.0f);
}

// Starts each test from reset read values, the global through which ReadGhostRecord hands back
// what is not frame data.
class GhostReadTest : public ::testing::Test {
 protected:
  void SetUp() override { ghostReadValues = {}; }
  // One test points season at a PlayerSetup on its own stack, so the pointer must not outlive it.
  void TearDown() override { vehicles[0].season = nullptr; }
  // What a refused read leaves behind: a recording block of 0xFF bytes and both times zero.
  void ExpectMarker() {
    for (const std::uint8_t b : ghostReadValues.recordingBlock) EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(ghostReadValues.bestLapTimeBits, 0u);
    EXPECT_EQ(ghostReadValues.bestRaceTimeBits, 0u);
  }
};

TEST_F(GhostReadTest, NewerRecordsReadIntoThePlaybackSlot) {
  const auto empty = NewerRecord({});
  ASSERT_EQ(empty.size(), 192u);
  // 28 is the checksum word, two time words and the 16-byte block; each frame adds 24.
  EXPECT_EQ(RecordU32(empty, 8), 28u);
  const std::uint8_t covered[] = {0, 0, 0x76, 0x42, 0, 0x40, 0x3E, 0x43, 3, 1, 0, 1, 2, 0, 4, 2,
                                  0, 0, 0,    0,    0, 0,    0,    0};
  EXPECT_EQ(RecordU32(empty, 12), Adler32(covered));
  EXPECT_TRUE(ReadGhostRecord(empty));
  EXPECT_EQ(ghostSlots.frameCounts[1], 0);

  const auto frames = Frames(5);
  const auto record = NewerRecord(frames);
  ASSERT_TRUE(ReadGhostRecord(record));
  EXPECT_EQ(ghostSlots.frameCounts[1], 5);
  EXPECT_EQ(std::memcmp(GetGhostPlayback().data(), frames.data(), frames.size()), 0);
  EXPECT_EQ(ghostReadValues.bestLapTimeBits, std::bit_cast<std::uint32_t>(61.5f));
  EXPECT_EQ(ghostReadValues.recordingBlock[0], 3);
  EXPECT_EQ(ghostReadValues.settings[3], 5);
  EXPECT_STREQ(ghostReadValues.slotName.data(), "PLAYER");
}

TEST_F(GhostReadTest, OlderRecordsTakeTheirRaceTimeFromTheFrameCount) {
  ASSERT_TRUE(ReadGhostRecord(OlderRecord(Frames(1000))));
  EXPECT_EQ(ghostSlots.frameCounts[1], 1000);
  EXPECT_EQ(ghostReadValues.bestLapTimeBits, 0u);
  // 796 is 1000 - 204, so 204 frames of the recording are not counted as race time; at a thirtieth
  // of a second each the rest come to about 26.5 seconds.
  EXPECT_EQ(std::bit_cast<float>(ghostReadValues.bestRaceTimeBits), 796.0f * 0.033333335f);
}

TEST_F(GhostReadTest, DamagedRecordsAreRefusedWithTheMarkerValues) {
  const auto good = NewerRecord(Frames(3));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto sizeWord = [&](std::uint32_t w) {
    auto b = good;
    SetU32(b, 4, w);
    return b;
  };
  cases.push_back({"size word 11", sizeWord(11)});
  cases.push_back({"size word 1", sizeWord(1)});
  // Older layout with size 12: the frame block would be negative.
  cases.push_back({"negative frame block", OlderRecord({})});
  // The block and checksum alone need 20, so 12 leaves 12 - 20 = -8 bytes for frames. Writing the
  // low byte is enough, as the word was 20.
  cases.back().bytes[4] = 12;
  auto longer = good;  // a frame block longer than one slot, all bytes present or not
  SetU32(longer, 8, static_cast<std::uint32_t>(28 + kGhostSlotBytes + 24));
  cases.push_back({"longer than a slot", longer});
  auto past = good;
  // Announces 100 frames where the record carries three; even with the trailer's 152 bytes they
  // are not there.
  SetU32(past, 8, 28 + 24 * 100);
  cases.push_back({"frames past the end", past});
  auto flipped = good;
  flipped[40] ^= 1;
  cases.push_back({"checksum", flipped});
  auto magic = good;
  magic[0] = 'X';
  cases.push_back({"magic", magic});
  cases.push_back({"cut head", std::vector<std::uint8_t>(good.begin(), good.begin() + 10)});
  for (const Case& c : cases) {
    ghostReadValues = {};
    EXPECT_FALSE(ReadGhostRecord(c.bytes)) << c.what;
    ExpectMarker();
  }
}

TEST_F(GhostReadTest, GhostFilesFallBackToTheirJsonTwinAndReturnTheFlagWhenMissing) {
  test::TempDir dir("ghost");
  const test::EngineRootAt root(dir.path());
  const auto record = NewerRecord(Frames(4));
  const auto json = GhostRecordToJson(record);
  ASSERT_TRUE(json);
  test::WriteFile(dir / "lap.json", WriteGhostFramesJson(*json));
  // Only lap.json exists, so the .gho name is answered by the JSON file of the same stem.
  EXPECT_TRUE(ReadGhostFile("lap.gho", false));
  EXPECT_EQ(ghostSlots.frameCounts[1], 4);
  // The second argument is the result for a file that is not found in either form.
  EXPECT_TRUE(ReadGhostFile("none.gho", true));
  EXPECT_FALSE(ReadGhostFile("none.gho", false));
  ExpectMarker();
  test::WriteFile(dir / "bad.gho", "RGho\x05");
  EXPECT_FALSE(ReadGhostFile("bad.gho", false));
}

TEST_F(GhostReadTest, AGhostReadOpensItsTrackAndCarToTheFirstPlayer) {
  test::TempDir dir("ghost");
  const test::EngineRootAt root(dir.path());
  PlayerSetup record{};
  // A bit set beforehand, to show that a read adds to the opened tracks and clears none.
  record.trackBits = 0x0100;
  vehicles[0].season = &record;
  const auto frames = Frames(2);
  GhostRecordParts parts;
  parts.recordingBlock = {0x13, 0x2E, 0, 1, 2, 0, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0};  // track 19, car 46
  parts.frames = frames;
  const auto bytes = BuildGhostRecord(parts);
  test::WriteFile(dir / "lap.gho", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  test::WriteFile(dir / "bad.gho", "RGho\x05");

  EXPECT_FALSE(ReadGhostFile("bad.gho", false));
  EXPECT_FALSE(ReadGhostFile("none.gho", false));
  EXPECT_EQ(record.trackBits, 0x0100);  // a failed read opens nothing
  EXPECT_EQ(record.carBits, 0);
  ASSERT_TRUE(ReadGhostFile("lap.gho", false));
  // 19 - 16 = 3 and 46 - 32 = 14, giving trackBits 0x0108 and carBits 0x4000.
  EXPECT_EQ(record.trackBits, 0x0100 | 1u << 3);  // numbers wrap at 16
  EXPECT_EQ(record.carBits, 1u << 14);
  // Without a player record the read still succeeds.
  vehicles[0].season = nullptr;
  EXPECT_TRUE(ReadGhostFile("lap.gho", false));
}

TEST(GhostSlotsTest, ReplayControlsStepPauseAndClampEverySlot) {
  ghostSlots.frameCounts = {50, 30, 0, 0, 0, 0, 0, 0};
  ghostSlots.playPositions = {5, 29, 0, 0, 0, 0, 0, 0};
  race.replayState = kReplayStepping;
  StepReplayControls(0);
  EXPECT_EQ(race.replayState, kReplayPaused);
  EXPECT_EQ(ghostSlots.playPositions[0], 5);
  StepReplayControls(kReplayJumpBackBit);
  EXPECT_EQ(race.replayState, kReplayStepping);
  // A jump is ten frames: 5 - 10 stops at 0, while slot 1 goes from 29 to 19.
  EXPECT_EQ(ghostSlots.playPositions[0], 0);
  EXPECT_EQ(ghostSlots.playPositions[1], 19);
  StepReplayControls(kReplayStepForwardBit | kReplayJumpForwardBit);  // the later test wins
  EXPECT_EQ(ghostSlots.playPositions[0], 10);
  StepReplayControls(kReplayPlayBit);
  EXPECT_EQ(race.replayState, kReplayPlaying);
  StepReplayControls(0);
  // Two calls, the one that started play and this one, take slot 0 from 10 to 12.
  EXPECT_EQ(ghostSlots.playPositions[0], 12);
  EXPECT_EQ(ghostSlots.playPositions[1], 29);  // held at the last frame
  // race is shared by the whole program, so the live state is put back for later tests.
  race.replayState = kReplayLive;
}

TEST(GhostSlotsTest, CountersAdvanceOnlyWhileRecordingAndUnpaused) {
  race.gameMode = kModeArcade;
  ResetGhostRecording();
  ResetGhostPlayback();
  StepGhostCounters();
  EXPECT_EQ(ghostSlots.frameCounts[0], 0);
  EnableGhostRecording();
  StepGhostCounters();
  race.pauseWord = 1;
  StepGhostCounters();
  race.pauseWord = 0;
  EXPECT_EQ(ghostSlots.frameCounts[0], 1);
  EXPECT_EQ(ghostSlots.frameCounts[7], 1);
  EXPECT_EQ(GetGhostRecordingSize(), 24u);
  ghostSlots.frameCounts[3] = kGhostSlotFrames;
  StepGhostCounters();
  EXPECT_EQ(ghostSlots.frameCounts[3], kGhostSlotFrames);
  race.gameMode = kModeTimeAttack;  // one recorded slot; slot 1 plays
  ghostSlots.frameCounts[1] = 3;
  ghostSlots.frameCounts[2] = 0;
  StepGhostCounters();
  StepGhostCounters();
  StepGhostCounters();
  EXPECT_EQ(ghostSlots.frameCounts[2], 0);
  // Three steps against three frames: the position stops at 2, the last index, and slot 2 records
  // nothing.
  EXPECT_EQ(ghostSlots.playPositions[1], 2);
  race.gameMode = kModeSeason;
  ResetGhostRecording();
  SetGhostPlaybackSize(24 * 9 + 23);
  EXPECT_EQ(ghostSlots.frameCounts[1], 9);
}

std::uint32_t fakeClock = 0;
std::uint32_t FakeClock() { return fakeClock; }

TEST(GhostRaceClockTest, ThreeStepsMakeATenthAndSyncFollowsTheClock) {
  SetMillisecondSource(FakeClock);
  fakeClock = 1267;
  ResetRaceClock();
  EXPECT_EQ(raceClock.stepCounter, -1);
  // 1267 ms is 12 tenths of three steps each, and the remaining 67 ms hold two more steps of 33.3
  // ms.
  EXPECT_EQ(ghostRaceClock.frame, 12 * 3 + 2);
  for (int i = 0; i < 3; ++i) AdvanceRaceClock();
  // Three advances add exactly 100 ms, so rounding a step to 33 ms does not build up an error.
  EXPECT_EQ(ghostRaceClock.milliseconds, 1367);
  EXPECT_EQ(ghostRaceClock.stepIndex, 0);
  EXPECT_EQ(ghostRaceClock.frame, 41);
  // Takes the fake clock out again, as the source stays set beyond this test.
  SetMillisecondSource(nullptr);
}

TEST(GhostInterpolation, BlendsAndTakesTheShortWayRound) {
  GhostState a{}, b{}, out{};
  // The dot product is 0.6 * -0.5 = -0.3. Being negative, it makes b's quaternion count as 0.5,
  // -0.2, so halfway gives 0.55 and -0.1.
  a[0] = 0.6f, b[0] = -0.5f, b[1] = 0.2f, a[4] = 10.0f, b[4] = 20.0f, b[39] = 128.0f;
  InterpolateGhostState(out, 0.5f, a, b);
  EXPECT_FLOAT_EQ(out[0], 0.6f + 0.5f * (0.5f - 0.6f));  // b's quaternion flipped
  EXPECT_FLOAT_EQ(out[1], 0.5f * -0.2f);
  EXPECT_FLOAT_EQ(out[4], 15.0f);
  EXPECT_EQ(out[39], 128.0f);
  InterpolateGhostState(out, -1.0f, a, b);
  // A negative factor counts as 0. Factors above 1 extrapolate up to the limit: 10 + 10 * 10 =
  // 110.
  EXPECT_EQ(out[4], 10.0f);
  InterpolateGhostState(out, 50.0f, a, b);
  EXPECT_EQ(out[4], 110.0f);  // clamped to 10
}

}  // namespace
}  // namespace brackwind
