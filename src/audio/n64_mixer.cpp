/*
 * Turns the music voices and effect channels into 16-bit stereo for an SDL audio stream. SDL asks
 * for bytes through MixerStreamCallback, which calls Render under the mixer lock; Render gathers
 * chunks until it has enough frames and keeps the surplus for the next call. A chunk first hands
 * out ring data rendered earlier, then recomputes volumes, ticks the module and writes music and
 * effects further ahead in the ring. The lock guards the shared context. After a volume or fade
 * change UpdateMixerLevels must run, because rendering reads the packed snapshot and not the
 * separate fields.
 */
#include "audio/n64_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "audio/audio_links.h"
#include "audio/xm_player.h"

namespace brackwind {

namespace {

constexpr std::array<float, 12> kNoteFrequencies = {261.7f, 277.2f, 293.7f, 311.1f, 329.6f, 349.2f,
                                                     370.0f, 392.0f, 415.3f, 440.0f, 466.2f, 493.9f};
// Clears the lowest bit of the four 16-bit lanes that AddEffectChannels adds in one 64-bit sum.
// With those bits zero in both addends, a carry out of one lane stops in bit 0 of the next and is
// masked off, so it cannot disturb the neighbouring sample.
constexpr std::uint64_t kLaneMask = 0xFFFEFFFEFFFEFFFEull;

// An exact fill stays at 16384 instead of becoming 0: position 16000 plus 880 bytes gives 496, but
// 0 plus 16384 gives 16384. The kernels reduce their start with a modulo, so both values mean the
// start of the ring.
std::uint32_t WrapEnd(std::uint32_t position, std::uint32_t bytes) {
  std::uint32_t end = position + bytes;
  while (end > kRingBytes) end -= kRingBytes;
  return end;
}

// Advances a voice and reads the byte it lands on. A voice that reaches the
// end of its readable span falls back by its loop, or goes silent.
inline std::int32_t StepVoice(MixerVoice& voice, const std::int8_t* silence) {
  const std::uint64_t sum = std::uint64_t{voice.fraction} + voice.step;
  // The carry out of the fraction moves the position along with the whole part of the step:
  // fraction 0x80000000 and step 0x180000000 sum to 0x200000000, so the voice moves two bytes and
  // its fraction becomes 0.
  std::uint64_t pos = voice.pos + (sum >> 32);
  voice.fraction = static_cast<std::uint32_t>(sum);
  if (pos >= voice.limit) [[unlikely]] {
    // A wrap longer than the limit would make the subtraction underflow, so such a voice is
    // silenced instead. The modulo covers steps longer than the loop: with limit 1000 and wrap
    // 200, positions 1003 and 1403 both land on 803.
    if (voice.wrap != 0 && voice.wrap <= voice.limit) {
      pos = voice.limit - voice.wrap + (pos - voice.limit) % voice.wrap;
    } else {
      // Data, limit and position change together so that the read below stays inside the silence
      // buffer; step 0 then holds the voice there until it is set up again.
      voice.data = silence;
      voice.limit = static_cast<std::uint32_t>(kSilenceBytes);
      voice.wrap = 0;
      voice.step = 0;
      pos = 0;
    }
  }
  voice.pos = static_cast<std::uint32_t>(pos);
  return voice.data[pos];
}

inline std::int16_t Clamp16(std::int32_t value) {
  return static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
}

}  // namespace

void N64MixerDeleter::operator()(N64MixerContext* context) const {
  if (context == nullptr) return;
  SDL_PropertiesID globals = SDL_GetGlobalProperties();
  // An unregistered context, or one whose registration a later mixer has replaced, must not remove
  // the property that belongs to another.
  if (SDL_GetPointerProperty(globals, kN64MixerProperty, nullptr) == context) {
    SDL_ClearProperty(globals, kN64MixerProperty);
  }
  if (context->mutex != nullptr) SDL_DestroyMutex(context->mutex);
  delete context;
}

N64MixerOwner MakeN64MixerContext() {
  // Owned from the start, so the throw below frees the context through the deleter, which accepts
  // a null mutex.
  N64MixerOwner owner(new N64MixerContext());
  N64MixerContext& context = *owner;
  context.mutex = SDL_CreateMutex();
  if (context.mutex == nullptr) {
    throw std::runtime_error("The audio mixer mutex could not be created.");
  }
  context.state.voiceCount = 16;
  context.state.musicVolume = 48;
  context.state.effectsVolume = 255;
  context.state.sfxVolume = 255;
  context.state.noteFrequencies = kNoteFrequencies;
  return owner;
}

N64MixerOwner CreateN64Mixer() {
  N64MixerOwner owner = MakeN64MixerContext();
  N64MixerContext& context = *owner;
  if (!SDL_SetPointerProperty(SDL_GetGlobalProperties(), kN64MixerProperty, &context)) {
    throw std::runtime_error("The audio mixer context could not be registered.");
  }
  return owner;
}

void DestroyN64Mixer(N64MixerOwner owner) { owner.reset(); }

N64MixerContext* GetN64MixerContext() {
  return static_cast<N64MixerContext*>(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kN64MixerProperty, nullptr));
}

