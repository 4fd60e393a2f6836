#include "audio/ear_mix_buffer.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <mutex>

#include <immintrin.h>

#include "sdl/byte_order.h"

namespace brackwind::ear {

namespace {

// Engine-wide state of the buffers and the device stream.
struct MixState {
  SDL_Mutex* mutex = nullptr;
  SDL_AudioStream* stream = nullptr;
  std::vector<EarMixBuffer*> buffers;
  std::vector<float> accumulator;
  std::vector<std::int16_t> scratch;
  std::atomic<bool> audioRunning{false};
  bool manualMixing = false;
  std::atomic<std::uint64_t> framesMixedManually{0};
};

// Never destroyed: a device thread that some way out of the program left
// running must not mix into freed memory while the exit-time destructors
// run. Every way out closes the stream first; this is the second guard.
MixState& State() {
  static MixState* const state = new MixState();
  return *state;
}

class Lock {
 public:
  Lock() : mutex_(State().mutex) {
    if (mutex_ != nullptr) SDL_LockMutex(mutex_);
  }
  ~Lock() {
    if (mutex_ != nullptr) SDL_UnlockMutex(mutex_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  SDL_Mutex* mutex_;
};

float GainOf(std::int32_t attenuation) {
  if (attenuation <= -10000) return 0.0f;
  return std::pow(10.0f, static_cast<float>(attenuation) / 2000.0f);
}

// Mixes every buffer into `output` (2 * frames samples). Caller holds the mutex.
void EarMixAll(std::int16_t* output, int frames) {
  MixState& s = State();
  const std::size_t samples = static_cast<std::size_t>(frames) * 2;
  if (!s.audioRunning.load()) {
    std::fill(output, output + samples, std::int16_t{0});
    return;
  }
  s.accumulator.assign(samples, 0.0f);
  for (EarMixBuffer* b : s.buffers) b->Mix(s.accumulator.data(), frames);
  // Each sum rounded to the nearest integer (in the current rounding mode)
  // and clamped to 16 bits. The vector loop clamps before it rounds, which
  // gives the same integers, since the bounds are integers.
  const float* acc = s.accumulator.data();
  std::size_t i = 0;
  const __m128 low = _mm_set1_ps(-32768.0f);
  const __m128 high = _mm_set1_ps(32767.0f);
  for (; i + 8 <= samples; i += 8) {
    const __m128i a = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(acc + i), low), high));
    const __m128i b = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(acc + i + 4), low), high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), _mm_packs_epi32(a, b));
  }
  for (; i < samples; ++i) {
    const float v = std::nearbyint(acc[i]);
    output[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
}

}  // namespace

EarWaveFormat ParseWaveFormat(const std::uint8_t* bytes, std::size_t length) {
  std::uint8_t raw[18] = {};
  std::memcpy(raw, bytes, std::min<std::size_t>(length, sizeof raw));
  EarWaveFormat f;
  f.formatTag = LoadLittleEndian16(raw);
  f.channels = LoadLittleEndian16(raw + 2);
  f.samplesPerSecond = LoadLittleEndian32(raw + 4);
  f.averageBytesPerSecond = LoadLittleEndian32(raw + 8);
  f.blockAlign = LoadLittleEndian16(raw + 12);
  f.bitsPerSample = LoadLittleEndian16(raw + 14);
  f.extraSize = LoadLittleEndian16(raw + 16);
  return f;
}

EarMixBuffer* EarMixBuffer::Create(const EarWaveFormat& format, std::uint32_t size) {
  if (format.formatTag != 1 || (format.bitsPerSample != 8 && format.bitsPerSample != 16) ||
      (format.channels != 1 && format.channels != 2) ||
      format.blockAlign != format.channels * format.bitsPerSample / 8 || size == 0) {
    return nullptr;
  }
  auto* buffer = new (std::nothrow) EarMixBuffer();
  if (buffer == nullptr) return nullptr;
  try {
    buffer->data_.assign(size, format.bitsPerSample == 8 ? std::uint8_t{128} : std::uint8_t{0});
    buffer->samples_.assign(static_cast<std::size_t>(size / format.blockAlign) * format.channels, 0.0f);
  } catch (const std::bad_alloc&) {
    delete buffer;
    return nullptr;
  }
  buffer->format_ = format;
  buffer->size_ = size;
  buffer->frames_ = size / format.blockAlign;
  buffer->frequency_ = format.samplesPerSecond;
  Lock lock;
  State().buffers.push_back(buffer);
  return buffer;
}

