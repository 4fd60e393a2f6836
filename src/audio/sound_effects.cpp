/*
 * Loads wave files from packs, converts them with SDL and hands out copies that belong to the
 * caller. FindSoundEffect serves numbered game sounds: with N64 sounds in use it swaps in a
 * replacement matched in loudness to the PC sound and caches the result in the registered
 * SoundEffectSet. LoadMixerSound serves menu sounds, checks their rate and length and brings them
 * to 8-bit mono. Both read through LoadSoundFile, and both give silence of the right length when
 * effects are disabled, so callers still get a valid sound.
 */
#include "audio/sound_effects.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "audio/ear_mix_buffer.h"
#include "sdl/pack_file.h"
#include "sdl/refused_files.h"
#include "sdl/text.h"

namespace brackwind {

namespace {

// Indexed by sound number. Several numbers share a file, such as 0 and 24, and the null entries 20
// to 23 make FindSoundEffect return silence.
constexpr const char* kN64Names[25] = {
    "engine",         "vehicle-impact", "impact",         "landing",        "skid-surface-2",
    "skid-surface-1", "6",              "skid-surface-0", "roll-surface-1", "roll-surface-2",
    "roll-surface-0", "roll-snow",      "slow-surface",   "beep",           "go",
    "waterfall",      "vehicle-impact", "vehicle-impact", "impact",         "impact",
    nullptr,          nullptr,          nullptr,          nullptr,          "engine"};

// Unsigned 8-bit audio rests at 128; in the signed and float formats zero bytes are silence. The
// length stays the same.
void FillSilence(LoadedSound& sound) {
  std::fill(sound.bytes.begin(), sound.bytes.end(), sound.format == SDL_AUDIO_U8 ? std::uint8_t{128} : std::uint8_t{0});
}

SDL_AudioSpec SpecOf(const LoadedSound& sound) { return SDL_AudioSpec{sound.format, sound.channels, sound.rate}; }

// Converts the bytes in place; refuses buffers too large for SDL's int sizes.
bool Convert(LoadedSound& sound, const SDL_AudioSpec& to) {
  if (sound.bytes.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const SDL_AudioSpec from = SpecOf(sound);
  Uint8* out = nullptr;
  int outLength = 0;
  // On failure the sound keeps its old bytes and format, as nothing is stored before SDL has
  // succeeded.
  if (!SDL_ConvertAudioSamples(&from, sound.bytes.data(), static_cast<int>(sound.bytes.size()), &to, &out, &outLength)) {
    return false;
  }
  sound.bytes.assign(out, out + outLength);
  SDL_free(out);
  // The description must change along with the bytes, because SpecOf passes it to SDL as the
  // source format of the next conversion.
  sound.format = to.format;
  sound.channels = to.channels;
  sound.rate = to.freq;
  return true;
}

// The copy comes from SDL_malloc, so the caller releases it with SDL_free. Outputs are written
// only once the allocation has succeeded; format may be null, while data and length may not.
bool HandOut(const LoadedSound& sound, SDL_AudioSpec* format, std::uint8_t** data, std::uint32_t* length) {
  if (sound.bytes.size() > UINT32_MAX) return false;
  // At least one byte is requested, so an empty sound still yields a pointer that can be told from
  // failure, with length 0.
  auto* copy = static_cast<std::uint8_t*>(SDL_malloc(std::max<std::size_t>(sound.bytes.size(), 1)));
  if (copy == nullptr) return false;
  if (!sound.bytes.empty()) std::memcpy(copy, sound.bytes.data(), sound.bytes.size());
  if (format != nullptr) *format = SpecOf(sound);
  *data = copy;
  *length = static_cast<std::uint32_t>(sound.bytes.size());
  return true;
}

// Reads a little-endian 32-bit number; the caller makes sure that four bytes exist at the
// position. The bytes 24 08 00 00 in hex give 0x824, or 2084.
std::uint32_t RiffWord(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void PutRiffWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Chunks of a wave file that claim more bytes than the file holds are cut to
// what it holds: the decoder would otherwise set aside what they claim (up
// to 4 GiB for a damaged length). The decoder also takes a file that lacks
// the RIFF header and begins with the form type, its chunks right after it.
// True when a chunk was cut.
bool CutRiffChunksToTheFile(std::vector<std::uint8_t>& bytes) {
  bool cut = false;
  std::size_t at = 0;
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0) {
    // The RIFF length leaves out the 8 bytes of tag and length before it, so a file of 1000 bytes
    // may claim 992 at most.
    if (RiffWord(bytes, 4) > bytes.size() - 8) {
      PutRiffWord(bytes, 4, bytes.size() - 8);
      cut = true;
    }
    // Skips the tag, the length and the form type to reach the first chunk.
    at = 12;
  } else if (bytes.size() >= 4 && std::memcmp(bytes.data(), "WAVE", 4) == 0) {
    at = 4;
  } else {
    return false;
  }
  while (at + 8 <= bytes.size()) {
    // The loop condition guarantees a whole 8-byte chunk header, so this cannot underflow. In a
    // 100-byte file, a chunk at 36 has room for 56 bytes, and a claim of 4000 is rewritten to 56.
    const std::uint64_t room = bytes.size() - at - 8;
    std::uint64_t length = RiffWord(bytes, at + 4);
    if (length > room) {
      length = room;
      PutRiffWord(bytes, at + 4, length);
      cut = true;
    }
    // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14. The position grows
    // by at least 8 each time, so the loop ends even when the lengths are zero.
    at += 8 + static_cast<std::size_t>(length) + static_cast<std::size_t>(length & 1);
  }
  return cut;
}

// `refusal`, when given, receives the reason the file was noted with (the
// read path's or the decoder's, in the player's words).
std::optional<LoadedSound> LoadWav(const PackEntry& entry, std::string* refusal) {
  auto file = ReadPackFile(entry, PackFileKind::kSound);
  if (!file) {
    // A missing file is not noted as refused, since LoadSoundFile may still find it under another
    // case.
    if (file.error().fault != PackReadFault::kMissing) NoteRefusedFile(file.error().file, file.error().reason);
    if (refusal != nullptr && file.error().fault != PackReadFault::kMissing) *refusal = file.error().reason;
    return std::nullopt;
  }
  // A sound cut short is played as far as it goes, and noted, so that its
  // pack's way is taken (a mod left out, an import made again); one the
  // decoder cannot take is noted in the player's words, not the decoder's.
  if (CutRiffChunksToTheFile(*file)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s is damaged: its chunks claim more than the file holds.",
                entry.Name().c_str());
    NoteRefusedEntry(entry, "it ends before the sound it announces");
  }
  SDL_AudioSpec spec{};
  Uint8* buffer = nullptr;
  Uint32 length = 0;
  // SDL reads straight from the file's bytes without copying them, so they must stay alive during
  // the call. The true argument makes SDL close the stream on success and on failure.
  if (!SDL_LoadWAV_IO(SDL_IOFromConstMem(file->data(), file->size()), true, &spec, &buffer, &length)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s is not a sound the game plays: %s", entry.Name().c_str(),
                SDL_GetError());
    NoteRefusedEntry(entry, "it is not a sound the game plays");
    if (refusal != nullptr) *refusal = "it is not a sound the game plays";
    return std::nullopt;
  }
  LoadedSound sound{spec.format, spec.channels, spec.freq, std::vector<std::uint8_t>(buffer, buffer + length)};
  SDL_free(buffer);
  return sound;
}

}  // namespace