// Returns the state without locking; hold an N64MixerLock while using it if the audio callback may
// be running.
N64MixerState* GetN64MixerState() {
  N64MixerContext* context = GetN64MixerContext();
  return context != nullptr ? &context->state : nullptr;
}

// SDL mutexes are recursive, so a thread may take the lock again while holding it, as Construct
// does through UpdateMixerLevels. With a null context the guard does nothing, which lets SetGain
// and SetEnabled run on a device that has no mixer.
N64MixerLock::N64MixerLock(N64MixerContext* context) : context_(context) {
  if (context_ != nullptr && context_->mutex != nullptr) SDL_LockMutex(context_->mutex);
}

N64MixerLock::~N64MixerLock() {
  if (context_ != nullptr && context_->mutex != nullptr) SDL_UnlockMutex(context_->mutex);
}

std::unique_ptr<N64MixerLock> LockN64Mixer() { return std::make_unique<N64MixerLock>(GetN64MixerContext()); }

void UnlockN64Mixer(std::unique_ptr<N64MixerLock> lock) { lock.reset(); }

void UpdateMixerLevels(N64MixerContext& context) {
  N64MixerLock lock(&context);
  const N64MixerState& state = context.state;
  // From the lowest byte up: music, fade, sfx, effects. Music 48 with the other three at 255 gives
  // 0xFFFFFF30.
  context.levels = std::uint32_t{state.musicVolume} | std::uint32_t{audio_links::audioFadeLevel.load()} << 8 |
                   std::uint32_t{state.sfxVolume} << 16 | std::uint32_t{state.effectsVolume} << 24;
}

void UpdateMixerLevels() {
  if (N64MixerContext* context = GetN64MixerContext()) UpdateMixerLevels(*context);
}

// Overwrites the span, so it must run before anything that adds to it. Even voices go left and odd
// ones right. Positions count bytes while the ring holds 16-bit samples, hence the halved index
// and the 4 bytes per stereo frame.
std::uint32_t MixSixVoices(N64MixerContext& context, std::uint32_t position, std::uint32_t bytes) {
  const std::int8_t* silence = context.state.silence.data();
  std::int16_t* ring = context.state.ring.data();
  auto& v = context.voices;
  std::uint32_t pos = position % kRingBytes;
  for (std::uint32_t done = 0; done < bytes; done += 4) {
    const std::int32_t s0 = StepVoice(v[0], silence), s1 = StepVoice(v[1], silence);
    const std::int32_t s2 = StepVoice(v[2], silence), s3 = StepVoice(v[3], silence);
    const std::int32_t s4 = StepVoice(v[4], silence), s5 = StepVoice(v[5], silence);
    ring[pos / 2] = Clamp16(s0 * v[0].volume + s2 * v[2].volume + s4 * v[4].volume);
    ring[pos / 2 + 1] = Clamp16(s1 * v[1].volume + s3 * v[3].volume + s5 * v[5].volume);
    pos = (pos + 4) % kRingBytes;
  }
  return WrapEnd(position % kRingBytes, bytes);
}