void EarMixBuffer::Write(std::int32_t position, const void* source, std::int32_t length) {
  // A negative position or length would index before the data: nothing is written.
  if (position < 0 || length <= 0 || source == nullptr) return;
  Lock lock;
  const auto* from = static_cast<const std::uint8_t*>(source);
  std::uint32_t at = static_cast<std::uint32_t>(position);
  std::uint32_t remaining = static_cast<std::uint32_t>(length);
  while (remaining > 0) {
    if (at >= size_) break;
    const std::uint32_t n = std::min(size_ - at, remaining);
    std::memcpy(data_.data() + at, from, n);
    Refresh(at, n);
    from += n;
    remaining -= n;
    at = 0;
  }
}

void EarMixBuffer::Play(bool loop) {
  Lock lock;
  playing_ = true;
  looping_ = loop;
}

void EarMixBuffer::Stop() {
  Lock lock;
  playing_ = false;
}

bool EarMixBuffer::IsPlaying() {
  Lock lock;
  return playing_;
}

void EarMixBuffer::SetFrequency(std::uint32_t rate) {
  if (!EarPlaysRate(rate)) return;
  Lock lock;
  frequency_ = rate;
}

void EarMixBuffer::SetPan(std::int32_t pan) {
  if (pan < -10000 || pan > 10000) return;
  Lock lock;
  pan_ = pan;
  UpdateGains();
}

void EarMixBuffer::SetVolume(std::int32_t volume) {
  if (volume < -10000 || volume > 0) return;
  Lock lock;
  volume_ = volume;
  UpdateGains();
}

bool EarMixBuffer::SetPosition(std::uint32_t bytePosition) {
  if (bytePosition >= size_) return false;
  Lock lock;
  position_ = static_cast<std::uint64_t>(bytePosition / format_.blockAlign) << 32;
  return true;
}

std::uint32_t EarMixBuffer::GetPosition() {
  Lock lock;
  return static_cast<std::uint32_t>(position_ >> 32) * format_.blockAlign;
}

void EarMixBuffer::Release() {
  {
    Lock lock;
    auto& list = State().buffers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  delete this;
}

// Keeps the float copy of the samples that the mixer reads in step with the
// bytes: each sample is (byte - 128) * 256 for 8-bit data, its value for 16-bit.
void EarMixBuffer::Refresh(std::uint32_t at, std::uint32_t length) {
  const std::uint32_t bytesPerSample = format_.bitsPerSample / 8u;
  const std::uint32_t usable = frames_ * format_.blockAlign;
  const std::uint32_t first = at / bytesPerSample;
  const std::uint32_t end = std::min((at + length + bytesPerSample - 1) / bytesPerSample, usable / bytesPerSample);
  for (std::uint32_t k = first; k < end; ++k) {
    const std::uint8_t* p = data_.data() + static_cast<std::size_t>(k) * bytesPerSample;
    samples_[k] = bytesPerSample == 1 ? static_cast<float>((static_cast<int>(*p) - 128) * 256)
                                      : static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8))));
  }
}

void EarMixBuffer::UpdateGains() {
  const std::int32_t left = pan_ > 0 ? volume_ - pan_ : volume_;
  const std::int32_t right = pan_ < 0 ? volume_ + pan_ : volume_;
  leftGain_ = GainOf(left);
  rightGain_ = GainOf(right);
}

