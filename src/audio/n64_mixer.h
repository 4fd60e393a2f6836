#pragma once
// The N64-style software mixer: sixteen music voices and six effect channels
// of signed 8-bit samples, stepped with 32.32 fixed-point increments and
// mixed into a 16 KiB ring of 16-bit stereo at 21998 Hz in chunks of a
// hundredth of a second. One context exists per process, published as the
// SDL global property "brackwind.n64-mixer".
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

namespace brackwind {

inline constexpr int kMixerRate = 21998;
inline constexpr std::uint32_t kRingBytes = 16384;
inline constexpr int kMusicVoices = 16;
inline constexpr int kEffectChannels = 6;
inline constexpr std::size_t kModuleSpaceBytes = 1u << 20;
inline constexpr std::size_t kSilenceBytes = 4096;
inline constexpr std::uint64_t kStepOne = 0x100000000ull;
inline constexpr const char* kN64MixerProperty = "brackwind.n64-mixer";

// A music voice. The position is kept as an offset from the start of the
// sample so that every read can be checked against the readable span
// (`limit` bytes: the sample and the tail behind it).
struct MixerVoice {
  const std::int8_t* data = nullptr;
  std::uint32_t pos = 0;       // offset of the byte last read
  std::uint32_t fraction = 0;
  std::uint64_t step = 0;      // 32.32 per output frame; 0 holds the voice still
  std::int32_t volume = 0;     // effective multiplier, recomputed every chunk
  std::int32_t baseVolume = 0; // set by the sequencer, 0..64 in practice
  std::uint32_t limit = 0;     // readable bytes from `data`
  std::uint32_t wrap = 0;      // loop length to fall back by at the limit; 0 stops
};

struct EffectChannel {
  const std::int8_t* data = nullptr;
  std::uint32_t pos = 0;
  std::uint32_t fraction = 0;
  std::uint64_t step = 0;      // 32.32 per effects step (two output frames); 0 = free
  std::uint32_t volume = 0;    // packed effective volume: left high half, right low half
  std::uint32_t baseVolume = 0;
  std::uint32_t limit = 0;     // readable bytes from `data`; reads beyond give silence
};

struct EffectSample {
  const std::int8_t* start = nullptr;
  std::uint32_t length = 0;
  std::uint32_t loopLength = 0;
};

struct XmChannel {
  std::uint64_t portamentoTarget = 0;
  std::int16_t pitchSlide = 0;
  std::int16_t volumeSlide = 0;
  std::uint8_t note = 0;
  std::uint8_t instrument = 0;
  std::uint8_t volume = 0;
  std::uint8_t effect = 0;
  std::uint8_t parameter = 0;
  std::uint8_t rowInstrument = 0;
  std::array<std::uint8_t, 3> arpeggioNotes{};
  std::uint8_t arpeggioPhase = 0;
  std::uint8_t arpeggioActive = 0;
};

// What the sequencer needs of one instrument's sample, read from its header
// when the module was loaded (the header itself is kept in the module space).
struct XmSampleInfo {
  const std::uint8_t* header = nullptr;  // the copied 40-byte header; null: no sample
  const std::int8_t* data = nullptr;     // the decoded bytes, followed by the tail
  std::uint32_t length = 0;
  std::uint32_t loopLength = 0;  // as stored (moved back by at the end of a loop)
  std::uint32_t readable = 0;    // length plus tail
  std::uint32_t wrap = 0;        // safe loop length used at the readable limit
  std::uint8_t volume = 0;
  std::uint8_t type = 0;
  std::int8_t relativeNote = 0;
};

// A copied pattern: its rows and the bounds of its packed data.
struct XmPattern {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  std::uint16_t rows = 0;
};

struct N64MixerState {
  std::int32_t voiceCount = 16;
  std::uint8_t musicVolume = 48;
  std::uint8_t effectsVolume = 255;
  std::uint8_t sfxVolume = 255;
  std::array<float, 12> noteFrequencies{};
  alignas(8) std::array<std::int8_t, kSilenceBytes> silence{};
  alignas(8) std::array<std::int16_t, kRingBytes / 2> ring{};
  std::array<XmSampleInfo, 128> instrumentSamples{};
  std::array<XmPattern, 256> patterns{};
  std::array<XmChannel, kMusicVoices> channels{};
  std::array<EffectSample, kEffectChannels> effectSamples{};
  std::int32_t musicPlaying = 0;
  std::int16_t speed = 0;
  std::uint16_t tickCountdown = 0;  // counts down through 0 into 65535
  std::int16_t rowsLeft = 0;
  const std::uint8_t* orderTable = nullptr;
  const XmPattern* currentPattern = nullptr;
  std::uint32_t rowCursor = 0;  // offset into the current pattern's data
  // 16 bits so that a song of 256 orders still ends; 0xFFFF before the first row.
  std::uint16_t orderPosition = 0;
  std::uint16_t songLength = 0;
  std::uint16_t restartPosition = 0;
  std::array<std::uint64_t, 120> pitchTable{};
  // Times the sequencer went back to the restart position (the end of the
  // song), and rows played: for offline rendering and tests.
  std::uint32_t songLoops = 0;
  std::uint64_t rowsPlayed = 0;
  alignas(8) std::array<std::uint8_t, kModuleSpaceBytes> moduleSpace{};
};

struct N64MixerContext {
  std::uint16_t musicWritePosition = 0;
  std::array<MixerVoice, kMusicVoices> voices{};
  std::uint64_t laneMask = 0;
  std::array<EffectChannel, kEffectChannels> effects{};
  N64MixerState state;
  std::uint32_t levels = 0;
  SDL_Mutex* mutex = nullptr;
};

struct N64MixerDeleter {
  void operator()(N64MixerContext* context) const;
};
using N64MixerOwner = std::unique_ptr<N64MixerContext, N64MixerDeleter>;

// A context with the creation defaults and a mutex, not registered: for
// offline rendering. Throws like CreateN64Mixer.
N64MixerOwner MakeN64MixerContext();
// Creates and registers the context; throws std::runtime_error with a
// user-facing sentence when the mutex or the property cannot be made.
N64MixerOwner CreateN64Mixer();
void DestroyN64Mixer(N64MixerOwner owner);
N64MixerContext* GetN64MixerContext();
N64MixerState* GetN64MixerState();

class N64MixerLock {
 public:
  explicit N64MixerLock(N64MixerContext* context);
  ~N64MixerLock();
  N64MixerLock(const N64MixerLock&) = delete;
  N64MixerLock& operator=(const N64MixerLock&) = delete;