// Adds to what the ring already holds and clamps after this pair, so loud music can be limited at
// several stages. Voice first + 1 must exist.
std::uint32_t AddVoicePair(N64MixerContext& context, int first, std::uint32_t position, std::uint32_t bytes) {
  const std::int8_t* silence = context.state.silence.data();
  std::int16_t* ring = context.state.ring.data();
  MixerVoice& left = context.voices[static_cast<std::size_t>(first)];
  MixerVoice& right = context.voices[static_cast<std::size_t>(first) + 1];
  std::uint32_t pos = position % kRingBytes;
  for (std::uint32_t done = 0; done < bytes; done += 4) {
    const std::int32_t l = StepVoice(left, silence), r = StepVoice(right, silence);
    ring[pos / 2] = Clamp16(ring[pos / 2] + l * left.volume);
    ring[pos / 2 + 1] = Clamp16(ring[pos / 2 + 1] + r * right.volume);
    pos = (pos + 4) % kRingBytes;
  }
  return WrapEnd(position % kRingBytes, bytes);
}

// One step covers 8 bytes, two stereo frames that get the same effect sample. Position and length
// must be multiples of 8, or the last frame of a step could reach past the end of the ring.
std::uint32_t AddEffectChannels(N64MixerContext& context, std::uint32_t position, std::uint32_t bytes) {
  std::int16_t* ring = context.state.ring.data();
  const std::uint64_t mask = context.laneMask;
  std::uint32_t pos = position % kRingBytes;
  for (std::uint32_t done = 0; done < bytes; done += 8) {
    std::uint32_t v = 0;
    for (EffectChannel& channel : context.effects) {
      const std::uint64_t sum = std::uint64_t{channel.fraction} + channel.step;
      // The cap keeps a finished channel beyond its limit; without it the 32-bit position could
      // wrap round and play the sample again.
      const std::uint64_t next = std::min<std::uint64_t>(channel.pos + (sum >> 32), 0x7FFFFFFFu);
      channel.fraction = static_cast<std::uint32_t>(sum);
      channel.pos = static_cast<std::uint32_t>(next);
      const std::int32_t sample = channel.pos < channel.limit ? channel.data[channel.pos] : 0;
      // With volume 0x00200020, sample 1 gives 32 in both halves. Sample -1 gives 0xFFDFFFE0,
      // which is -33 left and -32 right, because the low half borrows one from the high half.
      v += static_cast<std::uint32_t>(sample) * channel.volume;  // wraps: both halves at once
    }
    std::int16_t* frame = ring + pos / 2;
    const std::uint64_t q = std::uint64_t{static_cast<std::uint16_t>(frame[0])} << 48 |
                            std::uint64_t{static_cast<std::uint16_t>(frame[1])} << 32 |
                            std::uint64_t{static_cast<std::uint16_t>(frame[2])} << 16 |
                            std::uint64_t{static_cast<std::uint16_t>(frame[3])};
    // The multiplication copies the left and right pair into both frames. Lanes wrap on overflow
    // here; they are not clamped as the music is.
    const std::uint64_t result = ((std::uint64_t{v} & mask) * 0x100000001ull + (q & mask)) & mask;
    frame[0] = static_cast<std::int16_t>(static_cast<std::uint16_t>(result >> 48));
    frame[1] = static_cast<std::int16_t>(static_cast<std::uint16_t>(result >> 32));
    frame[2] = static_cast<std::int16_t>(static_cast<std::uint16_t>(result >> 16));
    frame[3] = static_cast<std::int16_t>(static_cast<std::uint16_t>(result));
    pos = (pos + 8) % kRingBytes;
  }
  return WrapEnd(position % kRingBytes, bytes);
}

std::uint32_t ClearRingSpan(N64MixerContext& context, std::uint32_t position, std::uint32_t bytes) {
  std::int16_t* ring = context.state.ring.data();
  std::uint32_t pos = position % kRingBytes;
  for (std::uint32_t done = 0; done < bytes; done += 4) {
    ring[pos / 2] = 0;
    ring[pos / 2 + 1] = 0;
    pos = (pos + 4) % kRingBytes;
  }
  return WrapEnd(position % kRingBytes, bytes);
}

