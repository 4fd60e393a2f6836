/*
 * Turns a WAV sound into signed bytes with a silent tail and starts it on a mixer effect channel.
 * Loading yields one self-contained buffer, or nothing after logging and noting the refusal.
 * Playing looks up the mixer, takes its lock and hands that buffer to a free channel.
 */
#include "audio/menu_sample.h"

#include <SDL3/SDL.h>

#include <string>

#include "audio/n64_mixer.h"
#include "audio/sound_effects.h"
#include "audio/xm_player.h"
#include "sdl/refused_files.h"

namespace brackwind {

namespace {
constexpr std::size_t kPadding = 256;
}  // namespace

std::optional<MenuSample> LoadMenuSample(const PackEntry& entry) {
  const std::string name = entry.Name();
  SDL_AudioSpec spec{};
  std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  std::string outside;
  if (!LoadMixerSound(entry, &spec, &data, &length, &outside) || spec.format != SDL_AUDIO_U8) {
    SDL_free(data);
    if (outside.empty()) {
      SDL_LogError(SDL_LOG_CATEGORY_AUDIO, "Cannot read %s.", name.c_str());
    } else {
      SDL_LogError(SDL_LOG_CATEGORY_AUDIO, "Cannot read %s: %s.", name.c_str(), outside.c_str());
    }
    NoteRefusedEntry(entry, outside.empty() ? std::string("it is not a readable 8-bit WAV sound") : outside);
    return std::nullopt;
  }
  MenuSample sample;
  sample.bytes.assign(static_cast<std::size_t>(length) + kPadding, 0);
  // Moves samples centred on 128 to samples centred on 0: 0 becomes -128, 128 becomes 0 and 255
  // becomes 127.
  for (std::uint32_t i = 0; i < length; ++i) sample.bytes[i] = static_cast<std::int8_t>(static_cast<int>(data[i]) - 128);
  SDL_free(data);
  return sample;
}

std::uint16_t MenuSample::Play(std::uint32_t volumes) const {
  N64MixerContext* context = GetN64MixerContext();
  if (context == nullptr || bytes.size() <= kPadding) return kNoMenuChannel;
  // Held until the return, so the channel found free is still free when it is started and its
  // volume and step are set.
  N64MixerLock lock(context);
  if (context->state.sfxVolume == 0 || volumes == 0) return kNoMenuChannel;
  const std::int16_t channel = FindFreeSoundChannel(*context);
  if (channel < 0) return kNoMenuChannel;
  // The length leaves out the padding, which is there for reads past the end and is not part of
  // the sound.
  StartSoundChannel(*context, channel, bytes.data(), static_cast<std::uint32_t>(bytes.size() - kPadding), 0);
  EffectChannel& ch = context->effects[static_cast<std::size_t>(channel)];
  ch.baseVolume = volumes;
  ch.step = kStepOne;
  return static_cast<std::uint16_t>(channel);
}

}  // namespace brackwind
