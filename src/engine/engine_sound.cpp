/*
 * Plays the race's samples through an installed backend. LoadSample creates the buffers, the slot
 * table points to them by row and column, and a voice plays the sample in the column with its own
 * number. Callers name the cars with SetCarSound, load the set, start voices, then write to
 * voiceRequests; UpdateVoices compares each request with what was last applied and passes on only
 * the differences. StartSound and ShutdownSound are counted, and only the last shutdown frees the
 * samples.
 */
#include "engine/engine_sound.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "engine/race_globals.h"

namespace brackwind {

VoiceRequest voiceRequests[kVoices];
Voice voices[kVoices];
std::int32_t alternateEngineSound = 0;

namespace {

constexpr const char* kCarCodes[16] = {"ce", "es", "ns", "rs", "sp", "ps", "m3", "ip",
                                       "ld", "hm", "mt", "cu", "bb", "pj", "tr", "mn"};
constexpr const char* kEffects[24] = {nullptr,         "hit-another-car1.wav", "big-impact1.wav", "bottom-out.wav",
                                      "s_dirtz.wav",   "s_dirt.wav",           "s_snow.wav",      "s_tarmc.wav",
                                      "rn_dirt.wav",   "rn_dirt.wav",          "rn_tarm.wav",     "rn_snow.wav",
                                      "rn_watr.wav",   "beep.wav",             "beep2.wav",       "water.wav",
                                      "hit-another-car2.wav", "hit-another-car3.wav", "big-impact2.wav",
                                      "big-impact3.wav", "taunt1.wav", "taunt2.wav", "taunt3.wav", "taunt4.wav"};
constexpr std::int32_t kMusicBytes[10] = {0, 5, 11, 16, 21, 27, 32, 37, 43, 48};

const EngineSoundBackend* backend = nullptr;
std::int32_t startCount = 0;
std::int32_t rowCount = 0;
// Borrowed pointers into samples, null where nothing is loaded. Vehicle v uses column 2 * v; the
// shared effects sit in columns 1 and 3, which no vehicle number maps to.
EngineSample* slots[kSoundRows][kSoundColumns] = {};
// Car number plus one, so that 0 can mean that the column has no car.
std::int32_t carSounds[kSoundColumns] = {};
// Owns every loaded sample. Each is allocated separately, so the raw pointers in slots and voices
// stay valid while the vector grows.
std::vector<std::unique_ptr<EngineSample>> samples;  // in loading order

bool Running() { return startCount > 0 && backend != nullptr && backend->earStarted(); }

bool ValidRow(int row) { return row >= 0 && row < kSoundRows; }
bool ValidColumn(int column) { return column >= 0 && column < kSoundColumns; }

// Scales the sample's 0..400 levels to the backend's range. With the effects byte at 255, volume
// 400 gives 0 and volume 200 gives -2000; an effects byte of 0 forces -10000 instead of the -4000
// the formula would give. Pan 400 becomes 0, and the ends become -4000 and 4000.
void ApplyLevels(EngineSample& s) {
  const std::int32_t effects = backend->effectsVolumeByte();
  const std::int32_t volume = effects == 0 ? -10000 : (effects * s.volume / 255) * 10 - 4000;
  backend->setVolume(s.buffer, volume);
  backend->setPan(s.buffer, s.pan * 10 - 4000);
}

void ApplyBalance(EngineSample* s, std::uint32_t balance) {
  if (s == nullptr) return;
  BalanceLevels(balance, &s->volume, &s->pan);
  ApplyLevels(*s);
}

void StopSample(EngineSample* s) {
  if (s == nullptr || !s->playing) return;
  backend->stop(s->buffer);
  s->playing = false;
}

// Buffers are stopped and released while their samples still exist; the table and the voices are
// then cleared because their pointers would dangle.
void ReleaseAll() {
  for (auto& s : samples) {
    StopSample(s.get());
    if (s->buffer != nullptr) backend->release(s->buffer);
  }
  samples.clear();
  for (auto& row : slots) std::fill(std::begin(row), std::end(row), nullptr);
  for (Voice& v : voices) v = Voice{};
  for (VoiceRequest& r : voiceRequests) r = VoiceRequest{};
}

EngineSample* LoadSample(const std::string& path, int hint) {
  auto s = std::make_unique<EngineSample>();
  s->path = path;
  const std::size_t slash = path.find_last_of('/');
  s->baseNameOffset = slash == std::string::npos ? 0 : slash + 1;
  // An empty sound is refused, and so is one whose size would not fit the signed 32-bit length
  // that write takes. Nothing has been added to samples yet, so a failure leaves no trace there.
  if (!backend->readEngineSound(path.c_str(), hint, &s->data, &s->format) || s->data.empty() ||
      s->data.size() > 0x7FFFFFFFu) {
    return nullptr;
  }
  s->buffer = backend->createBuffer(s->format, static_cast<std::uint32_t>(s->data.size()));
  if (s->buffer == nullptr) return nullptr;
  backend->write(s->buffer, 0, s->data.data(), static_cast<std::int32_t>(s->data.size()));
  backend->setVolume(s->buffer, 0);
  backend->setPan(s->buffer, 0);
  s->frequency = static_cast<std::int32_t>(s->format.samplesPerSecond);
  s->pan = 400;
  s->volume = 400;
  ApplyLevels(*s);
  samples.push_back(std::move(s));
  return samples.back().get();
}

// Assigns a row to a voice: its base frequency, and the row's sample in the
// voice's column as its current sample.
void AssignRow(int voice, int row) {
  Voice& v = voices[voice];
  v.baseFrequency = RowBaseFrequency(row);
  // The old sample is stopped before the voice lets go of it; afterwards StopVoice could no longer
  // reach it.
  StopSample(v.sample);
  v.sample = SlotSample(row, voice);
}

bool PlaySample(EngineSample* s, bool looping) {
  if (s == nullptr) return false;
  // The flag alone is not enough: a one-shot that ran to its end still has it set, so the backend
  // is asked too. A sample that is still sounding is only rewound, and the looping argument then
  // has no effect.
  if (s->playing && backend->isPlaying(s->buffer)) {
    backend->setPosition(s->buffer, 0);
  } else {
    backend->play(s->buffer, looping);
    s->playing = true;
  }
  return true;
}

// A 32.32 fixed-point ratio: 22050 over a base of 11025 gives 2 << 32. A base of 0, as for a row
// outside the table, gives 0 instead of a division by zero.
std::uint64_t RatioOf(std::int32_t frequency, std::int32_t base) {
  if (base <= 0 || frequency <= 0) return 0;
  return (static_cast<std::uint64_t>(frequency) << 32) / static_cast<std::uint64_t>(base);
}

bool PlayVoice(int voice, int row, bool looping) {
  EngineSample* s = SlotSample(row, voice);
  if (!PlaySample(s, looping)) return false;
  Voice& v = voices[voice];
  v.sample = s;
  const std::uint64_t ratio = RatioOf(s->frequency, v.baseFrequency);
  // Request and applied pitch are set alike, so that the next UpdateVoices sees no change until
  // the vehicle code writes a new pitch.
  voiceRequests[voice].pitch = ratio;
  v.applied.pitch = ratio;
  return true;
}

void ApplyPitch(int voice, std::uint64_t ratio) {
  Voice& v = voices[voice];
  if (v.sample != nullptr) {
    // A 64-bit ratio times a 32-bit base can need 96 bits, hence the wide product. A ratio of 1.5
    // on base 22050 gives 33075; results too large for the signed frequency field are capped.
    const unsigned __int128 f = static_cast<unsigned __int128>(ratio) * static_cast<std::uint32_t>(std::max(v.baseFrequency, 0));
    const std::uint64_t hz = static_cast<std::uint64_t>(f >> 32);
    v.sample->frequency = static_cast<std::int32_t>(std::min<std::uint64_t>(hz, 0x7FFFFFFF));
    backend->setFrequency(v.sample->buffer, static_cast<std::uint32_t>(v.sample->frequency));
  }
  v.applied.pitch = ratio;
}

void ApplyVoiceBalance(int voice, std::uint32_t balance) {
  ApplyBalance(voices[voice].sample, balance);
  voices[voice].applied.balance = balance;
}

void RestartOnRow(int voice, int row) {
  AssignRow(voice, row);
  if (voices[voice].sample != nullptr) voices[voice].sample->looping = true;
  // Copied first because PlayVoice overwrites the requested pitch with the new sample's own ratio.
  // The copy lets the engine note carry on at the pitch and balance it had before the switch.
  const VoiceRequest request = voiceRequests[voice];
  if (!PlayVoice(voice, row, true)) return;
  if (request.pitch != 0) ApplyPitch(voice, request.pitch);
  voiceRequests[voice].pitch = request.pitch;
  ApplyVoiceBalance(voice, request.balance);
}

}  // namespace

void SetEngineSoundBackend(const EngineSoundBackend* b) { backend = b; }

bool SoundLayerRunning() { return Running(); }

std::int32_t RowBaseFrequency(int row) {
  if (row == 0 || row == 25) return 11025;
  if (row == 24 || (row >= 1 && row <= 3) || (row >= 16 && row <= 23)) return 22050;
  // Must be tested before the 4..15 range below, which also contains rows 9 and 10.
  if (row == 9 || row == 10) return 30000;
  if (row >= 4 && row <= 15) return 11000;
  return 0;
}

EngineSample* SlotSample(int row, int column) {
  if (!ValidRow(row) || !ValidColumn(column)) return nullptr;
  return slots[row][column];
}

// The louder side sets the volume and the difference between the sides sets the pan. Left 32 and
// right 16 give volume 400 and pan 200; left 0 and right 32 give pan 800. Levels above 32 are
// capped, and two zero levels give volume 0 at the centre.
void BalanceLevels(std::uint32_t balance, std::int32_t* volume, std::int32_t* pan) {
  const std::int32_t l = static_cast<std::int32_t>(std::min<std::uint32_t>(balance >> 16, 32));
  const std::int32_t r = static_cast<std::int32_t>(std::min<std::uint32_t>(balance & 0xFFFFu, 32));
  *pan = 400;
  if (r < l) {
    *volume = l * 400 / 32;
    if (l > 0) *pan = (r - l) * 400 / l + 400;
  } else {
    *volume = r * 400 / 32;
    if (r > 0) *pan = (r - l) * 400 / r + 400;
  }
}

bool StartSound() {
  // Counted even if the backend then fails to start, so each StartSound needs its own
  // ShutdownSound.
  ++startCount;
  if (startCount > 1) return true;
  for (Voice& v : voices) v.sample = nullptr;
  std::fill(std::begin(carSounds), std::end(carSounds), 0);
  return backend != nullptr && backend->startEar();
}

void ShutdownSound() {
  if (startCount <= 0) return;
  if (--startCount > 0) return;
  if (backend == nullptr) return;
  // The samples go before the sound engine stops: it frees every buffer it
  // still lists when it closes, and the samples hold pointers to them.
  ReleaseAll();
  rowCount = 0;
  backend->stopEar();
  samples.shrink_to_fit();
}

void SetSoundLevels() {
  if (backend == nullptr) return;
  // The levels index ten-entry tables, so they are clamped first.
  const int music = std::clamp(race.musicLevel, 0, 9);
  const int effects = std::clamp(race.effectsLevel, 0, 9);
  backend->setMusicVolume(static_cast<std::uint8_t>(kMusicBytes[music]));
  backend->setEffectsVolumeByte(static_cast<std::uint8_t>(kEffectsVolumeBytes[effects]));
}

// Loads the engine, "h" and "r" sounds of one vehicle into rows 0, 24 and 25. SetCarSound must
// have been called for it before. A stored value of 1 is car 0 and loads ce.wav, ceh.wav and
// cer.wav.
bool LoadCarSounds(int vehicle) {
  if (!Running()) return true;
  const int column = 2 * vehicle;
  if (!ValidColumn(column)) return false;
  const int car = carSounds[column] - 1;
  if (car < 0 || car > 15) {
    slots[0][column] = slots[24][column] = slots[25][column] = nullptr;
    return false;
  }
  const std::string code = kCarCodes[car];
  slots[0][column] = LoadSample("sfx/" + code + ".wav", 0);
  slots[24][column] = LoadSample("sfx/" + code + "h.wav", 0);
  slots[25][column] = LoadSample("sfx/" + code + "r.wav", 0);
  return slots[0][column] != nullptr && slots[24][column] != nullptr && slots[25][column] != nullptr;
}

bool LoadSoundSet(int kind) {
  // A layer that is not running, or another kind of set, counts as success with nothing loaded.
  if (!Running() || kind != 1) return true;
  rowCount = 25;
  // One missing sound does not end the loading: its slot stays null, the rest still load, and the
  // result is false.
  bool ok = true;
  for (int column = 0; column < kSoundColumns; ++column) {
    if (carSounds[column] == 0) {
      slots[0][column] = slots[24][column] = slots[25][column] = nullptr;
      continue;
    }
    const std::string code = kCarCodes[std::clamp(carSounds[column] - 1, 0, 15)];
    slots[0][column] = LoadSample("sfx/" + code + ".wav", 0);
    slots[24][column] = LoadSample("sfx/" + code + "h.wav", 0);
    slots[25][column] = LoadSample("sfx/" + code + "r.wav", 0);
    ok = ok && slots[0][column] != nullptr && slots[24][column] != nullptr && slots[25][column] != nullptr;
  }
  for (int row = 1; row <= 23; ++row) {
    // Rows 13 to 15 go where voice 3 finds them; the others go to column 1, the one PlaySlotOnce
    // plays from.
    const int loadColumn = row >= 13 && row <= 15 ? 3 : 1;
    for (int column = 0; column < kSoundColumns; ++column) slots[row][column] = nullptr;
    slots[row][loadColumn] = LoadSample(std::string("sfx/") + kEffects[row], row);
    ok = ok && slots[row][loadColumn] != nullptr;
  }
  return ok;
}

void SetCarSound(int vehicle, int carNumber) {
  const int column = 2 * vehicle;
  if (!ValidColumn(column)) return;  // only eight vehicles have engine sounds
  carSounds[column] = carNumber + 1;
}

void SetAmbientEngineSound(int carNumber) { carSounds[3] = carNumber + 1; }

void ClearCarSounds() { std::fill(std::begin(carSounds), std::end(carSounds), 0); }

void FreeSounds() {
  if (!Running()) return;
  ReleaseAll();
  for (int row = 0; row < std::min(rowCount + 1, kSoundRows); ++row) {
    std::fill(std::begin(slots[row]), std::end(slots[row]), nullptr);
  }
}

// The balance is applied before playback starts, so the first moment is already at the right
// level. The pitch begins at 0 and PlayVoice replaces it; if the slot is empty, it stays 0.
void StartVoice(int voice, int row, bool looping, std::uint32_t balance) {
  if (!Running() || voice < 0 || voice >= kVoices || !ValidRow(row)) return;
  voiceRequests[voice] = VoiceRequest{row, 0, balance};
  AssignRow(voice, row);
  if (voices[voice].sample != nullptr) voices[voice].sample->looping = looping;
  ApplyVoiceBalance(voice, balance);
  PlayVoice(voice, row, looping);
}

// 0x0020 in each half is level 32 on both sides, which is full volume at the centre.
void StartVoiceCentred(int voice, int row, bool looping) { StartVoice(voice, row, looping, 0x00200020u); }
void StartVoiceSilent(int voice, int row, bool looping) { StartVoice(voice, row, looping, 0); }

bool PlaySlot(int row, int column, std::uint32_t balance, bool looping) {
  // Without a running layer the call reports success; false means an empty slot or one outside the
  // table.
  if (!Running()) return true;
  EngineSample* s = SlotSample(row, column);
  if (s == nullptr) return false;
  ApplyBalance(s, balance);
  return PlaySample(s, looping);
}

bool PlaySlotLooping(int row, int vehicle, std::uint32_t balance) { return PlaySlot(row, 2 * vehicle, balance, true); }
bool PlaySlotOnce(int row, std::uint32_t balance) { return PlaySlot(row, 1, balance, false); }

void SetSlotFrequency(int row, int vehicle, float frequency) {
  if (!Running()) return;
  EngineSample* s = SlotSample(row, 2 * vehicle);
  // Written as a negated range test so that NaN is refused too. The upper bound rounds to 2^31 as
  // a float, so every accepted value fits the signed field.
  if (s == nullptr || !(frequency >= 0.0f && frequency < 2147483647.0f)) return;
  s->frequency = static_cast<std::int32_t>(frequency);
  backend->setFrequency(s->buffer, static_cast<std::uint32_t>(s->frequency));
}

void SetSlotBalance(int row, int vehicle, std::uint32_t balance) {
  if (!Running()) return;
  ApplyBalance(SlotSample(row, 2 * vehicle), balance);
}

void StopVoice(int voice) {
  if (!Running() || voice < 0 || voice >= kVoices) return;
  StopSample(voices[voice].sample);
}

void StopSlot(int row, int vehicle) {
  if (!Running()) return;
  StopSample(SlotSample(row, 2 * vehicle));
}

// Mutes the buffers only: playback goes on, and the samples and applied balances keep their
// values. UpdateVoices therefore brings a voice back only when its requested balance changes or
// the voice restarts.
void SilenceVoices() {
  if (!Running()) return;
  for (Voice& v : voices) {
    if (v.sample == nullptr) continue;
    backend->setVolume(v.sample->buffer, -10000);
    backend->setPan(v.sample->buffer, 0);
  }
}

// Samples and slots stay loaded. Voices and requests are cleared even when the layer is not
// running.
void ResetVoices() {
  if (Running()) {
    for (auto& s : samples) StopSample(s.get());
  }
  for (Voice& v : voices) v = Voice{};
  for (VoiceRequest& r : voiceRequests) r = VoiceRequest{};
}

void UpdateVoices() {
  if (!Running()) return;
  for (int v = 0; v < kVoices; ++v) {
    Voice& voice = voices[v];
    // Comparing the voice's current sample makes the switch happen once per change of the flag,
    // and leaves voices on other rows alone.
    if (alternateEngineSound != 0 && voice.sample != nullptr && voice.sample == SlotSample(0, v)) {
      RestartOnRow(v, 25);
    } else if (alternateEngineSound == 0 && voice.sample != nullptr && voice.sample == SlotSample(25, v)) {
      RestartOnRow(v, 0);
    }
    VoiceRequest& request = voiceRequests[v];
    // The row is only recorded here; playing a different row takes a StartVoice call.
    voice.applied.row = request.row;
    if (request.pitch != voice.applied.pitch) ApplyPitch(v, request.pitch);
    if (request.balance != voice.applied.balance) ApplyVoiceBalance(v, request.balance);
    // A voice that has gone quiet drops its pitch on both sides, so that later steps do not keep
    // setting a frequency for it.
    if (request.pitch != 0 && (voice.sample == nullptr || !backend->isPlaying(voice.sample->buffer))) {
      request.pitch = 0;
      voice.applied.pitch = 0;
    }
  }
}

}  // namespace brackwind