namespace {

// Mixes output frames [from, to) of one buffer; within the run the position
// stays below the end, so the only per-frame work is the interpolation.
template <int Channels, bool Last>
inline std::uint64_t MixFrames(const float* samples, std::uint32_t frames, bool looping, std::uint64_t position,
                               std::uint64_t step, float leftGain, float rightGain, float* acc, int count) {
  for (int o = 0; o < count; ++o) {
    const auto i = static_cast<std::uint32_t>(position >> 32);
    const float frac = static_cast<float>(static_cast<std::uint32_t>(position)) * 0x1p-32f;
    std::uint32_t next = i + 1;
    if constexpr (Last) {
      if (next >= frames) next = looping ? 0 : i;
    }
    const float* a = samples + static_cast<std::size_t>(i) * Channels;
    const float* b = samples + static_cast<std::size_t>(next) * Channels;
    const float l0 = a[0];
    const float l1 = b[0];
    const float r0 = Channels == 2 ? a[1] : l0;
    const float r1 = Channels == 2 ? b[1] : l1;
    acc[2 * o] += ((l1 - l0) * frac + l0) * leftGain;
    acc[2 * o + 1] += ((r1 - r0) * frac + r0) * rightGain;
    position += step;
  }
  return position;
}

// The fast kernels below compute exactly what MixFrames computes, the same
// operations on the same values in the same order, only several frames at a
// time; the mixed bytes are the same whichever kernel runs.
//
// A fraction, float(low word) * 2^-32, comes from a double whose exponent
// puts the word's lowest bit at 2^-32: with the word u as the low half of
// its bits and 0x41300000 as the high half, the double is 2^20 + u * 2^-32
// exactly, so subtracting 2^20 leaves u * 2^-32 exactly, and the one rounding
// to float is the scalar conversion's rounding. Adding the step's low word to
// the low halves alone (32-bit lanes) wraps u as the position does without
// touching the high halves.

// Two positions' fraction lanes.
inline __m128i FractionLanes(std::uint64_t p0, std::uint64_t p1) {
  constexpr std::uint64_t kHigh = 0x4130000000000000ull;
  return _mm_set_epi64x(static_cast<long long>(kHigh | static_cast<std::uint32_t>(p1)),
                        static_cast<long long>(kHigh | static_cast<std::uint32_t>(p0)));
}

// The step's low word for both lanes, to advance them by `frames` frames.
inline __m128i FractionStep(std::uint64_t step, int frames) {
  const auto low = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(frames) * step));
  return _mm_set_epi32(0, low, 0, low);
}

// {f0, f1, 0, 0}.
inline __m128 Fractions(__m128i lanes) {
  return _mm_cvtpd_ps(_mm_sub_pd(_mm_castsi128_pd(lanes), _mm_set1_pd(0x1p20)));
}

// The source frame of a position.
[[gnu::always_inline]] inline std::uint64_t FrameOf(std::uint64_t position) { return position >> 32; }

[[gnu::always_inline]] inline const __m64* FramePair(const float* samples, std::uint64_t position) {
  return reinterpret_cast<const __m64*>(samples + FrameOf(position));
}

// Stereo, four output frames a step: each frame's two source frames are
// four neighbouring floats, one load.
[[gnu::always_inline]] inline std::uint64_t MixStereoBody(const float* samples, std::uint64_t position,
                                                          std::uint64_t step, float leftGain, float rightGain,
                                                          float* acc, int count) {
  const __m128 gains = _mm_setr_ps(leftGain, rightGain, leftGain, rightGain);
  const __m128i step4 = FractionStep(step, 4);
  __m128i lanes01 = FractionLanes(position, position + step);
  __m128i lanes23 = FractionLanes(position + 2 * step, position + 3 * step);
  int o = 0;
#pragma GCC unroll 2
  for (; o + 4 <= count; o += 4) {
    const __m128 v0 = _mm_loadu_ps(samples + FrameOf(position) * 2);
    const __m128 v1 = _mm_loadu_ps(samples + FrameOf(position + step) * 2);
    const __m128 v2 = _mm_loadu_ps(samples + FrameOf(position + 2 * step) * 2);
    const __m128 v3 = _mm_loadu_ps(samples + FrameOf(position + 3 * step) * 2);
    position += 4 * step;
    const __m128 frac01 = Fractions(lanes01);
    const __m128 frac23 = Fractions(lanes23);
    lanes01 = _mm_add_epi32(lanes01, step4);
    lanes23 = _mm_add_epi32(lanes23, step4);
    const __m128 f01 = _mm_unpacklo_ps(frac01, frac01);
    const __m128 f23 = _mm_unpacklo_ps(frac23, frac23);
    const __m128 a01 = _mm_movelh_ps(v0, v1);
    const __m128 b01 = _mm_movehl_ps(v1, v0);
    const __m128 a23 = _mm_movelh_ps(v2, v3);
    const __m128 b23 = _mm_movehl_ps(v3, v2);
    float* out = acc + 2 * o;
    _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out),
                                  _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(b01, a01), f01), a01), gains)));
    _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4),
                                      _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(b23, a23), f23), a23), gains)));
  }
  if (o < count) {
    position = MixFrames<2, false>(samples, 0, false, position, step, leftGain, rightGain, acc + 2 * o, count - o);
  }
  return position;
}

