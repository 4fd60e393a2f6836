#pragma once
// The sound-effect set: which recordings the game's sound effects use. The
// PC game's WAV files, or the cartridge's sounds that the import converted
// under "n64/base/sounds" in the asset pack (with the PC sound as the
// fallback), brought to the PC sound's format and average loudness. Also
// loads the menu and intro samples for the N64 mixer. Published as the SDL
// global property "brackwind.sound-effects".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "sdl/pack_file.h"

namespace brackwind {

inline constexpr const char* kSoundEffectsProperty = "brackwind.sound-effects";
// Half the N64 mixer's rate: one byte per effects step.
inline constexpr int kMixerSampleRate = 10999;
// The longest menu sound taken, in seconds: ten minutes at the mixer's rate
// are under 7 MB, where an unbounded one at the lowest playable rate would
// grow a hundredfold as it is converted.
inline constexpr std::size_t kMenuSoundLongestSeconds = 600;

struct LoadedSound {
  SDL_AudioFormat format = SDL_AUDIO_UNKNOWN;
  int channels = 0;
  int rate = 0;
  std::vector<std::uint8_t> bytes;
};

struct SoundEffectSet {
  PackEntry directory;  // the pass's asset tree
  std::int32_t useN64 = 0;
  std::uint8_t effectsEnabled = 1;
  std::map<std::string, LoadedSound> cache;
};

struct SoundEffectSetDeleter {
  void operator()(SoundEffectSet* set) const;
};
using SoundEffectSetOwner = std::unique_ptr<SoundEffectSet, SoundEffectSetDeleter>;

SoundEffectSetOwner CreateSoundEffectSet(const PackEntry& directory, bool useN64, bool effectsEnabled);
void DestroySoundEffectSet(SoundEffectSetOwner owner);
SoundEffectSet* GetSoundEffectSet();

// The cartridge sound for a race-engine sound number, or null (20 to 23 and
// 25 on have none).
const char* N64SoundName(int number);

// A race sound: `file` is the PC sound's file, `number` the engine's sound
// number. The data is an SDL_malloc copy that the caller frees with
// SDL_free. `refusal`, when given, receives the reason the PC sound's file
// was noted with when it was refused (empty when it was not).
bool FindSoundEffect(const PackEntry& file, int number, SDL_AudioSpec* format, std::uint8_t** data,
                     std::uint32_t* length, std::string* refusal = nullptr);
// A WAV file as unsigned 8-bit mono at 10999 Hz for the mixer's effect
// channels. A file at a rate that no mix buffer plays (`ear::EarPlaysRate`)
// is refused before it is resampled, with the sentence in `*refusal` when
// given; so is a file the read path or the decoder refused, with their
// reason (left empty when the file is not there).
bool LoadMixerSound(const PackEntry& entry, SDL_AudioSpec* format, std::uint8_t** data, std::uint32_t* length);
bool LoadMixerSound(const PackEntry& entry, SDL_AudioSpec* format, std::uint8_t** data, std::uint32_t* length,
                    std::string* refusal);
// One WAV file; when the name is not found as given it is looked for without
// regard to case in its directory. A file that is there but refused is
// noted; `refusal`, when given, receives the reason it was noted with
// (empty when nothing was found).
std::optional<LoadedSound> LoadSoundFile(const PackEntry& entry, std::string* refusal = nullptr);
// Converts the N64 sound to the target format with the PC sound's average
// (RMS) loudness, its peak held to 0.98 of full scale.
bool MatchLoudness(LoadedSound& n64, const LoadedSound& pc, const SDL_AudioSpec& target);

}  // namespace brackwind
