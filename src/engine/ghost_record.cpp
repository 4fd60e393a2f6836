/*
 * Records cars as 24-byte frames in ghost slots, plays them back, and reads and builds the binary
 * ghost record. RecordGhostFrame gathers a vehicle into a GhostState, packs it and writes it at
 * the slot's frameCounts entry; StepGhostCounters then has to advance that count, or the next
 * frame overwrites the last one. Playback runs the other way, from the frame at playPositions
 * through UnpackGhostFrame and ApplyGhostState into the vehicle. ReadGhostRecord loads a ghost
 * into slot 1 and its other values into ghostReadValues. A separate clock turns 30 frames a second
 * into whole milliseconds.
 */
#include "engine/ghost_record.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/checked_file.h"
#include "engine/engine_math.h"
#include "engine/ghost_json.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_process.h"
#include "engine/vehicle.h"
#include "engine/vehicle_pad.h"
#include "sdl/byte_order.h"

namespace brackwind {

// frameCounts is both the number of frames a slot holds and the index where the next one is
// written; playPositions is the frame that playback shows.
GhostSlots ghostSlots;
// Filled by ReadGhostRecord; a recording block of 0xFF bytes marks a failed read.
GhostReadValues ghostReadValues;
GhostRaceClock ghostRaceClock;

namespace {

// floor of a single-precision value, clamped to the field's range; NaN
// takes the lower bound.
std::int32_t Quantise(float value, std::int32_t low, std::int32_t high) {
  const float f = std::floor(value);
  // The negated test is what catches NaN, for which every ordered comparison is false. Written as
  // f < low, it would let NaN reach the cast below, which is undefined.
  if (!(f >= static_cast<float>(low))) {
    return low;
  }
  if (f >= static_cast<float>(high)) {
    return high;
  }
  return static_cast<std::int32_t>(f);
}

std::uint32_t Flag(float value) { return value != 0.0f ? 1u : 0u; }

// Impact strengths in four bands.
std::uint32_t Band(float value) {
  if (!(value >= 128.0f)) {
    return 0;
  }
  if (value < 171.0f) {
    return 1;
  }
  return value < 213.0f ? 2 : 3;
}
// One value for each band, chosen inside its own band so that packing an unpacked frame gives the
// same band again: 170 is band 1, 212 is band 2 and 255 is band 3.
constexpr float kBandValues[4] = {0.0f, 170.0f, 212.0f, 255.0f};

// A small whole number's low three bits (the bound only keeps the
// conversion defined for wild values).
std::uint32_t Low3(float value) {
  return static_cast<std::uint32_t>(Quantise(std::trunc(value), -0x40000000, 0x3FFFFFFF)) & 7u;
}

std::uint8_t EventByte(float value) {
  return static_cast<std::uint8_t>(Quantise(std::trunc(value), -0x40000000, 0x3FFFFFFF) & 0xFF);
}

// Slots get their memory on first use, zero-filled. Anything that touches a slot's bytes must come
// through here first, since an unused slot may be an empty vector. The slot number is not checked.
void EnsureSlot(std::int32_t slot) {
  auto& frames = ghostSlots.frames[static_cast<std::size_t>(slot)];
  if (frames.size() != kGhostSlotBytes) {
    frames.assign(kGhostSlotBytes, 0);
  }
}

// Returns a copy. The index is not checked, so the caller must keep it within the slot.
GhostFrame FrameAt(std::int32_t slot, std::int32_t index) {
  EnsureSlot(slot);
  GhostFrame f;
  std::memcpy(f.data(), ghostSlots.frames[static_cast<std::size_t>(slot)].data() +
                            static_cast<std::size_t>(index) * kGhostFrameBytes, kGhostFrameBytes);
  return f;
}

// Clears what identifies a ghost, but leaves slot 1, the settings and the slot name as they were.
void ReadFailed() {
  ghostReadValues.recordingBlock.fill(0xFF);
  ghostReadValues.bestLapTimeBits = 0;
  ghostReadValues.bestRaceTimeBits = 0;
}

}  // namespace

std::uint32_t Adler32(std::span<const std::uint8_t> bytes, std::uint32_t start) {
  uLong a = start;
  std::size_t at = 0;
  // zlib takes its length as uInt, which can be narrower than size_t, so long input goes in pieces
  // of at most 2^30 bytes. Empty input returns start unchanged, which lets GhostChecksum chain
  // blocks of any length.
  while (at < bytes.size()) {
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    a = adler32(a, bytes.data() + at, chunk);
    at += chunk;
  }
  return static_cast<std::uint32_t>(a);
}

// Packs by scaling, adding 0.5 and taking the floor, which rounds to the nearest step, and clamps
// to the field. Velocity, spin, race distance and the angles of three wheels (entries 7 to 12, 30
// and 16 to 18) are not stored.
GhostFrame PackGhostFrame(const GhostState& s) {
  GhostFrame f{};
  for (std::size_t k = 0; k < 4; ++k) {
    // The sign is flipped because a 16-bit integer reaches -32768 but not 32768, so 1.0 fits
    // exactly. The low bit then gives way to an event flag: 0.5 packs to -16384, or 0xC000, and
    // becomes 0xC001 with the flag set.
    const auto q = static_cast<std::uint32_t>(Quantise(0.5f - 32768.0f * s[k], -32768, 32767));
    const std::uint32_t word = (q & 0xFFFEu) | Flag(s[35 + k]);
    f[2 * k] = static_cast<std::uint8_t>(word);
    f[2 * k + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  // Positions count in 1/8192 and must not be negative, as anything below zero clamps to 0. The
  // masks below give the low 3 bits of the first and the low 2 of the second to flags, which
  // leaves steps of 1/1024 and 1/2048.
  const auto p24 = [](float x) { return static_cast<std::uint32_t>(Quantise(0.5f + 8192.0f * x, 0, 16777215)); };
  // 256 steps for a turn of about 360 degrees: 90 gives 64, which unpacks to 90.25.
  const auto a8 = static_cast<std::uint32_t>(Quantise(0.5f + 0.70914125f * s[15], 0, 255));
  const std::uint32_t a =
      Flag(s[27]) | Flag(s[34]) << 1 | Flag(s[39]) << 2 | (p24(s[4]) & 0x00FFFFF8u) | a8 << 24;
  // 64 steps from 400 to 8000: 4000 gives 30, which unpacks to about 4019.
  const auto rpm = static_cast<std::uint32_t>(Quantise(0.5f + 0.008289474f * (s[31] - 400.0f), 0, 63));
  const std::uint32_t b = Flag(s[29]) | Flag(s[28]) << 1 | (p24(s[5]) & 0x00FFFFFCu) | rpm << 24 | Band(s[33]) << 30;
  StoreLittleEndian32(&f[8], a);
  StoreLittleEndian32(&f[12], b);
  const auto z = static_cast<std::uint32_t>(Quantise(0.5f + 128.0f * s[6], -32768, 32767));
  f[16] = static_cast<std::uint8_t>(z);
  f[17] = static_cast<std::uint8_t>(z >> 8);
  f[18] = static_cast<std::uint8_t>(Quantise(0.5f + 8.0f * s[13], -128, 127));
  // Six signed bits in steps of 1/128, again with the sign flipped: 0.1 gives -13, stored as 51,
  // and unpacks to 13/128, about 0.102.
  const auto steer = static_cast<std::uint32_t>(Quantise(0.5f - 128.0f * s[14], -32, 31));
  f[19] = static_cast<std::uint8_t>((steer & 63u) | Band(s[32]) << 6);
  f[20] = static_cast<std::uint8_t>(Flag(s[19]) << 7 | Low3(s[23]) << 4 | Flag(s[20]) << 3 | Low3(s[24]));
  f[21] = static_cast<std::uint8_t>(Flag(s[21]) << 7 | Low3(s[25]) << 4 | Flag(s[22]) << 3 | Low3(s[26]));
  return f;
}

// Writes the entries a frame holds and leaves 7 to 12 (velocity and spin) and 30 (race distance)
// alone, so the caller must fill the state beforehand. PlayGhostFrameFromSlot does so from the
// vehicle.
void UnpackGhostFrame(GhostState& s, const GhostFrame& f) {
  for (std::size_t k = 0; k < 4; ++k) {
    const auto word = static_cast<std::int16_t>(f[2 * k] | f[2 * k + 1] << 8);
    s[k] = static_cast<float>(word) * (-1.0f / 32768.0f);
    s[35 + k] = (word & 1) != 0 ? 128.0f : 0.0f;
  }
  const std::uint32_t a = LoadLittleEndian32(f, 8);
  const std::uint32_t b = LoadLittleEndian32(f, 12);
  // The flag bits stay in the number; they add at most 7/8192 here and 3/8192 to the next
  // coordinate.
  s[4] = static_cast<float>(a & 0xFFFFFFu) / 8192.0f;
  s[5] = static_cast<float>(b & 0xFFFFFFu) / 8192.0f;
  s[6] = static_cast<float>(static_cast<std::int16_t>(f[16] | f[17] << 8)) / 128.0f;
  s[13] = static_cast<float>(static_cast<std::int8_t>(f[18])) * 0.125f;
  const std::int32_t steer = (f[19] & 63) >= 32 ? (f[19] & 63) - 64 : (f[19] & 63);
  s[14] = static_cast<float>(steer) * (-1.0f / 128.0f);
  const float angle = static_cast<float>(a >> 24) * 1.41015625f;
  // A frame has one wheel angle, so the third and fourth wheels are set 35 degrees ahead of it.
  // The angle is at most about 359.6, so one subtraction brings the sum back into range: 340 + 35
  // becomes 15.
  float front = angle + 35.0f;
  if (front >= 360.0f) {
    front -= 360.0f;
  }
  s[15] = angle;
  s[16] = angle;
  s[17] = front;
  s[18] = front;
  s[19] = static_cast<float>(f[20] >> 7);
  s[20] = static_cast<float>((f[20] >> 3) & 1);
  s[21] = static_cast<float>(f[21] >> 7);
  s[22] = static_cast<float>((f[21] >> 3) & 1);
  s[23] = static_cast<float>((f[20] >> 4) & 7);
  s[24] = static_cast<float>(f[20] & 7);
  s[25] = static_cast<float>((f[21] >> 4) & 7);
  s[26] = static_cast<float>(f[21] & 7);
  s[27] = (a & 1u) != 0 ? 128.0f : 0.0f;
  s[28] = (b & 2u) != 0 ? 1.0f : 0.0f;
  s[29] = (b & 1u) != 0 ? 1.0f : 0.0f;
  s[31] = 400.0f + 120.63492f * static_cast<float>((b >> 24) & 63u);
  s[32] = kBandValues[f[19] >> 6];
  s[33] = kBandValues[b >> 30];
  s[34] = (a & 2u) != 0 ? 128.0f : 0.0f;
  s[39] = (a & 4u) != 0 ? 128.0f : 0.0f;
}

// A t above 1 extrapolates past b, up to ten intervals; NaN and negative values count as 0. The
// result is built in a local, so out may be the same object as a or b.
void InterpolateGhostState(GhostState& out, float t, const GhostState& a, const GhostState& b) {
  if (!(t > 0.0f)) {
    t = 0.0f;
  } else if (t > 10.0f) {
    t = 10.0f;
  }
  // A quaternion and its negative are the same rotation, but blending between opposite signs would
  // pass near zero. With a[0] = 0.9 and b[0] = -0.8 the gap is 1.7, so b is negated and the blend
  // runs from 0.9 to 0.8.
  const bool flip = (a[0] >= 0.0f && b[0] < 0.0f && a[0] - b[0] >= 1.0f) ||
                    (b[0] >= 0.0f && a[0] < 0.0f && b[0] - a[0] >= 1.0f);
  const float d = flip ? -1.0f : 1.0f;
  GhostState result;
  for (std::size_t i = 0; i < 4; ++i) {
    result[i] = a[i] + t * (d * b[i] - a[i]);
  }
  for (std::size_t i = 4; i < 39; ++i) {
    result[i] = a[i] + t * (b[i] - a[i]);
  }
  // Taken from b as it is, not blended.
  result[39] = b[39];
  out = result;
}

// Chains the blocks in file order, which gives the same sum as one pass over the joined bytes, as
// GhostJsonToRecord makes it. The older form has no times and must leave them out.
std::uint32_t GhostChecksum(std::span<const std::uint8_t> frames, bool withTimes, std::uint32_t bestLapTimeBits,
                            std::uint32_t bestRaceTimeBits, std::span<const std::uint8_t, 16> recordingBlock) {
  std::uint32_t sum = 1;
  if (withTimes) {
    std::uint8_t times[8];
    StoreLittleEndian32(times, bestLapTimeBits);
    StoreLittleEndian32(times + 4, bestRaceTimeBits);
    sum = Adler32(times, sum);
  }
  sum = Adler32(recordingBlock, sum);
  return Adler32(frames, sum);
}

// Writes the newer form: a zero word, then the length from the checksum to the last frame. Two
// frames give 28 + 48 = 76. The frames should be a whole number of 24 bytes, as GhostRecordToJson
// refuses any other length.
std::vector<std::uint8_t> BuildGhostRecord(const GhostRecordParts& p) {
  std::vector<std::uint8_t> out = {'R', 'G', 'h', 'o'};
  AppendLittleEndian32(out, 0);
  AppendLittleEndian32(out, static_cast<std::uint32_t>(28 + p.frames.size()));
  AppendLittleEndian32(out, GhostChecksum(p.frames, true, p.bestLapTimeBits, p.bestRaceTimeBits, p.recordingBlock));
  AppendLittleEndian32(out, p.bestLapTimeBits);
  AppendLittleEndian32(out, p.bestRaceTimeBits);
  out.insert(out.end(), p.recordingBlock.begin(), p.recordingBlock.end());
  out.insert(out.end(), p.frames.begin(), p.frames.end());
  for (const std::int32_t setting : p.settings) {
    AppendLittleEndian32(out, static_cast<std::uint32_t>(setting));
  }
  out.insert(out.end(), p.slotName.begin(), p.slotName.end());
  return out;
}

// Slot 1 is written after the lengths and the checksum have passed, so a refused record leaves the
// frames already loaded there intact. Unlike GhostRecordToJson, this accepts extra bytes between
// the frames and the trailer.
bool ReadGhostRecord(std::span<const std::uint8_t> r) {
  const std::size_t n = r.size();
  if (n < 8 || std::memcmp(r.data(), "RGho", 4) != 0) {
    ReadFailed();
    return false;
  }
  const std::uint32_t w = LoadLittleEndian32(r, 4);
  bool newer = false;
  std::int64_t size = w;
  std::size_t at = 8;
  if (w == 0) {
    if (n < 12) {
      ReadFailed();
      return false;
    }
    newer = true;
    size = LoadLittleEndian32(r, 8);
    at = 12;
  } else if (w < 12) {
    ReadFailed();
    return false;
  }
  const std::size_t headEnd = at + 4 + (newer ? 8 : 0) + 16;
  // A frame block that is negative or longer than one slot is refused
  // before anything is read into the slot.
  const std::int64_t frameLength = size - 4 - (newer ? 8 : 0) - 16;
  if (frameLength < 0 || frameLength > static_cast<std::int64_t>(kGhostSlotBytes) || n < headEnd ||
      n - headEnd < static_cast<std::uint64_t>(frameLength)) {
    ReadFailed();
    return false;
  }
  const std::uint32_t stored = LoadLittleEndian32(r, at);
  std::uint32_t lap = 0;
  std::uint32_t raceTime = 0;
  if (newer) {
    lap = LoadLittleEndian32(r, at + 4);
    raceTime = LoadLittleEndian32(r, at + 8);
  }
  const std::span<const std::uint8_t, 16> block = r.subspan(headEnd - 16).first<16>();
  const auto frames = r.subspan(headEnd, static_cast<std::size_t>(frameLength));
  if (GhostChecksum(frames, newer, lap, raceTime, block) != stored) {
    ReadFailed();
    return false;
  }
  EnsureSlot(1);
  // Frames of an earlier, longer ghost stay behind the new ones; frameCounts marks where the valid
  // ones end.
  std::memcpy(ghostSlots.frames[1].data(), frames.data(), frames.size());
  const auto count = static_cast<std::int32_t>(frames.size() / kGhostFrameBytes);
  ghostSlots.frameCounts[1] = count;
  std::copy(block.begin(), block.end(), ghostReadValues.recordingBlock.begin());
  ghostReadValues.recordingBlockLength = 16;
  if (newer) {
    ghostReadValues.bestLapTimeBits = lap;
    ghostReadValues.bestRaceTimeBits = raceTime;
  } else {
    // Seconds at 30 frames a second, without the start sequence's frames.
    const float seconds = static_cast<float>(count - 204) * 0.033333335f;
    ghostReadValues.bestLapTimeBits = 0;
    std::memcpy(&ghostReadValues.bestRaceTimeBits, &seconds, 4);
  }
  // The trailer sits at the end of the file; its reads are not checked, so
  // a file too short for it leaves the previous values.
  if (n >= kGhostTrailerBytes) {
    const std::size_t t = n - kGhostTrailerBytes;
    for (std::size_t i = 0; i < 6; ++i) {
      ghostReadValues.settings[i] = static_cast<std::int32_t>(LoadLittleEndian32(r, t + 4 * i));
    }
    std::memcpy(ghostReadValues.slotName.data(), r.data() + t + 24, kGhostSlotNameBytes);
  }
  return true;
}

// On failure the caller's flag comes back unchanged, so a result of true means a loaded ghost only
// when false was passed in.
bool ReadGhostFile(const std::filesystem::path& path, bool flag) {
  const auto bytes = OpenGhostFile(EngineFileEntry(path));
  if (!bytes) {
    // A missing ghost must not leave an earlier ghost's block to be matched.
    ReadFailed();
    return flag;
  }
  if (!ReadGhostRecord(*bytes)) return flag;
  // A ghost read opens its track and car to the first player.
  if (PlayerSetup* record = vehicles[0].season) {
    const auto& block = ghostReadValues.recordingBlock;
    // The low four bits of the first two block bytes pick one of 16 bits: track 3 sets the value
    // 8. Bits already set remain.
    record->trackBits = static_cast<std::uint16_t>(record->trackBits | (1u << (block[0] & 15)));
    record->carBits = static_cast<std::uint16_t>(record->carBits | (1u << (block[1] & 15)));
  }
  return true;
}

// Moves the write position on by one frame, and in time attack and demo also the play position of
// slot 1. A full slot stays at its limit, which stops RecordGhostFrame from writing to it.
void StepGhostCounters() {
  if (ghostSlots.recordingEnabled == 0 || race.pauseWord != 0) {
    return;
  }
  const bool single = race.gameMode == kModeTimeAttack || race.gameMode == kModeDemo;
  std::int32_t n = single ? 1 : kGhostSlots;
  // A ghost of input steps drives vehicle 1 like a player, whose frames are
  // then recorded as well; a ghost of frames only is played from slot 1.
  if (race.gameMode == kModeTimeAttack && padStates[1].playback != nullptr && padStates[1].playLimit > 8) {
    n = kGhostSlots;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    auto& count = ghostSlots.frameCounts[static_cast<std::size_t>(i)];
    if (count < kGhostSlotFrames) {
      ++count;
    }
  }
  // Stops on the last frame. With no frames the bound is -1, so the position stays at 0.
  if (single && ghostSlots.playPositions[1] < ghostSlots.frameCounts[1] - 1) {
    ++ghostSlots.playPositions[1];
  }
}

// Later tests override earlier ones, so back wins over forward, a jump wins over a step, and play
// wins over them all. The chosen step then moves every slot together.
void StepReplayControls(std::uint32_t flags) {
  std::int32_t step = 0;
  if ((flags & kReplayStepForwardBit) != 0) {
    race.replayState = kReplayStepping;
    step = 1;
  }
  if ((flags & kReplayStepBackBit) != 0) {
    race.replayState = kReplayStepping;
    step = -1;
  }
  if ((flags & kReplayJumpForwardBit) != 0) {
    race.replayState = kReplayStepping;
    step = 10;
  }
  if ((flags & kReplayJumpBackBit) != 0) {
    race.replayState = kReplayStepping;
    step = -10;
  }
  if ((flags & kReplayPlayBit) != 0) {
    race.replayState = kReplayPlaying;
    step = 1;
  } else if (race.replayState == kReplayPlaying) {
    // Stepping lasts for one call: the next one without a step flag falls to paused, which
    // PlayGhostFrameFromSlot uses to silence the car.
    step = 1;
  } else if (race.replayState == kReplayStepping && step == 0) {
    race.replayState = kReplayPaused;
  }
  for (std::size_t i = 0; i < kGhostSlots; ++i) {
    // Each slot stops at its own last frame: with 100 frames, a jump of 10 from 95 ends at 99. An
    // empty slot stays at 0.
    const std::int32_t last = std::max(ghostSlots.frameCounts[i] - 1, 0);
    ghostSlots.playPositions[i] = std::clamp(ghostSlots.playPositions[i] + step, 0, last);
  }
}

// Also switches recording off, so EnableGhostRecording has to come after this call. The frame
// bytes are left in place; zero counts alone make the slots empty.
void ResetGhostRecording() {
  ghostSlots.frameCounts[0] = 0;
  for (std::size_t i = 2; i < kGhostSlots; ++i) {
    ghostSlots.frameCounts[i] = 0;
  }
  // Slot 1 keeps a loaded ghost unless it records too.
  if (race.gameMode != kModeTimeAttack && race.gameMode != kModeDemo) {
    ghostSlots.frameCounts[1] = 0;
  }
  ghostSlots.recordingEnabled = 0;
}

void ResetGhostPlayback() { ghostSlots.playPositions.fill(0); }
void EnableGhostRecording() { ghostSlots.recordingEnabled = 1; }
std::int32_t IsGhostRecording() { return ghostSlots.recordingEnabled; }

std::span<std::uint8_t> GhostSlot(std::int32_t slot) {
  EnsureSlot(slot);
  return ghostSlots.frames[static_cast<std::size_t>(slot)];
}

// Covers just the frames recorded so far, while GetGhostPlayback returns the whole of slot 1
// whatever its count. Both spans point into the slot's own memory.
std::span<std::uint8_t> GetGhostRecording() { return GhostSlot(0).first(GetGhostRecordingSize()); }
std::size_t GetGhostRecordingSize() { return static_cast<std::size_t>(ghostSlots.frameCounts[0]) * kGhostFrameBytes; }
std::span<std::uint8_t> GetGhostPlayback() { return GhostSlot(1); }

// A partial frame at the end is dropped: 100 bytes count as 4 frames.
void SetGhostPlaybackSize(std::size_t bytes) {
  ghostSlots.frameCounts[1] = static_cast<std::int32_t>(std::min(bytes, kGhostSlotBytes) / kGhostFrameBytes);
}

// Sets the entry numbers that packing, unpacking and applying share; a change to one of them has
// to be made in all four places.
void GatherGhostState(const Vehicle& v, GhostState& s) {
  s.fill(0.0f);
  MatrixToQuaternion(v.chassis.orientation, s.data());
  const BodyState& body = v.chassis.state;
  for (std::size_t i = 0; i < 3; ++i) {
    s[4 + i] = body.position[i];
    s[7 + i] = body.velocity[i];
    s[10 + i] = body.spin[i];
  }
  s[13] = v.chassis.bodyRoll;
  s[14] = v.wheels[kWheelFrontRight].steerAngle;
  for (std::size_t w = 0; w < 4; ++w) {
    s[15 + w] = v.wheels[w].spinAngle;
    s[19 + w] = v.wheels[w].contactCount > 0 ? 1.0f : 0.0f;
    s[23 + w] = static_cast<float>(v.wheels[w].surface);
  }
  s[27] = v.chassis.skidFlag;
  // A vehicle may have no pad, which counts as no buttons held.
  const std::uint32_t buttons = v.pad != nullptr ? v.pad->buttons : 0;
  s[28] = (buttons & (pad::kBrake | pad::kAccelerateBrake)) != 0 ? 1.0f : 0.0f;
  // The vehicle drives backwards in gear 0.
  s[29] = v.gear == 0 ? 1.0f : 0.0f;
  s[30] = v.raceDistance;
  s[31] = v.engineRpm;
  s[32] = v.chassis.impactSound;
  s[33] = v.chassis.carContactSound;
  s[34] = v.chassis.landingFlag;
  for (std::size_t i = 0; i < 4; ++i) {
    s[35 + i] = v.chassis.eventBytes[i];
  }
  s[39] = v.chassis.scrape;
}

// The inverse of GatherGhostState, within what a frame can hold: both front wheels take the one
// steering angle, and a contact count comes back as 0 or 1.
void ApplyGhostState(Vehicle& v, const GhostState& s) {
  BodyState& body = v.chassis.state;
  for (std::size_t i = 0; i < 4; ++i) {
    body.rotation[i] = s[i];
  }
  for (std::size_t i = 0; i < 3; ++i) {
    body.position[i] = s[4 + i];
    body.velocity[i] = s[7 + i];
    body.spin[i] = s[10 + i];
  }
  // The orientation matrix is derived from the quaternion, so it has to be rebuilt after the
  // rotation is set.
  QuaternionToMatrix(v.chassis.orientation, body);
  v.chassis.bodyRoll = s[13];
  v.wheels[kWheelFrontRight].steerAngle = s[14];
  v.wheels[kWheelFrontLeft].steerAngle = s[14];
  for (std::size_t w = 0; w < 4; ++w) {
    v.wheels[w].spinAngle = s[15 + w];
    v.wheels[w].contactCount = TruncateToInt32(s[19 + w]);
    v.wheels[w].surface = EventByte(s[23 + w]);
  }
  v.chassis.skidFlag = EventByte(s[27]);
  if (v.pad != nullptr) {
    // Changes the brake bit alone and keeps the other buttons. Gathering accepts either of two
    // buttons as braking, but both come back as this one.
    v.pad->buttons = s[28] != 0.0f ? (v.pad->buttons | pad::kBrake) : (v.pad->buttons & ~pad::kBrake);
  }
  // A frame tells only whether the gear is 0, so a forward gear already engaged is kept and 1 is
  // used just to leave gear 0.
  if (s[29] != 0.0f) {
    v.gear = 0;
  } else if (v.gear == 0) {
    v.gear = 1;
  }
  v.raceDistance = s[30];
  v.engineRpm = s[31];
  v.chassis.impactSound = EventByte(s[32]);
  v.chassis.carContactSound = EventByte(s[33]);
  v.chassis.landingFlag = EventByte(s[34]);
  for (std::size_t i = 0; i < 4; ++i) {
    v.chassis.eventBytes[i] = EventByte(s[35 + i]);
  }
  v.chassis.scrape = EventByte(s[39]);
  // Both copies are taken after the body is complete, so the three states agree when this returns.
  v.chassis.scratchState = body;
  v.chassis.backupState = body;
}

// Writes at the current count without advancing it; a second call before StepGhostCounters
// replaces the same frame. The slot is the vehicle's own index, and a full slot or a paused race
// records nothing.
void RecordGhostFrame(const Vehicle& v) {
  const std::int32_t slot = v.vehicleIndex;
  if (ghostSlots.recordingEnabled == 0 || race.pauseWord != 0 || slot < 0 || slot >= kGhostSlots ||
      ghostSlots.frameCounts[static_cast<std::size_t>(slot)] >= kGhostSlotFrames) {
    return;
  }
  GhostState state;
  GatherGhostState(v, state);
  const GhostFrame frame = PackGhostFrame(state);
  EnsureSlot(slot);
  std::memcpy(ghostSlots.frames[static_cast<std::size_t>(slot)].data() +
                  static_cast<std::size_t>(ghostSlots.frameCounts[static_cast<std::size_t>(slot)]) * kGhostFrameBytes,
              frame.data(), kGhostFrameBytes);
}

void PlayGhostFrame(Vehicle& v) { PlayGhostFrameFromSlot(v, v.vehicleIndex); }

void PlayGhostFrameFromSlot(Vehicle& v, std::int32_t slot) {
  if (slot < 0 || slot >= kGhostSlots) {
    return;
  }
  const auto s = static_cast<std::size_t>(slot);
  const std::int32_t position = std::clamp(ghostSlots.playPositions[s], 0, kGhostSlotFrames - 1);
  GhostState state;
  // Gathering first fills in the entries a frame lacks with the vehicle's present values, so
  // applying the state does not disturb them.
  GatherGhostState(v, state);
  UnpackGhostFrame(state, FrameAt(slot, position));
  state[30] = v.raceDistance;
  ApplyGhostState(v, state);
  // A paused replay shows the same frame again and again, so its sounds and events are cleared to
  // keep them from repeating.
  if (race.replayState == kReplayPaused) {
    v.chassis.impactSound = 0;
    v.chassis.carContactSound = 0;
    v.chassis.landingFlag = 0;
    v.chassis.scrape = 0;
    std::memset(v.chassis.eventBytes, 0, sizeof v.chassis.eventBytes);
  }
  // Frames hold no velocity, so it is worked out from the distance to the next one at 30 frames a
  // second: a move of 0.5 gives 15. For the last two frames the vehicle keeps the velocity it had.
  if (position < ghostSlots.frameCounts[s] - 2) {
    GhostState next = state;
    UnpackGhostFrame(next, FrameAt(slot, position + 1));
    for (std::size_t i = 0; i < 3; ++i) {
      v.chassis.state.velocity[i] = (next[4 + i] - state[4 + i]) * 30.0f;
    }
  }
}

namespace {
// Three frames last 100 milliseconds together, so the whole-number steps do not drift from 30
// frames a second.
constexpr std::int32_t kClockSteps[3] = {33, 33, 34};
}

// The index moves before it is used, so from a synced clock the steps are 33, 34 and 33, and the
// time reads 33, 67 and 100.
void AdvanceRaceClock() {
  ghostRaceClock.stepIndex = (ghostRaceClock.stepIndex + 1) % 3;
  ++ghostRaceClock.frame;
  ghostRaceClock.milliseconds += kClockSteps[ghostRaceClock.stepIndex];
}

// Sets the clock again from the race's own milliseconds. The frame number is three for each full
// 100 plus one for each 33 in the rest: 1067 gives 30 + 2 = 32.
void SyncRaceClock() {
  const std::int64_t ms = StepMilliseconds();
  ghostRaceClock.milliseconds = ms;
  ghostRaceClock.stepIndex = 0;
  ghostRaceClock.frame = (ms / 100) * 3 + (ms % 100) / 33;
}

void ResetRaceClock() {
  raceClock.stepCounter = -1;
  SyncRaceClock();
}

}  // namespace brackwind