N64MixerDevice::N64MixerDevice() : context_(GetN64MixerContext()) { Construct(); }

N64MixerDevice::N64MixerDevice(N64MixerContext* context) : context_(context) { Construct(); }

void N64MixerDevice::Construct() {
  if (context_ == nullptr) return;
  N64MixerLock lock(context_);
  N64MixerContext& c = *context_;
  UpdateMixerLevels(c);
  c.state.ring.fill(0);
  c.laneMask = kLaneMask;
  const std::int8_t* silence = c.state.silence.data();
  for (MixerVoice& voice : c.voices) {
    voice = MixerVoice{silence, 0, 0, 0, 0, 32, static_cast<std::uint32_t>(kSilenceBytes), 0};
  }
  for (EffectChannel& channel : c.effects) {
    channel = EffectChannel{silence, 0, 0, 0, 0, 0x00000020, static_cast<std::uint32_t>(kSilenceBytes)};
  }
  c.musicWritePosition = 0;
  // Fills the ring once from silent voices and leaves the write position at 16384, which the
  // kernels treat as 0, where readPosition_ starts.
  c.musicWritePosition = static_cast<std::uint16_t>(MixSixVoices(c, 0, kRingBytes));
  BuildPitchTable(c.state);
}

N64MixerDevice::~N64MixerDevice() {
  // Destroying the stream also closes the device SDL opened with it, which ends the callbacks that
  // use this object.
  if (stream_ != nullptr) SDL_DestroyAudioStream(stream_);
}

bool N64MixerDevice::OpenMixerDevice() {
  if (stream_ != nullptr) return ApplyPause();
  const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, kMixerRate};
  stream_ = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, MixerStreamCallback, this);
  if (stream_ == nullptr) {
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Cannot open audio device: %s", SDL_GetError());
    return false;
  }
  devicePaused_ = 1;  // SDL opens device streams paused
  return ApplyPause();
}

void N64MixerDevice::SetGain(float value) {
  N64MixerLock lock(context_);
  if (!(value >= 0.0f)) value = 0.0f;  // NaN too
  value = std::min(value, 8.0f);
  // Stored in 1/256 steps: 1.0 becomes 256, 1.5 becomes 384, and the upper bound 8.0 becomes 2048.
  gain_ = static_cast<std::uint32_t>(value * 256.0f + 0.5f);
}

bool N64MixerDevice::SetEnabled(bool music, bool effects) {
  {
    N64MixerLock lock(context_);
    musicEnabled_ = music ? 1 : 0;
    effectsEnabled_ = effects ? 1 : 0;
  }
  // Called after the scope above has released the lock. SDL may hold its own audio locks while the
  // callback waits for the mixer's, so SDL is not called with the mixer lock held.
  return ApplyPause();
}

bool N64MixerDevice::Pause() {
  pauseRequested_ = 1;
  return ApplyPause();
}

bool N64MixerDevice::Resume() {
  pauseRequested_ = 0;
  return ApplyPause();
}

// Decides from the pause request and from what could be heard whether the device should run.
// Enabled effects with a nonzero sfx level keep it running even when none is playing, while music
// counts only during a module. PlayModule, StopMusic and UpdateMixerLevels do not call this, so
// the device follows their changes at the next call.
bool N64MixerDevice::ApplyPause() {
  bool wantPaused = true;
  if (context_ != nullptr) {
    N64MixerLock lock(context_);
    const std::uint32_t levels = context_->levels;
    const bool musicAudible = musicEnabled_ && (levels & 0xFF) != 0 && context_->state.musicPlaying != 0;
    const bool effectsAudible = effectsEnabled_ && ((levels >> 16) & 0xFF) != 0;
    wantPaused = pauseRequested_ || (!musicAudible && !effectsAudible);
  }
  if (stream_ == nullptr || wantPaused == (devicePaused_ != 0)) return true;
  const bool ok = wantPaused ? SDL_PauseAudioStreamDevice(stream_) : SDL_ResumeAudioStreamDevice(stream_);
  // The flag changes only on success, so a failed pause or resume is tried again at the next call.
  if (ok) devicePaused_ = wantPaused ? 1 : 0;
  return ok;
}

