#pragma once
// Recorded drives. Every vehicle's state is recorded once per 1/30 s step
// into a slot of its own, quantised to a 24-byte frame, so that a race can be
// replayed and the player's drive kept as a ghost. A ghost (or a recorded
// demonstration drive) is read into slot 1 and played back into a vehicle
// frame by frame. The binary ghost file ("RGho") carries the frames with an
// Adler-32 check; the 30 Hz race clock lives here as well.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brackwind {

struct Vehicle;

// 40 values: 0-3 orientation quaternion (w, x, y, z), 4-6 position, 7-9
// velocity and 10-12 angular velocity (not stored in frames), 13 body roll,
// 14 steer, 15-18 wheel spin angles, 19-22 wheels on the ground, 23-26 wheel
// surfaces, 27 skid event, 28 braking, 29 reversing, 30 the vehicle's own
// distance (not stored), 31 engine speed, 32-33 impact events, 34 landing
// event, 35-38 further events, 39 scrape event.
using GhostState = std::array<float, 40>;
using GhostFrame = std::array<std::uint8_t, 24>;

inline constexpr std::int32_t kGhostSlots = 8;
inline constexpr std::int32_t kGhostSlotFrames = 65536;
inline constexpr std::size_t kGhostFrameBytes = 24;
inline constexpr std::size_t kGhostSlotBytes = kGhostSlotFrames * kGhostFrameBytes;
inline constexpr std::size_t kGhostTrailerBytes = 152;
inline constexpr std::size_t kGhostSlotNameBytes = 128;

// Replay states.
enum ReplayState : std::int32_t { kReplayLive = 0, kReplayPlaying = 1, kReplayPaused = 2, kReplayStepping = 3 };

// Race-input flag bits the replay controls read.
inline constexpr std::uint32_t kReplayPlayBit = 0x100000;
inline constexpr std::uint32_t kReplayStepForwardBit = 0x200000;
inline constexpr std::uint32_t kReplayStepBackBit = 0x400000;
inline constexpr std::uint32_t kReplayJumpForwardBit = 0x800000;
inline constexpr std::uint32_t kReplayJumpBackBit = 0x1000000;

// The recording slots; slot 1 doubles as the playback buffer.
struct GhostSlots {
  std::array<std::vector<std::uint8_t>, kGhostSlots> frames;  // kGhostSlotBytes each, made on first use
  std::array<std::int32_t, kGhostSlots> frameCounts{};
  std::array<std::int32_t, kGhostSlots> playPositions{};
  std::int32_t recordingEnabled = 0;
};
extern GhostSlots ghostSlots;

// What a ghost read keeps besides the frames.
struct GhostReadValues {
  std::array<std::uint8_t, 16> recordingBlock{};  // track, car, steering, transmission, tires,
                                                  // suspension, controller layout, weather, 2 reserved words
  std::int32_t recordingBlockLength = 0;
  std::uint32_t bestLapTimeBits = 0;
  std::uint32_t bestRaceTimeBits = 0;
  std::array<std::int32_t, 6> settings{};  // transmission, tires, suspension, car, handling, laps
  std::array<char, kGhostSlotNameBytes> slotName{};
};
extern GhostReadValues ghostReadValues;

// The 30 Hz race clock: three steps make exactly 100 ms.
struct GhostRaceClock {
  std::int64_t milliseconds = 0;
  std::int32_t stepIndex = 0;
  std::int64_t frame = 0;
};
extern GhostRaceClock ghostRaceClock;

GhostFrame PackGhostFrame(const GhostState& state);
// Unpacks into out; values 7-12 and 30 are left as they were.
void UnpackGhostFrame(GhostState& out, const GhostFrame& frame);
// Blends a and b at factor t (clamped to 0..10); the quaternion flips b
// when the two w components lie on opposite sides and far apart.
void InterpolateGhostState(GhostState& out, float t, const GhostState& a, const GhostState& b);

// Adler-32 over the two time words (when withTimes), the 16-byte recording
// block and the frames.
std::uint32_t GhostChecksum(std::span<const std::uint8_t> frames, bool withTimes, std::uint32_t bestLapTimeBits,
                            std::uint32_t bestRaceTimeBits, std::span<const std::uint8_t, 16> recordingBlock);
// zlib's Adler-32 of bytes, started from 1.
std::uint32_t Adler32(std::span<const std::uint8_t> bytes, std::uint32_t start = 1);

// Parts of a record as it is written (the newer layout).
struct GhostRecordParts {
  std::uint32_t bestLapTimeBits = 0;
  std::uint32_t bestRaceTimeBits = 0;
  std::array<std::uint8_t, 16> recordingBlock{};
  std::span<const std::uint8_t> frames;  // a whole number of frames
  std::array<std::int32_t, 6> settings{};
  std::array<char, kGhostSlotNameBytes> slotName{};
};
std::vector<std::uint8_t> BuildGhostRecord(const GhostRecordParts& parts);

// Reads a record's bytes into slot 1 and the read values. False when the
// record is refused: a bad magic or size word, a frame block that is
// negative, longer than one slot or not all present, or a checksum
// mismatch; then the recording block becomes 16 bytes 0xFF and both times 0.
bool ReadGhostRecord(std::span<const std::uint8_t> bytes);
// Opens the file through OpenGhostFile (a ".json" twin when the binary file
// is missing) and reads it; the caller's flag when anything fails.
bool ReadGhostFile(const std::filesystem::path& path, bool flag);

// Slot operations.
void StepGhostCounters();
void StepReplayControls(std::uint32_t inputFlags);
void ResetGhostRecording();
void ResetGhostPlayback();
void EnableGhostRecording();
std::int32_t IsGhostRecording();
std::span<std::uint8_t> GhostSlot(std::int32_t slot);
std::span<std::uint8_t> GetGhostRecording();  // slot 0's recorded frames
std::size_t GetGhostRecordingSize();
std::span<std::uint8_t> GetGhostPlayback();  // slot 1, whole
void SetGhostPlaybackSize(std::size_t bytes);

// A vehicle's state as a frame records it, and back.
void GatherGhostState(const Vehicle& v, GhostState& state);
void ApplyGhostState(Vehicle& v, const GhostState& state);
void RecordGhostFrame(const Vehicle& v);
void PlayGhostFrame(Vehicle& v);
void PlayGhostFrameFromSlot(Vehicle& v, std::int32_t slot);

// The 30 Hz race clock.
void AdvanceRaceClock();
void SyncRaceClock();
void ResetRaceClock();

}  // namespace brackwind