void SoundEffectSetDeleter::operator()(SoundEffectSet* set) const {
  if (set == nullptr) return;
  SDL_PropertiesID globals = SDL_GetGlobalProperties();
  // Another set may have been registered since; its property must survive the deletion of this
  // one.
  if (SDL_GetPointerProperty(globals, kSoundEffectsProperty, nullptr) == set) SDL_ClearProperty(globals, kSoundEffectsProperty);
  delete set;
}

// Registers the new set as the one GetSoundEffectSet returns, in place of an earlier one. The
// returned owner must be kept, since the property holds a bare pointer.
SoundEffectSetOwner CreateSoundEffectSet(const PackEntry& directory, bool useN64, bool effectsEnabled) {
  SoundEffectSetOwner set(new SoundEffectSet());
  set->directory = directory;
  set->useN64 = useN64 ? 1 : 0;
  set->effectsEnabled = effectsEnabled ? 1 : 0;
  SDL_SetPointerProperty(SDL_GetGlobalProperties(), kSoundEffectsProperty, set.get());
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using %s sound effects.", useN64 ? "N64" : "PC");
  return set;
}

void DestroySoundEffectSet(SoundEffectSetOwner owner) { owner.reset(); }

SoundEffectSet* GetSoundEffectSet() {
  return static_cast<SoundEffectSet*>(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kSoundEffectsProperty, nullptr));
}