std::optional<std::string> N64MixerDevice::PlayModule(std::span<const std::uint8_t> module) {
  if (context_ == nullptr) return "The audio mixer is not running.";
  N64MixerLock lock(context_);
  // Validation comes before any change, so a module refused here leaves module_ and the sequencer
  // as they were. The lock is held throughout, which keeps the callback from rendering halfway
  // through the switch.
  if (auto error = ValidateXmModule(module)) return error;
  module_.assign(module.begin(), module.end());
  StopSequencer(*context_);
  ++musicChanges_;
  return StartModule(*context_, module_);
}

void N64MixerDevice::StopMusic() {
  if (context_ == nullptr) return;
  N64MixerLock lock(context_);
  N64MixerContext& c = *context_;
  ++musicChanges_;
  c.state.musicPlaying = 0;
  ResetSequencer(c);
  const int count = std::clamp(c.state.voiceCount, 0, kMusicVoices);
  for (int i = 0; i < count; ++i) {
    MixerVoice& voice = c.voices[static_cast<std::size_t>(i)];
    // Rendering goes on mixing the voices after the music stops, so they must be pointed away from
    // the module's samples.
    voice.data = c.state.silence.data();
    voice.pos = 0;
    voice.limit = static_cast<std::uint32_t>(kSilenceBytes);
    voice.wrap = 0;
    voice.step = 0;
  }
}

// Puts the read and both write positions at 0 together, so they stay aligned. Needs a context and
// the mixer lock.
void N64MixerDevice::ResetOutput() {
  pending_.clear();
  context_->state.ring.fill(0);
  context_->musicWritePosition = 0;
  readPosition_ = 0;
  effectsWritePosition_ = 0;
  started_ = 0;
}

std::vector<std::int16_t> N64MixerDevice::Render(std::size_t frames) {
  if (context_ == nullptr) return std::vector<std::int16_t>(2 * frames, 0);
  const std::uint32_t levels = context_->levels;
  const bool musicOn = musicEnabled_ && (levels & 0xFF) != 0;
  const bool effectsOn = effectsEnabled_ && ((levels >> 16) & 0xFF) != 0;
  if (!musicOn && !effectsOn) {
    // Runs once, on the change to silence, so that old ring data is not heard when sound returns.
    // While both are off, neither voices nor sequencer advance.
    if (musicActive_ || effectsActive_) ResetOutput();
    musicActive_ = 0;
    effectsActive_ = 0;
    return std::vector<std::int16_t>(2 * frames, 0);
  }
  musicActive_ = musicOn ? 1 : 0;
  effectsActive_ = effectsOn ? 1 : 0;
  // Starts with the samples left over from the previous call, since requests seldom end on a chunk
  // boundary.
  std::vector<std::int16_t> result = std::move(pending_);
  pending_.clear();
  result.reserve(2 * frames + 2 * 240);
  while (result.size() < 2 * frames) RenderChunk(result);
  pending_.assign(result.begin() + static_cast<std::ptrdiff_t>(2 * frames), result.end());
  result.resize(2 * frames);
  return result;
}

