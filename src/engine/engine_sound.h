#pragma once
// The race engine's sound layer: the race's samples in a table of slots
// (engine sounds of every car in the race and the shared effects), 15 voices
// that play them, a two-level balance turned into volume and pan, and the
// requests the vehicle code writes once a step. The samples are the sound
// engine's mix buffers; the engine reaches them through a backend that the
// layer above installs, so that it never depends on the audio library.
#include <cstdint>
#include <string>
#include <vector>

namespace brackwind {

// The wave format of a loaded sound (the layout of a RIFF "fmt " record).
struct EngineSoundFormat {
  std::uint16_t formatTag = 1;
  std::uint16_t channels = 1;
  std::uint32_t samplesPerSecond = 22050;
  std::uint32_t averageBytesPerSecond = 44100;
  std::uint16_t blockAlign = 2;
  std::uint16_t bitsPerSample = 16;
  std::uint16_t extraSize = 0;
};

// What the sound layer needs of the sound engine, the asset packs and the
// mixer. Every member must be set before the backend is installed.
struct EngineSoundBackend {
  void* (*createBuffer)(const EngineSoundFormat& format, std::uint32_t size);
  void (*write)(void* buffer, std::int32_t position, const void* bytes, std::int32_t length);
  void (*play)(void* buffer, bool loop);
  void (*stop)(void* buffer);
  bool (*isPlaying)(void* buffer);
  void (*setFrequency)(void* buffer, std::uint32_t rate);
  void (*setPan)(void* buffer, std::int32_t pan);
  void (*setVolume)(void* buffer, std::int32_t volume);
  bool (*setPosition)(void* buffer, std::uint32_t bytePosition);
  void (*release)(void* buffer);
  bool (*startEar)();
  bool (*earStarted)();
  void (*stopEar)();
  // Reads a sound of the asset packs ("sfx/..."); `hint` is the effect row.
  bool (*readEngineSound)(const char* path, int hint, std::vector<std::uint8_t>* data, EngineSoundFormat* format);
  std::uint8_t (*effectsVolumeByte)();
  void (*setEffectsVolumeByte)(std::uint8_t value);
  void (*setMusicVolume)(std::uint8_t value);
};

// Installs the backend (null removes it; the layer then stays silent).
void SetEngineSoundBackend(const EngineSoundBackend* backend);

inline constexpr int kSoundRows = 26;
inline constexpr int kSoundColumns = 15;
inline constexpr int kVoices = 15;

struct EngineSample {
  void* buffer = nullptr;
  std::vector<std::uint8_t> data;
  EngineSoundFormat format;
  std::int32_t frequency = 0;
  std::int32_t pan = 400;     // 0..800, 400 the centre
  std::int32_t volume = 400;  // 0..400
  bool looping = false;
  bool playing = false;
  std::string path;
  std::size_t baseNameOffset = 0;
};

// What the vehicle code asks of a voice each step.
struct VoiceRequest {
  std::int32_t row = 0;
  std::uint64_t pitch = 0;    // 32.32 ratio of the playback rate to the voice's base rate
  std::uint32_t balance = 0;  // left level << 16 | right level, each 0..32
};

struct Voice {
  EngineSample* sample = nullptr;
  std::int32_t baseFrequency = 0;
  VoiceRequest applied;
};

extern VoiceRequest voiceRequests[kVoices];
extern Voice voices[kVoices];
// While not 0, engine voices play the cars' alternate engine sounds.
extern std::int32_t alternateEngineSound;

// The mixer's effect volume byte of each effects level 0..9.
inline constexpr std::uint8_t kEffectsVolumeBytes[10] = {0, 85, 120, 147, 170, 190, 208, 225, 240, 255};

bool StartSound();
void ShutdownSound();
void SetSoundLevels();
bool LoadSoundSet(int kind);
bool LoadCarSounds(int vehicle);
void SetCarSound(int vehicle, int carNumber);
void ClearCarSounds();
// The ambient voice (3) has no car of its own: the aeroplane of a track that
// has one is heard through this car's engine sounds, loaded into the voice's
// column with the race set.
void SetAmbientEngineSound(int carNumber);
void FreeSounds();
void StartVoice(int voice, int row, bool looping, std::uint32_t balance);
void StartVoiceCentred(int voice, int row, bool looping);
void StartVoiceSilent(int voice, int row, bool looping);
bool PlaySlot(int row, int column, std::uint32_t balance, bool looping);
bool PlaySlotLooping(int row, int vehicle, std::uint32_t balance);
bool PlaySlotOnce(int row, std::uint32_t balance);
void SetSlotFrequency(int row, int vehicle, float frequency);
void SetSlotBalance(int row, int vehicle, std::uint32_t balance);
void StopVoice(int voice);
void StopSlot(int row, int vehicle);
void SilenceVoices();
// The end of a race: every sample still playing stops (a horn loop or a
// one-shot effect plays outside the voices) and the 15 voices and their
// requests are cleared, so that a replay or the next race starts quiet.
void ResetVoices();
void UpdateVoices();

// The sample in a slot (none when empty or out of the table).
EngineSample* SlotSample(int row, int column);
// The base frequency of a row.
std::int32_t RowBaseFrequency(int row);
// Volume (0..400) and pan (0..800) of a balance word.
void BalanceLevels(std::uint32_t balance, std::int32_t* volume, std::int32_t* pan);
// Whether the layer runs (started and the sound engine up).
bool SoundLayerRunning();

}  // namespace brackwind