 private:
  N64MixerContext* context_;
};
// Locks the registered mixer (nothing when none is registered).
[[nodiscard]] std::unique_ptr<N64MixerLock> LockN64Mixer();
void UnlockN64Mixer(std::unique_ptr<N64MixerLock> lock);

// Packs musicVolume, the audio fade level, sfxVolume and effectsVolume into
// the levels word that the audio thread reads.
void UpdateMixerLevels();
void UpdateMixerLevels(N64MixerContext& context);

// Ring kernels: byte positions, wrapping at 16384; each returns the position
// after the last frame it wrote.
std::uint32_t MixSixVoices(N64MixerContext& context, std::uint32_t position, std::uint32_t bytes);
std::uint32_t AddVoicePair(N64MixerContext& context, int first, std::uint32_t position, std::uint32_t bytes);
std::uint32_t AddEffectChannels(N64MixerContext& context, std::uint32_t position, std::uint32_t bytes);
std::uint32_t ClearRingSpan(N64MixerContext& context, std::uint32_t position, std::uint32_t bytes);

class N64MixerDevice {
 public:
  // Uses the registered context, or the given one (offline rendering).
  N64MixerDevice();
  explicit N64MixerDevice(N64MixerContext* context);
  ~N64MixerDevice();
  N64MixerDevice(const N64MixerDevice&) = delete;
  N64MixerDevice& operator=(const N64MixerDevice&) = delete;

  bool OpenMixerDevice();
  void SetGain(float value);
  bool SetEnabled(bool music, bool effects);
  bool Pause();
  bool Resume();
  bool ApplyPause();
  // Replaces the running module. A module that cannot be loaded leaves the
  // running one playing and gives the reason.
  std::optional<std::string> PlayModule(std::span<const std::uint8_t> module);
  void StopMusic();
  // Changes whenever a module starts or the music stops, so that a user of
  // the device can tell whether the module it started is still the one
  // playing.
  std::uint64_t musicChanges() const { return musicChanges_; }
  // Exactly `frames` stereo frames; the caller holds the mixer lock.
  std::vector<std::int16_t> Render(std::size_t frames);
  void RenderChunk(std::vector<std::int16_t>& out);

  N64MixerContext* context() const { return context_; }
  SDL_AudioStream* stream() const { return stream_; }
  std::uint32_t gain() const { return gain_; }
  bool devicePaused() const { return devicePaused_ != 0; }
  std::uint32_t readPosition() const { return readPosition_; }
  std::uint32_t effectsWritePosition() const { return effectsWritePosition_; }
  bool started() const { return started_ != 0; }
  std::size_t pendingSamples() const { return pending_.size(); }

 private:
  void Construct();
  void ResetOutput();

  N64MixerContext* context_ = nullptr;
  SDL_AudioStream* stream_ = nullptr;
  std::vector<std::uint8_t> module_;
  std::uint32_t readPosition_ = 0;
  std::uint64_t rateRemainder_ = 0;
  std::uint8_t started_ = 0;
  std::uint32_t effectsWritePosition_ = 0;
  std::uint8_t tickParity_ = 0;
  std::vector<std::int16_t> pending_;
  std::uint8_t musicActive_ = 1;
  std::uint8_t effectsActive_ = 1;
  std::uint8_t pauseRequested_ = 0;
  std::uint8_t devicePaused_ = 1;
  std::uint8_t musicEnabled_ = 1;
  std::uint8_t effectsEnabled_ = 1;
  std::uint32_t gain_ = 256;
  std::uint64_t musicChanges_ = 0;
};

void SDLCALL MixerStreamCallback(void* device, SDL_AudioStream* stream, int additional, int total);

}  // namespace brackwind