void N64MixerDevice::RenderChunk(std::vector<std::int16_t>& out) {
  N64MixerContext& c = *context_;
  // An even number of frames, 219.98 on average.
  std::uint64_t frames = ((rateRemainder_ + kMixerRate) / 100) & ~std::uint64_t{1};
  // The remainder counts hundredths of a frame. From 0, the first chunk has 218 frames and carries
  // 198, the next has 220 and carries 196, and so on, so 100 chunks give exactly 21998 frames.
  // Even counts keep the byte length a multiple of 8 for the effects.
  rateRemainder_ = rateRemainder_ + kMixerRate - 100 * frames;
  const std::uint32_t count = static_cast<std::uint32_t>(4 * frames);

  // Hand out what earlier chunks rendered.
  const std::int16_t* ring = c.state.ring.data();
  for (std::uint32_t done = 0; done < count; done += 2) {
    out.push_back(ring[((readPosition_ + done) % kRingBytes) / 2]);
  }
  readPosition_ = (readPosition_ + count) % kRingBytes;

  // Effective volumes from the levels snapshot.
  const std::uint32_t levels = c.levels;
  if (musicActive_) {
    // Flips once per music chunk, so the module ticks on every second one, about 50 times a
    // second.
    tickParity_ ^= 1;
    const std::int64_t music = levels & 0xFF, fade = (levels >> 8) & 0xFF;
    const int count16 = std::clamp(c.state.voiceCount, 0, kMusicVoices);
    for (int i = 0; i < count16; ++i) {
      MixerVoice& voice = c.voices[static_cast<std::size_t>(i)];
      // Gain, fade and music each count as a fraction of 256, hence the shift by 24. Gain 256,
      // base 64, fade 255 and music 48 give 11. This runs before the tick, so a base volume the
      // tick sets is picked up here in the next chunk.
      voice.volume = static_cast<std::int32_t>((std::int64_t{gain_} * voice.baseVolume * fade * music) >> 24);
    }
  }
  if (effectsActive_) {
    const std::uint64_t s = (levels >> 16) & 0xFF, e = (levels >> 24) & 0xFF;
    for (EffectChannel& channel : c.effects) {
      // The halves are scaled apart so that the low product cannot spill into the high one. Base
      // 0x00400020 with both levels at 255 becomes 0x003F001F. The gain does not apply to effects.
      const std::uint64_t high = (channel.baseVolume >> 16) * s * e;
      const std::uint64_t low = (channel.baseVolume & 0xFFFF) * s * e;
      channel.volume = static_cast<std::uint32_t>((high & ~std::uint64_t{0xFFFF}) + (low >> 16));
    }
  }

  // The first chunk after a reset renders 1024 frames ahead.
  const std::uint32_t n = count + (started_ ? 0 : 4096);

  // Music.
  if (musicActive_) {
    CheckMusicVoiceEnds(c);
    if (tickParity_ && c.state.musicPlaying != 0) TickModule(c);
    const std::uint32_t start = c.musicWritePosition;
    const std::uint32_t end = MixSixVoices(c, start, n);
    // Further pairs are added over the same span that MixSixVoices has just overwritten, so they
    // start from the old position, not from its result.
    for (int i = 6; i < c.state.voiceCount && i + 1 < kMusicVoices; i += 2) AddVoicePair(c, i, start, n);
    c.musicWritePosition = static_cast<std::uint16_t>(end);
  } else {
    // With music off the span must still be zeroed, or the effects would be added to sound from an
    // earlier pass round the ring.
    c.musicWritePosition = static_cast<std::uint16_t>(ClearRingSpan(c, c.musicWritePosition, n));
  }

  // Effects land on the same frames as the music.
  if (effectsActive_) {
    AddEffectChannels(c, effectsWritePosition_, n);
    CheckEffectChannelEnds(c);
  }
  // Advances even with effects off, so that it stays level with the music position. One
  // subtraction is enough, because n is far smaller than the ring.
  effectsWritePosition_ += n;
  if (effectsWritePosition_ > kRingBytes) effectsWritePosition_ -= kRingBytes;

  // Later chunks write as many bytes as they read, so the 4096-byte lead from the first one
  // persists and the reader does not catch up with the writer.
  started_ = 1;
}

void SDLCALL MixerStreamCallback(void* userdata, SDL_AudioStream* stream, int additional, int /*total*/) {
  if (additional <= 0) return;
  auto* device = static_cast<N64MixerDevice*>(userdata);
  std::vector<std::int16_t> samples;
  {
    N64MixerLock lock(device->context());
    // A stereo frame has 4 bytes, and the extra frame covers a remainder: 10 bytes asked for gives
    // 3 frames, or 12 bytes. The stream keeps what is over.
    samples = device->Render(static_cast<std::size_t>(additional) / 4 + 1);
  }
  SDL_PutAudioStreamData(stream, samples.data(), static_cast<int>(samples.size() * sizeof(std::int16_t)));
}

}  // namespace brackwind
