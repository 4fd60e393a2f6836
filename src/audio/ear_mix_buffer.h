#pragma once
// The EAR engine's sound buffers: blocks of PCM with their own rate, volume,
// pan, position and loop flag, all mixed in float with linear interpolation
// into one 22,050 Hz stereo 16-bit stream. One mutex (the engine mutex)
// guards the buffer list and every buffer's fields.
#include <cstdint>
#include <vector>

#include <SDL3/SDL.h>

namespace brackwind::ear {

inline constexpr int kEarOutputRate = 22050;
// The playback rates a buffer accepts; a sound recorded at any other rate
// cannot be played as it is.
inline constexpr std::uint32_t kEarLowestRate = 100;
inline constexpr std::uint32_t kEarHighestRate = 100000;
// The one rule for a sound's rate, the race's and the menus' alike: a rate
// that a buffer plays. The menus' mixer resamples any other to its own rate
// at a cost no sound is worth (1 Hz: a thousand times its length).
constexpr bool EarPlaysRate(std::int64_t rate) { return rate >= kEarLowestRate && rate <= kEarHighestRate; }

// The 18-byte "fmt " record of a RIFF wave, little-endian on disk.
struct EarWaveFormat {
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSecond = 0;
  std::uint32_t averageBytesPerSecond = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t extraSize = 0;
};

// Reads the record from its 18 little-endian bytes (fewer bytes leave the
// remaining fields 0).
EarWaveFormat ParseWaveFormat(const std::uint8_t* bytes, std::size_t length);

class EarMixBuffer {
 public:
  static EarMixBuffer* Create(const EarWaveFormat& format, std::uint32_t size);

  void Write(std::int32_t position, const void* source, std::int32_t length);
  void Play(bool loop);
  void Stop();
  bool IsPlaying();
  void SetFrequency(std::uint32_t rate);
  void SetPan(std::int32_t pan);
  void SetVolume(std::int32_t volume);
  bool SetPosition(std::uint32_t bytePosition);
  std::uint32_t GetPosition();
  void Release();

  // Read-only views for the engine and tests (take no lock).
  const EarWaveFormat& Format() const { return format_; }
  std::uint32_t Size() const { return size_; }
  std::uint32_t Frames() const { return frames_; }
  std::uint64_t RawPosition() const { return position_; }
  std::uint32_t Frequency() const { return frequency_; }
  std::int32_t Volume() const { return volume_; }
  std::int32_t Pan() const { return pan_; }
  float LeftGain() const { return leftGain_; }
  float RightGain() const { return rightGain_; }
  bool Looping() const { return looping_; }
  const std::uint8_t* Data() const { return data_.data(); }

  // Adds this buffer's next `frames` output frames into the accumulator
  // (two floats a frame). The caller holds the engine mutex.
  void Mix(float* accumulator, int frames);

 private:
  EarMixBuffer() = default;
  void UpdateGains();
  void Refresh(std::uint32_t at, std::uint32_t length);

  EarWaveFormat format_{};
  std::vector<std::uint8_t> data_;
  std::vector<float> samples_;  // the samples as the mixer reads them
  std::uint32_t size_ = 0;
  std::uint32_t frames_ = 0;
  std::uint64_t position_ = 0;
  std::uint32_t frequency_ = 0;
  std::int32_t volume_ = 0;
  std::int32_t pan_ = 0;
  float leftGain_ = 1.0f;
  float rightGain_ = 1.0f;
  bool playing_ = false;
  bool looping_ = false;
};

bool EarOpenAudio();
void EarCloseAudio();
void EarSetAudioRunning(bool running);
bool EarIsAudioRunning();
void EarSetManualMixing(bool manual);
void EarMixManually(std::int16_t* output, std::int32_t frames);
std::uint32_t EarClockMilliseconds();
void SDLCALL EarMixCallback(void* userdata, SDL_AudioStream* stream, int additionalAmount, int totalAmount);

// Lets the mixer use its kernels for processors with AVX2, or keeps it on the
// baseline ones (both give the same bytes). The wide ones are in use from the
// start where the processor has them. Returns whether they are now in use.
bool EarAllowWideMixing(bool allow);

// Number of buffers in the list (for checks that nothing is left behind).
std::size_t EarMixBufferCount();
// Whether a device stream is open (false in manual mixing).
bool EarHasDeviceStream();

}  // namespace brackwind::ear