// Mono, four output frames a step: the interpolated value is the same for
// both sides, so it is computed once and scaled by each side's gain.
[[gnu::always_inline]] inline std::uint64_t MixMonoBody(const float* samples, std::uint64_t position,
                                                        std::uint64_t step, float leftGain, float rightGain,
                                                        float* acc, int count) {
  const __m128 gains = _mm_setr_ps(leftGain, rightGain, leftGain, rightGain);
  const __m128i step4 = FractionStep(step, 4);
  __m128i lanes01 = FractionLanes(position, position + step);
  __m128i lanes23 = FractionLanes(position + 2 * step, position + 3 * step);
  int o = 0;
#pragma GCC unroll 2
  for (; o + 4 <= count; o += 4) {
    // x01 = {a0, b0, a1, b1}, x23 = {a2, b2, a3, b3}: frame i and i + 1 of each output frame.
    const __m128 x01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), FramePair(samples, position)),
                                    FramePair(samples, position + step));
    const __m128 x23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), FramePair(samples, position + 2 * step)),
                                    FramePair(samples, position + 3 * step));
    position += 4 * step;
    const __m128 a = _mm_shuffle_ps(x01, x23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 b = _mm_shuffle_ps(x01, x23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 frac = _mm_movelh_ps(Fractions(lanes01), Fractions(lanes23));
    lanes01 = _mm_add_epi32(lanes01, step4);
    lanes23 = _mm_add_epi32(lanes23, step4);
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, a), frac), a);
    float* out = acc + 2 * o;
    _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(_mm_unpacklo_ps(v, v), gains)));
    _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(_mm_unpackhi_ps(v, v), gains)));
  }
  if (o < count) {
    position = MixFrames<1, false>(samples, 0, false, position, step, leftGain, rightGain, acc + 2 * o, count - o);
  }
  return position;
}

using RunKernel = std::uint64_t (*)(const float*, std::uint64_t, std::uint64_t, float, float, float*, int);

std::uint64_t MixStereoPlain(const float* samples, std::uint64_t position, std::uint64_t step, float leftGain,
                             float rightGain, float* acc, int count) {
  return MixStereoBody(samples, position, step, leftGain, rightGain, acc, count);
}

std::uint64_t MixMonoPlain(const float* samples, std::uint64_t position, std::uint64_t step, float leftGain,
                           float rightGain, float* acc, int count) {
  return MixMonoBody(samples, position, step, leftGain, rightGain, acc, count);
}

// The same kernels compiled for processors with AVX2, chosen at run time
// (the build itself targets the baseline): three-operand forms and no
// register copies.
[[gnu::target("avx2,bmi2")]] std::uint64_t MixStereoWide(const float* samples, std::uint64_t position,
                                                        std::uint64_t step, float leftGain, float rightGain,
                                                        float* acc, int count) {
  return MixStereoBody(samples, position, step, leftGain, rightGain, acc, count);
}

[[gnu::target("avx2,bmi2")]] std::uint64_t MixMonoWide(const float* samples, std::uint64_t position,
                                                      std::uint64_t step, float leftGain, float rightGain,
                                                      float* acc, int count) {
  return MixMonoBody(samples, position, step, leftGain, rightGain, acc, count);
}

bool ProcessorHasWideKernels() {
  __builtin_cpu_init();  // in case the first mix runs before the runtime's own set-up
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
}

// Whether the wide kernels run; only the tests and the benchmark turn them
// off, to compare.
bool& WideMixing() {
  static bool wide = ProcessorHasWideKernels();
  return wide;
}

// How many of the next `count` frames start short of a point `gap` ahead:
// ceil(gap / step), at most `count`. Most blocks end well before the point,
// which a product shows without a division.
inline std::uint64_t FramesBefore(std::uint64_t gap, std::uint64_t step, int count) {
  const auto n = static_cast<std::uint64_t>(count);
  std::uint64_t span = 0;
  if (n == 0 || (!__builtin_mul_overflow(n - 1, step, &span) && span < gap)) return n;
  return std::min<std::uint64_t>((gap + step - 1) / step, n);
}

// Mixes `count` output frames during which the position stays below the
// end; frames that read the last source frame take the slow path.
template <int Channels>
std::uint64_t MixRun(const float* samples, std::uint32_t frames, bool looping, std::uint64_t position,
                     std::uint64_t step, float leftGain, float rightGain, float* acc, int count) {
  const std::uint64_t lastStart = static_cast<std::uint64_t>(frames - 1) << 32;
  if (position < lastStart && step != 0) {
    const int n = static_cast<int>(FramesBefore(lastStart - position, step, count));
    RunKernel kernel = Channels == 2 ? (WideMixing() ? MixStereoWide : MixStereoPlain)
                                     : (WideMixing() ? MixMonoWide : MixMonoPlain);
    position = kernel(samples, position, step, leftGain, rightGain, acc, n);
    acc += 2 * n;
    count -= n;
  }
  return MixFrames<Channels, true>(samples, frames, looping, position, step, leftGain, rightGain, acc, count);
}

}  // namespace

