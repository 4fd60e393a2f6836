/*
 * Gives the race engine its sound through EAR: a table of functions that work on mix buffers, and
 * a loader that turns a sound file into PCM. Buffers are handed out as void pointers, which the
 * table's entries cast back. The loader fills in the same format record that buffer creation
 * takes, so its result can describe a new buffer. Volume bytes pass through the N64 mixer's state.
 * One flag remembers whether EAR is running, and a failed start leaves it false.
 */
#include "race/ear_bridge.h"

#include <SDL3/SDL.h>

#include <string>

#include "audio/ear_engine.h"
#include "audio/ear_mix_buffer.h"
#include "audio/n64_mixer.h"
#include "audio/music.h"
#include "audio/sound_effects.h"
#include "engine/checked_file.h"
#include "sdl/refused_files.h"

namespace brackwind {

namespace {

// Holds the result of the last StartEar, so that StopEar shuts down only what was started and a
// second call does nothing.
bool started = false;

// The cast is unchecked: b must come from CreateBuffer and not be released yet.
ear::EarMixBuffer* Buffer(void* b) { return static_cast<ear::EarMixBuffer*>(b); }

void* CreateBuffer(const EngineSoundFormat& f, std::uint32_t size) {
  const ear::EarWaveFormat format{f.formatTag, f.channels, f.samplesPerSecond, f.averageBytesPerSecond,
                                  f.blockAlign, f.bitsPerSample, f.extraSize};
  return ear::EarMixBuffer::Create(format, size);
}

// The backend wants true for success, where ReadEngineSound returns 0.
bool ReadSound(const char* path, int hint, std::vector<std::uint8_t>* data, EngineSoundFormat* format) {
  return ReadEngineSound(path, hint, data, format) == 0;
}

std::uint8_t EffectsVolumeByte() {
  N64MixerState* state = GetN64MixerState();
  return state != nullptr ? state->effectsVolume : 255;
}

void SetEffectsVolumeByte(std::uint8_t value) {
  if (N64MixerState* state = GetN64MixerState()) state->effectsVolume = value;
}

// The race music is told as well, even when there is no mixer state to hold the value.
void SetMusicVolume(std::uint8_t value) {
  if (N64MixerState* state = GetN64MixerState()) state->musicVolume = value;
  SetRaceMusicVolume(value);
}

// The entries are matched to the fields by position, so their order must follow
// EngineSoundBackend.
const EngineSoundBackend kBackend{
    CreateBuffer,
    [](void* b, std::int32_t position, const void* bytes, std::int32_t length) { Buffer(b)->Write(position, bytes, length); },
    [](void* b, bool loop) { Buffer(b)->Play(loop); },
    [](void* b) { Buffer(b)->Stop(); },
    [](void* b) { return Buffer(b)->IsPlaying(); },
    [](void* b, std::uint32_t rate) { Buffer(b)->SetFrequency(rate); },
    [](void* b, std::int32_t pan) { Buffer(b)->SetPan(pan); },
    [](void* b, std::int32_t volume) { Buffer(b)->SetVolume(volume); },
    [](void* b, std::uint32_t position) { return Buffer(b)->SetPosition(position); },
    [](void* b) { Buffer(b)->Release(); },
    StartEar,
    EarStarted,
    StopEar,
    ReadSound,
    EffectsVolumeByte,
    SetEffectsVolumeByte,
    SetMusicVolume,
};

}  // namespace

bool StartEar() {
  ear::EarReadConfig();
  started = ear::EarInitialise(0);
  if (!started) {
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "The sound effects are silent. EAR did not start, error %u.", ear::EarGetLastError());
  }
  return started;
}

bool EarStarted() { return started; }

void StopEar() {
  if (!started) return;
  ear::EarShutdown();
  started = false;
}

// On failure data and format are left untouched. Once FindSoundEffect succeeds, bytes belongs to
// this function, and each way out frees it.
int ReadEngineSound(const char* name, int soundNumber, std::vector<std::uint8_t>* data, EngineSoundFormat* format) {
  SDL_AudioSpec spec{};
  std::uint8_t* bytes = nullptr;
  std::uint32_t length = 0;
  const PackEntry path = EngineFileEntry(name);
  std::string refusal;
  if (!FindSoundEffect(path, soundNumber, &spec, &bytes, &length, &refusal)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s cannot be read: %s", name,
                refusal.empty() ? SDL_GetError() : refusal.c_str());
    // A race goes on silent without it; the file is still refused, so that
    // the player learns of it once the race is over. A file the read path
    // or the decoder refused was noted with their reason (past the race's
    // budget, say), which is the one the player reads.
    if (refusal.empty()) NoteRefusedEntry(path, "it is not a sound the game can read");
    return 1;
  }
  if (spec.format != SDL_AUDIO_U8 && spec.format != SDL_AUDIO_S16LE) {
    const SDL_AudioSpec to{SDL_AUDIO_S16LE, spec.channels, spec.freq};
    Uint8* converted = nullptr;
    int convertedLength = 0;
    // SDL takes the length as an int, so a larger one is refused before the cast could turn it
    // negative.
    const bool ok = length <= 0x7FFFFFFFu &&
                    SDL_ConvertAudioSamples(&spec, bytes, static_cast<int>(length), &to, &converted, &convertedLength);
    SDL_free(bytes);
    if (!ok) {
      SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s cannot be played: %s", name, SDL_GetError());
      NoteRefusedEntry(path, "its samples cannot be converted for playing");
      return 1;
    }
    // From here bytes names the converted samples, so the frees below release the right block.
    bytes = converted;
    length = static_cast<std::uint32_t>(convertedLength);
    spec = to;
  }
  // A buffer plays from 100 to 100000 samples a second; a file at another
  // rate would never sound as it should.
  if (!ear::EarPlaysRate(spec.freq)) {
    SDL_free(bytes);
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s cannot be played: its rate is %d samples a second.", name, spec.freq);
    NoteRefusedEntry(path, "its rate is " + std::to_string(spec.freq) +
                              " samples a second, outside 100 to 100000");
    return 1;
  }
  const auto bits = static_cast<std::uint16_t>(SDL_AUDIO_BITSIZE(spec.format));
  format->formatTag = 1;
  format->channels = static_cast<std::uint16_t>(spec.channels);
  format->samplesPerSecond = static_cast<std::uint32_t>(spec.freq);
  format->bitsPerSample = bits;
  // For 16-bit stereo at 22050 samples a second this is 16 * 2 / 8 = 4 bytes, and the next line
  // gives 22050 * 4 = 88200 bytes a second.
  format->blockAlign = static_cast<std::uint16_t>(bits * spec.channels / 8);
  format->averageBytesPerSecond = format->samplesPerSecond * format->blockAlign;
  format->extraSize = 0;
  data->assign(bytes, bytes + length);
  SDL_free(bytes);
  return 0;
}

const EngineSoundBackend& EarEngineSoundBackend() { return kBackend; }

}  // namespace brackwind