// Null means either a number outside 0 to 24 or one without an N64 sound; the caller cannot tell
// them apart.
const char* N64SoundName(int number) { return number >= 0 && number < 25 ? kN64Names[number] : nullptr; }

std::optional<LoadedSound> LoadSoundFile(const PackEntry& entry, std::string* refusal) {
  if (refusal != nullptr) refusal->clear();
  if (auto sound = LoadWav(entry, refusal)) return sound;
  // A name the engine gives in another case than the pack's file: the
  // first name of its folder that matches without regard to case.
  if (entry.Exists()) return std::nullopt;
  const std::string name = LowerAscii(entry.FileName());
  if (name.empty()) return std::nullopt;
  for (const std::string& other : entry.Folder().List()) {
    // The first match settles it: if that file fails to load, no further name is tried.
    if (LowerAscii(other) == name) return LoadWav(entry.Sibling(other), refusal);
  }
  return std::nullopt;
}

// Scales the N64 sound to the average loudness (RMS) of the PC sound, then converts it to the
// target format. Both are first brought to float at the target's channels and rate, so that their
// samples compare directly. When it returns false, n64 may already have been converted to float,
// so the caller should drop it.
bool MatchLoudness(LoadedSound& n64, const LoadedSound& pc, const SDL_AudioSpec& target) {
  const SDL_AudioSpec asFloat{SDL_AUDIO_F32LE, target.channels, target.freq};
  LoadedSound reference = pc;
  if (!Convert(n64, asFloat) || !Convert(reference, asFloat)) return false;
  auto floats = [](const LoadedSound& s) {
    std::vector<float> v(s.bytes.size() / sizeof(float));
    if (!v.empty()) std::memcpy(v.data(), s.bytes.data(), v.size() * sizeof(float));
    return v;
  };
  std::vector<float> n64Values = floats(n64);
  const std::vector<float> pcValues = floats(reference);
  double sumN64 = 0, peak = 0, sumPc = 0;
  for (float v : n64Values) {
    sumN64 += double{v} * v;
    peak = std::max(peak, std::fabs(double{v}));
  }
  for (float v : pcValues) sumPc += double{v} * v;
  const double rmsN64 = n64Values.empty() ? 0.0 : std::sqrt(sumN64 / static_cast<double>(n64Values.size()));
  const double rmsPc = pcValues.empty() ? 0.0 : std::sqrt(sumPc / static_cast<double>(pcValues.size()));
  // The peak limit wins over the match to avoid clipping: RMS 0.1 against 0.3 asks for 3, but a
  // peak of 0.5 allows 0.98 / 0.5 = 1.96. A silent or empty N64 sound gets gain 0, which also
  // avoids dividing by zero.
  const double gain = rmsN64 > 0 && peak > 0 ? std::min(0.98 / peak, rmsPc / rmsN64) : 0.0;
  const auto g = static_cast<float>(gain);
  for (float& v : n64Values) v *= g;
  if (!n64Values.empty()) std::memcpy(n64.bytes.data(), n64Values.data(), n64Values.size() * sizeof(float));
  return Convert(n64, target);
}