void EarMixBuffer::Mix(float* accumulator, int frames) {
  if (!playing_ || frames_ == 0) return;
  const std::uint64_t step = (static_cast<std::uint64_t>(frequency_) << 32) / kEarOutputRate;
  const std::uint64_t end = static_cast<std::uint64_t>(frames_) << 32;
  auto run = format_.channels == 2 ? MixRun<2> : MixRun<1>;
  int o = 0;
  while (o < frames) {
    // Output frames until the position reaches the end: the last of them is
    // the one on which the position passes it.
    const int count = step == 0 ? frames - o : static_cast<int>(FramesBefore(end - position_, step, frames - o));
    position_ = run(samples_.data(), frames_, looping_, position_, step, leftGain_, rightGain_, accumulator + 2 * o, count);
    o += count;
    if (position_ >= end) {
      if (looping_) {
        position_ %= end;
      } else {
        playing_ = false;
        position_ = 0;
        return;
      }
    }
  }
}

bool EarOpenAudio() {
  MixState& s = State();
  s.mutex = SDL_CreateMutex();
  if (s.mutex == nullptr) return false;
  s.framesMixedManually = 0;
  if (s.manualMixing) return true;
  if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "EAR cannot start the audio: %s", SDL_GetError());
    SDL_DestroyMutex(s.mutex);
    s.mutex = nullptr;
    return false;
  }
  const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, kEarOutputRate};
  s.stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, EarMixCallback, nullptr);
  if (s.stream == nullptr) {
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "EAR cannot open the audio device: %s", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_DestroyMutex(s.mutex);
    s.mutex = nullptr;
    return false;
  }
  if (s.audioRunning.load()) SDL_ResumeAudioStreamDevice(s.stream);
  return true;
}

void EarCloseAudio() {
  MixState& s = State();
  if (s.stream != nullptr) {
    SDL_DestroyAudioStream(s.stream);
    s.stream = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  const std::vector<EarMixBuffer*> copy = s.buffers;
  for (EarMixBuffer* b : copy) {
    {
      Lock lock;
      s.buffers.erase(std::remove(s.buffers.begin(), s.buffers.end(), b), s.buffers.end());
    }
    delete b;
  }
  if (s.mutex != nullptr) {
    SDL_DestroyMutex(s.mutex);
    s.mutex = nullptr;
  }
}

void EarSetAudioRunning(bool running) {
  MixState& s = State();
  const bool was = s.audioRunning.exchange(running);
  if (was == running || s.stream == nullptr) return;
  if (running) SDL_ResumeAudioStreamDevice(s.stream);
  else SDL_PauseAudioStreamDevice(s.stream);
}

bool EarIsAudioRunning() { return State().audioRunning.load(); }

void EarSetManualMixing(bool manual) { State().manualMixing = manual; }

void EarMixManually(std::int16_t* output, std::int32_t frames) {
  if (frames <= 0) return;
  {
    Lock lock;
    EarMixAll(output, frames);
  }
  State().framesMixedManually += static_cast<std::uint64_t>(frames);
}

std::uint32_t EarClockMilliseconds() {
  const MixState& s = State();
  if (s.manualMixing) return static_cast<std::uint32_t>(s.framesMixedManually.load() * 1000 / kEarOutputRate);
  return static_cast<std::uint32_t>(SDL_GetTicks());
}

void SDLCALL EarMixCallback(void*, SDL_AudioStream* stream, int additionalAmount, int) {
  const int frames = additionalAmount / 4;
  if (frames <= 0) return;
  MixState& s = State();
  Lock lock;
  s.scratch.resize(static_cast<std::size_t>(frames) * 2);
  EarMixAll(s.scratch.data(), frames);
  SDL_PutAudioStreamData(stream, s.scratch.data(), frames * 4);
}

bool EarAllowWideMixing(bool allow) {
  Lock lock;
  WideMixing() = allow && ProcessorHasWideKernels();
  return WideMixing();
}

std::size_t EarMixBufferCount() {
  Lock lock;
  return State().buffers.size();
}

bool EarHasDeviceStream() { return State().stream != nullptr; }

}  // namespace brackwind::ear