// Without a set, with PC sounds chosen, or for numbers from 25 up, the file is loaded afresh and
// not cached. Otherwise the result is built once per file and number. A negative number takes that
// second path and ends up silent, because N64SoundName has no name for it.
bool FindSoundEffect(const PackEntry& file, int number, SDL_AudioSpec* format, std::uint8_t** data,
                     std::uint32_t* length, std::string* refusal) {
  if (refusal != nullptr) refusal->clear();
  if (data == nullptr || length == nullptr) return false;
  const std::string shown = file.Name();
  const char* name = shown.c_str();
  SoundEffectSet* set = GetSoundEffectSet();
  if (set == nullptr || !set->useN64 || number >= 25) {
    auto sound = LoadSoundFile(file, refusal);
    if (!sound) return false;
    if (set != nullptr && !set->effectsEnabled) FillSilence(*sound);
    return HandOut(*sound, format, data, length);
  }
  // The number is part of the key because the same file asked for under two numbers can get two
  // different replacements.
  const std::string key = fmt::format("{}#{}", file.Place(), number);
  if (auto cached = set->cache.find(key); cached != set->cache.end()) return HandOut(cached->second, format, data, length);

  // The PC sound is needed even when an N64 one replaces it: it sets the channels, rate and
  // loudness, and it is the fallback. If it cannot be loaded, the request fails.
  auto pc = LoadSoundFile(file, refusal);
  if (!pc) return false;
  LoadedSound result = *pc;
  if (const char* n64Name = N64SoundName(number)) {
    const PackEntry n64Path = set->directory / ("n64/base/sounds/" + std::string(n64Name) + ".wav");
    // No refusal is passed, because a missing or bad replacement falls back to the PC sound and
    // does not fail the request.
    auto n64 = LoadSoundFile(n64Path);
    const SDL_AudioSpec target{SDL_AUDIO_S16LE, pc->channels, pc->rate};
    if (n64 && MatchLoudness(*n64, *pc, target)) {
      result = std::move(*n64);
    } else {
      const std::string path = n64Path.Name();
      SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Missing %s; using PC sound %s.", path.c_str(), name);
    }
  } else {
    FillSilence(result);  // sounds the cartridge never plays stay silent
  }
  // Applied before storing, so a cached sound keeps the effectsEnabled setting of its first
  // request.
  if (!set->effectsEnabled) FillSilence(result);
  const LoadedSound& stored = set->cache.insert_or_assign(key, std::move(result)).first->second;
  // Hands out a copy, so the caller can change or free its bytes without touching the cache.
  return HandOut(stored, format, data, length);
}

bool LoadMixerSound(const PackEntry& entry, SDL_AudioSpec* format, std::uint8_t** data, std::uint32_t* length) {
  return LoadMixerSound(entry, format, data, length, nullptr);
}

bool LoadMixerSound(const PackEntry& entry, SDL_AudioSpec* format, std::uint8_t** data, std::uint32_t* length,
                    std::string* refusal) {
  if (refusal != nullptr) refusal->clear();
  if (data == nullptr || length == nullptr) return false;
  auto sound = LoadSoundFile(entry, refusal);
  if (!sound) return false;
  // Checked before the length, which uses the rate as its measure of a second.
  if (!ear::EarPlaysRate(sound->rate)) {
    const std::string outside = fmt::format("its rate is {} samples a second, outside {} to {}", sound->rate,
                                            ear::kEarLowestRate, ear::kEarHighestRate);
    // The reason also goes to SDL's error text, so a caller that passes no refusal can read it
    // with SDL_GetError.
    SDL_SetError("%s", outside.c_str());
    if (refusal != nullptr) *refusal = outside;
    return false;
  }
  // A playable rate can still ask for more than a menu sound is ever heard
  // for: at the lowest rate each stored frame becomes over a hundred at the
  // mixer's, so a long sound is refused before it is converted.
  const std::size_t frameBytes = static_cast<std::size_t>(SDL_AUDIO_BYTESIZE(sound->format)) *
                                 static_cast<std::size_t>(std::max(sound->channels, 1));
  // A frame holds one sample per channel: 176400 bytes of 16-bit stereo are 44100 frames, one
  // second at 44100. The zero check guards the division.
  const std::size_t frames = frameBytes == 0 ? 0 : sound->bytes.size() / frameBytes;
  if (frames > static_cast<std::size_t>(sound->rate) * kMenuSoundLongestSeconds) {
    const std::string outside = fmt::format("it lasts {} seconds, longer than the {} a menu sound may",
                                            frames / static_cast<std::size_t>(sound->rate), kMenuSoundLongestSeconds);
    SDL_SetError("%s", outside.c_str());
    if (refusal != nullptr) *refusal = outside;
    return false;
  }
  const SDL_AudioSpec mixer{SDL_AUDIO_U8, 1, kMixerSampleRate};
  // A sound already in the mixer's format skips the conversion. A failed conversion adds no
  // refusal text of its own.
  if (!(sound->format == SDL_AUDIO_U8 && sound->channels == 1 && sound->rate == kMixerSampleRate) && !Convert(*sound, mixer)) {
    return false;
  }
  if (SoundEffectSet* set = GetSoundEffectSet(); set != nullptr && !set->effectsEnabled) FillSilence(*sound);
  return HandOut(*sound, format, data, length);
}

}  // namespace brackwind
